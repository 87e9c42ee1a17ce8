// The marker writer's segments, byte for byte, and its refusals. Frame and
// scan headers are written here through the writer's own operations or
// through master control with stand-in pipeline modules, since the calls
// that reach them with real image data come with the pipeline.
#include <gtest/gtest.h>

#include "compress_object_support.h"

namespace {

// A fixture with the image set up, master control's geometry done and a
// marker writer writing into the sink.
struct MarkerFixture : CompressFixture {
  // Once this returns, the components, quantization tables and coding parameters are filled in but
  // no geometry is computed. Tests make changes that must shape the geometry, such as block size
  // or progression, between here and Ready().
  MarkerFixture(uint32_t columns, uint32_t rows, int channels, jpeg_colorspace input) {
    SetImage(columns, rows, channels, input);
    Defaults();
    UseSink(7);  // small chunks: every segment crosses buffer boundaries
  }
  // Master set-up, a marker writer, and the sink opened.
  void Ready() {
    // The geometry has to exist before the writer is asked for a header. A field changed after
    // Ready() reaches the writer as it stands, without passing through master set-up again; the
    // tests use that to hand it values to refuse.
    MasterSetUp();
    JPEG_EXPECT_NO_ERROR(trap, jinit_marker_writer(&object));
    sink.Init(&object);
  }
  // Fills the scan fields directly, bypassing any scan script. The list holds indexes into the
  // component array, not the ids in the stream: {1} selects the component written with id 2.
  // Neither indexes nor count are checked here.
  void Scan(std::initializer_list<int> components, int Ss, int Se, int Ah, int Al) {
    object.scan_component_count = static_cast<int>(components.size());
    int i = 0;
    for (int ci : components) object.scan_components[i++] = &object.components[ci];
    object.Ss = Ss;
    object.Se = Se;
    object.Ah = Ah;
    object.Al = Al;
  }
  // Closes the sink and returns a copy of the bytes collected so far. The sink's own store is not
  // emptied, and Init does not empty it either, so a test that writes a second stream and wants it
  // alone must clear sink.bytes first.
  Bytes Finish() {
    sink.Term(&object);
    return sink.bytes;
  }
  marker_writer_module *writer() { return object.marker_writer; }
};

TEST(MarkerWriter, DefaultYCbCrStream) {
  MarkerFixture f(16, 16, 3, colorspace_rgb);
  f.StartWithStandIns();
  JPEG_EXPECT_NO_ERROR(f.trap, f.object.master_control->pass_startup(&f.object));
  const std::vector<Segment> segments = SplitSegments(f.Finish());
  const Bytes jfif = {0x4a, 0x46, 0x49, 0x46, 0x00, 0x01, 0x01, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00};
  // Expected payloads leave out the marker code and the two length bytes. Here: sample precision,
  // height 16, width 16, three components, then id, sampling factors and quantization slot for
  // each. 0x22 is 2x2 sampling for the first component, 0x11 is 1x1 for the others.
  const Bytes sof = {jpeg_sample_bits, 0x00, 0x10, 0x00, 0x10, 0x03, 0x01, 0x22, 0x00,
                     0x02, 0x11, 0x01, 0x03, 0x11, 0x01};
  // Three components, each as an id and a table byte with the DC slot in the high nibble and the
  // AC slot in the low one, then Ss 0, Se 63 and a zero Ah/Al byte.
  const Bytes sos = {0x03, 0x01, 0x00, 0x02, 0x11, 0x03, 0x11, 0x00, 0x3f, 0x00};
  if (jpeg_sample_bits == 8) {
    // Baseline Huffman: tables of slots 0 and 1 before the scan.
    ASSERT_EQ(SegmentCodes(segments),
              (std::vector<int>{0xd8, 0xe0, 0xdb, 0xdb, 0xc0, 0xc4, 0xc4, 0xc4, 0xc4, 0xda}));
    // The first DHT byte carries the class in its high nibble, 0 for DC and 1 for AC, and the slot
    // in the low nibble.
    EXPECT_EQ(segments[5].data[0], 0x00);  // DC 0
    EXPECT_EQ(segments[6].data[0], 0x10);  // AC 0
    EXPECT_EQ(segments[7].data[0], 0x01);  // DC 1
    EXPECT_EQ(segments[8].data[0], 0x11);  // AC 1
    // One class and slot byte, 16 code-length counts, then one byte per symbol: 12 DC symbols make
    // 29 bytes, 162 AC symbols make 179.
    EXPECT_EQ(segments[5].data.size(), 1u + 16 + 12);
    EXPECT_EQ(segments[6].data.size(), 1u + 16 + 162);
  } else {
    // Arithmetic coding: SOF9 and one DAC with the four conditionings.
    ASSERT_EQ(SegmentCodes(segments), (std::vector<int>{0xd8, 0xe0, 0xdb, 0xdb, 0xc9, 0xcc, 0xda}));
    // Pairs of slot byte and value. A DC value packs the upper bound above the lower one, so 0x10
    // is lower 0 and upper 1; an AC value is Kx itself, 5 by default.
    EXPECT_EQ(segments[5].data, (Bytes{0x00, 0x10, 0x10, 0x05, 0x01, 0x10, 0x11, 0x05}));
  }
  EXPECT_EQ(segments[1].data, jfif);
  EXPECT_EQ(segments[2].data.size(), 65u);  // DQT length 67
  EXPECT_EQ(segments[2].data[0], 0x00);
  EXPECT_EQ(segments[3].data[0], 0x01);
  EXPECT_EQ(segments[4].data, sof);
  EXPECT_EQ(segments.back().data, sos);  // SOS length 12
}

TEST(MarkerWriter, SixteenBitQuantizationValues) {
  for (bool progressive : {false, true}) {
    MarkerFixture f(16, 16, 1, colorspace_grayscale);
    // Set explicitly because the default depends on the sample size, Huffman at 8 bits and
    // arithmetic at 12; the frame codes below are those of Huffman coding.
    f.object.arithmetic_coding = 0;
    // 256 is the smallest value that does not fit one byte. The table is indexed in natural order
    // but written in zigzag order, so going through jpeg_natural_order puts the value sixth in the
    // segment.
    f.object.quant_tables[0]->values[jpeg_natural_order[5]] = 256;
    if (progressive) JPEG_EXPECT_NO_ERROR(f.trap, jpeg_simple_progression(&f.object));
    f.Ready();
    JPEG_EXPECT_NO_ERROR(f.trap, f.writer()->write_frame_header(&f.object));
    const std::vector<Segment> segments = SplitSegments(f.Finish());
    ASSERT_EQ(segments.size(), 2u);
    ASSERT_EQ(segments[0].code, 0xdb);
    // A single large value turns the whole table to 16 bits: 1 + 64 x 2 = 129 bytes.
    EXPECT_EQ(segments[0].data.size(), 129u);  // length 131
    EXPECT_EQ(segments[0].data[0], 0x10);      // 16-bit values, slot 0
    // Values are stored high byte first. Zigzag position 5 starts at offset 1 + 2 x 5 = 11, so 256
    // shows as 0x01 at 11 and 0x00 at 12.
    EXPECT_EQ(segments[0].data[1 + 2 * 5], 0x01);
    EXPECT_EQ(segments[0].data[2 + 2 * 5], 0x00);
    EXPECT_EQ(segments[0].data[1], 0x00);
    EXPECT_EQ(segments[0].data[2], 8);  // first value, 16 at 50 percent
    if (progressive) {
      EXPECT_EQ(segments[1].code, 0xc2);
      // A progressive frame is no candidate for baseline, so the coarse table costs it nothing and
      // no caution is due.
      EXPECT_EQ(f.trap.traces, 0);
    } else if (jpeg_sample_bits == 8) {
      // Only the 16-bit values stand against baseline: SOF1 and the trace.
      EXPECT_EQ(segments[1].code, 0xc1);
      EXPECT_EQ(f.trap.traces, 1);
      EXPECT_EQ(f.trap.last_emitted_code, TRACE_TABLES_TOO_COARSE);
      EXPECT_EQ(f.trap.last_level, 0);
      EXPECT_STREQ(f.trap.last_emitted,
                   "Caution: quantization tables are too coarse for baseline JPEG");
    } else {
      EXPECT_EQ(segments[1].code, 0xc1);  // 12-bit samples are not baseline anyway
      EXPECT_EQ(f.trap.traces, 0);
    }
  }
}

TEST(MarkerWriter, SofCodeByCodingAndTables) {
  struct Case {
    bool arithmetic, progressive;
    // Goes into the DC table index only; the AC index stays at its default. One slot above 1 is
    // enough to lose baseline.
    int huffman_slot;
    int block_size;
    int code;
  };
  const Case cases[] = {
      {false, false, 0, 8, jpeg_sample_bits == 8 ? 0xc0 : 0xc1},
      {false, false, 2, 8, 0xc1},  // Huffman slot 2 is not baseline
      {false, false, 0, 4, 0xc1},  // nor is another block size
      {false, true, 0, 8, 0xc2},
      {true, false, 0, 8, 0xc9},
      {true, true, 0, 8, 0xca},
  };
  for (const Case &c : cases) {
    MarkerFixture f(16, 16, 1, colorspace_grayscale);
    // All the fields that decide the code are changed before Ready(), so master set-up and the
    // writer see the same settings.
    f.object.arithmetic_coding = c.arithmetic;
    f.object.block_size = c.block_size;
    f.object.components[0].dc_table_index = c.huffman_slot;
    if (c.progressive) JPEG_EXPECT_NO_ERROR(f.trap, jpeg_simple_progression(&f.object));
    f.Ready();
    JPEG_EXPECT_NO_ERROR(f.trap, f.writer()->write_frame_header(&f.object));
    const std::vector<Segment> segments = SplitSegments(f.Finish());
    ASSERT_GE(segments.size(), 2u);
    // No file header is written in this test, so segment 0 is the DQT and segment 1 the SOF.
    EXPECT_EQ(segments[1].code, c.code) << "arithmetic " << c.arithmetic << " progressive "
                                        << c.progressive << " slot " << c.huffman_slot;
    // The caution belongs to 16-bit quantization values alone. A Huffman slot or block size that
    // rules out baseline changes the code silently.
    EXPECT_EQ(f.trap.traces, 0);
  }
}

TEST(MarkerWriter, InverseColorTransform) {
  MarkerFixture f(16, 16, 3, colorspace_rgb);
  // The transform is in place before the colour space is set again, so both jpeg_set_colorspace
  // and Ready() run with it.
  f.object.color_transform = transform_green_difference;
  JPEG_EXPECT_NO_ERROR(f.trap, jpeg_set_colorspace(&f.object, colorspace_rgb));
  f.Ready();
  JPEG_EXPECT_NO_ERROR(f.trap, f.writer()->write_frame_header(&f.object));
  const Bytes bytes = f.Finish();
  // The length 0x18 is 24: its own two bytes and 22 of payload. The two bytes after 0x0d are the
  // largest sample value, 0x00ff for 8-bit samples and 0x0fff for 12-bit ones.
  const Bytes lse = {0xff, 0xf8, 0x00, 0x18, 0x0d,
                     jpeg_sample_bits == 8 ? 0x00 : 0x0f, 0xff,
                     0x03, 'G', 'R', 'B',
                     0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00,
                     0x00, 0x00, 0x01, 0x00, 0x00};
  ASSERT_GE(bytes.size(), lse.size());
  // Comparing the tail of the stream also fixes the place of the segment: it closes the frame
  // header, after the SOF.
  EXPECT_EQ(Bytes(bytes.end() - static_cast<long>(lse.size()), bytes.end()), lse);
  const std::vector<Segment> segments = SplitSegments(bytes);
  EXPECT_EQ(segments.back().code, 0xf8);
}

TEST(MarkerWriter, UnsupportedColorTransforms) {
  for (int transform : {2, -1}) {
    MarkerFixture f(16, 16, 3, colorspace_rgb);
    f.Ready();
    // Changed only after Ready(), so the refusal asserted here is the writer's own.
    f.object.color_transform = transform;
    JPEG_EXPECT_ERROR(f.trap, f.writer()->write_frame_header(&f.object),
                      ERR_UNSUPPORTED_COLOR_CONVERSION);
  }
  MarkerFixture g(16, 16, 1, colorspace_grayscale);
  g.Ready();
  // The same transform is accepted for three components above; with a single one it has nothing to
  // work on and is refused.
  g.object.color_transform = transform_green_difference;
  JPEG_EXPECT_ERROR(g.trap, g.writer()->write_frame_header(&g.object),
                    ERR_UNSUPPORTED_COLOR_CONVERSION);
}

TEST(MarkerWriter, PseudoScanHeaderOfProgressiveBlockSize4) {
  MarkerFixture f(16, 16, 1, colorspace_grayscale);
  f.object.block_size = 4;
  JPEG_EXPECT_NO_ERROR(f.trap, jpeg_simple_progression(&f.object));
  f.Ready();
  JPEG_EXPECT_NO_ERROR(f.trap, f.writer()->write_frame_header(&f.object));
  const Bytes bytes = f.Finish();
  // Length 6 with a component count of 0, then Ss 0, Se 0x0f and a zero Ah/Al byte. Se is the last
  // coefficient of the block, 4 x 4 - 1 = 15.
  const Bytes pseudo = {0xff, 0xda, 0x00, 0x06, 0x00, 0x00, 0x0f, 0x00};
  ASSERT_GE(bytes.size(), pseudo.size());
  EXPECT_EQ(Bytes(bytes.end() - 8, bytes.end()), pseudo);
  const std::vector<Segment> segments = SplitSegments(bytes);
  ASSERT_EQ(segments.size(), 3u);
  EXPECT_EQ(segments[1].code, jpeg_sample_bits == 8 ? 0xc2 : 0xca);  // right after the SOF
  // The DQT holds the 16 values of a 4x4 block.
  EXPECT_EQ(segments[0].data.size(), 17u);

  // Block size 8 writes none; a sequential stream of block size 4 neither.
  MarkerFixture g(16, 16, 1, colorspace_grayscale);
  // Without the progression the frame header must end at the SOF, leaving just the DQT and SOF
  // segments.
  g.object.block_size = 4;
  g.Ready();
  JPEG_EXPECT_NO_ERROR(g.trap, g.writer()->write_frame_header(&g.object));
  EXPECT_EQ(SplitSegments(g.Finish()).size(), 2u);
}

TEST(MarkerWriter, BlockSize2WritesFourQuantizationValues) {
  MarkerFixture f(16, 16, 1, colorspace_grayscale);
  // Only four positions of the 8x8 value array are coded, the top left 2x2 corner, so the length
  // is 2 + 1 + 4 = 7.
  f.object.block_size = 2;
  f.Ready();
  JPEG_EXPECT_NO_ERROR(f.trap, f.writer()->write_frame_header(&f.object));
  const Bytes bytes = f.Finish();
  // DQT length 7: slot 0 and the values at 0, 1, 8, 9.
  const jpeg_quant_table *t = f.object.quant_tables[0];
  const Bytes dqt = {0xff, 0xdb, 0x00, 0x07, 0x00, static_cast<uint8_t>(t->values[0]),
                     static_cast<uint8_t>(t->values[1]), static_cast<uint8_t>(t->values[8]),
                     static_cast<uint8_t>(t->values[9])};
  ASSERT_GE(bytes.size(), 9u);
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 9), dqt);
  // The expected bytes are taken from the live table and would follow it if it changed; these
  // literals tie down the default values themselves.
  EXPECT_EQ(dqt[5], 8);
  EXPECT_EQ(dqt[6], 6);
  EXPECT_EQ(dqt[7], 6);
  EXPECT_EQ(dqt[8], 6);
}

