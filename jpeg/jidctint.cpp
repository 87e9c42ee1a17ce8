// Accurate integer inverse DCTs: the 8x8 kernel jpeg_idct_islow (the
// Loeffler-Ligtenberg-Moschytz factorization) and the scaled kernels that turn
// one 8x8 coefficient block into a block of any other size from 1x1 to 16x16,
// square and 2:1 rectangular (W output columns, H output rows).
//
// Each kernel evaluates, for output column c and row r,
//   sample = center + (1/8) f_W(f_H(F))(c, r),
//   f_N(F)(x) = F(0) + sum_{u = 1 .. min(N, 8) - 1} sqrt(2) F(u) cos((2x + 1) u pi / 2N),
// F the dequantized coefficients (coefficient x multiplier of the component's
// dct_scale_table, the quantizer itself). Coefficients beyond min(W, 8)
// columns or min(H, 8) rows are not read.
//
// Fixed point (P = dct_pass1_bits: 2, or 1 with 12-bit samples): constants
// are real values x 8192 (13 fraction bits). Pass 1 transforms the columns
// into 32-bit work values scaled by 2^P: the rounding 2^(12 - P) enters on
// the DC path and the sums are shifted right by 13 - P. Pass 2 transforms the
// work rows: the DC term receives center << (P + 3) plus the rounding
// 2^(P + 2), the sums are shifted right by 13 + P + 3 (the 3 divides by 8).
// A DC-only block thus gives center + ((x + 4) >> 3) at every size, since the
// DC constant is exactly 8192 everywhere.
//
// Range limiting: the descaled value v (sample - center + idct_range_center)
// is masked with idct_range_mask and looked up at clamp_table[(v & mask) -
// (idct_range_center - center)]: -384 .. 639 clamp to 0 .. 255 (-6144 ..
// 10239 to 0 .. 4095 with 12-bit samples), values further out wrap.
//
// Headroom: a dequantized value is below 2^31 in magnitude (16-bit
// coefficient times 16-bit quantizer); products and sums are 64-bit (at most
// about 2^48), work values between the passes are the low 32 bits of their
// 64-bit result (they wrap only on corrupt coefficients, where any output is
// acceptable but must stay defined). Left shifts of signed values are
// written as multiplications.
#include <cstring>
#include <type_traits>

#include "dctcodec_internal.h"
#if DCTCODEC_SSE2
#include <emmintrin.h>
#include "jsimd_sse2.h"
#define DCTCODEC_IDCT_SSE2 1
#endif

namespace {

constexpr int P = dct_pass1_bits;
constexpr int pass1_shift = 13 - P;
constexpr int64_t pass1_round = int64_t{1} << (12 - P);
constexpr int pass2_shift = 13 + P + 3;
// Level shift and rounding of pass 2, added to a row's DC work value.
constexpr int64_t pass2_dc = (int64_t{idct_range_center} << (P + 3)) + (int64_t{1} << (P + 2));
static_assert(pass2_dc == (jpeg_sample_bits == 8 ? 16400 : 131080), "pass-2 DC constant");
// The same for the kernels that keep no work scaling (1x1, 2x1, 1x2, 2x2,
// 4x2, 2x4): center << 3 plus the rounding 4.
constexpr int64_t direct_dc = (int64_t{idct_range_center} << 3) + 4;
static_assert(direct_dc == (jpeg_sample_bits == 8 ? 4100 : 65540), "direct DC constant");
constexpr int range_offset = idct_range_center - jpeg_sample_center;

inline const int32_t *multipliers(const jpeg_component_record *component) {
  return static_cast<const int32_t *>(component->dct_scale_table);
}
inline int64_t dequantize(jpeg_coef coefficient, int32_t multiplier) {
  return static_cast<int64_t>(coefficient) * multiplier;
}
// The 32-bit work value kept between the passes: the low 32 bits.
inline int32_t narrow(int64_t value) {
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value)));
}
// The sample of a pass-2 sum descaled by shift.
inline jpeg_sample range_limit(const jpeg_sample *clamp, int64_t sum, int shift) {
  const int index = static_cast<int>(static_cast<uint64_t>(sum >> shift) & idct_range_mask);
  return clamp[index - range_offset];
}

// ---- One-dimensional transforms --------------------------------------------------
// Each reads the inputs x[0 .. min(N, 8) - 1] (x[0] the DC) and writes the N
// sums y[] before descaling; dc is added on the DC path (the pass-1 rounding,
// or 0 in pass 2, whose DC input already carries its constant).

// The 8-point LLM transform with 13-bit constants.
constexpr int64_t k1 = 4433;    // 0.541196100
constexpr int64_t k2 = 6270;    // 0.765366865
constexpr int64_t k3 = 15137;   // 1.847759065
constexpr int64_t k4 = 9633;    // 1.175875602
constexpr int64_t k5 = 16069;   // 1.961570560
constexpr int64_t k6 = 3196;    // 0.390180644
constexpr int64_t k7 = 7373;    // 0.899976223
constexpr int64_t k8 = 2446;    // 0.298631336
constexpr int64_t k9 = 12299;   // 1.501321110
constexpr int64_t k10 = 20995;  // 2.562915447
constexpr int64_t k11 = 16819;  // 2.053119869
constexpr int64_t k12 = 25172;  // 3.072711026

inline void llm8(const int64_t *x, int64_t dc, int64_t *y) {
  // Even part: x0, x4 by sum and difference, x2, x6 by a rotation.
  const int64_t a = x[0] * 8192 + dc, b = x[4] * 8192;
  const int64_t t0 = a + b, t1 = a - b;
  const int64_t z = (x[2] + x[6]) * k1;
  const int64_t t2 = z + x[2] * k2, t3 = z - x[6] * k3;
  const int64_t e10 = t0 + t2, e13 = t0 - t2, e11 = t1 + t3, e12 = t1 - t3;
  // Odd part: p0..p3 = x7, x5, x3, x1.
  const int64_t p0 = x[7], p1 = x[5], p2 = x[3], p3 = x[1];
  const int64_t z1 = (p0 + p1 + p2 + p3) * k4;
  const int64_t za = z1 - (p0 + p2) * k5;
  const int64_t zb = z1 - (p1 + p3) * k6;
  const int64_t zc = -(p0 + p3) * k7;
  const int64_t o0 = p0 * k8 + zc + za;
  const int64_t o3 = p3 * k9 + zc + zb;
  const int64_t zd = -(p1 + p2) * k10;
  const int64_t o1 = p1 * k11 + zd + zb;
  const int64_t o2 = p2 * k12 + zd + za;
  y[0] = e10 + o3;
  y[7] = e10 - o3;
  y[1] = e11 + o2;
  y[6] = e11 - o2;
  y[2] = e12 + o1;
  y[5] = e12 - o1;
  y[3] = e13 + o0;
  y[4] = e13 - o0;
}

