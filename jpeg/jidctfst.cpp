// Fast integer inverse DCT (8x8): the Arai-Agui-Nakajima scaled transform with
// 8-bit constants, every product truncated (arithmetic shift, no rounding
// term). The least accurate and the quickest of the three 8x8 kernels.
//
// Fixed point: the manager's multipliers are q x aanscales / 2^(14 -
// fast_idct_mult_bits); dequantization keeps dct_pass1_bits fraction bits
// (2 in the 8-bit build; in the 12-bit build the product is shifted down by
// 12 to 1 bit). Pass 1 transforms the columns into 32-bit work values
// without descaling; pass 2 transforms the rows, adds the level shift to the
// DC term and divides by 2^(dct_pass1_bits + 3), which also holds the 1/8 of
// the 2-D transform. All products and sums are 64-bit, so corrupt
// coefficients only wrap (at the 32-bit work values and at the range mask).
//
// SSE2, 8-bit build: the whole block on eight 16-bit lanes, taken only when
// the block's values keep every multiplied sum within a lane; other blocks go
// to the plain kernel.
#include "dctcodec_internal.h"
#include "jidctaan.h"

#if DCTCODEC_SSE2 && jpeg_sample_bits == 8
#include <emmintrin.h>
#include "jsimd_sse2.h"
#define DCTCODEC_IDCT_IFAST_SSE2 1
#endif

namespace {

constexpr int P = dct_pass1_bits;

// Added to a row's DC term in pass 2: the level shift to idct_range_center at
// the work scaling, plus half of the final divisor (16400 or 131080).
constexpr int64_t pass2_bias =
    (int64_t{idct_range_center} << (P + 3)) + (int64_t{1} << (P + 2));
constexpr int pass2_shift = P + 3;
constexpr int range_offset = idct_range_center - jpeg_sample_center;

// A descaled value is the sample minus jpeg_sample_center plus
// idct_range_center; the mask folds it into the clamp table's reach.
inline jpeg_sample range_limit(const jpeg_sample *clamp, int64_t v) {
  return clamp[static_cast<int>(v & idct_range_mask) - range_offset];
}

inline int64_t dequantize(jpeg_coef coefficient, fast_idct_multiplier multiplier) {
  return (int64_t{coefficient} * multiplier) >> (fast_idct_mult_bits - P);
}

// 64-bit values; constants x 256 (362, 473, 277, 669), products truncated.
struct wide_arithmetic {
  using value = int64_t;
  static value add(value a, value b) { return a + b; }
  static value sub(value a, value b) { return a - b; }
  static value mul_1_414(value x) { return (x * 362) >> 8; }
  static value mul_1_848(value x) { return (x * 473) >> 8; }
  static value mul_1_082(value x) { return (x * 277) >> 8; }
  static value mul_2_613(value x) { return (x * 669) >> 8; }
};

}  // namespace

void idct_ifast_plain(jpeg_decompress_object *object, jpeg_component_record *component,
                      const jpeg_coef *coefficient_block, jpeg_sample_array output_rows,
                      uint32_t output_column) {
  const fast_idct_multiplier *multipliers =
      static_cast<const fast_idct_multiplier *>(component->dct_scale_table);
  int32_t work[64];
  // Pass 1: columns. A column whose AC coefficients are all 0 is its DC.
  for (int u = 0; u < 8; ++u) {
    const jpeg_coef *c = coefficient_block + u;
    const fast_idct_multiplier *m = multipliers + u;
    if ((c[8] | c[16] | c[24] | c[32] | c[40] | c[48] | c[56]) == 0) {
      const int32_t dc = static_cast<int32_t>(dequantize(c[0], m[0]));
      for (int r = 0; r < 8; ++r) work[r * 8 + u] = dc;
      continue;
    }
    int64_t x[8], out[8];
    for (int v = 0; v < 8; ++v) x[v] = dequantize(c[v * 8], m[v * 8]);
    aan_inverse_8<wide_arithmetic>(x, out);
    for (int r = 0; r < 8; ++r) work[r * 8 + u] = static_cast<int32_t>(out[r]);
  }
  // Pass 2: rows. A row whose AC terms are all 0 is one sample value.
  const jpeg_sample *clamp = object->clamp_table;
  for (int r = 0; r < 8; ++r) {
    const int32_t *w = work + r * 8;
    jpeg_sample *out_row = output_rows[r] + output_column;
    const int64_t dc = w[0] + pass2_bias;
    if ((w[1] | w[2] | w[3] | w[4] | w[5] | w[6] | w[7]) == 0) {
      const jpeg_sample sample = range_limit(clamp, dc >> pass2_shift);
      for (int j = 0; j < 8; ++j) out_row[j] = sample;
      continue;
    }
    const int64_t x[8] = {dc, w[1], w[2], w[3], w[4], w[5], w[6], w[7]};
    int64_t out[8];
    aan_inverse_8<wide_arithmetic>(x, out);
    for (int j = 0; j < 8; ++j) out_row[j] = range_limit(clamp, out[j] >> pass2_shift);
  }
}

