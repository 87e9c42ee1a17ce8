/* Decodes a JPEG stream to at most 256 colours and writes it as a PPM through
 * the colormap (dctcodec.h).  With quantize_output set the library delivers
 * one colormap index per pixel and leaves the palette in colormap; the host
 * maps each index row to colours.  The two-pass quantizer fits the palette to
 * the image (a prescan pass builds a histogram, the output pass maps with
 * Floyd-Steinberg or no dither); the one-pass quantizer uses a fixed grid of
 * colours and also offers ordered dither.  It checks the palette size, every
 * index and the PSNR against the unquantized decode.
 *
 *   jpeg_quantize                 a generated image, both quantizers; writes
 *                                 jpeg_quantize_<bits>bit.ppm (two-pass)
 *   jpeg_quantize [-onepass] [-dither fs|ordered|none] [-colors N] IN.jpg OUT.ppm
 *
 * Built as jpeg_quantize (libdctcodec, 8-bit samples) and jpeg12_quantize
 * (libdctcodec12, 12-bit samples: PPM maxval 4095) from this one source.
 * Exits 0 when every check passes, 1 otherwise, 2 on bad usage. */
#include <math.h>
#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "dctcodec.h"
#include "jpeg_example.h"

typedef struct {
  int colors;      /* 0: no quantization */
  int two_pass;    /* else one pass */
  jpeg_dither_mode dither;
} quantizing;

typedef struct {
  uint32_t columns, rows;
  jpeg_sample *rgb;   /* rows x columns x 3, malloc */
  int palette_size;   /* actual_colors of a quantized decode */
  int bad_indexes;    /* indexes at or past palette_size */
} picture;

/* Decodes the stream to RGB (grey streams are converted; others are refused
 * with an error), through a palette when q->colors is not 0.  Returns 1, or
 * 0 with the reason in message. */
static int decode(const unsigned char *stream, unsigned long size, const quantizing *q,
                  picture *out, char *message) {
  jpeg_decompress_object d;
  host_errors errors;
  out->rgb = NULL;
  out->palette_size = out->bad_indexes = 0;
  d.error_manager = jpeg_std_error(&errors.pub);
  errors.pub.error_exit = host_error_exit;
  if (setjmp(errors.jump)) {
    strcpy(message, errors.message);
    jpeg_destroy_decompress(&d);
    free(out->rgb);
    out->rgb = NULL;
    return 0;
  }
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, stream, size);
  jpeg_read_header(&d, 1);
  d.output_colorspace = colorspace_rgb; /* the palette's colour space */
  if (q->colors != 0) {
    d.quantize_output = 1;
    d.desired_colors = q->colors;   /* 8 to 256 for two passes */
    d.prefer_two_pass = q->two_pass;
    d.dither_kind = q->dither;      /* two passes: dither_pattern counts as fs */
  }
  /* With two passes this call runs the prescan over the whole image. */
  jpeg_start_decompress(&d);
  out->columns = d.output_columns;
  out->rows = d.output_rows;
  out->rgb = malloc((size_t)out->columns * out->rows * 3 * sizeof(jpeg_sample));
  if (out->rgb == NULL) {
    strcpy(message, "out of memory");
    jpeg_destroy_decompress(&d);
    return 0;
  }
  /* When quantizing, output_channels is 1: one palette index per pixel.  The
   * index row comes from the object's image pool, which the library frees
   * with the object, also when an error jumps out of this function. */
  jpeg_sample_array indexes = NULL;
  if (d.quantize_output)
    indexes = d.memory_manager->alloc_sarray((jpeg_common_object *)&d, image_pool,
                                             d.output_columns, 1);
  while (d.scanlines_transferred < d.output_rows) {
    jpeg_sample *rgb = out->rgb + (size_t)d.scanlines_transferred * out->columns * 3;
    if (!d.quantize_output) {
      jpeg_read_scanlines(&d, &rgb, 1);
      continue;
    }
    jpeg_read_scanlines(&d, indexes, 1);
    for (uint32_t x = 0; x < out->columns; x++) {
      int i = indexes[0][x];
      if (i >= d.actual_colors) {
        out->bad_indexes++;
        i = 0;
      }
      /* colormap[c][i]: component c (R, G, B) of palette entry i. */
      for (int c = 0; c < 3; c++)
        rgb[3 * x + c] = d.colormap[c][i];
    }
  }
  out->palette_size = d.actual_colors; /* colormap and count hold until the finish */
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return 1;
}

static const char *dither_name(jpeg_dither_mode dither) {
  return dither == dither_off ? "no dither" : dither == dither_pattern ? "ordered dither"
                                                                       : "Floyd-Steinberg";
}

/* Quantizes the stream, checks the result, writes it to path unless null.
 * min_psnr: the least PSNR against the unquantized decode (0: not checked). */
