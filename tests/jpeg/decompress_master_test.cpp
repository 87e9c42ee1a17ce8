// Decompression master control before the pipeline: output dimensions for
// every scale, the growth of subsampled components' inverse DCTs, output
// channels, the merged-upsampling choice, the range-limit table, and the
// checks jpeg_start_decompress makes before it builds any module.
#include <gtest/gtest.h>

#include <vector>

#include "decompress_test_support.h"

namespace {

// A header in the build's own precision, read up to the first SOS.
void ReadOwn(Decoder &dec, int rows, int columns, const std::vector<FrameComponent> &frame) {
  JpegStream s = JpegStream::Sequential(rows, columns, frame);
  s.Eoi();
  dec.MemorySource(s);
  ASSERT_EQ(dec.ReadHeader(), input_result_at_scan) << dec.trap.message;
}

bool Calc(Decoder &dec) {
  return dec.Run([&] { jpeg_calc_output_dimensions(&dec.d); });
}

// 227 x 149 at M/8 for M = 1..16: block size M, output ceil(227 M / 8) by
// ceil(149 M / 8). In 4:2:0 the chroma blocks double (replacing upsampling)
// while the luma block is at most 8, so every component keeps the full output
// size; from 9/8 on they stay and the chroma is half the size.
TEST(OutputDimensions, EveryScaleFromOneEighthToTwo) {
  struct Case {
    uint32_t m, columns, rows;
  };
  const Case cases[] = {{1, 29, 19},    {2, 57, 38},    {3, 86, 56},    {4, 114, 75},
                        {5, 142, 94},   {6, 171, 112},  {7, 199, 131},  {8, 227, 149},
                        {9, 256, 168},  {10, 284, 187}, {11, 313, 205}, {12, 341, 224},
                        {13, 369, 243}, {14, 398, 261}, {15, 426, 280}, {16, 454, 298}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.m);
    Decoder dec;
    ReadOwn(dec, 149, 227, Ycc420());
    dec.d.scale_numerator = c.m;
    dec.d.scale_denominator = 8;
    ASSERT_TRUE(Calc(dec)) << dec.trap.message;
    EXPECT_EQ(dec.d.output_columns, c.columns);
    EXPECT_EQ(dec.d.output_rows, c.rows);
    EXPECT_EQ(dec.d.min_dct_h_size, static_cast<int>(c.m));
    EXPECT_EQ(dec.d.min_dct_v_size, static_cast<int>(c.m));
    const jpeg_component_record *comp = dec.d.components;
    EXPECT_EQ(comp[0].dct_h_size, static_cast<int>(c.m));
    EXPECT_EQ(comp[0].sampled_columns, c.columns);
    EXPECT_EQ(comp[0].sampled_rows, c.rows);
    const int chroma = c.m <= 8 ? 2 * static_cast<int>(c.m) : static_cast<int>(c.m);
    for (int i = 1; i < 3; ++i) {
      EXPECT_EQ(comp[i].dct_h_size, chroma);
      EXPECT_EQ(comp[i].dct_v_size, chroma);
      EXPECT_EQ(comp[i].sampled_columns, (227u * chroma + 15) / 16);
      EXPECT_EQ(comp[i].sampled_rows, (149u * chroma + 15) / 16);
    }
    EXPECT_EQ(dec.d.output_color_channels, 3);
    EXPECT_EQ(dec.d.output_channels, 3);
  }
}

// The products of scale and block size never wrap, however large the
// numerator and denominator.
TEST(OutputDimensions, OtherScaleFractions) {
  struct Case {
    uint32_t numerator, denominator;
    int k;
  };
  const Case cases[] = {{1, 16, 1}, {1, 2, 4},  {3, 4, 6},  {1, 1, 8},  {2, 1, 16},
                        {5, 1, 16}, {0, 1, 1},  {1, 0, 16}, {7, 9, 7},  {0xFFFFFFFFu, 1, 16},
                        {1, 0xFFFFFFFFu, 1}, {0x20000000u, 1, 16}, {0x40000000u, 0x40000000u, 8},
                        {0x80000000u, 0xC0000000u, 6}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.numerator) + "/" + std::to_string(c.denominator));
    Decoder dec;
    ReadOwn(dec, 149, 227, Gray());
    dec.d.scale_numerator = c.numerator;
    dec.d.scale_denominator = c.denominator;
    ASSERT_TRUE(Calc(dec)) << dec.trap.message;
    EXPECT_EQ(dec.d.min_dct_h_size, c.k);
    EXPECT_EQ(dec.d.output_columns, (227u * c.k + 7) / 8);
  }
}

