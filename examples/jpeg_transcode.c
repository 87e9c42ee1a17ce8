/* Transcodes a JPEG stream losslessly to progressive coding, Huffman or
 * arithmetic, and keeps its APPn and COM markers (dctcodec.h).  The
 * quantized DCT coefficients go from one object to the other without being
 * decoded to samples, so the image does not change at all; the program
 * checks that the new stream's coefficients, quantization tables and saved
 * markers equal the input's.
 *
 *   jpeg_transcode                    a generated stream with an XMP APP1 and
 *                                     a COM marker, to both codings; writes
 *                                     jpeg_transcode_<bits>bit.jpg (Huffman)
 *   jpeg_transcode [-arithmetic] IN.jpg OUT.jpg
 *
 * Built as jpeg_transcode (libdctcodec, 8-bit samples) and jpeg12_transcode
 * (libdctcodec12, 12-bit samples) from this one source.  Exits 0 when every
 * check passes, 1 otherwise, 2 on bad usage. */
#include <math.h>
#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "dctcodec.h"
#include "jpeg_example.h"

enum { marker_app0 = 0xE0, marker_app14 = 0xEE, marker_com = 0xFE };

/* 1 for a JFIF APP0 marker, 2 for an Adobe APP14 marker (the kinds that the
 * library writes itself from the stream's parameters), else 0. */
static int library_marker(const jpeg_saved_marker *m) {
  if (m->saved_marker_data_length < 5)
    return 0;
  if (m->saved_marker_code == marker_app0 && memcmp(m->saved_marker_data, "JFIF", 5) == 0)
    return 1;
  if (m->saved_marker_code == marker_app14 && memcmp(m->saved_marker_data, "Adobe", 5) == 0)
    return 2;
  return 0;
}

/* Keep every COM and APPn marker that jpeg_read_header meets, whole (65533
 * data bytes at most); call before jpeg_read_header. */
static void save_all_markers(jpeg_decompress_object *d) {
  jpeg_save_markers(d, marker_com, 0xFFFF);
  for (int n = 0; n < 16; n++)
    jpeg_save_markers(d, marker_app0 + n, 0xFFFF);
}

/* Transcodes in to a progressive stream in a buffer from jpeg_mem_dest (the
 * caller frees it).  Returns the number of markers copied, or -1 with the
 * reason in message. */
static int transcode(const unsigned char *in, unsigned long in_size, int arithmetic,
                     unsigned char **out, unsigned long *out_size, char *message) {
  jpeg_decompress_object d;
  jpeg_compress_object c;
  host_errors errors;
  d.error_manager = jpeg_std_error(&errors.pub);
  c.error_manager = &errors.pub;
  errors.pub.error_exit = host_error_exit;
  c.memory_manager = NULL; /* lets the error path destroy c before its creation */
  if (setjmp(errors.jump)) {
    strcpy(message, errors.message);
    jpeg_destroy_compress(&c); /* also frees the unfinished output */
    jpeg_destroy_decompress(&d);
    return -1;
  }
  jpeg_create_decompress(&d);
  jpeg_create_compress(&c);
  jpeg_mem_src(&d, in, in_size);
  save_all_markers(&d);
  jpeg_read_header(&d, 1);
  /* Every scan is read into one coefficient array per component; nothing is
   * decoded to samples.  The arrays belong to d, which must stay unfinished
   * until c has written them. */
  jpeg_virt_barray **coefficients = jpeg_read_coefficients(&d);

  jpeg_mem_dest(&c, out, out_size);
  /* Size, components, sampling, quantization tables: what gives the
   * coefficients their meaning.  It also calls jpeg_set_defaults. */
  jpeg_copy_critical_parameters(&d, &c);
  jpeg_simple_progression(&c); /* for the components just copied */
  /* The coding (jpeg_copy_critical_parameters chose arithmetic coding for
   * precisions above 8).  Only one of the two flags may be set: compression
   * clears arithmetic_coding when optimize_huffman is set.  Progressive
   * Huffman streams get tables made for them in any case. */
  c.arithmetic_coding = arithmetic;
  c.optimize_huffman = !arithmetic;
  /* Writes SOI and the library's own JFIF or Adobe marker now; the other
   * markers may follow until jpeg_finish_compress writes the scans. */
  jpeg_write_coefficients(&c, coefficients);
  int copied = 0;
  for (const jpeg_saved_marker *m = d.saved_markers; m != NULL; m = m->saved_marker_next) {
    const int kind = library_marker(m);
    if ((kind == 1 && c.emit_jfif_marker) || (kind == 2 && c.emit_adobe_marker))
      continue; /* the library wrote its own: a copy would be a second one */
    jpeg_write_marker(&c, m->saved_marker_code, m->saved_marker_data,
                      m->saved_marker_data_length);
    copied++;
  }
  jpeg_finish_compress(&c);
  jpeg_finish_decompress(&d); /* only now: c has read the arrays */
  jpeg_destroy_compress(&c);
  jpeg_destroy_decompress(&d);
  return copied;
}

