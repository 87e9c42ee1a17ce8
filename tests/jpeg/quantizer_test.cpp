// The colour quantizers driven alone on hand-made pixels (JPEG noise would
// dither by itself and blur the checks): the one-pass grid, its colour index
// and dither matrices, the quality of both ditherings, the two-pass median
// cut, its error limit and its nearest-colour cache, and the colour-count
// errors of both.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cmath>
#include <cstdlib>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "d_module_test_support.h"

namespace {

constexpr int kMax = jpeg_sample_max;

// The one-pass quantizer's record as its fields are laid out.
struct OnePassView {
  color_quantizer_module pub;
  jpeg_sample_array saved_colormap;
  int32_t saved_color_count;
  jpeg_sample_array color_index;
  jpeg_boolean index_padded;
  int32_t component_levels[4];
  int32_t dither_row;
  int32_t (*dither_matrices[4])[16][16];
  fs_error_value *error_rows[4];
  jpeg_boolean odd_row;
};

// A decompression object set up for a quantizer: output size, channels and
// colour space, the colours wanted and the dither kind.
struct QuantFixture : DModuleFixture {
  QuantFixture(uint32_t width, uint32_t rows, int channels, int colorspace, int colors,
               int dither = dither_off) {
    object.output_columns = width;
    object.output_rows = rows;
    object.output_color_channels = channels;
    object.output_colorspace = colorspace;
    object.desired_colors = colors;
    object.dither_kind = dither;
    object.quantize_output = 1;
  }
  OnePassView &one() { return *reinterpret_cast<OnePassView *>(object.color_quantizer); }

