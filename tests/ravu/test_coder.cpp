// The tile coder, the Huffman image coder and the automatic error bounds,
// checked on the exact bytes and values that the blob format defines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "BlobBuilder.h"
#include "Huffman.h"
#include "Ravu2.h"
#include "Ravu_c_api.h"
#include "DecodeKernels.h"

namespace RavuNS {
class Ravu2CoderTestAccess {
public:
  static Ravu2::HeaderInfo &Header(Ravu2 &r) { return r.headerInfo; }
  static std::vector<double> &ZMaxVec(Ravu2 &r) { return r.zMaxVec; }
  static int &MaxQuantizedValue(Ravu2 &r) { return r.maxQuantizedValue; }
  static Ravu2::ImageEncodeMode &Mode(Ravu2 &r) { return r.imageEncodeMode; }
  static std::vector<std::pair<unsigned short, unsigned int>> &Codes(Ravu2 &r) {
    return r.huffmanCodes;
  }
  static bool WriteRaw(Ravu2 &r) { return r.writeRawOneSweep; }
  template <class T> static bool WriteTiles(const Ravu2 &r, const T *d, Byte **pp, int &n) {
    return r.WriteTiles(d, pp, n);
  }
  template <class T>
  static bool Stats(const Ravu2 &r, const T *d, int i0, int i1, int j0, int j1, int k, T *buf,
                    T &zMin, T &zMax, int &num, bool &tryLut, int gathered = -1) {
    return r.GetValidDataAndStats(d, i0, i1, j0, j1, k, buf, zMin, zMax, num, tryLut, gathered);
  }
  template <class T>
  static int GatherTile(const Ravu2 &r, const T *d, int i0, int i1, int j0, int j1, T *buf,
                        size_t stride) {
    return r.GatherTile(d, i0, i1, j0, j1, buf, stride);
  }
  template <class T> static bool ReadTiles(const Ravu2 &r, const Byte **pp, size_t &n, T *d) {
    return r.ReadTiles(pp, n, d);
  }
  template <class T>
  static bool ReadTile(const Ravu2 &r, const Byte **pp, size_t &n, T *d, int i0, int i1, int j0,
                       int j1, int k, std::vector<unsigned int> &list) {
    return r.ReadTile(pp, n, d, i0, i1, j0, j1, k, list);
  }
  template <class T>
  static void Histo(const Ravu2 &r, const T *d, std::vector<int> &h, std::vector<int> &dh) {
    r.ComputeHistoForHuffman(d, h, dh);
  }
  template <class T>
  static bool HuffmanCodes(const Ravu2 &r, const T *d, int &bytes, Ravu2::ImageEncodeMode &mode,
                           std::vector<std::pair<unsigned short, unsigned int>> &codes) {
    return r.ComputeHuffmanCodes(d, bytes, mode, codes);
  }
  template <class T> static bool EncodeHuffman(const Ravu2 &r, const T *d, Byte **pp) {
    return r.EncodeHuffman(d, pp);
  }
  template <class T> static bool DecodeHuffman(const Ravu2 &r, const Byte **pp, size_t &n, T *d) {
    return r.DecodeHuffman(pp, n, d);
  }
  template <class T> static bool BitPlane(const Ravu2 &r, const T *d, double noise, double &e) {
    return r.TryBitPlaneCompression(d, noise, e);
  }
  template <class T> static bool Raise(const Ravu2 &r, const T *d, double &e) {
    return r.TryRaiseMaxZError(d, e);
  }
  // Null kernels send every tile to ReadTile.
  static void SetTileKernels(Ravu2 &r, RestoreTilesFn<float> f, RestoreTilesFn<double> d,
                             RestorePixelTileFn<float> pf, RestorePixelTileFn<double> pd) {
    r.restoreTilesFloat = f;
    r.restoreTilesDouble = d;
    r.restorePixelTileFloat = pf;
    r.restorePixelTileDouble = pd;
  }
};
} // namespace RavuNS

using namespace RavuNS;
using namespace ravutest;
using Access = Ravu2CoderTestAccess;

