// Fast integer forward DCT (8x8): the Arai-Agui-Nakajima factorization with
// 8-bit constants. Output (u, v) is, up to rounding, the accurate kernel's
// output times aanscalefactor[u] x aanscalefactor[v]; the forward-DCT
// manager's divisors take those factors out again. The products are
// truncated (arithmetic shift, no rounding), which makes this the least
// accurate of the three methods. Both builds use the same constants.
#include "dctcodec_internal.h"

namespace {

// (v x k) >> 8: constants 98 = 0.382683433, 139 = 0.541196100,
// 181 = 0.707106781, 334 = 1.306562965, each x 256.
inline dct_work_value fast_multiply(dct_work_value v, int32_t k) { return (v * k) >> 8; }

// One pass over x[0], x[xs], ... x[7 xs] into y[0], y[ys], ...; level is
// subtracted from the DC (8 x center in the row pass, 0 in the column pass).
inline void fast_pass(const dct_work_value *x, int xs, dct_work_value *y, int ys,
                      dct_work_value level) {
  const dct_work_value e0 = x[0] + x[7 * xs], e1 = x[xs] + x[6 * xs];
  const dct_work_value e2 = x[2 * xs] + x[5 * xs], e3 = x[3 * xs] + x[4 * xs];
  const dct_work_value o0 = x[0] - x[7 * xs], o1 = x[xs] - x[6 * xs];
  const dct_work_value o2 = x[2 * xs] - x[5 * xs], o3 = x[3 * xs] - x[4 * xs];
  // Even part.
  const dct_work_value a = e0 + e3, b = e0 - e3, c = e1 + e2, d = e1 - e2;
  y[0] = a + c - level;
  y[4 * ys] = a - c;
  const dct_work_value z1 = fast_multiply(d + b, 181);
  y[2 * ys] = b + z1;
  y[6 * ys] = b - z1;
  // Odd part.
  const dct_work_value f = o3 + o2, g = o2 + o1, k = o1 + o0;
  const dct_work_value z5 = fast_multiply(f - k, 98);
  const dct_work_value z2 = fast_multiply(f, 139) + z5;
  const dct_work_value z4 = fast_multiply(k, 334) + z5;
  const dct_work_value z3 = fast_multiply(g, 181);
  const dct_work_value z11 = o0 + z3, z13 = o0 - z3;
  y[5 * ys] = z13 + z2;
  y[3 * ys] = z13 - z2;
  y[ys] = z11 + z4;
  y[7 * ys] = z11 - z4;
}

}  // namespace

void fdct_ifast_plain(dct_work_value *work_block, jpeg_sample_array sample_rows,
                      uint32_t first_column) {
  for (int r = 0; r < 8; ++r) {
    const jpeg_sample *in = sample_rows[r] + first_column;
    dct_work_value x[8];
    for (int c = 0; c < 8; ++c) x[c] = in[c];
    fast_pass(x, 1, work_block + r * 8, 1, 8 * jpeg_sample_center);
  }
  for (int u = 0; u < 8; ++u) {
    dct_work_value x[8];
    for (int v = 0; v < 8; ++v) x[v] = work_block[v * 8 + u];
    fast_pass(x, 1, work_block + u, 8, 0);
  }
}

void jpeg_fdct_ifast(dct_work_value *work_block, jpeg_sample_array sample_rows,
                     uint32_t first_column) {
  fdct_ifast_plain(work_block, sample_rows, first_column);
}
