// The error manager: the message table, and the default operations that
// format messages, show them on the standard error stream and end the process
// on an error.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dctcodec_internal.h"

// Format texts by message code, then a null pointer.
const char *const jpeg_std_message_table[] = {
    /* NOTE_BOGUS_MESSAGE_CODE */ "Bogus message code %d",
    /* ERR_ALIGN_TYPE_WRONG */ "ALIGN_TYPE is wrong, please fix",
    /* ERR_MAX_ALLOC_CHUNK_WRONG */ "MAX_ALLOC_CHUNK is wrong, please fix",
    /* ERR_BOGUS_BUFFER_CONTROL_MODE */ "Bogus buffer control mode",
    /* ERR_INVALID_SOS_COMPONENT_ID */ "Invalid component ID %d in SOS",
    /* ERR_INVALID_CROP_REQUEST */ "Invalid crop request",
    /* ERR_DCT_COEFFICIENT_RANGE */ "DCT coefficient out of range",
    /* ERR_DCT_SCALED_BLOCK_SIZE */ "DCT scaled block size %dx%d not supported",
    /* ERR_MISMATCHING_SAMPLING_RATIO */ "Component index %d: mismatching sampling ratio %d:%d, %d:%d, %c",
    /* ERR_BOGUS_HUFFMAN_TABLE_DEFINITION */ "Bogus Huffman table definition",
    /* ERR_BOGUS_INPUT_COLORSPACE */ "Bogus input colorspace",
    /* ERR_BOGUS_JPEG_COLORSPACE */ "Bogus JPEG colorspace",
    /* ERR_BOGUS_MARKER_LENGTH */ "Bogus marker length",
    /* ERR_WRONG_LIBRARY_VERSION */ "Wrong JPEG library version: library is %d, caller expects %d",
    /* ERR_SAMPLING_FACTORS_TOO_LARGE */ "Sampling factors too large for interleaved scan",
    /* ERR_INVALID_MEMORY_POOL */ "Invalid memory pool code %d",
    /* ERR_UNSUPPORTED_DATA_PRECISION */ "Unsupported JPEG data precision %d",
    /* ERR_INVALID_PROGRESSIVE_PARAMETERS */ "Invalid progressive parameters Ss=%d Se=%d Ah=%d Al=%d",
    /* ERR_INVALID_PROGRESSIVE_SCRIPT_ENTRY */ "Invalid progressive parameters at scan script entry %d",
    /* ERR_BOGUS_SAMPLING_FACTORS */ "Bogus sampling factors",
    /* ERR_INVALID_SCAN_SCRIPT */ "Invalid scan script at entry %d",
    /* ERR_IMPROPER_CALL_STATE */ "Improper call to JPEG library in state %d",
    /* ERR_PARAMETER_STRUCT_MISMATCH */ "JPEG parameter struct mismatch: library thinks size is %u, caller expects %u",
    /* ERR_BOGUS_VIRTUAL_ARRAY_ACCESS */ "Bogus virtual array access",
    /* ERR_BUFFER_TOO_SMALL */ "Buffer passed to JPEG library is too small",
    /* ERR_SUSPENSION_NOT_ALLOWED */ "Suspension not allowed here",
    /* ERR_CCIR601_SAMPLING */ "CCIR601 sampling not implemented yet",
    /* ERR_TOO_MANY_COLOR_COMPONENTS */ "Too many color components: %d, max %d",
    /* ERR_UNSUPPORTED_COLOR_CONVERSION */ "Unsupported color conversion request",
    /* ERR_BOGUS_DAC_INDEX */ "Bogus DAC index %d",
    /* ERR_BOGUS_DAC_VALUE */ "Bogus DAC value 0x%x",
    /* ERR_BOGUS_DHT_INDEX */ "Bogus DHT index %d",
    /* ERR_BOGUS_DQT_INDEX */ "Bogus DQT index %d",
    /* ERR_EMPTY_JPEG_IMAGE */ "Empty JPEG image (DNL not supported)",
    /* ERR_EMS_READ_FAILED */ "Read from EMS failed",
    /* ERR_EMS_WRITE_FAILED */ "Write to EMS failed",
    /* ERR_MORE_THAN_ONE_SCAN */ "Didn't expect more than one scan",
    /* ERR_INPUT_FILE_READ */ "Input file read error",
    /* ERR_OUTPUT_FILE_WRITE */ "Output file write error --- out of disk space?",
    /* ERR_FRACTIONAL_SAMPLING */ "Fractional sampling not implemented yet",
    /* ERR_HUFFMAN_CODE_SIZE_TABLE */ "Huffman code size table out of bounds",
    /* ERR_MISSING_HUFFMAN_CODE_ENTRY */ "Missing Huffman code table entry",
    /* ERR_MAXIMUM_IMAGE_DIMENSION */ "Maximum supported image dimension is %u pixels",
    /* ERR_EMPTY_INPUT_FILE */ "Empty input file",
    /* ERR_PREMATURE_END_INPUT_FILE */ "Premature end of input file",
    /* ERR_CANNOT_TRANSCODE */ "Cannot transcode due to multiple use of quantization table %d",
    /* ERR_SCRIPT_NOT_ALL_DATA */ "Scan script does not transmit all data",
    /* ERR_QUANTIZATION_MODE_CHANGE */ "Invalid color quantization mode change",
    /* ERR_NOT_IMPLEMENTED_YET */ "Not implemented yet",
    /* ERR_REQUESTED_FEATURE_OMITTED */ "Requested feature was omitted at compile time",
    /* ERR_ARITHMETIC_TABLE_NOT_DEFINED */ "Arithmetic table 0x%02x was not defined",
    /* ERR_BACKING_STORE_NOT_SUPPORTED */ "Backing store not supported",
    /* ERR_HUFFMAN_TABLE_NOT_DEFINED */ "Huffman table 0x%02x was not defined",
    /* ERR_DATASTREAM_NO_IMAGE */ "JPEG datastream contains no image",
    /* ERR_QUANTIZATION_TABLE_NOT_DEFINED */ "Quantization table 0x%02x was not defined",
    /* ERR_NOT_A_JPEG_FILE */ "Not a JPEG file: starts with 0x%02x 0x%02x",
    /* ERR_INSUFFICIENT_MEMORY */ "Insufficient memory (case %d)",
    /* ERR_QUANTIZE_MORE_COMPONENTS */ "Cannot quantize more than %d color components",
    /* ERR_QUANTIZE_FEWER_COLORS */ "Cannot quantize to fewer than %d colors",
    /* ERR_QUANTIZE_MORE_COLORS */ "Cannot quantize to more than %d colors",
    /* ERR_STRUCTURE_BEFORE_SOF */ "Invalid JPEG file structure: %s before SOF",
    /* ERR_TWO_SOF_MARKERS */ "Invalid JPEG file structure: two SOF markers",
    /* ERR_MISSING_SOS_MARKER */ "Invalid JPEG file structure: missing SOS marker",
    /* ERR_UNSUPPORTED_JPEG_PROCESS */ "Unsupported JPEG process: SOF type 0x%02x",
    /* ERR_TWO_SOI_MARKERS */ "Invalid JPEG file structure: two SOI markers",
    /* ERR_CREATE_TEMPORARY_FILE */ "Failed to create temporary file %s",
    /* ERR_READ_TEMPORARY_FILE */ "Read failed on temporary file",
    /* ERR_SEEK_TEMPORARY_FILE */ "Seek failed on temporary file",
    /* ERR_WRITE_TEMPORARY_FILE */ "Write failed on temporary file --- out of disk space?",
    /* ERR_TOO_FEW_SCANLINES */ "Application transferred too few scanlines",
    /* ERR_UNSUPPORTED_MARKER_TYPE */ "Unsupported marker type 0x%02x",
    /* ERR_VIRTUAL_ARRAY_CONTROLLER */ "Virtual array controller messed up",
    /* ERR_IMAGE_TOO_WIDE */ "Image too wide for this implementation",
    /* ERR_XMS_READ_FAILED */ "Read from XMS failed",
    /* ERR_XMS_WRITE_FAILED */ "Write to XMS failed",
    /* NOTE_COPYRIGHT */ "Copyright (C) 2026, the dctcodec developers",
    /* NOTE_VERSION */ "1.0  1-Nov-2026",
    /* TRACE_TABLES_TOO_COARSE */ "Caution: quantization tables are too coarse for baseline JPEG",
    /* TRACE_ADOBE_APP14_MARKER */ "Adobe APP14 marker: version %d, flags 0x%04x 0x%04x, transform %d",
    /* TRACE_UNKNOWN_APP0_MARKER */ "Unknown APP0 marker (not JFIF), length %u",
    /* TRACE_UNKNOWN_APP14_MARKER */ "Unknown APP14 marker (not Adobe), length %u",
    /* TRACE_DEFINE_ARITHMETIC_TABLE */ "Define Arithmetic Table 0x%02x: 0x%02x",
    /* TRACE_DEFINE_HUFFMAN_TABLE */ "Define Huffman Table 0x%02x",
    /* TRACE_DEFINE_QUANTIZATION_TABLE */ "Define Quantization Table %d  precision %d",
    /* TRACE_DEFINE_RESTART_INTERVAL */ "Define Restart Interval %u",
    /* TRACE_FREED_EMS_HANDLE */ "Freed EMS handle %u",
    /* TRACE_OBTAINED_EMS_HANDLE */ "Obtained EMS handle %u",
    /* TRACE_END_OF_IMAGE */ "End Of Image",
    /* TRACE_DHT_COUNT_ROW */ "        %3d %3d %3d %3d %3d %3d %3d %3d",
    /* TRACE_JFIF_APP0_MARKER */ "JFIF APP0 marker: version %d.%02d, density %dx%d  %d",
    /* TRACE_THUMBNAIL_SIZE_NOT_MATCH */ "Warning: thumbnail image size does not match data length %u",
    /* TRACE_JFIF_EXTENSION_TYPE */ "JFIF extension marker: type 0x%02x, length %u",
    /* TRACE_THUMBNAIL_IMAGE */ "    with %d x %d thumbnail image",
    /* TRACE_MISCELLANEOUS_MARKER */ "Miscellaneous marker 0x%02x, length %u",
    /* TRACE_UNEXPECTED_MARKER */ "Unexpected marker 0x%02x",
    /* TRACE_DQT_VALUE_ROW */ "        %4u %4u %4u %4u %4u %4u %4u %4u",
    /* TRACE_QUANTIZING_COLOR_PRODUCT */ "Quantizing to %d = %d*%d*%d colors",
    /* TRACE_QUANTIZING_TO_COLORS */ "Quantizing to %d colors",
    /* TRACE_SELECTED_COLORS */ "Selected %d colors for quantization",
    /* TRACE_MARKER_RECOVERY_ACTION */ "At marker 0x%02x, recovery action %d",
    /* TRACE_RST_MARKER */ "RST%d",
    /* TRACE_SMOOTHING_NOT_SUPPORTED */ "Smoothing not supported with nonstandard sampling ratios",
    /* TRACE_START_OF_FRAME */ "Start Of Frame 0x%02x: width=%u, height=%u, components=%d",
    /* TRACE_FRAME_COMPONENT */ "    Component %d: %dhx%dv q=%d",
    /* TRACE_START_OF_IMAGE */ "Start of Image",
    /* TRACE_START_OF_SCAN */ "Start Of Scan: %d components",
    /* TRACE_SCAN_COMPONENT */ "    Component %d: dc=%d ac=%d",
    /* TRACE_SS_SE_AH_AL */ "  Ss=%d, Se=%d, Ah=%d, Al=%d",
    /* TRACE_CLOSED_TEMPORARY_FILE */ "Closed temporary file %s",
    /* TRACE_OPENED_TEMPORARY_FILE */ "Opened temporary file %s",
    /* TRACE_JFIF_EXTENSION_JPEG_THUMBNAIL */ "JFIF extension marker: JPEG-compressed thumbnail image, length %u",
    /* TRACE_JFIF_EXTENSION_PALETTE_THUMBNAIL */ "JFIF extension marker: palette thumbnail image, length %u",
    /* TRACE_JFIF_EXTENSION_RGB_THUMBNAIL */ "JFIF extension marker: RGB thumbnail image, length %u",
    /* TRACE_UNRECOGNIZED_COMPONENT_IDS */ "Unrecognized component IDs %d %d %d, assuming YCbCr",
    /* TRACE_FREED_XMS_HANDLE */ "Freed XMS handle %u",
    /* TRACE_OBTAINED_XMS_HANDLE */ "Obtained XMS handle %u",
    /* WARN_UNKNOWN_ADOBE_COLOR_TRANSFORM */ "Unknown Adobe color transform code %d",
    /* WARN_BAD_ARITHMETIC_CODE */ "Corrupt JPEG data: bad arithmetic code",
    /* WARN_INCONSISTENT_PROGRESSION_SEQUENCE */ "Inconsistent progression sequence for component %d coefficient %d",
    /* WARN_EXTRANEOUS_BYTES_BEFORE_MARKER */ "Corrupt JPEG data: %u extraneous bytes before marker 0x%02x",
    /* WARN_PREMATURE_END_DATA_SEGMENT */ "Corrupt JPEG data: premature end of data segment",
    /* WARN_BAD_HUFFMAN_CODE */ "Corrupt JPEG data: bad Huffman code",
    /* WARN_UNKNOWN_JFIF_REVISION */ "Warning: unknown JFIF revision number %d.%02d",
    /* WARN_PREMATURE_END_JPEG_FILE */ "Premature end of JPEG file",
    /* WARN_MARKER_INSTEAD_OF_RST */ "Corrupt JPEG data: found marker 0x%02x instead of RST%d",
    /* WARN_INVALID_SOS_PARAMETERS */ "Invalid SOS parameters for sequential JPEG",
    /* WARN_TOO_MANY_SCANLINES */ "Application transferred too many scanlines",
    nullptr,
};
// This checks the number of entries only, so two texts in swapped order still compile and would be
// shown for each other's codes. Codes 0 to jpeg_last_message_code need one text each, which with
// the closing null makes jpeg_last_message_code + 2 entries. A comma lost between two texts joins
// them into one literal, and the lower count stops the build here.
static_assert(sizeof(jpeg_std_message_table) / sizeof(jpeg_std_message_table[0]) ==
                  jpeg_last_message_code + 2,
              "one text per message code, then a null pointer");

