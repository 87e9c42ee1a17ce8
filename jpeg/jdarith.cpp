// Arithmetic entropy decoder: decodes the data of arithmetic-coded frames
// (SOF9, SOF10) one MCU per call with the binary decoder of T.81 Annex D,
// for sequential scans (F.2.4) and the four progressive scan kinds (G.1.3).
//
// It cannot suspend: the source running dry is ERR_SUSPENSION_NOT_ALLOWED.
// Bytes come only through the source's window; after a marker (or the end
// of the data) the decoder goes on with zero bytes, which is how arithmetic
// code normally ends. Every loop is bounded by the block (zero runs by the
// band, magnitude categories below 2^15), so a scan costs at most its MCU
// count; a value past those bounds is corrupt data: one warning (none when
// the data had already ended), and the rest of the restart interval is
// skipped.
#include "dctcodec_internal.h"

#include <algorithm>

#if DCTCODEC_SSE2
#include <emmintrin.h>
#define ARITH_SSE2 1
#endif

namespace {

constexpr int dc_bins = 64;
constexpr int ac_bins = 256;
constexpr int fixed_state = 113;  // jpeg_aritab entry of probability one half
constexpr int bin_values = 256;   // a bin's byte form: MPS in bit 7, state in bits 0-6
// bit_countdown at the start of an interval (two bytes to read before the
// first decision) and in an interval found corrupt.
constexpr int32_t fresh_interval = -16;
constexpr int32_t damaged_interval = -1;

struct arith_decoder {
  entropy_decoder_module pub;
  long c_register;        // base of the interval with the unused input bits
  long a_register;        // size of the interval
  int32_t bit_countdown;  // input bits left in c_register (or the two marks above)
  int32_t last_dc_values[scan_component_limit];
  int32_t dc_contexts[scan_component_limit];  // 0, 4, 8, 12 or 16
  uint32_t mcus_to_restart;
  // Each bin holds the coding entry of its byte form (transition_entry).
  uint32_t *dc_statistics[arith_table_slots];  // dc_bins each, null until used
  uint32_t *ac_statistics[arith_table_slots];  // ac_bins each
  uint8_t fixed_bin[4];                        // [0]: never adapted
  uint32_t transitions[bin_values];            // transition_entry of each bin byte
  uint8_t zigzag_of[64];  // AC refinement: position -> its index k in 1..Se, else 0
};

// The registers while an MCU is decoded: a local copy, so that the stores
// into the statistics bins and the coefficients do not force them out of
// machine registers. Every helper that takes it is
// inlined; it is stored back at the end of the MCU.
//
// Within an MCU, C may hold up to four source bytes more than the decisions
// so far have needed (spare): plain bytes taken from the source's window
// four at a time, which shift C and CT alike and so change no decision.
// They go back to the window before anything else can see the source: at
// the end of the MCU, before a byte is read one at a time and when the
// interval is found corrupt. So the source, the pending marker and the
// stored registers are always those of the one-byte-at-a-time procedure.
struct coder_state {
  int64_t c;      // c_register, with the spare bytes below it
  int64_t a;      // a_register
  int32_t ct;     // bit_countdown, counting the spare bytes' bits
  int32_t spare;  // bytes taken four at a time that may still be spare
  const uint32_t *transitions;  // the decoder's table, held here rather than reloaded
};

arith_decoder *decoder_of(jpeg_decompress_object *object) {
  return reinterpret_cast<arith_decoder *>(object->entropy_decoder);
}

// A bin byte's coding entry, indexed by the whole byte (MPS bit and state):
// Qe in bits 16-31, the bin's byte after an MPS in bits 8-15 and after an
// LPS in bits 0-7, both with the MPS bit already applied (and flipped on a
// switching LPS); bit 15 is then the MPS itself. Built from jpeg_aritab when
// the decoder is made. A statistics bin holds its entry rather than its byte,
// so one load per decision gives everything it needs, and the load that
// follows the bin to its new state comes after the decision, off the path
// from one decision to the next.
inline uint32_t transition_entry(int sv) {
  const int state = (sv & 0x7F) <= fixed_state ? sv & 0x7F : fixed_state;
  const uint32_t entry = static_cast<uint32_t>(jpeg_aritab[state]);
  const uint32_t mps = static_cast<uint32_t>(sv) & 0x80;
  const uint32_t after_mps = mps | ((entry >> 8) & 0x7F);
  const uint32_t after_lps = mps ^ (entry & 0xFF);
  return (entry & 0xFFFF0000u) | (after_mps << 8) | after_lps;
}

#if defined(__GNUC__) || defined(__clang__)
#define ARITH_INLINE inline __attribute__((always_inline))
#else
#define ARITH_INLINE inline
#endif

inline coder_state load_state(const arith_decoder *d) {
  return {d->c_register, d->a_register, d->bit_countdown, 0, d->transitions};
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

// ---- Byte input (T.81 D.2.6) -------------------------------------------------------------

inline int next_source_byte(jpeg_decompress_object *object) {
  jpeg_data_source *source = object->source;
  if (source->bytes_available == 0 && !jfill_input_buffer(object))
    jerror_exit(object, ERR_SUSPENSION_NOT_ALLOWED);
  source->bytes_available--;
  return *source->next_byte++;
}

// The next data byte: a stuffed FF 00 gives 0xFF; a marker is left pending
// and it and everything after it read as zeros.
int next_data_byte(jpeg_decompress_object *object) {
  if (object->pending_marker != 0) return 0;
  int c = next_source_byte(object);
  if (c != 0xFF) return c;
  do c = next_source_byte(object);
  while (c == 0xFF);
  if (c == 0) return 0xFF;
  object->pending_marker = c;
  return 0;
}

// The next data byte without a call while the source holds plain bytes: no
// marker pending, a byte at hand and not 0xFF. Anything else takes the
// full routine above.
ARITH_INLINE int data_byte(jpeg_decompress_object *object) {
  jpeg_data_source *source = object->source;
  if (object->pending_marker == 0 && source->bytes_available != 0 && *source->next_byte != 0xFF) {
    source->bytes_available--;
    return *source->next_byte++;
  }
  return next_data_byte(object);
}

// The spare bytes back to the source's window, which still holds them: CT
// counts the bits not yet used, and whole bytes of them beyond the first 0..7
// bits are spare. Afterwards C and CT are as the byte-at-a-time procedure
// leaves them.
ARITH_INLINE void give_back_spare(jpeg_decompress_object *object, coder_state &s) {
  if (s.spare != 0) {
    const int32_t n = (s.ct >> 3) < s.spare ? s.ct >> 3 : s.spare;
    s.c >>= 8 * n;
    s.ct -= 8 * n;
    object->source->next_byte -= n;
    object->source->bytes_available += static_cast<unsigned long>(n);
    s.spare = 0;
  }
}

inline void store_state(jpeg_decompress_object *object, arith_decoder *d, coder_state &s) {
  give_back_spare(object, s);
  d->c_register = static_cast<long>(s.c);  // below 2^24 without spare bytes
  d->a_register = static_cast<long>(s.a);
  d->bit_countdown = s.ct;
}

// Input bits until CT >= shifts (at most 15): four plain bytes at once when
// the window holds them and no marker is pending (CT then stays below 47, so
// C stays below 2^63), else one byte at a time after the spare bytes went
// back.
ARITH_INLINE void fill_register(jpeg_decompress_object *object, coder_state &s, int shifts) {
  jpeg_data_source *source = object->source;
  if (object->pending_marker == 0 && source->bytes_available >= 4) {
    const uint8_t *p = source->next_byte;
    const uint32_t word = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) |
                          (uint32_t{p[2]} << 8) | uint32_t{p[3]};
    // A byte 0xFF is a zero byte of ~word.
    if ((((~word) - 0x01010101u) & word & 0x80808080u) == 0) {
      s.c = (s.c << 32) | word;
      s.ct += 32;
      s.spare += 4;
      source->next_byte = p + 4;
      source->bytes_available -= 4;
      return;
    }
  }
  give_back_spare(object, s);
  while (s.ct < shifts) {
    s.c = (s.c << 8) | data_byte(object);
    s.ct += 8;
  }
}

// ---- Decoding a decision (T.81 D.2.4 to D.2.6) ---------------------------------------------

// Renormalisation one bit at a time, reading bytes as they are needed: the
// procedure as T.81 gives it, used for the first two bytes of an interval.
// The state goes in and out by value: its address never leaves the MCU routine.
coder_state renormalize(jpeg_decompress_object *object, coder_state s) {
  while (s.a < 0x8000) {
    if (--s.ct < 0) {
      s.c = (s.c << 8) | next_data_byte(object);
      s.ct += 8;
      // The first two bytes of an interval: the interval starts once both are in.
      if (s.ct < 0 && ++s.ct == 0) s.a = 0x8000;
    }
    s.a <<= 1;
  }
  return s;
}

inline int leading_zeros32(uint32_t value) {  // value != 0
#if defined(__GNUC__) || defined(__clang__)
  return __builtin_clz(value);
#else
  int n = 0;
  for (; (value & 0x80000000u) == 0; value <<= 1) ++n;
  return n;
#endif
}

// Renormalisation, due from the previous decision, before the next one. It
// takes all its shifts at once: inside an interval A is 1..0x7FFF, so 1 to
// 15 shifts, and the input bits they need go in first (fill_register), which
// leaves C, apart from spare bytes below it, exactly as the bit-at-a-time
// procedure does.
ARITH_INLINE void renormalize_due(jpeg_decompress_object *object, coder_state &s) {
  if (s.a < 0x8000) {
    if (s.ct >= 0) {
      const int shifts = leading_zeros32(static_cast<uint32_t>(s.a)) - 16;
      if (s.ct < shifts) fill_register(object, s, shifts);
      s.ct -= shifts;
      s.a <<= shifts;
    } else {
      s = renormalize(object, s);
    }
  }
}

// One decision. With hit = C >= A x 2^CT (the lower sub-interval):
//   the symbol is the LPS exactly when hit differs from A < Qe,
//   on a hit C loses A x 2^CT and A becomes Qe,
//   and the bin moves on whenever A ends below 0x8000 (an MPS that keeps
//   A >= 0x8000 is never a hit and leaves the bin alone).
// Most adaptive decisions are skewed, so the hit stays a branch: it is
// predicted well and keeps A and C off a longer chain of selects. The bin
// is always stored, its own entry when it stays: whether A ends below
// 0x8000 is predicted badly, and the store needs no branch.
ARITH_INLINE int decode(jpeg_decompress_object *object, coder_state &s, uint32_t *bin) {
  renormalize_due(object, s);
  const uint32_t entry = *bin;
  const int64_t qe = static_cast<int64_t>(entry >> 16);
  s.a -= qe;
  const int64_t t = s.a << s.ct;
  const bool hit = s.c >= t;
  const bool lps = hit != (s.a < qe);
  if (hit) {
    s.c -= t;
    s.a = qe;
  }
  const uint32_t moved = s.transitions[static_cast<uint8_t>(entry >> ((lps ^ 1) << 3))];
  *bin = s.a < 0x8000 ? moved : entry;
  return static_cast<int>((entry >> 15) & 1) ^ static_cast<int>(lps);
}

// decode() without a branch on the outcome, for bins whose decisions are
// close to even odds (the magnitude bits, the correction bits of AC
// refinement): there a branch would be mispredicted about half the time.
// The bin may be held in a register over a run of decisions on it.
ARITH_INLINE int decode_even(jpeg_decompress_object *object, coder_state &s, uint32_t &bin) {
  renormalize_due(object, s);
  const uint32_t entry = bin;
  const int64_t qe = static_cast<int64_t>(entry >> 16);
  s.a -= qe;
  const int64_t t = s.a << s.ct;
  const int64_t hit_mask = -static_cast<int64_t>(s.c >= t);
  const int lps = static_cast<int>(hit_mask & 1) ^ static_cast<int>(s.a < qe);
  s.c -= t & hit_mask;
  s.a ^= (s.a ^ qe) & hit_mask;
  // The LPS successor in bits 0-7, the MPS successor in bits 8-15.
  const uint32_t moved = s.transitions[static_cast<uint8_t>(entry >> ((lps ^ 1) << 3))];
  const uint32_t keep_mask = 0u - static_cast<uint32_t>(s.a >= 0x8000);
  bin = moved ^ ((moved ^ entry) & keep_mask);
  return static_cast<int>((entry >> 15) & 1) ^ lps;
}

// A decision through decode() or, with branch_free, decode_even(); the
// scans choose by what their decisions are like.
template <bool branch_free>
ARITH_INLINE int decide(jpeg_decompress_object *object, coder_state &s, uint32_t *bin) {
  return branch_free ? decode_even(object, s, *bin) : decode(object, s, bin);
}

// A decision of the fixed bin (state fixed_state, MPS 0), the same as
// decode(object, s, fixed_bin): both successors of that state are itself,
// so the bin never changes and the symbol is the LPS flag. Its outcome is
// even odds, which no predictor guesses, so it is computed with masks.
ARITH_INLINE int decode_fixed(jpeg_decompress_object *object, coder_state &s) {
  renormalize_due(object, s);
  const int64_t qe = static_cast<int64_t>(s.transitions[fixed_state] >> 16);
  s.a -= qe;
  const int64_t t = s.a << s.ct;
  const int64_t hit_mask = -static_cast<int64_t>(s.c >= t);
  const int lps = static_cast<int>(hit_mask & 1) ^ static_cast<int>(s.a < qe);
  s.c -= t & hit_mask;
  s.a ^= (s.a ^ qe) & hit_mask;
  return lps;
}

// ---- Statistics and restarts -------------------------------------------------------------

// Allocates the bins of a table slot the first time and sets them all to
// state 0 with MPS 0.
void prepare_bins(jpeg_decompress_object *object, const arith_decoder *d,
                  uint32_t **slot_pointer, int slot, int size) {
  if (slot < 0 || slot >= arith_table_slots)
    jerror_exit(object, ERR_ARITHMETIC_TABLE_NOT_DEFINED, slot);
  uint32_t *&bins = slot_pointer[slot];
  if (bins == nullptr)
    bins = static_cast<uint32_t *>(object->memory_manager->alloc_small(
        jcommon(object), image_pool, static_cast<size_t>(size) * sizeof(uint32_t)));
  std::fill(bins, bins + size, d->transitions[0]);
}

// Fresh statistics of the scan's tables, at its start and at each restart.
void reset_statistics(jpeg_decompress_object *object, arith_decoder *d) {
  const bool dc = object->progressive_frame ? object->Ss == 0 && object->Ah == 0 : true;
  const bool ac = object->progressive_frame ? object->Ss != 0 : object->last_coef_index > 0;
  for (int i = 0; i < object->scan_component_count; ++i) {
    const jpeg_component_record *component = object->scan_components[i];
    if (dc) {
      prepare_bins(object, d, d->dc_statistics, component->dc_table_index, dc_bins);
      d->last_dc_values[i] = 0;
      d->dc_contexts[i] = 0;
    }
    if (ac) prepare_bins(object, d, d->ac_statistics, component->ac_table_index, ac_bins);
  }
}

void reset_coder(arith_decoder *d) {
  d->c_register = 0;
  d->a_register = 0;
  d->bit_countdown = fresh_interval;
}

void restart_if_due(jpeg_decompress_object *object, arith_decoder *d) {
  if (object->restart_interval == 0) return;
  if (d->mcus_to_restart == 0) {
    if (!object->marker_reader->read_restart_marker(object))
      jerror_exit(object, ERR_SUSPENSION_NOT_ALLOWED);
    reset_statistics(object, d);
    reset_coder(d);
    d->mcus_to_restart = object->restart_interval;
  }
  d->mcus_to_restart--;
}

// A value out of bounds: skip the rest of the interval. It is corrupt data,
// and warned about, unless the interval's data has already ended at a
// marker: then the decisions came from the zeros supplied after it (a
// truncated stream, which its source or the marker reader reports).
ARITH_INLINE void mark_damaged(jpeg_decompress_object *object, coder_state &s) {
  give_back_spare(object, s);
  if (object->pending_marker == 0) jwarn(object, WARN_BAD_ARITHMETIC_CODE);
  s.ct = damaged_interval;
}

// ---- Values ---------------------------------------------------------------------------

// The magnitude bound m after the first magnitude decision(s), walking the
// category bins from category; 0 when the category would reach 2^15
// (corrupt data, already reported).
template <bool branch_free>
ARITH_INLINE int decode_category(jpeg_decompress_object *object, coder_state &s,
                                 uint32_t *category, int m, uint32_t **last_bin) {
  uint32_t *bin = category;
  while (decide<branch_free>(object, s, bin)) {
    m <<= 1;
    if (m == 0x8000) {
      mark_damaged(object, s);
      return 0;
    }
    ++bin;
  }
  *last_bin = bin;
  return m;
}

// The bits below m, from the bin 14 places after the last category bin.
ARITH_INLINE int32_t decode_bits(jpeg_decompress_object *object, coder_state &s, uint32_t *bin,
                                 int m) {
  int32_t v = m;
  bin += 14;
  uint32_t held = *bin;
  for (int bit = m >> 1; bit > 0; bit >>= 1) v |= bit & -decode_even(object, s, held);
  *bin = held;
  return v;
}

// The DC difference of a block of scan component i (T.81 F.2.4.1); false on
// corrupt data.
template <bool branch_free>
ARITH_INLINE bool decode_dc_difference(jpeg_decompress_object *object, arith_decoder *d,
                                       coder_state &s, int i, int32_t *difference) {
  const int t = object->scan_components[i]->dc_table_index;
  uint32_t *statistics = d->dc_statistics[t];
  uint32_t *q = statistics + d->dc_contexts[i];
  if (decide<branch_free>(object, s, q) == 0) {
    d->dc_contexts[i] = 0;
    *difference = 0;
    return true;
  }
  const int sign = decide<branch_free>(object, s, q + 1);
  uint32_t *bin = q + 2 + sign;
  int m = decide<branch_free>(object, s, bin);
  if (m != 0) {
    m = decode_category<branch_free>(object, s, statistics + 20, m, &bin);
    if (m == 0) return false;
  }
  if (m < ((1 << object->arith_dc_lower[t]) >> 1))
    d->dc_contexts[i] = 0;
  else if (m > ((1 << object->arith_dc_upper[t]) >> 1))
    d->dc_contexts[i] = 12 + 4 * sign;
  else
    d->dc_contexts[i] = 4 + 4 * sign;
  const int32_t v = decode_bits(object, s, bin, m) + 1;
  *difference = sign != 0 ? -v : v;
  return true;
}

// The AC values of zigzag indexes first..last into block, each shifted left
// by shift (T.81 F.2.4.2, G.1.3.2); false on corrupt data.
template <bool branch_free>
ARITH_INLINE bool decode_ac_band(jpeg_decompress_object *object, arith_decoder *d,
                                 coder_state &s, jpeg_coef *block, int t, int first, int last,
                                 int shift) {
  uint32_t *statistics = d->ac_statistics[t];
  const int kx = object->arith_ac_kx[t];
  const int32_t *natural_order = object->natural_order;
  for (int k = first; k <= last; ++k) {
    uint32_t *b = statistics + 3 * (k - 1);
    if (decide<branch_free>(object, s, b)) break;  // end of block
    while (decide<branch_free>(object, s, b + 1) == 0) {
      b += 3;
      if (++k > last) {
        mark_damaged(object, s);
        return false;
      }
    }
    // The sign, then the magnitude from b + 2.
    const int sign = decode_fixed(object, s);
    uint32_t *bin = b + 2;
    int m = decide<branch_free>(object, s, bin);
    if (m != 0 && decide<branch_free>(object, s, bin) != 0) {
      m = decode_category<branch_free>(object, s, statistics + (k <= kx ? 189 : 217), 2, &bin);
      if (m == 0) return false;
    }
    const int32_t v = decode_bits(object, s, bin, m) + 1;
    block[natural_order[k]] = shifted_coef(sign != 0 ? -v : v, shift);
  }
  return true;
}

// ---- Sequential scans -------------------------------------------------------------------

jpeg_boolean decode_mcu(jpeg_decompress_object *object, jpeg_block_row *blocks) {
  arith_decoder *d = decoder_of(object);
  restart_if_due(object, d);
  if (d->bit_countdown == damaged_interval) return 1;
  coder_state s = load_state(d);
  const int last = object->last_coef_index;
  for (int n = 0; n < object->blocks_per_mcu; ++n) {
    jpeg_coef *block = blocks[n][0];
    const int i = object->mcu_block_component[n];
    int32_t difference;
    if (!decode_dc_difference<false>(object, d, s, i, &difference)) break;
    d->last_dc_values[i] = add_wrapping(d->last_dc_values[i], difference);
    block[0] = to_coef(d->last_dc_values[i]);
    if (last > 0 && !decode_ac_band<false>(object, d, s, block,
                                           object->scan_components[i]->ac_table_index, 1,
                                           last, 0))
      break;
  }
  store_state(object, d, s);
  return 1;
}

// ---- Progressive scans ------------------------------------------------------------------

// The first scans of a progressive frame decide without branches (decide<true>):
// with their point transforms their decisions are less skewed than those of
// a sequential scan, and there the mispredicted branches cost more than the
// longer chain of selects; in sequential scans it is the other way round.

jpeg_boolean decode_mcu_DC_first(jpeg_decompress_object *object, jpeg_block_row *blocks) {
  arith_decoder *d = decoder_of(object);
  restart_if_due(object, d);
  if (d->bit_countdown == damaged_interval) return 1;
  coder_state s = load_state(d);
  for (int n = 0; n < object->blocks_per_mcu; ++n) {
    const int i = object->mcu_block_component[n];
    int32_t difference;
    if (!decode_dc_difference<true>(object, d, s, i, &difference)) break;
    d->last_dc_values[i] = add_wrapping(d->last_dc_values[i], difference);
    blocks[n][0][0] = shifted_coef(d->last_dc_values[i], object->Al);
  }
  store_state(object, d, s);
  return 1;
}

jpeg_boolean decode_mcu_AC_first(jpeg_decompress_object *object, jpeg_block_row *blocks) {
  arith_decoder *d = decoder_of(object);
  restart_if_due(object, d);
  if (d->bit_countdown == damaged_interval) return 1;
  coder_state s = load_state(d);
  decode_ac_band<true>(object, d, s, blocks[0][0], object->scan_components[0]->ac_table_index,
                       object->Ss, object->Se, object->Al);
  store_state(object, d, s);
  return 1;
}

// A DC refinement scan never finds corrupt data: every bit is valid.
jpeg_boolean decode_mcu_DC_refine(jpeg_decompress_object *object, jpeg_block_row *blocks) {
  arith_decoder *d = decoder_of(object);
  restart_if_due(object, d);
  coder_state s = load_state(d);
  const uint32_t p1 = uint32_t{1} << object->Al;
  for (int n = 0; n < object->blocks_per_mcu; ++n) {
    if (decode_fixed(object, s)) {
      jpeg_coef *coef = &blocks[n][0][0];
      *coef = to_coef(static_cast<int32_t>(static_cast<uint16_t>(*coef) | p1));
    }
  }
  store_state(object, d, s);
  return 1;
}

// Bit p set for each non-zero coefficient of block (natural order).
inline uint64_t nonzero_positions(const jpeg_coef *block) {
  uint64_t positions = 0;
#ifdef ARITH_SSE2
  const __m128i zero = _mm_setzero_si128();
  for (int i = 0; i < 4; ++i) {
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i *>(block + 16 * i));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i *>(block + 16 * i + 8));
    const __m128i zeros =
        _mm_packs_epi16(_mm_cmpeq_epi16(low, zero), _mm_cmpeq_epi16(high, zero));
    positions |= static_cast<uint64_t>(~_mm_movemask_epi8(zeros) & 0xFFFF) << (16 * i);
  }
