// Decoding beside an independent decoder: streams written by stb_image_write,
// by this library's compressor and the photographs of Debian's
// python3-skimage package decode to nearly the pixels that stb_image gives
// for the same file. One-channel output is compared for every stream (ours
// with grayscale output, stb_image asked for one channel); RGB only for
// 4:4:4 streams, since the two decoders upsample chroma differently by
// design. stb_image reads 8-bit streams only, so these run in the 8-bit
// build.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codec_test_support.h"

// These prototypes are written out by hand, so they must match the stb_image and stb_image_write
// definitions exactly: with C linkage the linker checks the names but not the parameter types. The
// loader returns null on failure. Otherwise it returns a buffer that holds desired_channels bytes
// a pixel, while channels_in_file receives the file's own count.
extern "C" unsigned char *stbi_load_from_memory(const unsigned char *buffer, int len, int *x,
                                                int *y, int *channels_in_file,
                                                int desired_channels);
extern "C" void stbi_image_free(void *retval_from_stbi_load);
typedef void stbi_write_func(void *context, void *data, int size);
extern "C" int stbi_write_jpg_to_func(stbi_write_func *func, void *context, int x, int y,
                                      int comp, const void *data, int quality);

namespace {

// At a peak of 255, 40 dB is a mean squared error of about 6.5, or roughly 2.5 levels RMS. That
// leaves room for differences in rounding between transforms, but not for a misplaced block.
constexpr double kAgreementDb = 40;

struct PeerImage {
  bool ok = false;
  int width = 0, height = 0;
  std::vector<unsigned char> pixels;
};

// The loader puts the file's channel count in n, which can differ from the count asked for. The
// copy is therefore sized by channels: 227 x 149 with 3 channels is 101469 bytes. The size_t cast
// comes first so that the whole product is computed in that type.
PeerImage StbDecode(const std::vector<uint8_t> &stream, int channels) {
  PeerImage image;
  int n = 0;
  unsigned char *decoded = stbi_load_from_memory(stream.data(), static_cast<int>(stream.size()),
                                                 &image.width, &image.height, &n, channels);
  if (decoded == nullptr) return image;
  image.pixels.assign(decoded, decoded + static_cast<size_t>(image.width) * image.height * channels);
  // The buffer belongs to stb_image, so it is released only after the assign has copied it.
  stbi_image_free(decoded);
  image.ok = true;
  return image;
}

// Whether every component of the stream has sampling 1 x 1.
bool FullResolution(const std::vector<uint8_t> &stream) {
  Decoder dec;
  dec.MemorySource(stream);
  if (dec.ReadHeader() != input_result_at_scan) return false;
  // Sampling factors are compared with the frame's maxima rather than with 1, so three components
  // that are all 2 x 2 count as full resolution too: none of them needs upsampling.
  for (int i = 0; i < dec.d.component_count; ++i)
    if (dec.d.components[i].h_sampling != dec.d.max_h_sampling ||
        dec.d.components[i].v_sampling != dec.d.max_v_sampling)
      return false;
  return true;
}

// Our decode and stb_image's agree on one channel, and on RGB when the
// stream is 4:4:4 with three components.
void ExpectAgreement(const std::vector<uint8_t> &stream, const std::string &name) {
  SCOPED_TRACE(name);
  DecodeSettings gray;
  gray.output = colorspace_grayscale;
  const Decoded ours = Decode(stream, gray);
  // A failed ASSERT leaves only this helper, so a caller's loop still goes on to its next stream.
  ASSERT_TRUE(ours.ok) << ours.message;
  const PeerImage peer = StbDecode(stream, 1);
  ASSERT_TRUE(peer.ok);
  // The sizes must match before the comparison below, which reads as many samples from the peer's
  // buffer as ours holds.
  ASSERT_EQ(ours.width, static_cast<uint32_t>(peer.width));
  ASSERT_EQ(ours.height, static_cast<uint32_t>(peer.height));
  const double gray_db = PsnrOf(ours.pixels.data(), peer.pixels.data(), ours.pixels.size(), 255);
  EXPECT_GE(gray_db, kAgreementDb);

  Decoder header;
  header.MemorySource(stream);
  ASSERT_EQ(header.ReadHeader(), input_result_at_scan);
  // Gray and subsampled streams end here, with the one-channel comparison as their whole test.
  if (header.d.component_count != 3 || !FullResolution(stream)) return;
  DecodeSettings rgb;
  rgb.output = colorspace_rgb;
  const Decoded ours_rgb = Decode(stream, rgb);
  ASSERT_TRUE(ours_rgb.ok) << ours_rgb.message;
  const PeerImage peer_rgb = StbDecode(stream, 3);
  ASSERT_TRUE(peer_rgb.ok);
  ASSERT_EQ(ours_rgb.pixels.size(), peer_rgb.pixels.size());
  EXPECT_GE(PsnrOf(ours_rgb.pixels.data(), peer_rgb.pixels.data(), ours_rgb.pixels.size(), 255),
            kAgreementDb);
}

// The writer hands over the stream in pieces through repeated calls, so each piece is added at the
// end; context is the caller's byte vector.
void AppendBytes(void *context, void *data, int size) {
  auto *out = static_cast<std::vector<uint8_t> *>(context);
  const uint8_t *bytes = static_cast<const uint8_t *>(data);
  out->insert(out->end(), bytes, bytes + size);
}

// A file that can't be opened gives an empty vector, not an error, and callers test for that.
std::vector<uint8_t> ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

#ifdef DCTCODEC_PHOTOGRAPHS
// The photograph, or an empty vector with a failure that says why.
std::vector<uint8_t> Photograph(const char *name) {
  const std::string path = std::string(DCTCODEC_PHOTOGRAPHS) + "/" + name;
  std::vector<uint8_t> bytes = ReadFile(path);
  // ADD_FAILURE doesn't leave the function, so the caller gets the empty vector and has to skip
  // the decode itself.
  if (bytes.empty())
    ADD_FAILURE() << path
                  << " is missing: the photographs of Debian's python3-skimage package could not "
                     "be fetched (see the jpeg_fetch_photographs test's output)";
  return bytes;
}
#endif

TEST(DecompressPeer, StreamsOfStbImageWrite) {
  if (jpeg_sample_bits != 8) GTEST_SKIP() << "stb_image reads 8-bit streams only";
  struct Size {
    // 17 x 13 and 227 x 149 are not multiples of 8, so the last block column and row are partly
    // padding: 227 is 28 blocks and 3 columns. 1 x 1 is nearly all padding.
    uint32_t width, height;
  } const sizes[] = {{1, 1}, {17, 13}, {227, 149}};
  for (const Size &size : sizes)
    for (const int channels : {1, 3})
      for (const int quality : {50, 75, 95}) {
        const std::vector<jpeg_sample> pixels = SmoothImage(size.width, size.height, channels);
        std::vector<uint8_t> stream;
        ASSERT_TRUE(stbi_write_jpg_to_func(AppendBytes, &stream, static_cast<int>(size.width),
                                           static_cast<int>(size.height), channels,
                                           pixels.data(), quality));
        ExpectAgreement(stream, std::to_string(size.width) + "x" + std::to_string(size.height) +
                                    " channels " + std::to_string(channels) + " q" +
                                    std::to_string(quality));
      }
}

TEST(DecompressPeer, OurStreamsDecodeAlikeInStbImage) {
  if (jpeg_sample_bits != 8) GTEST_SKIP() << "stb_image reads 8-bit streams only";
  struct Layout {
    const char *name;
    int channels, h0, v0;
  } const layouts[] = {
      {"gray", 1, 1, 1}, {"4:4:4", 3, 1, 1}, {"4:2:2", 3, 2, 1}, {"4:2:0", 3, 2, 2}};
  for (const Layout &layout : layouts)
    for (const int quality : {50, 75, 95})
      for (const bool optimize : {false, true})
        for (const uint32_t restart : {0u, 3u}) {
          Settings s;
          s.width = 227;
          s.height = 149;
          s.channels = layout.channels;
          s.input = layout.channels == 1 ? colorspace_grayscale : colorspace_rgb;
          s.h0 = layout.h0;
          s.v0 = layout.v0;
          s.quality = quality;
          s.optimize = optimize;
          s.restart_interval = restart;
          const std::vector<uint8_t> stream =
              Compress(s, SmoothImage(s.width, s.height, s.channels));
          ExpectAgreement(stream, std::string(layout.name) + " q" + std::to_string(quality) +
                                      (optimize ? " optimised" : "") + " restart " +
                                      std::to_string(restart));
        }
}

#ifdef DCTCODEC_PHOTOGRAPHS
TEST(DecompressPeer, Photographs) {
  if (jpeg_sample_bits != 8) GTEST_SKIP() << "stb_image reads 8-bit streams only";
  for (const char *name : {"hubble_deep_field.jpg", "rocket.jpg", "retina.jpg"}) {
    const std::vector<uint8_t> stream = Photograph(name);
    // Photograph has already recorded the failure, so the remaining files are still compared.
    if (stream.empty()) continue;
    ExpectAgreement(stream, name);
  }
}

TEST(DecompressPeer, TruncatedPhotographIsAnError) {
  if (jpeg_sample_bits != 8) GTEST_SKIP() << "truncated.jpg is an 8-bit stream";
  const std::vector<uint8_t> stream = Photograph("truncated.jpg");
  if (stream.empty()) return;
  const Decoded out = Decode(stream);
  // Decoding has to stop with an error code; a partly filled picture with mere warnings would not
  // pass.
  EXPECT_FALSE(out.ok);
  EXPECT_NE(out.error, 0) << out.message;
}
#endif

}  // namespace
