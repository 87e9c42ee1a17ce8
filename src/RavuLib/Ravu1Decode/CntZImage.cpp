// Legacy blob reader: header, count part (constant, run-length-coded bit mask
// or count tiles) and z part (z tiles), each part read within its own bytes.
#include "Ravu1Decode/CntZImage.h"

#include "RLE.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <exception>

namespace RavuNS {

namespace {

const int kVersion = 11;
const int kImageType = 8;
const int kMaxSize = 20000; // largest width or height of a legacy blob
const size_t kTypeStringBytes = 10;
const size_t kHeaderBytes = kTypeStringBytes + 4 * 4 + 8; // 34

template <class V> bool readValue(const Byte *&ptr, size_t &nRemaining, V &v) {
  if (nRemaining < sizeof(V))
    return false;
  memcpy(&v, ptr, sizeof(V));
  ptr += sizeof(V);
  nRemaining -= sizeof(V);
  return true;
}

struct PartHeader {
  int numTilesVert = 0;
  int numTilesHori = 0;
  int numBytes = 0;
  float maxValInImg = 0;
};

// Reads a part header and checks its byte count against the bytes left.
bool readPartHeader(const Byte *&ptr, size_t &nRemaining, PartHeader &ph) {
  if (!readValue(ptr, nRemaining, ph.numTilesVert) ||
      !readValue(ptr, nRemaining, ph.numTilesHori) || !readValue(ptr, nRemaining, ph.numBytes) ||
      !readValue(ptr, nRemaining, ph.maxValInImg))
    return false;
  return ph.numBytes >= 0 && static_cast<size_t>(ph.numBytes) <= nRemaining;
}

// Double to float as the hardware rounds it, with overflow going to infinity
// explicitly (a double beyond the float range is no valid conversion source).
float toFloat(double d) {
  const double kRoundsToInf = 0x1p128 - 0x1p103; // FLT_MAX plus half its ulp
  if (d >= kRoundsToInf)
    return INFINITY;
  if (d <= -kRoundsToInf)
    return -INFINITY;
  return static_cast<float>(d);
}

float cntFromStuffed(float offset, unsigned int value) {
  return toFloat(static_cast<double>(offset) + static_cast<double>(value));
}

// The value of a quantized z, computed in double, rounded to float, then
// clipped to the part's largest value.
float zFromStuffed(float offset, unsigned int value, double maxZError, float maxZInImg) {
  const float z = toFloat(static_cast<double>(offset) + value * 2 * maxZError);
  return std::min(z, maxZInImg);
}

// Width in bytes of a tile's offset, from bits 6 and 7 of its flag byte; 0 for
// the invalid code 3.
int offsetBytes(Byte flag) {
  const int code = flag >> 6;
  return code == 0 ? 4 : code == 1 ? 2 : code == 2 ? 1 : 0;
}

// Visits the tiles of a part in their stored order, tile row by tile row: with
// H = height / numTilesVert, tile rows 0 .. numTilesVert - 1 have H rows and a
// last one the remainder (likewise for columns); empty tiles are skipped. A
// tile count of 0 or one above the image's size is refused before any division
// (so the loop is bounded by the image); a negative count gives no tiles.
template <class F>
bool forEachTile(int height, int width, int numTilesVert, int numTilesHori, F &&readTile) {
  if (numTilesVert == 0 || numTilesHori == 0)
    return false;
  if (numTilesVert < 0 || numTilesHori < 0)
    return true;
  if (numTilesVert > height || numTilesHori > width)
    return false;

  const int tileH = height / numTilesVert;
  const int tileW = width / numTilesHori;
  for (int iTile = 0; iTile <= numTilesVert; iTile++) {
    const int i0 = iTile * tileH;
    const int i1 = iTile < numTilesVert ? i0 + tileH : height;
    if (i1 == i0)
      continue;
    for (int jTile = 0; jTile <= numTilesHori; jTile++) {
      const int j0 = jTile * tileW;
      const int j1 = jTile < numTilesHori ? j0 + tileW : width;
      if (j1 == j0)
        continue;
      if (!readTile(i0, i1, j0, j1))
        return false;
    }
  }
  return true;
}

uint64_t popCount(uint8_t b) {
  static const uint8_t kNibbleBits[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};
  return kNibbleBits[b & 15] + kNibbleBits[b >> 4];
}

// Set bits among bits [first, first + len) of an MSB-first bit array.
uint64_t countBits(const Byte *bits, uint64_t first, uint64_t len) {
  uint64_t count = 0;
  while (len > 0 && (first & 7) != 0) {
    count += (bits[first >> 3] >> (7 - (first & 7))) & 1;
    first++;
    len--;
  }
  const Byte *p = bits + (first >> 3);
  for (; len >= 8; len -= 8)
    count += popCount(*p++);
  for (unsigned int k = 0; k < len; k++)
    count += (*p >> (7 - k)) & 1;
  return count;
}

// Cell states of the description's validity grid (other values: a bit offset).
constexpr uint64_t kCellAllInvalid = ~uint64_t(0);
constexpr uint64_t kCellAllValid = ~uint64_t(0) - 1;

} // namespace

// ---- validity for the description ----

// The count part as a grid of cells (one per tile; one cell for the forms
// without tiles). A cell is all invalid, all valid, or mixed with one bit per
// pixel (row-major within the cell). Mixed cells come only from tiles whose
// bytes hold a value per pixel, and the grid has at most one cell per byte of
// the part, so the layout stays within a small multiple of the blob's size.
struct CntZImage::CntLayout {

