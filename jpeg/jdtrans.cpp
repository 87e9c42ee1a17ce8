// Reading a stream's quantized coefficients into whole-image arrays, for
// lossless transcoding: no inverse DCT, upsampling or colour conversion.
#include "dctcodec_internal.h"

namespace {

// The modules that reading coefficients needs: entropy decoder and a
// coefficient controller with a whole-image buffer.
void transdecode_master_selection(jpeg_decompress_object *object) {
  object->buffered_mode = 1;
  // Coefficients are not scaled; this only settles the block sizes.
  jpeg_core_output_dimensions(object);
  if (object->arithmetic_coding)
    jinit_arith_decoder(object);
  else
    jinit_huff_decoder(object);
  jinit_d_coef_controller(object, 1);
  object->memory_manager->realize_virt_arrays(jcommon(object));
  object->input_controller->start_input_pass(object);

  if (object->monitor != nullptr) {
    long scans = 1;
    if (object->progressive_frame)
      scans = 2 + 3 * static_cast<long>(object->component_count);
    else if (object->input_controller->has_multiple_scans)
      scans = object->component_count;
    object->monitor->units_done = 0;
    object->monitor->units_total = static_cast<long>(object->imcu_row_count) * scans;
    object->monitor->passes_done = 0;
    object->monitor->passes_total = 1;
  }
}

}  // namespace

jpeg_virt_barray **jpeg_read_coefficients(jpeg_decompress_object *object) {
  if (object->state == state_decompress_header_done) {
    transdecode_master_selection(object);
    object->state = state_decompress_reading_coefficients;
  }
  if (object->state == state_decompress_reading_coefficients) {
    for (;;) {
      jpeg_progress_monitor *monitor = object->monitor;
      if (monitor != nullptr) monitor->on_progress(jcommon(object));
      const int result = object->input_controller->consume_input(object);
      if (result == input_result_suspended) return nullptr;
      if (result == input_result_at_end) break;
      if (monitor != nullptr &&
          (result == input_result_at_scan || result == input_result_row_done)) {
        if (++monitor->units_done >= monitor->units_total)
          monitor->units_total += static_cast<long>(object->imcu_row_count);
      }
    }
    object->state = state_decompress_finishing;
  }
  if ((object->state == state_decompress_finishing ||
       object->state == state_decompress_between_outputs) &&
      object->buffered_mode)
    return object->coef_controller->virtual_block_arrays;
  jrefuse_state(object);
}
