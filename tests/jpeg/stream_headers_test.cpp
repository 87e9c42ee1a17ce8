// jpeg_read_header on complete streams written by encoders: this library's
// compressor (both builds; the 12-bit streams Huffman-coded with optimised
// tables, since the arithmetic coder is not built yet) and an independent
// one, stb_image_write (Debian libstb-dev), whose baseline streams every
// build reads up to the precision check.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "decompress_test_support.h"

// Feeds complete streams through the decoder's header reading and checks the fields it fills in.
// The StbStreams tests take their input from StbJpeg, which collects the encoder's output through
// AppendBytes, and compare it with constants known for that encoder. The OwnStreams tests compress
// with this library and keep the compression object alive, so that ExpectSameTables and the field
// checks can compare both sides directly. Marker saving has to be requested before the header is
// read. Library errors on the compressing side come back through setjmp on the trap.
extern "C" int stbi_write_jpg_to_func(void (*func)(void *context, void *data, int size),
                                      void *context, int x, int y, int comp, const void *data,
                                      int quality);

namespace {

// ---- stb_image_write ----------------------------------------------------------------------

void AppendBytes(void *context, void *data, int size) {
  // The context is the vector StbJpeg passed in. Each call appends, so the output may arrive in
  // any number of pieces.
  std::vector<uint8_t> *out = static_cast<std::vector<uint8_t> *>(context);
  const uint8_t *bytes = static_cast<const uint8_t *>(data);
  out->insert(out->end(), bytes, bytes + size);
}

std::vector<uint8_t> StbJpeg(int width, int height, int channels, int quality) {
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * channels);
  // A repeatable pattern with no random source: byte 7 is 259 % 251 = 8.
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>((i * 37) % 251);
  std::vector<uint8_t> out;
  // Zero means the encoder failed. The expectation does not stop the test, so the caller still
  // gets whatever was collected.
  EXPECT_NE(stbi_write_jpg_to_func(AppendBytes, &out, width, height, channels, pixels.data(),
                                   quality),
            0);
  return out;
}

// The standard luminance table of T.81 Annex K, in natural order: what
// stb_image_write uses unscaled at quality 50.
const uint16_t kStandardLuminance[64] = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};

TEST(StbStreams, HeadersOfBaselineStreams) {
  struct Case {
    int width, height, channels, quality;
    int luma_sampling;  // 2: 4:2:0 (stb subsamples at quality 90 and below)
  };
  const Case cases[] = {{227, 149, 3, 50, 2}, {1, 1, 3, 95, 1},  {16, 16, 1, 90, 2},
                        {33, 17, 4, 100, 1},  {640, 3, 2, 10, 2}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " q" +
                 std::to_string(c.quality));
    // A new decoder per case, so tables and marker fields from the previous stream cannot satisfy
    // the checks.
    Decoder dec;
    dec.MemorySource(StbJpeg(c.width, c.height, c.channels, c.quality));
    ASSERT_EQ(dec.ReadHeader(), input_result_at_scan) << dec.trap.message;
    EXPECT_EQ(dec.d.image_columns, static_cast<uint32_t>(c.width));
    EXPECT_EQ(dec.d.image_rows, static_cast<uint32_t>(c.height));
    EXPECT_EQ(dec.d.sample_precision, 8);
    EXPECT_TRUE(dec.d.baseline_frame);
    // Three components are expected even for the cases with one or two input channels, as this
    // encoder writes YCbCr in every case here.
    ASSERT_EQ(dec.d.component_count, 3);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(dec.d.components[i].id, i + 1);
      EXPECT_EQ(dec.d.components[i].quant_table_index, i == 0 ? 0 : 1);
      // Only the first component carries the larger factor: 2x2 against 1x1 for 4:2:0, and 1x1
      // throughout when nothing is subsampled.
      EXPECT_EQ(dec.d.components[i].h_sampling, i == 0 ? c.luma_sampling : 1);
      EXPECT_EQ(dec.d.components[i].v_sampling, i == 0 ? c.luma_sampling : 1);
      EXPECT_EQ(dec.d.scan_components[i], &dec.d.components[i]);
    }
    EXPECT_EQ(dec.d.stream_colorspace, colorspace_ycbcr);
    EXPECT_EQ(dec.d.output_colorspace, colorspace_rgb);
    EXPECT_TRUE(dec.d.has_jfif_marker);
    EXPECT_EQ(dec.d.jfif_major, 1);
    EXPECT_EQ(dec.d.jfif_minor, 1);
    EXPECT_EQ(dec.d.jfif_density_unit, 0);
    EXPECT_EQ(dec.d.jfif_x_density, 1);
    EXPECT_EQ(dec.d.jfif_y_density, 1);
    EXPECT_FALSE(dec.d.has_adobe_marker);
    EXPECT_FALSE(jpeg_has_multiple_scans(&dec.d));
    // Other qualities scale the table, so only the quality 50 case can be held against the
    // constants.
    if (c.quality == 50)
      for (int i = 0; i < 64; ++i) EXPECT_EQ(dec.d.quant_tables[0]->values[i], kStandardLuminance[i]);
    // stb writes the four tables of T.81 Annex K in one DHT segment.
    EXPECT_EQ(dec.d.ac_huff_tables[1]->code_counts[16], 0x77);
    // code_counts is indexed by code length, so entry 16 is the number of 16-bit codes: 125 here,
    // and 119 for the chrominance table above.
    EXPECT_EQ(dec.d.ac_huff_tables[0]->code_counts[16], 0x7D);
    EXPECT_TRUE(dec.Warnings().empty());
  }
}

