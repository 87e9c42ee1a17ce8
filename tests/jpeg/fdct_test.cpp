// Forward DCT kernels: every size against a double-precision evaluation of
// the definition, with a tolerance derived per method; exact results where the
// arithmetic is fixed exactly (the 8x8 kernels against a literal evaluation
// of their flow graphs, the direct small sizes, uniform blocks); and the
// forward-DCT manager's divisors and quantization.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "dctcodec_internal.h"
#include "jpeg_test_support.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kCenter = jpeg_sample_center;
constexpr int kMax = jpeg_sample_max;

struct Kernel {
  const char *name;
  forward_dct_kernel kernel;
  int w, h;
  // Row extra bits and column bits of this build (P = dct_pass1_bits); -1
  // for the six smallest sizes, computed directly.
  int s_row, s_column;
  // Error of one product sum in units of 1/8192 of its value: 0.5 for a
  // single rounded constant per input (3-point), 0.9 for the generic passes
  // (whose even constants are nudged to sum to zero), 2 where a
  // factorization adds up to four rounded constants on one path (the 8-point
  // and 4-point passes).
  double row_constant_error, column_constant_error;
};

constexpr int P = dct_pass1_bits;
const Kernel kKernels[] = {
    {"islow", jpeg_fdct_islow, 8, 8, P, P, 2, 2},
    {"1x1", jpeg_fdct_1x1, 1, 1, -1, 0, 0, 0},
    {"2x2", jpeg_fdct_2x2, 2, 2, -1, 0, 0, 0},
    {"3x3", jpeg_fdct_3x3, 3, 3, P + 2, P, 0.5, 1},
    {"4x4", jpeg_fdct_4x4, 4, 4, P + 2, P, 2, 2},
    {"5x5", jpeg_fdct_5x5, 5, 5, P + 1, P, 0.9, 0.9},
    {"6x6", jpeg_fdct_6x6, 6, 6, P, P, 0.9, 0.9},
    {"7x7", jpeg_fdct_7x7, 7, 7, P, P, 0.9, 0.9},
    {"9x9", jpeg_fdct_9x9, 9, 9, 1, 2, 0.9, 0.9},
    {"10x10", jpeg_fdct_10x10, 10, 10, 1, 2, 0.9, 0.9},
    {"11x11", jpeg_fdct_11x11, 11, 11, 1, 2, 0.9, 0.9},
    {"12x12", jpeg_fdct_12x12, 12, 12, 0, 1, 0.9, 0.9},
    {"13x13", jpeg_fdct_13x13, 13, 13, 0, 1, 0.9, 0.9},
    {"14x14", jpeg_fdct_14x14, 14, 14, 0, 1, 0.9, 0.9},
    {"15x15", jpeg_fdct_15x15, 15, 15, 0, 2, 0.9, 0.9},
    {"16x16", jpeg_fdct_16x16, 16, 16, P, P + 2, 0.9, 0.9},
    {"16x8", jpeg_fdct_16x8, 16, 8, P, P + 1, 0.9, 2},
    {"14x7", jpeg_fdct_14x7, 14, 7, P, P + 1, 0.9, 0.9},
    {"12x6", jpeg_fdct_12x6, 12, 6, P, P + 1, 0.9, 0.9},
    {"10x5", jpeg_fdct_10x5, 10, 5, P, P, 0.9, 0.9},
    {"8x4", jpeg_fdct_8x4, 8, 4, P + 1, P, 2, 2},
    {"6x3", jpeg_fdct_6x3, 6, 3, P + 1, P, 0.9, 1},
    {"4x2", jpeg_fdct_4x2, 4, 2, -1, 0, 2, 0},
    {"2x1", jpeg_fdct_2x1, 2, 1, -1, 0, 0, 0},
    {"8x16", jpeg_fdct_8x16, 8, 16, P, P + 1, 2, 0.9},
    {"7x14", jpeg_fdct_7x14, 7, 14, P, P, 0.9, 0.9},
    {"6x12", jpeg_fdct_6x12, 6, 12, P, P, 0.9, 0.9},
    {"5x10", jpeg_fdct_5x10, 5, 10, P, P, 0.9, 0.9},
    {"4x8", jpeg_fdct_4x8, 4, 8, P + 1, P, 2, 2},
    {"3x6", jpeg_fdct_3x6, 3, 6, P + 1, P, 0.5, 0.9},
    {"2x4", jpeg_fdct_2x4, 2, 4, -1, 0, 2, 0},
    {"1x2", jpeg_fdct_1x2, 1, 2, -1, 0, 0, 0},
};

