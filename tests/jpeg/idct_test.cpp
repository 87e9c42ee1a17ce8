// Accurate integer inverse DCTs: every kernel exactly against a literal
// evaluation of its arithmetic (the 8x8 LLM kernel with and without its
// shortcuts, the small direct sizes, the 3-, 4- and 8-point passes, and the
// other sizes' direct sums with their rounded 13-bit constants), every kernel
// within a measured bound of the double-precision transform, DC-only blocks,
// unread coefficients, range limiting, and the faster 8x8 and 16x16 variants
// bit for bit against the plain kernels.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "dctcodec_internal.h"
#include "idct_test_support.h"

namespace {

constexpr int P = dct_pass1_bits;
constexpr int kCenter = jpeg_sample_center;
constexpr int kMax = jpeg_sample_max;
constexpr double kPi = 3.14159265358979323846;

using Block = std::array<jpeg_coef, 64>;
using Table = std::array<int32_t, 64>;

// ---- Literal evaluation ------------------------------------------------------------
// Written from the description of the arithmetic, step by step, in 64-bit
// with the pass-1 outputs kept as 32-bit work values.

enum class Kind {
  kLlm,    // 8-point LLM
  kFour,   // 4-point: even terms << 13 (pass 2; the odd sum takes the rounding)
  kThree,  // 3-point
  kDirect  // any other N: sum of x[u] x round(8192 sqrt(2) cos((2i + 1) u pi / 2N))
};

std::vector<int64_t> Llm(const int64_t *x, int64_t rounding) {
  const int64_t a = x[0] * 8192 + rounding, b = x[4] * 8192;
  const int64_t t0 = a + b, t1 = a - b;
  const int64_t z = (x[2] + x[6]) * 4433;
  const int64_t t2 = z + x[2] * 6270, t3 = z - x[6] * 15137;
  const int64_t e10 = t0 + t2, e13 = t0 - t2, e11 = t1 + t3, e12 = t1 - t3;
  const int64_t p0 = x[7], p1 = x[5], p2 = x[3], p3 = x[1];
  int64_t za = p0 + p2, zb = p1 + p3;
  int64_t z1 = (za + zb) * 9633;
  za = z1 - za * 16069;
  zb = z1 - zb * 3196;
  z1 = -(p0 + p3) * 7373;
  const int64_t o0 = p0 * 2446 + z1 + za, o3 = p3 * 12299 + z1 + zb;
  z1 = -(p1 + p2) * 20995;
  const int64_t o1 = p1 * 16819 + z1 + zb, o2 = p2 * 25172 + z1 + za;
  return {e10 + o3, e11 + o2, e12 + o1, e13 + o0, e13 - o0, e12 - o1, e11 - o2, e10 - o3};
}

std::vector<int64_t> Four(const int64_t *x, int64_t rounding) {
  const int64_t t10 = (x[0] + x[2]) * 8192, t12 = (x[0] - x[2]) * 8192;
  const int64_t z = (x[1] + x[3]) * 4433 + rounding;
  const int64_t t0 = z + x[1] * 6270, t2 = z - x[3] * 15137;
  return {t10 + t0, t12 + t2, t12 - t2, t10 - t0};
}

// Pass 1 of 4x4 and 8x4: even terms << P, odd terms descaled on their own.
std::vector<int64_t> FourPass1(const int64_t *x) {
  const int64_t t10 = (x[0] + x[2]) * (1 << P), t12 = (x[0] - x[2]) * (1 << P);
  const int64_t z = (x[1] + x[3]) * 4433 + (int64_t{1} << (12 - P));
  const int64_t t0 = (z + x[1] * 6270) >> (13 - P), t2 = (z - x[3] * 15137) >> (13 - P);
  return {t10 + t0, t12 + t2, t12 - t2, t10 - t0};
}

std::vector<int64_t> Three(const int64_t *x, int64_t rounding) {
  const int64_t a = x[0] * 8192 + rounding, b = x[2] * 5793;
  const int64_t e = a + b, o = x[1] * 10033;
  return {e + o, a - 2 * b, e - o};
}

int64_t DirectConstant(int n, int i, int u) {
  if (u == 0) return 8192;
  const double c = 8192 * std::sqrt(2.0) * std::cos((2 * i + 1) * u * kPi / (2 * n));
  return static_cast<int64_t>(c < 0 ? -std::floor(-c + 0.5) : std::floor(c + 0.5));
}

std::vector<int64_t> Direct(int n, const int64_t *x, int64_t rounding) {
  std::vector<int64_t> y(n);
  for (int i = 0; i < n; ++i) {
    y[i] = rounding;
    for (int u = 0; u < std::min(n, 8); ++u) y[i] += x[u] * DirectConstant(n, i, u);
  }
  return y;
}

std::vector<int64_t> Transform(Kind kind, int n, const int64_t *x, int64_t rounding) {
  switch (kind) {
    case Kind::kLlm: return Llm(x, rounding);
    case Kind::kFour: return Four(x, rounding);
    case Kind::kThree: return Three(x, rounding);
    case Kind::kDirect: break;
  }
  return Direct(n, x, rounding);
}

struct Literal {
  const Block &c;
  const Table &q;
  const jpeg_sample *clamp;

