// Test support for the decompressor: a builder of JPEG marker streams, a
// decompression object with a recording error manager, a suspending source,
// and a printable summary of everything jpeg_read_header produces.
//
//   JpegStream s;
//   s.Soi().Jfif().Dqt(0).Sof(0xC0, 8, 16, 16, Gray()).Dht(0x00).Dht(0x10)
//    .Sos({{1, 0x00}}).Eoi();
//   Decoder dec;
//   dec.MemorySource(s);
//   int result;
//   ASSERT_TRUE(dec.Run([&] { result = jpeg_read_header(&dec.d, 1); })) << dec.trap.message;
#ifndef DCTCODEC_TESTS_JPEG_DECOMPRESS_TEST_SUPPORT_H
#define DCTCODEC_TESTS_JPEG_DECOMPRESS_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "dctcodec_internal.h"
#include "jpeg_test_support.h"
#include "suspending_source.h"

// ---- Streams -------------------------------------------------------------------------

struct FrameComponent {
  // Sof packs h and v into one byte as (h << 4) + v, so each must stay within 0 to 15. A larger v
  // would spill into the h half.
  int id, h, v, quant;
};
struct ScanComponent {
  int id, tables;  // (DC slot << 4) + AC slot
};

// One component with id 1, sampling 1x1 and quantization slot 0. The initializer order is id, h,
// v, quant here and in the two builders below.
inline std::vector<FrameComponent> Gray() { return {{1, 1, 1, 0}}; }
inline std::vector<FrameComponent> Ycc420() { return {{1, 2, 2, 0}, {2, 1, 1, 1}, {3, 1, 1, 1}}; }
inline std::vector<FrameComponent> Ycc444() { return {{1, 1, 1, 0}, {2, 1, 1, 1}, {3, 1, 1, 1}}; }
// Picks the Huffman tables from the quantization slot: slot 0 gives 0x00 (DC 0, AC 0) and any
// other slot gives 0x11 (DC 1, AC 1). Ycc420() therefore becomes {1, 0x00}, {2, 0x11}, {3, 0x11}.
inline std::vector<ScanComponent> ScanOf(const std::vector<FrameComponent> &frame) {
  std::vector<ScanComponent> scan;
  for (const FrameComponent &c : frame) scan.push_back({c.id, c.quant == 0 ? 0x00 : 0x11});
  return scan;
}

// Each builder call appends to bytes and returns the stream, so the order of calls is the order in
// the file. Nothing checks that order or the values, which lets a test build malformed streams as
// easily as valid ones.
class JpegStream {
 public:
  std::vector<uint8_t> bytes;

  // Keeps the low 8 bits of the value; Word relies on this for its high byte.
  JpegStream &Byte(int value) {
    bytes.push_back(static_cast<uint8_t>(value));
    return *this;
  }
  JpegStream &Bytes(std::initializer_list<int> values) {
    for (int v : values) Byte(v);
    return *this;
  }
  JpegStream &Append(const std::vector<uint8_t> &more) {
    bytes.insert(bytes.end(), more.begin(), more.end());
    return *this;
  }
  // High byte first, as JPEG requires: 300 is written as 0x01 0x2C. Values above 0xFFFF lose their
  // upper bits.
  JpegStream &Word(int value) { return Byte(value >> 8).Byte(value & 0xFF); }
  JpegStream &Marker(int code) { return Byte(0xFF).Byte(code); }
  // A marker with its length word (payload + 2) and payload.
  JpegStream &Segment(int code, const std::vector<uint8_t> &payload) {
    // The length word counts its own two bytes but not the marker. It has 16 bits, so a payload
    // above 65533 bytes wraps: 65534 + 2 is written as 0.
    Marker(code).Word(static_cast<int>(payload.size()) + 2);
    return Append(payload);
  }
  JpegStream &Soi() { return Marker(0xD8); }
  JpegStream &Eoi() { return Marker(0xD9); }