TEST(MarkerWriter, MarkerLengthLimit) {
  MarkerFixture f(16, 16, 1, colorspace_grayscale);
  f.Ready();
  // The length passed in is that of the payload; the writer adds 2 for the length field. 65533 + 2
  // = 65535 is the most the field can hold. The header does not track how many bytes follow, so
  // one is enough here.
  JPEG_EXPECT_NO_ERROR(f.trap, f.writer()->write_marker_header(&f.object, 0xe1, 65533));
  JPEG_EXPECT_NO_ERROR(f.trap, f.writer()->write_marker_byte(&f.object, 0x5a));
  EXPECT_EQ(f.Finish(), (Bytes{0xff, 0xe1, 0xff, 0xff, 0x5a}));
  const size_t before = f.sink.bytes.size();
  f.sink.Init(&f.object);
  // 65534 is the first length whose sum with 2 overflows the field. 0xffffffff + 2 would wrap to 1
  // in 32-bit arithmetic, so the limit has to be tested before the addition.
  for (unsigned int length : {65534u, 65535u, 0xffffffffu}) {
    JPEG_EXPECT_ERROR(f.trap, f.writer()->write_marker_header(&f.object, 0xe1, length),
                      ERR_BOGUS_MARKER_LENGTH);
    EXPECT_STREQ(f.trap.message, "Bogus marker length");
  }
  EXPECT_EQ(f.Finish().size(), before);  // nothing written
}

