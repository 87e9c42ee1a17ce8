/* dctcodec: a JPEG (ITU-T T.81) compression and decompression library.
 *
 * Public interface, usable from C and C++.  The host owns the compression or
 * decompression object, the error manager record, an optional progress
 * monitor and any data source or destination of its own; everything the
 * library allocates comes from the object's memory manager.  Every error is
 * raised through the error manager's error_exit, which does not return: the
 * default ends the process, a host that wants to recover installs its own and
 * leaves it by longjmp, then calls jpeg_abort_... or jpeg_destroy_....
 *
 * The sample width is fixed when the library is built: libdctcodec has 8-bit
 * samples, libdctcodec12 12-bit samples.  Each installs these headers in a
 * folder of its own (include/dctcodec, include/dctcodec12) whose
 * dctcodec_config.h states its width: a program compiled with them is built
 * for that width, and one that defines jpeg_sample_bits otherwise does not
 * compile.  Both libraries export the same names, and their objects have the
 * same size, so a program compiled with one folder's headers and linked with
 * the other library is not detected, neither when it is linked nor when it
 * creates an object: it hands the library samples of the wrong type.  The
 * CMake packages (dctcodec::dctcodec, dctcodec12::dctcodec12) and the
 * pkg-config modules (dctcodec, dctcodec12) give the folder and the library
 * of one build together; a program that names them itself can check at run
 * time that sample_precision, which jpeg_set_defaults sets to the library's
 * width, equals jpeg_sample_bits. */
#ifndef DCTCODEC_H
#define DCTCODEC_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "dctcodec_config.h"
#include "dctcodec_error.h"

/* Export macro: the library is built with hidden visibility and exports only
 * the names marked with DCTCODEC_API. */
#if defined(_WIN32)
#if defined(DCTCODEC_BUILDING)
#define DCTCODEC_API __declspec(dllexport)
#elif defined(DCTCODEC_STATIC)
#define DCTCODEC_API
#else
#define DCTCODEC_API __declspec(dllimport)
#endif
#elif defined(__GNUC__) || defined(__clang__)
#define DCTCODEC_API __attribute__((visibility("default")))
#else
#define DCTCODEC_API
#endif

/* The 32-bit Windows build exports functions only, and not
 * jpeg_std_huff_table; its tables are built in and used inside all the same. */
#if defined(_WIN32)
#define DCTCODEC_DATA_API
#define DCTCODEC_TABLE_API
#else
#define DCTCODEC_DATA_API DCTCODEC_API
#define DCTCODEC_TABLE_API DCTCODEC_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Platform widths ------------------------------------------------------
 * Every flag field is a jpeg_boolean: 0 false, anything else true.  It is one
 * unsigned byte in the 32-bit Windows build and a 32-bit int elsewhere; both
 * objects are compared by size at creation, so a host must be compiled with
 * the widths of the library it links. */
#ifdef _WIN32
typedef unsigned char jpeg_boolean;
#else
typedef int jpeg_boolean;
#endif

/* ---- Samples and coefficients ---------------------------------------------- */
typedef jpeg_sample *jpeg_sample_row;         /* one row of samples */
typedef jpeg_sample_row *jpeg_sample_array;   /* rows of one component */
typedef jpeg_sample_array *jpeg_sample_image; /* one array per component */

typedef int16_t jpeg_coef;                  /* one DCT coefficient */
typedef jpeg_coef jpeg_coef_block[64];      /* natural order, 8 columns */
typedef jpeg_coef_block *jpeg_block_row;    /* one row of blocks */
typedef jpeg_block_row *jpeg_block_array;   /* rows of blocks */

/* ---- Limits and enumerations (4-byte codes) -------------------------------- */
enum {
  component_limit = 10,       /* components per object */
  scan_component_limit = 4,   /* components per scan */
  mcu_block_limit = 10,       /* blocks per MCU */
  quant_table_slots = 4,      /* quantization table slots */
  huff_table_slots = 4,       /* of each kind, DC and AC */
  arith_table_slots = 16,     /* arithmetic conditioning slots */
  sampling_factor_limit = 4,  /* largest sampling factor */
  image_dimension_limit = 65500, /* largest coded width or height */
  library_version = 90,       /* the version creation requires */
  message_text_param_size = 80 /* bytes of a message's text parameter */
};

/* Colour spaces. */
typedef int32_t jpeg_colorspace;
enum {
  colorspace_unknown = 0,
  colorspace_grayscale = 1,
  colorspace_rgb = 2,
  colorspace_ycbcr = 3,
  colorspace_cmyk = 4,
  colorspace_ycck = 5,
  colorspace_rgb_jfif2 = 6,
  colorspace_ycc_jfif2 = 7
};

/* DCT methods (the 8x8 kernels). */
typedef int32_t jpeg_dct_method;
enum { dct_islow = 0, dct_ifast = 1, dct_float = 2 };

/* Colour transforms of the stream (LSE marker). */
typedef int32_t jpeg_color_transform;
enum { transform_none = 0, transform_green_difference = 1 };

/* JFIF density units: stored, written and read, never interpreted. */
enum { jfif_density_none = 0, jfif_density_per_inch = 1, jfif_density_per_cm = 2 };

/* Adobe APP14 transform codes. */
enum { adobe_transform_none = 0, adobe_transform_ycbcr = 1, adobe_transform_ycck = 2 };

/* Dithering of the colour quantizers. */
typedef int32_t jpeg_dither_mode;
enum { dither_off = 0, dither_pattern = 1, dither_error_diffusion = 2 };

/* Buffer modes passed to a controller's start_pass (no caller passes 1). */
typedef int32_t jpeg_buffer_mode;
enum { buffer_direct = 0, buffer_drain_stored = 2, buffer_store_and_forward = 3 };

/* Call states, kept in the object's state field. */
enum {
  state_destroyed = 0,
  state_compress_idle = 100,
  state_compress_scanning = 101,
  state_compress_raw = 102,
  state_compress_coefficients = 103,
  state_decompress_created = 200,
  state_decompress_reading_header = 201,
  state_decompress_header_done = 202,
  state_decompress_absorbing = 203,
  state_decompress_output_setup = 204,
  state_decompress_rows = 205,
  state_decompress_raw_rows = 206,
  state_decompress_between_outputs = 207,
  state_decompress_output_done = 208,
  state_decompress_reading_coefficients = 209,
  state_decompress_finishing = 210
};

/* Results of the input controller, jpeg_consume_input and (the first three)
 * jpeg_read_header (0 suspended, 1 header read, 2 tables only). */
enum {
  input_result_suspended = 0,
  input_result_at_scan = 1,
  input_result_at_end = 2,
  input_result_row_done = 3,
  input_result_scan_done = 4
};

/* Memory pools. */
enum { object_pool = 0, image_pool = 1 };

/* ---- Records ----------------------------------------------------------------- */
typedef struct jpeg_common_object jpeg_common_object;
typedef struct jpeg_compress_object jpeg_compress_object;
typedef struct jpeg_decompress_object jpeg_decompress_object;
typedef struct jpeg_error_manager jpeg_error_manager;
typedef struct jpeg_memory_manager jpeg_memory_manager;
typedef struct jpeg_progress_monitor jpeg_progress_monitor;
typedef struct jpeg_data_destination jpeg_data_destination;
typedef struct jpeg_data_source jpeg_data_source;

