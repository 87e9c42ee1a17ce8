/* Uses the installed libdctcodec12: the sample width its headers give, the
   error manager, the message table, and the library's own width, which
   jpeg_set_defaults stores in sample_precision. */
#include <dctcodec.h>
#include <stdio.h>
#include <string.h>

int main(void) {
  jpeg_error_manager errors;
  jpeg_compress_object object;
  if (jpeg_sample_bits != 12 || jpeg_sample_max != (1 << 12) - 1)
    return 1;
  if (jpeg_std_error(&errors) != &errors || errors.error_exit == NULL)
    return 2;
  if (jdiv_round_up(17, 8) != 3)
    return 3;
  memset(&object, 0, sizeof object);
  object.error_manager = &errors;
  jpeg_create_compress(&object);
  object.input_channels = 3;
  object.input_colorspace = colorspace_rgb;
  jpeg_set_defaults(&object);
  if (object.sample_precision != jpeg_sample_bits)
    return 4;
  jpeg_destroy_compress(&object);
  printf("%d-bit samples; message 0: %s\n", jpeg_sample_bits, jpeg_std_message_table[0]);
  return 0;
}
