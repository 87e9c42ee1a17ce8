// The decompression object and its call sequence: creation, the call states
// every public call accepts, header reading and its defaults, tables-only
// streams, and what jpeg_start_decompress checks before it builds modules.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

#include "codec_test_support.h"

namespace {

// ---- Creation ----------------------------------------------------------------------------

TEST(CreateDecompress, RefusesAnotherLibraryVersion) {
  Decoder dec(false);
  // Version 80 is wrong while the size is right, so only the version check can fail here. The
  // message parameters give the library's own number first and the caller's second: 90, then 80.
  EXPECT_FALSE(dec.Run([&] { jpeg_CreateDecompress(&dec.d, 80, sizeof dec.d); }));
  EXPECT_EQ(dec.trap.code, ERR_WRONG_LIBRARY_VERSION);
  EXPECT_EQ(dec.trap.params[0], 90);
  EXPECT_EQ(dec.trap.params[1], 80);
  // A refused creation leaves no memory manager behind, the same null that a destroyed object
  // shows.
  EXPECT_EQ(dec.d.memory_manager, nullptr);
}

TEST(CreateDecompress, RefusesAnotherObjectSize) {
  Decoder dec(false);
  // The version is now the right one, so the call gets as far as the size check. A size 8 bytes
  // short must be refused, because creation clears the whole object and needs both sides to agree
  // on its extent.
  EXPECT_FALSE(dec.Run([&] { jpeg_CreateDecompress(&dec.d, library_version, sizeof dec.d - 8); }));
  EXPECT_EQ(dec.trap.code, ERR_PARAMETER_STRUCT_MISMATCH);
  EXPECT_EQ(dec.trap.params[0], static_cast<int32_t>(sizeof dec.d));
  EXPECT_EQ(dec.trap.params[1], static_cast<int32_t>(sizeof dec.d - 8));
  EXPECT_EQ(dec.d.memory_manager, nullptr);
}

TEST(CreateDecompress, ClearsEverythingButErrorManagerAndUserData) {
  Decoder dec(false);
  // The fill makes a field that creation forgets to clear show up as a non-null pointer or an odd
  // number. The error manager and the user data have to be set after it, or the fill would wipe
  // out the two values that must survive.
  std::memset(&dec.d, 0xA5, sizeof dec.d);
  dec.d.error_manager = &dec.trap.errors;
  dec.d.user_data = &dec;
  ASSERT_TRUE(dec.Run([&] { jpeg_create_decompress(&dec.d); })) << dec.trap.message;
  EXPECT_EQ(dec.d.error_manager, &dec.trap.errors);
  EXPECT_EQ(dec.d.user_data, &dec);
  EXPECT_TRUE(dec.d.is_decompress);
  EXPECT_EQ(dec.d.state, state_decompress_created);
  EXPECT_NE(dec.d.memory_manager, nullptr);
  EXPECT_NE(dec.d.marker_reader, nullptr);
  EXPECT_NE(dec.d.input_controller, nullptr);
  EXPECT_EQ(dec.d.monitor, nullptr);
  EXPECT_EQ(dec.d.source, nullptr);
  EXPECT_EQ(dec.d.saved_markers, nullptr);
  // Creation builds the memory manager, the marker reader and the input controller; the master
  // control stays null at this point.
  EXPECT_EQ(dec.d.master_control, nullptr);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(dec.d.quant_tables[i], nullptr);
    EXPECT_EQ(dec.d.dc_huff_tables[i], nullptr);
    EXPECT_EQ(dec.d.ac_huff_tables[i], nullptr);
  }
}

// ---- The call-state table ------------------------------------------------------------------

struct Call {
  // One public call with the states it may be made in. The name serves only the failure trace.
  const char *name;
  std::set<int> accepted;  // states (finish_output: the buffered states)
  // Runs the call with fixed arguments and drops its result: the state test judges only by whether
  // the error trap fired.
  std::function<void(jpeg_decompress_object *)> invoke;
};

