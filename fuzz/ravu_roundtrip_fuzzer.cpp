// Encodes a raster that the input describes (value type, version, values per
// pixel, geometry, bands, mask, requested error, and how the values are made)
// and decodes it again through the exported functions.
//
// Checked: the size function gives exactly the bytes that encoding writes, one
// byte less room gives status 3, more room gives the same blobs and changes no
// byte past them, the default version writes what version 5 writes,
// all-nonzero validity bytes write what no validity bytes write, the values
// under invalid pixels do not change the blob; the description matches
// the raster; each band records an error that follows the requested one;
// every valid value decodes within its band's error plus the rounding
// allowance of the restored-value test (ErrorBound.h), NaN and infinities bit
// for bit; every invalid value decodes to 0, and ravu_decodeToDouble widens
// exactly what ravu_decode gives.
//
// Values come from the input's bytes (and, past their end, from a generator
// seeded by them, so that long rasters do not repeat), from smooth fields,
// palettes and the like at moderate scales, and from fields drawn over the
// whole range of the value type, with its extremes, infinities and NaN.
#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>
#include <vector>

#include "ErrorBound.h"
#include "FuzzSupport.h"
#include "Ravu_c_api.h"
#include "RoundTrip.h"

namespace {

// Small deterministic generator for the synthetic value modes.
struct Rng {
  uint64_t s;
  explicit Rng(uint64_t seed) : s(seed * 0x9E3779B97F4A7C15ull + 1) {}
  uint32_t Next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return static_cast<uint32_t>(s >> 11);
  }
  uint64_t Next64() { return static_cast<uint64_t>(Next()) << 32 | Next(); }
  double Unit() { return Next() / 4294967296.0; } // [0, 1)
};

// FNV-1a of bytes: the seed of the values that follow the input's own.
uint64_t Hash(const uint8_t *p, size_t n) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (size_t i = 0; i < n; i++)
    h = (h ^ p[i]) * 0x100000001b3ull;
  return h;
}

// A double to T without undefined conversions: saturated, NaN as 0 for the
// integer types; float saturates to its largest finite value.
template <class T> T ToType(double d) {
  if constexpr (std::is_integral_v<T>) {
    if (std::isnan(d))
      return 0;
    const double lo = static_cast<double>(std::numeric_limits<T>::lowest());
    const double hi = static_cast<double>(std::numeric_limits<T>::max());
    if (d <= lo)
      return std::numeric_limits<T>::lowest();
    if (d >= hi)
      return std::numeric_limits<T>::max();
    return static_cast<T>(d);
  } else if constexpr (std::is_same_v<T, float>) {
    const double m = std::numeric_limits<float>::max();
    if (std::isfinite(d))
      d = std::min(m, std::max(-m, d));
    return static_cast<float>(d);
  } else {
    return d;
  }
}

// As ToType, with infinities that sums overflowed to saturated as well: the
// wide fields get their infinities from the specials alone.
template <class T> T Saturated(double d) {
  if constexpr (std::is_floating_point_v<T>) {
    const double m = static_cast<double>(std::numeric_limits<T>::max());
    if (!std::isnan(d))
      d = std::min(m, std::max(-m, d));
  }
  return ToType<T>(d);
}

enum ValueMode {
  kRawBytes = 0, // the input's bytes as values (NaN, infinities, anything)
  kSmooth,       // a plane with noise
  kPalette,      // a few distinct values in runs (lookup-table blocks)
  kConstant,
  kConstantPerIndex, // each value index constant on its own
  kIndexDelta,       // value index k = index 0 plus a small offset (difference slices)
  kDecimal,          // multiples of a decimal step (the raised float error)
  kNoisyLowBits,     // random low bit planes under a smooth top (the automatic error)
  // Over the whole range of T, with its specials sprinkled in:
  kWholeRange,     // every value on its own: any sign, exponent and mantissa
  kWholeRangeRuns, // runs of a few such values and the extremes (ranges near overflow)
  kSmoothWide,     // a plane with noise at any scale of T, value index k near index 0
  kValueModes
};