  // Interleaved pixels as rows of output_columns x channels samples.
  jpeg_sample_array Input(const std::vector<int> &samples) {
    const uint32_t width = object.output_columns * static_cast<uint32_t>(object.output_color_channels);
    const uint32_t rows = static_cast<uint32_t>(samples.size() / width);
    jpeg_sample_array in = Rows(width, rows);
    for (uint32_t r = 0; r < rows; ++r)
      for (uint32_t i = 0; i < width; ++i)
        in[r][i] = static_cast<jpeg_sample>(samples[static_cast<size_t>(r) * width + i]);
    return in;
  }
  // One pass of the current quantizer over all rows: the indexes.
  std::vector<int> Quantize(jpeg_sample_array in, int rows) {
    jpeg_sample_array out = Rows(object.output_columns, static_cast<uint32_t>(rows));
    object.color_quantizer->color_quantize(&object, in, out, rows);
    std::vector<int> indexes;
    for (int r = 0; r < rows; ++r)
      for (uint32_t c = 0; c < object.output_columns; ++c) indexes.push_back(out[r][c]);
    return indexes;
  }
};

// ---- One pass -------------------------------------------------------------------------------

// Level counts and colour counts for the requested numbers of colours; the
// colormap is the grid of those levels, the last component varying fastest.
TEST(OnePassQuantizer, LevelCountsAndColormap) {
  struct Case {
    const char *name;
    int channels, colorspace, desired;
    std::vector<int> levels;
    const char *trace;
  };
  const Case cases[] = {
      {"rgb 256", 3, colorspace_rgb, 256, {6, 7, 6}, "Quantizing to 252 = 6*7*6 colors"},
      {"ycbcr 256", 3, colorspace_ycbcr, 256, {7, 6, 6}, "Quantizing to 252 = 7*6*6 colors"},
      {"big-gamut rgb 256: as rgb", 3, colorspace_rgb_jfif2, 256, {6, 7, 6},
       "Quantizing to 252 = 6*7*6 colors"},
      {"rgb 8", 3, colorspace_rgb, 8, {2, 2, 2}, "Quantizing to 8 = 2*2*2 colors"},
      {"rgb 30", 3, colorspace_rgb, 30, {3, 3, 3}, "Quantizing to 27 = 3*3*3 colors"},
      {"rgb 36: green first", 3, colorspace_rgb, 36, {3, 4, 3}, "Quantizing to 36 = 3*4*3 colors"},
      {"rgb 48: then red", 3, colorspace_rgb, 48, {4, 4, 3}, "Quantizing to 48 = 4*4*3 colors"},
      {"gray 256", 1, colorspace_grayscale, 256, {256}, "Quantizing to 256 colors"},
      {"gray 2", 1, colorspace_grayscale, 2, {2}, "Quantizing to 2 colors"},
      {"gray 7", 1, colorspace_grayscale, 7, {7}, "Quantizing to 7 colors"},
      {"cmyk 256", 4, colorspace_cmyk, 256, {4, 4, 4, 4}, "Quantizing to 256 colors"},
      {"cmyk 100", 4, colorspace_cmyk, 100, {3, 3, 3, 3}, "Quantizing to 81 colors"},
      {"two channels 10", 2, colorspace_unknown, 10, {3, 3}, "Quantizing to 9 colors"},
      {"gray, every value", 1, colorspace_grayscale, max_colormap_colors, {max_colormap_colors},
       jpeg_sample_bits == 8 ? "Quantizing to 256 colors" : "Quantizing to 4096 colors"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    QuantFixture f(4, 1, c.channels, c.colorspace, c.desired);
    ASSERT_TRUE(f.Run([&] { jinit_1pass_quantizer(&f.object); })) << f.trap.message;
    EXPECT_STREQ(f.trap.last_emitted, c.trace);
    int total = 1;
    for (int ci = 0; ci < c.channels; ++ci) {
      EXPECT_EQ(f.one().component_levels[ci], c.levels[ci]) << ci;
      total *= c.levels[ci];
    }
    ASSERT_TRUE(f.Run([&] { f.object.color_quantizer->start_pass(&f.object, 0); }));
    ASSERT_EQ(f.object.actual_colors, total);
    ASSERT_EQ(f.object.colormap, f.one().saved_colormap);
    for (int index = 0; index < total; ++index) {
      int rest = index;
      for (int ci = c.channels - 1; ci >= 0; --ci) {
        const int n = c.levels[ci];
        const int level = rest % n;
        rest /= n;
        ASSERT_EQ(f.object.colormap[ci][index], (level * kMax + (n - 1) / 2) / (n - 1))
            << "index " << index << " component " << ci;
      }
    }
  }
}

TEST(OnePassQuantizer, SevenLevelValues) {
  const std::vector<int> expected = jpeg_sample_bits == 8
                                        ? std::vector<int>{0, 43, 85, 128, 170, 213, 255}
                                        : std::vector<int>{0, 683, 1365, 2048, 2730, 3413, 4095};
  QuantFixture f(4, 1, 1, colorspace_grayscale, 7);
  ASSERT_TRUE(f.Run([&] { jinit_1pass_quantizer(&f.object); }));
  for (int j = 0; j < 7; ++j) EXPECT_EQ(f.one().saved_colormap[0][j], expected[j]) << j;
}

// Whether a colour index row names, for every sample from -pad to max + pad,
// a nearest level of those in values (a sample beyond 0..max counting as
// the end it lies past), halfway between two the lower one, each entry
// being level x stride. The first fault, or empty.
std::string IndexFault(const jpeg_sample *index, const std::vector<int> &values, int stride,
                       int pad) {
  const int n = static_cast<int>(values.size());
  for (int v = -pad; v <= kMax + pad; ++v) {
    const int sample = std::min(kMax, std::max(0, v));
    const int part = index[v];
    const int level = part / stride;
    std::string fault;
    if (part % stride != 0 || level < 0 || level >= n) {
      fault = "entry " + std::to_string(part) + " is no level";
    } else {
      const int distance = std::abs(sample - values[level]);
      if (level > 0 && std::abs(sample - values[level - 1]) <= distance)
        fault = "level " + std::to_string(level - 1) + " is as near or nearer";
      else if (level + 1 < n && std::abs(sample - values[level + 1]) < distance)
        fault = "level " + std::to_string(level + 1) + " is nearer";
    }
    if (!fault.empty())
      return "sample " + std::to_string(v) + " of " + std::to_string(n) + " levels: " + fault;
  }
  return "";
}

// Component c's level values, read from the colormap: entry level x stride
// holds level `level` of c (and level 0 of every other component).
std::vector<int> LevelValues(const OnePassView &q, int c, int stride) {
  std::vector<int> values;
  for (int j = 0; j < q.component_levels[c]; ++j) values.push_back(q.saved_colormap[c][j * stride]);
  return values;
}

// Every level count of the build's gray map (every count in libdctcodec, a
// spread of them in libdctcodec12), without and with the padding of ordered
// dither: each sample's entry is its nearest level, a tie going to the lower.
TEST(OnePassQuantizer, ColorIndexNamesTheNearestLevelForEveryLevelCount) {
  std::vector<int> counts;
  for (int n = 2; n <= 256; ++n) counts.push_back(n);
  if (jpeg_sample_bits == 12) {
    for (int n = 257; n < max_colormap_colors; n += 61) counts.push_back(n);
    for (int n : {511, 512, 1000, 2048, 2049, 4094, 4095, 4096}) counts.push_back(n);
  }
  for (const int dither : {dither_off, dither_pattern})
    for (const int n : counts) {
      QuantFixture f(4, 1, 1, colorspace_grayscale, n, dither);
      ASSERT_TRUE(f.Run([&] { jinit_1pass_quantizer(&f.object); })) << f.trap.message;
      OnePassView &q = f.one();
      ASSERT_EQ(q.component_levels[0], n);
      ASSERT_EQ(q.index_padded != 0, dither == dither_pattern);
      const std::string fault =
          IndexFault(q.color_index[0], LevelValues(q, 0, 1), 1, q.index_padded ? kMax : 0);
      ASSERT_EQ(fault, "") << "dither " << dither;
    }
}

// The colour index of a three-component map gives each sample the part of
// its nearest level premultiplied by the component's stride; with ordered
// dither it is padded by copies of its end entries.
TEST(OnePassQuantizer, ColorIndexAndPadding) {
  for (const int dither : {dither_off, dither_pattern}) {
    SCOPED_TRACE(dither);
    QuantFixture f(4, 1, 3, colorspace_rgb, 256, dither);
    ASSERT_TRUE(f.Run([&] { jinit_1pass_quantizer(&f.object); }));
    OnePassView &q = f.one();
    EXPECT_EQ(q.index_padded != 0, dither == dither_pattern);
    const int strides[3] = {42, 6, 1};  // levels 6, 7, 6
    for (int ci = 0; ci < 3; ++ci) {
      const int pad = dither == dither_pattern ? kMax : 0;
      EXPECT_EQ(IndexFault(q.color_index[ci], LevelValues(q, ci, strides[ci]), strides[ci], pad), "")
          << "component " << ci;
      if (dither == dither_pattern) {
        for (int v = 1; v <= kMax; ++v) {
          ASSERT_EQ(q.color_index[ci][-v], q.color_index[ci][0]);
          ASSERT_EQ(q.color_index[ci][kMax + v], q.color_index[ci][kMax]);
        }
      }
    }
  }
}

// The exact boundaries of some gray maps: the last sample of each level but
// the last, the midpoint of two level values rounded down. For 6 levels
// (0, 51, 102, 153, 204, 255) sample 26 is nearer 51 than 0; of 7 levels
// (0, 43, 85, ...) sample 64 lies halfway between 43 and 85 and takes 43.
TEST(OnePassQuantizer, LevelBoundaries) {
  struct Case {
    int levels;
    std::vector<int> last8, last12;
  };
  const Case cases[] = {
      {2, {127}, {2047}},
      {4, {42, 127, 212}, {682, 2047, 3412}},
      {6, {25, 76, 127, 178, 229}, {409, 1228, 2047, 2866, 3685}},
      {7, {21, 64, 106, 149, 191, 234}, {341, 1024, 1706, 2389, 3071, 3754}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.levels);
    QuantFixture f(4, 1, 1, colorspace_grayscale, c.levels);
    ASSERT_TRUE(f.Run([&] { jinit_1pass_quantizer(&f.object); }));
    const std::vector<int> &last = jpeg_sample_bits == 8 ? c.last8 : c.last12;
    ASSERT_EQ(last.size(), static_cast<size_t>(c.levels - 1));
    for (int j = 0; j + 1 < c.levels; ++j) {
      EXPECT_EQ(f.one().color_index[0][last[j]], j) << last[j];
      EXPECT_EQ(f.one().color_index[0][last[j] + 1], j + 1) << last[j] + 1;
    }
  }
}

// Switching from no dither to ordered dither between passes rebuilds the
// index once, padded; the matrices are made once, shared by components with
// the same level count.
TEST(OnePassQuantizer, DitherMatrices) {
  // First row and first column of the Bayer matrix.
  const int first_row[16] = {0, 192, 48, 240, 12, 204, 60, 252, 3, 195, 51, 243, 15, 207, 63, 255};
  const int first_column[16] = {0,   128, 32, 160, 8,   136, 40, 168,
                                2,   130, 34, 162, 10,  138, 42, 170};
  QuantFixture f(4, 1, 3, colorspace_rgb, 256, dither_off);
  ASSERT_TRUE(f.Run([&] { jinit_1pass_quantizer(&f.object); }));
  OnePassView &q = f.one();
  EXPECT_FALSE(q.index_padded);
  f.object.dither_kind = dither_pattern;
  ASSERT_TRUE(f.Run([&] { q.pub.start_pass(&f.object, 0); }));
  EXPECT_TRUE(q.index_padded);
  const jpeg_sample_array padded_index = q.color_index;
  auto *matrices0 = q.dither_matrices[0];
  ASSERT_NE(matrices0, nullptr);
  EXPECT_EQ(q.dither_matrices[2], matrices0) << "red and blue both have 6 levels";
  EXPECT_NE(q.dither_matrices[1], matrices0);
  for (int ci = 0; ci < 3; ++ci) {
    const int n = q.component_levels[ci];
    const int32_t(*matrix)[16] = *q.dither_matrices[ci];
    for (int i = 0; i < 16; ++i) {
      EXPECT_EQ(matrix[0][i], ((255 - 2 * first_row[i]) * kMax) / (512 * (n - 1))) << i;
      EXPECT_EQ(matrix[i][0], ((255 - 2 * first_column[i]) * kMax) / (512 * (n - 1))) << i;
    }
    std::set<int> bayer;
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) {
        // The offsets stay within half a level spacing.
        EXPECT_LE(2 * std::abs(matrix[y][x]) * (n - 1), kMax);
        const int b = ((y ^ x) & 1) << 7 | (x & 1) << 6 | ((y ^ x) & 2) << 4 | (x & 2) << 3 |
                      ((y ^ x) & 4) << 1 | (x & 4) | ((y ^ x) & 8) >> 2 | (x & 8) >> 3;
        bayer.insert(b);
        EXPECT_EQ(matrix[y][x], ((255 - 2 * b) * kMax) / (512 * (n - 1)));
      }
    EXPECT_EQ(bayer.size(), 256u) << "every value once";
  }
  // Another ordered pass keeps index and matrices.
  ASSERT_TRUE(f.Run([&] { q.pub.start_pass(&f.object, 0); }));
  EXPECT_EQ(q.color_index, padded_index);
  EXPECT_EQ(q.dither_matrices[0], matrices0);
  // The two ordered routines (three components, any count) agree: a
  // 4-channel image against its first three channels with a flat fourth.
  QuantFixture g(37, 5, 4, colorspace_cmyk, 81, dither_pattern);
  ASSERT_TRUE(g.Run([&] { jinit_1pass_quantizer(&g.object); }));
  ASSERT_TRUE(g.Run([&] { g.object.color_quantizer->start_pass(&g.object, 0); }));
  QuantFixture h(37, 5, 3, colorspace_ycbcr, 27, dither_pattern);
  ASSERT_TRUE(h.Run([&] { jinit_1pass_quantizer(&h.object); }));
  ASSERT_TRUE(h.Run([&] { h.object.color_quantizer->start_pass(&h.object, 0); }));
  std::vector<int> four, three;
  for (int r = 0; r < 5; ++r)
    for (int x = 0; x < 37; ++x) {
      const int s[3] = {(x * 7 * kMax) / 255 % (kMax + 1), (r * 50 * kMax) / 255 % (kMax + 1),
                        (x * r * 3 * kMax) / 255 % (kMax + 1)};
      for (int c = 0; c < 3; ++c) {
        four.push_back(s[c]);
        three.push_back(s[c]);
      }
      four.push_back(0);
    }
  const std::vector<int> with_four = g.Quantize(g.Input(four), 5);
  const std::vector<int> with_three = h.Quantize(h.Input(three), 5);
  for (size_t i = 0; i < with_three.size(); ++i)
    ASSERT_EQ(with_four[i] / 3, with_three[i]) << i;  // level 0 of the fourth component
}

// Mean absolute error of the 8 x 8 block means of the quantized image
// against those of the original.
double BoxFilteredError(const std::vector<int> &original, const std::vector<int> &quantized,
                        int width, int height, int channels) {
  double total = 0;
  int count = 0;
  for (int by = 0; by + 8 <= height; by += 8)
    for (int bx = 0; bx + 8 <= width; bx += 8)
      for (int c = 0; c < channels; ++c) {
        double a = 0, b = 0;
        for (int y = by; y < by + 8; ++y)
          for (int x = bx; x < bx + 8; ++x) {
            const size_t i = (static_cast<size_t>(y) * width + x) * channels + c;
            a += original[i];
            b += quantized[i];
          }
        total += std::fabs(a - b) / 64;
        ++count;
      }
  return total / count;
}

// On a smooth gradient, both ditherings leave at most half the error of no
// dithering once the eye (an 8 x 8 box filter) has averaged them.
TEST(OnePassQuantizer, DitheringOnASmoothGradient) {
  struct Case {
    const char *name;
    int channels, colorspace, colors;
  };
  const Case cases[] = {{"gray, 4 levels", 1, colorspace_grayscale, 4},
                        {"rgb, 27 colours", 3, colorspace_rgb, 27}};
  const int width = 256, height = 64;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int> original;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        for (int ci = 0; ci < c.channels; ++ci)
          original.push_back(ci == 0   ? (x * kMax) / (width - 1)
                             : ci == 1 ? ((width - 1 - x) * kMax) / (width - 1)
                                       : (y * kMax) / (height - 1));
    double error[3];
    for (const int dither : {dither_off, dither_pattern, dither_error_diffusion}) {
      QuantFixture f(width, height, c.channels, c.colorspace, c.colors, dither);
      ASSERT_TRUE(f.Run([&] {
        jinit_1pass_quantizer(&f.object);
        f.object.color_quantizer->start_pass(&f.object, 0);
      })) << f.trap.message;
      const std::vector<int> indexes = f.Quantize(f.Input(original), height);
      std::vector<int> shown;
      for (int index : indexes) {
        ASSERT_LT(index, f.object.actual_colors);
        for (int ci = 0; ci < c.channels; ++ci) shown.push_back(f.object.colormap[ci][index]);
      }
      error[dither] = BoxFilteredError(original, shown, width, height, c.channels);
    }
    EXPECT_GT(error[dither_off], kMax / 40.0);
    EXPECT_LE(error[dither_pattern], error[dither_off] / 2);
    EXPECT_LE(error[dither_error_diffusion], error[dither_off] / 2);
  }
}

