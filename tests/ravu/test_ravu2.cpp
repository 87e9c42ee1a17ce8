// Band blob frame (header, mask block, checksum) and the body drivers of Ravu2,
// driven by setting the members that the encoder's path choice leaves.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "BlobBuilder.h"
#include "Ravu2.h"

namespace RavuNS {
// Reaches the members that the path choice sets for a band.
class Ravu2TestAccess {
public:
  // The accessors return references, so a test can plan a band by assigning through them before
  // Encode, or look at what Decode left behind. The references stay tied to the Ravu2 object they
  // came from.
  static Ravu2::HeaderInfo &Header(Ravu2 &r) { return r.headerInfo; }
  static std::vector<double> &ZMin(Ravu2 &r) { return r.zMinVec; }
  static std::vector<double> &ZMax(Ravu2 &r) { return r.zMaxVec; }
  static bool &Raw(Ravu2 &r) { return r.writeRawOneSweep; }
  static Ravu2::ImageEncodeMode &Mode(Ravu2 &r) { return r.imageEncodeMode; }
  static bool &EncodeMask(Ravu2 &r) { return r.encodeMask; }
};
} // namespace RavuNS

using namespace RavuNS;
using namespace ravutest;
using Access = Ravu2TestAccess;

namespace {

// The buffer exceeds the longest header (66 bytes), and WriteHeader moves p past what it wrote, so
// the distance from the start gives the real length. The 0xEE filler would show up in the
// comparisons if a field within that length were skipped.
Bytes Written(Ravu2::HeaderInfo hd) {
  Bytes out(100, 0xEE);
  Byte *p = out.data();
  EXPECT_TRUE(Ravu2::WriteHeader(&p, hd));
  out.resize(size_t(p - out.data()));
  return out;
}

// Nearly every field gets a value of its own, so two swapped fields would show. Three values per
// pixel are set only from version 4 on, because the layouts of versions 2 and 3 have no field for
// that count.
Ravu2::HeaderInfo SampleHeader(int version) {
  Ravu2::HeaderInfo hd;
  hd.version = version;
  hd.rows = 0x11;
  hd.columns = 0x22;
  hd.valuesPerPixel = version >= 4 ? 3 : 1;
  hd.numValidPixels = 0x33;
  hd.tileSize = 8;
  hd.blobSize = 0x1234;
  hd.dataType = Ravu2::Float;
  hd.maxZError = 0.25;
  hd.zMin = -1.5;
  hd.zMax = 2.5;
  return hd;
}

} // namespace

TEST(Ravu2Header, LayoutOfEachVersion) {
  struct Case {
    int version;
    size_t length, rowsAt, columnsAt, vppAt, validAt, blobSizeAt, typeAt, maxErrAt;
  };
  // The signature takes 6 bytes and the version 4, so version 2 has its rows at 10. Version 3 puts
  // a 4-byte checksum there and moves the rest to 14; version 4 adds the values per pixel at 22,
  // moving the valid count from 22 to 26. An offset of 0 in the vppAt column means that the field
  // is absent.
  const Case cases[] = {
      {2, 58, 10, 14, 0, 18, 26, 30, 34},
      {3, 62, 14, 18, 0, 22, 30, 34, 38},
      {4, 66, 14, 18, 22, 26, 34, 38, 42},
      {5, 66, 14, 18, 22, 26, 34, 38, 42},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.version);
    Ravu2::HeaderInfo hd = SampleHeader(c.version);
    EXPECT_EQ(Ravu2::ComputeNumBytesHeaderToWrite(hd), c.length);
    Bytes b = Written(hd);
    ASSERT_EQ(b.size(), c.length);
    EXPECT_EQ(std::string(b.begin(), b.begin() + 6), "Ravu2 ");
    EXPECT_EQ(Get<int32_t>(&b[6]), c.version);
    // WriteHeader leaves the checksum at 0, since the checksum can only be computed once the whole
    // blob is there.
    if (c.version >= 3)
      EXPECT_EQ(Get<uint32_t>(&b[10]), 0u);
    EXPECT_EQ(Get<int32_t>(&b[c.rowsAt]), 0x11);
    EXPECT_EQ(Get<int32_t>(&b[c.columnsAt]), 0x22);
    if (c.vppAt)
      EXPECT_EQ(Get<int32_t>(&b[c.vppAt]), 3);
    EXPECT_EQ(Get<int32_t>(&b[c.validAt]), 0x33);
    EXPECT_EQ(Get<int32_t>(&b[c.blobSizeAt]), 0x1234);
    EXPECT_EQ(Get<int32_t>(&b[c.typeAt]), 6);
    EXPECT_EQ(Get<double>(&b[c.maxErrAt]), 0.25);
    // The error, the minimum and the maximum are adjacent doubles, so the maximum lies 16 bytes
    // after the error.
    EXPECT_EQ(Get<double>(&b[c.maxErrAt + 16]), 2.5);
    // Comparing against the header from the test helper also covers the tile size and the minimum,
    // which the single reads above leave out.
    EXPECT_EQ(b, WriteHeader({c.version, 0x11, 0x22, c.version >= 4 ? 3 : 1, 0x33, 8, 0x1234, 6,
                              0.25, -1.5, 2.5}));

    // Read back, at an odd offset.
    Bytes shifted(1, 0);
    shifted.insert(shifted.end(), b.begin(), b.end());
    // Starting one byte into the buffer makes the multi-byte fields unaligned in memory, so a
    // reader that cast the pointer instead of copying bytes could fail here.
    const Byte *p = shifted.data() + 1;
    size_t n = b.size();
    Ravu2::HeaderInfo back;
    ASSERT_TRUE(Ravu2::ReadHeader(&p, n, back));
    // ReadHeader lowers n by what it consumed, and the input held exactly one header.
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(back.valuesPerPixel, c.version >= 4 ? 3 : 1);
    EXPECT_EQ(back.zMin, -1.5);
    EXPECT_EQ(back.dataType, Ravu2::Float);
  }
}

