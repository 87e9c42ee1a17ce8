// The legacy blob reader on hand-built blobs: header, count forms and flags, z
// tile kinds, tile geometry, later bands, and hostile blobs for each guard.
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

class Probe : public CntZImage {
public:
  using CntZImage::numBytesFlt;
  using CntZImage::readFlt;
};

// Reads one blob from a heap of exactly its size; consumed gets the cursor's move.
bool readBlob(CntZImage &img, const Bytes &blob, bool onlyZPart = false, size_t *consumed = nullptr,
              bool onlyHeader = false, double maxZError = 1e12) {
  ExactBuffer buf(blob);
  const Byte *ptr = buf.begin();
  size_t n = buf.size;
  const bool ok = img.read(&ptr, n, maxZError, onlyHeader, onlyZPart);
  if (ok) {
    EXPECT_EQ(n, buf.size - static_cast<size_t>(ptr - buf.begin()));
    if (consumed)
      *consumed = static_cast<size_t>(ptr - buf.begin());
  }
  return ok;
}

struct Info {
  bool ok = false;
  int64_t numValid = -1;
  double zMin = FLT_MAX, zMax = -FLT_MAX;
  size_t consumed = 0;
};

Info describeBlob(CntZImage &img, const Bytes &blob, bool onlyZPart = false) {
  ExactBuffer buf(blob);
  const Byte *ptr = buf.begin();
  size_t n = buf.size;
  Info info;
  info.ok = img.readInfo(&ptr, n, 1e12, onlyZPart, info.numValid, info.zMin, info.zMax);
  info.consumed = static_cast<size_t>(ptr - buf.begin());
  return info;
}

Bytes blobOf(int height, int width, const Bytes &countPart, const Bytes &zPart,
             double maxZError = 0.5) {
  Bytes b = header(height, width, maxZError);
  append(b, countPart);
  append(b, zPart);
  return b;
}

const Bytes kAllValid = part(0, 0, 1.f, {});
const Bytes kNoneValid = part(0, 0, 0.f, {});

TEST(LegacyCntZImage, FixedSizes) {
  EXPECT_EQ(CntZImage::computeNumBytesNeededToReadHeader(true), 51u);
  EXPECT_EQ(CntZImage::computeNumBytesNeededToReadHeader(false), 67u);
  CntZImage img;
  EXPECT_EQ(img.getTypeString(), "CntZImage ");
  EXPECT_EQ(img.getType(), 8);
  EXPECT_EQ(img.getWidth(), 0);
  EXPECT_EQ(img.getHeight(), 0);
  EXPECT_EQ(img.getData(), nullptr);
}

TEST(LegacyCntZImage, NumBytesFlt) {
  struct Case {
    float z;
    int bytes;
  };
  const Case cases[] = {{0, 1},     {-128, 1},   {127, 1},      {128, 2},   {-129, 2},
                        {32767, 2}, {-32768, 2}, {32768, 4},    {1.5f, 4},  {-0.25f, 4},
                        {1e10f, 4}, {NAN, 4},    {INFINITY, 4}, {-1e30f, 4}};
  for (const Case &c : cases)
    EXPECT_EQ(Probe::numBytesFlt(c.z), c.bytes) << c.z;
}

TEST(LegacyCntZImage, ReadFltWidths) {
  const Bytes bytes{0xFE, 0xFF, 0x00, 0x00}; // int8 -2; int16 -2; float bits 0x0000FFFE
  ExactBuffer buf(bytes);
  float z = 0;
  const Byte *ptr = buf.begin();
  size_t n = buf.size;
  ASSERT_TRUE(Probe::readFlt(&ptr, n, z, 1));
  EXPECT_EQ(z, -2.f);
  EXPECT_EQ(n, 3u);
  ptr = buf.begin();
  n = buf.size;
  ASSERT_TRUE(Probe::readFlt(&ptr, n, z, 2));
  EXPECT_EQ(z, -2.f);
  ptr = buf.begin();
  n = buf.size;
  ASSERT_TRUE(Probe::readFlt(&ptr, n, z, 4));
  float expected;
  memcpy(&expected, bytes.data(), 4);
  EXPECT_EQ(z, expected);
  ptr = buf.begin();
  n = buf.size;
  EXPECT_FALSE(Probe::readFlt(&ptr, n, z, 3));
  n = 3;
  EXPECT_FALSE(Probe::readFlt(&ptr, n, z, 4));
}

