// The decompression object's life cycle and the calls that read input:
// creation, abort and destroy, header reading, input consumption and the end
// of decompression. Each call checks the call state first.
#include <cstring>

#include "dctcodec_internal.h"

namespace {

// Reads the first three component records without looking at the count, so it may be called only
// where three components are known to exist.
bool ids_are(const jpeg_component_record *c, int32_t a, int32_t b, int32_t d) {
  return c[0].id == a && c[1].id == b && c[2].id == d;
}

// The stream's colour space, told by the component count, the identifiers
// and the JFIF and Adobe markers, and the output defaults; set once per image
// when the first SOS has been reached, over whatever the caller set before.
void default_decompress_parms(jpeg_decompress_object *object) {
  // Fixes the two colour spaces first; the output settings below are the same for each component
  // count. A caller's own choices have to be made after this has run, or they are overwritten.
  switch (object->component_count) {
    case 1:
      object->stream_colorspace = colorspace_grayscale;
      object->output_colorspace = colorspace_grayscale;
      break;
    case 3: {
      const jpeg_component_record *c = object->components;
      object->output_colorspace = colorspace_rgb;
      // Identifiers are tried before the markers and win over them: ids 1, 2, 3 give YCbCr even
      // when an Adobe marker carries the code for no transform.
      if (ids_are(c, 1, 2, 3)) {
        object->stream_colorspace = colorspace_ycbcr;
      } else if (ids_are(c, 1, 34, 35)) {
        object->stream_colorspace = colorspace_ycc_jfif2;
      } else if (ids_are(c, 'R', 'G', 'B')) {
        object->stream_colorspace = colorspace_rgb;
      } else if (ids_are(c, 'r', 'g', 'b')) {
        // Big-gamut RGB is delivered as stored: it converts to nothing else.
        object->stream_colorspace = colorspace_rgb_jfif2;
        // Replaces the RGB output chosen at the top of this case.
        object->output_colorspace = colorspace_rgb_jfif2;
      } else if (object->has_jfif_marker) {
        // JFIF is tested before Adobe, so with both markers present the Adobe transform code is
        // not consulted.
        object->stream_colorspace = colorspace_ycbcr;
      } else if (object->has_adobe_marker) {
        switch (object->adobe_transform_code) {
          case adobe_transform_none: object->stream_colorspace = colorspace_rgb; break;
          case adobe_transform_ycbcr: object->stream_colorspace = colorspace_ycbcr; break;
          default:
            jwarn(object, WARN_UNKNOWN_ADOBE_COLOR_TRANSFORM, object->adobe_transform_code);
            object->stream_colorspace = colorspace_ycbcr;
            break;
        }
      } else {
        // Reached with neither marker and no known identifiers: ids 0, 1, 2, for example, are
        // traced and then read as YCbCr.
        jtrace(object, 1, TRACE_UNRECOGNIZED_COMPONENT_IDS, c[0].id, c[1].id, c[2].id);
        object->stream_colorspace = colorspace_ycbcr;
      }
      break;
    }
    case 4:
      object->output_colorspace = colorspace_cmyk;
      // With four components the identifiers play no part; the Adobe marker alone decides between
      // CMYK and YCCK. An unknown code warns and falls back to the transformed space, as it does
      // for three components.
      if (!object->has_adobe_marker) {
        object->stream_colorspace = colorspace_cmyk;
      } else {
        switch (object->adobe_transform_code) {
          case adobe_transform_none: object->stream_colorspace = colorspace_cmyk; break;
          case adobe_transform_ycck: object->stream_colorspace = colorspace_ycck; break;
          default:
            jwarn(object, WARN_UNKNOWN_ADOBE_COLOR_TRANSFORM, object->adobe_transform_code);
            object->stream_colorspace = colorspace_ycck;
            break;
        }
      }
      break;
    default:
      // Two components, or more than four, end up here, with the same unknown space on both sides.
      object->stream_colorspace = colorspace_unknown;
      object->output_colorspace = colorspace_unknown;
      break;
  }

  // Numerator and denominator are equal, so the default scale is 1 whatever the block size: a
  // block size of 8 gives 8/8.
  object->scale_numerator = static_cast<uint32_t>(object->block_size);
  object->scale_denominator = static_cast<uint32_t>(object->block_size);
  object->gamma = 1.0;
  object->buffered_mode = 0;
  object->raw_data_output = 0;
  object->dct_algorithm = dct_islow;
  object->upscale_by_idct = 1;
  object->block_smoothing = 1;
  object->quantize_output = 0;
  object->dither_kind = dither_error_diffusion;
  object->prefer_two_pass = 1;
  object->desired_colors = 256;
  object->colormap = nullptr;
  object->allow_1pass_quant = 0;
  object->allow_external_quant = 0;
  object->allow_2pass_quant = 0;
}

}  // namespace

