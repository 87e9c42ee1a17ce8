// The legacy reader against hostile blobs: sizes that would make it allocate
// from a count, the description agreeing with the pixel reader on every
// mutated and cut blob, and reads that stay inside the buffer.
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

struct Outcome {
  bool ok = false;
  int64_t numValid = 0;
  double zMin = FLT_MAX, zMax = -FLT_MAX;
  size_t consumed = 0;
  bool operator==(const Outcome &o) const {
    return ok == o.ok && (!ok || (numValid == o.numValid && zMin == o.zMin && zMax == o.zMax &&
                                  consumed == o.consumed));
  }
};

std::ostream &operator<<(std::ostream &os, const Outcome &o) {
  return os << (o.ok ? "ok" : "failed") << " valid " << o.numValid << " z " << o.zMin << ".."
            << o.zMax << " bytes " << o.consumed;
}

// Reads the blob into pixels and derives what the description must report.
Outcome viaPixels(const Bytes &blob) {
  ExactBuffer buf(blob);
  const Byte *ptr = buf.begin();
  size_t n = buf.size;
  CntZImage img;
  Outcome o;
  o.ok = img.read(&ptr, n, 1e12);
  if (!o.ok)
    return o;
  o.consumed = static_cast<size_t>(ptr - buf.begin());
  const size_t num = static_cast<size_t>(img.getWidth()) * img.getHeight();
  for (size_t k = 0; k < num; k++) {
    const CntZ &p = img.getData()[k];
    if (p.cnt > 0) {
      o.numValid++;
      if (p.z < o.zMin)
        o.zMin = p.z;
      if (p.z > o.zMax)
        o.zMax = p.z;
    }
  }
  return o;
}

Outcome viaDescription(const Bytes &blob) {
  ExactBuffer buf(blob);
  const Byte *ptr = buf.begin();
  size_t n = buf.size;
  CntZImage img;
  Outcome o;
  o.ok = img.readInfo(&ptr, n, 1e12, false, o.numValid, o.zMin, o.zMax);
  if (o.ok)
    o.consumed = static_cast<size_t>(ptr - buf.begin());
  return o;
}

TEST(LegacyHostile, DescriptionAgreesWithThePixelReaderOnSampleBlobs) {
  for (const Bytes &blob : sampleBlobs()) {
    const Outcome a = viaPixels(blob);
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(a.consumed, blob.size());
    EXPECT_EQ(viaDescription(blob), a);
  }
}

TEST(LegacyHostile, EveryCutBlobFailsInBothReaders) {
  for (const Bytes &blob : sampleBlobs()) {
    for (size_t len = 0; len < blob.size(); len++) {
      const Bytes cut(blob.begin(), blob.begin() + len);
      ASSERT_FALSE(viaPixels(cut).ok) << len << " of " << blob.size();
      ASSERT_FALSE(viaDescription(cut).ok) << len << " of " << blob.size();
    }
  }
}

TEST(LegacyHostile, MutatedBlobsGiveTheSameResultInBothReaders) {
  // Every byte of every sample blob replaced by a few values; both readers
  // must accept or refuse alike and report the same validity and range.
  for (const Bytes &blob : sampleBlobs()) {
    if (blob.size() > 400)
      continue;
    for (size_t pos = 0; pos < blob.size(); pos++) {
      for (int variant = 0; variant < 5; variant++) {
        Bytes m = blob;
        const uint8_t b = m[pos];
        m[pos] = variant == 0   ? 0
                 : variant == 1 ? 0xFF
                 : variant == 2 ? b ^ 1
                 : variant == 3 ? b + 1
                                : b ^ 0x40;
        if (m[pos] == b)
          continue;
        ASSERT_EQ(viaDescription(m), viaPixels(m)) << "byte " << pos << " variant " << variant;
      }
    }
  }
}

// A blob may rightly declare 20000 x 20000 pixels in 67 bytes.
Bytes hugeAllValidBlob() {
  Bytes b = header(20000, 20000, 0.5);
  append(b, part(0, 0, 1.f, {}));
  append(b, part(1, 1, 0.f, zTileZero()));
  return b;
}

