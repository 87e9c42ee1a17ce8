// One band blob of the current format ("Ravu2 "): header, mask block,
// Fletcher-32 checksum and the body drivers that write and read the values.
#pragma once

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "BitMask.h"
#include "BitStuffer2.h"
#include "DecodeKernels.h"
#include "Defines.h"

namespace RavuNS {

class RAVU_CLASS Ravu2 {
public:
  enum DataType : int { Char = 0, UChar, Short, UShort, Int, UInt, Float, Double };
  enum ImageEncodeMode : int { Tiles = 0, DeltaHuffman, PlainHuffman };

  // Header of one band blob. Stored in this order, less the fields its version
  // lacks: checksum from version 3, valuesPerPixel from version 4.
  struct HeaderInfo {
    int version = 0;
    unsigned int checksum = 0;
    int rows = 0;
    int columns = 0;
    int valuesPerPixel = 0;
    int numValidPixels = 0;
    int tileSize = 0;
    int blobSize = 0;
    DataType dataType = Char;
    double maxZError = 0;
    double zMin = 0;
    double zMax = 0;
  };

  static constexpr int kCurrentVersion = 5;

  // Bytes written ahead of the blob they belong to. The buffer is not cleared
  // when it grows: only the pages written to are ever touched. Given where
  // the blob will stand and the room it has there (blobStart, blobRoom), the
  // size computation may write the tiles in place, where the blob's tiles
  // begin (target), up to targetRoom bytes from there: no further than the
  // blob's coded part can reach whatever coding is chosen, nor than the
  // room. While tiles of 16 may still win (the tiles so far take fewer than
  // keepUntil bytes) the tiles are kept in the buffer; then they are moved
  // to target and written on there (inPlace).
  struct ByteBuffer {
    std::unique_ptr<Byte[]> bytes;
    size_t capacity = 0;
    size_t size = 0;
    Byte *blobStart = nullptr;
    size_t blobRoom = 0;
    Byte *target = nullptr;
    size_t targetRoom = 0;
    size_t keepUntil = 0;
    bool inPlace = false;
    void Clear() {
      size = 0;
      inPlace = false;
    }
    bool Empty() const { return size == 0; }
    Byte *Data() const { return inPlace ? target : bytes.get(); }
    size_t Room() const { return inPlace ? targetRoom : capacity; }
  };

  Ravu2();
  // As the default, then geometry and mask as Set gives them (no version test).
  Ravu2(int valuesPerPixel, int columns, int rows, const Byte *maskBits = nullptr);
  virtual ~Ravu2();

  // Back to the defaults (version 5, tile size 8); the mask and lists stay.
  void Init();
  // Geometry and validity of every band that follows; without mask bits all
  // pixels are valid. False for several values per pixel below version 4.
  bool Set(int valuesPerPixel, int columns, int rows, const Byte *maskBits = nullptr);
  // Writes blob format version 2 to 5 (2 and 3 only for one value per pixel).
  bool SetEncoderToOldVersion(int version);

  static unsigned int ComputeNumBytesHeaderToWrite(const HeaderInfo &hd);
  static bool WriteHeader(Byte **ppByte, const HeaderInfo &hd);
  // Reads and checks one header; on success cursor and count move past it.
  static bool ReadHeader(const Byte **ppByte, size_t &nBytesRemaining, HeaderInfo &hd);
  // ReadHeader without moving anything of the caller's.
  static bool GetHeaderInfo(const Byte *pByte, size_t blobSize, HeaderInfo &hd);

  bool WriteMask(Byte **ppByte) const;
  bool ReadMask(const Byte **ppByte, size_t &nBytesRemaining);

  // Fletcher-32 over big-endian byte pairs, blocks of 359 words; avx2 (only where the
  // processor has it) sums sixteen words at a time, with the same result.
  static unsigned int ComputeChecksumFletcher32(const Byte *pByte, size_t len,
                                                bool avx2 = false);
  // End of a blob: its length must be blobSize; from version 3 the checksum of
  // bytes 14 to the end goes to offset 10.
  bool DoChecksOnEncode(Byte *pBlobBegin, Byte *pBlobEnd) const;

  // Settles the coding of one band, leaves it on this object and returns the
  // exact size of its blob (0 on failure). Must run right before Encode.
  // With tileBytes, the bytes of the chosen tiles are written there while the
  // tiles are sized, for the Encode that follows to copy (left empty when the
  // band is not coded in tiles).
  template <class T>
  unsigned int ComputeNumBytesNeededToWrite(const T *data, double maxZError, bool encodeMask,
                                            ByteBuffer *tileBytes = nullptr);

  // Writes exactly headerInfo.blobSize bytes and advances the cursor. With
  // tileBytes as the ComputeNumBytesNeededToWrite right before filled them,
  // the tiles are copied from there instead of coded again.
  template <class T>
  bool Encode(const T *data, Byte **ppByte, const ByteBuffer *tileBytes = nullptr);

