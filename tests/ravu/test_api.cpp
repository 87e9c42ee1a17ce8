// The seven exported functions: argument checks and statuses, decoding of
// blobs built byte by byte from the format, descriptions, decoding to double
// and the encoder's frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <random>

#include "BlobBuilder.h"
#include "Ravu_c_api.h"

using namespace ravutest;

namespace {

// Values depend only on the seed, so a failing case can be repeated. Floating values are an
// integer from -10000 to 10000 scaled by a power of two from 2^-10 to 2^9, which float holds
// exactly. No NaN or infinity arises, so results can be compared with ==.
template <class T> std::vector<T> MakeValues(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<T> v(n);
  for (size_t i = 0; i < n; i++) {
    // Integer types keep the low bits of the 32-bit random number, so the narrow ones also cover
    // their whole range.
    if constexpr (std::is_floating_point_v<T>)
      v[i] = T(std::ldexp(double(int(rng() % 20001) - 10000), int(rng() % 20) - 10));
    else
      v[i] = T(rng());
  }
  // lowest() is used because min() of a floating type is its smallest positive normal value. The
  // two extremes need two different elements, hence n > 1.
  if (n > 1) { // the extremes of the type
    v[0] = std::numeric_limits<T>::lowest();
    v[n - 1] = std::numeric_limits<T>::max();
  }
  return v;
}

// Kind 1 clears pixels 1, 4, 7 and so on, and any other kind leaves every byte 1. With 35 pixels,
// 12 are cleared (1 to 34 in steps of 3) and 23 stay valid. Pixel 0 is valid in both kinds.
Bytes ValidityPattern(int numPixels, int kind) {
  Bytes valid(numPixels, 1);
  if (kind == 1)
    for (int k = 0; k < numPixels; k++)
      valid[k] = (k % 3 != 1);
  return valid;
}

// Columns stand before rows here and in the ravu_ calls, whereas MakeBand takes rows first.
struct Geometry {
  int vpp, columns, rows, bands;
};

// Valid band values for a body kind: constant, each value index constant, varying.
template <class T> std::vector<T> BandValues(Body body, const Geometry &g, unsigned seed) {
  // The count covers one band; g.bands plays no part, since callers ask for each band separately.
  const size_t n = size_t(g.vpp) * g.columns * g.rows;
  std::vector<T> v = MakeValues<T>(n, seed);
  // The middle element is taken because the ends hold the extremes of the type. The filled value
  // refers into the vector itself, which works because that element is only ever assigned its own
  // value.
  if (body == Body::Constant)
    std::fill(v.begin(), v.end(), v[n / 2]);
  // Copies the values of pixel 1 to every pixel, in place. With vpp 3, element 7 reads element 7 %
  // 3 + 3 = 4. The source elements vpp to 2 * vpp - 1 are assigned to themselves, so later reads
  // still find them unchanged. The raster must have at least two pixels.
  if (body == Body::Ranges)
    for (size_t i = 0; i < n; i++)
      v[i] = v[i % g.vpp + g.vpp]; // per-index constants, unequal
  return v;
}

// Decodes a buffer of bands through ravu_decode and ravu_decodeToDouble and
// compares with the values and validity the blobs were built from.
template <class T> void DecodeMatrixForType() {
  // For one pixel type, walks versions, values per pixel, masks, band counts and bodies. After the
  // two skips below, 32 combinations remain with one value per pixel and 24 with three, 56 in all.
  // An ASSERT that fails leaves this function only, so the other types are still run by the test.
  const unsigned dt = TypeCode<T>();
  for (int version = 2; version <= 5; version++)
    for (int vpp : {1, 3})
      for (int maskKind : {0, 1})
        for (int bands : {1, 2})
          for (Body body : {Body::Constant, Body::Ranges, Body::Raw}) {
            // Several values per pixel exist from version 4 on; the encoder refuses them for
            // version 3 as well.
            if (vpp > 1 && version < 4)
              continue;
            // Constants per value index also need version 4, and with a single index they would be
            // the same as the constant body.
            if (body == Body::Ranges && (version < 4 || vpp == 1))
              continue;
            SCOPED_TRACE(::testing::Message()
                         << "type " << dt << " version " << version << " vpp " << vpp << " mask "
                         << maskKind << " bands " << bands << " body " << int(body));
            // Columns and rows differ so that swapping them anywhere shows up as a failure.
            const Geometry g{vpp, 7, 5, bands};
            const int numPixels = g.columns * g.rows;
            const size_t perBand = size_t(vpp) * numPixels;
            const Bytes valid = ValidityPattern(numPixels, maskKind);
            Bytes buffer;
            std::vector<T> expected;
            for (int b = 0; b < bands; b++) {
              // The second band uses the next body kind, and carries no mask bytes.
              Body kind = b == 0 ? body : (body == Body::Raw ? Body::Constant : Body::Raw);
              // The seed differs between bands, so a decoder that wrote one band twice would be
              // noticed.
              std::vector<T> v = BandValues<T>(kind, g, 100 * b + version);
              // An empty mask stands for all pixels valid. The second band gets the same mask but
              // the flag false, so its blob leaves the mask bytes out and the decoder has to carry
              // over the mask of the first band.
              Bytes blob = MakeBand<T>(version, g.rows, g.columns, vpp, v,
                                       maskKind ? valid : Bytes(), b == 0, kind);
              buffer.insert(buffer.end(), blob.begin(), blob.end());
              // Invalid pixels are expected as zero in every band, whatever value the blob was
              // built from.
              for (int k = 0; k < numPixels; k++)
                for (int m = 0; m < vpp; m++)
                  expected.push_back(valid[k] ? v[size_t(k) * vpp + m] : T(0));
            }

            // Both outputs start with values that differ from the expected ones at invalid pixels
            // (1, not 0) and in the validity bytes (9, not 0 or 1), so the decoder must really
            // write them.
            std::vector<T> out(perBand * bands, T(1));
            Bytes validOut(numPixels, 9);
            ASSERT_EQ(ravu_decode(buffer.data(), unsigned(buffer.size()), validOut.data(), vpp,
                                  g.columns, g.rows, bands, dt, out.data()),
                      RAVU_SUCCESS);
            // Comparing bytes is stricter than ==, as it also tells -0.0 from 0.0.
            EXPECT_EQ(std::memcmp(out.data(), expected.data(), out.size() * sizeof(T)), 0);
            EXPECT_EQ(validOut, valid);

            // This call passes no validity buffer, which the function accepts; invalid pixels must
            // still come out as zero.
            std::vector<double> dbl(perBand * bands, -1);
            ASSERT_EQ(ravu_decodeToDouble(buffer.data(), unsigned(buffer.size()), nullptr, vpp,
                                          g.columns, g.rows, bands, dbl.data()),
                      RAVU_SUCCESS);
            // Each of the eight types converts to double without rounding, so exact equality is
            // the right test.
            for (size_t i = 0; i < dbl.size(); i++)
              ASSERT_EQ(dbl[i], double(expected[i])) << i;

            unsigned info[8];
            ASSERT_EQ(ravu_getBlobInfo(buffer.data(), unsigned(buffer.size()), info, nullptr, 8, 0),
                      RAVU_SUCCESS);
            // The valid count describes one band and is not summed: with the mask it is 23 for one
            // band and for two alike.
            const unsigned numValid =
                maskKind ? unsigned(std::count(valid.begin(), valid.end(), 1)) : numPixels;
            // The slots are version, data type, values per pixel, columns, rows, bands, valid
            // pixels and bytes. The last one covers the whole buffer, not just the first blob.
            const unsigned want[8] = {unsigned(version), dt,       unsigned(vpp),          7, 5,
                                      unsigned(bands),   numValid, unsigned(buffer.size())};
            EXPECT_TRUE(std::equal(info, info + 8, want));
          }
}

} // namespace