static void quantize(const unsigned char *stream, unsigned long size, const quantizing *q,
                     const char *path, double min_psnr) {
  const quantizing full = {0, 0, dither_off};
  char message[jpeg_message_buffer_size];
  picture reference, quantized;
  if (!decode(stream, size, &full, &reference, message)) {
    check(0, message);
    return;
  }
  if (!decode(stream, size, q, &quantized, message)) {
    check(0, message);
  } else {
    const size_t n = (size_t)reference.columns * reference.rows * 3;
    double sum = 0;
    for (size_t k = 0; k < n; k++) {
      const double e = (double)quantized.rgb[k] - (double)reference.rgb[k];
      sum += e * e;
    }
    const double db = 10 * log10((double)jpeg_sample_max * jpeg_sample_max * (double)n / sum);
    printf("  %s, %s: %d colours asked, %d in the palette, PSNR %.2f dB\n",
           q->two_pass ? "two passes" : "one pass", dither_name(q->dither), q->colors,
           quantized.palette_size, db);
    check(quantized.palette_size >= 2 && quantized.palette_size <= q->colors, "palette size");
    check(quantized.bad_indexes == 0, "every index within the palette");
    check(db >= min_psnr, "PSNR against the unquantized decode");
    if (path != NULL) {
      FILE *file = fopen(path, "wb");
      int ok = file != NULL;
      if (ok) {
        fprintf(file, "P6\n%u %u\n%d\n", (unsigned)quantized.columns, (unsigned)quantized.rows,
                jpeg_sample_max);
        for (size_t k = 0; k < n; k++) {
          if (jpeg_sample_max > 255)
            putc((unsigned)quantized.rgb[k] >> 8, file);
          putc((unsigned)quantized.rgb[k] & 255, file);
        }
        ok = !ferror(file);
        ok = fclose(file) == 0 && ok;
      }
      check(ok, path);
      if (ok)
        printf("  wrote %s\n", path);
    }
    free(quantized.rgb);
  }
  free(reference.rgb);
}

/* A generated RGB image as a JPEG stream in a buffer from jpeg_mem_dest. */
static int make_stream(unsigned char **stream, unsigned long *size, char *message) {
  enum { columns = 227, rows = 149 };
  static jpeg_sample pixels[rows][columns][3];
  for (int y = 0; y < rows; y++)
    for (int x = 0; x < columns; x++) {
      const double fx = (double)x / columns, fy = (double)y / rows;
      const double disk = (fx - 0.6) * (fx - 0.6) + (fy - 0.45) * (fy - 0.45);
      pixels[y][x][0] = (jpeg_sample)lround(jpeg_sample_max * (0.5 + 0.4 * sin(6 * fx + 2 * fy)));
      pixels[y][x][1] = (jpeg_sample)lround(jpeg_sample_max * (0.5 + 0.4 * cos(5 * fy - 3 * fx)));
      pixels[y][x][2] = (jpeg_sample)lround(jpeg_sample_max * (disk < 0.04 ? 0.85 : 0.15 + 0.3 * fx));
    }
  return compress_rgb(&pixels[0][0][0], columns, rows, 90, 0, NULL, stream,
                      size, message);
}

int main(int argc, char **argv) {
  quantizing q = {256, 1, dither_error_diffusion};
  char message[jpeg_message_buffer_size], path[40];
  unsigned char *stream = NULL;
  unsigned long size = 0;
  int a = 1;
  for (; a < argc && argv[a][0] == '-'; a++) {
    if (strcmp(argv[a], "-onepass") == 0)
      q.two_pass = 0;
    else if (strcmp(argv[a], "-colors") == 0 && a + 1 < argc)
      q.colors = number(argv[++a]);
    else if (strcmp(argv[a], "-dither") == 0 && a + 1 < argc) {
      const char *kind = argv[++a];
      q.dither = strcmp(kind, "none") == 0      ? dither_off
                 : strcmp(kind, "ordered") == 0 ? dither_pattern
                 : strcmp(kind, "fs") == 0      ? dither_error_diffusion
                                                : -1;
    } else
      q.dither = -1;
  }
  if ((argc > 1 && argc - a != 2) || q.dither < 0 || q.colors < 2 || q.colors > 256) {
    fprintf(stderr, "usage: jpeg_quantize [-onepass] [-dither fs|ordered|none] "
                    "[-colors N] IN.jpg OUT.ppm\n");
    return 2;
  }
  if (argc > 1) {
    if ((stream = read_file(argv[a], &size)) == NULL) {
      perror(argv[a]);
      return 1;
    }
    printf("%s: %lu bytes\n", argv[a], size);
    quantize(stream, size, &q, argv[a + 1], 0);
  } else if (!make_stream(&stream, &size, message)) {
    check(0, message);
  } else {
    const quantizing one_pass = {256, 0, dither_pattern};
    printf("%d-bit samples: a generated 227 x 149 RGB image, %lu bytes\n", jpeg_sample_bits,
           size);
    sprintf(path, "jpeg_quantize_%dbit.ppm", jpeg_sample_bits);
    quantize(stream, size, &q, path, 27);
    quantize(stream, size, &one_pass, NULL, 20);
  }
  free(stream);
  return checks_result();
}
