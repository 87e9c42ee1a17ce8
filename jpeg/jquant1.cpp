// One-pass colour quantizer: maps output pixels of up to 4 components to a
// fixed colormap chosen from desired_colors before any pixel is seen. The map
// is a regular grid (every combination of a few equally spaced levels per
// component), so each component's part of the index is looked up on its own
// and the parts are added. No dither, ordered dither (16 x 16 Bayer matrix) or
// Floyd-Steinberg error diffusion in serpentine order.
#include "dctcodec_internal.h"

namespace {

constexpr int max_components = 4;

// Entry (y, x) of the 16 x 16 Bayer matrix: every value 0..255 once, bit k
// of x and y giving bits 6 - 2k and 7 - 2k of the entry.
constexpr int bayer_entry(int y, int x) {
  int value = 0;
  for (int k = 0; k < 4; ++k) {
    const int xk = (x >> k) & 1;
    const int yk = (y >> k) & 1;
    value |= (((xk ^ yk) << 1) | xk) << (6 - 2 * k);
  }
  return value;
}

struct bayer_matrix {
  uint8_t entries[16][16];
  constexpr bayer_matrix() : entries() {
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) entries[y][x] = static_cast<uint8_t>(bayer_entry(y, x));
  }
};
constexpr bayer_matrix base_dither_matrix;
static_assert(base_dither_matrix.entries[0][1] == 192 && base_dither_matrix.entries[1][0] == 128 &&
                  base_dither_matrix.entries[15][15] == 85,
              "Bayer matrix");

typedef int32_t dither_matrix[16][16];

// Components of RGB output in the order in which they gain levels: green,
// red, blue (the eye is most sensitive to green, least to blue).
constexpr int rgb_order[3] = {1, 0, 2};

struct one_pass_quantizer {
  color_quantizer_module pub;  // start_pass, color_quantize, finish_pass, new_color_map
  jpeg_sample_array saved_colormap;  // output_color_channels rows of saved_color_count
  int32_t saved_color_count;
  // Per component: sample value -> level x stride, the component's part of
  // the index. Padded rows accept -max .. 2 x max (ordered dither overshoots).
  jpeg_sample_array color_index;
  jpeg_boolean index_padded;
  int32_t component_levels[max_components];
  int32_t dither_row;                             // 0..15
  dither_matrix *dither_matrices[max_components];  // ordered dither, per component
  fs_error_value *error_rows[max_components];      // output_columns + 2 entries each
  jpeg_boolean odd_row;                            // next diffused row runs right to left
};

one_pass_quantizer *quantizer_of(jpeg_decompress_object *object) {
  return reinterpret_cast<one_pass_quantizer *>(object->color_quantizer);
}

// Level counts per component for at most desired_colors colours: the same
// count r on every component (the largest with r^n <= desired), then rounds
// that give single components one more level while the total fits.
int32_t select_ncolors(jpeg_decompress_object *object, int32_t *levels) {
  const int nc = object->output_color_channels;
  const int64_t desired = object->desired_colors;
  auto power = [nc](int64_t base) {
    int64_t result = 1;
    for (int i = 0; i < nc; ++i) result *= base;
    return result;
  };
  int64_t r = 1;
  while (power(r + 1) <= desired) ++r;
  if (r < 2) jerror_exit(object, ERR_QUANTIZE_FEWER_COLORS, power(r + 1));

  int64_t total = power(r);
  for (int c = 0; c < nc; ++c) levels[c] = static_cast<int32_t>(r);
  // RGB-like output (big-gamut RGB included) grows green, red, blue.
  const bool rgb = (object->output_colorspace == colorspace_rgb ||
                    object->output_colorspace == colorspace_rgb_jfif2) &&
                   nc == 3;
  bool changed;
  do {
    changed = false;
    for (int i = 0; i < nc; ++i) {
      const int c = rgb ? rgb_order[i] : i;
      const int64_t grown = total / levels[c] * (levels[c] + 1);
      if (grown > desired) break;
      ++levels[c];
      total = grown;
      changed = true;
    }
  } while (changed);
  return static_cast<int32_t>(total);
}

// Value of level j of n levels spread evenly over 0..max.
int level_value(int j, int n) { return (j * jpeg_sample_max + (n - 1) / 2) / (n - 1); }

// Last sample that maps to level j of n (j < n - 1): the midpoint of the two
// level values, rounded down, so that every sample takes its nearest level
// and a sample halfway between two takes the lower one.
int level_boundary(int j, int n) { return (level_value(j, n) + level_value(j + 1, n)) / 2; }

