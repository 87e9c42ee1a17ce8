// Whole encodings whose bytes must stay the same: a table of rasters and the
// size and FNV-1a hash of the blobs each one makes, recorded from the encoder
// as it is. It spans every value type, versions 2 to 5, masks, 1 to 3 values
// per pixel, several bands, constant bands, the request 777, lossless and
// lossy errors; the last rows are rasters whose competing codings take
// exactly the same size, so that each tie rule of the choice has its own row.
#include <gtest/gtest.h>

#include <string>

#include "HashRasters.h"

using namespace ravuhash;

namespace {

// Which two sizes of band 0 are equal, and so which tie rule the row pins.
enum Tie {
  kNoTie,
  kHuffmanEqualsTiles8,  // tiles win
  kTiles16EqualsTiles8,  // tiles of 16 win
  kTiles16EqualsHuffman, // tiles of 16 win
  kCodedEqualsRaw,       // raw wins
};

struct HashCase {
  const char *name;
  Spec spec;
  Tie tie;
  unsigned size;
  uint64_t hash;
};

// clang-format off
const HashCase kCases[] = {
    // name, {type, values per pixel, columns, rows, bands, kind, base, scale, noise, mask,
    //        error, version, seed}, tie, size, hash
    {"CharSmoothLossless",
     {RAVU_DT_CHAR, 1, 37, 23, 1, kSmooth, -60, 1, 4, kAllValid, 0, 5, 1},
     kNoTie, 676, 0xe800e9113fc93bf4ull},
    {"CharLevelsMaskedV3",
     {RAVU_DT_CHAR, 1, 64, 40, 1, kLevels, -20, 1, 12, kRandomMask, 0.5, 3, 2},
     kNoTie, 1430, 0xee9b0eea364eef7eull},
    {"UCharThreeValuesLosslessV4",
     {RAVU_DT_UCHAR, 3, 33, 29, 1, kSmooth, 20, 1, 6, kAllValid, 0, 4, 3},
     kNoTie, 1923, 0x5b51ac5e55118d02ull},
    {"UCharNoiseLossy2V2",
     {RAVU_DT_UCHAR, 1, 50, 31, 1, kNoise, 0, 0, 255, kLeftHalf, 2, 2, 4},
     kNoTie, 914, 0x956a62901d6f4090ull},
    {"UCharAuto777",
     {RAVU_DT_UCHAR, 1, 48, 48, 1, kSmooth, 10, 1, 3, kAllValid, 777, 5, 5},
     kNoTie, 1538, 0xcccc12017a93b2fcull},
    {"ShortLossy3TwoBands",
     {RAVU_DT_SHORT, 1, 45, 38, 2, kSmooth, -3000, 7, 20, kAllValid, 3, 5, 6},
     kNoTie, 3016, 0xbd9f69b23788780ull},
    {"ShortStepsTwoValuesV4",
     {RAVU_DT_SHORT, 2, 96, 70, 1, kSteps, 100, 5, 0, kLeftHalf, 0, 4, 7},
     kNoTie, 825, 0x62608ee77e76ec63ull},
    {"UShortAuto777TwoValues",
     {RAVU_DT_USHORT, 2, 40, 40, 1, kSmooth, 1500, 3, 9, kRandomMask, 777, 5, 8},
     kNoTie, 2334, 0xd2e5a128544abcf1ull},
    {"UShortNoneValidTwoBands",
     {RAVU_DT_USHORT, 1, 20, 10, 2, kNoise, 0, 0, 60000, kNoneValid, 0, 5, 9},
     kNoTie, 140, 0xdb52a573ac44cc11ull},
    {"IntHalfNoiseLossless",
     {RAVU_DT_INT, 1, 30, 20, 1, kHalfNoise, 7, 0, 0, kAllValid, 0, 5, 10},
     kNoTie, 1377, 0x48a1aa72e21d536aull},
    {"IntEachIndexConstantV4",
     {RAVU_DT_INT, 3, 17, 9, 1, kConstPerIndex, -5, 0, 0, kAllValid, 0, 4, 11},
     kNoTie, 94, 0x9a7fc40e48e2869full},
    {"IntLossy10MaskedV3",
     {RAVU_DT_INT, 1, 60, 25, 1, kSmooth, 100000, 50, 300, kRandomMask, 10, 3, 12},
     kNoTie, 1470, 0xf2e2fcfd74ac9eb6ull},
    {"UIntConstantBandOfThree",
     {RAVU_DT_UINT, 1, 25, 25, 3, kConstBand0, 4000000000.0, 11, 50, kAllValid, 0, 5, 13},
     kNoTie, 1912, 0x330228f5313aebbeull},
    {"UIntAuto777V4",
     {RAVU_DT_UINT, 1, 52, 44, 1, kSmooth, 1e6, 13, 200, kAllValid, 777, 4, 14},
     kNoTie, 3199, 0x1fd5cc1147ecae21ull},
    {"FloatLossless",
     {RAVU_DT_FLOAT, 1, 41, 27, 1, kSmooth, 100, 0.37, 0.001, kAllValid, 0, 5, 15},
     kNoTie, 4507, 0x65d1ef3deb065c65ull},
    {"FloatLossyMasked",
     {RAVU_DT_FLOAT, 1, 70, 45, 1, kSmooth, 100, 0.37, 0.05, kRandomMask, 0.01, 5, 16},
     kNoTie, 3789, 0xa9e8119c1c93fc6eull},
    {"FloatThreeValuesDifferences",
     {RAVU_DT_FLOAT, 3, 35, 33, 1, kSmooth, 30000, 1.5, 0.2, kAllValid, 0.003, 5, 17},
     kNoTie, 4355, 0x4b62627f3e73bcb0ull},
    {"FloatDecimalStepRaisedV2",
     {RAVU_DT_FLOAT, 1, 30, 30, 1, kLevels, 0, 0.1, 40, kAllValid, 0.001, 2, 18},
     kNoTie, 790, 0xc2ba239b2f2d397ull},
    {"FloatConstantTwoBands",
     {RAVU_DT_FLOAT, 2, 12, 12, 2, kConst, 3.25, 0, 0, kLeftHalf, 0.5, 4, 19},
     kNoTie, 162, 0xe402990f853a9cbfull},
    {"DoubleTwoValuesLossy",
     {RAVU_DT_DOUBLE, 2, 40, 30, 1, kSmooth, 1e6, 0.9, 3, kAllValid, 0.1, 5, 20},
     kNoTie, 2493, 0xfb4c623e6f7e33acull},
    {"DoubleNoiseLosslessV3",
     {RAVU_DT_DOUBLE, 1, 20, 20, 1, kNoise, -1, 0, 2, kRandomMask, 0, 3, 21},
     kNoTie, 2489, 0xdf1593ac02252402ull},
    {"DoubleThreeBandsV4",
     {RAVU_DT_DOUBLE, 1, 33, 17, 3, kSmooth, -50, 0.25, 0.01, kLeftHalf, 0.001, 4, 22},
     kNoTie, 1875, 0x3020d5ac16d93bb0ull},
    {"UCharSparseLossy1",
     {RAVU_DT_UCHAR, 1, 64, 64, 1, kSparse, 3, 1, 0.002, kAllValid, 1, 5, 23},
     kNoTie, 297, 0xf112d163cf22643cull},
    {"IntSparseTwoValuesTiles16",
     {RAVU_DT_INT, 2, 70, 50, 1, kSparse, -7, 5, 0.001, kRandomMask, 0, 5, 24},
     kNoTie, 696, 0x215c584d9eff7a3cull},
    // Ties, one row each: the two sizes named are equal for band 0.
    {"TieHuffmanTiles8",
     {RAVU_DT_UCHAR, 1, 15, 32, 1, kLevels, 10, 2, 11, kLeftHalf, 0.5, 2, 3780964626ull},
     kHuffmanEqualsTiles8, 288, 0xc2dccba0e5b25168ull},
    {"TieTiles16Tiles8",
     {RAVU_DT_USHORT, 1, 86, 15, 1, kSteps, 5, 5, 0, kLeftHalf, 1, 2, 530459433ull},
     kTiles16EqualsTiles8, 255, 0x9600ea88aa91bf77ull},
    {"TieTiles16Huffman",
     {RAVU_DT_CHAR, 1, 17, 89, 1, kSparse, -20, 2, 0.02, kLeftHalf, 0, 2, 935599317ull},
     kTiles16EqualsHuffman, 406, 0x4f5b7b279f767209ull},
    {"TieCodedRaw",
     {RAVU_DT_UCHAR, 1, 11, 9, 1, kNoise, 0, 0, 128, kAllValid, 0, 3, 594815755ull},
     kCodedEqualsRaw, 166, 0xe88e8b9de909c701ull},
};
// clang-format on

// The tie a row names holds for band 0, and nothing else decides the blob:
// the rule that breaks the tie is what the bytes show.
void CheckTie(const HashCase &c) {
  if (c.tie == kNoTie)
    return;
  const RavuNS::Ravu2HashTestAccess::Sizes s = Band0Sizes(c.spec);
  ASSERT_TRUE(s.coded);
  const int64_t mb = s.modeByte ? 1 : 0;
  SCOPED_TRACE(testing::Message() << "tiles of 8 " << s.tiles8 << ", tiles of 16 " << s.tiles16
                                  << (s.tried16 ? " (tried)" : " (not tried)") << ", Huffman "
                                  << s.huffman << ", raw " << s.raw);
  switch (c.tie) {
  case kNoTie:
    break;
  case kHuffmanEqualsTiles8:
    EXPECT_GT(s.huffman, 0);
    EXPECT_EQ(s.huffman, s.tiles8);
    EXPECT_TRUE(!s.tried16 || s.tiles16 > s.tiles8);
    EXPECT_LT(s.tiles8 + mb, s.raw);
    break;
  case kTiles16EqualsTiles8:
    EXPECT_TRUE(s.tried16);
    EXPECT_EQ(s.tiles16, s.tiles8);
    EXPECT_EQ(s.huffman, 0);
    EXPECT_LT(s.tiles8 + mb, s.raw);
    break;
  case kTiles16EqualsHuffman:
    EXPECT_TRUE(s.tried16);
    EXPECT_GT(s.huffman, 0);
    EXPECT_LT(s.huffman, s.tiles8);
    EXPECT_EQ(s.tiles16, s.huffman);
    EXPECT_LT(s.huffman + mb, s.raw);
    break;
  case kCodedEqualsRaw: {
    int64_t best = s.tiles8;
    if (s.huffman > 0 && s.huffman < best)
      best = s.huffman;
    if (s.tried16 && s.tiles16 <= best)
      best = s.tiles16;
    EXPECT_EQ(best + mb, s.raw);
    break;
  }
  }
}

class BlobHash : public ::testing::TestWithParam<HashCase> {};

TEST_P(BlobHash, BytesAreUnchanged) {
  const HashCase &c = GetParam();
  unsigned status = 0;
  const std::vector<unsigned char> blob = Encode(c.spec, status);
  ASSERT_EQ(status, RAVU_SUCCESS);
  const uint64_t hash = Fnv1a(blob.data(), blob.size());
  EXPECT_EQ(blob.size(), c.size);
  EXPECT_EQ(hash, c.hash) << c.name << ": " << blob.size() << ", 0x" << std::hex << hash << "ull";
  CheckTie(c);
}

void PrintTo(const HashCase &c, std::ostream *os) {
  *os << c.name;
}

INSTANTIATE_TEST_SUITE_P(Rasters, BlobHash, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<HashCase> &info) {
                           return std::string(info.param.name);
                         });

} // namespace
