// Band blob of the current format: header, mask block, checksum and the body
// drivers (ranges of each value index, raw values, constant fill).
#include "Ravu2.h"

#include <algorithm>
#include <memory>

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
  if (numPixels * hd.valuesPerPixel > kMaxValuesPerBand)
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
  if (!bitMask.SetSize(headerInfo.columns, headerInfo.rows))
    return false;
  p += 4;
  n -= 4;

  if (numValid == 0) {
    bitMask.SetAllInvalid();
  } else if (numValid == numPixels) {
    bitMask.SetAllValid();
  } else {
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

unsigned int Ravu2::ComputeChecksumFletcher32(const Byte *pByte, size_t len) {
  uint32_t sum1 = 0xffff, sum2 = 0xffff;
  size_t words = len / 2;
  while (words) {
    size_t tlen = std::min<size_t>(words, 359); // no sum can overflow within a block
    words -= tlen;
    do {
      sum1 += (static_cast<uint32_t>(pByte[0]) << 8) | pByte[1];
      sum2 += sum1;
      pByte += 2;
    } while (--tlen);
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
        ComputeChecksumFletcher32(pBlobBegin + kChecksumStart, blobSize - kChecksumStart);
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

template <class T> bool Ravu2::Encode(const T *data, Byte **ppByte) {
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
        int numBytesTiles = 0;
        if (!huffman && !WriteTiles(data, ppByte, numBytesTiles))
          return false;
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
    if (ComputeChecksumFletcher32(blobStart + kChecksumStart, blobSize - kChecksumStart) !=
        hd.checksum)
      return false;
  }
  headerInfo = hd;

  if (!ReadMask(&p, n))
    return false;
  if (maskBits)
    std::memcpy(maskBits, bitMask.Bits(), bitMask.Size());

  const int64_t numPixels = NumPixels();
  const int nDepth = hd.valuesPerPixel;
  std::fill_n(data, numPixels * nDepth, T(0));

  auto finish = [&](bool ok) {
    if (ok) {
      *ppByte = blobStart + blobSize;
      nBytesRemainingInOut = available - blobSize;
    }
    return ok;
  };

  if (hd.numValidPixels == 0)
    return finish(true);
  if (hd.zMin == hd.zMax)
    return finish(FillConstImage(data));
  if (hd.version >= 4) {
    if (!ReadMinMaxRanges(&p, n, data))
      return false;
    if (MinMaxAllEqual())
      return finish(FillConstImage(data));
  }

  if (n == 0)
    return false;
  const bool raw = *p++ != 0;
  n--;

  if (raw) {
    const int64_t numValid = bitMask.CountValidBits();
    const size_t pixelBytes = static_cast<size_t>(nDepth) * sizeof(T);
    if (static_cast<uint64_t>(numValid) * pixelBytes > n)
      return false;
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
      return false;
    const Byte mode = *p++;
    n--;
    if (mode > PlainHuffman || (mode == PlainHuffman && hd.version < 4))
      return false;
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
                                std::vector<double> &zMaxV) const {
  const HeaderInfo &hd = headerInfo;
  if (!data || hd.numValidPixels == 0)
    return false;
  const int nDepth = hd.valuesPerPixel;
  zMinV.resize(nDepth);
  zMaxV.resize(nDepth);
  std::vector<T> zMin(nDepth), zMax(nDepth);
  const int64_t numPixels = NumPixels();
  const bool allValid = hd.numValidPixels == numPixels;

  bool found = false;
  for (int64_t k = 0; k < numPixels; k++) {
    if (!allValid && !bitMask.IsValid(k))
      continue;
    const T *v = data + k * nDepth;
    if (!found) {
      found = true;
      std::copy(v, v + nDepth, zMin.begin());
      std::copy(v, v + nDepth, zMax.begin());
    }
    for (int m = 0; m < nDepth; m++) {
      if (v[m] < zMin[m])
        zMin[m] = v[m];
      else if (v[m] > zMax[m])
        zMax[m] = v[m];
    }
  }
  if (!found)
    return false;
  for (int m = 0; m < nDepth; m++) {
    zMinV[m] = static_cast<double>(zMin[m]);
    zMaxV[m] = static_cast<double>(zMax[m]);
  }
  return true;
}

// Size of one band's blob and the choice of how it is coded.
//
// Settled here in full: the maximum error (integer types rounded down, at
// least 0.5), the mask block, the ranges, and the bands that end after them
// (no valid pixel, constant, every value index constant).
// Not yet here: the tile coder, Huffman coding and the automatic error for
// integer rasters (request 777, taken as lossless for now); until they exist
// every band with varying values is stored raw, which every reader decodes.
template <class T>
unsigned int Ravu2::ComputeNumBytesNeededToWrite(const T *data, double maxZError,
                                                 bool encodeMaskIn) {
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
  } else {
    if (maxZError < 0)
      maxZError = 0;
    maxZError = std::floor(maxZError) > 0.5 ? std::floor(maxZError) : 0.5;
  }

  auto result = [&hd](int64_t bytes) -> unsigned int {
    if (bytes > std::numeric_limits<int>::max())
      return 0; // blobSize is signed 32-bit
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

  maxQuantizedValue = sizeof(T) <= 2 ? 32767 : 1073741823;
  if (!ComputeMinMaxRanges(data, zMinVec, zMaxVec))
    return 0;
  hd.zMin = *std::min_element(zMinVec.begin(), zMinVec.end());
  hd.zMax = *std::max_element(zMaxVec.begin(), zMaxVec.end());
  if (hd.zMin == hd.zMax)
    return result(size);

  const int nDepth = hd.valuesPerPixel;
  if (hd.version >= 4) {
    size += 2 * static_cast<int64_t>(nDepth) * sizeof(T);
    if (zMinVec.size() != static_cast<size_t>(nDepth) ||
        zMaxVec.size() != static_cast<size_t>(nDepth))
      return 0;
    if (MinMaxAllEqual())
      return result(size);
  }

  imageEncodeMode = Tiles;
  huffmanCodes.clear();
  writeRawOneSweep = true;
  size += static_cast<int64_t>(hd.numValidPixels) * nDepth * sizeof(T) + 1;
  return result(size);
}

// Tiled and Huffman-coded bodies are not built yet: these report failure, so
// that a blob which needs them is refused (status 1) rather than misread.
template <class T> bool Ravu2::WriteTiles(const T *, Byte **, int &numBytes) const {
  numBytes = 0;
  return false;
}

template <class T> bool Ravu2::ReadTiles(const Byte **, size_t &, T *) const {
  return false;
}

template <class T> bool Ravu2::EncodeHuffman(const T *, Byte **) const {
  return false;
}

template <class T> bool Ravu2::DecodeHuffman(const Byte **, size_t &, T *) const {
  return false;
}

// One instance of every template for each of the eight value types.
#define RAVU2_INSTANTIATE(T)                                                                       \
  template unsigned int Ravu2::ComputeNumBytesNeededToWrite<T>(const T *, double, bool);           \
  template bool Ravu2::Encode<T>(const T *, Byte **);                                              \
  template bool Ravu2::Decode<T>(const Byte **, size_t &, T *, Byte *);                            \
  template bool Ravu2::WriteMinMaxRanges<T>(const T *, Byte **) const;                             \
  template bool Ravu2::ReadMinMaxRanges<T>(const Byte **, size_t &, const T *);                    \
  template bool Ravu2::FillConstImage<T>(T *) const;                                               \
  template bool Ravu2::ComputeMinMaxRanges<T>(const T *, std::vector<double> &,                    \
                                              std::vector<double> &) const;                        \
  template bool Ravu2::WriteTiles<T>(const T *, Byte **, int &) const;                             \
  template bool Ravu2::ReadTiles<T>(const Byte **, size_t &, T *) const;                           \
  template bool Ravu2::EncodeHuffman<T>(const T *, Byte **) const;                                 \
  template bool Ravu2::DecodeHuffman<T>(const Byte **, size_t &, T *) const;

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