  // The fixed part is 14 bytes, giving a length word of 16. thumb_w and thumb_h set the size
  // fields alone and add no pixels; extra controls how many bytes follow, so the declared and
  // actual thumbnail sizes can be made to agree or differ.
  JpegStream &Jfif(int major = 1, int minor = 1, int unit = 0, int x_density = 1,
                   int y_density = 1, int thumb_w = 0, int thumb_h = 0, int extra = 0) {
    std::vector<uint8_t> p = {'J', 'F', 'I', 'F', 0, static_cast<uint8_t>(major),
                              static_cast<uint8_t>(minor), static_cast<uint8_t>(unit),
                              static_cast<uint8_t>(x_density >> 8), static_cast<uint8_t>(x_density),
                              static_cast<uint8_t>(y_density >> 8), static_cast<uint8_t>(y_density),
                              static_cast<uint8_t>(thumb_w), static_cast<uint8_t>(thumb_h)};
    p.resize(p.size() + static_cast<size_t>(extra), 0x55);
    return Segment(0xE0, p);
  }
  JpegStream &Adobe(int transform, int version = 100, int flags0 = 0, int flags1 = 0) {
    return Segment(0xEE, {'A', 'd', 'o', 'b', 'e', static_cast<uint8_t>(version >> 8),
                          static_cast<uint8_t>(version), static_cast<uint8_t>(flags0 >> 8),
                          static_cast<uint8_t>(flags0), static_cast<uint8_t>(flags1 >> 8),
                          static_cast<uint8_t>(flags1), static_cast<uint8_t>(transform)});
  }
  // 64 values in zigzag order: value k + 1 + offset at zigzag position k.
  JpegStream &Dqt(int slot, int precision = 0, int offset = 0) {
    std::vector<uint8_t> p = {static_cast<uint8_t>((precision << 4) + slot)};
    for (int k = 0; k < 64; ++k) {
      // With precision 0 just the low byte is written, so an offset above 191 wraps within the
      // table: offset 192 makes the last value 63 + 1 + 192 = 256, stored as 0. Use precision 1
      // for such values.
      const int value = k + 1 + offset;
      if (precision != 0) p.push_back(static_cast<uint8_t>(value >> 8));
      p.push_back(static_cast<uint8_t>(value));
    }
    return Segment(0xDB, p);
  }
  // A small table: two codes of length 2 for the symbols 0 and 1 (DC) or
  // 0x00 and 0x01 (AC).
  JpegStream &Dht(int index_byte) {
    std::vector<uint8_t> p = {static_cast<uint8_t>(index_byte)};
    // The sixteen counts are all 0 except the one for length 2, which yields the codes 00 and 01.
    // The payload is 1 + 16 + 2 = 19 bytes.
    for (int length = 1; length <= 16; ++length) p.push_back(length == 2 ? 2 : 0);
    p.push_back(0);
    p.push_back(1);
    return Segment(0xC4, p);
  }
  // A DHT of one table: counts[l] codes of length l (l = 1..16), then the
  // symbols in code order.
  JpegStream &DhtTable(int index_byte, const std::vector<int> &counts,
                       const std::vector<int> &symbols) {
    std::vector<uint8_t> p = {static_cast<uint8_t>(index_byte)};
    // counts[0] is ignored and lengths past the end of counts are written as 0, so {0, 0, 2} with
    // symbols {0, 1} gives the same table as Dht. The number of symbols is not compared with the
    // sum of the counts.
    for (int length = 1; length <= 16; ++length)
      p.push_back(static_cast<uint8_t>(length < static_cast<int>(counts.size()) ? counts[length] : 0));
    for (int v : symbols) p.push_back(static_cast<uint8_t>(v));
    return Segment(0xC4, p);
  }
  // A DQT of values given in natural order (written in zigzag order), of 8
  // bits or, with precision 1, of 16.
  JpegStream &DqtNatural(int slot, const std::vector<int> &natural, int precision = 0) {
    std::vector<uint8_t> p = {static_cast<uint8_t>((precision << 4) + slot)};
    for (int k = 0; k < 64; ++k) {
      // natural must hold at least 64 values, as the index reaches every position of the block.
      // Zigzag position 2, for example, takes natural[8], the first value of the second row.
      const int value = natural[static_cast<size_t>(jpeg_natural_order[k])];
      if (precision != 0) p.push_back(static_cast<uint8_t>(value >> 8));
      p.push_back(static_cast<uint8_t>(value));
    }
    return Segment(0xDB, p);
  }
  // Rows come before columns, as in the SOF segment itself. Each component adds 3 bytes to the 6
  // fixed ones, so three components make a payload of 15.
  JpegStream &Sof(int code, int precision, int rows, int columns,
                  const std::vector<FrameComponent> &components) {
    std::vector<uint8_t> p = {static_cast<uint8_t>(precision), static_cast<uint8_t>(rows >> 8),
                              static_cast<uint8_t>(rows), static_cast<uint8_t>(columns >> 8),
                              static_cast<uint8_t>(columns),
                              static_cast<uint8_t>(components.size())};
    for (const FrameComponent &c : components) {
      p.push_back(static_cast<uint8_t>(c.id));
      p.push_back(static_cast<uint8_t>((c.h << 4) + c.v));
      p.push_back(static_cast<uint8_t>(c.quant));
    }
    return Segment(code, p);
  }
  // The defaults describe a sequential scan: the full band 0 to 63 and no successive
  // approximation. AhAl is the raw byte with Ah in the high half, so 0x10 means Ah 1 and Al 0.
  JpegStream &Sos(const std::vector<ScanComponent> &components, int Ss = 0, int Se = 63,
                  int AhAl = 0) {
    std::vector<uint8_t> p = {static_cast<uint8_t>(components.size())};
    for (const ScanComponent &c : components) {
      p.push_back(static_cast<uint8_t>(c.id));
      p.push_back(static_cast<uint8_t>(c.tables));
    }
    p.push_back(static_cast<uint8_t>(Ss));
    p.push_back(static_cast<uint8_t>(Se));
    p.push_back(static_cast<uint8_t>(AhAl));
    return Segment(0xDA, p);
  }
  JpegStream &Dri(int interval) { return Segment(0xDD, {static_cast<uint8_t>(interval >> 8),
                                                        static_cast<uint8_t>(interval)}); }
  // No terminating zero is added, and empty text gives a segment whose length word is 2.
  JpegStream &Com(const std::string &text) {
    return Segment(0xFE, std::vector<uint8_t>(text.begin(), text.end()));
  }
  // Entropy-coded bytes as a scan would carry them (no markers inside).
  JpegStream &ScanData(int count) {
    // The filler contains no 0xFF, so it needs no byte stuffing and cannot be taken for a marker.
    for (int i = 0; i < count; ++i) Byte(0x5A);
    return *this;
  }

