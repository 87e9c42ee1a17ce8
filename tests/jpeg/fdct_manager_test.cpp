// The forward-DCT manager: kernel choice by block size and method, divisor
// tables of the three methods (doubled for marked chroma), quantization
// rounding, and the refusals at the start of the pass.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "module_test_support.h"

namespace {

struct ManagerFixture : ModuleFixture {
  ManagerFixture() {
    object.component_count = 1;
    Component(0, 1, 1);
    jpeg_quant_table *table = jpeg_alloc_quant_table(jcommon(&object));
    for (int i = 0; i < 64; ++i) table->values[i] = static_cast<uint16_t>(1 + i);
    object.quant_tables[0] = table;
  }
  void Start() {
    jinit_forward_dct(&object);
    object.forward_dct_manager->start_pass(&object);
  }
  const dct_work_value *Divisors() {
    return static_cast<const dct_work_value *>(object.components[0].dct_scale_table);
  }
  const float *Multipliers() {
    return static_cast<const float *>(object.components[0].dct_scale_table);
  }
};

TEST(ForwardDctManager, DivisorsOfEachMethod) {
  for (const bool doubled : {false, true}) {
    const int s = doubled ? 1 : 0;
    {
      ManagerFixture f;
      f.object.components[0].needed = doubled;
      f.object.dct_algorithm = dct_islow;
      f.Start();
      for (int i = 0; i < 64; ++i) EXPECT_EQ(f.Divisors()[i], (1 + i) * (8 << s));
      EXPECT_EQ(f.object.forward_dct_manager->dct_kernels[0], jpeg_fdct_islow);
    }
    {
      ManagerFixture f;
      f.object.components[0].needed = doubled;
      f.object.dct_algorithm = dct_ifast;
      f.Start();
      for (int i = 0; i < 64; ++i)
        EXPECT_EQ(f.Divisors()[i], ((1 + i) * aanscales[i] + (1 << (10 - s))) >> (11 - s)) << i;
      EXPECT_EQ(f.object.forward_dct_manager->dct_kernels[0], jpeg_fdct_ifast);
    }
    {
      ManagerFixture f;
      f.object.components[0].needed = doubled;
      f.object.dct_algorithm = dct_float;
      f.Start();
      for (int i = 0; i < 64; ++i) {
        const double want =
            1.0 / ((1 + i) * aanscalefactor[i >> 3] * aanscalefactor[i & 7] * (8 << s));
        EXPECT_EQ(f.Multipliers()[i], static_cast<float>(want)) << i;
      }
      EXPECT_EQ(f.object.forward_dct_manager->float_dct_kernels[0], jpeg_fdct_float);
    }
  }
}

TEST(ForwardDctManager, OtherSizesUseTheScaledKernelAndAccurateDivisors) {
  ManagerFixture f;
  f.Component(0, 1, 1, 4, 4);
  f.object.dct_algorithm = dct_ifast;
  f.Start();
  EXPECT_EQ(f.object.forward_dct_manager->dct_kernels[0], jpeg_fdct_4x4);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(f.Divisors()[i], (1 + i) * 8);
  // Every listed size has its kernel.
  const int sizes[][2] = {{1, 1},  {2, 2},  {3, 3},  {5, 5},  {6, 6},  {7, 7},  {9, 9},
                          {10, 10}, {11, 11}, {12, 12}, {13, 13}, {14, 14}, {15, 15}, {16, 16},
                          {16, 8}, {14, 7}, {12, 6}, {10, 5}, {8, 4},  {6, 3},  {4, 2},
                          {2, 1},  {8, 16}, {7, 14}, {6, 12}, {5, 10}, {4, 8},  {3, 6},
                          {2, 4},  {1, 2}};
  for (const auto &size : sizes) {
    ManagerFixture g;
    g.Component(0, 1, 1, size[0], size[1]);
    JPEG_EXPECT_NO_ERROR(g.trap, g.Start());
  }
}

TEST(ForwardDctManager, QuantizationRoundsHalvesAwayFromZero) {
  // A uniform block through the accurate kernel: work value 64 (v - center)
  // at the DC; with a quantizer of 1 (divisor 8) the coefficient is
  // 8 (v - center), every other coefficient 0.
  ManagerFixture f;
  f.object.quant_tables[0]->values[0] = 1;
  f.Start();
  jpeg_sample_array rows = f.Rows(16, 8);
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 16; ++c) rows[r][c] = static_cast<jpeg_sample>(c < 8 ? 200 : 3);
  jpeg_coef_block blocks[2];
  f.object.forward_dct_manager->forward_DCT[0](&f.object, &f.object.components[0], rows, blocks,
                                                0, 0, 2);
  EXPECT_EQ(blocks[0][0], 8 * (200 - jpeg_sample_center));
  EXPECT_EQ(blocks[1][0], 8 * (3 - jpeg_sample_center));
  for (int i = 1; i < 64; ++i) {
    EXPECT_EQ(blocks[0][i], 0);
    EXPECT_EQ(blocks[1][i], 0);
  }
  // A half rounds away from zero: with a quantizer of 16 (divisor 128) a DC
  // work value of 64 x 3 = 192 is 1.5 and gives 2, -192 gives -2.
  ManagerFixture g;
  g.object.quant_tables[0]->values[0] = 16;
  g.Start();
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 16; ++c)
      rows[r][c] = static_cast<jpeg_sample>(jpeg_sample_center + (c < 8 ? 3 : -3));
  g.object.forward_dct_manager->forward_DCT[0](&g.object, &g.object.components[0], rows, blocks,
                                                0, 0, 2);
  EXPECT_EQ(blocks[0][0], 2);
  EXPECT_EQ(blocks[1][0], -2);
  // block_count 0 writes nothing.
  blocks[0][0] = 99;
  g.object.forward_dct_manager->forward_DCT[0](&g.object, &g.object.components[0], rows, blocks,
                                                0, 0, 0);
  EXPECT_EQ(blocks[0][0], 99);
}

