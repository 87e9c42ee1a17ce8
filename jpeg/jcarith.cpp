// Arithmetic entropy encoder: codes each MCU with the adaptive binary
// arithmetic coder of T.81 Annex D, through the decision trees and
// statistics areas of Annex F (sequential scans) and Annex G (the four
// progressive scan kinds), and writes the code bytes, with byte stuffing
// and restart markers, into the destination.
//
// Carries: an output byte may still grow by one until a later byte is known
// not to carry into it, so the last byte other than 0xFF is held back, and
// the 0xFF bytes after it and 0x00 bytes are only counted. No byte is ever
// rewritten, and 0x00 bytes at the very end are dropped.
#include "dctcodec_internal.h"

namespace {

constexpr int dc_bins = 64;
constexpr int ac_bins = 256;
constexpr int fixed_state = 113;  // jpeg_aritab entry of probability one half

struct arith_encoder {
  entropy_encoder_module pub;
  long c_register;        // base of the interval; bits 19 and up are the next byte
  long a_register;        // size of the interval, 0x8000 or more between decisions
  long stacked_ff_count;  // 0xFF bytes held back behind held_byte
  long held_zero_count;   // 0x00 bytes held back before the next written byte
  int32_t bit_countdown;  // shifts left before the next byte is complete
  int32_t held_byte;      // -1 when none
  int32_t last_dc_values[scan_component_limit];
  int32_t dc_contexts[scan_component_limit];  // 0, 4, 8, 12 or 16
  uint32_t mcus_to_restart;
  int32_t restart_number;
  uint8_t *dc_statistics[arith_table_slots];  // dc_bins each, null until used
  uint8_t *ac_statistics[arith_table_slots];  // ac_bins each
  uint8_t fixed_bin[4];                       // [0]: never adapted
};

arith_encoder *encoder_of(jpeg_compress_object *object) {
  return reinterpret_cast<arith_encoder *>(object->entropy_encoder);
}

// ---- Byte output ------------------------------------------------------------------------

void emit_byte(jpeg_compress_object *object, int value) {
  jpeg_data_destination *destination = object->destination;
  *destination->next_byte++ = static_cast<uint8_t>(value);
  if (--destination->bytes_free == 0 && !destination->empty_output_buffer(object))
    jerror_exit(object, ERR_SUSPENSION_NOT_ALLOWED);
}

// A code byte: 0xFF is followed by a stuffed 0x00.
void emit_code_byte(jpeg_compress_object *object, int value) {
  emit_byte(object, value);
  if (value == 0xFF) emit_byte(object, 0);
}

void write_held_zeros(jpeg_compress_object *object, arith_encoder *e) {
  for (; e->held_zero_count > 0; --e->held_zero_count) emit_byte(object, 0);
}

// A carry into the held byte: it goes out one larger, and every stacked
// 0xFF becomes a held 0x00.
void release_with_carry(jpeg_compress_object *object, arith_encoder *e) {
  if (e->held_byte >= 0) {
    write_held_zeros(object, e);
    emit_code_byte(object, e->held_byte + 1);
  }
  e->held_zero_count += e->stacked_ff_count;
  e->stacked_ff_count = 0;
}

// No carry can reach the held byte any more: it goes out as it is (a zero
// only joins the count), then the stacked 0xFF bytes.
void release_without_carry(jpeg_compress_object *object, arith_encoder *e) {
  if (e->held_byte == 0) {
    e->held_zero_count++;
  } else if (e->held_byte > 0) {
    write_held_zeros(object, e);
    emit_byte(object, e->held_byte);
  }
  if (e->stacked_ff_count > 0) {
    write_held_zeros(object, e);
    for (; e->stacked_ff_count > 0; --e->stacked_ff_count) {
      emit_byte(object, 0xFF);
      emit_byte(object, 0);
    }
  }
}

// The byte in bits 19 and up of c is complete (bit 27 set: with a carry).
void output_byte(jpeg_compress_object *object, arith_encoder *e, long c) {
  const long t = c >> 19;
  if (t > 0xFF) {
    release_with_carry(object, e);
    e->held_byte = static_cast<int32_t>(t & 0xFF);
  } else if (t == 0xFF) {
    e->stacked_ff_count++;
  } else {
    release_without_carry(object, e);
    e->held_byte = static_cast<int32_t>(t);
  }
}

// ---- Coding a decision (T.81 D.1.2 to D.1.6, with conditional exchange) ------------------

// The registers while an MCU is coded: a local copy, so that the stores into
// the statistics bins (bytes, which may alias anything in memory) do not
// force them out of machine registers. Every helper that takes it is
// inlined; it is stored back at the end of the MCU.
struct coder_state {
  long c;              // c_register
  long a;              // a_register
  int32_t ct;          // bit_countdown
  const long *states;  // jpeg_aritab, held here rather than reloaded per decision
};

#if defined(__GNUC__) || defined(__clang__)
#define ARITH_INLINE inline __attribute__((always_inline))
#else
#define ARITH_INLINE inline
#endif

inline coder_state load_state(const arith_encoder *e) {
  return {e->c_register, e->a_register, e->bit_countdown, jpeg_aritab};
}
inline void store_state(arith_encoder *e, const coder_state &s) {
  e->c_register = s.c;
  e->a_register = s.a;
  e->bit_countdown = s.ct;
}

ARITH_INLINE void encode(jpeg_compress_object *object, arith_encoder *e, coder_state &s,
                         uint8_t *bin, int value) {
  const int sv = *bin;
  const long entry = s.states[sv & 0x7F];
  const long qe = (entry >> 16) & 0xFFFF;
  s.a -= qe;
  if (value != (sv >> 7)) {
    // The less probable symbol.
    if (s.a >= qe) {
      s.c += s.a;
      s.a = qe;
    }
    *bin = static_cast<uint8_t>((sv & 0x80) ^ (entry & 0xFF));
  } else {
    if (s.a >= 0x8000) return;
    if (s.a < qe) {
      s.c += s.a;
      s.a = qe;
    }
    *bin = static_cast<uint8_t>((sv & 0x80) ^ ((entry >> 8) & 0xFF));
  }
  do {
    s.a <<= 1;
    s.c <<= 1;
    if (--s.ct == 0) {
      output_byte(object, e, s.c);
      s.c &= 0x7FFFF;
      s.ct += 8;
    }
  } while (s.a < 0x8000);
}

void reset_coder(arith_encoder *e) {
  e->c_register = 0;
  e->a_register = 0x10000;
  e->stacked_ff_count = 0;
  e->held_zero_count = 0;
  e->bit_countdown = 11;
  e->held_byte = -1;
}

// Terminates the code (T.81 D.1.8): C becomes the value of the final
// interval with the most trailing zero bits, whose non-zero bytes are
// written; held zeros that nothing follows are dropped.
void terminate(jpeg_compress_object *object, arith_encoder *e) {
  const long t = (e->a_register - 1 + e->c_register) & 0xFFFF0000L;
  e->c_register = t < e->c_register ? t + 0x8000 : t;
  e->c_register <<= e->bit_countdown;
  if (e->c_register & 0xF8000000L)
    release_with_carry(object, e);
  else
    release_without_carry(object, e);
  if (e->c_register & 0x7FFF800L) {
    write_held_zeros(object, e);
    emit_code_byte(object, static_cast<int>((e->c_register >> 19) & 0xFF));
    if (e->c_register & 0x7F800L)
      emit_code_byte(object, static_cast<int>((e->c_register >> 11) & 0xFF));
  }
}

// ---- Statistics -----------------------------------------------------------------------

uint8_t *prepared_bins(jpeg_compress_object *object, uint8_t **slot_pointer, int slot, int size) {
  if (slot < 0 || slot >= arith_table_slots)
    jerror_exit(object, ERR_ARITHMETIC_TABLE_NOT_DEFINED, slot);
  uint8_t *&bins = slot_pointer[slot];
  if (bins == nullptr)
    bins = static_cast<uint8_t *>(
        object->memory_manager->alloc_small(jcommon(object), image_pool, static_cast<size_t>(size)));
  std::memset(bins, 0, static_cast<size_t>(size));
  return bins;
}

// Fresh statistics for the scan's tables (at its start and at each restart).
void reset_statistics(jpeg_compress_object *object, arith_encoder *e) {
  for (int i = 0; i < object->scan_component_count; ++i) {
    const jpeg_component_record *component = object->scan_components[i];
    if (object->Ss == 0 && object->Ah == 0) {
      prepared_bins(object, e->dc_statistics, component->dc_table_index, dc_bins);
      e->last_dc_values[i] = 0;
      e->dc_contexts[i] = 0;
    }
    if (object->Se != 0) prepared_bins(object, e->ac_statistics, component->ac_table_index, ac_bins);
  }
}

void emit_restart(jpeg_compress_object *object, arith_encoder *e, int restart_number) {
  terminate(object, e);
  emit_byte(object, 0xFF);
  emit_byte(object, 0xD0 + restart_number);
  reset_statistics(object, e);
  reset_coder(e);
}

void restart_if_due(jpeg_compress_object *object, arith_encoder *e) {
  if (object->restart_interval == 0) return;
  if (e->mcus_to_restart == 0) {
    emit_restart(object, e, e->restart_number);
    e->mcus_to_restart = object->restart_interval;
    e->restart_number = (e->restart_number + 1) & 7;
  }
  e->mcus_to_restart--;
}

// ---- Values ---------------------------------------------------------------------------

// The magnitude category and bits of v = |value| - 1 (T.81 Figure F.9);
// bin is the first magnitude decision, category the area of the categories
// after the first two (AC) or after the first (DC). Returns m, the category's
// bound (0 for v = 0), which sets the next DC context.
ARITH_INLINE int encode_magnitude(jpeg_compress_object *object, arith_encoder *e, coder_state &s,
                                  uint8_t *bin, int v, uint8_t *category, bool ac) {
  int m = 0;
  if (v > 0) {
    encode(object, e, s, bin, 1);
    m = 1;
    int w = v >> 1;
    if (ac) {
      if (w > 0) {
        encode(object, e, s, bin, 1);
        m = 2;
        bin = category;
        while ((w >>= 1) > 0) {
          encode(object, e, s, bin, 1);
          m <<= 1;
          bin++;
        }
      }
    } else {
      bin = category;
      for (; w > 0; w >>= 1) {
        encode(object, e, s, bin, 1);
        m <<= 1;
        bin++;
      }
    }
  }
  encode(object, e, s, bin, 0);
  bin += 14;
  for (int bit = m >> 1; bit > 0; bit >>= 1) encode(object, e, s, bin, (v & bit) != 0 ? 1 : 0);
  return m;
}

// The DC value of a block of scan component i (T.81 F.1.4.1, F.1.4.4.1).
ARITH_INLINE void encode_dc(jpeg_compress_object *object, arith_encoder *e, coder_state &s,
                            int i, int32_t value) {
  const jpeg_component_record *component = object->scan_components[i];
  const int t = component->dc_table_index;
  uint8_t *statistics = e->dc_statistics[t];
  uint8_t *q = statistics + e->dc_contexts[i];
  // Differences of coefficients in a host's arrays may exceed what the
  // category bins can carry (a magnitude category of 16); the decoder would
  // refuse them, so they are refused here.
  const int32_t d = value - e->last_dc_values[i];
  if (d == 0) {
    encode(object, e, s, q, 0);
    e->dc_contexts[i] = 0;
    return;
  }
  const int32_t magnitude = d < 0 ? -d : d;
  if (magnitude > 32768) jerror_exit(object, ERR_DCT_COEFFICIENT_RANGE);
  e->last_dc_values[i] = value;
  encode(object, e, s, q, 1);
  uint8_t *first;
  if (d > 0) {
    encode(object, e, s, q + 1, 0);
    first = q + 2;
    e->dc_contexts[i] = 4;
  } else {
    encode(object, e, s, q + 1, 1);
    first = q + 3;
    e->dc_contexts[i] = 8;
  }
  const int m = encode_magnitude(object, e, s, first, magnitude - 1, statistics + 20, false);
  const int lower = object->arith_dc_lower[t];
  const int upper = object->arith_dc_upper[t];
  if (m < ((1 << lower) >> 1))
    e->dc_contexts[i] = 0;
  else if (m > ((1 << upper) >> 1))
    e->dc_contexts[i] += 8;
}

// A non-zero AC value at zigzag index k whose decisions start at b.
ARITH_INLINE void encode_ac_value(jpeg_compress_object *object, arith_encoder *e, coder_state &s,
                                  uint8_t *statistics, uint8_t *b, int k, int kx, int32_t value) {
  int32_t magnitude = value;
  if (value < 0) {
    magnitude = -value;
    encode(object, e, s, e->fixed_bin, 1);
  } else {
    encode(object, e, s, e->fixed_bin, 0);
  }
  encode_magnitude(object, e, s, b + 2, magnitude - 1, statistics + (k <= kx ? 189 : 217), true);
}

// ---- Sequential scans (T.81 F.1.4) ----------------------------------------------------------

jpeg_boolean encode_mcu(jpeg_compress_object *object, jpeg_block_row *blocks) {
  arith_encoder *e = encoder_of(object);
  restart_if_due(object, e);
  coder_state s = load_state(e);
  const int32_t *natural_order = object->natural_order;
  const int K = object->last_coef_index;
  for (int n = 0; n < object->blocks_per_mcu; ++n) {
    const jpeg_coef *block = blocks[n][0];
    const int i = object->mcu_block_component[n];
    encode_dc(object, e, s, i, block[0]);
    if (K == 0) continue;
    const int t = object->scan_components[i]->ac_table_index;
    uint8_t *statistics = e->ac_statistics[t];
    const int kx = object->arith_ac_kx[t];
    int end = K;
    while (end > 0 && block[natural_order[end]] == 0) --end;
    int k = 0;
    while (k < end) {
      uint8_t *b = statistics + 3 * k;
      encode(object, e, s, b, 0);
      int32_t value;
      while ((value = block[natural_order[++k]]) == 0) {
        encode(object, e, s, b + 1, 0);
        b += 3;
      }
      encode(object, e, s, b + 1, 1);
      encode_ac_value(object, e, s, statistics, b, k, kx, value);
    }
    if (k < K) encode(object, e, s, statistics + 3 * k, 1);
  }
  store_state(e, s);
  return 1;
}

// ---- Progressive scans (T.81 G.1.3) ----------------------------------------------------------

jpeg_boolean encode_mcu_DC_first(jpeg_compress_object *object, jpeg_block_row *blocks) {
  arith_encoder *e = encoder_of(object);
  restart_if_due(object, e);
  coder_state s = load_state(e);
  for (int n = 0; n < object->blocks_per_mcu; ++n)
    encode_dc(object, e, s, object->mcu_block_component[n], blocks[n][0][0] >> object->Al);
  store_state(e, s);
  return 1;
}

jpeg_boolean encode_mcu_DC_refine(jpeg_compress_object *object, jpeg_block_row *blocks) {
  arith_encoder *e = encoder_of(object);
  restart_if_due(object, e);
  coder_state s = load_state(e);
  for (int n = 0; n < object->blocks_per_mcu; ++n)
    encode(object, e, s, e->fixed_bin, (blocks[n][0][0] >> object->Al) & 1);
  store_state(e, s);
  return 1;
}

inline int32_t magnitude_of(jpeg_coef value) { return value < 0 ? -value : value; }

jpeg_boolean encode_mcu_AC_first(jpeg_compress_object *object, jpeg_block_row *blocks) {
  arith_encoder *e = encoder_of(object);
  restart_if_due(object, e);
  coder_state s = load_state(e);
  const jpeg_coef *block = blocks[0][0];
  const int32_t *natural_order = object->natural_order;
  const int Ss = object->Ss, Se = object->Se, Al = object->Al;
  const int t = object->scan_components[0]->ac_table_index;
  uint8_t *statistics = e->ac_statistics[t];
  const int kx = object->arith_ac_kx[t];
  int end = Se;
  while (end >= Ss && (magnitude_of(block[natural_order[end]]) >> Al) == 0) --end;
  if (end < Ss) end = 0;
  int k = Ss - 1;
  while (k < end) {
    uint8_t *b = statistics + 3 * k;
    encode(object, e, s, b, 0);
    int32_t value;
    for (;;) {
      value = block[natural_order[++k]];
      if ((magnitude_of(static_cast<jpeg_coef>(value)) >> Al) != 0) break;
      encode(object, e, s, b + 1, 0);
      b += 3;
    }
    encode(object, e, s, b + 1, 1);
    const int32_t shifted = magnitude_of(static_cast<jpeg_coef>(value)) >> Al;
    encode_ac_value(object, e, s, statistics, b, k, kx, value < 0 ? -shifted : shifted);
  }
  if (k < Se) encode(object, e, s, statistics + 3 * k, 1);
  store_state(e, s);
  return 1;
}

jpeg_boolean encode_mcu_AC_refine(jpeg_compress_object *object, jpeg_block_row *blocks) {
  arith_encoder *e = encoder_of(object);
  restart_if_due(object, e);
  coder_state s = load_state(e);
  const jpeg_coef *block = blocks[0][0];
  const int32_t *natural_order = object->natural_order;
  const int Ss = object->Ss, Se = object->Se, Ah = object->Ah, Al = object->Al;
  uint8_t *statistics = e->ac_statistics[object->scan_components[0]->ac_table_index];
  // The end of the band in this scan, and at the end of the earlier ones.
  int end = Se;
  while (end >= Ss && (magnitude_of(block[natural_order[end]]) >> Al) == 0) --end;
  if (end < Ss) end = 0;
  int earlier_end = end;
  while (earlier_end >= Ss && (magnitude_of(block[natural_order[earlier_end]]) >> Ah) == 0)
    --earlier_end;
  if (earlier_end < Ss) earlier_end = 0;
  int k = Ss - 1;
  while (k < end) {
    uint8_t *b = statistics + 3 * k;
    if (k >= earlier_end) encode(object, e, s, b, 0);
    for (;;) {
      const jpeg_coef value = block[natural_order[++k]];
      const int32_t t = magnitude_of(value) >> Al;
      if (t == 0) {
        encode(object, e, s, b + 1, 0);
        b += 3;
        continue;
      }
      if (t > 1) {
        encode(object, e, s, b + 2, t & 1);
      } else {
        encode(object, e, s, b + 1, 1);
        encode(object, e, s, e->fixed_bin, value < 0 ? 1 : 0);
      }
      break;
    }
  }
  if (k < Se) encode(object, e, s, statistics + 3 * k, 1);
  store_state(e, s);
  return 1;
}

// ---- Passes ---------------------------------------------------------------------------

void finish_pass(jpeg_compress_object *object) { terminate(object, encoder_of(object)); }

void start_pass(jpeg_compress_object *object, jpeg_boolean gathering) {
  arith_encoder *e = encoder_of(object);
  // Master control never asks for a statistics pass: there is none.
  if (gathering) jerror_exit(object, ERR_REQUESTED_FEATURE_OMITTED);
  if (!object->progressive_frame)
    e->pub.encode_mcu = encode_mcu;
  else if (object->Ah == 0)
    e->pub.encode_mcu = object->Ss == 0 ? encode_mcu_DC_first : encode_mcu_AC_first;
  else
    e->pub.encode_mcu = object->Ss == 0 ? encode_mcu_DC_refine : encode_mcu_AC_refine;
  reset_statistics(object, e);
  reset_coder(e);
  e->mcus_to_restart = object->restart_interval;
  e->restart_number = 0;
}

}  // namespace

void jpeg_arith_encode_decisions(jpeg_compress_object *object, uint8_t *bins,
                                 const uint8_t *bin_indexes, const uint8_t *decisions,
                                 size_t count) {
  arith_encoder *e = encoder_of(object);
  reset_coder(e);
  coder_state s = load_state(e);
  for (size_t i = 0; i < count; ++i) encode(object, e, s, &bins[bin_indexes[i]], decisions[i]);
  store_state(e, s);
  terminate(object, e);
}

void jinit_arith_encoder(jpeg_compress_object *object) {
  arith_encoder *e = static_cast<arith_encoder *>(
      object->memory_manager->alloc_small(jcommon(object), image_pool, sizeof(arith_encoder)));
  std::memset(e, 0, sizeof *e);
  object->entropy_encoder = &e->pub;
  e->pub.start_pass = start_pass;
  e->pub.encode_mcu = encode_mcu;
  e->pub.finish_pass = finish_pass;
  e->fixed_bin[0] = fixed_state;
}
