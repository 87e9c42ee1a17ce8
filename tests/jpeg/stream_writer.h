// A writer of Huffman-coded JPEG streams for the decoder's tests, apart from
// the library's compressor: it takes quantized coefficients as they should
// come back (per component, block rows x block columns of 64 natural-order
// coefficients, the padding blocks of edge MCUs included) and writes them as
// baseline, extended (block sizes 1 to 16, any precision) or progressive
// scans after a given script, with its own zigzag order, Huffman code
// assignment, bit writer, byte stuffing and restart markers. Marker segments
// come from JpegStream; helpers at the end find markers and scan data in a
// written stream.
//
//   StreamWriter w(0xC2, jpeg_sample_bits, 37, 45, Ycc420());
//   w.FillRandom(7, 60);
//   w.restart_interval = 3;
//   JpegStream s = w.Write(StreamWriter::ProgressiveScript(3));
//   // jpeg_read_coefficients returns w.Expected()
#ifndef DCTCODEC_TESTS_JPEG_STREAM_WRITER_H
#define DCTCODEC_TESTS_JPEG_STREAM_WRITER_H

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "decompress_test_support.h"

// A Huffman table as DHT carries it: counts[l] codes of length l (l = 1..16)
// and the symbols in code order.
struct HuffSpec {
  std::vector<int> counts = std::vector<int>(17, 0);
  std::vector<int> symbols;

  // The canonical codes (T.81 C.2): code_of[symbol], length_of[symbol] (0: none).
  void Codes(uint32_t code_of[256], int length_of[256]) const {
    for (int i = 0; i < 256; ++i) length_of[i] = 0;
    uint32_t code = 0;
    size_t p = 0;
    for (int length = 1; length <= 16; ++length) {
      for (int i = 0; i < counts[length] && p < symbols.size(); ++i, ++p) {
        code_of[symbols[p]] = code++;
        length_of[symbols[p]] = length;
      }
      code <<= 1;
    }
  }

  // An optimal table of at most 16 bits for the symbol frequencies (T.81
  // K.2), one code point kept free so that no code is all 1-bits. A table
  // for no symbol at all gets one code for symbol 0.
  static HuffSpec Optimal(const long frequencies[256]) {
    long freq[257];
    int size[257] = {};
    int others[257];
    bool any = false;
    for (int i = 0; i < 256; ++i) {
      freq[i] = frequencies[i];
      any = any || freq[i] != 0;
    }
    HuffSpec spec;
    if (!any) {
      spec.counts[1] = 1;
      spec.symbols = {0};
      return spec;
    }
    freq[256] = 1;
    for (int &o : others) o = -1;
    for (;;) {
      int c1 = -1, c2 = -1;
      long v = 0x7FFFFFFFL;
      for (int i = 0; i <= 256; ++i)
        if (freq[i] != 0 && freq[i] <= v) v = freq[i], c1 = i;
      v = 0x7FFFFFFFL;
      for (int i = 0; i <= 256; ++i)
        if (freq[i] != 0 && freq[i] <= v && i != c1) v = freq[i], c2 = i;
      if (c2 < 0) break;
      freq[c1] += freq[c2];
      freq[c2] = 0;
      size[c1]++;
      while (others[c1] >= 0) size[c1 = others[c1]]++;
      others[c1] = c2;
      size[c2]++;
      while (others[c2] >= 0) size[c2 = others[c2]]++;
    }
    int bits[33] = {};
    for (int i = 0; i <= 256; ++i)
      if (size[i] != 0) bits[size[i]]++;
    for (int i = 32; i > 16; --i) {
      while (bits[i] > 0) {
        int j = i - 2;
        while (bits[j] == 0) --j;
        bits[i] -= 2;
        bits[i - 1]++;
        bits[j + 1] += 2;
        bits[j]--;
      }
    }
    int i = 16;
    while (bits[i] == 0) --i;
    bits[i]--;  // the reserved code point
    for (int l = 1; l <= 16; ++l) spec.counts[l] = bits[l];
    for (int l = 1; l <= 32; ++l)
      for (int s = 0; s < 256; ++s)
        if (size[s] == l) spec.symbols.push_back(s);
    return spec;
  }

