/* Re-encodes an image as a progressive JPEG stream with optimised Huffman
 * tables and restart markers (dctcodec.h).  It codes the image three times at
 * one quality, each with optimised tables: sequential, progressive, and
 * progressive with restart markers; prints the sizes and the markers
 * written; then decodes the last and the first and checks that they give the
 * same samples: the scan script, the tables and the restarts change only how
 * the quantized coefficients are coded, never the coefficients themselves.
 * Progression costs tables per scan, which a small image may not earn back;
 * restart markers cost bytes and let a decoder resynchronise after damage.
 *
 *   jpeg_progressive                 a generated image; writes the progressive
 *                                    stream to jpeg_progressive_<bits>bit.jpg
 *   jpeg_progressive [-quality Q] [-restart ROWS] IN.jpg OUT.jpg
 *                                    quality 85 and a restart every MCU row
 *                                    unless given (-restart 0: none)
 *
 * Built as jpeg_progressive (libdctcodec, 8-bit samples) and
 * jpeg12_progressive (libdctcodec12, 12-bit samples) from this one source.
 * Exits 0 when every check passes, 1 otherwise, 2 on bad usage. */
#include <math.h>
#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "dctcodec.h"
#include "jpeg_example.h"

typedef struct {
  uint32_t columns, rows;
  int channels;
  jpeg_colorspace colorspace; /* of the samples: grey, RGB or CMYK */
  jpeg_sample *samples;       /* rows x columns x channels, interleaved */
} image;

/* Decodes a whole stream to interleaved samples (malloc) in its default
 * output colour space.  Returns 1, or 0 with the reason in message. */
static int decode(const unsigned char *stream, unsigned long size, image *out,
                  unsigned *restart_interval, char *message) {
  jpeg_decompress_object d;
  host_errors errors;
  out->samples = NULL;
  d.error_manager = jpeg_std_error(&errors.pub);
  errors.pub.error_exit = host_error_exit;
  if (setjmp(errors.jump)) {
    strcpy(message, errors.message);
    jpeg_destroy_decompress(&d);
    free(out->samples);
    out->samples = NULL;
    return 0;
  }
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, stream, size);
  jpeg_read_header(&d, 1);
  *restart_interval = d.restart_interval; /* from the DRI before the first scan */
  jpeg_start_decompress(&d); /* a progressive stream is read in whole here */
  out->columns = d.output_columns;
  out->rows = d.output_rows;
  out->channels = d.output_channels;
  out->colorspace = d.output_colorspace;
  const size_t row_samples = (size_t)out->columns * (size_t)out->channels;
  out->samples = malloc(row_samples * out->rows * sizeof(jpeg_sample));
  if (out->samples == NULL) {
    strcpy(message, "out of memory");
    jpeg_destroy_decompress(&d);
    return 0;
  }
  while (d.scanlines_transferred < d.output_rows) {
    jpeg_sample_row row = out->samples + d.scanlines_transferred * row_samples;
    jpeg_read_scanlines(&d, &row, 1);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return 1;
}

/* Encodes img to a buffer that jpeg_mem_dest allocates (the caller frees
 * it): sequential, or progressive with a restart marker every restart_rows
 * MCU rows of each scan.  Returns 1, or 0 with the reason in message. */
