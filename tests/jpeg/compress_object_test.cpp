// The compression object and its call sequence: creation, call-state
// checks, tables-only streams, the end of an image, the host's markers, and
// abort and destroy in every state.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "compress_object_support.h"

namespace {

// T.81 Annex K.3: code-length counts (entry 0 unused) and symbols.
const uint8_t kBitsDcLuminance[17] = {0, 0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
// The twelve symbols match the counts above, 1 + 5 + 6 * 1 = 12. AppendDht is told that total
// separately, so counts, symbols and the number passed must change together.
const uint8_t kValDcLuminance[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};

// These counts also add up to 12, 3 + 9 * 1, but the code lengths are spread differently from the
// luminance table, so swapping the two DC tables would show in the expected bytes.
const uint8_t kBitsDcChrominance[17] = {0, 0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
const uint8_t kValDcChrominance[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};

// The first fifteen lengths hold 37 codes and the last one 0x7d = 125, which gives the 162 symbols
// of the array below.
const uint8_t kBitsAcLuminance[17] = {0, 0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d};
const uint8_t kValAcLuminance[162] = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51,
    0x61, 0x07, 0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1,
    0x15, 0x52, 0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0a, 0x16, 0x17, 0x18,
    0x19, 0x1a, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39,
    0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57,
    0x58, 0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75,
    0x76, 0x77, 0x78, 0x79, 0x7a, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92,
    0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7,
    0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3,
    0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8,
    0xd9, 0xda, 0xe1, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1, 0xf2,
    0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};

// Here 43 codes are shorter than 16 bits and 0x77 = 119 are 16 bits long, again 162 in all.
const uint8_t kBitsAcChrominance[17] = {0, 0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77};
const uint8_t kValAcChrominance[162] = {
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07,
    0x61, 0x71, 0x13, 0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09,
    0x23, 0x33, 0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1, 0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25,
    0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36, 0x37, 0x38,
    0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56,
    0x57, 0x58, 0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74,
    0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89,
    0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5,
    0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba,
    0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6,
    0xd7, 0xd8, 0xd9, 0xda, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf2,
    0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};

// T.81 Annex K, Tables K.1 and K.2 in zigzag order: the DQT values of
// quality 50.
const uint8_t kZigzagLuminance[64] = {
    16, 11, 12, 14, 12, 10, 16, 14, 13, 14, 18, 17, 16, 19, 24, 40, 26, 24, 22, 22, 24, 49,
    35, 37, 29, 40, 58, 51, 61, 60, 57, 51, 56, 55, 64, 72, 92, 78, 64, 68, 87, 69, 55, 56,
    80, 109, 81, 87, 95, 98, 103, 104, 103, 62, 77, 113, 121, 112, 100, 120, 92, 101, 103, 99};
const uint8_t kZigzagChrominance[64] = {
    17, 18, 18, 24, 21, 24, 47, 26, 26, 47, 99, 66, 56, 66, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// Taking int values lets callers mix literals with computed ones such as 19 + n without a
// narrowing error. Just the low byte of each value is kept.
void Append(Bytes *bytes, std::initializer_list<int> values) {
  for (int v : values) bytes->push_back(static_cast<uint8_t>(v));
}

// DQT of one slot at a quality of 50, 75 or 100.
void AppendDqt(Bytes *bytes, int slot, const uint8_t *zigzag50, int quality) {
  // The length field 0x0043 = 67 counts itself (2), the slot byte (1) and 64 one-byte values. With
  // the marker code the whole segment takes 69 bytes. A slot byte below 16 has a zero high nibble,
  // which announces 8-bit values.
  Append(bytes, {0xff, 0xdb, 0x00, 0x43, slot});
  for (int k = 0; k < 64; ++k) {
    // Quality 50 uses the table as it is. Quality 75 halves it with rounding, so 16 becomes 8 and
    // 11 becomes 6. At quality 100 the values scale down to nothing and are held at the minimum of
    // 1. Any quality other than 50 or 75 falls into that last branch, so a new one needs its own
    // case here.
    const int value = quality == 50 ? zigzag50[k] : quality == 75 ? (zigzag50[k] + 1) / 2 : 1;
    bytes->push_back(static_cast<uint8_t>(value));
  }
}

void AppendDht(Bytes *bytes, int slot_byte, const uint8_t *counts, const uint8_t *symbols, int n) {
  // The length counts itself (2), the slot byte (1), sixteen counts and n symbols: 31 for a DC
  // table and 181 for an AC table. The high byte is fixed at zero, so this helper holds for n up
  // to 236.
  Append(bytes, {0xff, 0xc4, 0x00, 19 + n, slot_byte});
  // Entry 0 of the counts is skipped because the segment carries just the counts for code lengths
  // 1 to 16.
  bytes->insert(bytes->end(), counts + 1, counts + 17);
  bytes->insert(bytes->end(), symbols, symbols + n);
}

// The tables-only stream for a quality, with or without the four standard
// Huffman tables.
Bytes TablesOnly(int quality, bool huffman) {
  // The comparison is byte for byte, so the order matters: both DQT segments first, then DC before
  // AC for slot 0, and the same for slot 1. The stream is 142 bytes long without Huffman tables
  // and 574 with them.
  Bytes bytes = {0xff, 0xd8};
  AppendDqt(&bytes, 0, kZigzagLuminance, quality);
  AppendDqt(&bytes, 1, kZigzagChrominance, quality);
  if (huffman) {
    // The high nibble of the slot byte is the table class, 0 for DC and 1 for AC, and the low
    // nibble is the slot. So 0x10 is AC slot 0 and 0x01 is DC slot 1.
    AppendDht(&bytes, 0x00, kBitsDcLuminance, kValDcLuminance, 12);
    AppendDht(&bytes, 0x10, kBitsAcLuminance, kValAcLuminance, 162);
    AppendDht(&bytes, 0x01, kBitsDcChrominance, kValDcChrominance, 12);
    AppendDht(&bytes, 0x11, kBitsAcChrominance, kValAcChrominance, 162);
  }
  Append(&bytes, {0xff, 0xd9});
  return bytes;
}

void FillStandardHuffmanSlots(jpeg_compress_object *object) {
  for (int slot = 0; slot < 2; ++slot) {
    jpeg_std_huff_table(jcommon(object), 1, slot);
    jpeg_std_huff_table(jcommon(object), 0, slot);
  }
}

// ---- Creation ------------------------------------------------------------------

TEST(CreateCompress, WrongVersionOrSizeIsRefused) {
  JpegErrorTrap trap;
  jpeg_compress_object object;
  // The 0xab fill gives every pointer a non-null junk value, so a field found null later must have
  // been cleared by the library. The error manager is set after the fill because even a refused
  // creation reports through it.
  std::memset(&object, 0xab, sizeof object);
  object.error_manager = &trap.errors;
  JPEG_EXPECT_ERROR(trap, jpeg_CreateCompress(&object, 80, sizeof object), ERR_WRONG_LIBRARY_VERSION);
  EXPECT_EQ(trap.params[0], 90);
  EXPECT_EQ(trap.params[1], 80);
  EXPECT_STREQ(trap.message, "Wrong JPEG library version: library is 90, caller expects 80");
  // The pointer has to be cleared before the version error is raised. Otherwise the destroy call
  // below would follow the junk pointer left by the fill.
  EXPECT_EQ(object.memory_manager, nullptr);
  jpeg_destroy_compress(&object);  // safe after a failed creation
  EXPECT_EQ(object.state, state_destroyed);

  // The junk is laid down again because the refused creation and the destroy call have both
  // changed the object. Without it the second check could pass on fields cleared the first time.
  std::memset(&object, 0xab, sizeof object);
  object.error_manager = &trap.errors;
  // The version is right this time, so that the size is the only mismatch. The error's parameters
  // hold the library's own size first and the caller's second, the same order as for the version.
  JPEG_EXPECT_ERROR(trap, jpeg_CreateCompress(&object, library_version, sizeof object - 8),
                    ERR_PARAMETER_STRUCT_MISMATCH);
  EXPECT_EQ(trap.params[0], static_cast<int32_t>(sizeof object));
  EXPECT_EQ(trap.params[1], static_cast<int32_t>(sizeof object - 8));
  EXPECT_EQ(std::string(trap.message),
            "JPEG parameter struct mismatch: library thinks size is " + std::to_string(sizeof object) +
                ", caller expects " + std::to_string(sizeof object - 8));
  EXPECT_EQ(object.memory_manager, nullptr);
  jpeg_destroy_compress(&object);
}

TEST(CreateCompress, ClearsTheObjectAndSetsTheInitialValues) {
  JpegErrorTrap trap;
  jpeg_compress_object object;
  std::memset(&object, 0xab, sizeof object);
  int user = 0;
  object.error_manager = &trap.errors;
  // The error manager and the user pointer are set before creation and must come through the
  // clearing unchanged. They are the two host fields that this test expects to survive.
  object.user_data = &user;
  JPEG_EXPECT_NO_ERROR(trap, jpeg_create_compress(&object));
  EXPECT_EQ(object.error_manager, &trap.errors);
  EXPECT_EQ(object.user_data, &user);
  EXPECT_NE(object.memory_manager, nullptr);
  EXPECT_EQ(object.monitor, nullptr);
  EXPECT_FALSE(object.is_decompress);
  EXPECT_EQ(object.state, state_compress_idle);
  EXPECT_EQ(object.destination, nullptr);
  EXPECT_EQ(object.components, nullptr);
  for (int slot = 0; slot < 4; ++slot) {
    EXPECT_EQ(object.quant_tables[slot], nullptr);
    EXPECT_EQ(object.quant_scale_factors[slot], 100);
    EXPECT_EQ(object.dc_huff_tables[slot], nullptr);
    EXPECT_EQ(object.ac_huff_tables[slot], nullptr);
  }
  // A block size of 8 gives 64 coefficients, so the last index is 63 and the natural order is the
  // one for 8x8 blocks.
  EXPECT_EQ(object.block_size, 8);
  EXPECT_EQ(object.natural_order, jpeg_natural_order);
  EXPECT_EQ(object.last_coef_index, 63);
  EXPECT_EQ(object.script_storage, nullptr);
  EXPECT_EQ(object.gamma, 1.0);
  // Everything else is cleared.
  EXPECT_EQ(object.image_columns, 0u);
  EXPECT_EQ(object.scan_script, nullptr);
  EXPECT_EQ(object.restart_interval, 0u);
  EXPECT_EQ(object.marker_writer, nullptr);
  EXPECT_EQ(object.arith_ac_kx[15], 0);
  jpeg_destroy_compress(&object);
  EXPECT_EQ(object.memory_manager, nullptr);
  EXPECT_EQ(object.state, state_destroyed);
}

// ---- Call states -----------------------------------------------------------------

struct Call {
  const char *name;
  // A plain function pointer is enough because the lambdas below capture nothing. Whatever a call
  // needs beyond the object is written into the lambda itself.
  void (*run)(jpeg_compress_object *);
  bool idle_only;  // allowed in state 100 only; else only while an image is under way
};

// Only the first entry is 1 and the rest are zero. The contents don't matter, because the calls
// that take this table are expected to be refused before using it.
const unsigned int kBasic[64] = {1};
const uint8_t kData[2] = {1, 2};

// The tests run these entries only in states that must refuse them. That is why null row pointers
// and zero counts will do as arguments. A new public call that checks its state should get a row
// here, with the flag choosing which of the tests below cover it.
const Call kCalls[] = {
    {"jpeg_set_defaults", [](jpeg_compress_object *o) { jpeg_set_defaults(o); }, true},
    {"jpeg_set_colorspace", [](jpeg_compress_object *o) { jpeg_set_colorspace(o, colorspace_rgb); }, true},
    {"jpeg_default_colorspace", [](jpeg_compress_object *o) { jpeg_default_colorspace(o); }, true},
    {"jpeg_set_quality", [](jpeg_compress_object *o) { jpeg_set_quality(o, 50, 1); }, true},
    {"jpeg_set_linear_quality", [](jpeg_compress_object *o) { jpeg_set_linear_quality(o, 50, 1); }, true},
    {"jpeg_add_quant_table", [](jpeg_compress_object *o) { jpeg_add_quant_table(o, 0, kBasic, 50, 1); }, true},
    {"jpeg_default_qtables", [](jpeg_compress_object *o) { jpeg_default_qtables(o, 1); }, true},
    {"jpeg_simple_progression", [](jpeg_compress_object *o) { jpeg_simple_progression(o); }, true},
    {"jpeg_start_compress", [](jpeg_compress_object *o) { jpeg_start_compress(o, 1); }, true},
    {"jpeg_write_tables", [](jpeg_compress_object *o) { jpeg_write_tables(o); }, true},
    {"jpeg_finish_compress", [](jpeg_compress_object *o) { jpeg_finish_compress(o); }, false},
    {"jpeg_write_marker", [](jpeg_compress_object *o) { jpeg_write_marker(o, 0xfe, kData, 2); }, false},
    {"jpeg_write_m_header", [](jpeg_compress_object *o) { jpeg_write_m_header(o, 0xfe, 2); }, false},
    {"jpeg_write_m_byte", [](jpeg_compress_object *o) { jpeg_write_m_byte(o, 1); }, false},
    {"jpeg_write_scanlines", [](jpeg_compress_object *o) { jpeg_write_scanlines(o, nullptr, 0); }, false},
    {"jpeg_write_raw_data", [](jpeg_compress_object *o) { jpeg_write_raw_data(o, nullptr, 0); }, false},
};

// Runs one call and checks that the error names the state the object was in and leaves that state
// unchanged. Because of this, a test can go on to use the same object after a refusal, as several
// below do.
void ExpectRefused(CompressFixture &f, const Call &call, int state) {
  JPEG_EXPECT_ERROR(f.trap, call.run(&f.object), ERR_IMPROPER_CALL_STATE);
  EXPECT_EQ(f.trap.params[0], state) << call.name;
  EXPECT_EQ(std::string(f.trap.message), "Improper call to JPEG library in state " + std::to_string(state))
      << call.name;
  EXPECT_EQ(f.object.state, state) << call.name;
}

TEST(CallStates, EveryCallRefusesADestroyedObject) {
  for (const Call &call : kCalls) {
    // Each call gets a new fixture that is fully set up, with image, defaults and destination, so
    // the destroyed state is the only reason left for a refusal.
    CompressFixture f;
    f.SetImage(8, 8, 3, colorspace_rgb);
    f.Defaults();
    f.UseSink();
    // The fixture's destructor destroys the object a second time, so this test also relies on a
    // repeated destroy being harmless.
    jpeg_destroy_compress(&f.object);
    ExpectRefused(f, call, state_destroyed);
  }
}

TEST(CallStates, ImageCallsAreRefusedWhileIdle) {
  for (const Call &call : kCalls) {
    if (call.idle_only) continue;
    CompressFixture f;
    f.SetImage(8, 8, 3, colorspace_rgb);
    f.Defaults();
    f.UseSink();
    ExpectRefused(f, call, state_compress_idle);
    // Also after an image has ended: its marker writer is gone.
    f.StartWithStandIns();
    // Abort brings the state back to idle, so the same state number is expected as before the
    // image. The object now has an image behind it rather than being newly set up.
    jpeg_abort_compress(&f.object);
    ExpectRefused(f, call, state_compress_idle);
  }
}

TEST(CallStates, SetUpCallsAreRefusedWhileAnImageIsUnderWay) {
  for (bool raw : {false, true}) {
    for (const Call &call : kCalls) {
      if (!call.idle_only) continue;
      CompressFixture f;
      f.SetImage(8, 8, 3, colorspace_rgb);
      f.Defaults();
      // This has to be set before the start, which reads it twice: Install leaves out the colour
      // converter, downsampler and prep controller, and StartSteps picks the raw state instead of
      // the scanning state.
      f.object.raw_data_input = raw;
      f.UseSink();
      f.StartWithStandIns();
      ExpectRefused(f, call, raw ? state_compress_raw : state_compress_scanning);
    }
  }
  for (const Call &call : kCalls) {
    if (!call.idle_only) continue;
    CompressFixture f;
    f.SetImage(8, 8, 3, colorspace_rgb);
    f.Defaults();
    // The state is forced by hand and no image is started. This is enough because the refusal
    // should depend on the state number alone.
    f.object.state = state_compress_coefficients;
    ExpectRefused(f, call, state_compress_coefficients);
    // No image was really begun, so the state goes back to idle to match the object before the
    // fixture destroys it.
    f.object.state = state_compress_idle;
  }
}

// A call in the wrong state is refused for its state, whatever else is wrong
// with its arguments or the fields it reads.
TEST(CallStates, TheStateIsCheckedBeforeAnythingElse) {
  // Each row adds a second mistake to the wrong state. If the library looked at the argument
  // first, a different error code would be raised and ExpectRefused would fail. Changes made by a
  // lambda, such as the colour space 99, stay in the object for the second round after the
  // destroy.
  const Call bad_arguments[] = {
      {"jpeg_set_defaults, bogus input colorspace",
       [](jpeg_compress_object *o) {
         o->input_colorspace = 99;
         jpeg_set_defaults(o);
       }, true},
      {"jpeg_default_colorspace, bogus input colorspace",
       [](jpeg_compress_object *o) {
         o->input_colorspace = 99;
         jpeg_default_colorspace(o);
       }, true},
      {"jpeg_set_colorspace, bogus colorspace",
       [](jpeg_compress_object *o) { jpeg_set_colorspace(o, 99); }, true},
      {"jpeg_add_quant_table, slot 9",
       [](jpeg_compress_object *o) { jpeg_add_quant_table(o, 9, kBasic, 50, 1); }, true},
      {"jpeg_simple_progression, no components",
       [](jpeg_compress_object *o) {
         o->component_count = 0;
         jpeg_simple_progression(o);
       }, true},
      {"jpeg_write_marker, length 65534",
       [](jpeg_compress_object *o) { jpeg_write_marker(o, 0xfe, kData, 65534); }, false},
  };
  for (const Call &call : bad_arguments) {
    CompressFixture f;
    f.SetImage(8, 8, 3, colorspace_rgb);
    f.Defaults();
    f.UseSink();
    // Set-up calls need an image under way to be refused, while image calls are refused when idle.
    // Both kinds are then tried once more on the destroyed object.
    if (call.idle_only) {
      f.StartWithStandIns();
      ExpectRefused(f, call, state_compress_scanning);
      jpeg_abort_compress(&f.object);
    } else {
      ExpectRefused(f, call, state_compress_idle);
    }
    jpeg_destroy_compress(&f.object);
    ExpectRefused(f, call, state_destroyed);
  }
}

TEST(CallStates, CallsWithoutAStateCheck) {
  CompressFixture f;
  f.SetImage(8, 8, 3, colorspace_rgb);
  f.Defaults();
  f.object.arithmetic_coding = 0;  // so that the Huffman slots are filled
  f.UseSink();
  f.StartWithStandIns();
  JPEG_EXPECT_NO_ERROR(f.trap, {
    jpeg_suppress_tables(&f.object, 1);
    EXPECT_EQ(jpeg_quality_scaling(90), 20);
    jpeg_calc_jpeg_dimensions(&f.object);
  });
  EXPECT_TRUE(f.object.quant_tables[0]->already_written);
  EXPECT_TRUE(f.object.dc_huff_tables[0]->already_written);
}

// ---- jpeg_start_compress ---------------------------------------------------------

TEST(StartCompress, RefusesImagesItCannotCode) {
  struct Case {
    const char *name;
    void (*change)(jpeg_compress_object *);
    int code;
    // Compared with the first parameter of the error in every row: the refused precision, the
    // limit of 65500, the refused block size, or 0.
    int param;
  };
  const Case cases[] = {
      {"other precision", [](jpeg_compress_object *o) { o->sample_precision = jpeg_sample_bits == 8 ? 12 : 8; },
       ERR_UNSUPPORTED_DATA_PRECISION, jpeg_sample_bits == 8 ? 12 : 8},
      {"width 0", [](jpeg_compress_object *o) { o->image_columns = 0; }, ERR_EMPTY_JPEG_IMAGE, 0},
      {"height 0", [](jpeg_compress_object *o) { o->image_rows = 0; }, ERR_EMPTY_JPEG_IMAGE, 0},
      {"no channels", [](jpeg_compress_object *o) { o->input_channels = 0; }, ERR_EMPTY_JPEG_IMAGE, 0},
      {"2^31 x 2 samples per row", [](jpeg_compress_object *o) {
         // 0x80000000 * 2 is 2^32 samples per row, which wraps to 0 in 32 bits. The width is also
         // far above 65500, so the expected code shows that the row's sample count is checked
         // before the dimension limit.
         o->image_columns = 0x80000000u;
         o->input_channels = 2;
       }, ERR_IMAGE_TOO_WIDE, 0},
      {"wider than 65500", [](jpeg_compress_object *o) { o->image_columns = 65501; },
       ERR_MAXIMUM_IMAGE_DIMENSION, 65500},
      {"block size 0", [](jpeg_compress_object *o) { o->block_size = 0; }, ERR_DCT_SCALED_BLOCK_SIZE, 0},
  };
  for (const Case &c : cases) {
    CompressFixture f;
    f.SetImage(8, 8, 3, colorspace_rgb);
    f.Defaults();
    f.UseSink();
    // The change comes after Defaults, so that the defaults can't overwrite the value under test.
    c.change(&f.object);
    JPEG_EXPECT_ERROR(f.trap, jpeg_start_compress(&f.object, 1), c.code);
    EXPECT_EQ(f.trap.params[0], c.param) << c.name;
    // The host recovers with abort: back to idle, the image's memory freed.
    jpeg_abort_compress(&f.object);
    EXPECT_EQ(f.object.state, state_compress_idle);
    EXPECT_EQ(f.ImagePoolBlocks(), 0u);
  }
}

// The start resets the error manager, opens the destination and writes
// the tables as write_all_tables asks, whichever entropy coder the image
// uses (libdctcodec12 codes arithmetically by default).
TEST(StartCompress, ResetsTheErrorManagerOpensTheDestinationAndHonoursWriteAllTables) {
  for (bool write_all : {true, false}) {
    CompressFixture f;
    f.SetImage(16, 16, 3, colorspace_rgb);
    f.Defaults();
    f.UseSink();
    // Writing the tables first marks them as written and opens the destination once. The start
    // below then has a flag to clear or keep, and its own opening makes the count of inits 2.
    JPEG_EXPECT_NO_ERROR(f.trap, jpeg_write_tables(&f.object));
    EXPECT_TRUE(f.object.quant_tables[0]->already_written);
    // Stale values are planted so that a reset can be seen. A start that didn't reset the error
    // manager would leave the warning count at 5.
    f.trap.errors.warning_count = 5;
    f.trap.errors.message_code = 40;
    JPEG_EXPECT_NO_ERROR(f.trap, jpeg_start_compress(&f.object, write_all));
    EXPECT_EQ(f.trap.errors.warning_count, 0);
    EXPECT_EQ(f.sink.inits, 2);
    // The frame header is not written yet: the flag shows what the start did.
    EXPECT_EQ(f.object.quant_tables[0]->already_written != 0, !write_all);
    EXPECT_EQ(f.object.state, state_compress_scanning);
    jpeg_abort_compress(&f.object);
    EXPECT_EQ(f.ImagePoolBlocks(), 0u);
  }
}

// ---- Tables-only streams -----------------------------------------------------------

TEST(WriteTables, ExactBytesForEachQuality) {
  for (int quality : {75, 50, 100}) {
    for (bool huffman : {false, true}) {
      CompressFixture f;
      f.SetImage(16, 16, 3, colorspace_rgb);
      f.Defaults();
      // Quality 75 is left to the defaults on purpose, so the first round also checks that the
      // defaults produce the tables of quality 75.
      if (quality != 75) JPEG_EXPECT_NO_ERROR(f.trap, jpeg_set_quality(&f.object, quality, 1));
      if (huffman) FillStandardHuffmanSlots(&f.object);
      // A chunk of 5 bytes makes segments straddle many buffer changes. The 142-byte stream fills
      // 28 chunks and leaves 2 bytes for Term to collect.
      f.UseSink(5);
      JPEG_EXPECT_NO_ERROR(f.trap, jpeg_write_tables(&f.object));
      // libdctcodec12 codes arithmetically by default: no DHT.
      const Bytes expected = TablesOnly(quality, huffman && jpeg_sample_bits == 8);
      EXPECT_EQ(f.sink.bytes, expected) << "quality " << quality << " huffman " << huffman;
      EXPECT_EQ(f.sink.inits, 1);
      EXPECT_EQ(f.sink.terms, 1);
      EXPECT_EQ(f.object.state, state_compress_idle);
      // The tables are marked written; their values are the literal ones.
      EXPECT_TRUE(f.object.quant_tables[1]->already_written);
    }
  }
  // The quality-50 DQT of slot 0 as T.81 lists it.
  const Bytes q50 = TablesOnly(50, false);
  // The values start at offset 7, after SOI (2), the DQT marker (2), the length (2) and the slot
  // byte (1). This ties the helper to literal numbers, independent of the library.
  EXPECT_EQ(Bytes(q50.begin() + 7, q50.begin() + 15), (Bytes{16, 11, 12, 14, 12, 10, 16, 14}));
}

TEST(WriteTables, HuffmanTablesWithArithmeticCodingOff) {
  CompressFixture f;
  f.SetImage(16, 16, 3, colorspace_rgb);
  f.Defaults();
  // Set after Defaults, which may turn arithmetic coding on, and before the write, so that DHT
  // segments are expected at either sample precision.
  f.object.arithmetic_coding = 0;
  FillStandardHuffmanSlots(&f.object);
  f.UseSink();
  JPEG_EXPECT_NO_ERROR(f.trap, jpeg_write_tables(&f.object));
  EXPECT_EQ(f.sink.bytes, TablesOnly(75, true));
}

TEST(WriteTables, IntoTheMemoryDestination) {
  for (int quality : {75, 50, 100}) {
    for (bool huffman : {false, true}) {
      CompressFixture f;
      f.SetImage(16, 16, 3, colorspace_rgb);
      f.Defaults();
      JPEG_EXPECT_NO_ERROR(f.trap, jpeg_set_quality(&f.object, quality, 1));
      if (huffman) FillStandardHuffmanSlots(&f.object);
      // A null pointer and a size of 0 leave the allocation to the library. It reports the
      // finished stream through these two variables.
      unsigned char *buffer = nullptr;
      unsigned long size = 0;
      JPEG_EXPECT_NO_ERROR(f.trap, jpeg_mem_dest(&f.object, &buffer, &size));
      JPEG_EXPECT_NO_ERROR(f.trap, jpeg_write_tables(&f.object));
      const Bytes expected = TablesOnly(quality, huffman && jpeg_sample_bits == 8);
      // Pointer and size are asserted rather than expected, because the next comparison reads that
      // many bytes through the pointer.
      ASSERT_NE(buffer, nullptr);
      ASSERT_EQ(size, expected.size());
      EXPECT_EQ(Bytes(buffer, buffer + size), expected) << "quality " << quality;
      jpeg_destroy_compress(&f.object);  // the finished stream is the host's
      std::free(buffer);
    }
  }
}

TEST(WriteTables, IntoTheStdioDestination) {
  for (int quality : {75, 50, 100}) {
    for (bool huffman : {false, true}) {
      CompressFixture f;
      f.SetImage(16, 16, 3, colorspace_rgb);
      f.Defaults();
      JPEG_EXPECT_NO_ERROR(f.trap, jpeg_set_quality(&f.object, quality, 1));
      if (huffman) FillStandardHuffmanSlots(&f.object);
      FILE *file = std::tmpfile();
      ASSERT_NE(file, nullptr);
      JPEG_EXPECT_NO_ERROR(f.trap, jpeg_stdio_dest(&f.object, file));
      JPEG_EXPECT_NO_ERROR(f.trap, jpeg_write_tables(&f.object));
      // Going back to the start is also what C requires between writing and reading the same
      // stream.
      std::rewind(file);
      // There is room for far more than the longest expected stream of 574 bytes, so surplus
      // output would be read too and make the comparison fail.
      Bytes read(2000);
      read.resize(std::fread(read.data(), 1, read.size(), file));
      std::fclose(file);
      EXPECT_EQ(read, TablesOnly(quality, huffman && jpeg_sample_bits == 8)) << "quality " << quality;
    }
  }
}

TEST(WriteTables, SecondCallWritesOnlyTheFrameUnlessTablesAreUnsuppressed) {
  CompressFixture f;
  f.SetImage(16, 16, 3, colorspace_rgb);
  f.Defaults();
  f.object.arithmetic_coding = 0;
  FillStandardHuffmanSlots(&f.object);
  f.UseSink();
  JPEG_EXPECT_NO_ERROR(f.trap, jpeg_write_tables(&f.object));
  // The sink keeps adding to the same vector from one stream to the next, so it is emptied to look
  // at the second call alone.
  f.sink.bytes.clear();
  JPEG_EXPECT_NO_ERROR(f.trap, jpeg_write_tables(&f.object));
  EXPECT_EQ(f.sink.bytes, (Bytes{0xff, 0xd8, 0xff, 0xd9}));
  // Passing 0 clears the written flags, and the third call then sends the full set of tables
  // again.
  jpeg_suppress_tables(&f.object, 0);
  f.sink.bytes.clear();
  JPEG_EXPECT_NO_ERROR(f.trap, jpeg_write_tables(&f.object));
  EXPECT_EQ(f.sink.bytes, TablesOnly(75, true));
  // Each call left its marker writer in image_pool; abort frees them.
  EXPECT_GT(f.ImagePoolBlocks(), 0u);
  jpeg_abort_compress(&f.object);
  EXPECT_EQ(f.ImagePoolBlocks(), 0u);
}

TEST(WriteTables, OnlyTheSlotsThatHoldTables) {
  CompressFixture f;
  f.SetImage(16, 16, 1, colorspace_grayscale);
  f.Defaults();
  f.object.arithmetic_coding = 0;
  // At a scale of 100 and with no limit to baseline values, 300 stays 300. It doesn't fit in one
  // byte, which forces the 16-bit form of the segment. The temporary vector lives until the call
  // has returned.
  JPEG_EXPECT_NO_ERROR(f.trap, jpeg_add_quant_table(&f.object, 3, std::vector<unsigned int>(64, 300).data(), 100, 0));
  jpeg_std_huff_table(jcommon(&f.object), 0, 1);  // AC 1 only
  f.UseSink();
  JPEG_EXPECT_NO_ERROR(f.trap, jpeg_write_tables(&f.object));
  const std::vector<Segment> segments = SplitSegments(f.sink.bytes);
  // The three DQT segments are slots 0 and 1 from the defaults, present even for a grayscale
  // image, and slot 3 added above. Slot 2 is empty and is passed over without an error, as are the
  // empty Huffman slots.
  ASSERT_EQ(SegmentCodes(segments), (std::vector<int>{0xd8, 0xdb, 0xdb, 0xdb, 0xc4, 0xd9}));
  EXPECT_EQ(segments[3].data[0], 0x13);  // 16-bit values, slot 3
  // One byte for precision and slot plus 64 values of two bytes each.
  EXPECT_EQ(segments[3].data.size(), 129u);
  EXPECT_EQ(segments[4].data[0], 0x11);
}

// ---- jpeg_finish_compress ------------------------------------------------------------

TEST(FinishCompress, RefusesMissingRows) {
  CompressFixture f;
  f.SetImage(16, 16, 1, colorspace_grayscale);
  f.Defaults();
  f.UseSink();
  f.StartWithStandIns();
  // One row short of the 16 in the image. It is set after the start, because the start resets the
  // counter to 0.
  f.object.scanlines_transferred = 15;
  JPEG_EXPECT_ERROR(f.trap, jpeg_finish_compress(&f.object), ERR_TOO_FEW_SCANLINES);
  EXPECT_STREQ(f.trap.message, "Application transferred too few scanlines");
  EXPECT_EQ(f.object.state, state_compress_scanning);
}

TEST(FinishCompress, LaterPassesMayNotSuspend) {
  CompressFixture f;
  f.SetImage(16, 16, 1, colorspace_grayscale);
  f.Defaults();
  f.object.arithmetic_coding = 0;
  // Optimized Huffman coding needs a pass to gather statistics before the output pass. That leaves
  // a later pass for jpeg_finish_compress to run itself, which is where compress_data gets called.
  f.object.optimize_huffman = 1;
  f.UseSink();
  f.StartWithStandIns();
  // Pretends that all rows were delivered, so that the call gets past the row check and on to the
  // remaining pass.
  f.object.scanlines_transferred = 16;
  f.pipeline.coef_result = false;
  JPEG_EXPECT_ERROR(f.trap, jpeg_finish_compress(&f.object), ERR_SUSPENSION_NOT_ALLOWED);
}

TEST(FinishCompress, CoefficientStateRunsEveryPass) {
  CompressFixture f;
  f.SetImage(16, 24, 1, colorspace_grayscale);
  f.Defaults();
  f.object.arithmetic_coding = 0;
  // The coded size is set by hand because this test doesn't call jpeg_calc_jpeg_dimensions. 24
  // rows of 8x8 blocks with a single component give three block rows, the source of the number 3
  // in the checks below.
  f.object.coded_columns = 16;
  f.object.coded_rows = 24;
  f.UseSink();
  jpeg_progress_monitor monitor = {};
  // The callback must be a plain function pointer, so its lambda can't capture a local counter. A
  // static one keeps its value if the test is repeated in the same process, hence the separate
  // reset.
  static int progress_calls;
  progress_calls = 0;
  monitor.on_progress = [](jpeg_common_object *) { ++progress_calls; };
  f.object.monitor = &monitor;
  JPEG_EXPECT_NO_ERROR(f.trap, {
    f.object.error_manager->reset_error_mgr(jcommon(&f.object));
    f.object.destination->init_destination(&f.object);
    jinit_c_master_control(&f.object, 1);
    f.pipeline.Install(&f.object);
    jinit_marker_writer(&f.object);
    f.object.marker_writer->write_file_header(&f.object);
  });
  // Set by hand in place of the library's own entry into this state. No rows were transferred, yet
  // the finish is accepted, so the row count isn't checked in this state.
  f.object.state = state_compress_coefficients;
  JPEG_EXPECT_NO_ERROR(f.trap, jpeg_finish_compress(&f.object));
  // One pass, with no gathering and one compress_data call per block row. Colour conversion,
  // downsampling, the forward DCT and the main controller don't appear, because in this state the
  // input is already coefficients.
  EXPECT_EQ(f.pipeline.log, (std::vector<std::string>{"enc:0", "coef:2", "data", "data", "data",
                                                     "enc-finish"}));
  EXPECT_EQ(progress_calls, 3);
  EXPECT_EQ(monitor.units_total, 3);
  EXPECT_EQ(f.object.state, state_compress_idle);
  EXPECT_EQ(f.ImagePoolBlocks(), 0u);
  EXPECT_EQ(f.sink.terms, 1);
  const std::vector<int> codes = SegmentCodes(SplitSegments(f.sink.bytes));
  EXPECT_EQ(codes.front(), 0xd8);
  EXPECT_EQ(codes.back(), 0xd9);
}

// ---- The host's markers ------------------------------------------------------------------

TEST(HostMarkers, BetweenTheStartAndTheFirstRows) {
  CompressFixture f;
  f.SetImage(16, 16, 1, colorspace_grayscale);
  f.Defaults();
  f.UseSink();
  f.StartWithStandIns();
  // The start has already written the file header, partly into the sink's current buffer. Clearing
  // the bytes and calling Init drops both parts, so that the comparison starts at the first host
  // marker.
  f.sink.bytes.clear();
  f.sink.Init(&f.object);
  const uint8_t comment[5] = {'h', 'e', 'l', 'l', 'o'};
  JPEG_EXPECT_NO_ERROR(f.trap, jpeg_write_marker(&f.object, 0xfe, comment, 5));
  // With no data the pointer may be null. The segment still carries a length field of 2, which
  // counts just itself.
  JPEG_EXPECT_NO_ERROR(f.trap, jpeg_write_marker(&f.object, 0xe2, nullptr, 0));
  // The header takes the length of the data alone and writes 3 + 2 = 5. The host then owes exactly
  // three single bytes.
  JPEG_EXPECT_NO_ERROR(f.trap, {
    jpeg_write_m_header(&f.object, 0xe1, 3);
    jpeg_write_m_byte(&f.object, 0x10);
    jpeg_write_m_byte(&f.object, 0x20);
    jpeg_write_m_byte(&f.object, 0x330);  // the low byte
  });
  // The three segments make 20 bytes. The first 16 left when the chunk filled up, and Term is
  // called by hand to collect the other 4.
  f.sink.Term(&f.object);
  EXPECT_EQ(f.sink.bytes, (Bytes{0xff, 0xfe, 0x00, 0x07, 'h', 'e', 'l', 'l', 'o', 0xff, 0xe2, 0x00,
                                 0x02, 0xff, 0xe1, 0x00, 0x05, 0x10, 0x20, 0x30}));
  // The length field has 16 bits and includes itself, so 65533 bytes of data are the most that
  // fit: 65534 + 2 = 65536 is one too many.
  JPEG_EXPECT_ERROR(f.trap, jpeg_write_m_header(&f.object, 0xe1, 65534), ERR_BOGUS_MARKER_LENGTH);
  // The comment array has just 5 bytes, so this also depends on the length being refused before
  // any data is read.
  JPEG_EXPECT_ERROR(f.trap, jpeg_write_marker(&f.object, 0xe1, comment, 70000), ERR_BOGUS_MARKER_LENGTH);

  // Once rows have been taken the header has gone out: no more markers.
  f.object.scanlines_transferred = 1;
  JPEG_EXPECT_ERROR(f.trap, jpeg_write_marker(&f.object, 0xfe, comment, 5), ERR_IMPROPER_CALL_STATE);
  EXPECT_EQ(f.trap.params[0], state_compress_scanning);
  JPEG_EXPECT_ERROR(f.trap, jpeg_write_m_header(&f.object, 0xfe, 5), ERR_IMPROPER_CALL_STATE);
  // A byte of a header written earlier in this image is still accepted.
  JPEG_EXPECT_NO_ERROR(f.trap, jpeg_write_m_byte(&f.object, 1));
}

// ---- Abort and destroy ---------------------------------------------------------------------

enum class Stage { idle, tables_written, scanning, raw, coefficients, failed_start };

// Brings an object to the given stage. The caller must have set a destination first, since every
// stage but idle opens it. The progressive script is included so that the tests can check that it
// outlives the image.
void ReachStage(CompressFixture &f, Stage stage) {
  f.SetImage(40, 24, 3, colorspace_rgb);
  f.Defaults();
  JPEG_EXPECT_NO_ERROR(f.trap, jpeg_simple_progression(&f.object));
  switch (stage) {
    case Stage::idle:
      break;
    case Stage::tables_written:
      JPEG_EXPECT_NO_ERROR(f.trap, jpeg_write_tables(&f.object));
      break;
    case Stage::scanning:
      f.StartWithStandIns();
      break;
    case Stage::raw:
      // Set before the start, which chooses the raw state from it.
      f.object.raw_data_input = 1;
      f.StartWithStandIns();
      break;
    case Stage::coefficients:
      f.StartWithStandIns();
      // Only the state number differs from the scanning stage. Abort and destroy then meet this
      // state with an image's memory really allocated.
      f.object.state = state_compress_coefficients;
      break;
    case Stage::failed_start:
      // Refused by master control after the destination was opened and the
      // image's first records were allocated.
      f.object.restart_interval = 65536;
      // The restart interval is also stored in a 16-bit field, and 65536 is the first value that
      // doesn't fit.
      JPEG_EXPECT_ERROR(f.trap, jpeg_start_compress(&f.object, 1), ERR_BOGUS_MARKER_LENGTH);
      break;
  }
}

TEST(AbortAndDestroy, FreeEverythingInEveryState) {
  const Stage stages[] = {Stage::idle, Stage::tables_written, Stage::scanning, Stage::raw,
                          Stage::coefficients, Stage::failed_start};
  for (Stage stage : stages) {
    for (bool destroy_only : {false, true}) {
      CompressFixture f;
      unsigned char *buffer = nullptr;
      unsigned long size = 0;
      f.SetImage(40, 24, 3, colorspace_rgb);
      JPEG_EXPECT_NO_ERROR(f.trap, jpeg_mem_dest(&f.object, &buffer, &size));
      ReachStage(f, stage);
      // Writing the tables is the only stage that closes the destination and so completes a
      // stream. That decides who owns the buffer at the end.
      const bool finished = stage == Stage::tables_written;
      if (!destroy_only) {
        jpeg_abort_compress(&f.object);
        EXPECT_EQ(f.object.state, state_compress_idle);
        EXPECT_EQ(f.ImagePoolBlocks(), 0u);
        // Parameters and tables survive the image.
        ASSERT_NE(f.object.quant_tables[0], nullptr);
        // The first luminance value at the default quality of 75: (16 + 1) / 2 = 8.
        EXPECT_EQ(f.object.quant_tables[0]->values[0], 8);
        // The progressive script for a three-component colour image has ten scans. The count is
        // still there, so abort kept the script too.
        EXPECT_EQ(f.object.scan_count, 10);
      }
      // Called here rather than left to the fixture, because the library resets buffer and size
      // through their addresses. The fixture's destructor runs after both have gone out of scope.
      jpeg_destroy_compress(&f.object);
      EXPECT_EQ(f.object.memory_manager, nullptr);
      EXPECT_EQ(f.object.state, state_destroyed);
      if (finished) {
        // A finished stream's buffer is the host's.
        ASSERT_NE(buffer, nullptr);
        std::free(buffer);
      } else {
        // An unfinished stream's buffer was the library's and is gone.
        EXPECT_EQ(buffer, nullptr);
        EXPECT_EQ(size, 0u);
      }
    }
  }
}

TEST(AbortAndDestroy, GrownMemoryBufferOfAnUnfinishedStreamIsFreed) {
  for (bool destroy : {false, true}) {
    CompressFixture f;
    f.SetImage(16, 16, 1, colorspace_grayscale);
    f.Defaults();
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    JPEG_EXPECT_NO_ERROR(f.trap, jpeg_mem_dest(&f.object, &buffer, &size));
    f.StartWithStandIns();
    std::vector<uint8_t> data(60000, 0x55);
    // The marker, its length and the data come to 60004 bytes on top of the file header. That is
    // too much for 32768 and fits in 65536, the size expected below.
    JPEG_EXPECT_NO_ERROR(f.trap, jpeg_write_marker(&f.object, 0xe3, data.data(), 60000));
    // The host's pointer and size follow every doubling.
    EXPECT_EQ(size, 65536u);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer[0], 0xff);
    EXPECT_EQ(buffer[1], 0xd8);
    // An error ends the image; the host recovers with abort or destroy.
    JPEG_EXPECT_ERROR(f.trap, jpeg_finish_compress(&f.object), ERR_TOO_FEW_SCANLINES);
    if (destroy)
      jpeg_destroy_compress(&f.object);
    else
      jpeg_abort_compress(&f.object);
    EXPECT_EQ(buffer, nullptr);
    EXPECT_EQ(size, 0u);
    std::free(buffer);  // as the host would: frees nothing
  }
}

TEST(AbortAndDestroy, NextImageAfterAnAbortGetsAFreshBuffer) {
  CompressFixture f;
  f.SetImage(16, 16, 1, colorspace_grayscale);
  f.Defaults();
  unsigned char *buffer = nullptr;
  unsigned long size = 0;
  JPEG_EXPECT_NO_ERROR(f.trap, jpeg_mem_dest(&f.object, &buffer, &size));
  // Nothing has been written yet, so whatever the destination holds is an unfinished stream, and
  // the host's pointer must come back null. The destination itself stays installed for the next
  // call.
  jpeg_abort_compress(&f.object);
  EXPECT_EQ(buffer, nullptr);
  JPEG_EXPECT_NO_ERROR(f.trap, jpeg_write_tables(&f.object));
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(size, 142u);  // SOI, two DQT of 69 bytes, EOI
  // The finished stream now belongs to the host, so this abort must leave the pointer alone,
  // unlike the abort before it.
  jpeg_abort_compress(&f.object);
  EXPECT_NE(buffer, nullptr);  // finished: the host's
  std::free(buffer);
}

}  // namespace