  // Every one of the 256 symbols: 255 codes of 8 bits and one of 9.
  static HuffSpec AllSymbols() {
    HuffSpec spec;
    spec.counts[8] = 255;
    spec.counts[9] = 1;
    for (int s = 0; s < 256; ++s) spec.symbols.push_back(s);
    return spec;
  }

  // The library's copy of the T.81 K.3 tables (what a stream without DHT
  // decodes with).
  static HuffSpec Standard(bool dc, int slot) {
    JpegErrorTrap trap;
    jpeg_compress_object scratch;
    std::memset(&scratch, 0, sizeof scratch);
    scratch.error_manager = &trap.errors;
    jpeg_create_compress(&scratch);
    const jpeg_huff_table *t = jpeg_std_huff_table(jcommon(&scratch), dc, slot);
    HuffSpec spec;
    int total = 0;
    for (int l = 1; l <= 16; ++l) total += spec.counts[l] = t->code_counts[l];
    spec.symbols.assign(t->symbols, t->symbols + total);
    jpeg_destroy_compress(&scratch);
    return spec;
  }
};

// One scan of a script: component indexes (frame order) and the band.
struct ScanScript {
  std::vector<int> components;
  int Ss, Se, Ah, Al;
};

// Coefficients of one component: padded block rows x block columns, 64
// natural-order values per block.
struct CoefPlane {
  uint32_t rows = 0, columns = 0;
  std::vector<int32_t> values;
  int32_t &At(uint32_t row, uint32_t column, int position) {
    return values[(static_cast<size_t>(row) * columns + column) * 64 + static_cast<size_t>(position)];
  }
  int32_t At(uint32_t row, uint32_t column, int position) const {
    return values[(static_cast<size_t>(row) * columns + column) * 64 + static_cast<size_t>(position)];
  }
};

class StreamWriter {
 public:
  int sof;
  int precision;
  int rows, columns;
  std::vector<FrameComponent> frame;
  int block_size = 8;         // 1..16 (SOF1 and SOF2 announce it by the Se of the first scan)
  int restart_interval = 0;   // MCUs
  // Tables: given ones are written once after the frame header; otherwise
  // each scan gets optimal tables for its own symbols in a DHT before it.
  bool fixed_tables = false;
  bool write_dht = true;      // with fixed tables: false writes no DHT at all
  HuffSpec dc_tables[4], ac_tables[4];
  // Table slots per component (DC << 4 | AC); by default 0 for the first
  // component and 1 for the others.
  std::vector<int> table_slots;
  // Quantization tables 0 and 1 in natural order; empty: value k + 1 at
  // zigzag index k.
  std::vector<int> quant_natural[2];

  // Geometry, as the decoder derives it.
  int max_h = 1, max_v = 1;
  std::vector<uint32_t> block_columns, block_rows;  // real blocks
  std::vector<CoefPlane> planes;                    // padded to whole MCUs

  StreamWriter(int sof_code, int sample_precision, int image_rows, int image_columns,
               const std::vector<FrameComponent> &components, int dct_block_size = 8)
      : sof(sof_code), precision(sample_precision), rows(image_rows), columns(image_columns),
        frame(components), block_size(dct_block_size) {
    for (size_t i = 0; i < frame.size(); ++i) table_slots.push_back(i == 0 ? 0x00 : 0x11);
    for (const FrameComponent &c : frame) {
      if (c.h > max_h) max_h = c.h;
      if (c.v > max_v) max_v = c.v;
    }
    for (const FrameComponent &c : frame) {
      const uint64_t n = static_cast<uint64_t>(block_size);
      const uint32_t bc = static_cast<uint32_t>(
          (static_cast<uint64_t>(columns) * c.h + max_h * n - 1) / (max_h * n));
      const uint32_t br = static_cast<uint32_t>(
          (static_cast<uint64_t>(rows) * c.v + max_v * n - 1) / (max_v * n));
      block_columns.push_back(bc);
      block_rows.push_back(br);
      CoefPlane plane;
      plane.columns = (bc + c.h - 1) / c.h * c.h;
      plane.rows = (br + c.v - 1) / c.v * c.v;
      plane.values.assign(static_cast<size_t>(plane.rows) * plane.columns * 64, 0);
      planes.push_back(plane);
    }
  }

