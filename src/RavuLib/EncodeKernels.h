// Whole-array loops of the encoder's size computation and tile coder. Each
// kernel has a plain form, which is the reference, and a fast form that gives
// the same result bit for bit; the fast form is the plain one where the build
// has no SSE2 (chosen when compiling, never per call).
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "CpuFeatures.h"

#if RAVU_SSE2
#include <emmintrin.h>
#define RAVU_ENC_SSE2 1
#else
#define RAVU_ENC_SSE2 0
#endif

// AVX2 forms of a few float kernels, compiled for that target alone and taken
// only where the processor has it (GCC and Clang on x86).
#if RAVU_ENC_SSE2 && (defined(__GNUC__) || defined(__clang__)) &&                                  \
    (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define RAVU_ENC_AVX2 1
#define RAVU_AVX2_FN __attribute__((target("avx2")))
#else
#define RAVU_ENC_AVX2 0
#endif

namespace RavuNS {
namespace enc {

// ---------------------------------------------------------------------------
// Bit flips between neighbours: cnt[b] += the number of p < n for which bit b
// of a[p] ^ b[p] is set, b from 0 to the bits of U - 1.

template <class U> void AddFlipCountsPlain(const U *a, const U *b, int64_t n, int64_t *cnt) {
  static_assert(std::is_unsigned_v<U>, "bit patterns");
  for (int64_t p = 0; p < n; p++) {
    U x = static_cast<U>(a[p] ^ b[p]);
    for (int bit = 0; x; bit++, x = static_cast<U>(x >> 1))
      cnt[bit] += x & 1;
  }
}

#if RAVU_ENC_SSE2
namespace detail {

// Carry-save adder of bit vectors: h:l = a + b + c, bit by bit.
inline void Csa(__m128i &h, __m128i &l, __m128i a, __m128i b, __m128i c) {
  const __m128i u = _mm_xor_si128(a, b);
  h = _mm_or_si128(_mm_and_si128(a, b), _mm_and_si128(u, c));
  l = _mm_xor_si128(u, c);
}

// 16-bit lanes: the exclusive or of 8 values at a time goes through a tree of
// carry-save adders (ones, twos, fours as running bit-sliced counts, per lane
// and bit), and only the eights are counted plane by plane.
inline int64_t AddFlipCounts16(const uint16_t *a, const uint16_t *b, int64_t n, int64_t *cnt) {
  const __m128i one = _mm_set1_epi16(1);
  __m128i ones = _mm_setzero_si128(), twos = ones, fours = ones;
  __m128i eights[16];
  for (int bit = 0; bit < 16; bit++)
    eights[bit] = _mm_setzero_si128();
  auto load = [a, b](int64_t p) {
    return _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(a + p)),
                         _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + p)));
  };
  auto flush = [&] { // the eights' lane counts into cnt, 8 per count
    for (int bit = 0; bit < 16; bit++) {
      alignas(16) uint16_t lanes[8];
      _mm_store_si128(reinterpret_cast<__m128i *>(lanes), eights[bit]);
      int64_t sum = 0;
      for (int l = 0; l < 8; l++)
        sum += lanes[l];
      cnt[bit] += 8 * sum;
      eights[bit] = _mm_setzero_si128();
    }
  };
  int64_t p = 0;
  int blocks = 0;
  for (; p + 64 <= n; p += 64) {
    __m128i twosA, twosB, foursA, foursB, eight;
    Csa(twosA, ones, ones, load(p), load(p + 8));
    Csa(twosB, ones, ones, load(p + 16), load(p + 24));
    Csa(foursA, twos, twos, twosA, twosB);
    Csa(twosA, ones, ones, load(p + 32), load(p + 40));
    Csa(twosB, ones, ones, load(p + 48), load(p + 56));
    Csa(foursB, twos, twos, twosA, twosB);
    Csa(eight, fours, fours, foursA, foursB);
    for (int bit = 0; bit < 16; bit++)
      eights[bit] = _mm_add_epi16(eights[bit],
                                  _mm_and_si128(_mm_srl_epi16(eight, _mm_cvtsi32_si128(bit)), one));
    if (++blocks == 8192) { // lanes of 16 bits stay below 2^16
      flush();
      blocks = 0;
    }
  }
  flush();
  // Whole groups of 8 past the last block: each plane's bits added up in its
  // lanes (at most 7 per lane), counted once each.
  if (p + 8 <= n) {
    __m128i single[16];
    for (int bit = 0; bit < 16; bit++)
      single[bit] = _mm_setzero_si128();
    for (; p + 8 <= n; p += 8) {
      const __m128i x = load(p);
      for (int bit = 0; bit < 16; bit++)
        single[bit] = _mm_add_epi16(single[bit],
                                    _mm_and_si128(_mm_srl_epi16(x, _mm_cvtsi32_si128(bit)), one));
    }
    for (int bit = 0; bit < 16; bit++) {
      alignas(16) uint16_t lanes[8];
      _mm_store_si128(reinterpret_cast<__m128i *>(lanes), single[bit]);
      for (int l = 0; l < 8; l++)
        cnt[bit] += lanes[l];
    }
  }
  alignas(16) uint16_t lo[8], tw[8], fo[8];
  _mm_store_si128(reinterpret_cast<__m128i *>(lo), ones);
  _mm_store_si128(reinterpret_cast<__m128i *>(tw), twos);
  _mm_store_si128(reinterpret_cast<__m128i *>(fo), fours);
  for (int bit = 0; bit < 16; bit++)
    for (int l = 0; l < 8; l++)
      cnt[bit] += ((lo[l] >> bit) & 1) + 2 * ((tw[l] >> bit) & 1) + 4 * ((fo[l] >> bit) & 1);
  return p;
}

#if RAVU_ENC_AVX2
RAVU_AVX2_FN inline void CsaAvx2(__m256i &h, __m256i &l, __m256i a, __m256i b, __m256i c) {
  const __m256i u = _mm256_xor_si256(a, b);
  h = _mm256_or_si256(_mm256_and_si256(a, b), _mm256_and_si256(u, c));
  l = _mm256_xor_si256(u, c);
}

// The sum of the sixteen 16-bit lanes.
RAVU_AVX2_FN inline int64_t LaneSum16(__m256i v) {
  alignas(32) uint16_t lanes[16];
  _mm256_store_si256(reinterpret_cast<__m256i *>(lanes), v);
  int64_t sum = 0;
  for (int l = 0; l < 16; l++)
    sum += lanes[l];
  return sum;
}

// The bit-sliced counts of the AVX2 flip counter: sixteen 16-bit lanes, each bit of a lane a
// plane; ones to eights are carry-save sums of the exclusive ors, sixteens counted plane by
// plane (lanes emptied into the counts before they can wrap).
struct FlipCounterAvx2 {
  __m256i ones, twos, fours, eights;
  __m256i sixteens[16];
  int blocks;
};

RAVU_AVX2_FN inline void FlipBlockAvx2(FlipCounterAvx2 &c, const uint16_t *a, const uint16_t *b,
                                       int64_t *cnt) {
  const __m256i one = _mm256_set1_epi16(1);
  __m256i x[16];
  for (int k = 0; k < 16; k++)
    x[k] = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(a + 16 * k)),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i *>(b + 16 * k)));
  __m256i twosA, twosB, foursA, foursB, eightsA, eightsB, sixteen;
  CsaAvx2(twosA, c.ones, c.ones, x[0], x[1]);
  CsaAvx2(twosB, c.ones, c.ones, x[2], x[3]);
  CsaAvx2(foursA, c.twos, c.twos, twosA, twosB);
  CsaAvx2(twosA, c.ones, c.ones, x[4], x[5]);
  CsaAvx2(twosB, c.ones, c.ones, x[6], x[7]);
  CsaAvx2(foursB, c.twos, c.twos, twosA, twosB);
  CsaAvx2(eightsA, c.fours, c.fours, foursA, foursB);
  CsaAvx2(twosA, c.ones, c.ones, x[8], x[9]);
  CsaAvx2(twosB, c.ones, c.ones, x[10], x[11]);
  CsaAvx2(foursA, c.twos, c.twos, twosA, twosB);
  CsaAvx2(twosA, c.ones, c.ones, x[12], x[13]);
  CsaAvx2(twosB, c.ones, c.ones, x[14], x[15]);
  CsaAvx2(foursB, c.twos, c.twos, twosA, twosB);
  CsaAvx2(eightsB, c.fours, c.fours, foursA, foursB);
  CsaAvx2(sixteen, c.eights, c.eights, eightsA, eightsB);
  for (int bit = 0; bit < 16; bit++)
    c.sixteens[bit] = _mm256_add_epi16(
        c.sixteens[bit], _mm256_and_si256(_mm256_srl_epi16(sixteen, _mm_cvtsi32_si128(bit)), one));
  if (++c.blocks == 32768) { // lanes of 16 bits stay below 2^16
    for (int bit = 0; bit < 16; bit++) {
      cnt[bit] += 16 * LaneSum16(c.sixteens[bit]);
      c.sixteens[bit] = _mm256_setzero_si256();
    }
    c.blocks = 0;
  }
}

