// BitStuffer2: bit-stuffed blocks in both bit orders, simple and lookup-table modes.
#include "BitStuffer2.h"

#include <cstring>
#include <exception>
#include <utility>

namespace RavuNS {

namespace {

// Bytes of the last 32-bit word that the older bit order leaves out: 0 when n * b fills whole
// words, else 4 - ceil(((n * b) mod 32) / 8).
inline int NumTailBytesNotNeeded(uint64_t numBitsTotal) {
  int r = (int)(numBitsTotal & 31);
  return r == 0 ? 0 : 4 - ((r + 7) >> 3);
}

// Groups of 32 values of B bits, each group B little-endian words; the
// accumulator's word boundaries fall where B fixes them, so the loop unrolls
// without tests.
template <int B> void StuffGroups(const unsigned int* v, size_t numGroups, Byte*& p) {
  for (size_t g = 0; g < numGroups; g++, v += 32) {
    uint64_t acc = 0;
    int numAcc = 0;
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC unroll 32
#elif defined(__clang__)
#pragma unroll
#endif
    for (int i = 0; i < 32; i++) {
      acc |= (uint64_t)v[i] << numAcc;
      numAcc += B;
      if (numAcc >= 32) {
        WriteLE<uint32_t>(p, (uint32_t)acc);
        p += 4;
        acc >>= 32;
        numAcc -= 32;
      }
    }
  }
}

typedef void (*StuffGroupsFn)(const unsigned int*, size_t, Byte*&);
const StuffGroupsFn kStuffGroups[32] = {
    nullptr,         StuffGroups<1>,  StuffGroups<2>,  StuffGroups<3>,  StuffGroups<4>,
    StuffGroups<5>,  StuffGroups<6>,  StuffGroups<7>,  StuffGroups<8>,  StuffGroups<9>,
    StuffGroups<10>, StuffGroups<11>, StuffGroups<12>, StuffGroups<13>, StuffGroups<14>,
    StuffGroups<15>, StuffGroups<16>, StuffGroups<17>, StuffGroups<18>, StuffGroups<19>,
    StuffGroups<20>, StuffGroups<21>, StuffGroups<22>, StuffGroups<23>, StuffGroups<24>,
    StuffGroups<25>, StuffGroups<26>, StuffGroups<27>, StuffGroups<28>, StuffGroups<29>,
    StuffGroups<30>, StuffGroups<31>};

// Header byte with the count width code, then the count in that width.
bool WriteHeaderAndCount(Byte** ppByte, int headerByte, uint64_t n) {
  Byte* p = *ppByte;
  const int code = n < 256 ? 2 : (n < 65536 ? 1 : 0);
  *p++ = (Byte)(headerByte | (code << 6));
  if (code == 2) {
    *p++ = (Byte)n;
  } else if (code == 1) {
    p[0] = (Byte)n;
    p[1] = (Byte)(n >> 8);
    p += 2;
  } else {
    if (n > 0xFFFFFFFFu)
      return false;
    WriteLE<uint32_t>(p, (unsigned int)n);
    p += 4;
  }
  *ppByte = p;
  return true;
}

// A data run in the bit order of the blob's version.
bool WriteData(const BitStuffer2& bs, Byte** ppByte, const std::vector<unsigned int>& dataVec,
               int numBits, int version) {
  return version < 3 ? BitStuffer2::BitStuff_Before_Ravu2v3(ppByte, dataVec, numBits)
                     : bs.BitStuff(ppByte, dataVec, numBits);
}

bool ReadData(const BitStuffer2& bs, const Byte** ppByte, uint64_t& nBytesRemaining,
              std::vector<unsigned int>& dataVec, unsigned int numElements, int numBits,
              int version) {
  return version < 3 ? BitStuffer2::BitUnStuff_Before_Ravu2v3(ppByte, nBytesRemaining, dataVec,
                                                              numElements, numBits)
                     : bs.BitUnStuff(ppByte, nBytesRemaining, dataVec, numElements, numBits);
}

} // namespace

uint64_t BitStuffer2::ComputeNumBytesNeededSimple(uint64_t n, unsigned int maxElem) {
  const uint64_t w = n < 256 ? 1 : (n < 65536 ? 2 : 4);
  return 1 + w + ((n * (uint64_t)NumBits(maxElem) + 7) >> 3);
}

unsigned int BitStuffer2::ComputeNumBytesNeededLut(
    const std::vector<std::pair<unsigned int, unsigned int>>& sortedDataVec, bool& useLut) {
  useLut = false;
  if (sortedDataVec.empty())
    return 0;

  const uint64_t n = sortedDataVec.size();
  const int numBits = NumBits(sortedDataVec.back().first);
  uint64_t m = 0;
  for (size_t i = 1; i < sortedDataVec.size(); i++)
    if (sortedDataVec[i].first != sortedDataVec[i - 1].first)
      m++;

  const uint64_t w = n < 256 ? 1 : (n < 65536 ? 2 : 4);
  uint64_t numBitsIndex = 0;
  for (uint64_t x = m; x; x >>= 1)
    numBitsIndex++;
  const uint64_t simple = 1 + w + ((n * numBits + 7) >> 3);
  const uint64_t lut = 1 + w + 1 + ((m * numBits + 7) >> 3) + ((n * numBitsIndex + 7) >> 3);

  useLut = lut < simple;
  const uint64_t best = useLut ? lut : simple;
  return best <= 0xFFFFFFFFu ? (unsigned int)best : 0xFFFFFFFFu;
}

bool BitStuffer2::EncodeSimple(Byte** ppByte, const std::vector<unsigned int>& dataVec,
                               int version) const {
  if (!ppByte || !*ppByte || dataVec.empty())
    return false;

  // The bit length of the largest value is that of all values or-ed together
  // (a loop that vectorises).
  unsigned int allBits = 0;
  for (unsigned int v : dataVec)
    allBits |= v;

  const int numBits = NumBits(allBits);
  if (numBits >= 32)
    return false;

  Byte* p = *ppByte;
  if (!WriteHeaderAndCount(&p, numBits, dataVec.size()))
    return false;
  if (numBits > 0 && !WriteData(*this, &p, dataVec, numBits, version))
    return false;

  *ppByte = p;
  return true;
}

bool BitStuffer2::EncodeLut(Byte** ppByte,
                            const std::vector<std::pair<unsigned int, unsigned int>>& sortedDataVec,
                            int version) const {
  if (!ppByte || !*ppByte || sortedDataVec.empty() || sortedDataVec[0].first != 0)
    return false;

  const size_t n = sortedDataVec.size();
  std::vector<unsigned int>& lutVec = m_tmpLutVec;
  std::vector<unsigned int>& indexVec = m_tmpIndexVec;
  lutVec.clear();
  indexVec.assign(n, 0);

  // Each pair gets the number of table values so far as its index; a new value opens a new entry.
  for (size_t i = 1; i < n; i++) {
    const unsigned int pos = sortedDataVec[i - 1].second;
    if (pos >= n)
      return false;
    indexVec[pos] = (unsigned int)lutVec.size();
    if (sortedDataVec[i].first != sortedDataVec[i - 1].first)
      lutVec.push_back(sortedDataVec[i].first);
  }
  const unsigned int lastPos = sortedDataVec[n - 1].second;
  if (lastPos >= n)
    return false;
  indexVec[lastPos] = (unsigned int)lutVec.size();

  // The table size must fit its size byte (m + 1 <= 255) before its values are looked at.
  if (lutVec.empty() || lutVec.size() > 254)
    return false;

  const int numBits = NumBits(lutVec.back());
  if (numBits >= 32)
    return false;

  const unsigned int m = (unsigned int)lutVec.size();
  Byte* p = *ppByte;
  if (!WriteHeaderAndCount(&p, numBits | 0x20, n))
    return false;
  *p++ = (Byte)(m + 1);
  if (!WriteData(*this, &p, lutVec, numBits, version))
    return false;
  if (!WriteData(*this, &p, indexVec, NumBits(m), version))
    return false;

  *ppByte = p;
  return true;
}

bool BitStuffer2::Decode(const Byte** ppByte, uint64_t& nBytesRemaining,
                         std::vector<unsigned int>& dataVec, uint64_t maxElementCount,
                         int version) const {
  if (!ppByte || !*ppByte || nBytesRemaining < 1)
    return false;

  const Byte* p = *ppByte;
  uint64_t remaining = nBytesRemaining;

  const int headerByte = *p++;
  remaining--;

  const int code = headerByte >> 6;
  if (code == 3)
    return false;
  const uint64_t countWidth = code == 0 ? 4 : (code == 1 ? 2 : 1);
  if (remaining < countWidth)
    return false;

  unsigned int n = 0;
  if (code == 2)
    n = p[0];
  else if (code == 1)
    n = (unsigned int)p[0] | ((unsigned int)p[1] << 8);
  else
    n = ReadLE<uint32_t>(p);
  p += countWidth;
  remaining -= countWidth;

  if (n > maxElementCount)
    return false;

  const int numBits = headerByte & 31;
  const bool useLut = (headerByte & 32) != 0;

  if (!useLut) {
    if (numBits > 0 && !ReadData(*this, &p, remaining, dataVec, n, numBits, version))
      return false;
  } else {
    if (numBits == 0 || remaining < 1)
      return false;
    const int sizeByte = *p++;
    remaining--;
    if (sizeByte < 2)
      return false;
    const unsigned int m = (unsigned int)sizeByte - 1;

    std::vector<unsigned int>& lutVec = m_tmpLutVec;
    if (!ReadData(*this, &p, remaining, lutVec, m, numBits, version))
      return false;
    if (!ReadData(*this, &p, remaining, dataVec, n, NumBits(m), version))
      return false;

    // Index 0 stands for the value 0, index k for the k-th table value.
    lutVec.insert(lutVec.begin(), 0);
    for (unsigned int& v : dataVec) {
      if (v > m)
        return false;
      v = lutVec[v];
    }
  }

  *ppByte = p;
  nBytesRemaining = remaining;
  return true;
}

bool BitStuffer2::BitStuff(Byte** ppByte, const std::vector<unsigned int>& dataVec,
                           int numBits) const {
  if (!ppByte || !*ppByte || numBits <= 0 || numBits >= 32)
    return false;

  const uint64_t numBitsTotal = (uint64_t)dataVec.size() * (unsigned int)numBits;
  if (numBitsTotal == 0)
    return true;

  // Least significant bit first, through a 64-bit accumulator that gives off
  // a little-endian 32-bit word whenever it holds one; the last bits go out
  // byte by byte. Every value is below 2^numBits. Groups of 32 values fill
  // exactly numBits words, by code made for each width.
  Byte* p = *ppByte;
  const size_t numGroups = dataVec.size() / 32;
  if (numGroups > 0)
    kStuffGroups[numBits](dataVec.data(), numGroups, p);
  uint64_t acc = 0;
  int numAcc = 0;
  for (size_t i = numGroups * 32; i < dataVec.size(); i++) {
    const unsigned int v = dataVec[i];
    acc |= (uint64_t)v << numAcc;
    numAcc += numBits;
    if (numAcc >= 32) {
      WriteLE<uint32_t>(p, (uint32_t)acc);
      p += 4;
      acc >>= 32;
      numAcc -= 32;
    }
  }
  for (; numAcc > 0; numAcc -= 8) {
    *p++ = (Byte)acc;
    acc >>= 8;
  }

  *ppByte = p;
  return true;
}

bool BitStuffer2::BitStuff_Before_Ravu2v3(Byte** ppByte, const std::vector<unsigned int>& dataVec,
                                          int numBits) {
  if (!ppByte || !*ppByte || numBits <= 0 || numBits >= 32)
    return false;

  // Most significant bit first within 32-bit words; the last partial word goes
  // down by the bytes it leaves empty, and only its used bytes are stored.
  MsbWordWriter writer(*ppByte);
  for (unsigned int v : dataVec)
    writer.Put(v, numBits);
  *ppByte = writer.FinishCut();
  return true;
}

bool BitStuffer2::BitUnStuff(const Byte** ppByte, uint64_t& nBytesRemaining,
                             std::vector<unsigned int>& dataVec, unsigned int numElements,
                             int numBits) const {
  if (!ppByte || !*ppByte || numElements == 0 || numBits <= 0 || numBits >= 32)
    return false;

  const uint64_t numBitsTotal = (uint64_t)numElements * (unsigned int)numBits;
  const uint64_t numWords = (numBitsTotal + 31) >> 5;
  const uint64_t numBytes = (numBitsTotal + 7) >> 3;
  if (nBytesRemaining < numBytes)
    return false;

  try {
    dataVec.resize(numElements);
  } catch (const std::exception&) {
    return false;
  }
  (void)numWords;

  // Stream bit s is bit s mod 8 of byte s / 8. A value whose first byte has 8
  // bytes of the block from it comes from one 64-bit load; the last few are
  // gathered byte by byte, so nothing beyond the block is read.
  const Byte* src = *ppByte;
  const unsigned int mask = (1u << numBits) - 1;
  unsigned int* out = dataVec.data();
  uint64_t i = 0, bit = 0;
  // Eight values take numBits whole bytes: groups of eight share one pattern
  // of byte offsets and shifts.
  int offs[8], shifts[8];
  for (int k = 0; k < 8; k++) {
    offs[k] = (k * numBits) >> 3;
    shifts[k] = (k * numBits) & 7;
  }
  for (const Byte* g = src; i + 8 <= numElements && (uint64_t)(g - src) + (uint64_t)numBits + 8 <= numBytes;
       i += 8, g += numBits)
    for (int k = 0; k < 8; k++)
      out[i + k] = (unsigned int)(ReadLE<uint64_t>(g + offs[k]) >> shifts[k]) & mask;
  bit = i * (unsigned int)numBits;
  for (; i < numElements && (bit >> 3) + 8 <= numBytes; i++, bit += (unsigned int)numBits)
    out[i] = (unsigned int)(ReadLE<uint64_t>(src + (bit >> 3)) >> (bit & 7)) & mask;
  for (; i < numElements; i++, bit += (unsigned int)numBits) {
    uint64_t w = 0;
    const uint64_t first = bit >> 3, last = (bit + (unsigned int)numBits - 1) >> 3;
    for (uint64_t k = first; k <= last; k++)
      w |= (uint64_t)src[k] << (8 * (k - first));
    out[i] = (unsigned int)(w >> (bit & 7)) & mask;
  }

  *ppByte = src + numBytes;
  nBytesRemaining -= numBytes;
  return true;
}

bool BitStuffer2::BitUnStuff_Before_Ravu2v3(const Byte** ppByte, uint64_t& nBytesRemaining,
                                            std::vector<unsigned int>& dataVec,
                                            unsigned int numElements, int numBits) {
  if (!ppByte || !*ppByte || numElements == 0 || numBits <= 0 || numBits >= 32)
    return false;

  const uint64_t numBitsTotal = (uint64_t)numElements * (unsigned int)numBits;
  const uint64_t numWords = (numBitsTotal + 31) >> 5;
  // This order was always read a whole word at a time: the input must hold the full last word.
  if (nBytesRemaining < numWords * 4)
    return false;

  try {
    dataVec.resize(numElements);
  } catch (const std::exception&) {
    return false;
  }

  // The last word counts only the bytes it uses, so the bytes that follow the
  // block play no part.
  const Byte* src = *ppByte;
  const int tail = NumTailBytesNotNeeded(numBitsTotal);
  UnpackMsbWords(src, numElements, numBits, dataVec.data());

  const uint64_t numBytes = numWords * 4 - (uint64_t)tail;
  *ppByte = src + numBytes;
  nBytesRemaining -= numBytes;
  return true;
}

} // namespace RavuNS
