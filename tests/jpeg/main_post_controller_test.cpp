// The main and post controllers of decompression: row groups flowing from a
// fake coefficient controller through the upsampler and the colour
// deconverter for every sampling and DCT size, suspension, the bottom of the
// image, the buffer modes, and the quantizing paths of the post controller
// with a recording quantizer (one pass, prescan, second pass, buffered mode).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "d_module_test_support.h"

namespace {

constexpr int kMax = jpeg_sample_max;

// The records as their fields are laid out.
struct MainView {
  d_main_module pub;
  jpeg_sample_array component_buffers[component_limit];
  uint32_t delivered_row_groups;
  uint32_t ready_row_groups;
};

struct PostView {
  d_post_module pub;
  jpeg_virt_sarray *whole_image_array;
  jpeg_sample_array strip_buffer;
  uint32_t strip_rows;
  uint32_t strip_start_row;
  uint32_t strip_next_row;
};

// Sample of component ci at (row, column) of the component's whole image.
int Pattern(int ci, uint32_t row, uint32_t col) {
  return static_cast<int>((ci * 83 + row * 13 + col * 7 + (row ^ col) % 5) % (kMax + 1));
}

// A coefficient controller that writes iMCU row after iMCU row of Pattern,
// and suspends (after scribbling over the buffer) on the calls listed.
struct FakeCoefController {
  d_coef_module pub;
  uint32_t next_imcu_row = 0;
  int calls = 0;
  std::vector<int> suspend_on;  // call numbers, from 1

  FakeCoefController() {
    std::memset(&pub, 0, sizeof pub);
    pub.decompress_data = DecompressData;
  }
  static int DecompressData(jpeg_decompress_object *object, jpeg_sample_image output) {
    FakeCoefController *self = reinterpret_cast<FakeCoefController *>(object->coef_controller);
    const int call = ++self->calls;
    const bool suspend =
        std::find(self->suspend_on.begin(), self->suspend_on.end(), call) != self->suspend_on.end();
    for (int ci = 0; ci < object->component_count; ++ci) {
      const jpeg_component_record &c = object->components[ci];
      const uint32_t rows = static_cast<uint32_t>(c.v_sampling * c.dct_v_size);
      const uint32_t width = c.block_columns * static_cast<uint32_t>(c.dct_h_size);
      for (uint32_t r = 0; r < rows; ++r)
        for (uint32_t col = 0; col < width; ++col)
          output[ci][r][col] = static_cast<jpeg_sample>(
              suspend ? kMax : Pattern(ci, self->next_imcu_row * rows + r, col));
    }
    if (suspend) return input_result_suspended;
    self->next_imcu_row++;
    return input_result_row_done;
  }
};

// A colour quantizer that keeps what it is given: per call the first
// sample of each input row and whether there were output rows; it writes
// that first sample into each output row.
struct RecordingQuantizer {
  color_quantizer_module pub;
  std::vector<int> counts;
  std::vector<int> first_samples;
  std::vector<jpeg_sample_row> input_rows;
  int null_outputs = 0;

  RecordingQuantizer() {
    std::memset(&pub, 0, sizeof pub);
    pub.start_pass = [](jpeg_decompress_object *, jpeg_boolean) {};
    pub.finish_pass = [](jpeg_decompress_object *) {};
    pub.color_quantize = Quantize;
  }
  static void Quantize(jpeg_decompress_object *object, jpeg_sample_array input,
                       jpeg_sample_array output, int row_count) {
    RecordingQuantizer *self = reinterpret_cast<RecordingQuantizer *>(object->color_quantizer);
    self->counts.push_back(row_count);
    if (output == nullptr) self->null_outputs++;
    for (int r = 0; r < row_count; ++r) {
      self->first_samples.push_back(input[r][0]);
      self->input_rows.push_back(input[r]);
      if (output != nullptr) output[r][0] = input[r][0];
    }
  }
  int Rows() const {
    int total = 0;
    for (int n : counts) total += n;
    return total;
  }
};

struct Sampling {
  int h, v;
};

// The decompression pipeline behind the main controller: colour
// deconverter, upsampler (plain or merged), post controller and main
// controller, fed by the fake coefficient controller.
struct PipelineFixture : DModuleFixture {
  FakeCoefController coef;
  RecordingQuantizer quantizer;

