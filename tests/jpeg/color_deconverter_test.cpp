// The colour deconverter: its tables entry by entry, every routine of the
// choice table on known pixels, the refused pairs, the channel counts, and
// the installed faster routines against the plain table routines on random
// and edge rows of every width from 1 to 40 and on the whole sample range.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "d_module_test_support.h"

namespace {

// Both follow the sample width the tests are built for: 255 and 128 for 8-bit samples, 4095 and
// 2048 for 12-bit ones. kMax is also used as a bit mask, so kMax + 1 has to be a power of two.
constexpr int kMax = jpeg_sample_max;
constexpr int kCenter = jpeg_sample_center;

// The deconverter's record as its fields are laid out.
struct DeconverterView {
  // The public part has to stay first, because View() casts the pointer to it into a pointer to
  // the whole record. The table pointers after it must keep the order and types the deconverter
  // itself uses, or the tests would read the wrong tables.
  color_deconverter_module pub;
  int32_t *cr_to_r;
  int32_t *cb_to_b;
  // The green tables are 64-bit because they hold unshifted products with 16 fraction bits. The
  // two entries of a pixel are added first and shifted once, while the red and blue tables already
  // hold whole sample offsets.
  int64_t *cr_to_g;
  int64_t *cb_to_g;
  int64_t *rgb_to_y;
};

// A test calls Setup once, then Put and Convert as often as it likes. Put overwrites the input
// that Convert reads, and Convert leaves the fixture's fields as they are, so two calls in a row
// run two routines on the same pixels.
struct DeconverterFixture : DModuleFixture {
  // Indexed as input[component][row][column]. It is null until Setup has run, so neither Put nor
  // Convert may come before it.
  jpeg_sample_image input = nullptr;  // one row array per component
  // Three rows although a single one is converted: the pixels go into the middle row, so a routine
  // that ignored its row argument would read row 0 instead.
  uint32_t input_rows = 3;

  // A deconverter from stream to output for rows of the given width.
  void Setup(jpeg_colorspace output, jpeg_colorspace stream, int components, uint32_t columns = 1,
             jpeg_color_transform transform = transform_none) {
    // Components, colour spaces, transform and width all have to be in place before the two
    // deconverter calls below, which choose and prepare the routine from them.
    for (int ci = 0; ci < components; ++ci) Component(ci, 1, 1);
    object.stream_colorspace = stream;
    object.output_colorspace = output;
    object.color_transform = transform;
    object.output_columns = columns;
    jinit_color_deconverter(&object);
    object.color_deconverter->start_pass(&object);
    // The array of component pointers comes from the object's own image pool, so the fixture has
    // nothing to free itself.
    input = static_cast<jpeg_sample_image>(object.memory_manager->alloc_small(
        jcommon(&object), image_pool, static_cast<size_t>(components) * sizeof(jpeg_sample_array)));
    // Each row gets 16 samples more than the width, so a read somewhat past the last pixel still
    // falls inside the allocation.
    for (int ci = 0; ci < components; ++ci) input[ci] = Rows(columns + 16, input_rows);
  }
  DeconverterView *View() { return reinterpret_cast<DeconverterView *>(object.color_deconverter); }

