/* What the JPEG example programs share, so that each shows only its own
 * task: the host's error manager, a counter of failed checks, reading a
 * whole file, a numeric option and the compression of an RGB image to
 * memory. Each program includes it once; everything here is static. */
#ifndef DCTCODEC_JPEG_EXAMPLE_H
#define DCTCODEC_JPEG_EXAMPLE_H

#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "dctcodec.h"

/* Every library error goes to error_exit, which must not return: this one
 * keeps the message and jumps back to the setjmp of the function that drives
 * the object, which destroys it (freeing all the library allocated). */
typedef struct {
  jpeg_error_manager pub; /* first: the library sees only this part */
  jmp_buf jump;
  char message[jpeg_message_buffer_size];
} host_errors;

static inline void host_error_exit(jpeg_common_object *object) {
  host_errors *errors = (host_errors *)object->error_manager;
  errors->pub.format_message(object, errors->message);
  longjmp(errors->jump, 1);
}

static int failures = 0;

static inline void check(int ok, const char *what) {
  if (!ok) {
    printf("  FAILED: %s\n", what);
    failures++;
  }
}

/* The program's last line and exit status: 0 when every check passed. */
static inline int checks_result(void) {
  printf(failures ? "%d check(s) failed\n" : "all checks passed\n", failures);
  return failures ? 1 : 0;
}

/* The whole content of a file (malloc), or null. */
static inline unsigned char *read_file(const char *path, unsigned long *size) {
  FILE *file = fopen(path, "rb");
  unsigned char *data = NULL;
  const long n = file != NULL && fseek(file, 0, SEEK_END) == 0 ? ftell(file) : -1;
  if (n > 0 && fseek(file, 0, SEEK_SET) == 0 && (data = malloc((size_t)n)) != NULL &&
      fread(data, 1, (size_t)n, file) != (size_t)n) {
    free(data);
    data = NULL;
  }
  if (file != NULL)
    fclose(file);
  *size = n > 0 ? (unsigned long)n : 0;
  return data;
}

/* A whole number in 0..9999, or -1. */
static inline int number(const char *text) {
  char *end = NULL;
  const long n = strtol(text, &end, 10);
  return end != text && *end == '\0' && n >= 0 && n <= 9999 ? (int)n : -1;
}

/* Compresses rows x columns RGB pixels (3 samples each) to memory
 * (jpeg_mem_dest allocates *stream; the caller frees it): the defaults, with
 * quality (0: the default 75), the standard progressive script if asked,
 * and Huffman tables made for the image (without them the 12-bit build
 * codes arithmetically). after_start, if given, runs between
 * jpeg_start_compress and the first row, where a host writes its own
 * markers. 0 with the library's message on error. */
static inline int compress_rgb(jpeg_sample *rgb, uint32_t columns, uint32_t rows, int quality,
                               int progressive, void (*after_start)(jpeg_compress_object *),
                               unsigned char **stream, unsigned long *size, char *message) {
  jpeg_compress_object c;
  host_errors errors;
  c.error_manager = jpeg_std_error(&errors.pub);
  errors.pub.error_exit = host_error_exit;
  if (setjmp(errors.jump)) {
    strcpy(message, errors.message);
    jpeg_destroy_compress(&c);
    return 0;
  }
  jpeg_create_compress(&c);
  jpeg_mem_dest(&c, stream, size);
  c.image_columns = columns;
  c.image_rows = rows;
  c.input_channels = 3;
  c.input_colorspace = colorspace_rgb;
  jpeg_set_defaults(&c); /* after the input's channels and colour space */
  if (quality > 0)
    jpeg_set_quality(&c, quality, 1);
  if (progressive)
    jpeg_simple_progression(&c); /* 10 scans for YCbCr */
  c.optimize_huffman = 1;
  jpeg_start_compress(&c, 1);
  if (after_start != NULL)
    after_start(&c);
  while (c.scanlines_transferred < rows) {
    jpeg_sample_row row = rgb + (size_t)c.scanlines_transferred * columns * 3;
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  return 1;
}

#endif /* DCTCODEC_JPEG_EXAMPLE_H */
