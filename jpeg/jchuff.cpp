// Huffman entropy encoder: codes each MCU of a sequential scan per T.81
// Annex F, writes the entropy-coded bytes with byte stuffing and restart
// markers into the destination, and, for optimised tables, gathers symbol
// statistics in a pass of its own and builds optimal tables from them
// (Annex K.2). The progressive scan kinds share this record, the bit writer,
// the statistics and the tables.
#include <climits>

#include "dctcodec_internal.h"
#if DCTCODEC_SSE2
#include <emmintrin.h>
#endif

namespace {

struct huffman_encoder {
  entropy_encoder_module pub;
  long pending_bits;          // bits not yet written; the next byte in bits 16..23
  int32_t pending_bit_count;  // 0..7 between codes
  int32_t last_dc_values[scan_component_limit];
  uint32_t mcus_to_restart;
  int32_t restart_number;     // n of the next RSTn, 0..7
  c_derived_table *dc_code_tables[huff_table_slots];
  c_derived_table *ac_code_tables[huff_table_slots];
  long *dc_symbol_counts[huff_table_slots];  // 257 counters each
  long *ac_symbol_counts[huff_table_slots];
  // Progressive passes only (their routines keep the destination cursor in
  // a working state, as the sequential writer does).
  jpeg_boolean gathering;
  int32_t scan_ac_table;      // ac_table_index of the scan's component
  uint32_t eob_run;               // blocks of the pending end-of-band run
  uint32_t correction_bit_count;  // correction bits waiting for the run
  uint8_t *correction_bits;       // 1000 bytes, one bit per byte
  // Every pass: k of each natural position, 64 outside the block's order.
  uint8_t zigzag_index[64];
};

huffman_encoder *encoder_of(jpeg_compress_object *object) {
  return reinterpret_cast<huffman_encoder *>(object->entropy_encoder);
}

// Number of bits of a magnitude (0 for 0).
inline int bit_length(uint32_t value) {
#if defined(__GNUC__) || defined(__clang__)
  return value == 0 ? 0 : 32 - __builtin_clz(value);
#else
  int n = 0;
  for (; value != 0; value >>= 1) ++n;
  return n;
#endif
}

// Position of the lowest set bit of a non-zero mask.
inline int lowest_bit(uint64_t mask) {
#if defined(__GNUC__) || defined(__clang__)
  return __builtin_ctzll(mask);
#else
  int n = 0;
  for (; (mask & 1) == 0; mask >>= 1) ++n;
  return n;
#endif
}

// Position of the highest set bit of a non-zero mask.
inline int highest_bit(uint64_t mask) {
#if defined(__GNUC__) || defined(__clang__)
  return 63 - __builtin_clzll(mask);
#else
  int n = -1;
  for (; mask != 0; mask >>= 1) ++n;
  return n;
#endif
}

// ---- Bit writer ----------------------------------------------------------------------
// The working copy of the destination cursor and of the coder state that the
// sequential writer keeps while it codes one MCU; stored back only when the
// whole MCU was written. Within the MCU the bits collect in a 64-bit word
// and leave 32 at a time; between MCUs at most 7 remain, kept in the
// record's 24-bit form (the next byte's bits from bit 23 down).
struct working_state {
  uint8_t *next_byte;
  size_t bytes_free;
  uint64_t bits;  // the low `count` bits are pending, oldest first
  int count;
  int32_t last_dc_values[scan_component_limit];
  jpeg_compress_object *object;
};

// The destination's buffer is full: hand it over. False when it suspends.
bool dump_buffer(working_state *state) {
  jpeg_data_destination *destination = state->object->destination;
  if (!destination->empty_output_buffer(state->object)) return false;
  state->next_byte = destination->next_byte;
  state->bytes_free = destination->bytes_free;
  return true;
}

inline bool emit_byte(working_state *state, int value) {
  *state->next_byte++ = static_cast<uint8_t>(value);
  if (--state->bytes_free == 0) return dump_buffer(state);
  return true;
}

// One byte of entropy-coded data: a 0xFF is followed by a stuffed 0x00.
inline bool emit_coded_byte(working_state *state, int value) {
  if (!emit_byte(state, value)) return false;
  return value != 0xFF || emit_byte(state, 0);
}

// The four bytes of word one at a time, stuffed.
bool emit_word_bytes(working_state *state, uint32_t word) {
  for (int shift = 24; shift >= 0; shift -= 8)
    if (!emit_coded_byte(state, static_cast<int>((word >> shift) & 0xFF))) return false;
  return true;
}

// Writes the oldest 32 pending bits (count >= 32).
inline bool emit_word(working_state *state) {
  state->count -= 32;
  const uint32_t word = static_cast<uint32_t>(state->bits >> state->count);
  // A byte of word is 0xFF exactly when the same byte of ~word is zero.
  const uint32_t inverse = ~word;
  const bool has_ff = ((inverse - 0x01010101u) & ~inverse & 0x80808080u) != 0;
  if (state->bytes_free > 4 && !has_ff) {
    // No 0xFF among the four bytes and room for them: straight into the buffer.
    uint8_t *out = state->next_byte;
    out[0] = static_cast<uint8_t>(word >> 24);
    out[1] = static_cast<uint8_t>(word >> 16);
    out[2] = static_cast<uint8_t>(word >> 8);
    out[3] = static_cast<uint8_t>(word);
    state->next_byte += 4;
    state->bytes_free -= 4;
    return true;
  }
  return emit_word_bytes(state, word);
}

// Every complete pending byte.
bool emit_whole_bytes(working_state *state) {
  while (state->count >= 8) {
    state->count -= 8;
    if (!emit_coded_byte(state, static_cast<int>((state->bits >> state->count) & 0xFF)))
      return false;
  }
  return true;
}

// The size low bits of code (size 1..27). A size of 0 is a symbol without code.
inline bool put_bits(working_state *state, uint32_t code, int size) {
  if (size == 0) jerror_exit(state->object, ERR_MISSING_HUFFMAN_CODE_ENTRY);
  state->bits = (state->bits << size) | (code & ((uint32_t{1} << size) - 1));
  state->count += size;
  return state->count < 32 || emit_word(state);
}

// A Huffman code (length 1..16, 0 when the symbol has none) followed by
// extra bits (0..15) as one field.
inline bool put_code(working_state *state, const c_derived_table *table, int symbol,
                     uint32_t extra, int extra_bits) {
  const int length = table->code_lengths[symbol];
  if (length == 0) jerror_exit(state->object, ERR_MISSING_HUFFMAN_CODE_ENTRY);
  const uint32_t field = (table->codes[symbol] << extra_bits) |
                         (extra & ((uint32_t{1} << extra_bits) - 1));
  return put_bits(state, field, length + extra_bits);
}

// Pads the last partial byte with 1-bits and writes it.
bool flush_bits(working_state *state) {
  if (!put_bits(state, 0x7F, 7)) return false;
  if (!emit_whole_bytes(state)) return false;
  state->bits = 0;
  state->count = 0;
  return true;
}

// Bit p set where natural position p of the block is not zero.
inline uint64_t nonzero_natural(const jpeg_coef *block) {
#if DCTCODEC_SSE2
  const __m128i zero = _mm_setzero_si128();
  uint64_t mask = 0;
  for (int i = 0; i < 4; ++i) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(block + 16 * i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(block + 16 * i + 8));
    const __m128i zeros = _mm_packs_epi16(_mm_cmpeq_epi16(a, zero), _mm_cmpeq_epi16(b, zero));
    mask |= static_cast<uint64_t>(~static_cast<uint32_t>(_mm_movemask_epi8(zeros)) & 0xFFFFu)
            << (16 * i);
  }
  return mask;
#else
  uint64_t mask = 0;
  for (int p = 0; p < 64; ++p) mask |= static_cast<uint64_t>(block[p] != 0) << p;
  return mask;
#endif
}