  // Coefficients last_index + 1 in zigzag order (8-column layout); the
  // block size's natural positions, made here by walking the anti-diagonals.
  int CodedSize() const { return block_size >= 8 ? 64 : block_size * block_size; }
  std::vector<int> NaturalOrder() const {
    const int n = block_size >= 8 ? 8 : block_size;
    std::vector<int> order;
    for (int d = 0; d <= 2 * (n - 1); ++d) {
      for (int i = 0; i <= d; ++i) {
        // Odd diagonals from the top right down, even ones from the bottom left up.
        const int row = d % 2 == 1 ? i : d - i;
        const int column = d - row;
        if (row < n && column < n) order.push_back(row * 8 + column);
      }
    }
    return order;
  }
  // Se of a sequential scan: the block size's square minus one.
  int SequentialSe() const { return block_size * block_size - 1; }

  // Random coefficients of magnitude up to limit (|DC| up to 8 x limit),
  // mostly zeros in the high frequencies, on every coded position of every
  // block, padding blocks included.
  void FillRandom(unsigned seed, int limit) {
    std::mt19937 random(seed);
    const std::vector<int> order = NaturalOrder();
    for (CoefPlane &plane : planes) {
      for (uint32_t r = 0; r < plane.rows; ++r) {
        for (uint32_t c = 0; c < plane.columns; ++c) {
          for (size_t k = 0; k < order.size(); ++k) {
            int32_t value = 0;
            if (k == 0) {
              value = static_cast<int32_t>(random() % (16u * limit + 1)) - 8 * limit;
            } else if (random() % (k + 2) < 2) {
              value = static_cast<int32_t>(random() % (2u * limit + 1)) - limit;
            }
            plane.At(r, c, order[k]) = value;
          }
        }
      }
    }
  }

  // Sequential scans: one interleaved scan of all components, or one scan
  // per component.
  std::vector<ScanScript> SequentialScript(bool interleaved = true) const {
    std::vector<ScanScript> script;
    if (interleaved) {
      ScanScript scan{{}, 0, SequentialSe(), 0, 0};
      for (size_t i = 0; i < frame.size(); ++i) scan.components.push_back(static_cast<int>(i));
      script.push_back(scan);
    } else {
      for (size_t i = 0; i < frame.size(); ++i)
        script.push_back({{static_cast<int>(i)}, 0, SequentialSe(), 0, 0});
    }
    return script;
  }
  // A progressive script with every scan kind: DC first (Al 1, interleaved
  // up to 3 components at a time), AC first bands with point transforms,
  // DC refinement and AC refinements down to Al 0.
  std::vector<ScanScript> ProgressiveScript() const {
    std::vector<ScanScript> script;
    ScanScript dc{{}, 0, 0, 0, 1};
    for (size_t i = 0; i < frame.size(); ++i) dc.components.push_back(static_cast<int>(i));
    script.push_back(dc);
    for (size_t i = 0; i < frame.size(); ++i) {
      const int c = static_cast<int>(i);
      script.push_back({{c}, 1, 5, 0, 2});
      script.push_back({{c}, 6, 63, 0, 1});
    }
    ScanScript dc_refine = dc;
    dc_refine.Ah = 1;
    dc_refine.Al = 0;
    script.push_back(dc_refine);
    for (size_t i = 0; i < frame.size(); ++i) {
      const int c = static_cast<int>(i);
      script.push_back({{c}, 1, 5, 2, 1});
      script.push_back({{c}, 1, 5, 1, 0});
      script.push_back({{c}, 6, 63, 1, 0});
    }
    return script;
  }