// AddFlipCountsFast over every row of a raster of 16-bit values with its right and its lower
// neighbours (rows - 1 rows of cols - 1 pairs each way), the counts kept across the rows. A
// run's last values (fewer than a block) go through a block of copies padded with zeros, whose
// exclusive ors add nothing.
RAVU_AVX2_FN inline void AddNeighbourFlipCounts16Avx2(const uint16_t *data, int rows, int cols,
                                                      int64_t *cnt) {
  FlipCounterAvx2 c;
  c.ones = c.twos = c.fours = c.eights = _mm256_setzero_si256();
  for (int bit = 0; bit < 16; bit++)
    c.sixteens[bit] = _mm256_setzero_si256();
  c.blocks = 0;
  alignas(32) uint16_t padA[256], padB[256];
  const int64_t n = cols - 1;
  for (int i = 0; i + 1 < rows; i++) {
    const uint16_t *row = data + static_cast<int64_t>(i) * cols;
    for (const uint16_t *other : {row + 1, row + cols}) {
      int64_t p = 0;
      for (; p + 256 <= n; p += 256)
        FlipBlockAvx2(c, row + p, other + p, cnt);
      if (p < n) {
        const size_t tail = static_cast<size_t>(n - p);
        std::memset(padA + tail, 0, sizeof padA - tail * 2);
        std::memset(padB + tail, 0, sizeof padB - tail * 2);
        std::memcpy(padA, row + p, tail * 2);
        std::memcpy(padB, other + p, tail * 2);
        FlipBlockAvx2(c, padA, padB, cnt);
      }
    }
  }
  // What the bit-sliced counts still hold, by their weights.
  const __m256i one = _mm256_set1_epi16(1);
  for (int bit = 0; bit < 16; bit++) {
    const __m128i shift = _mm_cvtsi32_si128(bit);
    cnt[bit] += 16 * LaneSum16(c.sixteens[bit]) +
                8 * LaneSum16(_mm256_and_si256(_mm256_srl_epi16(c.eights, shift), one)) +
                4 * LaneSum16(_mm256_and_si256(_mm256_srl_epi16(c.fours, shift), one)) +
                2 * LaneSum16(_mm256_and_si256(_mm256_srl_epi16(c.twos, shift), one)) +
                LaneSum16(_mm256_and_si256(_mm256_srl_epi16(c.ones, shift), one));
  }
}
#endif

} // namespace detail
#endif

// Plane by plane over runs of the exclusive or, which the compiler turns into
// vector shifts and adds; 16-bit values through carry-save adders.
template <class U> void AddFlipCountsFast(const U *a, const U *b, int64_t n, int64_t *cnt) {
  static_assert(std::is_unsigned_v<U>, "bit patterns");
#if RAVU_ENC_SSE2
  if constexpr (sizeof(U) == 2) {
    const int64_t done = detail::AddFlipCounts16(reinterpret_cast<const uint16_t *>(a),
                                                 reinterpret_cast<const uint16_t *>(b), n, cnt);
    a += done;
    b += done;
    n -= done;
  }
#endif
  constexpr int kRun = 1024, numBits = 8 * sizeof(U);
  U x[kRun];
  for (int64_t p0 = 0; p0 < n; p0 += kRun) {
    const int len = static_cast<int>(n - p0 < kRun ? n - p0 : kRun);
    U any = 0;
    for (int p = 0; p < len; p++) {
      x[p] = static_cast<U>(a[p0 + p] ^ b[p0 + p]);
      any = static_cast<U>(any | x[p]);
    }
    for (int bit = 0; bit < numBits; bit++) {
      if (!((any >> bit) & 1))
        continue;
      uint32_t s = 0;
      for (int p = 0; p < len; p++)
        s += static_cast<uint32_t>((x[p] >> bit) & 1);
      cnt[bit] += s;
    }
  }
}

// ---------------------------------------------------------------------------
// Smallest and largest of n >= 1 contiguous values, as the loop "below the
// minimum: new minimum; else above the maximum: new maximum" from v[0] finds
// them (a NaN never replaces a bound; of equal values the first stays).

template <class T> void MinMaxPlain(const T *v, int64_t n, T &zMin, T &zMax) {
  T lo = v[0], hi = v[0];
  for (int64_t p = 0; p < n; p++) {
    lo = v[p] < lo ? v[p] : lo;
    hi = v[p] > hi ? v[p] : hi;
  }
  zMin = lo;
  zMax = hi;
}

// The vector forms' last step: the lanes' bounds met in lane order, then v[p] to v[n - 1];
// false (nothing stored) where a bound is a zero or a NaN, whose bits the plain loop must
// decide.
inline bool FinishMinMaxLanes(const float *los, const float *his, int lanes, const float *v,
                              int64_t p, int64_t n, float &zMin, float &zMax) {
  float lo = los[0], hi = his[0];
  for (int k = 1; k < lanes; k++) {
    lo = los[k] < lo ? los[k] : lo;
    hi = his[k] > hi ? his[k] : hi;
  }
  for (; p < n; p++) {
    lo = v[p] < lo ? v[p] : lo;
    hi = v[p] > hi ? v[p] : hi;
  }
  if (lo != 0 && hi != 0 && lo == lo && hi == hi) {
    zMin = lo;
    zMax = hi;
    return true;
  }
  return false;
}

#if RAVU_ENC_AVX2
// Eight lanes twice over; false where the plain loop must decide (as below).
RAVU_AVX2_FN inline bool MinMaxAvx2(const float *v, int64_t n, float &zMin, float &zMax) {
  __m256 lo0 = _mm256_set1_ps(v[0]), hi0 = lo0, lo1 = lo0, hi1 = lo0;
  int64_t p = 0;
  for (; p + 16 <= n; p += 16) {
    const __m256 x0 = _mm256_loadu_ps(v + p), x1 = _mm256_loadu_ps(v + p + 8);
    lo0 = _mm256_min_ps(x0, lo0);
    hi0 = _mm256_max_ps(x0, hi0);
    lo1 = _mm256_min_ps(x1, lo1);
    hi1 = _mm256_max_ps(x1, hi1);
  }
  float los[16], his[16];
  _mm256_storeu_ps(los, lo0);
  _mm256_storeu_ps(los + 8, lo1);
  _mm256_storeu_ps(his, hi0);
  _mm256_storeu_ps(his + 8, hi1);
  return FinishMinMaxLanes(los, his, 16, v, p, n, zMin, zMax);
}
#endif

// avx2: the processor runs the AVX2 forms (CpuHasAvx2).
template <class T> void MinMaxFast(bool avx2, const T *v, int64_t n, T &zMin, T &zMax) {
#if RAVU_ENC_AVX2
  if constexpr (std::is_same_v<T, float>) {
    if (avx2 && n >= 16) {
      if (!MinMaxAvx2(v, n, zMin, zMax))
        MinMaxPlain(v, n, zMin, zMax);
      return;
    }
  }
#else
  (void)avx2;
#endif
#if RAVU_ENC_SSE2
  if constexpr (std::is_same_v<T, float>) {
    if (n >= 16) {
      // _mm_min_ps(x, m) is x < m ? x : m, as the plain loop. Lanes meet in
      // another order, which only matters where equal values differ in their
      // bits: zeros of both signs, or a NaN from v[0]; those take the plain loop.
      __m128 lo0 = _mm_set1_ps(v[0]), hi0 = lo0, lo1 = lo0, hi1 = lo0;
      int64_t p = 0;
      for (; p + 8 <= n; p += 8) {
        const __m128 x0 = _mm_loadu_ps(v + p), x1 = _mm_loadu_ps(v + p + 4);
        lo0 = _mm_min_ps(x0, lo0);
        hi0 = _mm_max_ps(x0, hi0);
        lo1 = _mm_min_ps(x1, lo1);
        hi1 = _mm_max_ps(x1, hi1);
      }
      float los[8], his[8];
      _mm_storeu_ps(los, lo0);
      _mm_storeu_ps(los + 4, lo1);
      _mm_storeu_ps(his, hi0);
      _mm_storeu_ps(his + 4, hi1);
      if (FinishMinMaxLanes(los, his, 8, v, p, n, zMin, zMax))
        return;
    }
  }
#endif
  MinMaxPlain(v, n, zMin, zMax);
}

