// Band blob of the current format: header, mask block, checksum and the body
// drivers (ranges of each value index, raw values, constant fill).
#include "Ravu2.h"
#include "DecodeKernels.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "EncodeKernels.h"
#include "ErrorBound.h"
#include "Huffman.h"
#include "RLE.h"

namespace RavuNS {

namespace {

const char kSignature[] = "Ravu2 ";
constexpr size_t kSignatureLen = 6;
constexpr size_t kChecksumStart = 14; // the checksum covers bytes 14 to the blob's end
constexpr size_t kChecksumPos = 10;
constexpr int kMaskCountBytes = 4;

} // namespace

Ravu2::Ravu2() {
  Init();
}

Ravu2::Ravu2(int valuesPerPixel, int columns, int rows, const Byte *maskBits) {
  Init(); // version 5: Set's version test cannot fail here
  Set(valuesPerPixel, columns, rows, maskBits);
}

Ravu2::~Ravu2() = default;

void Ravu2::Init() {
  tileSize = 8;
  maxQuantizedValue = 0;
  encodeMask = true;
  writeRawOneSweep = false;
  imageEncodeMode = Tiles;
  headerInfo = HeaderInfo();
  headerInfo.version = kCurrentVersion;
  headerInfo.tileSize = 8;
}

bool Ravu2::Set(int valuesPerPixel, int columns, int rows, const Byte *maskBits) {
  if (valuesPerPixel > 1 && headerInfo.version < 4)
    return false;
  deferredAllValid = false;
  if (!bitMask.SetSize(columns, rows))
    return false;
  if (maskBits) {
    std::memcpy(bitMask.Bits(), maskBits, bitMask.Size());
    headerInfo.numValidPixels = bitMask.CountValidBits();
  } else {
    bitMask.SetAllValid();
    headerInfo.numValidPixels = columns * rows; // SetSize keeps this within 2^31 - 1
  }
  headerInfo.valuesPerPixel = valuesPerPixel;
  headerInfo.columns = columns;
  headerInfo.rows = rows;
  return true;
}

bool Ravu2::SetEncoderToOldVersion(int version) {
  if (version < 2 || version > kCurrentVersion)
    return false;
  if (version < 4 && headerInfo.valuesPerPixel > 1)
    return false;
  headerInfo.version = version;
  return true;
}

// ---------------------------------------------------------------------------
// Header

unsigned int Ravu2::ComputeNumBytesHeaderToWrite(const HeaderInfo &hd) {
  return hd.version >= 4 ? 66 : hd.version == 3 ? 62 : 58;
}

bool Ravu2::WriteHeader(Byte **ppByte, const HeaderInfo &hd) {
  if (!ppByte || !*ppByte)
    return false;
  Byte *p = *ppByte;
  std::memcpy(p, kSignature, kSignatureLen);
  p += kSignatureLen;
  auto putInt = [&p](int v) {
    WriteLE<int>(p, v);
    p += 4;
  };
  auto putDouble = [&p](double v) {
    WriteLE<double>(p, v);
    p += 8;
  };
  putInt(hd.version);
  if (hd.version >= 3)
    putInt(0); // checksum, filled in when the blob is complete
  putInt(hd.rows);
  putInt(hd.columns);
  if (hd.version >= 4)
    putInt(hd.valuesPerPixel);
  putInt(hd.numValidPixels);
  putInt(hd.tileSize);
  putInt(hd.blobSize);
  putInt(static_cast<int>(hd.dataType));
  putDouble(hd.maxZError);
  putDouble(hd.zMin);
  putDouble(hd.zMax);
  *ppByte = p;
  return true;
}

bool Ravu2::ReadHeader(const Byte **ppByte, size_t &nBytesRemainingInOut, HeaderInfo &hd) {
  if (!ppByte || !*ppByte)
    return false;
  hd = HeaderInfo();
  const Byte *p = *ppByte;
  size_t n = nBytesRemainingInOut;

  if (n < kSignatureLen + 4 || std::memcmp(p, kSignature, kSignatureLen) != 0)
    return false;
  p += kSignatureLen;
  n -= kSignatureLen;
  auto getInt = [&p, &n]() {
    int v = ReadLE<int>(p);
    p += 4;
    n -= 4;
    return v;
  };
  auto getDouble = [&p, &n]() {
    double v = ReadLE<double>(p);
    p += 8;
    n -= 8;
    return v;
  };

  hd.version = getInt();
  if (hd.version < 0 || hd.version > kCurrentVersion)
    return false; // 0 and 1 use the layout of 2
  if (hd.version >= 3) {
    if (n < 4)
      return false;
    hd.checksum = static_cast<unsigned int>(getInt());
  }
  const size_t numIntBytes = hd.version >= 4 ? 28 : 24;
  if (n < numIntBytes)
    return false;
  hd.rows = getInt();
  hd.columns = getInt();
  hd.valuesPerPixel = hd.version >= 4 ? getInt() : 1;
  hd.numValidPixels = getInt();
  hd.tileSize = getInt();
  hd.blobSize = getInt();
  const unsigned int dataType = static_cast<unsigned int>(getInt());
  if (n < 24)
    return false;
  hd.maxZError = getDouble();
  hd.zMin = getDouble();
  hd.zMax = getDouble();
  if (dataType > Double)
    return false;
  hd.dataType = static_cast<DataType>(dataType);

  if (hd.rows < 1 || hd.columns < 1 || hd.valuesPerPixel < 1)
    return false;
  const int64_t numPixels = static_cast<int64_t>(hd.rows) * hd.columns;
  if (hd.numValidPixels < 0 || hd.numValidPixels > numPixels)
    return false;
  if (hd.tileSize < 1 || hd.blobSize < 1)
    return false;
  // No band of 2^31 values or more can be written, and a blob holds at least
  // its header and the mask count.
  if (numPixels > kMaxValuesPerBand / hd.valuesPerPixel)
    return false;
  if (static_cast<int64_t>(hd.blobSize) < static_cast<int64_t>(p - *ppByte) + kMaskCountBytes)
    return false;

  *ppByte = p;
  nBytesRemainingInOut = n;
  return true;
}

bool Ravu2::GetHeaderInfo(const Byte *pByte, size_t blobSize, HeaderInfo &hd) {
  if (!pByte)
    return false;
  const Byte *p = pByte;
  size_t n = blobSize;
  return ReadHeader(&p, n, hd);
}

// ---------------------------------------------------------------------------
// Mask block: a signed 32-bit byte count and the RLE stream of the mask bytes,
// only when some but not all pixels are valid and this blob carries the mask.

bool Ravu2::WriteMask(Byte **ppByte) const {
  if (!ppByte || !*ppByte)
    return false;
  const int numValid = headerInfo.numValidPixels;
  if (encodeMask && numValid > 0 && numValid < NumPixels()) {
    RLE rle;
    Byte *stream = nullptr;
    size_t streamLen = 0;
    if (!rle.compress(bitMask.Bits(), static_cast<size_t>(bitMask.Size()), &stream, streamLen,
                      false))
      return false;
    std::unique_ptr<Byte[]> holder(stream);
    if (streamLen > static_cast<size_t>(kMaxValuesPerBand))
      return false;
    WriteLE<int>(*ppByte, static_cast<int>(streamLen));
    std::memcpy(*ppByte + 4, stream, streamLen);
    *ppByte += 4 + streamLen;
  } else {
    WriteLE<int>(*ppByte, 0);
    *ppByte += 4;
  }
  return true;
}

bool Ravu2::ReadMask(const Byte **ppByte, size_t &nBytesRemainingInOut) {
  if (!ppByte || !*ppByte || nBytesRemainingInOut < 4)
    return false;
  const Byte *p = *ppByte;
  size_t n = nBytesRemainingInOut;
  const int numValid = headerInfo.numValidPixels;
  const int64_t numPixels = NumPixels();

  const int numBytesMask = ReadLE<int>(p);
  if ((numValid == 0 || numValid == numPixels) && numBytesMask != 0)
    return false;
  // The mask keeps its bytes when its size does not change: a blob without mask
  // bytes goes on with the mask of the blob before it.
  const bool hadMask = bitMask.Bits() && bitMask.GetColumns() == headerInfo.columns &&
                       bitMask.GetRows() == headerInfo.rows;
  if (!hadMask)
    deferredAllValid = false; // a new array
  if (!bitMask.SetSize(headerInfo.columns, headerInfo.rows))
    return false;
  p += 4;
  n -= 4;

  if (numValid == 0) {
    bitMask.SetAllInvalid();
    deferredAllValid = false;
  } else if (numValid == numPixels) {
    deferredAllValid = true;
  } else {
    WriteDeferredMask(); // the bytes that a blob without mask bytes goes on with
    if (numBytesMask > 0) {
      if (static_cast<size_t>(numBytesMask) > n)
        return false;
      if (!RLE::decompress(p, static_cast<size_t>(numBytesMask), bitMask.Bits(),
                           static_cast<size_t>(bitMask.Size())))
        return false;
      p += numBytesMask;
      n -= numBytesMask;
    } else if (!hadMask) {
      return false;
    }
    // A mask that disagrees with the header's valid count is corrupt.
    if (bitMask.CountValidBits() != numValid)
      return false;
  }

  *ppByte = p;
  nBytesRemainingInOut = n;
  return true;
}

// ---------------------------------------------------------------------------
// Checksum

unsigned int Ravu2::ComputeChecksumFletcher32(const Byte *pByte, size_t len, bool avx2) {
  uint32_t sum1 = 0xffff, sum2 = 0xffff;
  size_t words = len / 2;
  while (words) {
    size_t tlen = std::min<size_t>(words, 359); // no sum can overflow within a block
    words -= tlen;
#ifdef RAVU_DECODE_AVX2
    if (avx2 && tlen >= 16) {
      const size_t chunks = tlen / 16;
      Fletcher32ChunksAvx2(pByte, chunks, sum1, sum2);
      pByte += 32 * chunks;
      tlen -= 16 * chunks;
    }
#else
    (void)avx2;
#endif
#ifdef RAVU_DECODE_SSE2
    // Eight words at a time, as integer sums of the same terms (so the same
    // values at the fold): after chunks c of words w(c, 0..7), sum1 gains every
    // word and sum2 gains 8 x chunks x sum1 + 8 x (the words of the chunks
    // before each chunk) + (8 - j) x w(c, j). A word is 256 x its first byte
    // plus its second, multiplied in 16-bit lanes with products below 2^31.
    if (tlen >= 8) {
      const size_t chunks = tlen / 8;
      const __m128i lowBytes = _mm_set1_epi16(0xFF);
      const __m128i one = _mm_set1_epi16(1), byteWeight = _mm_set1_epi16(256);
      const __m128i pos = _mm_setr_epi16(8, 7, 6, 5, 4, 3, 2, 1);
      const __m128i posHigh = _mm_slli_epi16(pos, 8);
      __m128i words1 = _mm_setzero_si128(), before = _mm_setzero_si128();
      __m128i weighted = _mm_setzero_si128();
      for (size_t c = 0; c < chunks; c++, pByte += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(pByte));
        const __m128i first = _mm_and_si128(x, lowBytes), second = _mm_srli_epi16(x, 8);
        before = _mm_add_epi32(before, words1);
        words1 = _mm_add_epi32(words1, _mm_add_epi32(_mm_madd_epi16(first, byteWeight),
                                                     _mm_madd_epi16(second, one)));
        weighted = _mm_add_epi32(weighted, _mm_add_epi32(_mm_madd_epi16(first, posHigh),
                                                         _mm_madd_epi16(second, pos)));
      }
      auto total = [](__m128i v) {
        v = _mm_add_epi32(v, _mm_shuffle_epi32(v, 0x4E));
        v = _mm_add_epi32(v, _mm_shuffle_epi32(v, 0xB1));
        return static_cast<uint32_t>(_mm_cvtsi128_si32(v));
      };
      sum2 += static_cast<uint32_t>(8 * chunks) * sum1 + 8 * total(before) + total(weighted);
      sum1 += total(words1);
      tlen -= 8 * chunks;
    }
#endif
    // Four words at a time: sum2 gains the four running values of sum1.
    for (; tlen >= 4; tlen -= 4, pByte += 8) {
      const uint32_t w0 = (static_cast<uint32_t>(pByte[0]) << 8) | pByte[1];
      const uint32_t w1 = (static_cast<uint32_t>(pByte[2]) << 8) | pByte[3];
      const uint32_t w2 = (static_cast<uint32_t>(pByte[4]) << 8) | pByte[5];
      const uint32_t w3 = (static_cast<uint32_t>(pByte[6]) << 8) | pByte[7];
      sum2 += 4 * sum1 + 4 * w0 + 3 * w1 + 2 * w2 + w3;
      sum1 += w0 + w1 + w2 + w3;
    }
    for (; tlen > 0; tlen--, pByte += 2) {
      sum1 += (static_cast<uint32_t>(pByte[0]) << 8) | pByte[1];
      sum2 += sum1;
    }
    sum1 = (sum1 & 0xffff) + (sum1 >> 16);
    sum2 = (sum2 & 0xffff) + (sum2 >> 16);
  }
  if (len & 1) { // an odd last byte counts as a high byte
    sum1 += static_cast<uint32_t>(*pByte) << 8;
    sum2 += sum1;
  }
  sum1 = (sum1 & 0xffff) + (sum1 >> 16);
  sum2 = (sum2 & 0xffff) + (sum2 >> 16);
  return (sum2 << 16) | sum1;
}

