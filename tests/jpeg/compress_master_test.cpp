// Compression master control: coded size and block sizes, component
// geometry, parameter and scan-script checks, per-scan MCU geometry, restart
// intervals, and the passes it drives (with stand-in pipeline modules).
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "compress_object_support.h"

namespace {

// The expected k is the smallest scaled DCT size from 1 to 16 with k x numerator >= block size x
// denominator, or 16 if none qualifies. The coded size is then the image size times block size /
// k, rounded up. For 3/4 with block size 8, k is 11, and 100 x 75 becomes 800/11 = 72.7, so 73, by
// 600/11 = 54.5, so 55.
TEST(CalcDimensions, ScaledBlockSizeAndCodedSize) {
  struct Case {
    uint32_t numerator, denominator;
    int block_size;
    uint32_t columns, rows;
    int k;
    uint32_t coded_columns, coded_rows;
  };
  // The extreme ratios pin the two ends: 100/1 can shrink k no further than 1, so it codes the
  // same size as 8/1, and the largest denominator stops at 16. There, block size x denominator no
  // longer fits in 32 bits, so a wrapped product would pick a wrong k.
  const Case cases[] = {
      {1, 1, 8, 100, 75, 8, 100, 75},
      {1, 2, 8, 100, 75, 16, 50, 38},   // no k up to 15 reaches 16: k = 16
      {2, 1, 8, 100, 75, 4, 200, 150},
      {8, 1, 8, 100, 75, 1, 800, 600},
      {100, 1, 8, 100, 75, 1, 800, 600},
      {3, 4, 8, 100, 75, 11, 73, 55},   // 3 x 11 >= 32
      {1, 1, 4, 100, 75, 4, 100, 75},
      {1, 1, 1, 100, 75, 1, 100, 75},
      {1, 1, 16, 100, 75, 16, 100, 75},
      {1, 0xffffffffu, 8, 100, 75, 16, 50, 38},
  };
  // A new fixture per row keeps the scale and block size of one case from reaching the next.
  for (const Case &c : cases) {
    CompressFixture f;
    f.SetImage(c.columns, c.rows, 1, colorspace_grayscale);
    f.Defaults();
    f.object.scale_numerator = c.numerator;
    f.object.scale_denominator = c.denominator;
    f.object.block_size = c.block_size;
    JPEG_EXPECT_NO_ERROR(f.trap, jpeg_calc_jpeg_dimensions(&f.object));
    SCOPED_TRACE(std::to_string(c.numerator) + "/" + std::to_string(c.denominator) + " block " +
                 std::to_string(c.block_size));
    EXPECT_EQ(f.object.min_dct_h_size, c.k);
    EXPECT_EQ(f.object.min_dct_v_size, c.k);
    EXPECT_EQ(f.object.coded_columns, c.coded_columns);
    EXPECT_EQ(f.object.coded_rows, c.coded_rows);
  }
}

// The size limit here is on the input, before scaling: 2^24 columns are refused and 2^24 - 1
// accepted. The error still reports 65500, the limit that jinit_c_master_control applies to the
// coded size later. One object serves all the steps, so it must stay usable after a refusal.
TEST(CalcDimensions, Refusals) {
  CompressFixture f;
  f.SetImage(1u << 24, 10, 1, colorspace_grayscale);
  f.Defaults();
  JPEG_EXPECT_ERROR(f.trap, jpeg_calc_jpeg_dimensions(&f.object), ERR_MAXIMUM_IMAGE_DIMENSION);
  EXPECT_EQ(f.trap.params[0], 65500);
  f.SetImage(10, 0xffffffffu, 1, colorspace_grayscale);
  JPEG_EXPECT_ERROR(f.trap, jpeg_calc_jpeg_dimensions(&f.object), ERR_MAXIMUM_IMAGE_DIMENSION);
  f.SetImage((1u << 24) - 1, 10, 1, colorspace_grayscale);
  JPEG_EXPECT_NO_ERROR(f.trap, jpeg_calc_jpeg_dimensions(&f.object));
  EXPECT_EQ(f.object.coded_columns, (1u << 24) - 1);
  // The values lie just outside the range 1 to 16 at both ends, plus a negative one. The block is
  // square, so the error carries the same number as width and height.
  for (int block_size : {0, 17, -8}) {
    f.object.block_size = block_size;
    JPEG_EXPECT_ERROR(f.trap, jpeg_calc_jpeg_dimensions(&f.object), ERR_DCT_SCALED_BLOCK_SIZE);
    EXPECT_EQ(f.trap.params[0], block_size);
    EXPECT_EQ(f.trap.params[1], block_size);
  }
}

// 17 x 13 YCbCr, 2x2 luminance: the component geometry.
TEST(MasterSetUp, ComponentGeometry) {
  // Both settings share the block counts and differ in who halves the chroma. Luminance has 17/8
  // and 13/8 rounded up, 3 x 2 blocks; chroma has 17/16 and 13/16 rounded up, 2 x 1. With
  // downscaling on, the DCT takes all 17 x 13 samples in 16x16 blocks; with it off, the
  // downsampler first makes 9 x 7 samples for an 8x8 DCT.
  for (bool downscale : {true, false}) {
    CompressFixture f;
    f.SetImage(17, 13, 3, colorspace_rgb);
    f.Defaults();
    f.object.downscale_by_fdct = downscale;
    f.object.components[1].index = 7;  // overwritten whatever the host stored
    // Stale like the index above; the setup has to clear it for a compression.
    f.object.components[2].needed = 1;
    f.MasterSetUp();
    const jpeg_compress_object &o = f.object;
    EXPECT_EQ(o.max_h_sampling, 2);
    EXPECT_EQ(o.max_v_sampling, 2);
    // An iMCU row is 2 x 8 = 16 sample rows high, so 13 rows fit in one.
    EXPECT_EQ(o.imcu_row_count, 1u);
    EXPECT_EQ(o.natural_order, jpeg_natural_order);
    EXPECT_EQ(o.last_coef_index, 63);
    EXPECT_FALSE(o.progressive_frame);
    EXPECT_EQ(o.scan_count, 1);
    const jpeg_component_record *c = o.components;
    for (int ci = 0; ci < 3; ++ci) {
      EXPECT_EQ(c[ci].index, ci);
      EXPECT_FALSE(c[ci].needed);
    }
    EXPECT_EQ(c[0].dct_h_size, 8);
    EXPECT_EQ(c[0].dct_v_size, 8);
    EXPECT_EQ(c[0].block_columns, 3u);
    EXPECT_EQ(c[0].block_rows, 2u);
    EXPECT_EQ(c[0].sampled_columns, 17u);
    EXPECT_EQ(c[0].sampled_rows, 13u);
    EXPECT_EQ(c[1].block_columns, 2u);
    EXPECT_EQ(c[1].block_rows, 1u);
    if (downscale) {
      // A 16x16 DCT does the chroma downsampling.
      EXPECT_EQ(c[1].dct_h_size, 16);
      EXPECT_EQ(c[1].dct_v_size, 16);
      EXPECT_EQ(c[1].sampled_columns, 17u);
      EXPECT_EQ(c[1].sampled_rows, 13u);
    } else {
      EXPECT_EQ(c[1].dct_h_size, 8);
      EXPECT_EQ(c[1].dct_v_size, 8);
      EXPECT_EQ(c[1].sampled_columns, 9u);
      EXPECT_EQ(c[1].sampled_rows, 7u);
    }
  }
}

// A subsampled component gets a larger DCT by doubling its size per direction, as long as the
// sampling ratio allows and the result is at most 16. A ratio of 4 at k = 8 therefore stops at 16,
// leaving a factor of 2 to the downsampler. At k = 4 it would reach 16 by 4, and the width is cut
// to 8, twice the height.
TEST(MasterSetUp, DctSizesStayWithinTwiceTheOtherDirection) {
  struct Case {
    int luma_h, luma_v;
    uint32_t scale_numerator;
    bool raw;
    int chroma_h, chroma_v;
  };
  const Case cases[] = {
      {2, 1, 1, false, 16, 8},
      {4, 1, 1, false, 16, 8},
      {4, 1, 2, false, 8, 4},  // k = 4: 16 wide would be four times 4 high
      {1, 4, 2, false, 4, 8},
      {2, 2, 1, true, 8, 8},   // raw data keeps the scaled block size
      {2, 2, 2, true, 4, 4},
  };
  for (const Case &c : cases) {
    CompressFixture f;
    f.SetImage(64, 64, 3, colorspace_rgb);
    f.Defaults();
    f.object.scale_numerator = c.scale_numerator;
    // Raw input arrives already downsampled, so enlarging the DCT would shrink the chroma a second
    // time.
    f.object.raw_data_input = c.raw;
    f.object.components[0].h_sampling = c.luma_h;
    f.object.components[0].v_sampling = c.luma_v;
    f.MasterSetUp();
    EXPECT_EQ(f.object.components[1].dct_h_size, c.chroma_h) << c.luma_h << "x" << c.luma_v;
    EXPECT_EQ(f.object.components[1].dct_v_size, c.chroma_v) << c.luma_h << "x" << c.luma_v;
  }
}

TEST(MasterSetUp, NaturalOrderFollowsTheBlockSize) {
  // Indexed by block size, so slot 0 is a filler that the loop does not read.
  const int32_t *orders[] = {nullptr, jpeg_natural_order, jpeg_natural_order2, jpeg_natural_order3,
                             jpeg_natural_order4, jpeg_natural_order5, jpeg_natural_order6,
                             jpeg_natural_order7, jpeg_natural_order};
  for (int block_size = 1; block_size <= 16; ++block_size) {
    CompressFixture f;
    f.SetImage(64, 64, 1, colorspace_grayscale);
    f.Defaults();
    f.object.block_size = block_size;
    f.MasterSetUp();
    EXPECT_EQ(f.object.natural_order, block_size <= 8 ? orders[block_size] : jpeg_natural_order);
    // Small blocks hold block size squared coefficients, so size 5 ends at index 24. Larger blocks
    // still code at most 64, and the last index stays 63.
    EXPECT_EQ(f.object.last_coef_index, block_size < 8 ? block_size * block_size - 1 : 63);
  }
}

TEST(MasterSetUp, ParameterRefusals) {
  struct Case {
    const char *name;
    // The lambdas in the table capture nothing, so they convert to this plain function pointer.
    void (*change)(jpeg_compress_object *);
    int code;
    int params[2];
  };
  // One change per row to an otherwise valid 16 x 16 image. The sizes 65501 and 65536 are one past
  // the limits, and precisions 7 and 13 lie just outside the accepted range. Where an error has no
  // parameters, zeros are expected.
  const Case cases[] = {
      {"block size 17", [](jpeg_compress_object *o) { o->block_size = 17; },
       ERR_DCT_SCALED_BLOCK_SIZE, {17, 17}},
      {"no rows", [](jpeg_compress_object *o) { o->coded_rows = 0; }, ERR_EMPTY_JPEG_IMAGE, {0, 0}},
      {"no columns", [](jpeg_compress_object *o) { o->coded_columns = 0; }, ERR_EMPTY_JPEG_IMAGE, {0, 0}},
      {"no components", [](jpeg_compress_object *o) { o->component_count = 0; },
       ERR_EMPTY_JPEG_IMAGE, {0, 0}},
      {"too wide", [](jpeg_compress_object *o) { o->coded_columns = 65501; },
       ERR_MAXIMUM_IMAGE_DIMENSION, {65500, 0}},
      {"too high", [](jpeg_compress_object *o) { o->coded_rows = 65501; },
       ERR_MAXIMUM_IMAGE_DIMENSION, {65500, 0}},
      {"precision 7", [](jpeg_compress_object *o) { o->sample_precision = 7; },
       ERR_UNSUPPORTED_DATA_PRECISION, {7, 0}},
      {"precision 13", [](jpeg_compress_object *o) { o->sample_precision = 13; },
       ERR_UNSUPPORTED_DATA_PRECISION, {13, 0}},
      {"11 components", [](jpeg_compress_object *o) { o->component_count = 11; },
       ERR_TOO_MANY_COLOR_COMPONENTS, {11, 10}},
      {"sampling 0", [](jpeg_compress_object *o) { o->components[1].h_sampling = 0; },
       ERR_BOGUS_SAMPLING_FACTORS, {0, 0}},
      {"sampling 5", [](jpeg_compress_object *o) { o->components[2].v_sampling = 5; },
       ERR_BOGUS_SAMPLING_FACTORS, {0, 0}},
      {"restart interval 65536", [](jpeg_compress_object *o) { o->restart_interval = 65536; },
       ERR_BOGUS_MARKER_LENGTH, {0, 0}},
  };
  for (const Case &c : cases) {
    CompressFixture f;
    f.SetImage(16, 16, 3, colorspace_rgb);
    f.Defaults();
    // The coded size is filled in by hand because jpeg_calc_jpeg_dimensions is not called here. It
    // would overwrite the zero and oversized values that some rows store.
    f.object.coded_columns = 16;
    f.object.coded_rows = 16;
    c.change(&f.object);
    // The second argument 0 selects a full compression; the transcoding test passes 1.
    JPEG_EXPECT_ERROR(f.trap, jinit_c_master_control(&f.object, 0), c.code);
    EXPECT_EQ(f.trap.params[0], c.params[0]) << c.name;
    EXPECT_EQ(f.trap.params[1], c.params[1]) << c.name;
  }
}

// 65535 is the largest interval that the 16-bit field of the restart marker segment can hold, and
// the refusal table covers the value after it.
TEST(MasterSetUp, RestartIntervalLimit) {
  CompressFixture f;
  f.SetImage(16, 16, 1, colorspace_grayscale);
  f.Defaults();
  f.object.restart_interval = 65535;
  f.MasterSetUp();
  // Restart rows override the interval, so a stale large one is no error.
  f.object.restart_interval = 0xffffffffu;
  // With restart rows set, the interval is computed anew for the scan, so the value left by the
  // host does not reach the stream.
  f.object.restart_rows = 1;
  f.MasterSetUp();
}

// Huffman coding accepts slots 0 to 3 and arithmetic coding 0 to 15. The slots are signed and used
// as array indexes, so the lower bound matters as much as the upper one; INT_MIN is its extreme.
// The error names the offending slot, whether it is the DC or the AC one.
TEST(MasterSetUp, TableSlotsAreCheckedOnBothSides) {
  struct Case {
    bool arithmetic, optimize;
    int dc, ac;
    int code;
    int param;
  };
  const Case cases[] = {
      {false, false, 3, 3, 0, 0},
      {false, false, -1, 0, ERR_HUFFMAN_TABLE_NOT_DEFINED, -1},
      {false, false, 0, 4, ERR_HUFFMAN_TABLE_NOT_DEFINED, 4},
      {false, false, INT_MIN, 0, ERR_HUFFMAN_TABLE_NOT_DEFINED, INT_MIN},
      {true, false, 15, 15, 0, 0},
      {true, false, 5, -1, ERR_ARITHMETIC_TABLE_NOT_DEFINED, -1},
      {true, false, 16, 0, ERR_ARITHMETIC_TABLE_NOT_DEFINED, 16},
      // Optimisation switches arithmetic coding off: Huffman slots apply.
      {true, true, 5, 0, ERR_HUFFMAN_TABLE_NOT_DEFINED, 5},
  };
  for (const Case &c : cases) {
    CompressFixture f;
    f.SetImage(16, 16, 3, colorspace_rgb);
    f.Defaults();
    f.object.arithmetic_coding = c.arithmetic;
    f.object.optimize_huffman = c.optimize;
    // The last component is changed, so a check that looked only at the first would miss it.
    f.object.components[2].dc_table_index = c.dc;
    f.object.components[2].ac_table_index = c.ac;
    if (c.code == 0) {
      f.MasterSetUp();
    } else {
      // The comma expression puts both calls under one guard, and the expected error may come from
      // either of them.
      JPEG_EXPECT_ERROR(f.trap, (jpeg_calc_jpeg_dimensions(&f.object), jinit_c_master_control(&f.object, 0)),
                        c.code);
      EXPECT_EQ(f.trap.params[0], c.param) << c.dc << "/" << c.ac;
    }
  }
}

// Checks how the setup rewrites the host's two flags. Optimisation beats arithmetic coding when
// both are requested. Without arithmetic coding, a progressive frame and the block sizes 2 and 4
// turn optimisation on, while sizes 1 and 12 leave it off.
TEST(MasterSetUp, EntropyCodingChoice) {
  struct Case {
    bool arithmetic, optimize, progressive;
    int block_size;
    bool arithmetic_after, optimize_after;
  };
  const Case cases[] = {
      {false, false, false, 8, false, false},
      {false, false, true, 8, false, true},   // progressive Huffman
      {false, false, false, 4, false, true},  // reduced block size
      {false, false, false, 2, false, true},
      {false, false, false, 1, false, false},
      {false, false, false, 12, false, false},
      {true, false, true, 4, true, false},
      {true, true, false, 8, false, true},    // optimisation wins
  };
  for (const Case &c : cases) {
    CompressFixture f;
    f.SetImage(16, 16, 1, colorspace_grayscale);
    f.Defaults();
    f.object.arithmetic_coding = c.arithmetic;
    f.object.optimize_huffman = c.optimize;
    f.object.block_size = c.block_size;
    // Installs a scan script and must precede the setup, which derives progressive_frame from the
    // script.
    if (c.progressive) JPEG_EXPECT_NO_ERROR(f.trap, jpeg_simple_progression(&f.object));
    f.MasterSetUp();
    EXPECT_EQ(f.object.arithmetic_coding != 0, c.arithmetic_after) << c.block_size;
    EXPECT_EQ(f.object.optimize_huffman != 0, c.optimize_after) << c.block_size;
    EXPECT_EQ(f.object.progressive_frame != 0, c.progressive);
  }
}

// A host script for three components: entries of (components; Ss, Se, Ah, Al).
struct Entry {
  // A vector, not the record's four slots, so that a case can name five components or none.
  std::vector<int> components;
  int Ss, Se, Ah, Al;
};

struct ScriptCase {
  const char *name;
  std::vector<Entry> script;
  int code;   // 0: accepted
  // For script errors this is the number of the offending entry, counted from 1; for
  // ERR_TOO_MANY_COLOR_COMPONENTS it is the number of components in the scan.
  int param;  // first parameter of the error
};

// Turns a case into the library's scan records, then expects the setup either to pass or to stop
// with the given error and first parameter.
void RunScript(const ScriptCase &c) {
  CompressFixture f;
  f.SetImage(16, 16, 3, colorspace_rgb);
  f.Defaults();
  // The spare record keeps data() non-null for the empty script. A null scan_script would mean
  // that there is no script at all, and the case would test something else.
  std::vector<jpeg_scan_record> records(c.script.size() + 1);
  for (size_t i = 0; i < c.script.size(); ++i) {
    const Entry &e = c.script[i];
    records[i].scan_component_count = static_cast<int>(e.components.size());
    // Copies at most the four indexes a record can hold, while the count above keeps the full
    // number. The five-component case thus reaches the library as a count of 5 without writing
    // past the array.
    for (size_t k = 0; k < e.components.size() && k < 4; ++k)
      records[i].component_indexes[k] = e.components[k];
    records[i].Ss = e.Ss;
    records[i].Se = e.Se;
    records[i].Ah = e.Ah;
    records[i].Al = e.Al;
  }
  f.object.scan_script = records.data();
  f.object.scan_count = static_cast<int>(c.script.size());
  SCOPED_TRACE(c.name);
  if (c.code == 0) {
    f.MasterSetUp();
  } else {
    JPEG_EXPECT_ERROR(f.trap, (jpeg_calc_jpeg_dimensions(&f.object), jinit_c_master_control(&f.object, 0)),
                      c.code);
    EXPECT_EQ(f.trap.params[0], c.param);
  }
}

// A script whose first entry runs from 0 to 63 is read as sequential, so a later entry with Al 1
// is an error and not a progressive step. Every component must appear exactly once, with indexes
// rising within a scan. A component left out shows up after the last entry, so that error names no
// entry.
TEST(ScanScript, SequentialScripts) {
  const ScriptCase cases[] = {
      {"one interleaved scan", {{{0, 1, 2}, 0, 63, 0, 0}}, 0, 0},
      {"one scan per component", {{{0}, 0, 63, 0, 0}, {{2}, 0, 63, 0, 0}, {{1}, 0, 63, 0, 0}}, 0, 0},
      {"empty script", {}, ERR_INVALID_SCAN_SCRIPT, 0},
      {"component 0 twice", {{{0}, 0, 63, 0, 0}, {{0, 1, 2}, 0, 63, 0, 0}}, ERR_INVALID_SCAN_SCRIPT, 2},
      {"component 2 never sent", {{{0, 1}, 0, 63, 0, 0}}, ERR_SCRIPT_NOT_ALL_DATA, 0},
      {"successive approximation", {{{0, 1, 2}, 0, 63, 0, 0}, {{0}, 0, 63, 0, 1}},
       ERR_INVALID_PROGRESSIVE_SCRIPT_ENTRY, 2},
      {"five components in a scan", {{{0, 1, 2, 0, 1}, 0, 63, 0, 0}}, ERR_TOO_MANY_COLOR_COMPONENTS, 5},
      {"no component in a scan", {{{}, 0, 63, 0, 0}}, ERR_TOO_MANY_COLOR_COMPONENTS, 0},
      {"index 3 of 3 components", {{{0, 1, 3}, 0, 63, 0, 0}}, ERR_INVALID_SCAN_SCRIPT, 1},
      {"negative index", {{{-1, 1, 2}, 0, 63, 0, 0}}, ERR_INVALID_SCAN_SCRIPT, 1},
      {"indexes out of order", {{{0, 2, 1}, 0, 63, 0, 0}}, ERR_INVALID_SCAN_SCRIPT, 1},
  };
  for (const ScriptCase &c : cases) RunScript(c);
}

TEST(ScanScript, ProgressiveScripts) {
  // The largest accepted Al depends on the sample width of the build; the two cases at the bound
  // and one above it use this value.
  const int bit_limit = jpeg_sample_bits == 8 ? 10 : 13;
  // Sends the DC of all three components without their two lowest bits. It satisfies the rule that
  // DC comes first, so the entry added by a case is number 2 and is the one under test.
  const std::vector<Entry> dc_first = {{{0, 1, 2}, 0, 0, 0, 2}};
  // Works on a copy, so that every case starts from the same single DC scan.
  auto with = [&](std::vector<Entry> more) {
    std::vector<Entry> script = dc_first;
    script.insert(script.end(), more.begin(), more.end());
    return script;
  };
  // A refinement must take up where the last scan of the same coefficients stopped and add one
  // bit: after Al 2 the next is Ah 2, Al 1. The chain case does this for DC from 2 through 1 to 0
  // and for the AC of component 1 from 1 to 0. Unsent AC coefficients or low bits are accepted,
  // but a component without any DC scan is not.
  const ScriptCase cases[] = {
      {"DC only", dc_first, 0, 0},
      {"AC before DC", {{{0}, 1, 5, 0, 2}, {{0, 1, 2}, 0, 0, 0, 0}}, ERR_INVALID_PROGRESSIVE_SCRIPT_ENTRY, 1},
      {"AC of a component without DC", {{{0, 1}, 0, 0, 0, 0}, {{2}, 1, 5, 0, 0}},
       ERR_INVALID_PROGRESSIVE_SCRIPT_ENTRY, 2},
      // A first scan with Al 2, then the refinement Ah 2, Al 1: accepted.
      {"refinement of Al 2 by one bit", with({{{0, 1, 2}, 0, 0, 2, 1}}), 0, 0},
      {"refinement by two bits", with({{{0, 1, 2}, 0, 0, 2, 0}}), ERR_INVALID_PROGRESSIVE_SCRIPT_ENTRY, 2},
      {"refinement from the wrong bit", with({{{0, 1, 2}, 0, 0, 1, 0}}),
       ERR_INVALID_PROGRESSIVE_SCRIPT_ENTRY, 2},
      {"full refinement chain",
       with({{{0, 1, 2}, 0, 0, 2, 1}, {{0, 1, 2}, 0, 0, 1, 0}, {{1}, 1, 63, 0, 1}, {{1}, 1, 63, 1, 0}}), 0, 0},
      {"AC refinement of unsent coefficients", with({{{1}, 1, 63, 1, 0}}),
       ERR_INVALID_PROGRESSIVE_SCRIPT_ENTRY, 2},
      {"first DC scan with Ah", {{{0, 1, 2}, 0, 0, 1, 0}}, ERR_INVALID_PROGRESSIVE_SCRIPT_ENTRY, 1},
      {"DC scan with AC", with({{{0}, 0, 5, 0, 0}}), ERR_INVALID_PROGRESSIVE_SCRIPT_ENTRY, 2},
      {"AC scan of two components", with({{{0, 1}, 1, 5, 0, 0}}), ERR_INVALID_PROGRESSIVE_SCRIPT_ENTRY, 2},
      {"Ss 64", with({{{0}, 64, 64, 0, 0}}), ERR_INVALID_PROGRESSIVE_SCRIPT_ENTRY, 2},
      {"Se below Ss", with({{{0}, 5, 4, 0, 0}}), ERR_INVALID_PROGRESSIVE_SCRIPT_ENTRY, 2},
      {"Se 64", with({{{0}, 1, 64, 0, 0}}), ERR_INVALID_PROGRESSIVE_SCRIPT_ENTRY, 2},
      {"negative Al", with({{{0}, 1, 5, 0, -1}}), ERR_INVALID_PROGRESSIVE_SCRIPT_ENTRY, 2},
      {"Al at the bound", with({{{0}, 1, 5, 0, bit_limit}}), 0, 0},
      {"Al above the bound", with({{{0}, 1, 5, 0, bit_limit + 1}}), ERR_INVALID_PROGRESSIVE_SCRIPT_ENTRY, 2},
      {"a component without DC", {{{0, 1}, 0, 0, 0, 0}}, ERR_SCRIPT_NOT_ALL_DATA, 0},
      {"AC coefficients may stay unsent", with({{{2}, 1, 63, 0, 0}}), 0, 0},
  };
  for (const ScriptCase &c : cases) RunScript(c);
}

TEST(ScanScript, SmallBlocksDropAndCutEntries) {
  CompressFixture f;
  f.SetImage(16, 16, 1, colorspace_grayscale);
  f.Defaults();
  f.object.block_size = 4;
  // The library edits this array directly, so it cannot be const. A 4x4 block has the coefficients
  // 0 to 15, and the entries cover the three possible outcomes: kept, cut and dropped.
  jpeg_scan_record script[4] = {{1, {0}, 0, 0, 0, 1},
                                {1, {0}, 1, 63, 0, 1},
                                {1, {0}, 16, 63, 1, 0},
                                {1, {0}, 0, 0, 1, 0}};
  f.object.scan_script = script;
  f.object.scan_count = 4;
  f.MasterSetUp();
  // Entry 3 (Ss 16) codes only coefficients a 4x4 block lacks and is
  // dropped; entry 2 gets Se 15; the array is compacted in place.
  ASSERT_EQ(f.object.scan_count, 3);
  EXPECT_EQ(script[0].Se, 0);
  EXPECT_EQ(script[1].Ss, 1);
  EXPECT_EQ(script[1].Se, 15);
  EXPECT_EQ(script[2].Ss, 0);
  EXPECT_EQ(script[2].Ah, 1);
  EXPECT_TRUE(f.object.progressive_frame);

  // The reduced progressive script serves the next image as it is.
  jpeg_abort_compress(&f.object);
  // Runs on the output of the first setup: three entries, with the first still ending at Se 0,
  // which marks the script as progressive. Reducing it again must change nothing.
  f.MasterSetUp();
  EXPECT_EQ(f.object.scan_count, 3);
  EXPECT_TRUE(f.object.progressive_frame);
}

// A sequential script is left as it is at every block size: its scans code
// every coefficient of the block whatever their Se, and an Se other than 63
// would make the script read as progressive for the next image.
TEST(ScanScript, SmallBlocksKeepASequentialScriptForTheNextImage) {
  // Sizes below 8, where a progressive script would have its Se values cut.
  for (int block_size : {1, 2, 4, 7}) {
    SCOPED_TRACE("block size " + std::to_string(block_size));
    CompressFixture f;
    f.SetImage(16, 16, 3, colorspace_ycbcr);
    f.Defaults();
    f.object.block_size = block_size;
    jpeg_scan_record sequential[2] = {{1, {0}, 0, 63, 0, 0}, {2, {1, 2}, 0, 63, 0, 0}};
    f.object.scan_script = sequential;
    f.object.scan_count = 2;
    // The second round sees whatever the first left in the array, so a changed Se would turn up
    // there as a progressive frame.
    for (int image = 0; image < 2; ++image) {
      f.MasterSetUp();
      EXPECT_FALSE(f.object.progressive_frame);
      EXPECT_EQ(f.object.scan_count, 2);
      EXPECT_EQ(sequential[0].Se, 63);
      EXPECT_EQ(sequential[1].Se, 63);
      jpeg_abort_compress(&f.object);
    }
  }
}

// ---- Passes, with stand-in modules ---------------------------------------------

std::vector<std::string> EncoderStarts(const std::vector<std::string> &log) {
  // Keeps the starts of the entropy encoder in order. rfind with position 0 tests for a prefix,
  // and the colon keeps "enc-finish" out. "enc:1" is a pass that gathers statistics, "enc:0" one
  // that writes output.
  std::vector<std::string> starts;
  for (const std::string &w : log)
    if (w.rfind("enc:", 0) == 0) starts.push_back(w);
  return starts;
}

int Count(const std::vector<std::string> &log, const std::string &word) {
  int n = 0;
  // The comparison yields 0 or 1, so n counts exact matches of the whole word.
  for (const std::string &w : log) n += w == word;
  return n;
}

TEST(Passes, SingleScanStartsEveryModuleOnce) {
  CompressFixture f;
  f.SetImage(17, 13, 3, colorspace_rgb);
  f.Defaults();
  f.UseSink();
  f.StartWithStandIns();
  // With one scan and no optimisation a single pass does everything: the input modules start
  // first, then the encoder writes output directly and coef:0 stores nothing for later.
  EXPECT_EQ(f.pipeline.log, (std::vector<std::string>{"cc", "ds", "prep:0", "fdct", "enc:0", "coef:0",
                                                     "main:0"}));
  // The headers wait until the first rows arrive, which leaves the host time to write its own
  // markers after the start.
  EXPECT_TRUE(f.object.master_control->pass_startup_pending);
  EXPECT_TRUE(f.object.master_control->final_pass);
  EXPECT_EQ(f.object.state, state_compress_scanning);

  // Interleaved geometry of the scan.
  const jpeg_compress_object &o = f.object;
  EXPECT_EQ(o.scan_component_count, 3);
  EXPECT_EQ(o.mcu_columns, 2u);
  EXPECT_EQ(o.mcu_rows, 1u);
  EXPECT_EQ(o.blocks_per_mcu, 6);
  // Four luminance blocks from the 2x2 sampling, then one for each chroma component.
  const int expected_blocks[6] = {0, 0, 0, 0, 1, 2};
  for (int b = 0; b < 6; ++b) EXPECT_EQ(o.mcu_block_component[b], expected_blocks[b]);
  EXPECT_EQ(o.components[0].mcu_component_blocks, 4);
  EXPECT_EQ(o.components[0].mcu_sample_columns, 16);
  EXPECT_EQ(o.components[0].last_mcu_block_columns, 1);  // 3 block columns, 2 per MCU
  EXPECT_EQ(o.components[0].last_mcu_block_rows, 2);
  EXPECT_EQ(o.components[1].mcu_sample_columns, 16);  // one 16x16 DCT block
  EXPECT_EQ(o.Ss, 0);
  EXPECT_EQ(o.Se, 63);

  // The first rows write the headers; finishing writes only EOI.
  JPEG_EXPECT_NO_ERROR(f.trap, f.object.master_control->pass_startup(&f.object));
  f.object.scanlines_transferred = f.object.image_rows;
  f.pipeline.log.clear();
  JPEG_EXPECT_NO_ERROR(f.trap, jpeg_finish_compress(&f.object));
  EXPECT_EQ(f.pipeline.log, (std::vector<std::string>{"enc-finish"}));
  EXPECT_EQ(f.object.state, state_compress_idle);
  EXPECT_EQ(f.sink.terms, 1);
  const std::vector<Segment> segments = SplitSegments(f.sink.bytes);
  EXPECT_EQ(segments.front().code, 0xd8);
  EXPECT_EQ(segments.back().code, 0xd9);
}

// In a scan of one component an MCU is a single block, whatever the sampling factors, and the scan
// covers just the blocks that hold image samples. The test walks through two passes to see the
// geometry change from luminance to chroma.
TEST(Passes, NonInterleavedScanGeometry) {
  CompressFixture f;
  f.SetImage(17, 13, 3, colorspace_rgb);
  f.Defaults();
  f.object.downscale_by_fdct = 0;
  f.object.components[0].h_sampling = 1;
  f.object.components[0].v_sampling = 2;
  jpeg_scan_record script[3] = {{1, {0}, 0, 63, 0, 0}, {1, {1}, 0, 63, 0, 0}, {1, {2}, 0, 63, 0, 0}};
  f.object.scan_script = script;
  f.object.scan_count = 3;
  // Huffman optimisation would put a statistics pass between the scans, and the next pass would no
  // longer be the chroma scan.
  f.object.arithmetic_coding = 1;  // no optimisation pass in between
  f.UseSink();
  f.StartWithStandIns();
  // Luminance 1x2 of max 1x2: 17 x 13 gives 3 x 2 blocks.
  const jpeg_component_record &luma = f.object.components[0];
  EXPECT_EQ(f.object.mcu_columns, 3u);
  EXPECT_EQ(f.object.mcu_rows, 2u);
  EXPECT_EQ(f.object.blocks_per_mcu, 1);
  EXPECT_EQ(luma.mcu_component_blocks, 1);
  EXPECT_EQ(luma.mcu_sample_columns, 8);
  EXPECT_EQ(luma.last_mcu_block_rows, 2);  // 2 block rows mod 2 is 0: a full iMCU row
  // The chroma scan, in the next pass.
  JPEG_EXPECT_NO_ERROR(f.trap, f.object.master_control->pass_startup(&f.object));
  JPEG_EXPECT_NO_ERROR(f.trap, f.object.master_control->finish_pass(&f.object));
  // finish_pass moves the controller on to the next scan and prepare_for_pass then loads that
  // scan's geometry, so the order is fixed.
  JPEG_EXPECT_NO_ERROR(f.trap, f.object.master_control->prepare_for_pass(&f.object));
  const jpeg_component_record &chroma = f.object.components[1];
  // The scan refers to the component record itself, not to a copy, so per-scan fields such as
  // last_mcu_block_rows appear in components.
  EXPECT_EQ(f.object.scan_components[0], &chroma);
  EXPECT_EQ(f.object.mcu_columns, chroma.block_columns);
  EXPECT_EQ(f.object.mcu_rows, chroma.block_rows);
  EXPECT_EQ(chroma.block_rows, 1u);
  // With 13 rows and 2:1 vertical sampling chroma has one block row, and its factor of 1 makes
  // that a full last row.
  EXPECT_EQ(chroma.last_mcu_block_rows, 1);
}

// An interleaved MCU may hold at most 10 blocks. The third component stays 1x1, so the cases give
// 8 + 1 + 1 = 10, accepted, 8 + 4 + 1 = 13, refused, and 4 + 4 + 1 = 9, accepted.
TEST(Passes, InterleavedScansOfUpToTenBlocks) {
  struct Case {
    int h0, v0, h1, v1;
    bool accepted;
  };
  for (const Case &c : {Case{4, 2, 1, 1, true}, Case{4, 2, 2, 2, false}, Case{2, 2, 2, 2, true}}) {
    CompressFixture f;
    f.SetImage(64, 64, 3, colorspace_rgb);
    f.Defaults();
    f.object.components[0].h_sampling = c.h0;
    f.object.components[0].v_sampling = c.v0;
    f.object.components[1].h_sampling = c.h1;
    f.object.components[1].v_sampling = c.v1;
    f.UseSink();
    if (c.accepted) {
      f.StartWithStandIns();
      EXPECT_EQ(f.object.blocks_per_mcu, c.h0 * c.v0 + c.h1 * c.v1 + 1);
    } else {
      JPEG_EXPECT_ERROR(f.trap, f.StartSteps(), ERR_SAMPLING_FACTORS_TOO_LARGE);
    }
  }
  // Without a script every component is in the one scan: at most four.
  CompressFixture g;
  // Five components pass the limit of 10 for the image but not the limit of four for a scan, and
  // the error reports both the count and that limit.
  g.SetImage(16, 16, 5, colorspace_unknown);
  g.Defaults();
  g.UseSink();
  JPEG_EXPECT_ERROR(g.trap, g.StartSteps(), ERR_TOO_MANY_COLOR_COMPONENTS);
  EXPECT_EQ(g.trap.params[0], 5);
  EXPECT_EQ(g.trap.params[1], 4);
}

// The interval is restart rows times the MCUs in a row of the scan, capped at 65535. At 32000
// columns and block size 8 a row has 4000 MCUs, so three rows give 12000. With INT_MAX rows the
// product needs more than 32 bits before the cap is applied.
TEST(Passes, RestartRowsGiveTheIntervalPerScan) {
  struct Case {
    uint32_t columns;
    int block_size;
    int restart_rows;
    uint32_t interval;
  };
  const Case cases[] = {
      {32000, 8, 1, 4000},        // 4000 MCUs wide
      {32000, 8, 3, 12000},
      {40000, 1, 2, 65535},       // 80000 MCUs capped to the 16-bit field
      {32000, 8, INT_MAX, 65535}, // no 32-bit wrap of the product
      {32000, 8, 0, 77},          // the host's interval stays
  };
  for (const Case &c : cases) {
    CompressFixture f;
    f.SetImage(c.columns, 8, 1, colorspace_grayscale);
    f.Defaults();
    f.object.block_size = c.block_size;
    f.object.restart_rows = c.restart_rows;
    // A value that none of the computed cases produces, so the last row shows that zero restart
    // rows leave it untouched.
    f.object.restart_interval = 77;
    f.UseSink(4096);
    f.StartWithStandIns();
    EXPECT_EQ(f.object.restart_interval, c.interval) << c.columns << " rows " << c.restart_rows;
  }
}

// Runs a whole compression with stand-ins: start, the headers as the first
// rows would write them, then jpeg_finish_compress.
void RunAllPasses(CompressFixture &f) {
  f.UseSink(64);
  f.StartWithStandIns();
  // When the first pass gathers statistics, no headers are due yet; the output pass writes them
  // later and this step is skipped.
  if (f.object.master_control->pass_startup_pending)
    JPEG_EXPECT_NO_ERROR(f.trap, f.object.master_control->pass_startup(&f.object));
  // Lets jpeg_finish_compress accept the image; it then finishes the main pass and runs the
  // remaining ones from the stored coefficients.
  f.object.scanlines_transferred = f.object.image_rows;
  JPEG_EXPECT_NO_ERROR(f.trap, jpeg_finish_compress(&f.object));
  EXPECT_EQ(f.object.state, state_compress_idle);
}

TEST(Passes, OptimisedSingleScan) {
  CompressFixture f;
  f.SetImage(16, 16, 1, colorspace_grayscale);
  f.Defaults();
  f.object.arithmetic_coding = 0;
  f.object.optimize_huffman = 1;
  jpeg_progress_monitor monitor = {};
  // An empty callback is enough: the test reads the counters, but the library calls through this
  // pointer, so it must be set.
  monitor.on_progress = [](jpeg_common_object *) {};
  f.object.monitor = &monitor;
  RunAllPasses(f);
  // Statistics pass storing coefficients, then the output pass from them.
  EXPECT_EQ(f.pipeline.log,
            (std::vector<std::string>{"cc", "ds", "prep:0", "fdct", "enc:1", "coef:3", "main:0",
                                      "enc-finish", "enc:0", "coef:2", "data", "data", "enc-finish"}));
  // passes_done is the number of passes before the current one, so it ends one short of the total.
  // The unit count behaves the same way: the two "data" entries are iMCU rows 0 and 1, and the
  // last report is 1 of 2.
  EXPECT_EQ(monitor.passes_total, 2);
  EXPECT_EQ(monitor.passes_done, 1);
  EXPECT_EQ(monitor.units_total, 2);  // iMCU rows of the output pass
  EXPECT_EQ(monitor.units_done, 1);
  // SOI, APP0, one quantization table, the frame header, the DC and AC Huffman tables, the scan
  // and EOI. Baseline frames are limited to 8-bit samples, so the 12-bit build writes SOF1 instead
  // of SOF0.
  EXPECT_EQ(SegmentCodes(SplitSegments(f.sink.bytes)),
            (std::vector<int>{0xd8, 0xe0, 0xdb, jpeg_sample_bits == 8 ? 0xc0 : 0xc1, 0xc4, 0xc4,
                              0xda, 0xd9}));
}

// DC refinement sends one raw bit per block and needs no Huffman table, so there is nothing to
// gather for it. optimize_huffman is not set here; the setup turns it on for progressive Huffman
// coding.
TEST(Passes, ProgressiveHuffmanSkipsTheGatherPassOfDcRefinement) {
  CompressFixture f;
  f.SetImage(16, 8, 1, colorspace_grayscale);
  f.Defaults();
  f.object.arithmetic_coding = 0;
  JPEG_EXPECT_NO_ERROR(f.trap, jpeg_simple_progression(&f.object));
  jpeg_progress_monitor monitor = {};
  monitor.on_progress = [](jpeg_common_object *) {};
  f.object.monitor = &monitor;
  RunAllPasses(f);
  // 6 scans, optimised: main (statistics of scan 1), output 1, then gather
  // and output for scans 2..6, without the gather pass of scan 5 (DC
  // refinement): 2 x 6 - 1 passes.
  EXPECT_EQ(EncoderStarts(f.pipeline.log),
            (std::vector<std::string>{"enc:1", "enc:0", "enc:1", "enc:0", "enc:1", "enc:0", "enc:1",
                                      "enc:0", "enc:0", "enc:1", "enc:0"}));
  EXPECT_EQ(Count(f.pipeline.log, "enc-finish"), 11);
  // The total is fixed at two passes for each of the 6 scans. The skipped gather pass still
  // advances the counter, so the last pass has index 11 although just 11 passes ran.
  EXPECT_EQ(monitor.passes_total, 12);
  EXPECT_EQ(monitor.passes_done, 11);
  const std::vector<Segment> segments = SplitSegments(f.sink.bytes);
  int scans = 0;
  for (const Segment &s : segments) scans += s.code == 0xda;
  EXPECT_EQ(scans, 6);
  // The fourth segment, after SOI, APP0 and the quantization table, is the progressive frame
  // header SOF2.
  EXPECT_EQ(segments[3].code, 0xc2);
}

// The arithmetic coder adapts as it goes and needs no statistics pass, so the ten scans of the
// YCbCr script take ten passes. The first stores the coefficients as well as coding its scan.
TEST(Passes, ProgressiveArithmeticHasOnePassPerScan) {
  CompressFixture f;
  f.SetImage(16, 16, 3, colorspace_rgb);
  f.Defaults();
  f.object.arithmetic_coding = 1;
  JPEG_EXPECT_NO_ERROR(f.trap, jpeg_simple_progression(&f.object));
  RunAllPasses(f);
  EXPECT_EQ(EncoderStarts(f.pipeline.log), std::vector<std::string>(10, "enc:0"));
  // Index 5 follows cc, ds, prep, fdct and enc in the order the modules start.
  EXPECT_EQ(f.pipeline.log[5], "coef:3");  // the main pass stores the coefficients
  const std::vector<int> codes = SegmentCodes(SplitSegments(f.sink.bytes));
  int scans = 0, dacs = 0;
  for (int code : codes) {
    scans += code == 0xda;
    dacs += code == 0xcc;
  }
  EXPECT_EQ(scans, 10);
  EXPECT_EQ(dacs, 9);  // every scan but the DC refinement uses a conditioning table
  // Colour has two quantization tables, so the frame header, here the arithmetic progressive
  // SOF10, comes one place later than in the grayscale test.
  EXPECT_EQ(codes[4], 0xca);
}

TEST(Passes, TranscodingStartsWithoutAMainPass) {
  for (bool optimize : {false, true}) {
    CompressFixture f;
    f.SetImage(16, 16, 1, colorspace_grayscale);
    f.Defaults();
    f.object.arithmetic_coding = 0;
    f.object.optimize_huffman = optimize;
    // The coded size is set directly, as jinit_c_master_control is called here without
    // jpeg_calc_jpeg_dimensions before it.
    f.object.coded_columns = 16;
    f.object.coded_rows = 16;
    f.UseSink(64);
    f.pipeline.Install(&f.object);
    f.sink.Init(&f.object);
    JPEG_EXPECT_NO_ERROR(f.trap, {
      jinit_c_master_control(&f.object, 1);
      jinit_marker_writer(&f.object);
      f.object.master_control->prepare_for_pass(&f.object);
    });
    // Coefficients already exist, so the input modules do not appear in the log and coef:2 reads
    // from storage at once. With optimisation the first pass gathers statistics, writes no byte
    // and leaves an output pass to follow.
    if (optimize) {
      EXPECT_EQ(f.pipeline.log, (std::vector<std::string>{"enc:1", "coef:2"}));
      EXPECT_TRUE(f.sink.bytes.empty());
      EXPECT_FALSE(f.object.master_control->final_pass);
    } else {
      EXPECT_EQ(f.pipeline.log, (std::vector<std::string>{"enc:0", "coef:2"}));
      EXPECT_TRUE(f.object.master_control->final_pass);
      // Closes the destination so that its bytes are complete before they are split. The list
      // starts at the quantization table, with no SOI, because prepare_for_pass writes just the
      // frame and scan headers.
      f.sink.Term(&f.object);
      EXPECT_EQ(SegmentCodes(SplitSegments(f.sink.bytes)),
                (std::vector<int>{0xdb, jpeg_sample_bits == 8 ? 0xc0 : 0xc1, 0xc4, 0xc4, 0xda}));
    }
    // No first rows will arrive to trigger a delayed header, so transcoding must not leave one
    // pending.
    EXPECT_FALSE(f.object.master_control->pass_startup_pending);
  }
}

}  // namespace
