// Test support for whole streams: a smooth test image, the compression
// settings the tests vary and a compression into memory with them, a
// decompression with the output settings the tests vary, and PSNR.
//
//   Settings s;                       // 64 x 48 RGB, 4:2:0, quality 75
//   std::vector<uint8_t> stream = Compress(s, SmoothImage(s.width, s.height, 3));
//   DecodeSettings o;
//   o.scale_numerator = 4;            // over block_size
//   const Decoded out = Decode(stream, o);
//   ASSERT_TRUE(out.ok) << out.message;
#ifndef DCTCODEC_TESTS_JPEG_CODEC_TEST_SUPPORT_H
#define DCTCODEC_TESTS_JPEG_CODEC_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "decompress_test_support.h"
#include "module_test_support.h"

inline constexpr int kMax = jpeg_sample_max;

// A smooth, photograph-like test image: slow colour gradients and a few soft
// features, samples 0..jpeg_sample_max, interleaved.
inline std::vector<jpeg_sample> SmoothImage(uint32_t w, uint32_t h, int channels) {
  std::vector<jpeg_sample> pixels(static_cast<size_t>(w) * h * channels);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      for (int c = 0; c < channels; ++c) {
        const double v = 0.5 + 0.3 * std::sin(x / 23.0 + c * 1.7) * std::cos(y / 31.0 - c) +
                         0.15 * std::sin((x + 2.0 * y) / 11.0 + c);
        pixels[(static_cast<size_t>(y) * w + x) * channels + c] =
            static_cast<jpeg_sample>(std::lround(std::fmin(1, std::fmax(0, v)) * kMax));
      }
  return pixels;
}

struct Settings {
  uint32_t width = 64, height = 48;
  int channels = 3;
  jpeg_colorspace input = colorspace_rgb;
  jpeg_colorspace stream = -1;  // the default for the input
  jpeg_color_transform transform = transform_none;
  int h0 = 2, v0 = 2;           // sampling of component 0 (others 1x1)
  int quality = 75;
  bool optimize = false;
  uint32_t restart_interval = 0;
  int block_size = 8;
  bool downscale_by_fdct = true;
  int smoothing = 0;
  jpeg_dct_method method = dct_islow;
  uint32_t rows_per_call = 7;
  std::vector<jpeg_scan_record> scans;  // a scan script, or empty for the default
  bool arithmetic = false;              // arithmetic coding (then never optimised)
  // Last changes to the parameters, after everything above.
  std::function<void(jpeg_compress_object *)> adjust;
};

// A script of one sequential scan per component.
inline std::vector<jpeg_scan_record> SeparateScans(int components) {
  std::vector<jpeg_scan_record> scans;
  for (int ci = 0; ci < components; ++ci) scans.push_back({1, {ci, 0, 0, 0}, 0, 63, 0, 0});
  return scans;
}

// Sets the parameters of s on a created object.
inline void Configure(jpeg_compress_object *object, const Settings &s) {
  object->image_columns = s.width;
  object->image_rows = s.height;
  object->input_channels = s.channels;
  object->input_colorspace = s.input;
  jpeg_set_defaults(object);
  if (s.stream >= 0) jpeg_set_colorspace(object, s.stream);
  object->color_transform = s.transform;
  object->arithmetic_coding = s.arithmetic;
  jpeg_set_quality(object, s.quality, 1);
  // 12-bit Huffman coding needs tables made for the data.
  object->optimize_huffman = s.optimize || (jpeg_sample_bits == 12 && !s.arithmetic);
  object->restart_interval = s.restart_interval;
  object->block_size = s.block_size;
  object->downscale_by_fdct = s.downscale_by_fdct;
  object->input_smoothing = s.smoothing;
  object->dct_algorithm = s.method;
  if (!s.scans.empty()) {
    object->scan_script = const_cast<jpeg_scan_record *>(s.scans.data());
    object->scan_count = static_cast<int32_t>(s.scans.size());
  }
  if (object->component_count > 1) {
    object->components[0].h_sampling = s.h0;
    object->components[0].v_sampling = s.v0;
    for (int ci = 1; ci < object->component_count; ++ci)
      object->components[ci].h_sampling = object->components[ci].v_sampling = 1;
  }
  if (s.adjust) s.adjust(object);
}

// The stream of image pixels written with settings s (scanlines, rows_per_call
// at a time).
inline std::vector<uint8_t> Compress(const Settings &s, const std::vector<jpeg_sample> &pixels) {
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
    jpeg_start_compress(&object, 1);
    std::vector<jpeg_sample_row> rows(s.height);
    for (uint32_t y = 0; y < s.height; ++y)
      rows[y] = const_cast<jpeg_sample *>(&pixels[static_cast<size_t>(y) * s.width * s.channels]);
    while (object.scanlines_transferred < s.height) {
      const uint32_t offered = std::min(s.rows_per_call, s.height - object.scanlines_transferred);
      EXPECT_EQ(jpeg_write_scanlines(&object, &rows[object.scanlines_transferred], offered),
                offered);
    }
    jpeg_finish_compress(&object);
    result = destination.bytes;
  } else {
    ADD_FAILURE() << "compression failed: " << trap.message;
  }
  jpeg_destroy_compress(&object);
  return result;
}

