// Tests of the bit-stuffed blocks: exact bytes in both bit orders, round trips, hostile blocks.
#include "BitStuffer2.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

using RavuNS::BitStuffer2;
using RavuNS::Byte;

namespace {

typedef std::vector<Byte> Bytes;
typedef std::vector<std::pair<unsigned int, unsigned int>> Pairs;

Pairs SortedPairs(const std::vector<unsigned int>& v) {
  Pairs p;
  for (unsigned int i = 0; i < v.size(); i++)
    p.push_back({v[i], i});
  std::stable_sort(p.begin(), p.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  return p;
}

Bytes EncodeSimple(const std::vector<unsigned int>& v, int version, bool* ok = nullptr) {
  BitStuffer2 bs;
  Bytes buf(16 + v.size() * 4 + 16, 0xEE);
  Byte* p = buf.data();
  const bool res = bs.EncodeSimple(&p, v, version);
  if (ok)
    *ok = res;
  buf.resize(res ? p - buf.data() : 0);
  return buf;
}

Bytes EncodeLut(const Pairs& pairs, int version, bool* ok = nullptr) {
  BitStuffer2 bs;
  Bytes buf(16 + pairs.size() * 4 + 16, 0xEE);
  Byte* p = buf.data();
  const bool res = bs.EncodeLut(&p, pairs, version);
  if (ok)
    *ok = res;
  buf.resize(res ? p - buf.data() : 0);
  return buf;
}

// Decodes from an exact-size heap copy of the first `len` bytes, so that any read beyond them is
// caught by the address sanitizer. Returns the bytes consumed, or -1 on failure.
long DecodeCopy(const Bytes& block, size_t len, std::vector<unsigned int>& out, int version,
                uint64_t maxCount = UINT64_MAX) {
  std::unique_ptr<Byte[]> copy(new Byte[len ? len : 1]);
  std::copy(block.begin(), block.begin() + std::min(len, block.size()), copy.get());
  const Byte* p = copy.get();
  uint64_t remaining = len;
  BitStuffer2 bs;
  if (!bs.Decode(&p, remaining, out, maxCount, version))
    return -1;
  EXPECT_EQ(remaining, len - (uint64_t)(p - copy.get()));
  return (long)(p - copy.get());
}

struct ExactCase {
  const char* name;
  bool lut;
  std::vector<unsigned int> values;
  Bytes v3; // from version 3 on
  Bytes v2; // before version 3
};

} // namespace

TEST(BitStuffer2, NumBits) {
  EXPECT_EQ(BitStuffer2::NumBits(0), 0);
  EXPECT_EQ(BitStuffer2::NumBits(1), 1);
  EXPECT_EQ(BitStuffer2::NumBits(5), 3);
  EXPECT_EQ(BitStuffer2::NumBits(255), 8);
  EXPECT_EQ(BitStuffer2::NumBits(256), 9);
  EXPECT_EQ(BitStuffer2::NumBits(0xFFFFFFFFu), 32);
}

TEST(BitStuffer2, ExactBlocks) {
  const ExactCase cases[] = {
      {"5,3", false, {5, 3}, {0x83, 0x02, 0x1D}, {0x83, 0x02, 0xAC}},
      {"zeros", false, {0, 0, 0}, {0x80, 0x03}, {0x80, 0x03}},
      {"nibbles 1..11", false, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11},
       {0x84, 0x0B, 0x21, 0x43, 0x65, 0x87, 0xA9, 0x0B},
       {0x84, 0x0B, 0x78, 0x56, 0x34, 0x12, 0xB0, 0x9A}},
      {"31 bits", false, {0x7FFFFFFFu}, {0x9F, 0x01, 0xFF, 0xFF, 0xFF, 0x7F},
       {0x9F, 0x01, 0xFE, 0xFF, 0xFF, 0xFF}},
      // table {7, 9}, size byte 3, indexes 0, 0, 1, 1, 2 of 2 bits
      {"lut 0,0,7,7,9", true, {0, 0, 7, 7, 9}, {0xA4, 0x05, 0x03, 0x97, 0x50, 0x02},
       {0xA4, 0x05, 0x03, 0x79, 0x80, 0x05}},
      // same values in another input order: indexes follow the input positions
      {"lut 9,0,7,0,7", true, {9, 0, 7, 0, 7}, {0xA4, 0x05, 0x03, 0x97, 0x12, 0x01},
       {0xA4, 0x05, 0x03, 0x79, 0x40, 0x84}},
  };
  for (const ExactCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (int version : {2, 3, 4, 5}) {
      SCOPED_TRACE(version);
      const Bytes& expect = version < 3 ? c.v2 : c.v3;
      bool ok = false;
      const Bytes got = c.lut ? EncodeLut(SortedPairs(c.values), version, &ok)
                              : EncodeSimple(c.values, version, &ok);
      ASSERT_TRUE(ok);
      EXPECT_EQ(got, expect);

      // Decode it back; the older order wants its whole last word, so give it 3 spare bytes
      // that must play no part.
      Bytes padded = expect;
      padded.insert(padded.end(), {0xFF, 0xFF, 0xFF});
      std::vector<unsigned int> out;
      EXPECT_EQ(DecodeCopy(padded, padded.size(), out, version), (long)expect.size());
      if (c.values == std::vector<unsigned int>{0, 0, 0})
        EXPECT_TRUE(out.empty()); // a block of zeros leaves the list as it was
      else
        EXPECT_EQ(out, c.values);
    }
  }
}