// ---------------------------------------------------------------------------
// Values equal to the one before them: the p from 1 to n - 1 with
// v[p] == v[p - 1] (so -0.0 equals 0.0 and a NaN equals nothing).

template <class T> int CountSamePlain(const T *v, int n) {
  int same = 0;
  for (int p = 1; p < n; p++)
    same += v[p] == v[p - 1];
  return same;
}

template <class T> int CountSameFast(const T *v, int n) {
#if RAVU_ENC_SSE2
  if constexpr (std::is_same_v<T, float>) {
    __m128i acc = _mm_setzero_si128(); // each lane counts down by 1 per equal pair
    int p = 1;
    for (; p + 4 <= n; p += 4)
      acc = _mm_add_epi32(
          acc, _mm_castps_si128(_mm_cmpeq_ps(_mm_loadu_ps(v + p), _mm_loadu_ps(v + p - 1))));
    int lanes[4];
    _mm_storeu_si128(reinterpret_cast<__m128i *>(lanes), acc);
    int same = -(lanes[0] + lanes[1] + lanes[2] + lanes[3]);
    for (; p < n; p++)
      same += v[p] == v[p - 1];
    return same;
  }
#endif
  return CountSamePlain(v, n);
}

// ---------------------------------------------------------------------------
// Range and equal neighbours of a slice together: MinMaxPlain and
// CountSamePlain of n >= 1 values, the count returned.

template <class T> int SliceStatsPlain(const T *v, int n, T &zMin, T &zMax) {
  MinMaxPlain(v, n, zMin, zMax);
  return CountSamePlain(v, n);
}

#if RAVU_ENC_AVX2
// n >= 9; false where the plain range loop must decide (zeros or a NaN as a
// bound, as in MinMaxFast), the count being right either way.
RAVU_AVX2_FN inline bool SliceStatsAvx2(const float *v, int n, float &zMin, float &zMax,
                                        int &same) {
  __m256 lo8 = _mm256_set1_ps(v[0]), hi8 = lo8;
  int p = 0;
  for (; p + 8 <= n; p += 8) {
    const __m256 x = _mm256_loadu_ps(v + p);
    lo8 = _mm256_min_ps(x, lo8);
    hi8 = _mm256_max_ps(x, hi8);
  }
  __m256i acc = _mm256_setzero_si256(); // each lane counts down by 1 per equal pair
  int q = 1;
  for (; q + 8 <= n; q += 8)
    acc =
        _mm256_add_epi32(acc, _mm256_castps_si256(_mm256_cmp_ps(
                                  _mm256_loadu_ps(v + q), _mm256_loadu_ps(v + q - 1), _CMP_EQ_OQ)));
  alignas(32) float los[8], his[8];
  alignas(32) int lanes[8];
  _mm256_store_ps(los, lo8);
  _mm256_store_ps(his, hi8);
  _mm256_store_si256(reinterpret_cast<__m256i *>(lanes), acc);
  float lo = los[0], hi = his[0];
  int cnt = 0;
  for (int k = 0; k < 8; k++) {
    lo = los[k] < lo ? los[k] : lo;
    hi = his[k] > hi ? his[k] : hi;
    cnt -= lanes[k];
  }
  for (; p < n; p++) {
    lo = v[p] < lo ? v[p] : lo;
    hi = v[p] > hi ? v[p] : hi;
  }
  for (; q < n; q++)
    cnt += v[q] == v[q - 1];
  same = cnt;
  zMin = lo;
  zMax = hi;
  return lo != 0 && hi != 0 && lo == lo && hi == hi;
}
#endif

template <class T> int SliceStatsFast(bool avx2, const T *v, int n, T &zMin, T &zMax) {
#if RAVU_ENC_AVX2
  if constexpr (std::is_same_v<T, float>) {
    if (avx2 && n >= 9) {
      int same = 0;
      if (!SliceStatsAvx2(v, n, zMin, zMax, same))
        MinMaxPlain(v, n, zMin, zMax);
      return same;
    }
  }
#endif
  MinMaxFast(avx2, v, n, zMin, zMax);
  return CountSameFast(v, n);
}

// ---------------------------------------------------------------------------
// A tile of numRows rows of w values gathered from rows stride values apart
// into dst, one row after the other, with the range and equal neighbours of
// the gathered values (as SliceStatsPlain gives them, the count returned).

template <class T>
int GatherStatsPlain(const T *src, int64_t stride, int numRows, int w, T *dst, T &zMin, T &zMax) {
  for (int r = 0; r < numRows; r++)
    std::memcpy(dst + static_cast<int64_t>(r) * w, src + r * stride, w * sizeof(T));
  return SliceStatsPlain(dst, numRows * w, zMin, zMax);
}

#if RAVU_ENC_AVX2
// Rows of whole groups of 8: each group is compared with itself moved up one
// lane, the last value of the group before it moved in at lane 0.
RAVU_AVX2_FN inline int GatherStatsAvx2(const float *src, int64_t stride, int numRows, int w,
                                        float *dst, float &zMin, float &zMax) {
  const __m256i up = _mm256_setr_epi32(7, 0, 1, 2, 3, 4, 5, 6);
  __m256 lo8 = _mm256_set1_ps(src[0]), hi8 = lo8;
  __m256i acc = _mm256_setzero_si256(); // each lane counts down by 1 per equal pair
  // The first value has none before it: lane 0 of the first group is left out.
  __m256i keep = _mm256_setr_epi32(0, -1, -1, -1, -1, -1, -1, -1);
  __m256 rotBefore = _mm256_setzero_ps();
  float *out = dst;
  for (int r = 0; r < numRows; r++) {
    const float *row = src + r * stride;
    // The tiles to the right read on along these rows: their cache lines
    // are asked for a few tiles ahead (a hint, never a fault).
    _mm_prefetch(reinterpret_cast<const char *>(row + w + 64), _MM_HINT_T0);
    for (int c = 0; c < w; c += 8, out += 8) {
      const __m256 x = _mm256_loadu_ps(row + c);
      _mm256_storeu_ps(out, x);
      lo8 = _mm256_min_ps(x, lo8);
      hi8 = _mm256_max_ps(x, hi8);
      const __m256 rot = _mm256_permutevar8x32_ps(x, up);
      const __m256 before = _mm256_blend_ps(rot, rotBefore, 1);
      rotBefore = rot;
      const __m256i eq = _mm256_castps_si256(_mm256_cmp_ps(x, before, _CMP_EQ_OQ));
      acc = _mm256_add_epi32(acc, _mm256_and_si256(eq, keep));
      keep = _mm256_set1_epi32(-1);
    }
  }
  alignas(32) float los[8], his[8];
  alignas(32) int lanes[8];
  _mm256_store_ps(los, lo8);
  _mm256_store_ps(his, hi8);
  _mm256_store_si256(reinterpret_cast<__m256i *>(lanes), acc);
  float lo = los[0], hi = his[0];
  int same = 0;
  for (int k = 0; k < 8; k++) {
    lo = los[k] < lo ? los[k] : lo;
    hi = his[k] > hi ? his[k] : hi;
    same -= lanes[k];
  }
  if (lo != 0 && hi != 0 && lo == lo && hi == hi) {
    zMin = lo;
    zMax = hi;
  } else {
    MinMaxPlain(dst, static_cast<int64_t>(numRows) * w, zMin, zMax);
  }
  return same;
}
#endif

template <class T>
int GatherStatsFast(bool avx2, const T *src, int64_t stride, int numRows, int w, T *dst, T &zMin,
                    T &zMax) {
#if RAVU_ENC_AVX2
  if constexpr (std::is_same_v<T, float>) {
    if (avx2 && w % 8 == 0 && numRows >= 1)
      return GatherStatsAvx2(src, stride, numRows, w, dst, zMin, zMax);
  }
#endif
  for (int r = 0; r < numRows; r++)
    std::memcpy(dst + static_cast<int64_t>(r) * w, src + r * stride, w * sizeof(T));
  return SliceStatsFast(avx2, dst, numRows * w, zMin, zMax);
}

// ---------------------------------------------------------------------------
// The values of len pixels of nDepth values each, index by index:
// dst[m x stride + p] = v[p x nDepth + m].

template <class T>
void DeinterleavePlain(const T *v, int64_t len, int nDepth, T *dst, size_t stride) {
  for (int64_t p = 0; p < len; p++, v += nDepth)
    for (int m = 0; m < nDepth; m++)
      dst[m * stride + p] = v[m];
}

