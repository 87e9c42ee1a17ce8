// Rasters made from a few numbers with integer arithmetic and one fixed
// generator, so that they are the same on every platform, and the sizes of
// the codings that the encoder weighs for one band.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>
#include <vector>

#include "Ravu2.h"
#include "Ravu_c_api.h"

namespace RavuNS {

// The sizes that the choice of coding compares for one band: what
// ComputeNumBytesNeededToWrite settles, then each coding sized on its own.
class Ravu2HashTestAccess {
public:
  struct Sizes {
    bool coded = false; // the band has values to code (not constant, no NaN)
    int64_t tiles8 = 0, tiles16 = 0, huffman = 0, raw = 0;
    bool modeByte = false;
    bool tried16 = false; // the four tests for tiles of 16 pass
  };

  template <class T>
  static Sizes Of(const T *data, int version, int vpp, int cols, int rows, const Byte *maskBits,
                  double maxZError, bool encodeMask) {
    Sizes s;
    Ravu2 r;
    if (!r.Set(vpp, cols, rows, maskBits) || !r.SetEncoderToOldVersion(version))
      return s;
    if (r.ComputeNumBytesNeededToWrite(data, maxZError, encodeMask) == 0)
      return s;
    Ravu2::HeaderInfo &hd = r.headerInfo;
    if (hd.numValidPixels == 0 || !(hd.zMin == hd.zMin) || hd.zMin == hd.zMax ||
        (hd.version >= 4 && r.MinMaxAllEqual()))
      return s;
    s.coded = true;
    s.raw = int64_t(hd.numValidPixels) * vpp * int64_t(sizeof(T));
    s.modeByte = r.HasByteForImageEncodeMode();
    const int keep = hd.tileSize;
    Byte *none = nullptr;
    int n = 0;
    hd.tileSize = 8;
    r.WriteTiles(data, &none, n);
    s.tiles8 = n;
    hd.tileSize = 16;
    r.WriteTiles(data, &none, n);
    s.tiles16 = n;
    hd.tileSize = keep;
    if (s.modeByte) {
      Ravu2::ImageEncodeMode mode;
      std::vector<std::pair<unsigned short, unsigned int>> codes;
      int bytes = 0;
      r.ComputeHuffmanCodes(data, bytes, mode, codes);
      s.huffman = codes.empty() ? 0 : bytes;
    }
    const double all = double(int64_t(rows) * cols) * vpp;
    s.tried16 = s.tiles8 < 4 * s.raw && all * 1.5 > 8.0 * double(s.tiles8) &&
                (s.huffman == 0 || s.tiles8 < 2 * s.huffman) && (8 < rows || 8 < cols);
    return s;
  }
};

} // namespace RavuNS

