// Tests of the Huffman coder: code lengths and canonical codes, code tables as bytes, round trips
// through the code table and the symbol decoder, hostile code tables and streams.
#include "Huffman.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

using RavuNS::BitStuffer2;
using RavuNS::Byte;
using RavuNS::Huffman;

namespace {

typedef std::vector<Byte> Bytes;
typedef Huffman::CodeEntry Code;
typedef std::vector<Code> Codes;

Bytes WriteTable(const Huffman& h, int version) {
  Bytes buf(16 + 8 + 40000 * 5, 0xEE);
  Byte* p = buf.data();
  if (!h.WriteCodeTable(&p, version))
    return {};
  buf.resize(p - buf.data());
  return buf;
}

void PutU32(Bytes& b, unsigned int v) {
  for (int i = 0; i < 4; i++)
    b.push_back((Byte)(v >> (8 * i)));
}

// Writes symbols as their codes, most significant bit first, into 32-bit little-endian words
// (an independent model of the coded data), plus one padding word.
Bytes EncodeSymbols(const Codes& codes, const std::vector<int>& symbols) {
  std::vector<unsigned int> words;
  int bitPos = 0;
  for (int s : symbols) {
    const int len = codes[s].first;
    for (int k = len - 1; k >= 0; k--) {
      if (bitPos == 0)
        words.push_back(0);
      if ((codes[s].second >> k) & 1)
        words.back() |= 1u << (31 - bitPos);
      bitPos = (bitPos + 1) & 31;
    }
  }
  Bytes out;
  for (unsigned int w : words)
    PutU32(out, w);
  PutU32(out, 0); // padding word
  return out;
}

// Decodes n symbols from an exact-size heap copy; false at the first failure.
bool DecodeSymbols(const Huffman& h, int lutBits, const Bytes& data, size_t len, size_t n,
                   std::vector<int>& out) {
  std::unique_ptr<Byte[]> copy(new Byte[len ? len : 1]);
  std::copy(data.begin(), data.begin() + std::min(len, data.size()), copy.get());
  const Byte* p = copy.get();
  uint64_t remaining = len;
  int bitPos = 0;
  out.clear();
  for (size_t i = 0; i < n; i++) {
    int sym = -1;
    if (!h.DecodeSymbol(&p, remaining, bitPos, lutBits, sym))
      return false;
    out.push_back(sym);
    EXPECT_EQ(remaining, len - (uint64_t)(p - copy.get()));
  }
  return true;
}

// Reads a code table from an exact-size heap copy of its first len bytes.
bool ReadTable(Huffman& h, const Bytes& table, size_t len, int version, uint64_t* left = nullptr) {
  std::unique_ptr<Byte[]> copy(new Byte[len ? len : 1]);
  std::copy(table.begin(), table.begin() + std::min(len, table.size()), copy.get());
  const Byte* p = copy.get();
  uint64_t remaining = len;
  const bool ok = h.ReadCodeTable(&p, remaining, version);
  if (ok) {
    EXPECT_EQ(remaining, len - (uint64_t)(p - copy.get()));
    if (left)
      *left = remaining;
  }
  return ok;
}

std::vector<int> Fibonacci(int n) {
  std::vector<int> f{1, 1};
  while ((int)f.size() < n)
    f.push_back(f[f.size() - 1] + f[f.size() - 2]);
  f.resize(n);
  return f;
}

// A code table as bytes, with lengths given as a bit-stuffed block of the given version.
Bytes CraftTable(int tableVersion, int size, int i0, int i1, const std::vector<unsigned int>& lens,
                 int version, const Bytes& codeBytes) {
  Bytes b;
  PutU32(b, (unsigned int)tableVersion);
  PutU32(b, (unsigned int)size);
  PutU32(b, (unsigned int)i0);
  PutU32(b, (unsigned int)i1);
  Bytes block(8 + lens.size() * 4);
  Byte* p = block.data();
  BitStuffer2 bs;
  EXPECT_TRUE(bs.EncodeSimple(&p, lens, version));
  block.resize(p - block.data());
  b.insert(b.end(), block.begin(), block.end());
  b.insert(b.end(), codeBytes.begin(), codeBytes.end());
  return b;
}

} // namespace