// The symbols of one block, in coding order, handed to a sink: the DC
// difference against last_dc (its magnitude category and extra bits), then
// the AC run/size symbols in zigzag order up to last_coef_index, with a 0xF0
// for every 16 zeros before a non-zero value and an end of block (0x00) when
// the block ends in zeros. The sink's dc(category, extra) and ac(symbol,
// extra, size) return false to stop (a suspended destination). The AC
// values are found as a mask of their zigzag positions (zigzag_index: k of
// each natural position, 64 outside the order), so that the zeros between
// them are counted, not visited.
template <typename Sink>
inline bool walk_block(jpeg_compress_object *object, const uint8_t *zigzag_index,
                       const jpeg_coef *block, int last_dc, Sink &sink) {
  // DC.
  int value = block[0] - last_dc;
  int extra = value;
  if (value < 0) {
    value = -value;
    extra--;  // the complement of the magnitude
  }
  int size = bit_length(static_cast<uint32_t>(value));
  if (size > coef_magnitude_bits + 1) jerror_exit(object, ERR_DCT_COEFFICIENT_RANGE);
  if (!sink.dc(size, static_cast<uint32_t>(extra))) return false;
  // AC.
  const int32_t *natural_order = object->natural_order;
  const int last = object->last_coef_index;
  uint64_t natural = nonzero_natural(block) & ~uint64_t{1};
  uint64_t positions = 0;
  while (natural != 0) {
    const int k = zigzag_index[lowest_bit(natural)];
    natural &= natural - 1;
    positions |= static_cast<uint64_t>(k < 64) << (k & 63);
  }
  int previous = 0;  // zigzag position of the last value coded
  while (positions != 0) {
    const int k = lowest_bit(positions);
    positions &= positions - 1;
    int run = k - previous - 1;
    previous = k;
    while (run > 15) {
      if (!sink.ac(0xF0, 0, 0)) return false;
      run -= 16;
    }
    // Without branches: sign is 0 or -1; the magnitude, and the extra bits
    // (the value, less one when negative: the complement of the magnitude).
    value = block[natural_order[k]];
    const int sign = value >> 31;
    extra = value + sign;
    value = (value ^ sign) - sign;
    size = bit_length(static_cast<uint32_t>(value));
    if (size > coef_magnitude_bits) jerror_exit(object, ERR_DCT_COEFFICIENT_RANGE);
    if (!sink.ac((run << 4) + size, static_cast<uint32_t>(extra), size)) return false;
  }
  if (previous < last && !sink.ac(0, 0, 0)) return false;
  return true;
}