// A block of 16 x 16 samples (a kernel reads its W x H corner at column 3,
// so that first_column is exercised).
struct Block {
  std::string name;
  jpeg_sample samples[16][16 + 3];
  jpeg_sample_row rows[16];
  Block() { Point(); }
  Block(const Block &other) : name(other.name) {
    std::memcpy(samples, other.samples, sizeof samples);
    Point();
  }
  Block &operator=(const Block &) = delete;
  void Point() {
    for (int r = 0; r < 16; ++r) rows[r] = samples[r];
  }
  int at(int r, int c) const { return samples[r][c + 3]; }
};

std::vector<Block> TestBlocks() {
  std::vector<Block> blocks;
  auto add = [&](const char *name, auto value) {
    blocks.emplace_back();
    Block &b = blocks.back();
    b.name = name;
    std::memset(b.samples, 0, sizeof b.samples);
    for (int r = 0; r < 16; ++r)
      for (int c = 0; c < 16; ++c) b.samples[r][c + 3] = static_cast<jpeg_sample>(value(r, c));
  };
  add("center", [](int, int) { return kCenter; });
  add("zero", [](int, int) { return 0; });
  add("max", [](int, int) { return kMax; });
  add("ramp", [](int r, int c) { return (r * 16 + c) * kMax / 255; });
  add("checkerboard", [](int r, int c) { return ((r + c) & 1) ? kMax : 0; });
  add("stripes", [](int, int c) { return (c & 1) ? kMax : 0; });
  add("left dark right bright", [](int, int c) { return c < 8 ? 0 : kMax; });
  std::mt19937 random(12345);
  for (int i = 0; i < 6; ++i)
    add("random", [&](int, int) { return static_cast<int>(random() % (kMax + 1)); });
  return blocks;
}

// out(u, v) of the definition in double precision.
double Reference(const Block &block, int w, int h, int u, int v) {
  double sum = 0;
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c)
      sum += (block.at(r, c) - kCenter) * std::cos((2 * c + 1) * u * kPi / (2 * w)) *
             std::cos((2 * r + 1) * v * kPi / (2 * h));
  const double au = u == 0 ? 1 : std::sqrt(2.0), av = v == 0 ? 1 : std::sqrt(2.0);
  return (8.0 / w) * (8.0 / h) * au * av * sum;
}

// Largest error of an integer kernel, from its fixed point (A is the largest
// level-shifted magnitude, e the constant errors in 1/8192):
// - a row output (true value a(u) sum x cos, at most sqrt(2) W A) is off by
//   at most W A e_row / 8192 from its constants plus 2^-(sR+1) from its
//   rounding;
// - the column pass scales that error by its gain (8/W)(8/H) sqrt(2) H, adds
//   H sqrt(2) W A 2^(sR - sC) e_column / 8192 from its own constants, and 1/2
//   from its rounding.
// The direct sizes are sums times powers of two, exact, except the rotated
// outputs of 4x2 and 2x4: 8 x (d0 x 10703 + d1 x 4433) / 8192 descaled once
// (1/2), with constants off by up to 2 / 8192 on |d0| + |d1| <= 8 A.
double IntegerTolerance(const Kernel &k) {
  const double a = kCenter;
  if (k.s_row < 0) return k.row_constant_error == 0 ? 1e-6 : 0.5 + 8 * 8 * a * 2 / 8192;
  const double row_error = k.w * a * k.row_constant_error / 8192 + std::ldexp(0.5, -k.s_row);
  const double gain = (8.0 / k.w) * (8.0 / k.h) * std::sqrt(2.0) * k.h;
  const double column_constants =
      k.h * std::sqrt(2.0) * k.w * a * std::ldexp(1.0, k.s_row - k.s_column) *
      k.column_constant_error / 8192;
  return gain * row_error + column_constants + 0.5;
}

