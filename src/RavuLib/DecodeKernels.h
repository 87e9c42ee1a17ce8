// Inner loops of the decoder, each as a plain loop and, where the machine has SSE2 (every
// x86-64), a vector loop with the same results, chosen when the library is built:
// restoring the quantized values of a tile row, value = T(min(zc, q * scale + offset)) in
// double with the same operations in the same order and precision; and the running sums of
// delta-coded bytes.
#pragma once

#include "CpuFeatures.h"
#include "Defines.h"

#include <algorithm>
#include <type_traits>

#if RAVU_SSE2
#include <emmintrin.h>
#define RAVU_DECODE_SSE2 1
#endif

// GCC and Clang build AVX2 functions into any x86-64 library; they run only where the
// processor reports AVX2 (checked once per decoder object).
#if defined(RAVU_DECODE_SSE2) && (defined(__GNUC__) || defined(__clang__)) && \
    (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define RAVU_DECODE_AVX2 1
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

// Unpacking and restoring whole groups of eight values packed in the bit order from version 3
// on, least significant bit first, numBits (1 to kMaxGroupBits) per value: a group takes
// numBits bytes. Group g of a tile of `rows` rows of groupsPerRow groups each comes from
// src + g * numBits and goes to dst + (g / groupsPerRow) * rowStride + 8 * (g % groupsPerRow).
// Each value is restored as DequantizeRowPlain restores it. src must hold kGroupSlack readable
// bytes past the start of the last group.
constexpr int kMaxGroupBits = 25; // a value and its shift within one 32-bit load
constexpr int kGroupSlack = 32;

// Value k of a group at bit k * numBits, read bit by bit.
inline void UnpackGroupPlain(const Byte *src, int numBits, unsigned int q[8]) {
  for (int k = 0; k < 8; k++) {
    q[k] = 0;
    for (int b = 0; b < numBits; b++) {
      const int bit = k * numBits + b;
      q[k] |= static_cast<unsigned int>((src[bit >> 3] >> (bit & 7)) & 1) << b;
    }
  }
}

// A 64-bit load, shift and mask per value.
inline void UnpackGroupScalar(const Byte *src, int numBits, unsigned int q[8]) {
  const uint64_t mask = (1ull << numBits) - 1;
  for (int k = 0; k < 8; k++)
    q[k] = static_cast<unsigned int>(
        (ReadLE<uint64_t>(src + ((k * numBits) >> 3)) >> ((k * numBits) & 7)) & mask);
}

// The reference: the values read bit by bit, restored by DequantizeRowPlain.
template <class T>
inline void RestoreGroupsPlain(const Byte *src, int numBits, int groupsPerRow, int rows, double scale,
                        double offset, double zc, T *dst, int64_t rowStride) {
  for (int r = 0; r < rows; r++)
    for (int g = 0; g < groupsPerRow; g++, src += numBits) {
      unsigned int q[8];
      UnpackGroupPlain(src, numBits, q);
      DequantizeRowPlain(q, 8, scale, offset, zc, dst + r * rowStride + 8 * g);
    }
}

// Every machine: a 64-bit load, shift and mask per value, then DequantizeRow.
template <class T>
inline void RestoreGroupsScalar(const Byte *src, int numBits, int groupsPerRow, int rows,
                                double scale, double offset, double zc, T *dst,
                                int64_t rowStride) {
  for (int r = 0; r < rows; r++)
    for (int g = 0; g < groupsPerRow; g++, src += numBits) {
      unsigned int q[8];
      UnpackGroupScalar(src, numBits, q);
      DequantizeRow(q, 8, scale, offset, zc, dst + r * rowStride + 8 * g);
    }
}

#ifdef RAVU_DECODE_AVX2
// The product stays a rounded vector of its own: the compiler cannot fuse it with the addition
// that follows into one multiply-add (AVX-512 has them, and a file built with contraction on
// would use them).
__attribute__((target("avx2"))) inline void KeepProduct(__m256d &v) {
  asm("" : "+x"(v));
}
__attribute__((target("avx512f"))) inline void KeepProduct(__m512d &v) {
  asm("" : "+v"(v));
}

// Byte shuffles and shifts that put value k of a group into 32-bit lane k: the low 128-bit
// half takes values 0-3 from the group's first 16 bytes, the high half values 4-7 from the 16
// bytes at (4 * numBits) / 8.
struct GroupUnpackTable {
  alignas(32) Byte shuffle[kMaxGroupBits + 1][32];
  alignas(32) int32_t shift[kMaxGroupBits + 1][8];
};

constexpr GroupUnpackTable MakeGroupUnpackTable() {
  GroupUnpackTable t{};
  for (int b = 1; b <= kMaxGroupBits; b++)
    for (int k = 0; k < 8; k++) {
      const int bit = k * b, base = k < 4 ? 0 : (4 * b) >> 3;
      for (int m = 0; m < 4; m++)
        t.shuffle[b][4 * k + m] = static_cast<Byte>((bit >> 3) - base + m);
      t.shift[b][k] = bit & 7;
    }
  return t;
}

inline constexpr GroupUnpackTable kGroupUnpackTable = MakeGroupUnpackTable();

// The eight values of a group in 32-bit lanes.
__attribute__((target("avx2"))) inline __m256i UnpackGroupAvx2(const Byte *src, int numBits) {
  const __m256i shuffle =
      _mm256_load_si256(reinterpret_cast<const __m256i *>(kGroupUnpackTable.shuffle[numBits]));
  const __m256i shift =
      _mm256_load_si256(reinterpret_cast<const __m256i *>(kGroupUnpackTable.shift[numBits]));
  const __m256i mask = _mm256_set1_epi32(static_cast<int>((1u << numBits) - 1));
  const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src));
  const __m128i hi =
      _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + ((4 * numBits) >> 3)));
  const __m256i v = _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
  return _mm256_and_si256(_mm256_srlv_epi32(_mm256_shuffle_epi8(v, shuffle), shift), mask);
}

