// The fast integer and the float 8x8 inverse DCTs: exact against literal
// evaluations of their arithmetic on blocks of the whole coefficient and
// multiplier range, DC-only blocks, zero tables, and the fast kernel's lane
// path against its plain form.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "d_module_test_support.h"

namespace {

constexpr int P = dct_pass1_bits;
constexpr int kCenter = jpeg_sample_center;
constexpr int kMax = jpeg_sample_max;
constexpr uint32_t kColumn = 3;  // every block is written at this column
constexpr uint32_t kWidth = kColumn + 8 + 3;
constexpr jpeg_sample kGuard = 77;

// The largest fast multiplier the manager makes: q = 65535 at the largest
// scale factor product 31521.
constexpr int64_t kMaxMultiplier =
    (int64_t{65535} * 31521 + (int64_t{1} << (13 - fast_idct_mult_bits))) >>
    (14 - fast_idct_mult_bits);

#if DCTCODEC_SSE2 && jpeg_sample_bits == 8
constexpr bool kLanePath = true;
#else
constexpr bool kLanePath = false;
#endif

typedef jpeg_coef Block[64];
typedef int Samples[8][8];

// The range limit: the masked value, shifted back by the difference of the
// centres, clamped to 0 .. max.
int RangeLimit(int64_t v) {
  const int64_t index = (v & idct_range_mask) - (idct_range_center - jpeg_sample_center);
  return static_cast<int>(index < 0 ? 0 : index > kMax ? kMax : index);
}

// ---- The fast kernel, literally: 64-bit products truncated to 8 fraction
// bits, 32-bit work values between the passes, no shortcuts.
int64_t Mul(int64_t x, int64_t k) { return (x * k) >> 8; }

void FastPoints(const int64_t in[8], int64_t out[8]) {
  const int64_t x0 = in[0], x1 = in[1], x2 = in[2], x3 = in[3];
  const int64_t x4 = in[4], x5 = in[5], x6 = in[6], x7 = in[7];
  const int64_t t10 = x0 + x4, t11 = x0 - x4, t13 = x2 + x6;
  const int64_t t12 = Mul(x2 - x6, 362) - t13;
  const int64_t e0 = t10 + t13, e3 = t10 - t13, e1 = t11 + t12, e2 = t11 - t12;
  const int64_t z13 = x5 + x3, z10 = x5 - x3, z11 = x1 + x7, z12 = x1 - x7;
  const int64_t o7 = z11 + z13;
  const int64_t t11o = Mul(z11 - z13, 362);
  const int64_t z5 = Mul(z10 + z12, 473);
  const int64_t o6 = (z5 - Mul(z10, 669)) - o7;
  const int64_t o5 = t11o - o6;
  const int64_t o4 = (z5 - Mul(z12, 277)) - o5;
  const int64_t w[8] = {e0 + o7, e1 + o6, e2 + o5, e3 + o4, e3 - o4, e2 - o5, e1 - o6, e0 - o7};
  for (int i = 0; i < 8; ++i) out[i] = w[i];
}

void ReferenceFast(const jpeg_coef *block, const fast_idct_multiplier *m, Samples out) {
  int32_t work[8][8];
  for (int u = 0; u < 8; ++u) {
    int64_t x[8], w[8];
    for (int v = 0; v < 8; ++v)
      x[v] = (int64_t{block[v * 8 + u]} * m[v * 8 + u]) >> (fast_idct_mult_bits - P);
    FastPoints(x, w);
    for (int r = 0; r < 8; ++r) work[r][u] = static_cast<int32_t>(static_cast<uint32_t>(w[r]));
  }
  for (int r = 0; r < 8; ++r) {
    int64_t x[8], s[8];
    for (int u = 0; u < 8; ++u) x[u] = work[r][u];
    x[0] += (int64_t{idct_range_center} << (P + 3)) + (1 << (P + 2));
    FastPoints(x, s);
    for (int j = 0; j < 8; ++j) out[r][j] = RangeLimit(s[j] >> (P + 3));
  }
}

// ---- The float kernel, literally, in single precision in the written order.
void FloatPoints(const float in[8], float out[8]) {
  const float x0 = in[0], x1 = in[1], x2 = in[2], x3 = in[3];
  const float x4 = in[4], x5 = in[5], x6 = in[6], x7 = in[7];
  const float t10 = x0 + x4, t11 = x0 - x4, t13 = x2 + x6;
  const float t12 = (x2 - x6) * 1.414213562f - t13;
  const float e0 = t10 + t13, e3 = t10 - t13, e1 = t11 + t12, e2 = t11 - t12;
  const float z13 = x5 + x3, z10 = x5 - x3, z11 = x1 + x7, z12 = x1 - x7;
  const float o7 = z11 + z13;
  const float z5 = (z10 + z12) * 1.847759065f;
  const float o6 = (z5 - z10 * 2.613125930f) - o7;
  const float o5 = (z11 - z13) * 1.414213562f - o6;
  const float o4 = (z5 - z12 * 1.082392200f) - o5;
  const float w[8] = {e0 + o7, e1 + o6, e2 + o5, e3 + o4, e3 - o4, e2 - o5, e1 - o6, e0 - o7};
  for (int i = 0; i < 8; ++i) out[i] = w[i];
}

void ReferenceFloat(const jpeg_coef *block, const float *m, Samples out) {
  float work[8][8];
  for (int u = 0; u < 8; ++u) {
    float x[8], w[8];
    for (int v = 0; v < 8; ++v) x[v] = static_cast<float>(block[v * 8 + u]) * m[v * 8 + u];
    FloatPoints(x, w);
    for (int r = 0; r < 8; ++r) work[r][u] = w[r];
  }
  for (int r = 0; r < 8; ++r) {
    float x[8], s[8];
    for (int u = 0; u < 8; ++u) x[u] = work[r][u];
    x[0] = x[0] + (static_cast<float>(idct_range_center) + 0.5f);
    FloatPoints(x, s);
    for (int j = 0; j < 8; ++j) out[r][j] = RangeLimit(static_cast<int64_t>(s[j]));
  }
}

// One component whose table the test fills, and output rows with guard
// columns on both sides of the block.
struct KernelFixture : DModuleFixture {
  jpeg_sample_array rows;
  void *table;