std::vector<Call> PublicCalls() {
  // Room for any row and raw-data call on the table's streams (at most 64
  // columns of four channels; 16 raw rows per plane).
  static jpeg_sample row[16][256];
  // These arrays are static so that the lambdas below can name them without capturing them, and so
  // that they are still there when the table is used after this function has returned.
  static jpeg_sample_row rows[16] = {row[0], row[1], row[2],  row[3],  row[4],  row[5],
                                     row[6], row[7], row[8],  row[9],  row[10], row[11],
                                     row[12], row[13], row[14], row[15]};
  // The three planes share the same 16 rows. They overwrite one another, which does not matter
  // because no test looks at the samples.
  static jpeg_sample_array planes[3] = {rows, rows, rows};
  // State 0 stands in none of the lists, so on a destroyed object each of these calls is expected
  // to fail with state 0 in its message.
  return {
      {"jpeg_read_header", {200, 201}, [](jpeg_decompress_object *d) { jpeg_read_header(d, 1); }},
      {"jpeg_consume_input",
       {200, 201, 202, 203, 204, 205, 206, 207, 208, 210},
       [](jpeg_decompress_object *d) { jpeg_consume_input(d); }},
      {"jpeg_input_complete",
       {200, 201, 202, 203, 204, 205, 206, 207, 208, 209, 210},
       [](jpeg_decompress_object *d) { jpeg_input_complete(d); }},
      {"jpeg_has_multiple_scans",
       {202, 203, 204, 205, 206, 207, 208, 209, 210},
       [](jpeg_decompress_object *d) { jpeg_has_multiple_scans(d); }},
      {"jpeg_start_decompress", {202, 203, 204},
       [](jpeg_decompress_object *d) { jpeg_start_decompress(d); }},
      {"jpeg_read_scanlines", {205},
       [](jpeg_decompress_object *d) { jpeg_read_scanlines(d, rows, 1); }},
      {"jpeg_read_raw_data", {206},
       [](jpeg_decompress_object *d) { jpeg_read_raw_data(d, planes, 16); }},
      {"jpeg_start_output", {204, 207},
       [](jpeg_decompress_object *d) { jpeg_start_output(d, 1); }},
      {"jpeg_finish_output", {208}, [](jpeg_decompress_object *d) { jpeg_finish_output(d); }},
      {"jpeg_finish_decompress", {205, 206, 207, 210},
       [](jpeg_decompress_object *d) { jpeg_finish_decompress(d); }},
      {"jpeg_read_coefficients", {202, 207, 209, 210},
       [](jpeg_decompress_object *d) { jpeg_read_coefficients(d); }},
      {"jpeg_calc_output_dimensions", {202},
       [](jpeg_decompress_object *d) { jpeg_calc_output_dimensions(d); }},
      // Needs a header: before one there is no block size to scale by.
      {"jpeg_core_output_dimensions",
       {202, 203, 204, 205, 206, 207, 208, 209, 210},
       [](jpeg_decompress_object *d) { jpeg_core_output_dimensions(d); }},
      {"jpeg_new_colormap", {207}, [](jpeg_decompress_object *d) { jpeg_new_colormap(d); }},
  };
}

// In the build's own precision, so that jpeg_start_decompress gets past the
// precision check.
std::vector<uint8_t> BaselineGray() {
  JpegStream s = JpegStream::Sequential(16, 16, Gray());
  s.ScanData(8).Eoi();
  return s.bytes;
}

// A stream of three sequential scans, one per component: it has multiple
// scans, so jpeg_start_decompress absorbs it and buffered mode can show it
// scan by scan.
std::vector<uint8_t> ThreeScans() {
  Settings s;
  // Enter relies on this width and on the three components when it sizes its row buffer as 24 * 3
  // samples.
  s.width = 24;
  s.height = 16;
  s.scans = SeparateScans(3);
  return Compress(s, SmoothImage(s.width, s.height, 3));
}

// Brings a fresh object into one of the states of the call sequence. "200
// after abort" and "0" come back from 202. The prescan state 204 needs the
// two-pass colour quantizer.
enum class Route {
  Created,
  ReadingHeader,
  HeaderDone,
  AbortedFromHeaderDone,
  Destroyed,
  Absorbing,         // 203: a multi-scan stream's source suspended
  Rows,              // 205
  RawRows,           // 206
  BetweenOutputs,    // 207: buffered mode
  OutputDone,        // 208: jpeg_finish_output waits for input
  ReadingCoefficients,  // 209: the source suspended
  Finishing,         // 210: all coefficients read
};

// A route with the state number it has to end in. Two routes may share a number: a new object and
// an aborted one are both in 200.
struct RouteCase {
  Route route;
  int state;
  const char *name;
};