// Markers spliced in behind stb's JFIF APP0 (its first 20 bytes) are saved
// with their lengths.
TEST(StbStreams, SavedMarkersSplicedIn) {
  std::vector<uint8_t> stream = StbJpeg(40, 30, 3, 80);
  JpegStream extra;
  extra.Com("made by stb_image_write").Segment(0xE1, std::vector<uint8_t>(500, 0xE1));
  // The offset is 2 bytes of SOI, 2 of the APP0 marker and 16 of its segment, whose length counts
  // its own two bytes. The splice therefore falls between two whole segments.
  stream.insert(stream.begin() + 20, extra.bytes.begin(), extra.bytes.end());
  Decoder dec;
  jpeg_save_markers(&dec.d, 0xFE, 0xFFFF);
  // The limit of 100 is below the 500 bytes spliced in, so this marker is kept in part while the
  // others are kept whole.
  jpeg_save_markers(&dec.d, 0xE1, 100);
  jpeg_save_markers(&dec.d, 0xE0, 0xFFFF);
  dec.MemorySource(stream);
  ASSERT_EQ(dec.ReadHeader(), input_result_at_scan) << dec.trap.message;
  const jpeg_saved_marker *app0 = dec.d.saved_markers;
  ASSERT_NE(app0, nullptr);
  EXPECT_EQ(app0->saved_marker_code, 0xE0);
  // Lengths are reported without the two length bytes: 16 - 2 = 14.
  EXPECT_EQ(app0->saved_marker_original_length, 14u);
  // The list keeps stream order, so the comment comes before APP1 although its code is higher.
  const jpeg_saved_marker *com = app0->saved_marker_next;
  ASSERT_NE(com, nullptr);
  EXPECT_EQ(com->saved_marker_code, 0xFE);
  EXPECT_EQ(com->saved_marker_data_length, 23u);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(com->saved_marker_data), 23),
            "made by stb_image_write");
  const jpeg_saved_marker *app1 = com->saved_marker_next;
  ASSERT_NE(app1, nullptr);
  // The original length still tells the full size after the data was cut to the limit.
  EXPECT_EQ(app1->saved_marker_original_length, 500u);
  EXPECT_EQ(app1->saved_marker_data_length, 100u);
  EXPECT_EQ(app1->saved_marker_next, nullptr);
  // Saving APP0 must not keep the decoder from interpreting it as the JFIF marker.
  EXPECT_TRUE(dec.d.has_jfif_marker);
}