bool Ravu2::DoChecksOnEncode(Byte *pBlobBegin, Byte *pBlobEnd) const {
  if (!pBlobBegin || !pBlobEnd || pBlobEnd < pBlobBegin)
    return false;
  if (pBlobEnd - pBlobBegin != static_cast<ptrdiff_t>(headerInfo.blobSize))
    return false;
  if (headerInfo.version >= 3) {
    const size_t blobSize = static_cast<size_t>(headerInfo.blobSize);
    if (blobSize < kChecksumStart)
      return false;
    const unsigned int checksum =
        ComputeChecksumFletcher32(pBlobBegin + kChecksumStart, blobSize - kChecksumStart,
                                  cpu.avx2);
    WriteLE<unsigned int>(pBlobBegin + kChecksumPos, checksum);
  }
  return true;
}

// ---------------------------------------------------------------------------
// Body drivers

// Minima equal to maxima byte for byte: every value index is constant.
bool Ravu2::MinMaxAllEqual() const {
  return zMinVec.size() == zMaxVec.size() &&
         std::memcmp(zMinVec.data(), zMaxVec.data(), zMinVec.size() * sizeof(double)) == 0;
}

// 8-bit blobs coded at error 0.5 carry a byte that names the image coding.
bool Ravu2::HasByteForImageEncodeMode() const {
  return headerInfo.version >= 2 && (headerInfo.dataType == Char || headerInfo.dataType == UChar) &&
         headerInfo.maxZError == 0.5;
}

template <class T> bool Ravu2::Encode(const T *data, Byte **ppByte, const ByteBuffer *tileBytes) {
  if (!data || !ppByte || !*ppByte)
    return false;
  Byte *blobStart = *ppByte;
  if (!WriteHeader(ppByte, headerInfo) || !WriteMask(ppByte))
    return false;

  const HeaderInfo &hd = headerInfo;
  if (hd.numValidPixels > 0 && !(hd.zMin == hd.zMax)) {
    bool constPerIndex = false;
    if (hd.version >= 4) {
      if (!WriteMinMaxRanges(data, ppByte))
        return false;
      constPerIndex = MinMaxAllEqual();
    }
    if (!constPerIndex) {
      *(*ppByte)++ = writeRawOneSweep ? 1 : 0;
      if (writeRawOneSweep) {
        const size_t pixelBytes = static_cast<size_t>(hd.valuesPerPixel) * sizeof(T);
        const int64_t numPixels = NumPixels();
        if (hd.numValidPixels == numPixels) {
          std::memcpy(*ppByte, data, numPixels * pixelBytes);
          *ppByte += numPixels * pixelBytes;
        } else {
          for (int64_t k = 0; k < numPixels; k++)
            if (bitMask.IsValid(k)) {
              std::memcpy(*ppByte, data + k * hd.valuesPerPixel, pixelBytes);
              *ppByte += pixelBytes;
            }
        }
      } else {
        bool huffman = false;
        if (HasByteForImageEncodeMode()) {
          *(*ppByte)++ = static_cast<Byte>(imageEncodeMode);
          if (!huffmanCodes.empty()) {
            if (imageEncodeMode != DeltaHuffman && imageEncodeMode != PlainHuffman)
              return false;
            if (!EncodeHuffman(data, ppByte))
              return false;
            huffman = true;
          }
        }
        if (!huffman && tileBytes && !tileBytes->Empty()) {
          if (!tileBytes->inPlace)
            std::memcpy(*ppByte, tileBytes->bytes.get(), tileBytes->size);
          else if (tileBytes->target != *ppByte)
            return false; // written in place, but somewhere else
          *ppByte += tileBytes->size;
        } else if (!huffman) {
          int numBytesTiles = 0;
          if (!WriteTiles(data, ppByte, numBytesTiles))
            return false;
        }
      }
    }
  }
  return DoChecksOnEncode(blobStart, *ppByte);
}

template <class T>
bool Ravu2::Decode(const Byte **ppByte, size_t &nBytesRemainingInOut, T *data, Byte *maskBits) {
  if (!ppByte || !*ppByte || !data)
    return false;
  const Byte *blobStart = *ppByte;
  const size_t available = nBytesRemainingInOut;

  const Byte *p = blobStart;
  size_t n = available;
  HeaderInfo hd;
  if (!ReadHeader(&p, n, hd))
    return false;
  const size_t blobSize = static_cast<size_t>(hd.blobSize);
  if (available < blobSize)
    return false;
  // The body is read within this blob only (ReadHeader checked that blobSize
  // holds the header and the mask count).
  n = blobSize - static_cast<size_t>(p - blobStart);
  if (hd.version >= 3) {
    if (blobSize < kChecksumStart)
      return false;
    if (ComputeChecksumFletcher32(blobStart + kChecksumStart, blobSize - kChecksumStart,
                                  cpu.avx2) !=
        hd.checksum)
      return false;
  }
  headerInfo = hd;

  if (!ReadMask(&p, n))
    return false;
  if (maskBits) {
    if (deferredAllValid)
      std::memset(maskBits, 0xFF, bitMask.Size()); // the bytes of SetAllValid
    else
      std::memcpy(maskBits, bitMask.Bits(), bitMask.Size());
  }

  const int64_t numPixels = NumPixels();
  const int nDepth = hd.valuesPerPixel;
  // Invalid pixels read 0. With every pixel valid, each path below writes
  // every value, so the output is zeroed only when the blob fails.
  const bool allValid = hd.numValidPixels == numPixels;
  if (!allValid)
    std::fill_n(data, numPixels * nDepth, T(0));

  auto finish = [&](bool ok) {
    if (ok) {
      *ppByte = blobStart + blobSize;
      nBytesRemainingInOut = available - blobSize;
    } else if (allValid) {
      std::fill_n(data, numPixels * nDepth, T(0));
    }
    return ok;
  };

  if (hd.numValidPixels == 0)
    return finish(true);
  if (hd.zMin == hd.zMax)
    return finish(FillConstImage(data));
  if (hd.version >= 4) {
    if (!ReadMinMaxRanges(&p, n, data))
      return finish(false);
    if (MinMaxAllEqual())
      return finish(FillConstImage(data));
  }

  if (n == 0)
    return finish(false);
  const bool raw = *p++ != 0;
  n--;

  if (raw) {
    const int64_t numValid = allValid ? numPixels : bitMask.CountValidBits();
    const size_t pixelBytes = static_cast<size_t>(nDepth) * sizeof(T);
    if (static_cast<uint64_t>(numValid) * pixelBytes > n)
      return finish(false);
    if (numValid == numPixels) {
      std::memcpy(data, p, numPixels * pixelBytes);
    } else {
      const Byte *src = p;
      for (int64_t k = 0; k < numPixels; k++)
        if (bitMask.IsValid(k)) {
          std::memcpy(data + k * nDepth, src, pixelBytes);
          src += pixelBytes;
        }
    }
    return finish(true);
  }

  if (HasByteForImageEncodeMode()) {
    if (n == 0)
      return finish(false);
    const Byte mode = *p++;
    n--;
    if (mode > PlainHuffman || (mode == PlainHuffman && hd.version < 4))
      return finish(false);
    imageEncodeMode = static_cast<ImageEncodeMode>(mode);
    if (mode == DeltaHuffman || mode == PlainHuffman)
      return finish(DecodeHuffman(&p, n, data));
  }
  return finish(ReadTiles(&p, n, data));
}

template <class T> bool Ravu2::WriteMinMaxRanges(const T *, Byte **ppByte) const {
  if (!ppByte || !*ppByte)
    return false;
  const size_t nDepth = static_cast<size_t>(headerInfo.valuesPerPixel);
  if (zMinVec.size() != nDepth || zMaxVec.size() != nDepth)
    return false;
  for (const std::vector<double> *v : {&zMinVec, &zMaxVec})
    for (double z : *v) {
      WriteLE<T>(*ppByte, DoubleToType<T>(z));
      *ppByte += sizeof(T);
    }
  return true;
}

template <class T>
bool Ravu2::ReadMinMaxRanges(const Byte **ppByte, size_t &nBytesRemainingInOut, const T *) {
  if (!ppByte || !*ppByte)
    return false;
  const size_t nDepth = static_cast<size_t>(headerInfo.valuesPerPixel);
  zMinVec.resize(nDepth);
  zMaxVec.resize(nDepth);
  for (std::vector<double> *v : {&zMinVec, &zMaxVec}) {
    if (nBytesRemainingInOut < nDepth * sizeof(T))
      return false;
    for (size_t m = 0; m < nDepth; m++) {
      (*v)[m] = static_cast<double>(ReadLE<T>(*ppByte));
      *ppByte += sizeof(T);
    }
    nBytesRemainingInOut -= nDepth * sizeof(T);
  }
  return true;
}

template <class T> bool Ravu2::FillConstImage(T *data) const {
  if (!data)
    return false;
  const HeaderInfo &hd = headerInfo;
  const int nDepth = hd.valuesPerPixel;
  const int64_t numPixels = NumPixels();
  const bool allValid = hd.numValidPixels == numPixels;

  if (nDepth == 1) {
    const T z = DoubleToType<T>(hd.zMin);
    for (int64_t k = 0; k < numPixels; k++)
      if (allValid || bitMask.IsValid(k))
        data[k] = z;
    return true;
  }

  std::vector<T> pattern(nDepth, DoubleToType<T>(hd.zMin));
  if (!(hd.zMin == hd.zMax)) {
    if (zMinVec.size() != static_cast<size_t>(nDepth))
      return false;
    for (int m = 0; m < nDepth; m++)
      pattern[m] = DoubleToType<T>(zMinVec[m]);
  }
  for (int64_t k = 0; k < numPixels; k++)
    if (allValid || bitMask.IsValid(k))
      std::memcpy(data + k * nDepth, pattern.data(), nDepth * sizeof(T));
  return true;
}

template <class T>
bool Ravu2::ComputeMinMaxRanges(const T *data, std::vector<double> &zMinV,
                                std::vector<double> &zMaxV, bool *anyNaN) const {
  const HeaderInfo &hd = headerInfo;
  if (!data || hd.numValidPixels == 0)
    return false;
  const int nDepth = hd.valuesPerPixel;
  zMinV.resize(nDepth);
  zMaxV.resize(nDepth);
  std::vector<T> zMin(nDepth), zMax(nDepth);
  const int64_t numPixels = NumPixels();
  const bool allValid = hd.numValidPixels == numPixels;

  // Run by run of valid pixels, from the first valid pixel's values; the
  // NaN test rides along (a NaN never becomes a bound but as the first value).
  bool found = false, nan = false;
  auto run = [&](int64_t k0, int64_t len) {
    const T *v0 = data + k0 * nDepth;
    if (!found) {
      found = true;
      std::copy(v0, v0 + nDepth, zMin.begin());
      std::copy(v0, v0 + nDepth, zMax.begin());
    }
    nan |= enc::RangesFast(cpu.avx2, v0, len, nDepth, zMin.data(), zMax.data());
  };
  if (allValid) {
    run(0, numPixels);
  } else if (nDepth == 1 && std::is_same_v<T, float> && cpu.avx2) {
    // The whole mask at once, from the first valid value.
    const Byte *bits = bitMask.Bits();
    int64_t k = 0;
    while (k < numPixels && !bitMask.IsValid(k))
      k = (k & 7) == 0 && bits[k >> 3] == 0 ? k + 8 : k + 1;
    if (k < numPixels) {
      found = true;
      zMin[0] = zMax[0] = data[k];
      nan = enc::RangesValidFast(cpu.avx2, data, bits, numPixels, zMin[0], zMax[0]);
    }
  } else {
    enc::ForEachValidRun(bitMask.Bits(), 0, numPixels, run);
  }
  if (!found)
    return false;
  for (int m = 0; m < nDepth; m++) {
    zMinV[m] = static_cast<double>(zMin[m]);
    zMaxV[m] = static_cast<double>(zMax[m]);
  }
  if (anyNaN)
    *anyNaN = nan;
  return true;
}

// ---------------------------------------------------------------------------
// Path choice and blob size

namespace {

// Decimal steps that TryRaiseMaxZError tries, coarsest first, and their
// inverses.
const double kDecimalSteps[] = {1, 0.5, 0.1, 0.05, 0.01, 0.005, 0.001, 0.0005, 0.0001};
const int kDecimalFactors[] = {1, 2, 10, 20, 100, 200, 1000, 2000, 10000};

constexpr int64_t kMaxBlobSize = std::numeric_limits<int>::max(); // blobSize is signed 32-bit

// Index of the lowest set bit of x (x not 0).
inline int CountTrailingZeros(unsigned int x) {
#if defined(_MSC_VER)
  unsigned long index;
  _BitScanForward(&index, x);
  return static_cast<int>(index);
#else
  return __builtin_ctz(x);
#endif
}

template <class T> constexpr int MaxQuantizedValueOf() {
  return sizeof(T) <= 2 ? 32767 : 1073741823;
}

} // namespace

