// Preprocessing controller: runs the colour converter over the host's rows
// into one full-resolution buffer per component, pads the image at its
// bottom edge, and runs the downsampler once per row group into the main
// controller's buffer.
//
// When the downsampler smooths, it needs the row above and below each row
// group: the buffer then is a ring of three row groups (context mode), made of
// row pointers only, so that no sample row moves between groups. For g rows
// per group, each component's pointer list holds 5 g entries: entries
// g .. 4g - 1 are the real rows 0 .. 3g - 1, entries 0 .. g - 1 repeat the
// real rows 2g .. 3g - 1 and entries 4g .. 5g - 1 the real rows 0 .. g - 1;
// color_buffers[ci] points at entry g, so that index -1 names the ring's last
// row and index 3g its first.
#include "dctcodec_internal.h"

namespace {

struct prep_controller {
  c_prep_module pub;
  jpeg_sample_array color_buffers[component_limit];
  uint32_t image_rows_left;
  int32_t next_buffer_row;
  int32_t current_row_group;  // context mode
  int32_t next_buffer_stop;   // context mode
};

prep_controller *prep_of(jpeg_compress_object *object) {
  return reinterpret_cast<prep_controller *>(object->prep_controller);
}

// Row source of array copied into rows first .. last - 1 (in increasing order).
void replicate_row(jpeg_sample_array array, int source, int first, int last, uint32_t columns) {
  for (int row = first; row < last; ++row) jcopy_sample_rows(array, source, array, row, 1, columns);
}

// Converts the caller's rows from *in_row_counter on into color_buffers at
// next_buffer_row, as many as are there and fit before row stop, and
// advances the counters.
void convert_rows(jpeg_compress_object *object, prep_controller *prep,
                  jpeg_sample_array input_rows, uint32_t *in_row_counter,
                  uint32_t in_rows_available, int32_t stop) {
  uint32_t n = static_cast<uint32_t>(stop - prep->next_buffer_row);
  if (in_rows_available - *in_row_counter < n) n = in_rows_available - *in_row_counter;
  object->color_converter->convert(object, input_rows + *in_row_counter, prep->color_buffers,
                                   static_cast<uint32_t>(prep->next_buffer_row),
                                   static_cast<int>(n));
  *in_row_counter += n;
  prep->next_buffer_row += static_cast<int32_t>(n);
  prep->image_rows_left -= n;
}

void start_pass_prep(jpeg_compress_object *object, jpeg_buffer_mode mode) {
  prep_controller *prep = prep_of(object);
  if (mode != buffer_direct) jerror_exit(object, ERR_BOGUS_BUFFER_CONTROL_MODE);
  prep->image_rows_left = object->image_rows;
  prep->next_buffer_row = 0;
  prep->current_row_group = 0;
  prep->next_buffer_stop = 2 * object->max_v_sampling;
}

void pre_process_data(jpeg_compress_object *object, jpeg_sample_array input_rows,
                      uint32_t *in_row_counter, uint32_t in_rows_available,
                      jpeg_sample_image output_arrays, uint32_t *out_group_counter,
                      uint32_t out_groups_available) {
  prep_controller *prep = prep_of(object);
  const int g = object->max_v_sampling;
  while (*in_row_counter < in_rows_available && *out_group_counter < out_groups_available) {
    // 1-2. Convert what fits into the current row group.
    convert_rows(object, prep, input_rows, in_row_counter, in_rows_available, g);
    // 3. The image ended inside a row group: fill it with its last row.
    if (prep->image_rows_left == 0 && prep->next_buffer_row < g) {
      for (int ci = 0; ci < object->component_count; ++ci)
        replicate_row(prep->color_buffers[ci], prep->next_buffer_row - 1, prep->next_buffer_row,
                      g, object->image_columns);
      prep->next_buffer_row = g;
    }
    // 4. A full row group: downsample it.
    if (prep->next_buffer_row == g) {
      object->downsampler->downsample(object, prep->color_buffers, 0, output_arrays,
                                      *out_group_counter);
      prep->next_buffer_row = 0;
      (*out_group_counter)++;
    }
    // 5. The image ended before the iMCU row is full: repeat the last
    // downsampled row of each component.
    if (prep->image_rows_left == 0 && *out_group_counter < out_groups_available) {
      for (int ci = 0; ci < object->component_count; ++ci) {
        const jpeg_component_record *component = &object->components[ci];
        const int k = component->v_sampling * component->dct_v_size / object->min_dct_v_size;
        replicate_row(output_arrays[ci], static_cast<int>(*out_group_counter) * k - 1,
                      static_cast<int>(*out_group_counter) * k,
                      static_cast<int>(out_groups_available) * k,
                      component->block_columns * static_cast<uint32_t>(component->dct_h_size));
      }
      *out_group_counter = out_groups_available;
      break;
    }
  }
}

void pre_process_context(jpeg_compress_object *object, jpeg_sample_array input_rows,
                         uint32_t *in_row_counter, uint32_t in_rows_available,
                         jpeg_sample_image output_arrays, uint32_t *out_group_counter,
                         uint32_t out_groups_available) {
  prep_controller *prep = prep_of(object);
  const int g = object->max_v_sampling;
  const int ring_rows = 3 * g;
  while (*out_group_counter < out_groups_available) {
    if (*in_row_counter < in_rows_available) {
      // 1. Convert what fits up to the stop row.
      const bool first_rows = prep->image_rows_left == object->image_rows;
      convert_rows(object, prep, input_rows, in_row_counter, in_rows_available,
                   prep->next_buffer_stop);
      // The first rows of the image: the rows above it are copies of row 0.
      if (first_rows) {
        for (int ci = 0; ci < object->component_count; ++ci)
          for (int r = 1; r <= g; ++r)
            jcopy_sample_rows(prep->color_buffers[ci], 0, prep->color_buffers[ci], -r, 1,
                              object->image_columns);
      }
    } else {
      // 2. No more rows now: wait for them, or pad below the image.
      if (prep->image_rows_left != 0) return;
      if (prep->next_buffer_row < prep->next_buffer_stop) {
        for (int ci = 0; ci < object->component_count; ++ci)
          replicate_row(prep->color_buffers[ci], prep->next_buffer_row - 1,
                        prep->next_buffer_row, prep->next_buffer_stop, object->image_columns);
        prep->next_buffer_row = prep->next_buffer_stop;
      }
    }
    // 3. The group below the current one is complete: downsample.
    if (prep->next_buffer_row == prep->next_buffer_stop) {
      object->downsampler->downsample(object, prep->color_buffers,
                                      static_cast<uint32_t>(prep->current_row_group),
                                      output_arrays, *out_group_counter);
      (*out_group_counter)++;
      prep->current_row_group += g;
      if (prep->current_row_group >= ring_rows) prep->current_row_group = 0;
      if (prep->next_buffer_row >= ring_rows) prep->next_buffer_row = 0;
      prep->next_buffer_stop = prep->next_buffer_row + g;
    }
  }
}

// The ring of context mode: 3 g real rows per component behind 5 g pointers.
void create_context_buffer(jpeg_compress_object *object, prep_controller *prep) {
  jpeg_memory_manager *memory = object->memory_manager;
  const int g = object->max_v_sampling;
  jpeg_sample_row *pointers = static_cast<jpeg_sample_row *>(memory->alloc_small(
      jcommon(object), image_pool,
      static_cast<size_t>(object->component_count) * 5 * static_cast<size_t>(g) *
          sizeof(jpeg_sample_row)));
  for (int ci = 0; ci < object->component_count; ++ci) {
    const jpeg_component_record *component = &object->components[ci];
    const uint32_t width = static_cast<uint32_t>(
        static_cast<int64_t>(object->max_h_sampling) * object->min_dct_h_size *
        component->block_columns / component->h_sampling);
    jpeg_sample_array real = memory->alloc_sarray(jcommon(object), image_pool, width,
                                                  static_cast<uint32_t>(3 * g));
    jpeg_sample_row *list = pointers + static_cast<size_t>(ci) * 5 * g;
    for (int i = 0; i < 3 * g; ++i) list[g + i] = real[i];
    for (int i = 0; i < g; ++i) {
      list[i] = real[2 * g + i];
      list[4 * g + i] = real[i];
    }
    prep->color_buffers[ci] = list + g;
  }
}

}  // namespace

