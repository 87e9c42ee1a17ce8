// Accurate integer forward DCTs: the 8x8 kernel jpeg_fdct_islow (the
// Loeffler-Ligtenberg-Moschytz factorization) and the scaled kernels of every
// other block size from 1x1 to 16x16, square and 2:1 rectangular.
//
// Each kernel computes, for u < min(W, 8) and v < min(H, 8),
//   out(u, v) = (8 / W) (8 / H) a(u) a(v) sum_{r, c} (x[r][c] - center)
//               cos((2c + 1) u pi / 2W) cos((2r + 1) v pi / 2H),
// a(0) = 1, a(k) = sqrt(2): eight times the orthonormal DCT at 8x8, and the
// same DC level (64 x (x - center)) for a uniform block at every size, so
// that one set of divisors (quantizer x 8) serves them all. Other entries of
// the work block are 0.
//
// Fixed point: constants are real values x 8192 (13 fraction bits). A row
// pass keeps sR extra bits (its outputs descaled by 13 - sR), the column pass
// removes them again with its own sC (descaled by 13 + sC); the column
// constants carry the factor (8 / W) (8 / H) 2^(sC - sR). Each descaling adds
// half before the arithmetic right shift. Samples are level-shifted when they
// are loaded; the sums and differences of the factorizations cancel the
// shift exactly, so this equals folding it into the DC term.
//
// Headroom: with 8-bit samples every intermediate value stays below 2^30 in
// the 32-bit dct_work_value (the largest, 16x16's column pass, near 2^30);
// with 12-bit samples 16 times larger, hence the 64-bit work value there.
// Left shifts of possibly negative values are written as multiplications.
#include <type_traits>

#include "dctcodec_internal.h"
#if DCTCODEC_SSE2
#include <emmintrin.h>
#endif
#if DCTCODEC_COMPRESS_SIMD
#include "jsimd_sse2.h"
#endif

