// libFuzzer target: whole-image decoding of arbitrary bytes. The first three
// input bytes choose the output settings (see Options), and a fourth the
// colour quantization when the third asks for it; the rest is the stream.
// Every image is decoded from memory through a recovering error_exit, then
// again through a source for each refill pattern of suspending_source.h:
// suspending on every other refill and handing over one byte at a time, 1
// to 4 or 1 to 64 bytes as the data decides, a growing window or 2 to 4 KB
// (the suspending patterns of a few bytes only for inputs of up to 4 KB),
// and never suspending with one or 1 to 4 bytes a refill. Each must give
// the memory source's results: the same error, the same warning texts (so
// the same counts in them), the same rows and samples. The arithmetic
// decoder cannot suspend: in arithmetic-coded data a suspending decoding
// may end with ERR_SUSPENSION_NOT_ALLOWED instead (the patterns that never
// suspend, and the 2 to 4 KB refills of a short stream, still compare it).
//
// Streams whose image holds more than 2^22 samples or 2^20 coefficient
// blocks, or whose output more than 2^24 samples, are skipped after
// jpeg_calc_output_dimensions (JpegCaps.h), so that a run tests the library
// and not the machine's memory.
//
// Built for both precisions (jpeg_decode_fuzzer, jpeg12_decode_fuzzer).
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "JpegCaps.h"
#include "dctcodec.h"
#include "suspending_source.h"

namespace {

constexpr size_t kMaxSuspendingInput = 4096;

// Output settings drawn from the first three input bytes.
struct Options {
  uint32_t scale_numerator;  // 1..16, over 8
  jpeg_dct_method method;
  bool upscale_by_idct;
  bool block_smoothing;
  jpeg_colorspace output;  // -1: the header's default
  bool buffered;
  bool raw;
  uint32_t rows_per_call;  // 0: one call with no room first, then 1 row a call
  int passes;              // buffered mode: output passes (0..3) before the final one
  bool next_scan_target;   // buffered: show the scan after those read so far
  bool switch_method;      // buffered: change dct_algorithm between passes
  bool switch_smoothing;   // buffered: change block_smoothing between passes
  // Colour quantization (byte 2 bit 5, then byte 3).
  bool quantize;
  int colors;               // desired_colors
  jpeg_dither_mode dither;  // 3: not a dither kind
  bool two_pass;            // prefer_two_pass
  bool host_colormap;       // a colormap of the host's from the start
  bool switch_quantizer;    // buffered: flip prefer_two_pass between passes, or
                            // install the host's colormap again (jpeg_new_colormap)
  size_t option_bytes;

  explicit Options(const uint8_t *b) {
    scale_numerator = 1 + (b[0] & 15);
    const int m = (b[0] >> 4) & 3;
    method = m == 1 ? dct_ifast : m == 2 ? dct_float : dct_islow;
    upscale_by_idct = (b[0] & 0x40) != 0;
    block_smoothing = (b[0] & 0x80) != 0;
    const int cs = b[1] & 7;
    output = cs == 0 ? -1 : cs;
    buffered = (b[1] & 0x08) != 0;
    raw = (b[1] & 0x10) != 0;
    static const uint32_t rows[8] = {0, 1, 2, 3, 5, 8, 16, 0xFFFFFFFFu};
    rows_per_call = rows[b[1] >> 5];
    passes = b[2] & 3;
    next_scan_target = (b[2] & 0x04) != 0;
    switch_method = (b[2] & 0x08) != 0;
    switch_smoothing = (b[2] & 0x10) != 0;
    quantize = (b[2] & 0x20) != 0;
    option_bytes = quantize ? 4 : 3;
    const uint8_t q = quantize ? b[3] : 0;
    static const int color_counts[16] = {2,   8,   16,  27,    64,    216,  256,
                                         255, 1,   7,   0,     300,   4096, 4097,
                                         100, 9};
    colors = color_counts[q & 15];
    dither = (q >> 4) & 3;
    two_pass = (q & 0x40) != 0;
    host_colormap = (b[2] & 0x40) != 0 && quantize;
    switch_quantizer = (q & 0x80) != 0;
  }
};

struct Result {
  int error = 0;  // message code of the error, 0 without one
  bool skipped = false;
  // Distinct warning texts: an MCU taken up again after a suspension meets
  // its damaged codes again and repeats their warnings.
  std::set<std::string> warnings;
  uint64_t rows = 0;
  uint64_t hash = 1469598103934665603ull;  // FNV-1a over every sample delivered
  bool arithmetic = false;                 // the decompressor started on arithmetic data

