// The compression coefficient controller on its own: which blocks make up
// each MCU, the dummy blocks at the right and bottom edges (all zero, with
// the DC of the block before them), the stored blocks of multi-pass mode and
// single-component scans of them, and resumption after a suspension. A
// stand-in forward DCT gives each real block a DC that names it, and a
// stand-in entropy encoder records every MCU.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "module_test_support.h"

namespace {

// DC of a real block of component ci at block row r, block column c.
int BlockId(int ci, int r, int c) { return 100 * (ci + 1) + 10 * r + c; }

struct CoefFixture;
CoefFixture *current = nullptr;  // the fixture whose stand-ins run

struct CoefFixture : ModuleFixture {
  forward_dct_module dct = {};
  entropy_encoder_module encoder = {};
  // Per MCU the DC of each block, negated for a dummy block (all its other
  // coefficients 0); a block that is neither a real block (the stand-in DCT
  // fills its AC with 7) nor a dummy is recorded as 0.
  std::vector<std::vector<int>> mcus;
  int refuse_at = -1;  // encode_mcu call number that answers false once
  int calls = 0;
  jpeg_sample_array samples[component_limit] = {};

  // The stand-in DCT takes the block's number from its first sample.
  static void Transform(jpeg_compress_object *, jpeg_component_record *component,
                        jpeg_sample_array rows, jpeg_block_row blocks, uint32_t first_row,
                        uint32_t first_column, uint32_t count) {
    for (uint32_t b = 0; b < count; ++b) {
      const jpeg_sample *row = rows[first_row];
      for (int i = 1; i < 64; ++i) blocks[b][i] = 7;
      blocks[b][0] = row[first_column + b * static_cast<uint32_t>(component->dct_h_size)];
    }
  }
  static jpeg_boolean Encode(jpeg_compress_object *object, jpeg_block_row *blocks) {
    if (current->calls++ == current->refuse_at) return 0;
    std::vector<int> record;
    for (int b = 0; b < object->blocks_per_mcu; ++b) {
      const jpeg_coef *block = blocks[b][0];
      int sevens = 0, zeros = 0;
      for (int i = 1; i < 64; ++i) {
        sevens += block[i] == 7;
        zeros += block[i] == 0;
      }
      record.push_back(sevens == 63 ? block[0] : zeros == 63 ? -block[0] : 0);
    }
    current->mcus.push_back(record);
    return 1;
  }

  // Y 2x2, Cb and Cr 1x1, an image of 24 x 24 pixels with 8x8 blocks: Y has
  // 3 x 3 blocks, the chroma 2 x 2; MCUs of 16 x 16 pixels, 2 x 2 of them.
  CoefFixture() {
    object.component_count = 3;
    Component(0, 2, 2);
    Component(1, 1, 1);
    Component(2, 1, 1);
    object.max_h_sampling = object.max_v_sampling = 2;
    object.min_dct_h_size = object.min_dct_v_size = 8;
    const uint32_t blocks[3] = {3, 2, 2};
    for (int ci = 0; ci < 3; ++ci) {
      jpeg_component_record &c = object.components[ci];
      c.block_columns = c.block_rows = blocks[ci];
      // Two iMCU rows of samples, each block's first sample its number.
      const uint32_t rows = 2 * static_cast<uint32_t>(c.v_sampling) * 8;
      samples[ci] = Rows(blocks[ci] * 8 + 8, rows);
      for (uint32_t r = 0; r < rows; ++r)
        for (uint32_t col = 0; col < blocks[ci] * 8 + 8; ++col)
          samples[ci][r][col] = static_cast<jpeg_sample>(
              BlockId(ci, static_cast<int>(r / 8), static_cast<int>(col / 8)) % 256);
    }
    object.imcu_row_count = 2;
    dct.forward_DCT[0] = dct.forward_DCT[1] = dct.forward_DCT[2] = Transform;
    object.forward_dct_manager = &dct;
    encoder.encode_mcu = Encode;
    object.entropy_encoder = &encoder;
    current = this;
  }