TEST(StbStreams, OnlyThe8BitBuildStartsOnThem) {
  Decoder dec;
  dec.MemorySource(StbJpeg(24, 24, 3, 75));
  ASSERT_EQ(dec.ReadHeader(), input_result_at_scan) << dec.trap.message;
  // Run gives false when the call raised an error; the trap then holds the code and parameters.
  const bool started = dec.Run([&] { jpeg_start_decompress(&dec.d); });
  // Reading the header succeeds in either build; the precision is refused only at the start of
  // decompression, with the stream's 8 as the parameter.
  if (jpeg_sample_bits == 12) {
    EXPECT_FALSE(started);
    EXPECT_EQ(dec.trap.code, ERR_UNSUPPORTED_DATA_PRECISION);
    EXPECT_EQ(dec.trap.params[0], 8);
  } else if (!started) {
    // Outside the 12-bit build a start may still fail for another reason; only a complaint about
    // the precision is a failure here.
    EXPECT_NE(dec.trap.code, ERR_UNSUPPORTED_DATA_PRECISION) << dec.trap.message;
  }
}

// ---- This library's compressor -----------------------------------------------------------

struct CompressSettings {
  // Neither side is a multiple of 8, so the right and bottom edges end in partly filled blocks.
  uint32_t width = 61, height = 35;
  int channels = 3;
  jpeg_colorspace input = colorspace_rgb;
  // Run tests for a value of at least 0 before it calls jpeg_set_colorspace, so -1 leaves the
  // choice made by jpeg_set_defaults.
  jpeg_colorspace stream = -1;  // the default for the input
  int block_size = 8;
  uint32_t restart_interval = 0;
  bool write_markers = false;
  uint8_t density_unit = 0;
  uint16_t x_density = 1, y_density = 1;
};

// A compression object that wrote one stream; kept so that the decoder's
// reading can be compared with the compressor's own parameters and tables.
struct Compressed {
  JpegErrorTrap trap;
  jpeg_compress_object c;
  // Allocated by the memory destination and released with free in the destructor, so Bytes hands
  // out a copy that may outlive this object.
  unsigned char *buffer = nullptr;
  unsigned long size = 0;
  bool ok = false;

  Compressed() {
    // Clearing comes first, as it would otherwise wipe the error manager pointer.
    std::memset(&c, 0, sizeof c);
    c.error_manager = &trap.errors;
  }
  ~Compressed() {
    jpeg_destroy_compress(&c);
    std::free(buffer);
  }
  std::vector<uint8_t> Bytes() const { return std::vector<uint8_t>(buffer, buffer + size); }

  // Compresses one generated image with the given settings. Any library error jumps back to the
  // setjmp below, records a test failure and leaves ok false, which is why callers assert ok
  // before using the bytes.
  void Run(const CompressSettings &s) {
    std::vector<jpeg_sample> pixels(static_cast<size_t>(s.width) * s.height * s.channels);
    for (size_t i = 0; i < pixels.size(); ++i)
      pixels[i] = static_cast<jpeg_sample>((i * 13 + i / 7) % (jpeg_sample_max + 1));
    if (setjmp(trap.jump) != 0) {
      ADD_FAILURE() << "compression failed: " << trap.message;
      return;
    }
    jpeg_create_compress(&c);
    jpeg_mem_dest(&c, &buffer, &size);
    c.image_columns = s.width;
    c.image_rows = s.height;
    c.input_channels = s.channels;
    c.input_colorspace = s.input;
    // The input fields above must be set first, since the defaults follow from the input colour
    // space. The overrides below must come after, or this call would replace them.
    jpeg_set_defaults(&c);
    if (s.stream >= 0) jpeg_set_colorspace(&c, s.stream);
    c.arithmetic_coding = 0;
    // The usual default Huffman tables are made for 8-bit data and lack codes for the larger
    // 12-bit values, so that build derives tables from the image.
    c.optimize_huffman = jpeg_sample_bits == 12;
    c.block_size = s.block_size;
    c.restart_interval = s.restart_interval;
    c.jfif_density_unit = s.density_unit;
    c.jfif_x_density = s.x_density;
    c.jfif_y_density = s.y_density;
    jpeg_start_compress(&c, 1);
    // Extra markers belong between the start of compression and the first scanline, while the
    // headers can still take them.
    if (s.write_markers) {
      const uint8_t text[] = "a comment";
      // Leaves out the terminating zero, so 9 bytes are written, the length the reading test
      // expects.
      jpeg_write_marker(&c, 0xFE, text, sizeof text - 1);
      std::vector<uint8_t> app(1000, 0xA2);
      jpeg_write_marker(&c, 0xE2, app.data(), static_cast<unsigned int>(app.size()));
    }
    std::vector<jpeg_sample_row> rows(s.height);
    for (uint32_t y = 0; y < s.height; ++y)
      rows[y] = &pixels[static_cast<size_t>(y) * s.width * s.channels];
    // A call may take fewer rows than offered; the object's own counter gives the next row to
    // pass.
    while (c.scanlines_transferred < s.height)
      jpeg_write_scanlines(&c, &rows[c.scanlines_transferred], s.height - c.scanlines_transferred);
    jpeg_finish_compress(&c);
    ok = true;
  }
};

