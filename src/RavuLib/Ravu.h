// Front class of the raster codec: dispatches on the value type and drives one
// Ravu2 over the bands of a call (encode, size, describe, decode).
#pragma once

#include <cstdint>

#include "BitMask.h"
#include "Defines.h"

namespace RavuNS {

class RAVU_CLASS Ravu {
public:
  enum DataType : int { Char = 0, UChar, Short, UShort, Int, UInt, Float, Double };

  // Description of the band blobs that stand one after another in a buffer.
  struct RavuInfo {
    int version; // of the first band blob; 0 for a legacy buffer
    int valuesPerPixel;
    int columns;
    int rows;
    int numValidPixels; // of one band
    int bands;          // band blobs found one after another
    int blobSize;       // bytes of all band blobs found
    DataType dataType;
    double zMin; // over all bands
    double zMax;
    double maxZError; // largest over all bands

    void RawInit() { *this = RavuInfo{0, 0, 0, 0, 0, 0, 0, Char, 0, 0, 0}; }
  };

  static ErrCode ComputeCompressedSize(const void *data, int version, DataType dataType,
                                       int valuesPerPixel, int columns, int rows, int bands,
                                       const BitMask *mask, double maxZError,
                                       unsigned int &numBytes);

  static ErrCode Encode(const void *data, int version, DataType dataType, int valuesPerPixel,
                        int columns, int rows, int bands, const BitMask *mask, double maxZError,
                        Byte *buffer, unsigned int bufferSize, unsigned int &numBytesWritten);

  static ErrCode GetRavuInfo(const Byte *blob, unsigned int blobSize, RavuInfo &info);

  // mask, when given, must be sized columns x rows; it receives the validity.
  static ErrCode Decode(const Byte *blob, unsigned int blobSize, BitMask *mask, int valuesPerPixel,
                        int columns, int rows, int bands, DataType dataType, void *data);

  // destination[i] = source[i] in ascending order, each value read before the
  // double of the same index is written, so that the source may lie in the
  // tail of the destination. Types Char to Float.
  static ErrCode ConvertToDouble(const void *source, DataType dataType, uint64_t count,
                                 double *destination);

  template <class T>
  static ErrCode ComputeCompressedSizeTempl(const T *data, int version, int valuesPerPixel,
                                            int columns, int rows, int bands, const BitMask *mask,
                                            double maxZError, unsigned int &numBytes);
  template <class T>
  static ErrCode EncodeTempl(const T *data, int version, int valuesPerPixel, int columns, int rows,
                             int bands, const BitMask *mask, double maxZError, Byte *buffer,
                             unsigned int bufferSize, unsigned int &numBytesWritten);
  template <class T>
  static ErrCode DecodeTempl(T *data, const Byte *blob, unsigned int blobSize, int valuesPerPixel,
                             int columns, int rows, int bands, BitMask *mask);

private:
  // Buffers that do not start with a current-format header: the legacy reader.
  template <class T>
  static ErrCode DecodeLegacyTempl(T *data, const Byte *blob, unsigned int blobSize,
                                   int valuesPerPixel, int columns, int rows, int bands,
                                   BitMask *mask);
  static ErrCode GetRavuInfoLegacy(const Byte *blob, unsigned int blobSize, RavuInfo &info);
};

} // namespace RavuNS
