// Huffman entropy decoder: turns the entropy-coded data of a scan into DCT
// coefficients one MCU at a time, for sequential scans (T.81 F.2.2) and the
// four kinds of progressive scan (G.1.2). Bits come through a 64-bit buffer
// that stops at markers; a restart interval whose data runs into a marker
// decodes as zeros after one warning. Every MCU works on a copy of the bit
// reader and the predictors, stored back only once the whole MCU is decoded,
// so a suspended source makes the caller repeat the MCU from the same state.
//
// Symbols are decoded with a huff_fast_bits lookahead that also holds the
// extended value of short codes; the buffer is refilled several bytes at a
// time while no 0xFF is near. Sequential scans take each AC symbol as one
// step of a second table (bits consumed, run, value, how far the index
// moves), with the bits at the top of a word and without branches on the
// data but the end of the block. Whenever fewer bits are held than the fast
// tables need, the plain path runs instead (8-bit lookahead, then bit by
// bit). Neither path reads a 0xFF before its bits are needed, so the values
// and warnings do not depend on how far the buffer was topped up, nor on
// how the source hands over its bytes.
#include <algorithm>
#include <cstring>

#include "dctcodec_internal.h"

const int32_t jpeg_zigzag_order[64] = {
    0,  1,  5,  6,  14, 15, 27, 28, 2,  4,  7,  13, 16, 26, 29, 42,
    3,  8,  12, 17, 25, 30, 41, 43, 9,  11, 18, 24, 31, 40, 44, 53,
    10, 19, 23, 32, 39, 45, 52, 54, 20, 22, 33, 38, 46, 51, 55, 60,
    21, 34, 37, 47, 50, 56, 59, 61, 35, 36, 48, 49, 57, 58, 62, 63};
const int32_t jpeg_zigzag_order7[49] = {
    0,  1,  5,  6,  14, 15, 27, 2,  4,  7,  13, 16, 26, 28, 3,  8,  12,
    17, 25, 29, 38, 9,  11, 18, 24, 30, 37, 39, 10, 19, 23, 31, 36, 40,
    45, 20, 22, 32, 35, 41, 44, 46, 21, 33, 34, 42, 43, 47, 48};
const int32_t jpeg_zigzag_order6[36] = {0,  1,  5,  6,  14, 15, 2,  4,  7,  13, 16, 25,
                                        3,  8,  12, 17, 24, 26, 9,  11, 18, 23, 27, 32,
                                        10, 19, 22, 28, 31, 33, 20, 21, 29, 30, 34, 35};
const int32_t jpeg_zigzag_order5[25] = {0, 1,  5,  6,  14, 2,  4,  7,  13, 15, 3,  8, 12,
                                        16, 21, 9, 11, 17, 20, 22, 10, 18, 19, 23, 24};
const int32_t jpeg_zigzag_order4[16] = {0, 1, 5, 6, 2, 4, 7, 12, 3, 8, 11, 13, 9, 10, 14, 15};
const int32_t jpeg_zigzag_order3[9] = {0, 1, 5, 2, 4, 6, 3, 7, 8};
const int32_t jpeg_zigzag_order2[4] = {0, 1, 2, 3};