void jinit_c_prep_controller(jpeg_compress_object *object, jpeg_boolean full_buffer_wanted) {
  if (full_buffer_wanted) jerror_exit(object, ERR_BOGUS_BUFFER_CONTROL_MODE);
  jpeg_memory_manager *memory = object->memory_manager;
  prep_controller *prep = static_cast<prep_controller *>(
      memory->alloc_small(jcommon(object), image_pool, sizeof(prep_controller)));
  std::memset(prep, 0, sizeof *prep);
  object->prep_controller = &prep->pub;
  prep->pub.start_pass = start_pass_prep;
  if (object->downsampler->context_rows_needed) {
    prep->pub.pre_process_data = pre_process_context;
    create_context_buffer(object, prep);
  } else {
    prep->pub.pre_process_data = pre_process_data;
    for (int ci = 0; ci < object->component_count; ++ci) {
      const jpeg_component_record *component = &object->components[ci];
      const uint32_t width = static_cast<uint32_t>(
          static_cast<int64_t>(object->max_h_sampling) * object->min_dct_h_size *
          component->block_columns / component->h_sampling);
      prep->color_buffers[ci] = memory->alloc_sarray(jcommon(object), image_pool, width,
                                                     static_cast<uint32_t>(object->max_v_sampling));
    }
  }
}
