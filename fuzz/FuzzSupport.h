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

// Fletcher-32 of a band blob (from byte 14 to its end), as the codec computes it.
inline uint32_t Fletcher32(const uint8_t *p, size_t len) {
  uint32_t sum1 = 0xffff, sum2 = 0xffff;
  size_t words = len / 2;
  while (words) {
    const size_t block = words < 359 ? words : 359;
    words -= block;
    for (size_t i = 0; i < block; i++, p += 2) {
      sum1 += static_cast<uint32_t>(p[0]) << 8 | p[1];
      sum2 += sum1;
    }
    sum1 = (sum1 & 0xffff) + (sum1 >> 16);
    sum2 = (sum2 & 0xffff) + (sum2 >> 16);
  }
  if (len & 1) {
    sum1 += static_cast<uint32_t>(*p) << 8;
    sum2 += sum1;
  }
  sum1 = (sum1 & 0xffff) + (sum1 >> 16);
  sum2 = (sum2 & 0xffff) + (sum2 >> 16);
  return sum2 << 16 | sum1;
}

// A copy of the buffer in which every band blob of version 3 or later that
// lies within it carries the right checksum, so that mutated blobs get past
// the checksum test to the readers behind it. Empty when nothing changed.
inline std::vector<uint8_t> WithChecksumsFixed(const uint8_t *data, size_t size) {
  std::vector<uint8_t> out;
  size_t at = 0;
  for (int band = 0; band < 64 && at < size; band++) {
    const Header h = ReadHeader(data + at, size - at);
    if (!h.found || h.legacy || h.blobSize < 14 || static_cast<size_t>(h.blobSize) > size - at)
      break;
    if (h.version >= 3) {
      const uint32_t sum = Fletcher32(data + at + 14, static_cast<size_t>(h.blobSize) - 14);
      if (std::memcmp(data + at + 10, &sum, 4) != 0) {
        if (out.empty())
          out.assign(data, data + size);
        std::memcpy(out.data() + at + 10, &sum, 4);
      }
    }
    at += static_cast<size_t>(h.blobSize);
  }
  return out;
}

// valuesPerPixel x columns x rows x bands for counts of 1 to 2^31 - 1, or 0
// when it exceeds limit (formed without overflow).
inline uint64_t CountWithin(int valuesPerPixel, int columns, int rows, int bands, uint64_t limit) {
  uint64_t n = 1;
  for (int f : {valuesPerPixel, columns, rows, bands}) {
    if (f < 1 || static_cast<uint64_t>(f) > limit)
      return 0;
    n *= static_cast<uint64_t>(f); // at most limit^2 here, far below 2^64
    if (n > limit)
      return 0;
  }
  return n;
}

constexpr size_t kTypeSize[8] = {1, 1, 2, 2, 4, 4, 4, 8};

} // namespace fuzz
