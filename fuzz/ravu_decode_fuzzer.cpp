// Describes and decodes a buffer of band blobs (current or legacy format) into
// every value type, through the exported functions.
// The input is the buffer; it is run as it is and once more with the checksum
// of each band blob made right, so that mutations reach the readers behind it.
//
// Checked: only the statuses 0, 1 and 3 come back for well-formed arguments;
// a description is consistent with itself and the buffer; the validity bytes
// are 1 or 0 after a success and untouched after a failure; bands missing from
// the buffer are not written; a geometry other than the first blob's is refused.
#include <algorithm>
#include <vector>

#include "FuzzSupport.h"
#include "Ravu_c_api.h"

namespace {

constexpr uint64_t kMaxValues = 1u << 18; // per call, all bands; keeps each run fast
constexpr unsigned char kUntouched = 0xA5;

bool StatusOf(unsigned int s) {
  return s == RAVU_SUCCESS || s == RAVU_FAILURE || s == RAVU_BUFFER_TOO_SMALL;
}

void CheckInfo(size_t size, const unsigned int *slots) {
  const unsigned int version = slots[RAVU_INFO_VERSION];
  FUZZ_CHECK(version <= 5);
  FUZZ_CHECK(slots[RAVU_INFO_DATATYPE] <= RAVU_DT_DOUBLE);
  FUZZ_CHECK(slots[RAVU_INFO_VALUES_PER_PIXEL] >= 1);
  FUZZ_CHECK(slots[RAVU_INFO_COLUMNS] >= 1 && slots[RAVU_INFO_COLUMNS] <= 0x7fffffffu);
  FUZZ_CHECK(slots[RAVU_INFO_ROWS] >= 1 && slots[RAVU_INFO_ROWS] <= 0x7fffffffu);
  FUZZ_CHECK(slots[RAVU_INFO_BANDS] >= 1);
  FUZZ_CHECK(static_cast<uint64_t>(slots[RAVU_INFO_NUM_VALID_PIXELS]) <=
             static_cast<uint64_t>(slots[RAVU_INFO_COLUMNS]) * slots[RAVU_INFO_ROWS]);
  FUZZ_CHECK(slots[RAVU_INFO_BLOB_SIZE] >= 1 && slots[RAVU_INFO_BLOB_SIZE] <= size);
  FUZZ_CHECK(slots[8] == 0 && slots[9] == 0);
  if (version == 0) {
    FUZZ_CHECK(slots[RAVU_INFO_DATATYPE] == RAVU_DT_FLOAT);
    FUZZ_CHECK(slots[RAVU_INFO_VALUES_PER_PIXEL] == 1);
  }
}

// Decodes with the given arguments into a buffer of sentinel bytes and checks
// what the call may and may not have written.
unsigned int DecodeOnce(const uint8_t *data, size_t size, int vpp, int columns, int rows,
                        int bands, unsigned int dataType, bool withMask, int bandsInBuffer,
                        std::vector<unsigned char> &out) {
  const uint64_t perBand = static_cast<uint64_t>(vpp) * columns * rows;
  const size_t typeSize = fuzz::kTypeSize[dataType];
  out.assign(perBand * bands * typeSize, kUntouched);
  std::vector<unsigned char> valid(withMask ? static_cast<size_t>(columns) * rows : 0, kUntouched);
  const unsigned int s =
      ravu_decode(data, static_cast<unsigned int>(size), withMask ? valid.data() : nullptr, vpp,
                  columns, rows, bands, dataType, out.data());
  FUZZ_CHECK(StatusOf(s));
  if (withMask) {
    if (s == RAVU_SUCCESS) {
      for (unsigned char v : valid)
        FUZZ_CHECK(v == 0 || v == 1);
    } else {
      for (unsigned char v : valid)
        FUZZ_CHECK(v == kUntouched);
    }
  }
  // Bands beyond those the buffer holds stay as they were.
  if (s == RAVU_SUCCESS && bandsInBuffer > 0 && bandsInBuffer < bands) {
    const size_t from = perBand * bandsInBuffer * typeSize;
    FUZZ_CHECK(std::all_of(out.begin() + from, out.end(),
                           [](unsigned char c) { return c == kUntouched; }));
  }
  return s;
}



void DecodeChecks(const uint8_t *data, size_t size) {
  const unsigned int blobSize = static_cast<unsigned int>(size);

  unsigned int slots[10];
  double ranges[4];
  std::fill_n(slots, 10, 0xdeadbeefu);
  std::fill_n(ranges, 4, -1.0);
  const unsigned int infoStatus = ravu_getBlobInfo(data, blobSize, slots, ranges, 10, 4);
  FUZZ_CHECK(StatusOf(infoStatus));
  if (infoStatus == RAVU_SUCCESS) {
    CheckInfo(size, slots);
    FUZZ_CHECK(ranges[3] == 0.0);
  } else {
    FUZZ_CHECK(slots[0] == 0xdeadbeefu && ranges[0] == -1.0); // nothing written on failure
  }

  // The geometry to decode with: the description's, else the first header's
  // own (so that buffers whose later bands disagree are decoded too).
  const fuzz::Header g = fuzz::ReadHeader(data, size);
  int vpp, columns, rows, bands, bandsInBuffer;
  unsigned int ownType;
  if (infoStatus == RAVU_SUCCESS) {
    vpp = static_cast<int>(slots[RAVU_INFO_VALUES_PER_PIXEL]);
    columns = static_cast<int>(slots[RAVU_INFO_COLUMNS]);
    rows = static_cast<int>(slots[RAVU_INFO_ROWS]);
    bandsInBuffer = static_cast<int>(slots[RAVU_INFO_BANDS]);
    ownType = slots[RAVU_INFO_DATATYPE];
    if (slots[RAVU_INFO_VERSION] == 0)
      bandsInBuffer = -1; // legacy: every band asked for must be there
    bands = std::min(static_cast<int>(slots[RAVU_INFO_BANDS]) + 1, 4);
  } else if (g.found && g.valuesPerPixel >= 1 && g.columns >= 1 && g.rows >= 1) {
    vpp = g.valuesPerPixel;
    columns = g.columns;
    rows = g.rows;
    bands = 2;
    bandsInBuffer = -1; // unknown
    ownType = g.dataType <= RAVU_DT_DOUBLE ? g.dataType : RAVU_DT_FLOAT;
  } else {
    // No header to go by: a small geometry still walks the legacy path's checks.
    vpp = 1;
    columns = 3;
    rows = 2;
    bands = 1;
    bandsInBuffer = -1;
    ownType = RAVU_DT_FLOAT;
  }
  if (fuzz::CountWithin(vpp, columns, rows, bands, kMaxValues) == 0)
    return;

  // Every value type (the decoder reads raw values and ranges in the caller's
  // type), with validity bytes; the blobs' own type also without them.
  unsigned int statusOwn = 0;
  std::vector<unsigned char> out, outOwn;
  for (unsigned int t = 0; t <= RAVU_DT_DOUBLE; t++) {
    const unsigned int s =
        DecodeOnce(data, size, vpp, columns, rows, bands, t, true, bandsInBuffer, out);
    if (t == ownType) {
      statusOwn = s;
      outOwn.swap(out);
    }
  }
  // Without validity bytes: the same status and the same values.
  const unsigned int sNoMask =
      DecodeOnce(data, size, vpp, columns, rows, bands, ownType, false, bandsInBuffer, out);
  FUZZ_CHECK(sNoMask == statusOwn);
  if (sNoMask == RAVU_SUCCESS)
    FUZZ_CHECK(out == outOwn);

  // A geometry that differs from the first blob's is never decoded.
  if (g.found && fuzz::CountWithin(vpp, columns + 1, rows, 1, kMaxValues) != 0) {
    const unsigned int s =
        DecodeOnce(data, size, vpp, columns + 1, rows, 1, ownType, true, bandsInBuffer, out);
    FUZZ_CHECK(s != RAVU_SUCCESS);
  }
}

} // namespace

// The buffer as it is, and with the checksums of its band blobs made right.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0 || size > 0xffffffffu)
    return 0;
  DecodeChecks(data, size);
  const std::vector<uint8_t> fixed = fuzz::WithChecksumsFixed(data, size);
  if (!fixed.empty())
    DecodeChecks(fixed.data(), fixed.size());
  return 0;
}
