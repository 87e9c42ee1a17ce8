// Transcoding the photographs of Debian's python3-skimage package: in every
// output mode the real blocks read back are the source's, and each Huffman
// output decodes in stb_image to exactly the pixels stb_image gives for the
// source. The photographs are 8-bit streams, so these run in the 8-bit build.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include "transcode_test_support.h"

// Each test case picks a photograph and an output mode by index and sends the stream through a
// Transcoder in a fixed order: read, Copy, Apply, Write. The output is then checked against the
// source twice, first as coefficients through ReadCoefficients, then as pixels through StbDecode.
// The helpers signal failure in what they return, an empty vector or ok left false, and the test
// body decides whether to go on.
extern "C" unsigned char *stbi_load_from_memory(const unsigned char *buffer, int len, int *x,
                                                int *y, int *channels_in_file,
                                                int desired_channels);
extern "C" void stbi_image_free(void *retval_from_stbi_load);

namespace {

struct StbImage {
  bool ok = false;
  int width = 0, height = 0, channels = 0;
  std::vector<unsigned char> pixels;
};

StbImage StbDecode(const std::vector<uint8_t> &stream) {
  StbImage image;
  // The final 0 asks for the stream's own channel count, so the buffer holds width * height *
  // channels bytes: 24 for a 4 by 2 image with 3 channels.
  unsigned char *decoded = stbi_load_from_memory(stream.data(), static_cast<int>(stream.size()),
                                                 &image.width, &image.height, &image.channels, 0);
  // Here ok is still false and pixels empty; callers must test ok before using the other fields.
  if (decoded == nullptr) return image;
  image.pixels.assign(decoded,
                      decoded + static_cast<size_t>(image.width) * image.height * image.channels);
  stbi_image_free(decoded);
  image.ok = true;
  return image;
}

const char *const kPhotographs[] = {"hubble_deep_field.jpg", "rocket.jpg", "retina.jpg"};

std::vector<uint8_t> Photograph(const char *name) {
  const std::string path = std::string(DCTCODEC_PHOTOGRAPHS) + "/" + name;
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // ADD_FAILURE records the failure without returning, so the empty vector still reaches the
  // caller, which has to stop on it.
  if (bytes.empty())
    ADD_FAILURE() << path
                  << " is missing: the photographs of Debian's python3-skimage package could not "
                     "be fetched (see the jpeg_fetch_photographs test's output)";
  return bytes;
}

class TranscodePhotograph : public ::testing::TestWithParam<std::tuple<size_t, size_t>> {};

TEST_P(TranscodePhotograph, LosslessAndSamePixelsInStbImage) {
  if (jpeg_sample_bits != 8) GTEST_SKIP() << "the photographs are 8-bit streams";
  const std::vector<uint8_t> stream = Photograph(kPhotographs[std::get<0>(GetParam())]);
  if (stream.empty()) return;
  const OutputMode &mode = Modes()[std::get<1>(GetParam())];
  const CoefficientRead in = ReadCoefficients(stream);
  ASSERT_TRUE(in.ok) << in.error_text;

  Transcoder t(stream);
  ASSERT_TRUE(t.read);
  // Apply runs only if Copy succeeded, so the trap's message belongs to the first step that
  // failed.
  ASSERT_TRUE(t.Copy() && t.Apply(mode)) << t.trap.message;
  if (!t.Write()) {
    FAIL() << t.trap.message;
  }
  const CoefficientRead out = ReadCoefficients(t.Output());
  ASSERT_TRUE(out.ok) << out.error_text;
  // The streamed operand is evaluated only when the expectation fails, so warnings[0] is never
  // read from an empty list.
  EXPECT_TRUE(out.warnings.empty()) << out.warnings[0].text;
  EXPECT_EQ(RealBlockDifference(out.planes, in.planes, t.geometry), "");

  if (mode.arithmetic) return;  // stb_image reads Huffman-coded streams only
  const StbImage want = StbDecode(stream);
  ASSERT_TRUE(want.ok);
  const StbImage got = StbDecode(t.Output());
  ASSERT_TRUE(got.ok) << "stb_image cannot decode the transcoded stream";
  EXPECT_EQ(got.width, want.width);
  EXPECT_EQ(got.height, want.height);
  EXPECT_EQ(got.channels, want.channels);
  EXPECT_TRUE(got.pixels == want.pixels) << "the pixels differ";
}

INSTANTIATE_TEST_SUITE_P(
    Photographs, TranscodePhotograph,
    ::testing::Combine(::testing::Range<size_t>(0, std::size(kPhotographs)),
                       ::testing::Range<size_t>(0, Modes().size())),
    [](const ::testing::TestParamInfo<std::tuple<size_t, size_t>> &info) {
      // The name is cut at its first dot, "rocket.jpg" giving "rocket", because googletest accepts
      // only letters, digits and underscores here. The combined names must also be unique.
      std::string name = kPhotographs[std::get<0>(info.param)];
      name = name.substr(0, name.find('.'));
      return name + "_" + Modes()[std::get<1>(info.param)].name;
    });

}  // namespace
