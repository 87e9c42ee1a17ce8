// The marker reader: each marker's fields, checks and messages, the
// application-marker parsers, saved markers and processors, restart markers
// and resynchronization, and suspension at any byte.
#include <gtest/gtest.h>

#include <iterator>
#include <string>

#include "decompress_test_support.h"

namespace {

// A header around a segment under test: SOI, the segment, then a complete
// grayscale frame and scan.
JpegStream Around(const JpegStream &inner) {
  // The segment under test lands directly after SOI, so a test sees its effect before the trailing
  // frame brings its own DQT, SOF, DHT and SOS.
  JpegStream s;
  s.Soi().Append(inner.bytes);
  JpegStream rest = JpegStream::Baseline(16, 16, Gray());
  // The first two bytes of the complete stream are its SOI. They are dropped because the outer
  // stream already has one, and a second SOI is an error that would hide the result under test.
  s.Append(std::vector<uint8_t>(rest.bytes.begin() + 2, rest.bytes.end()));
  s.ScanData(4).Eoi();
  return s;
}

// Returns what ReadHeader returns: input_result_at_scan once the SOS is read,
// input_result_suspended, or -1 when the library raised an error, whose code and text are then in
// dec.trap. Marker processors and save limits have to be set on dec before this call.
int ReadAround(Decoder &dec, const JpegStream &inner) {
  dec.MemorySource(Around(inner));
  return dec.ReadHeader();
}

// ---- Markers and garbage --------------------------------------------------------------------

TEST(Markers, StreamMustStartWithSoi) {
  Decoder dec;
  // A proper SOI follows at offset 2, but the first two bytes decide: the reader does not search
  // ahead for a start of image.
  dec.MemorySource(std::vector<uint8_t>{0xFF, 0xD9, 0xFF, 0xD8});
  EXPECT_EQ(dec.ReadHeader(), -1);
  EXPECT_EQ(dec.trap.code, ERR_NOT_A_JPEG_FILE);
  EXPECT_STREQ(dec.trap.message, "Not a JPEG file: starts with 0xff 0xd9");
}

TEST(Markers, GarbageBeforeAMarkerIsOneWarningWithItsCount) {
  JpegStream inner;
  // The count of 4 is made of 0x12 and 0x34, one each, and of the run FF FF 00, which counts as
  // two: a repeated FF is fill, and FF followed by 00 is a stuffed zero and no marker. The FF DB
  // of the trailing frame's DQT ends the search.
  inner.Bytes({0x12, 0x34, 0xFF, 0xFF, 0x00});
  Decoder dec;
  ASSERT_EQ(ReadAround(dec, inner), input_result_at_scan) << dec.trap.message;
  const std::vector<Message> warnings = dec.Warnings();
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].code, WARN_EXTRANEOUS_BYTES_BEFORE_MARKER);
  EXPECT_EQ(warnings[0].text, "Corrupt JPEG data: 4 extraneous bytes before marker 0xdb");
  // The counter goes back to zero once reported, so the next marker's warning does not include
  // these bytes again.
  EXPECT_EQ(dec.d.marker_reader->extraneous_bytes, 0u);
}

TEST(Markers, FillBytesBeforeAMarkerAreNotGarbage) {
  JpegStream inner;
  inner.Bytes({0xFF, 0xFF, 0xFF});  // then FF DB of the DQT
  Decoder dec;
  ASSERT_EQ(ReadAround(dec, inner), input_result_at_scan) << dec.trap.message;
  EXPECT_TRUE(dec.Warnings().empty());
}

TEST(Markers, RestartAndTemBetweenHeaderMarkersOnlyTrace) {
  // RST3 and TEM have no length word. Only the two marker bytes are written, and the reader has to
  // go on with the next marker instead of taking the following bytes as a length.
  for (int code : {0xD3, 0x01}) {
    JpegStream inner;
    inner.Marker(code);
    Decoder dec;
    ASSERT_EQ(ReadAround(dec, inner), input_result_at_scan) << dec.trap.message;
    const Message *m = dec.Find(TRACE_UNEXPECTED_MARKER);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->params[0], code);
    EXPECT_EQ(m->level, 1);
    EXPECT_TRUE(dec.Warnings().empty());
  }
}

TEST(Markers, UnsupportedMarkersAndProcesses) {
  struct Case {
    int code;
    int error;
  };
  // The first two codes are markers the reader has no handling for. The others are SOF codes of
  // coding processes it refuses, and these get an error code of their own.
  const Case cases[] = {{0xF0, ERR_UNSUPPORTED_MARKER_TYPE}, {0x02, ERR_UNSUPPORTED_MARKER_TYPE},
                        {0xC3, ERR_UNSUPPORTED_JPEG_PROCESS}, {0xC5, ERR_UNSUPPORTED_JPEG_PROCESS},
                        {0xC6, ERR_UNSUPPORTED_JPEG_PROCESS}, {0xC7, ERR_UNSUPPORTED_JPEG_PROCESS},
                        {0xC8, ERR_UNSUPPORTED_JPEG_PROCESS}, {0xCB, ERR_UNSUPPORTED_JPEG_PROCESS},
                        {0xCD, ERR_UNSUPPORTED_JPEG_PROCESS}, {0xCE, ERR_UNSUPPORTED_JPEG_PROCESS},
                        {0xCF, ERR_UNSUPPORTED_JPEG_PROCESS}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.code);
    JpegStream inner;
    // A length of 2 covers just the length word itself, so the segment is well formed and empty,
    // and the error can come only from the marker code.
    inner.Marker(c.code).Word(2);
    Decoder dec;
    EXPECT_EQ(ReadAround(dec, inner), -1);
    EXPECT_EQ(dec.trap.code, c.error);
    EXPECT_EQ(dec.trap.params[0], c.code);
  }
}

TEST(Markers, SoiResetsThePerImageFieldsAndASecondSoiIsAnError) {
  Decoder dec;
  // The fields are filled with values that are wrong for a new image, so the checks below pass
  // only if reading the SOI overwrites them. Setting them before the source is attached stands for
  // leftovers of an earlier image.
  std::memset(dec.d.arith_dc_upper, 9, sizeof dec.d.arith_dc_upper);
  dec.d.restart_interval = 77;
  dec.d.jfif_x_density = 300;
  dec.d.color_transform = transform_green_difference;
  JpegStream gray = JpegStream::Baseline(8, 8, Gray());
  gray.Eoi();
  dec.MemorySource(gray);
  ASSERT_EQ(dec.ReadHeader(), input_result_at_scan);
  // The conditioning defaults are lower 0, upper 1 and kx 5 in all 16 slots. A DAC segment later
  // replaces single entries, as the Dac test shows.
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(dec.d.arith_dc_lower[i], 0);
    EXPECT_EQ(dec.d.arith_dc_upper[i], 1);
    EXPECT_EQ(dec.d.arith_ac_kx[i], 5);
  }
  EXPECT_EQ(dec.d.restart_interval, 0u);
  // The stream has no JFIF segment, so version 1.1 and density 1x1 are the values set at SOI and
  // were not read from the file.
  EXPECT_EQ(dec.d.jfif_major, 1);
  EXPECT_EQ(dec.d.jfif_minor, 1);
  EXPECT_EQ(dec.d.jfif_x_density, 1);
  EXPECT_EQ(dec.d.jfif_y_density, 1);
  EXPECT_EQ(dec.d.color_transform, transform_none);
  EXPECT_FALSE(dec.d.ccir601_sampling);
  ASSERT_NE(dec.Find(TRACE_START_OF_IMAGE), nullptr);

  JpegStream twice;
  // Around writes the first SOI, so this one is the second in the stream.
  twice.Soi();
  Decoder again;
  EXPECT_EQ(ReadAround(again, twice), -1);
  EXPECT_EQ(again.trap.code, ERR_TWO_SOI_MARKERS);
}