// Eight values per step: one byte shuffle, one variable shift and one mask unpack them; the
// restore is DequantizeRowSse2's, four doubles per vector (multiply, then add, never fused).
template <class T>
__attribute__((target("avx2"))) inline void RestoreGroupsAvx2(const Byte *src, int numBits,
                                                       int groupsPerRow, int rows, double scale,
                                                       double offset, double zc, T *dst,
                                                       int64_t rowStride) {
  static_assert(std::is_floating_point_v<T>, "float and double only");
  const __m256d s = _mm256_set1_pd(scale), o = _mm256_set1_pd(offset), z = _mm256_set1_pd(zc);
  for (int r = 0; r < rows; r++) {
    T *d = dst + r * rowStride;
    for (int g = 0; g < groupsPerRow; g++, src += numBits, d += 8) {
      const __m256i v = UnpackGroupAvx2(src, numBits);
      __m256d a = _mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(v)), s);
      __m256d b = _mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(v, 1)), s);
      KeepProduct(a);
      KeepProduct(b);
      a = _mm256_min_pd(_mm256_add_pd(a, o), z);
      b = _mm256_min_pd(_mm256_add_pd(b, o), z);
      if constexpr (std::is_same_v<T, float>) {
        _mm256_storeu_ps(d, _mm256_insertf128_ps(_mm256_castps128_ps256(_mm256_cvtpd_ps(a)),
                                                 _mm256_cvtpd_ps(b), 1));
      } else {
        _mm256_storeu_pd(d, a);
        _mm256_storeu_pd(d + 4, b);
      }
    }
  }
}

// The same with eight doubles per vector where the processor has AVX-512: one conversion,
// multiply, add, minimum and narrowing per group.
template <class T>
__attribute__((target("avx512f"))) inline void RestoreGroupsAvx512(const Byte *src, int numBits,
                                                            int groupsPerRow, int rows,
                                                            double scale, double offset,
                                                            double zc, T *dst,
                                                            int64_t rowStride) {
  static_assert(std::is_floating_point_v<T>, "float and double only");
  const __m512d s = _mm512_set1_pd(scale), o = _mm512_set1_pd(offset), z = _mm512_set1_pd(zc);
  for (int r = 0; r < rows; r++) {
    T *d = dst + r * rowStride;
    for (int g = 0; g < groupsPerRow; g++, src += numBits, d += 8) {
      const __m256i v = UnpackGroupAvx2(src, numBits);
      // (The zero-masking forms with every lane selected: the plain forms start from an
      // undefined vector, which GCC 12 warns about.)
      __m512d a = _mm512_mul_pd(_mm512_maskz_cvtepi32_pd(0xFF, v), s);
      KeepProduct(a);
      a = _mm512_maskz_min_pd(0xFF, _mm512_add_pd(a, o), z);
      if constexpr (std::is_same_v<T, float>)
        _mm256_storeu_ps(d, _mm512_maskz_cvtpd_ps(0xFF, a));
      else
        _mm512_storeu_pd(d, a);
    }
  }
}

