// Two-pass colour quantizer: the prescan counts RGB pixels in a coarse 3-D
// histogram, median cut (Heckbert) chooses a colormap fitted to them, and the
// second pass maps every pixel to the nearest colormap entry, with
// error-limited Floyd-Steinberg dithering in serpentine order or none. The
// histogram doubles as a cache of nearest colours in the second pass, filled
// 128 cells at a time. The same quantizer maps pixels to a colormap that the
// host installs in buffered-image mode.
#include "dctcodec_internal.h"

namespace {

// Histogram geometry: 32 red x 64 green x 32 blue cells. A sample s falls into
// cell s >> shift (3, 2, 3 in the 8-bit build; 7, 6, 7 in the 12-bit build).
constexpr int hist_bits[3] = {5, 6, 5};
constexpr int cells[3] = {1 << hist_bits[0], 1 << hist_bits[1], 1 << hist_bits[2]};
constexpr int shift[3] = {jpeg_sample_bits - hist_bits[0], jpeg_sample_bits - hist_bits[1],
                          jpeg_sample_bits - hist_bits[2]};
// Distance weights of red, green and blue.
constexpr int scale[3] = {2, 3, 1};

// In the prescan a cell counts pixels, saturating at 65535; in the second
// pass it holds 0 (nearest colour unknown) or 1 + the nearest colour's index.
typedef uint16_t hist_cell;
constexpr hist_cell hist_cell_max = 65535;
typedef hist_cell hist_plane[cells[1]][cells[2]];  // one red index: 4096 bytes
static_assert(sizeof(hist_plane) == 4096, "histogram plane");

// Cells of one update of the nearest-colour cache: 4 x 8 x 4 (log2 2, 3, 2).
constexpr int box_bits[3] = {2, 3, 2};
constexpr int box_cells[3] = {1 << box_bits[0], 1 << box_bits[1], 1 << box_bits[2]};

struct two_pass_quantizer {
  color_quantizer_module pub;  // start_pass, color_quantize, finish_pass, new_color_map
  jpeg_sample_array saved_colormap;  // 3 rows of wanted_colors: the chosen map, or null
  int32_t wanted_colors;
  hist_plane **color_histogram;  // 32 planes
  jpeg_boolean histogram_needs_clearing;
  fs_error_value *diffusion_errors;  // (output_columns + 2) x 3, or null
  jpeg_boolean odd_row;              // next dithered row runs right to left
  int32_t *error_limit_table;        // origin in the middle: -max .. max
  // The colormap the second pass maps to, each entry clamped to 0..max, copied
  // at each pass start: a host's map may hold any sample value (in the 12-bit
  // build), which would index error_limit_table out of range and overflow the
  // 32-bit distances. Output indexes and the host's map are not changed.
  jpeg_sample_array clamped_colormap;  // 3 rows of max_colormap_colors
};

two_pass_quantizer *quantizer_of(jpeg_decompress_object *object) {
  return reinterpret_cast<two_pass_quantizer *>(object->color_quantizer);
}

hist_cell *cell_at(two_pass_quantizer *self, int c0, int c1, int c2) {
  return &(*self->color_histogram[c0])[c1][c2];
}

// ---- Prescan and median cut -------------------------------------------------------------

void prescan_quantize(jpeg_decompress_object *object, jpeg_sample_array input_rows,
                      jpeg_sample_array, int row_count) {
  two_pass_quantizer *self = quantizer_of(object);
  const uint32_t width = object->output_columns;
  for (int row = 0; row < row_count; ++row) {
    const jpeg_sample *in = input_rows[row];
    for (uint32_t col = 0; col < width; ++col, in += 3) {
      hist_cell *cell = cell_at(self, in[0] >> shift[0], in[1] >> shift[1], in[2] >> shift[2]);
      if (*cell != hist_cell_max) ++*cell;
    }
  }
}

struct color_box {
  int32_t min0, max0, min1, max1, min2, max2;  // inclusive cell bounds
  int64_t volume;                              // weighted squared diagonal; 0: cannot split
  int64_t nonzero_cells;
};

// Weighted extents of a box in sample units, per axis.
void box_extents(const color_box &box, int64_t extent[3]) {
  extent[0] = (static_cast<int64_t>(box.max0 - box.min0) << shift[0]) * scale[0];
  extent[1] = (static_cast<int64_t>(box.max1 - box.min1) << shift[1]) * scale[1];
  extent[2] = (static_cast<int64_t>(box.max2 - box.min2) << shift[2]) * scale[2];
}

bool slice0_occupied(two_pass_quantizer *self, const color_box &box, int c0) {
  for (int c1 = box.min1; c1 <= box.max1; ++c1)
    for (int c2 = box.min2; c2 <= box.max2; ++c2)
      if (*cell_at(self, c0, c1, c2) != 0) return true;
  return false;
}
bool slice1_occupied(two_pass_quantizer *self, const color_box &box, int c1) {
  for (int c0 = box.min0; c0 <= box.max0; ++c0)
    for (int c2 = box.min2; c2 <= box.max2; ++c2)
      if (*cell_at(self, c0, c1, c2) != 0) return true;
  return false;
}
bool slice2_occupied(two_pass_quantizer *self, const color_box &box, int c2) {
  for (int c0 = box.min0; c0 <= box.max0; ++c0)
    for (int c1 = box.min1; c1 <= box.max1; ++c1)
      if (*cell_at(self, c0, c1, c2) != 0) return true;
  return false;
}

// Shrinks the box to the cells it holds (each bound moves inward to the first
// occupied slice, axis by axis), then measures it.
void update_box(two_pass_quantizer *self, color_box &box) {
  if (box.max0 > box.min0) {
    for (int c0 = box.min0; c0 <= box.max0; ++c0)
      if (slice0_occupied(self, box, c0)) { box.min0 = c0; break; }
    if (box.max0 > box.min0)
      for (int c0 = box.max0; c0 >= box.min0; --c0)
        if (slice0_occupied(self, box, c0)) { box.max0 = c0; break; }
  }
  if (box.max1 > box.min1) {
    for (int c1 = box.min1; c1 <= box.max1; ++c1)
      if (slice1_occupied(self, box, c1)) { box.min1 = c1; break; }
    if (box.max1 > box.min1)
      for (int c1 = box.max1; c1 >= box.min1; --c1)
        if (slice1_occupied(self, box, c1)) { box.max1 = c1; break; }
  }
  if (box.max2 > box.min2) {
    for (int c2 = box.min2; c2 <= box.max2; ++c2)
      if (slice2_occupied(self, box, c2)) { box.min2 = c2; break; }
    if (box.max2 > box.min2)
      for (int c2 = box.max2; c2 >= box.min2; --c2)
        if (slice2_occupied(self, box, c2)) { box.max2 = c2; break; }
  }
  int64_t extent[3];
  box_extents(box, extent);
  box.volume = extent[0] * extent[0] + extent[1] * extent[1] + extent[2] * extent[2];
  int64_t occupied = 0;
  for (int c0 = box.min0; c0 <= box.max0; ++c0)
    for (int c1 = box.min1; c1 <= box.max1; ++c1)
      for (int c2 = box.min2; c2 <= box.max2; ++c2)
        if (*cell_at(self, c0, c1, c2) != 0) ++occupied;
  box.nonzero_cells = occupied;
}

// The splittable box with the most occupied cells (by_cells) or the largest
// volume; the lowest number wins a tie; null when no box can be split.
color_box *find_biggest(color_box *boxes, int count, bool by_cells) {
  color_box *best = nullptr;
  int64_t best_value = 0;
  for (int i = 0; i < count; ++i) {
    const int64_t value = by_cells ? boxes[i].nonzero_cells : boxes[i].volume;
    if (value > best_value && boxes[i].volume > 0) {
      best = &boxes[i];
      best_value = value;
    }
  }
  return best;
}

// Splits boxes until there are wanted boxes or none can be split: first by
// population while at most half the boxes exist, then by volume. Each box is
// cut at the midpoint of its longest weighted axis.
int median_cut(two_pass_quantizer *self, color_box *boxes, int count, int wanted) {
  while (count < wanted) {
    color_box *chosen = find_biggest(boxes, count, 2 * count <= wanted);
    if (chosen == nullptr) break;
    color_box *added = &boxes[count];
    *added = *chosen;
    int64_t extent[3];
    box_extents(*chosen, extent);
    int axis = 1;  // ties go to green, then red
    int64_t longest = extent[1];
    if (extent[0] > longest) {
      axis = 0;
      longest = extent[0];
    }
    if (extent[2] > longest) axis = 2;
    switch (axis) {
      case 0: {
        const int32_t middle = (chosen->max0 + chosen->min0) / 2;
        chosen->max0 = middle;
        added->min0 = middle + 1;
        break;
      }
      case 1: {
        const int32_t middle = (chosen->max1 + chosen->min1) / 2;
        chosen->max1 = middle;
        added->min1 = middle + 1;
        break;
      }
      default: {
        const int32_t middle = (chosen->max2 + chosen->min2) / 2;
        chosen->max2 = middle;
        added->min2 = middle + 1;
        break;
      }
    }
    update_box(self, *chosen);
    update_box(self, *added);
    ++count;
  }
  return count;
}

// Colormap entry of a box: the count-weighted mean of its cells' centres.
// The sums are 64-bit: n reaches 65535 x 65536 and each S 65535 x 65536 x 4095
// in the 12-bit build.
void compute_color(jpeg_decompress_object *object, two_pass_quantizer *self,
                   const color_box &box, int index) {
  uint64_t n = 0, sum0 = 0, sum1 = 0, sum2 = 0;
  for (int c0 = box.min0; c0 <= box.max0; ++c0) {
    const uint64_t centre0 = (static_cast<uint64_t>(c0) << shift[0]) + ((1u << shift[0]) >> 1);
    for (int c1 = box.min1; c1 <= box.max1; ++c1) {
      const uint64_t centre1 = (static_cast<uint64_t>(c1) << shift[1]) + ((1u << shift[1]) >> 1);
      for (int c2 = box.min2; c2 <= box.max2; ++c2) {
        const uint64_t count = *cell_at(self, c0, c1, c2);
        if (count == 0) continue;
        const uint64_t centre2 =
            (static_cast<uint64_t>(c2) << shift[2]) + ((1u << shift[2]) >> 1);
        n += count;
        sum0 += centre0 * count;
        sum1 += centre1 * count;
        sum2 += centre2 * count;
      }
    }
  }
  // Every box holds an occupied cell (boxes are cut between occupied ends);
  // an empty one would get black rather than a division by zero.
  const uint64_t half = n / 2;
  const uint64_t divisor = n != 0 ? n : 1;
  object->colormap[0][index] = static_cast<jpeg_sample>((sum0 + half) / divisor);
  object->colormap[1][index] = static_cast<jpeg_sample>((sum1 + half) / divisor);
  object->colormap[2][index] = static_cast<jpeg_sample>((sum2 + half) / divisor);
}

void select_colors(jpeg_decompress_object *object, two_pass_quantizer *self) {
  const int wanted = self->wanted_colors;
  color_box *boxes = static_cast<color_box *>(object->memory_manager->alloc_small(
      jcommon(object), image_pool, static_cast<size_t>(wanted) * sizeof(color_box)));
  boxes[0].min0 = 0;
  boxes[0].max0 = jpeg_sample_max >> shift[0];
  boxes[0].min1 = 0;
  boxes[0].max1 = jpeg_sample_max >> shift[1];
  boxes[0].min2 = 0;
  boxes[0].max2 = jpeg_sample_max >> shift[2];
  update_box(self, boxes[0]);
  const int count = median_cut(self, boxes, 1, wanted);
  for (int i = 0; i < count; ++i) compute_color(object, self, boxes[i], i);
  object->actual_colors = count;
  jtrace(object, 1, TRACE_SELECTED_COLORS, count);
}

void finish_pass1(jpeg_decompress_object *object) {
  two_pass_quantizer *self = quantizer_of(object);
  object->colormap = self->saved_colormap;
  select_colors(object, self);
  self->histogram_needs_clearing = 1;
}

void finish_pass2(jpeg_decompress_object *) {}

// ---- Nearest colours -----------------------------------------------------------------------
// Distances are squared weighted differences summed over the three axes: with
// samples of 12 bits and weights up to 3 they stay below 2^31.

// Corners of an update box: the centres of its first and last cells.
struct update_box_corners {
  int minimum[3], maximum[3];
};

// The colormap entries that can be nearest to some cell of the update box:
// those whose smallest possible distance to the box is within the smallest
// largest distance of any entry, in index order.
int find_nearby_colors(jpeg_decompress_object *object, two_pass_quantizer *self,
                       const update_box_corners &box, int32_t *mindist,
                       jpeg_sample *candidates) {
  const int colors = object->actual_colors;
  int centre[3];
  for (int k = 0; k < 3; ++k) centre[k] = (box.minimum[k] + box.maximum[k]) >> 1;
  int32_t minmax = 2147483647;
  for (int i = 0; i < colors; ++i) {
    int32_t low = 0, high = 0;
    for (int k = 0; k < 3; ++k) {
      const int32_t x = self->clamped_colormap[k][i];
      const int32_t lo = box.minimum[k], hi = box.maximum[k];
      int32_t near_edge = 0, far_edge;
      if (x < lo) {
        near_edge = (x - lo) * scale[k];
        far_edge = (x - hi) * scale[k];
      } else if (x > hi) {
        near_edge = (x - hi) * scale[k];
        far_edge = (x - lo) * scale[k];
      } else {
        far_edge = (x <= centre[k] ? x - hi : x - lo) * scale[k];
      }
      low += near_edge * near_edge;
      high += far_edge * far_edge;
    }
    mindist[i] = low;
    if (high < minmax) minmax = high;
  }
  int count = 0;
  for (int i = 0; i < colors; ++i)
    if (mindist[i] <= minmax) candidates[count++] = static_cast<jpeg_sample>(i);
  return count;
}

// Nearest candidate for each of the 128 cells (axis 0 outermost, axis 2
// innermost), by incrementally updated distances from each cell centre; a
// later candidate must be strictly nearer.
void find_best_colors(two_pass_quantizer *self, const update_box_corners &box,
                      const jpeg_sample *candidates, int candidate_count, jpeg_sample *best) {
  constexpr int box_total = box_cells[0] * box_cells[1] * box_cells[2];
  int32_t best_distance[box_total];
  for (int i = 0; i < box_total; ++i) best_distance[i] = 2147483647;
  int32_t step[3];
  for (int k = 0; k < 3; ++k) step[k] = (1 << shift[k]) * scale[k];
  for (int i = 0; i < candidate_count; ++i) {
    const int color = candidates[i];
    int32_t offset[3], increment[3];
    for (int k = 0; k < 3; ++k) {
      offset[k] = (box.minimum[k] - self->clamped_colormap[k][color]) * scale[k];
      increment[k] = offset[k] * 2 * step[k] + step[k] * step[k];
    }
    int32_t distance0 = offset[0] * offset[0] + offset[1] * offset[1] + offset[2] * offset[2];
    int32_t increment0 = increment[0];
    int cell = 0;
    for (int i0 = 0; i0 < box_cells[0]; ++i0) {
      int32_t distance1 = distance0, increment1 = increment[1];
      for (int i1 = 0; i1 < box_cells[1]; ++i1) {
        int32_t distance2 = distance1, increment2 = increment[2];
        for (int i2 = 0; i2 < box_cells[2]; ++i2, ++cell) {
          if (distance2 < best_distance[cell]) {
            best_distance[cell] = distance2;
            best[cell] = static_cast<jpeg_sample>(color);
          }
          distance2 += increment2;
          increment2 += 2 * step[2] * step[2];
        }
        distance1 += increment1;
        increment1 += 2 * step[1] * step[1];
      }
      distance0 += increment0;
      increment0 += 2 * step[0] * step[0];
    }
  }
}

// Fills the nearest-colour cache for the 4 x 8 x 4 cells of the update box
// that holds cell (c0, c1, c2).
void fill_inverse_cmap(jpeg_decompress_object *object, two_pass_quantizer *self, int c0, int c1,
                       int c2) {
  const int first[3] = {(c0 >> box_bits[0]) << box_bits[0], (c1 >> box_bits[1]) << box_bits[1],
                        (c2 >> box_bits[2]) << box_bits[2]};
  update_box_corners box;
  for (int k = 0; k < 3; ++k) {
    box.minimum[k] = (first[k] << shift[k]) + ((1 << shift[k]) >> 1);
    box.maximum[k] = box.minimum[k] + (1 << (shift[k] + box_bits[k])) - (1 << shift[k]);
  }
  int32_t mindist[max_colormap_colors];
  jpeg_sample candidates[max_colormap_colors];
  const int candidate_count = find_nearby_colors(object, self, box, mindist, candidates);
  jpeg_sample best[box_cells[0] * box_cells[1] * box_cells[2]];
  find_best_colors(self, box, candidates, candidate_count, best);
  int cell = 0;
  for (int i0 = 0; i0 < box_cells[0]; ++i0)
    for (int i1 = 0; i1 < box_cells[1]; ++i1)
      for (int i2 = 0; i2 < box_cells[2]; ++i2, ++cell)
        *cell_at(self, first[0] + i0, first[1] + i1, first[2] + i2) =
            static_cast<hist_cell>(best[cell] + 1);
}

// ---- Second pass ------------------------------------------------------------------------

void pass2_no_dither(jpeg_decompress_object *object, jpeg_sample_array input_rows,
                     jpeg_sample_array output_rows, int row_count) {
  two_pass_quantizer *self = quantizer_of(object);
  const uint32_t width = object->output_columns;
  for (int row = 0; row < row_count; ++row) {
    const jpeg_sample *in = input_rows[row];
    jpeg_sample *out = output_rows[row];
    for (uint32_t col = 0; col < width; ++col, in += 3) {
      const int c0 = in[0] >> shift[0], c1 = in[1] >> shift[1], c2 = in[2] >> shift[2];
      hist_cell *cell = cell_at(self, c0, c1, c2);
      if (*cell == 0) fill_inverse_cmap(object, self, c0, c1, c2);
      out[col] = static_cast<jpeg_sample>(*cell - 1);
    }
  }
}

// Floyd-Steinberg with the error limited by error_limit_table (large errors
// are damped, so that edges do not smear). The error row holds, per column
// and component, the sums for the row below in 1/16 units, with a dummy
// column at each end; running sums stay in 32 bits.
void pass2_fs_dither(jpeg_decompress_object *object, jpeg_sample_array input_rows,
                     jpeg_sample_array output_rows, int row_count) {
  two_pass_quantizer *self = quantizer_of(object);
  const uint32_t width = object->output_columns;
  const jpeg_sample *clamp = object->clamp_table;
  const int32_t *limit = self->error_limit_table;
  const jpeg_sample_array map = self->clamped_colormap;
  for (int row = 0; row < row_count; ++row) {
    const jpeg_sample *in = input_rows[row];
    jpeg_sample *out = output_rows[row];
    fs_error_value *error = self->diffusion_errors;
    int step;  // direction of travel, in pixels
    if (self->odd_row) {
      in += static_cast<size_t>(width - 1) * 3;
      out += width - 1;
      error += (static_cast<size_t>(width) + 1) * 3;
      step = -1;
      self->odd_row = 0;
    } else {
      step = 1;
      self->odd_row = 1;
    }
    const ptrdiff_t entry_step = static_cast<ptrdiff_t>(step) * 3;
    int32_t cur[3] = {0, 0, 0}, below[3] = {0, 0, 0}, below_prev[3] = {0, 0, 0};
    for (uint32_t col = 0; col < width; ++col) {
      int value[3];
      for (int k = 0; k < 3; ++k) {
        int32_t c = (cur[k] + static_cast<int32_t>(error[entry_step + k]) + 8) >> 4;
        c = limit[c];
        value[k] = clamp[c + in[k]];
      }
      const int c0 = value[0] >> shift[0], c1 = value[1] >> shift[1], c2 = value[2] >> shift[2];
      hist_cell *cell = cell_at(self, c0, c1, c2);
      if (*cell == 0) fill_inverse_cmap(object, self, c0, c1, c2);
      const int index = *cell - 1;
      *out = static_cast<jpeg_sample>(index);
      for (int k = 0; k < 3; ++k) {
        const int32_t err = value[k] - map[k][index];
        error[k] = static_cast<fs_error_value>(below_prev[k] + 3 * err);
        below_prev[k] = below[k] + 5 * err;
        below[k] = err;
        cur[k] = 7 * err;
      }
      in += entry_step;
      out += step;
      error += entry_step;
    }
    for (int k = 0; k < 3; ++k) error[k] = static_cast<fs_error_value>(below_prev[k]);
  }
}

// ---- Pass control ------------------------------------------------------------------------

// The error transfer function: errors pass unchanged up to step, rise at half
// speed up to 3 x step and are capped at 2 x step beyond, with step =
// (max + 1) / 16 (16 in the 8-bit build, 256 in the 12-bit build).
void init_error_limit(jpeg_decompress_object *object, two_pass_quantizer *self) {
  int32_t *table = static_cast<int32_t *>(object->memory_manager->alloc_small(
      jcommon(object), image_pool, (2 * jpeg_sample_max + 1) * sizeof(int32_t)));
  table += jpeg_sample_max;
  constexpr int32_t step = (jpeg_sample_max + 1) / 16;
  for (int32_t e = 0; e <= jpeg_sample_max; ++e) {
    const int32_t limited = e < step ? e : e < 3 * step ? step + (e - step) / 2 : 2 * step;
    table[e] = limited;
    table[-e] = -limited;
  }
  self->error_limit_table = table;
}

size_t diffusion_bytes(const jpeg_decompress_object *object) {
  return (static_cast<size_t>(object->output_columns) + 2) * 3 * sizeof(fs_error_value);
}

void start_pass_2_quant(jpeg_decompress_object *object, jpeg_boolean is_prescan) {
  two_pass_quantizer *self = quantizer_of(object);
  // Ordered dither is not offered here.
  if (object->dither_kind != dither_off) object->dither_kind = dither_error_diffusion;
  if (is_prescan) {
    self->pub.color_quantize = prescan_quantize;
    self->pub.finish_pass = finish_pass1;
    self->histogram_needs_clearing = 1;
  } else {
    const bool diffuse = object->dither_kind == dither_error_diffusion;
    self->pub.color_quantize = diffuse ? pass2_fs_dither : pass2_no_dither;
    self->pub.finish_pass = finish_pass2;
    const int32_t colors = object->actual_colors;
    if (colors < 1) jerror_exit(object, ERR_QUANTIZE_FEWER_COLORS, 1);
    if (colors > max_colormap_colors) jerror_exit(object, ERR_QUANTIZE_MORE_COLORS, max_colormap_colors);
    for (int k = 0; k < 3; ++k)
      for (int32_t i = 0; i < colors; ++i) {
        const int value = object->colormap[k][i];
        self->clamped_colormap[k][i] = static_cast<jpeg_sample>(
            value < 0 ? 0 : value > jpeg_sample_max ? jpeg_sample_max : value);
      }
    if (diffuse) {
      if (self->diffusion_errors == nullptr)
        self->diffusion_errors = static_cast<fs_error_value *>(object->memory_manager->alloc_large(
            jcommon(object), image_pool, diffusion_bytes(object)));
      std::memset(self->diffusion_errors, 0, diffusion_bytes(object));
      if (self->error_limit_table == nullptr) init_error_limit(object, self);
      self->odd_row = 0;
    }
  }
  if (self->histogram_needs_clearing) {
    for (int c0 = 0; c0 < cells[0]; ++c0)
      std::memset(self->color_histogram[c0], 0, sizeof(hist_plane));
    self->histogram_needs_clearing = 0;
  }
}

// A new colormap from the host: the cached nearest colours are stale.
void new_color_map_2_quant(jpeg_decompress_object *object) {
  quantizer_of(object)->histogram_needs_clearing = 1;
}

}  // namespace

