// Compression parameters: defaults, the stream's colour space with its
// components and application markers, quantization tables from a quality or a
// percentage, and the standard progressive scan script. Every call here but
// jpeg_quality_scaling belongs to the set-up of an image (state 100).
#include <cstring>

#include "dctcodec_internal.h"

namespace {

// T.81 Annex K, Tables K.1 (luminance) and K.2 (chrominance), natural order.
const unsigned int std_luminance_quant_tbl[64] = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
const unsigned int std_chrominance_quant_tbl[64] = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
    24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

void require_idle(jpeg_compress_object *object) {
  if (object->state != state_compress_idle) jrefuse_state(object);
}

// One quantization value: (basic x percentage + 50) / 100, then 1..32767
// (1..255 with baseline forced). The product is formed in 64 bits so that no
// percentage a host passes can wrap it: negative ones give 1, huge ones the
// upper bound.
uint16_t scaled_quant_value(unsigned int basic, int percentage, bool force_baseline) {
  int64_t value = (static_cast<int64_t>(basic) * percentage + 50) / 100;
  if (value < 1) value = 1;
  if (value > 32767) value = 32767;
  if (force_baseline && value > 255) value = 255;
  return static_cast<uint16_t>(value);
}

void set_component(jpeg_component_record *component, int id, int h, int v, int quant,
                   int dc, int ac) {
  component->id = id;
  component->h_sampling = h;
  component->v_sampling = v;
  component->quant_table_index = quant;
  component->dc_table_index = dc;
  component->ac_table_index = ac;
}

// The three components of an RGB stream: G keeps table slots 0; R and B use
// slots 1 when the green-difference transform decorrelates them.
void set_rgb_components(jpeg_compress_object *object, int r, int g, int b) {
  const int slots = object->color_transform == transform_green_difference ? 1 : 0;
  object->component_count = 3;
  set_component(&object->components[0], r, 1, 1, 0, slots, slots);
  set_component(&object->components[1], g, 1, 1, 0, 0, 0);
  set_component(&object->components[2], b, 1, 1, 0, slots, slots);
}

void set_ycc_components(jpeg_compress_object *object, int cb_id, int cr_id) {
  object->component_count = 3;
  set_component(&object->components[0], 1, 2, 2, 0, 0, 0);
  set_component(&object->components[1], cb_id, 1, 1, 1, 1, 1);
  set_component(&object->components[2], cr_id, 1, 1, 1, 1, 1);
}

// The component array is made once in object_pool and kept for later images
// (also when a host sets the colour space before the defaults).
void ensure_components(jpeg_compress_object *object) {
  if (object->components != nullptr) return;
  const size_t size = component_limit * sizeof(jpeg_component_record);
  object->components = static_cast<jpeg_component_record *>(
      object->memory_manager->alloc_small(jcommon(object), object_pool, size));
  std::memset(object->components, 0, size);
}

jpeg_scan_record *fill_a_scan(jpeg_scan_record *scan, int component, int Ss, int Se,
                              int Ah, int Al) {
  scan->scan_component_count = 1;
  scan->component_indexes[0] = component;
  scan->Ss = Ss;
  scan->Se = Se;
  scan->Ah = Ah;
  scan->Al = Al;
  return scan + 1;
}

// One single-component scan of the same band for every component.
jpeg_scan_record *fill_scans(jpeg_scan_record *scan, int count, int Ss, int Se, int Ah,
                             int Al) {
  for (int ci = 0; ci < count; ++ci) scan = fill_a_scan(scan, ci, Ss, Se, Ah, Al);
  return scan;
}

// DC scans: one interleaved scan of all components when they fit in a scan,
// else one scan per component.
jpeg_scan_record *fill_dc_scans(jpeg_scan_record *scan, int count, int Ah, int Al) {
  if (count > scan_component_limit) return fill_scans(scan, count, 0, 0, Ah, Al);
  scan->scan_component_count = count;
  for (int ci = 0; ci < count; ++ci) scan->component_indexes[ci] = ci;
  scan->Ss = 0;
  scan->Se = 0;
  scan->Ah = Ah;
  scan->Al = Al;
  return scan + 1;
}

}  // namespace

int jpeg_quality_scaling(int quality) {
  if (quality < 1) quality = 1;
  if (quality > 100) quality = 100;
  return quality < 50 ? 5000 / quality : 200 - quality * 2;
}