// Eight types with 56 combinations each give 448 decoded buffers.
TEST(Decode, ByteBuiltBlobsOfEveryTypeVersionAndBody) {
  DecodeMatrixForType<int8_t>();
  DecodeMatrixForType<uint8_t>();
  DecodeMatrixForType<int16_t>();
  DecodeMatrixForType<uint16_t>();
  DecodeMatrixForType<int32_t>();
  DecodeMatrixForType<uint32_t>();
  DecodeMatrixForType<float>();
  DecodeMatrixForType<double>();
}

// An all-zero mask must be told apart from an empty one, which means all valid.
TEST(Decode, NoValidPixelGivesZeros) {
  std::vector<float> v(6, 5.0f);
  Bytes blob = MakeBand<float>(5, 2, 3, 1, v, Bytes(6, 0), true, Body::Raw);
  // 66 bytes of header and a 4-byte mask count make 70. Although a raw body is asked for, neither
  // mask bytes nor values follow when no pixel is valid.
  EXPECT_EQ(blob.size(), 70u);
  std::vector<float> out(6, 8.0f);
  Bytes valid(6, 7);
  ASSERT_EQ(ravu_decode(blob.data(), unsigned(blob.size()), valid.data(), 1, 3, 2, 1, RAVU_DT_FLOAT,
                        out.data()),
            RAVU_SUCCESS);
  EXPECT_EQ(out, std::vector<float>(6, 0.0f));
  EXPECT_EQ(valid, Bytes(6, 0));
}

// ----------------------------------------------------------------------------
// Argument checks