  // The scan of the given components, set up as master control does.
  void Scan(std::vector<int> components) {
    object.scan_component_count = static_cast<int>(components.size());
    object.blocks_per_mcu = 0;
    for (size_t i = 0; i < components.size(); ++i) {
      jpeg_component_record *c = &object.components[components[i]];
      object.scan_components[i] = c;
      const bool single = components.size() == 1;
      c->mcu_block_columns = single ? 1 : c->h_sampling;
      c->mcu_block_rows = single ? 1 : c->v_sampling;
      c->mcu_sample_columns = c->mcu_block_columns * c->dct_h_size;
      const int across = static_cast<int>(c->block_columns % c->mcu_block_columns);
      c->last_mcu_block_columns = across == 0 ? c->mcu_block_columns : across;
      const int down = static_cast<int>(c->block_rows % (single ? c->v_sampling : c->mcu_block_rows));
      c->last_mcu_block_rows = down == 0 ? (single ? c->v_sampling : c->mcu_block_rows) : down;
      for (int b = 0; b < c->mcu_block_columns * c->mcu_block_rows; ++b)
        object.mcu_block_component[object.blocks_per_mcu++] = static_cast<int>(i);
      object.mcu_columns = single ? c->block_columns : 2;
    }
  }
  // The samples of iMCU row i of every component.
  std::vector<jpeg_sample_array> Input(uint32_t imcu_row) {
    std::vector<jpeg_sample_array> in(3);
    for (int ci = 0; ci < 3; ++ci)
      in[ci] = samples[ci] + imcu_row * static_cast<uint32_t>(object.components[ci].v_sampling) * 8;
    return in;
  }
  const std::vector<std::vector<int>> &Dcs() const { return mcus; }
};

int Y(int r, int c) { return BlockId(0, r, c) % 256; }
int Cb(int r, int c) { return BlockId(1, r, c) % 256; }
int Cr(int r, int c) { return BlockId(2, r, c) % 256; }

// The interleaved MCUs of the 24 x 24 layout: dummy blocks on the right
// repeat the DC of the block to their left, block rows below the image the
// DC of the last block made before them.
const std::vector<std::vector<int>> kInterleaved = {
    {Y(0, 0), Y(0, 1), Y(1, 0), Y(1, 1), Cb(0, 0), Cr(0, 0)},
    {Y(0, 2), -Y(0, 2), Y(1, 2), -Y(1, 2), Cb(0, 1), Cr(0, 1)},
    {Y(2, 0), Y(2, 1), -Y(2, 1), -Y(2, 1), Cb(1, 0), Cr(1, 0)},
    {Y(2, 2), -Y(2, 2), -Y(2, 2), -Y(2, 2), Cb(1, 1), Cr(1, 1)},
};

TEST(CoefController, SinglePassMcusWithDummyBlocks) {
  CoefFixture f;
  auto run = [&] {
    jinit_c_coef_controller(&f.object, 0);
    f.Scan({0, 1, 2});
    f.object.coef_controller->start_pass(&f.object, buffer_direct);
    for (uint32_t row = 0; row < 2; ++row)
      ASSERT_TRUE(f.object.coef_controller->compress_data(&f.object, f.Input(row).data()));
  };
  JPEG_EXPECT_NO_ERROR(f.trap, run());
  EXPECT_EQ(f.Dcs(), kInterleaved);
}

TEST(CoefController, SuspensionResumesAtTheRefusedMcu) {
  for (int refuse_at = 0; refuse_at < 4; ++refuse_at) {
    CoefFixture f;
    f.refuse_at = refuse_at;
    int refusals = 0;
    auto run = [&] {
      jinit_c_coef_controller(&f.object, 0);
      f.Scan({0, 1, 2});
      f.object.coef_controller->start_pass(&f.object, buffer_direct);
      for (uint32_t row = 0; row < 2; ++row)
        while (!f.object.coef_controller->compress_data(&f.object, f.Input(row).data())) refusals++;
    };
    JPEG_EXPECT_NO_ERROR(f.trap, run());
    EXPECT_EQ(refusals, 1);
    EXPECT_EQ(f.Dcs(), kInterleaved) << "refused MCU " << refuse_at;
  }
}

// Multi-pass: every block of every component is stored in the first pass;
// later passes read them back, also in scans of a single component, whose
// MCUs follow the component's own block grid (stored dummy blocks uncoded).
TEST(CoefController, StoredBlocksServeLaterPassesAndSingleComponentScans) {
  for (int refuse_at : {-1, 1, 3}) {
    CoefFixture f;
    f.refuse_at = refuse_at;
    auto run = [&] {
      jinit_c_coef_controller(&f.object, 1);
      f.object.memory_manager->realize_virt_arrays(jcommon(&f.object));
      f.Scan({0, 1, 2});
      f.object.coef_controller->start_pass(&f.object, buffer_store_and_forward);
      for (uint32_t row = 0; row < 2; ++row)
        while (!f.object.coef_controller->compress_data(&f.object, f.Input(row).data())) {
        }
      EXPECT_EQ(f.Dcs(), kInterleaved) << "first pass, refused MCU " << refuse_at;
      f.mcus.clear();
      f.object.coef_controller->start_pass(&f.object, buffer_drain_stored);
      for (uint32_t row = 0; row < 2; ++row)
        ASSERT_TRUE(f.object.coef_controller->compress_data(&f.object, nullptr));
      EXPECT_EQ(f.Dcs(), kInterleaved) << "later pass";
      f.mcus.clear();
      f.Scan({0});
      f.object.coef_controller->start_pass(&f.object, buffer_drain_stored);
      for (uint32_t row = 0; row < 2; ++row)
        ASSERT_TRUE(f.object.coef_controller->compress_data(&f.object, nullptr));
      const std::vector<std::vector<int>> luma = {{Y(0, 0)}, {Y(0, 1)}, {Y(0, 2)},
                                                  {Y(1, 0)}, {Y(1, 1)}, {Y(1, 2)},
                                                  {Y(2, 0)}, {Y(2, 1)}, {Y(2, 2)}};
      EXPECT_EQ(f.Dcs(), luma);
      f.mcus.clear();
      f.Scan({2});
      f.object.coef_controller->start_pass(&f.object, buffer_drain_stored);
      for (uint32_t row = 0; row < 2; ++row)
        ASSERT_TRUE(f.object.coef_controller->compress_data(&f.object, nullptr));
      const std::vector<std::vector<int>> red = {{Cr(0, 0)}, {Cr(0, 1)}, {Cr(1, 0)}, {Cr(1, 1)}};
      EXPECT_EQ(f.Dcs(), red);
    };
    JPEG_EXPECT_NO_ERROR(f.trap, run());
  }
}

TEST(CoefController, BufferModeMustMatchTheBuffer) {
  struct Case {
    bool full;
    jpeg_buffer_mode mode;
  } const cases[] = {{false, buffer_store_and_forward},
                     {false, buffer_drain_stored},
                     {true, buffer_direct},
                     {false, static_cast<jpeg_buffer_mode>(1)},
                     {true, static_cast<jpeg_buffer_mode>(1)}};
  for (const Case &c : cases) {
    CoefFixture f;
    auto run = [&] {
      jinit_c_coef_controller(&f.object, c.full);
      f.object.memory_manager->realize_virt_arrays(jcommon(&f.object));
      f.Scan({0, 1, 2});
      f.object.coef_controller->start_pass(&f.object, c.mode);
    };
    JPEG_EXPECT_ERROR(f.trap, run(), ERR_BOGUS_BUFFER_CONTROL_MODE);
  }
}

}  // namespace