TEST(MarkerWriter, RestartIntervalMarkers) {
  MarkerFixture f(64, 16, 1, colorspace_grayscale);
  f.object.arithmetic_coding = 0;
  f.Ready();
  // The second argument is 1 for a DC table and 0 for an AC one, the third is the slot. Without
  // these two tables the Huffman scan header would be refused.
  jpeg_std_huff_table(jcommon(&f.object), 1, 0);
  jpeg_std_huff_table(jcommon(&f.object), 0, 0);
  f.Scan({0}, 0, 63, 0, 0);
  JPEG_EXPECT_NO_ERROR(f.trap, f.writer()->write_file_header(&f.object));
  JPEG_EXPECT_NO_ERROR(f.trap, f.writer()->write_scan_header(&f.object));  // interval 0: none
  // The writer compares the interval with the one it last wrote, so a DRI appears only on a
  // change: for 10, not for the repeat, and again for 65535.
  f.object.restart_interval = 10;
  JPEG_EXPECT_NO_ERROR(f.trap, f.writer()->write_scan_header(&f.object));
  JPEG_EXPECT_NO_ERROR(f.trap, f.writer()->write_scan_header(&f.object));  // unchanged: none
  f.object.restart_interval = 65535;
  JPEG_EXPECT_NO_ERROR(f.trap, f.writer()->write_scan_header(&f.object));
  const std::vector<Segment> segments = SplitSegments(f.Finish());
  // SOI JFIF, DHT DC 0, DHT AC 0, SOS; DRI SOS; SOS; DRI SOS.
  ASSERT_EQ(SegmentCodes(segments),
            (std::vector<int>{0xd8, 0xe0, 0xc4, 0xc4, 0xda, 0xdd, 0xda, 0xda, 0xdd, 0xda}));
  EXPECT_EQ(segments[5].data, (Bytes{0x00, 0x0a}));  // length 4, value 10
  EXPECT_EQ(segments[8].data, (Bytes{0xff, 0xff}));

  // A new file header forgets the interval written.
  f.sink.bytes.clear();
  f.sink.Init(&f.object);
  // The interval is still 65535 from above. It is written again because a new stream starts with
  // no interval in force, and a decoder would otherwise not expect the restart markers.
  JPEG_EXPECT_NO_ERROR(f.trap, f.writer()->write_file_header(&f.object));
  JPEG_EXPECT_NO_ERROR(f.trap, f.writer()->write_scan_header(&f.object));
  // There is no DHT this time: the file header does not reset the written marks of the Huffman
  // tables.
  EXPECT_EQ(SegmentCodes(SplitSegments(f.Finish())), (std::vector<int>{0xd8, 0xe0, 0xdd, 0xda}));

  // No interval beyond the 16-bit field is ever written.
  f.object.restart_interval = 65536;
  // Cut to 16 bits, 65536 would become 0, which means no restarts at all, so it must be refused
  // and not truncated.
  f.sink.Init(&f.object);
  JPEG_EXPECT_ERROR(f.trap, f.writer()->write_scan_header(&f.object), ERR_BOGUS_MARKER_LENGTH);
}