// The 4-point transform: the even part of the 8-point one (used with dc 0:
// in pass 2, and in the 2x4 kernel's pass 1, which keeps its sums).
inline void four_point(const int64_t *x, int64_t dc, int64_t *y) {
  const int64_t t10 = (x[0] + x[2]) * 8192, t12 = (x[0] - x[2]) * 8192;
  const int64_t z = (x[1] + x[3]) * k1 + dc;
  const int64_t t0 = z + x[1] * k2, t2 = z - x[3] * k3;
  y[0] = t10 + t0;
  y[1] = t12 + t2;
  y[2] = t12 - t2;
  y[3] = t10 - t0;
}

// Pass 1 of 4x4 and 8x4 gives its work values directly: the even terms
// scaled by 2^P, the two odd terms each rounded and descaled before they are
// added and subtracted. (Rounding the sums instead would differ where an odd
// term lies exactly halfway.)
inline void four_point_pass1(const int64_t *x, int64_t *y) {
  const int64_t t10 = (x[0] + x[2]) * (1 << P), t12 = (x[0] - x[2]) * (1 << P);
  const int64_t z = (x[1] + x[3]) * k1 + pass1_round;
  const int64_t t0 = (z + x[1] * k2) >> pass1_shift, t2 = (z - x[3] * k3) >> pass1_shift;
  y[0] = t10 + t0;
  y[1] = t12 + t2;
  y[2] = t12 - t2;
  y[3] = t10 - t0;
}

// The 3-point transform: 5793 = sqrt(2) cos(pi / 3), 10033 = sqrt(2) cos(pi / 6).
inline void three_point(const int64_t *x, int64_t dc, int64_t *y) {
  const int64_t a = x[0] * 8192 + dc, b = x[2] * 5793;
  const int64_t e = a + b, o = x[1] * 10033;
  y[0] = e + o;
  y[1] = a - 2 * b;
  y[2] = e - o;
}

// Constants of the other sizes: entry [i][u] = round(8192 sqrt(2) cos((2i + 1)
// u pi / 2N)) for u > 0 (halves away from zero, so that mirrored constants are
// exact opposites), 8192 for u = 0; rows i < (N + 1) / 2, min(N, 8) columns.
// 5-point
constexpr int32_t idct_k5[3 * 5] = {
    8192, 11018, 9373, 6810, 3580,
    8192, 6810, -3580, -11018, -9373,
    8192, 0, -11585, 0, 11585,
};
// 6-point
constexpr int32_t idct_k6[3 * 6] = {
    8192, 11190, 10033, 8192, 5793, 2998,
    8192, 8192, 0, -8192, -11585, -8192,
    8192, 2998, -10033, -8192, 5793, 11190,
};
// 7-point
constexpr int32_t idct_k7[4 * 7] = {
    8192, 11295, 10438, 9058, 7223, 5027, 2578,
    8192, 9058, 2578, -5027, -10438, -11295, -7223,
    8192, 5027, -7223, -11295, -2578, 9058, 10438,
    8192, 0, -11585, 0, 11585, 0, -11585,
};
// 9-point
constexpr int32_t idct_k9[5 * 8] = {
    8192, 11409, 10887, 10033, 8875, 7447, 5793, 3962,
    8192, 10033, 5793, 0, -5793, -10033, -11585, -10033,
    8192, 7447, -2012, -10033, -10887, -3962, 5793, 11409,
    8192, 3962, -8875, -10033, 2012, 11409, 5793, -7447,
    8192, 0, -11585, 0, 11585, 0, -11585, 0,
};
// 10-point
constexpr int32_t idct_k10[5 * 8] = {
    8192, 11443, 11018, 10323, 9373, 8192, 6810, 5260,
    8192, 10323, 6810, 1812, -3580, -8192, -11018, -11443,
    8192, 8192, 0, -8192, -11585, -8192, 0, 8192,
    8192, 5260, -6810, -11443, -3580, 8192, 11018, 1812,
    8192, 1812, -11018, -5260, 9373, 8192, -6810, -10323,
};
// 11-point
constexpr int32_t idct_k11[6 * 8] = {
    8192, 11467, 11116, 10538, 9746, 8756, 7587, 6263,
    8192, 10538, 7587, 3264, -1649, -6263, -9746, -11467,
    8192, 8756, 1649, -6263, -11116, -10538, -4813, 3264,
    8192, 6263, -4813, -11467, -7587, 3264, 11116, 8756,
    8192, 3264, -9746, -8756, 4813, 11467, 1649, -10538,
    8192, 0, -11585, 0, 11585, 0, -11585, 0,
};
// 12-point
constexpr int32_t idct_k12[6 * 8] = {
    8192, 11486, 11190, 10703, 10033, 9191, 8192, 7053,
    8192, 10703, 8192, 4433, 0, -4433, -8192, -10703,
    8192, 9191, 2998, -4433, -10033, -11486, -8192, -1512,
    8192, 7053, -2998, -10703, -10033, -1512, 8192, 11486,
    8192, 4433, -8192, -10703, 0, 10703, 8192, -4433,
    8192, 1512, -11190, -4433, 10033, 7053, -8192, -9191,
};
// 13-point
constexpr int32_t idct_k13[7 * 8] = {
    8192, 11501, 11249, 10832, 10258, 9534, 8672, 7682,
    8192, 10832, 8672, 5384, 1396, -2773, -6581, -9534,
    8192, 9534, 4108, -2773, -8672, -11501, -10258, -5384,
    8192, 7682, -1396, -9534, -11249, -5384, 4108, 10832,
    8192, 5384, -6581, -11501, -4108, 7682, 11249, 2773,
    8192, 2773, -10258, -7682, 6581, 10832, -1396, -11501,
    8192, 0, -11585, 0, 11585, 0, -11585, 0,
};
// 14-point
constexpr int32_t idct_k14[7 * 8] = {
    8192, 11512, 11295, 10935, 10438, 9810, 9058, 8192,
    8192, 10935, 9058, 6164, 2578, -1297, -5027, -8192,
    8192, 9810, 5027, -1297, -7223, -10935, -11295, -8192,
    8192, 8192, 0, -8192, -11585, -8192, 0, 8192,
    8192, 6164, -5027, -11512, -7223, 3826, 11295, 8192,
    8192, 3826, -9058, -9810, 2578, 11512, 5027, -8192,
    8192, 1297, -11295, -3826, 10438, 6164, -9058, -8192,
};
// 15-point
constexpr int32_t idct_k15[8 * 8] = {
    8192, 11522, 11332, 11018, 10584, 10033, 9373, 8610,
    8192, 11018, 9373, 6810, 3580, 0, -3580, -6810,
    8192, 10033, 5793, 0, -5793, -10033, -11585, -10033,
    8192, 8610, 1211, -6810, -11332, -10033, -3580, 4712,
    8192, 6810, -3580, -11018, -9373, 0, 9373, 11018,
    8192, 4712, -7752, -11018, -1211, 10033, 9373, -2409,
    8192, 2409, -10584, -6810, 7752, 10033, -3580, -11522,
    8192, 0, -11585, 0, 11585, 0, -11585, 0,
};
// 16-point
constexpr int32_t idct_k16[8 * 8] = {
    8192, 11529, 11363, 11086, 10703, 10217, 9633, 8956,
    8192, 11086, 9633, 7350, 4433, 1136, -2260, -5461,
    8192, 10217, 6436, 1136, -4433, -8956, -11363, -11086,
    8192, 8956, 2260, -5461, -10703, -11086, -6436, 1136,
    8192, 7350, -2260, -10217, -10703, -3363, 6436, 11529,
    8192, 5461, -6436, -11529, -4433, 7350, 11363, 3363,
    8192, 3363, -9633, -8956, 4433, 11529, 2260, -10217,
    8192, 1136, -11363, -3363, 10703, 5461, -9633, -7350,
};

