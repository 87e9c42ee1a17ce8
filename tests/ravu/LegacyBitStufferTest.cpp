// The legacy bit unstuffer: bit order, count widths, bit width 0 and hostile blocks.
#include <gtest/gtest.h>

#include <random>

#include "LegacyTestUtil.h"
#include "Ravu1Decode/BitStuffer.h"

using namespace RavuNS;
using legacyblob::Bytes;
using legacytest::ExactBuffer;

namespace {

// Checks BitStuffer against blocks that legacyblob::bitStuffedBlock builds or that are spelled out
// byte by byte. Blocks go through readBlock, which copies them into a buffer of exactly their
// size, calls BitStuffer::read and keeps the result, the values, the count, and the progress as
// seen by the pointer and by the byte counter. Tests need both progress figures, because a caller
// continues from the moved pointer with the reduced counter. The tail-byte and integer tests call
// their BitStuffer functions directly.
struct ReadResult {
  bool ok;
  std::vector<unsigned int> values;
  unsigned int numValues;
  size_t consumed;
  size_t remaining;
};

// prior fills the list before the read, so a test can tell a list that was emptied from one that
// was left alone.
ReadResult readBlock(const Bytes &bytes, std::vector<unsigned int> prior = {}) {
  ExactBuffer buf(bytes);
  const Byte *ptr = buf.begin();
  size_t n = buf.size;
  ReadResult r{false, std::move(prior), 0, 0, 0};
  r.ok = BitStuffer::read(&ptr, n, r.values, r.numValues);
  r.consumed = static_cast<size_t>(ptr - buf.begin());
  r.remaining = n;
  return r;
}

TEST(LegacyBitStuffer, WorkedExampleFiveAndThreeInThreeBits) {
  // 5 = 101 and 3 = 011 fill the top of the word: 1010 11.. = 0xAC after the shift.
  EXPECT_EQ(legacyblob::bitStuffedBlock({5, 3}), (Bytes{0x83, 0x02, 0xAC}));
  // 0x83 is 10 000011: code 2 in the top two bits means a one-byte count, and the low six bits
  // give width 3. Two values take 6 bits, so one data byte follows.
  const ReadResult r = readBlock({0x83, 0x02, 0xAC});
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.values, (std::vector<unsigned int>{5, 3}));
  EXPECT_EQ(r.numValues, 2u);
  EXPECT_EQ(r.consumed, 3u);
  EXPECT_EQ(r.remaining, 0u);
}

TEST(LegacyBitStuffer, ReadsBlocksOfEveryWidthAndCountSizeWithoutReadingPastThem) {
  struct Case {
    size_t n;
    int bits;
    int countCode; // -1: narrowest
  };
  // 255 and 256 values lie on either side of the one-byte count limit, and 65536 is the first
  // count that needs four bytes. 8 x 4 bits fills one word exactly, while 33 x 31 = 1023 bits
  // leaves the last word one bit short.
  const Case cases[] = {{1, 1, -1},   {2, 3, -1},   {7, 5, -1},    {8, 4, -1}, {33, 31, -1},
                        {255, 8, -1}, {256, 9, -1}, {300, 17, 0},  {5, 7, 1},  {70000, 2, -1},
                        {3, 24, -1},  {9, 30, 2},   {65536, 1, -1}};
  // The fixed seed makes the values the same on each run.
  std::mt19937 rng(7);
  for (const Case &c : cases) {
    std::vector<uint32_t> values(c.n);
    for (auto &v : values)
      v = static_cast<uint32_t>(rng()) >> (32 - c.bits);
    // Without this a draw could fall short of the width: the single 1-bit value might be 0, and
    // the block would then get width 0 and no data bytes.
    values[0] = (1u << (c.bits - 1)); // the width is that of the largest value
    const Bytes block = legacyblob::bitStuffedBlock(values, -1, c.countCode);
    const int countBytes = (block[0] >> 6) == 0 ? 4 : (block[0] >> 6) == 1 ? 2 : 1;
    // For 7 values of 5 bits: 35 bits round up to 5 data bytes, plus header and one count byte, 7
    // in total.
    ASSERT_EQ(block.size(), 1 + countBytes + (c.n * c.bits + 7) / 8) << c.n << " x " << c.bits;

    const ReadResult r = readBlock(block); // the exact block, nothing after it
    ASSERT_TRUE(r.ok) << c.n << " x " << c.bits;
    EXPECT_EQ(r.values, std::vector<unsigned int>(values.begin(), values.end()));
    EXPECT_EQ(r.consumed, block.size());
    EXPECT_EQ(r.remaining, 0u);
  }
}