  // Components of the given sampling in an image of the given size, decoded
  // at scale k/8 (or with chroma replicated when !upscale). The output colour
  // space is the stream's unless given.
  void Build(const std::vector<Sampling> &sampling, uint32_t columns, uint32_t rows, uint32_t k,
             bool upscale, jpeg_colorspace output = -1, bool merged = false, bool quantize = false,
             bool whole_image = false) {
    for (size_t ci = 0; ci < sampling.size(); ++ci)
      Component(static_cast<int>(ci), sampling[ci].h, sampling[ci].v);
    const int n = object.component_count;
    object.stream_colorspace = n == 1   ? colorspace_grayscale
                               : n == 3 ? colorspace_ycbcr
                                        : colorspace_unknown;
    object.output_colorspace = output >= 0 ? output : object.stream_colorspace;
    Geometry(columns, rows);
    object.scale_numerator = k;
    object.scale_denominator = 8;
    object.upscale_by_idct = upscale;
    object.quantize_output = quantize;
    jpeg_calc_output_dimensions(&object);
    if (merged) {
      jinit_merged_upsampler(&object);
    } else {
      jinit_color_deconverter(&object);
      jinit_upsampler(&object);
    }
    if (quantize) object.color_quantizer = &quantizer.pub;
    jinit_d_post_controller(&object, whole_image);
    object.coef_controller = &coef.pub;
    jinit_d_main_controller(&object, 0);
    object.memory_manager->realize_virt_arrays(jcommon(&object));
  }
  // One output pass: the post controller in mode, the main controller direct
  // (or draining for the second quantizer pass).
  void Start(jpeg_buffer_mode post_mode = buffer_direct,
             jpeg_buffer_mode main_mode = buffer_direct) {
    if (object.color_deconverter != nullptr) object.color_deconverter->start_pass(&object);
    object.upsampler->start_pass(&object);
    object.post_controller->start_pass(&object, post_mode);
    object.main_controller->start_pass(&object, main_mode);
  }
  MainView *Main() { return reinterpret_cast<MainView *>(object.main_controller); }
  PostView *Post() { return reinterpret_cast<PostView *>(object.post_controller); }