// Expects a newly created decoder. For the suspending routes the decoder keeps a pointer to the
// caller's source, which must therefore stay alive while the decoder is used. An ASSERT in here
// leaves only this function, or only the lambda it stands in, so callers must check the state
// themselves before they go on.
void Enter(Decoder &dec, SuspendingSource &suspending, Route route) {
  switch (route) {
    case Route::Created:
      dec.MemorySource(BaselineGray());
      break;
    case Route::ReadingHeader:
      // The caller's source is used as it came, and a single read stops part way through the
      // header. Calling again until the header is complete would move on to 202.
      dec.d.source = &suspending.pub;
      ASSERT_EQ(dec.ReadHeader(), input_result_suspended) << dec.trap.message;
      break;
    // The three routes share the way to 202; the abort then leads back to 200 and the destruction
    // to 0.
    case Route::HeaderDone:
    case Route::AbortedFromHeaderDone:
    case Route::Destroyed:
      dec.MemorySource(BaselineGray());
      ASSERT_EQ(dec.ReadHeader(), input_result_at_scan) << dec.trap.message;
      if (route == Route::AbortedFromHeaderDone) jpeg_abort_decompress(&dec.d);
      if (route == Route::Destroyed) jpeg_destroy_decompress(&dec.d);
      break;
    case Route::Absorbing:
    case Route::ReadingCoefficients:
    case Route::OutputDone: {
      // The caller's source holds a single-scan stream, which would not stop where these routes
      // need it to, so it is replaced by the three-scan one. The assignment comes before the
      // source is installed, and the object keeps its address.
      suspending = SuspendingSource(ThreeScans());
      dec.d.source = &suspending.pub;
      // Starting from the suspended result makes the loop read at least once. Each further call
      // resumes the header where the source last ran dry.
      int header = input_result_suspended;
      while (header == input_result_suspended) header = dec.ReadHeader();
      ASSERT_EQ(header, input_result_at_scan) << dec.trap.message;
      if (route == Route::Absorbing) {
        // False is the wanted result: the source suspended while the scans were being absorbed,
        // which leaves the object in 203.
        ASSERT_TRUE(dec.Run([&] { ASSERT_FALSE(jpeg_start_decompress(&dec.d)); }));
      } else if (route == Route::ReadingCoefficients) {
        // A null result means suspended here, not failed, since Run still reports that no error
        // was raised. The object stays in 209.
        ASSERT_TRUE(dec.Run([&] { ASSERT_EQ(jpeg_read_coefficients(&dec.d), nullptr); }));
      } else {
        // Has to come after the header, which resets buffered_mode to 0, and before
        // jpeg_start_decompress, which acts on it.
        dec.d.buffered_mode = 1;
        ASSERT_TRUE(dec.Run([&] {
          jpeg_start_decompress(&dec.d);
          // The empty body is intended: each false result is a suspension, and the next call
          // carries on with the same output pass until it can begin.
          while (!jpeg_start_output(&dec.d, 1)) {
          }
          std::vector<jpeg_sample> row(24 * 3);
          jpeg_sample_row rows[1] = {row.data()};
          while (dec.d.scanlines_transferred < dec.d.output_rows) jpeg_read_scanlines(&dec.d, rows, 1);
          // The rows of the pass are out, but ending it takes more input and the source suspends
          // again. The false result is what leaves the object in 208; a true one would mean that
          // the pass was over.
          ASSERT_FALSE(jpeg_finish_output(&dec.d));
        })) << dec.trap.message;
      }
      break;
    }
    case Route::Rows:
    case Route::RawRows:
    case Route::BetweenOutputs:
    case Route::Finishing:
      // A memory source does not suspend, so one call absorbs the three scans and the object
      // arrives in its final state at once.
      dec.MemorySource(ThreeScans());
      ASSERT_EQ(dec.ReadHeader(), input_result_at_scan) << dec.trap.message;
      // Both flags are set after the header because reading it clears them. With neither set,
      // jpeg_start_decompress ends in 205; raw output leads to 206 and buffered mode to 207.
      dec.d.raw_data_output = route == Route::RawRows;
      dec.d.buffered_mode = route == Route::BetweenOutputs;
      ASSERT_TRUE(dec.Run([&] {
        // Reading coefficients takes the place of jpeg_start_decompress on this route. A non-null
        // result means that the whole stream was read, which is state 210.
        if (route == Route::Finishing)
          ASSERT_NE(jpeg_read_coefficients(&dec.d), nullptr);
        else
          ASSERT_TRUE(jpeg_start_decompress(&dec.d));
      })) << dec.trap.message;
      break;
  }
}