/* Virtual (whole-image) arrays, requested from the memory manager and
 * accessed a window of rows at a time; the records are the library's own. */
typedef struct jpeg_virt_sarray jpeg_virt_sarray;
typedef struct jpeg_virt_barray jpeg_virt_barray;

/* The fields that open both objects, so that the common services take either. */
#define DCTCODEC_COMMON_FIELDS                                                  \
  jpeg_error_manager *error_manager;   /* set by the host before creation */   \
  jpeg_memory_manager *memory_manager; /* made at creation; null after destroy */ \
  jpeg_progress_monitor *monitor;      /* the host's progress record, or null */ \
  void *user_data;                     /* never read by the library */         \
  jpeg_boolean is_decompress;          /* set at creation: 1 for decompression */ \
  int32_t state /* the call state */

struct jpeg_common_object {
  DCTCODEC_COMMON_FIELDS;
};

/* One component of an image (compression: set by jpeg_set_colorspace, the
 * host may change id, sampling and table slots; decompression: from SOF). */
typedef struct jpeg_quant_table jpeg_quant_table;
typedef struct jpeg_component_record {
  int32_t id;                    /* identifier written in SOF and SOS */
  int32_t index;                 /* position in the components array */
  int32_t h_sampling, v_sampling; /* 1..sampling_factor_limit */
  int32_t quant_table_index;     /* quantization table slot, 0..3 */
  int32_t dc_table_index, ac_table_index; /* Huffman 0..3, arithmetic 0..15 */
  uint32_t block_columns, block_rows;     /* size in blocks */
  int32_t dct_h_size, dct_v_size;         /* scaled block size, 1..16 */
  uint32_t sampled_columns, sampled_rows; /* size after downsampling */
  /* decompression: output needed; compression: divisors doubled */
  jpeg_boolean needed;
  int32_t mcu_block_columns, mcu_block_rows; /* blocks per MCU of the scan */
  int32_t mcu_component_blocks;          /* blocks of this component in one MCU */
  int32_t mcu_sample_columns;            /* sample columns of one MCU */
  int32_t last_mcu_block_columns, last_mcu_block_rows; /* in the last MCU column, row */
  jpeg_quant_table *latched_quant_table; /* decompression: copy at first scan */
  void *dct_scale_table;                 /* the DCT manager's table */
} jpeg_component_record;

/* A quantization table: 64 values in natural order. */
struct jpeg_quant_table {
  uint16_t values[64];          /* natural order (row x 8 + column) */
  jpeg_boolean already_written; /* written, or its writing suppressed */
};

/* A Huffman table as it is stored in DHT. */
typedef struct jpeg_huff_table {
  uint8_t code_counts[17]; /* entry k: codes of length k; entry 0 unused */
  uint8_t symbols[256];    /* in order of increasing code length */
  jpeg_boolean already_written; /* written, or its writing suppressed */
} jpeg_huff_table;

/* One entry of a scan script. */
typedef struct jpeg_scan_record {
  int32_t scan_component_count; /* 1..4 */
  int32_t component_indexes[4]; /* into components, increasing */
  int32_t Ss, Se, Ah, Al;       /* zigzag band Ss..Se; bit position before (Ah), now (Al) */
} jpeg_scan_record;

/* One saved APPn or COM marker; its data follow it in the same allocation. */
typedef struct jpeg_saved_marker jpeg_saved_marker;
struct jpeg_saved_marker {
  jpeg_saved_marker *saved_marker_next;  /* the next in stream order, or null */
  uint8_t saved_marker_code;             /* 0xE0..0xEF (APPn) or 0xFE (COM) */
  uint32_t saved_marker_original_length; /* data bytes in the stream */
  uint32_t saved_marker_data_length;     /* data bytes kept, up to the limit */
  uint8_t *saved_marker_data;            /* the bytes kept */
};

/* The error manager (owned by the host, filled by jpeg_std_error). */
struct jpeg_error_manager {
  /* Never returns; the default shows the message, destroys the object, exit(1). */
  void (*error_exit)(jpeg_common_object *object);
  /* Level -1 a warning (counted, the first shown), 0..4 a trace level. */
  void (*emit_message)(jpeg_common_object *object, int level);
  void (*output_message)(jpeg_common_object *object); /* shows it; default: stderr */
  /* The current message's text into jpeg_message_buffer_size bytes. */
  void (*format_message)(jpeg_common_object *object, char *buffer);
  void (*reset_error_mgr)(jpeg_common_object *object); /* at each image: counts to 0 */
  int32_t message_code; /* the last message's code (dctcodec_error.h) */
  union {
    int32_t integers[8];                /* its integer parameters */
    char text[message_text_param_size]; /* or its text parameter */
  } message_params;
  int32_t trace_threshold; /* trace levels shown, 0; from 3 on every warning too */
  long warning_count;      /* warnings of the current image */
  const char *const *message_table; /* format texts by code: jpeg_std_message_table */
  int32_t last_message_code;        /* its last code, jpeg_last_message_code */
  const char *const *extra_message_table; /* the host's texts, or null */
  int32_t first_extra_code;         /* codes of extra_message_table */
  int32_t last_extra_code;
};

/* Size of the buffer format_message writes into. */
enum { jpeg_message_buffer_size = 200 };

/* The memory manager (one per object, made by jinit_memory_mgr). */
struct jpeg_memory_manager {
  /* size bytes (8-byte aligned) from object_pool or image_pool. */
  void *(*alloc_small)(jpeg_common_object *object, int pool, size_t size);
  /* The same in a system block of its own. */
  void *(*alloc_large)(jpeg_common_object *object, int pool, size_t size);
  /* rows x samples_per_row samples, with the row pointers. */
  jpeg_sample_array (*alloc_sarray)(jpeg_common_object *object, int pool,
                                    uint32_t samples_per_row, uint32_t rows);
  /* rows x blocks_per_row coefficient blocks, with the row pointers. */
  jpeg_block_array (*alloc_barray)(jpeg_common_object *object, int pool,
                                   uint32_t blocks_per_row, uint32_t rows);
  /* A whole-image sample array (image_pool only), made by realize_virt_arrays. */
  jpeg_virt_sarray *(*request_virt_sarray)(jpeg_common_object *object, int pool,
                                           jpeg_boolean zero_init, uint32_t row_width,
                                           uint32_t total_rows,
                                           uint32_t max_rows_accessed);
  /* The same for coefficient blocks. */
  jpeg_virt_barray *(*request_virt_barray)(jpeg_common_object *object, int pool,
                                           jpeg_boolean zero_init, uint32_t row_width,
                                           uint32_t total_rows,
                                           uint32_t max_rows_accessed);
  /* Allocates every requested array within memory_limit. */
  void (*realize_virt_arrays)(jpeg_common_object *object);
  /* row_count rows from start_row of a realized array. */
  jpeg_sample_array (*access_virt_sarray)(jpeg_common_object *object,
                                          jpeg_virt_sarray *array, uint32_t start_row,
                                          uint32_t row_count, jpeg_boolean writable);
  /* The same for coefficient blocks. */
  jpeg_block_array (*access_virt_barray)(jpeg_common_object *object,
                                         jpeg_virt_barray *array, uint32_t start_row,
                                         uint32_t row_count, jpeg_boolean writable);
  void (*free_pool)(jpeg_common_object *object, int pool); /* with its virtual arrays */
  void (*self_destruct)(jpeg_common_object *object);      /* frees everything */
  /* Bytes that virtual arrays together with everything already allocated may
   * take; 0 = no limit.  Set from JPEGMEM at creation. */
  long memory_limit;
  /* Largest single request to the system layer: 1000000000. */
  long max_chunk_size;
};

