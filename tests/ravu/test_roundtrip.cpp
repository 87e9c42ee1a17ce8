// Round trips through the exported functions for every value type, blob
// version, mask, requested error, values per pixel and band count: the size
// request predicts the bytes written, every decoded valid value lies within
// the error recorded in its band's header, validity survives, invalid pixels
// decode as 0, and the same input always gives the same bytes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <vector>

#include "BlobBuilder.h"
#include "ErrorBound.h"
#include "Ravu_c_api.h"

using namespace ravutest;

namespace {

// Values of T over a raster whose tiles show every kind of content: smooth
// ramps with noise over much of the type's range, constants, a few repeated
// levels (lookup-table blocks) and small noise around a level. Value index 1
// follows index 0 closely (differences pay), index 2 is unrelated.
template <class T> std::vector<T> MakeField(int rows, int cols, int vpp, int bands, uint32_t seed) {
  std::mt19937 rng(seed);
  double lo, hi;
  if constexpr (std::is_floating_point_v<T>) {
    lo = -1000;
    hi = 1000;
  } else {
    lo = double(std::numeric_limits<T>::lowest());
    hi = double(std::numeric_limits<T>::max());
  }
  const double mid = lo / 2 + hi / 2, amp = (hi - lo) / 2;
  auto clampT = [&](double z) {
    z = std::min(hi, std::max(lo, z));
    if constexpr (std::is_floating_point_v<T>)
      return T(z);
    else
      return T(std::floor(z));
  };
  std::uniform_real_distribution<double> noise(-1, 1);
  std::vector<T> v(size_t(bands) * rows * cols * vpp);
  for (int b = 0; b < bands; b++)
    for (int i = 0; i < rows; i++)
      for (int j = 0; j < cols; j++) {
        const int kind = ((i / 8) * 3 + (j / 8) + b) % 4;
        double z;
        switch (kind) {
        case 0:
          z = mid + 0.9 * amp * std::sin(i * 0.05 + b) * std::cos(j * 0.07) +
              amp * 0.01 * noise(rng);
          break;
        case 1:
          z = mid + amp * 0.3;
          break;
        case 2:
          z = mid + amp * 0.1 * double((i + j) / 5 % 3);
          break;
        default:
          z = mid - amp * 0.5 + 3 * noise(rng);
          break;
        }
        const size_t at = ((size_t(b) * rows + i) * cols + j) * vpp;
        v[at] = clampT(z);
        if (vpp > 1)
          v[at + 1] = clampT(double(v[at]) + 2 + noise(rng));
        if (vpp > 2)
          v[at + 2] = clampT(mid + amp * 0.5 * std::cos(i * 0.11 - j * 0.03));
      }
  return v;
}

template <class T> unsigned DtOf() {
  return TypeCode<std::conditional_t<std::is_same_v<T, char>, int8_t, T>>();
}

// Largest distance a Float value may lie from the original: the error the
// blob records plus half a float ulp (the restored double is rounded).
template <class T> double Tolerance(double maxZError, double orig, double dec) {
  if constexpr (std::is_same_v<T, float>) {
    const float a = float(std::max(std::fabs(orig), std::fabs(dec)));
    return maxZError + 0.5 * double(std::nextafter(a, std::numeric_limits<float>::infinity()) - a);
  } else {
    return maxZError;
  }
}

struct BandHeader {
  int blobSize;
  double maxZError;
};

BandHeader ReadBandHeader(const uint8_t *p, int version) {
  const size_t off = BlobSizeOffset(version);
  return {Get<int32_t>(p + off), Get<double>(p + off + 8)};
}

template <class T> class RoundTrip : public ::testing::Test {};

using AllTypes =
    ::testing::Types<char, unsigned char, short, unsigned short, int, unsigned int, float, double>;
TYPED_TEST_SUITE(RoundTrip, AllTypes);

TYPED_TEST(RoundTrip, EveryVersionMaskErrorDepthAndBandCount) {
  using T = TypeParam;
  const unsigned dt = DtOf<T>();
  const int rows = 75, cols = 70; // 5250 pixels: enough for the automatic error
  const int numPixels = rows * cols;

  std::mt19937 rng(7);
  Bytes randomMask(numPixels);
  for (auto &b : randomMask)
    b = (rng() % 3) != 0 ? uint8_t(1 + rng() % 200) : 0;
  const Bytes noneValid(numPixels, 0);
  // Runs of 8 pixels wholly valid or wholly invalid, and some mixed: tile
  // rows whose mask byte is 0x00 or 0xFF are read without per-pixel tests.
  Bytes blockyMask(numPixels);
  for (int k = 0; k < numPixels; k++) {
    const int run = (k / cols / 3 + k % cols / 8) % 3;
    blockyMask[k] = run == 0 ? 0 : (run == 1 ? 1 : uint8_t(rng() % 2));
  }
  const std::vector<const Bytes *> masks = {nullptr, &randomMask, &noneValid, &blockyMask};

  std::vector<double> errors = {0, 0.3, 1.5};
  errors.push_back(std::is_floating_point_v<T> ? 0.001 : 777);

  int cases = 0;
  for (int version = 2; version <= 5; version++)
    for (int vpp : {1, 3}) {
      if (vpp > 1 && version < 4)
        continue;
      for (int bands : {1, 2}) {
        const std::vector<T> data =
            MakeField<T>(rows, cols, vpp, bands, uint32_t(version * 10 + vpp + bands));
        for (size_t mi = 0; mi < masks.size(); mi++)
          for (double err : errors) {
            std::ostringstream trace;
            trace << "version " << version << " vpp " << vpp << " bands " << bands << " mask " << mi
                  << " error " << err;
            SCOPED_TRACE(trace.str());
            cases++;
            const uint8_t *valid = masks[mi] ? masks[mi]->data() : nullptr;

            unsigned size = 0;
            ASSERT_EQ(ravu_computeCompressedSizeForVersion(data.data(), version, dt, vpp, cols,
                                                           rows, bands, valid, err, &size),
                      0u);
            // Two output buffers of different content: the blob must not
            // depend on what the buffer held.
            Bytes blob(size, 0xA5), again(size, 0x5A);
            unsigned written = 0, written2 = 0;
            ASSERT_EQ(ravu_encodeForVersion(data.data(), version, dt, vpp, cols, rows, bands, valid,
                                            err, blob.data(), size, &written),
                      0u);
            ASSERT_EQ(written, size);
            ASSERT_EQ(ravu_encodeForVersion(data.data(), version, dt, vpp, cols, rows, bands, valid,
                                            err, again.data(), size, &written2),
                      0u);
            ASSERT_EQ(blob, again);

            std::vector<T> out(data.size(), T(99));
            Bytes validOut(numPixels, 77);
            ASSERT_EQ(ravu_decode(blob.data(), size, validOut.data(), vpp, cols, rows, bands, dt,
                                  out.data()),
                      0u);
            std::vector<double> outD(data.size(), -1);
            ASSERT_EQ(ravu_decodeToDouble(blob.data(), size, nullptr, vpp, cols, rows, bands,
                                          outD.data()),
                      0u);

            size_t off = 0;
            for (int b = 0; b < bands; b++) {
              const BandHeader h = ReadBandHeader(blob.data() + off, version);
              off += size_t(h.blobSize);
              if constexpr (std::is_floating_point_v<T>) {
                if (err < 0.5)
                  EXPECT_GE(h.maxZError, err);
                else
                  EXPECT_EQ(h.maxZError, err);
              } else if (err == 777) {
                EXPECT_TRUE(h.maxZError == 0.5 ||
                            (h.maxZError >= 1 &&
                             std::exp2(std::round(std::log2(h.maxZError))) == h.maxZError))
                    << h.maxZError;
              } else {
                EXPECT_EQ(h.maxZError, err < 1 ? 0.5 : std::floor(err));
              }
              int bad = 0;
              for (int k = 0; k < numPixels; k++) {
                const bool isValid = !valid || valid[k] != 0;
                if (b == 0)
                  EXPECT_EQ(validOut[k], isValid ? 1 : 0);
                for (int m = 0; m < vpp; m++) {
                  const size_t at = (size_t(b) * numPixels + k) * vpp + m;
                  const double o = double(data[at]), d = double(out[at]);
                  EXPECT_EQ(outD[at], d);
                  if (!isValid) {
                    if (d != 0 && bad++ < 3)
                      ADD_FAILURE() << "invalid pixel " << k << " decodes as " << d;
                  } else if (!(std::fabs(d - o) <= Tolerance<T>(h.maxZError, o, d)) && bad++ < 3) {
                    ADD_FAILURE() << "band " << b << " pixel " << k << " index " << m << ": " << o
                                  << " -> " << d << " (error " << h.maxZError << ")";
                  }
                }
              }
              ASSERT_EQ(bad, 0);
            }
            EXPECT_EQ(off, size_t(size));
          }
      }
    }
  EXPECT_GT(cases, 100);
}

// Value index 1 lies an order of magnitude above index 0, so its float
// differences to index 0 are rounded: difference slices are used only where
// their rounding keeps every value within the recorded error plus half a
// float ulp.
TEST(RoundTripFloat, RoundedDifferencesKeepTheError) {
  const int rows = 16, cols = 17, vpp = 2;
  for (double err : {1e-7, 1e-6, 1e-4}) {
    SCOPED_TRACE(err);
    std::vector<float> data(size_t(rows) * cols * vpp);
    std::mt19937 rng(3);
    for (size_t k = 0; k < data.size() / vpp; k++) {
      const float v0 = 0.3f + float(k % 23) * 0.0137f + float(rng() % 1000) * 1e-7f;
      data[k * vpp] = v0;
      data[k * vpp + 1] = v0 + 3.0f + float(rng() % 3);
    }
    unsigned size = 0;
    ASSERT_EQ(ravu_computeCompressedSizeForVersion(data.data(), 5, RAVU_DT_FLOAT, vpp, cols, rows,
                                                   1, nullptr, err, &size),
              0u);
    Bytes blob(size);
    unsigned written = 0;
    ASSERT_EQ(ravu_encodeForVersion(data.data(), 5, RAVU_DT_FLOAT, vpp, cols, rows, 1, nullptr, err,
                                    blob.data(), size, &written),
              0u);
    std::vector<float> out(data.size());
    ASSERT_EQ(ravu_decode(blob.data(), size, nullptr, vpp, cols, rows, 1, RAVU_DT_FLOAT, out.data()),
              0u);
    const double recorded = ReadBandHeader(blob.data(), 5).maxZError;
    int bad = 0;
    for (size_t i = 0; i < data.size(); i++) {
      const double o = data[i], d = out[i];
      if (!(std::fabs(d - o) <= Tolerance<float>(recorded, o, d)) && bad++ < 3)
        ADD_FAILURE() << i << ": " << o << " -> " << d << " (error " << recorded << ")";
    }
  }
}

} // namespace