  uint32_t RowSamples() const {
    return object.output_columns * static_cast<uint32_t>(object.output_channels);
  }
  // Reads the whole image, room rows per call, as jpeg_read_scanlines does.
  std::vector<std::vector<int>> Read(uint32_t room, int *suspensions = nullptr) {
    const uint32_t samples = RowSamples();
    jpeg_sample_array rows = Rows(samples, object.output_rows);
    uint32_t done = 0;
    for (int guard = 0; done < object.output_rows && guard < 100000; ++guard) {
      uint32_t counter = 0;
      const uint32_t take = std::min(room, object.output_rows - done);
      object.main_controller->process_data(&object, rows + done, &counter, take);
      EXPECT_LE(counter, take);
      if (counter == 0 && suspensions != nullptr) ++*suspensions;
      done += counter;
    }
    std::vector<std::vector<int>> image;
    for (uint32_t r = 0; r < done; ++r) image.emplace_back(rows[r], rows[r] + samples);
    return image;
  }
  // The output the fake's samples must give: each component replicated by
  // the factors between its row-group size and the output's.
  std::vector<std::vector<int>> Expected() const {
    const int n = object.output_color_channels;
    std::vector<std::vector<int>> image(object.output_rows,
                                        std::vector<int>(object.output_columns * n));
    for (int ci = 0; ci < n; ++ci) {
      const jpeg_component_record &c = object.components[ci];
      const uint32_t in_h =
          static_cast<uint32_t>(c.h_sampling * c.dct_h_size / object.min_dct_h_size);
      const uint32_t in_v =
          static_cast<uint32_t>(c.v_sampling * c.dct_v_size / object.min_dct_v_size);
      const uint32_t fh = static_cast<uint32_t>(object.max_h_sampling) / in_h;
      const uint32_t fv = static_cast<uint32_t>(object.max_v_sampling) / in_v;
      for (uint32_t r = 0; r < object.output_rows; ++r)
        for (uint32_t col = 0; col < object.output_columns; ++col)
          image[r][col * n + ci] = Pattern(ci, r / fv, col / fh);
    }
    return image;
  }
};

struct SamplingCase {
  const char *name;
  std::vector<Sampling> components;
};

const SamplingCase kSamplings[] = {
    {"gray", {{1, 1}}},
    {"4:4:4", {{1, 1}, {1, 1}, {1, 1}}},
    {"4:2:0", {{2, 2}, {1, 1}, {1, 1}}},
    {"4:2:2", {{2, 1}, {1, 1}, {1, 1}}},
    {"4:4:0", {{1, 2}, {1, 1}, {1, 1}}},
    {"4:1:1", {{4, 1}, {1, 1}, {1, 1}}},
    {"3:1", {{3, 1}, {1, 1}, {1, 1}}},
    {"2x2 with 2x1 and 1x1 chroma", {{2, 2}, {2, 1}, {1, 1}}},
    {"4x2 with 2x1 and 1x2 parts", {{4, 2}, {2, 1}, {1, 2}, {1, 1}}},
    {"1x3 with 1x1", {{1, 3}, {1, 1}}},
};

// Every sampling at every block size from 1 to 16, with and without
// upsampling in the inverse DCT, for image sizes on and off the iMCU grid,
// one row, a few rows and many rows per call: the rows are exactly the
// replicated component samples, every iMCU row is asked for once, and the
// padding row groups at the bottom are passed on without giving rows.
TEST(MainController, RowGroupsFlowForEverySamplingAndDctSize) {
  for (const SamplingCase &s : kSamplings)
    for (uint32_t k : {1u, 2u, 3u, 4u, 8u, 16u})
      for (bool upscale : {true, false})
        for (auto size : {std::make_pair(37u, 29u), std::make_pair(32u, 48u)})
          for (uint32_t room : {1u, 5u, 64u}) {
            SCOPED_TRACE(std::string(s.name) + " k " + std::to_string(k) +
                         (upscale ? " upscaled " : " replicated ") + std::to_string(size.first) +
                         "x" + std::to_string(size.second) + " room " + std::to_string(room));
            PipelineFixture f;
            ASSERT_TRUE(f.Run([&] {
              f.Build(s.components, size.first, size.second, k, upscale);
              f.Start();
            })) << f.trap.message;
            std::vector<std::vector<int>> image;
            ASSERT_TRUE(f.Run([&] { image = f.Read(room); })) << f.trap.message;
            ASSERT_EQ(image, f.Expected());
            EXPECT_EQ(static_cast<uint32_t>(f.coef.calls), f.object.imcu_row_count);
            EXPECT_EQ(f.Main()->ready_row_groups, k);
          }
}

// Grayscale output of a colour stream: the chroma is never upsampled, the
// luminance comes through unchanged.
TEST(MainController, GrayscaleOutputOfAColourStream) {
  PipelineFixture f;
  ASSERT_TRUE(f.Run([&] {
    f.Build({{2, 2}, {1, 1}, {1, 1}}, 21, 19, 8, false, colorspace_grayscale);
    f.Start();
  })) << f.trap.message;
  const auto image = f.Read(3);
  ASSERT_EQ(image.size(), 19u);
  for (uint32_t r = 0; r < 19; ++r)
    for (uint32_t col = 0; col < 21; ++col) ASSERT_EQ(image[r][col], Pattern(0, r, col));
}

// The merged upsampler behind the main controller gives what the plain
// upsampler and the colour deconverter give, one row or
// suggested_row_batch rows per call.
TEST(MainController, MergedUpsamplingGivesThePlainPathsRows) {
  for (const Sampling luma : {Sampling{2, 1}, Sampling{2, 2}})
    for (auto size : {std::make_pair(37u, 29u), std::make_pair(32u, 32u)}) {
      SCOPED_TRACE(std::to_string(luma.v) + " " + std::to_string(size.first));
      PipelineFixture plain;
      ASSERT_TRUE(plain.Run([&] {
        plain.Build({luma, {1, 1}, {1, 1}}, size.first, size.second, 8, false, colorspace_rgb);
        plain.Start();
      })) << plain.trap.message;
      const auto expected = plain.Read(7);
      for (uint32_t room : {1u, static_cast<uint32_t>(luma.v)}) {
        PipelineFixture merged;
        ASSERT_TRUE(merged.Run([&] {
          merged.Build({luma, {1, 1}, {1, 1}}, size.first, size.second, 8, false, colorspace_rgb,
                       true);
          merged.Start();
        })) << merged.trap.message;
        EXPECT_EQ(merged.object.suggested_row_batch, luma.v);
        ASSERT_EQ(merged.Read(room), expected) << "room " << room;
        EXPECT_EQ(static_cast<uint32_t>(merged.coef.calls), merged.object.imcu_row_count);
      }
    }
}

// A suspended decompress_data leaves every counter as it was; the next call
// asks for the same iMCU row again and the rows come out as without
// suspension.
TEST(MainController, SuspensionRetriesTheSameImcuRow) {
  PipelineFixture f;
  ASSERT_TRUE(f.Run([&] {
    f.Build({{2, 2}, {1, 1}, {1, 1}}, 40, 45, 8, false);
    f.Start();
  }));
  f.coef.suspend_on = {1, 3, 4, 6};
  // The first call suspends: nothing delivered, the buffer still counts as
  // used up.
  jpeg_sample_array rows = f.Rows(f.RowSamples(), 4);
  uint32_t counter = 0;
  f.object.main_controller->process_data(&f.object, rows, &counter, 4);
  EXPECT_EQ(counter, 0u);
  EXPECT_EQ(f.Main()->delivered_row_groups, f.Main()->ready_row_groups);
  EXPECT_EQ(f.coef.next_imcu_row, 0u);
  PipelineFixture g;
  g.Build({{2, 2}, {1, 1}, {1, 1}}, 40, 45, 8, false);
  g.Start();
  int suspensions = 0;
  const auto image = f.Read(4, &suspensions);
  EXPECT_EQ(suspensions, 3);
  EXPECT_EQ(image, g.Expected());
  EXPECT_EQ(f.coef.next_imcu_row, f.object.imcu_row_count);
}

// A post controller that records what the main controller hands it.
struct RecordingPost {
  d_post_module pub;
  jpeg_sample_image input = nullptr;
  uint32_t *in_counter = nullptr;
  uint32_t in_available = 99;
  int calls = 0;
  static void Process(jpeg_decompress_object *object, jpeg_sample_image input, uint32_t *in_counter,
                      uint32_t in_available, jpeg_sample_array, uint32_t *out_counter,
                      uint32_t out_available) {
    RecordingPost *self = reinterpret_cast<RecordingPost *>(object->post_controller);
    self->calls++;
    self->input = input;
    self->in_counter = in_counter;
    self->in_available = in_available;
    if (in_counter != nullptr) *in_counter = in_available;  // every group used
    *out_counter = out_available;
  }
  RecordingPost() {
    pub.start_pass = [](jpeg_decompress_object *, jpeg_buffer_mode) {};
    pub.post_process_data = Process;
  }
};

TEST(MainController, BufferAndModes) {
  PipelineFixture f;
  ASSERT_TRUE(f.Run([&] { f.Build({{2, 2}, {1, 1}, {1, 1}}, 40, 45, 4, false); }));
  const MainView *m = f.Main();
  EXPECT_EQ(m->ready_row_groups, 4u);
  RecordingPost post;
  f.object.post_controller = &post.pub;
  // Simple mode: the buffer, its group counter and the groups of a full
  // buffer go to the post controller.
  f.object.main_controller->start_pass(&f.object, buffer_direct);
  EXPECT_EQ(m->delivered_row_groups, m->ready_row_groups);
  uint32_t counter = 0;
  jpeg_sample_array rows = f.Rows(f.RowSamples(), 8);
  f.object.main_controller->process_data(&f.object, rows, &counter, 8);
  EXPECT_EQ(f.coef.calls, 1);
  EXPECT_EQ(post.input, m->component_buffers);
  EXPECT_EQ(post.in_counter, &f.Main()->delivered_row_groups);
  EXPECT_EQ(post.in_available, 4u);
  // The second quantizer pass: no buffer, no counter, no groups, no new
  // iMCU row.
  f.object.main_controller->start_pass(&f.object, buffer_drain_stored);
  counter = 0;
  f.object.main_controller->process_data(&f.object, rows, &counter, 8);
  EXPECT_EQ(f.coef.calls, 1);
  EXPECT_EQ(post.input, nullptr);
  EXPECT_EQ(post.in_counter, nullptr);
  EXPECT_EQ(post.in_available, 0u);
  EXPECT_EQ(counter, 8u);
  // Each component's buffer: one iMCU row of row groups.
  for (int ci = 0; ci < 3; ++ci) {
    const jpeg_component_record &c = f.object.components[ci];
    const uint32_t group = static_cast<uint32_t>(c.v_sampling * c.dct_v_size / 4);
    jpeg_sample_array buffer = m->component_buffers[ci];
    ASSERT_NE(buffer, nullptr);
    // Writable to the last sample of the last row.
    buffer[group * 4 - 1][c.block_columns * static_cast<uint32_t>(c.dct_h_size) - 1] = 1;
  }
  for (jpeg_buffer_mode mode : std::vector<jpeg_buffer_mode>{buffer_store_and_forward, 1, 7})
    JPEG_EXPECT_ERROR(f.trap, f.object.main_controller->start_pass(&f.object, mode),
                      ERR_BOGUS_BUFFER_CONTROL_MODE);
  JPEG_EXPECT_ERROR(f.trap, jinit_d_main_controller(&f.object, 1), ERR_BOGUS_BUFFER_CONTROL_MODE);
}

// ---- Post controller -------------------------------------------------------------------
TEST(PostController, ModesAndBuffers) {
  // Without quantization: no buffer, and the upsampler's own operation.
  {
    PipelineFixture f;
    ASSERT_TRUE(f.Run([&] { f.Build({{2, 2}, {1, 1}, {1, 1}}, 10, 9, 8, false); }));
    EXPECT_EQ(f.Post()->whole_image_array, nullptr);
    EXPECT_EQ(f.Post()->strip_buffer, nullptr);
    f.object.post_controller->start_pass(&f.object, buffer_direct);
    EXPECT_EQ(f.object.post_controller->post_process_data, f.object.upsampler->upsample);
    for (jpeg_buffer_mode mode :
         std::vector<jpeg_buffer_mode>{buffer_store_and_forward, buffer_drain_stored, 1, 4})
      JPEG_EXPECT_ERROR(f.trap, f.object.post_controller->start_pass(&f.object, mode),
                        ERR_BOGUS_BUFFER_CONTROL_MODE);
  }
  // One-pass quantization: a strip of max_v_sampling rows; no two-pass
  // modes.
  {
    PipelineFixture f;
    ASSERT_TRUE(f.Run([&] {
      f.Build({{1, 3}, {1, 1}, {1, 1}}, 10, 9, 8, false, -1, false, true);
    })) << f.trap.message;
    EXPECT_EQ(f.Post()->strip_rows, 3u);
    EXPECT_EQ(f.Post()->whole_image_array, nullptr);
    ASSERT_NE(f.Post()->strip_buffer, nullptr);
    f.Post()->strip_buffer[2][10 * 3 - 1] = 0;  // 3 rows of 10 pixels x 3 channels
    for (jpeg_buffer_mode mode :
         std::vector<jpeg_buffer_mode>{buffer_store_and_forward, buffer_drain_stored, 1})
      JPEG_EXPECT_ERROR(f.trap, f.object.post_controller->start_pass(&f.object, mode),
                        ERR_BOGUS_BUFFER_CONTROL_MODE);
  }
  // Two-pass quantization: the whole image, rounded up to whole strips.
  {
    PipelineFixture f;
    ASSERT_TRUE(f.Run([&] {
      f.Build({{1, 3}, {1, 1}, {1, 1}}, 10, 8, 8, false, -1, false, true, true);
    })) << f.trap.message;
    const jpeg_virt_sarray *array = f.Post()->whole_image_array;
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(array->total_rows, 9u);
    EXPECT_EQ(array->row_width, 30u);
    EXPECT_EQ(array->max_rows_accessed, 3u);
    EXPECT_FALSE(array->zero_init);
    EXPECT_EQ(f.Post()->strip_buffer, nullptr);
    for (jpeg_buffer_mode mode : {buffer_store_and_forward, buffer_drain_stored}) {
      JPEG_EXPECT_NO_ERROR(f.trap, f.object.post_controller->start_pass(&f.object, mode));
      EXPECT_EQ(f.Post()->strip_start_row, 0u);
      EXPECT_EQ(f.Post()->strip_next_row, 0u);
    }
    JPEG_EXPECT_ERROR(f.trap, f.object.post_controller->start_pass(&f.object, 9),
                      ERR_BOGUS_BUFFER_CONTROL_MODE);
  }
}

// One-pass quantization: the strip is capped by the caller's room, so one
// row per call gives strips of one row; with more room strips are whole.
// With no room nothing is upsampled or quantized.
TEST(PostController, OnePassStripsAreCappedByTheCallersRoom) {
  for (uint32_t room : {1u, 2u, 64u}) {
    SCOPED_TRACE(room);
    PipelineFixture f;
    ASSERT_TRUE(f.Run([&] {
      f.Build({{1, 3}, {1, 1}, {1, 1}}, 11, 10, 8, false, -1, false, true);
      f.Start();
    })) << f.trap.message;
    EXPECT_EQ(f.object.output_channels, 1);
    const auto image = f.Read(room);
    ASSERT_EQ(image.size(), 10u);
    // Each output row got the first sample of its converted row.
    const auto converted = f.Expected();
    for (uint32_t r = 0; r < 10; ++r) EXPECT_EQ(image[r][0], converted[r][0]) << r;
    const int strip = static_cast<int>(std::min(room, 3u));
    for (size_t i = 0; i < f.quantizer.counts.size(); ++i) EXPECT_LE(f.quantizer.counts[i], strip);
    EXPECT_EQ(f.quantizer.Rows(), 10);
    EXPECT_EQ(f.quantizer.null_outputs, 0);
    if (room == 1) EXPECT_EQ(f.quantizer.counts, std::vector<int>(10, 1));
    if (room == 64) EXPECT_EQ(f.quantizer.counts, (std::vector<int>{3, 3, 3, 1}));
  }
  PipelineFixture f;
  ASSERT_TRUE(f.Run([&] {
    f.Build({{1, 3}, {1, 1}, {1, 1}}, 11, 10, 8, false, -1, false, true);
    f.Start();
  }));
  jpeg_sample_array rows = f.Rows(11, 2);
  jpeg_sample_array strip = f.Post()->strip_buffer;
  for (uint32_t r = 0; r < 3; ++r) strip[r][0] = 1;
  uint32_t counter = 2, groups = 0;
  f.object.post_controller->post_process_data(&f.object, f.Main()->component_buffers, &groups, 1,
                                              rows, &counter, 2);
  EXPECT_EQ(counter, 2u);
  EXPECT_EQ(groups, 0u);
  EXPECT_TRUE(f.quantizer.counts.empty());
  for (uint32_t r = 0; r < 3; ++r) EXPECT_EQ(strip[r][0], 1) << "nothing upsampled";
}

// The two quantizer passes through the main controller: the prescan writes
// nothing to the caller yet its counter reaches output_rows; the second pass
// quantizes the stored rows, exactly output_rows of them, however the
// caller's room cuts the partial last strip (vertical sampling 3, 8 rows:
// the last strip holds 2 image rows and 1 row never filled).
TEST(PostController, TwoPassQuantizationStopsAtTheImageBottom) {
  const std::vector<std::vector<uint32_t>> room_sequences = {
      {1}, {2}, {3}, {5}, {64}, {3, 3, 1, 5}, {1, 1, 1, 1, 1, 1, 1, 5}, {4, 3, 8}, {7, 2}};
  for (const auto &rooms : room_sequences) {
    SCOPED_TRACE(::testing::PrintToString(rooms));
    PipelineFixture f;
    ASSERT_TRUE(f.Run([&] {
      f.Build({{1, 3}, {1, 1}, {1, 1}}, 6, 8, 8, false, -1, false, true, true);
      f.Start(buffer_store_and_forward);
    })) << f.trap.message;
    // Prescan, as the output-pass set-up runs it.
    uint32_t counter = 0;
    for (int guard = 0; counter < f.object.output_rows && guard < 100; ++guard) {
      const uint32_t before = counter;
      ASSERT_TRUE(f.Run([&] {
        f.object.main_controller->process_data(&f.object, nullptr, &counter, 0);
      })) << f.trap.message;
      ASSERT_GT(counter, before);
    }
    EXPECT_EQ(counter, 8u);
    EXPECT_EQ(f.quantizer.Rows(), 8);
    EXPECT_EQ(f.quantizer.null_outputs, static_cast<int>(f.quantizer.counts.size()));
    const auto converted = f.Expected();
    std::vector<int> prescan_firsts;
    for (uint32_t r = 0; r < 8; ++r) prescan_firsts.push_back(converted[r][0]);
    EXPECT_EQ(f.quantizer.first_samples, prescan_firsts);

    // Second pass.
    f.quantizer = RecordingQuantizer();
    f.object.color_quantizer = &f.quantizer.pub;
    ASSERT_TRUE(f.Run([&] { f.Start(buffer_drain_stored, buffer_drain_stored); }));
    const int coef_calls = f.coef.calls;
    jpeg_sample_array rows = f.Rows(6, 16);
    for (uint32_t r = 0; r < 16; ++r) rows[r][0] = static_cast<jpeg_sample>(kMax);
    uint32_t done = 0;
    for (size_t i = 0; done < 8 && i < 40; ++i) {
      const uint32_t room = rooms[std::min(i, rooms.size() - 1)];
      uint32_t got = 0;
      ASSERT_TRUE(f.Run([&] {
        f.object.main_controller->process_data(&f.object, rows + done, &got, room);
      })) << f.trap.message;
      ASSERT_GT(got, 0u);
      ASSERT_LE(got, room);
      done += got;
    }
    EXPECT_EQ(done, 8u);
    EXPECT_EQ(f.quantizer.Rows(), 8);
    EXPECT_EQ(f.quantizer.first_samples, prescan_firsts);
    for (uint32_t r = 0; r < 8; ++r) EXPECT_EQ(rows[r][0], prescan_firsts[r]) << r;
    EXPECT_EQ(rows[8][0], kMax) << "a row past the image was delivered";
    EXPECT_EQ(f.coef.calls, coef_calls) << "the second pass decodes nothing";
    // A further call finds nothing left.
    uint32_t got = 0;
    f.object.main_controller->process_data(&f.object, rows + done, &got, 4);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(f.quantizer.Rows(), 8);
  }
}

// Buffered-image mode with two-pass quantization allowed made only the
// whole-image array: a one-pass output pass works inside its first rows.
TEST(PostController, BufferedModeOnePassUsesTheWholeImageArraysFirstRows) {
  PipelineFixture f;
  ASSERT_TRUE(f.Run([&] {
    f.Build({{2, 2}, {1, 1}, {1, 1}}, 9, 7, 8, false, -1, false, true, true);
    f.Start(buffer_direct);
  })) << f.trap.message;
  const jpeg_virt_sarray *array = f.Post()->whole_image_array;
  ASSERT_NE(array, nullptr);
  EXPECT_EQ(f.Post()->strip_buffer, array->memory_rows);
  const auto image = f.Read(5);
  ASSERT_EQ(image.size(), 7u);
  const auto converted = f.Expected();
  for (uint32_t r = 0; r < 7; ++r) EXPECT_EQ(image[r][0], converted[r][0]);
  for (jpeg_sample_row row : f.quantizer.input_rows)
    EXPECT_TRUE(row == array->memory_rows[0] || row == array->memory_rows[1]);
}

}  // namespace