#endif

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

// A run of tiles side by side in one tile row, each `rows` rows of groupsPerRow groups: tile t
// is restored by the group kernel from its packed values and its offset to
// dst + 8 * groupsPerRow * t. The tile reader reads the run's headers first, so that one call
// restores them all.
struct GroupTile {
  const Byte *data; // the packed values, kGroupSlack readable bytes past the last group
  double offset;
  int numBits; // 1 to kMaxGroupBits
  bool diff;   // (tiles of several values per pixel) added to the pixel's value before
};

template <class T>
using RestoreTilesFn = void (*)(const GroupTile *tiles, int numTiles, int groupsPerRow,
                                int rows, double scale, double zc, T *dst, int64_t rowStride);

constexpr uintptr_t kTilePrefetchAhead = 256; // bytes ahead of each tile row

template <class T>
void RestoreTilesPlain(const GroupTile *tiles, int numTiles, int groupsPerRow, int rows,
                       double scale, double zc, T *dst, int64_t rowStride) {
  for (int t = 0; t < numTiles; t++, dst += 8 * groupsPerRow)
    RestoreGroupsPlain(tiles[t].data, tiles[t].numBits, groupsPerRow, rows, scale,
                       tiles[t].offset, zc, dst, rowStride);
}

// The loops below differ only in the group kernel they inline.
template <class T>
void RestoreTilesScalar(const GroupTile *tiles, int numTiles, int groupsPerRow, int rows,
                        double scale, double zc, T *dst, int64_t rowStride) {
  for (int t = 0; t < numTiles; t++, dst += 8 * groupsPerRow) {
    for (int r = 0; r < rows; r++)
      PrefetchAhead(dst + r * rowStride, kTilePrefetchAhead);
    RestoreGroupsScalar(tiles[t].data, tiles[t].numBits, groupsPerRow, rows, scale,
                        tiles[t].offset, zc, dst, rowStride);
  }
}

#ifdef RAVU_DECODE_AVX2
template <class T>
__attribute__((target("avx2"))) void RestoreTilesAvx2(const GroupTile *tiles, int numTiles,
                                                      int groupsPerRow, int rows, double scale,
                                                      double zc, T *dst, int64_t rowStride) {
  for (int t = 0; t < numTiles; t++, dst += 8 * groupsPerRow) {
    for (int r = 0; r < rows; r++)
      PrefetchAhead(dst + r * rowStride, kTilePrefetchAhead);
    RestoreGroupsAvx2(tiles[t].data, tiles[t].numBits, groupsPerRow, rows, scale,
                      tiles[t].offset, zc, dst, rowStride);
  }
}

template <class T>
__attribute__((target("avx512f"))) void RestoreTilesAvx512(const GroupTile *tiles, int numTiles,
                                                           int groupsPerRow, int rows,
                                                           double scale, double zc, T *dst,
                                                           int64_t rowStride) {
  for (int t = 0; t < numTiles; t++, dst += 8 * groupsPerRow) {
    for (int r = 0; r < rows; r++)
      PrefetchAhead(dst + r * rowStride, kTilePrefetchAhead);
    RestoreGroupsAvx512(tiles[t].data, tiles[t].numBits, groupsPerRow, rows, scale,
                        tiles[t].offset, zc, dst, rowStride);
  }
}
#endif

// A tile of several values per pixel (2 to kMaxGroupDepth) of at most kMaxPixelTileGroups
// groups per value: slices[k] holds value k of every pixel, restored as above and, for a delta
// slice, added to the pixel's restored value k - 1 before the clamp: value k =
// T(min(zc[k], double(value k - 1) + (q * scale + offset))), as ReadTile restores it. Pixel c
// of tile row r goes to dst + r * rowStride + c * nDepth. The kernels restore one value index
// after the other into a buffer of the tile, then put the values of each pixel together.
constexpr int kMaxGroupDepth = 8;
constexpr int kMaxPixelTileGroups = 32; // tiles of up to 16 x 16 pixels