// Writes the symbols of a block with their codes.
struct code_writer {
  working_state *state;
  const c_derived_table *dc_table;
  const c_derived_table *ac_table;
  bool dc(int category, uint32_t extra) {
    return put_code(state, dc_table, category, extra, category);
  }
  bool ac(int symbol, uint32_t extra, int size) {
    return put_code(state, ac_table, symbol, extra, size);
  }
};

bool encode_one_block(working_state *state, const uint8_t *zigzag_index, const jpeg_coef *block,
                      int last_dc, const c_derived_table *dc, const c_derived_table *ac) {
  code_writer writer = {state, dc, ac};
  return walk_block(state->object, zigzag_index, block, last_dc, writer);
}

// Restart marker: pad to a byte, RSTn, and the DC predictions restart at 0.
bool emit_restart(working_state *state, int restart_number) {
  if (!flush_bits(state)) return false;
  if (!emit_byte(state, 0xFF)) return false;
  if (!emit_byte(state, 0xD0 + restart_number)) return false;
  for (int i = 0; i < state->object->scan_component_count; ++i) state->last_dc_values[i] = 0;
  return true;
}

void load_state(jpeg_compress_object *object, huffman_encoder *encoder, working_state *state) {
  state->next_byte = object->destination->next_byte;
  state->bytes_free = object->destination->bytes_free;
  state->count = encoder->pending_bit_count;
  state->bits = (static_cast<uint64_t>(encoder->pending_bits) >> (24 - state->count)) &
                ((uint64_t{1} << state->count) - 1);
  for (int i = 0; i < scan_component_limit; ++i)
    state->last_dc_values[i] = encoder->last_dc_values[i];
  state->object = object;
}

// Writes the complete bytes (false when the destination suspends), then
// stores the cursor and the state back.
bool store_state(jpeg_compress_object *object, huffman_encoder *encoder, working_state *state) {
  if (!emit_whole_bytes(state)) return false;
  object->destination->next_byte = state->next_byte;
  object->destination->bytes_free = state->bytes_free;
  encoder->pending_bit_count = state->count;
  encoder->pending_bits = static_cast<long>(
      ((state->bits & ((uint64_t{1} << state->count) - 1)) << (24 - state->count)) & 0xFFFFFF);
  for (int i = 0; i < scan_component_limit; ++i)
    encoder->last_dc_values[i] = state->last_dc_values[i];
  return true;
}

// Sequential writing. On suspension nothing of the MCU remains: the
// destination cursor and the state stay as they were before it.
jpeg_boolean encode_mcu_huff(jpeg_compress_object *object, jpeg_block_row *blocks) {
  huffman_encoder *encoder = encoder_of(object);
  working_state state;
  load_state(object, encoder, &state);
  if (object->restart_interval != 0 && encoder->mcus_to_restart == 0)
    if (!emit_restart(&state, encoder->restart_number)) return 0;
  for (int b = 0; b < object->blocks_per_mcu; ++b) {
    const int i = object->mcu_block_component[b];
    const jpeg_component_record *component = object->scan_components[i];
    if (!encode_one_block(&state, encoder->zigzag_index, blocks[b][0], state.last_dc_values[i],
                          encoder->dc_code_tables[component->dc_table_index],
                          encoder->ac_code_tables[component->ac_table_index]))
      return 0;
    state.last_dc_values[i] = blocks[b][0][0];
  }
  if (!store_state(object, encoder, &state)) return 0;
  if (object->restart_interval != 0) {
    if (encoder->mcus_to_restart == 0) {
      encoder->mcus_to_restart = object->restart_interval;
      encoder->restart_number = (encoder->restart_number + 1) & 7;
    }
    encoder->mcus_to_restart--;
  }
  return 1;
}

void finish_pass_huff(jpeg_compress_object *object) {
  huffman_encoder *encoder = encoder_of(object);
  working_state state;
  load_state(object, encoder, &state);
  if (!flush_bits(&state) || !store_state(object, encoder, &state))
    jerror_exit(object, ERR_SUSPENSION_NOT_ALLOWED);
}

// ---- Statistics ----------------------------------------------------------------------
// Counts the symbols of a block.
struct symbol_counter {
  long *dc_counts;
  long *ac_counts;
  bool dc(int category, uint32_t) {
    dc_counts[category]++;
    return true;
  }
  bool ac(int symbol, uint32_t, int) {
    ac_counts[symbol]++;
    return true;
  }
};