TEST(ForwardDct, EveryKernelMatchesTheDefinitionWithinItsDerivedTolerance) {
  const std::vector<Block> blocks = TestBlocks();
  for (const Kernel &k : kKernels) {
    const double tolerance = IntegerTolerance(k);
    double worst = 0;
    for (const Block &block : blocks) {
      dct_work_value work[64];
      for (int i = 0; i < 64; ++i) work[i] = 12345;  // every entry must be written
      k.kernel(work, const_cast<jpeg_sample_array>(block.rows), 3);
      for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u) {
          const dct_work_value got = work[v * 8 + u];
          if (u >= k.w || v >= k.h) {
            EXPECT_EQ(got, 0) << k.name << " " << block.name << " entry " << v * 8 + u;
            continue;
          }
          const double want = Reference(block, k.w, k.h, u, v);
          worst = std::fmax(worst, std::fabs(got - want));
          EXPECT_NEAR(static_cast<double>(got), want, tolerance)
              << k.name << " " << block.name << " u " << u << " v " << v;
        }
    }
    // The bound stays tight enough to catch a wrong constant or shift.
    EXPECT_LT(tolerance, 12.0 * kCenter / 128) << k.name << " worst seen " << worst;
  }
}

TEST(ForwardDct, UniformBlocksGiveTheDcLevelOfEverySize) {
  for (const Kernel &k : kKernels) {
    for (const int value : {kCenter, 0, kMax, kCenter + 37}) {
      Block block;
      for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 16 + 3; ++c) block.samples[r][c] = static_cast<jpeg_sample>(value);
      dct_work_value work[64];
      k.kernel(work, block.rows, 3);
      for (int i = 1; i < 64; ++i) EXPECT_EQ(work[i], 0) << k.name << " entry " << i;
      const double level = 64.0 * (value - kCenter);
      if (value == kCenter) {
        EXPECT_EQ(work[0], 0) << k.name;
      } else {
        // Exact where the column DC factor is 1; else within the rounding of
        // the 13-bit DC constant (relative error at most 0.5 / 7282).
        EXPECT_NEAR(static_cast<double>(work[0]), level, std::fabs(level) * 0.5 / 7282 + 0.5)
            << k.name << " value " << value;
      }
    }
  }
}

TEST(ForwardDct, ExactValues) {
  Block block;
  auto fill = [&](auto value) {
    for (int r = 0; r < 16; ++r)
      for (int c = 0; c < 16; ++c) block.samples[r][c + 3] = static_cast<jpeg_sample>(value(r, c));
  };
  dct_work_value work[64];
  // A 3x3 block of 255: 8128 in the 8-bit build (the constant 14564 for 16/9).
  fill([](int, int) { return 255; });
  jpeg_fdct_3x3(work, block.rows, 3);
  if (jpeg_sample_bits == 8) EXPECT_EQ(work[0], 8128);
  // Uniform blocks of the sizes whose DC factor is 1 are exact.
  fill([](int, int) { return kMax; });
  for (forward_dct_kernel kernel : {jpeg_fdct_islow, jpeg_fdct_4x4, jpeg_fdct_16x16,
                                    jpeg_fdct_16x8, jpeg_fdct_8x4, jpeg_fdct_4x8})
    {
      kernel(work, block.rows, 3);
      EXPECT_EQ(work[0], 64 * (kMax - kCenter));
    }
  // 2x1, 1x2, 2x2, 1x1: the direct formulas in both builds.
  fill([](int r, int c) { return 10 + 7 * c + 3 * r; });
  const int x0 = 10, x1 = 17, y0 = 13, y1 = 20;  // rows 0 and 1, columns 0 and 1
  jpeg_fdct_2x1(work, block.rows, 3);
  EXPECT_EQ(work[0], (x0 + x1 - 2 * kCenter) * 32);
  EXPECT_EQ(work[1], (x0 - x1) * 32);
  jpeg_fdct_1x2(work, block.rows, 3);
  EXPECT_EQ(work[0], (x0 + y0 - 2 * kCenter) * 32);
  EXPECT_EQ(work[8], (x0 - y0) * 32);
  jpeg_fdct_2x2(work, block.rows, 3);
  EXPECT_EQ(work[0], (x0 + x1 + y0 + y1 - 4 * kCenter) * 16);
  EXPECT_EQ(work[1], (x0 - x1 + y0 - y1) * 16);
  EXPECT_EQ(work[8], (x0 + x1 - y0 - y1) * 16);
  EXPECT_EQ(work[9], (x0 - x1 - y0 + y1) * 16);
  jpeg_fdct_1x1(work, block.rows, 3);
  EXPECT_EQ(work[0], (x0 - kCenter) * 64);
  // 16x16 of a dark left half and a bright right half: horizontal frequency
  // only.
  fill([](int, int c) { return c < 8 ? 0 : kMax; });
  jpeg_fdct_16x16(work, block.rows, 3);
  EXPECT_NE(work[1], 0);
  EXPECT_EQ(work[8], 0);
  // The 3x3, 5x5 and 7x7 kernels produce 9, 25 and 49 coefficients.
  std::mt19937 random(7);
  fill([&](int, int) { return static_cast<int>(random() % (kMax + 1)); });
  for (const auto &size : {std::make_pair(jpeg_fdct_3x3, 3), std::make_pair(jpeg_fdct_5x5, 5),
                           std::make_pair(jpeg_fdct_7x7, 7)}) {
    for (int i = 0; i < 64; ++i) work[i] = 99;
    size.first(work, block.rows, 3);
    int produced = 0;
    for (int i = 0; i < 64; ++i) {
      if ((i & 7) < size.second && (i >> 3) < size.second) {
        ++produced;
      } else {
        EXPECT_EQ(work[i], 0);
      }
    }
    EXPECT_EQ(produced, size.second * size.second);
  }
}

