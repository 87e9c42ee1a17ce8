// The error manager: every message of the table formatted from its code and
// parameters, the fallbacks of format_message, the warning and trace rules,
// and the default error_exit.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "dctcodec_internal.h"
#include "jpeg_test_support.h"

namespace {

// Every message with the integer parameters 11, 22, ..., 88 (or the text
// "SOS" where the first conversion is %s).
struct MessageCase {
  // Must equal the entry's position in kMessages. The format test asserts this before it compares
  // any text.
  int code;
  const char *text;
};
// The table is in code order, because the format test uses the message code as its index; a new
// message goes in at its own code, and the counts 127 and 126 in the tests move with it. The
// expected texts pin the exact conversions: 11 shows as 0xb in the DAC message but as 0x0b where
// two hex digits are padded, and the sixth integer, 66, shows as the character B in the sampling
// ratio message. Entry 0 expects 0 rather than 11, since code 0 takes the fallback that prints the
// code itself.
const MessageCase kMessages[] = {
    {NOTE_BOGUS_MESSAGE_CODE, "Bogus message code 0"},
    {ERR_ALIGN_TYPE_WRONG, "ALIGN_TYPE is wrong, please fix"},
    {ERR_MAX_ALLOC_CHUNK_WRONG, "MAX_ALLOC_CHUNK is wrong, please fix"},
    {ERR_BOGUS_BUFFER_CONTROL_MODE, "Bogus buffer control mode"},
    {ERR_INVALID_SOS_COMPONENT_ID, "Invalid component ID 11 in SOS"},
    {ERR_INVALID_CROP_REQUEST, "Invalid crop request"},
    {ERR_DCT_COEFFICIENT_RANGE, "DCT coefficient out of range"},
    {ERR_DCT_SCALED_BLOCK_SIZE, "DCT scaled block size 11x22 not supported"},
    {ERR_MISMATCHING_SAMPLING_RATIO, "Component index 11: mismatching sampling ratio 22:33, 44:55, B"},
    {ERR_BOGUS_HUFFMAN_TABLE_DEFINITION, "Bogus Huffman table definition"},
    {ERR_BOGUS_INPUT_COLORSPACE, "Bogus input colorspace"},
    {ERR_BOGUS_JPEG_COLORSPACE, "Bogus JPEG colorspace"},
    {ERR_BOGUS_MARKER_LENGTH, "Bogus marker length"},
    {ERR_WRONG_LIBRARY_VERSION, "Wrong JPEG library version: library is 11, caller expects 22"},
    {ERR_SAMPLING_FACTORS_TOO_LARGE, "Sampling factors too large for interleaved scan"},
    {ERR_INVALID_MEMORY_POOL, "Invalid memory pool code 11"},
    {ERR_UNSUPPORTED_DATA_PRECISION, "Unsupported JPEG data precision 11"},
    {ERR_INVALID_PROGRESSIVE_PARAMETERS, "Invalid progressive parameters Ss=11 Se=22 Ah=33 Al=44"},
    {ERR_INVALID_PROGRESSIVE_SCRIPT_ENTRY, "Invalid progressive parameters at scan script entry 11"},
    {ERR_BOGUS_SAMPLING_FACTORS, "Bogus sampling factors"},
    {ERR_INVALID_SCAN_SCRIPT, "Invalid scan script at entry 11"},
    {ERR_IMPROPER_CALL_STATE, "Improper call to JPEG library in state 11"},
    {ERR_PARAMETER_STRUCT_MISMATCH, "JPEG parameter struct mismatch: library thinks size is 11, caller expects 22"},
    {ERR_BOGUS_VIRTUAL_ARRAY_ACCESS, "Bogus virtual array access"},
    {ERR_BUFFER_TOO_SMALL, "Buffer passed to JPEG library is too small"},
    {ERR_SUSPENSION_NOT_ALLOWED, "Suspension not allowed here"},
    {ERR_CCIR601_SAMPLING, "CCIR601 sampling not implemented yet"},
    {ERR_TOO_MANY_COLOR_COMPONENTS, "Too many color components: 11, max 22"},
    {ERR_UNSUPPORTED_COLOR_CONVERSION, "Unsupported color conversion request"},
    {ERR_BOGUS_DAC_INDEX, "Bogus DAC index 11"},
    {ERR_BOGUS_DAC_VALUE, "Bogus DAC value 0xb"},
    {ERR_BOGUS_DHT_INDEX, "Bogus DHT index 11"},
    {ERR_BOGUS_DQT_INDEX, "Bogus DQT index 11"},
    {ERR_EMPTY_JPEG_IMAGE, "Empty JPEG image (DNL not supported)"},
    {ERR_EMS_READ_FAILED, "Read from EMS failed"},
    {ERR_EMS_WRITE_FAILED, "Write to EMS failed"},
    {ERR_MORE_THAN_ONE_SCAN, "Didn't expect more than one scan"},
    {ERR_INPUT_FILE_READ, "Input file read error"},
    {ERR_OUTPUT_FILE_WRITE, "Output file write error --- out of disk space?"},
    {ERR_FRACTIONAL_SAMPLING, "Fractional sampling not implemented yet"},
    {ERR_HUFFMAN_CODE_SIZE_TABLE, "Huffman code size table out of bounds"},
    {ERR_MISSING_HUFFMAN_CODE_ENTRY, "Missing Huffman code table entry"},
    {ERR_MAXIMUM_IMAGE_DIMENSION, "Maximum supported image dimension is 11 pixels"},
    {ERR_EMPTY_INPUT_FILE, "Empty input file"},
    {ERR_PREMATURE_END_INPUT_FILE, "Premature end of input file"},
    {ERR_CANNOT_TRANSCODE, "Cannot transcode due to multiple use of quantization table 11"},
    {ERR_SCRIPT_NOT_ALL_DATA, "Scan script does not transmit all data"},
    {ERR_QUANTIZATION_MODE_CHANGE, "Invalid color quantization mode change"},
    {ERR_NOT_IMPLEMENTED_YET, "Not implemented yet"},
    {ERR_REQUESTED_FEATURE_OMITTED, "Requested feature was omitted at compile time"},
    {ERR_ARITHMETIC_TABLE_NOT_DEFINED, "Arithmetic table 0x0b was not defined"},
    {ERR_BACKING_STORE_NOT_SUPPORTED, "Backing store not supported"},
    {ERR_HUFFMAN_TABLE_NOT_DEFINED, "Huffman table 0x0b was not defined"},
    {ERR_DATASTREAM_NO_IMAGE, "JPEG datastream contains no image"},
    {ERR_QUANTIZATION_TABLE_NOT_DEFINED, "Quantization table 0x0b was not defined"},
    {ERR_NOT_A_JPEG_FILE, "Not a JPEG file: starts with 0x0b 0x16"},
    {ERR_INSUFFICIENT_MEMORY, "Insufficient memory (case 11)"},
    {ERR_QUANTIZE_MORE_COMPONENTS, "Cannot quantize more than 11 color components"},
    {ERR_QUANTIZE_FEWER_COLORS, "Cannot quantize to fewer than 11 colors"},
    {ERR_QUANTIZE_MORE_COLORS, "Cannot quantize to more than 11 colors"},
    {ERR_STRUCTURE_BEFORE_SOF, "Invalid JPEG file structure: SOS before SOF"},
    {ERR_TWO_SOF_MARKERS, "Invalid JPEG file structure: two SOF markers"},
    {ERR_MISSING_SOS_MARKER, "Invalid JPEG file structure: missing SOS marker"},
    {ERR_UNSUPPORTED_JPEG_PROCESS, "Unsupported JPEG process: SOF type 0x0b"},
    {ERR_TWO_SOI_MARKERS, "Invalid JPEG file structure: two SOI markers"},
    {ERR_CREATE_TEMPORARY_FILE, "Failed to create temporary file SOS"},
    {ERR_READ_TEMPORARY_FILE, "Read failed on temporary file"},
    {ERR_SEEK_TEMPORARY_FILE, "Seek failed on temporary file"},
    {ERR_WRITE_TEMPORARY_FILE, "Write failed on temporary file --- out of disk space?"},
    {ERR_TOO_FEW_SCANLINES, "Application transferred too few scanlines"},
    {ERR_UNSUPPORTED_MARKER_TYPE, "Unsupported marker type 0x0b"},
    {ERR_VIRTUAL_ARRAY_CONTROLLER, "Virtual array controller messed up"},
    {ERR_IMAGE_TOO_WIDE, "Image too wide for this implementation"},
    {ERR_XMS_READ_FAILED, "Read from XMS failed"},
    {ERR_XMS_WRITE_FAILED, "Write to XMS failed"},
    {NOTE_COPYRIGHT, "Copyright (C) 2026, the dctcodec developers"},
    {NOTE_VERSION, "1.0  1-Nov-2026"},
    {TRACE_TABLES_TOO_COARSE, "Caution: quantization tables are too coarse for baseline JPEG"},
    {TRACE_ADOBE_APP14_MARKER, "Adobe APP14 marker: version 11, flags 0x0016 0x0021, transform 44"},
    {TRACE_UNKNOWN_APP0_MARKER, "Unknown APP0 marker (not JFIF), length 11"},
    {TRACE_UNKNOWN_APP14_MARKER, "Unknown APP14 marker (not Adobe), length 11"},
    {TRACE_DEFINE_ARITHMETIC_TABLE, "Define Arithmetic Table 0x0b: 0x16"},
    {TRACE_DEFINE_HUFFMAN_TABLE, "Define Huffman Table 0x0b"},
    {TRACE_DEFINE_QUANTIZATION_TABLE, "Define Quantization Table 11  precision 22"},
    {TRACE_DEFINE_RESTART_INTERVAL, "Define Restart Interval 11"},
    {TRACE_FREED_EMS_HANDLE, "Freed EMS handle 11"},
    {TRACE_OBTAINED_EMS_HANDLE, "Obtained EMS handle 11"},
    {TRACE_END_OF_IMAGE, "End Of Image"},
    {TRACE_DHT_COUNT_ROW, "         11  22  33  44  55  66  77  88"},
    {TRACE_JFIF_APP0_MARKER, "JFIF APP0 marker: version 11.22, density 33x44  55"},
    {TRACE_THUMBNAIL_SIZE_NOT_MATCH, "Warning: thumbnail image size does not match data length 11"},
    {TRACE_JFIF_EXTENSION_TYPE, "JFIF extension marker: type 0x0b, length 22"},
    {TRACE_THUMBNAIL_IMAGE, "    with 11 x 22 thumbnail image"},
    {TRACE_MISCELLANEOUS_MARKER, "Miscellaneous marker 0x0b, length 22"},
    {TRACE_UNEXPECTED_MARKER, "Unexpected marker 0x0b"},
    {TRACE_DQT_VALUE_ROW, "          11   22   33   44   55   66   77   88"},
    {TRACE_QUANTIZING_COLOR_PRODUCT, "Quantizing to 11 = 22*33*44 colors"},
    {TRACE_QUANTIZING_TO_COLORS, "Quantizing to 11 colors"},
    {TRACE_SELECTED_COLORS, "Selected 11 colors for quantization"},
    {TRACE_MARKER_RECOVERY_ACTION, "At marker 0x0b, recovery action 22"},
    {TRACE_RST_MARKER, "RST11"},
    {TRACE_SMOOTHING_NOT_SUPPORTED, "Smoothing not supported with nonstandard sampling ratios"},
    {TRACE_START_OF_FRAME, "Start Of Frame 0x0b: width=22, height=33, components=44"},
    {TRACE_FRAME_COMPONENT, "    Component 11: 22hx33v q=44"},
    {TRACE_START_OF_IMAGE, "Start of Image"},
    {TRACE_START_OF_SCAN, "Start Of Scan: 11 components"},
    {TRACE_SCAN_COMPONENT, "    Component 11: dc=22 ac=33"},
    {TRACE_SS_SE_AH_AL, "  Ss=11, Se=22, Ah=33, Al=44"},
    {TRACE_CLOSED_TEMPORARY_FILE, "Closed temporary file SOS"},
    {TRACE_OPENED_TEMPORARY_FILE, "Opened temporary file SOS"},
    {TRACE_JFIF_EXTENSION_JPEG_THUMBNAIL, "JFIF extension marker: JPEG-compressed thumbnail image, length 11"},
    {TRACE_JFIF_EXTENSION_PALETTE_THUMBNAIL, "JFIF extension marker: palette thumbnail image, length 11"},
    {TRACE_JFIF_EXTENSION_RGB_THUMBNAIL, "JFIF extension marker: RGB thumbnail image, length 11"},
    {TRACE_UNRECOGNIZED_COMPONENT_IDS, "Unrecognized component IDs 11 22 33, assuming YCbCr"},
    {TRACE_FREED_XMS_HANDLE, "Freed XMS handle 11"},
    {TRACE_OBTAINED_XMS_HANDLE, "Obtained XMS handle 11"},
    {WARN_UNKNOWN_ADOBE_COLOR_TRANSFORM, "Unknown Adobe color transform code 11"},
    {WARN_BAD_ARITHMETIC_CODE, "Corrupt JPEG data: bad arithmetic code"},
    {WARN_INCONSISTENT_PROGRESSION_SEQUENCE, "Inconsistent progression sequence for component 11 coefficient 22"},
    {WARN_EXTRANEOUS_BYTES_BEFORE_MARKER, "Corrupt JPEG data: 11 extraneous bytes before marker 0x16"},
    {WARN_PREMATURE_END_DATA_SEGMENT, "Corrupt JPEG data: premature end of data segment"},
    {WARN_BAD_HUFFMAN_CODE, "Corrupt JPEG data: bad Huffman code"},
    {WARN_UNKNOWN_JFIF_REVISION, "Warning: unknown JFIF revision number 11.22"},
    {WARN_PREMATURE_END_JPEG_FILE, "Premature end of JPEG file"},
    {WARN_MARKER_INSTEAD_OF_RST, "Corrupt JPEG data: found marker 0x0b instead of RST22"},
    {WARN_INVALID_SOS_PARAMETERS, "Invalid SOS parameters for sequential JPEG"},
    {WARN_TOO_MANY_SCANLINES, "Application transferred too many scanlines"},
};

// Gives each test a freshly initialized error manager attached to an otherwise zeroed object. The
// object has no memory manager, so these tests stay with formatting, emitting and resetting; the
// default error_exit, which destroys the object, gets its own setup further down.
class FormatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    jpeg_std_error(&errors_);
    // Clearing comes before the next assignment, because it would wipe the error_manager pointer
    // as well.
    std::memset(&object_, 0, sizeof object_);
    object_.error_manager = &errors_;
  }
  // Runs format_message on the current code and parameters and returns the text. The buffer is 56
  // bytes longer than the library may use, 200 + 56 = 256, and those extra bytes act as a guard
  // area. The checks inside use EXPECT because the ASSERT macros of googletest can't be used in a
  // function that returns a value.
  std::string Format() {
    char buffer[jpeg_message_buffer_size + 56];
    // A non-zero fill is needed: it makes a stray write visible in the guard area, including a
    // stray zero, and keeps a missing terminator from being hidden by zeros that were already
    // there.
    std::memset(buffer, '#', sizeof buffer);
    // Called through the record, as the library's users do, so the test covers whichever formatter
    // jpeg_std_error installed.
    errors_.format_message(&object_, buffer);
    // Nothing beyond the 200-byte buffer is touched.
    for (size_t i = jpeg_message_buffer_size; i < sizeof buffer; ++i)
      EXPECT_EQ(buffer[i], '#') << "byte " << i << " written";
    return std::string(buffer);
  }
  // Eight distinct two-digit values make a swapped or skipped parameter show up in the text. They
  // also have different hex forms: 11 is 0x0b, 22 is 0x16 and 33 is 0x21.
  void SetIntegers() {
    for (int i = 0; i < 8; ++i) errors_.message_params.integers[i] = 11 * (i + 1);
  }
  jpeg_error_manager errors_;
  jpeg_common_object object_;
};