namespace {

// A Ravu2 set up as the path choice leaves it before the tiles are coded.
std::unique_ptr<Ravu2> Configured(int version, int vpp, int cols, int rows, const Bytes &valid,
                                  Ravu2::DataType dt, double maxZError, double zMin, double zMax,
                                  int tileSize = 8, std::vector<double> zMaxVec = {}) {
  auto r = std::make_unique<Ravu2>();
  EXPECT_TRUE(r->SetEncoderToOldVersion(version));
  Bytes mask = valid.empty() ? Bytes() : PackMask(valid);
  EXPECT_TRUE(r->Set(vpp, cols, rows, valid.empty() ? nullptr : mask.data()));
  Ravu2::HeaderInfo &hd = Access::Header(*r);
  hd.dataType = dt;
  hd.maxZError = maxZError;
  hd.zMin = zMin;
  hd.zMax = zMax;
  hd.tileSize = tileSize;
  Access::MaxQuantizedValue(*r) = dt <= Ravu2::UShort ? 32767 : 1073741823;
  if (zMaxVec.empty())
    zMaxVec.assign(vpp, zMax);
  Access::ZMaxVec(*r) = zMaxVec;
  return r;
}

// The tiles as sized and as written; the two must agree.
template <class T> Bytes Tiles(const Ravu2 &r, const std::vector<T> &data) {
  Byte *none = nullptr;
  int sized = -1, written = -1;
  EXPECT_TRUE(Access::WriteTiles(r, data.data(), &none, sized));
  Bytes out(size_t(std::max(sized, 0)) + 16, 0xEE);
  Byte *p = out.data();
  EXPECT_TRUE(Access::WriteTiles(r, data.data(), &p, written));
  EXPECT_EQ(sized, written);
  EXPECT_EQ(p - out.data(), written);
  out.resize(size_t(std::max(written, 0)));
  return out;
}

template <class T> bool Read(const Ravu2 &r, const Bytes &tiles, std::vector<T> &out) {
  const Byte *p = tiles.data();
  size_t n = tiles.size();
  if (!Access::ReadTiles(r, &p, n, out.data()))
    return false;
  EXPECT_EQ(n, 0u) << "tiles not read to their end";
  return true;
}

Bytes Cat(Bytes a, const Bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

template <class V> Bytes LE(V v) {
  Bytes b;
  Put<V>(b, v);
  return b;
}

// ---------------------------------------------------------------------------
// Tile encoder

TEST(TileEncoder, HeaderBytesOfEmptyAndZeroTilesByColumn) {
  // 8 x 32 pixels: tiles at j0 = 0, 8, 16 hold zeros, the tile at 24 no valid pixel.
  Bytes valid(8 * 32, 1);
  for (int i = 0; i < 8; i++)
    for (int j = 24; j < 32; j++)
      valid[i * 32 + j] = 0;
  const struct {
    int version, vpp;
    Bytes bytes;
  } cases[] = {
      {2, 1, {0x02, 0x06, 0x0A, 0x0E}},
      {3, 1, {0x02, 0x06, 0x0A, 0x0E}},
      {4, 1, {0x02, 0x06, 0x0A, 0x0E}},
      {5, 1, {0x02, 0x02, 0x0A, 0x0A}},
      {4, 2, {0x02, 0x02, 0x06, 0x06, 0x0A, 0x0A, 0x0E, 0x0E}},
      {5, 2, {0x02, 0x02, 0x02, 0x02, 0x0A, 0x0A, 0x0A, 0x0A}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.version * 10 + c.vpp);
    // -0.0 is a zero too.
    std::vector<float> data(8 * 32 * c.vpp, 0.0f);
    data[3] = -0.0f;
    auto r = Configured(c.version, c.vpp, 32, 8, valid, Ravu2::Float, 0.01, 0, 0);
    EXPECT_EQ(Tiles(*r, data), c.bytes);
  }
}

// A tile gathered once for all value indices gives each index the slice and
// statistics that its own gather gives.
template <class T> void CheckGatherTile(uint32_t seed) {
  struct GatherCase {
    int nDepth, cols, rows, maskKind; // mask: 0 none, 1 random, 2 odd rows empty
  };
  const GatherCase cases[] = {{2, 1, 1, 0},   {3, 8, 8, 0},  {3, 13, 11, 0}, {4, 17, 9, 1},
                              {3, 29, 20, 1}, {5, 9, 17, 2}, {2, 33, 16, 2}, {3, 40, 3, 1}};
  std::mt19937 rng(seed);
  for (const GatherCase &c : cases) {
    const int n = c.cols * c.rows;
    std::vector<T> d(size_t(n) * c.nDepth);
    for (T &v : d) // few levels, so that runs of equal values and LUT tries occur
      v = static_cast<T>(rng() % 4 == 0 ? rng() % 100 : rng() % 3);
    Bytes valid;
    if (c.maskKind != 0) {
      valid.resize(n);
      for (int k = 0; k < n; k++)
        valid[k] = c.maskKind == 1 ? rng() % 3 != 0 : (k / c.cols) % 2 == 0;
    }
    Ravu2 r;
    const Bytes mask = valid.empty() ? Bytes() : PackMask(valid);
    ASSERT_TRUE(r.Set(c.nDepth, c.cols, c.rows, valid.empty() ? nullptr : mask.data()));
    Access::Header(r).maxZError = 0.5;
    for (int s : {8, 16}) {
      const size_t stride = size_t(s) * s;
      std::vector<T> tile(stride * c.nDepth), plain(stride);
      for (int i0 = 0; i0 < c.rows; i0 += s)
        for (int j0 = 0; j0 < c.cols; j0 += s) {
          const int i1 = std::min(i0 + s, c.rows), j1 = std::min(j0 + s, c.cols);
          const int cnt = Access::GatherTile(r, d.data(), i0, i1, j0, j1, tile.data(), stride);
          for (int k = 0; k < c.nDepth; k++) {
            SCOPED_TRACE(testing::Message() << "depth " << c.nDepth << " " << c.cols << " x "
                                            << c.rows << " mask " << c.maskKind << " tile " << s
                                            << " at " << i0 << "," << j0 << " index " << k);
            T minP = 0, maxP = 0, minG = 0, maxG = 0;
            int numP = -1, numG = -1;
            bool lutP = false, lutG = false;
            ASSERT_TRUE(Access::Stats(r, d.data(), i0, i1, j0, j1, k, plain.data(), minP, maxP,
                                      numP, lutP));
            T *g = tile.data() + k * stride;
            ASSERT_TRUE(
                Access::Stats(r, d.data(), i0, i1, j0, j1, k, g, minG, maxG, numG, lutG, cnt));
            EXPECT_EQ(numP, cnt);
            EXPECT_EQ(numP, numG);
            EXPECT_EQ(minP, minG);
            EXPECT_EQ(maxP, maxG);
            EXPECT_EQ(lutP, lutG);
            EXPECT_TRUE(std::equal(plain.begin(), plain.begin() + numP, g));
          }
        }
    }
  }
}

TEST(TileEncoder, GatheredTileMatchesGatherPerIndex) {
  CheckGatherTile<unsigned char>(1);
  CheckGatherTile<short>(2);
  CheckGatherTile<unsigned int>(3);
  CheckGatherTile<float>(4);
  CheckGatherTile<double>(5);
}

TEST(TileEncoder, ExactSlices) {
  {
    SCOPED_TRACE("int, 64 values all 5: form 3, offset code 3");
    std::vector<int> data(64, 5);
    for (double err : {0.5, 3.0}) {
      auto r = Configured(5, 1, 8, 8, {}, Ravu2::Int, err, 5, 5);
      EXPECT_EQ(Tiles(*r, data), (Bytes{0xC3, 0x05}));
    }
  }
  for (int version : {3, 4, 5}) {
    SCOPED_TRACE("short 4 x 4 holding 100..115 at 0.5");
    std::vector<short> data(16);
    for (int k = 0; k < 16; k++)
      data[k] = short(100 + k);
    auto r = Configured(version, 1, 4, 4, {}, Ravu2::Short, 0.5, 100, 115);
    EXPECT_EQ(Tiles(*r, data),
              (Bytes{0x81, 0x64, 0x84, 0x10, 0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE}));
  }
  {
    SCOPED_TRACE("short, 64 values 0, 1000, 2000 in long runs: lookup table of 24 bytes");
    std::vector<short> data(64);
    for (int k = 0; k < 64; k++)
      data[k] = short(k < 22 ? 0 : k < 43 ? 1000 : 2000);
    auto r = Configured(5, 1, 8, 8, {}, Ravu2::Short, 0.5, 0, 2000);
    Bytes t = Tiles(*r, data);
    ASSERT_EQ(t.size(), 24u);
    EXPECT_EQ(Bytes(t.begin(), t.begin() + 5), (Bytes{0x81, 0x00, 0xAB, 0x40, 0x03}));
    std::vector<short> out(64, -1);
    ASSERT_TRUE(Read(*r, t, out));
    EXPECT_EQ(out, data);
  }
  {
    SCOPED_TRACE("float, one valid value");
    Bytes valid(64, 0);
    valid[0] = 1;
    std::vector<float> data(64, 0.0f);
    data[0] = 3.7f;
    auto r = Configured(5, 1, 8, 8, valid, Ravu2::Float, 0.01, 3.7f, 3.7f);
    EXPECT_EQ(Tiles(*r, data), Cat({0x00}, LE<float>(3.7f)));
    data[0] = 3.0f;
    EXPECT_EQ(Tiles(*r, data), (Bytes{0x83, 0x03}));
  }
  {
    SCOPED_TRACE("float raw: error 0, or a range beyond the largest quantized value");
    std::vector<float> data = {1.5f, 2.5f};
    auto r = Configured(5, 1, 2, 1, {}, Ravu2::Float, 0, 1.5, 2.5);
    EXPECT_EQ(Tiles(*r, data), Cat(Cat({0x00}, LE<float>(1.5f)), LE<float>(2.5f)));
    data = {0.0f, 1e6f};
    auto r2 = Configured(5, 1, 2, 1, {}, Ravu2::Float, 1e-6, 0, 1e6);
    EXPECT_EQ(Tiles(*r2, data), Cat(Cat({0x00}, LE<float>(0.0f)), LE<float>(1e6f)));
  }
  {
    SCOPED_TRACE("version 5, int, index 1 = index 0 + 1: 0xC7 0x01");
    std::vector<int> data(128);
    for (int k = 0; k < 64; k++) {
      data[2 * k] = k * 200 / 63;
      data[2 * k + 1] = data[2 * k] + 1;
    }
    auto r = Configured(5, 2, 8, 8, {}, Ravu2::Int, 0.5, 0, 201, 8, {200, 201});
    Bytes t = Tiles(*r, data);
    ASSERT_GE(t.size(), 2u);
    EXPECT_EQ(Bytes(t.end() - 2, t.end()), (Bytes{0xC7, 0x01}));
    std::vector<int> out(128, -1);
    ASSERT_TRUE(Read(*r, t, out));
    EXPECT_EQ(out, data);
    // Below version 5, or at index 0, never differences.
    auto r4 = Configured(4, 2, 8, 8, {}, Ravu2::Int, 0.5, 0, 201, 8, {200, 201});
    Bytes t4 = Tiles(*r4, data);
    EXPECT_EQ(t4.size(), 2 * (t.size() - 2));
    EXPECT_EQ(t4[0] & 4, 0);
  }
  {
    SCOPED_TRACE("version 5, float, 2 valid pixels: raw index 0, differences to those floats");
    Bytes valid(64, 0);
    valid[9] = valid[50] = 1;
    std::vector<float> data(128, 0.0f);
    data[18] = data[19] = 0.1234f;
    data[100] = data[101] = 999.8765f;
    auto r = Configured(5, 2, 8, 8, valid, Ravu2::Float, 0.001, 0.1234f, 999.8765f, 8,
                        {999.8765f, 999.8765f});
    const Bytes expected = Cat(Cat(Cat({0x00}, LE<float>(0.1234f)), LE<float>(999.8765f)), {0x06});
    EXPECT_EQ(Tiles(*r, data), expected);
  }
}

TEST(TileEncoder, GridAndCountWidths) {
  {
    SCOPED_TRACE("20 x 20 at tile size 8: 3 x 3 tiles, the last 4 deep");
    std::vector<unsigned char> data(400, 0);
    auto r = Configured(4, 1, 20, 20, {}, Ravu2::UChar, 0.5, 0, 0);
    EXPECT_EQ(Tiles(*r, data), (Bytes{0x02, 0x06, 0x0A, 0x02, 0x06, 0x0A, 0x02, 0x06, 0x0A}));
    // A value in the last row and column lands in the ninth tile alone (at
    // j0 = 16): 15 zeros and one 5 take a lookup-table block (table {5}, one
    // index bit per value).
    data[399] = 5;
    EXPECT_EQ(Tiles(*r, data), (Bytes{0x02, 0x06, 0x0A, 0x02, 0x06, 0x0A, 0x02, 0x06, 0x09, 0x00,
                                      0xA3, 0x10, 0x02, 0x05, 0x00, 0x80}));
  }
  {
    SCOPED_TRACE("tile size 16: 256 values take a 2-byte count, 255 a 1-byte count");
    std::vector<unsigned short> data(256);
    for (int k = 0; k < 256; k++)
      data[k] = (unsigned short)k;
    auto r = Configured(5, 1, 16, 16, {}, Ravu2::UShort, 0.5, 0, 255, 16);
    Bytes t = Tiles(*r, data);
    ASSERT_EQ(t.size(), 2u + 3 + 256);
    EXPECT_EQ(Bytes(t.begin(), t.begin() + 5), (Bytes{0x41, 0x00, 0x48, 0x00, 0x01}));
    Bytes valid(256, 1);
    valid[0] = 0;
    auto r2 = Configured(5, 1, 16, 16, valid, Ravu2::UShort, 0.5, 1, 255, 16);
    t = Tiles(*r2, data);
    ASSERT_EQ(t.size(), 2u + 2 + 255);
    EXPECT_EQ(Bytes(t.begin(), t.begin() + 4), (Bytes{0x41, 0x01, 0x88, 0xFF}));
  }
}

TEST(TileEncoder, OffsetTypeCodesTriedFromThreeDown) {
  // One constant slice per case: the header byte's code and the offset bytes.
  struct Case {
    Ravu2::DataType dt;
    double value;
    Bytes bytes;
  };
  const Case cases[] = {
      {Ravu2::Short, -5, {0x83, 0xFB}},  // Char before UChar
      {Ravu2::Short, 200, {0x43, 0xC8}}, // UChar
      {Ravu2::Short, -300, Cat({0x03}, LE<short>(-300))},
      {Ravu2::UShort, 200, {0x43, 0xC8}},
      {Ravu2::Int, 200, {0xC3, 0xC8}}, // UChar first
      {Ravu2::Int, -300, Cat({0x83}, LE<short>(-300))},
      {Ravu2::Int, 40000, Cat({0x43}, LE<unsigned short>(40000))},
      {Ravu2::Int, -70000, Cat({0x03}, LE<int>(-70000))},
      {Ravu2::UInt, 200, {0x83, 0xC8}},
      {Ravu2::UInt, 4000000000.0, Cat({0x03}, LE<unsigned int>(4000000000u))},
      {Ravu2::Float, 7, {0x83, 0x07}},
      {Ravu2::Float, -7, Cat({0x43}, LE<short>(-7))},
      {Ravu2::Float, 0.5, Cat({0x03}, LE<float>(0.5f))},
      {Ravu2::Float, 255, {0x83, 0xFF}}, // the ends of each candidate's range
      {Ravu2::Float, 256, Cat({0x43}, LE<short>(256))},
      {Ravu2::Float, 32767, Cat({0x43}, LE<short>(32767))},
      {Ravu2::Float, 32768, Cat({0x03}, LE<float>(32768.0f))},
      {Ravu2::Float, -32768, Cat({0x43}, LE<short>(-32768))},
      {Ravu2::Float, -32769, Cat({0x03}, LE<float>(-32769.0f))},
      {Ravu2::Float, 3e9, Cat({0x03}, LE<float>(3e9f))}, // whole, beyond 32 bits
      {Ravu2::Float, -0.25, Cat({0x03}, LE<float>(-0.25f))},
      {Ravu2::Double, -7, Cat({0xC3}, LE<short>(-7))},
      {Ravu2::Double, 1e9, Cat({0x83}, LE<int>(1000000000))},
      {Ravu2::Double, 0.5, Cat({0x43}, LE<float>(0.5f))},
      {Ravu2::Double, 0.1, Cat({0x03}, LE<double>(0.1))},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << "type " << c.dt << " value " << c.value);
    Bytes t;
    auto r = Configured(4, 1, 4, 1, {}, c.dt, 0.5, c.value, c.value);
    switch (c.dt) {
    case Ravu2::Short:
      t = Tiles(*r, std::vector<short>(4, short(c.value)));
      break;
    case Ravu2::UShort:
      t = Tiles(*r, std::vector<unsigned short>(4, (unsigned short)c.value));
      break;
    case Ravu2::Int:
      t = Tiles(*r, std::vector<int>(4, int(c.value)));
      break;
    case Ravu2::UInt:
      t = Tiles(*r, std::vector<unsigned int>(4, (unsigned int)c.value));
      break;
    case Ravu2::Float:
      t = Tiles(*r, std::vector<float>(4, float(c.value)));
      break;
    default:
      t = Tiles(*r, std::vector<double>(4, c.value));
      break;
    }
    EXPECT_EQ(t, c.bytes);
  }
}

// ---------------------------------------------------------------------------
// Difference slices that would break the error bound

// Encodes one band at version 5 and decodes it; the error its header records.
template <class T>
std::vector<T> RoundTrip(const std::vector<T> &data, int vpp, int cols, int rows, double maxZError,
                         double &recorded) {
  unsigned size = 0, written = 0;
  EXPECT_EQ(ravu_computeCompressedSizeForVersion(data.data(), 5, TypeCode<T>(), vpp, cols, rows,
                                                 1, nullptr, maxZError, &size),
            0u);
  Bytes blob(size);
  EXPECT_EQ(ravu_encodeForVersion(data.data(), 5, TypeCode<T>(), vpp, cols, rows, 1, nullptr,
                                  maxZError, blob.data(), size, &written),
            0u);
  EXPECT_EQ(written, size);
  double range[3] = {0, 0, -1};
  EXPECT_EQ(ravu_getBlobInfo(blob.data(), written, nullptr, range, 0, 3), 0u);
  recorded = range[2];
  std::vector<T> out(data.size(), T(0));
  EXPECT_EQ(ravu_decode(blob.data(), written, nullptr, vpp, cols, rows, 1, TypeCode<T>(),
                        out.data()),
            0u);
  return out;
}

// The decoded value lies within the recorded error of the value (for float,
// plus half a float ulp: the restored double is rounded to float).
template <class T> void ExpectWithinError(const std::vector<T> &data, const std::vector<T> &out,
                                          double maxZError) {
  ASSERT_EQ(out.size(), data.size());
  for (size_t k = 0; k < data.size(); k++) {
    if (out[k] == data[k])
      continue; // infinities too
    double tol = maxZError;
    if constexpr (std::is_same_v<T, float>)
      tol += 0.5 * double(std::nextafter(std::fabs(data[k]), INFINITY) - std::fabs(data[k]));
    EXPECT_LE(std::fabs(double(out[k]) - double(data[k])), tol)
        << "value " << k << ": " << data[k] << " decoded as " << out[k];
  }
}

TEST(DifferenceSlices, IntDifferencesBeyondThirtyTwoBitsAreNotWrapped) {
  // The band's range is 2^31 - 2, but value index 1 is restored up to the
  // error below the band's minimum, so that index 2 minus it leaves 32 bits.
  // Index 0 takes multiples of 2000 (restored exactly at error 1000); index 1
  // is index 0 + {-999, 1001} (a difference slice, rounded down by 999 at
  // pixel 0, which holds the band's minimum); index 2 is the restored index 1
  // plus a constant, and the band's maximum at pixel 0.
  const int64_t zMin = -(int64_t(1) << 30), range = (int64_t(1) << 31) - 2;
  std::mt19937 rng(7);
  std::vector<int64_t> v0(64), v1(64), v2(64);
  v0[0] = v1[0] = zMin;
  int64_t maxV1 = zMin;
  for (int p = 1; p < 64; p++) {
    v0[p] = zMin + 2000 * int64_t(1 + rng() % 500);
    v1[p] = v0[p] + (p % 2 ? -999 : 1001);
    maxV1 = std::max(maxV1, v1[p]);
  }
  v2[0] = zMin + range;
  for (int p = 1; p < 64; p++)
    v2[p] = v1[p] + range - (maxV1 - zMin);
  std::vector<int> data(3 * 64);
  for (int p = 0; p < 64; p++) {
    data[3 * p] = int(v0[p]);
    data[3 * p + 1] = int(v1[p]);
    data[3 * p + 2] = int(v2[p]);
  }
  double recorded = 0;
  const std::vector<int> out = RoundTrip(data, 3, 8, 8, 1000, recorded);
  EXPECT_EQ(recorded, 1000);
  ExpectWithinError(data, out, recorded);

  // The same for unsigned values, shifted so that the minimum is 5000.
  std::vector<unsigned int> udata(data.size());
  for (size_t k = 0; k < data.size(); k++)
    udata[k] = unsigned(int64_t(data[k]) - zMin + 5000);
  const std::vector<unsigned int> uout = RoundTrip(udata, 3, 8, 8, 1000, recorded);
  ExpectWithinError(udata, uout, recorded);
}

TEST(DifferenceSlices, FloatDifferencesKeepTheError) {
  // Value index 1 follows index 0 at a distance of about 1000: the float
  // differences carry rounding errors of up to 3e-5, beyond an error of 1e-5.
  // The band's range (0 to 1024) is exact in float.
  std::mt19937 rng(1);
  std::uniform_real_distribution<double> u(0, 1);
  std::vector<float> data(2 * 256);
  for (int k = 0; k < 256; k++) {
    const float a = float(1000 + 24 * u(rng));
    data[2 * k] = a;
    data[2 * k + 1] = float(a - 1000.0f + 0.001 * u(rng));
  }
  data[0] = 1024;
  data[1] = 0;
  for (double e : {1e-5, 1e-4, 0.01}) {
    SCOPED_TRACE(e);
    double recorded = 0;
    const std::vector<float> out = RoundTrip(data, 2, 16, 16, e, recorded);
    EXPECT_EQ(recorded, e);
    ExpectWithinError(data, out, recorded);
  }
}

TEST(DifferenceSlices, RoundedFloatDifferencesWithinTheErrorAreUsed) {
  // Index 1 is index 0 + 100 (+ small steps): its float differences to index 0
  // are rounded (the values are not within a factor 2 of each other), by a
  // few 1e-6, far below the error 0.01. The band's range (about 120) is held
  // by a float, so no rounding test applies, and the differences restore
  // every value within the error: value index 1 is coded as differences.
  std::vector<float> data(2 * 64);
  for (int k = 0; k < 64; k++) {
    data[2 * k] = 10 + 0.37f * float(k) + 0.0013f * float(k * k % 11);
    data[2 * k + 1] = data[2 * k] + 100.0f + 0.001f * float(k % 3);
  }
  const double zMin = data[0], zMax = data[2 * 63 + 1];
  auto r5 = Configured(5, 2, 8, 8, {}, Ravu2::Float, 0.01, zMin, zMax, 8, {data[126], zMax});
  auto r4 = Configured(4, 2, 8, 8, {}, Ravu2::Float, 0.01, zMin, zMax, 8, {data[126], zMax});
  const Bytes t5 = Tiles(*r5, data), t4 = Tiles(*r4, data);
  EXPECT_LT(t5.size() + 20, t4.size()) << "index 1 as differences";
  std::vector<float> out(data.size());
  ASSERT_TRUE(Read(*r5, t5, out));
  ExpectWithinError(data, out, 0.01);
  double recorded = 0;
  ExpectWithinError(data, RoundTrip(data, 2, 8, 8, 0.01, recorded), 0.01);
}

TEST(DifferenceSlices, LosslessDoublesStayExact) {
  // (k + 1, k + 1e-30): index 1 minus index 0 is -1 in double, so that the
  // constant difference -1 would restore pixel 0's 1e-30 as 0.
  std::vector<double> data(2 * 64);
  for (int k = 0; k < 64; k++) {
    data[2 * k] = 1.0 + k;
    data[2 * k + 1] = k + 1e-30;
  }
  double recorded = -1;
  std::vector<double> out = RoundTrip(data, 2, 8, 8, 0, recorded);
  EXPECT_EQ(recorded, 0);
  EXPECT_EQ(out, data);
  // The same with floats.
  std::vector<float> fdata(data.begin(), data.end());
  out.clear();
  const std::vector<float> fout = RoundTrip(fdata, 2, 8, 8, 0, recorded);
  EXPECT_EQ(fout, fdata);
}

TEST(DifferenceSlices, InfinitiesAtBothIndexesTakeNoDifferences) {
  // Pixel 5 holds +inf at both indexes (a NaN difference); the other
  // differences are 1 plus small noise. Index 1 is then stored plain (the
  // slice after index 0's raw slice carries no difference flag), and every
  // value comes back.
  const float inf = std::numeric_limits<float>::infinity();
  std::vector<float> data(2 * 64);
  for (int k = 0; k < 64; k++) {
    data[2 * k] = float(k * 0.5);
    data[2 * k + 1] = float(k * 0.5 + 1 + 0.05 * (k % 7));
  }
  data[10] = data[11] = inf;
  for (int pass = 0; pass < 2; pass++) {
    auto r = Configured(5, 2, 8, 8, {}, Ravu2::Float, 0.01, 0, inf, 8, {31.5, inf});
    const Bytes t = Tiles(*r, data);
    ASSERT_EQ(t.size(), 2 * (1 + 4 * 64u)) << "both slices raw";
    EXPECT_EQ(t[1 + 4 * 64], 0x00);
    std::vector<float> out(data.size());
    ASSERT_TRUE(Read(*r, t, out));
    EXPECT_EQ(out, data);
    data[10] = data[11] = -inf;
  }
  double recorded = 0;
  const std::vector<float> out = RoundTrip(data, 2, 8, 8, 0.01, recorded);
  EXPECT_EQ(out[10], -inf);
  EXPECT_EQ(out[11], -inf);
  ExpectWithinError(data, out, recorded);
}

// ---------------------------------------------------------------------------
// Tile decoder

TEST(TileDecoder, ColumnCheckAndDifferenceFlag) {
  struct Case {
    int version, vpp, cols;
    Bytes bytes;
    bool ok;
    std::vector<int> expected; // pixel values, vpp per pixel, first row only
  };
  // Rows of 8; tiles at j0 = 0, 8 (and 16). Int blobs, offsets of code 3 (1 byte).
  const Case cases[] = {
      {4, 1, 16, {0x02, 0x06}, true, {}},
      {4, 1, 16, {0x02, 0x02}, false, {}},
      {5, 1, 16, {0x02, 0x02}, true, {}},
      {5, 1, 16, {0x02, 0x06}, false, {}}, // difference flag at index 0
      {5, 1, 24, {0x02, 0x02, 0x0A}, true, {}},
      {5, 1, 24, {0x02, 0x02, 0x02}, false, {}},
      // Version 5, index 1 of the tile at 8 copies index 0.
      {5, 2, 16, {0x02, 0x02, 0xC3, 0x05, 0x06}, true, {0, 0, 5, 5}},
      // Version 4: bit 2 is a column bit, 0x06 restores zeros.
      {4, 2, 16, {0x02, 0x02, 0xC7, 0x05, 0x06}, true, {0, 0, 5, 0}},
      // Raw slice with the difference flag, and a difference flag at index 0.
      {5, 2, 16, Cat({0x02, 0x02, 0xC3, 0x05, 0x04}, LE<int>(1)), false, {}},
      {5, 2, 16, {0x02, 0x02, 0xC7, 0x05, 0x06}, false, {}},
      // Difference with an offset: min(zc, index 0 + 5), zc = 9 for index 1.
      {5, 2, 16, {0x02, 0x02, 0xC3, 0x03, 0xC7, 0x05}, true, {0, 0, 3, 8}},
      {5, 2, 16, {0x02, 0x02, 0xC3, 0x05, 0xC7, 0x05}, true, {0, 0, 5, 9}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << "version " << c.version << " bytes " << c.bytes.size());
    auto r = Configured(c.version, c.vpp, c.cols, 1, {}, Ravu2::Int, 0.5, 0, 9, 8,
                        std::vector<double>(c.vpp, 9));
    std::vector<int> out(size_t(c.cols) * c.vpp, -1);
    std::fill(out.begin(), out.end(), 0);
    EXPECT_EQ(Read(*r, c.bytes, out), c.ok);
    if (c.ok && !c.expected.empty()) {
      EXPECT_EQ(out[0], c.expected[0]);
      EXPECT_EQ(out[8 * c.vpp], c.expected[2]);
      EXPECT_EQ(out[8 * c.vpp + 1], c.expected[3]);
    }
  }
}

TEST(TileDecoder, OffsetTypesOfTheReader) {
  struct Case {
    Ravu2::DataType dt;
    Bytes bytes;
    bool ok;
    double value;
  };
  const Case cases[] = {
      {Ravu2::Short, {0xC3, 0x05}, false, 0},
      {Ravu2::Short, {0x83, 0xFB}, true, -5},
      {Ravu2::Short, {0x43, 0xFB}, true, 251},
      {Ravu2::UShort, {0x83, 0x05}, false, 0},
      {Ravu2::UShort, {0xC3, 0x05}, false, 0},
      {Ravu2::UInt, {0xC3, 0x05}, false, 0},
      {Ravu2::UInt, {0x83, 0x05}, true, 5},
      {Ravu2::Float, {0xC3, 0x05}, true, 5}, // never written: a 1-byte unsigned offset
      {Ravu2::Char, {0xC3, 0xFB}, true, -5}, // the code is ignored
      {Ravu2::Char, {0x43, 0xFB}, true, -5},
      {Ravu2::UChar, {0x83, 0xFB}, true, 251},
      {Ravu2::Int, {0xC3, 0x05}, true, 5},
      {Ravu2::Double, Cat({0xC3}, LE<short>(-9)), true, -9},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << "type " << c.dt << " byte " << int(c.bytes[0]));
    auto r = Configured(5, 1, 3, 1, {}, c.dt, 0.5, -1e6, 1e6);
    std::vector<double> out(3, 0);
    EXPECT_EQ(Read(*r, c.bytes, out), c.ok);
    if (c.ok)
      EXPECT_EQ(out, std::vector<double>(3, c.value));
  }
}

