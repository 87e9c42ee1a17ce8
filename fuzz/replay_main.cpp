// Runs a fuzz target's entry function once for every file of the folders (or
// files) named on the command line, so that the corpus and the crashers are
// replayed by an ordinary test, under any compiler and without libFuzzer.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

int main(int argc, char **argv) {
  namespace fs = std::filesystem;
  std::vector<fs::path> files;
  for (int i = 1; i < argc; i++) {
    const fs::path arg(argv[i]);
    std::error_code ec;
    if (fs::is_directory(arg, ec)) {
      for (const fs::directory_entry &e : fs::recursive_directory_iterator(arg))
        if (e.is_regular_file())
          files.push_back(e.path());
    } else if (fs::is_regular_file(arg, ec)) {
      files.push_back(arg);
    } else {
      std::fprintf(stderr, "no such file or folder: %s\n", argv[i]);
      return 2;
    }
  }
  if (files.empty()) {
    std::fprintf(stderr, "no inputs to replay\n");
    return 2;
  }
  std::sort(files.begin(), files.end());
  for (const fs::path &f : files) {
    std::ifstream s(f, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(s)),
                                  std::istreambuf_iterator<char>());
    // A heap block of exactly the file's size, so that a read past its end is caught.
    const size_t size = bytes.size();
    uint8_t *data = new uint8_t[size ? size : 1];
    std::copy(bytes.begin(), bytes.end(), data);
    std::fprintf(stderr, "%s (%zu bytes)\n", f.string().c_str(), size);
    LLVMFuzzerTestOneInput(data, size);
    delete[] data;
  }
  std::printf("replayed %zu inputs\n", files.size());
  return 0;
}