// Walks codes 0 to 126 and compares each formatted text with its row in kMessages. The parameters
// are chosen from the library's own format string, so the rows need no flag saying whether they
// take text or integers.
TEST_F(FormatTest, EveryMessageFormatsFromItsCodeAndParameters) {
  // A fatal check, since the loop below indexes up to 126 and a shorter table would be read past
  // its end.
  ASSERT_EQ(sizeof(kMessages) / sizeof(kMessages[0]), 127u);
  for (int code = 0; code <= 126; ++code) {
    // Stops at the first row that is out of place; otherwise the rows after it would all be
    // compared with the wrong text.
    ASSERT_EQ(kMessages[code].code, code);
    errors_.message_code = code;
    const char *format = jpeg_std_message_table[code];
    // Looking at the first conversion is enough to choose the kind of parameter. A message with no
    // conversion at all takes the integer branch, where the values have no effect on its text.
    const char *percent = std::strchr(format, '%');
    if (percent != nullptr && percent[1] == 's')
      std::strcpy(errors_.message_params.text, "SOS");
    else
      SetIntegers();
    EXPECT_EQ(Format(), kMessages[code].text) << "code " << code;
  }
  // The library's table ends with a null entry right after the last message, so index 127 is still
  // inside the array.
  EXPECT_EQ(jpeg_std_message_table[127], nullptr);
}

