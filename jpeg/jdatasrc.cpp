// Compressed-data sources: a caller's open stdio stream, or a memory buffer.
// Neither suspends: at the end of the data both supply an EOI marker with a
// warning, so a truncated stream still decodes as far as it goes.
#include <cstdio>
#include <cstring>

#include "dctcodec_internal.h"

namespace {

constexpr size_t input_buffer_size = 4096;

// Every record the library makes is one of these, so that either kind of
// source can take over a record the other made; the memory source leaves the
// stdio fields alone.
struct stdio_source {
  jpeg_data_source pub;
  FILE *input_file;
  uint8_t *io_buffer; // input_buffer_size bytes, made at the first stdio use
  jpeg_boolean at_file_start; // nothing read since init_source
};

// The EOI marker the memory source supplies once its buffer is used up.
const uint8_t mybuffer[2] = {0xFF, 0xD9};

void init_source(jpeg_decompress_object *object) {
  reinterpret_cast<stdio_source *>(object->source)->at_file_start = 1;
}

// The memory source has nothing to set up. It is installed with one of two
// operations that tell jpeg_stdio_src whether the record has room for the
// stdio fields: this one in a record the library made, the other in a host's
// own record, which jpeg_mem_src fills in where it is.
void init_mem_source(jpeg_decompress_object *) {}
void init_mem_source_in_host_record(jpeg_decompress_object *) {}

// A read error and the end of the file are told apart: the first ends the
// image, the second becomes an inserted EOI with a warning.
jpeg_boolean fill_input_buffer(jpeg_decompress_object *object) {
  stdio_source *source = reinterpret_cast<stdio_source *>(object->source);
  size_t count = std::fread(source->io_buffer, 1, input_buffer_size, source->input_file);
  if (count == 0) {
    if (std::ferror(source->input_file)) jerror_exit(object, ERR_INPUT_FILE_READ);
    if (source->at_file_start) jerror_exit(object, ERR_EMPTY_INPUT_FILE);
    jwarn(object, WARN_PREMATURE_END_JPEG_FILE);
    source->io_buffer[0] = 0xFF;
    source->io_buffer[1] = 0xD9;
    count = 2;
  }
  source->pub.next_byte = source->io_buffer;
  source->pub.bytes_available = count;
  source->at_file_start = 0;
  return 1;
}

// Called only once the caller's buffer is used up; every further call again
// finds an EOI marker.
jpeg_boolean fill_mem_input_buffer(jpeg_decompress_object *object) {
  jwarn(object, WARN_PREMATURE_END_JPEG_FILE);
  object->source->next_byte = mybuffer;
  object->source->bytes_available = sizeof mybuffer;
  return 1;
}

// Serves the library's sources, which never suspend; a suspension here could
// not be resumed, so it is an error rather than an endless loop.
void skip_input_data(jpeg_decompress_object *object, long count) {
  if (count <= 0) return;
  jpeg_data_source *source = object->source;
  unsigned long left = static_cast<unsigned long>(count);
  while (left > source->bytes_available) {
    left -= source->bytes_available;
    if (!jfill_input_buffer(object)) jerror_exit(object, ERR_SUSPENSION_NOT_ALLOWED);
  }
  source->next_byte += left;
  source->bytes_available -= left;
}

void term_source(jpeg_decompress_object *) {}

// A record that one of the two installers made (and so is a stdio_source);
// a host's own record may be smaller and is never written beyond its
// jpeg_data_source fields.
bool is_library_record(const jpeg_data_source *source) {
  return source->init_source == init_source || source->init_source == init_mem_source;
}

stdio_source *new_library_record(jpeg_decompress_object *object) {
  stdio_source *record = static_cast<stdio_source *>(object->memory_manager->alloc_small(
      jcommon(object), object_pool, sizeof(stdio_source)));
  std::memset(record, 0, sizeof *record);
  object->source = &record->pub;
  return record;
}

void install_operations(jpeg_data_source *source, void (*init)(jpeg_decompress_object *),
                        jpeg_boolean (*fill)(jpeg_decompress_object *)) {
  source->init_source = init;
  source->fill_input_buffer = fill;
  source->skip_input_data = skip_input_data;
  source->resync_to_restart = jpeg_resync_to_restart;
  source->term_source = term_source;
}

}  // namespace

void jpeg_stdio_src(jpeg_decompress_object *object, FILE *stream) {
  // A null stream (an unchecked failed open) would crash at the first read.
  if (stream == nullptr) jerror_exit(object, ERR_EMPTY_INPUT_FILE);
  // A host's record (or one jpeg_mem_src filled in for it) has no room for
  // the stdio fields: the stdio source gets a record of its own.
  stdio_source *source = object->source != nullptr && is_library_record(object->source)
                             ? reinterpret_cast<stdio_source *>(object->source)
                             : new_library_record(object);
  if (source->io_buffer == nullptr)
    source->io_buffer = static_cast<uint8_t *>(object->memory_manager->alloc_small(
        jcommon(object), object_pool, input_buffer_size));
  install_operations(&source->pub, init_source, fill_input_buffer);
  source->input_file = stream;
  source->pub.next_byte = nullptr;
  source->pub.bytes_available = 0;
}

void jpeg_mem_src(jpeg_decompress_object *object, const unsigned char *buffer,
                  unsigned long size) {
  if (buffer == nullptr || size == 0) jerror_exit(object, ERR_EMPTY_INPUT_FILE);
  // Any record already installed is reused, a host's own included; only its
  // jpeg_data_source fields are written.
  if (object->source == nullptr) new_library_record(object);
  jpeg_data_source *source = object->source;
  install_operations(source,
                     is_library_record(source) ? init_mem_source : init_mem_source_in_host_record,
                     fill_mem_input_buffer);
  source->next_byte = buffer;
  source->bytes_available = size;
}