#if defined(DCTCODEC_IDCT_IFAST_SSE2)
namespace {

// Eight 16-bit lanes that wrap. A truncated product floor(x k / 256) is
// n x + floor(x k' / 256) with k' = k - 256 n chosen so that k' x 256 fits a
// lane; _mm_mulhi_epi16 by k' x 256 gives floor(x k' / 256) exactly for any
// lane value x: 362 = 256 + 106, 473 = 512 - 39, 277 = 256 + 21,
// 669 = 768 - 99. Sums wrap modulo 2^16, which loses nothing but the
// multiplied sums (they must be exact, see the lane check) and the bits above
// the ones the range mask keeps.
struct lane_arithmetic {
  using value = __m128i;
  static value add(value a, value b) { return _mm_add_epi16(a, b); }
  static value sub(value a, value b) { return _mm_sub_epi16(a, b); }
  static value mul_1_414(value x) {
    return _mm_add_epi16(x, _mm_mulhi_epi16(x, _mm_set1_epi16(106 * 256)));
  }
  static value mul_1_848(value x) {
    return _mm_add_epi16(_mm_add_epi16(x, x), _mm_mulhi_epi16(x, _mm_set1_epi16(-39 * 256)));
  }
  static value mul_1_082(value x) {
    return _mm_add_epi16(x, _mm_mulhi_epi16(x, _mm_set1_epi16(21 * 256)));
  }
  static value mul_2_613(value x) {
    const value twice = _mm_add_epi16(x, x);
    return _mm_add_epi16(_mm_add_epi16(twice, x), _mm_mulhi_epi16(x, _mm_set1_epi16(-99 * 256)));
  }
};

inline int16_t low_16_bits_of_product(jpeg_coef coefficient, fast_idct_multiplier multiplier) {
  const uint32_t product =
      static_cast<uint32_t>(coefficient) * static_cast<uint32_t>(multiplier);
  return static_cast<int16_t>(static_cast<uint16_t>(product));
}

// The lane check. Only the sums that reach a product must be exact on lanes:
// in pass 1 x2 - x6 and sums of x1, x3, x5, x7 (up to four terms), in pass 2
// the same of the work values w1, w2, w3, w5, w6, w7 of each row. Entries
// x0 and x4 of columns 0 and 4 only ever enter sums, so they may be anything.
//  1. Every other dequantized value lies in -8192 .. 8191: four-term sums
//     stay within a lane.
//  2. A pass-1 output (work value) of column u is, before truncation, a
//     combination of the column's x[v] with coefficients at most
//     G = {1, 1, 1, 1.1796875, 1, 1.765625, 2.4140625, 5.02734375} in
//     magnitude, and the truncations move it by at most 3; so |w_u| <
//     S_u = sum_v G[v] |x[v]| + 3. S_u is taken as 8 x sum_v floor(|x[v]|
//     x 8192 G[v] / 65536) + 64 + 3 (one unsigned high product per term).
//     The multiplied pass-2 sums are exact when S_1 + S_3 + S_5 + S_7 and
//     S_2 + S_6 stay below 32768.
// Photographic blocks pass (the largest AC terms of real images stay well
// inside); blocks of extreme or corrupt coefficients take the plain kernel.
constexpr int odd_column_limit = (32767 - 4 * (64 + 3)) / 8;   // 4062
constexpr int even_column_limit = (32767 - 2 * (64 + 3)) / 8;  // 4079
const uint16_t column_gain[8] = {8192, 8192, 8192, 9664, 8192, 14464, 19776, 41184};

// Dequantizes the block into rows x[0..7] (lanes = columns, values modulo
// 2^16); false when the block fails the lane check.
inline bool dequantize_lanes(const jpeg_coef *block, const fast_idct_multiplier *multipliers,
                             __m128i x[8]) {
  const __m128i zero = _mm_setzero_si128();
  // Rows 0 and 4: lanes 0 and 4 are free.
  const __m128i checked_of_free_rows = _mm_setr_epi16(0, -1, -1, -1, 0, -1, -1, -1);
  __m128i outside = zero;
  __m128i scaled_sums = zero;  // lane u: sum_v floor(|x[v]| x gain / 65536)
  for (int v = 0; v < 8; ++v) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(block + v * 8));
    // Multipliers beyond a lane saturate: with a non-zero coefficient the
    // product then fails the range test, with a zero one it is 0 anyway.
    const __m128i m = _mm_packs_epi32(
        _mm_loadu_si128(reinterpret_cast<const __m128i *>(multipliers + v * 8)),
        _mm_loadu_si128(reinterpret_cast<const __m128i *>(multipliers + v * 8 + 4)));
    const __m128i low = _mm_mullo_epi16(c, m);
    const __m128i high = _mm_mulhi_epi16(c, m);
    // In -8192 .. 8191: the high half and bits 13..15 of the low half all
    // repeat the sign.
    const __m128i sign = _mm_srai_epi16(low, 15);
    __m128i bad = _mm_or_si128(_mm_xor_si128(high, sign),
                               _mm_xor_si128(_mm_srai_epi16(low, 13), sign));
    if (v == 0 || v == 4) bad = _mm_and_si128(bad, checked_of_free_rows);
    outside = _mm_or_si128(outside, bad);
    const __m128i magnitude = _mm_max_epi16(low, _mm_sub_epi16(zero, low));
    scaled_sums = _mm_add_epi16(
        scaled_sums, _mm_mulhi_epu16(magnitude, _mm_set1_epi16(static_cast<int16_t>(column_gain[v]))));
    x[v] = low;
  }
  if (_mm_movemask_epi8(_mm_cmpeq_epi16(outside, zero)) != 0xFFFF) return false;
  // Lanes 0 and 4 of scaled_sums are unused (their columns are not multiplied
  // in pass 2); the others are at most 15756, positive as signed lanes. The
  // pairwise products give {S1, S3, S5, S7} and {0, S2, 0, S6}.
  __m128i odd = _mm_madd_epi16(scaled_sums, _mm_setr_epi16(0, 1, 0, 1, 0, 1, 0, 1));
  __m128i even = _mm_madd_epi16(scaled_sums, _mm_setr_epi16(0, 0, 1, 0, 0, 0, 1, 0));
  odd = _mm_add_epi32(odd, _mm_shuffle_epi32(odd, _MM_SHUFFLE(1, 0, 3, 2)));
  odd = _mm_add_epi32(odd, _mm_shuffle_epi32(odd, _MM_SHUFFLE(2, 3, 0, 1)));
  even = _mm_add_epi32(even, _mm_shuffle_epi32(even, _MM_SHUFFLE(1, 0, 3, 2)));
  if (_mm_cvtsi128_si32(odd) > odd_column_limit ||
      _mm_cvtsi128_si32(_mm_srli_si128(even, 4)) > even_column_limit)
    return false;
  // The free entries: their exact low 16 bits (the saturated multiplier may
  // differ there).
  x[0] = _mm_insert_epi16(x[0], low_16_bits_of_product(block[0], multipliers[0]), 0);
  x[0] = _mm_insert_epi16(x[0], low_16_bits_of_product(block[4], multipliers[4]), 4);
  x[4] = _mm_insert_epi16(x[4], low_16_bits_of_product(block[32], multipliers[32]), 0);
  x[4] = _mm_insert_epi16(x[4], low_16_bits_of_product(block[36], multipliers[36]), 4);
  return true;
}