// Floyd-Steinberg on a one-pixel-wide image: each row's error goes only into
// the dummy entries (3/16) and the single column below (5/16), and the rows
// run in alternate directions.
TEST(OnePassQuantizer, FloydSteinbergOnOnePixelWideImage) {
  const int rows = 9;
  const int sample = (kMax * 2) / 5;
  QuantFixture f(1, rows, 1, colorspace_grayscale, 2, dither_error_diffusion);
  ASSERT_TRUE(f.Run([&] {
    jinit_1pass_quantizer(&f.object);
    f.object.color_quantizer->start_pass(&f.object, 0);
  }));
  OnePassView &q = f.one();
  int carried = 0;  // the column's entry: 5/16 of the last error
  for (int r = 0; r < rows; ++r) {
    SCOPED_TRACE(r);
    EXPECT_EQ(q.odd_row != 0, r % 2 == 1);
    const fs_error_value dummy_before = q.error_rows[0][r % 2 == 0 ? 2 : 0];
    const std::vector<int> index = f.Quantize(f.Input({sample}), 1);
    const int value = std::min(kMax, std::max(0, sample + ((carried + 8) >> 4)));
    const int expected_index = value > (kMax + 1) / 2 ? 1 : 0;
    ASSERT_EQ(index[0], expected_index);
    const int err = value - (expected_index ? kMax : 0);
    EXPECT_EQ(q.error_rows[0][1], 5 * err);
    EXPECT_EQ(q.error_rows[0][r % 2 == 0 ? 0 : 2], 3 * err);
    EXPECT_EQ(q.error_rows[0][r % 2 == 0 ? 2 : 0], dummy_before) << "the far dummy is untouched";
    carried = 5 * err;
  }
}