TEST(Ravu2Header, ReaderRefusesBadFields) {
  struct Case {
    const char *name;
    size_t at; // offset in a version 5 header
    int32_t value;
  };
  // The limits come from the good header below: 4 x 5 pixels make 21 valid ones impossible, and 66
  // header bytes plus the 4-byte mask count make 69 too small for a blob. The type -1 is
  // 0xFFFFFFFF when read as unsigned. The last case asks for 20 x (2^31 - 1) values, far more than
  // an int can count.
  const Case cases[] = {
      {"version -1", 6, -1},
      {"version 6", 6, 6},
      {"rows 0", 14, 0},
      {"columns -3", 18, -3},
      {"values per pixel 0", 22, 0},
      {"valid count -1", 26, -1},
      {"valid count above rows x columns", 26, 4 * 5 + 1},
      {"tile size 0", 30, 0},
      {"blob size 0", 34, 0},
      {"blob size below header and mask count", 34, 69},
      {"data type 8", 38, 8},
      {"data type above 2^31", 38, -1},
      {"2^31 values per band", 22, 0x7FFFFFFF},
  };
  // The fields are version, rows, columns, values per pixel, valid pixels, tile size, blob size,
  // data type, error, minimum and maximum. This header must be accepted first, or the refusals
  // below would prove nothing about the altered field.
  const Bytes good = WriteHeader({5, 4, 5, 1, 20, 8, 70, 6, 0.5, 0, 0});
  {
    const Byte *p = good.data();
    size_t n = good.size();
    Ravu2::HeaderInfo hd;
    ASSERT_TRUE(Ravu2::ReadHeader(&p, n, hd));
  }
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Bytes b = good;
    // One field is replaced in a fresh copy, so a refusal can be traced to that field alone.
    std::memcpy(&b[c.at], &c.value, 4);
    const Byte *p = b.data();
    size_t n = b.size();
    Ravu2::HeaderInfo hd;
    EXPECT_FALSE(Ravu2::ReadHeader(&p, n, hd));
    // A refused header must leave the cursor and the remaining count as they were, so that the
    // caller still stands at the start of the blob.
    EXPECT_EQ(p, b.data());
    EXPECT_EQ(n, b.size());
  }
  // The largest counts: the value count is formed without overflow (2^93).
  {
    Bytes b = good;
    for (size_t at : {14, 18, 22})
      std::memcpy(&b[at], "\xFF\xFF\xFF\x7F", 4);
    Ravu2::HeaderInfo hd;
    EXPECT_FALSE(Ravu2::GetHeaderInfo(b.data(), b.size(), hd));
  }
  // Prefixes of 0 to 65 bytes are tried, so the cut falls inside every field as well as between
  // fields.
  for (size_t len = 0; len < good.size(); len++) {
    Ravu2::HeaderInfo hd;
    EXPECT_FALSE(Ravu2::GetHeaderInfo(good.data(), len, hd)) << len;
  }
  Bytes badSig = good;
  // Index 5 is the space that ends the signature, so the reader has to compare all six characters.
  badSig[5] = 'x';
  Ravu2::HeaderInfo hd;
  EXPECT_FALSE(Ravu2::GetHeaderInfo(badSig.data(), badSig.size(), hd));
  EXPECT_FALSE(Ravu2::GetHeaderInfo(nullptr, 100, hd));

  // Versions 0 and 1 are read with the layout of version 2.
  Bytes v1 = WriteHeader({2, 4, 5, 1, 20, 8, 70, 6, 0.5, 0, 0});
  // The version is a little-endian int at offset 6, so changing its low byte turns 2 into 1.
  v1[6] = 1;
  ASSERT_TRUE(Ravu2::GetHeaderInfo(v1.data(), v1.size(), hd));
  EXPECT_EQ(hd.version, 1);
  EXPECT_EQ(hd.columns, 5);
}