// ---------------------------------------------------------------------------
// Bands at the limits of their type: values from the largest negative to the
// largest positive, infinities and NaN, at errors so large that a level times
// the step leaves the range of double (or the step itself does).

// Values of one band at the limits, built as doubles (Float rows hold
// values that a float represents exactly).
struct LimitBand {
  const char *name;
  unsigned dataType; // RAVU_DT_FLOAT or RAVU_DT_DOUBLE
  int vpp, columns, rows;
  std::vector<double> values;
  std::vector<double> errors;
  // -1: either way; 0: some tile is coded (the blob is smaller than the raw
  // values); 1: every value is stored raw.
  int raw = -1;
};

constexpr double kDMax = std::numeric_limits<double>::max();
constexpr double kFMax = std::numeric_limits<float>::max();
constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNaNPayload = [] {
  const uint64_t bits = 0x7FF8000000012345ull; // a quiet NaN with a payload
  double d;
  std::memcpy(&d, &bits, 8);
  return d;
}();

// A raster whose 8 x 8 tiles each hold one kind of content across the type's
// range: values of one sign over every magnitude, both signs up to half the
// largest value (a range that still fits), both signs up to the largest value
// (a range beyond it), runs of the extremes of one sign and of both signs
// beside 0, and (withInf) tiles with infinities. Index k > 0 of a pixel follows index 0 closely, so
// that difference slices are tried.
std::vector<double> WholeRange(double top, int vpp, int columns, int rows, bool withInf,
                               uint32_t seed) {
  std::mt19937_64 rng(seed);
  const int maxExp = std::ilogb(top);
  auto magnitude = [&](double cap) { // any magnitude up to cap, exponents uniform
    const double m =
        std::ldexp(1.0 + double(rng() >> 11) * 0x1p-53, int(rng() % (maxExp + 40)) - 40);
    return std::min(cap, m);
  };
  std::vector<double> v(size_t(vpp) * columns * rows);
  for (int i = 0; i < rows; i++)
    for (int j = 0; j < columns; j++) {
      const int kind = ((i / 8) * 5 + j / 8) % (withInf ? 7 : 6);
      const double sign = (i / 8 + j / 8) % 2 ? 1 : -1;
      double z;
      switch (kind) {
      case 0:
        z = magnitude(top);
        break;
      case 1:
        z = -magnitude(top);
        break;
      case 2:
        z = (rng() & 1 ? 1 : -1) * magnitude(top / 2);
        break;
      case 3:
        z = (rng() & 1 ? 1 : -1) * magnitude(top);
        break;
      case 4: { // one sign: the level of 0 times the step is the largest value
        const double extremes[] = {-top, 0, -top, -top, -top / 2, 0, -1, -top};
        z = sign * extremes[(i + j / 3) % 8];
        break;
      }
      case 5: {
        const double extremes[] = {-top, 0, -top, -top, top, 0, 1, -1};
        z = extremes[(i + j / 3) % 8];
        break;
      }
      default:
        z = (i + j) % 5 == 0 ? ((i + j) % 2 ? kInf : -kInf) : magnitude(top);
        break;
      }
      const size_t at = (size_t(i) * columns + j) * vpp;
      v[at] = z;
      for (int k = 1; k < vpp; k++)
        v[at + k] =
            std::isfinite(z) && std::fabs(z) < top / 2 ? z + double(k) * std::fabs(z) / 8 : z;
    }
  return v;
}