// Any other N: the definition with the constants of k, folded by the
// symmetry of the cosines: outputs i and N - 1 - i share the sum over the even
// frequencies and take the sum over the odd ones with opposite signs (the
// middle output of an odd N has no odd part).
template <int N>
inline void n_point(const int64_t *x, int64_t dc, int64_t *y, const int32_t *k) {
  constexpr int inputs = N < 8 ? N : 8;
  for (int i = 0; i < (N + 1) / 2; ++i) {
    const int32_t *c = k + i * inputs;
    int64_t even = x[0] * 8192 + dc, odd = 0;
    for (int u = 2; u < inputs; u += 2) even += x[u] * c[u];
    for (int u = 1; u < inputs; u += 2) odd += x[u] * c[u];
    y[i] = even + odd;
    y[N - 1 - i] = even - odd;
  }
}

// The transforms as types for two_pass: transform(x, dc, y) gives the sums
// before descaling; a type that descales itself gives pass 1's work values
// from pass1(x, y) instead.
struct transform_type {
  static constexpr bool descales_itself = false;
};
template <int N, const int32_t *K>
struct table_point : transform_type {
  static void transform(const int64_t *x, int64_t dc, int64_t *y) { n_point<N>(x, dc, y, K); }
};
struct llm_point : transform_type {
  static void transform(const int64_t *x, int64_t dc, int64_t *y) { llm8(x, dc, y); }
};
struct four : transform_type {
  static void transform(const int64_t *x, int64_t dc, int64_t *y) { four_point(x, dc, y); }
};
struct four_first : transform_type {  // pass 1 of 4x4 and 8x4
  static constexpr bool descales_itself = true;
  static void pass1(const int64_t *x, int64_t *y) { four_point_pass1(x, y); }
};
struct three : transform_type {
  static void transform(const int64_t *x, int64_t dc, int64_t *y) { three_point(x, dc, y); }
};

// ---- Two passes with the common descaling ------------------------------------------
// Pass 1 (Column, H points) over the coefficient columns u < min(W, 8) into
// 32-bit work values, pass 2 (Row, W points) over the H work rows into
// samples. With ZeroColumns, a column whose rows 1 .. 7 hold no coefficient
// takes its work values straight from the DC (the LLM pass 1 of 16x8 and
// 4x8; the full transform gives the same values).
template <int W, int H, typename Column, typename Row, bool ZeroColumns = false>
inline void two_pass(jpeg_decompress_object *object, jpeg_component_record *component,
                     const jpeg_coef *block, jpeg_sample_array output_rows,
                     uint32_t output_column) {
  constexpr int columns = W < 8 ? W : 8;
  constexpr int rows_read = H < 8 ? H : 8;
  const int32_t *q = multipliers(component);
  int32_t work[H * columns];
  for (int u = 0; u < columns; ++u) {
    if constexpr (ZeroColumns) {
      bool ac_zero = true;
      for (int v = 1; v < rows_read; ++v) ac_zero = ac_zero && block[v * 8 + u] == 0;
      if (ac_zero) {
        const int32_t dc = narrow(dequantize(block[u], q[u]) * (1 << P));
        for (int i = 0; i < H; ++i) work[i * columns + u] = dc;
        continue;
      }
    }
    int64_t x[8], y[H];
    for (int v = 0; v < rows_read; ++v) x[v] = dequantize(block[v * 8 + u], q[v * 8 + u]);
    if constexpr (Column::descales_itself) {
      Column::pass1(x, y);
      for (int i = 0; i < H; ++i) work[i * columns + u] = narrow(y[i]);
    } else {
      Column::transform(x, pass1_round, y);
      for (int i = 0; i < H; ++i) work[i * columns + u] = narrow(y[i] >> pass1_shift);
    }
  }
  const jpeg_sample *clamp = object->clamp_table;
  for (int r = 0; r < H; ++r) {
    int64_t x[8], y[W];
    for (int u = 0; u < columns; ++u) x[u] = work[r * columns + u];
    x[0] += pass2_dc;
    Row::transform(x, 0, y);
    jpeg_sample *out = output_rows[r] + output_column;
    for (int c = 0; c < W; ++c) out[c] = range_limit(clamp, y[c], pass2_shift);
  }
}

}  // namespace

// ---- 8x8 --------------------------------------------------------------------------