  int width = 0;
  int height = 0;
  int tileH = 0; // rows of a cell; the last cell row has the remaining rows
  int tileW = 0;
  int gridRows = 0;
  int gridCols = 0;
  std::vector<uint64_t>
      cells; // kCellAllInvalid, kCellAllValid, or the first bit of the cell in bits
  std::vector<Byte> bits;
  uint64_t numValid = 0;

  bool init(int w, int h, int tilesVert, int tilesHori, uint64_t maxCells) {
    width = w;
    height = h;
    tileH = h / tilesVert;
    tileW = w / tilesHori;
    gridRows = tilesVert + (h % tilesVert != 0 ? 1 : 0);
    gridCols = tilesHori + (w % tilesHori != 0 ? 1 : 0);
    const uint64_t numCells = static_cast<uint64_t>(gridRows) * static_cast<uint64_t>(gridCols);
    if (numCells > maxCells) // every tile takes at least one byte
      return false;
    cells.assign(numCells, kCellAllInvalid);
    bits.clear();
    numValid = 0;
    return true;
  }

  int cellTop(int gr) const { return gr * tileH; }
  int cellBottom(int gr) const { return gr == gridRows - 1 ? height : (gr + 1) * tileH; }
  int cellLeft(int gc) const { return gc * tileW; }
  int cellRight(int gc) const { return gc == gridCols - 1 ? width : (gc + 1) * tileW; }