TEST(LegacyCntZImage, HeaderChecks) {
  const Bytes body = [] {
    Bytes b = kAllValid;
    append(b, part(1, 1, 0.f, zTileZero()));
    return b;
  }();
  struct Case {
    const char *what;
    Bytes header;
    bool ok;
  };
  const Case cases[] = {
      {"valid", header(3, 4, 0.5), true},
      {"version 10", header(3, 4, 0.5, 10), false},
      {"version 12", header(3, 4, 0.5, 12), false},
      {"image type 7", header(3, 4, 0.5, 11, 7), false},
      {"height 20001", header(20001, 4, 0.5), false},
      {"width 20001", header(3, 20001, 0.5), false},
      {"maxZError 2e12 above the limit 1e12", header(3, 4, 2e12), false},
      {"maxZError NaN", header(3, 4, NAN), false},
      {"type string", header(3, 4, 0.5, 11, 8, "CntZImagE "), false},
      {"type string without blank", header(3, 4, 0.5, 11, 8, "CntZImage_"), false},
  };
  for (const Case &c : cases) {
    Bytes blob = c.header;
    append(blob, body);
    CntZImage img;
    EXPECT_EQ(readBlob(img, blob), c.ok) << c.what;
    CntZImage img2;
    EXPECT_EQ(readBlob(img2, blob, false, nullptr, true), c.ok) << c.what << " (header only)";
    EXPECT_EQ(describeBlob(img2, blob).ok, c.ok) << c.what << " (description)";
  }
}

TEST(LegacyCntZImage, HeaderOnlyStopsAfterThirtyFourBytesAndLeavesThePixels) {
  Bytes blob = header(20000, 19999, 0.25); // header alone: nothing else is needed
  CntZImage img;
  size_t consumed = 0;
  ASSERT_TRUE(readBlob(img, blob, false, &consumed, true));
  EXPECT_EQ(consumed, 34u);
  EXPECT_EQ(img.getHeaderInfo().height, 20000);
  EXPECT_EQ(img.getHeaderInfo().width, 19999);
  EXPECT_EQ(img.getHeaderInfo().maxZError, 0.25);
  EXPECT_EQ(img.getHeaderInfo().version, 11);
  EXPECT_EQ(img.getData(), nullptr); // no pixel array was made
  EXPECT_EQ(img.getWidth(), 0);
  blob.pop_back();
  EXPECT_FALSE(readBlob(img, blob, false, nullptr, true));
}

TEST(LegacyCntZImage, SizeBelowOneFailsWhenPixelsAreMade) {
  for (auto hw : {std::pair<int, int>{0, 4}, {3, 0}, {-1, 4}, {3, -5}}) {
    const Bytes blob = blobOf(hw.first, hw.second, kAllValid, part(1, 1, 0, zTileZero()));
    CntZImage img;
    EXPECT_TRUE(readBlob(img, blob, false, nullptr, true));
    EXPECT_FALSE(readBlob(img, blob));
    EXPECT_FALSE(describeBlob(img, blob).ok);
  }
}