namespace {

// jpeg_idct_islow as the arithmetic is written: the LLM transform down each
// column (a column whose AC coefficients are all 0 gives x0 << P eight
// times), then along each work row (a row whose AC work values are all 0
// gives eight samples of its DC alone).
void idct_islow_plain(jpeg_decompress_object *object, jpeg_component_record *component,
                      const jpeg_coef *block, jpeg_sample_array output_rows,
                      uint32_t output_column) {
  const int32_t *q = multipliers(component);
  int32_t work[64];
  for (int u = 0; u < 8; ++u) {
    const jpeg_coef *c = block + u;
    if ((c[8] | c[16] | c[24] | c[32] | c[40] | c[48] | c[56]) == 0) {
      const int32_t dc = narrow(dequantize(c[0], q[u]) * (1 << P));
      for (int i = 0; i < 8; ++i) work[i * 8 + u] = dc;
      continue;
    }
    int64_t x[8], y[8];
    for (int v = 0; v < 8; ++v) x[v] = dequantize(c[v * 8], q[v * 8 + u]);
    llm8(x, pass1_round, y);
    for (int i = 0; i < 8; ++i) work[i * 8 + u] = narrow(y[i] >> pass1_shift);
  }
  const jpeg_sample *clamp = object->clamp_table;
  for (int r = 0; r < 8; ++r) {
    const int32_t *w = work + r * 8;
    jpeg_sample *out = output_rows[r] + output_column;
    const int64_t d = w[0] + pass2_dc;
    if ((w[1] | w[2] | w[3] | w[4] | w[5] | w[6] | w[7]) == 0) {
      const jpeg_sample sample = range_limit(clamp, d, P + 3);
      for (int c = 0; c < 8; ++c) out[c] = sample;
      continue;
    }
    int64_t x[8], y[8];
    x[0] = d;
    for (int u = 1; u < 8; ++u) x[u] = w[u];
    llm8(x, 0, y);
    for (int c = 0; c < 8; ++c) out[c] = range_limit(clamp, y[c], pass2_shift);
  }
}

}  // namespace

// ---- The smallest sizes: no work scaling ---------------------------------------------

// The DC alone.
void jpeg_idct_1x1(jpeg_decompress_object *object, jpeg_component_record *component,
                   const jpeg_coef *block, jpeg_sample_array output_rows,
                   uint32_t output_column) {
  const int64_t w = narrow(dequantize(block[0], multipliers(component)[0]));
  output_rows[0][output_column] = range_limit(object->clamp_table, w + direct_dc, 3);
}

// Two columns of row 0: sum and difference.
void jpeg_idct_2x1(jpeg_decompress_object *object, jpeg_component_record *component,
                   const jpeg_coef *block, jpeg_sample_array output_rows,
                   uint32_t output_column) {
  const int32_t *q = multipliers(component);
  const int64_t w0 = narrow(dequantize(block[0], q[0]));
  const int64_t w1 = narrow(dequantize(block[1], q[1]));
  jpeg_sample *out = output_rows[0] + output_column;
  out[0] = range_limit(object->clamp_table, w0 + direct_dc + w1, 3);
  out[1] = range_limit(object->clamp_table, w0 + direct_dc - w1, 3);
}

// Two rows of column 0: sum and difference.
void jpeg_idct_1x2(jpeg_decompress_object *object, jpeg_component_record *component,
                   const jpeg_coef *block, jpeg_sample_array output_rows,
                   uint32_t output_column) {
  const int32_t *q = multipliers(component);
  const int64_t x0 = dequantize(block[0], q[0]), x1 = dequantize(block[8], q[8]);
  const int64_t w0 = narrow(x0 + x1), w1 = narrow(x0 - x1);
  output_rows[0][output_column] = range_limit(object->clamp_table, w0 + direct_dc, 3);
  output_rows[1][output_column] = range_limit(object->clamp_table, w1 + direct_dc, 3);
}

// 2x2: sums and differences down the two columns, then along the two rows.
void jpeg_idct_2x2(jpeg_decompress_object *object, jpeg_component_record *component,
                   const jpeg_coef *block, jpeg_sample_array output_rows,
                   uint32_t output_column) {
  const int32_t *q = multipliers(component);
  int32_t work[2][2];  // [row][column]
  for (int u = 0; u < 2; ++u) {
    const int64_t x0 = dequantize(block[u], q[u]), x1 = dequantize(block[8 + u], q[8 + u]);
    work[0][u] = narrow(x0 + x1);
    work[1][u] = narrow(x0 - x1);
  }
  for (int r = 0; r < 2; ++r) {
    const int64_t d = work[r][0] + direct_dc;
    jpeg_sample *out = output_rows[r] + output_column;
    out[0] = range_limit(object->clamp_table, d + work[r][1], 3);
    out[1] = range_limit(object->clamp_table, d - work[r][1], 3);
  }
}

// 4x2: sums and differences down four columns (unscaled), then the 4-point
// transform along the two rows, descaled by 13 + 3.
void jpeg_idct_4x2(jpeg_decompress_object *object, jpeg_component_record *component,
                   const jpeg_coef *block, jpeg_sample_array output_rows,
                   uint32_t output_column) {
  const int32_t *q = multipliers(component);
  int32_t work[2][4];
  for (int u = 0; u < 4; ++u) {
    const int64_t x0 = dequantize(block[u], q[u]), x1 = dequantize(block[8 + u], q[8 + u]);
    work[0][u] = narrow(x0 + x1);
    work[1][u] = narrow(x0 - x1);
  }
  for (int r = 0; r < 2; ++r) {
    int64_t x[4], y[4];
    for (int u = 0; u < 4; ++u) x[u] = work[r][u];
    x[0] += direct_dc;
    four_point(x, 0, y);
    jpeg_sample *out = output_rows[r] + output_column;
    for (int c = 0; c < 4; ++c) out[c] = range_limit(object->clamp_table, y[c], 13 + 3);
  }
}

// 2x4: the 4-point transform down two columns, kept at 2^13 scale in 64-bit
// work values, then sum and difference along the four rows, descaled by 13 + 3.
void jpeg_idct_2x4(jpeg_decompress_object *object, jpeg_component_record *component,
                   const jpeg_coef *block, jpeg_sample_array output_rows,
                   uint32_t output_column) {
  const int32_t *q = multipliers(component);
  int64_t work[2][4];  // [column][row]
  for (int u = 0; u < 2; ++u) {
    int64_t x[4];
    for (int v = 0; v < 4; ++v) x[v] = dequantize(block[v * 8 + u], q[v * 8 + u]);
    four_point(x, 0, work[u]);
  }
  for (int r = 0; r < 4; ++r) {
    const int64_t d = work[0][r] + direct_dc * 8192;
    jpeg_sample *out = output_rows[r] + output_column;
    out[0] = range_limit(object->clamp_table, d + work[1][r], 13 + 3);
    out[1] = range_limit(object->clamp_table, d - work[1][r], 13 + 3);
  }
}

// ---- Two-pass sizes ------------------------------------------------------------------