  int64_t X(int v, int u) const { return static_cast<int64_t>(c[v * 8 + u]) * q[v * 8 + u]; }
  int Range(int64_t sum, int shift) const {
    const uint64_t v = static_cast<uint64_t>(sum >> shift) & idct_range_mask;
    return clamp[static_cast<int>(v) - (idct_range_center - kCenter)];
  }
  static int32_t Work(int64_t v) { return static_cast<int32_t>(v); }
  bool ColumnAcZero(int u) const {
    for (int v = 1; v < 8; ++v)
      if (c[v * 8 + u] != 0) return false;
    return true;
  }
  static int64_t Pass2Dc() {
    return (int64_t{idct_range_center} << (P + 3)) + (int64_t{1} << (P + 2));
  }
  static int64_t DirectDc() { return (int64_t{idct_range_center} << 3) + 4; }

  // The 8x8 kernel; shortcuts: the all-zero column and row paths.
  std::vector<int> Islow(bool shortcuts) const {
    int32_t work[8][8];
    for (int u = 0; u < 8; ++u) {
      int64_t x[8];
      for (int v = 0; v < 8; ++v) x[v] = X(v, u);
      if (shortcuts && ColumnAcZero(u)) {
        for (int i = 0; i < 8; ++i) work[i][u] = Work(x[0] * (1 << P));
        continue;
      }
      const std::vector<int64_t> y = Llm(x, int64_t{1} << (12 - P));
      for (int i = 0; i < 8; ++i) work[i][u] = Work(y[i] >> (13 - P));
    }
    std::vector<int> out(64);
    for (int r = 0; r < 8; ++r) {
      const int64_t d = work[r][0] + Pass2Dc();
      bool ac_zero = true;
      for (int u = 1; u < 8; ++u) ac_zero = ac_zero && work[r][u] == 0;
      if (shortcuts && ac_zero) {
        for (int k = 0; k < 8; ++k) out[r * 8 + k] = Range(d, P + 3);
        continue;
      }
      int64_t x[8] = {d};
      for (int u = 1; u < 8; ++u) x[u] = work[r][u];
      const std::vector<int64_t> y = Llm(x, 0);
      for (int k = 0; k < 8; ++k) out[r * 8 + k] = Range(y[k], 13 + P + 3);
    }
    return out;
  }

  // A two-pass kernel with the common descaling.
  std::vector<int> TwoPass(int w, int h, Kind column, Kind row, bool zero_columns) const {
    const int columns = std::min(w, 8), rows_read = std::min(h, 8);
    int32_t work[16][8];
    for (int u = 0; u < columns; ++u) {
      int64_t x[8] = {};
      for (int v = 0; v < rows_read; ++v) x[v] = X(v, u);
      if (zero_columns && ColumnAcZero(u)) {
        for (int i = 0; i < h; ++i) work[i][u] = Work(x[0] * (1 << P));
        continue;
      }
      if (column == Kind::kFour) {
        const std::vector<int64_t> y = FourPass1(x);
        for (int i = 0; i < h; ++i) work[i][u] = Work(y[i]);
        continue;
      }
      const std::vector<int64_t> y = Transform(column, h, x, int64_t{1} << (12 - P));
      for (int i = 0; i < h; ++i) work[i][u] = Work(y[i] >> (13 - P));
    }
    std::vector<int> out(static_cast<size_t>(w) * h);
    for (int r = 0; r < h; ++r) {
      int64_t x[8] = {};
      for (int u = 0; u < columns; ++u) x[u] = work[r][u];
      x[0] += Pass2Dc();
      const std::vector<int64_t> y = Transform(row, w, x, 0);
      for (int k = 0; k < w; ++k) out[r * w + k] = Range(y[k], 13 + P + 3);
    }
    return out;
  }