  // Puts pixels (component-interleaved, as the stream orders them) into row
  // 1 of the component arrays.
  void Put(const std::vector<int> &pixels) {
    // Sample i goes to component i % n at column i / n. With three components, sample 4 lands in
    // component 1, column 1. The list must not hold more than the width given to Setup times the
    // component count, since nothing here checks it.
    const int n = object.component_count;
    for (size_t i = 0; i < pixels.size(); ++i)
      input[i % n][1][i / n] = static_cast<jpeg_sample>(pixels[i]);
  }
  // Converts row 1 with routine (the installed one when null); returns the
  // output row's output_columns x output_color_channels samples, and checks
  // that nothing was written past them.
  std::vector<int> Convert(color_deconvert_routine routine = nullptr) {
    // Passing a routine runs it on the tables and input the installed one uses, which is how the
    // comparison tests put the two side by side.
    if (routine == nullptr) routine = object.color_deconverter->convert;
    const uint32_t samples =
        object.output_columns * static_cast<uint32_t>(object.output_color_channels);
    // The 64 extra samples are a guard zone. The whole row is primed with 77 and the zone must
    // still hold it afterwards: 40 RGB pixels take samples 0 to 119, and 120 to 183 are checked.
    jpeg_sample_array out = Rows(samples + 64, 1);
    for (uint32_t i = 0; i < samples + 64; ++i) out[0][i] = static_cast<jpeg_sample>(77);
    // The arguments select input row 1, the output row array, and a count of one row.
    routine(&object, input, 1, out, 1);
    for (uint32_t i = samples; i < samples + 64; ++i)
      EXPECT_EQ(out[0][i], 77) << "written past the row at " << i;
    return std::vector<int>(out[0], out[0] + samples);
  }
};

// (x * 65536 fixed-point product + 1/2) >> 16 with an arithmetic shift.
int64_t RoundedTerm(int64_t fix, int64_t x) { return (fix * x + 32768) >> 16; }

TEST(ColorDeconverter, TablesHoldTheFixedPointProducts) {
  // The second set is close to twice the first but rounded separately: 183763 against 2 x 91881 =
  // 183762. Doubling the first set would therefore give wrong expectations.
  struct Case {
    jpeg_colorspace stream;
    int64_t r, b, g_cr, g_cb;
  } const cases[] = {{colorspace_ycbcr, 91881, 116130, 46802, 22553},
                     {colorspace_ycc_jfif2, 183763, 232260, 93603, 45107}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.stream);
    DeconverterFixture f;
    ASSERT_TRUE(f.Run([&] { f.Setup(colorspace_rgb, c.stream, 3); })) << f.trap.message;
    const DeconverterView *v = f.View();
    // The tables the merged upsampler builds are the same.
    ycc_rgb_tables shared;
    // Built by a separate function into a separate record, then compared entry by entry below, so
    // a change to one builder that is not made in the other fails here.
    ASSERT_TRUE(f.Run(
        [&] { jpeg_build_ycc_rgb_tables(&f.object, c.stream == colorspace_ycc_jfif2, &shared); }));
    for (int i = 0; i <= kMax; ++i) {
      // Chroma is stored with the centre added, so index 0 stands for -128 and index 255 for 127
      // with 8-bit samples.
      const int64_t x = i - kCenter;
      ASSERT_EQ(v->cr_to_r[i], RoundedTerm(c.r, x)) << i;
      ASSERT_EQ(v->cb_to_b[i], RoundedTerm(c.b, x)) << i;
      ASSERT_EQ(v->cr_to_g[i], -c.g_cr * x) << i;
      // The half for rounding sits in this table alone. Green adds one entry from each green table
      // before the shift, so a half in both would round twice.
      ASSERT_EQ(v->cb_to_g[i], -c.g_cb * x + 32768) << i;
      ASSERT_EQ(shared.cr_to_r[i], v->cr_to_r[i]);
      ASSERT_EQ(shared.cb_to_b[i], v->cb_to_b[i]);
      ASSERT_EQ(shared.cr_to_g[i], v->cr_to_g[i]);
      ASSERT_EQ(shared.cb_to_g[i], v->cb_to_g[i]);
    }
    // A centred chroma value must leave red and blue unchanged, and leave green with only the
    // rounding half, which the shift by 16 turns into 0.
    EXPECT_EQ(v->cr_to_r[kCenter], 0);
    EXPECT_EQ(v->cb_to_g[kCenter], 32768);
  }
  if (jpeg_sample_bits == 8) {
    DeconverterFixture f;
    f.Setup(colorspace_rgb, colorspace_ycbcr, 3);
    // The shift rounds towards minus infinity: 91881 x -128 + 32768 = -11728000, which is -178.95
    // x 65536 and gives -179. At index 255 the quotient is 178.55 and gives 178, so the two ends
    // are not mirror images.
    EXPECT_EQ(f.View()->cr_to_r[0], -179);
    EXPECT_EQ(f.View()->cr_to_r[255], 178);
    EXPECT_EQ(f.View()->cb_to_b[0], -227);
    EXPECT_EQ(f.View()->cb_to_b[255], 225);
  }
  // Luminance from RGB: the three parts one after another.
  DeconverterFixture f;
  f.Setup(colorspace_grayscale, colorspace_rgb, 3);
  // One allocation of 3 x (kMax + 1) entries: with 8-bit samples red starts at 0, green at 256 and
  // blue at 512.
  const int64_t *t = f.View()->rgb_to_y;
  ASSERT_NE(t, nullptr);
  for (int64_t i = 0; i <= kMax; ++i) {
    ASSERT_EQ(t[i], 19595 * i);
    ASSERT_EQ(t[kMax + 1 + i], 38470 * i);
    // Only the blue part carries the rounding half. The three factors add up to 65536, so white
    // sums to kMax x 65536 + 32768 and shifts back to exactly kMax.
    ASSERT_EQ(t[2 * (kMax + 1) + i], 7471 * i + 32768);
  }
}