namespace {
using p5 = table_point<5, idct_k5>;
using p6 = table_point<6, idct_k6>;
using p7 = table_point<7, idct_k7>;
using p9 = table_point<9, idct_k9>;
using p10 = table_point<10, idct_k10>;
using p11 = table_point<11, idct_k11>;
using p12 = table_point<12, idct_k12>;
using p13 = table_point<13, idct_k13>;
using p14 = table_point<14, idct_k14>;
using p15 = table_point<15, idct_k15>;
using p16 = table_point<16, idct_k16>;
}  // namespace

// name, W, H, the pass-1 (H-point) and pass-2 (W-point) transforms, and
// true where pass 1 skips the columns without AC coefficients.
#define DCTCODEC_IDCT_KERNEL(name, W, H, ...)                                           \
  void name(jpeg_decompress_object *object, jpeg_component_record *component,           \
            const jpeg_coef *block, jpeg_sample_array output_rows, uint32_t output_column) { \
    two_pass<W, H, __VA_ARGS__>(object, component, block, output_rows, output_column);  \
  }

DCTCODEC_IDCT_KERNEL(jpeg_idct_3x3, 3, 3, three, three)
DCTCODEC_IDCT_KERNEL(jpeg_idct_5x5, 5, 5, p5, p5)
DCTCODEC_IDCT_KERNEL(jpeg_idct_6x6, 6, 6, p6, p6)
DCTCODEC_IDCT_KERNEL(jpeg_idct_7x7, 7, 7, p7, p7)
DCTCODEC_IDCT_KERNEL(jpeg_idct_9x9, 9, 9, p9, p9)
DCTCODEC_IDCT_KERNEL(jpeg_idct_10x10, 10, 10, p10, p10)
DCTCODEC_IDCT_KERNEL(jpeg_idct_11x11, 11, 11, p11, p11)
DCTCODEC_IDCT_KERNEL(jpeg_idct_12x12, 12, 12, p12, p12)
DCTCODEC_IDCT_KERNEL(jpeg_idct_13x13, 13, 13, p13, p13)
DCTCODEC_IDCT_KERNEL(jpeg_idct_14x14, 14, 14, p14, p14)
DCTCODEC_IDCT_KERNEL(jpeg_idct_15x15, 15, 15, p15, p15)
DCTCODEC_IDCT_KERNEL(jpeg_idct_16x8, 16, 8, llm_point, p16, true)
DCTCODEC_IDCT_KERNEL(jpeg_idct_14x7, 14, 7, p7, p14)
DCTCODEC_IDCT_KERNEL(jpeg_idct_12x6, 12, 6, p6, p12)
DCTCODEC_IDCT_KERNEL(jpeg_idct_10x5, 10, 5, p5, p10)
DCTCODEC_IDCT_KERNEL(jpeg_idct_8x4, 8, 4, four_first, llm_point)
DCTCODEC_IDCT_KERNEL(jpeg_idct_6x3, 6, 3, three, p6)
DCTCODEC_IDCT_KERNEL(jpeg_idct_8x16, 8, 16, p16, llm_point)
DCTCODEC_IDCT_KERNEL(jpeg_idct_7x14, 7, 14, p14, p7)
DCTCODEC_IDCT_KERNEL(jpeg_idct_6x12, 6, 12, p12, p6)
DCTCODEC_IDCT_KERNEL(jpeg_idct_5x10, 5, 10, p10, p5)
DCTCODEC_IDCT_KERNEL(jpeg_idct_4x8, 4, 8, llm_point, four, true)
DCTCODEC_IDCT_KERNEL(jpeg_idct_3x6, 3, 6, p6, three)

#undef DCTCODEC_IDCT_KERNEL

namespace {
// The plain 4x4 kernel; jpeg_idct_4x4 is its faster variant below.
void idct_4x4_plain(jpeg_decompress_object *object, jpeg_component_record *component,
                    const jpeg_coef *block, jpeg_sample_array output_rows,
                    uint32_t output_column) {
  two_pass<4, 4, four_first, four>(object, component, block, output_rows, output_column);
}
// The plain 16x16 kernel; jpeg_idct_16x16 is its faster variant below.
void idct_16x16_plain(jpeg_decompress_object *object, jpeg_component_record *component,
                      const jpeg_coef *block, jpeg_sample_array output_rows,
                      uint32_t output_column) {
  two_pass<16, 16, p16, p16>(object, component, block, output_rows, output_column);
}
}  // namespace

// ---- Faster 8x8, 16x16 and 4x4 ---------------------------------------------------------
// The sizes of the default decode (luminance 8x8, 4:2:0 chroma upscaled to
// 16x16 inside the transform) and of the half-size decode (luminance 4x4)
// have faster variants that give the plain
// kernels' samples bit for bit: integer sums are exact, so any order of
// evaluation that multiplies every input by the same integer constant gives
// the same sum. idct_plain_kernel gives the plain kernels to the tests.

#if defined(DCTCODEC_IDCT_SSE2)
namespace {

// SSE2 with 16-bit lanes: eight columns (pass 1) or eight rows (pass 2) at a
// time, each product by pmaddwd of two interleaved inputs with their two
// constants, summed in 32-bit lanes.
//
// Exactness. Pass 1 is exact when every dequantized value lies in -16384 ..
// 16383: a pass-1 sum is at most 16384 x 81679 (the largest sum of constant
// magnitudes of one output, 16-point row 0; the LLM outputs stay below 61300)
// plus the rounding, below 2^31. Its work values must also fit 16 bits for
// pass 2. Pass 2 is then exact without any bound: its samples depend only on
// bits 13 + P + 3 .. 13 + P + 3 + log2(mask + 1) - 1 (bits 18 .. 27, or 17 ..
// 30) of its sum, and 32-bit lanes that wrap keep every bit below 32. A block
// outside those ranges takes the plain path. Clamping to 0 .. max is the
// range-limit table's content for every index the mask can give.

// The combined constants of llm8_lanes fit 16 bits.
constexpr bool fits16(int64_t v) { return v >= -32768 && v <= 32767; }
static_assert(fits16(k1 + k2) && fits16(k1 - k3) && fits16(k8 - k7 + k4 - k5) &&
                  fits16(k9 - k7 + k4 - k6) && fits16(k11 - k10 + k4 - k6) &&
                  fits16(k12 - k10 + k4 - k5) && fits16(k4 - k10),
              "pmaddwd constants");

inline __m128i pair(int32_t a, int32_t b) {
  const uint32_t low = static_cast<uint16_t>(static_cast<int16_t>(a));
  const uint32_t high = static_cast<uint16_t>(static_cast<int16_t>(b));
  return _mm_set1_epi32(static_cast<int32_t>(low | (high << 16)));
}
// Lanes 0 .. 3 (high false) or 4 .. 7 of a and b interleaved for pmaddwd.
inline __m128i interleave(__m128i a, __m128i b, bool high) {
  return high ? _mm_unpackhi_epi16(a, b) : _mm_unpacklo_epi16(a, b);
}
inline __m128i madd(__m128i pairs, int32_t a, int32_t b) {
  return _mm_madd_epi16(pairs, pair(a, b));
}

// Dequantizes the block into eight rows of 16-bit lanes; false when a value
// falls outside -16384 .. 16383. A multiplier outside 16 bits saturates when
// packed, which keeps every non-zero product of it outside the range too.
inline bool dequantize_rows(const jpeg_coef *block, const int32_t *q, __m128i x[8]) {
  __m128i high_bits = _mm_setzero_si128(), magnitudes = _mm_setzero_si128();
  for (int v = 0; v < 8; ++v) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(block + v * 8));
    const __m128i m =
        _mm_packs_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(q + v * 8)),
                        _mm_loadu_si128(reinterpret_cast<const __m128i *>(q + v * 8 + 4)));
    const __m128i low = _mm_mullo_epi16(c, m), high = _mm_mulhi_epi16(c, m);
    const __m128i sign = _mm_srai_epi16(low, 15);
    high_bits = _mm_or_si128(high_bits, _mm_xor_si128(high, sign));  // 0: fits 16 bits
    magnitudes = _mm_or_si128(magnitudes, _mm_xor_si128(low, sign));  // below 2^14: in range
    x[v] = low;
  }
  const __m128i bad = _mm_or_si128(high_bits, _mm_srli_epi16(magnitudes, 14));
  return _mm_movemask_epi8(_mm_cmpeq_epi16(bad, _mm_setzero_si128())) == 0xFFFF;
}