TEST_F(FormatTest, StdErrorFillsTheRecord) {
  // Overwrites what SetUp prepared with a non-zero pattern. A field that jpeg_std_error left alone
  // would then keep 0x5a bytes and fail the zero, null or table checks below.
  std::memset(&errors_, 0x5a, sizeof errors_);
  // Returning its argument lets a caller initialize the record and attach it to an object in one
  // expression.
  EXPECT_EQ(jpeg_std_error(&errors_), &errors_);
  EXPECT_NE(errors_.error_exit, nullptr);
  EXPECT_NE(errors_.emit_message, nullptr);
  EXPECT_NE(errors_.output_message, nullptr);
  EXPECT_NE(errors_.format_message, nullptr);
  EXPECT_NE(errors_.reset_error_mgr, nullptr);
  EXPECT_EQ(errors_.trace_threshold, 0);
  EXPECT_EQ(errors_.warning_count, 0);
  EXPECT_EQ(errors_.message_code, 0);
  EXPECT_EQ(errors_.message_table, jpeg_std_message_table);
  // This bound is inclusive: 126 is the last valid code, not the number of messages.
  EXPECT_EQ(errors_.last_message_code, 126);
  EXPECT_EQ(errors_.extra_message_table, nullptr);
  EXPECT_EQ(errors_.first_extra_code, 0);
  EXPECT_EQ(errors_.last_extra_code, 0);
}