// The caller must have set error_manager beforehand, and user_data if it uses one: both are read
// from the object and carried over the clearing.
void jpeg_CreateDecompress(jpeg_decompress_object *object, int version, size_t object_size) {
  // Nothing to free if one of the checks fails.
  object->memory_manager = nullptr;
  if (version != library_version)
    jerror_exit(object, ERR_WRONG_LIBRARY_VERSION, library_version, version);
  // Has to come before the memset, which writes the size known here; a caller built with a smaller
  // record would have memory past its object overwritten.
  if (object_size != sizeof(jpeg_decompress_object))
    jerror_exit(object, ERR_PARAMETER_STRUCT_MISMATCH, sizeof(jpeg_decompress_object),
                object_size);

  jpeg_error_manager *errors = object->error_manager;
  void *user_data = object->user_data;
  std::memset(object, 0, sizeof *object);
  object->error_manager = errors;
  object->user_data = user_data;
  object->is_decompress = 1;

  jinit_memory_mgr(jcommon(object));
  object->monitor = nullptr;
  object->source = nullptr;
  object->saved_markers = nullptr;
  for (int i = 0; i < quant_table_slots; ++i) object->quant_tables[i] = nullptr;
  for (int i = 0; i < huff_table_slots; ++i) {
    object->dc_huff_tables[i] = nullptr;
    object->ac_huff_tables[i] = nullptr;
  }
  jinit_marker_reader(object);
  jinit_input_controller(object);
  // Set last, since the reading calls accept the object only from this state on.
  object->state = state_decompress_created;
}

void jpeg_destroy_decompress(jpeg_decompress_object *object) { jpeg_destroy(jcommon(object)); }

void jpeg_abort_decompress(jpeg_decompress_object *object) { jpeg_abort(jcommon(object)); }

// Advances the input by one step and returns the input controller's result. The state decides what
// a step means.
int jpeg_consume_input(jpeg_decompress_object *object) {
  switch (object->state) {
    case state_decompress_created:
      // Checked before anything is reset or read, so that the caller can
      // still install a source and call again.
      if (object->source == nullptr) jerror_exit(object, ERR_EMPTY_INPUT_FILE);
      object->input_controller->reset_input_controller(object);
      object->source->init_source(object);
      // Changed only after the reset and init_source have returned. Later calls then enter at the
      // next case, so a header read that suspends resumes without initializing the source again.
      object->state = state_decompress_reading_header;
      [[fallthrough]];
    case state_decompress_reading_header: {
      const int result = object->input_controller->consume_input(object);
      if (result == input_result_at_scan) {
        // Runs on this one transition only, because the state set next keeps later calls out of
        // this case.
        default_decompress_parms(object);
        object->state = state_decompress_header_done;
      }
      return result;
    }
    case state_decompress_header_done:
      // Reads nothing: repeated calls give the same answer until something else moves the state
      // on.
      return input_result_at_scan;
    case state_decompress_absorbing:
    case state_decompress_output_setup:
    case state_decompress_rows:
    case state_decompress_raw_rows:
    case state_decompress_between_outputs:
    case state_decompress_output_done:
    case state_decompress_finishing:
      return object->input_controller->consume_input(object);
    default:
      jrefuse_state(object);
  }
}

int jpeg_read_header(jpeg_decompress_object *object, jpeg_boolean require_image) {
  if (object->state != state_decompress_created &&
      object->state != state_decompress_reading_header)
    jrefuse_state(object);
  // May return with the header unfinished. The state is then still
  // state_decompress_reading_header, which the check above accepts, so the caller can simply call
  // again.
  const int result = jpeg_consume_input(object);
  if (result == input_result_at_end) {
    if (require_image) jerror_exit(object, ERR_DATASTREAM_NO_IMAGE);
    // A tables-only stream: back to state 200 with its tables kept.
    jpeg_abort(jcommon(object));
  }
  return result;
}

jpeg_boolean jpeg_input_complete(jpeg_decompress_object *object) {
  // The range test relies on the state constants being numbered in the order of the life cycle.
  if (object->state < state_decompress_created || object->state > state_decompress_finishing)
    jrefuse_state(object);
  return object->input_controller->input_complete;
}

jpeg_boolean jpeg_has_multiple_scans(jpeg_decompress_object *object) {
  // Starts later than the range in jpeg_input_complete: before the first scan is reached the
  // answer is not yet settled.
  if (object->state < state_decompress_header_done || object->state > state_decompress_finishing)
    jrefuse_state(object);
  return object->input_controller->has_multiple_scans;
}

// Returns 0 when the source suspends and must then be called again; 1 means the input was read to
// its end and the object reset for another image.
jpeg_boolean jpeg_finish_decompress(jpeg_decompress_object *object) {
  // In buffered mode the two row states fail this test and the next ones too, so the call is
  // refused until the state is state_decompress_between_outputs.
  if ((object->state == state_decompress_rows || object->state == state_decompress_raw_rows) &&
      !object->buffered_mode) {
    // With 480 output rows, stopping after 479 is an error; a caller that wants to stop early uses
    // jpeg_abort_decompress instead.
    if (object->scanlines_transferred < object->output_rows)
      jerror_exit(object, ERR_TOO_FEW_SCANLINES);
    object->master_control->finish_output_pass(object);
    // Recorded before the loop, so a call repeated after a suspension skips the row check and does
    // not finish the output pass twice.
    object->state = state_decompress_finishing;
  } else if (object->state == state_decompress_between_outputs) {
    object->state = state_decompress_finishing;
  } else if (object->state != state_decompress_finishing) {
    jrefuse_state(object);
  }
  // Reads on past the last row delivered, through any remaining scans, until the controller
  // reports the end. Results other than suspension just continue the loop.
  while (!object->input_controller->input_complete) {
    if (object->input_controller->consume_input(object) == input_result_suspended) return 0;
  }
  object->source->term_source(object);
  jpeg_abort(jcommon(object));
  return 1;
}
