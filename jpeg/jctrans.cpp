// Compression from coefficient arrays (lossless transcoding): the parameters
// that must survive a transcode are copied from a decompression object, and
// a compression is started whose only input is the quantized blocks that
// jpeg_read_coefficients returned. A coefficient controller of its own feeds
// those blocks, MCU by MCU, to whichever entropy encoder the parameters chose.
#include <cstring>

#include "dctcodec_internal.h"

namespace {

// ---- Transcoding coefficient controller -------------------------------------------

struct transcode_controller {
  c_coef_module pub;
  uint32_t current_imcu_row;
  uint32_t mcu_column;            // next MCU of the MCU row (kept across a suspension)
  int32_t mcu_row_offset;         // MCU row within the iMCU row (likewise)
  int32_t mcu_rows_per_imcu_row;
  jpeg_virt_barray **whole_image_arrays;  // the host's list, by component index
  // Blocks that fill the edge MCUs: AC always zero, DC set per use.
  jpeg_block_row dummy_blocks[mcu_block_limit];
};

transcode_controller *controller_of(jpeg_compress_object *object) {
  return reinterpret_cast<transcode_controller *>(object->coef_controller);
}

void start_imcu_row(jpeg_compress_object *object) {
  transcode_controller *self = controller_of(object);
  self->mcu_rows_per_imcu_row = jmcu_rows_in_imcu_row(object, self->current_imcu_row);
  self->mcu_column = 0;
  self->mcu_row_offset = 0;
}

void start_pass_transcode(jpeg_compress_object *object, jpeg_buffer_mode mode) {
  // Every pass works from the host's arrays.
  if (mode != buffer_drain_stored) jerror_exit(object, ERR_BOGUS_BUFFER_CONTROL_MODE);
  controller_of(object)->current_imcu_row = 0;
  start_imcu_row(object);
}

// Encodes one iMCU row of the current scan from the saved position on. Real
// blocks are handed over where they lie in the arrays; where an MCU reaches
// beyond the image (right of the last block column, or below the last block
// row in the last iMCU row) a dummy block takes the place, with the DC of the
// block before it in the MCU, so that its DC difference is 0.
jpeg_boolean compress_transcode(jpeg_compress_object *object, jpeg_sample_image) {
  transcode_controller *self = controller_of(object);
  const uint32_t last_mcu_column = object->mcu_columns - 1;
  const bool last_imcu_row = self->current_imcu_row == object->imcu_row_count - 1;

  jpeg_block_array windows[scan_component_limit];
  for (int i = 0; i < object->scan_component_count; ++i) {
    const jpeg_component_record *component = object->scan_components[i];
    const uint32_t v = static_cast<uint32_t>(component->v_sampling);
    windows[i] = object->memory_manager->access_virt_barray(
        jcommon(object), self->whole_image_arrays[component->index],
        self->current_imcu_row * v, v, 0);
  }

  jpeg_block_row mcu[mcu_block_limit];
  for (int y = self->mcu_row_offset; y < self->mcu_rows_per_imcu_row; ++y) {
    for (uint32_t x = self->mcu_column; x < object->mcu_columns; ++x) {
      int b = 0;
      for (int i = 0; i < object->scan_component_count; ++i) {
        const jpeg_component_record *component = object->scan_components[i];
        const int width = component->mcu_block_columns;
        const uint32_t first_column = x * static_cast<uint32_t>(width);
        for (int k = 0; k < component->mcu_block_rows; ++k) {
          int real = 0;
          if (!last_imcu_row || y + k < component->last_mcu_block_rows) {
            real = x < last_mcu_column ? width : component->last_mcu_block_columns;
            jpeg_block_row row = windows[i][y + k] + first_column;
            for (int j = 0; j < real; ++j) mcu[b++] = row + j;
          }
          // The first block of an MCU is always real, so b > 0 here.
          for (int j = real; j < width; ++j, ++b) {
            mcu[b] = self->dummy_blocks[b];
            mcu[b][0][0] = mcu[b - 1][0][0];
          }
        }
      }
      if (!object->entropy_encoder->encode_mcu(object, mcu)) {
        self->mcu_row_offset = y;
        self->mcu_column = x;
        return 0;
      }
    }
    self->mcu_column = 0;
  }
  self->current_imcu_row++;
  start_imcu_row(object);
  return 1;
}

void jinit_transcode_controller(jpeg_compress_object *object,
                                jpeg_virt_barray **coefficient_arrays) {
  jpeg_memory_manager *memory = object->memory_manager;
  transcode_controller *self = static_cast<transcode_controller *>(
      memory->alloc_small(jcommon(object), image_pool, sizeof(transcode_controller)));
  std::memset(self, 0, sizeof *self);
  object->coef_controller = &self->pub;
  self->pub.start_pass = start_pass_transcode;
  self->pub.compress_data = compress_transcode;
  self->whole_image_arrays = coefficient_arrays;
  const size_t bytes = mcu_block_limit * sizeof(jpeg_coef_block);
  jpeg_block_row buffer =
      static_cast<jpeg_block_row>(memory->alloc_large(jcommon(object), image_pool, bytes));
  std::memset(buffer, 0, bytes);
  for (int b = 0; b < mcu_block_limit; ++b) self->dummy_blocks[b] = buffer + b;
}

// The controller reads, for each component, windows of v_sampling block rows
// over imcu_row_count iMCU rows and block columns up to block_columns, all
// in the compression object's geometry. The host may have changed sampling
// or size after copying the parameters, so each array must be checked
// against that geometry before anything is written.
void check_coefficient_arrays(jpeg_compress_object *object,
                              jpeg_virt_barray **coefficient_arrays) {
  if (coefficient_arrays == nullptr) jerror_exit(object, ERR_BOGUS_VIRTUAL_ARRAY_ACCESS);
  for (int ci = 0; ci < object->component_count; ++ci) {
    const jpeg_component_record *component = &object->components[ci];
    const jpeg_virt_barray *array = coefficient_arrays[ci];
    const uint64_t v = static_cast<uint64_t>(component->v_sampling);
    if (array == nullptr || array->row_width < component->block_columns ||
        array->total_rows < static_cast<uint64_t>(object->imcu_row_count) * v ||
        array->max_rows_accessed < v)
      jerror_exit(object, ERR_BOGUS_VIRTUAL_ARRAY_ACCESS);
  }
}

}  // namespace