  std::vector<int> K1x1() const { return {Range(Work(X(0, 0)) + DirectDc(), 3)}; }
  std::vector<int> K2x1() const {
    const int64_t w0 = Work(X(0, 0)), w1 = Work(X(0, 1));
    return {Range(w0 + w1 + DirectDc(), 3), Range(w0 - w1 + DirectDc(), 3)};
  }
  std::vector<int> K1x2() const {
    const int64_t w0 = Work(X(0, 0) + X(1, 0)), w1 = Work(X(0, 0) - X(1, 0));
    return {Range(w0 + DirectDc(), 3), Range(w1 + DirectDc(), 3)};
  }
  // Pass 1 of 2x2 and 4x2: sums and differences of rows 0 and 1, unscaled.
  std::array<std::array<int32_t, 4>, 2> TwoRowPass1(int columns) const {
    std::array<std::array<int32_t, 4>, 2> work{};
    for (int u = 0; u < columns; ++u) {
      work[0][u] = Work(X(0, u) + X(1, u));
      work[1][u] = Work(X(0, u) - X(1, u));
    }
    return work;
  }
  std::vector<int> K2x2() const {
    const auto work = TwoRowPass1(2);
    std::vector<int> out;
    for (int r = 0; r < 2; ++r) {
      out.push_back(Range(work[r][0] + DirectDc() + work[r][1], 3));
      out.push_back(Range(work[r][0] + DirectDc() - work[r][1], 3));
    }
    return out;
  }
  std::vector<int> K4x2() const {
    const auto work = TwoRowPass1(4);
    std::vector<int> out;
    for (int r = 0; r < 2; ++r) {
      const int64_t x[4] = {work[r][0] + DirectDc(), work[r][1], work[r][2], work[r][3]};
      for (const int64_t y : Four(x, 0)) out.push_back(Range(y, 16));
    }
    return out;
  }
  std::vector<int> K2x4() const {
    std::vector<int64_t> work[2];  // 64-bit, at 2^13 scale
    for (int u = 0; u < 2; ++u) {
      const int64_t x[4] = {X(0, u), X(1, u), X(2, u), X(3, u)};
      work[u] = Four(x, 0);
    }
    std::vector<int> out;
    for (int r = 0; r < 4; ++r) {
      out.push_back(Range(work[0][r] + work[1][r] + DirectDc() * 8192, 16));
      out.push_back(Range(work[0][r] - work[1][r] + DirectDc() * 8192, 16));
    }
    return out;
  }
};

// ---- The kernels -------------------------------------------------------------------

enum class Special { kNone, k1x1, k2x1, k1x2, k2x2, k4x2, k2x4, kIslow };

struct KernelCase {
  const char *name;
  inverse_dct_kernel kernel;
  int w, h;
  Kind column, row;
  bool zero_columns;  // pass 1 skips columns without AC coefficients
  Special special;
};

constexpr Kind L = Kind::kLlm, F4 = Kind::kFour, T3 = Kind::kThree, D = Kind::kDirect;
const KernelCase kKernels[] = {
    {"islow", jpeg_idct_islow, 8, 8, L, L, true, Special::kIslow},
    {"1x1", jpeg_idct_1x1, 1, 1, D, D, false, Special::k1x1},
    {"2x2", jpeg_idct_2x2, 2, 2, D, D, false, Special::k2x2},
    {"3x3", jpeg_idct_3x3, 3, 3, T3, T3, false, Special::kNone},
    {"4x4", jpeg_idct_4x4, 4, 4, F4, F4, false, Special::kNone},
    {"5x5", jpeg_idct_5x5, 5, 5, D, D, false, Special::kNone},
    {"6x6", jpeg_idct_6x6, 6, 6, D, D, false, Special::kNone},
    {"7x7", jpeg_idct_7x7, 7, 7, D, D, false, Special::kNone},
    {"9x9", jpeg_idct_9x9, 9, 9, D, D, false, Special::kNone},
    {"10x10", jpeg_idct_10x10, 10, 10, D, D, false, Special::kNone},
    {"11x11", jpeg_idct_11x11, 11, 11, D, D, false, Special::kNone},
    {"12x12", jpeg_idct_12x12, 12, 12, D, D, false, Special::kNone},
    {"13x13", jpeg_idct_13x13, 13, 13, D, D, false, Special::kNone},
    {"14x14", jpeg_idct_14x14, 14, 14, D, D, false, Special::kNone},
    {"15x15", jpeg_idct_15x15, 15, 15, D, D, false, Special::kNone},
    {"16x16", jpeg_idct_16x16, 16, 16, D, D, false, Special::kNone},
    {"16x8", jpeg_idct_16x8, 16, 8, L, D, true, Special::kNone},
    {"14x7", jpeg_idct_14x7, 14, 7, D, D, false, Special::kNone},
    {"12x6", jpeg_idct_12x6, 12, 6, D, D, false, Special::kNone},
    {"10x5", jpeg_idct_10x5, 10, 5, D, D, false, Special::kNone},
    {"8x4", jpeg_idct_8x4, 8, 4, F4, L, false, Special::kNone},
    {"6x3", jpeg_idct_6x3, 6, 3, T3, D, false, Special::kNone},
    {"4x2", jpeg_idct_4x2, 4, 2, D, D, false, Special::k4x2},
    {"2x1", jpeg_idct_2x1, 2, 1, D, D, false, Special::k2x1},
    {"8x16", jpeg_idct_8x16, 8, 16, D, L, false, Special::kNone},
    {"7x14", jpeg_idct_7x14, 7, 14, D, D, false, Special::kNone},
    {"6x12", jpeg_idct_6x12, 6, 12, D, D, false, Special::kNone},
    {"5x10", jpeg_idct_5x10, 5, 10, D, D, false, Special::kNone},
    {"4x8", jpeg_idct_4x8, 4, 8, L, F4, true, Special::kNone},
    {"3x6", jpeg_idct_3x6, 3, 6, D, T3, false, Special::kNone},
    {"2x4", jpeg_idct_2x4, 2, 4, D, D, false, Special::k2x4},
    {"1x2", jpeg_idct_1x2, 1, 2, D, D, false, Special::k1x2},
};

std::vector<int> LiteralOf(const KernelCase &k, const Literal &literal, bool shortcuts = true) {
  switch (k.special) {
    case Special::kIslow: return literal.Islow(shortcuts);
    case Special::k1x1: return literal.K1x1();
    case Special::k2x1: return literal.K2x1();
    case Special::k1x2: return literal.K1x2();
    case Special::k2x2: return literal.K2x2();
    case Special::k4x2: return literal.K4x2();
    case Special::k2x4: return literal.K2x4();
    case Special::kNone: break;
  }
  return literal.TwoPass(k.w, k.h, k.column, k.row, k.zero_columns && shortcuts);
}

// ---- Blocks ------------------------------------------------------------------------

struct Case {
  std::string name;
  Block block;
  Table table;
};

Table Uniform(int32_t q) {
  Table t;
  t.fill(q);
  return t;
}

// Random blocks of every kind the tests need.
std::vector<Case> TestCases(unsigned seed, int random_count) {
  std::mt19937 random(seed);
  auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
  std::vector<Case> cases;
  auto add = [&](const std::string &name, auto coefficient, auto multiplier) {
    Case c;
    c.name = name;
    for (int i = 0; i < 64; ++i) {
      c.block[i] = static_cast<jpeg_coef>(coefficient(i));
      c.table[i] = static_cast<int32_t>(multiplier(i));
    }
    cases.push_back(c);
  };
  for (int n = 0; n < random_count; ++n) {
    // The whole coefficient and quantizer range.
    add("full range", [&](int) { return uniform(-32768, 32767); },
        [&](int) { return uniform(1, 65535); });
    // Baseline-like ranges, where the values of real streams lie.
    add("baseline range", [&](int) { return uniform(-1024, 1023); },
        [&](int) { return uniform(1, 255); });
    add("small", [&](int) { return uniform(-60, 60); }, [&](int) { return uniform(1, 16); });
    // DC only, a few AC coefficients, a single row or column.
    add("dc only", [&](int i) { return i == 0 ? uniform(-32768, 32767) : 0; },
        [&](int) { return uniform(1, 65535); });
    const int a = uniform(1, 63), b = uniform(1, 63), d = uniform(1, 63);
    add("few ac", [&](int i) { return i == 0 || i == a || i == b || i == d ? uniform(-2000, 2000) : 0; },
        [&](int) { return uniform(1, 100); });
    const int row = uniform(0, 7), column = uniform(0, 7);
    add("one row", [&](int i) { return i / 8 == row ? uniform(-500, 500) : 0; },
        [&](int) { return uniform(1, 64); });
    add("one column", [&](int i) { return i % 8 == column ? uniform(-500, 500) : 0; },
        [&](int) { return uniform(1, 64); });
    add("first row and column", [&](int i) { return i < 8 || i % 8 == 0 ? uniform(-800, 800) : 0; },
        [&](int) { return uniform(1, 32); });
    add("extreme", [&](int) { return uniform(0, 1) ? 32767 : -32768; },
        [&](int) { return uniform(0, 1) ? 65535 : uniform(1, 65535); });
  }
  // Blocks of a photograph, at quality 75.
  const std::vector<int32_t> q75 = Quality75Table();
  Table q75_table;
  std::copy(q75.begin(), q75.end(), q75_table.begin());
  int index = 0;
  for (const std::vector<jpeg_coef> &blocks : PhotoLikeBlocks(64, 64, q75, seed)) {
    if (index++ % 4 != 0) continue;
    Case c;
    c.name = "photo";
    std::copy(blocks.begin(), blocks.end(), c.block.begin());
    c.table = q75_table;
    cases.push_back(c);
  }
  return cases;
}

std::vector<int> RunKernel(IdctFixture &f, inverse_dct_kernel kernel, const Case &c, int w, int h,
                           uint32_t column = IdctFixture::kColumn) {
  f.SetMultipliers(c.table.data());
  return f.Run(kernel, c.block.data(), w, h, column);
}

// ---- Exact arithmetic --------------------------------------------------------------

TEST(InverseDct, EveryKernelComputesItsLiteralArithmetic) {
  IdctFixture f;
  const std::vector<Case> cases = TestCases(11, 40);
  for (const KernelCase &k : kKernels) {
    int mismatches = 0;
    for (const Case &c : cases) {
      const std::vector<int> got = RunKernel(f, k.kernel, c, k.w, k.h);
      ASSERT_TRUE(f.GuardsIntact(k.w, k.h)) << k.name << " wrote outside its block";
      const Literal literal{c.block, c.table, f.object.clamp_table};
      const std::vector<int> want = LiteralOf(k, literal);
      if (got != want && mismatches++ < 3) ADD_FAILURE() << k.name << " differs on " << c.name;
    }
    EXPECT_EQ(mismatches, 0) << k.name;
  }
}

TEST(InverseDct, ShortcutsGiveTheFullTransformsSamples) {
  // The zero-column and zero-row paths of the 8x8 kernel and of the LLM pass
  // 1 of 16x8 and 4x8 agree with the butterflies on every block.
  IdctFixture f;
  for (const Case &c : TestCases(12, 40)) {
    const Literal literal{c.block, c.table, f.object.clamp_table};
    for (const KernelCase &k : kKernels) {
      if (!k.zero_columns) continue;
      EXPECT_EQ(LiteralOf(k, literal, true), LiteralOf(k, literal, false)) << k.name << " " << c.name;
    }
  }
}

TEST(InverseDct, IslowWorkedValues) {
  // Single coefficients with multiplier 1, checked against hand-derived
  // samples of the LLM arithmetic.
  IdctFixture f;
  Block block{};
  // DC 80: every sample center + 10.
  block[0] = 80;
  std::vector<int> s = f.Run(jpeg_idct_islow, block.data(), 8, 8);
  for (int v : s) EXPECT_EQ(v, kCenter + 10);
  // DC -5: (-5 + 4) >> 3 = -1.
  block[0] = -5;
  s = f.Run(jpeg_idct_islow, block.data(), 8, 8);
  for (int v : s) EXPECT_EQ(v, kCenter - 1);
  // F(1, 0) = 64: column 1 gives the work value 64 << P on every row, and
  // each row's samples are (DC constant x 8192 + (64 << P) x c) >> (13 + P
  // + 3) - 512 (8192), c the constant of x1 in the LLM output:
  // k9 - k7 + k4 - k6 = 11363, k4 = 9633, k4 - k6 = 6437, k4 - k7 = 2260 and
  // their opposites: 512.5 + 11.10, 9.41, 6.29, 2.21, ... rounded down.
  block = {};
  block[1] = 64;
  s = f.Run(jpeg_idct_islow, block.data(), 8, 8);
  const int row0[8] = {11, 9, 6, 2, -2, -6, -9, -11};
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) EXPECT_EQ(s[r * 8 + c], kCenter + row0[c]) << r << " " << c;
}