// ---- SOF and SOS ------------------------------------------------------------------------------

TEST(Frame, FieldsTracesAndKinds) {
  struct Case {
    int code;
    bool baseline, progressive, arithmetic;
  };
  // The three flags are independent: 0xC1 is neither baseline nor progressive, and 0xCA is both
  // progressive and arithmetic.
  const Case cases[] = {{0xC0, true, false, false},
                        {0xC1, false, false, false},
                        {0xC2, false, true, false},
                        {0xC9, false, false, true},
                        {0xCA, false, true, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.code);
    JpegStream s;
    // Sof takes the height before the width, as the segment stores them: 149 rows by 227 columns.
    // No Huffman tables are written, because header reading stops at the SOS and decodes no scan
    // data.
    s.Soi().Dqt(0).Dqt(1).Sof(c.code, 8, 149, 227, Ycc420()).Sos(ScanOf(Ycc420())).Eoi();
    Decoder dec;
    dec.MemorySource(s);
    ASSERT_EQ(dec.ReadHeader(), input_result_at_scan) << dec.trap.message;
    // The library's flags are jpeg_boolean, so comparing with 0 turns them into a bool that can be
    // matched with the table.
    EXPECT_EQ(dec.d.baseline_frame != 0, c.baseline);
    EXPECT_EQ(dec.d.progressive_frame != 0, c.progressive);
    EXPECT_EQ(dec.d.arithmetic_coding != 0, c.arithmetic);
    EXPECT_EQ(dec.d.image_columns, 227u);
    EXPECT_EQ(dec.d.image_rows, 149u);
    EXPECT_EQ(dec.d.sample_precision, 8);
    ASSERT_EQ(dec.d.component_count, 3);
    EXPECT_EQ(dec.d.components[0].h_sampling, 2);
    EXPECT_EQ(dec.d.components[0].v_sampling, 2);
    EXPECT_EQ(dec.d.components[2].quant_table_index, 1);
    EXPECT_EQ(dec.d.components[2].index, 2);
    const Message *sof = dec.Find(TRACE_START_OF_FRAME);
    ASSERT_NE(sof, nullptr);
    char expected[100];
    std::snprintf(expected, sizeof expected,
                  "Start Of Frame 0x%02x: width=227, height=149, components=3", c.code);
    EXPECT_EQ(sof->text, expected);
    ASSERT_EQ(dec.Count(TRACE_FRAME_COMPONENT), 3);
    // Find gives the first message with the code, here the one for the first component. The other
    // two are covered by the count above.
    EXPECT_EQ(dec.Find(TRACE_FRAME_COMPONENT)->text, "    Component 1: 2hx2v q=0");
  }
}

// The refused frame changes nothing: component_count still describes the
// records of the first frame.
TEST(Frame, SecondSofIsAnError) {
  JpegStream s;
  s.Soi().Sof(0xC0, 8, 8, 16, Gray()).Sof(0xC0, 8, 99, 99, Ycc444()).Eoi();
  Decoder dec;
  dec.MemorySource(s);
  EXPECT_EQ(dec.ReadHeader(), -1);
  EXPECT_EQ(dec.trap.code, ERR_TWO_SOF_MARKERS);
  EXPECT_EQ(dec.d.component_count, 1);
  EXPECT_EQ(dec.d.image_columns, 16u);
  // Both frames are traced, so the trace comes out before the check for a second SOF, while the
  // fields are stored only after it.
  EXPECT_EQ(dec.Count(TRACE_START_OF_FRAME), 2);
}

// An identifier already used in the frame is replaced by the largest one so far plus one. For 9,
// 4, 9, 4 the third becomes 9 + 1 = 10 and the fourth, a repeated 4, becomes 10 + 1 = 11. In 5, 5,
// 2 the last keeps its 2, since it repeats nothing. The scan repeats the file's identifiers, and
// the same renumbering there leads each entry to its own component.
TEST(Frame, RepeatedIdentifiersAreRenumberedAndPairUpInTheScan) {
  struct Case {
    std::vector<int> frame_ids;
    std::vector<int> scan_ids;
    std::vector<int> renumbered;
  };
  // In the 255 case the new identifier is 256, which no byte in a file can hold, so the id field
  // must be wider than 8 bits.
  const Case cases[] = {{{1, 1, 1}, {1, 1, 1}, {1, 2, 3}},
                        {{5, 5, 2}, {5, 5, 2}, {5, 6, 2}},
                        {{255, 255}, {255, 255}, {255, 256}},
                        {{9, 4, 9, 4}, {9, 4, 9, 4}, {9, 4, 10, 11}}};
  for (const Case &c : cases) {
    std::vector<FrameComponent> frame;
    std::vector<ScanComponent> scan;
    for (int id : c.frame_ids) frame.push_back({id, 1, 1, 0});
    for (int id : c.scan_ids) scan.push_back({id, 0});
    JpegStream s;
    s.Soi().Dqt(0).Sof(0xC0, 8, 8, 8, frame).Sos(scan).Eoi();
    Decoder dec;
    dec.MemorySource(s);
    ASSERT_EQ(dec.ReadHeader(), input_result_at_scan) << dec.trap.message;
    for (size_t i = 0; i < c.renumbered.size(); ++i) {
      EXPECT_EQ(dec.d.components[i].id, c.renumbered[i]);
      // Comparing addresses shows that the scan refers to the frame's own records and that the
      // entries with equal identifiers did not all resolve to the first one.
      EXPECT_EQ(dec.d.scan_components[i], &dec.d.components[i]);
    }
  }
}

TEST(Scan, FieldsTracesAndCounts) {
  JpegStream s;
  s.Soi().Dqt(0).Dqt(1).Sof(0xC2, 8, 16, 16, Ycc444());
  // In each scan entry the second number packs the DC table in the high four bits and the AC table
  // in the low four: 0x21 gives dc=2 and ac=1. The last argument packs Ah and Al the same way.
  s.Sos({{3, 0x21}, {1, 0x03}}, 1, 5, 0x21).Eoi();
  Decoder dec;
  dec.MemorySource(s);
  ASSERT_EQ(dec.ReadHeader(), input_result_at_scan) << dec.trap.message;
  EXPECT_EQ(dec.d.scan_component_count, 2);
  // The scan keeps the order of the SOS, not that of the frame: component 3 is listed first, so
  // scan_components[0] points at components[2].
  EXPECT_EQ(dec.d.scan_components[0], &dec.d.components[2]);
  EXPECT_EQ(dec.d.scan_components[1], &dec.d.components[0]);
  EXPECT_EQ(dec.d.components[2].dc_table_index, 2);
  EXPECT_EQ(dec.d.components[2].ac_table_index, 1);
  EXPECT_EQ(dec.d.components[0].ac_table_index, 3);
  EXPECT_EQ(dec.d.Ss, 1);
  EXPECT_EQ(dec.d.Se, 5);
  EXPECT_EQ(dec.d.Ah, 2);
  EXPECT_EQ(dec.d.Al, 1);
  EXPECT_EQ(dec.d.scans_started, 1);
  // Starting a scan sets the restart count back to 0, so the first restart marker expected in it
  // is RST0.
  EXPECT_EQ(dec.d.marker_reader->expected_restart_number, 0);
  ASSERT_NE(dec.Find(TRACE_START_OF_SCAN), nullptr);
  EXPECT_EQ(dec.Find(TRACE_START_OF_SCAN)->text, "Start Of Scan: 2 components");
  EXPECT_EQ(dec.Find(TRACE_SCAN_COMPONENT)->text, "    Component 3: dc=2 ac=1");
  EXPECT_EQ(dec.Find(TRACE_SS_SE_AH_AL)->text, "  Ss=1, Se=5, Ah=2, Al=1");
}

