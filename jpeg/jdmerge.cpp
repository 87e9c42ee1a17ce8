// Merged upsampler: for YCbCr (or big-gamut YCC) with luminance sampled 2x1
// or 2x2 and both chroma components 1x1, doubles the chroma and converts to
// RGB in one step, without an intermediate buffer. Each pair of output
// columns shares one chroma sample; its three chroma terms are worked out
// once and added to every luminance sample of the pair (two, or four when
// two luminance rows share one chroma row).
//
// Two rows come out of each 2x2 row group; a caller that takes one row at a
// time gets the second from held_row on its next call.
#include "dctcodec_internal.h"

namespace {

struct merged_upsampler {
  upsampler_module pub;  // start_pass, upsample, context_rows_needed
  merged_row_routine row_routine;
  ycc_rgb_tables tables;       // cr_to_r, cb_to_b, cr_to_g, cb_to_g
  jpeg_sample_row held_row;    // spare output row (2x2 only, else null)
  jpeg_boolean held_row_full;  // held_row holds a row not yet delivered
  uint32_t row_samples;        // output_columns x output_color_channels
  uint32_t rows_remaining;     // image rows still to produce in this pass
  jpeg_boolean big_gamut;      // which constants the vector kernel uses
};

merged_upsampler *merged_of(jpeg_decompress_object *object) {
  return reinterpret_cast<merged_upsampler *>(object->upsampler);
}

// The three chroma terms of one chroma sample pair through the tables.
struct pair_terms {
  int red, green, blue;
};
inline pair_terms terms_of(const ycc_rgb_tables &t, int cb, int cr) {
  return {t.cr_to_r[cr], static_cast<int>((t.cb_to_g[cb] + t.cr_to_g[cr]) >> 16), t.cb_to_b[cb]};
}
inline void put_pixel(const jpeg_sample *clamp, int luma, const pair_terms &k, jpeg_sample *out) {
  out[0] = clamp[luma + k.red];
  out[1] = clamp[luma + k.green];
  out[2] = clamp[luma + k.blue];
}

// Pixels 0 .. columns - 1 of luminance row y0 (and of y1 into out1 when
// two_rows), pixel i with chroma sample i / 2, through the tables. An odd
// last pixel takes the last luminance sample with the next chroma sample.
template <bool two_rows>
void merged_rows(const ycc_rgb_tables &t, const jpeg_sample *clamp, const jpeg_sample *y0,
                 const jpeg_sample *y1, const jpeg_sample *cb, const jpeg_sample *cr,
                 jpeg_sample *out0, jpeg_sample *out1, uint32_t columns) {
  const uint32_t pairs = columns / 2;
  for (uint32_t p = 0; p < pairs;
       ++p, y0 += 2, y1 += two_rows ? 2 : 0, out0 += 6, out1 += two_rows ? 6 : 0) {
    const pair_terms k = terms_of(t, cb[p], cr[p]);
    put_pixel(clamp, y0[0], k, out0);
    put_pixel(clamp, y0[1], k, out0 + 3);
    if (two_rows) {
      put_pixel(clamp, y1[0], k, out1);
      put_pixel(clamp, y1[1], k, out1 + 3);
    }
  }
  if (columns & 1) {
    const pair_terms k = terms_of(t, cb[pairs], cr[pairs]);
    put_pixel(clamp, y0[0], k, out0);
    if (two_rows) put_pixel(clamp, y1[0], k, out1);
  }
}

// Row group g of a 2x1 stream: luminance row g, chroma row g (plain).
void h2v1_merged_upsample(jpeg_decompress_object *object, jpeg_sample_image input, uint32_t g,
                          jpeg_sample_array output_rows) {
  merged_rows<false>(merged_of(object)->tables, object->clamp_table, input[0][g], nullptr,
                     input[1][g], input[2][g], output_rows[0], nullptr, object->output_columns);
}

// Row group g of a 2x2 stream: luminance rows 2g and 2g + 1, chroma row g
// (plain).
void h2v2_merged_upsample(jpeg_decompress_object *object, jpeg_sample_image input, uint32_t g,
                          jpeg_sample_array output_rows) {
  merged_rows<true>(merged_of(object)->tables, object->clamp_table, input[0][2 * g],
                    input[0][2 * g + 1], input[1][g], input[2][g], output_rows[0], output_rows[1],
                    object->output_columns);
}

#if DCTCODEC_YCC_SIMD
// The same, whole blocks of 16 pixels by the vector kernel first.
template <bool two_rows>
void merged_rows_fast(const merged_upsampler *self, const jpeg_sample *clamp, const jpeg_sample *y0,
                      const jpeg_sample *y1, const jpeg_sample *cb, const jpeg_sample *cr,
                      jpeg_sample *out0, jpeg_sample *out1, uint32_t columns) {
  const uint32_t done = jpeg_ycc_rgb_merged_simd(self->big_gamut, y0, two_rows ? y1 : nullptr, cb,
                                                 cr, out0, out1, columns);
  const size_t skip = 3 * static_cast<size_t>(done);
  merged_rows<two_rows>(self->tables, clamp, y0 + done, two_rows ? y1 + done : nullptr,
                        cb + done / 2, cr + done / 2, out0 + skip, two_rows ? out1 + skip : nullptr,
                        columns - done);
}

// The installed row routines where the vector kernel exists.
void h2v1_merged_upsample_fast(jpeg_decompress_object *object, jpeg_sample_image input, uint32_t g,
                               jpeg_sample_array output_rows) {
  merged_rows_fast<false>(merged_of(object), object->clamp_table, input[0][g], nullptr, input[1][g],
                          input[2][g], output_rows[0], nullptr, object->output_columns);
}

void h2v2_merged_upsample_fast(jpeg_decompress_object *object, jpeg_sample_image input, uint32_t g,
                               jpeg_sample_array output_rows) {
  merged_rows_fast<true>(merged_of(object), object->clamp_table, input[0][2 * g],
                         input[0][2 * g + 1], input[1][g], input[2][g], output_rows[0],
                         output_rows[1], object->output_columns);
}
constexpr merged_row_routine installed_h2v1 = h2v1_merged_upsample_fast;
constexpr merged_row_routine installed_h2v2 = h2v2_merged_upsample_fast;
#else
constexpr merged_row_routine installed_h2v1 = h2v1_merged_upsample;
constexpr merged_row_routine installed_h2v2 = h2v2_merged_upsample;
#endif

void start_pass_merged_upsample(jpeg_decompress_object *object) {
  merged_upsampler *self = merged_of(object);
  self->held_row_full = 0;
  self->rows_remaining = object->output_rows;
}

// One output row per row group. With no room left, or no image row left to
// make, nothing is written and no counter moves.
void merged_1v_upsample(jpeg_decompress_object *object, jpeg_sample_image input,
                        uint32_t *in_group_counter, uint32_t, jpeg_sample_array output_rows,
                        uint32_t *out_row_counter, uint32_t out_rows_available) {
  merged_upsampler *self = merged_of(object);
  if (*out_row_counter >= out_rows_available || self->rows_remaining == 0) return;
  self->row_routine(object, input, *in_group_counter, output_rows + *out_row_counter);
  (*out_row_counter)++;
  (*in_group_counter)++;
  self->rows_remaining--;
}

// Two output rows per row group; when the caller has room for one only, the
// second goes to held_row and is delivered first on the next call. With no
// room left nothing is written and no counter moves.
void merged_2v_upsample(jpeg_decompress_object *object, jpeg_sample_image input,
                        uint32_t *in_group_counter, uint32_t, jpeg_sample_array output_rows,
                        uint32_t *out_row_counter, uint32_t out_rows_available) {
  merged_upsampler *self = merged_of(object);
  if (*out_row_counter >= out_rows_available) return;
  uint32_t n;
  if (self->held_row_full) {
    jcopy_sample_rows(&self->held_row, 0, output_rows, static_cast<int>(*out_row_counter), 1,
                      self->row_samples);
    n = 1;
    self->held_row_full = 0;
  } else if (self->rows_remaining == 1) {
    // The image's last row opens its row group: the group's second luminance
    // row lies below the image, where the decoder may have written nothing
    // (the component's blocks end with the image), so only this row is made.
    const uint32_t g = *in_group_counter;
    merged_rows<false>(self->tables, object->clamp_table, input[0][2 * g], nullptr, input[1][g],
                       input[2][g], output_rows[*out_row_counter], nullptr, object->output_columns);
    n = 1;
  } else {
    if (self->rows_remaining == 0) return;
    n = 2;
    if (self->rows_remaining < n) n = self->rows_remaining;
    if (out_rows_available - *out_row_counter < n) n = out_rows_available - *out_row_counter;
    jpeg_sample_row rows[2] = {output_rows[*out_row_counter],
                               n == 2 ? output_rows[*out_row_counter + 1] : self->held_row};
    self->row_routine(object, input, *in_group_counter, rows);
    if (n == 1) self->held_row_full = 1;
  }
  *out_row_counter += n;
  self->rows_remaining -= n;
  if (!self->held_row_full) (*in_group_counter)++;
}

}  // namespace

