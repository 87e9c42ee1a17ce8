// Compression parameters: defaults, colour spaces, quantization tables from a
// quality or a percentage, and the standard progressive scripts.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "compress_object_support.h"

namespace {

// T.81 Annex K, Tables K.1 and K.2, natural order.
const unsigned int kLuminance[64] = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
// Both tables are laid out row by row, so index i is row i / 8, column i % 8. The tests compare
// stored tables at the same index, so a stored table must not be in zigzag order.
const unsigned int kChrominance[64] = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
    24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// Below 50 the expected percentage is 5000 / quality with integer division, so 49 gives 102. From
// 50 up it is 200 - 2 * quality, so 75 gives 50 and 100 gives 0.
TEST(QualityScaling, GivesThePercentage) {
  // Qualities outside 1 to 100 count as the nearest end. Zero therefore gives 5000 like quality 1
  // and never becomes a divisor, and INT_MIN and INT_MAX give the same results as 1 and 100.
  const struct {
    int quality, percentage;
  } cases[] = {{-7, 5000}, {0, 5000}, {1, 5000}, {25, 200}, {49, 102}, {50, 100},
               {75, 50},   {100, 0},  {150, 0},  {INT_MIN, 5000}, {INT_MAX, 0}};
  for (const auto &c : cases)
    EXPECT_EQ(jpeg_quality_scaling(c.quality), c.percentage) << "quality " << c.quality;
}

TEST(QuantTables, DefaultsAreQuality75WithBaselineForced) {
  CompressFixture f;
  f.SetImage(8, 8, 3, colorspace_rgb);
  f.Defaults();
  // The ASSERT forms leave the test at once on a null slot, because the loops below dereference
  // both tables.
  ASSERT_NE(f.object.quant_tables[0], nullptr);
  ASSERT_NE(f.object.quant_tables[1], nullptr);
  EXPECT_EQ(f.object.quant_tables[2], nullptr);
  EXPECT_EQ(f.object.quant_tables[3], nullptr);
  // Worked out by hand at 50 percent: 16 gives (16 x 50 + 50) / 100 = 8, 11 gives 6 and 10 gives
  // 5. These literals don't depend on the basic tables above, so a typing slip there can't hide an
  // error in the first row.
  const uint16_t luminance_row[8] = {8, 6, 5, 8, 12, 20, 26, 31};
  const uint16_t chrominance_row[8] = {9, 9, 12, 24, 50, 50, 50, 50};
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(f.object.quant_tables[0]->values[i], luminance_row[i]) << i;
    EXPECT_EQ(f.object.quant_tables[1]->values[i], chrominance_row[i]) << i;
  }
  // 50 percent of each basic value, rounded half up.
  for (int i = 0; i < 64; ++i) {
    EXPECT_EQ(f.object.quant_tables[0]->values[i], (kLuminance[i] + 1) / 2) << i;
    EXPECT_EQ(f.object.quant_tables[1]->values[i], (kChrominance[i] + 1) / 2) << i;
  }
  EXPECT_FALSE(f.object.quant_tables[0]->already_written);
}

// Quality 100 means 0 percent, which would make every entry 0. The lower limit raises each to 1,
// since a quantizer step of 0 can't be divided by.
TEST(QuantTables, QualityExtremes) {
  CompressFixture f;
  f.SetImage(8, 8, 1, colorspace_grayscale);
  f.Defaults();
  JPEG_EXPECT_NO_ERROR(f.trap, jpeg_set_quality(&f.object, 100, 1));
  for (int i = 0; i < 64; ++i) {
    EXPECT_EQ(f.object.quant_tables[0]->values[i], 1) << i;
    // Slot 1 is filled although a grayscale image has no component that uses it. Setting the
    // quality writes both standard tables whatever the colour space.
    EXPECT_EQ(f.object.quant_tables[1]->values[i], 1) << i;
  }
  JPEG_EXPECT_NO_ERROR(f.trap, jpeg_set_quality(&f.object, 1, 1));
  // Quality 1 multiplies by 50. The smallest luminance entry, 10, already becomes 500, so with
  // baseline forced every entry ends at the 8-bit limit of 255.
  for (int i = 0; i < 64; ++i) EXPECT_EQ(f.object.quant_tables[0]->values[i], 255) << i;
  // With the last argument 0 the 255 limit is off and the products are kept. All of them stay
  // below the other limit, 32767, so the loop can expect exact multiples.
  JPEG_EXPECT_NO_ERROR(f.trap, jpeg_set_quality(&f.object, 1, 0));
  int largest = 0;
  for (int i = 0; i < 64; ++i) {
    EXPECT_EQ(f.object.quant_tables[0]->values[i], kLuminance[i] * 50) << i;
    if (f.object.quant_tables[0]->values[i] > largest) largest = f.object.quant_tables[0]->values[i];
  }
  EXPECT_EQ(largest, 6050);  // K.1's largest value, 121, times 50
}