// PSNR of count samples of b against a, for samples of 0..peak.
template <typename A, typename B>
double PsnrOf(const A *a, const B *b, size_t count, double peak = jpeg_sample_max) {
  double sum = 0;
  for (size_t i = 0; i < count; ++i) {
    const double d = static_cast<double>(a[i]) - static_cast<double>(b[i]);
    sum += d * d;
  }
  if (sum == 0) return 99;
  return 10 * std::log10(peak * peak * static_cast<double>(count) / sum);
}

// ---- Decompression ---------------------------------------------------------------------

struct DecodeSettings {
  jpeg_colorspace output = -1;    // the header's default
  uint32_t scale_numerator = 0;   // 0: block_size (scale 1)
  uint32_t scale_denominator = 0; // 0: block_size
  jpeg_dct_method method = dct_islow;
  bool upscale_by_idct = true;
  bool block_smoothing = true;
  uint32_t rows_per_call = 0;     // 0: suggested_row_batch
  bool plain_upsampling = false;  // no merged upsampler
  bool suspending = false;        // through a SuspendingSource, each call repeated until it gets through
  const RefillPattern *refills = nullptr;  // through a SuspendingSource whose refills follow it
};

struct Decoded {
  bool ok = false;
  int error = 0;          // the error's code when !ok
  std::string message;    // its text
  uint32_t width = 0, height = 0;
  int channels = 0;
  std::vector<jpeg_sample> pixels;  // rows one after another
  std::vector<Message> messages;    // warnings and traces
  long suspensions = 0;             // refills the suspending source refused
  int Count(int code) const {
    int n = 0;
    for (const Message &m : messages) n += m.code == code;
    return n;
  }
};

// Reads every row of an output pass that jpeg_start_decompress or
// jpeg_start_output has set up into out->pixels. A source that may suspend
// makes a call that delivers nothing repeat.
inline void ReadAllRows(jpeg_decompress_object *d, uint32_t rows_per_call, Decoded *out,
                        bool may_suspend = false) {
  const size_t stride = static_cast<size_t>(d->output_columns) * d->output_channels;
  out->width = d->output_columns;
  out->height = d->output_rows;
  out->channels = d->output_channels;
  out->pixels.assign(stride * d->output_rows, 0);
  const uint32_t batch =
      rows_per_call != 0 ? rows_per_call : static_cast<uint32_t>(std::max(d->suggested_row_batch, 1));
  std::vector<jpeg_sample_row> rows(batch);
  while (d->scanlines_transferred < d->output_rows) {
    const uint32_t first = d->scanlines_transferred;
    const uint32_t count = std::min(batch, d->output_rows - first);
    for (uint32_t i = 0; i < count; ++i) rows[i] = &out->pixels[(first + i) * stride];
    const uint32_t got = jpeg_read_scanlines(d, rows.data(), count);
    if (got == 0 && may_suspend) continue;
    ASSERT_GT(got, 0u) << "no rows from a source that does not suspend";
    ASSERT_EQ(d->scanlines_transferred, first + got);
  }
}

// Applies o to a decompression object whose header has been read.
inline void ApplyDecodeSettings(jpeg_decompress_object *d, const DecodeSettings &o) {
  if (o.output >= 0) d->output_colorspace = o.output;
  if (o.scale_numerator != 0) d->scale_numerator = o.scale_numerator;
  if (o.scale_denominator != 0) d->scale_denominator = o.scale_denominator;
  d->dct_algorithm = o.method;
  d->upscale_by_idct = o.upscale_by_idct;
  d->block_smoothing = o.block_smoothing;
}

// Decodes stream from memory (or through a suspending source) with o: all
// rows of the one output pass.
inline Decoded Decode(const std::vector<uint8_t> &stream, const DecodeSettings &o = {}) {
  Decoded out;
  Decoder dec;
  SuspendingSource source(stream);
  const bool suspending = o.suspending || o.refills != nullptr;
  if (o.refills != nullptr) o.refills->ApplyTo(&source);
  if (suspending)
    dec.d.source = &source.pub;
  else
    dec.MemorySource(stream);
  out.ok = dec.Run([&] {
    while (jpeg_read_header(&dec.d, 1) == input_result_suspended) {
    }
    ApplyDecodeSettings(&dec.d, o);
    if (o.plain_upsampling) {
      jinit_master_decompress_choosing(&dec.d, 0);
      dec.d.state = state_decompress_absorbing;
    }
    while (!jpeg_start_decompress(&dec.d)) {
    }
    ReadAllRows(&dec.d, o.rows_per_call, &out, suspending);
    while (!jpeg_finish_decompress(&dec.d)) {
    }
  });
  out.suspensions = source.suspensions;
  if (!out.ok) {
    out.error = dec.trap.code;
    out.message = dec.trap.message;
  }
  out.messages = dec.messages;
  return out;
}

#endif  // DCTCODEC_TESTS_JPEG_CODEC_TEST_SUPPORT_H