// Grayscale and colour output of one pixel row, without dithering: each index
// is the grid colour nearest to the pixel, component by component.
TEST(OnePassQuantizer, GrayscaleAndColourOutput) {
  struct Case {
    const char *name;
    int channels, colorspace, colors;
  };
  const Case cases[] = {{"gray 16", 1, colorspace_grayscale, 16},
                        {"rgb 256", 3, colorspace_rgb, 256},
                        {"ycbcr 64", 3, colorspace_ycbcr, 64},
                        {"cmyk 16", 4, colorspace_cmyk, 16}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t width = 300;
    std::vector<int> pixels;
    for (uint32_t x = 0; x < width; ++x)
      for (int ci = 0; ci < c.channels; ++ci)
        pixels.push_back(static_cast<int>((x * (37 + 11 * ci) + 5 * ci) % (kMax + 1)));
    QuantFixture f(width, 1, c.channels, c.colorspace, c.colors);
    ASSERT_TRUE(f.Run([&] {
      jinit_1pass_quantizer(&f.object);
      f.object.color_quantizer->start_pass(&f.object, 0);
    }));
    const std::vector<int> indexes = f.Quantize(f.Input(pixels), 1);
    for (uint32_t x = 0; x < width; ++x) {
      const int index = indexes[x];
      ASSERT_LT(index, f.object.actual_colors);
      for (int ci = 0; ci < c.channels; ++ci) {
        const int v = pixels[x * c.channels + ci];
        const int shown = f.object.colormap[ci][index];
        // No colour of the map is nearer in this component.
        for (int other = 0; other < f.object.actual_colors; ++other)
          ASSERT_LE(std::abs(v - shown), std::abs(v - f.object.colormap[ci][other]))
              << x << " " << ci;
      }
    }
  }
}

