// Decompression coefficient controller: has the entropy decoder decode MCUs
// into coefficient blocks and hands the blocks of each iMCU row to the
// inverse DCT kernels. Single-pass mode decodes each MCU into a small buffer
// and transforms it at once; full-image mode keeps every block of the image
// in one virtual array per component, so that several scans (or
// jpeg_read_coefficients) can fill them and output passes can run apart from
// input, smoothing the blocks of an incomplete progressive stream (T.81
// K.8) where the low AC coefficients are still unknown.
#include <cstring>

#include "dctcodec_internal.h"

namespace {

// Latch entries per component: 1..5 hold coef_progress[c][1..5], the Al of
// zigzag coefficients 1..5 (natural positions 1, 8, 16, 9, 2), which are the
// ones smoothing estimates; entry 0 is unused.
constexpr int latch_entries = 6;

struct coef_controller {
  d_coef_module pub;
  uint32_t mcu_column;      // MCU column at which the MCU row resumes
  int32_t mcu_row_offset;   // MCU row within the iMCU row at which decoding resumes
  int32_t mcu_rows_in_imcu;
  jpeg_block_row mcu_block_pointers[mcu_block_limit];
  jpeg_virt_barray *whole_image_arrays[component_limit];
  int32_t *coef_progress_latch;  // component_count x latch_entries, or null
};

coef_controller *coef_of(jpeg_decompress_object *object) {
  return reinterpret_cast<coef_controller *>(object->coef_controller);
}

void start_imcu_row(jpeg_decompress_object *object) {
  coef_controller *self = coef_of(object);
  self->mcu_rows_in_imcu = jmcu_rows_in_imcu_row(object, object->input_imcu_position);
  self->mcu_column = 0;
  self->mcu_row_offset = 0;
}

void start_input_pass(jpeg_decompress_object *object) {
  object->input_imcu_position = 0;
  start_imcu_row(object);
}

// Block rows of a component in the current output iMCU row: v_sampling,
// fewer in the last.
int32_t output_block_rows(const jpeg_decompress_object *object,
                          const jpeg_component_record *component) {
  if (object->output_imcu_position < object->imcu_row_count - 1) return component->v_sampling;
  const int32_t tail =
      static_cast<int32_t>(component->block_rows % static_cast<uint32_t>(component->v_sampling));
  return tail == 0 ? component->v_sampling : tail;
}

inline void transform(jpeg_decompress_object *object, jpeg_component_record *component,
                      const jpeg_coef *block, jpeg_sample_array rows, uint32_t column) {
  object->inverse_dct_manager->inverse_dct_routines[component->index](object, component, block,
                                                                       rows, column);
}

int finish_output_row(jpeg_decompress_object *object) {
  return ++object->output_imcu_position < object->imcu_row_count ? input_result_row_done
                                                                 : input_result_scan_done;
}

// ---- Single-pass mode ----------------------------------------------------------------------

int dummy_consume_data(jpeg_decompress_object *) { return input_result_suspended; }

// One iMCU row in and out. Dummy blocks past the right and bottom edges are
// decoded (they keep the entropy decoder in step) but not transformed. What
// each MCU needs of the scan's components is looked up once per call.
int decompress_onepass(jpeg_decompress_object *object, jpeg_sample_image output) {
  coef_controller *self = coef_of(object);
  const uint32_t last_mcu_column = object->mcu_columns - 1;
  const bool last_imcu_row = object->input_imcu_position >= object->imcu_row_count - 1;
  struct part {
    jpeg_component_record *component;
    inverse_dct_kernel kernel;
    jpeg_sample_array rows;  // the component's first output row
    int32_t first_block;     // within the MCU
    int32_t block_columns, last_block_columns, block_rows, last_block_rows;
    int32_t h_size, v_size;
    uint32_t sample_columns;
  };
  part parts[scan_component_limit];
  int32_t part_count = 0;
  int32_t n = 0;
  for (int32_t i = 0; i < object->scan_component_count; ++i) {
    jpeg_component_record *component = object->scan_components[i];
    if (!component->needed) {
      n += component->mcu_component_blocks;
      continue;
    }
    part &p = parts[part_count++];
    p.component = component;
    p.kernel = object->inverse_dct_manager->inverse_dct_routines[component->index];
    p.rows = output[component->index];
    p.first_block = n;
    p.block_columns = component->mcu_block_columns;
    p.last_block_columns = component->last_mcu_block_columns;
    p.block_rows = component->mcu_block_rows;
    p.last_block_rows = component->last_mcu_block_rows;
    p.h_size = component->dct_h_size;
    p.v_size = component->dct_v_size;
    p.sample_columns = static_cast<uint32_t>(component->mcu_sample_columns);
    n += component->mcu_block_rows * component->mcu_block_columns;
  }
  // Block size 1 stores only DC coefficients: its buffer was zeroed once.
  const size_t clear = object->last_coef_index != 0 ? static_cast<size_t>(object->blocks_per_mcu) *
                                                          sizeof(jpeg_coef_block)
                                                    : 0;
  jpeg_boolean (*const decode_mcu)(jpeg_decompress_object *, jpeg_block_row *) =
      object->entropy_decoder->decode_mcu;
  jpeg_block_row *const blocks = self->mcu_block_pointers;
  for (int32_t y = self->mcu_row_offset; y < self->mcu_rows_in_imcu; ++y) {
    for (uint32_t m = self->mcu_column; m <= last_mcu_column; ++m) {
      if (clear != 0) std::memset(blocks[0], 0, clear);
      if (!decode_mcu(object, blocks)) {
        self->mcu_row_offset = y;
        self->mcu_column = m;
        return input_result_suspended;
      }
      for (int32_t i = 0; i < part_count; ++i) {
        const part &p = parts[i];
        const int32_t width = m < last_mcu_column ? p.block_columns : p.last_block_columns;
        jpeg_sample_array rows = p.rows + y * p.v_size;
        const uint32_t start = m * p.sample_columns;
        int32_t first = p.first_block;
        for (int32_t b = 0; b < p.block_rows; ++b) {
          if (!last_imcu_row || y + b < p.last_block_rows) {
            uint32_t column = start;
            for (int32_t x = 0; x < width; ++x) {
              p.kernel(object, p.component, blocks[first + x][0], rows, column);
              column += static_cast<uint32_t>(p.h_size);
            }
          }
          first += p.block_columns;
          rows += p.v_size;
        }
      }
    }
    self->mcu_column = 0;
  }
  object->output_imcu_position++;
  if (++object->input_imcu_position < object->imcu_row_count) {
    start_imcu_row(object);
    return input_result_row_done;
  }
  object->input_controller->finish_input_pass(object);
  return input_result_scan_done;
}

// ---- Full-image mode: input ----------------------------------------------------------------

// One iMCU row of the current scan into the whole-image arrays.
// How many MCUs ahead consume_data asks for the blocks it will decode.
constexpr uint32_t prefetch_mcus = 4;

int consume_data(jpeg_decompress_object *object) {
  coef_controller *self = coef_of(object);
  jpeg_block_array windows[scan_component_limit];
  for (int32_t i = 0; i < object->scan_component_count; ++i) {
    const jpeg_component_record *component = object->scan_components[i];
    const uint32_t v = static_cast<uint32_t>(component->v_sampling);
    windows[i] = object->memory_manager->access_virt_barray(
        jcommon(object), self->whole_image_arrays[component->index],
        object->input_imcu_position * v, v, 1);
  }
  for (int32_t y = self->mcu_row_offset; y < self->mcu_rows_in_imcu; ++y) {
    for (uint32_t m = self->mcu_column; m < object->mcu_columns; ++m) {
      int32_t n = 0;
      for (int32_t i = 0; i < object->scan_component_count; ++i) {
        const jpeg_component_record *component = object->scan_components[i];
        const uint32_t first = m * static_cast<uint32_t>(component->mcu_block_columns);
        for (int32_t b = 0; b < component->mcu_block_rows; ++b) {
          jpeg_block_row row = windows[i][y + b] + first;
          for (int32_t x = 0; x < component->mcu_block_columns; ++x)
            self->mcu_block_pointers[n++] = row + x;
#if defined(__GNUC__) || defined(__clang__)
          // The whole-image arrays exceed the caches, and a scan that
          // touches only the DC coefficients of a block row walks it by
          // strides that the processor does not foresee: the same blocks
          // of a later MCU are asked for ahead.
          if (m + prefetch_mcus < object->mcu_columns)
            __builtin_prefetch(row + prefetch_mcus * component->mcu_block_columns, 1);
#endif
        }
      }
      if (!object->entropy_decoder->decode_mcu(object, self->mcu_block_pointers)) {
        self->mcu_row_offset = y;
        self->mcu_column = m;
        return input_result_suspended;
      }
    }
    self->mcu_column = 0;
  }
  if (++object->input_imcu_position < object->imcu_row_count) {
    start_imcu_row(object);
    return input_result_row_done;
  }
  object->input_controller->finish_input_pass(object);
  return input_result_scan_done;
}

// ---- Full-image mode: output ---------------------------------------------------------------

// Consumes input until the output row is complete: the target scan has
// started and gone past this iMCU row. False when the input suspended. Once
// the stream has ended no more input can come, and output goes on with what
// there is.
bool wait_for_row(jpeg_decompress_object *object) {
  while (object->scans_started < object->output_scan_target ||
         (object->scans_started == object->output_scan_target &&
          object->input_imcu_position <= object->output_imcu_position)) {
    const int result = object->input_controller->consume_input(object);
    if (result == input_result_suspended) return false;
    if (result == input_result_at_end) break;
  }
  return true;
}

int decompress_data(jpeg_decompress_object *object, jpeg_sample_image output) {
  coef_controller *self = coef_of(object);
  if (!wait_for_row(object)) return input_result_suspended;
  for (int32_t ci = 0; ci < object->component_count; ++ci) {
    jpeg_component_record *component = &object->components[ci];
    if (!component->needed) continue;
    const uint32_t v = static_cast<uint32_t>(component->v_sampling);
    jpeg_block_array window = object->memory_manager->access_virt_barray(
        jcommon(object), self->whole_image_arrays[ci], object->output_imcu_position * v, v, 0);
    const int32_t block_rows = output_block_rows(object, component);
    jpeg_sample_array rows = output[ci];
    for (int32_t r = 0; r < block_rows; ++r) {
      jpeg_block_row blocks = window[r];
      uint32_t column = 0;
      for (uint32_t k = 0; k < component->block_columns; ++k) {
        transform(object, component, blocks[k], rows, column);
        column += static_cast<uint32_t>(component->dct_h_size);
      }
      rows += component->dct_v_size;
    }
  }
  return finish_output_row(object);
}

// ---- Block smoothing -----------------------------------------------------------------------

// An estimate of one low AC coefficient from the DC gradient, num being the
// DC difference times Q00 and its weight: rounded to the divisor's units and,
// when the coefficient is known to Al bits, capped below 2^Al (Al = -1: no
// scan has coded it, no cap).
jpeg_coef smoothing_estimate(int64_t num, int64_t q, int32_t al) {
  const int64_t magnitude_num = num >= 0 ? num : -num;
  int64_t pred = (q * 128 + magnitude_num) / (q * 256);
  if (al > 0 && pred >= (int64_t{1} << al)) pred = (int64_t{1} << al) - 1;
  if (num < 0) pred = -pred;
  return static_cast<jpeg_coef>(static_cast<uint16_t>(static_cast<uint64_t>(pred)));
}

// Whether this output pass smooths: a progressive stream whose every
// component has the six quantization values that the estimates use and a
// known DC, and some estimated coefficient that is not exact yet. Latches
// the Al of the estimated coefficients.
bool smoothing_ok(jpeg_decompress_object *object) {
  coef_controller *self = coef_of(object);
  if (!object->progressive_frame || object->coef_progress == nullptr) return false;
  // The estimates use zigzag coefficients 1..5: block sizes of 3 and more.
  if (object->block_size < 3) return false;
  if (self->coef_progress_latch == nullptr)
    self->coef_progress_latch = static_cast<int32_t *>(object->memory_manager->alloc_small(
        jcommon(object), image_pool,
        static_cast<size_t>(object->component_count) * latch_entries * sizeof(int32_t)));
  bool useful = false;
  for (int32_t ci = 0; ci < object->component_count; ++ci) {
    const jpeg_quant_table *quant = object->components[ci].latched_quant_table;
    if (quant == nullptr) return false;
    if (quant->values[0] == 0 || quant->values[1] == 0 || quant->values[8] == 0 ||
        quant->values[16] == 0 || quant->values[9] == 0 || quant->values[2] == 0)
      return false;
    const int32_t *progress = object->coef_progress[ci];
    if (progress[0] < 0) return false;
    int32_t *latch = self->coef_progress_latch + ci * latch_entries;
    for (int k = 1; k <= 5; ++k) {
      latch[k] = progress[k];
      if (progress[k] != 0) useful = true;
    }
  }
  return useful;
}

int decompress_smooth_data(jpeg_decompress_object *object, jpeg_sample_image output) {
  coef_controller *self = coef_of(object);
  // During a DC scan the input stays one iMCU row ahead, so that the DC
  // values of the row below are final.
  while (object->scans_started <= object->output_scan_target &&
         !object->input_controller->input_complete) {
    if (object->scans_started == object->output_scan_target) {
      const uint32_t ahead = object->Ss == 0 ? 1 : 0;
      if (object->input_imcu_position > object->output_imcu_position + ahead) break;
    }
    if (object->input_controller->consume_input(object) == input_result_suspended)
      return input_result_suspended;
  }

  const uint32_t last_imcu_row = object->imcu_row_count - 1;
  jpeg_coef workspace[64];
  for (int32_t ci = 0; ci < object->component_count; ++ci) {
    jpeg_component_record *component = &object->components[ci];
    if (!component->needed) continue;
    const uint32_t v = static_cast<uint32_t>(component->v_sampling);
    int32_t block_rows;
    uint32_t rows_to_access;
    bool last;
    if (object->output_imcu_position < last_imcu_row) {
      block_rows = component->v_sampling;
      rows_to_access = 2 * v;
      last = false;
    } else {
      block_rows = output_block_rows(object, component);
      rows_to_access = static_cast<uint32_t>(block_rows);
      last = true;
    }
    jpeg_block_array window;
    bool first;
    if (object->output_imcu_position > 0) {
      rows_to_access += v;
      window = object->memory_manager->access_virt_barray(
          jcommon(object), self->whole_image_arrays[ci], (object->output_imcu_position - 1) * v,
          rows_to_access, 0);
      window += v;  // row 0: the current iMCU row's first block row
      first = false;
    } else {
      window = object->memory_manager->access_virt_barray(
          jcommon(object), self->whole_image_arrays[ci], 0, rows_to_access, 0);
      first = true;
    }

    const uint16_t *q = component->latched_quant_table->values;
    const int64_t Q00 = q[0], Q01 = q[1], Q10 = q[8], Q20 = q[16], Q11 = q[9], Q02 = q[2];
    const int32_t *latch = self->coef_progress_latch + ci * latch_entries;
    const int32_t Al1 = latch[1], Al2 = latch[2], Al3 = latch[3], Al4 = latch[4], Al5 = latch[5];

    jpeg_sample_array rows = output[ci];
    for (int32_t r = 0; r < block_rows; ++r) {
      jpeg_block_row current = window[r];
      jpeg_block_row above = first && r == 0 ? current : window[r - 1];
      jpeg_block_row below = last && r == block_rows - 1 ? current : window[r + 1];
      // DC values of the 3 x 3 neighbourhood, sliding right; a missing
      // neighbour repeats the nearest block.
      int64_t DC1, DC2, DC3, DC4, DC5, DC6, DC7, DC8, DC9;
      DC1 = DC2 = DC3 = above[0][0];
      DC4 = DC5 = DC6 = current[0][0];
      DC7 = DC8 = DC9 = below[0][0];
      uint32_t column = 0;
      const uint32_t last_column = component->block_columns - 1;
      for (uint32_t k = 0; k <= last_column; ++k) {
        jcopy_block_row(current + k, reinterpret_cast<jpeg_block_row>(workspace), 1);
        if (k < last_column) {
          DC3 = above[k + 1][0];
          DC6 = current[k + 1][0];
          DC9 = below[k + 1][0];
        }
        if (Al1 != 0 && workspace[1] == 0)
          workspace[1] = smoothing_estimate(36 * Q00 * (DC4 - DC6), Q01, Al1);
        if (Al2 != 0 && workspace[8] == 0)
          workspace[8] = smoothing_estimate(36 * Q00 * (DC2 - DC8), Q10, Al2);
        if (Al3 != 0 && workspace[16] == 0)
          workspace[16] = smoothing_estimate(9 * Q00 * (DC2 + DC8 - 2 * DC5), Q20, Al3);
        if (Al4 != 0 && workspace[9] == 0)
          workspace[9] = smoothing_estimate(5 * Q00 * (DC1 - DC3 - DC7 + DC9), Q11, Al4);
        if (Al5 != 0 && workspace[2] == 0)
          workspace[2] = smoothing_estimate(9 * Q00 * (DC4 + DC6 - 2 * DC5), Q02, Al5);
        transform(object, component, workspace, rows, column);
        DC1 = DC2;
        DC2 = DC3;
        DC4 = DC5;
        DC5 = DC6;
        DC7 = DC8;
        DC8 = DC9;
        column += static_cast<uint32_t>(component->dct_h_size);
      }
      rows += component->dct_v_size;
    }
  }
  return finish_output_row(object);
}

void start_output_pass(jpeg_decompress_object *object) {
  coef_controller *self = coef_of(object);
  if (self->pub.virtual_block_arrays != nullptr)
    self->pub.decompress_data =
        object->block_smoothing && smoothing_ok(object) ? decompress_smooth_data : decompress_data;
  object->output_imcu_position = 0;
}

}  // namespace