// ---- Accuracy ----------------------------------------------------------------------

// The defining sum in double precision: center + (1/8) f_W(f_H(F)).
std::vector<double> Reference(const std::vector<double> &dequantized, int w, int h) {
  auto basis = [](int n, int x, int u) {
    return u == 0 ? 1.0 : std::sqrt(2.0) * std::cos((2 * x + 1) * u * kPi / (2 * n));
  };
  const int columns = std::min(w, 8), rows = std::min(h, 8);
  std::vector<double> middle(static_cast<size_t>(h) * columns, 0.0);
  for (int y = 0; y < h; ++y)
    for (int u = 0; u < columns; ++u)
      for (int v = 0; v < rows; ++v) middle[y * columns + u] += dequantized[v * 8 + u] * basis(h, y, v);
  std::vector<double> out(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      double sum = 0;
      for (int u = 0; u < columns; ++u) sum += middle[y * columns + u] * basis(w, x, u);
      out[y * w + x] = kCenter + sum / 8;
    }
  return out;
}

TEST(InverseDct, EveryKernelIsWithinItsMeasuredErrorOfTheTransform) {
  // Random in-range blocks: coefficients with falling magnitude at higher
  // frequencies, small multipliers, kept when the exact samples lie in
  // 0 .. max. Peak errors measured over 600 blocks per kernel: 0.5 for the
  // direct sizes (the final rounding alone), up to 0.59 for the others in
  // the 8-bit build and up to 0.71 in the 12-bit one (larger values, one
  // pass-1 fraction bit less), from the 13-bit constants and the pass-1
  // rounding. The bounds keep a margin of about 0.06 and 0.09.
  const double kBound = jpeg_sample_bits == 8 ? 0.65 : 0.8;
  IdctFixture f;
  std::mt19937 random(5);
  const double amplitude = kMax / 2.0;
  for (const KernelCase &k : kKernels) {
    double worst = 0;
    int blocks = 0;
    while (blocks < 600) {
      Case c;
      std::vector<double> dequantized(64);
      for (int i = 0; i < 64; ++i) {
        const int u = i % 8, v = i / 8;
        const int q = std::uniform_int_distribution<int>(1, 6)(random);
        const double spread = (i == 0 ? 4 : 2.5) * amplitude / (1 + u + v) / q;
        const int coefficient = static_cast<int>(std::lround(
            std::uniform_real_distribution<double>(-spread, spread)(random)));
        c.block[i] = static_cast<jpeg_coef>(coefficient);
        c.table[i] = q;
        dequantized[i] = static_cast<double>(coefficient) * q;
      }
      const std::vector<double> want = Reference(dequantized, k.w, k.h);
      if (*std::min_element(want.begin(), want.end()) < 0 ||
          *std::max_element(want.begin(), want.end()) > kMax)
        continue;
      ++blocks;
      const std::vector<int> got = RunKernel(f, k.kernel, c, k.w, k.h);
      for (size_t i = 0; i < got.size(); ++i) worst = std::max(worst, std::fabs(got[i] - want[i]));
    }
    EXPECT_LT(worst, kBound) << k.name;
    RecordProperty(std::string("peak_error_") + k.name, std::to_string(worst));
  }
}

