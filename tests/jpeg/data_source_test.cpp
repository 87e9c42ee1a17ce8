// The stdio and memory sources: their EOI at the end of data, errors of the
// stream, skipping past the end, and installing one source over another.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "decompress_test_support.h"

namespace {

struct FileCloser {
  void operator()(FILE *file) const {
    if (file != nullptr) std::fclose(file);
  }
};
using File = std::unique_ptr<FILE, FileCloser>;

File TemporaryFileWith(const std::vector<uint8_t> &bytes) {
  File file(std::tmpfile());
  EXPECT_NE(file, nullptr);
  if (!bytes.empty()) EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file.get()), bytes.size());
  std::rewind(file.get());
  return file;
}

std::vector<uint8_t> GrayStream() {
  JpegStream s = JpegStream::Baseline(16, 16, Gray());
  s.ScanData(4).Eoi();
  return s.bytes;
}

// ---- Memory source ---------------------------------------------------------------------

TEST(MemorySource, RefusesAnEmptyBuffer) {
  Decoder dec;
  const uint8_t byte = 0xFF;
  EXPECT_FALSE(dec.Run([&] { jpeg_mem_src(&dec.d, nullptr, 10); }));
  EXPECT_EQ(dec.trap.code, ERR_EMPTY_INPUT_FILE);
  EXPECT_FALSE(dec.Run([&] { jpeg_mem_src(&dec.d, &byte, 0); }));
  EXPECT_EQ(dec.trap.code, ERR_EMPTY_INPUT_FILE);
}

// FF D8 alone: the inserted EOI ends the stream as tables only.
TEST(MemorySource, AtTheEndSuppliesEoiWithAWarning) {
  Decoder dec;
  dec.MemorySource(std::vector<uint8_t>{0xFF, 0xD8});
  EXPECT_EQ(dec.ReadHeader(false), input_result_at_end) << dec.trap.message;
  const std::vector<Message> warnings = dec.Warnings();
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].code, WARN_PREMATURE_END_JPEG_FILE);
  EXPECT_EQ(warnings[0].text, "Premature end of JPEG file");
}

// A COM marker that claims 8 data bytes of which 3 are there: the skip runs
// over three inserted EOIs (one warning each) and stops on the D9 of the
// third; the marker search counts that byte as garbage, refills once more and
// reports the garbage with the EOI it finds.
TEST(MemorySource, SkippingPastTheEndConsumesInsertedEoiBytes) {
  JpegStream s;
  s.Soi().Marker(0xFE).Word(10).Bytes({1, 2, 3});
  Decoder dec;
  dec.MemorySource(s);
  EXPECT_EQ(dec.ReadHeader(false), input_result_at_end) << dec.trap.message;
  const std::vector<Message> warnings = dec.Warnings();
  ASSERT_EQ(warnings.size(), 5u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(warnings[i].code, WARN_PREMATURE_END_JPEG_FILE);
  EXPECT_EQ(warnings[4].code, WARN_EXTRANEOUS_BYTES_BEFORE_MARKER);
  EXPECT_EQ(warnings[4].params[0], 1);
  EXPECT_EQ(warnings[4].params[1], 0xD9);
}

// The library's skip serves only sources that never suspend: kept with a
// refill that suspends, it stops with an error instead of looping for ever.
jpeg_boolean SuspendAlways(jpeg_decompress_object *) { return 0; }

TEST(MemorySource, SkipOverASuspendingRefillIsAnError) {
  JpegStream s;
  s.Soi().Marker(0xFE).Word(100).Bytes({1, 2, 3});
  Decoder dec;
  dec.MemorySource(s);
  dec.d.source->fill_input_buffer = SuspendAlways;
  EXPECT_EQ(dec.ReadHeader(), -1);
  EXPECT_EQ(dec.trap.code, ERR_SUSPENSION_NOT_ALLOWED);
}

// ---- Stdio source ------------------------------------------------------------------------

TEST(StdioSource, ReadsAHeaderAcrossBufferRefills) {
  // A saved comment of 10000 bytes spans three 4096-byte reads.
  JpegStream s;
  std::string text(10000, 'c');
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
  s.Soi().Com(text);
  JpegStream rest = JpegStream::Baseline(16, 16, Gray());
  s.Append(std::vector<uint8_t>(rest.bytes.begin() + 2, rest.bytes.end())).Eoi();
  File file = TemporaryFileWith(s.bytes);
  Decoder dec;
  jpeg_save_markers(&dec.d, 0xFE, 0xFFFF);
  ASSERT_TRUE(dec.Run([&] { jpeg_stdio_src(&dec.d, file.get()); }));
  ASSERT_EQ(dec.ReadHeader(), input_result_at_scan) << dec.trap.message;
  ASSERT_NE(dec.d.saved_markers, nullptr);
  EXPECT_EQ(dec.d.saved_markers->saved_marker_data_length, 10000u);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(dec.d.saved_markers->saved_marker_data),
                        10000),
            text);
  EXPECT_TRUE(dec.Warnings().empty());
}