  // Reads one band blob within its blobSize into data (rows x columns x
  // valuesPerPixel values) and, with maskBits, copies the mask there. On
  // success cursor and count move to the end of the blob.
  template <class T>
  bool Decode(const Byte **ppByte, size_t &nBytesRemaining, T *data, Byte *maskBits = nullptr);

  // Drops the decimal steps whose largest rounding error so far (in units of
  // one step) exceeds maxZError; true while a candidate is left.
  static bool PruneCandidates(std::vector<double> &roundErr, std::vector<double> &zErrCand,
                              std::vector<int> &zFacCand, double maxZError);

  // (quantized value, position) pairs sorted by value.
  static void SortQuantArray(const std::vector<unsigned int> &quantVec,
                             std::vector<std::pair<unsigned int, unsigned int>> &sortedQuantVec);

  const HeaderInfo &GetHeader() const { return headerInfo; }
  const BitMask &GetBitMask() const {
    WriteDeferredMask();
    return bitMask;
  }

  // The DataType code of a value type.
  template <class T> static constexpr DataType GetDataType() {
    if constexpr (std::is_same_v<T, char>)
      return Char;
    else if constexpr (std::is_same_v<T, unsigned char>)
      return UChar;
    else if constexpr (std::is_same_v<T, short>)
      return Short;
    else if constexpr (std::is_same_v<T, unsigned short>)
      return UShort;
    else if constexpr (std::is_same_v<T, int>)
      return Int;
    else if constexpr (std::is_same_v<T, unsigned int>)
      return UInt;
    else if constexpr (std::is_same_v<T, float>)
      return Float;
    else {
      static_assert(std::is_same_v<T, double>, "unsupported value type");
      return Double;
    }
  }

private:
  friend class Ravu2TestAccess;
  friend class Ravu2CoderTestAccess;
  friend class Ravu2HashTestAccess;

  // How one slice of a tile is stored.
  enum BlockEncodeMode { RawValues = 0, BitStuffSimple, BitStuffLut };
  typedef std::vector<std::pair<unsigned int, unsigned int>> SortedQuantVec;

  template <class T> bool WriteMinMaxRanges(const T *data, Byte **ppByte) const;
  template <class T>
  bool ReadMinMaxRanges(const Byte **ppByte, size_t &nBytesRemaining, const T *data);
  template <class T> bool FillConstImage(T *data) const;
  // anyNaN, when given, tells whether some valid value is NaN (float, double).
  template <class T>
  bool ComputeMinMaxRanges(const T *data, std::vector<double> &zMinV, std::vector<double> &zMaxV,
                           bool *anyNaN = nullptr) const;

  // Float and double: raises a small error to half a decimal step on which
  // every valid value lies; true when it raised maxZError.
  template <class T> bool TryRaiseMaxZError(const T *data, double &maxZError) const;
  // Integer types: an error at the top of the bit planes that behave like
  // noise (request 777); false when it cannot decide.
  template <class T>
  bool TryBitPlaneCompression(const T *data, double noiseLevel, double &maxZError) const;