namespace {

// The call is stored as a function so that it runs when the case is checked, not when the table is
// built. Expected statuses are 0 for success, 2 for a refused argument, 3 for a buffer that is too
// short and 1 for other failures.
struct StatusCase {
  const char *name;
  std::function<unsigned()> call;
  unsigned expected;
};

// EXPECT lets the remaining cases run after a failure, and the name tells which one failed.
void RunCases(const std::vector<StatusCase> &cases) {
  for (const StatusCase &c : cases)
    EXPECT_EQ(c.call(), c.expected) << c.name;
}

// Twelve floats match the rasters used below: 4 x 3, 2 x 3 with two values per pixel, and 2 x 3 in
// two bands. Read as doubles, the same 48 bytes are the 6 values of a 2 x 3 raster.
const float kFloats[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
const double kNaN = std::numeric_limits<double>::quiet_NaN();
// As three dimensions at once it gives a product near 2^93, beyond even 64-bit arithmetic, so a
// size check that multiplies first would wrap.
const int kMaxInt = std::numeric_limits<int>::max();

} // namespace

TEST(Arguments, ComputeCompressedSize) {
  unsigned n = 0;
  const float *d = kFloats;
  const short s2[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // Fixes the validity bytes to null. In the table, -1, 6, 1, 4, 3, 1, 0 therefore reads as
  // version -1, Float, one value per pixel, 4 columns, 3 rows, 1 band and error 0.
  auto size = [&](const void *data, int version, unsigned dt, int vpp, int c, int r, int b,
                  double e, unsigned *out) {
    return ravu_computeCompressedSizeForVersion(data, version, dt, vpp, c, r, b, nullptr, e, out);
  };
  // A NaN error is refused for Float and Double but accepted for Short. Any negative version
  // passes, while 0, 1 and 6 do not. 2 * 65536 * 16384 is 2^31, one more than an int can hold, and
  // must be refused as an argument.
  RunCases({
      {"ok", [&] { return size(d, -1, 6, 1, 4, 3, 1, 0, &n); }, 0},
      {"numBytes null", [&] { return size(d, -1, 6, 1, 4, 3, 1, 0, nullptr); }, 2},
      {"data null", [&] { return size(nullptr, -1, 6, 1, 4, 3, 1, 0, &n); }, 2},
      {"dataType 8", [&] { return size(d, -1, 8, 1, 4, 3, 1, 0, &n); }, 2},
      {"valuesPerPixel 0", [&] { return size(d, -1, 6, 0, 4, 3, 1, 0, &n); }, 2},
      {"columns 0", [&] { return size(d, -1, 6, 1, 0, 3, 1, 0, &n); }, 2},
      {"rows -1", [&] { return size(d, -1, 6, 1, 4, -1, 1, 0, &n); }, 2},
      {"bands 0", [&] { return size(d, -1, 6, 1, 4, 3, 0, 0, &n); }, 2},
      {"maxZError negative", [&] { return size(d, -1, 6, 1, 4, 3, 1, -0.5, &n); }, 2},
      {"maxZError NaN, Float", [&] { return size(d, -1, 6, 1, 4, 3, 1, kNaN, &n); }, 2},
      {"maxZError NaN, Double", [&] { return size(d, -1, 7, 1, 2, 3, 1, kNaN, &n); }, 2},
      {"maxZError NaN, Short is lossless", [&] { return size(s2, -1, 2, 1, 4, 2, 1, kNaN, &n); },
       0},
      {"version 0", [&] { return size(d, 0, 6, 1, 4, 3, 1, 0, &n); }, 2},
      {"version 1", [&] { return size(d, 1, 6, 1, 4, 3, 1, 0, &n); }, 2},
      {"version 6", [&] { return size(d, 6, 6, 1, 4, 3, 1, 0, &n); }, 2},
      {"version -7", [&] { return size(d, -7, 6, 1, 4, 3, 1, 0, &n); }, 0},
      {"version 3, two values per pixel", [&] { return size(d, 3, 6, 2, 2, 3, 1, 0, &n); }, 1},
      {"version 4, two values per pixel", [&] { return size(d, 4, 6, 2, 2, 3, 1, 0, &n); }, 0},
      {"2^31 values per band", [&] { return size(d, -1, 6, 2, 65536, 16384, 1, 0, &n); }, 2},
      {"2^93 values per band",
       [&] { return size(d, -1, 6, kMaxInt, kMaxInt, kMaxInt, 1, 0, &n); }, 2},
      {"float request 777", [&] { return size(d, -1, 6, 1, 4, 3, 1, 777, &n); }, 1},
  });
  unsigned m = 123;
  EXPECT_EQ(ravu_computeCompressedSize(d, 6, 1, 4, 3, 1, nullptr, 0, &m), 0u);
  // The cases above wrote to n as well, so it is set anew here for version 5. Equality with m
  // shows that the function without a version argument sizes for version 5.
  EXPECT_EQ(size(d, 5, 6, 1, 4, 3, 1, 0, &n), 0u);
  EXPECT_EQ(m, n);
}

TEST(Arguments, EncodeStatusesAndBytesWritten) {
  const float *d = kFloats;
  Bytes buf(1000);
  unsigned written = 77;
  // The table entries capture written by reference, so each call reports into the same variable
  // that the loops below reset and check.
  auto enc = [&](const void *data, int version, unsigned dt, int vpp, int c, int r, int b, double e,
                 unsigned char *out, unsigned outSize, unsigned *w) {
    return ravu_encodeForVersion(data, version, dt, vpp, c, r, b, nullptr, e, out, outSize, w);
  };
  // Argument checks of the exported function: 2, nothing written.
  const std::vector<StatusCase> untouched = {
      {"outBuffer null", [&] { return enc(d, -1, 6, 1, 4, 3, 1, 0, nullptr, 1000, &written); }, 2},
      {"data null", [&] { return enc(nullptr, -1, 6, 1, 4, 3, 1, 0, buf.data(), 1000, &written); },
       2},
      {"dataType 9", [&] { return enc(d, -1, 9, 1, 4, 3, 1, 0, buf.data(), 1000, &written); }, 2},
      {"valuesPerPixel 0", [&] { return enc(d, -1, 6, 0, 4, 3, 1, 0, buf.data(), 1000, &written); },
       2},
      {"columns 0", [&] { return enc(d, -1, 6, 1, 0, 3, 1, 0, buf.data(), 1000, &written); }, 2},
      {"rows 0", [&] { return enc(d, -1, 6, 1, 4, 0, 1, 0, buf.data(), 1000, &written); }, 2},
      {"bands 0", [&] { return enc(d, -1, 6, 1, 4, 3, 0, 0, buf.data(), 1000, &written); }, 2},
      {"maxZError negative",
       [&] { return enc(d, -1, 6, 1, 4, 3, 1, -1, buf.data(), 1000, &written); }, 2},
      {"maxZError NaN", [&] { return enc(d, -1, 6, 1, 4, 3, 1, kNaN, buf.data(), 1000, &written); },
       2},
      {"outBufferSize 0", [&] { return enc(d, -1, 6, 1, 4, 3, 1, 0, buf.data(), 0, &written); }, 2},
      {"numBytesWritten null",
       [&] { return enc(d, -1, 6, 1, 4, 3, 1, 0, buf.data(), 1000, nullptr); }, 2},
      {"2^93 values per band",
       [&] { return enc(d, -1, 6, kMaxInt, kMaxInt, kMaxInt, 1, 0, buf.data(), 1000, &written); },
       2},
  };
  // The reset before each call keeps a value written by one case from leaking into the next. 77
  // must survive, because these calls fail before the count is touched.
  for (const StatusCase &c : untouched) {
    written = 77;
    EXPECT_EQ(c.call(), c.expected) << c.name;
    EXPECT_EQ(written, 77u) << c.name;
  }
  // Failures of the front class: numBytesWritten is 0.
  const std::vector<StatusCase> zeroed = {
      {"version 6", [&] { return enc(d, 6, 6, 1, 4, 3, 1, 0, buf.data(), 1000, &written); }, 2},
      {"version 3, two values per pixel",
       [&] { return enc(d, 3, 6, 2, 2, 3, 1, 0, buf.data(), 1000, &written); }, 1},
      {"float request 777",
       [&] { return enc(d, -1, 6, 1, 4, 3, 1, 777, buf.data(), 1000, &written); }, 1},
      {"buffer too small", [&] { return enc(d, -1, 6, 1, 4, 3, 1, 0, buf.data(), 20, &written); },
       3},
  };
  // Here the same 77 must be replaced by 0, so a caller that ignores the status does not take an
  // old count for output.
  for (const StatusCase &c : zeroed) {
    written = 77;
    EXPECT_EQ(c.call(), c.expected) << c.name;
    EXPECT_EQ(written, 0u) << c.name;
  }

  // Two bands of 2 x 3 pixels with room for the first only: 3, nothing
  // counted as written, and the first band's blob stays in the buffer.
  Bytes first(1000);
  // The first band is encoded alone to learn its size and bytes. ASSERT is needed because the
  // buffer for the two bands is sized from the result.
  unsigned firstSize = 0;
  ASSERT_EQ(enc(d, -1, 6, 1, 2, 3, 1, 0, first.data(), 1000, &firstSize), 0u);
  first.resize(firstSize);
  // One spare byte is enough for the first band but not for any second blob.
  Bytes room(firstSize + 1, 0);
  written = 77;
  EXPECT_EQ(enc(d, -1, 6, 1, 2, 3, 2, 0, room.data(), firstSize + 1, &written), 3u);
  EXPECT_EQ(written, 0u);
  // Only the length of the first blob is compared. Equality also requires that its bytes do not
  // depend on a second band being asked for.
  EXPECT_TRUE(std::equal(first.begin(), first.end(), room.begin()));
}

TEST(Arguments, DescribeAndDecode) {
  std::vector<float> v(12, 1.0f);
  // The blob has 3 rows and 4 columns, in that argument order; the calls below pass 4 and then 3.
  Bytes blob = MakeBand<float>(5, 3, 4, 1, v, {}, true, Body::Constant);
  const unsigned char *b = blob.data();
  const unsigned sz = unsigned(blob.size());
  unsigned info[8];
  double ranges[3];
  float out[12];
  double dbl[12];
  // The info call needs at least one usable output: both pointers null, or counts of 0 and -2, are
  // refused. The 3 x 4 case has the same 12 pixels as the blob yet gives 1, so the dimensions are
  // compared and not just their product. The 2^93 cases must give 2, so the size has to be refused
  // before it is matched with the blob.
  RunCases({
      {"info ok", [&] { return ravu_getBlobInfo(b, sz, info, ranges, 8, 3); }, 0},
      {"info blob null", [&] { return ravu_getBlobInfo(nullptr, sz, info, ranges, 8, 3); }, 2},
      {"info size 0", [&] { return ravu_getBlobInfo(b, 0, info, ranges, 8, 3); }, 2},
      {"info both slots null", [&] { return ravu_getBlobInfo(b, sz, nullptr, nullptr, 8, 3); }, 2},
      {"info both counts 0", [&] { return ravu_getBlobInfo(b, sz, info, ranges, 0, -2); }, 2},
      {"decode ok", [&] { return ravu_decode(b, sz, nullptr, 1, 4, 3, 1, 6, out); }, 0},
      {"decode bands 0", [&] { return ravu_decode(b, sz, nullptr, 1, 4, 3, 0, 6, out); }, 2},
      {"decode rows 0", [&] { return ravu_decode(b, sz, nullptr, 1, 4, 0, 1, 6, out); }, 2},
      {"decode columns 0", [&] { return ravu_decode(b, sz, nullptr, 1, 0, 3, 1, 6, out); }, 2},
      {"decode valuesPerPixel 0", [&] { return ravu_decode(b, sz, nullptr, 0, 4, 3, 1, 6, out); },
       2},
      {"decode dataType 8", [&] { return ravu_decode(b, sz, nullptr, 1, 4, 3, 1, 8, out); }, 2},
      {"decode blob null", [&] { return ravu_decode(nullptr, sz, nullptr, 1, 4, 3, 1, 6, out); },
       2},
      {"decode size 0", [&] { return ravu_decode(b, 0, nullptr, 1, 4, 3, 1, 6, out); }, 2},
      {"decode data null", [&] { return ravu_decode(b, sz, nullptr, 1, 4, 3, 1, 6, nullptr); }, 2},
      {"decode other geometry", [&] { return ravu_decode(b, sz, nullptr, 1, 3, 4, 1, 6, out); }, 1},
      {"decode 2^93 values per band",
       [&] { return ravu_decode(b, sz, nullptr, kMaxInt, kMaxInt, kMaxInt, 1, 6, out); }, 2},
      {"double 2^93 values per band",
       [&] { return ravu_decodeToDouble(b, sz, nullptr, kMaxInt, kMaxInt, kMaxInt, 1, dbl); }, 2},
      {"decode cut short", [&] { return ravu_decode(b, sz - 1, nullptr, 1, 4, 3, 1, 6, out); }, 3},
      {"double ok", [&] { return ravu_decodeToDouble(b, sz, nullptr, 1, 4, 3, 1, dbl); }, 0},
      {"double bands 0", [&] { return ravu_decodeToDouble(b, sz, nullptr, 1, 4, 3, 0, dbl); }, 2},
      {"double rows 0", [&] { return ravu_decodeToDouble(b, sz, nullptr, 1, 4, 0, 1, dbl); }, 2},
      {"double columns 0", [&] { return ravu_decodeToDouble(b, sz, nullptr, 1, 0, 3, 1, dbl); }, 2},
      {"double valuesPerPixel 0",
       [&] { return ravu_decodeToDouble(b, sz, nullptr, 0, 4, 3, 1, dbl); }, 2},
      {"double blob null",
       [&] { return ravu_decodeToDouble(nullptr, sz, nullptr, 1, 4, 3, 1, dbl); }, 2},
      {"double size 0", [&] { return ravu_decodeToDouble(b, 0, nullptr, 1, 4, 3, 1, dbl); }, 2},
      {"double data null", [&] { return ravu_decodeToDouble(b, sz, nullptr, 1, 4, 3, 1, nullptr); },
       2},
      {"double cut short", [&] { return ravu_decodeToDouble(b, sz - 1, nullptr, 1, 4, 3, 1, dbl); },
       3},
  });
}

// ----------------------------------------------------------------------------
// Buffers of several bands

namespace {

// Band 0 holds -10, -7 and so on up to 23, and band 1 counts up from 100, to 111 with four
// columns. The ranges do not overlap, so a value shows which band it came from. Five columns in
// the second band make the two geometries disagree, and error2 sets the error of that band alone.
Bytes TwoBands(int columnsOfSecond = 4, double error2 = 0.5) {
  std::vector<int16_t> a(12), c(size_t(columnsOfSecond) * 3);
  for (size_t i = 0; i < a.size(); i++)
    a[i] = int16_t(i * 3 - 10);
  for (size_t i = 0; i < c.size(); i++)
    c[i] = int16_t(100 + i);
  return Concat({MakeBand<int16_t>(5, 3, 4, 1, a, {}, true, Body::Raw),
                 MakeBand<int16_t>(5, 3, columnsOfSecond, 1, c, {}, false, Body::Raw, error2)});
}

} // namespace

TEST(Bands, MissingBandsAreLeftUntouched) {
  const Bytes buf = TwoBands();
  // Room for three bands of 12 values, although the buffer holds two; 555 occurs in neither.
  std::vector<int16_t> out(36, 555);
  // Asking for more bands than are present is a success, so callers learn the true number from the
  // description only.
  ASSERT_EQ(
      ravu_decode(buf.data(), unsigned(buf.size()), nullptr, 1, 4, 3, 3, RAVU_DT_SHORT, out.data()),
      0u);
  EXPECT_EQ(out[0], -10);
  EXPECT_EQ(out[12], 100);
  EXPECT_EQ(out[23], 111);
  // The third band is not cleared either: its elements keep what the caller put there.
  for (int i = 24; i < 36; i++)
    EXPECT_EQ(out[i], 555);

  unsigned info[8];
  ASSERT_EQ(ravu_getBlobInfo(buf.data(), unsigned(buf.size()), info, nullptr, 8, 0), 0u);
  EXPECT_EQ(info[5], 2u);
  EXPECT_EQ(info[7], buf.size());

  // Decoding to double widens the decoded bands only.
  std::vector<double> dbl(36, 555.0);
  ASSERT_EQ(ravu_decodeToDouble(buf.data(), unsigned(buf.size()), nullptr, 1, 4, 3, 3, dbl.data()),
            0u);
  for (int i = 0; i < 12; i++)
    EXPECT_EQ(dbl[i], i * 3 - 10) << i;
  for (int i = 12; i < 24; i++)
    EXPECT_EQ(dbl[i], 100 + (i - 12)) << i;
  for (int i = 24; i < 36; i++)
    EXPECT_EQ(dbl[i], 555.0) << i;

  // Fewer bands asked than the buffer holds.
  std::vector<double> one(12);
  // The output has room for one band exactly, so the second blob must be left undecoded. The last
  // value is 11 * 3 - 10 = 23.
  ASSERT_EQ(ravu_decodeToDouble(buf.data(), unsigned(buf.size()), nullptr, 1, 4, 3, 1, one.data()),
            0u);
  EXPECT_EQ(one[11], 23.0);
}

TEST(Bands, DisagreeingOrCutBuffers) {
  const Bytes wrong = TwoBands(5);
  std::vector<int16_t> out(36);
  unsigned info[8];
  // The whole call fails with 1 when a later blob has another width, even though the first band
  // matches the request.
  EXPECT_EQ(ravu_decode(wrong.data(), unsigned(wrong.size()), nullptr, 1, 4, 3, 2, RAVU_DT_SHORT,
                        out.data()),
            1u);
  EXPECT_EQ(ravu_getBlobInfo(wrong.data(), unsigned(wrong.size()), info, nullptr, 8, 0), 1u);
  std::vector<double> dbl(36);
  EXPECT_EQ(
      ravu_decodeToDouble(wrong.data(), unsigned(wrong.size()), nullptr, 1, 4, 3, 2, dbl.data()),
      1u);

  const Bytes buf = TwoBands();
  // Losing three bytes leaves the first blob whole and the second incomplete. Unlike a band that
  // is absent altogether, a band that is cut makes both calls return 3.
  const unsigned cut = unsigned(buf.size() - 3);
  EXPECT_EQ(ravu_decode(buf.data(), cut, nullptr, 1, 4, 3, 2, RAVU_DT_SHORT, out.data()), 3u);
  EXPECT_EQ(ravu_getBlobInfo(buf.data(), cut, info, nullptr, 8, 0), 3u);
}

TEST(Bands, DescriptionSlots) {
  const Bytes buf = TwoBands(4, 2.0);
  const unsigned sz = unsigned(buf.size());
  const unsigned kSentinel = 0xDEADu;
  unsigned info[10];
  std::fill_n(info, 10, kSentinel);
  // A count of 3 limits what is written: the fourth slot keeps its sentinel.
  ASSERT_EQ(ravu_getBlobInfo(buf.data(), sz, info, nullptr, 3, 0), 0u);
  EXPECT_EQ(info[0], 5u); // version
  EXPECT_EQ(info[1], 2u); // dataType Short
  EXPECT_EQ(info[2], 1u); // valuesPerPixel
  EXPECT_EQ(info[3], kSentinel);

  std::fill_n(info, 10, kSentinel);
  ASSERT_EQ(ravu_getBlobInfo(buf.data(), sz, info, nullptr, 10, 0), 0u);
  // Slots past the eight defined ones are set to 0. The valid count is 12, that of one band,
  // although the two bands hold 24 pixels.
  const unsigned want[10] = {5, 2, 1, 4, 3, 2, 12, sz, 0, 0};
  EXPECT_TRUE(std::equal(info, info + 10, want));

  double ranges[4] = {-1, -1, -1, -1};
  // With ranges alone requested, the info pointer may be null. The minimum comes from the first
  // band and the maximum from the second, so the range spans all bands, and the third slot stays
  // at -1.
  ASSERT_EQ(ravu_getBlobInfo(buf.data(), sz, nullptr, ranges, 0, 2), 0u);
  EXPECT_EQ(ranges[0], -10.0);
  EXPECT_EQ(ranges[1], 111.0);
  EXPECT_EQ(ranges[2], -1.0);
  ASSERT_EQ(ravu_getBlobInfo(buf.data(), sz, nullptr, ranges, 0, 4), 0u);
  EXPECT_EQ(ranges[2], 2.0); // the largest error of the bands
  EXPECT_EQ(ranges[3], 0.0);
}

TEST(DecodeToDouble, SignedBytesInTheCallersBufferAlone) {
  // -128 and -1 would come out as 128 and 255 if the bytes were widened as unsigned.
  std::vector<int8_t> v = {-128, 127, 0, -1, 5, 100};
  Bytes blob = MakeBand<int8_t>(5, 2, 3, 1, v, {}, true, Body::Raw);
  std::unique_ptr<double[]> out(new double[6]); // exactly n doubles: the sanitizer sees any overrun
  ASSERT_EQ(ravu_decodeToDouble(blob.data(), unsigned(blob.size()), nullptr, 1, 3, 2, 1, out.get()),
            0u);
  for (int i = 0; i < 6; i++)
    EXPECT_EQ(out[i], double(v[i])) << i;
}

TEST(DecodeToDouble, ValidityBytesAndFailures) {
  std::vector<float> v = {1, 2, 3, 4};
  Bytes blob = MakeBand<float>(3, 2, 2, 1, v, {1, 0, 0, 1}, true, Body::Raw);
  double out[4] = {9, 9, 9, 9};
  Bytes valid(4, 7);
  ASSERT_EQ(ravu_decodeToDouble(blob.data(), unsigned(blob.size()), valid.data(), 1, 2, 2, 1, out),
            0u);
  EXPECT_EQ(valid, (Bytes{1, 0, 0, 1}));
  EXPECT_EQ(out[0], 1.0);
  EXPECT_EQ(out[1], 0.0);
  EXPECT_EQ(out[3], 4.0);

  Bytes bad = blob;
  // Flipping a single bit leaves the length right, so the failure is 1 and not 3.
  bad[bad.size() - 1] ^= 1; // checksum no longer matches
  // The validity bytes must still be 7 after a failure, which requires the decoder to check the
  // blob before it writes them.
  Bytes untouched(4, 7);
  EXPECT_EQ(
      ravu_decodeToDouble(bad.data(), unsigned(bad.size()), untouched.data(), 1, 2, 2, 1, out), 1u);
  EXPECT_EQ(untouched, Bytes(4, 7));
  // The double array serves as the float output here; its 32 bytes are more than the 16 that four
  // floats need.
  EXPECT_EQ(ravu_decode(bad.data(), unsigned(bad.size()), untouched.data(), 1, 2, 2, 1,
                        RAVU_DT_FLOAT, out),
            1u);
  EXPECT_EQ(untouched, Bytes(4, 7));

  // Every pixel valid: every byte 1; the same blob corrupt: no byte written.
  Bytes allValid = MakeBand<float>(3, 2, 2, 1, v, {}, true, Body::Raw);
  Bytes badAllValid = allValid;
  badAllValid[badAllValid.size() - 1] ^= 1;
  for (bool toDouble : {false, true}) {
    SCOPED_TRACE(toDouble);
    // Gives both functions one signature so that the same checks run on each. Both write to out,
    // whose contents are not looked at here.
    auto decode = [&](const Bytes &b, Bytes &validOut) {
      return toDouble ? ravu_decodeToDouble(b.data(), unsigned(b.size()), validOut.data(), 1, 2,
                                            2, 1, out)
                      : ravu_decode(b.data(), unsigned(b.size()), validOut.data(), 1, 2, 2, 1,
                                    RAVU_DT_FLOAT, out);
    };
    // Fresh sentinels for each function, so the second pass cannot profit from bytes written by
    // the first.
    Bytes ones(4, 7), none(4, 7);
    EXPECT_EQ(decode(allValid, ones), 0u);
    EXPECT_EQ(ones, Bytes(4, 1));
    EXPECT_EQ(decode(badAllValid, none), 1u);
    EXPECT_EQ(none, Bytes(4, 7));
  }
}

TEST(Legacy, BuffersThatAreNotCurrentFormat) {
  Bytes junk(40, 0x11);
  float out[4];
  unsigned info[8];
  // For the same junk the description gives 1 but the decoder 3, and asking for two values per
  // pixel turns the decoder's answer into 1.
  EXPECT_EQ(ravu_getBlobInfo(junk.data(), unsigned(junk.size()), info, nullptr, 8, 0), 1u);
  EXPECT_EQ(
      ravu_decode(junk.data(), unsigned(junk.size()), nullptr, 1, 2, 2, 1, RAVU_DT_FLOAT, out), 3u);
  EXPECT_EQ(
      ravu_decode(junk.data(), unsigned(junk.size()), nullptr, 2, 2, 2, 1, RAVU_DT_FLOAT, out), 1u);

  // A header of version 0 is not read as the current format, neither by the
  // description nor by the decoder.
  std::vector<float> v(4, 2.0f);
  Bytes v0 = MakeBand<float>(2, 2, 2, 1, v, {}, true, Body::Constant);
  // Byte 6 is the lowest byte of the 32-bit version field, so 2 becomes 0 while the rest of the
  // header stays as built.
  v0[6] = 0;
  // The added zeros lie behind the blob. They do not disturb the version 1 decoding below, which
  // succeeds with them in place.
  v0.resize(80, 0);
  EXPECT_EQ(ravu_getBlobInfo(v0.data(), unsigned(v0.size()), info, nullptr, 8, 0), 1u);
  EXPECT_EQ(ravu_decode(v0.data(), unsigned(v0.size()), nullptr, 1, 2, 2, 1, RAVU_DT_FLOAT, out),
            1u);
  v0[6] = 1; // version 1 is
  EXPECT_EQ(ravu_getBlobInfo(v0.data(), unsigned(v0.size()), info, nullptr, 8, 0), 0u);
  EXPECT_EQ(info[0], 1u);
  EXPECT_EQ(ravu_decode(v0.data(), unsigned(v0.size()), nullptr, 1, 2, 2, 1, RAVU_DT_FLOAT, out),
            0u);
  EXPECT_EQ(out[3], 2.0f);
}

// ----------------------------------------------------------------------------
// Encoding: the frame and the statuses

TEST(Encode, ConstantRasterIsHeaderMaskAndChecksum) {
  const int W = 6, H = 4;
  std::vector<double> v(2 * W * H, -2.25);
  Bytes valid(W * H, 1);
  // Pixels 5 and 17 are invalid in both bands, so a mask has to be stored even though all values
  // are equal.
  valid[5] = valid[17] = 0;
  unsigned size = 0, written = 0;
  ASSERT_EQ(
      ravu_computeCompressedSize(v.data(), RAVU_DT_DOUBLE, 1, W, H, 2, valid.data(), 0.1, &size),
      0u);
  // The buffer has exactly the computed size, so the encoder must need no spare room.
  Bytes buf(size);
  ASSERT_EQ(ravu_encode(v.data(), RAVU_DT_DOUBLE, 1, W, H, 2, valid.data(), 0.1, buf.data(), size,
                        &written),
            0u);
  ASSERT_EQ(written, size);
  // Band 0: header, mask block; band 1: header, mask count 0.
  const unsigned band0 = Get<int32_t>(&buf[34]);
  // A constant band stores no values, so the second blob is just 66 bytes of header and a 4-byte
  // mask count.
  EXPECT_EQ(size, band0 + 70);
  // What remains of the first blob after those 70 bytes is the mask. The count of 0 in the second
  // band means that the previous mask still applies.
  EXPECT_EQ(Get<int32_t>(&buf[66]), int32_t(band0 - 70));
  EXPECT_EQ(Get<int32_t>(&buf[band0 + 66]), 0);
  // The checksum at byte 10 covers its blob from byte 14 to the end, thus leaving out itself and
  // everything before it.
  EXPECT_EQ(Get<uint32_t>(&buf[10]), Fletcher32(&buf[14], band0 - 14));

  std::vector<double> out(v.size(), 1.0);
  Bytes validOut(W * H, 5);
  ASSERT_EQ(ravu_decode(buf.data(), size, validOut.data(), 1, W, H, 2, RAVU_DT_DOUBLE, out.data()),
            0u);
  // The constant comes back exactly although an error of 0.1 is allowed.
  for (int b = 0; b < 2; b++)
    for (int k = 0; k < W * H; k++)
      EXPECT_EQ(out[b * W * H + k], valid[k] ? -2.25 : 0.0);
  EXPECT_EQ(validOut, valid);
}

TEST(Encode, VersionsAndBufferRoom) {
  std::vector<uint16_t> v(20);
  for (size_t i = 0; i < v.size(); i++)
    v[i] = uint16_t(i * 1000);
  auto encode = [&](int version, unsigned room, unsigned *written, Bytes *out) {
    out->assign(room, 0);
    return ravu_encodeForVersion(v.data(), version, RAVU_DT_USHORT, 1, 5, 4, 1, nullptr, 0,
                                 out->data(), room, written);
  };
  Bytes a, b, c;
  unsigned wa = 0, wb = 0, wc = 0;
  ASSERT_EQ(encode(-1, 500, &wa, &a), 0u);
  ASSERT_EQ(encode(-7, 500, &wb, &b), 0u);
  ASSERT_EQ(encode(5, 500, &wc, &c), 0u);
  // Cutting each buffer to its written count makes the comparison cover the length as well as the
  // bytes. -1, -7 and 5 must give the same blob.
  a.resize(wa);
  b.resize(wb);
  c.resize(wc);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, c);

  for (int version = 2; version <= 5; version++) {
    unsigned size = 0, written = 99;
    ASSERT_EQ(ravu_computeCompressedSizeForVersion(v.data(), version, RAVU_DT_USHORT, 1, 5, 4, 1,
                                                   nullptr, 0, &size),
              0u);
    Bytes out;
    // One byte less than the computed size fails and the size itself succeeds, so the computed
    // size is neither an estimate nor an upper bound.
    EXPECT_EQ(encode(version, size - 1, &written, &out), 3u) << version;
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(encode(version, size, &written, &out), 0u) << version;
    EXPECT_EQ(written, size);
    EXPECT_EQ(Get<int32_t>(&out[6]), version);
  }
}

TEST(Encode, NullAndAllValidBytesGiveTheSameBlob) {
  // The largest and smallest values lie 2^31 apart, which does not fit a signed 32-bit int, so the
  // encoder cannot take their difference in the pixel type.
  std::vector<int32_t> v = {5, -3, 7, 7, 1 << 30, -(1 << 30)};
  // Validity bytes of 7 check that any nonzero byte counts as valid, not just 1.
  Bytes valid(6, 7);
  Bytes a(300), b(300);
  unsigned wa = 0, wb = 0;
  ASSERT_EQ(ravu_encode(v.data(), RAVU_DT_INT, 1, 3, 2, 1, nullptr, 0, a.data(), 300, &wa), 0u);
  ASSERT_EQ(ravu_encode(v.data(), RAVU_DT_INT, 1, 3, 2, 1, valid.data(), 0, b.data(), 300, &wb),
            0u);
  a.resize(wa);
  b.resize(wb);
  EXPECT_EQ(a, b);
  std::vector<int32_t> out(6);
  // The validity input is reused as output, which is possible only because both encodings are
  // done. It comes back as ones, so the 7s are not preserved.
  ASSERT_EQ(ravu_decode(a.data(), wa, valid.data(), 1, 3, 2, 1, RAVU_DT_INT, out.data()), 0u);
  EXPECT_EQ(valid, Bytes(6, 1));
  EXPECT_EQ(out, v);
}

namespace {

// Lossless round trips hold whatever coding the encoder chooses.
template <class T> void LosslessRoundTrips() {
  // Runs 12 combinations for one type: versions 2 to 5 with one value per pixel and versions 4 and
  // 5 with two, each with and without a mask.
  const unsigned dt = TypeCode<T>();
  for (int version = 2; version <= 5; version++)
    for (int vpp : {1, 2})
      for (int maskKind : {0, 1}) {
        if (vpp > 1 && version < 4)
          continue;
        SCOPED_TRACE(::testing::Message()
                     << "type " << dt << " version " << version << " vpp " << vpp);
        const int W = 9, H = 7, B = 2;
        // One call fills both bands, so the lowest value lies in the first pixel of band 0 and the
        // largest in the last pixel of band 1. That is pixel 62, and 62 % 3 = 2, so the mask
        // leaves both extremes valid.
        std::vector<T> v = MakeValues<T>(size_t(vpp) * W * H * B, 11 * version + vpp);
        Bytes valid = ValidityPattern(W * H, maskKind);
        unsigned size = 0, written = 0;
        ASSERT_EQ(ravu_computeCompressedSizeForVersion(v.data(), version, dt, vpp, W, H, B,
                                                       valid.data(), 0, &size),
                  0u);
        Bytes buf(size);
        ASSERT_EQ(ravu_encodeForVersion(v.data(), version, dt, vpp, W, H, B, valid.data(), 0,
                                        buf.data(), size, &written),
                  0u);
        ASSERT_EQ(written, size);
        std::vector<T> out(v.size());
        Bytes validOut(W * H);
        ASSERT_EQ(ravu_decode(buf.data(), size, validOut.data(), vpp, W, H, B, dt, out.data()), 0u);
        EXPECT_EQ(validOut, valid);
        for (int b = 0; b < B; b++)
          for (int k = 0; k < W * H; k++)
            for (int m = 0; m < vpp; m++) {
              // Bands follow one another, and the values of a pixel lie side by side. With vpp 2,
              // band 1, pixel 2, value 1 is at (63 + 2) * 2 + 1 = 131. The one mask is indexed by
              // pixel alone and serves both bands.
              const size_t i = (size_t(b) * W * H + k) * vpp + m;
              ASSERT_EQ(out[i], valid[k] ? v[i] : T(0)) << i;
            }
      }
}

} // namespace

TEST(Encode, LosslessRoundTripsOfEveryType) {
  LosslessRoundTrips<int8_t>();
  LosslessRoundTrips<uint8_t>();
  LosslessRoundTrips<int16_t>();
  LosslessRoundTrips<uint16_t>();
  LosslessRoundTrips<int32_t>();
  LosslessRoundTrips<uint32_t>();
  LosslessRoundTrips<float>();
  LosslessRoundTrips<double>();
}
