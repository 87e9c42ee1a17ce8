// Floating-point inverse DCT (8x8): the Arai-Agui-Nakajima flow graph of the
// fast integer kernel in single precision, with exact products. The manager's
// multipliers (q x the AAN scale factors x 1/8) dequantize and normalise at
// once, so pass 2 yields samples directly. The evaluation order is fixed by
// the flow graph (the library is built without contraction into fused
// multiply-adds), so every build gives the same samples.
#include "dctcodec_internal.h"
#include "jidctaan.h"

namespace {

struct float_arithmetic {
  using value = float;
  static value add(value a, value b) { return a + b; }
  static value sub(value a, value b) { return a - b; }
  static value mul_1_414(value x) { return x * 1.414213562f; }
  static value mul_1_848(value x) { return x * 1.847759065f; }
  static value mul_1_082(value x) { return x * 1.082392200f; }
  static value mul_2_613(value x) { return x * 2.613125930f; }
};

constexpr int range_offset = idct_range_center - jpeg_sample_center;

// The level shift to idct_range_center plus one half, so that the truncation
// below rounds the (positive) in-range values.
constexpr float pass2_bias = static_cast<float>(idct_range_center) + 0.5f;

// Truncates toward zero through 64 bits (the values of any block stay far
// inside), then masks into the clamp table's reach.
inline jpeg_sample range_limit(const jpeg_sample *clamp, float v) {
  const int64_t truncated = static_cast<int64_t>(v);
  return clamp[static_cast<int>(truncated & idct_range_mask) - range_offset];
}

}  // namespace

void jpeg_idct_float(jpeg_decompress_object *object, jpeg_component_record *component,
                     const jpeg_coef *coefficient_block, jpeg_sample_array output_rows,
                     uint32_t output_column) {
  const float *multipliers = static_cast<const float *>(component->dct_scale_table);
  float work[64];
  // Pass 1: columns. A column whose AC coefficients are all 0 is its DC.
  for (int u = 0; u < 8; ++u) {
    const jpeg_coef *c = coefficient_block + u;
    const float *m = multipliers + u;
    if ((c[8] | c[16] | c[24] | c[32] | c[40] | c[48] | c[56]) == 0) {
      const float dc = static_cast<float>(c[0]) * m[0];
      for (int r = 0; r < 8; ++r) work[r * 8 + u] = dc;
      continue;
    }
    float x[8], out[8];
    for (int v = 0; v < 8; ++v) x[v] = static_cast<float>(c[v * 8]) * m[v * 8];
    aan_inverse_8<float_arithmetic>(x, out);
    for (int r = 0; r < 8; ++r) work[r * 8 + u] = out[r];
  }
  // Pass 2: rows, every one through the butterflies.
  const jpeg_sample *clamp = object->clamp_table;
  for (int r = 0; r < 8; ++r) {
    const float *w = work + r * 8;
    const float x[8] = {w[0] + pass2_bias, w[1], w[2], w[3], w[4], w[5], w[6], w[7]};
    float out[8];
    aan_inverse_8<float_arithmetic>(x, out);
    jpeg_sample *out_row = output_rows[r] + output_column;
    for (int j = 0; j < 8; ++j) out_row[j] = range_limit(clamp, out[j]);
  }
}