// Size of one band's blob and the choice of how it is coded; every choice is
// left on this object for Encode, which must follow for the same values.
template <class T>
unsigned int Ravu2::ComputeNumBytesNeededToWrite(const T *data, double maxZError, bool encodeMaskIn,
                                                 ByteBuffer *tileBytes) {
  if (tileBytes)
    tileBytes->Clear();
  if (!data)
    return 0;
  HeaderInfo &hd = headerInfo;
  encodeMask = encodeMaskIn;
  int64_t size = ComputeNumBytesHeaderToWrite(hd) + kMaskCountBytes;
  if (encodeMask && hd.numValidPixels > 0 && hd.numValidPixels < NumPixels()) {
    RLE rle;
    size += static_cast<int64_t>(
        rle.computeNumBytesRLE(bitMask.Bits(), static_cast<size_t>(bitMask.Size())));
  }

  hd.dataType = GetDataType<T>();
  if (maxZError == 777)
    maxZError = -0.01;
  if constexpr (std::is_floating_point_v<T>) {
    if (!(maxZError >= 0))
      return 0; // negative (777 included) or NaN
    double raised = maxZError;
    if (TryRaiseMaxZError(data, raised))
      maxZError = raised;
  } else {
    if (maxZError < 0) {
      double chosen = 0;
      maxZError = TryBitPlaneCompression(data, -maxZError, chosen) ? chosen : 0;
    }
    maxZError = std::floor(maxZError) > 0.5 ? std::floor(maxZError) : 0.5;
  }

  auto result = [&hd](int64_t bytes) -> unsigned int {
    if (bytes > kMaxBlobSize)
      return 0; // cannot be described by the header
    hd.blobSize = static_cast<int>(bytes);
    return static_cast<unsigned int>(bytes);
  };

  hd.maxZError = maxZError;
  hd.zMin = 0;
  hd.zMax = 0;
  hd.tileSize = tileSize;
  if (!result(size))
    return 0;
  if (hd.numValidPixels == 0)
    return result(size);

  maxQuantizedValue = MaxQuantizedValueOf<T>();
  bool anyNaN = false;
  if (!ComputeMinMaxRanges(data, zMinVec, zMaxVec, &anyNaN))
    return 0;
  const int nDepth = hd.valuesPerPixel;
  const int64_t numValues = static_cast<int64_t>(hd.numValidPixels) * nDepth;
  const int64_t rawSize = numValues * static_cast<int64_t>(sizeof(T));

  // Valid values holding a NaN are stored raw, bit for bit. The ranges ignore
  // NaN, so a NaN is recorded as the minimum of its value index and of the
  // band: no reader then takes a constant path (a NaN compares unequal), and
  // no tile coder ever meets a NaN.
  if (anyNaN) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (int m = 0; m < nDepth; m++) {
      bool found = false, hasNaN = false;
      double zMaxM = 0;
      const int64_t numPixels = NumPixels();
      const bool allValid = hd.numValidPixels == numPixels;
      for (int64_t k = 0; k < numPixels; k++) {
        if (!allValid && !bitMask.IsValid(k))
          continue;
        const double z = static_cast<double>(data[k * nDepth + m]);
        if (std::isnan(z)) {
          hasNaN = true;
        } else if (!found || z > zMaxM) {
          found = true;
          zMaxM = z;
        }
      }
      if (hasNaN) {
        zMinVec[m] = nan;
        zMaxVec[m] = zMaxM; // 0 when every value is NaN
      }
    }
    hd.zMin = nan;
    hd.zMax = *std::max_element(zMaxVec.begin(), zMaxVec.end());
    if (hd.version >= 4)
      size += 2 * static_cast<int64_t>(nDepth) * sizeof(T);
    imageEncodeMode = Tiles;
    huffmanCodes.clear();
    writeRawOneSweep = true;
    return result(size + rawSize + 1);
  }

  hd.zMin = *std::min_element(zMinVec.begin(), zMinVec.end());
  hd.zMax = *std::max_element(zMaxVec.begin(), zMaxVec.end());
  if (hd.zMin == hd.zMax)
    return result(size);

  if (hd.version >= 4) {
    size += 2 * static_cast<int64_t>(nDepth) * sizeof(T);
    if (zMinVec.size() != static_cast<size_t>(nDepth) ||
        zMaxVec.size() != static_cast<size_t>(nDepth))
      return 0;
    if (MinMaxAllEqual())
      return result(size);
  }

  // Huffman coding of 8-bit bands coded without loss, sized first: its size
  // bounds where the tiles of 8 may be written in place.
  huffmanCodes.clear();
  int64_t nBytesHuffman = 0;
  ImageEncodeMode huffMode = Tiles;
  const bool modeByte = HasByteForImageEncodeMode();
  if (modeByte) {
    int huffBytes = 0;
    ComputeHuffmanCodes(data, huffBytes, huffMode, huffmanCodes);
    nBytesHuffman = huffBytes;
  }

  // Tiles of 8, written where the blob's tiles will begin when the caller
  // says where the blob goes, but no further than the blob surely reaches:
  // its coded part is never longer than the raw values (raw wins a tie) nor
  // than the Huffman codes (which win only when smaller), and it must fit
  // the caller's room. So no byte past the blob changes; only a blob too
  // large for the room (status 3) may leave tile bytes within that room.
  // Tiles of 16 are tried only where tiles of 8 already compress well, that
  // is while the tiles of 8 take fewer bytes than this: under 4 x the raw
  // size, 1.5 bits a value and twice the Huffman codes; never for a band of
  // one tile.
  int64_t tiles16Until = 0;
  if (tileSize < hd.rows || tileSize < hd.columns) {
    const double numValuesAll = static_cast<double>(NumPixels()) * nDepth;
    tiles16Until =
        std::min(4 * rawSize, static_cast<int64_t>(std::ceil(numValuesAll * 1.5 / 8.0)));
    if (nBytesHuffman > 0)
      tiles16Until = std::min(tiles16Until, 2 * nBytesHuffman);
  }
  if (tileBytes) {
    tileBytes->target = nullptr;
    tileBytes->targetRoom = 0;
    tileBytes->keepUntil = 0;
    const int64_t offset = size + 1 + (modeByte ? 1 : 0);
    int64_t room = rawSize - (modeByte ? 1 : 0);
    if (!huffmanCodes.empty())
      room = std::min(room, nBytesHuffman);
    if (tileBytes->blobStart && offset < static_cast<int64_t>(tileBytes->blobRoom) && room > 0) {
      tileBytes->target = tileBytes->blobStart + offset;
      tileBytes->targetRoom =
          static_cast<size_t>(std::min<int64_t>(room, tileBytes->blobRoom - offset));
      // While tiles of 16 may still be tried they may end the blob earlier:
      // until then the tiles of 8 are kept in the buffer.
      tileBytes->keepUntil = static_cast<size_t>(tiles16Until);
    }
  }
  Byte *noOutput = nullptr;
  int nBytesTiles8 = 0;
  if (!WriteTiles(data, &noOutput, nBytesTiles8, tileBytes))
    return 0;
  imageEncodeMode = Tiles;
  int64_t best = nBytesTiles8;

  // Tiles win a tie against Huffman coding.
  if (!huffmanCodes.empty()) {
    if (nBytesHuffman < nBytesTiles8) {
      imageEncodeMode = huffMode;
      best = nBytesHuffman;
    } else {
      huffmanCodes.clear();
    }
  }

  // Tiles of 16 where tiles of 8 already compress well.
  writeRawOneSweep = false;
  if (nBytesTiles8 < tiles16Until) {
    hd.tileSize = 2 * tileSize;
    int nBytesTiles16 = 0;
    ByteBuffer tileBytes16;
    if (!WriteTiles(data, &noOutput, nBytesTiles16, tileBytes ? &tileBytes16 : nullptr))
      return 0;
    if (nBytesTiles16 > best) {
      hd.tileSize = tileSize;
    } else {
      imageEncodeMode = Tiles;
      huffmanCodes.clear();
      best = nBytesTiles16;
      if (tileBytes)
        std::swap(*tileBytes, tileBytes16);
    }
  }
  if (tileBytes && !huffmanCodes.empty())
    tileBytes->Clear(); // Huffman coded: no tiles to keep

  if (modeByte)
    best += 1; // the ImageEncodeMode byte

  if (best < rawSize) {
    size += best + 1;
  } else {
    writeRawOneSweep = true;
    size += rawSize + 1;
    if (tileBytes)
      tileBytes->Clear();
  }
  return result(size);
}

template <class T> bool Ravu2::TryRaiseMaxZError(const T *data, double &maxZErrorInOut) const {
  const HeaderInfo &hd = headerInfo;
  if (!data || hd.dataType < Float || hd.numValidPixels == 0)
    return false;

  std::vector<double> zErrCand, roundErr;
  std::vector<int> zFacCand;
  for (size_t i = 0; i < sizeof(kDecimalSteps) / sizeof(kDecimalSteps[0]); i++) {
    if (maxZErrorInOut < kDecimalSteps[i] * 0.5) {
      zErrCand.push_back(kDecimalSteps[i] * 0.5);
      zFacCand.push_back(kDecimalFactors[i]);
      roundErr.push_back(0);
    }
  }
  if (zErrCand.empty())
    return false;

  const int nDepth = hd.valuesPerPixel;
  const int rows = hd.rows, cols = hd.columns;
  const bool allValid = hd.numValidPixels == NumPixels();

  auto visit = [&](double z) {
    const size_t numCand = zErrCand.size();
    for (size_t k = 0; k < numCand; k++) {
      const double w = zFacCand[k] * z;
      // A whole value on this step is whole on every finer one.
      if (w >= -2147483648.0 && w <= 2147483647.0 && w == std::floor(w))
        break;
      const double d = std::fabs(std::floor(w + 0.5) - w);
      if (d > roundErr[k])
        roundErr[k] = d;
    }
  };

  for (int i = 0; i < rows; i++) {
    const int64_t rowStart = static_cast<int64_t>(i) * cols;
    if (nDepth == 1 && allValid) {
      const T *row = data + rowStart;
      for (int j = 0; j < cols; j++)
        visit(static_cast<double>(row[j]));
    } else {
      for (int j = 0; j < cols; j++) {
        const int64_t k = rowStart + j;
        if (!allValid && !bitMask.IsValid(k))
          continue;
        const T *v = data + k * nDepth;
        for (int m = 0; m < nDepth; m++)
          visit(static_cast<double>(v[m]));
      }
    }
    if (!PruneCandidates(roundErr, zErrCand, zFacCand, maxZErrorInOut))
      return false;
  }

  for (size_t k = 0; k < zErrCand.size(); k++) {
    if (maxZErrorInOut >= roundErr[k] / zFacCand[k]) {
      maxZErrorInOut = zErrCand[k];
      return true;
    }
  }
  return false;
}

bool Ravu2::PruneCandidates(std::vector<double> &roundErr, std::vector<double> &zErrCand,
                            std::vector<int> &zFacCand, double maxZError) {
  const size_t numCand = zErrCand.size();
  if (numCand == 0 || roundErr.size() != numCand || zFacCand.size() != numCand || maxZError <= 0)
    return false;
  for (size_t i = numCand; i-- > 0;) {
    if (roundErr[i] / zFacCand[i] > maxZError) {
      roundErr.erase(roundErr.begin() + i);
      zErrCand.erase(zErrCand.begin() + i);
      zFacCand.erase(zFacCand.begin() + i);
    }
  }
  return !zErrCand.empty();
}

template <class T>
bool Ravu2::TryBitPlaneCompression(const T *data, double noiseLevel, double &maxZErrorOut) const {
  maxZErrorOut = 0;
  const HeaderInfo &hd = headerInfo;
  if (!data || !(noiseLevel > 0))
    return false;

  const int numBits = 8 * static_cast<int>(sizeof(T)); // bits per value of the data type
  if (hd.numValidPixels < 5000)
    return false;
  if constexpr (std::is_floating_point_v<T>) {
    return false;
  } else {
    using U = std::make_unsigned_t<T>;
    const int nDepth = hd.valuesPerPixel;
    const int rows = hd.rows, cols = hd.columns;
    // 64-bit counters: very large rasters must not wrap them.
    std::vector<int64_t> flipCounts(static_cast<size_t>(nDepth) * numBits, 0);
    int64_t numPairs = 0;

    auto countFlips = [&](const T *a, const T *b) {
      for (int m = 0; m < nDepth; m++) {
        unsigned int x =
            static_cast<unsigned int>(static_cast<U>(static_cast<U>(a[m]) ^ static_cast<U>(b[m])));
        int64_t *cnt = &flipCounts[static_cast<size_t>(m) * numBits];
        while (x) { // each set bit of the exclusive or
          cnt[CountTrailingZeros(x)]++;
          x &= x - 1;
        }
      }
    };

    if (nDepth == 1 && hd.numValidPixels == NumPixels()) {
      if (rows < 2)
        return false;
      // Each row with its right and its lower neighbours, as whole runs.
      const U *bits = reinterpret_cast<const U *>(data);
      numPairs = 2 * static_cast<int64_t>(rows - 1) * (cols - 1);
#if RAVU_ENC_AVX2
      if constexpr (sizeof(U) == 2) {
        if (cpu.avx2) {
          enc::detail::AddNeighbourFlipCounts16Avx2(reinterpret_cast<const uint16_t *>(bits),
                                                    rows, cols, flipCounts.data());
          bits = nullptr;
        }
      }
#endif
      for (int i = 0; bits && i < rows - 1; i++) {
        const U *row = bits + static_cast<int64_t>(i) * cols;
        enc::AddFlipCountsFast(row, row + 1, cols - 1, flipCounts.data());
        enc::AddFlipCountsFast(row, row + cols, cols - 1, flipCounts.data());
      }
    } else {
      for (int i = 0; i < rows; i++) {
        for (int j = 0; j < cols; j++) {
          const int64_t k = static_cast<int64_t>(i) * cols + j;
          if (!bitMask.IsValid(k))
            continue;
          const T *v = data + k * nDepth;
          if (j < cols - 1 && bitMask.IsValid(k + 1)) {
            countFlips(v, v + nDepth);
            numPairs++;
          }
          if (i < rows - 1 && bitMask.IsValid(k + cols)) {
            countFlips(v, v + static_cast<int64_t>(cols) * nDepth);
            numPairs++;
          }
        }
      }
    }
    if (numPairs < 5000)
      return false;

    auto isNoisy = [&](int b) {
      for (int m = 0; m < nDepth; m++) {
        const double share =
            static_cast<double>(flipCounts[static_cast<size_t>(m) * numBits + b]) / numPairs;
        if (!(std::fabs(1 - 2 * share) < noiseLevel))
          return false;
      }
      return true;
    };

    int numNoisy = 0, u = 0;
    for (int b = numBits - 1; b >= 0 && numNoisy < 2; b--) {
      if (!isNoisy(b))
        continue;
      if (numNoisy == 0) {
        u = b;
        numNoisy = 1;
      } else if (b + 1 < u) {
        u = b;
      } else {
        numNoisy = 2;
      }
    }
    // Plane 31 (32-bit types) gives 2^30 like the formula, not a wrapped value.
    maxZErrorOut = u > 0 ? std::ldexp(1.0, u - 1) : 0;
    return true;
  }
}

