// Reader of the legacy raster blob format ("CntZImage "): one band of 32-bit
// float values with a count per pixel that says whether the pixel is valid.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "Ravu1Decode/BitStuffer.h"
#include "Ravu1Decode/Image.h"

namespace RavuNS {

// One legacy pixel: valid when cnt is above 0; z is its value.
struct RAVU_CLASS CntZ {
  float cnt;
  float z;
};

class RAVU_CLASS CntZImage : public TImage<CntZ> {
public:
  CntZImage();
  ~CntZImage() override;
  CntZImage(const CntZImage &) = delete;
  CntZImage &operator=(const CntZImage &) = delete;
  using TImage<CntZ>::operator=;

  std::string getTypeString() const override { return "CntZImage "; }

  // The fixed header of a legacy blob, as read by the last read that got past it.
  struct HeaderInfo {
    int version = 0;
    int type = 0;
    int height = 0; // rows
    int width = 0;  // columns
    double maxZError = 0;
  };

  // Bytes a blob has at least: 51 with the z part only, 67 with both parts.
  static unsigned int computeNumBytesNeededToReadHeader(bool onlyZPart);

  // Reads one legacy blob at *ppByte into the pixels, never more than
  // nBytesRemaining bytes, and moves cursor and count past it (just after the z
  // part). maxZError is the largest blob error accepted. onlyHeader stops after
  // the fixed header (34 bytes; see getHeaderInfo) and leaves the pixels alone;
  // onlyZPart reads a blob without count part and keeps size and counts of the
  // blob read before. The pixel array is width x height of the blob's header:
  // callers that expect a geometry read the header first and compare.
  bool read(const Byte **ppByte, size_t &nBytesRemaining, double maxZError, bool onlyHeader = false,
            bool onlyZPart = false);

  const HeaderInfo &getHeaderInfo() const { return headerInfo_; }

  // The count part was a constant above 0: every pixel is valid.
  bool isAllValid() const { return allValid_; }

  // Makes the pixel array width x height, all (0, 0); false for a size below 1
  // or when the array cannot be allocated.
  bool resizeFill0(int width, int height);

  // Reads one legacy blob as read() does, but only to describe it: no pixel
  // array is made. The validity is kept tile by tile in a form whose size is
  // bounded by the blob's bytes, so a blob may declare 20000 x 20000 pixels in
  // 67 bytes. numValidPixels gets the valid pixels (those of the last count
  // part read); zMin and zMax are lowered and raised by the values of the valid
  // pixels (NaN values are ignored). Accepts exactly the blobs that read() accepts.
  bool readInfo(const Byte **ppByte, size_t &nBytesRemaining, double maxZError, bool onlyZPart,
                int64_t &numValidPixels, double &zMin, double &zMax);

  // Buffer level, for the exported functions. Results are their status codes:
  // 0 success, 1 failure, 3 fewer bytes than a blob's fixed header.
  struct BufferInfo {
    int columns = 0;
    int rows = 0;
    int numValidPixels = 0;
    int bands = 0;
    int blobSize = 0; // bytes of the blobs read
    double zMin = 0;
    double zMax = 0;
    double maxZError = 0; // the first blob's
  };

  // Describes the legacy blobs that stand one after another at the start of
  // the buffer (the first with its count part, the later ones z part only).
  static int describeBuffer(const Byte *blob, size_t blobSize, BufferInfo &info);

  // Decodes `bands` legacy blobs into data (columns x rows values per band).
  // Valid pixels get z (float, double) or floor(z + 0.5) saturated to T's range
  // (integer types; NaN gives 0); invalid pixels are not written. maskBits, when
  // given, is a mask of columns x rows bits (pixel k: byte k / 8, bit 128 >> k % 8)
  // and gets the validity. The first header is compared with columns and rows
  // before any pixel array is allocated.
  template <class T>
  static int decodeBuffer(const Byte *blob, size_t blobSize, int valuesPerPixel, int columns,
                          int rows, int bands, T *data, Byte *maskBits);

protected:
  bool readTiles(bool zPart, double maxZErrorInBlob, int numTilesVert, int numTilesHori,
                 float maxValInImg, const Byte *bArr, size_t nBytes);
  bool readCntTile(const Byte **ppByte, size_t &nBytesRemaining, int i0, int i1, int j0, int j1);
  bool readZTile(const Byte **ppByte, size_t &nBytesRemaining, int i0, int i1, int j0, int j1,
                 double maxZErrorInBlob, float maxZInImg);

