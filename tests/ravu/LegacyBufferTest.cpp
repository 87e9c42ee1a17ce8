// Buffers of legacy blobs: decoding into every value type with its rounding,
// several bands, the mask, the description, and the failure statuses.
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>

#include "LegacyTestUtil.h"
#include "Ravu1Decode/CntZImage.h"

using namespace RavuNS;
using namespace legacyblob;
using legacytest::ExactBuffer;

namespace {

// Runs whole buffers through CntZImage::decodeBuffer and describeBuffer and compares the output
// with the rasters the blobs were written from. decode and describe copy the bytes into a buffer
// of their exact size before the call. decode hands over out.data() without its length, so the
// caller must first size out to columns x rows x bands x valuesPerPixel and the mask to one bit
// per pixel of a band. In these tests status 0 is success, 1 a refused blob or request, and 3 too
// few bytes for the bands asked.
template <class T>
int decode(const Bytes &blob, int columns, int rows, int bands, std::vector<T> &out,
           std::vector<Byte> *mask = nullptr, int valuesPerPixel = 1) {
  ExactBuffer buf(blob);
  return CntZImage::decodeBuffer<T>(buf.begin(), buf.size, valuesPerPixel, columns, rows, bands,
                                    out.data(), mask ? mask->data() : nullptr);
}

// info is compared only after status 0; on failure the tests don't look at it.
int describe(const Bytes &blob, CntZImage::BufferInfo &info) {
  ExactBuffer buf(blob);
  return CntZImage::describeBuffer(buf.begin(), buf.size, info);
}

// One row of valid pixels holding the given values as raw floats.
Bytes rowBlob(const std::vector<float> &z) {
  // The count part has no body and the value 1, which makes the whole row valid. The z part
  // declares FLT_MAX as its maximum whatever the values are, and infinities and NaN are still
  // expected to come through.
  Bytes b = header(1, static_cast<int>(z.size()), 0.5);
  append(b, part(0, 0, 1.f, {}));
  append(b, part(1, 1, FLT_MAX, zTileRaw(z)));
  return b;
}

// Halves go up, not away from zero: -1.5 gives floor(-1.0) = -1, while 1.5 gives 2. Rounding comes
// before the limit, so -32768.6 gives floor(-32768.1) = -32769, which an int holds and a short
// cuts to -32768.
TEST(LegacyBuffer, IntegerOutputRoundsHalfUpAndSaturates) {
  struct Row {
    float z;
    int c, uc, s, us;
    // long long holds both INT_MIN and UINT_MAX, so these expectations compare without a sign
    // change.
    long long i, ui;
  };
  // floor(z + 0.5) in double; values beyond a type's range take its limit, NaN gives 0.
  const Row rows[] = {
      {-2.5f, -2, 0, -2, 0, -2, 0},
      {-1.5f, -1, 0, -1, 0, -1, 0},
      {-0.5f, 0, 0, 0, 0, 0, 0},
      {-0.49f, 0, 0, 0, 0, 0, 0},
      {0.49f, 0, 0, 0, 0, 0, 0},
      {0.5f, 1, 1, 1, 1, 1, 1},
      {1.5f, 2, 2, 2, 2, 2, 2},
      {2.5f, 3, 3, 3, 3, 3, 3},
      {126.5f, 127, 127, 127, 127, 127, 127},
      {127.5f, 127, 128, 128, 128, 128, 128},
      {-128.5f, -128, 0, -128, 0, -128, 0},
      {-129.5f, -128, 0, -129, 0, -129, 0},
      {255.5f, 127, 255, 256, 256, 256, 256},
      {-32768.6f, -128, 0, -32768, 0, -32769, 0},
      {65535.4f, 127, 255, 32767, 65535, 65535, 65535},
      {65535.5f, 127, 255, 32767, 65535, 65536, 65536},
      {8388609.f, 127, 255, 32767, 65535, 8388609,
       8388609}, // float z + 0.5f would round to 8388610
      {2147483648.f, 127, 255, 32767, 65535, INT_MAX, 2147483648ll},
      {-3e9f, -128, 0, -32768, 0, INT_MIN, 0},
      {1e20f, 127, 255, 32767, 65535, INT_MAX, UINT_MAX},
      {INFINITY, 127, 255, 32767, 65535, INT_MAX, UINT_MAX},
      {-INFINITY, -128, 0, -32768, 0, INT_MIN, 0},
      {NAN, 0, 0, 0, 0, 0, 0},
  };
  std::vector<float> z;
  for (const Row &r : rows)
    z.push_back(r.z);
  const Bytes blob = rowBlob(z);
  const int n = static_cast<int>(z.size());

  std::vector<signed char> c(n);
  std::vector<unsigned char> uc(n);
  std::vector<short> s(n);
  std::vector<unsigned short> us(n);
  std::vector<int> i(n);
  std::vector<unsigned int> ui(n);
  std::vector<float> f(n);
  std::vector<double> d(n);
  ASSERT_EQ(decode(blob, n, 1, 1, c), 0);
  ASSERT_EQ(decode(blob, n, 1, 1, uc), 0);
  ASSERT_EQ(decode(blob, n, 1, 1, s), 0);
  ASSERT_EQ(decode(blob, n, 1, 1, us), 0);
  ASSERT_EQ(decode(blob, n, 1, 1, i), 0);
  ASSERT_EQ(decode(blob, n, 1, 1, ui), 0);
  ASSERT_EQ(decode(blob, n, 1, 1, f), 0);
  ASSERT_EQ(decode(blob, n, 1, 1, d), 0);
  for (int k = 0; k < n; k++) {
    const Row &r = rows[k];
    EXPECT_EQ(c[k], r.c) << r.z;
    EXPECT_EQ(uc[k], r.uc) << r.z;
    EXPECT_EQ(s[k], r.s) << r.z;
    EXPECT_EQ(us[k], r.us) << r.z;
    EXPECT_EQ(i[k], r.i) << r.z;
    EXPECT_EQ(ui[k], r.ui) << r.z;
    // float and double: z unchanged, bit for bit.
    EXPECT_EQ(memcmp(&f[k], &r.z, 4), 0) << r.z;
    // NaN is unequal to itself, so the double output needs its own check here; the float output
    // was compared as bytes.
    if (std::isnan(r.z))
      EXPECT_TRUE(std::isnan(d[k]));
    else
      EXPECT_EQ(d[k], static_cast<double>(r.z));
  }
  // Plain char is a type of its own in C++, distinct from signed char and unsigned char, so this
  // is a separate instantiation. The first row, -2.5, must come out as it does for signed char.
  std::vector<char> plainChar(n);
  ASSERT_EQ(decode(blob, n, 1, 1, plainChar), 0);
  EXPECT_EQ(plainChar[0], -2);
}

TEST(LegacyBuffer, SeveralBandsShareTheFirstBlobsValidity) {
  const int w = 5, h = 4, n = w * h;
  std::vector<Raster> bands;
  for (int b = 0; b < 3; b++)
    bands.push_back(legacytest::makeRaster(w, h, 3, 1.f, 10.f * b - 4));
  // Later bands' own counts differ; only the first blob's count part is stored.
  bands[1].cnt.assign(n, 1.f);
  WriteOptions opt;
  opt.cntForm = CntForm::Tiles;
  opt.cntTilesVert = 2;
  opt.zTilesVert = 2;
  opt.zTilesHori = 2;
  // writeBands replaces the counts of later bands with the first band's before it writes their z
  // parts. The all-valid counts given to band 1 therefore never reach the buffer, and the checks
  // below ask bands[0] for validity.
  const Bytes buffer = writeBands(bands, opt);

  // The z values here run from -4 to at most 38, so -999 can only mean a pixel that was not
  // written.
  std::vector<int> out(3 * n, -999);
  std::vector<Byte> mask((n + 7) / 8, 0);
  ASSERT_EQ(decode(buffer, w, h, 3, out, &mask), 0);
  for (int b = 0; b < 3; b++)
    for (int k = 0; k < n; k++) {
      const bool valid = bands[0].valid(k);
      // Bands lie one after another in the output: pixel k of band b is at b x 20 + k.
      EXPECT_EQ(out[b * n + k], valid ? static_cast<int>(bands[b].z[k]) : -999) << b << "/" << k;
    }
  // Pixel 0 is the top bit of byte 0. 20 pixels take 3 bytes and leave the low 4 bits of the last
  // one spare; the mask started as zeros, so decoding has to set them.
  for (int k = 0; k < n; k++)
    EXPECT_EQ((mask[k / 8] >> (7 - k % 8)) & 1, bands[0].valid(k) ? 1 : 0) << k;
  EXPECT_EQ(mask.back() & 0x0F, 0x0F); // spare bits stay set

  CntZImage::BufferInfo info;
  ASSERT_EQ(describe(buffer, info), 0);
  EXPECT_EQ(info.bands, 3);
  // blobSize is the length of the three blobs together, not of the first.
  EXPECT_EQ(info.blobSize, static_cast<int>(buffer.size()));
  EXPECT_EQ(info.columns, w);
  EXPECT_EQ(info.rows, h);
  EXPECT_EQ(info.numValidPixels, 7); // pixels 0, 3, ..., 18
  EXPECT_EQ(info.maxZError, 0.5);
  // The expected range spans the three bands but takes in only pixels valid in the first, as
  // invalid ones are not stored.
  double lo = FLT_MAX, hi = -FLT_MAX;
  for (int b = 0; b < 3; b++)
    for (int k = 0; k < n; k++)
      if (bands[0].valid(k)) {
        lo = std::min<double>(lo, bands[b].z[k]);
        hi = std::max<double>(hi, bands[b].z[k]);
      }
  EXPECT_EQ(info.zMin, lo);
  EXPECT_EQ(info.zMax, hi);

  // Fewer bands asked than stored: the first ones; more: too few bytes (3).
  std::vector<float> two(2 * n);
  EXPECT_EQ(decode(buffer, w, h, 2, two), 0);
  std::vector<float> four(4 * n);
  EXPECT_EQ(decode(buffer, w, h, 4, four), 3);
}

TEST(LegacyBuffer, AllValidAndNoneValid) {
  const int w = 6, h = 3, n = w * h;
  Raster all = legacytest::makeRaster(w, h, 1, 1.f, 0.f);
  WriteOptions opt;
  // In this form the raster's first count stands for the whole raster, which suits rasters where
  // the counts are all 1 or all 0.
  opt.cntForm = CntForm::Constant;
  const Bytes allBlob = writeBlob(all, opt);
  std::vector<float> out(n, -1);
  std::vector<Byte> mask(3, 0);
  ASSERT_EQ(decode(allBlob, w, h, 1, out, &mask), 0);
  for (int k = 0; k < n; k++)
    EXPECT_EQ(out[k], all.z[k]);
  EXPECT_EQ(mask, (std::vector<Byte>{0xFF, 0xFF, 0xFF}));
  CntZImage::BufferInfo info;
  ASSERT_EQ(describe(allBlob, info), 0);
  EXPECT_EQ(info.numValidPixels, n);
  EXPECT_EQ(info.zMin, *std::min_element(all.z.begin(), all.z.end()));
  EXPECT_EQ(info.zMax, *std::max_element(all.z.begin(), all.z.end()));

  Raster none = legacytest::makeRaster(w, h, 0, 1.f, 0.f);
  const Bytes noneBlob = writeBlob(none, opt);
  out.assign(n, -1);
  // 0xAA mixes ones and zeros, so both the cleared pixel bits and the set spare bits must have
  // been written. 18 pixels use 2 bits of the third byte, which leaves 0x3F.
  mask.assign(3, 0xAA);
  ASSERT_EQ(decode(noneBlob, w, h, 1, out, &mask), 0);
  EXPECT_EQ(out, std::vector<float>(n, -1));        // nothing written
  EXPECT_EQ(mask, (std::vector<Byte>{0, 0, 0x3F})); // 18 pixels cleared, the spare bits set
  ASSERT_EQ(describe(noneBlob, info), 0);
  EXPECT_EQ(info.numValidPixels, 0);
  EXPECT_EQ(info.zMin, 3.4028234663852886e38); // the float limits when nothing is valid
  EXPECT_EQ(info.zMax, -3.4028234663852886e38);
  EXPECT_EQ(info.bands, 1);
}

TEST(LegacyBuffer, DecodeStatuses) {
  const Raster ras = legacytest::makeRaster(4, 3, 2, 1.f, 0.f);
  WriteOptions opt;
  opt.cntForm = CntForm::Mask;
  const Bytes blob = writeBlob(ras, opt);
  Bytes twoBands = blob;
  append(twoBands, writeBlob(ras, opt, false));

  Bytes corruptLater = twoBands;
  // The version follows the 10-byte type string, so offset 12 is its third byte: 11 becomes 11 +
  // 10 x 65536 = 655371.
  corruptLater[blob.size() + 12] = 10; // the second blob's version
  Bytes otherSizeLater = blob;         // a later blob's own size is not compared
  {
    // 6 x 2 has the same 12 pixels as 4 x 3, so the z part still fits the first blob's validity
    // although the shape differs.
    Bytes later = header(6, 2, 0.5);
    append(later, zPart(ras, opt));
    append(otherSizeLater, later);
  }
  struct Case {
    const char *what;
    Bytes buffer;
    int columns, rows, bands, valuesPerPixel;
    int status;
  };
  // The limits are the smallest possible blobs. A first blob takes a 34-byte header, two 16-byte
  // part headers and a one-byte tile, 67 in total; a later one has no count part and takes 51.
  // Below these sizes the status is 3. From there on the bytes are parsed, and bad content gives
  // 1.
  const Case cases[] = {
      {"one band", blob, 4, 3, 1, 1, 0},
      {"two bands", twoBands, 4, 3, 2, 1, 0},
      {"later blob with another size in its header", otherSizeLater, 4, 3, 2, 1, 0},
      {"66 bytes", Bytes(blob.begin(), blob.begin() + 66), 4, 3, 1, 1, 3},
      {"67 bytes of a longer blob", Bytes(blob.begin(), blob.begin() + 67), 4, 3, 1, 1, 1},
      {"second band missing", blob, 4, 3, 2, 1, 3},
      {"50 bytes left for the second band",
       [&] {
         Bytes b = blob;
         b.resize(b.size() + 50, 0);
         return b;
       }(),
       4, 3, 2, 1, 3},
      {"51 bytes of garbage for the second band",
       [&] {
         Bytes b = blob;
         b.resize(b.size() + 51, 0);
         return b;
       }(),
       4, 3, 2, 1, 1},
      {"corrupt second blob", corruptLater, 4, 3, 2, 1, 1},
      {"two values per pixel", blob, 4, 3, 1, 2, 1},
      {"other columns", blob, 3, 3, 1, 1, 1},
      {"other rows", blob, 4, 4, 1, 1, 1},
      {"cut blob", Bytes(blob.begin(), blob.end() - 1), 4, 3, 1, 1, 1},
      {"not a legacy blob", Bytes(80, 'x'), 4, 3, 1, 1, 1},
  };
  for (const Case &c : cases) {
    // The output is sized for the request, not for the blob, so even a mismatched request has room
    // for what it names. Two mask bytes cover the largest request, 4 x 4 pixels.
    std::vector<float> out(static_cast<size_t>(c.columns) * c.rows * c.bands * c.valuesPerPixel,
                           -7);
    std::vector<Byte> mask(2, 0x5A);
    EXPECT_EQ(decode(c.buffer, c.columns, c.rows, c.bands, out, &mask, c.valuesPerPixel), c.status)
        << c.what;
  }
}

TEST(LegacyBuffer, TheFirstHeaderIsComparedBeforeThePixelsAreMade) {
  // 20000 x 20000 declared in 67 bytes, decoded as a 10 x 10 raster: refused
  // from the header, without an array of 400 million pixels.
  Bytes b = header(20000, 20000, 0.5);
  append(b, part(0, 0, 1.f, {}));
  append(b, part(1, 1, 0.f, zTileZero()));
  // The baseline is taken before the first decode. An array of 400 million floats would add about
  // 1500 MiB, far above the 20 allowed.
  const long before = legacytest::peakResidentMiB();
  std::vector<float> out(100);
  EXPECT_EQ(decode(b, 10, 10, 1, out), 1);
  // The columns match here and the rows don't, so both must be compared. The refusal has to come
  // before any output, since out has room for 100 values only.
  EXPECT_EQ(decode(b, 20000, 10, 1, out), 1);
  EXPECT_LT(legacytest::peakResidentMiB() - before, 20);

  CntZImage::BufferInfo info;
  ASSERT_EQ(describe(b, info), 0);
  EXPECT_EQ(info.columns, 20000);
  EXPECT_EQ(info.rows, 20000);
  // The count comes from a constant count part, so it is known from the declared size: 20000 x
  // 20000, which still fits an int.
  EXPECT_EQ(info.numValidPixels, 400000000);
  EXPECT_EQ(info.blobSize, 67);
  EXPECT_EQ(info.zMin, 0);
  EXPECT_EQ(info.zMax, 0);
  EXPECT_LT(legacytest::peakResidentMiB() - before, 20);
}

TEST(LegacyBuffer, DescriptionStatuses) {
  const Raster ras = legacytest::makeRaster(4, 3, 2, 1.f, 2.f);
  WriteOptions opt;
  opt.cntForm = CntForm::Mask;
  const Bytes blob = writeBlob(ras, opt);
  const Bytes later = writeBlob(ras, opt, false);
  struct Case {
    const char *what;
    Bytes buffer;
    int status;
    int bands;
    int blobSize;
  };
  Bytes two = blob;
  append(two, later);
  Bytes twoAndCorrupt = two;
  Bytes bad = later;
  // Offset 10 is the low byte of the version, so 11 becomes 12.
  bad[10] = 12; // version
  append(twoAndCorrupt, bad);
  Bytes tail50 = blob;
  tail50.resize(blob.size() + 50, 0);
  Bytes tail51 = blob;
  tail51.resize(blob.size() + 51, 0);
  // Only a bad first blob is an error, and a short one gives 1 here where decoding gives 3.
  // Trouble after a good blob just ends the count, and blobSize then stops at the last good blob.
  const Case cases[] = {
      {"one blob", blob, 0, 1, static_cast<int>(blob.size())},
      {"two blobs", two, 0, 2, static_cast<int>(two.size())},
      {"a corrupt third blob ends the description", twoAndCorrupt, 0, 2,
       static_cast<int>(two.size())},
      {"50 bytes after the blob are not looked at", tail50, 0, 1, static_cast<int>(blob.size())},
      {"51 bytes of garbage after the blob end it", tail51, 0, 1, static_cast<int>(blob.size())},
      {"66 bytes", Bytes(blob.begin(), blob.begin() + 66), 1, 0, 0},
      {"a cut first blob", Bytes(blob.begin(), blob.end() - 1), 1, 0, 0},
      {"a bad header", Bytes(100, 0), 1, 0, 0},
  };
  for (const Case &c : cases) {
    CntZImage::BufferInfo info;
    EXPECT_EQ(describe(c.buffer, info), c.status) << c.what;
    // The zeros in the failing cases are fillers and are not compared.
    if (c.status != 0)
      continue;
    EXPECT_EQ(info.bands, c.bands) << c.what;
    EXPECT_EQ(info.blobSize, c.blobSize) << c.what;
    // Pixels 0, 2, ..., 10 are valid. The number stays 6 with two blobs, as it counts pixels of
    // the shared validity and does not add up over bands.
    EXPECT_EQ(info.numValidPixels, 6) << c.what;
    EXPECT_EQ(info.columns, 4);
    EXPECT_EQ(info.rows, 3);
  }
}

} // namespace
