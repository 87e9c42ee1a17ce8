// Whole streams from scanlines and raw data. Baseline streams of the 8-bit
// build are decoded by an independent decoder (stb_image) and compared with
// the input by PSNR; streams it cannot read (12-bit samples, block sizes
// other than 8, CMYK) are checked by their marker structure until this
// library's own decoder exists to read them back. The 12-bit build defaults
// to arithmetic coding, which is not built yet: its tests clear
// arithmetic_coding (SOF1, Huffman-coded) and optimise the Huffman tables,
// since the standard tables have no codes for the larger coefficients of
// 12-bit samples.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "codec_test_support.h"

extern "C" unsigned char *stbi_load_from_memory(const unsigned char *buffer, int len, int *x,
                                                int *y, int *channels_in_file,
                                                int desired_channels);
extern "C" void stbi_image_free(void *retval_from_stbi_load);

namespace {

// Decodes stream with stb_image; returns the PSNR against pixels, or -1.
double DecodedPsnr(const std::vector<uint8_t> &stream, const Settings &s,
                   const std::vector<jpeg_sample> &pixels) {
  int w = 0, h = 0, n = 0;
  unsigned char *decoded = stbi_load_from_memory(stream.data(), static_cast<int>(stream.size()),
                                                 &w, &h, &n, s.channels);
  if (decoded == nullptr) return -1;
  double psnr = -1;
  if (static_cast<uint32_t>(w) == s.width && static_cast<uint32_t>(h) == s.height)
    psnr = PsnrOf(pixels.data(), decoded, pixels.size(), 255);
  stbi_image_free(decoded);
  return psnr;
}

// The markers of a stream in order (0xD8 for SOI, ...), entropy-coded data
// skipped; each marker's segment is checked to lie inside the stream.
std::vector<int> Markers(const std::vector<uint8_t> &stream) {
  std::vector<int> markers;
  size_t i = 0;
  bool in_scan = false;
  while (i + 1 < stream.size()) {
    if (stream[i] != 0xFF || stream[i + 1] == 0 || (stream[i + 1] >= 0xD0 && stream[i + 1] <= 0xD7 && in_scan)) {
      if (!in_scan) {
        ADD_FAILURE() << "bytes outside a segment at " << i;
        break;
      }
      i += stream[i] == 0xFF ? 2 : 1;
      continue;
    }
    const int marker = stream[i + 1];
    markers.push_back(marker);
    i += 2;
    if (marker == 0xD8 || marker == 0xD9) {
      in_scan = false;
      continue;
    }
    if (i + 2 > stream.size()) break;
    const size_t length = static_cast<size_t>(stream[i]) << 8 | stream[i + 1];
    EXPECT_LE(i + length, stream.size());
    i += length;
    in_scan = marker == 0xDA;
  }
  return markers;
}

// ---- Independent decoding of baseline streams ------------------------------------------
TEST(CompressPipeline, BaselineStreamsDecodeIndependently) {
  if (jpeg_sample_bits != 8) GTEST_SKIP() << "stb_image reads 8-bit streams only";
  struct Layout {
    const char *name;
    int channels;
    jpeg_colorspace input;
    int h0, v0;
  } const layouts[] = {
      {"gray", 1, colorspace_grayscale, 1, 1},
      {"4:4:4", 3, colorspace_rgb, 1, 1},
      {"4:2:2", 3, colorspace_rgb, 2, 1},
      {"4:2:0", 3, colorspace_rgb, 2, 2},
  };
  const uint32_t sizes[][2] = {{1, 1}, {17, 13}, {227, 149}};
  for (const Layout &layout : layouts)
    for (const auto &size : sizes)
      for (const bool optimize : {false, true})
        for (const uint32_t restart : {0u, 3u}) {
          double psnr_by_quality[3] = {};
          const int qualities[3] = {50, 75, 95};
          for (int q = 0; q < 3; ++q) {
            Settings s;
            s.width = size[0];
            s.height = size[1];
            s.channels = layout.channels;
            s.input = layout.input;
            s.h0 = layout.h0;
            s.v0 = layout.v0;
            s.quality = qualities[q];
            s.optimize = optimize;
            s.restart_interval = restart;
            const std::vector<jpeg_sample> pixels = SmoothImage(s.width, s.height, s.channels);
            const std::vector<uint8_t> stream = Compress(s, pixels);
            const double psnr = DecodedPsnr(stream, s, pixels);
            psnr_by_quality[q] = psnr;
            if (std::getenv("JPEG_TEST_VERBOSE")) printf("%s %ux%u q%d opt%d rst%u: %zu bytes, %.2f dB\n", layout.name, s.width, s.height, s.quality, optimize, restart, stream.size(), psnr);
            const std::string what = std::string(layout.name) + " " + std::to_string(s.width) +
                                     "x" + std::to_string(s.height) + " q" +
                                     std::to_string(s.quality) + (optimize ? " optimized" : "") +
                                     (restart ? " restarts" : "");
            EXPECT_GT(psnr, 0) << what << ": not decoded";
            if (s.width > 1) {
              if (s.quality == 75) EXPECT_GE(psnr, 30.0) << what;
              if (s.quality == 50) EXPECT_GE(psnr, 27.0) << what;
            }
          }
          if (size[0] > 1) EXPECT_GT(psnr_by_quality[2], psnr_by_quality[1]) << layout.name;
        }
}

TEST(CompressPipeline, EveryMethodSmoothingAndFdctDownscalingDecode) {
  if (jpeg_sample_bits != 8) GTEST_SKIP() << "stb_image reads 8-bit streams only";
  struct Case {
    jpeg_dct_method method;
    int smoothing;
    bool downscale;
  } const cases[] = {{dct_islow, 0, true},  {dct_ifast, 0, true}, {dct_float, 0, true},
                     {dct_islow, 0, false}, {dct_ifast, 0, false}, {dct_float, 30, false},
                     {dct_islow, 60, true}};
  for (const Case &k : cases) {
    Settings s;
    s.width = 99;
    s.height = 70;
    s.method = k.method;
    s.smoothing = k.smoothing;
    s.downscale_by_fdct = k.downscale;
    const std::vector<jpeg_sample> pixels = SmoothImage(s.width, s.height, 3);
    const double psnr = DecodedPsnr(Compress(s, pixels), s, pixels);
    EXPECT_GE(psnr, 30.0) << "method " << k.method << " smoothing " << k.smoothing
                          << " downscale " << k.downscale;
  }
}

// Row counts per call do not change the stream; neither do one and many rows.
TEST(CompressPipeline, RowsPerCallDoNotChangeTheStream) {
  Settings s;
  s.width = 41;
  s.height = 37;
  s.smoothing = 20;  // context mode of the preprocessing controller
  const std::vector<jpeg_sample> pixels = SmoothImage(s.width, s.height, 3);
  s.rows_per_call = 1000;
  const std::vector<uint8_t> reference = Compress(s, pixels);
  ASSERT_FALSE(reference.empty());
  for (const uint32_t rows : {1u, 2u, 5u, 16u}) {
    s.rows_per_call = rows;
    EXPECT_EQ(Compress(s, pixels), reference) << rows << " rows per call";
  }
  s.smoothing = 0;
  s.rows_per_call = 1000;
  const std::vector<uint8_t> plain = Compress(s, pixels);
  s.rows_per_call = 3;
  EXPECT_EQ(Compress(s, pixels), plain);
}

// Streams the independent decoder cannot read: their marker structure.
TEST(CompressPipeline, MarkerStructureOfOtherStreams) {
  struct Case {
    const char *name;
    int channels;
    jpeg_colorspace input;
    int block_size;
    bool optimize;
    std::vector<int> markers;
  };
  // SOI, APP0 (JFIF) or APP14 (Adobe), DQT per table, SOF, DHT per table, SOS, EOI.
  const int sof = jpeg_sample_bits == 8 ? 0xC0 : 0xC1;
  const std::vector<Case> cases = {
      {"YCbCr", 3, colorspace_rgb, 8, false,
       {0xD8, 0xE0, 0xDB, 0xDB, sof, 0xC4, 0xC4, 0xC4, 0xC4, 0xDA, 0xD9}},
      {"gray", 1, colorspace_grayscale, 8, true, {0xD8, 0xE0, 0xDB, sof, 0xC4, 0xC4, 0xDA, 0xD9}},
      {"CMYK", 4, colorspace_cmyk, 8, false,
       {0xD8, 0xEE, 0xDB, sof, 0xC4, 0xC4, 0xDA, 0xD9}},
  };
  for (const Case &k : cases) {
    Settings s;
    s.width = 33;
    s.height = 20;
    s.channels = k.channels;
    s.input = k.input;
    s.block_size = k.block_size;
    s.optimize = k.optimize;
    s.h0 = s.v0 = 1;
    const std::vector<uint8_t> stream = Compress(s, SmoothImage(s.width, s.height, k.channels));
    ASSERT_FALSE(stream.empty()) << k.name;
    std::vector<int> markers = Markers(stream);
    // DQT and DHT segments may hold several tables; count the kinds.
    EXPECT_EQ(markers.front(), 0xD8) << k.name;
    EXPECT_EQ(markers.back(), 0xD9) << k.name;
    EXPECT_EQ(markers[1], k.markers[1]) << k.name;
    int sofs = 0, soss = 0, dhts = 0;
    for (int m : markers) {
      sofs += m == sof;
      soss += m == 0xDA;
      dhts += m == 0xC4;
    }
    EXPECT_EQ(sofs, 1) << k.name;
    EXPECT_EQ(soss, 1) << k.name;
    EXPECT_GE(dhts, 1) << k.name;
    // The frame header carries the precision and the size.
    size_t at = 0;
    while (at + 1 < stream.size() && !(stream[at] == 0xFF && stream[at + 1] == sof)) ++at;
    ASSERT_LT(at + 9, stream.size());
    EXPECT_EQ(stream[at + 4], jpeg_sample_bits);
    EXPECT_EQ(stream[at + 5] << 8 | stream[at + 6], 20);
    EXPECT_EQ(stream[at + 7] << 8 | stream[at + 8], 33);
    EXPECT_EQ(stream[at + 9], k.channels);
  }
  // Other block sizes (the reduced sizes optimise their tables by
  // themselves): one frame, one scan, EOI at the end.
  for (const int block_size : {1, 2, 4, 7, 11, 16}) {
    Settings s;
    s.width = 30;
    s.height = 19;
    s.block_size = block_size;
    const std::vector<uint8_t> stream = Compress(s, SmoothImage(s.width, s.height, 3));
    ASSERT_FALSE(stream.empty()) << block_size;
    const std::vector<int> markers = Markers(stream);
    EXPECT_EQ(markers.back(), 0xD9) << block_size;
    int soss = 0;
    for (int m : markers) soss += m == 0xDA;
    EXPECT_EQ(soss, 1) << block_size;
  }
}

// ---- Raw data ---------------------------------------------------------------------------
// The library's own colour-converted, downsampled iMCU rows, as the main
// controller hands them to the coefficient controller.
struct CapturedRows {
  // [iMCU row][component][row] -> samples
  std::vector<std::vector<std::vector<std::vector<jpeg_sample>>>> imcu_rows;
  jpeg_boolean (*original)(jpeg_compress_object *, jpeg_sample_image) = nullptr;
};
CapturedRows *g_capture = nullptr;

jpeg_boolean CapturingCompressData(jpeg_compress_object *object, jpeg_sample_image input) {
  g_capture->imcu_rows.emplace_back();
  auto &imcu = g_capture->imcu_rows.back();
  for (int ci = 0; ci < object->component_count; ++ci) {
    const jpeg_component_record &c = object->components[ci];
    imcu.emplace_back();
    for (int r = 0; r < c.v_sampling * c.dct_v_size; ++r)
      imcu.back().emplace_back(input[ci][r], input[ci][r] + c.block_columns * c.dct_h_size);
  }
  return g_capture->original(object, input);
}

// Compresses pixels from scanlines (capture set: recording the iMCU rows) or,
// with raw set, from the recorded rows through jpeg_write_raw_data, each row
// of each component in a buffer of exactly the documented size.
std::vector<uint8_t> CompressRawOrCapture(const Settings &s, const std::vector<jpeg_sample> &pixels,
                                          CapturedRows *capture, const CapturedRows *raw) {
  JpegErrorTrap trap;
  jpeg_compress_object object;
  std::memset(&object, 0, sizeof object);
  object.error_manager = &trap.errors;
  VectorDestination destination;
  std::vector<uint8_t> result;
  if (setjmp(trap.jump) == 0) {
    jpeg_create_compress(&object);
    object.destination = &destination.pub;
    Configure(&object, s);
    object.raw_data_input = raw != nullptr;
    jpeg_start_compress(&object, 1);
    if (raw == nullptr) {
      g_capture = capture;
      capture->original = object.coef_controller->compress_data;
      object.coef_controller->compress_data = CapturingCompressData;
      std::vector<jpeg_sample_row> rows(s.height);
      for (uint32_t y = 0; y < s.height; ++y)
        rows[y] = const_cast<jpeg_sample *>(&pixels[static_cast<size_t>(y) * s.width * s.channels]);
      EXPECT_EQ(jpeg_write_scanlines(&object, rows.data(), s.height), s.height);
    } else {
      const uint32_t imcu_height = static_cast<uint32_t>(object.max_v_sampling * object.min_dct_v_size);
      for (const auto &imcu : raw->imcu_rows) {
        // Exactly v_sampling x dct_v_size rows of block_columns x dct_h_size
        // samples per component, each row its own allocation.
        std::vector<std::vector<std::vector<jpeg_sample>>> planes;
        std::vector<std::vector<jpeg_sample_row>> pointers(static_cast<size_t>(object.component_count));
        std::vector<jpeg_sample_array> image;
        for (int ci = 0; ci < object.component_count; ++ci) {
          const jpeg_component_record &c = object.components[ci];
          const size_t rows = static_cast<size_t>(c.v_sampling * c.dct_v_size);
          const size_t columns = static_cast<size_t>(c.block_columns) * c.dct_h_size;
          EXPECT_EQ(imcu[ci].size(), rows);
          planes.emplace_back(imcu[ci]);
          for (auto &row : planes.back()) {
            EXPECT_EQ(row.size(), columns);
            row.shrink_to_fit();
            pointers[ci].push_back(row.data());
          }
        }
        for (auto &p : pointers) image.push_back(p.data());
        EXPECT_EQ(jpeg_write_raw_data(&object, image.data(), imcu_height), imcu_height);
      }
    }
    jpeg_finish_compress(&object);
    result = destination.bytes;
  } else {
    ADD_FAILURE() << "compression failed: " << trap.message;
  }
  g_capture = nullptr;
  jpeg_destroy_compress(&object);
  return result;
}

TEST(CompressPipeline, RawDataGivesTheStreamOfTheSameScanlines) {
  struct Case {
    uint32_t width, height;
    int h0, v0;
    bool optimize;
  } const cases[] = {{17, 13, 2, 2, false}, {17, 13, 2, 2, true}, {64, 40, 2, 1, false},
                     {33, 35, 1, 1, false}};
  for (const Case &k : cases) {
    Settings s;
    s.width = k.width;
    s.height = k.height;
    s.h0 = k.h0;
    s.v0 = k.v0;
    s.optimize = k.optimize;
    s.downscale_by_fdct = false;  // on, scanline chroma would get larger DCTs
    const std::vector<jpeg_sample> pixels = SmoothImage(s.width, s.height, 3);
    CapturedRows captured;
    const std::vector<uint8_t> from_scanlines = CompressRawOrCapture(s, pixels, &captured, nullptr);
    ASSERT_FALSE(captured.imcu_rows.empty());
    const std::vector<uint8_t> from_raw = CompressRawOrCapture(s, pixels, nullptr, &captured);
    EXPECT_FALSE(from_raw.empty());
    EXPECT_EQ(from_raw, from_scanlines) << k.width << "x" << k.height << " " << k.h0 << "x" << k.v0;
  }
  // The documented sizes for 17 x 13 at 4:2:0: luma 16 rows of 24 samples,
  // chroma 8 rows of 16 samples (the sampled width is 9).
  Settings s;
  s.width = 17;
  s.height = 13;
  s.downscale_by_fdct = false;
  CapturedRows captured;
  CompressRawOrCapture(s, SmoothImage(17, 13, 3), &captured, nullptr);
  ASSERT_EQ(captured.imcu_rows.size(), 1u);
  EXPECT_EQ(captured.imcu_rows[0][0].size(), 16u);
  EXPECT_EQ(captured.imcu_rows[0][0][0].size(), 24u);
  EXPECT_EQ(captured.imcu_rows[0][1].size(), 8u);
  EXPECT_EQ(captured.imcu_rows[0][1][0].size(), 16u);
}

TEST(CompressPipeline, RawDataCallsAndRefusals) {
  Settings s;
  s.width = 17;
  s.height = 13;
  JpegErrorTrap trap;
  jpeg_compress_object object;
  std::memset(&object, 0, sizeof object);
  object.error_manager = &trap.errors;
  VectorDestination destination;
  jpeg_create_compress(&object);
  object.destination = &destination.pub;
  Configure(&object, s);
  object.raw_data_input = 1;
  JPEG_EXPECT_NO_ERROR(trap, jpeg_start_compress(&object, 1));
  EXPECT_EQ(object.state, state_compress_raw);
  JPEG_EXPECT_ERROR(trap, jpeg_write_scanlines(&object, nullptr, 1), ERR_IMPROPER_CALL_STATE);
  // Fewer rows than one iMCU row (16 image rows).
  JPEG_EXPECT_ERROR(trap, jpeg_write_raw_data(&object, nullptr, 15), ERR_BUFFER_TOO_SMALL);
  jpeg_destroy_compress(&object);
}

// ---- Suspension ----------------------------------------------------------------------------
// A host destination that refuses its buffer now and then inside the
// entropy-coded data: jpeg_write_scanlines takes fewer rows, the host offers
// the rest again, and the stream comes out as without suspension.
TEST(CompressPipeline, SuspendingDestinationGivesTheSameStream) {
  Settings s;
  s.width = 120;
  s.height = 90;
  s.quality = 90;
  const std::vector<jpeg_sample> pixels = SmoothImage(s.width, s.height, 3);
  s.rows_per_call = 16;
  const std::vector<uint8_t> reference = Compress(s, pixels);

  JpegErrorTrap trap;
  jpeg_compress_object object;
  std::memset(&object, 0, sizeof object);
  object.error_manager = &trap.errors;
  VectorDestination destination(200);
  int short_calls = 0, calls = 0;
  if (setjmp(trap.jump) == 0) {
    jpeg_create_compress(&object);
    object.destination = &destination.pub;
    Configure(&object, s);
    std::vector<jpeg_sample_row> rows(s.height);
    for (uint32_t y = 0; y < s.height; ++y)
      rows[y] = const_cast<jpeg_sample *>(&pixels[static_cast<size_t>(y) * s.width * 3]);
    if (object.optimize_huffman) {
      // Optimised tables (12-bit samples need them) take a pass of their own,
      // which may not suspend: a first image leaves them in the object's
      // table slots, and the image checked is written with them in one pass.
      jpeg_start_compress(&object, 1);
      EXPECT_EQ(jpeg_write_scanlines(&object, rows.data(), s.height), s.height);
      jpeg_finish_compress(&object);
      object.optimize_huffman = 0;
    }
    jpeg_start_compress(&object, 1);
    // No rows: the frame and scan headers, which may not suspend.
    EXPECT_EQ(jpeg_write_scanlines(&object, rows.data(), 0), 0u);
    destination.refuse_every = 2;
    while (object.scanlines_transferred < s.height) {
      const uint32_t offered = std::min<uint32_t>(16, s.height - object.scanlines_transferred);
      const uint32_t taken = jpeg_write_scanlines(&object, &rows[object.scanlines_transferred], offered);
      ++calls;
      if (taken < offered) ++short_calls;
      ASSERT_LT(calls, 10000);
    }
    destination.refuse_every = 0;
    jpeg_finish_compress(&object);
  } else {
    ADD_FAILURE() << trap.message;
  }
  jpeg_destroy_compress(&object);
  EXPECT_GT(destination.refusals, 0);
  EXPECT_GT(short_calls, 0);
  EXPECT_EQ(destination.bytes, reference);
}

// Markers of the host go in only before the frame header: a call that writes
// no rows still writes SOF and SOS, and a marker after it is refused.
TEST(CompressPipeline, HostMarkersOnlyBeforeTheFrameHeader) {
  Settings s;
  for (const bool optimize : {false, true}) {
    s.optimize = optimize;
    JpegErrorTrap trap;
    jpeg_compress_object object;
    std::memset(&object, 0, sizeof object);
    object.error_manager = &trap.errors;
    VectorDestination destination;
    jpeg_create_compress(&object);
    object.destination = &destination.pub;
    Configure(&object, s);
    jpeg_start_compress(&object, 1);
    const uint8_t text[3] = {'a', 'b', 'c'};
    JPEG_EXPECT_NO_ERROR(trap, jpeg_write_marker(&object, 0xFE, text, 3));
    JPEG_EXPECT_NO_ERROR(trap, jpeg_write_scanlines(&object, nullptr, 0));
    if (object.optimize_huffman) {
      // Nothing of the frame is written before the tables are made.
      JPEG_EXPECT_NO_ERROR(trap, jpeg_write_marker(&object, 0xFE, text, 3));
    } else {
      JPEG_EXPECT_ERROR(trap, jpeg_write_marker(&object, 0xFE, text, 3), ERR_IMPROPER_CALL_STATE);
      JPEG_EXPECT_ERROR(trap, jpeg_write_m_header(&object, 0xFE, 3), ERR_IMPROPER_CALL_STATE);
    }
    jpeg_destroy_compress(&object);
  }
}

}  // namespace
