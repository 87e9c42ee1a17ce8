// The input controller: frame checks and image geometry at the first SOS,
// the block size a frame's first scan selects, scan sequencing, and the
// per-scan MCU geometry and table latching (driven here through stand-in
// entropy-decoder and coefficient-controller records).
#include <gtest/gtest.h>

#include "decompress_test_support.h"

namespace {

// Reads up to the first SOS. A result of input_result_at_scan means the frame was accepted and its
// geometry set; -1 means an error was raised, and its code, parameters and text are then in
// dec.trap. The first scan is not started here, so tests of scan set-up call start_input_pass
// themselves.
int ReadStream(Decoder &dec, JpegStream s) {
  dec.MemorySource(s);
  return dec.ReadHeader();
}

// ---- Frame checks at the first SOS ---------------------------------------------------------

TEST(FrameChecks, DimensionLimit) {
  struct Case {
    int rows, columns;
    bool ok;
  };
  // Rows and columns are put over the limit separately as well as together, so a check on one
  // dimension alone would fail a case.
  const Case cases[] = {{65500, 65500, true}, {65501, 8, false}, {8, 65501, false},
                        {65535, 65535, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.rows) + "x" + std::to_string(c.columns));
    JpegStream s = JpegStream::Baseline(c.rows, c.columns, Gray());
    Decoder dec;
    const int result = ReadStream(dec, s.Eoi());
    if (c.ok) {
      EXPECT_EQ(result, input_result_at_scan) << dec.trap.message;
      // 65500 rows of 8-row blocks are 8187.5 block rows, rounded up to 8188.
      EXPECT_EQ(dec.d.imcu_row_count, 8188u);
    } else {
      EXPECT_EQ(result, -1);
      EXPECT_EQ(dec.trap.code, ERR_MAXIMUM_IMAGE_DIMENSION);
      EXPECT_STREQ(dec.trap.message, "Maximum supported image dimension is 65500 pixels");
    }
  }
}