TEST(StdioSource, EmptyFileIsAnError) {
  File file = TemporaryFileWith({});
  Decoder dec;
  ASSERT_TRUE(dec.Run([&] { jpeg_stdio_src(&dec.d, file.get()); }));
  EXPECT_EQ(dec.ReadHeader(), -1);
  EXPECT_EQ(dec.trap.code, ERR_EMPTY_INPUT_FILE);
}

TEST(StdioSource, TruncatedFileEndsWithWarningAndInsertedEoi) {
  std::vector<uint8_t> bytes = GrayStream();
  bytes.resize(2 + 69);  // SOI and the DQT
  File file = TemporaryFileWith(bytes);
  Decoder dec;
  ASSERT_TRUE(dec.Run([&] { jpeg_stdio_src(&dec.d, file.get()); }));
  EXPECT_EQ(dec.ReadHeader(false), input_result_at_end) << dec.trap.message;
  ASSERT_EQ(dec.Warnings().size(), 1u);
  EXPECT_EQ(dec.Warnings()[0].code, WARN_PREMATURE_END_JPEG_FILE);
}

// A read error is not the end of the file: reading a directory fails.
TEST(StdioSource, ReadErrorIsAnErrorNotAnEnd) {
  File directory(std::fopen(DCTCODEC_TEST_DATA, "rb"));
  if (directory == nullptr) GTEST_SKIP() << "cannot open a directory as a stream here";
  Decoder dec;
  ASSERT_TRUE(dec.Run([&] { jpeg_stdio_src(&dec.d, directory.get()); }));
  EXPECT_EQ(dec.ReadHeader(), -1);
  EXPECT_EQ(dec.trap.code, ERR_INPUT_FILE_READ);
  EXPECT_STREQ(dec.trap.message, "Input file read error");
  EXPECT_TRUE(dec.Warnings().empty());
}

TEST(StdioSource, NullStreamIsRefused) {
  Decoder dec;
  EXPECT_FALSE(dec.Run([&] { jpeg_stdio_src(&dec.d, nullptr); }));
  EXPECT_EQ(dec.trap.code, ERR_EMPTY_INPUT_FILE);
  EXPECT_EQ(dec.d.source, nullptr);
}

// ---- Installing sources over sources ----------------------------------------------------

TEST(SourceRecords, LibraryRecordsAreReusedByEitherInstaller) {
  File file = TemporaryFileWith(GrayStream());
  Decoder dec;
  ASSERT_TRUE(dec.Run([&] { jpeg_stdio_src(&dec.d, file.get()); }));
  jpeg_data_source *first = dec.d.source;
  ASSERT_TRUE(dec.Run([&] { jpeg_stdio_src(&dec.d, file.get()); }));
  EXPECT_EQ(dec.d.source, first);
  dec.MemorySource(GrayStream());
  EXPECT_EQ(dec.d.source, first);
  ASSERT_EQ(dec.ReadHeader(), input_result_at_scan) << dec.trap.message;
  jpeg_abort_decompress(&dec.d);
  ASSERT_TRUE(dec.Run([&] { jpeg_stdio_src(&dec.d, file.get()); }));
  EXPECT_EQ(dec.d.source, first);
  ASSERT_EQ(dec.ReadHeader(), input_result_at_scan) << dec.trap.message;
  EXPECT_EQ(dec.d.image_columns, 16u);
}

