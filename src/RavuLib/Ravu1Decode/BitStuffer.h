// Bit unstuffer of the legacy blob format: blocks of unsigned values packed
// from the top of 32-bit little-endian words downward.
#pragma once

#include <cstddef>
#include <vector>

#include "Defines.h"

namespace RavuNS {

class RAVU_CLASS BitStuffer {
public:
  // Reads one block at *ppByte: a header byte (bits 0..5 = bits per value b, b < 32;
  // bits 6..7 = width code of the count n: 0 -> 4 bytes, 1 -> 2, 2 -> 1), n, then
  // ceil(n * b / 8) data bytes. Never reads more than nBytesRemaining bytes; on
  // success the cursor and nBytesRemaining move past the block.
  //
  // numValues receives n. When b > 0 and n > 0, dataVec holds the n values; when
  // b is 0 (or n is 0) dataVec is left empty: the block stands for n zeros and no
  // list of n entries is made, as nothing in the blob bounds such an n.
  static bool read(const Byte **ppByte, size_t &nBytesRemaining, std::vector<unsigned int> &dataVec,
                   unsigned int &numValues);

  // Reads a 1-, 2- or 4-byte little-endian unsigned integer; other byte counts fail.
  static bool readUInt(const Byte **ppByte, size_t &nBytesRemaining, unsigned int &k, int numBytes);

  // Bytes of the last, partly used 32-bit word that are not stored: 0 when
  // numElem * numBits is a multiple of 32, else 4 - ceil(((numElem * numBits) mod 32) / 8).
  static unsigned int numTailBytesNotNeeded(unsigned int numElem, int numBits);
};

} // namespace RavuNS