  // Tile coder. WriteTiles sizes (*ppByte null) or writes the tiles; with
  // out, it sizes them and writes them to out, which grows to fit.
  template <class T>
  bool WriteTiles(const T *data, Byte **ppByte, int &numBytes, ByteBuffer *out = nullptr) const;
  template <class T> bool ReadTiles(const Byte **ppByte, size_t &nBytesRemaining, T *data) const;
  // The valid values of value index iDim in a tile, to dataBuf, and their
  // statistics; with gatheredCount >= 0 they are there already, that many.
  // Range and equal neighbours of a slice found while its tile was gathered.
  template <class T> struct KnownStats {
    T lo, hi;
    int same;
  };
  template <class T>
  bool GetValidDataAndStats(const T *data, int i0, int i1, int j0, int j1, int iDim, T *dataBuf,
                            T &zMinA, T &zMaxA, int &numValidPixel, bool &tryLut,
                            int gatheredCount = -1, const KnownStats<T> *known = nullptr) const;
  // The valid values of every value index of a tile in one walk over its
  // pixels, index m to tileBuf + m * stride; returns their count per index.
  template <class T>
  int GatherTile(const T *data, int i0, int i1, int j0, int j1, T *tileBuf, size_t stride) const;
  template <class T>
  int NumBytesTile(int numValidPixel, T zMin, T zMax, DataType dtZ, bool tryLut,
                   BlockEncodeMode &blockEncodeMode, const SortedQuantVec &sortedQuantVec) const;
  template <class T>
  bool WriteTile(const T *dataBuf, int num, Byte **ppByte, int &numBytesWritten, int j0, T zMin,
                 T zMax, DataType dtZ, bool bDiffEnc, const std::vector<unsigned int> &quantVec,
                 BlockEncodeMode blockEncodeMode, const SortedQuantVec &sortedQuantVec) const;
  // The header and block of a float or double slice of value index k, `rows` rows of
  // `width` values, whose values the group kernels restore (see ReadTiles): to tile, with the
  // cursor moved past the tile; false, with nothing read, for any other tile.
  // A slice of value index k > 0 may be a delta slice.
  bool ParseGroupTile(const Byte **ppByte, size_t &nBytesRemaining, int rows, int width, int j0,
                      int k, GroupTile &tile) const;
  template <class T>
  bool ReadTile(const Byte **ppByte, size_t &nBytesRemaining, T *data, int i0, int i1, int j0,
                int j1, int iDim, std::vector<unsigned int> &bufferVec) const;
  template <class T>
  static bool ComputeDiffSliceInt(const T *data, const T *dataPrev, int num,
                                  bool bCheckForIntOverflow, double maxZError,
                                  std::vector<int> &diffVec, int &zMin, int &zMax, bool &tryLut);
  // avx2: the fast kernels take their AVX2 forms.
  template <class T>
  static bool ComputeDiffSliceFlt(const T *data, const T *dataPrev, int num,
                                  bool bCheckForFltRndErr, double maxZError,
                                  std::vector<T> &diffVec, T &zMin, T &zMax, bool &tryLut,
                                  bool avx2 = false);
  // The largest finite magnitude among the band's valid values (0 when none).
  template <class T> double LargestFiniteMagnitude(const T *data) const;
  // The reader's clamp of restored values of value index k: header zMax, or
  // the index's own maximum from version 4 with several values per pixel.
  bool ClampValueOf(int k, double &zc) const;
  // The slice form stored in bits 0-1 of a slice's header byte.
  template <class T> int SliceForm(int num, T zMin, T zMax, BlockEncodeMode blockEncodeMode) const;
  // Float blobs whose values span a range a float cannot hold to 1/8 of the
  // error: differences must then pass a rounding test.
  bool NeedsFloatRoundingTest() const;

  // Huffman coding of 8-bit bands at error 0.5.
  template <class T>
  void ComputeHistoForHuffman(const T *data, std::vector<int> &histo,
                              std::vector<int> &deltaHisto) const;
  template <class T>
  bool ComputeHuffmanCodes(const T *data, int &numBytes, ImageEncodeMode &imageEncodeModeOut,
                           std::vector<std::pair<unsigned short, unsigned int>> &codes) const;
  template <class T> bool EncodeHuffman(const T *data, Byte **ppByte) const;
  template <class T>
  bool DecodeHuffman(const Byte **ppByte, size_t &nBytesRemaining, T *data) const;

  int64_t NumPixels() const { return static_cast<int64_t>(headerInfo.rows) * headerInfo.columns; }
  bool MinMaxAllEqual() const;
  bool HasByteForImageEncodeMode() const;

  int tileSize = 8;
  int maxQuantizedValue = 0;
  // What the processor runs, asked once when the object is made; the kernels below and the
  // encoder's (cpu.avx2: their AVX2 forms) and the checksum's follow it.
  CpuFeatures cpu = QueryCpuFeatures();
  // The decoder leaves the bytes of an all-valid mask unwritten (deferredAllValid) until they
  // are read: every pixel valid needs no mask look-up, and the bytes would cost a write of the
  // whole mask per band.
  mutable BitMask bitMask;
  mutable bool deferredAllValid = false;
  void WriteDeferredMask() const {
    if (deferredAllValid)
      bitMask.SetAllValid();
    deferredAllValid = false;
  }
  HeaderInfo headerInfo;
  // The tile reader's kernels for runs of float or double tiles, chosen for this processor
  // when the object is made.
  RestoreTilesFn<float> restoreTilesFloat = ChooseRestoreTiles<float>(cpu);
  RestoreTilesFn<double> restoreTilesDouble = ChooseRestoreTiles<double>(cpu);
  RestorePixelTileFn<float> restorePixelTileFloat = ChooseRestorePixelTile<float>(cpu);
  RestorePixelTileFn<double> restorePixelTileDouble = ChooseRestorePixelTile<double>(cpu);
  BitStuffer2 bitStuffer2; // the tile coder's, its scratch lists reused from tile to tile
  bool encodeMask = true;
  bool writeRawOneSweep = false;
  ImageEncodeMode imageEncodeMode = Tiles;
  std::vector<double> zMinVec;
  std::vector<double> zMaxVec;
  std::vector<std::pair<unsigned short, unsigned int>> huffmanCodes; // (length, code) per symbol
};

} // namespace RavuNS