namespace ravuhash {

// A 64-bit linear congruential generator (Knuth's MMIX constants).
struct Lcg {
  uint64_t s;
  explicit Lcg(uint64_t seed) : s(seed) {}
  uint32_t Next() {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>(s >> 32);
  }
  double Unit() { return Next() * (1.0 / 4294967296.0); } // [0, 1)
};

enum Kind {
  kNoise,         // base + noise x u
  kSmooth,        // a ramp with a ripple, plus noise x u
  kLevels,        // base + scale x (the smaller of two draws below noise): skewed levels
  kSteps,         // wide flat areas
  kConst,         // every value base
  kConstPerIndex, // value index m holds base + 3 m everywhere
  kConstBand0,    // band 0 constant, the others smooth
  kHalfNoise,     // the left half noise over the type's whole range, the right half base
  kSparse,        // base, and with probability noise base + scale x (1 to 7)
};
enum MaskKind { kAllValid, kRandomMask, kLeftHalf, kNoneValid };

struct Spec {
  unsigned dataType;
  int vpp, cols, rows, bands;
  Kind kind;
  double base, scale, noise;
  MaskKind mask;
  double maxZError;
  int version;
  uint64_t seed;
};

inline size_t TypeSize(unsigned dataType) {
  static const size_t sizes[] = {1, 1, 2, 2, 4, 4, 4, 8};
  return sizes[dataType];
}

template <class T> T ToType(double z) {
  if constexpr (std::is_floating_point_v<T>) {
    return static_cast<T>(z);
  } else {
    const double lo = double(std::numeric_limits<T>::lowest());
    const double hi = double(std::numeric_limits<T>::max());
    return static_cast<T>(std::floor(std::max(lo, std::min(hi, z))));
  }
}

template <class T> std::vector<T> Values(const Spec &c) {
  Lcg rng(c.seed);
  std::vector<T> v(size_t(c.vpp) * c.cols * c.rows * c.bands);
  const double lo = double(std::numeric_limits<T>::lowest());
  const double hi = double(std::numeric_limits<T>::max());
  size_t k = 0;
  for (int b = 0; b < c.bands; b++)
    for (int i = 0; i < c.rows; i++)
      for (int j = 0; j < c.cols; j++)
        for (int m = 0; m < c.vpp; m++, k++) {
          const double u = rng.Unit();
          const double ramp = double(3 * i + 2 * j + 5 * m + 7 * b + (i * j) % 17);
          double z = c.base;
          switch (c.kind) {
          case kNoise:
            z = c.base + c.noise * u;
            break;
          case kSmooth:
            z = c.base + c.scale * ramp + c.noise * u;
            break;
          case kLevels: {
            const uint32_t n = std::max(1u, static_cast<uint32_t>(c.noise));
            const uint32_t a = rng.Next() % n, d = rng.Next() % n;
            z = c.base + c.scale * double(std::min(a, d)) + m;
            break;
          }
          case kSteps:
            z = c.base + c.scale * double((i / 24) * 3 + (j / 40) + m + b);
            break;
          case kConst:
            break;
          case kConstPerIndex:
            z = c.base + 3 * m;
            break;
          case kConstBand0:
            z = b == 0 ? c.base : c.base + c.scale * ramp + c.noise * u;
            break;
          case kHalfNoise:
            z = j < c.cols / 2 ? lo + u * (hi - lo) : c.base;
            break;
          case kSparse:
            z = u < c.noise ? c.base + c.scale * double(1 + rng.Next() % 7) : c.base;
            break;
          }
          v[k] = ToType<T>(z);
        }
  return v;
}

// One validity byte per pixel (empty: all valid).
inline std::vector<unsigned char> Validity(const Spec &c) {
  if (c.mask == kAllValid)
    return {};
  Lcg rng(c.seed ^ 0x9E3779B97F4A7C15ull);
  std::vector<unsigned char> valid(size_t(c.cols) * c.rows);
  for (int i = 0; i < c.rows; i++)
    for (int j = 0; j < c.cols; j++)
      valid[size_t(i) * c.cols + j] =
          c.mask == kRandomMask ? (rng.Next() % 4 != 0) : c.mask == kLeftHalf && j < c.cols / 2;
  return valid;
}

// The same validity as the codec's bit mask.
inline std::vector<RavuNS::Byte> MaskBits(const Spec &c) {
  const std::vector<unsigned char> valid = Validity(c);
  if (valid.empty())
    return {};
  std::vector<RavuNS::Byte> bits((valid.size() + 7) / 8, 0);
  for (size_t k = 0; k < valid.size(); k++)
    if (valid[k])
      bits[k / 8] |= RavuNS::Byte(0x80 >> (k % 8));
  return bits;
}

template <class Fn> auto WithType(unsigned dataType, Fn &&fn) {
  switch (dataType) {
  case RAVU_DT_CHAR:
    return fn(static_cast<char *>(nullptr));
  case RAVU_DT_UCHAR:
    return fn(static_cast<unsigned char *>(nullptr));
  case RAVU_DT_SHORT:
    return fn(static_cast<short *>(nullptr));
  case RAVU_DT_USHORT:
    return fn(static_cast<unsigned short *>(nullptr));
  case RAVU_DT_INT:
    return fn(static_cast<int *>(nullptr));
  case RAVU_DT_UINT:
    return fn(static_cast<unsigned int *>(nullptr));
  case RAVU_DT_FLOAT:
    return fn(static_cast<float *>(nullptr));
  default:
    return fn(static_cast<double *>(nullptr));
  }
}

// The bytes of all bands as ravu_encodeForVersion writes them (empty when it
// refuses the raster).
inline std::vector<unsigned char> Encode(const Spec &c, unsigned &status) {
  return WithType(c.dataType, [&](auto *typed) {
    using T = std::remove_pointer_t<decltype(typed)>;
    const std::vector<T> v = Values<T>(c);
    const std::vector<unsigned char> valid = Validity(c);
    const unsigned char *validPtr = valid.empty() ? nullptr : valid.data();
    unsigned size = 0;
    status = ravu_computeCompressedSizeForVersion(v.data(), c.version, c.dataType, c.vpp, c.cols,
                                                  c.rows, c.bands, validPtr, c.maxZError, &size);
    if (status != RAVU_SUCCESS)
      return std::vector<unsigned char>();
    std::vector<unsigned char> out(size);
    unsigned written = 0;
    status = ravu_encodeForVersion(v.data(), c.version, c.dataType, c.vpp, c.cols, c.rows, c.bands,
                                   validPtr, c.maxZError, out.data(), size, &written);
    out.resize(status == RAVU_SUCCESS ? written : 0);
    return out;
  });
}

// The sizes that band 0's coding is chosen from.
inline RavuNS::Ravu2HashTestAccess::Sizes Band0Sizes(const Spec &c) {
  return WithType(c.dataType, [&](auto *typed) {
    using T = std::remove_pointer_t<decltype(typed)>;
    const std::vector<T> v = Values<T>(c);
    const std::vector<RavuNS::Byte> bits = MaskBits(c);
    return RavuNS::Ravu2HashTestAccess::Of<T>(v.data(), c.version, c.vpp, c.cols, c.rows,
                                              bits.empty() ? nullptr : bits.data(), c.maxZError,
                                              true);
  });
}

inline uint64_t Fnv1a(const unsigned char *p, size_t n) {
  uint64_t h = 14695981039346656037ull;
  for (size_t k = 0; k < n; k++)
    h = (h ^ p[k]) * 1099511628211ull;
  return h;
}

} // namespace ravuhash
