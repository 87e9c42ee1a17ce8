// The input controller: decides whether the next unit of input is markers
// (read through the marker reader) or a scan's entropy-coded data (consumed by
// the coefficient controller). At the first SOS it checks the frame and
// derives the image geometry; at each scan it sets up the MCU geometry and
// latches the quantization tables. Also jpeg_core_output_dimensions.
//
// The frame's sizes are at most 16 bits and its factors at most 4, but all
// geometry is computed in 64 bits so that no product wraps before it is
// stored.
#include <cstring>

#include "dctcodec_internal.h"

namespace {

struct input_controller_record {
  input_controller_module pub;
  // 1 before the first SOS, 2 after a leading SOS without components, 0 once
  // image data has begun.
  int32_t header_phase;
};

input_controller_record *controller_of(jpeg_decompress_object *object) {
  return reinterpret_cast<input_controller_record *>(object->input_controller);
}

uint32_t div_round_up(uint64_t a, uint64_t b) { return static_cast<uint32_t>((a + b - 1) / b); }

// Block size, natural order and last coded index chosen by the Se of the
// first scan, for the frames whose block size is not fixed at 8.
struct block_size_entry {
  int32_t Se;
  int32_t block_size;
  const int32_t *natural_order;
  int32_t last_coef_index;
};

bool block_size_for_Se(int32_t Se, block_size_entry *result) {
  static const block_size_entry table[] = {
      {0, 1, jpeg_natural_order, 0},      {3, 2, jpeg_natural_order2, 3},
      {8, 3, jpeg_natural_order3, 8},     {15, 4, jpeg_natural_order4, 15},
      {24, 5, jpeg_natural_order5, 24},   {35, 6, jpeg_natural_order6, 35},
      {48, 7, jpeg_natural_order7, 48},   {63, 8, jpeg_natural_order, 63},
      {80, 9, jpeg_natural_order, 63},    {99, 10, jpeg_natural_order, 63},
      {120, 11, jpeg_natural_order, 63},  {143, 12, jpeg_natural_order, 63},
      {168, 13, jpeg_natural_order, 63},  {195, 14, jpeg_natural_order, 63},
      {224, 15, jpeg_natural_order, 63},  {255, 16, jpeg_natural_order, 63}};
  for (const block_size_entry &entry : table) {
    if (entry.Se == Se) {
      *result = entry;
      return true;
    }
  }
  return false;
}

// The frame checks and image geometry, once, at the first SOS.
void initial_setup(jpeg_decompress_object *object) {
  if (object->image_rows > static_cast<uint32_t>(image_dimension_limit) ||
      object->image_columns > static_cast<uint32_t>(image_dimension_limit))
    jerror_exit(object, ERR_MAXIMUM_IMAGE_DIMENSION, image_dimension_limit);
  if (object->sample_precision < 8 || object->sample_precision > 12)
    jerror_exit(object, ERR_UNSUPPORTED_DATA_PRECISION, object->sample_precision);
  if (object->component_count > component_limit)
    jerror_exit(object, ERR_TOO_MANY_COLOR_COMPONENTS, object->component_count, component_limit);

  jset_max_sampling(object);

  if (object->baseline_frame || (object->progressive_frame && object->scan_component_count > 0)) {
    object->block_size = 8;
    object->natural_order = jpeg_natural_order;
    object->last_coef_index = 63;
  } else {
    block_size_entry entry;
    if (!block_size_for_Se(object->Se, &entry))
      jerror_exit(object, ERR_INVALID_PROGRESSIVE_PARAMETERS, object->Ss, object->Se, object->Ah,
                  object->Al);
    object->block_size = entry.block_size;
    object->natural_order = entry.natural_order;
    object->last_coef_index = entry.last_coef_index;
  }

  object->min_dct_h_size = object->block_size;
  object->min_dct_v_size = object->block_size;
  const uint64_t columns = object->image_columns;
  const uint64_t rows = object->image_rows;
  const uint64_t max_h = static_cast<uint64_t>(object->max_h_sampling);
  const uint64_t max_v = static_cast<uint64_t>(object->max_v_sampling);
  const uint64_t block = static_cast<uint64_t>(object->block_size);
  for (int32_t i = 0; i < object->component_count; ++i) {
    jpeg_component_record *component = &object->components[i];
    const uint64_t h = static_cast<uint64_t>(component->h_sampling);
    const uint64_t v = static_cast<uint64_t>(component->v_sampling);
    component->dct_h_size = object->block_size;
    component->dct_v_size = object->block_size;
    component->block_columns = div_round_up(columns * h, max_h * block);
    component->block_rows = div_round_up(rows * v, max_v * block);
    component->sampled_columns = div_round_up(columns * h, max_h);
    component->sampled_rows = div_round_up(rows * v, max_v);
    component->needed = 1;
    component->latched_quant_table = nullptr;
  }
  object->imcu_row_count = div_round_up(rows, max_v * block);
}

// MCU geometry of the scan whose SOS was just read.
void per_scan_setup(jpeg_decompress_object *object) {
  if (object->scan_component_count == 1) {
    jpeg_component_record *component = object->scan_components[0];
    object->mcu_columns = component->block_columns;
    object->mcu_rows = component->block_rows;
    component->mcu_block_columns = 1;
    component->mcu_block_rows = 1;
    component->mcu_component_blocks = 1;
    component->mcu_sample_columns = component->dct_h_size;
    component->last_mcu_block_columns = 1;
    const int32_t tail = static_cast<int32_t>(component->block_rows %
                                              static_cast<uint32_t>(component->v_sampling));
    component->last_mcu_block_rows = tail == 0 ? component->v_sampling : tail;
    object->blocks_per_mcu = 1;
    object->mcu_block_component[0] = 0;
    return;
  }

  if (object->scan_component_count < 1 || object->scan_component_count > scan_component_limit)
    jerror_exit(object, ERR_TOO_MANY_COLOR_COMPONENTS, object->scan_component_count,
                scan_component_limit);
  const uint64_t block = static_cast<uint64_t>(object->block_size);
  object->mcu_columns = div_round_up(object->image_columns,
                                     static_cast<uint64_t>(object->max_h_sampling) * block);
  object->mcu_rows = div_round_up(object->image_rows,
                                  static_cast<uint64_t>(object->max_v_sampling) * block);
  object->blocks_per_mcu = 0;
  for (int32_t i = 0; i < object->scan_component_count; ++i) {
    jpeg_component_record *component = object->scan_components[i];
    component->mcu_block_columns = component->h_sampling;
    component->mcu_block_rows = component->v_sampling;
    component->mcu_component_blocks = component->h_sampling * component->v_sampling;
    component->mcu_sample_columns = component->dct_h_size * component->h_sampling;
    int32_t tail = static_cast<int32_t>(component->block_columns %
                                        static_cast<uint32_t>(component->h_sampling));
    component->last_mcu_block_columns = tail == 0 ? component->h_sampling : tail;
    tail = static_cast<int32_t>(component->block_rows % static_cast<uint32_t>(component->v_sampling));
    component->last_mcu_block_rows = tail == 0 ? component->v_sampling : tail;
    if (object->blocks_per_mcu + component->mcu_component_blocks > mcu_block_limit)
      jerror_exit(object, ERR_SAMPLING_FACTORS_TOO_LARGE);
    for (int32_t b = 0; b < component->mcu_component_blocks; ++b)
      object->mcu_block_component[object->blocks_per_mcu++] = i;
  }
}

// A component keeps the table it had at its first scan, whatever a later DQT
// puts into the slot.
void latch_quant_tables(jpeg_decompress_object *object) {
  for (int32_t i = 0; i < object->scan_component_count; ++i) {
    jpeg_component_record *component = object->scan_components[i];
    if (component->latched_quant_table != nullptr) continue;
    const int32_t slot = component->quant_table_index;
    if (slot < 0 || slot >= quant_table_slots || object->quant_tables[slot] == nullptr)
      jerror_exit(object, ERR_QUANTIZATION_TABLE_NOT_DEFINED, slot);
    jpeg_quant_table *copy = static_cast<jpeg_quant_table *>(object->memory_manager->alloc_small(
        jcommon(object), image_pool, sizeof(jpeg_quant_table)));
    std::memcpy(copy, object->quant_tables[slot], sizeof(jpeg_quant_table));
    component->latched_quant_table = copy;
  }
}

void start_input_pass(jpeg_decompress_object *object) {
  per_scan_setup(object);
  latch_quant_tables(object);
  object->entropy_decoder->start_pass(object);
  object->coef_controller->start_input_pass(object);
  object->input_controller->consume_input = object->coef_controller->consume_data;
}

int consume_markers(jpeg_decompress_object *object);

void finish_input_pass(jpeg_decompress_object *object) {
  object->entropy_decoder->finish_pass(object);
  object->input_controller->consume_input = consume_markers;
}

int consume_markers(jpeg_decompress_object *object) {
  input_controller_record *controller = controller_of(object);
  if (controller->pub.input_complete) return input_result_at_end;

  for (;;) {
    const int result = object->marker_reader->read_markers(object);
    switch (result) {
      case input_result_at_scan:
        if (controller->header_phase == 1) {
          initial_setup(object);
          controller->pub.has_multiple_scans =
              object->scan_component_count < object->component_count ||
              object->progressive_frame;
          if (object->scan_component_count == 0) {
            controller->header_phase = 2;
            continue;
          }
          controller->header_phase = 0;
          return input_result_at_scan;  // master control starts this scan
        }
        if (controller->header_phase == 2) {
          if (object->scan_component_count == 0) continue;
          controller->header_phase = 0;
          return input_result_at_scan;
        }
        if (!controller->pub.has_multiple_scans) jerror_exit(object, ERR_MORE_THAN_ONE_SCAN);
        if (object->scan_component_count == 0) continue;
        start_input_pass(object);
        return input_result_at_scan;
      case input_result_at_end:
        controller->pub.input_complete = 1;
        if (controller->header_phase != 0) {
          // A tables-only stream has neither SOF nor SOS.
          if (object->marker_reader->sof_seen) jerror_exit(object, ERR_MISSING_SOS_MARKER);
        } else if (object->output_scan_target > object->scans_started) {
          // Output must not wait for a scan that will never come.
          object->output_scan_target = object->scans_started;
        }
        return input_result_at_end;
      default:
        return input_result_suspended;
    }
  }
}

void reset_input_controller(jpeg_decompress_object *object) {
  input_controller_record *controller = controller_of(object);
  controller->pub.consume_input = consume_markers;
  controller->pub.has_multiple_scans = 0;
  controller->pub.input_complete = 0;
  controller->header_phase = 1;
  object->error_manager->reset_error_mgr(jcommon(object));
  object->marker_reader->reset_marker_reader(object);
  object->coef_progress = nullptr;
}

}  // namespace