namespace {

constexpr int P = dct_pass1_bits;

// Arithmetic right shift by n with rounding: (x + 2^(n-1)) >> n.
inline dct_work_value descale(dct_work_value x, int n) {
  return (x + (static_cast<dct_work_value>(1) << (n - 1))) >> n;
}
// x shifted left by n, as a multiplication (x may be negative).
inline dct_work_value upscale(dct_work_value x, int n) {
  return x * (static_cast<dct_work_value>(1) << n);
}

// ---- One-dimensional passes ---------------------------------------------------
// A pass reads N inputs at x[0], x[xs], ... and writes min(N, 8) outputs at
// y[0], y[ys], .... A row pass (Row true) keeps s extra bits, a column pass
// removes s bits.

// The 8-point Loeffler-Ligtenberg-Moschytz factorization.
template <bool Row>
inline void pass8(const dct_work_value *x, int xs, dct_work_value *y, int ys, int s) {
  const int n = Row ? 13 - s : 13 + s;
  const dct_work_value x0 = x[0], x1 = x[xs], x2 = x[2 * xs], x3 = x[3 * xs];
  const dct_work_value x4 = x[4 * xs], x5 = x[5 * xs], x6 = x[6 * xs], x7 = x[7 * xs];
  const dct_work_value e0 = x0 + x7, e1 = x1 + x6, e2 = x2 + x5, e3 = x3 + x4;
  const dct_work_value o0 = x0 - x7, o1 = x1 - x6, o2 = x2 - x5, o3 = x3 - x4;
  // Even part.
  const dct_work_value a = e0 + e3, b = e0 - e3, c = e1 + e2, d = e1 - e2;
  if (Row) {
    y[0] = upscale(a + c, s);
    y[4 * ys] = upscale(a - c, s);
  } else {
    y[0] = descale(a + c, s);
    y[4 * ys] = descale(a - c, s);
  }
  dct_work_value z = (b + d) * 4433 + (static_cast<dct_work_value>(1) << (n - 1));
  y[2 * ys] = (z + b * 6270) >> n;
  y[6 * ys] = (z - d * 15137) >> n;
  // Odd part.
  z = (o0 + o1 + o2 + o3) * 9633 + (static_cast<dct_work_value>(1) << (n - 1));
  const dct_work_value p = z - (o0 + o2) * 3196;
  const dct_work_value q = z - (o1 + o3) * 16069;
  const dct_work_value u = (o0 + o3) * -7373;
  const dct_work_value w = (o1 + o2) * -20995;
  y[ys] = (o0 * 12299 + u + p) >> n;
  y[3 * ys] = (o1 * 25172 + w + q) >> n;
  y[5 * ys] = (o2 * 16819 + w + p) >> n;
  y[7 * ys] = (o3 * 2446 + u + q) >> n;
}

// The 4-point transform: the even part of the 8-point one.
template <bool Row>
inline void pass4(const dct_work_value *x, int xs, dct_work_value *y, int ys, int s) {
  const int n = Row ? 13 - s : 13 + s;
  const dct_work_value t0 = x[0] + x[3 * xs], t1 = x[xs] + x[2 * xs];
  const dct_work_value d0 = x[0] - x[3 * xs], d1 = x[xs] - x[2 * xs];
  if (Row) {
    y[0] = upscale(t0 + t1, s);
    y[2 * ys] = upscale(t0 - t1, s);
  } else {
    y[0] = descale(t0 + t1, s);
    y[2 * ys] = descale(t0 - t1, s);
  }
  const dct_work_value z = (d0 + d1) * 4433 + (static_cast<dct_work_value>(1) << (n - 1));
  y[ys] = (z + d0 * 6270) >> n;
  y[3 * ys] = (z - d1 * 15137) >> n;
}

// The 3-point transform with the constants of its pass: k0 for the DC, k1 for
// sqrt(2) cos(pi/6), k2 for sqrt(2) cos(pi/3), each with the pass's factor.
inline void pass3(const dct_work_value *x, int xs, dct_work_value *y, int ys, int n,
                  int32_t k0, int32_t k1, int32_t k2) {
  const dct_work_value x0 = x[0], x1 = x[xs], x2 = x[2 * xs];
  y[0] = descale((x0 + x1 + x2) * k0, n);
  y[ys] = descale((x0 - x2) * k1, n);
  y[2 * ys] = descale((x0 + x2 - 2 * x1) * k2, n);
}

// Any other size: the definition evaluated with 13-bit constants, folded by
// the symmetry of the cosines (even frequencies from the sums of mirrored
// inputs, odd ones from their differences). k holds min(N, 8) rows of
// (N + 1) / 2 constants: round(8192 x factor x a(u) cos((2c + 1) u pi / 2N)).
template <int N>
inline void pass_generic(const dct_work_value *x, int xs, dct_work_value *y, int ys, int n,
                         const int32_t *k) {
  constexpr int half = N / 2;
  constexpr int cols = (N + 1) / 2;
  constexpr int outs = N < 8 ? N : 8;
  dct_work_value sum[half > 0 ? half : 1], diff[half > 0 ? half : 1];
  for (int c = 0; c < half; ++c) {
    sum[c] = x[c * xs] + x[(N - 1 - c) * xs];
    diff[c] = x[c * xs] - x[(N - 1 - c) * xs];
  }
  for (int u = 0; u < outs; ++u) {
    const int32_t *ku = k + u * cols;
    dct_work_value acc = 0;
    if ((u & 1) == 0) {
      for (int c = 0; c < half; ++c) acc += sum[c] * ku[c];
      if (N & 1) acc += x[half * xs] * ku[half];
    } else {
      for (int c = 0; c < half; ++c) acc += diff[c] * ku[c];
    }
    y[u * ys] = descale(acc, n);
  }
}

// Two passes over a W x H block: the row pass into an H x 8 intermediate
// block, then the column pass over its min(W, 8) columns into the work block.
template <int W, int H, typename RowPass, typename ColumnPass>
inline void two_pass(dct_work_value *work, jpeg_sample_array sample_rows,
                     uint32_t first_column, RowPass row_pass, ColumnPass column_pass) {
  constexpr int columns_out = W < 8 ? W : 8;
  dct_work_value middle[H * 8];
  for (int r = 0; r < H; ++r) {
    const jpeg_sample *in = sample_rows[r] + first_column;
    dct_work_value x[W];
    for (int c = 0; c < W; ++c) x[c] = static_cast<dct_work_value>(in[c]) - jpeg_sample_center;
    row_pass(x, 1, middle + r * 8, 1);
  }
  for (int i = 0; i < 64; ++i) work[i] = 0;
  for (int u = 0; u < columns_out; ++u) column_pass(middle + u, 8, work + u, 8);
}

// Level-shifted sample r, c of the block.
inline dct_work_value sample_at(jpeg_sample_array rows, uint32_t first_column, int r, int c) {
  return static_cast<dct_work_value>(rows[r][first_column + c]) - jpeg_sample_center;
}

// ---- Constant tables of the generic passes ------------------------------------------
// Entry [u][c] = round(8192 x factor x a(u) cos((2c + 1) u pi / 2N)) for
// c < (N + 1) / 2, rounded half away from zero so that mirrored constants are
// exact opposites. In each even row but the first, the constants (the pairs
// counted twice) are nudged by a unit where rounding left their sum non-zero,
// each onto the neighbour of its real value nearest to it, so that a uniform
// input gives exactly 0 at every frequency but the DC; no constant is then
// more than 0.9 from its real value. Row passes have the factor 1; a column
// pass carries its kernel's (8 / W) (8 / H) 2^(sC - sR), named in the table.
// 5-point row pass
constexpr int32_t row_k5[5 * 3] = {
    8192, 8192, 8192,
    11018, 6810, 0,
    9373, -3580, -11586,
    6810, -11018, 0,
    3580, -9373, 11586,
};
// 6-point row pass
constexpr int32_t row_k6[6 * 3] = {
    8192, 8192, 8192,
    11190, 8192, 2998,
    10033, 0, -10033,
    8192, -8192, -8192,
    5792, -11585, 5793,
    2998, -8192, 11190,
};
// 7-point row pass
constexpr int32_t row_k7[7 * 4] = {
    8192, 8192, 8192, 8192,
    11295, 9058, 5027, 0,
    10438, 2578, -7223, -11586,
    9058, -5027, -11295, 0,
    7223, -10438, -2578, 11586,
    5027, -11295, 9058, 0,
    2578, -7223, 10438, -11586,
};
// 9-point row pass
constexpr int32_t row_k9[8 * 5] = {
    8192, 8192, 8192, 8192, 8192,
    11409, 10033, 7447, 3962, 0,
    10887, 5793, -2012, -8875, -11586,
    10033, 0, -10033, -10033, 0,
    8875, -5793, -10887, 2012, 11586,
    7447, -10033, -3962, 11409, 0,
    5793, -11585, 5792, 5793, -11586,
    3962, -10033, 11409, -7447, 0,
};
// 10-point row pass
constexpr int32_t row_k10[8 * 5] = {
    8192, 8192, 8192, 8192, 8192,
    11443, 10323, 8192, 5260, 1812,
    11018, 6810, 0, -6810, -11018,
    10323, 1812, -8192, -11443, -5260,
    9373, -3580, -11585, -3580, 9372,
    8192, -8192, -8192, 8192, 8192,
    6810, -11018, 0, 11018, -6810,
    5260, -11443, 8192, 1812, -10323,
};
// 11-point row pass
constexpr int32_t row_k11[8 * 6] = {
    8192, 8192, 8192, 8192, 8192, 8192,
    11467, 10538, 8756, 6263, 3264, 0,
    11116, 7587, 1649, -4813, -9746, -11586,
    10538, 3264, -6263, -11467, -8756, 0,
    9746, -1649, -11116, -7587, 4813, 11586,
    8756, -6263, -10538, 3264, 11467, 0,
    7587, -9746, -4813, 11116, 1649, -11586,
    6263, -11467, 3264, 8756, -10538, 0,
};
// 12-point row pass
constexpr int32_t row_k12[8 * 6] = {
    8192, 8192, 8192, 8192, 8192, 8192,
    11486, 10703, 9191, 7053, 4433, 1512,
    11190, 8192, 2998, -2998, -8192, -11190,
    10703, 4433, -4433, -10703, -10703, -4433,
    10033, 0, -10033, -10033, 0, 10033,
    9191, -4433, -11486, -1512, 10703, 7053,
    8192, -8192, -8192, 8192, 8192, -8192,
    7053, -10703, -1512, 11486, -4433, -9191,
};
// 13-point row pass
constexpr int32_t row_k13[8 * 7] = {
    8192, 8192, 8192, 8192, 8192, 8192, 8192,
    11501, 10832, 9534, 7682, 5384, 2773, 0,
    11249, 8672, 4108, -1397, -6581, -10258, -11586,
    10832, 5384, -2773, -9534, -11501, -7682, 0,
    10258, 1397, -8672, -11249, -4108, 6581, 11586,
    9534, -2773, -11501, -5384, 7682, 10832, 0,
    8672, -6581, -10258, 4108, 11249, -1397, -11586,
    7682, -9534, -5384, 10832, 2773, -11501, 0,
};
// 14-point row pass
constexpr int32_t row_k14[8 * 7] = {
    8192, 8192, 8192, 8192, 8192, 8192, 8192,
    11512, 10935, 9810, 8192, 6164, 3826, 1297,
    11295, 9058, 5027, 0, -5027, -9058, -11295,
    10935, 6164, -1297, -8192, -11512, -9810, -3826,
    10438, 2578, -7223, -11585, -7224, 2578, 10438,
    9810, -1297, -10935, -8192, 3826, 11512, 6164,
    9058, -5027, -11295, 0, 11295, 5027, -9058,
    8192, -8192, -8192, 8192, 8192, -8192, -8192,
};
// 15-point row pass
constexpr int32_t row_k15[8 * 8] = {
    8192, 8192, 8192, 8192, 8192, 8192, 8192, 8192,
    11522, 11018, 10033, 8610, 6810, 4712, 2409, 0,
    11332, 9373, 5793, 1211, -3580, -7752, -10584, -11586,
    11018, 6810, 0, -6810, -11018, -11018, -6810, 0,
    10584, 3580, -5793, -11332, -9373, -1211, 7752, 11586,
    10033, 0, -10033, -10033, 0, 10033, 10033, 0,
    9373, -3580, -11585, -3580, 9372, 9373, -3580, -11586,
    8610, -6810, -10033, 4712, 11018, -2409, -11522, 0,
};
// 16-point row pass
constexpr int32_t row_k16[8 * 8] = {
    8192, 8192, 8192, 8192, 8192, 8192, 8192, 8192,
    11529, 11086, 10217, 8956, 7350, 5461, 3363, 1136,
    11363, 9633, 6436, 2260, -2260, -6436, -9633, -11363,
    11086, 7350, 1136, -5461, -10217, -11529, -8956, -3363,
    10703, 4433, -4433, -10703, -10703, -4433, 4433, 10703,
    10217, 1136, -8956, -11086, -3363, 7350, 11529, 5461,
    9633, -2260, -11363, -6436, 6436, 11363, 2260, -9633,
    8956, -5461, -11086, 1136, 11529, 3363, -10217, -7350,
};
// 5-point column pass, factor 32/25
constexpr int32_t col_k5_32_25[5 * 3] = {
    10486, 10486, 10486,
    14103, 8716, 0,
    11997, -4582, -14830,
    8716, -14103, 0,
    4582, -11997, 14830,
};
// 6-point column pass, factor 16/9
constexpr int32_t col_k6_16_9[6 * 3] = {
    14564, 14564, 14564,
    19894, 14564, 5331,
    17837, 0, -17837,
    14564, -14564, -14564,
    10298, -20596, 10298,
    5331, -14564, 19894,
};
// 7-point column pass, factor 64/49
constexpr int32_t col_k7_64_49[7 * 4] = {
    10700, 10700, 10700, 10700,
    14752, 11830, 6565, 0,
    13633, 3367, -9434, -15132,
    11830, -6565, -14752, 0,
    9434, -13633, -3367, 15132,
    6565, -14752, 11830, 0,
    3367, -9434, 13633, -15132,
};
// 9-point column pass, factor 128/81
constexpr int32_t col_k9_128_81[8 * 5] = {
    12945, 12945, 12945, 12945, 12945,
    18029, 15855, 11768, 6262, 0,
    17203, 9154, -3179, -14024, -18308,
    15855, 0, -15855, -15855, 0,
    14024, -9154, -17203, 3179, 18308,
    11768, -15855, -6262, 18029, 0,
    9154, -18308, 9154, 9154, -18308,
    6262, -15855, 18029, -11768, 0,
};
// 10-point column pass, factor 32/25
constexpr int32_t col_k10_32_25[8 * 5] = {
    10486, 10486, 10486, 10486, 10486,
    14647, 13213, 10486, 6732, 2320,
    14103, 8716, 0, -8716, -14103,
    13213, 2320, -10486, -14647, -6732,
    11997, -4582, -14829, -4583, 11997,
    10486, -10486, -10486, 10486, 10486,
    8716, -14103, 0, 14103, -8716,
    6732, -14647, 10486, 2320, -13213,
};
// 11-point column pass, factor 128/121
constexpr int32_t col_k11_128_121[8 * 6] = {
    8666, 8666, 8666, 8666, 8666, 8666,
    12131, 11148, 9262, 6626, 3453, 0,
    11759, 8026, 1744, -5091, -10310, -12256,
    11148, 3453, -6626, -12131, -9262, 0,
    10310, -1744, -11759, -8026, 5091, 12256,
    9262, -6626, -11148, 3453, 12131, 0,
    8026, -10310, -5091, 11759, 1744, -12256,
    6626, -12131, 3453, 9262, -11148, 0,
};
// 12-point column pass, factor 8/9
constexpr int32_t col_k12_8_9[8 * 6] = {
    7282, 7282, 7282, 7282, 7282, 7282,
    10210, 9514, 8170, 6269, 3941, 1344,
    9947, 7282, 2665, -2665, -7282, -9947,
    9514, 3941, -3941, -9514, -9514, -3941,
    8918, 0, -8918, -8918, 0, 8918,
    8170, -3941, -10210, -1344, 9514, 6269,
    7282, -7282, -7282, 7282, 7282, -7282,
    6269, -9514, -1344, 10210, -3941, -8170,
};
// 13-point column pass, factor 128/169
constexpr int32_t col_k13_128_169[8 * 7] = {
    6205, 6205, 6205, 6205, 6205, 6205, 6205,
    8711, 8204, 7221, 5819, 4078, 2100, 0,
    8520, 6568, 3112, -1058, -4985, -7770, -8774,
    8204, 4078, -2100, -7221, -8711, -5819, 0,
    7770, 1058, -6568, -8520, -3112, 4985, 8774,
    7221, -2100, -8711, -4078, 5819, 8204, 0,
    6568, -4985, -7770, 3112, 8520, -1058, -8774,
    5819, -7221, -4078, 8204, 2100, -8711, 0,
};
// 14-point column pass, factor 32/49
constexpr int32_t col_k14_32_49[8 * 7] = {
    5350, 5350, 5350, 5350, 5350, 5350, 5350,
    7518, 7141, 6406, 5350, 4025, 2499, 847,
    7376, 5915, 3283, 0, -3283, -5915, -7376,
    7141, 4025, -847, -5350, -7518, -6406, -2499,
    6817, 1683, -4717, -7566, -4717, 1683, 6817,
    6406, -847, -7141, -5350, 2499, 7518, 4025,
    5915, -3283, -7376, 0, 7376, 3283, -5915,
    5350, -5350, -5350, 5350, 5350, -5350, -5350,
};
// 15-point column pass, factor 256/225
constexpr int32_t col_k15_256_225[8 * 8] = {
    9321, 9321, 9321, 9321, 9321, 9321, 9321, 9321,
    13109, 12536, 11415, 9796, 7748, 5361, 2741, 0,
    12893, 10664, 6591, 1378, -4073, -8820, -12042, -13182,
    12536, 7748, 0, -7748, -12536, -12536, -7748, 0,
    12042, 4073, -6591, -12893, -10664, -1378, 8820, 13182,
    11415, 0, -11415, -11415, 0, 11415, 11415, 0,
    10664, -4073, -13182, -4073, 10664, 10664, -4073, -13182,
    9796, -7748, -11415, 5361, 12536, -2741, -13109, 0,
};
// 16-point column pass, factor 1
constexpr int32_t col_k16[8 * 8] = {
    8192, 8192, 8192, 8192, 8192, 8192, 8192, 8192,
    11529, 11086, 10217, 8956, 7350, 5461, 3363, 1136,
    11363, 9633, 6436, 2260, -2260, -6436, -9633, -11363,
    11086, 7350, 1136, -5461, -10217, -11529, -8956, -3363,
    10703, 4433, -4433, -10703, -10703, -4433, 4433, 10703,
    10217, 1136, -8956, -11086, -3363, 7350, 11529, 5461,
    9633, -2260, -11363, -6436, 6436, 11363, 2260, -9633,
    8956, -5461, -11086, 1136, 11529, 3363, -10217, -7350,
};

// ---- Pass adapters ----------------------------------------------------------------
// Each returns a callable (x, xs, y, ys) for two_pass.
template <bool Row>
inline auto eight(int s) {
  return [s](const dct_work_value *x, int xs, dct_work_value *y, int ys) {
    pass8<Row>(x, xs, y, ys, s);
  };
}
template <bool Row>
inline auto four(int s) {
  return [s](const dct_work_value *x, int xs, dct_work_value *y, int ys) {
    pass4<Row>(x, xs, y, ys, s);
  };
}
// 3-point row pass keeping s bits; 3-point column pass with the factor 16/9
// (the only one that 3-point columns have) removing s bits.
inline auto three_row(int s) {
  return [s](const dct_work_value *x, int xs, dct_work_value *y, int ys) {
    pass3(x, xs, y, ys, 13 - s, 8192, 10033, 5793);
  };
}
inline auto three_column_16_9(int s) {
  return [s](const dct_work_value *x, int xs, dct_work_value *y, int ys) {
    pass3(x, xs, y, ys, 13 + s, 14564, 17837, 10298);
  };
}
// Generic row pass keeping s bits, generic column pass removing s bits.
template <int N>
inline auto generic_row(const int32_t *k, int s) {
  return [k, s](const dct_work_value *x, int xs, dct_work_value *y, int ys) {
    pass_generic<N>(x, xs, y, ys, 13 - s, k);
  };
}
template <int N>
inline auto generic_column(const int32_t *k, int s) {
  return [k, s](const dct_work_value *x, int xs, dct_work_value *y, int ys) {
    pass_generic<N>(x, xs, y, ys, 13 + s, k);
  };
}

}  // namespace

