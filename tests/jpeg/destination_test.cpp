// The stdio and memory destinations, driven directly the way every writer
// drives a destination: store at next_byte, and empty the buffer when
// bytes_free reaches 0.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "compress_object_support.h"

namespace {

uint8_t PatternByte(size_t i) { return static_cast<uint8_t>(i * 7 + 3); }

// Writes count bytes of the pattern into the object's destination, starting
// at pattern position first.
void Put(jpeg_compress_object *object, size_t count, size_t first = 0) {
  jpeg_data_destination *d = object->destination;
  for (size_t i = 0; i < count; ++i) {
    *d->next_byte++ = PatternByte(first + i);
    if (--d->bytes_free == 0) ASSERT_TRUE(d->empty_output_buffer(object));
  }
}

bool IsPattern(const uint8_t *bytes, size_t count, size_t first = 0) {
  for (size_t i = 0; i < count; ++i)
    if (bytes[i] != PatternByte(first + i)) return false;
  return true;
}

struct DestinationFixture : CompressFixture {
  DestinationFixture() {
    SetImage(16, 16, 1, colorspace_grayscale);
    Defaults();
  }
};

#ifdef __GLIBC__
// A stream whose writes are recorded: the size of each write reaching it and
// the bytes. With fail set, every write fails.
struct RecordingStream {
  std::vector<size_t> writes;
  Bytes bytes;
  bool fail = false;
  FILE *file = nullptr;