TEST(Ravu2Checksum, FletcherValues) {
  const Byte abc[] = {'a', 'b', 'c'};
  // Traced with both sums starting at 0xFFFF and big-endian words, the odd last byte being a high
  // byte: 0x6162 gives sums 0x16161 and 0x26160, then 0x6300 gives 0x1C461 and 0x425C1. Folding
  // the carries leaves 0xC462 and 0x25C5, with the second sum in the upper half.
  EXPECT_EQ(Ravu2::ComputeChecksumFletcher32(abc, 3), 0x25C5C462u);
  // Without input both 16-bit sums keep their start value of 0xFFFF.
  EXPECT_EQ(Ravu2::ComputeChecksumFletcher32(abc, 0), 0xFFFFFFFFu);
  std::mt19937 rng(3);
  // 718 bytes are 359 words, the customary block length after which Fletcher-32 folds its 32-bit
  // sums before they can overflow. The lengths lie around one and two blocks, and odd ones end in
  // a half word.
  for (size_t len : {1u, 2u, 717u, 718u, 719u, 720u, 1436u, 1437u, 5000u}) {
    Bytes b(len);
    for (auto &x : b)
      x = Byte(rng() | 0xC0); // large words stress the block folding
    EXPECT_EQ(Ravu2::ComputeChecksumFletcher32(b.data(), len), Fletcher32(b.data(), len)) << len;
  }
  // The word 0xFFFF is the largest and also 0 modulo 65535. End-around folding keeps such sums at
  // 0xFFFF, whereas a true modulo would give 0, so this input tells the two apart.
  Bytes ff(2000, 0xFF);
  EXPECT_EQ(Ravu2::ComputeChecksumFletcher32(ff.data(), ff.size()),
            Fletcher32(ff.data(), ff.size()));
}

TEST(Ravu2Setup, VersionsAndValuesPerPixel) {
  Ravu2 r;
  EXPECT_EQ(r.GetHeader().version, 5);
  for (int v : {2, 3, 4, 5})
    EXPECT_TRUE(r.SetEncoderToOldVersion(v)) << v;
  // Versions 0 and 1 can be read but not written.
  for (int v : {-1, 0, 1, 6})
    EXPECT_FALSE(r.SetEncoderToOldVersion(v)) << v;

  // Two values per pixel are accepted because the last version accepted above was 5. From then on
  // versions 2 and 3, which cannot record that count, must be refused; r3 below checks the same
  // rule with the two calls in the other order.
  ASSERT_TRUE(r.Set(2, 4, 4));
  EXPECT_FALSE(r.SetEncoderToOldVersion(2));
  EXPECT_FALSE(r.SetEncoderToOldVersion(3));
  EXPECT_TRUE(r.SetEncoderToOldVersion(4));

  Ravu2 r3;
  ASSERT_TRUE(r3.SetEncoderToOldVersion(3));
  EXPECT_FALSE(r3.Set(2, 4, 4));
  ASSERT_TRUE(r3.SetEncoderToOldVersion(4));
  EXPECT_TRUE(r3.Set(2, 4, 4));
  EXPECT_EQ(r3.GetHeader().numValidPixels, 16);

  // The bits run from the highest of each byte down, in raster order: 0xA0 is 1010 0000, and the
  // lowest bit of the second byte is pixel 15.
  const Byte mask[2] = {0xA0, 0x01}; // pixels 0, 2 and 15 of 4 x 4
  Ravu2 m(1, 4, 4, mask);
  EXPECT_EQ(m.GetHeader().numValidPixels, 3);
  EXPECT_EQ(m.GetHeader().columns, 4);
}