  // Reads a signed 8-bit (1), signed 16-bit (2) or float (4) value as float.
  static bool readFlt(const Byte **ppByte, size_t &nBytesRemaining, float &z, int numBytes);
  // 1 if z equals its conversion to a signed 8-bit integer, else 2 if it equals
  // its conversion to a signed 16-bit integer, else 4.
  static int numBytesFlt(float z);

private:
  struct CntLayout; // validity of the description, tile by tile

  bool readHeader(const Byte **ppByte, size_t &nBytesRemaining, double maxZError);
  bool readBlob(const Byte **ppByte, size_t &nBytesRemaining, double maxZError, bool onlyHeader,
                bool onlyZPart);
  static bool decodeMaskRLE(const Byte *bArr, size_t nBytes, uint64_t numPixels,
                            std::vector<Byte> &mask);
  bool readCntMask(const Byte *bArr, size_t nBytes);
  bool readCntLayout(int numTilesVert, int numTilesHori, float maxValInImg, const Byte *bArr,
                     size_t nBytes);
  bool readZTileInfo(const Byte **ppByte, size_t &nBytesRemaining, int i0, int i1, int j0, int j1,
                     double maxZErrorInBlob, float maxZInImg, double &zMin, double &zMax);

  std::vector<unsigned int> dataVec_; // values of the block being read
  bool allValid_ = false;
  HeaderInfo headerInfo_;
  std::unique_ptr<CntLayout> layout_;
};

// ---- template implementation ----

namespace LegacyDetail {

// floor(z + 0.5) in double (exact for every float), saturated to T's range; NaN gives 0.
template <class T> inline T roundToInteger(float z) {
  static_assert(sizeof(T) <= 4, "integer output types are at most 32 bits");
  const double r = std::floor(static_cast<double>(z) + 0.5);
  if (std::isnan(r))
    return 0;
  if (r <= static_cast<double>(std::numeric_limits<T>::min()))
    return std::numeric_limits<T>::min();
  if (r >= static_cast<double>(std::numeric_limits<T>::max()))
    return std::numeric_limits<T>::max();
  return static_cast<T>(r);
}

template <class T> inline T convertZ(float z) {
  return roundToInteger<T>(z);
}
template <> inline float convertZ<float>(float z) {
  return z;
}
template <> inline double convertZ<double>(float z) {
  return z;
}

} // namespace LegacyDetail

template <class T>
inline int CntZImage::decodeBuffer(const Byte *blob, size_t blobSize, int valuesPerPixel,
                                   int columns, int rows, int bands, T *data, Byte *maskBits) {
  if (!blob || !data || columns < 1 || rows < 1 || bands < 1 || valuesPerPixel < 1)
    return 1;
  if (valuesPerPixel > 1) // a legacy blob holds one value per pixel
    return 1;

  const size_t numPixels = static_cast<size_t>(columns) * static_cast<size_t>(rows);
  CntZImage image;
  const Byte *ptr = blob;
  for (int iBand = 0; iBand < bands; iBand++) {
    const bool onlyZPart = iBand > 0;
    size_t nRemaining = blobSize - static_cast<size_t>(ptr - blob);
    if (nRemaining < computeNumBytesNeededToReadHeader(onlyZPart))
      return 3;

    if (!onlyZPart) { // the geometry is checked before the pixels are allocated
      const Byte *ptrHd = ptr;
      size_t nHd = nRemaining;
      if (!image.read(&ptrHd, nHd, 1e12, true, false))
        return 1;
      if (image.getHeaderInfo().width != columns || image.getHeaderInfo().height != rows)
        return 1;
    }
    if (!image.read(&ptr, nRemaining, 1e12, false, onlyZPart))
      return 1;
    if (image.getWidth() != columns || image.getHeight() != rows)
      return 1;

    if (maskBits)
      memset(maskBits, 0xFF, (numPixels + 7) / 8);
    const CntZ *src = image.getData();
    T *dst = data + iBand * numPixels;
    for (size_t k = 0; k < numPixels; k++) {
      if (src[k].cnt > 0)
        dst[k] = LegacyDetail::convertZ<T>(src[k].z);
      else if (maskBits)
        maskBits[k >> 3] &= static_cast<Byte>(~(128 >> (k & 7)));
    }
  }
  return 0;
}

} // namespace RavuNS
