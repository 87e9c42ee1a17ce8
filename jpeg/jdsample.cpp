// Upsampler: takes one row group of every component and makes max_v_sampling
// full-size rows of each by replicating samples (no interpolating filter),
// then has the colour deconverter interleave them into output rows.
//
// Most upsampling already happened in the inverse DCT, which gives a
// subsampled component larger blocks where it can: a full-size component
// passes through untouched, its row list pointing at the main controller's
// rows, and a component whose output is not needed is skipped.
#include "dctcodec_internal.h"

namespace {

// Makes the full-size rows of one component's row group (input rows from the
// row group on) and points *output at them.
typedef void (*upsample_method)(jpeg_decompress_object *object, jpeg_component_record *component,
                                jpeg_sample_array input, jpeg_sample_array *output);

struct upsampler {
  upsampler_module pub;  // start_pass, upsample, context_rows_needed
  // Per component: the rows of the upsampled row group (its own buffer, the
  // input rows themselves, or null), and the method that makes them.
  jpeg_sample_array component_rows[component_limit];
  upsample_method component_methods[component_limit];
  int32_t next_output_row;  // next row of the row group to convert; max_v_sampling = empty
  uint32_t rows_remaining;  // image rows still to produce in this pass
  int32_t group_rows[component_limit];  // rows of one input row group
  uint8_t h_factors[component_limit];   // int_upsample's replication factors
  uint8_t v_factors[component_limit];
};

upsampler *upsampler_of(jpeg_decompress_object *object) {
  return reinterpret_cast<upsampler *>(object->upsampler);
}

void start_pass_upsample(jpeg_decompress_object *object) {
  upsampler *self = upsampler_of(object);
  self->next_output_row = object->max_v_sampling;
  self->rows_remaining = object->output_rows;
}

// Upsamples the next row group when the last one is used up, then converts
// as many of its rows as the image and the caller's room allow. With no room
// left nothing happens.
void sep_upsample(jpeg_decompress_object *object, jpeg_sample_image input,
                  uint32_t *in_group_counter, uint32_t, jpeg_sample_array output_rows,
                  uint32_t *out_row_counter, uint32_t out_rows_available) {
  upsampler *self = upsampler_of(object);
  if (*out_row_counter >= out_rows_available) return;
  const int32_t group_height = object->max_v_sampling;
  if (self->next_output_row >= group_height) {
    for (int ci = 0; ci < object->component_count; ++ci) {
      const size_t first =
          static_cast<size_t>(*in_group_counter) * static_cast<size_t>(self->group_rows[ci]);
      self->component_methods[ci](object, &object->components[ci], input[ci] + first,
                                  &self->component_rows[ci]);
    }
    self->next_output_row = 0;
  }
  uint32_t n = static_cast<uint32_t>(group_height - self->next_output_row);
  if (n > self->rows_remaining) n = self->rows_remaining;
  if (n > out_rows_available - *out_row_counter) n = out_rows_available - *out_row_counter;
  object->color_deconverter->convert(object, self->component_rows,
                                     static_cast<uint32_t>(self->next_output_row),
                                     output_rows + *out_row_counter, static_cast<int>(n));
  *out_row_counter += n;
  self->rows_remaining -= n;
  self->next_output_row += static_cast<int32_t>(n);
  if (self->next_output_row >= group_height) (*in_group_counter)++;
}

// A component whose output is not needed: the colour deconverter reads none
// of its rows.
void noop_upsample(jpeg_decompress_object *, jpeg_component_record *, jpeg_sample_array,
                   jpeg_sample_array *output) {
  *output = nullptr;
}

// A full-size component: its input rows serve as they are.
void fullsize_upsample(jpeg_decompress_object *, jpeg_component_record *, jpeg_sample_array input,
                       jpeg_sample_array *output) {
  *output = input;
}

// Every input sample written h times until columns samples are written (up
// to h - 1 more, inside the buffer rounded up to max_h_sampling).
template <int h>
inline void replicate_row(const jpeg_sample *in, jpeg_sample *out, uint32_t columns) {
  const uint32_t samples = (columns + h - 1) / h;
  for (uint32_t i = 0; i < samples; ++i, out += h)
    for (int k = 0; k < h; ++k) out[k] = in[i];
}

// 2:1 horizontally.
void h2v1_upsample(jpeg_decompress_object *object, jpeg_component_record *, jpeg_sample_array input,
                   jpeg_sample_array *output) {
  jpeg_sample_array out = *output;
  for (int r = 0; r < object->max_v_sampling; ++r)
    replicate_row<2>(input[r], out[r], object->output_columns);
}

// 2:1 both ways: input row i doubled into row 2i, then copied to 2i + 1.
void h2v2_upsample(jpeg_decompress_object *object, jpeg_component_record *, jpeg_sample_array input,
                   jpeg_sample_array *output) {
  jpeg_sample_array out = *output;
  for (int r = 0; r < object->max_v_sampling; r += 2) {
    replicate_row<2>(input[r / 2], out[r], object->output_columns);
    jcopy_sample_rows(out, r, out, r + 1, 1, object->output_columns);
  }
}

// Any whole factors: input row i written h times across into row i x v,
// which is then copied to the v - 1 rows below it.
void int_upsample(jpeg_decompress_object *object, jpeg_component_record *component,
                  jpeg_sample_array input, jpeg_sample_array *output) {
  const upsampler *self = upsampler_of(object);
  const int h = self->h_factors[component->index];
  const int v = self->v_factors[component->index];
  const uint32_t columns = object->output_columns;
  jpeg_sample_array out = *output;
  for (int r = 0, i = 0; r < object->max_v_sampling; r += v, ++i) {
    const jpeg_sample *in = input[i];
    jpeg_sample *row = out[r];
    for (uint32_t col = 0; col < columns; ++in)
      for (int k = 0; k < h; ++k) row[col++] = *in;
    if (v > 1) jcopy_sample_rows(out, r, out, r + 1, v - 1, columns);
  }
}

}  // namespace