std::vector<LimitBand> LimitBands() {
  const double M = kDMax, F = kFMax;
  const std::vector<double> doubleErrors = {1e299, 1e300, 1e305, 5e307, 1e308, M / 4, M};
  const std::vector<double> floatErrors = {1e30, 1e35, 1e37, 1e38, 3e38};
  const std::vector<double> small = {0, 0.5};
  std::vector<LimitBand> t;
  // The faults as found: the 0 decoded as the largest double (or +inf) from
  // 1e300 on, and as -DBL_MAX at 1e308.
  t.push_back({"Double [-max, 0, -max x 6, max]",
               RAVU_DT_DOUBLE,
               1,
               9,
               1,
               {-M, 0, -M, -M, -M, -M, -M, -M, M},
               {1e299, M / 4},
               0});
  t.push_back({"Double [-max, 0, -max x 6, max]",
               RAVU_DT_DOUBLE,
               1,
               9,
               1,
               {-M, 0, -M, -M, -M, -M, -M, -M, M},
               {1e300, 1e305, 5e307, 1e308, M},
               1});
  t.push_back({"Double [-max, 0, -max x 6, +inf]",
               RAVU_DT_DOUBLE,
               1,
               9,
               1,
               {-M, 0, -M, -M, -M, -M, -M, -M, kInf},
               doubleErrors});
  t.push_back({"Double whole range", RAVU_DT_DOUBLE, 1, 37, 29, WholeRange(M, 1, 37, 29, false, 1),
               doubleErrors});
  t.push_back({"Double whole range with infinities", RAVU_DT_DOUBLE, 1, 37, 29,
               WholeRange(M, 1, 37, 29, true, 2), doubleErrors});
  t.push_back({"Double whole range, 3 values per pixel", RAVU_DT_DOUBLE, 3, 23, 17,
               WholeRange(M, 3, 23, 17, true, 3), doubleErrors});
  // Value index 1 lies an infinite difference above index 0 and is restored
  // by the reader's clamp to its maximum: index 2 takes its differences to
  // that clamped value, not to the infinity.
  t.push_back({"Double, 3 values per pixel, [-max, max, max] beside [0, -1, max / 2]",
               RAVU_DT_DOUBLE, 3, 9, 1,
               {-M, M, M, -M, M, M, -M, M, M, -M, M, M, -M, M, M, -M, M, M, -M, M, M, -M, M, M,
                0, -1, M / 2},
               {0, 0.5, 1e300}});
  t.push_back({"Double extremes with NaN and -inf",
               RAVU_DT_DOUBLE,
               1,
               10,
               2,
               {kNaNPayload, -kInf,       M,  -M, 0, 1e-300, -0.0, M / 2, -kInf, 5,
                1,           kNaNPayload, -M, 0,  M, kInf,   2,    3,     -kInf, 0},
               {0, 0.5, 1e300, 1e308},
               1});
  t.push_back({"Float [-max, 0, -max x 6, max]",
               RAVU_DT_FLOAT,
               1,
               9,
               1,
               {-F, 0, -F, -F, -F, -F, -F, -F, F},
               floatErrors});
  t.push_back({"Float [-max, 0, -max x 6, +inf]",
               RAVU_DT_FLOAT,
               1,
               9,
               1,
               {-F, 0, -F, -F, -F, -F, -F, -F, kInf},
               floatErrors});
  t.push_back({"Float whole range", RAVU_DT_FLOAT, 1, 37, 29, WholeRange(F, 1, 37, 29, false, 4),
               floatErrors});
  t.push_back({"Float whole range with infinities, 2 values per pixel", RAVU_DT_FLOAT, 2, 23, 17,
               WholeRange(F, 2, 23, 17, true, 5), floatErrors});
  t.push_back({"Float extremes with NaN and -inf",
               RAVU_DT_FLOAT,
               1,
               10,
               1,
               {kNaNPayload, -kInf, F, -F, 0, 1e-30, -0.0, F / 2, -kInf, 5},
               {0, 0.5, 1e38},
               1});
  // The round-trip check's own fault: an infinite band maximum made its
  // tolerance NaN, so that exact values failed.
  for (unsigned dt : {RAVU_DT_DOUBLE, RAVU_DT_FLOAT}) {
    t.push_back({"small values beside +inf", dt, 1, 9, 1, {1, 0, 2, 2, 2, 2, 2, 2, kInf}, small});
    t.push_back({"small values beside -inf", dt, 1, 9, 1, {-kInf, 0, 2, 2, 2, 2, 2, 2, 1}, small});
    t.push_back({"small values beside both infinities, 2 values per pixel",
                 dt,
                 2,
                 9,
                 2,
                 {-kInf, 0,   1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, kInf,  kInf,
                  0.25,  0.5, 1, 1, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, -kInf, kInf},
                 small});
  }
  return t;
}

