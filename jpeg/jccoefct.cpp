// Coefficient controller: turns each iMCU row of downsampled samples into
// quantized blocks through the forward-DCT manager, arranges them into the
// MCUs of the current scan with dummy blocks at the right and bottom edges,
// and hands each MCU to the entropy encoder. When the stream needs several
// passes (several scans, or optimised Huffman tables) every block of the
// image is kept in whole-image virtual arrays for the later passes.
//
// Dummy blocks (beyond the image in a whole MCU) are all zero with the DC of
// the block before them, so that their DC difference is 0.
#include "dctcodec_internal.h"

namespace {

struct coef_controller {
  c_coef_module pub;
  uint32_t current_imcu_row;
  uint32_t mcu_column;           // next MCU of the MCU row (kept across a suspension)
  int32_t mcu_row_offset;        // MCU row within the iMCU row (likewise)
  int32_t mcu_rows_per_imcu_row;
  jpeg_block_row mcu_block_pointers[mcu_block_limit];
  jpeg_virt_barray *whole_image_arrays[component_limit];  // [0] null: single pass
};

coef_controller *coef_of(jpeg_compress_object *object) {
  return reinterpret_cast<coef_controller *>(object->coef_controller);
}

void start_imcu_row(jpeg_compress_object *object) {
  coef_controller *self = coef_of(object);
  self->mcu_rows_per_imcu_row = jmcu_rows_in_imcu_row(object, self->current_imcu_row);
  self->mcu_column = 0;
  self->mcu_row_offset = 0;
}

void finish_imcu_row(jpeg_compress_object *object) {
  coef_of(object)->current_imcu_row++;
  start_imcu_row(object);
}

// count zero blocks with the DC of the block before the first of them.
void dummy_blocks(jpeg_block_row blocks, int count, jpeg_coef dc) {
  if (count <= 0) return;
  std::memset(blocks, 0, static_cast<size_t>(count) * sizeof(jpeg_coef_block));
  for (int i = 0; i < count; ++i) blocks[i][0] = dc;
}

// The MCUs of the current iMCU row from the saved position on: make_mcu(y,
// x) fills mcu_block_pointers with MCU x of MCU row y, which is then encoded.
// On a suspension the position is saved and false returned; the next call
// starts again at the refused MCU.
template <typename MakeMcu>
jpeg_boolean encode_imcu_row(jpeg_compress_object *object, MakeMcu make_mcu) {
  coef_controller *self = coef_of(object);
  for (int y = self->mcu_row_offset; y < self->mcu_rows_per_imcu_row; ++y) {
    for (uint32_t x = self->mcu_column; x < object->mcu_columns; ++x) {
      make_mcu(y, x);
      if (!object->entropy_encoder->encode_mcu(object, self->mcu_block_pointers)) {
        self->mcu_row_offset = y;
        self->mcu_column = x;
        return 0;
      }
    }
    self->mcu_column = 0;
  }
  finish_imcu_row(object);
  return 1;
}

// Single pass: each MCU is made, encoded and forgotten (after a suspension
// it is remade from the same samples).
jpeg_boolean compress_data(jpeg_compress_object *object, jpeg_sample_image input_buffers) {
  coef_controller *self = coef_of(object);
  const uint32_t last_mcu_column = object->mcu_columns - 1;
  const bool last_imcu_row = self->current_imcu_row == object->imcu_row_count - 1;
  return encode_imcu_row(object, [=](int y, uint32_t x) {
    int b = 0;
    for (int i = 0; i < object->scan_component_count; ++i) {
      jpeg_component_record *component = object->scan_components[i];
      const forward_dct_routine transform =
          object->forward_dct_manager->forward_DCT[component->index];
      const int w = component->mcu_block_columns;
      const int n = x < last_mcu_column ? w : component->last_mcu_block_columns;
      const uint32_t sample_column = x * static_cast<uint32_t>(component->mcu_sample_columns);
      uint32_t sample_row = static_cast<uint32_t>(y * component->dct_v_size);
      for (int k = 0; k < component->mcu_block_rows; ++k) {
        jpeg_block_row blocks = self->mcu_block_pointers[b];
        if (!last_imcu_row || y + k < component->last_mcu_block_rows) {
          transform(object, component, input_buffers[component->index], blocks, sample_row,
                    sample_column, static_cast<uint32_t>(n));
          if (n < w) dummy_blocks(blocks + n, w - n, blocks[n - 1][0]);
        } else {
          // A block row below the image.
          dummy_blocks(blocks, w, self->mcu_block_pointers[b - 1][0][0]);
        }
        b += w;
        sample_row += static_cast<uint32_t>(component->dct_v_size);
      }
    }
  });
}

// Passes from the stored blocks (and the output half of the first pass).
jpeg_boolean compress_output(jpeg_compress_object *object, jpeg_sample_image) {
  coef_controller *self = coef_of(object);
  jpeg_block_array rows[scan_component_limit];
  for (int i = 0; i < object->scan_component_count; ++i) {
    jpeg_component_record *component = object->scan_components[i];
    rows[i] = object->memory_manager->access_virt_barray(
        jcommon(object), self->whole_image_arrays[component->index],
        self->current_imcu_row * static_cast<uint32_t>(component->v_sampling),
        static_cast<uint32_t>(component->v_sampling), 0);
  }
  return encode_imcu_row(object, [&](int y, uint32_t x) {
    int b = 0;
    for (int i = 0; i < object->scan_component_count; ++i) {
      jpeg_component_record *component = object->scan_components[i];
      const uint32_t first = x * static_cast<uint32_t>(component->mcu_block_columns);
      for (int k = 0; k < component->mcu_block_rows; ++k) {
        jpeg_block_row row = rows[i][y + k] + first;
        for (int j = 0; j < component->mcu_block_columns; ++j)
          self->mcu_block_pointers[b++] = row + j;
      }
    }
  });
}

// First of several passes: every block of the iMCU row, of every component,
// is made and stored; then this iMCU row of the current scan is encoded.
jpeg_boolean compress_first_pass(jpeg_compress_object *object, jpeg_sample_image input_buffers) {
  coef_controller *self = coef_of(object);
  const bool last_imcu_row = self->current_imcu_row == object->imcu_row_count - 1;
  for (int ci = 0; ci < object->component_count; ++ci) {
    jpeg_component_record *component = &object->components[ci];
    const int h = component->h_sampling;
    const int v = component->v_sampling;
    jpeg_block_array buffer = object->memory_manager->access_virt_barray(
        jcommon(object), self->whole_image_arrays[ci],
        self->current_imcu_row * static_cast<uint32_t>(v), static_cast<uint32_t>(v), 1);
    int real_rows = v;
    if (last_imcu_row) {
      real_rows = static_cast<int>(component->block_rows % static_cast<uint32_t>(v));
      if (real_rows == 0) real_rows = v;
    }
    const uint32_t columns = component->block_columns;
    int dummies = static_cast<int>(columns % static_cast<uint32_t>(h));
    if (dummies > 0) dummies = h - dummies;
    const forward_dct_routine transform = object->forward_dct_manager->forward_DCT[ci];
    for (int r = 0; r < real_rows; ++r) {
      jpeg_block_row row = buffer[r];
      transform(object, component, input_buffers[ci], row,
                static_cast<uint32_t>(r * component->dct_v_size), 0, columns);
      if (dummies > 0) dummy_blocks(row + columns, dummies, row[columns - 1][0]);
    }
    if (last_imcu_row) {
      // Block rows below the image: each MCU-wide group repeats the DC of the
      // group's last block in the row above.
      const uint32_t total = columns + static_cast<uint32_t>(dummies);
      for (int r = real_rows; r < v; ++r) {
        jpeg_block_row row = buffer[r];
        const jpeg_block_row above = buffer[r - 1];
        std::memset(row, 0, static_cast<size_t>(total) * sizeof(jpeg_coef_block));
        for (uint32_t group = 0; group < total; group += static_cast<uint32_t>(h)) {
          const jpeg_coef dc = above[group + static_cast<uint32_t>(h) - 1][0];
          for (int j = 0; j < h; ++j) row[group + static_cast<uint32_t>(j)][0] = dc;
        }
      }
    }
  }
  return compress_output(object, input_buffers);
}

void start_pass_coef(jpeg_compress_object *object, jpeg_buffer_mode mode) {
  coef_controller *self = coef_of(object);
  self->current_imcu_row = 0;
  start_imcu_row(object);
  const bool multi_pass = self->whole_image_arrays[0] != nullptr;
  switch (mode) {
    case buffer_direct:
      if (multi_pass) jerror_exit(object, ERR_BOGUS_BUFFER_CONTROL_MODE);
      self->pub.compress_data = compress_data;
      break;
    case buffer_store_and_forward:
      if (!multi_pass) jerror_exit(object, ERR_BOGUS_BUFFER_CONTROL_MODE);
      self->pub.compress_data = compress_first_pass;
      break;
    case buffer_drain_stored:
      if (!multi_pass) jerror_exit(object, ERR_BOGUS_BUFFER_CONTROL_MODE);
      self->pub.compress_data = compress_output;
      break;
    default: jerror_exit(object, ERR_BOGUS_BUFFER_CONTROL_MODE);
  }
}

}  // namespace