// The tables the frame's components use, as far as the stream carries them
// (a k x k block sends only its k x k values).
void ExpectSameTables(const jpeg_decompress_object &d, const jpeg_compress_object &c) {
  for (int ci = 0; ci < c.component_count; ++ci) {
    const int slot = c.components[ci].quant_table_index;
    // An ASSERT here leaves only this helper; the calling test carries on with its later checks.
    ASSERT_NE(d.quant_tables[slot], nullptr) << slot;
    // Walks the coded positions in zigzag order and maps each to its natural place. With 4x4
    // blocks that is 16 of the 64 entries; the rest never travel and may differ.
    for (int k = 0; k <= d.last_coef_index; ++k) {
      const int position = d.natural_order[k];
      EXPECT_EQ(d.quant_tables[slot]->values[position], c.quant_tables[slot]->values[position])
          << "table " << slot << " position " << position;
    }
  }
  for (int i = 0; i < 2; ++i) {
    for (int ac = 0; ac < 2; ++ac) {
      const jpeg_huff_table *dt = ac ? d.ac_huff_tables[i] : d.dc_huff_tables[i];
      const jpeg_huff_table *ct = ac ? c.ac_huff_tables[i] : c.dc_huff_tables[i];
      // A slot missing on either side is passed over, for instance one that no component uses and
      // the stream therefore does not carry.
      if (ct == nullptr || dt == nullptr) continue;
      int total = 0;
      // The code counts add up to the number of symbols in use; bytes beyond that total carry no
      // meaning and are not compared.
      for (int l = 1; l <= 16; ++l) total += ct->code_counts[l];
      EXPECT_EQ(std::memcmp(dt->code_counts, ct->code_counts, 17), 0) << "table " << ac << i;
      EXPECT_EQ(std::memcmp(dt->symbols, ct->symbols, static_cast<size_t>(total)), 0);
    }
  }
}

