// Shared definitions of the raster codec: byte type, status codes, the export
// macro for classes and the conversions of doubles taken from a blob.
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
