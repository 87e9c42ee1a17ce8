// Main controller of decompression: owns the buffer of decoded samples not
// yet upsampled (one iMCU row of every component), asks the coefficient
// controller for the next iMCU row when the buffer is used up, and hands its
// row groups on to the post controller.
//
// The upsampler never needs rows from neighbouring iMCU rows, so each row
// group goes on as it is. At the bottom of the image the padding row groups
// of the last iMCU row go on as well; the upsampler stops at the last row.
#include "dctcodec_internal.h"

namespace {

struct main_controller {
  d_main_module pub;  // start_pass, process_data
  // Per component: block_columns x dct_h_size samples wide, one iMCU row
  // (min_dct_v_size row groups) tall.
  jpeg_sample_array component_buffers[component_limit];
  uint32_t delivered_row_groups;  // row groups of the buffer already handed on
  uint32_t ready_row_groups;      // row groups in a full buffer: min_dct_v_size
};

main_controller *main_of(jpeg_decompress_object *object) {
  return reinterpret_cast<main_controller *>(object->main_controller);
}

// An ordinary pass: refill the buffer when it is used up, then pass row
// groups on. A suspended refill leaves every counter as it was, so that the
// next call asks for the same iMCU row again.
void process_data_simple_main(jpeg_decompress_object *object, jpeg_sample_array output_rows,
                              uint32_t *output_counter, uint32_t rows_available) {
  main_controller *self = main_of(object);
  if (self->delivered_row_groups >= self->ready_row_groups) {
    if (object->coef_controller->decompress_data(object, self->component_buffers) ==
        input_result_suspended)
      return;
    self->delivered_row_groups = 0;
  }
  object->post_controller->post_process_data(object, self->component_buffers,
                                             &self->delivered_row_groups, self->ready_row_groups,
                                             output_rows, output_counter, rows_available);
}

// The second pass of two-pass quantization: every row comes from the image
// the post controller stored, none from this buffer.
void process_data_crank_post(jpeg_decompress_object *object, jpeg_sample_array output_rows,
                             uint32_t *output_counter, uint32_t rows_available) {
  object->post_controller->post_process_data(object, nullptr, nullptr, 0, output_rows,
                                             output_counter, rows_available);
}

void start_pass_main(jpeg_decompress_object *object, jpeg_buffer_mode mode) {
  main_controller *self = main_of(object);
  switch (mode) {
    case buffer_direct:
      self->pub.process_data = process_data_simple_main;
      self->delivered_row_groups = self->ready_row_groups;  // empty
      break;
    case buffer_drain_stored: self->pub.process_data = process_data_crank_post; break;
    default: jerror_exit(object, ERR_BOGUS_BUFFER_CONTROL_MODE);
  }
}

}  // namespace

void jinit_d_main_controller(jpeg_decompress_object *object, jpeg_boolean full_buffer) {
  // The whole image is buffered by the coefficient controller, never here.
  if (full_buffer) jerror_exit(object, ERR_BOGUS_BUFFER_CONTROL_MODE);
  jpeg_memory_manager *memory = object->memory_manager;
  main_controller *self = static_cast<main_controller *>(
      memory->alloc_small(jcommon(object), image_pool, sizeof(main_controller)));
  std::memset(self, 0, sizeof *self);
  object->main_controller = &self->pub;
  self->pub.start_pass = start_pass_main;
  self->pub.process_data = process_data_simple_main;
  self->ready_row_groups = static_cast<uint32_t>(object->min_dct_v_size);
  for (int ci = 0; ci < object->component_count; ++ci) {
    const jpeg_component_record *component = &object->components[ci];
    const uint32_t group_rows = static_cast<uint32_t>(
        component->v_sampling * component->dct_v_size / object->min_dct_v_size);
    self->component_buffers[ci] = memory->alloc_sarray(
        jcommon(object), image_pool,
        component->block_columns * static_cast<uint32_t>(component->dct_h_size),
        group_rows * self->ready_row_groups);
  }
  self->delivered_row_groups = self->ready_row_groups;
}