void jinit_d_coef_controller(jpeg_decompress_object *object, jpeg_boolean full_buffer) {
  coef_controller *self = static_cast<coef_controller *>(object->memory_manager->alloc_small(
      jcommon(object), image_pool, sizeof(coef_controller)));
  std::memset(self, 0, sizeof *self);
  object->coef_controller = &self->pub;
  self->pub.start_input_pass = start_input_pass;
  self->pub.start_output_pass = start_output_pass;
  self->coef_progress_latch = nullptr;
  if (full_buffer) {
    // Rounded up to whole MCUs, so that the dummy blocks of the edge MCUs of
    // interleaved scans have a home; pre-zeroed, so that what no scan codes
    // reads as 0.
    for (int32_t ci = 0; ci < object->component_count; ++ci) {
      const jpeg_component_record *component = &object->components[ci];
      uint32_t access_rows = static_cast<uint32_t>(component->v_sampling);
      if (object->progressive_frame) access_rows *= 3;  // smoothing reads a row above and below
      self->whole_image_arrays[ci] = object->memory_manager->request_virt_barray(
          jcommon(object), image_pool, 1,
          static_cast<uint32_t>(jround_up(static_cast<long>(component->block_columns),
                                          static_cast<long>(component->h_sampling))),
          static_cast<uint32_t>(jround_up(static_cast<long>(component->block_rows),
                                          static_cast<long>(component->v_sampling))),
          access_rows);
    }
    self->pub.consume_data = consume_data;
    self->pub.decompress_data = decompress_data;
    self->pub.virtual_block_arrays = self->whole_image_arrays;
  } else {
    jpeg_block_row buffer = static_cast<jpeg_block_row>(object->memory_manager->alloc_large(
        jcommon(object), image_pool, mcu_block_limit * sizeof(jpeg_coef_block)));
    std::memset(buffer, 0, mcu_block_limit * sizeof(jpeg_coef_block));
    for (int i = 0; i < mcu_block_limit; ++i) self->mcu_block_pointers[i] = buffer + i;
    self->pub.consume_data = dummy_consume_data;
    self->pub.decompress_data = decompress_onepass;
    self->pub.virtual_block_arrays = nullptr;
  }
}