TEST(QuantTables, ValueRuleClampsWithoutWrapping) {
  CompressFixture f;
  f.SetImage(8, 8, 1, colorspace_grayscale);
  f.Defaults();
  // Row 6, column 5. The assertion below ties this position to the table, so an edit to the table
  // fails here and not in the clamping check.
  const int index_of_121 = 6 * 8 + 5;
  ASSERT_EQ(kLuminance[index_of_121], 121u);
  JPEG_EXPECT_NO_ERROR(f.trap, jpeg_set_linear_quality(&f.object, 30000, 0));
  // 121 at 30000 percent is 36300. That would still fit in a uint16_t, so this shows that the
  // upper limit is 32767, not the range of the field.
  EXPECT_EQ(f.object.quant_tables[0]->values[index_of_121], 32767);
  EXPECT_EQ(f.object.quant_tables[0]->values[0], 4800);  // (16 x 30000 + 50) / 100

  // One call and its result: the same basic value goes in all 64 entries and is scaled by the
  // percentage. With baseline set the result lies in 1 to 255, otherwise in 1 to 32767.
  struct Case {
    unsigned int basic;
    int percentage;
    bool baseline;
    uint16_t value;
  };
  // The rows with UINT_MAX and INT_MAX or INT_MIN have products that need 64 bits; in 32 bits they
  // would wrap and could land inside the limits. Negative and zero results rise to 1. The pair 149
  // and 150 marks the rounding step: (149 + 50) / 100 is 1, (150 + 50) / 100 is 2.
  const Case cases[] = {
      {16, 30000, false, 4800},       {121, 30000, false, 32767},
      {16, -50, false, 1},            {16, INT_MIN, false, 1},
      {16, INT_MAX, false, 32767},    {16, INT_MAX, true, 255},
      {UINT_MAX, INT_MAX, false, 32767}, {UINT_MAX, INT_MIN, false, 1},
      {UINT_MAX, 1, false, 32767},    {0, 100, false, 1},
      {1, 149, false, 1},             {1, 150, false, 2},
      {300, 100, true, 255},          {300, 100, false, 300},
  };
  for (const Case &c : cases) {
    unsigned int basic[64];
    for (unsigned int &v : basic) v = c.basic;
    // Slot 2 is empty after the defaults, so the first case allocates its table and the later ones
    // overwrite it. Each case must therefore replace what the one before left.
    JPEG_EXPECT_NO_ERROR(f.trap, jpeg_add_quant_table(&f.object, 2, basic, c.percentage, c.baseline));
    // All 64 inputs are equal, so one index stands for the table; 17 has no special meaning.
    EXPECT_EQ(f.object.quant_tables[2]->values[17], c.value)
        << c.basic << " at " << c.percentage << "% baseline " << c.baseline;
  }
}

TEST(QuantTables, AddTableAllocatesOnceAndMarksNotWritten) {
  CompressFixture f;
  f.SetImage(8, 8, 1, colorspace_grayscale);
  f.Defaults();
  jpeg_quant_table *table = f.object.quant_tables[0];
  // Set by hand to imitate a table that has already gone out, so that the call below has something
  // to clear. New values under a set flag would look as if they had been written.
  table->already_written = 1;
  JPEG_EXPECT_NO_ERROR(f.trap, jpeg_add_quant_table(&f.object, 0, kChrominance, 100, 1));
  // The slot keeps its old table and only the contents change, so a pointer taken earlier stays
  // valid and sees the new values.
  EXPECT_EQ(f.object.quant_tables[0], table);
  EXPECT_FALSE(table->already_written);
  EXPECT_EQ(table->values[0], 17);
  // Slot 3 is still empty here, unlike slot 0 above, so this call has to allocate the table
  // itself.
  JPEG_EXPECT_NO_ERROR(f.trap, jpeg_add_quant_table(&f.object, 3, kLuminance, 100, 1));
  ASSERT_NE(f.object.quant_tables[3], nullptr);
  EXPECT_EQ(f.object.quant_tables[3]->values[63], 99);
}