/* Progress record (owned by the host). */
struct jpeg_progress_monitor {
  void (*on_progress)(jpeg_common_object *object); /* called on the caller's thread */
  long units_done;      /* progress of the current pass ... */
  long units_total;     /* ... out of this */
  int32_t passes_done;  /* passes finished */
  int32_t passes_total; /* passes expected */
};

/* Where compressed bytes go. */
struct jpeg_data_destination {
  uint8_t *next_byte; /* where the next byte goes */
  size_t bytes_free;  /* room at next_byte */
  void (*init_destination)(jpeg_compress_object *object); /* a stream starts */
  /* The buffer is full: take all of it and return 1, or suspend with 0. */
  jpeg_boolean (*empty_output_buffer)(jpeg_compress_object *object);
  void (*term_destination)(jpeg_compress_object *object); /* take the bytes before next_byte */
};

/* Where compressed bytes come from. */
struct jpeg_data_source {
  const uint8_t *next_byte;      /* the next byte to read */
  unsigned long bytes_available; /* bytes at next_byte */
  void (*init_source)(jpeg_decompress_object *object); /* a stream starts */
  /* The window is used up: new bytes and 1, or 0 to suspend (window kept). */
  jpeg_boolean (*fill_input_buffer)(jpeg_decompress_object *object);
  /* Skips count bytes, possibly beyond the window; cannot suspend. */
  void (*skip_input_data)(jpeg_decompress_object *object, long count);
  /* Recovery where RSTn is missing: jpeg_resync_to_restart. */
  jpeg_boolean (*resync_to_restart)(jpeg_decompress_object *object, int32_t desired);
  void (*term_source)(jpeg_decompress_object *object); /* end of jpeg_finish_decompress */
};

/* Handles an APPn or COM marker; false means the source suspended. */
typedef jpeg_boolean (*jpeg_marker_processor)(jpeg_decompress_object *object);

/* Module records hung on the objects; their layouts are the library's own. */
struct c_master_module;
struct c_main_module;
struct c_prep_module;
struct c_coef_module;
struct marker_writer_module;
struct color_converter_module;
struct downsampler_module;
struct forward_dct_module;
struct entropy_encoder_module;
struct d_master_module;
struct d_main_module;
struct d_coef_module;
struct d_post_module;
struct input_controller_module;
struct marker_reader_module;
struct entropy_decoder_module;
struct inverse_dct_module;
struct upsampler_module;
struct color_deconverter_module;
struct color_quantizer_module;

/* The compression object. */
struct jpeg_compress_object {
  DCTCODEC_COMMON_FIELDS;
  jpeg_data_destination *destination; /* jpeg_mem_dest, jpeg_stdio_dest or the host's */
  /* The host's image: set these before jpeg_set_defaults. */
  uint32_t image_columns, image_rows; /* input size in pixels */
  int32_t input_channels;             /* samples per input pixel */
  jpeg_colorspace input_colorspace;   /* colour space of the input */
  double gamma;                       /* kept, never used; 1.0 */
  /* Parameters (state 100); defaults from jpeg_set_defaults. */
  uint32_t scale_numerator, scale_denominator; /* input scale by the forward DCT, 1/1 */
  uint32_t coded_columns, coded_rows; /* size in the SOF after scaling */
  int32_t sample_precision;           /* bits per sample: the library's, 8 or 12 */
  int32_t component_count;            /* components of the stream, 1..component_limit */
  jpeg_colorspace stream_colorspace;  /* colour space of the stream (jpeg_set_colorspace) */
  jpeg_component_record *components; /* component_limit records */
  jpeg_quant_table *quant_tables[quant_table_slots]; /* by slot, or null */
  int32_t quant_scale_factors[quant_table_slots];    /* jpeg_default_qtables' percentages, 100 */
  jpeg_huff_table *dc_huff_tables[huff_table_slots]; /* by slot; null: standard (0, 1) */
  jpeg_huff_table *ac_huff_tables[huff_table_slots]; /* the same for AC */
  uint8_t arith_dc_lower[arith_table_slots]; /* DC conditioning L, 0 */
  uint8_t arith_dc_upper[arith_table_slots]; /* DC conditioning U, 1 */
  uint8_t arith_ac_kx[arith_table_slots];    /* AC conditioning Kx, 5 */
  int32_t scan_count;            /* entries of scan_script */
  jpeg_scan_record *scan_script; /* null for one sequential scan */
  jpeg_boolean raw_data_input;   /* jpeg_write_raw_data instead of scanlines, 0 */
  jpeg_boolean arithmetic_coding; /* 0 (8-bit), 1 (12-bit); optimize_huffman clears it */
  jpeg_boolean optimize_huffman; /* Huffman tables made for the image, 0 */
  jpeg_boolean ccir601_sampling; /* 0; 1 is refused (not implemented) */
  jpeg_boolean downscale_by_fdct; /* subsampled components' DCT downsamples, 1 */
  int32_t input_smoothing; /* 0..100 */
  jpeg_dct_method dct_algorithm; /* forward DCT of 8x8 blocks, dct_islow */
  uint32_t restart_interval; /* MCUs between restart markers, 0 for none */
  int32_t restart_rows;      /* MCU rows between restarts; overrides above */
  jpeg_boolean emit_jfif_marker;  /* write JFIF APP0 (set by jpeg_set_colorspace) */
  uint8_t jfif_major, jfif_minor; /* its version, 1.01 (2.01 for the JFIF 2 spaces) */
  uint8_t jfif_density_unit;      /* jfif_density_..., none */
  uint16_t jfif_x_density, jfif_y_density; /* 1, 1 */
  jpeg_boolean emit_adobe_marker; /* write Adobe APP14 (set by jpeg_set_colorspace) */
  jpeg_color_transform color_transform; /* RGB streams: transform_green_difference */
  /* State of the current image. */
  uint32_t scanlines_transferred; /* rows taken so far */
  jpeg_boolean progressive_frame; /* the scan script is progressive */
  int32_t max_h_sampling, max_v_sampling; /* largest sampling factors */
  int32_t min_dct_h_size, min_dct_v_size; /* scaled block size */
  uint32_t imcu_row_count;                /* iMCU rows in the image */
  int32_t scan_component_count;           /* components of the current scan */
  jpeg_component_record *scan_components[scan_component_limit]; /* those components */
  uint32_t mcu_columns, mcu_rows; /* MCUs of the current scan */
  int32_t blocks_per_mcu;         /* blocks in one MCU */
  int32_t mcu_block_component[mcu_block_limit]; /* scan component of each block */
  int32_t Ss, Se, Ah, Al;         /* the current scan's parameters */
  int32_t block_size; /* DCT block size 1..16: 8 from creation; the host may set it */
  const int32_t *natural_order;   /* zigzag to natural order for block_size */
  int32_t last_coef_index;        /* last zigzag index coded */
  /* Modules of the current image. */
  struct c_master_module *master_control;
  struct c_main_module *main_controller;
  struct c_prep_module *prep_controller;
  struct c_coef_module *coef_controller;
  struct marker_writer_module *marker_writer;
  struct color_converter_module *color_converter;
  struct downsampler_module *downsampler;
  struct forward_dct_module *forward_dct_manager;
  struct entropy_encoder_module *entropy_encoder;
  jpeg_scan_record *script_storage; /* scan-script storage in object_pool */
  int32_t script_storage_entries;   /* its entries */
};