#if RAVU_ENC_AVX2
// Three values per pixel, 8 pixels (three vectors) at a time: each index
// takes its lanes from the three vectors by blends, then puts them in order.
RAVU_AVX2_FN inline int64_t Deinterleave3Avx2(const float *v, int64_t len, float *dst,
                                              size_t stride) {
  const __m256i order0 = _mm256_setr_epi32(0, 3, 6, 1, 4, 7, 2, 5);
  const __m256i order1 = _mm256_setr_epi32(1, 4, 7, 2, 5, 0, 3, 6);
  const __m256i order2 = _mm256_setr_epi32(2, 5, 0, 3, 6, 1, 4, 7);
  // The tiles to the right read on along this row: a few of them ahead are
  // asked for (a hint, never a fault).
  _mm_prefetch(reinterpret_cast<const char *>(v + 3 * len + 96), _MM_HINT_T0);
  _mm_prefetch(reinterpret_cast<const char *>(v + 3 * len + 112), _MM_HINT_T0);
  int64_t p = 0;
  for (; p + 8 <= len; p += 8, v += 24) {
    const __m256 a = _mm256_loadu_ps(v), b = _mm256_loadu_ps(v + 8), c = _mm256_loadu_ps(v + 16);
    const __m256 t0 = _mm256_blend_ps(_mm256_blend_ps(a, b, 0x92), c, 0x24);
    const __m256 t1 = _mm256_blend_ps(_mm256_blend_ps(a, b, 0x24), c, 0x49);
    const __m256 t2 = _mm256_blend_ps(_mm256_blend_ps(a, b, 0x49), c, 0x92);
    _mm256_storeu_ps(dst + p, _mm256_permutevar8x32_ps(t0, order0));
    _mm256_storeu_ps(dst + stride + p, _mm256_permutevar8x32_ps(t1, order1));
    _mm256_storeu_ps(dst + 2 * stride + p, _mm256_permutevar8x32_ps(t2, order2));
  }
  return p;
}
#endif

template <class T>
void DeinterleaveFast(bool avx2, const T *v, int64_t len, int nDepth, T *dst, size_t stride) {
#if RAVU_ENC_AVX2
  if constexpr (std::is_same_v<T, float>) {
    if (avx2 && nDepth == 3) {
      const int64_t done = Deinterleave3Avx2(v, len, dst, stride);
      DeinterleavePlain(v + done * 3, len - done, 3, dst + done, stride);
      return;
    }
  }
#else
  (void)avx2;
#endif
  if (nDepth == 3) {
    for (int64_t p = 0; p < len; p++, v += 3) {
      dst[p] = v[0];
      dst[stride + p] = v[1];
      dst[2 * stride + p] = v[2];
    }
    return;
  }
  DeinterleavePlain(v, len, nDepth, dst, stride);
}

// ---------------------------------------------------------------------------
// The valid values of a tile of numRows rows of w values (w a multiple of 8),
// rows stride values apart, whose validity bits start on a byte (bit j of a
// row in byte j / 8 under 0x80 >> (j mod 8), rows bitStride bytes apart),
// gathered one after the other into dst; returns their count.

template <class T>
int GatherValidPlain(const T *src, int64_t stride, const uint8_t *bits, int64_t bitStride,
                     int numRows, int w, T *dst) {
  int cnt = 0;
  for (int r = 0; r < numRows; r++)
    for (int j = 0; j < w; j++)
      if (bits[r * bitStride + j / 8] & (0x80 >> (j % 8)))
        dst[cnt++] = src[r * stride + j];
  return cnt;
}

// For each validity byte: the lanes of its valid values, in order, and their
// number.
struct ValidLanes {
  uint8_t lane[256][8];
  uint8_t count[256];
};
constexpr ValidLanes MakeValidLanes() {
  ValidLanes t{};
  for (int b = 0; b < 256; b++) {
    int n = 0;
    for (int l = 0; l < 8; l++)
      if (b & (0x80 >> l))
        t.lane[b][n++] = static_cast<uint8_t>(l);
    t.count[b] = static_cast<uint8_t>(n);
  }
  return t;
}
inline constexpr ValidLanes kValidLanes = MakeValidLanes();

#if RAVU_ENC_AVX2
// Eight values per validity byte: the valid ones moved to the front and all
// eight stored (dst has room: no more values are gathered than looked at).
RAVU_AVX2_FN inline int GatherValidAvx2(const float *src, int64_t stride, const uint8_t *bits,
                                        int64_t bitStride, int numRows, int w, float *dst) {
  int cnt = 0;
  for (int r = 0; r < numRows; r++) {
    const float *row = src + r * stride;
    const uint8_t *b = bits + r * bitStride;
    _mm_prefetch(reinterpret_cast<const char *>(row + w + 64), _MM_HINT_T0);
    for (int c = 0; c < w / 8; c++) {
      const int byte = b[c];
      if (byte == 0)
        continue;
      __m256 x = _mm256_loadu_ps(row + 8 * c);
      if (byte != 0xFF)
        x = _mm256_permutevar8x32_ps(
            x, _mm256_cvtepu8_epi32(
                   _mm_loadl_epi64(reinterpret_cast<const __m128i *>(kValidLanes.lane[byte]))));
      _mm256_storeu_ps(dst + cnt, x);
      cnt += kValidLanes.count[byte];
    }
  }
  return cnt;
}
#endif

template <class T>
int GatherValidFast(bool avx2, const T *src, int64_t stride, const uint8_t *bits,
                    int64_t bitStride, int numRows, int w, T *dst) {
#if RAVU_ENC_AVX2
  if constexpr (std::is_same_v<T, float>) {
    if (avx2 && w % 8 == 0)
      return GatherValidAvx2(src, stride, bits, bitStride, numRows, w, dst);
  }
#else
  (void)avx2;
#endif
  int cnt = 0;
  for (int r = 0; r < numRows; r++) // whole bytes at once
    for (int c = 0; c < w / 8; c++) {
      const int byte = bits[r * bitStride + c];
      const T *x = src + r * stride + 8 * c;
      if (byte == 0xFF) {
        std::memcpy(dst + cnt, x, 8 * sizeof(T));
        cnt += 8;
      } else {
        for (int l = 0; l < kValidLanes.count[byte]; l++)
          dst[cnt++] = x[kValidLanes.lane[byte][l]];
      }
    }
  return cnt;
}

// ---------------------------------------------------------------------------
// A tile of numRows rows of w pixels of three values each, from rows stride
// pixels apart, taken apart index by index (index m from dst + m x bufStride,
// rows one after the other), with the range and equal neighbours of each
// index's values (as SliceStatsPlain gives them).

template <class T>
void GatherStats3Plain(const T *src, int64_t stride, int numRows, int w, T *dst, size_t bufStride,
                       T *lo, T *hi, int *same) {
  for (int r = 0; r < numRows; r++)
    DeinterleavePlain(src + 3 * r * stride, w, 3, dst + static_cast<size_t>(r) * w, bufStride);
  for (int m = 0; m < 3; m++)
    same[m] = SliceStatsPlain(dst + m * bufStride, numRows * w, lo[m], hi[m]);
}