TEST(TileDecoder, TileSizeLimit) {
  for (int s : {32, 33}) {
    auto r = Configured(5, 1, 40, 1, {}, Ravu2::Int, 0.5, 0, 0, s);
    std::vector<int> out(40, 0);
    const Bytes bytes = s == 32 ? Bytes{0x02, 0x12} : Bytes{0x02, 0x02};
    EXPECT_EQ(Read(*r, bytes, out), s == 32);
  }
}

TEST(TileDecoder, QuantizedValuesClampedToTheMaximum) {
  // Int, error 1, largest value 10: 7 and 10 become offset 7 and 0, 2.
  std::vector<int> data = {7, 10};
  auto r = Configured(5, 1, 2, 1, {}, Ravu2::Int, 1, 7, 10);
  const Bytes t = Tiles(*r, data);
  EXPECT_EQ(t, (Bytes{0xC1, 0x07, 0x82, 0x02, 0x08}));
  std::vector<int> out(2, -1);
  ASSERT_TRUE(Read(*r, t, out));
  EXPECT_EQ(out, data); // 2 x 2 + 7 = 11, clamped to 10
}

TEST(TileDecoder, BlockCountsAgainstTheMask) {
  // 1 x 4 pixels, pixel 1 invalid; UChar blobs, offset 10, 1-bit values.
  Bytes valid = {1, 0, 1, 1};
  auto r = Configured(5, 1, 4, 1, valid, Ravu2::UChar, 0.5, 10, 11);
  const Bytes head = {0x01, 0x0A};
  {
    SCOPED_TRACE("one value per pixel of the tile: every pixel, the mask not read");
    std::vector<unsigned char> out(4, 0);
    ASSERT_TRUE(Read(*r, Cat(head, {0x81, 0x04, 0x0F}), out));
    EXPECT_EQ(out, (std::vector<unsigned char>{11, 11, 11, 11}));
  }
  {
    SCOPED_TRACE("one value per valid pixel");
    std::vector<unsigned char> out(4, 0);
    ASSERT_TRUE(Read(*r, Cat(head, {0x81, 0x03, 0x05}), out));
    EXPECT_EQ(out, (std::vector<unsigned char>{11, 0, 10, 11}));
  }
  {
    SCOPED_TRACE("fewer values than valid pixels");
    std::vector<unsigned char> out(4, 0);
    EXPECT_FALSE(Read(*r, Cat(head, {0x81, 0x02, 0x03}), out));
  }
  {
    SCOPED_TRACE("bit width 0: zeros, never the list of an earlier tile");
    auto r2 = Configured(5, 1, 12, 1, {}, Ravu2::UChar, 0.5, 10, 13);
    std::vector<unsigned char> out(12, 0);
    // Tile 0: 8 values 0..3 over offset 10; tile 1 (j0 = 8): width 0, count 4.
    ASSERT_TRUE(Read(*r2, Cat(Cat(head, {0x82, 0x08, 0xE4, 0xE4}), {0x01, 0x0A, 0x80, 0x04}), out));
    EXPECT_EQ(out, (std::vector<unsigned char>{10, 11, 12, 13, 10, 11, 12, 13, 10, 10, 10, 10}));
    // Count 2 for 4 pixels: refused, not read past the list.
    EXPECT_FALSE(
        Read(*r2, Cat(Cat(head, {0x82, 0x08, 0xE4, 0xE4}), {0x01, 0x0A, 0x80, 0x02}), out));
  }
}

