// Internal interface of the JPEG library (not installed): the message-raising
// helpers, the memory manager's own records, and the operation records of
// every module hung on the two objects. A module's source extends its record
// by embedding it as the first member of a larger record of its own.
//
// error_exit may leave by longjmp, so no frame that an error can cross may
// hold an object with a non-trivial destructor: modules are plain records,
// memory comes from the memory manager's pools.
#ifndef DCTCODEC_INTERNAL_H
#define DCTCODEC_INTERNAL_H

#ifndef __cplusplus
#error "dctcodec_internal.h is for the library's C++ sources"
#endif

#include <cstdlib>
#include <cstring>

#include "dctcodec.h"

// The SSE2 kernels: built where the compiler targets SSE2 (every x86-64),
// unless the build asks for the plain paths alone (DCTCODEC_PORTABLE, set by
// the project's RAVU_PORTABLE option). Every vector path tests this macro.
#if !defined(DCTCODEC_PORTABLE) && \
    (defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2))
#define DCTCODEC_SSE2 1
#else
#define DCTCODEC_SSE2 0
#endif

// ---- Either object as the common object --------------------------------------
inline jpeg_common_object *jcommon(jpeg_common_object *object) { return object; }
inline jpeg_common_object *jcommon(jpeg_compress_object *object) {
  return reinterpret_cast<jpeg_common_object *>(object);
}
inline jpeg_common_object *jcommon(jpeg_decompress_object *object) {
  return reinterpret_cast<jpeg_common_object *>(object);
}

// ---- Raising messages ----------------------------------------------------------
// Errors store the code and up to eight integer parameters (or one text) in
// the error manager and call error_exit, which does not return:
//   jerror_exit(object, ERR_BOGUS_DQT_INDEX, slot);
//   jerror_exit(object, ERR_WRONG_LIBRARY_VERSION, library_version, version);
//   jerror_exit_text(object, ERR_STRUCTURE_BEFORE_SOF, "SOS");
// Warnings go to emit_message with level -1, trace messages with their level:
//   jwarn(object, WARN_TOO_MANY_SCANLINES);
//   jtrace(object, 1, TRACE_DEFINE_HUFFMAN_TABLE, index);
// Parameters beyond those given are zero. Any integer type is accepted and
// stored as a signed 32-bit value (a "%u" format shows the same 32 bits).
// Call-sequence steps refuse the wrong state with
//   if (object->state != state_compress_idle) jrefuse_state(object);

namespace dctcodec_detail {
template <typename... Params>
inline void store_params(jpeg_error_manager *errors, int code, Params... params) {
  static_assert(sizeof...(Params) <= 8, "at most eight message parameters");
  errors->message_code = code;
  const int32_t values[8 + 1] = {static_cast<int32_t>(params)...};
  for (int i = 0; i < 8; ++i) errors->message_params.integers[i] = values[i];
}
inline void store_text(jpeg_error_manager *errors, int code, const char *text) {
  errors->message_code = code;
  // At most message_text_param_size - 1 bytes of the text, always terminated.
  size_t length = 0;
  if (text != nullptr)
    while (length + 1 < static_cast<size_t>(message_text_param_size) && text[length] != '\0')
      ++length;
  if (length > 0) std::memcpy(errors->message_params.text, text, length);
  errors->message_params.text[length] = '\0';
}
// A host's error_exit that returns breaks the library's contract: the raiser
// cannot go on, so the process stops here rather than run on corrupt state.
[[noreturn]] inline void exit_returned() { std::abort(); }
}  // namespace dctcodec_detail

template <typename Object, typename... Params>
[[noreturn]] inline void jerror_exit(Object *object, int code, Params... params) {
  jpeg_common_object *common = jcommon(object);
  dctcodec_detail::store_params(common->error_manager, code, params...);
  common->error_manager->error_exit(common);
  dctcodec_detail::exit_returned();
}

template <typename Object>
[[noreturn]] inline void jerror_exit_text(Object *object, int code, const char *text) {
  jpeg_common_object *common = jcommon(object);
  dctcodec_detail::store_text(common->error_manager, code, text);
  common->error_manager->error_exit(common);
  dctcodec_detail::exit_returned();
}

template <typename Object, typename... Params>
inline void jwarn(Object *object, int code, Params... params) {
  jpeg_common_object *common = jcommon(object);
  dctcodec_detail::store_params(common->error_manager, code, params...);
  common->error_manager->emit_message(common, -1);
}