void count_block(jpeg_compress_object *object, const uint8_t *zigzag_index,
                 const jpeg_coef *block, int last_dc, long *dc_counts, long *ac_counts) {
  symbol_counter counter = {dc_counts, ac_counts};
  walk_block(object, zigzag_index, block, last_dc, counter);
}

jpeg_boolean encode_mcu_gather(jpeg_compress_object *object, jpeg_block_row *blocks) {
  huffman_encoder *encoder = encoder_of(object);
  if (object->restart_interval != 0) {
    if (encoder->mcus_to_restart == 0) {
      for (int i = 0; i < object->scan_component_count; ++i) encoder->last_dc_values[i] = 0;
      encoder->mcus_to_restart = object->restart_interval;
    }
    encoder->mcus_to_restart--;
  }
  for (int b = 0; b < object->blocks_per_mcu; ++b) {
    const int i = object->mcu_block_component[b];
    const jpeg_component_record *component = object->scan_components[i];
    count_block(object, encoder->zigzag_index, blocks[b][0], encoder->last_dc_values[i],
                encoder->dc_symbol_counts[component->dc_table_index],
                encoder->ac_symbol_counts[component->ac_table_index]);
    encoder->last_dc_values[i] = blocks[b][0][0];
  }
  return 1;
}

void count_pending_eob_run(jpeg_compress_object *object);

// Turns the statistics of the pass into optimal tables in the object's
// slots; the output pass that follows builds its code tables from them.
void finish_pass_gather(jpeg_compress_object *object) {
  huffman_encoder *encoder = encoder_of(object);
  if (object->progressive_frame) count_pending_eob_run(object);
  bool dc_done[huff_table_slots] = {};
  bool ac_done[huff_table_slots] = {};
  std::memset(encoder->zigzag_index, 64, sizeof encoder->zigzag_index);
  for (int k = 0; k <= object->last_coef_index; ++k)
    encoder->zigzag_index[object->natural_order[k]] = static_cast<uint8_t>(k);
  for (int i = 0; i < object->scan_component_count; ++i) {
    const jpeg_component_record *component = object->scan_components[i];
    if (object->Ss == 0 && object->Ah == 0) {
      const int t = component->dc_table_index;
      if (!dc_done[t]) {
        if (object->dc_huff_tables[t] == nullptr)
          object->dc_huff_tables[t] = jpeg_alloc_huff_table(jcommon(object));
        jpeg_gen_optimal_table(object, object->dc_huff_tables[t], encoder->dc_symbol_counts[t]);
        dc_done[t] = true;
      }
    }
    if (object->Se != 0) {
      const int t = component->ac_table_index;
      if (!ac_done[t]) {
        if (object->ac_huff_tables[t] == nullptr)
          object->ac_huff_tables[t] = jpeg_alloc_huff_table(jcommon(object));
        jpeg_gen_optimal_table(object, object->ac_huff_tables[t], encoder->ac_symbol_counts[t]);
        ac_done[t] = true;
      }
    }
  }
}

// ---- Progressive scans ---------------------------------------------------------------
// The four scan kinds of T.81 Annex G. Each routine works on a working state
// loaded from the destination and the record at its start and stored back at
// its end; a destination that refuses a buffer is an error here, since a
// progressive scan is written from stored coefficients and cannot be offered
// again MCU by MCU. In a gathering pass the same steps count symbols and
// write nothing.

constexpr uint32_t max_eob_run = 0x7FFF;
constexpr uint32_t correction_buffer_size = 1000;
// Force the run out while the next block's correction bits (at most 63)
// still fit in the buffer.
constexpr uint32_t correction_bit_limit = correction_buffer_size - 64 + 1;

// Arithmetic right shift, also for negative values (rounds towards minus
// infinity, -3 >> 1 = -2), without relying on the implementation's shift.
inline int shift_right(int value, int shift) {
  return value >= 0 ? value >> shift : ~(~value >> shift);
}

struct progressive_coder {
  jpeg_compress_object *object;
  huffman_encoder *encoder;
  bool gathering;
  working_state state;

  progressive_coder(jpeg_compress_object *o, huffman_encoder *e)
      : object(o), encoder(e), gathering(e->gathering != 0) {
    if (!gathering) load_state(object, encoder, &state);
  }

  [[noreturn]] void refused() { jerror_exit(object, ERR_SUSPENSION_NOT_ALLOWED); }

  // The size low bits of value (size 0..16).
  void bits(uint32_t value, int size) {
    if (gathering || size == 0) return;
    if (!put_bits(&state, value, size)) refused();
  }

  // A symbol of a DC or an AC table with its extra bits.
  void dc_symbol(int slot, int category, uint32_t extra) {
    if (gathering) {
      encoder->dc_symbol_counts[slot][category]++;
    } else if (!put_code(&state, encoder->dc_code_tables[slot], category, extra, category)) {
      refused();
    }
  }
  void ac_symbol(int symbol, uint32_t extra, int extra_bits) {
    const int slot = encoder->scan_ac_table;
    if (gathering) {
      encoder->ac_symbol_counts[slot][symbol]++;
    } else if (!put_code(&state, encoder->ac_code_tables[slot], symbol, extra, extra_bits)) {
      refused();
    }
  }