// One pixel through one conversion. The input samples are in the stream's component order and the
// expected ones in the output's channel order, so the two lists can differ in length.
struct PixelCase {
  const char *name;
  jpeg_colorspace output, stream;
  int components;
  jpeg_color_transform transform;
  int channels;  // output_color_channels
  std::vector<int> pixel, expected;
};

// (v + g - center) & max: the green difference undone.
int Undone(int v, int g) { return (v + g - kCenter) & kMax; }

TEST(ColorDeconverter, EveryRoutineOnKnownPixels) {
  const int m = kMax, c = kCenter;
  // 1959500 + 32768 = 1992268, and shifting by 16 leaves 30. Green and blue are 0 in that case and
  // add nothing but the rounding half.
  const int gray_of_100 = static_cast<int>((19595 * 100 + 32768) >> 16);
  // A red chroma 10 above the centre adds (1837630 + 32768) >> 16 = 28, so 8-bit red becomes 156,
  // well below the clamp.
  const int big_red = c + static_cast<int>(RoundedTerm(183763, 10));
  // Expectations are written with m and c, so the same table holds for every sample width. In the
  // clamping case 8-bit red would be 255 + 178 and is held at 255, while green is 255 - 91 = 164.
  const std::vector<PixelCase> cases = {
      {"gray copied", colorspace_grayscale, colorspace_grayscale, 1, transform_none, 1, {77}, {77}},
      {"luma of YCbCr",
       colorspace_grayscale,
       colorspace_ycbcr,
       3,
       transform_none,
       1,
       {77, 1, m},
       {77}},
      {"luma of big-gamut YCC",
       colorspace_grayscale,
       colorspace_ycc_jfif2,
       3,
       transform_none,
       1,
       {5, m, 0},
       {5}},
      {"RGB white to gray",
       colorspace_grayscale,
       colorspace_rgb,
       3,
       transform_none,
       1,
       {m, m, m},
       {m}},
      {"RGB red to gray",
       colorspace_grayscale,
       colorspace_rgb,
       3,
       transform_none,
       1,
       {100, 0, 0},
       {gray_of_100}},
      {"green difference to gray",
       colorspace_grayscale,
       colorspace_rgb,
       3,
       transform_green_difference,
       1,
       {c, 61, c},
       {61}},
      {"gray to RGB",
       colorspace_rgb,
       colorspace_grayscale,
       1,
       transform_none,
       3,
       {77},
       {77, 77, 77}},
      {"YCbCr centre",
       colorspace_rgb,
       colorspace_ycbcr,
       3,
       transform_none,
       3,
       {c, c, c},
       {c, c, c}},
      {"YCbCr red clamps",
       colorspace_rgb,
       colorspace_ycbcr,
       3,
       transform_none,
       3,
       {m, c, m},
       {m, m + static_cast<int>((32768 - 46802LL * (m - c)) >> 16), m}},
      {"YCbCr black stays black",
       colorspace_rgb,
       colorspace_ycbcr,
       3,
       transform_none,
       3,
       {0, c, c},
       {0, 0, 0}},
      {"big-gamut red",
       colorspace_rgb,
       colorspace_ycc_jfif2,
       3,
       transform_none,
       3,
       {c, c, c + 10},
       {big_red, c + static_cast<int>((-93603LL * 10 + 32768) >> 16), c}},
      {"RGB copied", colorspace_rgb, colorspace_rgb, 3, transform_none, 3, {9, 8, 7}, {9, 8, 7}},
      {"green difference to RGB",
       colorspace_rgb,
       colorspace_rgb,
       3,
       transform_green_difference,
       3,
       {10, 200, 100},
       {Undone(10, 200), 200, Undone(100, 200)}},
      {"RGB jfif2 copied",
       colorspace_rgb_jfif2,
       colorspace_rgb_jfif2,
       3,
       transform_none,
       3,
       {1, 2, 3},
       {1, 2, 3}},
      {"RGB jfif2 green difference",
       colorspace_rgb_jfif2,
       colorspace_rgb_jfif2,
       3,
       transform_green_difference,
       3,
       {3, m, 4},
       {Undone(3, m), m, Undone(4, m)}},
      {"YCCK to CMYK",
       colorspace_cmyk,
       colorspace_ycck,
       4,
       transform_none,
       4,
       {c, c, c, 9},
       {m - c, m - c, m - c, 9}},
      {"YCCK white to CMYK",
       colorspace_cmyk,
       colorspace_ycck,
       4,
       transform_none,
       4,
       {m, c, c, 0},
       {0, 0, 0, 0}},
      {"CMYK copied",
       colorspace_cmyk,
       colorspace_cmyk,
       4,
       transform_none,
       4,
       {1, 2, 3, 4},
       {1, 2, 3, 4}},
      {"YCbCr copied",
       colorspace_ycbcr,
       colorspace_ycbcr,
       3,
       transform_none,
       3,
       {4, 5, 6},
       {4, 5, 6}},
      {"YCCK copied",
       colorspace_ycck,
       colorspace_ycck,
       4,
       transform_none,
       4,
       {4, 5, 6, 7},
       {4, 5, 6, 7}},
      {"big-gamut YCC copied",
       colorspace_ycc_jfif2,
       colorspace_ycc_jfif2,
       3,
       transform_none,
       3,
       {4, 5, 6},
       {4, 5, 6}},
      {"two unknown components copied",
       colorspace_unknown,
       colorspace_unknown,
       2,
       transform_none,
       2,
       {m, 1},
       {m, 1}},
      {"five unknown components copied",
       colorspace_unknown,
       colorspace_unknown,
       5,
       transform_none,
       5,
       {1, 2, 3, 4, 5},
       {1, 2, 3, 4, 5}},
  };
  for (const PixelCase &k : cases) {
    SCOPED_TRACE(k.name);
    DeconverterFixture f;
    // A fresh fixture for each case, because the routine, the tables and the channel counts all
    // belong to one setup.
    ASSERT_TRUE(f.Run([&] { f.Setup(k.output, k.stream, k.components, 1, k.transform); }))
        << f.trap.message;
    EXPECT_EQ(f.object.output_color_channels, k.channels);
    // Without colour quantization the two counts agree; the quantized test further down covers the
    // case where they differ.
    EXPECT_EQ(f.object.output_channels, k.channels);
    f.Put(k.pixel);
    EXPECT_EQ(f.Convert(), k.expected);
  }
}

