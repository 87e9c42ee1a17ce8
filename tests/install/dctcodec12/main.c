/* Uses the installed libdctcodec12: the sample width its package sets, the
   error manager and the message table. */
#include <dctcodec.h>
#include <stdio.h>

int main(void) {
  jpeg_error_manager errors;
  if (jpeg_sample_bits != 12 || jpeg_sample_max != (1 << 12) - 1)
    return 1;
  if (jpeg_std_error(&errors) != &errors || errors.error_exit == NULL)
    return 2;
  if (jdiv_round_up(17, 8) != 3)
    return 3;
  printf("%d-bit samples; message 0: %s\n", jpeg_sample_bits, jpeg_std_message_table[0]);
  return 0;
}