void jinit_input_controller(jpeg_decompress_object *object) {
  input_controller_record *controller = static_cast<input_controller_record *>(
      object->memory_manager->alloc_small(jcommon(object), object_pool,
                                          sizeof(input_controller_record)));
  std::memset(controller, 0, sizeof *controller);
  object->input_controller = &controller->pub;
  controller->pub.consume_input = consume_markers;
  controller->pub.reset_input_controller = reset_input_controller;
  controller->pub.start_input_pass = start_input_pass;
  controller->pub.finish_input_pass = finish_input_pass;
  controller->pub.has_multiple_scans = 0;
  controller->pub.input_complete = 0;
  controller->header_phase = 1;
}

// Output size and block size for the caller's scale: the smallest block size
// k with scale <= k / block_size (16 at most). The components' growth for
// upsampling is jpeg_calc_output_dimensions's.
void jpeg_core_output_dimensions(jpeg_decompress_object *object) {
  // Without a header read (or after the image was released) there is no
  // geometry to compute, and the component records may be gone.
  if (object->state < state_decompress_header_done || object->state > state_decompress_finishing ||
      object->block_size < 1 || object->block_size > 16)
    jrefuse_state(object);
  const uint64_t block = static_cast<uint64_t>(object->block_size);
  const uint64_t numerator = object->scale_numerator;
  const uint64_t denominator = object->scale_denominator;
  uint64_t k = 1;
  while (k < 16 && numerator * block > denominator * k) ++k;
  object->output_columns = div_round_up(static_cast<uint64_t>(object->image_columns) * k, block);
  object->output_rows = div_round_up(static_cast<uint64_t>(object->image_rows) * k, block);
  object->min_dct_h_size = static_cast<int32_t>(k);
  object->min_dct_v_size = static_cast<int32_t>(k);
  for (int32_t i = 0; i < object->component_count; ++i) {
    object->components[i].dct_h_size = static_cast<int32_t>(k);
    object->components[i].dct_v_size = static_cast<int32_t>(k);
  }
}