// ---- The 8x8 kernels against a literal evaluation of their flow graphs -----------
// The accurate kernel (13-bit constants, descale 13 - P then 13 + P).
void LiteralIslow(const Block &block, int64_t out[64]) {
  int64_t work[64];
  for (int pass = 0; pass < 2; ++pass) {
    for (int i = 0; i < 8; ++i) {
      int64_t x[8];
      for (int j = 0; j < 8; ++j) x[j] = pass == 0 ? block.at(i, j) : work[j * 8 + i];
      const int n = pass == 0 ? 13 - P : 13 + P;
      const int64_t h = int64_t{1} << (n - 1);
      const int64_t e0 = x[0] + x[7], e1 = x[1] + x[6], e2 = x[2] + x[5], e3 = x[3] + x[4];
      const int64_t o0 = x[0] - x[7], o1 = x[1] - x[6], o2 = x[2] - x[5], o3 = x[3] - x[4];
      const int64_t a = e0 + e3, b = e0 - e3, c = e1 + e2, d = e1 - e2;
      int64_t y[8];
      if (pass == 0) {
        y[0] = (a + c - 8 * kCenter) * (1 << P);
        y[4] = (a - c) * (1 << P);
      } else {
        y[0] = (a + c + (1 << (P - 1))) >> P;
        y[4] = (a - c + (1 << (P - 1))) >> P;
      }
      int64_t z = (b + d) * 4433 + h;
      y[2] = (z + b * 6270) >> n;
      y[6] = (z - d * 15137) >> n;
      z = (o0 + o1 + o2 + o3) * 9633 + h;
      const int64_t p = z - (o0 + o2) * 3196, q = z - (o1 + o3) * 16069;
      const int64_t u = (o0 + o3) * -7373, w = (o1 + o2) * -20995;
      y[1] = (o0 * 12299 + u + p) >> n;
      y[3] = (o1 * 25172 + w + q) >> n;
      y[5] = (o2 * 16819 + w + p) >> n;
      y[7] = (o3 * 2446 + u + q) >> n;
      for (int k = 0; k < 8; ++k) (pass == 0 ? work[i * 8 + k] : out[k * 8 + i]) = y[k];
    }
  }
}

