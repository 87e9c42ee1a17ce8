// Each shared library exports exactly the names of dctcodec_exports.txt: the
// part of the external interface built so far, and nothing else.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <string>

namespace {

std::set<std::string> ExpectedNames() {
  std::set<std::string> names;
  std::ifstream list(DCTCODEC_TEST_DATA "/dctcodec_exports.txt");
  std::string line;
  while (std::getline(list, line)) {
    const size_t end = line.find_last_not_of(" \t\r");
    if (end == std::string::npos) continue;
    line.resize(end + 1);
    if (line[0] == '#' || line[0] == '[') continue;
    names.insert(line);
  }
  return names;
}

// The defined dynamic symbols of the library, as nm reports them.
std::set<std::string> ExportedNames(const std::string &library, bool *ok) {
  std::set<std::string> names;
  const std::string command = "nm -D --defined-only --format=posix '" + library + "'";
  FILE *pipe = popen(command.c_str(), "r");
  *ok = pipe != nullptr;
  if (pipe == nullptr) return names;
  char line[1024];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::string text(line);
    const size_t space = text.find(' ');
    if (space == std::string::npos) continue;
    std::string name = text.substr(0, space);
    const size_t at = name.find('@');  // version suffix, if any
    if (at != std::string::npos) name.resize(at);
    names.insert(name);
  }
  *ok = pclose(pipe) == 0;
  return names;
}

TEST(SharedLibrary, ExportsExactlyTheInterfaceBuiltSoFar) {
  const std::set<std::string> expected = ExpectedNames();
  ASSERT_FALSE(expected.empty());
  bool ok = false;
  const std::set<std::string> exported = ExportedNames(DCTCODEC_SHARED_LIBRARY, &ok);
  ASSERT_TRUE(ok) << "nm failed on " << DCTCODEC_SHARED_LIBRARY;
  for (const std::string &name : expected)
    EXPECT_TRUE(exported.count(name)) << "not exported: " << name;
  for (const std::string &name : exported)
    EXPECT_TRUE(expected.count(name)) << "exported but not in the interface: " << name;
}

}  // namespace
