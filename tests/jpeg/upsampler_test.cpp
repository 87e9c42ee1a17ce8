// The plain upsampler (the method chosen for every sampling and DCT size,
// the exact replicated samples, the flow of rows and row groups) and the
// merged upsampler (bit for bit the plain path, its held row, the bottom of
// the image, no room, and its faster row routines against the plain ones).
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "d_module_test_support.h"

namespace {

constexpr int kMax = jpeg_sample_max;

// The records as their fields are laid out.
struct UpsamplerView {
  upsampler_module pub;
  jpeg_sample_array component_rows[component_limit];
  void (*component_methods[component_limit])();
  int32_t next_output_row;
  uint32_t rows_remaining;
  int32_t group_rows[component_limit];
  uint8_t h_factors[component_limit];
  uint8_t v_factors[component_limit];
};

struct MergedView {
  upsampler_module pub;
  merged_row_routine row_routine;
  ycc_rgb_tables tables;
  jpeg_sample_row held_row;
  jpeg_boolean held_row_full;
  uint32_t row_samples;
  uint32_t rows_remaining;
};

// A colour deconverter that keeps the rows the upsampler hands it.
struct RecordingDeconverter {
  color_deconverter_module pub;
  int calls = 0;
  jpeg_sample_array rows[component_limit] = {};
  uint32_t first_row = 0;
  int row_count = 0;
  static void Convert(jpeg_decompress_object *object, jpeg_sample_image input, uint32_t input_row,
                      jpeg_sample_array, int row_count) {
    RecordingDeconverter *self =
        reinterpret_cast<RecordingDeconverter *>(object->color_deconverter);
    self->calls++;
    for (int ci = 0; ci < object->component_count; ++ci) self->rows[ci] = input[ci];
    self->first_row = input_row;
    self->row_count = row_count;
  }
  RecordingDeconverter() {
    pub.start_pass = [](jpeg_decompress_object *) {};
    pub.convert = Convert;
  }
};

// A sample value of component ci at (row, column) of its rows.
int Pattern(int ci, uint32_t row, uint32_t col) {
  return static_cast<int>((ci * 61 + row * 17 + col * 5 + (row * col) % 7) % (kMax + 1));
}

struct Sampling {
  int h, v, dct_h, dct_v;
};

struct UpsampleFixture : DModuleFixture {
  jpeg_sample_array input[component_limit] = {};
  uint32_t input_rows[component_limit] = {};
  uint32_t input_width = 0;