TEST(Ravu2Mask, BlockAndReader) {
  const Byte maskBits[2] = {0xF0, 0x0F};
  Ravu2 writer(1, 4, 4, maskBits);
  Bytes out(64);
  Byte *p = out.data();
  ASSERT_TRUE(writer.WriteMask(&p));
  const Bytes rle = LiteralRle({0xF0, 0x0F});
  // The mask block is a 4-byte length followed by that many bytes of run-length coded mask.
  EXPECT_EQ(Get<int32_t>(out.data()), int32_t(rle.size()));
  EXPECT_EQ(Bytes(out.data() + 4, p), rle);

  // With the mask left out the length is 0 although 8 pixels are invalid. A reader can then tell
  // from the header's valid count that it needs the mask of an earlier blob.
  Access::EncodeMask(writer) = false;
  p = out.data();
  ASSERT_TRUE(writer.WriteMask(&p));
  EXPECT_EQ(p - out.data(), 4);
  EXPECT_EQ(Get<int32_t>(out.data()), 0);

  // A wholly valid raster also writes length 0; here the valid count of 16 equals the pixel count,
  // so no earlier mask is needed.
  Ravu2 allValid(1, 4, 4);
  p = out.data();
  ASSERT_TRUE(allValid.WriteMask(&p));
  EXPECT_EQ(p - out.data(), 4);
  EXPECT_EQ(Get<int32_t>(out.data()), 0);
}

namespace {

// A constant float band of 4 x 4 pixels, half of them valid.
Bytes ConstBand(bool maskBytes, int version = 5, int numValid = 8) {
  std::vector<float> v(16, 3.0f);
  Bytes valid(16, 0);
  // The valid pixels come first in raster order, so the default of 8 gives the mask bytes 0xFF
  // 0x00, while 16 gives a band without invalid pixels.
  for (int k = 0; k < numValid; k++)
    valid[k] = 1;
  return MakeBand<float>(version, 4, 4, 1, v, valid, maskBytes, Body::Constant);
}

} // namespace

TEST(Ravu2Mask, LaterBlobKeepsTheMaskOfTheOneBefore) {
  const Bytes first = ConstBand(true), second = ConstBand(false);
  std::vector<float> out(16);
  // Both blobs must go through the same object, because the mask of the first is kept in it
  // between the calls. The second blob states 8 valid pixels but carries no mask bytes.
  Ravu2 r;
  const Byte *p = first.data();
  size_t n = first.size();
  ASSERT_TRUE(r.Decode(&p, n, out.data()));
  p = second.data();
  n = second.size();
  ASSERT_TRUE(r.Decode(&p, n, out.data()));
  for (int k = 0; k < 16; k++)
    EXPECT_EQ(out[k], k < 8 ? 3.0f : 0.0f);

  Ravu2 fresh; // no mask before it: refused
  p = second.data();
  n = second.size();
  EXPECT_FALSE(fresh.Decode(&p, n, out.data()));
}

// An all-valid blob between masked ones: its mask reads all valid (the bytes given out, the
// mask kept), so a later blob without mask bytes goes on with 16 valid pixels and is refused for
// its 8, and a later blob with mask bytes reads its own.
TEST(Ravu2Mask, AllValidBlobReplacesTheMaskBefore) {
  const Bytes masked = ConstBand(true), allValid = ConstBand(false, 5, 16),
              noMaskBytes = ConstBand(false);
  std::vector<float> out(16);
  Ravu2 r;
  // The lambda captures r by reference, so the order of the decode calls matters: each one starts
  // from the mask the call before it left.
  auto decode = [&](const Bytes &blob, Byte *maskOut = nullptr) {
    const Byte *p = blob.data();
    size_t n = blob.size();
    return r.Decode(&p, n, out.data(), maskOut);
  };
  ASSERT_TRUE(decode(masked));
  Byte maskOut[2] = {0, 0};
  ASSERT_TRUE(decode(allValid, maskOut));
  EXPECT_EQ(maskOut[0], 0xFF);
  EXPECT_EQ(maskOut[1], 0xFF);
  EXPECT_EQ(r.GetBitMask().Bits()[0], 0xFF);
  EXPECT_EQ(r.GetBitMask().Bits()[1], 0xFF);
  for (float v : out)
    EXPECT_EQ(v, 3.0f);
  // The kept mask now has 16 valid pixels against the 8 in this header, so the call must fail
  // rather than bring back the older mask.
  EXPECT_FALSE(decode(noMaskBytes));

  ASSERT_TRUE(decode(allValid));
  ASSERT_TRUE(decode(masked, maskOut));
  EXPECT_EQ(maskOut[0], 0xFF);
  EXPECT_EQ(maskOut[1], 0x00);
  // The same blob that was refused above is accepted now, since the mask just read holds the 8
  // valid pixels it states.
  ASSERT_TRUE(decode(noMaskBytes));
  for (int k = 0; k < 16; k++)
    EXPECT_EQ(out[k], k < 8 ? 3.0f : 0.0f);
}