TEST(FrameChecks, PrecisionComponentsAndSampling) {
  struct Case {
    const char *name;
    int precision;
    std::vector<FrameComponent> frame;
    // An error of 0 marks a frame that must be accepted. A param of 0 is not compared, so the two
    // sampling cases check the code alone.
    int error;
    int param0, param1;
  };
  // Component ids run from 1 to 11, and the ten-component frame is the same list without its last
  // entry, which puts the two cases on either side of the limit of 10.
  std::vector<FrameComponent> eleven;
  for (int i = 0; i < 11; ++i) eleven.push_back({i + 1, 1, 1, 0});
  std::vector<FrameComponent> ten(eleven.begin(), eleven.end() - 1);
  const Case cases[] = {
      {"precision 7", 7, Gray(), ERR_UNSUPPORTED_DATA_PRECISION, 7, 0},
      {"precision 13", 13, Gray(), ERR_UNSUPPORTED_DATA_PRECISION, 13, 0},
      {"precision 9", 9, Gray(), 0, 0, 0},
      {"eleven components", 8, eleven, ERR_TOO_MANY_COLOR_COMPONENTS, 11, 10},
      {"ten components", 8, ten, 0, 0, 0},
      {"h sampling 0", 8, {{1, 0, 1, 0}}, ERR_BOGUS_SAMPLING_FACTORS, 0, 0},
      {"v sampling 5", 8, {{1, 1, 5, 0}}, ERR_BOGUS_SAMPLING_FACTORS, 0, 0},
      {"sampling 4x4", 8, {{1, 4, 4, 0}, {2, 1, 1, 0}}, 0, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    JpegStream s;
    // The scan names component 1 only, whatever the frame holds. The 4x4 case would need 16 + 1 =
    // 17 blocks per MCU if interleaved, but reading the header looks at each factor on its own;
    // the MCU size is checked when a scan is set up.
    s.Soi().Dqt(0).Sof(0xC1, c.precision, 16, 16, c.frame).Sos({{1, 0}}).Eoi();
    Decoder dec;
    const int result = ReadStream(dec, s);
    if (c.error == 0) {
      EXPECT_EQ(result, input_result_at_scan) << dec.trap.message;
    } else {
      EXPECT_EQ(result, -1);
      EXPECT_EQ(dec.trap.code, c.error);
      if (c.param0) EXPECT_EQ(dec.trap.params[0], c.param0);
      if (c.param1) EXPECT_EQ(dec.trap.params[1], c.param1);
    }
  }
}

// ---- Geometry -------------------------------------------------------------------------------

TEST(Geometry, ComponentSizesOfA420Frame) {
  Decoder dec;
  ASSERT_EQ(ReadStream(dec, JpegStream::Baseline(149, 227, Ycc420()).Eoi()), input_result_at_scan);
  EXPECT_EQ(dec.d.max_h_sampling, 2);
  EXPECT_EQ(dec.d.max_v_sampling, 2);
  EXPECT_EQ(dec.d.block_size, 8);
  EXPECT_EQ(dec.d.min_dct_h_size, 8);
  EXPECT_EQ(dec.d.imcu_row_count, 10u);  // ceil(149 / 16)
  struct Expected {
    uint32_t block_columns, block_rows, sampled_columns, sampled_rows;
  };
  // Each size is rounded up from the image size. Luma: 227 / 8 gives 29 blocks and 149 / 8 gives
  // 19. Chroma at half size: 227 / 2 gives 114 samples and 149 / 2 gives 75, while 227 / 16 gives
  // 15 blocks and 149 / 16 gives 10.
  const Expected expected[3] = {{29, 19, 227, 149}, {15, 10, 114, 75}, {15, 10, 114, 75}};
  for (int i = 0; i < 3; ++i) {
    const jpeg_component_record &c = dec.d.components[i];
    EXPECT_EQ(c.block_columns, expected[i].block_columns) << i;
    EXPECT_EQ(c.block_rows, expected[i].block_rows) << i;
    EXPECT_EQ(c.sampled_columns, expected[i].sampled_columns) << i;
    EXPECT_EQ(c.sampled_rows, expected[i].sampled_rows) << i;
    EXPECT_EQ(c.dct_h_size, 8);
    EXPECT_EQ(c.dct_v_size, 8);
    EXPECT_TRUE(c.needed);
    // Tables are latched by start_input_pass, which has not run yet.
    EXPECT_EQ(c.latched_quant_table, nullptr);
  }
}

// Frames other than baseline (and progressive ones with a real first scan)
// take their block size from the first scan's Se.
TEST(Geometry, BlockSizeFromTheFirstScan) {
  struct Case {
    int sof;
    bool pseudo_first;
    int Se;
    int block_size;  // 0: refused
    const int32_t *order;
    int last;
  };
  // An accepted Se is n * n - 1 for a block size n from 1 to 16: 24 gives 5, 255 gives 16, while 5
  // and 254 fit no square. Above size 8 the last coefficient index stays at 63 with the 8x8 order.
  // Baseline 0xC0 ignores Se, and so does a progressive frame whose first scan is a real one: Se 0
  // there still gives 8, not 1.
  const Case cases[] = {
      {0xC0, false, 5, 8, jpeg_natural_order, 63},
      {0xC1, false, 5, 0, nullptr, 0},
      {0xC1, false, 0, 1, jpeg_natural_order, 0},
      {0xC1, false, 3, 2, jpeg_natural_order2, 3},
      {0xC1, false, 8, 3, jpeg_natural_order3, 8},
      {0xC1, false, 15, 4, jpeg_natural_order4, 15},
      {0xC1, false, 24, 5, jpeg_natural_order5, 24},
      {0xC1, false, 35, 6, jpeg_natural_order6, 35},
      {0xC1, false, 48, 7, jpeg_natural_order7, 48},
      {0xC1, false, 63, 8, jpeg_natural_order, 63},
      {0xC9, false, 80, 9, jpeg_natural_order, 63},
      {0xC1, false, 99, 10, jpeg_natural_order, 63},
      {0xC1, false, 120, 11, jpeg_natural_order, 63},
      {0xC1, false, 143, 12, jpeg_natural_order, 63},
      {0xC1, false, 168, 13, jpeg_natural_order, 63},
      {0xC1, false, 195, 14, jpeg_natural_order, 63},
      {0xC1, false, 224, 15, jpeg_natural_order, 63},
      {0xC1, false, 255, 16, jpeg_natural_order, 63},
      {0xC1, false, 254, 0, nullptr, 0},
      {0xC2, false, 0, 8, jpeg_natural_order, 63},
      {0xC2, true, 3, 2, jpeg_natural_order2, 3},
      {0xCA, true, 224, 15, jpeg_natural_order, 63},
      {0xC2, true, 4, 0, nullptr, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.sof) + " Se " + std::to_string(c.Se));
    JpegStream s;
    s.Soi().Dqt(0).Sof(c.sof, 8, 100, 60, Gray());
    // A pseudo scan names no components. The real scan after it has Se 0, so the expected block
    // size can only have come from the pseudo scan.
    if (c.pseudo_first) s.Sos({}, 0, c.Se, 0);
    s.Sos({{1, 0}}, 0, c.pseudo_first ? 0 : c.Se, 0x12).Eoi();
    Decoder dec;
    const int result = ReadStream(dec, s);
    if (c.block_size == 0) {
      EXPECT_EQ(result, -1);
      EXPECT_EQ(dec.trap.code, ERR_INVALID_PROGRESSIVE_PARAMETERS);
      // The refused Se is reported as the second message parameter.
      EXPECT_EQ(dec.trap.params[1], c.Se);
      continue;
    }
    ASSERT_EQ(result, input_result_at_scan) << dec.trap.message;
    EXPECT_EQ(dec.d.block_size, c.block_size);
    EXPECT_EQ(dec.d.natural_order, c.order);
    EXPECT_EQ(dec.d.last_coef_index, c.last);
    EXPECT_EQ(dec.d.min_dct_v_size, c.block_size);
    // With one component, an iMCU row is one row of blocks. For block size 7, 60 columns give 66 /
    // 7 = 9 blocks and 100 rows give 106 / 7 = 15 rows.
    EXPECT_EQ(dec.d.components[0].block_columns,
              static_cast<uint32_t>((60 + c.block_size - 1) / c.block_size));
    EXPECT_EQ(dec.d.imcu_row_count, static_cast<uint32_t>((100 + c.block_size - 1) / c.block_size));
  }
}