/* The decompression object. */
struct jpeg_decompress_object {
  DCTCODEC_COMMON_FIELDS;
  jpeg_data_source *source; /* jpeg_mem_src, jpeg_stdio_src or the host's */
  /* From SOF. */
  uint32_t image_columns;   /* frame width, 1..image_dimension_limit */
  uint32_t image_rows;      /* frame height, 1..image_dimension_limit */
  int32_t component_count;  /* components of the frame, 1..component_limit */
  jpeg_colorspace stream_colorspace; /* told at the first SOS; the host may correct it */
  /* Output parameters the host may set between jpeg_read_header and
   * jpeg_start_decompress; the header sets the defaults given. */
  jpeg_colorspace output_colorspace; /* by component count: grayscale, RGB, CMYK */
  uint32_t scale_numerator, scale_denominator; /* output scale, block_size/block_size */
  double gamma;                  /* kept, never used; 1.0 */
  jpeg_boolean buffered_mode;    /* buffered-image mode, 0 */
  jpeg_boolean raw_data_output;  /* jpeg_read_raw_data instead of scanlines, 0 */
  jpeg_dct_method dct_algorithm; /* inverse DCT of 8x8 blocks, dct_islow */
  jpeg_boolean upscale_by_idct;  /* subsampled components' inverse DCT upsamples, 1 */
  jpeg_boolean block_smoothing;  /* smooth progressive blocks still missing AC, 1 */
  jpeg_boolean quantize_output;  /* colormap indexes instead of colours, 0 */
  jpeg_dither_mode dither_kind;  /* dither of the quantizer, dither_error_diffusion */
  jpeg_boolean prefer_two_pass;  /* two-pass quantizer for 3 channels, 1 */
  int32_t desired_colors;        /* colours of the quantizer's map, 256 */
  jpeg_boolean allow_1pass_quant; /* buffered mode: quantizers that later passes may use, 0 */
  jpeg_boolean allow_external_quant; /* the host's colormap (jpeg_new_colormap), 0 */
  jpeg_boolean allow_2pass_quant;    /* the two-pass quantizer, 0 */
  /* Output description. */
  uint32_t output_columns, output_rows; /* scaled output size */
  int32_t output_color_channels; /* channels of output_colorspace */
  int32_t output_channels;       /* samples per output pixel: 1 when quantizing */
  int32_t suggested_row_batch;   /* rows per jpeg_read_scanlines call without a copy */
  int32_t actual_colors;         /* entries of colormap */
  jpeg_sample_array colormap;    /* output_color_channels rows of actual_colors, or null */
  uint32_t scanlines_transferred; /* rows delivered in the current output pass */
  /* Input and output progress. */
  int32_t scans_started;          /* scans begun (SOS with components) so far */
  uint32_t input_imcu_position;   /* iMCU rows consumed of the current input scan */
  int32_t output_scan_target;     /* the scan the current output pass shows */
  uint32_t output_imcu_position;  /* iMCU rows produced by the current output pass */
  int32_t (*coef_progress)[64]; /* per component and coefficient: current Al, -1 */
  /* Tables from the stream. */
  jpeg_quant_table *quant_tables[quant_table_slots]; /* from DQT by slot, kept across images */
  jpeg_huff_table *dc_huff_tables[huff_table_slots]; /* from DHT; null: standard (0, 1) */
  jpeg_huff_table *ac_huff_tables[huff_table_slots]; /* the same for AC */
  int32_t sample_precision;          /* bits per sample from SOF */
  jpeg_component_record *components; /* component_count records from SOF */
  jpeg_boolean baseline_frame;       /* SOF0 */
  jpeg_boolean progressive_frame;    /* SOF2 or SOF10 */
  jpeg_boolean arithmetic_coding;    /* SOF9 or SOF10 */
  uint8_t arith_dc_lower[arith_table_slots]; /* DC conditioning L from DAC, 0 */
  uint8_t arith_dc_upper[arith_table_slots]; /* DC conditioning U from DAC, 1 */
  uint8_t arith_ac_kx[arith_table_slots];    /* AC conditioning Kx from DAC, 5 */
  uint32_t restart_interval;         /* MCUs per restart interval from DRI, 0 */
  jpeg_boolean has_jfif_marker;      /* a JFIF APP0 marker was read */
  uint8_t jfif_major, jfif_minor, jfif_density_unit; /* from it; 1, 1, 0 without */
  uint16_t jfif_x_density, jfif_y_density;           /* from it; 1, 1 without */
  jpeg_boolean has_adobe_marker;     /* an Adobe APP14 marker was read */
  uint8_t adobe_transform_code;      /* its transform byte */
  jpeg_color_transform color_transform; /* transform_green_difference after an LSE marker */
  jpeg_boolean ccir601_sampling;     /* never set by reading; 1 is refused */
  jpeg_saved_marker *saved_markers;  /* markers kept by jpeg_save_markers, in stream order */
  /* Frame and scan geometry. */
  int32_t max_h_sampling, max_v_sampling; /* largest sampling factors */
  int32_t min_dct_h_size, min_dct_v_size; /* scaled block size */
  uint32_t imcu_row_count;                /* iMCU rows in the image */
  jpeg_sample *clamp_table; /* the zero entry of the range-limit table */
  int32_t scan_component_count;   /* components of the current scan; 0 for a pseudo SOS */
  jpeg_component_record *scan_components[scan_component_limit]; /* those components */
  uint32_t mcu_columns, mcu_rows; /* MCUs of the current scan */
  int32_t blocks_per_mcu;         /* blocks in one MCU */
  int32_t mcu_block_component[mcu_block_limit]; /* scan component of each block */
  int32_t Ss, Se, Ah, Al;         /* the current scan's parameters */
  int32_t block_size;             /* DCT block size of the stream, 1..16 */
  const int32_t *natural_order;   /* zigzag to natural order for block_size */
  int32_t last_coef_index;        /* last zigzag index coded */
  int32_t pending_marker;         /* a marker read but not yet processed, or 0 */
  /* Modules. */
  struct d_master_module *master_control;
  struct d_main_module *main_controller;
  struct d_coef_module *coef_controller;
  struct d_post_module *post_controller;
  struct input_controller_module *input_controller;
  struct marker_reader_module *marker_reader;
  struct entropy_decoder_module *entropy_decoder;
  struct inverse_dct_module *inverse_dct_manager;
  struct upsampler_module *upsampler;
  struct color_deconverter_module *color_deconverter;
  struct color_quantizer_module *color_quantizer;
};

/* ---- Object life cycle ------------------------------------------------------ */
/* Fills record with the default error handling and returns it. */
DCTCODEC_API jpeg_error_manager *jpeg_std_error(jpeg_error_manager *record);
/* Creation (use jpeg_create_compress): checks version and size, state 100. */
DCTCODEC_API void jpeg_CreateCompress(jpeg_compress_object *object, int version,
                                      size_t object_size);