// The fast kernel (8-bit constants, truncating products).
void LiteralIfast(const Block &block, int64_t out[64]) {
  int64_t work[64];
  auto m = [](int64_t v, int64_t k) { return (v * k) >> 8; };
  for (int pass = 0; pass < 2; ++pass) {
    for (int i = 0; i < 8; ++i) {
      int64_t x[8];
      for (int j = 0; j < 8; ++j) x[j] = pass == 0 ? block.at(i, j) : work[j * 8 + i];
      const int64_t e0 = x[0] + x[7], e1 = x[1] + x[6], e2 = x[2] + x[5], e3 = x[3] + x[4];
      const int64_t o0 = x[0] - x[7], o1 = x[1] - x[6], o2 = x[2] - x[5], o3 = x[3] - x[4];
      const int64_t a = e0 + e3, b = e0 - e3, c = e1 + e2, d = e1 - e2;
      int64_t y[8];
      y[0] = a + c - (pass == 0 ? 8 * kCenter : 0);
      y[4] = a - c;
      int64_t z = m(d + b, 181);
      y[2] = b + z;
      y[6] = b - z;
      const int64_t f = o3 + o2, g = o2 + o1, k = o1 + o0;
      const int64_t z5 = m(f - k, 98), z2 = m(f, 139) + z5, z4 = m(k, 334) + z5, z3 = m(g, 181);
      const int64_t z11 = o0 + z3, z13 = o0 - z3;
      y[5] = z13 + z2;
      y[3] = z13 - z2;
      y[1] = z11 + z4;
      y[7] = z11 - z4;
      for (int j = 0; j < 8; ++j) (pass == 0 ? work[i * 8 + j] : out[j * 8 + i]) = y[j];
    }
  }
}

TEST(ForwardDct, EightByEightKernelsFollowTheirFlowGraphsExactly) {
  for (const Block &block : TestBlocks()) {
    int64_t want[64];
    dct_work_value got[64];
    LiteralIslow(block, want);
    jpeg_fdct_islow(got, const_cast<jpeg_sample_array>(block.rows), 3);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(got[i], want[i]) << "islow " << block.name << " " << i;
    LiteralIfast(block, want);
    jpeg_fdct_ifast(got, const_cast<jpeg_sample_array>(block.rows), 3);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(got[i], want[i]) << "ifast " << block.name << " " << i;
  }
}

// The floating-point kernel: the fast kernel's flow graph in single
// precision with its four multipliers exact, the row pass forming sums and
// differences of two samples as integers.
void LiteralFloat(const Block &block, float out[64]) {
  float work[64];
  for (int pass = 0; pass < 2; ++pass) {
    for (int i = 0; i < 8; ++i) {
      float e[4], o[4];
      for (int j = 0; j < 4; ++j) {
        if (pass == 0) {
          e[j] = static_cast<float>(block.at(i, j) + block.at(i, 7 - j));
          o[j] = static_cast<float>(block.at(i, j) - block.at(i, 7 - j));
        } else {
          e[j] = work[j * 8 + i] + work[(7 - j) * 8 + i];
          o[j] = work[j * 8 + i] - work[(7 - j) * 8 + i];
        }
      }
      const float a = e[0] + e[3], b = e[0] - e[3], c = e[1] + e[2], d = e[1] - e[2];
      float y[8];
      y[0] = a + c - (pass == 0 ? static_cast<float>(8 * kCenter) : 0.0f);
      y[4] = a - c;
      const float z1 = (d + b) * 0.707106781f;
      y[2] = b + z1;
      y[6] = b - z1;
      const float f = o[3] + o[2], g = o[2] + o[1], k = o[1] + o[0];
      const float z5 = (f - k) * 0.382683433f;
      const float z2 = f * 0.541196100f + z5;
      const float z4 = k * 1.306562965f + z5;
      const float z3 = g * 0.707106781f;
      const float z11 = o[0] + z3, z13 = o[0] - z3;
      y[5] = z13 + z2;
      y[3] = z13 - z2;
      y[1] = z11 + z4;
      y[7] = z11 - z4;
      for (int j = 0; j < 8; ++j) (pass == 0 ? work[i * 8 + j] : out[j * 8 + i]) = y[j];
    }
  }
}

TEST(ForwardDct, FloatKernelFollowsItsFlowGraphExactly) {
  for (const Block &block : TestBlocks()) {
    float want[64], got[64];
    LiteralFloat(block, want);
    jpeg_fdct_float(got, const_cast<jpeg_sample_array>(block.rows), 3);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(got[i], want[i]) << "float " << block.name << " " << i;
  }
}

// ---- Scaled sizes whose arithmetic is fixed exactly ---------------------------------
// One 1-D pass of N raw inputs (the row pass subtracts N x center from its DC
// and keeps s bits; the column pass removes s bits), written out as stated.
typedef void (*LiteralPass)(const int64_t *x, int64_t *y, bool row, int s);

int64_t Half(int n) { return int64_t{1} << (n - 1); }
int64_t Up(int64_t v, int s) { return v * (int64_t{1} << s); }

