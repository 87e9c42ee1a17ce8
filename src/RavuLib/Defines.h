// Shared definitions of the raster codec: byte type, status codes, the export
// macro for classes, little-endian fields, the writer of codes packed into
// 32-bit words from the top and the conversions of doubles taken from a blob.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

// Classes whose constructors and non-virtual methods the shared library
// exports by name (the linker version script picks what leaves the library).
// Windows exports the C functions only.
#if defined(_WIN32)
#define RAVU_CLASS
#else
#define RAVU_CLASS __attribute__((visibility("default")))
#endif

namespace RavuNS {

typedef unsigned char Byte;

// Status of every exported function, returned as unsigned 32-bit.
enum class ErrCode : unsigned int {
  Success = 0,
  Failure = 1,
  InvalidArgument = 2,
  BufferTooSmall = 3
};

// Little-endian fields at any byte offset: always through memcpy.
template <class T> inline T ReadLE(const Byte *p) {
  T v;
  std::memcpy(&v, p, sizeof(T));
  return v;
}
template <class T> inline void WriteLE(Byte *p, T v) {
  std::memcpy(p, &v, sizeof(T));
}

// Appends codes most significant bit first to 32-bit words filled from their
// top, each word stored little-endian once it is full: the bit-stuffed blocks
// before blob version 3, the codes of a Huffman code table and the Huffman
// coded values.
class MsbWordWriter {
public:
  explicit MsbWordWriter(Byte *p) : p_(p) {}
  // The low len bits of code, len from 1 to 32.
  void Put(unsigned int code, int len) {
    acc_ = (acc_ << len) | (code & ((uint64_t(1) << len) - 1));
    numBits_ += len;
    if (numBits_ >= 32) {
      numBits_ -= 32;
      WriteLE<uint32_t>(p_, static_cast<uint32_t>(acc_ >> numBits_));
      p_ += 4;
      acc_ &= (uint64_t(1) << numBits_) - 1;
    }
  }
  // Stores the word begun whole, its unused bits 0; returns the cursor after it.
  Byte *FinishWord() {
    if (numBits_ > 0) {
      WriteLE<uint32_t>(p_, static_cast<uint32_t>(acc_ << (32 - numBits_)));
      p_ += 4;
      numBits_ = 0;
      acc_ = 0;
    }
    return p_;
  }
  // Stores the word begun shifted down by the whole bytes it leaves empty, and
  // only the bytes it uses; returns the cursor after them.
  Byte *FinishCut() {
    if (numBits_ > 0) {
      const int numBytes = (numBits_ + 7) >> 3;
      const uint32_t word = static_cast<uint32_t>(acc_ << (32 - numBits_)) >> (8 * (4 - numBytes));
      for (int i = 0; i < numBytes; i++)
        *p_++ = static_cast<Byte>(word >> (8 * i));
      numBits_ = 0;
      acc_ = 0;
    }
    return p_;
  }

private:
  Byte *p_;
  uint64_t acc_ = 0; // the bits not yet stored, at its bottom
  int numBits_ = 0;
};

// Reads n values (n above 0) of b bits each (0 < b < 32) as MsbWordWriter
// packs them, the last word cut as FinishCut cuts it: only the ceil(n b / 8)
// bytes at src are read.
inline void UnpackMsbWords(const Byte *src, uint64_t n, int b, unsigned int *out) {
  const uint64_t numBits = n * static_cast<uint64_t>(b);
  const uint64_t numWords = (numBits + 31) >> 5;
  const int numBytesLast = static_cast<int>(((numBits - 1) & 31) >> 3) + 1; // 1 to 4
  auto word = [&](uint64_t w) -> uint32_t {
    if (w + 1 < numWords)
      return ReadLE<uint32_t>(src + 4 * w);
    uint32_t v = 0; // the stored bytes of the last word, moved back up
    for (int i = 0; i < numBytesLast; i++)
      v |= static_cast<uint32_t>(src[4 * w + i]) << (8 * i);
    return v << (8 * (4 - numBytesLast));
  };
  // Words w and w + 1 in one 64-bit window; a step of fewer than 32 bits
  // never skips a word.
  uint64_t w = 0;
  uint64_t window = (static_cast<uint64_t>(word(0)) << 32) | (numWords > 1 ? word(1) : 0);
  uint64_t bitPos = 0;
  for (uint64_t i = 0; i < n; i++, bitPos += b) {
    if ((bitPos >> 5) != w) {
      w = bitPos >> 5;
      window = (window << 32) | (w + 1 < numWords ? word(w + 1) : 0);
    }
    out[i] = static_cast<unsigned int>((window << (bitPos & 31)) >> (64 - b));
  }
}

// A double from a blob to a value of T: float rounds to nearest, double stays,
// the integer types truncate toward zero and saturate to their range (NaN
// gives 0), so that a corrupt blob never makes the conversion undefined.
template <class T> inline T DoubleToType(double z) {
  if constexpr (std::is_floating_point_v<T>) {
    return static_cast<T>(z);
  } else {
    if (std::isnan(z))
      return 0;
    constexpr double lo = static_cast<double>(std::numeric_limits<T>::lowest());
    constexpr double hi = static_cast<double>(std::numeric_limits<T>::max());
    if (z <= lo)
      return std::numeric_limits<T>::lowest();
    if (z >= hi)
      return std::numeric_limits<T>::max();
    return static_cast<T>(z);
  }
}

// Largest number of values one band may hold (the counts are signed 32-bit).
constexpr int64_t kMaxValuesPerBand = std::numeric_limits<int32_t>::max();

// valuesPerPixel x columns x rows <= kMaxValuesPerBand, for counts of at least 1,
// formed without overflow (three 32-bit counts can reach 2^93).
inline bool ValuesPerBandFit(int valuesPerPixel, int columns, int rows) {
  return static_cast<int64_t>(valuesPerPixel) * columns <= kMaxValuesPerBand / rows;
}

} // namespace RavuNS