TEST(Ravu2Mask, ReaderRefusesInconsistentBlocks) {
  // No valid pixel, yet a mask count of 3.
  Bytes b = WriteHeader({5, 4, 4, 1, 0, 8, 0, 6, 0.5, 0, 0});
  Put<int32_t>(b, 3);
  b.insert(b.end(), {0x01, 0x00, 0x00});
  Finish(b, 5);
  std::vector<float> out(16);
  Ravu2 r;
  const Byte *p = b.data();
  size_t n = b.size();
  EXPECT_FALSE(r.Decode(&p, n, out.data()));

  // A mask stream that holds another valid count than the header.
  Bytes lying = ConstBand(true, 5, 8);
  const size_t validAt = 26;
  int32_t seven = 7;
  std::memcpy(&lying[validAt], &seven, 4);
  // The checksum is made to match the altered bytes again; otherwise the blob would be refused for
  // its checksum and the mask count would go untested.
  Finish(lying, 5);
  p = lying.data();
  n = lying.size();
  EXPECT_FALSE(Ravu2().Decode(&p, n, out.data()));

  // A mask stream that decodes to too few bytes.
  Bytes shortMask = WriteHeader({5, 4, 4, 1, 8, 8, 0, 6, 0.5, 3, 3});
  // One byte 0xFF has 8 set bits, which agrees with the valid count in the header. Only the length
  // is wrong, as 16 pixels need 2 mask bytes.
  Bytes rle = LiteralRle({0xFF});
  Put<int32_t>(shortMask, int32_t(rle.size()));
  shortMask.insert(shortMask.end(), rle.begin(), rle.end());
  Finish(shortMask, 5);
  p = shortMask.data();
  n = shortMask.size();
  EXPECT_FALSE(Ravu2().Decode(&p, n, out.data()));
}

TEST(Ravu2Checksum, GuardsTheBlobFromVersionThree) {
  for (int version : {2, 3, 4, 5}) {
    SCOPED_TRACE(version);
    std::vector<float> v = {1, 2, 3, 4, 5, 6};
    Bytes blob = MakeBand<float>(version, 2, 3, 1, v, {}, true, Body::Raw);
    std::vector<float> out(6);
    const Byte *p = blob.data();
    size_t n = blob.size();
    ASSERT_TRUE(Ravu2().Decode(&p, n, out.data()));
    EXPECT_EQ(out, v);
    // Version 2 has no checksum field, so a flipped bit in a raw value could pass unnoticed there.
    if (version < 3)
      continue;
    // Bytes 0 to 13 hold the signature, the version and the checksum itself. The sweep starts at
    // the first byte after them and reaches the end of the blob, so header, mask count, ranges and
    // values are covered.
    for (size_t i = 14; i < blob.size(); i++) {
      Bytes bad = blob;
      bad[i] ^= 0x10;
      p = bad.data();
      n = bad.size();
      EXPECT_FALSE(Ravu2().Decode(&p, n, out.data())) << "byte " << i;
    }
  }
}

TEST(Ravu2Encode, ConstantBandIsHeaderAndMaskCount) {
  // The constructor takes values per pixel, columns and rows, whereas the header stores rows
  // before columns; the unequal 5 and 3 would reveal a swap.
  Ravu2 r(1, 5, 3);
  Ravu2::HeaderInfo &hd = Access::Header(r);
  hd.dataType = Ravu2::Float;
  hd.zMin = hd.zMax = 7.5;
  // 66 header bytes and the 4-byte mask count make 70: with equal minimum and maximum the header
  // already holds the band's one value, and nothing follows.
  hd.blobSize = 70;
  std::vector<float> v(15, 7.5f);
  Bytes out(100);
  Byte *p = out.data();
  ASSERT_TRUE(r.Encode(v.data(), &p));
  ASSERT_EQ(p - out.data(), 70);
  out.resize(70);
  Bytes expected = WriteHeader({5, 3, 5, 1, 15, 8, 70, 6, 0, 7.5, 7.5});
  Put<int32_t>(expected, 0);
  Finish(expected, 5);
  EXPECT_EQ(out, expected);

  std::vector<float> back(15, -1);
  const Byte *q = out.data();
  size_t n = out.size();
  ASSERT_TRUE(Ravu2().Decode(&q, n, back.data()));
  EXPECT_EQ(back, v);

  hd.blobSize = 71; // the blob must come out exactly at blobSize
  p = out.data();
  EXPECT_FALSE(r.Encode(v.data(), &p));
}

