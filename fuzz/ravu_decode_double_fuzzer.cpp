// Decodes a buffer of band blobs into doubles (ravu_decodeToDouble), which
// decodes the narrow values into the tail of the caller's buffer and widens
// them in place.
// The input is the buffer; it is run as it is and once more with the checksum
// of each band blob made right, so that mutations reach the readers behind it.
//
// Checked: the status is 0, 1 or 3; on success every value equals the value
// that ravu_decode gives in the blobs' own type, widened to double (NaN for
// NaN), the validity bytes agree, and bands the buffer lacks stay untouched.
#include <algorithm>
#include <cmath>
#include <vector>

#include "FuzzSupport.h"
#include "Ravu_c_api.h"

namespace {

constexpr uint64_t kMaxValues = 1u << 18;

template <class T> double Widen(const unsigned char *p) {
  T v;
  std::memcpy(&v, p, sizeof(T));
  return static_cast<double>(v);
}

double WidenAt(unsigned int dataType, const unsigned char *base, size_t i) {
  switch (dataType) {
  case RAVU_DT_CHAR:
    return Widen<signed char>(base + i);
  case RAVU_DT_UCHAR:
    return Widen<unsigned char>(base + i);
  case RAVU_DT_SHORT:
    return Widen<short>(base + 2 * i);
  case RAVU_DT_USHORT:
    return Widen<unsigned short>(base + 2 * i);
  case RAVU_DT_INT:
    return Widen<int>(base + 4 * i);
  case RAVU_DT_UINT:
    return Widen<unsigned int>(base + 4 * i);
  case RAVU_DT_FLOAT:
    return Widen<float>(base + 4 * i);
  default:
    return Widen<double>(base + 8 * i);
  }
}

bool SameDouble(double a, double b) {
  return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof(double)) == 0;
}



void DecodeToDoubleChecks(const uint8_t *data, size_t size) {
  const unsigned int blobSize = static_cast<unsigned int>(size);

  unsigned int slots[RAVU_INFO_SLOT_COUNT];
  const unsigned int infoStatus =
      ravu_getBlobInfo(data, blobSize, slots, nullptr, RAVU_INFO_SLOT_COUNT, 0);
  FUZZ_CHECK(infoStatus == RAVU_SUCCESS || infoStatus == RAVU_FAILURE ||
             infoStatus == RAVU_BUFFER_TOO_SMALL);

  int vpp = 1, columns = 3, rows = 2, bands = 1, bandsInBuffer = 0;
  unsigned int dataType = RAVU_DT_FLOAT;
  bool legacy = false;
  if (infoStatus == RAVU_SUCCESS) {
    vpp = static_cast<int>(slots[RAVU_INFO_VALUES_PER_PIXEL]);
    columns = static_cast<int>(slots[RAVU_INFO_COLUMNS]);
    rows = static_cast<int>(slots[RAVU_INFO_ROWS]);
    bandsInBuffer = static_cast<int>(slots[RAVU_INFO_BANDS]);
    dataType = slots[RAVU_INFO_DATATYPE];
    legacy = slots[RAVU_INFO_VERSION] == 0;
    // Current format: one band more than the buffer holds; legacy: as many.
    bands = std::min(bandsInBuffer + (legacy ? 0 : 1), 4);
  } else {
    const fuzz::Header g = fuzz::ReadHeader(data, size);
    if (g.found && g.valuesPerPixel >= 1 && g.columns >= 1 && g.rows >= 1) {
      vpp = g.valuesPerPixel;
      columns = g.columns;
      rows = g.rows;
    }
  }
  const uint64_t perBand = static_cast<uint64_t>(vpp) * columns * rows;
  if (fuzz::CountWithin(vpp, columns, rows, bands, kMaxValues) == 0)
    return;
  const size_t n = perBand * bands;

  const double sentinel = -1234.5;
  std::vector<double> out(n, sentinel);
  std::vector<unsigned char> valid(static_cast<size_t>(columns) * rows, 0xA5);
  const unsigned int s = ravu_decodeToDouble(data, blobSize, valid.data(), vpp, columns, rows,
                                             bands, out.data());
  FUZZ_CHECK(s == RAVU_SUCCESS || s == RAVU_FAILURE || s == RAVU_BUFFER_TOO_SMALL);
  if (s != RAVU_SUCCESS) {
    FUZZ_CHECK(std::all_of(valid.begin(), valid.end(), [](unsigned char c) { return c == 0xA5; }));
    // A buffer without a description is never decoded.
    if (infoStatus != RAVU_SUCCESS)
      FUZZ_CHECK(s == infoStatus);
    return;
  }
  FUZZ_CHECK(infoStatus == RAVU_SUCCESS);

  // The same buffer through ravu_decode in the blobs' own type.
  const size_t typeSize = fuzz::kTypeSize[dataType];
  std::vector<unsigned char> typed(n * typeSize, 0);
  std::vector<unsigned char> valid2(valid.size(), 0xA5);
  const int typedBands = legacy ? bands : std::min(bands, bandsInBuffer);
  const unsigned int s2 = ravu_decode(data, blobSize, valid2.data(), vpp, columns, rows, typedBands,
                                      dataType, typed.data());
  FUZZ_CHECK(s2 == RAVU_SUCCESS);
  FUZZ_CHECK(valid2 == valid);
  const size_t decoded = perBand * typedBands;
  for (size_t i = 0; i < decoded; i++)
    FUZZ_CHECK(SameDouble(out[i], WidenAt(dataType, typed.data(), i)));
  for (size_t i = decoded; i < n; i++)
    FUZZ_CHECK(SameDouble(out[i], sentinel));
}

} // namespace

// The buffer as it is, and with the checksums of its band blobs made right.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0 || size > 0xffffffffu)
    return 0;
  DecodeToDoubleChecks(data, size);
  const std::vector<uint8_t> fixed = fuzz::WithChecksumsFixed(data, size);
  if (!fixed.empty())
    DecodeToDoubleChecks(fixed.data(), fixed.size());
  return 0;
}