TEST(Sequencing, MissingSosAfterAFrameIsAnError) {
  JpegStream s;
  s.Soi().Dqt(0).Sof(0xC0, 8, 8, 8, Gray()).Eoi();
  Decoder dec;
  EXPECT_EQ(ReadStream(dec, s), -1);
  EXPECT_EQ(dec.trap.code, ERR_MISSING_SOS_MARKER);
  // A progressive frame with only a pseudo scan has no image data either.
  JpegStream pseudo;
  // Se 63 is a valid block size choice, so the error comes from the absent real scan and not from
  // the parameters of the pseudo scan.
  pseudo.Soi().Dqt(0).Sof(0xC2, 8, 8, 8, Gray()).Sos({}, 0, 63, 0).Eoi();
  Decoder dec2;
  EXPECT_EQ(ReadStream(dec2, pseudo), -1);
  EXPECT_EQ(dec2.trap.code, ERR_MISSING_SOS_MARKER);
}

// A single-scan sequential stream may not have a second scan.
TEST(Sequencing, SecondScanOfASingleScanStreamIsAnError) {
  JpegStream s = JpegStream::Baseline(16, 16, Gray());
  // The first scan already covers the whole frame, which is what makes the stream single-scan.
  // ReadHeader stops at that scan; the consume_input call below reads on past the scan data and
  // meets the second SOS.
  s.ScanData(3).Sos({{1, 0}}).Eoi();
  Decoder dec;
  ASSERT_EQ(ReadStream(dec, s), input_result_at_scan);
  EXPECT_FALSE(dec.Run([&] { dec.d.input_controller->consume_input(&dec.d); }));
  EXPECT_EQ(dec.trap.code, ERR_MORE_THAN_ONE_SCAN);
  EXPECT_STREQ(dec.trap.message, "Didn't expect more than one scan");
}