// ---- DC-only blocks, unread coefficients, range limiting ------------------------------

TEST(InverseDct, DcOnlyBlocksAreFlatAtCenterPlusRoundedDcOverEight) {
  IdctFixture f;
  // x from the lowest to the highest DC whose sample stays in 0 .. max, in
  // steps that visit every residue mod 8, with multipliers 1 and 3.
  const int lowest = -8 * kCenter - 4, highest = 8 * (kMax - kCenter) + 3;
  const int step = jpeg_sample_bits == 8 ? 3 : 37;
  for (const KernelCase &k : kKernels) {
    int failures = 0;
    for (int x = lowest; x <= highest; x += step)
      for (const int q : {1, 3}) {
        if (x % q != 0) continue;
        Block block{};
        block[0] = static_cast<jpeg_coef>(x / q);
        f.SetMultipliers(q);
        const std::vector<int> got = f.Run(k.kernel, block.data(), k.w, k.h);
        const int want = kCenter + ((x + 4) >> 3);
        for (const int s : got)
          if (s != want && failures++ < 3) ADD_FAILURE() << k.name << " dc " << x << ": " << s;
      }
    EXPECT_EQ(failures, 0) << k.name;
  }
}

TEST(InverseDct, DownscalingKernelsIgnoreCoefficientsBeyondTheirSize) {
  IdctFixture f;
  std::mt19937 random(3);
  for (const KernelCase &k : kKernels) {
    if (k.w >= 8 && k.h >= 8) continue;
    const int columns = std::min(k.w, 8), rows = std::min(k.h, 8);
    for (int n = 0; n < 20; ++n) {
      Case c;
      c.table = Uniform(std::uniform_int_distribution<int>(1, 40)(random));
      for (int i = 0; i < 64; ++i)
        c.block[i] = static_cast<jpeg_coef>(std::uniform_int_distribution<int>(-200, 200)(random));
      const std::vector<int> base = RunKernel(f, k.kernel, c, k.w, k.h);
      Case other = c;
      for (int i = 0; i < 64; ++i)
        if (i % 8 >= columns || i / 8 >= rows) {
          other.block[i] = static_cast<jpeg_coef>(std::uniform_int_distribution<int>(-32768, 32767)(random));
          other.table[i] = std::uniform_int_distribution<int>(1, 65535)(random);
        }
      EXPECT_EQ(RunKernel(f, k.kernel, other, k.w, k.h), base) << k.name;
    }
  }
}