TEST(Scan, BeforeTheFrameIsAStructureError) {
  JpegStream s;
  s.Soi().Sos({{1, 0}}).Eoi();
  Decoder dec;
  dec.MemorySource(s);
  EXPECT_EQ(dec.ReadHeader(), -1);
  EXPECT_EQ(dec.trap.code, ERR_STRUCTURE_BEFORE_SOF);
  EXPECT_STREQ(dec.trap.message, "Invalid JPEG file structure: SOS before SOF");
}

// An SOS without components announces the block size of a progressive frame;
// in a sequential frame it is a bad length.
TEST(Scan, WithoutComponentsOnlyInAProgressiveFrame) {
  JpegStream baseline;
  baseline.Soi().Dqt(0).Sof(0xC0, 8, 8, 8, Gray()).Sos({}).Eoi();
  Decoder dec;
  dec.MemorySource(baseline);
  EXPECT_EQ(dec.ReadHeader(), -1);
  EXPECT_EQ(dec.trap.code, ERR_BOGUS_MARKER_LENGTH);

  JpegStream progressive;
  // Se = 15 announces 15 + 1 = 16 coefficients for each block, which is 4 by 4, hence the block
  // size of 4 checked below.
  progressive.Soi().Dqt(0).Sof(0xC2, 8, 8, 8, Gray()).Sos({}, 0, 15, 0);
  // ReadHeader must not stop at the SOS without components. It goes on to this one, which names a
  // component and starts the real scan.
  progressive.Sos({{1, 0}}, 0, 0, 0).Eoi();
  Decoder prog;
  prog.MemorySource(progressive);
  ASSERT_EQ(prog.ReadHeader(), input_result_at_scan) << prog.trap.message;
  EXPECT_EQ(prog.d.block_size, 4);
  EXPECT_EQ(prog.d.scan_component_count, 1);
  EXPECT_EQ(prog.d.scans_started, 1);  // the pseudo scan does not count
  // Both SOS segments are traced, even though scans_started rises only for the second.
  EXPECT_EQ(prog.Count(TRACE_START_OF_SCAN), 2);
}

// ---- Table segments ---------------------------------------------------------------------------

TEST(Dqt, PartialTableGoesInTheOrderOfItsBlockSize) {
  JpegStream inner;
  // The byte 0x02 holds precision 0 (8-bit values) in its high four bits and slot 2 in its low
  // four.
  inner.Segment(0xDB, {0x02, 11, 12, 13, 14, 15, 16, 17, 18, 19});  // 9 values, slot 2
  Decoder dec;
  ASSERT_EQ(ReadAround(dec, inner), input_result_at_scan) << dec.trap.message;
  const jpeg_quant_table *t = dec.d.quant_tables[2];
  ASSERT_NE(t, nullptr);
  int set = 0;
  // Nine values make a 3 by 3 block, so they are laid out by the order table for that size. With
  // the 8 by 8 zigzag order some would land in other positions.
  for (int i = 0; i < 9; ++i) EXPECT_EQ(t->values[jpeg_natural_order3[i]], 11 + i);
  // Positions the segment does not give are set to 1. None of the sent values 11 to 19 is 1, so
  // counting the entries other than 1 finds exactly the nine that were stored and shows that
  // nothing else was written.
  for (int p = 0; p < 64; ++p)
    if (t->values[p] != 1) ++set;
  EXPECT_EQ(set, 9);
  const Message *m = dec.Find(TRACE_DEFINE_QUANTIZATION_TABLE);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->text, "Define Quantization Table 2  precision 0");
}

TEST(Dqt, SixteenBitValuesAndSeveralTablesInOneSegment) {
  // 0x13 means precision 1, so two bytes for each value with the high byte first, in slot 3. The
  // first value, 1000, is stored as 0x03 0xE8.
  std::vector<uint8_t> p = {0x13};
  for (int k = 0; k < 64; ++k) {
    p.push_back(static_cast<uint8_t>((1000 + k) >> 8));
    p.push_back(static_cast<uint8_t>(1000 + k));
  }
  // A second table starts inside the same segment, with 8-bit values for slot 2. The reader has to
  // move on by 1 + 128 bytes for the first table to find it. The values run from 200 to 231 and so
  // fit in a byte.
  p.push_back(0x02);
  for (int k = 0; k < 64; ++k) p.push_back(static_cast<uint8_t>(200 + k / 2));
  JpegStream inner;
  inner.Segment(0xDB, p);
  Decoder dec;
  ASSERT_EQ(ReadAround(dec, inner), input_result_at_scan) << dec.trap.message;
  for (int k = 0; k < 64; ++k) {
    EXPECT_EQ(dec.d.quant_tables[3]->values[jpeg_natural_order[k]], 1000 + k);
    EXPECT_EQ(dec.d.quant_tables[2]->values[jpeg_natural_order[k]], 200 + k / 2);
  }
}

TEST(Dqt, ValueRowsAreTracedOnlyFromThresholdTwo) {
  for (int threshold : {1, 2}) {
    Decoder dec;
    dec.trap.errors.trace_threshold = threshold;
    JpegStream s = JpegStream::Baseline(8, 8, Gray());
    s.Eoi();
    dec.MemorySource(s);
    ASSERT_EQ(dec.ReadHeader(), input_result_at_scan);
    // Two tables: eight rows each.
    EXPECT_EQ(dec.Count(TRACE_DQT_VALUE_ROW), threshold >= 2 ? 16 : 0);
    if (threshold >= 2) {
      const Message *row = dec.Find(TRACE_DQT_VALUE_ROW);
      // Rows are printed in natural order although the file stores zigzag order. When the k-th
      // value sent is k + 1, the top row of the block holds the zigzag positions 0, 1, 5, 6, 14,
      // 15, 27, 28, each plus one.
      EXPECT_EQ(row->text, "           1    2    6    7   15   16   28   29");
    }
  }
}