TEST(MarkerWriter, ApplicationMarkers) {
  struct Case {
    jpeg_colorspace colorspace;
    int transform;
  };
  for (const Case &c : {Case{colorspace_cmyk, 0}, Case{colorspace_ycck, 2}, Case{colorspace_ycbcr, 1},
                        Case{colorspace_rgb, 0}}) {
    MarkerFixture f(16, 16, 4, colorspace_cmyk);
    JPEG_EXPECT_NO_ERROR(f.trap, jpeg_set_colorspace(&f.object, c.colorspace));
    // Set after jpeg_set_colorspace, so the test's choice stands whatever that call does to the
    // two flags.
    f.object.emit_jfif_marker = 0;
    f.object.emit_adobe_marker = 1;
    f.Ready();
    JPEG_EXPECT_NO_ERROR(f.trap, f.writer()->write_file_header(&f.object));
    // Length 14 covers its own two bytes, five letters, a two-byte version of 100, two two-byte
    // flag words and the transform byte, the only one that varies with the colour space.
    const Bytes expected = {0xff, 0xd8, 0xff, 0xee, 0x00, 0x0e, 'A',  'd',  'o',  'b',
                            'e',  0x00, 0x64, 0x00, 0x00, 0x00, 0x00, static_cast<uint8_t>(c.transform)};
    EXPECT_EQ(f.Finish(), expected) << c.colorspace;
  }
  // JFIF with the host's version and densities, then Adobe, in this order.
  MarkerFixture g(16, 16, 3, colorspace_rgb);
  // Major, minor and the two densities all differ, so swapped fields or bytes would show: 0x1234
  // must come out as 0x12 0x34 and 300 as 0x01 0x2c.
  g.object.jfif_major = 2;
  g.object.jfif_minor = 3;
  g.object.jfif_density_unit = jfif_density_per_cm;
  g.object.jfif_x_density = 0x1234;
  g.object.jfif_y_density = 300;
  g.object.emit_adobe_marker = 1;
  g.Ready();
  JPEG_EXPECT_NO_ERROR(g.trap, g.writer()->write_file_header(&g.object));
  const Bytes expected = {0xff, 0xd8, 0xff, 0xe0, 0x00, 0x10, 'J',  'F',  'I',  'F',  0x00,
                          0x02, 0x03, 0x02, 0x12, 0x34, 0x01, 0x2c, 0x00, 0x00,
                          0xff, 0xee, 0x00, 0x0e, 'A',  'd',  'o',  'b',  'e',  0x00, 0x64,
                          0x00, 0x00, 0x00, 0x00, 0x01};
  EXPECT_EQ(g.Finish(), expected);
}