TEST(CallStates, EveryCallIsAcceptedOrRefusedWithTheState) {
  // Twelve routes against fourteen calls give 168 combinations. State 204 has no route of its own
  // here.
  const RouteCase routes[] = {
      {Route::Created, 200, "created"},
      {Route::ReadingHeader, 201, "suspended in the header"},
      {Route::HeaderDone, 202, "header read"},
      {Route::AbortedFromHeaderDone, 200, "aborted after the header"},
      {Route::Destroyed, 0, "destroyed"},
      {Route::Absorbing, 203, "absorbing a multi-scan stream"},
      {Route::Rows, 205, "reading rows"},
      {Route::RawRows, 206, "reading raw rows"},
      {Route::BetweenOutputs, 207, "between output passes"},
      {Route::OutputDone, 208, "finishing an output pass"},
      {Route::ReadingCoefficients, 209, "reading coefficients"},
      {Route::Finishing, 210, "all coefficients read"},
  };
  for (const RouteCase &route : routes) {
    for (const Call &call : PublicCalls()) {
      SCOPED_TRACE(std::string(call.name) + " when " + route.name);
      // Each combination gets a new object and source, because an accepted call may change the
      // state and would spoil the next check.
      Decoder dec;
      SuspendingSource suspending(BaselineGray());
      Enter(dec, suspending, route.route);
      // Stops the combination if Enter broke off early; its own assertions cannot end this test.
      ASSERT_EQ(dec.d.state, route.state);
      const bool returned = dec.Run([&] { call.invoke(&dec.d); });
      // For example, jpeg_read_scanlines accepts only 205. In 202 it must raise the state error
      // with 202 as its parameter and leave the object in 202, so that the caller can still go on
      // correctly.
      if (call.accepted.count(route.state)) {
        // Accepted: the call ran (it may still fail for its own reasons,
        // such as a pipeline module this build does not have yet).
        if (!returned) EXPECT_NE(dec.trap.code, ERR_IMPROPER_CALL_STATE) << dec.trap.message;
      } else {
        ASSERT_FALSE(returned);
        EXPECT_EQ(dec.trap.code, ERR_IMPROPER_CALL_STATE);
        EXPECT_EQ(dec.trap.params[0], route.state);
        EXPECT_EQ(dec.d.state, route.state);
        EXPECT_EQ(std::string(dec.trap.message),
                  "Improper call to JPEG library in state " + std::to_string(route.state));
      }
    }
  }
}

// The set-up calls check no state: each works in every state of a live
// object.
TEST(CallStates, SetUpCallsAreAcceptedInEveryLiveState) {
  const RouteCase routes[] = {
      {Route::Created, 200, "created"},
      {Route::ReadingHeader, 201, "suspended in the header"},
      {Route::HeaderDone, 202, "header read"},
      {Route::AbortedFromHeaderDone, 200, "aborted after the header"},
  };
  // Lives outside the loop because jpeg_mem_src points into these bytes instead of copying them,
  // as the check on next_byte below shows. They have to outlast each decoder.
  const std::vector<uint8_t> stream = BaselineGray();
  for (const RouteCase &route : routes) {
    SCOPED_TRACE(route.name);
    Decoder dec;
    SuspendingSource suspending(BaselineGray());
    Enter(dec, suspending, route.route);
    ASSERT_EQ(dec.d.state, route.state);
    // 0xFE is the COM marker; 0xE3 and 0xE5 are APP3 and APP5. On the route that suspended in the
    // header, jpeg_mem_src fills in the record of the suspending source, which is still the
    // installed one.
    EXPECT_TRUE(dec.Run([&] {
      jpeg_save_markers(&dec.d, 0xFE, 10);
      jpeg_save_markers(&dec.d, 0xE3, 0);
      jpeg_set_marker_processor(&dec.d, 0xE5, nullptr);
      jpeg_mem_src(&dec.d, stream.data(), static_cast<unsigned long>(stream.size()));
    })) << dec.trap.message;
    EXPECT_EQ(dec.d.state, route.state);
    EXPECT_EQ(dec.d.source->next_byte, stream.data());
  }
}

TEST(CallStates, AbortAndDestroyAreAcceptedAnywhere) {
  Decoder dec;
  dec.MemorySource(BaselineGray());
  ASSERT_EQ(dec.ReadHeader(), input_result_at_scan);
  jpeg_abort_decompress(&dec.d);
  EXPECT_EQ(dec.d.state, state_decompress_created);
  EXPECT_EQ(dec.d.saved_markers, nullptr);
  // A second abort finds the object already in 200 and leaves it there.
  jpeg_abort_decompress(&dec.d);
  EXPECT_EQ(dec.d.state, state_decompress_created);
  jpeg_destroy_decompress(&dec.d);
  EXPECT_EQ(dec.d.state, state_destroyed);
  EXPECT_EQ(dec.d.memory_manager, nullptr);
  // A second destruction must cope with the null memory manager that the first one left.
  jpeg_destroy_decompress(&dec.d);
  jpeg_abort_decompress(&dec.d);  // nothing to free: stays destroyed
  EXPECT_EQ(dec.d.state, state_destroyed);
}