  // The whole stream: SOI, DQT 0 and 1, SOF, tables, DRI, the scans, EOI.
  JpegStream Write(const std::vector<ScanScript> &script, bool with_eoi = true) {
    JpegStream s;
    s.Soi();
    for (int slot = 0; slot < 2; ++slot) {
      if (quant_natural[slot].empty())
        s.Dqt(slot, precision > 8 ? 1 : 0);
      else
        s.DqtNatural(slot, quant_natural[slot], precision > 8 ? 1 : 0);
    }
    s.Sof(sof, precision, rows, columns, frame);
    if (fixed_tables && write_dht) {
      for (int slot = 0; slot < 4; ++slot) {
        if (!dc_tables[slot].symbols.empty())
          s.DhtTable(slot, dc_tables[slot].counts, dc_tables[slot].symbols);
        if (!ac_tables[slot].symbols.empty())
          s.DhtTable(0x10 + slot, ac_tables[slot].counts, ac_tables[slot].symbols);
      }
    }
    if (restart_interval != 0) s.Dri(restart_interval);
    // A progressive frame of another block size than 8 announces it by the
    // Se of a scan header with no components.
    if (sof == 0xC2 && block_size != 8) s.Sos({}, 0, SequentialSe(), 0);
    for (const ScanScript &scan : script) WriteScan(s, scan);
    if (with_eoi) s.Eoi();
    return s;
  }

  // One scan: tables (unless fixed), SOS and the entropy-coded data.
  void WriteScan(JpegStream &s, const ScanScript &scan) {
    if (!fixed_tables) {
      Coder counter(this, &scan, nullptr);
      counter.Run();
      for (int slot = 0; slot < 4; ++slot) {
        if (counter.dc_used[slot]) {
          dc_tables[slot] = HuffSpec::Optimal(counter.dc_frequencies[slot]);
          s.DhtTable(slot, dc_tables[slot].counts, dc_tables[slot].symbols);
        }
        if (counter.ac_used[slot]) {
          ac_tables[slot] = HuffSpec::Optimal(counter.ac_frequencies[slot]);
          s.DhtTable(0x10 + slot, ac_tables[slot].counts, ac_tables[slot].symbols);
        }
      }
    }
    std::vector<ScanComponent> components;
    for (int c : scan.components) components.push_back({frame[static_cast<size_t>(c)].id,
                                                         table_slots[static_cast<size_t>(c)]});
    s.Sos(components, scan.Ss, scan.Se, (scan.Ah << 4) | scan.Al);
    Coder writer(this, &scan, &s.bytes);
    writer.Run();
  }

  // What jpeg_read_coefficients returns for the script: the coefficients of
  // every block and position that some scan brought to full precision (Al
  // 0), zeros elsewhere.
  std::vector<CoefPlane> Expected(const std::vector<ScanScript> &script) const {
    std::vector<CoefPlane> out = planes;
    const std::vector<int> order = NaturalOrder();
    for (size_t ci = 0; ci < frame.size(); ++ci) {
      CoefPlane &plane = out[ci];
      std::vector<bool> exact(64, false);
      bool interleaved_dc = false;  // padding blocks coded
      bool interleaved_all = false;
      for (const ScanScript &scan : script) {
        bool has = false;
        for (int c : scan.components) has = has || c == static_cast<int>(ci);
        if (!has || scan.Al != 0) continue;
        const bool interleaved = scan.components.size() > 1;
        const int last = scan.Se < static_cast<int>(order.size()) ? scan.Se
                                                                  : static_cast<int>(order.size()) - 1;
        for (int k = scan.Ss; k <= last; ++k) exact[static_cast<size_t>(order[static_cast<size_t>(k)])] = true;
        if (interleaved && scan.Ss == 0) interleaved_dc = true;
        if (interleaved && scan.Ss == 0 && scan.Se > 0) interleaved_all = true;
      }
      for (uint32_t r = 0; r < plane.rows; ++r) {
        for (uint32_t c = 0; c < plane.columns; ++c) {
          const bool padding = r >= block_rows[ci] || c >= block_columns[ci];
          for (int p = 0; p < 64; ++p) {
            bool keep = exact[static_cast<size_t>(p)];
            if (padding) keep = keep && (p == 0 ? interleaved_dc : interleaved_all);
            if (!keep) plane.At(r, c, p) = 0;
          }
        }
      }
    }
    return out;
  }

 private:
  static int BitLength(uint32_t v) {
    int n = 0;
    for (; v != 0; v >>= 1) ++n;
    return n;
  }
  // v >> shift rounded towards minus infinity, as an arithmetic shift.
  static int32_t FloorShift(int32_t v, int shift) {
    return v >= 0 ? v >> shift : -((-v - 1) >> shift) - 1;
  }