// Only the DC coefficient is non-zero: the plain kernel's shortcuts give one
// sample, bits 5..14 of x0 + 16400 (its 32-bit work value wraps alike).
inline bool only_dc(const jpeg_coef *block) {
  const __m128i not_dc = _mm_setr_epi16(0, -1, -1, -1, -1, -1, -1, -1);
  __m128i any = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(block)), not_dc);
  for (int v = 1; v < 8; ++v)
    any = _mm_or_si128(any, _mm_loadu_si128(reinterpret_cast<const __m128i *>(block + v * 8)));
  return _mm_movemask_epi8(_mm_cmpeq_epi16(any, _mm_setzero_si128())) == 0xFFFF;
}

// The transform of a block that passed the lane check. The row DC gets the
// pass-2 bias modulo 2^16; bits 5..14 of each result are the masked index,
// and the saturating pack to bytes clamps it to 0..255 as the range-limit
// table does (its entries are the index clamped to 0 .. jpeg_sample_max).
inline void transform_lanes(__m128i x[8], jpeg_sample_array output_rows, uint32_t output_column) {
  __m128i work[8], columns[8], results[8], rows[8];
  aan_inverse_8<lane_arithmetic>(x, work);
  transpose_8x8_epi16(work, columns);
  columns[0] = _mm_add_epi16(columns[0], _mm_set1_epi16(static_cast<int16_t>(pass2_bias)));
  aan_inverse_8<lane_arithmetic>(columns, results);
  const __m128i mask = _mm_set1_epi16(idct_range_mask);
  const __m128i offset = _mm_set1_epi16(range_offset);
  for (int j = 0; j < 8; ++j)
    results[j] = _mm_sub_epi16(_mm_and_si128(_mm_srli_epi16(results[j], pass2_shift), mask),
                               offset);
  transpose_8x8_epi16(results, rows);
  for (int r = 0; r < 8; r += 2) {
    const __m128i samples = _mm_packus_epi16(rows[r], rows[r + 1]);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(output_rows[r] + output_column), samples);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(output_rows[r + 1] + output_column),
                     _mm_srli_si128(samples, 8));
  }
}

}  // namespace

