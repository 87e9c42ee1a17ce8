/* Shows the JPEG library's C interface (dctcodec.h) as a host uses it: with
 * no arguments it compresses a generated RGB image to memory and to a file,
 * decompresses the streams back and prints their sizes and the PSNR; given a
 * JPEG file it decodes it to a PPM (colour) or PGM (grey) file.  The same
 * source builds against libdctcodec (8-bit samples) and libdctcodec12
 * (12-bit samples, written to PPM/PGM with maxval 4095).
 *
 *   jpeg_demo                    round trip; writes jpeg_demo_<bits>bit.jpg
 *   jpeg_demo [-scale M/N] [-dct islow|ifast|float] IN.jpg OUT.ppm
 *
 * Exits 0 on success, 1 when a call fails or a check misses, 2 on bad usage. */
#include <inttypes.h>
#include <math.h>
#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "dctcodec.h"

/* ---- Error handling ---------------------------------------------------------
 * The library reports every error through error_manager->error_exit, which
 * must not return; the default prints the message and ends the process.  A
 * host that wants to carry on installs its own, which keeps the message and
 * jumps back to the setjmp of the function that drives the object; that
 * function then destroys the object (which frees everything the library
 * allocated for it).  Warnings (corrupt but decodable data) go through
 * output_message; this one keeps the first instead of printing it. */
typedef struct {
  jpeg_error_manager pub; /* first: the library sees only this part */
  jmp_buf jump;
  char message[jpeg_message_buffer_size];       /* the error */
  char first_warning[jpeg_message_buffer_size]; /* the first warning, or "" */
} demo_errors;

static void demo_error_exit(jpeg_common_object *object) {
  demo_errors *errors = (demo_errors *)object->error_manager;
  errors->pub.format_message(object, errors->message);
  longjmp(errors->jump, 1);
}

static void demo_output_message(jpeg_common_object *object) {
  demo_errors *errors = (demo_errors *)object->error_manager;
  if (errors->first_warning[0] == '\0')
    errors->pub.format_message(object, errors->first_warning);
}

static jpeg_error_manager *demo_errors_init(demo_errors *errors) {
  jpeg_std_error(&errors->pub);
  errors->pub.error_exit = demo_error_exit;
  errors->pub.output_message = demo_output_message;
  errors->message[0] = '\0';
  errors->first_warning[0] = '\0';
  return &errors->pub;
}

/* ---- Images -------------------------------------------------------------- */
typedef struct {
  uint32_t columns, rows;
  int channels;
  jpeg_sample *samples; /* rows x columns x channels, interleaved, 0..jpeg_sample_max */
} image;

static size_t image_samples(const image *img) {
  return (size_t)img->columns * img->rows * (size_t)img->channels;
}

/* A photograph-like RGB test image: smooth gradients and a disk with sharp
 * edges.  The size is no multiple of 16, so the edge MCUs are partial. */
static int make_image(image *img, uint32_t columns, uint32_t rows) {
  img->columns = columns;
  img->rows = rows;
  img->channels = 3;
  img->samples = malloc(image_samples(img) * sizeof(jpeg_sample));
  if (img->samples == NULL)
    return 0;
  for (uint32_t y = 0; y < rows; y++)
    for (uint32_t x = 0; x < columns; x++) {
      const double fx = (double)x / columns, fy = (double)y / rows;
      const double dx = fx - 0.6, dy = fy - 0.45;
      double rgb[3];
      rgb[0] = 0.5 + 0.4 * sin(6.0 * fx + 2.0 * fy);
      rgb[1] = 0.5 + 0.4 * cos(5.0 * fy - 3.0 * fx);
      rgb[2] = dx * dx + dy * dy < 0.04 ? 0.85 : 0.15 + 0.3 * fx;
      for (int c = 0; c < 3; c++)
        img->samples[((size_t)y * columns + x) * 3 + c] =
            (jpeg_sample)lround(rgb[c] * jpeg_sample_max);
    }
  return 1;
}

/* Peak signal-to-noise ratio of b against a, in dB (infinite when equal). */
static double psnr(const image *a, const image *b) {
  const size_t n = image_samples(a);
  double sum = 0;
  for (size_t k = 0; k < n; k++) {
    const double d = (double)a->samples[k] - (double)b->samples[k];
    sum += d * d;
  }
  if (sum == 0)
    return HUGE_VAL;
  return 10.0 * log10((double)jpeg_sample_max * jpeg_sample_max / (sum / (double)n));
}

/* ---- Compression ------------------------------------------------------------
 * Writes img (RGB) at the given quality to file when it is not null, else to
 * memory: *buffer and *size may start as null and 0, and then receive a
 * buffer that the library allocated with malloc and that the caller frees.
 * Returns 1, or 0 with the reason in message. */