TEST(QuantTables, BadSlotIsRefused) {
  CompressFixture f;
  f.SetImage(8, 8, 1, colorspace_grayscale);
  f.Defaults();
  // There are four slots, 0 to 3, so 4 is the first bad index. The negative value checks the lower
  // bound, which a test against the upper bound alone would miss.
  for (int slot : {4, -1, 1000}) {
    JPEG_EXPECT_ERROR(f.trap, jpeg_add_quant_table(&f.object, slot, kLuminance, 100, 1),
                      ERR_BOGUS_DQT_INDEX);
    EXPECT_EQ(f.trap.params[0], slot);
  }
  // Repeated because the last slot in the loop was 1000, and the text compared below must name
  // slot 4.
  JPEG_EXPECT_ERROR(f.trap, jpeg_add_quant_table(&f.object, 4, kLuminance, 100, 1),
                    ERR_BOGUS_DQT_INDEX);
  EXPECT_STREQ(f.trap.message, "Bogus DQT index 4");
}

TEST(QuantTables, DefaultTablesUseEachSlotsScaleFactor) {
  CompressFixture f;
  f.SetImage(8, 8, 1, colorspace_grayscale);
  f.Defaults();
  // The factors are percentages, not qualities: 200 doubles the luminance table, so 16 becomes 32,
  // and 10 takes the chrominance table to a tenth, so 99 becomes (990 + 50) / 100 = 10.
  f.object.quant_scale_factors[0] = 200;
  f.object.quant_scale_factors[1] = 10;
  JPEG_EXPECT_NO_ERROR(f.trap, jpeg_default_qtables(&f.object, 0));
  EXPECT_EQ(f.object.quant_tables[0]->values[0], 32);
  EXPECT_EQ(f.object.quant_tables[1]->values[0], 2);  // (17 x 10 + 50) / 100
  EXPECT_EQ(f.object.quant_tables[1]->values[63], 10);
}

TEST(Defaults, SetEveryField) {
  CompressFixture f;
  f.SetImage(20, 10, 3, colorspace_rgb);
  // Values other than the defaults are planted before the call. Block size and the scale factor
  // must survive it; the restart interval, the Huffman flag and the scale numerator must be reset.
  f.object.block_size = 4;
  f.object.quant_scale_factors[2] = 55;
  f.object.restart_interval = 9;
  f.object.optimize_huffman = 1;
  f.object.scale_numerator = 3;
  f.Defaults();
  const jpeg_compress_object &o = f.object;
  ASSERT_NE(o.components, nullptr);
  EXPECT_EQ(o.scale_numerator, 1u);
  EXPECT_EQ(o.scale_denominator, 1u);
  EXPECT_EQ(o.sample_precision, jpeg_sample_bits);
  // The default entropy coder depends on the sample size of the build: Huffman up to 8 bits,
  // arithmetic above that.
  EXPECT_EQ(o.arithmetic_coding, jpeg_sample_bits > 8 ? 1 : 0);
  for (int slot = 0; slot < arith_table_slots; ++slot) {
    EXPECT_EQ(o.arith_dc_lower[slot], 0);
    EXPECT_EQ(o.arith_dc_upper[slot], 1);
    EXPECT_EQ(o.arith_ac_kx[slot], 5);
  }
  EXPECT_EQ(o.scan_script, nullptr);
  EXPECT_EQ(o.scan_count, 0);
  EXPECT_FALSE(o.raw_data_input);
  EXPECT_FALSE(o.optimize_huffman);
  EXPECT_FALSE(o.ccir601_sampling);
  EXPECT_TRUE(o.downscale_by_fdct);
  EXPECT_EQ(o.input_smoothing, 0);
  EXPECT_EQ(o.dct_algorithm, dct_islow);
  EXPECT_EQ(o.restart_interval, 0u);
  EXPECT_EQ(o.restart_rows, 0);
  EXPECT_EQ(o.jfif_major, 1);
  EXPECT_EQ(o.jfif_minor, 1);
  EXPECT_EQ(o.jfif_density_unit, 0);
  EXPECT_EQ(o.jfif_x_density, 1);
  EXPECT_EQ(o.jfif_y_density, 1);
  EXPECT_EQ(o.color_transform, transform_none);
  // Not touched: block size, scale factors, the image description.
  EXPECT_EQ(o.block_size, 4);
  EXPECT_EQ(o.quant_scale_factors[2], 55);
  EXPECT_EQ(o.image_columns, 20u);
  EXPECT_EQ(o.input_channels, 3);
  // RGB input makes a YCbCr stream with a JFIF marker.
  EXPECT_EQ(o.stream_colorspace, colorspace_ycbcr);
  EXPECT_EQ(o.component_count, 3);
  EXPECT_TRUE(o.emit_jfif_marker);
  EXPECT_FALSE(o.emit_adobe_marker);

  // A second call must keep the same component array, so that repeated defaults neither allocate
  // again nor leave earlier pointers stale.
  jpeg_component_record *components = o.components;
  f.Defaults();
  EXPECT_EQ(f.object.components, components);  // made once
}

