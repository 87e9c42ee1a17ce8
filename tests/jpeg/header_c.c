/* Compiles the public header as strict C and reports the layout the C
 * compiler gives its records. */
#include <stddef.h>

#include "dctcodec.h"
#include "header_layout.h"

#define RECORD_SIZE(type) sizeof(type),
#define FIELD_OFFSET(type, field) offsetof(type, field),

size_t dctcodec_c_record_sizes[] = {DCTCODEC_LAYOUT_RECORDS(RECORD_SIZE) 0};
size_t dctcodec_c_field_offsets[] = {DCTCODEC_LAYOUT_FIELDS(FIELD_OFFSET) 0};

/* Uses a little of the interface as a C host would. */
int dctcodec_c_uses_interface(void) {
  jpeg_compress_object object;
  jpeg_error_manager errors;
  object.error_manager = &errors;
  object.state = state_compress_idle;
  return object.state + (int)jpeg_sample_max + (jpeg_boolean)1 +
         (int)ERR_IMPROPER_CALL_STATE + (int)(sizeof(jpeg_natural_order) > 0);
}