template <typename Object, typename... Params>
inline void jtrace(Object *object, int level, int code, Params... params) {
  jpeg_common_object *common = jcommon(object);
  dctcodec_detail::store_params(common->error_manager, code, params...);
  common->error_manager->emit_message(common, level);
}

template <typename Object>
inline void jtrace_text(Object *object, int level, int code, const char *text) {
  jpeg_common_object *common = jcommon(object);
  dctcodec_detail::store_text(common->error_manager, code, text);
  common->error_manager->emit_message(common, level);
}

// ERR_IMPROPER_CALL_STATE with the object's current state.
template <typename Object>
[[noreturn]] inline void jrefuse_state(Object *object) {
  jerror_exit(object, ERR_IMPROPER_CALL_STATE, jcommon(object)->state);
}

// ERR_BUFFER_TOO_SMALL unless a whole destination is installed (the record and
// its three operations), as jpeg_mem_dest refuses null pointers: the calls
// that open the destination check it before they change anything.
inline void jrequire_destination(jpeg_compress_object *object) {
  const jpeg_data_destination *destination = object->destination;
  if (destination == nullptr || destination->init_destination == nullptr ||
      destination->empty_output_buffer == nullptr || destination->term_destination == nullptr)
    jerror_exit(object, ERR_BUFFER_TOO_SMALL);
}

// ---- Sampling factors -----------------------------------------------------------
// Checks every component's sampling factors (1 to sampling_factor_limit, else
// ERR_BOGUS_SAMPLING_FACTORS) and sets the object's largest ones; the
// compressor's set-up and the decompressor's frame set-up share it.
template <typename Object>
inline void jset_max_sampling(Object *object) {
  object->max_h_sampling = 1;
  object->max_v_sampling = 1;
  for (int32_t ci = 0; ci < object->component_count; ++ci) {
    const jpeg_component_record *component = &object->components[ci];
    if (component->h_sampling < 1 || component->h_sampling > sampling_factor_limit ||
        component->v_sampling < 1 || component->v_sampling > sampling_factor_limit)
      jerror_exit(object, ERR_BOGUS_SAMPLING_FACTORS);
    if (component->h_sampling > object->max_h_sampling)
      object->max_h_sampling = component->h_sampling;
    if (component->v_sampling > object->max_v_sampling)
      object->max_v_sampling = component->v_sampling;
  }
}

// MCU rows in iMCU row imcu_row of the current scan: one for an interleaved
// scan; for a single-component scan v_sampling, fewer in the last iMCU row,
// which holds only the block rows the component really has. The compressor's
// coefficient controllers and the decompressor's share it.
template <typename Object>
inline int32_t jmcu_rows_in_imcu_row(const Object *object, uint32_t imcu_row) {
  if (object->scan_component_count > 1) return 1;
  if (imcu_row < object->imcu_row_count - 1) return object->scan_components[0]->v_sampling;
  return object->scan_components[0]->last_mcu_block_rows;
}

// ---- Reading from the data source ---------------------------------------------
// Every reader of compressed data refills its window through this: false when
// the source suspended (its fields unchanged). A source that claims success
// but leaves no bytes (or no window) would be read from blindly, so that is an
// "Input file read error" instead.
inline jpeg_boolean jfill_input_buffer(jpeg_decompress_object *object) {
  jpeg_data_source *source = object->source;
  if (!source->fill_input_buffer(object)) return 0;
  if (source->bytes_available == 0 || source->next_byte == nullptr)
    jerror_exit(object, ERR_INPUT_FILE_READ);
  return 1;
}

// ---- Memory manager records -----------------------------------------------------
// In front of every system block of a pool; a multiple of 8 bytes (24 on
// 64-bit platforms, 16 on 32-bit Windows) so that what follows stays aligned.
struct alignas(8) pool_header {
  pool_header *next_pool;
  size_t used_bytes; // handed out (small block) or the object's size (large)
  size_t free_bytes; // still free in a small block; 0 for a large block
};

// The largest request that any allocation accepts (max_chunk_size minus the
// header): 999999976 bytes on 64-bit platforms.
constexpr long jpeg_max_chunk_size = 1000000000L;
constexpr size_t jpeg_largest_request =
    static_cast<size_t>(jpeg_max_chunk_size) - sizeof(pool_header);