  // Correction bits, one per byte, written in order.
  void buffered_bits(const uint8_t *buffer, uint32_t count) {
    if (gathering) return;
    while (count > 0) {
      const int n = count > 16 ? 16 : static_cast<int>(count);
      uint32_t word = 0;
      for (int i = 0; i < n; ++i) word = (word << 1) | (buffer[i] & 1u);
      bits(word, n);
      buffer += n;
      count -= static_cast<uint32_t>(n);
    }
  }

  // The pending end-of-band run: symbol n << 4 (n = floor(log2 run)), the
  // run's n low bits, then the correction bits that wait for it.
  void emit_eob_run() {
    if (encoder->eob_run == 0) return;
    const int n = bit_length(encoder->eob_run) - 1;
    if (n > 14) jerror_exit(object, ERR_MISSING_HUFFMAN_CODE_ENTRY);
    ac_symbol(n << 4, encoder->eob_run, n);
    encoder->eob_run = 0;
    buffered_bits(encoder->correction_bits, encoder->correction_bit_count);
    encoder->correction_bit_count = 0;
  }

  // Before the MCU: the restart marker when the interval is used up. The
  // run ends before it; DC predictions restart at 0.
  void restart_test() {
    if (object->restart_interval == 0 || encoder->mcus_to_restart != 0) return;
    emit_eob_run();
    if (!gathering) {
      if (!flush_bits(&state) || !emit_byte(&state, 0xFF) ||
          !emit_byte(&state, 0xD0 + encoder->restart_number))
        refused();
    }
    if (object->Ss == 0) {
      for (int i = 0; i < object->scan_component_count; ++i) encoder->last_dc_values[i] = 0;
    } else {
      encoder->eob_run = 0;
      encoder->correction_bit_count = 0;
    }
  }

  // After the MCU: the restart count, and the cursor back to the destination.
  void finish_mcu() {
    if (object->restart_interval != 0) {
      if (encoder->mcus_to_restart == 0) {
        encoder->mcus_to_restart = object->restart_interval;
        encoder->restart_number = (encoder->restart_number + 1) & 7;
      }
      encoder->mcus_to_restart--;
    }
    store();
  }

  // The DC predictions live in the record during these routines.
  void store() {
    if (gathering) return;
    std::memcpy(state.last_dc_values, encoder->last_dc_values, sizeof state.last_dc_values);
    if (!store_state(object, encoder, &state)) refused();
  }
};

jpeg_boolean encode_mcu_DC_first(jpeg_compress_object *object, jpeg_block_row *blocks) {
  huffman_encoder *encoder = encoder_of(object);
  progressive_coder coder(object, encoder);
  coder.restart_test();
  const int Al = object->Al;
  for (int b = 0; b < object->blocks_per_mcu; ++b) {
    const int i = object->mcu_block_component[b];
    const int v = shift_right(blocks[b][0][0], Al);
    int d = v - encoder->last_dc_values[i];
    encoder->last_dc_values[i] = v;
    int extra = d;
    if (d < 0) {
      d = -d;
      extra--;
    }
    const int n = bit_length(static_cast<uint32_t>(d));
    if (n > coef_magnitude_bits + 1) jerror_exit(object, ERR_DCT_COEFFICIENT_RANGE);
    coder.dc_symbol(object->scan_components[i]->dc_table_index, n, static_cast<uint32_t>(extra));
  }
  coder.finish_mcu();
  return 1;
}

// The band Ss..Se of a block after the point transform: bit k (zigzag) of
// the result is set where |coefficient| >> Al is not zero, magnitudes[k]
// holds that value there, and bit k of *ones is set where it is 1. Blocks
// of later scans are mostly zero, so the block is first tested in natural
// order, eight positions to a byte and without branches (|x| >> Al != 0
// exactly when x + 2^Al - 1, taken unsigned, exceeds 2 (2^Al - 1)), and only
// its non-zero positions are looked at one by one.
inline uint64_t band_positions(const huffman_encoder *encoder, const jpeg_coef *block, int Ss,
                               int Se, int Al, int magnitudes[64], uint64_t *ones) {
  const uint32_t below = (uint32_t{1} << Al) - 1;
  uint64_t natural = 0;
  for (int group = 0; group < 8; ++group) {
    uint32_t flags = 0;
    for (int i = 0; i < 8; ++i) {
      const uint32_t x = static_cast<uint32_t>(static_cast<int32_t>(block[group * 8 + i]));
      flags |= static_cast<uint32_t>(x + below > 2 * below) << i;
    }
    natural |= static_cast<uint64_t>(flags) << (group * 8);
  }
  uint64_t band = 0, one = 0;
  while (natural != 0) {
    const int p = lowest_bit(natural);
    natural &= natural - 1;
    const int k = encoder->zigzag_index[p];
    if (k < Ss || k > Se) continue;
    const int x = block[p];
    const int t = (x < 0 ? -x : x) >> Al;
    magnitudes[k] = t;
    band |= uint64_t{1} << k;
    one |= static_cast<uint64_t>(t == 1) << k;
  }
  *ones = one;
  return band;
}