// Code lengths follow the heap's tie rules; canonical codes give the longest codes the lowest
// values, and within a length the lower symbol the lower code.
TEST(Huffman, CanonicalCodes) {
  struct {
    std::vector<int> histo;
    Codes codes;
  } cases[] = {
      {{10, 1, 1}, {{1, 1}, {2, 0}, {2, 1}}},
      {{0, 2, 2}, {{0, 0}, {1, 0}, {1, 1}}},
      {{1, 1, 2, 2}, {{2, 0}, {2, 1}, {2, 2}, {2, 3}}},
      // ties between a new inner node and leaves of equal count decide these lengths
      {{4, 1, 2, 4}, {{1, 1}, {3, 0}, {3, 1}, {2, 1}}},
      {{4, 2, 1, 1, 1}, {{1, 1}, {2, 1}, {4, 0}, {4, 1}, {3, 1}}},
      {{1, 1, 2, 3, 5}, {{4, 0}, {4, 1}, {3, 1}, {2, 1}, {1, 1}}},
      {{5, 0, 0, 5, -3}, {{1, 0}, {0, 0}, {0, 0}, {1, 1}, {0, 0}}},
  };
  for (const auto& c : cases) {
    Huffman h;
    ASSERT_TRUE(h.ComputeCodes(c.histo));
    EXPECT_EQ(h.GetCodes(), c.codes);
  }
}

TEST(Huffman, ComputeCodesFailures) {
  Huffman h;
  EXPECT_FALSE(h.ComputeCodes({}));
  EXPECT_FALSE(h.ComputeCodes({0, 7, 0})) << "one used symbol";
  EXPECT_FALSE(h.ComputeCodes({0, 0}));
  std::vector<int> big(32768, 0);
  big[0] = big[1] = 1;
  EXPECT_FALSE(h.ComputeCodes(big));
  big.resize(32767);
  EXPECT_TRUE(h.ComputeCodes(big));
  // Fibonacci counts: 33 symbols need a 32-bit code, 34 symbols a 33-bit one
  EXPECT_FALSE(h.ComputeCodes(Fibonacci(34)));
  ASSERT_TRUE(h.ComputeCodes(Fibonacci(33)));
  int i0, i1, maxLen;
  ASSERT_TRUE(h.GetRange(i0, i1, maxLen));
  EXPECT_EQ(maxLen, 32);
  EXPECT_EQ(h.GetCodes()[0], Code(32, 0));
  EXPECT_EQ(h.GetCodes()[1], Code(32, 1));
  EXPECT_EQ(h.GetCodes()[32], Code(1, 1));
}

TEST(Huffman, SetCodes) {
  Huffman h;
  EXPECT_FALSE(h.SetCodes({}));
  EXPECT_FALSE(h.SetCodes(Codes(32768, Code(15, 0))));
  const Codes codes{{1, 1}, {2, 0}, {2, 1}};
  ASSERT_TRUE(h.SetCodes(codes));
  EXPECT_EQ(h.GetCodes(), codes);
}