// The vector kernel restores a tile row bit for bit as the plain loop does, for float and
// double, rows of every length up to 19 (tails of 1 to 3 values), and scales, offsets and clamp
// values at the edges of double: zeros of both signs, NaN, infinities, subnormals, values that
// overflow float.
template <class T> void CheckDequantizeKernels() {
#ifdef RAVU_DECODE_SSE2
  std::mt19937 rng(99);
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double edges[] = {0.0,    -0.0,  1.0,   -1.0,   0.02,     1e-310,  -1e-310, 3.5e38,
                          -3.5e38, 1e300, -1e300, inf,   -inf,     nan,     0.5,     123.456789,
                          7.0,    -2.5,  1e-45, 16777217, -8388609.5};
  const unsigned int qs[] = {0, 1, 2, 3, 255, 256, 65535, 16777216, 0x7FFFFFFFu, 0x40000000u};
  for (double scale : edges)
    for (double offset : edges)
      for (double zc : {inf, -inf, nan, 0.0, -0.0, 10.0, 3.5e38, 1e300, offset}) {
        for (int n = 0; n < 20; n++) {
          std::vector<unsigned int> q(n);
          for (unsigned int &x : q)
            x = rng() % 2 ? qs[rng() % 10] : (unsigned int)(rng() >> (1 + rng() % 31));
          std::vector<T> plain(n + 1, T(-7)), vec(n + 1, T(-7));
          DequantizeRowPlain(q.data(), n, scale, offset, zc, plain.data());
          DequantizeRowSse2(q.data(), n, scale, offset, zc, vec.data());
          ASSERT_EQ(std::memcmp(plain.data(), vec.data(), (n + 1) * sizeof(T)), 0)
              << "scale " << scale << " offset " << offset << " zc " << zc << " n " << n;
        }
      }
#else
  GTEST_SKIP() << "no vector kernel on this machine";
#endif
}

TEST(TileDecoder, VectorDequantizeMatchesPlain) {
  CheckDequantizeKernels<float>();
  CheckDequantizeKernels<double>();
}

// Every group kernel this machine runs restores runs of tiles bit for bit as the plain
// reference (values read bit by bit, DequantizeRowPlain): every bit width it takes, values of
// random bits and of all ones, runs of one to three tiles of different widths, tiles of one to
// four groups per row and 1 to 9 rows, scales, offsets and clamp values at the edges of double
// and float; nothing outside the tiles is written.
template <class T> void CheckRestoreTileKernels() {
  std::vector<std::pair<const char *, RestoreTilesFn<T>>> kernels = {
      {"scalar", &RestoreTilesScalar<T>}};
#ifdef RAVU_DECODE_AVX2
  if (CpuHasAvx2())
    kernels.push_back({"avx2", &RestoreTilesAvx2<T>});
  if (CpuHasAvx512())
    kernels.push_back({"avx512", &RestoreTilesAvx512<T>});
#endif
  std::mt19937 rng(7);
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Restore {
    double scale, offset, zc;
  };
  const Restore restores[] = {{0.02, -3.25, inf},   {0.02, 100.0, 101.5}, {2.0, -1e6, 0.0},
                              {1e-310, 0.0, nan},   {1e300, 1e300, inf},  {-0.5, 7.0, -0.0},
                              {0.0, -0.0, 3.5e38},  {1e30, 3.4e38, inf},  {1.0, 16777217, 1e9}};
  for (int numBits = 1; numBits <= kMaxGroupBits; numBits++)
    for (int groupsPerRow = 1; groupsPerRow <= 4; groupsPerRow++)
      for (int rows : {1, 2, 7, 8, 9})
        for (int numTiles = 1; numTiles <= 3; numTiles++) {
          const int tileBytes = rows * groupsPerRow * numBits;
          std::vector<Byte> packed(numTiles * tileBytes + kGroupSlack);
          const bool ones = rng() % 4 == 0;
          for (Byte &b : packed)
            b = ones ? 0xFF : Byte(rng());
          const Restore &rs = restores[rng() % (sizeof restores / sizeof restores[0])];
          std::vector<GroupTile> tiles(numTiles);
          for (int t = 0; t < numTiles; t++)
            tiles[t] = {packed.data() + t * tileBytes, rs.offset + t * 0.75,
                        std::max(1, numBits - t)};
          const int width = 8 * groupsPerRow * numTiles, stride = width + 5;
          std::vector<T> plain(size_t(stride) * rows + 3, T(-7)), other = plain;
          RestoreTilesPlain(tiles.data(), numTiles, groupsPerRow, rows, rs.scale, rs.zc,
                            plain.data(), stride);
          for (const auto &kernel : kernels) {
            std::fill(other.begin(), other.end(), T(-7));
            kernel.second(tiles.data(), numTiles, groupsPerRow, rows, rs.scale, rs.zc,
                          other.data(), stride);
            ASSERT_EQ(std::memcmp(plain.data(), other.data(), plain.size() * sizeof(T)), 0)
                << kernel.first << " bits " << numBits << " groups " << groupsPerRow << " rows "
                << rows << " tiles " << numTiles << " scale " << rs.scale;
          }
          // The plain restore itself: value k of group g, outside the tiles untouched.
          if (numBits == 25 && ones) {
            EXPECT_EQ(plain[0], DoubleToType<T>(std::min(rs.zc, 33554431 * rs.scale + rs.offset)));
            EXPECT_EQ(plain[width], T(-7));
          }
        }
}