  KernelFixture() {
    Component(0, 1, 1);
    rows = Rows(kWidth, 8);
    table = object.memory_manager->alloc_small(jcommon(&object), image_pool, 512);
    std::memset(table, 0, 512);
    object.components[0].dct_scale_table = table;
  }
  fast_idct_multiplier *Fast() { return static_cast<fast_idct_multiplier *>(table); }
  float *Float() { return static_cast<float *>(table); }

  // The kernel's samples of block; the guard columns must stay untouched.
  void Run(inverse_dct_kernel kernel, const jpeg_coef *block, Samples out) {
    for (int r = 0; r < 8; ++r)
      for (uint32_t c = 0; c < kWidth; ++c) rows[r][c] = kGuard;
    kernel(&object, &object.components[0], block, rows, kColumn);
    for (int r = 0; r < 8; ++r)
      for (uint32_t c = 0; c < kWidth; ++c) {
        if (c >= kColumn && c < kColumn + 8)
          out[r][c - kColumn] = rows[r][c];
        else
          ASSERT_EQ(rows[r][c], kGuard) << "row " << r << " column " << c;
      }
  }
};

// The first difference of two sample blocks, or "" when they agree.
std::string Difference(const Samples want, const Samples got) {
  for (int r = 0; r < 8; ++r)
    for (int j = 0; j < 8; ++j)
      if (want[r][j] != got[r][j])
        return "at row " + std::to_string(r) + " column " + std::to_string(j) + ": want " +
               std::to_string(want[r][j]) + ", got " + std::to_string(got[r][j]);
  return "";
}

// ---- Blocks and tables --------------------------------------------------------------

// The manager's fast multipliers and float multipliers for q.
void FastTableOf(const uint16_t q[64], fast_idct_multiplier *m) {
  for (int i = 0; i < 64; ++i)
    m[i] = static_cast<fast_idct_multiplier>(
        (int64_t{q[i]} * aanscales[i] + (int64_t{1} << (13 - fast_idct_mult_bits))) >>
        (14 - fast_idct_mult_bits));
}
void FloatTableOf(const uint16_t q[64], float *m) {
  for (int i = 0; i < 64; ++i)
    m[i] = static_cast<float>(static_cast<double>(q[i]) * aanscalefactor[i >> 3] *
                              aanscalefactor[i & 7] * 0.125);
}

struct Case {
  std::string name;
  Block block;
  uint16_t q[64];
};

// Blocks of random coefficients under random quantization tables: the whole
// coefficient range, sparse blocks (a few non-zero terms anywhere, so that
// every shortcut meets every butterfly), small terms, and blocks with only
// their first row or first column.
std::vector<Case> RandomCases(uint32_t seed, int count) {
  std::mt19937 random(seed);
  std::vector<Case> cases;
  for (int n = 0; n < count; ++n) {
    Case k;
    k.name = "random " + std::to_string(n);
    const int kind = n % 5;
    for (int i = 0; i < 64; ++i) {
      k.q[i] = static_cast<uint16_t>(n % 3 == 0 ? random() % 65536 : 1 + random() % 255);
      k.block[i] = 0;
    }
    auto any = [&] { return static_cast<jpeg_coef>(static_cast<int32_t>(random() % 65536) - 32768); };
    switch (kind) {
      case 0:
        for (int i = 0; i < 64; ++i) k.block[i] = any();
        break;
      case 1:
        for (int t = 1 + random() % 6; t > 0; --t) k.block[random() % 64] = any();
        break;
      case 2:
        for (int i = 0; i < 64; ++i)
          k.block[i] = static_cast<jpeg_coef>(static_cast<int32_t>(random() % 129) - 64);
        break;
      case 3:
        for (int u = 0; u < 8; ++u) k.block[u] = any();
        break;
      default:
        for (int v = 0; v < 8; ++v) k.block[v * 8] = any();
        break;
    }
    cases.push_back(k);
  }
  return cases;
}

// Blocks of a synthetic photograph (gradients, soft and hard edges, texture,
// noise) through the accurate and the fast forward DCTs, quantized with the
// flat tables 1 and 2 and with tables that grow with frequency.
std::vector<Case> PhotoCases() {
  constexpr int kSize = 64;
  std::mt19937 random(17);
  static jpeg_sample image[kSize][kSize + 8];
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize + 8; ++x) {
      double v = 40 + 2.5 * x + 1.2 * y;
      v += 60 * std::sin(x * 0.9) * std::cos(y * 0.4);
      if (x > 20 && x < 44 && y > 10 && y < 50) v = 250 - 0.3 * y;  // a bright patch
      if ((x + y) % 16 < 2) v = 5;                                       // thin dark lines
      v += static_cast<double>(random() % 21) - 10;
      v = v < 0 ? 0 : v > 255 ? 255 : v;
      image[y][x] = static_cast<jpeg_sample>(std::lround(v * kMax / 255.0));
    }
  std::vector<Case> cases;
  const int steps[] = {0, 1, 3, 8};  // 0, 1: flat tables 1 and 2
  for (const int step : steps) {
    uint16_t q[64];
    for (int i = 0; i < 64; ++i)
      q[i] = static_cast<uint16_t>(step == 0 ? 1 : step == 1 ? 2 : 1 + step * ((i >> 3) + (i & 7)));
    for (const bool fast : {false, true}) {
      dct_work_value divisors[64];
      for (int i = 0; i < 64; ++i)
        divisors[i] = fast ? static_cast<dct_work_value>((int64_t{q[i]} * aanscales[i] + 1024) >> 11)
                           : static_cast<dct_work_value>(q[i]) * 8;
      for (int by = 0; by + 8 <= kSize; by += 8)
        for (int bx = 0; bx + 8 <= kSize; bx += 8) {
          jpeg_sample_row block_rows[8];
          for (int r = 0; r < 8; ++r) block_rows[r] = image[by + r];
          dct_work_value work[64];
          if (fast)
            jpeg_fdct_ifast(work, block_rows, static_cast<uint32_t>(bx));
          else
            jpeg_fdct_islow(work, block_rows, static_cast<uint32_t>(bx));
          Case k;
          k.name = std::string(fast ? "fast" : "accurate") + " photo, step " +
                   std::to_string(step) + ", block " + std::to_string(by) + "," +
                   std::to_string(bx);
          jpeg_quantize_divide(work, divisors, k.block);
          std::memcpy(k.q, q, sizeof q);
          cases.push_back(k);
        }
    }
  }
  return cases;
}