TEST(OnePassQuantizer, Errors) {
  struct Case {
    const char *name;
    int channels, desired, code, param;
  };
  const Case cases[] = {
      {"7 colours, 3 components", 3, 7, ERR_QUANTIZE_FEWER_COLORS, 8},
      {"15 colours, 4 components", 4, 15, ERR_QUANTIZE_FEWER_COLORS, 16},
      {"1 gray level", 1, 1, ERR_QUANTIZE_FEWER_COLORS, 2},
      {"no colours", 3, 0, ERR_QUANTIZE_FEWER_COLORS, 8},
      {"5 components", 5, 256, ERR_QUANTIZE_MORE_COMPONENTS, 4},
      {"5 components, too many colours", 5, 100000, ERR_QUANTIZE_MORE_COMPONENTS, 4},
      {"too many colours", 3, max_colormap_colors + 1, ERR_QUANTIZE_MORE_COLORS,
       max_colormap_colors},
      {"300 colours", 1, 300, jpeg_sample_bits == 8 ? ERR_QUANTIZE_MORE_COLORS : 0,
       max_colormap_colors},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    QuantFixture f(4, 1, c.channels, colorspace_unknown, c.desired);
    const bool made = f.Run([&] { jinit_1pass_quantizer(&f.object); });
    if (c.code == 0) {
      EXPECT_TRUE(made) << f.trap.message;
      continue;
    }
    ASSERT_FALSE(made);
    EXPECT_EQ(f.trap.code, c.code);
    EXPECT_EQ(f.trap.params[0], c.param);
  }
  // An unknown dither kind at pass start; an external colormap never.
  QuantFixture f(4, 1, 3, colorspace_rgb, 64);
  ASSERT_TRUE(f.Run([&] { jinit_1pass_quantizer(&f.object); }));
  f.object.dither_kind = 3;
  JPEG_EXPECT_ERROR(f.trap, f.object.color_quantizer->start_pass(&f.object, 0),
                    ERR_REQUESTED_FEATURE_OMITTED);
  JPEG_EXPECT_ERROR(f.trap, f.object.color_quantizer->new_color_map(&f.object),
                    ERR_QUANTIZATION_MODE_CHANGE);
}

// ---- Two pass -------------------------------------------------------------------------------

constexpr int kShift[3] = {jpeg_sample_bits - 5, jpeg_sample_bits - 6, jpeg_sample_bits - 5};
constexpr int kWeight[3] = {2, 3, 1};

int CellCentre(int axis, int cell) { return (cell << kShift[axis]) + ((1 << kShift[axis]) >> 1); }

// Runs the prescan of the two-pass quantizer over pixels (RGB triples, width
// columns per row) and chooses the colormap.
struct TwoPass : QuantFixture {
  TwoPass(uint32_t width, uint32_t rows, int colors, int dither = dither_off)
      : QuantFixture(width, rows, 3, colorspace_rgb, colors, dither) {
    object.allow_2pass_quant = 1;
  }
  bool Init() { return Run([&] { jinit_2pass_quantizer(&object); }); }
  bool Prescan(const std::vector<int> &pixels) {
    return Run([&] {
      object.color_quantizer->start_pass(&object, 1);
      jpeg_sample_array in = Input(pixels);
      const int rows = static_cast<int>(pixels.size() / (3 * object.output_columns));
      object.color_quantizer->color_quantize(&object, in, nullptr, rows);
      object.color_quantizer->finish_pass(&object);
    });
  }
  std::vector<int> Map(const std::vector<int> &pixels) {
    std::vector<int> indexes;
    EXPECT_TRUE(Run([&] {
      object.color_quantizer->start_pass(&object, 0);
      indexes = Quantize(Input(pixels), static_cast<int>(pixels.size() / (3 * object.output_columns)));
    })) << trap.message;
    return indexes;
  }
  std::tuple<int, int, int> Color(int index) const {
    return {object.colormap[0][index], object.colormap[1][index], object.colormap[2][index]};
  }
};

TEST(TwoPassQuantizer, OneColourImage) {
  const int r = kMax / 3, g = kMax / 2, b = kMax - 7;
  std::vector<int> pixels;
  for (int i = 0; i < 64 * 4; ++i) pixels.insert(pixels.end(), {r, g, b});
  TwoPass f(64, 4, 256);
  ASSERT_TRUE(f.Init()) << f.trap.message;
  ASSERT_TRUE(f.Prescan(pixels)) << f.trap.message;
  EXPECT_EQ(f.object.actual_colors, 1);
  EXPECT_STREQ(f.trap.last_emitted, "Selected 1 colors for quantization");
  EXPECT_EQ(f.Color(0), std::make_tuple(CellCentre(0, r >> kShift[0]), CellCentre(1, g >> kShift[1]),
                                        CellCentre(2, b >> kShift[2])));
  for (int index : f.Map(pixels)) ASSERT_EQ(index, 0);
}

