// Legacy bit unstuffer: values fill 32-bit words from the most significant bit
// down; every word is stored little-endian, the last partly used word shifted
// down and cut to its used bytes.
#include "Ravu1Decode/BitStuffer.h"

#include <cstdint>
#include <new>
#include <stdexcept>

namespace RavuNS {

namespace {

uint32_t loadLE(const Byte *p, unsigned int numBytes) {
  uint32_t v = 0;
  for (unsigned int i = 0; i < numBytes; i++)
    v |= static_cast<uint32_t>(p[i]) << (8 * i);
  return v;
}

} // namespace

bool BitStuffer::readUInt(const Byte **ppByte, size_t &nBytesRemaining, unsigned int &k,
                          int numBytes) {
  if (!ppByte || !*ppByte)
    return false;
  if (numBytes != 1 && numBytes != 2 && numBytes != 4)
    return false;
  if (nBytesRemaining < static_cast<size_t>(numBytes))
    return false;
  k = loadLE(*ppByte, static_cast<unsigned int>(numBytes));
  *ppByte += numBytes;
  nBytesRemaining -= numBytes;
  return true;
}

unsigned int BitStuffer::numTailBytesNotNeeded(unsigned int numElem, int numBits) {
  const uint64_t numBitsTotal = static_cast<uint64_t>(numElem) * static_cast<uint64_t>(numBits);
  const unsigned int bitsTail = static_cast<unsigned int>(numBitsTotal & 31);
  if (bitsTail == 0)
    return 0;
  return 4 - (bitsTail + 7) / 8;
}

bool BitStuffer::read(const Byte **ppByte, size_t &nBytesRemaining,
                      std::vector<unsigned int> &dataVec, unsigned int &numValues) {
  if (!ppByte || !*ppByte || nBytesRemaining < 1)
    return false;

  const Byte *ptr = *ppByte;
  size_t nRemaining = nBytesRemaining;

  const Byte header = *ptr++;
  nRemaining--;
  const int bits67 = header >> 6;
  const int numBytesCount = (bits67 == 0) ? 4 : 3 - bits67; // code 3 gives 0 and fails
  unsigned int numElements = 0;
  if (!readUInt(&ptr, nRemaining, numElements, numBytesCount))
    return false;
  if (header & 0x20) // bits per value must be below 32
    return false;
  const int numBits = header & 0x1F;

  dataVec.clear();
  numValues = numElements;

  const uint64_t numBitsTotal = static_cast<uint64_t>(numElements) * static_cast<uint64_t>(numBits);
  if (numBitsTotal == 0) { // n zeros, no data bytes
    *ppByte = ptr;
    nBytesRemaining = nRemaining;
    return true;
  }

  // The data must be present before a list of n entries is made (n <= 8 x bytes).
  const uint64_t numBytesData = (numBitsTotal + 7) / 8;
  if (numBytesData > nRemaining)
    return false;

  try {
    dataVec.resize(numElements);
  } catch (const std::exception &) {
    dataVec.clear();
    return false;
  }

  // Values from the top of 32-bit words; the last word, when partly used, is
  // rebuilt from its stored bytes, so nothing beyond the block is read.
  UnpackMsbWords(ptr, numElements, numBits, dataVec.data());

  *ppByte = ptr + numBytesData;
  nBytesRemaining = nRemaining - static_cast<size_t>(numBytesData);
  return true;
}

} // namespace RavuNS