TEST(Defaults, RefillOnlyHuffmanSlotsThatHoldATable) {
  CompressFixture f;
  f.SetImage(8, 8, 1, colorspace_grayscale);
  f.Defaults();
  // Defaults alone leave every Huffman slot null. Only a table that is already in a slot gets the
  // standard contents, as the second half of this test shows.
  for (int slot = 0; slot < huff_table_slots; ++slot) {
    EXPECT_EQ(f.object.dc_huff_tables[slot], nullptr);
    EXPECT_EQ(f.object.ac_huff_tables[slot], nullptr);
  }
  jpeg_huff_table *host = jpeg_alloc_huff_table(jcommon(&f.object));
  std::memset(host->code_counts, 0, sizeof host->code_counts);
  // Two codes of length 1 are plainly not the standard table, so the checks below can tell a
  // refill from a table left alone.
  host->code_counts[1] = 2;
  host->symbols[0] = 77;
  host->already_written = 1;
  f.object.dc_huff_tables[0] = host;
  f.Defaults();
  EXPECT_EQ(f.object.dc_huff_tables[0], host);  // refilled in place
  EXPECT_EQ(host->code_counts[1], 0);
  // The standard luminance DC table has no 1-bit code and one 2-bit code, for symbol 0.
  EXPECT_EQ(host->code_counts[2], 1);
  EXPECT_EQ(host->symbols[0], 0);
  EXPECT_FALSE(host->already_written);
  EXPECT_EQ(f.object.ac_huff_tables[0], nullptr);
  EXPECT_EQ(f.object.dc_huff_tables[1], nullptr);
}

// Expected values for one component: its identifier, its horizontal and vertical sampling factors,
// then the indexes of its quantization, DC and AC tables.
struct ComponentSpec {
  int id, h, v, quant, dc, ac;
};

// Only the first count entries of components are compared; the rest are zero from the short
// initializer.
struct ColorspaceCase {
  jpeg_colorspace colorspace;
  int count;
  ComponentSpec components[4];
  bool jfif, adobe;
  int jfif_major;
};

