// The library's two destinations: a host's standard I/O stream, and memory
// that grows as the stream does. Neither suspends.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dctcodec_internal.h"

namespace {

constexpr size_t output_buffer_size = 4096;

// ---- Standard I/O stream ----------------------------------------------------

struct stdio_destination {
  jpeg_data_destination pub;
  FILE *output_file;   // the host's open stream
  uint8_t *io_buffer;  // output_buffer_size bytes in image_pool
};

stdio_destination *stdio_of(jpeg_compress_object *object) {
  return reinterpret_cast<stdio_destination *>(object->destination);
}

void stdio_init_destination(jpeg_compress_object *object) {
  stdio_destination *destination = stdio_of(object);
  destination->io_buffer = static_cast<uint8_t *>(object->memory_manager->alloc_small(
      jcommon(object), image_pool, output_buffer_size));
  destination->pub.next_byte = destination->io_buffer;
  destination->pub.bytes_free = output_buffer_size;
}

jpeg_boolean stdio_empty_output_buffer(jpeg_compress_object *object) {
  stdio_destination *destination = stdio_of(object);
  if (std::fwrite(destination->io_buffer, 1, output_buffer_size, destination->output_file) !=
      output_buffer_size)
    jerror_exit(object, ERR_OUTPUT_FILE_WRITE);
  destination->pub.next_byte = destination->io_buffer;
  destination->pub.bytes_free = output_buffer_size;
  return 1;
}

void stdio_term_destination(jpeg_compress_object *object) {
  stdio_destination *destination = stdio_of(object);
  const size_t count = output_buffer_size - destination->pub.bytes_free;
  if (count > 0 &&
      std::fwrite(destination->io_buffer, 1, count, destination->output_file) != count)
    jerror_exit(object, ERR_OUTPUT_FILE_WRITE);
  std::fflush(destination->output_file);
  if (std::ferror(destination->output_file)) jerror_exit(object, ERR_OUTPUT_FILE_WRITE);
}

// ---- Memory -------------------------------------------------------------------
//
// The buffer being written is always the host's too: *caller_buffer and
// *caller_size follow every change of buffer at once, so the host never holds
// a buffer the library has freed. A buffer the library allocated (owned_buffer)
// stays the library's while its stream is unfinished: abort and destroy free
// it and clear the host's pointer and size. When the stream is finished the
// buffer is handed over and becomes the host's to free.

struct memory_destination {
  jpeg_data_destination pub;
  unsigned char **caller_buffer;
  unsigned long *caller_size;
  uint8_t *owned_buffer;    // allocated here and not handed over yet, or null
  uint8_t *current_buffer;  // the buffer being written
  size_t current_size;      // its size
};

memory_destination *memory_of(jpeg_compress_object *object) {
  return reinterpret_cast<memory_destination *>(object->destination);
}

jpeg_boolean memory_empty_output_buffer(jpeg_compress_object *object);

bool is_memory_destination(const jpeg_data_destination *destination) {
  return destination != nullptr && destination->empty_output_buffer == memory_empty_output_buffer;
}
bool is_stdio_destination(const jpeg_data_destination *destination) {
  return destination != nullptr && destination->empty_output_buffer == stdio_empty_output_buffer;
}

// The largest buffer the host's size field can describe.
constexpr size_t largest_memory_buffer =
    sizeof(unsigned long) < sizeof(size_t) ? static_cast<size_t>(ULONG_MAX) : SIZE_MAX;

// Frees the buffer of an unfinished stream; the host's pointer and size are
// cleared when they still describe it.
void release_owned_buffer(memory_destination *destination) {
  if (destination->owned_buffer == nullptr) return;
  if (*destination->caller_buffer == destination->owned_buffer) {
    *destination->caller_buffer = nullptr;
    *destination->caller_size = 0;
  }
  if (destination->current_buffer == destination->owned_buffer) {
    destination->current_buffer = nullptr;
    destination->current_size = 0;
    destination->pub.next_byte = nullptr;
    destination->pub.bytes_free = 0;
  }
  std::free(destination->owned_buffer);
  destination->owned_buffer = nullptr;
}

// Called by jpeg_abort and jpeg_destroy before the pools are freed.
void release_memory_destination(jpeg_common_object *object) {
  if (object->is_decompress) return;
  jpeg_compress_object *compress = reinterpret_cast<jpeg_compress_object *>(object);
  if (is_memory_destination(compress->destination)) release_owned_buffer(memory_of(compress));
}

// Starts writing at the host's buffer; a null buffer or a size of 0 gets a
// new buffer of output_buffer_size bytes.
void start_from_caller_buffer(jpeg_compress_object *object, int allocation_case) {
  memory_destination *destination = memory_of(object);
  // A buffer of ours that the host no longer holds, or holds as empty, would
  // be lost: free it before anything else.
  if (destination->owned_buffer != nullptr &&
      (*destination->caller_buffer != destination->owned_buffer || *destination->caller_size == 0))
    release_owned_buffer(destination);
  if (*destination->caller_buffer == nullptr || *destination->caller_size == 0) {
    uint8_t *buffer = static_cast<uint8_t *>(std::malloc(output_buffer_size));
    if (buffer == nullptr) jerror_exit(object, ERR_INSUFFICIENT_MEMORY, allocation_case);
    destination->owned_buffer = buffer;
    *destination->caller_buffer = buffer;
    *destination->caller_size = output_buffer_size;
  }
  destination->current_buffer = destination->pub.next_byte = *destination->caller_buffer;
  destination->current_size = destination->pub.bytes_free = *destination->caller_size;
}

// Each stream starts from the host's pointers again, never after the end of
// the previous one.
void memory_init_destination(jpeg_compress_object *object) {
  start_from_caller_buffer(object, 10);
}

jpeg_boolean memory_empty_output_buffer(jpeg_compress_object *object) {
  memory_destination *destination = memory_of(object);
  const size_t old_size = destination->current_size;
  if (old_size > largest_memory_buffer / 2) jerror_exit(object, ERR_INSUFFICIENT_MEMORY, 11);
  const size_t new_size = old_size * 2;
  uint8_t *buffer = static_cast<uint8_t *>(std::malloc(new_size));
  if (buffer == nullptr) jerror_exit(object, ERR_INSUFFICIENT_MEMORY, 11);
  std::memcpy(buffer, destination->current_buffer, old_size);
  // Never the host's own buffer: only one this destination allocated.
  std::free(destination->owned_buffer);
  destination->owned_buffer = buffer;
  destination->current_buffer = buffer;
  destination->current_size = new_size;
  destination->pub.next_byte = buffer + old_size;
  destination->pub.bytes_free = old_size;
  *destination->caller_buffer = buffer;
  *destination->caller_size = static_cast<unsigned long>(new_size);
  return 1;
}

// Hands the finished stream to the host: its buffer and its length.
void memory_term_destination(jpeg_compress_object *object) {
  memory_destination *destination = memory_of(object);
  *destination->caller_buffer = destination->current_buffer;
  *destination->caller_size =
      static_cast<unsigned long>(destination->current_size - destination->pub.bytes_free);
  destination->owned_buffer = nullptr;
}

}  // namespace