// ---- 8x8 -------------------------------------------------------------------------
// Row pass keeps P = dct_pass1_bits extra bits (descale 13 - P), the column
// pass removes them (13 + P): 11 then 15 with 8-bit samples, 12 then 14 with
// 12-bit samples.
void fdct_islow_plain(dct_work_value *work_block, jpeg_sample_array sample_rows,
                      uint32_t first_column) {
  two_pass<8, 8>(work_block, sample_rows, first_column, eight<true>(P), eight<false>(P));
}

#if DCTCODEC_COMPRESS_SIMD
namespace {

// The 8-point factorization on eight lanes at once (lane i one row, or one
// column, of the block): x[j] holds input j of each lane. Every output is the
// factorization's sum written out as sum_j x'[j] k[j] over the four sums (even
// outputs) or differences (odd outputs) of mirrored inputs, which is the same
// integer: the products are pmaddwd of interleaved pairs. The sums and
// differences fit 16 bits (row pass within +-255, column pass within +-8192
// with 8-bit samples); the products and their sums are 32-bit.
inline __m128i pair_k(int k0, int k1) {
  return _mm_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(static_cast<uint16_t>(k1)) << 16) |
                                             static_cast<uint16_t>(k0)));
}

struct pairs {
  __m128i lo01, hi01, lo23, hi23;  // (t0, t1) and (t2, t3) of lanes 0..3 and 4..7
};