// The values of a band as T, and the largest finite magnitude among them.
template <class T> std::vector<T> AsType(const std::vector<double> &v) {
  std::vector<T> out(v.size());
  for (size_t i = 0; i < v.size(); i++) {
    if constexpr (std::is_same_v<T, float>) {
      if (std::isnan(v[i])) { // keep the payload: float NaN with the same top bits
        uint32_t bits = 0x7FC12345u;
        std::memcpy(&out[i], &bits, 4);
        continue;
      }
    }
    out[i] = T(v[i]);
  }
  return out;
}

template <class T> void CheckLimitBand(const LimitBand &c) {
  const std::vector<T> data = AsType<T>(c.values);
  ASSERT_EQ(data.size(), size_t(c.vpp) * c.columns * c.rows);
  double magnitude = 0;
  for (T z : data)
    if (std::isfinite(z))
      magnitude = std::max(magnitude, std::fabs(double(z)));
  for (int version = 2; version <= 5; version++) {
    if (c.vpp > 1 && version < 4)
      continue;
    for (double err : c.errors) {
      SCOPED_TRACE(::testing::Message() << c.name << ", version " << version << ", error " << err);
      unsigned size = 0;
      ASSERT_EQ(ravu_computeCompressedSizeForVersion(data.data(), version, c.dataType, c.vpp,
                                                     c.columns, c.rows, 1, nullptr, err, &size),
                0u);
      Bytes blob(size);
      unsigned written = 0;
      ASSERT_EQ(ravu_encodeForVersion(data.data(), version, c.dataType, c.vpp, c.columns, c.rows, 1,
                                      nullptr, err, blob.data(), size, &written),
                0u);
      ASSERT_EQ(written, size);
      const double recorded = ReadBandHeader(blob.data(), version).maxZError;
      EXPECT_EQ(recorded, err);

      if (c.raw >= 0) {
        const size_t rawSize = HeaderSize(version) + 4 +
                               (version >= 4 ? 2 * c.vpp * sizeof(T) : 0) + 1 +
                               data.size() * sizeof(T);
        if (c.raw)
          EXPECT_EQ(size, rawSize);
        else
          EXPECT_LT(size, rawSize);
      }

      std::vector<T> out(data.size());
      std::vector<double> outD(data.size());
      ASSERT_EQ(ravu_decode(blob.data(), size, nullptr, c.vpp, c.columns, c.rows, 1, c.dataType,
                            out.data()),
                0u);
      ASSERT_EQ(
          ravu_decodeToDouble(blob.data(), size, nullptr, c.vpp, c.columns, c.rows, 1, outD.data()),
          0u);
      int bad = 0;
      for (size_t i = 0; i < data.size(); i++) {
        const double widened = double(out[i]);
        EXPECT_EQ(std::memcmp(&widened, &outD[i], 8), 0) << i;
        const bool ok = std::isnan(data[i]) || std::isinf(data[i])
                            ? std::memcmp(&data[i], &out[i], sizeof(T)) == 0
                            : RavuNS::WithinRecordedError(data[i], out[i], recorded, magnitude);
        if (!ok && bad++ < 3)
          ADD_FAILURE() << "value " << i << ": " << double(data[i]) << " decodes as "
                        << double(out[i]);
      }
    }
  }
}

