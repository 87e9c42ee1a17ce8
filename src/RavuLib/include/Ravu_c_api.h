/* libRavuLib: error-bounded raster codec, C interface.
 *
 * A raster of rows x columns pixels, valuesPerPixel values per pixel, in one
 * or more bands, is stored as one self-describing blob per band, which
 * records the maximum error e it was coded with. A decoded value differs from
 * the value encoded by:
 *   - integer types: at most e (lossless for any error below 1);
 *   - Float: at most e plus half an ulp of the value (half the float spacing
 *     at the larger of the two values), and never more than 2 e (to within
 *     the double rounding, some 2^-50 of the value): the reader restores the
 *     value in double, within e, and rounds it to the nearest float, which is
 *     no farther from that double than the value encoded is;
 *   - Double: at most e, exceeded only through the rounding of the double
 *     arithmetic that restores it, and so only for values (almost) exactly
 *     halfway between two levels: in practice by less than one ulp of the
 *     largest magnitude in the value's tile; the encoder keeps no coding
 *     that would exceed it by more than 4 ulps of the band's largest
 *     magnitude (plus e x 2^-50).
 * In practice an error far below the values' own float resolution buys
 * little: below half the float spacing around the values they come back
 * exactly as they were, and a smaller error only makes the blob larger.
 * Value (band, row, column, k) lives at index
 * ((band * rows + row) * columns + column) * valuesPerPixel + k.
 * Validity is one byte per pixel (rows x columns bytes, shared by all bands):
 * on encode 0 is invalid and anything else valid, a null pointer means all
 * valid; on decode the library writes 1 or 0, and only when the call succeeds.
 *
 * Every function returns a status (RAVU_SUCCESS and the others below). */
#ifndef RAVU_C_API_H
#define RAVU_C_API_H

#if defined(_WIN32)
#if defined(RAVULIB_BUILDING)
#define RAVU_EXTERN __declspec(dllexport)
#elif defined(RAVULIB_STATIC)
#define RAVU_EXTERN
#else
#define RAVU_EXTERN __declspec(dllimport)
#endif
#else
#define RAVU_EXTERN __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Status codes (unsigned 32-bit). */
#define RAVU_SUCCESS 0u          /* done */
#define RAVU_FAILURE 1u          /* a coding step failed, bands disagree, a blob is corrupt */
#define RAVU_INVALID_ARGUMENT 2u /* an argument check failed, or an unsupported version or type */
#define RAVU_BUFFER_TOO_SMALL 3u /* the output buffer on encode, or a blob too short */

/* Value types (dataType argument). */
#define RAVU_DT_CHAR 0u /* signed 8-bit */
#define RAVU_DT_UCHAR 1u
#define RAVU_DT_SHORT 2u
#define RAVU_DT_USHORT 3u
#define RAVU_DT_INT 4u /* 32-bit */
#define RAVU_DT_UINT 5u
#define RAVU_DT_FLOAT 6u
#define RAVU_DT_DOUBLE 7u

/* Slots of ravu_getBlobInfo. */
#define RAVU_INFO_VERSION 0
#define RAVU_INFO_DATATYPE 1
#define RAVU_INFO_VALUES_PER_PIXEL 2
#define RAVU_INFO_COLUMNS 3
#define RAVU_INFO_ROWS 4
#define RAVU_INFO_BANDS 5
#define RAVU_INFO_NUM_VALID_PIXELS 6
#define RAVU_INFO_BLOB_SIZE 7
#define RAVU_INFO_SLOT_COUNT 8
#define RAVU_RANGE_ZMIN 0
#define RAVU_RANGE_ZMAX 1
#define RAVU_RANGE_MAX_Z_ERROR 2
#define RAVU_RANGE_SLOT_COUNT 3

/* Exact number of bytes that ravu_encode writes for the same arguments. */
RAVU_EXTERN unsigned int ravu_computeCompressedSize(const void *data, unsigned int dataType,
                                                    int valuesPerPixel, int columns, int rows,
                                                    int bands, const unsigned char *validBytes,
                                                    double maxZError, unsigned int *numBytes);

/* As ravu_computeCompressedSize for blob format version 2 to 5; a negative
 * version selects the default (5). */
RAVU_EXTERN unsigned int ravu_computeCompressedSizeForVersion(
    const void *data, int version, unsigned int dataType, int valuesPerPixel, int columns, int rows,
    int bands, const unsigned char *validBytes, double maxZError, unsigned int *numBytes);

/* Encodes all bands, one blob after another, into outBuffer. maxZError is the
 * largest error allowed per value; for the integer types anything below 1 is
 * lossless, and 777 lets the encoder choose the error itself.
 * *numBytesWritten: on status 0 the bytes of all band blobs. When an
 * argument check fails (status 2 for a null pointer, a data type above 7, a
 * count below 1, a band of 2^31 values or more, a negative maxZError or a NaN
 * one for Float and Double, outBufferSize 0) it is left as it was; on every
 * later refusal (an unsupported version, several values per pixel below
 * version 4, a failed band, a buffer too small) it is set to 0, and the blobs
 * of the bands before the failing one stay in outBuffer. No byte of
 * outBuffer past the bytes reported on status 0 changes, nor, on any other
 * status, past outBufferSize (the room of the band that did not fit may hold
 * part of its coding). */
RAVU_EXTERN unsigned int ravu_encode(const void *data, unsigned int dataType, int valuesPerPixel,
                                     int columns, int rows, int bands,
                                     const unsigned char *validBytes, double maxZError,
                                     unsigned char *outBuffer, unsigned int outBufferSize,
                                     unsigned int *numBytesWritten);

RAVU_EXTERN unsigned int ravu_encodeForVersion(const void *data, int version, unsigned int dataType,
                                               int valuesPerPixel, int columns, int rows, int bands,
                                               const unsigned char *validBytes, double maxZError,
                                               unsigned char *outBuffer, unsigned int outBufferSize,
                                               unsigned int *numBytesWritten);

/* Describes the band blobs at the start of blob without decoding them.
 * infoSlots receive version, dataType, valuesPerPixel, columns, rows, bands,
 * numValidPixels, blobSize (slots past 8 are set to 0); rangeSlots receive
 * zMin, zMax, maxZError over all bands. Either array may be null. */
RAVU_EXTERN unsigned int ravu_getBlobInfo(const unsigned char *blob, unsigned int blobSize,
                                          unsigned int *infoSlots, double *rangeSlots,
                                          int infoSlotCount, int rangeSlotCount);

/* Decodes up to bands band blobs into data, values of type dataType. Bands
 * missing from the buffer are left untouched. */
RAVU_EXTERN unsigned int ravu_decode(const unsigned char *blob, unsigned int blobSize,
                                     unsigned char *validBytes, int valuesPerPixel, int columns,
                                     int rows, int bands, unsigned int dataType, void *data);

/* Decodes into doubles, whatever the blobs' value type; data holds
 * valuesPerPixel x columns x rows x bands doubles and needs no extra room. */
RAVU_EXTERN unsigned int ravu_decodeToDouble(const unsigned char *blob, unsigned int blobSize,
                                             unsigned char *validBytes, int valuesPerPixel,
                                             int columns, int rows, int bands, double *data);

#ifdef __cplusplus
}
#endif

#endif /* RAVU_C_API_H */