/* Creation (use jpeg_create_decompress): the same, state 200. */
DCTCODEC_API void jpeg_CreateDecompress(jpeg_decompress_object *object, int version,
                                        size_t object_size);
/* Creation with this build's version and object size. */
#define jpeg_create_compress(object)                                            \
  jpeg_CreateCompress((object), library_version, sizeof(jpeg_compress_object))
#define jpeg_create_decompress(object)                                          \
  jpeg_CreateDecompress((object), library_version, sizeof(jpeg_decompress_object))
/* Drops the image (image_pool freed): state 100, parameters and tables kept;
 * any state, also after an error. */
DCTCODEC_API void jpeg_abort_compress(jpeg_compress_object *object);
/* The same for decompression: state 200, tables kept. */
DCTCODEC_API void jpeg_abort_decompress(jpeg_decompress_object *object);
/* Frees everything the library made for the object: state 0. */
DCTCODEC_API void jpeg_destroy_compress(jpeg_compress_object *object);
/* The same for a decompression object. */
DCTCODEC_API void jpeg_destroy_decompress(jpeg_decompress_object *object);
/* jpeg_abort_compress or jpeg_abort_decompress for either object. */
DCTCODEC_API void jpeg_abort(jpeg_common_object *object);
/* jpeg_destroy_compress or jpeg_destroy_decompress for either object. */
DCTCODEC_API void jpeg_destroy(jpeg_common_object *object);

/* ---- Compression parameters (state 100) ---------------------------------- */
/* Every parameter to its default, from input_colorspace and input_channels. */
DCTCODEC_API void jpeg_set_defaults(jpeg_compress_object *object);
/* The stream's colour space: its components, sampling, table slots, markers. */
DCTCODEC_API void jpeg_set_colorspace(jpeg_compress_object *object,
                                      jpeg_colorspace colorspace);
/* jpeg_set_colorspace for input_colorspace (RGB input: a YCbCr stream). */
DCTCODEC_API void jpeg_default_colorspace(jpeg_compress_object *object);
/* Standard tables in slots 0 and 1 for quality 1..100 (75 by default). */
DCTCODEC_API void jpeg_set_quality(jpeg_compress_object *object, int quality,
                                   jpeg_boolean force_baseline);
/* The same for a percentage of the standard tables; force_baseline caps at 255. */
DCTCODEC_API void jpeg_set_linear_quality(jpeg_compress_object *object,
                                          int scale_percentage,
                                          jpeg_boolean force_baseline);
/* Quality 1..100 to a percentage: 5000 / quality below 50, else 200 - 2 quality. */
DCTCODEC_API int jpeg_quality_scaling(int quality);
/* Slot 0..3: 64 basic values in natural order x percentage / 100, 1..32767. */
DCTCODEC_API void jpeg_add_quant_table(jpeg_compress_object *object, int slot,
                                       const unsigned int *basic_table,
                                       int scale_percentage,
                                       jpeg_boolean force_baseline);
/* The standard tables at the percentages quant_scale_factors[0] and [1]. */
DCTCODEC_API void jpeg_default_qtables(jpeg_compress_object *object,
                                       jpeg_boolean force_baseline);
/* A progressive scan script for component_count and the stream colour space. */
DCTCODEC_API void jpeg_simple_progression(jpeg_compress_object *object);
/* Marks every table present written (1: left out) or not (0); any state. */
DCTCODEC_API void jpeg_suppress_tables(jpeg_compress_object *object,
                                       jpeg_boolean suppress);
/* An empty quantization table record in object_pool. */
DCTCODEC_API jpeg_quant_table *jpeg_alloc_quant_table(jpeg_common_object *object);
/* An empty Huffman table record in object_pool. */
DCTCODEC_API jpeg_huff_table *jpeg_alloc_huff_table(jpeg_common_object *object);
/* The standard DC or AC table in slot 0 or 1 of either object. */
DCTCODEC_TABLE_API jpeg_huff_table *jpeg_std_huff_table(jpeg_common_object *object,
                                                  jpeg_boolean is_dc, int table_index);
/* coded_columns, coded_rows and the scaled block size for the scale; any state. */
DCTCODEC_API void jpeg_calc_jpeg_dimensions(jpeg_compress_object *object);

/* ---- Compression ------------------------------------------------------------ */
/* Starts an image: state 100 to 101 (102 raw); 0 omits tables marked written. */
DCTCODEC_API void jpeg_start_compress(jpeg_compress_object *object,
                                      jpeg_boolean write_all_tables);
/* Takes scanlines (input_channels interleaved samples per pixel, image_columns
 * pixels per row) and returns the rows taken: fewer than offered only when a
 * host destination suspended (its empty_output_buffer returned false without
 * taking the buffer); the host then calls again with the rows not taken. */
DCTCODEC_API uint32_t jpeg_write_scanlines(jpeg_compress_object *object,
                                           jpeg_sample_array rows, uint32_t row_count);
/* Raw data input (raw_data_input set before jpeg_start_compress): each call
 * takes one iMCU row, that is max_v_sampling x min_dct_v_size image rows
 * (row_count must be at least that), and returns that number, or 0 when the
 * destination suspended. data[ci] holds the rows of component ci, already
 * colour-converted and downsampled, and after jpeg_start_compress:
 *   rows:    components[ci].v_sampling x components[ci].dct_v_size
 *   columns: components[ci].block_columns x components[ci].dct_h_size
 * The forward DCT reads whole blocks, so each row must hold that many
 * samples, more than the component's sampled_columns wherever the sampled
 * width is not a multiple of the block width: fill the extra columns (and,
 * in the last iMCU row, the rows below the image) with copies of the last
 * real column (row), as the library does for scanline input. In the last
 * iMCU row only the block rows that hold image data are read. */
DCTCODEC_API uint32_t jpeg_write_raw_data(jpeg_compress_object *object,
                                          jpeg_sample_image data, uint32_t row_count);
/* Writes the remaining passes and EOI, state 100; every row must have been given. */
DCTCODEC_API void jpeg_finish_compress(jpeg_compress_object *object);
/* A marker of 0..65533 data bytes, after jpeg_start_compress (or
 * jpeg_write_coefficients) and before the frame header. */
DCTCODEC_API void jpeg_write_marker(jpeg_compress_object *object, int marker_code,
                                    const uint8_t *data, unsigned int data_length);
/* Begins such a marker; its data_length bytes follow through jpeg_write_m_byte. */
DCTCODEC_API void jpeg_write_m_header(jpeg_compress_object *object, int marker_code,
                                      unsigned int data_length);
/* One byte of a marker begun with jpeg_write_m_header; refused (state) when
 * no image is under way. */
DCTCODEC_API void jpeg_write_m_byte(jpeg_compress_object *object, int value);
/* State 100: a tables-only stream of the tables present; marks them written. */
DCTCODEC_API void jpeg_write_tables(jpeg_compress_object *object);
/* Lossless transcoding (state 100, leaves 103): coefficient_arrays is the
 * list jpeg_read_coefficients returned, one array per component, and must
 * hold component_count arrays (the list has no length of its own); each
 * must be at least block_columns blocks wide and imcu_row_count x
 * v_sampling block rows high in this object's geometry, else "Bogus virtual
 * array access" before any byte is written. SOI and the application markers
 * are written at once, so the host may add its own markers until
 * jpeg_finish_compress, which writes every scan. The decompression object
 * that owns the arrays must not be finished or aborted before then. */
