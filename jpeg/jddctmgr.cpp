// Inverse-DCT manager: picks each component's kernel by its scaled block size
// (and, for 8x8, by dct_algorithm) at the start of every output pass, and
// keeps each component's multiplier table in the form of that kernel's
// family, rebuilt only when the family changes.
#include "dctcodec_internal.h"

namespace {

// Room for 64 entries of the widest family: 256 bytes, or 512 in the 12-bit
// build, where the fast kernel's multipliers are 64-bit.
constexpr size_t widest(size_t a, size_t b) { return a > b ? a : b; }
constexpr size_t scale_table_size =
    64 * widest(widest(sizeof(int32_t), sizeof(fast_idct_multiplier)), sizeof(float));
static_assert(scale_table_size == (jpeg_sample_bits == 8 ? 256 : 512), "table size");

// The accurate kernel of every scaled size, by W x 256 + H; null for a size
// without one (8 x 8 is chosen by the algorithm instead).
inverse_dct_kernel scaled_kernel(int32_t w, int32_t h) {
  if (w < 1 || w > 16 || h < 1 || h > 16) return nullptr;
  switch (w * 256 + h) {
    case 1 * 256 + 1: return jpeg_idct_1x1;
    case 2 * 256 + 2: return jpeg_idct_2x2;
    case 3 * 256 + 3: return jpeg_idct_3x3;
    case 4 * 256 + 4: return jpeg_idct_4x4;
    case 5 * 256 + 5: return jpeg_idct_5x5;
    case 6 * 256 + 6: return jpeg_idct_6x6;
    case 7 * 256 + 7: return jpeg_idct_7x7;
    case 9 * 256 + 9: return jpeg_idct_9x9;
    case 10 * 256 + 10: return jpeg_idct_10x10;
    case 11 * 256 + 11: return jpeg_idct_11x11;
    case 12 * 256 + 12: return jpeg_idct_12x12;
    case 13 * 256 + 13: return jpeg_idct_13x13;
    case 14 * 256 + 14: return jpeg_idct_14x14;
    case 15 * 256 + 15: return jpeg_idct_15x15;
    case 16 * 256 + 16: return jpeg_idct_16x16;
    case 16 * 256 + 8: return jpeg_idct_16x8;
    case 14 * 256 + 7: return jpeg_idct_14x7;
    case 12 * 256 + 6: return jpeg_idct_12x6;
    case 10 * 256 + 5: return jpeg_idct_10x5;
    case 8 * 256 + 4: return jpeg_idct_8x4;
    case 6 * 256 + 3: return jpeg_idct_6x3;
    case 4 * 256 + 2: return jpeg_idct_4x2;
    case 2 * 256 + 1: return jpeg_idct_2x1;
    case 8 * 256 + 16: return jpeg_idct_8x16;
    case 7 * 256 + 14: return jpeg_idct_7x14;
    case 6 * 256 + 12: return jpeg_idct_6x12;
    case 5 * 256 + 10: return jpeg_idct_5x10;
    case 4 * 256 + 8: return jpeg_idct_4x8;
    case 3 * 256 + 6: return jpeg_idct_3x6;
    case 2 * 256 + 4: return jpeg_idct_2x4;
    case 1 * 256 + 2: return jpeg_idct_1x2;
    default: return nullptr;
  }
}

// The table of family for the natural-order quantization values q.
void build_table(jpeg_dct_method family, const uint16_t *q, void *table) {
  switch (family) {
    case dct_ifast: {
      // q x aanscales with fast_idct_mult_bits fraction bits, rounded:
      // (q s + 2048) >> 12 in the 8-bit build, (q s + 1) >> 1 in the 12-bit.
      fast_idct_multiplier *multipliers = static_cast<fast_idct_multiplier *>(table);
      for (int i = 0; i < 64; ++i)
        multipliers[i] = static_cast<fast_idct_multiplier>(
            (int64_t{q[i]} * aanscales[i] + (int64_t{1} << (13 - fast_idct_mult_bits))) >>
            (14 - fast_idct_mult_bits));
      break;
    }
    case dct_float: {
      // q x the row's and the column's scale factor x 1/8 (the 2-D
      // normalisation), in double from left to right, then rounded to float.
      float *multipliers = static_cast<float *>(table);
      for (int i = 0; i < 64; ++i)
        multipliers[i] = static_cast<float>(static_cast<double>(q[i]) * aanscalefactor[i >> 3] *
                                            aanscalefactor[i & 7] * 0.125);
      break;
    }
    default: {
      int32_t *multipliers = static_cast<int32_t *>(table);
      for (int i = 0; i < 64; ++i) multipliers[i] = q[i];
      break;
    }
  }
}

void start_pass_idctmgr(jpeg_decompress_object *object) {
  inverse_dct_module *manager = object->inverse_dct_manager;
  for (int ci = 0; ci < object->component_count; ++ci) {
    jpeg_component_record *component = &object->components[ci];
    // 1. The kernel and its table family.
    jpeg_dct_method family = dct_islow;
    inverse_dct_kernel kernel;
    if (component->dct_h_size == 8 && component->dct_v_size == 8) {
      switch (object->dct_algorithm) {
        case dct_islow: kernel = jpeg_idct_islow; break;
        case dct_ifast: kernel = jpeg_idct_ifast; break;
        case dct_float: kernel = jpeg_idct_float; break;
        default: jerror_exit(object, ERR_REQUESTED_FEATURE_OMITTED);
      }
      family = object->dct_algorithm;
    } else {
      kernel = scaled_kernel(component->dct_h_size, component->dct_v_size);
      if (kernel == nullptr)
        jerror_exit(object, ERR_DCT_SCALED_BLOCK_SIZE, component->dct_h_size,
                    component->dct_v_size);
    }
    manager->inverse_dct_routines[ci] = kernel;
    // 2. The table, for a needed component whose quantization table has been
    // latched (until its first scan its blocks are all zero, and so is its
    // table), when it was last built for another family. A latched table
    // never changes, so the family is all that can make it stale.
    if (!component->needed || manager->built_algorithm[ci] == family ||
        component->latched_quant_table == nullptr)
      continue;
    manager->built_algorithm[ci] = family;
    build_table(family, component->latched_quant_table->values, component->dct_scale_table);
  }
}

}  // namespace

void jinit_inverse_dct(jpeg_decompress_object *object) {
  jpeg_memory_manager *memory = object->memory_manager;
  inverse_dct_module *manager = static_cast<inverse_dct_module *>(
      memory->alloc_small(jcommon(object), image_pool, sizeof(inverse_dct_module)));
  std::memset(manager, 0, sizeof *manager);
  object->inverse_dct_manager = manager;
  manager->start_pass = start_pass_idctmgr;
  for (int ci = 0; ci < component_limit; ++ci) manager->built_algorithm[ci] = -1;
  for (int ci = 0; ci < object->component_count; ++ci) {
    void *table = memory->alloc_small(jcommon(object), image_pool, scale_table_size);
    std::memset(table, 0, scale_table_size);
    object->components[ci].dct_scale_table = table;
  }
}