TEST(Colorspace, SetsComponentsAndMarkers) {
  // Luminance is sampled 2 x 2 and uses the tables in slot 0, while the two colour components are
  // 1 x 1 and use slot 1. In YCCK the fourth component is treated like luminance. Identifiers such
  // as 82, 71 and 66 are the character codes of R, G and B.
  const ColorspaceCase cases[] = {
      {colorspace_grayscale, 1, {{1, 1, 1, 0, 0, 0}}, true, false, 1},
      {colorspace_rgb, 3, {{82, 1, 1, 0, 0, 0}, {71, 1, 1, 0, 0, 0}, {66, 1, 1, 0, 0, 0}}, false, true, 1},
      {colorspace_ycbcr, 3, {{1, 2, 2, 0, 0, 0}, {2, 1, 1, 1, 1, 1}, {3, 1, 1, 1, 1, 1}}, true, false, 1},
      {colorspace_cmyk, 4,
       {{67, 1, 1, 0, 0, 0}, {77, 1, 1, 0, 0, 0}, {89, 1, 1, 0, 0, 0}, {75, 1, 1, 0, 0, 0}}, false, true, 1},
      {colorspace_ycck, 4,
       {{1, 2, 2, 0, 0, 0}, {2, 1, 1, 1, 1, 1}, {3, 1, 1, 1, 1, 1}, {4, 2, 2, 0, 0, 0}}, false, true, 1},
      {colorspace_rgb_jfif2, 3, {{114, 1, 1, 0, 0, 0}, {103, 1, 1, 0, 0, 0}, {98, 1, 1, 0, 0, 0}}, true, false, 2},
      {colorspace_ycc_jfif2, 3, {{1, 2, 2, 0, 0, 0}, {34, 1, 1, 1, 1, 1}, {35, 1, 1, 1, 1, 1}}, true, false, 2},
  };
  for (const ColorspaceCase &c : cases) {
    // A new object for each case, so that marker flags or a JFIF version set by one colour space
    // can't carry over to the next.
    CompressFixture f;
    f.SetImage(8, 8, 3, colorspace_rgb);
    f.Defaults();
    JPEG_EXPECT_NO_ERROR(f.trap, jpeg_set_colorspace(&f.object, c.colorspace));
    SCOPED_TRACE(c.colorspace);
    EXPECT_EQ(f.object.stream_colorspace, c.colorspace);
    EXPECT_EQ(f.object.component_count, c.count);
    EXPECT_EQ(f.object.emit_jfif_marker != 0, c.jfif);
    EXPECT_EQ(f.object.emit_adobe_marker != 0, c.adobe);
    EXPECT_EQ(f.object.jfif_major, c.jfif_major);
    for (int ci = 0; ci < c.count; ++ci) {
      const jpeg_component_record &r = f.object.components[ci];
      const ComponentSpec &s = c.components[ci];
      EXPECT_EQ(r.id, s.id) << ci;
      EXPECT_EQ(r.h_sampling, s.h) << ci;
      EXPECT_EQ(r.v_sampling, s.v) << ci;
      EXPECT_EQ(r.quant_table_index, s.quant) << ci;
      EXPECT_EQ(r.dc_table_index, s.dc) << ci;
      EXPECT_EQ(r.ac_table_index, s.ac) << ci;
    }
  }
}

TEST(Colorspace, GreenDifferenceGivesRedAndBlueTheSecondTables) {
  for (jpeg_colorspace colorspace : {colorspace_rgb, colorspace_rgb_jfif2}) {
    CompressFixture f;
    f.SetImage(8, 8, 3, colorspace_rgb);
    f.Defaults();
    // The order matters: the defaults leave the transform at none, so it is set after them, and
    // the colour space call reads it when it assigns the tables. Only the DC and AC indexes
    // change; all three components stay on quantization table 0.
    f.object.color_transform = transform_green_difference;
    JPEG_EXPECT_NO_ERROR(f.trap, jpeg_set_colorspace(&f.object, colorspace));
    const jpeg_component_record *c = f.object.components;
    EXPECT_EQ(c[0].dc_table_index, 1);
    EXPECT_EQ(c[0].ac_table_index, 1);
    EXPECT_EQ(c[1].dc_table_index, 0);
    EXPECT_EQ(c[1].ac_table_index, 0);
    EXPECT_EQ(c[2].dc_table_index, 1);
    EXPECT_EQ(c[2].ac_table_index, 1);
    for (int ci = 0; ci < 3; ++ci) EXPECT_EQ(c[ci].quant_table_index, 0);
  }
}

