// Encodes a raster that the input describes (value type, version, values per
// pixel, geometry, bands, mask, requested error, and how the values are made)
// and decodes it again through the exported functions.
//
// Checked: the size function gives exactly the bytes that encoding writes, one
// byte less room gives status 3, the default version writes what version 5
// writes, all-nonzero validity bytes write what no validity bytes write; the
// description matches the raster; each band records an error that follows the
// requested one; every valid value decodes within its band's error (Float:
// plus half a float ulp of the value; NaN stays NaN; infinities exactly),
// every invalid value decodes to 0, and ravu_decodeToDouble widens exactly
// what ravu_decode gives.
#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>
#include <vector>

#include "FuzzSupport.h"
#include "Ravu_c_api.h"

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
  double Unit() { return Next() / 4294967296.0; } // [0, 1)
};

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

enum ValueMode {
  kRawBytes = 0, // the input's bytes as values (NaN, infinities, anything)
  kSmooth,       // a plane with noise
  kPalette,      // a few distinct values in runs (lookup-table blocks)
  kConstant,
  kConstantPerIndex, // each value index constant on its own
  kIndexDelta,       // value index k = index 0 plus a small offset (difference slices)
  kDecimal,          // multiples of a decimal step (the raised float error)
  kNoisyLowBits,     // random low bit planes under a smooth top (the automatic error)
  kValueModes
};

