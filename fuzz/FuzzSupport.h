// Helpers shared by the raster codec's fuzz targets: a reader that takes
// parameters from the front of the input, and a check that stops the process
// (libFuzzer and the replay runner then report the input).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#define FUZZ_CHECK(cond)                                                                           \
  do {                                                                                             \
    if (!(cond)) {                                                                                 \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);                \
      std::abort();                                                                                \
    }                                                                                              \
  } while (0)

namespace fuzz {

// Takes bytes from the front of the input; past its end every read gives zeros.
class Input {
public:
  Input(const uint8_t *data, size_t size) : p_(data), n_(size) {}

  uint8_t Byte() {
    if (n_ == 0)
      return 0;
    n_--;
    return *p_++;
  }
  template <class T> T Get() {
    unsigned char b[sizeof(T)] = {};
    const size_t k = n_ < sizeof(T) ? n_ : sizeof(T);
    if (k)
      std::memcpy(b, p_, k);
    p_ += k;
    n_ -= k;
    T v;
    std::memcpy(&v, b, sizeof(T));
    return v;
  }
  const uint8_t *Data() const { return p_; }
  size_t Size() const { return n_; }

private:
  const uint8_t *p_;
  size_t n_;
};

// The header of a blob, read from its bytes: the current format ("Ravu2 ",
// versions 0 to 5; found when its fields are all there) or the legacy one
// ("CntZImage ", geometry only).
struct Header {
  bool found = false;
  bool legacy = false;
  int version = 0;
  int valuesPerPixel = 0;
  int columns = 0;
  int rows = 0;
  int numValidPixels = 0;
  int tileSize = 0;
  int blobSize = 0;
  unsigned int dataType = 0;
  double maxZError = 0;
  double zMin = 0;
  double zMax = 0;
};

template <class T> inline T ReadAt(const uint8_t *p) {
  T v;
  std::memcpy(&v, p, sizeof(T));
  return v;
}

inline Header ReadHeader(const uint8_t *data, size_t size) {
  Header h;
  if (size >= 34 && std::memcmp(data, "CntZImage ", 10) == 0) {
    h.found = true;
    h.legacy = true;
    h.valuesPerPixel = 1;
    h.rows = ReadAt<int32_t>(data + 18);
    h.columns = ReadAt<int32_t>(data + 22);
    h.dataType = 6; // float
    h.maxZError = ReadAt<double>(data + 26);
    return h;
  }
  if (size < 10 || std::memcmp(data, "Ravu2 ", 6) != 0)
    return h;
  h.version = ReadAt<int32_t>(data + 6);
  if (h.version < 0 || h.version > 5)
    return h;
  const size_t base = h.version >= 3 ? 14 : 10; // after the checksum from version 3
  const size_t ints = h.version >= 4 ? 28 : 24;
  if (size < base + ints + 24)
    return h;
  const uint8_t *p = data + base;
  h.found = true;
  h.rows = ReadAt<int32_t>(p);
  h.columns = ReadAt<int32_t>(p + 4);
  if (h.version >= 4) {
    h.valuesPerPixel = ReadAt<int32_t>(p + 8);
    p += 4;
  } else {
    h.valuesPerPixel = 1;
  }
  h.numValidPixels = ReadAt<int32_t>(p + 8);
  h.tileSize = ReadAt<int32_t>(p + 12);
  h.blobSize = ReadAt<int32_t>(p + 16);
  h.dataType = ReadAt<uint32_t>(p + 20);
  h.maxZError = ReadAt<double>(p + 24);
  h.zMin = ReadAt<double>(p + 32);
  h.zMax = ReadAt<double>(p + 40);
  return h;
}

constexpr size_t kTypeSize[8] = {1, 1, 2, 2, 4, 4, 4, 8};

} // namespace fuzz