// ---------------------------------------------------------------------------
// Tile coder

namespace {

// Bytes of a value of each data type.
int SizeOfType(Ravu2::DataType dt) {
  switch (dt) {
  case Ravu2::Char:
  case Ravu2::UChar:
    return 1;
  case Ravu2::Short:
  case Ravu2::UShort:
    return 2;
  case Ravu2::Int:
  case Ravu2::UInt:
  case Ravu2::Float:
    return 4;
  case Ravu2::Double:
    return 8;
  }
  return 0;
}

// Every range here lies within 64 bits, where truncation is whole for exactly
// the whole numbers (and floor would be a call).
bool IsWholeIn(double z, double lo, double hi) {
  return z >= lo && z <= hi && z == static_cast<double>(static_cast<int64_t>(z));
}

bool FitsType(double z, Ravu2::DataType dt) {
  switch (dt) {
  case Ravu2::Char:
    return IsWholeIn(z, -128, 127);
  case Ravu2::UChar:
    return IsWholeIn(z, 0, 255);
  case Ravu2::Short:
    return IsWholeIn(z, -32768, 32767);
  case Ravu2::UShort:
    return IsWholeIn(z, 0, 65535);
  case Ravu2::Int:
    return IsWholeIn(z, -2147483648.0, 2147483647.0);
  case Ravu2::UInt:
    return IsWholeIn(z, 0, 4294967295.0);
  case Ravu2::Float:
    return std::isinf(z) || (std::fabs(z) <= std::numeric_limits<float>::max() &&
                             static_cast<double>(static_cast<float>(z)) == z);
  case Ravu2::Double:
    return !std::isnan(z);
  }
  return false;
}

// The narrowest type that holds an offset z of data type dt exactly, tried
// from code 3 down to 1; code 0 is dt itself. Returns the code for bits 6-7.
int OffsetTypeCode(double z, Ravu2::DataType dt, Ravu2::DataType &dtUsed) {
  typedef Ravu2 R;
  if (dt == R::Float) { // the common case in one test: both candidates need a whole number
    if (z >= -32768 && z <= 32767 && z == static_cast<double>(static_cast<int>(z))) {
      dtUsed = z >= 0 && z <= 255 ? R::UChar : R::Short;
      return dtUsed == R::UChar ? 2 : 1;
    }
    dtUsed = R::Float;
    return 0;
  }
  static const R::DataType candidates[8][3] = {
      // code 3, code 2, code 1 (Char where a data type has no candidate)
      {R::Char, R::Char, R::Char},     // Char: none
      {R::Char, R::Char, R::Char},     // UChar: none
      {R::Char, R::Char, R::UChar},    // Short: 2 Char, 1 UChar
      {R::Char, R::Char, R::UChar},    // UShort: 1 UChar
      {R::UChar, R::Short, R::UShort}, // Int
      {R::Char, R::UChar, R::UShort},  // UInt: 2 UChar, 1 UShort
      {R::Char, R::UChar, R::Short},   // Float: 2 UChar, 1 Short
      {R::Short, R::Int, R::Float},    // Double
  };
  static const bool present[8][3] = {
      {false, false, false}, {false, false, false}, {false, true, true}, {false, false, true},
      {true, true, true},    {false, true, true},   {false, true, true}, {true, true, true},
  };
  for (int c = 0; c < 3; c++) {
    if (present[dt][c] && FitsType(z, candidates[dt][c])) {
      dtUsed = candidates[dt][c];
      return 3 - c;
    }
  }
  dtUsed = dt;
  return 0;
}

// The type of an offset as the reader takes it; false for codes never written.
bool ReaderOffsetType(Ravu2::DataType dt, int code, Ravu2::DataType &dtUsed) {
  typedef Ravu2 R;
  static const int table[8][4] = {
      {R::Char, R::Char, R::Char, R::Char},     {R::UChar, R::UChar, R::UChar, R::UChar},
      {R::Short, R::UChar, R::Char, -1},        {R::UShort, R::UChar, -1, -1},
      {R::Int, R::UShort, R::Short, R::UChar},  {R::UInt, R::UShort, R::UChar, -1},
      {R::Float, R::Short, R::UChar, R::UChar}, {R::Double, R::Float, R::Int, R::Short},
  };
  const int t = table[dt][code & 3];
  if (t < 0)
    return false;
  dtUsed = static_cast<R::DataType>(t);
  return true;
}

void WriteOffset(Byte **ppByte, double z, Ravu2::DataType dt) {
  Byte *p = *ppByte;
  switch (dt) {
  case Ravu2::Char:
    WriteLE<signed char>(p, static_cast<signed char>(z));
    break;
  case Ravu2::UChar:
    WriteLE<Byte>(p, static_cast<Byte>(z));
    break;
  case Ravu2::Short:
    WriteLE<short>(p, static_cast<short>(z));
    break;
  case Ravu2::UShort:
    WriteLE<unsigned short>(p, static_cast<unsigned short>(z));
    break;
  case Ravu2::Int:
    WriteLE<int>(p, static_cast<int>(z));
    break;
  case Ravu2::UInt:
    WriteLE<unsigned int>(p, static_cast<unsigned int>(z));
    break;
  case Ravu2::Float:
    WriteLE<float>(p, static_cast<float>(z));
    break;
  case Ravu2::Double:
    WriteLE<double>(p, z);
    break;
  }
  *ppByte = p + SizeOfType(dt);
}

double ReadOffset(const Byte *p, Ravu2::DataType dt) {
  switch (dt) {
  case Ravu2::Char:
    return ReadLE<signed char>(p);
  case Ravu2::UChar:
    return ReadLE<Byte>(p);
  case Ravu2::Short:
    return ReadLE<short>(p);
  case Ravu2::UShort:
    return ReadLE<unsigned short>(p);
  case Ravu2::Int:
    return ReadLE<int>(p);
  case Ravu2::UInt:
    return ReadLE<unsigned int>(p);
  case Ravu2::Float:
    return ReadLE<float>(p);
  case Ravu2::Double:
    return ReadLE<double>(p);
  }
  return 0;
}

// Whether a slice of range [a, b] is quantized: an error above 0, a range of
// at most maxQuantizedValue steps, and at least one step after rounding.
bool PassesQuantizingTest(int num, double a, double b, double maxZError, int maxQuantizedValue) {
  if (num < 1 || maxZError == 0)
    return false;
  const double r = (b - a) * (1 / (2 * maxZError));
  return r <= maxQuantizedValue && static_cast<int>(static_cast<int64_t>(r + 0.5)) != 0;
}

// Quantized slice values: exact differences to the minimum for integers coded
// without loss, else trunc((v - min) / (2 maxZError) + 0.5) through 64-bit,
// keeping the low 32 bits.
template <class V>
void QuantizeSlice(const V *values, int num, V zMin, double maxZError, bool intLossless,
                   std::vector<unsigned int> &quantVec) {
  quantVec.resize(num);
  unsigned int *q = quantVec.data();
  if (intLossless) {
    const unsigned int base = static_cast<unsigned int>(static_cast<int64_t>(zMin));
    for (int p = 0; p < num; p++)
      q[p] = static_cast<unsigned int>(static_cast<int64_t>(values[p])) - base;
  } else {
    enc::QuantizeFast(values, num, static_cast<double>(zMin), 1 / (2 * maxZError), q);
  }
}

// Float and double slices restore their values in double: level x
// (2 x maxZError) + offset, for differences added to the value index before,
// clamped to the value index's maximum and converted to T. That arithmetic
// can miss a value by more than the error: differences rounded in T (values
// of very different size, or an error of 0), a level times the step that
// overflows to infinity near the top of the range, a sum that rounds to a
// float infinity. The values the reader restores for a slice of the given
// form must each stand for the value within the recorded error. prev holds
// the restored value index before for a difference slice, and is null for a
// plain slice (form 3 then restores the offset itself, unclamped).
template <class T>
bool RestoresWithinError(const T *values, const T *prev, int num, int form,
                         const std::vector<unsigned int> &quantVec, double offset, double maxZError,
                         double zc, double bandMagnitude) {
  const double scale = 2 * maxZError;
  // The levels have at most 31 bits: through int, as the reader converts them.
  auto restored = [&](int p) {
    double x;
    if (prev) {
      x = static_cast<double>(prev[p]);
      if (form == 1)
        x = std::min(zc, x + (static_cast<int>(quantVec[p]) * scale + offset));
      else if (form == 3)
        x = std::min(zc, x + offset);
    } else {
      x = form == 1 ? std::min(zc, static_cast<int>(quantVec[p]) * scale + offset) : offset;
    }
    return DoubleToType<T>(x);
  };
  // Almost always every value lies within the error itself: one pass without
  // branches tells, and only otherwise each value is looked at with the
  // rounding allowance (an infinity fails the first pass). The common case, a
  // plain slice of levels, has a loop of its own.
  auto within = [maxZError](T z, T v) {
    return std::fabs(static_cast<double>(z) - static_cast<double>(v)) <= maxZError;
  };
  bool allWithin = true;
  if (!prev && form == 1) {
    allWithin = enc::LevelsWithinFast(values, quantVec.data(), num, scale, offset, zc, maxZError);
  } else if (prev && (form == 1 || form == 3)) {
    allWithin = enc::RestoredWithinFast(values, prev, form == 1 ? quantVec.data() : nullptr, num,
                                        scale, offset, zc, maxZError);
  } else {
    for (int p = 0; p < num; p++)
      allWithin &= within(restored(p), values[p]);
  }
  if (allWithin)
    return true;
  for (int p = 0; p < num; p++) {
    const T z = restored(p);
    if (!(z == values[p]) && !WithinRecordedError(values[p], z, maxZError, bandMagnitude))
      return false;
  }
  return true;
}

} // namespace

bool Ravu2::NeedsFloatRoundingTest() const {
  const HeaderInfo &hd = headerInfo;
  if (hd.dataType != Float)
    return false;
  const double range = hd.zMax - hd.zMin;
  if (range > 100000)
    return true;
  return std::fabs(static_cast<double>(static_cast<float>(range)) + hd.zMin - hd.zMax) >
         0.125 * hd.maxZError;
}

template <class T> double Ravu2::LargestFiniteMagnitude(const T *data) const {
  const HeaderInfo &hd = headerInfo;
  if (std::isfinite(hd.zMin) && std::isfinite(hd.zMax))
    return std::max(std::fabs(hd.zMin), std::fabs(hd.zMax));
  const int nDepth = hd.valuesPerPixel;
  const int64_t numPixels = NumPixels();
  const bool allValid = hd.numValidPixels == numPixels;
  double mag = 0;
  for (int64_t k = 0; k < numPixels; k++) {
    if (!allValid && !bitMask.IsValid(k))
      continue;
    for (int m = 0; m < nDepth; m++) {
      const double z = std::fabs(static_cast<double>(data[k * nDepth + m]));
      if (z > mag && std::isfinite(z))
        mag = z;
    }
  }
  return mag;
}

bool Ravu2::ClampValueOf(int k, double &zc) const {
  const HeaderInfo &hd = headerInfo;
  zc = hd.zMax;
  if (hd.valuesPerPixel > 1 && hd.version >= 4) {
    if (zMaxVec.size() != static_cast<size_t>(hd.valuesPerPixel) || k < 0 || k >= hd.valuesPerPixel)
      return false;
    zc = zMaxVec[k];
  }
  return true;
}

template <class T>
int Ravu2::SliceForm(int num, T zMin, T zMax, BlockEncodeMode blockEncodeMode) const {
  if (num == 0 || (zMin == 0 && zMax == 0))
    return 2;
  if (blockEncodeMode == RawValues)
    return 0;
  const double maxZError = headerInfo.maxZError;
  if (maxZError > 0) {
    const double r =
        (static_cast<double>(zMax) - static_cast<double>(zMin)) * (1 / (2 * maxZError));
    if (static_cast<int64_t>(r + 0.5) != 0)
      return 1;
  }
  return 3;
}