// The parameters are stored as signed integers, but this message prints them unsigned. With 32
// bits, -1 therefore appears as 2^32 - 1 = 4294967295, while 624 reads the same either way.
TEST_F(FormatTest, UnsignedConversionsShowTheSame32Bits) {
  errors_.message_code = ERR_PARAMETER_STRUCT_MISMATCH;
  errors_.message_params.integers[0] = -1;
  errors_.message_params.integers[1] = 624;
  EXPECT_EQ(Format(),
            "JPEG parameter struct mismatch: library thinks size is 4294967295, caller expects 624");
}

// An entry's index is the code minus first_extra_code. With a first code of 1000, code 1002 is
// index 2, "Extra three %s". The null at index 1 stands for a code inside the range that has no
// message.
const char *const kExtra[] = {"Extra one %d", nullptr, "Extra three %s", "Extra four"};

// Covers the lookups that fail and, in the last two rows, two that succeed. A failed lookup prints
// the code that was asked for, not the caller's first parameter: code 1001 gives "Bogus message
// code 1001" although integer 0 was set to 11.
TEST_F(FormatTest, BogusCodesFallBackToCodeZeroWithTheCode) {
  struct Case {
    int code;
    bool extra;
    const char *expected;
  } const cases[] = {
      {0, false, "Bogus message code 0"},
      {127, false, "Bogus message code 127"},
      {-5, false, "Bogus message code -5"},
      {1001, true, "Bogus message code 1001"},  // null entry of the extra table
      {1004, true, "Bogus message code 1004"},  // beyond last_extra_code
      {1000, true, "Extra one 11"},
      {1003, true, "Extra four"},
  };
  for (const Case &c : cases) {
    // A null extra table switches the host's messages off, even though the range set below is not
    // empty.
    errors_.extra_message_table = c.extra ? kExtra : nullptr;
    errors_.first_extra_code = 1000;
    errors_.last_extra_code = 1003;
    // Set again for each case, so that a fallback in an earlier row can't affect the 11 that code
    // 1000 expects.
    SetIntegers();
    errors_.message_code = c.code;
    EXPECT_EQ(Format(), c.expected) << c.code;
  }
}