// A backing store: never opened by this library's system layer.
struct jpeg_backing_store {
  void (*backing_read)(jpeg_common_object *object, jpeg_backing_store *record,
                       void *buffer, long offset, long count);
  void (*backing_write)(jpeg_common_object *object, jpeg_backing_store *record,
                        void *buffer, long offset, long count);
  void (*backing_close)(jpeg_common_object *object, jpeg_backing_store *record);
  FILE *temp_file_handle;
  char temp_file_name[64];
};

struct jpeg_virt_sarray {
  jpeg_sample_array memory_rows; // null until realized
  uint32_t total_rows;
  uint32_t row_width; // samples per row
  uint32_t max_rows_accessed;
  uint32_t rows_in_memory;
  uint32_t chunk_rows;
  uint32_t first_row_in_memory;
  uint32_t defined_rows; // rows written so far from the top
  jpeg_boolean zero_init;
  jpeg_boolean needs_writeback;
  jpeg_boolean backing_open;
  jpeg_virt_sarray *next_array;
  jpeg_backing_store backing;
};

struct jpeg_virt_barray {
  jpeg_block_array memory_rows;
  uint32_t total_rows;
  uint32_t row_width; // blocks per row
  uint32_t max_rows_accessed;
  uint32_t rows_in_memory;
  uint32_t chunk_rows;
  uint32_t first_row_in_memory;
  uint32_t defined_rows;
  jpeg_boolean zero_init;
  jpeg_boolean needs_writeback;
  jpeg_boolean backing_open;
  jpeg_virt_barray *next_array;
  jpeg_backing_store backing;
};

// The manager behind jpeg_memory_manager. Sizes and sums are 64-bit on every
// platform, so that no count wraps before it is checked.
struct memory_manager_record {
  jpeg_memory_manager pub;
  pool_header *small_pools[2];
  pool_header *large_blocks[2];
  jpeg_virt_sarray *sarray_chain; // most recent first
  jpeg_virt_barray *barray_chain;
  int64_t bytes_allocated; // from the system layer, the record included
  uint32_t last_chunk_rows;
  // Set by a destination that holds memory outside the pools (the memory
  // destination's buffer); jpeg_abort and jpeg_destroy call it before they
  // free the pools. Null when there is none.
  void (*release_outside_pools)(jpeg_common_object *object);
};

// ---- Kernel families -------------------------------------------------------------
// Forward DCT kernel: see the contract beside jpeg_fdct_islow in dctcodec.h.
typedef void (*forward_dct_kernel)(dct_work_value *work_block,
                                   jpeg_sample_array sample_rows,
                                   uint32_t first_column);
typedef void (*float_dct_kernel)(float *work_block, jpeg_sample_array sample_rows,
                                 uint32_t first_column);
// Inverse DCT kernel: see the contract beside jpeg_idct_islow in dctcodec.h.
typedef void (*inverse_dct_kernel)(jpeg_decompress_object *object,
                                   jpeg_component_record *component,
                                   const jpeg_coef *coefficient_block,
                                   jpeg_sample_array output_rows,
                                   uint32_t output_column);
// Transform and quantize block_count adjacent blocks of one component: rows
// first_row .. first_row + dct_v_size - 1, block b at column first_column +
// b x dct_h_size, quantized coefficients (natural order) to first_block + b.
typedef void (*forward_dct_routine)(jpeg_compress_object *object,
                                    jpeg_component_record *component,
                                    jpeg_sample_array sample_rows,
                                    jpeg_block_row first_block, uint32_t first_row,
                                    uint32_t first_column, uint32_t block_count);

// ---- Compression modules -----------------------------------------------------------
struct c_master_module {
  void (*prepare_for_pass)(jpeg_compress_object *object);
  void (*pass_startup)(jpeg_compress_object *object);
  void (*finish_pass)(jpeg_compress_object *object);
  jpeg_boolean pass_startup_pending; // pass_startup must run before the first data
  jpeg_boolean final_pass;           // the current pass is the last
};

struct c_main_module {
  void (*start_pass)(jpeg_compress_object *object, jpeg_buffer_mode mode);
  // Takes rows input_rows[*rows_used .. rows_available - 1], advancing *rows_used.
  void (*process_data)(jpeg_compress_object *object, jpeg_sample_array input_rows,
                       uint32_t *rows_used, uint32_t rows_available);
};

struct c_prep_module {
  void (*start_pass)(jpeg_compress_object *object, jpeg_buffer_mode mode);
  void (*pre_process_data)(jpeg_compress_object *object, jpeg_sample_array input_rows,
                           uint32_t *in_row_counter, uint32_t in_rows_available,
                           jpeg_sample_image output_arrays, uint32_t *out_group_counter,
                           uint32_t out_groups_available);
};