TEST(CallStates, SameObjectReadsAgainAfterAbort) {
  Decoder dec;
  dec.MemorySource(BaselineGray());
  ASSERT_EQ(dec.ReadHeader(), input_result_at_scan);
  jpeg_abort_decompress(&dec.d);
  // The size is given as rows, then columns, so the header must report 24 columns. Size and
  // component count both differ from the first stream, so values left over from it would be
  // noticed.
  JpegStream other = JpegStream::Baseline(40, 24, Ycc420());
  other.Eoi();
  dec.MemorySource(other);
  ASSERT_EQ(dec.ReadHeader(), input_result_at_scan) << dec.trap.message;
  EXPECT_EQ(dec.d.image_columns, 24u);
  EXPECT_EQ(dec.d.component_count, 3);
}

TEST(ConsumeInput, InState202ReturnsAtScanWithoutReading) {
  Decoder dec;
  dec.MemorySource(BaselineGray());
  ASSERT_EQ(dec.ReadHeader(), input_result_at_scan);
  // The read position and the remaining count are noted so that the checks below can prove that no
  // byte was consumed.
  const uint8_t *position = dec.d.source->next_byte;
  const unsigned long left = dec.d.source->bytes_available;
  int result = -1;
  ASSERT_TRUE(dec.Run([&] { result = jpeg_consume_input(&dec.d); }));
  EXPECT_EQ(result, input_result_at_scan);
  EXPECT_EQ(dec.d.source->next_byte, position);
  EXPECT_EQ(dec.d.source->bytes_available, left);
  // jpeg_read_header is stricter than jpeg_consume_input: it accepts only 200 and 201, so in 202
  // it fails where the other call returned at once.
  EXPECT_EQ(dec.ReadHeader(), -1);
  EXPECT_EQ(dec.trap.code, ERR_IMPROPER_CALL_STATE);
}

TEST(ConsumeInput, StepsThroughTheHeaderLikeReadHeader) {
  Decoder dec;
  dec.MemorySource(BaselineGray());
  int result = -1;
  // One call is enough to get from 200 to 202, because the memory source holds the whole header
  // and never suspends.
  ASSERT_TRUE(dec.Run([&] { result = jpeg_consume_input(&dec.d); }));
  EXPECT_EQ(result, input_result_at_scan);
  EXPECT_EQ(dec.d.state, state_decompress_header_done);
  // The defaults are filled in on this path too, so a caller that never uses jpeg_read_header
  // still gets an output colour space.
  EXPECT_EQ(dec.d.output_colorspace, colorspace_grayscale);
}

// Reading with no source installed is refused before anything is touched,
// and the object still works once a source is there.
TEST(ReadHeader, WithoutSourceIsAnErrorAndTheObjectStaysUsable) {
  Decoder dec;
  EXPECT_EQ(dec.ReadHeader(), -1);
  EXPECT_EQ(dec.trap.code, ERR_EMPTY_INPUT_FILE);
  // The state is still 200, so the next read needs no abort first.
  EXPECT_EQ(dec.d.state, state_decompress_created);
  dec.MemorySource(BaselineGray());
  EXPECT_EQ(dec.ReadHeader(), input_result_at_scan) << dec.trap.message;
}

// ---- Header defaults ---------------------------------------------------------------------