  // Runs one scan over its MCUs, either counting symbols (out null) or
  // writing codes and bits to out.
  class Coder {
   public:
    long dc_frequencies[4][256] = {};
    long ac_frequencies[4][256] = {};
    bool dc_used[4] = {}, ac_used[4] = {};

    Coder(StreamWriter *writer, const ScanScript *scan, std::vector<uint8_t> *out)
        : w(writer), scan(scan), out(out), order(writer->NaturalOrder()) {
      for (int slot = 0; slot < 4; ++slot) {
        w->dc_tables[slot].Codes(dc_code[slot], dc_length[slot]);
        w->ac_tables[slot].Codes(ac_code[slot], ac_length[slot]);
      }
    }

    void Run() {
      const size_t n = scan->components.size();
      int32_t last_dc[4] = {};
      long mcu = 0;
      const bool progressive = w->sof == 0xC2;
      auto code_block = [&](size_t i, uint32_t r, uint32_t c) {
        const int ci = scan->components[i];
        CoefPlane &plane = w->planes[static_cast<size_t>(ci)];
        const int slots = w->table_slots[static_cast<size_t>(ci)];
        if (!progressive)
          Sequential(plane, r, c, slots >> 4, slots & 15, &last_dc[i]);
        else if (scan->Ss == 0 && scan->Ah == 0)
          DcFirst(plane, r, c, slots >> 4, &last_dc[i]);
        else if (scan->Ss == 0)
          Put(static_cast<uint32_t>(FloorShift(plane.At(r, c, 0), scan->Al)) & 1, 1);
        else if (scan->Ah == 0)
          AcFirst(plane, r, c, slots & 15);
        else
          AcRefine(plane, r, c, slots & 15);
      };
      auto after_mcu = [&](bool last) {
        ++mcu;
        if (w->restart_interval != 0 && mcu % w->restart_interval == 0 && !last) {
          FlushEob();
          Flush();
          if (out != nullptr) {
            out->push_back(0xFF);
            out->push_back(static_cast<uint8_t>(0xD0 + restart_number));
          }
          restart_number = (restart_number + 1) & 7;
          for (int32_t &d : last_dc) d = 0;
        }
      };
      if (n == 1) {
        const size_t ci = static_cast<size_t>(scan->components[0]);
        const uint32_t br = w->block_rows[ci], bc = w->block_columns[ci];
        for (uint32_t r = 0; r < br; ++r)
          for (uint32_t c = 0; c < bc; ++c) {
            code_block(0, r, c);
            after_mcu(r == br - 1 && c == bc - 1);
          }
      } else {
        const uint64_t bs = static_cast<uint64_t>(w->block_size);
        const uint32_t mcu_columns = static_cast<uint32_t>(
            (static_cast<uint64_t>(w->columns) + w->max_h * bs - 1) / (w->max_h * bs));
        const uint32_t mcu_rows = static_cast<uint32_t>(
            (static_cast<uint64_t>(w->rows) + w->max_v * bs - 1) / (w->max_v * bs));
        for (uint32_t mr = 0; mr < mcu_rows; ++mr)
          for (uint32_t mc = 0; mc < mcu_columns; ++mc) {
            for (size_t i = 0; i < n; ++i) {
              const FrameComponent &f = w->frame[static_cast<size_t>(scan->components[i])];
              for (int y = 0; y < f.v; ++y)
                for (int x = 0; x < f.h; ++x)
                  code_block(i, mr * static_cast<uint32_t>(f.v) + static_cast<uint32_t>(y),
                             mc * static_cast<uint32_t>(f.h) + static_cast<uint32_t>(x));
            }
            after_mcu(mr == mcu_rows - 1 && mc == mcu_columns - 1);
          }
      }
      FlushEob();
      Flush();
    }

