// Hostile input: valid blobs cut at every length and with bytes flipped go
// through ravu_getBlobInfo, ravu_decode and ravu_decodeToDouble. Every call
// must return a status, write validity bytes only on success, and stay inside
// its buffers (the sanitizer builds catch any read past the blob).
//
// Seeds come from a table: add tiled, Huffman-coded or legacy blobs to it as
// the coders that make them appear.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>

#include "BlobBuilder.h"
#include "Ravu_c_api.h"

using namespace ravutest;

namespace {

// One blob plus the arguments that decode it. Probe sizes its output buffers from these fields, so
// they must match the shape the blob was encoded with.
struct Seed {
  // Steers SeedsTakeTheirPaths, which searches it for "tiles", "Huffman", "plain", "differences"
  // and "of 16". Renaming a seed can change or drop the checks made on it.
  std::string name;
  Bytes blob;
  unsigned dataType;
  int vpp, columns, rows, bands;
};

// Repeatable scattered values from 0 to 100 times scale: indexes 0 to 3 give 0, 37, 74 and 10 (111
// - 101). The largest product must fit T; with scale 1e7 it is 1e9, which a uint32_t holds.
template <class T> std::vector<T> Ramp(size_t n, double scale) {
  std::vector<T> v(n);
  for (size_t i = 0; i < n; i++)
    v[i] = T(double((i * 37) % 101) * scale);
  return v;
}

// Encodes in two passes, first asking for the size and then filling a buffer of that size. An
// empty mask is passed as a null pointer. The checks are EXPECT because ASSERT cannot be used in a
// function that returns a value.
Bytes Encoded(const void *data, int version, unsigned dt, int vpp, int c, int r, int b,
              const Bytes &valid, double maxZError) {
  unsigned size = 0, written = 0;
  const unsigned char *pv = valid.empty() ? nullptr : valid.data();
  EXPECT_EQ(
      ravu_computeCompressedSizeForVersion(data, version, dt, vpp, c, r, b, pv, maxZError, &size),
      0u);
  Bytes out(size);
  EXPECT_EQ(ravu_encodeForVersion(data, version, dt, vpp, c, r, b, pv, maxZError, out.data(), size,
                                  &written),
            0u);
  out.resize(written);
  return out;
}

std::vector<Seed> Seeds() {
  std::vector<Seed> seeds;
  // A disk around column 4, row 3. The corner pixel 0 gives 16 + 9 = 25 and is invalid, while
  // column 1 of row 3 gives 9 and is just inside.
  Bytes disk(8 * 6);
  for (int k = 0; k < 48; k++)
    disk[k] = (k % 8 - 4) * (k % 8 - 4) + (k / 8 - 3) * (k / 8 - 3) < 10;

  { // Encoded by the library.
    auto f = Ramp<float>(48, 0.37);
    seeds.push_back({"float raw with mask v5",
                     Encoded(f.data(), 5, RAVU_DT_FLOAT, 1, 8, 6, 1, disk, 0), 6, 1, 8, 6, 1});
    auto u = Ramp<uint8_t>(96, 1);
    seeds.push_back({"uchar two bands v2",
                     Encoded(u.data(), 2, RAVU_DT_UCHAR, 1, 8, 6, 2, disk, 0.5), 1, 1, 8, 6, 2});
    auto d = Ramp<double>(48, -1.5);
    seeds.push_back(
        {"double raw v3", Encoded(d.data(), 3, RAVU_DT_DOUBLE, 1, 8, 6, 1, {}, 0), 7, 1, 8, 6, 1});
    std::vector<int32_t> c(3 * 48, -77);
    seeds.push_back({"int constant with mask, 3 bands v4",
                     Encoded(c.data(), 4, RAVU_DT_INT, 1, 8, 6, 3, disk, 0), 4, 1, 8, 6, 3});
    auto s = Ramp<int16_t>(3 * 48, 3);
    seeds.push_back({"short three values per pixel v5",
                     Encoded(s.data(), 5, RAVU_DT_SHORT, 3, 8, 6, 1, disk, 0.5), 2, 3, 8, 6, 1});
  }
  { // Built byte by byte.
    // Each pixel holds the same pair (300, 9), so each value index has one constant value although
    // the band as a whole has two. The ranges alone can then describe it.
    std::vector<uint16_t> r(2 * 24);
    for (int k = 0; k < 24; k++) {
      r[2 * k] = 300;
      r[2 * k + 1] = 9;
    }
    Bytes valid(24, 1);
    valid[3] = valid[11] = 0;
    seeds.push_back({"ushort ranges only v5",
                     MakeBand<uint16_t>(5, 4, 6, 2, r, valid, true, Body::Ranges), 3, 2, 6, 4, 1});
    auto ui = Ramp<uint32_t>(24, 1e7);
    seeds.push_back({"uint raw v1 layout", MakeBand<uint32_t>(2, 4, 6, 1, ui, {}, true, Body::Raw),
                     5, 1, 6, 4, 1});
    // Lowers the version from 2 to 1 by changing the low byte of the little-endian number at
    // offset 6; the rest of the layout stays that of version 2.
    seeds.back().blob[6] = 1;
    auto ch = Ramp<int8_t>(24, 1);
    seeds.push_back({"char raw, two bands, second without mask bytes",
                     Concat({MakeBand<int8_t>(4, 4, 6, 1, ch, valid, true, Body::Raw),
                             MakeBand<int8_t>(4, 4, 6, 1, ch, valid, false, Body::Raw)}),
                     0, 1, 6, 4, 2});
  }
  { // Tiled and Huffman-coded bands of every value type, encoded by the library.
    const int c = 12, r = 10;
    Bytes mask(c * r);
    // 7 and 11 share no factor, so the invalid pixels are the multiples of 11: 0, 11, 22 and so on
    // to 110, 11 of the 120.
    for (int k = 0; k < c * r; k++)
      mask[k] = (k * 7) % 11 != 0;
    // The pointer argument only carries the value type into the lambda and is never read, so
    // callers pass null.
    auto tiled = [&](auto *typed, unsigned dt, double err, const char *name) {
      using T = std::remove_pointer_t<decltype(typed)>;
      std::vector<T> v(c * r);
      // Stays between 5 and 39, which fits all eight value types, int8_t included.
      for (int k = 0; k < c * r; k++)
        v[k] = T(20 + 15 * std::sin(k * 0.3) + (k * 13) % 5);
      seeds.push_back({name, Encoded(v.data(), 5, dt, 1, c, r, 1, mask, err), dt, 1, c, r, 1});
    };
    // The 8-bit tile seeds use errors 1 and 2 because at 0.5 a mode byte precedes the body, and
    // Huffman coding competes with tiles.
    tiled((int8_t *)nullptr, RAVU_DT_CHAR, 1, "char tiles v5");
    tiled((uint8_t *)nullptr, RAVU_DT_UCHAR, 2, "uchar tiles v5");
    tiled((int16_t *)nullptr, RAVU_DT_SHORT, 1, "short tiles v5");
    tiled((uint16_t *)nullptr, RAVU_DT_USHORT, 0, "ushort tiles v5");
    tiled((int32_t *)nullptr, RAVU_DT_INT, 1.5, "int tiles v5");
    tiled((uint32_t *)nullptr, RAVU_DT_UINT, 3, "uint tiles v5");
    tiled((float *)nullptr, RAVU_DT_FLOAT, 0.01, "float tiles v5");
    tiled((double *)nullptr, RAVU_DT_DOUBLE, 0.1, "double tiles v5");

    // Older bit order, and differences between value indexes.
    std::vector<uint8_t> u(c * r);
    for (int k = 0; k < c * r; k++)
      u[k] = uint8_t(40 + (k % 12) * 3 + (k * 5) % 3);
    seeds.push_back({"uchar tiles v2", Encoded(u.data(), 2, RAVU_DT_UCHAR, 1, c, r, 1, mask, 1), 1,
                     1, c, r, 1});
    std::vector<int32_t> i3(c * r);
    for (int k = 0; k < c * r; k++)
      i3[k] = 100000 + (k % 12) * 700 + (k * 5) % 9;
    seeds.push_back({"int tiles v3, two bands",
                     Encoded(i3.data(), 3, RAVU_DT_INT, 1, c, r / 2, 2, {}, 2), 4, 1, c, r / 2, 2});
    std::vector<int16_t> d2(2 * c * r);
    // The second value is the first plus 5 or 6, so differences span 1 while the values themselves
    // run from 300 to 746. Pixel 0 holds 300 and 305, pixel 1 holds 343 and 349.
    for (int k = 0; k < c * r; k++) {
      d2[2 * k] = int16_t(300 + (k % 12) * 40 + (k * 3) % 7);
      d2[2 * k + 1] = int16_t(d2[2 * k] + 5 + k % 2);
    }
    seeds.push_back({"short differences v5",
                     Encoded(d2.data(), 5, RAVU_DT_SHORT, 2, c, r, 1, mask, 0.5), 2, 2, c, r, 1});
    std::vector<float> f2(2 * c * r);
    for (int k = 0; k < c * r; k++) {
      f2[2 * k] = float(std::cos(k * 0.05) * 50);
      f2[2 * k + 1] = f2[2 * k] + 0.25f;
    }
    seeds.push_back({"float differences v5",
                     Encoded(f2.data(), 5, RAVU_DT_FLOAT, 2, c, r, 1, {}, 0.001), 6, 2, c, r, 1});

    // Huffman-coded 8-bit bands (error 0.5): delta and plain coding.
    const int hc = 24, hr = 16;
    std::vector<uint8_t> grad(hc * hr);
    std::vector<int8_t> skew(hc * hr);
    // The fixed seed gives the same blobs on each run. Both fields draw from this one generator,
    // so an added draw for one changes the other.
    std::mt19937 rng(3);
    for (int k = 0; k < hc * hr; k++) {
      // Neighbours in a row differ by 3 to 7, few distinct deltas, while the values spread up to
      // 23 * 5 + 15 * 3 + 2 = 162, still within a byte.
      grad[k] = uint8_t((k % hc) * 5 + (k / hc) * 3 + rng() % 3);
      const unsigned x = rng() % 16;
      // Weights of 9, 4, 2 and 1 in 16 suit codes of 1, 2, 3 and 3 bits. Neighbours are unrelated,
      // so deltas gain nothing and plain coding wins.
      skew[k] = int8_t(x < 9 ? -3 : x < 13 ? 17 : x < 15 ? 60 : -100);
    }
    seeds.push_back({"uchar delta Huffman v5",
                     Encoded(grad.data(), 5, RAVU_DT_UCHAR, 1, hc, hr, 1, {}, 0.5), 1, 1, hc, hr,
                     1});
    seeds.push_back({"uchar delta Huffman v2",
                     Encoded(grad.data(), 2, RAVU_DT_UCHAR, 1, hc, hr, 1, {}, 0.5), 1, 1, hc, hr,
                     1});
    seeds.push_back({"char plain Huffman v4",
                     Encoded(skew.data(), 4, RAVU_DT_CHAR, 1, hc, hr, 1, {}, 0.5), 0, 1, hc, hr,
                     1});
    Bytes hmask(hc * hr, 1);
    for (int k = 0; k < hc * hr; k += 7)
      hmask[k] = 0;
    seeds.push_back({"char plain Huffman with mask v5",
                     Encoded(skew.data(), 5, RAVU_DT_CHAR, 1, hc, hr, 1, hmask, 0.5), 0, 1, hc, hr,
                     1});

    // Tiles of 16: a flat field with one outlier.
    std::vector<int32_t> smooth(32 * 32, 1000);
    // Index 300 is row 9, column 12, so only the first of the four 16 by 16 tiles is not constant.
    smooth[300] = 1010;
    seeds.push_back({"int tiles of 16 v5",
                     Encoded(smooth.data(), 5, RAVU_DT_INT, 1, 32, 32, 1, {}, 0), 4, 1, 32, 32, 1});
  }
  return seeds;
}

// The seeds take the paths they are named for.
TEST(Hostile, SeedsTakeTheirPaths) {
  for (const Seed &s : Seeds()) {
    SCOPED_TRACE(s.name);
    const int version = Get<int32_t>(&s.blob[6]);
    const size_t header = HeaderSize(version);
    // Fields near the end of the header are addressed backwards from it, because header sizes
    // differ by version: tile size at -36, the error bound at -24.
    const int tileSize = Get<int32_t>(&s.blob[header - 36]);
    const size_t maskBytes = size_t(Get<int32_t>(&s.blob[header]));
    const size_t typeSize = s.dataType < 2 ? 1 : s.dataType < 4 ? 2 : s.dataType < 7 ? 4 : 8;
    // The body follows the mask byte count, the mask bytes and, from version 4 on, a minimum and
    // maximum per value index. For a version 5 int band with one value per pixel and no mask bytes
    // that is 66 + 4 + 0 + 8 = 78.
    const size_t body = header + 4 + maskBytes + (version >= 4 ? 2 * s.vpp * typeSize : 0);
    const bool coded = s.name.find("tiles") != std::string::npos ||
                       s.name.find("Huffman") != std::string::npos ||
                       s.name.find("differences") != std::string::npos;
    // Raw and constant seeds have no coded body to inspect.
    if (!coded)
      continue;
    ASSERT_LT(body + 1, s.blob.size());
    EXPECT_EQ(s.blob[body], 0) << "raw flag";
    // The mode byte exists only for 8-bit types at error 0.5, a number binary floating point holds
    // exactly. It reads 0 for tiles, 1 for delta and 2 for plain Huffman.
    const bool modeByte = s.dataType < 2 && Get<double>(&s.blob[header - 24]) == 0.5;
    if (s.name.find("Huffman") != std::string::npos) {
      ASSERT_TRUE(modeByte);
      EXPECT_EQ(s.blob[body + 1], s.name.find("plain") != std::string::npos ? 2 : 1);
    } else if (modeByte) {
      EXPECT_EQ(s.blob[body + 1], 0);
    }
    EXPECT_EQ(tileSize, s.name.find("of 16") != std::string::npos ? 16 : 8);
    if (s.name.find("differences") != std::string::npos) {
      bool anyDiff = false; // a slice header byte of index 1 with the difference flag
      // Accepts bits 0 and 2 set with bit 1 either way, such as 0x0D.
      for (size_t i = body + 1; i < s.blob.size(); i++)
        anyDiff = anyDiff || (s.blob[i] & 0x07) == 0x07 || (s.blob[i] & 0x07) == 0x05;
      EXPECT_TRUE(anyDiff);
    }
  }
}

// Band boundaries of an intact buffer, to restore the checksums after a flip
// so that the bytes behind them are parsed too.
std::vector<std::pair<size_t, size_t>> Bands(const Bytes &blob) {
  std::vector<std::pair<size_t, size_t>> bands;
  // Steps from band to band by the stored sizes, so a damaged size could stall the loop or
  // misplace later bands. Callers therefore run it before altering any byte.
  for (size_t at = 0; at + 14 <= blob.size();) {
    const int version = Get<int32_t>(&blob[at + 6]);
    const size_t size = size_t(Get<int32_t>(&blob[at + BlobSizeOffset(version)]));
    bands.push_back({at, size});
    at += size;
  }
  return bands;
}

// Sizes come from the undamaged blob, so the checksum covers the true extent of the band even when
// the flip hit its size field.
void Restamp(Bytes &blob, const std::vector<std::pair<size_t, size_t>> &bands, size_t flipped) {
  for (auto [start, size] : bands) {
    // Only the band holding the flip is stamped. Flips in its first 14 bytes, which include the
    // version and the checksum itself, are left as they are.
    if (flipped < start + 14 || flipped >= start + size)
      continue;
    // Versions below 3 carry no checksum; writing one would overwrite other header fields.
    if (Get<int32_t>(&blob[start + 6]) < 3)
      continue;
    uint32_t sum = Fletcher32(&blob[start + 14], size - 14);
    std::memcpy(&blob[start + 10], &sum, 4);
  }
}

// The three readers on one buffer, given exactly its bytes in a heap block of
// its own size. Returns the status of ravu_decode in the seed's own type.
unsigned Probe(const Seed &s, const uint8_t *data, size_t len) {
  // The block ends where the input ends, so a sanitizer reports a read even one byte beyond a cut.
  std::unique_ptr<uint8_t[]> exact(new uint8_t[len ? len : 1]);
  if (len)
    std::memcpy(exact.get(), data, len);
  const size_t numValues = size_t(s.vpp) * s.columns * s.rows * s.bands;
  const size_t numPixels = size_t(s.columns) * s.rows;

  unsigned info[8];
  double ranges[3];
  const unsigned si = ravu_getBlobInfo(exact.get(), unsigned(len), info, ranges, 8, 3);
  EXPECT_LE(si, 3u);

  unsigned own = 0;
  // Decodes into all eight types, not just the seed's own, to reach the conversions too. Eight
  // bytes per value is enough for the widest, double.
  for (unsigned dt = 0; dt < 8; dt++) {
    std::unique_ptr<uint8_t[]> out(new uint8_t[numValues * 8]);
    std::unique_ptr<uint8_t[]> valid(new uint8_t[numPixels]);
    // 0xEE is neither 0 nor 1, so a validity byte written before a failure shows up.
    std::memset(valid.get(), 0xEE, numPixels);
    const unsigned sd = ravu_decode(exact.get(), unsigned(len), valid.get(), s.vpp, s.columns,
                                    s.rows, s.bands, dt, out.get());
    EXPECT_LE(sd, 3u);
    if (sd != 0)
      for (size_t k = 0; k < numPixels; k++)
        EXPECT_EQ(valid[k], 0xEE) << "validity written on status " << sd;
    if (dt == s.dataType)
      own = sd;
  }

  std::unique_ptr<double[]> dbl(new double[numValues]);
  const unsigned sx = ravu_decodeToDouble(exact.get(), unsigned(len), nullptr, s.vpp, s.columns,
                                          s.rows, s.bands, dbl.get());
  EXPECT_LE(sx, 3u);
  return own;
}

} // namespace