// Whether the block holds nothing but its DC coefficient.
inline bool dc_only(const jpeg_coef *block) {
  __m128i any = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(block)),
                              _mm_setr_epi16(0, -1, -1, -1, -1, -1, -1, -1));
  for (int v = 1; v < 8; ++v)
    any = _mm_or_si128(any, _mm_loadu_si128(reinterpret_cast<const __m128i *>(block + v * 8)));
  return _mm_movemask_epi8(_mm_cmpeq_epi16(any, _mm_setzero_si128())) == 0xFFFF;
}

// The sample of a DC-only block, as both plain kernels compute it.
inline jpeg_sample dc_sample(jpeg_decompress_object *object, jpeg_component_record *component,
                             const jpeg_coef *block) {
  const int64_t w = narrow(dequantize(block[0], multipliers(component)[0]) * (1 << P));
  return range_limit(object->clamp_table, w + pass2_dc, P + 3);
}
inline void fill_rows(jpeg_sample_array output_rows, uint32_t output_column, int size,
                      jpeg_sample sample) {
  for (int r = 0; r < size; ++r) {
    jpeg_sample *out = output_rows[r] + output_column;
    for (int c = 0; c < size; ++c) out[c] = sample;
  }
}

// The 8-point LLM transform of four lanes: the same integer sum per output
// as llm8, with the constants of each input gathered (the odd part's
// shared products folded into one constant per input).
inline void llm8_lanes(const __m128i x[8], bool high, __m128i dc, __m128i y[8]) {
  const __m128i x04 = interleave(x[0], x[4], high), x26 = interleave(x[2], x[6], high);
  const __m128i x75 = interleave(x[7], x[5], high), x31 = interleave(x[3], x[1], high);
  const __m128i t0 = _mm_add_epi32(madd(x04, 8192, 8192), dc);
  const __m128i t1 = _mm_add_epi32(madd(x04, 8192, -8192), dc);
  const __m128i t2 = madd(x26, k1 + k2, k1), t3 = madd(x26, k1, k1 - k3);
  const __m128i e10 = _mm_add_epi32(t0, t2), e13 = _mm_sub_epi32(t0, t2);
  const __m128i e11 = _mm_add_epi32(t1, t3), e12 = _mm_sub_epi32(t1, t3);
  // o = p0 c0 + p1 c1 + p2 c2 + p3 c3 with (p0, p1, p2, p3) = (x7, x5, x3, x1).
  const __m128i o0 = _mm_add_epi32(madd(x75, k8 - k7 + k4 - k5, k4), madd(x31, k4 - k5, k4 - k7));
  const __m128i o3 = _mm_add_epi32(madd(x75, k4 - k7, k4 - k6), madd(x31, k4, k9 - k7 + k4 - k6));
  const __m128i o1 =
      _mm_add_epi32(madd(x75, k4, k11 - k10 + k4 - k6), madd(x31, k4 - k10, k4 - k6));
  const __m128i o2 =
      _mm_add_epi32(madd(x75, k4 - k5, k4 - k10), madd(x31, k12 - k10 + k4 - k5, k4));
  y[0] = _mm_add_epi32(e10, o3);
  y[7] = _mm_sub_epi32(e10, o3);
  y[1] = _mm_add_epi32(e11, o2);
  y[6] = _mm_sub_epi32(e11, o2);
  y[2] = _mm_add_epi32(e12, o1);
  y[5] = _mm_sub_epi32(e12, o1);
  y[3] = _mm_add_epi32(e13, o0);
  y[4] = _mm_sub_epi32(e13, o0);
}

// The 16-point transform of four lanes: the same integer sums as n_point<16>
// with fewer products, since the even part splits again (the even-frequency
// constants of outputs i and 7 - i agree at u = 0, 4 and are opposite at
// u = 2, 6).
inline void sixteen_lanes(const __m128i x[8], bool high, __m128i dc, __m128i y[16]) {
  const int32_t *k = idct_k16;
  const __m128i x04 = interleave(x[0], x[4], high), x26 = interleave(x[2], x[6], high);
  const __m128i x13 = interleave(x[1], x[3], high), x57 = interleave(x[5], x[7], high);
  __m128i e[8];
  for (int i = 0; i < 4; ++i) {
    const __m128i ee = _mm_add_epi32(madd(x04, 8192, k[i * 8 + 4]), dc);
    const __m128i eo = madd(x26, k[i * 8 + 2], k[i * 8 + 6]);
    e[i] = _mm_add_epi32(ee, eo);
    e[7 - i] = _mm_sub_epi32(ee, eo);
  }
  for (int i = 0; i < 8; ++i) {
    const int32_t *c = k + i * 8;
    const __m128i o = _mm_add_epi32(madd(x13, c[1], c[3]), madd(x57, c[5], c[7]));
    y[i] = _mm_add_epi32(e[i], o);
    y[15 - i] = _mm_sub_epi32(e[i], o);
  }
}

