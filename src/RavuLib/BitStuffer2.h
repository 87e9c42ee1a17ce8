// BitStuffer2: packs lists of unsigned integers into self-describing blocks of one common bit
// width (plainly or through a lookup table of the distinct values), and unpacks them again.
#pragma once

#include <cstdint>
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

} // namespace RavuNS