TEST(Ravu2Encode, EachValueIndexConstantWritesRangesOnly) {
  for (int version : {4, 5}) {
    SCOPED_TRACE(version);
    const Byte mask[2] = {0xFF, 0x00}; // 4 x 4, first 8 valid
    Ravu2 r(2, 4, 4, mask);
    ASSERT_TRUE(r.SetEncoderToOldVersion(version));
    Ravu2::HeaderInfo &hd = Access::Header(r);
    hd.dataType = Ravu2::Short;
    hd.zMin = 3;
    hd.zMax = 9;
    // The band as a whole ranges from 3 to 9, so it is not constant, but the minimum equals the
    // maximum for each value index. The ranges alone then restore the band, and no raw flag or
    // tiles follow them.
    Access::ZMin(r) = {3, 9};
    Access::ZMax(r) = {3, 9};
    const Bytes rle = LiteralRle({0xFF, 0x00});
    // The last term is a minimum and a maximum, for 2 value indexes, of 2 bytes each: 8 bytes. All
    // minimums are written before the maximums.
    hd.blobSize = int(66 + 4 + rle.size() + 2 * 2 * 2);
    std::vector<short> v(32);
    for (int k = 0; k < 16; k++) {
      v[2 * k] = 3;
      v[2 * k + 1] = 9;
    }
    Bytes out(200);
    Byte *p = out.data();
    ASSERT_TRUE(r.Encode(v.data(), &p));
    out.resize(size_t(p - out.data()));
    ASSERT_EQ(out.size(), size_t(hd.blobSize));
    const size_t ranges = 66 + 4 + rle.size();
    EXPECT_EQ(Get<int16_t>(&out[ranges]), 3);
    EXPECT_EQ(Get<int16_t>(&out[ranges + 2]), 9);
    EXPECT_EQ(Get<int16_t>(&out[ranges + 4]), 3);
    EXPECT_EQ(Get<int16_t>(&out[ranges + 6]), 9);

    std::vector<short> back(32, -1);
    const Byte *q = out.data();
    size_t n = out.size();
    ASSERT_TRUE(Ravu2().Decode(&q, n, back.data()));
    for (int k = 0; k < 16; k++) {
      EXPECT_EQ(back[2 * k], k < 8 ? 3 : 0);
      EXPECT_EQ(back[2 * k + 1], k < 8 ? 9 : 0);
    }
  }
}

TEST(Ravu2Encode, RawValuesKeepEveryBit) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<float> v = {1.5f, -0.0f, nan, 3.25f, -7.0f, 0.0f};
  const Byte mask[1] = {0xE8}; // pixels 0, 1, 2, 4 valid
  Ravu2 r(1, 3, 2, mask);
  Ravu2::HeaderInfo &hd = Access::Header(r);
  hd.dataType = Ravu2::Float;
  hd.zMin = -7;
  // The maximum leaves out the 3.25, which sits at the invalid pixel 3.
  hd.zMax = 1.5;
  Access::ZMin(r) = {-7};
  Access::ZMax(r) = {1.5};
  Access::Raw(r) = true;
  const Bytes rle = LiteralRle({0xE8});
  // After the mask come 8 bytes for the float minimum and maximum, 1 byte for the raw flag and 4
  // bytes for each of the 4 valid pixels. Invalid pixels take no space.
  hd.blobSize = int(66 + 4 + rle.size() + 8 + 1 + 4 * 4);
  Bytes out(200);
  Byte *p = out.data();
  ASSERT_TRUE(r.Encode(v.data(), &p));
  out.resize(size_t(p - out.data()));
  ASSERT_EQ(out.size(), size_t(hd.blobSize));
  const size_t body = 66 + 4 + rle.size() + 8; // after the minimum and maximum
  EXPECT_EQ(Get<float>(&out[body - 8]), -7.0f);
  EXPECT_EQ(out[body], 1);
  const int validPixels[] = {0, 1, 2, 4};
  // Bytes are compared because == would reject an equal NaN and would accept 0.0 for -0.0.
  for (int j = 0; j < 4; j++)
    EXPECT_EQ(std::memcmp(&out[body + 1 + 4 * j], &v[validPixels[j]], 4), 0) << j;

  // The filler 99 shows that Decode really writes 0 to the invalid pixels 3 and 5 instead of
  // skipping them.
  std::vector<float> back(6, 99.0f);
  std::vector<Byte> maskOut(1);
  const Byte *q = out.data();
  size_t n = out.size();
  ASSERT_TRUE(Ravu2().Decode(&q, n, back.data(), maskOut.data()));
  EXPECT_EQ(maskOut[0], 0xE8);
  for (int k = 0; k < 6; k++) {
    const float want = (mask[0] & (0x80 >> k)) ? v[k] : 0.0f;
    EXPECT_EQ(std::memcmp(&back[k], &want, 4), 0) << k;
  }
}