// The exponent of the least magnitude of T (of its smallest subnormal; 0 for
// the integers).
template <class T> constexpr int MinExponent() {
  if constexpr (std::is_floating_point_v<T>)
    return std::numeric_limits<T>::min_exponent - std::numeric_limits<T>::digits;
  else
    return 0;
}

// Any value of T: uniform bits (for float and double no NaN or infinity, which
// come from the specials).
template <class T> T AnyValue(Rng &rng) {
  const uint64_t bits = rng.Next64();
  T v;
  if constexpr (std::is_same_v<T, float>) {
    uint32_t b = static_cast<uint32_t>(bits);
    if ((b & 0x7F800000u) == 0x7F800000u)
      b ^= 0x00800000u; // the exponent field below all ones
    std::memcpy(&v, &b, 4);
  } else if constexpr (std::is_same_v<T, double>) {
    uint64_t b = bits;
    if ((b & 0x7FF0000000000000ull) == 0x7FF0000000000000ull)
      b ^= 0x0010000000000000ull;
    std::memcpy(&v, &b, 8);
  } else {
    std::memcpy(&v, &bits, sizeof(T));
  }
  return v;
}

// The extremes and special values of T; NaN and the infinities only where
// allowed.
template <class T> std::vector<T> Specials(bool withNaN, bool withInf) {
  using L = std::numeric_limits<T>;
  std::vector<T> s = {L::max(), L::lowest(), T(0), T(1)};
  if constexpr (std::is_floating_point_v<T>) {
    s.insert(s.end(), {-L::max() / 2, L::max() / 2, T(-0.0), L::denorm_min(), -L::min(), T(-1)});
    if (withInf)
      s.insert(s.end(), {L::infinity(), -L::infinity()});
    if (withNaN) {
      T nan = L::quiet_NaN();
      unsigned char b[sizeof(T)];
      std::memcpy(b, &nan, sizeof(T));
      b[0] ^= 0x5A; // a payload, which must come back bit for bit
      std::memcpy(&nan, b, sizeof(T));
      s.push_back(nan);
    }
  } else {
    if (std::is_signed_v<T>)
      s.push_back(T(-1));
    s.push_back(static_cast<T>(L::max() / 2));
  }
  return s;
}

template <class T>
void MakeWideValues(int mode, fuzz::Input &in, std::vector<T> &v, int vpp, int columns) {
  Rng rng(in.Get<uint32_t>());
  // Specials: one value in 2^k is one of them (none for k = 15), NaN and
  // infinities by two flags.
  const uint8_t sp = in.Byte();
  const uint32_t specialMask = (1u << (sp & 15)) - 1;
  const std::vector<T> specials = Specials<T>(sp & 0x10, sp & 0x20);
  auto sprinkle = [&](T z) {
    if ((sp & 15) != 15 && (rng.Next() & specialMask) == 0)
      return specials[rng.Next() % specials.size()];
    return z;
  };
  const size_t n = v.size();
  if (mode == kWholeRange) {
    for (size_t i = 0; i < n; i++)
      v[i] = sprinkle(AnyValue<T>(rng));
    return;
  }
  if (mode == kWholeRangeRuns) {
    std::vector<T> palette(2 + in.Byte() % 6);
    for (T &p : palette)
      p = rng.Next() % 3 ? specials[rng.Next() % specials.size()] : AnyValue<T>(rng);
    for (size_t i = 0; i < n;) {
      const T z = palette[rng.Next() % palette.size()];
      for (size_t run = 1 + rng.Next() % 9; run > 0 && i < n; run--)
        v[i++] = z;
    }
    return;
  }
  // kSmoothWide: a plane at a scale anywhere in the range of T.
  constexpr int lo = MinExponent<T>();
  constexpr int hi = std::is_floating_point_v<T> ? std::numeric_limits<T>::max_exponent - 1
                                                 : static_cast<int>(8 * sizeof(T));
  const int expo = lo + static_cast<int>(in.Get<uint16_t>() % (hi - lo + 1));
  const double scale = std::ldexp(1.0, expo);
  const double base = static_cast<double>(in.Get<int16_t>()) / 32768.0 * scale;
  const double slopeR = static_cast<double>(in.Get<int8_t>()) / 2048.0 * scale;
  const double slopeC = static_cast<double>(in.Get<int8_t>()) / 2048.0 * scale;
  const double noise = std::ldexp(1.0, -static_cast<int>(in.Byte() % 64)) * scale;
  for (size_t i = 0; i < n; i += vpp) {
    const size_t pixel = i / vpp; // row numbers run on through the bands
    const double r = static_cast<double>(pixel / columns), c = static_cast<double>(pixel % columns);
    const double z = base + slopeR * r + slopeC * c + noise * (rng.Unit() - 0.5);
    v[i] = sprinkle(Saturated<T>(z));
    for (int k = 1; k < vpp; k++)
      v[i + k] = sprinkle(Saturated<T>(z + static_cast<double>(k) * noise * rng.Unit()));
  }
}

