// BitStuffer2: packs lists of unsigned integers into self-describing blocks of one common bit
// width (plainly or through a lookup table of the distinct values), and unpacks them again.
#pragma once

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "Defines.h"

namespace RavuNS {

// Block layout (little-endian integers):
//   byte 0      bits 0-4 bit width b (0..31), bit 5 lookup-table mode, bits 6-7 count width code
//               (0: 4 bytes, 1: 2 bytes, 2: 1 byte, 3: invalid)
//   count n     1, 2 or 4 bytes
//   simple:     ceil(n * b / 8) data bytes
//   lookup:     1 byte m + 1 (m = 1..254 table values), ceil(m * b / 8) bytes of table values,
//               ceil(n * q / 8) bytes of indexes, q = bit length of m (index 0 stands for 0)
//
// Data bit order: from blob version 3 one stream, least significant bit of each byte first;
// before it 32-bit words filled from their most significant bit down and stored little-endian,
// the last partial word shifted down and cut to the bytes it uses.
//
// Cursors are pointers to the caller's byte pointer; readers also take the bytes remaining and
// never read past them. A failed call returns false and leaves the cursor where it was.
// The scratch lists make an object usable by one thread at a time.
class RAVU_CLASS BitStuffer2 {
public:
  BitStuffer2() = default;
  virtual ~BitStuffer2() = default;

  // Writes a simple-mode block of all values. Fails for a null cursor, an empty list or a value
  // of 2^31 or more. Writes exactly ComputeNumBytesNeededSimple(n, max value) bytes.
  bool EncodeSimple(Byte** ppByte, const std::vector<unsigned int>& dataVec, int version) const;

  // Writes a lookup-table block from (value, input position) pairs sorted ascending by value
  // whose first value is 0; index i of the block stands for the value at input position i (each
  // position below n, named once). Fails for a null cursor, an empty list, a first value other than
  // 0, a position of n or more, a table of 0 or more than 254 distinct non-zero values, or a largest
  // value of 2^31 or more.
  bool EncodeLut(Byte** ppByte, const std::vector<std::pair<unsigned int, unsigned int>>& sortedDataVec,
                 int version) const;

  // Size of the smaller of the simple and the lookup-table block for these sorted pairs (as for
  // EncodeLut); useLut tells whether the lookup-table block is strictly smaller. Does not apply the
  // 254-value table limit. An empty list gives 0.
  static unsigned int ComputeNumBytesNeededLut(
      const std::vector<std::pair<unsigned int, unsigned int>>& sortedDataVec, bool& useLut);

  // Size of a simple block of n values whose largest is maxElem: 1 + w + ceil(n * b / 8).
  static uint64_t ComputeNumBytesNeededSimple(uint64_t n, unsigned int maxElem);

  // Reads one block of either mode into dataVec and moves the cursor past it. Fails for a count
  // above maxElementCount or any malformed or truncated block. A simple block of bit width 0
  // succeeds without touching dataVec (its size and contents stay as they were); otherwise a
  // success leaves exactly n values in dataVec.
  bool Decode(const Byte** ppByte, uint64_t& nBytesRemaining, std::vector<unsigned int>& dataVec,
              uint64_t maxElementCount, int version) const;

  // Raw data runs without block header, in the bit order from version 3 on (BitStuff) and before
  // it (..._Before_Ravu2v3). Each writes ceil(n * b / 8) bytes; values must fit b bits (0 < b < 32).
  bool BitStuff(Byte** ppByte, const std::vector<unsigned int>& dataVec, int numBits) const;
  static bool BitStuff_Before_Ravu2v3(Byte** ppByte, const std::vector<unsigned int>& dataVec,
                                      int numBits);

  // Read n values of b bits (n > 0, 0 < b < 32). BitUnStuff consumes ceil(n * b / 8) bytes. The
  // older order needs its whole last 32-bit word within the input (up to 3 bytes beyond the data)
  // but consumes and uses only the data bytes. Allocation failures are reported as false.
  bool BitUnStuff(const Byte** ppByte, uint64_t& nBytesRemaining, std::vector<unsigned int>& dataVec,
                  unsigned int numElements, int numBits) const;
  static bool BitUnStuff_Before_Ravu2v3(const Byte** ppByte, uint64_t& nBytesRemaining,
                                        std::vector<unsigned int>& dataVec, unsigned int numElements,
                                        int numBits);

  // The blocks of at most kMaxFastCount values that Decode reads without its scratch lists.
  static const unsigned int kMaxFastCount = 1024;

  // Decodes a simple block of the bit order from version 3 on (bit width 1 to 31, count 1 to
  // maxElementCount, at most kMaxFastCount, all its bytes within the input) into out, which holds
  // maxElementCount values, and moves the cursor past it, with exactly Decode's result. Every other
  // block (another version or mode, width 0, a bad header or count, too few bytes) returns false
  // with nothing read or moved: Decode then gives its result or its failure.
  static bool DecodeSimpleFast(const Byte** ppByte, uint64_t& nBytesRemaining, unsigned int* out,
                               unsigned int& count, uint64_t maxElementCount, int version);

  // Unpacks n values of b bits (1 to 31) in the bit order from version 3 on. src must hold
  // ceil(n * b / 8) + 8 readable bytes: each value is one 64-bit load, shift and mask, with the
  // shifts of each group of eight values fixed by b.
  static void UnpackLsbFirst(const Byte* src, unsigned int n, int b, unsigned int* out);