TEST(Colorspace, DefaultsFollowTheInputColorspace) {
  // The stream keeps the input colour space in every row but one: plain RGB becomes YCbCr. The
  // unknown space gets neither marker.
  const struct {
    jpeg_colorspace input;
    int channels;
    jpeg_colorspace stream;
    bool jfif, adobe;
  } cases[] = {
      {colorspace_unknown, 2, colorspace_unknown, false, false},
      {colorspace_grayscale, 1, colorspace_grayscale, true, false},
      {colorspace_rgb, 3, colorspace_ycbcr, true, false},
      {colorspace_ycbcr, 3, colorspace_ycbcr, true, false},
      {colorspace_cmyk, 4, colorspace_cmyk, false, true},
      {colorspace_ycck, 4, colorspace_ycck, false, true},
      {colorspace_rgb_jfif2, 3, colorspace_rgb_jfif2, true, false},
      {colorspace_ycc_jfif2, 3, colorspace_ycc_jfif2, true, false},
  };
  for (const auto &c : cases) {
    CompressFixture f;
    f.SetImage(8, 8, c.channels, c.input);
    f.Defaults();
    EXPECT_EQ(f.object.stream_colorspace, c.stream) << c.input;
    EXPECT_EQ(f.object.emit_jfif_marker != 0, c.jfif) << c.input;
    EXPECT_EQ(f.object.emit_adobe_marker != 0, c.adobe) << c.input;
  }
}

TEST(Colorspace, UnknownTakesTheInputChannels) {
  CompressFixture f;
  f.SetImage(8, 8, 10, colorspace_unknown);
  f.Defaults();
  ASSERT_EQ(f.object.component_count, 10);
  for (int ci = 0; ci < 10; ++ci) {
    // Identifiers start at 0 here and equal the index, whereas the YCbCr identifiers start at 1.
    EXPECT_EQ(f.object.components[ci].id, ci);
    EXPECT_EQ(f.object.components[ci].h_sampling, 1);
    EXPECT_EQ(f.object.components[ci].quant_table_index, 0);
  }
  for (int channels : {0, 11, -3}) {
    // The count is read from the input channels at each call, so changing the field is enough. 10
    // is the highest accepted, and the error reports the count together with that limit.
    f.object.input_channels = channels;
    JPEG_EXPECT_ERROR(f.trap, jpeg_set_colorspace(&f.object, colorspace_unknown),
                      ERR_TOO_MANY_COLOR_COMPONENTS);
    EXPECT_EQ(f.trap.params[0], channels);
    EXPECT_EQ(f.trap.params[1], 10);
  }
}

TEST(Colorspace, BogusCodesAreRefused) {
  CompressFixture f;
  f.SetImage(8, 8, 3, colorspace_rgb);
  f.Defaults();
  for (jpeg_colorspace code : {8, -1, 1000}) {
    JPEG_EXPECT_ERROR(f.trap, jpeg_set_colorspace(&f.object, code), ERR_BOGUS_JPEG_COLORSPACE);
    // The stream check judges the argument and the input check judges this field, each with its
    // own error. From the second pass on the field is already bad when the stream call runs, yet
    // that call must still report the stream error.
    f.object.input_colorspace = code;
    JPEG_EXPECT_ERROR(f.trap, jpeg_default_colorspace(&f.object), ERR_BOGUS_INPUT_COLORSPACE);
    JPEG_EXPECT_ERROR(f.trap, jpeg_set_defaults(&f.object), ERR_BOGUS_INPUT_COLORSPACE);
  }
}

TEST(Colorspace, BeforeTheDefaultsMakesTheComponents) {
  CompressFixture f;
  f.SetImage(8, 8, 3, colorspace_rgb);
  // No defaults have run yet, so this call must create the component array itself before it fills
  // it.
  JPEG_EXPECT_NO_ERROR(f.trap, jpeg_set_colorspace(&f.object, colorspace_ycbcr));
  ASSERT_NE(f.object.components, nullptr);
  EXPECT_EQ(f.object.components[1].id, 2);
}

// A scan as (components; Ss-Se; Ah; Al).
struct ScanSpec {
  // Indexes into the component array, not component identifiers.
  std::vector<int> components;
  // Ss to Se is the band of coefficients, 0 being DC. Al is the number of low bits still held back
  // after the scan and Ah the number held back before it, 0 on a first pass. Ah 2 with Al 1 thus
  // sends one more bit.
  int Ss, Se, Ah, Al;
};

