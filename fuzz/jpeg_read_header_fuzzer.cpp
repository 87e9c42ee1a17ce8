// libFuzzer target: jpeg_read_header (and jpeg_calc_output_dimensions) on
// arbitrary bytes. The first input byte chooses the reading options (saved
// markers and their limits, trace level, output scale); the rest is the
// stream. Small inputs are also read through a source that suspends on every
// other refill and hands over one byte at a time, and both readings must
// agree: same result, same header, same saved markers, same warnings.
//
// Built for both precisions (jpeg_read_header_fuzzer, jpeg12_read_header_fuzzer).
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dctcodec.h"
#include "suspending_source.h"

namespace {

struct Reading {
  int result = -1;  // jpeg_read_header's result, -1 after an error
  int error = 0;
  std::string header;
  std::vector<std::string> warnings;
};

struct Context {
  jpeg_error_manager errors;  // first: the object's error_manager points here
  std::jmp_buf jump;
  Reading *reading;
};

void ErrorExit(jpeg_common_object *object) {
  Context *context = reinterpret_cast<Context *>(object->error_manager);
  context->reading->error = object->error_manager->message_code;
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
  std::snprintf(line, sizeof line, "%u %u %d %d %d %d %d %d %d %d %d %u %u %d %d %d\n",
                d.image_columns, d.image_rows, d.component_count, d.sample_precision,
                d.stream_colorspace, d.output_colorspace, d.block_size, d.progressive_frame,
                d.arithmetic_coding, d.has_jfif_marker, d.has_adobe_marker, d.restart_interval,
                d.output_columns, d.output_rows, d.scan_component_count, d.Se);
  out += line;
  for (int i = 0; d.components != nullptr && i < d.component_count && i < 256; ++i) {
    const jpeg_component_record &c = d.components[i];
    std::snprintf(line, sizeof line, "c %d %d %d %d %d %d %u %u\n", c.id, c.h_sampling,
                  c.v_sampling, c.quant_table_index, c.dc_table_index, c.ac_table_index,
                  c.sampled_columns, c.sampled_rows);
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

void Configure(jpeg_decompress_object *d, uint8_t options) {
  if (options & 0x01) {
    const unsigned int limit = (options & 0x02) ? 0xFFFF : (options >> 4);
    jpeg_save_markers(d, 0xFE, limit);
    for (int code = 0xE0; code <= 0xEF; ++code) jpeg_save_markers(d, code, limit);
  }
  d->error_manager->trace_threshold = (options >> 2) & 3;
}

// One reading of stream; the source is the memory source or, with
// suspending, the suspending source.
void Read(const uint8_t *stream, size_t length, uint8_t options, bool suspending,
          Reading *reading) {
  Context context;
  jpeg_std_error(&context.errors);
  context.errors.error_exit = ErrorExit;
  context.errors.emit_message = EmitMessage;
  context.reading = reading;
  jpeg_decompress_object d;
  std::memset(&d, 0, sizeof d);
  d.error_manager = &context.errors;
  SuspendingSource *volatile source = nullptr;  // read again after longjmp
  if (setjmp(context.jump) == 0) {
    jpeg_create_decompress(&d);
    Configure(&d, options);
    if (suspending) {
      source = new SuspendingSource(stream, length);
      d.source = &source->pub;
    } else {
      jpeg_mem_src(&d, stream, static_cast<unsigned long>(length));
    }
    do {
      reading->result = jpeg_read_header(&d, 1);
    } while (reading->result == input_result_suspended);
    d.scale_numerator = 1 + (options >> 4);
    jpeg_calc_output_dimensions(&d);
  } else {
    reading->result = -1;
  }
  reading->header = Summary(d);
  jpeg_destroy_decompress(&d);
  delete source;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  const uint8_t options = data[0];
  const uint8_t *stream = data + 1;
  const size_t length = size - 1;

  Reading memory;
  Read(stream, length, options, false, &memory);
  // One byte per refill re-parses each marker once per byte: keep it small.
  if (length <= 512) {
    Reading suspending;
    Read(stream, length, options, true, &suspending);
    if (suspending.result != memory.result || suspending.error != memory.error ||
        suspending.header != memory.header || suspending.warnings != memory.warnings) {
      std::fprintf(stderr, "suspending reading differs: result %d/%d error %d/%d\n",
                   suspending.result, memory.result, suspending.error, memory.error);
      __builtin_trap();
    }
  }
  return 0;
}