   private:
    StreamWriter *w;
    const ScanScript *scan;
    std::vector<uint8_t> *out;
    std::vector<int> order;
    uint32_t dc_code[4][256], ac_code[4][256];
    int dc_length[4][256], ac_length[4][256];
    uint64_t bits = 0;
    int count = 0;
    int restart_number = 0;
    // AC scans: the pending end-of-band run, and the correction bits that
    // follow its symbol (refinement).
    uint32_t eob_run = 0;
    int eob_slot = 0;
    std::vector<int> eob_corrections;

    void Put(uint32_t value, int n) {
      if (out == nullptr || n == 0) return;
      bits = (bits << n) | (value & ((1u << n) - 1));
      count += n;
      while (count >= 8) {
        count -= 8;
        const uint8_t byte = static_cast<uint8_t>(bits >> count);
        out->push_back(byte);
        if (byte == 0xFF) out->push_back(0);
      }
    }
    void Flush() {
      if (count > 0) Put(0x7F, 8 - count);
      bits = 0;
      count = 0;
    }
    void Symbol(bool dc, int slot, int symbol) {
      if (out == nullptr) {
        (dc ? dc_frequencies : ac_frequencies)[slot][symbol]++;
        (dc ? dc_used : ac_used)[slot] = true;
        return;
      }
      const int length = (dc ? dc_length : ac_length)[slot][symbol];
      if (length == 0) {
        ADD_FAILURE() << "no code for " << (dc ? "DC" : "AC") << " symbol " << symbol
                      << " in slot " << slot;
        return;
      }
      Put((dc ? dc_code : ac_code)[slot][symbol], length);
    }
    // A value's magnitude category and its extra bits (the complement of the
    // magnitude for a negative value).
    void Value(bool dc, int slot, int run, int32_t value) {
      const uint32_t magnitude = static_cast<uint32_t>(value < 0 ? -value : value);
      const int size = BitLength(magnitude);
      Symbol(dc, slot, dc ? size : (run << 4) | size);
      Put(static_cast<uint32_t>(value < 0 ? value - 1 : value), size);
    }

    void Sequential(const CoefPlane &plane, uint32_t r, uint32_t c, int dc_slot, int ac_slot,
                    int32_t *last_dc) {
      const int32_t dc = plane.At(r, c, 0);
      Value(true, dc_slot, 0, dc - *last_dc);
      *last_dc = dc;
      int run = 0;
      for (size_t k = 1; k < order.size(); ++k) {
        const int32_t v = plane.At(r, c, order[k]);
        if (v == 0) {
          ++run;
          continue;
        }
        for (; run > 15; run -= 16) Symbol(false, ac_slot, 0xF0);
        Value(false, ac_slot, run, v);
        run = 0;
      }
      if (run > 0) Symbol(false, ac_slot, 0x00);
    }

    void DcFirst(const CoefPlane &plane, uint32_t r, uint32_t c, int slot, int32_t *last_dc) {
      const int32_t dc = FloorShift(plane.At(r, c, 0), scan->Al);
      Value(true, slot, 0, dc - *last_dc);
      *last_dc = dc;
    }

    void FlushEob() {
      if (eob_run == 0) return;
      const int r = BitLength(eob_run) - 1;
      Symbol(false, eob_slot, r << 4);
      Put(eob_run, r);
      for (int bit : eob_corrections) Put(static_cast<uint32_t>(bit), 1);
      eob_corrections.clear();
      eob_run = 0;
    }

    void AcFirst(const CoefPlane &plane, uint32_t r, uint32_t c, int slot) {
      eob_slot = slot;
      int run = 0;
      for (int k = scan->Ss; k <= scan->Se; ++k) {
        const int32_t v = plane.At(r, c, order[static_cast<size_t>(k)]);
        const int32_t magnitude = (v < 0 ? -v : v) >> scan->Al;
        if (magnitude == 0) {
          ++run;
          continue;
        }
        FlushEob();
        for (; run > 15; run -= 16) Symbol(false, slot, 0xF0);
        Value(false, slot, run, v < 0 ? -magnitude : magnitude);
        run = 0;
      }
      if (run > 0 && ++eob_run == 0x7FFF) FlushEob();
    }

