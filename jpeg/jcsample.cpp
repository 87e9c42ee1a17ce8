// Downsampler: reduces each component from the colour converter's
// full-resolution rows to its own sampling grid, one row group at a time,
// and pads every output row on the right to the component's block width.
// Optional smoothing blends each sample with its eight neighbours; it needs
// the rows above and below the row group (the preprocessing controller's
// context mode).
#include "dctcodec_internal.h"
#if DCTCODEC_COMPRESS_SIMD
#include <emmintrin.h>
#endif

namespace {

typedef void (*downsample_routine)(jpeg_compress_object *object,
                                   jpeg_component_record *component,
                                   jpeg_sample_array input_rows, jpeg_sample_array output_rows);

struct downsampler {
  downsampler_module pub;
  downsample_routine component_methods[component_limit];
  int32_t group_rows[component_limit];  // output rows per row group
  uint8_t h_factors[component_limit];   // int_downsample's reduction
  uint8_t v_factors[component_limit];
};

downsampler *downsampler_of(jpeg_compress_object *object) {
  return reinterpret_cast<downsampler *>(object->downsampler);
}

// Samples input_columns .. width - 1 of each row set to the row's last real
// sample; nothing when width <= input_columns.
void expand_right_edge(jpeg_sample_array rows, int first_row, int row_count,
                       uint32_t input_columns, uint32_t width) {
  if (width <= input_columns) return;
  for (int r = first_row; r < first_row + row_count; ++r) {
    jpeg_sample *row = rows[r];
    const jpeg_sample last = row[input_columns - 1];
    for (uint32_t c = input_columns; c < width; ++c) row[c] = last;
  }
}

uint32_t output_columns(const jpeg_component_record *component) {
  return component->block_columns * static_cast<uint32_t>(component->dct_h_size);
}

void start_pass_downsample(jpeg_compress_object *) {}

void sep_downsample(jpeg_compress_object *object, jpeg_sample_image input_buffers,
                    uint32_t input_row, jpeg_sample_image output_arrays, uint32_t output_group) {
  downsampler *self = downsampler_of(object);
  for (int ci = 0; ci < object->component_count; ++ci) {
    self->component_methods[ci](object, &object->components[ci], input_buffers[ci] + input_row,
                                output_arrays[ci] + output_group * self->group_rows[ci]);
  }
}

// 1:1: copy, then pad.
void fullsize_downsample(jpeg_compress_object *object, jpeg_component_record *component,
                         jpeg_sample_array input_rows, jpeg_sample_array output_rows) {
  const int rows = object->max_v_sampling;
  jcopy_sample_rows(input_rows, 0, output_rows, 0, rows, object->image_columns);
  expand_right_edge(output_rows, 0, rows, object->image_columns, output_columns(component));
}

// 2:1 horizontally: pairs averaged with a bias alternating 0, 1 along the row.
[[maybe_unused]] void h2v1_downsample(jpeg_compress_object *object, jpeg_component_record *component,
                     jpeg_sample_array input_rows, jpeg_sample_array output_rows) {
  const uint32_t out_columns = output_columns(component);
  const int rows = object->max_v_sampling;
  expand_right_edge(input_rows, 0, rows, object->image_columns, out_columns * 2);
  for (int r = 0; r < rows; ++r) {
    const jpeg_sample *in = input_rows[r];
    jpeg_sample *out = output_rows[r];
    for (uint32_t c = 0; c < out_columns; ++c)
      out[c] = static_cast<jpeg_sample>((in[2 * c] + in[2 * c + 1] + static_cast<int>(c & 1)) >> 1);
  }
}

// 2:1 both ways: 2x2 squares averaged with a bias alternating 1, 2.
[[maybe_unused]] void h2v2_downsample(jpeg_compress_object *object, jpeg_component_record *component,
                     jpeg_sample_array input_rows, jpeg_sample_array output_rows) {
  const uint32_t out_columns = output_columns(component);
  const int rows = object->max_v_sampling;
  expand_right_edge(input_rows, 0, rows, object->image_columns, out_columns * 2);
  for (int r = 0; 2 * r < rows; ++r) {
    const jpeg_sample *in0 = input_rows[2 * r];
    const jpeg_sample *in1 = input_rows[2 * r + 1];
    jpeg_sample *out = output_rows[r];
    for (uint32_t c = 0; c < out_columns; ++c) {
      const int bias = 1 + static_cast<int>(c & 1);
      out[c] = static_cast<jpeg_sample>(
          (in0[2 * c] + in0[2 * c + 1] + in1[2 * c] + in1[2 * c + 1] + bias) >> 2);
    }
  }
}

#if DCTCODEC_COMPRESS_SIMD
// SSE2 forms of the two: 16 output samples at a time, each 16-bit lane
// holding one input pair (low byte the left sample); the rest of the row
// as above. Output blocks start at even columns, so the bias lanes repeat.
inline __m128i pair_sums(__m128i v) {
  return _mm_add_epi16(_mm_and_si128(v, _mm_set1_epi16(0xFF)), _mm_srli_epi16(v, 8));
}

inline __m128i load16(const jpeg_sample *p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

void h2v1_downsample_sse2(jpeg_compress_object *object, jpeg_component_record *component,
                          jpeg_sample_array input_rows, jpeg_sample_array output_rows) {
  const uint32_t out_columns = output_columns(component);
  const int rows = object->max_v_sampling;
  expand_right_edge(input_rows, 0, rows, object->image_columns, out_columns * 2);
  const __m128i bias = _mm_setr_epi16(0, 1, 0, 1, 0, 1, 0, 1);
  for (int r = 0; r < rows; ++r) {
    const jpeg_sample *in = input_rows[r];
    jpeg_sample *out = output_rows[r];
    uint32_t c = 0;
    for (; c + 16 <= out_columns; c += 16) {
      const __m128i lo = _mm_srli_epi16(_mm_add_epi16(pair_sums(load16(in + 2 * c)), bias), 1);
      const __m128i hi =
          _mm_srli_epi16(_mm_add_epi16(pair_sums(load16(in + 2 * c + 16)), bias), 1);
      _mm_storeu_si128(reinterpret_cast<__m128i *>(out + c), _mm_packus_epi16(lo, hi));
    }
    for (; c < out_columns; ++c)
      out[c] = static_cast<jpeg_sample>((in[2 * c] + in[2 * c + 1] + static_cast<int>(c & 1)) >> 1);
  }
}

void h2v2_downsample_sse2(jpeg_compress_object *object, jpeg_component_record *component,
                          jpeg_sample_array input_rows, jpeg_sample_array output_rows) {
  const uint32_t out_columns = output_columns(component);
  const int rows = object->max_v_sampling;
  expand_right_edge(input_rows, 0, rows, object->image_columns, out_columns * 2);
  const __m128i bias = _mm_setr_epi16(1, 2, 1, 2, 1, 2, 1, 2);
  for (int r = 0; 2 * r < rows; ++r) {
    const jpeg_sample *in0 = input_rows[2 * r];
    const jpeg_sample *in1 = input_rows[2 * r + 1];
    jpeg_sample *out = output_rows[r];
    uint32_t c = 0;
    for (; c + 16 <= out_columns; c += 16) {
      __m128i half[2];
      for (int h = 0; h < 2; ++h) {
        const uint32_t at = 2 * c + 16 * static_cast<uint32_t>(h);
        const __m128i sums = _mm_add_epi16(pair_sums(load16(in0 + at)), pair_sums(load16(in1 + at)));
        half[h] = _mm_srli_epi16(_mm_add_epi16(sums, bias), 2);
      }
      _mm_storeu_si128(reinterpret_cast<__m128i *>(out + c), _mm_packus_epi16(half[0], half[1]));
    }
    for (; c < out_columns; ++c) {
      const int b = 1 + static_cast<int>(c & 1);
      out[c] = static_cast<jpeg_sample>(
          (in0[2 * c] + in0[2 * c + 1] + in1[2 * c] + in1[2 * c + 1] + b) >> 2);
    }
  }
}
#endif

// Any integer ratio: the h x v box averaged, rounded half up.
void int_downsample(jpeg_compress_object *object, jpeg_component_record *component,
                    jpeg_sample_array input_rows, jpeg_sample_array output_rows) {
  downsampler *self = downsampler_of(object);
  const int h = self->h_factors[component->index];
  const int v = self->v_factors[component->index];
  const long n = static_cast<long>(h) * v;
  const uint32_t out_columns = output_columns(component);
  const int rows = object->max_v_sampling;
  expand_right_edge(input_rows, 0, rows, object->image_columns,
                    out_columns * static_cast<uint32_t>(h));
  for (int r = 0; r * v < rows; ++r) {
    jpeg_sample *out = output_rows[r];
    for (uint32_t c = 0; c < out_columns; ++c) {
      long sum = 0;
      for (int dv = 0; dv < v; ++dv) {
        const jpeg_sample *in = input_rows[r * v + dv] + c * static_cast<uint32_t>(h);
        for (int dh = 0; dh < h; ++dh) sum += in[dh];
      }
      out[c] = static_cast<jpeg_sample>((sum + n / 2) / n);
    }
  }
}

// 1:1 with smoothing: the sample weighs 1 - s/128, each of its eight
// neighbours s/1024 (16 fraction bits: m = 65536 - 512 s, w = 64 s). The
// missing column beyond either edge is replaced by the edge column; a row of
// a single column uses that column on both sides.
void fullsize_smooth_downsample(jpeg_compress_object *object, jpeg_component_record *component,
                                jpeg_sample_array input_rows, jpeg_sample_array output_rows) {
  const uint32_t out_columns = output_columns(component);
  const int rows = object->max_v_sampling;
  const int64_t s = object->input_smoothing;
  const int64_t member = 65536 - 512 * s;
  const int64_t neighbour = 64 * s;
  expand_right_edge(input_rows, -1, rows + 2, object->image_columns, out_columns);
  for (int r = 0; r < rows; ++r) {
    const jpeg_sample *above = input_rows[r - 1];
    const jpeg_sample *in = input_rows[r];
    const jpeg_sample *below = input_rows[r + 1];
    jpeg_sample *out = output_rows[r];
    auto colsum = [&](uint32_t c) {
      return static_cast<int64_t>(above[c]) + in[c] + below[c];
    };
    for (uint32_t c = 0; c < out_columns; ++c) {
      const uint32_t left = c > 0 ? c - 1 : 0;
      const uint32_t right = c + 1 < out_columns ? c + 1 : c;
      const int64_t neighbours = colsum(left) + (colsum(c) - in[c]) + colsum(right);
      out[c] = static_cast<jpeg_sample>((in[c] * member + neighbours * neighbour + 32768) >> 16);
    }
  }
}

// 2:1 both ways with smoothing: the four members weigh m = 16384 - 80 s, the
// eight side neighbours 2 w and the four corners w, w = 16 s; the weights add
// up to 65536 (4 m + 20 w).
void h2v2_smooth_downsample(jpeg_compress_object *object, jpeg_component_record *component,
                            jpeg_sample_array input_rows, jpeg_sample_array output_rows) {
  const uint32_t out_columns = output_columns(component);
  const int rows = object->max_v_sampling;
  const int64_t s = object->input_smoothing;
  const int64_t member = 16384 - 80 * s;
  const int64_t neighbour = 16 * s;
  expand_right_edge(input_rows, -1, rows + 2, object->image_columns, out_columns * 2);
  for (int r = 0; 2 * r < rows; ++r) {
    const jpeg_sample *a = input_rows[2 * r - 1];
    const jpeg_sample *i0 = input_rows[2 * r];
    const jpeg_sample *i1 = input_rows[2 * r + 1];
    const jpeg_sample *b = input_rows[2 * r + 2];
    jpeg_sample *out = output_rows[r];
    for (uint32_t c = 0; c < out_columns; ++c) {
      const uint32_t c0 = 2 * c, c1 = 2 * c + 1;
      const uint32_t left = c > 0 ? c0 - 1 : 0;
      const uint32_t right = c + 1 < out_columns ? c0 + 2 : c1;
      const int64_t members = static_cast<int64_t>(i0[c0]) + i0[c1] + i1[c0] + i1[c1];
      const int64_t sides = static_cast<int64_t>(a[c0]) + a[c1] + b[c0] + b[c1] + i0[left] +
                            i0[right] + i1[left] + i1[right];
      const int64_t corners = static_cast<int64_t>(a[left]) + a[right] + b[left] + b[right];
      out[c] = static_cast<jpeg_sample>(
          (members * member + (2 * sides + corners) * neighbour + 32768) >> 16);
    }
  }
}

}  // namespace

void jinit_downsampler(jpeg_compress_object *object) {
  // input_smoothing is a strength of 0..100: beyond about 128 the member
  // weight turns negative and the products overflow.
  if (object->input_smoothing < 0 || object->input_smoothing > 100)
    jerror_exit(object, ERR_NOT_IMPLEMENTED_YET);
  downsampler *self = static_cast<downsampler *>(object->memory_manager->alloc_small(
      jcommon(object), image_pool, sizeof(downsampler)));
  std::memset(self, 0, sizeof *self);
  object->downsampler = &self->pub;
  self->pub.start_pass = start_pass_downsample;
  self->pub.downsample = sep_downsample;
  self->pub.context_rows_needed = 0;
  if (object->ccir601_sampling) jerror_exit(object, ERR_CCIR601_SAMPLING);
  // The 2:1 routines: SSE2 with 8-bit samples.
#if DCTCODEC_COMPRESS_SIMD
  const downsample_routine fast_h2v1 = h2v1_downsample_sse2, fast_h2v2 = h2v2_downsample_sse2;
#else
  const downsample_routine fast_h2v1 = h2v1_downsample, fast_h2v2 = h2v2_downsample;
#endif

  const bool smoothing = object->input_smoothing != 0;
  bool smoothing_refused = false;
  for (int ci = 0; ci < object->component_count; ++ci) {
    const jpeg_component_record *component = &object->components[ci];
    const int h_out = component->h_sampling * component->dct_h_size / object->min_dct_h_size;
    const int v_out = component->v_sampling * component->dct_v_size / object->min_dct_v_size;
    const int h_in = object->max_h_sampling;
    const int v_in = object->max_v_sampling;
    self->group_rows[ci] = v_out;
    if (h_out <= 0 || v_out <= 0) jerror_exit(object, ERR_FRACTIONAL_SAMPLING);
    if (h_in == h_out && v_in == v_out) {
      if (smoothing) {
        self->component_methods[ci] = fullsize_smooth_downsample;
        self->pub.context_rows_needed = 1;
      } else {
        self->component_methods[ci] = fullsize_downsample;
      }
    } else if (h_in == 2 * h_out && v_in == v_out) {
      smoothing_refused = true;
      self->component_methods[ci] = fast_h2v1;
    } else if (h_in == 2 * h_out && v_in == 2 * v_out) {
      if (smoothing) {
        self->component_methods[ci] = h2v2_smooth_downsample;
        self->pub.context_rows_needed = 1;
      } else {
        self->component_methods[ci] = fast_h2v2;
      }
    } else if (h_in % h_out == 0 && v_in % v_out == 0) {
      smoothing_refused = true;
      self->component_methods[ci] = int_downsample;
      self->h_factors[ci] = static_cast<uint8_t>(h_in / h_out);
      self->v_factors[ci] = static_cast<uint8_t>(v_in / v_out);
    } else {
      jerror_exit(object, ERR_FRACTIONAL_SAMPLING);
    }
  }
  if (smoothing && smoothing_refused) jtrace(object, 0, TRACE_SMOOTHING_NOT_SUPPORTED);
}