TEST(RoundTripLimits, BandsAtTheRangeOfTheirType) {
  for (const LimitBand &c : LimitBands()) {
    if (c.dataType == RAVU_DT_FLOAT)
      CheckLimitBand<float>(c);
    else
      CheckLimitBand<double>(c);
  }
}

// The test the encoder and the round-trip checks hold restored values to: it
// is defined for every pair, finite at the largest value, and an infinite
// band magnitude leaves it defined.
TEST(RoundTripLimits, WithinRecordedError) {
  const double M = kDMax, top = std::ldexp(1.0, 971); // the spacing below DBL_MAX
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char *name;
    double orig, restored, maxZError, magnitude;
    bool within;
  };
  const Case cases[] = {
      {"0 restored as the largest value", 0, M, 1e300, M, false},
      {"0 restored as minus the largest value", 0, -M, 1e308, M, false},
      {"0 restored as +inf", 0, kInf, 1e300, M, false},
      {"largest value kept", M, M, 0, M, true},
      {"one error below the largest value", M, M - 1e300, 1e300, M, true},
      {"4 spacings below the largest value", M, M - 4 * top, 0.5, M, true},
      {"5 spacings below the largest value", M, M - 5 * top, 0.5, M, false},
      {"-max to 0 at the largest error", -M, 0, M, M, true},
      {"-max to max at the largest error", -M, M, M, M, false},
      {"+inf kept", kInf, kInf, 0.5, 0, true},
      {"-inf for +inf", kInf, -kInf, M, M, false},
      {"+inf for the largest value", kInf, M, M, M, false},
      {"finite value for +inf", 1, kInf, 0.5, kInf, false},
      {"NaN kept", nan, nan, 0, 0, true},
      {"NaN lost", nan, 0, M, M, false},
      {"NaN made", 0, nan, M, M, false},
      {"within the error, infinite magnitude", 1, 1.5, 0.5, kInf, true},
      {"beyond the allowance", 1, 1.5 + 0x1p-40, 0.5, 2, false},
      {"within the allowance", 1, 1.5 + 0x1p-50, 0.5, 2, true},
      {"error 0 wants the value", 1, std::nextafter(1.0, 2.0), 0, 1, false},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(RavuNS::WithinRecordedError(c.orig, c.restored, c.maxZError, c.magnitude), c.within)
        << c.name;
  }
  const float F = std::numeric_limits<float>::max();
  EXPECT_FALSE(RavuNS::WithinRecordedError(0.0f, F, 1e38, 0));
  EXPECT_TRUE(RavuNS::WithinRecordedError(F, F, 0, 0));
  EXPECT_FALSE(RavuNS::WithinRecordedError(F, float(kInf), 3e38, 0));
  // Float: half a float spacing beyond the error, never more.
  // (the spacing at 2 is 2^-22).
  EXPECT_TRUE(RavuNS::WithinRecordedError(1.0f, 2.0f, 1 - 0x1p-24, 0));
  EXPECT_FALSE(RavuNS::WithinRecordedError(1.0f, 2.0f, 1 - 0x1p-22, 0));
  EXPECT_TRUE(RavuNS::WithinRecordedError(-F, -F + 1e38f, 1e38, 0));
  EXPECT_TRUE(RavuNS::WithinRecordedError(7, 8, 1, 0));
  EXPECT_FALSE(RavuNS::WithinRecordedError(7, 9, 1, 0));
}