TEST(OwnStreams, HeadersMatchWhatTheCompressorWrote) {
  struct Case {
    const char *name;
    CompressSettings settings;
    int stream_colorspace;
    bool jfif, adobe;
    int adobe_transform;
  };
  CompressSettings rgb;
  CompressSettings gray;
  gray.channels = 1;
  gray.input = colorspace_grayscale;
  gray.density_unit = jfif_density_per_inch;
  gray.x_density = 300;
  gray.y_density = 150;
  CompressSettings rgb_kept = rgb;
  rgb_kept.stream = colorspace_rgb;
  CompressSettings cmyk;
  cmyk.channels = 4;
  cmyk.input = colorspace_cmyk;
  // Copied after the channels and input of cmyk were set, so it changes only the stream's colour
  // space.
  CompressSettings ycck = cmyk;
  ycck.stream = colorspace_ycck;
  CompressSettings small_blocks = rgb;
  small_blocks.block_size = 4;
  CompressSettings restarts = rgb;
  restarts.restart_interval = 3;
  restarts.write_markers = true;
  // The YCbCr and grayscale streams are expected with a JFIF marker, the RGB, CMYK and YCCK ones
  // with an Adobe marker instead. The last column is the Adobe transform code, 0 for untransformed
  // data and 2 for YCCK, and is checked only where that marker is expected.
  const Case cases[] = {
      {"RGB to YCbCr", rgb, colorspace_ycbcr, true, false, 0},
      {"grayscale with density", gray, colorspace_grayscale, true, false, 0},
      {"RGB kept", rgb_kept, colorspace_rgb, false, true, 0},
      {"CMYK", cmyk, colorspace_cmyk, false, true, 0},
      {"YCCK", ycck, colorspace_ycck, false, true, 2},
      {"4x4 blocks", small_blocks, colorspace_ycbcr, true, false, 0},
      {"restarts and host markers", restarts, colorspace_ycbcr, true, false, 0},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    Compressed out;
    out.Run(k.settings);
    ASSERT_TRUE(out.ok);
    Decoder dec;
    jpeg_save_markers(&dec.d, 0xFE, 0xFFFF);
    // Requested for every case, though only the last one writes these markers; the others must end
    // with an empty list.
    jpeg_save_markers(&dec.d, 0xE2, 100);
    dec.MemorySource(out.Bytes());
    ASSERT_EQ(dec.ReadHeader(), input_result_at_scan) << dec.trap.message;
    const jpeg_compress_object &c = out.c;
    EXPECT_EQ(dec.d.image_columns, k.settings.width);
    EXPECT_EQ(dec.d.image_rows, k.settings.height);
    EXPECT_EQ(dec.d.sample_precision, jpeg_sample_bits);
    // Baseline needs both 8-bit samples and 8x8 blocks, so the 4x4 case is not baseline in any
    // build.
    EXPECT_EQ(dec.d.baseline_frame != 0, jpeg_sample_bits == 8 && k.settings.block_size == 8);
    EXPECT_FALSE(dec.d.progressive_frame);
    EXPECT_FALSE(dec.d.arithmetic_coding);
    EXPECT_EQ(dec.d.block_size, k.settings.block_size);
    ASSERT_EQ(dec.d.component_count, c.component_count);
    for (int i = 0; i < c.component_count; ++i) {
      EXPECT_EQ(dec.d.components[i].id, c.components[i].id);
      EXPECT_EQ(dec.d.components[i].h_sampling, c.components[i].h_sampling);
      EXPECT_EQ(dec.d.components[i].v_sampling, c.components[i].v_sampling);
      EXPECT_EQ(dec.d.components[i].quant_table_index, c.components[i].quant_table_index);
      EXPECT_EQ(dec.d.components[i].dc_table_index, c.components[i].dc_table_index);
      EXPECT_EQ(dec.d.components[i].ac_table_index, c.components[i].ac_table_index);
    }
    EXPECT_EQ(dec.d.stream_colorspace, k.stream_colorspace);
    EXPECT_EQ(dec.d.has_jfif_marker != 0, k.jfif);
    // Density and version are compared only when the marker was written, as nothing else in the
    // stream carries them.
    if (k.jfif) {
      EXPECT_EQ(dec.d.jfif_density_unit, k.settings.density_unit);
      EXPECT_EQ(dec.d.jfif_x_density, k.settings.x_density);
      EXPECT_EQ(dec.d.jfif_y_density, k.settings.y_density);
      EXPECT_EQ(dec.d.jfif_major, c.jfif_major);
      EXPECT_EQ(dec.d.jfif_minor, c.jfif_minor);
    }
    EXPECT_EQ(dec.d.has_adobe_marker != 0, k.adobe);
    if (k.adobe) EXPECT_EQ(dec.d.adobe_transform_code, k.adobe_transform);
    EXPECT_EQ(dec.d.restart_interval, k.settings.restart_interval);
    EXPECT_EQ(dec.d.scan_component_count, c.component_count);
    EXPECT_FALSE(jpeg_has_multiple_scans(&dec.d));
    ExpectSameTables(dec.d, c);
    if (k.settings.write_markers) {
      const jpeg_saved_marker *com = dec.d.saved_markers;
      ASSERT_NE(com, nullptr);
      EXPECT_EQ(com->saved_marker_code, 0xFE);
      EXPECT_EQ(com->saved_marker_original_length, 9u);
      const jpeg_saved_marker *app2 = com->saved_marker_next;
      ASSERT_NE(app2, nullptr);
      EXPECT_EQ(app2->saved_marker_original_length, 1000u);
      EXPECT_EQ(app2->saved_marker_data_length, 100u);
      // Index 99 is the last of the 100 bytes kept from the 1000 written.
      EXPECT_EQ(app2->saved_marker_data[99], 0xA2);
    } else {
      // JFIF and Adobe markers were read too, but saving was not requested for them, so they must
      // not appear here.
      EXPECT_EQ(dec.d.saved_markers, nullptr);
    }
    // The message is evaluated only when the expectation fails, so element 0 exists whenever it is
    // read.
    EXPECT_TRUE(dec.Warnings().empty()) << dec.Warnings()[0].text;
  }
}