void jinit_c_coef_controller(jpeg_compress_object *object, jpeg_boolean full_buffer_wanted) {
  jpeg_memory_manager *memory = object->memory_manager;
  coef_controller *self = static_cast<coef_controller *>(
      memory->alloc_small(jcommon(object), image_pool, sizeof(coef_controller)));
  std::memset(self, 0, sizeof *self);
  object->coef_controller = &self->pub;
  self->pub.start_pass = start_pass_coef;
  if (full_buffer_wanted) {
    for (int ci = 0; ci < object->component_count; ++ci) {
      const jpeg_component_record *component = &object->components[ci];
      self->whole_image_arrays[ci] = memory->request_virt_barray(
          jcommon(object), image_pool, 0,
          static_cast<uint32_t>(jround_up(component->block_columns, component->h_sampling)),
          static_cast<uint32_t>(jround_up(component->block_rows, component->v_sampling)),
          static_cast<uint32_t>(component->v_sampling));
    }
  } else {
    jpeg_block_row buffer = static_cast<jpeg_block_row>(memory->alloc_large(
        jcommon(object), image_pool, mcu_block_limit * sizeof(jpeg_coef_block)));
    for (int i = 0; i < mcu_block_limit; ++i) self->mcu_block_pointers[i] = buffer + i;
    self->whole_image_arrays[0] = nullptr;
  }
}