DCTCODEC_API void jpeg_write_coefficients(jpeg_compress_object *object,
                                          jpeg_virt_barray **coefficient_arrays);
/* Copies into a compression object in state 100 what a transcode must keep
 * from a decompression object whose coefficients jpeg_read_coefficients has
 * read (the coded size is set then): size, block size,
 * colour space, precision, quantization tables, components and JFIF
 * densities (versions 1 and 2 only). Parameters may be changed afterwards. */
DCTCODEC_API void jpeg_copy_critical_parameters(const jpeg_decompress_object *source,
                                                jpeg_compress_object *destination);
/* Writes to an open stream, which the host closes. */
DCTCODEC_API void jpeg_stdio_dest(jpeg_compress_object *object, FILE *stream);
/* The host's *buffer and *size always describe the buffer being written
 * (they follow it at once when it is replaced by one twice as large). The
 * final buffer of a finished stream is the host's: its own when it was large
 * enough, else one the library allocated with malloc, which the host frees
 * with free. A buffer the library allocated for a stream that is not
 * finished stays the library's: jpeg_abort_compress and
 * jpeg_destroy_compress free it and set *buffer to null and *size to 0. Each
 * stream starts again from *buffer and *size (null or 0: a new buffer). */
DCTCODEC_API void jpeg_mem_dest(jpeg_compress_object *object, unsigned char **buffer,
                                unsigned long *size);

/* ---- Decompression ---------------------------------------------------------- */
/* Reads to the first SOS (state 202): 1, 0 suspended, 2 tables only. */
DCTCODEC_API int jpeg_read_header(jpeg_decompress_object *object,
                                  jpeg_boolean require_image);
/* Reads one unit of input; returns an input_result_ code. */
DCTCODEC_API int jpeg_consume_input(jpeg_decompress_object *object);
/* Whether EOI has been reached. */
DCTCODEC_API jpeg_boolean jpeg_input_complete(jpeg_decompress_object *object);
/* Whether the stream has several scans (states 202..210). */
DCTCODEC_API jpeg_boolean jpeg_has_multiple_scans(jpeg_decompress_object *object);
/* Starts output (state 205 or 206; buffered mode 207); 0 when suspended. */
DCTCODEC_API jpeg_boolean jpeg_start_decompress(jpeg_decompress_object *object);
/* Delivers up to max_lines rows of output_columns x output_channels
 * interleaved samples each (rows[i] must hold that many) and returns how many
 * it wrote: 0 when the source suspended, when max_lines is 0, or (with a
 * warning) when every row was already delivered. suggested_row_batch rows per
 * call avoid an internal copy. */
DCTCODEC_API uint32_t jpeg_read_scanlines(jpeg_decompress_object *object,
                                          jpeg_sample_array rows, uint32_t max_lines);
/* Raw data output (raw_data_output set before jpeg_start_decompress): each
 * call delivers one iMCU row, that is max_v_sampling x min_dct_v_size image
 * rows (max_lines must be at least that, else ERR_BUFFER_TOO_SMALL), and
 * returns that number, or 0 when the source suspended. data[ci] receives the
 * rows of component ci, downsampled as stored, and after
 * jpeg_start_decompress each needs room for
 *   rows:    components[ci].v_sampling x components[ci].dct_v_size
 *   columns: components[ci].block_columns x components[ci].dct_h_size
 * since whole blocks are written: more than the component's sampled_columns
 * wherever the sampled width is not a multiple of the block width. In the
 * last iMCU row only the block rows that hold image data are written. */
DCTCODEC_API uint32_t jpeg_read_raw_data(jpeg_decompress_object *object,
                                         jpeg_sample_image data, uint32_t max_lines);
/* Reads to EOI and ends the image (state 200); 0 when suspended. */
DCTCODEC_API jpeg_boolean jpeg_finish_decompress(jpeg_decompress_object *object);
/* Output size, channels and block sizes for the parameters (state 202). */
DCTCODEC_API void jpeg_calc_output_dimensions(jpeg_decompress_object *object);
/* Output size and scaled block size only (states 202..210). */
DCTCODEC_API void jpeg_core_output_dimensions(jpeg_decompress_object *object);
/* Buffered mode: an output pass showing the scans up to scan_number. */
DCTCODEC_API jpeg_boolean jpeg_start_output(jpeg_decompress_object *object,
                                            int scan_number);
/* Buffered mode: ends the pass and reads on to a later scan; 0 when suspended. */
DCTCODEC_API jpeg_boolean jpeg_finish_output(jpeg_decompress_object *object);
/* Buffered mode, state 207: quantizes later passes to the host's colormap. */
DCTCODEC_API void jpeg_new_colormap(jpeg_decompress_object *object);
/* Keeps up to length_limit bytes of each COM (0xFE) or APPn marker; 0: skip. */
DCTCODEC_API void jpeg_save_markers(jpeg_decompress_object *object, int marker_code,
                                    unsigned int length_limit);
/* The host's routine for COM or APPn markers (null: the default). */
DCTCODEC_API void jpeg_set_marker_processor(jpeg_decompress_object *object,
                                            int marker_code,
                                            jpeg_marker_processor processor);
/* The standard recovery at a missing restart marker, for host sources. */
DCTCODEC_API jpeg_boolean jpeg_resync_to_restart(jpeg_decompress_object *object,
                                                 int desired);
/* Reads every scan into one coefficient array per component; null: suspended. */
DCTCODEC_API jpeg_virt_barray **jpeg_read_coefficients(jpeg_decompress_object *object);
/* Reads from an open stream, which the host closes. */
DCTCODEC_API void jpeg_stdio_src(jpeg_decompress_object *object, FILE *stream);
/* Reads from the host's buffer, which must outlive the image. */
DCTCODEC_API void jpeg_mem_src(jpeg_decompress_object *object,
                               const unsigned char *buffer, unsigned long size);

/* ---- Exported data ----------------------------------------------------------- */
/* Format texts of codes 0..126, followed by a null pointer. */
DCTCODEC_DATA_API extern const char *const jpeg_std_message_table[];
/* Zigzag index -> natural position (row x 8 + column) for 8x8 and k x k
 * blocks (k = 2..7), each followed by 16 guard entries of 63. */
DCTCODEC_DATA_API extern const int32_t jpeg_natural_order[64 + 16];
DCTCODEC_DATA_API extern const int32_t jpeg_natural_order7[49 + 16];
DCTCODEC_DATA_API extern const int32_t jpeg_natural_order6[36 + 16];
DCTCODEC_DATA_API extern const int32_t jpeg_natural_order5[25 + 16];
DCTCODEC_DATA_API extern const int32_t jpeg_natural_order4[16 + 16];
DCTCODEC_DATA_API extern const int32_t jpeg_natural_order3[9 + 16];
DCTCODEC_DATA_API extern const int32_t jpeg_natural_order2[4 + 16];
/* The arithmetic coder's probability states: Qe in bits 16-31, next state
 * after an MPS in bits 8-15, MPS switch in bit 7, next state after an LPS in
 * bits 0-6; entry 113 is the fixed one-half state. */
DCTCODEC_DATA_API extern const long jpeg_aritab[114];