// Shows that the undamaged seeds decode, so failures in the tests below come from the damage.
TEST(Hostile, SeedsDecode) {
  for (const Seed &s : Seeds()) {
    SCOPED_TRACE(s.name);
    EXPECT_EQ(Probe(s, s.blob.data(), s.blob.size()), 0u);
  }
}

TEST(Hostile, TruncatedAtEveryLength) {
  for (const Seed &s : Seeds()) {
    SCOPED_TRACE(s.name);
    for (size_t len = 0; len < s.blob.size(); len++) {
      const unsigned st = Probe(s, s.blob.data(), len);
      // A single band must fail at each nonempty cut. Seeds of several bands, and length 0, get
      // only the general checks in Probe.
      if (s.bands == 1 && len > 0)
        EXPECT_NE(st, 0u) << "cut at " << len;
    }
  }
}

TEST(Hostile, FlippedBytes) {
  for (const Seed &s : Seeds()) {
    SCOPED_TRACE(s.name);
    const auto bands = Bands(s.blob);
    // The flips change the lowest bit, the highest bit and all bits: 0x08 becomes 0x09, 0x88 and
    // 0xF7. The returned status is ignored, since a flip may still leave a decodable blob.
    for (size_t i = 0; i < s.blob.size(); i++)
      for (uint8_t x : {0x01, 0x80, 0xFF}) {
        Bytes bad = s.blob;
        bad[i] ^= x;
        Probe(s, bad.data(), bad.size());
        Restamp(bad, bands, i); // the same flip behind a valid checksum
        Probe(s, bad.data(), bad.size());
      }
  }
}

TEST(Hostile, RandomBytesBehindValidHeaders) {
  std::mt19937 rng(5);
  for (const Seed &s : Seeds()) {
    SCOPED_TRACE(s.name);
    const auto bands = Bands(s.blob);
    for (int iter = 0; iter < 200; iter++) {
      Bytes bad = s.blob;
      // 66 is the longest header, so the first band's header survives, but headers of later bands
      // may be hit. A blob shorter than that is altered from byte 14, just past the checksum.
      const size_t start = bands[0].first + 66 > bad.size() ? 14 : 66;
      // Replaces about one byte in eight, leaving enough structure for the readers to get some way
      // into the body.
      for (size_t i = start; i < bad.size(); i++)
        if (rng() % 8 == 0)
          bad[i] = uint8_t(rng());
      for (auto [b, size] : bands)
        Restamp(bad, bands, b + size - 1);
      Probe(s, bad.data(), bad.size());
    }
  }
}
