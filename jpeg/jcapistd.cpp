// The compression calls that start an image and feed it data: the start
// (jpeg_start_compress), then scanlines (jpeg_write_scanlines) or raw
// downsampled component rows (jpeg_write_raw_data), each driving one call of
// the pipeline.
#include "dctcodec_internal.h"

namespace {

void report_progress(jpeg_compress_object *object) {
  if (object->monitor != nullptr) {
    object->monitor->units_done = static_cast<long>(object->scanlines_transferred);
    object->monitor->units_total = static_cast<long>(object->image_rows);
    object->monitor->on_progress(jcommon(object));
  }
}

}  // namespace

void jpeg_start_compress(jpeg_compress_object *object, jpeg_boolean write_all_tables) {
  if (object->state != state_compress_idle) jrefuse_state(object);
  jrequire_destination(object);
  // Without write_all_tables, tables marked written (by jpeg_write_tables or
  // jpeg_suppress_tables) are left out: an abbreviated image stream.
  if (write_all_tables) jpeg_suppress_tables(object, 0);

  object->error_manager->reset_error_mgr(jcommon(object));
  object->destination->init_destination(object);
  jinit_compress_master(object);
  object->master_control->prepare_for_pass(object);

  object->scanlines_transferred = 0;
  object->state = object->raw_data_input ? state_compress_raw : state_compress_scanning;
}

uint32_t jpeg_write_scanlines(jpeg_compress_object *object, jpeg_sample_array rows,
                              uint32_t row_count) {
  if (object->state != state_compress_scanning) jrefuse_state(object);
  if (object->scanlines_transferred >= object->image_rows) jwarn(object, WARN_TOO_MANY_SCANLINES);
  report_progress(object);
  // The frame and scan headers go out with the first rows (or with a call
  // that offers none), unless the tables are optimised first.
  if (object->master_control->pass_startup_pending) object->master_control->pass_startup(object);
  uint32_t offered = object->image_rows - object->scanlines_transferred;
  if (object->scanlines_transferred >= object->image_rows) offered = 0;
  if (row_count < offered) offered = row_count;
  uint32_t taken = 0;
  object->main_controller->process_data(object, rows, &taken, offered);
  object->scanlines_transferred += taken;
  return taken;
}

uint32_t jpeg_write_raw_data(jpeg_compress_object *object, jpeg_sample_image data,
                             uint32_t row_count) {
  if (object->state != state_compress_raw) jrefuse_state(object);
  if (object->scanlines_transferred >= object->image_rows) {
    jwarn(object, WARN_TOO_MANY_SCANLINES);
    return 0;
  }
  report_progress(object);
  if (object->master_control->pass_startup_pending) object->master_control->pass_startup(object);
  const uint32_t imcu_rows =
      static_cast<uint32_t>(object->max_v_sampling) * static_cast<uint32_t>(object->min_dct_v_size);
  if (row_count < imcu_rows) jerror_exit(object, ERR_BUFFER_TOO_SMALL);
  if (!object->coef_controller->compress_data(object, data)) return 0;  // suspended
  object->scanlines_transferred += imcu_rows;
  return imcu_rows;
}