TEST(MarkerWriter, ScanHeaderTableSlotsFollowTheScanKind) {
  // (Ss, Se, Ah, Al) -> table byte of component 1 (DC slot 1, AC slot 1).
  struct Case {
    int Ss, Se, Ah, Al;
    // High nibble DC slot, low nibble AC slot. The nibble of a table the scan does not use is
    // written as 0, though the component's index is 1.
    uint8_t tables;
  };
  const Case cases[] = {
      {0, 63, 0, 0, 0x11},  // sequential
      {0, 0, 0, 1, 0x10},   // first DC scan: no AC table
      {0, 0, 1, 0, 0x00},   // DC refinement: none
      {1, 63, 0, 2, 0x01},  // AC scan: no DC table
      {1, 63, 2, 1, 0x01},  // AC refinement
  };
  for (const Case &c : cases) {
    MarkerFixture f(16, 16, 3, colorspace_rgb);
    // Forced on for both sample sizes, so that a DAC shows which tables the writer considers used.
    f.object.arithmetic_coding = 1;
    f.Ready();
    f.Scan({1}, c.Ss, c.Se, c.Ah, c.Al);
    JPEG_EXPECT_NO_ERROR(f.trap, f.writer()->write_scan_header(&f.object));
    const std::vector<Segment> segments = SplitSegments(f.Finish());
    ASSERT_FALSE(segments.empty());
    const Segment &sos = segments.back();
    ASSERT_EQ(sos.code, 0xda);
    // The last byte packs Ah above Al: the AC refinement with Ah 2 and Al 1 gives 0x21.
    const Bytes expected = {0x01, 0x02, c.tables, static_cast<uint8_t>(c.Ss),
                            static_cast<uint8_t>(c.Se), static_cast<uint8_t>((c.Ah << 4) + c.Al)};
    EXPECT_EQ(sos.data, expected) << c.Ss << "-" << c.Se << " Ah " << c.Ah;
    // The DAC names exactly the tables the scan uses.
    if (c.tables == 0) {
      // A DC refinement scan uses no conditioning, and the DAC is then left out entirely instead
      // of being written empty.
      EXPECT_EQ(segments.size(), 1u);
    } else {
      ASSERT_EQ(segments.size(), 2u);
      Bytes dac;
      // The nibbles mean different things in the two segments. In the scan header's byte 0x10
      // stands for DC slot 1; in a DAC slot byte the high nibble is the class, so DC slot 1 is
      // 0x01 and AC slot 1 is 0x11.
      if (c.tables & 0x10) dac.insert(dac.end(), {0x01, 0x10});
      if (c.tables & 0x01) dac.insert(dac.end(), {0x11, 0x05});
      EXPECT_EQ(segments[0].data, dac);
    }
  }
}