    void AcRefine(const CoefPlane &plane, uint32_t r, uint32_t c, int slot) {
      eob_slot = slot;
      int32_t magnitudes[64];
      int last_new = -1;  // the last coefficient that becomes non-zero here
      for (int k = scan->Ss; k <= scan->Se; ++k) {
        const int32_t v = plane.At(r, c, order[static_cast<size_t>(k)]);
        magnitudes[k] = (v < 0 ? -v : v) >> scan->Al;
        if (magnitudes[k] == 1) last_new = k;
      }
      int run = 0;
      std::vector<int> corrections;  // since the last symbol
      for (int k = scan->Ss; k <= scan->Se; ++k) {
        const int32_t m = magnitudes[k];
        if (m == 0) {
          ++run;
          continue;
        }
        while (run > 15 && k <= last_new) {
          FlushEob();
          Symbol(false, slot, 0xF0);
          run -= 16;
          for (int bit : corrections) Put(static_cast<uint32_t>(bit), 1);
          corrections.clear();
        }
        if (m > 1) {
          corrections.push_back(m & 1);
          continue;
        }
        FlushEob();
        Symbol(false, slot, (run << 4) | 1);
        Put(plane.At(r, c, order[static_cast<size_t>(k)]) < 0 ? 0 : 1, 1);
        for (int bit : corrections) Put(static_cast<uint32_t>(bit), 1);
        corrections.clear();
        run = 0;
      }
      if (run > 0 || !corrections.empty()) {
        ++eob_run;
        eob_corrections.insert(eob_corrections.end(), corrections.begin(), corrections.end());
        if (eob_run == 0x7FFF || eob_corrections.size() > 937) FlushEob();
      }
    }
  };
};

// ---- Reading the coefficients back -----------------------------------------------------------

// What jpeg_read_coefficients gave for a stream: every block of every
// component's array, and the warnings on the way.
struct CoefficientRead {
  bool ok = false;  // no error
  int error = -1;
  int32_t error_params[8] = {};
  std::string error_text;
  std::vector<CoefPlane> planes;
  std::vector<int> quant_tables[quant_table_slots];  // natural order; empty for an unused slot
  std::vector<Message> warnings;
  long suspensions = 0;
};

// Reads the stream through jpeg_read_coefficients from the memory source, or
// from a source that suspends on every other refill (repeating each call
// until it gets through; its refills hand over one byte, or follow the
// pattern given); scale_numerator over 8 is set before reading when given.
inline CoefficientRead ReadCoefficients(const std::vector<uint8_t> &bytes, bool suspending = false,
                                        unsigned scale_numerator = 0,
                                        const RefillPattern *refills = nullptr) {
  CoefficientRead out;
  Decoder dec;
  SuspendingSource source(bytes);
  if (refills != nullptr) refills->ApplyTo(&source);
  if (suspending) {
    dec.d.source = &source.pub;
  } else {
    dec.MemorySource(bytes);
  }
  jpeg_virt_barray **arrays = nullptr;
  const bool ran = dec.Run([&] {
    int header = input_result_suspended;
    for (int tries = 0; header == input_result_suspended && tries < 1000000; ++tries)
      header = jpeg_read_header(&dec.d, 1);
    if (header != input_result_at_scan) return;
    if (scale_numerator != 0) {
      dec.d.scale_numerator = scale_numerator;
      dec.d.scale_denominator = 8;
    }
    for (long tries = 0; arrays == nullptr && tries < 100000000L; ++tries)
      arrays = jpeg_read_coefficients(&dec.d);
    if (arrays == nullptr) return;
    for (int ci = 0; ci < dec.d.component_count; ++ci) {
      const jpeg_component_record &component = dec.d.components[ci];
      CoefPlane plane;
      plane.columns = static_cast<uint32_t>(jround_up(component.block_columns, component.h_sampling));
      plane.rows = static_cast<uint32_t>(jround_up(component.block_rows, component.v_sampling));
      plane.values.resize(static_cast<size_t>(plane.rows) * plane.columns * 64);
      for (uint32_t r = 0; r < plane.rows; ++r) {
        jpeg_block_array row = dec.d.memory_manager->access_virt_barray(jcommon(&dec.d), arrays[ci],
                                                                        r, 1, 0);
        for (uint32_t c = 0; c < plane.columns; ++c)
          for (int p = 0; p < 64; ++p) plane.At(r, c, p) = row[0][c][p];
      }
      out.planes.push_back(plane);
    }
    for (int slot = 0; slot < quant_table_slots; ++slot)
      if (dec.d.quant_tables[slot] != nullptr)
        out.quant_tables[slot].assign(dec.d.quant_tables[slot]->values,
                                      dec.d.quant_tables[slot]->values + 64);
    jpeg_finish_decompress(&dec.d);
  });
  out.ok = ran && arrays != nullptr;
  if (!ran) {
    out.error = dec.trap.code;
    std::memcpy(out.error_params, dec.trap.params, sizeof out.error_params);
    out.error_text = dec.trap.message;
  }
  out.warnings = dec.Warnings();
  out.suspensions = source.suspensions;
  return out;
}