TEST(HeaderDefaults, OverwriteWhatTheCallerSetBefore) {
  Decoder dec;
  dec.MemorySource(BaselineGray());
  // Each value differs from the default expected below, so a setting that survived the header
  // would be seen. A caller's own choices must therefore be made between the header and
  // jpeg_start_decompress.
  dec.d.scale_numerator = 3;
  dec.d.scale_denominator = 7;
  dec.d.gamma = 2.2;
  dec.d.buffered_mode = 1;
  dec.d.raw_data_output = 1;
  dec.d.dct_algorithm = dct_float;
  dec.d.upscale_by_idct = 0;
  dec.d.block_smoothing = 0;
  dec.d.quantize_output = 1;
  dec.d.dither_kind = dither_off;
  dec.d.prefer_two_pass = 0;
  dec.d.desired_colors = 7;
  dec.d.allow_1pass_quant = dec.d.allow_2pass_quant = dec.d.allow_external_quant = 1;
  ASSERT_EQ(dec.ReadHeader(), input_result_at_scan);
  // Full size is expressed as 8/8 here, not as 1/1.
  EXPECT_EQ(dec.d.scale_numerator, 8u);
  EXPECT_EQ(dec.d.scale_denominator, 8u);
  EXPECT_EQ(dec.d.gamma, 1.0);
  EXPECT_FALSE(dec.d.buffered_mode);
  EXPECT_FALSE(dec.d.raw_data_output);
  EXPECT_EQ(dec.d.dct_algorithm, dct_islow);
  EXPECT_TRUE(dec.d.upscale_by_idct);
  EXPECT_TRUE(dec.d.block_smoothing);
  EXPECT_FALSE(dec.d.quantize_output);
  EXPECT_EQ(dec.d.dither_kind, dither_error_diffusion);
  EXPECT_TRUE(dec.d.prefer_two_pass);
  EXPECT_EQ(dec.d.desired_colors, 256);
  EXPECT_EQ(dec.d.colormap, nullptr);
  EXPECT_FALSE(dec.d.allow_1pass_quant);
  EXPECT_FALSE(dec.d.allow_2pass_quant);
  EXPECT_FALSE(dec.d.allow_external_quant);
}

// One header to build, from its component identifiers and markers, and the colour spaces and
// messages expected from it.
struct ColorspaceCase {
  const char *name;
  std::vector<int> ids;
  bool jfif;
  int adobe;  // transform code, -1 for no Adobe marker
  int stream;
  int output;
  int warning;  // 0 for none
  int trace;    // 0 for none
};

TEST(HeaderDefaults, StreamColorspaceFromIdentifiersAndMarkers) {
  // The rows fix the precedence for three components. Known identifiers win over markers: R G B
  // stays RGB despite JFIF and Adobe 1, and 1 2 3 stays YCbCr despite Adobe 0. JFIF comes next,
  // then the Adobe code, and last a guess of YCbCr with a trace. With four components the Adobe
  // code decides between CMYK and YCCK; with two or five the colour space is unknown.
  const ColorspaceCase cases[] = {
      {"gray", {1}, false, -1, colorspace_grayscale, colorspace_grayscale, 0, 0},
      {"ids 1 2 3 before Adobe", {1, 2, 3}, false, 0, colorspace_ycbcr, colorspace_rgb, 0, 0},
      {"ids 1 34 35", {1, 34, 35}, false, -1, colorspace_ycc_jfif2, colorspace_rgb, 0, 0},
      {"ids R G B", {'R', 'G', 'B'}, true, 1, colorspace_rgb, colorspace_rgb, 0, 0},
      {"ids r g b: big-gamut RGB out", {'r', 'g', 'b'}, false, -1, colorspace_rgb_jfif2,
       colorspace_rgb_jfif2, 0, 0},
      {"JFIF", {5, 6, 7}, true, 0, colorspace_ycbcr, colorspace_rgb, 0, 0},
      {"Adobe 0", {5, 6, 7}, false, 0, colorspace_rgb, colorspace_rgb, 0, 0},
      {"Adobe 1", {5, 6, 7}, false, 1, colorspace_ycbcr, colorspace_rgb, 0, 0},
      {"Adobe 7", {5, 6, 7}, false, 7, colorspace_ycbcr, colorspace_rgb,
       WARN_UNKNOWN_ADOBE_COLOR_TRANSFORM, 0},
      {"unrecognized", {5, 6, 7}, false, -1, colorspace_ycbcr, colorspace_rgb, 0,
       TRACE_UNRECOGNIZED_COMPONENT_IDS},
      {"CMYK", {1, 2, 3, 4}, true, -1, colorspace_cmyk, colorspace_cmyk, 0, 0},
      {"CMYK Adobe 0", {1, 2, 3, 4}, false, 0, colorspace_cmyk, colorspace_cmyk, 0, 0},
      {"YCCK", {1, 2, 3, 4}, false, 2, colorspace_ycck, colorspace_cmyk, 0, 0},
      {"four with Adobe 1", {1, 2, 3, 4}, false, 1, colorspace_ycck, colorspace_cmyk,
       WARN_UNKNOWN_ADOBE_COLOR_TRANSFORM, 0},
      {"two components", {1, 2}, false, -1, colorspace_unknown, colorspace_unknown, 0, 0},
      {"five components", {1, 2, 3, 4, 5}, false, 2, colorspace_unknown, colorspace_unknown, 0, 0},
  };
  for (const ColorspaceCase &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<FrameComponent> frame;
    // The components differ only in their identifiers, so sampling factors cannot influence the
    // result.
    for (int id : c.ids) frame.push_back({id, 1, 1, 0});
    JpegStream s;
    s.Soi();
    if (c.jfif) s.Jfif();
    if (c.adobe >= 0) s.Adobe(c.adobe);
    std::vector<ScanComponent> scan = ScanOf(frame);
    // A JPEG scan may hold at most four components, so the five-component frame gets a scan of its
    // first one only.
    if (scan.size() > 4) scan.resize(1);
    s.Dqt(0).Sof(0xC0, 8, 8, 8, frame).Dht(0).Dht(0x10).Sos(scan).Eoi();
    Decoder dec;
    dec.MemorySource(s);
    ASSERT_EQ(dec.ReadHeader(), input_result_at_scan) << dec.trap.message;
    EXPECT_EQ(dec.d.stream_colorspace, c.stream);
    EXPECT_EQ(dec.d.output_colorspace, c.output);
    EXPECT_EQ(dec.d.has_jfif_marker, c.jfif ? 1 : 0);
    EXPECT_EQ(dec.d.has_adobe_marker, c.adobe >= 0 ? 1 : 0);
    const std::vector<Message> warnings = dec.Warnings();
    if (c.warning == 0) {
      EXPECT_TRUE(warnings.empty());
    } else {
      ASSERT_EQ(warnings.size(), 1u);
      EXPECT_EQ(warnings[0].code, c.warning);
      // The warning carries the unknown transform code, for example 7.
      EXPECT_EQ(warnings[0].params[0], c.adobe);
    }
    if (c.trace != 0) {
      // The guess is reported as a level 1 trace and not as a warning, so this case also passes
      // the empty warning check above. The text can be fixed because the only case with a trace
      // uses 5 6 7.
      const Message *m = dec.Find(c.trace);
      ASSERT_NE(m, nullptr);
      EXPECT_EQ(m->level, 1);
      EXPECT_EQ(m->text, "Unrecognized component IDs 5 6 7, assuming YCbCr");
    } else {
      EXPECT_EQ(dec.Find(TRACE_UNRECOGNIZED_COMPONENT_IDS), nullptr);
    }
  }
}