// Both AC routines walk only the band positions that are non-zero after the
// point transform: the zeros between them are the runs.
jpeg_boolean encode_mcu_AC_first(jpeg_compress_object *object, jpeg_block_row *blocks) {
  huffman_encoder *encoder = encoder_of(object);
  progressive_coder coder(object, encoder);
  coder.restart_test();
  const jpeg_coef *block = blocks[0][0];
  const int32_t *natural_order = object->natural_order;
  const int Ss = object->Ss, Se = object->Se, Al = object->Al;
  int magnitudes[64];
  uint64_t ones;
  uint64_t nonzero = band_positions(encoder, block, Ss, Se, Al, magnitudes, &ones);
  int previous = Ss - 1;
  while (nonzero != 0) {
    const int k = lowest_bit(nonzero);
    nonzero &= nonzero - 1;
    int r = k - previous - 1;
    previous = k;
    const int t = magnitudes[k];
    const int n = bit_length(static_cast<uint32_t>(t));
    if (n > coef_magnitude_bits) jerror_exit(object, ERR_DCT_COEFFICIENT_RANGE);
    // The extra bits of t, or of its complement for a negative value.
    const uint32_t extra =
        block[natural_order[k]] < 0 ? ~static_cast<uint32_t>(t) : static_cast<uint32_t>(t);
    coder.emit_eob_run();
    while (r > 15) {
      coder.ac_symbol(0xF0, 0, 0);
      r -= 16;
    }
    coder.ac_symbol((r << 4) + n, extra, n);
  }
  // The band ends in zeros: one more block for the run.
  if (previous < Se && ++encoder->eob_run == max_eob_run) coder.emit_eob_run();
  coder.finish_mcu();
  return 1;
}

jpeg_boolean encode_mcu_DC_refine(jpeg_compress_object *object, jpeg_block_row *blocks) {
  huffman_encoder *encoder = encoder_of(object);
  progressive_coder coder(object, encoder);
  coder.restart_test();
  const int Al = object->Al;
  for (int b = 0; b < object->blocks_per_mcu; ++b)
    coder.bits(static_cast<uint32_t>(shift_right(blocks[b][0][0], Al)) & 1u, 1);
  coder.finish_mcu();
  return 1;
}

jpeg_boolean encode_mcu_AC_refine(jpeg_compress_object *object, jpeg_block_row *blocks) {
  huffman_encoder *encoder = encoder_of(object);
  progressive_coder coder(object, encoder);
  coder.restart_test();
  const jpeg_coef *block = blocks[0][0];
  const int32_t *natural_order = object->natural_order;
  const int Ss = object->Ss, Se = object->Se, Al = object->Al;

  // Point-transformed magnitudes, and E: the last coefficient that becomes
  // non-zero in this scan.
  int magnitudes[64];
  uint64_t ones;
  uint64_t nonzero = band_positions(encoder, block, Ss, Se, Al, magnitudes, &ones);
  const int E = ones == 0 ? 0 : highest_bit(ones);

  // This block's correction bits go after those waiting for the run.
  uint8_t *buffer = encoder->correction_bits + encoder->correction_bit_count;
  uint32_t B = 0;
  int r = 0;
  int previous = Ss - 1;
  while (nonzero != 0) {
    const int k = lowest_bit(nonzero);
    nonzero &= nonzero - 1;
    r += k - previous - 1;
    previous = k;
    const int t = magnitudes[k];
    // Runs of 16 zeros before E are coded; those after it join the run.
    while (r > 15 && k <= E) {
      coder.emit_eob_run();
      coder.ac_symbol(0xF0, 0, 0);
      r -= 16;
      coder.buffered_bits(buffer, B);
      buffer = encoder->correction_bits;
      B = 0;
    }
    if (t > 1) {
      // Already non-zero: one correction bit.
      buffer[B++] = static_cast<uint8_t>(t & 1);
      continue;
    }
    // Newly non-zero: the run, its sign, then the bits buffered before it.
    coder.emit_eob_run();
    coder.ac_symbol((r << 4) + 1, 0, 0);
    coder.bits(block[natural_order[k]] < 0 ? 0u : 1u, 1);
    coder.buffered_bits(buffer, B);
    buffer = encoder->correction_bits;
    B = 0;
    r = 0;
  }
  r += Se - previous;
  if (r > 0 || B > 0) {
    encoder->eob_run++;
    encoder->correction_bit_count += B;
    if (encoder->eob_run == max_eob_run || encoder->correction_bit_count > correction_bit_limit)
      coder.emit_eob_run();
  }
  coder.finish_mcu();
  return 1;
}

void count_pending_eob_run(jpeg_compress_object *object) {
  progressive_coder coder(object, encoder_of(object));
  coder.emit_eob_run();
}