// The same for tiles of 2 to kMaxGroupDepth values per pixel up to kMaxPixelTileGroups groups,
// with delta slices (added to the pixel's value before) and slices of different bit widths,
// offsets and clamps.
template <class T> void CheckRestorePixelKernels() {
  std::vector<std::pair<const char *, RestorePixelTileFn<T>>> kernels = {
      {"scalar", &RestorePixelTileScalar<T>}};
#ifdef RAVU_DECODE_AVX2
  if (CpuHasAvx2())
    kernels.push_back({"avx2", &RestorePixelTileAvx2<T>});
  if (CpuHasAvx512())
    kernels.push_back({"avx512", &RestorePixelTileAvx512<T>});
#endif
  std::mt19937 rng(8);
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double offsets[] = {-3.25, 100.0, -1e6, 0.0, 1e300, -0.0, 3.4e38, 16777217, 0.1};
  const double clamps[] = {inf, 101.5, 0.0, nan, -0.0, 3.5e38, 1e9, 40.0};
  const double scales[] = {0.02, 2.0, 1e-310, 1e30, 0.5};
  for (int nDepth = 2; nDepth <= kMaxGroupDepth; nDepth++)
    for (int groupsPerRow = 1; groupsPerRow <= 2; groupsPerRow++)
      for (int rows : {1, 3, 8, 16})
        for (int trial = 0; trial < 12; trial++) {
          std::vector<std::vector<Byte>> packed(nDepth);
          GroupTile slices[kMaxGroupDepth];
          double zc[kMaxGroupDepth];
          for (int k = 0; k < nDepth; k++) {
            const int numBits = 1 + int(rng() % kMaxGroupBits);
            packed[k].resize(rows * groupsPerRow * numBits + kGroupSlack);
            const bool ones = rng() % 4 == 0;
            for (Byte &b : packed[k])
              b = ones ? 0xFF : Byte(rng());
            slices[k] = {packed[k].data(), offsets[rng() % 9], numBits, k > 0 && rng() % 2};
            zc[k] = clamps[rng() % 8];
          }
          const double scale = scales[trial % 5];
          const int64_t stride = 8 * groupsPerRow * nDepth + 3;
          std::vector<T> plain(size_t(stride) * rows + 2, T(-7)), other = plain;
          RestorePixelTilePlain(slices, nDepth, groupsPerRow, rows, scale, zc, plain.data(),
                                stride);
          for (const auto &kernel : kernels) {
            std::fill(other.begin(), other.end(), T(-7));
            kernel.second(slices, nDepth, groupsPerRow, rows, scale, zc, other.data(), stride);
            ASSERT_EQ(std::memcmp(plain.data(), other.data(), plain.size() * sizeof(T)), 0)
                << kernel.first << " depth " << nDepth << " groups " << groupsPerRow
                << " rows " << rows << " trial " << trial;
          }
          EXPECT_EQ(plain[8 * groupsPerRow * nDepth], T(-7)); // beyond the tile row
        }
}

TEST(TileDecoder, GroupKernelsMatchPlainRestore) {
  CheckRestoreTileKernels<float>();
  CheckRestoreTileKernels<double>();
  CheckRestorePixelKernels<float>();
  CheckRestorePixelKernels<double>();
}

// Decoding with the group kernels gives the image (and the result) of decoding every tile
// with ReadTile: float and double, tiles of 8 and 16 with last tiles of every width, masks,
// bit widths above what the kernels take, three values per pixel, versions 3 to 5, blobs
// whose last tiles lie within the kernels' slack of the end, and blobs whose tile bytes were
// altered (their checksum made good again), which either decoder must refuse or read alike.
int gNumRestoredTiles = 0, gNumDeltaSlices = 0;
template <class T>
void CountingRestore(const GroupTile *tiles, int numTiles, int groupsPerRow, int rows,
                     double scale, double zc, T *dst, int64_t rowStride) {
  gNumRestoredTiles += numTiles;
  RestoreTilesPlain(tiles, numTiles, groupsPerRow, rows, scale, zc, dst, rowStride);
}

template <class T>
void CountingRestorePixels(const GroupTile *slices, int nDepth, int groupsPerRow, int rows,
                           double scale, const double *zc, T *dst, int64_t rowStride) {
  gNumRestoredTiles++;
  for (int k = 0; k < nDepth; k++)
    gNumDeltaSlices += slices[k].diff;
  RestorePixelTilePlain(slices, nDepth, groupsPerRow, rows, scale, zc, dst, rowStride);
}

template <class T> void CheckGroupPathAgainstTileReader() {
  struct Shape {
    int nDepth, cols, rows;
    double maxZError;
    int version;
    bool steps, masked;
  };
  const Shape shapes[] = {
      {1, 64, 64, 0.01, 5, false, false}, {1, 40, 24, 0.001, 5, false, false},
      {1, 37, 29, 0.1, 5, false, false},  {1, 8, 8, 0.01, 5, false, false},
      {1, 96, 80, 0.001, 5, true, false}, {1, 88, 40, 0.001, 5, true, false}, 
      {1, 72, 35, 0.001, 5, true, true},  {1, 64, 64, 0.01, 5, false, true},
      {1, 48, 16, 1e-7, 5, false, false}, {1, 64, 32, 0.01, 4, false, false},
      {1, 64, 32, 0.01, 3, false, true},  {3, 40, 24, 0.01, 5, false, false},
      {3, 64, 40, 0.01, 5, false, true},  {2, 96, 48, 0.001, 5, true, false},
      {4, 33, 17, 0.1, 4, false, false},  {3, 40, 24, 1e-7, 5, false, false},
  };
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> noise(-0.002, 0.002);
  int numAltered = 0, numTile16 = 0;
  for (const Shape &sh : shapes) {
    std::vector<T> v(size_t(sh.nDepth) * sh.cols * sh.rows);
    BitMask bm;
    bm.SetSize(sh.cols, sh.rows);
    for (int i = 0; i < sh.rows; i++)
      for (int j = 0; j < sh.cols; j++) {
        const int64_t k = int64_t(i) * sh.cols + j;
        if (sh.masked && (i * 7 + j * 3) % 11 == 0 && j > sh.cols / 3)
          bm.SetInvalid(k);
        else
          bm.SetValid(k);
        for (int m = 0; m < sh.nDepth; m++)
          v[k * sh.nDepth + m] =
              T(sh.steps ? (i / 32) * 3 + (j / 48) + m + (i < 16 ? noise(rng) : 0)
                         : 50 + 40 * std::sin(i * 0.11 + m) * std::cos(j * 0.07) + noise(rng));
      }
    Ravu2 enc;
    ASSERT_TRUE(enc.Set(sh.nDepth, sh.cols, sh.rows, sh.masked ? bm.Bits() : nullptr));
    if (sh.version != Ravu2::kCurrentVersion)
      ASSERT_TRUE(enc.SetEncoderToOldVersion(sh.version));
    const unsigned size = enc.ComputeNumBytesNeededToWrite(v.data(), sh.maxZError, true);
    ASSERT_GT(size, 0u);
    std::vector<Byte> blob(size);
    Byte *pw = blob.data();
    ASSERT_TRUE(enc.Encode(v.data(), &pw));
    Ravu2::HeaderInfo hd;
    ASSERT_TRUE(Ravu2::GetHeaderInfo(blob.data(), blob.size(), hd));
    // kernels: 0 none, 1 the object's own, 2 the plain one, counting its tiles.
    auto decode = [&](const std::vector<Byte> &b, int kernels, std::vector<T> &out) {
      Ravu2 r;
      if (kernels == 0)
        Access::SetTileKernels(r, nullptr, nullptr, nullptr, nullptr);
      if (kernels == 2)
        Access::SetTileKernels(r, &CountingRestore<float>, &CountingRestore<double>,
                               &CountingRestorePixels<float>, &CountingRestorePixels<double>);
      out.assign(v.size(), T(-9));
      const Byte *p = b.data();
      size_t n = b.size();
      return r.Decode(&p, n, out.data());
    };
    for (int alter = 0; alter <= 40; alter++) {
      std::vector<Byte> b = blob;
      if (alter > 0) {
        // A byte of the last three quarters (the tiles) changed, the checksum recomputed.
        const size_t at = b.size() / 4 + rng() % (b.size() - b.size() / 4);
        b[at] = Byte(alter % 2 ? b[at] ^ (1 << (rng() % 8)) : rng());
        const unsigned int sum = Ravu2::ComputeChecksumFletcher32(b.data() + 14, b.size() - 14);
        std::memcpy(b.data() + 10, &sum, 4);
      }
      std::vector<T> fast, ref;
      const bool okFast = decode(b, 1, fast), okRef = decode(b, 0, ref);
      SCOPED_TRACE(testing::Message() << sh.nDepth << " x " << sh.cols << " x " << sh.rows
                                      << " error " << sh.maxZError << " version " << sh.version
                                      << " tile " << hd.tileSize << " alter " << alter);
      ASSERT_EQ(okFast, okRef);
      ASSERT_EQ(std::memcmp(fast.data(), ref.data(), fast.size() * sizeof(T)), 0);
      if (alter == 0) {
        ASSERT_TRUE(okFast);
        // The kernels take tiles of at most kMaxGroupBits bits, except near the blob's end (a
        // blob of one tile has none).
        gNumRestoredTiles = 0;
        std::vector<T> counted;
        ASSERT_TRUE(decode(b, 2, counted));
        EXPECT_EQ(counted, fast);
        const bool kernelTiles = sh.maxZError > 1e-6 && sh.cols > 8;
        EXPECT_EQ(gNumRestoredTiles > 0, kernelTiles);
        numTile16 += kernelTiles && hd.tileSize == 16;
        for (size_t k = 0; k < v.size(); k++)
          if (!sh.masked || bm.IsValid(int64_t(k) / sh.nDepth))
            ASSERT_LE(std::fabs(double(fast[k]) - double(v[k])),
                      hd.maxZError + (std::is_same_v<T, float> ? std::fabs(v[k]) * 6e-8 : 0))
                << k;
      }
      numAltered += alter > 0 && okFast;
    }
  }
  EXPECT_GT(numAltered, 0); // some altered blobs still decode, through both paths alike
  EXPECT_GT(numTile16, 0);
  EXPECT_GT(gNumDeltaSlices, 0);
}