static int encode(const image *img, int quality, int progressive, int restart_rows,
                  unsigned char **stream, unsigned long *size, char *message) {
  jpeg_compress_object c;
  host_errors errors;
  c.error_manager = jpeg_std_error(&errors.pub);
  errors.pub.error_exit = host_error_exit;
  if (setjmp(errors.jump)) {
    strcpy(message, errors.message);
    jpeg_destroy_compress(&c); /* also frees the unfinished buffer */
    return 0;
  }
  jpeg_create_compress(&c);
  *stream = NULL;
  *size = 0;
  jpeg_mem_dest(&c, stream, size);
  c.image_columns = img->columns;
  c.image_rows = img->rows;
  c.input_channels = img->channels;
  c.input_colorspace = img->colorspace;
  jpeg_set_defaults(&c); /* after the input description: it reads the colour space */
  jpeg_set_quality(&c, quality, 1);
  /* Tables made for this image instead of the standard ones: a smaller
   * stream, at the cost of a second pass over the buffered coefficients.
   * The 12-bit build needs them for Huffman coding (its default is
   * arithmetic coding; optimize_huffman clears arithmetic_coding). */
  c.optimize_huffman = 1;
  if (progressive) {
    /* The standard script for the colour space (10 scans for YCbCr): DC
     * first, then spectral bands and refinements of the AC coefficients.
     * Call it after jpeg_set_defaults, which set the colour space. */
    jpeg_simple_progression(&c);
    /* restart_rows counts MCU rows and is turned into restart_interval (in
     * MCUs) for each scan; a scan of one component has one block per MCU. */
    c.restart_rows = restart_rows;
  }
  jpeg_start_compress(&c, 1);
  const size_t row_samples = (size_t)img->columns * (size_t)img->channels;
  while (c.scanlines_transferred < img->rows) {
    jpeg_sample_row row = img->samples + c.scanlines_transferred * row_samples;
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c); /* the remaining passes: tables, then every scan */
  jpeg_destroy_compress(&c);
  return 1;
}

/* RSTn markers in a stream, found by walking its marker segments. */
static unsigned long count_restarts(const unsigned char *s, unsigned long n) {
  unsigned long count = 0, k = 2; /* after SOI */
  while (k + 3 < n) {
    if (s[k] != 0xFF || s[k + 1] == 0x00 || s[k + 1] == 0xFF) {
      k++; /* entropy-coded data, a stuffed zero or a fill byte */
    } else if (s[k + 1] >= 0xD0 && s[k + 1] <= 0xD7) {
      count++;
      k += 2;
    } else if (s[k + 1] == 0xD9) {
      break; /* EOI */
    } else {
      k += 2 + ((unsigned long)s[k + 2] << 8 | s[k + 3]); /* skip a segment */
    }
  }
  return count;
}

/* Codes img sequential, progressive, and progressive with restart markers
 * (written to out_path), prints the sizes and checks the last stream.  A
 * generated image must also come back within 30 dB of the input. */
static void run(const image *img, int quality, int restart_rows, const char *out_path,
                int generated) {
  static const char *const kinds[3] = {"sequential:", "progressive:",
                                       "progressive, restart markers:"};
  char message[jpeg_message_buffer_size];
  unsigned char *streams[3] = {NULL, NULL, NULL};
  unsigned long sizes[3] = {0, 0, 0};
  image a = {0, 0, 0, 0, NULL}, b = {0, 0, 0, 0, NULL};
  unsigned interval = 0, ignored = 0;
  int ok = 1;
  for (int k = 0; k < 3 && ok; k++)
    ok = encode(img, quality, k > 0, k == 2 ? restart_rows : 0, &streams[k], &sizes[k], message);
  if (ok)
    ok = decode(streams[2], sizes[2], &a, &interval, message) &&
         decode(streams[0], sizes[0], &b, &ignored, message);
  check(ok, message);
  if (ok) {
    const unsigned long restarts = count_restarts(streams[2], sizes[2]);
    for (int k = 0; k < 3; k++)
      printf("  %-30s %7lu bytes (%+.1f%%)\n", kinds[k], sizes[k],
             100.0 * ((double)sizes[k] / (double)sizes[0] - 1.0));
    printf("  %lu RST markers, the first scan's interval %u MCUs\n", restarts, interval);
    check(restart_rows == 0 || (restarts > 0 && interval > 0), "restart markers written");
    const size_t n = (size_t)img->columns * img->rows * (size_t)img->channels;
    ok = a.columns == img->columns && a.rows == img->rows && a.channels == img->channels &&
         b.columns == a.columns && b.rows == a.rows && b.channels == a.channels;
    check(ok, "the streams decode to the image's size");
    if (ok) {
      check(memcmp(a.samples, b.samples, n * sizeof(jpeg_sample)) == 0,
            "the progressive stream decodes to the samples of the sequential one");
      double sum = 0;
      for (size_t k = 0; k < n; k++) {
        const double e = (double)a.samples[k] - (double)img->samples[k];
        sum += e * e;
      }
      const double psnr = 10 * log10((double)jpeg_sample_max * jpeg_sample_max * (double)n / sum);
      printf("  decoded back: PSNR %.2f dB against the input\n", psnr);
      check(!generated || psnr >= 30, "PSNR of at least 30 dB");
    }
    FILE *file = fopen(out_path, "wb");
    ok = file != NULL && fwrite(streams[2], 1, sizes[2], file) == sizes[2];
    ok = file != NULL && fclose(file) == 0 && ok;
    check(ok, "writing the stream");
    if (ok)
      printf("  wrote %s\n", out_path);
  }
  free(a.samples);
  free(b.samples);
  for (int k = 0; k < 3; k++)
    free(streams[k]); /* the buffers of finished streams are the host's */
}