// ---- Tests ----------------------------------------------------------------------------

// Both kernels (the fast one in its plain form) against their literal
// arithmetic, on the same blocks: the manager's tables of each case's q, and
// for the fast kernel in every fourth case any multipliers the manager can
// make, entry by entry.
TEST(InverseDct, KernelsFollowTheirArithmeticExactly) {
  std::vector<Case> cases = RandomCases(3, 1500);
  for (const Case &k : PhotoCases()) cases.push_back(k);
  KernelFixture f;
  std::mt19937 random(8);
  for (size_t n = 0; n < cases.size(); ++n) {
    const Case &k = cases[n];
    Samples want, got;
    FastTableOf(k.q, f.Fast());
    if (n % 4 == 3)
      for (int i = 0; i < 64; ++i)
        f.Fast()[i] = static_cast<fast_idct_multiplier>(random() % (kMaxMultiplier + 1));
    ReferenceFast(k.block, f.Fast(), want);
    f.Run(idct_ifast_plain, k.block, got);
    ASSERT_EQ(Difference(want, got), "") << "fast, " << k.name;
    FloatTableOf(k.q, f.Float());
    ReferenceFloat(k.block, f.Float(), want);
    f.Run(jpeg_idct_float, k.block, got);
    ASSERT_EQ(Difference(want, got), "") << "float, " << k.name;
  }
}