namespace {

constexpr uint32_t fast_mask = (uint32_t{1} << huff_fast_bits) - 1;
// The plain refill stops at this many bits (a symbol and its extra bits
// rarely need more).
constexpr int fill_target = 25;

// Entry n = 2^n - 1.
const int32_t bmask[16] = {0,     1,     3,     7,      15,     31,     63,     127,
                           255,   511,   1023,  2047,   4095,   8191,   16383,  32767};

struct huffman_decoder {
  entropy_decoder_module pub;
  // The state one MCU changes (copied at its start, stored back at its end).
  uint64_t bit_buffer;
  int32_t bits_in_buffer;
  uint32_t eob_run;
  int32_t last_dc_values[scan_component_limit];
  // The data of this restart interval ran into a marker.
  jpeg_boolean premature_end;
  // Zero bits put in after the data ran into a marker: the lowest bits of
  // bit_buffer, of which only those still held (at most bits_in_buffer)
  // remain. Set only once a marker is pending, when no MCU can suspend any
  // more, so it needs no copy in the MCU state.
  int32_t padded_bits;
  uint32_t mcus_to_restart;
  // Progressive scans.
  d_derived_table *progressive_tables[huff_table_slots];
  d_derived_table *active_ac_table;
  // Sequential scans.
  d_derived_table *dc_decode_tables[huff_table_slots];
  d_derived_table *ac_decode_tables[huff_table_slots];
  d_derived_table *block_dc_tables[mcu_block_limit];
  d_derived_table *block_ac_tables[mcu_block_limit];
  int32_t block_coef_limits[mcu_block_limit];  // zigzag coefficients stored per block
};

huffman_decoder *decoder_of(jpeg_decompress_object *object) {
  return reinterpret_cast<huffman_decoder *>(object->entropy_decoder);
}

// ---- Bit reader --------------------------------------------------------------------------

inline uint64_t load_big_endian64(const uint8_t *p) {
#if defined(__GNUC__) || defined(__clang__)
  uint64_t word;
  std::memcpy(&word, p, sizeof word);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  word = __builtin_bswap64(word);
#endif
  return word;
#else
  uint64_t word = 0;
  for (int i = 0; i < 8; ++i) word = (word << 8) | p[i];
  return word;
#endif
}

inline int leading_zeros64(uint64_t value) {  // value != 0
#if defined(__GNUC__) || defined(__clang__)
  return __builtin_clzll(value);
#else
  int n = 0;
  while ((value & (uint64_t{1} << 63)) == 0) {
    value <<= 1;
    ++n;
  }
  return n;
#endif
}

// Tops the buffer up from the window with whole bytes, up to the first byte
// that may be 0xFF (stuffing and markers are the plain fill's). Never calls
// the source, never reads past the window or past a marker already found.
inline void refill_fast(huff_bit_reader *r) {
  const int room = (64 - r->bits_in_buffer) >> 3;  // whole bytes that fit
  if (room == 0 || r->at_marker) return;
  if (r->bytes_available >= 8) {
    const uint64_t word = load_big_endian64(r->next_byte);
    // Flags every byte equal to 0xFF (and possibly bytes before one, which
    // only stops the refill earlier).
    const uint64_t inverse = ~word;
    const uint64_t ff = (inverse - 0x0101010101010101ull) & ~inverse & 0x8080808080808080ull;
    int take = room;
    if (ff != 0) {
      const int before = leading_zeros64(ff) >> 3;
      if (before < take) take = before;
    }
    if (take == 0) return;
    if (take == 8)
      r->bit_buffer = word;
    else
      r->bit_buffer = (r->bit_buffer << (8 * take)) | (word >> (64 - 8 * take));
    r->bits_in_buffer += 8 * take;
    r->next_byte += take;
    r->bytes_available -= static_cast<size_t>(take);
    return;
  }
  for (int i = 0; i < room && r->bytes_available > 0 && *r->next_byte != 0xFF; ++i) {
    r->bit_buffer = (r->bit_buffer << 8) | *r->next_byte++;
    r->bytes_available--;
    r->bits_in_buffer += 8;
  }
}

// The reader's unread bits moved to the top of a word, zeros below.
inline uint64_t to_window(const huff_bit_reader *r) {
  return r->bits_in_buffer == 0 ? 0 : r->bit_buffer << (64 - r->bits_in_buffer);
}

// Back from that form into the reader.
inline void from_window(huff_bit_reader *r, uint64_t window, int bits) {
  r->bit_buffer = bits == 0 ? 0 : window >> (64 - bits);
  r->bits_in_buffer = bits;
}

// refill_fast for the top-aligned form: the same bytes, placed below the
// unread bits.
inline void refill_window(huff_bit_reader *r, uint64_t *window, int *bits) {
  const int room = (64 - *bits) >> 3;
  if (room == 0 || r->at_marker) return;
  if (r->bytes_available >= 8) {
    const uint64_t word = load_big_endian64(r->next_byte);
    const uint64_t inverse = ~word;
    const uint64_t ff = (inverse - 0x0101010101010101ull) & ~inverse & 0x8080808080808080ull;
    int take = room;
    if (ff != 0) {
      const int before = leading_zeros64(ff) >> 3;
      if (before < take) take = before;
    }
    if (take == 0) return;
    const uint64_t taken = take == 8 ? word : word & ~(~uint64_t{0} >> (8 * take));
    *window |= taken >> *bits;  // *bits < 64 since room > 0
    *bits += 8 * take;
    r->next_byte += take;
    r->bytes_available -= static_cast<size_t>(take);
    return;
  }
  for (int i = 0; i < room && r->bytes_available > 0 && *r->next_byte != 0xFF; ++i) {
    *window |= static_cast<uint64_t>(*r->next_byte++) << (56 - *bits);
    r->bytes_available--;
    *bits += 8;
  }
}

// The next n bits (n <= bits_in_buffer, n <= 31), consumed.
inline uint32_t take_bits(huff_bit_reader *r, int n) {
  r->bits_in_buffer -= n;
  return static_cast<uint32_t>(r->bit_buffer >> r->bits_in_buffer) &
         static_cast<uint32_t>((uint64_t{1} << n) - 1);
}

// The value of s magnitude bits (T.81 F.2.2.1): below 2^(s-1) a negative.
inline int32_t extend(uint32_t bits, int s) {
  const int32_t value = static_cast<int32_t>(bits);
  return value <= bmask[s - 1] ? value - bmask[s] : value;
}

// Runs a routine that takes the reader by address on a copy of it: the
// routines out of line would otherwise make the caller keep its reader in
// memory, and the fast paths that inline below keep it in registers.
template <typename Routine>
inline auto out_of_line(huff_bit_reader *r, Routine routine) {
  huff_bit_reader copy = *r;
  const auto result = routine(&copy);
  *r = copy;
  return result;
}

// The next n bits (n <= 16) as an unsigned number, refilling (and past a
// marker padding with zeros) as needed. False when the source suspended.
inline bool get_bits(huff_bit_reader *r, int n, uint32_t *bits) {
  if (r->bits_in_buffer < n &&
      !out_of_line(r, [n](huff_bit_reader *c) { return jpeg_fill_bit_buffer(c, n); }))
    return false;
  *bits = take_bits(r, n);
  return true;
}

// One symbol in the plain way: the 8-bit lookahead when 8 bits are held,
// else bit by bit. -1 when the source suspended.
int decode_symbol_plain(huff_bit_reader *r, const d_derived_table *table) {
  if (r->bits_in_buffer < 8) {
    if (!jpeg_fill_bit_buffer(r, 0)) return -1;
    if (r->bits_in_buffer < 8) return jpeg_huff_decode(r, table, 1);
  }
  const uint32_t look = static_cast<uint32_t>(r->bit_buffer >> (r->bits_in_buffer - 8)) & 0xFF;
  const int length = table->lookahead_length[look];
  if (length == 0) return jpeg_huff_decode(r, table, 9);
  r->bits_in_buffer -= length;
  return table->lookahead_symbol[look];
}

// One symbol and, when it carries s extra bits (s = the symbol for a DC
// table, its low nibble for an AC table), their extended value (0 when s =
// 0). False when the source suspended.
template <bool is_dc>
inline bool decode_value(huff_bit_reader *r, const d_derived_table *table, int *symbol,
                         int32_t *value) {
  if (r->bits_in_buffer < 32) refill_fast(r);
  int sym;
  if (r->bits_in_buffer >= huff_fast_bits) {
    const uint32_t entry =
        table->fast_entries[static_cast<uint32_t>(r->bit_buffer >> (r->bits_in_buffer -
                                                                    huff_fast_bits)) &
                            fast_mask];
    const int consumed = static_cast<int>(entry & 31);
    if (entry & huff_fast_value_ready) {
      r->bits_in_buffer -= consumed;
      *symbol = static_cast<int>((entry >> 8) & 0xFF);
      *value = static_cast<int16_t>(static_cast<uint16_t>(entry >> 16));
      return true;
    }
    if (consumed != 0) {
      r->bits_in_buffer -= consumed;
      sym = static_cast<int>((entry >> 8) & 0xFF);
    } else {
      sym = out_of_line(r, [table](huff_bit_reader *c) {
        return jpeg_huff_decode(c, table, huff_fast_bits + 1);
      });
    }
  } else {
    sym = out_of_line(r, [table](huff_bit_reader *c) { return decode_symbol_plain(c, table); });
  }
  if (sym < 0) return false;
  *symbol = sym;
  const int s = is_dc ? sym : (sym & 15);
  if (s == 0) {
    *value = 0;
    return true;
  }
  uint32_t bits;
  if (!get_bits(r, s, &bits)) return false;
  *value = extend(bits, s);
  return true;
}

// One AC symbol alone, its extra bits left unread. -1 when the source
// suspended.
inline int decode_ac_symbol(huff_bit_reader *r, const d_derived_table *table) {
  if (r->bits_in_buffer < 32) refill_fast(r);
  if (r->bits_in_buffer < huff_fast_bits)
    return out_of_line(r, [table](huff_bit_reader *c) { return decode_symbol_plain(c, table); });
  const uint32_t entry =
      table->fast_entries[static_cast<uint32_t>(r->bit_buffer >> (r->bits_in_buffer -
                                                                  huff_fast_bits)) &
                          fast_mask];
  int consumed = static_cast<int>(entry & 31);
  if (consumed == 0)
    return out_of_line(r, [table](huff_bit_reader *c) {
      return jpeg_huff_decode(c, table, huff_fast_bits + 1);
    });
  const int symbol = static_cast<int>((entry >> 8) & 0xFF);
  if (entry & huff_fast_value_ready) consumed -= symbol & 15;
  r->bits_in_buffer -= consumed;
  return symbol;
}

// One AC symbol with its extra bits consumed and not extended (for
// coefficients that are not stored). -1 when the source suspended.
inline int skip_ac_value(huff_bit_reader *r, const d_derived_table *table) {
  if (r->bits_in_buffer < 32) refill_fast(r);
  if (r->bits_in_buffer >= huff_fast_bits) {
    const uint32_t entry =
        table->fast_entries[static_cast<uint32_t>(r->bit_buffer >> (r->bits_in_buffer -
                                                                    huff_fast_bits)) &
                            fast_mask];
    if (entry & huff_fast_value_ready) {
      r->bits_in_buffer -= static_cast<int>(entry & 31);
      return static_cast<int>((entry >> 8) & 0xFF);
    }
  }
  int symbol;
  int32_t value;
  if (!decode_value<false>(r, table, &symbol, &value)) return -1;
  return symbol;
}

// ---- MCU state ---------------------------------------------------------------------------

struct mcu_state {
  huff_bit_reader reader;
  uint32_t eob_run;
  int32_t last_dc_values[scan_component_limit];
};

void load_mcu_state(jpeg_decompress_object *object, const huffman_decoder *decoder,
                    mcu_state *state) {
  state->reader.next_byte = object->source->next_byte;
  state->reader.bytes_available = object->source->bytes_available;
  state->reader.bit_buffer = decoder->bit_buffer;
  state->reader.bits_in_buffer = decoder->bits_in_buffer;
  state->reader.at_marker = object->pending_marker != 0;
  state->reader.owner = object;
  state->eob_run = decoder->eob_run;
  for (int i = 0; i < scan_component_limit; ++i)
    state->last_dc_values[i] = decoder->last_dc_values[i];
}

void store_mcu_state(jpeg_decompress_object *object, huffman_decoder *decoder,
                     const mcu_state *state) {
  object->source->next_byte = state->reader.next_byte;
  object->source->bytes_available = static_cast<unsigned long>(state->reader.bytes_available);
  decoder->bit_buffer = state->reader.bit_buffer;
  decoder->bits_in_buffer = state->reader.bits_in_buffer;
  decoder->eob_run = state->eob_run;
  for (int i = 0; i < scan_component_limit; ++i)
    decoder->last_dc_values[i] = state->last_dc_values[i];
}

// Wrapping sums and shifts of coefficients, computed unsigned.
inline int32_t add_wrapping(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline jpeg_coef to_coef(int32_t value) {
  return static_cast<jpeg_coef>(static_cast<uint16_t>(static_cast<uint32_t>(value)));
}
inline jpeg_coef shifted_coef(int32_t value, int shift) {
  return to_coef(static_cast<int32_t>(static_cast<uint32_t>(value) << shift));
}

// ---- Restarts ----------------------------------------------------------------------------

// Drops the bits still buffered at the end of a scan or restart interval.
// Whole bytes of them that came from the source were read past the data and
// count towards the next marker's garbage warning; the zero bits put in
// after a premature end are not bytes of the stream and do not count (how
// many of them are left depends on how the source handed its bytes over).
void drop_buffered_bits(jpeg_decompress_object *object, huffman_decoder *decoder) {
  const int32_t padded = std::min(decoder->padded_bits, decoder->bits_in_buffer);
  object->marker_reader->extraneous_bytes +=
      static_cast<uint32_t>((decoder->bits_in_buffer - padded) / 8);
  decoder->bits_in_buffer = 0;
  decoder->padded_bits = 0;
}

// At the start of an interval: the unused bits are dropped (whole bytes read
// from the source count as extraneous), the marker is read, the predictions
// restart. False when the source suspended (the restart is retried by the
// next call).
bool process_restart(jpeg_decompress_object *object) {
  huffman_decoder *decoder = decoder_of(object);
  drop_buffered_bits(object, decoder);
  if (!object->marker_reader->read_restart_marker(object)) return false;
  for (int i = 0; i < scan_component_limit; ++i) decoder->last_dc_values[i] = 0;
  decoder->eob_run = 0;
  decoder->mcus_to_restart = object->restart_interval;
  // Found and consumed: the interval decodes again. Left pending by the
  // resynchronisation: the interval stays empty.
  if (object->pending_marker == 0) decoder->premature_end = 0;
  return true;
}

// The restart step at the start of each MCU; false when it suspended.
inline bool restart_if_due(jpeg_decompress_object *object, const huffman_decoder *decoder) {
  return object->restart_interval == 0 || decoder->mcus_to_restart != 0 ||
         process_restart(object);
}

inline void count_mcu(jpeg_decompress_object *object, huffman_decoder *decoder) {
  if (object->restart_interval != 0) decoder->mcus_to_restart--;
}

// ---- Sequential scans --------------------------------------------------------------------

// full: block sizes 8 to 16 (jpeg_natural_order, up to index 63); otherwise
// block sizes 1 to 7 (the object's natural order, up to last_coef_index).
template <bool full>
jpeg_boolean decode_mcu_sequential(jpeg_decompress_object *object, jpeg_block_row *blocks) {
  huffman_decoder *decoder = decoder_of(object);
  if (!restart_if_due(object, decoder)) return 0;
  if (!decoder->premature_end) {
    mcu_state state;
    load_mcu_state(object, decoder, &state);
    huff_bit_reader reader = state.reader;  // kept in registers (see out_of_line)
    huff_bit_reader *r = &reader;
    const int32_t *natural_order = full ? jpeg_natural_order : object->natural_order;
    const int last = full ? 63 : object->last_coef_index;
    // The MCU reads from a copy of the bit buffer with the unread bits at
    // the top (each look-up is a fixed shift); the general paths work on
    // the reader, synchronised around them.
    uint64_t window = to_window(r);
    int bits = r->bits_in_buffer;
    for (int b = 0; b < object->blocks_per_mcu; ++b) {
      jpeg_coef *block = blocks[b][0];
      const d_derived_table *dc_table = decoder->block_dc_tables[b];
      const d_derived_table *ac_table = decoder->block_ac_tables[b];
      const int limit = decoder->block_coef_limits[b];
      int symbol;
      int32_t value;
      if (bits < 32) refill_window(r, &window, &bits);
      const uint32_t entry = dc_table->fast_entries[window >> (64 - huff_fast_bits)];
      if (bits >= huff_fast_bits && (entry & huff_fast_value_ready)) {
        window <<= entry & 31;
        bits -= static_cast<int>(entry & 31);
        value = static_cast<int16_t>(static_cast<uint16_t>(entry >> 16));
      } else {
        from_window(r, window, bits);
        if (!decode_value<true>(r, dc_table, &symbol, &value)) return 0;
        window = to_window(r);
        bits = r->bits_in_buffer;
      }
      int k = 1;
      if (limit > 0) {
        int32_t *last_dc = &state.last_dc_values[object->mcu_block_component[b]];
        *last_dc = add_wrapping(*last_dc, value);
        block[0] = to_coef(*last_dc);
      }
      // Coefficients are stored while k < limit; the rest are decoded all
      // the same.
      jpeg_coef scratch;
      // The whole step from one look-up. A step that stores nothing (a run
      // of zeros, an end of block, a coefficient past the limit) writes to
      // a scratch coefficient: the target is chosen with a mask, as a
      // branch there would follow the data.
      const auto take_step = [&](uint32_t step) {
        window <<= step & 15;
        bits -= static_cast<int>(step & 15);
        const uintptr_t keep =
            uintptr_t{0} - ((step >> 8) & static_cast<uint32_t>(k < limit));  // all ones or 0
        const uintptr_t stored = reinterpret_cast<uintptr_t>(
            &block[natural_order[k + static_cast<int>((step >> 4) & 15)]]);
        jpeg_coef *target = reinterpret_cast<jpeg_coef *>(
            (stored & keep) | (reinterpret_cast<uintptr_t>(&scratch) & ~keep));
        *target = static_cast<jpeg_coef>(static_cast<uint16_t>(step >> 16));
        k += static_cast<int>(step >> 9) & 127;
      };
      while (k <= last) {
        uint32_t step;
        if (bits < 32) refill_window(r, &window, &bits);
        if (bits >= 3 * huff_fast_bits) {
          // Three steps on one check of the buffer: each takes at most
          // huff_fast_bits bits.
          step = ac_table->ac_steps[window >> (64 - huff_fast_bits)];
          if (step == 0) goto general;
          take_step(step);
          if (k > last) break;
          step = ac_table->ac_steps[window >> (64 - huff_fast_bits)];
          if (step == 0) goto general;
          take_step(step);
          if (k > last) break;
          step = ac_table->ac_steps[window >> (64 - huff_fast_bits)];
          if (step == 0) goto general;
          take_step(step);
          continue;
        }
        if (bits >= huff_fast_bits &&
            (step = ac_table->ac_steps[window >> (64 - huff_fast_bits)]) != 0) {
          take_step(step);
          continue;
        }
      general:
        from_window(r, window, bits);
        if (k < limit) {
          if (!decode_value<false>(r, ac_table, &symbol, &value)) return 0;
        } else {
          symbol = skip_ac_value(r, ac_table);
          if (symbol < 0) return 0;
        }
        window = to_window(r);
        bits = r->bits_in_buffer;
        const int run = symbol >> 4;
        if ((symbol & 15) != 0) {
          // At most 15 past the last index: a guard entry.
          if (k < limit) block[natural_order[k + run]] = to_coef(value);
          k += run;
        } else {
          if (run != 15) break;
          k += 15;
        }
        ++k;
      }
    }
    from_window(r, window, bits);
    state.reader = reader;
    store_mcu_state(object, decoder, &state);
  }
  count_mcu(object, decoder);
  return 1;
}

// ---- Progressive scans -------------------------------------------------------------------

jpeg_boolean decode_mcu_DC_first(jpeg_decompress_object *object, jpeg_block_row *blocks) {
  huffman_decoder *decoder = decoder_of(object);
  if (!restart_if_due(object, decoder)) return 0;
  if (!decoder->premature_end) {
    mcu_state state;
    load_mcu_state(object, decoder, &state);
    for (int b = 0; b < object->blocks_per_mcu; ++b) {
      const int ci = object->mcu_block_component[b];
      const jpeg_component_record *component = object->scan_components[ci];
      int symbol;
      int32_t value;
      if (!decode_value<true>(&state.reader, decoder->progressive_tables[component->dc_table_index],
                              &symbol, &value))
        return 0;
      state.last_dc_values[ci] = add_wrapping(state.last_dc_values[ci], value);
      blocks[b][0][0] = shifted_coef(state.last_dc_values[ci], object->Al);
    }
    store_mcu_state(object, decoder, &state);
  }
  count_mcu(object, decoder);
  return 1;
}

jpeg_boolean decode_mcu_AC_first(jpeg_decompress_object *object, jpeg_block_row *blocks) {
  huffman_decoder *decoder = decoder_of(object);
  if (!restart_if_due(object, decoder)) return 0;
  if (!decoder->premature_end) {
    mcu_state state;
    load_mcu_state(object, decoder, &state);
    if (state.eob_run > 0) {
      state.eob_run--;
    } else {
      huff_bit_reader *r = &state.reader;
      const d_derived_table *table = decoder->active_ac_table;
      const int32_t *natural_order = object->natural_order;
      const int Se = object->Se;
      const int Al = object->Al;
      jpeg_coef *block = blocks[0][0];
      for (int k = object->Ss; k <= Se; ++k) {
        int symbol;
        int32_t value;
        if (!decode_value<false>(r, table, &symbol, &value)) return 0;
        const int run = symbol >> 4;
        if ((symbol & 15) != 0) {
          k += run;  // at most 15 past Se: a guard entry
          block[natural_order[k]] = shifted_coef(value, Al);
        } else if (run == 15) {
          k += 15;
        } else {
          uint32_t eob = (uint32_t{1} << run) - 1;
          if (run != 0) {
            uint32_t bits;
            if (!get_bits(r, run, &bits)) return 0;
            eob += bits;
          }
          state.eob_run = eob;
          break;
        }
      }
    }
    store_mcu_state(object, decoder, &state);
  }
  count_mcu(object, decoder);
  return 1;
}

// Reads on after a premature end: the zero bits change nothing.
jpeg_boolean decode_mcu_DC_refine(jpeg_decompress_object *object, jpeg_block_row *blocks) {
  huffman_decoder *decoder = decoder_of(object);
  if (!restart_if_due(object, decoder)) return 0;
  mcu_state state;
  load_mcu_state(object, decoder, &state);
  const uint32_t p1 = uint32_t{1} << object->Al;
  for (int b = 0; b < object->blocks_per_mcu; ++b) {
    uint32_t bit;
    if (!get_bits(&state.reader, 1, &bit)) return 0;
    if (bit != 0) {
      jpeg_coef *coef = &blocks[b][0][0];
      *coef = static_cast<jpeg_coef>(static_cast<uint16_t>(static_cast<uint16_t>(*coef) | p1));
    }
  }
  store_mcu_state(object, decoder, &state);
  count_mcu(object, decoder);
  return 1;
}

// One correction bit for an already non-zero coefficient: a 1 moves it one
// step of p1 away from zero unless it has that bit already. Applying it
// twice changes nothing, so a repeated MCU reads the same result.
inline bool correct(huff_bit_reader *r, jpeg_coef *coef, int32_t p1) {
  uint32_t bit;
  if (!get_bits(r, 1, &bit)) return false;
  if (bit != 0 && (*coef & p1) == 0)
    *coef = to_coef(*coef >= 0 ? *coef + p1 : *coef - p1);
  return true;
}

jpeg_boolean decode_mcu_AC_refine(jpeg_decompress_object *object, jpeg_block_row *blocks) {
  huffman_decoder *decoder = decoder_of(object);
  if (!restart_if_due(object, decoder)) return 0;
  if (!decoder->premature_end) {
    mcu_state state;
    load_mcu_state(object, decoder, &state);
    huff_bit_reader *r = &state.reader;
    const d_derived_table *table = decoder->active_ac_table;
    const int32_t *natural_order = object->natural_order;
    const int Se = object->Se;
    const int32_t p1 = int32_t{1} << object->Al;  // Al <= 13
    jpeg_coef *block = blocks[0][0];
    // Positions that became non-zero in this MCU, cleared again on a
    // suspension so that the MCU can be decoded anew from the same block.
    int new_positions[64];
    int new_count = 0;
    int k = object->Ss;
    bool suspended = false;
    if (state.eob_run == 0) {
      for (; k <= Se; ++k) {
        const int symbol = decode_ac_symbol(r, table);
        if (symbol < 0) {
          suspended = true;
          break;
        }
        int run = symbol >> 4;
        const int s = symbol & 15;
        int32_t new_value = 0;
        if (s != 0) {
          // A new coefficient of magnitude p1; only size 1 is valid here.
          if (s != 1) jwarn(object, WARN_BAD_HUFFMAN_CODE);
          uint32_t sign;
          if (!get_bits(r, 1, &sign)) {
            suspended = true;
            break;
          }
          new_value = sign != 0 ? p1 : -p1;
        } else if (run != 15) {
          uint32_t eob = uint32_t{1} << run;
          if (run != 0) {
            uint32_t bits;
            if (!get_bits(r, run, &bits)) {
              suspended = true;
              break;
            }
            eob += bits;
          }
          state.eob_run = eob;
          break;  // the rest of the band is only corrected
        }
        // Walk over the band: corrections for non-zero coefficients, run
        // zero coefficients skipped, the new one at the zero after them.
        for (; k <= Se; ++k) {
          jpeg_coef *coef = &block[natural_order[k]];
          if (*coef != 0) {
            if (!correct(r, coef, p1)) {
              suspended = true;
              break;
            }
          } else if (--run < 0) {
            break;
          }
        }
        if (suspended) break;
        if (new_value != 0 && k <= Se) {
          const int position = natural_order[k];
          block[position] = to_coef(new_value);
          new_positions[new_count++] = position;
        }
      }
    }
    if (!suspended && state.eob_run > 0) {
      for (; k <= Se; ++k) {
        jpeg_coef *coef = &block[natural_order[k]];
        if (*coef != 0 && !correct(r, coef, p1)) {
          suspended = true;
          break;
        }
      }
      if (!suspended) state.eob_run--;
    }
    if (suspended) {
      while (new_count > 0) block[new_positions[--new_count]] = 0;
      return 0;
    }
    store_mcu_state(object, decoder, &state);
  }
  count_mcu(object, decoder);
  return 1;
}

// ---- Passes ------------------------------------------------------------------------------

// Zigzag table of a block size 2..8, read as size rows of size entries.
const int32_t *zigzag_of_size(int size) {
  switch (size) {
    case 2: return jpeg_zigzag_order2;
    case 3: return jpeg_zigzag_order3;
    case 4: return jpeg_zigzag_order4;
    case 5: return jpeg_zigzag_order5;
    case 6: return jpeg_zigzag_order6;
    case 7: return jpeg_zigzag_order7;
    default: return jpeg_zigzag_order;
  }
}

// How many zigzag coefficients a block of component must hold: those the
// scaled inverse DCT reads (its top-left dct_v_size x dct_h_size corner),
// or all of them when the host keeps the coefficients (buffered mode, which
// jpeg_read_coefficients sets), or none when the output does not need it.
int32_t coefficient_limit(const jpeg_decompress_object *object,
                          const jpeg_component_record *component) {
  if (object->buffered_mode) return object->last_coef_index + 1;
  if (!component->needed) return 0;
  int size;
  switch (object->last_coef_index) {
    case 0: return 1;
    case 3: size = 2; break;
    case 8: size = 3; break;
    case 15: size = 4; break;
    case 24: size = 5; break;
    case 35: size = 6; break;
    case 48: size = 7; break;
    default: size = 8; break;
  }
  const int row = component->dct_v_size - 1 < size - 1 ? component->dct_v_size - 1 : size - 1;
  const int column = component->dct_h_size - 1 < size - 1 ? component->dct_h_size - 1 : size - 1;
  if (row < 0 || column < 0) return 1;
  return 1 + zigzag_of_size(size)[row * size + column];
}

void start_progressive_pass(jpeg_decompress_object *object, huffman_decoder *decoder) {
  jpeg_check_progressive_scan(object);
  const int Ss = object->Ss, Ah = object->Ah;
  if (Ah == 0)
    decoder->pub.decode_mcu = Ss == 0 ? decode_mcu_DC_first : decode_mcu_AC_first;
  else
    decoder->pub.decode_mcu = Ss == 0 ? decode_mcu_DC_refine : decode_mcu_AC_refine;

  for (int i = 0; i < object->scan_component_count; ++i) {
    const jpeg_component_record *component = object->scan_components[i];
    if (Ss == 0) {
      if (Ah == 0) {
        const int slot = component->dc_table_index;
        jpeg_make_d_derived_tbl(object, 1, slot, &decoder->progressive_tables[slot & 3]);
      }
    } else {
      const int slot = component->ac_table_index;
      d_derived_table **table = &decoder->progressive_tables[slot & 3];
      jpeg_make_d_derived_tbl(object, 0, slot, table);
      decoder->active_ac_table = *table;
    }
    decoder->last_dc_values[i] = 0;
  }
  decoder->eob_run = 0;
}

void start_sequential_pass(jpeg_decompress_object *object, huffman_decoder *decoder) {
  // Some baseline files carry other values here; the scan decodes as
  // sequential all the same.
  if (object->Ss != 0 || object->Ah != 0 || object->Al != 0 ||
      (object->Se != object->last_coef_index && (object->baseline_frame || object->Se < 64)))
    jwarn(object, WARN_INVALID_SOS_PARAMETERS);

  decoder->pub.decode_mcu = object->last_coef_index == 63 ? decode_mcu_sequential<true>
                                                          : decode_mcu_sequential<false>;
  for (int i = 0; i < object->scan_component_count; ++i) {
    const jpeg_component_record *component = object->scan_components[i];
    // A slot outside 0..3 is refused before it indexes anything.
    const int dc_slot = component->dc_table_index;
    jpeg_make_d_derived_tbl(object, 1, dc_slot, &decoder->dc_decode_tables[dc_slot & 3]);
    if (object->last_coef_index != 0) {
      const int ac_slot = component->ac_table_index;
      jpeg_make_d_derived_tbl(object, 0, ac_slot, &decoder->ac_decode_tables[ac_slot & 3]);
    }
    decoder->last_dc_values[i] = 0;
  }
  for (int b = 0; b < object->blocks_per_mcu; ++b) {
    const jpeg_component_record *component =
        object->scan_components[object->mcu_block_component[b]];
    decoder->block_dc_tables[b] = decoder->dc_decode_tables[component->dc_table_index];
    decoder->block_ac_tables[b] = object->last_coef_index != 0
                                      ? decoder->ac_decode_tables[component->ac_table_index]
                                      : nullptr;
    decoder->block_coef_limits[b] = coefficient_limit(object, component);
  }
}

void start_pass_huff_decoder(jpeg_decompress_object *object) {
  huffman_decoder *decoder = decoder_of(object);
  if (object->progressive_frame)
    start_progressive_pass(object, decoder);
  else
    start_sequential_pass(object, decoder);
  decoder->bits_in_buffer = 0;
  decoder->bit_buffer = 0;
  decoder->padded_bits = 0;
  decoder->premature_end = 0;
  decoder->mcus_to_restart = object->restart_interval;
}

// The whole bytes still buffered were read past the scan's data: they count
// towards the next marker's garbage warning.
void finish_pass_huff(jpeg_decompress_object *object) {
  drop_buffered_bits(object, decoder_of(object));
}

}  // namespace

// ---- Progression bookkeeping (shared with the arithmetic decoder) --------------------------

void jpeg_check_progressive_scan(jpeg_decompress_object *object) {
  const int Ss = object->Ss, Se = object->Se, Ah = object->Ah, Al = object->Al;
  bool bad;
  if (Ss == 0)
    bad = Se != 0;
  else
    bad = Se < Ss || Se > object->last_coef_index || object->scan_component_count != 1;
  if (Ah != 0 && Al != Ah - 1) bad = true;
  if (Al > 13) bad = true;
  if (Ss < 0 || Ah < 0 || Al < 0) bad = true;
  if (bad) jerror_exit(object, ERR_INVALID_PROGRESSIVE_PARAMETERS, Ss, Se, Ah, Al);

  for (int i = 0; i < object->scan_component_count; ++i) {
    const int n = object->scan_components[i]->index;
    int32_t *progress = object->coef_progress[n];
    if (Ss > 0 && progress[0] < 0) jwarn(object, WARN_INCONSISTENT_PROGRESSION_SEQUENCE, n, 0);
    for (int k = Ss; k <= Se; ++k) {
      const int32_t expected = progress[k] < 0 ? 0 : progress[k];
      if (Ah != expected) jwarn(object, WARN_INCONSISTENT_PROGRESSION_SEQUENCE, n, k);
      progress[k] = Al;
    }
  }
}

void jpeg_alloc_coef_progress(jpeg_decompress_object *object) {
  const size_t size = static_cast<size_t>(object->component_count) * 64 * sizeof(int32_t);
  int32_t *progress = static_cast<int32_t *>(
      object->memory_manager->alloc_small(jcommon(object), image_pool, size));
  for (size_t i = 0; i < size / sizeof(int32_t); ++i) progress[i] = -1;
  object->coef_progress = reinterpret_cast<int32_t(*)[64]>(progress);
}

// ---- Tables and the plain bit reader ------------------------------------------------------

void jpeg_make_d_derived_tbl(jpeg_decompress_object *object, jpeg_boolean is_dc, int slot,
                             d_derived_table **table_pointer) {
  if (slot < 0 || slot >= huff_table_slots)
    jerror_exit(object, ERR_HUFFMAN_TABLE_NOT_DEFINED, slot);
  jpeg_huff_table *table = is_dc ? object->dc_huff_tables[slot] : object->ac_huff_tables[slot];
  // A stream without DHT decodes with the standard tables (slots 0 and 1;
  // any other empty slot is an error there).
  if (table == nullptr) table = jpeg_std_huff_table(jcommon(object), is_dc, slot);
  if (*table_pointer == nullptr)
    *table_pointer = static_cast<d_derived_table *>(object->memory_manager->alloc_small(
        jcommon(object), image_pool, sizeof(d_derived_table)));
  d_derived_table *derived = *table_pointer;
  derived->source_table = table;

  // Code lengths in symbol order (T.81 Figure C.1).
  uint8_t sizes[257];
  int count = 0;
  for (int length = 1; length <= 16; ++length) {
    const int n = table->code_counts[length];
    if (count + n > 256) jerror_exit(object, ERR_BOGUS_HUFFMAN_TABLE_DEFINITION);
    for (int i = 0; i < n; ++i) sizes[count++] = static_cast<uint8_t>(length);
  }
  // Canonical codes (Figure C.2); no length may run out of codes, and no
  // code may be all 1-bits.
  uint32_t codes[256];
  uint32_t code = 0;
  int p = 0;
  for (int length = 1; length <= 16; ++length) {
    while (p < count && sizes[p] == length) codes[p++] = code++;
    if (code >= (uint32_t{1} << length)) jerror_exit(object, ERR_BOGUS_HUFFMAN_TABLE_DEFINITION);
    code <<= 1;
  }

  // Decoding limits per length (Figure F.15).
  p = 0;
  for (int length = 1; length <= 16; ++length) {
    const int n = table->code_counts[length];
    if (n != 0) {
      derived->value_offset[length] = static_cast<long>(p) - static_cast<long>(codes[p]);
      p += n;
      derived->max_code[length] = static_cast<long>(codes[p - 1]);
    } else {
      derived->value_offset[length] = 0;
      derived->max_code[length] = -1;
    }
  }
  derived->value_offset[0] = 0;
  derived->max_code[0] = -1;
  derived->max_code[17] = 0xFFFFFL;

  // A DC difference has at most 15 magnitude bits.
  if (is_dc)
    for (int i = 0; i < count; ++i)
      if (table->symbols[i] > 15) jerror_exit(object, ERR_BOGUS_HUFFMAN_TABLE_DEFINITION);

  // The 8-bit lookahead.
  std::memset(derived->lookahead_length, 0, sizeof derived->lookahead_length);
  std::memset(derived->lookahead_symbol, 0, sizeof derived->lookahead_symbol);
  for (int i = 0; i < count && sizes[i] <= 8; ++i) {
    const int spare = 8 - sizes[i];
    const uint32_t first = codes[i] << spare;
    for (uint32_t fill = 0; fill < (uint32_t{1} << spare); ++fill) {
      derived->lookahead_length[first | fill] = sizes[i];
      derived->lookahead_symbol[first | fill] = table->symbols[i];
    }
  }

  // The wide lookahead: symbol and length, and the extended value when the
  // extra bits lie within the lookahead too.
  std::memset(derived->fast_entries, 0, sizeof derived->fast_entries);
  for (int i = 0; i < count && sizes[i] <= huff_fast_bits; ++i) {
    const int length = sizes[i];
    const int symbol = table->symbols[i];
    const int s = is_dc ? symbol : (symbol & 15);
    const int spare = huff_fast_bits - length;
    const uint32_t first = codes[i] << spare;
    for (uint32_t fill = 0; fill < (uint32_t{1} << spare); ++fill) {
      uint32_t entry = static_cast<uint32_t>(length) | (static_cast<uint32_t>(symbol) << 8);
      if (s <= spare) {
        int32_t value = 0;
        if (s > 0) value = extend((fill >> (spare - s)) & static_cast<uint32_t>(bmask[s]), s);
        entry = static_cast<uint32_t>(length + s) | huff_fast_value_ready |
                (static_cast<uint32_t>(symbol) << 8) |
                (static_cast<uint32_t>(static_cast<uint16_t>(value)) << 16);
      }
      derived->fast_entries[first | fill] = entry;
    }
  }

  // The sequential loop's steps, from the wide lookahead of an AC table.
  for (uint32_t look = 0; look < (uint32_t{1} << huff_fast_bits); ++look) {
    const uint32_t entry = derived->fast_entries[look];
    uint32_t step = 0;
    if (!is_dc && (entry & huff_fast_value_ready)) {
      const uint32_t symbol = (entry >> 8) & 0xFF;
      const uint32_t run = symbol >> 4;
      const bool stores = (symbol & 15) != 0;
      const uint32_t advance =
          stores || run == 15 ? run + 1 : static_cast<uint32_t>(huff_step_end_of_block);
      step = (entry & 15) | (run << 4) | (stores ? huff_step_stores : 0) | (advance << 9) |
             (entry & 0xFFFF0000u);
    }
    derived->ac_steps[look] = step;
  }
}

jpeg_boolean jpeg_fill_bit_buffer(huff_bit_reader *state, int bits_needed) {
  jpeg_decompress_object *object = state->owner;
  uint64_t buffer = state->bit_buffer;
  int bits = state->bits_in_buffer;
  const uint8_t *next_byte = state->next_byte;
  size_t bytes_available = state->bytes_available;

  // Reading ahead takes only plain bytes that are at hand: the source is
  // asked for more, and a 0xFF (a stuffed byte or a marker) is taken, only
  // when the request needs bits beyond those held. So a marker is read here
  // only where the data ran out and a stuffed byte only when its bits are
  // used; what a scan or restart interval leaves unused is plain bytes in
  // the buffer and then the stream up to its marker, however the source
  // hands its bytes over and however far the buffer was topped up, and the
  // marker's garbage count is the same. (Every refill is also followed by
  // taking a byte, so a suspending source sees its window move.)
  while (object->pending_marker == 0 && bits < fill_target) {
    if (bytes_available == 0) {
      if (bits >= bits_needed) break;
      if (!jfill_input_buffer(object)) return 0;
      next_byte = object->source->next_byte;
      bytes_available = object->source->bytes_available;
    }
    int c = *next_byte;
    if (c == 0xFF && bits >= bits_needed) break;
    bytes_available--;
    next_byte++;
    if (c == 0xFF) {
      // Fill bytes, then a stuffed zero (a data byte 0xFF) or a marker.
      do {
        if (bytes_available == 0) {
          if (!jfill_input_buffer(object)) return 0;
          next_byte = object->source->next_byte;
          bytes_available = object->source->bytes_available;
        }
        bytes_available--;
        c = *next_byte++;
      } while (c == 0xFF);
      if (c == 0) {
        c = 0xFF;
      } else {
        object->pending_marker = c;
        break;
      }
    }
    buffer = (buffer << 8) | static_cast<uint32_t>(c);
    bits += 8;
  }

  if (object->pending_marker != 0 && bits_needed > bits) {
    // The interval's data ended early: warn once, then feed zero bits.
    huffman_decoder *decoder = decoder_of(object);
    if (!decoder->premature_end) {
      jwarn(object, WARN_PREMATURE_END_DATA_SEGMENT);
      decoder->premature_end = 1;
    }
    // The zero bits of an earlier padding that are still held lie below
    // the real ones; the new ones go below them.
    decoder->padded_bits = std::min(decoder->padded_bits, bits) + (fill_target - bits);
    buffer <<= fill_target - bits;
    bits = fill_target;
  }

  state->next_byte = next_byte;
  state->bytes_available = bytes_available;
  state->bit_buffer = buffer;
  state->bits_in_buffer = bits;
  state->at_marker = object->pending_marker != 0;
  return 1;
}

int jpeg_huff_decode(huff_bit_reader *state, const d_derived_table *table, int min_bits) {
  int length = min_bits;
  if (state->bits_in_buffer < length && !jpeg_fill_bit_buffer(state, length)) return -1;
  state->bits_in_buffer -= length;
  long code = static_cast<long>((state->bit_buffer >> state->bits_in_buffer) &
                                ((uint64_t{1} << length) - 1));
  while (code > table->max_code[length]) {
    if (state->bits_in_buffer < 1 && !jpeg_fill_bit_buffer(state, 1)) return -1;
    state->bits_in_buffer--;
    code = (code << 1) | static_cast<long>((state->bit_buffer >> state->bits_in_buffer) & 1);
    length++;
  }
  if (length > 16) {
    jwarn(state->owner, WARN_BAD_HUFFMAN_CODE);
    return 0;
  }
  return table->source_table->symbols[(code + table->value_offset[length]) & 0xFF];
}

void jinit_huff_decoder(jpeg_decompress_object *object) {
  huffman_decoder *decoder = static_cast<huffman_decoder *>(object->memory_manager->alloc_small(
      jcommon(object), image_pool, sizeof(huffman_decoder)));
  std::memset(decoder, 0, sizeof *decoder);
  object->entropy_decoder = &decoder->pub;
  decoder->pub.start_pass = start_pass_huff_decoder;
  decoder->pub.decode_mcu = decode_mcu_sequential<true>;
  decoder->pub.finish_pass = finish_pass_huff;
  if (object->progressive_frame) jpeg_alloc_coef_progress(object);
}