TEST(MarkerWriter, ArithmeticConditioningTable) {
  MarkerFixture f(16, 16, 3, colorspace_rgb);
  f.object.arithmetic_coding = 1;
  f.Ready();
  // Arithmetic coding allows slots 0 to 15, more than the four of Huffman coding. Component 1
  // keeps its default slots of 1, so the scan uses DC slots 1 and 15 and AC slots 0, 1 and 3.
  f.object.components[0].dc_table_index = 15;
  f.object.components[0].ac_table_index = 3;
  f.object.components[2].dc_table_index = 15;  // shared: listed once
  f.object.components[2].ac_table_index = 0;
  // Packed as upper x 16 + lower: 15 x 16 + 2 = 0xf2, the last byte of the DAC below.
  f.object.arith_dc_lower[15] = 2;
  f.object.arith_dc_upper[15] = 15;
  f.object.arith_ac_kx[3] = 63;
  f.object.arith_ac_kx[0] = 1;
  f.Scan({0, 1, 2}, 0, 63, 0, 0);
  JPEG_EXPECT_NO_ERROR(f.trap, f.writer()->write_scan_header(&f.object));
  // Conditioning values carry no written mark as Huffman tables do, so the second header repeats
  // the whole DAC.
  JPEG_EXPECT_NO_ERROR(f.trap, f.writer()->write_scan_header(&f.object));  // again for each scan
  const std::vector<Segment> segments = SplitSegments(f.Finish());
  ASSERT_EQ(SegmentCodes(segments), (std::vector<int>{0xcc, 0xda, 0xcc, 0xda}));
  // Slots in order 0..15, DC before AC within a slot.
  const Bytes dac = {0x10, 0x01, 0x01, 0x10, 0x11, 0x05, 0x13, 0x3f, 0x0f, 0xf2};
  EXPECT_EQ(segments[0].data, dac);  // length 2 + 2 x 5
  EXPECT_EQ(segments[2].data, dac);
  EXPECT_EQ(segments[1].data,
            (Bytes{0x03, 0x01, 0xf3, 0x02, 0x11, 0x03, 0xf0, 0x00, 0x3f, 0x00}));
}