template <class T>
void MakeValues(int mode, fuzz::Input &in, std::vector<T> &v, int vpp, int columns, int rows,
                int bands) {
  const size_t perPixel = static_cast<size_t>(vpp);
  const size_t n = v.size();
  if (mode == kRawBytes) {
    // The input's bytes as they are, then bytes of a generator seeded by them.
    const uint8_t *src = in.Data();
    const size_t len = in.Size();
    Rng rng(Hash(src, len));
    for (size_t i = 0; i < n; i++) {
      unsigned char b[sizeof(T)];
      for (size_t k = 0; k < sizeof(T); k++) {
        const size_t at = i * sizeof(T) + k;
        b[k] = at < len ? src[at] : static_cast<unsigned char>(rng.Next());
      }
      std::memcpy(&v[i], b, sizeof(T));
    }
    return;
  }
  if (mode >= kWholeRange) {
    MakeWideValues(mode, in, v, vpp, columns);
    return;
  }
  const uint32_t seed = in.Get<uint32_t>();
  Rng rng(seed);
  // Scale parameters from the input, spread over many magnitudes.
  const int expo = static_cast<int>(in.Byte() % 48) - 16; // 2^-16 .. 2^31
  const double scale = std::ldexp(1.0, expo);
  const double base = (static_cast<double>(in.Get<int16_t>()) / 64.0) * scale;
  const double slopeR = static_cast<double>(in.Get<int8_t>()) / 16.0 * scale;
  const double slopeC = static_cast<double>(in.Get<int8_t>()) / 16.0 * scale;
  const double noise = static_cast<double>(in.Byte() % 16) / 8.0 * scale;
  std::vector<T> palette(1 + in.Byte() % 8);
  for (T &p : palette)
    p = ToType<T>(base + static_cast<double>(in.Get<int8_t>()) * scale);
  const double step = std::pow(10.0, -static_cast<double>(in.Byte() % 5)); // 1 .. 0.0001
  const int lowBits = 1 + in.Byte() % 12;

  size_t i = 0;
  size_t run = 0;
  T runValue = palette[0];
  for (int b = 0; b < bands; b++)
    for (int r = 0; r < rows; r++)
      for (int c = 0; c < columns; c++)
        for (size_t m = 0; m < perPixel; m++, i++) {
          const double plane = base + slopeR * r + slopeC * c + b * scale;
          double d;
          switch (mode) {
          case kSmooth:
            d = plane + noise * (rng.Unit() - 0.5);
            break;
          case kPalette:
            if (m == 0 && run == 0) {
              runValue = palette[rng.Next() % palette.size()];
              run = 1 + rng.Next() % 12;
            }
            if (m + 1 == perPixel && run > 0)
              run--;
            v[i] = runValue;
            continue;
          case kConstant:
            d = base;
            break;
          case kConstantPerIndex:
            d = base + static_cast<double>(m) * scale;
            break;
          case kIndexDelta:
            d = m == 0 ? plane + noise * (rng.Unit() - 0.5)
                       : static_cast<double>(v[i - m]) + static_cast<double>(m) +
                             static_cast<double>(rng.Next() % 3);
            break;
          case kDecimal:
            d = std::round((plane + noise * rng.Unit()) / step) * step;
            break;
          default: // kNoisyLowBits
            d = std::floor(plane / std::ldexp(1.0, lowBits)) * std::ldexp(1.0, lowBits) +
                static_cast<double>(rng.Next() & ((1u << lowBits) - 1));
            break;
          }
          v[i] = ToType<T>(d);
        }
  (void)n;
}

