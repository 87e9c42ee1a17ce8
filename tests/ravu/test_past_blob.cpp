// Encoding into a buffer with more room than the blobs take changes no byte
// past the reported size, whichever coding each band takes (raw values,
// Huffman codes, tiles of 8 written in place, tiles of 16, a constant), and
// the blobs are the ones an exact buffer gets; the same for rooms that end
// at every byte of the blobs and just past them.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "BlobBuilder.h"
#include "Ravu_c_api.h"

namespace {

using Bytes = std::vector<unsigned char>;

constexpr unsigned char kPattern = 0xA5;
constexpr size_t kSlack = 256; // bytes of pattern past the largest room tried

size_t SizeOfType(unsigned dataType) {
  static const size_t sizes[] = {1, 1, 2, 2, 4, 4, 4, 8};
  return sizes[dataType];
}

// A raster in memory: its values as bytes of the value type.
struct Raster {
  unsigned dataType;
  int vpp, cols, rows, bands;
  Bytes values;
  Bytes valid; // empty: all valid
  double maxZError;
  int version;
  const unsigned char *Valid() const { return valid.empty() ? nullptr : valid.data(); }
};

unsigned SizeOf(const Raster &r, unsigned &size) {
  return ravu_computeCompressedSizeForVersion(r.values.data(), r.version, r.dataType, r.vpp, r.cols,
                                              r.rows, r.bands, r.Valid(), r.maxZError, &size);
}

unsigned EncodeInto(const Raster &r, unsigned char *buf, unsigned room, unsigned &written) {
  if (r.version == 5 && r.vpp == 1 && (r.cols + r.rows) % 2 == 0) // both entry points
    return ravu_encode(r.values.data(), r.dataType, r.vpp, r.cols, r.rows, r.bands, r.Valid(),
                       r.maxZError, buf, room, &written);
  return ravu_encodeForVersion(r.values.data(), r.version, r.dataType, r.vpp, r.cols, r.rows,
                               r.bands, r.Valid(), r.maxZError, buf, room, &written);
}

// The index of the first byte from `from` on that lost the pattern, or -1.
long FirstChanged(const Bytes &buf, size_t from) {
  for (size_t k = from; k < buf.size(); k++)
    if (buf[k] != kPattern)
      return long(k);
  return -1;
}

// Encodes r into an exact buffer, then into a patterned one with room to
// spare; both must give the same blobs, and no byte past them may change.
// Returns the exact blobs (empty when the raster cannot be encoded).
Bytes CheckOversize(const Raster &r, const std::string &what) {
  unsigned size = 0;
  if (SizeOf(r, size) != RAVU_SUCCESS) {
    // A refused raster: the encoder refuses it too and writes nothing.
    Bytes buf(4096, kPattern);
    unsigned written = 7;
    EXPECT_NE(EncodeInto(r, buf.data(), unsigned(buf.size()), written), RAVU_SUCCESS) << what;
    EXPECT_EQ(FirstChanged(buf, 0), -1) << what;
    return {};
  }
  Bytes exact(size);
  unsigned written = 0;
  EXPECT_EQ(EncodeInto(r, exact.data(), size, written), RAVU_SUCCESS) << what;
  EXPECT_EQ(written, size) << what;

  const size_t raw = r.values.size();
  for (size_t extra : {size_t(1), size_t(64), raw + 64}) {
    Bytes buf(size + extra + kSlack, kPattern);
    written = 0;
    EXPECT_EQ(EncodeInto(r, buf.data(), unsigned(size + extra), written), RAVU_SUCCESS)
        << what << ", room " << size + extra;
    EXPECT_EQ(written, size) << what;
    EXPECT_EQ(FirstChanged(buf, size), -1)
        << what << ": " << size << " bytes reported, room " << size + extra;
    EXPECT_TRUE(std::equal(exact.begin(), exact.end(), buf.begin())) << what;
  }
  return exact;
}

// Rooms that end at every byte of the blobs. From their size on: the blobs,
// and no byte past them changes. Below it: status 3, the blobs of the bands
// that fitted stay, and no byte past the room changes (the tiles of the band
// that did not fit may have been begun within it).
void CheckEveryRoom(const Raster &r, const Bytes &exact, const std::string &what) {
  // Where each band's blob ends.
  std::vector<size_t> ends;
  for (int b = 1; b <= r.bands; b++) {
    Raster first = r;
    first.bands = b;
    unsigned s = 0;
    ASSERT_EQ(SizeOf(first, s), RAVU_SUCCESS) << what;
    ends.push_back(s);
  }
  ASSERT_EQ(ends.back(), exact.size()) << what;
  for (size_t room = 1; room <= exact.size() + 2; room++) {
    Bytes buf(exact.size() + kSlack, kPattern);
    unsigned written = 99;
    const unsigned status = EncodeInto(r, buf.data(), unsigned(room), written);
    if (room >= exact.size()) {
      ASSERT_EQ(status, RAVU_SUCCESS) << what << ", room " << room;
      ASSERT_EQ(written, exact.size()) << what;
      ASSERT_EQ(FirstChanged(buf, exact.size()), -1) << what << ": room " << room;
      ASSERT_TRUE(std::equal(exact.begin(), exact.end(), buf.begin())) << what;
      continue;
    }
    ASSERT_EQ(status, RAVU_BUFFER_TOO_SMALL) << what << ", room " << room;
    ASSERT_EQ(written, 0u) << what;
    ASSERT_EQ(FirstChanged(buf, room), -1) << what << ": room " << room;
    size_t kept = 0; // the bytes of the bands that fitted
    for (size_t e : ends)
      if (e <= room)
        kept = e;
    ASSERT_TRUE(std::equal(buf.begin(), buf.begin() + kept, exact.begin()))
        << what << ": room " << room;
  }
}

template <class T> Bytes AsBytes(const std::vector<T> &v) {
  Bytes b(v.size() * sizeof(T));
  if (!b.empty())
    std::memcpy(b.data(), v.data(), b.size());
  return b;
}

enum class Fill { Noise, Smooth, FewLevels, Steps, Constant };

// Values of one kind for every band, as the value type holds them.
template <class T>
std::vector<T> MakeValues(Fill fill, int vpp, int cols, int rows, int bands, std::mt19937 &rng) {
  std::vector<T> v(size_t(vpp) * cols * rows * bands);
  const double lo = double(std::numeric_limits<T>::lowest());
  const double hi = double(std::numeric_limits<T>::max());
  std::uniform_real_distribution<double> u(0, 1);
  std::geometric_distribution<int> skewed(0.4);
  size_t k = 0;
  for (int b = 0; b < bands; b++)
    for (int i = 0; i < rows; i++)
      for (int j = 0; j < cols; j++)
        for (int m = 0; m < vpp; m++, k++) {
          double z = 0;
          switch (fill) {
          case Fill::Noise: // the whole range of the type
            z = std::is_floating_point_v<T> ? (u(rng) - 0.5) * 1e6 : lo + u(rng) * (hi - lo);
            break;
          case Fill::Smooth:
            z = 60 + 40 * std::sin(i * 0.13 + m + b) * std::cos(j * 0.09) + 0.3 * u(rng);
            break;
          case Fill::FewLevels: // skewed small values: Huffman's ground
            z = std::min(40, skewed(rng)) + m;
            break;
          case Fill::Steps: // wide flat areas: tiles of 16
            z = (i / 32) * 3 + (j / 48) + m + b;
            break;
          case Fill::Constant:
            z = 9;
            break;
          }
          z = std::max(lo, std::min(hi, z));
          v[k] = static_cast<T>(z);
        }
  return v;
}

template <class T>
Raster MakeRaster(Fill fill, int vpp, int cols, int rows, int bands, int maskKind, double error,
                  int version, std::mt19937 &rng) {
  Raster r;
  r.dataType = ravutest::TypeCode<T>();
  r.vpp = vpp;
  r.cols = cols;
  r.rows = rows;
  r.bands = bands;
  r.values = AsBytes(MakeValues<T>(fill, vpp, cols, rows, bands, rng));
  r.maxZError = error;
  r.version = version;
  if (maskKind != 0) {
    r.valid.resize(size_t(cols) * rows);
    for (int i = 0; i < rows; i++)
      for (int j = 0; j < cols; j++)
        r.valid[size_t(i) * cols + j] = maskKind == 1 ? (rng() % 4 != 0) : (j < cols / 2);
  }
  return r;
}

enum class Path { Constant, Raw, Huffman, Tiles8, Tiles16 };

// How band 0 of a buffer of blobs is coded, read from its bytes.
Path PathOf(const Bytes &blob, const Raster &r) {
  auto i32 = [&](size_t at) {
    int32_t v;
    std::memcpy(&v, blob.data() + at, 4);
    return v;
  };
  const int version = i32(6);
  const size_t header = version >= 4 ? 66 : version == 3 ? 62 : 58;
  const size_t tileSizeAt = version >= 4 ? 30 : version == 3 ? 26 : 22;
  double zMin, zMax;
  std::memcpy(&zMin, blob.data() + header - 16, 8);
  std::memcpy(&zMax, blob.data() + header - 8, 8);
  size_t at = header + 4 + size_t(i32(header));
  if (zMin == zMax)
    return Path::Constant;
  if (version >= 4)
    at += 2 * size_t(r.vpp) * SizeOfType(r.dataType);
  if (blob[at] == 1)
    return Path::Raw;
  const bool modeByte = r.dataType <= RAVU_DT_UCHAR && r.maxZError < 1;
  if (modeByte && blob[at + 1] != 0)
    return Path::Huffman;
  return i32(tileSizeAt) == 16 ? Path::Tiles16 : Path::Tiles8;
}

// Rasters named for the path their first band takes.
struct NamedCase {
  const char *name;
  Path path;
  Raster raster;
};

std::vector<NamedCase> PathCases() {
  std::mt19937 rng(22);
  std::vector<NamedCase> t;
  // The smallest raster seen to change a byte past its blob: tiles of 8 take
  // 9 bytes (one raw slice), the raw values 8, and the raw blob ends one byte
  // before the tiles did.
  {
    const std::vector<int> v = {0, INT_MIN};
    t.push_back({"IntPairRawWins", Path::Raw, {RAVU_DT_INT, 1, 2, 1, 1, AsBytes(v), {}, 0, 5}});
  }
  t.push_back({"IntNoiseRaw", Path::Raw, MakeRaster<int>(Fill::Noise, 1, 19, 7, 1, 0, 0, 5, rng)});
  t.push_back({"DoubleNoiseRawMasked", Path::Raw,
               MakeRaster<double>(Fill::Noise, 2, 13, 11, 1, 1, 0, 4, rng)});
  t.push_back({"UCharHuffman", Path::Huffman,
               MakeRaster<unsigned char>(Fill::FewLevels, 1, 61, 47, 1, 0, 0, 5, rng)});
  t.push_back({"CharHuffmanV2", Path::Huffman,
               MakeRaster<signed char>(Fill::FewLevels, 1, 40, 33, 1, 1, 0.5, 2, rng)});
  t.push_back({"CharHuffmanThreeValues", Path::Huffman,
               MakeRaster<signed char>(Fill::FewLevels, 3, 30, 30, 1, 0, 0, 5, rng)});
  t.push_back({"FloatTilesOf8", Path::Tiles8,
               MakeRaster<float>(Fill::Smooth, 1, 70, 45, 1, 0, 0.01, 5, rng)});
  t.push_back({"FloatTilesOf8TwoBands", Path::Tiles8,
               MakeRaster<float>(Fill::Smooth, 1, 37, 29, 2, 2, 0.01, 3, rng)});
  t.push_back({"ShortTilesOf16", Path::Tiles16,
               MakeRaster<short>(Fill::Steps, 1, 96, 80, 1, 0, 0.5, 5, rng)});
  t.push_back({"UShortTilesOf16ThreeBands", Path::Tiles16,
               MakeRaster<unsigned short>(Fill::Steps, 2, 81, 50, 3, 1, 1, 5, rng)});
  t.push_back({"UCharTilesOf16", Path::Tiles16,
               MakeRaster<unsigned char>(Fill::Steps, 1, 90, 70, 1, 0, 0.5, 4, rng)});
  t.push_back({"UIntAuto777", Path::Tiles8,
               MakeRaster<unsigned>(Fill::Smooth, 1, 50, 40, 1, 0, 777, 5, rng)});
  t.push_back({"DoubleConstant", Path::Constant,
               MakeRaster<double>(Fill::Constant, 1, 20, 20, 2, 1, 0.5, 5, rng)});
  return t;
}

void PrintTo(const NamedCase &c, std::ostream *os) {
  *os << c.name;
}

class PastTheBlob : public ::testing::TestWithParam<NamedCase> {};

TEST_P(PastTheBlob, NoByteChangesPastTheReportedSize) {
  const NamedCase &c = GetParam();
  const Bytes exact = CheckOversize(c.raster, c.name);
  ASSERT_FALSE(exact.empty());
  EXPECT_EQ(int(PathOf(exact, c.raster)), int(c.path));
  CheckEveryRoom(c.raster, exact, c.name);
}

INSTANTIATE_TEST_SUITE_P(Paths, PastTheBlob, ::testing::ValuesIn(PathCases()),
                         [](const ::testing::TestParamInfo<NamedCase> &info) {
                           return std::string(info.param.name);
                         });

// The smallest case gives the sizes that explain it.
TEST(PastTheBlobSmallest, RawBlobOfEightySevenBytes) {
  const std::vector<int> v = {0, INT_MIN};
  Bytes buf(200, kPattern);
  unsigned written = 0;
  ASSERT_EQ(ravu_encodeForVersion(v.data(), 5, RAVU_DT_INT, 1, 2, 1, 1, nullptr, 0, buf.data(),
                                  unsigned(buf.size()), &written),
            RAVU_SUCCESS);
  EXPECT_EQ(written, 87u); // 70 header and mask count, 8 ranges, the raw flag, 8 raw bytes
  EXPECT_EQ(buf[78], 1);   // stored raw
  EXPECT_EQ(FirstChanged(buf, 87), -1);
}

// Random rasters of every type, versions 2 to 5, 1 to 3 values per pixel,
// masks, 1 or 2 bands, errors 0, 0.5 and 777, each into a patterned buffer
// with room to spare; every tenth also with rooms ending at every byte.
TEST(PastTheBlobSweep, RandomRasters) {
  std::mt19937 rng(2000);
  int numRasters = 0, numEncoded = 0;
  for (int n = 0; n < 600; n++) {
    const unsigned type = rng() % 8;
    const int version = 2 + int(rng() % 4);
    const int vpp = version >= 4 ? 1 + int(rng() % 3) : 1;
    const int cols = 1 + int(rng() % 48), rows = 1 + int(rng() % 40);
    const int bands = 1 + int(rng() % 2);
    const int maskKind = int(rng() % 3);
    const double errors[] = {0, 0.5, 777};
    const double error = errors[rng() % 3];
    const Fill fill = Fill(rng() % 5);
    Raster r;
    switch (type) {
    case 0:
      r = MakeRaster<signed char>(fill, vpp, cols, rows, bands, maskKind, error, version, rng);
      break;
    case 1:
      r = MakeRaster<unsigned char>(fill, vpp, cols, rows, bands, maskKind, error, version, rng);
      break;
    case 2:
      r = MakeRaster<short>(fill, vpp, cols, rows, bands, maskKind, error, version, rng);
      break;
    case 3:
      r = MakeRaster<unsigned short>(fill, vpp, cols, rows, bands, maskKind, error, version, rng);
      break;
    case 4:
      r = MakeRaster<int>(fill, vpp, cols, rows, bands, maskKind, error, version, rng);
      break;
    case 5:
      r = MakeRaster<unsigned>(fill, vpp, cols, rows, bands, maskKind, error, version, rng);
      break;
    case 6:
      r = MakeRaster<float>(fill, vpp, cols, rows, bands, maskKind, error, version, rng);
      break;
    default:
      r = MakeRaster<double>(fill, vpp, cols, rows, bands, maskKind, error, version, rng);
      break;
    }
    const std::string what = "raster " + std::to_string(n) + ": type " + std::to_string(type) +
                             ", version " + std::to_string(version) + ", " + std::to_string(vpp) +
                             " values per pixel, " + std::to_string(cols) + " x " +
                             std::to_string(rows) + " x " + std::to_string(bands) + ", mask " +
                             std::to_string(maskKind) + ", error " + std::to_string(error) +
                             ", fill " + std::to_string(int(fill));
    numRasters++;
    const Bytes exact = CheckOversize(r, what);
    if (exact.empty())
      continue; // refused (777 for Float and Double)
    numEncoded++;
    if (n % 10 == 0)
      CheckEveryRoom(r, exact, what);
    if (HasFailure())
      return;
  }
  EXPECT_GT(numEncoded, numRasters / 2);
}

} // namespace