struct c_coef_module {
  void (*start_pass)(jpeg_compress_object *object, jpeg_buffer_mode mode);
  // One iMCU row; false when the destination suspended (call again with the
  // same data).
  jpeg_boolean (*compress_data)(jpeg_compress_object *object,
                                jpeg_sample_image input_buffers);
};

struct marker_writer_module {
  void (*write_file_header)(jpeg_compress_object *object);
  void (*write_frame_header)(jpeg_compress_object *object);
  void (*write_scan_header)(jpeg_compress_object *object);
  void (*write_file_trailer)(jpeg_compress_object *object);
  void (*write_tables_only)(jpeg_compress_object *object);
  void (*write_marker_header)(jpeg_compress_object *object, int marker_code,
                              unsigned int data_length);
  void (*write_marker_byte)(jpeg_compress_object *object, int value);
};

struct color_converter_module {
  void (*start_pass)(jpeg_compress_object *object);
  // Caller rows input_rows[0 .. row_count - 1] become rows output_row + i of
  // every component array.
  void (*convert)(jpeg_compress_object *object, jpeg_sample_array input_rows,
                  jpeg_sample_image output_arrays, uint32_t output_row, int row_count);
};

struct downsampler_module {
  void (*start_pass)(jpeg_compress_object *object);
  void (*downsample)(jpeg_compress_object *object, jpeg_sample_image input_buffers,
                     uint32_t input_row, jpeg_sample_image output_arrays,
                     uint32_t output_group);
  jpeg_boolean context_rows_needed;
};

struct forward_dct_module {
  void (*start_pass)(jpeg_compress_object *object);
  forward_dct_routine forward_DCT[component_limit]; // by component index
  forward_dct_kernel dct_kernels[component_limit];
  float_dct_kernel float_dct_kernels[component_limit];
};

struct entropy_encoder_module {
  void (*start_pass)(jpeg_compress_object *object, jpeg_boolean gathering);
  // blocks: blocks_per_mcu pointers to coefficient blocks in natural order;
  // false only when the sequential writer's destination suspended.
  jpeg_boolean (*encode_mcu)(jpeg_compress_object *object, jpeg_block_row *blocks);
  void (*finish_pass)(jpeg_compress_object *object);
};

// ---- Decompression modules -----------------------------------------------------------
struct d_master_module {
  void (*prepare_for_output_pass)(jpeg_decompress_object *object);
  void (*finish_output_pass)(jpeg_decompress_object *object);
  jpeg_boolean prescan_pass; // the two-pass quantizer's prescan: no rows delivered
};

struct input_controller_module {
  int (*consume_input)(jpeg_decompress_object *object); // an input_result_...
  void (*reset_input_controller)(jpeg_decompress_object *object);
  void (*start_input_pass)(jpeg_decompress_object *object);
  void (*finish_input_pass)(jpeg_decompress_object *object);
  jpeg_boolean has_multiple_scans;
  jpeg_boolean input_complete;
};

struct marker_reader_module {
  void (*reset_marker_reader)(jpeg_decompress_object *object);
  // 0 suspended, 1 SOS reached, 2 EOI reached.
  int (*read_markers)(jpeg_decompress_object *object);
  jpeg_boolean (*read_restart_marker)(jpeg_decompress_object *object);
  jpeg_boolean soi_seen;
  jpeg_boolean sof_seen;
  int32_t expected_restart_number; // 0..7
  uint32_t extraneous_bytes;       // skipped while looking for the next marker
};

struct entropy_decoder_module {
  void (*start_pass)(jpeg_decompress_object *object);
  // false: the source suspended and nothing of the MCU was kept.
  jpeg_boolean (*decode_mcu)(jpeg_decompress_object *object, jpeg_block_row *blocks);
  void (*finish_pass)(jpeg_decompress_object *object);
};

struct d_coef_module {
  void (*start_input_pass)(jpeg_decompress_object *object);
  int (*consume_data)(jpeg_decompress_object *object); // an input_result_...
  void (*start_output_pass)(jpeg_decompress_object *object);
  // One iMCU row of every component into output[component index].
  int (*decompress_data)(jpeg_decompress_object *object, jpeg_sample_image output);
  jpeg_virt_barray **virtual_block_arrays; // full-image mode, else null
};

struct d_main_module {
  void (*start_pass)(jpeg_decompress_object *object, jpeg_buffer_mode mode);
  void (*process_data)(jpeg_decompress_object *object, jpeg_sample_array output_rows,
                       uint32_t *output_counter, uint32_t rows_available);
};

