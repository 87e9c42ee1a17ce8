// Front class: argument checks, dispatch over the eight value types and the
// walk over consecutive band blobs.
#include "Ravu.h"

#include <algorithm>

#include "Ravu1Decode/CntZImage.h"
#include "Ravu2.h"

namespace RavuNS {

namespace {

bool ValidCounts(int valuesPerPixel, int columns, int rows, int bands) {
  return valuesPerPixel >= 1 && columns >= 1 && rows >= 1 && bands >= 1 &&
         ValuesPerBandFit(valuesPerPixel, columns, rows);
}

bool MaskFits(const BitMask *mask, int columns, int rows) {
  return !mask || (mask->GetColumns() == columns && mask->GetRows() == rows);
}

// A negative error, and a NaN for the floating-point types (the integer types
// code any error below 1, NaN included, losslessly).
template <class T> bool BadMaxZError(double maxZError) {
  return maxZError < 0 || (std::is_floating_point_v<T> && std::isnan(maxZError));
}

// The Ravu2 of a size or encode request: the version asked for (a negative one
// keeps the default 5; 0, 1 and above 5 are refused) and the geometry and mask
// of every band (refused for several values per pixel below version 4).
ErrCode SetUpEncoder(Ravu2 &ravu2, int version, int valuesPerPixel, int columns, int rows,
                     const BitMask *mask) {
  if (version >= 0 && !ravu2.SetEncoderToOldVersion(version))
    return ErrCode::InvalidArgument;
  if (!ravu2.Set(valuesPerPixel, columns, rows, mask ? mask->Bits() : nullptr))
    return ErrCode::Failure;
  return ErrCode::Success;
}

// Calls fn with a null pointer of the value type that dataType names.
template <class Fn> ErrCode DispatchType(Ravu::DataType dataType, Fn &&fn) {
  switch (dataType) {
  case Ravu::Char:
    return fn(static_cast<char *>(nullptr));
  case Ravu::UChar:
    return fn(static_cast<unsigned char *>(nullptr));
  case Ravu::Short:
    return fn(static_cast<short *>(nullptr));
  case Ravu::UShort:
    return fn(static_cast<unsigned short *>(nullptr));
  case Ravu::Int:
    return fn(static_cast<int *>(nullptr));
  case Ravu::UInt:
    return fn(static_cast<unsigned int *>(nullptr));
  case Ravu::Float:
    return fn(static_cast<float *>(nullptr));
  case Ravu::Double:
    return fn(static_cast<double *>(nullptr));
  }
  return ErrCode::InvalidArgument;
}

// No exception leaves the front class: a failed allocation is a Failure, and
// every temporary of the call has been released by then.
template <class Fn> ErrCode Guarded(Fn &&fn) {
  try {
    return fn();
  } catch (...) {
    return ErrCode::Failure;
  }
}

} // namespace

ErrCode Ravu::ComputeCompressedSize(const void *data, int version, DataType dataType,
                                    int valuesPerPixel, int columns, int rows, int bands,
                                    const BitMask *mask, double maxZError, unsigned int &numBytes) {
  return Guarded([&] {
    return DispatchType(dataType, [&](auto *typed) {
      using T = std::remove_pointer_t<decltype(typed)>;
      return ComputeCompressedSizeTempl(static_cast<const T *>(data), version, valuesPerPixel,
                                        columns, rows, bands, mask, maxZError, numBytes);
    });
  });
}

ErrCode Ravu::Encode(const void *data, int version, DataType dataType, int valuesPerPixel,
                     int columns, int rows, int bands, const BitMask *mask, double maxZError,
                     Byte *buffer, unsigned int bufferSize, unsigned int &numBytesWritten) {
  numBytesWritten = 0; // also for a data type that no instance serves
  return Guarded([&] {
    return DispatchType(dataType, [&](auto *typed) {
      using T = std::remove_pointer_t<decltype(typed)>;
      return EncodeTempl(static_cast<const T *>(data), version, valuesPerPixel, columns, rows,
                         bands, mask, maxZError, buffer, bufferSize, numBytesWritten);
    });
  });
}

ErrCode Ravu::Decode(const Byte *blob, unsigned int blobSize, BitMask *mask, int valuesPerPixel,
                     int columns, int rows, int bands, DataType dataType, void *data) {
  return Guarded([&] {
    return DispatchType(dataType, [&](auto *typed) {
      using T = std::remove_pointer_t<decltype(typed)>;
      return DecodeTempl(static_cast<T *>(data), blob, blobSize, valuesPerPixel, columns, rows,
                         bands, mask);
    });
  });
}

template <class T>
ErrCode Ravu::ComputeCompressedSizeTempl(const T *data, int version, int valuesPerPixel,
                                         int columns, int rows, int bands, const BitMask *mask,
                                         double maxZError, unsigned int &numBytes) {
  numBytes = 0;
  if (!data || !ValidCounts(valuesPerPixel, columns, rows, bands) || BadMaxZError<T>(maxZError))
    return ErrCode::InvalidArgument;
  if (!MaskFits(mask, columns, rows))
    return ErrCode::InvalidArgument;

  Ravu2 ravu2;
  const ErrCode setUp = SetUpEncoder(ravu2, version, valuesPerPixel, columns, rows, mask);
  if (setUp != ErrCode::Success)
    return setUp;

  const size_t valuesPerBand = static_cast<size_t>(valuesPerPixel) * columns * rows;
  int64_t total = 0;
  for (int i = 0; i < bands; i++) {
    const unsigned int n =
        ravu2.ComputeNumBytesNeededToWrite(data + i * valuesPerBand, maxZError, i == 0);
    if (n == 0)
      return ErrCode::Failure;
    total += n;
    if (total > std::numeric_limits<int>::max())
      return ErrCode::Failure; // could not be described
    numBytes = static_cast<unsigned int>(total);
  }
  return ErrCode::Success;
}

template <class T>
ErrCode Ravu::EncodeTempl(const T *data, int version, int valuesPerPixel, int columns, int rows,
                          int bands, const BitMask *mask, double maxZError, Byte *buffer,
                          unsigned int bufferSize, unsigned int &numBytesWritten) {
  numBytesWritten = 0;
  if (!buffer)
    return ErrCode::InvalidArgument;
  if (!data || !ValidCounts(valuesPerPixel, columns, rows, bands) || BadMaxZError<T>(maxZError) ||
      bufferSize == 0 || !MaskFits(mask, columns, rows))
    return ErrCode::InvalidArgument;

  Ravu2 ravu2;
  const ErrCode setUp = SetUpEncoder(ravu2, version, valuesPerPixel, columns, rows, mask);
  if (setUp != ErrCode::Success)
    return setUp;

  const size_t valuesPerBand = static_cast<size_t>(valuesPerPixel) * columns * rows;
  Byte *p = buffer;
  Ravu2::ByteBuffer tileBytes; // each band's tiles, written while they are sized
  for (int i = 0; i < bands; i++) {
    const T *band = data + i * valuesPerBand;
    tileBytes.blobStart = p; // the tiles may be written in place
    tileBytes.blobRoom = bufferSize - static_cast<size_t>(p - buffer);
    const unsigned int n = ravu2.ComputeNumBytesNeededToWrite(band, maxZError, i == 0, &tileBytes);
    if (n == 0)
      return ErrCode::Failure;
    const uint64_t end = static_cast<uint64_t>(p - buffer) + n;
    if (end > bufferSize)
      return ErrCode::BufferTooSmall;
    if (end > static_cast<uint64_t>(std::numeric_limits<int>::max()))
      return ErrCode::Failure;
    if (!ravu2.Encode(band, &p, &tileBytes))
      return ErrCode::Failure;
  }
  numBytesWritten = static_cast<unsigned int>(p - buffer);
  return ErrCode::Success;
}

template <class T>
ErrCode Ravu::DecodeTempl(T *data, const Byte *blob, unsigned int blobSize, int valuesPerPixel,
                          int columns, int rows, int bands, BitMask *mask) {
  if (blobSize == 0 || !blob || !data || !ValidCounts(valuesPerPixel, columns, rows, bands))
    return ErrCode::InvalidArgument;
  if (!MaskFits(mask, columns, rows))
    return ErrCode::InvalidArgument;

  Ravu2::HeaderInfo hd;
  if (!Ravu2::GetHeaderInfo(blob, blobSize, hd) || hd.version <= 0)
    return DecodeLegacyTempl(data, blob, blobSize, valuesPerPixel, columns, rows, bands, mask);

  // One Ravu2 for the call: a blob without mask bytes keeps the mask of the one before.
  Ravu2 ravu2;
  const size_t valuesPerBand = static_cast<size_t>(valuesPerPixel) * columns * rows;
  const Byte *p = blob;
  size_t remaining = blobSize;
  for (int i = 0; i < bands; i++) {
    const size_t offset = static_cast<size_t>(p - blob);
    if (offset >= blobSize || !Ravu2::GetHeaderInfo(p, remaining, hd))
      continue; // band not in the buffer
    if (hd.valuesPerPixel != valuesPerPixel || hd.columns != columns || hd.rows != rows)
      return ErrCode::Failure;
    if (offset + static_cast<size_t>(hd.blobSize) > blobSize)
      return ErrCode::BufferTooSmall;
    if (!ravu2.Decode(&p, remaining, data + i * valuesPerBand,
                      (mask && i == 0) ? mask->Bits() : nullptr))
      return ErrCode::Failure;
  }
  return ErrCode::Success;
}

// Legacy reader (CntZImage), one legacy blob per band: the first with its
// count part, the later ones z part only; the validity is the first blob's.
template <class T>
ErrCode Ravu::DecodeLegacyTempl(T *data, const Byte *blob, unsigned int blobSize,
                                int valuesPerPixel, int columns, int rows, int bands,
                                BitMask *mask) {
  return static_cast<ErrCode>(CntZImage::decodeBuffer(blob, blobSize, valuesPerPixel, columns, rows,
                                                      bands, data, mask ? mask->Bits() : nullptr));
}

ErrCode Ravu::GetRavuInfo(const Byte *blob, unsigned int blobSize, RavuInfo &info) {
  return Guarded([&] {
    info.RawInit();
    if (!blob || blobSize == 0)
      return ErrCode::InvalidArgument;

    Ravu2::HeaderInfo hd;
    if (!Ravu2::GetHeaderInfo(blob, blobSize, hd) || hd.version <= 0)
      return GetRavuInfoLegacy(blob, blobSize, info);

    info.version = hd.version;
    info.valuesPerPixel = hd.valuesPerPixel;
    info.columns = hd.columns;
    info.rows = hd.rows;
    info.numValidPixels = hd.numValidPixels;
    info.dataType = static_cast<DataType>(hd.dataType);
    info.zMin = hd.zMin;
    info.zMax = hd.zMax;
    info.maxZError = hd.maxZError;
    info.blobSize = hd.blobSize;
    info.bands = 1;
    if (static_cast<uint64_t>(hd.blobSize) > blobSize)
      return ErrCode::BufferTooSmall;

    // Band after band by each header's blobSize; totals in 64-bit.
    int64_t total = hd.blobSize;
    while (Ravu2::GetHeaderInfo(blob + total, blobSize - static_cast<size_t>(total), hd)) {
      if (hd.valuesPerPixel != info.valuesPerPixel || hd.columns != info.columns ||
          hd.rows != info.rows || hd.numValidPixels != info.numValidPixels ||
          static_cast<DataType>(hd.dataType) != info.dataType)
        return ErrCode::Failure;
      if (total + hd.blobSize > std::numeric_limits<int>::max())
        return ErrCode::Failure;
      total += hd.blobSize;
      info.blobSize = static_cast<int>(total);
      if (total > static_cast<int64_t>(blobSize))
        return ErrCode::BufferTooSmall;
      info.bands++;
      info.zMin = std::min(info.zMin, hd.zMin);
      info.zMax = std::max(info.zMax, hd.zMax);
      info.maxZError = std::max(info.maxZError, hd.maxZError);
    }
    return ErrCode::Success;
  });
}

// Description of a legacy buffer: 32-bit floats, one value per pixel.
ErrCode Ravu::GetRavuInfoLegacy(const Byte *blob, unsigned int blobSize, RavuInfo &info) {
  CntZImage::BufferInfo legacy;
  const ErrCode status = static_cast<ErrCode>(CntZImage::describeBuffer(blob, blobSize, legacy));
  info.zMin = legacy.zMin;
  info.zMax = legacy.zMax;
  if (status != ErrCode::Success)
    return status;
  info.version = 0;
  info.valuesPerPixel = 1;
  info.columns = legacy.columns;
  info.rows = legacy.rows;
  info.numValidPixels = legacy.numValidPixels;
  info.bands = legacy.bands;
  info.blobSize = legacy.blobSize;
  info.dataType = Float;
  info.maxZError = legacy.maxZError;
  return ErrCode::Success;
}

ErrCode Ravu::ConvertToDouble(const void *source, DataType dataType, uint64_t count,
                              double *destination) {
  if (dataType >= Double || dataType < Char)
    return ErrCode::InvalidArgument;
  if (!source || count == 0 || !destination)
    return ErrCode::InvalidArgument;
  return DispatchType(dataType, [&](auto *typed) {
    using T = std::remove_pointer_t<decltype(typed)>;
    const Byte *src = static_cast<const Byte *>(source);
    for (uint64_t i = 0; i < count; i++) {
      T v;
      std::memcpy(&v, src + i * sizeof(T), sizeof(T)); // read before the double over it is written
      const double d = static_cast<double>(v);
      std::memcpy(destination + i, &d, sizeof(double));
    }
    return ErrCode::Success;
  });
}

} // namespace RavuNS