// When both ranges contain a code, the standard message is used. Here code 21 would be index 21 -
// 20 = 1 in kExtra, the null entry, so a lookup in the wrong order would yield the bogus code text
// instead of the expected one.
TEST_F(FormatTest, StandardRangeWinsOverExtraRange) {
  errors_.extra_message_table = kExtra;
  errors_.first_extra_code = 20;
  errors_.last_extra_code = 23;
  SetIntegers();
  errors_.message_code = ERR_IMPROPER_CALL_STATE;  // 21, also in the extra range
  EXPECT_EQ(Format(), "Improper call to JPEG library in state 11");
  // Code 0 is the one standard entry that the host can replace. Once first_extra_code is 0, it
  // maps to index 0 of kExtra, and the integers set earlier still supply the 11.
  errors_.message_code = 0;  // outside the standard range: the extra entry
  errors_.first_extra_code = 0;
  EXPECT_EQ(Format(), "Extra one 11");
}

// Host messages take a text parameter in the same way as the standard ones; code 1002 selects
// index 2, the entry with %s.
TEST_F(FormatTest, TextParameterOfExtraMessage) {
  errors_.extra_message_table = kExtra;
  errors_.first_extra_code = 1000;
  errors_.last_extra_code = 1003;
  errors_.message_code = 1002;
  std::strcpy(errors_.message_params.text, "abc");
  EXPECT_EQ(Format(), "Extra three abc");
}