TEST(Huffman, GetRange) {
  struct {
    const char* name;
    int size;
    std::vector<int> used;
    int i0, i1;
  } cases[] = {
      {"used 3 to 9", 256, {3, 4, 5, 6, 7, 8, 9}, 3, 10},
      {"wraps round the inner gap", 256, {0, 1, 254, 255}, 254, 258},
      {"ends longer than the inner gap", 256, {100, 101, 120, 121}, 100, 122},
      {"first of equal gaps", 12, {0, 4, 8, 11}, 4, 13},
      {"all used", 5, {0, 1, 2, 3, 4}, 0, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Codes codes(c.size, Code(0, 0));
    for (int u : c.used)
      codes[u] = Code(3, 0);
    codes[c.used[0]].first = 7;
    Huffman h;
    ASSERT_TRUE(h.SetCodes(codes));
    int i0 = -1, i1 = -1, maxLen = -1;
    ASSERT_TRUE(h.GetRange(i0, i1, maxLen));
    EXPECT_EQ(i0, c.i0);
    EXPECT_EQ(i1, c.i1);
    EXPECT_EQ(maxLen, 7);
  }

  Huffman h;
  int i0, i1, maxLen;
  EXPECT_FALSE(h.GetRange(i0, i1, maxLen)) << "empty";
  ASSERT_TRUE(h.SetCodes(Codes(10, Code(0, 0))));
  EXPECT_FALSE(h.GetRange(i0, i1, maxLen)) << "no used symbol";
  ASSERT_TRUE(h.SetCodes({{0, 0}, {33, 0}, {1, 1}}));
  EXPECT_FALSE(h.GetRange(i0, i1, maxLen)) << "length above 32";
}

// The code tables as bytes, with their sizes and the compressed sizes around them.
TEST(Huffman, ExactCodeTables) {
  std::vector<int> plain(256, 0), delta(256, 0);
  plain[1] = plain[2] = 2; // values 1, 1, 2, 2
  delta[0] = delta[1] = 2; // their differences 1, 0, 1, 0
  struct {
    const char* name;
    std::vector<int> histo;
    int version;
    Bytes table;
    int compressedSize;
  } cases[] = {
      {"10,1,1 v5", {10, 1, 1}, 5,
       {4, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0x82, 0x03, 0x29, 0, 0, 0, 0x88}, 31},
      {"10,1,1 v3", {10, 1, 1}, 3,
       {4, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0x82, 0x03, 0x29, 0, 0, 0, 0x88}, 31},
      {"10,1,1 v2", {10, 1, 1}, 2,
       {4, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0x82, 0x03, 0x68, 0, 0, 0, 0x88}, 31},
      {"plain 1,1,2,2", plain, 5,
       {4, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 3, 0, 0, 0, 0x81, 0x02, 0x03, 0, 0, 0, 0x40}, 31},
      {"delta 1,0,1,0", delta, 5,
       {4, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0x81, 0x02, 0x03, 0, 0, 0, 0x40}, 31},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Huffman h;
    ASSERT_TRUE(h.ComputeCodes(c.histo));
    int tableBytes = 0, size = 0;
    double avg = 0;
    ASSERT_TRUE(h.ComputeNumBytesCodeTable(tableBytes));
    EXPECT_EQ(tableBytes, (int)c.table.size());
    ASSERT_TRUE(h.ComputeCompressedSize(c.histo, size, avg));
    EXPECT_EQ(size, c.compressedSize);
    int n = 0;
    for (int x : c.histo)
      n += x;
    EXPECT_DOUBLE_EQ(avg, 8.0 * size / n);

    // written through a second object, as the encoder does
    Huffman writer;
    ASSERT_TRUE(writer.SetCodes(h.GetCodes()));
    EXPECT_EQ(WriteTable(writer, c.version), c.table);

    Huffman reader;
    uint64_t left = 99;
    ASSERT_TRUE(ReadTable(reader, c.table, c.table.size(), c.version, &left));
    EXPECT_EQ(left, 0u);
    EXPECT_EQ(reader.GetCodes(), h.GetCodes());
  }

  // The coded values of the plain example: codes 0, 0, 1, 1 in one word, then the padding word.
  Huffman h;
  ASSERT_TRUE(h.ComputeCodes(plain));
  EXPECT_EQ(EncodeSymbols(h.GetCodes(), {1, 1, 2, 2}), (Bytes{0, 0, 0, 0x30, 0, 0, 0, 0}));
}

TEST(Huffman, WrappedRangeStoresFourLengths) {
  std::vector<int> histo(256, 0);
  histo[0] = 5;
  histo[1] = 3;
  histo[254] = 2;
  histo[255] = 9;
  Huffman h;
  ASSERT_TRUE(h.ComputeCodes(histo));
  const Bytes table = WriteTable(h, 5);
  ASSERT_GE(table.size(), 18u);
  const Bytes head{4, 0, 0, 0, 0, 1, 0, 0, 254, 0, 0, 0, 2, 1, 0, 0, 0x82, 4};
  EXPECT_TRUE(std::equal(head.begin(), head.end(), table.begin()));
  int tableBytes = 0;
  ASSERT_TRUE(h.ComputeNumBytesCodeTable(tableBytes));
  EXPECT_EQ(tableBytes, (int)table.size());
  Huffman reader;
  ASSERT_TRUE(ReadTable(reader, table, table.size(), 5));
  EXPECT_EQ(reader.GetCodes(), h.GetCodes());
}

// Random histograms, short and long codes up to 32 bits, every version: the table reads back
// into the same codes, its size is as computed, and a symbol stream decodes through the lookup
// table and the tree.
TEST(Huffman, RoundTrip) {
  std::mt19937 rng(4242);
  std::vector<std::vector<int>> histos;
  histos.push_back(Fibonacci(33)); // codes of 32 bits
  for (int iter = 0; iter < 40; iter++) {
    const int size = iter < 20 ? 256 : 2 + (int)(rng() % 3000);
    std::vector<int> histo(size, 0);
    const int kind = iter % 4;
    for (int i = 0; i < size; i++) {
      if (kind == 0)
        histo[i] = (int)(rng() % 50);
      else if (kind == 1) // geometric: long codes
        histo[i] = (rng() % 4 == 0) ? 0 : std::max(1, (int)(1e6 * std::pow(0.7, i % 60)));
      else if (kind == 2) // sparse, gaps inside
        histo[i] = (rng() % 10 == 0) ? 1 + (int)(rng() % 1000) : 0;
      else // few symbols near both ends
        histo[i] = (i < 3 || i >= size - 2) ? 1 + (int)(rng() % 7) : 0;
    }
    histo[rng() % size] += 1;
    histo[rng() % size] += 2;
    histos.push_back(histo);
  }

  int sawTree = 0;
  for (size_t t = 0; t < histos.size(); t++) {
    const std::vector<int>& histo = histos[t];
    SCOPED_TRACE(t);
    Huffman enc;
    if (!enc.ComputeCodes(histo))
      continue; // fewer than two used symbols
    const Codes& codes = enc.GetCodes();

    // Kraft sum 1: the code is complete and prefix-free
    long double kraft = 0;
    for (const Code& c : codes)
      if (c.first)
        kraft += std::pow(0.5L, c.first);
    EXPECT_EQ(kraft, 1.0L);

    std::vector<int> symbols;
    for (size_t s = 0; s < histo.size(); s++)
      for (int k = 0; k < std::min(histo[s], 3); k++)
        symbols.push_back((int)s);
    std::shuffle(symbols.begin(), symbols.end(), rng);
    const Bytes data = EncodeSymbols(codes, symbols);

    int maxLen = 0;
    for (const Code& c : codes)
      maxLen = std::max(maxLen, (int)c.first);
    if (maxLen > 12)
      sawTree++;

    for (int version = 2; version <= 5; version++) {
      const Bytes table = WriteTable(enc, version);
      int tableBytes = 0;
      ASSERT_TRUE(enc.ComputeNumBytesCodeTable(tableBytes));
      ASSERT_EQ(tableBytes, (int)table.size());

      Huffman dec;
      ASSERT_TRUE(ReadTable(dec, table, table.size(), version));
      ASSERT_EQ(dec.GetCodes(), codes);
      int lutBits = 0;
      ASSERT_TRUE(dec.BuildTreeFromCodes(lutBits));
      EXPECT_EQ(lutBits, std::min(maxLen, 12));

      std::vector<int> decoded;
      ASSERT_TRUE(DecodeSymbols(dec, lutBits, data, data.size(), symbols.size(), decoded));
      ASSERT_EQ(decoded, symbols);
    }
  }
  EXPECT_GE(sawTree, 5);
}

// The decoder never reads past the coded data: without the words a code needs it fails.
TEST(Huffman, DecodeStopsAtEndOfData) {
  Huffman h;
  ASSERT_TRUE(h.ComputeCodes(Fibonacci(33)));
  int lutBits = 0;
  ASSERT_TRUE(h.BuildTreeFromCodes(lutBits));
  EXPECT_EQ(lutBits, 12);
  // symbol 0 has the 32-bit code 0: one whole word each
  const std::vector<int> symbols{32, 0, 31, 1, 30, 0};
  Bytes data = EncodeSymbols(h.GetCodes(), symbols);
  data.resize(data.size() - 4); // no padding word
  std::vector<int> out;
  ASSERT_TRUE(DecodeSymbols(h, lutBits, data, data.size(), symbols.size(), out));
  EXPECT_EQ(out, symbols);
  for (size_t len = 0; len + 4 <= data.size(); len += 4)
    EXPECT_FALSE(DecodeSymbols(h, lutBits, data, len, symbols.size(), out)) << len;

  // bad arguments
  const Byte* p = data.data();
  uint64_t remaining = data.size();
  int bitPos = 32, sym = 0;
  EXPECT_FALSE(h.DecodeSymbol(&p, remaining, bitPos, lutBits, sym));
  bitPos = 0;
  EXPECT_FALSE(h.DecodeSymbol(&p, remaining, bitPos, 11, sym)) << "lookup table of another size";
  EXPECT_FALSE(h.DecodeSymbol(nullptr, remaining, bitPos, lutBits, sym));
}

// Incomplete codes: a bit pattern that matches no code fails, in the lookup table and the tree.
TEST(Huffman, PatternWithoutCodeFails) {
  {
    Huffman h; // symbol 0 = 1, symbol 1 = 01; nothing starts with 00
    ASSERT_TRUE(h.SetCodes({{1, 1}, {2, 1}}));
    int lutBits = 0;
    ASSERT_TRUE(h.BuildTreeFromCodes(lutBits));
    EXPECT_EQ(lutBits, 2);
    const Bytes data{0, 0, 0, 0xB0, 0, 0, 0, 0}; // 1 01 1 0000...
    std::vector<int> out;
    EXPECT_TRUE(DecodeSymbols(h, lutBits, data, data.size(), 3, out));
    EXPECT_EQ(out, (std::vector<int>{0, 1, 0}));
    EXPECT_FALSE(DecodeSymbols(h, lutBits, data, data.size(), 4, out));
  }
  {
    Huffman h; // a long code 0000 0000 0000 01 and the short code 1; 0000...00 matches nothing
    ASSERT_TRUE(h.SetCodes({{1, 1}, {14, 1}}));
    int lutBits = 0;
    ASSERT_TRUE(h.BuildTreeFromCodes(lutBits));
    EXPECT_EQ(lutBits, 12);
    const Bytes good{0, 0, 0x06, 0x00, 0, 0, 0, 0}; // 0000 0000 0000 01 1 0...
    std::vector<int> out;
    EXPECT_TRUE(DecodeSymbols(h, lutBits, good, good.size(), 2, out));
    EXPECT_EQ(out, (std::vector<int>{1, 0}));
    const Bytes bad{0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_FALSE(DecodeSymbols(h, lutBits, bad, bad.size(), 1, out));
  }
}

TEST(Huffman, HostileCodeTables) {
  // the {10, 1, 1} table at version 5 with its codes word
  const Bytes codesWord{0, 0, 0, 0x88};
  const Bytes good = CraftTable(4, 3, 0, 3, {1, 2, 2}, 5, codesWord);
  {
    Huffman h;
    ASSERT_TRUE(ReadTable(h, good, good.size(), 5));
  }
  struct {
    const char* name;
    Bytes table;
  } cases[] = {
      {"table version 1", CraftTable(1, 3, 0, 3, {1, 2, 2}, 5, codesWord)},
      {"i0 = i1", CraftTable(4, 3, 2, 2, {1, 2, 2}, 5, codesWord)},
      {"i0 > i1", CraftTable(4, 3, 3, 1, {1, 2, 2}, 5, codesWord)},
      {"size 40000", CraftTable(4, 40000, 0, 3, {1, 2, 2}, 5, codesWord)},
      {"size negative", CraftTable(4, -3, 0, 3, {1, 2, 2}, 5, codesWord)},
      {"size 0", CraftTable(4, 0, 0, 3, {1, 2, 2}, 5, codesWord)},
      {"i0 negative", CraftTable(4, 3, -1, 2, {1, 2, 2}, 5, codesWord)},
      {"i1 beyond twice the size", CraftTable(4, 3, 4, 7, {1, 2, 2}, 5, codesWord)},
      {"i0 beyond twice the size", CraftTable(4, 3, 6, 7, {1}, 5, codesWord)},
      {"one length fewer", CraftTable(4, 3, 0, 3, {1, 2}, 5, codesWord)},
      {"one length more", CraftTable(4, 3, 0, 3, {1, 2, 2, 2}, 5, codesWord)},
      {"length 33", CraftTable(4, 3, 0, 3, {1, 2, 33}, 5, Bytes(12, 0))},
      // 65537 would narrow to 1 in 16 bits and make a valid-looking code
      {"length 65537", CraftTable(4, 3, 0, 3, {1, 2, 65537}, 5, Bytes(12, 0))},
      {"codes missing", CraftTable(4, 3, 0, 3, {1, 2, 2}, 5, {})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Huffman h;
    EXPECT_FALSE(ReadTable(h, c.table, c.table.size(), 5));
  }

  // every cut of valid tables fails, without reading past the cut
  Huffman fib;
  ASSERT_TRUE(fib.ComputeCodes(Fibonacci(33)));
  for (int version : {2, 5}) {
    for (const Bytes& table :
         {CraftTable(4, 3, 0, 3, {1, 2, 2}, version, codesWord), WriteTable(fib, version)}) {
      for (size_t len = 0; len < table.size(); len++) {
        Huffman h;
        EXPECT_FALSE(ReadTable(h, table, len, version)) << len;
      }
    }
  }
}

// A length block of bit width 0 reads as all lengths 0; such a table gives no decoder.
TEST(Huffman, ZeroWidthLengthBlock) {
  Bytes table;
  PutU32(table, 4);
  PutU32(table, 256);
  PutU32(table, 10);
  PutU32(table, 20);
  table.push_back(0x80);
  table.push_back(10);
  Huffman h;
  ASSERT_TRUE(ReadTable(h, table, table.size(), 5));
  EXPECT_EQ(h.GetCodes(), Codes(256, Code(0, 0)));
  int lutBits = 0;
  EXPECT_FALSE(h.BuildTreeFromCodes(lutBits));
}

// Sizes are summed in 64 bits; a coded size beyond 2^31 - 1 means no Huffman coding.
TEST(Huffman, LargeCountsDoNotWrap) {
  {
    std::vector<int> histo(256, 1 << 20); // 2^31 code bits in total
    Huffman h;
    ASSERT_TRUE(h.ComputeCodes(histo));
    EXPECT_EQ(h.GetCodes()[7], Code(8, 7));
    int size = 0;
    double avg = 0;
    ASSERT_TRUE(h.ComputeCompressedSize(histo, size, avg));
    // table 16 + (1 + 2 + 128) + 256 bytes, 2^28 data bytes, padding
    EXPECT_EQ(size, 403 + (1 << 28) + 4);
  }
  {
    std::vector<int> histo(256, INT_MAX); // weights sum far beyond 32 bits
    Huffman h;
    ASSERT_TRUE(h.ComputeCodes(histo));
    EXPECT_EQ(h.GetCodes()[255], Code(8, 255));
    int size = -1;
    double avg = 0;
    EXPECT_FALSE(h.ComputeCompressedSize(histo, size, avg));
  }
}

TEST(Huffman, CompressedSizeNeedsMatchingCodes) {
  Huffman h;
  int size = 0;
  double avg = 0;
  EXPECT_FALSE(h.ComputeCompressedSize({1, 2}, size, avg)) << "no codes";
  ASSERT_TRUE(h.ComputeCodes({3, 1, 1}));
  EXPECT_FALSE(h.ComputeCompressedSize({}, size, avg));
  EXPECT_FALSE(h.ComputeCompressedSize({0, 0, 0}, size, avg)) << "nothing counted";
  EXPECT_FALSE(h.ComputeCompressedSize({3, 1, 1, 4}, size, avg)) << "symbol beyond the table";
  ASSERT_TRUE(h.SetCodes({{1, 0}, {0, 0}, {1, 1}}));
  EXPECT_FALSE(h.ComputeCompressedSize({3, 1, 1}, size, avg)) << "counted symbol without code";
  EXPECT_TRUE(h.ComputeCompressedSize({3, 0, 1}, size, avg));
}

TEST(Huffman, NodeTreeHelpers) {
  Huffman::Node root;
  root.child0 = new Huffman::Node((short)0, -5);
  root.child1 = new Huffman::Node(new Huffman::Node((short)1, -1), new Huffman::Node((short)2, -1));
  EXPECT_EQ(root.child1->weight, -2);
  Codes table(3, Code(0, 0));
  ASSERT_TRUE(root.TreeToLUT(0, 0, table));
  EXPECT_EQ(table, (Codes{{1, 0}, {2, 2}, {2, 3}}));
  int counter = 0;
  root.FreeTree(counter);
  EXPECT_EQ(counter, -4);
  EXPECT_EQ(root.child0, nullptr);
  EXPECT_EQ(root.child1, nullptr);
}

// Codes of 32 bits keep every bit through the table and the decoder, at every bit offset.
TEST(Huffman, ThirtyTwoBitCodesKeepAllBits) {
  const Codes codes{{1, 0}, {32, 0xFFFFFFFFu}, {32, 0x80000001u}, {3, 6}}; // 0, 1111.., 1000..01, 110
  Huffman enc;
  ASSERT_TRUE(enc.SetCodes(codes));
  for (int version : {2, 5}) {
    const Bytes table = WriteTable(enc, version);
    Huffman dec;
    ASSERT_TRUE(ReadTable(dec, table, table.size(), version));
    ASSERT_EQ(dec.GetCodes(), codes);
    int lutBits = 0;
    ASSERT_TRUE(dec.BuildTreeFromCodes(lutBits));
    std::vector<int> symbols;
    for (int shift = 0; shift < 34; shift++) {
      symbols.push_back(shift % 2 ? 1 : 2);
      symbols.push_back(0);
      if (shift % 3 == 0)
        symbols.push_back(3);
    }
    const Bytes data = EncodeSymbols(codes, symbols);
    std::vector<int> out;
    ASSERT_TRUE(DecodeSymbols(dec, lutBits, data, data.size(), symbols.size(), out));
    EXPECT_EQ(out, symbols);
  }
}

// The bulk decoder (up to three symbols per lookup from a bit buffer) and the inline one give
// what DecodeSymbol gives one symbol at a time: the same symbols, the same stop at the first
// symbol that fails, and the same cursor, count and bit position. Random streams over complete,
// incomplete and long codes, cut at every length, decoded in chunks of varying size.
TEST(Huffman, BulkDecodeMatchesSymbolBySymbol) {
  std::mt19937 rng(777);
  std::vector<Codes> tables;
  tables.push_back({{1, 1}, {2, 1}});            // incomplete: nothing starts with 00
  tables.push_back({{1, 1}, {14, 1}});           // a long code and an incomplete tree
  tables.push_back({{3, 0}, {3, 1}, {2, 1}, {1, 1}}); // complete, at most 3 bits
  for (int kind = 0; kind < 6; kind++) {
    std::vector<int> histo(kind == 5 ? 600 : 256, 0);
    for (size_t i = 0; i < histo.size(); i++)
      histo[i] = kind == 0   ? 1 + (int)(rng() % 50)
                 : kind == 1 ? std::max(1, (int)(1e6 * std::pow(0.5, (double)(i % 40))))
                 : kind == 2 ? (rng() % 8 == 0 ? 1 + (int)(rng() % 100) : 0)
                 : kind == 3 ? (i < 4 ? 1000 : (i < 12 ? 10 : 0))
                             : 1 + (int)(rng() % 3);
    Huffman enc;
    ASSERT_TRUE(enc.ComputeCodes(histo)) << kind;
    tables.push_back(enc.GetCodes());
  }
  {
    Huffman fib;
    ASSERT_TRUE(fib.ComputeCodes(Fibonacci(33))); // codes up to 32 bits
    tables.push_back(fib.GetCodes());
  }

  for (size_t t = 0; t < tables.size(); t++) {
    SCOPED_TRACE(t);
    Huffman h;
    ASSERT_TRUE(h.SetCodes(tables[t]));
    int lutBits = 0;
    ASSERT_TRUE(h.BuildTreeFromCodes(lutBits));

    // Streams of coded symbols (some with random bytes after them) and of random bytes.
    for (int iter = 0; iter < 24; iter++) {
      Bytes data;
      if (iter % 3 != 2) {
        std::vector<int> used;
        for (size_t s = 0; s < tables[t].size(); s++)
          if (tables[t][s].first)
            used.push_back((int)s);
        std::vector<int> symbols(1 + rng() % 300);
        for (int& s : symbols)
          s = used[rng() % used.size()];
        data = EncodeSymbols(tables[t], symbols);
        if (iter % 3 == 1)
          for (int k = 0; k < 8; k++)
            data.push_back((Byte)rng());
      } else {
        data.resize(rng() % 200);
        for (Byte& b : data)
          b = (Byte)(rng() % 4 == 0 ? 0 : rng());
      }
      const size_t cuts[] = {data.size(), data.size() / 2, data.size() > 3 ? data.size() - 3 : 0,
                             (size_t)(rng() % (data.size() + 1))};
      for (size_t len : cuts) {
        std::unique_ptr<Byte[]> copy(new Byte[len ? len : 1]);
        std::copy(data.begin(), data.begin() + len, copy.get());
        for (int offset : {0, 128, 1, 200}) {
          // Reference: one symbol at a time.
          const Byte* p = copy.get();
          uint64_t rem = len;
          int pos = 0;
          std::vector<Byte> want;
          std::vector<std::pair<uint64_t, int>> states{{rem, pos}};
          for (;;) {
            int sym = -1;
            if (!h.DecodeSymbol(&p, rem, pos, lutBits, sym))
              break;
            want.push_back((Byte)(sym - offset));
            states.push_back({rem, pos});
            EXPECT_EQ(rem, len - (uint64_t)(p - copy.get()));
          }
          const int64_t total = (int64_t)want.size() + 1; // one more than decodes

          // Bulk, in chunks of 1 to 40 symbols.
          const Byte* q = copy.get();
          uint64_t qrem = len;
          int qpos = 0;
          std::vector<Byte> got;
          bool stopped = false;
          while (!stopped && (int64_t)got.size() < total) {
            const int64_t chunk = std::min<int64_t>(1 + rng() % 40, total - (int64_t)got.size());
            std::vector<Byte> buf((size_t)chunk, 0xA5);
            const int64_t n = h.DecodeSymbols(&q, qrem, qpos, lutBits, offset, buf.data(), chunk);
            ASSERT_LE(n, chunk);
            got.insert(got.end(), buf.begin(), buf.begin() + n);
            stopped = n < chunk;
          }
          EXPECT_TRUE(stopped);
          EXPECT_EQ(got, want);
          EXPECT_EQ(qrem, states.back().first);
          EXPECT_EQ(qpos, states.back().second);
          EXPECT_EQ(qrem, len - (uint64_t)(q - copy.get()));

          // Inline single-symbol decoder.
          const Byte* r = copy.get();
          uint64_t rrem = len;
          int rpos = 0;
          size_t k = 0;
          int sym = -1;
          while (h.DecodeSymbolFast(&r, rrem, rpos, lutBits, sym)) {
            ASSERT_LT(k, want.size());
            EXPECT_EQ((Byte)(sym - offset), want[k]);
            k++;
            EXPECT_EQ(rrem, states[k].first);
            EXPECT_EQ(rpos, states[k].second);
          }
          EXPECT_EQ(k, want.size());
        }
      }
    }
    // Arguments DecodeSymbol refuses are refused alike.
    const Bytes zeros(64, 0);
    const Byte* p = zeros.data();
    uint64_t rem = zeros.size();
    int pos = 32;
    Byte out[4];
    EXPECT_EQ(h.DecodeSymbols(&p, rem, pos, lutBits, 0, out, 4), 0);
    pos = 0;
    int sym;
    EXPECT_EQ(h.DecodeSymbols(&p, rem, pos, lutBits + 1, 0, out, 4), 0);
    EXPECT_FALSE(h.DecodeSymbolFast(&p, rem, pos, lutBits + 1, sym));
    EXPECT_EQ(h.DecodeSymbols(&p, rem, pos, lutBits, 0, out, 0), 0);
  }
}