#else
  for (int p = 0; p < 64; ++p) positions |= static_cast<uint64_t>(block[p] != 0) << p;
#endif
  return positions;
}

inline int trailing_zeros64(uint64_t value) {  // value != 0
#if defined(__GNUC__) || defined(__clang__)
  return __builtin_ctzll(value);
#else
  int n = 0;
  for (; (value & 1) == 0; value >>= 1) ++n;
  return n;
#endif
}

inline int leading_zeros64(uint64_t value) {  // value != 0
#if defined(__GNUC__) || defined(__clang__)
  return __builtin_clzll(value);
#else
  int n = 0;
  for (; (value & (uint64_t{1} << 63)) == 0; value <<= 1) ++n;
  return n;
#endif
}

// Bit k set for each k in 1..Se whose coefficient the earlier scans made
// non-zero, found from the non-zero positions (usually few). The positions
// of 1..Se are distinct, and the walk visits each k once, so the mask stays
// what the block holds at every step.
inline uint64_t band_nonzero(const arith_decoder *d, const jpeg_coef *block) {
  uint64_t positions = nonzero_positions(block);
  uint64_t band = 0;
  while (positions != 0) {
    band |= uint64_t{1} << d->zigzag_of[trailing_zeros64(positions)];
    positions &= positions - 1;
  }
  return band & ~uint64_t{1};  // positions outside 1..Se map to bit 0
}