  // SOI, DQT 0 and 1, SOF, DHT DC/AC 0 and 1, SOS over all components.
  static JpegStream Baseline(int rows, int columns, const std::vector<FrameComponent> &frame,
                             int sof = 0xC0) {
    JpegStream s;
    // sof changes the marker code alone; the sample precision stays 8 and the scan still covers 0
    // to 63. The stream ends after SOS, so a caller that needs scan data or EOI appends them. Just
    // quantization slots 0 and 1 are defined.
    s.Soi().Dqt(0).Dqt(1).Sof(sof, 8, rows, columns, frame);
    s.Dht(0x00).Dht(0x10).Dht(0x01).Dht(0x11).Sos(ScanOf(frame));
    return s;
  }
  // The same in the build's own precision (SOF1 for 12 bits).
  static JpegStream Sequential(int rows, int columns, const std::vector<FrameComponent> &frame) {
    JpegStream s;
    s.Soi().Dqt(0).Dqt(1).Sof(jpeg_sample_bits == 8 ? 0xC0 : 0xC1, jpeg_sample_bits, rows,
                              columns, frame);
    s.Dht(0x00).Dht(0x10).Dht(0x01).Dht(0x11).Sos(ScanOf(frame));
    return s;
  }
};

// ---- A decompression object under test -----------------------------------------------------