inline pairs pairs_of(const __m128i t[4]) {
  return {_mm_unpacklo_epi16(t[0], t[1]), _mm_unpackhi_epi16(t[0], t[1]),
          _mm_unpacklo_epi16(t[2], t[3]), _mm_unpackhi_epi16(t[2], t[3])};
}

// t0 k0 + t1 k1 + t2 k2 + t3 k3 + round, arithmetically shifted right by n,
// as two vectors of four 32-bit lanes.
inline void weighted(const pairs &p, int k0, int k1, int k2, int k3, __m128i round, int n,
                     __m128i *lo, __m128i *hi) {
  const __m128i k01 = pair_k(k0, k1), k23 = pair_k(k2, k3);
  *lo = _mm_srai_epi32(
      _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(p.lo01, k01), _mm_madd_epi16(p.lo23, k23)), round),
      n);
  *hi = _mm_srai_epi32(
      _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(p.hi01, k01), _mm_madd_epi16(p.hi23, k23)), round),
      n);
}

// Outputs 1..3, 5..7 of the factorization (descaled by n) and the pairs of
// the even sums, from inputs x[0..7].
struct pass_terms {
  pairs even, odd;
};

inline pass_terms terms_of(const __m128i x[8]) {
  __m128i e[4], o[4];
  for (int j = 0; j < 4; ++j) {
    e[j] = _mm_add_epi16(x[j], x[7 - j]);
    o[j] = _mm_sub_epi16(x[j], x[7 - j]);
  }
  return {pairs_of(e), pairs_of(o)};
}

// The constants of outputs 2, 6 (over e0..e3) and 1, 3, 5, 7 (over o0..o3).
constexpr int k_even[2][4] = {{10703, 4433, -4433, -10703}, {4433, -10704, 10704, -4433}};
constexpr int k_odd[4][4] = {{11363, 9633, 6437, 2260},
                             {9633, -2259, -11362, -6436},
                             {6437, -11362, 2261, 9633},
                             {2260, -6436, 9633, -11363}};

