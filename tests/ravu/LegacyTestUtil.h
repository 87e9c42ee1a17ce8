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

using legacyblob::makeRaster;

} // namespace legacytest
