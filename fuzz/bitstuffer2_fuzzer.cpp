// Reads bit-stuffed blocks (BitStuffer2::Decode) in the bit order of every
// blob version, and the raw unstuffers of both orders.
//
// Input: byte 0 selects the version (0 to 5: below 3 the older order), bytes
// 1-2 the largest element count accepted, byte 3 an element count and byte 4 a
// bit width for the raw unstuffers; the rest is the block.
//
// Checked: a successful read stays within the input and moves cursor and count
// together; a block keeps its count and bit width (every value below 2^b, or
// at most the largest table value); a simple block of width 0 leaves the list
// as it was; writing the values again as a simple block reads back the same;
// the raw unstuffers consume ceil(n x b / 8) bytes.
#include <vector>

#include "BitStuffer2.h"
#include "FuzzSupport.h"

using RavuNS::BitStuffer2;
using RavuNS::Byte;

namespace {

// The count and bit width a block header announces; false when it is malformed.
bool PeekBlock(const uint8_t *p, size_t size, unsigned int &n, int &numBits, bool &lut,
               size_t &headerBytes) {
  if (size < 1)
    return false;
  const int code = p[0] >> 6;
  const size_t w = code == 0 ? 4 : code == 1 ? 2 : code == 2 ? 1 : 0;
  if (w == 0 || size < 1 + w)
    return false;
  n = 0;
  for (size_t i = 0; i < w; i++)
    n |= static_cast<unsigned int>(p[1 + i]) << (8 * i);
  numBits = p[0] & 31;
  lut = (p[0] & 32) != 0;
  headerBytes = 1 + w;
  return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::Input in(data, size);
  const int version = in.Byte() % 6;
  const uint16_t maxCountField = in.Get<uint16_t>();
  const unsigned int rawCount = in.Byte();
  const int rawBits = in.Byte() % 34;
  // 0xFFFF stands for "any count", so that huge counts meet the unstuffers.
  const uint64_t maxElementCount = maxCountField == 0xFFFF ? ~uint64_t(0) : maxCountField;
  const uint8_t *block = in.Data();
  const size_t blockSize = in.Size();

  BitStuffer2 bs;
  const std::vector<unsigned int> sentinel = {0xdeadbeefu, 7u};
  std::vector<unsigned int> values = sentinel;
  const Byte *p = block;
  uint64_t remaining = blockSize;
  const bool ok = bs.Decode(&p, remaining, values, maxElementCount, version);
  if (ok) {
    FUZZ_CHECK(p >= block && p <= block + blockSize);
    FUZZ_CHECK(remaining == blockSize - static_cast<size_t>(p - block));
    unsigned int n = 0;
    int numBits = 0;
    bool lut = false;
    size_t headerBytes = 0;
    FUZZ_CHECK(PeekBlock(block, blockSize, n, numBits, lut, headerBytes));
    FUZZ_CHECK(n <= maxElementCount);
    if (!lut && numBits == 0) {
      FUZZ_CHECK(values == sentinel);
      FUZZ_CHECK(static_cast<size_t>(p - block) == headerBytes);
    } else {
      FUZZ_CHECK(values.size() == n);
      for (unsigned int v : values)
        FUZZ_CHECK(numBits >= 32 || (v >> numBits) == 0);
    }

    // The values written again as a simple block read back the same.
    if (!values.empty() && !(!lut && numBits == 0)) {
      std::vector<Byte> out(BitStuffer2::ComputeNumBytesNeededSimple(values.size(), 0x7FFFFFFFu) + 8);
      Byte *w = out.data();
      FUZZ_CHECK(bs.EncodeSimple(&w, values, version));
      unsigned int maxV = 0;
      for (unsigned int v : values)
        maxV = v > maxV ? v : maxV;
      const size_t written = static_cast<size_t>(w - out.data());
      FUZZ_CHECK(written == BitStuffer2::ComputeNumBytesNeededSimple(values.size(), maxV));
      std::vector<unsigned int> again = {1, 2, 3};
      const Byte *r = out.data();
      uint64_t left = out.size(); // the older order needs its last word within the input
      FUZZ_CHECK(bs.Decode(&r, left, again, values.size(), version));
      FUZZ_CHECK(static_cast<size_t>(r - out.data()) == written);
      if (maxV > 0)
        FUZZ_CHECK(again == values);
    }
  }

  // Raw unstuffers on the same bytes, both orders.
  {
    const uint64_t need = (static_cast<uint64_t>(rawCount) * rawBits + 7) / 8;
    std::vector<unsigned int> v;
    const Byte *q = block;
    uint64_t left = blockSize;
    if (bs.BitUnStuff(&q, left, v, rawCount, rawBits)) {
      FUZZ_CHECK(rawCount > 0 && rawBits > 0 && rawBits < 32);
      FUZZ_CHECK(static_cast<uint64_t>(q - block) == need && left == blockSize - need);
      FUZZ_CHECK(v.size() == rawCount);
      for (unsigned int x : v)
        FUZZ_CHECK((x >> rawBits) == 0);
    }
    q = block;
    left = blockSize;
    std::vector<unsigned int> v2;
    if (BitStuffer2::BitUnStuff_Before_Ravu2v3(&q, left, v2, rawCount, rawBits)) {
      FUZZ_CHECK(rawCount > 0 && rawBits > 0 && rawBits < 32);
      FUZZ_CHECK(static_cast<uint64_t>(q - block) == need && left == blockSize - need);
      FUZZ_CHECK(v2.size() == rawCount);
      for (unsigned int x : v2)
        FUZZ_CHECK((x >> rawBits) == 0);
    }
  }
  return 0;
}