// A valid value against its decoded one: NaN and infinities bit for bit,
// finite values within the band's recorded error plus the allowance of the
// restored-value test; magnitude is the largest finite magnitude among the
// band's valid values (where the reader's double sums round).
template <class T> void CheckValue(T orig, T dec, double maxZError, double magnitude) {
  if constexpr (std::is_floating_point_v<T>) {
    if (!std::isfinite(orig)) {
      if (std::memcmp(&orig, &dec, sizeof(T)) != 0)
        std::fprintf(stderr, "value %.17g decoded as %.17g\n", static_cast<double>(orig),
                     static_cast<double>(dec));
      FUZZ_CHECK(std::memcmp(&orig, &dec, sizeof(T)) == 0);
      return;
    }
  }
  if (!RavuNS::WithinRecordedError(orig, dec, maxZError, magnitude))
    std::fprintf(stderr, "value %.17g decoded as %.17g, error %.17g, band magnitude %.17g\n",
                 static_cast<double>(orig), static_cast<double>(dec), maxZError, magnitude);
  FUZZ_CHECK(RavuNS::WithinRecordedError(orig, dec, maxZError, magnitude));
}

template <class T> bool IsZero(T v) {
  T zero{};
  return std::memcmp(&v, &zero, sizeof(T)) == 0;
}

