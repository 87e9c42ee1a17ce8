// The Huffman code-table reader and symbol decoder.
//
// Input: byte 0 selects the mode (bit 7) and the blob version (bits 0-2, taken
// modulo 6: below 3 the older bit order of the lengths block).
// - Reading (bit 7 clear): the rest is a code table followed by coded data.
//   Huffman::ReadCodeTable, then Huffman::BuildTreeFromCodes, then symbols are
//   decoded from the bytes after the table until one fails. Checked: the read
//   stays within the input; every code fits its length (at most 32); every
//   symbol decoded is one with a code, and the decoder moves by its length.
// - Round trip (bit 7 set): byte 1 gives a histogram size, the next bytes its
//   counts and the rest a message. Codes are built, written, read back by a
//   fresh object and the message is coded and decoded. Checked: the codes
//   form a complete prefix code of at most 32 bits, the written size is the
//   computed one, the table reads back unchanged, and so does the message.
#include <algorithm>
#include <cmath>
#include <vector>

#include "FuzzSupport.h"
#include "Huffman.h"

using RavuNS::Byte;
using RavuNS::Huffman;

namespace {

constexpr int kMaxSymbols = 4096;

// Decodes symbols from data until one fails or kMaxSymbols are read; checks
// each against the code table. Returns the symbols.
std::vector<int> DecodeAll(const Huffman &h, int lutBits, const uint8_t *data, size_t size,
                           size_t limit) {
  std::vector<int> out;
  const std::vector<Huffman::CodeEntry> &codes = h.GetCodes();
  const Byte *p = data;
  uint64_t remaining = size;
  int bitPos = 0;
  while (out.size() < limit) {
    const uint64_t before = static_cast<uint64_t>(p - data) * 8 + bitPos;
    int symbol = -1;
    if (!h.DecodeSymbol(&p, remaining, bitPos, lutBits, symbol))
      break;
    FUZZ_CHECK(symbol >= 0 && static_cast<size_t>(symbol) < codes.size());
    FUZZ_CHECK(codes[symbol].first > 0);
    FUZZ_CHECK(bitPos >= 0 && bitPos < 32);
    FUZZ_CHECK(p >= data && remaining == size - static_cast<size_t>(p - data));
    FUZZ_CHECK(p <= data + size);
    const uint64_t after = static_cast<uint64_t>(p - data) * 8 + bitPos;
    FUZZ_CHECK(after - before == codes[symbol].first);
    out.push_back(symbol);
  }
  return out;
}

void CheckCodes(const Huffman &h) {
  for (const Huffman::CodeEntry &e : h.GetCodes()) {
    FUZZ_CHECK(e.first <= 32);
    if (e.first < 32)
      FUZZ_CHECK((static_cast<uint64_t>(e.second) >> e.first) == 0);
  }
}

void ReadTable(int version, const uint8_t *data, size_t size) {
  Huffman h;
  const Byte *p = data;
  uint64_t remaining = size;
  if (!h.ReadCodeTable(&p, remaining, version))
    return;
  FUZZ_CHECK(p > data && p <= data + size && remaining == size - static_cast<size_t>(p - data));
  FUZZ_CHECK(!h.GetCodes().empty() && h.GetCodes().size() <= Huffman::kMaxHistogramSize);
  CheckCodes(h);
  int lutBits = 0;
  if (!h.BuildTreeFromCodes(lutBits))
    return;
  FUZZ_CHECK(lutBits >= 1 && lutBits <= Huffman::kMaxLutBits);
  DecodeAll(h, lutBits, p, static_cast<size_t>(remaining), kMaxSymbols);
}

void RoundTrip(int version, fuzz::Input &in) {
  const int size = 2 + in.Byte() % 255 + (in.Byte() & 1) * 256; // 2 .. 512 symbols
  std::vector<int> histo(size, 0);
  for (int &c : histo) {
    const uint8_t b = in.Byte();
    c = b < 64 ? 0 : (1 + (b & 3)) << ((b >> 2) & 15); // skewed counts make long codes
  }
  Huffman h;
  if (!h.ComputeCodes(histo))
    return;
  const std::vector<Huffman::CodeEntry> codes = h.GetCodes();
  FUZZ_CHECK(codes.size() == histo.size());
  CheckCodes(h);

  // A complete prefix code over the counted symbols: Kraft sum 1, no code a
  // prefix of another.
  std::vector<int> used;
  long double kraft = 0;
  for (int i = 0; i < size; i++) {
    FUZZ_CHECK((histo[i] > 0) == (codes[i].first > 0));
    if (codes[i].first > 0) {
      used.push_back(i);
      kraft += std::ldexp(1.0L, -codes[i].first);
    }
  }
  FUZZ_CHECK(kraft == 1.0L);
  for (int a : used)
    for (int b : used) {
      if (a == b || codes[a].first > codes[b].first)
        continue;
      const uint64_t prefix = static_cast<uint64_t>(codes[b].second) >> (codes[b].first - codes[a].first);
      FUZZ_CHECK(prefix != codes[a].second);
    }

  int tableBytes = 0;
  FUZZ_CHECK(h.ComputeNumBytesCodeTable(tableBytes));
  std::vector<Byte> table(static_cast<size_t>(tableBytes) + 16, 0);
  Huffman writer;
  FUZZ_CHECK(writer.SetCodes(codes));
  Byte *w = table.data();
  FUZZ_CHECK(writer.WriteCodeTable(&w, version));
  FUZZ_CHECK(w - table.data() == tableBytes);

  // The message: symbols with a code, coded most significant bit first into
  // 32-bit little-endian words, then a padding word.
  std::vector<int> message;
  while (in.Size() > 0 && message.size() < kMaxSymbols)
    message.push_back(used[in.Byte() % used.size()]);
  std::vector<uint32_t> words(1, 0);
  int bitPos = 0;
  for (int s : message) {
    const int len = codes[s].first;
    const uint64_t code = codes[s].second;
    for (int k = len - 1; k >= 0; k--) {
      if (bitPos == 32) {
        words.push_back(0);
        bitPos = 0;
      }
      if ((code >> k) & 1)
        words.back() |= 1u << (31 - bitPos);
      bitPos++;
    }
  }
  words.push_back(0); // padding
  std::vector<Byte> stream(table.begin(), table.begin() + tableBytes);
  for (uint32_t word : words)
    for (int k = 0; k < 4; k++)
      stream.push_back(static_cast<Byte>(word >> (8 * k)));

  Huffman reader;
  const Byte *r = stream.data();
  uint64_t remaining = stream.size();
  FUZZ_CHECK(reader.ReadCodeTable(&r, remaining, version));
  FUZZ_CHECK(r - stream.data() == tableBytes);
  FUZZ_CHECK(reader.GetCodes() == codes);
  int lutBits = 0;
  FUZZ_CHECK(reader.BuildTreeFromCodes(lutBits));
  const std::vector<int> decoded =
      DecodeAll(reader, lutBits, r, static_cast<size_t>(remaining), message.size());
  FUZZ_CHECK(decoded == message);

  int byteCount = 0;
  double avgBits = 0;
  std::vector<int> messageHisto(size, 0);
  for (int s : message)
    messageHisto[s]++;
  if (!message.empty() && h.ComputeCompressedSize(messageHisto, byteCount, avgBits))
    FUZZ_CHECK(static_cast<size_t>(byteCount) == stream.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::Input in(data, size);
  const uint8_t mode = in.Byte();
  const int version = (mode & 7) % 6;
  if (mode & 0x80)
    RoundTrip(version, in);
  else
    ReadTable(version, in.Data(), in.Size());
  return 0;
}