// A host's own record may be no larger than jpeg_data_source: installing the
// stdio source makes a record of its own and leaves the host's alone.
TEST(SourceRecords, StdioSourceNeverWritesOverAHostRecord) {
  std::unique_ptr<jpeg_data_source> host(new jpeg_data_source());
  std::memset(host.get(), 0x3C, sizeof *host);
  const jpeg_data_source copy = *host;
  File file = TemporaryFileWith(GrayStream());
  Decoder dec;
  dec.d.source = host.get();
  ASSERT_TRUE(dec.Run([&] { jpeg_stdio_src(&dec.d, file.get()); }));
  EXPECT_NE(dec.d.source, host.get());
  EXPECT_EQ(std::memcmp(host.get(), &copy, sizeof copy), 0);
  ASSERT_EQ(dec.ReadHeader(), input_result_at_scan) << dec.trap.message;
}

// The memory source fills in whatever record is installed, a host's own
// included, writing only its jpeg_data_source fields; a stdio source
// installed after that still makes a record of its own.
TEST(SourceRecords, MemorySourceFillsInAHostRecord) {
  std::unique_ptr<jpeg_data_source> host(new jpeg_data_source());
  std::memset(host.get(), 0x3C, sizeof *host);
  const std::vector<uint8_t> bytes = GrayStream();
  Decoder dec;
  dec.d.source = host.get();
  ASSERT_TRUE(dec.Run([&] {
    jpeg_mem_src(&dec.d, bytes.data(), static_cast<unsigned long>(bytes.size()));
  }));
  EXPECT_EQ(dec.d.source, host.get());
  EXPECT_EQ(host->next_byte, bytes.data());
  EXPECT_EQ(host->bytes_available, bytes.size());
  EXPECT_EQ(host->resync_to_restart, jpeg_resync_to_restart);
  ASSERT_EQ(dec.ReadHeader(), input_result_at_scan) << dec.trap.message;
  jpeg_abort_decompress(&dec.d);

  ASSERT_TRUE(dec.Run([&] {
    jpeg_mem_src(&dec.d, bytes.data(), static_cast<unsigned long>(bytes.size()));
  }));
  EXPECT_EQ(dec.d.source, host.get());
  const jpeg_data_source filled = *host;
  File file = TemporaryFileWith(bytes);
  ASSERT_TRUE(dec.Run([&] { jpeg_stdio_src(&dec.d, file.get()); }));
  EXPECT_NE(dec.d.source, host.get());
  EXPECT_EQ(std::memcmp(host.get(), &filled, sizeof filled), 0);
  ASSERT_EQ(dec.ReadHeader(), input_result_at_scan) << dec.trap.message;
}

// ---- A host's source that breaks the contract -----------------------------------------------

struct EmptyWindowSource {
  jpeg_data_source pub;
  const uint8_t *window;
  static void Init(jpeg_decompress_object *) {}
  static jpeg_boolean FillNothing(jpeg_decompress_object *object) {
    object->source->next_byte = reinterpret_cast<EmptyWindowSource *>(object->source)->window;
    object->source->bytes_available = 0;
    return 1;
  }
  static jpeg_boolean FillNull(jpeg_decompress_object *object) {
    object->source->next_byte = nullptr;
    object->source->bytes_available = 100;
    return 1;
  }
  static void Skip(jpeg_decompress_object *, long) {}
  static void Term(jpeg_decompress_object *) {}
};

TEST(HostSource, SuccessWithoutBytesIsAReadError) {
  const uint8_t soi[2] = {0xFF, 0xD8};
  for (bool null_window : {false, true}) {
    SCOPED_TRACE(null_window ? "null window" : "empty window");
    EmptyWindowSource source;
    source.window = soi;
    source.pub.next_byte = soi;
    source.pub.bytes_available = 2;  // SOI, then nothing
    source.pub.init_source = EmptyWindowSource::Init;
    source.pub.fill_input_buffer =
        null_window ? EmptyWindowSource::FillNull : EmptyWindowSource::FillNothing;
    source.pub.skip_input_data = EmptyWindowSource::Skip;
    source.pub.resync_to_restart = jpeg_resync_to_restart;
    source.pub.term_source = EmptyWindowSource::Term;
    Decoder dec;
    dec.d.source = &source.pub;
    EXPECT_EQ(dec.ReadHeader(), -1);
    EXPECT_EQ(dec.trap.code, ERR_INPUT_FILE_READ);
  }
}

}  // namespace