void jinit_upsampler(jpeg_decompress_object *object) {
  upsampler *self = static_cast<upsampler *>(
      object->memory_manager->alloc_small(jcommon(object), image_pool, sizeof(upsampler)));
  std::memset(self, 0, sizeof *self);
  object->upsampler = &self->pub;
  self->pub.start_pass = start_pass_upsample;
  self->pub.upsample = sep_upsample;
  self->pub.context_rows_needed = 0;
  if (object->ccir601_sampling) jerror_exit(object, ERR_CCIR601_SAMPLING);

  const int out_h = object->max_h_sampling;
  const int out_v = object->max_v_sampling;
  for (int ci = 0; ci < object->component_count; ++ci) {
    const jpeg_component_record *component = &object->components[ci];
    const int in_h = component->h_sampling * component->dct_h_size / object->min_dct_h_size;
    const int in_v = component->v_sampling * component->dct_v_size / object->min_dct_v_size;
    self->group_rows[ci] = in_v;
    bool needs_buffer = true;
    if (!component->needed) {
      self->component_methods[ci] = noop_upsample;
      needs_buffer = false;
    } else if (in_h == out_h && in_v == out_v) {
      self->component_methods[ci] = fullsize_upsample;
      needs_buffer = false;
    } else if (2 * in_h == out_h && in_v == out_v) {
      self->component_methods[ci] = h2v1_upsample;
    } else if (2 * in_h == out_h && 2 * in_v == out_v) {
      self->component_methods[ci] = h2v2_upsample;
    } else if (in_h > 0 && in_v > 0 && out_h % in_h == 0 && out_v % in_v == 0) {
      self->component_methods[ci] = int_upsample;
      self->h_factors[ci] = static_cast<uint8_t>(out_h / in_h);
      self->v_factors[ci] = static_cast<uint8_t>(out_v / in_v);
    } else {
      jerror_exit(object, ERR_FRACTIONAL_SAMPLING);
    }
    if (needs_buffer)
      self->component_rows[ci] = object->memory_manager->alloc_sarray(
          jcommon(object), image_pool,
          static_cast<uint32_t>(jround_up(static_cast<long>(object->output_columns), out_h)),
          static_cast<uint32_t>(out_v));
  }
}