void jpeg_add_quant_table(jpeg_compress_object *object, int slot,
                          const unsigned int *basic_table, int scale_percentage,
                          jpeg_boolean force_baseline) {
  require_idle(object);
  if (slot < 0 || slot >= quant_table_slots) jerror_exit(object, ERR_BOGUS_DQT_INDEX, slot);
  jpeg_quant_table *&table = object->quant_tables[slot];
  if (table == nullptr) table = jpeg_alloc_quant_table(jcommon(object));
  for (int i = 0; i < 64; ++i)
    table->values[i] = scaled_quant_value(basic_table[i], scale_percentage, force_baseline != 0);
  table->already_written = 0;
}

void jpeg_default_qtables(jpeg_compress_object *object, jpeg_boolean force_baseline) {
  jpeg_add_quant_table(object, 0, std_luminance_quant_tbl, object->quant_scale_factors[0],
                       force_baseline);
  jpeg_add_quant_table(object, 1, std_chrominance_quant_tbl, object->quant_scale_factors[1],
                       force_baseline);
}

void jpeg_set_linear_quality(jpeg_compress_object *object, int scale_percentage,
                             jpeg_boolean force_baseline) {
  jpeg_add_quant_table(object, 0, std_luminance_quant_tbl, scale_percentage, force_baseline);
  jpeg_add_quant_table(object, 1, std_chrominance_quant_tbl, scale_percentage, force_baseline);
}

void jpeg_set_quality(jpeg_compress_object *object, int quality,
                      jpeg_boolean force_baseline) {
  jpeg_set_linear_quality(object, jpeg_quality_scaling(quality), force_baseline);
}

void jpeg_set_defaults(jpeg_compress_object *object) {
  require_idle(object);
  ensure_components(object);
  object->scale_numerator = 1;
  object->scale_denominator = 1;
  object->sample_precision = jpeg_sample_bits;

  jpeg_set_quality(object, 75, 1);

  // Huffman tables: only slots that already hold a table get the standard
  // one back; empty slots are filled on demand by the Huffman encoder.
  for (int slot = 0; slot < 2; ++slot) {
    if (object->dc_huff_tables[slot] != nullptr) jpeg_std_huff_table(jcommon(object), 1, slot);
    if (object->ac_huff_tables[slot] != nullptr) jpeg_std_huff_table(jcommon(object), 0, slot);
  }
  for (int slot = 0; slot < arith_table_slots; ++slot) {
    object->arith_dc_lower[slot] = 0;
    object->arith_dc_upper[slot] = 1;
    object->arith_ac_kx[slot] = 5;
  }

  object->scan_script = nullptr;
  object->scan_count = 0;
  object->raw_data_input = 0;
  object->arithmetic_coding = object->sample_precision > 8;
  object->optimize_huffman = 0;
  object->ccir601_sampling = 0;
  object->downscale_by_fdct = 1;
  object->input_smoothing = 0;
  object->dct_algorithm = dct_islow;
  object->restart_interval = 0;
  object->restart_rows = 0;
  object->jfif_major = 1;
  object->jfif_minor = 1;
  object->jfif_density_unit = jfif_density_none;
  object->jfif_x_density = 1;
  object->jfif_y_density = 1;
  object->color_transform = transform_none;

  jpeg_default_colorspace(object);
}

void jpeg_default_colorspace(jpeg_compress_object *object) {
  require_idle(object);
  const jpeg_colorspace input = object->input_colorspace;
  if (input < colorspace_unknown || input > colorspace_ycc_jfif2)
    jerror_exit(object, ERR_BOGUS_INPUT_COLORSPACE);
  jpeg_set_colorspace(object, input == colorspace_rgb ? colorspace_ycbcr : input);
}