template <class T>
bool Ravu2::WriteTiles(const T *data, Byte **ppByte, int &numBytes, ByteBuffer *out) const {
  if (!data || !ppByte)
    return false;
  numBytes = 0;
  bool sizing = *ppByte == nullptr && !out;
  const HeaderInfo &hd = headerInfo;
  const int s = hd.tileSize;
  if (s < 1)
    return false;
  const int rows = hd.rows, cols = hd.columns, nDepth = hd.valuesPerPixel;
  const double maxZError = hd.maxZError;
  const bool intType = hd.dataType < Float;
  const bool intLossless = intType && maxZError == 0.5;
  // Differences of 32-bit values are checked to fit 32 bits whatever the
  // band's range: they are taken to the restored values of the index before,
  // which may lie up to the error below the band's minimum, and a wrapped
  // difference would be restored 2^32 off.
  const bool checkOverflow = hd.dataType == Int || hd.dataType == UInt;
  const bool checkRounding = NeedsFloatRoundingTest();
  const bool tryDiff = hd.version >= 5 && nDepth >= 2;
  const DataType dtDiff = intType ? Int : hd.dataType;
  if (tryDiff && zMaxVec.size() != static_cast<size_t>(nDepth))
    return false;
  // The magnitude at which the reader's double sums round (the allowance of
  // the restored-value check).
  const double bandMagnitude = std::is_same_v<T, double> ? LargestFiniteMagnitude(data) : 0;

  const size_t bufSize = static_cast<size_t>(s) * s;
  std::vector<T> sliceVec(bufSize), prevVec(tryDiff ? bufSize : 0), diffFltVec;
  // Restored values of the plain and the difference slice, formed while they
  // are checked (float and double), for the next value index.
  std::vector<T> restA(tryDiff ? bufSize : 0), restB(tryDiff ? bufSize : 0);
  // Several values per pixel: each tile is gathered once, index by index.
  std::vector<T> tileVec(nDepth > 1 ? bufSize * nDepth : 0);
  const bool allValid = hd.numValidPixels == NumPixels();
  std::vector<int> diffIntVec;
  std::vector<unsigned int> quantA, quantB;
  SortedQuantVec sortedA, sortedB;

  const int numTileRows = static_cast<int>((static_cast<int64_t>(rows) + s - 1) / s);
  const int numTileCols = static_cast<int>((static_cast<int64_t>(cols) + s - 1) / s);
  int64_t total = 0;
  // Tiles that take as many bytes as their values raw do so far most likely
  // lose to the raw values: out is then given up, and the tiles only sized.
  int64_t rawSoFar = 0;
  if (out) {
    // No slice takes more than its header byte and its values raw.
    out->Clear();
    const size_t bound = static_cast<size_t>(numTileRows) * numTileCols * nDepth +
                         static_cast<size_t>(hd.numValidPixels) * nDepth * sizeof(T);
    // In place from the start needs no buffer.
    if ((!out->target || out->keepUntil > 0) && out->capacity < bound) {
      out->bytes.reset(new Byte[bound]);
      out->capacity = bound;
    }
  }

  for (int iTile = 0; iTile < numTileRows; iTile++) {
    const int i0 = iTile * s;
    const int i1 = iTile == numTileRows - 1 ? rows : i0 + s;
    for (int jTile = 0; jTile < numTileCols; jTile++) {
      const int j0 = jTile * s;
      const int j1 = jTile == numTileCols - 1 ? cols : j0 + s;

      // Three values per pixel, all valid: the slices' statistics are taken
      // while the tile is taken apart.
      int gathered = -1;
      KnownStats<T> known[3];
      const bool statsKnown = nDepth == 3 && allValid;
      if (statsKnown) {
        T lo[3], hi[3];
        int same[3];
        enc::GatherStats3Fast(cpu.avx2, data + (static_cast<int64_t>(i0) * cols + j0) * 3, cols,
                              i1 - i0, j1 - j0, tileVec.data(), bufSize, lo, hi, same);
        for (int m = 0; m < 3; m++)
          known[m] = {lo[m], hi[m], same[m]};
        gathered = (i1 - i0) * (j1 - j0);
      } else if (nDepth > 1) {
        gathered = GatherTile(data, i0, i1, j0, j1, tileVec.data(), bufSize);
      }
      for (int k = 0; k < nDepth; k++) {
        T zMinA = 0, zMaxA = 0;
        int num = 0;
        bool tryLutA = false;
        T *slice = nDepth > 1 ? tileVec.data() + k * bufSize : sliceVec.data();
        if (!GetValidDataAndStats(data, i0, i1, j0, j1, k, slice, zMinA, zMaxA, num, tryLutA,
                                  gathered, statsKnown ? &known[k] : nullptr))
          return false;
        if (sizing && num == 0) {
          total += nDepth - k; // one byte per value index left, as written
          break;
        }

        // The slice as it is.
        bool quantizedA = false, restoredA = false, restoredB = false;
        sortedA.clear();
        if (tryLutA && PassesQuantizingTest(num, zMinA, zMaxA, maxZError, maxQuantizedValue)) {
          QuantizeSlice(slice, num, zMinA, maxZError, intLossless, quantA);
          SortQuantArray(quantA, sortedA);
          quantizedA = true;
        }
        BlockEncodeMode modeA = RawValues;
        int sizeA = NumBytesTile(num, zMinA, zMaxA, hd.dataType, tryLutA, modeA, sortedA);
        // A quantized float or double slice (levels, or a range rounded to
        // one level) is stored raw unless the reader restores every value
        // within the error. The check can only make the plain slice larger,
        // so it waits until a smaller difference slice is ruled out.
        bool checkedA = false;
        auto checkA = [&]() -> bool {
          if (checkedA)
            return true;
          checkedA = true;
          if constexpr (std::is_floating_point_v<T>) {
            if (modeA != RawValues && zMinA < zMaxA) {
              const int form = SliceForm(num, zMinA, zMaxA, modeA);
              double zc;
              if (!ClampValueOf(k, zc))
                return false;
              // Levels formed and checked in one pass; only a slice with a
              // value beyond the error goes through the full check. The
              // restored values are kept where the next value index takes
              // its differences to them.
              bool within = false;
              if (form == 1 && !quantizedA) {
                quantA.resize(num);
                T *keep = tryDiff && k < nDepth - 1 ? restA.data() : nullptr;
                within =
                    enc::QuantizeRestoreFast(cpu.avx2, slice, slice, static_cast<const T *>(nullptr),
                                             num, static_cast<double>(zMinA), 1 / (2 * maxZError),
                                             2 * maxZError, zc, maxZError, quantA.data(), keep);
                quantizedA = true;
                restoredA = keep != nullptr;
              }
              if (!within && !RestoresWithinError<T>(slice, nullptr, num, form, quantA,
                                                     static_cast<double>(zMinA), maxZError, zc,
                                                     bandMagnitude)) {
                modeA = RawValues;
                sizeA = 1 + num * static_cast<int>(sizeof(T));
              }
            }
          }
          return true;
        };

        // The slice as differences to the value index before it.
        int sizeB = 0;
        bool haveB = false;
        BlockEncodeMode modeB = RawValues;
        bool quantizedB = false;
        int dMinI = 0, dMaxI = 0;
        T dMinF = 0, dMaxF = 0;
        if (tryDiff && k >= 1 && num >= 1) {
          bool tryLutB = false;
          sortedB.clear();
          if constexpr (!std::is_floating_point_v<T>) {
            if (ComputeDiffSliceInt(slice, prevVec.data(), num, checkOverflow, maxZError,
                                    diffIntVec, dMinI, dMaxI, tryLutB)) {
              if (tryLutB &&
                  PassesQuantizingTest(num, dMinI, dMaxI, maxZError, maxQuantizedValue)) {
                QuantizeSlice(diffIntVec.data(), num, dMinI, maxZError, intLossless, quantB);
                SortQuantArray(quantB, sortedB);
                quantizedB = true;
              }
              sizeB = NumBytesTile<int>(num, dMinI, dMaxI, Int, tryLutB, modeB, sortedB);
              haveB = true;
            }
          } else {
            if (ComputeDiffSliceFlt(slice, prevVec.data(), num, checkRounding, maxZError,
                                    diffFltVec, dMinF, dMaxF, tryLutB, cpu.avx2)) {
              if (tryLutB &&
                  PassesQuantizingTest(num, dMinF, dMaxF, maxZError, maxQuantizedValue)) {
                QuantizeSlice(diffFltVec.data(), num, dMinF, maxZError, false, quantB);
                SortQuantArray(quantB, sortedB);
                quantizedB = true;
              }
              sizeB = NumBytesTile(num, dMinF, dMaxF, hd.dataType, tryLutB, modeB, sortedB);
              haveB = true;
            }
          }
        }
        // A difference slice smaller than the plain one, float and double
        // only where the reader restores every value within the error (the
        // check made once).
        int checkedB = -1;
        auto diffWins = [&]() -> bool {
          if (!haveB || k < 1 || !(sizeB < sizeA))
            return false;
          if constexpr (std::is_floating_point_v<T>) {
            if (checkedB < 0) {
              // Quantized (where not yet), restored and checked in one pass,
              // the restored values kept for the next value index.
              const int form = SliceForm(num, dMinF, dMaxF, modeB);
              const double d = static_cast<double>(dMinF), scale = 2 * maxZError;
              T *keep = k < nDepth - 1 ? restB.data() : nullptr;
              bool within = false;
              if (form == 1 && !quantizedB) {
                quantB.resize(num);
                within = enc::QuantizeRestoreFast(cpu.avx2, diffFltVec.data(), slice, prevVec.data(),
                                                  num, d, 1 / scale, scale, zMaxVec[k], maxZError,
                                                  quantB.data(), keep);
                quantizedB = true;
                restoredB = keep != nullptr;
              } else if (form == 1 || form == 3) {
                within = enc::RestoreWithinFast(cpu.avx2, slice, prevVec.data(),
                                                form == 1 ? quantB.data() : nullptr, num, scale, d,
                                                zMaxVec[k], maxZError, keep);
                restoredB = keep != nullptr;
              }
              checkedB = within || RestoresWithinError(slice, prevVec.data(), num, form, quantB, d,
                                                       maxZError, zMaxVec[k], bandMagnitude);
            }
            return checkedB == 1;
          }
          return true;
        };
        bool useDiff = diffWins();
        if (!useDiff) {
          if (!checkA())
            return false;
          useDiff = diffWins();
        }
        total += useDiff ? sizeB : sizeA;
        rawSoFar += static_cast<int64_t>(num) * sizeof(T);

        // Quantized values of the chosen slice, where the form needs them.
        auto quantizeChosen = [&]() {
          if (useDiff) {
            if (quantizedB)
              return;
            if constexpr (!std::is_floating_point_v<T>) {
              if (PassesQuantizingTest(num, dMinI, dMaxI, maxZError, maxQuantizedValue))
                QuantizeSlice(diffIntVec.data(), num, dMinI, maxZError, intLossless, quantB);
            } else {
              if (PassesQuantizingTest(num, dMinF, dMaxF, maxZError, maxQuantizedValue))
                QuantizeSlice(diffFltVec.data(), num, dMinF, maxZError, false, quantB);
            }
            quantizedB = true;
          } else {
            if (quantizedA)
              return;
            if (PassesQuantizingTest(num, zMinA, zMaxA, maxZError, maxQuantizedValue))
              QuantizeSlice(slice, num, zMinA, maxZError, intLossless, quantA);
            quantizedA = true;
          }
        };

        // What the reader restores for this value index, the base of the
        // next one's differences: in the reader's own arithmetic, every value
        // of forms 1 and 3 (but a plain form 3, the offset itself) clamped to
        // the value index's maximum. The clamp is not only a guard against
        // rounding: a difference slice can add an infinite offset to a
        // finite value, which the clamp alone brings back to the maximum.
        if (tryDiff && k < nDepth - 1 && num >= 1) {
          T *prev = prevVec.data();
          const double zc = zMaxVec[k];
          auto c = [zc](double x) { return std::min(zc, x); };
          const double scale = 2 * maxZError;
          if (intLossless) {
            std::copy(slice, slice + num, prev);
          } else if (!useDiff) {
            const int form = SliceForm(num, zMinA, zMaxA, modeA);
            if (form == 0) {
              std::copy(slice, slice + num, prev);
            } else if (form == 2) {
              std::fill(prev, prev + num, T(0));
            } else if (form == 3) {
              std::fill(prev, prev + num, zMinA);
            } else if (restoredA) {
              std::swap(prevVec, restA);
            } else {
              quantizeChosen();
              const double a = static_cast<double>(zMinA);
              if constexpr (std::is_floating_point_v<T>) {
                // The levels are below 2^31 (the quantizing test), so as int
                // they are the same numbers.
                enc::RestoreFast<T>(nullptr, quantA.data(), num, scale, a, zc, prev);
              } else {
                for (int p = 0; p < num; p++)
                  prev[p] = DoubleToType<T>(c(quantA[p] * scale + a));
              }
            }
          } else {
            int form;
            double d;
            if constexpr (!std::is_floating_point_v<T>) {
              form = SliceForm<int>(num, dMinI, dMaxI, modeB);
              d = dMinI;
            } else {
              form = SliceForm(num, dMinF, dMaxF, modeB);
              d = static_cast<double>(dMinF);
            }
            if ((form == 1 || form == 3) && restoredB) {
              std::swap(prevVec, restB);
            } else if (form == 1) {
              quantizeChosen();
              if constexpr (std::is_floating_point_v<T>) {
                enc::RestoreFast<T>(prev, quantB.data(), num, scale, d, zc, prev);
              } else {
                for (int p = 0; p < num; p++)
                  prev[p] =
                      DoubleToType<T>(c((quantB[p] * scale + d) + static_cast<double>(prev[p])));
              }
            } else if (form == 3) {
              if constexpr (std::is_floating_point_v<T>) {
                enc::RestoreFast<T>(prev, nullptr, num, scale, d, zc, prev);
              } else {
                for (int p = 0; p < num; p++)
                  prev[p] = DoubleToType<T>(c(static_cast<double>(prev[p]) + d));
              }
            } // form 2: a copy of the value index before, as it is
          }
        }

        if (!sizing && out && out->target) {
          if (out->size + static_cast<size_t>(useDiff ? sizeB : sizeA) > out->targetRoom) {
            // Past the room where these tiles may be written: the blob does
            // not take them (see ByteBuffer). They are only sized from here
            // on, and Encode codes them again should they be chosen.
            out->Clear();
            out = nullptr;
            sizing = true;
          } else if (!out->inPlace && out->size >= out->keepUntil) {
            // Tiles of 16 can no longer win: the tiles so far go where the
            // blob's tiles begin, and the rest are written there.
            if (out->size > 0)
              std::memcpy(out->target, out->bytes.get(), out->size);
            out->inPlace = true;
          }
        }
        if (!sizing) {
          quantizeChosen();
          const int expected = useDiff ? sizeB : sizeA;
          Byte *cursor = nullptr;
          Byte **dst = ppByte;
          if (out) {
            if (out->size + static_cast<size_t>(expected) > out->Room())
              return false;
            cursor = out->Data() + out->size;
            dst = &cursor;
          }
          int written = 0;
          bool ok;
          if (!useDiff) {
            ok = WriteTile(slice, num, dst, written, j0, zMinA, zMaxA, hd.dataType, false, quantA,
                           modeA, sortedA);
          } else if constexpr (!std::is_floating_point_v<T>) {
            ok = WriteTile<int>(diffIntVec.data(), num, dst, written, j0, dMinI, dMaxI, Int, true,
                                quantB, modeB, sortedB);
          } else {
            ok = WriteTile(diffFltVec.data(), num, dst, written, j0, dMinF, dMaxF, dtDiff, true,
                           quantB, modeB, sortedB);
          }
          if (!ok || written != expected)
            return false;
          if (out)
            out->size += static_cast<size_t>(written);
        }
      }
      if (total > kMaxBlobSize)
        return false;
    }
    if (out && total >= rawSoFar) {
      out->Clear();
      out = nullptr;
      sizing = true;
    }
  }
  numBytes = static_cast<int>(total);
  return true;
}

