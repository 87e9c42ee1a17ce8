// Whole compressions through the call sequence with the library's own
// modules: the markers before the entropy-coded data, tiny images, the host's
// markers, abbreviated streams, and abort and destroy in the middle of an
// image. Both builds code with Huffman tables here (the arithmetic encoder,
// libdctcodec12's default, is not part of the build yet).
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "compress_object_support.h"

namespace {

struct StreamFixture : CompressFixture {
  unsigned char *buffer = nullptr;
  unsigned long size = 0;
  std::vector<jpeg_sample> pixels;
  std::vector<jpeg_sample_row> rows;

  StreamFixture(uint32_t columns, uint32_t rows_count, int channels, jpeg_colorspace input) {
    SetImage(columns, rows_count, channels, input);
    Defaults();
    object.arithmetic_coding = 0;
    pixels.resize(static_cast<size_t>(columns) * rows_count * channels);
    // Busy samples within 100 of the centre: coefficients that the standard
    // Huffman tables can code in both builds.
    for (size_t i = 0; i < pixels.size(); ++i)
      pixels[i] = static_cast<jpeg_sample>(jpeg_sample_center - 100 + (i * 37 + i / 7) % 201);
    for (uint32_t r = 0; r < rows_count; ++r)
      rows.push_back(pixels.data() + static_cast<size_t>(r) * columns * channels);
    JPEG_EXPECT_NO_ERROR(trap, jpeg_mem_dest(&object, &buffer, &size));
  }
  ~StreamFixture() {
    jpeg_destroy_compress(&object);
    std::free(buffer);
  }
  void WriteRows(uint32_t first, uint32_t count) {
    JPEG_EXPECT_NO_ERROR(trap, {
      const uint32_t taken = jpeg_write_scanlines(&object, rows.data() + first, count);
      EXPECT_EQ(taken, count);
    });
  }
  // The whole image, in one call.
  void Compress(bool write_all_tables = true) {
    JPEG_EXPECT_NO_ERROR(trap, jpeg_start_compress(&object, write_all_tables));
    WriteRows(0, object.image_rows);
    JPEG_EXPECT_NO_ERROR(trap, jpeg_finish_compress(&object));
  }
  Bytes Stream() const { return buffer == nullptr ? Bytes() : Bytes(buffer, buffer + size); }
};

// The marker segments up to and including the first SOS; the rest must be
// entropy-coded data ending in EOI.
std::vector<Segment> HeaderSegments(const Bytes &stream) {
  std::vector<Segment> segments;
  size_t at = 0;
  while (at + 4 <= stream.size()) {
    EXPECT_EQ(stream[at], 0xff);
    if (stream[at] != 0xff) break;
    const int code = stream[at + 1];
    if (code == 0xd8) {
      segments.push_back({code, {}});
      at += 2;
      continue;
    }
    const size_t length = (static_cast<size_t>(stream[at + 2]) << 8) | stream[at + 3];
    if (at + 2 + length > stream.size()) break;
    segments.push_back({code, Bytes(stream.begin() + static_cast<long>(at + 4),
                                    stream.begin() + static_cast<long>(at + 2 + length))});
    at += 2 + length;
    if (code == 0xda) break;
  }
  EXPECT_GE(stream.size(), at + 2);
  if (stream.size() >= 2) {
    EXPECT_EQ(stream[stream.size() - 2], 0xff);
    EXPECT_EQ(stream[stream.size() - 1], 0xd9);
  }
  return segments;
}

TEST(CompressStream, DefaultYCbCrMarkers) {
  StreamFixture f(32, 24, 3, colorspace_rgb);
  f.Compress();
  EXPECT_EQ(f.object.state, state_compress_idle);
  const std::vector<Segment> segments = HeaderSegments(f.Stream());
  ASSERT_EQ(SegmentCodes(segments), (std::vector<int>{0xd8, 0xe0, 0xdb, 0xdb,
                                                     jpeg_sample_bits == 8 ? 0xc0 : 0xc1, 0xc4,
                                                     0xc4, 0xc4, 0xc4, 0xda}));
  EXPECT_EQ(segments[1].data, (Bytes{0x4a, 0x46, 0x49, 0x46, 0x00, 0x01, 0x01, 0x00, 0x00, 0x01,
                                     0x00, 0x01, 0x00, 0x00}));
  EXPECT_EQ(segments[2].data.size(), 65u);
  EXPECT_EQ(segments[4].data, (Bytes{jpeg_sample_bits, 0x00, 24, 0x00, 32, 0x03, 0x01, 0x22, 0x00,
                                     0x02, 0x11, 0x01, 0x03, 0x11, 0x01}));
  EXPECT_EQ(segments[5].data[0], 0x00);
  EXPECT_EQ(segments[6].data[0], 0x10);
  EXPECT_EQ(segments[7].data[0], 0x01);
  EXPECT_EQ(segments[8].data[0], 0x11);
  EXPECT_EQ(segments[9].data, (Bytes{0x03, 0x01, 0x00, 0x02, 0x11, 0x03, 0x11, 0x00, 0x3f, 0x00}));
}

TEST(CompressStream, OnePixelOfThreeComponents) {
  StreamFixture f(1, 1, 3, colorspace_rgb);
  f.Compress();
  const std::vector<Segment> segments = HeaderSegments(f.Stream());
  ASSERT_GE(segments.size(), 5u);
  EXPECT_EQ(segments[4].data[1], 0);
  EXPECT_EQ(segments[4].data[2], 1);  // one row
  EXPECT_EQ(segments[4].data[4], 1);  // one column
}

TEST(CompressStream, HostMarkersBeforeTheFirstRowsOnly) {
  StreamFixture f(16, 16, 1, colorspace_grayscale);
  JPEG_EXPECT_NO_ERROR(f.trap, jpeg_start_compress(&f.object, 1));
  const uint8_t comment[3] = {'a', 'b', 'c'};
  JPEG_EXPECT_NO_ERROR(f.trap, jpeg_write_marker(&f.object, 0xfe, comment, 3));
  f.WriteRows(0, 8);
  JPEG_EXPECT_ERROR(f.trap, jpeg_write_marker(&f.object, 0xfe, comment, 3), ERR_IMPROPER_CALL_STATE);
  EXPECT_EQ(f.trap.params[0], state_compress_scanning);
  f.WriteRows(8, 8);
  JPEG_EXPECT_NO_ERROR(f.trap, jpeg_finish_compress(&f.object));
  const std::vector<Segment> segments = HeaderSegments(f.Stream());
  // SOI, JFIF, the comment, then the frame.
  ASSERT_GE(segments.size(), 4u);
  EXPECT_EQ(segments[2].code, 0xfe);
  EXPECT_EQ(segments[2].data, (Bytes{'a', 'b', 'c'}));
  EXPECT_EQ(segments[3].code, 0xdb);
}

TEST(CompressStream, AbbreviatedImageAfterATablesOnlyStream) {
  StreamFixture f(16, 16, 1, colorspace_grayscale);
  JPEG_EXPECT_NO_ERROR(f.trap, jpeg_write_tables(&f.object));
  const Bytes tables = f.Stream();
  EXPECT_EQ(SegmentCodes(SplitSegments(tables)), (std::vector<int>{0xd8, 0xdb, 0xdb, 0xd9}));
  // The Huffman tables were made when the image needed them: write them too.
  std::free(f.buffer);
  f.buffer = nullptr;
  f.size = 0;
  f.Compress(false);
  std::vector<Segment> segments = HeaderSegments(f.Stream());
  EXPECT_EQ(SegmentCodes(segments),
            (std::vector<int>{0xd8, 0xe0, jpeg_sample_bits == 8 ? 0xc0 : 0xc1, 0xc4, 0xc4, 0xda}));
  // Again, tables written: now neither DQT nor DHT.
  std::free(f.buffer);
  f.buffer = nullptr;
  f.size = 0;
  f.Compress(false);
  segments = HeaderSegments(f.Stream());
  EXPECT_EQ(SegmentCodes(segments),
            (std::vector<int>{0xd8, 0xe0, jpeg_sample_bits == 8 ? 0xc0 : 0xc1, 0xda}));
  // With write_all_tables every table comes back.
  std::free(f.buffer);
  f.buffer = nullptr;
  f.size = 0;
  f.Compress(true);
  EXPECT_EQ(SegmentCodes(HeaderSegments(f.Stream())),
            (std::vector<int>{0xd8, 0xe0, 0xdb, jpeg_sample_bits == 8 ? 0xc0 : 0xc1, 0xc4, 0xc4,
                              0xda}));
}

TEST(CompressStream, RestartRowsWriteARestartInterval) {
  StreamFixture f(64, 32, 1, colorspace_grayscale);
  f.object.restart_rows = 1;
  f.Compress();
  const std::vector<Segment> segments = HeaderSegments(f.Stream());
  ASSERT_GE(segments.size(), 2u);
  const Segment &dri = segments[segments.size() - 2];
  EXPECT_EQ(dri.code, 0xdd);
  EXPECT_EQ(dri.data, (Bytes{0x00, 0x08}));  // 8 MCUs per row
}

TEST(CompressStream, AbortOrDestroyInTheMiddleOfAnImage) {
  for (bool destroy : {false, true}) {
    StreamFixture f(256, 256, 3, colorspace_rgb);
    JPEG_EXPECT_NO_ERROR(f.trap, jpeg_start_compress(&f.object, 1));
    f.WriteRows(0, 200);
    EXPECT_GT(f.size, 4096u);  // the memory buffer has grown
    JPEG_EXPECT_ERROR(f.trap, jpeg_finish_compress(&f.object), ERR_TOO_FEW_SCANLINES);
    if (destroy) {
      jpeg_destroy_compress(&f.object);
      EXPECT_EQ(f.object.state, state_destroyed);
    } else {
      jpeg_abort_compress(&f.object);
      EXPECT_EQ(f.object.state, state_compress_idle);
      EXPECT_EQ(f.ImagePoolBlocks(), 0u);
    }
    EXPECT_EQ(f.buffer, nullptr);
    EXPECT_EQ(f.size, 0u);
    if (!destroy) {
      // The object compresses the next image from scratch.
      f.Compress();
      EXPECT_GT(f.size, 0u);
      HeaderSegments(f.Stream());
    }
  }
}

}  // namespace