TEST(TileDecoder, GroupPathGivesTheTileReadersImage) {
  gNumDeltaSlices = 0;
  CheckGroupPathAgainstTileReader<float>();
  CheckGroupPathAgainstTileReader<double>();
}

// The running sums of delta-coded bytes: the vector loop gives the plain
// loop's bytes and last sum for every length up to 70 (tails of 0 to 15) and
// any starting value, on random bytes and bytes near 0 and 0xFF.
TEST(HuffmanImage, VectorRunningSumMatchesPlain) {
#ifdef RAVU_DECODE_SSE2
  std::mt19937 rng(3);
  for (int n = 0; n <= 70; n++)
    for (int kind = 0; kind < 3; kind++)
      for (int prev : {0, 1, 127, 128, 255}) {
        Bytes x(n + 1);
        for (auto &b : x)
          b = Byte(kind == 0 ? rng() : (kind == 1 ? rng() % 3 : 0xFF - rng() % 3));
        Bytes plain = x, vec = x;
        const Byte a = RunningSumPlain(plain.data(), n, Byte(prev));
        const Byte b = RunningSumSse2(vec.data(), n, Byte(prev));
        ASSERT_EQ(vec, plain) << n;
        ASSERT_EQ(a, b) << n;
      }
#else
  GTEST_SKIP() << "no vector kernel on this machine";
#endif
}

TEST(TileDecoder, TruncatedSliceLeavesTheCursor) {
  auto r = Configured(5, 1, 4, 1, {}, Ravu2::Int, 0.5, 0, 70000);
  const Bytes slices[] = {
      Cat({0x03}, LE<int>(70000)), // offset
      Cat(Cat({0x00}, LE<int>(1)), LE<int>(2)) /* 2 of 4 raw values */,
      {0xC1, 0x05, 0x82, 0x04, 0x1B}, // block
  };
  for (const Bytes &full : slices) {
    for (size_t cut = 0; cut < full.size(); cut++) {
      const Bytes part(full.begin(), full.begin() + cut);
      const Byte *p = part.data();
      size_t n = part.size();
      std::vector<int> out(4, 0);
      std::vector<unsigned int> list;
      EXPECT_FALSE(Access::ReadTile(*r, &p, n, out.data(), 0, 1, 0, 4, 0, list));
      EXPECT_EQ(p, part.data());
      EXPECT_EQ(n, part.size());
    }
  }
}

TEST(TileDecoder, VersionTwoBlobEndingInsideAWord) {
  // The last block of a version-2 blob stores only the bytes it uses; the
  // reader must not need the rest of its last 32-bit word.
  std::vector<short> data(16);
  for (int k = 0; k < 16; k++)
    data[k] = short(100 + k);
  auto r = Configured(2, 1, 4, 4, {}, Ravu2::Short, 0.5, 100, 115);
  Bytes t = Tiles(*r, data);
  ASSERT_EQ(t.size(), 12u);
  std::vector<short> out(16, 0);
  ASSERT_TRUE(Read(*r, t, out));
  EXPECT_EQ(out, data);
  t.pop_back();
  EXPECT_FALSE(Read(*r, t, out));
}

// ---------------------------------------------------------------------------
// Huffman image coding

template <class T>
std::unique_ptr<Ravu2> HuffmanRavu(int version, int cols, int rows, const Bytes &valid,
                                   int vpp = 1) {
  return Configured(version, vpp, cols, rows, valid,
                    std::is_same_v<T, char> ? Ravu2::Char : Ravu2::UChar, 0.5, 0, 255);
}

std::vector<int> Used(const std::vector<int> &h) {
  std::vector<int> s;
  for (int i = 0; i < 256; i++)
    for (int c = 0; c < h[i]; c++)
      s.push_back(i);
  return s;
}

TEST(HuffmanImage, Symbols) {
  std::vector<int> h, dh;
  {
    std::vector<unsigned char> d = {10, 12, 11};
    auto r = HuffmanRavu<unsigned char>(5, 3, 1, {});
    Access::Histo(*r, d.data(), h, dh);
    EXPECT_EQ(Used(dh), (std::vector<int>{2, 10, 255}));
    EXPECT_EQ(Used(h), (std::vector<int>{10, 11, 12}));
  }
  {
    std::vector<char> d = {-128, 127};
    auto r = HuffmanRavu<char>(5, 2, 1, {});
    Access::Histo(*r, d.data(), h, dh);
    EXPECT_EQ(Used(dh), (std::vector<int>{0, 127}));
    EXPECT_EQ(Used(h), (std::vector<int>{0, 255}));
  }
  {
    // 2 x 2, pixel (1, 0) invalid: (1, 1) takes its upper neighbour (0, 1).
    std::vector<unsigned char> d = {5, 9, 0, 20};
    auto r = HuffmanRavu<unsigned char>(5, 2, 2, {1, 1, 0, 1});
    Access::Histo(*r, d.data(), h, dh);
    EXPECT_EQ(Used(dh), (std::vector<int>{4, 5, 11})); // 5, 9 - 5, 20 - 9
  }
  {
    // A column-0 pixel whose upper neighbour is invalid takes the last valid
    // value of the sweep, the end of the row before.
    std::vector<unsigned char> d = {0, 30, 37};
    auto r = HuffmanRavu<unsigned char>(5, 2, 2, {0, 1, 1, 0});
    std::vector<unsigned char> d2 = {0, 30, 37, 0};
    Access::Histo(*r, d2.data(), h, dh);
    EXPECT_EQ(Used(dh), (std::vector<int>{7, 30}));
  }
}

TEST(HuffmanImage, TwoValuesPerPixelOrder) {
  // Delta coding sweeps index 0 of the whole band first; plain coding takes
  // the values pixel by pixel. Both decode back.
  std::vector<unsigned char> d(2 * 40);
  for (int k = 0; k < 40; k++) {
    d[2 * k] = (unsigned char)(k % 7);
    d[2 * k + 1] = (unsigned char)(100 + k % 3);
  }
  for (auto mode : {Ravu2::DeltaHuffman, Ravu2::PlainHuffman}) {
    auto r = HuffmanRavu<unsigned char>(5, 8, 5, {}, 2);
    int bytes = 0;
    Ravu2::ImageEncodeMode chosen;
    std::vector<std::pair<unsigned short, unsigned int>> codes;
    std::vector<int> h, dh;
    Access::Histo(*r, d.data(), h, dh);
    Huffman huffman;
    ASSERT_TRUE(huffman.ComputeCodes(mode == Ravu2::PlainHuffman ? h : dh));
    Access::Codes(*r) = huffman.GetCodes();
    Access::Mode(*r) = mode;
    Bytes out(4096);
    Byte *p = out.data();
    ASSERT_TRUE(Access::EncodeHuffman(*r, d.data(), &p));
    out.resize(size_t(p - out.data()));
    std::vector<unsigned char> back(d.size(), 0);
    const Byte *q = out.data();
    size_t n = out.size();
    ASSERT_TRUE(Access::DecodeHuffman(*r, &q, n, back.data()));
    EXPECT_EQ(back, d);
    EXPECT_EQ(n, 0u);
    // The first code written is the first symbol of the order.
    Huffman reader;
    const Byte *t = out.data();
    uint64_t tn = out.size();
    ASSERT_TRUE(reader.ReadCodeTable(&t, tn, 5));
    int lut = 0, sym = -1, bit = 0;
    ASSERT_TRUE(reader.BuildTreeFromCodes(lut));
    ASSERT_TRUE(reader.DecodeSymbol(&t, tn, bit, lut, sym));
    ASSERT_TRUE(reader.DecodeSymbol(&t, tn, bit, lut, sym));
    EXPECT_EQ(sym, mode == Ravu2::PlainHuffman ? 100 : 1); // second: d[1] plain, d[2] - d[0] delta
    (void)bytes;
    (void)chosen;
    (void)codes;
  }
}

TEST(HuffmanImage, ModeChoice) {
  {
    SCOPED_TRACE("3 and 6 in one column: no delta code; plain from version 4");
    std::vector<unsigned char> d = {3, 6};
    for (int version : {2, 3, 4, 5}) {
      auto r = HuffmanRavu<unsigned char>(version, 1, 2, {});
      int bytes = -1;
      Ravu2::ImageEncodeMode mode = Ravu2::DeltaHuffman;
      std::vector<std::pair<unsigned short, unsigned int>> codes;
      Access::HuffmanCodes(*r, d.data(), bytes, mode, codes);
      if (version >= 4) {
        EXPECT_EQ(mode, Ravu2::PlainHuffman);
        EXPECT_GT(bytes, 0);
        EXPECT_FALSE(codes.empty());
      } else {
        EXPECT_EQ(mode, Ravu2::Tiles);
        EXPECT_EQ(bytes, 0);
        EXPECT_TRUE(codes.empty());
      }
    }
  }
  {
    SCOPED_TRACE("equal sizes choose plain coding: the exact 31 bytes");
    std::vector<unsigned char> d = {1, 1, 2, 2};
    auto r = HuffmanRavu<unsigned char>(5, 2, 2, {});
    int bytes = 0;
    Ravu2::ImageEncodeMode mode;
    ASSERT_TRUE(Access::HuffmanCodes(*r, d.data(), bytes, mode, Access::Codes(*r)));
    EXPECT_EQ(mode, Ravu2::PlainHuffman);
    EXPECT_EQ(bytes, 31);
    Access::Mode(*r) = mode;
    Bytes out(64, 0xEE);
    Byte *p = out.data();
    ASSERT_TRUE(Access::EncodeHuffman(*r, d.data(), &p));
    ASSERT_EQ(p - out.data(), 31);
    out.resize(31);
    const Bytes expected =
        {
            4,    0,    0,    0,    0,    1,    0,    0,    1,    0,    0,
            0,    3,    0,    0,    0,    0x81, 0x02, 0x03, 0x00, 0x00, 0x00,
            0x40, 0x00, 0x00, 0x00, 0x30, 0x00, 0x00, 0x00, 0x00}; // the padding word as zeros
    EXPECT_EQ(out, expected);

    std::vector<unsigned char> back(4, 0);
    const Byte *q = out.data();
    size_t n = out.size();
    ASSERT_TRUE(Access::DecodeHuffman(*r, &q, n, back.data()));
    EXPECT_EQ(back, d);
    // Without the padding word the decode fails.
    q = out.data();
    n = out.size() - 4;
    EXPECT_FALSE(Access::DecodeHuffman(*r, &q, n, back.data()));
  }
}

