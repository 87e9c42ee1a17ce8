/* Decodes a JPEG stream to raw data: the components as they are stored
 * (planar Y, Cb, Cr, each at its own sampling), without upsampling or colour
 * conversion (dctcodec.h).  Prints each plane's size, sampling and mean, can
 * write the planes as PGM files, and checks the planes against an ordinary
 * decode to YCbCr: the plane of a component at full resolution (luminance)
 * must equal its channel sample for sample, a subsampled plane must keep its
 * channel's mean.
 *
 *   jpeg_raw_decode                   a generated 4:2:0 YCbCr stream
 *   jpeg_raw_decode IN.jpg [PREFIX]   writes plane i to PREFIX_<i>.pgm
 *
 * Built as jpeg_raw_decode (libdctcodec, 8-bit samples) and jpeg12_raw_decode
 * (libdctcodec12, 12-bit samples: PGM maxval 4095) from this one source.
 * Exits 0 when every check passes, 1 otherwise, 2 on bad usage. */
#include <math.h>
#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "dctcodec.h"
#include "jpeg_example.h"

typedef struct {
  uint32_t columns, rows; /* the component's samples: sampled_columns x sampled_rows */
  uint32_t stride;        /* samples per buffer row: whole blocks */
  int h_sampling, v_sampling;
  jpeg_sample *samples;   /* malloc */
} plane;

typedef struct {
  int count;
  plane planes[component_limit];
  uint32_t columns, rows; /* the image */
  int h_max, v_max;
} raw_image;

/* Decodes the stream to its planes.  Returns 1, or 0 with the reason in
 * message; the planes are freed by the caller in both cases. */
static int decode_raw(const unsigned char *stream, unsigned long size, raw_image *raw,
                      char *message) {
  jpeg_decompress_object d;
  host_errors errors;
  memset(raw, 0, sizeof *raw);
  d.error_manager = jpeg_std_error(&errors.pub);
  errors.pub.error_exit = host_error_exit;
  if (setjmp(errors.jump)) {
    strcpy(message, errors.message);
    jpeg_destroy_decompress(&d);
    return 0;
  }
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, stream, size);
  jpeg_read_header(&d, 1);
  d.raw_data_output = 1; /* jpeg_read_raw_data instead of jpeg_read_scanlines */
  jpeg_start_decompress(&d);
  raw->columns = d.image_columns;
  raw->rows = d.image_rows;
  raw->h_max = d.max_h_sampling;
  raw->v_max = d.max_v_sampling;
  /* Each call delivers one iMCU row: max_v_sampling x min_dct_v_size image
   * rows, that is v_sampling x dct_v_size rows of component ci, each of
   * block_columns x dct_h_size samples (whole blocks, so a row may run past
   * the component's sampled_columns). */
  const uint32_t imcu_rows = (uint32_t)(d.max_v_sampling * d.min_dct_v_size);
  jpeg_sample_row rows[component_limit][sampling_factor_limit * 16];
  jpeg_sample_array arrays[component_limit];
  for (int ci = 0; ci < d.component_count; ci++) {
    const jpeg_component_record *comp = &d.components[ci];
    plane *p = &raw->planes[ci];
    p->columns = comp->sampled_columns;
    p->rows = comp->sampled_rows;
    p->stride = comp->block_columns * (uint32_t)comp->dct_h_size;
    p->h_sampling = comp->h_sampling;
    p->v_sampling = comp->v_sampling;
    /* Room for every iMCU row in full: the last one may reach past the image. */
    const size_t height = (size_t)d.imcu_row_count * comp->v_sampling * comp->dct_v_size;
    p->samples = malloc(height * p->stride * sizeof(jpeg_sample));
    raw->count = ci + 1;
    if (p->samples == NULL) {
      strcpy(message, "out of memory");
      jpeg_destroy_decompress(&d);
      return 0;
    }
    arrays[ci] = rows[ci];
  }
  for (uint32_t imcu = 0; d.scanlines_transferred < d.output_rows; imcu++) {
    /* Point each component's rows at its part of the plane. */
    for (int ci = 0; ci < d.component_count; ci++) {
      const jpeg_component_record *comp = &d.components[ci];
      const int n = comp->v_sampling * comp->dct_v_size;
      for (int r = 0; r < n; r++)
        rows[ci][r] = raw->planes[ci].samples + ((size_t)imcu * n + r) * raw->planes[ci].stride;
    }
    jpeg_read_raw_data(&d, arrays, imcu_rows); /* returns imcu_rows */
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return 1;
}

/* The ordinary decode in the stream's own colour space (YCbCr, no
 * conversion back to RGB), interleaved (malloc).  Returns it, or null. */
static jpeg_sample *decode_interleaved(const unsigned char *stream, unsigned long size,
                                       char *message) {
  jpeg_decompress_object d;
  host_errors errors;
  jpeg_sample *volatile out = NULL; /* changed after setjmp, read in the error path */
  d.error_manager = jpeg_std_error(&errors.pub);
  errors.pub.error_exit = host_error_exit;
  if (setjmp(errors.jump)) {
    strcpy(message, errors.message);
    jpeg_destroy_decompress(&d);
    free(out);
    return NULL;
  }
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, stream, size);
  jpeg_read_header(&d, 1);
  d.output_colorspace = d.stream_colorspace;
  jpeg_start_decompress(&d);
  const size_t row_samples = (size_t)d.output_columns * (size_t)d.output_channels;
  out = malloc(row_samples * d.output_rows * sizeof(jpeg_sample));
  while (out != NULL && d.scanlines_transferred < d.output_rows) {
    jpeg_sample_row row = out + d.scanlines_transferred * row_samples;
    jpeg_read_scanlines(&d, &row, 1);
  }
  if (out == NULL)
    strcpy(message, "out of memory");
  else
    jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return out;
}