// Eight flat colours in eight cells, with 256 colours wanted: median cut
// ends with one box per cell, so the colormap is exactly the eight cell
// centres, and every pixel maps to its own.
TEST(TwoPassQuantizer, EightFlatColoursGiveTheirCellCentres) {
  const int colours[8][3] = {{0, 0, 0},
                             {kMax, kMax, kMax},
                             {kMax, 0, 0},
                             {0, kMax / 2, 0},
                             {kMax / 5, kMax / 5, kMax},
                             {kMax / 2, kMax / 2, kMax / 2 + 40 * (kMax / 255)},
                             {3 * kMax / 4, kMax / 8, kMax / 3},
                             {kMax / 9, 2 * kMax / 3, 5 * kMax / 6}};
  std::vector<int> pixels;
  std::set<std::tuple<int, int, int>> centres;
  for (int i = 0; i < 8; ++i) {
    const int count = 5 + 17 * i;  // different weights
    for (int k = 0; k < count; ++k) pixels.insert(pixels.end(), colours[i], colours[i] + 3);
    centres.insert({CellCentre(0, colours[i][0] >> kShift[0]), CellCentre(1, colours[i][1] >> kShift[1]),
                    CellCentre(2, colours[i][2] >> kShift[2])});
  }
  ASSERT_EQ(centres.size(), 8u) << "eight distinct cells";
  TwoPass f(static_cast<uint32_t>(pixels.size() / 3), 1, 256);
  ASSERT_TRUE(f.Init());
  ASSERT_TRUE(f.Prescan(pixels));
  ASSERT_EQ(f.object.actual_colors, 8);
  std::set<std::tuple<int, int, int>> chosen;
  for (int i = 0; i < 8; ++i) chosen.insert(f.Color(i));
  EXPECT_EQ(chosen, centres);
  const std::vector<int> indexes = f.Map(pixels);
  for (size_t p = 0; p < indexes.size(); ++p) {
    const auto colour = f.Color(indexes[p]);
    ASSERT_EQ(std::get<0>(colour), CellCentre(0, pixels[3 * p] >> kShift[0])) << p;
    ASSERT_EQ(std::get<1>(colour), CellCentre(1, pixels[3 * p + 1] >> kShift[1])) << p;
    ASSERT_EQ(std::get<2>(colour), CellCentre(2, pixels[3 * p + 2] >> kShift[2])) << p;
  }
}

// A colormap entry is the count-weighted mean of its box's cell centres, with
// every count saturated at 65535 and 64-bit sums: a compact cluster of 24
// saturated cells near white, which median cut keeps in one box, sums to
// more than 32 bits in the 12-bit build.
TEST(TwoPassQuantizer, SaturatedClusterAndWideSums) {
  std::vector<int> pixels;
  // A spread of single pixels over red 0..15, green 0..31, all blue.
  for (int c0 = 0; c0 < 16; ++c0)
    for (int c1 = 0; c1 < 32; ++c1)
      for (int c2 = 0; c2 < 32; ++c2)
        pixels.insert(pixels.end(), {CellCentre(0, c0), CellCentre(1, c1), CellCentre(2, c2)});
  // The cluster: red 24..31 x green 61..63 x blue 31, each cell given more
  // than 65535 pixels, a different number each.
  int64_t weighted[3] = {0, 0, 0};
  int cell = 0;
  for (int c0 = 24; c0 < 32; ++c0)
    for (int c1 = 61; c1 < 64; ++c1, ++cell) {
      const int triple[3] = {CellCentre(0, c0), CellCentre(1, c1), CellCentre(2, 31)};
      for (int k = 0; k < 65535 + 100 * cell; ++k) pixels.insert(pixels.end(), triple, triple + 3);
      for (int a = 0; a < 3; ++a) weighted[a] += triple[a];
    }
  const uint32_t width = 4096;
  while (pixels.size() % (3 * width) != 0) pixels.insert(pixels.end(), {0, 0, 0});
  TwoPass f(width, static_cast<uint32_t>(pixels.size() / (3 * width)), 8);
  ASSERT_TRUE(f.Init());
  ASSERT_TRUE(f.Prescan(pixels)) << f.trap.message;
  ASSERT_EQ(f.object.actual_colors, 8);
  // All 24 cells count 65535: the mean of their centres, rounded.
  const auto expected = std::make_tuple(static_cast<int>((weighted[0] + 12) / 24),
                                        static_cast<int>((weighted[1] + 12) / 24),
                                        static_cast<int>((weighted[2] + 12) / 24));
  bool found = false;
  for (int i = 0; i < 8; ++i) found |= f.Color(i) == expected;
  EXPECT_TRUE(found) << "cluster colour " << std::get<0>(expected) << " " << std::get<1>(expected)
                     << " " << std::get<2>(expected);
  if (jpeg_sample_bits == 12) EXPECT_GT(int64_t{65535} * weighted[2], int64_t{1} << 32);
}

// Fewer occupied cells than colours wanted select fewer colours.
TEST(TwoPassQuantizer, FewerCellsThanWanted) {
  std::vector<int> pixels = {0, 0, 0, kMax, kMax, kMax, 0, kMax, 0};
  TwoPass f(3, 1, 8);
  ASSERT_TRUE(f.Init());
  ASSERT_TRUE(f.Prescan(pixels));
  EXPECT_EQ(f.object.actual_colors, 3);
}

