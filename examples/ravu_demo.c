/* Encodes and decodes a few small rasters through libRavuLib's C interface and
 * prints what it costs and how close the decoded values come. Exits non-zero
 * when a call fails or a value misses its error bound. */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "Ravu_c_api.h"

/* Runs three independent round trips through the codec: a masked float field, a banded byte raster
   and a raster with two values per pixel. Each builds its input, encodes it, decodes the blob and
   compares the result with what went in. They share only this counter, which takes both failed
   calls and wrong values, and main turns it into the exit code. */
static int failures = 0;

/* Counts a failed call without stopping the demo, so the steps after it still run on whatever the
   call left in its outputs. */
static void check(const char *what, unsigned int status) {
  if (status != RAVU_SUCCESS) {
    printf("  %s: status %u\n", what, status);
    failures++;
  }
}

/* Reads the blob's own record through ravu_getBlobInfo, so no samples are decoded and the raster's
   dimensions need not be passed in. */
static void describe(const unsigned char *blob, unsigned int size) {
  unsigned int info[RAVU_INFO_SLOT_COUNT];
  double ranges[RAVU_RANGE_SLOT_COUNT];
  check("getBlobInfo",
        ravu_getBlobInfo(blob, size, info, ranges, RAVU_INFO_SLOT_COUNT, RAVU_RANGE_SLOT_COUNT));
  printf(
      "  blob: version %u, type %u, %u x %u x %u values, %u band(s), %u valid pixels, %u bytes\n",
      info[RAVU_INFO_VERSION], info[RAVU_INFO_DATATYPE], info[RAVU_INFO_COLUMNS],
      info[RAVU_INFO_ROWS], info[RAVU_INFO_VALUES_PER_PIXEL], info[RAVU_INFO_BANDS],
      info[RAVU_INFO_NUM_VALID_PIXELS], info[RAVU_INFO_BLOB_SIZE]);
  printf("  range %g .. %g, max error %g\n", ranges[RAVU_RANGE_ZMIN], ranges[RAVU_RANGE_ZMAX],
         ranges[RAVU_RANGE_MAX_Z_ERROR]);
}

/* A smooth float field on a disk of valid pixels, at a chosen error. */
static void demo_float_field(void) {
  enum { W = 96, H = 64 };
  const double maxZError = 0.01;
  float *values = malloc(sizeof(float) * W * H);
  float *decoded = malloc(sizeof(float) * W * H);
  unsigned char valid[W * H], validOut[W * H];
  for (int r = 0; r < H; r++)
    for (int c = 0; c < W; c++) {
      double dx = c - W / 2.0, dy = r - H / 2.0;
      /* The comparison is strict: in the centre row, r = 32, column 18 lies exactly 30 from the
         centre and is invalid, while column 19 is valid. */
      valid[r * W + c] = dx * dx + dy * dy < 30.0 * 30.0;
      values[r * W + c] = (float)(100.0 + 20.0 * sin(c * 0.1) * cos(r * 0.07));
    }

  printf("float field %d x %d, valid pixels on a disk, max error %g\n", W, H, maxZError);
  unsigned int size = 0, written = 0;
  /* The size must come first, from the same arguments as the encode, because it sets both the
     allocation and the capacity passed to ravu_encode. */
  check("computeCompressedSize",
        ravu_computeCompressedSize(values, RAVU_DT_FLOAT, 1, W, H, 1, valid, maxZError, &size));
  unsigned char *blob = malloc(size);
  check("encode",
        ravu_encode(values, RAVU_DT_FLOAT, 1, W, H, 1, valid, maxZError, blob, size, &written));
  printf("  raw %d bytes, blob %u bytes (predicted %u)\n", (int)sizeof(float) * W * H, written,
         size);
  describe(blob, written);

  /* Valid inputs lie between 80 and 120, so a sample still zero after the decode shows up as an
     error of at least 80. */
  memset(decoded, 0, sizeof(float) * W * H);
  check("decode", ravu_decode(blob, written, validOut, 1, W, H, 1, RAVU_DT_FLOAT, decoded));
  double worst = 0;
  int maskOk = 1;
  for (int k = 0; k < W * H; k++) {
    /* Compares validity as zero or nonzero, not byte for byte. */
    maskOk &= (validOut[k] != 0) == (valid[k] != 0);
    if (valid[k] && fabs((double)decoded[k] - values[k]) > worst)
      worst = fabs((double)decoded[k] - values[k]);
  }
  printf("  largest error %g, mask %s\n", worst, maskOk ? "restored" : "WRONG");
  /* The relative slack raises the limit from 0.01 to 0.01000001. A wrong mask and an excessive
     error together add one failure. */
  if (!maskOk || worst > maxZError * (1 + 1e-6))
    failures++;
  free(blob);
  free(values);
  free(decoded);
}

