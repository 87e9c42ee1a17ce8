// Decompression master control: once per image it settles the output size and
// each component's scaled block size, builds the range-limit table, chooses
// the quantizers and the upsampling path and creates the pipeline modules in
// their fixed order; then it starts and ends every output pass.
#include <cstring>

#include "dctcodec_internal.h"

namespace {

struct master_record {
  d_master_module pub;
  int32_t output_pass_index; // passes finished, the absorbing pass included
  jpeg_boolean merged_upsampling;
  color_quantizer_module *one_pass_quantizer;
  color_quantizer_module *two_pass_quantizer;
};

master_record *master_of(jpeg_decompress_object *object) {
  return reinterpret_cast<master_record *>(object->master_control);
}

uint32_t div_round_up(uint64_t a, uint64_t b) { return static_cast<uint32_t>((a + b - 1) / b); }

// Whether the merged upsampler can upsample and convert 2h1v or 2h2v YCbCr
// to RGB in one step.
bool use_merged_upsample(const jpeg_decompress_object *object) {
  if (object->ccir601_sampling) return false;
  if ((object->stream_colorspace != colorspace_ycbcr &&
       object->stream_colorspace != colorspace_ycc_jfif2) ||
      object->component_count != 3 || object->output_colorspace != colorspace_rgb ||
      object->output_color_channels != 3 || object->color_transform != transform_none)
    return false;
  const jpeg_component_record *c = object->components;
  if (c[0].h_sampling != 2 || c[1].h_sampling != 1 || c[2].h_sampling != 1 ||
      c[0].v_sampling > 2 || c[1].v_sampling != 1 || c[2].v_sampling != 1)
    return false;
  for (int i = 0; i < 3; ++i)
    if (c[i].dct_h_size != object->min_dct_h_size || c[i].dct_v_size != object->min_dct_v_size)
      return false;
  return true;
}

int32_t channels_of(jpeg_colorspace colorspace, int32_t component_count) {
  switch (colorspace) {
    case colorspace_grayscale: return 1;
    case colorspace_rgb:
    case colorspace_ycbcr:
    case colorspace_rgb_jfif2:
    case colorspace_ycc_jfif2: return 3;
    case colorspace_cmyk:
    case colorspace_ycck: return 4;
    default: return component_count;
  }
}

// The factor (a power of two) by which a subsampled component's inverse DCT
// grows its block so that it replaces upsampling exactly, while the block
// stays within twice the limit.
int32_t idct_growth(int32_t min_size, int32_t max_sampling, int32_t sampling, int32_t limit) {
  int32_t factor = 1;
  if (min_size <= limit) {
    while (max_sampling % (sampling * factor * 2) == 0) {
      factor *= 2;
      if (min_size * factor > limit) break;
    }
  }
  return factor;
}

// sample_range_table: 2 x (max + 1) zeros, the identity, 2 x (max + 1)
// copies of max; clamp_table[x] is x clamped to 0..max for any x from
// -2 x (max + 1) to 3 x (max + 1) - 1.
void prepare_range_limit_table(jpeg_decompress_object *object) {
  constexpr int span = jpeg_sample_max + 1;
  jpeg_sample *table = static_cast<jpeg_sample *>(object->memory_manager->alloc_small(
      jcommon(object), image_pool, sample_range_table_size * sizeof(jpeg_sample)));
  for (int i = 0; i < 2 * span; ++i) table[i] = 0;
  for (int i = 0; i < span; ++i) table[2 * span + i] = static_cast<jpeg_sample>(i);
  for (int i = 3 * span; i < sample_range_table_size; ++i)
    table[i] = static_cast<jpeg_sample>(jpeg_sample_max);
  object->clamp_table = table + 2 * span;
}

// A caller's colormap is used as given, so it must hold a row for every
// output channel and a usable number of colours.
void check_colormap(jpeg_decompress_object *object) {
  for (int32_t channel = 0; channel < object->output_color_channels; ++channel)
    if (object->colormap[channel] == nullptr) jerror_exit(object, ERR_BUFFER_TOO_SMALL);
  if (object->actual_colors < 1) jerror_exit(object, ERR_QUANTIZE_FEWER_COLORS, 1);
  if (object->actual_colors > max_colormap_colors)
    jerror_exit(object, ERR_QUANTIZE_MORE_COLORS, max_colormap_colors);
}

void prepare_for_output_pass(jpeg_decompress_object *object) {
  master_record *master = master_of(object);
  if (master->pub.prescan_pass) {
    // The second pass of the two-pass quantizer maps the stored image to the
    // colormap that the prescan chose.
    master->pub.prescan_pass = 0;
    object->color_quantizer->start_pass(object, 0);
    object->post_controller->start_pass(object, buffer_drain_stored);
    object->main_controller->start_pass(object, buffer_drain_stored);
  } else {
    if (object->quantize_output && object->colormap == nullptr) {
      if (object->prefer_two_pass && object->allow_2pass_quant) {
        object->color_quantizer = master->two_pass_quantizer;
        master->pub.prescan_pass = 1;
      } else if (object->allow_1pass_quant) {
        object->color_quantizer = master->one_pass_quantizer;
      } else {
        jerror_exit(object, ERR_QUANTIZATION_MODE_CHANGE);
      }
    }
    object->inverse_dct_manager->start_pass(object);
    object->coef_controller->start_output_pass(object);
    if (!object->raw_data_output) {
      if (!master->merged_upsampling) object->color_deconverter->start_pass(object);
      object->upsampler->start_pass(object);
      if (object->quantize_output) object->color_quantizer->start_pass(object, master->pub.prescan_pass);
      object->post_controller->start_pass(
          object, master->pub.prescan_pass ? buffer_store_and_forward : buffer_direct);
      object->main_controller->start_pass(object, buffer_direct);
    }
  }

  if (object->monitor != nullptr) {
    jpeg_progress_monitor *monitor = object->monitor;
    monitor->passes_done = master->output_pass_index;
    monitor->passes_total = master->output_pass_index + (master->pub.prescan_pass ? 2 : 1);
    // In buffered mode at least one more pass is to come while input lasts.
    if (object->buffered_mode && !object->input_controller->input_complete)
      monitor->passes_total += object->allow_2pass_quant ? 2 : 1;
  }
}

void finish_output_pass(jpeg_decompress_object *object) {
  if (object->quantize_output) object->color_quantizer->finish_pass(object);
  master_of(object)->output_pass_index++;
}

}  // namespace

