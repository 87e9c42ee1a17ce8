// Whole compressions whose streams must stay byte for byte the same: a table
// of settings and the FNV-1a hash of the stream each one makes, recorded from
// the plain (scalar) implementation. The fast paths of the colour converter,
// downsampler, forward DCT, quantizer and Huffman encoder must reproduce them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <vector>

#include "compress_object_support.h"

namespace {

// One row drives one whole compression. CompressHash reads the settings, makes its pixels with
// Pixels, compresses them into memory and compares Fnv1a of the stream with hash8 or hash12,
// whichever suits the build. Rows are written as plain aggregates, so the order of the fields is
// the order of the values in kCases. The averaging flag stands last and has a default, which lets
// most rows leave it out.
struct HashCase {
  const char *name;
  uint32_t columns, rows;
  jpeg_colorspace input;
  int channels;
  jpeg_colorspace stream;  // colorspace_unknown: the default for the input
  int h_sampling, v_sampling;  // of component 0 (others 1x1)
  jpeg_dct_method method;
  bool optimize, progressive, arithmetic;
  int restart_rows;
  int smoothing;
  int quality;
  uint64_t hash8, hash12;  // of the 8-bit and the 12-bit build's stream
  bool downsample_by_averaging = false;  // downscale_by_fdct off
};

// A failing case is reported by its name, not by a dump of its bytes.
void PrintTo(const HashCase &c, std::ostream *os) { *os << c.name; }

// The byte is mixed in before the multiplication, which makes this the 1a variant; swapping the
// two steps would change the recorded hashes. The product wraps modulo 2^64, as unsigned
// arithmetic defines. An empty input returns the starting value unchanged.
uint64_t Fnv1a(const unsigned char *bytes, size_t size) {
  uint64_t h = 14695981039346656037ull;
  for (size_t i = 0; i < size; ++i) h = (h ^ bytes[i]) * 1099511628211ull;
  return h;
}

// Photograph-like samples of the 8-bit range with saturated patches (0 and
// 255) and noise; the 12-bit build gets the same values around its centre, so
// that the standard Huffman tables can code them in both builds.
std::vector<jpeg_sample> Pixels(uint32_t columns, uint32_t rows, int channels) {
  // One row after another, with the channels of a pixel side by side. The cast widens the first
  // factor so that the whole product is computed as size_t.
  std::vector<jpeg_sample> pixels(static_cast<size_t>(columns) * rows * channels);
  // The fixed start value makes the noise the same on every run and platform. The recorded hashes
  // depend on it and on the order of the loops below, since the generator steps once per channel,
  // even where a patch later replaces the value.
  uint32_t seed = 12345;
  for (uint32_t y = 0; y < rows; ++y)
    for (uint32_t x = 0; x < columns; ++x)
      for (int c = 0; c < channels; ++c) {
        seed = seed * 1103515245u + 12345u;
        // A ramp with a different slope for each channel, plus noise from the top four bits of the
        // generator, 0 to 15, shifted to -8 to 7. The sum runs from -8 to 262, which is why it is
        // clamped further down.
        int v = static_cast<int>((x * (3 + c) + y * (5 - c)) % 256) + static_cast<int>(seed >> 28) - 8;
        // The three patch rules overlap and the last match wins. At x = 72, y = 48 the sum of the
        // 8x8 cell numbers is 9 + 6 = 15, which satisfies both this rule and the next, so the
        // sample ends up 0, not 255.
        if ((x / 8 + y / 8) % 5 == 0) v = 255;
        if ((x / 8 + y / 8) % 7 == 1) v = 0;
        // These patches are pure noise over the full 0 to 255, giving blocks with strong high
        // frequencies. Cells here are 16 wide and 4 high, so they cut across the 8x8 cells of the
        // rules above.
        if ((x / 16 + y / 4) % 11 == 3) v = static_cast<int>(seed >> 24);
        v = v < 0 ? 0 : v > 255 ? 255 : v;
        // Moves the value from around 128 to around the centre of the build's sample range. With a
        // centre of 128 the two terms cancel and v is stored as it is.
        pixels[(static_cast<size_t>(y) * columns + x) * channels + c] =
            static_cast<jpeg_sample>(v + jpeg_sample_center - 128);
      }
  return pixels;
}

// Doubles as the marker for "do not call jpeg_set_colorspace", so a row cannot ask for
// colorspace_unknown as its stream space.
constexpr jpeg_colorspace kDefault = colorspace_unknown;

// Most sizes are not multiples of the MCU, so edge padding is part of the hash: 77 x 53 with 16x16
// MCUs leaves 13 columns and 5 rows in the last ones. The wide rows give the row loops longer
// runs, and the one-column row is nearly all padding. A changed setting or a new row needs both
// hashes, taken from the scalar code in the 8-bit and the 12-bit build.
const HashCase kCases[] = {
    // name, columns, rows, input, channels, stream, h, v, method, optimize,
    // progressive, arithmetic, restart rows, smoothing, quality, hash8, hash12
    {"rgb_420_islow", 77, 53, colorspace_rgb, 3, kDefault, 2, 2, dct_islow, false, false, false, 0,
     0, 75, 0x44366760e81d06efull,
     0x337f977b75b4be39ull},
    {"rgb_420_ifast", 77, 53, colorspace_rgb, 3, kDefault, 2, 2, dct_ifast, false, false, false, 0,
     0, 75, 0x7d2b51c9bc95f03bull,
     0xd3c9c78fd9b3488eull},
    {"rgb_420_float", 77, 53, colorspace_rgb, 3, kDefault, 2, 2, dct_float, false, false, false, 0,
     0, 75, 0x9cdb68ada07be1e9ull,
     0xfb74807dc8fb4970ull},
    {"rgb_420_islow_optimized", 77, 53, colorspace_rgb, 3, kDefault, 2, 2, dct_islow, true, false,
     false, 0, 0, 75, 0x8a65ab8eeae6c31cull,
     0x30049ffa9feb7879ull},
    {"rgb_420_ifast_optimized", 77, 53, colorspace_rgb, 3, kDefault, 2, 2, dct_ifast, true, false,
     false, 0, 0, 75, 0x815c8d32c80d06acull,
     0xf4cfb983296cf61full},
    {"rgb_420_islow_restarts", 77, 53, colorspace_rgb, 3, kDefault, 2, 2, dct_islow, false, false,
     false, 1, 0, 75, 0x555735838ca0bdabull,
     0xec02be7c5df19738ull},
    {"rgb_420_islow_progressive", 77, 53, colorspace_rgb, 3, kDefault, 2, 2, dct_islow, false,
     true, false, 0, 0, 75, 0x80f8151849201717ull,
     0xa5ff83a577b319d3ull},
    {"rgb_420_islow_arithmetic", 77, 53, colorspace_rgb, 3, kDefault, 2, 2, dct_islow, false,
     false, true, 0, 0, 75, 0xb06fd5f48bd73dd8ull,
     0xdf1d5e79d65f0b97ull},
    {"rgb_420_islow_arithmetic_progressive", 77, 53, colorspace_rgb, 3, kDefault, 2, 2, dct_islow,
     false, true, true, 0, 0, 75, 0x1321481c9918da5full,
     0x4c338e978216b8c6ull},
    {"rgb_420_islow_smoothing", 77, 53, colorspace_rgb, 3, kDefault, 2, 2, dct_islow, false,
     false, false, 0, 30, 75, 0xaf6b88656e391407ull,
     0x64884ed46f4c9302ull},
    {"rgb_422_islow", 77, 53, colorspace_rgb, 3, kDefault, 2, 1, dct_islow, false, false, false, 0,
     0, 75, 0x3938c273afef8d27ull,
     0x2bdfd2794511a569ull},
    {"rgb_440_ifast", 77, 53, colorspace_rgb, 3, kDefault, 1, 2, dct_ifast, false, false, false, 0,
     0, 75, 0x761b8bd601a1baaull,
     0x5ca7cea902ba6009ull},
    {"rgb_444_islow", 77, 53, colorspace_rgb, 3, kDefault, 1, 1, dct_islow, false, false, false, 0,
     0, 75, 0x309e24884269ec59ull,
     0xc0a1abd962a33749ull},
    {"rgb_411_islow", 77, 53, colorspace_rgb, 3, kDefault, 4, 1, dct_islow, false, false, false, 0,
     0, 75, 0x14b9bd9d9d30d215ull,
     0xdef572ef1bd86d8ull},
    {"rgb_420_islow_q100", 77, 53, colorspace_rgb, 3, kDefault, 2, 2, dct_islow, true, false,
     false, 0, 0, 100, 0x8811a70b76b87b01ull,
     0x1bec7ace39725ac0ull},
    {"rgb_420_ifast_q5", 77, 53, colorspace_rgb, 3, kDefault, 2, 2, dct_ifast, false, false, false,
     0, 0, 5, 0xcec9067f97eaff75ull,
     0x7b1017682ede173aull},
    {"rgb_420_islow_wide", 301, 40, colorspace_rgb, 3, kDefault, 2, 2, dct_islow, false, false,
     false, 0, 0, 90, 0xae59f0829ecc10ull,
     0x1430df95ae55bca6ull},
    {"rgb_420_one_column", 1, 19, colorspace_rgb, 3, kDefault, 2, 2, dct_islow, false, false,
     false, 0, 0, 75, 0x62ff8ff3ba0bc32cull,
     0x5edb40af134e728full},
    {"rgb_to_rgb", 77, 53, colorspace_rgb, 3, colorspace_rgb, 1, 1, dct_islow, false, false, false,
     0, 0, 75, 0x8221f7d3bf81ac19ull,
     0x62f1915ddf570924ull},
    {"rgb_to_grayscale", 77, 53, colorspace_rgb, 3, colorspace_grayscale, 1, 1, dct_islow, false,
     false, false, 0, 0, 75, 0xc53a4719d9a469dull,
     0xe4f6109a77e65b62ull},
    {"rgb_to_ycc_jfif2", 77, 53, colorspace_rgb, 3, colorspace_ycc_jfif2, 2, 2, dct_islow, false,
     false, false, 0, 0, 75, 0x98bc0a2bba4ea859ull,
     0x74ff91271f474697ull},
    {"ycbcr_420_ifast", 77, 53, colorspace_ycbcr, 3, kDefault, 2, 2, dct_ifast, false, false,
     false, 0, 0, 75, 0x5d049da330e11c92ull,
     0x2d4de6f37256434dull},
    {"grayscale_islow", 77, 53, colorspace_grayscale, 1, kDefault, 1, 1, dct_islow, false, false,
     false, 0, 0, 75, 0x84c0376c41e41cadull,
     0x76e7929a99f25b1cull},
    {"grayscale_ifast_optimized", 77, 53, colorspace_grayscale, 1, kDefault, 1, 1, dct_ifast, true,
     false, false, 0, 0, 75, 0x350ec160aba28629ull,
     0x669e437db8883024ull},
    {"cmyk_islow", 45, 29, colorspace_cmyk, 4, kDefault, 1, 1, dct_islow, false, false, false, 0,
     0, 75, 0x824434a9f3900f46ull,
     0x9cfd059058b9422eull},
    {"cmyk_to_ycck_420", 45, 29, colorspace_cmyk, 4, colorspace_ycck, 2, 2, dct_islow, false,
     false, false, 0, 0, 75, 0xa0375990dcb9120eull,
     0x36005af98fe9f45dull},
    {"rgb_420_averaged", 77, 53, colorspace_rgb, 3, kDefault, 2, 2, dct_islow, false, false,
     false, 0, 0, 75, 0x65edbad04fb418b4ull,
     0x648b034dd86f894eull, true},
    {"rgb_422_averaged_wide", 301, 40, colorspace_rgb, 3, kDefault, 2, 1, dct_ifast, false, false,
     false, 0, 0, 75, 0xc8b2eb28bad87c47ull,
     0x1a07ea3b887d9daeull, true},
    {"rgb_420_averaged_smoothing", 77, 53, colorspace_rgb, 3, kDefault, 2, 2, dct_islow, false,
     false, false, 0, 20, 75, 0xdf8de5d1e165c07dull,
     0x3497b0e97112de3eull, true},
};

class CompressHash : public ::testing::TestWithParam<HashCase> {};

// Settings go in first, then the rows are fed in pieces and the finished stream is hashed. The
// write loop advances by the number of rows the library says it took, not by the number offered:
// 53 rows offered by fives end with a piece of 3.
TEST_P(CompressHash, StreamIsUnchanged) {
  const HashCase &c = GetParam();
  CompressFixture f;
  f.SetImage(c.columns, c.rows, c.channels, c.input);
  f.Defaults();
  // A null buffer and a zero size make jpeg_mem_dest allocate its own memory. It stores the final
  // address and length through these two pointers, so both variables must outlive the compression.
  unsigned char *buffer = nullptr;
  unsigned long size = 0;
  // Set by the last statement of the guarded block. It stays false if an error leaves the block
  // early, and the assertion after the block then stops the test before the buffer is read or
  // freed.
  bool finished = false;
  std::vector<jpeg_sample> pixels = Pixels(c.columns, c.rows, c.channels);
  // The row pointers point into pixels, which must not be resized from here on. For the 45-column
  // CMYK image a row is 180 samples, so row 2 starts at sample 360.
  std::vector<jpeg_sample_row> rows;
  for (uint32_t r = 0; r < c.rows; ++r)
    rows.push_back(pixels.data() + static_cast<size_t>(r) * c.columns * c.channels);
  // The order of the calls matters. jpeg_set_colorspace rewrites the component records, sampling
  // factors included, so it has to come before the factors are assigned. jpeg_simple_progression
  // builds its script from the components and the colour space, so it comes after them. All of it
  // must be done before jpeg_start_compress, which takes the parameters as they then stand.
  JPEG_EXPECT_NO_ERROR(f.trap, {
    if (c.stream != kDefault) jpeg_set_colorspace(&f.object, c.stream);
    jpeg_set_quality(&f.object, c.quality, 1);
    f.object.components[0].h_sampling = c.h_sampling;
    f.object.components[0].v_sampling = c.v_sampling;
    for (int i = 1; i < f.object.component_count; ++i) {
      // The defaults need not be 1x1 for the later components: for YCCK the library gives K the
      // same 2x2 as luminance. Resetting them makes the row's two factors describe the whole
      // sampling.
      f.object.components[i].h_sampling = 1;
      f.object.components[i].v_sampling = 1;
    }
    f.object.dct_algorithm = c.method;
    f.object.optimize_huffman = c.optimize;
    f.object.arithmetic_coding = c.arithmetic;
    f.object.restart_rows = c.restart_rows;
    f.object.input_smoothing = c.smoothing;
    if (c.downsample_by_averaging) f.object.downscale_by_fdct = 0;
    if (c.progressive) jpeg_simple_progression(&f.object);
    jpeg_mem_dest(&f.object, &buffer, &size);
    jpeg_start_compress(&f.object, 1);
    // Uneven pieces: 5 rows at a time.
    for (uint32_t done = 0; done < c.rows;)
      done += jpeg_write_scanlines(&f.object, rows.data() + done,
                                   c.rows - done < 5 ? c.rows - done : 5);
    jpeg_finish_compress(&f.object);
    finished = true;
  });
  // After an error the destination still owns its buffer.
  ASSERT_TRUE(finished);
  ASSERT_NE(buffer, nullptr);
  const uint64_t hash = Fnv1a(buffer, size);
  // The memory came from the C allocator, hence free. It is released after hashing but before the
  // comparison, so a mismatch does not leak it.
  std::free(buffer);
  // The sample width is a property of the build, so a run checks one of the two hashes of a row.
  const uint64_t expected = jpeg_sample_bits == 8 ? c.hash8 : c.hash12;
  // The message prints the new hash in the table's own notation, ready to copy after an intended
  // change of the stream. Leading zeros are dropped, which is why some entries in kCases have
  // fewer than 16 digits.
  EXPECT_EQ(hash, expected) << c.name << ": 0x" << std::hex << hash << "ull";
}

INSTANTIATE_TEST_SUITE_P(Settings, CompressHash, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<HashCase> &info) {
                           // The case name becomes the end of the test name, so GoogleTest needs
                           // it to be unique in the table and made of letters, digits and
                           // underscores.
                           return std::string(info.param.name);
                         });

}  // namespace