struct d_post_module {
  void (*start_pass)(jpeg_decompress_object *object, jpeg_buffer_mode mode);
  void (*post_process_data)(jpeg_decompress_object *object, jpeg_sample_image input,
                            uint32_t *in_group_counter, uint32_t in_groups_available,
                            jpeg_sample_array output_rows, uint32_t *out_row_counter,
                            uint32_t out_rows_available);
};

struct inverse_dct_module {
  void (*start_pass)(jpeg_decompress_object *object);
  inverse_dct_kernel inverse_dct_routines[component_limit]; // by component index
  // The dct_algorithm family each component's dct_scale_table was last built
  // for (every scaled size uses dct_islow's table); -1 = never built.
  int32_t built_algorithm[component_limit];
};

struct upsampler_module {
  void (*start_pass)(jpeg_decompress_object *object);
  void (*upsample)(jpeg_decompress_object *object, jpeg_sample_image input,
                   uint32_t *in_group_counter, uint32_t in_groups_available,
                   jpeg_sample_array output_rows, uint32_t *out_row_counter,
                   uint32_t out_rows_available);
  jpeg_boolean context_rows_needed;
};

struct color_deconverter_module {
  void (*start_pass)(jpeg_decompress_object *object);
  // Rows input_row .. input_row + row_count - 1 of every component into
  // output rows 0 .. row_count - 1, components interleaved.
  void (*convert)(jpeg_decompress_object *object, jpeg_sample_image input,
                  uint32_t input_row, jpeg_sample_array output_rows, int row_count);
};

struct color_quantizer_module {
  void (*start_pass)(jpeg_decompress_object *object, jpeg_boolean is_prescan);
  void (*color_quantize)(jpeg_decompress_object *object, jpeg_sample_array input_rows,
                         jpeg_sample_array output_rows, int row_count);
  void (*finish_pass)(jpeg_decompress_object *object);
  void (*new_color_map)(jpeg_decompress_object *object);
};

// The two-pass quantizer's error transfer function, indexed -max .. max (its
// origin), or null before error diffusion is first used; for tests.
const int32_t *jquant2_error_limit_table(jpeg_decompress_object *object);

// ---- Decompression master control ------------------------------------------------------
// jinit_master_decompress, with the merged upsampler allowed or not: tests
// compare the merged path with the plain upsampler and colour deconverter on
// one stream (they then set state 203 and call jpeg_start_decompress).
void jinit_master_decompress_choosing(jpeg_decompress_object *object, jpeg_boolean allow_merged);
// ---- Inverse DCT internals -------------------------------------------------------------
// Shared by the inverse-DCT manager and the unit tests; not exported.

// The plain fast integer 8x8 kernel. The exported jpeg_idct_ifast gives the
// same samples bit for bit (with SSE2 in the 8-bit build it works on 16-bit
// lanes and hands blocks whose values could leave them to this kernel).
void idct_ifast_plain(jpeg_decompress_object *object, jpeg_component_record *component,
                      const jpeg_coef *coefficient_block, jpeg_sample_array output_rows,
                      uint32_t output_column);
// Whether jpeg_idct_ifast hands this block to the plain kernel (always, in a
// build without the lane path).
bool idct_ifast_plain_needed(const jpeg_coef *coefficient_block,
                             const fast_idct_multiplier *multipliers);

// ---- Compression pipeline internals ---------------------------------------------------
// Shared by the forward-DCT manager, the Huffman encoders (sequential and
// progressive) and the unit tests; not exported from the shared libraries.

// Scale factors of the fast and float 8x8 kernels (jcdctmgr): cos(k pi / 16)
// x sqrt(2), 1 for k = 0; and their products x 16384 rounded, natural order.
extern const double aanscalefactor[8];
extern const int16_t aanscales[64];

// The plain kernel of a DCT size that also has a faster variant (the faster
// one is the exported jpeg_fdct_WxH; both give the same work block bit for
// bit), or null for the sizes that have one kernel only.
forward_dct_kernel fdct_plain_kernel(int width, int height);
void fdct_16x16_plain(dct_work_value *work_block, jpeg_sample_array sample_rows,
                      uint32_t first_column);
void fdct_16x8_plain(dct_work_value *work_block, jpeg_sample_array sample_rows,
                     uint32_t first_column);