void create_colormap(jpeg_decompress_object *object) {
  one_pass_quantizer *self = quantizer_of(object);
  const int nc = object->output_color_channels;
  const int32_t total = select_ncolors(object, self->component_levels);
  if (nc == 3)
    jtrace(object, 1, TRACE_QUANTIZING_COLOR_PRODUCT, total, self->component_levels[0],
           self->component_levels[1], self->component_levels[2]);
  else
    jtrace(object, 1, TRACE_QUANTIZING_TO_COLORS, total);

  jpeg_sample_array map = object->memory_manager->alloc_sarray(
      jcommon(object), image_pool, static_cast<uint32_t>(total), static_cast<uint32_t>(nc));
  // The last component varies fastest: a block of d entries holds each level
  // of component c in runs of d / n.
  int32_t block = total;
  for (int c = 0; c < nc; ++c) {
    const int32_t n = self->component_levels[c];
    const int32_t run = block / n;
    for (int32_t j = 0; j < n; ++j) {
      const jpeg_sample value = static_cast<jpeg_sample>(level_value(j, n));
      for (int32_t start = j * run; start < total; start += block)
        for (int32_t k = 0; k < run; ++k) map[c][start + k] = value;
    }
    block = run;
  }
  self->saved_colormap = map;
  self->saved_color_count = total;
}

// The colour index; padded for ordered dither, so that a dithered sample
// needs no range test.
void create_colorindex(jpeg_decompress_object *object) {
  one_pass_quantizer *self = quantizer_of(object);
  const bool padded = object->dither_kind == dither_pattern;
  const int pad = padded ? jpeg_sample_max : 0;
  self->index_padded = padded;
  self->color_index = object->memory_manager->alloc_sarray(
      jcommon(object), image_pool, static_cast<uint32_t>(jpeg_sample_max + 1 + 2 * pad),
      static_cast<uint32_t>(object->output_color_channels));
  int32_t stride = self->saved_color_count;
  for (int c = 0; c < object->output_color_channels; ++c) {
    const int n = self->component_levels[c];
    stride /= n;
    if (padded) self->color_index[c] += pad;
    jpeg_sample_row index = self->color_index[c];
    // The last level takes every sample above the boundary before it.
    int level = 0;
    for (int v = 0; v <= jpeg_sample_max; ++v) {
      while (level < n - 1 && v > level_boundary(level, n)) ++level;
      index[v] = static_cast<jpeg_sample>(level * stride);
    }
    for (int v = 1; v <= pad; ++v) {
      index[-v] = index[0];
      index[jpeg_sample_max + v] = index[jpeg_sample_max];
    }
  }
}

// Ordered-dither offsets for n levels: the Bayer matrix scaled to +-half the
// distance between two levels, truncated toward zero.
dither_matrix *make_dither_matrix(jpeg_decompress_object *object, int n) {
  dither_matrix *matrix = static_cast<dither_matrix *>(
      object->memory_manager->alloc_small(jcommon(object), image_pool, sizeof(dither_matrix)));
  const int32_t divisor = 512 * (n - 1);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      const int32_t numerator =
          (255 - 2 * static_cast<int32_t>(base_dither_matrix.entries[y][x])) * jpeg_sample_max;
      (*matrix)[y][x] = numerator / divisor;
    }
  return matrix;
}

void create_dither_matrices(jpeg_decompress_object *object) {
  one_pass_quantizer *self = quantizer_of(object);
  for (int c = 0; c < object->output_color_channels; ++c) {
    const int n = self->component_levels[c];
    dither_matrix *matrix = nullptr;
    for (int earlier = 0; earlier < c; ++earlier)
      if (self->component_levels[earlier] == n) {
        matrix = self->dither_matrices[earlier];
        break;
      }
    self->dither_matrices[c] = matrix != nullptr ? matrix : make_dither_matrix(object, n);
  }
}

size_t error_row_bytes(const jpeg_decompress_object *object) {
  return (static_cast<size_t>(object->output_columns) + 2) * sizeof(fs_error_value);
}

void allocate_error_rows(jpeg_decompress_object *object) {
  one_pass_quantizer *self = quantizer_of(object);
  for (int c = 0; c < object->output_color_channels; ++c)
    self->error_rows[c] = static_cast<fs_error_value *>(
        object->memory_manager->alloc_large(jcommon(object), image_pool, error_row_bytes(object)));
}

