// libFuzzer target: lossless transcoding of arbitrary bytes. The first two
// input bytes choose the output mode (see Mode); the rest is the stream. Its
// coefficients are read with jpeg_read_coefficients, written again with
// jpeg_copy_critical_parameters and jpeg_write_coefficients into memory, and
// read back. Any step may refuse the input with an error; but after a
// successful write the stream must read back without an error, and every
// real block (block rows x block columns of each component) must equal the
// source's at every position the block size codes.
//
// Streams whose image holds more than 2^22 samples or 2^20 coefficient
// blocks are skipped after the header (JpegCaps.h), so that a run tests the
// library and not the machine's memory.
//
// Built for both precisions (jpeg_transcode_fuzzer, jpeg12_transcode_fuzzer).
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "JpegCaps.h"
#include "dctcodec.h"

namespace {

// Output mode drawn from the first two input bytes.
struct Mode {
  bool progressive;     // jpeg_simple_progression
  bool arithmetic;
  bool optimize;
  uint32_t restart_interval;
  int restart_rows;
  bool separate_scans;  // one sequential scan per component

  explicit Mode(const uint8_t *b) {
    progressive = (b[0] & 0x01) != 0;
    arithmetic = (b[0] & 0x02) != 0;
    optimize = (b[0] & 0x04) != 0;
    const int restarts = (b[0] >> 3) & 3;
    restart_interval = restarts == 1 ? 1u + b[1] : 0u;
    restart_rows = restarts == 2 ? 1 + (b[1] & 3) : 0;
    separate_scans = (b[0] & 0x20) != 0;
  }
};

struct Trap {
  jpeg_error_manager errors;  // first: the objects' error_manager points here
  std::jmp_buf jump;
};

void ErrorExit(jpeg_common_object *object) {
  std::longjmp(reinterpret_cast<Trap *>(object->error_manager)->jump, 1);
}

void EmitMessage(jpeg_common_object *object, int) {
  char text[jpeg_message_buffer_size];
  object->error_manager->format_message(object, text);  // every message must format
}

// One decompression object with its own trap, reading from memory.
struct Reader {
  Trap trap;
  jpeg_decompress_object d;
  jpeg_virt_barray **arrays = nullptr;
};

void InitTrap(Trap *trap) {
  jpeg_std_error(&trap->errors);
  trap->errors.error_exit = ErrorExit;
  trap->errors.emit_message = EmitMessage;
}

// Reads the stream's coefficients into r (false on any error or a skipped
// image). r->d stays alive for the caller, who destroys it.
bool ReadCoefficients(Reader *r, const uint8_t *stream, size_t length) {
  InitTrap(&r->trap);
  std::memset(&r->d, 0, sizeof r->d);
  r->d.error_manager = &r->trap.errors;
  if (setjmp(r->trap.jump) != 0) return false;
  jpeg_create_decompress(&r->d);
  jpeg_mem_src(&r->d, stream, static_cast<unsigned long>(length));
  if (jpeg_read_header(&r->d, 1) != input_result_at_scan) return false;
  if (!fuzz::ImageWithinCaps(r->d)) return false;
  r->arrays = jpeg_read_coefficients(&r->d);
  return r->arrays != nullptr;
}

// Writes the source's coefficients in mode m to *buffer, *size (malloc'd by
// the memory destination, the caller frees it); false on any error.
bool Transcode(Reader *source, const Mode &m, unsigned char **buffer, unsigned long *size) {
  Trap trap;
  InitTrap(&trap);
  jpeg_compress_object c;
  std::memset(&c, 0, sizeof c);
  c.error_manager = &trap.errors;
  jpeg_scan_record scans[component_limit];
  bool ok = false;
  if (setjmp(trap.jump) == 0) {
    jpeg_create_compress(&c);
    jpeg_mem_dest(&c, buffer, size);
    jpeg_copy_critical_parameters(&source->d, &c);
    c.arithmetic_coding = m.arithmetic;
    c.optimize_huffman = m.optimize;
    c.restart_interval = m.restart_interval;
    c.restart_rows = m.restart_rows;
    if (m.progressive) {
      jpeg_simple_progression(&c);
    } else if (m.separate_scans) {
      for (int ci = 0; ci < c.component_count; ++ci)
        scans[ci] = jpeg_scan_record{1, {ci, 0, 0, 0}, 0, 63, 0, 0};
      c.scan_script = scans;
      c.scan_count = c.component_count;
    }
    jpeg_write_coefficients(&c, source->arrays);
    jpeg_finish_compress(&c);
    ok = true;
  }
  jpeg_destroy_compress(&c);  // frees an unfinished memory buffer
  return ok;
}

// Whether every real block of every component of b equals a's at each
// position the block size codes. (Below 8 x 8, a corrupt run that overshoots
// the block is stored by the decoder at position 63, which no stream of that
// block size can carry.)
bool SameRealBlocks(Reader *a, Reader *b) {
  // Either object's array access may raise through its own trap.
  if (setjmp(a->trap.jump) != 0) return false;
  if (setjmp(b->trap.jump) != 0) return false;
  if (a->d.component_count != b->d.component_count) return false;
  for (int ci = 0; ci < a->d.component_count; ++ci) {
    const jpeg_component_record &ca = a->d.components[ci];
    const jpeg_component_record &cb = b->d.components[ci];
    if (ca.block_rows != cb.block_rows || ca.block_columns != cb.block_columns) return false;
    for (uint32_t row = 0; row < ca.block_rows; ++row) {
      jpeg_block_array ra =
          a->d.memory_manager->access_virt_barray(reinterpret_cast<jpeg_common_object *>(&a->d),
                                                  a->arrays[ci], row, 1, 0);
      jpeg_block_array rb =
          b->d.memory_manager->access_virt_barray(reinterpret_cast<jpeg_common_object *>(&b->d),
                                                  b->arrays[ci], row, 1, 0);
      for (uint32_t column = 0; column < ca.block_columns; ++column)
        for (int k = 0; k <= a->d.last_coef_index; ++k) {
          const int position = a->d.natural_order[k];
          if (ra[0][column][position] != rb[0][column][position]) return false;
        }
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 3) return 0;
  const Mode mode(data);
  Reader *source = new Reader;
  if (ReadCoefficients(source, data + 2, size - 2)) {
    unsigned char *buffer = nullptr;
    unsigned long length = 0;
    if (Transcode(source, mode, &buffer, &length)) {
      Reader *back = new Reader;
      if (!ReadCoefficients(back, buffer, length)) {
        std::fprintf(stderr, "the transcoded stream does not read back\n");
        __builtin_trap();
      }
      if (!SameRealBlocks(source, back)) {
        std::fprintf(stderr, "the transcoded stream reads back other blocks\n");
        __builtin_trap();
      }
      jpeg_destroy_decompress(&back->d);
      delete back;
    }
    std::free(buffer);
  }
  jpeg_destroy_decompress(&source->d);
  delete source;
  return 0;
}