static int compress(const image *img, int quality, FILE *file, unsigned char **buffer,
                    unsigned long *size, char *message) {
  jpeg_compress_object object;
  demo_errors errors;
  object.error_manager = demo_errors_init(&errors);
  if (setjmp(errors.jump)) {
    strcpy(message, errors.message);
    jpeg_destroy_compress(&object); /* also frees an unfinished memory buffer */
    return 0;
  }
  jpeg_create_compress(&object);
  if (file != NULL)
    jpeg_stdio_dest(&object, file);
  else
    jpeg_mem_dest(&object, buffer, size);

  object.image_columns = img->columns;
  object.image_rows = img->rows;
  object.input_channels = 3;
  object.input_colorspace = colorspace_rgb;
  jpeg_set_defaults(&object); /* reads input_colorspace: YCbCr, 2x2 luminance */
  /* The library states its own precision here: a program compiled with the
   * headers of the other build would hand it rows of the wrong sample type. */
  if (object.sample_precision != jpeg_sample_bits) {
    sprintf(message, "compiled for %d-bit samples, linked with the %d-bit library",
            jpeg_sample_bits, (int)object.sample_precision);
    jpeg_destroy_compress(&object);
    return 0;
  }
  jpeg_set_quality(&object, quality, 1);
  /* The 12-bit build defaults to arithmetic coding; the demo writes
   * Huffman-coded streams, which more decoders read.  Huffman coding of
   * 12-bit samples needs tables optimised for the image: the standard ones
   * lack codes for its larger coefficients ("Missing Huffman code table
   * entry").  The 8-bit build only gains a smaller stream. */
  object.arithmetic_coding = 0;
  object.optimize_huffman = 1;

  jpeg_start_compress(&object, 1);
  while (object.scanlines_transferred < img->rows) {
    jpeg_sample_row row =
        img->samples + (size_t)object.scanlines_transferred * img->columns * 3;
    jpeg_write_scanlines(&object, &row, 1);
  }
  jpeg_finish_compress(&object);
  jpeg_destroy_compress(&object);
  return 1;
}

/* ---- Decompression ---------------------------------------------------------- */
typedef struct {
  uint32_t scale_numerator, scale_denominator; /* 0, 0: full size */
  jpeg_dct_method dct;
} decode_options;

typedef struct {
  image output;              /* samples from malloc, or null */
  uint32_t image_columns, image_rows;
  int components, precision, progressive;
  long warnings;
  char message[jpeg_message_buffer_size];       /* the error of a failed decode */
  char first_warning[jpeg_message_buffer_size];
} decode_result;

/* Decodes the stream in file when it is not null, else the one in buffer, to
 * interleaved samples of the default output colour space (grey for one
 * component, RGB for three, CMYK for four).  Returns 1, or 0 with the reason
 * in result->message. */
static int decompress(FILE *file, const unsigned char *buffer, unsigned long size,
                      const decode_options *options, decode_result *result) {
  jpeg_decompress_object object;
  demo_errors errors;
  memset(result, 0, sizeof *result);
  object.error_manager = demo_errors_init(&errors);
  if (setjmp(errors.jump)) {
    strcpy(result->message, errors.message);
    jpeg_destroy_decompress(&object);
    free(result->output.samples);
    result->output.samples = NULL;
    return 0;
  }
  jpeg_create_decompress(&object);
  if (file != NULL)
    jpeg_stdio_src(&object, file);
  else
    jpeg_mem_src(&object, buffer, size);

  jpeg_read_header(&object, 1);
  result->image_columns = object.image_columns;
  result->image_rows = object.image_rows;
  result->components = object.component_count;
  result->precision = object.sample_precision;
  result->progressive = object.progressive_frame != 0;
  /* Output parameters may change between jpeg_read_header and
   * jpeg_start_decompress; the scale is numerator / denominator. */
  if (options != NULL) {
    if (options->scale_denominator != 0) {
      object.scale_numerator = options->scale_numerator;
      object.scale_denominator = options->scale_denominator;
    }
    object.dct_algorithm = options->dct;
  }

  jpeg_start_decompress(&object);
  result->output.columns = object.output_columns;
  result->output.rows = object.output_rows;
  result->output.channels = object.output_channels;
  result->output.samples = malloc(image_samples(&result->output) * sizeof(jpeg_sample));
  if (result->output.samples == NULL) {
    strcpy(result->message, "out of memory");
    jpeg_destroy_decompress(&object);
    return 0;
  }
  while (object.scanlines_transferred < object.output_rows) {
    jpeg_sample_row row = result->output.samples + (size_t)object.scanlines_transferred *
                                                       result->output.columns *
                                                       (size_t)result->output.channels;
    jpeg_read_scanlines(&object, &row, 1);
  }
  jpeg_finish_decompress(&object);
  jpeg_destroy_decompress(&object);
  result->warnings = errors.pub.warning_count;
  strcpy(result->first_warning, errors.first_warning);
  return 1;
}

