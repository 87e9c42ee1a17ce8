// Hostile headers: every marker's bad lengths and fields, huge and empty
// frames, truncation at every byte, and allocation failures at every
// allocation. Each gives the specified error or warning (under the
// sanitizers: no crash, no read outside the buffer, no leak), and the object
// reads a good stream again after jpeg_abort_decompress.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decompress_test_support.h"

namespace {

// SOI, the given segments, then a complete grayscale frame and scan.
JpegStream Before(const JpegStream &inner) {
  JpegStream s;
  s.Soi().Append(inner.bytes);
  // The baseline stream starts with its own two-byte SOI. It is dropped, because a second SOI is
  // an error of its own and would hide the result of the inner segments.
  JpegStream rest = JpegStream::Baseline(16, 16, Gray());
  s.Append(std::vector<uint8_t>(rest.bytes.begin() + 2, rest.bytes.end())).Eoi();
  return s;
}

// A segment with a raw length word (which may lie) and the given bytes.
JpegStream Raw(int code, int length, const std::vector<uint8_t> &bytes) {
  // The length word counts its own two bytes, so an honest value is 2 plus the number of bytes
  // given; nothing here enforces that.
  JpegStream s;
  s.Marker(code).Word(length).Append(bytes);
  return s;
}

// Puts the frame under test among valid tables. The scan names the single component scan_id, which
// has to be one of the frame's ids unless a bad scan is the point of the case.
JpegStream Frame(int code, int precision, int rows, int columns,
                 const std::vector<FrameComponent> &frame, int scan_id = 1) {
  JpegStream s;
  s.Soi().Dqt(0).Sof(code, precision, rows, columns, frame).Dht(0).Dht(0x10);
  s.Sos({{scan_id, 0}}).Eoi();
  return s;
}

// The start of a DHT payload: class and slot byte 0x00, then the sixteen code counts, of which
// only the last can be nonzero. That makes 17 bytes, and the caller appends as many symbols as it
// promised or deliberately leaves some out.
std::vector<uint8_t> Counts(int total_in_length_16) {
  std::vector<uint8_t> p = {0x00};
  for (int i = 1; i <= 16; ++i) p.push_back(i == 16 ? static_cast<uint8_t>(total_in_length_16) : 0);
  return p;
}

// Error and warning are checked separately, so a case may expect both, and a case that names no
// warning must produce none even when it fails.
struct HostileCase {
  std::string name;
  JpegStream stream;
  int error;    // 0: the header reads
  int param0;   // -1: not checked
  int warning;  // 0: none expected
};

std::vector<HostileCase> HostileCases() {
  std::vector<HostileCase> cases;
  // A case that expects a warning has to pass param0 as well, as -1 when there is nothing to
  // compare.
  auto add = [&](std::string name, JpegStream s, int error, int param0 = -1, int warning = 0) {
    cases.push_back({std::move(name), std::move(s), error, param0, warning});
  };
  const int L = ERR_BOGUS_MARKER_LENGTH;

  // Lengths of every kind of segment.
  {
    JpegStream s;
    // One component needs 8 + 3 * 1 = 11, and the nine bytes plus the length word are indeed 11;
    // only the word says 10.
    s.Soi().Dqt(0).Marker(0xC0).Word(10).Bytes({8, 0, 16, 0, 16, 1, 1, 0x11, 0});
    add("SOF length short of its components", s, L);
  }
  {
    JpegStream s;
    s.Soi().Dqt(0).Marker(0xC0).Word(0).Bytes({8, 0, 16, 0, 16, 1, 1, 0x11, 0});
    add("SOF length 0", s, L);
  }
  {
    JpegStream s;
    // A scan of one component needs 6 + 2 * 1 = 8, so 7 is one short although all the bytes are
    // present.
    s.Soi().Dqt(0).Sof(0xC0, 8, 16, 16, Gray()).Marker(0xDA).Word(7).Bytes({1, 1, 0, 0, 63, 0});
    add("SOS length off by one", s, L);
  }
  {
    JpegStream s;
    // The length is right for five components, 6 + 2 * 5 = 16, so it is the component count that
    // gets refused, under the same error code.
    s.Soi().Dqt(0).Sof(0xC2, 8, 16, 16, Gray()).Marker(0xDA).Word(16);
    s.Bytes({5, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 0, 63, 0});
    add("SOS with five components", s, L);
  }
  // Both values are less than the two bytes the length word itself occupies. Segments that define
  // tables treat this as an error.
  for (int length : {0, 1}) {
    add("DHT length " + std::to_string(length), Before(Raw(0xC4, length, {})), L);
    add("DQT length " + std::to_string(length), Before(Raw(0xDB, length, {})), L);
    add("DAC length " + std::to_string(length), Before(Raw(0xCC, length, {})), L);
    // Markers that are only skipped or examined take a length word below 2
    // as an empty segment: reading goes on with the bytes behind it.
    add("APP0 length " + std::to_string(length), Before(Raw(0xE0, length, {})), 0);
    add("APP14 length " + std::to_string(length), Before(Raw(0xEE, length, {})), 0);
    add("APP9 length " + std::to_string(length), Before(Raw(0xE9, length, {})), 0);
    add("COM length " + std::to_string(length), Before(Raw(0xFE, length, {})), 0);
    add("DNL length " + std::to_string(length), Before(Raw(0xDC, length, {})), 0);
  }
  // Length 2 is the word alone: a valid segment that defines no table.
  add("empty DHT", Before(Raw(0xC4, 2, {})), 0);
  add("empty DQT", Before(Raw(0xDB, 2, {})), 0);
  add("empty DAC", Before(Raw(0xCC, 2, {})), 0);
  // A table without codes uses up 17 bytes, and the one byte left cannot hold the start of another
  // table.
  add("DHT with a byte left over", Before(Raw(0xC4, 2 + 17 + 1, Counts(0))), L);
  {
    std::vector<uint8_t> p = Counts(1);
    // The 7 is the one symbol promised by Counts(1). The five bytes behind it are fewer than the
    // 17 that another table would need at least.
    p.insert(p.end(), {7, 1, 2, 3, 4, 5});
    add("DHT with five bytes left over", Before(Raw(0xC4, 2 + static_cast<int>(p.size()), p)), L);
  }
  // Entries are pairs of index and value. Three bytes hold one pair and half of the next.
  add("DAC odd length", Before(Raw(0xCC, 5, {0, 0x10, 1})), L);
  // The only valid length is 4, the word itself and a two-byte interval, so values on either side
  // of it are tried.
  for (int length : {0, 3, 5}) add("DRI length " + std::to_string(length),
                                   Before(Raw(0xDD, length, {0, 1, 0})), L);
  {
    JpegStream s;
    // The word agrees with the 21 bytes that follow, 2 + 21 = 23, so the refusal comes from the
    // length value and not from a mismatch.
    s.Soi().Dqt(0).Dqt(1).Sof(0xC0, 8, 8, 8, Ycc444()).Marker(0xF8).Word(23);
    s.Bytes({13, 0, 255, 3, 2, 1, 3, 0x80, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0});
    add("LSE length 23", s, L);
  }

  // Fields.
  add("DHT DC slot 4", Before(Raw(0xC4, 2 + 18, [] {
        // The high four bits of this byte are the table class and the low four the slot, so 0x04
        // is DC slot 4, one past the last slot.
        std::vector<uint8_t> p = Counts(1);
        p[0] = 0x04;
        p.push_back(0);
        return p;
      }())),
      ERR_BOGUS_DHT_INDEX, 4);
  add("DHT AC slot 4", Before(Raw(0xC4, 2 + 18, [] {
        std::vector<uint8_t> p = Counts(1);
        // The AC class bit 0x10 is taken off before the slot is reported, which is why the
        // expected parameter is 4 and not 0x14.
        p[0] = 0x14;
        p.push_back(0);
        return p;
      }())),
      ERR_BOGUS_DHT_INDEX, 4);
  add("DHT class 2", Before(Raw(0xC4, 2 + 18, [] {
        std::vector<uint8_t> p = Counts(1);
        // Class 2 does not have the AC bit set, so nothing is taken off and the whole byte, 32, is
        // reported.
        p[0] = 0x20;
        p.push_back(0);
        return p;
      }())),
      ERR_BOGUS_DHT_INDEX, 32);
  {
    // 257 codes: refused before any symbol is read (the segment has none).
    std::vector<uint8_t> p = {0x00};
    // 15 * 17 + 2 = 257, one more than a table may hold. A total kept in a single byte would wrap
    // to 1 and let the table pass. The length word allows for all 257 symbols, so it gives no
    // reason of its own to refuse.
    for (int i = 1; i <= 16; ++i) p.push_back(i <= 15 ? 17 : 2);
    add("DHT with 257 codes", Before(Raw(0xC4, 2 + 17 + 257, p)), ERR_BOGUS_HUFFMAN_TABLE_DEFINITION);
  }
  add("DHT codes beyond the segment", Before(Raw(0xC4, 2 + 17 + 1, [] {
        // Two symbols are promised but only one byte follows the counts.
        std::vector<uint8_t> p = Counts(2);
        p.push_back(0);
        return p;
      }())),
      ERR_BOGUS_HUFFMAN_TABLE_DEFINITION);
  add("DQT slot 4", Before(Raw(0xDB, 2 + 65, std::vector<uint8_t>(65, 0x04))), ERR_BOGUS_DQT_INDEX, 4);
  // 0x1F asks for 16-bit values in slot 15. Such a table would need 1 + 128 bytes and the segment
  // has 65, so the case also shows that the slot is checked before the amount of data.
  add("DQT slot 15", Before(Raw(0xDB, 2 + 65, std::vector<uint8_t>(65, 0x1F))), ERR_BOGUS_DQT_INDEX,
      15);
  // Valid indexes run from 0 to 31, DC tables in the lower half and AC tables in the upper.
  add("DAC index 32", Before(Raw(0xCC, 4, {32, 1})), ERR_BOGUS_DAC_INDEX, 32);
  // The low four bits, 2, are the lower bound and the high four bits, 1, the upper. The error
  // reports the whole byte.
  add("DAC lower above upper", Before(Raw(0xCC, 4, {0, 0x12})), ERR_BOGUS_DAC_VALUE, 0x12);
  // Frame takes rows before columns, so this is 16 rows of width 0.
  add("SOF width 0", Frame(0xC0, 8, 16, 0, Gray()), ERR_EMPTY_JPEG_IMAGE);
  add("SOF height 0", Frame(0xC0, 8, 0, 16, Gray()), ERR_EMPTY_JPEG_IMAGE);
  add("SOF without components", Frame(0xC0, 8, 16, 16, {}), ERR_EMPTY_JPEG_IMAGE);
  add("SOF precision 16", Frame(0xC1, 16, 16, 16, Gray()), ERR_UNSUPPORTED_DATA_PRECISION, 16);
  add("SOF precision 0", Frame(0xC1, 0, 16, 16, Gray()), ERR_UNSUPPORTED_DATA_PRECISION, 0);
  // Valid sampling factors are 1 to 4; this case and the next lie on either side.
  add("SOF sampling 0x0", Frame(0xC0, 8, 16, 16, {{1, 0, 0, 0}}), ERR_BOGUS_SAMPLING_FACTORS);
  add("SOF sampling 15x15", Frame(0xC0, 8, 16, 16, {{1, 15, 15, 0}}), ERR_BOGUS_SAMPLING_FACTORS);
  {
    std::vector<FrameComponent> many;
    // The ids start at 0, so the scan is given id 0 in place of the default 1.
    for (int i = 0; i < 255; ++i) many.push_back({i, 1, 1, 0});
    add("SOF with 255 components", Frame(0xC1, 8, 16, 16, many, 0), ERR_TOO_MANY_COLOR_COMPONENTS,
        255);
  }
  // The parameter is the limit, 65500, and not the size found. The next case sits exactly on the
  // limit and has to read.
  add("SOF of 65535 x 65535", Frame(0xC0, 8, 65535, 65535, Gray()), ERR_MAXIMUM_IMAGE_DIMENSION,
      65500);
  add("SOF of 65500 x 65500", Frame(0xC0, 8, 65500, 65500, Gray()), 0);
  add("SOS names no frame component", Frame(0xC0, 8, 16, 16, Gray(), 9),
      ERR_INVALID_SOS_COMPONENT_ID, 9);
  {
    JpegStream s;
    s.Soi().Soi();
    add("two SOI", s, ERR_TWO_SOI_MARKERS);
  }
  {
    JpegStream s;
    s.Soi().Sof(0xC0, 8, 8, 8, Gray()).Sof(0xC0, 8, 8, 8, Ycc444());
    add("two SOF", s, ERR_TWO_SOF_MARKERS);
  }
  // An SOI two bytes into the data is not searched for: the stream must begin with it. The
  // parameter is the first byte found.
  add("not a JPEG", JpegStream().Bytes({0, 0, 0xFF, 0xD8}), ERR_NOT_A_JPEG_FILE, 0);
  add("unknown marker", Before(Raw(0xF5, 2, {})), ERR_UNSUPPORTED_MARKER_TYPE, 0xF5);
  add("lossless frame", Frame(0xC3, 8, 8, 8, Gray()), ERR_UNSUPPORTED_JPEG_PROCESS, 0xC3);
  // Expects both results: the warning when the data runs out, then the error because no image came
  // before the end.
  add("only garbage after SOI", JpegStream().Soi().Bytes({1, 2, 3}), ERR_DATASTREAM_NO_IMAGE, -1,
      WARN_PREMATURE_END_JPEG_FILE);

  // Damage that only warns.
  add("garbage before a marker", Before(JpegStream().Bytes({0x00, 0x99})), 0, -1,
      WARN_EXTRANEOUS_BYTES_BEFORE_MARKER);
  add("JFIF revision 9", Before(JpegStream().Jfif(9)), 0, -1, WARN_UNKNOWN_JFIF_REVISION);
  {
    const std::vector<FrameComponent> cmyk = {{1, 1, 1, 0}, {2, 1, 1, 0}, {3, 1, 1, 0}, {4, 1, 1, 0}};
    JpegStream s;
    s.Soi().Adobe(5).Dqt(0).Sof(0xC0, 8, 8, 8, cmyk).Sos(ScanOf(cmyk)).Eoi();
    add("Adobe transform 5", s, 0, -1, WARN_UNKNOWN_ADOBE_COLOR_TRANSFORM);
  }
  return cases;
}

TEST(HostileHeaders, EachGivesItsErrorOrWarning) {
  for (const HostileCase &c : HostileCases()) {
    SCOPED_TRACE(c.name);
    Decoder dec;
    jpeg_save_markers(&dec.d, 0xFE, 0);
    dec.MemorySource(c.stream);
    const int result = dec.ReadHeader();
    // ReadHeader gives -1 when the call ended in an error, and the trap then holds its code,
    // parameters and message.
    if (c.error == 0) {
      EXPECT_EQ(result, input_result_at_scan) << dec.trap.message;
    } else {
      EXPECT_EQ(result, -1);
      EXPECT_EQ(dec.trap.code, c.error) << dec.trap.message;
      if (c.param0 >= 0) EXPECT_EQ(dec.trap.params[0], c.param0);
    }
    const std::vector<Message> warnings = dec.Warnings();
    if (c.warning == 0) {
      // The text after << is evaluated only when the check fails, and then there is a first
      // warning to print.
      EXPECT_TRUE(warnings.empty()) << warnings[0].text;
    } else {
      // Has to be an ASSERT, because the next line reads element 0. A failure here ends the whole
      // test, so the cases after it do not run.
      ASSERT_FALSE(warnings.empty());
      EXPECT_EQ(warnings[0].code, c.warning);
    }
  }
}

// A marker to save with a length word below 2 saves nothing and creates no
// record, saved or not; the header behind it reads as without it.
TEST(HostileHeaders, SavedMarkersWithBadLengths) {
  for (int code : {0xE0, 0xE1, 0xEE, 0xFE}) {
    for (int length : {0, 1}) {
      for (bool save : {true, false}) {
        SCOPED_TRACE(std::to_string(code) + " length " + std::to_string(length) +
                     (save ? " saved" : " not saved"));
        // A new object for each combination, so a marker request made for one cannot affect the
        // next.
        Decoder dec;
        if (save) jpeg_save_markers(&dec.d, code, 100);
        dec.MemorySource(Before(Raw(code, length, {})));
        EXPECT_EQ(dec.ReadHeader(), input_result_at_scan) << dec.trap.message;
        EXPECT_EQ(dec.d.saved_markers, nullptr);
        // The width comes from the frame that Before puts behind the bad segment, so 16 proves
        // that reading got past it.
        EXPECT_EQ(dec.d.image_columns, 16u);
      }
    }
  }
}

// A header with something of everything.
JpegStream FullHeader() {
  // Ends right after the SOS segment, with no scan data or EOI. TruncationAtEveryByte relies on
  // this: it counts back from the end of the stream to find the last bytes of the SOS.
  JpegStream s;
  // The APP1 payload has 30 bytes, while the tests ask to save at most 10, so a marker cut to its
  // limit is covered too.
  s.Soi().Jfif(1, 1, 1, 96, 96).Com("comment").Segment(0xE1, std::vector<uint8_t>(30, 7));
  s.Adobe(1).Dqt(0).Dqt(1, 1).Sof(0xC0, 8, 149, 227, Ycc420());
  s.Dht(0x00).Dht(0x10).Dht(0x01).Dht(0x11).Segment(0xCC, {1, 0x21}).Dri(3);
  s.Sos(ScanOf(Ycc420()));
  return s;
}

std::string FreshSummary(const std::vector<uint8_t> &bytes) {
  // Uses the same marker limits as the loop in TruncationAtEveryByte, so that the two summaries
  // can be compared.
  Decoder dec;
  jpeg_save_markers(&dec.d, 0xFE, 100);
  jpeg_save_markers(&dec.d, 0xE1, 10);
  dec.MemorySource(bytes);
  EXPECT_EQ(dec.ReadHeader(), input_result_at_scan) << dec.trap.message;
  return HeaderSummary(dec.d);
}

TEST(HostileHeaders, TruncationAtEveryByte) {
  const std::vector<uint8_t> full = FullHeader().bytes;
  const std::string expected = FreshSummary(full);
  // The last round uses the uncut stream, as a control that must read without warnings.
  for (size_t length = 1; length <= full.size(); ++length) {
    SCOPED_TRACE(length);
    Decoder dec;
    jpeg_save_markers(&dec.d, 0xFE, 100);
    jpeg_save_markers(&dec.d, 0xE1, 10);
    dec.MemorySource(std::vector<uint8_t>(full.begin(), full.begin() + length));
    const int result = dec.ReadHeader();
    if (length == full.size()) {
      EXPECT_EQ(result, input_result_at_scan);
      EXPECT_TRUE(dec.Warnings().empty());
    } else if (result == -1) {
      // A cut may give whatever error suits the remains, but this code would blame the order of
      // the calls, which is correct here.
      EXPECT_NE(dec.trap.code, ERR_IMPROPER_CALL_STATE);
    } else {
      // Only a cut in the last bytes of the SOS can read as a header: the
      // inserted EOI bytes become its last table selector, Ss, Se and Ah/Al.
      EXPECT_EQ(result, input_result_at_scan);
      // At the lowest length allowed, four bytes are missing and the two-byte EOI has to be
      // supplied twice to fill them.
      EXPECT_GE(length, full.size() - 4);
      ASSERT_FALSE(dec.Warnings().empty());
      EXPECT_EQ(dec.Warnings()[0].code, WARN_PREMATURE_END_JPEG_FILE);
    }
    // Abort makes the object fit to read a good stream again.
    jpeg_abort_decompress(&dec.d);
    // The same object is used again on purpose: a fresh one would not show whether the abort
    // cleared what the cut stream left behind.
    dec.MemorySource(full);
    ASSERT_EQ(dec.ReadHeader(), input_result_at_scan) << dec.trap.message;
    EXPECT_EQ(HeaderSummary(dec.d), expected);
  }
}

// ---- Allocation failures -------------------------------------------------------------------

struct FailingAllocator {
  // The number of allocations still let through. With 2, two calls succeed and the third fails.
  // The failing call leaves it at -1, so later ones go through, and a start at -1 fails none.
  static long countdown;
  // The allocator functions have no argument for extra context, so the original functions are kept
  // in statics. Only one decoder at a time can therefore be hooked.
  static void *(*small)(jpeg_common_object *, int, size_t);
  static void *(*large)(jpeg_common_object *, int, size_t);
  static void Tick(jpeg_common_object *object) {
    // Relies on jerror_exit not returning, since Small and Large go on to allocate after Tick. The
    // 99 shows up in the message and tells this failure from a genuine shortage.
    if (countdown-- == 0) jerror_exit(object, ERR_INSUFFICIENT_MEMORY, 99);
  }
  static void *Small(jpeg_common_object *object, int pool, size_t size) {
    Tick(object);
    return small(object, pool, size);
  }
  static void *Large(jpeg_common_object *object, int pool, size_t size) {
    Tick(object);
    return large(object, pool, size);
  }
};
long FailingAllocator::countdown = -1;
void *(*FailingAllocator::small)(jpeg_common_object *, int, size_t) = nullptr;
void *(*FailingAllocator::large)(jpeg_common_object *, int, size_t) = nullptr;

TEST(HostileHeaders, EveryAllocationMayFail) {
  const std::vector<uint8_t> full = FullHeader().bytes;
  bool succeeded = false;
  // Lets one more allocation through each round until a run needs no more than that and completes.
  // The limit of 200 keeps the loop finite; reaching it without a complete run fails the check at
  // the end.
  for (long failing = 0; !succeeded && failing < 200; ++failing) {
    SCOPED_TRACE(failing);
    Decoder dec;
    // The originals must be saved before the hooks go in, or Small and Large would call
    // themselves. The decoder already exists at this point, so allocations made while creating it
    // are not counted.
    FailingAllocator::small = dec.d.memory_manager->alloc_small;
    FailingAllocator::large = dec.d.memory_manager->alloc_large;
    dec.d.memory_manager->alloc_small = FailingAllocator::Small;
    dec.d.memory_manager->alloc_large = FailingAllocator::Large;
    FailingAllocator::countdown = failing;
    jpeg_save_markers(&dec.d, 0xFE, 100);
    jpeg_save_markers(&dec.d, 0xE1, 10);
    // Kept in the decoder because the memory source reads from this buffer in place, so it has to
    // outlast the calls below.
    dec.data = full;
    int result = -1;
    // All three calls run inside the trap, so a failure in setting up the source or computing the
    // output size is caught just like one while reading the header.
    const bool returned = dec.Run([&] {
      jpeg_mem_src(&dec.d, dec.data.data(), static_cast<unsigned long>(dec.data.size()));
      result = jpeg_read_header(&dec.d, 1);
      jpeg_calc_output_dimensions(&dec.d);
    });
    if (returned) {
      EXPECT_EQ(result, input_result_at_scan);
      succeeded = true;
    } else {
      // The injected failure must arrive unchanged: the code and the case number show that no
      // other error took its place on the way out.
      EXPECT_EQ(dec.trap.code, ERR_INSUFFICIENT_MEMORY);
      EXPECT_STREQ(dec.trap.message, "Insufficient memory (case 99)");
    }
  }
  EXPECT_TRUE(succeeded);
}

}  // namespace