void jinit_2pass_quantizer(jpeg_decompress_object *object) {
  jpeg_memory_manager *memory = object->memory_manager;
  two_pass_quantizer *self = static_cast<two_pass_quantizer *>(
      memory->alloc_small(jcommon(object), image_pool, sizeof(two_pass_quantizer)));
  std::memset(self, 0, sizeof *self);
  object->color_quantizer = &self->pub;
  self->pub.start_pass = start_pass_2_quant;
  self->pub.color_quantize = prescan_quantize;
  self->pub.finish_pass = finish_pass1;
  self->pub.new_color_map = new_color_map_2_quant;
  self->diffusion_errors = nullptr;
  self->error_limit_table = nullptr;

  if (object->output_color_channels != 3) jerror_exit(object, ERR_NOT_IMPLEMENTED_YET);

  self->color_histogram = static_cast<hist_plane **>(
      memory->alloc_small(jcommon(object), image_pool, cells[0] * sizeof(hist_plane *)));
  for (int c0 = 0; c0 < cells[0]; ++c0)
    self->color_histogram[c0] = static_cast<hist_plane *>(
        memory->alloc_large(jcommon(object), image_pool, sizeof(hist_plane)));
  self->histogram_needs_clearing = 1;
  self->clamped_colormap =
      memory->alloc_sarray(jcommon(object), image_pool, max_colormap_colors, 3);

  if (object->allow_2pass_quant) {
    const int32_t desired = object->desired_colors;
    if (desired < 8) jerror_exit(object, ERR_QUANTIZE_FEWER_COLORS, 8);
    if (desired > max_colormap_colors)
      jerror_exit(object, ERR_QUANTIZE_MORE_COLORS, max_colormap_colors);
    self->saved_colormap = memory->alloc_sarray(jcommon(object), image_pool,
                                                static_cast<uint32_t>(desired), 3);
    self->wanted_colors = desired;
  } else {
    self->saved_colormap = nullptr;
  }

  if (object->dither_kind != dither_off) object->dither_kind = dither_error_diffusion;
  if (object->dither_kind == dither_error_diffusion) {
    self->diffusion_errors = static_cast<fs_error_value *>(
        memory->alloc_large(jcommon(object), image_pool, diffusion_bytes(object)));
    init_error_limit(object, self);
  }
}

const int32_t *jquant2_error_limit_table(jpeg_decompress_object *object) {
  return quantizer_of(object)->error_limit_table;
}