  // Components of the given sampling and DCT sizes in an image of the given
  // size at block size min_dct; input rows of each filled with Pattern.
  void Image(const std::vector<Sampling> &components, int min_dct, uint32_t columns, uint32_t rows,
             uint32_t groups = 1) {
    object.min_dct_h_size = object.min_dct_v_size = min_dct;
    for (size_t ci = 0; ci < components.size(); ++ci) {
      const Sampling &s = components[ci];
      Component(static_cast<int>(ci), s.h, s.v, s.dct_h, s.dct_v);
    }
    Geometry(columns, rows);
    // Geometry scales the output by min_dct / block size; the samples here
    // are at output size already.
    object.output_columns = columns;
    object.output_rows = rows;
    // Rows wider than any component needs.
    input_width = 4 * columns + 32;
    for (int ci = 0; ci < object.component_count; ++ci) {
      const jpeg_component_record &c = object.components[ci];
      const uint32_t group = static_cast<uint32_t>(c.v_sampling * c.dct_v_size / min_dct);
      input_rows[ci] = group * groups;
      input[ci] = Rows(input_width, input_rows[ci]);
      for (uint32_t r = 0; r < input_rows[ci]; ++r)
        for (uint32_t col = 0; col < input_width; ++col)
          input[ci][r][col] = static_cast<jpeg_sample>(Pattern(ci, r, col));
    }
  }
  UpsamplerView *View() { return reinterpret_cast<UpsamplerView *>(object.upsampler); }
};

enum Kind { kNoop, kFull, kReplicated };
struct Expected {
  Kind kind;
  int h = 1, v = 1;       // replication factors
  bool integral = false;  // int_upsample: its factors are recorded
};

struct MethodCase {
  const char *name;
  std::vector<Sampling> components;
  int min_dct;
  std::vector<Expected> expected;  // per component; empty when error is set
  int error = 0;
  bool chroma_not_needed = false;
  bool ccir601 = false;
};

TEST(Upsampler, MethodForEverySamplingAndDctSize) {
  const Expected full{kFull}, noop{kNoop};
  const Expected h2v1{kReplicated, 2, 1}, h2v2{kReplicated, 2, 2};
  auto integral = [](int h, int v) { return Expected{kReplicated, h, v, true}; };
  const std::vector<MethodCase> cases = {
      {"4:2:0 upscaled by the IDCT",
       {{2, 2, 8, 8}, {1, 1, 16, 16}, {1, 1, 16, 16}},
       8,
       {full, full, full}},
      {"4:2:0 without IDCT upscaling",
       {{2, 2, 8, 8}, {1, 1, 8, 8}, {1, 1, 8, 8}},
       8,
       {full, h2v2, h2v2}},
      {"4:2:2 upscaled by the IDCT",
       {{2, 1, 8, 8}, {1, 1, 16, 8}, {1, 1, 16, 8}},
       8,
       {full, full, full}},
      {"4:2:2 without IDCT upscaling",
       {{2, 1, 8, 8}, {1, 1, 8, 8}, {1, 1, 8, 8}},
       8,
       {full, h2v1, h2v1}},
      {"4:4:0",
       {{1, 2, 8, 8}, {1, 1, 8, 8}, {1, 1, 8, 8}},
       8,
       {full, integral(1, 2), integral(1, 2)}},
      {"3:1 horizontally",
       {{3, 1, 8, 8}, {1, 1, 8, 8}, {1, 1, 8, 8}},
       8,
       {full, integral(3, 1), integral(3, 1)}},
      {"4:1 with 2:1 vertically",
       {{4, 2, 8, 8}, {1, 1, 8, 8}, {1, 1, 8, 8}},
       8,
       {full, integral(4, 2), integral(4, 2)}},
      {"2:1 with 4:1 vertically", {{2, 4, 8, 8}, {1, 1, 8, 8}}, 8, {full, integral(2, 4)}},
      {"3:3", {{3, 3, 8, 8}, {1, 1, 8, 8}}, 8, {full, integral(3, 3)}},
      {"4:2:0 at scale 1/2, chroma grown",
       {{2, 2, 4, 4}, {1, 1, 8, 8}, {1, 1, 8, 8}},
       4,
       {full, full, full}},
      {"4:2:0 at scale 1/2, chroma not grown",
       {{2, 2, 4, 4}, {1, 1, 4, 4}, {1, 1, 4, 4}},
       4,
       {full, h2v2, h2v2}},
      {"4:2:0 at scale 1/8", {{2, 2, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}}, 1, {full, h2v2, h2v2}},
      {"chroma not needed",
       {{2, 2, 8, 8}, {1, 1, 8, 8}, {1, 1, 8, 8}},
       8,
       {full, noop, noop},
       0,
       true},
      {"single component", {{1, 1, 8, 8}}, 8, {full}},
      {"3:2 is fractional",
       {{3, 1, 8, 8}, {2, 1, 8, 8}, {1, 1, 8, 8}},
       8,
       {},
       ERR_FRACTIONAL_SAMPLING},
      {"a block larger than the output is fractional",
       {{1, 1, 8, 8}, {1, 1, 16, 16}},
       8,
       {},
       ERR_FRACTIONAL_SAMPLING},
      {"cosited chroma",
       {{2, 2, 8, 8}, {1, 1, 8, 8}, {1, 1, 8, 8}},
       8,
       {},
       ERR_CCIR601_SAMPLING,
       false,
       true},
  };
  for (const MethodCase &k : cases) {
    for (uint32_t columns : {16u, 21u}) {
      SCOPED_TRACE(std::string(k.name) + ", width " + std::to_string(columns));
      UpsampleFixture f;
      f.Image(k.components, k.min_dct, columns, 64);
      f.object.ccir601_sampling = k.ccir601;
      if (k.chroma_not_needed)
        for (int ci = 1; ci < f.object.component_count; ++ci) f.object.components[ci].needed = 0;
      if (k.error != 0) {
        JPEG_EXPECT_ERROR(f.trap, jinit_upsampler(&f.object), k.error);
        continue;
      }
      ASSERT_TRUE(f.Run([&] { jinit_upsampler(&f.object); })) << f.trap.message;
      RecordingDeconverter recorder;
      f.object.color_deconverter = &recorder.pub;
      f.object.upsampler->start_pass(&f.object);
      EXPECT_FALSE(f.object.upsampler->context_rows_needed);
      uint32_t group = 0, out = 0;
      jpeg_sample_array rows = f.Rows(3 * columns, 4);
      f.object.upsampler->upsample(&f.object, f.input, &group, 1, rows, &out,
                                   static_cast<uint32_t>(f.object.max_v_sampling));
      ASSERT_EQ(recorder.calls, 1);
      EXPECT_EQ(out, static_cast<uint32_t>(f.object.max_v_sampling));
      EXPECT_EQ(group, 1u);
      for (int ci = 0; ci < f.object.component_count; ++ci) {
        SCOPED_TRACE(ci);
        const Expected &e = k.expected[static_cast<size_t>(ci)];
        const jpeg_sample_array got = recorder.rows[ci];
        EXPECT_EQ(f.View()->group_rows[ci],
                  k.components[ci].v * k.components[ci].dct_v / k.min_dct);
        if (e.kind == kNoop) {
          EXPECT_EQ(got, nullptr);
          continue;
        }
        if (e.kind == kFull) {
          EXPECT_EQ(got, f.input[ci]) << "a full-size component is not copied";
          continue;
        }
        ASSERT_NE(got, nullptr);
        EXPECT_NE(got, f.input[ci]);
        for (int r = 0; r < f.object.max_v_sampling; ++r)
          for (uint32_t col = 0; col < columns; ++col)
            ASSERT_EQ(got[r][col], Pattern(ci, static_cast<uint32_t>(r / e.v), col / e.h))
                << "row " << r << " column " << col;
        if (e.integral) {
          EXPECT_EQ(f.View()->h_factors[ci], e.h);
          EXPECT_EQ(f.View()->v_factors[ci], e.v);
        }
      }
    }
  }
}

// Every row of the caller's output holds exactly output_columns pixels:
// the odd sample that replication writes past an odd width stays inside the
// upsampler's own buffer.
TEST(Upsampler, ExactlyOutputColumnsSamplesForOddAndEvenWidths) {
  struct Case {
    const char *name;
    std::vector<Sampling> components;
  } const cases[] = {
      {"4:2:2", {{2, 1, 8, 8}, {1, 1, 8, 8}, {1, 1, 8, 8}}},
      {"4:2:0", {{2, 2, 8, 8}, {1, 1, 8, 8}, {1, 1, 8, 8}}},
      {"3:1", {{3, 1, 8, 8}, {1, 1, 8, 8}, {1, 1, 8, 8}}},
  };
  for (const Case &k : cases) {
    for (uint32_t columns : {1u, 2u, 3u, 5u, 16u, 17u, 33u, 48u}) {
      SCOPED_TRACE(std::string(k.name) + ", width " + std::to_string(columns));
      UpsampleFixture f;
      f.Image(k.components, 8, columns, 8);
      f.object.stream_colorspace = colorspace_ycbcr;
      f.object.output_colorspace = colorspace_ycbcr;
      ASSERT_TRUE(f.Run([&] {
        jinit_color_deconverter(&f.object);
        jinit_upsampler(&f.object);
      })) << f.trap.message;
      f.object.upsampler->start_pass(&f.object);
      const int g = f.object.max_v_sampling;
      const uint32_t samples = 3 * columns;
      jpeg_sample_array rows = f.Rows(samples + 8, static_cast<uint32_t>(g));
      for (int r = 0; r < g; ++r)
        for (uint32_t i = 0; i < samples + 8; ++i) rows[r][i] = static_cast<jpeg_sample>(kMax);
      uint32_t group = 0, out = 0;
      f.object.upsampler->upsample(&f.object, f.input, &group, 1, rows, &out,
                                   static_cast<uint32_t>(g));
      ASSERT_EQ(out, static_cast<uint32_t>(g));
      const int h = f.object.max_h_sampling;
      for (int r = 0; r < g; ++r) {
        for (uint32_t col = 0; col < columns; ++col) {
          ASSERT_EQ(rows[r][3 * col], Pattern(0, static_cast<uint32_t>(r), col));
          const uint32_t chroma_row = static_cast<uint32_t>(r / g);
          ASSERT_EQ(rows[r][3 * col + 1], Pattern(1, chroma_row, col / static_cast<uint32_t>(h)));
          ASSERT_EQ(rows[r][3 * col + 2], Pattern(2, chroma_row, col / static_cast<uint32_t>(h)));
        }
        for (uint32_t i = samples; i < samples + 8; ++i)
          ASSERT_EQ(rows[r][i], kMax) << "written past the row";
      }
    }
  }
}

// Rows go out as far as the caller's room and the image allow; the row-group
// counter moves once a group is used up, and nothing moves past the image.
TEST(Upsampler, RowsFlowOneAtATimeAndStopAtTheImageBottom) {
  UpsampleFixture f;
  f.Image({{2, 2, 8, 8}, {1, 1, 8, 8}, {1, 1, 8, 8}}, 8, 7, 5, 4);
  ASSERT_TRUE(f.Run([&] { jinit_upsampler(&f.object); }));
  RecordingDeconverter recorder;
  f.object.color_deconverter = &recorder.pub;
  f.object.upsampler->start_pass(&f.object);
  EXPECT_EQ(f.View()->next_output_row, 2);
  EXPECT_EQ(f.View()->rows_remaining, 5u);
  jpeg_sample_array rows = f.Rows(21, 8);
  uint32_t group = 0, out = 0;
  struct Step {
    uint32_t room, out, group;
    int32_t next_output_row;
    uint32_t first_row;
    int converted;
  } const steps[] = {
      {1, 1, 0, 1, 0, 1}, {2, 2, 1, 2, 1, 1},
      {4, 4, 2, 2, 0, 2}, {8, 5, 2, 1, 0, 1},  // the image ends after one row of the third group
      {8, 5, 2, 1, 1, 0},                      // nothing left: no row, no group
  };
  for (const Step &s : steps) {
    SCOPED_TRACE(s.room);
    f.object.upsampler->upsample(&f.object, f.input, &group, 4, rows, &out, s.room);
    EXPECT_EQ(out, s.out);
    EXPECT_EQ(group, s.group);
    EXPECT_EQ(f.View()->next_output_row, s.next_output_row);
    EXPECT_EQ(recorder.first_row, s.first_row);
    EXPECT_EQ(recorder.row_count, s.converted);
  }
  EXPECT_EQ(f.View()->rows_remaining, 0u);
  // The luminance rows of group 2 were the input's rows 4 and 5.
  EXPECT_EQ(recorder.rows[0], f.input[0] + 4);
  // No room: nothing converted, nothing moves.
  const int calls = recorder.calls;
  f.object.upsampler->upsample(&f.object, f.input, &group, 4, rows, &out, out);
  EXPECT_EQ(recorder.calls, calls);
  EXPECT_EQ(out, 5u);
}

// ---- Merged upsampler ------------------------------------------------------------------
struct MergedFixture : UpsampleFixture {
  // A 2 x v YCbCr (or big-gamut) image to RGB.
  void Setup(int v, uint32_t columns, uint32_t rows, jpeg_colorspace stream, bool merged,
             uint32_t seed) {
    const uint32_t groups = (rows + static_cast<uint32_t>(v) - 1) / static_cast<uint32_t>(v);
    Image({{2, v, 8, 8}, {1, 1, 8, 8}, {1, 1, 8, 8}}, 8, columns, rows, groups);
    std::mt19937 random(seed);
    for (int ci = 0; ci < 3; ++ci) {
      for (uint32_t r = 0; r < input_rows[ci]; ++r)
        for (uint32_t col = 0; col < input_width; ++col)
          input[ci][r][col] = static_cast<jpeg_sample>(random() % (kMax + 1));
    }
    object.stream_colorspace = stream;
    object.output_colorspace = colorspace_rgb;
    object.output_color_channels = 3;
    object.output_channels = 3;
    object.suggested_row_batch = v;
    if (merged) {
      jinit_merged_upsampler(&object);
    } else {
      jinit_color_deconverter(&object);
      jinit_upsampler(&object);
      object.color_deconverter->start_pass(&object);
    }
    object.upsampler->start_pass(&object);
    groups_available = groups;
  }
  MergedView *View() { return reinterpret_cast<MergedView *>(object.upsampler); }
  uint32_t groups_available = 0;
  uint32_t group = 0;