template <class T>
fuzz::RoundTripStatuses Run(fuzz::Input &in, int version, int vpp, int columns, int rows,
                            int bands, int maskMode, double maxZError, int valueMode,
                            bool tightBuffer) {
  fuzz::RoundTripStatuses st;
  const unsigned int dataType = [] {
    if (std::is_same_v<T, signed char>)
      return RAVU_DT_CHAR;
    if (std::is_same_v<T, unsigned char>)
      return RAVU_DT_UCHAR;
    if (std::is_same_v<T, short>)
      return RAVU_DT_SHORT;
    if (std::is_same_v<T, unsigned short>)
      return RAVU_DT_USHORT;
    if (std::is_same_v<T, int>)
      return RAVU_DT_INT;
    if (std::is_same_v<T, unsigned int>)
      return RAVU_DT_UINT;
    if (std::is_same_v<T, float>)
      return RAVU_DT_FLOAT;
    return RAVU_DT_DOUBLE;
  }();
  constexpr bool isFloat = std::is_floating_point_v<T>;
  const size_t numPixels = static_cast<size_t>(columns) * rows;
  const size_t perBand = numPixels * vpp;

  // Validity bytes: 0 invalid, anything else valid.
  std::vector<unsigned char> validIn;
  if (maskMode != 0) {
    validIn.assign(numPixels, 0);
    const uint8_t fill = in.Byte() | 1;
    const uint32_t every = 2 + in.Byte() % 7;
    Rng rng(in.Get<uint16_t>());
    const int r0 = rows > 0 ? rng.Next() % rows : 0, c0 = rng.Next() % columns;
    for (size_t k = 0; k < numPixels; k++) {
      const int r = static_cast<int>(k / columns), c = static_cast<int>(k % columns);
      bool v;
      switch (maskMode) {
      case 1: v = true; break;                           // all valid, bytes other than 1
      case 2: v = false; break;                          // none valid
      case 3: v = (rng.Next() & 3) != 0; break;          // mostly valid, scattered holes
      case 4: v = k % every == 0; break;                 // every k-th
      case 5: v = k == static_cast<size_t>(r0) * columns + c0; break; // one pixel
      default: v = r >= r0 && c >= c0; break;            // a rectangle
      }
      validIn[k] = v ? fill : 0;
    }
  }
  const unsigned char *validPtr = maskMode != 0 ? validIn.data() : nullptr;
  auto isValid = [&](size_t k) { return maskMode == 0 || validIn[k] != 0; };
  size_t numValid = 0;
  for (size_t k = 0; k < numPixels; k++)
    numValid += isValid(k);

  std::vector<T> values(perBand * bands);
  MakeValues(valueMode, in, values, vpp, columns, rows, bands);

  // Status the call must give.
  unsigned int expected = RAVU_SUCCESS;
  if (maxZError < 0 || (isFloat && std::isnan(maxZError)))
    expected = RAVU_INVALID_ARGUMENT;
  else if (isFloat && maxZError == 777)
    expected = RAVU_FAILURE;
  else if ((version == 2 || version == 3) && vpp > 1)
    expected = RAVU_FAILURE;

  unsigned int size = 0;
  st.size = ravu_computeCompressedSizeForVersion(values.data(), version, dataType, vpp, columns,
                                                 rows, bands, validPtr, maxZError, &size);
  FUZZ_CHECK(st.size == expected);
  if (st.size != RAVU_SUCCESS)
    return st;
  FUZZ_CHECK(size > 0);

  std::vector<unsigned char> blob(size);
  unsigned int written = 0;
  st.encode = ravu_encodeForVersion(values.data(), version, dataType, vpp, columns, rows, bands,
                                    validPtr, maxZError, blob.data(), size, &written);
  FUZZ_CHECK(st.encode == RAVU_SUCCESS);
  FUZZ_CHECK(written == size);

  // More room than the blobs take, up to their raw values and beyond, filled
  // with a pattern: the same blobs, and every byte past them keeps it.
  {
    const uint8_t pattern = static_cast<uint8_t>(0xA5 ^ size);
    const size_t room = size + perBand * bands * sizeof(T) + 64;
    std::vector<unsigned char> roomy(room, pattern);
    unsigned int w = 0;
    FUZZ_CHECK(ravu_encodeForVersion(values.data(), version, dataType, vpp, columns, rows, bands,
                                     validPtr, maxZError, roomy.data(),
                                     static_cast<unsigned int>(room), &w) == RAVU_SUCCESS);
    FUZZ_CHECK(w == size && std::equal(blob.begin(), blob.end(), roomy.begin()));
    for (size_t k = size; k < room; k++)
      if (roomy[k] != pattern) {
        std::fprintf(stderr, "byte %zu past a blob of %u bytes changed\n", k, size);
        FUZZ_CHECK(roomy[k] == pattern);
      }
  }

  if (tightBuffer) {
    std::vector<unsigned char> other(size);
    if (size > 1) {
      unsigned int w = 1;
      FUZZ_CHECK(ravu_encodeForVersion(values.data(), version, dataType, vpp, columns, rows, bands,
                                       validPtr, maxZError, other.data(), size - 1,
                                       &w) == RAVU_BUFFER_TOO_SMALL);
      FUZZ_CHECK(w == 0);
    }
    // Version -1 writes version 5; validity bytes all non-zero write no mask.
    if (version < 0 || (maskMode == 1 && validPtr)) {
      unsigned int w = 0;
      FUZZ_CHECK(ravu_encodeForVersion(values.data(), version < 0 ? 5 : version, dataType, vpp,
                                       columns, rows, bands, maskMode == 1 ? nullptr : validPtr,
                                       maxZError, other.data(), size, &w) == RAVU_SUCCESS);
      FUZZ_CHECK(w == size && other == blob);
    }
  }

  // The values under invalid pixels are not coded: other values there, NaN
  // and the extremes among them, give the same blob.
  if (numValid < numPixels) {
    std::vector<T> other = values;
    Rng rng(Hash(blob.data(), blob.size()));
    const std::vector<T> specials = Specials<T>(true, true);
    for (int b = 0; b < bands; b++)
      for (size_t k = 0; k < numPixels; k++)
        if (!isValid(k))
          for (int m = 0; m < vpp; m++)
            other[b * perBand + k * vpp + m] =
                rng.Next() & 1 ? specials[rng.Next() % specials.size()] : AnyValue<T>(rng);
    std::vector<unsigned char> again(size);
    unsigned int w = 0;
    FUZZ_CHECK(ravu_encodeForVersion(other.data(), version, dataType, vpp, columns, rows, bands,
                                     validPtr, maxZError, again.data(), size,
                                     &w) == RAVU_SUCCESS);
    FUZZ_CHECK(w == size && again == blob);
  }

  // The description.
  unsigned int slots[RAVU_INFO_SLOT_COUNT];
  double ranges[RAVU_RANGE_SLOT_COUNT];
  FUZZ_CHECK(ravu_getBlobInfo(blob.data(), size, slots, ranges, RAVU_INFO_SLOT_COUNT,
                              RAVU_RANGE_SLOT_COUNT) == RAVU_SUCCESS);
  FUZZ_CHECK(slots[RAVU_INFO_VERSION] == static_cast<unsigned int>(version < 0 ? 5 : version));
  FUZZ_CHECK(slots[RAVU_INFO_DATATYPE] == dataType);
  FUZZ_CHECK(slots[RAVU_INFO_VALUES_PER_PIXEL] == static_cast<unsigned int>(vpp));
  FUZZ_CHECK(slots[RAVU_INFO_COLUMNS] == static_cast<unsigned int>(columns));
  FUZZ_CHECK(slots[RAVU_INFO_ROWS] == static_cast<unsigned int>(rows));
  FUZZ_CHECK(slots[RAVU_INFO_BANDS] == static_cast<unsigned int>(bands));
  FUZZ_CHECK(slots[RAVU_INFO_NUM_VALID_PIXELS] == numValid);
  FUZZ_CHECK(slots[RAVU_INFO_BLOB_SIZE] == size);

  // Each band's recorded error, from its header; the band blobs stand back to
  // back. The largest finite magnitude of each band's valid values.
  std::vector<double> bandError(bands), bandMagnitude(bands, 0);
  bool anyNaN = false;
  double zMin = std::numeric_limits<double>::infinity(), zMax = -zMin;
  size_t at = 0;
  for (int b = 0; b < bands; b++) {
    const fuzz::Header h = fuzz::ReadHeader(blob.data() + at, size - at);
    FUZZ_CHECK(h.found && !h.legacy && h.blobSize > 0);
    bandError[b] = h.maxZError;
    at += static_cast<size_t>(h.blobSize);
    const double req = maxZError == 777 ? -1 : maxZError;
    if constexpr (isFloat) {
      // Kept, or raised to half a decimal step when below 0.5.
      FUZZ_CHECK(h.maxZError == req || (req < 0.5 && h.maxZError > req && h.maxZError <= 0.5));
    } else {
      const double e = h.maxZError;
      FUZZ_CHECK(e == 0.5 || (e >= 1 && e == std::floor(e)));
      if (req >= 0 && !std::isnan(req))
        FUZZ_CHECK(e == (std::floor(req) > 0.5 ? std::floor(req) : 0.5));
    }
    for (size_t k = 0; k < numPixels; k++)
      if (isValid(k))
        for (int m = 0; m < vpp; m++) {
          const double z = static_cast<double>(values[b * perBand + k * vpp + m]);
          anyNaN = anyNaN || std::isnan(z);
          zMin = std::min(zMin, z);
          zMax = std::max(zMax, z);
          if (std::isfinite(z))
            bandMagnitude[b] = std::max(bandMagnitude[b], std::fabs(z));
        }
  }
  FUZZ_CHECK(at == size);
  if (numValid == 0) {
    FUZZ_CHECK(ranges[0] == 0 && ranges[1] == 0);
  } else if (!anyNaN) {
    FUZZ_CHECK(ranges[0] == zMin && ranges[1] == zMax);
  }
  FUZZ_CHECK(ranges[2] == *std::max_element(bandError.begin(), bandError.end()));

  // Decoding, in the type and into doubles.
  std::vector<T> decoded(values.size());
  std::vector<unsigned char> validOut(numPixels, 0xA5);
  st.decode = ravu_decode(blob.data(), size, validOut.data(), vpp, columns, rows, bands, dataType,
                          decoded.data());
  FUZZ_CHECK(st.decode == RAVU_SUCCESS);
  for (size_t k = 0; k < numPixels; k++)
    FUZZ_CHECK(validOut[k] == (isValid(k) ? 1 : 0));
  for (int b = 0; b < bands; b++)
    for (size_t k = 0; k < numPixels; k++)
      for (int m = 0; m < vpp; m++) {
        const size_t i = b * perBand + k * vpp + m;
        if (isValid(k))
          CheckValue(values[i], decoded[i], bandError[b], bandMagnitude[b]);
        else
          FUZZ_CHECK(IsZero(decoded[i]));
      }

  std::vector<double> asDouble(values.size());
  std::vector<unsigned char> validOut2(numPixels, 0xA5);
  st.decodeToDouble = ravu_decodeToDouble(blob.data(), size, validOut2.data(), vpp, columns, rows,
                                          bands, asDouble.data());
  FUZZ_CHECK(st.decodeToDouble == RAVU_SUCCESS);
  FUZZ_CHECK(validOut2 == validOut);
  for (size_t i = 0; i < values.size(); i++) {
    const double d = static_cast<double>(decoded[i]);
    FUZZ_CHECK((std::isnan(d) && std::isnan(asDouble[i])) ||
               std::memcmp(&d, &asDouble[i], sizeof(double)) == 0);
  }
  return st;
}