// The first block and position where two sets of planes differ, as text
// ("" when they are equal).
inline std::string FirstDifference(const std::vector<CoefPlane> &got,
                                   const std::vector<CoefPlane> &want) {
  if (got.size() != want.size())
    return "component count " + std::to_string(got.size()) + " vs " + std::to_string(want.size());
  for (size_t ci = 0; ci < got.size(); ++ci) {
    if (got[ci].rows != want[ci].rows || got[ci].columns != want[ci].columns)
      return "component " + std::to_string(ci) + " size " + std::to_string(got[ci].rows) + "x" +
             std::to_string(got[ci].columns) + " vs " + std::to_string(want[ci].rows) + "x" +
             std::to_string(want[ci].columns);
    for (uint32_t r = 0; r < got[ci].rows; ++r)
      for (uint32_t c = 0; c < got[ci].columns; ++c)
        for (int p = 0; p < 64; ++p)
          if (got[ci].At(r, c, p) != want[ci].At(r, c, p))
            return "component " + std::to_string(ci) + " block " + std::to_string(r) + "," +
                   std::to_string(c) + " position " + std::to_string(p) + ": " +
                   std::to_string(got[ci].At(r, c, p)) + " vs " +
                   std::to_string(want[ci].At(r, c, p));
  }
  return "";
}

// ---- Finding the parts of a written stream --------------------------------------------------

// Offset of the n-th (0-based) marker code within the stream, searching
// after the first SOS (entropy-coded data has stuffed zeros, never markers).
inline size_t FindMarker(const std::vector<uint8_t> &bytes, int code, int nth = 0) {
  size_t from = 0;
  for (size_t i = 0; i + 1 < bytes.size(); ++i)
    if (bytes[i] == 0xFF && bytes[i + 1] == 0xDA) {
      from = i;
      break;
    }
  for (size_t i = from; i + 1 < bytes.size(); ++i)
    if (bytes[i] == 0xFF && bytes[i + 1] == code && nth-- == 0) return i;
  ADD_FAILURE() << "no marker " << code;
  return bytes.size();
}

// Start of the entropy-coded data of the first scan.
inline size_t ScanDataStart(const std::vector<uint8_t> &bytes) {
  const size_t sos = FindMarker(bytes, 0xDA);
  return sos + 2 + (static_cast<size_t>(bytes[sos + 2]) << 8) + bytes[sos + 3];
}

// The [first, last) byte ranges of each scan's entropy-coded data (restart
// markers inside).
inline std::vector<std::pair<size_t, size_t>> ScanDataRanges(const std::vector<uint8_t> &bytes) {
  std::vector<std::pair<size_t, size_t>> ranges;
  size_t p = 2;
  while (p + 4 <= bytes.size() && bytes[p] == 0xFF) {
    const int marker = bytes[p + 1];
    if (marker == 0xD9) break;
    const size_t end = p + 2 + (static_cast<size_t>(bytes[p + 2]) << 8 | bytes[p + 3]);
    p = end;
    if (marker != 0xDA) continue;
    while (p + 1 < bytes.size() &&
           !(bytes[p] == 0xFF && bytes[p + 1] != 0 && (bytes[p + 1] & 0xF8) != 0xD0))
      ++p;
    ranges.emplace_back(end, p);
  }
  return ranges;
}

#endif  // DCTCODEC_TESTS_JPEG_STREAM_WRITER_H
