// Forward-DCT manager: picks each component's kernel by its DCT block size
// (and, for 8x8, by dct_algorithm), builds its divisor table from its
// quantization table at the start of the main pass, and transforms and
// quantizes rows of adjacent blocks for the coefficient controller.
#include <cmath>

#include "dctcodec_internal.h"
#if DCTCODEC_COMPRESS_SIMD
#include <emmintrin.h>
#endif

// cos(k pi / 16) x sqrt(2), and 1 for k = 0: the factors by which the fast
// and float kernels scale output k of each direction.
extern const double aanscalefactor[8] = {1.0,       1.387039845, 1.306562965, 1.175875602,
                                         1.0,       0.785694958, 0.5411961,   0.275899379};

// aanscalefactor[r] x aanscalefactor[c] x 16384, rounded, in natural order.
extern const int16_t aanscales[64] = {
    16384, 22725, 21407, 19266, 16384, 12873, 8867,  4520,  22725, 31521, 29692, 26722, 22725,
    17855, 12299, 6270,  21407, 29692, 27969, 25172, 21407, 16819, 11585, 5906,  19266, 26722,
    25172, 22654, 19266, 15137, 10426, 5315,  16384, 22725, 21407, 19266, 16384, 12873, 8867,
    4520,  12873, 17855, 16819, 15137, 12873, 10114, 6967,  3552,  8867,  12299, 11585, 10426,
    8867,  6967,  4799,  2446,  4520,  6270,  5906,  5315,  4520,  3552,  2446,  1247};

namespace {

struct forward_dct_manager {
  forward_dct_module pub;
  // The reciprocal form of each component's divisors (integer methods).
  quant_reciprocals *reciprocals[component_limit];
};

// The quotient before its sign: rounded magnitude m = |t| + d / 2 divided by
// d, saturated to the coefficient type (only out-of-range raw samples of the
// 12-bit build come near it), so that the entropy encoder's range check
// refuses such values instead of coding a wrapped one.
inline jpeg_coef signed_quotient(bool negative, uint64_t q) {
  if (negative) return static_cast<jpeg_coef>(q > 32768 ? -32768 : -static_cast<int32_t>(q));
  return static_cast<jpeg_coef>(q > 32767 ? 32767 : static_cast<int32_t>(q));
}

inline uint64_t magnitude(dct_work_value t) {
  return t < 0 ? static_cast<uint64_t>(-static_cast<int64_t>(t)) : static_cast<uint64_t>(t);
}

}  // namespace

// Integer quantization by division: the work value divided by the divisor,
// rounded to nearest with halves away from zero. The division is skipped when
// the rounded magnitude is below the divisor (the quotient is then 0).
void jpeg_quantize_divide(const dct_work_value *work, const dct_work_value *divisors,
                          jpeg_coef *out) {
  for (int i = 0; i < 64; ++i) {
    const uint64_t d = static_cast<uint64_t>(divisors[i]);
    const uint64_t m = magnitude(work[i]) + (d >> 1);
    out[i] = signed_quotient(work[i] < 0, m < d ? 0 : m / d);
  }
}

// floor(m / d) = (m x multiplier) >> shift for every m below 2^26, with
// shift = 26 + bit length of d and multiplier = ceil(2^shift / d): the
// multiplier's excess over 2^shift / d is below 1, so the product's excess
// over m / d stays below 2^26 / 2^shift <= 1 / d, less than the distance from
// m / d to the next integer. The product stays below 2^54.
void jpeg_make_quant_reciprocals(const dct_work_value *divisors, quant_reciprocals *table) {
  for (int i = 0; i < 64; ++i) {
    const uint64_t d = static_cast<uint64_t>(divisors[i]);
    int length = 0;
    for (uint64_t v = d; v != 0; v >>= 1) ++length;
    const int shift = quant_reciprocal_bits + length;
    table->multiplier[i] = ((uint64_t{1} << shift) + d - 1) / d;
    table->shift[i] = static_cast<uint8_t>(shift);
    table->half[i] = d >> 1;
    table->divisor[i] = d;
  }
  table->fits32 = true;
  for (int i = 0; i < 64; ++i) {
    const uint64_t d = static_cast<uint64_t>(divisors[i]);
    if (d > 32767) table->fits32 = false;
    table->multiplier32[i] = d > 32767 ? 0 : static_cast<uint32_t>(((uint64_t{1} << 31) + d - 1) / d);
    table->half32[i] = static_cast<uint32_t>(d >> 1);
  }
}

