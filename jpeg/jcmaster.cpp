// Compression master control: turns the parameters into the geometry of the
// stream (block sizes, component sizes, the scan script) once per image, and
// before each pass selects the scan, computes its MCU geometry and starts the
// modules in the right mode.
#include <cstring>

#include "dctcodec_internal.h"

namespace {

// The order of passes with Huffman optimisation and two scans is main (statistics for scan 0),
// output 0, gather 1, output 1. Without it, main writes scan 0 itself and output 1 follows.
// Nothing returns to the main kind once finish_pass has left it.
enum pass_kind_code {
  pass_kind_main = 0,    // takes the caller's data
  pass_kind_gather = 1,  // gathers symbol statistics from the stored coefficients
  pass_kind_output = 2   // writes a scan from the stored coefficients
};

// Allocated from the image pool and reached through object->master_control. The public part has to
// stay the first member, because master_of casts the pointer to it back to the whole record.
struct master_record {
  c_master_module pub;
  int32_t pass_kind;
  // Also counts a gather pass that prepare_for_pass skips, so that it stays comparable with
  // pass_count.
  int32_t pass_index;  // passes done
  int32_t pass_count;  // passes in all
  // Counts from 0 and moves on once a scan has been written, not after its statistics were
  // gathered.
  int32_t scan_index;  // current entry of the scan script
};

master_record *master_of(jpeg_compress_object *object) {
  return reinterpret_cast<master_record *>(object->master_control);
}

// Rounds up, so ceil_div(17, 16) is 2. The divisor must not be zero, and the quotient has to fit
// 32 bits because the cast drops anything above. The 64-bit parameters keep products of image size
// and sampling factors from wrapping.
uint32_t ceil_div(uint64_t a, uint64_t b) { return static_cast<uint32_t>((a + b - 1) / b); }

// Picks each component's DCT size: a subsampled component may get a larger
// DCT that does its downsampling, up to twice the size of the other
// direction.
void set_dct_sizes(jpeg_compress_object *object, jpeg_component_record *component) {
  // Raw data skips the colour converter and the downsampler, so there is no downsampling for a
  // larger DCT to take over.
  if (object->raw_data_input) {
    component->dct_h_size = object->min_dct_h_size;
    component->dct_v_size = object->min_dct_v_size;
    return;
  }
  // The test is made before doubling, so the largest size reached is twice the limit. With a
  // minimum size of 8, max_h_sampling 2 and h_sampling 1, limit 8 gives factor 2 and a 16-wide
  // DCT, while limit 4 leaves factor 1 and the reduction to the downsampler.
  const int limit = object->downscale_by_fdct ? 8 : 4;
  int factor = 1;
  while (object->min_dct_h_size * factor <= limit &&
         object->max_h_sampling % (component->h_sampling * factor * 2) == 0)
    factor *= 2;
  component->dct_h_size = object->min_dct_h_size * factor;
  // The vertical factor is found independently of the horizontal one, which is why the two can
  // drift apart and need the clamp below.
  factor = 1;
  while (object->min_dct_v_size * factor <= limit &&
         object->max_v_sampling % (component->v_sampling * factor * 2) == 0)
    factor *= 2;
  component->dct_v_size = object->min_dct_v_size * factor;
  // For example, a minimum size of 2 with ratios 4 across and 1 down gives 8x2 here, which is cut
  // to 4x2. The remaining factor of 2 is then left to the downsampler.
  if (component->dct_h_size > 2 * component->dct_v_size)
    component->dct_h_size = 2 * component->dct_v_size;
  else if (component->dct_v_size > 2 * component->dct_h_size)
    component->dct_v_size = 2 * component->dct_h_size;
}

// Runs before the scan script is looked at, since reduce_script needs last_coef_index, and before
// per_scan_setup, which builds on the block counts computed here.
void initial_setup(jpeg_compress_object *object) {
  const int block_size = object->block_size;
  if (block_size < 1 || block_size > 16)
    jerror_exit(object, ERR_DCT_SCALED_BLOCK_SIZE, block_size, block_size);
  // Size 1 shares the default order with sizes 8 to 16. That works because last_coef_index is then
  // 0, so a loop bounded by it reads just the first entry.
  switch (block_size) {
    case 2: object->natural_order = jpeg_natural_order2; break;
    case 3: object->natural_order = jpeg_natural_order3; break;
    case 4: object->natural_order = jpeg_natural_order4; break;
    case 5: object->natural_order = jpeg_natural_order5; break;
    case 6: object->natural_order = jpeg_natural_order6; break;
    case 7: object->natural_order = jpeg_natural_order7; break;
    default: object->natural_order = jpeg_natural_order; break;
  }
  // Size 4 gives 15. Sizes above 8 stay at 63, so no more than 64 coefficients per block are
  // coded.
  object->last_coef_index = block_size < 8 ? block_size * block_size - 1 : 63;

  if (object->coded_rows == 0 || object->coded_columns == 0 || object->component_count < 1)
    jerror_exit(object, ERR_EMPTY_JPEG_IMAGE);
  if (object->coded_rows > image_dimension_limit || object->coded_columns > image_dimension_limit)
    jerror_exit(object, ERR_MAXIMUM_IMAGE_DIMENSION, image_dimension_limit);

  if (object->sample_precision < 8 || object->sample_precision > 12)
    jerror_exit(object, ERR_UNSUPPORTED_DATA_PRECISION, object->sample_precision);
  if (object->component_count > component_limit)
    jerror_exit(object, ERR_TOO_MANY_COLOR_COMPONENTS, object->component_count, component_limit);

  // Has to come before the loop: the divisors across and down and the ratios in set_dct_sizes are
  // all taken from the sampling maxima.
  jset_max_sampling(object);

  const uint64_t width = object->coded_columns;
  const uint64_t height = object->coded_rows;
  // Image samples covered by one iMCU in each direction. With width 100, block size 8 and
  // max_h_sampling 2, across is 16; a component with h_sampling 1 gets ceil(100 / 16) = 7 block
  // columns, one with h_sampling 2 gets ceil(200 / 16) = 13.
  const uint64_t across = static_cast<uint64_t>(object->max_h_sampling) * block_size;
  const uint64_t down = static_cast<uint64_t>(object->max_v_sampling) * block_size;
  for (int ci = 0; ci < object->component_count; ++ci) {
    jpeg_component_record *component = &object->components[ci];
    component->index = ci;
    set_dct_sizes(object, component);
    component->block_columns = ceil_div(width * component->h_sampling, across);
    component->block_rows = ceil_div(height * component->v_sampling, down);
    // Uses the component's own DCT size, so set_dct_sizes must have run. In the example above,
    // h_sampling 1 gives 50 columns with an 8-wide DCT and the full 100 with a 16-wide one.
    component->sampled_columns =
        ceil_div(width * component->h_sampling * component->dct_h_size, across);
    component->sampled_rows = ceil_div(height * component->v_sampling * component->dct_v_size, down);
    component->needed = 0;
  }
  // The main controller's loop ends at this count, so a partly filled last iMCU row counts as a
  // whole one.
  object->imcu_row_count = ceil_div(height, down);
}

// Checks a host's or jpeg_simple_progression's scan script and tells whether
// it is progressive.
void validate_script(jpeg_compress_object *object) {
  const int scan_count = object->scan_count;
  const int component_count = object->component_count;
  if (scan_count < 1) jerror_exit(object, ERR_INVALID_SCAN_SCRIPT, 0);

  // Progressive: per component and coefficient, the Al it was last sent
  // with, -1 before it was sent. Sequential: whether each component was sent.
  int32_t coefficient_state[component_limit][64];
  // Filling bytes works here because four 0xff bytes read as -1 in an int32_t; another start value
  // would need a loop.
  std::memset(coefficient_state, 0xff, sizeof coefficient_state);  // all -1
  bool component_sent[component_limit] = {};

  const jpeg_scan_record *scan = object->scan_script;
  // The first entry decides for the whole script, and the loop holds later entries to the same
  // kind. A first entry of 0..63 makes it sequential.
  const bool progressive = scan->Ss != 0 || scan->Se != 63;
  object->progressive_frame = progressive;
  const int bit_limit = object->sample_precision < 9 ? 10 : 13;

  // Entries are numbered from 1 for the error messages, unlike scan_index, which starts at 0.
  for (int entry = 1; entry <= scan_count; ++entry, ++scan) {
    const int count = scan->scan_component_count;
    if (count < 1 || count > scan_component_limit)
      jerror_exit(object, ERR_TOO_MANY_COLOR_COMPONENTS, count, scan_component_limit);
    for (int i = 0; i < count; ++i) {
      const int ci = scan->component_indexes[i];
      if (ci < 0 || ci >= component_count) jerror_exit(object, ERR_INVALID_SCAN_SCRIPT, entry);
      // Indexes must rise strictly, which also refuses a component named twice: 0, 2 passes, while
      // 2, 0 and 1, 1 do not.
      if (i > 0 && ci <= scan->component_indexes[i - 1])
        jerror_exit(object, ERR_INVALID_SCAN_SCRIPT, entry);
    }

    const int Ss = scan->Ss, Se = scan->Se, Ah = scan->Ah, Al = scan->Al;
    if (progressive) {
      if (Ss < 0 || Ss > 63 || Se < Ss || Se > 63 || Ah < 0 || Ah > bit_limit || Al < 0 ||
          Al > bit_limit)
        jerror_exit(object, ERR_INVALID_PROGRESSIVE_SCRIPT_ENTRY, entry);
      // A scan that starts at the DC coefficient must hold nothing else but may interleave
      // components; an AC scan must name exactly one component.
      if (Ss == 0) {
        if (Se != 0) jerror_exit(object, ERR_INVALID_PROGRESSIVE_SCRIPT_ENTRY, entry);
      } else if (count != 1) {
        jerror_exit(object, ERR_INVALID_PROGRESSIVE_SCRIPT_ENTRY, entry);
      }
      for (int i = 0; i < count; ++i) {
        int32_t *state = coefficient_state[scan->component_indexes[i]];
        // AC coefficients may come only after the component's DC.
        if (Ss != 0 && state[0] < 0) jerror_exit(object, ERR_INVALID_PROGRESSIVE_SCRIPT_ENTRY, entry);
        // A first scan with Ah 0 and Al 2 stores 2; the refinements must then be Ah 2, Al 1 and Ah
        // 1, Al 0. After Al 0 a coefficient cannot be sent again, since that would take Al -1,
        // which the range check above refuses.
        for (int k = Ss; k <= Se; ++k) {
          if (state[k] < 0) {
            if (Ah != 0) jerror_exit(object, ERR_INVALID_PROGRESSIVE_SCRIPT_ENTRY, entry);
          } else if (Ah != state[k] || Al != Ah - 1) {
            jerror_exit(object, ERR_INVALID_PROGRESSIVE_SCRIPT_ENTRY, entry);
          }
          state[k] = Al;
        }
      }
    } else {
      if (Ss != 0 || Se != 63 || Ah != 0 || Al != 0)
        jerror_exit(object, ERR_INVALID_PROGRESSIVE_SCRIPT_ENTRY, entry);
      for (int i = 0; i < count; ++i) {
        const int ci = scan->component_indexes[i];
        if (component_sent[ci]) jerror_exit(object, ERR_INVALID_SCAN_SCRIPT, entry);
        component_sent[ci] = true;
      }
    }
  }

  // A progressive script must send every component's DC but may leave AC coefficients out. A
  // sequential one must send each component, and the loop above has already refused a second time.
  for (int ci = 0; ci < component_count; ++ci) {
    if (progressive ? coefficient_state[ci][0] < 0 : !component_sent[ci])
      jerror_exit(object, ERR_SCRIPT_NOT_ALL_DATA);
  }
}

// For block sizes below 8, in a progressive script: drops the entries that
// code only coefficients the block does not have and cuts the others at its
// last coefficient. Works in place on the script array. A sequential script
// stays as it is: its scans code the whole block whatever their Se, and a
// cut Se would make it read as progressive for the next image.
void reduce_script(jpeg_compress_object *object) {
  const int last = object->last_coef_index;
  jpeg_scan_record *script = object->scan_script;
  int kept = 0;
  for (int i = 0; i < object->scan_count; ++i) {
    // With block size 4 the last index is 15: an entry 6..63 becomes 6..15 and an entry 16..63 is
    // dropped. At least one entry remains, because validate_script has made sure of a DC scan for
    // each component.
    if (script[i].Ss > last) continue;
    // kept never runs ahead of i, so this copy cannot overwrite an entry that is still to be read.
    if (kept != i) script[kept] = script[i];
    if (script[kept].Se > last) script[kept].Se = last;
    ++kept;
  }
  // pass_count is computed from this number, so the reduction has to be finished before that.
  object->scan_count = kept;
}

// Table slots are host-writable fields: refuse a slot the entropy coder
// would index outside its slot arrays.
void check_table_slots(jpeg_compress_object *object) {
  for (int ci = 0; ci < object->component_count; ++ci) {
    const jpeg_component_record *component = &object->components[ci];
    if (object->arithmetic_coding) {
      if (component->dc_table_index < 0 || component->dc_table_index >= arith_table_slots)
        jerror_exit(object, ERR_ARITHMETIC_TABLE_NOT_DEFINED, component->dc_table_index);
      if (component->ac_table_index < 0 || component->ac_table_index >= arith_table_slots)
        jerror_exit(object, ERR_ARITHMETIC_TABLE_NOT_DEFINED, component->ac_table_index);
    } else {
      if (component->dc_table_index < 0 || component->dc_table_index >= huff_table_slots)
        jerror_exit(object, ERR_HUFFMAN_TABLE_NOT_DEFINED, component->dc_table_index);
      if (component->ac_table_index < 0 || component->ac_table_index >= huff_table_slots)
        jerror_exit(object, ERR_HUFFMAN_TABLE_NOT_DEFINED, component->ac_table_index);
    }
  }
}

// Sets the scan's components and its Ss, Se, Ah and Al from the entry at scan_index, or takes all
// components in one scan when there is no script.
void select_scan_parameters(jpeg_compress_object *object) {
  if (object->scan_script != nullptr) {
    const jpeg_scan_record *scan = &object->scan_script[master_of(object)->scan_index];
    object->scan_component_count = scan->scan_component_count;
    for (int i = 0; i < scan->scan_component_count; ++i)
      object->scan_components[i] = &object->components[scan->component_indexes[i]];
    if (object->progressive_frame) {
      object->Ss = scan->Ss;
      object->Se = scan->Se;
      object->Ah = scan->Ah;
      object->Al = scan->Al;
      return;
    }
  } else {
    if (object->component_count > scan_component_limit)
      jerror_exit(object, ERR_TOO_MANY_COLOR_COMPONENTS, object->component_count,
                  scan_component_limit);
    object->scan_component_count = object->component_count;
    for (int ci = 0; ci < object->component_count; ++ci)
      object->scan_components[ci] = &object->components[ci];
  }
  // Reached without a script and with a sequential one, whose own Se is ignored: a block size of 4
  // puts 15 in the scan header, not 63.
  object->Ss = 0;
  object->Se = object->block_size * object->block_size - 1;
  object->Ah = 0;
  object->Al = 0;
}

// Needs the scan's component list, so select_scan_parameters goes first. It overwrites the MCU
// fields of the components for every scan, as the same component can be interleaved in one scan
// and alone in another.
void per_scan_setup(jpeg_compress_object *object) {
  if (object->scan_component_count == 1) {
    // Non-interleaved: one block per MCU, the component's own block grid.
    jpeg_component_record *component = object->scan_components[0];
    object->mcu_columns = component->block_columns;
    object->mcu_rows = component->block_rows;
    component->mcu_block_columns = 1;
    component->mcu_block_rows = 1;
    component->mcu_component_blocks = 1;
    component->mcu_sample_columns = component->dct_h_size;
    component->last_mcu_block_columns = 1;
    // An iMCU row still spans v_sampling block rows although an MCU is one block here. With 13
    // block rows and v_sampling 2 the last iMCU row holds 1; a remainder of 0 means it is full.
    const int rows = static_cast<int>(component->block_rows % component->v_sampling);
    component->last_mcu_block_rows = rows == 0 ? component->v_sampling : rows;
    object->blocks_per_mcu = 1;
    object->mcu_block_component[0] = 0;
  } else {
    const int count = object->scan_component_count;
    if (count < 1 || count > scan_component_limit)
      jerror_exit(object, ERR_TOO_MANY_COLOR_COMPONENTS, count, scan_component_limit);
    object->mcu_columns = ceil_div(
        object->coded_columns, static_cast<uint64_t>(object->max_h_sampling) * object->block_size);
    object->mcu_rows = ceil_div(
        object->coded_rows, static_cast<uint64_t>(object->max_v_sampling) * object->block_size);
    object->blocks_per_mcu = 0;
    for (int i = 0; i < count; ++i) {
      jpeg_component_record *component = object->scan_components[i];
      component->mcu_block_columns = component->h_sampling;
      component->mcu_block_rows = component->v_sampling;
      component->mcu_component_blocks = component->h_sampling * component->v_sampling;
      component->mcu_sample_columns = component->mcu_block_columns * component->dct_h_size;
      // 7 block columns in MCUs 2 blocks wide leave 1 for the last MCU, and 8 leave none, which
      // stands for a full 2.
      int rest = static_cast<int>(component->block_columns % component->mcu_block_columns);
      component->last_mcu_block_columns = rest == 0 ? component->mcu_block_columns : rest;
      rest = static_cast<int>(component->block_rows % component->mcu_block_rows);
      component->last_mcu_block_rows = rest == 0 ? component->mcu_block_rows : rest;
      // Tested before the blocks are appended, so the index into mcu_block_component stays below
      // mcu_block_limit.
      if (object->blocks_per_mcu + component->mcu_component_blocks > mcu_block_limit)
        jerror_exit(object, ERR_SAMPLING_FACTORS_TOO_LARGE);
      // Stores the position within the scan, not the component's index in the image. Sampling 2x2,
      // 1x1, 1x1 gives 0, 0, 0, 0, 1, 2.
      for (int b = 0; b < component->mcu_component_blocks; ++b)
        object->mcu_block_component[object->blocks_per_mcu++] = i;
    }
  }

  // Recomputed per scan because mcu_columns changes: two restart rows are 100 MCUs in an
  // interleaved scan 50 MCUs wide but 200 for a component 100 blocks wide on its own.
  // write_scan_header emits a new DRI when the value differs from the last one written. The
  // product is formed in 64 bits and capped to what DRI can hold.
  if (object->restart_rows > 0) {
    const uint64_t interval = static_cast<uint64_t>(object->restart_rows) * object->mcu_columns;
    object->restart_interval = interval > 65535 ? 65535u : static_cast<uint32_t>(interval);
  }
}

void prepare_for_pass(jpeg_compress_object *object) {
  master_record *master = master_of(object);
  switch (master->pass_kind) {
    case pass_kind_main:
      select_scan_parameters(object);
      per_scan_setup(object);
      if (!object->raw_data_input) {
        object->color_converter->start_pass(object);
        object->downsampler->start_pass(object);
        object->prep_controller->start_pass(object, buffer_direct);
      }
      object->forward_dct_manager->start_pass(object);
      object->entropy_encoder->start_pass(object, object->optimize_huffman);
      // With more than one pass the coefficients have to be kept, since later gather and output
      // passes read them back instead of asking the caller for data again.
      object->coef_controller->start_pass(
          object, master->pass_count > 1 ? buffer_store_and_forward : buffer_direct);
      object->main_controller->start_pass(object, buffer_direct);
      // The headers go out with the first rows, unless this pass only
      // gathers statistics.
      master->pub.pass_startup_pending = !object->optimize_huffman;
      break;
    case pass_kind_gather:
      select_scan_parameters(object);
      per_scan_setup(object);
      // Statistics are needed for AC scans and for first DC scans, the ones for which
      // write_scan_header emits Huffman tables.
      if (object->Ss != 0 || object->Ah == 0) {
        object->entropy_encoder->start_pass(object, 1);
        object->coef_controller->start_pass(object, buffer_drain_stored);
        master->pub.pass_startup_pending = 0;
        break;
      }
      // A DC refinement scan codes no Huffman symbols: no statistics to
      // gather, go straight to its output pass.
      master->pass_kind = pass_kind_output;
      // pass_count reserves two passes for this scan, so the skipped one is counted as done;
      // otherwise final_pass would never be set on the last pass.
      master->pass_index++;
      [[fallthrough]];
    case pass_kind_output:
      // With optimisation on, the pass before, or the skipped gather case above, has already set
      // up this same scan.
      if (!object->optimize_huffman) {
        select_scan_parameters(object);
        per_scan_setup(object);
      }
      object->entropy_encoder->start_pass(object, 0);
      object->coef_controller->start_pass(object, buffer_drain_stored);
      // Scan 0 comes through here after optimisation or when transcoding. Otherwise the main pass
      // has written it, with its frame header sent by pass_startup, and output passes begin at
      // scan 1.
      if (master->scan_index == 0) object->marker_writer->write_frame_header(object);
      object->marker_writer->write_scan_header(object);
      master->pub.pass_startup_pending = 0;
      break;
    default:
      jerror_exit(object, ERR_REQUESTED_FEATURE_OMITTED);
  }

  // Evaluated after the switch because the fall-through above may have advanced pass_index.
  master->pub.final_pass = master->pass_index == master->pass_count - 1;
  if (object->monitor != nullptr) {
    object->monitor->passes_done = master->pass_index;
    object->monitor->passes_total = master->pass_count;
  }
}

// Does for a main pass that writes directly what the output case does itself. The pending flag is
// cleared so that the headers are not requested a second time.
void pass_startup(jpeg_compress_object *object) {
  object->master_control->pass_startup_pending = 0;
  object->marker_writer->write_frame_header(object);
  object->marker_writer->write_scan_header(object);
}

// Closes the entropy coder's pass first, while the scan's parameters still apply, and then picks
// the kind and scan of the next pass for prepare_for_pass.
void finish_pass(jpeg_compress_object *object) {
  master_record *master = master_of(object);
  object->entropy_encoder->finish_pass(object);
  switch (master->pass_kind) {
    case pass_kind_main:
      master->pass_kind = pass_kind_output;
      // With optimisation the main pass has gathered statistics for scan 0 without writing it, so
      // the index stays for the output pass that follows.
      if (!object->optimize_huffman) master->scan_index++;
      break;
    case pass_kind_gather:
      master->pass_kind = pass_kind_output;
      break;
    case pass_kind_output:
      if (object->optimize_huffman) master->pass_kind = pass_kind_gather;
      master->scan_index++;
      break;
    default:
      break;
  }
  master->pass_index++;
}

}  // namespace

