// The image a JPEG fuzz target accepts after jpeg_read_header, so that a run
// tests the library and not the machine's memory: at most 2^22 samples in
// the stream's image and 2^20 coefficient blocks (128 MB of coefficients;
// block size 1 makes a block of every sample), and, for the decoding target,
// at most 2^24 output samples after jpeg_calc_output_dimensions.
#pragma once

#include <cstdint>

#include "dctcodec.h"

namespace fuzz {

constexpr uint64_t kMaxImageSamples = uint64_t{1} << 22;
constexpr uint64_t kMaxCoefficientBlocks = uint64_t{1} << 20;
constexpr uint64_t kMaxOutputSamples = uint64_t{1} << 24;

inline uint64_t RoundUp(uint64_t value, int32_t step) {
  const uint64_t s = step > 0 ? static_cast<uint64_t>(step) : 1;
  return (value + s - 1) / s * s;
}

// Whether the image of a header just read stays within the sample and block
// caps. The blocks are counted as a whole-image coefficient buffer holds
// them, each component rounded up to whole MCUs.
inline bool ImageWithinCaps(const jpeg_decompress_object &d) {
  const uint64_t samples =
      uint64_t{d.image_columns} * d.image_rows * static_cast<uint64_t>(d.component_count);
  if (samples > kMaxImageSamples) return false;
  uint64_t blocks = 0;
  for (int ci = 0; ci < d.component_count; ++ci) {
    const jpeg_component_record &c = d.components[ci];
    blocks += RoundUp(c.block_columns, c.h_sampling) * RoundUp(c.block_rows, c.v_sampling);
  }
  return blocks <= kMaxCoefficientBlocks;
}

}  // namespace fuzz
