// Validity mask and the run-length coder of the mask block.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "BitMask.h"
#include "RLE.h"

using namespace RavuNS;
using Bytes = std::vector<Byte>;

// Nine pixels need two bytes, which leaves seven spare bits. Filling whole bytes sets 16 bits, so
// a plain count over the array would give 16; the count has to leave out the spare ones.
TEST(BitMask, SpareBitsAreSetButNotCounted) {
  BitMask m;
  ASSERT_TRUE(m.SetSize(3, 3));
  EXPECT_EQ(m.Size(), 2);
  m.SetAllValid();
  EXPECT_EQ(m.Bits()[0], 0xFF);
  EXPECT_EQ(m.Bits()[1], 0xFF); // the 7 spare bits of the last byte are set
  EXPECT_EQ(m.CountValidBits(), 9);
  m.SetInvalid(8);
  EXPECT_EQ(m.Bits()[1], 0x7F);
  EXPECT_EQ(m.CountValidBits(), 8);
}

TEST(BitMask, PixelZeroIsTheHighBitOfByteZero) {
  BitMask m;
  ASSERT_TRUE(m.SetSize(5, 2));
  m.SetAllInvalid();
  m.SetValid(0);
  // Pixel 9 lies in byte 9 / 8 = 1, at bit 9 % 8 = 1 from the top: 0x80 >> 1 = 0x40.
  m.SetValid(9);
  EXPECT_EQ(m.Bits()[0], 0x80);
  EXPECT_EQ(m.Bits()[1], 0x40);
  EXPECT_TRUE(m.IsValid(9));
  EXPECT_FALSE(m.IsValid(8));
  EXPECT_EQ(m.CountValidBits(), 2);
}

// The count, eight bytes at a time with a byte tail, equals the pixels that
// test valid one by one: sizes whose byte counts leave every tail 0 to 7, with
// spare bits of the last byte set, and masks empty, full and random.
TEST(BitMask, CountMatchesPixelByPixel) {
  std::mt19937 rng(5);
  for (int cols = 1; cols <= 41; cols += 4)
    for (int rows = 1; rows <= 9; rows++)
      for (int kind = 0; kind < 4; kind++) {
        BitMask m;
        ASSERT_TRUE(m.SetSize(cols, rows));
        // Writing whole bytes through Bits() also fills the spare bits with arbitrary values. Kind
        // 2 sets about half of the bits, kind 3 about a quarter, as it ANDs two draws.
        for (int64_t i = 0; i < m.Size(); i++)
          m.Bits()[i] = kind == 0 ? 0 : kind == 1 ? 0xFF : Byte(rng() & (kind == 2 ? 0xFF : rng()));
        int want = 0;
        for (int64_t k = 0; k < int64_t(cols) * rows; k++)
          want += m.IsValid(k);
        EXPECT_EQ(m.CountValidBits(), want) << cols << " x " << rows << " kind " << kind;
      }
}

TEST(BitMask, SizingCopyingAndClearing) {
  BitMask m;
  EXPECT_FALSE(m.SetSize(0, 0)); // same as the empty size: no array
  EXPECT_FALSE(m.SetSize(-1, 4));
  // The product is 2^32, which is 0 in 32-bit arithmetic, so the limit can only be tested in a
  // wider type.
  EXPECT_FALSE(m.SetSize(65536, 65536)); // more than 2^31 - 1 pixels
  EXPECT_EQ(m.Bits(), nullptr);

  ASSERT_TRUE(m.SetSize(10, 10));
  m.SetAllInvalid();
  m.SetValid(42);
  Byte *bits = m.Bits();
  EXPECT_TRUE(m.SetSize(10, 10)); // same size keeps the array and its bytes
  EXPECT_EQ(m.Bits(), bits);
  EXPECT_TRUE(m.IsValid(42));

  BitMask copy(m);
  EXPECT_EQ(copy.GetColumns(), 10);
  EXPECT_EQ(copy.CountValidBits(), 1);
  // The copy has its own array, so that changing or clearing one mask leaves the other intact.
  EXPECT_NE(copy.Bits(), m.Bits());

  BitMask other;
  // The target starts with one byte and the source needs 13, so assignment has to resize before it
  // copies.
  ASSERT_TRUE(other.SetSize(3, 1));
  other = m;
  EXPECT_EQ(other.GetRows(), 10);
  EXPECT_TRUE(other.IsValid(42));
  // Self-assignment must not release or clear the array that it is about to read.
  other = other;
  EXPECT_TRUE(other.IsValid(42));

  BitMask empty;
  BitMask emptyCopy(empty);
  EXPECT_EQ(emptyCopy.Bits(), nullptr);
  m.Clear();
  EXPECT_EQ(m.Bits(), nullptr);
  EXPECT_EQ(m.GetColumns(), 0);
}