TEST(ColorDeconverter, WorkedExamples) {
  if (jpeg_sample_bits != 8) GTEST_SKIP() << "the examples are of 8-bit samples";
  DeconverterFixture f;
  f.Setup(colorspace_rgb, colorspace_ycbcr, 3, 2);
  // The first pixel is neutral grey and must come through unchanged. The second has full luminance
  // and full red chroma, so it exercises the clamp of red and the negative green term at once.
  f.Put({128, 128, 128, 255, 128, 255});
  // Green: 255 + ((32768 - 46802 x 127) >> 16) = 255 - 91.
  EXPECT_EQ(f.Convert(), (std::vector<int>{128, 128, 128, 255, 164, 255}));

  DeconverterFixture g;
  g.Setup(colorspace_rgb, colorspace_rgb, 3, 2, transform_green_difference);
  g.Put({10, 200, 0, 100, 200, 0});
  const std::vector<int> out = g.Convert();
  // 10 + 200 - 128 = 82 for red of the first pixel, and 100 + 200 - 128 = 172 for red of the
  // second. Index 3 is that second red, because the output has three channels for each pixel.
  EXPECT_EQ(out[0], 82);
  EXPECT_EQ(out[3], 172);
}

// Grayscale out of a colour stream needs only luminance: the chroma
// components are marked not needed, so that the upsampler skips them.
TEST(ColorDeconverter, GrayscaleOutputMarksChromaNotNeeded) {
  for (jpeg_colorspace stream : {colorspace_ycbcr, colorspace_ycc_jfif2, colorspace_rgb}) {
    SCOPED_TRACE(stream);
    DeconverterFixture f;
    f.Setup(colorspace_grayscale, stream, 3);
    // An RGB stream has no luminance component of its own. Grey is computed from all three
    // components, so none of them may be skipped.
    const bool luma_only = stream != colorspace_rgb;
    EXPECT_TRUE(f.object.components[0].needed);
    // Comparing two truth values checks both directions: the flag must be clear for the YCC
    // streams and must stay set for RGB.
    EXPECT_EQ(f.object.components[1].needed == 0, luma_only);
    EXPECT_EQ(f.object.components[2].needed == 0, luma_only);
  }
  // The counterpart with colour output, where each of the three components is used.
  DeconverterFixture f;
  f.Setup(colorspace_rgb, colorspace_ycbcr, 3);
  for (int ci = 0; ci < 3; ++ci) EXPECT_TRUE(f.object.components[ci].needed);
}