template <class T>
int Ravu2::GatherTile(const T *data, int i0, int i1, int j0, int j1, T *tileBuf,
                      size_t stride) const {
  const HeaderInfo &hd = headerInfo;
  const int nDepth = hd.valuesPerPixel, cols = hd.columns;
  const bool allValid = hd.numValidPixels == NumPixels();
  int cnt = 0;
  auto put = [&](int64_t k, int64_t len) {
    enc::DeinterleaveFast(cpu.avx2, data + k * nDepth, len, nDepth, tileBuf + cnt, stride);
    cnt += static_cast<int>(len);
  };
  for (int i = i0; i < i1; i++) {
    const int64_t k0 = static_cast<int64_t>(i) * cols;
    if (allValid)
      put(k0 + j0, j1 - j0);
    else
      enc::ForEachValidRun(bitMask.Bits(), k0 + j0, k0 + j1, put);
  }
  return cnt;
}

template <class T>
bool Ravu2::GetValidDataAndStats(const T *data, int i0, int i1, int j0, int j1, int iDim,
                                 T *dataBuf, T &zMinA, T &zMaxA, int &numValidPixel, bool &tryLut,
                                 int gatheredCount, const KnownStats<T> *known) const {
  const HeaderInfo &hd = headerInfo;
  if (!data || !dataBuf || i0 < 0 || j0 < 0 || i1 > hd.rows || i0 >= i1 || j1 > hd.columns ||
      j0 >= j1 || iDim < 0 || iDim >= hd.valuesPerPixel)
    return false;

  zMinA = 0;
  zMaxA = 0;
  numValidPixel = 0;
  tryLut = false;
  const int nDepth = hd.valuesPerPixel, cols = hd.columns;
  int cnt = 0, numSame = 0;

  // Gather the slice, then its range and its runs of equal values in whole
  // passes: the result is that of one walk that updates the minimum or else
  // the maximum and compares each value with the one before it.
  const bool allValid = hd.numValidPixels == NumPixels();
  if (gatheredCount >= 0)
    cnt = gatheredCount;
  bool counted = false;
  if (known && gatheredCount > 0) {
    zMinA = known->lo;
    zMaxA = known->hi;
    numSame = known->same;
    counted = true;
  } else if (!allValid && nDepth == 1 && gatheredCount < 0 && cols % 8 == 0 && j0 % 8 == 0 &&
             (j1 - j0) % 8 == 0) { // each row's validity in whole bytes
    cnt = enc::GatherValidFast(cpu.avx2, data + static_cast<int64_t>(i0) * cols + j0, cols,
                               bitMask.Bits() + (static_cast<int64_t>(i0) * cols + j0) / 8,
                               cols / 8, i1 - i0, j1 - j0, dataBuf);
    if (cnt > 0)
      numSame = enc::SliceStatsFast(cpu.avx2, dataBuf, cnt, zMinA, zMaxA);
    counted = true;
  } else if (allValid && nDepth == 1 && gatheredCount < 0) { // rows of the tile as they lie
    cnt = (i1 - i0) * (j1 - j0);
    numSame = enc::GatherStatsFast(cpu.avx2, data + static_cast<int64_t>(i0) * cols + j0, cols, i1 - i0,
                                   j1 - j0, dataBuf, zMinA, zMaxA);
    counted = true;
  }
  for (int i = i0; i < i1 && gatheredCount < 0 && !counted; i++) {
    const int64_t k0 = static_cast<int64_t>(i) * cols;
    const T *src = data + (k0 + j0) * nDepth + iDim;
    if (allValid) {
      T *dst = dataBuf + cnt;
      for (int j = 0; j < j1 - j0; j++)
        dst[j] = src[static_cast<int64_t>(j) * nDepth];
      cnt += j1 - j0;
    } else {
      T *dst = dataBuf + cnt;
      auto gather = [&dst, data, nDepth, iDim](int64_t k, int64_t len) {
        const T *v = data + k * nDepth + iDim;
        if (nDepth == 1) {
          for (int64_t p = 0; p < len; p++)
            dst[p] = v[p];
        } else {
          for (int64_t p = 0; p < len; p++)
            dst[p] = v[p * nDepth];
        }
        dst += len;
      };
      enc::ForEachValidRun(bitMask.Bits(), k0 + j0, k0 + j1, gather);
      cnt = static_cast<int>(dst - dataBuf);
    }
  }
  if (cnt > 0) {
    if (!counted)
      numSame = enc::SliceStatsFast(cpu.avx2, dataBuf, cnt, zMinA, zMaxA);
    // With every pixel valid the value before the first counts as 0.
    if (allValid && dataBuf[0] == 0)
      numSame++;
  }

  numValidPixel = cnt;
  if (cnt > 4)
    tryLut =
        cnt<2 * numSame &&static_cast<double>(zMaxA)> static_cast<double>(zMinA) + 3 * hd.maxZError;
  return true;
}

template <class T>
int Ravu2::NumBytesTile(int numValidPixel, T zMin, T zMax, DataType dtZ, bool tryLut,
                        BlockEncodeMode &blockEncodeMode,
                        const SortedQuantVec &sortedQuantVec) const {
  blockEncodeMode = RawValues;
  if (numValidPixel == 0 || (zMin == 0 && zMax == 0))
    return 1;

  const double maxZError = headerInfo.maxZError;
  const int numBytesRaw = 1 + numValidPixel * static_cast<int>(sizeof(T));
  // Nothing is quantized without loss allowed, nor in float and double bands
  // whose step 2 x maxZError is infinite (every level would be 0, so that the
  // slice would restore its minimum at every pixel).
  if ((maxZError == 0 || (headerInfo.dataType >= Float && !std::isfinite(2 * maxZError))) &&
      zMin < zMax)
    return numBytesRaw;

  double r = 0;
  if (maxZError > 0) {
    r = (static_cast<double>(zMax) - static_cast<double>(zMin)) * (1 / (2 * maxZError));
    if (!(r <= maxQuantizedValue))
      return numBytesRaw; // NaN too
  }

  DataType dtUsed;
  OffsetTypeCode(static_cast<double>(zMin), dtZ, dtUsed);
  int64_t numBytes = 1 + SizeOfType(dtUsed);
  const unsigned int maxElem = static_cast<unsigned int>(static_cast<int64_t>(r + 0.5));
  bool useLut = false;
  if (maxElem > 0) {
    if (tryLut)
      numBytes += BitStuffer2::ComputeNumBytesNeededLut(sortedQuantVec, useLut);
    else
      numBytes +=
          static_cast<int64_t>(BitStuffer2::ComputeNumBytesNeededSimple(numValidPixel, maxElem));
  }
  if (numBytes < numBytesRaw) {
    blockEncodeMode = (maxElem > 0 && tryLut && useLut) ? BitStuffLut : BitStuffSimple;
    return static_cast<int>(numBytes);
  }
  return numBytesRaw;
}

template <class T>
bool Ravu2::WriteTile(const T *dataBuf, int num, Byte **ppByte, int &numBytesWritten, int j0,
                      T zMin, T zMax, DataType dtZ, bool bDiffEnc,
                      const std::vector<unsigned int> &quantVec, BlockEncodeMode blockEncodeMode,
                      const SortedQuantVec &sortedQuantVec) const {
  if (!ppByte || !*ppByte)
    return false;
  Byte *p = *ppByte;
  const int version = headerInfo.version;
  int bits = version < 5 ? ((j0 >> 3) & 15) << 2 : (((j0 >> 3) >> 1) & 7) << 3;
  if (version >= 5 && bDiffEnc)
    bits |= 4;

  const int form = SliceForm(num, zMin, zMax, blockEncodeMode);
  if (form == 2) {
    *p++ = static_cast<Byte>(bits | 2);
  } else if (form == 0) {
    if (bDiffEnc)
      return false;
    *p++ = static_cast<Byte>(bits);
    std::memcpy(p, dataBuf, static_cast<size_t>(num) * sizeof(T));
    p += static_cast<size_t>(num) * sizeof(T);
  } else {
    DataType dtUsed;
    const int code = OffsetTypeCode(static_cast<double>(zMin), dtZ, dtUsed);
    *p++ = static_cast<Byte>(bits | form | (code << 6));
    WriteOffset(&p, static_cast<double>(zMin), dtUsed);
    if (form == 1) {
      if (quantVec.size() != static_cast<size_t>(num))
        return false;
      if (blockEncodeMode == BitStuffLut) {
        if (!bitStuffer2.EncodeLut(&p, sortedQuantVec, version))
          return false;
      } else if (blockEncodeMode == BitStuffSimple) {
        if (!bitStuffer2.EncodeSimple(&p, quantVec, version))
          return false;
      } else {
        return false;
      }
    }
  }
  numBytesWritten = static_cast<int>(p - *ppByte);
  *ppByte = p;
  return true;
}

template <class T>
bool Ravu2::ComputeDiffSliceInt(const T *data, const T *dataPrev, int num,
                                bool bCheckForIntOverflow, double maxZError,
                                std::vector<int> &diffVec, int &zMin, int &zMax, bool &tryLut) {
  if (num <= 0)
    return false;
  diffVec.resize(num);
  int *d = diffVec.data();
  bool overflow = false;
  for (int p = 0; p < num; p++) {
    // 64-bit: differences of unsigned 32-bit values are defined
    const int64_t dd = static_cast<int64_t>(data[p]) - static_cast<int64_t>(dataPrev[p]);
    if (bCheckForIntOverflow &&
        (dd < std::numeric_limits<int>::min() || dd > std::numeric_limits<int>::max()))
      overflow = true;
    d[p] = static_cast<int>(
        static_cast<uint32_t>(dd)); // two's complement wrap, as 32-bit arithmetic gives
  }
  if (overflow)
    return false;

  int numSame = 0, prevD = 0;
  zMin = zMax = d[0];
  for (int p = 0; p < num; p++) {
    const int v = d[p];
    if (v < zMin)
      zMin = v;
    else if (v > zMax)
      zMax = v;
    if (v == prevD)
      numSame++;
    prevD = v;
  }
  if (num > 4)
    tryLut = num<2 * numSame &&static_cast<double>(zMax)> static_cast<double>(zMin) + 3 * maxZError;
  return true;
}

template <class T>
bool Ravu2::ComputeDiffSliceFlt(const T *data, const T *dataPrev, int num, bool bCheckForFltRndErr,
                                double maxZError, std::vector<T> &diffVec, T &zMin, T &zMax,
                                bool &tryLut, bool avx2) {
  if (num <= 0)
    return false;
  diffVec.resize(num);
  T *d = diffVec.data();
  // An infinity minus an infinity of the same sign has no difference to
  // quantize: such a slice is stored plain.
  if (enc::DiffFast(avx2, data, dataPrev, num, d))
    return false;

  // Range and equal neighbours in whole passes, the difference before the
  // first counting as 0.
  const int numSame = enc::SliceStatsFast(avx2, d, num, zMin, zMax) + (d[0] == 0 ? 1 : 0);

  if (bCheckForFltRndErr) {
    double maxErr = 0;
    for (int p = 0; p < num; p++) {
      const double err = std::fabs(static_cast<double>(d[p]) + static_cast<double>(dataPrev[p]) -
                                   static_cast<double>(data[p]));
      if (err > maxErr)
        maxErr = err;
    }
    if (maxErr > 0.125 * maxZError)
      return false;
  }

  if (num > 4)
    tryLut = num<2 * numSame &&static_cast<double>(zMax)> static_cast<double>(zMin) + 3 * maxZError;
  return true;
}

void Ravu2::SortQuantArray(const std::vector<unsigned int> &quantVec,
                           SortedQuantVec &sortedQuantVec) {
  const size_t n = quantVec.size();
  sortedQuantVec.resize(n);
  for (size_t i = 0; i < n; i++)
    sortedQuantVec[i] = std::pair<unsigned int, unsigned int>(quantVec[i], (unsigned)i);
  std::sort(sortedQuantVec.begin(), sortedQuantVec.end(),
            [](const std::pair<unsigned int, unsigned int> &a,
               const std::pair<unsigned int, unsigned int> &b) { return a.first < b.first; });
}

