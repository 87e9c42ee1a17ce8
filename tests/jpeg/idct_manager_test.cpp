// The inverse-DCT manager: kernel choice by scaled block size and algorithm,
// the refusals of its start_pass, the multiplier table of each family, and
// when a component's table is built and rebuilt.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "d_module_test_support.h"

namespace {

struct ManagerFixture : DModuleFixture {
  uint16_t q[64];

  // Three needed components with 8x8 blocks; quantization values 1 .. 64
  // (component 1: twice those) latched on all three.
  ManagerFixture() {
    for (int i = 0; i < 64; ++i) q[i] = static_cast<uint16_t>(1 + i);
    uint16_t doubled[64];
    for (int i = 0; i < 64; ++i) doubled[i] = static_cast<uint16_t>(2 * q[i]);
    for (int ci = 0; ci < 3; ++ci) {
      Component(ci, 1, 1);
      LatchQuantTable(ci, ci == 1 ? doubled : q);
    }
  }
  void Init() { jinit_inverse_dct(&object); }
  void StartPass(jpeg_dct_method algorithm) {
    object.dct_algorithm = algorithm;
    object.inverse_dct_manager->start_pass(&object);
  }
  inverse_dct_module *Manager() { return object.inverse_dct_manager; }
  const void *Table(int ci) { return object.components[ci].dct_scale_table; }
  const int32_t *Islow(int ci) { return static_cast<const int32_t *>(Table(ci)); }
  const fast_idct_multiplier *Fast(int ci) {
    return static_cast<const fast_idct_multiplier *>(Table(ci));
  }
  const float *Float(int ci) { return static_cast<const float *>(Table(ci)); }
  bool TableIsZero(int ci) {
    const unsigned char *bytes = static_cast<const unsigned char *>(Table(ci));
    for (size_t i = 0; i < 64 * sizeof(fast_idct_multiplier); ++i)
      if (bytes[i] != 0) return false;
    return true;
  }
};

TEST(InverseDctManager, InitGivesEveryComponentAZeroTableNeverBuilt) {
  ManagerFixture f;
  f.Init();
  ASSERT_NE(f.Manager(), nullptr);
  EXPECT_NE(f.Manager()->start_pass, nullptr);
  for (int ci = 0; ci < component_limit; ++ci) EXPECT_EQ(f.Manager()->built_algorithm[ci], -1);
  for (int ci = 0; ci < 3; ++ci) {
    ASSERT_NE(f.Table(ci), nullptr);
    EXPECT_TRUE(f.TableIsZero(ci)) << ci;
    for (int other = 0; other < ci; ++other) EXPECT_NE(f.Table(ci), f.Table(other));
  }
}

TEST(InverseDctManager, KernelByBlockSizeAndAlgorithm) {
  const struct {
    int h, v;
    jpeg_dct_method algorithm;
    inverse_dct_kernel kernel;
    jpeg_dct_method family;
  } cases[] = {
      {8, 8, dct_islow, jpeg_idct_islow, dct_islow},
      {8, 8, dct_ifast, jpeg_idct_ifast, dct_ifast},
      {8, 8, dct_float, jpeg_idct_float, dct_float},
      // Every other size takes its accurate kernel and the dct_islow table,
      // whatever the algorithm.
      {1, 1, dct_ifast, jpeg_idct_1x1, dct_islow},
      {2, 2, dct_float, jpeg_idct_2x2, dct_islow},
      {3, 3, dct_islow, jpeg_idct_3x3, dct_islow},
      {4, 4, dct_ifast, jpeg_idct_4x4, dct_islow},
      {5, 5, dct_float, jpeg_idct_5x5, dct_islow},
      {6, 6, dct_islow, jpeg_idct_6x6, dct_islow},
      {7, 7, dct_ifast, jpeg_idct_7x7, dct_islow},
      {9, 9, dct_float, jpeg_idct_9x9, dct_islow},
      {10, 10, dct_islow, jpeg_idct_10x10, dct_islow},
      {11, 11, dct_ifast, jpeg_idct_11x11, dct_islow},
      {12, 12, dct_float, jpeg_idct_12x12, dct_islow},
      {13, 13, dct_islow, jpeg_idct_13x13, dct_islow},
      {14, 14, dct_ifast, jpeg_idct_14x14, dct_islow},
      {15, 15, dct_float, jpeg_idct_15x15, dct_islow},
      {16, 16, dct_islow, jpeg_idct_16x16, dct_islow},
      {16, 8, dct_ifast, jpeg_idct_16x8, dct_islow},
      {14, 7, dct_float, jpeg_idct_14x7, dct_islow},
      {12, 6, dct_islow, jpeg_idct_12x6, dct_islow},
      {10, 5, dct_ifast, jpeg_idct_10x5, dct_islow},
      {8, 4, dct_float, jpeg_idct_8x4, dct_islow},
      {6, 3, dct_islow, jpeg_idct_6x3, dct_islow},
      {4, 2, dct_ifast, jpeg_idct_4x2, dct_islow},
      {2, 1, dct_float, jpeg_idct_2x1, dct_islow},
      {8, 16, dct_islow, jpeg_idct_8x16, dct_islow},
      {7, 14, dct_ifast, jpeg_idct_7x14, dct_islow},
      {6, 12, dct_float, jpeg_idct_6x12, dct_islow},
      {5, 10, dct_islow, jpeg_idct_5x10, dct_islow},
      {4, 8, dct_ifast, jpeg_idct_4x8, dct_islow},
      {3, 6, dct_float, jpeg_idct_3x6, dct_islow},
      {2, 4, dct_islow, jpeg_idct_2x4, dct_islow},
      {1, 2, dct_ifast, jpeg_idct_1x2, dct_islow},
  };
  for (const auto &k : cases) {
    ManagerFixture f;
    // Component 1 takes the size; 0 and 2 stay 8x8.
    f.Component(1, 1, 1, k.h, k.v);
    f.Init();
    JPEG_EXPECT_NO_ERROR(f.trap, f.StartPass(k.algorithm));
    EXPECT_EQ(f.Manager()->inverse_dct_routines[1], k.kernel) << k.h << "x" << k.v;
    EXPECT_EQ(f.Manager()->built_algorithm[1], k.family) << k.h << "x" << k.v;
    EXPECT_EQ(f.Manager()->built_algorithm[0], k.algorithm) << k.h << "x" << k.v;
    if (k.family == dct_islow)
      for (int i = 0; i < 64; ++i) ASSERT_EQ(f.Islow(1)[i], 2 * (1 + i)) << k.h << "x" << k.v;
  }
}

TEST(InverseDctManager, Refusals) {
  const struct {
    int h, v;
  } sizes[] = {{16, 4}, {3, 5}, {8, 7}, {4, 16}, {0, 8}, {17, 17}, {8, 0}};
  for (const auto &size : sizes) {
    ManagerFixture f;
    f.Component(2, 1, 1, size.h, size.v);
    f.Init();
    JPEG_EXPECT_ERROR(f.trap, f.StartPass(dct_islow), ERR_DCT_SCALED_BLOCK_SIZE);
    EXPECT_EQ(f.trap.params[0], size.h);
    EXPECT_EQ(f.trap.params[1], size.v);
    EXPECT_STREQ(f.trap.message, ("DCT scaled block size " + std::to_string(size.h) + "x" +
                                  std::to_string(size.v) + " not supported")
                                     .c_str());
  }
  for (const jpeg_dct_method algorithm : {3, -1, 100}) {
    ManagerFixture f;
    f.Init();
    JPEG_EXPECT_ERROR(f.trap, f.StartPass(algorithm), ERR_REQUESTED_FEATURE_OMITTED);
  }
  // An unknown algorithm does not matter where no component is 8x8.
  ManagerFixture f;
  for (int ci = 0; ci < 3; ++ci) f.Component(ci, 1, 1, 4, 4);
  f.Init();
  JPEG_EXPECT_NO_ERROR(f.trap, f.StartPass(3));
  EXPECT_EQ(f.Manager()->inverse_dct_routines[2], jpeg_idct_4x4);
}

// The entries of each family for the quantization values 1 .. 64, and the
// fast multipliers of single values at chosen positions.
TEST(InverseDctManager, TablesOfEachFamily) {
  ManagerFixture f;
  f.Init();
  f.StartPass(dct_islow);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(f.Islow(0)[i], 1 + i);

  ManagerFixture g;
  g.Init();
  g.StartPass(dct_ifast);
  for (int i = 0; i < 64; ++i) {
    const int64_t product = int64_t{1 + i} * aanscales[i];
    const int64_t want = jpeg_sample_bits == 8 ? (product + 2048) >> 12 : (product + 1) >> 1;
    EXPECT_EQ(g.Fast(0)[i], want) << i;
  }

  ManagerFixture h;
  h.Init();
  h.StartPass(dct_float);
  for (int i = 0; i < 64; ++i) {
    const double want =
        static_cast<double>(1 + i) * aanscalefactor[i / 8] * aanscalefactor[i % 8] * 0.125;
    EXPECT_EQ(h.Float(0)[i], static_cast<float>(want)) << i;
  }
  EXPECT_EQ(h.Float(0)[0], 0.125f);

  // The scale factors and their products, as the fast table uses them.
  const double factors[8] = {1.0,         1.387039845, 1.306562965, 1.175875602,
                             1.0,         0.785694958, 0.5411961,   0.275899379};
  for (int k = 0; k < 8; ++k) EXPECT_EQ(aanscalefactor[k], factors[k]) << k;
  EXPECT_EQ(aanscales[63], 1247);

  // Single values: q at position i gives {8-bit, 12-bit} multipliers.
  const struct {
    uint16_t q;
    int position;
    int64_t want8, want12;
  } singles[] = {
      {1, 0, 4, 8192},          // (16384 + 2048) >> 12, (16384 + 1) >> 1
      {1, 63, 0, 624},          // 1247
      {3, 7, 3, 6780},          // 4520
      {16, 1, 89, 181800},      // 22725
      {255, 9, 1962, 4018928},  // 31521
      {65535, 9, 504328, 1032864368},
      {0, 9, 0, 0},
  };
  for (const auto &k : singles) {
    ManagerFixture s;
    uint16_t table[64] = {};
    table[k.position] = k.q;
    s.LatchQuantTable(0, table);
    s.Init();
    s.StartPass(dct_ifast);
    EXPECT_EQ(s.Fast(0)[k.position], jpeg_sample_bits == 8 ? k.want8 : k.want12)
        << "q " << k.q << " at " << k.position;
  }
}

TEST(InverseDctManager, TablesOnlyForNeededComponentsWithALatchedTable) {
  ManagerFixture f;
  f.object.components[1].needed = 0;
  f.object.components[2].latched_quant_table = nullptr;
  f.Init();
  f.StartPass(dct_ifast);
  EXPECT_EQ(f.Manager()->built_algorithm[0], dct_ifast);
  for (const int ci : {1, 2}) {
    EXPECT_EQ(f.Manager()->built_algorithm[ci], -1) << ci;
    EXPECT_TRUE(f.TableIsZero(ci)) << ci;
    // The kernel is chosen all the same.
    EXPECT_EQ(f.Manager()->inverse_dct_routines[ci], jpeg_idct_ifast) << ci;
  }
  // The pass after component 2's first scan builds its table.
  f.LatchQuantTable(2, f.q);
  f.StartPass(dct_ifast);
  EXPECT_EQ(f.Manager()->built_algorithm[2], dct_ifast);
  EXPECT_EQ(f.Fast(2)[0], jpeg_sample_bits == 8 ? 4 : 8192);
  EXPECT_EQ(f.Manager()->built_algorithm[1], -1);
  EXPECT_TRUE(f.TableIsZero(1));
}

TEST(InverseDctManager, RebuildsOnlyWhenTheFamilyChanges) {
  ManagerFixture f;
  f.Init();
  f.StartPass(dct_ifast);
  const fast_idct_multiplier first = f.Fast(0)[9];
  // The same family again: the table stays as built even though the latched
  // values changed (they never do between passes; the change shows that the
  // table is not rebuilt).
  jpeg_quant_table *latched = f.object.components[0].latched_quant_table;
  for (int i = 0; i < 64; ++i) latched->values[i] = 7;
  f.StartPass(dct_ifast);
  EXPECT_EQ(f.Fast(0)[9], first);
  // Another family rebuilds, from the current values.
  f.StartPass(dct_islow);
  EXPECT_EQ(f.Manager()->built_algorithm[0], dct_islow);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(f.Islow(0)[i], 7);
  // A scaled size uses the dct_islow family too: no rebuild.
  for (int i = 0; i < 64; ++i) latched->values[i] = 9;
  f.Component(0, 1, 1, 4, 4);
  f.StartPass(dct_float);
  EXPECT_EQ(f.Manager()->inverse_dct_routines[0], jpeg_idct_4x4);
  EXPECT_EQ(f.Manager()->built_algorithm[0], dct_islow);
  EXPECT_EQ(f.Islow(0)[0], 7);
  // Back at 8x8 the float table is built.
  f.Component(0, 1, 1);
  f.StartPass(dct_float);
  EXPECT_EQ(f.Manager()->built_algorithm[0], dct_float);
  EXPECT_EQ(f.Float(0)[0], static_cast<float>(9 * 0.125));
}

// Buffered-image mode may switch dct_algorithm between output passes: only
// the components needed in the new pass are rebuilt; one that is not keeps
// the table of its last build.
TEST(InverseDctManager, SwitchingAlgorithmsRebuildsTheNeededComponents) {
  ManagerFixture f;
  f.Init();
  f.StartPass(dct_islow);
  for (int ci = 0; ci < 3; ++ci) EXPECT_EQ(f.Manager()->built_algorithm[ci], dct_islow);
  f.object.components[1].needed = 0;
  f.StartPass(dct_float);
  EXPECT_EQ(f.Manager()->built_algorithm[0], dct_float);
  EXPECT_EQ(f.Manager()->built_algorithm[1], dct_islow);
  EXPECT_EQ(f.Manager()->built_algorithm[2], dct_float);
  EXPECT_EQ(f.Float(0)[0], 0.125f);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(f.Islow(1)[i], 2 * (1 + i));
  EXPECT_EQ(f.Manager()->inverse_dct_routines[1], jpeg_idct_float);
  // Needed again under the fast method: rebuilt from islow straight to ifast.
  f.object.components[1].needed = 1;
  f.StartPass(dct_ifast);
  for (int ci = 0; ci < 3; ++ci) EXPECT_EQ(f.Manager()->built_algorithm[ci], dct_ifast);
  EXPECT_EQ(f.Fast(1)[0], jpeg_sample_bits == 8 ? 8 : 16384);
}

// The chosen kernel decodes with the table the manager built: a DC-only
// block of the fast and float methods gives center + c q / 8, rounded.
TEST(InverseDctManager, ChosenKernelsUseTheBuiltTables) {
  for (const jpeg_dct_method algorithm : {dct_ifast, dct_float}) {
    ManagerFixture f;
    f.Init();
    f.StartPass(algorithm);
    jpeg_sample_array rows = f.Rows(8, 8);
    jpeg_coef block[64] = {};
    block[0] = 20;  // q 1 (component 0), 2 (component 1): + 2.5 -> 3, + 5
    for (int ci = 0; ci < 2; ++ci) {
      f.Manager()->inverse_dct_routines[ci](&f.object, &f.object.components[ci], block, rows, 0);
      for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c)
          ASSERT_EQ(rows[r][c], jpeg_sample_center + (ci == 0 ? 3 : 5)) << algorithm << " " << ci;
    }
  }
}

}  // namespace
