// The message-raising helpers of the internal header: what they store in the
// error manager and which operation they call.
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstring>
#include <string>

#include "dctcodec_internal.h"

namespace {

// Runs the raising helpers against a hand-filled error manager whose callbacks only count calls
// and note the trace level. The callbacks receive only the codec object, so they reach the current
// recorder through g_recorder, which SetUp points at the running test's own. An error leaves
// through RecordExit, which jumps back to the setjmp made by the test; warnings and traces return
// normally. A test that raises an error must therefore call setjmp on recorder_.jump first, and it
// reads the stored code and parameters afterwards.
struct Recorder {
  jpeg_error_manager errors;
  std::jmp_buf jump;
  int exits = 0;
  // Starts at a level no test raises, so a missing RecordEmit call cannot pass as -1 or 2.
  int last_level = 99;
  int emits = 0;
};

Recorder *g_recorder = nullptr;

void RecordExit(jpeg_common_object *) {
  ++g_recorder->exits;
  std::longjmp(g_recorder->jump, 1);
}
void RecordEmit(jpeg_common_object *, int level) {
  ++g_recorder->emits;
  g_recorder->last_level = level;
}

class RaiseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::memset(&recorder_.errors, 0, sizeof recorder_.errors);
    recorder_.errors.error_exit = RecordExit;
    recorder_.errors.emit_message = RecordEmit;
    std::memset(&object_, 0, sizeof object_);
    object_.error_manager = &recorder_.errors;
    // RefusedStateCarriesTheState expects this value back in integers[0].
    object_.state = state_compress_scanning;
    g_recorder = &recorder_;
  }
  Recorder recorder_;
  jpeg_compress_object object_;
};

TEST_F(RaiseTest, ErrorStoresCodeAndIntegersThenExits) {
  if (setjmp(recorder_.jump) == 0) {
    // The jump makes setjmp yield 1, so the block is skipped on the way back and FAIL is reached
    // only if the exit callback returned.
    jerror_exit(&object_, ERR_WRONG_LIBRARY_VERSION, library_version, 80u);
    FAIL() << "error_exit returned";
  }
  EXPECT_EQ(recorder_.exits, 1);
  EXPECT_EQ(recorder_.errors.message_code, ERR_WRONG_LIBRARY_VERSION);
  EXPECT_EQ(recorder_.errors.message_params.integers[0], 90);
  EXPECT_EQ(recorder_.errors.message_params.integers[1], 80);
  for (int i = 2; i < 8; ++i) EXPECT_EQ(recorder_.errors.message_params.integers[i], 0);
}

TEST_F(RaiseTest, EightParametersAndUnsignedValues) {
  if (setjmp(recorder_.jump) == 0)
    jerror_exit(&object_, TRACE_DHT_COUNT_ROW, 1, 2, 3, 4, 5, 6, 7, 0xFFFFFFFFu);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(recorder_.errors.message_params.integers[i], i + 1);
  EXPECT_EQ(static_cast<uint32_t>(recorder_.errors.message_params.integers[7]), 0xFFFFFFFFu);
}

TEST_F(RaiseTest, TextParameterIsCutTo79Bytes) {
  const std::string long_text(200, 'x');
  if (setjmp(recorder_.jump) == 0)
    jerror_exit_text(&object_, ERR_STRUCTURE_BEFORE_SOF, long_text.c_str());
  EXPECT_EQ(recorder_.errors.message_code, ERR_STRUCTURE_BEFORE_SOF);
  EXPECT_EQ(std::string(recorder_.errors.message_params.text), std::string(79, 'x'));
  // Arms the buffer anew: with the old one, this raise would land at the first setjmp and repeat
  // for ever. The short text must also end where it should, with no x left behind it.
  if (setjmp(recorder_.jump) == 0) jerror_exit_text(&object_, ERR_STRUCTURE_BEFORE_SOF, "SOS");
  EXPECT_STREQ(recorder_.errors.message_params.text, "SOS");
}

TEST_F(RaiseTest, RefusedStateCarriesTheState) {
  if (setjmp(recorder_.jump) == 0) jrefuse_state(&object_);
  EXPECT_EQ(recorder_.errors.message_code, ERR_IMPROPER_CALL_STATE);
  EXPECT_EQ(recorder_.errors.message_params.integers[0], state_compress_scanning);
}

TEST_F(RaiseTest, WarningsAndTracesGoToEmitMessage) {
  // No setjmp here, because these calls are expected to return.
  jwarn(&object_, WARN_TOO_MANY_SCANLINES);
  EXPECT_EQ(recorder_.last_level, -1);
  EXPECT_EQ(recorder_.errors.message_code, WARN_TOO_MANY_SCANLINES);
  jtrace(&object_, 2, TRACE_DQT_VALUE_ROW, 1, 2, 3, 4, 5, 6, 7, 8);
  EXPECT_EQ(recorder_.last_level, 2);
  EXPECT_EQ(recorder_.errors.message_params.integers[7], 8);
  jtrace_text(reinterpret_cast<jpeg_common_object *>(&object_), 1,
              TRACE_OPENED_TEMPORARY_FILE, "name");
  EXPECT_STREQ(recorder_.errors.message_params.text, "name");
  EXPECT_EQ(recorder_.emits, 3);
  EXPECT_EQ(recorder_.exits, 0);
}

}  // namespace