struct Message {
  int level;  // -1 warning
  int code;
  int32_t params[8];
  std::string text;
};

// d holds pointers to trap and to the Decoder itself, so the object must stay at one address; this
// is why copying is deleted below.
struct Decoder {
  JpegErrorTrap trap;
  jpeg_decompress_object d;
  std::vector<Message> messages;  // warnings and traces, in order
  std::vector<uint8_t> data;      // what the memory source reads
  // Stays false when the constructor was told not to create, or when creation raised an error.
  bool created = false;

  explicit Decoder(bool create = true) {
    // Zeroing comes first because it would wipe the pointers set below. It also gives the
    // destructor a zeroed object to destroy when create is false.
    std::memset(&d, 0, sizeof d);
    // The error manager must be in place before jpeg_create_decompress, so that an error raised
    // during creation reaches the trap and makes Run return false.
    d.error_manager = &trap.errors;
    d.user_data = this;
    trap.errors.emit_message = Record;
    if (create) {
      created = Run([&] { jpeg_create_decompress(&d); });
      EXPECT_TRUE(created) << trap.message;
    }
  }
  ~Decoder() { jpeg_destroy_decompress(&d); }
  Decoder(const Decoder &) = delete;
  Decoder &operator=(const Decoder &) = delete;

  // Installed as the emit_message callback, so it has to be static and finds its Decoder through
  // user_data. It stores the code, parameters and formatted text at once, since the error manager
  // has room for one message at a time, then hands the call on to the trap's own handler.
  static void Record(jpeg_common_object *object, int level) {
    Decoder *self = static_cast<Decoder *>(object->user_data);
    Message m;
    m.level = level;
    m.code = object->error_manager->message_code;
    std::memcpy(m.params, object->error_manager->message_params.integers, sizeof m.params);
    char text[jpeg_message_buffer_size];
    object->error_manager->format_message(object, text);
    m.text = text;
    self->messages.push_back(m);
    JpegErrorTrap::EmitMessage(object, level);
  }

  // Runs body; false when it raised an error (trap.code, trap.params).
  template <typename Body>
  bool Run(Body body) {
    // setjmp returns 0 on the direct call and nonzero when an error jumps back here. The jump
    // skips the rest of body without running destructors, so body should hold no locals that need
    // them. The jump target is valid only while Run is active, and a nested Run would overwrite
    // it.
    if (setjmp(trap.jump) == 0) {
      body();
      return true;
    }
    return false;
  }

  void MemorySource(const std::vector<uint8_t> &bytes) {
    // The source reads from this copy, so the caller's bytes may be temporary. Another call
    // replaces the buffer, which ends the use of the earlier one.
    data = bytes;
    // ASSERT_TRUE returns from this function alone; the calling test goes on after a failure
    // unless it checks for one.
    ASSERT_TRUE(Run([&] {
      jpeg_mem_src(&d, data.data(), static_cast<unsigned long>(data.size()));
    })) << trap.message;
  }
  void MemorySource(const JpegStream &s) { MemorySource(s.bytes); }

  // jpeg_read_header's result, or -1 after an error.
  int ReadHeader(bool require_image = true) {
    int result = -1;
    if (!Run([&] { result = jpeg_read_header(&d, require_image ? 1 : 0); })) return -1;
    return result;
  }

  // Returns copies in the order they were emitted, leaving out traces, whose level is 0 or more.
  std::vector<Message> Warnings() const {
    std::vector<Message> out;
    for (const Message &m : messages)
      if (m.level < 0) out.push_back(m);
    return out;
  }
  // Counts warnings and traces alike; Find below searches the same list and returns the first
  // match.
  int Count(int code) const {
    int n = 0;
    for (const Message &m : messages)
      if (m.code == code) ++n;
    return n;
  }
  // The pointer refers into messages, so a later message that makes the vector grow invalidates
  // it. Null means that no such message was recorded.
  const Message *Find(int code) const {
    for (const Message &m : messages)
      if (m.code == code) return &m;
    return nullptr;
  }
};

