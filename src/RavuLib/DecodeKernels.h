// Inner loops of the decoder, each as a plain loop and, where the machine has SSE2 (every
// x86-64), a vector loop with the same results, chosen when the library is built:
// restoring the quantized values of a tile row, value = T(min(zc, q * scale + offset)) in
// double with the same operations in the same order and precision; and the running sums of
// delta-coded bytes.
#pragma once

#include "Defines.h"

#include <algorithm>
#include <type_traits>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define RAVU_DECODE_SSE2 1
#endif

namespace RavuNS {

// dst[j] = T(min(zc, int(q[j]) * scale + offset)) for j < n; q[j] below 2^31.
template <class T>
void DequantizeRowPlain(const unsigned int *q, int n, double scale, double offset, double zc,
                        T *dst) {
  for (int j = 0; j < n; j++) {
    const double v = static_cast<int>(q[j]) * scale + offset;
    dst[j] = DoubleToType<T>(std::min(zc, v));
  }
}

#ifdef RAVU_DECODE_SSE2
// The same for float and double, two doubles per vector. min(zc, v) picks v only when v < zc,
// as MINPD(v, zc) does (NaN and equal values give zc); the conversions to double are exact and
// the narrowing to float rounds to nearest, as the scalar cast does.
template <class T>
void DequantizeRowSse2(const unsigned int *q, int n, double scale, double offset, double zc,
                       T *dst) {
  static_assert(std::is_floating_point_v<T>, "float and double only");
  const __m128d s = _mm_set1_pd(scale), o = _mm_set1_pd(offset), z = _mm_set1_pd(zc);
  int j = 0;
  for (; j + 4 <= n; j += 4) {
    const __m128i qi = _mm_loadu_si128(reinterpret_cast<const __m128i *>(q + j));
    const __m128d lo = _mm_min_pd(_mm_add_pd(_mm_mul_pd(_mm_cvtepi32_pd(qi), s), o), z);
    const __m128d hi = _mm_min_pd(
        _mm_add_pd(_mm_mul_pd(_mm_cvtepi32_pd(_mm_shuffle_epi32(qi, 0xEE)), s), o), z);
    if constexpr (std::is_same_v<T, float>) {
      _mm_storeu_ps(dst + j, _mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi)));
    } else {
      _mm_storeu_pd(dst + j, lo);
      _mm_storeu_pd(dst + j + 2, hi);
    }
  }
  DequantizeRowPlain(q + j, n - j, scale, offset, zc, dst + j);
}
#endif

// The kernel for T, fixed when the library is built.
template <class T>
inline void DequantizeRow(const unsigned int *q, int n, double scale, double offset, double zc,
                          T *dst) {
#ifdef RAVU_DECODE_SSE2
  if constexpr (std::is_floating_point_v<T>) {
    DequantizeRowSse2(q, n, scale, offset, zc, dst);
    return;
  }
#endif
  DequantizeRowPlain(q, n, scale, offset, zc, dst);
}

// Asks for the cache line `ahead` bytes past p, which the tile decoder writes a few tiles later:
// tiles write rows of a few dozen bytes, one row of each of several lines, too short for the
// processor to fetch the lines ahead by itself. A hint only: it never faults, also past the end
// of the array.
inline void PrefetchAhead(const void *p, uintptr_t ahead) {
#ifdef RAVU_DECODE_SSE2
  _mm_prefetch(reinterpret_cast<const char *>(reinterpret_cast<uintptr_t>(p) + ahead),
               _MM_HINT_T0);
#else
  (void)p;
  (void)ahead;
#endif
}

// x[j] = (prev + x[0] + ... + x[j]) mod 256 for j < n; returns the last sum (prev when n is 0).
inline Byte RunningSumPlain(Byte *x, int64_t n, Byte prev) {
  for (int64_t j = 0; j < n; j++)
    x[j] = prev = static_cast<Byte>(x[j] + prev);
  return prev;
}

#ifdef RAVU_DECODE_SSE2
// The same sixteen bytes at a time: sums over 1, 2, 4 and 8 bytes before each, then the carry
// of the bytes before; byte additions wrap alike in any order.
inline Byte RunningSumSse2(Byte *x, int64_t n, Byte prev) {
  __m128i carry = _mm_set1_epi8(static_cast<char>(prev));
  int64_t j = 0;
  for (; j + 16 <= n; j += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(x + j));
    v = _mm_add_epi8(v, _mm_slli_si128(v, 1));
    v = _mm_add_epi8(v, _mm_slli_si128(v, 2));
    v = _mm_add_epi8(v, _mm_slli_si128(v, 4));
    v = _mm_add_epi8(v, _mm_slli_si128(v, 8));
    v = _mm_add_epi8(v, carry);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(x + j), v);
    // Byte 15 into every byte.
    carry = _mm_shuffle_epi32(_mm_shufflehi_epi16(_mm_unpackhi_epi8(v, v), 0xFF), 0xFF);
  }
  return RunningSumPlain(x + j, n - j, static_cast<Byte>(_mm_cvtsi128_si32(carry)));
}
#endif

inline Byte RunningSum(Byte *x, int64_t n, Byte prev) {
#ifdef RAVU_DECODE_SSE2
  return RunningSumSse2(x, n, prev);
#else
  return RunningSumPlain(x, n, prev);
#endif
}

} // namespace RavuNS
