// The public header compiles as C and as C++ with one layout of every record,
// and its build constants follow jpeg_sample_bits.
#include <gtest/gtest.h>

#include <cstddef>

#include "dctcodec.h"
#include "header_layout.h"

// Defined in header_c.c, where the C compiler filled them in. Their bounds are unknown here, so
// the tests take their loop counts from the C++ tables; the closing 0 of each C array lies past
// those counts and is not compared.
extern "C" size_t dctcodec_c_record_sizes[];
extern "C" size_t dctcodec_c_field_offsets[];
extern "C" int dctcodec_c_uses_interface(void);

namespace {

// Keeps the source text of the entry beside its value, so a failing comparison can name the record
// or field.
#define RECORD_CASE(type) {#type, sizeof(type)},
#define FIELD_CASE(type, field) {#type "." #field, offsetof(type, field)},

struct LayoutCase {
  const char *name;
  size_t value;
};

const LayoutCase kRecordSizes[] = {DCTCODEC_LAYOUT_RECORDS(RECORD_CASE)};
const LayoutCase kFieldOffsets[] = {DCTCODEC_LAYOUT_FIELDS(FIELD_CASE)};

// Index i means the same type in both arrays because both expand DCTCODEC_LAYOUT_RECORDS in order.
TEST(PublicHeader, RecordSizesAgreeBetweenCAndCxx) {
  for (size_t i = 0; i < sizeof(kRecordSizes) / sizeof(kRecordSizes[0]); ++i)
    EXPECT_EQ(kRecordSizes[i].value, dctcodec_c_record_sizes[i]) << kRecordSizes[i].name;
}

TEST(PublicHeader, FieldOffsetsAgreeBetweenCAndCxx) {
  for (size_t i = 0; i < sizeof(kFieldOffsets) / sizeof(kFieldOffsets[0]); ++i)
    EXPECT_EQ(kFieldOffsets[i].value, dctcodec_c_field_offsets[i]) << kFieldOffsets[i].name;
}

TEST(PublicHeader, CHostSeesTheSameConstants) {
  // The first 1 is the C side's (jpeg_boolean)1, the last its test that jpeg_natural_order has a
  // size above 0.
  EXPECT_EQ(dctcodec_c_uses_interface(),
            state_compress_idle + jpeg_sample_max + 1 + ERR_IMPROPER_CALL_STATE + 1);
}

TEST(PublicHeader, FixedWidthsOfThisPlatform) {
  EXPECT_EQ(sizeof(jpeg_boolean), 4u);
  EXPECT_EQ(sizeof(jpeg_coef), 2u);
  // 64 coefficients of 2 bytes each.
  EXPECT_EQ(sizeof(jpeg_coef_block), 128u);
  EXPECT_EQ(sizeof(jpeg_scan_record), 9 * 4u);
  // sizeof does not evaluate its operand, so the null pointer is not dereferenced.
  EXPECT_EQ(sizeof(((jpeg_error_manager *)nullptr)->message_params), 80u);
  EXPECT_EQ(ERR_IMPROPER_CALL_STATE, 21);
  EXPECT_EQ(WARN_TOO_MANY_SCANLINES, 126);
  EXPECT_EQ(jpeg_last_message_code, 126);
}

TEST(BuildConstants, FollowTheSampleWidth) {
  // With 8 bits these come to 255, 128, 1280 and 256; with 12 bits to 4095, 2048, 20480 and 4096.
  EXPECT_EQ(jpeg_sample_max, (1 << jpeg_sample_bits) - 1);
  EXPECT_EQ(jpeg_sample_center, 1 << (jpeg_sample_bits - 1));
  EXPECT_EQ(sample_range_table_size, 5 * (jpeg_sample_max + 1));
  EXPECT_EQ(max_colormap_colors, jpeg_sample_max + 1);
#if jpeg_sample_bits == 8
  EXPECT_EQ(sizeof(jpeg_sample), 1u);
  // Converting -1 gives 255 in an unsigned one-byte sample, while the signed sample of the other
  // branch keeps -1.
  EXPECT_TRUE(static_cast<jpeg_sample>(-1) > 0);  // unsigned
  EXPECT_EQ(sample_range_table_size, 1280);
  // The mask is twice the centre less one: 2 * 512 - 1 = 1023, and in the other branch 2 * 8192 -
  // 1 = 16383.
  EXPECT_EQ(idct_range_center, 512);
  EXPECT_EQ(idct_range_mask, 1023);
  EXPECT_EQ(dct_pass1_bits, 2);
  EXPECT_EQ(fast_idct_mult_bits, 2);
  EXPECT_EQ(coef_magnitude_bits, 10);
  EXPECT_EQ(sizeof(dct_work_value), 4u);
  EXPECT_EQ(sizeof(fast_idct_multiplier), 4u);
  EXPECT_EQ(sizeof(fs_error_value), 2u);
#else
  EXPECT_EQ(sizeof(jpeg_sample), 2u);
  EXPECT_TRUE(static_cast<jpeg_sample>(-1) < 0);  // signed
  EXPECT_EQ(sample_range_table_size, 20480);
  EXPECT_EQ(idct_range_center, 8192);
  EXPECT_EQ(idct_range_mask, 16383);
  EXPECT_EQ(dct_pass1_bits, 1);
  EXPECT_EQ(fast_idct_mult_bits, 13);
  EXPECT_EQ(coef_magnitude_bits, 14);
  EXPECT_EQ(sizeof(dct_work_value), 8u);
  EXPECT_EQ(sizeof(fast_idct_multiplier), 8u);
  EXPECT_EQ(sizeof(fs_error_value), 8u);
#endif
}

}  // namespace