// 3 points: DC, (x0 - x2) sqrt(2) cos(pi/6), (x0 + x2 - 2 x1) sqrt(2) cos(pi/3);
// the column constants carry 16/9.
void Literal3(const int64_t *x, int64_t *y, bool row, int s) {
  const int n = row ? 13 - s : 13 + s;
  if (row) {
    y[0] = Up(x[0] + x[1] + x[2] - 3 * kCenter, s);
    y[1] = ((x[0] - x[2]) * 10033 + Half(n)) >> n;
    y[2] = ((x[0] + x[2] - 2 * x[1]) * 5793 + Half(n)) >> n;
  } else {
    y[0] = ((x[0] + x[1] + x[2]) * 14564 + Half(n)) >> n;
    y[1] = ((x[0] - x[2]) * 17837 + Half(n)) >> n;
    y[2] = ((x[0] + x[2] - 2 * x[1]) * 10298 + Half(n)) >> n;
  }
}

// 4 points: the even part of the 8-point factorization.
void Literal4(const int64_t *x, int64_t *y, bool row, int s) {
  const int n = row ? 13 - s : 13 + s;
  const int64_t t0 = x[0] + x[3], t1 = x[1] + x[2], d0 = x[0] - x[3], d1 = x[1] - x[2];
  if (row) {
    y[0] = Up(t0 + t1 - 4 * kCenter, s);
    y[2] = Up(t0 - t1, s);
  } else {
    y[0] = (t0 + t1 + Half(s)) >> s;
    y[2] = (t0 - t1 + Half(s)) >> s;
  }
  const int64_t z = (d0 + d1) * 4433 + Half(n);
  y[1] = (z + d0 * 6270) >> n;
  y[3] = (z - d1 * 15137) >> n;
}

// 8 points: the accurate 8x8 kernel's pass with s bits.
void Literal8(const int64_t *x, int64_t *y, bool row, int s) {
  const int n = row ? 13 - s : 13 + s;
  const int64_t e0 = x[0] + x[7], e1 = x[1] + x[6], e2 = x[2] + x[5], e3 = x[3] + x[4];
  const int64_t o0 = x[0] - x[7], o1 = x[1] - x[6], o2 = x[2] - x[5], o3 = x[3] - x[4];
  const int64_t a = e0 + e3, b = e0 - e3, c = e1 + e2, d = e1 - e2;
  if (row) {
    y[0] = Up(a + c - 8 * kCenter, s);
    y[4] = Up(a - c, s);
  } else {
    y[0] = (a + c + Half(s)) >> s;
    y[4] = (a - c + Half(s)) >> s;
  }
  int64_t z = (b + d) * 4433 + Half(n);
  y[2] = (z + b * 6270) >> n;
  y[6] = (z - d * 15137) >> n;
  z = (o0 + o1 + o2 + o3) * 9633 + Half(n);
  const int64_t p = z - (o0 + o2) * 3196, q = z - (o1 + o3) * 16069;
  const int64_t u = (o0 + o3) * -7373, w = (o1 + o2) * -20995;
  y[1] = (o0 * 12299 + u + p) >> n;
  y[3] = (o1 * 25172 + w + q) >> n;
  y[5] = (o2 * 16819 + w + p) >> n;
  y[7] = (o3 * 2446 + u + q) >> n;
}

// A W x H block: the row pass on each row, the column pass on each output
// column; every other entry 0.
void LiteralTwoPass(const Block &block, int w, int h, LiteralPass row, int s_row,
                    LiteralPass column, int s_column, int64_t out[64]) {
  int64_t middle[8][8] = {};
  for (int r = 0; r < h; ++r) {
    int64_t x[8];
    for (int c = 0; c < w; ++c) x[c] = block.at(r, c);
    row(x, middle[r], true, s_row);
  }
  for (int i = 0; i < 64; ++i) out[i] = 0;
  for (int u = 0; u < w; ++u) {
    int64_t x[8], y[8];
    for (int r = 0; r < h; ++r) x[r] = middle[r][u];
    column(x, y, false, s_column);
    for (int v = 0; v < h; ++v) out[v * 8 + u] = y[v];
  }
}