// Compares the whole script in order. The counts are asserted before the loops that index by them,
// so a short script isn't read past its end. A failed assertion leaves only this helper; the
// calling test goes on.
void ExpectScript(const jpeg_compress_object &o, const std::vector<ScanSpec> &expected) {
  ASSERT_EQ(o.scan_count, static_cast<int>(expected.size()));
  for (size_t i = 0; i < expected.size(); ++i) {
    const jpeg_scan_record &s = o.scan_script[i];
    const ScanSpec &e = expected[i];
    SCOPED_TRACE("scan " + std::to_string(i + 1));
    ASSERT_EQ(s.scan_component_count, static_cast<int>(e.components.size()));
    for (size_t k = 0; k < e.components.size(); ++k) EXPECT_EQ(s.component_indexes[k], e.components[k]);
    EXPECT_EQ(s.Ss, e.Ss);
    EXPECT_EQ(s.Se, e.Se);
    EXPECT_EQ(s.Ah, e.Ah);
    EXPECT_EQ(s.Al, e.Al);
  }
}

TEST(SimpleProgression, ScanCounts) {
  // Three YCC components take a special script of 10 scans. Otherwise up to four components take 2
  // + 4n, since the two DC scans are shared: 6, 10, 14 and 18. Beyond four each component needs
  // its own DC scans, which gives 6n: 30 for five and 60 for ten. Plain RGB counts 10 because its
  // stream is YCbCr.
  const struct {
    jpeg_colorspace input;
    int channels;
    int scans;
  } cases[] = {
      {colorspace_grayscale, 1, 6},  {colorspace_unknown, 2, 10},   {colorspace_rgb, 3, 10},
      {colorspace_ycbcr, 3, 10},     {colorspace_ycc_jfif2, 3, 10}, {colorspace_rgb_jfif2, 3, 14},
      {colorspace_cmyk, 4, 18},      {colorspace_unknown, 5, 30},   {colorspace_unknown, 10, 60},
  };
  for (const auto &c : cases) {
    CompressFixture f;
    f.SetImage(8, 8, c.channels, c.input);
    f.Defaults();
    JPEG_EXPECT_NO_ERROR(f.trap, jpeg_simple_progression(&f.object));
    EXPECT_EQ(f.object.scan_count, c.scans) << c.input << " with " << c.channels;
    // The storage may be larger than the script, since it has a minimum size; a single component
    // uses 6 entries of 10.
    EXPECT_GE(f.object.script_storage_entries, c.scans);
    EXPECT_EQ(f.object.scan_script, f.object.script_storage);
    // Master control accepts every standard script as progressive.
    f.MasterSetUp();
    EXPECT_TRUE(f.object.progressive_frame);
  }
}

TEST(SimpleProgression, ThreeRgbComponentsGetTheGeneralScript) {
  CompressFixture f;
  f.SetImage(8, 8, 3, colorspace_rgb);
  f.Defaults();
  // Without this call the stream would be YCbCr, as the defaults choose, and would get the shorter
  // special script.
  JPEG_EXPECT_NO_ERROR(f.trap, jpeg_set_colorspace(&f.object, colorspace_rgb));
  JPEG_EXPECT_NO_ERROR(f.trap, jpeg_simple_progression(&f.object));
  ExpectScript(f.object, {{{0, 1, 2}, 0, 0, 0, 1},
                          {{0}, 1, 5, 0, 2}, {{1}, 1, 5, 0, 2}, {{2}, 1, 5, 0, 2},
                          {{0}, 6, 63, 0, 2}, {{1}, 6, 63, 0, 2}, {{2}, 6, 63, 0, 2},
                          {{0}, 1, 63, 2, 1}, {{1}, 1, 63, 2, 1}, {{2}, 1, 63, 2, 1},
                          {{0, 1, 2}, 0, 0, 1, 0},
                          {{0}, 1, 63, 1, 0}, {{1}, 1, 63, 1, 0}, {{2}, 1, 63, 1, 0}});
}

TEST(SimpleProgression, YccScript) {
  CompressFixture f;
  f.SetImage(8, 8, 3, colorspace_rgb);
  f.Defaults();
  JPEG_EXPECT_NO_ERROR(f.trap, jpeg_simple_progression(&f.object));
  // Luminance AC comes in two bands at Al 2 and is refined twice. The colour components send the
  // whole band 1 to 63 at Al 1 and are refined once, component 2 before component 1. That makes 2
  // DC, 4 luminance and 4 colour scans.
  ExpectScript(f.object, {{{0, 1, 2}, 0, 0, 0, 1}, {{0}, 1, 5, 0, 2}, {{2}, 1, 63, 0, 1},
                          {{1}, 1, 63, 0, 1}, {{0}, 6, 63, 0, 2}, {{0}, 1, 63, 2, 1},
                          {{0, 1, 2}, 0, 0, 1, 0}, {{2}, 1, 63, 1, 0}, {{1}, 1, 63, 1, 0},
                          {{0}, 1, 63, 1, 0}});
}