// The walk of one AC refinement band; false on corrupt data.
ARITH_INLINE bool refine_band(jpeg_decompress_object *object, arith_decoder *d, coder_state &s,
                              jpeg_coef *block) {
  const int32_t *natural_order = object->natural_order;
  const int Ss = object->Ss, Se = object->Se;
  const int32_t p1 = int32_t{1} << object->Al;  // Al <= 13
  const int32_t m1 = -p1;
  uint32_t *statistics = d->ac_statistics[object->scan_components[0]->ac_table_index];
  const uint64_t nonzero = band_nonzero(d, block);
  const int kex = nonzero != 0 ? 63 - leading_zeros64(nonzero) : 0;
  for (int k = Ss; k <= Se; ++k) {
    uint32_t *b = statistics + 3 * (k - 1);
    if (k > kex && decode(object, s, b)) break;  // end of block
    for (;;) {
      if ((nonzero >> k) & 1) {
        // Already non-zero: one correction bit, of about even odds, so
        // neither it nor the step it adds is a branch.
        const int32_t bit = decode_even(object, s, b[2]);
        jpeg_coef *coef = &block[natural_order[k]];
        *coef = to_coef(add_wrapping(*coef, (*coef < 0 ? m1 : p1) & -bit));
        break;
      }
      if (decode(object, s, b + 1)) {
        // Newly non-zero.
        block[natural_order[k]] = to_coef(decode_fixed(object, s) ? m1 : p1);
        break;
      }
      b += 3;
      if (++k > Se) {
        mark_damaged(object, s);
        return false;
      }
    }
  }
  return true;
}