// The result is the part of the last 32-bit word that isn't stored. 2 x 3 = 6 bits need 1 byte, so
// 3 are spared; 1 x 17 bits need 3, so 1 is; a full last word or no data gives 0.
TEST(LegacyBitStuffer, TailBytesNotNeeded) {
  struct Case {
    unsigned int n;
    int bits;
    unsigned int expected;
  };
  const Case cases[] = {{2, 3, 3},
                        {32, 1, 0},
                        {1, 31, 0},
                        {3, 5, 2},
                        {0, 7, 0},
                        {5, 0, 0},
                        {1, 9, 2},
                        {1, 17, 1},
                        {4, 8, 0},
                        {3, 8, 1},
                        // n x b beyond 32 bits: 0xFFFFFFFF x 31 = 133143986145, 1 bit past a word
                        {0xFFFFFFFFu, 31, 3}};
  for (const Case &c : cases)
    EXPECT_EQ(BitStuffer::numTailBytesNotNeeded(c.n, c.bits), c.expected) << c.n << " x " << c.bits;
}

TEST(LegacyBitStuffer, BitWidthZeroStandsForZerosWithoutAList) {
  // A short block of zeros: no data bytes; what the list held before is gone.
  ReadResult r = readBlock({0x80, 5}, {9, 9, 9, 9, 9, 9, 9});
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.numValues, 5u);
  EXPECT_TRUE(r.values.empty());
  EXPECT_EQ(r.consumed, 2u);

  // 2^32 - 1 zeros in 5 bytes: the count is accepted, no list of that length is made.
  r = readBlock({0x00, 0xFF, 0xFF, 0xFF, 0xFF});
  ASSERT_TRUE(r.ok);
  // With width 0 the length is known from numValues alone, so a caller can't rely on
  // values.size().
  EXPECT_EQ(r.numValues, 0xFFFFFFFFu);
  EXPECT_TRUE(r.values.empty());
  // Capacity is checked because a list that was sized and then cleared would be empty too, yet
  // still hold its memory.
  EXPECT_LT(r.values.capacity(), 16u);
}

TEST(LegacyBitStuffer, RefusesBadHeadersAndShortData) {
  struct Case {
    const char *what;
    Bytes block;
  };
  // 0xA0 is code 2 with width 32, 0xC1 is code 3 with width 1, and 0x5F is code 1 with width 31.
  // The last case claims 65535 x 31 bits, or 253949 data bytes, and has none.
  const Case cases[] = {
      {"bits per value 32 (bit 5 set)", {0xA0, 1, 0, 0, 0, 0}},
      {"bits per value 33", {0xA1, 1, 0, 0, 0, 0}},
      {"count width code 3", {0xC1, 1, 0x80}},
      {"count cut short", {0x01, 1, 0}},
      {"no header byte", {}},
      {"data one byte short", {0x83, 0x03, 0xAC}}, // 3 values of 3 bits need 2 bytes
      {"2^32 - 1 values of 1 bit in 8 bytes", {0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0}},
      {"65535 values of 31 bits in 3 bytes", {0x5F, 0xFF, 0xFF}},
  };
  for (const Case &c : cases) {
    const ReadResult r = readBlock(c.block);
    EXPECT_FALSE(r.ok) << c.what;
    EXPECT_LT(r.values.capacity(), 16u) << c.what; // nothing sized from the count
  }
}

TEST(LegacyBitStuffer, ReadUIntWidths) {
  const Bytes bytes{0x01, 0x02, 0x03, 0x04};
  ExactBuffer buf(bytes);
  struct Case {
    int numBytes;
    bool ok;
    unsigned int value;
  };
  const Case cases[] = {{1, true, 0x01}, {2, true, 0x0201}, {4, true, 0x04030201},
                        {3, false, 0},   {0, false, 0},     {8, false, 0}};
  for (const Case &c : cases) {
    // A successful read moves the pointer and lowers the counter, so each case starts again from
    // the full buffer.
    const Byte *ptr = buf.begin();
    size_t n = buf.size;
    unsigned int v = 0;
    EXPECT_EQ(BitStuffer::readUInt(&ptr, n, v, c.numBytes), c.ok) << c.numBytes;
    if (c.ok) {
      EXPECT_EQ(v, c.value);
      EXPECT_EQ(n, buf.size - c.numBytes);
    }
  }
  const Byte *ptr = buf.begin();
  // The buffer really holds 4 bytes, so the refusal has to come from the counter.
  size_t n = 3; // fewer bytes than the width
  unsigned int v = 0;
  EXPECT_FALSE(BitStuffer::readUInt(&ptr, n, v, 4));
  EXPECT_EQ(ptr, buf.begin());
}

} // namespace