// An error anywhere in the range of double, half the time near the top of the
// range of T (where a level times the step can leave the range of double).
template <class T> double WideError(fuzz::Input &in) {
  constexpr int top = std::is_same_v<T, float> ? 127 : 1023;
  const uint16_t u = in.Get<uint16_t>();
  const uint32_t m = in.Get<uint32_t>();
  if (m == 0xFFFFFFFFu)
    return std::numeric_limits<double>::max();
  const int e = (u & 1) ? top - static_cast<int>((u >> 1) % 80)
                        : static_cast<int>((u >> 1) % 2098) - 1074;
  return std::ldexp(1.0 + m / 4294967296.0, e);
}

template <class T>
fuzz::RoundTripStatuses RunType(fuzz::Input &in, int version, int vpp, int columns, int rows,
                                int bands, int maskMode, uint8_t errorMode) {
  double maxZError;
  switch (errorMode % 12) {
  case 0: maxZError = 0; break;
  case 1: maxZError = 0.5; break;
  case 2: maxZError = 1; break;
  case 3: maxZError = 2 + in.Byte(); break;
  case 4: maxZError = 777; break;
  case 5: maxZError = 0.001; break;
  case 6: maxZError = 0.01; break;
  case 7: maxZError = 0.1; break;
  case 8: maxZError = 1e-7; break;
  case 9: maxZError = in.Get<double>(); break; // anything: negative, NaN, huge
  case 10: maxZError = 3.5; break;
  default:
    maxZError = errorMode & 0x80 ? WideError<T>(in)
                                 : std::ldexp(1.0, static_cast<int>(in.Byte() % 64) - 20);
    break;
  }
  const uint8_t flags = in.Byte();
  const int valueMode = (flags >> 1) % kValueModes;
  const bool tightBuffer = flags & 1;
  return Run<T>(in, version, vpp, columns, rows, bands, maskMode, maxZError, valueMode,
                tightBuffer);
}

} // namespace