inline void fdct_islow_sse2(int32_t *work_block, jpeg_sample_array sample_rows,
                            uint32_t first_column) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i center = _mm_set1_epi16(jpeg_sample_center);
  // Rows as vectors, transposed: x[c] lane r = sample (r, c) - center.
  __m128i rows[8], x[8];
  for (int r = 0; r < 8; ++r)
    rows[r] = _mm_sub_epi16(
        _mm_unpacklo_epi8(
            _mm_loadl_epi64(reinterpret_cast<const __m128i *>(sample_rows[r] + first_column)), zero),
        center);
  transpose_8x8_epi16(rows, x);
  // Row pass: y[u] lane r = output u of row r, keeping P bits.
  __m128i y[8];
  {
    const pass_terms t = terms_of(x);
    // a + c and a - c from the even sums, times 2^P, in 16 bits (within 4096).
    const __m128i ones = pair_k(1, 1), plus_minus = pair_k(1, -1), minus_plus = pair_k(-1, 1);
    const __m128i s_lo = _mm_add_epi32(_mm_madd_epi16(t.even.lo01, ones), _mm_madd_epi16(t.even.lo23, ones));
    const __m128i s_hi = _mm_add_epi32(_mm_madd_epi16(t.even.hi01, ones), _mm_madd_epi16(t.even.hi23, ones));
    const __m128i d_lo = _mm_add_epi32(_mm_madd_epi16(t.even.lo01, plus_minus),
                                       _mm_madd_epi16(t.even.lo23, minus_plus));
    const __m128i d_hi = _mm_add_epi32(_mm_madd_epi16(t.even.hi01, plus_minus),
                                       _mm_madd_epi16(t.even.hi23, minus_plus));
    y[0] = _mm_slli_epi16(_mm_packs_epi32(s_lo, s_hi), P);
    y[4] = _mm_slli_epi16(_mm_packs_epi32(d_lo, d_hi), P);
    const int n = 13 - P;
    const __m128i round = _mm_set1_epi32(1 << (n - 1));
    __m128i lo, hi;
    for (int i = 0; i < 2; ++i) {
      weighted(t.even, k_even[i][0], k_even[i][1], k_even[i][2], k_even[i][3], round, n, &lo, &hi);
      y[2 + 4 * i] = _mm_packs_epi32(lo, hi);
    }
    for (int i = 0; i < 4; ++i) {
      weighted(t.odd, k_odd[i][0], k_odd[i][1], k_odd[i][2], k_odd[i][3], round, n, &lo, &hi);
      y[1 + 2 * i] = _mm_packs_epi32(lo, hi);
    }
  }
  // Column pass: x[r] lane u = row output (r, u); output v of column u into
  // work_block[v * 8 + u], removing the P bits.
  transpose_8x8_epi16(y, x);
  const pass_terms t = terms_of(x);
  __m128i *out = reinterpret_cast<__m128i *>(work_block);
  {
    const __m128i round = _mm_set1_epi32(1 << (P - 1));
    __m128i lo, hi;
    weighted(t.even, 1, 1, 1, 1, round, P, &lo, &hi);
    _mm_storeu_si128(out + 0, lo);
    _mm_storeu_si128(out + 1, hi);
    weighted(t.even, 1, -1, -1, 1, round, P, &lo, &hi);
    _mm_storeu_si128(out + 8, lo);
    _mm_storeu_si128(out + 9, hi);
  }
  const int n = 13 + P;
  const __m128i round = _mm_set1_epi32(1 << (n - 1));
  __m128i lo, hi;
  for (int i = 0; i < 2; ++i) {
    weighted(t.even, k_even[i][0], k_even[i][1], k_even[i][2], k_even[i][3], round, n, &lo, &hi);
    _mm_storeu_si128(out + 2 * (2 + 4 * i), lo);
    _mm_storeu_si128(out + 2 * (2 + 4 * i) + 1, hi);
  }
  for (int i = 0; i < 4; ++i) {
    weighted(t.odd, k_odd[i][0], k_odd[i][1], k_odd[i][2], k_odd[i][3], round, n, &lo, &hi);
    _mm_storeu_si128(out + 2 * (1 + 2 * i), lo);
    _mm_storeu_si128(out + 2 * (1 + 2 * i) + 1, hi);
  }
}

}  // namespace
#endif

// SSE2 in the 8-bit build, the plain kernel elsewhere.
void jpeg_fdct_islow(dct_work_value *work_block, jpeg_sample_array sample_rows,
                     uint32_t first_column) {
#if DCTCODEC_COMPRESS_SIMD
  fdct_islow_sse2(work_block, sample_rows, first_column);
#else
  fdct_islow_plain(work_block, sample_rows, first_column);
#endif
}

// ---- The six smallest sizes: direct formulas, the same in both builds ---------------
void jpeg_fdct_1x1(dct_work_value *work_block, jpeg_sample_array sample_rows,
                   uint32_t first_column) {
  for (int i = 0; i < 64; ++i) work_block[i] = 0;
  work_block[0] = sample_at(sample_rows, first_column, 0, 0) * 64;
}

void jpeg_fdct_2x1(dct_work_value *work_block, jpeg_sample_array sample_rows,
                   uint32_t first_column) {
  for (int i = 0; i < 64; ++i) work_block[i] = 0;
  const dct_work_value x0 = sample_at(sample_rows, first_column, 0, 0);
  const dct_work_value x1 = sample_at(sample_rows, first_column, 0, 1);
  work_block[0] = (x0 + x1) * 32;
  work_block[1] = (x0 - x1) * 32;
}

void jpeg_fdct_1x2(dct_work_value *work_block, jpeg_sample_array sample_rows,
                   uint32_t first_column) {
  for (int i = 0; i < 64; ++i) work_block[i] = 0;
  const dct_work_value x0 = sample_at(sample_rows, first_column, 0, 0);
  const dct_work_value x1 = sample_at(sample_rows, first_column, 1, 0);
  work_block[0] = (x0 + x1) * 32;
  work_block[8] = (x0 - x1) * 32;
}

void jpeg_fdct_2x2(dct_work_value *work_block, jpeg_sample_array sample_rows,
                   uint32_t first_column) {
  for (int i = 0; i < 64; ++i) work_block[i] = 0;
  const dct_work_value a0 = sample_at(sample_rows, first_column, 0, 0);
  const dct_work_value a1 = sample_at(sample_rows, first_column, 0, 1);
  const dct_work_value b0 = sample_at(sample_rows, first_column, 1, 0);
  const dct_work_value b1 = sample_at(sample_rows, first_column, 1, 1);
  work_block[0] = (a0 + a1 + b0 + b1) * 16;
  work_block[1] = (a0 - a1 + b0 - b1) * 16;
  work_block[8] = (a0 + a1 - b0 - b1) * 16;
  work_block[9] = (a0 - a1 - b0 + b1) * 16;
}

