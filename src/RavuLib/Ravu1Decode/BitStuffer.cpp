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

  // Word w holds stream bits 32w (its bit 31) to 32w + 31 (its bit 0). The last
  // word, when partly used, is rebuilt from its stored bytes moved up by the
  // bytes that were cut, so nothing beyond the block is read.
  const uint64_t numWords = (numBitsTotal + 31) / 32;
  const unsigned int numTail = numTailBytesNotNeeded(numElements, numBits);
  auto word = [&](uint64_t w) -> uint32_t {
    if (w + 1 < numWords || numTail == 0)
      return loadLE(ptr + 4 * w, 4);
    return loadLE(ptr + 4 * w, 4 - numTail) << (8 * numTail);
  };

  uint64_t wordIndex = 0;
  uint64_t window = (static_cast<uint64_t>(word(0)) << 32) |
                    (numWords > 1 ? word(1) : 0); // words wordIndex and wordIndex + 1
  uint64_t bitPos = 0;
  for (unsigned int i = 0; i < numElements; i++, bitPos += numBits) {
    const uint64_t w = bitPos >> 5;
    if (w != wordIndex) { // advance by one word: b < 32 never skips one
      wordIndex = w;
      window = (window << 32) | (wordIndex + 1 < numWords ? word(wordIndex + 1) : 0);
    }
    const unsigned int shift = static_cast<unsigned int>(bitPos & 31);
    dataVec[i] = static_cast<unsigned int>((window << shift) >> (64 - numBits));
  }

  *ppByte = ptr + numBytesData;
  nBytesRemaining = nRemaining - static_cast<size_t>(numBytesData);
  return true;
}

} // namespace RavuNS