// ---- Per-scan set-up through stand-in modules ---------------------------------------------------

struct FakeModules {
  // Both records start zeroed, so a callback not set in the constructor is null and must not be
  // reached by the code under test.
  entropy_decoder_module entropy = {};
  d_coef_module coef = {};
  // The counters are static because the callbacks are plain functions that receive only the
  // decompression object. They are therefore shared by all instances, and only the latest
  // instance's counts mean anything.
  static int entropy_starts, entropy_finishes, coef_starts;
  static void EntropyStart(jpeg_decompress_object *) { ++entropy_starts; }
  static void EntropyFinish(jpeg_decompress_object *) { ++entropy_finishes; }
  static void CoefStart(jpeg_decompress_object *) { ++coef_starts; }
  // The address matters more than the result: tests compare consume_input with it to see whether
  // the input controller has handed reading over to the coefficient controller.
  static int ConsumeData(jpeg_decompress_object *) { return input_result_row_done; }

  explicit FakeModules(jpeg_decompress_object *d) {
    // Clears what an earlier test or loop round left in the statics.
    entropy_starts = entropy_finishes = coef_starts = 0;
    entropy.start_pass = EntropyStart;
    entropy.finish_pass = EntropyFinish;
    coef.start_input_pass = CoefStart;
    coef.consume_data = ConsumeData;
    // The object keeps pointers into this record, so it must outlive each controller call that
    // uses them. It is installed after the header is read and before start_input_pass, which calls
    // the start functions.
    d->entropy_decoder = &entropy;
    d->coef_controller = &coef;
  }
};
int FakeModules::entropy_starts = 0;
int FakeModules::entropy_finishes = 0;
int FakeModules::coef_starts = 0;

TEST(ScanSetup, InterleavedMcuGeometry) {
  Decoder dec;
  ASSERT_EQ(ReadStream(dec, JpegStream::Baseline(149, 227, Ycc420()).Eoi()), input_result_at_scan);
  FakeModules fakes(&dec.d);
  ASSERT_TRUE(dec.Run([&] { dec.d.input_controller->start_input_pass(&dec.d); }))
      << dec.trap.message;
  // An interleaved MCU spans 16 x 16 pixels here: 227 / 16 rounds up to 15 columns and 149 / 16 to
  // 10 rows.
  EXPECT_EQ(dec.d.mcu_columns, 15u);
  EXPECT_EQ(dec.d.mcu_rows, 10u);
  EXPECT_EQ(dec.d.blocks_per_mcu, 6);
  // Four luma blocks (2 x 2) come first, then one block for each chroma component.
  const int32_t expected_blocks[6] = {0, 0, 0, 0, 1, 2};
  for (int b = 0; b < 6; ++b) EXPECT_EQ(dec.d.mcu_block_component[b], expected_blocks[b]);
  const jpeg_component_record &y = dec.d.components[0];
  EXPECT_EQ(y.mcu_block_columns, 2);
  EXPECT_EQ(y.mcu_block_rows, 2);
  EXPECT_EQ(y.mcu_component_blocks, 4);
  EXPECT_EQ(y.mcu_sample_columns, 16);
  // The last MCU holds what is left over: 29 = 14 * 2 + 1 across and 19 = 9 * 2 + 1 down, so one
  // real block each way.
  EXPECT_EQ(y.last_mcu_block_columns, 1);  // 29 blocks across
  EXPECT_EQ(y.last_mcu_block_rows, 1);     // 19 blocks down
  EXPECT_EQ(dec.d.components[1].last_mcu_block_columns, 1);
  EXPECT_EQ(dec.d.components[1].mcu_component_blocks, 1);
  EXPECT_EQ(FakeModules::entropy_starts, 1);
  EXPECT_EQ(FakeModules::coef_starts, 1);
  // While a scan is running, consume_input is the coefficient controller's function;
  // finish_input_pass has to take it out again so that the next call reads markers.
  EXPECT_EQ(dec.d.input_controller->consume_input, FakeModules::ConsumeData);
  dec.d.input_controller->finish_input_pass(&dec.d);
  EXPECT_EQ(FakeModules::entropy_finishes, 1);
  EXPECT_NE(dec.d.input_controller->consume_input, FakeModules::ConsumeData);
}