/* ---- PPM and PGM ---------------------------------------------------------- */
/* Binary PPM (3 channels) or PGM (1 channel) with maxval jpeg_sample_max:
 * one byte per sample for 8 bits, two (most significant first) for 12. */
static int write_pnm(const char *path, const image *img) {
  if (img->channels != 1 && img->channels != 3) {
    fprintf(stderr, "%s: the output has %d channels; PPM and PGM hold 3 or 1\n", path,
            img->channels);
    return 0;
  }
  FILE *file = fopen(path, "wb");
  if (file == NULL) {
    perror(path);
    return 0;
  }
  fprintf(file, "P%c\n%" PRIu32 " %" PRIu32 "\n%d\n", img->channels == 3 ? '6' : '5',
          img->columns, img->rows, jpeg_sample_max);
  const size_t n = image_samples(img);
  for (size_t k = 0; k < n; k++) {
    const unsigned value = (unsigned)img->samples[k];
    if (jpeg_sample_max > 255)
      putc((int)(value >> 8), file);
    putc((int)(value & 255), file);
  }
  const int ok = !ferror(file);
  if (fclose(file) != 0 || !ok) {
    fprintf(stderr, "%s: write failed\n", path);
    return 0;
  }
  return 1;
}

/* The whole content of a file (malloc), or null. */
static unsigned char *read_file(const char *path, unsigned long *size) {
  FILE *file = fopen(path, "rb");
  if (file == NULL)
    return NULL;
  unsigned char *data = NULL;
  if (fseek(file, 0, SEEK_END) == 0) {
    const long length = ftell(file);
    if (length > 0 && fseek(file, 0, SEEK_SET) == 0 && (data = malloc((size_t)length)) != NULL &&
        fread(data, 1, (size_t)length, file) != (size_t)length) {
      free(data);
      data = NULL;
    }
    *size = length > 0 ? (unsigned long)length : 0;
  }
  fclose(file);
  return data;
}

/* ---- The round trip --------------------------------------------------------- */
static int failures = 0;

static void fail(const char *what, const char *why) {
  printf("  %s: FAILED: %s\n", what, why);
  failures++;
}

static const char *dct_name(jpeg_dct_method method) {
  return method == dct_islow ? "islow" : method == dct_ifast ? "ifast" : "float";
}

static void round_trip(void) {
  enum { columns = 227, rows = 149, quality = 85 };
  char message[jpeg_message_buffer_size];
  char path[32];
  image original;
  decode_result decoded;
  sprintf(path, "jpeg_demo_%dbit.jpg", jpeg_sample_bits);
  if (!make_image(&original, columns, rows)) {
    fail("image", "out of memory");
    return;
  }
  printf("%d-bit samples: RGB image %d x %d (%lu samples), quality %d\n", jpeg_sample_bits,
         columns, rows, (unsigned long)image_samples(&original), quality);

  /* To memory: the library allocates the buffer and grows it as needed. */
  unsigned char *memory = NULL;
  unsigned long memory_size = 0;
  if (!compress(&original, quality, NULL, &memory, &memory_size, message)) {
    fail("compress to memory", message);
    free(original.samples);
    return;
  }
  printf("  compressed to memory: %lu bytes\n", memory_size);

  /* To a file: the same stream. */
  FILE *file = fopen(path, "wb");
  if (file == NULL) {
    perror(path);
    fail("compress to a file", "cannot open it");
  } else {
    const int ok = compress(&original, quality, file, NULL, NULL, message);
    if (fclose(file) != 0 && ok)
      fail("compress to a file", "write failed");
    else if (!ok)
      fail("compress to a file", message);
    else {
      unsigned long file_size = 0;
      unsigned char *bytes = read_file(path, &file_size);
      const int same = bytes != NULL && file_size == memory_size &&
                       memcmp(bytes, memory, memory_size) == 0;
      printf("  compressed to %s: %lu bytes, %s\n", path, file_size,
             same ? "the same as in memory" : "DIFFERENT from memory");
      if (!same)
        failures++;
      free(bytes);
    }
  }

  /* Back from memory, with each DCT method. */
  const jpeg_dct_method methods[3] = {dct_islow, dct_ifast, dct_float};
  for (int m = 0; m < 3; m++) {
    decode_options options = {0, 0, methods[m]};
    if (!decompress(NULL, memory, memory_size, &options, &decoded)) {
      fail("decompress from memory", decoded.message);
      continue;
    }
    const image *out = &decoded.output;
    if (out->columns != original.columns || out->rows != original.rows || out->channels != 3) {
      fail("decompress from memory", "the output geometry differs");
    } else {
      const double db = psnr(&original, out);
      printf("  decompressed from memory (dct %s): %" PRIu32 " x %" PRIu32 " RGB, PSNR %.3f dB\n",
             dct_name(methods[m]), out->columns, out->rows, db);
      if (db < 30)
        fail("decompress from memory", "PSNR below 30 dB");
    }
    free(decoded.output.samples);
  }

  /* Back from the file at half size. */
  file = fopen(path, "rb");
  if (file != NULL) {
    decode_options half = {1, 2, dct_islow};
    if (!decompress(file, NULL, 0, &half, &decoded))
      fail("decompress the file at scale 1/2", decoded.message);
    else
      printf("  decompressed %s at scale 1/2: %" PRIu32 " x %" PRIu32 "\n", path,
             decoded.output.columns, decoded.output.rows);
    fclose(file);
    free(decoded.output.samples);
  }

  /* Damaged data: a stream cut short still decodes, with warnings; bytes
   * that are no JPEG stream raise an error, and the host carries on. */
  if (decompress(NULL, memory, memory_size / 2, NULL, &decoded))
    printf("  the first %lu bytes only: decoded, %ld warning(s), the first: %s\n",
           memory_size / 2, decoded.warnings, decoded.first_warning);
  else
    fail("decompress a cut stream", decoded.message);
  free(decoded.output.samples);
  static const unsigned char not_jpeg[] = "P6 is a PPM header, not a JPEG stream";
  if (decompress(NULL, not_jpeg, sizeof not_jpeg, NULL, &decoded)) {
    fail("decompress bytes that are no JPEG stream", "no error");
    free(decoded.output.samples);
  } else {
    printf("  bytes that are no JPEG stream: error caught: %s\n", decoded.message);
  }

  free(memory); /* the buffer of a finished stream is the host's */
  free(original.samples);
}