// The plain 8x8 accurate and fast kernels, of which jpeg_fdct_islow and
// jpeg_fdct_ifast are the SSE2 forms in the 8-bit build.
void fdct_islow_plain(dct_work_value *work_block, jpeg_sample_array sample_rows,
                      uint32_t first_column);
void fdct_ifast_plain(dct_work_value *work_block, jpeg_sample_array sample_rows,
                      uint32_t first_column);
// The portable faster 16x16 kernel, which SSE2 replaces where it can.
void fdct_16x16_portable(dct_work_value *work_block, jpeg_sample_array sample_rows,
                         uint32_t first_column);

// ---- Inverse DCT kernels: the plain references of the faster ones ---------------
// The plain kernel of an inverse-DCT size that also has a faster variant (8x8
// islow and 16x16; the faster one is the exported jpeg_idct_WxH and gives the
// same samples bit for bit on every block), or null for the other sizes.
inverse_dct_kernel idct_plain_kernel(int width, int height);

// The colour converter's plain RGB-to-YCbCr routine (table look-ups); the
// one it installs multiplies instead and gives the same samples.
typedef void (*color_convert_routine)(jpeg_compress_object *object, jpeg_sample_array input_rows,
                                      jpeg_sample_image output_arrays, uint32_t output_row,
                                      int row_count);
color_convert_routine rgb_ycc_plain_routine();

// Quantization of one work block of an integer kernel: the reference by
// division, and the reciprocal form that the forward-DCT manager uses, which
// gives the same coefficients bit for bit.
constexpr int quant_reciprocal_bits = 26;  // rounded magnitudes below 2^26 multiply
struct quant_reciprocals {
  uint64_t multiplier[64];
  uint8_t shift[64];
  uint64_t half[64];
  uint64_t divisor[64];
  // The vector path's form (see jpeg_quantize_sse2).
  uint32_t multiplier32[64];
  uint32_t half32[64];
  bool fits32;
};
void jpeg_quantize_divide(const dct_work_value *work, const dct_work_value *divisors,
                          jpeg_coef *out);
void jpeg_make_quant_reciprocals(const dct_work_value *divisors, quant_reciprocals *table);
void jpeg_quantize_reciprocal(const dct_work_value *work, const quant_reciprocals *table,
                              jpeg_coef *out);

// Vector paths of the compressor (colour conversion, downsampling, the 8x8
// kernels, quantization): SSE2 with 8-bit samples, where DCTCODEC_COMPRESS_SIMD
// is 1. Each gives the same integers as its plain reference.
#if DCTCODEC_SSE2 && jpeg_sample_bits == 8
#define DCTCODEC_COMPRESS_SIMD 1
#else
#define DCTCODEC_COMPRESS_SIMD 0
#endif
// Quantization in 32-bit lanes for work values of magnitude at most 32767 (all
// that the integer kernels make from 8-bit samples) and divisors of at most
// 32767: floor(m / d) = (2m x ceil(2^31 / d)) >> 32 for every m below 2^16.
// The multiplier's excess over 2^31 / d is below 1, so the product's excess
// over m / d stays below 2^16 / 2^31 = 2^-15 <= 1 / d, less than the distance
// from m / d to the next integer. The table's multiplier32 and half32 are
// filled when every divisor is at most 32767 (fits32 set).
#if DCTCODEC_COMPRESS_SIMD
void jpeg_quantize_sse2(const dct_work_value *work, const quant_reciprocals *table,
                        jpeg_coef *out);
#endif

// A Huffman code table in the encoder's form: the code of each symbol,
// right-aligned, and its length (0: the symbol has no code).
struct c_derived_table {
  uint32_t codes[256];
  uint8_t code_lengths[256];
};
// Builds (allocating it in image_pool when *table is null) the code table of
// the DC (is_dc) or AC Huffman table in slot; an empty slot gets the
// standard table.
void jpeg_make_c_derived_tbl(jpeg_compress_object *object, jpeg_boolean is_dc, int slot,
                             c_derived_table **table);
// Fills table with an optimal code for counts[0..256] (used up); counts[256]
// is the pseudo-symbol that keeps the all-1-bits code out of use.
void jpeg_gen_optimal_table(jpeg_compress_object *object, jpeg_huff_table *table,
                            long counts[257]);

// ---- Huffman decoder internals ------------------------------------------------------------
// Shared by the Huffman decoder and its unit tests; not exported.

// Bits of the decoder's wide lookahead: every code of at most this many bits
// is decoded with one table look-up, and for short codes the table also holds
// the extended value of the extra bits that follow.
constexpr int huff_fast_bits = 10;