void jpeg_calc_output_dimensions(jpeg_decompress_object *object) {
  if (object->state != state_decompress_header_done) jrefuse_state(object);
  jpeg_core_output_dimensions(object);

  const int32_t limit = object->upscale_by_idct ? 8 : 4;
  for (int32_t i = 0; i < object->component_count; ++i) {
    jpeg_component_record *component = &object->components[i];
    if (object->raw_data_output) {
      component->dct_h_size = object->min_dct_h_size;
      component->dct_v_size = object->min_dct_v_size;
    } else {
      component->dct_h_size =
          object->min_dct_h_size * idct_growth(object->min_dct_h_size, object->max_h_sampling,
                                               component->h_sampling, limit);
      component->dct_v_size =
          object->min_dct_v_size * idct_growth(object->min_dct_v_size, object->max_v_sampling,
                                               component->v_sampling, limit);
    }
    // Neither size may exceed twice the other.
    if (component->dct_h_size > 2 * component->dct_v_size)
      component->dct_h_size = 2 * component->dct_v_size;
    else if (component->dct_v_size > 2 * component->dct_h_size)
      component->dct_v_size = 2 * component->dct_h_size;

    const uint64_t block = static_cast<uint64_t>(object->block_size);
    component->sampled_columns = div_round_up(
        static_cast<uint64_t>(object->image_columns) * static_cast<uint64_t>(component->h_sampling) *
            static_cast<uint64_t>(component->dct_h_size),
        static_cast<uint64_t>(object->max_h_sampling) * block);
    component->sampled_rows = div_round_up(
        static_cast<uint64_t>(object->image_rows) * static_cast<uint64_t>(component->v_sampling) *
            static_cast<uint64_t>(component->dct_v_size),
        static_cast<uint64_t>(object->max_v_sampling) * block);
  }

  object->output_color_channels = channels_of(object->output_colorspace, object->component_count);
  object->output_channels = object->quantize_output ? 1 : object->output_color_channels;
  object->suggested_row_batch = use_merged_upsample(object) ? object->max_v_sampling : 1;
}

void jinit_master_decompress(jpeg_decompress_object *object) {
  jinit_master_decompress_choosing(object, 1);
}

