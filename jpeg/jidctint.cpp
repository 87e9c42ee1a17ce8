// Placeholder until the accurate kernels land: every accurate integer inverse
// DCT (8x8 and the scaled sizes) only fills its W x H output block with
// jpeg_sample_center, so that the inverse-DCT manager links and can be tested.
#include "dctcodec_internal.h"

namespace {

void fill_center(jpeg_sample_array output_rows, uint32_t output_column, int width, int height) {
  for (int r = 0; r < height; ++r) {
    jpeg_sample *out = output_rows[r] + output_column;
    for (int c = 0; c < width; ++c) out[c] = static_cast<jpeg_sample>(jpeg_sample_center);
  }
}

}  // namespace

#define PLACEHOLDER_IDCT(name, width, height)                                            \
  void name(jpeg_decompress_object *, jpeg_component_record *, const jpeg_coef *,        \
            jpeg_sample_array output_rows, uint32_t output_column) {                     \
    fill_center(output_rows, output_column, width, height);                              \
  }

PLACEHOLDER_IDCT(jpeg_idct_islow, 8, 8)
PLACEHOLDER_IDCT(jpeg_idct_1x1, 1, 1)
PLACEHOLDER_IDCT(jpeg_idct_2x2, 2, 2)
PLACEHOLDER_IDCT(jpeg_idct_3x3, 3, 3)
PLACEHOLDER_IDCT(jpeg_idct_4x4, 4, 4)
PLACEHOLDER_IDCT(jpeg_idct_5x5, 5, 5)
PLACEHOLDER_IDCT(jpeg_idct_6x6, 6, 6)
PLACEHOLDER_IDCT(jpeg_idct_7x7, 7, 7)
PLACEHOLDER_IDCT(jpeg_idct_9x9, 9, 9)
PLACEHOLDER_IDCT(jpeg_idct_10x10, 10, 10)
PLACEHOLDER_IDCT(jpeg_idct_11x11, 11, 11)
PLACEHOLDER_IDCT(jpeg_idct_12x12, 12, 12)
PLACEHOLDER_IDCT(jpeg_idct_13x13, 13, 13)
PLACEHOLDER_IDCT(jpeg_idct_14x14, 14, 14)
PLACEHOLDER_IDCT(jpeg_idct_15x15, 15, 15)
PLACEHOLDER_IDCT(jpeg_idct_16x16, 16, 16)
PLACEHOLDER_IDCT(jpeg_idct_16x8, 16, 8)
PLACEHOLDER_IDCT(jpeg_idct_14x7, 14, 7)
PLACEHOLDER_IDCT(jpeg_idct_12x6, 12, 6)
PLACEHOLDER_IDCT(jpeg_idct_10x5, 10, 5)
PLACEHOLDER_IDCT(jpeg_idct_8x4, 8, 4)
PLACEHOLDER_IDCT(jpeg_idct_6x3, 6, 3)
PLACEHOLDER_IDCT(jpeg_idct_4x2, 4, 2)
PLACEHOLDER_IDCT(jpeg_idct_2x1, 2, 1)
PLACEHOLDER_IDCT(jpeg_idct_8x16, 8, 16)
PLACEHOLDER_IDCT(jpeg_idct_7x14, 7, 14)
PLACEHOLDER_IDCT(jpeg_idct_6x12, 6, 12)
PLACEHOLDER_IDCT(jpeg_idct_5x10, 5, 10)
PLACEHOLDER_IDCT(jpeg_idct_4x8, 4, 8)
PLACEHOLDER_IDCT(jpeg_idct_3x6, 3, 6)
PLACEHOLDER_IDCT(jpeg_idct_2x4, 2, 4)
PLACEHOLDER_IDCT(jpeg_idct_1x2, 1, 2)

#undef PLACEHOLDER_IDCT
