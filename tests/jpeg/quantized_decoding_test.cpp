// Quantized decoding through the whole decompressor: changes of quantizer
// between buffered-image output passes and the ones refused, the monitor's
// pass counts, a gray map of every sample value, big-gamut RGB streams with
// the header's defaults, the two-pass row count at the bottom of the image,
// reads with no room left, and the two-pass colormap against the fixed grid
// on the photographs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "codec_test_support.h"

namespace {

constexpr int kShift[3] = {jpeg_sample_bits - 5, jpeg_sample_bits - 6, jpeg_sample_bits - 5};
constexpr int kWeight[3] = {2, 3, 1};

// A test stream: 61 x 45 RGB, 4:2:0 unless sampled otherwise.
std::vector<uint8_t> Stream(int h0 = 2, int v0 = 2, bool multi_scan = false,
                            uint32_t height = 45) {
  Settings s;
  s.width = 61;
  s.height = height;
  s.h0 = h0;
  s.v0 = v0;
  s.quality = 90;
  if (multi_scan) s.scans = SeparateScans(3);
  return Compress(s, SmoothImage(s.width, s.height, 3));
}

// The colour a quantized output pass shows: each index through the colormap.
std::vector<int> Shown(const jpeg_decompress_object &d, const std::vector<jpeg_sample> &indexes) {
  std::vector<int> rgb;
  for (jpeg_sample index : indexes) {
    EXPECT_LT(index, d.actual_colors);
    for (int k = 0; k < d.output_color_channels; ++k) rgb.push_back(d.colormap[k][index]);
  }
  return rgb;
}

double MeanSquaredError(const std::vector<int> &a, const std::vector<jpeg_sample> &b) {
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += (a[i] - b[i]) * static_cast<double>(a[i] - b[i]);
  return sum / static_cast<double>(a.size());
}

// The colormap entry nearest to the centre of the pixel's histogram cell.
int Nearest(const jpeg_sample *pixel, jpeg_sample_array map, int colors) {
  int best = 0;
  int64_t best_distance = INT64_MAX;
  for (int i = 0; i < colors; ++i) {
    int64_t d = 0;
    for (int k = 0; k < 3; ++k) {
      const int centre = ((pixel[k] >> kShift[k]) << kShift[k]) + ((1 << kShift[k]) >> 1);
      const int64_t e = static_cast<int64_t>(centre - map[k][i]) * kWeight[k];
      d += e * e;
    }
    if (d < best_distance) {
      best_distance = d;
      best = i;
    }
  }
  return best;
}

struct PassRecorder {
  jpeg_progress_monitor pub;
  std::set<std::pair<int, int>> seen;  // (passes_done, passes_total)
  PassRecorder() {
    std::memset(&pub, 0, sizeof pub);
    pub.on_progress = [](jpeg_common_object *object) {
      PassRecorder *self = reinterpret_cast<PassRecorder *>(object->monitor);
      self->seen.insert({self->pub.passes_done, self->pub.passes_total});
    };
  }
};

// Buffered-image mode: a two-pass output pass, then a one-pass one, then an
// external colormap installed with jpeg_new_colormap, then two-pass again.
// With all input consumed first, the monitor counts each pass's own passes
// (a prescan and the pass after it for two-pass) after those finished.
TEST(QuantizedDecoding, BufferedModeChangesQuantizerBetweenPasses) {
  const std::vector<uint8_t> stream = Stream();
  const Decoded plain = Decode(stream);
  ASSERT_TRUE(plain.ok) << plain.message;
  // Cube corners as the host's colormap.
  std::vector<jpeg_sample> plane(24);
  for (int i = 0; i < 8; ++i)
    for (int k = 0; k < 3; ++k) plane[8 * k + i] = static_cast<jpeg_sample>((i >> k & 1) * kMax);
  jpeg_sample_row external[3] = {&plane[0], &plane[8], &plane[16]};

  Decoder dec;
  PassRecorder monitor;
  dec.d.monitor = &monitor.pub;
  dec.MemorySource(stream);
  ASSERT_EQ(dec.ReadHeader(), input_result_at_scan);
  dec.d.buffered_mode = 1;
  dec.d.quantize_output = 1;
  dec.d.prefer_two_pass = 1;
  dec.d.desired_colors = 64;
  dec.d.dither_kind = dither_error_diffusion;
  dec.d.allow_1pass_quant = 1;
  dec.d.allow_external_quant = 1;
  ASSERT_TRUE(dec.Run([&] { jpeg_start_decompress(&dec.d); })) << dec.trap.message;
  EXPECT_TRUE(dec.d.allow_2pass_quant);
  EXPECT_EQ(dec.d.output_channels, 1);

  int result = 0;
  ASSERT_TRUE(dec.Run([&] {
    do result = jpeg_consume_input(&dec.d);
    while (result != input_result_at_end);
  })) << dec.trap.message;
  auto pass = [&](Decoded *out) {
    monitor.seen.clear();
    ASSERT_TRUE(dec.Run([&] {
      jpeg_start_output(&dec.d, dec.d.scans_started);
      ReadAllRows(&dec.d, 5, out);
      jpeg_finish_output(&dec.d);
    })) << dec.trap.message;
  };
  // Two-pass: a colormap fitted to the image.
  Decoded fitted;
  pass(&fitted);
  const int fitted_colors = dec.d.actual_colors;
  EXPECT_GT(fitted_colors, 8);
  EXPECT_LE(fitted_colors, 64);
  const double fitted_error = MeanSquaredError(Shown(dec.d, fitted.pixels), plain.pixels);
  EXPECT_EQ(monitor.seen, (std::set<std::pair<int, int>>{{0, 2}, {1, 2}}));

  // One-pass: the grid of 4 x 4 x 4 levels.
  dec.d.prefer_two_pass = 0;
  dec.d.colormap = nullptr;
  Decoded grid;
  pass(&grid);
  EXPECT_EQ(dec.d.actual_colors, 64);
  EXPECT_EQ(monitor.seen, (std::set<std::pair<int, int>>{{2, 3}}));
  const double grid_error = MeanSquaredError(Shown(dec.d, grid.pixels), plain.pixels);
  EXPECT_LT(fitted_error, grid_error);

  // The host's colormap, without dithering: every pixel takes the entry
  // nearest to its cell.
  dec.d.colormap = external;
  dec.d.actual_colors = 8;
  dec.d.dither_kind = dither_off;
  ASSERT_TRUE(dec.Run([&] { jpeg_new_colormap(&dec.d); })) << dec.trap.message;
  Decoded mapped;
  pass(&mapped);
  EXPECT_EQ(dec.d.colormap, external);
  EXPECT_EQ(monitor.seen, (std::set<std::pair<int, int>>{{3, 4}}));
  for (size_t p = 0; p < mapped.pixels.size(); ++p)
    ASSERT_EQ(mapped.pixels[p], Nearest(&plain.pixels[3 * p], external, 8)) << p;

  // And back to a fitted colormap.
  dec.d.colormap = nullptr;
  dec.d.prefer_two_pass = 1;
  dec.d.dither_kind = dither_error_diffusion;
  Decoded again;
  pass(&again);
  EXPECT_EQ(dec.d.actual_colors, fitted_colors);
  EXPECT_EQ(monitor.seen, (std::set<std::pair<int, int>>{{4, 6}, {5, 6}}));
  EXPECT_EQ(again.pixels, fitted.pixels);
  EXPECT_TRUE(dec.Run([&] { jpeg_finish_decompress(&dec.d); })) << dec.trap.message;
}

// Changes that the allow flags of jpeg_start_decompress do not permit.
TEST(QuantizedDecoding, ForbiddenModeChanges) {
  struct Case {
    const char *name;
    bool start_two_pass, start_external, allow_1pass;
    // Before the second pass:
    bool two_pass, drop_colormap, new_colormap;
  };
  const Case cases[] = {
      {"external only, then no colormap", false, true, false, false, true, false},
      {"two-pass only, then one-pass", true, false, false, false, false, false},
      {"one-pass only, then a new colormap", false, false, true, false, false, true},
      {"two-pass and one-pass, then a new colormap", true, false, true, false, false, true},
  };
  const std::vector<uint8_t> stream = Stream();
  std::vector<jpeg_sample> plane(3 * 4, 0);
  jpeg_sample_row external[3] = {&plane[0], &plane[4], &plane[8]};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Decoder dec;
    dec.MemorySource(stream);
    ASSERT_EQ(dec.ReadHeader(), input_result_at_scan);
    dec.d.buffered_mode = 1;
    dec.d.quantize_output = 1;
    dec.d.prefer_two_pass = c.start_two_pass;
    dec.d.allow_1pass_quant = c.allow_1pass;
    if (c.start_external) {
      dec.d.colormap = external;
      dec.d.actual_colors = 4;
    }
    Decoded first;
    ASSERT_TRUE(dec.Run([&] {
      jpeg_start_decompress(&dec.d);
      jpeg_start_output(&dec.d, 1);
      ReadAllRows(&dec.d, 8, &first);
      jpeg_finish_output(&dec.d);
    })) << dec.trap.message;
    dec.d.prefer_two_pass = c.two_pass;
    if (!c.start_external) dec.d.colormap = nullptr;
    if (c.drop_colormap) dec.d.colormap = nullptr;
    if (c.new_colormap) {
      dec.d.colormap = external;
      dec.d.actual_colors = 4;
      JPEG_EXPECT_ERROR(dec.trap, jpeg_new_colormap(&dec.d), ERR_QUANTIZATION_MODE_CHANGE);
    } else {
      JPEG_EXPECT_ERROR(dec.trap, jpeg_start_output(&dec.d, 1), ERR_QUANTIZATION_MODE_CHANGE);
    }
  }
  // jpeg_new_colormap with the external quantizer allowed but no colormap.
  Decoder dec;
  dec.MemorySource(stream);
  ASSERT_EQ(dec.ReadHeader(), input_result_at_scan);
  dec.d.buffered_mode = 1;
  dec.d.quantize_output = 1;
  dec.d.allow_external_quant = 1;
  ASSERT_TRUE(dec.Run([&] { jpeg_start_decompress(&dec.d); })) << dec.trap.message;
  dec.d.colormap = nullptr;
  JPEG_EXPECT_ERROR(dec.trap, jpeg_new_colormap(&dec.d), ERR_QUANTIZATION_MODE_CHANGE);
}

