// Test support for the decompression modules: a decompression object with a
// memory manager, component records and the range-limit table, made by hand
// so that one module (an inverse DCT, the upsampler, a controller) can be set
// up and driven alone.
//
//   DModuleFixture f;
//   f.Component(0, 2, 2);          // sampling 2x2, 8x8 blocks
//   f.Geometry(17, 13);            // image size; block counts and maxima follow
//   jpeg_sample_array rows = f.Rows(32, 16);
//   ASSERT_TRUE(f.Run([&] { jinit_upsampler(&f.object); }));
#ifndef DCTCODEC_TESTS_JPEG_D_MODULE_TEST_SUPPORT_H
#define DCTCODEC_TESTS_JPEG_D_MODULE_TEST_SUPPORT_H

#include <csetjmp>
#include <cstring>

#include "dctcodec_internal.h"
#include "jpeg_test_support.h"

struct DModuleFixture {
  JpegErrorTrap trap;
  jpeg_decompress_object object;
  jpeg_sample *range_table = nullptr;  // the whole sample_range_table

  DModuleFixture() {
    std::memset(&object, 0, sizeof object);
    object.error_manager = &trap.errors;
    object.is_decompress = 1;
    jinit_memory_mgr(jcommon(&object));
    object.state = state_decompress_header_done;
    object.components = static_cast<jpeg_component_record *>(object.memory_manager->alloc_small(
        jcommon(&object), object_pool, component_limit * sizeof(jpeg_component_record)));
    std::memset(object.components, 0, component_limit * sizeof(jpeg_component_record));
    object.block_size = 8;
    object.natural_order = jpeg_natural_order;
    object.last_coef_index = 63;
    object.sample_precision = jpeg_sample_bits;
    object.min_dct_h_size = 8;
    object.min_dct_v_size = 8;
    object.scale_numerator = 8;
    object.scale_denominator = 8;
    object.upscale_by_idct = 1;
    object.block_smoothing = 1;
    // The range-limit table: 2 x (max + 1) zeros, the identity, 2 x (max + 1)
    // copies of max; clamp_table points at the identity.
    constexpr int span = jpeg_sample_max + 1;
    range_table = static_cast<jpeg_sample *>(object.memory_manager->alloc_small(
        jcommon(&object), object_pool, sample_range_table_size * sizeof(jpeg_sample)));
    for (int i = 0; i < sample_range_table_size; ++i)
      range_table[i] = static_cast<jpeg_sample>(i < 2 * span ? 0 : i < 3 * span ? i - 2 * span
                                                                                : jpeg_sample_max);
    object.clamp_table = range_table + 2 * span;
  }
  ~DModuleFixture() { jpeg_destroy(jcommon(&object)); }
  DModuleFixture(const DModuleFixture &) = delete;
  DModuleFixture &operator=(const DModuleFixture &) = delete;

  // Component ci with its sampling and DCT size (8x8 unless given); needed.
  jpeg_component_record &Component(int ci, int h, int v, int dct_h = 8, int dct_v = 8) {
    jpeg_component_record &c = object.components[ci];
    c.index = ci;
    c.id = ci + 1;
    c.h_sampling = h;
    c.v_sampling = v;
    c.dct_h_size = dct_h;
    c.dct_v_size = dct_v;
    c.needed = 1;
    if (ci + 1 > object.component_count) object.component_count = ci + 1;
    return c;
  }

  // Image size, then the sampling maxima, each component's block and sampled
  // size and the iMCU row count, as the input controller and master control
  // set them (block size block_size, no further scaling).
  void Geometry(uint32_t columns, uint32_t rows) {
    object.image_columns = columns;
    object.image_rows = rows;
    object.max_h_sampling = 1;
    object.max_v_sampling = 1;
    for (int ci = 0; ci < object.component_count; ++ci) {
      if (object.components[ci].h_sampling > object.max_h_sampling)
        object.max_h_sampling = object.components[ci].h_sampling;
      if (object.components[ci].v_sampling > object.max_v_sampling)
        object.max_v_sampling = object.components[ci].v_sampling;
    }
    const uint64_t block = static_cast<uint64_t>(object.block_size);
    const uint64_t max_h = static_cast<uint64_t>(object.max_h_sampling);
    const uint64_t max_v = static_cast<uint64_t>(object.max_v_sampling);
    for (int ci = 0; ci < object.component_count; ++ci) {
      jpeg_component_record &c = object.components[ci];
      const uint64_t h = static_cast<uint64_t>(c.h_sampling);
      const uint64_t v = static_cast<uint64_t>(c.v_sampling);
      c.block_columns = static_cast<uint32_t>((columns * h + max_h * block - 1) / (max_h * block));
      c.block_rows = static_cast<uint32_t>((rows * v + max_v * block - 1) / (max_v * block));
      const uint64_t dh = static_cast<uint64_t>(c.dct_h_size);
      const uint64_t dv = static_cast<uint64_t>(c.dct_v_size);
      c.sampled_columns =
          static_cast<uint32_t>((columns * h * dh + max_h * block - 1) / (max_h * block));
      c.sampled_rows = static_cast<uint32_t>((rows * v * dv + max_v * block - 1) / (max_v * block));
    }
    object.imcu_row_count = static_cast<uint32_t>((rows + max_v * block - 1) / (max_v * block));
    const uint64_t k = static_cast<uint64_t>(object.min_dct_h_size);
    object.output_columns = static_cast<uint32_t>((columns * k + block - 1) / block);
    object.output_rows = static_cast<uint32_t>((rows * k + block - 1) / block);
  }

  // A quantization table of the given values (natural order) latched on
  // component ci, as the input controller latches it at the first scan.
  jpeg_quant_table *LatchQuantTable(int ci, const uint16_t values[64]) {
    jpeg_quant_table *table = static_cast<jpeg_quant_table *>(object.memory_manager->alloc_small(
        jcommon(&object), image_pool, sizeof(jpeg_quant_table)));
    std::memset(table, 0, sizeof *table);
    std::memcpy(table->values, values, sizeof table->values);
    object.components[ci].latched_quant_table = table;
    return table;
  }

  jpeg_sample_array Rows(uint32_t width, uint32_t rows) {
    return object.memory_manager->alloc_sarray(jcommon(&object), image_pool, width, rows);
  }

  // Runs body; false when it raised an error (trap.code, trap.params).
  template <typename Body>
  bool Run(Body body) {
    if (setjmp(trap.jump) == 0) {
      body();
      return true;
    }
    return false;
  }
};

#endif  // DCTCODEC_TESTS_JPEG_D_MODULE_TEST_SUPPORT_H
