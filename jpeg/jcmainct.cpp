// Main controller: collects one iMCU row of downsampled component samples
// from the preprocessing controller in its own buffer and hands it to the
// coefficient controller. With raw data input it stays idle: the host's rows
// go to the coefficient controller directly.
#include "dctcodec_internal.h"

namespace {

struct main_controller {
  c_main_module pub;
  uint32_t current_imcu_row;   // iMCU rows handed on in this pass
  uint32_t row_groups_filled;  // 0 .. min_dct_v_size
  // The coefficient controller refused the current iMCU row and the host's
  // row count was lowered by one.
  jpeg_boolean suspended;
  jpeg_buffer_mode buffer_mode;
  jpeg_sample_array component_buffers[component_limit];
};

main_controller *main_of(jpeg_compress_object *object) {
  return reinterpret_cast<main_controller *>(object->main_controller);
}

void process_data_simple_main(jpeg_compress_object *object, jpeg_sample_array input_rows,
                              uint32_t *rows_used, uint32_t rows_available) {
  main_controller *self = main_of(object);
  const uint32_t groups = static_cast<uint32_t>(object->min_dct_v_size);
  while (self->current_imcu_row < object->imcu_row_count) {
    if (self->row_groups_filled < groups)
      object->prep_controller->pre_process_data(object, input_rows, rows_used, rows_available,
                                                self->component_buffers,
                                                &self->row_groups_filled, groups);
    // The host's rows are used up before the iMCU row is full.
    if (self->row_groups_filled != groups) return;
    if (!object->coef_controller->compress_data(object, self->component_buffers)) {
      // Suspended: report one row fewer, so that the host calls again; the
      // pending iMCU row is complete, so that row is not processed twice.
      if (!self->suspended) {
        (*rows_used)--;
        self->suspended = 1;
      }
      return;
    }
    if (self->suspended) {
      (*rows_used)++;
      self->suspended = 0;
    }
    self->row_groups_filled = 0;
    self->current_imcu_row++;
  }
}

void start_pass_main(jpeg_compress_object *object, jpeg_buffer_mode mode) {
  if (object->raw_data_input) return;
  main_controller *self = main_of(object);
  self->current_imcu_row = 0;
  self->row_groups_filled = 0;
  self->suspended = 0;
  self->buffer_mode = mode;
  if (mode != buffer_direct) jerror_exit(object, ERR_BOGUS_BUFFER_CONTROL_MODE);
  self->pub.process_data = process_data_simple_main;
}

}  // namespace

void jinit_c_main_controller(jpeg_compress_object *object, jpeg_boolean full_buffer_wanted) {
  jpeg_memory_manager *memory = object->memory_manager;
  main_controller *self = static_cast<main_controller *>(
      memory->alloc_small(jcommon(object), image_pool, sizeof(main_controller)));
  std::memset(self, 0, sizeof *self);
  object->main_controller = &self->pub;
  self->pub.start_pass = start_pass_main;
  if (object->raw_data_input) return;
  if (full_buffer_wanted) jerror_exit(object, ERR_BOGUS_BUFFER_CONTROL_MODE);
  for (int ci = 0; ci < object->component_count; ++ci) {
    const jpeg_component_record *component = &object->components[ci];
    self->component_buffers[ci] = memory->alloc_sarray(
        jcommon(object), image_pool,
        component->block_columns * static_cast<uint32_t>(component->dct_h_size),
        static_cast<uint32_t>(component->v_sampling * component->dct_v_size));
  }
}
