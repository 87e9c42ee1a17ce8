// Post controller of decompression: sits between the main controller and the
// upsampler and serves colour quantization. Without quantization it is not
// there at all (its operation is the upsampler's own); with one-pass
// quantization it collects a strip of converted rows and has the quantizer
// map them into the caller's rows; for two-pass quantization it stores the
// whole converted image during the prescan and replays it in the second pass.
//
// A strip is max_v_sampling rows (one upsampled row group) of
// output_columns x output_color_channels samples.
#include "dctcodec_internal.h"

namespace {

struct post_controller {
  d_post_module pub;                    // start_pass, post_process_data
  jpeg_virt_sarray *whole_image_array;  // two-pass quantization, else null
  jpeg_sample_array strip_buffer;       // the strip, or the window of the array in use
  uint32_t strip_rows;                  // rows per strip
  uint32_t strip_start_row;             // image row of the strip's first row (two-pass)
  uint32_t strip_next_row;              // next strip row to fill (prescan) or empty (second pass)
};

post_controller *post_of(jpeg_decompress_object *object) {
  return reinterpret_cast<post_controller *>(object->post_controller);
}

// One-pass quantization: a strip, at most as many rows as the caller has room
// for, upsampled and then quantized into the caller's rows. With no room left
// nothing happens.
void post_process_1pass(jpeg_decompress_object *object, jpeg_sample_image input,
                        uint32_t *in_group_counter, uint32_t in_groups_available,
                        jpeg_sample_array output_rows, uint32_t *out_row_counter,
                        uint32_t out_rows_available) {
  post_controller *self = post_of(object);
  if (*out_row_counter >= out_rows_available) return;
  uint32_t rows = out_rows_available - *out_row_counter;
  if (rows > self->strip_rows) rows = self->strip_rows;
  uint32_t made = 0;
  object->upsampler->upsample(object, input, in_group_counter, in_groups_available,
                              self->strip_buffer, &made, rows);
  object->color_quantizer->color_quantize(object, self->strip_buffer,
                                          output_rows + *out_row_counter, static_cast<int>(made));
  *out_row_counter += made;
}

// Moves on to the next strip of the whole-image array once this one is full
// (prescan) or emptied (second pass).
void advance_strip(post_controller *self) {
  if (self->strip_next_row >= self->strip_rows) {
    self->strip_start_row += self->strip_rows;
    self->strip_next_row = 0;
  }
}

// The prescan of two-pass quantization: rows are upsampled into the
// whole-image array and shown to the quantizer, which only counts colours.
// The caller's rows receive nothing, but its counter advances by the rows
// made, so that it knows when the image is done.
void post_process_prepass(jpeg_decompress_object *object, jpeg_sample_image input,
                          uint32_t *in_group_counter, uint32_t in_groups_available,
                          jpeg_sample_array, uint32_t *out_row_counter, uint32_t) {
  post_controller *self = post_of(object);
  if (self->strip_next_row == 0)
    self->strip_buffer = object->memory_manager->access_virt_sarray(
        jcommon(object), self->whole_image_array, self->strip_start_row, self->strip_rows, 1);
  const uint32_t old = self->strip_next_row;
  object->upsampler->upsample(object, input, in_group_counter, in_groups_available,
                              self->strip_buffer, &self->strip_next_row, self->strip_rows);
  if (self->strip_next_row > old) {
    const uint32_t made = self->strip_next_row - old;
    object->color_quantizer->color_quantize(object, self->strip_buffer + old, nullptr,
                                            static_cast<int>(made));
    *out_row_counter += made;
  }
  advance_strip(self);
}

// The second pass of two-pass quantization: the stored rows quantized into
// the caller's rows. No upsampler runs, so the bottom of the image is found
// here: a partial last strip gives only the rows that lie in the image, also
// when it is read in pieces.
void post_process_2pass(jpeg_decompress_object *object, jpeg_sample_image, uint32_t *, uint32_t,
                        jpeg_sample_array output_rows, uint32_t *out_row_counter,
                        uint32_t out_rows_available) {
  post_controller *self = post_of(object);
  if (*out_row_counter >= out_rows_available) return;
  uint32_t n = self->strip_rows - self->strip_next_row;
  if (n > out_rows_available - *out_row_counter) n = out_rows_available - *out_row_counter;
  const uint64_t position = static_cast<uint64_t>(self->strip_start_row) + self->strip_next_row;
  if (position >= object->output_rows) return;
  if (n > object->output_rows - position) n = static_cast<uint32_t>(object->output_rows - position);
  if (self->strip_next_row == 0)
    self->strip_buffer = object->memory_manager->access_virt_sarray(
        jcommon(object), self->whole_image_array, self->strip_start_row, self->strip_rows, 0);
  object->color_quantizer->color_quantize(object, self->strip_buffer + self->strip_next_row,
                                          output_rows + *out_row_counter, static_cast<int>(n));
  *out_row_counter += n;
  self->strip_next_row += n;
  advance_strip(self);
}

void start_pass_dpost(jpeg_decompress_object *object, jpeg_buffer_mode mode) {
  post_controller *self = post_of(object);
  switch (mode) {
    case buffer_direct:
      if (object->quantize_output) {
        self->pub.post_process_data = post_process_1pass;
        // Buffered-image mode made only the whole-image array: its first rows
        // serve as the strip.
        if (self->strip_buffer == nullptr && self->whole_image_array == nullptr)
          jerror_exit(object, ERR_BOGUS_BUFFER_CONTROL_MODE);  // made without quantization
        if (self->strip_buffer == nullptr)
          self->strip_buffer = object->memory_manager->access_virt_sarray(
              jcommon(object), self->whole_image_array, 0, self->strip_rows, 1);
      } else {
        self->pub.post_process_data = object->upsampler->upsample;
      }
      break;
    case buffer_store_and_forward:
      if (self->whole_image_array == nullptr) jerror_exit(object, ERR_BOGUS_BUFFER_CONTROL_MODE);
      self->pub.post_process_data = post_process_prepass;
      break;
    case buffer_drain_stored:
      if (self->whole_image_array == nullptr) jerror_exit(object, ERR_BOGUS_BUFFER_CONTROL_MODE);
      self->pub.post_process_data = post_process_2pass;
      break;
    default: jerror_exit(object, ERR_BOGUS_BUFFER_CONTROL_MODE);
  }
  self->strip_start_row = 0;
  self->strip_next_row = 0;
}

}  // namespace

void jinit_d_post_controller(jpeg_decompress_object *object, jpeg_boolean full_buffer) {
  jpeg_memory_manager *memory = object->memory_manager;
  post_controller *self = static_cast<post_controller *>(
      memory->alloc_small(jcommon(object), image_pool, sizeof(post_controller)));
  std::memset(self, 0, sizeof *self);
  object->post_controller = &self->pub;
  self->pub.start_pass = start_pass_dpost;
  self->whole_image_array = nullptr;
  self->strip_buffer = nullptr;
  if (!object->quantize_output) return;

  self->strip_rows = static_cast<uint32_t>(object->max_v_sampling);
  const uint32_t row_samples =
      object->output_columns * static_cast<uint32_t>(object->output_color_channels);
  if (full_buffer) {
    self->whole_image_array = memory->request_virt_sarray(
        jcommon(object), image_pool, 0, row_samples,
        static_cast<uint32_t>(
            jround_up(static_cast<long>(object->output_rows), static_cast<long>(self->strip_rows))),
        self->strip_rows);
  } else {
    self->strip_buffer =
        memory->alloc_sarray(jcommon(object), image_pool, row_samples, self->strip_rows);
  }
}
