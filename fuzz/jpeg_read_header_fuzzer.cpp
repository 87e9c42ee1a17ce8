// libFuzzer target: jpeg_read_header (and jpeg_calc_output_dimensions) on
// arbitrary bytes. The first 11 input bytes choose the reading options; the
// rest is the stream, or two streams read one after the other on one object:
//
//   byte 0  bit 0 save COM markers; bit 1 require_image; bits 2-3 trace level;
//           bit 4 split the stream in two; bit 5 read the last stream once more
//           after jpeg_abort_decompress; bits 6-7 refill size of the
//           suspending source (chunk mask 0, 3, 15 or 63)
//   1-2     save limit of the saved markers, 0..65535 (big-endian)
//   3-4     APPn markers saved: bit n of the big-endian word saves APPn
//   5-6     scale_numerator, 0..65535 (big-endian)
//   7-8     scale_denominator, 0..65535 (big-endian)
//   9-10    where the second stream starts (big-endian, modulo the length);
//           no split when either part would be empty
//
// Between two streams the object is aborted, except after a tables-only
// result, when jpeg_read_header is simply called again (the tables stay);
// after an error the object is aborted and reading goes on.
//
// Every input is also read through a source that suspends on every other
// refill and hands over chunks of varying size, and both readings must
// agree: same results, same headers, same saved markers, same warnings.
//
// Built for both precisions (jpeg_read_header_fuzzer, jpeg12_read_header_fuzzer).
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dctcodec.h"
#include "suspending_source.h"