TEST(Ravu2Encode, ByteBandsAtHalfErrorCarryTheModeByte) {
  Ravu2 r(1, 4, 2);
  Ravu2::HeaderInfo &hd = Access::Header(r);
  hd.dataType = Ravu2::UChar;
  hd.maxZError = 0.5;
  hd.zMin = 0;
  hd.zMax = 7;
  Access::ZMin(r) = {0};
  Access::ZMax(r) = {7};
  Access::Mode(r) = Ravu2::Tiles;
  // This size is no exact prediction, so the result of Encode is ignored and only the start of the
  // body is examined.
  hd.blobSize = 200;
  std::vector<unsigned char> v = {0, 1, 2, 3, 4, 5, 6, 7};
  // The filler differs from 0, so the two zero bytes checked below must have been written by
  // Encode.
  Bytes out(300, 0xAA);
  Byte *p = out.data();
  r.Encode(v.data(), &p); // the tile body follows the two bytes checked here
  // The 2 bytes after the mask count are the one-byte minimum and maximum of the single value
  // index.
  const size_t body = 66 + 4 + 2;
  EXPECT_EQ(out[body], 0);     // raw flag
  EXPECT_EQ(out[body + 1], 0); // ImageEncodeMode Tiles
}

TEST(Ravu2Decode, ModeByteVersionRules) {
  for (int version : {3, 4}) {
    SCOPED_TRACE(version);
    Bytes b = WriteHeader({version, 2, 2, 1, 4, 8, 0, 1, 0.5, 0, 5});
    Put<int32_t>(b, 0);
    // Ranges are stored from version 4 on. Adding them for version 3 would shift the raw flag and
    // mode byte by two places.
    if (version >= 4)
      b.insert(b.end(), {0, 5});
    b.insert(b.end(), {0, 2, 0, 0, 0, 0}); // raw flag 0, mode 2, then a few bytes
    Finish(b, version);
    Ravu2 r;
    std::vector<unsigned char> out(4);
    const Byte *p = b.data();
    size_t n = b.size();
    EXPECT_FALSE(r.Decode(&p, n, out.data()));
    if (version >= 4)
      EXPECT_EQ(Access::Mode(r), Ravu2::PlainHuffman); // read as PlainHuffman
  }
  Bytes b = WriteHeader({5, 2, 2, 1, 4, 8, 0, 1, 0.5, 0, 5});
  Put<int32_t>(b, 0);
  b.insert(b.end(), {0, 5, 0, 3}); // mode 3 does not exist
  Finish(b, 5);
  std::vector<unsigned char> out(4);
  const Byte *p = b.data();
  size_t n = b.size();
  Ravu2 r;
  EXPECT_FALSE(r.Decode(&p, n, out.data()));
  // The mode read from the blob is checked before it is stored, so the member shows Tiles and not
  // the invalid 3.
  EXPECT_EQ(Access::Mode(r), Ravu2::Tiles);
}

TEST(Ravu2Decode, RawValuesMustFitTheBlob) {
  std::vector<int> v = {1, 2, 3, 4};
  Bytes blob = MakeBand<int>(5, 2, 2, 1, v, {}, true, Body::Raw);
  // Drop the last value but keep the blob consistent otherwise.
  blob.resize(blob.size() - 4);
  Finish(blob, 5);
  std::vector<int> out(4);
  const Byte *p = blob.data();
  size_t n = blob.size();
  EXPECT_FALSE(Ravu2().Decode(&p, n, out.data()));

  // The same short blob followed by more bytes: the values are not taken from
  // beyond the blob's own end.
  Bytes padded = blob;
  // The first four bytes are the dropped value 4 in little-endian form, so a decoder that read
  // past the blob's end would restore the right values. Only its return value can reveal the
  // overrun, which makes the blob size the limit rather than n.
  padded.insert(padded.end(), {4, 0, 0, 0, 0, 0, 0, 0});
  p = padded.data();
  n = padded.size();
  EXPECT_FALSE(Ravu2().Decode(&p, n, out.data()));
}