TEST(LegacyHostile, DescriptionOfAHugeDeclaredImageAllocatesNoPixels) {
  const long before = legacytest::peakResidentMiB();
  const Bytes blob = hugeAllValidBlob();
  ASSERT_EQ(blob.size(), 67u);
  Outcome o = viaDescription(blob);
  ASSERT_TRUE(o.ok);
  EXPECT_EQ(o.numValid, 400000000);
  EXPECT_EQ(o.zMin, 0);
  EXPECT_EQ(o.zMax, 0);

  // One count tile with a block of width 0 and 2^32 - 1 values: every count is
  // the offset, and no list of that length is made.
  Bytes counts{static_cast<uint8_t>(1 | offsetCode(1)), 1};
  append(counts, bitStuffedBlock({}, 0, 0, 0xFFFFFFFFll));
  Bytes z{static_cast<uint8_t>(1 | offsetCode(1)), 7};
  append(z, bitStuffedBlock({}, 0, 0, 0xFFFFFFFFll));
  Bytes b = header(20000, 20000, 0.5);
  append(b, part(1, 1, 1.f, counts));
  append(b, part(1, 1, 100.f, z));
  o = viaDescription(b);
  ASSERT_TRUE(o.ok);
  EXPECT_EQ(o.numValid, 400000000);
  EXPECT_EQ(o.zMin, 7);
  EXPECT_EQ(o.zMax, 7);

  EXPECT_LT(legacytest::peakResidentMiB() - before, 20);
}

TEST(LegacyHostile, CountsFromTheBlobAllocateNothingBeforeTheirBytesArePresent) {
  const long before = legacytest::peakResidentMiB();
  struct Case {
    const char *what;
    Bytes countPart;
    Bytes zPart;
  };
  const Case cases[] = {
      // 400 million tiles declared in a part of 8 bytes.
      {"tile grid", part(20000, 20000, 1.f, Bytes(8, 4)), part(1, 1, 0, zTileZero())},
      {"tile grid, count tiles of raw floats", part(1, 1, 1.f, Bytes{0, 1, 2, 3}),
       part(1, 1, 0, zTileZero())},
      // A 50 MB mask from a 5-byte stream.
      {"mask", part(0, 0, 1.f, Bytes{0x81, 0x80, 0xFF, 0x00, 0x80}), part(1, 1, 0, zTileZero())},
      // Blocks whose count asks for gigabytes.
      {"count block",
       part(1, 1, 1.f,
            [] {
              Bytes t{1 | 0x80, 0};
              append(t, Bytes{0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xAA});
              return t;
            }()),
       part(1, 1, 0, zTileZero())},
      {"z block", part(0, 0, 1.f, {}),
       part(1, 1, 9.f,
            [] {
              Bytes t{1 | 0x80, 0};
              append(t, Bytes{0x1F, 0xFF, 0xFF, 0xFF, 0xFF, 0xAA, 0xBB});
              return t;
            }())},
      {"raw z values", part(0, 0, 1.f, {}), part(1, 1, 9.f, Bytes{0, 1, 2, 3, 4, 5, 6, 7})},
      // Part byte counts far beyond the blob.
      {"count part bytes", part(1, 1, 1.f, Bytes{4}, INT_MAX), part(1, 1, 0, zTileZero())},
      {"z part bytes", part(0, 0, 1.f, {}), part(1, 1, 0, zTileZero(), INT_MAX)},
  };
  for (const Case &c : cases) {
    Bytes b = header(20000, 20000, 0.5);
    append(b, c.countPart);
    append(b, c.zPart);
    EXPECT_FALSE(viaDescription(b).ok) << c.what;
  }
  EXPECT_LT(legacytest::peakResidentMiB() - before, 20);

  // The pixel reader on a small image: the same counts fail without sizing anything from them.
  for (const Case &c : cases) {
    Bytes b = header(40, 50, 0.5);
    append(b, c.countPart);
    append(b, c.zPart);
    EXPECT_FALSE(viaPixels(b).ok) << c.what;
  }
  EXPECT_LT(legacytest::peakResidentMiB() - before, 20);
}

TEST(LegacyHostile, TheMaskBoundStillAcceptsLongRuns) {
  // 20000 x 20000 pixels, all valid, as a mask of 50 MB in repeat blocks: the
  // stream is long enough for its output, so it is decoded.
  const size_t maskBytes = 20000ull * 20000 / 8;
  Bytes stream;
  for (size_t left = maskBytes; left > 0;) {
    const size_t run = std::min<size_t>(left, 32767);
    put(stream, static_cast<int16_t>(-static_cast<int>(run)));
    stream.push_back(0xFF);
    left -= run;
  }
  put(stream, static_cast<int16_t>(-32768));
  Bytes b = header(20000, 20000, 0.5);
  append(b, part(0, 0, 1.f, stream));
  append(b, part(1, 1, 0, zTileConst(3, 1)));
  const Outcome o = viaDescription(b);
  ASSERT_TRUE(o.ok);
  EXPECT_EQ(o.numValid, 400000000);
  EXPECT_EQ(o.zMin, 3);
}

} // namespace