namespace {
// 4-point transform of t[0..3] scaled by 8 (the DC and the middle even output
// shifted left by 3, the rotated ones descaled by 10), into y[0], y[ys], ...
inline void four_by_eight(const dct_work_value *t, dct_work_value *y, int ys) {
  const dct_work_value t0 = t[0] + t[3], t1 = t[1] + t[2];
  const dct_work_value d0 = t[0] - t[3], d1 = t[1] - t[2];
  y[0] = (t0 + t1) * 8;
  y[2 * ys] = (t0 - t1) * 8;
  const dct_work_value z = (d0 + d1) * 4433 + (1 << 9);
  y[ys] = (z + d0 * 6270) >> 10;
  y[3 * ys] = (z - d1 * 15137) >> 10;
}
}  // namespace

// Four columns, two rows: the 4-point transform of the column sums (output
// row 0) and of the column differences (output row 1).
void jpeg_fdct_4x2(dct_work_value *work_block, jpeg_sample_array sample_rows,
                   uint32_t first_column) {
  for (int i = 0; i < 64; ++i) work_block[i] = 0;
  dct_work_value sums[4], differences[4];
  for (int c = 0; c < 4; ++c) {
    const dct_work_value a = sample_at(sample_rows, first_column, 0, c);
    const dct_work_value b = sample_at(sample_rows, first_column, 1, c);
    sums[c] = a + b;
    differences[c] = a - b;
  }
  four_by_eight(sums, work_block, 1);
  four_by_eight(differences, work_block + 8, 1);
}

// Two columns, four rows: the 2-point step along each row, then the 4-point
// transform down the row sums (output column 0) and differences (column 1).
void jpeg_fdct_2x4(dct_work_value *work_block, jpeg_sample_array sample_rows,
                   uint32_t first_column) {
  for (int i = 0; i < 64; ++i) work_block[i] = 0;
  dct_work_value sums[4], differences[4];
  for (int r = 0; r < 4; ++r) {
    const dct_work_value a = sample_at(sample_rows, first_column, r, 0);
    const dct_work_value b = sample_at(sample_rows, first_column, r, 1);
    sums[r] = a + b;
    differences[r] = a - b;
  }
  four_by_eight(sums, work_block, 8);
  four_by_eight(differences, work_block + 1, 8);
}

// ---- Two-pass sizes: (row extra bits sR, column bits sC) as noted ------------------

#define DCTCODEC_FDCT_KERNEL(name, W, H, row, column)                             \
  void name(dct_work_value *work_block, jpeg_sample_array sample_rows,            \
            uint32_t first_column) {                                              \
    two_pass<W, H>(work_block, sample_rows, first_column, row, column);           \
  }

// sR = P + 2, sC = P; column factor 16/9.
DCTCODEC_FDCT_KERNEL(jpeg_fdct_3x3, 3, 3, three_row(P + 2), three_column_16_9(P))
// sR = P + 2, sC = P; factor 1.
DCTCODEC_FDCT_KERNEL(jpeg_fdct_4x4, 4, 4, four<true>(P + 2), four<false>(P))
// sR = P + 1, sC = P; factor 32/25.
DCTCODEC_FDCT_KERNEL(jpeg_fdct_5x5, 5, 5, generic_row<5>(row_k5, P + 1),
                     generic_column<5>(col_k5_32_25, P))
// sR = sC = P; factor 16/9.
DCTCODEC_FDCT_KERNEL(jpeg_fdct_6x6, 6, 6, generic_row<6>(row_k6, P),
                     generic_column<6>(col_k6_16_9, P))
// sR = sC = P; factor 64/49.
DCTCODEC_FDCT_KERNEL(jpeg_fdct_7x7, 7, 7, generic_row<7>(row_k7, P),
                     generic_column<7>(col_k7_64_49, P))
// sR = 1, sC = 2 in both builds; factors 128/81, 32/25, 128/121.
DCTCODEC_FDCT_KERNEL(jpeg_fdct_9x9, 9, 9, generic_row<9>(row_k9, 1),
                     generic_column<9>(col_k9_128_81, 2))
DCTCODEC_FDCT_KERNEL(jpeg_fdct_10x10, 10, 10, generic_row<10>(row_k10, 1),
                     generic_column<10>(col_k10_32_25, 2))
DCTCODEC_FDCT_KERNEL(jpeg_fdct_11x11, 11, 11, generic_row<11>(row_k11, 1),
                     generic_column<11>(col_k11_128_121, 2))
// sR = 0, sC = 1 in both builds; factors 8/9, 128/169, 32/49.
DCTCODEC_FDCT_KERNEL(jpeg_fdct_12x12, 12, 12, generic_row<12>(row_k12, 0),
                     generic_column<12>(col_k12_8_9, 1))
DCTCODEC_FDCT_KERNEL(jpeg_fdct_13x13, 13, 13, generic_row<13>(row_k13, 0),
                     generic_column<13>(col_k13_128_169, 1))
DCTCODEC_FDCT_KERNEL(jpeg_fdct_14x14, 14, 14, generic_row<14>(row_k14, 0),
                     generic_column<14>(col_k14_32_49, 1))
// sR = 0, sC = 2; factor 256/225.
DCTCODEC_FDCT_KERNEL(jpeg_fdct_15x15, 15, 15, generic_row<15>(row_k15, 0),
                     generic_column<15>(col_k15_256_225, 2))
// sR = P, sC = P + 2; factor 1.
DCTCODEC_FDCT_KERNEL(fdct_16x16_plain, 16, 16, generic_row<16>(row_k16, P),
                     generic_column<16>(col_k16, P + 2))
// sR = P, sC = P + 1; factor 1 (the 8-point passes are jpeg_fdct_islow's).
DCTCODEC_FDCT_KERNEL(fdct_16x8_plain, 16, 8, generic_row<16>(row_k16, P), eight<false>(P + 1))
DCTCODEC_FDCT_KERNEL(jpeg_fdct_8x16, 8, 16, eight<true>(P), generic_column<16>(col_k16, P + 1))
// sR = P, sC = P + 1; factor 64/49.
DCTCODEC_FDCT_KERNEL(jpeg_fdct_14x7, 14, 7, generic_row<14>(row_k14, P),
                     generic_column<7>(col_k7_64_49, P + 1))