/* ---- Decoding a file --------------------------------------------------------- */
static int usage(void) {
  fprintf(stderr, "usage: jpeg_demo\n"
                  "       jpeg_demo [-scale M/N] [-dct islow|ifast|float] IN.jpg OUT.ppm\n");
  return 2;
}

static int decode_file(int argc, char **argv) {
  decode_options options = {0, 0, dct_islow};
  int a = 1;
  for (; a + 1 < argc && argv[a][0] == '-'; a += 2) {
    if (strcmp(argv[a], "-scale") == 0) {
      char *end = NULL;
      const unsigned long m = strtoul(argv[a + 1], &end, 10);
      const unsigned long n = *end == '/' ? strtoul(end + 1, &end, 10) : 0;
      if (*end != '\0' || m == 0 || n == 0 || m > 65535 || n > 65535)
        return usage();
      options.scale_numerator = (uint32_t)m;
      options.scale_denominator = (uint32_t)n;
    } else if (strcmp(argv[a], "-dct") == 0) {
      if (strcmp(argv[a + 1], "islow") == 0)
        options.dct = dct_islow;
      else if (strcmp(argv[a + 1], "ifast") == 0)
        options.dct = dct_ifast;
      else if (strcmp(argv[a + 1], "float") == 0)
        options.dct = dct_float;
      else
        return usage();
    } else {
      return usage();
    }
  }
  if (argc - a != 2)
    return usage();
  const char *in = argv[a], *out = argv[a + 1];

  FILE *file = fopen(in, "rb");
  if (file == NULL) {
    perror(in);
    return 1;
  }
  decode_result decoded;
  const int ok = decompress(file, NULL, 0, &options, &decoded);
  fclose(file);
  if (!ok) {
    fprintf(stderr, "%s: %s\n", in, decoded.message);
    return 1;
  }
  printf("%s: %" PRIu32 " x %" PRIu32 ", %d component(s), %d-bit, %s\n", in,
         decoded.image_columns, decoded.image_rows, decoded.components, decoded.precision,
         decoded.progressive ? "progressive" : "sequential");
  if (decoded.warnings > 0)
    printf("  %ld warning(s), the first: %s\n", decoded.warnings, decoded.first_warning);
  const int written = write_pnm(out, &decoded.output);
  if (written) {
    if (options.scale_denominator != 0)
      printf("  scale %" PRIu32 "/%" PRIu32 ", ", options.scale_numerator,
             options.scale_denominator);
    else
      printf("  full size, ");
    printf("dct %s: %s -> %" PRIu32 " x %" PRIu32 "\n", dct_name(options.dct), out,
           decoded.output.columns, decoded.output.rows);
  }
  free(decoded.output.samples);
  return written ? 0 : 1;
}

int main(int argc, char **argv) {
  if (argc > 1)
    return decode_file(argc, argv);
  round_trip();
  printf(failures ? "%d check(s) failed\n" : "all checks passed\n", failures);
  return failures ? 1 : 0;
}
