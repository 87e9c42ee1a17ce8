// Run-length coding of the mask block. The size computation and the coder share
// one walk over the input so that the size is always the length written.
#include "RLE.h"

#include <memory>
#include <new>

namespace RavuNS {

namespace {

constexpr int kMaxBlock = 32767;
constexpr short kEndCode = -32768;

// Counts the bytes of each block.
struct SizeSink {
  size_t numBytes = 0;
  void Literal(const Byte *, size_t len) { numBytes += 2 + len; }
  void Repeat(Byte, size_t) { numBytes += 3; }
};

} // namespace

// The walk: in literal mode a repeat block starts at i when minRepeatRun equal
// bytes start there and at least one byte follows them; in repeat mode the run
// grows while the next byte is equal, the byte that ends a run belongs to it.
// Both block kinds are capped at 32767 bytes.
template <class Sink> void RLE::walk(const Byte *arr, size_t numBytes, Sink &sink) const {
  const size_t r = static_cast<size_t>(minRepeatRun);
  bool repeatMode = false;
  size_t litStart = 0, litLen = 0, runLen = 0;

  for (size_t i = 0; i + 1 < numBytes; i++) {
    if (!repeatMode) {
      bool startRun = arr[i] == arr[i + 1] && i + r < numBytes;
      for (size_t j = i + 2; startRun && j < i + r; j++)
        startRun = arr[j] == arr[i];
      if (startRun) {
        if (litLen > 0)
          sink.Literal(arr + litStart, litLen);
        litLen = 0;
        repeatMode = true;
        runLen = 1;
      } else {
        if (litLen == 0)
          litStart = i;
        if (++litLen == kMaxBlock) {
          sink.Literal(arr + litStart, litLen);
          litLen = 0;
        }
      }
    } else if (arr[i] == arr[i + 1]) {
      if (++runLen == kMaxBlock) {
        sink.Repeat(arr[i], runLen);
        runLen = 0;
      }
    } else {
      sink.Repeat(arr[i], runLen + 1);
      repeatMode = false;
      litLen = 0;
    }
  }

  // The last byte closes the literal block or the run.
  if (!repeatMode) {
    if (litLen == 0)
      litStart = numBytes - 1;
    sink.Literal(arr + litStart, litLen + 1);
  } else {
    sink.Repeat(arr[numBytes - 1], runLen + 1);
  }
}

size_t RLE::computeNumBytesRLE(const Byte *arr, size_t numBytes) const {
  if (!arr || numBytes == 0)
    return 0;
  SizeSink sink;
  walk(arr, numBytes, sink);
  return sink.numBytes + 2;
}

void RLE::writeCount(short count, Byte **ppCnt, Byte **ppDst) {
  WriteLE<short>(*ppCnt, count);
  *ppCnt = *ppDst;
  *ppDst += 2;
}

short RLE::readCount(const Byte **ppCnt) {
  short count = ReadLE<short>(*ppCnt);
  *ppCnt += 2;
  return count;
}

bool RLE::compress(const Byte *arr, size_t numBytes, Byte **arrRLE, size_t &numBytesRLE,
                   bool verify) const {
  if (!arr || numBytes == 0 || !arrRLE)
    return false;
  const size_t len = computeNumBytesRLE(arr, numBytes);
  std::unique_ptr<Byte[]> out(new Byte[len]);

  // Each block's count goes where the count position stands; the data follow.
  struct WriteSink {
    Byte *cnt;
    Byte *dst;
    void Literal(const Byte *p, size_t n) {
      std::memcpy(dst, p, n);
      dst += n;
      writeCount(static_cast<short>(n), &cnt, &dst);
    }
    void Repeat(Byte b, size_t n) {
      *dst++ = b;
      writeCount(static_cast<short>(-static_cast<int>(n)), &cnt, &dst);
    }
  } sink{out.get(), out.get() + 2};
  walk(arr, numBytes, sink);
  WriteLE<short>(sink.cnt, kEndCode);

  if (verify) {
    Byte *check = nullptr;
    size_t checkLen = 0;
    bool ok = decompress(out.get(), len, &check, checkLen);
    std::unique_ptr<Byte[]> holder(check);
    if (!ok || checkLen != numBytes || std::memcmp(check, arr, numBytes) != 0)
      return false;
  }

  *arrRLE = out.release();
  numBytesRLE = len;
  return true;
}

// Walks the blocks of a stream up to its end code, each block and the count
// after it within the stream (two bytes stay for the end code); block(count,
// data, len) takes each block and returns false to stop the walk. False for a
// stream that ends early or a block that is refused.
template <class F> bool RLE::walkBlocks(const Byte *arrRLE, size_t nBytesRemainingIn, F &&block) {
  if (!arrRLE || nBytesRemainingIn < 2)
    return false;
  size_t pos = 0;
  for (;;) {
    if (nBytesRemainingIn - pos < 2)
      return false;
    const Byte *p = arrRLE + pos;
    const short count = readCount(&p);
    if (count == kEndCode)
      return true;
    const size_t len = count > 0 ? count : static_cast<size_t>(-count);
    const size_t blockBytes = count > 0 ? 2 + len : 3;
    if (nBytesRemainingIn - pos < blockBytes + 2)
      return false;
    if (!block(count, p, len))
      return false;
    pos += blockBytes;
  }
}

bool RLE::decompress(const Byte *arrRLE, size_t nBytesRemainingIn, Byte **arr, size_t &numBytes) {
  if (!arr)
    return false;
  // First pass: the output length.
  size_t total = 0;
  if (!walkBlocks(arrRLE, nBytesRemainingIn, [&](short, const Byte *, size_t len) {
        total += len;
        return true;
      }))
    return false;
  if (total == 0)
    return false;

  std::unique_ptr<Byte[]> out(new Byte[total]);
  if (!decompress(arrRLE, nBytesRemainingIn, out.get(), total))
    return false;
  *arr = out.release();
  numBytes = total;
  return true;
}

bool RLE::decompress(const Byte *arrRLE, size_t nBytesRemainingIn, Byte *arr, size_t arrSize) {
  if (!arr)
    return false;
  size_t produced = 0;
  return walkBlocks(arrRLE, nBytesRemainingIn,
                    [&](short count, const Byte *p, size_t len) {
                      if (len > arrSize - produced)
                        return false;
                      if (count > 0)
                        std::memcpy(arr + produced, p, len);
                      else
                        std::memset(arr + produced, *p, len);
                      produced += len;
                      return true;
                    }) &&
         produced == arrSize;
}

} // namespace RavuNS