TEST(LegacyCntZImage, CountPartWithoutTiles) {
  // partBytes 0: every count is the part's maxValue.
  {
    CntZImage img;
    ASSERT_TRUE(
        readBlob(img, blobOf(2, 3, part(0, 0, 1.f, {}), part(1, 1, 7.f, zTileConst(7, 1)))));
    EXPECT_TRUE(img.isAllValid());
    for (int k = 0; k < 6; k++) {
      EXPECT_EQ(img.getData()[k].cnt, 1.f);
      EXPECT_EQ(img.getData()[k].z, 7.f);
    }
  }
  for (float maxValue : {0.f, -1.f, NAN}) {
    CntZImage img;
    ASSERT_TRUE(
        readBlob(img, blobOf(2, 3, part(0, 0, maxValue, {}), part(1, 1, 7.f, zTileConst(7, 1)))));
    EXPECT_FALSE(img.isAllValid());
    for (int k = 0; k < 6; k++) {
      EXPECT_FALSE(img.getData()[k].cnt > 0);
      EXPECT_EQ(img.getData()[k].z, 0.f); // the z tile writes valid pixels only
    }
  }
  // partBytes above 0: a run-length-coded bit mask, pixel k at bit 128 >> (k % 8) of byte k / 8.
  {
    const int w = 5, h = 3;       // 15 pixels: 2 mask bytes
    const Bytes mask{0xA5, 0x3D}; // the last bit is a spare bit
    CntZImage img;
    ASSERT_TRUE(readBlob(
        img, blobOf(h, w, part(0, 0, 1.f, rleStream(mask)), part(1, 1, 2.f, zTileConst(2, 1)))));
    EXPECT_FALSE(img.isAllValid());
    for (int k = 0; k < w * h; k++) {
      const bool bit = (mask[k / 8] >> (7 - k % 8)) & 1;
      EXPECT_EQ(img.getData()[k].cnt, bit ? 1.f : 0.f) << k;
      EXPECT_EQ(img.getData()[k].z, bit ? 2.f : 0.f) << k;
    }
    const Info info = describeBlob(
        img, blobOf(h, w, part(0, 0, 1.f, rleStream(mask)), part(1, 1, 2.f, zTileConst(2, 1))));
    EXPECT_TRUE(info.ok);
    EXPECT_EQ(info.numValid, 8); // 1010 0101 0011 110(1): 4 + 4
  }
  // The stream is bounded by its part's byte count only: a 2-pixel mask takes a
  // 5-byte stream, more than twice the pixel count.
  {
    const Bytes blob =
        blobOf(1, 2, part(0, 0, 1.f, rleStream({0x40})), part(1, 1, 0, zTileConst(4, 1)));
    ASSERT_EQ(blob.size(), 34u + 16 + 5 + 16 + 2);
    CntZImage img;
    ASSERT_TRUE(readBlob(img, blob));
    EXPECT_EQ(img.getData()[0].cnt, 0.f);
    EXPECT_EQ(img.getData()[1].cnt, 1.f);
    EXPECT_EQ(img.getData()[1].z, 4.f);
    EXPECT_EQ(describeBlob(img, blob).numValid, 1);
  }
  // A mask stream that is corrupt, yields too few or too many bytes, or lacks its end code.
  {
    const Bytes good = rleStream({0xFF, 0x80});
    const Bytes cases[] = {
        rleStream({0xFF}), rleStream({0xFF, 0x80, 0x00}), Bytes(good.begin(), good.end() - 2),
        Bytes{0x05, 0x00, 0xFF, 0x80, 0x00, 0x80}, // literal count 5 with 2 bytes
    };
    for (const Bytes &stream : cases) {
      CntZImage img;
      const Bytes blob = blobOf(1, 9, part(0, 0, 1.f, stream), part(1, 1, 0, zTileZero()));
      EXPECT_FALSE(readBlob(img, blob));
      EXPECT_FALSE(describeBlob(img, blob).ok);
    }
  }
}