// sR = sC = P; factor 32/49.
DCTCODEC_FDCT_KERNEL(jpeg_fdct_7x14, 7, 14, generic_row<7>(row_k7, P),
                     generic_column<14>(col_k14_32_49, P))
// sR = P, sC = P + 1; factor 16/9.
DCTCODEC_FDCT_KERNEL(jpeg_fdct_12x6, 12, 6, generic_row<12>(row_k12, P),
                     generic_column<6>(col_k6_16_9, P + 1))
// sR = sC = P; factor 8/9.
DCTCODEC_FDCT_KERNEL(jpeg_fdct_6x12, 6, 12, generic_row<6>(row_k6, P),
                     generic_column<12>(col_k12_8_9, P))
// sR = sC = P; factor 32/25.
DCTCODEC_FDCT_KERNEL(jpeg_fdct_10x5, 10, 5, generic_row<10>(row_k10, P),
                     generic_column<5>(col_k5_32_25, P))
DCTCODEC_FDCT_KERNEL(jpeg_fdct_5x10, 5, 10, generic_row<5>(row_k5, P),
                     generic_column<10>(col_k10_32_25, P))
// sR = P + 1, sC = P; factor 1.
DCTCODEC_FDCT_KERNEL(jpeg_fdct_8x4, 8, 4, eight<true>(P + 1), four<false>(P))
DCTCODEC_FDCT_KERNEL(jpeg_fdct_4x8, 4, 8, four<true>(P + 1), eight<false>(P))
// sR = P + 1, sC = P; factor 16/9.
DCTCODEC_FDCT_KERNEL(jpeg_fdct_6x3, 6, 3, generic_row<6>(row_k6, P + 1), three_column_16_9(P))
DCTCODEC_FDCT_KERNEL(jpeg_fdct_3x6, 3, 6, three_row(P + 1),
                     generic_column<6>(col_k6_16_9, P))

#undef DCTCODEC_FDCT_KERNEL

// ---- Faster variants of the sizes that subsampled chroma takes by default ----------
// 16x16 (4:2:0) and 16x8 (4:2:2) compute the same integer sums as the plain
// kernels above, laid out so that the compiler can work on many rows (then
// many columns) at once: the row pass keeps the rows in the innermost loop,
// and the column pass the columns. Integer sums are exact, so the order of
// the additions does not change a bit; fdct_plain_kernel gives the plain
// kernels to the tests that compare them.
namespace {

// The sums and differences of mirrored inputs of both passes: with 8-bit
// samples they stay within 16 bits (row inputs within +-256, row outputs
// within +-8192, so column inputs within +-16384), which lets the compiler
// multiply eight at a time; the products and sums stay in dct_work_value.
typedef std::conditional<(jpeg_sample_max < 256), int16_t, dct_work_value>::type lane_term;

// The 16-point row pass over H rows: middle[u][r] for u < 8.
template <int H>
inline void row16_lanes(jpeg_sample_array sample_rows, uint32_t first_column,
                        dct_work_value (*middle)[H]) {
  lane_term sums[8][H], differences[8][H];
  for (int r = 0; r < H; ++r) {
    const jpeg_sample *in = sample_rows[r] + first_column;
    for (int c = 0; c < 8; ++c) {
      const dct_work_value a = static_cast<dct_work_value>(in[c]) - jpeg_sample_center;
      const dct_work_value b = static_cast<dct_work_value>(in[15 - c]) - jpeg_sample_center;
      sums[c][r] = static_cast<lane_term>(a + b);
      differences[c][r] = static_cast<lane_term>(a - b);
    }
  }
  const int n = 13 - P;
  for (int u = 0; u < 8; ++u) {
    const int32_t *k = row_k16 + u * 8;
    lane_term (*terms)[H] = (u & 1) ? differences : sums;
    dct_work_value acc[H] = {};
    for (int c = 0; c < 8; ++c)
      for (int r = 0; r < H; ++r)
        acc[r] += static_cast<dct_work_value>(terms[c][r]) * static_cast<lane_term>(k[c]);
    for (int r = 0; r < H; ++r) middle[u][r] = descale(acc[r], n);
  }
}

}  // namespace

