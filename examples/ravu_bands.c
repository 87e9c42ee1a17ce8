/* Encodes a float raster of three bands with a validity mask in one call,
 * describes the blobs with ravu_getBlobInfo and decodes them both ways,
 * ravu_decode (floats) and ravu_decodeToDouble, checking the mask and the
 * error bound (Ravu_c_api.h).
 *
 * The bands are stored as one blob each, one after another in the buffer;
 * the mask (one byte per pixel, shared by all bands) travels in the first.
 * Float values are restored in double and then rounded to the nearest float,
 * so a decoded value may miss by the recorded error plus half a unit in the
 * last place (ulp) of the value, never more than twice the recorded error;
 * near 30,000, where a float's ulp is 0.002, that half ulp is plain to see.
 *
 *   ravu_bands [MAX_ERROR]          the largest error asked for (default 0.01)
 *
 * Exits 0 when every check passes, 1 otherwise, 2 on bad usage. */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "Ravu_c_api.h"

enum { W = 200, H = 120, B = 3 };

static int failures = 0;

static void check(int ok, const char *what) {
  if (!ok) {
    printf("  FAILED: %s\n", what);
    failures++;
  }
}

static void check_status(unsigned int status, const char *call) {
  if (status != RAVU_SUCCESS) {
    printf("  FAILED: %s returned status %u\n", call, status);
    failures++;
  }
}

/* Value (band b, row r, column c): band b starts at b x W x H. */
static size_t at(int b, int r, int c) { return ((size_t)b * H + r) * W + c; }