// Count tiles of every flag, on a 4 x 6 image in 2 x 3 tiles of 2 x 2 pixels.
TEST(LegacyCntZImage, CountTileFlags) {
  struct Case {
    const char *what;
    Bytes tile;
    std::vector<float> counts; // the tile's 4 counts after reading
  };
  const Case cases[] = {
      {"2: counts stay 0", cntTileFlag(2), {0, 0, 0, 0}},
      {"3: counts -1", cntTileFlag(3), {-1, -1, -1, -1}},
      {"4: counts 1", cntTileFlag(4), {1, 1, 1, 1}},
      {"0: raw floats", cntTileRaw({0.5f, -2, 0, 3e38f}), {0.5f, -2, 0, 3e38f}},
      {"1: float offset", cntTileStuffed(-1.5f, 4, {0, 1, 2, 3}), {-1.5f, -0.5f, 0.5f, 1.5f}},
      {"0x41: 16-bit offset", cntTileStuffed(-300, 2, {0, 300, 301, 600}), {-300, 0, 1, 300}},
      {"0x81: 8-bit offset", cntTileStuffed(-2, 1, {1, 2, 3, 4}), {-1, 0, 1, 2}},
      {"0x43: not a constant but a 16-bit offset and a block",
       cntTileStuffed(1, 2, {0, 1, 0, 1}, 3),
       {1, 2, 1, 2}},
      {"0x02 with bits 6 and 7 = 2: an 8-bit offset and a block",
       cntTileStuffed(0, 1, {1, 0, 1, 0}, 2),
       {1, 0, 1, 0}},
      {"extra values are ignored", cntTileStuffed(0, 1, {1, 0, 1, 0, 7, 7}), {1, 0, 1, 0}},
      {"bit width 0: every count is the offset",
       [] {
         Bytes t{static_cast<uint8_t>(1 | offsetCode(1)), 3};
         append(t, bitStuffedBlock({}, 0, 2, 4));
         return t;
       }(),
       {3, 3, 3, 3}},
  };
  for (const Case &c : cases) {
    // The tile under test is the middle one of the top row; the others are flag 4.
    Bytes body = cntTileFlag(4);
    append(body, c.tile);
    for (int t = 0; t < 4; t++)
      append(body, cntTileFlag(4));
    const Bytes blob = blobOf(4, 6, part(2, 3, 1.f, body), part(1, 1, 9.f, zTileConst(9, 1)));
    CntZImage img;
    ASSERT_TRUE(readBlob(img, blob)) << c.what;
    int validInTile = 0;
    for (int i = 0; i < 2; i++)
      for (int j = 2; j < 4; j++) {
        const CntZ &p = img.getData()[i * 6 + j];
        const float cnt = c.counts[(i * 2 + j - 2)];
        EXPECT_EQ(p.cnt, cnt) << c.what;
        EXPECT_EQ(p.z, cnt > 0 ? 9.f : 0.f) << c.what;
        validInTile += cnt > 0;
      }
    EXPECT_EQ(img.getData()[0].cnt, 1.f);
    const Info info = describeBlob(img, blob);
    ASSERT_TRUE(info.ok) << c.what;
    EXPECT_EQ(info.numValid, 20 + validInTile) << c.what;
  }

  // Flags whose low six bits are above 4 are invalid; so is offset width code 3.
  for (uint8_t flag : {5, 6, 63, 0x45, 0x85, 0xC1, 0xC4}) {
    Bytes body{flag, 0, 0, 0, 0, 0x80, 4};
    const Bytes blob = blobOf(2, 2, part(1, 1, 1.f, body), part(1, 1, 0, zTileZero()));
    CntZImage img;
    EXPECT_FALSE(readBlob(img, blob)) << int(flag);
    EXPECT_FALSE(describeBlob(img, blob).ok) << int(flag);
  }
  // A block with fewer values than the tile's pixels, and raw counts cut short.
  for (const Bytes &tile : {cntTileStuffed(0, 1, {1, 1, 1}), Bytes{0, 0, 0, 0x80, 0x3F}}) {
    const Bytes blob = blobOf(2, 2, part(1, 1, 1.f, tile), part(1, 1, 0, zTileZero()));
    CntZImage img;
    EXPECT_FALSE(readBlob(img, blob));
    EXPECT_FALSE(describeBlob(img, blob).ok);
  }
}