  explicit RecordingStream(bool buffered) {
    cookie_io_functions_t io = {};
    io.write = [](void *cookie, const char *data, size_t size) -> ssize_t {
      RecordingStream *self = static_cast<RecordingStream *>(cookie);
      if (self->fail) return 0;
      self->writes.push_back(size);
      self->bytes.insert(self->bytes.end(), data, data + size);
      return static_cast<ssize_t>(size);
    };
    file = fopencookie(this, "w", io);
    if (buffered)
      setvbuf(file, nullptr, _IOFBF, 1 << 20);  // holds everything until a flush
    else
      setvbuf(file, nullptr, _IONBF, 0);
  }
  ~RecordingStream() {
    fail = false;
    if (file != nullptr) std::fclose(file);
  }
};

TEST(StdioDestination, WritesWholeBuffersThenTheRest) {
  DestinationFixture f;
  RecordingStream stream(false);
  JPEG_EXPECT_NO_ERROR(f.trap, jpeg_stdio_dest(&f.object, stream.file));
  JPEG_EXPECT_NO_ERROR(f.trap, f.object.destination->init_destination(&f.object));
  EXPECT_EQ(f.object.destination->bytes_free, 4096u);
  JPEG_EXPECT_NO_ERROR(f.trap, Put(&f.object, 10000));
  EXPECT_EQ(stream.writes, (std::vector<size_t>{4096, 4096}));
  JPEG_EXPECT_NO_ERROR(f.trap, f.object.destination->term_destination(&f.object));
  EXPECT_EQ(stream.writes, (std::vector<size_t>{4096, 4096, 1808}));
  ASSERT_EQ(stream.bytes.size(), 10000u);
  EXPECT_TRUE(IsPattern(stream.bytes.data(), 10000));
}

TEST(StdioDestination, TermFlushesTheStream) {
  DestinationFixture f;
  RecordingStream stream(true);
  JPEG_EXPECT_NO_ERROR(f.trap, jpeg_stdio_dest(&f.object, stream.file));
  JPEG_EXPECT_NO_ERROR(f.trap, f.object.destination->init_destination(&f.object));
  JPEG_EXPECT_NO_ERROR(f.trap, Put(&f.object, 5000));
  EXPECT_TRUE(stream.bytes.empty());  // still in the stream's own buffer
  JPEG_EXPECT_NO_ERROR(f.trap, f.object.destination->term_destination(&f.object));
  EXPECT_EQ(stream.bytes.size(), 5000u);
}

TEST(StdioDestination, WriteErrors) {
  {
    DestinationFixture f;
    RecordingStream stream(false);
    stream.fail = true;
    JPEG_EXPECT_NO_ERROR(f.trap, jpeg_stdio_dest(&f.object, stream.file));
    JPEG_EXPECT_NO_ERROR(f.trap, f.object.destination->init_destination(&f.object));
    JPEG_EXPECT_ERROR(f.trap, Put(&f.object, 4096), ERR_OUTPUT_FILE_WRITE);
    EXPECT_STREQ(f.trap.message, "Output file write error --- out of disk space?");
  }
  {
    // A failure that shows only when the stream is flushed.
    DestinationFixture f;
    RecordingStream stream(true);
    stream.fail = true;
    JPEG_EXPECT_NO_ERROR(f.trap, jpeg_stdio_dest(&f.object, stream.file));
    JPEG_EXPECT_NO_ERROR(f.trap, f.object.destination->init_destination(&f.object));
    JPEG_EXPECT_NO_ERROR(f.trap, Put(&f.object, 100));
    JPEG_EXPECT_ERROR(f.trap, f.object.destination->term_destination(&f.object), ERR_OUTPUT_FILE_WRITE);
  }
}
#endif  // __GLIBC__

TEST(StdioDestination, EmptyStreamWritesNothing) {
  DestinationFixture f;
  FILE *file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  JPEG_EXPECT_NO_ERROR(f.trap, jpeg_stdio_dest(&f.object, file));
  JPEG_EXPECT_NO_ERROR(f.trap, f.object.destination->init_destination(&f.object));
  JPEG_EXPECT_NO_ERROR(f.trap, f.object.destination->term_destination(&f.object));
  EXPECT_EQ(std::ftell(file), 0L);
  std::fclose(file);
}

TEST(StdioDestination, RecordIsReusedAndItsBufferBelongsToTheImage) {
  DestinationFixture f;
  FILE *file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  JPEG_EXPECT_NO_ERROR(f.trap, jpeg_stdio_dest(&f.object, file));
  jpeg_data_destination *record = f.object.destination;
  JPEG_EXPECT_NO_ERROR(f.trap, jpeg_stdio_dest(&f.object, file));
  EXPECT_EQ(f.object.destination, record);
  EXPECT_EQ(f.ImagePoolBlocks(), 0u);
  JPEG_EXPECT_NO_ERROR(f.trap, f.object.destination->init_destination(&f.object));
  EXPECT_GT(f.ImagePoolBlocks(), 0u);
  jpeg_abort_compress(&f.object);
  EXPECT_EQ(f.ImagePoolBlocks(), 0u);
  EXPECT_EQ(f.object.destination, record);  // the record lives in object_pool
  std::fclose(file);
}

TEST(Installers, ARecordOfAnotherKindIsReplacedNotReused) {
  DestinationFixture f;
  f.UseSink();
  jpeg_data_destination *host = f.object.destination;
  FILE *file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  JPEG_EXPECT_NO_ERROR(f.trap, jpeg_stdio_dest(&f.object, file));
  EXPECT_NE(f.object.destination, host);
  EXPECT_EQ(f.sink.pub.init_destination, &ByteSink::Init);  // the host's record untouched
  jpeg_data_destination *stdio = f.object.destination;

  unsigned char *buffer = nullptr;
  unsigned long size = 0;
  JPEG_EXPECT_NO_ERROR(f.trap, jpeg_mem_dest(&f.object, &buffer, &size));
  EXPECT_NE(f.object.destination, stdio);
  jpeg_data_destination *memory = f.object.destination;
  ASSERT_NE(buffer, nullptr);
  // Leaving the memory destination frees its unused buffer.
  JPEG_EXPECT_NO_ERROR(f.trap, jpeg_stdio_dest(&f.object, file));
  EXPECT_NE(f.object.destination, memory);
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(size, 0u);
  std::fclose(file);
}

// ---- Memory --------------------------------------------------------------------------

struct Growth {
  size_t host_size;  // 0: no buffer of the host's
  size_t stream;
  size_t final_capacity;
  bool host_buffer_kept;
};

TEST(MemoryDestination, GrowsByDoublingAndHandsOverTheLastBuffer) {
  const Growth cases[] = {
      {0, 5000, 8192, false},       // 4096 doubled once
      {0, 4095, 4096, false},
      {0, 4096, 8192, false},       // the buffer is emptied as soon as it is full
      {100000, 3000, 100000, true}, // the host's own buffer is large enough
      {1000, 3000, 4000, false},    // 1000 doubled twice
  };
  for (const Growth &c : cases) {
    DestinationFixture f;
    std::vector<uint8_t> host(c.host_size + 1, 0xee);
    unsigned char *buffer = c.host_size ? host.data() : nullptr;
    unsigned long size = c.host_size;
    JPEG_EXPECT_NO_ERROR(f.trap, jpeg_mem_dest(&f.object, &buffer, &size));
    JPEG_EXPECT_NO_ERROR(f.trap, f.object.destination->init_destination(&f.object));
    size_t largest = 0;
    for (size_t i = 0; i < c.stream; ++i) {
      JPEG_EXPECT_NO_ERROR(f.trap, Put(&f.object, 1, i));
      // The host's pointer and size follow each new buffer at once.
      ASSERT_NE(buffer, nullptr);
      ASSERT_TRUE(IsPattern(buffer, i + 1)) << "after " << i + 1 << " bytes";
      if (size > largest) largest = size;
    }
    EXPECT_EQ(largest, c.final_capacity) << c.host_size << " " << c.stream;
    JPEG_EXPECT_NO_ERROR(f.trap, f.object.destination->term_destination(&f.object));
    EXPECT_EQ(size, c.stream);
    EXPECT_TRUE(IsPattern(buffer, c.stream));
    EXPECT_EQ(buffer == host.data(), c.host_buffer_kept);
    EXPECT_EQ(host[c.host_size], 0xee);  // never written past the host's size
    jpeg_destroy_compress(&f.object);
    if (!c.host_buffer_kept) std::free(buffer);  // the library's buffer is now the host's
  }
}

TEST(MemoryDestination, NullPointersAreRefused) {
  DestinationFixture f;
  unsigned char *buffer = nullptr;
  unsigned long size = 0;
  JPEG_EXPECT_ERROR(f.trap, jpeg_mem_dest(&f.object, nullptr, &size), ERR_BUFFER_TOO_SMALL);
  EXPECT_STREQ(f.trap.message, "Buffer passed to JPEG library is too small");
  JPEG_EXPECT_ERROR(f.trap, jpeg_mem_dest(&f.object, &buffer, nullptr), ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(f.object.destination, nullptr);
}

TEST(MemoryDestination, EachImageStartsFromTheHostsPointers) {
  DestinationFixture f;
  unsigned char *buffer = nullptr;
  unsigned long size = 0;
  JPEG_EXPECT_NO_ERROR(f.trap, jpeg_mem_dest(&f.object, &buffer, &size));
  jpeg_data_destination *d = f.object.destination;
  JPEG_EXPECT_NO_ERROR(f.trap, d->init_destination(&f.object));
  JPEG_EXPECT_NO_ERROR(f.trap, Put(&f.object, 5000));
  JPEG_EXPECT_NO_ERROR(f.trap, d->term_destination(&f.object));
  unsigned char *first = buffer;
  ASSERT_EQ(size, 5000u);

  // The host keeps its pointers: the next stream is written from the start
  // of that buffer (its size now the first stream's length), not after it.
  JPEG_EXPECT_NO_ERROR(f.trap, d->init_destination(&f.object));
  EXPECT_EQ(d->next_byte, first);
  EXPECT_EQ(d->bytes_free, 5000u);
  JPEG_EXPECT_NO_ERROR(f.trap, Put(&f.object, 300, 1000));
  JPEG_EXPECT_NO_ERROR(f.trap, d->term_destination(&f.object));
  EXPECT_EQ(buffer, first);
  EXPECT_EQ(size, 300u);
  EXPECT_TRUE(IsPattern(buffer, 300, 1000));

  // The host takes the buffer and clears its pointers: a fresh one.
  std::free(first);
  buffer = nullptr;
  size = 0;
  JPEG_EXPECT_NO_ERROR(f.trap, d->init_destination(&f.object));
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(size, 4096u);
  JPEG_EXPECT_NO_ERROR(f.trap, Put(&f.object, 10));
  JPEG_EXPECT_NO_ERROR(f.trap, d->term_destination(&f.object));
  EXPECT_EQ(size, 10u);
  jpeg_destroy_compress(&f.object);
  std::free(buffer);
}

TEST(MemoryDestination, AHostBufferIsNeverFreed) {
  DestinationFixture f;
  unsigned char *own = static_cast<unsigned char *>(std::malloc(100));
  unsigned char *buffer = own;
  unsigned long size = 100;
  JPEG_EXPECT_NO_ERROR(f.trap, jpeg_mem_dest(&f.object, &buffer, &size));
  JPEG_EXPECT_NO_ERROR(f.trap, f.object.destination->init_destination(&f.object));
  JPEG_EXPECT_NO_ERROR(f.trap, Put(&f.object, 150));  // moves to a library buffer
  EXPECT_NE(buffer, own);
  EXPECT_EQ(size, 200u);
  EXPECT_TRUE(IsPattern(own, 100));
  jpeg_abort_compress(&f.object);  // frees the library's buffer only
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(size, 0u);
  own[99] = 1;  // still the host's
  std::free(own);
}

TEST(MemoryDestination, ReinstallingFreesAnUnusedBuffer) {
  DestinationFixture f;
  unsigned char *first = nullptr;
  unsigned long first_size = 0;
  JPEG_EXPECT_NO_ERROR(f.trap, jpeg_mem_dest(&f.object, &first, &first_size));
  ASSERT_NE(first, nullptr);
  jpeg_data_destination *record = f.object.destination;
  unsigned char *second = nullptr;
  unsigned long second_size = 0;
  JPEG_EXPECT_NO_ERROR(f.trap, jpeg_mem_dest(&f.object, &second, &second_size));
  EXPECT_EQ(f.object.destination, record);
  EXPECT_EQ(first, nullptr);
  EXPECT_EQ(first_size, 0u);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second_size, 4096u);
  // Same variables again: the buffer is replaced, nothing leaks.
  JPEG_EXPECT_NO_ERROR(f.trap, jpeg_mem_dest(&f.object, &second, &second_size));
  EXPECT_NE(second, nullptr);
  jpeg_destroy_compress(&f.object);
  EXPECT_EQ(second, nullptr);
}

TEST(MemoryDestination, AbortAfterAnErrorFreesTheGrownBuffer) {
  DestinationFixture f;
  unsigned char *buffer = nullptr;
  unsigned long size = 0;
  JPEG_EXPECT_NO_ERROR(f.trap, jpeg_mem_dest(&f.object, &buffer, &size));
  JPEG_EXPECT_NO_ERROR(f.trap, f.object.destination->init_destination(&f.object));
  JPEG_EXPECT_NO_ERROR(f.trap, Put(&f.object, 20000));
  EXPECT_EQ(size, 32768u);
  jpeg_abort_compress(&f.object);
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(size, 0u);
  // The destination is usable again for the next image.
  JPEG_EXPECT_NO_ERROR(f.trap, f.object.destination->init_destination(&f.object));
  JPEG_EXPECT_NO_ERROR(f.trap, Put(&f.object, 5));
  JPEG_EXPECT_NO_ERROR(f.trap, f.object.destination->term_destination(&f.object));
  EXPECT_EQ(size, 5u);
  jpeg_destroy_compress(&f.object);
  std::free(buffer);
}

}  // namespace