#if DCTCODEC_COMPRESS_SIMD
// Four lanes at a time: the magnitude plus half, doubled, times the
// multiplier, of which the high 32 bits are the quotient; then the sign.
void jpeg_quantize_sse2(const dct_work_value *work, const quant_reciprocals *table,
                        jpeg_coef *out) {
  const __m128i high_lanes = _mm_set_epi32(-1, 0, -1, 0);
  __m128i q[2];
  for (int i = 0; i < 64; i += 8) {
    for (int h = 0; h < 2; ++h) {
      const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i *>(work + i + 4 * h));
      const __m128i sign = _mm_srai_epi32(t, 31);
      const __m128i a = _mm_sub_epi32(_mm_xor_si128(t, sign), sign);
      const __m128i half =
          _mm_loadu_si128(reinterpret_cast<const __m128i *>(table->half32 + i + 4 * h));
      const __m128i k =
          _mm_loadu_si128(reinterpret_cast<const __m128i *>(table->multiplier32 + i + 4 * h));
      const __m128i m = _mm_slli_epi32(_mm_add_epi32(a, half), 1);
      const __m128i even = _mm_srli_epi64(_mm_mul_epu32(m, k), 32);
      const __m128i odd = _mm_and_si128(
          _mm_mul_epu32(_mm_srli_epi64(m, 32), _mm_srli_epi64(k, 32)), high_lanes);
      const __m128i quotient = _mm_or_si128(even, odd);
      q[h] = _mm_sub_epi32(_mm_xor_si128(quotient, sign), sign);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), _mm_packs_epi32(q[0], q[1]));
  }
}
#endif

// The same quotients as jpeg_quantize_divide, by multiplication; a rounded
// magnitude of 2^26 or more (never from samples in range) is divided.
void jpeg_quantize_reciprocal(const dct_work_value *work, const quant_reciprocals *table,
                              jpeg_coef *out) {
  for (int i = 0; i < 64; ++i) {
    // Branch-free: sign is 0 or -1, and (x ^ sign) - sign applies it.
    const int64_t t = work[i];
    const int64_t sign = -static_cast<int64_t>(t < 0);
    const uint64_t m = static_cast<uint64_t>((t ^ sign) - sign) + table->half[i];
    uint64_t q = (m * table->multiplier[i]) >> table->shift[i];
    if (m >= (uint64_t{1} << quant_reciprocal_bits)) q = m / table->divisor[i];
    const uint64_t limit = static_cast<uint64_t>(32767 - sign);  // 32767, or 32768 below 0
    const int64_t magnitude_limited = static_cast<int64_t>(q < limit ? q : limit);
    out[i] = static_cast<jpeg_coef>((magnitude_limited ^ sign) - sign);
  }
}

