// The encoder's fast whole-array loops give exactly what their plain forms
// give, on random values, edge values and lengths around the vector widths.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "BitStuffer2.h"
#include "CpuFeatures.h"
#include "EncodeKernels.h"
#include "Ravu_c_api.h"

using namespace RavuNS;

namespace {

// Lengths below, at and above the vector and run widths.
const int64_t kLengths[] = {1,  2,  3,  4,  5,   7,   8,    9,    15,   16,
                            17, 31, 33, 64, 255, 256, 1023, 1024, 1025, 3001};

template <class T> bool SameBits(T a, T b) {
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// The kernel forms this processor runs: without AVX2 (SSE2 or plain) always,
// the AVX2 forms where it has them.
std::vector<bool> Forms() {
  if (CpuHasAvx2())
    return {false, true};
  return {false};
}

// ---------------------------------------------------------------------------

template <class U> void CheckFlipCounts(uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<int64_t> lengths(std::begin(kLengths), std::end(kLengths));
  lengths.push_back(64 * 8192 * 2 + 77); // past the point where 16-bit lanes are emptied
  for (int64_t n : lengths) {
    for (int pattern = 0; pattern < 4; pattern++) {
      std::vector<U> a(n), b(n);
      for (int64_t p = 0; p < n; p++) {
        const U r = static_cast<U>(rng()), s = static_cast<U>(rng());
        switch (pattern) {
        case 0: // random bits
          a[p] = r, b[p] = s;
          break;
        case 1: // every bit differs
          a[p] = 0, b[p] = static_cast<U>(~U(0));
          break;
        case 2: // equal
          a[p] = b[p] = r;
          break;
        default: // only the top bit and bit 0 flip, now and then
          a[p] = r;
          b[p] = static_cast<U>(r ^ (s & 1 ? (U(1) << (8 * sizeof(U) - 1)) | 1 : 0));
        }
      }
      std::vector<int64_t> plain(8 * sizeof(U), 5), fast(8 * sizeof(U), 5);
      enc::AddFlipCountsPlain(a.data(), b.data(), n, plain.data());
      enc::AddFlipCountsFast(a.data(), b.data(), n, fast.data());
      EXPECT_EQ(plain, fast) << "n " << n << " pattern " << pattern;
    }
  }
}

TEST(EncodeKernels, FlipCountsOfEveryWidth) {
  CheckFlipCounts<uint8_t>(1);
  CheckFlipCounts<uint16_t>(2);
  CheckFlipCounts<uint32_t>(3);
}

// The AVX2 counter over a whole raster of 16-bit values (each row with its right and lower
// neighbours) gives the plain counts of those runs: widths below, at and past a block of 256
// with every tail, one and several rows, random bits, every bit flipping, few flips, and a
// raster long enough that the 16-bit lanes are emptied on the way.
TEST(EncodeKernels, NeighbourFlipCountsOverARaster) {
#if RAVU_ENC_AVX2
  if (!CpuHasAvx2())
    GTEST_SKIP() << "no AVX2 on this machine";
  std::mt19937 rng(4);
  struct Shape {
    int rows, cols, pattern;
  };
  const Shape shapes[] = {{2, 2, 0},     {2, 3, 0},      {3, 17, 0},   {2, 256, 1},
                          {2, 257, 0},   {5, 258, 0},    {4, 511, 2},  {7, 513, 0},
                          {3, 2049, 1},  {9, 1000, 2},   {1, 300, 0},  {40, 37, 0},
                          {2, 256 * 16385 + 5, 2}};
  for (const Shape &sh : shapes) {
    std::vector<uint16_t> v(size_t(sh.rows) * sh.cols);
    for (auto &x : v)
      x = sh.pattern == 0 ? uint16_t(rng()) : sh.pattern == 1 ? uint16_t(rng() % 2 ? 0 : 0xFFFF)
                                             : uint16_t(rng() % 97 == 0 ? 0x8001 : 0);
    std::vector<int64_t> plain(16, 3), fast(16, 3);
    for (int i = 0; i + 1 < sh.rows; i++) {
      const uint16_t *row = v.data() + int64_t(i) * sh.cols;
      enc::AddFlipCountsPlain(row, row + 1, sh.cols - 1, plain.data());
      enc::AddFlipCountsPlain(row, row + sh.cols, sh.cols - 1, plain.data());
    }
    enc::detail::AddNeighbourFlipCounts16Avx2(v.data(), sh.rows, sh.cols, fast.data());
    EXPECT_EQ(plain, fast) << sh.rows << " x " << sh.cols << " pattern " << sh.pattern;
  }
#else
  GTEST_SKIP() << "no AVX2 kernels in this build";
#endif
}

// ---------------------------------------------------------------------------

// Value sets for the range and NaN kernels.
template <class T> std::vector<T> Values(int kind, int64_t n, std::mt19937 &rng) {
  std::vector<T> v(n);
  std::uniform_real_distribution<double> u(-1000, 1000);
  const T nan = std::numeric_limits<T>::quiet_NaN(), inf = std::numeric_limits<T>::infinity();
  for (int64_t p = 0; p < n; p++) {
    switch (kind) {
    case 0:
      v[p] = static_cast<T>(u(rng));
      break;
    case 1: // zeros of both signs among positive values: the bounds are zeros
      v[p] = rng() % 3 == 0 ? T(0) : (rng() % 2 ? -T(0) : static_cast<T>(std::fabs(u(rng))));
      break;
    case 2: // zeros of both signs only
      v[p] = rng() % 2 ? T(0) : -T(0);
      break;
    case 3: // a NaN first
      v[p] = p == 0 ? nan : static_cast<T>(u(rng));
      break;
    case 4: // NaNs later
      v[p] = rng() % 5 == 0 ? nan : static_cast<T>(u(rng));
      break;
    case 5: // infinities and the extremes of the type
      v[p] = std::array<T, 4>{inf, -inf, std::numeric_limits<T>::max(),
                              std::numeric_limits<T>::lowest()}[rng() % 4];
      break;
    default: // all equal
      v[p] = T(3.25);
    }
  }
  return v;
}

template <class T> void CheckMinMax(uint32_t seed) {
  std::mt19937 rng(seed);
  for (int64_t n : kLengths)
    for (int kind = 0; kind < 7; kind++) {
      const std::vector<T> v = Values<T>(kind, n, rng);
      T lo0, hi0, lo1, hi1;
      enc::MinMaxPlain(v.data(), n, lo0, hi0);
      for (bool avx2 : Forms()) {
        enc::MinMaxFast(avx2, v.data(), n, lo1, hi1);
        EXPECT_TRUE(SameBits(lo0, lo1) && SameBits(hi0, hi1))
            << "n " << n << " kind " << kind << " avx2 " << avx2;
      }
    }
}

TEST(EncodeKernels, MinMaxOfFloatingTypes) {
  CheckMinMax<float>(4);
  CheckMinMax<double>(5);
}

TEST(EncodeKernels, MinMaxOfIntegerTypes) {
  std::mt19937 rng(6);
  for (int64_t n : kLengths) {
    std::vector<unsigned short> v(n);
    for (auto &x : v)
      x = static_cast<unsigned short>(rng());
    unsigned short lo0, hi0, lo1, hi1;
    enc::MinMaxPlain(v.data(), n, lo0, hi0);
    for (bool avx2 : Forms()) {
      enc::MinMaxFast(avx2, v.data(), n, lo1, hi1);
      EXPECT_EQ(lo0, lo1);
      EXPECT_EQ(hi0, hi1);
    }
  }
}

// Ranges of interleaved values per index, taken into bounds so far (those of
// the first pixel, or bounds from before that lie inside or outside the
// values), with the NaN test, for 1 to 5 values per pixel.
template <class T> void CheckRanges(uint32_t seed) {
  std::mt19937 rng(seed);
  for (int nDepth = 1; nDepth <= 5; nDepth++)
    for (int64_t numPixels : kLengths)
      for (int kind = 0; kind < 7; kind++)
        for (int start = 0; start < 3; start++) {
          const std::vector<T> v = Values<T>(kind, numPixels * nDepth, rng);
          std::vector<T> lo0(nDepth), hi0(nDepth);
          for (int m = 0; m < nDepth; m++) {
            lo0[m] = start == 0 ? v[m] : start == 1 ? T(-2000) : T(5);
            hi0[m] = start == 0 ? v[m] : start == 1 ? T(2000) : T(5);
          }
          std::vector<T> lo1 = lo0, hi1 = hi0;
          const bool nan0 = enc::RangesPlain(v.data(), numPixels, nDepth, lo0.data(), hi0.data());
          for (bool avx2 : Forms()) {
            std::vector<T> lo = lo1, hi = hi1;
            const bool nan1 =
                enc::RangesFast(avx2, v.data(), numPixels, nDepth, lo.data(), hi.data());
            EXPECT_EQ(nan0, nan1) << "depth " << nDepth << " n " << numPixels << " kind " << kind;
            for (int m = 0; m < nDepth; m++)
              EXPECT_TRUE(SameBits(lo0[m], lo[m]) && SameBits(hi0[m], hi[m]))
                  << "depth " << nDepth << " n " << numPixels << " kind " << kind << " start "
                  << start << " index " << m << " avx2 " << avx2;
          }
        }
}

// Ranges of the valid values under a mask, with the NaN test, against the
// plain walk: masks of random bits, whole bytes, single bits and none valid,
// bounds so far from a valid value or from outside the values.
TEST(EncodeKernels, RangesOfValidValues) {
  std::mt19937 rng(22);
  for (int64_t n : kLengths)
    for (int kind = 0; kind < 7; kind++)
      for (int maskKind = 0; maskKind < 4; maskKind++)
        for (int start = 0; start < 2; start++) {
          const std::vector<float> v = Values<float>(kind, n, rng);
          std::vector<uint8_t> bits((n + 7) / 8);
          for (size_t i = 0; i < bits.size(); i++)
            bits[i] = maskKind == 0   ? uint8_t(rng())
                      : maskKind == 1 ? (i % 3 ? 0xFF : 0)
                      : maskKind == 2 ? uint8_t(0x80 >> (i % 8))
                                      : 0;
          float lo0 = start ? -2000.f : v[n / 2], hi0 = start ? 2000.f : v[n / 2];
          const float loStart = lo0, hiStart = hi0;
          const bool nan0 = enc::RangesValidPlain(v.data(), bits.data(), n, lo0, hi0);
          for (bool avx2 : Forms()) {
            float lo = loStart, hi = hiStart;
            const bool nan1 = enc::RangesValidFast(avx2, v.data(), bits.data(), n, lo, hi);
            EXPECT_EQ(nan0, nan1) << "n " << n << " kind " << kind << " mask " << maskKind;
            EXPECT_TRUE(SameBits(lo0, lo) && SameBits(hi0, hi))
                << "n " << n << " kind " << kind << " mask " << maskKind << " start " << start
                << " avx2 " << avx2;
          }
        }
}

TEST(EncodeKernels, RangesOfInterleavedValues) {
  CheckRanges<float>(17);
  CheckRanges<double>(18);
}

template <class T> void CheckAnyNaN(bool avx2) {
  for (int64_t n : kLengths) {
    std::vector<T> v(n, T(1.5));
    EXPECT_EQ(enc::AnyNaNPlain(v.data(), n), enc::AnyNaNFast(avx2, v.data(), n));
    // A NaN at each place of the first 40 and at the end.
    std::vector<int64_t> places;
    for (int64_t at = 0; at < n && at < 40; at++)
      places.push_back(at);
    places.push_back(n - 1);
    for (int64_t at : places) {
      v[at] = std::numeric_limits<T>::quiet_NaN();
      EXPECT_TRUE(enc::AnyNaNFast(avx2, v.data(), n)) << "n " << n << " at " << at;
      EXPECT_EQ(enc::AnyNaNPlain(v.data(), n), enc::AnyNaNFast(avx2, v.data(), n));
      v[at] = std::numeric_limits<T>::infinity(); // no NaN
      EXPECT_FALSE(enc::AnyNaNFast(avx2, v.data(), n)) << "n " << n << " at " << at;
      v[at] = T(1.5);
    }
  }
}

// Differences to the value index before, with the NaN test, against the
// plain loop: ordinary values, infinities of both signs (whose difference may
// be a NaN), NaNs, zeros of both signs.
TEST(EncodeKernels, DifferencesToIndexBefore) {
  std::mt19937 rng(19);
  for (int64_t n : kLengths) {
    if (n > 256)
      continue;
    for (int kind = 0; kind < 7; kind++) {
      const std::vector<float> v = Values<float>(kind, n, rng), prev = Values<float>(kind, n, rng);
      std::vector<float> d0(n), d1(n);
      const bool nan0 = enc::DiffPlain(v.data(), prev.data(), int(n), d0.data());
      for (bool avx2 : Forms()) {
        std::fill(d1.begin(), d1.end(), 7.f);
        EXPECT_EQ(nan0, enc::DiffFast(avx2, v.data(), prev.data(), int(n), d1.data()))
            << "n " << n << " kind " << kind << " avx2 " << avx2;
        EXPECT_EQ(0, std::memcmp(d0.data(), d1.data(), n * sizeof(float)))
            << "n " << n << " kind " << kind << " avx2 " << avx2;
      }
    }
  }
}

TEST(EncodeKernels, AnyNaN) {
  for (bool avx2 : Forms()) {
    CheckAnyNaN<float>(avx2);
    CheckAnyNaN<double>(avx2);
  }
}

// ---------------------------------------------------------------------------

struct QuantCase {
  const char *what;
  double lo, hi; // value range
  double maxZError;
};

const QuantCase kQuantCases[] = {
    {"small range", 10, 11, 0.01},
    {"negative values", -500, -100, 0.001},
    {"levels near 2^30", 0, 1073741823.0 * 0.02, 0.01},
    {"levels beyond 2^31", 0, 1e12, 0.01},
    {"values below the offset", -50, 50, 0.5},
    {"whole range of float", -3e38, 3e38, 1e30},
    {"tiny error", 1, 1.0001, 1e-9},
};

TEST(EncodeKernels, QuantizationOfFloatSlices) {
  std::mt19937 rng(7);
  for (const QuantCase &c : kQuantCases) {
    std::uniform_real_distribution<double> u(c.lo, c.hi);
    for (int64_t n : kLengths) {
      if (n > 256)
        continue;
      std::vector<float> v(n);
      for (auto &x : v)
        x = static_cast<float>(u(rng));
      for (double a : {double(v[0]), c.lo, 0.0}) {
        const double inv = 1 / (2 * c.maxZError);
        std::vector<unsigned int> q0(n), q1(n);
        enc::QuantizePlain(v.data(), static_cast<int>(n), a, inv, q0.data());
        enc::QuantizeFast(v.data(), static_cast<int>(n), a, inv, q1.data());
        EXPECT_EQ(q0, q1) << c.what << " n " << n;
      }
    }
  }
}

template <class V> void CheckQuantize16(uint32_t seed) {
  std::mt19937 rng(seed);
  const double lo = std::numeric_limits<V>::lowest(), hi = std::numeric_limits<V>::max();
  for (double maxZError : {0.5, 1.0, 2.0, 7.3, 1e-6, 1e-12}) {
    for (int64_t n : kLengths) {
      if (n > 256)
        continue;
      std::vector<V> v(n);
      for (auto &x : v) // the whole range, or values close together
        x = static_cast<V>(rng() % 2 ? lo + (hi - lo) * (rng() / 4294967296.0) : rng() % 50);
      for (double a : {double(v[0]), lo, 0.0, 3.5}) {
        const double inv = 1 / (2 * maxZError);
        std::vector<unsigned int> q0(n), q1(n);
        enc::QuantizePlain(v.data(), static_cast<int>(n), a, inv, q0.data());
        enc::QuantizeFast(v.data(), static_cast<int>(n), a, inv, q1.data());
        EXPECT_EQ(q0, q1) << "error " << maxZError << " n " << n << " offset " << a;
      }
    }
  }
}

TEST(EncodeKernels, QuantizationOf16BitSlices) {
  CheckQuantize16<unsigned short>(11);
  CheckQuantize16<short>(12);
}

} // namespace

namespace {

TEST(EncodeKernels, CountSame) {
  std::mt19937 rng(8);
  for (int64_t n : kLengths) {
    if (n > 256)
      continue;
    for (int kind = 0; kind < 7; kind++) {
      std::vector<float> v = Values<float>(kind, n, rng);
      if (kind == 0) // runs
        for (int64_t p = 1; p < n; p++)
          if (rng() % 2)
            v[p] = v[p - 1];
      EXPECT_EQ(enc::CountSamePlain(v.data(), int(n)), enc::CountSameFast(v.data(), int(n)))
          << "n " << n << " kind " << kind;
      float lo0, hi0, lo1, hi1;
      const int same0 = enc::SliceStatsPlain(v.data(), int(n), lo0, hi0);
      for (bool avx2 : Forms()) {
        const int same1 = enc::SliceStatsFast(avx2, v.data(), int(n), lo1, hi1);
        EXPECT_EQ(same0, same1) << "n " << n << " kind " << kind << " avx2 " << avx2;
        EXPECT_TRUE(SameBits(lo0, lo1) && SameBits(hi0, hi1))
            << "n " << n << " kind " << kind << " avx2 " << avx2;
      }
    }
  }
}

// Tiles gathered from the rows of a raster, with their range and equal
// neighbours, against a copy row by row and the plain loops: full tiles of 8
// and 16, edge tiles of odd widths, single rows, runs across row ends.
TEST(EncodeKernels, GatherTileStats) {
  std::mt19937 rng(15);
  const struct {
    int rows, w;
  } kTiles[] = {{8, 8}, {16, 16}, {1, 8}, {3, 16}, {8, 5}, {5, 3}, {1, 1}, {2, 24}, {7, 9}};
  const int64_t stride = 53;
  for (const auto &t : kTiles)
    for (int kind = 0; kind < 8; kind++) {
      std::vector<float> raster = Values<float>(kind % 7, stride * t.rows, rng);
      if (kind == 7) // runs within rows and from one row into the next
        for (size_t p = 1; p < raster.size(); p++)
          raster[p] = rng() % 3 ? raster[p - 1] : float(rng() % 4);
      std::vector<float> d0(t.rows * t.w), d1(t.rows * t.w);
      float lo0, hi0, lo1, hi1;
      const int same0 =
          enc::GatherStatsPlain(raster.data() + 2, stride, t.rows, t.w, d0.data(), lo0, hi0);
      for (bool avx2 : Forms()) {
        std::fill(d1.begin(), d1.end(), -1.f);
        const int same1 =
            enc::GatherStatsFast(avx2, raster.data() + 2, stride, t.rows, t.w, d1.data(), lo1, hi1);
        const std::string what = std::to_string(t.rows) + " x " + std::to_string(t.w) + " kind " +
                                 std::to_string(kind) + " avx2 " + std::to_string(avx2);
        EXPECT_EQ(0, std::memcmp(d0.data(), d1.data(), d0.size() * sizeof(float))) << what;
        EXPECT_EQ(same0, same1) << what;
        EXPECT_TRUE(SameBits(lo0, lo1) && SameBits(hi0, hi1)) << what;
      }
    }
}

// Valid values of tiles gathered by whole validity bytes, against a walk bit
// by bit: every byte value in turn, random bytes, all valid, none valid, for
// one and several rows and groups of 8 per row.
TEST(EncodeKernels, GatherValidValues) {
  std::mt19937 rng(21);
  const struct {
    int rows, w;
  } kTiles[] = {{8, 8}, {16, 16}, {1, 8}, {3, 24}, {2, 16}};
  const int64_t stride = 48, bitStride = 6;
  for (const auto &t : kTiles)
    for (int kind = 0; kind < 260; kind++) {
      std::vector<float> raster(stride * t.rows);
      for (auto &x : raster)
        x = float(rng() % 1000) * 0.5f;
      std::vector<uint8_t> bits(bitStride * t.rows);
      for (auto &b : bits) // each byte value first, then random, all, none and stripes
        b = kind < 256 ? uint8_t(kind + (&b - bits.data()))
            : kind == 256 ? uint8_t(rng())
            : kind == 257 ? 0xFF
            : kind == 258 ? 0
                          : ((&b - bits.data()) % 2 ? 0xFF : 0);
      std::vector<float> d0(t.rows * t.w, -1.f), d1(t.rows * t.w);
      const int n0 =
          enc::GatherValidPlain(raster.data() + 8, stride, bits.data() + 1, bitStride, t.rows, t.w,
                                d0.data());
      for (bool avx2 : Forms()) {
        std::fill(d1.begin(), d1.end(), -1.f);
        const int n1 = enc::GatherValidFast(avx2, raster.data() + 8, stride, bits.data() + 1,
                                            bitStride, t.rows, t.w, d1.data());
        ASSERT_EQ(n0, n1) << t.rows << " x " << t.w << " kind " << kind << " avx2 " << avx2;
        EXPECT_EQ(0, std::memcmp(d0.data(), d1.data(), n0 * sizeof(float)))
            << t.rows << " x " << t.w << " kind " << kind << " avx2 " << avx2;
      }
    }
}

// Tiles of three values per pixel taken apart with each index's range and
// equal neighbours, against the plain loops, for the same tile shapes.
TEST(EncodeKernels, GatherTileStatsOfThreeValues) {
  std::mt19937 rng(20);
  const struct {
    int rows, w;
  } kTiles[] = {{8, 8}, {16, 16}, {1, 8}, {3, 16}, {8, 5}, {5, 3}, {1, 1}, {2, 24}, {7, 9}};
  const int64_t stride = 41; // pixels from one row to the next
  for (const auto &t : kTiles)
    for (int kind = 0; kind < 8; kind++) {
      std::vector<float> raster = Values<float>(kind % 7, 3 * stride * t.rows, rng);
      if (kind == 7) // runs along each index, within rows and across them
        for (size_t p = 3; p < raster.size(); p++)
          raster[p] = rng() % 3 ? raster[p - 3] : float(rng() % 4);
      const size_t bufStride = size_t(t.rows) * t.w + 5;
      std::vector<float> d0(3 * bufStride, -1.f), d1(3 * bufStride);
      float lo0[3], hi0[3], lo1[3], hi1[3];
      int same0[3], same1[3];
      enc::GatherStats3Plain(raster.data() + 6, stride, t.rows, t.w, d0.data(), bufStride, lo0,
                             hi0, same0);
      for (bool avx2 : Forms()) {
        std::fill(d1.begin(), d1.end(), -1.f);
        enc::GatherStats3Fast(avx2, raster.data() + 6, stride, t.rows, t.w, d1.data(), bufStride,
                              lo1, hi1, same1);
        const std::string what = std::to_string(t.rows) + " x " + std::to_string(t.w) + " kind " +
                                 std::to_string(kind) + " avx2 " + std::to_string(avx2);
        EXPECT_EQ(0, std::memcmp(d0.data(), d1.data(), d0.size() * sizeof(float))) << what;
        for (int m = 0; m < 3; m++) {
          EXPECT_EQ(same0[m], same1[m]) << what << " index " << m;
          EXPECT_TRUE(SameBits(lo0[m], lo1[m]) && SameBits(hi0[m], hi1[m]))
              << what << " index " << m;
        }
      }
    }
}

// Pixels of several values taken apart index by index, against the plain
// loop, for every count of values per pixel up to 5 and runs around the
// vector width; nothing is written outside the index rows.
TEST(EncodeKernels, Deinterleave) {
  std::mt19937 rng(16);
  for (int nDepth = 1; nDepth <= 5; nDepth++)
    for (int64_t len : kLengths) {
      if (len > 256)
        continue;
      std::vector<float> v(len * nDepth);
      for (auto &x : v)
        x = float(rng()) * 0.25f;
      const size_t stride = len + 3;
      std::vector<float> d0(stride * nDepth, -1.f), d1(stride * nDepth, -1.f);
      enc::DeinterleavePlain(v.data(), len, nDepth, d0.data(), stride);
      for (bool avx2 : Forms()) {
        std::fill(d1.begin(), d1.end(), -1.f);
        enc::DeinterleaveFast(avx2, v.data(), len, nDepth, d1.data(), stride);
        EXPECT_EQ(d0, d1) << "values per pixel " << nDepth << " pixels " << len << " avx2 " << avx2;
      }
    }
}

// Levels of a slice, restored with and without the clamp, against the values
// they came from, some moved just beyond the error.
TEST(EncodeKernels, LevelsWithinError) {
  std::mt19937 rng(9);
  for (const QuantCase &c : kQuantCases) {
    std::uniform_real_distribution<double> u(c.lo, c.hi);
    for (int64_t n : kLengths) {
      if (n > 256)
        continue;
      std::vector<float> v(n);
      for (auto &x : v)
        x = static_cast<float>(u(rng));
      const double a = *std::min_element(v.begin(), v.end());
      const double zMax = *std::max_element(v.begin(), v.end());
      std::vector<unsigned int> q(n);
      enc::QuantizePlain(v.data(), int(n), a, 1 / (2 * c.maxZError), q.data());
      for (int variant = 0; variant < 4; variant++) {
        std::vector<float> w = v;
        if (variant == 1) // one value moved by three times the error
          w[rng() % n] += static_cast<float>(3 * c.maxZError);
        if (variant == 2) // a wrapped level
          q[rng() % n] |= 0x80000000u;
        const double zc = variant == 3 ? a : zMax; // a clamp below most values
        for (double e : {c.maxZError, 0.0, std::numeric_limits<double>::infinity()}) {
          const double scale = 2 * c.maxZError;
          EXPECT_EQ(enc::LevelsWithinPlain(w.data(), q.data(), int(n), scale, a, zc, e),
                    enc::LevelsWithinFast(w.data(), q.data(), int(n), scale, a, zc, e))
              << c.what << " n " << n << " variant " << variant;
        }
      }
    }
  }
}

// Quantization and the check of the restored values in one pass, with and
// without keeping them, against the plain loops: slices and differences to
// a value index before; offsets at, below and above the values (levels that
// wrap), clamps inside and above the range, errors that hold, fail and are
// infinite.
TEST(EncodeKernels, QuantizedRestoredWithinError) {
  std::mt19937 rng(13);
  for (const QuantCase &c : kQuantCases) {
    std::uniform_real_distribution<double> u(c.lo, c.hi);
    for (int64_t n : kLengths) {
      if (n > 256)
        continue;
      std::vector<float> v(n), prev(n), diff(n);
      for (int64_t p = 0; p < n; p++) {
        v[p] = static_cast<float>(u(rng));
        prev[p] = static_cast<float>(v[p] - c.maxZError * (rng() % 50));
        diff[p] = v[p] - prev[p];
      }
      if (n > 3) // a value moved by three times the error
        v[rng() % n] += static_cast<float>(3 * c.maxZError);
      const double inv = 1 / (2 * c.maxZError), scale = 2 * c.maxZError;
      for (bool differences : {false, true}) {
        const float *src = differences ? diff.data() : v.data();
        const float *pv = differences ? prev.data() : nullptr;
        const double lo = *std::min_element(src, src + n), hi = *std::max_element(src, src + n);
        const double vMax = *std::max_element(v.begin(), v.end());
        for (double a : {lo, lo - 1e10 * c.maxZError, hi})
          for (double zc : {vMax, lo + (hi - lo) / 2})
            for (double e : {c.maxZError, 0.0, std::numeric_limits<double>::infinity()}) {
              std::vector<unsigned int> q0(n), q1(n);
              std::vector<float> z0(n), z1(n);
              const bool r0 = enc::QuantizeRestorePlain(src, v.data(), pv, int(n), a, inv, scale,
                                                        zc, e, q0.data(), z0.data());
              for (bool avx2 : Forms())
                for (bool keep : {true, false}) {
                  std::fill(q1.begin(), q1.end(), 7u);
                  std::fill(z1.begin(), z1.end(), 7.f);
                  const bool r1 =
                      enc::QuantizeRestoreFast(avx2, src, v.data(), pv, int(n), a, inv, scale, zc,
                                               e, q1.data(), keep ? z1.data() : nullptr);
                  const std::string what = std::string(c.what) + " n " + std::to_string(n) +
                                           " differences " + std::to_string(differences) +
                                           " avx2 " + std::to_string(avx2);
                  EXPECT_EQ(r0, r1) << what;
                  EXPECT_EQ(q0, q1) << what;
                  if (keep)
                    EXPECT_EQ(0, std::memcmp(z0.data(), z1.data(), n * sizeof(float))) << what;
                }
            }
      }
    }
  }
}

} // namespace

namespace {

// Runs of valid pixels against a walk bit by bit, for masks of whole bytes,
// single bits and random bits, over ranges that start and end inside bytes.
TEST(EncodeKernels, ValidRuns) {
  std::mt19937 rng(10);
  const int numBits = 200;
  for (int kind = 0; kind < 4; kind++) {
    std::vector<uint8_t> bits((numBits + 7) / 8);
    for (size_t i = 0; i < bits.size(); i++)
      bits[i] = kind == 0   ? 0xFF
                : kind == 1 ? 0
                : kind == 2 ? uint8_t(rng())
                            : (i % 3 ? 0xFF : 0x7E);
    for (int begin : {0, 1, 7, 8, 13, 64})
      for (int end : {begin, begin + 1, begin + 8, begin + 9, 150, numBits}) {
        if (end < begin || end > numBits)
          continue;
        std::vector<int> fromRuns, fromBits;
        enc::ForEachValidRun(bits.data(), begin, end, [&](int64_t k, int64_t len) {
          EXPECT_GT(len, 0);
          EXPECT_TRUE(fromRuns.empty() || fromRuns.back() + 1 < k) << "runs not maximal";
          for (int64_t p = k; p < k + len; p++)
            fromRuns.push_back(int(p));
        });
        for (int k = begin; k < end; k++)
          if (bits[k >> 3] & (0x80 >> (k & 7)))
            fromBits.push_back(k);
        EXPECT_EQ(fromRuns, fromBits) << "kind " << kind << " from " << begin << " to " << end;
      }
  }
}

} // namespace

namespace {

// Restored values of plain and difference slices, with levels and with an
// offset alone, clamped at a maximum inside and above the values.
TEST(EncodeKernels, RestoredValues) {
  std::mt19937 rng(11);
  for (const QuantCase &c : kQuantCases) {
    std::uniform_real_distribution<double> u(c.lo, c.hi);
    for (int64_t n : kLengths) {
      if (n > 256)
        continue;
      std::vector<float> v(n), prev(n);
      for (int64_t p = 0; p < n; p++) {
        v[p] = static_cast<float>(u(rng));
        prev[p] = static_cast<float>(v[p] - 0.25 * c.maxZError * (rng() % 5));
      }
      const double scale = 2 * c.maxZError;
      const double a = *std::min_element(v.begin(), v.end());
      const double zMax = *std::max_element(v.begin(), v.end());
      std::vector<unsigned int> q(n);
      enc::QuantizePlain(v.data(), int(n), a, 1 / scale, q.data());
      for (int variant = 0; variant < 6; variant++) {
        const float *pv = variant & 1 ? prev.data() : nullptr;
        const unsigned int *pq = variant & 2 ? nullptr : q.data();
        const double offset = pv ? 0.5 * c.maxZError : a;
        const double zc = variant & 4 ? a + (zMax - a) / 2 : zMax;
        std::vector<float> r0(n), r1(n);
        enc::RestorePlain(pv, pq, int(n), scale, offset, zc, r0.data());
        enc::RestoreFast(pv, pq, int(n), scale, offset, zc, r1.data());
        EXPECT_EQ(0, std::memcmp(r0.data(), r1.data(), n * sizeof(float)))
            << c.what << " n " << n << " variant " << variant;
        for (double e : {c.maxZError, 0.0, 4 * c.maxZError}) {
          const bool w0 = enc::RestoredWithinPlain(v.data(), pv, pq, int(n), scale, offset, zc, e);
          EXPECT_EQ(w0, enc::RestoredWithinFast(v.data(), pv, pq, int(n), scale, offset, zc, e))
              << c.what << " n " << n << " variant " << variant;
          for (bool avx2 : Forms()) { // restored and checked in one pass
            std::vector<float> r2(n, 7.f);
            EXPECT_EQ(w0, enc::RestoreWithinFast(avx2, v.data(), pv, pq, int(n), scale, offset, zc,
                                                 e, r2.data()))
                << c.what << " n " << n << " variant " << variant << " avx2 " << avx2;
            EXPECT_EQ(0, std::memcmp(r0.data(), r2.data(), n * sizeof(float)))
                << c.what << " n " << n << " variant " << variant << " avx2 " << avx2;
            EXPECT_EQ(w0, enc::RestoreWithinFast(avx2, v.data(), pv, pq, int(n), scale, offset, zc,
                                                 e, static_cast<float *>(nullptr)));
          }
        }
      }
      // In place, as the tile coder restores the value index before.
      std::vector<float> r0 = prev, r1 = prev;
      enc::RestorePlain(r0.data(), q.data(), int(n), scale, 0.0, zMax, r0.data());
      enc::RestoreFast(r1.data(), q.data(), int(n), scale, 0.0, zMax, r1.data());
      EXPECT_EQ(0, std::memcmp(r0.data(), r1.data(), n * sizeof(float)));
    }
  }
}

} // namespace

namespace {

// The packer of the newer bit order against 32-bit words filled from their
// least significant bit, of which the first ceil(n x b / 8) bytes are kept.
TEST(EncodeKernels, BitStuffAgainstWords) {
  std::mt19937 rng(12);
  BitStuffer2 bs;
  for (int b = 1; b < 32; b++)
    for (unsigned n : {1u, 2u, 3u, 7u, 8u, 31u, 32u, 33u, 64u, 255u, 256u, 257u}) {
      std::vector<unsigned int> v(n);
      for (unsigned p = 0; p < n; p++)
        v[p] = p % 7 == 0 ? (1u << b) - 1 : unsigned(rng()) & ((1u << b) - 1);
      std::vector<uint32_t> words((uint64_t(n) * b + 31) / 32, 0);
      for (uint64_t p = 0, pos = 0; p < n; p++, pos += b) {
        words[pos / 32] |= v[p] << (pos % 32);
        if (pos % 32 + b > 32)
          words[pos / 32 + 1] |= v[p] >> (32 - pos % 32);
      }
      std::vector<uint8_t> expect((uint64_t(n) * b + 7) / 8);
      for (size_t k = 0; k < expect.size(); k++)
        expect[k] = uint8_t(words[k / 4] >> (8 * (k % 4)));
      std::vector<uint8_t> buf(expect.size() + 8, 0xA5);
      Byte *p = buf.data();
      ASSERT_TRUE(bs.BitStuff(&p, v, b));
      ASSERT_EQ(size_t(p - buf.data()), expect.size()) << "width " << b << " count " << n;
      EXPECT_TRUE(std::equal(expect.begin(), expect.end(), buf.begin()))
          << "width " << b << " count " << n;
      EXPECT_EQ(buf[expect.size()], 0xA5) << "nothing written past the block";
    }
}

} // namespace

namespace {

// Validity bytes of any non-zero value, packed eight at a time, come back as
// the same valid pixels, for sizes with and without a last partial mask byte.
TEST(EncodeKernels, ValidityBytesToMask) {
  std::mt19937 rng(14);
  const struct {
    int cols, rows;
  } kSizes[] = {{1, 1}, {3, 1}, {8, 1}, {9, 1}, {8, 8}, {13, 7}, {17, 9}, {64, 3}, {31, 33}};
  for (const auto &sz : kSizes) {
    const int n = sz.cols * sz.rows;
    for (int kind = 0; kind < 3; kind++) {
      std::vector<unsigned char> valid(n);
      std::vector<unsigned char> data(n);
      for (int k = 0; k < n; k++) {
        const unsigned char nonZero[] = {1, 2, 0x80, 0xFF};
        valid[k] = kind == 0   ? (rng() % 3 ? nonZero[rng() % 4] : 0)
                   : kind == 1 ? (k % 2 ? 0 : 7)
                               : (k == n - 1 ? 0 : 9);
        data[k] = static_cast<unsigned char>(rng());
      }
      unsigned int size = 0, written = 0;
      ASSERT_EQ(0u, ravu_computeCompressedSize(data.data(), RAVU_DT_UCHAR, 1, sz.cols, sz.rows, 1,
                                               valid.data(), 0, &size));
      std::vector<unsigned char> blob(size);
      ASSERT_EQ(0u, ravu_encode(data.data(), RAVU_DT_UCHAR, 1, sz.cols, sz.rows, 1, valid.data(), 0,
                                blob.data(), size, &written));
      std::vector<unsigned char> validOut(n, 0x55), out(n);
      ASSERT_EQ(0u, ravu_decode(blob.data(), written, validOut.data(), 1, sz.cols, sz.rows, 1,
                                RAVU_DT_UCHAR, out.data()));
      for (int k = 0; k < n; k++) {
        EXPECT_EQ(validOut[k], valid[k] ? 1 : 0) << sz.cols << " x " << sz.rows << " pixel " << k;
        if (valid[k])
          EXPECT_EQ(out[k], data[k]);
      }
    }
  }
}

} // namespace

namespace {

// Bit lengths against counting shifts, at every power of two and beside it.
TEST(EncodeKernels, BitLength) {
  auto byShifts = [](unsigned int x) {
    int b = 0;
    for (; x; x >>= 1)
      b++;
    return b;
  };
  std::vector<unsigned int> xs{0, 0xFFFFFFFFu};
  for (int b = 0; b < 32; b++)
    for (unsigned int d : {0u, 1u, 2u})
      xs.push_back((1u << b) - 1 + d);
  for (unsigned int x : xs)
    EXPECT_EQ(BitStuffer2::NumBits(x), byShifts(x)) << x;
}

} // namespace