// The decoding form of one DHT table (T.81 F.2.2.3 and a lookahead).
struct d_derived_table {
  long max_code[18];     // [l]: largest code of length l, -1 if none; [17] 0xFFFFF
  long value_offset[17]; // [l]: symbol index of the first code of length l minus that code
  jpeg_huff_table *source_table;
  int32_t lookahead_length[256]; // next 8 bits -> length (1..8) of their code, 0 if longer
  uint8_t lookahead_symbol[256];
  // Next huff_fast_bits bits -> bits 0-4: bits consumed (0: the code is
  // longer); bit 5: bits 16-31 hold the extended value and the consumed
  // count includes its extra bits; bits 8-15: the symbol.
  uint32_t fast_entries[1 << huff_fast_bits];
  // AC tables only: next huff_fast_bits bits -> one whole step of the
  // sequential coefficient loop, when the code and its extra bits fit: bits
  // 0-3 bits consumed (0: take the general path), bits 4-7 the zero run r,
  // bit 8 a coefficient is stored (r places on), bits 9-15 how far the
  // zigzag index moves (r + 1; 16 for a run of sixteen zeros; an end of
  // block moves it past every index), bits 16-31 the extended value.
  uint32_t ac_steps[1 << huff_fast_bits];
};
constexpr uint32_t huff_fast_value_ready = 0x20;
constexpr uint32_t huff_step_stores = 0x100;
constexpr int huff_step_end_of_block = 127;

// The bit reader's working state: a copy of the source's window and of the
// decoder's bit buffer. The low bits_in_buffer bits of bit_buffer are unread,
// the oldest highest.
struct huff_bit_reader {
  const uint8_t *next_byte;
  size_t bytes_available;
  uint64_t bit_buffer;
  int bits_in_buffer;
  jpeg_boolean at_marker;  // the data stopped at a marker (owner's pending_marker)
  jpeg_decompress_object *owner;
};

// Builds (allocating it in image_pool when *table is null) the decoding form
// of the DC (is_dc) or AC Huffman table in slot; an empty slot 0 or 1 gets
// the standard table.
void jpeg_make_d_derived_tbl(jpeg_decompress_object *object, jpeg_boolean is_dc, int slot,
                             d_derived_table **table);
// Reads bytes until at least 25 bits are held or a marker is reached; once
// bits_needed bits are held it stops before a 0xFF and at the end of the
// source's window instead of asking for more. Past a marker, when fewer than
// bits_needed bits are held, warns once per restart interval and pads with
// zero bits. False when the source suspended.
jpeg_boolean jpeg_fill_bit_buffer(huff_bit_reader *state, int bits_needed);
// Decodes one symbol bit by bit from a code of at least min_bits bits; -1 when
// the source suspended. A code that matches no length gives a warning and 0.
int jpeg_huff_decode(huff_bit_reader *state, const d_derived_table *table, int min_bits);
// For each natural position r x k + c of a k x k block (k = 8, 7, .. 2), its
// zigzag index: the inverses of jpeg_natural_order .. jpeg_natural_order2.
extern const int32_t jpeg_zigzag_order[64];
extern const int32_t jpeg_zigzag_order7[49];
extern const int32_t jpeg_zigzag_order6[36];
extern const int32_t jpeg_zigzag_order5[25];
extern const int32_t jpeg_zigzag_order4[16];
extern const int32_t jpeg_zigzag_order3[9];
extern const int32_t jpeg_zigzag_order2[4];

// ---- Progression bookkeeping -----------------------------------------------------------
// Shared by the Huffman and the arithmetic decoders (defined in jdhuff).

// Checks a progressive scan's Ss, Se, Ah and Al (Al at most 13 in both builds;
// else ERR_INVALID_PROGRESSIVE_PARAMETERS) and records in coef_progress the
// Al each coefficient of the scan's components reaches, warning
// WARN_INCONSISTENT_PROGRESSION_SEQUENCE where the scan does not follow on.
void jpeg_check_progressive_scan(jpeg_decompress_object *object);
// The object's coef_progress, component_count x 64 entries of -1, in image_pool.
void jpeg_alloc_coef_progress(jpeg_decompress_object *object);