/* Prints, checks and (with a prefix) writes the planes of a stream. */
static void run(const unsigned char *stream, unsigned long size, const char *prefix) {
  char message[jpeg_message_buffer_size];
  raw_image raw;
  jpeg_sample *full = NULL;
  if (!decode_raw(stream, size, &raw, message) ||
      (full = decode_interleaved(stream, size, message)) == NULL) {
    check(0, message);
  } else {
    const size_t pixels = (size_t)raw.columns * raw.rows;
    for (int ci = 0; ci < raw.count; ci++) {
      const plane *p = &raw.planes[ci];
      double plane_sum = 0, channel_sum = 0;
      int equal = 1;
      for (uint32_t y = 0; y < p->rows; y++)
        for (uint32_t x = 0; x < p->columns; x++)
          plane_sum += p->samples[(size_t)y * p->stride + x];
      for (size_t k = 0; k < pixels; k++)
        channel_sum += full[k * (size_t)raw.count + (size_t)ci];
      const double mean = plane_sum / ((double)p->columns * p->rows);
      const double channel_mean = channel_sum / (double)pixels;
      const int full_size = p->h_sampling == raw.h_max && p->v_sampling == raw.v_max;
      for (size_t k = 0; full_size && k < pixels; k++)
        equal &= p->samples[(k / raw.columns) * p->stride + k % raw.columns] ==
                 full[k * (size_t)raw.count + (size_t)ci];
      printf("  plane %d: %u x %u (sampling %d x %d, rows of %u), mean %.2f; channel mean %.2f%s\n",
             ci, (unsigned)p->columns, (unsigned)p->rows, p->h_sampling, p->v_sampling,
             (unsigned)p->stride, mean, channel_mean,
             full_size ? (equal ? ", the same samples" : ", DIFFERENT samples") : "");
      check(p->columns == (raw.columns * p->h_sampling + raw.h_max - 1) / raw.h_max &&
                p->rows == (raw.rows * p->v_sampling + raw.v_max - 1) / raw.v_max,
            "the plane's size follows its sampling");
      check(equal, "a full-resolution plane equals its channel");
      check(fabs(mean - channel_mean) <= 0.005 * jpeg_sample_max, "the plane keeps its mean");
      if (prefix != NULL) {
        char path[1024];
        snprintf(path, sizeof path, "%s_%d.pgm", prefix, ci);
        FILE *file = fopen(path, "wb");
        int ok = file != NULL;
        if (ok) {
          fprintf(file, "P5\n%u %u\n%d\n", (unsigned)p->columns, (unsigned)p->rows,
                  jpeg_sample_max);
          for (uint32_t y = 0; y < p->rows; y++)
            for (uint32_t x = 0; x < p->columns; x++) {
              const unsigned v = (unsigned)p->samples[(size_t)y * p->stride + x];
              if (jpeg_sample_max > 255)
                putc((int)(v >> 8), file);
              putc((int)(v & 255), file);
            }
          ok = !ferror(file);
          ok = fclose(file) == 0 && ok;
        }
        check(ok, path);
        if (ok)
          printf("    wrote %s\n", path);
      }
    }
  }
  for (int ci = 0; ci < raw.count; ci++)
    free(raw.planes[ci].samples);
  free(full);
}

/* A 4:2:0 YCbCr stream (jpeg_set_defaults' choice for RGB input) of a
 * generated image, in a buffer from jpeg_mem_dest.  Returns 1, or 0. */
static int make_stream(unsigned char **stream, unsigned long *size, char *message) {
  enum { columns = 227, rows = 149 };
  static jpeg_sample pixels[rows][columns][3];
  for (int y = 0; y < rows; y++)
    for (int x = 0; x < columns; x++) {
      const double fx = (double)x / columns, fy = (double)y / rows;
      pixels[y][x][0] = (jpeg_sample)lround(jpeg_sample_max * (0.5 + 0.4 * sin(6 * fx + 2 * fy)));
      pixels[y][x][1] = (jpeg_sample)lround(jpeg_sample_max * (0.5 + 0.4 * cos(5 * fy - 3 * fx)));
      pixels[y][x][2] = (jpeg_sample)lround(jpeg_sample_max * (0.2 + 0.6 * fx * fy));
    }
  return compress_rgb(&pixels[0][0][0], columns, rows, 0, 0, NULL, stream,
                      size, message);
}

int main(int argc, char **argv) {
  char message[jpeg_message_buffer_size];
  unsigned char *stream = NULL;
  unsigned long size = 0;
  if (argc > 3 || (argc > 1 && argv[1][0] == '-')) {
    fprintf(stderr, "usage: jpeg_raw_decode [IN.jpg [PREFIX]]\n");
    return 2;
  }
  if (argc > 1) {
    if ((stream = read_file(argv[1], &size)) == NULL) {
      perror(argv[1]);
      return 1;
    }
    printf("%s: %lu bytes\n", argv[1], size);
    run(stream, size, argc == 3 ? argv[2] : NULL);
  } else if (!make_stream(&stream, &size, message)) {
    check(0, message);
  } else {
    printf("%d-bit samples: a 4:2:0 YCbCr stream of a generated 227 x 149 image, %lu bytes\n",
           jpeg_sample_bits, size);
    run(stream, size, NULL);
  }
  free(stream);
  return checks_result();
}