void jinit_master_decompress_choosing(jpeg_decompress_object *object, jpeg_boolean allow_merged) {
  master_record *master = static_cast<master_record *>(object->memory_manager->alloc_small(
      jcommon(object), image_pool, sizeof(master_record)));
  std::memset(master, 0, sizeof *master);
  object->master_control = &master->pub;
  master->pub.prepare_for_output_pass = prepare_for_output_pass;
  master->pub.finish_output_pass = finish_output_pass;
  master->pub.prescan_pass = 0;

  // Each build decodes only its own precision.
  if (object->sample_precision != jpeg_sample_bits)
    jerror_exit(object, ERR_UNSUPPORTED_DATA_PRECISION, object->sample_precision);

  jpeg_calc_output_dimensions(object);
  prepare_range_limit_table(object);

  if (object->output_rows == 0 || object->output_columns == 0 || object->output_color_channels <= 0)
    jerror_exit(object, ERR_EMPTY_JPEG_IMAGE);
  if (static_cast<uint64_t>(object->output_columns) *
          static_cast<uint64_t>(object->output_color_channels) >
      UINT32_MAX)
    jerror_exit(object, ERR_IMAGE_TOO_WIDE);

  master->output_pass_index = 0;
  master->merged_upsampling = allow_merged && use_merged_upsample(object);
  master->one_pass_quantizer = nullptr;
  master->two_pass_quantizer = nullptr;

  if (!object->quantize_output) {
    object->allow_1pass_quant = 0;
    object->allow_external_quant = 0;
    object->allow_2pass_quant = 0;
  } else {
    // The caller's choices count only in buffered mode.
    if (!object->buffered_mode) {
      object->allow_1pass_quant = 0;
      object->allow_external_quant = 0;
      object->allow_2pass_quant = 0;
    }
    if (object->raw_data_output) jerror_exit(object, ERR_NOT_IMPLEMENTED_YET);
    if (object->output_color_channels == 3) {
      if (object->colormap != nullptr) {
        check_colormap(object);
        object->allow_external_quant = 1;
      } else if (object->prefer_two_pass) {
        object->allow_2pass_quant = 1;
      } else {
        object->allow_1pass_quant = 1;
      }
    } else {
      // Only the one-pass quantizer handles other channel counts; a caller's
      // colormap is dropped.
      object->allow_1pass_quant = 1;
      object->allow_external_quant = 0;
      object->allow_2pass_quant = 0;
      object->colormap = nullptr;
    }
    if (object->allow_1pass_quant) {
      jinit_1pass_quantizer(object);
      master->one_pass_quantizer = object->color_quantizer;
    }
    // The two-pass quantizer also serves external colormaps.
    if (object->allow_2pass_quant || object->allow_external_quant) {
      jinit_2pass_quantizer(object);
      master->two_pass_quantizer = object->color_quantizer;
    }
  }

  if (!object->raw_data_output) {
    if (master->merged_upsampling) {
      jinit_merged_upsampler(object);
    } else {
      jinit_color_deconverter(object);
      jinit_upsampler(object);
    }
    jinit_d_post_controller(object, object->allow_2pass_quant);
  }
  jinit_inverse_dct(object);
  if (object->arithmetic_coding)
    jinit_arith_decoder(object);
  else
    jinit_huff_decoder(object);
  jinit_d_coef_controller(object,
                          object->input_controller->has_multiple_scans || object->buffered_mode);
  if (!object->raw_data_output) jinit_d_main_controller(object, 0);

  object->memory_manager->realize_virt_arrays(jcommon(object));
  object->input_controller->start_input_pass(object);

  // Without buffered mode, absorbing a multi-scan stream is the first pass.
  if (object->monitor != nullptr && !object->buffered_mode &&
      object->input_controller->has_multiple_scans) {
    jpeg_progress_monitor *monitor = object->monitor;
    const long scans = object->progressive_frame ? 2 + 3 * static_cast<long>(object->component_count)
                                                 : static_cast<long>(object->component_count);
    monitor->units_done = 0;
    monitor->units_total = static_cast<long>(object->imcu_row_count) * scans;
    monitor->passes_done = 0;
    monitor->passes_total = object->allow_2pass_quant ? 3 : 2;
    master->output_pass_index++;
  }
}

void jpeg_new_colormap(jpeg_decompress_object *object) {
  if (object->state != state_decompress_between_outputs) jrefuse_state(object);
  master_record *master = master_of(object);
  if (object->quantize_output && object->allow_external_quant && object->colormap != nullptr) {
    check_colormap(object);
    object->color_quantizer = master->two_pass_quantizer;
    object->color_quantizer->new_color_map(object);
    master->pub.prescan_pass = 0;
  } else {
    jerror_exit(object, ERR_QUANTIZATION_MODE_CHANGE);
  }
}
