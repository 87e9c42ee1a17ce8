// The decompression calls that deliver output: the start of decompression
// (absorbing a multi-scan stream first), output-pass set-up, scanline and raw
// reading, and the output passes of buffered-image mode. Every call that can
// suspend leaves the state where the suspension found it.
#include "dctcodec_internal.h"

namespace {

// Without a monitor this does nothing. Both counters are stored before the callback runs, so
// on_progress sees the values of this call.
void report_progress(jpeg_decompress_object *object, long done, long total) {
  jpeg_progress_monitor *monitor = object->monitor;
  if (monitor == nullptr) return;
  monitor->units_done = done;
  monitor->units_total = total;
  monitor->on_progress(jcommon(object));
}

// Sets up the next output pass (state 204), running any prescan passes of the
// two-pass quantizer, which deliver no rows; false when the source suspended
// during a prescan.
jpeg_boolean output_pass_setup(jpeg_decompress_object *object) {
  if (object->state != state_decompress_output_setup) {
    object->master_control->prepare_for_output_pass(object);
    object->scanlines_transferred = 0;
    object->state = state_decompress_output_setup;
  }
  while (object->master_control->prescan_pass) {
    while (object->scanlines_transferred < object->output_rows) {
      report_progress(object, static_cast<long>(object->scanlines_transferred),
                      static_cast<long>(object->output_rows));
      const uint32_t before = object->scanlines_transferred;
      // With no row array and a limit of 0, the call works through the prescan; the object's own
      // counter is passed in directly, so progress survives a suspension.
      object->main_controller->process_data(object, nullptr, &object->scanlines_transferred, 0);
      // An unchanged counter is the only sign of suspension here; without this test the loop would
      // spin on a source that has no data.
      if (object->scanlines_transferred == before) return 0;
    }
    object->master_control->finish_output_pass(object);
    object->master_control->prepare_for_output_pass(object);
    // Rows counted in a prescan were not delivered, so the next pass starts again from 0.
    object->scanlines_transferred = 0;
  }
  // The state chosen here decides which reader accepts calls: jpeg_read_raw_data or
  // jpeg_read_scanlines, each refusing the other's state.
  object->state = object->raw_data_output ? state_decompress_raw_rows : state_decompress_rows;
  return 1;
}

}  // namespace

// A false return means suspended, and the same call is to be repeated: the state then skips the
// master initialisation and resumes either the absorbing loop or a prescan.
jpeg_boolean jpeg_start_decompress(jpeg_decompress_object *object) {
  if (object->state == state_decompress_header_done) {
    jinit_master_decompress(object);
    // Buffered mode returns before any scan is absorbed; the caller picks each pass through
    // jpeg_start_output.
    if (object->buffered_mode) {
      object->state = state_decompress_between_outputs;
      return 1;
    }
    object->state = state_decompress_absorbing;
  }
  if (object->state == state_decompress_absorbing) {
    if (object->input_controller->has_multiple_scans) {
      for (;;) {
        jpeg_progress_monitor *monitor = object->monitor;
        if (monitor != nullptr) monitor->on_progress(jcommon(object));
        const int result = object->input_controller->consume_input(object);
        if (result == input_result_suspended) return 0;
        if (result == input_result_at_end) break;
        if (monitor != nullptr &&
            (result == input_result_at_scan || result == input_result_row_done)) {
          // The total is an estimate that grows when reached: with 9 of 10 units done and 20 iMCU
          // rows, the next unit makes it 10 of 30.
          if (++monitor->units_done >= monitor->units_total)
            monitor->units_total += static_cast<long>(object->imcu_row_count);
        }
      }
    }
    object->output_scan_target = object->scans_started;
  } else if (object->state != state_decompress_output_setup) {
    jrefuse_state(object);
  }
  return output_pass_setup(object);
}

uint32_t jpeg_read_scanlines(jpeg_decompress_object *object, jpeg_sample_array rows,
                             uint32_t max_lines) {
  if (object->state != state_decompress_rows) jrefuse_state(object);
  if (object->scanlines_transferred >= object->output_rows) {
    jwarn(object, WARN_TOO_MANY_SCANLINES);
    return 0;
  }
  // No room: nothing is read, converted or counted.
  if (max_lines == 0) return 0;
  report_progress(object, static_cast<long>(object->scanlines_transferred),
                  static_cast<long>(object->output_rows));
  uint32_t delivered = 0;
  // The count goes into a local starting at 0 because it indexes the caller's array, not the
  // image. It may be below max_lines, so callers advance by the return value.
  object->main_controller->process_data(object, rows, &delivered, max_lines);
  object->scanlines_transferred += delivered;
  return delivered;
}

uint32_t jpeg_read_raw_data(jpeg_decompress_object *object, jpeg_sample_image data,
                            uint32_t max_lines) {
  if (object->state != state_decompress_raw_rows) jrefuse_state(object);
  if (object->scanlines_transferred >= object->output_rows) {
    jwarn(object, WARN_TOO_MANY_SCANLINES);
    return 0;
  }
  report_progress(object, static_cast<long>(object->scanlines_transferred),
                  static_cast<long>(object->output_rows));
  // One call delivers one iMCU row.
  const uint32_t rows =
      static_cast<uint32_t>(object->max_v_sampling) * static_cast<uint32_t>(object->min_dct_v_size);
  // The size is checked before decoding, so a short buffer is never written to. With a sampling
  // factor of 2 and a DCT height of 8, at least 16 lines are needed.
  if (max_lines < rows) jerror_exit(object, ERR_BUFFER_TOO_SMALL);
  if (object->coef_controller->decompress_data(object, data) == input_result_suspended) return 0;
  // Whole iMCU rows are counted, so the counter can pass output_rows: for 20 rows in steps of 16
  // it ends at 32, and the next call only warns.
  object->scanlines_transferred += rows;
  return rows;
}

jpeg_boolean jpeg_start_output(jpeg_decompress_object *object, int scan_number) {
  if (object->state != state_decompress_between_outputs &&
      object->state != state_decompress_output_setup)
    jrefuse_state(object);
  if (scan_number <= 0) scan_number = 1;
  // The upper limit applies only once the input is complete: with 5 scans in all, a request for 9
  // becomes 5. Before that, a scan not yet started may be requested.
  if (object->input_controller->input_complete && scan_number > object->scans_started)
    scan_number = object->scans_started;
  object->output_scan_target = scan_number;
  return output_pass_setup(object);
}

jpeg_boolean jpeg_finish_output(jpeg_decompress_object *object) {
  if ((object->state == state_decompress_rows || object->state == state_decompress_raw_rows) &&
      object->buffered_mode) {
    object->master_control->finish_output_pass(object);
    // Set before the catch-up loop, so that a call repeated after a suspension does not finish the
    // same pass twice.
    object->state = state_decompress_output_done;
  } else if (object->state != state_decompress_output_done) {
    jrefuse_state(object);
  }
  // Input catches up with the scan this pass showed.
  while (object->scans_started <= object->output_scan_target &&
         !object->input_controller->input_complete) {
    // After showing scan 2, input is consumed until scan 3 has started or the data ends.
    if (object->input_controller->consume_input(object) == input_result_suspended) return 0;
  }
  object->state = state_decompress_between_outputs;
  return 1;
}
