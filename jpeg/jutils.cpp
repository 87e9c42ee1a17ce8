// Small utilities shared by both halves of the library, and the tables that
// map zigzag order to natural order.
#include <cstring>

#include "dctcodec_internal.h"

// Each table gives, for zigzag index k, the natural position row x 8 + column
// of a k x k block (the 8-column layout at every size). The 16 guard entries
// of 63 let a decoder that runs up to 15 past the last index stay inside the
// block. The tables follow one rule: walk the anti-diagonals of the square;
// an even one from its bottom-left cell upwards, an odd one from its top-right
// cell downwards.
const int32_t jpeg_natural_order[64 + 16] = {
    0, 1, 8, 16, 9, 2, 3, 10, 17, 24, 32, 25, 18, 11, 4, 5,
    12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6, 7, 14, 21, 28,
    35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
    58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
    63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63,  // guard entries
};

const int32_t jpeg_natural_order7[49 + 16] = {
    0, 1, 8, 16, 9, 2, 3, 10, 17, 24, 32, 25, 18, 11, 4, 5,
    12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6, 14, 21, 28, 35,
    42, 49, 50, 43, 36, 29, 22, 30, 37, 44, 51, 52, 45, 38, 46, 53,
    54,
    63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63,  // guard entries
};

const int32_t jpeg_natural_order6[36 + 16] = {
    0, 1, 8, 16, 9, 2, 3, 10, 17, 24, 32, 25, 18, 11, 4, 5,
    12, 19, 26, 33, 40, 41, 34, 27, 20, 13, 21, 28, 35, 42, 43, 36,
    29, 37, 44, 45,
    63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63,  // guard entries
};

const int32_t jpeg_natural_order5[25 + 16] = {
    0, 1, 8, 16, 9, 2, 3, 10, 17, 24, 32, 25, 18, 11, 4, 12,
    19, 26, 33, 34, 27, 20, 28, 35, 36,
    63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63,  // guard entries
};

const int32_t jpeg_natural_order4[16 + 16] = {
    0, 1, 8, 16, 9, 2, 3, 10, 17, 24, 25, 18, 11, 19, 26, 27,
    63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63,  // guard entries
};

const int32_t jpeg_natural_order3[9 + 16] = {
    0, 1, 8, 16, 9, 2, 10, 17, 18,
    63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63,  // guard entries
};

const int32_t jpeg_natural_order2[4 + 16] = {
    0, 1, 8, 9,
    63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63,  // guard entries
};

long jdiv_round_up(long a, long b) { return (a + b - 1L) / b; }

long jround_up(long a, long b) {
  a += b - 1L;
  return a - (a % b);
}

void jcopy_sample_rows(jpeg_sample_array source, int source_row,
                       jpeg_sample_array destination, int destination_row, int row_count,
                       uint32_t columns) {
  const size_t row_bytes = static_cast<size_t>(columns) * sizeof(jpeg_sample);
  for (int i = 0; i < row_count; ++i)
    std::memcpy(destination[destination_row + i], source[source_row + i], row_bytes);
}

void jcopy_block_row(jpeg_block_row source, jpeg_block_row destination,
                     uint32_t block_count) {
  if (block_count == 0) return;
  std::memcpy(destination, source, static_cast<size_t>(block_count) * sizeof(jpeg_coef_block));
}