void jpeg_copy_critical_parameters(const jpeg_decompress_object *source,
                                   jpeg_compress_object *destination) {
  if (destination->state != state_compress_idle) jrefuse_state(destination);

  // The image as the source codes it (coefficients are never rescaled).
  destination->image_columns = source->image_columns;
  destination->image_rows = source->image_rows;
  destination->input_channels = source->component_count;
  destination->input_colorspace = source->stream_colorspace;
  destination->coded_columns = source->output_columns;
  destination->coded_rows = source->output_rows;
  destination->min_dct_h_size = source->min_dct_h_size;
  destination->min_dct_v_size = source->min_dct_v_size;

  jpeg_set_defaults(destination);
  // The colour space's table slots for R and B depend on the transform.
  destination->color_transform = source->color_transform;
  jpeg_set_colorspace(destination, source->stream_colorspace);
  destination->sample_precision = source->sample_precision;
  destination->arithmetic_coding = source->sample_precision > 8;
  destination->ccir601_sampling = source->ccir601_sampling;

  for (int slot = 0; slot < quant_table_slots; ++slot) {
    const jpeg_quant_table *table = source->quant_tables[slot];
    if (table == nullptr) continue;
    if (destination->quant_tables[slot] == nullptr)
      destination->quant_tables[slot] = jpeg_alloc_quant_table(jcommon(destination));
    std::memcpy(destination->quant_tables[slot]->values, table->values, sizeof table->values);
    destination->quant_tables[slot]->already_written = 0;
  }

  const int count = source->component_count;
  if (count < 1 || count > component_limit)
    jerror_exit(destination, ERR_TOO_MANY_COLOR_COMPONENTS, count, component_limit);
  destination->component_count = count;
  for (int ci = 0; ci < count; ++ci) {
    const jpeg_component_record *from = &source->components[ci];
    jpeg_component_record *to = &destination->components[ci];
    to->id = from->id;
    to->h_sampling = from->h_sampling;
    to->v_sampling = from->v_sampling;
    const int slot = from->quant_table_index;
    to->quant_table_index = slot;
    if (slot < 0 || slot >= quant_table_slots || source->quant_tables[slot] == nullptr)
      jerror_exit(destination, ERR_QUANTIZATION_TABLE_NOT_DEFINED, slot);
    // The blocks were quantized with the table the component's first scan
    // used; a stream that redefined the slot afterwards has no one table to
    // write for them.
    const jpeg_quant_table *latched = from->latched_quant_table;
    if (latched != nullptr &&
        std::memcmp(latched->values, source->quant_tables[slot]->values, sizeof latched->values) != 0)
      jerror_exit(destination, ERR_CANNOT_TRANSCODE, slot);
  }

  // JFIF versions this library writes are kept; any other keeps the default.
  if (source->has_jfif_marker) {
    if (source->jfif_major == 1 || source->jfif_major == 2) {
      destination->jfif_major = source->jfif_major;
      destination->jfif_minor = source->jfif_minor;
    }
    destination->jfif_density_unit = source->jfif_density_unit;
    destination->jfif_x_density = source->jfif_x_density;
    destination->jfif_y_density = source->jfif_y_density;
  }
}

void jpeg_write_coefficients(jpeg_compress_object *object,
                             jpeg_virt_barray **coefficient_arrays) {
  if (object->state != state_compress_idle) jrefuse_state(object);
  jrequire_destination(object);
  // A transcoded stream is always complete.
  jpeg_suppress_tables(object, 0);
  object->error_manager->reset_error_mgr(jcommon(object));
  object->destination->init_destination(object);

  if (object->min_dct_h_size != object->min_dct_v_size)
    jerror_exit(object, ERR_DCT_SCALED_BLOCK_SIZE, object->min_dct_h_size, object->min_dct_v_size);
  object->block_size = object->min_dct_h_size;

  // No main pass: the first pass gathers statistics or writes a scan.
  jinit_c_master_control(object, 1);
  if (object->arithmetic_coding)
    jinit_arith_encoder(object);
  else
    jinit_huff_encoder(object);
  check_coefficient_arrays(object, coefficient_arrays);
  jinit_transcode_controller(object, coefficient_arrays);
  jinit_marker_writer(object);
  object->memory_manager->realize_virt_arrays(jcommon(object));
  // SOI and the application markers now; the frame and scan headers come
  // with the first output pass, so that the host can add its own markers.
  object->marker_writer->write_file_header(object);

  object->scanlines_transferred = 0;
  object->state = state_compress_coefficients;
}