#if RAVU_ENC_AVX2
// Rows of whole groups of 8 pixels: each index as in GatherStatsAvx2.
RAVU_AVX2_FN inline void GatherStats3Avx2(const float *src, int64_t stride, int numRows, int w,
                                          float *dst, size_t bufStride, float *lo, float *hi,
                                          int *same) {
  const __m256i order0 = _mm256_setr_epi32(0, 3, 6, 1, 4, 7, 2, 5);
  const __m256i order1 = _mm256_setr_epi32(1, 4, 7, 2, 5, 0, 3, 6);
  const __m256i order2 = _mm256_setr_epi32(2, 5, 0, 3, 6, 1, 4, 7);
  const __m256i up = _mm256_setr_epi32(7, 0, 1, 2, 3, 4, 5, 6);
  __m256 lo8[3], hi8[3], rotBefore[3];
  __m256i acc[3];
  for (int m = 0; m < 3; m++) {
    lo8[m] = hi8[m] = _mm256_set1_ps(src[m]);
    rotBefore[m] = _mm256_setzero_ps();
    acc[m] = _mm256_setzero_si256(); // each lane counts down by 1 per equal pair
  }
  // The first value of each index has none before it.
  __m256i keep = _mm256_setr_epi32(0, -1, -1, -1, -1, -1, -1, -1);
  size_t out = 0;
  for (int r = 0; r < numRows; r++) {
    const float *row = src + 3 * r * stride;
    _mm_prefetch(reinterpret_cast<const char *>(row + 3 * w + 96), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char *>(row + 3 * w + 112), _MM_HINT_T0);
    for (int c = 0; c < w; c += 8, out += 8) {
      const float *v = row + 3 * c;
      const __m256 a = _mm256_loadu_ps(v), b = _mm256_loadu_ps(v + 8), d = _mm256_loadu_ps(v + 16);
      __m256 x[3];
      x[0] = _mm256_permutevar8x32_ps(_mm256_blend_ps(_mm256_blend_ps(a, b, 0x92), d, 0x24), order0);
      x[1] = _mm256_permutevar8x32_ps(_mm256_blend_ps(_mm256_blend_ps(a, b, 0x24), d, 0x49), order1);
      x[2] = _mm256_permutevar8x32_ps(_mm256_blend_ps(_mm256_blend_ps(a, b, 0x49), d, 0x92), order2);
      for (int m = 0; m < 3; m++) {
        _mm256_storeu_ps(dst + m * bufStride + out, x[m]);
        lo8[m] = _mm256_min_ps(x[m], lo8[m]);
        hi8[m] = _mm256_max_ps(x[m], hi8[m]);
        const __m256 rot = _mm256_permutevar8x32_ps(x[m], up);
        const __m256 before = _mm256_blend_ps(rot, rotBefore[m], 1);
        rotBefore[m] = rot;
        const __m256i eq = _mm256_castps_si256(_mm256_cmp_ps(x[m], before, _CMP_EQ_OQ));
        acc[m] = _mm256_add_epi32(acc[m], _mm256_and_si256(eq, keep));
      }
      keep = _mm256_set1_epi32(-1);
    }
  }
  for (int m = 0; m < 3; m++) {
    alignas(32) float los[8], his[8];
    alignas(32) int lanes[8];
    _mm256_store_ps(los, lo8[m]);
    _mm256_store_ps(his, hi8[m]);
    _mm256_store_si256(reinterpret_cast<__m256i *>(lanes), acc[m]);
    float l = los[0], h = his[0];
    int cnt = 0;
    for (int k = 0; k < 8; k++) {
      l = los[k] < l ? los[k] : l;
      h = his[k] > h ? his[k] : h;
      cnt -= lanes[k];
    }
    same[m] = cnt;
    if (l != 0 && h != 0 && l == l && h == h) {
      lo[m] = l;
      hi[m] = h;
    } else {
      MinMaxPlain(dst + m * bufStride, static_cast<int64_t>(numRows) * w, lo[m], hi[m]);
    }
  }
}
#endif

template <class T>
void GatherStats3Fast(bool avx2, const T *src, int64_t stride, int numRows, int w, T *dst,
                      size_t bufStride, T *lo, T *hi, int *same) {
#if RAVU_ENC_AVX2
  if constexpr (std::is_same_v<T, float>) {
    if (avx2 && w % 8 == 0 && numRows >= 1) {
      GatherStats3Avx2(src, stride, numRows, w, dst, bufStride, lo, hi, same);
      return;
    }
  }
#endif
  for (int r = 0; r < numRows; r++)
    DeinterleaveFast(avx2, src + 3 * r * stride, w, 3, dst + static_cast<size_t>(r) * w,
                     bufStride);
  for (int m = 0; m < 3; m++)
    same[m] = SliceStatsFast(avx2, dst + m * bufStride, numRows * w, lo[m], hi[m]);
}

// ---------------------------------------------------------------------------
// Whether any of n contiguous values is a NaN.

template <class T> bool AnyNaNPlain(const T *v, int64_t n) {
  for (int64_t p = 0; p < n; p++)
    if (std::isnan(v[p]))
      return true;
  return false;
}

#if RAVU_ENC_AVX2
RAVU_AVX2_FN inline bool AnyNaNAvx2(const float *v, int64_t n) {
  int64_t p = 0;
  for (; p + 32 <= n; p += 32) {
    const __m256 x0 = _mm256_loadu_ps(v + p), x1 = _mm256_loadu_ps(v + p + 8);
    const __m256 x2 = _mm256_loadu_ps(v + p + 16), x3 = _mm256_loadu_ps(v + p + 24);
    const __m256 u = _mm256_or_ps(
        _mm256_or_ps(_mm256_cmp_ps(x0, x0, _CMP_UNORD_Q), _mm256_cmp_ps(x1, x1, _CMP_UNORD_Q)),
        _mm256_or_ps(_mm256_cmp_ps(x2, x2, _CMP_UNORD_Q), _mm256_cmp_ps(x3, x3, _CMP_UNORD_Q)));
    if (_mm256_movemask_ps(u))
      return true;
  }
  return AnyNaNPlain(v + p, n - p);
}
#endif

template <class T> bool AnyNaNFast(bool avx2, const T *v, int64_t n) {
#if RAVU_ENC_AVX2
  if constexpr (std::is_same_v<T, float>) {
    if (avx2)
      return AnyNaNAvx2(v, n);
  }
#else
  (void)avx2;
#endif
#if RAVU_ENC_SSE2
  if constexpr (std::is_same_v<T, float>) {
    int64_t p = 0;
    for (; p + 16 <= n; p += 16) {
      const __m128 x0 = _mm_loadu_ps(v + p), x1 = _mm_loadu_ps(v + p + 4);
      const __m128 x2 = _mm_loadu_ps(v + p + 8), x3 = _mm_loadu_ps(v + p + 12);
      const __m128 u = _mm_or_ps(_mm_or_ps(_mm_cmpunord_ps(x0, x0), _mm_cmpunord_ps(x1, x1)),
                                 _mm_or_ps(_mm_cmpunord_ps(x2, x2), _mm_cmpunord_ps(x3, x3)));
      if (_mm_movemask_ps(u))
        return true;
    }
    return AnyNaNPlain(v + p, n - p);
  }
#endif
  return AnyNaNPlain(v, n);
}

// ---------------------------------------------------------------------------
// Differences of a float or double slice to the value index before, in the
// arithmetic of T: d[p] = v[p] - prev[p]; returns whether one is a NaN.

template <class T> bool DiffPlain(const T *v, const T *prev, int n, T *d) {
  bool nan = false;
  for (int p = 0; p < n; p++) {
    d[p] = static_cast<T>(v[p] - prev[p]);
    nan |= d[p] != d[p];
  }
  return nan;
}

#if RAVU_ENC_AVX2
RAVU_AVX2_FN inline bool DiffAvx2(const float *v, const float *prev, int n, float *d) {
  __m256 unord = _mm256_setzero_ps();
  int p = 0;
  for (; p + 8 <= n; p += 8) {
    const __m256 x = _mm256_sub_ps(_mm256_loadu_ps(v + p), _mm256_loadu_ps(prev + p));
    _mm256_storeu_ps(d + p, x);
    unord = _mm256_or_ps(unord, _mm256_cmp_ps(x, x, _CMP_UNORD_Q));
  }
  const bool nan = DiffPlain(v + p, prev + p, n - p, d + p);
  return nan || _mm256_movemask_ps(unord) != 0;
}
#endif

template <class T> bool DiffFast(bool avx2, const T *v, const T *prev, int n, T *d) {
#if RAVU_ENC_AVX2
  if constexpr (std::is_same_v<T, float>) {
    if (avx2)
      return DiffAvx2(v, prev, n, d);
  }
#else
  (void)avx2;
#endif
  for (int p = 0; p < n; p++)
    d[p] = static_cast<T>(v[p] - prev[p]);
  return AnyNaNFast(avx2, d, n);
}

// ---------------------------------------------------------------------------
// Ranges of numPixels pixels of nDepth values each: lo[m] and hi[m] hold the
// bounds so far of index m and take the pixels in, as the loop "below the
// minimum: new minimum; above the maximum: new maximum" does. Returns whether
// any of the values is a NaN.

template <class T> bool RangesPlain(const T *v, int64_t numPixels, int nDepth, T *lo, T *hi) {
  bool nan = false;
  for (int64_t k = 0; k < numPixels; k++, v += nDepth)
    for (int m = 0; m < nDepth; m++) {
      lo[m] = v[m] < lo[m] ? v[m] : lo[m];
      hi[m] = v[m] > hi[m] ? v[m] : hi[m];
      if constexpr (std::is_floating_point_v<T>)
        nan |= v[m] != v[m];
    }
  return nan;
}