TEST(SimpleProgression, OneComponentAndFiveComponents) {
  CompressFixture f;
  f.SetImage(8, 8, 1, colorspace_grayscale);
  f.Defaults();
  JPEG_EXPECT_NO_ERROR(f.trap, jpeg_simple_progression(&f.object));
  ExpectScript(f.object, {{{0}, 0, 0, 0, 1}, {{0}, 1, 5, 0, 2}, {{0}, 6, 63, 0, 2},
                          {{0}, 1, 63, 2, 1}, {{0}, 0, 0, 1, 0}, {{0}, 1, 63, 1, 0}});

  CompressFixture g;
  g.SetImage(8, 8, 5, colorspace_unknown);
  g.Defaults();
  JPEG_EXPECT_NO_ERROR(g.trap, jpeg_simple_progression(&g.object));
  std::vector<ScanSpec> expected;
  // Each row is Ss, Se, Ah, Al for one pass. A scan can hold at most four components, so with five
  // even the DC passes are split up.
  const int bands[6][4] = {{0, 0, 0, 1}, {1, 5, 0, 2}, {6, 63, 0, 2},
                           {1, 63, 2, 1}, {0, 0, 1, 0}, {1, 63, 1, 0}};
  // The pass is the outer loop: all five components finish one pass before the next begins, which
  // gives 6 x 5 = 30 scans.
  for (const auto &b : bands)
    for (int ci = 0; ci < 5; ++ci) expected.push_back({{ci}, b[0], b[1], b[2], b[3]});
  ExpectScript(g.object, expected);
}

TEST(SimpleProgression, StorageIsReusedWhileLargeEnough) {
  CompressFixture f;
  f.SetImage(8, 8, 1, colorspace_grayscale);
  f.Defaults();
  JPEG_EXPECT_NO_ERROR(f.trap, jpeg_simple_progression(&f.object));
  jpeg_scan_record *first = f.object.script_storage;
  EXPECT_EQ(f.object.script_storage_entries, 10);  // at least 10 entries
  // Two components need 2 + 4 x 2 = 10 scans, which exactly fills the first storage, so this tests
  // the boundary at which it is still reused.
  f.object.input_channels = 2;
  JPEG_EXPECT_NO_ERROR(f.trap, jpeg_set_colorspace(&f.object, colorspace_unknown));
  JPEG_EXPECT_NO_ERROR(f.trap, jpeg_simple_progression(&f.object));  // 10 scans
  EXPECT_EQ(f.object.script_storage, first);
  // Four components need 18 scans, more than the 10 entries, so new storage is made at exactly
  // that size and the script pointer must follow it.
  f.object.input_channels = 4;
  JPEG_EXPECT_NO_ERROR(f.trap, jpeg_set_colorspace(&f.object, colorspace_unknown));
  JPEG_EXPECT_NO_ERROR(f.trap, jpeg_simple_progression(&f.object));  // 18 scans
  EXPECT_NE(f.object.script_storage, first);
  EXPECT_EQ(f.object.script_storage_entries, 18);
  EXPECT_EQ(f.object.scan_script, f.object.script_storage);
}

TEST(SimpleProgression, ImpossibleComponentCountsAreRefused) {
  CompressFixture f;
  f.SetImage(8, 8, 1, colorspace_grayscale);
  f.Defaults();
  for (int count : {0, 11, -1, INT_MAX}) {
    // Written straight into the field, because the colour space call would refuse such counts
    // first. INT_MAX would overflow if the number of scans were worked out before the range check.
    f.object.component_count = count;
    JPEG_EXPECT_ERROR(f.trap, jpeg_simple_progression(&f.object), ERR_TOO_MANY_COLOR_COMPONENTS);
    EXPECT_EQ(f.trap.params[0], count);
  }
  // Still null after all four refusals, so the count is checked before any storage is allocated.
  EXPECT_EQ(f.object.script_storage, nullptr);
}

}  // namespace
