// The seven exported functions: argument checks, validity bytes to and from
// the bit mask, and the call into the front class. No exception leaves here.
#include "Ravu_c_api.h"

#include <algorithm>
#include <cstring>

#include "BitMask.h"
#include "Ravu.h"
#include "Ravu2.h"

#if defined(_WIN32)
#include <windows.h>

// Entry routine: no per-thread notifications are needed.
BOOL APIENTRY DllMain(HMODULE module, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH)
    DisableThreadLibraryCalls(module);
  return TRUE;
}
#endif

using namespace RavuNS;

namespace {

unsigned int Status(ErrCode e) {
  return static_cast<unsigned int>(e);
}

bool CountsBelowOne(int valuesPerPixel, int columns, int rows, int bands) {
  return valuesPerPixel < 1 || columns < 1 || rows < 1 || bands < 1;
}

// A band holds fewer than 2^31 values: its counts are signed 32-bit. The
// counts are at least 1 here (checked before).
bool BandTooLarge(int valuesPerPixel, int columns, int rows) {
  return !ValuesPerBandFit(valuesPerPixel, columns, rows);
}

// A negative maximum error, or a NaN for Float and Double (the integer types
// code any error below 1, NaN included, losslessly).
bool BadMaxZError(unsigned int dataType, double maxZError) {
  return maxZError < 0 || (dataType >= Ravu::Float && std::isnan(maxZError));
}

// Validity bytes to mask: 0 is invalid, anything else valid. False when the
// mask cannot be had.
bool MaskFromBytes(const unsigned char *validBytes, int columns, int rows, BitMask &mask) {
  if (!mask.SetSize(columns, rows))
    return false;
  mask.SetAllValid();
  const int64_t numPixels = static_cast<int64_t>(columns) * rows;
  // Eight validity bytes make one mask byte, the first in its top bit; the
  // pixels of a last partial byte one by one.
  Byte *bits = mask.Bits();
  const int64_t numFull = numPixels >> 3;
  for (int64_t i = 0; i < numFull; i++) {
    const unsigned char *v = validBytes + 8 * i;
    unsigned int b = 0;
    for (int t = 0; t < 8; t++)
      b |= static_cast<unsigned int>(v[t] != 0) << (7 - t);
    bits[i] = static_cast<Byte>(b);
  }
  for (int64_t k = numFull << 3; k < numPixels; k++)
    if (!validBytes[k])
      mask.SetInvalid(k);
  return true;
}

// The eight validity bytes of each mask byte: bit 7 - k gives byte k.
struct MaskByteTable {
  unsigned char bytes[256][8];
};
constexpr MaskByteTable MakeMaskByteTable() {
  MaskByteTable t{};
  for (int b = 0; b < 256; b++)
    for (int k = 0; k < 8; k++)
      t.bytes[b][k] = static_cast<unsigned char>((b >> (7 - k)) & 1);
  return t;
}
constexpr MaskByteTable kMaskByteToBytes = MakeMaskByteTable();

void MaskToBytes(const BitMask &mask, unsigned char *validBytes) {
  const int64_t numPixels = static_cast<int64_t>(mask.GetColumns()) * mask.GetRows();
  // Whole mask bytes eight pixels at a time, most significant bit first.
  const Byte *bits = mask.Bits();
  const int64_t numFull = numPixels / 8;
  for (int64_t i = 0; i < numFull; i++)
    std::memcpy(validBytes + 8 * i, kMaskByteToBytes.bytes[bits[i]], 8);
  for (int64_t k = 8 * numFull; k < numPixels; k++)
    validBytes[k] = mask.IsValid(k) ? 1 : 0;
}

// True when the first band blob is of the current format and of this size with every pixel
// valid: a successful decode then gives every validity byte 1 (the validity is the first
// blob's), so the decoder needs no mask to copy them from.
bool FirstBlobAllValid(const unsigned char *blob, unsigned int blobSize, int columns, int rows) {
  Ravu2::HeaderInfo hd;
  return Ravu2::GetHeaderInfo(blob, blobSize, hd) && hd.version > 0 && hd.columns == columns &&
         hd.rows == rows && hd.numValidPixels == static_cast<int64_t>(columns) * rows;
}

template <class Fn> unsigned int Guarded(Fn &&fn) {
  try {
    return fn();
  } catch (...) {
    return Status(ErrCode::Failure);
  }
}

} // namespace