#if RAVU_ENC_AVX2
// Lane l of vector r holds index (8 r + l) mod N; three vectors for N = 3,
// two alike otherwise. As in MinMaxFast, false leaves lo and hi to the plain
// loop (bounds of zero or NaN); nan is right either way.
template <int N>
RAVU_AVX2_FN inline bool RangesAvx2(const float *v, int64_t numPixels, float *lo, float *hi,
                                    bool &nan) {
  constexpr int R = N == 3 ? 3 : 2, pixelsPerStep = 8 * R / N;
  __m256 lo8[R], hi8[R];
  for (int r = 0; r < R; r++) {
    alignas(32) float l[8], h[8];
    for (int k = 0; k < 8; k++) {
      l[k] = lo[(8 * r + k) % N];
      h[k] = hi[(8 * r + k) % N];
    }
    lo8[r] = _mm256_load_ps(l);
    hi8[r] = _mm256_load_ps(h);
  }
  __m256 unord = _mm256_setzero_ps();
  int64_t k = 0;
  for (; k + pixelsPerStep <= numPixels; k += pixelsPerStep, v += 8 * R) {
    for (int r = 0; r < R; r++) {
      const __m256 x = _mm256_loadu_ps(v + 8 * r);
      lo8[r] = _mm256_min_ps(x, lo8[r]);
      hi8[r] = _mm256_max_ps(x, hi8[r]);
      unord = _mm256_or_ps(unord, _mm256_cmp_ps(x, x, _CMP_UNORD_Q));
    }
  }
  float l[N], h[N];
  for (int m = 0; m < N; m++)
    l[m] = lo[m], h[m] = hi[m];
  for (int r = 0; r < R; r++) {
    alignas(32) float ls[8], hs[8];
    _mm256_store_ps(ls, lo8[r]);
    _mm256_store_ps(hs, hi8[r]);
    for (int j = 0; j < 8; j++) {
      const int m = (8 * r + j) % N;
      l[m] = ls[j] < l[m] ? ls[j] : l[m];
      h[m] = hs[j] > h[m] ? hs[j] : h[m];
    }
  }
  nan = _mm256_movemask_ps(unord) != 0;
  nan |= RangesPlain(v, numPixels - k, N, l, h);
  for (int m = 0; m < N; m++)
    if (!(l[m] != 0 && h[m] != 0 && l[m] == l[m] && h[m] == h[m]))
      return false;
  for (int m = 0; m < N; m++)
    lo[m] = l[m], hi[m] = h[m];
  return true;
}
#endif

template <class T>
bool RangesFast(bool avx2, const T *v, int64_t numPixels, int nDepth, T *lo, T *hi) {
#if RAVU_ENC_AVX2
  if constexpr (std::is_same_v<T, float>) {
    if (avx2 && nDepth <= 4) {
      bool nan = false, done = false;
      switch (nDepth) {
      case 1:
        done = RangesAvx2<1>(v, numPixels, lo, hi, nan);
        break;
      case 2:
        done = RangesAvx2<2>(v, numPixels, lo, hi, nan);
        break;
      case 3:
        done = RangesAvx2<3>(v, numPixels, lo, hi, nan);
        break;
      default:
        done = RangesAvx2<4>(v, numPixels, lo, hi, nan);
      }
      if (!done)
        RangesPlain(v, numPixels, nDepth, lo, hi);
      return nan;
    }
  }
#endif
  // The range of the run taken into the range so far; not for a run that
  // starts with a NaN, whose range from its first value would be NaN.
  if (nDepth == 1 && numPixels >= 1 && v[0] == v[0]) {
    T a, b;
    MinMaxFast(avx2, v, numPixels, a, b);
    lo[0] = a < lo[0] ? a : lo[0];
    hi[0] = b > hi[0] ? b : hi[0];
    if constexpr (std::is_floating_point_v<T>)
      return AnyNaNFast(avx2, v, numPixels);
    return false;
  }
  return RangesPlain(v, numPixels, nDepth, lo, hi);
}

// ---------------------------------------------------------------------------
// Range of the valid ones of numPixels values (value k valid when bit k of
// the mask is set: byte k / 8 under 0x80 >> (k mod 8)), taken into lo and hi,
// the bounds so far, by the rule of RangesPlain. Returns whether one of the
// valid values is a NaN.

template <class T>
bool RangesValidPlain(const T *v, const uint8_t *bits, int64_t numPixels, T &lo, T &hi) {
  bool nan = false;
  for (int64_t k = 0; k < numPixels; k++) {
    if (!(bits[k >> 3] & (0x80 >> (k & 7))))
      continue;
    lo = v[k] < lo ? v[k] : lo;
    hi = v[k] > hi ? v[k] : hi;
    if constexpr (std::is_floating_point_v<T>)
      nan |= v[k] != v[k];
  }
  return nan;
}

#if RAVU_ENC_AVX2
// Eight values per mask byte; invalid lanes take the bound so far, which
// moves neither bound. False where the plain loop must decide the bounds
// (zeros or a NaN, as in MinMaxFast); nan is right either way.
RAVU_AVX2_FN inline bool RangesValidAvx2(const float *v, const uint8_t *bits, int64_t numPixels,
                                         float &lo, float &hi, bool &nan) {
  const __m256i bitOf = _mm256_setr_epi32(0x80, 0x40, 0x20, 0x10, 8, 4, 2, 1);
  const __m256 fill = _mm256_set1_ps(lo);
  __m256 lo8 = fill, hi8 = _mm256_set1_ps(hi), unord = _mm256_setzero_ps();
  int64_t k = 0;
  for (; k + 8 <= numPixels; k += 8) {
    const int byte = bits[k >> 3];
    if (byte == 0)
      continue;
    __m256 x = _mm256_loadu_ps(v + k);
    __m256 u = _mm256_cmp_ps(x, x, _CMP_UNORD_Q);
    if (byte != 0xFF) {
      const __m256 valid = _mm256_castsi256_ps(_mm256_cmpeq_epi32(
          _mm256_and_si256(_mm256_set1_epi32(byte), bitOf), bitOf));
      x = _mm256_blendv_ps(fill, x, valid);
      u = _mm256_and_ps(u, valid);
    }
    lo8 = _mm256_min_ps(x, lo8);
    hi8 = _mm256_max_ps(x, hi8);
    unord = _mm256_or_ps(unord, u);
  }
  alignas(32) float los[8], his[8];
  _mm256_store_ps(los, lo8);
  _mm256_store_ps(his, hi8);
  float l = lo, h = hi;
  for (int j = 0; j < 8; j++) {
    l = los[j] < l ? los[j] : l;
    h = his[j] > h ? his[j] : h;
  }
  nan = _mm256_movemask_ps(unord) != 0;
  for (; k < numPixels; k++) {
    if (!(bits[k >> 3] & (0x80 >> (k & 7))))
      continue;
    l = v[k] < l ? v[k] : l;
    h = v[k] > h ? v[k] : h;
    nan |= v[k] != v[k];
  }
  if (!(l != 0 && h != 0 && l == l && h == h))
    return false;
  lo = l;
  hi = h;
  return true;
}
#endif

template <class T>
bool RangesValidFast(bool avx2, const T *v, const uint8_t *bits, int64_t numPixels, T &lo, T &hi) {
#if RAVU_ENC_AVX2
  if constexpr (std::is_same_v<T, float>) {
    if (avx2) {
      bool nan = false;
      if (!RangesValidAvx2(v, bits, numPixels, lo, hi, nan))
        RangesValidPlain(v, bits, numPixels, lo, hi);
      return nan;
    }
  }
#else
  (void)avx2;
#endif
  return RangesValidPlain(v, bits, numPixels, lo, hi);
}

// ---------------------------------------------------------------------------
// Quantization of a float or double slice that is not coded without loss:
// q[p] = the low 32 bits of trunc((v[p] - a) x invScale + 0.5) formed as a
// signed 64-bit integer, all in double.

template <class V>
void QuantizePlain(const V *v, int n, double a, double invScale, unsigned int *q) {
  for (int p = 0; p < n; p++)
    q[p] = static_cast<unsigned int>(
        static_cast<int64_t>((static_cast<double>(v[p]) - a) * invScale + 0.5));
}

#if RAVU_ENC_SSE2
// Four values of v widened exactly to double: the first two in lo, the last
// two in hi.
inline void WidenFour(const float *v, __m128d *lo, __m128d *hi) {
  const __m128 x = _mm_loadu_ps(v);
  *lo = _mm_cvtps_pd(x);
  *hi = _mm_cvtps_pd(_mm_movehl_ps(x, x));
}
template <class V>
inline void WidenFour(const V *v, __m128d *lo, __m128d *hi) {  // short, unsigned short
  const __m128i x = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(v));
  __m128i x32;
  if constexpr (std::is_same_v<V, short>)
    x32 = _mm_srai_epi32(_mm_unpacklo_epi16(x, x), 16);
  else
    x32 = _mm_unpacklo_epi16(x, _mm_setzero_si128());
  *lo = _mm_cvtepi32_pd(x32);
  *hi = _mm_cvtepi32_pd(_mm_shuffle_epi32(x32, _MM_SHUFFLE(1, 0, 3, 2)));
}
#endif