TEST(LegacyCntZImage, ZTileKinds) {
  // 2 x 3 pixels, the middle column invalid: values of valid pixels in pixel order.
  const Bytes counts = part(1, 1, 1.f, cntTileRaw({1, 0, 1, 1, 0, 1}));
  struct Case {
    const char *what;
    Bytes zPart;
    double maxZError;
    std::vector<float> z; // the 4 valid values
  };
  const Case cases[] = {
      {"0: raw floats", part(1, 1, 9, zTileRaw({1.25f, -2, 1e30f, 0})), 0.5, {1.25f, -2, 1e30f, 0}},
      {"1: offset + value x 2 x maxZError",
       part(1, 1, 100, zTileStuffed(10, 1, {0, 1, 2, 5})),
       0.5,
       {10, 11, 12, 15}},
      {"1: rounded to float after the double sum",
       part(1, 1, 100, zTileStuffed(0.1f, 4, {0, 1, 3, 7})),
       0.05,
       {0.1f, static_cast<float>(double(0.1f) + 1 * 2 * 0.05),
        static_cast<float>(double(0.1f) + 3 * 2 * 0.05),
        static_cast<float>(double(0.1f) + 7 * 2 * 0.05)}},
      {"1: clipped to the part's maxValue",
       part(1, 1, 11.5f, zTileStuffed(10, 1, {0, 1, 2, 5})),
       0.5,
       {10, 11, 11.5f, 11.5f}},
      {"1: 16-bit offset",
       part(1, 1, 1e6f, zTileStuffed(-1000, 2, {0, 1000, 2000, 3})),
       0.5,
       {-1000, 0, 1000, -997}},
      {"1: bit width 0 gives the offset",
       [] {
         Bytes t{static_cast<uint8_t>(1 | offsetCode(1)), 5};
         append(t, bitStuffedBlock({}, 0, 2, 4));
         return part(1, 1, 9, t);
       }(),
       0.5,
       {5, 5, 5, 5}},
      {"2: zero", part(1, 1, 9, zTileZero()), 0.5, {0, 0, 0, 0}},
      {"3: constant, 8-bit offset", part(1, 1, 9, zTileConst(-7, 1)), 0.5, {-7, -7, -7, -7}},
      {"0x43: constant, 16-bit offset",
       part(1, 1, 9, zTileConst(1234, 2)),
       0.5,
       {1234, 1234, 1234, 1234}},
      {"3: constant, float offset",
       part(1, 1, 9, zTileConst(2.5f, 4)),
       0.5,
       {2.5f, 2.5f, 2.5f, 2.5f}},
  };
  for (const Case &c : cases) {
    const Bytes blob = blobOf(2, 3, counts, c.zPart, c.maxZError);
    CntZImage img;
    ASSERT_TRUE(readBlob(img, blob)) << c.what;
    const int validPixels[] = {0, 2, 3, 5};
    for (int v = 0; v < 4; v++)
      EXPECT_EQ(img.getData()[validPixels[v]].z, c.z[v]) << c.what << " value " << v;
    EXPECT_EQ(img.getData()[1].z, 0.f);
    const Info info = describeBlob(img, blob);
    ASSERT_TRUE(info.ok) << c.what;
    EXPECT_EQ(info.numValid, 4);
    EXPECT_EQ(info.zMin, *std::min_element(c.z.begin(), c.z.end())) << c.what;
    EXPECT_EQ(info.zMax, *std::max_element(c.z.begin(), c.z.end())) << c.what;
  }

  // Invalid kinds and widths, blocks with too few values, raw values cut short.
  const Bytes bad[] = {
      Bytes{4},
      Bytes{63},
      Bytes{0x44},
      Bytes{0xC3, 0, 0, 0, 0},
      Bytes{0xC1, 0, 0x80, 4},
      zTileStuffed(0, 1, {1, 2, 3}), // 3 values for 4 valid pixels
      zTileRaw({1, 2, 3}),
      Bytes{3 | 0x40, 1}, // 16-bit offset cut short
  };
  for (const Bytes &tile : bad) {
    const Bytes blob = blobOf(2, 3, counts, part(1, 1, 9, tile));
    CntZImage img;
    EXPECT_FALSE(readBlob(img, blob));
    EXPECT_FALSE(describeBlob(img, blob).ok);
  }
}

TEST(LegacyCntZImage, BitWidthZeroNeverReusesTheValuesOfAnEarlierTile) {
  // Tile 1 leaves values 9 9 in the scratch list; tile 2's block of width 0 must give zeros.
  Bytes z = zTileStuffed(0, 1, {9, 9});
  Bytes t2{static_cast<uint8_t>(1 | offsetCode(1)), 0};
  append(t2, bitStuffedBlock({}, 0, 2, 2));
  append(z, t2);
  const Bytes blob = blobOf(1, 4, kAllValid, part(1, 2, 100, z));
  CntZImage img;
  ASSERT_TRUE(readBlob(img, blob));
  const float expected[] = {9, 9, 0, 0};
  for (int k = 0; k < 4; k++)
    EXPECT_EQ(img.getData()[k].z, expected[k]) << k;
}