// Pass-1 descaling of the sums of lanes 0 .. 3 and 4 .. 7 into one vector of
// eight 16-bit work values; fits collects (v xor sign) so that the caller can
// tell whether every value had 16 bits.
inline __m128i pass1_pack(__m128i low, __m128i high, __m128i &fits) {
  low = _mm_srai_epi32(low, pass1_shift);
  high = _mm_srai_epi32(high, pass1_shift);
  fits = _mm_or_si128(fits, _mm_xor_si128(low, _mm_srai_epi32(low, 31)));
  fits = _mm_or_si128(fits, _mm_xor_si128(high, _mm_srai_epi32(high, 31)));
  return _mm_packs_epi32(low, high);
}
inline bool all_fit(__m128i fits) {
  return _mm_movemask_epi8(_mm_cmpeq_epi32(_mm_srli_epi32(fits, 15), _mm_setzero_si128())) ==
         0xFFFF;
}

// Pass-2 descaling and range limiting of the sums of lanes 0 .. 3 and 4 .. 7
// into eight clamp indices (v & mask) - offset, 16-bit.
inline __m128i pass2_pack(__m128i low, __m128i high) {
  const __m128i mask = _mm_set1_epi32(idct_range_mask);
  const __m128i offset = _mm_set1_epi32(range_offset);
  low = _mm_sub_epi32(_mm_and_si128(_mm_srai_epi32(low, pass2_shift), mask), offset);
  high = _mm_sub_epi32(_mm_and_si128(_mm_srai_epi32(high, pass2_shift), mask), offset);
  return _mm_packs_epi32(low, high);
}

// Clamps eight indices to 0 .. max and stores them as samples.
inline void store8(jpeg_sample *out, __m128i v) {
  if constexpr (sizeof(jpeg_sample) == 1) {
    _mm_storel_epi64(reinterpret_cast<__m128i *>(out), _mm_packus_epi16(v, v));
  } else {
    v = _mm_min_epi16(_mm_max_epi16(v, _mm_setzero_si128()), _mm_set1_epi16(jpeg_sample_max));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out), v);
  }
}
inline void store16(jpeg_sample *out, __m128i left, __m128i right) {
  if constexpr (sizeof(jpeg_sample) == 1) {
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_packus_epi16(left, right));
  } else {
    store8(out, left);
    store8(out + 8, right);
  }
}


inline __m128i pass1_dc() { return _mm_set1_epi32(static_cast<int32_t>(pass1_round)); }
inline __m128i pass2_dc_scaled() { return _mm_set1_epi32(static_cast<int32_t>(pass2_dc * 8192)); }

// The 8-point (LLM) or 16-point transform of four lanes.
template <int N>
inline void transform_lanes(const __m128i x[8], bool high, __m128i dc, __m128i y[N]) {
  if constexpr (N == 8) {
    llm8_lanes(x, high, dc, y);
  } else {
    sixteen_lanes(x, high, dc, y);
  }
}

// jpeg_idct_islow (N = 8) or jpeg_idct_16x16 (N = 16) with SSE2; false
// (nothing written) when the block is outside the exact ranges.
template <int N>
bool idct_sse2(jpeg_decompress_object *object, jpeg_component_record *component,
               const jpeg_coef *block, jpeg_sample_array output_rows, uint32_t output_column) {
  if (dc_only(block)) {
    fill_rows(output_rows, output_column, N, dc_sample(object, component, block));
    return true;
  }
  __m128i x[8];
  if (!dequantize_rows(block, multipliers(component), x)) return false;
  // Pass 1: lanes are the eight columns; rows[i] is work row i.
  __m128i rows[N], fits = _mm_setzero_si128();
  {
    __m128i low[N], high[N];
    transform_lanes<N>(x, false, pass1_dc(), low);
    transform_lanes<N>(x, true, pass1_dc(), high);
    for (int i = 0; i < N; ++i) rows[i] = pass1_pack(low[i], high[i], fits);
  }
  if (!all_fit(fits)) return false;
  // Pass 2 over eight work rows at a time: lanes are rows; columns[c] is
  // output column c, transposed back into rows of eight samples.
  for (int group = 0; group < N / 8; ++group) {
    __m128i work[8], low[N], high[N], columns[N], samples[N / 8][8];
    transpose_8x8_epi16(rows + group * 8, work);
    transform_lanes<N>(work, false, pass2_dc_scaled(), low);
    transform_lanes<N>(work, true, pass2_dc_scaled(), high);
    for (int c = 0; c < N; ++c) columns[c] = pass2_pack(low[c], high[c]);
    for (int part = 0; part < N / 8; ++part)
      transpose_8x8_epi16(columns + part * 8, samples[part]);
    for (int r = 0; r < 8; ++r) {
      jpeg_sample *out = output_rows[group * 8 + r] + output_column;
      if constexpr (N == 8) {
        store8(out, samples[0][r]);
      } else {
        store16(out, samples[0][r], samples[1][r]);
      }
    }
  }
  return true;
}