extern "C" {

RAVU_EXTERN unsigned int ravu_computeCompressedSize(const void *data, unsigned int dataType,
                                                    int valuesPerPixel, int columns, int rows,
                                                    int bands, const unsigned char *validBytes,
                                                    double maxZError, unsigned int *numBytes) {
  return ravu_computeCompressedSizeForVersion(data, -1, dataType, valuesPerPixel, columns, rows,
                                              bands, validBytes, maxZError, numBytes);
}

RAVU_EXTERN unsigned int ravu_computeCompressedSizeForVersion(
    const void *data, int version, unsigned int dataType, int valuesPerPixel, int columns, int rows,
    int bands, const unsigned char *validBytes, double maxZError, unsigned int *numBytes) {
  if (!numBytes || !data || dataType > Ravu::Double ||
      CountsBelowOne(valuesPerPixel, columns, rows, bands) || BadMaxZError(dataType, maxZError) ||
      BandTooLarge(valuesPerPixel, columns, rows))
    return Status(ErrCode::InvalidArgument);
  return Guarded([&] {
    BitMask mask;
    if (validBytes && !MaskFromBytes(validBytes, columns, rows, mask))
      return Status(ErrCode::Failure);
    return Status(Ravu::ComputeCompressedSize(data, version, static_cast<Ravu::DataType>(dataType),
                                              valuesPerPixel, columns, rows, bands,
                                              validBytes ? &mask : nullptr, maxZError, *numBytes));
  });
}

RAVU_EXTERN unsigned int ravu_encode(const void *data, unsigned int dataType, int valuesPerPixel,
                                     int columns, int rows, int bands,
                                     const unsigned char *validBytes, double maxZError,
                                     unsigned char *outBuffer, unsigned int outBufferSize,
                                     unsigned int *numBytesWritten) {
  return ravu_encodeForVersion(data, -1, dataType, valuesPerPixel, columns, rows, bands, validBytes,
                               maxZError, outBuffer, outBufferSize, numBytesWritten);
}

RAVU_EXTERN unsigned int ravu_encodeForVersion(const void *data, int version, unsigned int dataType,
                                               int valuesPerPixel, int columns, int rows, int bands,
                                               const unsigned char *validBytes, double maxZError,
                                               unsigned char *outBuffer, unsigned int outBufferSize,
                                               unsigned int *numBytesWritten) {
  if (!outBuffer || !data || dataType > Ravu::Double ||
      CountsBelowOne(valuesPerPixel, columns, rows, bands) || BadMaxZError(dataType, maxZError) ||
      outBufferSize == 0 || !numBytesWritten || BandTooLarge(valuesPerPixel, columns, rows))
    return Status(ErrCode::InvalidArgument);
  // Past the argument checks every refusal leaves 0 bytes written, a failure
  // to build the mask included.
  *numBytesWritten = 0;
  return Guarded([&] {
    BitMask mask;
    if (validBytes && !MaskFromBytes(validBytes, columns, rows, mask))
      return Status(ErrCode::Failure);
    return Status(Ravu::Encode(data, version, static_cast<Ravu::DataType>(dataType), valuesPerPixel,
                               columns, rows, bands, validBytes ? &mask : nullptr, maxZError,
                               outBuffer, outBufferSize, *numBytesWritten));
  });
}

RAVU_EXTERN unsigned int ravu_getBlobInfo(const unsigned char *blob, unsigned int blobSize,
                                          unsigned int *infoSlots, double *rangeSlots,
                                          int infoSlotCount, int rangeSlotCount) {
  if (!blob || blobSize == 0 || (!infoSlots && !rangeSlots) ||
      (infoSlotCount <= 0 && rangeSlotCount <= 0))
    return Status(ErrCode::InvalidArgument);
  return Guarded([&] {
    Ravu::RavuInfo info;
    const ErrCode e = Ravu::GetRavuInfo(blob, blobSize, info);
    if (e != ErrCode::Success)
      return Status(e);

    if (infoSlots && infoSlotCount > 0) {
      std::fill_n(infoSlots, infoSlotCount, 0u);
      const unsigned int values[RAVU_INFO_SLOT_COUNT] = {
          static_cast<unsigned int>(info.version),        static_cast<unsigned int>(info.dataType),
          static_cast<unsigned int>(info.valuesPerPixel), static_cast<unsigned int>(info.columns),
          static_cast<unsigned int>(info.rows),           static_cast<unsigned int>(info.bands),
          static_cast<unsigned int>(info.numValidPixels), static_cast<unsigned int>(info.blobSize)};
      std::copy_n(values, std::min(infoSlotCount, RAVU_INFO_SLOT_COUNT), infoSlots);
    }
    if (rangeSlots && rangeSlotCount > 0) {
      std::fill_n(rangeSlots, rangeSlotCount, 0.0);
      const double ranges[RAVU_RANGE_SLOT_COUNT] = {info.zMin, info.zMax, info.maxZError};
      std::copy_n(ranges, std::min(rangeSlotCount, RAVU_RANGE_SLOT_COUNT), rangeSlots);
    }
    return Status(ErrCode::Success);
  });
}

RAVU_EXTERN unsigned int ravu_decode(const unsigned char *blob, unsigned int blobSize,
                                     unsigned char *validBytes, int valuesPerPixel, int columns,
                                     int rows, int bands, unsigned int dataType, void *data) {
  if (CountsBelowOne(valuesPerPixel, columns, rows, bands) || dataType > Ravu::Double || !blob ||
      blobSize == 0 || !data || BandTooLarge(valuesPerPixel, columns, rows))
    return Status(ErrCode::InvalidArgument);
  return Guarded([&] {
    const bool allValid = validBytes && FirstBlobAllValid(blob, blobSize, columns, rows);
    const bool wantMask = validBytes && !allValid;
    BitMask mask;
    if (wantMask) {
      if (!mask.SetSize(columns, rows))
        return Status(ErrCode::Failure);
      mask.SetAllInvalid();
    }
    const ErrCode e =
        Ravu::Decode(blob, blobSize, wantMask ? &mask : nullptr, valuesPerPixel, columns, rows,
                     bands, static_cast<Ravu::DataType>(dataType), data);
    if (e == ErrCode::Success && wantMask)
      MaskToBytes(mask, validBytes);
    else if (e == ErrCode::Success && allValid)
      std::memset(validBytes, 1, static_cast<size_t>(columns) * rows);
    return Status(e);
  });
}

RAVU_EXTERN unsigned int ravu_decodeToDouble(const unsigned char *blob, unsigned int blobSize,
                                             unsigned char *validBytes, int valuesPerPixel,
                                             int columns, int rows, int bands, double *data) {
  if (CountsBelowOne(valuesPerPixel, columns, rows, bands) || !blob || blobSize == 0 || !data ||
      BandTooLarge(valuesPerPixel, columns, rows))
    return Status(ErrCode::InvalidArgument);
  return Guarded([&] {
    Ravu::RavuInfo info;
    ErrCode e = Ravu::GetRavuInfo(blob, blobSize, info);
    if (e != ErrCode::Success)
      return Status(e);

    const bool allValid = validBytes && FirstBlobAllValid(blob, blobSize, columns, rows);
    const bool wantMask = validBytes && !allValid;
    BitMask mask;
    if (wantMask) {
      if (!mask.SetSize(columns, rows))
        return Status(ErrCode::Failure);
      mask.SetAllInvalid();
    }
    BitMask *pMask = wantMask ? &mask : nullptr;

    if (info.dataType == Ravu::Double) {
      e = Ravu::Decode(blob, blobSize, pMask, valuesPerPixel, columns, rows, bands, Ravu::Double,
                       data);
    } else {
      // Decode the narrow values into the tail of the bands that the buffer
      // holds, then widen them in place in ascending order. Bands that the
      // buffer lacks stay untouched. (The legacy reader refuses missing bands
      // by itself, so it is asked for all of them.)
      const int numBands = info.version > 0 ? std::min(bands, info.bands) : bands;
      const uint64_t n = static_cast<uint64_t>(valuesPerPixel) * columns * rows * numBands;
      static const size_t kTypeSize[] = {1, 1, 2, 2, 4, 4, 4, 8};
      const size_t s = kTypeSize[info.dataType];
      unsigned char *tail = reinterpret_cast<unsigned char *>(data) + (8 - s) * n;
      // The legacy reader leaves invalid pixels unwritten: cleared first, they
      // widen to 0 (as in current-format blobs) rather than to whatever bytes
      // of the caller's doubles lay in the tail.
      if (info.version == 0)
        std::memset(tail, 0, s * n);
      e = Ravu::Decode(blob, blobSize, pMask, valuesPerPixel, columns, rows, numBands,
                       info.dataType, tail);
      if (e == ErrCode::Success)
        e = Ravu::ConvertToDouble(tail, info.dataType, n, data);
    }
    if (e == ErrCode::Success && wantMask)
      MaskToBytes(mask, validBytes);
    else if (e == ErrCode::Success && allValid)
      std::memset(validBytes, 1, static_cast<size_t>(columns) * rows);
    return Status(e);
  });
}

} // extern "C"