TEST(Ravu2Decode, CursorMovesToTheBlobsEnd) {
  std::vector<int> v = {1, 2, 3, 4};
  Bytes blob = MakeBand<int>(4, 2, 2, 1, v, {}, true, Body::Raw);
  // The raw body ends before this byte, so the cursor has to advance by the blob size from the
  // header. Stopping where the values end would put the second Decode at 0x77 instead of a
  // signature.
  blob.push_back(0x77); // a spare byte inside the blob
  Finish(blob, 4);
  Bytes two = Concat({blob, blob});
  std::vector<int> out(4);
  Ravu2 r;
  const Byte *p = two.data();
  size_t n = two.size();
  ASSERT_TRUE(r.Decode(&p, n, out.data()));
  EXPECT_EQ(p, two.data() + blob.size());
  EXPECT_EQ(n, blob.size());
  ASSERT_TRUE(r.Decode(&p, n, out.data()));
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(out, v);
}

TEST(Ravu2Decode, ConstantsFromCorruptHeadersSaturate) {
  struct Case {
    double zMin;
    int expected;
  };
  // Type 0 is char: 300 and -1e300 are clamped to its limits, and values within the range lose
  // their fraction towards zero, so -3.9 gives -3 and not -4.
  const Case cases[] = {{300.0, 127}, {-1e300, -128}, {std::nan(""), 0}, {-3.9, -3}, {126.99, 126}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.zMin);
    Bytes b = WriteHeader({5, 1, 3, 1, 3, 8, 0, 0, 0.5, c.zMin, c.zMin});
    Put<int32_t>(b, 0);
    Finish(b, 5);
    std::vector<char> out(3, 1);
    const Byte *p = b.data();
    size_t n = b.size();
    const bool nan = std::isnan(c.zMin); // NaN != NaN: not a constant band, and nothing follows
    EXPECT_EQ(Ravu2().Decode(&p, n, out.data()), !nan);
    if (!nan)
      for (char x : out)
        EXPECT_EQ(int(x), c.expected);
  }
  // The same conversion is called directly for other types: out-of-range values stop at the
  // nearest limit, and NaN becomes 0 for integers.
  EXPECT_EQ(DoubleToType<unsigned int>(5e9), 4294967295u);
  EXPECT_EQ(DoubleToType<unsigned int>(-5.0), 0u);
  EXPECT_EQ(DoubleToType<int>(-3e9), std::numeric_limits<int>::min());
  EXPECT_EQ(DoubleToType<int>(std::nan("")), 0);
  EXPECT_EQ(DoubleToType<unsigned short>(65535.9), 65535);
  EXPECT_EQ(DoubleToType<float>(0.1), 0.1f);
}

TEST(Ravu2Size, ProvisionalPathChoice) {
  // Constant and per-index constant bands end after the mask block or ranges.
  Ravu2 r(1, 4, 4);
  std::vector<float> flat(16, 2.0f);
  // A flat band needs the 66-byte header and the mask count of 4, and its value comes from the
  // header's range.
  EXPECT_EQ(r.ComputeNumBytesNeededToWrite(flat.data(), 0.0, true), 70u);
  std::vector<float> varied(16);
  for (int k = 0; k < 16; k++)
    varied[k] = float(k);
  // The terms after 70 are the float minimum, the float maximum, the raw flag and 16 raw floats.
  EXPECT_EQ(r.ComputeNumBytesNeededToWrite(varied.data(), 0.0, true), 70u + 4 + 4 + 1 + 64);
  EXPECT_EQ(r.GetHeader().zMax, 15.0);
  // For floats a negative or NaN error is refused by returning a size of 0.
  EXPECT_EQ(r.ComputeNumBytesNeededToWrite(varied.data(), -1.0, true), 0u);
  EXPECT_EQ(r.ComputeNumBytesNeededToWrite(varied.data(), std::nan(""), true), 0u);

  Ravu2 ri(1, 4, 4);
  std::vector<int> ints(16, 4);
  // Integers are restored exactly at an error of 0.5, so requests below 1 are recorded as 0.5.
  // Larger ones are rounded down to a whole number, as 1.5 to 1 below.
  for (double e : {0.0, 0.3, 0.99}) {
    ri.ComputeNumBytesNeededToWrite(ints.data(), e, true);
    EXPECT_EQ(ri.GetHeader().maxZError, 0.5) << e;
  }
  ri.ComputeNumBytesNeededToWrite(ints.data(), 1.5, true);
  EXPECT_EQ(ri.GetHeader().maxZError, 1.0);
  ri.ComputeNumBytesNeededToWrite(ints.data(), 2.0, true);
  EXPECT_EQ(ri.GetHeader().maxZError, 2.0);
  // Unlike the float case above, a NaN error for integers falls back to the exact setting of 0.5.
  ri.ComputeNumBytesNeededToWrite(ints.data(), std::nan(""), true);
  EXPECT_EQ(ri.GetHeader().maxZError, 0.5);
}