TEST_F(FormatTest, LongHostTextIsCutAtTheBuffer) {
  const std::string long_format = std::string(300, 'a') + " %d";
  // Holds a pointer into long_format, so that string has to stay alive and unchanged until Format
  // has run.
  const char *const extra[] = {long_format.c_str()};
  errors_.extra_message_table = extra;
  errors_.first_extra_code = 500;
  errors_.last_extra_code = 500;
  errors_.message_code = 500;
  // The full text would be over 300 characters. 199 of them fit, as the last of the 200 bytes
  // holds the terminator, and the number at the end is cut off. Format also checks that nothing
  // was written past that point.
  EXPECT_EQ(Format(), std::string(jpeg_message_buffer_size - 1, 'a'));
}

// The text field is filled to its last byte with no terminator, so the formatter has to stop by
// length. The result is 29 + 80 + 11 = 120 characters, well under the 200-byte limit, so it is the
// field's size that ends the run of z and not the cut at the buffer.
TEST_F(FormatTest, UnterminatedTextParameterIsReadFor80Bytes) {
  errors_.message_code = ERR_STRUCTURE_BEFORE_SOF;
  std::memset(errors_.message_params.text, 'z', sizeof errors_.message_params.text);
  EXPECT_EQ(Format(), "Invalid JPEG file structure: " + std::string(80, 'z') + " before SOF");
}

