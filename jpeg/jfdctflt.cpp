// Floating-point forward DCT (8x8): the Arai-Agui-Nakajima flow graph of the
// fast integer kernel in single precision, with its four multipliers applied
// exactly. Like that kernel, output (u, v) carries the factors
// aanscalefactor[u] x aanscalefactor[v], which the manager's multipliers
// remove. The row pass forms the sums and differences of two samples as
// integers, so that they are exact before the conversion.
#include "dctcodec_internal.h"

namespace {

// One pass over already converted inputs t (e0..e3 sums, o0..o3 differences).
inline void float_pass(float e0, float e1, float e2, float e3, float o0, float o1, float o2,
                       float o3, float *y, int ys, float level) {
  // Even part.
  const float a = e0 + e3, b = e0 - e3, c = e1 + e2, d = e1 - e2;
  y[0] = a + c - level;
  y[4 * ys] = a - c;
  const float z1 = (d + b) * 0.707106781f;
  y[2 * ys] = b + z1;
  y[6 * ys] = b - z1;
  // Odd part.
  const float f = o3 + o2, g = o2 + o1, k = o1 + o0;
  const float z5 = (f - k) * 0.382683433f;
  const float z2 = f * 0.541196100f + z5;
  const float z4 = k * 1.306562965f + z5;
  const float z3 = g * 0.707106781f;
  const float z11 = o0 + z3, z13 = o0 - z3;
  y[5 * ys] = z13 + z2;
  y[3 * ys] = z13 - z2;
  y[ys] = z11 + z4;
  y[7 * ys] = z11 - z4;
}

}  // namespace

void jpeg_fdct_float(float *work_block, jpeg_sample_array sample_rows, uint32_t first_column) {
  for (int r = 0; r < 8; ++r) {
    const jpeg_sample *x = sample_rows[r] + first_column;
    const int x0 = x[0], x1 = x[1], x2 = x[2], x3 = x[3];
    const int x4 = x[4], x5 = x[5], x6 = x[6], x7 = x[7];
    float_pass(static_cast<float>(x0 + x7), static_cast<float>(x1 + x6),
               static_cast<float>(x2 + x5), static_cast<float>(x3 + x4),
               static_cast<float>(x0 - x7), static_cast<float>(x1 - x6),
               static_cast<float>(x2 - x5), static_cast<float>(x3 - x4), work_block + r * 8, 1,
               static_cast<float>(8 * jpeg_sample_center));
  }
  for (int u = 0; u < 8; ++u) {
    const float *x = work_block + u;
    const float x0 = x[0], x1 = x[8], x2 = x[16], x3 = x[24];
    const float x4 = x[32], x5 = x[40], x6 = x[48], x7 = x[56];
    float_pass(x0 + x7, x1 + x6, x2 + x5, x3 + x4, x0 - x7, x1 - x6, x2 - x5, x3 - x4,
               work_block + u, 8, 0.0f);
  }
}