TEST(InverseDct, RangeLimitingClampsThenWrapsThroughTheMask) {
  // A DC-only block with coefficient s - center and multiplier 8 gives the
  // sample s before range limiting: -384 .. 639 (-6144 .. 10239) clamp,
  // values beyond wrap around the 10-bit (14-bit) mask.
  struct RangeCase {
    int sample8, want8, sample12, want12;
  };
  const RangeCase cases[] = {
      {-385, 255, -6145, 4095},  // just below the clamped span: wraps to its top
      {-384, 0, -6144, 0},       {-1, 0, -1, 0},          {0, 0, 0, 0},
      {1, 1, 1, 1},              {128, 128, 2048, 2048},  {255, 255, 4095, 4095},
      {256, 255, 4096, 4095},    {639, 255, 10239, 4095},
      {640, 0, 10240, 0},        // just above: wraps to its bottom
      {1023, 0, 16383, 0},       {1124, 100, 16484, 100},  // a whole turn: identity again
  };
  IdctFixture f;
  f.SetMultipliers(8);
  for (const RangeCase &rc : cases) {
    const int sample = jpeg_sample_bits == 8 ? rc.sample8 : rc.sample12;
    const int want = jpeg_sample_bits == 8 ? rc.want8 : rc.want12;
    Block block{};
    block[0] = static_cast<jpeg_coef>(sample - kCenter);
    for (const KernelCase &k : kKernels) {
      const std::vector<int> got = f.Run(k.kernel, block.data(), k.w, k.h);
      EXPECT_EQ(got, std::vector<int>(got.size(), want)) << k.name << " sample " << sample;
    }
  }
}