TEST(MarkerWriter, ArithmeticConditioningIsChecked) {
  struct Case {
    // A code of -1 marks values that must be accepted; those rows sit on the bounds, including
    // lower equal to upper. For a bad DC pair the error parameter is upper x 16 + lower, so 3 and
    // 2 give 0x23; for a bad Kx it is Kx.
    int lower, upper, kx;
    int code;
    int param;
  };
  const Case cases[] = {
      {0, 15, 1, -1, 0},
      {15, 15, 63, -1, 0},
      {3, 2, 5, ERR_BOGUS_DAC_VALUE, 0x23},   // lower above upper
      {0, 16, 5, ERR_BOGUS_DAC_VALUE, 0x100}, // upper above 15
      {0, 1, 0, ERR_BOGUS_DAC_VALUE, 0},      // Kx below 1
      {0, 1, 64, ERR_BOGUS_DAC_VALUE, 64},    // Kx above 63
      {0, 1, 255, ERR_BOGUS_DAC_VALUE, 255},
  };
  for (const Case &c : cases) {
    MarkerFixture f(16, 16, 1, colorspace_grayscale);
    f.object.arithmetic_coding = 1;
    f.Ready();
    f.object.arith_dc_lower[0] = static_cast<uint8_t>(c.lower);
    f.object.arith_dc_upper[0] = static_cast<uint8_t>(c.upper);
    f.object.arith_ac_kx[0] = static_cast<uint8_t>(c.kx);
    f.Scan({0}, 0, 63, 0, 0);
    if (c.code < 0) {
      JPEG_EXPECT_NO_ERROR(f.trap, f.writer()->write_scan_header(&f.object));
    } else {
      JPEG_EXPECT_ERROR(f.trap, f.writer()->write_scan_header(&f.object), c.code);
      EXPECT_EQ(f.trap.params[0], c.param) << c.lower << " " << c.upper << " " << c.kx;
    }
  }
  // Slots outside 0..15, written directly into the component.
  for (int slot : {-1, 16}) {
    // The DC and the AC index are each spoiled alone, so each check has to catch its own.
    for (bool dc : {true, false}) {
      MarkerFixture f(16, 16, 1, colorspace_grayscale);
      f.object.arithmetic_coding = 1;
      f.Ready();
      (dc ? f.object.components[0].dc_table_index : f.object.components[0].ac_table_index) = slot;
      f.Scan({0}, 0, 63, 0, 0);
      JPEG_EXPECT_ERROR(f.trap, f.writer()->write_scan_header(&f.object), ERR_BOGUS_DAC_INDEX);
      EXPECT_EQ(f.trap.params[0], slot);
    }
  }
}

TEST(MarkerWriter, HuffmanTablesAreWrittenOnceAndChecked) {
  MarkerFixture f(16, 16, 3, colorspace_rgb);
  f.object.arithmetic_coding = 0;
  f.Ready();
  f.Scan({0, 1, 2}, 0, 63, 0, 0);
  // No tables yet: the first DC slot is reported.
  JPEG_EXPECT_ERROR(f.trap, f.writer()->write_scan_header(&f.object), ERR_HUFFMAN_TABLE_NOT_DEFINED);
  // The parameter is built like a DHT slot byte, with 0x10 added for AC tables. Tables are visited
  // component by component, DC before AC, so DC 0 is missed first.
  EXPECT_EQ(f.trap.params[0], 0x00);
  // Three of the four tables the scan needs; AC 1 stays undefined, hence 0x11 in the next refusal.
  jpeg_std_huff_table(jcommon(&f.object), 1, 0);
  jpeg_std_huff_table(jcommon(&f.object), 0, 0);
  jpeg_std_huff_table(jcommon(&f.object), 1, 1);
  f.sink.bytes.clear();
  f.sink.Init(&f.object);
  JPEG_EXPECT_ERROR(f.trap, f.writer()->write_scan_header(&f.object), ERR_HUFFMAN_TABLE_NOT_DEFINED);
  EXPECT_EQ(f.trap.params[0], 0x11);
  EXPECT_STREQ(f.trap.message, "Huffman table 0x11 was not defined");

  jpeg_std_huff_table(jcommon(&f.object), 0, 1);
  f.sink.bytes.clear();
  f.sink.Init(&f.object);
  // DC 0, AC 0 and DC 1 went out before the refusal; now only AC 1, and
  // nothing more in the second header.
  JPEG_EXPECT_NO_ERROR(f.trap, f.writer()->write_scan_header(&f.object));
  JPEG_EXPECT_NO_ERROR(f.trap, f.writer()->write_scan_header(&f.object));
  std::vector<Segment> segments = SplitSegments(f.Finish());
  ASSERT_EQ(SegmentCodes(segments), (std::vector<int>{0xc4, 0xda, 0xda}));
  EXPECT_EQ(segments[0].data[0], 0x11);
  EXPECT_EQ(segments[0].data.size(), 1u + 16 + 162);

  // Code-length counts adding up to more than 256 symbols.
  jpeg_huff_table *bad = f.object.ac_huff_tables[1];
  // The successful header above marked this table as written. Without clearing the mark the writer
  // would skip it and never look at the counts.
  bad->already_written = 0;
  // Counts are indexed by code length, 1 to 16. Each one fits its byte, and only the sum of 16 x
  // 17 = 272 goes past the 256 possible symbols.
  for (int length = 1; length <= 16; ++length) bad->code_counts[length] = 17;  // 272 symbols
  f.sink.Init(&f.object);
  JPEG_EXPECT_ERROR(f.trap, f.writer()->write_scan_header(&f.object),
                    ERR_BOGUS_HUFFMAN_TABLE_DEFINITION);
  // A slot outside 0..3.
  jpeg_std_huff_table(jcommon(&f.object), 0, 1);
  // AC table 1 has just been restored, so component 1, which shares it, passes and the refusal
  // comes from the slot of component 2.
  f.object.components[2].ac_table_index = 4;
  f.sink.Init(&f.object);
  JPEG_EXPECT_ERROR(f.trap, f.writer()->write_scan_header(&f.object), ERR_HUFFMAN_TABLE_NOT_DEFINED);
  f.object.components[2].ac_table_index = -1;
  JPEG_EXPECT_ERROR(f.trap, f.writer()->write_scan_header(&f.object), ERR_HUFFMAN_TABLE_NOT_DEFINED);
}