template <class T>
void MakeValues(int mode, fuzz::Input &in, std::vector<T> &v, int vpp, int columns, int rows,
                int bands) {
  const size_t perPixel = static_cast<size_t>(vpp);
  const size_t n = v.size();
  if (mode == kRawBytes) {
    const uint8_t *src = in.Data();
    const size_t len = in.Size();
    for (size_t i = 0; i < n; i++) {
      unsigned char b[sizeof(T)] = {};
      for (size_t k = 0; k < sizeof(T) && len; k++)
        b[k] = src[(i * sizeof(T) + k) % len];
      std::memcpy(&v[i], b, sizeof(T));
    }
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

double FloatUlp(double x) {
  const float f = static_cast<float>(std::fabs(x));
  if (!std::isfinite(f))
    return 0;
  return static_cast<double>(std::nextafter(f, std::numeric_limits<float>::infinity())) - f;
}

// zMin and zMax: the band's range (for the rounding allowance of Double).
template <class T>
void CheckValue(T orig, T dec, double maxZError, double zMin, double zMax) {
  if constexpr (std::is_floating_point_v<T>) {
    if (std::isnan(orig)) {
      FUZZ_CHECK(std::isnan(dec));
      return;
    }
    if (std::isinf(orig)) {
      FUZZ_CHECK(dec == orig);
      return;
    }
    FUZZ_CHECK(std::isfinite(dec));
    double tol = maxZError;
    if (std::is_same_v<T, float>) {
      tol += 0.5 * std::max(FloatUlp(orig), FloatUlp(dec));
    } else {
      // The quantization and its inverse are computed in double: a value at
      // half a step from a level can land a few double ulps beyond the error.
      const double mag = std::max({std::fabs(static_cast<double>(orig)), std::fabs(zMin), std::fabs(zMax)});
      tol += maxZError * 0x1p-50 + 4 * (std::nextafter(mag, HUGE_VAL) - mag);
    }
    const double err = std::fabs(static_cast<double>(dec) - static_cast<double>(orig));
    if (!(err <= tol))
      std::fprintf(stderr, "value %.17g decoded as %.17g, error %.17g above %.17g\n",
                   static_cast<double>(orig), static_cast<double>(dec), err, tol);
    FUZZ_CHECK(err <= tol);
  } else {
    const double err = std::fabs(static_cast<double>(dec) - static_cast<double>(orig));
    FUZZ_CHECK(err <= maxZError);
  }
}

template <class T> bool IsZero(T v) {
  T zero{};
  return std::memcmp(&v, &zero, sizeof(T)) == 0;
}

template <class T> void Run(fuzz::Input &in, int version, int vpp, int columns, int rows,
                            int bands, int maskMode, double maxZError, int valueMode, bool tightBuffer) {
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
  const unsigned int s1 = ravu_computeCompressedSizeForVersion(
      values.data(), version, dataType, vpp, columns, rows, bands, validPtr, maxZError, &size);
  FUZZ_CHECK(s1 == expected);
  if (s1 != RAVU_SUCCESS)
    return;
  FUZZ_CHECK(size > 0);

  std::vector<unsigned char> blob(size);
  unsigned int written = 0;
  const unsigned int s2 = ravu_encodeForVersion(values.data(), version, dataType, vpp, columns, rows,
                                                bands, validPtr, maxZError, blob.data(), size,
                                                &written);
  FUZZ_CHECK(s2 == RAVU_SUCCESS);
  FUZZ_CHECK(written == size);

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

  // Each band's recorded error, from its header; the band blobs stand back to back.
  std::vector<double> bandError(bands), bandMin(bands), bandMax(bands);
  bool anyNaN = false;
  double zMin = std::numeric_limits<double>::infinity(), zMax = -zMin;
  size_t at = 0;
  for (int b = 0; b < bands; b++) {
    const fuzz::Header h = fuzz::ReadHeader(blob.data() + at, size - at);
    FUZZ_CHECK(h.found && !h.legacy && h.blobSize > 0);
    bandError[b] = h.maxZError;
    bandMin[b] = h.zMin;
    bandMax[b] = h.zMax;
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
  FUZZ_CHECK(ravu_decode(blob.data(), size, validOut.data(), vpp, columns, rows, bands, dataType,
                         decoded.data()) == RAVU_SUCCESS);
  for (size_t k = 0; k < numPixels; k++)
    FUZZ_CHECK(validOut[k] == (isValid(k) ? 1 : 0));
  for (int b = 0; b < bands; b++)
    for (size_t k = 0; k < numPixels; k++)
      for (int m = 0; m < vpp; m++) {
        const size_t i = b * perBand + k * vpp + m;
        if (isValid(k))
          CheckValue(values[i], decoded[i], bandError[b], bandMin[b], bandMax[b]);
        else
          FUZZ_CHECK(IsZero(decoded[i]));
      }

  std::vector<double> asDouble(values.size());
  std::vector<unsigned char> validOut2(numPixels, 0xA5);
  FUZZ_CHECK(ravu_decodeToDouble(blob.data(), size, validOut2.data(), vpp, columns, rows, bands,
                                 asDouble.data()) == RAVU_SUCCESS);
  FUZZ_CHECK(validOut2 == validOut);
  for (size_t i = 0; i < values.size(); i++) {
    const double d = static_cast<double>(decoded[i]);
    FUZZ_CHECK((std::isnan(d) && std::isnan(asDouble[i])) ||
               std::memcmp(&d, &asDouble[i], sizeof(double)) == 0);
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::Input in(data, size);
  const unsigned int dataType = in.Byte() % 8;
  static const int kVersions[] = {-1, 2, 3, 4, 5};
  const int version = kVersions[in.Byte() % 5];
  const int vpp = 1 + in.Byte() % 3;
  const int columns = 1 + in.Byte() % 128;
  const int rows = 1 + in.Byte() % 128;
  const int bands = 1 + in.Byte() % 3;
  const int maskMode = in.Byte() % 7;
  const uint8_t errorMode = in.Byte();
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
  default: maxZError = std::ldexp(1.0, static_cast<int>(in.Byte() % 64) - 20); break;
  }
  const uint8_t flags = in.Byte();
  const int valueMode = (flags >> 1) % kValueModes;
  const bool tightBuffer = flags & 1;

  switch (dataType) {
  case 0: Run<signed char>(in, version, vpp, columns, rows, bands, maskMode, maxZError, valueMode, tightBuffer); break;
  case 1: Run<unsigned char>(in, version, vpp, columns, rows, bands, maskMode, maxZError, valueMode, tightBuffer); break;
  case 2: Run<short>(in, version, vpp, columns, rows, bands, maskMode, maxZError, valueMode, tightBuffer); break;
  case 3: Run<unsigned short>(in, version, vpp, columns, rows, bands, maskMode, maxZError, valueMode, tightBuffer); break;
  case 4: Run<int>(in, version, vpp, columns, rows, bands, maskMode, maxZError, valueMode, tightBuffer); break;
  case 5: Run<unsigned int>(in, version, vpp, columns, rows, bands, maskMode, maxZError, valueMode, tightBuffer); break;
  case 6: Run<float>(in, version, vpp, columns, rows, bands, maskMode, maxZError, valueMode, tightBuffer); break;
  default: Run<double>(in, version, vpp, columns, rows, bands, maskMode, maxZError, valueMode, tightBuffer); break;
  }
  return 0;
}