// 4x2 (and 2x4 transposed): the 4-point transform of the sums and of the
// differences of the two samples across the short side, scaled by 8; the
// rotated outputs descaled by 10 in both builds.
void Literal4x2(const Block &block, bool transposed, int64_t out[64]) {
  for (int i = 0; i < 64; ++i) out[i] = 0;
  for (int half = 0; half < 2; ++half) {
    int64_t t[4];
    for (int k = 0; k < 4; ++k) {
      const int64_t a = transposed ? block.at(k, 0) : block.at(0, k);
      const int64_t b = transposed ? block.at(k, 1) : block.at(1, k);
      t[k] = half == 0 ? a + b : a - b;
    }
    const int64_t t0 = t[0] + t[3], t1 = t[1] + t[2], d0 = t[0] - t[3], d1 = t[1] - t[2];
    int64_t y[4];
    y[0] = (t0 + t1 - (half == 0 ? 8 * kCenter : 0)) * 8;
    y[2] = (t0 - t1) * 8;
    const int64_t z = (d0 + d1) * 4433 + 512;
    y[1] = (z + d0 * 6270) >> 10;
    y[3] = (z - d1 * 15137) >> 10;
    for (int k = 0; k < 4; ++k) out[transposed ? k * 8 + half : half * 8 + k] = y[k];
  }
}

TEST(ForwardDct, ScaledSizesWithFixedArithmeticAreExact) {
  struct Case {
    const char *name;
    forward_dct_kernel kernel;
    int w, h;
    LiteralPass row;
    int s_row;
    LiteralPass column;
    int s_column;
  } const cases[] = {
      {"3x3", jpeg_fdct_3x3, 3, 3, Literal3, P + 2, Literal3, P},
      {"4x4", jpeg_fdct_4x4, 4, 4, Literal4, P + 2, Literal4, P},
      {"8x4", jpeg_fdct_8x4, 8, 4, Literal8, P + 1, Literal4, P},
      {"4x8", jpeg_fdct_4x8, 4, 8, Literal4, P + 1, Literal8, P},
      {"8x8", jpeg_fdct_islow, 8, 8, Literal8, P, Literal8, P},
  };
  std::vector<Block> blocks = TestBlocks();
  std::mt19937 random(99);
  for (int i = 0; i < 50; ++i) {
    Block b;
    b.name = "random";
    for (int r = 0; r < 16; ++r)
      for (int c = 0; c < 16 + 3; ++c) b.samples[r][c] = static_cast<jpeg_sample>(random() % (kMax + 1));
    blocks.push_back(b);
  }
  for (const Block &block : blocks) {
    int64_t want[64];
    dct_work_value got[64];
    for (const Case &k : cases) {
      LiteralTwoPass(block, k.w, k.h, k.row, k.s_row, k.column, k.s_column, want);
      k.kernel(got, const_cast<jpeg_sample_array>(block.rows), 3);
      for (int i = 0; i < 64; ++i) ASSERT_EQ(got[i], want[i]) << k.name << " " << block.name << " " << i;
    }
    Literal4x2(block, false, want);
    jpeg_fdct_4x2(got, const_cast<jpeg_sample_array>(block.rows), 3);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(got[i], want[i]) << "4x2 " << block.name << " " << i;
    Literal4x2(block, true, want);
    jpeg_fdct_2x4(got, const_cast<jpeg_sample_array>(block.rows), 3);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(got[i], want[i]) << "2x4 " << block.name << " " << i;
  }
}

