// The round trip of ravu_roundtrip_fuzzer as a function, so that the kept
// crashers' test can compare the statuses it sees with the expected ones.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzz {

// Statuses of the exported calls of one round trip; kNotReached where the
// round trip stopped before the call (a refused size request).
struct RoundTripStatuses {
  static constexpr unsigned int kNotReached = ~0u;
  unsigned int size = kNotReached;
  unsigned int encode = kNotReached;
  unsigned int decode = kNotReached;
  unsigned int decodeToDouble = kNotReached;
};

// Runs the round trip that the input describes; every check that fails
// aborts the process (FUZZ_CHECK).
RoundTripStatuses RoundTrip(const uint8_t *data, size_t size);

} // namespace fuzz