int main(int argc, char **argv) {
  double maxZError = 0.01;
  char *end = NULL;
  if (argc == 2)
    maxZError = strtod(argv[1], &end);
  if (argc > 2 || (argc == 2 && (end == argv[1] || *end != '\0' || !(maxZError >= 0) ||
                                 maxZError > 1000))) {
    fprintf(stderr, "usage: ravu_bands [MAX_ERROR]   (0 to 1000)\n");
    return 2;
  }
  float *values = malloc(sizeof(float) * B * W * H);
  float *decoded = malloc(sizeof(float) * B * W * H);
  double *doubles = malloc(sizeof(double) * B * W * H);
  unsigned char *valid = malloc(W * H), *validOut = malloc(W * H);
  unsigned char *blob = NULL;
  if (!values || !decoded || !doubles || !valid || !validOut) {
    printf("out of memory\n");
    failures++;
    goto done;
  }

  /* A terrain-like scene: pixels outside an ellipse are invalid (no data).
   * Band 0 lies near 100, band 1 near 30,000, band 2 between 0.1 and 0.9. */
  int validCount = 0;
  for (int r = 0; r < H; r++)
    for (int c = 0; c < W; c++) {
      const double dx = (c - W / 2.0) / (W / 2.0), dy = (r - H / 2.0) / (H / 2.0);
      valid[r * W + c] = dx * dx + dy * dy < 0.9;
      validCount += valid[r * W + c];
      const double wave = sin(c * 0.07) * cos(r * 0.05) + 0.01 * ((r * 7 + c * 13) % 17);
      values[at(0, r, c)] = (float)(100.0 + 20.0 * wave);
      values[at(1, r, c)] = (float)(30000.0 + 500.0 * wave);
      values[at(2, r, c)] = (float)(0.5 + 0.4 * sin(r * 0.11 + c * 0.03));
    }
  printf("float raster %d x %d, %d bands, %d of %d pixels valid, max error %g\n", W, H, B,
         validCount, W * H, maxZError);

  /* The exact size first, then the encode of all bands into that buffer. */
  unsigned int size = 0, written = 0;
  check_status(ravu_computeCompressedSize(values, RAVU_DT_FLOAT, 1, W, H, B, valid, maxZError,
                                          &size), "ravu_computeCompressedSize");
  blob = malloc(size > 0 ? size : 1);
  check_status(ravu_encode(values, RAVU_DT_FLOAT, 1, W, H, B, valid, maxZError, blob, size,
                           &written), "ravu_encode");
  printf("  raw %u bytes, blobs %u bytes (ratio %.1f)\n", (unsigned)(sizeof(float) * B * W * H),
         written, written ? (double)(sizeof(float) * B * W * H) / written : 0.0);
  check(written == size, "ravu_encode writes the size computed");

  /* The description of all band blobs, without decoding them. */
  unsigned int info[RAVU_INFO_SLOT_COUNT];
  double ranges[RAVU_RANGE_SLOT_COUNT];
  check_status(ravu_getBlobInfo(blob, written, info, ranges, RAVU_INFO_SLOT_COUNT,
                                RAVU_RANGE_SLOT_COUNT), "ravu_getBlobInfo");
  printf("  blob info: version %u, type %u, %u x %u, %u value(s) per pixel, %u bands, "
         "%u valid pixels, %u bytes\n", info[RAVU_INFO_VERSION], info[RAVU_INFO_DATATYPE],
         info[RAVU_INFO_COLUMNS], info[RAVU_INFO_ROWS], info[RAVU_INFO_VALUES_PER_PIXEL],
         info[RAVU_INFO_BANDS], info[RAVU_INFO_NUM_VALID_PIXELS], info[RAVU_INFO_BLOB_SIZE]);
  printf("  over all bands: values %g .. %g, recorded max error %g\n", ranges[RAVU_RANGE_ZMIN],
         ranges[RAVU_RANGE_ZMAX], ranges[RAVU_RANGE_MAX_Z_ERROR]);
  check(info[RAVU_INFO_BANDS] == B && info[RAVU_INFO_COLUMNS] == W && info[RAVU_INFO_ROWS] == H &&
            info[RAVU_INFO_DATATYPE] == RAVU_DT_FLOAT &&
            info[RAVU_INFO_NUM_VALID_PIXELS] == (unsigned)validCount &&
            info[RAVU_INFO_BLOB_SIZE] == written,
        "the description matches the raster");
  const double recorded = ranges[RAVU_RANGE_MAX_Z_ERROR];

  /* Both decodes: the validity bytes come back as 1 and 0 (written only
   * when the call succeeds); invalid pixels' values mean nothing. */
  check_status(ravu_decode(blob, written, validOut, 1, W, H, B, RAVU_DT_FLOAT, decoded),
               "ravu_decode");
  check(memcmp(valid, validOut, W * H) == 0, "ravu_decode restores the mask");
  memset(validOut, 7, W * H);
  check_status(ravu_decodeToDouble(blob, written, validOut, 1, W, H, B, doubles),
               "ravu_decodeToDouble");
  check(memcmp(valid, validOut, W * H) == 0, "ravu_decodeToDouble restores the mask");

  for (int b = 0; b < B; b++) {
    double worst = 0, worstBound = 0;
    int outside = 0, differ = 0;
    for (int k = 0; k < W * H; k++) {
      if (!valid[k])
        continue;
      const size_t i = (size_t)b * W * H + (size_t)k;
      const double error = fabs((double)decoded[i] - values[i]);
      /* The bound of a float value: the recorded error plus half an ulp. */
      const float magnitude = fmaxf(fabsf(values[i]), fabsf(decoded[i]));
      const double bound = recorded + 0.5 * ((double)nextafterf(magnitude, INFINITY) - magnitude);
      outside += error > bound || error > 2 * recorded;
      differ += doubles[i] != (double)decoded[i];
      if (error > worst) {
        worst = error;
        worstBound = bound;
      }
    }
    printf("  band %d: largest error %.7g (bound there %.7g)%s\n", b, worst, worstBound,
           worst > recorded ? ", past the recorded error by less than half an ulp" : "");
    check(outside == 0, "every value within the recorded error plus half an ulp");
    check(differ == 0, "ravu_decodeToDouble gives the values of ravu_decode");
  }

  /* Band 0 alone: with bands 1 the decode reads the first blob only. */
  float *first = malloc(sizeof(float) * W * H);
  int same = first != NULL;
  if (same) {
    check_status(ravu_decode(blob, written, NULL, 1, W, H, 1, RAVU_DT_FLOAT, first),
                 "ravu_decode of band 0");
    for (int k = 0; k < W * H; k++)
      same &= !valid[k] || (double)first[k] == doubles[k];
  }
  check(same, "band 0 alone decodes to the same values");
  free(first);

done:
  free(blob);
  free(values);
  free(decoded);
  free(doubles);
  free(valid);
  free(validOut);
  printf(failures ? "%d check(s) failed\n" : "all checks passed\n", failures);
  return failures ? 1 : 0;
}
