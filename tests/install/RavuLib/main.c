/* Encodes and decodes a small raster through the installed library. */
#include <Ravu_c_api.h>
#include <stdio.h>

/* The exit status names the first step that failed: 1 sizing, 2 encoding, 3 size mismatch, 4
   decoding, 5 a changed value. */
int main(void) {
  float values[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, decoded[12] = {0};
  unsigned char blob[256];
  unsigned int size = 0, written = 0;
  if (ravu_computeCompressedSize(values, RAVU_DT_FLOAT, 1, 4, 3, 1, NULL, 0, &size) != RAVU_SUCCESS)
    return 1;
  if (ravu_encode(values, RAVU_DT_FLOAT, 1, 4, 3, 1, NULL, 0, blob, sizeof blob, &written) !=
      RAVU_SUCCESS)
    return 2;
  if (written != size)
    return 3;
  if (ravu_decode(blob, written, NULL, 1, 4, 3, 1, RAVU_DT_FLOAT, decoded) != RAVU_SUCCESS)
    return 4;
  /* Exact float comparison is right here because the raster was encoded with maxZError 0. */
  for (int i = 0; i < 12; i++)
    if (decoded[i] != values[i])
      return 5;
  printf("blob of %u bytes decoded\n", written);
  return 0;
}
