// The colour converter (routine choice, exact conversions, refusals, clamping
// of out-of-range 12-bit samples) and the downsampler (routine choice,
// averaging with alternating bias, edge padding, smoothing and its limits).
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "module_test_support.h"

namespace {

constexpr int kMax = jpeg_sample_max;
constexpr int kCenter = jpeg_sample_center;

// ---- Colour converter ---------------------------------------------------------------
struct ConverterFixture : ModuleFixture {
  // Sets up a converter for one row of pixels.
  void Setup(jpeg_colorspace input, int channels, jpeg_colorspace stream, int components,
             uint32_t columns = 1) {
    object.input_colorspace = input;
    object.input_channels = channels;
    object.stream_colorspace = stream;
    object.component_count = components;
    object.image_columns = columns;
    for (int ci = 0; ci < components; ++ci) Component(ci, 1, 1);
    jinit_color_converter(&object);
    object.color_converter->start_pass(&object);
  }
  // Converts one row of pixels; returns component-major samples.
  std::vector<std::vector<int>> Convert(const std::vector<int> &pixels) {
    const uint32_t columns = object.image_columns;
    jpeg_sample_array in = Rows(static_cast<uint32_t>(pixels.size()), 1);
    for (size_t i = 0; i < pixels.size(); ++i) in[0][i] = static_cast<jpeg_sample>(pixels[i]);
    jpeg_sample_array out[component_limit];
    for (int ci = 0; ci < object.component_count; ++ci) out[ci] = Rows(columns, 3);
    object.color_converter->convert(&object, in, out, 2, 1);
    std::vector<std::vector<int>> result(static_cast<size_t>(object.component_count));
    for (int ci = 0; ci < object.component_count; ++ci)
      for (uint32_t c = 0; c < columns; ++c) result[ci].push_back(out[ci][2][c]);
    return result;
  }
};

struct ConversionCase {
  const char *name;
  jpeg_colorspace input;
  int channels;
  jpeg_colorspace stream;
  int components;
  jpeg_color_transform transform;
  std::vector<int> pixel;
  std::vector<int> expected;  // one sample per component
};

TEST(ColorConverter, ExactConversions) {
  const int m = kMax, c = kCenter;
  const std::vector<ConversionCase> cases = {
      {"white to YCbCr", colorspace_rgb, 3, colorspace_ycbcr, 3, transform_none, {m, m, m},
       {m, c, c}},
      {"black to YCbCr", colorspace_rgb, 3, colorspace_ycbcr, 3, transform_none, {0, 0, 0},
       {0, c, c}},
      {"white to gray", colorspace_rgb, 3, colorspace_grayscale, 1, transform_none, {m, m, m},
       {m}},
      {"YCbCr to gray keeps the first sample", colorspace_ycbcr, 3, colorspace_grayscale, 1,
       transform_none, {17, 200, 3}, {17}},
      {"YCbCr copied", colorspace_ycbcr, 3, colorspace_ycbcr, 3, transform_none, {1, 2, 3},
       {1, 2, 3}},
      {"RGB copied", colorspace_rgb, 3, colorspace_rgb, 3, transform_none, {9, 8, 7}, {9, 8, 7}},
      {"green difference wraps", colorspace_rgb, 3, colorspace_rgb, 3,
       transform_green_difference, {10, 200, 30},
       {(10 - 200 + c) & m, 200, (30 - 200 + c) & m}},
      {"CMYK to YCCK", colorspace_cmyk, 4, colorspace_ycck, 4, transform_none, {0, 0, 0, 77},
       {m, c, c, 77}},
      {"CMYK copied", colorspace_cmyk, 4, colorspace_cmyk, 4, transform_none, {1, 2, 3, 4},
       {1, 2, 3, 4}},
      {"unknown copied", colorspace_unknown, 5, colorspace_unknown, 5, transform_none,
       {5, 4, 3, 2, 1}, {5, 4, 3, 2, 1}},
      {"jfif2 from jfif2", colorspace_ycc_jfif2, 3, colorspace_ycc_jfif2, 3, transform_none,
       {1, 2, 3}, {1, 2, 3}},
  };
  for (const ConversionCase &k : cases) {
    ConverterFixture f;
    f.object.color_transform = k.transform;
    JPEG_EXPECT_NO_ERROR(f.trap, f.Setup(k.input, k.channels, k.stream, k.components));
    const auto got = f.Convert(k.pixel);
    for (int ci = 0; ci < k.components; ++ci)
      EXPECT_EQ(got[ci][0], k.expected[ci]) << k.name << " component " << ci;
  }
  // The 8-bit example of the green-difference transform.
  if (jpeg_sample_bits == 8) {
    ConverterFixture f;
    f.object.color_transform = transform_green_difference;
    f.Setup(colorspace_rgb, 3, colorspace_rgb, 3);
    const auto got = f.Convert({10, 200, 30});
    EXPECT_EQ(got[0][0], 194);
    EXPECT_EQ(got[1][0], 200);
    EXPECT_EQ(got[2][0], 214);
  }
}

TEST(ColorConverter, TableOffsetsAndAFewColours) {
  ConverterFixture f;
  f.Setup(colorspace_rgb, 3, colorspace_ycbcr, 3, 3);
  // Pure red, green, blue against the transform in double precision.
  const auto got = f.Convert({kMax, 0, 0, 0, kMax, 0, 0, 0, kMax});
  const double rgb[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  for (int p = 0; p < 3; ++p) {
    const double r = rgb[p][0] * kMax, g = rgb[p][1] * kMax, b = rgb[p][2] * kMax;
    EXPECT_NEAR(got[0][p], 0.299 * r + 0.587 * g + 0.114 * b, 0.51);
    EXPECT_NEAR(got[1][p], -0.168735892 * r - 0.331264108 * g + 0.5 * b + kCenter, 0.51);
    EXPECT_NEAR(got[2][p], 0.5 * r - 0.418687589 * g - 0.081312411 * b + kCenter, 0.51);
  }
}

TEST(ColorConverter, Jfif2StreamFromRgbOrYcbcrMarksChromaForDoubledDivisors) {
  for (jpeg_colorspace input : {colorspace_rgb, colorspace_ycbcr, colorspace_ycc_jfif2}) {
    ConverterFixture f;
    f.Setup(input, 3, colorspace_ycc_jfif2, 3);
    const bool doubled = input != colorspace_ycc_jfif2;
    EXPECT_FALSE(f.object.components[0].needed);
    EXPECT_EQ(f.object.components[1].needed != 0, doubled);
    EXPECT_EQ(f.object.components[2].needed != 0, doubled);
  }
}

TEST(ColorConverter, UnsupportedPairsAreRefused) {
  struct Case {
    jpeg_colorspace input;
    int channels;
    jpeg_colorspace stream;
    int components;
    jpeg_color_transform transform;
    int error;
  } const cases[] = {
      {colorspace_rgb, 4, colorspace_ycbcr, 3, transform_none, ERR_BOGUS_INPUT_COLORSPACE},
      {colorspace_grayscale, 3, colorspace_grayscale, 1, transform_none,
       ERR_BOGUS_INPUT_COLORSPACE},
      {colorspace_cmyk, 3, colorspace_cmyk, 4, transform_none, ERR_BOGUS_INPUT_COLORSPACE},
      {colorspace_unknown, 0, colorspace_unknown, 1, transform_none, ERR_BOGUS_INPUT_COLORSPACE},
      {colorspace_rgb, 3, colorspace_ycbcr, 4, transform_none, ERR_BOGUS_JPEG_COLORSPACE},
      {colorspace_rgb, 3, colorspace_grayscale, 3, transform_none, ERR_BOGUS_JPEG_COLORSPACE},
      {colorspace_rgb, 3, colorspace_rgb_jfif2, 3, transform_none,
       ERR_UNSUPPORTED_COLOR_CONVERSION},
      {colorspace_cmyk, 4, colorspace_ycbcr, 3, transform_none, ERR_UNSUPPORTED_COLOR_CONVERSION},
      {colorspace_ycck, 4, colorspace_cmyk, 4, transform_none, ERR_UNSUPPORTED_COLOR_CONVERSION},
      {colorspace_rgb, 3, colorspace_ycbcr, 3, transform_green_difference,
       ERR_UNSUPPORTED_COLOR_CONVERSION},
      {colorspace_rgb, 3, colorspace_rgb, 3, 7, ERR_UNSUPPORTED_COLOR_CONVERSION},
      {colorspace_unknown, 3, colorspace_unknown, 4, transform_none,
       ERR_UNSUPPORTED_COLOR_CONVERSION},
      {colorspace_rgb, 3, colorspace_unknown, 3, transform_none,
       ERR_UNSUPPORTED_COLOR_CONVERSION},
  };
  for (const Case &k : cases) {
    ConverterFixture f;
    f.object.color_transform = k.transform;
    JPEG_EXPECT_ERROR(f.trap, f.Setup(k.input, k.channels, k.stream, k.components), k.error);
  }
}

// The installed RGB-to-YCbCr routine multiplies; the plain one looks up the
// table. Both give the same samples (every R, G, B value in each position,
// and random pixels).
TEST(ColorConverter, FastRgbToYcbcrMatchesTheTableRoutine) {
  ConverterFixture f;
  const uint32_t columns = 3 * (kMax + 1);
  f.Setup(colorspace_rgb, 3, colorspace_ycbcr, 3, columns);
  std::vector<int> pixels;
  std::mt19937 random(11);
  for (int position = 0; position < 3; ++position)
    for (int v = 0; v <= kMax; ++v)
      for (int c = 0; c < 3; ++c)
        pixels.push_back(c == position ? v : static_cast<int>(random() % (kMax + 1)));
  const auto fast = f.Convert(pixels);
  f.object.color_converter->convert = rgb_ycc_plain_routine();
  const auto plain = f.Convert(pixels);
  EXPECT_EQ(fast, plain);
}

// The same at widths that leave every tail after the vector blocks of 16
// pixels (and none), with all-0, all-maximum, two-level and random rows.
TEST(ColorConverter, FastRgbToYcbcrMatchesTheTableRoutineAtEveryTail) {
  const uint32_t widths[] = {1, 2, 7, 15, 16, 17, 31, 32, 33, 47, 48, 63, 65, 250};
  std::mt19937 random(5);
  for (const uint32_t columns : widths)
    for (int fill = 0; fill < 4; ++fill) {
      ConverterFixture f;
      f.Setup(colorspace_rgb, 3, colorspace_ycbcr, 3, columns);
      std::vector<int> pixels(3 * columns);
      for (size_t i = 0; i < pixels.size(); ++i) {
        const int r = static_cast<int>(random() % (kMax + 1));
        pixels[i] = fill == 0 ? 0 : fill == 1 ? kMax : fill == 2 ? (r & 1) * kMax : r;
      }
      const auto fast = f.Convert(pixels);
      f.object.color_converter->convert = rgb_ycc_plain_routine();
      EXPECT_EQ(fast, f.Convert(pixels)) << columns << " columns, fill " << fill;
    }
}

// A host's 12-bit samples may lie outside 0..4095; every routine clamps them
// before use, so no table is read outside its entries (ASan checks the reads).
TEST(ColorConverter, OutOfRangeSamplesAreClampedByEveryRoutine) {
  if (jpeg_sample_bits == 8) GTEST_SKIP() << "8-bit samples cannot leave 0..255";
  struct Case {
    jpeg_colorspace input;
    int channels;
    jpeg_colorspace stream;
    int components;
    jpeg_color_transform transform;
  } const cases[] = {
      {colorspace_rgb, 3, colorspace_ycbcr, 3, transform_none},
      {colorspace_rgb, 3, colorspace_grayscale, 1, transform_none},
      {colorspace_cmyk, 4, colorspace_ycck, 4, transform_none},
      {colorspace_grayscale, 1, colorspace_grayscale, 1, transform_none},
      {colorspace_rgb, 3, colorspace_rgb, 3, transform_none},
      {colorspace_rgb, 3, colorspace_rgb, 3, transform_green_difference},
      {colorspace_ycbcr, 3, colorspace_ycbcr, 3, transform_none},
  };
  for (const Case &k : cases) {
    ConverterFixture f;
    f.object.color_transform = k.transform;
    f.Setup(k.input, k.channels, k.stream, k.components, 2);
    // Pixel 0 below the range, pixel 1 above it: converted as 0 and as max.
    std::vector<int> low_high, clamped;
    for (int i = 0; i < k.channels; ++i) low_high.push_back(-1 - 1000 * i);
    for (int i = 0; i < k.channels; ++i) low_high.push_back(5000 + 1000 * i);
    for (int i = 0; i < k.channels; ++i) clamped.push_back(0);
    for (int i = 0; i < k.channels; ++i) clamped.push_back(kMax);
    const auto got = f.Convert(low_high);
    const auto want = f.Convert(clamped);
    EXPECT_EQ(got, want) << "input " << k.input << " stream " << k.stream;
    for (const auto &component : got)
      for (int v : component) {
        EXPECT_GE(v, 0);
        EXPECT_LE(v, kMax);
      }
  }
}

// ---- Downsampler ---------------------------------------------------------------------
struct DownsampleFixture : ModuleFixture {
  // One component ci of sampling (h, v) in an image of the given maxima.
  void Image(uint32_t columns, int max_h, int max_v) {
    object.image_columns = columns;
    object.max_h_sampling = max_h;
    object.max_v_sampling = max_v;
    object.min_dct_h_size = 8;
    object.min_dct_v_size = 8;
  }
  void Add(int h, int v, int dct_h = 8, int dct_v = 8) {
    const int ci = object.component_count++;
    Component(ci, h, v, dct_h, dct_v);
    // As master control sizes it: ceil(columns x h / (max_h x block size 8)).
    const uint64_t w = static_cast<uint64_t>(object.image_columns) * h;
    object.components[ci].block_columns =
        static_cast<uint32_t>((w + object.max_h_sampling * 8 - 1) / (object.max_h_sampling * 8));
  }
};

// Downsamples one row group (rows -1 .. max_v of each input given) of every
// component and returns output row r of component ci.
struct Downsampled {
  std::vector<std::vector<std::vector<int>>> rows;  // [ci][r][c]
};

Downsampled RunDownsample(DownsampleFixture &f, const std::vector<std::vector<int>> &input_rows) {
  jpeg_compress_object &o = f.object;
  const int g = o.max_v_sampling;
  const uint32_t width = static_cast<uint32_t>(o.max_h_sampling) * 8 * 4 + 64;
  jpeg_sample_array input[component_limit], output[component_limit];
  for (int ci = 0; ci < o.component_count; ++ci) {
    jpeg_sample_array rows = f.Rows(width, static_cast<uint32_t>(g + 2));
    for (int r = 0; r < g + 2; ++r) {
      const std::vector<int> &src = input_rows[std::min<size_t>(r, input_rows.size() - 1)];
      for (uint32_t c = 0; c < o.image_columns; ++c) rows[r][c] = static_cast<jpeg_sample>(src[c]);
    }
    input[ci] = rows + 1;  // row -1 above
    output[ci] = f.Rows(width, 16);
  }
  o.downsampler->downsample(&o, input, 0, output, 0);
  Downsampled result;
  for (int ci = 0; ci < o.component_count; ++ci) {
    const jpeg_component_record &c = o.components[ci];
    const int v_out = c.v_sampling * c.dct_v_size / o.min_dct_v_size;
    result.rows.emplace_back();
    for (int r = 0; r < v_out; ++r) {
      std::vector<int> row;
      for (uint32_t x = 0; x < c.block_columns * static_cast<uint32_t>(c.dct_h_size); ++x)
        row.push_back(output[ci][r][x]);
      result.rows.back().push_back(row);
    }
  }
  return result;
}

TEST(Downsampler, H2v1AlternatesTheBiasAndPadsWithTheLastSample) {
  DownsampleFixture f;
  f.Image(4, 2, 1);
  f.Add(2, 1);
  f.Add(1, 1);
  jinit_downsampler(&f.object);
  EXPECT_FALSE(f.object.downsampler->context_rows_needed);
  const Downsampled d = RunDownsample(f, {{10, 11, 10, 11}});
  // Full size: copied, then padded to the block width.
  ASSERT_EQ(d.rows[0][0].size(), 8u);
  EXPECT_EQ(d.rows[0][0][2], 10);
  EXPECT_EQ(d.rows[0][0][3], 11);
  EXPECT_EQ(d.rows[0][0][7], 11);
  // Half width: (10 + 11 + 0) >> 1 = 10, (10 + 11 + 1) >> 1 = 11, then the
  // padded input (11, 11) gives 11.
  ASSERT_EQ(d.rows[1][0].size(), 8u);
  EXPECT_EQ(d.rows[1][0][0], 10);
  EXPECT_EQ(d.rows[1][0][1], 11);
  EXPECT_EQ(d.rows[1][0][7], 11);
}

// The installed 2:1 routines (vector blocks of 16 outputs and a scalar
// rest with 8-bit samples) against the averages written out, at widths
// that leave every kind of tail, on all-0, all-maximum, alternating and
// random rows.
TEST(Downsampler, TwoToOneRoutinesMatchTheAveragesAtEveryWidth) {
  const uint32_t widths[] = {1, 2, 7, 16, 17, 31, 32, 33, 47, 63, 64, 65, 97, 100};
  std::mt19937 random(3);
  for (const int v : {1, 2})
    for (const uint32_t columns : widths)
      for (int fill = 0; fill < 4; ++fill) {
        DownsampleFixture f;
        f.Image(columns, 2, v);
        f.Add(2, v);
        f.Add(1, 1);
        jinit_downsampler(&f.object);
        std::vector<std::vector<int>> rows(2, std::vector<int>(columns));
        for (auto &row : rows)
          for (uint32_t c = 0; c < columns; ++c) {
            const int any = static_cast<int>(random() % (kMax + 1));
            row[c] = fill == 0 ? 0 : fill == 1 ? kMax : fill == 2 ? (c & 1) * kMax : any;
          }
        // RunDownsample's first row is the context row above the group.
        const Downsampled d = RunDownsample(f, {rows[0], rows[0], rows[1]});
        const std::vector<int> &got = d.rows[1][0];
        // Input beyond the image repeats each row's last sample.
        auto at = [&](int r, uint32_t c) { return rows[r][std::min(c, columns - 1)]; };
        for (uint32_t c = 0; c < got.size(); ++c) {
          const int want = v == 1 ? (at(0, 2 * c) + at(0, 2 * c + 1) + static_cast<int>(c & 1)) >> 1
                                  : (at(0, 2 * c) + at(0, 2 * c + 1) + at(1, 2 * c) +
                                     at(1, 2 * c + 1) + 1 + static_cast<int>(c & 1)) >> 2;
          ASSERT_EQ(got[c], want) << "h2v" << v << ", " << columns << " columns, fill " << fill
                                  << ", output " << c;
        }
      }
}

TEST(Downsampler, UsualYcbcrLayoutAndIntegerRatios) {
  DownsampleFixture f;
  f.Image(8, 4, 2);
  f.Add(4, 2);  // full size
  f.Add(2, 1);  // h2v2
  f.Add(1, 1);  // 4:1 x 2:1 by int_downsample
  jinit_downsampler(&f.object);
  std::vector<int> row0, row1;
  for (int c = 0; c < 8; ++c) {
    row0.push_back(c * 10);
    row1.push_back(c * 10 + 3);
  }
  const Downsampled d = RunDownsample(f, {row0, row0, row1, row1});  // rows -1, 0, 1, 2
  EXPECT_EQ(d.rows[0][1][5], 53);
  // h2v2: (0 + 10 + 3 + 13 + 1) >> 2 = 6, (20 + 30 + 23 + 33 + 2) >> 2 = 27.
  EXPECT_EQ(d.rows[1][0][0], 6);
  EXPECT_EQ(d.rows[1][0][1], 27);
  // 4 x 2 boxes: (0 + 10 + 20 + 30 + 3 + 13 + 23 + 33 + 4) / 8 = 17.
  EXPECT_EQ(d.rows[2][0][0], 17);
  EXPECT_EQ(d.rows[2][0][1], (40 + 50 + 60 + 70 + 43 + 53 + 63 + 73 + 4) / 8);
  // Beyond the image the input is padded with its last column first.
  EXPECT_EQ(d.rows[2][0][7], (70 * 4 + 73 * 4 + 4) / 8);
}

TEST(Downsampler, LargerDctSizeCopiesAtFullSize) {
  // 2x2-subsampled chroma with a 16x16 DCT: the transform reduces, the
  // downsampler copies.
  DownsampleFixture f;
  f.Image(20, 2, 2);
  f.Add(2, 2);
  f.Add(1, 1, 16, 16);
  jinit_downsampler(&f.object);
  std::vector<int> row;
  for (int c = 0; c < 20; ++c) row.push_back(c * 7 % 256 * kMax / 255);
  const Downsampled d = RunDownsample(f, {row, row, row});
  ASSERT_EQ(d.rows[1].size(), 2u);
  for (int c = 0; c < 20; ++c) EXPECT_EQ(d.rows[1][1][c], row[c]);
  EXPECT_EQ(d.rows[1][1][31], row[19]);
}

TEST(Downsampler, RefusedRatiosAndSettings) {
  {
    DownsampleFixture f;
    f.Image(8, 4, 1);
    f.Add(4, 1);
    f.Add(3, 1);
    JPEG_EXPECT_ERROR(f.trap, jinit_downsampler(&f.object), ERR_FRACTIONAL_SAMPLING);
  }
  {
    DownsampleFixture f;
    f.Image(8, 1, 1);
    f.Add(1, 1);
    f.object.ccir601_sampling = 1;
    JPEG_EXPECT_ERROR(f.trap, jinit_downsampler(&f.object), ERR_CCIR601_SAMPLING);
  }
  // Smoothing strengths outside 0..100 are refused: above about 128 the
  // member weight would turn negative and the products overflow.
  for (int smoothing : {-1, 101, 200, 100000}) {
    DownsampleFixture f;
    f.Image(8, 1, 1);
    f.Add(1, 1);
    f.object.input_smoothing = smoothing;
    JPEG_EXPECT_ERROR(f.trap, jinit_downsampler(&f.object), ERR_NOT_IMPLEMENTED_YET);
  }
  {
    DownsampleFixture f;
    f.Image(8, 1, 1);
    f.Add(1, 1);
    f.object.input_smoothing = 100;
    JPEG_EXPECT_NO_ERROR(f.trap, jinit_downsampler(&f.object));
  }
}

TEST(Downsampler, SmoothingWeightsAndItsTraceForOtherRatios) {
  DownsampleFixture f;
  f.Image(4, 2, 2);
  f.Add(2, 2);  // smoothed at full size
  f.Add(1, 1);  // smoothed h2v2
  f.Add(1, 2);  // h2v1: no smoothing, one trace
  f.object.input_smoothing = 50;
  jinit_downsampler(&f.object);
  EXPECT_TRUE(f.object.downsampler->context_rows_needed);
  EXPECT_EQ(f.trap.traces, 1);
  EXPECT_EQ(f.trap.last_emitted_code, TRACE_SMOOTHING_NOT_SUPPORTED);
  // A uniform area stays uniform (the weights add up to 1).
  const Downsampled flat = RunDownsample(f, {{90, 90, 90, 90}});
  EXPECT_EQ(flat.rows[0][0][0], 90);
  EXPECT_EQ(flat.rows[1][0][0], 90);
  // One bright sample at row 0, column 1 of a dark area.
  const Downsampled spot =
      RunDownsample(f, {{0, 0, 0, 0}, {0, kMax, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}});
  const int64_t s = 50;
  // Full size: the sample keeps 65536 - 512 s of itself; each neighbour gets 64 s.
  EXPECT_EQ(spot.rows[0][0][1], (kMax * (65536 - 512 * s) + 32768) >> 16);
  EXPECT_EQ(spot.rows[0][0][0], (kMax * 64 * s + 32768) >> 16);
  EXPECT_EQ(spot.rows[0][1][2], (kMax * 64 * s + 32768) >> 16);
  // h2v2: a member of output (0, 0) weighs 16384 - 80 s.
  EXPECT_EQ(spot.rows[1][0][0], (kMax * (16384 - 80 * s) + 32768) >> 16);
  // Output column 1 sees it as a side neighbour to its left (2 x 16 s).
  EXPECT_EQ(spot.rows[1][0][1], (kMax * 2 * 16 * s + 32768) >> 16);
}

}  // namespace

namespace {

// Both smoothing routines against their formulas at every output column, the
// edges included, on random rows of an image whose width is not a multiple
// of the block width (the input is first padded with its last real sample).
TEST(Downsampler, SmoothingFollowsItsFormulasAtEveryColumn) {
  DownsampleFixture f;
  const uint32_t columns = 13;
  f.Image(columns, 2, 2);
  f.Add(2, 2);  // full size, 2 blocks wide: 16 output columns
  f.Add(1, 1);  // h2v2, 1 block wide: 8 output columns from 16 inputs
  const int64_t s = 37;
  f.object.input_smoothing = static_cast<int>(s);
  jinit_downsampler(&f.object);
  std::mt19937 random(11);
  std::vector<std::vector<int>> rows(4, std::vector<int>(columns));  // rows -1 .. 2
  for (auto &row : rows)
    for (int &x : row) x = static_cast<int>(random() % (kMax + 1));
  const Downsampled d = RunDownsample(f, rows);
  // Padded input row r (-1 .. 2) at column c.
  auto in = [&](int r, uint32_t c) { return static_cast<int64_t>(rows[r + 1][std::min(c, columns - 1)]); };
  // Full size: m = 65536 - 512 s, w = 64 s; a missing column is the edge one.
  const uint32_t full = 16;
  for (int r = 0; r < 2; ++r)
    for (uint32_t c = 0; c < full; ++c) {
      auto colsum = [&](uint32_t x) { return in(r - 1, x) + in(r, x) + in(r + 1, x); };
      const uint32_t left = c == 0 ? 0 : c - 1, right = c + 1 == full ? c : c + 1;
      const int64_t neighbours = colsum(left) + (colsum(c) - in(r, c)) + colsum(right);
      const int64_t want = (in(r, c) * (65536 - 512 * s) + neighbours * 64 * s + 32768) >> 16;
      EXPECT_EQ(d.rows[0][r][c], want) << "full size row " << r << " column " << c;
    }
  // 2x2: m = 16384 - 80 s, w = 16 s; L = 2c - 1 (0 at the left edge), R = 2c + 2
  // (2c + 1 at the right edge).
  const uint32_t half = 8;
  for (uint32_t c = 0; c < half; ++c) {
    const uint32_t c0 = 2 * c, c1 = 2 * c + 1;
    const uint32_t l = c == 0 ? 0 : c0 - 1, rr = c + 1 == half ? c1 : c0 + 2;
    const int64_t member = in(0, c0) + in(0, c1) + in(1, c0) + in(1, c1);
    const int64_t sides = in(-1, c0) + in(-1, c1) + in(2, c0) + in(2, c1) + in(0, l) + in(0, rr) +
                          in(1, l) + in(1, rr);
    const int64_t corners = in(-1, l) + in(-1, rr) + in(2, l) + in(2, rr);
    const int64_t want = (member * (16384 - 80 * s) + (2 * sides + corners) * 16 * s + 32768) >> 16;
    EXPECT_EQ(d.rows[1][0][c], want) << "2x2 column " << c;
  }
}

}  // namespace