// A tables-only stream from jpeg_write_tables, then an abbreviated image
// stream with its tables suppressed: the decoder keeps the first stream's
// tables for the second.
TEST(OwnStreams, TablesOnlyThenAbbreviatedImage) {
  Compressed tables_out;
  JpegErrorTrap &trap = tables_out.trap;
  jpeg_compress_object &c = tables_out.c;
  unsigned char *image_buffer = nullptr;
  unsigned long image_size = 0;
  std::vector<jpeg_sample> pixels(32 * 16 * 3, jpeg_sample_max / 2);
  std::vector<jpeg_sample_row> rows(16);
  for (int y = 0; y < 16; ++y) rows[y] = &pixels[static_cast<size_t>(y) * 32 * 3];
  // The work runs on the direct return of setjmp; a library error comes back with 1 and takes the
  // else branch.
  if (setjmp(trap.jump) == 0) {
    jpeg_create_compress(&c);
    c.image_columns = 32;
    c.image_rows = 16;
    c.input_channels = 3;
    c.input_colorspace = colorspace_rgb;
    jpeg_set_defaults(&c);
    c.arithmetic_coding = 0;
    // Moves the quantization tables away from the defaults, so a match at the end shows that they
    // came from the first stream.
    jpeg_set_quality(&c, 40, 1);
    jpeg_mem_dest(&c, &tables_out.buffer, &tables_out.size);
    jpeg_write_tables(&c);
    // Redirects the same compression object to a second buffer. The tables stay in the first one,
    // which tables_out owns; this one is freed by the test once it has been copied.
    jpeg_mem_dest(&c, &image_buffer, &image_size);
    jpeg_start_compress(&c, 0);  // the tables count as written
    jpeg_write_scanlines(&c, rows.data(), 16);
    jpeg_finish_compress(&c);
  } else {
    FAIL() << trap.message;
  }
  std::vector<uint8_t> image(image_buffer, image_buffer + image_size);
  std::free(image_buffer);

  Decoder dec;
  dec.MemorySource(image);
  EXPECT_EQ(dec.ReadHeader(true), input_result_at_scan);  // headers need no tables yet
  // Only the header was read, so the image is abandoned rather than finished.
  jpeg_abort_decompress(&dec.d);

  Decoder fresh;
  fresh.MemorySource(tables_out.Bytes());
  // Passing false permits a stream without an image, which ends with the at-end result instead of
  // reaching a scan.
  ASSERT_EQ(fresh.ReadHeader(false), input_result_at_end) << fresh.trap.message;
  // Back in the created state, the same object can take a new source while it keeps the tables it
  // has read.
  EXPECT_EQ(fresh.d.state, state_decompress_created);
  fresh.MemorySource(image);
  ASSERT_EQ(fresh.ReadHeader(true), input_result_at_scan) << fresh.trap.message;
  // The second stream has no tables of its own, so a match proves that they survived from the
  // first. The compressor's side is still valid because tables_out is alive.
  ExpectSameTables(fresh.d, c);
}

}  // namespace
