// Test support for the JPEG library: an error manager whose error_exit jumps
// back into the test and records the message code, the parameters and the
// formatted text, and whose warnings and traces are recorded instead of
// written.
//
//   JpegErrorTrap trap;
//   jpeg_compress_object object = {};
//   object.error_manager = &trap.errors;
//   JPEG_EXPECT_ERROR(trap, jpeg_CreateCompress(&object, 80, sizeof object),
//                     ERR_WRONG_LIBRARY_VERSION);
//   EXPECT_EQ(trap.params[1], 80);
#ifndef DCTCODEC_TESTS_JPEG_TEST_SUPPORT_H
#define DCTCODEC_TESTS_JPEG_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <csetjmp>
#include <cstring>

#include "dctcodec.h"

struct JpegErrorTrap {
  jpeg_error_manager errors;  // first, so that the record finds its trap
  std::jmp_buf jump;
  // The last error.
  int exits = 0;
  int code = -1;
  int32_t params[8] = {};
  char message[jpeg_message_buffer_size] = {};
  // Warnings and traces, and the text of the last one.
  int warnings = 0;
  int traces = 0;
  int last_level = 0;
  int last_emitted_code = -1;
  char last_emitted[jpeg_message_buffer_size] = {};

  JpegErrorTrap() {
    jpeg_std_error(&errors);
    errors.error_exit = ErrorExit;
    errors.emit_message = EmitMessage;
  }
  JpegErrorTrap(const JpegErrorTrap &) = delete;
  JpegErrorTrap &operator=(const JpegErrorTrap &) = delete;

  static JpegErrorTrap *Of(jpeg_common_object *object) {
    return reinterpret_cast<JpegErrorTrap *>(object->error_manager);
  }
  static void ErrorExit(jpeg_common_object *object) {
    JpegErrorTrap *trap = Of(object);
    trap->exits++;
    trap->code = object->error_manager->message_code;
    std::memcpy(trap->params, object->error_manager->message_params.integers,
                sizeof trap->params);
    object->error_manager->format_message(object, trap->message);
    std::longjmp(trap->jump, 1);
  }
  static void EmitMessage(jpeg_common_object *object, int level) {
    JpegErrorTrap *trap = Of(object);
    if (level < 0)
      trap->warnings++;
    else
      trap->traces++;
    trap->last_level = level;
    trap->last_emitted_code = object->error_manager->message_code;
    object->error_manager->format_message(object, trap->last_emitted);
  }
};

// Runs statement and expects it to raise the error code through error_exit.
#define JPEG_EXPECT_ERROR(trap, statement, expected_code)                       \
  do {                                                                          \
    if (setjmp((trap).jump) == 0) {                                             \
      statement;                                                                \
      ADD_FAILURE() << "no error from " #statement;                             \
    } else {                                                                    \
      EXPECT_EQ((trap).code, (expected_code)) << (trap).message;                \
    }                                                                           \
  } while (0)

// Runs statement and expects it to return without an error.
#define JPEG_EXPECT_NO_ERROR(trap, statement)                                   \
  do {                                                                          \
    if (setjmp((trap).jump) == 0) {                                             \
      statement;                                                                \
    } else {                                                                    \
      ADD_FAILURE() << #statement " raised: " << (trap).message;                \
    }                                                                           \
  } while (0)

#endif  // DCTCODEC_TESTS_JPEG_TEST_SUPPORT_H