// ---- Arithmetic coder test hooks ---------------------------------------------------------
// Code (or decode) count decisions, decision i through bins[bin_indexes[i]]
// (256 bins, in their byte form: MPS in bit 7, state in bits 0-6),
// with a fresh coder that is terminated at the end (the encoder writes to
// the object's destination; the decoder reads the object's source). The
// object's entropy coder must be the arithmetic one (jinit_arith_encoder or
// jinit_arith_decoder). The decoder decides through its branching routine,
// or with branch_free through the one for bins of about even odds. Tests only.
void jpeg_arith_encode_decisions(jpeg_compress_object *object, uint8_t *bins,
                                 const uint8_t *bin_indexes, const uint8_t *decisions,
                                 size_t count);
void jpeg_arith_decode_decisions(jpeg_decompress_object *object, uint8_t *bins,
                                 const uint8_t *bin_indexes, uint8_t *decisions, size_t count,
                                 bool branch_free);

// ---- Decompression back end: YCbCr to RGB -------------------------------------------
// Shared by the colour deconverter (jdcolor) and the merged upsampler (jdmerge).

// The four YCbCr-to-RGB tables (jpeg_sample_max + 1 entries each, 16 fraction
// bits, built in image_pool). With x = i - jpeg_sample_center:
//   cr_to_r[i] = (FIX(kr) x + 1/2) >> 16      cb_to_b[i] = (FIX(kb) x + 1/2) >> 16
//   cr_to_g[i] = -FIX(gr) x                   cb_to_g[i] = -FIX(gb) x + 1/2
// standard: kr 1.402, kb 1.772, gr 0.714136286, gb 0.344136286; big gamut
// (colorspace_ycc_jfif2) twice those. A pixel is then R = L[y + cr_to_r[cr]],
// G = L[y + ((cb_to_g[cb] + cr_to_g[cr]) >> 16)], B = L[y + cb_to_b[cb]] with
// L the object's clamp_table.
struct ycc_rgb_tables {
  int32_t *cr_to_r;
  int32_t *cb_to_b;
  int64_t *cr_to_g;
  int64_t *cb_to_g;
};
void jpeg_build_ycc_rgb_tables(jpeg_decompress_object *object, jpeg_boolean big_gamut,
                               ycc_rgb_tables *tables);

// Vector kernels of the same conversion: SSE2 with 8-bit samples, where
// DCTCODEC_YCC_SIMD is 1; elsewhere they convert nothing. Each converts the
// leading whole blocks of 16 pixels and returns how many pixels it did (a
// multiple of 16, at most columns); the caller converts the rest with the
// tables. The results equal the table conversion bit for bit for every
// sample value.
#if DCTCODEC_SSE2 && jpeg_sample_bits == 8
#define DCTCODEC_YCC_SIMD 1
#else
#define DCTCODEC_YCC_SIMD 0
#endif
// Full resolution: pixel i from y[i], cb[i], cr[i] into out[3i .. 3i + 2].
uint32_t jpeg_ycc_rgb_row_simd(jpeg_boolean big_gamut, const jpeg_sample *y,
                               const jpeg_sample *cb, const jpeg_sample *cr, jpeg_sample *out,
                               uint32_t columns);
// Merged: pixel i of luminance row y0 (and of y1 into out1 when y1 is not
// null) from cb[i / 2], cr[i / 2].
uint32_t jpeg_ycc_rgb_merged_simd(jpeg_boolean big_gamut, const jpeg_sample *y0,
                                  const jpeg_sample *y1, const jpeg_sample *cb,
                                  const jpeg_sample *cr, jpeg_sample *out0, jpeg_sample *out1,
                                  uint32_t columns);

// The plain routines (table look-ups) of the conversions that have a faster
// installed variant, for tests that run both side by side.
typedef void (*color_deconvert_routine)(jpeg_decompress_object *object, jpeg_sample_image input,
                                        uint32_t input_row, jpeg_sample_array output_rows,
                                        int row_count);
color_deconvert_routine ycc_rgb_plain_routine();
color_deconvert_routine rgb_gray_plain_routine();
color_deconvert_routine null_convert_plain_routine();
// The merged upsampler's row routine: row group in_group of input (one or two
// luminance rows, one chroma row) into output_rows[0] (and [1]).
typedef void (*merged_row_routine)(jpeg_decompress_object *object, jpeg_sample_image input,
                                   uint32_t in_group, jpeg_sample_array output_rows);
merged_row_routine merged_plain_row_routine(jpeg_boolean two_rows);
// Replaces the row routine of the object's merged upsampler (tests only).
void merged_set_row_routine(jpeg_decompress_object *object, merged_row_routine routine);

#endif // DCTCODEC_INTERNAL_H