TEST(MarkerWriter, QuantizationTablesAreChecked) {
  MarkerFixture f(16, 16, 3, colorspace_rgb);
  f.Ready();
  f.object.components[2].quant_table_index = 2;  // empty slot
  JPEG_EXPECT_ERROR(f.trap, f.writer()->write_frame_header(&f.object),
                    ERR_QUANTIZATION_TABLE_NOT_DEFINED);
  EXPECT_EQ(f.trap.params[0], 2);
  // An index outside the slots has an error of its own, distinct from a valid slot that holds no
  // table; in both cases the parameter is the index.
  for (int slot : {4, -1}) {
    f.object.components[2].quant_table_index = slot;
    JPEG_EXPECT_ERROR(f.trap, f.writer()->write_frame_header(&f.object), ERR_BOGUS_DQT_INDEX);
    EXPECT_EQ(f.trap.params[0], slot);
  }
  // A zero value at a coded position: no table any decoder can use.
  f.object.components[2].quant_table_index = 1;
  // Position 63 is the last one an 8x8 block codes, so the check has to cover the table to its
  // end. A zero is reported with the same error as a missing table.
  f.object.quant_tables[1]->values[63] = 0;
  JPEG_EXPECT_ERROR(f.trap, f.writer()->write_frame_header(&f.object),
                    ERR_QUANTIZATION_TABLE_NOT_DEFINED);
  EXPECT_EQ(f.trap.params[0], 1);
  EXPECT_STREQ(f.trap.message, "Quantization table 0x01 was not defined");
  JPEG_EXPECT_ERROR(f.trap, f.writer()->write_tables_only(&f.object),
                    ERR_QUANTIZATION_TABLE_NOT_DEFINED);
  // Outside the positions a 4x4 block codes, a zero is never read.
  f.object.natural_order = jpeg_natural_order4;
  // Order and last index belong together: 16 entries of the 4x4 order stay in the top left corner
  // of the value array and never reach position 63, where the zero still stands.
  f.object.last_coef_index = 15;
  f.sink.Init(&f.object);
  JPEG_EXPECT_NO_ERROR(f.trap, f.writer()->write_tables_only(&f.object));
}

TEST(MarkerWriter, FrameSizeBeyondSixteenBits) {
  MarkerFixture f(16, 16, 1, colorspace_grayscale);
  f.Ready();
  // Overrides the width master set-up computed. It is one more than the two-byte field of the SOF
  // can hold and would be written as 0 if truncated.
  f.object.coded_columns = 65536;
  JPEG_EXPECT_ERROR(f.trap, f.writer()->write_frame_header(&f.object), ERR_MAXIMUM_IMAGE_DIMENSION);
  // The parameter is the limit, not the offending width.
  EXPECT_EQ(f.trap.params[0], 65535);
  EXPECT_STREQ(f.trap.message, "Maximum supported image dimension is 65535 pixels");
}

TEST(MarkerWriter, SuspendingDestinationIsAnError) {
  MarkerFixture f(16, 16, 1, colorspace_grayscale);
  f.Ready();
  // With chunks of 7 bytes the buffer fills inside the first DQT, so the sink is asked for room
  // long before the header is complete.
  f.sink.suspend = true;
  JPEG_EXPECT_ERROR(f.trap, f.writer()->write_frame_header(&f.object), ERR_SUSPENSION_NOT_ALLOWED);
  // One request and no more: the writer cannot resume halfway through a header, so the first
  // refusal ends in the error without another try.
  EXPECT_EQ(f.sink.empties, 1);
}

}  // namespace