void jinit_c_master_control(jpeg_compress_object *object, jpeg_boolean transcode_only) {
  master_record *master = static_cast<master_record *>(
      object->memory_manager->alloc_small(jcommon(object), image_pool, sizeof(master_record)));
  std::memset(master, 0, sizeof *master);
  object->master_control = &master->pub;
  master->pub.prepare_for_pass = prepare_for_pass;
  master->pub.pass_startup = pass_startup;
  master->pub.finish_pass = finish_pass;
  master->pub.final_pass = 0;

  // Order matters from here on: geometry, then the script, then the choice of entropy coder, then
  // the checks and the pass count that depend on them.
  initial_setup(object);

  if (object->scan_script != nullptr) {
    validate_script(object);
    // Validation comes first, as it works on the uncut script and sets progressive_frame, which is
    // tested here.
    if (object->block_size < 8 && object->progressive_frame) reduce_script(object);
  } else {
    object->progressive_frame = 0;
    object->scan_count = 1;
  }

  // Progressive and reduced-size Huffman streams always get tables made for
  // their data.
  if (object->optimize_huffman)
    object->arithmetic_coding = 0;
  else if (!object->arithmetic_coding &&
           (object->progressive_frame || (object->block_size > 1 && object->block_size < 8)))
    object->optimize_huffman = 1;

  // Has to follow the choice above, because arithmetic_coding decides which slot limit applies.
  check_table_slots(object);
  // The DRI field holds 16 bits (restart_rows is capped per scan instead).
  if (object->restart_rows <= 0 && object->restart_interval > 65535)
    jerror_exit(object, ERR_BOGUS_MARKER_LENGTH);

  // Transcoding has no caller's rows to take in, so it starts directly on stored coefficients.
  if (transcode_only)
    master->pass_kind = object->optimize_huffman ? pass_kind_gather : pass_kind_output;
  else
    master->pass_kind = pass_kind_main;
  master->scan_index = 0;
  master->pass_index = 0;
  // Holds for both starts, since a main pass takes the place of the first gather or output pass:
  // three scans make 6 passes with optimisation and 3 without.
  master->pass_count = object->optimize_huffman ? 2 * object->scan_count : object->scan_count;
}