// ---- Mapping ---------------------------------------------------------------------------

void color_quantize3(jpeg_decompress_object *object, jpeg_sample_array input_rows,
                     jpeg_sample_array output_rows, int row_count) {
  const jpeg_sample_array index = quantizer_of(object)->color_index;
  const jpeg_sample_row index0 = index[0], index1 = index[1], index2 = index[2];
  const uint32_t width = object->output_columns;
  for (int row = 0; row < row_count; ++row) {
    const jpeg_sample *in = input_rows[row];
    jpeg_sample *out = output_rows[row];
    for (uint32_t col = 0; col < width; ++col, in += 3)
      out[col] = static_cast<jpeg_sample>(index0[in[0]] + index1[in[1]] + index2[in[2]]);
  }
}

void color_quantize(jpeg_decompress_object *object, jpeg_sample_array input_rows,
                    jpeg_sample_array output_rows, int row_count) {
  const jpeg_sample_array index = quantizer_of(object)->color_index;
  const int nc = object->output_color_channels;
  const uint32_t width = object->output_columns;
  for (int row = 0; row < row_count; ++row) {
    const jpeg_sample *in = input_rows[row];
    jpeg_sample *out = output_rows[row];
    for (uint32_t col = 0; col < width; ++col) {
      int pixel = 0;
      for (int c = 0; c < nc; ++c) pixel += index[c][*in++];
      out[col] = static_cast<jpeg_sample>(pixel);
    }
  }
}

void quantize3_ord_dither(jpeg_decompress_object *object, jpeg_sample_array input_rows,
                          jpeg_sample_array output_rows, int row_count) {
  one_pass_quantizer *self = quantizer_of(object);
  const jpeg_sample_row index0 = self->color_index[0], index1 = self->color_index[1],
                        index2 = self->color_index[2];
  const uint32_t width = object->output_columns;
  for (int row = 0; row < row_count; ++row) {
    const int32_t *dither0 = (*self->dither_matrices[0])[self->dither_row];
    const int32_t *dither1 = (*self->dither_matrices[1])[self->dither_row];
    const int32_t *dither2 = (*self->dither_matrices[2])[self->dither_row];
    const jpeg_sample *in = input_rows[row];
    jpeg_sample *out = output_rows[row];
    int column = 0;
    for (uint32_t col = 0; col < width; ++col, in += 3) {
      out[col] = static_cast<jpeg_sample>(index0[in[0] + dither0[column]] +
                                          index1[in[1] + dither1[column]] +
                                          index2[in[2] + dither2[column]]);
      column = (column + 1) & 15;
    }
    self->dither_row = (self->dither_row + 1) & 15;
  }
}

void quantize_ord_dither(jpeg_decompress_object *object, jpeg_sample_array input_rows,
                         jpeg_sample_array output_rows, int row_count) {
  one_pass_quantizer *self = quantizer_of(object);
  const int nc = object->output_color_channels;
  const uint32_t width = object->output_columns;
  for (int row = 0; row < row_count; ++row) {
    jpeg_sample *out = output_rows[row];
    std::memset(out, 0, width * sizeof(jpeg_sample));
    for (int c = 0; c < nc; ++c) {
      const jpeg_sample_row index = self->color_index[c];
      const int32_t *dither = (*self->dither_matrices[c])[self->dither_row];
      const jpeg_sample *in = input_rows[row] + c;
      int column = 0;
      for (uint32_t col = 0; col < width; ++col, in += nc) {
        out[col] = static_cast<jpeg_sample>(out[col] + index[*in + dither[column]]);
        column = (column + 1) & 15;
      }
    }
    self->dither_row = (self->dither_row + 1) & 15;
  }
}

