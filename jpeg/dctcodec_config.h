/* Build configuration of the JPEG library: turns the sample width chosen when
 * the library is built (jpeg_sample_bits, 8 or 12) into the sample type and
 * every constant that follows from it.  libdctcodec is built with 8,
 * libdctcodec12 with 12; a host must compile with the value of the library it
 * links (the CMake targets pass it on).  Nothing else differs between them. */
#ifndef DCTCODEC_CONFIG_H
#define DCTCODEC_CONFIG_H

#include <stdint.h>

#ifndef jpeg_sample_bits
#define jpeg_sample_bits 8
#endif

#if jpeg_sample_bits == 8

/* One sample: unsigned 8-bit. */
typedef unsigned char jpeg_sample;
/* Work values of the integer forward DCTs and their divisor tables:
 * 8-bit samples times the 13-bit constants fit in 32 bits. */
typedef int32_t dct_work_value;
/* Multipliers of the fast inverse DCT. */
typedef int32_t fast_idct_multiplier;
/* Floyd-Steinberg error values: errors of 8-bit samples x 16 fit in 16 bits. */
typedef int16_t fs_error_value;

enum {
  jpeg_sample_max = 255,
  jpeg_sample_center = 128,
  /* Pass-1 scaling of the integer DCTs (fraction bits kept between passes). */
  dct_pass1_bits = 2,
  /* Fraction bits of the fast inverse DCT's multiplier table. */
  fast_idct_mult_bits = 2,
  /* Magnitude bits of an AC coefficient (a DC difference needs one more). */
  coef_magnitude_bits = 10,
  /* Centre and mask of the inverse DCTs' range-limit index. */
  idct_range_center = 512,
  idct_range_mask = 1023
};

#elif jpeg_sample_bits == 12

/* One sample: signed 16-bit holding 0..4095. */
typedef short jpeg_sample;
/* 12-bit samples times the 13-bit constants overflow 32 bits: 64-bit work. */
typedef int64_t dct_work_value;
typedef int64_t fast_idct_multiplier;
/* Errors of 12-bit samples x 16 need more than 16 bits. */
typedef int64_t fs_error_value;

enum {
  jpeg_sample_max = 4095,
  jpeg_sample_center = 2048,
  dct_pass1_bits = 1,
  fast_idct_mult_bits = 13,
  coef_magnitude_bits = 14,
  idct_range_center = 8192,
  idct_range_mask = 16383
};

#else
#error "jpeg_sample_bits must be 8 or 12"
#endif

enum {
  /* Entries of every colour-conversion table: one per sample value. */
  color_table_entries = jpeg_sample_max + 1,
  /* The decompressor's range-limit table: 2 x (max + 1) zeros, the identity,
   * 2 x (max + 1) copies of max (1280 or 20480 samples). */
  sample_range_table_size = 5 * (jpeg_sample_max + 1),
  /* Colours a colour quantizer may choose. */
  max_colormap_colors = jpeg_sample_max + 1
};

#endif /* DCTCODEC_CONFIG_H */