// The fast and float kernels carry aanscalefactor[u] x aanscalefactor[v].
// Fast: every product truncates (error below 1) and carries its 8-bit
// constant's rounding (at most 0.5 / 256 of its input); one output of a pass
// sums at most three products of inputs up to 2 x 8 A (row) or 2 x 8 x 1.4 x
// 8 A (column), and the column pass passes the row errors on with a gain of
// at most 8 x 1.4; relative to the output's scale the error stays below the
// bound computed here. Float: about 30 single-precision operations, each
// off by 2^-24 of values below 8 x 8 A x 2: far below 0.05 x A / 128.
TEST(ForwardDct, FastAndFloatKernelsMatchTheDefinitionWithinTheirTolerances) {
  const double a = kCenter;
  const double row_error = 3 * (1 + 2 * 8 * a * 0.5 / 256);
  const double column_error = 3 * (1 + 2 * 8 * 1.4 * 8 * a * 0.5 / 256);
  const double fast_tolerance = 8 * 1.4 * row_error + column_error;
  const double float_tolerance = 0.05 * a / 128;
  double worst_fast = 0;
  for (const Block &block : TestBlocks()) {
    dct_work_value fast[64];
    float floating[64];
    jpeg_fdct_ifast(fast, const_cast<jpeg_sample_array>(block.rows), 3);
    jpeg_fdct_float(floating, const_cast<jpeg_sample_array>(block.rows), 3);
    for (int v = 0; v < 8; ++v)
      for (int u = 0; u < 8; ++u) {
        const double scale = aanscalefactor[u] * aanscalefactor[v];
        const double want = Reference(block, 8, 8, u, v) * scale;
        worst_fast = std::fmax(worst_fast, std::fabs(fast[v * 8 + u] - want));
        EXPECT_NEAR(static_cast<double>(fast[v * 8 + u]), want, fast_tolerance)
            << block.name << " " << u << "," << v;
        EXPECT_NEAR(static_cast<double>(floating[v * 8 + u]), want, float_tolerance)
            << block.name << " " << u << "," << v;
      }
  }
  // The fast kernel is the loosest of the three.
  EXPECT_GT(worst_fast, 1.0);
}

TEST(ForwardDct, Aanscales) {
  const int16_t first_row[8] = {16384, 22725, 21407, 19266, 16384, 12873, 8867, 4520};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(aanscales[i], first_row[i]);
  EXPECT_EQ(aanscales[63], 1247);
  for (int i = 0; i < 64; ++i)
    EXPECT_EQ(aanscales[i],
              std::lround(aanscalefactor[i >> 3] * aanscalefactor[i & 7] * 16384.0))
        << i;
  EXPECT_DOUBLE_EQ(aanscalefactor[0], 1.0);
  for (int k = 1; k < 8; ++k)
    EXPECT_NEAR(aanscalefactor[k], std::cos(k * kPi / 16) * std::sqrt(2.0), 1e-9) << k;
}

// Faster variants against their plain kernels, bit for bit, on the test
// blocks and on random blocks of every sample value range.
TEST(ForwardDct, FasterVariantsMatchTheirPlainKernels) {
  struct Variant {
    const char *name;
    forward_dct_kernel fast;
    int w, h;
    forward_dct_kernel plain;  // null: fdct_plain_kernel(w, h)
  } const variants[] = {{"16x16", jpeg_fdct_16x16, 16, 16, nullptr},
                        {"16x16 portable", fdct_16x16_portable, 16, 16, nullptr},
                        {"16x8", jpeg_fdct_16x8, 16, 8, nullptr},
                        {"8x8 islow", jpeg_fdct_islow, 8, 8, fdct_islow_plain},
                        {"8x8 ifast", jpeg_fdct_ifast, 8, 8, fdct_ifast_plain}};
  std::vector<Block> blocks = TestBlocks();
  std::mt19937 random(5);
  for (int i = 0; i < 600; ++i) {
    Block b;
    b.name = i % 3 == 0 ? "random extremes" : i % 3 == 1 ? "random" : "checkerboard of extremes";
    for (int r = 0; r < 16; ++r)
      for (int c = 0; c < 16 + 3; ++c) {
        const int extreme = (random() & 1) ? kMax - random() % 3 : random() % 3;
        const int any = static_cast<int>(random() % (kMax + 1));
        const int checker = ((r + c + i) & 1) ? kMax : 0;
        b.samples[r][c] = static_cast<jpeg_sample>(i % 3 == 0 ? extreme : i % 3 == 1 ? any : checker);
      }
    blocks.push_back(b);
  }
  for (const Variant &v : variants) {
    const forward_dct_kernel plain = v.plain != nullptr ? v.plain : fdct_plain_kernel(v.w, v.h);
    ASSERT_NE(plain, nullptr) << v.name;
    for (const Block &block : blocks) {
      dct_work_value want[64], got[64];
      plain(want, const_cast<jpeg_sample_array>(block.rows), 3);
      v.fast(got, const_cast<jpeg_sample_array>(block.rows), 3);
      for (int i = 0; i < 64; ++i) ASSERT_EQ(got[i], want[i]) << v.name << " " << block.name << " " << i;
    }
  }
  EXPECT_EQ(fdct_plain_kernel(8, 8), nullptr);
}

}  // namespace
