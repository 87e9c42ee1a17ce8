// The preprocessing controller on its own: which rows each downsampling of a
// row group sees (in context mode the rows above the image are copies of row
// 0 and the groups below the last real row copies of that row), the bottom
// padding of simple mode (copies of the last downsampled row), and that the
// result does not depend on how many rows each call brings. A stand-in
// colour converter copies one component; a stand-in downsampler records the
// first sample of the rows it is given.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "module_test_support.h"

namespace {

constexpr int kGroup = 2;          // max_v_sampling: rows per row group
constexpr uint32_t kColumns = 3;   // image_columns
constexpr uint32_t kGroups = 8;    // row groups per iMCU row (min_dct_v_size)

struct PrepFixture;
PrepFixture *current = nullptr;

struct PrepFixture : ModuleFixture {
  color_converter_module converter = {};
  downsampler_module downsampler = {};
  // Per downsampling: the first sample of rows -1 .. g (context mode) or
  // 0 .. g - 1 (simple mode) of the row group, and the last real sample of
  // each of those rows, which must be the same.
  std::vector<std::vector<int>> groups;
  jpeg_sample_array output;

  static void Convert(jpeg_compress_object *object, jpeg_sample_array input_rows,
                      jpeg_sample_image output_arrays, uint32_t output_row, int row_count) {
    for (int i = 0; i < row_count; ++i)
      for (uint32_t c = 0; c < object->image_columns; ++c)
        output_arrays[0][output_row + static_cast<uint32_t>(i)][c] = input_rows[i][c];
  }
  static void Downsample(jpeg_compress_object *object, jpeg_sample_image input,
                         uint32_t input_row, jpeg_sample_image output_arrays,
                         uint32_t output_group) {
    jpeg_sample_array rows = input[0] + input_row;
    const bool context = object->downsampler->context_rows_needed != 0;
    std::vector<int> seen;
    for (int r = context ? -1 : 0; r < (context ? kGroup + 1 : kGroup); ++r) {
      EXPECT_EQ(rows[r][0], rows[r][kColumns - 1]) << "row " << r << " not a whole image row";
      seen.push_back(rows[r][0]);
    }
    current->groups.push_back(seen);
    for (int r = 0; r < kGroup; ++r)
      for (uint32_t c = 0; c < 8; ++c)
        output_arrays[0][output_group * kGroup + static_cast<uint32_t>(r)][c] = rows[r][0];
  }

  // One component sampled 2x2 (so g = 2 and a group keeps 2 rows), one
  // block wide, image rows of kColumns samples.
  PrepFixture(bool context, uint32_t image_rows) {
    current = this;
    object.component_count = 1;
    Component(0, 2, 2);
    object.components[0].block_columns = 1;
    object.max_h_sampling = object.max_v_sampling = kGroup;
    object.min_dct_h_size = object.min_dct_v_size = 8;
    object.image_columns = kColumns;
    object.image_rows = image_rows;
    converter.convert = Convert;
    object.color_converter = &converter;
    downsampler.downsample = Downsample;
    downsampler.context_rows_needed = context;
    object.downsampler = &downsampler;
    output = Rows(8, kGroup * kGroups);
  }

  // Feeds the image rows (row i holds 10 (i + 1) in every sample) in calls
  // of the given size until one iMCU row is complete.
  void Run(uint32_t rows_per_call) {
    jinit_c_prep_controller(&object, 0);
    object.prep_controller->start_pass(&object, buffer_direct);
    jpeg_sample_array image = Rows(kColumns, object.image_rows);
    for (uint32_t r = 0; r < object.image_rows; ++r)
      for (uint32_t c = 0; c < kColumns; ++c) image[r][c] = static_cast<jpeg_sample>(10 * (r + 1));
    uint32_t used = 0, filled = 0;
    while (filled < kGroups) {
      const uint32_t available = std::min(object.image_rows, used + rows_per_call);
      object.prep_controller->pre_process_data(&object, image, &used, available, &output,
                                               &filled, kGroups);
      ASSERT_EQ(used, available);
    }
    EXPECT_EQ(used, object.image_rows);
  }
  std::vector<int> OutputRows() const {
    std::vector<int> rows;
    for (uint32_t r = 0; r < kGroup * kGroups; ++r) {
      for (uint32_t c = 1; c < 8; ++c) EXPECT_EQ(output[r][c], output[r][0]) << "row " << r;
      rows.push_back(output[r][0]);
    }
    return rows;
  }
};

TEST(PrepController, ContextModeSeesCopiesAboveAndBelowTheImage) {
  // Five rows: groups (10 20), (30 40), (50 copy), then copies of row 4.
  const std::vector<std::vector<int>> want = {
      {10, 10, 20, 30}, {20, 30, 40, 50}, {40, 50, 50, 50}, {50, 50, 50, 50},
      {50, 50, 50, 50}, {50, 50, 50, 50}, {50, 50, 50, 50}, {50, 50, 50, 50}};
  for (uint32_t per_call : {1u, 2u, 3u, 5u}) {
    PrepFixture f(true, 5);
    auto run = [&] { f.Run(per_call); };
    JPEG_EXPECT_NO_ERROR(f.trap, run());
    EXPECT_EQ(f.groups, want) << per_call << " rows per call";
    const std::vector<int> rows = {10, 20, 30, 40, 50, 50, 50, 50, 50, 50, 50, 50, 50, 50, 50, 50};
    EXPECT_EQ(f.OutputRows(), rows);
  }
  // One row: every row above, in and below the image is row 0.
  PrepFixture f(true, 1);
  JPEG_EXPECT_NO_ERROR(f.trap, f.Run(1));
  ASSERT_EQ(f.groups.size(), kGroups);
  for (const std::vector<int> &g : f.groups) EXPECT_EQ(g, std::vector<int>(4, 10));
}

TEST(PrepController, SimpleModePadsWithCopiesOfTheLastDownsampledRow) {
  for (uint32_t per_call : {1u, 2u, 4u, 5u}) {
    PrepFixture f(false, 5);
    auto run = [&] { f.Run(per_call); };
    JPEG_EXPECT_NO_ERROR(f.trap, run());
    // Three groups are downsampled (the last filled with copies of row 4);
    // the rest of the iMCU row repeats the last downsampled row.
    const std::vector<std::vector<int>> want = {{10, 20}, {30, 40}, {50, 50}};
    EXPECT_EQ(f.groups, want) << per_call << " rows per call";
    const std::vector<int> rows = {10, 20, 30, 40, 50, 50, 50, 50, 50, 50, 50, 50, 50, 50, 50, 50};
    EXPECT_EQ(f.OutputRows(), rows);
  }
  // A height that fills whole groups needs no row replication.
  PrepFixture f(false, 4);
  JPEG_EXPECT_NO_ERROR(f.trap, f.Run(4));
  const std::vector<std::vector<int>> want = {{10, 20}, {30, 40}};
  EXPECT_EQ(f.groups, want);
}

TEST(PrepController, RefusesAWholeImageBufferAndOtherModes) {
  PrepFixture f(false, 5);
  JPEG_EXPECT_ERROR(f.trap, jinit_c_prep_controller(&f.object, 1), ERR_BOGUS_BUFFER_CONTROL_MODE);
  JPEG_EXPECT_NO_ERROR(f.trap, jinit_c_prep_controller(&f.object, 0));
  JPEG_EXPECT_ERROR(f.trap, f.object.prep_controller->start_pass(&f.object, buffer_store_and_forward),
                    ERR_BOGUS_BUFFER_CONTROL_MODE);
}

}  // namespace