// jpeg_idct_4x4 with SSE2: pass 1 on the four columns in 32-bit lanes, pass 2
// on the four rows at once. Its sums are those of four_point_pass1 and
// four_point, so the exactness argument above holds with the same ranges
// (dequantized values of 15 bits, work values of 16 bits). Only the 4 x 4
// coefficients the plain kernel reads are looked at.
bool idct_4x4_sse2(jpeg_decompress_object *, jpeg_component_record *component,
                   const jpeg_coef *block, jpeg_sample_array output_rows, uint32_t output_column) {
  const int32_t *q = multipliers(component);
  __m128i x[4], high_bits = _mm_setzero_si128(), magnitudes = _mm_setzero_si128();
  for (int v = 0; v < 4; ++v) {
    const __m128i c = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(block + v * 8));
    const __m128i m = _mm_packs_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(q + v * 8)),
                                      _mm_setzero_si128());
    const __m128i low = _mm_mullo_epi16(c, m), high = _mm_mulhi_epi16(c, m);
    const __m128i sign = _mm_srai_epi16(low, 15);
    high_bits = _mm_or_si128(high_bits, _mm_xor_si128(high, sign));
    magnitudes = _mm_or_si128(magnitudes, _mm_xor_si128(low, sign));
    x[v] = low;
  }
  const __m128i bad = _mm_or_si128(high_bits, _mm_srli_epi16(magnitudes, 14));
  if (_mm_movemask_epi8(_mm_cmpeq_epi16(bad, _mm_setzero_si128())) != 0xFFFF) return false;

  // Pass 1 (four_point_pass1): lanes are columns; y[i] is work row i.
  const __m128i x02 = _mm_unpacklo_epi16(x[0], x[2]), x13 = _mm_unpacklo_epi16(x[1], x[3]);
  const __m128i t10 = madd(x02, 1 << P, 1 << P), t12 = madd(x02, 1 << P, -(1 << P));
  const __m128i t0 = _mm_srai_epi32(_mm_add_epi32(madd(x13, k1 + k2, k1), pass1_dc()), pass1_shift);
  const __m128i t2 = _mm_srai_epi32(_mm_add_epi32(madd(x13, k1, k1 - k3), pass1_dc()), pass1_shift);
  const __m128i y[4] = {_mm_add_epi32(t10, t0), _mm_add_epi32(t12, t2), _mm_sub_epi32(t12, t2),
                        _mm_sub_epi32(t10, t0)};
  __m128i fits = _mm_setzero_si128();
  for (const __m128i &v : y) fits = _mm_or_si128(fits, _mm_xor_si128(v, _mm_srai_epi32(v, 31)));
  if (!all_fit(fits)) return false;
  // Rows 0, 1 and 2, 3 as 16-bit values, each row reordered to w0 w2 w1 w3,
  // so that its 32-bit lanes are the pairs (w0, w2) and (w1, w3).
  const __m128i rows01 = _mm_shufflehi_epi16(
      _mm_shufflelo_epi16(_mm_packs_epi32(y[0], y[1]), _MM_SHUFFLE(3, 1, 2, 0)), _MM_SHUFFLE(3, 1, 2, 0));
  const __m128i rows23 = _mm_shufflehi_epi16(
      _mm_shufflelo_epi16(_mm_packs_epi32(y[2], y[3]), _MM_SHUFFLE(3, 1, 2, 0)), _MM_SHUFFLE(3, 1, 2, 0));
  const __m128i a = _mm_shuffle_epi32(rows01, _MM_SHUFFLE(3, 1, 2, 0));
  const __m128i b = _mm_shuffle_epi32(rows23, _MM_SHUFFLE(3, 1, 2, 0));
  // Lane r: (w[r][0], w[r][2]) and (w[r][1], w[r][3]).
  const __m128i w02 = _mm_unpacklo_epi64(a, b), w13 = _mm_unpackhi_epi64(a, b);

  // Pass 2 (four_point, the level shift and rounding on the DC): lanes are
  // rows; o[c] is output column c.
  const __m128i u10 = _mm_add_epi32(madd(w02, 8192, 8192), pass2_dc_scaled());
  const __m128i u12 = _mm_add_epi32(madd(w02, 8192, -8192), pass2_dc_scaled());
  const __m128i u0 = madd(w13, k1 + k2, k1), u2 = madd(w13, k1, k1 - k3);
  const __m128i columns01 = pass2_pack(_mm_add_epi32(u10, u0), _mm_add_epi32(u12, u2));
  const __m128i columns23 = pass2_pack(_mm_sub_epi32(u12, u2), _mm_sub_epi32(u10, u0));
  // Back to rows: samples01 holds rows 0 and 1, samples23 rows 2 and 3.
  const __m128i even = _mm_unpacklo_epi16(columns01, columns23);  // c0 c2 of rows 0 .. 3
  const __m128i odd = _mm_unpackhi_epi16(columns01, columns23);   // c1 c3 of rows 0 .. 3
  const __m128i samples01 = _mm_unpacklo_epi16(even, odd);
  const __m128i samples23 = _mm_unpackhi_epi16(even, odd);
  jpeg_sample *out[4];
  for (int r = 0; r < 4; ++r) out[r] = output_rows[r] + output_column;
  if constexpr (sizeof(jpeg_sample) == 1) {
    const __m128i bytes = _mm_packus_epi16(samples01, samples23);
    const int32_t rows[4] = {_mm_cvtsi128_si32(bytes), _mm_cvtsi128_si32(_mm_srli_si128(bytes, 4)),
                             _mm_cvtsi128_si32(_mm_srli_si128(bytes, 8)),
                             _mm_cvtsi128_si32(_mm_srli_si128(bytes, 12))};
    for (int r = 0; r < 4; ++r) std::memcpy(out[r], &rows[r], 4);
  } else {
    const __m128i top = _mm_set1_epi16(jpeg_sample_max);
    const __m128i s01 = _mm_min_epi16(_mm_max_epi16(samples01, _mm_setzero_si128()), top);
    const __m128i s23 = _mm_min_epi16(_mm_max_epi16(samples23, _mm_setzero_si128()), top);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(out[0]), s01);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(out[1]), _mm_unpackhi_epi64(s01, s01));
    _mm_storel_epi64(reinterpret_cast<__m128i *>(out[2]), s23);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(out[3]), _mm_unpackhi_epi64(s23, s23));
  }
  return true;
}

}  // namespace
#endif

void jpeg_idct_4x4(jpeg_decompress_object *object, jpeg_component_record *component,
                   const jpeg_coef *block, jpeg_sample_array output_rows, uint32_t output_column) {
#if defined(DCTCODEC_IDCT_SSE2)
  if (idct_4x4_sse2(object, component, block, output_rows, output_column)) return;
#endif
  idct_4x4_plain(object, component, block, output_rows, output_column);
}

void jpeg_idct_islow(jpeg_decompress_object *object, jpeg_component_record *component,
                     const jpeg_coef *block, jpeg_sample_array output_rows,
                     uint32_t output_column) {
#if defined(DCTCODEC_IDCT_SSE2)
  if (idct_sse2<8>(object, component, block, output_rows, output_column)) return;
#endif
  idct_islow_plain(object, component, block, output_rows, output_column);
}

void jpeg_idct_16x16(jpeg_decompress_object *object, jpeg_component_record *component,
                     const jpeg_coef *block, jpeg_sample_array output_rows,
                     uint32_t output_column) {
#if defined(DCTCODEC_IDCT_SSE2)
  if (idct_sse2<16>(object, component, block, output_rows, output_column)) return;
#endif
  idct_16x16_plain(object, component, block, output_rows, output_column);
}

// The plain kernel of a size that has a faster variant (null otherwise).
inverse_dct_kernel idct_plain_kernel(int width, int height) {
  if (width == 4 && height == 4) return idct_4x4_plain;
  if (width == 8 && height == 8) return idct_islow_plain;
  if (width == 16 && height == 16) return idct_16x16_plain;
  return nullptr;
}