struct RleCase {
  const char *name;
  Bytes input;
  Bytes stream;
};

TEST(RLE, StreamsOfTheFormat) {
  // A stream is a list of blocks, each led by a signed 16-bit count, low byte first. A positive
  // count is followed by that many literal bytes, a negative one by a single byte to repeat: FA FF
  // 07 is -6, so six 7s. The count -32768 (00 80) ends the stream.
  const std::vector<RleCase> cases = {
      {"six equal bytes", {7, 7, 7, 7, 7, 7}, {0xFA, 0xFF, 0x07, 0x00, 0x80}},
      {"run of five at the tail stays literal",
       {1, 7, 7, 7, 7, 7},
       {0x06, 0x00, 0x01, 0x07, 0x07, 0x07, 0x07, 0x07, 0x00, 0x80}},
      {"run of five then one",
       {7, 7, 7, 7, 7, 1},
       {0xFB, 0xFF, 0x07, 0x01, 0x00, 0x01, 0x00, 0x80}},
      {"eight FF then 0F",
       {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F},
       {0xF8, 0xFF, 0xFF, 0x01, 0x00, 0x0F, 0x00, 0x80}},
      {"four equal bytes stay literal",
       {3, 3, 3, 3, 9, 1},
       {0x06, 0x00, 0x03, 0x03, 0x03, 0x03, 0x09, 0x01, 0x00, 0x80}},
      {"one byte", {0x5A}, {0x01, 0x00, 0x5A, 0x00, 0x80}},
      {"two equal bytes", {4, 4}, {0x02, 0x00, 0x04, 0x04, 0x00, 0x80}},
  };
  RLE rle;
  for (const RleCase &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rle.computeNumBytesRLE(c.input.data(), c.input.size()), c.stream.size());
    Byte *out = nullptr;
    size_t len = 0;
    ASSERT_TRUE(rle.compress(c.input.data(), c.input.size(), &out, len, true));
    // compress hands over an array that the caller must free with delete[]; the holder does so
    // even when a later assertion returns early.
    std::unique_ptr<Byte[]> holder(out);
    EXPECT_EQ(Bytes(out, out + len), c.stream);

    Bytes back(c.input.size());
    // Decoding the expected stream, not the encoder's output, checks the decoder independently.
    EXPECT_TRUE(RLE::decompress(c.stream.data(), c.stream.size(), back.data(), back.size()));
    EXPECT_EQ(back, c.input);
  }
}

TEST(RLE, LongRunsAndLiteralsAreCapped) {
  RLE rle;
  Bytes zeros(70000, 0);
  Byte *out = nullptr;
  size_t len = 0;
  ASSERT_TRUE(rle.compress(zeros.data(), zeros.size(), &out, len));
  std::unique_ptr<Byte[]> h1(out);
  // Since -32768 marks the end, a repeat block holds at most 32767 bytes: 70000 = 2 x 32767 +
  // 4466, and -4466 is 0xEE8E.
  EXPECT_EQ(Bytes(out, out + len),
            (Bytes{0x01, 0x80, 0, 0x01, 0x80, 0, 0x8E, 0xEE, 0, 0x00, 0x80}));

  // Alternating 0 and 1 gives no two equal neighbours, so everything is literal and one byte
  // spills into a second block.
  Bytes distinct(32768);
  for (size_t i = 0; i < distinct.size(); i++)
    distinct[i] = Byte(i % 2);
  ASSERT_TRUE(rle.compress(distinct.data(), distinct.size(), &out, len, true));
  std::unique_ptr<Byte[]> h2(out);
  ASSERT_EQ(len, 2 + 32767 + 2 + 1 + 2u);
  EXPECT_EQ(out[0], 0xFF);
  EXPECT_EQ(out[1], 0x7F);
  EXPECT_EQ(out[2 + 32767], 0x01);
  EXPECT_EQ(out[2 + 32767 + 1], 0x00);
}

