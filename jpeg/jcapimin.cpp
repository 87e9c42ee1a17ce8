// The compression object's life cycle and the calls of the call sequence
// that do not take image data: creation, abort and destroy, table
// suppression, the end of an image, the host's own markers and tables-only
// streams.
#include <cstring>

#include "dctcodec_internal.h"

namespace {

// The states in which an image is under way and its marker writer exists.
bool image_started(const jpeg_compress_object *object) {
  return object->state == state_compress_scanning || object->state == state_compress_raw ||
         object->state == state_compress_coefficients;
}

// The frame header is out: written with the first call that writes rows (a
// call with no rows included), unless the tables are optimised first; when
// transcoding it comes with jpeg_finish_compress.
bool frame_header_written(const jpeg_compress_object *object) {
  return object->state != state_compress_coefficients && !object->optimize_huffman &&
         !object->master_control->pass_startup_pending;
}

// The host's markers go in only between the start of an image and its first
// row of data, and never after the frame header.
void require_marker_window(jpeg_compress_object *object) {
  if (!image_started(object) || object->scanlines_transferred != 0 ||
      frame_header_written(object))
    jrefuse_state(object);
}

void report_progress(jpeg_compress_object *object, long done, long total) {
  if (object->monitor == nullptr) return;
  object->monitor->units_done = done;
  object->monitor->units_total = total;
  object->monitor->on_progress(jcommon(object));
}

}  // namespace

void jpeg_CreateCompress(jpeg_compress_object *object, int version, size_t object_size) {
  // First, so that an object whose creation fails is still safe to destroy.
  object->memory_manager = nullptr;
  if (version != library_version)
    jerror_exit(object, ERR_WRONG_LIBRARY_VERSION, library_version, version);
  if (object_size != sizeof(jpeg_compress_object))
    jerror_exit(object, ERR_PARAMETER_STRUCT_MISMATCH, sizeof(jpeg_compress_object), object_size);

  jpeg_error_manager *errors = object->error_manager;
  void *user_data = object->user_data;
  std::memset(object, 0, sizeof *object);
  object->error_manager = errors;
  object->user_data = user_data;
  object->is_decompress = 0;

  jinit_memory_mgr(jcommon(object));

  object->monitor = nullptr;
  object->destination = nullptr;
  object->components = nullptr;
  for (int slot = 0; slot < quant_table_slots; ++slot) {
    object->quant_tables[slot] = nullptr;
    object->quant_scale_factors[slot] = 100;
  }
  for (int slot = 0; slot < huff_table_slots; ++slot) {
    object->dc_huff_tables[slot] = nullptr;
    object->ac_huff_tables[slot] = nullptr;
  }
  // The 8x8 layout, with which jpeg_write_tables writes quantization tables
  // when no image has been set up.
  object->block_size = 8;
  object->natural_order = jpeg_natural_order;
  object->last_coef_index = 63;
  object->script_storage = nullptr;
  object->script_storage_entries = 0;
  object->gamma = 1.0;
  object->state = state_compress_idle;
}

void jpeg_destroy_compress(jpeg_compress_object *object) { jpeg_destroy(jcommon(object)); }

void jpeg_abort_compress(jpeg_compress_object *object) { jpeg_abort(jcommon(object)); }

void jpeg_suppress_tables(jpeg_compress_object *object, jpeg_boolean suppress) {
  for (int slot = 0; slot < quant_table_slots; ++slot)
    if (object->quant_tables[slot] != nullptr) object->quant_tables[slot]->already_written = suppress;
  for (int slot = 0; slot < huff_table_slots; ++slot) {
    if (object->dc_huff_tables[slot] != nullptr)
      object->dc_huff_tables[slot]->already_written = suppress;
    if (object->ac_huff_tables[slot] != nullptr)
      object->ac_huff_tables[slot]->already_written = suppress;
  }
}

void jpeg_finish_compress(jpeg_compress_object *object) {
  if (object->state == state_compress_scanning || object->state == state_compress_raw) {
    if (object->scanlines_transferred < object->image_rows)
      jerror_exit(object, ERR_TOO_FEW_SCANLINES);
    object->master_control->finish_pass(object);
  } else if (object->state != state_compress_coefficients) {
    jrefuse_state(object);
  }

  // The remaining passes work from the stored coefficients.
  while (!object->master_control->final_pass) {
    object->master_control->prepare_for_pass(object);
    for (uint32_t row = 0; row < object->imcu_row_count; ++row) {
      report_progress(object, static_cast<long>(row), static_cast<long>(object->imcu_row_count));
      if (!object->coef_controller->compress_data(object, nullptr))
        jerror_exit(object, ERR_SUSPENSION_NOT_ALLOWED);
    }
    object->master_control->finish_pass(object);
  }

  object->marker_writer->write_file_trailer(object);
  object->destination->term_destination(object);
  jpeg_abort(jcommon(object));
}

void jpeg_write_marker(jpeg_compress_object *object, int marker_code, const uint8_t *data,
                       unsigned int data_length) {
  require_marker_window(object);
  marker_writer_module *writer = object->marker_writer;
  writer->write_marker_header(object, marker_code, data_length);
  for (unsigned int i = 0; i < data_length; ++i) writer->write_marker_byte(object, data[i]);
}

void jpeg_write_m_header(jpeg_compress_object *object, int marker_code,
                         unsigned int data_length) {
  require_marker_window(object);
  object->marker_writer->write_marker_header(object, marker_code, data_length);
}

void jpeg_write_m_byte(jpeg_compress_object *object, int value) {
  // Outside an image there is no marker writer (after an image it lies in
  // the freed image pool), so the byte is refused rather than written there.
  if (!image_started(object)) jrefuse_state(object);
  object->marker_writer->write_marker_byte(object, value);
}

void jpeg_write_tables(jpeg_compress_object *object) {
  if (object->state != state_compress_idle) jrefuse_state(object);
  jrequire_destination(object);
  object->error_manager->reset_error_mgr(jcommon(object));
  object->destination->init_destination(object);
  // A marker writer of its own in image_pool, kept until the next abort.
  jinit_marker_writer(object);
  object->marker_writer->write_tables_only(object);
  object->destination->term_destination(object);
}
