// Fast integer forward DCT (8x8): the Arai-Agui-Nakajima factorization with
// 8-bit constants. Output (u, v) is, up to rounding, the accurate kernel's
// output times aanscalefactor[u] x aanscalefactor[v]; the forward-DCT
// manager's divisors take those factors out again. The products are
// truncated (arithmetic shift, no rounding), which makes this the least
// accurate of the three methods. Both builds use the same constants.
#include "dctcodec_internal.h"
#if DCTCODEC_COMPRESS_SIMD
#include "jsimd_sse2.h"
#endif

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

#if DCTCODEC_COMPRESS_SIMD
namespace {

// (v x k) >> 8 as the high half of (v 2^s) x (k 2^(8 - s)), both within 16
// bits: exact, s chosen per constant below.
template <int S>
inline __m128i fast_multiply_lanes(__m128i v, int16_t k_scaled) {
  return _mm_mulhi_epi16(S == 0 ? v : _mm_slli_epi16(v, S), _mm_set1_epi16(k_scaled));
}

// fast_pass on eight lanes of 16 bits. With 8-bit samples the row pass's
// outputs stay within +-1700 (R); in the column pass every sum is then within
// 8R and every shifted multiplicand within 4 x 4R or 2 x 8R, below 2^15.
inline void fast_pass_lanes(const __m128i x[8], __m128i y[8], __m128i level) {
  const __m128i e0 = _mm_add_epi16(x[0], x[7]), e1 = _mm_add_epi16(x[1], x[6]);
  const __m128i e2 = _mm_add_epi16(x[2], x[5]), e3 = _mm_add_epi16(x[3], x[4]);
  const __m128i o0 = _mm_sub_epi16(x[0], x[7]), o1 = _mm_sub_epi16(x[1], x[6]);
  const __m128i o2 = _mm_sub_epi16(x[2], x[5]), o3 = _mm_sub_epi16(x[3], x[4]);
  const __m128i a = _mm_add_epi16(e0, e3), b = _mm_sub_epi16(e0, e3);
  const __m128i c = _mm_add_epi16(e1, e2), d = _mm_sub_epi16(e1, e2);
  y[0] = _mm_sub_epi16(_mm_add_epi16(a, c), level);
  y[4] = _mm_sub_epi16(a, c);
  const __m128i z1 = fast_multiply_lanes<1>(_mm_add_epi16(d, b), 181 << 7);
  y[2] = _mm_add_epi16(b, z1);
  y[6] = _mm_sub_epi16(b, z1);
  const __m128i f = _mm_add_epi16(o3, o2), g = _mm_add_epi16(o2, o1), k = _mm_add_epi16(o1, o0);
  const __m128i z5 = fast_multiply_lanes<0>(_mm_sub_epi16(f, k), 98 << 8);
  const __m128i z2 = _mm_add_epi16(fast_multiply_lanes<1>(f, 139 << 7), z5);
  const __m128i z4 = _mm_add_epi16(fast_multiply_lanes<2>(k, 334 << 6), z5);
  const __m128i z3 = fast_multiply_lanes<1>(g, 181 << 7);
  const __m128i z11 = _mm_add_epi16(o0, z3), z13 = _mm_sub_epi16(o0, z3);
  y[5] = _mm_add_epi16(z13, z2);
  y[3] = _mm_sub_epi16(z13, z2);
  y[1] = _mm_add_epi16(z11, z4);
  y[7] = _mm_sub_epi16(z11, z4);
}

inline void fdct_ifast_sse2(int32_t *work_block, jpeg_sample_array sample_rows,
                            uint32_t first_column) {
  const __m128i zero = _mm_setzero_si128();
  __m128i rows[8], x[8], y[8];
  for (int r = 0; r < 8; ++r)
    rows[r] = _mm_unpacklo_epi8(
        _mm_loadl_epi64(reinterpret_cast<const __m128i *>(sample_rows[r] + first_column)), zero);
  transpose_8x8_epi16(rows, x);  // x[c] lane r = sample (r, c)
  fast_pass_lanes(x, y, _mm_set1_epi16(8 * jpeg_sample_center));  // y[u] lane r
  transpose_8x8_epi16(y, x);  // x[r] lane u
  fast_pass_lanes(x, y, zero);  // y[v] lane u = output (v, u)
  __m128i *out = reinterpret_cast<__m128i *>(work_block);
  for (int v = 0; v < 8; ++v) {
    const __m128i sign = _mm_srai_epi16(y[v], 15);
    _mm_storeu_si128(out + 2 * v, _mm_unpacklo_epi16(y[v], sign));
    _mm_storeu_si128(out + 2 * v + 1, _mm_unpackhi_epi16(y[v], sign));
  }
}

}  // namespace
#endif

// SSE2 in the 8-bit build, the plain kernel elsewhere.
void jpeg_fdct_ifast(dct_work_value *work_block, jpeg_sample_array sample_rows,
                     uint32_t first_column) {
#if DCTCODEC_COMPRESS_SIMD
  fdct_ifast_sse2(work_block, sample_rows, first_column);
#else
  fdct_ifast_plain(work_block, sample_rows, first_column);
#endif
}