TEST(ColorDeconverter, QuantizedOutputHasOneChannel) {
  DeconverterFixture f;
  // Must be set before Setup, which works out the channel counts.
  f.object.quantize_output = 1;
  f.Setup(colorspace_rgb, colorspace_ycbcr, 3);
  // The conversion itself still produces three samples per pixel; only the count delivered after
  // quantization drops to one.
  EXPECT_EQ(f.object.output_color_channels, 3);
  EXPECT_EQ(f.object.output_channels, 1);
}

TEST(ColorDeconverter, RefusedPairs) {
  struct Case {
    const char *name;
    jpeg_colorspace output, stream;
    int components;
    jpeg_color_transform transform;
    // A wrong component count for a colour space gives the bogus-colorspace error. A pair without
    // a conversion, or a transform that does not apply to the stream, gives the
    // unsupported-conversion error.
    int error;
  } const cases[] = {
      {"YCbCr out of RGB", colorspace_ycbcr, colorspace_rgb, 3, transform_none,
       ERR_UNSUPPORTED_COLOR_CONVERSION},
      {"CMYK with three components", colorspace_cmyk, colorspace_cmyk, 3, transform_none,
       ERR_BOGUS_JPEG_COLORSPACE},
      {"gray with three components", colorspace_grayscale, colorspace_grayscale, 3, transform_none,
       ERR_BOGUS_JPEG_COLORSPACE},
      {"YCbCr with four components", colorspace_rgb, colorspace_ycbcr, 4, transform_none,
       ERR_BOGUS_JPEG_COLORSPACE},
      {"YCCK with three components", colorspace_cmyk, colorspace_ycck, 3, transform_none,
       ERR_BOGUS_JPEG_COLORSPACE},
      {"colour transform of a YCbCr stream", colorspace_rgb, colorspace_ycbcr, 3,
       transform_green_difference, ERR_UNSUPPORTED_COLOR_CONVERSION},
      {"colour transform of a gray stream", colorspace_grayscale, colorspace_grayscale, 1,
       transform_green_difference, ERR_UNSUPPORTED_COLOR_CONVERSION},
      {"unknown colour transform", colorspace_rgb, colorspace_rgb, 3, 7,
       ERR_UNSUPPORTED_COLOR_CONVERSION},
      {"unknown colour transform to gray", colorspace_grayscale, colorspace_rgb, 3, 2,
       ERR_UNSUPPORTED_COLOR_CONVERSION},
      {"RGB out of CMYK", colorspace_rgb, colorspace_cmyk, 4, transform_none,
       ERR_UNSUPPORTED_COLOR_CONVERSION},
      {"gray out of CMYK", colorspace_grayscale, colorspace_cmyk, 4, transform_none,
       ERR_UNSUPPORTED_COLOR_CONVERSION},
      {"gray out of RGB jfif2", colorspace_grayscale, colorspace_rgb_jfif2, 3, transform_none,
       ERR_UNSUPPORTED_COLOR_CONVERSION},
      {"RGB out of RGB jfif2", colorspace_rgb, colorspace_rgb_jfif2, 3, transform_none,
       ERR_UNSUPPORTED_COLOR_CONVERSION},
      {"RGB jfif2 out of RGB", colorspace_rgb_jfif2, colorspace_rgb, 3, transform_none,
       ERR_UNSUPPORTED_COLOR_CONVERSION},
      {"CMYK out of YCbCr", colorspace_cmyk, colorspace_ycbcr, 3, transform_none,
       ERR_UNSUPPORTED_COLOR_CONVERSION},
      {"YCCK out of CMYK", colorspace_ycck, colorspace_cmyk, 4, transform_none,
       ERR_UNSUPPORTED_COLOR_CONVERSION},
      {"unknown out of YCbCr", colorspace_unknown, colorspace_ycbcr, 3, transform_none,
       ERR_UNSUPPORTED_COLOR_CONVERSION},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    DeconverterFixture f;
    // Setup runs both the initialisation and start_pass, so the case passes whichever of the two
    // raises the error. The fixture is not used again after it.
    JPEG_EXPECT_ERROR(f.trap, f.Setup(k.output, k.stream, k.components, 1, k.transform), k.error);
  }
}