jpeg_boolean decode_mcu_AC_refine(jpeg_decompress_object *object, jpeg_block_row *blocks) {
  arith_decoder *d = decoder_of(object);
  restart_if_due(object, d);
  if (d->bit_countdown == damaged_interval) return 1;
  coder_state s = load_state(d);
  refine_band(object, d, s, blocks[0][0]);
  store_state(object, d, s);
  return 1;
}

// ---- Passes ---------------------------------------------------------------------------

void start_pass(jpeg_decompress_object *object) {
  arith_decoder *d = decoder_of(object);
  if (object->progressive_frame) {
    jpeg_check_progressive_scan(object);
    if (object->Ah == 0)
      d->pub.decode_mcu = object->Ss == 0 ? decode_mcu_DC_first : decode_mcu_AC_first;
    else
      d->pub.decode_mcu = object->Ss == 0 ? decode_mcu_DC_refine : decode_mcu_AC_refine;
    if (object->Ss != 0 && object->Ah != 0) {
      // Each position's index k in the band (the positions of 1..Se are distinct).
      std::memset(d->zigzag_of, 0, sizeof d->zigzag_of);
      for (int k = 1; k <= object->Se; ++k)
        d->zigzag_of[object->natural_order[k]] = static_cast<uint8_t>(k);
    }
  } else {
    if (object->Ss != 0 || object->Ah != 0 || object->Al != 0 ||
        (object->Se < 64 && object->Se != object->last_coef_index))
      jwarn(object, WARN_INVALID_SOS_PARAMETERS);
    d->pub.decode_mcu = decode_mcu;
  }
  reset_statistics(object, d);
  reset_coder(d);
  d->mcus_to_restart = object->restart_interval;
}