template <class T>
using RestorePixelTileFn = void (*)(const GroupTile *slices, int nDepth, int groupsPerRow,
                                    int rows, double scale, const double *zc, T *dst,
                                    int64_t rowStride);

// Value index k of group q of the tile, eight values.
template <class T> using PixelTileBuffer = T[kMaxGroupDepth][kMaxPixelTileGroups][8];

// The values k of the eight pixels of group q to the pixels at d (the usual counts of values
// per pixel with fixed offsets).
template <int N, class T>
inline void InterleaveGroupOf(const PixelTileBuffer<T> &loc, int q, T *d) {
  for (int j = 0; j < 8; j++)
    for (int k = 0; k < N; k++)
      d[j * N + k] = loc[k][q][j];
}

template <class T>
inline void InterleaveGroup(const PixelTileBuffer<T> &loc, int q, int nDepth, T *d) {
  switch (nDepth) {
  case 2:
    return InterleaveGroupOf<2>(loc, q, d);
  case 3:
    return InterleaveGroupOf<3>(loc, q, d);
  case 4:
    return InterleaveGroupOf<4>(loc, q, d);
  }
  for (int j = 0; j < 8; j++)
    for (int k = 0; k < nDepth; k++)
      d[j * nDepth + k] = loc[k][q][j];
}

template <class T>
inline void InterleaveTile(const PixelTileBuffer<T> &loc, int nDepth, int groupsPerRow,
                           int rows, T *dst, int64_t rowStride) {
  for (int r = 0; r < rows; r++)
    for (int g = 0; g < groupsPerRow; g++)
      InterleaveGroup(loc, r * groupsPerRow + g, nDepth, dst + r * rowStride + 8 * g * nDepth);
}

// Eight values of slice t from the unpacked q, as the reference restores them.
template <class T>
inline void RestoreEight(const unsigned int q[8], const GroupTile &t, double scale, double zc,
                         const T *prev, T *out) {
  for (int j = 0; j < 8; j++) {
    double v = static_cast<int>(q[j]) * scale + t.offset;
    if (t.diff)
      v = static_cast<double>(prev[j]) + v;
    out[j] = DoubleToType<T>(std::min(zc, v));
  }
}

// The plain and scalar forms: the tile's values through an unpacker of groups, then
// RestoreEight (a prefetch is only a hint, and changes no value).
template <class T, void (*Unpack)(const Byte *, int, unsigned int *)>
void RestorePixelTileUnpacking(const GroupTile *slices, int nDepth, int groupsPerRow, int rows,
                               double scale, const double *zc, T *dst, int64_t rowStride) {
  PixelTileBuffer<T> loc;
  for (int r = 0; r < rows; r++)
    PrefetchAhead(dst + r * rowStride, kTilePrefetchAhead);
  for (int k = 0; k < nDepth; k++)
    for (int q = 0; q < rows * groupsPerRow; q++) {
      unsigned int v[8];
      Unpack(slices[k].data + q * slices[k].numBits, slices[k].numBits, v);
      RestoreEight(v, slices[k], scale, zc[k], k > 0 ? loc[k - 1][q] : nullptr, loc[k][q]);
    }
  InterleaveTile(loc, nDepth, groupsPerRow, rows, dst, rowStride);
}

template <class T>
void RestorePixelTilePlain(const GroupTile *slices, int nDepth, int groupsPerRow, int rows,
                           double scale, const double *zc, T *dst, int64_t rowStride) {
  RestorePixelTileUnpacking<T, &UnpackGroupPlain>(slices, nDepth, groupsPerRow, rows, scale, zc,
                                                  dst, rowStride);
}

template <class T>
void RestorePixelTileScalar(const GroupTile *slices, int nDepth, int groupsPerRow, int rows,
                            double scale, const double *zc, T *dst, int64_t rowStride) {
  RestorePixelTileUnpacking<T, &UnpackGroupScalar>(slices, nDepth, groupsPerRow, rows, scale,
                                                   zc, dst, rowStride);
}

