// Helpers of the legacy reader tests: blobs in heaps of exactly their size (so
// that the address sanitizer sees any read past them) and peak memory.
#pragma once

#include <sys/resource.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include "LegacyBlobWriter.h"

namespace legacytest {

using legacyblob::Bytes;

struct ExactBuffer {
  explicit ExactBuffer(const Bytes &b)
      : size(b.size()), data(new uint8_t[b.size() ? b.size() : 1]) {
    if (!b.empty())
      memcpy(data.get(), b.data(), b.size());
  }
  const uint8_t *begin() const { return data.get(); }
  size_t size;
  std::unique_ptr<uint8_t[]> data;
};

// Peak resident memory of this process, in MiB.
inline long peakResidentMiB() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss / 1024;
}

// All-valid, none-valid or partly valid rasters with distinct values.
inline legacyblob::Raster makeRaster(int width, int height, int validEvery, float zScale,
                                     float zBias) {
  legacyblob::Raster r;
  r.width = width;
  r.height = height;
  const size_t n = static_cast<size_t>(width) * height;
  r.cnt.resize(n);
  r.z.resize(n);
  for (size_t k = 0; k < n; k++) {
    r.cnt[k] = validEvery == 0 ? 0.f : (k % validEvery == 0 ? 1.f : 0.f);
    r.z[k] = zBias + zScale * static_cast<float>((k * 7) % 23);
  }
  return r;
}

} // namespace legacytest