TEST(RLE, RandomInputsRoundTripAndSizeMatches) {
  std::mt19937 rng(7);
  RLE rle;
  for (int iter = 0; iter < 300; iter++) {
    // The length is at least 1 because compress refuses empty input.
    Bytes in(1 + rng() % 3000);
    // Runs of random lengths, so that both block kinds and the caps appear.
    for (size_t i = 0; i < in.size();) {
      size_t run = 1 + rng() % (iter % 3 == 0 ? 40 : 8);
      Byte v = Byte(rng() % 4);
      for (; run > 0 && i < in.size(); run--)
        in[i++] = v;
    }
    Byte *out = nullptr;
    size_t len = 0;
    ASSERT_TRUE(rle.compress(in.data(), in.size(), &out, len, true));
    std::unique_ptr<Byte[]> h(out);
    EXPECT_EQ(len, rle.computeNumBytesRLE(in.data(), in.size()));
    Byte *back = nullptr;
    size_t backLen = 0;
    // This overload finds the output length from the stream and allocates the array, which the
    // caller then owns.
    ASSERT_TRUE(RLE::decompress(out, len, &back, backLen));
    std::unique_ptr<Byte[]> hb(back);
    ASSERT_EQ(Bytes(back, back + backLen), in);
  }
}

TEST(RLE, DecodersRefuseBadStreams) {
  const Bytes three = {0x03, 0x00, 1, 2, 3, 0x00, 0x80};
  Bytes arr(4);
  EXPECT_FALSE(RLE::decompress(three.data(), three.size(), arr.data(), 4)); // yields 3 for 4
  const Bytes five = {0x05, 0x00, 1, 2, 3, 4, 5, 0x00, 0x80};
  EXPECT_FALSE(RLE::decompress(five.data(), five.size(), arr.data(), 4)); // yields 5 for 4

  // Here the block is complete and just the end mark is missing; the next two streams stop inside
  // a block.
  const Bytes noEnd = {0x02, 0x00, 1, 2};
  const Bytes cutInBlock = {0x05, 0x00, 1, 2};
  const Bytes cutRepeat = {0xFC, 0xFF};
  const Bytes countZero = {0x00, 0x00, 9,    0x02, 0x00,
                           1,    2,    0x00, 0x80}; // a repeat block of 0 is accepted
  for (const Bytes *s : {&noEnd, &cutInBlock, &cutRepeat}) {
    Byte *out = nullptr;
    size_t len = 0;
    EXPECT_FALSE(RLE::decompress(s->data(), s->size(), &out, len));
    // For noEnd the two bytes would fill the array exactly, so this refusal shows that the end
    // mark itself is required.
    EXPECT_FALSE(RLE::decompress(s->data(), s->size(), arr.data(), 2));
  }
  Bytes two(2);
  // The zero count consumes the 9 and writes nothing; the literal block after it then fills both
  // places.
  EXPECT_TRUE(RLE::decompress(countZero.data(), countZero.size(), two.data(), 2));
  EXPECT_EQ(two, (Bytes{1, 2}));

  const Bytes endOnly = {0x00, 0x80};
  Byte *out = nullptr;
  size_t len = 0;
  EXPECT_FALSE(RLE::decompress(endOnly.data(), endOnly.size(), &out, len)); // no output: no array
  // One byte is half a count, too short even for the end mark.
  EXPECT_FALSE(RLE::decompress(endOnly.data(), 1, &out, len));
  EXPECT_FALSE(RLE::decompress(nullptr, 10, &out, len));

  RLE rle;
  EXPECT_EQ(rle.computeNumBytesRLE(nullptr, 5), 0u);
  EXPECT_FALSE(rle.compress(three.data(), 0, &out, len));
}
