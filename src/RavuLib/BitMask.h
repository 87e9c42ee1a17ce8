// Validity mask of a raster: one bit per pixel in row-major order, the most
// significant bit of byte 0 first, a set bit meaning valid.
#pragma once

#include "Defines.h"

namespace RavuNS {

class RAVU_CLASS BitMask {
public:
  BitMask() = default;
  BitMask(const BitMask &other);
  BitMask &operator=(const BitMask &other);
  virtual ~BitMask();

  // Sizes the mask to columns x rows pixels; the bytes are left unset. Keeps
  // the array when the size does not change. False for a size that cannot be
  // held (a count below 1, more than 2^31 - 1 pixels, or no memory).
  bool SetSize(int columns, int rows);
  // All bytes 0xFF: the spare bits of the last byte are set as well.
  void SetAllValid();
  void SetAllInvalid();
  void Clear();
  // Set bits among pixels 0 .. columns x rows - 1 (spare bits not counted).
  int CountValidBits() const;

  bool IsValid(int64_t k) const { return (bits[k >> 3] & (0x80 >> (k & 7))) != 0; }
  void SetValid(int64_t k) { bits[k >> 3] |= static_cast<Byte>(0x80 >> (k & 7)); }
  void SetInvalid(int64_t k) { bits[k >> 3] &= static_cast<Byte>(~(0x80 >> (k & 7))); }

  Byte *Bits() { return bits; }
  const Byte *Bits() const { return bits; }
  int GetColumns() const { return columns; }
  int GetRows() const { return rows; }
  // Bytes of the array: (columns x rows + 7) / 8.
  int64_t Size() const { return (static_cast<int64_t>(columns) * rows + 7) >> 3; }

private:
  Byte *bits = nullptr;
  int columns = 0;
  int rows = 0;
};

} // namespace RavuNS