/* ---- Library internals exported by name -------------------------------------
 * Module initialisers, DCT kernels, the memory system layer and the small
 * utilities.  They serve the library's own modules; a host rarely needs them. */

/* Utilities. */
DCTCODEC_API long jdiv_round_up(long a, long b); /* a / b rounded up (a >= 0, b > 0) */
DCTCODEC_API long jround_up(long a, long b);     /* a rounded up to a multiple of b */
/* Copies row_count rows of columns samples. */
DCTCODEC_API void jcopy_sample_rows(jpeg_sample_array source, int source_row,
                                    jpeg_sample_array destination, int destination_row,
                                    int row_count, uint32_t columns);
/* Copies block_count coefficient blocks. */
DCTCODEC_API void jcopy_block_row(jpeg_block_row source, jpeg_block_row destination,
                                  uint32_t block_count);

/* Memory system layer. */
typedef struct jpeg_backing_store jpeg_backing_store;
DCTCODEC_API void *jpeg_get_small(jpeg_common_object *object, size_t size); /* malloc */
/* Frees what jpeg_get_small returned (free). */
DCTCODEC_API void jpeg_free_small(jpeg_common_object *object, void *pointer, size_t size);
DCTCODEC_API void *jpeg_get_large(jpeg_common_object *object, size_t size); /* malloc */
/* Frees what jpeg_get_large returned (free). */
DCTCODEC_API void jpeg_free_large(jpeg_common_object *object, void *pointer, size_t size);
/* What memory_limit leaves after already_allocated; largest_needed without a limit. */
DCTCODEC_API long jpeg_mem_available(jpeg_common_object *object, long smallest_needed,
                                     long largest_needed, long already_allocated);
/* Always ERR_BACKING_STORE_NOT_SUPPORTED: there is no backing store. */
DCTCODEC_API void jpeg_open_backing_store(jpeg_common_object *object,
                                          jpeg_backing_store *record, long total_bytes);
DCTCODEC_API long jpeg_mem_init(jpeg_common_object *object); /* the default limit: 0 */
DCTCODEC_API void jpeg_mem_term(jpeg_common_object *object); /* nothing to release */

/* Module initialisers: compression. */
DCTCODEC_API void jinit_memory_mgr(jpeg_common_object *object); /* reads JPEGMEM */
/* Builds the modules of an image (jpeg_start_compress). */
DCTCODEC_API void jinit_compress_master(jpeg_compress_object *object);
/* Master control; transcode_only for jpeg_write_coefficients. */
DCTCODEC_API void jinit_c_master_control(jpeg_compress_object *object,
                                         jpeg_boolean transcode_only);
/* Main controller: the host's rows to preprocessing. */
DCTCODEC_API void jinit_c_main_controller(jpeg_compress_object *object,
                                          jpeg_boolean full_buffer_wanted);
/* Preprocessing: colour conversion and downsampling. */
DCTCODEC_API void jinit_c_prep_controller(jpeg_compress_object *object,
                                          jpeg_boolean full_buffer_wanted);
/* Coefficient controller; a whole-image buffer for several passes. */
DCTCODEC_API void jinit_c_coef_controller(jpeg_compress_object *object,
                                          jpeg_boolean full_buffer_wanted);
DCTCODEC_API void jinit_color_converter(jpeg_compress_object *object); /* into stream colours */
DCTCODEC_API void jinit_downsampler(jpeg_compress_object *object); /* to the sampling */
DCTCODEC_API void jinit_forward_dct(jpeg_compress_object *object); /* forward DCT, quantization */
/* Huffman encoder, sequential and progressive, optimised tables too. */
DCTCODEC_API void jinit_huff_encoder(jpeg_compress_object *object);
/* Arithmetic encoder, sequential and progressive. */
DCTCODEC_API void jinit_arith_encoder(jpeg_compress_object *object);
DCTCODEC_API void jinit_marker_writer(jpeg_compress_object *object); /* every marker */

/* Module initialisers: decompression. */
/* Builds the modules of an image (jpeg_start_decompress). */
DCTCODEC_API void jinit_master_decompress(jpeg_decompress_object *object);
DCTCODEC_API void jinit_input_controller(jpeg_decompress_object *object); /* markers or scan data */
DCTCODEC_API void jinit_marker_reader(jpeg_decompress_object *object); /* every marker */
/* Huffman decoder, sequential and progressive. */
DCTCODEC_API void jinit_huff_decoder(jpeg_decompress_object *object);
/* Arithmetic decoder, sequential and progressive. */
DCTCODEC_API void jinit_arith_decoder(jpeg_decompress_object *object);
/* Coefficient controller; full_buffer: whole-image coefficient arrays. */
DCTCODEC_API void jinit_d_coef_controller(jpeg_decompress_object *object,
                                          jpeg_boolean full_buffer);
/* Main controller: one iMCU row of samples to post-processing. */
DCTCODEC_API void jinit_d_main_controller(jpeg_decompress_object *object,
                                          jpeg_boolean full_buffer);
/* Post-processing; full_buffer: the image kept for two-pass quantization. */
DCTCODEC_API void jinit_d_post_controller(jpeg_decompress_object *object,
                                          jpeg_boolean full_buffer);
DCTCODEC_API void jinit_inverse_dct(jpeg_decompress_object *object); /* kernel per block size */
DCTCODEC_API void jinit_upsampler(jpeg_decompress_object *object); /* by replication */
DCTCODEC_API void jinit_merged_upsampler(jpeg_decompress_object *object); /* with YCbCr to RGB */
/* Colour conversion to output_colorspace. */
DCTCODEC_API void jinit_color_deconverter(jpeg_decompress_object *object);
DCTCODEC_API void jinit_1pass_quantizer(jpeg_decompress_object *object); /* to a fixed grid */
DCTCODEC_API void jinit_2pass_quantizer(jpeg_decompress_object *object); /* fitted or host map */

/* Forward DCT kernels.  Contract: sample_rows points at the block's first row;
 * a W x H kernel reads sample_rows[r][first_column + c] for r < H, c < W and
 * writes all 64 entries of work_block in natural order (entry v x 8 + u holds
 * horizontal frequency u, vertical frequency v; entries it does not produce
 * are 0). */
#define DCTCODEC_FDCT(name)                                                     \
  DCTCODEC_API void name(dct_work_value *work_block, jpeg_sample_array sample_rows, \
                         uint32_t first_column)
DCTCODEC_FDCT(jpeg_fdct_islow); /* 8x8, accurate integer (dct_islow) */
DCTCODEC_FDCT(jpeg_fdct_ifast); /* 8x8, fast integer (dct_ifast) */
/* 8x8, floating point (dct_float). */
DCTCODEC_API void jpeg_fdct_float(float *work_block, jpeg_sample_array sample_rows,
                                  uint32_t first_column);