#ifdef RAVU_DECODE_AVX2
template <class T>
__attribute__((target("avx2"))) void RestorePixelTileAvx2(const GroupTile *slices, int nDepth,
                                                          int groupsPerRow, int rows,
                                                          double scale, const double *zc,
                                                          T *dst, int64_t rowStride) {
  alignas(32) PixelTileBuffer<T> loc;
  for (int r = 0; r < rows; r++)
    PrefetchAhead(dst + r * rowStride, kTilePrefetchAhead);
  const __m256d s = _mm256_set1_pd(scale);
  for (int k = 0; k < nDepth; k++) {
    const GroupTile &t = slices[k];
    const __m256d o = _mm256_set1_pd(t.offset), z = _mm256_set1_pd(zc[k]);
    const Byte *src = t.data;
    for (int q = 0; q < rows * groupsPerRow; q++, src += t.numBits) {
      const __m256i v = UnpackGroupAvx2(src, t.numBits);
      __m256d a = _mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(v)), s);
      __m256d b = _mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(v, 1)), s);
      KeepProduct(a);
      KeepProduct(b);
      a = _mm256_add_pd(a, o);
      b = _mm256_add_pd(b, o);
      if (t.diff) {
        if constexpr (std::is_same_v<T, float>) {
          a = _mm256_add_pd(_mm256_cvtps_pd(_mm_load_ps(loc[k - 1][q])), a);
          b = _mm256_add_pd(_mm256_cvtps_pd(_mm_load_ps(loc[k - 1][q] + 4)), b);
        } else {
          a = _mm256_add_pd(_mm256_load_pd(loc[k - 1][q]), a);
          b = _mm256_add_pd(_mm256_load_pd(loc[k - 1][q] + 4), b);
        }
      }
      a = _mm256_min_pd(a, z);
      b = _mm256_min_pd(b, z);
      if constexpr (std::is_same_v<T, float>) {
        _mm_store_ps(loc[k][q], _mm256_cvtpd_ps(a));
        _mm_store_ps(loc[k][q] + 4, _mm256_cvtpd_ps(b));
      } else {
        _mm256_store_pd(loc[k][q], a);
        _mm256_store_pd(loc[k][q] + 4, b);
      }
    }
  }
  InterleaveTile(loc, nDepth, groupsPerRow, rows, dst, rowStride);
}

// (GCC 12 warns that its zero-extending casts start from an undefined vector.)
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
template <class T>
__attribute__((target("avx512f"))) void RestorePixelTileAvx512(const GroupTile *slices,
                                                               int nDepth, int groupsPerRow,
                                                               int rows, double scale,
                                                               const double *zc, T *dst,
                                                               int64_t rowStride) {
  alignas(64) PixelTileBuffer<T> loc;
  for (int r = 0; r < rows; r++)
    PrefetchAhead(dst + r * rowStride, kTilePrefetchAhead);
  const __m512d s = _mm512_set1_pd(scale);
  for (int k = 0; k < nDepth; k++) {
    const GroupTile &t = slices[k];
    const __m512d o = _mm512_set1_pd(t.offset), z = _mm512_set1_pd(zc[k]);
    const Byte *src = t.data;
    for (int q = 0; q < rows * groupsPerRow; q++, src += t.numBits) {
      const __m256i v = UnpackGroupAvx2(src, t.numBits);
      // (The zero-masking forms with every lane selected, as in RestoreGroupsAvx512.)
      __m512d a = _mm512_mul_pd(_mm512_maskz_cvtepi32_pd(0xFF, v), s);
      KeepProduct(a);
      a = _mm512_add_pd(a, o);
      if (t.diff) {
        if constexpr (std::is_same_v<T, float>)
          a = _mm512_add_pd(_mm512_maskz_cvtps_pd(0xFF, _mm256_load_ps(loc[k - 1][q])), a);
        else
          a = _mm512_add_pd(_mm512_load_pd(loc[k - 1][q]), a);
      }
      a = _mm512_maskz_min_pd(0xFF, a, z);
      if constexpr (std::is_same_v<T, float>)
        _mm256_store_ps(loc[k][q], _mm512_maskz_cvtpd_ps(0xFF, a));
      else
        _mm512_store_pd(loc[k][q], a);
    }
  }
  if constexpr (std::is_same_v<T, float>) {
    if (nDepth == 3) {
      // Three values of eight pixels by one two-source permute of sixteen and one of eight
      // outputs: indices below 16 pick from values 0 and 1, 16 and up from values 2.
      const __m512i first =
          _mm512_setr_epi32(0, 8, 16, 1, 9, 17, 2, 10, 18, 3, 11, 19, 4, 12, 20, 5);
      const __m512i last = _mm512_setr_epi32(13, 21, 6, 14, 22, 7, 15, 23, 0, 0, 0, 0, 0, 0, 0, 0);
      for (int r = 0; r < rows; r++)
        for (int g = 0; g < groupsPerRow; g++) {
          const int q = r * groupsPerRow + g;
          T *d = dst + r * rowStride + 24 * g;
          const __m512 v01 = _mm512_castpd_ps(_mm512_insertf64x4(
              _mm512_zextpd256_pd512(_mm256_castps_pd(_mm256_load_ps(loc[0][q]))),
              _mm256_castps_pd(_mm256_load_ps(loc[1][q])), 1));
          const __m512 v2 = _mm512_zextps256_ps512(_mm256_load_ps(loc[2][q]));
          _mm512_storeu_ps(d, _mm512_permutex2var_ps(v01, first, v2));
          _mm512_mask_storeu_ps(d + 16, 0xFF, _mm512_permutex2var_ps(v01, last, v2));
        }
      return;
    }
  }
  InterleaveTile(loc, nDepth, groupsPerRow, rows, dst, rowStride);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

#ifdef RAVU_DECODE_AVX2
// The sum of the eight 32-bit lanes, modulo 2^32.
__attribute__((target("avx2"))) inline uint32_t LaneTotalAvx2(__m256i v) {
  __m128i h = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  h = _mm_add_epi32(h, _mm_shuffle_epi32(h, 0x4E));
  h = _mm_add_epi32(h, _mm_shuffle_epi32(h, 0xB1));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(h));
}

