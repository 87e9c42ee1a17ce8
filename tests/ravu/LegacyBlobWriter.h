// A writer of legacy ("CntZImage ") raster blobs for tests and seed corpora,
// built byte by byte from the format's layout: header, count part, z part,
// tiles and bit-stuffed blocks. Every builder returns the bytes it made, so
// hostile blobs are made by editing or cutting them.
#pragma once

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace legacyblob {

using Bytes = std::vector<uint8_t>;

inline void append(Bytes &dst, const Bytes &src) {
  dst.insert(dst.end(), src.begin(), src.end());
}
template <class V> inline void put(Bytes &dst, V v) { // little-endian on the hosts we build for
  uint8_t b[sizeof(V)];
  memcpy(b, &v, sizeof(V));
  dst.insert(dst.end(), b, b + sizeof(V));
}

inline int bitLength(uint32_t v) {
  int n = 0;
  while (v) {
    n++;
    v >>= 1;
  }
  return n;
}

// Count width code of a block holding n values: 2 (1 byte) below 256, 1 (2 bytes)
// below 65536, else 0 (4 bytes).
inline int countCodeFor(uint64_t n) {
  return n < 256 ? 2 : n < 65536 ? 1 : 0;
}

// The data bytes of n values of b bits, in the legacy order: 32-bit words filled
// from their top bit down, stored little-endian, the last partly used word
// shifted down and cut to its ceil(r / 8) used bytes.
inline Bytes packLegacyBits(const std::vector<uint32_t> &values, int numBits) {
  const uint64_t totalBits = static_cast<uint64_t>(values.size()) * numBits;
  std::vector<uint32_t> words((totalBits + 31) / 32, 0);
  uint64_t pos = 0;
  for (uint32_t v : values) {
    for (int k = numBits - 1; k >= 0; k--, pos++) // most significant bit first
      if ((v >> k) & 1)
        words[pos / 32] |= 1u << (31 - pos % 32);
  }
  Bytes out;
  for (size_t w = 0; w < words.size(); w++) {
    const unsigned int r = static_cast<unsigned int>(totalBits % 32);
    if (w + 1 == words.size() && r != 0) {
      const unsigned int used = (r + 7) / 8;
      const uint32_t shifted = words[w] >> (8 * (4 - used));
      for (unsigned int i = 0; i < used; i++)
        out.push_back(static_cast<uint8_t>(shifted >> (8 * i)));
    } else {
      put(out, words[w]);
    }
  }
  return out;
}

// A legacy bit-stuffed block. numBits < 0 takes the bit length of the largest
// value; countCode < 0 the narrowest count width. count overrides the stored
// count (values.size() by default) without changing the data.
inline Bytes bitStuffedBlock(const std::vector<uint32_t> &values, int numBits = -1,
                             int countCode = -1, int64_t count = -1) {
  if (numBits < 0) {
    uint32_t maxV = 0;
    for (uint32_t v : values)
      maxV = std::max(maxV, v);
    numBits = bitLength(maxV);
  }
  const uint64_t n = count >= 0 ? static_cast<uint64_t>(count) : values.size();
  if (countCode < 0)
    countCode = countCodeFor(n);
  Bytes out;
  out.push_back(static_cast<uint8_t>((numBits & 63) | (countCode << 6)));
  if (countCode == 0)
    put(out, static_cast<uint32_t>(n));
  else if (countCode == 1)
    put(out, static_cast<uint16_t>(n));
  else if (countCode == 2)
    put(out, static_cast<uint8_t>(n));
  if (numBits > 0 && numBits < 32)
    append(out, packLegacyBits(values, numBits));
  return out;
}

// The fixed header (34 bytes).
inline Bytes header(int height, int width, double maxZError, int version = 11, int type = 8,
                    const std::string &typeString = "CntZImage ") {
  Bytes out(typeString.begin(), typeString.end());
  put(out, static_cast<int32_t>(version));
  put(out, static_cast<int32_t>(type));
  put(out, static_cast<int32_t>(height));
  put(out, static_cast<int32_t>(width));
  put(out, maxZError);
  return out;
}

const int64_t kBodySize = INT64_MIN;

// A count or z part: 16-byte part header, then the part bytes. numBytes
// overrides the stored byte count (the size of body by default).
inline Bytes part(int tilesVert, int tilesHori, float maxValue, const Bytes &body,
                  int64_t numBytes = kBodySize) {
  Bytes out;
  put(out, static_cast<int32_t>(tilesVert));
  put(out, static_cast<int32_t>(tilesHori));
  put(out,
      static_cast<int32_t>(numBytes == kBodySize ? static_cast<int64_t>(body.size()) : numBytes));
  put(out, maxValue);
  append(out, body);
  return out;
}

// Offset of a tile: 4 bytes float, 2 bytes signed 16-bit or 1 byte signed 8-bit.
inline Bytes offsetField(float v, int numBytes) {
  Bytes out;
  if (numBytes == 1)
    put(out, static_cast<int8_t>(v));
  else if (numBytes == 2)
    put(out, static_cast<int16_t>(v));
  else
    put(out, v);
  return out;
}
// Bits 6 and 7 of a flag byte for an offset of that width.
inline uint8_t offsetCode(int numBytes) {
  return static_cast<uint8_t>((numBytes == 4 ? 0 : numBytes == 2 ? 1 : 2) << 6);
}
// The narrowest offset width that holds v exactly.
inline int offsetBytesFor(float v) {
  if (v >= -128 && v <= 127 && v == std::trunc(v))
    return 1;
  if (v >= -32768 && v <= 32767 && v == std::trunc(v))
    return 2;
  return 4;
}

// ---- count tiles ----
inline Bytes cntTileFlag(uint8_t flag) { // 2: counts 0; 3: counts -1; 4: counts 1
  return Bytes{flag};
}
inline Bytes cntTileRaw(const std::vector<float> &counts) {
  Bytes out{0};
  for (float c : counts)
    put(out, c);
  return out;
}
inline Bytes cntTileStuffed(float offset, int offsetBytes, const std::vector<uint32_t> &values,
                            int lowBits = 1) {
  Bytes out{static_cast<uint8_t>(lowBits | offsetCode(offsetBytes))};
  append(out, offsetField(offset, offsetBytes));
  append(out, bitStuffedBlock(values));
  return out;
}

// ---- z tiles ----
inline Bytes zTileRaw(const std::vector<float> &values) { // one value per valid pixel
  Bytes out{0};
  for (float z : values)
    put(out, z);
  return out;
}
inline Bytes zTileStuffed(float offset, int offsetBytes, const std::vector<uint32_t> &values) {
  Bytes out{static_cast<uint8_t>(1 | offsetCode(offsetBytes))};
  append(out, offsetField(offset, offsetBytes));
  append(out, bitStuffedBlock(values));
  return out;
}
inline Bytes zTileZero() {
  return Bytes{2};
}
inline Bytes zTileConst(float offset, int offsetBytes) {
  Bytes out{static_cast<uint8_t>(3 | offsetCode(offsetBytes))};
  append(out, offsetField(offset, offsetBytes));
  return out;
}

// ---- run-length stream of a bit mask ----
// Repeat blocks for runs of 5 or more equal bytes, literal blocks otherwise,
// then the end code.
inline Bytes rleStream(const Bytes &data) {
  Bytes out;
  size_t i = 0;
  Bytes literal;
  auto flush = [&]() {
    if (!literal.empty()) {
      put(out, static_cast<int16_t>(literal.size()));
      append(out, literal);
      literal.clear();
    }
  };
  while (i < data.size()) {
    size_t run = 1;
    while (i + run < data.size() && data[i + run] == data[i] && run < 32767)
      run++;
    if (run >= 5) {
      flush();
      put(out, static_cast<int16_t>(-static_cast<int>(run)));
      out.push_back(data[i]);
      i += run;
    } else {
      literal.push_back(data[i++]);
      if (literal.size() == 32767)
        flush();
    }
  }
  flush();
  put(out, static_cast<int16_t>(-32768));
  return out;
}

// ---- whole blobs from a raster ----

struct Raster {
  int width = 0;
  int height = 0;
  std::vector<float> cnt; // valid where above 0
  std::vector<float> z;
  bool valid(size_t k) const { return cnt[k] > 0; }
};

enum class CntForm { Constant, Mask, Tiles };
enum class ZKind { Auto = -1, Raw = 0, Stuffed = 1, Zero = 2, Const = 3 };

struct WriteOptions {
  CntForm cntForm = CntForm::Tiles;
  int cntTilesVert = 1, cntTilesHori = 1;
  int zTilesVert = 1, zTilesHori = 1;
  ZKind zKind = ZKind::Auto;
  double maxZError = 0.5; // kind 1 quantizes with steps of 2 x maxZError
};

// Calls f(i0, i1, j0, j1) for each non-empty tile in stored order.
template <class F>
inline void forEachTile(int height, int width, int tilesVert, int tilesHori, F f) {
  const int th = height / tilesVert, tw = width / tilesHori;
  for (int r = 0; r <= tilesVert; r++) {
    const int i0 = r * th, i1 = r < tilesVert ? i0 + th : height;
    if (i1 == i0)
      continue;
    for (int t = 0; t <= tilesHori; t++) {
      const int j0 = t * tw, j1 = t < tilesHori ? j0 + tw : width;
      if (j1 > j0)
        f(i0, i1, j0, j1);
    }
  }
}

inline Bytes countPart(const Raster &ras, const WriteOptions &opt) {
  const size_t num = static_cast<size_t>(ras.width) * ras.height;
  if (opt.cntForm == CntForm::Constant) { // the raster's first count stands for all
    return part(0, 0, ras.cnt.empty() ? 0.f : ras.cnt[0], Bytes());
  }
  if (opt.cntForm == CntForm::Mask) {
    Bytes mask((num + 7) / 8, 0);
    for (size_t k = 0; k < num; k++)
      if (ras.valid(k))
        mask[k / 8] |= static_cast<uint8_t>(128 >> (k % 8));
    return part(0, 0, 1.f, rleStream(mask));
  }
  Bytes body;
  float maxCnt = 0;
  forEachTile(ras.height, ras.width, opt.cntTilesVert, opt.cntTilesHori,
              [&](int i0, int i1, int j0, int j1) {
                std::vector<float> c;
                for (int i = i0; i < i1; i++)
                  for (int j = j0; j < j1; j++)
                    c.push_back(ras.cnt[static_cast<size_t>(i) * ras.width + j]);
                const float lo = *std::min_element(c.begin(), c.end());
                const float hi = *std::max_element(c.begin(), c.end());
                maxCnt = std::max(maxCnt, hi);
                bool integral = true;
                for (float v : c)
                  integral = integral && v == std::trunc(v) && v - lo < 1e6f;
                if (lo == hi && (lo == 0 || lo == -1 || lo == 1)) {
                  append(body, cntTileFlag(lo == 0 ? 2 : lo == -1 ? 3 : 4));
                } else if (integral) {
                  std::vector<uint32_t> v;
                  for (float x : c)
                    v.push_back(static_cast<uint32_t>(x - lo));
                  append(body, cntTileStuffed(lo, offsetBytesFor(lo), v));
                } else {
                  append(body, cntTileRaw(c));
                }
              });
  return part(opt.cntTilesVert, opt.cntTilesHori, maxCnt, body);
}

// z tiles: Auto picks kind 2 for no valid pixel or all 0, kind 3 for a
// constant, kind 1 when every value lies on the quantization grid of the
// offset (so the blob decodes exactly), else kind 0.
inline Bytes zPart(const Raster &ras, const WriteOptions &opt) {
  Bytes body;
  float maxZ = -FLT_MAX;
  for (size_t k = 0; k < ras.z.size(); k++)
    if (ras.valid(k))
      maxZ = std::max(maxZ, ras.z[k]);
  if (maxZ == -FLT_MAX)
    maxZ = 0;
  const double step = 2 * opt.maxZError;
  forEachTile(
      ras.height, ras.width, opt.zTilesVert, opt.zTilesHori, [&](int i0, int i1, int j0, int j1) {
        std::vector<float> zv;
        for (int i = i0; i < i1; i++)
          for (int j = j0; j < j1; j++) {
            const size_t k = static_cast<size_t>(i) * ras.width + j;
            if (ras.valid(k))
              zv.push_back(ras.z[k]);
          }
        const float lo = zv.empty() ? 0 : *std::min_element(zv.begin(), zv.end());
        const float hi = zv.empty() ? 0 : *std::max_element(zv.begin(), zv.end());
        ZKind kind = opt.zKind;
        if (kind == ZKind::Auto) {
          bool onGrid = step > 0;
          for (float z : zv) {
            const double q = (z - static_cast<double>(lo)) / step;
            onGrid =
                onGrid && q == std::floor(q) && q < 4e9 && static_cast<float>(lo + q * step) == z;
          }
          kind = zv.empty() || (lo == 0 && hi == 0) ? ZKind::Zero
                 : lo == hi                         ? ZKind::Const
                 : onGrid                           ? ZKind::Stuffed
                                                    : ZKind::Raw;
        }
        if (kind == ZKind::Zero) {
          append(body, zTileZero());
        } else if (kind == ZKind::Const) {
          append(body, zTileConst(lo, offsetBytesFor(lo)));
        } else if (kind == ZKind::Stuffed) {
          std::vector<uint32_t> q;
          for (float z : zv)
            q.push_back(
                static_cast<uint32_t>(std::floor((z - static_cast<double>(lo)) / step + 0.5)));
          append(body, zTileStuffed(lo, offsetBytesFor(lo), q));
        } else {
          append(body, zTileRaw(zv));
        }
      });
  return part(opt.zTilesVert, opt.zTilesHori, maxZ, body);
}

// One blob of the raster; withCountPart false makes a later band's blob (the
// validity then comes from the first blob of the buffer).
inline Bytes writeBlob(const Raster &ras, const WriteOptions &opt, bool withCountPart = true) {
  Bytes out = header(ras.height, ras.width, opt.maxZError);
  if (withCountPart)
    append(out, countPart(ras, opt));
  append(out, zPart(ras, opt));
  return out;
}

// A buffer of bands: the first blob with its count part, the others z part
// only. A reader keeps the first blob's counts for all bands, so the later z
// parts are written for the first band's validity (their own counts are unused).
inline Bytes writeBands(const std::vector<Raster> &bands, const WriteOptions &opt) {
  Bytes out;
  for (size_t b = 0; b < bands.size(); b++) {
    Raster band = bands[b];
    band.cnt = bands[0].cnt;
    append(out, writeBlob(band, opt, b == 0));
  }
  return out;
}

// A raster with distinct values: every pixel valid (validEvery 1), none (0),
// or every validEvery-th; z = zBias + zScale x ((k x 7) mod 23).
inline Raster makeRaster(int width, int height, int validEvery, float zScale, float zBias) {
  Raster r;
  r.width = width;
  r.height = height;
  const size_t n = static_cast<size_t>(width) * height;
  r.cnt.resize(n);
  r.z.resize(n);
  for (size_t k = 0; k < n; k++) {
    r.cnt[k] = validEvery == 0 ? 0.f : (k % validEvery == 0 ? 1.f : 0.f);
    r.z[k] = zBias + zScale * static_cast<float>((k * 7) % 23);
  }
  return r;
}

// Small single blobs of every count form (constant, mask, tiles with every
// flag) and z tile kind (raw, quantized, zero, constant), for tests and as a
// seed corpus.
inline std::vector<Bytes> sampleBlobs() {
  std::vector<Bytes> blobs;
  struct Geometry {
    int w, h;
  };
  for (Geometry g : {Geometry{1, 1}, Geometry{7, 5}, Geometry{6, 9}}) {
    for (int validEvery : {1, 0, 3}) {
      for (float zScale : {1.f, 0.37f}) {
        Raster ras = makeRaster(g.w, g.h, validEvery, zScale, -5.f);
        WriteOptions opt;
        opt.cntForm = validEvery == 3 ? CntForm::Mask : CntForm::Constant;
        opt.zTilesVert = std::min(2, g.h);
        opt.zTilesHori = std::min(3, g.w);
        blobs.push_back(writeBlob(ras, opt));
        // Count tiles with counts of every kind: 0, -1, 1, fractions, integers.
        for (size_t k = 0; k < ras.cnt.size(); k++) {
          const size_t kind = (k / 4) % 4;
          if (kind == 1)
            ras.cnt[k] = -1.f;
          else if (kind == 2)
            ras.cnt[k] = 0.5f * static_cast<float>(k % 3);
          else if (kind == 3)
            ras.cnt[k] = static_cast<float>(k % 5) - 1;
        }
        opt.cntForm = CntForm::Tiles;
        opt.cntTilesVert = std::min(3, g.h);
        opt.cntTilesHori = std::min(2, g.w);
        opt.zTilesVert = 1;
        opt.zTilesHori = 1;
        blobs.push_back(writeBlob(ras, opt));
        opt.zKind = ZKind::Raw;
        opt.zTilesVert = g.h;
        blobs.push_back(writeBlob(ras, opt));
      }
    }
  }
  return blobs;
}

// Buffers of two and three bands (the later blobs z part only).
inline std::vector<Bytes> sampleBuffers() {
  std::vector<Bytes> buffers;
  for (int validEvery : {1, 3}) {
    std::vector<Raster> bands;
    for (int b = 0; b < 3; b++)
      bands.push_back(makeRaster(5, 4, validEvery, b == 2 ? 0.25f : 1.f, 10.f * b - 12));
    WriteOptions opt;
    opt.cntForm = validEvery == 1 ? CntForm::Constant : CntForm::Tiles;
    opt.cntTilesVert = 2;
    opt.zTilesVert = 2;
    opt.zTilesHori = 2;
    buffers.push_back(writeBands(bands, opt));
    bands.pop_back();
    buffers.push_back(writeBands(bands, opt));
  }
  return buffers;
}

} // namespace legacyblob