  // Valid pixels in rows [i0, i1) and columns [j0, j1).
  uint64_t countValid(int i0, int i1, int j0, int j1) const {
    const int gr0 = std::min(i0 / tileH, gridRows - 1);
    const int gr1 = std::min((i1 - 1) / tileH, gridRows - 1);
    const int gc0 = std::min(j0 / tileW, gridCols - 1);
    const int gc1 = std::min((j1 - 1) / tileW, gridCols - 1);
    uint64_t count = 0;
    for (int gr = gr0; gr <= gr1; gr++) {
      const int top = cellTop(gr);
      const int r0 = std::max(i0, top);
      const int r1 = std::min(i1, cellBottom(gr));
      for (int gc = gc0; gc <= gc1; gc++) {
        const int left = cellLeft(gc);
        const int c0 = std::max(j0, left);
        const int c1 = std::min(j1, cellRight(gc));
        const uint64_t cell = cells[static_cast<size_t>(gr) * gridCols + gc];
        if (cell == kCellAllInvalid)
          continue;
        if (cell == kCellAllValid) {
          count += static_cast<uint64_t>(r1 - r0) * static_cast<uint64_t>(c1 - c0);
          continue;
        }
        const uint64_t cellW = static_cast<uint64_t>(cellRight(gc) - left);
        for (int r = r0; r < r1; r++)
          count += countBits(bits.data(), cell + (r - top) * cellW + (c0 - left), c1 - c0);
      }
    }
    return count;
  }
};

// ---- CntZImage ----

CntZImage::CntZImage() {
  type_ = kImageType;
}

CntZImage::~CntZImage() = default;

unsigned int CntZImage::computeNumBytesNeededToReadHeader(bool onlyZPart) {
  unsigned int cnt = static_cast<unsigned int>(kTypeStringBytes);
  cnt += onlyZPart ? 41 : 57;
  return cnt;
}

bool CntZImage::resizeFill0(int width, int height) {
  if (width <= 0 || height <= 0)
    return false;
  if (width != width_ || height != height_ || !data_) {
    if (!allocate(width, height))
      return false;
  }
  memset(static_cast<void *>(data_), 0,
         static_cast<size_t>(width) * static_cast<size_t>(height) * sizeof(CntZ));
  return true;
}

bool CntZImage::readFlt(const Byte **ppByte, size_t &nBytesRemaining, float &z, int numBytes) {
  const Byte *ptr = *ppByte;
  if (numBytes == 1) {
    int8_t c;
    if (!readValue(ptr, nBytesRemaining, c))
      return false;
    z = c;
  } else if (numBytes == 2) {
    int16_t s;
    if (!readValue(ptr, nBytesRemaining, s))
      return false;
    z = s;
  } else if (numBytes == 4) {
    if (!readValue(ptr, nBytesRemaining, z))
      return false;
  } else {
    return false;
  }
  *ppByte = ptr;
  return true;
}

int CntZImage::numBytesFlt(float z) {
  if (z >= -128 && z <= 127 && z == static_cast<float>(static_cast<int8_t>(z)))
    return 1;
  if (z >= -32768 && z <= 32767 && z == static_cast<float>(static_cast<int16_t>(z)))
    return 2;
  return 4;
}

bool CntZImage::readHeader(const Byte **ppByte, size_t &nBytesRemaining, double maxZError) {
  const Byte *ptr = *ppByte;
  size_t nRemaining = nBytesRemaining;
  const std::string typeStr = getTypeString();
  if (nRemaining < kHeaderBytes || memcmp(ptr, typeStr.data(), kTypeStringBytes) != 0)
    return false;
  ptr += kTypeStringBytes;
  nRemaining -= kTypeStringBytes;

  HeaderInfo hd;
  readValue(ptr, nRemaining, hd.version);
  readValue(ptr, nRemaining, hd.type);
  readValue(ptr, nRemaining, hd.height);
  readValue(ptr, nRemaining, hd.width);
  readValue(ptr, nRemaining, hd.maxZError);

  // A NaN error bound passes no comparison; it is refused with the too large ones.
  if (hd.version != kVersion || hd.type != type_ || hd.height > kMaxSize || hd.width > kMaxSize ||
      !(hd.maxZError <= maxZError))
    return false;

  headerInfo_ = hd;
  *ppByte = ptr;
  nBytesRemaining = nRemaining;
  return true;
}

bool CntZImage::read(const Byte **ppByte, size_t &nBytesRemaining, double maxZError,
                     bool onlyHeader, bool onlyZPart) {
  if (!ppByte || !*ppByte)
    return false;
  try {
    return readBlob(ppByte, nBytesRemaining, maxZError, onlyHeader, onlyZPart);
  } catch (const std::exception &) { // allocation failure of a temporary
    return false;
  }
}

bool CntZImage::readBlob(const Byte **ppByte, size_t &nBytesRemaining, double maxZError,
                         bool onlyHeader, bool onlyZPart) {
  const Byte *ptr = *ppByte;
  size_t nRemaining = nBytesRemaining;
  if (!readHeader(&ptr, nRemaining, maxZError))
    return false;

  if (onlyHeader) {
    *ppByte = ptr;
    nBytesRemaining = nRemaining;
    return true;
  }

  if (onlyZPart) {
    if (!data_) // no count part was read before
      return false;
  } else {
    allValid_ = false;
    if (!resizeFill0(headerInfo_.width, headerInfo_.height))
      return false;

    PartHeader ph;
    if (!readPartHeader(ptr, nRemaining, ph))
      return false;
    const size_t numBytes = static_cast<size_t>(ph.numBytes);
    if (ph.numTilesVert == 0 && ph.numTilesHori == 0) {
      if (numBytes == 0) { // every count is the part's largest value
        const size_t num = static_cast<size_t>(width_) * static_cast<size_t>(height_);
        for (size_t k = 0; k < num; k++)
          data_[k].cnt = ph.maxValInImg;
        allValid_ = ph.maxValInImg > 0;
      } else if (!readCntMask(ptr, numBytes)) {
        return false;
      }
    } else if (!readTiles(false, headerInfo_.maxZError, ph.numTilesVert, ph.numTilesHori,
                          ph.maxValInImg, ptr, numBytes)) {
      return false;
    }
    ptr += numBytes;
    nRemaining -= numBytes;
  }

  PartHeader ph;
  if (!readPartHeader(ptr, nRemaining, ph))
    return false;
  const size_t numBytes = static_cast<size_t>(ph.numBytes);
  if (!readTiles(true, headerInfo_.maxZError, ph.numTilesVert, ph.numTilesHori, ph.maxValInImg, ptr,
                 numBytes))
    return false;
  ptr += numBytes;
  nRemaining -= numBytes;

  dataVec_.clear();
  *ppByte = ptr;
  nBytesRemaining = nRemaining;
  return true;
}

// Decodes the run-length-coded mask of numPixels bits held in the nBytes of a
// count part. Nothing is allocated before the stream is known to be long
// enough: a stream of s bytes yields at most 32767 bytes per 3 of its bytes.
bool CntZImage::decodeMaskRLE(const Byte *bArr, size_t nBytes, uint64_t numPixels,
                              std::vector<Byte> &mask) {
  const uint64_t maskBytes = (numPixels + 7) / 8;
  if (nBytes < 2 || maskBytes > (static_cast<uint64_t>(nBytes) / 3 + 1) * 32767)
    return false;
  mask.assign(static_cast<size_t>(maskBytes), 0);
  return RLE::decompress(bArr, nBytes, mask.data(), mask.size());
}

// Decodes the run-length-coded bit mask of the count part: count 1 where the
// pixel's bit is set, 0 elsewhere.
bool CntZImage::readCntMask(const Byte *bArr, size_t nBytes) {
  const size_t num = static_cast<size_t>(width_) * static_cast<size_t>(height_);
  std::vector<Byte> mask;
  if (!decodeMaskRLE(bArr, nBytes, num, mask))
    return false;
  for (size_t k = 0; k < num; k++)
    data_[k].cnt = (mask[k >> 3] & (128 >> (k & 7))) ? 1.0f : 0.0f;
  return true;
}

bool CntZImage::readTiles(bool zPart, double maxZErrorInBlob, int numTilesVert, int numTilesHori,
                          float maxValInImg, const Byte *bArr, size_t nBytes) {
  const Byte *ptr = bArr;
  size_t nRemaining = nBytes;
  return forEachTile(
      height_, width_, numTilesVert, numTilesHori, [&](int i0, int i1, int j0, int j1) {
        return zPart ? readZTile(&ptr, nRemaining, i0, i1, j0, j1, maxZErrorInBlob, maxValInImg)
                     : readCntTile(&ptr, nRemaining, i0, i1, j0, j1);
      });
}

bool CntZImage::readCntTile(const Byte **ppByte, size_t &nBytesRemaining, int i0, int i1, int j0,
                            int j1) {
  const Byte *ptr = *ppByte;
  size_t nRemaining = nBytesRemaining;
  Byte flag = 0;
  if (!readValue(ptr, nRemaining, flag))
    return false;

  const size_t numPixels = static_cast<size_t>(i1 - i0) * static_cast<size_t>(j1 - j0);
  if (flag == 2) {
    // counts stay 0
  } else if (flag == 3 || flag == 4) {
    const float cnt = flag == 3 ? -1.0f : 1.0f;
    for (int i = i0; i < i1; i++) {
      CntZ *row = data_ + static_cast<size_t>(i) * width_;
      for (int j = j0; j < j1; j++)
        row[j] = CntZ{cnt, 0.0f};
    }
  } else if ((flag & 63) > 4) {
    return false;
  } else if (flag == 0) { // the counts as raw floats
    if (numPixels > nRemaining / sizeof(float))
      return false;
    for (int i = i0; i < i1; i++) {
      CntZ *row = data_ + static_cast<size_t>(i) * width_;
      for (int j = j0; j < j1; j++)
        readValue(ptr, nRemaining, row[j].cnt);
    }
  } else { // offset plus a bit-stuffed block
    float offset = 0;
    unsigned int numValues = 0;
    if (!readFlt(&ptr, nRemaining, offset, offsetBytes(flag)) ||
        !BitStuffer::read(&ptr, nRemaining, dataVec_, numValues) || numValues < numPixels)
      return false;
    const unsigned int *values = dataVec_.empty() ? nullptr : dataVec_.data();
    size_t k = 0;
    for (int i = i0; i < i1; i++) {
      CntZ *row = data_ + static_cast<size_t>(i) * width_;
      for (int j = j0; j < j1; j++, k++)
        row[j].cnt = cntFromStuffed(offset, values ? values[k] : 0);
    }
  }

  *ppByte = ptr;
  nBytesRemaining = nRemaining;
  return true;
}

bool CntZImage::readZTile(const Byte **ppByte, size_t &nBytesRemaining, int i0, int i1, int j0,
                          int j1, double maxZErrorInBlob, float maxZInImg) {
  const Byte *ptr = *ppByte;
  size_t nRemaining = nBytesRemaining;
  Byte flag = 0;
  if (!readValue(ptr, nRemaining, flag))
    return false;
  const int kind = flag & 63;
  if (kind > 3)
    return false;

  if (kind == 0) { // raw floats, one per valid pixel
    for (int i = i0; i < i1; i++) {
      CntZ *row = data_ + static_cast<size_t>(i) * width_;
      for (int j = j0; j < j1; j++)
        if (row[j].cnt > 0 && !readValue(ptr, nRemaining, row[j].z))
          return false;
    }
  } else if (kind == 2) {
    for (int i = i0; i < i1; i++) {
      CntZ *row = data_ + static_cast<size_t>(i) * width_;
      for (int j = j0; j < j1; j++)
        if (row[j].cnt > 0)
          row[j].z = 0;
    }
  } else {
    float offset = 0;
    if (!readFlt(&ptr, nRemaining, offset, offsetBytes(flag)))
      return false;
    if (kind == 3) {
      for (int i = i0; i < i1; i++) {
        CntZ *row = data_ + static_cast<size_t>(i) * width_;
        for (int j = j0; j < j1; j++)
          if (row[j].cnt > 0)
            row[j].z = offset;
      }
    } else { // kind 1: offset plus quantized values of the valid pixels
      size_t numValid = static_cast<size_t>(i1 - i0) * static_cast<size_t>(j1 - j0);
      if (!allValid_) {
        numValid = 0;
        for (int i = i0; i < i1; i++) {
          const CntZ *row = data_ + static_cast<size_t>(i) * width_;
          for (int j = j0; j < j1; j++)
            numValid += row[j].cnt > 0;
        }
      }
      unsigned int numValues = 0;
      if (!BitStuffer::read(&ptr, nRemaining, dataVec_, numValues) || numValues < numValid)
        return false;
      const unsigned int *values = dataVec_.empty() ? nullptr : dataVec_.data();
      size_t k = 0;
      for (int i = i0; i < i1; i++) {
        CntZ *row = data_ + static_cast<size_t>(i) * width_;
        for (int j = j0; j < j1; j++) {
          if (allValid_ || row[j].cnt > 0) {
            row[j].z = zFromStuffed(offset, values ? values[k] : 0, maxZErrorInBlob, maxZInImg);
            k++;
          }
        }
      }
    }
  }

  *ppByte = ptr;
  nBytesRemaining = nRemaining;
  return true;
}

// ---- description without pixels ----

bool CntZImage::readInfo(const Byte **ppByte, size_t &nBytesRemaining, double maxZError,
                         bool onlyZPart, int64_t &numValidPixels, double &zMin, double &zMax) {
  if (!ppByte || !*ppByte)
    return false;

  const Byte *ptr = *ppByte;
  size_t nRemaining = nBytesRemaining;
  if (!readHeader(&ptr, nRemaining, maxZError))
    return false;

  try {
    if (onlyZPart) {
      if (!layout_)
        return false;
    } else {
      if (headerInfo_.width < 1 || headerInfo_.height < 1)
        return false;
      PartHeader ph;
      if (!readPartHeader(ptr, nRemaining, ph))
        return false;
      if (!readCntLayout(ph.numTilesVert, ph.numTilesHori, ph.maxValInImg, ptr,
                         static_cast<size_t>(ph.numBytes)))
        return false;
      ptr += ph.numBytes;
      nRemaining -= static_cast<size_t>(ph.numBytes);
    }

    PartHeader ph;
    if (!readPartHeader(ptr, nRemaining, ph))
      return false;
    const Byte *ptrTile = ptr;
    size_t nTile = static_cast<size_t>(ph.numBytes);
    double zMinBlob = zMin, zMaxBlob = zMax;
    if (!forEachTile(layout_->height, layout_->width, ph.numTilesVert, ph.numTilesHori,
                     [&](int i0, int i1, int j0, int j1) {
                       return readZTileInfo(&ptrTile, nTile, i0, i1, j0, j1, headerInfo_.maxZError,
                                            ph.maxValInImg, zMinBlob, zMaxBlob);
                     }))
      return false;
    // A z part without tiles (a negative tile count) leaves the values as they
    // were: 0 in a first blob; in a later one those of the blob before, which
    // the caller's running range holds already.
    if ((ph.numTilesVert < 0 || ph.numTilesHori < 0) && !onlyZPart && layout_->numValid > 0) {
      zMinBlob = std::min(zMinBlob, 0.0);
      zMaxBlob = std::max(zMaxBlob, 0.0);
    }
    ptr += ph.numBytes;
    nRemaining -= static_cast<size_t>(ph.numBytes);

    dataVec_.clear();
    numValidPixels = static_cast<int64_t>(layout_->numValid);
    zMin = zMinBlob;
    zMax = zMaxBlob;
  } catch (const std::exception &) { // allocation failure
    return false;
  }

  *ppByte = ptr;
  nBytesRemaining = nRemaining;
  return true;
}

bool CntZImage::readCntLayout(int numTilesVert, int numTilesHori, float maxValInImg,
                              const Byte *bArr, size_t nBytes) {
  const int width = headerInfo_.width;
  const int height = headerInfo_.height;
  if (!layout_)
    layout_.reset(new CntLayout);
  CntLayout &lay = *layout_;

  if (numTilesVert == 0 && numTilesHori == 0) {
    lay.init(width, height, 1, 1, 1);
    if (nBytes == 0) {
      if (maxValInImg > 0) {
        lay.cells[0] = kCellAllValid;
        lay.numValid = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
      }
      return true;
    }
    const uint64_t num = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
    if (!decodeMaskRLE(bArr, nBytes, num, lay.bits))
      return false;
    lay.cells[0] = 0;
    lay.numValid = countBits(lay.bits.data(), 0, num);
    return true;
  }

  if (numTilesVert == 0 || numTilesHori == 0)
    return false;
  if (numTilesVert < 0 || numTilesHori < 0) { // no tiles: no count is above 0
    lay.init(width, height, 1, 1, 1);
    return true;
  }
  if (numTilesVert > height || numTilesHori > width ||
      !lay.init(width, height, numTilesVert, numTilesHori, nBytes))
    return false;

  const Byte *ptr = bArr;
  size_t nRemaining = nBytes;
  return forEachTile(
      height, width, numTilesVert, numTilesHori, [&](int i0, int i1, int j0, int j1) {
        Byte flag = 0;
        if (!readValue(ptr, nRemaining, flag))
          return false;
        const int gr = std::min(i0 / lay.tileH, lay.gridRows - 1);
        const int gc = std::min(j0 / lay.tileW, lay.gridCols - 1);
        uint64_t &cell = lay.cells[static_cast<size_t>(gr) * lay.gridCols + gc];
        const uint64_t numPixels = static_cast<uint64_t>(i1 - i0) * static_cast<uint64_t>(j1 - j0);

        if (flag == 2 || flag == 3) {
          cell = kCellAllInvalid;
          return true;
        }
        if (flag == 4) {
          cell = kCellAllValid;
          lay.numValid += numPixels;
          return true;
        }
        if ((flag & 63) > 4)
          return false;

        const Byte *raw = nullptr;
        float offset = 0;
        const unsigned int *values = nullptr;
        if (flag == 0) {
          if (numPixels > nRemaining / sizeof(float))
            return false;
          raw = ptr;
          ptr += numPixels * sizeof(float);
          nRemaining -= numPixels * sizeof(float);
        } else {
          unsigned int numValues = 0;
          if (!readFlt(&ptr, nRemaining, offset, offsetBytes(flag)) ||
              !BitStuffer::read(&ptr, nRemaining, dataVec_, numValues) || numValues < numPixels)
            return false;
          if (dataVec_.empty()) { // every count is the offset
            cell = offset > 0 ? kCellAllValid : kCellAllInvalid;
            if (offset > 0)
              lay.numValid += numPixels;
            return true;
          }
          values = dataVec_.data();
        }

        // One value per pixel is present: keep a bit per pixel, unless all agree.
        const size_t first = lay.bits.size();
        lay.bits.resize(first + static_cast<size_t>((numPixels + 7) / 8), 0);
        Byte *bits = lay.bits.data() + first;
        uint64_t numValid = 0;
        for (uint64_t k = 0; k < numPixels; k++) {
          float cnt;
          if (raw)
            memcpy(&cnt, raw + k * sizeof(float), sizeof(float));
          else
            cnt = cntFromStuffed(offset, values[k]);
          if (cnt > 0) {
            bits[k >> 3] |= static_cast<Byte>(128 >> (k & 7));
            numValid++;
          }
        }
        lay.numValid += numValid;
        if (numValid == 0 || numValid == numPixels) {
          lay.bits.resize(first);
          cell = numValid == 0 ? kCellAllInvalid : kCellAllValid;
        } else {
          cell = static_cast<uint64_t>(first) * 8;
        }
        return true;
      });
}

bool CntZImage::readZTileInfo(const Byte **ppByte, size_t &nBytesRemaining, int i0, int i1, int j0,
                              int j1, double maxZErrorInBlob, float maxZInImg, double &zMin,
                              double &zMax) {
  const Byte *ptr = *ppByte;
  size_t nRemaining = nBytesRemaining;
  Byte flag = 0;
  if (!readValue(ptr, nRemaining, flag))
    return false;
  const int kind = flag & 63;
  if (kind > 3)
    return false;

  auto take = [&](float z) {
    if (z < zMin)
      zMin = z;
    if (z > zMax)
      zMax = z;
  };
  // The values of a tile are those of its valid pixels in pixel order; for the
  // range their order does not matter, only their number.
  const uint64_t numValid = layout_->countValid(i0, i1, j0, j1);

  if (kind == 0) {
    if (numValid > nRemaining / sizeof(float))
      return false;
    for (uint64_t k = 0; k < numValid; k++) {
      float z = 0;
      if (!readValue(ptr, nRemaining, z))
        return false;
      take(z);
    }
  } else if (kind == 2) {
    if (numValid > 0)
      take(0);
  } else {
    float offset = 0;
    if (!readFlt(&ptr, nRemaining, offset, offsetBytes(flag)))
      return false;
    if (kind == 3) {
      if (numValid > 0)
        take(offset);
    } else {
      unsigned int numValues = 0;
      if (!BitStuffer::read(&ptr, nRemaining, dataVec_, numValues) || numValues < numValid)
        return false;
      if (dataVec_.empty()) {
        if (numValid > 0)
          take(zFromStuffed(offset, 0, maxZErrorInBlob, maxZInImg));
      } else {
        for (uint64_t k = 0; k < numValid; k++)
          take(zFromStuffed(offset, dataVec_[k], maxZErrorInBlob, maxZInImg));
      }
    }
  }

  *ppByte = ptr;
  nBytesRemaining = nRemaining;
  return true;
}

// ---- buffer level ----

int CntZImage::describeBuffer(const Byte *blob, size_t blobSize, BufferInfo &info) {
  info = BufferInfo();
  info.zMin = FLT_MAX;
  info.zMax = -FLT_MAX;
  if (!blob || blobSize < computeNumBytesNeededToReadHeader(false))
    return 1;

  CntZImage image;
  {
    const Byte *ptr = blob;
    size_t n = blobSize;
    if (!image.read(&ptr, n, 1e12, true, false))
      return 1;
  }
  info.columns = image.getHeaderInfo().width;
  info.rows = image.getHeaderInfo().height;
  info.maxZError = image.getHeaderInfo().maxZError;

  const Byte *ptr = blob;
  size_t nRemaining = blobSize;
  for (;;) {
    int64_t numValid = 0;
    if (!image.readInfo(&ptr, nRemaining, 1e12, info.bands > 0, numValid, info.zMin, info.zMax))
      return info.bands > 0 ? 0 : 1;
    if (static_cast<uint64_t>(ptr - blob) > 0x7FFFFFFF) // the total must fit the description
      return 1;
    info.bands++;
    info.blobSize = static_cast<int>(ptr - blob);
    info.numValidPixels = static_cast<int>(numValid);
    if (static_cast<size_t>(info.blobSize) + computeNumBytesNeededToReadHeader(true) >= blobSize)
      return 0;
  }
}

} // namespace RavuNS
