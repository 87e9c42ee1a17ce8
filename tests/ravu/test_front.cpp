// Front class pieces that the exported functions do not show one by one.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "Ravu.h"

using namespace RavuNS;

namespace {

// Values of T placed in the tail of a buffer of n doubles widen in place.
template <class T> void WidenInPlace(Ravu::DataType dt) {
  for (size_t n : {1u, 2u, 7u, 64u, 1001u}) {
    std::unique_ptr<double[]> buf(new double[n]);
    // The n source values fill the last n * sizeof(T) bytes of the buffer. For two shorts they
    // start at byte 12 of 16: writing the first double touches bytes 0 to 7, and the second covers
    // bytes 8 to 15, its own source included. Going upwards, a write never reaches a value still
    // to be read, provided each value is loaded before its double is stored.
    Byte *tail = reinterpret_cast<Byte *>(buf.get()) + (8 - sizeof(T)) * n;
    std::vector<T> src(n);
    for (size_t i = 0; i < n; i++)
      src[i] = i % 2 ? std::numeric_limits<T>::lowest() + T(i % 5)
                     : std::numeric_limits<T>::max() - T(i % 3);
    // The conversion overwrites the tail, so src stays as the separate copy to compare with.
    std::memcpy(tail, src.data(), n * sizeof(T));
    ASSERT_EQ(Ravu::ConvertToDouble(tail, dt, n, buf.get()), ErrCode::Success);
    for (size_t i = 0; i < n; i++)
      ASSERT_EQ(buf[i], double(src[i])) << "type " << dt << " n " << n << " i " << i;
  }
}

} // namespace

TEST(Front, ConvertToDoubleWidensInPlaceInAscendingOrder) {
  // A failed ASSERT leaves only the helper, so the remaining types still run.
  WidenInPlace<char>(Ravu::Char);
  WidenInPlace<unsigned char>(Ravu::UChar);
  WidenInPlace<short>(Ravu::Short);
  WidenInPlace<unsigned short>(Ravu::UShort);
  WidenInPlace<int>(Ravu::Int);
  WidenInPlace<unsigned int>(Ravu::UInt);
  WidenInPlace<float>(Ravu::Float);
}

TEST(Front, ConvertToDoubleRefusals) {
  int src[2] = {1, 2};
  double dst[2];
  EXPECT_EQ(Ravu::ConvertToDouble(nullptr, Ravu::Int, 2, dst), ErrCode::InvalidArgument);
  // A count of zero is refused, not treated as an empty success.
  EXPECT_EQ(Ravu::ConvertToDouble(src, Ravu::Int, 0, dst), ErrCode::InvalidArgument);
  EXPECT_EQ(Ravu::ConvertToDouble(src, Ravu::Int, 2, nullptr), ErrCode::InvalidArgument);
  // Double is refused as a source type, even with valid pointers and a count of 1.
  EXPECT_EQ(Ravu::ConvertToDouble(src, Ravu::Double, 1, dst), ErrCode::InvalidArgument);
  EXPECT_EQ(Ravu::ConvertToDouble(src, static_cast<Ravu::DataType>(8), 1, dst),
            ErrCode::InvalidArgument);
}

TEST(Front, MaskOfAnotherSizeAndUnknownTypes) {
  float values[6] = {1, 2, 3, 4, 5, 6};
  BitMask mask;
  // The mask has 3 x 3 pixels, while the six values form a 3 x 2 image.
  ASSERT_TRUE(mask.SetSize(3, 3));
  mask.SetAllValid();
  // Starting from 5 shows that a refused call resets the output to 0.
  unsigned int n = 5;
  EXPECT_EQ(Ravu::ComputeCompressedSize(values, -1, Ravu::Float, 1, 3, 2, 1, &mask, 0, n),
            ErrCode::InvalidArgument);
  EXPECT_EQ(n, 0u);
  Byte buf[200];
  unsigned int written = 5;
  EXPECT_EQ(Ravu::Encode(values, -1, Ravu::Float, 1, 3, 2, 1, &mask, 0, buf, 200, written),
            ErrCode::InvalidArgument);
  EXPECT_EQ(written, 0u);
  written = 5;
  EXPECT_EQ(Ravu::Encode(values, -1, static_cast<Ravu::DataType>(9), 1, 3, 2, 1, nullptr, 0, buf,
                         200, written),
            ErrCode::InvalidArgument);
  EXPECT_EQ(written, 0u);
  // Without the mask the same values encode, which gives the decode and info calls below a valid
  // blob.
  ASSERT_EQ(Ravu::Encode(values, -1, Ravu::Float, 1, 3, 2, 1, nullptr, 0, buf, 200, written),
            ErrCode::Success);
  EXPECT_EQ(Ravu::Decode(buf, written, &mask, 1, 3, 2, 1, Ravu::Float, values),
            ErrCode::InvalidArgument);

  Ravu::RavuInfo info;
  EXPECT_EQ(Ravu::GetRavuInfo(buf, written, info), ErrCode::Success);
  EXPECT_EQ(info.bands, 1);
  EXPECT_EQ(info.blobSize, int(written));
}