namespace {

inline void fdct_16x16_lanes(dct_work_value *work_block, jpeg_sample_array sample_rows,
                             uint32_t first_column) {
  dct_work_value middle[8][16];
  row16_lanes<16>(sample_rows, first_column, middle);
  // Column pass with the 8 columns innermost.
  lane_term sums[8][8], differences[8][8];
  for (int r = 0; r < 8; ++r)
    for (int u = 0; u < 8; ++u) {
      sums[r][u] = static_cast<lane_term>(middle[u][r] + middle[u][15 - r]);
      differences[r][u] = static_cast<lane_term>(middle[u][r] - middle[u][15 - r]);
    }
  const int n = 13 + P + 2;
  for (int v = 0; v < 8; ++v) {
    const int32_t *k = col_k16 + v * 8;
    lane_term (*terms)[8] = (v & 1) ? differences : sums;
    dct_work_value acc[8] = {};
    for (int r = 0; r < 8; ++r)
      for (int u = 0; u < 8; ++u)
        acc[u] += static_cast<dct_work_value>(terms[r][u]) * static_cast<lane_term>(k[r]);
    for (int u = 0; u < 8; ++u) work_block[v * 8 + u] = descale(acc[u], n);
  }
}

#if DCTCODEC_SSE2
#define DCTCODEC_FDCT16_SSE2 1
// 16x16 with SSE2 for 8-bit samples: eight 16-bit products at a time
// (pmaddwd), the same integer sums as the plain kernel. Row r's 16 samples
// fold into eight sums and eight differences; each output of the row pass is
// one pmaddwd of them with its constants and a horizontal sum. The row
// outputs, at most 8192 in magnitude, are kept as 16-bit lanes in the order
// u = 0, 2, 4, 6, 1, 3, 5, 7; the column pass folds rows r and 15 - r (sums
// within +-16384) and multiplies pairs of rows across the eight columns.
inline __m128i horizontal_sums(__m128i m0, __m128i m1, __m128i m2, __m128i m3) {
  const __m128i a = _mm_add_epi32(_mm_unpacklo_epi32(m0, m1), _mm_unpackhi_epi32(m0, m1));
  const __m128i b = _mm_add_epi32(_mm_unpacklo_epi32(m2, m3), _mm_unpackhi_epi32(m2, m3));
  return _mm_add_epi32(_mm_unpacklo_epi64(a, b), _mm_unpackhi_epi64(a, b));
}

inline __m128i row_constants(int u) {
  const int32_t *k = row_k16 + u * 8;
  return _mm_setr_epi16(static_cast<int16_t>(k[0]), static_cast<int16_t>(k[1]),
                        static_cast<int16_t>(k[2]), static_cast<int16_t>(k[3]),
                        static_cast<int16_t>(k[4]), static_cast<int16_t>(k[5]),
                        static_cast<int16_t>(k[6]), static_cast<int16_t>(k[7]));
}

inline __m128i pair_constants(int v, int p) {
  const int32_t *k = col_k16 + v * 8;
  const uint32_t low = static_cast<uint16_t>(static_cast<int16_t>(k[2 * p]));
  const uint32_t high = static_cast<uint16_t>(static_cast<int16_t>(k[2 * p + 1]));
  return _mm_set1_epi32(static_cast<int32_t>(low | (high << 16)));
}

[[maybe_unused]] inline void fdct_16x16_sse2(int32_t *work_block, jpeg_sample_array sample_rows,
                            uint32_t first_column) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i center = _mm_set1_epi16(jpeg_sample_center);
  __m128i k_row[8];
  for (int u = 0; u < 8; ++u) k_row[u] = row_constants(u);
  const __m128i row_half = _mm_set1_epi32(1 << (13 - P - 1));
  __m128i rows[16];
  for (int r = 0; r < 16; ++r) {
    const __m128i v =
        _mm_loadu_si128(reinterpret_cast<const __m128i *>(sample_rows[r] + first_column));
    const __m128i lo = _mm_sub_epi16(_mm_unpacklo_epi8(v, zero), center);
    __m128i hi = _mm_sub_epi16(_mm_unpackhi_epi8(v, zero), center);
    // hi reversed: columns 15, 14, ..., 8.
    hi = _mm_shuffle_epi32(hi, _MM_SHUFFLE(1, 0, 3, 2));
    hi = _mm_shufflelo_epi16(hi, _MM_SHUFFLE(0, 1, 2, 3));
    hi = _mm_shufflehi_epi16(hi, _MM_SHUFFLE(0, 1, 2, 3));
    const __m128i sums = _mm_add_epi16(lo, hi);
    const __m128i differences = _mm_sub_epi16(lo, hi);
    const __m128i even = horizontal_sums(
        _mm_madd_epi16(sums, k_row[0]), _mm_madd_epi16(sums, k_row[2]),
        _mm_madd_epi16(sums, k_row[4]), _mm_madd_epi16(sums, k_row[6]));
    const __m128i odd = horizontal_sums(
        _mm_madd_epi16(differences, k_row[1]), _mm_madd_epi16(differences, k_row[3]),
        _mm_madd_epi16(differences, k_row[5]), _mm_madd_epi16(differences, k_row[7]));
    rows[r] = _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(even, row_half), 13 - P),
                              _mm_srai_epi32(_mm_add_epi32(odd, row_half), 13 - P));
  }
  // Column pass: pairs of folded rows, interleaved for pmaddwd.
  __m128i sum_pairs_lo[4], sum_pairs_hi[4], difference_pairs_lo[4], difference_pairs_hi[4];
  for (int p = 0; p < 4; ++p) {
    const __m128i s0 = _mm_add_epi16(rows[2 * p], rows[15 - 2 * p]);
    const __m128i s1 = _mm_add_epi16(rows[2 * p + 1], rows[14 - 2 * p]);
    const __m128i d0 = _mm_sub_epi16(rows[2 * p], rows[15 - 2 * p]);
    const __m128i d1 = _mm_sub_epi16(rows[2 * p + 1], rows[14 - 2 * p]);
    sum_pairs_lo[p] = _mm_unpacklo_epi16(s0, s1);
    sum_pairs_hi[p] = _mm_unpackhi_epi16(s0, s1);
    difference_pairs_lo[p] = _mm_unpacklo_epi16(d0, d1);
    difference_pairs_hi[p] = _mm_unpackhi_epi16(d0, d1);
  }
  const int n = 13 + P + 2;
  const __m128i column_half = _mm_set1_epi32(1 << (n - 1));
  for (int v = 0; v < 8; ++v) {
    const __m128i *lo = (v & 1) ? difference_pairs_lo : sum_pairs_lo;
    const __m128i *hi = (v & 1) ? difference_pairs_hi : sum_pairs_hi;
    __m128i even = column_half, odd = column_half;  // lanes u = 0, 2, 4, 6 and 1, 3, 5, 7
    for (int p = 0; p < 4; ++p) {
      const __m128i k = pair_constants(v, p);
      even = _mm_add_epi32(even, _mm_madd_epi16(lo[p], k));
      odd = _mm_add_epi32(odd, _mm_madd_epi16(hi[p], k));
    }
    even = _mm_srai_epi32(even, n);
    odd = _mm_srai_epi32(odd, n);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(work_block + v * 8),
                     _mm_unpacklo_epi32(even, odd));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(work_block + v * 8 + 4),
                     _mm_unpackhi_epi32(even, odd));
  }
}
#endif

}  // namespace

void jpeg_fdct_16x16(dct_work_value *work_block, jpeg_sample_array sample_rows,
                     uint32_t first_column) {
#if defined(DCTCODEC_FDCT16_SSE2)
  if constexpr (std::is_same<jpeg_sample, unsigned char>::value &&
                std::is_same<dct_work_value, int32_t>::value) {
    fdct_16x16_sse2(reinterpret_cast<int32_t *>(work_block), sample_rows, first_column);
    return;
  }
#endif
  fdct_16x16_lanes(work_block, sample_rows, first_column);
}

void jpeg_fdct_16x8(dct_work_value *work_block, jpeg_sample_array sample_rows,
                    uint32_t first_column) {
  dct_work_value middle[8][8];
  row16_lanes<8>(sample_rows, first_column, middle);
  for (int u = 0; u < 8; ++u) pass8<false>(middle[u], 1, work_block + u, 8, P + 1);
}

// The portable form of the faster 16x16 kernel (the SSE2 one takes its place
// in the 8-bit build where SSE2 is there).
void fdct_16x16_portable(dct_work_value *work_block, jpeg_sample_array sample_rows,
                         uint32_t first_column) {
  fdct_16x16_lanes(work_block, sample_rows, first_column);
}

// The plain kernel of a size that has a faster variant (null otherwise).
forward_dct_kernel fdct_plain_kernel(int width, int height) {
  if (width == 16 && height == 16) return fdct_16x16_plain;
  if (width == 16 && height == 8) return fdct_16x8_plain;
  return nullptr;
}