void finish_pass_progressive(jpeg_compress_object *object) {
  huffman_encoder *encoder = encoder_of(object);
  progressive_coder coder(object, encoder);
  coder.emit_eob_run();
  if (!flush_bits(&coder.state)) coder.refused();
  coder.store();
}

// ---- Pass control ----------------------------------------------------------------------
// A table slot of the scan: 0..3, else ERR_HUFFMAN_TABLE_NOT_DEFINED.
int checked_slot(jpeg_compress_object *object, int slot) {
  if (slot < 0 || slot >= huff_table_slots) jerror_exit(object, ERR_HUFFMAN_TABLE_NOT_DEFINED, slot);
  return slot;
}

void prepare_slot(jpeg_compress_object *object, bool gathering, bool is_dc, int slot) {
  huffman_encoder *encoder = encoder_of(object);
  const int t = checked_slot(object, slot);
  if (gathering) {
    long **counts = is_dc ? &encoder->dc_symbol_counts[t] : &encoder->ac_symbol_counts[t];
    if (*counts == nullptr)
      *counts = static_cast<long *>(object->memory_manager->alloc_small(
          jcommon(object), image_pool, 257 * sizeof(long)));
    std::memset(*counts, 0, 257 * sizeof(long));
  } else {
    jpeg_make_c_derived_tbl(object, is_dc, t,
                            is_dc ? &encoder->dc_code_tables[t] : &encoder->ac_code_tables[t]);
  }
}

void start_pass_huff(jpeg_compress_object *object, jpeg_boolean gathering) {
  huffman_encoder *encoder = encoder_of(object);
  encoder->pub.finish_pass = gathering ? finish_pass_gather : finish_pass_huff;
  if (object->progressive_frame) {
    encoder->gathering = gathering;
    if (object->Ah == 0) {
      encoder->pub.encode_mcu = object->Ss == 0 ? encode_mcu_DC_first : encode_mcu_AC_first;
    } else if (object->Ss == 0) {
      encoder->pub.encode_mcu = encode_mcu_DC_refine;
    } else {
      encoder->pub.encode_mcu = encode_mcu_AC_refine;
      if (encoder->correction_bits == nullptr)
        encoder->correction_bits = static_cast<uint8_t *>(object->memory_manager->alloc_small(
            jcommon(object), image_pool, correction_buffer_size));
    }
    if (!gathering) encoder->pub.finish_pass = finish_pass_progressive;
    encoder->scan_ac_table = object->scan_components[0]->ac_table_index;
    encoder->eob_run = 0;
    encoder->correction_bit_count = 0;
  } else {
    encoder->pub.encode_mcu = gathering ? encode_mcu_gather : encode_mcu_huff;
  }
  std::memset(encoder->zigzag_index, 64, sizeof encoder->zigzag_index);
  for (int k = 0; k <= object->last_coef_index; ++k)
    encoder->zigzag_index[object->natural_order[k]] = static_cast<uint8_t>(k);
  for (int i = 0; i < object->scan_component_count; ++i) {
    const jpeg_component_record *component = object->scan_components[i];
    if (object->Ss == 0 && object->Ah == 0)
      prepare_slot(object, gathering != 0, true, component->dc_table_index);
    encoder->last_dc_values[i] = 0;
    if (object->Se != 0) prepare_slot(object, gathering != 0, false, component->ac_table_index);
  }
  encoder->pending_bits = 0;
  encoder->pending_bit_count = 0;
  encoder->mcus_to_restart = object->restart_interval;
  encoder->restart_number = 0;
}

}  // namespace

// ---- Tables ---------------------------------------------------------------------------------
void jpeg_make_c_derived_tbl(jpeg_compress_object *object, jpeg_boolean is_dc, int slot,
                             c_derived_table **table_pointer) {
  if (slot < 0 || slot >= huff_table_slots) jerror_exit(object, ERR_HUFFMAN_TABLE_NOT_DEFINED, slot);
  jpeg_huff_table *table = is_dc ? object->dc_huff_tables[slot] : object->ac_huff_tables[slot];
  if (table == nullptr) table = jpeg_std_huff_table(jcommon(object), is_dc, slot);
  if (*table_pointer == nullptr)
    *table_pointer = static_cast<c_derived_table *>(object->memory_manager->alloc_small(
        jcommon(object), image_pool, sizeof(c_derived_table)));
  c_derived_table *derived = *table_pointer;

  // Code lengths in symbol-list order (T.81 Figure C.1).
  uint8_t sizes[257];
  int count = 0;
  for (int length = 1; length <= 16; ++length) {
    const int n = table->code_counts[length];
    if (count + n > 256) jerror_exit(object, ERR_BOGUS_HUFFMAN_TABLE_DEFINITION);
    for (int i = 0; i < n; ++i) sizes[count++] = static_cast<uint8_t>(length);
  }
  // Codes (Figure C.2): consecutive within a length; no length may overflow,
  // and no code may be all 1-bits.
  uint32_t codes[256];
  uint32_t code = 0;
  int p = 0;
  int length = count > 0 ? sizes[0] : 0;
  while (p < count) {
    while (p < count && sizes[p] == length) codes[p++] = code++;
    if (code >= (uint32_t{1} << length)) jerror_exit(object, ERR_BOGUS_HUFFMAN_TABLE_DEFINITION);
    code <<= 1;
    length++;
  }
  std::memset(derived->code_lengths, 0, sizeof derived->code_lengths);
  const int max_symbol = is_dc ? 15 : 255;
  for (p = 0; p < count; ++p) {
    const int symbol = table->symbols[p];
    if (symbol > max_symbol || derived->code_lengths[symbol] != 0)
      jerror_exit(object, ERR_BOGUS_HUFFMAN_TABLE_DEFINITION);
    derived->codes[symbol] = codes[p];
    derived->code_lengths[symbol] = sizes[p];
  }
}