  // Number of bits up to and including the highest set bit (0 for 0).
  static int NumBits(unsigned int x) {
#if defined(__GNUC__) || defined(__clang__)
    return x ? 32 - __builtin_clz(x) : 0; // one instruction where there is one
#else
    int b = 0;
    while (x) {
      ++b;
      x >>= 1;
    }
    return b;
#endif
  }

private:
  // Scratch storage reused from call to call; contents are meaningless between calls.
  mutable std::vector<unsigned int> m_tmpLutVec;
  mutable std::vector<unsigned int> m_tmpIndexVec;
  mutable std::vector<unsigned int> m_tmpBitStuffVec;

};


// The unpackers of the fixed widths, inline so that the tile reader calls them directly.
namespace bitstuffer2_detail {

// n values of B bits: groups of eight values take B whole bytes, so within a group the byte
// offsets and shifts are constants.
template <int B>
inline void UnpackLsbFirstOf(const Byte* src, unsigned int n, unsigned int* out) {
  const uint64_t mask = (1ull << B) - 1;
  unsigned int i = 0;
  for (; i + 8 <= n; i += 8, src += B) {
    out[i + 0] = (unsigned int)(ReadLE<uint64_t>(src) & mask);
    out[i + 1] = (unsigned int)((ReadLE<uint64_t>(src + (1 * B) / 8) >> ((1 * B) % 8)) & mask);
    out[i + 2] = (unsigned int)((ReadLE<uint64_t>(src + (2 * B) / 8) >> ((2 * B) % 8)) & mask);
    out[i + 3] = (unsigned int)((ReadLE<uint64_t>(src + (3 * B) / 8) >> ((3 * B) % 8)) & mask);
    out[i + 4] = (unsigned int)((ReadLE<uint64_t>(src + (4 * B) / 8) >> ((4 * B) % 8)) & mask);
    out[i + 5] = (unsigned int)((ReadLE<uint64_t>(src + (5 * B) / 8) >> ((5 * B) % 8)) & mask);
    out[i + 6] = (unsigned int)((ReadLE<uint64_t>(src + (6 * B) / 8) >> ((6 * B) % 8)) & mask);
    out[i + 7] = (unsigned int)((ReadLE<uint64_t>(src + (7 * B) / 8) >> ((7 * B) % 8)) & mask);
  }
  for (unsigned int bit = 0; i < n; i++, bit += B)
    out[i] = (unsigned int)((ReadLE<uint64_t>(src + bit / 8) >> (bit % 8)) & mask);
}

typedef void (*UnpackFn)(const Byte*, unsigned int, unsigned int*);

template <int... B> struct UnpackTable {
  static constexpr UnpackFn fns[sizeof...(B)] = {&UnpackLsbFirstOf<B + 1>...};
};

template <int... I>
constexpr UnpackTable<I...> MakeUnpackTable(std::integer_sequence<int, I...>) {
  return {};
}

} // namespace bitstuffer2_detail

inline void BitStuffer2::UnpackLsbFirst(const Byte* src, unsigned int n, int b,
                                        unsigned int* out) {
  // Index b - 1: the unpacker of width b.
  static constexpr auto table =
      bitstuffer2_detail::MakeUnpackTable(std::make_integer_sequence<int, 31>());
  table.fns[b - 1](src, n, out);
}

inline bool BitStuffer2::DecodeSimpleFast(const Byte** ppByte, uint64_t& nBytesRemaining,
                                          unsigned int* out, unsigned int& count,
                                          uint64_t maxElementCount, int version) {
  if (version < 3 || !ppByte || !*ppByte || nBytesRemaining < 2)
    return false;
  const Byte* p = *ppByte;
  const int headerByte = p[0];
  const int code = headerByte >> 6, numBits = headerByte & 31;
  if ((headerByte & 32) != 0 || numBits == 0 || code == 3)
    return false;
  const uint64_t countWidth = code == 0 ? 4 : (code == 1 ? 2 : 1);
  if (nBytesRemaining < 1 + countWidth)
    return false;
  const uint64_t n =
      code == 2 ? p[1] : (code == 1 ? ReadLE<uint16_t>(p + 1) : ReadLE<uint32_t>(p + 1));
  if (n == 0 || n > maxElementCount || n > kMaxFastCount)
    return false;
  const uint64_t numBytes = (n * (unsigned int)numBits + 7) >> 3;
  const uint64_t blockBytes = 1 + countWidth + numBytes;
  if (nBytesRemaining < blockBytes)
    return false;

  const Byte* data = p + 1 + countWidth;
  if (nBytesRemaining - blockBytes >= 8) {
    UnpackLsbFirst(data, (unsigned int)n, numBits, out);
  } else {
    // The block ends the input: unpack from a copy with room for the last 64-bit loads.
    Byte padded[(kMaxFastCount * 31 + 7) / 8 + 8] = {};
    std::memcpy(padded, data, (size_t)numBytes);
    UnpackLsbFirst(padded, (unsigned int)n, numBits, out);
  }
  count = (unsigned int)n;
  *ppByte = p + blockBytes;
  nBytesRemaining -= blockBytes;
  return true;
}

} // namespace RavuNS