namespace fuzz {

RoundTripStatuses RoundTrip(const uint8_t *data, size_t size) {
  Input in(data, size);
  const unsigned int dataType = in.Byte() % 8;
  static const int kVersions[] = {-1, 2, 3, 4, 5};
  const int version = kVersions[in.Byte() % 5];
  const int vpp = 1 + in.Byte() % 3;
  const int columns = 1 + in.Byte() % 128;
  const int rows = 1 + in.Byte() % 128;
  const int bands = 1 + in.Byte() % 3;
  const int maskMode = in.Byte() % 7;
  const uint8_t errorMode = in.Byte();
  switch (dataType) {
  case 0: return RunType<signed char>(in, version, vpp, columns, rows, bands, maskMode, errorMode);
  case 1: return RunType<unsigned char>(in, version, vpp, columns, rows, bands, maskMode, errorMode);
  case 2: return RunType<short>(in, version, vpp, columns, rows, bands, maskMode, errorMode);
  case 3: return RunType<unsigned short>(in, version, vpp, columns, rows, bands, maskMode, errorMode);
  case 4: return RunType<int>(in, version, vpp, columns, rows, bands, maskMode, errorMode);
  case 5: return RunType<unsigned int>(in, version, vpp, columns, rows, bands, maskMode, errorMode);
  case 6: return RunType<float>(in, version, vpp, columns, rows, bands, maskMode, errorMode);
  default: return RunType<double>(in, version, vpp, columns, rows, bands, maskMode, errorMode);
  }
}

} // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::RoundTrip(data, size);
  return 0;
}
