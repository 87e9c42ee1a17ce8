// Byte-oriented run-length coder of the mask block.
//
// Stream: blocks of a signed 16-bit little-endian count, closed by the end
// code -32768. Count 1 to 32767: that many literal bytes follow. Count 0 to
// -32767: one byte follows and stands for -count copies of itself.
#pragma once

#include <cstddef>

#include "Defines.h"

namespace RavuNS {

class RAVU_CLASS RLE {
public:
  RLE() = default;
  virtual ~RLE() = default;

  // Exact length of the stream that compress writes; 0 for no input.
  size_t computeNumBytesRLE(const Byte *arr, size_t numBytes) const;

  // Codes arr into a new array of exactly computeNumBytesRLE bytes that the
  // caller frees with delete[]. With verify, the stream is decoded again and
  // must give back the input.
  bool compress(const Byte *arr, size_t numBytes, Byte **arrRLE, size_t &numBytesRLE,
                bool verify = false) const;

  // Decodes a whole stream into a new array that the caller frees with delete[].
  static bool decompress(const Byte *arrRLE, size_t nBytesRemainingIn, Byte **arr,
                         size_t &numBytes);

  // Decodes a stream into the caller's array, which it must fill exactly.
  static bool decompress(const Byte *arrRLE, size_t nBytesRemainingIn, Byte *arr, size_t arrSize);

protected:
  static void writeCount(short count, Byte **ppCnt, Byte **ppDst);
  static short readCount(const Byte **ppCnt);

private:
  template <class Sink> void walk(const Byte *arr, size_t numBytes, Sink &sink) const;
  template <class F> static bool walkBlocks(const Byte *arrRLE, size_t nBytesRemainingIn, F &&block);

  int minRepeatRun = 5;
};

} // namespace RavuNS