namespace {

struct Reading {
  std::string log;  // per jpeg_read_header call: result, error, header
  std::vector<std::string> warnings;
};

struct Context {
  jpeg_error_manager errors;  // first: the object's error_manager points here
  std::jmp_buf jump;
  Reading *reading;
  int error;
};

void ErrorExit(jpeg_common_object *object) {
  Context *context = reinterpret_cast<Context *>(object->error_manager);
  context->error = object->error_manager->message_code;
  std::longjmp(context->jump, 1);
}

void EmitMessage(jpeg_common_object *object, int level) {
  Context *context = reinterpret_cast<Context *>(object->error_manager);
  char text[jpeg_message_buffer_size];
  object->error_manager->format_message(object, text);  // every message must format
  if (level < 0) context->reading->warnings.push_back(text);
}

// Everything the header reading leaves in the object.
std::string Summary(const jpeg_decompress_object &d) {
  std::string out;
  char line[256];
  std::snprintf(line, sizeof line, "%u %u %d %d %d %d %d %d %d %d %d %u %u %u %d %d %d %d\n",
                d.image_columns, d.image_rows, d.component_count, d.sample_precision,
                d.stream_colorspace, d.output_colorspace, d.block_size, d.progressive_frame,
                d.arithmetic_coding, d.has_jfif_marker, d.has_adobe_marker, d.restart_interval,
                d.output_columns, d.output_rows, d.scan_component_count, d.Se,
                d.min_dct_h_size, d.output_color_channels);
  out += line;
  for (int i = 0; d.components != nullptr && i < d.component_count && i < 256; ++i) {
    const jpeg_component_record &c = d.components[i];
    std::snprintf(line, sizeof line, "c %d %d %d %d %d %d %u %u %d %d\n", c.id, c.h_sampling,
                  c.v_sampling, c.quant_table_index, c.dc_table_index, c.ac_table_index,
                  c.sampled_columns, c.sampled_rows, c.dct_h_size, c.dct_v_size);
    out += line;
  }
  for (int i = 0; i < quant_table_slots; ++i)
    if (d.quant_tables[i] != nullptr)
      out.append(reinterpret_cast<const char *>(d.quant_tables[i]->values),
                 sizeof d.quant_tables[i]->values);
  for (int i = 0; i < huff_table_slots; ++i) {
    if (d.dc_huff_tables[i] != nullptr)
      out.append(reinterpret_cast<const char *>(d.dc_huff_tables[i]->code_counts), 17 + 256);
    if (d.ac_huff_tables[i] != nullptr)
      out.append(reinterpret_cast<const char *>(d.ac_huff_tables[i]->code_counts), 17 + 256);
  }
  for (const jpeg_saved_marker *m = d.saved_markers; m != nullptr; m = m->saved_marker_next) {
    std::snprintf(line, sizeof line, "m %d %u %u\n", m->saved_marker_code,
                  m->saved_marker_original_length, m->saved_marker_data_length);
    out += line;
    out.append(reinterpret_cast<const char *>(m->saved_marker_data), m->saved_marker_data_length);
  }
  return out;
}

constexpr size_t kOptionBytes = 11;

struct Options {
  bool save_com, require_image, split, reread;
  int trace_level;
  unsigned int chunk_mask;
  unsigned int save_limit;
  unsigned int saved_appn;  // bit n: APPn
  unsigned int scale_numerator, scale_denominator;
  size_t split_at;
};

Options Decode(const uint8_t *o) {
  static const unsigned int kChunkMasks[4] = {0, 3, 15, 63};
  Options options;
  options.save_com = (o[0] & 0x01) != 0;
  options.require_image = (o[0] & 0x02) != 0;
  options.trace_level = (o[0] >> 2) & 3;
  options.split = (o[0] & 0x10) != 0;
  options.reread = (o[0] & 0x20) != 0;
  options.chunk_mask = kChunkMasks[o[0] >> 6];
  options.save_limit = static_cast<unsigned int>(o[1]) << 8 | o[2];
  options.saved_appn = static_cast<unsigned int>(o[3]) << 8 | o[4];
  options.scale_numerator = static_cast<unsigned int>(o[5]) << 8 | o[6];
  options.scale_denominator = static_cast<unsigned int>(o[7]) << 8 | o[8];
  options.split_at = static_cast<size_t>(o[9]) << 8 | o[10];
  return options;
}

void Configure(jpeg_decompress_object *d, const Options &options) {
  if (options.save_com) jpeg_save_markers(d, 0xFE, options.save_limit);
  for (int n = 0; n < 16; ++n)
    if ((options.saved_appn >> n) & 1) jpeg_save_markers(d, 0xE0 + n, options.save_limit);
  d->error_manager->trace_threshold = options.trace_level;
}

struct Stream {
  const uint8_t *data;
  size_t length;
};

// One jpeg_read_header call (repeated while it suspends) on a fresh source over
// stream, then the output dimensions at the drawn scale; appends the result,
// the error and the header to the log. Returns the result, -1 after an error.
int ReadOne(jpeg_decompress_object *d, Context *context, const Stream &stream,
            const Options &options, bool suspending,
            std::vector<std::unique_ptr<SuspendingSource>> *sources) {
  volatile int result = -1;
  volatile bool entered = false;  // the reading has reset the object's stream state
  context->error = 0;
  if (setjmp(context->jump) == 0) {
    if (suspending) {
      sources->push_back(std::make_unique<SuspendingSource>(stream.data, stream.length));
      SuspendingSource *source = sources->back().get();
      source->chunk_mask = options.chunk_mask;
      source->grow = true;
      d->source = &source->pub;
    } else {
      jpeg_mem_src(d, stream.data, static_cast<unsigned long>(stream.length));
    }
    entered = true;
    int r;
    do {
      r = jpeg_read_header(d, options.require_image);
    } while (r == input_result_suspended);
    result = r;
    if (r == input_result_at_scan) {
      d->scale_numerator = options.scale_numerator;
      d->scale_denominator = options.scale_denominator;
      jpeg_calc_output_dimensions(d);
    }
  }
  char line[64];
  std::snprintf(line, sizeof line, "r %d e %d\n", result, context->error);
  context->reading->log += line;
  // Before the reading has reset it, the object may still point at the last
  // image's freed components.
  if (entered) context->reading->log += Summary(*d);
  return result;
}

// Reads the streams in turn on one object, with the memory source or the
// suspending one.
void Read(const std::vector<Stream> &streams, const Options &options, bool suspending,
          Reading *reading) {
  Context context;
  jpeg_std_error(&context.errors);
  context.errors.error_exit = ErrorExit;
  context.errors.emit_message = EmitMessage;
  context.reading = reading;
  context.error = 0;
  std::vector<std::unique_ptr<SuspendingSource>> sources;  // live until the object dies
  jpeg_decompress_object d;
  std::memset(&d, 0, sizeof d);
  d.error_manager = &context.errors;
  if (setjmp(context.jump) == 0) {
    jpeg_create_decompress(&d);
    Configure(&d, options);
  } else {
    reading->log += "configure failed\n";
    jpeg_destroy_decompress(&d);
    return;
  }
  for (size_t i = 0; i < streams.size(); ++i) {
    const int result = ReadOne(&d, &context, streams[i], options, suspending, &sources);
    // A tables-only result has already aborted: read the next stream straight on.
    if (result != input_result_at_end && i + 1 < streams.size()) jpeg_abort_decompress(&d);
  }
  jpeg_destroy_decompress(&d);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size <= kOptionBytes) return 0;
  const Options options = Decode(data);
  const uint8_t *stream = data + kOptionBytes;
  const size_t length = size - kOptionBytes;

  std::vector<Stream> streams;
  const size_t split = options.split ? options.split_at % length : 0;
  if (split > 0) {
    streams.push_back({stream, split});
    streams.push_back({stream + split, length - split});
  } else {
    streams.push_back({stream, length});
  }
  if (options.reread) streams.push_back(streams.back());

  Reading memory;
  Read(streams, options, false, &memory);
  Reading suspending;
  Read(streams, options, true, &suspending);
  if (suspending.log != memory.log || suspending.warnings != memory.warnings) {
    std::fprintf(stderr, "suspending reading differs:\n--- memory\n%s--- suspending\n%s",
                 memory.log.c_str(), suspending.log.c_str());
    __builtin_trap();
  }
  return 0;
}