// ---------------------------------------------------------------------------
// Automatic error for integer rasters (request 777)

// A value whose bit b is row parity for each noisy plane b: that bit differs
// in exactly half of the neighbour pairs (every vertical, no horizontal one).
template <class T>
std::vector<T> NoisyPlanes(int rows, int cols, std::initializer_list<int> planes) {
  std::vector<T> v(size_t(rows) * cols);
  for (int i = 0; i < rows; i++)
    for (int j = 0; j < cols; j++) {
      uint64_t x = 0;
      if (i % 2)
        for (int b : planes)
          x |= uint64_t(1) << b;
      using U = std::make_unsigned_t<T>;
      v[size_t(i) * cols + j] = T(U(x));
    }
  return v;
}

TEST(BitPlanes, NoiseTable) {
  const struct {
    std::initializer_list<int> planes;
    double out, recorded;
  } cases[] = {
      {{}, 0, 0.5},
      {{0}, 0, 0.5},
      {{0, 1}, 1, 1},
      {{0, 1, 2}, 2, 2},
      {{5}, 16, 16},
      {{6, 1, 0}, 1, 1},
      {{0, 1, 2, 3, 4, 5, 6, 7}, 64, 64},
  };
  for (const auto &c : cases) {
    std::vector<unsigned char> d = NoisyPlanes<unsigned char>(100, 60, c.planes);
    SCOPED_TRACE(::testing::Message() << "expected " << c.out);
    auto r = Configured(5, 1, 60, 100, {}, Ravu2::UChar, 0.5, 0, 255);
    double e = -1;
    EXPECT_TRUE(Access::BitPlane(*r, d.data(), 0.01, e));
    EXPECT_EQ(e, c.out);
    // Through the encoder: the error recorded in the blob.
    unsigned size = 0;
    ASSERT_EQ(
        ravu_computeCompressedSize(d.data(), RAVU_DT_UCHAR, 1, 60, 100, 1, nullptr, 777, &size),
        0u);
    Bytes blob(size);
    unsigned written = 0;
    ASSERT_EQ(ravu_encode(d.data(), RAVU_DT_UCHAR, 1, 60, 100, 1, nullptr, 777, blob.data(), size,
                          &written),
              0u);
    double range[3];
    ASSERT_EQ(ravu_getBlobInfo(blob.data(), written, nullptr, range, 0, 3), 0u);
    EXPECT_EQ(range[2], c.recorded);
  }
}

TEST(BitPlanes, PlaneThirtyOneGivesTwoToTheThirty) {
  for (auto planes : {std::initializer_list<int>{31}, std::initializer_list<int>{31, 30}}) {
    auto ri = Configured(5, 1, 60, 100, {}, Ravu2::Int, 0.5, 0, 0);
    std::vector<int> di = NoisyPlanes<int>(100, 60, planes);
    double e = 0;
    EXPECT_TRUE(Access::BitPlane(*ri, di.data(), 0.01, e));
    EXPECT_EQ(e, 1073741824.0);
    auto ru = Configured(5, 1, 60, 100, {}, Ravu2::UInt, 0.5, 0, 0);
    std::vector<unsigned int> du = NoisyPlanes<unsigned int>(100, 60, planes);
    EXPECT_TRUE(Access::BitPlane(*ru, du.data(), 0.01, e));
    EXPECT_EQ(e, 1073741824.0);
  }
}

TEST(BitPlanes, CountsOfPixelsAndPairs) {
  struct Case {
    int rows, cols;
    bool ok;
  };
  // Fully valid, one value per pixel: pairs 2 x (rows - 1) x (columns - 1).
  const Case cases[] = {
      {1, 6000, false}, {50, 100, true}, {2, 2600, true}, {2, 2500, false}, {1, 4999, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << c.rows << " x " << c.cols);
    std::vector<short> d = NoisyPlanes<short>(c.rows, c.cols, {0, 1});
    auto r = Configured(5, 1, c.cols, c.rows, {}, Ravu2::Short, 0.5, 0, 3);
    double e = -1;
    EXPECT_EQ(Access::BitPlane(*r, d.data(), 0.01, e), c.ok);
    EXPECT_EQ(e, c.ok ? 1 : 0);
  }
  {
    SCOPED_TRACE("4999 valid pixels");
    Bytes valid(100 * 60, 1);
    valid[17] = 0;
    for (int k = 5000; k < 6000; k++)
      valid[k] = 0;
    std::vector<short> d = NoisyPlanes<short>(100, 60, {0, 1});
    auto r = Configured(5, 1, 60, 100, valid, Ravu2::Short, 0.5, 0, 3);
    double e = -1;
    EXPECT_FALSE(Access::BitPlane(*r, d.data(), 0.01, e));
  }
  {
    SCOPED_TRACE("6000 valid pixels without a valid right or lower neighbour");
    Bytes valid(120 * 100, 0);
    for (int i = 0; i < 120; i++)
      for (int j = 0; j < 100; j++)
        valid[i * 100 + j] = (i + j) % 2;
    std::vector<short> d = NoisyPlanes<short>(120, 100, {0, 1});
    auto r = Configured(5, 1, 100, 120, valid, Ravu2::Short, 0.5, 0, 3);
    double e = -1;
    EXPECT_FALSE(Access::BitPlane(*r, d.data(), 0.01, e));
  }
  {
    SCOPED_TRACE("float data");
    std::vector<float> d(6000, 1.0f);
    auto r = Configured(5, 1, 60, 100, {}, Ravu2::Float, 0.5, 0, 3);
    double e = -1;
    EXPECT_FALSE(Access::BitPlane(*r, d.data(), 0.01, e));
    EXPECT_EQ(e, 0);
  }
}

TEST(BitPlanes, TwoValuesPerPixelNeedBoth) {
  std::vector<short> a = NoisyPlanes<short>(100, 60, {0, 1, 2});
  std::vector<short> b = NoisyPlanes<short>(100, 60, {0, 1});
  std::vector<short> d(2 * a.size());
  for (size_t k = 0; k < a.size(); k++) {
    d[2 * k] = a[k];
    d[2 * k + 1] = b[k];
  }
  auto r = Configured(5, 2, 60, 100, {}, Ravu2::Short, 0.5, 0, 7);
  double e = -1;
  EXPECT_TRUE(Access::BitPlane(*r, d.data(), 0.01, e));
  EXPECT_EQ(e, 1); // plane 2 is noisy for index 0 only
}

// ---------------------------------------------------------------------------
// Error rules of the path choice

template <class T>
double RecordedError(const std::vector<T> &d, unsigned dt, int cols, int rows, double err,
                     unsigned *status = nullptr) {
  unsigned size = 0;
  const unsigned s =
      ravu_computeCompressedSize(d.data(), dt, 1, cols, rows, 1, nullptr, err, &size);
  if (status)
    *status = s;
  if (s != 0)
    return -1;
  Bytes blob(size);
  unsigned written = 0;
  EXPECT_EQ(ravu_encode(d.data(), dt, 1, cols, rows, 1, nullptr, err, blob.data(), size, &written),
            0u);
  double range[3] = {0, 0, -1};
  EXPECT_EQ(ravu_getBlobInfo(blob.data(), written, nullptr, range, 0, 3), 0u);
  return range[2];
}

TEST(ErrorRules, IntegerRequests) {
  std::vector<int> d(64);
  for (int k = 0; k < 64; k++)
    d[k] = k * 37 % 101;
  const std::pair<double, double> cases[] = {{0, 0.5}, {0.3, 0.5}, {0.7, 0.5}, {0.99, 0.5},
                                             {1.5, 1}, {1.9, 1},   {2, 2},     {777, 0.5}};
  for (auto c : cases)
    EXPECT_EQ(RecordedError(d, RAVU_DT_INT, 8, 8, c.first), c.second) << c.first;
}

TEST(ErrorRules, FloatRequests) {
  std::vector<float> hundredths(64), tenths(64), whole(64), odd(64);
  for (int k = 0; k < 64; k++) {
    hundredths[k] = float((k * 37 % 101) * 0.01 + 0.37);
    tenths[k] = float((k % 9) * 0.1 + 1.7);
    whole[k] = float(k % 11);
    odd[k] = float(k * 0.01);
  }
  odd[5] = 0.1234f;
  EXPECT_EQ(RecordedError(hundredths, RAVU_DT_FLOAT, 8, 8, 0.001), 0.005);
  EXPECT_EQ(RecordedError(tenths, RAVU_DT_FLOAT, 8, 8, 0.001), 0.05);
  EXPECT_EQ(RecordedError(whole, RAVU_DT_FLOAT, 8, 8, 0.001), 0.5);
  EXPECT_EQ(RecordedError(odd, RAVU_DT_FLOAT, 8, 8, 0.001), 0.001);
  EXPECT_EQ(RecordedError(whole, RAVU_DT_FLOAT, 8, 8, 0), 0);
  EXPECT_EQ(RecordedError(whole, RAVU_DT_FLOAT, 8, 8, 0.5), 0.5);
  EXPECT_EQ(RecordedError(whole, RAVU_DT_FLOAT, 8, 8, 0.7), 0.7);
  // The raise comes before the constant test.
  EXPECT_EQ(RecordedError(std::vector<float>(64, 7.0f), RAVU_DT_FLOAT, 8, 8, 0.001), 0.5);
  // 777 on floating-point data is refused.
  unsigned status = 0;
  RecordedError(whole, RAVU_DT_FLOAT, 8, 8, 777, &status);
  EXPECT_EQ(status, 1u);
  RecordedError(std::vector<double>(64, 1.0), RAVU_DT_DOUBLE, 8, 8, 777, &status);
  EXPECT_EQ(status, 1u);
}

TEST(ErrorRules, PruneCandidates) {
  std::vector<double> roundErr = {0.0, 0.3, 0.1}, zErr = {0.5, 0.25, 0.05};
  std::vector<int> zFac = {1, 2, 10};
  // 0.3 / 2 = 0.15 > 0.1: dropped; 0.1 / 10 = 0.01 kept; 0 kept.
  EXPECT_TRUE(Ravu2::PruneCandidates(roundErr, zErr, zFac, 0.1));
  EXPECT_EQ(zErr, (std::vector<double>{0.5, 0.05}));
  EXPECT_EQ(zFac, (std::vector<int>{1, 10}));
  EXPECT_FALSE(Ravu2::PruneCandidates(roundErr, zErr, zFac, 0));
  roundErr = {0.9};
  zErr = {0.5};
  zFac = {1};
  EXPECT_FALSE(Ravu2::PruneCandidates(roundErr, zErr, zFac, 0.5));
  EXPECT_TRUE(zErr.empty());
  std::vector<double> mismatch = {0, 0};
  zErr = {0.5};
  zFac = {1};
  EXPECT_FALSE(Ravu2::PruneCandidates(mismatch, zErr, zFac, 0.5));
}