// ---- Faster variants ------------------------------------------------------------------

struct VariantCase {
  const char *name;
  inverse_dct_kernel fast, plain;
  int size;
};

std::vector<VariantCase> Variants() {
  return {{"4x4", jpeg_idct_4x4, idct_plain_kernel(4, 4), 4},
          {"islow", jpeg_idct_islow, idct_plain_kernel(8, 8), 8},
          {"16x16", jpeg_idct_16x16, idct_plain_kernel(16, 16), 16}};
}

TEST(InverseDct, PlainKernelsExistExactlyForTheFasterSizes) {
  for (const KernelCase &k : kKernels) {
    const bool faster = (k.w == 4 && k.h == 4) || (k.w == 8 && k.h == 8) || (k.w == 16 && k.h == 16);
    EXPECT_EQ(idct_plain_kernel(k.w, k.h) != nullptr, faster) << k.name;
  }
}

// Blocks at the edges of the fast paths' exact ranges: dequantized values
// around +-16384, work values around +-32768, multipliers beyond 16 bits.
std::vector<Case> EdgeCases() {
  std::vector<Case> cases;
  std::mt19937 random(17);
  auto add = [&](const std::string &name, const Block &block, const Table &table) {
    cases.push_back({name, block, table});
  };
  for (const int x : {16383, 16384, -16384, -16385, 32767, -32768}) {
    for (const int position : {0, 1, 9, 27, 63}) {
      Block b{};
      b[position] = static_cast<jpeg_coef>(x);
      add("dequantized edge", b, Uniform(1));
      b[0] = 100;
      add("dequantized edge with dc", b, Uniform(1));
    }
  }
  // DC-only and near-DC blocks whose work values approach 16 bits: 8 x
  // 4 x dc ~ 32768 for dc near 8192 >> P.
  for (int dc = 8192 / (1 << P) - 40; dc <= 8192 / (1 << P) + 40; dc += 3)
    for (const int sign : {1, -1}) {
      Block b{};
      b[0] = static_cast<jpeg_coef>(sign * dc);
      b[1] = static_cast<jpeg_coef>(sign * 3);
      add("work edge", b, Uniform(1));
      b[8] = static_cast<jpeg_coef>(-sign * 90);
      add("work edge", b, Uniform(1));
    }
  // Multipliers beyond 16 bits with coefficients -1, 0, 1.
  for (int n = 0; n < 60; ++n) {
    Block b{};
    Table t;
    for (int i = 0; i < 64; ++i) {
      b[i] = static_cast<jpeg_coef>(std::uniform_int_distribution<int>(-1, 1)(random));
      t[i] = std::uniform_int_distribution<int>(n % 2 ? 32760 : 1, n % 2 ? 65535 : 40)(random);
    }
    add("wide multipliers", b, t);
  }
  return cases;
}