TEST(ForwardDctManager, Refusals) {
  {
    ManagerFixture f;
    f.Component(0, 1, 1, 3, 9);
    JPEG_EXPECT_ERROR(f.trap, f.Start(), ERR_DCT_SCALED_BLOCK_SIZE);
    EXPECT_EQ(f.trap.params[0], 3);
    EXPECT_EQ(f.trap.params[1], 9);
  }
  {
    ManagerFixture f;
    f.object.dct_algorithm = 3;
    JPEG_EXPECT_ERROR(f.trap, f.Start(), ERR_REQUESTED_FEATURE_OMITTED);
  }
  for (const int slot : {4, -1, 2}) {  // 2: an empty slot
    ManagerFixture f;
    f.object.components[0].quant_table_index = slot;
    JPEG_EXPECT_ERROR(f.trap, f.Start(), ERR_QUANTIZATION_TABLE_NOT_DEFINED);
    EXPECT_EQ(f.trap.params[0], slot);
  }
  // A host's own table with a 0: refused before any division by it, for
  // every method (the float method would make an infinite multiplier).
  for (const int method : {dct_islow, dct_ifast, dct_float}) {
    ManagerFixture f;
    f.object.dct_algorithm = method;
    f.object.quant_tables[0]->values[37] = 0;
    JPEG_EXPECT_ERROR(f.trap, f.Start(), ERR_QUANTIZATION_TABLE_NOT_DEFINED);
    EXPECT_EQ(f.trap.params[0], 0);
  }
}

// The manager quantizes by reciprocal multiplication; the plain division is
// the reference, and both give the same coefficients for every divisor the
// methods can make (1 .. 32767 x 16) and work values up to and beyond the
// multiplication's range (2^26), halves and saturation included.
TEST(ForwardDctManager, ReciprocalQuantizationMatchesDivisionBitForBit) {
  std::vector<dct_work_value> divisors;
  for (int d = 1; d <= 300; ++d) divisors.push_back(d);
  for (int q = 1; q <= 32767; q = q * 3 + 1) divisors.push_back(static_cast<dct_work_value>(q) * 8);
  for (int bits = 9; bits <= 19; ++bits) {
    divisors.push_back((dct_work_value{1} << bits) - 1);
    divisors.push_back(dct_work_value{1} << bits);
    divisors.push_back((dct_work_value{1} << bits) + 1);
  }
  divisors.push_back(32767 * 16);
  std::mt19937 random(99);
  const int64_t work_limit = jpeg_sample_bits == 8 ? (int64_t{1} << 30) : (int64_t{1} << 40);
  size_t compared = 0;
  for (size_t first = 0; first < divisors.size(); first += 64) {
    dct_work_value d[64];
    for (int i = 0; i < 64; ++i) d[i] = divisors[(first + i) % divisors.size()];
    quant_reciprocals table;
    jpeg_make_quant_reciprocals(d, &table);
    for (int round = 0; round < 200; ++round) {
      dct_work_value work[64];
      for (int i = 0; i < 64; ++i) {
        int64_t t;
        switch (round % 5) {
          case 0:  // around the rounding points k d + d / 2
            t = static_cast<int64_t>(random() % 5000) * d[i] + d[i] / 2 +
                static_cast<int64_t>(random() % 3) - 1;
            break;
          case 1: t = static_cast<int64_t>(random() % (1u << 20)); break;
          case 2: t = static_cast<int64_t>(random() % (1u << 26)) - (1 << 25); break;
          case 3:  // at and beyond the multiplication's range
            t = (int64_t{1} << 26) - d[i] / 2 + static_cast<int64_t>(random() % 7) - 3;
            break;
          default: t = static_cast<int64_t>(random() % static_cast<uint64_t>(work_limit)); break;
        }
        if (random() & 1) t = -t;
        work[i] = static_cast<dct_work_value>(t);
      }
      jpeg_coef want[64], got[64];
      jpeg_quantize_divide(work, d, want);
      jpeg_quantize_reciprocal(work, &table, got);
      for (int i = 0; i < 64; ++i) {
        ASSERT_EQ(got[i], want[i]) << "work " << work[i] << " divisor " << d[i];
        ++compared;
      }
    }
  }
  EXPECT_GT(compared, 50000u);
  // The reference's rounding: 12 / 8 -> 2, -12 / 8 -> -2, 11 / 8 -> 1, and
  // saturation at the coefficient type.
  dct_work_value d[64], work[64];
  for (int i = 0; i < 64; ++i) d[i] = 8;
  const dct_work_value values[6] = {12, -12, 11, -11, 3, 8 * 40000};
  for (int i = 0; i < 64; ++i) work[i] = values[i % 6];
  jpeg_coef out[64];
  jpeg_quantize_divide(work, d, out);
  EXPECT_EQ(out[0], 2);
  EXPECT_EQ(out[1], -2);
  EXPECT_EQ(out[2], 1);
  EXPECT_EQ(out[3], -1);
  EXPECT_EQ(out[4], 0);
  EXPECT_EQ(out[5], 32767);
}

