/* Decodes a progressive JPEG stream in buffered-image mode at 1/4 scale and
 * shows the image after each scan as the stream arrives, as a viewer of a
 * slow download would (dctcodec.h).  A source of the host's own hands the
 * library the bytes in chunks of 512 and suspends between them, as a network
 * connection would.  For each output pass (where a viewer would redraw) the
 * program prints the scan shown, the bytes arrived by then and the PSNR
 * against the final image; it checks that there is one pass per scan and
 * that the last equals an ordinary decode.
 *
 *   jpeg_buffered            makes a progressive stream of a generated image
 *   jpeg_buffered IN.jpg
 *
 * Built as jpeg_buffered (libdctcodec, 8-bit samples) and jpeg12_buffered
 * (libdctcodec12, 12-bit samples) from this one source.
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
  jpeg_sample *samples; /* interleaved, malloc */
} image;

static double psnr(const image *a, const image *b) {
  const size_t n = (size_t)a->columns * a->rows * (size_t)a->channels;
  double sum = 0;
  for (size_t k = 0; k < n; k++) {
    const double e = (double)a->samples[k] - (double)b->samples[k];
    sum += e * e;
  }
  return sum == 0 ? HUGE_VAL : 10 * log10((double)jpeg_sample_max * jpeg_sample_max * (double)n / sum);
}

/* ---- A source of the host's own: the stream arrives in chunks ----------
 * The library reads the window next_byte / bytes_available and calls
 * fill_input_buffer when it is used up.  Returning 0 there suspends: the call
 * under way (jpeg_read_header, jpeg_consume_input, jpeg_finish_output, ...)
 * returns "suspended", keeping in the window the bytes it must read again,
 * and the host repeats the call once more data has come.  The stream stays
 * in one buffer here, so a new chunk only lengthens the window. */
typedef struct {
  jpeg_data_source pub; /* first: the library sees only this part */
  const unsigned char *data;
  unsigned long size, arrived; /* bytes of the stream; bytes arrived so far */
  unsigned long skip;          /* bytes the library skips that have not arrived */
} arriving_source;

enum { chunk_size = 512 };

static void source_nothing(jpeg_decompress_object *d) { (void)d; }

static jpeg_boolean source_fill(jpeg_decompress_object *d) {
  static const uint8_t eoi[2] = {0xFF, 0xD9};
  arriving_source *s = (arriving_source *)d->source;
  if (s->arrived < s->size)
    return 0; /* suspend: more is to come */
  s->pub.next_byte = eoi; /* all has come and more is asked for: end the stream */
  s->pub.bytes_available = 2;
  return 1;
}

static void source_skip(jpeg_decompress_object *d, long count) {
  arriving_source *s = (arriving_source *)d->source;
  if (count <= 0)
    return;
  if ((unsigned long)count > s->pub.bytes_available) { /* the rest when it comes */
    s->skip += (unsigned long)count - s->pub.bytes_available;
    count = (long)s->pub.bytes_available;
  }
  s->pub.next_byte += count;
  s->pub.bytes_available -= (unsigned long)count;
}

/* The next chunk arrives: the window grows to the end of the data. */
static void arrive(arriving_source *s) {
  if (s->arrived == s->size)
    return;
  s->arrived = s->size - s->arrived < chunk_size ? s->size : s->arrived + chunk_size;
  const unsigned long unread = (unsigned long)(s->data + s->arrived - s->pub.next_byte);
  const unsigned long skipped = s->skip < unread ? s->skip : unread;
  s->pub.next_byte += skipped;
  s->skip -= skipped;
  s->pub.bytes_available = unread - skipped;
}

/* Decodes the stream at 1/4 scale into *out: from memory in one go when
 * reference is null; else in buffered-image mode from the arriving source,
 * one output pass per scan, each compared with reference.  Returns the
 * number of output passes, or 0 with the reason in message. */