void jpeg_gen_optimal_table(jpeg_compress_object *object, jpeg_huff_table *table,
                            long counts[257]) {
  // 1. The pseudo-symbol keeps the all-1-bits code of the longest length free.
  counts[256] = 1;
  // 2. The symbol list: symbols with a count, most frequent first, ties to
  // the smaller symbol.
  int list[256];
  int listed = 0;
  for (int s = 0; s < 256; ++s)
    if (counts[s] > 0) list[listed++] = s;
  for (int i = 1; i < listed; ++i) {  // stable insertion sort by count
    const int s = list[i];
    int j = i;
    while (j > 0 && counts[list[j - 1]] < counts[s]) {
      list[j] = list[j - 1];
      --j;
    }
    list[j] = s;
  }
  // 3. Huffman's procedure: merge the two least frequent, ties to the larger
  // symbol number.
  int code_size[257] = {};
  int next_in_tree[257];
  for (int i = 0; i < 257; ++i) next_in_tree[i] = -1;
  for (;;) {
    int c1 = -1, c2 = -1;
    long v = LONG_MAX;
    for (int i = 0; i <= 256; ++i)
      if (counts[i] != 0 && counts[i] <= v) {
        v = counts[i];
        c1 = i;
      }
    v = LONG_MAX;
    for (int i = 0; i <= 256; ++i)
      if (counts[i] != 0 && counts[i] <= v && i != c1) {
        v = counts[i];
        c2 = i;
      }
    if (c2 < 0) break;
    counts[c1] += counts[c2];
    counts[c2] = 0;
    code_size[c1]++;
    while (next_in_tree[c1] >= 0) {
      c1 = next_in_tree[c1];
      code_size[c1]++;
    }
    next_in_tree[c1] = c2;
    code_size[c2]++;
    while (next_in_tree[c2] >= 0) {
      c2 = next_in_tree[c2];
      code_size[c2]++;
    }
  }
  // 4. Symbols per code length.
  int bits[33] = {};
  for (int i = 0; i <= 256; ++i) {
    if (code_size[i] == 0) continue;
    if (code_size[i] > 32) jerror_exit(object, ERR_HUFFMAN_CODE_SIZE_TABLE);
    bits[code_size[i]]++;
  }
  // 5. Limit the lengths to 16 bits (T.81 Figure K.3).
  for (int l = 32; l > 16; --l) {
    while (bits[l] > 0) {
      int j = l - 2;
      while (bits[j] == 0) {
        if (--j == 0) jerror_exit(object, ERR_HUFFMAN_CODE_SIZE_TABLE);
      }
      bits[l] -= 2;
      bits[l - 1] += 1;
      bits[j + 1] += 2;
      bits[j] -= 1;
    }
  }
  // 6. Take the pseudo-symbol out of the longest length.
  int l = 16;
  while (l > 0 && bits[l] == 0) --l;
  if (l > 0) bits[l]--;
  // 7. The table.
  for (int i = 0; i <= 16; ++i) table->code_counts[i] = static_cast<uint8_t>(bits[i]);
  std::memset(table->symbols, 0, sizeof table->symbols);
  for (int i = 0; i < listed; ++i) table->symbols[i] = static_cast<uint8_t>(list[i]);
  table->already_written = 0;
}

void jinit_huff_encoder(jpeg_compress_object *object) {
  huffman_encoder *encoder = static_cast<huffman_encoder *>(object->memory_manager->alloc_small(
      jcommon(object), image_pool, sizeof(huffman_encoder)));
  std::memset(encoder, 0, sizeof *encoder);
  object->entropy_encoder = &encoder->pub;
  encoder->pub.start_pass = start_pass_huff;
  for (int t = 0; t < huff_table_slots; ++t) {
    encoder->dc_code_tables[t] = nullptr;
    encoder->ac_code_tables[t] = nullptr;
    encoder->dc_symbol_counts[t] = nullptr;
    encoder->ac_symbol_counts[t] = nullptr;
  }
  if (object->progressive_frame) encoder->correction_bits = nullptr;
}