// Everything jpeg_read_header leaves in the object, as text, for comparing two
// readings of one stream.
inline std::string HeaderSummary(const jpeg_decompress_object &d) {
  std::ostringstream out;
  // The int() casts keep byte-sized fields from being printed as characters. The three frame flags
  // are printed without separators, so a baseline Huffman frame reads "frame 100".
  out << "size " << d.image_columns << "x" << d.image_rows << " components " << d.component_count
      << " precision " << d.sample_precision << " frame " << d.baseline_frame
      << d.progressive_frame << d.arithmetic_coding << " colorspace " << d.stream_colorspace
      << "->" << d.output_colorspace << " block " << d.block_size << " restart "
      << d.restart_interval << " jfif " << d.has_jfif_marker << " " << int(d.jfif_major) << "."
      << int(d.jfif_minor) << " " << int(d.jfif_density_unit) << " " << d.jfif_x_density << "x"
      << d.jfif_y_density << " adobe " << d.has_adobe_marker << " " << int(d.adobe_transform_code)
      << " transform " << d.color_transform << " scan " << d.scan_component_count << " " << d.Ss
      << " " << d.Se << " " << d.Ah << " " << d.Al << " scans " << d.scans_started << "\n";
  // components may still be null when no frame header has been read, so the pointer is tested
  // before the count.
  for (int i = 0; d.components != nullptr && i < d.component_count; ++i) {
    const jpeg_component_record &c = d.components[i];
    out << " component " << c.id << " " << c.h_sampling << "x" << c.v_sampling << " q"
        << c.quant_table_index << " dc" << c.dc_table_index << " ac" << c.ac_table_index << "\n";
  }
  for (int i = 0; i < quant_table_slots; ++i) {
    // Empty slots are left out; the slot number in the label keeps a table in slot 0 distinct from
    // the same table in slot 1.
    if (d.quant_tables[i] == nullptr) continue;
    out << " dqt" << i;
    for (uint16_t v : d.quant_tables[i]->values) out << " " << v;
    out << "\n";
  }
  for (int k = 0; k < 2; ++k) {
    for (int i = 0; i < huff_table_slots; ++i) {
      const jpeg_huff_table *t = k == 0 ? d.dc_huff_tables[i] : d.ac_huff_tables[i];
      if (t == nullptr) continue;
      // The sum of the counts is the number of symbols in use. Printing stops there, so unused
      // entries of the symbols array cannot make two equal tables look different. A table from Dht
      // prints a 2 for length 2 and the symbols 0 and 1.
      int total = 0;
      out << (k == 0 ? " dc" : " ac") << i << " counts";
      for (int l = 1; l <= 16; ++l) {
        out << " " << int(t->code_counts[l]);
        total += t->code_counts[l];
      }
      out << " symbols";
      for (int s = 0; s < total; ++s) out << " " << int(t->symbols[s]);
      out << "\n";
    }
  }
  for (int i = 0; i < arith_table_slots; ++i)
    out << int(d.arith_dc_lower[i]) << int(d.arith_dc_upper[i]) << int(d.arith_ac_kx[i]) << " ";
  out << "\n";
  // Follows the list in its linked order, so a change in the order of saved markers shows up as a
  // difference. The original length is printed beside the kept length because a marker can be
  // saved in part; the byte loop is bounded by the kept length.
  for (const jpeg_saved_marker *m = d.saved_markers; m != nullptr; m = m->saved_marker_next) {
    out << " saved " << int(m->saved_marker_code) << " " << m->saved_marker_original_length << " "
        << m->saved_marker_data_length << " ";
    for (uint32_t i = 0; i < m->saved_marker_data_length; ++i) out << int(m->saved_marker_data[i]) << ",";
    out << "\n";
  }
  return out.str();
}


#endif  // DCTCODEC_TESTS_JPEG_DECOMPRESS_TEST_SUPPORT_H