// The monitor's pass counts: an absorbing pass for a multi-scan stream, a
// prescan for the two-pass quantizer; in buffered-image mode, while input
// lasts, the passes of one more output pass (two with the two-pass
// quantizer allowed). The buffered case shows scan 1 of three, the rest of
// the stream still unread.
TEST(QuantizedDecoding, MonitorPassCounts) {
  struct Case {
    const char *name;
    bool multi_scan, two_pass, buffered;
    std::set<std::pair<int, int>> seen;
  };
  const Case cases[] = {
      {"one scan, one-pass", false, false, false, {{0, 1}}},
      {"one scan, two-pass", false, true, false, {{0, 2}, {1, 2}}},
      {"three scans, one-pass", true, false, false, {{0, 2}, {1, 2}}},
      {"three scans, two-pass", true, true, false, {{0, 3}, {1, 3}, {2, 3}}},
      {"three scans, buffered, two-pass, input left", true, true, true, {{0, 4}, {1, 4}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> stream = Stream(2, 2, c.multi_scan);
    Decoder dec;
    PassRecorder monitor;
    dec.d.monitor = &monitor.pub;
    dec.MemorySource(stream);
    ASSERT_EQ(dec.ReadHeader(), input_result_at_scan);
    dec.d.quantize_output = 1;
    dec.d.prefer_two_pass = c.two_pass;
    dec.d.buffered_mode = c.buffered;
    Decoded out;
    ASSERT_TRUE(dec.Run([&] {
      jpeg_start_decompress(&dec.d);
      if (c.buffered) {
        jpeg_start_output(&dec.d, 1);
        ASSERT_FALSE(jpeg_input_complete(&dec.d));
        ReadAllRows(&dec.d, 1, &out);
        jpeg_finish_output(&dec.d);
      } else {
        ReadAllRows(&dec.d, 1, &out);
      }
      jpeg_finish_decompress(&dec.d);
    })) << dec.trap.message;
    EXPECT_EQ(monitor.seen, c.seen);
  }
}

// A quantized decoding with the header's output defaults: the colours shown
// (each index through the colormap) and the indexes.
struct Quantized {
  bool ok = false;
  std::string message;
  int colors = 0;
  jpeg_colorspace output = -1;
  std::vector<jpeg_sample> indexes;
  std::vector<int> shown;
  std::vector<Message> messages;
  std::vector<std::vector<int>> colormap;  // per component, actual_colors entries
};

Quantized QuantizedDecode(const std::vector<uint8_t> &stream, bool two_pass, int colors,
                          int dither) {
  Quantized q;
  Decoder dec;
  dec.MemorySource(stream);
  q.ok = dec.Run([&] {
    jpeg_read_header(&dec.d, 1);
    q.output = dec.d.output_colorspace;
    dec.d.quantize_output = 1;
    dec.d.prefer_two_pass = two_pass;
    dec.d.desired_colors = colors;
    dec.d.dither_kind = dither;
    jpeg_start_decompress(&dec.d);
    Decoded out;
    ReadAllRows(&dec.d, 4, &out);
    q.indexes = out.pixels;
    q.colors = dec.d.actual_colors;
    q.shown = Shown(dec.d, out.pixels);
    for (int k = 0; k < dec.d.output_color_channels; ++k)
      q.colormap.emplace_back(dec.d.colormap[k], dec.d.colormap[k] + dec.d.actual_colors);
    jpeg_finish_decompress(&dec.d);
  });
  q.message = dec.trap.message;
  q.messages = dec.messages;
  return q;
}

// As many gray levels as there are sample values: the map is every value, so
// the quantized decoding shows the plain one exactly (white stays white)
// under every dither kind.
TEST(QuantizedDecoding, EveryGrayLevelGivesThePlainDecode) {
  Settings s;
  s.width = 61;
  s.height = 45;
  s.channels = 1;
  s.input = colorspace_grayscale;
  s.quality = 90;
  std::vector<jpeg_sample> pixels = SmoothImage(s.width, s.height, 1);
  // A white band, then a black one: both ends of the range.
  for (uint32_t i = 0; i < 16 * s.width; ++i)
    pixels[i] = static_cast<jpeg_sample>(i < 8 * s.width ? kMax : 0);
  const std::vector<uint8_t> stream = Compress(s, pixels);
  const Decoded plain = Decode(stream);
  ASSERT_TRUE(plain.ok) << plain.message;
  ASSERT_EQ(plain.pixels[0], kMax);
  ASSERT_EQ(plain.pixels[8 * s.width], 0);
  const std::vector<int> expected(plain.pixels.begin(), plain.pixels.end());
  for (const int dither : {dither_off, dither_pattern, dither_error_diffusion}) {
    SCOPED_TRACE(dither);
    const Quantized q = QuantizedDecode(stream, false, max_colormap_colors, dither);
    ASSERT_TRUE(q.ok) << q.message;
    EXPECT_EQ(q.colors, max_colormap_colors);
    EXPECT_EQ(q.shown, expected);
  }
}

// A big-gamut RGB stream ('r', 'g', 'b') decodes with the defaults to its
// own space, quantized too: the one-pass grid grows its levels as for RGB
// (green, red, blue), each index naming the nearest grid level of every
// component; the two-pass quantizer maps each pixel to the entry nearest to
// its cell. (The samples as stored against the source: the round-trip
// tests.)
TEST(QuantizedDecoding, BigGamutRgbWithTheDefaults) {
  Settings s;
  s.width = 61;
  s.height = 45;
  s.input = colorspace_rgb_jfif2;
  s.stream = colorspace_rgb_jfif2;
  s.h0 = s.v0 = 1;
  s.quality = 90;
  const std::vector<uint8_t> stream = Compress(s, SmoothImage(s.width, s.height, 3));
  const Decoded plain = Decode(stream);
  ASSERT_TRUE(plain.ok) << plain.message;
  ASSERT_EQ(plain.channels, 3);

  const Quantized grid = QuantizedDecode(stream, false, 256, dither_off);
  ASSERT_TRUE(grid.ok) << grid.message;
  EXPECT_EQ(grid.output, colorspace_rgb_jfif2);
  EXPECT_EQ(grid.colors, 252);
  bool traced = false;
  for (const Message &m : grid.messages) traced |= m.text == "Quantizing to 252 = 6*7*6 colors";
  EXPECT_TRUE(traced);
  ASSERT_EQ(grid.shown.size(), plain.pixels.size());
  const int levels[3] = {6, 7, 6};
  for (size_t i = 0; i < plain.pixels.size(); ++i) {
    const int n = levels[i % 3];
    const int v = plain.pixels[i];
    for (int j = 0; j < n; ++j)
      ASSERT_LE(std::abs(v - grid.shown[i]), std::abs(v - (j * kMax + (n - 1) / 2) / (n - 1)))
          << "sample " << i;
  }

  const Quantized fitted = QuantizedDecode(stream, true, 256, dither_off);
  ASSERT_TRUE(fitted.ok) << fitted.message;
  EXPECT_GT(fitted.colors, 8);
  std::vector<jpeg_sample> planes[3];
  for (int k = 0; k < 3; ++k) planes[k].assign(fitted.colormap[k].begin(), fitted.colormap[k].end());
  jpeg_sample_row map[3] = {planes[0].data(), planes[1].data(), planes[2].data()};
  for (size_t p = 0; p < fitted.indexes.size(); ++p)
    ASSERT_EQ(fitted.indexes[p], Nearest(&plain.pixels[3 * p], map, fitted.colors)) << p;
}

// Reads every row of a two-pass decoding, the calls asking for the counts of
// pieces in turn; the counts the calls gave.
Decoded TwoPassDecode(const std::vector<uint8_t> &stream, const std::vector<uint32_t> &pieces,
                      std::vector<uint32_t> *counts) {
  Decoded out;
  Decoder dec;
  dec.MemorySource(stream);
  const uint32_t most = *std::max_element(pieces.begin(), pieces.end());
  std::vector<jpeg_sample_row> rows(most);
  out.ok = dec.Run([&] {
    jpeg_read_header(&dec.d, 1);
    dec.d.quantize_output = 1;
    dec.d.prefer_two_pass = 1;
    dec.d.dither_kind = dither_error_diffusion;
    jpeg_start_decompress(&dec.d);
    const size_t stride = dec.d.output_columns;
    // Room for the largest piece past the last row, marked.
    out.pixels.assign(stride * (dec.d.output_rows + most), jpeg_sample_max);
    for (size_t call = 0; dec.d.scanlines_transferred < dec.d.output_rows; ++call) {
      const uint32_t piece = pieces[call % pieces.size()];
      for (uint32_t i = 0; i < piece; ++i)
        rows[i] = &out.pixels[(dec.d.scanlines_transferred + i) * stride];
      counts->push_back(jpeg_read_scanlines(&dec.d, rows.data(), piece));
      if (counts->back() == 0) break;
    }
    out.height = dec.d.scanlines_transferred;
    for (size_t i = stride * dec.d.output_rows; i < out.pixels.size(); ++i)
      ASSERT_EQ(out.pixels[i], jpeg_sample_max) << "a row past the image was written";
    out.pixels.resize(stride * dec.d.output_rows);
    jpeg_finish_decompress(&dec.d);
  });
  out.message = dec.trap.message;
  return out;
}

// Vertical sampling 3 and 17 rows: the last strip of the stored image holds
// two rows of the image and one beyond it. Read in pieces (one row of the
// strip, then room for more than the strip has left), the second pass stops
// at the image's last row and delivers what a single read delivers.
TEST(QuantizedDecoding, TwoPassStopsAtTheLastRowOfAPartialStrip) {
  const uint32_t height = 17;
  const std::vector<uint8_t> stream = Stream(1, 3, false, height);
  std::vector<uint32_t> whole_counts;
  const Decoded whole = TwoPassDecode(stream, {32}, &whole_counts);
  ASSERT_TRUE(whole.ok) << whole.message;
  EXPECT_EQ(whole.height, height);
  const std::vector<std::vector<uint32_t>> patterns = {{1}, {2}, {4}, {1, 5}, {2, 5}, {1, 1, 9}};
  for (const std::vector<uint32_t> &pattern : patterns) {
    SCOPED_TRACE(::testing::PrintToString(pattern));
    std::vector<uint32_t> counts;
    const Decoded pieces = TwoPassDecode(stream, pattern, &counts);
    ASSERT_TRUE(pieces.ok) << pieces.message;
    EXPECT_EQ(pieces.height, height);
    uint32_t total = 0;
    for (size_t call = 0; call < counts.size(); ++call) {
      EXPECT_GT(counts[call], 0u);
      EXPECT_LE(counts[call], pattern[call % pattern.size()]);
      total += counts[call];
    }
    EXPECT_EQ(total, height);
    EXPECT_EQ(pieces.pixels, whole.pixels);
  }
}

// A read with no room left quantizes nothing: the Floyd-Steinberg state goes
// on as if the call had not been made.
TEST(QuantizedDecoding, ReadWithNoRoomLeavesTheOnePassQuantizerAlone) {
  for (const int output : {colorspace_rgb, colorspace_grayscale}) {
    SCOPED_TRACE(output);
    const std::vector<uint8_t> stream = Stream(2, 2);
    std::vector<jpeg_sample> with_empty_reads, without;
    for (const bool empty_reads : {false, true}) {
      Decoder dec;
      dec.MemorySource(stream);
      ASSERT_EQ(dec.ReadHeader(), input_result_at_scan);
      dec.d.output_colorspace = output;
      dec.d.quantize_output = 1;
      dec.d.desired_colors = 16;
      dec.d.dither_kind = dither_error_diffusion;
      std::vector<jpeg_sample> &pixels = empty_reads ? with_empty_reads : without;
      ASSERT_TRUE(dec.Run([&] {
        jpeg_start_decompress(&dec.d);
        pixels.assign(static_cast<size_t>(dec.d.output_columns) * dec.d.output_rows, 0);
        while (dec.d.scanlines_transferred < dec.d.output_rows) {
          jpeg_sample_row row = &pixels[dec.d.scanlines_transferred * dec.d.output_columns];
          if (empty_reads) EXPECT_EQ(jpeg_read_scanlines(&dec.d, &row, 0), 0u);
          EXPECT_EQ(jpeg_read_scanlines(&dec.d, &row, 1), 1u);
        }
        EXPECT_EQ(dec.d.actual_colors, 16);  // 2 x 4 x 2 or 16 grays
        jpeg_finish_decompress(&dec.d);
      })) << dec.trap.message;
    }
    EXPECT_EQ(with_empty_reads, without);
  }
}

#ifdef DCTCODEC_PHOTOGRAPHS
std::vector<uint8_t> Photograph(const char *name) {
  const std::string path = std::string(DCTCODEC_PHOTOGRAPHS) + "/" + name;
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.empty()) ADD_FAILURE() << path << " is missing (see the jpeg_fetch_photographs test)";
  return bytes;
}

// At 256 colours a colormap fitted to the photograph leaves at most half the
// squared error of the fixed grid, with and without dithering.
TEST(QuantizedDecoding, TwoPassBeatsTheGridOnPhotographs) {
  if (jpeg_sample_bits != 8) GTEST_SKIP() << "the photographs are 8-bit streams";
  for (const char *name : {"hubble_deep_field.jpg", "rocket.jpg", "retina.jpg"}) {
    const std::vector<uint8_t> stream = Photograph(name);
    if (stream.empty()) continue;
    const Decoded plain = Decode(stream);
    ASSERT_TRUE(plain.ok) << plain.message;
    for (const int dither : {dither_off, dither_error_diffusion}) {
      double error[2];
      for (const bool two_pass : {false, true}) {
        SCOPED_TRACE(std::string(name) + (two_pass ? " two-pass" : " one-pass") + " dither " +
                     std::to_string(dither));
        Decoder dec;
        dec.MemorySource(stream);
        ASSERT_EQ(dec.ReadHeader(), input_result_at_scan);
        dec.d.quantize_output = 1;
        dec.d.prefer_two_pass = two_pass;
        dec.d.desired_colors = 256;
        dec.d.dither_kind = dither;
        Decoded out;
        ASSERT_TRUE(dec.Run([&] {
          jpeg_start_decompress(&dec.d);
          ReadAllRows(&dec.d, 16, &out);
          error[two_pass] = MeanSquaredError(Shown(dec.d, out.pixels), plain.pixels);
          jpeg_finish_decompress(&dec.d);
        })) << dec.trap.message;
      }
      EXPECT_LE(error[1], error[0] / 2) << name << " dither " << dither << ": " << error[1]
                                        << " against " << error[0];
    }
  }
}
#endif

}  // namespace