// ---- Faster routines against the plain ones ------------------------------------------
struct FastCase {
  const char *name;
  jpeg_colorspace output, stream;
  int components;
  // A function that returns the plain routine rather than the routine itself, so it has to be
  // called to get something Convert can run.
  color_deconvert_routine (*plain)();
};

// Row contents for one width: random samples, then rows of edge values.
std::vector<std::vector<int>> RowPatterns(uint32_t samples, std::mt19937 &random) {
  // Each row is a flat list in the order Put expects, so its length is the width times the
  // component count. The generator is passed by reference and keeps advancing, which gives every
  // width different data.
  std::vector<std::vector<int>> rows(4, std::vector<int>(samples));
  for (uint32_t i = 0; i < samples; ++i) {
    rows[0][i] = static_cast<int>(random() % (kMax + 1));
    rows[1][i] = (random() & 1) != 0 ? kMax : 0;
    // Alternates over the flat list. With three components a pixel is max, 0, max and the next one
    // 0, max, 0; with four, each component keeps one value along the whole row.
    rows[2][i] = static_cast<int>(i % 2 == 0 ? kMax : 0);
    // About half the samples sit at the centre; the others are 0, half of the maximum or the
    // maximum, which is 0, 127 or 255 for 8-bit samples.
    rows[3][i] = (random() & 1) != 0 ? kCenter : static_cast<int>(random() % 3) * kMax / 2;
  }
  return rows;
}

TEST(ColorDeconverter, FastRoutinesMatchThePlainOnes) {
  const FastCase cases[] = {
      {"YCbCr to RGB", colorspace_rgb, colorspace_ycbcr, 3, ycc_rgb_plain_routine},
      {"big-gamut YCC to RGB", colorspace_rgb, colorspace_ycc_jfif2, 3, ycc_rgb_plain_routine},
      {"RGB to gray", colorspace_grayscale, colorspace_rgb, 3, rgb_gray_plain_routine},
      {"three components copied", colorspace_ycbcr, colorspace_ycbcr, 3,
       null_convert_plain_routine},
      {"four components copied", colorspace_cmyk, colorspace_cmyk, 4, null_convert_plain_routine},
  };
  // The fixed seed makes a failure repeat with the same samples.
  std::mt19937 random(2718);
  for (const FastCase &k : cases) {
    SCOPED_TRACE(k.name);
    // Vector kernels work in blocks of 16, so this range covers rows with no whole block, with one
    // and with two, and every leftover from 0 to 15 pixels.
    for (uint32_t width = 1; width <= 40; ++width) {
      SCOPED_TRACE(width);
      DeconverterFixture f;
      f.Setup(k.output, k.stream, k.components, width);
      for (const std::vector<int> &pattern :
           RowPatterns(width * static_cast<uint32_t>(k.components), random)) {
        f.Put(pattern);
        // Both calls read the same input row and write to separate output rows, and each one also
        // checks its own guard zone.
        ASSERT_EQ(f.Convert(), f.Convert(k.plain()));
      }
    }
  }
}