TEST(OutputDimensions, WithoutUpscalingByIdctChromaStaysAtTheBlockSize) {
  for (uint32_t m : {8u, 4u}) {
    SCOPED_TRACE(m);
    Decoder dec;
    ReadOwn(dec, 149, 227, Ycc420());
    dec.d.upscale_by_idct = 0;
    dec.d.scale_numerator = m;
    ASSERT_TRUE(Calc(dec));
    // Limit 4: an 8 does not grow, a 4 grows to 8; the chroma is half the
    // width (rounded up) of the full-scale image either way.
    EXPECT_EQ(dec.d.components[1].dct_h_size, 8);
    EXPECT_EQ(dec.d.components[1].sampled_columns, 114u);
    EXPECT_EQ(dec.d.components[0].sampled_columns, m == 8 ? 227u : 114u);
  }
}

TEST(OutputDimensions, RawOutputKeepsEveryComponentAtTheScaledBlock) {
  Decoder dec;
  ReadOwn(dec, 149, 227, Ycc420());
  dec.d.raw_data_output = 1;
  ASSERT_TRUE(Calc(dec));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(dec.d.components[i].dct_h_size, 8);
    EXPECT_EQ(dec.d.components[i].dct_v_size, 8);
  }
  EXPECT_EQ(dec.d.components[1].sampled_columns, 114u);
}

// A component subsampled 4:1 across but not down would grow its block to
// 4 x 1 times the scaled size; neither side may exceed twice the other.
TEST(OutputDimensions, BlockSidesStayWithinAFactorOfTwo) {
  const std::vector<FrameComponent> frame = {{1, 4, 2, 0}, {2, 1, 2, 1}, {3, 1, 2, 1}};
  Decoder dec;
  ReadOwn(dec, 64, 64, frame);
  dec.d.scale_numerator = 2;  // k = 2
  ASSERT_TRUE(Calc(dec));
  EXPECT_EQ(dec.d.components[0].dct_h_size, 2);
  EXPECT_EQ(dec.d.components[1].dct_v_size, 2);
  EXPECT_EQ(dec.d.components[1].dct_h_size, 4);  // 8, cut to twice 2
}

TEST(OutputDimensions, ChannelsByOutputColorspace) {
  struct Case {
    int colorspace;
    int channels;
  };
  const Case cases[] = {{colorspace_grayscale, 1}, {colorspace_rgb, 3},       {colorspace_ycbcr, 3},
                        {colorspace_cmyk, 4},      {colorspace_ycck, 4},      {colorspace_rgb_jfif2, 3},
                        {colorspace_ycc_jfif2, 3}, {colorspace_unknown, 2},   {99, 2}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.colorspace);
    Decoder dec;
    ReadOwn(dec, 8, 8, {{1, 1, 1, 0}, {2, 1, 1, 1}});
    dec.d.output_colorspace = c.colorspace;
    ASSERT_TRUE(Calc(dec));
    EXPECT_EQ(dec.d.output_color_channels, c.channels);
    EXPECT_EQ(dec.d.output_channels, c.channels);
    dec.d.quantize_output = 1;
    ASSERT_TRUE(Calc(dec));
    EXPECT_EQ(dec.d.output_channels, 1);
  }
}