// A block with only a DC coefficient c under quantizer q gives every sample
// center + c q / 8 rounded half up (clamped). The fast kernel's DC path has
// no truncated product (its multiplier at position 0 is exactly 4 q, or
// 8192 q in the 12-bit build), so it rounds exactly like the float kernel,
// as long as c q / 8 stays within the range limit's reach (+-500 here).
TEST(InverseDct, DcOnlyBlocksRoundHalfUp) {
  const struct {
    int c, q;
  } cases[] = {{0, 1},  {1, 4},    {-1, 4},   {3, 4},   {-3, 4},  {1, 3},    {-5, 1},
               {1, 1},  {-1, 1},   {127, 8},  {-128, 8}, {200, 8}, {-200, 8}, {50, 79},
               {-50, 79}, {1000, 3}, {-1000, 3}, {7, 255}};
  for (const auto &k : cases) {
    const int64_t cq = int64_t{k.c} * k.q;
    // floor((c q + 4) / 8), for negative values too.
    const int64_t step = (cq + 4) >= 0 ? (cq + 4) / 8 : -((-(cq + 4) + 7) / 8);
    const int64_t value = kCenter + step;
    const int want = static_cast<int>(value < 0 ? 0 : value > kMax ? kMax : value);
    uint16_t q[64];
    for (int i = 0; i < 64; ++i) q[i] = static_cast<uint16_t>(k.q);
    Block block = {};
    block[0] = static_cast<jpeg_coef>(k.c);
    for (const bool fast : {true, false}) {
      KernelFixture f;
      if (fast)
        FastTableOf(q, f.Fast());
      else
        FloatTableOf(q, f.Float());
      Samples got;
      f.Run(fast ? jpeg_idct_ifast : jpeg_idct_float, block, got);
      if (fast) f.Run(idct_ifast_plain, block, got);
      for (int r = 0; r < 8; ++r)
        for (int j = 0; j < 8; ++j)
          ASSERT_EQ(got[r][j], want) << (fast ? "fast" : "float") << " c " << k.c << " q " << k.q;
    }
  }
  // The manager's multiplier of position 0 is that exact multiple of q.
  for (const int q : {1, 2, 255, 8191, 65535}) {
    uint16_t table[64] = {};
    table[0] = static_cast<uint16_t>(q);
    fast_idct_multiplier m[64];
    FastTableOf(table, m);
    EXPECT_EQ(m[0], static_cast<fast_idct_multiplier>(q) << fast_idct_mult_bits);
  }
}

// A component that no scan has reached has an all-zero table: every block
// gives the centre sample, whatever its coefficients.
TEST(InverseDct, ZeroTableGivesTheCentre) {
  KernelFixture f;
  for (const Case &k : RandomCases(5, 40)) {
    for (const inverse_dct_kernel kernel : {jpeg_idct_ifast, idct_ifast_plain, jpeg_idct_float}) {
      Samples got;
      f.Run(kernel, k.block, got);
      for (int r = 0; r < 8; ++r)
        for (int j = 0; j < 8; ++j) ASSERT_EQ(got[r][j], kCenter) << k.name;
    }
  }
}