TEST(Dht, TablesTracesAndSlots) {
  // The high four bits of 0x13 choose an AC table and the low four choose slot 3. The counts for
  // code lengths 1 to 16 follow, and their sum, 1 + 2 + 1 = 4, tells how many symbols come next.
  std::vector<uint8_t> p = {0x13};
  const uint8_t counts[16] = {0, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  p.insert(p.end(), counts, counts + 16);
  p.insert(p.end(), {0x10, 0x20, 0x30, 0x40});
  // A DC table for slot 2 in the same segment, with one code of length 1 and the symbol 7. It is
  // found only if the reader consumed exactly 1 + 16 + 4 bytes for the first table.
  p.push_back(0x02);
  for (int i = 0; i < 16; ++i) p.push_back(i == 0 ? 1 : 0);
  p.push_back(0x07);
  JpegStream inner;
  inner.Segment(0xC4, p);
  Decoder dec;
  ASSERT_EQ(ReadAround(dec, inner), input_result_at_scan) << dec.trap.message;
  const jpeg_huff_table *ac3 = dec.d.ac_huff_tables[3];
  ASSERT_NE(ac3, nullptr);
  // code_counts is indexed by code length, so entry 0 stands for no code and is 0. The file's
  // first count goes to entry 1, and its last to entry 16.
  EXPECT_EQ(ac3->code_counts[0], 0);
  EXPECT_EQ(ac3->code_counts[3], 2);
  EXPECT_EQ(ac3->code_counts[16], 1);
  EXPECT_EQ(ac3->symbols[3], 0x40);
  ASSERT_NE(dec.d.dc_huff_tables[2], nullptr);
  EXPECT_EQ(dec.d.dc_huff_tables[2]->symbols[0], 0x07);
  const Message *m = dec.Find(TRACE_DEFINE_HUFFMAN_TABLE);
  EXPECT_EQ(m->text, "Define Huffman Table 0x13");
  // Each table prints its 16 counts in two rows of eight.
  EXPECT_EQ(dec.Count(TRACE_DHT_COUNT_ROW), 2 * 2 + 2 * 4);  // ours, and the frame's four
  const Message *row = dec.Find(TRACE_DHT_COUNT_ROW);
  EXPECT_EQ(row->level, 2);
  EXPECT_EQ(row->text, "          0   1   2   0   0   0   0   0");
}

// Redefining a slot with fewer symbols leaves the later entries as they were.
TEST(Dht, RedefinitionKeepsLaterSymbols) {
  JpegStream inner;
  std::vector<uint8_t> three = {0x00, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7, 8, 9};
  // The counts are replaced as a whole, but just as many symbols are written as the counts add up
  // to. After this table 7, 8, 9 has become 5, 8, 9.
  std::vector<uint8_t> one = {0x00, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5};
  inner.Segment(0xC4, three).Segment(0xC4, one);
  JpegStream s;
  // The stream is built by hand instead of with Around, whose trailing frame brings Huffman tables
  // of its own, which would overwrite the slot under test.
  s.Soi().Append(inner.bytes).Dqt(0).Sof(0xC0, 8, 8, 8, Gray()).Sos({{1, 0}}).Eoi();
  Decoder dec;
  dec.MemorySource(s);
  ASSERT_EQ(dec.ReadHeader(), input_result_at_scan) << dec.trap.message;
  const jpeg_huff_table *t = dec.d.dc_huff_tables[0];
  EXPECT_EQ(t->code_counts[1], 1);
  EXPECT_EQ(t->code_counts[2], 0);
  EXPECT_EQ(t->symbols[0], 5);
  EXPECT_EQ(t->symbols[1], 8);
  EXPECT_EQ(t->symbols[2], 9);
}

TEST(Dac, ConditioningValues) {
  JpegStream inner;
  // The segment holds pairs of index and value. Indexes from 16 up mean AC, so 20 is AC slot 4
  // with kx 7. Index 3 is DC slot 3, and 0x52 packs the upper bound 5 above the lower bound 2.
  inner.Segment(0xCC, {20, 7, 3, 0x52});
  Decoder dec;
  ASSERT_EQ(ReadAround(dec, inner), input_result_at_scan) << dec.trap.message;
  EXPECT_EQ(dec.d.arith_ac_kx[4], 7);
  EXPECT_EQ(dec.d.arith_dc_lower[3], 2);
  EXPECT_EQ(dec.d.arith_dc_upper[3], 5);
  // AC slot 3 still has the default from SOI: the DC entry with the same slot number must not
  // touch it.
  EXPECT_EQ(dec.d.arith_ac_kx[3], 5);
  EXPECT_EQ(dec.Find(TRACE_DEFINE_ARITHMETIC_TABLE)->text, "Define Arithmetic Table 0x14: 0x07");
}

TEST(Dri, SetsTheInterval) {
  JpegStream inner;
  // 0x1234 is 4660 in decimal, the number in the trace. Its two bytes differ, so a swapped byte
  // order would show.
  inner.Dri(0x1234);
  Decoder dec;
  ASSERT_EQ(ReadAround(dec, inner), input_result_at_scan) << dec.trap.message;
  EXPECT_EQ(dec.d.restart_interval, 0x1234u);
  EXPECT_EQ(dec.Find(TRACE_DEFINE_RESTART_INTERVAL)->text, "Define Restart Interval 4660");
}

TEST(Dnl, IsSkippedWithATrace) {
  JpegStream inner;
  inner.Segment(0xDC, {0x00, 0x10});
  Decoder dec;
  ASSERT_EQ(ReadAround(dec, inner), input_result_at_scan) << dec.trap.message;
  const Message *m = dec.Find(TRACE_MISCELLANEOUS_MARKER);
  ASSERT_NE(m, nullptr);
  // The length in the trace is that of the payload. The segment's own length word said 4, which
  // includes its two bytes.
  EXPECT_EQ(m->text, "Miscellaneous marker 0xdc, length 2");
}

// ---- LSE --------------------------------------------------------------------------------------

std::vector<uint8_t> LsePayload(int maxtrans, int id_mark = 0x0D) {
  // The id byte comes first, then maxtrans with its high byte first. The component identifiers
  // begin at index 4 in the order 2, 1, 3. With the length word the segment is 24 bytes long.
  return {static_cast<uint8_t>(id_mark), static_cast<uint8_t>(maxtrans >> 8),
          static_cast<uint8_t>(maxtrans), 3, 2, 1, 3, 0x80, 0, 0, 0, 0, 0x00, 0, 1, 0, 0, 0x00,
          0, 1, 0, 0};
}

TEST(Lse, GreenDifferenceAsTheWriterEmitsIt) {
  struct Case {
    const char *name;
    std::vector<uint8_t> payload;
    std::vector<FrameComponent> frame;
    bool before_frame;
    int error;
  };
  const int own = jpeg_sample_max;
  // A maximum that does not fit the sample precision of this build: 4095 is the 12-bit maximum and
  // 255 the 8-bit one, so the value differs from jpeg_sample_max whichever precision was built.
  const int other = jpeg_sample_bits == 8 ? 4095 : 255;
  std::vector<uint8_t> wrong_order = LsePayload(own);
  // Turns the component order 2, 1, 3 into 1, 2, 3.
  std::swap(wrong_order[4], wrong_order[5]);
  std::vector<uint8_t> too_long = LsePayload(own);
  // One more byte makes the length 25. The reader insists on the exact length and does not skip
  // the surplus.
  too_long.push_back(0);
  const Case cases[] = {
      {"valid", LsePayload(own), Ycc444(), false, 0},
      {"other precision", LsePayload(other), Ycc444(), false, ERR_UNSUPPORTED_COLOR_CONVERSION},
      {"components out of order", wrong_order, Ycc444(), false, ERR_UNSUPPORTED_COLOR_CONVERSION},
      {"not an inverse transform", LsePayload(own, 14), Ycc444(), false,
       ERR_UNSUPPORTED_MARKER_TYPE},
      {"length 25", too_long, Ycc444(), false, ERR_BOGUS_MARKER_LENGTH},
      {"grayscale", LsePayload(own), Gray(), false, ERR_UNSUPPORTED_COLOR_CONVERSION},
      {"before SOF", LsePayload(own), Ycc444(), true, ERR_STRUCTURE_BEFORE_SOF},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    JpegStream s;
    s.Soi().Dqt(0).Dqt(1);
    // The transform is checked against the frame, its components and precision, so an LSE ahead of
    // the SOF is refused even when its payload is valid.
    if (c.before_frame) s.Segment(0xF8, c.payload);
    // A baseline frame can have only 8-bit samples, so a build with another precision uses the
    // extended sequential SOF.
    s.Sof(jpeg_sample_bits == 8 ? 0xC0 : 0xC1, jpeg_sample_bits, 8, 8, c.frame);
    if (!c.before_frame) s.Segment(0xF8, c.payload);
    s.Sos(ScanOf(c.frame)).Eoi();
    Decoder dec;
    dec.MemorySource(s);
    const int result = dec.ReadHeader();
    if (c.error == 0) {
      ASSERT_EQ(result, input_result_at_scan) << dec.trap.message;
      EXPECT_EQ(dec.d.color_transform, transform_green_difference);
    } else {
      EXPECT_EQ(result, -1);
      EXPECT_EQ(dec.trap.code, c.error);
    }
    if (c.error == ERR_UNSUPPORTED_MARKER_TYPE) EXPECT_EQ(dec.trap.params[0], 0xF8);
    if (c.error == ERR_STRUCTURE_BEFORE_SOF)
      EXPECT_STREQ(dec.trap.message, "Invalid JPEG file structure: LSE before SOF");
  }
}

// ---- JFIF and Adobe --------------------------------------------------------------------------

TEST(Jfif, FieldsAndTraces) {
  JpegStream inner;
  // The arguments are major and minor version, density unit, then the x and y densities. The trace
  // prints the minor version with two digits and the unit last, as 2.
  inner.Jfif(1, 2, jfif_density_per_cm, 300, 0x1234);
  Decoder dec;
  ASSERT_EQ(ReadAround(dec, inner), input_result_at_scan) << dec.trap.message;
  EXPECT_TRUE(dec.d.has_jfif_marker);
  EXPECT_EQ(dec.d.jfif_major, 1);
  EXPECT_EQ(dec.d.jfif_minor, 2);
  EXPECT_EQ(dec.d.jfif_density_unit, jfif_density_per_cm);
  EXPECT_EQ(dec.d.jfif_x_density, 300);
  EXPECT_EQ(dec.d.jfif_y_density, 0x1234);
  EXPECT_EQ(dec.Find(TRACE_JFIF_APP0_MARKER)->text,
            "JFIF APP0 marker: version 1.02, density 300x4660  2");
  EXPECT_EQ(dec.Find(TRACE_THUMBNAIL_IMAGE), nullptr);
  EXPECT_EQ(dec.Find(TRACE_THUMBNAIL_SIZE_NOT_MATCH), nullptr);
  EXPECT_TRUE(dec.Warnings().empty());
}

// An unknown revision or a thumbnail of the wrong size never stops the reading. Revisions 1 and 2
// pass without a word, while 0 and 3 give a warning. A size mismatch is only traced.
TEST(Jfif, RevisionsAndThumbnails) {
  struct Case {
    const char *name;
    int major, thumb_w, thumb_h, extra;
    bool warns;
    bool thumbnail_trace;
    int mismatch;  // -1 for none
  };
  // A thumbnail takes three bytes a pixel, so 2x1 needs 3 * 2 * 1 = 6. With 5 bytes the mismatch
  // trace reports the 5 that are there. With no thumbnail the expected size is 0, and 4 bytes of
  // data are reported as 4.
  const Case cases[] = {
      {"version 2", 2, 0, 0, 0, false, false, -1},
      {"version 3", 3, 0, 0, 0, true, false, -1},
      {"version 0", 0, 0, 0, 0, true, false, -1},
      {"thumbnail 2x1 complete", 1, 2, 1, 6, false, true, -1},
      {"thumbnail 2x1 short", 1, 2, 1, 5, false, true, 5},
      {"no thumbnail but data", 1, 0, 0, 4, false, false, 4},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    JpegStream inner;
    inner.Jfif(c.major, 0, 0, 1, 1, c.thumb_w, c.thumb_h, c.extra);
    Decoder dec;
    ASSERT_EQ(ReadAround(dec, inner), input_result_at_scan) << dec.trap.message;
    const std::vector<Message> warnings = dec.Warnings();
    if (c.warns) {
      ASSERT_EQ(warnings.size(), 1u);
      EXPECT_EQ(warnings[0].code, WARN_UNKNOWN_JFIF_REVISION);
      EXPECT_EQ(warnings[0].text,
                "Warning: unknown JFIF revision number " + std::to_string(c.major) + ".00");
    } else {
      EXPECT_TRUE(warnings.empty());
    }
    const Message *thumbnail = dec.Find(TRACE_THUMBNAIL_IMAGE);
    EXPECT_EQ(thumbnail != nullptr, c.thumbnail_trace);
    if (thumbnail) EXPECT_EQ(thumbnail->text, "    with 2 x 1 thumbnail image");
    const Message *mismatch = dec.Find(TRACE_THUMBNAIL_SIZE_NOT_MATCH);
    EXPECT_EQ(mismatch != nullptr, c.mismatch >= 0);
    if (mismatch) EXPECT_EQ(mismatch->params[0], c.mismatch);
  }
}

TEST(App0, ExtensionsAndUnknownMarkers) {
  struct Case {
    std::vector<uint8_t> payload;
    int trace;
    std::string text;
  };
  // An extension needs the five bytes "JFXX" with its zero and the type byte after them, so a
  // payload of 5 is unknown. A JFIF header needs 14 bytes, so 13 are unknown too, although the
  // name matches. The empty payload checks that nothing is compared beyond the segment's end.
  const Case cases[] = {
      {{'J', 'F', 'X', 'X', 0, 0x10, 1, 2}, TRACE_JFIF_EXTENSION_JPEG_THUMBNAIL,
       "JFIF extension marker: JPEG-compressed thumbnail image, length 8"},
      {{'J', 'F', 'X', 'X', 0, 0x11}, TRACE_JFIF_EXTENSION_PALETTE_THUMBNAIL,
       "JFIF extension marker: palette thumbnail image, length 6"},
      {{'J', 'F', 'X', 'X', 0, 0x13, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       TRACE_JFIF_EXTENSION_RGB_THUMBNAIL, "JFIF extension marker: RGB thumbnail image, length 20"},
      {{'J', 'F', 'X', 'X', 0, 0x42, 9}, TRACE_JFIF_EXTENSION_TYPE,
       "JFIF extension marker: type 0x42, length 7"},
      {{'J', 'F', 'X', 'X', 0}, TRACE_UNKNOWN_APP0_MARKER, "Unknown APP0 marker (not JFIF), length 5"},
      {{'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0}, TRACE_UNKNOWN_APP0_MARKER,
       "Unknown APP0 marker (not JFIF), length 13"},
      {{}, TRACE_UNKNOWN_APP0_MARKER, "Unknown APP0 marker (not JFIF), length 0"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    JpegStream inner;
    inner.Segment(0xE0, c.payload);
    Decoder dec;
    ASSERT_EQ(ReadAround(dec, inner), input_result_at_scan) << dec.trap.message;
    const Message *m = dec.Find(c.trace);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->text, c.text);
    // Neither an extension nor a header cut short may count as a JFIF marker.
    EXPECT_FALSE(dec.d.has_jfif_marker);
  }
}

TEST(Adobe, FieldsAndUnknownMarkers) {
  JpegStream inner;
  // The transform code is the first argument here but the last byte of the segment. The version
  // and the two flag words come before it.
  inner.Adobe(2, 101, 0x8000, 0x0003);
  Decoder dec;
  ASSERT_EQ(ReadAround(dec, inner), input_result_at_scan) << dec.trap.message;
  EXPECT_TRUE(dec.d.has_adobe_marker);
  EXPECT_EQ(dec.d.adobe_transform_code, 2);
  EXPECT_EQ(dec.Find(TRACE_ADOBE_APP14_MARKER)->text,
            "Adobe APP14 marker: version 101, flags 0x8000 0x0003, transform 2");

  JpegStream short_one;
  // Five letters, two bytes of version and four of flags make 11. The transform byte is absent, so
  // the segment falls short of the 12 bytes an Adobe header needs and is treated as unknown.
  short_one.Segment(0xEE, {'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0});
  Decoder dec2;
  ASSERT_EQ(ReadAround(dec2, short_one), input_result_at_scan) << dec2.trap.message;
  EXPECT_FALSE(dec2.d.has_adobe_marker);
  EXPECT_EQ(dec2.Find(TRACE_UNKNOWN_APP14_MARKER)->text,
            "Unknown APP14 marker (not Adobe), length 11");
}

TEST(AppN, OthersAreSkippedWithATrace) {
  JpegStream inner;
  // A payload full of FF shows that the segment is skipped by its length. If the reader looked for
  // the next marker inside it, it would take these bytes for fill.
  inner.Segment(0xE1, std::vector<uint8_t>(300, 0xFF)).Com("a comment");
  Decoder dec;
  ASSERT_EQ(ReadAround(dec, inner), input_result_at_scan) << dec.trap.message;
  ASSERT_EQ(dec.Count(TRACE_MISCELLANEOUS_MARKER), 2);
  EXPECT_EQ(dec.Find(TRACE_MISCELLANEOUS_MARKER)->text, "Miscellaneous marker 0xe1, length 300");
  // Unless jpeg_save_markers was called, no marker is kept.
  EXPECT_EQ(dec.d.saved_markers, nullptr);
}

// ---- Saved markers and processors -----------------------------------------------------------

std::vector<const jpeg_saved_marker *> SavedList(const jpeg_decompress_object &d) {
  // The pointers refer to records that the decoder owns. They are good only as long as the decoder
  // keeps its list, so callers use them before aborting or destroying it.
  std::vector<const jpeg_saved_marker *> list;
  for (const jpeg_saved_marker *m = d.saved_markers; m != nullptr; m = m->saved_marker_next)
    list.push_back(m);
  return list;
}

TEST(SavedMarkers, InStreamOrderWithLengthsAndLimits) {
  JpegStream inner;
  // The two comments check that markers of one kind stay separate records in stream order, and
  // that an empty one still gets a record, with both lengths 0.
  inner.Jfif().Com(std::string(100, 'x')).Segment(0xE1, {1, 2, 3}).Com("");
  inner.Adobe(1).Segment(0xE2, {9});
  Decoder dec;
  jpeg_save_markers(&dec.d, 0xE0, 4);   // raised to 14
  jpeg_save_markers(&dec.d, 0xFE, 10);
  jpeg_save_markers(&dec.d, 0xE1, 0xFFFF);
  jpeg_save_markers(&dec.d, 0xEE, 1);   // raised to 12
  ASSERT_EQ(ReadAround(dec, inner), input_result_at_scan) << dec.trap.message;
  const std::vector<const jpeg_saved_marker *> list = SavedList(dec.d);
  ASSERT_EQ(list.size(), 5u);
  const int codes[] = {0xE0, 0xFE, 0xE1, 0xFE, 0xEE};
  // The original length is what the file had, and the data length is what was kept, cut at the
  // limit: the comment of 100 bytes with a limit of 10 is recorded as 100 and 10.
  const uint32_t original[] = {14, 100, 3, 0, 12};
  const uint32_t saved[] = {14, 10, 3, 0, 12};
  for (size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(list[i]->saved_marker_code, codes[i]);
    EXPECT_EQ(list[i]->saved_marker_original_length, original[i]);
    EXPECT_EQ(list[i]->saved_marker_data_length, saved[i]);
  }
  // Five bytes are compared so that the zero after the four letters is included.
  EXPECT_EQ(std::memcmp(list[0]->saved_marker_data, "JFIF", 5), 0);
  // Saved data has no terminating zero, so the string is built with an explicit length.
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(list[1]->saved_marker_data), 10),
            std::string(10, 'x'));
  EXPECT_EQ(list[2]->saved_marker_data[2], 3);
  // Saving does not stop the JFIF and Adobe headers from being read.
  EXPECT_TRUE(dec.d.has_jfif_marker);
  EXPECT_TRUE(dec.d.has_adobe_marker);
  EXPECT_EQ(dec.d.adobe_transform_code, 1);
  // A saved COM is traced with its full length; APP2 was not saved.
  EXPECT_EQ(dec.Count(TRACE_MISCELLANEOUS_MARKER), 4);

  // Aborting gives up the image's records, so the pointers in list must not be followed after this
  // call.
  jpeg_abort_decompress(&dec.d);
  EXPECT_EQ(dec.d.saved_markers, nullptr);
}

TEST(SavedMarkers, LimitZeroRestoresTheDefaults) {
  JpegStream inner;
  inner.Jfif().Com("gone");
  Decoder dec;
  jpeg_save_markers(&dec.d, 0xE0, 100);
  jpeg_save_markers(&dec.d, 0xFE, 100);
  // A limit of 0 ends the saving but does not make the reader ignore the marker: the JFIF header
  // is still parsed below, and the comment is skipped.
  jpeg_save_markers(&dec.d, 0xE0, 0);
  jpeg_save_markers(&dec.d, 0xFE, 0);
  ASSERT_EQ(ReadAround(dec, inner), input_result_at_scan) << dec.trap.message;
  EXPECT_EQ(dec.d.saved_markers, nullptr);
  EXPECT_TRUE(dec.d.has_jfif_marker);
}

TEST(SavedMarkers, OnlyApplicationMarkersAndComments) {
  Decoder dec;
  // 0xDF, 0xF0 and 0xFF lie right next to the accepted codes, which are 0xE0 to 0xEF and 0xFE. The
  // other two are markers the reader handles itself and does not let a host replace.
  for (int code : {0xD8, 0xDF, 0xF0, 0xFF, 0xC4}) {
    EXPECT_FALSE(dec.Run([&] { jpeg_save_markers(&dec.d, code, 10); }));
    EXPECT_EQ(dec.trap.code, ERR_UNSUPPORTED_MARKER_TYPE);
    EXPECT_EQ(dec.trap.params[0], code);
    EXPECT_FALSE(dec.Run([&] { jpeg_set_marker_processor(&dec.d, code, nullptr); }));
    EXPECT_EQ(dec.trap.code, ERR_UNSUPPORTED_MARKER_TYPE);
  }
}

// Records what HostProcessor saw, for the test to check after reading. With suspend_first set, the
// first call asks for suspension.
struct ProcessorLog {
  int calls = 0;
  int pending = 0;
  int length = 0;
  bool suspend_first = false;
};
// The callback gets nothing but the decompress object, so its log is reached through this pointer.
// Each test sets it to a local log before reading, and it is not valid after that test.
ProcessorLog *processor_log = nullptr;

// Reads the length word through the source and skips the segment.
jpeg_boolean HostProcessor(jpeg_decompress_object *object) {
  ProcessorLog *log = processor_log;
  log->calls++;
  log->pending = object->pending_marker;
  // Returns 0 before anything is taken from the source. The position is unchanged, so the repeated
  // call finds the length word again.
  if (log->suspend_first && log->calls == 1) return 0;
  jpeg_data_source *source = object->source;
  // Both bytes are read straight from the buffer, so at least two must be available. The tests
  // meet this by using a memory source.
  log->length = (source->next_byte[0] << 8) + source->next_byte[1];
  // The pointer and the count have to move together, or the source would later read past its data
  // or lose bytes.
  source->next_byte += 2;
  source->bytes_available -= 2;
  // The length includes its own two bytes, which are already consumed. For a length of 6, four
  // payload bytes are skipped.
  source->skip_input_data(object, log->length - 2);
  return 1;
}

TEST(Processors, HostProcessorSeesTheMarkerAtItsLength) {
  ProcessorLog log;
  processor_log = &log;
  JpegStream inner;
  inner.Segment(0xE5, {1, 2, 3, 4});
  Decoder dec;
  jpeg_set_marker_processor(&dec.d, 0xE5, HostProcessor);
  ASSERT_EQ(ReadAround(dec, inner), input_result_at_scan) << dec.trap.message;
  EXPECT_EQ(log.calls, 1);
  EXPECT_EQ(log.pending, 0xE5);
  EXPECT_EQ(log.length, 6);
}

TEST(Processors, HostProcessorMaySuspendAndIsCalledAgain) {
  ProcessorLog log;
  log.suspend_first = true;
  processor_log = &log;
  JpegStream inner;
  inner.Segment(0xFE, {1, 2});
  Decoder dec;
  jpeg_set_marker_processor(&dec.d, 0xFE, HostProcessor);
  // The memory source has all the data, so this suspension comes only from the processor returning
  // 0.
  EXPECT_EQ(ReadAround(dec, inner), input_result_suspended);
  EXPECT_EQ(dec.d.state, state_decompress_reading_header);
  // The reader still has the marker pending and calls the processor again, without reading the
  // marker code anew. Two calls in all show that it was neither dropped nor repeated further.
  EXPECT_EQ(dec.ReadHeader(), input_result_at_scan) << dec.trap.message;
  EXPECT_EQ(log.calls, 2);
  EXPECT_EQ(log.length, 4);
}

TEST(Processors, NullProcessorRestoresTheDefault) {
  JpegStream inner;
  inner.Jfif();
  Decoder dec;
  jpeg_set_marker_processor(&dec.d, 0xE0, nullptr);
  ASSERT_EQ(ReadAround(dec, inner), input_result_at_scan) << dec.trap.message;
  EXPECT_TRUE(dec.d.has_jfif_marker);
}

// ---- Restart markers -----------------------------------------------------------------------------

// A grayscale header whose scan data is followed by the given bytes, read up
// to the SOS.
void HeaderThen(Decoder &dec, std::initializer_list<int> after) {
  // Reading stops right after the SOS, so the source stands at the first of the given bytes. A
  // failed assertion here leaves just this helper, and the calling test runs on.
  JpegStream s = JpegStream::Baseline(8, 8, Gray());
  s.Bytes(after);
  dec.MemorySource(s);
  ASSERT_EQ(dec.ReadHeader(), input_result_at_scan) << dec.trap.message;
}

TEST(RestartMarkers, TheExpectedOneIsReadAndCounted) {
  Decoder dec;
  HeaderThen(dec, {0xFF, 0xD0, 0x11, 0xFF, 0xD1, 0xFF, 0xD9});
  jpeg_boolean ok = 0;
  ASSERT_TRUE(dec.Run([&] { ok = dec.d.marker_reader->read_restart_marker(&dec.d); }));
  EXPECT_TRUE(ok);
  // Zero means that no marker is waiting: the RST0 was consumed.
  EXPECT_EQ(dec.d.pending_marker, 0);
  EXPECT_EQ(dec.d.marker_reader->expected_restart_number, 1);
  EXPECT_EQ(dec.Find(TRACE_RST_MARKER)->text, "RST0");
  // One byte of garbage before RST1 is reported with it.
  ASSERT_TRUE(dec.Run([&] { ok = dec.d.marker_reader->read_restart_marker(&dec.d); }));
  EXPECT_TRUE(ok);
  EXPECT_EQ(dec.d.marker_reader->expected_restart_number, 2);
  ASSERT_EQ(dec.Warnings().size(), 1u);
  EXPECT_EQ(dec.Warnings()[0].code, WARN_EXTRANEOUS_BYTES_BEFORE_MARKER);
}

TEST(RestartMarkers, WrapAroundAfterRst7) {
  Decoder dec;
  HeaderThen(dec, {0xFF, 0xD7});
  // The expected number is set directly, which saves reading seven markers first. After RST7 it
  // becomes 0, since the numbers run modulo 8.
  dec.d.marker_reader->expected_restart_number = 7;
  ASSERT_TRUE(dec.Run([&] { dec.d.marker_reader->read_restart_marker(&dec.d); }));
  EXPECT_EQ(dec.d.marker_reader->expected_restart_number, 0);
}

struct ResyncCase {
  int found;
  // 1 discards the marker and goes on decoding, 2 searches for the next marker and decides again,
  // and 3 leaves the marker pending for later.
  int action;
  int pending_after;  // -1: the marker that the search found next
};

// With RST3 expected: a marker a little ahead is kept, one a little behind
// makes the reader search on (here it finds RST3 and discards it), any
// other RSTn is discarded, and a non-restart marker is kept.
TEST(RestartMarkers, ResynchronizationActions) {
  // With 3 expected, D4 and D5 are one and two ahead and are kept, while D2 and D1 are one and two
  // behind and cause a search. D6, D7 and D0 are further away and are dropped, as is D3 itself.
  // 0x01 is no restart marker, yet it is not kept like 0xC0 and 0xD9: the reader searches on.
  const ResyncCase cases[] = {
      {0xD5, 3, 0xD5}, {0xD4, 3, 0xD4}, {0xD2, 2, 0}, {0xD1, 2, 0},    {0xD7, 1, 0},
      {0xD6, 1, 0},    {0xD0, 1, 0},    {0xD3, 1, 0}, {0xC0, 3, 0xC0}, {0xD9, 3, 0xD9},
      {0x01, 2, 0},
  };
  for (const ResyncCase &c : cases) {
    SCOPED_TRACE(c.found);
    Decoder dec;
    // The action is traced at level 4, so a lower threshold would leave out the message that this
    // test looks for.
    dec.trap.errors.trace_threshold = 4;
    // The bytes matter only to the cases with action 2: one byte of garbage, then the RST3 that
    // ends the search.
    HeaderThen(dec, {0x00, 0xFF, 0xD3, 0xFF, 0xD9});
    // Drops the messages of the header, so that index 0 below is the first one from the
    // resynchronization.
    dec.messages.clear();
    // Puts the marker in place as if the reader had just found it, so the function can be called
    // directly.
    dec.d.pending_marker = c.found;
    jpeg_boolean ok = 0;
    ASSERT_TRUE(dec.Run([&] { ok = jpeg_resync_to_restart(&dec.d, 3); })) << dec.trap.message;
    EXPECT_TRUE(ok);
    EXPECT_EQ(dec.d.pending_marker, c.pending_after);
    ASSERT_FALSE(dec.messages.empty());
    EXPECT_EQ(dec.messages[0].code, WARN_MARKER_INSTEAD_OF_RST);
    char text[100];
    std::snprintf(text, sizeof text, "Corrupt JPEG data: found marker 0x%02x instead of RST3",
                  c.found);
    EXPECT_EQ(dec.messages[0].text, text);
    const Message *action = dec.Find(TRACE_MARKER_RECOVERY_ACTION);
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->level, 4);
    EXPECT_EQ(action->params[0], c.found);
    EXPECT_EQ(action->params[1], c.action);
    if (c.action == 2) {
      // The search found RST3 (after one garbage byte) and discarded it.
      EXPECT_EQ(dec.Count(TRACE_MARKER_RECOVERY_ACTION), 2);
      // The last action is 1, for the RST3 that the search reached. That is why these cases end
      // with no marker pending.
      EXPECT_EQ(dec.messages.back().params[1], 1);
    }
  }
}

TEST(RestartMarkers, MissingRestartGoesThroughTheSourcesResync) {
  Decoder dec;
  HeaderThen(dec, {0xFF, 0xD5});
  ASSERT_TRUE(dec.Run([&] { dec.d.marker_reader->read_restart_marker(&dec.d); }));
  // Expected RST0, found RST5: discarded (more than two ahead).
  EXPECT_EQ(dec.d.pending_marker, 0);
  // The count moves on as if RST0 had been there, so the next restart marker expected is RST1.
  EXPECT_EQ(dec.d.marker_reader->expected_restart_number, 1);
  EXPECT_EQ(dec.Warnings().size(), 1u);
}

// A search for the restart marker that the source interrupts goes on where
// it stopped: the marker that stood in the restart marker's place is warned
// about once, and the markers passed on the way only as garbage ends.
TEST(RestartMarkers, SearchTakenUpAfterSuspensionsWarnsOnce) {
  JpegStream s = JpegStream::Baseline(8, 8, Gray());
  // Marker 0x07 stands where RST0 should be and starts the search. Two garbage bytes lead to 0xB9,
  // which is passed over, and one more leads to RST0, which is the expected marker and ends it.
  s.Bytes({0xFF, 0x07, 0x11, 0x22, 0xFF, 0xB9, 0x33, 0xFF, 0xD0, 0xFF, 0xD9});
  const char *const want[] = {
      "Corrupt JPEG data: found marker 0x07 instead of RST0",
      "Corrupt JPEG data: 2 extraneous bytes before marker 0xb9",
      "Corrupt JPEG data: 1 extraneous bytes before marker 0xd0",
  };
  for (bool suspending : {false, true}) {
    SCOPED_TRACE(suspending ? "suspending source" : "memory source");
    Decoder dec;
    SuspendingSource source(s.bytes);
    if (suspending)
      dec.d.source = &source.pub;
    else
      dec.MemorySource(s);
    int header = input_result_suspended;
    while (header == input_result_suspended) header = dec.ReadHeader();
    ASSERT_EQ(header, input_result_at_scan) << dec.trap.message;
    jpeg_boolean ok = 0;
    // The function returns 0 while the source is dry and has to be called again. The limit of 100
    // makes a reader that gets nowhere fail the test instead of hanging it.
    for (int calls = 0; !ok && calls < 100; ++calls)
      ASSERT_TRUE(dec.Run([&] { ok = dec.d.marker_reader->read_restart_marker(&dec.d); }))
          << dec.trap.message;
    ASSERT_TRUE(ok);
    // Makes sure that the source really interrupted the reading. Otherwise the second round would
    // only repeat the first.
    if (suspending) EXPECT_GT(source.suspensions, 4);
    EXPECT_EQ(dec.d.pending_marker, 0);  // RST0 found and discarded
    EXPECT_EQ(dec.d.marker_reader->expected_restart_number, 1);
    const std::vector<Message> warnings = dec.Warnings();
    // The counts must agree before the loop, which indexes want by the number of warnings.
    ASSERT_EQ(warnings.size(), std::size(want));
    for (size_t i = 0; i < warnings.size(); ++i) EXPECT_EQ(warnings[i].text, want[i]);
  }
}

// ---- Suspension ----------------------------------------------------------------------------------

struct Reading {
  int result = -1;
  int error = 0;
  std::string header;
  std::vector<Message> warnings;
  // A header parsed again after a suspension is traced again, so this number depends on the source
  // and is not part of the comparison in ExpectSameReading.
  int sof_traces = 0;
  long suspensions = 0;
};

// Both readings need the same limits, or their saved markers would differ. The limit of 7 cuts the
// comments used below, while 1000 and 20 keep the APP1 and APP0 segments whole, so cut and
// complete saving are both covered.
void SaveSome(jpeg_decompress_object *d) {
  jpeg_save_markers(d, 0xFE, 7);
  jpeg_save_markers(d, 0xE1, 1000);
  jpeg_save_markers(d, 0xE0, 20);
}

Reading ReadWithMemory(const std::vector<uint8_t> &bytes) {
  Reading r;
  Decoder dec;
  SaveSome(&dec.d);
  dec.MemorySource(bytes);
  r.result = dec.ReadHeader();
  r.error = r.result < 0 ? dec.trap.code : 0;
  r.header = HeaderSummary(dec.d);
  r.warnings = dec.Warnings();
  r.sof_traces = dec.Count(TRACE_START_OF_FRAME);
  return r;
}

Reading ReadSuspending(const std::vector<uint8_t> &bytes) {
  Reading r;
  Decoder dec;
  SaveSome(&dec.d);
  SuspendingSource source(bytes);
  dec.d.source = &source.pub;
  // Each call goes on from the state that the last one left in the decoder. The loop ends at the
  // scan, at an error, or at another final result.
  do {
    r.result = dec.ReadHeader();
    if (r.result == input_result_suspended) EXPECT_EQ(dec.d.state, state_decompress_reading_header);
  } while (r.result == input_result_suspended);
  r.error = r.result < 0 ? dec.trap.code : 0;
  r.header = HeaderSummary(dec.d);
  r.warnings = dec.Warnings();
  r.sof_traces = dec.Count(TRACE_START_OF_FRAME);
  r.suspensions = source.suspensions;
  return r;
}

// Holds the memory reading as the reference and demands the same result, error, header and warning
// texts from the suspending one. The last check makes sure that at least one suspension took
// place.
void ExpectSameReading(const std::vector<uint8_t> &bytes) {
  const Reading memory = ReadWithMemory(bytes);
  const Reading suspending = ReadSuspending(bytes);
  EXPECT_EQ(suspending.result, memory.result);
  EXPECT_EQ(suspending.error, memory.error);
  EXPECT_EQ(suspending.header, memory.header);
  ASSERT_EQ(suspending.warnings.size(), memory.warnings.size());
  for (size_t i = 0; i < memory.warnings.size(); ++i) EXPECT_EQ(suspending.warnings[i].text,
                                                                memory.warnings[i].text);
  EXPECT_GT(suspending.suspensions, 0);
}

// Puts as many kinds of header segment as possible in one stream, so that cutting it at each byte
// interrupts the reader in each of its parsers.
JpegStream RichHeader() {
  JpegStream s;
  // The JFIF segment has a complete 1x1 thumbnail of three bytes. The four bytes after it are
  // garbage and give the single warning that the tests count.
  s.Soi().Jfif(1, 2, 1, 72, 72, 1, 1, 3).Bytes({0x00, 0x12, 0xFF, 0x00});  // garbage
  s.Com("a comment longer than the limit").Segment(0xE1, std::vector<uint8_t>(40, 0xFF));
  s.Adobe(1).Segment(0xE3, {1, 2, 3, 4, 5}).Dqt(0).Dqt(1, 1);
  s.Sof(0xC2, 8, 149, 227, Ycc420()).Dht(0x00).Dht(0x10).Dht(0x01).Dht(0x11);
  // The DAC pairs set DC slot 0 to lower 0 and upper 1, and AC slot 1 (17 - 16) to kx 9. The stray
  // RST4 is merely traced.
  s.Segment(0xCC, {0, 0x10, 17, 9}).Dri(5).Marker(0xD4);
  // The SOS without components has Se = 63, thus 64 coefficients and a block size of 8. The next
  // one is the real scan, at which the header ends.
  s.Sos({}, 0, 63, 0).Sos({{1, 0x00}, {2, 0x11}, {3, 0x11}}, 0, 0, 0x01);
  s.ScanData(10).Eoi();
  return s;
}

TEST(Suspension, OneByteAtATimeReadsTheSameHeader) {
  const Reading memory = ReadWithMemory(RichHeader().bytes);
  ASSERT_EQ(memory.result, input_result_at_scan);
  ASSERT_EQ(memory.warnings.size(), 1u);  // the garbage
  const Reading suspending = ReadSuspending(RichHeader().bytes);
  EXPECT_EQ(suspending.header, memory.header);
  EXPECT_EQ(suspending.warnings.size(), 1u);
  // Every byte of the header was a suspension, and the frame header was
  // parsed again (and traced again) each time.
  EXPECT_GT(suspending.suspensions, static_cast<long>(RichHeader().bytes.size()) / 2);
  // Three components of three bytes each make 9. The trace comes before the component list is
  // read, so each byte that has to be waited for there causes one more.
  EXPECT_GE(suspending.sof_traces, 9);  // once per byte of the component list
  EXPECT_EQ(memory.sof_traces, 1);
}

TEST(Suspension, EveryTruncationReadsTheSameAsFromMemory) {
  const std::vector<uint8_t> full = RichHeader().bytes;
  // Starts at 1, so there is always a byte to read, and stops one short of the full stream. The
  // cuts fall inside markers, length words, payloads and the scan data.
  for (size_t length = 1; length < full.size(); ++length) {
    // Names the cut in a failure message. Without it a mismatch could not be tied to a length.
    SCOPED_TRACE(length);
    ExpectSameReading(std::vector<uint8_t>(full.begin(), full.begin() + length));
  }
}

TEST(Suspension, LongSavedMarkersResumeWhereTheyStopped) {
  JpegStream s;
  // The 700 bytes are below the limit of 1000 and are saved whole, so the copying is interrupted
  // many times. Of the 300 comment bytes 7 are saved and 293 skipped, which interrupts the
  // skipping as well.
  s.Soi().Segment(0xE1, std::vector<uint8_t>(700, 0x42)).Com(std::string(300, 'z'));
  JpegStream rest = JpegStream::Baseline(8, 8, Gray());
  // Leaves out the second stream's SOI, as Around does.
  s.Append(std::vector<uint8_t>(rest.bytes.begin() + 2, rest.bytes.end())).Eoi();
  ExpectSameReading(s.bytes);
}

}  // namespace