template <class V>
void QuantizeFast(const V *v, int n, double a, double invScale, unsigned int *q) {
#if RAVU_ENC_SSE2
  if constexpr (std::is_same_v<V, float> || std::is_same_v<V, unsigned short> ||
                std::is_same_v<V, short>) {
    // Truncation to 32 bits gives the low 32 bits of the 64-bit truncation
    // while |x| < 2^31; beyond (or NaN) it gives 0x80000000, and then the
    // plain loop decides (so does an exact -2^31, which is rare and harmless).
    const __m128d va = _mm_set1_pd(a), vs = _mm_set1_pd(invScale), half = _mm_set1_pd(0.5);
    const __m128i bad = _mm_set1_epi32(static_cast<int>(0x80000000u));
    __m128i anyBad = _mm_setzero_si128();
    int p = 0;
    for (; p + 4 <= n; p += 4) {
      __m128d lo, hi;
      WidenFour(v + p, &lo, &hi);
      const __m128i qlo = _mm_cvttpd_epi32(_mm_add_pd(_mm_mul_pd(_mm_sub_pd(lo, va), vs), half));
      const __m128i qhi = _mm_cvttpd_epi32(_mm_add_pd(_mm_mul_pd(_mm_sub_pd(hi, va), vs), half));
      const __m128i q4 = _mm_unpacklo_epi64(qlo, qhi);
      anyBad = _mm_or_si128(anyBad, _mm_cmpeq_epi32(q4, bad));
      _mm_storeu_si128(reinterpret_cast<__m128i *>(q + p), q4);
    }
    if (_mm_movemask_epi8(anyBad)) {
      QuantizePlain(v, n, a, invScale, q);
      return;
    }
    QuantizePlain(v + p, n - p, a, invScale, q + p);
    return;
  }
#endif
  QuantizePlain(v, n, a, invScale, q);
}

// ---------------------------------------------------------------------------
// Whether the levels q of a float or double slice restore every value within
// the error: the restored value is min(zc, int(q[p]) x scale + offset) in
// double, rounded to T, and must lie within maxZError of v[p] (in double).

template <class T>
bool LevelsWithinPlain(const T *v, const unsigned int *q, int n, double scale, double offset,
                       double zc, double maxZError) {
  bool all = true;
  for (int p = 0; p < n; p++) {
    const double x = static_cast<int>(q[p]) * scale + offset;
    const T z = static_cast<T>(x < zc ? x : zc);
    all &= std::fabs(static_cast<double>(z) - static_cast<double>(v[p])) <= maxZError;
  }
  return all;
}

template <class T>
bool LevelsWithinFast(const T *v, const unsigned int *q, int n, double scale, double offset,
                      double zc, double maxZError) {
#if RAVU_ENC_SSE2
  if constexpr (std::is_same_v<T, float>) {
    // _mm_min_pd(x, zc) is x < zc ? x : zc, a NaN giving zc as in the plain loop.
    const __m128d vs = _mm_set1_pd(scale), vo = _mm_set1_pd(offset), vc = _mm_set1_pd(zc);
    const __m128d ve = _mm_set1_pd(maxZError);
    const __m128d absMask = _mm_castsi128_pd(_mm_set1_epi64x(0x7fffffffffffffffLL));
    __m128d all = _mm_castsi128_pd(_mm_set1_epi32(-1));
    int p = 0;
    for (; p + 2 <= n; p += 2) {
      const __m128i q2 = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(q + p));
      const __m128d x = _mm_min_pd(_mm_add_pd(_mm_mul_pd(_mm_cvtepi32_pd(q2), vs), vo), vc);
      const __m128d z = _mm_cvtps_pd(_mm_cvtpd_ps(x));
      __m128 v2 = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(v + p)));
      const __m128d d = _mm_and_pd(_mm_sub_pd(z, _mm_cvtps_pd(v2)), absMask);
      all = _mm_and_pd(all, _mm_cmple_pd(d, ve));
    }
    return _mm_movemask_pd(all) == 3 &&
           LevelsWithinPlain(v + p, q + p, n - p, scale, offset, zc, maxZError);
  }
#endif
  return LevelsWithinPlain(v, q, n, scale, offset, zc, maxZError);
}

// ---------------------------------------------------------------------------
// The runs of valid pixels among pixels begin to end - 1 of a mask (bit k in
// byte k / 8 under 0x80 >> (k mod 8)), in order: f(first, count) for each.
// Whole bytes of valid or invalid pixels are taken at once.

template <class F> void ForEachValidRun(const uint8_t *bits, int64_t begin, int64_t end, F &&f) {
  int64_t runStart = -1, k = begin;
  auto valid = [bits](int64_t i) { return (bits[i >> 3] & (0x80 >> (i & 7))) != 0; };
  while (k < end) {
    if ((k & 7) == 0 && k + 8 <= end) {
      const uint8_t byte = bits[k >> 3];
      if (byte == 0xFF) {
        if (runStart < 0)
          runStart = k;
        k += 8;
        continue;
      }
      if (byte == 0) {
        if (runStart >= 0) {
          f(runStart, k - runStart);
          runStart = -1;
        }
        k += 8;
        continue;
      }
    }
    if (valid(k)) {
      if (runStart < 0)
        runStart = k;
    } else if (runStart >= 0) {
      f(runStart, k - runStart);
      runStart = -1;
    }
    k++;
  }
  if (runStart >= 0)
    f(runStart, end - runStart);
}

// ---------------------------------------------------------------------------
// Restored values of a float or double slice as the reader forms them, in
// double and rounded to T: with levels, x = int(q[p]) x scale + offset, else
// x = offset; added to prev[p] when prev is given (differences to the value
// index before, prev + x); then min(zc, x) (x < zc ? x : zc).

template <class T>
inline double RestoredPlain(const T *prev, const unsigned int *q, int p, double scale,
                            double offset, double zc) {
  double x = q ? static_cast<int>(q[p]) * scale + offset : offset;
  if (prev)
    x = static_cast<double>(prev[p]) + x;
  return x < zc ? x : zc;
}

template <class T>
void RestorePlain(const T *prev, const unsigned int *q, int n, double scale, double offset,
                  double zc, T *out) {
  for (int p = 0; p < n; p++)
    out[p] = static_cast<T>(RestoredPlain(prev, q, p, scale, offset, zc));
}

// Whether every restored value lies within maxZError of v[p] (in double).
template <class T>
bool RestoredWithinPlain(const T *v, const T *prev, const unsigned int *q, int n, double scale,
                         double offset, double zc, double maxZError) {
  bool all = true;
  for (int p = 0; p < n; p++) {
    const T z = static_cast<T>(RestoredPlain(prev, q, p, scale, offset, zc));
    all &= std::fabs(static_cast<double>(z) - static_cast<double>(v[p])) <= maxZError;
  }
  return all;
}

#if RAVU_ENC_SSE2
// Two restored float values in double, before the rounding to float.
inline __m128d Restored2(const float *prev, const unsigned int *q, int p, __m128d vs, __m128d vo,
                         __m128d vc) {
  __m128d x = vo;
  if (q)
    x = _mm_add_pd(
        _mm_mul_pd(_mm_cvtepi32_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(q + p))), vs),
        vo);
  if (prev)
    x = _mm_add_pd(_mm_cvtps_pd(_mm_castsi128_ps(
                       _mm_loadl_epi64(reinterpret_cast<const __m128i *>(prev + p)))),
                   x);
  return _mm_min_pd(x, vc); // x < zc ? x : zc, a NaN giving zc
}
#endif

template <class T>
void RestoreFast(const T *prev, const unsigned int *q, int n, double scale, double offset,
                 double zc, T *out) {
#if RAVU_ENC_SSE2
  if constexpr (std::is_same_v<T, float>) {
    const __m128d vs = _mm_set1_pd(scale), vo = _mm_set1_pd(offset), vc = _mm_set1_pd(zc);
    int p = 0;
    for (; p + 2 <= n; p += 2) {
      const __m128 z = _mm_cvtpd_ps(Restored2(prev, q, p, vs, vo, vc));
      _mm_storel_epi64(reinterpret_cast<__m128i *>(out + p), _mm_castps_si128(z));
    }
    for (; p < n; p++)
      out[p] = static_cast<T>(RestoredPlain(prev, q, p, scale, offset, zc));
    return;
  }
#endif
  RestorePlain(prev, q, n, scale, offset, zc, out);
}