TEST(LegacyCntZImage, TileGeometry) {
  struct Case {
    int height, width, tilesVert, tilesHori;
    std::vector<int> rowStarts; // first row of each tile row
    std::vector<int> colStarts;
  };
  const Case cases[] = {
      {10, 1, 3, 1, {0, 3, 6, 9}, {0}},             // tile rows of 3, 3, 3 and 1
      {9, 1, 3, 1, {0, 3, 6}, {0}},                 // the remainder row of 0 rows is skipped
      {11, 7, 4, 3, {0, 2, 4, 6, 8}, {0, 2, 4, 6}}, // remainders of 3 rows and 1 column
      {5, 5, 5, 5, {0, 1, 2, 3, 4}, {0, 1, 2, 3, 4}},
      {4, 6, 1, 1, {0}, {0}},
  };
  for (const Case &c : cases) {
    // Each z tile is a constant: 100 x tile row + tile column.
    Bytes z;
    for (size_t r = 0; r < c.rowStarts.size(); r++)
      for (size_t t = 0; t < c.colStarts.size(); t++)
        append(z, zTileConst(static_cast<float>(100 * r + t), 2));
    const Bytes blob =
        blobOf(c.height, c.width, kAllValid, part(c.tilesVert, c.tilesHori, 1e4f, z));
    CntZImage img;
    size_t consumed = 0;
    ASSERT_TRUE(readBlob(img, blob, false, &consumed)) << c.height << " / " << c.tilesVert;
    EXPECT_EQ(consumed, blob.size());
    for (int i = 0; i < c.height; i++)
      for (int j = 0; j < c.width; j++) {
        const int r = static_cast<int>(std::upper_bound(c.rowStarts.begin(), c.rowStarts.end(), i) -
                                       c.rowStarts.begin()) -
                      1;
        const int t = static_cast<int>(std::upper_bound(c.colStarts.begin(), c.colStarts.end(), j) -
                                       c.colStarts.begin()) -
                      1;
        ASSERT_EQ(img.getData()[i * c.width + j].z, 100.f * r + t) << i << "," << j;
      }
    // One tile fewer is short of bytes.
    z.resize(z.size() - 3);
    CntZImage img2;
    EXPECT_FALSE(readBlob(
        img2, blobOf(c.height, c.width, kAllValid, part(c.tilesVert, c.tilesHori, 1e4f, z))));
  }
}

TEST(LegacyCntZImage, TileCounts) {
  struct Case {
    const char *what;
    int tilesVert, tilesHori;
    bool ok;
  };
  // Image 4 x 6 (rows x columns), all valid; the z part is one constant tile
  // byte pair per tile where tiles are read.
  const Case cases[] = {
      {"z part with tileRowCount 0", 0, 1, false},
      {"z part with tileColumnCount 0", 1, 0, false},
      {"z part with both 0", 0, 0, false},
      {"0 and negative", 0, -1, false},
      {"negative and 0", -3, 0, false},
      {"more tile rows than rows", 5, 1, false},
      {"more tile columns than columns", 1, 7, false},
      {"INT_MAX tile rows", INT_MAX, 1, false},
      {"as many as the image", 4, 6, true},
      {"negative: no tiles", -1, 2, true},
      {"INT_MIN: no tiles", INT_MIN, INT_MIN, true},
  };
  for (const Case &c : cases) {
    Bytes z;
    if (c.tilesVert > 0 && c.tilesHori > 0 && c.tilesVert <= 4 && c.tilesHori <= 6)
      for (int t = 0; t < c.tilesVert * c.tilesHori; t++)
        append(z, zTileConst(5, 1));
    else
      z = Bytes(8, 3); // bytes that would read as constant tiles
    const Bytes blob = blobOf(4, 6, kAllValid, part(c.tilesVert, c.tilesHori, 9, z));
    CntZImage img;
    EXPECT_EQ(readBlob(img, blob), c.ok) << c.what;
    EXPECT_EQ(describeBlob(img, blob).ok, c.ok) << c.what;
    if (c.ok) {
      CntZImage img2;
      ASSERT_TRUE(readBlob(img2, blob));
      EXPECT_EQ(img2.getData()[23].z, c.tilesVert > 0 ? 5.f : 0.f) << c.what; // no tiles: z stays 0
    }
  }
  // The same counts in a count part (both 0 is the form without tiles).
  for (const Case &c : cases) {
    if (c.tilesVert == 0 && c.tilesHori == 0)
      continue;
    Bytes body;
    if (c.ok && c.tilesVert > 0)
      for (int t = 0; t < c.tilesVert * c.tilesHori; t++)
        append(body, cntTileFlag(4));
    else
      body = Bytes(8, 4);
    const Bytes blob =
        blobOf(4, 6, part(c.tilesVert, c.tilesHori, 1, body), part(1, 1, 9, zTileConst(5, 1)));
    CntZImage img;
    EXPECT_EQ(readBlob(img, blob), c.ok) << "count part: " << c.what;
    const Info info = describeBlob(img, blob);
    EXPECT_EQ(info.ok, c.ok) << "count part: " << c.what;
    if (c.ok)
      EXPECT_EQ(info.numValid, c.tilesVert > 0 ? 24 : 0)
          << c.what; // no count tiles: no valid pixel
  }
}

