// Hostile input: valid blobs cut at every length and with bytes flipped go
// through ravu_getBlobInfo, ravu_decode and ravu_decodeToDouble. Every call
// must return a status, write validity bytes only on success, and stay inside
// its buffers (the sanitizer builds catch any read past the blob).
//
// Seeds come from a table: add tiled, Huffman-coded or legacy blobs to it as
// the coders that make them appear.
#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "BlobBuilder.h"
#include "Ravu_c_api.h"

using namespace ravutest;

namespace {

struct Seed {
  std::string name;
  Bytes blob;
  unsigned dataType;
  int vpp, columns, rows, bands;
};

template <class T> std::vector<T> Ramp(size_t n, double scale) {
  std::vector<T> v(n);
  for (size_t i = 0; i < n; i++)
    v[i] = T(double((i * 37) % 101) * scale);
  return v;
}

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
    seeds.back().blob[6] = 1;
    auto ch = Ramp<int8_t>(24, 1);
    seeds.push_back({"char raw, two bands, second without mask bytes",
                     Concat({MakeBand<int8_t>(4, 4, 6, 1, ch, valid, true, Body::Raw),
                             MakeBand<int8_t>(4, 4, 6, 1, ch, valid, false, Body::Raw)}),
                     0, 1, 6, 4, 2});
  }
  return seeds;
}

// Band boundaries of an intact buffer, to restore the checksums after a flip
// so that the bytes behind them are parsed too.
std::vector<std::pair<size_t, size_t>> Bands(const Bytes &blob) {
  std::vector<std::pair<size_t, size_t>> bands;
  for (size_t at = 0; at + 14 <= blob.size();) {
    const int version = Get<int32_t>(&blob[at + 6]);
    const size_t size = size_t(Get<int32_t>(&blob[at + BlobSizeOffset(version)]));
    bands.push_back({at, size});
    at += size;
  }
  return bands;
}

void Restamp(Bytes &blob, const std::vector<std::pair<size_t, size_t>> &bands, size_t flipped) {
  for (auto [start, size] : bands) {
    if (flipped < start + 14 || flipped >= start + size)
      continue;
    if (Get<int32_t>(&blob[start + 6]) < 3)
      continue;
    uint32_t sum = Fletcher32(&blob[start + 14], size - 14);
    std::memcpy(&blob[start + 10], &sum, 4);
  }
}

// The three readers on one buffer, given exactly its bytes in a heap block of
// its own size. Returns the status of ravu_decode in the seed's own type.
unsigned Probe(const Seed &s, const uint8_t *data, size_t len) {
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
  for (unsigned dt = 0; dt < 8; dt++) {
    std::unique_ptr<uint8_t[]> out(new uint8_t[numValues * 8]);
    std::unique_ptr<uint8_t[]> valid(new uint8_t[numPixels]);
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
      if (s.bands == 1 && len > 0)
        EXPECT_NE(st, 0u) << "cut at " << len;
    }
  }
}

TEST(Hostile, FlippedBytes) {
  for (const Seed &s : Seeds()) {
    SCOPED_TRACE(s.name);
    const auto bands = Bands(s.blob);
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
      const size_t start = bands[0].first + 66 > bad.size() ? 14 : 66;
      for (size_t i = start; i < bad.size(); i++)
        if (rng() % 8 == 0)
          bad[i] = uint8_t(rng());
      for (auto [b, size] : bands)
        Restamp(bad, bands, b + size - 1);
      Probe(s, bad.data(), bad.size());
    }
  }
}