void finish_pass(jpeg_decompress_object *) {}

}  // namespace

void jpeg_arith_decode_decisions(jpeg_decompress_object *object, uint8_t *bins,
                                 const uint8_t *bin_indexes, uint8_t *decisions, size_t count,
                                 bool branch_free) {
  arith_decoder *d = decoder_of(object);
  // The bins in their coding form for the decisions, and back.
  uint32_t entries[bin_values];
  for (int i = 0; i < bin_values; ++i) entries[i] = d->transitions[bins[i]];
  reset_coder(d);
  coder_state s = load_state(d);
  for (size_t i = 0; i < count; ++i) {
    uint32_t *bin = &entries[bin_indexes[i]];
    decisions[i] = static_cast<uint8_t>(branch_free ? decode_even(object, s, *bin)
                                                    : decode(object, s, bin));
  }
  store_state(object, d, s);
  for (int i = 0; i < bin_values; ++i) {
    int sv = 0;
    while (sv < bin_values - 1 && d->transitions[sv] != entries[i]) ++sv;
    bins[i] = static_cast<uint8_t>(sv);
  }
}

void jinit_arith_decoder(jpeg_decompress_object *object) {
  arith_decoder *d = static_cast<arith_decoder *>(
      object->memory_manager->alloc_small(jcommon(object), image_pool, sizeof(arith_decoder)));
  std::memset(d, 0, sizeof *d);
  object->entropy_decoder = &d->pub;
  d->pub.start_pass = start_pass;
  d->pub.decode_mcu = decode_mcu;
  d->pub.finish_pass = finish_pass;
  d->fixed_bin[0] = fixed_state;
  for (int sv = 0; sv < bin_values; ++sv) d->transitions[sv] = transition_entry(sv);
  if (object->progressive_frame) jpeg_alloc_coef_progress(object);
}