// In a scan of one component the MCU is a single block whatever the sampling factors, yet
// last_mcu_block_rows still counts block rows in the last iMCU row. With vertical sampling 2, 40
// rows give 5 block rows and 5 % 2 = 1; 32 rows give 4, where the remainder 0 must become a full
// 2.
TEST(ScanSetup, NonInterleavedLastMcuRows) {
  for (int rows : {40, 32}) {
    SCOPED_TRACE(rows);
    JpegStream s;
    s.Soi().Dqt(0).Dqt(1).Sof(0xC1, 8, rows, 24, Ycc420()).Sos({{1, 0}}).Eoi();
    Decoder dec;
    ASSERT_EQ(ReadStream(dec, s), input_result_at_scan) << dec.trap.message;
    FakeModules fakes(&dec.d);
    ASSERT_TRUE(dec.Run([&] { dec.d.input_controller->start_input_pass(&dec.d); }));
    const jpeg_component_record &y = dec.d.components[0];
    EXPECT_EQ(dec.d.mcu_columns, y.block_columns);
    EXPECT_EQ(dec.d.mcu_rows, y.block_rows);
    EXPECT_EQ(y.block_rows, rows == 40 ? 5u : 4u);
    EXPECT_EQ(y.last_mcu_block_rows, rows == 40 ? 1 : 2);
    EXPECT_EQ(y.mcu_component_blocks, 1);
    EXPECT_EQ(y.last_mcu_block_columns, 1);
    EXPECT_EQ(dec.d.blocks_per_mcu, 1);
  }
}

TEST(ScanSetup, TooManyBlocksPerMcu) {
  // 4 * 2 + 2 * 2 + 1 * 1 = 13 blocks, over the 10 that JPEG allows in an interleaved MCU. Each
  // factor is within 1 to 4, so the header is accepted and the error appears only in
  // start_input_pass.
  const std::vector<FrameComponent> frame = {{1, 4, 2, 0}, {2, 2, 2, 0}, {3, 1, 1, 0}};
  JpegStream s;
  s.Soi().Dqt(0).Sof(0xC0, 8, 16, 16, frame).Sos(ScanOf(frame)).Eoi();
  Decoder dec;
  ASSERT_EQ(ReadStream(dec, s), input_result_at_scan) << dec.trap.message;
  FakeModules fakes(&dec.d);
  EXPECT_FALSE(dec.Run([&] { dec.d.input_controller->start_input_pass(&dec.d); }));
  EXPECT_EQ(dec.trap.code, ERR_SAMPLING_FACTORS_TOO_LARGE);
}

TEST(ScanSetup, MissingQuantizationTable) {
  JpegStream s;
  // Only slot 0 is defined while chroma uses slot 1. A table may legally arrive at any time before
  // the scan that needs it, so its absence is an error at scan set-up, not in the header.
  s.Soi().Dqt(0).Sof(0xC0, 8, 16, 16, Ycc444()).Sos(ScanOf(Ycc444())).Eoi();
  Decoder dec;
  ASSERT_EQ(ReadStream(dec, s), input_result_at_scan) << dec.trap.message;
  FakeModules fakes(&dec.d);
  EXPECT_FALSE(dec.Run([&] { dec.d.input_controller->start_input_pass(&dec.d); }));
  EXPECT_EQ(dec.trap.code, ERR_QUANTIZATION_TABLE_NOT_DEFINED);
  EXPECT_EQ(dec.trap.params[0], 1);
  EXPECT_STREQ(dec.trap.message, "Quantization table 0x01 was not defined");
}