/* Three bands of 8-bit values, one of them constant, coded losslessly. */
static void demo_byte_bands(void) {
  enum { W = 40, H = 30, B = 3 };
  unsigned char values[B * W * H], decoded[B * W * H];
  for (int b = 0; b < B; b++)
    for (int k = 0; k < W * H; k++)
      values[b * W * H + k] = b == 1 ? 42 : (unsigned char)(k * (b + 3) % 251);

  printf("8-bit raster %d x %d, %d bands (band 1 constant), lossless\n", W, H, B);
  unsigned int size = 0, written = 0;
  check("computeCompressedSize",
        ravu_computeCompressedSize(values, RAVU_DT_UCHAR, 1, W, H, B, NULL, 0, &size));
  unsigned char *blob = malloc(size);
  check("encode", ravu_encode(values, RAVU_DT_UCHAR, 1, W, H, B, NULL, 0, blob, size, &written));
  printf("  raw %d bytes, blob %u bytes\n", B * W * H, written);
  describe(blob, written);
  check("decode", ravu_decode(blob, written, NULL, 1, W, H, B, RAVU_DT_UCHAR, decoded));
  int same = memcmp(values, decoded, sizeof values) == 0;
  printf("  decoded %s\n", same ? "bit for bit" : "WRONG");
  if (!same)
    failures++;
  free(blob);
}

/* Two values per pixel, each constant on its own, decoded into doubles. */
static void demo_to_double(void) {
  enum { W = 16, H = 16 };
  short values[2 * W * H];
  double decoded[2 * W * H];
  for (int k = 0; k < W * H; k++) {
    /* The values of a pixel sit side by side, unlike bands, which follow one another as whole
       rasters. */
    values[2 * k] = -300;
    values[2 * k + 1] = 1200;
  }
  printf("16-bit raster %d x %d, 2 values per pixel, decoded to double\n", W, H);
  /* A fixed buffer with no size query: the raw raster takes 1024 bytes, so the blob has to shrink
     to a quarter of that. */
  unsigned char blob[256];
  unsigned int written = 0;
  check("encode",
        ravu_encode(values, RAVU_DT_SHORT, 2, W, H, 1, NULL, 0, blob, sizeof blob, &written));
  printf("  raw %d bytes, blob %u bytes\n", (int)sizeof values, written);
  check("decodeToDouble", ravu_decodeToDouble(blob, written, NULL, 2, W, H, 1, decoded));
  printf("  pixel 0 decodes to (%g, %g)\n", decoded[0], decoded[1]);
  /* Tests both ends of the array: index 0 is the first pixel's first value, index 511 the last
     pixel's second. */
  if (decoded[0] != -300 || decoded[2 * W * H - 1] != 1200)
    failures++;
}

int main(void) {
  demo_float_field();
  demo_byte_bands();
  demo_to_double();
  /* The success text has no conversion, so printf ignores the extra argument. */
  printf(failures ? "%d check(s) failed\n" : "all checks passed\n", failures);
  return failures ? 1 : 0;
}