namespace {

void forward_DCT(jpeg_compress_object *object, jpeg_component_record *component,
                 jpeg_sample_array sample_rows, jpeg_block_row first_block, uint32_t first_row,
                 uint32_t first_column, uint32_t block_count) {
  forward_dct_manager *manager = reinterpret_cast<forward_dct_manager *>(object->forward_dct_manager);
  const forward_dct_kernel kernel = manager->pub.dct_kernels[component->index];
  const quant_reciprocals *reciprocals = manager->reciprocals[component->index];
  jpeg_sample_array rows = sample_rows + first_row;
  dct_work_value work[64];
  for (uint32_t b = 0; b < block_count; ++b) {
    kernel(work, rows, first_column + b * static_cast<uint32_t>(component->dct_h_size));
    jpeg_quantize_reciprocal(work, reciprocals, first_block[b]);
  }
}

#if DCTCODEC_COMPRESS_SIMD
// The same with the vector quantizer (8-bit samples, divisors of at most
// 32767; the integer kernels' work values from 8-bit samples stay far below
// 32767 in magnitude: at most 64 x 128 times the largest product of their
// two per-direction scale factors, below 2).
void forward_DCT_sse2(jpeg_compress_object *object, jpeg_component_record *component,
                      jpeg_sample_array sample_rows, jpeg_block_row first_block,
                      uint32_t first_row, uint32_t first_column, uint32_t block_count) {
  forward_dct_manager *manager = reinterpret_cast<forward_dct_manager *>(object->forward_dct_manager);
  const forward_dct_kernel kernel = manager->pub.dct_kernels[component->index];
  const quant_reciprocals *reciprocals = manager->reciprocals[component->index];
  jpeg_sample_array rows = sample_rows + first_row;
  alignas(16) dct_work_value work[64];
  for (uint32_t b = 0; b < block_count; ++b) {
    kernel(work, rows, first_column + b * static_cast<uint32_t>(component->dct_h_size));
    jpeg_quantize_sse2(work, reciprocals, first_block[b]);
  }
}
#endif

void forward_DCT_float(jpeg_compress_object *object, jpeg_component_record *component,
                       jpeg_sample_array sample_rows, jpeg_block_row first_block,
                       uint32_t first_row, uint32_t first_column, uint32_t block_count) {
  forward_dct_manager *manager = reinterpret_cast<forward_dct_manager *>(object->forward_dct_manager);
  const float_dct_kernel kernel = manager->pub.float_dct_kernels[component->index];
  const float *multipliers = static_cast<const float *>(component->dct_scale_table);
  jpeg_sample_array rows = sample_rows + first_row;
  float work[64];
  for (uint32_t b = 0; b < block_count; ++b) {
    kernel(work, rows, first_column + b * static_cast<uint32_t>(component->dct_h_size));
    jpeg_coef *out = first_block[b];
    for (int i = 0; i < 64; ++i) {
      // Rounds to nearest, halves upwards, over the range of real coefficients;
      // the result is truncated to 16 bits.
      const float t = work[i] * multipliers[i];
      const int v = static_cast<int>(t + 16384.5f) - 16384;
      out[i] = static_cast<jpeg_coef>(static_cast<uint16_t>(v));
    }
  }
}

// The integer kernel of every supported size but 8x8, by W x 256 + H.
forward_dct_kernel scaled_kernel(int w, int h) {
  switch (w * 256 + h) {
    case 1 * 256 + 1: return jpeg_fdct_1x1;
    case 2 * 256 + 2: return jpeg_fdct_2x2;
    case 3 * 256 + 3: return jpeg_fdct_3x3;
    case 4 * 256 + 4: return jpeg_fdct_4x4;
    case 5 * 256 + 5: return jpeg_fdct_5x5;
    case 6 * 256 + 6: return jpeg_fdct_6x6;
    case 7 * 256 + 7: return jpeg_fdct_7x7;
    case 9 * 256 + 9: return jpeg_fdct_9x9;
    case 10 * 256 + 10: return jpeg_fdct_10x10;
    case 11 * 256 + 11: return jpeg_fdct_11x11;
    case 12 * 256 + 12: return jpeg_fdct_12x12;
    case 13 * 256 + 13: return jpeg_fdct_13x13;
    case 14 * 256 + 14: return jpeg_fdct_14x14;
    case 15 * 256 + 15: return jpeg_fdct_15x15;
    case 16 * 256 + 16: return jpeg_fdct_16x16;
    case 16 * 256 + 8: return jpeg_fdct_16x8;
    case 14 * 256 + 7: return jpeg_fdct_14x7;
    case 12 * 256 + 6: return jpeg_fdct_12x6;
    case 10 * 256 + 5: return jpeg_fdct_10x5;
    case 8 * 256 + 4: return jpeg_fdct_8x4;
    case 6 * 256 + 3: return jpeg_fdct_6x3;
    case 4 * 256 + 2: return jpeg_fdct_4x2;
    case 2 * 256 + 1: return jpeg_fdct_2x1;
    case 8 * 256 + 16: return jpeg_fdct_8x16;
    case 7 * 256 + 14: return jpeg_fdct_7x14;
    case 6 * 256 + 12: return jpeg_fdct_6x12;
    case 5 * 256 + 10: return jpeg_fdct_5x10;
    case 4 * 256 + 8: return jpeg_fdct_4x8;
    case 3 * 256 + 6: return jpeg_fdct_3x6;
    case 2 * 256 + 4: return jpeg_fdct_2x4;
    case 1 * 256 + 2: return jpeg_fdct_1x2;
    default: return nullptr;
  }
}

void start_pass_fdctmgr(jpeg_compress_object *object) {
  forward_dct_manager *manager = reinterpret_cast<forward_dct_manager *>(object->forward_dct_manager);
  for (int ci = 0; ci < object->component_count; ++ci) {
    jpeg_component_record *component = &object->components[ci];
    const int index = component->index;
    // 1. The kernel.
    int method = dct_islow;
    if (component->dct_h_size == 8 && component->dct_v_size == 8) {
      switch (object->dct_algorithm) {
        case dct_islow: manager->pub.dct_kernels[index] = jpeg_fdct_islow; break;
        case dct_ifast: manager->pub.dct_kernels[index] = jpeg_fdct_ifast; break;
        case dct_float: manager->pub.float_dct_kernels[index] = jpeg_fdct_float; break;
        default: jerror_exit(object, ERR_REQUESTED_FEATURE_OMITTED);
      }
      method = object->dct_algorithm;
    } else {
      const forward_dct_kernel kernel = scaled_kernel(component->dct_h_size, component->dct_v_size);
      if (kernel == nullptr)
        jerror_exit(object, ERR_DCT_SCALED_BLOCK_SIZE, component->dct_h_size,
                    component->dct_v_size);
      manager->pub.dct_kernels[index] = kernel;
    }
    // 2. The quantization table: a present slot 0..3 whose values are all
    // non-zero (a host's own table can bypass the value rule; a zero would
    // divide by zero or make an infinite multiplier).
    const int slot = component->quant_table_index;
    if (slot < 0 || slot >= quant_table_slots || object->quant_tables[slot] == nullptr)
      jerror_exit(object, ERR_QUANTIZATION_TABLE_NOT_DEFINED, slot);
    const uint16_t *q = object->quant_tables[slot]->values;
    for (int i = 0; i < 64; ++i)
      if (q[i] == 0) jerror_exit(object, ERR_QUANTIZATION_TABLE_NOT_DEFINED, slot);
    // 3. Divisors; doubled for the chroma of a colorspace_ycc_jfif2 stream
    // made from RGB or YCbCr input.
    const int s = component->needed ? 1 : 0;
    if (method == dct_float) {
      float *multipliers = static_cast<float *>(component->dct_scale_table);
      for (int i = 0; i < 64; ++i)
        multipliers[i] = static_cast<float>(
            1.0 / (static_cast<double>(q[i]) * aanscalefactor[i >> 3] * aanscalefactor[i & 7] *
                   static_cast<double>(8 << s)));
      manager->pub.forward_DCT[index] = forward_DCT_float;
    } else {
      dct_work_value *divisors = static_cast<dct_work_value *>(component->dct_scale_table);
      if (method == dct_ifast) {
        for (int i = 0; i < 64; ++i)
          divisors[i] = static_cast<dct_work_value>(
              (static_cast<int64_t>(q[i]) * aanscales[i] + (int64_t{1} << (10 - s))) >>
              (11 - s));
      } else {
        for (int i = 0; i < 64; ++i)
          divisors[i] = static_cast<dct_work_value>(q[i]) << (3 + s);
      }
      jpeg_make_quant_reciprocals(divisors, manager->reciprocals[index]);
      manager->pub.forward_DCT[index] = forward_DCT;
#if DCTCODEC_COMPRESS_SIMD
      if (manager->reciprocals[index]->fits32) manager->pub.forward_DCT[index] = forward_DCT_sse2;
#endif
    }
  }
}

}  // namespace

void jinit_forward_dct(jpeg_compress_object *object) {
  jpeg_memory_manager *memory = object->memory_manager;
  forward_dct_manager *manager = static_cast<forward_dct_manager *>(
      memory->alloc_small(jcommon(object), image_pool, sizeof(forward_dct_manager)));
  std::memset(manager, 0, sizeof *manager);
  object->forward_dct_manager = &manager->pub;
  manager->pub.start_pass = start_pass_fdctmgr;
  for (int ci = 0; ci < object->component_count; ++ci) {
    object->components[ci].dct_scale_table =
        memory->alloc_small(jcommon(object), image_pool, 64 * sizeof(dct_work_value));
    manager->reciprocals[ci] = static_cast<quant_reciprocals *>(
        memory->alloc_small(jcommon(object), image_pool, sizeof(quant_reciprocals)));
  }
}