#if DCTCODEC_COMPRESS_SIMD
// The vector quantizer against floor division for every divisor 1 .. 32767
// and every work value -32767 .. 32767 (its whole domain): the quotient of
// each magnitude is tracked by counting, without dividing.
TEST(ForwardDctManager, VectorQuantizerEqualsDivisionOverItsWholeDomain) {
  dct_work_value d[64];
  quant_reciprocals table;
  for (int divisor = 1; divisor <= 32767; ++divisor) {
    for (int i = 0; i < 64; ++i) d[i] = divisor;
    jpeg_make_quant_reciprocals(d, &table);
    ASSERT_TRUE(table.fits32);
    const int half = divisor / 2;
    // Quotient of m = a + half, and the next m at which it grows.
    int quotient = half / divisor, next = (quotient + 1) * divisor;
    alignas(16) dct_work_value work[64];
    jpeg_coef out[64];
    for (int first = 0; first <= 32767; first += 32) {
      for (int i = 0; i < 32; ++i) {
        const int a = first + i > 32767 ? 32767 : first + i;
        work[2 * i] = a;
        work[2 * i + 1] = -a;
      }
      jpeg_quantize_sse2(work, &table, out);
      for (int i = 0; i < 32; ++i) {
        if (first + i > 32767) break;
        const int m = first + i + half;
        if (m >= next) {
          ++quotient;
          next += divisor;
        }
        if (out[2 * i] != quotient || out[2 * i + 1] != -quotient)
          FAIL() << "divisor " << divisor << " work " << first + i << ": " << out[2 * i] << ", "
                 << out[2 * i + 1] << " instead of " << quotient;
      }
    }
  }
}

// The manager takes the vector quantizer when every divisor is at most 32767
// and the plain one otherwise; both agree with division on random blocks.
TEST(ForwardDctManager, VectorQuantizerMatchesTheReferenceOnRandomBlocks) {
  std::mt19937 random(7);
  for (int round = 0; round < 2000; ++round) {
    dct_work_value d[64], work[64];
    for (int i = 0; i < 64; ++i) {
      d[i] = static_cast<dct_work_value>(round % 3 == 0 ? 1 + random() % 32767 : 1 + random() % 256);
      work[i] = static_cast<dct_work_value>(static_cast<int>(random() % 65535) - 32767);
    }
    if (round % 4 == 1) work[round % 64] = 32767;
    if (round % 4 == 2) work[round % 64] = -32767;
    quant_reciprocals table;
    jpeg_make_quant_reciprocals(d, &table);
    jpeg_coef want[64], got[64];
    jpeg_quantize_divide(work, d, want);
    jpeg_quantize_sse2(work, &table, got);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(got[i], want[i]) << work[i] << " / " << d[i];
  }
  dct_work_value d[64];
  quant_reciprocals table;
  for (int i = 0; i < 64; ++i) d[i] = 32767;
  jpeg_make_quant_reciprocals(d, &table);
  EXPECT_TRUE(table.fits32);
  d[63] = 32768;
  jpeg_make_quant_reciprocals(d, &table);
  EXPECT_FALSE(table.fits32);
}
#endif

}  // namespace