static int decode(const unsigned char *stream, unsigned long size, const image *reference,
                  image *out, char *message) {
  jpeg_decompress_object d;
  host_errors errors;
  arriving_source source = {.pub = {.next_byte = stream, .bytes_available = 0,
                                    .init_source = source_nothing,
                                    .fill_input_buffer = source_fill,
                                    .skip_input_data = source_skip,
                                    .resync_to_restart = jpeg_resync_to_restart,
                                    .term_source = source_nothing},
                            .data = stream, .size = size, .arrived = 0, .skip = 0};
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
  if (reference == NULL)
    jpeg_mem_src(&d, stream, size);
  else
    d.source = &source.pub; /* the host's record: the library only calls it */
  while (jpeg_read_header(&d, 1) == input_result_suspended)
    arrive(&source);
  /* Output parameters, set between jpeg_read_header and jpeg_start_decompress. */
  d.scale_numerator = 1; /* each 8 x 8 block becomes 2 x 2 output samples */
  d.scale_denominator = 4;
  /* Buffered-image mode: every scan's coefficients are kept, and the host
   * starts each output pass itself, showing the scans that have arrived. */
  d.buffered_mode = reference != NULL;
  jpeg_start_decompress(&d); /* buffered: returns before reading any scan */
  out->columns = d.output_columns;
  out->rows = d.output_rows;
  out->channels = d.output_channels;
  const size_t row_samples = (size_t)out->columns * (size_t)out->channels;
  out->samples = malloc(row_samples * out->rows * sizeof(jpeg_sample));
  if (out->samples == NULL) {
    strcpy(message, "out of memory");
    jpeg_destroy_decompress(&d);
    return 0;
  }
  if (reference == NULL) { /* the ordinary way: the whole stream, one pass */
    while (d.scanlines_transferred < d.output_rows) {
      jpeg_sample_row row = out->samples + d.scanlines_transferred * row_samples;
      jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    return 1;
  }
  int passes = 0;
  while (!jpeg_input_complete(&d)) {
    /* Absorb what has arrived, one iMCU row or marker at a time. */
    const int r = jpeg_consume_input(&d);
    if (r == input_result_suspended)
      arrive(&source); /* a viewer would wait for data here */
    if (r != input_result_scan_done)
      continue;
    /* A scan has arrived in whole; its SOS parameters are still in the object. */
    const int scan = d.scans_started, components = d.scan_component_count;
    const int Ss = d.Ss, Se = d.Se, Ah = d.Ah, Al = d.Al;
    const unsigned long arrived = source.arrived;
    /* One output pass shows the coefficients of scans 1 .. scan.  A pass may
     * also show a scan still arriving: its rows then wait for input. */
    jpeg_start_output(&d, scan);
    while (d.scanlines_transferred < d.output_rows) {
      jpeg_sample_row row = out->samples + d.scanlines_transferred * row_samples;
      if (jpeg_read_scanlines(&d, &row, 1) == 0)
        arrive(&source); /* suspended: the rows need input */
    }
    /* Ends the pass and reads on to the next scan's header, or to EOI. */
    while (!jpeg_finish_output(&d))
      arrive(&source);
    passes++;
    printf("  pass %2d: scan %2d (%d component(s), coefficients %2d-%2d, bits Ah %d Al %d) "
           "after %5lu bytes, PSNR %6.2f dB\n", passes, scan, components, Ss, Se, Ah, Al,
           arrived, psnr(out, reference));
  }
  check(passes == d.scans_started, "one output pass per scan");
  while (!jpeg_finish_decompress(&d))
    arrive(&source);
  jpeg_destroy_decompress(&d);
  return passes;
}

/* A progressive stream of a generated RGB image, in a buffer from
 * jpeg_mem_dest (the caller frees it).  Returns 1, or 0 with a message. */
static int make_stream(unsigned char **stream, unsigned long *size, char *message) {
  enum { columns = 227, rows = 149 };
  static jpeg_sample pixels[rows][columns][3];
  for (int y = 0; y < rows; y++)
    for (int x = 0; x < columns; x++) {
      const double fx = (double)x / columns, fy = (double)y / rows;
      pixels[y][x][0] = (jpeg_sample)lround(jpeg_sample_max * (0.5 + 0.4 * sin(6 * fx + 2 * fy)));
      pixels[y][x][1] = (jpeg_sample)lround(jpeg_sample_max * (0.5 + 0.4 * cos(5 * fy - 3 * fx)));
      pixels[y][x][2] = (jpeg_sample)(((x / 7 + y / 7) % 2) ? jpeg_sample_max / 5 : jpeg_sample_max);
    }
  return compress_rgb(&pixels[0][0][0], columns, rows, 0, 1, NULL, stream,
                      size, message);
}

int main(int argc, char **argv) {
  char message[jpeg_message_buffer_size];
  unsigned char *stream = NULL;
  unsigned long size = 0;
  image reference, shown;
  if (argc > 2 || (argc > 1 && argv[1][0] == '-')) {
    fprintf(stderr, "usage: jpeg_buffered [IN.jpg]\n");
    return 2;
  }
  if (argc == 1) {
    if (!make_stream(&stream, &size, message)) {
      printf("making the stream: %s\n", message);
      return 1;
    }
    printf("%d-bit samples: progressive stream of a generated 227 x 149 image, %lu bytes\n",
           jpeg_sample_bits, size);
  } else if ((stream = read_file(argv[1], &size)) == NULL) {
    perror(argv[1]);
    return 1;
  } else {
    printf("%s: %lu bytes\n", argv[1], size);
  }
  /* The final image first, decoded the ordinary way, to compare the passes with. */
  if (!decode(stream, size, NULL, &reference, message)) {
    check(0, message);
  } else {
    printf("  at 1/4 scale: %u x %u, %d channel(s)\n", (unsigned)reference.columns,
           (unsigned)reference.rows, reference.channels);
    const int passes = decode(stream, size, &reference, &shown, message);
    if (passes == 0)
      check(0, message);
    else
      check(psnr(&shown, &reference) == HUGE_VAL, "the last pass equals the ordinary decode");
    check(argc > 1 || passes == 10, "10 passes for the 10 scans made");
    free(shown.samples);
  }
  free(reference.samples);
  free(stream);
  return checks_result();
}