void jpeg_stdio_dest(jpeg_compress_object *object, FILE *stream) {
  // Reuse a record of an earlier call; any other record (the memory
  // destination's or a host's) is left alone and a new one is made.
  if (!is_stdio_destination(object->destination)) {
    if (is_memory_destination(object->destination)) release_owned_buffer(memory_of(object));
    object->destination = static_cast<jpeg_data_destination *>(object->memory_manager->alloc_small(
        jcommon(object), object_pool, sizeof(stdio_destination)));
    std::memset(object->destination, 0, sizeof(stdio_destination));
  }
  stdio_destination *destination = stdio_of(object);
  destination->pub.init_destination = stdio_init_destination;
  destination->pub.empty_output_buffer = stdio_empty_output_buffer;
  destination->pub.term_destination = stdio_term_destination;
  destination->output_file = stream;
}

void jpeg_mem_dest(jpeg_compress_object *object, unsigned char **buffer, unsigned long *size) {
  if (buffer == nullptr || size == nullptr) jerror_exit(object, ERR_BUFFER_TOO_SMALL);
  if (is_memory_destination(object->destination)) {
    // A buffer the previous call allocated and no stream finished.
    release_owned_buffer(memory_of(object));
  } else {
    object->destination = static_cast<jpeg_data_destination *>(object->memory_manager->alloc_small(
        jcommon(object), object_pool, sizeof(memory_destination)));
    std::memset(object->destination, 0, sizeof(memory_destination));
    reinterpret_cast<memory_manager_record *>(object->memory_manager)->release_outside_pools =
        release_memory_destination;
  }
  memory_destination *destination = memory_of(object);
  destination->pub.init_destination = memory_init_destination;
  destination->pub.empty_output_buffer = memory_empty_output_buffer;
  destination->pub.term_destination = memory_term_destination;
  destination->caller_buffer = buffer;
  destination->caller_size = size;
  destination->owned_buffer = nullptr;
  start_from_caller_buffer(object, 10);
}