/* Reads the coefficients and markers of both streams and checks that they
 * are the same, and that b has the coding asked for. */
static void compare(const unsigned char *a, unsigned long a_size, const unsigned char *b,
                    unsigned long b_size, int arithmetic) {
  jpeg_decompress_object d[2];
  host_errors errors;
  d[0].error_manager = d[1].error_manager = jpeg_std_error(&errors.pub);
  errors.pub.error_exit = host_error_exit;
  d[1].memory_manager = NULL;
  if (setjmp(errors.jump)) {
    check(0, errors.message);
    jpeg_destroy_decompress(&d[1]);
    jpeg_destroy_decompress(&d[0]);
    return;
  }
  jpeg_virt_barray **arrays[2];
  for (int k = 0; k < 2; k++) {
    jpeg_create_decompress(&d[k]);
    jpeg_mem_src(&d[k], k == 0 ? a : b, k == 0 ? a_size : b_size);
    save_all_markers(&d[k]);
    jpeg_read_header(&d[k], 1);
    arrays[k] = jpeg_read_coefficients(&d[k]);
  }
  check(d[1].progressive_frame && !d[1].arithmetic_coding == !arithmetic, "the coding asked for");
  int same = d[0].component_count == d[1].component_count;
  for (int ci = 0; same && ci < d[0].component_count; ci++) {
    const jpeg_component_record *p = &d[0].components[ci], *q = &d[1].components[ci];
    same = p->block_columns == q->block_columns && p->block_rows == q->block_rows &&
           memcmp(d[0].quant_tables[p->quant_table_index]->values,
                  d[1].quant_tables[q->quant_table_index]->values, 64 * sizeof(uint16_t)) == 0;
    /* The arrays are read a window of block rows at a time, through the
     * memory manager; each block holds 64 coefficients in natural order. */
    for (uint32_t row = 0; same && row < p->block_rows; row++) {
      jpeg_block_array x = d[0].memory_manager->access_virt_barray(
          (jpeg_common_object *)&d[0], arrays[0][ci], row, 1, 0);
      jpeg_block_array y = d[1].memory_manager->access_virt_barray(
          (jpeg_common_object *)&d[1], arrays[1][ci], row, 1, 0);
      same = memcmp(x[0], y[0], p->block_columns * sizeof(jpeg_coef_block)) == 0;
    }
  }
  check(same, "the same components, quantization tables and coefficients");
  /* The saved markers in stream order, but for the JFIF and Adobe markers:
   * the library writes its own from the copied parameters. */
  const jpeg_saved_marker *m = d[0].saved_markers, *n = d[1].saved_markers;
  int markers = 0;
  for (;; m = m->saved_marker_next, n = n->saved_marker_next, markers++) {
    while (m != NULL && library_marker(m))
      m = m->saved_marker_next;
    while (n != NULL && library_marker(n))
      n = n->saved_marker_next;
    if (m == NULL || n == NULL)
      break;
    if (m->saved_marker_code != n->saved_marker_code ||
        m->saved_marker_data_length != n->saved_marker_data_length ||
        memcmp(m->saved_marker_data, n->saved_marker_data, m->saved_marker_data_length) != 0)
      break;
  }
  check(m == NULL && n == NULL, "the same APPn and COM markers");
  if (same && m == NULL && n == NULL)
    printf("    checked: %s coding; coefficients, tables and %d marker(s) (JFIF and Adobe "
           "aside) the same\n", arithmetic ? "arithmetic" : "Huffman", markers);
  jpeg_finish_decompress(&d[1]);
  jpeg_finish_decompress(&d[0]);
  jpeg_destroy_decompress(&d[1]);
  jpeg_destroy_decompress(&d[0]);
}