// Merged upsampling (signalled by the suggested row batch) needs 2h1v or 2h2v
// YCbCr to RGB with no block growth.
TEST(OutputDimensions, MergedUpsamplingChoice) {
  struct Case {
    const char *name;
    std::vector<FrameComponent> frame;
    bool upscale_by_idct;
    int output;
    int batch;
  };
  const std::vector<FrameComponent> h2v1 = {{1, 2, 1, 0}, {2, 1, 1, 1}, {3, 1, 1, 1}};
  const Case cases[] = {
      {"4:2:0 without IDCT growth", Ycc420(), false, colorspace_rgb, 2},
      {"4:2:2 without IDCT growth", h2v1, false, colorspace_rgb, 1},
      {"4:2:0 with IDCT growth", Ycc420(), true, colorspace_rgb, 1},
      {"4:2:0 to YCbCr", Ycc420(), false, colorspace_ycbcr, 1},
      {"4:4:4", Ycc444(), false, colorspace_rgb, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Decoder dec;
    ReadOwn(dec, 32, 32, c.frame);
    dec.d.upscale_by_idct = c.upscale_by_idct;
    dec.d.output_colorspace = c.output;
    ASSERT_TRUE(Calc(dec));
    EXPECT_EQ(dec.d.suggested_row_batch, c.batch);
  }
}

TEST(OutputDimensions, CoreDimensionsNeedAHeader) {
  Decoder dec;
  EXPECT_FALSE(dec.Run([&] { jpeg_core_output_dimensions(&dec.d); }));
  EXPECT_EQ(dec.trap.code, ERR_IMPROPER_CALL_STATE);
  ReadOwn(dec, 16, 24, Gray());
  dec.d.scale_numerator = 4;
  ASSERT_TRUE(dec.Run([&] { jpeg_core_output_dimensions(&dec.d); }));
  EXPECT_EQ(dec.d.output_columns, 12u);
  jpeg_abort_decompress(&dec.d);  // the component records are gone
  EXPECT_FALSE(dec.Run([&] { jpeg_core_output_dimensions(&dec.d); }));
}

// ---- What jpeg_start_decompress checks before building modules --------------------------------

// Runs jpeg_start_decompress; the outcome depends on which pipeline modules
// this build has, so callers look at the error code when there is one.
bool Start(Decoder &dec) {
  return dec.Run([&] { jpeg_start_decompress(&dec.d); });
}

TEST(StartChecks, RangeLimitTable) {
  Decoder dec;
  ReadOwn(dec, 16, 16, Gray());
  Start(dec);
  ASSERT_NE(dec.d.clamp_table, nullptr);
  const int span = jpeg_sample_max + 1;
  const jpeg_sample *clamp = dec.d.clamp_table;
  EXPECT_EQ(clamp[-1], 0);
  EXPECT_EQ(clamp[-2 * span], 0);
  for (int x = 0; x <= jpeg_sample_max; ++x) ASSERT_EQ(clamp[x], x);
  EXPECT_EQ(clamp[span], jpeg_sample_max);
  EXPECT_EQ(clamp[3 * span - 1], jpeg_sample_max);
  EXPECT_EQ(sample_range_table_size, jpeg_sample_bits == 8 ? 1280 : 20480);
}

TEST(StartChecks, QuantizingRawOutputIsNotImplemented) {
  Decoder dec;
  ReadOwn(dec, 16, 16, Ycc444());
  dec.d.quantize_output = 1;
  dec.d.raw_data_output = 1;
  EXPECT_FALSE(Start(dec));
  EXPECT_EQ(dec.trap.code, ERR_NOT_IMPLEMENTED_YET);
}

// A caller's colormap is used as given when there are three output channels,
// so it is checked first.
TEST(StartChecks, CallerColormapIsCheckedBeforeUse) {
  struct Case {
    const char *name;
    int null_row;  // -1 for none
    int colors;
    int error;
    int param;
  };
  const Case cases[] = {
      {"row 2 missing", 2, 16, ERR_BUFFER_TOO_SMALL, 0},
      {"row 0 missing", 0, 16, ERR_BUFFER_TOO_SMALL, 0},
      {"no colours", -1, 0, ERR_QUANTIZE_FEWER_COLORS, 1},
      {"negative colours", -1, -5, ERR_QUANTIZE_FEWER_COLORS, 1},
      {"too many colours", -1, max_colormap_colors + 1, ERR_QUANTIZE_MORE_COLORS,
       max_colormap_colors},
      {"valid", -1, max_colormap_colors, 0, 0},
      {"one colour", -1, 1, 0, 0},
  };
  std::vector<jpeg_sample> plane(3 * static_cast<size_t>(max_colormap_colors) + 3);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    jpeg_sample_row rows[3] = {&plane[0], &plane[static_cast<size_t>(max_colormap_colors)],
                               &plane[2 * static_cast<size_t>(max_colormap_colors)]};
    if (c.null_row >= 0) rows[c.null_row] = nullptr;
    Decoder dec;
    ReadOwn(dec, 16, 16, Ycc444());
    dec.d.quantize_output = 1;
    dec.d.colormap = rows;
    dec.d.actual_colors = c.colors;
    const bool started = Start(dec);
    if (c.error != 0) {
      EXPECT_FALSE(started);
      EXPECT_EQ(dec.trap.code, c.error);
      if (c.param) EXPECT_EQ(dec.trap.params[0], c.param);
    } else {
      if (!started) {
        EXPECT_NE(dec.trap.code, ERR_BUFFER_TOO_SMALL);
        EXPECT_NE(dec.trap.code, ERR_QUANTIZE_FEWER_COLORS);
        EXPECT_NE(dec.trap.code, ERR_QUANTIZE_MORE_COLORS);
      }
      EXPECT_TRUE(dec.d.allow_external_quant);
      EXPECT_FALSE(dec.d.allow_2pass_quant);
    }
  }
}

