// Legacy buffers through the exported functions: description slots, decoding
// into every value type and into doubles, validity bytes and statuses.
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>

#include "LegacyTestUtil.h"
#include "Ravu_c_api.h"

using namespace legacyblob;
using legacytest::ExactBuffer;

namespace {

// A 5 x 4 raster, every third pixel valid, three bands of integral values
// (decoded exactly), with count tiles, z tiles of every kind the writer picks.
struct ThreeBands {
  // These are constants, so w and h can stand in a braced list of unsigned ints without a cast, as
  // the expected slots in BlobInfoOfALegacyBuffer do. The pixel count numValid, known only at run
  // time, needs one there.
  static const int w = 5, h = 4, n = w * h;
  std::vector<Raster> bands;
  Bytes buffer;
  ThreeBands() {
    // Only the last argument changes, by 10 per band, so the bands differ in their values while
    // the arguments for size and valid pixels stay the same.
    for (int b = 0; b < 3; b++)
      bands.push_back(legacytest::makeRaster(w, h, 3, 1.f, 10.f * b - 12));
    WriteOptions opt;
    opt.cntTilesVert = 2;
    opt.zTilesVert = 2;
    opt.zTilesHori = 2;
    buffer = writeBands(bands, opt);
  }
  // Answers for all three bands by asking the first, which holds only while every band is made
  // with the same valid pixels. A test that gives a band its own mask can't use this.
  bool valid(int k) const { return bands[0].valid(k); }
};

// The vector sizes are passed as the slot counts, so the caller chooses how much is asked for by
// sizing both vectors beforehand. Whatever it filled them with shows afterwards which entries were
// written.
unsigned int blobInfo(const Bytes &blob, std::vector<unsigned int> &slots,
                      std::vector<double> &ranges) {
  ExactBuffer buf(blob);
  return ravu_getBlobInfo(buf.begin(), static_cast<unsigned int>(buf.size), slots.data(),
                          ranges.data(), static_cast<int>(slots.size()),
                          static_cast<int>(ranges.size()));
}

// T has to be the C++ type that dataType names, as out reaches the decoder as a bare pointer and
// nothing here compares the two. The caller also sizes out for valuesPerPixel * columns * rows *
// bands values, and validBytes for columns * rows. A null validBytes asks for no validity bytes.
template <class T>
unsigned int decodeAs(const Bytes &blob, unsigned int dataType, int columns, int rows, int bands,
                      std::vector<T> &out, std::vector<unsigned char> *validBytes = nullptr,
                      int valuesPerPixel = 1) {
  ExactBuffer buf(blob);
  return ravu_decode(buf.begin(), static_cast<unsigned int>(buf.size),
                     validBytes ? validBytes->data() : nullptr, valuesPerPixel, columns, rows,
                     bands, dataType, out.data());
}

TEST(LegacyApi, BlobInfoOfALegacyBuffer) {
  ThreeBands t;
  // Ten slots and four ranges are asked for, prefilled with 99. The trailing entries are expected
  // to be 0, so the call must write them and not merely leave them alone.
  std::vector<unsigned int> slots(10, 99);
  std::vector<double> ranges(4, 99);
  ASSERT_EQ(blobInfo(t.buffer, slots, ranges), RAVU_SUCCESS);
  // Starting from the inverted float limits lets the first valid value replace both ends.
  double lo = FLT_MAX, hi = -FLT_MAX;
  int numValid = 0;
  for (int k = 0; k < t.n; k++)
    if (t.valid(k)) {
      // A pixel counts once however many bands it has, whereas the range below runs over the
      // values of all three bands.
      numValid++;
      for (const Raster &r : t.bands) {
        lo = std::min<double>(lo, r.z[k]);
        hi = std::max<double>(hi, r.z[k]);
      }
    }
  // The slot before the last two zeros is the size of the whole buffer with its three bands, not
  // that of the first blob.
  const std::vector<unsigned int> expected{0,
                                           RAVU_DT_FLOAT,
                                           1,
                                           ThreeBands::w,
                                           ThreeBands::h,
                                           3,
                                           static_cast<unsigned int>(numValid),
                                           static_cast<unsigned int>(t.buffer.size()),
                                           0,
                                           0};
  EXPECT_EQ(slots, expected);
  EXPECT_EQ(ranges, (std::vector<double>{lo, hi, 0.5, 0}));

  // Fewer slots: only those asked for.
  std::vector<unsigned int> three(3, 99);
  std::vector<double> none;
  ExactBuffer buf(t.buffer);
  // A null pointer goes with a count of 0 here, and in the next call the two arrays swap roles, so
  // either half of the description can be had alone.
  ASSERT_EQ(ravu_getBlobInfo(buf.begin(), static_cast<unsigned int>(buf.size), three.data(),
                             nullptr, 3, 0),
            RAVU_SUCCESS);
  EXPECT_EQ(three, (std::vector<unsigned int>{0, RAVU_DT_FLOAT, 1}));
  double two[2] = {7, 7};
  ASSERT_EQ(ravu_getBlobInfo(buf.begin(), static_cast<unsigned int>(buf.size), nullptr, two, 0, 2),
            RAVU_SUCCESS);
  EXPECT_EQ(two[0], lo);
  EXPECT_EQ(two[1], hi);
}

TEST(LegacyApi, BlobInfoWithoutValidPixelsGivesTheFloatLimits) {
  const Raster none = legacytest::makeRaster(3, 2, 0, 1.f, 0.f);
  WriteOptions opt;
  opt.cntForm = CntForm::Constant;
  const Bytes blob = writeBlob(none, opt);
  std::vector<unsigned int> slots(8);
  std::vector<double> ranges(3);
  ASSERT_EQ(blobInfo(blob, slots, ranges), RAVU_SUCCESS);
  EXPECT_EQ(slots[RAVU_INFO_NUM_VALID_PIXELS], 0u);
  EXPECT_EQ(slots[RAVU_INFO_BANDS], 1u);
  // With no valid pixel the range stays inverted, minimum above maximum, so a caller has to look
  // at the valid count before using it. The literals are FLT_MAX and its negative written out as
  // doubles, which makes the exact comparison hold.
  EXPECT_EQ(ranges[RAVU_RANGE_ZMIN], 3.4028234663852886e38);
  EXPECT_EQ(ranges[RAVU_RANGE_ZMAX], -3.4028234663852886e38);
}

TEST(LegacyApi, BlobInfoStatuses) {
  ThreeBands t;
  struct Case {
    const char *what;
    Bytes blob;
    unsigned int status;
  };
  // The order matters: the checks after the loop pick the huge raster as cases[3].
  const Case cases[] = {
      {"66 bytes", Bytes(t.buffer.begin(), t.buffer.begin() + 66), RAVU_FAILURE},
      {"a cut first blob", Bytes(t.buffer.begin(), t.buffer.begin() + 80), RAVU_FAILURE},
      {"neither format", Bytes(200, 0x42), RAVU_FAILURE},
      {"a 67-byte blob of 20000 x 20000 pixels",
       [] {
         // The smallest accepted buffer here, one byte longer than the rejected 66. It declares
         // 400,000,000 pixels in 67 bytes, so a description must not depend on the buffer being
         // large in proportion to the raster.
         Bytes b = header(20000, 20000, 0.5);
         append(b, part(0, 0, 1.f, {}));
         append(b, part(1, 1, 0.f, zTileZero()));
         return b;
       }(),
       RAVU_SUCCESS},
  };
  for (const Case &c : cases) {
    std::vector<unsigned int> slots(8, 5);
    std::vector<double> ranges(3, 5);
    EXPECT_EQ(blobInfo(c.blob, slots, ranges), c.status) << c.what;
    if (c.status != RAVU_SUCCESS)
      EXPECT_EQ(slots, std::vector<unsigned int>(8, 5)) << c.what; // nothing written
  }
  std::vector<unsigned int> slots(8);
  std::vector<double> ranges(3);
  ASSERT_EQ(blobInfo(cases[3].blob, slots, ranges), RAVU_SUCCESS);
  // 20000 * 20000: every pixel counts as valid although the count part holds no tile data.
  EXPECT_EQ(slots[RAVU_INFO_NUM_VALID_PIXELS], 400000000u);
  EXPECT_EQ(slots[RAVU_INFO_COLUMNS], 20000u);
  EXPECT_EQ(slots[RAVU_INFO_BLOB_SIZE], 67u);
}

// Checks one value type. A failed ASSERT leaves only this helper, so the calling test still goes
// on to the next type.
template <class T> void checkBands(const ThreeBands &t, unsigned int dataType) {
  // 77 lies outside the values -12 to 30 and fits even a signed char, so an invalid pixel that
  // still reads 77 was not written. The bands follow one another in out: pixel k of band b is at b
  // * n + k.
  std::vector<T> out(3 * ThreeBands::n, T(77));
  // One byte per pixel serves all the bands. The fill of 9 is neither 0 nor 1, so each byte must
  // be written, for invalid pixels too.
  std::vector<unsigned char> validBytes(ThreeBands::n, 9);
  ASSERT_EQ(decodeAs(t.buffer, dataType, ThreeBands::w, ThreeBands::h, 3, out, &validBytes),
            RAVU_SUCCESS);
  for (int b = 0; b < 3; b++)
    for (int k = 0; k < ThreeBands::n; k++)
      EXPECT_EQ(out[b * ThreeBands::n + k], t.valid(k) ? static_cast<T>(t.bands[b].z[k]) : T(77))
          << "type " << dataType << " band " << b << " pixel " << k;
  for (int k = 0; k < ThreeBands::n; k++)
    EXPECT_EQ(validBytes[k], t.valid(k) ? 1 : 0);
}

TEST(LegacyApi, DecodeSeveralBandsIntoEveryType) {
  ThreeBands t; // values -12 .. 30: in range of every type but the unsigned ones
  checkBands<signed char>(t, RAVU_DT_CHAR);
  checkBands<short>(t, RAVU_DT_SHORT);
  checkBands<int>(t, RAVU_DT_INT);
  checkBands<float>(t, RAVU_DT_FLOAT);
  checkBands<double>(t, RAVU_DT_DOUBLE);
  // Unsigned types saturate the negative values at 0.
  std::vector<unsigned short> us(3 * ThreeBands::n);
  ASSERT_EQ(decodeAs(t.buffer, RAVU_DT_USHORT, ThreeBands::w, ThreeBands::h, 3, us), RAVU_SUCCESS);
  std::vector<unsigned char> uc(3 * ThreeBands::n);
  ASSERT_EQ(decodeAs(t.buffer, RAVU_DT_UCHAR, ThreeBands::w, ThreeBands::h, 3, uc), RAVU_SUCCESS);
  std::vector<unsigned int> ui(3 * ThreeBands::n);
  ASSERT_EQ(decodeAs(t.buffer, RAVU_DT_UINT, ThreeBands::w, ThreeBands::h, 3, ui), RAVU_SUCCESS);
  for (int b = 0; b < 3; b++)
    for (int k = 0; k < ThreeBands::n; k++)
      if (t.valid(k)) {
        // The expected value tests the sign first because converting a negative float to an
        // unsigned type is undefined in C++. Saturation turns -12 into 0, where wrapping would
        // give 65524 in an unsigned short. The plain cast suffices for the rest since the values
        // are integral.
        const float z = t.bands[b].z[k];
        EXPECT_EQ(us[b * ThreeBands::n + k], z < 0 ? 0 : static_cast<unsigned short>(z));
        EXPECT_EQ(uc[b * ThreeBands::n + k], z < 0 ? 0 : static_cast<unsigned char>(z));
        EXPECT_EQ(ui[b * ThreeBands::n + k], z < 0 ? 0u : static_cast<unsigned int>(z));
      }
}

TEST(LegacyApi, IntegerTypesRoundHalfUpFloatTypesKeepTheValue) {
  // Chosen around the edges of rounding. 8388609 is 2^23 + 1, where neighbouring floats are 1
  // apart: adding 0.5 in float arithmetic would give 8388610, so the int result shows whether the
  // rounding keeps enough precision.
  const std::vector<float> z{-2.5f, -0.5f, 0.49f, 0.5f, 2.5f, 127.5f, -128.5f, 8388609.f, 0.1f};
  // header takes the rows first and the columns second, the reverse of decodeAs, which is given n
  // columns and 1 row below.
  Bytes blob = header(1, static_cast<int>(z.size()), 0.5);
  append(blob, part(0, 0, 1.f, {}));
  append(blob, part(1, 1, FLT_MAX, zTileRaw(z)));
  const int n = static_cast<int>(z.size());
  std::vector<signed char> c(n);
  std::vector<int> i(n);
  std::vector<float> f(n);
  std::vector<double> d(n);
  ASSERT_EQ(decodeAs(blob, RAVU_DT_CHAR, n, 1, 1, c), RAVU_SUCCESS);
  ASSERT_EQ(decodeAs(blob, RAVU_DT_INT, n, 1, 1, i), RAVU_SUCCESS);
  ASSERT_EQ(decodeAs(blob, RAVU_DT_FLOAT, n, 1, 1, f), RAVU_SUCCESS);
  ASSERT_EQ(decodeAs(blob, RAVU_DT_DOUBLE, n, 1, 1, d), RAVU_SUCCESS);
  // Halves go upwards, also below zero: -2.5 gives -2 and 2.5 gives 3. 127.5 rounds to 128 and is
  // then held at 127, as is 8388609, while -128.5 reaches -128 by rounding alone.
  EXPECT_EQ(c, (std::vector<signed char>{-2, 0, 0, 1, 3, 127, -128, 127, 0}));
  EXPECT_EQ(i, (std::vector<int>{-2, 0, 0, 1, 3, 128, -128, 8388609, 0}));
  EXPECT_EQ(f, z);
  for (int k = 0; k < n; k++)
    EXPECT_EQ(d[k], static_cast<double>(z[k]));
}

TEST(LegacyApi, DecodeToDouble) {
  ThreeBands t;
  std::vector<double> out(3 * ThreeBands::n, -1);
  std::vector<unsigned char> validBytes(ThreeBands::n, 9);
  ExactBuffer buf(t.buffer);
  ASSERT_EQ(ravu_decodeToDouble(buf.begin(), static_cast<unsigned int>(buf.size), validBytes.data(),
                                1, ThreeBands::w, ThreeBands::h, 3, out.data()),
            RAVU_SUCCESS);
  for (int b = 0; b < 3; b++)
    for (int k = 0; k < ThreeBands::n; k++)
      if (t.valid(k))
        EXPECT_EQ(out[b * ThreeBands::n + k], static_cast<double>(t.bands[b].z[k]))
            << b << "/" << k;
  for (int k = 0; k < ThreeBands::n; k++)
    EXPECT_EQ(validBytes[k], t.valid(k) ? 1 : 0);

  // Fractional values come back as the float they were stored as.
  const std::vector<float> z{0.1f, -3.3f, 1e-30f, 3e38f};
  Bytes blob = header(2, 2, 0.5);
  append(blob, part(0, 0, 1.f, {}));
  append(blob, part(1, 1, FLT_MAX, zTileRaw(z)));
  ExactBuffer b2(blob);
  std::vector<double> d(4);
  ASSERT_EQ(ravu_decodeToDouble(b2.begin(), static_cast<unsigned int>(b2.size), nullptr, 1, 2, 2, 1,
                                d.data()),
            RAVU_SUCCESS);
  for (int k = 0; k < 4; k++)
    EXPECT_EQ(d[k], static_cast<double>(z[k]));
}

// Decoding into doubles widens the floats in place from the tail of the
// caller's buffer; invalid pixels, which the legacy reader does not write,
// read 0 instead of the widened bytes of the caller's own doubles.
TEST(LegacyApi, DecodeToDoubleGivesZeroAtInvalidPixels) {
  ThreeBands t;
  // The fill decides what leftover bytes would look like. Half of the double -1.0 read as a float
  // is either 0 or -1.875, so a pixel left uncleared could show up as -1.875. The fill of 0.0
  // would look right even without clearing, which is why it is not the only one.
  for (double fill : {-1.0, 1e300, 0.0}) {
    std::vector<double> out(3 * ThreeBands::n, fill);
    ExactBuffer buf(t.buffer);
    ASSERT_EQ(ravu_decodeToDouble(buf.begin(), static_cast<unsigned int>(buf.size), nullptr, 1,
                                  ThreeBands::w, ThreeBands::h, 3, out.data()),
              RAVU_SUCCESS);
    for (int b = 0; b < 3; b++)
      for (int k = 0; k < ThreeBands::n; k++)
        EXPECT_EQ(out[b * ThreeBands::n + k],
                  t.valid(k) ? static_cast<double>(t.bands[b].z[k]) : 0.0)
            << fill << " " << b << "/" << k;
  }
}

TEST(LegacyApi, DecodeStatusesLeaveTheValidityBytes) {
  ThreeBands t;
  Bytes hugeHeader = header(20000, 20000, 0.5);
  append(hugeHeader, part(0, 0, 1.f, {}));
  append(hugeHeader, part(1, 1, 0.f, zTileZero()));
  struct Case {
    const char *what;
    Bytes blob;
    int valuesPerPixel, columns, rows, bands;
    unsigned int status;
  };
  // Too few bytes for one blob, or fewer blobs than the bands asked for, gives
  // RAVU_BUFFER_TOO_SMALL. A cut blob of 80 bytes, or a shape that disagrees with the header,
  // gives RAVU_FAILURE. The description call reports the same 66 bytes as RAVU_FAILURE.
  const Case cases[] = {
      {"66 bytes", Bytes(t.buffer.begin(), t.buffer.begin() + 66), 1, 5, 4, 1,
       RAVU_BUFFER_TOO_SMALL},
      {"more bands than blobs", t.buffer, 1, 5, 4, 4, RAVU_BUFFER_TOO_SMALL},
      {"two values per pixel", t.buffer, 2, 5, 4, 1, RAVU_FAILURE},
      {"other columns", t.buffer, 1, 4, 4, 1, RAVU_FAILURE},
      {"other rows", t.buffer, 1, 5, 5, 1, RAVU_FAILURE},
      {"a cut first blob", Bytes(t.buffer.begin(), t.buffer.begin() + 80), 1, 5, 4, 1,
       RAVU_FAILURE},
      {"20000 x 20000 declared, 5 x 4 asked", hugeHeader, 1, 5, 4, 1, RAVU_FAILURE},
  };
  // Read before the first decode, because a peak does not fall again: even memory released before
  // a call returns shows in the difference.
  const long before = legacytest::peakResidentMiB();
  for (const Case &c : cases) {
    // The cast comes first so that the whole product is computed in size_t.
    std::vector<float> out(static_cast<size_t>(c.valuesPerPixel) * c.columns * c.rows * c.bands);
    std::vector<unsigned char> validBytes(static_cast<size_t>(c.columns) * c.rows, 9);
    EXPECT_EQ(decodeAs(c.blob, RAVU_DT_FLOAT, c.columns, c.rows, c.bands, out, &validBytes,
                       c.valuesPerPixel),
              c.status)
        << c.what;
    EXPECT_EQ(validBytes, std::vector<unsigned char>(validBytes.size(), 9)) << c.what;
    // The second call reuses validBytes, which still hold 9 if the first left them alone. For
    // doubles only the lack of success is required, not a particular status.
    std::vector<double> d(out.size());
    ExactBuffer buf(c.blob);
    const unsigned int st =
        ravu_decodeToDouble(buf.begin(), static_cast<unsigned int>(buf.size), validBytes.data(),
                            c.valuesPerPixel, c.columns, c.rows, c.bands, d.data());
    EXPECT_NE(st, RAVU_SUCCESS) << c.what;
    EXPECT_EQ(validBytes, std::vector<unsigned char>(validBytes.size(), 9)) << c.what;
  }
  // 400,000,000 floats would take about 1526 MiB, and even one bit per pixel about 48 MiB, so the
  // limit of 20 catches either once it is filled. The size mismatch has to be found before
  // anything is allocated for the declared raster.
  EXPECT_LT(legacytest::peakResidentMiB() - before, 20); // no pixel array from the huge header
}

TEST(LegacyApi, DescriptionAgreesWithTheDecodedValues) {
  // For every sample buffer: decode as many bands as described, then the valid
  // count and the range over all bands must be what the description said.
  std::vector<Bytes> buffers = sampleBlobs();
  for (const Bytes &b : sampleBuffers())
    buffers.push_back(b);
  for (const Bytes &buffer : buffers) {
    std::vector<unsigned int> slots(8);
    std::vector<double> ranges(3);
    ASSERT_EQ(blobInfo(buffer, slots, ranges), RAVU_SUCCESS);
    const int columns = static_cast<int>(slots[RAVU_INFO_COLUMNS]);
    const int rows = static_cast<int>(slots[RAVU_INFO_ROWS]);
    const int bands = static_cast<int>(slots[RAVU_INFO_BANDS]);
    // As a size_t, n also carries the index b * n + k below out of int arithmetic.
    const size_t n = static_cast<size_t>(columns) * rows;
    EXPECT_EQ(slots[RAVU_INFO_BLOB_SIZE], buffer.size());
    std::vector<float> out(n * bands);
    std::vector<unsigned char> validBytes(n);
    ASSERT_EQ(decodeAs(buffer, RAVU_DT_FLOAT, columns, rows, bands, out, &validBytes),
              RAVU_SUCCESS);
    unsigned int numValid = 0;
    // Without any valid pixel these stay at the inverted limits, which is just what the
    // description reports in that case, so such a buffer needs no special treatment.
    double lo = FLT_MAX, hi = -FLT_MAX;
    for (size_t k = 0; k < n; k++) {
      // Invalid pixels still hold the 0 that out was created with. Counting them would stretch a
      // range of 5 to 9 into 0 to 9.
      if (!validBytes[k])
        continue;
      numValid++;
      for (int b = 0; b < bands; b++) {
        lo = std::min<double>(lo, out[b * n + k]);
        hi = std::max<double>(hi, out[b * n + k]);
      }
    }
    EXPECT_EQ(slots[RAVU_INFO_NUM_VALID_PIXELS], numValid);
    EXPECT_EQ(ranges[RAVU_RANGE_ZMIN], lo);
    EXPECT_EQ(ranges[RAVU_RANGE_ZMAX], hi);
  }
}

} // namespace