TEST(LegacyCntZImage, PartByteCounts) {
  const Bytes zTiles = zTileConst(5, 1);
  struct Case {
    const char *what;
    Bytes blob;
    bool ok;
  };
  Bytes trailing = blobOf(2, 2, kAllValid, part(1, 1, 9, zTiles, 3)); // one unused part byte
  trailing.push_back(0x77);
  const Case cases[] = {
      {"exact", blobOf(2, 2, kAllValid, part(1, 1, 9, zTiles)), true},
      {"unused bytes at the end of a part are skipped", trailing, true},
      {"negative z part bytes", blobOf(2, 2, kAllValid, part(1, 1, 9, zTiles, -1)), false},
      {"negative count part bytes",
       blobOf(2, 2, part(1, 1, 1, cntTileFlag(4), -2), part(1, 1, 9, zTiles)), false},
      {"z part bytes beyond the blob", blobOf(2, 2, kAllValid, part(1, 1, 9, zTiles, 3)), false},
      {"z part bytes INT_MAX", blobOf(2, 2, kAllValid, part(1, 1, 9, zTiles, INT_MAX)), false},
      {"count part bytes INT_MAX",
       blobOf(2, 2, part(1, 1, 1, cntTileFlag(4), INT_MAX), part(1, 1, 9, zTiles)), false},
      // A tile that would continue past its part's byte count into the next part's bytes.
      // Tiles that would continue past their part's byte count into the bytes after it.
      {"count tile reaching into the z part",
       blobOf(2, 2, part(1, 1, 1, Bytes{0}, 1), part(1, 1, 9, zTiles)), false},
      {"z tile reaching past its part", blobOf(2, 2, kAllValid, part(1, 1, 9, zTiles, 1)), false},
  };
  for (const Case &c : cases) {
    CntZImage img;
    size_t consumed = 0;
    EXPECT_EQ(readBlob(img, c.blob, false, &consumed), c.ok) << c.what;
    if (c.ok)
      EXPECT_EQ(consumed, c.blob.size()) << c.what;
    EXPECT_EQ(describeBlob(img, c.blob).ok, c.ok) << c.what;
  }
}

TEST(LegacyCntZImage, LaterBandsKeepTheFirstCounts) {
  // First blob: 2 x 3, counts 1 0 1 / 0 1 1; values 1..6 raw.
  const Bytes first = blobOf(2, 3, part(1, 1, 1, cntTileRaw({1, 0, 1, 0, 1, 1})),
                             part(1, 1, 9, zTileRaw({1, 3, 5, 6})));
  // Second blob: z part only, its own header claims another size that nobody compares.
  Bytes second = header(7, 1, 0.5);
  append(second, part(1, 1, 99, zTileRaw({10, 30, 50, 60})));
  CntZImage img;
  ASSERT_TRUE(readBlob(img, first));
  size_t consumed = 0;
  ASSERT_TRUE(readBlob(img, second, true, &consumed));
  EXPECT_EQ(consumed, second.size());
  EXPECT_EQ(img.getWidth(), 3);
  EXPECT_EQ(img.getHeight(), 2);
  const float cnt[] = {1, 0, 1, 0, 1, 1};
  const float z[] = {10, 0, 30, 0, 50, 60};
  for (int k = 0; k < 6; k++) {
    EXPECT_EQ(img.getData()[k].cnt, cnt[k]);
    EXPECT_EQ(img.getData()[k].z, z[k]);
  }
  // A z-only blob with nothing read before it fails.
  CntZImage fresh;
  EXPECT_FALSE(readBlob(fresh, second, true));
  EXPECT_FALSE(describeBlob(fresh, second, true).ok);
  // The description keeps the counts the same way.
  CntZImage d;
  ASSERT_TRUE(describeBlob(d, first).ok);
  const Info info = describeBlob(d, second, true);
  ASSERT_TRUE(info.ok);
  EXPECT_EQ(info.numValid, 4);
  EXPECT_EQ(info.zMin, 10);
  EXPECT_EQ(info.zMax, 60);
}

TEST(LegacyCntZImage, NullCursorFails) {
  CntZImage img;
  size_t n = 100;
  EXPECT_FALSE(img.read(nullptr, n, 1e12));
  const Byte *ptr = nullptr;
  EXPECT_FALSE(img.read(&ptr, n, 1e12));
  int64_t v = 0;
  double a = 0, b = 0;
  EXPECT_FALSE(img.readInfo(nullptr, n, 1e12, false, v, a, b));
  EXPECT_FALSE(img.readInfo(&ptr, n, 1e12, false, v, a, b));
}

} // namespace