// ---------------------------------------------------------------------------
// Path choice

TEST(PathChoice, ImageEncodeModeByteAndSmallRasters) {
  // 8 x 8 char band: at 0.5 the mode byte is counted even when tiles win; at 1 not.
  std::vector<char> d(64);
  for (int k = 0; k < 64; k++)
    d[k] = char(k % 5);
  auto r = std::make_unique<Ravu2>();
  ASSERT_TRUE(r->Set(1, 8, 8));
  const unsigned at05 = r->ComputeNumBytesNeededToWrite(d.data(), 0.5, true);
  EXPECT_EQ(Access::Mode(*r), Ravu2::Tiles);
  EXPECT_EQ(Access::Header(*r).tileSize, 8); // at most 8 x 8: never tiles of 16
  Bytes blob(at05);
  Byte *p = blob.data();
  ASSERT_TRUE(r->Encode(d.data(), &p));
  // header 66, mask count 4, ranges 2, raw flag 1, then the mode byte 0
  EXPECT_EQ(blob[66 + 4 + 2 + 1], 0);
  const unsigned at1 = r->ComputeNumBytesNeededToWrite(d.data(), 1, true);
  EXPECT_LT(at1, at05);
}

TEST(PathChoice, RawWhenCodingDoesNotPay) {
  // Random doubles at error 0: every tile raw, so the band is raw.
  std::vector<double> d(400);
  for (int k = 0; k < 400; k++)
    d[k] = std::sin(k * 12.9898) * 43758.5453;
  auto r = std::make_unique<Ravu2>();
  ASSERT_TRUE(r->Set(1, 20, 20));
  const unsigned size = r->ComputeNumBytesNeededToWrite(d.data(), 0, true);
  EXPECT_TRUE(Access::WriteRaw(*r));
  EXPECT_EQ(size, 70u + 16 + 1 + 400 * 8);
}

TEST(PathChoice, NoValidPixelOrConstant) {
  std::vector<float> d(100, 2.5f);
  auto r = std::make_unique<Ravu2>();
  Bytes none(13, 0);
  ASSERT_TRUE(r->Set(1, 10, 10, none.data()));
  EXPECT_EQ(r->ComputeNumBytesNeededToWrite(d.data(), 0.1, true), 70u);
  EXPECT_EQ(Access::Header(*r).zMin, 0);
  EXPECT_EQ(Access::Header(*r).zMax, 0);
  auto r2 = std::make_unique<Ravu2>();
  ASSERT_TRUE(r2->Set(2, 10, 5));
  std::vector<short> two(100);
  for (int k = 0; k < 50; k++) {
    two[2 * k] = 3;
    two[2 * k + 1] = 7;
  }
  EXPECT_EQ(r2->ComputeNumBytesNeededToWrite(two.data(), 0.5, true), 70u + 2 * 2 * 2);
}

// ---------------------------------------------------------------------------
// NaN and infinities

template <class T>
void ExpectBitExactRoundTrip(const std::vector<T> &d, int vpp, int cols, int rows, int version,
                             const Bytes &valid) {
  const unsigned dt = std::is_same_v<T, float> ? RAVU_DT_FLOAT : RAVU_DT_DOUBLE;
  const uint8_t *pv = valid.empty() ? nullptr : valid.data();
  unsigned size = 0, written = 0;
  ASSERT_EQ(ravu_computeCompressedSizeForVersion(d.data(), version, dt, vpp, cols, rows, 1, pv,
                                                 0.01, &size),
            0u);
  Bytes blob(size);
  ASSERT_EQ(ravu_encodeForVersion(d.data(), version, dt, vpp, cols, rows, 1, pv, 0.01, blob.data(),
                                  size, &written),
            0u);
  double range[3];
  ASSERT_EQ(ravu_getBlobInfo(blob.data(), written, nullptr, range, 0, 3), 0u);
  EXPECT_TRUE(std::isnan(range[0])) << "NaN is the recorded minimum";
  std::vector<T> out(d.size(), T(1));
  ASSERT_EQ(ravu_decode(blob.data(), written, nullptr, vpp, cols, rows, 1, dt, out.data()), 0u);
  for (size_t k = 0; k < d.size(); k++) {
    if (!valid.empty() && !valid[k / vpp]) {
      EXPECT_EQ(out[k], T(0));
      continue;
    }
    EXPECT_EQ(std::memcmp(&out[k], &d[k], sizeof(T)), 0) << "value " << k;
  }
}

template <class T> void NaNCases() {
  const T nan = std::numeric_limits<T>::quiet_NaN();
  T payload;
  if constexpr (std::is_same_v<T, float>) {
    const uint32_t bits = 0x7FC12345u;
    std::memcpy(&payload, &bits, 4);
  } else {
    const uint64_t bits = 0xFFF8000000ABCDEFull;
    std::memcpy(&payload, &bits, 8);
  }
  for (int version = 2; version <= 5; version++) {
    SCOPED_TRACE(version);
    // NaN first and the rest 5: would otherwise look constant.
    std::vector<T> d(64, T(5));
    d[0] = nan;
    ExpectBitExactRoundTrip(d, 1, 8, 8, version, {});
    // A NaN with its own payload among smooth values, and a mask.
    std::vector<T> s(100);
    for (int k = 0; k < 100; k++)
      s[k] = T(k * 0.25);
    s[57] = payload;
    s[3] = -T(0);
    Bytes valid(100, 1);
    valid[10] = valid[11] = 0;
    ExpectBitExactRoundTrip(s, 1, 10, 10, version, valid);
    // Only NaN.
    ExpectBitExactRoundTrip(std::vector<T>(30, nan), 1, 6, 5, version, {});
    if (version >= 4) {
      // Three values per pixel, NaN in index 1 only; indexes 0 and 2 constant.
      std::vector<T> t(3 * 20);
      for (int k = 0; k < 20; k++) {
        t[3 * k] = T(1);
        t[3 * k + 1] = k == 7 ? nan : T(k);
        t[3 * k + 2] = T(4);
      }
      ExpectBitExactRoundTrip(t, 3, 5, 4, version, {});
      std::vector<T> u(3 * 20, nan);
      ExpectBitExactRoundTrip(u, 3, 5, 4, version, {});
    }
  }
}

TEST(NaNBands, StoredRawBitForBit) {
  NaNCases<float>();
  NaNCases<double>();
}

TEST(Infinities, RoundTrip) {
  // Infinities are no NaN: tiles stay possible; the infinite values and the
  // finite ones come back within the error.
  const float inf = std::numeric_limits<float>::infinity();
  for (int version : {3, 5}) {
    for (int vpp : {1, 2}) {
      if (vpp > 1 && version < 4)
        continue;
      std::vector<float> d(size_t(vpp) * 32 * 32);
      for (size_t k = 0; k < d.size(); k++)
        d[k] = float(std::sin(k * 0.01) * 100);
      for (int k = 0; k < 64 * vpp; k++)
        d[k] = inf; // a whole tile of infinities
      d[700] = -inf;
      d[701] = inf;
      unsigned size = 0, written = 0;
      ASSERT_EQ(ravu_computeCompressedSizeForVersion(d.data(), version, RAVU_DT_FLOAT, vpp, 32, 32,
                                                     1, nullptr, 0.01, &size),
                0u);
      Bytes blob(size);
      ASSERT_EQ(ravu_encodeForVersion(d.data(), version, RAVU_DT_FLOAT, vpp, 32, 32, 1, nullptr,
                                      0.01, blob.data(), size, &written),
                0u);
      std::vector<float> out(d.size(), 0);
      ASSERT_EQ(
          ravu_decode(blob.data(), written, nullptr, vpp, 32, 32, 1, RAVU_DT_FLOAT, out.data()),
          0u);
      for (size_t k = 0; k < d.size(); k++) {
        if (std::isinf(d[k]))
          EXPECT_EQ(out[k], d[k]) << k;
        else
          EXPECT_NEAR(out[k], d[k], 0.01 + 1e-5) << k;
      }
    }
  }
}

} // namespace

namespace {

// The checksum's unrolled and vector loops against the plain definition,
// across the 359-word blocks, the 8-word chunks and odd lengths, on random
// bytes and on bytes near 0xFF (the largest sums), from every start alignment.
bool HasAvx2() {
#ifdef RAVU_DECODE_AVX2
  return CpuHasAvx2();
#else
  return false;
#endif
}

TEST(Checksum, MatchesTheDefinitionAtEveryLength) {
  std::mt19937 rng(11);
  for (int kind = 0; kind < 2; kind++) {
    Bytes buf(3000);
    for (auto &b : buf)
      b = uint8_t(kind == 0 ? rng() : (rng() | 0xF0));
    for (size_t start = 0; start < 3; start++)
      for (size_t len = 0; len + start <= buf.size(); len += (len < 800 ? 1 : 97))
        for (bool avx2 : {false, true}) {
          if (avx2 && !HasAvx2())
            continue;
          ASSERT_EQ(Ravu2::ComputeChecksumFletcher32(buf.data() + start, len, avx2),
                    Fletcher32(buf.data() + start, len))
              << len << " avx2 " << avx2;
        }
  }
  Bytes ones(2000, 0xFF);
  EXPECT_EQ(Ravu2::ComputeChecksumFletcher32(ones.data(), ones.size()),
            Fletcher32(ones.data(), ones.size()));
  if (HasAvx2())
    EXPECT_EQ(Ravu2::ComputeChecksumFletcher32(ones.data(), ones.size(), true),
              Fletcher32(ones.data(), ones.size()));
}

} // namespace

namespace {

// The unstuffer's grouped and byte-wise paths against the stuffer, for every
// bit width and counts around the group size, with nothing after the block.
TEST(BitUnStuffFast, EveryWidthAndCount) {
  std::mt19937 rng(5);
  BitStuffer2 bs;
  for (int b = 1; b < 32; b++)
    for (unsigned n : {1u, 7u, 8u, 9u, 15u, 16u, 17u, 63u, 64u, 65u, 256u, 1000u}) {
      std::vector<unsigned int> v(n);
      for (auto &x : v)
        x = unsigned(rng()) & ((1u << b) - 1);
      Bytes buf(size_t(n) * 4 + 8);
      Byte *p = buf.data();
      ASSERT_TRUE(bs.BitStuff(&p, v, b));
      const Bytes block(buf.data(), p); // exactly the block, in its own allocation
      const Byte *q = block.data();
      uint64_t rem = block.size();
      std::vector<unsigned int> out;
      ASSERT_TRUE(bs.BitUnStuff(&q, rem, out, n, b));
      EXPECT_EQ(out, v) << "width " << b << " count " << n;
      EXPECT_EQ(rem, 0u);
    }
}

} // namespace
