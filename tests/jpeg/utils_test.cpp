// Utilities and the natural-order tables.
#include <gtest/gtest.h>

#include <vector>

#include "dctcodec_internal.h"

namespace {

TEST(Utils, RoundingHelpers) {
  struct Case {
    // Each round_up is div_up times b: 9 over 8 gives 2 and then 16, while the exact multiple 16
    // stays at 2 and 16, and 0 stays 0.
    long a, b, div_up, round_up;
  } const cases[] = {{0, 8, 0, 0}, {9, 8, 2, 16}, {16, 8, 2, 16}, {1, 1, 1, 1},
                     {7, 3, 3, 9},  {1000000007L, 10, 100000001L, 1000000010L}};
  for (const Case &c : cases) {
    EXPECT_EQ(jdiv_round_up(c.a, c.b), c.div_up) << c.a << "/" << c.b;
    EXPECT_EQ(jround_up(c.a, c.b), c.round_up) << c.a << "/" << c.b;
  }
}

// The zigzag walk of a k x k square: anti-diagonals in turn, an even one from
// its bottom-left cell upwards, an odd one from its top-right cell downwards.
std::vector<int> ZigzagByRule(int k) {
  // Cells are numbered row * 8 + column whatever k is, because the smaller squares sit in the
  // top-left corner of an 8 x 8 block. The bounds test on d - row, the column, drops the cells of
  // a diagonal that fall outside the square.
  std::vector<int> order;
  for (int d = 0; d <= 2 * k - 2; ++d) {
    if (d % 2 == 0) {
      // For k = 3 and d = 2 the rows 2, 1, 0 give 16, 9, 2.
      for (int row = k - 1; row >= 0; --row)
        if (d - row >= 0 && d - row < k) order.push_back(row * 8 + (d - row));
    } else {
      for (int row = 0; row < k; ++row)
        if (d - row >= 0 && d - row < k) order.push_back(row * 8 + (d - row));
    }
  }
  return order;
}

TEST(NaturalOrder, EveryTableFollowsTheRuleAndEndsInGuards) {
  // The index is k itself, so the two null entries only fill places 0 and 1 and the loop must
  // start at 2.
  const int32_t *const tables[] = {nullptr, nullptr, jpeg_natural_order2,
                                   jpeg_natural_order3, jpeg_natural_order4,
                                   jpeg_natural_order5, jpeg_natural_order6,
                                   jpeg_natural_order7, jpeg_natural_order};
  for (int k = 2; k <= 8; ++k) {
    const std::vector<int> expected = ZigzagByRule(k);
    for (int i = 0; i < k * k; ++i) EXPECT_EQ(tables[k][i], expected[i]) << k << ":" << i;
    // The 16 entries after the k * k real ones must all be 63, so an index that runs up to 16
    // places too far still names a cell inside the block.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(tables[k][k * k + i], 63) << k << " guard " << i;
  }
}

TEST(NaturalOrder, KnownTables) {
  // Written out by hand, these values also check the rule in ZigzagByRule, which the test above
  // relies on.
  const int32_t order2[] = {0, 1, 8, 9};
  const int32_t order3[] = {0, 1, 8, 16, 9, 2, 10, 17, 18};
  const int32_t order8_start[] = {0, 1, 8, 16, 9, 2, 3, 10, 17, 24, 32, 25, 18, 11, 4, 5};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(jpeg_natural_order2[i], order2[i]);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(jpeg_natural_order3[i], order3[i]);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(jpeg_natural_order[i], order8_start[i]);
  EXPECT_EQ(jpeg_natural_order[63], 63);
}

TEST(Utils, CopySampleRows) {
  jpeg_sample a0[5] = {1, 2, 3, 4, 5}, a1[5] = {6, 7, 8, 9, 10};
  jpeg_sample b0[5] = {}, b1[5] = {}, b2[5] = {};
  jpeg_sample_row source[] = {a0, a1};
  jpeg_sample_row destination[] = {b0, b1, b2};
  jcopy_sample_rows(source, 0, destination, 1, 0, 5);  // nothing
  for (jpeg_sample v : b1) EXPECT_EQ(v, 0);
  // Source rows 0 and 1 land in destination rows 1 and 2, so b0 and the fifth column of b1 and b2
  // must keep their zeros.
  jcopy_sample_rows(source, 0, destination, 1, 2, 4);  // 4 columns of 2 rows
  const jpeg_sample expect1[5] = {1, 2, 3, 4, 0}, expect2[5] = {6, 7, 8, 9, 0};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(b0[i], 0);
    EXPECT_EQ(b1[i], expect1[i]);
    EXPECT_EQ(b2[i], expect2[i]);
  }
#if jpeg_sample_bits == 12
  // Two bytes per column: full 12-bit values survive the copy.
  a0[0] = 4095;
  jcopy_sample_rows(source, 0, destination, 0, 1, 1);
  EXPECT_EQ(b0[0], 4095);
#endif
}

TEST(Utils, CopyBlockRow) {
  jpeg_coef_block source[3], destination[3];
  for (int b = 0; b < 3; ++b)
    for (int i = 0; i < 64; ++i) {
      // Values run from 0 to 263 and differ between blocks, so -1 can only mean a coefficient that
      // was not written.
      source[b][i] = static_cast<jpeg_coef>(b * 100 + i);
      destination[b][i] = -1;
    }
  jcopy_block_row(source, destination, 2);
  for (int i = 0; i < 64; ++i) {
    EXPECT_EQ(destination[0][i], i);
    EXPECT_EQ(destination[1][i], 100 + i);
    EXPECT_EQ(destination[2][i], -1);
  }
  jcopy_block_row(source, destination, 0);
}

}  // namespace