int main(int argc, char **argv) {
  int quality = 85, restart_rows = 1, a = 1;
  char out_path[40];
  image img = {227, 149, 3, colorspace_rgb, NULL};
  for (; a + 1 < argc && argv[a][0] == '-'; a += 2) {
    if (strcmp(argv[a], "-quality") == 0)
      quality = number(argv[a + 1]);
    else if (strcmp(argv[a], "-restart") == 0)
      restart_rows = number(argv[a + 1]);
    else
      a = argc; /* unknown option */
  }
  if ((argc > 1 && argc - a != 2) || quality < 1 || quality > 100 || restart_rows < 0) {
    fprintf(stderr, "usage: jpeg_progressive [-quality Q] [-restart ROWS] IN.jpg OUT.jpg\n");
    return 2;
  }
  if (argc == 1) {
    /* A photograph-like RGB image: smooth gradients and a sharp-edged disk. */
    img.samples = malloc((size_t)img.columns * img.rows * 3 * sizeof(jpeg_sample));
    if (img.samples == NULL)
      return 1;
    for (uint32_t y = 0; y < img.rows; y++)
      for (uint32_t x = 0; x < img.columns; x++) {
        const double fx = (double)x / img.columns, fy = (double)y / img.rows;
        const double rgb[3] = {0.5 + 0.4 * sin(6.0 * fx + 2.0 * fy),
                               0.5 + 0.4 * cos(5.0 * fy - 3.0 * fx),
                               (fx - 0.6) * (fx - 0.6) + (fy - 0.45) * (fy - 0.45) < 0.04
                                   ? 0.85 : 0.15 + 0.3 * fx};
        for (int c = 0; c < 3; c++)
          img.samples[((size_t)y * img.columns + x) * 3 + c] =
              (jpeg_sample)lround(rgb[c] * jpeg_sample_max);
      }
    sprintf(out_path, "jpeg_progressive_%dbit.jpg", jpeg_sample_bits);
    printf("%d-bit samples: generated RGB image %u x %u, quality %d, a restart every %d "
           "MCU row(s)\n", jpeg_sample_bits, (unsigned)img.columns, (unsigned)img.rows, quality,
           restart_rows);
    run(&img, quality, restart_rows, out_path, 1);
  } else {
    char message[jpeg_message_buffer_size];
    unsigned long size = 0;
    unsigned ignored = 0;
    unsigned char *stream = read_file(argv[a], &size);
    if (stream == NULL) {
      perror(argv[a]);
      return 1;
    }
    if (!decode(stream, size, &img, &ignored, message)) {
      fprintf(stderr, "%s: %s\n", argv[a], message);
      free(stream);
      return 1;
    }
    printf("%s: %lu bytes, %u x %u, %d channel(s); quality %d, a restart every %d MCU row(s)\n",
           argv[a], size, (unsigned)img.columns, (unsigned)img.rows, img.channels, quality,
           restart_rows);
    free(stream);
    run(&img, quality, restart_rows, argv[a + 1], 0);
  }
  free(img.samples);
  return checks_result();
}