TEST(BitStuffer2, CountWidths) {
  struct {
    size_t n;
    Bytes head;
  } cases[] = {
      {255, {0x81, 0xFF}},
      {256, {0x41, 0x00, 0x01}},
      {65535, {0x41, 0xFF, 0xFF}},
      {65536, {0x01, 0x00, 0x00, 0x01, 0x00}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    const std::vector<unsigned int> v(c.n, 1);
    const Bytes got = EncodeSimple(v, 3);
    ASSERT_EQ(got.size(), c.head.size() + (c.n + 7) / 8);
    EXPECT_TRUE(std::equal(c.head.begin(), c.head.end(), got.begin()));
    EXPECT_EQ(BitStuffer2::ComputeNumBytesNeededSimple(c.n, 1), got.size());
  }
}

TEST(BitStuffer2, EncodeFailures) {
  BitStuffer2 bs;
  Bytes buf(64);
  Byte* p = buf.data();
  EXPECT_FALSE(bs.EncodeSimple(&p, {}, 3));
  EXPECT_FALSE(bs.EncodeSimple(&p, {1, 0x80000000u}, 3));
  EXPECT_FALSE(bs.EncodeSimple(nullptr, {1}, 3));
  EXPECT_EQ(p, buf.data());

  EXPECT_FALSE(bs.EncodeLut(&p, {}, 3));
  EXPECT_FALSE(bs.EncodeLut(&p, SortedPairs({1, 2, 3}), 3)) << "smallest value not 0";
  EXPECT_FALSE(bs.EncodeLut(&p, SortedPairs({0, 0, 0}), 3)) << "empty table";
  EXPECT_FALSE(bs.EncodeLut(&p, SortedPairs({0, 0x80000000u}), 3));
  EXPECT_FALSE(bs.EncodeLut(&p, Pairs{{0, 0}, {4, 2}}, 3)) << "position beyond the list";
  EXPECT_FALSE(bs.EncodeLut(nullptr, SortedPairs({0, 1}), 3));
  EXPECT_EQ(p, buf.data());

  // 254 distinct non-zero values fit the size byte, 255 do not.
  for (unsigned int m : {254u, 255u}) {
    std::vector<unsigned int> v(m + 1);
    for (unsigned int i = 0; i <= m; i++)
      v[i] = i;
    bool ok = false;
    const Bytes block = EncodeLut(SortedPairs(v), 3, &ok);
    EXPECT_EQ(ok, m == 254) << m;
    if (ok) {
      std::vector<unsigned int> out;
      EXPECT_EQ(DecodeCopy(block, block.size(), out, 3), (long)block.size());
      EXPECT_EQ(out, v);
    }
  }
}

TEST(BitStuffer2, ComputeNumBytesNeededLut) {
  bool useLut = true;
  // table {7, 9}: 1 + 1 + 1 + 1 + 2 = 6 against the simple 1 + 1 + 3 = 5
  EXPECT_EQ(BitStuffer2::ComputeNumBytesNeededLut(SortedPairs({0, 0, 7, 7, 9}), useLut), 5u);
  EXPECT_FALSE(useLut);

  // 64 values of 0, 1000 and 2000 in long runs: 22 bytes against 90
  std::vector<unsigned int> runs(64);
  for (int i = 0; i < 64; i++)
    runs[i] = (i / 22) * 1000;
  EXPECT_EQ(BitStuffer2::ComputeNumBytesNeededLut(SortedPairs(runs), useLut), 22u);
  EXPECT_TRUE(useLut);
  EXPECT_EQ(BitStuffer2::ComputeNumBytesNeededSimple(64, 2000), 90u);
  EXPECT_EQ(EncodeLut(SortedPairs(runs), 5).size(), 22u);

  // all zeros: the simple block (header and count) is the smaller
  EXPECT_EQ(BitStuffer2::ComputeNumBytesNeededLut(SortedPairs({0, 0, 0, 0}), useLut), 2u);
  EXPECT_FALSE(useLut);
}

// Every bit width, counts across word and count-width boundaries, both orders: the block reads
// back, is as long as the size formula says and the cursor stops right behind it.
TEST(BitStuffer2, SimpleRoundTrip) {
  std::mt19937 rng(12345);
  for (int version : {2, 3}) {
    for (size_t n : {1, 2, 3, 7, 8, 31, 32, 33, 100, 255, 256, 1000, 70000}) {
      for (int b = 1; b <= 31; b++) {
        if (n == 70000 && b % 10 != 1)
          continue;
        std::vector<unsigned int> v(n);
        const unsigned int maxVal = (unsigned int)((1ull << b) - 1);
        for (auto& x : v)
          x = rng() & maxVal;
        v[rng() % n] = maxVal; // fix the bit width
        bool ok = false;
        const Bytes block = EncodeSimple(v, version, &ok);
        ASSERT_TRUE(ok);
        ASSERT_EQ(block.size(), BitStuffer2::ComputeNumBytesNeededSimple(n, maxVal));
        Bytes padded = block;
        padded.insert(padded.end(), 3, 0xA5);
        std::vector<unsigned int> out;
        ASSERT_EQ(DecodeCopy(padded, padded.size(), out, version), (long)block.size())
            << "n " << n << " b " << b << " v " << version;
        ASSERT_EQ(out, v) << "n " << n << " b " << b << " v " << version;
      }
    }
  }
}

TEST(BitStuffer2, LutRoundTrip) {
  std::mt19937 rng(777);
  BitStuffer2 bs; // one object across blocks: its scratch lists are reused
  for (int version : {2, 3}) {
    for (int iter = 0; iter < 400; iter++) {
      const size_t n = 2 + rng() % 300;
      const int m = 1 + (int)(rng() % std::min<size_t>(n, 254));
      const int b = 1 + (int)(rng() % 31);
      std::vector<unsigned int> table(m);
      for (auto& t : table)
        t = 1 + (rng() & (unsigned int)((1ull << b) - 2));
      std::vector<unsigned int> v(n);
      for (auto& x : v)
        x = (rng() % 3 == 0) ? 0 : table[rng() % m];
      v[0] = 0;
      v[n - 1] = table[0];
      const Pairs pairs = SortedPairs(v);

      Bytes block(16 + n * 4 + 300 * 4);
      Byte* p = block.data();
      ASSERT_TRUE(bs.EncodeLut(&p, pairs, version));
      block.resize(p - block.data());

      // the size formula with the actual number of distinct non-zero values
      std::vector<unsigned int> distinct(v);
      std::sort(distinct.begin(), distinct.end());
      distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
      const uint64_t md = distinct.size() - 1;
      const int bits = BitStuffer2::NumBits(distinct.back());
      const uint64_t w = n < 256 ? 1 : 2;
      const uint64_t lutSize = 1 + w + 1 + (md * bits + 7) / 8 +
                               (n * BitStuffer2::NumBits((unsigned int)md) + 7) / 8;
      ASSERT_EQ(block.size(), lutSize);
      bool useLut = false;
      const unsigned int best = BitStuffer2::ComputeNumBytesNeededLut(pairs, useLut);
      EXPECT_EQ(best, std::min<uint64_t>(lutSize, BitStuffer2::ComputeNumBytesNeededSimple(
                                                      n, distinct.back())));
      EXPECT_EQ(useLut, lutSize < BitStuffer2::ComputeNumBytesNeededSimple(n, distinct.back()));

      Bytes padded = block;
      padded.insert(padded.end(), 3, 0x5A);
      std::vector<unsigned int> out;
      const Byte* q = padded.data();
      uint64_t remaining = padded.size();
      ASSERT_TRUE(bs.Decode(&q, remaining, out, n, version));
      ASSERT_EQ(q - padded.data(), (long)block.size());
      ASSERT_EQ(out, v);
    }
  }
}

TEST(BitStuffer2, ZeroWidthBlockLeavesListAsItWas) {
  std::vector<unsigned int> out{9, 9};
  const Bytes block{0x80, 0x05};
  for (int version : {2, 3}) {
    EXPECT_EQ(DecodeCopy(block, block.size(), out, version), 2);
    EXPECT_EQ(out, (std::vector<unsigned int>{9, 9}));
  }
}

TEST(BitStuffer2, MalformedBlocks) {
  struct {
    const char* name;
    int version;
    Bytes block;
    uint64_t maxCount;
  } cases[] = {
      {"count width code 3", 3, {0xC3, 0x02, 0x1D, 0, 0, 0}, UINT64_MAX},
      {"count above maxElementCount", 3, {0x83, 0x02, 0x1D}, 1},
      {"count above maxElementCount, v2", 2, {0x83, 0x02, 0xAC, 0, 0, 0}, 1},
      {"count 0 with data bits", 3, {0x83, 0x00, 0x1D}, UINT64_MAX},
      {"lut with bit width 0", 3, {0xA0, 0x02, 0x03, 0x00}, UINT64_MAX},
      {"lut size byte 0", 3, {0xA4, 0x01, 0x00, 0x97, 0x03}, UINT64_MAX},
      {"lut size byte 1", 3, {0xA4, 0x01, 0x01, 0x97, 0x03}, UINT64_MAX},
      {"lut index beyond table", 3, {0xA4, 0x01, 0x03, 0x97, 0x03}, UINT64_MAX},
      {"lut index beyond table, v2", 2, {0xA4, 0x01, 0x03, 0x79, 0xC0, 0, 0, 0}, UINT64_MAX},
      // n x b = 2^32 would wrap to 0 in 32-bit arithmetic
      {"n x b wraps 32 bits", 3, {0x10, 0x00, 0x00, 0x00, 0x10, 1, 2, 3, 4, 5, 6, 7, 8}, UINT64_MAX},
      {"n x b wraps 32 bits, v2", 2, {0x10, 0x00, 0x00, 0x00, 0x10, 1, 2, 3, 4, 5, 6, 7, 8},
       UINT64_MAX},
      {"huge count", 3, {0x1F, 0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4}, UINT64_MAX},
      {"lut table cut short", 3, {0xBF, 0x01, 0x03, 0xFF, 0xFF}, UINT64_MAX},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<unsigned int> out;
    EXPECT_EQ(DecodeCopy(c.block, c.block.size(), out, c.version, c.maxCount), -1);
  }
  // the good twins of two of them
  std::vector<unsigned int> out;
  EXPECT_EQ(DecodeCopy({0x83, 0x02, 0x1D}, 3, out, 3, 2), 3);
  EXPECT_EQ(DecodeCopy({0xA4, 0x01, 0x03, 0x97, 0x02}, 5, out, 3), 5);
  EXPECT_EQ(out, (std::vector<unsigned int>{9}));
}

// Every cut of a valid block fails, in both modes and orders, without reading past the cut.
TEST(BitStuffer2, TruncatedBlocksFail) {
  std::mt19937 rng(99);
  std::vector<unsigned int> v(77);
  for (auto& x : v)
    x = (rng() % 4 == 0) ? 0 : 1000 + (rng() % 3) * 5000;
  for (int version : {2, 3}) {
    for (bool lut : {false, true}) {
      const Bytes block = lut ? EncodeLut(SortedPairs(v), version) : EncodeSimple(v, version);
      ASSERT_FALSE(block.empty());
      for (size_t len = 0; len < block.size(); len++) {
        std::vector<unsigned int> out;
        EXPECT_EQ(DecodeCopy(block, len, out, version), -1) << len;
      }
    }
  }
}

// The older order reads its last word whole: with fewer than t bytes after a complete block it
// fails; with t or more it reads and stops right after the data.
TEST(BitStuffer2, OlderOrderNeedsWholeLastWord) {
  struct {
    std::vector<unsigned int> values;
    int tail;
  } cases[] = {
      {{5, 3}, 3},                   // 6 bits: 1 byte of the word used
      {{0x7FFF, 0x7FFF, 0x7FFF}, 2}, // 45 bits: 13 in the second word, 2 bytes used
      {{0xFFF, 1}, 1},               // 24 bits: 3 bytes used
      {{0xFF, 0xFF, 0xFF, 0xFF}, 0}, // whole word
  };
  for (const auto& c : cases) {
    const Bytes block = EncodeSimple(c.values, 2);
    const int b = BitStuffer2::NumBits(*std::max_element(c.values.begin(), c.values.end()));
    const uint64_t totalBits = c.values.size() * (uint64_t)b;
    const int t = (totalBits % 32) == 0 ? 0 : 4 - (int)((totalBits % 32 + 7) / 8);
    ASSERT_EQ(t, c.tail);
    for (int extra = 0; extra <= 3; extra++) {
      Bytes padded = block;
      padded.insert(padded.end(), extra, 0xFF);
      std::vector<unsigned int> out;
      const long used = DecodeCopy(padded, padded.size(), out, 2);
      if (extra < t) {
        EXPECT_EQ(used, -1) << extra;
      } else {
        EXPECT_EQ(used, (long)block.size()) << extra;
        EXPECT_EQ(out, c.values);
      }
    }
    // from version 3 on the block alone suffices
    const Bytes block3 = EncodeSimple(c.values, 3);
    std::vector<unsigned int> out;
    EXPECT_EQ(DecodeCopy(block3, block3.size(), out, 3), (long)block3.size());
    EXPECT_EQ(out, c.values);
  }
}

TEST(BitStuffer2, RawRunsBothOrders) {
  BitStuffer2 bs;
  const std::vector<unsigned int> v{5, 3};
  Bytes buf(8, 0);
  Byte* p = buf.data();
  ASSERT_TRUE(bs.BitStuff(&p, v, 3));
  ASSERT_TRUE(BitStuffer2::BitStuff_Before_Ravu2v3(&p, v, 3));
  EXPECT_EQ(p - buf.data(), 2);
  EXPECT_EQ(buf[0], 0x1D);
  EXPECT_EQ(buf[1], 0xAC);

  // unstuffers refuse n = 0 and widths outside 1..31
  std::vector<unsigned int> out;
  const Byte* q = buf.data();
  uint64_t remaining = buf.size();
  EXPECT_FALSE(bs.BitUnStuff(&q, remaining, out, 0, 3));
  EXPECT_FALSE(bs.BitUnStuff(&q, remaining, out, 1, 32));
  EXPECT_FALSE(BitStuffer2::BitUnStuff_Before_Ravu2v3(&q, remaining, out, 0, 3));
  EXPECT_FALSE(BitStuffer2::BitUnStuff_Before_Ravu2v3(&q, remaining, out, 1, 32));
  EXPECT_EQ(q, buf.data());
  EXPECT_EQ(remaining, buf.size());

  ASSERT_TRUE(bs.BitUnStuff(&q, remaining, out, 2, 3));
  EXPECT_EQ(out, v);
  ASSERT_TRUE(BitStuffer2::BitUnStuff_Before_Ravu2v3(&q, remaining, out, 2, 3));
  EXPECT_EQ(out, v);
  EXPECT_EQ(q - buf.data(), 2);
  EXPECT_EQ(remaining, 6u);
}

// The direct reader of simple blocks gives Decode's values and cursor for every block it takes,
// takes exactly the well-formed simple blocks of the current bit order that it is meant for, and
// leaves the cursor alone otherwise. Every header width 0 to 31, both modes, all count widths,
// counts that leave tails shorter than a group of eight, truncations and blocks at the end of the
// input.
TEST(BitStuffer2, DirectSimpleReadMatchesDecode) {
  std::mt19937 rng(1234);
  const unsigned int counts[] = {0, 1, 2, 3, 7, 8, 9, 15, 17, 63, 64, 65, 255, 256, 257, 1023, 1024};
  int taken = 0;
  for (int version = 2; version <= 5; version++)
    for (int b = 0; b < 32; b++)
      for (unsigned int n : counts)
        for (int mode = 0; mode < 3; mode++) { // simple, lookup table, raw header bytes
          SCOPED_TRACE(testing::Message() << "version " << version << " b " << b << " n " << n
                                          << " mode " << mode);
          Bytes block;
          if (mode == 0 && n > 0) {
            std::vector<unsigned int> v(n);
            for (unsigned int& x : v)
              x = b == 0 ? 0 : (unsigned int)(rng() & ((1ull << b) - 1));
            if (b > 0)
              v[rng() % n] = (unsigned int)((1ull << b) - 1); // the width is b
            block = EncodeSimple(v, version);
          } else if (mode == 1 && n > 0 && b > 0) {
            std::vector<unsigned int> v(n);
            for (unsigned int& x : v)
              x = rng() % 3 == 0 ? 0 : (unsigned int)(1ull << (b - 1)) + (rng() % 3);
            block = EncodeLut(SortedPairs(v), version);
          } else {
            // A header byte of any width and count code, a count, random bytes.
            block.push_back((Byte)(b | (rng() % 4) << 6));
            block.push_back((Byte)n);
            block.push_back((Byte)(n >> 8));
            for (int k = 0; k < 40; k++)
              block.push_back((Byte)rng());
          }
          if (block.empty())
            continue;
          const size_t size = block.size();
          const size_t lens[] = {size, size - 1, size / 2, size + 3, size + 8, size + 9};
          for (size_t len : lens) {
            for (uint64_t maxCount : {(uint64_t)n, (uint64_t)n + 1, n ? (uint64_t)n - 1 : 0}) {
              Bytes in(block);
              in.resize(len, (Byte)rng()); // bytes that follow the block, or a cut
              std::unique_ptr<Byte[]> copy(new Byte[len ? len : 1]);
              std::copy(in.begin(), in.end(), copy.get());

              const Byte* pf = copy.get();
              uint64_t nf = len;
              std::vector<unsigned int> fast(std::max<uint64_t>(maxCount, 1), 0xDEADBEEF);
              unsigned int count = 0;
              const bool tookFast =
                  BitStuffer2::DecodeSimpleFast(&pf, nf, fast.data(), count, maxCount, version);

              BitStuffer2 bs;
              const Byte* pd = copy.get();
              uint64_t nd = len;
              std::vector<unsigned int> ref(5, 7);
              const bool ok = bs.Decode(&pd, nd, ref, maxCount, version);

              const int hb = copy[0];
              const uint64_t w = (hb >> 6) == 0 ? 4 : ((hb >> 6) == 1 ? 2 : 1);
              const bool meant = version >= 3 && (hb & 0x20) == 0 && (hb & 31) > 0 &&
                                 (hb >> 6) != 3 && ok && ref.size() >= 1 &&
                                 ref.size() <= maxCount && ref.size() <= 1024 &&
                                 len >= 1 + w;
              EXPECT_EQ(tookFast, meant);
              if (tookFast) {
                taken++;
                ASSERT_TRUE(ok);
                EXPECT_EQ(count, ref.size());
                fast.resize(count);
                EXPECT_EQ(fast, ref);
                EXPECT_EQ(pf, pd);
                EXPECT_EQ(nf, nd);
              } else {
                EXPECT_EQ(pf, copy.get());
                EXPECT_EQ(nf, len);
              }
            }
          }
        }
  EXPECT_GT(taken, 3000);
}