// ---- Tables-only streams ------------------------------------------------------------------

JpegStream TablesOnly() {
  JpegStream s;
  // The last Dqt argument is a base: the value at zigzag position k is base + 1 + k. Slot 0 thus
  // holds 11 to 74 and slot 1 holds 301 to 364, which does not fit in 8 bits and needs the 16-bit
  // form. Dht 0x00 is DC table 0 and 0x11 is AC table 1.
  s.Soi().Dqt(0, 0, 10).Dqt(1, 1, 300).Dht(0x00).Dht(0x11).Eoi();
  return s;
}

TEST(TablesOnly, WithRequireImageIsNoImage) {
  Decoder dec;
  dec.MemorySource(TablesOnly());
  EXPECT_EQ(dec.ReadHeader(true), -1);
  EXPECT_EQ(dec.trap.code, ERR_DATASTREAM_NO_IMAGE);
  EXPECT_STREQ(dec.trap.message, "JPEG datastream contains no image");
}

TEST(TablesOnly, TablesServeTheFollowingAbbreviatedStream) {
  Decoder dec;
  dec.MemorySource(TablesOnly());
  EXPECT_EQ(dec.ReadHeader(false), input_result_at_end) << dec.trap.message;
  // The end of a tables-only stream brings the object back to 200 with its tables kept, so a new
  // source can be read without an abort, which is what the second half relies on.
  EXPECT_EQ(dec.d.state, state_decompress_created);
  ASSERT_NE(dec.d.quant_tables[0], nullptr);
  ASSERT_NE(dec.d.quant_tables[1], nullptr);
  ASSERT_NE(dec.d.dc_huff_tables[0], nullptr);
  ASSERT_NE(dec.d.ac_huff_tables[1], nullptr);
  // Kept to show that the next header leaves the very same table object in place instead of making
  // another.
  const jpeg_quant_table *q1 = dec.d.quant_tables[1];

  // The image itself carries no tables.
  JpegStream image;
  image.Soi().Sof(0xC0, 8, 16, 16, Ycc444());
  // In a selector the high digit is the DC table and the low one the AC table. AC 0 and DC 1 were
  // never sent, and reading the header does not object to that.
  image.Sos({{1, 0x00}, {2, 0x11}, {3, 0x11}}).ScanData(4).Eoi();
  dec.MemorySource(image);
  ASSERT_EQ(dec.ReadHeader(true), input_result_at_scan) << dec.trap.message;
  EXPECT_EQ(dec.d.quant_tables[1], q1);
  EXPECT_EQ(dec.d.quant_tables[0]->values[0], 11);   // zigzag 0 -> natural 0
  EXPECT_EQ(dec.d.quant_tables[0]->values[8], 13);   // zigzag 2 -> natural 8
  EXPECT_EQ(dec.d.quant_tables[1]->values[63], 364); // zigzag 63, 16-bit values
  EXPECT_EQ(dec.d.dc_huff_tables[0]->code_counts[2], 2);
  EXPECT_EQ(dec.d.ac_huff_tables[1]->symbols[1], 1);
}

