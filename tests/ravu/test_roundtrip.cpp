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
  const std::vector<const Bytes *> masks = {nullptr, &randomMask, &noneValid};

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