// Fletcher-32 over `chunks` runs of sixteen big-endian 16-bit words from p, as integer sums
// of the same terms as the word-by-word definition: sum1 gains every word, sum2 gains
// 16 x chunks x sum1 + 16 x (the words of the chunks before each chunk) + (16 - j) x word j
// of each chunk. A word is 256 x its first byte plus its second, multiplied in 16-bit lanes
// with products below 2^31. The caller keeps the sums within a block of at most 359 words,
// where no sum of the definition overflows.
__attribute__((target("avx2"))) inline void Fletcher32ChunksAvx2(const Byte *p, size_t chunks,
                                                                 uint32_t &sum1,
                                                                 uint32_t &sum2) {
  const __m256i lowBytes = _mm256_set1_epi16(0xFF);
  const __m256i one = _mm256_set1_epi16(1), byteWeight = _mm256_set1_epi16(256);
  const __m256i pos =
      _mm256_setr_epi16(16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
  const __m256i posHigh = _mm256_slli_epi16(pos, 8);
  __m256i words1 = _mm256_setzero_si256(), before = _mm256_setzero_si256();
  __m256i weighted = _mm256_setzero_si256();
  for (size_t c = 0; c < chunks; c++, p += 32) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
    const __m256i first = _mm256_and_si256(x, lowBytes), second = _mm256_srli_epi16(x, 8);
    before = _mm256_add_epi32(before, words1);
    words1 = _mm256_add_epi32(words1, _mm256_add_epi32(_mm256_madd_epi16(first, byteWeight),
                                                       _mm256_madd_epi16(second, one)));
    weighted = _mm256_add_epi32(weighted, _mm256_add_epi32(_mm256_madd_epi16(first, posHigh),
                                                           _mm256_madd_epi16(second, pos)));
  }
  sum2 += static_cast<uint32_t>(16 * chunks) * sum1 + 16 * LaneTotalAvx2(before) +
          LaneTotalAvx2(weighted);
  sum1 += LaneTotalAvx2(words1);
}
#endif

template <class T> RestorePixelTileFn<T> ChooseRestorePixelTile(const CpuFeatures &cpu) {
#ifdef RAVU_DECODE_AVX2
  if (cpu.avx512)
    return &RestorePixelTileAvx512<T>;
  if (cpu.avx2)
    return &RestorePixelTileAvx2<T>;
#else
  (void)cpu;
#endif
  return &RestorePixelTileScalar<T>;
}

// The fastest kernel this processor runs, for float and double.
template <class T> RestoreTilesFn<T> ChooseRestoreTiles(const CpuFeatures &cpu) {
#ifdef RAVU_DECODE_AVX2
  if (cpu.avx512)
    return &RestoreTilesAvx512<T>;
  if (cpu.avx2)
    return &RestoreTilesAvx2<T>;
#else
  (void)cpu;
#endif
  return &RestoreTilesScalar<T>;
}

} // namespace RavuNS