// Every pair of chroma values (every red, green and blue value for the gray
// conversion) with luminance 0, max and random, in one long row.
TEST(ColorDeconverter, FastRoutinesMatchThePlainOnesOverTheWholeRange) {
  const FastCase cases[] = {
      {"YCbCr to RGB", colorspace_rgb, colorspace_ycbcr, 3, ycc_rgb_plain_routine},
      {"big-gamut YCC to RGB", colorspace_rgb, colorspace_ycc_jfif2, 3, ycc_rgb_plain_routine},
      {"RGB to gray", colorspace_grayscale, colorspace_rgb, 3, rgb_gray_plain_routine},
  };
  // 8-bit: every (Cb, Cr) pair; 12-bit: every Cb and every Cr value, each
  // with random partners.
  const uint32_t width = jpeg_sample_bits == 8 ? 65536u + 5u : 2u * 4096u + 5u;
  std::mt19937 random(31415);
  for (const FastCase &k : cases) {
    SCOPED_TRACE(k.name);
    DeconverterFixture f;
    f.Setup(k.output, k.stream, k.components, width);
    // The first component is 0, then the maximum, then random. For the YCC streams that pushes the
    // sums against the lower and upper clamps; for RGB to gray the first component is red.
    for (int luma_kind = 0; luma_kind < 3; ++luma_kind) {
      std::vector<int> pixels;
      // The width is five more than a multiple of 16, so the row also ends in a tail too short for
      // a vector block. Those last pixels repeat values from the start of a sweep.
      for (uint32_t i = 0; i < width; ++i) {
        int a, b;
        if (jpeg_sample_bits == 8) {
          // The low byte of i drives the second component and the next byte the third: i = 515
          // gives a = 3 and b = 2. Counting to 65535 visits each pair once.
          a = static_cast<int>(i & 255);
          b = static_cast<int>((i >> 8) & 255);
        } else {
          // All 4096 x 4096 pairs would be too long a row, so the first 4096 pixels sweep a and
          // the rest sweep b, starting again at 0 when i is 4096.
          const bool first_half = i < 4096;
          a = first_half ? static_cast<int>(i) : static_cast<int>(random() % (kMax + 1));
          b = first_half ? static_cast<int>(random() % (kMax + 1)) : static_cast<int>(i % 4096);
        }
        const int luma = luma_kind == 0   ? 0
                         : luma_kind == 1 ? kMax
                                          : static_cast<int>(random() % (kMax + 1));
        pixels.insert(pixels.end(), {luma, a, b});
      }
      f.Put(pixels);
      ASSERT_EQ(f.Convert(), f.Convert(k.plain())) << "luminance kind " << luma_kind;
    }
  }
}

// The vector kernels alone: they convert only whole blocks of 16 and say so.
TEST(ColorDeconverter, VectorKernelsConvertWholeBlocksOnly) {
  // The buffers hold 64 columns, more than the widest call below. Only the returned counts are
  // checked here; the samples are compared in the tests above.
  std::vector<jpeg_sample> y(64, 1), cb(64, 2), cr(64, 3), out(3 * 64, 0);
  // Nothing, less than a block, exactly one or two blocks, and block sizes with a remainder.
  for (uint32_t columns : {0u, 1u, 15u, 16u, 17u, 31u, 32u, 40u}) {
    const uint32_t full =
        jpeg_ycc_rgb_row_simd(0, y.data(), cb.data(), cr.data(), out.data(), columns);
    // The null second luminance row and null second output row ask the merged kernel for a single
    // output row.
    const uint32_t merged = jpeg_ycc_rgb_merged_simd(0, y.data(), nullptr, cb.data(), cr.data(),
                                                     out.data(), nullptr, columns);
    // Rounded down to whole blocks: 15 gives 0, 31 gives 16 and 40 gives 32. A build without the
    // vector code must report 0, which leaves the entire row to the plain loop.
    const uint32_t expected = DCTCODEC_YCC_SIMD ? columns / 16 * 16 : 0;
    EXPECT_EQ(full, expected) << columns;
    EXPECT_EQ(merged, expected) << columns;
  }
}

}  // namespace
