// The error bound as it holds, on 700 x 1000 fields of the magnitudes users
// meet. Float: the reader restores a value in double and rounds it to the
// nearest float, so a decoded value lies within the recorded error plus half
// an ulp (the float spacing at the larger of the original and the decoded
// value), and never more than twice the recorded error away; an error below
// half the float spacing around the values gives them back unchanged, in a
// larger blob than an error of half an ulp. Double: within the recorded
// error, exceeded only by values (almost) exactly halfway between two levels,
// by less than one ulp of the largest magnitude in the value's tile.
// ravu_decodeToDouble gives the values that ravu_decode gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "Ravu_c_api.h"

namespace {

constexpr int kCols = 700, kRows = 1000;

// The gap from |z| to the next larger value of T.
template <class T> double Ulp(double z) {
  const T t = static_cast<T>(std::fabs(z));
  return static_cast<double>(std::nextafter(t, std::numeric_limits<T>::infinity())) -
         static_cast<double>(t);
}

enum Field {
  kSmooth,   // base + amplitude x a smooth surface + noise of `steps` levels (2 x error) either way
  kHalfway,  // base + (a whole number of levels + 1/2) from base, which every tile holds
  kSpanning, // tiles from -1000 to 1000 around values of -2 to 2 halfway between levels
};

struct BoundCase {
  const char *name;
  unsigned dataType; // RAVU_DT_FLOAT or RAVU_DT_DOUBLE
  Field field;
  double base, amplitude, steps, maxZError;
  // What the field shows: the blob's size, the largest error, and how many
  // values lie farther than the recorded error.
  unsigned size;
  double largestError;
  int numBeyondError;
};

// A surface from 0 to 1 made of two triangle waves, and noise from a fixed
// generator: integer and basic arithmetic only, the same everywhere.
double Surface(int i, int j) {
  const double a = std::fabs(double(i % 400) - 200) / 200,
               b = std::fabs(double(j % 300) - 150) / 150;
  return a * (0.5 + 0.5 * b);
}

template <class T> std::vector<T> MakeField(const BoundCase &c) {
  std::vector<T> v(size_t(kCols) * kRows);
  uint64_t s = 88172645463325252ull;
  auto unit = [&s] { // [0, 1)
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    return double(s >> 11) * 0x1p-53;
  };
  const double level = 2 * c.maxZError;
  for (int i = 0; i < kRows; i++)
    for (int j = 0; j < kCols; j++) {
      double z = 0;
      const bool tileCorner = i % 8 == 0 && j % 8 == 0;
      switch (c.field) {
      case kSmooth:
        z = c.base + c.amplitude * Surface(i, j) + c.steps * level * (2 * unit() - 1);
        break;
      case kHalfway: // each tile's minimum is base, at its first pixel
        z = tileCorner ? c.base : c.base + (std::floor(unit() * c.steps) + 0.5) * level;
        break;
      case kSpanning:
        z = tileCorner                   ? -1000
            : (i % 8 == 0 && j % 8 == 1) ? 1000
                                         : (std::floor(unit() * 2000) + 0.5) * level - 2;
        break;
      }
      v[size_t(i) * kCols + j] = static_cast<T>(z);
    }
  return v;
}

// clang-format off
const BoundCase kCases[] = {
    // name, type, field, base, amplitude, steps, requested error,
    //  blob size, largest error, values beyond the error
    {"FloatNear100", RAVU_DT_FLOAT, kSmooth, 100, 20, 37, 0.01,
     689579, 0x1.47cp-7, 139},
    {"FloatNear30000", RAVU_DT_FLOAT, kSmooth, 30000, 200, 37, 0.003,
     1022651, 0x1p-8, 16145},
    {"FloatNear1e6", RAVU_DT_FLOAT, kSmooth, 1e6, 5e4, 37, 0.1,
     1278091, 0x1p-3, 43376},
    // Half an ulp near 1e6 is 1/32 or 1/16: smaller errors give the floats back, at a price.
    {"FloatNear1e6HalfUlp", RAVU_DT_FLOAT, kSmooth, 1e6, 5e4, 37, 0.0625,
     1334951, 0x1p-3, 148},
    {"FloatNear1e6BelowHalfUlp", RAVU_DT_FLOAT, kSmooth, 1e6, 5e4, 37, 0.03,
     1428595, 0, 0},
    {"FloatNear1e6FarBelowHalfUlp", RAVU_DT_FLOAT, kSmooth, 1e6, 5e4, 37, 0.001,
     1856143, 0, 0},
    {"DoubleNear100", RAVU_DT_DOUBLE, kSmooth, 100, 20, 37, 0.01,
     733587, 0x1.47ae03f95ep-7, 0},
    {"DoubleNear30000", RAVU_DT_DOUBLE, kSmooth, 30000, 200, 37, 0.003,
     1066707, 0x1.893744d8p-9, 0},
    {"DoubleNear1e6", RAVU_DT_DOUBLE, kSmooth, 1e6, 5e4, 37, 0.1,
     1322099, 0x1.99998ecp-4, 0},
    {"DoubleHalfwayNear100", RAVU_DT_DOUBLE, kHalfway, 100, 0, 200, 0.01,
     755087, 0x1.47ae147ae2p-7, 193164},
    {"DoubleHalfwayNear0", RAVU_DT_DOUBLE, kHalfway, 0, 0, 200, 0.37,
     755087, 0x1.7ae147ae148p-2, 306432},
    {"DoubleHalfwayNear1e6", RAVU_DT_DOUBLE, kHalfway, 1e6, 0, 200, 0.003,
     777087, 0x1.89374cp-9, 379080},
    {"DoubleHalfwayInWideTiles", RAVU_DT_DOUBLE, kSpanning, 0, 0, 0, 0.001,
     1805087, 0x1.0624dd2f71cp-10, 461344},
};
// clang-format on

template <class T> void Check(const BoundCase &c) {
  constexpr bool isFloat = std::is_same_v<T, float>;
  const std::vector<T> v = MakeField<T>(c);
  unsigned size = 0, written = 0;
  ASSERT_EQ(ravu_computeCompressedSize(v.data(), c.dataType, 1, kCols, kRows, 1, nullptr,
                                       c.maxZError, &size),
            RAVU_SUCCESS);
  std::vector<unsigned char> blob(size);
  ASSERT_EQ(ravu_encode(v.data(), c.dataType, 1, kCols, kRows, 1, nullptr, c.maxZError, blob.data(),
                        size, &written),
            RAVU_SUCCESS);
  double ranges[RAVU_RANGE_SLOT_COUNT];
  ASSERT_EQ(ravu_getBlobInfo(blob.data(), written, nullptr, ranges, 0, RAVU_RANGE_SLOT_COUNT),
            RAVU_SUCCESS);
  const double e = ranges[RAVU_RANGE_MAX_Z_ERROR];
  EXPECT_EQ(e, c.maxZError); // none of these is raised

  std::vector<T> decoded(v.size());
  std::vector<double> widened(v.size());
  std::vector<unsigned char> valid(v.size());
  ASSERT_EQ(ravu_decode(blob.data(), written, valid.data(), 1, kCols, kRows, 1, c.dataType,
                        decoded.data()),
            RAVU_SUCCESS);
  ASSERT_EQ(
      ravu_decodeToDouble(blob.data(), written, valid.data(), 1, kCols, kRows, 1, widened.data()),
      RAVU_SUCCESS);

  // The largest magnitude in each value's tile (of 8 x 8, as these blobs are
  // coded).
  auto tileMagnitude = [&](int i, int j) {
    double m = 0;
    for (int y = i / 8 * 8; y < std::min(kRows, i / 8 * 8 + 8); y++)
      for (int x = j / 8 * 8; x < std::min(kCols, j / 8 * 8 + 8); x++)
        m = std::max(m, std::fabs(double(v[size_t(y) * kCols + x])));
    return m;
  };
  double largest = 0;
  int beyond = 0, numWidenedDiffer = 0;
  for (int i = 0; i < kRows; i++)
    for (int j = 0; j < kCols; j++) {
      const size_t k = size_t(i) * kCols + j;
      const double o = v[k], d = decoded[k];
      numWidenedDiffer += widened[k] != d;
      const double err = std::fabs(d - o);
      largest = std::max(largest, err);
      if (err <= e)
        continue;
      beyond++;
      if (isFloat) {
        const double halfUlp = 0.5 * std::max(Ulp<float>(o), Ulp<float>(d));
        ASSERT_LE(err, e + halfUlp) << c.name << ": " << o << " decoded as " << d;
        ASSERT_LE(err, 2 * e) << c.name << ": " << o << " decoded as " << d;
      } else {
        ASSERT_LT(err, e + Ulp<double>(tileMagnitude(i, j)))
            << c.name << ": " << o << " decoded as " << d;
      }
    }
  EXPECT_EQ(numWidenedDiffer, 0);
  EXPECT_EQ(written, c.size) << c.name << " size";
  EXPECT_EQ(largest, c.largestError) << c.name << ": " << written << ", " << std::hexfloat
                                     << largest << ", " << std::defaultfloat << beyond;
  EXPECT_EQ(beyond, c.numBeyondError);
}

class ErrorBound : public ::testing::TestWithParam<BoundCase> {};

TEST_P(ErrorBound, DecodedValuesKeepTheStatedBound) {
  const BoundCase &c = GetParam();
  if (c.dataType == RAVU_DT_FLOAT)
    Check<float>(c);
  else
    Check<double>(c);
}

void PrintTo(const BoundCase &c, std::ostream *os) {
  *os << c.name;
}

INSTANTIATE_TEST_SUITE_P(Fields, ErrorBound, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<BoundCase> &info) {
                           return std::string(info.param.name);
                         });

} // namespace