template <class T>
bool RestoredWithinFast(const T *v, const T *prev, const unsigned int *q, int n, double scale,
                        double offset, double zc, double maxZError) {
#if RAVU_ENC_SSE2
  if constexpr (std::is_same_v<T, float>) {
    const __m128d vs = _mm_set1_pd(scale), vo = _mm_set1_pd(offset), vc = _mm_set1_pd(zc);
    const __m128d ve = _mm_set1_pd(maxZError);
    const __m128d absMask = _mm_castsi128_pd(_mm_set1_epi64x(0x7fffffffffffffffLL));
    __m128d all = _mm_castsi128_pd(_mm_set1_epi32(-1));
    int p = 0;
    for (; p + 2 <= n; p += 2) {
      const __m128d z = _mm_cvtps_pd(_mm_cvtpd_ps(Restored2(prev, q, p, vs, vo, vc)));
      const __m128 v2 = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(v + p)));
      const __m128d d = _mm_and_pd(_mm_sub_pd(z, _mm_cvtps_pd(v2)), absMask);
      all = _mm_and_pd(all, _mm_cmple_pd(d, ve));
    }
    if (_mm_movemask_pd(all) != 3)
      return false;
    return RestoredWithinPlain(v + p, prev ? prev + p : nullptr, q ? q + p : nullptr, n - p, scale,
                               offset, zc, maxZError);
  }
#endif
  return RestoredWithinPlain(v, prev, q, n, scale, offset, zc, maxZError);
}

// ---------------------------------------------------------------------------
// A float or double slice quantized and its restored values checked in one:
// q as QuantizePlain gives it for src (the slice, or its differences to the
// value index before) with offset a; the restored values RestoredPlain(prev,
// q, p, scale, a, zc) rounded to T go to z when it is given; the result is
// whether each lies within maxZError of v[p] (in double).

template <class T>
bool QuantizeRestorePlain(const T *src, const T *v, const T *prev, int n, double a, double invScale,
                          double scale, double zc, double maxZError, unsigned int *q, T *z) {
  QuantizePlain(src, n, a, invScale, q);
  bool all = true;
  for (int p = 0; p < n; p++) {
    const T r = static_cast<T>(RestoredPlain(prev, q, p, scale, a, zc));
    if (z)
      z[p] = r;
    all &= std::fabs(static_cast<double>(r) - static_cast<double>(v[p])) <= maxZError;
  }
  return all;
}

#if RAVU_ENC_AVX2
// Four values at a time in double. A level truncated to 32 bits is the low
// 32 bits of its 64-bit truncation while it lies below 2^31 in magnitude;
// otherwise (0x80000000) the plain loop does the whole slice.
RAVU_AVX2_FN inline bool QuantizeRestoreAvx2(const float *src, const float *v, const float *prev,
                                             int n, double a, double invScale, double scale,
                                             double zc, double maxZError, unsigned int *q,
                                             float *z) {
  const __m256d va = _mm256_set1_pd(a), vi = _mm256_set1_pd(invScale), half = _mm256_set1_pd(0.5);
  const __m256d vs = _mm256_set1_pd(scale), vc = _mm256_set1_pd(zc), ve = _mm256_set1_pd(maxZError);
  const __m256d absMask = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffffLL));
  const __m128i bad = _mm_set1_epi32(static_cast<int>(0x80000000u));
  __m128i anyBad = _mm_setzero_si128();
  __m256d all = _mm256_castsi256_pd(_mm256_set1_epi32(-1));
  int p = 0;
  for (; p + 4 <= n; p += 4) {
    const __m256d s4 = _mm256_cvtps_pd(_mm_loadu_ps(src + p));
    const __m128i q4 =
        _mm256_cvttpd_epi32(_mm256_add_pd(_mm256_mul_pd(_mm256_sub_pd(s4, va), vi), half));
    anyBad = _mm_or_si128(anyBad, _mm_cmpeq_epi32(q4, bad));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(q + p), q4);
    __m256d r = _mm256_add_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(q4), vs), va);
    if (prev)
      r = _mm256_add_pd(_mm256_cvtps_pd(_mm_loadu_ps(prev + p)), r);
    // _mm256_min_pd(r, zc) is r < zc ? r : zc, as the plain loop.
    const __m128 rf = _mm256_cvtpd_ps(_mm256_min_pd(r, vc));
    if (z)
      _mm_storeu_ps(z + p, rf);
    const __m256d x = prev || src != v ? _mm256_cvtps_pd(_mm_loadu_ps(v + p)) : s4;
    const __m256d d = _mm256_and_pd(_mm256_sub_pd(_mm256_cvtps_pd(rf), x), absMask);
    all = _mm256_and_pd(all, _mm256_cmp_pd(d, ve, _CMP_LE_OQ));
  }
  if (_mm_movemask_epi8(anyBad))
    return QuantizeRestorePlain(src, v, prev, n, a, invScale, scale, zc, maxZError, q, z);
  const bool tail =
      QuantizeRestorePlain(src + p, v + p, prev ? prev + p : nullptr, n - p, a, invScale, scale, zc,
                           maxZError, q + p, z ? z + p : nullptr);
  return _mm256_movemask_pd(all) == 15 && tail;
}

// RestorePlain into z (when given) and RestoredWithinPlain together.
RAVU_AVX2_FN inline bool RestoreWithinAvx2(const float *v, const float *prev, const unsigned int *q,
                                           int n, double scale, double offset, double zc,
                                           double maxZError, float *z) {
  const __m256d vs = _mm256_set1_pd(scale), vo = _mm256_set1_pd(offset), vc = _mm256_set1_pd(zc);
  const __m256d ve = _mm256_set1_pd(maxZError);
  const __m256d absMask = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffffLL));
  __m256d all = _mm256_castsi256_pd(_mm256_set1_epi32(-1));
  int p = 0;
  for (; p + 4 <= n; p += 4) {
    __m256d r = vo;
    if (q)
      r = _mm256_add_pd(
          _mm256_mul_pd(
              _mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i *>(q + p))), vs),
          vo);
    if (prev)
      r = _mm256_add_pd(_mm256_cvtps_pd(_mm_loadu_ps(prev + p)), r);
    const __m128 rf = _mm256_cvtpd_ps(_mm256_min_pd(r, vc));
    if (z)
      _mm_storeu_ps(z + p, rf);
    const __m256d d = _mm256_and_pd(
        _mm256_sub_pd(_mm256_cvtps_pd(rf), _mm256_cvtps_pd(_mm_loadu_ps(v + p))), absMask);
    all = _mm256_and_pd(all, _mm256_cmp_pd(d, ve, _CMP_LE_OQ));
  }
  bool tail = true;
  for (; p < n; p++) {
    const float r = static_cast<float>(RestoredPlain(prev, q, p, scale, offset, zc));
    if (z)
      z[p] = r;
    tail &= std::fabs(static_cast<double>(r) - static_cast<double>(v[p])) <= maxZError;
  }
  return _mm256_movemask_pd(all) == 15 && tail;
}
#endif

// avx2 selects the AVX2 form where there is one (float); z may be null.
template <class T>
bool QuantizeRestoreFast(bool avx2, const T *src, const T *v, const T *prev, int n, double a,
                         double invScale, double scale, double zc, double maxZError,
                         unsigned int *q, T *z) {
#if RAVU_ENC_AVX2
  if constexpr (std::is_same_v<T, float>) {
    if (avx2)
      return QuantizeRestoreAvx2(src, v, prev, n, a, invScale, scale, zc, maxZError, q, z);
  }
#else
  (void)avx2;
#endif
  QuantizeFast(src, n, a, invScale, q);
  if (!prev && src == v) {
    if (z)
      RestoreFast<T>(nullptr, q, n, scale, a, zc, z);
    return LevelsWithinFast(v, q, n, scale, a, zc, maxZError);
  }
  const bool within = RestoredWithinFast(v, prev, q, n, scale, a, zc, maxZError);
  if (z)
    RestoreFast<T>(prev, q, n, scale, a, zc, z);
  return within;
}

// RestoreFast into z (when given; z must not be prev) and RestoredWithinFast.
template <class T>
bool RestoreWithinFast(bool avx2, const T *v, const T *prev, const unsigned int *q, int n,
                       double scale, double offset, double zc, double maxZError, T *z) {
#if RAVU_ENC_AVX2
  if constexpr (std::is_same_v<T, float>) {
    if (avx2)
      return RestoreWithinAvx2(v, prev, q, n, scale, offset, zc, maxZError, z);
  }
#else
  (void)avx2;
#endif
  const bool within = RestoredWithinFast(v, prev, q, n, scale, offset, zc, maxZError);
  if (z)
    RestoreFast<T>(prev, q, n, scale, offset, zc, z);
  return within;
}

} // namespace enc
} // namespace RavuNS