TEST(ScanSetup, QuantizationTableSlotAboveThree) {
  JpegStream s;
  // The frame header is accepted with slot 7. Scan set-up refuses it with the same code as an
  // empty slot, and the parameter carries the slot number from the frame.
  s.Soi().Dqt(0).Sof(0xC0, 8, 16, 16, {{1, 1, 1, 7}}).Sos({{1, 0}}).Eoi();
  Decoder dec;
  ASSERT_EQ(ReadStream(dec, s), input_result_at_scan) << dec.trap.message;
  FakeModules fakes(&dec.d);
  EXPECT_FALSE(dec.Run([&] { dec.d.input_controller->start_input_pass(&dec.d); }));
  EXPECT_EQ(dec.trap.code, ERR_QUANTIZATION_TABLE_NOT_DEFINED);
  EXPECT_EQ(dec.trap.params[0], 7);
}

// A progressive stream: scans after the first are started by the input
// controller itself; a component keeps the table latched at its first scan
// even when a DQT between scans redefines the slot.
TEST(ScanSetup, LaterScansAndLatchedTables) {
  JpegStream s;
  s.Soi().Dqt(0).Dqt(1).Sof(0xC2, 8, 16, 16, Ycc444());
  s.Sos({{1, 0x00}}, 0, 0, 0).ScanData(2);
  s.Dqt(0, 0, 50).Sos({}, 0, 63, 0);  // a redefined table, then a pseudo scan
  s.Sos({{1, 0x00}, {2, 0x11}}, 0, 0, 0).ScanData(2);
  s.Eoi();
  Decoder dec;
  ASSERT_EQ(ReadStream(dec, s), input_result_at_scan) << dec.trap.message;
  FakeModules fakes(&dec.d);
  ASSERT_TRUE(dec.Run([&] { dec.d.input_controller->start_input_pass(&dec.d); }));
  const jpeg_quant_table *latched = dec.d.components[0].latched_quant_table;
  ASSERT_NE(latched, nullptr);
  // The latched table must be a copy. If it were the slot's own record, the later DQT would change
  // it under the component.
  EXPECT_NE(latched, dec.d.quant_tables[0]);
  EXPECT_EQ(latched->values[0], 1);
  EXPECT_EQ(dec.d.components[1].latched_quant_table, nullptr);  // not in this scan yet
  // Without this, consume_input would still be the fake's ConsumeData and the next call would
  // return without reading a marker.
  dec.d.input_controller->finish_input_pass(&dec.d);

  // The scan data is skipped as garbage before the DQT.
  int result = -1;
  // One call reads the new DQT, passes over the pseudo scan and stops at the next real SOS, having
  // started that scan itself.
  ASSERT_TRUE(dec.Run([&] { result = dec.d.input_controller->consume_input(&dec.d); }))
      << dec.trap.message;
  EXPECT_EQ(result, input_result_at_scan);
  // The stream has three SOS markers, but the pseudo scan is not counted.
  EXPECT_EQ(dec.d.scans_started, 2);
  EXPECT_EQ(FakeModules::entropy_starts, 2);
  // The slot now holds the redefined table, 51 where the first one had 1, while component 0 keeps
  // both its pointer and its old value although it is in this scan too.
  EXPECT_EQ(dec.d.quant_tables[0]->values[0], 51);
  EXPECT_EQ(dec.d.components[0].latched_quant_table, latched);
  EXPECT_EQ(latched->values[0], 1);
  ASSERT_NE(dec.d.components[1].latched_quant_table, nullptr);
  EXPECT_EQ(dec.d.blocks_per_mcu, 2);

  // At EOI, output cannot wait for scans that never come.
  dec.d.input_controller->finish_input_pass(&dec.d);
  // A target beyond the stream: at EOI it must drop from 9 to 2, the number of scans started, or a
  // caller waiting for scan 9 would wait forever.
  dec.d.output_scan_target = 9;
  ASSERT_TRUE(dec.Run([&] { result = dec.d.input_controller->consume_input(&dec.d); }));
  EXPECT_EQ(result, input_result_at_end);
  EXPECT_TRUE(dec.d.input_controller->input_complete);
  EXPECT_EQ(dec.d.output_scan_target, 2);
  // Calling again after the end is allowed and reports the end once more.
  ASSERT_TRUE(dec.Run([&] { result = dec.d.input_controller->consume_input(&dec.d); }));
  EXPECT_EQ(result, input_result_at_end);
}

}  // namespace