  // One upsample call for up to room rows into rows + *out; the rows made.
  uint32_t Call(jpeg_sample_array rows, uint32_t *out, uint32_t room) {
    const uint32_t before = *out;
    object.upsampler->upsample(&object, input, &group, groups_available, rows, out, *out + room);
    return *out - before;
  }
  // The whole image, room rows per call; every call's row count in calls.
  std::vector<std::vector<int>> All(uint32_t room, std::vector<uint32_t> *calls = nullptr) {
    const uint32_t samples = object.output_columns * 3;
    jpeg_sample_array rows = Rows(samples, object.output_rows);
    uint32_t out = 0;
    for (int guard = 0; out < object.output_rows && guard < 100000; ++guard) {
      const uint32_t n = Call(rows, &out, room);
      if (calls != nullptr) calls->push_back(n);
      if (n == 0) break;
    }
    std::vector<std::vector<int>> image;
    for (uint32_t r = 0; r < out; ++r) image.emplace_back(rows[r], rows[r] + samples);
    return image;
  }
};

// Bit for bit the plain path: the chroma replicated 2x1 or 2x2, then the
// colour deconverter with the same tables.
TEST(MergedUpsampler, EqualsReplicationThenConversion) {
  for (jpeg_colorspace stream : {colorspace_ycbcr, colorspace_ycc_jfif2})
    for (int v : {1, 2})
      for (uint32_t columns : {1u, 2u, 15u, 16u, 17u, 33u, 64u, 71u})
        for (uint32_t rows : {1u, 2u, 5u, 8u}) {
          SCOPED_TRACE(std::to_string(stream) + " 2x" + std::to_string(v) + " " +
                       std::to_string(columns) + "x" + std::to_string(rows));
          const uint32_t seed = columns * 131 + rows;
          MergedFixture plain;
          ASSERT_TRUE(plain.Run([&] { plain.Setup(v, columns, rows, stream, false, seed); }))
              << plain.trap.message;
          const auto expected = plain.All(static_cast<uint32_t>(v));
          ASSERT_EQ(expected.size(), rows);
          for (uint32_t room : {1u, static_cast<uint32_t>(v)}) {
            MergedFixture merged;
            ASSERT_TRUE(merged.Run([&] { merged.Setup(v, columns, rows, stream, true, seed); }))
                << merged.trap.message;
            ASSERT_EQ(merged.All(room), expected) << "room " << room;
            EXPECT_EQ(merged.View()->rows_remaining, 0u);
          }
        }
}

TEST(MergedUpsampler, RecordAndTables) {
  MergedFixture f;
  f.Setup(2, 9, 4, colorspace_ycbcr, true, 1);
  const MergedView *v = f.View();
  EXPECT_FALSE(f.object.upsampler->context_rows_needed);
  EXPECT_EQ(v->row_samples, 27u);
  EXPECT_NE(v->held_row, nullptr);
  ycc_rgb_tables tables;
  jpeg_build_ycc_rgb_tables(&f.object, 0, &tables);
  for (int i = 0; i <= kMax; ++i) {
    ASSERT_EQ(v->tables.cr_to_r[i], tables.cr_to_r[i]);
    ASSERT_EQ(v->tables.cb_to_b[i], tables.cb_to_b[i]);
    ASSERT_EQ(v->tables.cr_to_g[i], tables.cr_to_g[i]);
    ASSERT_EQ(v->tables.cb_to_g[i], tables.cb_to_g[i]);
  }
  MergedFixture g;
  g.Setup(1, 9, 4, colorspace_ycc_jfif2, true, 1);
  EXPECT_EQ(g.View()->held_row, nullptr);
  jpeg_build_ycc_rgb_tables(&g.object, 1, &tables);
  EXPECT_EQ(g.View()->tables.cr_to_r[0], tables.cr_to_r[0]);
  EXPECT_EQ(g.View()->tables.cb_to_g[kMax], tables.cb_to_g[kMax]);
}

// An odd height: with suggested_row_batch rows per call the last call gets
// one row and rows_remaining reaches 0; after that no call makes a row.
TEST(MergedUpsampler, OddHeightEndsWithOneRow) {
  MergedFixture f;
  f.Setup(2, 10, 7, colorspace_ycbcr, true, 5);
  std::vector<uint32_t> calls;
  EXPECT_EQ(f.All(static_cast<uint32_t>(f.object.suggested_row_batch), &calls).size(), 7u);
  EXPECT_EQ(calls, (std::vector<uint32_t>{2, 2, 2, 1}));
  EXPECT_EQ(f.View()->rows_remaining, 0u);
  // The last row was made alone: nothing is held and every group is used.
  EXPECT_FALSE(f.View()->held_row_full);
  EXPECT_EQ(f.group, 4u);
}

// The luminance row below an odd-height image may never have been decoded
// (the component's blocks end with the image, as with 15 x 15 blocks and 15
// rows), so the merged upsampler must not read it: here its row pointer is
// null, and the image still comes out as the plain path makes it, in every
// batch size.
TEST(MergedUpsampler, OddHeightNeverReadsTheRowBelowTheImage) {
  for (uint32_t columns : {1u, 16u, 17u})
    for (uint32_t rows : {1u, 5u, 7u}) {
      SCOPED_TRACE(std::to_string(columns) + "x" + std::to_string(rows));
      MergedFixture plain;
      ASSERT_TRUE(plain.Run([&] { plain.Setup(2, columns, rows, colorspace_ycbcr, false, rows); }))
          << plain.trap.message;
      const auto expected = plain.All(2);
      for (uint32_t room : {1u, 2u, 3u}) {
        SCOPED_TRACE(room);
        MergedFixture merged;
        ASSERT_TRUE(
            merged.Run([&] { merged.Setup(2, columns, rows, colorspace_ycbcr, true, rows); }))
            << merged.trap.message;
        merged.input[0][rows] = nullptr;
        EXPECT_EQ(merged.All(room), expected);
        EXPECT_EQ(merged.View()->rows_remaining, 0u);
      }
    }
}

// One row at a time from a 2x2 stream: each odd row comes from held_row on
// the following call, which moves the row-group counter on.
TEST(MergedUpsampler, OneRowAtATimeTakesOddRowsFromTheHeldRow) {
  MergedFixture f;
  f.Setup(2, 19, 6, colorspace_ycbcr, true, 9);
  MergedFixture batch;
  batch.Setup(2, 19, 6, colorspace_ycbcr, true, 9);
  const auto expected = batch.All(2);
  jpeg_sample_array rows = f.Rows(19 * 3, 6);
  uint32_t out = 0;
  for (uint32_t r = 0; r < 6; ++r) {
    SCOPED_TRACE(r);
    ASSERT_EQ(f.Call(rows, &out, 1), 1u);
    const bool even = r % 2 == 0;
    EXPECT_EQ(f.View()->held_row_full != 0, even);
    EXPECT_EQ(f.group, (r + 1) / 2);
    if (!even)
      EXPECT_TRUE(std::equal(rows[r], rows[r] + 57, f.View()->held_row))
          << "the odd row is the held row";
    EXPECT_EQ(std::vector<int>(rows[r], rows[r] + 57), expected[r]);
  }
  EXPECT_EQ(f.View()->rows_remaining, 0u);
}

// No room left: nothing is written (not even into the held row) and no
// counter moves, with and without a held row.
TEST(MergedUpsampler, NoRoomWritesNothing) {
  for (int v : {1, 2}) {
    for (bool holding : {false, true}) {
      if (holding && v == 1) continue;
      SCOPED_TRACE(std::to_string(v) + (holding ? " holding" : ""));
      MergedFixture f;
      f.Setup(v, 12, 6, colorspace_ycbcr, true, 3);
      jpeg_sample_array rows = f.Rows(12 * 3, 4);
      for (uint32_t r = 0; r < 4; ++r)
        for (uint32_t i = 0; i < 36; ++i) rows[r][i] = 7;
      uint32_t out = 0;
      if (holding) ASSERT_EQ(f.Call(rows, &out, 1), 1u);
      std::vector<int> held;
      if (f.View()->held_row != nullptr) held.assign(f.View()->held_row, f.View()->held_row + 36);
      const uint32_t group = f.group, remaining = f.View()->rows_remaining;
      const jpeg_boolean full = f.View()->held_row_full;
      EXPECT_EQ(f.Call(rows, &out, 0), 0u);
      EXPECT_EQ(out, holding ? 1u : 0u);
      EXPECT_EQ(f.group, group);
      EXPECT_EQ(f.View()->rows_remaining, remaining);
      EXPECT_EQ(f.View()->held_row_full, full);
      for (uint32_t r = out; r < 4; ++r)
        for (uint32_t i = 0; i < 36; ++i) ASSERT_EQ(rows[r][i], 7) << "row " << r;
      if (f.View()->held_row != nullptr)
        EXPECT_EQ(std::vector<int>(f.View()->held_row, f.View()->held_row + 36), held);
    }
  }
}

// The installed row routines against the plain ones: random and edge rows of
// every width from 1 to 40, and every chroma pair in one long row.
TEST(MergedUpsampler, FastRowRoutinesMatchThePlainOnes) {
  std::mt19937 random(99);
  for (jpeg_colorspace stream : {colorspace_ycbcr, colorspace_ycc_jfif2}) {
    for (int v : {1, 2}) {
      const uint32_t long_row = jpeg_sample_bits == 8 ? 2u * 65536u + 3u : 2u * 4096u + 3u;
      std::vector<uint32_t> widths;
      for (uint32_t w = 1; w <= 40; ++w) widths.push_back(w);
      widths.push_back(long_row);
      for (uint32_t columns : widths) {
        SCOPED_TRACE(std::to_string(stream) + " 2x" + std::to_string(v) + " width " +
                     std::to_string(columns));
        for (int kind = 0; kind < 3; ++kind) {
          MergedFixture f;
          f.Setup(v, columns, static_cast<uint32_t>(v), stream, true, random());
          const uint32_t chroma = (columns + 1) / 2;
          for (uint32_t r = 0; r < static_cast<uint32_t>(v); ++r)
            for (uint32_t col = 0; col < columns; ++col)
              f.input[0][r][col] =
                  static_cast<jpeg_sample>(kind == 0   ? static_cast<int>(random() % (kMax + 1))
                                           : kind == 1 ? 0
                                                       : kMax);
          for (uint32_t col = 0; col < chroma; ++col) {
            if (columns == long_row) {
              f.input[1][0][col] = static_cast<jpeg_sample>(col % (kMax + 1));
              f.input[2][0][col] = static_cast<jpeg_sample>((col / (kMax + 1)) % (kMax + 1));
            } else if (kind != 0) {
              f.input[1][0][col] = static_cast<jpeg_sample>((random() & 1) != 0 ? kMax : 0);
              f.input[2][0][col] = static_cast<jpeg_sample>((random() & 1) != 0 ? kMax : 0);
            }
          }
          const auto fast = f.All(static_cast<uint32_t>(v));
          f.object.upsampler->start_pass(&f.object);
          f.group = 0;
          merged_set_row_routine(&f.object, merged_plain_row_routine(v == 2));
          ASSERT_EQ(f.All(static_cast<uint32_t>(v)), fast) << "kind " << kind;
        }
      }
    }
  }
}

}  // namespace