// Inline in the tile loop. The sizes within a header come from branches on its codes, not
// from table look-ups, and the count, which must be rows x width, is checked but not used for
// the block's size: the next tile's header address then depends on few loads, and the
// processor reads ahead while the kernel restores the tiles before.
inline bool Ravu2::ParseGroupTile(const Byte **ppByte, size_t &nBytesRemainingInOut, int rows,
                                  int width, int j0, int k, GroupTile &tile) const {
  const Byte *p = *ppByte;
  const uint64_t n = nBytesRemainingInOut;
  const HeaderInfo &hd = headerInfo;
  const int version = hd.version;
  // The longest header (1 + 8 + 1 + 4 bytes) and the kernels' slack lie within the input.
  if (version < 3 || n < 14 + static_cast<uint64_t>(kGroupSlack) || (width & 7) != 0)
    return false;
  const int b = p[0];
  // Form 1, delta only from value index 1 on, the tile's column bits as ReadTile checks them.
  const bool diff = version >= 5 && (b & 4) != 0;
  if ((b & 3) != 1 || (diff && k == 0) ||
      (((j0 >> 3) ^ (b >> 2)) & (version >= 5 ? 14 : 15)) != 0)
    return false;
  // The offset types ReaderOffsetType gives float and double bands.
  double offset;
  int offsetSize;
  if (hd.dataType == Float) {
    switch (b >> 6) {
    case 0:
      offset = ReadLE<float>(p + 1), offsetSize = 4;
      break;
    case 1:
      offset = ReadLE<short>(p + 1), offsetSize = 2;
      break;
    default:
      offset = p[1], offsetSize = 1;
    }
  } else if (hd.dataType == Double) {
    switch (b >> 6) {
    case 0:
      offset = ReadLE<double>(p + 1), offsetSize = 8;
      break;
    case 1:
      offset = ReadLE<float>(p + 1), offsetSize = 4;
      break;
    case 2:
      offset = ReadLE<int>(p + 1), offsetSize = 4;
      break;
    default:
      offset = ReadLE<short>(p + 1), offsetSize = 2;
    }
  } else {
    return false;
  }
  // A simple block (bit 5 clear) of 1 to kMaxGroupBits bits and a count of rows x width.
  const Byte *h = p + 1 + offsetSize;
  const int numBits = h[0] & 63;
  const uint32_t count = static_cast<uint32_t>(rows) * width;
  int countWidth;
  switch (h[0] >> 6) {
  case 0:
    countWidth = 4;
    if (ReadLE<uint32_t>(h + 1) != count)
      return false;
    break;
  case 1:
    countWidth = 2;
    if (ReadLE<uint16_t>(h + 1) != count)
      return false;
    break;
  case 2:
    countWidth = 1;
    if (h[1] != count)
      return false;
    break;
  default:
    return false;
  }
  if (numBits == 0 || numBits > kMaxGroupBits)
    return false;
  const uint64_t used = 1 + offsetSize + 1 + countWidth + ((count * numBits + 7) >> 3);
  if (n < used + kGroupSlack)
    return false;
  tile.data = h + 1 + countWidth;
  tile.offset = offset;
  tile.numBits = numBits;
  tile.diff = diff;
  *ppByte = p + used;
  nBytesRemainingInOut = static_cast<size_t>(n - used);
  return true;
}

template <class T>
bool Ravu2::ReadTiles(const Byte **ppByte, size_t &nBytesRemainingInOut, T *data) const {
  if (!ppByte || !*ppByte || !data)
    return false;
  const HeaderInfo &hd = headerInfo;
  const int s = hd.tileSize;
  if (s < 1 || s > 32)
    return false;
  const int rows = hd.rows, cols = hd.columns, nDepth = hd.valuesPerPixel;
  const int numTileRows = static_cast<int>((static_cast<int64_t>(rows) + s - 1) / s);
  const int numTileCols = static_cast<int>((static_cast<int64_t>(cols) + s - 1) / s);
  std::vector<unsigned int> bufferVec;

  // Float and double bands of one value per pixel: runs of tiles side by side are restored in
  // one call of the object's kernel, after their headers, in the order ReadTile would read
  // them (with the same result). Other tiles go to ReadTile.
  RestoreTilesFn<T> restore = nullptr;
  if constexpr (std::is_same_v<T, float>)
    restore = restoreTilesFloat;
  else if constexpr (std::is_same_v<T, double>)
    restore = restoreTilesDouble;
  double zc = 0;
  if (nDepth != 1 || hd.version < 3 || !ClampValueOf(0, zc))
    restore = nullptr;
  const double scale = 2 * hd.maxZError;
  std::vector<GroupTile> run(restore ? static_cast<size_t>(numTileCols) : 0);
  // Several values per pixel: a tile whose slices all are group slices is restored in one
  // call, pixel by pixel.
  RestorePixelTileFn<T> restorePixels = nullptr;
  if constexpr (std::is_same_v<T, float>)
    restorePixels = restorePixelTileFloat;
  else if constexpr (std::is_same_v<T, double>)
    restorePixels = restorePixelTileDouble;
  double zcs[kMaxGroupDepth];
  if (nDepth < 2 || nDepth > kMaxGroupDepth || hd.version < 4)
    restorePixels = nullptr;
  for (int k = 0; restorePixels && k < nDepth; k++)
    if (!ClampValueOf(k, zcs[k]))
      restorePixels = nullptr;
  GroupTile slices[kMaxGroupDepth];

  for (int iTile = 0; iTile < numTileRows; iTile++) {
    const int i0 = iTile * s;
    const int i1 = iTile == numTileRows - 1 ? rows : i0 + s;
    for (int jTile = 0; jTile < numTileCols; jTile++) {
      const int j0 = jTile * s;
      const int j1 = jTile == numTileCols - 1 ? cols : j0 + s;
      if constexpr (std::is_floating_point_v<T>) {
        int numRun = 0;
        const int width = j1 - j0;
        while (restore && jTile + numRun < numTileCols &&
               (jTile + numRun == numTileCols - 1 ? cols - (jTile + numRun) * s : s) == width &&
               ParseGroupTile(ppByte, nBytesRemainingInOut, i1 - i0, width, j0 + numRun * s, 0,
                              run[numRun]))
          numRun++;
        if (numRun > 0) {
          restore(run.data(), numRun, width >> 3, i1 - i0, scale, zc,
                  data + static_cast<int64_t>(i0) * cols + j0, cols);
          jTile += numRun - 1;
          continue;
        }
        if (restorePixels && (i1 - i0) * (width >> 3) <= kMaxPixelTileGroups) {
          const Byte *const tileStart = *ppByte;
          const size_t tileBytes = nBytesRemainingInOut;
          int k = 0;
          while (k < nDepth && ParseGroupTile(ppByte, nBytesRemainingInOut, i1 - i0, width, j0,
                                              k, slices[k]))
            k++;
          if (k == nDepth) {
            restorePixels(slices, nDepth, width >> 3, i1 - i0, scale, zcs,
                          data + (static_cast<int64_t>(i0) * cols + j0) * nDepth,
                          static_cast<int64_t>(cols) * nDepth);
            continue;
          }
          *ppByte = tileStart; // ReadTile reads the tile from its start
          nBytesRemainingInOut = tileBytes;
        }
      }
      for (int k = 0; k < nDepth; k++)
        if (!ReadTile(ppByte, nBytesRemainingInOut, data, i0, i1, j0, j1, k, bufferVec))
          return false;
    }
  }
  return true;
}

template <class T>
bool Ravu2::ReadTile(const Byte **ppByte, size_t &nBytesRemainingInOut, T *data, int i0, int i1,
                     int j0, int j1, int iDim, std::vector<unsigned int> &bufferVec) const {
  const Byte *p = *ppByte;
  uint64_t n = nBytesRemainingInOut;
  const HeaderInfo &hd = headerInfo;
  const int version = hd.version;
  const int nDepth = hd.valuesPerPixel, cols = hd.columns;
  const bool allValid = hd.numValidPixels == NumPixels();

  if (n < 1)
    return false;
  const int b = *p++;
  n--;
  const bool diff = version >= 5 && (b & 4) != 0;
  if (diff && iDim == 0)
    return false;
  if ((((j0 >> 3) ^ (b >> 2)) & (version >= 5 ? 14 : 15)) != 0)
    return false;
  const int form = b & 3;

  // Calls f(output position) for every valid pixel of the tile in walk order;
  // stops at the first false.
  // A tile row of 8 pixels that starts a mask byte is skipped or walked
  // without tests when the byte says none or all of them are valid.
  const Byte *maskBits = bitMask.Bits();
  auto forValid = [&](auto &&f) {
    for (int i = i0; i < i1; i++) {
      const int64_t k0 = static_cast<int64_t>(i) * cols;
      bool testEach = !allValid;
      if (testEach && j1 - j0 == 8 && ((k0 + j0) & 7) == 0) {
        const Byte m = maskBits[(k0 + j0) >> 3];
        if (m == 0)
          continue;
        testEach = m != 0xFF;
      }
      for (int j = j0; j < j1; j++) {
        if (testEach && !bitMask.IsValid(k0 + j))
          continue;
        if (!f((k0 + j) * nDepth + iDim))
          return false;
      }
    }
    return true;
  };

  if (form == 2) {
    forValid([&](int64_t pos) {
      data[pos] = diff ? data[pos - 1] : T(0);
      return true;
    });
  } else if (form == 0) {
    if (diff)
      return false;
    if (!forValid([&](int64_t pos) {
          if (n < sizeof(T))
            return false;
          data[pos] = ReadLE<T>(p);
          p += sizeof(T);
          n -= sizeof(T);
          return true;
        }))
      return false;
  } else {
    DataType dtUsed;
    if (!ReaderOffsetType(diff && hd.dataType < Float ? Int : hd.dataType, b >> 6, dtUsed))
      return false;
    const uint64_t offsetSize = static_cast<uint64_t>(SizeOfType(dtUsed));
    if (n < offsetSize)
      return false;
    const double offset = ReadOffset(p, dtUsed);
    p += offsetSize;
    n -= offsetSize;

    double zc;
    if (!ClampValueOf(iDim, zc))
      return false;

    if (form == 3) {
      forValid([&](int64_t pos) {
        data[pos] = diff
                        ? DoubleToType<T>(std::min(zc, static_cast<double>(data[pos - 1]) + offset))
                        : DoubleToType<T>(offset);
        return true;
      });
    } else {
      const uint64_t numPixelsTile = static_cast<uint64_t>(i1 - i0) * (j1 - j0);
      const double scale = 2 * hd.maxZError;
      // Simple blocks of the current bit order unpack straight into a local
      // array; every other block goes through Decode and the list.
      unsigned int local[BitStuffer2::kMaxFastCount];
      unsigned int numLocal = 0;
      const unsigned int *q = local;
      size_t count = 0;
      if (BitStuffer2::DecodeSimpleFast(&p, n, local, numLocal, numPixelsTile, version)) {
        count = numLocal;
      } else {
        const Byte *blockStart = p;
        // A simple block of bit width 0 leaves the list as it was: it holds
        // zeros, one per value of its count.
        const bool zeroWidth = n >= 1 && (blockStart[0] & 0x3F) == 0;
        if (!bitStuffer2.Decode(&p, n, bufferVec, numPixelsTile, version)) {
          // Before version 3 the unstuffer wants the block's whole last 32-bit
          // word, which the blob's last block may not have (the writer stores
          // only the bytes used). It reads only the block's own bytes: retry on
          // a copy padded with zeros, and accept it when the block ends within
          // the blob.
          if (version >= 3)
            return false;
          const uint64_t maxBlockBytes = 1 + 4 + 1 + 4 * 255 + 4 * numPixelsTile + 4;
          const size_t numCopy = static_cast<size_t>(std::min<uint64_t>(n, maxBlockBytes));
          std::vector<Byte> padded(numCopy + 4, 0);
          std::memcpy(padded.data(), p, numCopy);
          const Byte *pp = padded.data();
          uint64_t nPadded = padded.size();
          if (!bitStuffer2.Decode(&pp, nPadded, bufferVec, numPixelsTile, version))
            return false;
          const uint64_t used = static_cast<uint64_t>(pp - padded.data());
          if (used > n)
            return false;
          p += used;
          n -= used;
        }
        if (zeroWidth) {
          const int code = blockStart[0] >> 6;
          const uint64_t numZeros = code == 2   ? blockStart[1]
                                    : code == 1 ? ReadLE<unsigned short>(blockStart + 1)
                                                : ReadLE<unsigned int>(blockStart + 1);
          bufferVec.assign(static_cast<size_t>(numZeros), 0);
        }
        q = bufferVec.data();
        count = bufferVec.size();
      }
      if (count == numPixelsTile) {
        // One value per pixel of the tile: no mask look-ups. The values have
        // at most 31 bits, so they convert exactly through int.
        const int64_t step = nDepth;
        const int width = j1 - j0;
        for (int i = i0; i < i1; i++, q += width) {
          T *dst = data + (static_cast<int64_t>(i) * cols + j0) * nDepth + iDim;
          if (nDepth == 1) // (rows of several values per pixel run slower with it)
            PrefetchAhead(dst, kTilePrefetchAhead);
          if (diff) {
            for (int j = 0; j < width; j++) {
              const double v = static_cast<int>(q[j]) * scale + offset;
              dst[j * step] =
                  DoubleToType<T>(std::min(zc, static_cast<double>(dst[j * step - 1]) + v));
            }
          } else if (step == 1) {
            DequantizeRow(q, width, scale, offset, zc, dst);
          } else {
            for (int j = 0; j < width; j++) {
              const double v = static_cast<int>(q[j]) * scale + offset;
              dst[j * step] = DoubleToType<T>(std::min(zc, v));
            }
          }
        }
      } else {
        size_t next = 0;
        if (!forValid([&](int64_t pos) {
              if (next >= count)
                return false;
              const double v = q[next++] * scale + offset;
              data[pos] =
                  diff ? DoubleToType<T>(std::min(zc, static_cast<double>(data[pos - 1]) + v))
                       : DoubleToType<T>(std::min(zc, v));
              return true;
            }))
          return false;
      }
    }
  }

  *ppByte = p;
  nBytesRemainingInOut = n;
  return true;
}