// Floyd-Steinberg: each component's error goes 7/16 to the next pixel and
// 3/16, 5/16, 1/16 to the pixels below (behind, under, ahead). Each
// component's error row holds the sums for the row below in 1/16 units, with
// a dummy entry at each end; running sums stay in 32 bits. The components
// are independent, so one walk along the row serves them all (their serial
// chains of look-ups interleave).
void quantize_fs_dither(jpeg_decompress_object *object, jpeg_sample_array input_rows,
                        jpeg_sample_array output_rows, int row_count) {
  one_pass_quantizer *self = quantizer_of(object);
  const int nc = object->output_color_channels;
  const uint32_t width = object->output_columns;
  const jpeg_sample *clamp = object->clamp_table;
  for (int row = 0; row < row_count; ++row) {
    const jpeg_sample *in = input_rows[row];
    jpeg_sample *out = output_rows[row];
    int step = 1;  // direction of travel
    size_t first_entry = 0;
    if (self->odd_row) {
      in += static_cast<size_t>(width - 1) * static_cast<size_t>(nc);
      out += width - 1;
      first_entry = static_cast<size_t>(width) + 1;
      step = -1;
    }
    fs_error_value *error[max_components];
    int32_t cur[max_components], below[max_components], below_prev[max_components];
    for (int c = 0; c < nc; ++c) {
      error[c] = self->error_rows[c] + first_entry;
      cur[c] = below[c] = below_prev[c] = 0;
    }
    const ptrdiff_t in_step = static_cast<ptrdiff_t>(step) * nc;
    for (uint32_t col = 0; col < width; ++col) {
      int pixel = 0;
      for (int c = 0; c < nc; ++c) {
        const int32_t sum = (cur[c] + static_cast<int32_t>(error[c][step]) + 8) >> 4;
        const int value = clamp[sum + in[c]];
        const int part = self->color_index[c][value];
        pixel += part;
        const int32_t err = value - self->saved_colormap[c][part];
        *error[c] = static_cast<fs_error_value>(below_prev[c] + 3 * err);
        below_prev[c] = below[c] + 5 * err;
        below[c] = err;
        cur[c] = 7 * err;
        error[c] += step;
      }
      *out = static_cast<jpeg_sample>(pixel);
      in += in_step;
      out += step;
    }
    for (int c = 0; c < nc; ++c) *error[c] = static_cast<fs_error_value>(below_prev[c]);
    self->odd_row = !self->odd_row;
  }
}

// ---- Pass control ------------------------------------------------------------------------

void start_pass_1_quant(jpeg_decompress_object *object, jpeg_boolean) {
  one_pass_quantizer *self = quantizer_of(object);
  object->colormap = self->saved_colormap;
  object->actual_colors = self->saved_color_count;
  const bool three = object->output_color_channels == 3;
  switch (object->dither_kind) {
    case dither_off: self->pub.color_quantize = three ? color_quantize3 : color_quantize; break;
    case dither_pattern:
      self->pub.color_quantize = three ? quantize3_ord_dither : quantize_ord_dither;
      self->dither_row = 0;
      if (!self->index_padded) create_colorindex(object);
      if (self->dither_matrices[0] == nullptr) create_dither_matrices(object);
      break;
    case dither_error_diffusion:
      self->pub.color_quantize = quantize_fs_dither;
      self->odd_row = 0;
      if (self->error_rows[0] == nullptr) allocate_error_rows(object);
      for (int c = 0; c < object->output_color_channels; ++c)
        std::memset(self->error_rows[c], 0, error_row_bytes(object));
      break;
    default: jerror_exit(object, ERR_REQUESTED_FEATURE_OMITTED);
  }
}

void finish_pass_1_quant(jpeg_decompress_object *) {}

// The grid is fixed: an external colormap cannot replace it.
void new_color_map_1_quant(jpeg_decompress_object *object) {
  jerror_exit(object, ERR_QUANTIZATION_MODE_CHANGE);
}

}  // namespace

void jinit_1pass_quantizer(jpeg_decompress_object *object) {
  one_pass_quantizer *self = static_cast<one_pass_quantizer *>(object->memory_manager->alloc_small(
      jcommon(object), image_pool, sizeof(one_pass_quantizer)));
  std::memset(self, 0, sizeof *self);
  object->color_quantizer = &self->pub;
  self->pub.start_pass = start_pass_1_quant;
  self->pub.color_quantize = color_quantize;
  self->pub.finish_pass = finish_pass_1_quant;
  self->pub.new_color_map = new_color_map_1_quant;
  self->error_rows[0] = nullptr;
  self->dither_matrices[0] = nullptr;

  if (object->output_color_channels > max_components)
    jerror_exit(object, ERR_QUANTIZE_MORE_COMPONENTS, max_components);
  if (object->desired_colors > max_colormap_colors)
    jerror_exit(object, ERR_QUANTIZE_MORE_COLORS, max_colormap_colors);

  create_colormap(object);
  create_colorindex(object);
  if (object->dither_kind == dither_error_diffusion) allocate_error_rows(object);
}