TEST(InverseDct, FasterVariantsMatchThePlainKernelsBitForBit) {
  IdctFixture f;
  std::vector<Case> cases = TestCases(21, 300);
  for (const Case &c : EdgeCases()) cases.push_back(c);
  // Blocks of a second photograph, every one of them.
  const std::vector<int32_t> q75 = Quality75Table();
  for (const std::vector<jpeg_coef> &coefficients : PhotoLikeBlocks(128, 96, q75, 99)) {
    Case c;
    c.name = "photo";
    std::copy(coefficients.begin(), coefficients.end(), c.block.begin());
    std::copy(q75.begin(), q75.end(), c.table.begin());
    cases.push_back(c);
  }
  for (const VariantCase &v : Variants()) {
    int mismatches = 0;
    size_t index = 0;
    for (const Case &c : cases) {
      const uint32_t column = static_cast<uint32_t>(index++ % 11);  // output columns 0 .. 10
      const std::vector<int> want = RunKernel(f, v.plain, c, v.size, v.size, column);
      const std::vector<int> got = RunKernel(f, v.fast, c, v.size, v.size, column);
      ASSERT_TRUE(f.GuardsIntact(v.size, v.size)) << v.name;
      if (got != want && mismatches++ < 3) ADD_FAILURE() << v.name << " differs on " << c.name;
    }
    EXPECT_EQ(mismatches, 0) << v.name << " over " << cases.size() << " blocks";
  }
}

}  // namespace