// ---------------------------------------------------------------------------
// Huffman coding of 8-bit bands

namespace {

// Visits the valid values of value index m in the order of delta coding,
// calling f(position, prev); f returns false to stop, else the value now at
// the position (read from `values`) becomes prev. prev is the left neighbour
// when valid, else the upper one when valid, else the last valid value.
template <class T, class F>
bool SweepDelta(const T *values, const BitMask &mask, int rows, int cols, int nDepth, int m,
                bool allValid, F &&f) {
  T prev = 0;
  const int64_t rowStep = static_cast<int64_t>(cols) * nDepth;
  for (int i = 0; i < rows; i++) {
    const int64_t k0 = static_cast<int64_t>(i) * cols;
    for (int j = 0; j < cols; j++) {
      const int64_t k = k0 + j;
      if (!allValid && !mask.IsValid(k))
        continue;
      const int64_t pos = k * nDepth + m;
      if (i > 0 && (j == 0 || (!allValid && !mask.IsValid(k - 1))) &&
          (allValid || mask.IsValid(k - cols)))
        prev = values[pos - rowStep];
      if (!f(pos, prev))
        return false;
      prev = values[pos];
    }
  }
  return true;
}

// Visits the valid values pixel by pixel, the values of a pixel together.
template <class F>
bool SweepPlain(const BitMask &mask, int64_t numPixels, int nDepth, bool allValid, F &&f) {
  for (int64_t k = 0; k < numPixels; k++) {
    if (!allValid && !mask.IsValid(k))
      continue;
    for (int m = 0; m < nDepth; m++)
      if (!f(k * nDepth + m))
        return false;
  }
  return true;
}

template <class T> constexpr int SymbolOffset() {
  return std::is_same_v<T, char> ? 128 : 0;
}

} // namespace

template <class T>
void Ravu2::ComputeHistoForHuffman(const T *data, std::vector<int> &histo,
                                   std::vector<int> &deltaHisto) const {
  histo.assign(256, 0);
  deltaHisto.assign(256, 0);
  if constexpr (sizeof(T) == 1) { // the 8-bit types only: no other band is Huffman-coded
    if (!data)
      return;
    const HeaderInfo &hd = headerInfo;
    const int offset = SymbolOffset<T>();
    const bool allValid = hd.numValidPixels == NumPixels();
    for (int m = 0; m < hd.valuesPerPixel; m++) {
      SweepDelta(data, bitMask, hd.rows, hd.columns, hd.valuesPerPixel, m, allValid,
                 [&](int64_t pos, T prev) {
                   const int v = data[pos];
                   histo[(v + offset) & 0xFF]++;
                   deltaHisto[(v - prev + offset) & 0xFF]++;
                   return true;
                 });
    }
  } else {
    (void)data;
  }
}

template <class T>
bool Ravu2::ComputeHuffmanCodes(const T *data, int &numBytes, ImageEncodeMode &imageEncodeModeOut,
                                std::vector<std::pair<unsigned short, unsigned int>> &codes) const {
  numBytes = 0;
  imageEncodeModeOut = Tiles;
  codes.clear();
  if constexpr (sizeof(T) != 1) {
    (void)data;
    return false;
  } else {
    std::vector<int> histo, deltaHisto;
    ComputeHistoForHuffman(data, histo, deltaHisto);

    auto candidate = [](const std::vector<int> &h, std::vector<Huffman::CodeEntry> &c) {
      Huffman huffman;
      int bytes = 0;
      double avgBits = 0;
      if (!huffman.ComputeCodes(h) || !huffman.ComputeCompressedSize(h, bytes, avgBits))
        return 0;
      c = huffman.GetCodes();
      return bytes;
    };

    std::vector<Huffman::CodeEntry> plainCodes, deltaCodes;
    const int plainBytes = headerInfo.version >= 4 ? candidate(histo, plainCodes) : 0;
    const int deltaBytes = candidate(deltaHisto, deltaCodes);

    if (plainBytes > 0 && (deltaBytes == 0 || plainBytes <= deltaBytes)) {
      imageEncodeModeOut = PlainHuffman; // equal sizes choose plain coding
      codes.swap(plainCodes);
      numBytes = plainBytes;
    } else if (deltaBytes > 0) {
      imageEncodeModeOut = DeltaHuffman;
      codes.swap(deltaCodes);
      numBytes = deltaBytes;
    }
    return numBytes > 0;
  }
}

template <class T> bool Ravu2::EncodeHuffman(const T *data, Byte **ppByte) const {
  if (!data || !ppByte || !*ppByte)
    return false;
  if constexpr (sizeof(T) != 1) {
    return false;
  } else {
    const HeaderInfo &hd = headerInfo;
    if (imageEncodeMode != DeltaHuffman && imageEncodeMode != PlainHuffman)
      return false;
    Huffman huffman;
    if (!huffman.SetCodes(huffmanCodes) || !huffman.WriteCodeTable(ppByte, hd.version))
      return false;
    if (huffmanCodes.size() < 256)
      return false;

    const int offset = SymbolOffset<T>();
    const bool allValid = hd.numValidPixels == NumPixels();
    MsbWordWriter writer(*ppByte);
    auto put = [&](int symbol) {
      const Huffman::CodeEntry &e = huffmanCodes[symbol];
      if (e.first == 0 || e.first > 32)
        return false; // a symbol without a code
      writer.Put(e.second, e.first);
      return true;
    };

    bool ok = true;
    if (imageEncodeMode == DeltaHuffman) {
      for (int m = 0; m < hd.valuesPerPixel && ok; m++)
        ok = SweepDelta(
            data, bitMask, hd.rows, hd.columns, hd.valuesPerPixel, m, allValid,
            [&](int64_t pos, T prev) { return put((data[pos] - prev + offset) & 0xFF); });
    } else {
      ok = SweepPlain(bitMask, NumPixels(), hd.valuesPerPixel, allValid,
                      [&](int64_t pos) { return put((data[pos] + offset) & 0xFF); });
    }
    if (!ok)
      return false;
    // The last word begun whole, then the padding word as zeros, so that the
    // same input always gives the same blob.
    Byte *p = writer.FinishWord();
    WriteLE<uint32_t>(p, 0);
    *ppByte = p + 4;
    return true;
  }
}

template <class T>
bool Ravu2::DecodeHuffman(const Byte **ppByte, size_t &nBytesRemainingInOut, T *data) const {
  if (!ppByte || !*ppByte || !data)
    return false;
  if constexpr (sizeof(T) != 1) {
    return false;
  } else {
    const HeaderInfo &hd = headerInfo;
    if (imageEncodeMode != DeltaHuffman && imageEncodeMode != PlainHuffman)
      return false;
    const Byte *p = *ppByte;
    uint64_t n = nBytesRemainingInOut;
    Huffman huffman;
    int lutBitsUsed = 0;
    if (!huffman.ReadCodeTable(&p, n, hd.version) || !huffman.BuildTreeFromCodes(lutBitsUsed))
      return false;

    const Byte *const dataStart = p;
    const uint64_t numBytesData = n;
    const Byte *word = p;
    uint64_t rem = n;
    int bitPos = 0;
    const int offset = SymbolOffset<T>();
    const bool allValid = hd.numValidPixels == NumPixels();
    auto next = [&](int &symbol) {
      return huffman.DecodeSymbolFast(&word, rem, bitPos, lutBitsUsed, symbol);
    };

    bool ok = true;
    if (allValid && imageEncodeMode == DeltaHuffman) {
      // The sweep of SweepDelta with every pixel valid, a row of symbols at a
      // time: prev is the left neighbour, at column 0 the upper one (0 at the
      // first pixel). A row cut short by a failed symbol has its values up to
      // it.
      const int nDepth = hd.valuesPerPixel, cols = hd.columns;
      const int64_t rowStep = static_cast<int64_t>(cols) * nDepth;
      std::vector<Byte> symbols(static_cast<size_t>(cols));
      for (int m = 0; m < nDepth && ok; m++) {
        Byte prev = 0;
        for (int i = 0; i < hd.rows && ok; i++) {
          T *row = data + i * rowStep + m;
          if (i > 0)
            prev = static_cast<Byte>(row[-rowStep]);
          if (nDepth == 1) { // the row's bytes are its symbols, then their running sums
            Byte *bytes = reinterpret_cast<Byte *>(row);
            const int64_t got =
                huffman.DecodeSymbols(&word, rem, bitPos, lutBitsUsed, offset, bytes, cols);
            ok = got == cols;
            // (A failed symbol leaves the rest of the row unspecified: Decode
            // then zeroes the band.)
            prev = RunningSum(bytes, got, prev);
            continue;
          }
          const int64_t got =
              huffman.DecodeSymbols(&word, rem, bitPos, lutBitsUsed, offset, symbols.data(), cols);
          ok = got == cols;
          for (int64_t j = 0; j < got; j++) {
            prev = static_cast<Byte>(symbols[j] + prev);
            row[j * nDepth] = static_cast<T>(prev);
          }
        }
      }
    } else if (allValid) {
      // Plain symbols are the values themselves, in memory order.
      const int64_t numValues = NumPixels() * hd.valuesPerPixel;
      ok = huffman.DecodeSymbols(&word, rem, bitPos, lutBitsUsed, offset,
                                 reinterpret_cast<Byte *>(data), numValues) == numValues;
    } else if (imageEncodeMode == DeltaHuffman) {
      for (int m = 0; m < hd.valuesPerPixel && ok; m++)
        ok = SweepDelta(data, bitMask, hd.rows, hd.columns, hd.valuesPerPixel, m, allValid,
                        [&](int64_t pos, T prev) {
                          int symbol;
                          if (!next(symbol))
                            return false;
                          data[pos] = static_cast<T>(static_cast<Byte>(symbol - offset + prev));
                          return true;
                        });
    } else {
      ok = SweepPlain(bitMask, NumPixels(), hd.valuesPerPixel, allValid, [&](int64_t pos) {
        int symbol;
        if (!next(symbol))
          return false;
        data[pos] = static_cast<T>(static_cast<Byte>(symbol - offset));
        return true;
      });
    }
    if (!ok)
      return false;

    // Words passed, the word begun, and the padding word.
    const uint64_t consumed = static_cast<uint64_t>(word - dataStart) + (bitPos > 0 ? 4 : 0) + 4;
    if (consumed > numBytesData)
      return false;
    *ppByte = dataStart + consumed;
    nBytesRemainingInOut = numBytesData - consumed;
    return true;
  }
}

// One instance of every template for each of the eight value types.
#define RAVU2_INSTANTIATE(T)                                                                       \
  template unsigned int Ravu2::ComputeNumBytesNeededToWrite<T>(const T *, double, bool,            \
                                                               ByteBuffer *);                      \
  template bool Ravu2::Encode<T>(const T *, Byte **, const ByteBuffer *);                          \
  template bool Ravu2::Decode<T>(const Byte **, size_t &, T *, Byte *);                            \
  template bool Ravu2::WriteMinMaxRanges<T>(const T *, Byte **) const;                             \
  template bool Ravu2::ReadMinMaxRanges<T>(const Byte **, size_t &, const T *);                    \
  template bool Ravu2::FillConstImage<T>(T *) const;                                               \
  template bool Ravu2::ComputeMinMaxRanges<T>(const T *, std::vector<double> &,                    \
                                              std::vector<double> &, bool *) const;                \
  template bool Ravu2::WriteTiles<T>(const T *, Byte **, int &, ByteBuffer *) const;               \
  template bool Ravu2::ReadTiles<T>(const Byte **, size_t &, T *) const;                           \
  template bool Ravu2::EncodeHuffman<T>(const T *, Byte **) const;                                 \
  template bool Ravu2::DecodeHuffman<T>(const Byte **, size_t &, T *) const;                       \
  template bool Ravu2::TryRaiseMaxZError<T>(const T *, double &) const;                            \
  template bool Ravu2::TryBitPlaneCompression<T>(const T *, double, double &) const;               \
  template bool Ravu2::GetValidDataAndStats<T>(const T *, int, int, int, int, int, T *, T &, T &,  \
                                               int &, bool &, int, const KnownStats<T> *) const;   \
  template int Ravu2::GatherTile<T>(const T *, int, int, int, int, T *, size_t) const;             \
  template int Ravu2::NumBytesTile<T>(int, T, T, DataType, bool, BlockEncodeMode &,                \
                                      const SortedQuantVec &) const;                               \
  template bool Ravu2::ReadTile<T>(const Byte **, size_t &, T *, int, int, int, int, int,          \
                                   std::vector<unsigned int> &) const;                             \
  template void Ravu2::ComputeHistoForHuffman<T>(const T *, std::vector<int> &,                    \
                                                 std::vector<int> &) const;                        \
  template bool Ravu2::ComputeHuffmanCodes<T>(                                                     \
      const T *, int &, ImageEncodeMode &, std::vector<std::pair<unsigned short, unsigned int>> &) \
      const;

RAVU2_INSTANTIATE(char)
RAVU2_INSTANTIATE(unsigned char)
RAVU2_INSTANTIATE(short)
RAVU2_INSTANTIATE(unsigned short)
RAVU2_INSTANTIATE(int)
RAVU2_INSTANTIATE(unsigned int)
RAVU2_INSTANTIATE(float)
RAVU2_INSTANTIATE(double)

#undef RAVU2_INSTANTIATE

} // namespace RavuNS