// Blocks at the edges of the lane path: dequantized values at the limits of
// the per-value test and of the bound on the work values, free entries that
// wrap, multipliers beyond 16 bits with and without a coefficient, DC-only
// blocks that wrap. in_lanes: the expected path where the lane path exists.
struct EdgeCase {
  const char *name;
  bool in_lanes;
  void (*make)(jpeg_coef *block, fast_idct_multiplier *m);
};

void Ones(fast_idct_multiplier *m) {
  for (int i = 0; i < 64; ++i) m[i] = 1;
}

const EdgeCase kEdgeCases[] = {
    {"x(1,0) = 8191", true, [](jpeg_coef *b, fast_idct_multiplier *m) { Ones(m); b[8] = 8191; b[0] = 5; }},
    {"x(1,0) = 8192", false, [](jpeg_coef *b, fast_idct_multiplier *m) { Ones(m); b[8] = 8192; b[0] = 5; }},
    {"x(1,0) = -8192", true, [](jpeg_coef *b, fast_idct_multiplier *m) { Ones(m); b[8] = -8192; b[0] = 5; }},
    {"x(1,0) = -8193", false, [](jpeg_coef *b, fast_idct_multiplier *m) { Ones(m); b[8] = -8193; b[0] = 5; }},
    {"x(1,0) = 20000, x(7,0) = -20000: their difference beyond a lane", false,
     [](jpeg_coef *b, fast_idct_multiplier *m) { Ones(m); b[8] = 20000; b[56] = -20000; }},
    {"x(0,1) = 8192", false, [](jpeg_coef *b, fast_idct_multiplier *m) { Ones(m); b[1] = 8192; }},
    {"x1, x3, x5, x7 of every column at -8192 .. 8191", false,
     [](jpeg_coef *b, fast_idct_multiplier *m) {
       Ones(m);
       for (int u = 0; u < 8; ++u)
         for (int v = 1; v < 8; v += 2) b[v * 8 + u] = static_cast<jpeg_coef>((v & 2) ? -8192 : 8191);
     }},
    // The bound on the work values: x(7,1) with gain 41184 / 65536 gives
    // 4062 at 6464 (passes) and 4063 at 6466 (fails), the odd limit; pass 1
    // then makes work values of about 5.03 x 6464 = 32500, near a lane's end.
    {"odd bound, x(7,1) = 6464", true, [](jpeg_coef *b, fast_idct_multiplier *m) { Ones(m); b[57] = 6464; }},
    {"odd bound, x(7,1) = -6464", true, [](jpeg_coef *b, fast_idct_multiplier *m) { Ones(m); b[57] = -6464; }},
    {"odd bound, x(7,1) = 6466", false, [](jpeg_coef *b, fast_idct_multiplier *m) { Ones(m); b[57] = 6466; }},
    {"x(7,1) = 8191: work values beyond a lane", false,
     [](jpeg_coef *b, fast_idct_multiplier *m) { Ones(m); b[57] = 8191; }},
    {"odd bound over columns 1 and 7 (2031 + 2031)", true,
     [](jpeg_coef *b, fast_idct_multiplier *m) { Ones(m); b[57] = 3232; b[63] = -3232; b[0] = -900; }},
    {"odd bound over columns 3 and 5 (2032 + 2032)", false,
     [](jpeg_coef *b, fast_idct_multiplier *m) { Ones(m); b[59] = -3234; b[61] = 3234; }},
    {"even bound, x(7,2) = 6491", true, [](jpeg_coef *b, fast_idct_multiplier *m) { Ones(m); b[58] = 6491; }},
    {"even bound, x(7,6) = -6491", true, [](jpeg_coef *b, fast_idct_multiplier *m) { Ones(m); b[62] = -6491; }},
    {"even bound, x(7,2) = 6493", false, [](jpeg_coef *b, fast_idct_multiplier *m) { Ones(m); b[58] = 6493; }},
    {"even bound, x(7,6) = 6493", false, [](jpeg_coef *b, fast_idct_multiplier *m) { Ones(m); b[62] = 6493; }},
    {"even bound over columns 2 and 6 (2039 + 2039)", true,
     [](jpeg_coef *b, fast_idct_multiplier *m) { Ones(m); b[58] = 3246; b[62] = -3246; b[4] = 20000; }},
    {"even bound over columns 2 and 6 (2041 + 2041)", false,
     [](jpeg_coef *b, fast_idct_multiplier *m) { Ones(m); b[58] = -3248; b[62] = 3248; }},
    {"free entries wrap", true,
     [](jpeg_coef *b, fast_idct_multiplier *m) {
       Ones(m);
       for (const int i : {0, 4, 32, 36}) {
         m[i] = static_cast<fast_idct_multiplier>(kMaxMultiplier);
         b[i] = static_cast<jpeg_coef>(i == 4 ? -32768 : 32767 - i);
       }
       b[9] = 700;
       b[18] = -1200;
     }},
    {"large multiplier, zero coefficient", true,
     [](jpeg_coef *b, fast_idct_multiplier *m) {
       Ones(m);
       m[9] = 40000;
       m[27] = static_cast<fast_idct_multiplier>(kMaxMultiplier);
       b[1] = 100;
     }},
    {"multiplier 32768, coefficient 1", false,
     [](jpeg_coef *b, fast_idct_multiplier *m) { Ones(m); m[9] = 32768; b[9] = 1; }},
    {"multiplier 65537, coefficient -1", false,
     [](jpeg_coef *b, fast_idct_multiplier *m) { Ones(m); m[9] = 65537; b[9] = -1; }},
    {"DC only, wrapping", true,
     [](jpeg_coef *b, fast_idct_multiplier *m) {
       Ones(m);
       m[0] = static_cast<fast_idct_multiplier>(kMaxMultiplier);
       b[0] = -32768;
     }},
    {"DC only, extreme multiplier", true,
     [](jpeg_coef *b, fast_idct_multiplier *m) {
       m[0] = static_cast<fast_idct_multiplier>(kMaxMultiplier);
       b[0] = 32767;
     }},
};