namespace {

// Shows the message, destroys the object and ends the process with status 1.
void default_error_exit(jpeg_common_object *object) {
  // The message goes out first, while the object and its error manager are still intact. The call
  // goes through the pointer, so an application that replaces only output_message also changes
  // where fatal errors appear.
  object->error_manager->output_message(object);
  // std::exit knows nothing of this object, so whatever jpeg_destroy releases has to be released
  // before it.
  jpeg_destroy(object);
  // error_exit must not return: callers such as missing() are declared noreturn and go on to
  // nothing. A replacement that wants to keep the process alive has to leave by a throw or
  // longjmp.
  std::exit(1);
}

// Formats the current message into buffer (jpeg_message_buffer_size bytes).
void default_format_message(jpeg_common_object *object, char *buffer) {
  jpeg_error_manager *errors = object->error_manager;
  const int code = errors->message_code;
  const char *format = nullptr;
  // Both ranges include their last code, and the standard table is tried first, so an extra code
  // that overlaps it is never reached. Code 0 is kept out of the first test because entry 0 is the
  // fallback text. Extra texts are indexed from first_extra_code: with first_extra_code 1000, code
  // 1003 reads extra entry 3.
  if (errors->message_table != nullptr && code >= 1 && code <= errors->last_message_code)
    format = errors->message_table[code];
  else if (errors->extra_message_table != nullptr && code >= errors->first_extra_code &&
           code <= errors->last_extra_code)
    format = errors->extra_message_table[code - errors->first_extra_code];
  // Still null when the code lies in neither range, and also when the table entry found is itself
  // a null pointer.
  if (format == nullptr) {
    // The fallback text has one %d, which reads integers[0], so the unknown code replaces the
    // parameter stored there. With the standard table, code 9999 gives "Bogus message code 9999".
    errors->message_params.integers[0] = code;
    // Entry 0 of the manager's own table is preferred, so a replacement table should keep a text
    // with a single integer conversion there. The built-in entry serves when there is no table or
    // its entry 0 is null.
    format = errors->message_table != nullptr && errors->message_table[0] != nullptr
                 ? errors->message_table[0]
                 : jpeg_std_message_table[0];
  }

  // The first conversion decides how the parameters are read.
  const char *percent = std::strchr(format, '%');
  // Only a bare %s as the first conversion selects the text parameter; "%s before SOF" does, while
  // a text with an integer first is read wholly as integers. One message therefore cannot mix the
  // two kinds. A text without any conversion takes the integer branch, where the arguments go
  // unused.
  if (percent != nullptr && percent[1] == 's') {
    // The text is read for at most message_text_param_size bytes, terminated
    // or not.
    char text[message_text_param_size + 1];
    // The full size is copied whatever the text's length, and formatting later stops at the first
    // zero byte.
    std::memcpy(text, errors->message_params.text, message_text_param_size);
    // The one extra byte of the array holds this terminator, so a parameter that fills all
    // message_text_param_size bytes still ends properly.
    text[message_text_param_size] = '\0';
    // snprintf cuts an overlong message short and still terminates it. Only one argument is
    // passed, so a text parameter format must hold no second conversion.
    std::snprintf(buffer, jpeg_message_buffer_size, format, text);
  } else {
    const int32_t *p = errors->message_params.integers;
    // All eight integers are passed whatever the format uses, since surplus printf arguments are
    // ignored. The rows of eight numbers, such as TRACE_DHT_COUNT_ROW, use them all, so no text
    // may hold more than eight conversions. The mismatching sampling ratio text takes p[0] to
    // p[5], the last printed as a character by %c.
    std::snprintf(buffer, jpeg_message_buffer_size, format, p[0], p[1], p[2], p[3], p[4],
                  p[5], p[6], p[7]);
  }
}

// Formats the current message through the manager's format_message and writes it as one line to
// the standard error stream. An application that shows messages elsewhere replaces this operation
// and can still call format_message for the text.
void default_output_message(jpeg_common_object *object) {
  // A stack buffer needs nothing from the memory manager, so a message about insufficient memory
  // can still be formatted. A replacement format_message must keep within this size.
  char buffer[jpeg_message_buffer_size];
  object->error_manager->format_message(object, buffer);
  // The message is passed as an argument, not as the format, so a percent sign in it is printed as
  // it stands. The line end is added here because the table's texts carry none.
  std::fprintf(stderr, "%s\n", buffer);
}

// Level -1 is a warning: always counted, shown only for the first one unless
// trace_threshold is 3 or more. Levels 0 and up are traces, shown up to
// trace_threshold.
void default_emit_message(jpeg_common_object *object, int level) {
  jpeg_error_manager *errors = object->error_manager;
  if (level < 0) {
    // The count is tested before it is raised below; raised first, it would never be 0 here and
    // the first warning would stay hidden. With threshold 0 and three warnings, the first is
    // shown, the other two are silent, and the count ends at 3.
    if (errors->warning_count == 0 || errors->trace_threshold >= 3)
      errors->output_message(object);
    // Silent warnings count too, so a caller can compare the count with 0 afterwards to learn
    // whether the data was damaged.
    errors->warning_count++;
  } else if (errors->trace_threshold >= level) {
    // With the default threshold 0, a level 0 trace is shown and a level 1 trace is not. A
    // threshold of -1 hides all traces, yet the first warning still appears.
    errors->output_message(object);
  }
}

// Clears only what the last image left behind; the threshold, the tables and the operations keep
// the application's settings. With the count back at 0, the next warning is shown again.
void default_reset_error_mgr(jpeg_common_object *object) {
  object->error_manager->warning_count = 0;
  object->error_manager->message_code = 0;
}

}  // namespace

// Fills a record that the caller owns and allocates nothing, so the record must outlive every
// object that points to it. Applications replace single operations after this call, as calling it
// again puts the defaults back. The message parameters are left unset.
jpeg_error_manager *jpeg_std_error(jpeg_error_manager *record) {
  record->error_exit = default_error_exit;
  record->emit_message = default_emit_message;
  record->output_message = default_output_message;
  record->format_message = default_format_message;
  record->reset_error_mgr = default_reset_error_mgr;
  record->trace_threshold = 0;
  record->warning_count = 0;
  record->message_code = 0;
  record->message_table = jpeg_std_message_table;
  // This is the highest valid index of message_table, not its length, and must be changed together
  // with the table.
  record->last_message_code = jpeg_last_message_code;
  // Null switches the extra range off; without that, the zero limits below would match code 0. To
  // add its own texts, an application sets the table and both limits, with first_extra_code above
  // last_message_code.
  record->extra_message_table = nullptr;
  record->first_extra_code = 0;
  record->last_extra_code = 0;
  // Returning the same record lets the call stand directly in the assignment to an object's
  // error_manager.
  return record;
}