// Counts what output_message is asked to show.
int g_outputs = 0;
// output_message is a plain function pointer with no room for test state, which is why the count
// is kept in a global.
void CountOutput(jpeg_common_object *) { ++g_outputs; }

// Replaces just the output step and leaves the standard emit_message in place, so these tests see
// its decision to show or drop a message without anything reaching standard error.
class EmitTest : public FormatTest {
 protected:
  void SetUp() override {
    // Runs first because it refills the whole error record and would undo the replacement of
    // output_message. The counter is cleared as well, since a global outlives each test.
    FormatTest::SetUp();
    errors_.output_message = CountOutput;
    g_outputs = 0;
  }
};

// At the default threshold of 0, suppression goes by the number of warnings so far and not by
// their code: the third call has a different code and is still not shown. All three are counted.
TEST_F(EmitTest, FirstWarningShownThenOnlyCounted) {
  jwarn(&object_, WARN_BAD_HUFFMAN_CODE);
  jwarn(&object_, WARN_BAD_HUFFMAN_CODE);
  jwarn(&object_, WARN_PREMATURE_END_DATA_SEGMENT);
  EXPECT_EQ(g_outputs, 1);
  EXPECT_EQ(errors_.warning_count, 3);
  // Resetting clears the warning count, and that is what makes the next warning a first one again.
  // g_outputs is not cleared here, so the total afterwards is 2.
  errors_.reset_error_mgr(&object_);
  EXPECT_EQ(errors_.warning_count, 0);
  EXPECT_EQ(errors_.message_code, 0);
  jwarn(&object_, WARN_BAD_HUFFMAN_CODE);  // a new image shows its first again
  EXPECT_EQ(g_outputs, 2);
}

// From a trace threshold of 3, repeated warnings are shown too: four identical calls give four
// outputs, where the default threshold would give one. The count goes up in the same way in both
// modes.
TEST_F(EmitTest, EveryWarningShownFromThreshold3) {
  errors_.trace_threshold = 3;
  for (int i = 0; i < 4; ++i) jwarn(&object_, WARN_BAD_ARITHMETIC_CODE);
  EXPECT_EQ(g_outputs, 4);
  EXPECT_EQ(errors_.warning_count, 4);
}

// A trace is shown when its level is no higher than the threshold. Level 4 passes at threshold 4
// but not at 3, and a threshold of -1 silences even level 0.
TEST_F(EmitTest, TracesShownUpToTheThresholdAndNotCounted) {
  struct Case {
    int threshold, level;
    bool shown;
  } const cases[] = {{0, 0, true},  {0, 1, false}, {1, 1, true}, {1, 2, false},
                     {4, 4, true},  {3, 4, false}, {-1, 0, false}};
  for (const Case &c : cases) {
    g_outputs = 0;
    errors_.trace_threshold = c.threshold;
    jtrace(&object_, c.level, TRACE_TABLES_TOO_COARSE);
    EXPECT_EQ(g_outputs, c.shown ? 1 : 0) << c.threshold << "/" << c.level;
  }
  // Checked once after the loop. The count is not reset between cases, so a single trace counted
  // as a warning in any of them would show here.
  EXPECT_EQ(errors_.warning_count, 0);
}

// Uses FormatTest and not EmitTest, because the real output_message has to run. It formats the
// current code and parameters itself and adds the newline.
TEST_F(FormatTest, OutputMessageWritesOneLineToStandardError) {
  errors_.message_code = ERR_BOGUS_DQT_INDEX;
  errors_.message_params.integers[0] = 4;
  ::testing::internal::CaptureStderr();
  errors_.output_message(&object_);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Bogus DQT index 4\n");
}

