// Validity mask: sizing, copying and counting of the pixel bits.
#include "BitMask.h"

#include <cstring>
#include <new>

namespace RavuNS {

BitMask::BitMask(const BitMask &other) {
  if (other.bits && other.Size() > 0) {
    bits = new Byte[other.Size()];
    std::memcpy(bits, other.bits, other.Size());
  }
  columns = other.columns;
  rows = other.rows;
}

BitMask &BitMask::operator=(const BitMask &other) {
  if (this == &other)
    return *this;
  if (columns != other.columns || rows != other.rows) {
    Byte *fresh = nullptr;
    if (other.Size() > 0)
      fresh = new Byte[other.Size()];
    delete[] bits;
    bits = fresh;
    columns = other.columns;
    rows = other.rows;
  }
  if (other.bits && bits)
    std::memcpy(bits, other.bits, other.Size());
  return *this;
}

BitMask::~BitMask() {
  delete[] bits;
}

bool BitMask::SetSize(int nCols, int nRows) {
  if (nCols == columns && nRows == rows)
    return bits != nullptr;
  Clear();
  const int64_t numPixels = static_cast<int64_t>(nCols) * nRows;
  if (nCols < 1 || nRows < 1 || numPixels > kMaxValuesPerBand)
    return false;
  bits = new (std::nothrow) Byte[(numPixels + 7) >> 3];
  if (!bits)
    return false;
  columns = nCols;
  rows = nRows;
  return true;
}

void BitMask::SetAllValid() {
  if (bits)
    std::memset(bits, 0xFF, Size());
}

void BitMask::SetAllInvalid() {
  if (bits)
    std::memset(bits, 0, Size());
}

void BitMask::Clear() {
  delete[] bits;
  bits = nullptr;
  columns = 0;
  rows = 0;
}

int BitMask::CountValidBits() const {
  static const Byte kNibbleBits[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};
  if (!bits)
    return 0;
  const int64_t numBytes = Size();
  int64_t count = 0;
  int64_t i = 0;
  // Eight bytes at a time: bit counts of pairs, nibbles and bytes, then the
  // sum of the eight byte counts in the top byte.
  for (; i + 8 <= numBytes; i += 8) {
    uint64_t x;
    std::memcpy(&x, bits + i, 8);
    x -= (x >> 1) & 0x5555555555555555ull;
    x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    count += static_cast<int64_t>((x * 0x0101010101010101ull) >> 56);
  }
  for (; i < numBytes; i++)
    count += kNibbleBits[bits[i] & 15] + kNibbleBits[bits[i] >> 4];
  // Spare bits of the last byte: pixels columns x rows up to the next multiple of 8.
  const int64_t numPixels = static_cast<int64_t>(columns) * rows;
  for (int64_t k = numPixels; k < numBytes * 8; k++)
    if (IsValid(k))
      count--;
  return static_cast<int>(count);
}

} // namespace RavuNS