  void Mix(const jpeg_sample *samples, size_t count) {
    for (size_t i = 0; i < count; ++i) {
      hash ^= static_cast<uint64_t>(samples[i]) & 0xFFFF;
      hash *= 1099511628211ull;
    }
  }
};

// The host's output buffers. They live in the context, outside every frame
// that error_exit leaves by longjmp, so that they are always freed.
struct Buffers {
  std::vector<jpeg_sample> samples;
  std::vector<jpeg_sample_row> rows;
  std::vector<std::vector<jpeg_sample>> planes;
  std::vector<std::vector<jpeg_sample_row>> plane_rows;
  std::vector<jpeg_sample_array> image;
};

struct Context {
  jpeg_error_manager errors;  // first: the object's error_manager points here
  std::jmp_buf jump;
  Result *result;
  Buffers buffers;
  // The host's colormap: the corners of the colour cube and, in the 12-bit
  // build, entries outside 0..max, which a host may hand over.
  jpeg_sample colormap_samples[3][10];
  jpeg_sample_row colormap[3];
};

void MakeHostColormap(Context *context) {
  for (int k = 0; k < 3; ++k) {
    for (int i = 0; i < 8; ++i)
      context->colormap_samples[k][i] = static_cast<jpeg_sample>((i >> k & 1) * jpeg_sample_max);
    context->colormap_samples[k][8] = static_cast<jpeg_sample>(jpeg_sample_max / 3);
    context->colormap_samples[k][9] =
        static_cast<jpeg_sample>(jpeg_sample_bits == 8 ? 200 : k == 1 ? -20000 : 30000);
    context->colormap[k] = context->colormap_samples[k];
  }
}

void ErrorExit(jpeg_common_object *object) {
  Context *context = reinterpret_cast<Context *>(object->error_manager);
  context->result->error = object->error_manager->message_code;
  std::longjmp(context->jump, 1);
}

void EmitMessage(jpeg_common_object *object, int level) {
  Context *context = reinterpret_cast<Context *>(object->error_manager);
  char text[jpeg_message_buffer_size];
  object->error_manager->format_message(object, text);  // every message must format
  if (level < 0) context->result->warnings.insert(text);
}

// The calls below repeat while the source suspends: the suspending source
// always hands over a byte on the refill after a suspension.
void ReadRows(jpeg_decompress_object *d, const Options &o, Result *result, Buffers *b) {
  const size_t stride = static_cast<size_t>(d->output_columns) * d->output_channels;
  std::vector<jpeg_sample> &buffer = b->samples;
  std::vector<jpeg_sample_row> &rows = b->rows;
  buffer.assign(stride * 16, 0);
  rows.resize(16);
  for (size_t i = 0; i < 16; ++i) rows[i] = &buffer[i * stride];
  if (o.rows_per_call == 0 && d->scanlines_transferred < d->output_rows) {
    // No room: nothing happens.
    const uint32_t before = d->scanlines_transferred;
    if (jpeg_read_scanlines(d, rows.data(), 0) != 0 || d->scanlines_transferred != before)
      __builtin_trap();
  }
  const uint32_t batch = o.rows_per_call == 0 ? 1 : o.rows_per_call > 16 ? 16 : o.rows_per_call;
  while (d->scanlines_transferred < d->output_rows) {
    const uint32_t got = jpeg_read_scanlines(d, rows.data(), batch);
    if (got > batch) __builtin_trap();
    result->rows += got;
    result->Mix(buffer.data(), stride * got);
  }
}

void ReadRaw(jpeg_decompress_object *d, Result *result, Buffers *b) {
  std::vector<std::vector<jpeg_sample>> &planes = b->planes;
  std::vector<std::vector<jpeg_sample_row>> &rows = b->plane_rows;
  std::vector<jpeg_sample_array> &image = b->image;
  planes.assign(static_cast<size_t>(d->component_count), {});
  rows.assign(planes.size(), {});
  image.assign(planes.size(), nullptr);
  for (int ci = 0; ci < d->component_count; ++ci) {
    const jpeg_component_record &c = d->components[ci];
    const size_t width = static_cast<size_t>(c.block_columns) * c.dct_h_size;
    const size_t height = static_cast<size_t>(c.v_sampling) * c.dct_v_size;
    planes[ci].assign(width * height, 0);
    for (size_t r = 0; r < height; ++r) rows[ci].push_back(&planes[ci][r * width]);
    image[ci] = rows[ci].data();
  }
  const uint32_t imcu_rows = static_cast<uint32_t>(d->max_v_sampling * d->min_dct_v_size);
  // A suspended call may already have written some blocks of the row, which
  // the next call does not write again: the planes are cleared only for a
  // new iMCU row.
  while (d->scanlines_transferred < d->output_rows) {
    const uint32_t got = jpeg_read_raw_data(d, image.data(), imcu_rows);
    if (got == 0) continue;  // suspended
    if (got != imcu_rows) __builtin_trap();
    result->rows += got;
    for (auto &plane : planes) {
      result->Mix(plane.data(), plane.size());
      std::fill(plane.begin(), plane.end(), 0);
    }
  }
}

// From memory when refills is null, else through a suspending source whose
// refills follow it.
void Decode(const uint8_t *stream, size_t length, const Options &o, const RefillPattern *refills,
            Result *result) {
  Context context;
  jpeg_std_error(&context.errors);
  context.errors.error_exit = ErrorExit;
  context.errors.emit_message = EmitMessage;
  context.result = result;
  jpeg_decompress_object d;
  std::memset(&d, 0, sizeof d);
  d.error_manager = &context.errors;
  SuspendingSource *volatile source = nullptr;  // read again after longjmp
  if (setjmp(context.jump) == 0) {
    jpeg_create_decompress(&d);
    if (refills != nullptr) {
      source = new SuspendingSource(stream, length);
      refills->ApplyTo(source);
      d.source = &source->pub;
    } else {
      jpeg_mem_src(&d, stream, static_cast<unsigned long>(length));
    }
    while (jpeg_read_header(&d, 1) == input_result_suspended) {
    }
    d.scale_numerator = o.scale_numerator;
    d.scale_denominator = 8;
    d.dct_algorithm = o.method;
    d.upscale_by_idct = o.upscale_by_idct;
    d.block_smoothing = o.block_smoothing;
    if (o.output >= 0) d.output_colorspace = o.output;
    d.buffered_mode = o.buffered;
    d.raw_data_output = o.raw;
    if (o.quantize) {
      d.quantize_output = 1;
      d.desired_colors = o.colors;
      d.dither_kind = o.dither;
      d.prefer_two_pass = o.two_pass;
      d.allow_1pass_quant = 1;
      d.allow_2pass_quant = o.switch_quantizer;
      d.allow_external_quant = o.switch_quantizer;
      if (o.host_colormap) {
        MakeHostColormap(&context);
        d.colormap = context.colormap;
        d.actual_colors = 10;
      }
    }
    jpeg_calc_output_dimensions(&d);
    const uint64_t output_samples = uint64_t{d.output_columns} * d.output_rows *
                                    static_cast<uint64_t>(d.output_color_channels > 0
                                                              ? d.output_color_channels
                                                              : 1);
    if (!fuzz::ImageWithinCaps(d) || output_samples > fuzz::kMaxOutputSamples) {
      result->skipped = true;
      jpeg_destroy_decompress(&d);
      delete source;
      return;
    }
    result->arithmetic = d.arithmetic_coding != 0;
    while (!jpeg_start_decompress(&d)) {
    }
    if (!o.buffered) {
      if (o.raw)
        ReadRaw(&d, result, &context.buffers);
      else
        ReadRows(&d, o, result, &context.buffers);
    } else {
      // Output passes while input arrives, then one of the final scan.
      for (int pass = 0;; ++pass) {
        const bool last = pass >= o.passes;
        if (last)
          while (!jpeg_input_complete(&d))
            if (jpeg_consume_input(&d) == input_result_suspended) continue;
        const int target = last ? d.scans_started : d.scans_started + (o.next_scan_target ? 1 : 0);
        if (pass > 0 && o.switch_method)
          d.dct_algorithm = d.dct_algorithm == dct_islow ? dct_ifast : dct_islow;
        if (pass > 0 && o.switch_smoothing) d.block_smoothing = !d.block_smoothing;
        if (pass > 0 && o.quantize && o.switch_quantizer) {
          if (o.host_colormap) {
            // Alternately the host's map again and a quantizer's own.
            if (pass % 2 == 0) {
              d.colormap = context.colormap;
              d.actual_colors = 10;
              jpeg_new_colormap(&d);
            } else {
              d.colormap = nullptr;
            }
          } else {
            d.prefer_two_pass = !d.prefer_two_pass;
            d.colormap = nullptr;
          }
        }
        while (!jpeg_start_output(&d, target)) {
        }
        if (o.raw)
          ReadRaw(&d, result, &context.buffers);
        else
          ReadRows(&d, o, result, &context.buffers);
        while (!jpeg_finish_output(&d)) {
        }
        if (last) break;
      }
    }
    while (!jpeg_finish_decompress(&d)) {
    }
  }
  jpeg_destroy_decompress(&d);
  delete source;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 4) return 0;
  const Options options(data);
  if (size <= options.option_bytes) return 0;
  const uint8_t *stream = data + options.option_bytes;
  const size_t length = size - options.option_bytes;