TEST(FastInverseDct, LanePathMatchesThePlainKernelBitForBit) {
  KernelFixture f;
  auto compare = [&](const std::string &name, const jpeg_coef *block) {
    Samples want, got;
    f.Run(idct_ifast_plain, block, want);
    f.Run(jpeg_idct_ifast, block, got);
    const std::string difference = Difference(want, got);
    EXPECT_EQ(difference, "") << name;
    return idct_ifast_plain_needed(block, f.Fast());
  };
  for (const EdgeCase &k : kEdgeCases) {
    Block block = {};
    std::memset(f.table, 0, 512);
    k.make(block, f.Fast());
    const bool plain = compare(k.name, block);
    if (kLanePath) EXPECT_EQ(plain, !k.in_lanes) << k.name;
  }
  // Random blocks of the whole range (mostly handed to the plain kernel) and
  // photographic blocks (mostly on lanes).
  int plain_random = 0, plain_photo = 0;
  const std::vector<Case> random_cases = RandomCases(6, 3000);
  for (const Case &k : random_cases) {
    FastTableOf(k.q, f.Fast());
    plain_random += compare(k.name, k.block);
  }
  // A few terms near the limits (multiplier 1): values -8192 .. 8191
  // anywhere, where the bound on the work values decides, and any values in
  // columns 0 and 4, whose pass-1 sums must stay within a lane.
  std::mt19937 random(7);
  int plain_bounded = 0;
  for (int n = 0; n < 4000; ++n) {
    Block block = {};
    for (int i = 0; i < 64; ++i) f.Fast()[i] = 1;
    for (int t = 1 + n % 4; t > 0; --t) {
      if (n % 4 == 3)
        block[(random() % 8) * 8 + (random() % 2) * 4] =
            static_cast<jpeg_coef>(static_cast<int32_t>(random() % 65536) - 32768);
      else
        block[random() % 64] =
            static_cast<jpeg_coef>(static_cast<int32_t>(random() % 16384) - 8192);
    }
    plain_bounded += compare("bounded " + std::to_string(n), block);
  }
  const std::vector<Case> photo_cases = PhotoCases();
  for (const Case &k : photo_cases) {
    FastTableOf(k.q, f.Fast());
    plain_photo += compare(k.name, k.block);
  }
  if (kLanePath) {
    EXPECT_GT(plain_bounded, 100);
    EXPECT_LT(plain_bounded, 3900);
    EXPECT_GT(plain_random, 0);
    EXPECT_LT(plain_random, static_cast<int>(random_cases.size()));
    EXPECT_LT(plain_photo, static_cast<int>(photo_cases.size()) / 50) << "of " << photo_cases.size();
  } else {
    EXPECT_EQ(plain_random, static_cast<int>(random_cases.size()));
  }
}

}  // namespace