// The threshold starts at 0, so the level 0 caution gets through and the level 1 trace is dropped.
// Comparing the whole captured text proves both.
TEST_F(FormatTest, DefaultTraceOfLevel0IsShownByDefault) {
  ::testing::internal::CaptureStderr();
  jtrace(&object_, 0, TRACE_TABLES_TOO_COARSE);
  jtrace(&object_, 1, TRACE_START_OF_IMAGE);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Caution: quantization tables are too coarse for baseline JPEG\n");
}

// The default error_exit shows the message, destroys the object (the memory
// manager's self_destruct runs and the object ends destroyed) and ends the
// process with status 1.
void (*g_real_self_destruct)(jpeg_common_object *) = nullptr;
// Calls the real function first and then looks at the object, so the printed word shows the state
// it left behind. The object can still be read because it is a local variable of
// RaiseWithDefaultErrorExit and not memory owned by the manager.
void ReportingSelfDestruct(jpeg_common_object *object) {
  g_real_self_destruct(object);
  std::fprintf(stderr, "destroyed, manager %s\n", object->memory_manager ? "kept" : "null");
}

// Builds by hand the least that the default error_exit needs: an error manager, a state and a
// memory manager. It does not return normally, since the last call ends the process, so it is
// meant to be run inside an exit test.
void RaiseWithDefaultErrorExit() {
  jpeg_error_manager errors;
  jpeg_std_error(&errors);
  jpeg_compress_object object;
  std::memset(&object, 0, sizeof object);
  // Attached before jinit_memory_mgr, so that the memory manager has somewhere to report a
  // failure.
  object.error_manager = &errors;
  object.state = state_compress_idle;
  jinit_memory_mgr(jcommon(&object));
  // The original pointer is saved before it is replaced; the wrapper calls through this global to
  // do the actual destruction.
  g_real_self_destruct = object.memory_manager->self_destruct;
  object.memory_manager->self_destruct = ReportingSelfDestruct;
  // The state is passed as a message parameter, read before anything is destroyed. That is where
  // the 100 in the expected text comes from.
  jerror_exit(&object, ERR_IMPROPER_CALL_STATE, object.state);
}

// EXPECT_EXIT runs the statement in a child process, so the exit doesn't end the test run. Its
// last argument is a pattern matched against the child's standard error, and having both lines in
// one pattern also fixes their order: the message is printed before the object is destroyed.
TEST(DefaultErrorExit, ShowsDestroysAndExitsWithStatus1) {
  EXPECT_EXIT(RaiseWithDefaultErrorExit(), ::testing::ExitedWithCode(1),
              "Improper call to JPEG library in state 100\ndestroyed, manager null\n");
}

// Checks the helper that other tests rely on. With the trap's manager installed, a fatal error
// comes back to the test instead of ending the process, and its code, parameters and text can be
// read afterwards.
TEST(ErrorTrap, RecordsCodeParametersAndText) {
  JpegErrorTrap trap;
  jpeg_compress_object object;
  std::memset(&object, 0, sizeof object);
  object.error_manager = &trap.errors;
  JPEG_EXPECT_ERROR(trap, jerror_exit(&object, ERR_TOO_MANY_COLOR_COMPONENTS, 12, 10),
                    ERR_TOO_MANY_COLOR_COMPONENTS);
  EXPECT_EQ(trap.params[0], 12);
  EXPECT_EQ(trap.params[1], 10);
  EXPECT_STREQ(trap.message, "Too many color components: 12, max 10");
  // The same object is used again after the trapped error. The revision's second number is padded
  // to two digits, so 3 and 7 give 3.07, while the 22 in kMessages needs no padding.
  jwarn(&object, WARN_UNKNOWN_JFIF_REVISION, 3, 7);
  EXPECT_EQ(trap.warnings, 1);
  EXPECT_STREQ(trap.last_emitted, "Warning: unknown JFIF revision number 3.07");
}

}  // namespace