// With one output channel the colormap is dropped (even a broken one) and
// only the one-pass quantizer is allowed, which installs its own; outside buffered mode the caller's
// allow flags do not count.
TEST(StartChecks, QuantizerChoiceAndAllowFlags) {
  struct Case {
    const char *name;
    int output;
    bool colormap;
    bool prefer_two_pass;
    bool quantize;
    bool one, external, two;
  };
  const Case cases[] = {
      {"gray with a colormap", colorspace_grayscale, true, true, true, true, false, false},
      {"rgb two-pass", colorspace_rgb, false, true, true, false, false, true},
      {"rgb one-pass", colorspace_rgb, false, false, true, true, false, false},
      {"no quantizing", colorspace_rgb, false, true, false, false, false, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    jpeg_sample_row broken[3] = {nullptr, nullptr, nullptr};
    Decoder dec;
    ReadOwn(dec, 16, 16, Ycc444());
    dec.d.output_colorspace = c.output;
    dec.d.quantize_output = c.quantize;
    dec.d.prefer_two_pass = c.prefer_two_pass;
    if (c.colormap) {
      dec.d.colormap = broken;
      dec.d.actual_colors = 0;
    }
    dec.d.allow_1pass_quant = dec.d.allow_2pass_quant = dec.d.allow_external_quant = 1;
    const bool started = Start(dec);
    EXPECT_TRUE(started) << dec.trap.message;
    // The quantizer's own colormap, never the dropped one.
    EXPECT_NE(dec.d.colormap, broken);
    EXPECT_EQ(dec.d.colormap != nullptr, c.quantize);
    EXPECT_EQ(dec.d.allow_1pass_quant != 0, c.one);
    EXPECT_EQ(dec.d.allow_external_quant != 0, c.external);
    EXPECT_EQ(dec.d.allow_2pass_quant != 0, c.two);
  }
}

TEST(StartChecks, CalcOutputDimensionsIsRecomputedAtStart) {
  Decoder dec;
  ReadOwn(dec, 149, 227, Gray());
  dec.d.scale_numerator = 1;
  ASSERT_TRUE(Calc(dec));
  EXPECT_EQ(dec.d.output_columns, 29u);
  dec.d.scale_numerator = 4;
  Start(dec);
  EXPECT_EQ(dec.d.output_columns, 114u);
}

}  // namespace