bool idct_ifast_plain_needed(const jpeg_coef *coefficient_block,
                             const fast_idct_multiplier *multipliers) {
  __m128i x[8];
  return !only_dc(coefficient_block) && !dequantize_lanes(coefficient_block, multipliers, x);
}

void jpeg_idct_ifast(jpeg_decompress_object *object, jpeg_component_record *component,
                     const jpeg_coef *coefficient_block, jpeg_sample_array output_rows,
                     uint32_t output_column) {
  static_assert(jpeg_sample_max == 255 && idct_range_mask == 1023 && pass2_shift == 5,
                "the lane path is for 8-bit samples");
  const fast_idct_multiplier *multipliers =
      static_cast<const fast_idct_multiplier *>(component->dct_scale_table);
  if (only_dc(coefficient_block)) {
    const uint32_t d = static_cast<uint32_t>(coefficient_block[0]) *
                           static_cast<uint32_t>(multipliers[0]) +
                       static_cast<uint32_t>(pass2_bias);
    const jpeg_sample sample =
        object->clamp_table[static_cast<int>((d >> pass2_shift) & idct_range_mask) - range_offset];
    for (int r = 0; r < 8; ++r)
      for (int j = 0; j < 8; ++j) output_rows[r][output_column + j] = sample;
    return;
  }
  __m128i x[8];
  if (dequantize_lanes(coefficient_block, multipliers, x)) {
    transform_lanes(x, output_rows, output_column);
    return;
  }
  idct_ifast_plain(object, component, coefficient_block, output_rows, output_column);
}

#else

bool idct_ifast_plain_needed(const jpeg_coef *, const fast_idct_multiplier *) { return true; }

void jpeg_idct_ifast(jpeg_decompress_object *object, jpeg_component_record *component,
                     const jpeg_coef *coefficient_block, jpeg_sample_array output_rows,
                     uint32_t output_column) {
  idct_ifast_plain(object, component, coefficient_block, output_rows, output_column);
}

#endif
