// Test-side writer of current-format band blobs, byte by byte from the format
// (header, mask block, ranges, raw values, checksum). It shares no code with
// the library, so that tests compare the library against the format itself.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

namespace ravutest {

using Bytes = std::vector<uint8_t>;

template <class T> constexpr unsigned TypeCode() {
  if constexpr (std::is_same_v<T, int8_t> || std::is_same_v<T, char>)
    return 0;
  else if constexpr (std::is_same_v<T, uint8_t>)
    return 1;
  else if constexpr (std::is_same_v<T, int16_t>)
    return 2;
  else if constexpr (std::is_same_v<T, uint16_t>)
    return 3;
  else if constexpr (std::is_same_v<T, int32_t>)
    return 4;
  else if constexpr (std::is_same_v<T, uint32_t>)
    return 5;
  else if constexpr (std::is_same_v<T, float>)
    return 6;
  else
    return 7;
}

template <class V> void Put(Bytes &b, V v) {
  uint8_t raw[sizeof(V)];
  std::memcpy(raw, &v, sizeof(V));
  b.insert(b.end(), raw, raw + sizeof(V));
}

template <class V> V Get(const uint8_t *p) {
  V v;
  std::memcpy(&v, p, sizeof(V));
  return v;
}

// Fletcher-32 as the format defines it: big-endian byte pairs, blocks of 359
// words, an odd last byte as a high byte, one final fold.
inline uint32_t Fletcher32(const uint8_t *p, size_t n) {
  uint32_t s1 = 0xffff, s2 = 0xffff;
  size_t i = 0, words = n / 2;
  while (words > 0) {
    size_t block = words < 359 ? words : 359;
    words -= block;
    for (size_t w = 0; w < block; w++, i += 2) {
      s1 += (uint32_t(p[i]) << 8) | p[i + 1];
      s2 += s1;
    }
    s1 = (s1 & 0xffff) + (s1 >> 16);
    s2 = (s2 & 0xffff) + (s2 >> 16);
  }
  if (n & 1) {
    s1 += uint32_t(p[n - 1]) << 8;
    s2 += s1;
  }
  s1 = (s1 & 0xffff) + (s1 >> 16);
  s2 = (s2 & 0xffff) + (s2 >> 16);
  return (s2 << 16) | s1;
}

inline size_t HeaderSize(int version) {
  return version >= 4 ? 66 : version == 3 ? 62 : 58;
}
inline size_t BlobSizeOffset(int version) {
  return version >= 4 ? 34 : version == 3 ? 30 : 26;
}

struct Header {
  int version = 5;
  int rows = 1, columns = 1, valuesPerPixel = 1;
  int numValidPixels = 1;
  int tileSize = 8;
  int blobSize = 0; // 0: patched to the blob's length by Finish
  unsigned dataType = 0;
  double maxZError = 0.5, zMin = 0, zMax = 0;
};

inline Bytes WriteHeader(const Header &h) {
  Bytes b;
  const char sig[] = "Ravu2 ";
  b.insert(b.end(), sig, sig + 6);
  Put<int32_t>(b, h.version);
  if (h.version >= 3)
    Put<uint32_t>(b, 0);
  Put<int32_t>(b, h.rows);
  Put<int32_t>(b, h.columns);
  if (h.version >= 4)
    Put<int32_t>(b, h.valuesPerPixel);
  Put<int32_t>(b, h.numValidPixels);
  Put<int32_t>(b, h.tileSize);
  Put<int32_t>(b, h.blobSize);
  Put<int32_t>(b, static_cast<int32_t>(h.dataType));
  Put<double>(b, h.maxZError);
  Put<double>(b, h.zMin);
  Put<double>(b, h.zMax);
  return b;
}

// Packed mask bytes of per-pixel validity (1 valid), most significant bit first.
inline Bytes PackMask(const Bytes &valid) {
  Bytes m((valid.size() + 7) / 8, 0);
  for (size_t k = 0; k < valid.size(); k++)
    if (valid[k])
      m[k / 8] |= uint8_t(0x80 >> (k % 8));
  return m;
}

// An RLE stream of literal blocks only (every decoder must accept it).
inline Bytes LiteralRle(const Bytes &data) {
  Bytes s;
  for (size_t i = 0; i < data.size(); i += 32767) {
    size_t len = std::min<size_t>(32767, data.size() - i);
    Put<int16_t>(s, int16_t(len));
    s.insert(s.end(), data.begin() + i, data.begin() + i + len);
  }
  Put<int16_t>(s, int16_t(-32768));
  return s;
}

// Sets blobSize (unless the header gave one) and, from version 3, the checksum.
inline void Finish(Bytes &blob, int version, bool keepBlobSize = false) {
  if (!keepBlobSize) {
    int32_t size = int32_t(blob.size());
    std::memcpy(&blob[BlobSizeOffset(version)], &size, 4);
  }
  if (version >= 3) {
    int32_t size;
    std::memcpy(&size, &blob[BlobSizeOffset(version)], 4);
    uint32_t sum = Fletcher32(blob.data() + 14, size_t(size) - 14);
    std::memcpy(&blob[10], &sum, 4);
  }
}

enum class Body { Constant, Ranges, Raw };

// One band blob of the chosen body kind for values (rows x columns x
// valuesPerPixel) and validity (empty: all valid). Constant needs all valid
// values equal; Ranges (version 4 on) each value index constant.
template <class T>
Bytes MakeBand(int version, int rows, int columns, int valuesPerPixel, const std::vector<T> &values,
               const Bytes &valid, bool withMaskBytes, Body body, double maxZError = 0.5) {
  const int numPixels = rows * columns;
  Header h;
  h.version = version;
  h.rows = rows;
  h.columns = columns;
  h.valuesPerPixel = valuesPerPixel;
  h.dataType = TypeCode<T>();
  h.maxZError = maxZError;
  h.numValidPixels = 0;
  std::vector<double> mins(valuesPerPixel), maxs(valuesPerPixel);
  for (int k = 0; k < numPixels; k++) {
    if (!valid.empty() && !valid[k])
      continue;
    for (int m = 0; m < valuesPerPixel; m++) {
      double v = double(values[size_t(k) * valuesPerPixel + m]);
      if (h.numValidPixels == 0 || v < mins[m])
        mins[m] = v;
      if (h.numValidPixels == 0 || v > maxs[m])
        maxs[m] = v;
    }
    h.numValidPixels++;
  }
  if (h.numValidPixels > 0) {
    h.zMin = mins[0];
    h.zMax = maxs[0];
    for (int m = 1; m < valuesPerPixel; m++) {
      h.zMin = std::min(h.zMin, mins[m]);
      h.zMax = std::max(h.zMax, maxs[m]);
    }
  }

  Bytes blob = WriteHeader(h);
  const bool partial = h.numValidPixels > 0 && h.numValidPixels < numPixels;
  if (partial && withMaskBytes) {
    Bytes rle = LiteralRle(PackMask(valid));
    Put<int32_t>(blob, int32_t(rle.size()));
    blob.insert(blob.end(), rle.begin(), rle.end());
  } else {
    Put<int32_t>(blob, 0);
  }

  if (h.numValidPixels > 0 && body != Body::Constant && h.zMin != h.zMax) {
    if (version >= 4) {
      for (double v : mins)
        Put<T>(blob, T(v));
      for (double v : maxs)
        Put<T>(blob, T(v));
    }
    if (body == Body::Raw) {
      blob.push_back(1);
      for (int k = 0; k < numPixels; k++)
        if (valid.empty() || valid[k])
          for (int m = 0; m < valuesPerPixel; m++)
            Put<T>(blob, values[size_t(k) * valuesPerPixel + m]);
    }
  }
  Finish(blob, version);
  return blob;
}

inline Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes &p : parts)
    all.insert(all.end(), p.begin(), p.end());
  return all;
}

} // namespace ravutest