// Median cut splits a box across its longest weighted extent (cells x 16, 12
// and 8 in sample units x weight, in libdctcodec; 16 times that in
// libdctcodec12); a tie goes to green, then red. Four occupied cells, each
// ending in a box of its own: the order of the colormap, which follows the
// order of the splits, shows the axis of each.
TEST(TwoPassQuantizer, MedianCutSplitsTheLongestAxis) {
  using Cell = std::array<int, 3>;
  struct Case {
    const char *name;
    std::vector<Cell> cells;
    std::vector<Cell> colormap;  // the cells of the entries, in order
  };
  const Case cases[] = {
      {"red longest: 64, 48, 48",
       {{0, 0, 0}, {4, 0, 0}, {0, 4, 0}, {0, 0, 6}},
       {{0, 0, 0}, {4, 0, 0}, {0, 4, 0}, {0, 0, 6}}},
      {"blue longest: 48, 48, 56",
       {{0, 0, 0}, {3, 0, 0}, {0, 4, 0}, {0, 0, 7}},
       {{0, 0, 0}, {0, 0, 7}, {0, 4, 0}, {3, 0, 0}}},
      {"three-way tie 48, 48, 48: green",
       {{0, 0, 0}, {3, 0, 0}, {0, 4, 0}, {0, 0, 6}},
       {{0, 0, 0}, {0, 4, 0}, {3, 0, 0}, {0, 0, 6}}},
      {"red and blue tie 48, 12, 48: red",
       {{0, 0, 0}, {3, 0, 0}, {0, 1, 0}, {0, 0, 6}},
       {{0, 0, 0}, {3, 0, 0}, {0, 0, 6}, {0, 1, 0}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int> pixels;
    for (const Cell &cell : c.cells)
      for (int k = 0; k < 3; ++k) pixels.push_back(CellCentre(k, cell[k]));
    TwoPass f(static_cast<uint32_t>(c.cells.size()), 1, 8);
    ASSERT_TRUE(f.Init());
    ASSERT_TRUE(f.Prescan(pixels)) << f.trap.message;
    ASSERT_EQ(f.object.actual_colors, static_cast<int>(c.colormap.size()));
    for (size_t i = 0; i < c.colormap.size(); ++i) {
      const Cell &cell = c.colormap[i];
      EXPECT_EQ(f.Color(static_cast<int>(i)),
                std::make_tuple(CellCentre(0, cell[0]), CellCentre(1, cell[1]), CellCentre(2, cell[2])))
          << "entry " << i;
    }
  }
}

TEST(TwoPassQuantizer, ErrorLimitTable) {
  struct Case {
    int error, limited;
  };
  const std::vector<Case> cases =
      jpeg_sample_bits == 8
          ? std::vector<Case>{{0, 0},   {1, 1},   {15, 15}, {16, 16}, {17, 16},  {18, 17},
                              {47, 31}, {48, 32}, {49, 32}, {255, 32}, {-20, -18}, {-255, -32},
                              {-1, -1}}
          : std::vector<Case>{{0, 0},       {255, 255},   {256, 256},    {257, 256},
                              {258, 257},   {767, 511},   {768, 512},    {4095, 512},
                              {-300, -278}, {-4095, -512}, {-16, -16}};
  TwoPass f(8, 1, 256, dither_error_diffusion);
  ASSERT_TRUE(f.Init());
  const int32_t *table = jquant2_error_limit_table(&f.object);
  ASSERT_NE(table, nullptr);
  for (const Case &c : cases) EXPECT_EQ(table[c.error], c.limited) << c.error;
  for (int e = -kMax; e < kMax; ++e) ASSERT_LE(table[e], table[e + 1]) << "monotonic at " << e;
  // Without dithering the table is made when a dithered pass first needs it.
  TwoPass g(8, 1, 256, dither_off);
  ASSERT_TRUE(g.Init());
  EXPECT_EQ(jquant2_error_limit_table(&g.object), nullptr);
}

// Weighted squared distance of a colour from the centre of a cell.
int64_t CellDistance(const int cell[3], int r, int g, int b) {
  const int colour[3] = {r, g, b};
  int64_t d = 0;
  for (int k = 0; k < 3; ++k) {
    const int64_t e = static_cast<int64_t>(CellCentre(k, cell[k]) - colour[k]) * kWeight[k];
    d += e * e;
  }
  return d;
}

// Without dithering every cell maps to the colormap entry nearest to its
// centre (weights 2, 3, 1; the lowest index wins a tie), for an external
// colormap the host installs; in the 12-bit build the host's entries outside
// 0..max count as clamped, and the host's map stays as it was.
TEST(TwoPassQuantizer, NearestColourIsTheBruteForceOne) {
  struct Case {
    const char *name;
    int colors;
    bool out_of_range;
  };
  std::vector<Case> cases = {{"one colour", 1, false}, {"seven", 7, false}, {"forty", 40, false},
                             {"256", 256, false}, {"ties", 12, false}};
  if (jpeg_sample_bits == 12) cases.push_back({"out of range", 40, true});
  const uint32_t width = 1024, rows = 32 * 64 * 32 / 1024;
  // One pixel per cell, somewhere inside it.
  std::vector<int> pixels;
  std::vector<std::array<int, 3>> cells;
  for (int c0 = 0; c0 < 32; ++c0)
    for (int c1 = 0; c1 < 64; ++c1)
      for (int c2 = 0; c2 < 32; ++c2) {
        cells.push_back({c0, c1, c2});
        const int cell[3] = {c0, c1, c2};
        for (int k = 0; k < 3; ++k)
          pixels.push_back((cell[k] << kShift[k]) + (c0 * 7 + c1 * 3 + c2) % (1 << kShift[k]));
      }
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<jpeg_sample> plane(3 * static_cast<size_t>(c.colors));
    std::srand(7);
    for (size_t i = 0; i < plane.size(); ++i) {
      int v = std::rand() % (kMax + 1);
      if (std::string(c.name) == "ties") v = (i % 2) * kMax;  // pairs of equal colours
      if (c.out_of_range && i % 5 == 0) v = (i % 2 == 0) ? -30000 + static_cast<int>(i) : 30000;
      plane[i] = static_cast<jpeg_sample>(v);
    }
    const std::vector<jpeg_sample> host_copy = plane;
    jpeg_sample_row map[3] = {&plane[0], &plane[static_cast<size_t>(c.colors)],
                              &plane[2 * static_cast<size_t>(c.colors)]};
    TwoPass f(width, rows, 256);
    f.object.allow_2pass_quant = 0;  // external colormaps only
    ASSERT_TRUE(f.Init());
    f.object.colormap = map;
    f.object.actual_colors = c.colors;
    const std::vector<int> indexes = f.Map(pixels);
    EXPECT_EQ(plane, host_copy);
    auto clamped = [&](int k, int i) {
      return std::min(kMax, std::max(0, static_cast<int>(map[k][i])));
    };
    for (size_t p = 0; p < cells.size(); ++p) {
      int best = 0;
      int64_t best_distance = INT64_MAX;
      for (int i = 0; i < c.colors; ++i) {
        const int64_t d = CellDistance(cells[p].data(), clamped(0, i), clamped(1, i), clamped(2, i));
        if (d < best_distance) {
          best_distance = d;
          best = i;
        }
      }
      ASSERT_EQ(indexes[p], best) << "cell " << cells[p][0] << " " << cells[p][1] << " "
                                  << cells[p][2];
    }
    // Dithered, the same map gives indexes in range (the clamped copy keeps
    // the errors within the error-limit table).
    f.object.dither_kind = dither_error_diffusion;
    for (int index : f.Map(pixels)) ASSERT_LT(index, c.colors);
  }
}

// A new colormap empties the nearest-colour cache before the next pass.
TEST(TwoPassQuantizer, NewColormapClearsTheCache) {
  std::vector<jpeg_sample> first = {0, static_cast<jpeg_sample>(kMax), 0, static_cast<jpeg_sample>(kMax), 0,
                                    static_cast<jpeg_sample>(kMax)};  // black, white
  std::vector<jpeg_sample> second = {static_cast<jpeg_sample>(kMax), 0, static_cast<jpeg_sample>(kMax), 0,
                                     static_cast<jpeg_sample>(kMax), 0};  // white, black
  jpeg_sample_row map1[3] = {&first[0], &first[2], &first[4]};
  jpeg_sample_row map2[3] = {&second[0], &second[2], &second[4]};
  const std::vector<int> pixels = {kMax / 8, kMax / 8, kMax / 8, kMax - 3, kMax - 3, kMax - 3};
  TwoPass f(2, 1, 256);
  f.object.allow_2pass_quant = 0;
  ASSERT_TRUE(f.Init());
  f.object.colormap = map1;
  f.object.actual_colors = 2;
  EXPECT_EQ(f.Map(pixels), (std::vector<int>{0, 1}));
  f.object.colormap = map2;
  ASSERT_TRUE(f.Run([&] { f.object.color_quantizer->new_color_map(&f.object); }));
  EXPECT_EQ(f.Map(pixels), (std::vector<int>{1, 0}));
}

// Error diffusion keeps the mean colour of a flat area that no colormap
// entry matches, where the errors stay below the error limit's knee (nine
// greys, max / 8 apart); without it the area takes the nearest grey.
TEST(TwoPassQuantizer, DiffusionKeepsTheMeanColour) {
  std::vector<jpeg_sample> plane(27);
  for (int k = 0; k < 3; ++k)
    for (int j = 0; j < 9; ++j) plane[9 * k + j] = static_cast<jpeg_sample>(j * kMax / 8);
  jpeg_sample_row map[3] = {&plane[0], &plane[9], &plane[18]};
  const int width = 64, rows = 64;
  const int grey = kMax * 3 / 10;
  std::vector<int> pixels(static_cast<size_t>(width) * rows * 3, grey);
  for (const int dither : {dither_off, dither_error_diffusion}) {
    TwoPass f(width, rows, 256, dither);
    f.object.allow_2pass_quant = 0;
    ASSERT_TRUE(f.Init());
    f.object.colormap = map;
    f.object.actual_colors = 9;
    double sum = 0;
    std::set<int> used;
    for (int index : f.Map(pixels)) {
      sum += plane[static_cast<size_t>(index)];
      used.insert(index);
    }
    const double mean = sum / (width * rows);
    if (dither == dither_off) {
      EXPECT_EQ(used, std::set<int>{2});
    } else {
      EXPECT_EQ(used, (std::set<int>{2, 3}));
      EXPECT_NEAR(mean, grey, kMax / 200.0);
    }
  }
}

TEST(TwoPassQuantizer, Errors) {
  struct Case {
    const char *name;
    int channels, desired, code, param;
  };
  const Case cases[] = {
      {"7 colours", 3, 7, ERR_QUANTIZE_FEWER_COLORS, 8},
      {"too many colours", 3, max_colormap_colors + 1, ERR_QUANTIZE_MORE_COLORS,
       max_colormap_colors},
      {"4 channels", 4, 256, ERR_NOT_IMPLEMENTED_YET, 0},
      {"1 channel", 1, 256, ERR_NOT_IMPLEMENTED_YET, 0},
      {"8 colours", 3, 8, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TwoPass f(4, 1, c.desired);
    f.object.output_color_channels = c.channels;
    const bool made = f.Init();
    EXPECT_EQ(made, c.code == 0) << f.trap.message;
    if (c.code != 0) {
      EXPECT_EQ(f.trap.code, c.code);
      EXPECT_EQ(f.trap.params[0], c.param);
    }
  }
  // The colour count of each mapping pass.
  for (const int colors : {0, -3, max_colormap_colors + 1}) {
    SCOPED_TRACE(colors);
    std::vector<jpeg_sample> plane(3 * static_cast<size_t>(max_colormap_colors) + 3);
    jpeg_sample_row map[3] = {&plane[0], &plane[static_cast<size_t>(max_colormap_colors) + 1],
                              &plane[2 * static_cast<size_t>(max_colormap_colors) + 2]};
    TwoPass f(4, 1, 256);
    ASSERT_TRUE(f.Init());
    f.object.colormap = map;
    f.object.actual_colors = colors;
    JPEG_EXPECT_ERROR(f.trap, f.object.color_quantizer->start_pass(&f.object, 0),
                      colors < 1 ? ERR_QUANTIZE_FEWER_COLORS : ERR_QUANTIZE_MORE_COLORS);
    EXPECT_EQ(f.trap.params[0], colors < 1 ? 1 : max_colormap_colors);
  }
  // Ordered dither is not offered: it becomes error diffusion.
  TwoPass g(4, 1, 256, dither_pattern);
  ASSERT_TRUE(g.Init());
  EXPECT_EQ(g.object.dither_kind, dither_error_diffusion);
  EXPECT_NE(jquant2_error_limit_table(&g.object), nullptr);
  g.object.dither_kind = dither_pattern;
  ASSERT_TRUE(g.Run([&] { g.object.color_quantizer->start_pass(&g.object, 1); }));
  EXPECT_EQ(g.object.dither_kind, dither_error_diffusion);
}

}  // namespace
