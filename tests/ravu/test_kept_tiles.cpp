// Encode copying the tile bytes that the size pass wrote, or finding them in
// place, gives the same blob as Encode coding the tiles again, for every
// value type, odd sizes, masks, several values per pixel, both tile sizes,
// the paths without tiles and rooms that end anywhere along the tiles.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "Ravu2.h"

using namespace RavuNS;

namespace {

enum Pattern { Random, Smooth, FewLevels, Constant, WithNaN, Steps };
enum MaskKind { NoMask, RandomMask, LeftHalf, NoneValid };

struct Case {
  int nDepth, cols, rows;
  Pattern pattern;
  MaskKind mask;
  double maxZError;
  int version;
};

const Case kCases[] = {
    {1, 1, 1, Random, NoMask, 0, 5},
    {1, 7, 5, Random, NoMask, 0.5, 5},
    {1, 33, 17, Smooth, NoMask, 0.01, 5},
    {1, 64, 64, Smooth, NoMask, 1, 5},
    {1, 100, 3, FewLevels, NoMask, 0.5, 5},
    {1, 57, 61, FewLevels, RandomMask, 0.5, 5},
    {1, 40, 41, Smooth, RandomMask, 0.1, 5},
    {1, 40, 40, Smooth, LeftHalf, 0.01, 5},
    {1, 9, 9, Constant, NoMask, 0.5, 5},
    {1, 20, 13, Random, NoneValid, 0.5, 5},
    {1, 31, 29, WithNaN, NoMask, 0.01, 5},
    {1, 48, 48, Smooth, NoMask, 777, 5},
    {1, 37, 23, Smooth, NoMask, 0.5, 3},
    {1, 37, 23, FewLevels, RandomMask, 2, 2},
    {3, 1, 1, Random, NoMask, 0.5, 5},
    {3, 17, 9, Smooth, NoMask, 0.01, 5},
    {3, 65, 33, Smooth, NoMask, 0.5, 5},
    {3, 65, 33, FewLevels, RandomMask, 0.5, 5},
    {2, 50, 50, Smooth, LeftHalf, 1, 5},
    {3, 24, 24, Random, NoMask, 0, 5},
    {3, 24, 24, Constant, NoMask, 0.5, 5},
    {3, 29, 31, Smooth, NoMask, 0.5, 4},
    {4, 33, 18, WithNaN, RandomMask, 0.01, 5},
    // Wide flat areas, where tiles of 16 win.
    {1, 96, 80, Steps, NoMask, 0.5, 5},
    {3, 65, 47, Steps, RandomMask, 1, 5},
    {1, 70, 90, Steps, LeftHalf, 0.5, 3},
};

template <class T> std::vector<T> MakeValues(const Case &c, std::mt19937 &rng) {
  const int64_t n = int64_t(c.nDepth) * c.cols * c.rows;
  std::vector<T> v(n);
  const double lo = double(std::numeric_limits<T>::lowest());
  const double hi = double(std::numeric_limits<T>::max());
  std::uniform_real_distribution<double> u(0, 1);
  for (int i = 0; i < c.rows; i++)
    for (int j = 0; j < c.cols; j++)
      for (int m = 0; m < c.nDepth; m++) {
        double z = 0;
        switch (c.pattern) {
        case Random:
          z = lo + u(rng) * (hi - lo);
          break;
        case Smooth:
          z = 50 + 40 * std::sin(i * 0.11 + m) * std::cos(j * 0.07) + 3 * m;
          break;
        case FewLevels:
        case WithNaN:
          z = double(int(u(rng) * 4) * 7 + m);
          break;
        case Constant:
          z = 5;
          break;
        case Steps: // wide flat areas
          z = double((i / 32) * 3 + (j / 48) + m);
        }
        z = std::max(lo, std::min(hi, z));
        v[(int64_t(i) * c.cols + j) * c.nDepth + m] = static_cast<T>(z);
      }
  if constexpr (std::is_floating_point_v<T>) {
    if (c.pattern == WithNaN)
      for (int64_t k = 0; k < n; k += 97)
        v[k] = std::numeric_limits<T>::quiet_NaN();
  }
  return v;
}

std::vector<Byte> MakeMask(const Case &c, std::mt19937 &rng) {
  if (c.mask == NoMask)
    return {};
  BitMask bm;
  bm.SetSize(c.cols, c.rows);
  for (int i = 0; i < c.rows; i++)
    for (int j = 0; j < c.cols; j++) {
      const int64_t k = int64_t(i) * c.cols + j;
      const bool valid =
          c.mask == RandomMask ? rng() % 3 != 0 : c.mask == LeftHalf && j < c.cols / 2;
      if (valid)
        bm.SetValid(k);
      else
        bm.SetInvalid(k);
    }
  return std::vector<Byte>(bm.Bits(), bm.Bits() + bm.Size());
}

struct Blob {
  unsigned size = 0;
  std::vector<Byte> bytes;
  int tileSize = 0;
  bool keptTiles = false;
};

// Where the size computation may write the tiles: not at all, into its own
// buffer, or in place in the blob's room: the whole blob and more, exactly
// the blob, or less (a tenth, half, all but the last byte, none), so that it
// stops writing somewhere along the tiles and Encode codes them again.
enum Keep {
  NoKeep,
  OwnBuffer,
  InPlaceMore,
  InPlaceExact,
  InPlaceTenth,
  InPlaceHalf,
  InPlaceLastByteShort,
  InPlaceNone
};
const Keep kKeeps[] = {OwnBuffer,   InPlaceMore,          InPlaceExact, InPlaceTenth,
                       InPlaceHalf, InPlaceLastByteShort, InPlaceNone};

template <class T>
Blob EncodeOnce(const Case &c, const std::vector<T> &v, const std::vector<Byte> &mask, Keep keep,
                unsigned expectedSize = 0) {
  Blob b;
  Ravu2 r;
  if (!r.Set(c.nDepth, c.cols, c.rows, mask.empty() ? nullptr : mask.data()) ||
      (c.version != Ravu2::kCurrentVersion && !r.SetEncoderToOldVersion(c.version)))
    return b;
  Ravu2::ByteBuffer tiles;
  b.bytes.assign(expectedSize + 64, 0xCD);
  if (keep >= InPlaceMore) {
    const size_t rooms[] = {expectedSize + 64, expectedSize,     expectedSize / 10,
                            expectedSize / 2,  expectedSize - 1, 0};
    tiles.blobStart = b.bytes.data();
    tiles.blobRoom = rooms[keep - InPlaceMore];
  }
  b.size = r.ComputeNumBytesNeededToWrite(v.data(), c.maxZError, true,
                                          keep != NoKeep ? &tiles : nullptr);
  if (b.size == 0)
    return b;
  b.keptTiles = !tiles.Empty();
  b.tileSize = r.GetHeader().tileSize;
  if (keep == NoKeep)
    b.bytes.assign(b.size + 64, 0xCD);
  else if (b.size > expectedSize)
    return Blob{};
  Byte *p = b.bytes.data();
  if (!r.Encode(v.data(), &p, keep != NoKeep ? &tiles : nullptr) ||
      p - b.bytes.data() != long(b.size))
    b.size = 0;
  b.bytes.resize(b.size);
  return b;
}

template <class T> void CheckAllCases(uint32_t seed, int &numKept, int &numKept16) {
  std::mt19937 rng(seed);
  for (const Case &c : kCases) {
    if (std::is_floating_point_v<T> && c.maxZError == 777)
      continue; // the bit plane request is for integer types only
    const std::vector<T> v = MakeValues<T>(c, rng);
    const std::vector<Byte> mask = MakeMask(c, rng);
    const Blob plain = EncodeOnce(c, v, mask, NoKeep);
    SCOPED_TRACE(testing::Message()
                 << "type " << int(Ravu2::GetDataType<T>()) << " depth " << c.nDepth << " "
                 << c.cols << " x " << c.rows << " pattern " << c.pattern << " mask " << c.mask
                 << " error " << c.maxZError << " version " << c.version);
    ASSERT_GT(plain.size, 0u);
    for (Keep keep : kKeeps) {
      const Blob kept = EncodeOnce(c, v, mask, keep, plain.size);
      EXPECT_EQ(plain.size, kept.size) << "keep " << keep;
      EXPECT_EQ(plain.bytes, kept.bytes) << "keep " << keep;
      numKept += kept.keptTiles;
      numKept16 += kept.keptTiles && kept.tileSize == 16;
    }
  }
}

// Rooms that end at every byte of the blob, so that the tiles written in
// place stop at every slice, empty tiles included (after the first value
// index of a tile as well).
TEST(KeptTiles, InPlaceTilesStopAtEveryByte) {
  const Case cases[] = {
      {3, 40, 24, Smooth, LeftHalf, 0.01, 5},
      {2, 33, 20, FewLevels, LeftHalf, 0.5, 4},
      {1, 45, 30, Smooth, RandomMask, 0.1, 5},
  };
  std::mt19937 rng(9);
  for (const Case &c : cases) {
    const std::vector<float> v = MakeValues<float>(c, rng);
    const std::vector<Byte> mask = MakeMask(c, rng);
    const Blob plain = EncodeOnce(c, v, mask, NoKeep);
    ASSERT_GT(plain.size, 0u);
    for (unsigned room = 0; room <= plain.size; room++) {
      Ravu2 r;
      ASSERT_TRUE(r.Set(c.nDepth, c.cols, c.rows, mask.empty() ? nullptr : mask.data()));
      if (c.version != Ravu2::kCurrentVersion)
        ASSERT_TRUE(r.SetEncoderToOldVersion(c.version));
      std::vector<Byte> out(plain.size, 0xCD);
      Ravu2::ByteBuffer tiles;
      tiles.blobStart = out.data();
      tiles.blobRoom = room;
      ASSERT_EQ(plain.size, r.ComputeNumBytesNeededToWrite(v.data(), c.maxZError, true, &tiles))
          << "depth " << c.nDepth << " room " << room;
      Byte *p = out.data();
      ASSERT_TRUE(r.Encode(v.data(), &p, &tiles)) << "depth " << c.nDepth << " room " << room;
      EXPECT_EQ(plain.bytes, out) << "depth " << c.nDepth << " room " << room;
    }
  }
}

TEST(KeptTiles, SameBlobAsCodingTheTilesAgain) {
  int numKept = 0, numKept16 = 0;
  CheckAllCases<char>(1, numKept, numKept16);
  CheckAllCases<unsigned char>(2, numKept, numKept16);
  CheckAllCases<short>(3, numKept, numKept16);
  CheckAllCases<unsigned short>(4, numKept, numKept16);
  CheckAllCases<int>(5, numKept, numKept16);
  CheckAllCases<unsigned int>(6, numKept, numKept16);
  CheckAllCases<float>(7, numKept, numKept16);
  CheckAllCases<double>(8, numKept, numKept16);
  // The table reaches the copy with both tile sizes.
  EXPECT_GT(numKept, 0);
  EXPECT_GT(numKept16, 0);
}

} // namespace