merged_row_routine merged_plain_row_routine(jpeg_boolean two_rows) {
  return two_rows ? h2v2_merged_upsample : h2v1_merged_upsample;
}

void merged_set_row_routine(jpeg_decompress_object *object, merged_row_routine routine) {
  merged_of(object)->row_routine = routine;
}

void jinit_merged_upsampler(jpeg_decompress_object *object) {
  merged_upsampler *self = static_cast<merged_upsampler *>(
      object->memory_manager->alloc_small(jcommon(object), image_pool, sizeof(merged_upsampler)));
  std::memset(self, 0, sizeof *self);
  object->upsampler = &self->pub;
  self->pub.start_pass = start_pass_merged_upsample;
  self->pub.context_rows_needed = 0;
  self->row_samples = object->output_columns * static_cast<uint32_t>(object->output_color_channels);

  if (object->max_v_sampling == 2) {
    self->pub.upsample = merged_2v_upsample;
    self->row_routine = installed_h2v2;
    self->held_row = static_cast<jpeg_sample_row>(object->memory_manager->alloc_large(
        jcommon(object), image_pool, static_cast<size_t>(self->row_samples) * sizeof(jpeg_sample)));
  } else {
    self->pub.upsample = merged_1v_upsample;
    self->row_routine = installed_h2v1;
    self->held_row = nullptr;
  }
  self->big_gamut = object->stream_colorspace == colorspace_ycc_jfif2;
  jpeg_build_ycc_rgb_tables(object, self->big_gamut, &self->tables);
}