DCTCODEC_FDCT(jpeg_fdct_1x1); /* 1x1 samples to 1x1 coefficients */
DCTCODEC_FDCT(jpeg_fdct_2x2); /* 2x2 samples to 2x2 coefficients */
DCTCODEC_FDCT(jpeg_fdct_3x3); /* 3x3 samples to 3x3 coefficients */
DCTCODEC_FDCT(jpeg_fdct_4x4); /* 4x4 samples to 4x4 coefficients */
DCTCODEC_FDCT(jpeg_fdct_5x5); /* 5x5 samples to 5x5 coefficients */
DCTCODEC_FDCT(jpeg_fdct_6x6); /* 6x6 samples to 6x6 coefficients */
DCTCODEC_FDCT(jpeg_fdct_7x7); /* 7x7 samples to 7x7 coefficients */
DCTCODEC_FDCT(jpeg_fdct_9x9); /* 9x9 samples to 8x8 coefficients */
DCTCODEC_FDCT(jpeg_fdct_10x10); /* 10x10 samples to 8x8 coefficients */
DCTCODEC_FDCT(jpeg_fdct_11x11); /* 11x11 samples to 8x8 coefficients */
DCTCODEC_FDCT(jpeg_fdct_12x12); /* 12x12 samples to 8x8 coefficients */
DCTCODEC_FDCT(jpeg_fdct_13x13); /* 13x13 samples to 8x8 coefficients */
DCTCODEC_FDCT(jpeg_fdct_14x14); /* 14x14 samples to 8x8 coefficients */
DCTCODEC_FDCT(jpeg_fdct_15x15); /* 15x15 samples to 8x8 coefficients */
DCTCODEC_FDCT(jpeg_fdct_16x16); /* 16x16 samples to 8x8 coefficients */
DCTCODEC_FDCT(jpeg_fdct_16x8); /* 16 wide, 8 high: 8x8 coefficients */
DCTCODEC_FDCT(jpeg_fdct_14x7); /* 14 wide, 7 high: 8x7 coefficients */
DCTCODEC_FDCT(jpeg_fdct_12x6); /* 12 wide, 6 high: 8x6 coefficients */
DCTCODEC_FDCT(jpeg_fdct_10x5); /* 10 wide, 5 high: 8x5 coefficients */
DCTCODEC_FDCT(jpeg_fdct_8x4); /* 8 wide, 4 high: 8x4 coefficients */
DCTCODEC_FDCT(jpeg_fdct_6x3); /* 6 wide, 3 high: 6x3 coefficients */
DCTCODEC_FDCT(jpeg_fdct_4x2); /* 4 wide, 2 high: 4x2 coefficients */
DCTCODEC_FDCT(jpeg_fdct_2x1); /* 2 wide, 1 high: 2x1 coefficients */
DCTCODEC_FDCT(jpeg_fdct_8x16); /* 8 wide, 16 high: 8x8 coefficients */
DCTCODEC_FDCT(jpeg_fdct_7x14); /* 7 wide, 14 high: 7x8 coefficients */
DCTCODEC_FDCT(jpeg_fdct_6x12); /* 6 wide, 12 high: 6x8 coefficients */
DCTCODEC_FDCT(jpeg_fdct_5x10); /* 5 wide, 10 high: 5x8 coefficients */
DCTCODEC_FDCT(jpeg_fdct_4x8); /* 4 wide, 8 high: 4x8 coefficients */
DCTCODEC_FDCT(jpeg_fdct_3x6); /* 3 wide, 6 high: 3x6 coefficients */
DCTCODEC_FDCT(jpeg_fdct_2x4); /* 2 wide, 4 high: 2x4 coefficients */
DCTCODEC_FDCT(jpeg_fdct_1x2); /* 1 wide, 2 high: 1x2 coefficients */
#undef DCTCODEC_FDCT

/* Inverse DCT kernels.  Contract: coefficient_block holds 64 coefficients in
 * natural order; the kernel reads its multipliers from the component's
 * dct_scale_table and clamps through the object's clamp_table, writing rows
 * 0 .. H - 1 of output_rows at columns output_column .. output_column + W - 1. */
#define DCTCODEC_IDCT(name)                                                     \
  DCTCODEC_API void name(jpeg_decompress_object *object,                        \
                         jpeg_component_record *component,                      \
                         const jpeg_coef *coefficient_block,                    \
                         jpeg_sample_array output_rows, uint32_t output_column)
DCTCODEC_IDCT(jpeg_idct_islow); /* 8x8, accurate integer (dct_islow) */
DCTCODEC_IDCT(jpeg_idct_ifast); /* 8x8, fast integer (dct_ifast) */
DCTCODEC_IDCT(jpeg_idct_float); /* 8x8, floating point (dct_float) */
DCTCODEC_IDCT(jpeg_idct_1x1); /* to 1x1 samples */
DCTCODEC_IDCT(jpeg_idct_2x2); /* to 2x2 samples */
DCTCODEC_IDCT(jpeg_idct_3x3); /* to 3x3 samples */
DCTCODEC_IDCT(jpeg_idct_4x4); /* to 4x4 samples */
DCTCODEC_IDCT(jpeg_idct_5x5); /* to 5x5 samples */
DCTCODEC_IDCT(jpeg_idct_6x6); /* to 6x6 samples */
DCTCODEC_IDCT(jpeg_idct_7x7); /* to 7x7 samples */
DCTCODEC_IDCT(jpeg_idct_9x9); /* to 9x9 samples */
DCTCODEC_IDCT(jpeg_idct_10x10); /* to 10x10 samples */
DCTCODEC_IDCT(jpeg_idct_11x11); /* to 11x11 samples */
DCTCODEC_IDCT(jpeg_idct_12x12); /* to 12x12 samples */
DCTCODEC_IDCT(jpeg_idct_13x13); /* to 13x13 samples */
DCTCODEC_IDCT(jpeg_idct_14x14); /* to 14x14 samples */
DCTCODEC_IDCT(jpeg_idct_15x15); /* to 15x15 samples */
DCTCODEC_IDCT(jpeg_idct_16x16); /* to 16x16 samples */
DCTCODEC_IDCT(jpeg_idct_16x8); /* to 16 wide, 8 high */
DCTCODEC_IDCT(jpeg_idct_14x7); /* to 14 wide, 7 high */
DCTCODEC_IDCT(jpeg_idct_12x6); /* to 12 wide, 6 high */
DCTCODEC_IDCT(jpeg_idct_10x5); /* to 10 wide, 5 high */
DCTCODEC_IDCT(jpeg_idct_8x4); /* to 8 wide, 4 high */
DCTCODEC_IDCT(jpeg_idct_6x3); /* to 6 wide, 3 high */
DCTCODEC_IDCT(jpeg_idct_4x2); /* to 4 wide, 2 high */
DCTCODEC_IDCT(jpeg_idct_2x1); /* to 2 wide, 1 high */
DCTCODEC_IDCT(jpeg_idct_8x16); /* to 8 wide, 16 high */
DCTCODEC_IDCT(jpeg_idct_7x14); /* to 7 wide, 14 high */
DCTCODEC_IDCT(jpeg_idct_6x12); /* to 6 wide, 12 high */
DCTCODEC_IDCT(jpeg_idct_5x10); /* to 5 wide, 10 high */
DCTCODEC_IDCT(jpeg_idct_4x8); /* to 4 wide, 8 high */
DCTCODEC_IDCT(jpeg_idct_3x6); /* to 3 wide, 6 high */
DCTCODEC_IDCT(jpeg_idct_2x4); /* to 2 wide, 4 high */
DCTCODEC_IDCT(jpeg_idct_1x2); /* to 1 wide, 2 high */
#undef DCTCODEC_IDCT

#ifdef __cplusplus
}
#endif

#endif /* DCTCODEC_H */
