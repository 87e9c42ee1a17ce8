// Test support for the inverse DCTs: a decompression object (DModuleFixture,
// with master control's range-limit table) holding one component whose
// dct_scale_table has 64 signed 32-bit multipliers, and an output area of 16
// rows that a kernel writes at a column offset, with guard samples around the
// W x H corner so that a stray write shows.
//
//   IdctFixture f;
//   f.SetMultipliers(1);                        // or f.table[i] = ...
//   std::vector<int> s = f.Run(jpeg_idct_4x4, block, 4, 4);  // row-major
//   EXPECT_TRUE(f.GuardsIntact(4, 4));
//
// PhotoLikeBlocks gives quantized coefficient blocks of a synthetic
// photograph (smooth light, edges, texture, noise) made with the library's
// own jpeg_fdct_islow and a quality-75 luminance table.
#ifndef DCTCODEC_TESTS_JPEG_IDCT_TEST_SUPPORT_H
#define DCTCODEC_TESTS_JPEG_IDCT_TEST_SUPPORT_H

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "d_module_test_support.h"

struct IdctFixture : DModuleFixture {
  static constexpr int kRows = 17;          // 16 and a guard row
  static constexpr int kColumn = 5;         // default output column
  static constexpr int kWidth = 16 + 2 * kColumn;
  static constexpr int kGuard = jpeg_sample_max / 3 + 1;  // fills the area around the corner

  jpeg_component_record *component = nullptr;
  int32_t *table = nullptr;  // the component's dct_scale_table
  jpeg_sample samples[kRows][kWidth];
  jpeg_sample_row rows[kRows];
  uint32_t last_column = kColumn;

  IdctFixture() {
    component = &Component(0, 1, 1);
    table = static_cast<int32_t *>(object.memory_manager->alloc_small(
        jcommon(&object), image_pool, 64 * sizeof(int32_t)));
    component->dct_scale_table = table;
    SetMultipliers(1);
    for (int r = 0; r < kRows; ++r) rows[r] = samples[r];
  }

  void SetMultipliers(int32_t q) {
    for (int i = 0; i < 64; ++i) table[i] = q;
  }
  void SetMultipliers(const int32_t *q) { std::memcpy(table, q, 64 * sizeof(int32_t)); }

  // Runs kernel on block with the output at column (rows 0 .. h - 1) and
  // returns the w x h samples, row-major; every other sample of the area
  // keeps kGuard.
  std::vector<int> Run(inverse_dct_kernel kernel, const jpeg_coef *block, int w, int h,
                       uint32_t column = kColumn) {
    for (int r = 0; r < kRows; ++r)
      for (int c = 0; c < kWidth; ++c) samples[r][c] = static_cast<jpeg_sample>(kGuard);
    last_column = column;
    kernel(&object, component, block, rows, column);
    std::vector<int> out(static_cast<size_t>(w) * h);
    for (int r = 0; r < h; ++r)
      for (int c = 0; c < w; ++c) out[static_cast<size_t>(r) * w + c] = samples[r][column + c];
    return out;
  }

  // Whether the last Run wrote nothing outside its w x h corner.
  bool GuardsIntact(int w, int h) const {
    for (int r = 0; r < kRows; ++r)
      for (int c = 0; c < kWidth; ++c) {
        const bool inside = r < h && c >= static_cast<int>(last_column) &&
                            c < static_cast<int>(last_column) + w;
        if (!inside && samples[r][c] != kGuard) return false;
      }
    return true;
  }
};

// The quality-75 luminance table (the standard table at 50 percent).
inline std::vector<int32_t> Quality75Table() {
  static const int kStandard[64] = {
      16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
      14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
      18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
      49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
  std::vector<int32_t> q(64);
  for (int i = 0; i < 64; ++i) q[i] = (kStandard[i] * 50 + 50) / 100;
  return q;
}

// Quantized 8x8 blocks of a columns x rows photograph-like image (a whole
// number of blocks) at the precision of this build, row of blocks by row of
// blocks, quantized by q (natural order) as the compressor does.
inline std::vector<std::vector<jpeg_coef>> PhotoLikeBlocks(int columns, int rows,
                                                           const std::vector<int32_t> &q,
                                                           unsigned seed = 2024) {
  std::mt19937 random(seed);
  std::normal_distribution<double> noise(0.0, 2.5);
  std::vector<double> image(static_cast<size_t>(columns) * rows);
  const double scale = jpeg_sample_max / 255.0;
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < columns; ++x) {
      const double u = static_cast<double>(x) / columns, v = static_cast<double>(y) / rows;
      double value = 200 - 120 * v + 20 * std::sin(9 * u + 4 * v);  // light
      const double dx = u - 0.4, dy = v - 0.5;
      if (dx * dx + dy * dy < 0.05) value = 60 + 80 * dx;      // a dark disc
      if (u > 0.65 && v > 0.2 && v < 0.7) value = 235 - 30 * v;  // a bright box
      value += 18 * std::sin(x * 0.9) * std::sin(y * 0.7) * (u > 0.5 ? 1 : 0.2);  // texture
      value += noise(random);
      image[static_cast<size_t>(y) * columns + x] =
          std::fmin(std::fmax(value * scale, 0.0), static_cast<double>(jpeg_sample_max));
    }
  std::vector<dct_work_value> divisors(64);
  for (int i = 0; i < 64; ++i) divisors[i] = static_cast<dct_work_value>(q[i]) * 8;
  std::vector<std::vector<jpeg_coef>> blocks;
  jpeg_sample block_samples[8][8];
  jpeg_sample_row block_rows[8];
  for (int r = 0; r < 8; ++r) block_rows[r] = block_samples[r];
  for (int by = 0; by + 8 <= rows; by += 8)
    for (int bx = 0; bx + 8 <= columns; bx += 8) {
      for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c)
          block_samples[r][c] = static_cast<jpeg_sample>(
              std::lround(image[static_cast<size_t>(by + r) * columns + bx + c]));
      dct_work_value work[64];
      jpeg_fdct_islow(work, block_rows, 0);
      std::vector<jpeg_coef> coefficients(64);
      jpeg_quantize_divide(work, divisors.data(), coefficients.data());
      blocks.push_back(coefficients);
    }
  return blocks;
}

#endif  // DCTCODEC_TESTS_JPEG_IDCT_TEST_SUPPORT_H