  Result memory;
  Decode(stream, length, options, nullptr, &memory);
  if (memory.skipped) return 0;
  for (const RefillPattern &refills : RefillPatterns()) {
    // Suspensions every few bytes make a long input slow: each one parses
    // the current marker segment again.
    if (length > kMaxSuspendingInput && refills.suspend && refills.chunk < kMaxSuspendingInput / 2)
      continue;
    Result suspending;
    Decode(stream, length, options, &refills, &suspending);
    if (refills.suspend && memory.arithmetic && suspending.error == ERR_SUSPENSION_NOT_ALLOWED)
      continue;
    if (suspending.error != memory.error || suspending.warnings != memory.warnings ||
        suspending.rows != memory.rows || suspending.hash != memory.hash) {
      std::fprintf(stderr,
                   "suspending decoding (%s) differs: error %d/%d, warnings %zu/%zu, rows "
                   "%llu/%llu\n",
                   refills.name, suspending.error, memory.error, suspending.warnings.size(),
                   memory.warnings.size(), static_cast<unsigned long long>(suspending.rows),
                   static_cast<unsigned long long>(memory.rows));
      for (const std::string &w : suspending.warnings)
        std::fprintf(stderr, "  %s suspending: %s\n", memory.warnings.count(w) ? "both" : "only",
                     w.c_str());
      for (const std::string &w : memory.warnings)
        if (!suspending.warnings.count(w)) std::fprintf(stderr, "  only memory: %s\n", w.c_str());
      __builtin_trap();
    }
  }
  return 0;
}