/* Transcodes, checks and writes out_path unless it is null. */
static void run(const unsigned char *in, unsigned long in_size, int arithmetic,
                const char *out_path) {
  char message[jpeg_message_buffer_size];
  unsigned char *out = NULL;
  unsigned long out_size = 0;
  const int copied = transcode(in, in_size, arithmetic, &out, &out_size, message);
  if (copied < 0) {
    check(0, message);
    return;
  }
  printf("  progressive, %s coding: %lu bytes (%+.1f%%), %d marker(s) copied\n",
         arithmetic ? "arithmetic" : "Huffman", out_size,
         100.0 * ((double)out_size / (double)in_size - 1.0), copied);
  compare(in, in_size, out, out_size, arithmetic);
  if (out_path != NULL) {
    FILE *file = fopen(out_path, "wb");
    int ok = file != NULL && fwrite(out, 1, out_size, file) == out_size;
    ok = file != NULL && fclose(file) == 0 && ok;
    check(ok, "writing the stream");
    if (ok)
      printf("  wrote %s\n", out_path);
  }
  free(out); /* the buffer of a finished stream is the host's */
}

/* The host's own markers, an XMP packet in APP1 and a comment: written
 * after jpeg_start_compress and before the first row. */
static void write_host_markers(jpeg_compress_object *c) {
  static const char xmp[] = "http://ns.adobe.com/xap/1.0/\0<x:xmpmeta xmlns:x='adobe:ns:meta/'/>";
  static const char comment[] = "made by the jpeg_transcode example";
  jpeg_write_marker(c, marker_app0 + 1, (const uint8_t *)xmp, sizeof xmp - 1);
  jpeg_write_marker(c, marker_com, (const uint8_t *)comment, sizeof comment - 1);
}

/* A sequential stream of a generated RGB image with the host's markers, in a
 * buffer from jpeg_mem_dest.  Returns 1, or 0. */
static int make_stream(unsigned char **stream, unsigned long *size, char *message) {
  enum { columns = 227, rows = 149 };
  static jpeg_sample pixels[rows][columns][3];
  for (int y = 0; y < rows; y++)
    for (int x = 0; x < columns; x++) {
      const double fx = (double)x / columns, fy = (double)y / rows;
      pixels[y][x][0] = (jpeg_sample)lround(jpeg_sample_max * (0.5 + 0.4 * sin(6 * fx + 2 * fy)));
      pixels[y][x][1] = (jpeg_sample)lround(jpeg_sample_max * (0.5 + 0.4 * cos(5 * fy - 3 * fx)));
      pixels[y][x][2] = (jpeg_sample)((x * y) % (jpeg_sample_max + 1));
    }
  return compress_rgb(&pixels[0][0][0], columns, rows, 0, 0, write_host_markers, stream,
                      size, message);
}

int main(int argc, char **argv) {
  char message[jpeg_message_buffer_size], path[40];
  unsigned char *stream = NULL;
  unsigned long size = 0;
  const int arithmetic = argc > 1 && strcmp(argv[1], "-arithmetic") == 0;
  const int a = 1 + arithmetic;
  if (argc > 1 && argc - a != 2) {
    fprintf(stderr, "usage: jpeg_transcode [-arithmetic] IN.jpg OUT.jpg\n");
    return 2;
  }
  if (argc > 1) {
    if ((stream = read_file(argv[a], &size)) == NULL) {
      perror(argv[a]);
      return 1;
    }
    printf("%s: %lu bytes\n", argv[a], size);
    run(stream, size, arithmetic, argv[a + 1]);
  } else if (!make_stream(&stream, &size, message)) {
    check(0, message);
  } else {
    printf("%d-bit samples: a sequential stream of a generated 227 x 149 image, %lu bytes\n",
           jpeg_sample_bits, size);
    sprintf(path, "jpeg_transcode_%dbit.jpg", jpeg_sample_bits);
    run(stream, size, 0, path);
    run(stream, size, 1, NULL);
  }
  free(stream);
  return checks_result();
}