TEST(TablesOnly, SoiDhtEoiReturnsTablesOnly) {
  JpegStream s;
  s.Soi().Dht(0x01).Eoi();
  Decoder dec;
  dec.MemorySource(s);
  EXPECT_EQ(dec.ReadHeader(false), input_result_at_end);
}

// ---- jpeg_has_multiple_scans -------------------------------------------------------------

TEST(MultipleScans, FromTheFirstScanAndTheFrameKind) {
  struct Case {
    const char *name;
    JpegStream stream;
    bool multiple;
  };
  JpegStream interleaved = JpegStream::Baseline(16, 16, Ycc444());
  JpegStream one_of_three;
  // Component 1 alone is in the first scan of a three-component frame, so the other two must
  // follow in later scans. The answer comes from the header; the stream need not contain those
  // scans.
  one_of_three.Soi().Dqt(0).Dqt(1).Sof(0xC1, 8, 16, 16, Ycc444()).Dht(0).Dht(0x10);
  one_of_three.Sos({{1, 0x00}});
  JpegStream progressive;
  // A single component would fit in one scan, so only the progressive frame type 0xC2 can make
  // this case count as multiple. The scan covers just the DC coefficient, so no AC table is
  // needed.
  progressive.Soi().Dqt(0).Sof(0xC2, 8, 16, 16, Gray()).Dht(0).Sos({{1, 0x00}}, 0, 0, 0);
  Case cases[] = {{"interleaved sequential", interleaved, false},
                  {"one of three components", one_of_three, true},
                  {"progressive", progressive, true}};
  // The reference is not const because the closing EOI is appended to each stream inside the loop.
  for (Case &c : cases) {
    SCOPED_TRACE(c.name);
    c.stream.Eoi();
    Decoder dec;
    dec.MemorySource(c.stream);
    ASSERT_EQ(dec.ReadHeader(), input_result_at_scan) << dec.trap.message;
    jpeg_boolean multiple = 0;
    ASSERT_TRUE(dec.Run([&] { multiple = jpeg_has_multiple_scans(&dec.d); }));
    // The library returns an integer, so it is reduced to true or false before the comparison.
    EXPECT_EQ(multiple != 0, c.multiple);
  }
}

// ---- jpeg_start_decompress before the modules --------------------------------------------

// Each build decodes only its own precision; the header of the other one
// still reads.
TEST(StartDecompress, OtherPrecisionIsRefusedAfterTheHeader) {
  const int other = jpeg_sample_bits == 8 ? 12 : 8;
  JpegStream s;
  // Frame type 0xC1, extended sequential, permits both 8 and 12 bits, while baseline 0xC0 permits
  // only 8. The same stream layout therefore serves either build.
  s.Soi().Dqt(0).Sof(0xC1, other, 8, 8, Gray()).Dht(0).Dht(0x10).Sos({{1, 0}}).Eoi();
  Decoder dec;
  dec.MemorySource(s);
  ASSERT_EQ(dec.ReadHeader(), input_result_at_scan) << dec.trap.message;
  EXPECT_EQ(dec.d.sample_precision, other);
  // The header was accepted and the precision recorded, so an application can still inspect the
  // image; the refusal comes only when decoding is to begin.
  EXPECT_FALSE(dec.Run([&] { jpeg_start_decompress(&dec.d); }));
  EXPECT_EQ(dec.trap.code, ERR_UNSUPPORTED_DATA_PRECISION);
  EXPECT_EQ(dec.trap.params[0], other);
}

}  // namespace