void jpeg_set_colorspace(jpeg_compress_object *object, jpeg_colorspace colorspace) {
  require_idle(object);
  object->stream_colorspace = colorspace;
  object->emit_jfif_marker = 0;
  object->emit_adobe_marker = 0;
  ensure_components(object);
  jpeg_component_record *components = object->components;

  switch (colorspace) {
    case colorspace_unknown: {
      const int count = object->input_channels;
      if (count < 1 || count > component_limit)
        jerror_exit(object, ERR_TOO_MANY_COLOR_COMPONENTS, count, component_limit);
      object->component_count = count;
      for (int ci = 0; ci < count; ++ci) set_component(&components[ci], ci, 1, 1, 0, 0, 0);
      break;
    }
    case colorspace_grayscale:
      object->emit_jfif_marker = 1;
      object->component_count = 1;
      set_component(&components[0], 1, 1, 1, 0, 0, 0);
      break;
    case colorspace_rgb:
      object->emit_adobe_marker = 1;
      set_rgb_components(object, 'R', 'G', 'B');
      break;
    case colorspace_ycbcr:
      object->emit_jfif_marker = 1;
      set_ycc_components(object, 2, 3);
      break;
    case colorspace_cmyk:
      object->emit_adobe_marker = 1;
      object->component_count = 4;
      set_component(&components[0], 'C', 1, 1, 0, 0, 0);
      set_component(&components[1], 'M', 1, 1, 0, 0, 0);
      set_component(&components[2], 'Y', 1, 1, 0, 0, 0);
      set_component(&components[3], 'K', 1, 1, 0, 0, 0);
      break;
    case colorspace_ycck:
      object->emit_adobe_marker = 1;
      set_ycc_components(object, 2, 3);
      object->component_count = 4;
      set_component(&components[3], 4, 2, 2, 0, 0, 0);
      break;
    case colorspace_rgb_jfif2:
      object->emit_jfif_marker = 1;
      object->jfif_major = 2;
      set_rgb_components(object, 'r', 'g', 'b');
      break;
    case colorspace_ycc_jfif2:
      object->emit_jfif_marker = 1;
      object->jfif_major = 2;
      set_ycc_components(object, 34, 35);
      break;
    default:
      jerror_exit(object, ERR_BOGUS_JPEG_COLORSPACE);
  }
}

void jpeg_simple_progression(jpeg_compress_object *object) {
  require_idle(object);
  const int count = object->component_count;
  // The script's size follows from the count, so a count no object can hold
  // is refused before anything is allocated.
  if (count < 1 || count > component_limit)
    jerror_exit(object, ERR_TOO_MANY_COLOR_COMPONENTS, count, component_limit);

  const bool ycc = count == 3 && (object->stream_colorspace == colorspace_ycbcr ||
                                  object->stream_colorspace == colorspace_ycc_jfif2);
  int length;
  if (ycc)
    length = 10;
  else if (count <= scan_component_limit)
    length = 2 + 4 * count;
  else
    length = 6 * count;

  // Storage is kept in object_pool and reused while it is large enough.
  if (object->script_storage == nullptr || object->script_storage_entries < length) {
    const int entries = length > 10 ? length : 10;
    object->script_storage = static_cast<jpeg_scan_record *>(
        object->memory_manager->alloc_small(jcommon(object), object_pool,
                                            static_cast<size_t>(entries) * sizeof(jpeg_scan_record)));
    object->script_storage_entries = entries;
  }
  jpeg_scan_record *scan = object->script_storage;
  object->scan_script = scan;
  object->scan_count = length;
  std::memset(scan, 0, static_cast<size_t>(length) * sizeof(jpeg_scan_record));

  if (ycc) {
    scan = fill_dc_scans(scan, count, 0, 1);
    // Some luma detail early; chroma in one scan each; then the rest of luma.
    scan = fill_a_scan(scan, 0, 1, 5, 0, 2);
    scan = fill_a_scan(scan, 2, 1, 63, 0, 1);
    scan = fill_a_scan(scan, 1, 1, 63, 0, 1);
    scan = fill_a_scan(scan, 0, 6, 63, 0, 2);
    scan = fill_a_scan(scan, 0, 1, 63, 2, 1);
    scan = fill_dc_scans(scan, count, 1, 0);
    scan = fill_a_scan(scan, 2, 1, 63, 1, 0);
    scan = fill_a_scan(scan, 1, 1, 63, 1, 0);
    scan = fill_a_scan(scan, 0, 1, 63, 1, 0);
  } else {
    scan = fill_dc_scans(scan, count, 0, 1);
    scan = fill_scans(scan, count, 1, 5, 0, 2);
    scan = fill_scans(scan, count, 6, 63, 0, 2);
    scan = fill_scans(scan, count, 1, 63, 2, 1);
    scan = fill_dc_scans(scan, count, 1, 0);
    scan = fill_scans(scan, count, 1, 63, 1, 0);
  }
}
