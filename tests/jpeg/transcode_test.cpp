// Lossless transcoding: streams of every source kind (baseline, extended with
// block sizes 1 to 16, progressive; 4:2:0, 4:2:2 and grey with edge MCUs;
// with and without restarts) are read with jpeg_read_coefficients, written
// again with jpeg_write_coefficients in every output mode and read back: the
// real blocks are the source's and the padding blocks of interleaved MCUs are
// dummies. Then the checks of the two calls, host markers after SOI,
// suspending destinations, and the transcoding controller's MCU rows and
// resumption.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "codec_test_support.h"
#include "transcode_test_support.h"

namespace {

inline std::vector<FrameComponent> Ycc422() { return {{1, 2, 1, 0}, {2, 1, 1, 1}, {3, 1, 1, 1}}; }

enum ScanKind { interleaved, separate, progressive };

struct SourceCase {
  const char *name;
  ScanKind scans;
  int block_size;
  int rows, columns;
  std::vector<FrameComponent> frame;
  int restart_interval;
};

const std::vector<SourceCase> &Sources() {
  static const std::vector<SourceCase> sources = {
      {"Sequential420", interleaved, 8, 37, 45, Ycc420(), 0},
      {"Sequential420Restarts", interleaved, 8, 37, 45, Ycc420(), 3},
      {"Sequential422SeparateScans", separate, 8, 21, 35, Ycc422(), 0},
      {"SequentialGray", interleaved, 8, 19, 23, Gray(), 2},
      {"Block1_420", interleaved, 1, 13, 11, Ycc420(), 0},
      {"Block4_422Restarts", interleaved, 4, 29, 27, Ycc422(), 2},
      {"Block16_420", interleaved, 16, 37, 45, Ycc420(), 0},
      {"Block16_422SeparateScans", separate, 16, 40, 50, Ycc422(), 1},
      {"Progressive420", progressive, 8, 37, 45, Ycc420(), 0},
      {"Progressive422Restarts", progressive, 8, 29, 51, Ycc422(), 2},
      {"ProgressiveGray", progressive, 8, 17, 9, Gray(), 0},
  };
  return sources;
}

// A stream of random coefficients in this build's precision: baseline for
// 8-bit 8x8 sequential sources, extended otherwise.
StreamWriter WriterFor(const SourceCase &source, unsigned seed = 7) {
  int sof = 0xC2;
  if (source.scans != progressive)
    sof = jpeg_sample_bits == 8 && source.block_size == 8 ? 0xC0 : 0xC1;
  StreamWriter w(sof, jpeg_sample_bits, source.rows, source.columns, source.frame,
                 source.block_size);
  w.FillRandom(seed, 60);
  w.restart_interval = source.restart_interval;
  return w;
}

std::vector<uint8_t> SourceStream(const SourceCase &source) {
  StreamWriter w = WriterFor(source);
  if (source.scans == progressive) return w.Write(w.ProgressiveScript()).bytes;
  return w.Write(w.SequentialScript(source.scans == interleaved)).bytes;
}

// ---- Lossless in every source kind and output mode -----------------------------------------

class Lossless : public ::testing::TestWithParam<std::tuple<size_t, size_t>> {};

TEST_P(Lossless, RealBlocksReadBackAndPaddingBlocksAreDummies) {
  const SourceCase &source = Sources()[std::get<0>(GetParam())];
  const OutputMode &mode = Modes()[std::get<1>(GetParam())];
  const std::vector<uint8_t> stream = SourceStream(source);
  const CoefficientRead in = ReadCoefficients(stream);
  ASSERT_TRUE(in.ok) << in.error_text;
  ASSERT_TRUE(in.warnings.empty()) << in.warnings[0].text;

  Transcoder t(stream);
  ASSERT_TRUE(t.read);
  ASSERT_TRUE(t.Copy()) << t.trap.message;
  ASSERT_TRUE(t.Apply(mode)) << t.trap.message;
  if (!t.Write()) {
    FAIL() << t.trap.message;
  }

  const CoefficientRead out = ReadCoefficients(t.Output());
  ASSERT_TRUE(out.ok) << out.error_text;
  EXPECT_TRUE(out.warnings.empty()) << out.warnings[0].text;
  EXPECT_EQ(RealBlockDifference(out.planes, in.planes, t.geometry), "");
  // Single-component images have no MCU padding; every other output here
  // codes its DC in interleaved scans.
  EXPECT_EQ(PaddingDifference(out.planes, t.geometry), "");

  // The stream is of the kind asked for, with the source's tables.
  Decoder back;
  back.MemorySource(t.Output());
  ASSERT_EQ(back.ReadHeader(), input_result_at_scan) << back.trap.message;
  EXPECT_EQ(back.d.progressive_frame != 0, mode.progressive);
  EXPECT_EQ(back.d.arithmetic_coding != 0, mode.arithmetic);
  EXPECT_EQ(back.d.block_size, source.block_size);
  EXPECT_EQ(back.d.restart_interval != 0, mode.restart_interval != 0 || mode.restart_rows != 0);
  // Each component's table, at the positions the block size codes.
  for (int ci = 0; ci < back.d.component_count; ++ci) {
    const int slot = back.d.components[ci].quant_table_index;
    ASSERT_EQ(slot, t.dec.d.components[ci].quant_table_index);
    ASSERT_NE(back.d.quant_tables[slot], nullptr);
    for (int k = 0; k <= back.d.last_coef_index; ++k) {
      const int p = back.d.natural_order[k];
      EXPECT_EQ(back.d.quant_tables[slot]->values[p], t.dec.d.quant_tables[slot]->values[p])
          << "slot " << slot << " position " << p;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Transcode, Lossless,
    ::testing::Combine(::testing::Range<size_t>(0, Sources().size()),
                       ::testing::Range<size_t>(0, Modes().size())),
    [](const ::testing::TestParamInfo<std::tuple<size_t, size_t>> &info) {
      return std::string(Sources()[std::get<0>(info.param)].name) + "_" +
             Modes()[std::get<1>(info.param)].name;
    });

// ---- The calls' own checks ---------------------------------------------------------------

const SourceCase &Source420() { return Sources()[0]; }

TEST(Transcode, CallStates) {
  Transcoder t(SourceStream(Source420()));
  ASSERT_TRUE(t.read);
  ASSERT_TRUE(t.Copy()) << t.trap.message;
  ASSERT_TRUE(t.Apply(Modes()[0]));
  ASSERT_TRUE(t.Start()) << t.trap.message;
  EXPECT_EQ(t.c.state, state_compress_coefficients);

  // In state 103 neither call is accepted again, nor a scanline compression.
  struct Case {
    const char *name;
    void (*call)(Transcoder &);
  } const cases[] = {
      {"jpeg_copy_critical_parameters",
       [](Transcoder &x) { jpeg_copy_critical_parameters(&x.dec.d, &x.c); }},
      {"jpeg_write_coefficients", [](Transcoder &x) { jpeg_write_coefficients(&x.c, x.arrays); }},
      {"jpeg_start_compress", [](Transcoder &x) { jpeg_start_compress(&x.c, 1); }},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_FALSE(t.Run([&] { k.call(t); }));
    EXPECT_EQ(t.trap.code, ERR_IMPROPER_CALL_STATE);
    EXPECT_EQ(t.trap.params[0], state_compress_coefficients);
  }

  // The image still finishes, and the object is idle again.
  ASSERT_TRUE(t.Finish()) << t.trap.message;
  EXPECT_EQ(t.c.state, state_compress_idle);
  const CoefficientRead out = ReadCoefficients(t.Output());
  ASSERT_TRUE(out.ok) << out.error_text;
  EXPECT_EQ(RealBlockDifference(out.planes, ReadCoefficients(SourceStream(Source420())).planes,
                                t.geometry),
            "");
}

// The three calls that open the destination refuse, with
// ERR_BUFFER_TOO_SMALL and before they change anything, an object that has
// none or whose record lacks an operation. The object is still idle and
// whole: given its destination, the same call then writes a stream that
// reads back (and destroying it frees everything).
TEST(Transcode, CallsThatOpenTheDestinationRefuseAMissingOne) {
  struct Call {
    const char *name;
    void (*run)(Transcoder &);
  } const calls[] = {
      {"jpeg_start_compress", [](Transcoder &x) { jpeg_start_compress(&x.c, 1); }},
      {"jpeg_write_tables", [](Transcoder &x) { jpeg_write_tables(&x.c); }},
      {"jpeg_write_coefficients", [](Transcoder &x) { jpeg_write_coefficients(&x.c, x.arrays); }},
  };
  struct Record {
    const char *name;
    void (*damage)(jpeg_data_destination *);  // null: no record at all
  } const records[] = {
      {"no destination", nullptr},
      {"no init_destination", [](jpeg_data_destination *d) { d->init_destination = nullptr; }},
      {"no empty_output_buffer", [](jpeg_data_destination *d) { d->empty_output_buffer = nullptr; }},
      {"no term_destination", [](jpeg_data_destination *d) { d->term_destination = nullptr; }},
  };
  for (const Call &call : calls) {
    for (const Record &record : records) {
      SCOPED_TRACE(std::string(call.name) + ", " + record.name);
      Transcoder t(SourceStream(Source420()));
      ASSERT_TRUE(t.read);
      ASSERT_TRUE(t.Copy()) << t.trap.message;
      const jpeg_data_destination whole = t.destination.pub;
      if (record.damage == nullptr)
        t.c.destination = nullptr;
      else
        record.damage(&t.destination.pub);
      const bool tables_written = t.c.quant_tables[0]->already_written;
      EXPECT_FALSE(t.Run([&] { call.run(t); }));
      EXPECT_EQ(t.trap.code, ERR_BUFFER_TOO_SMALL) << t.trap.message;
      EXPECT_STREQ(t.trap.message, "Buffer passed to JPEG library is too small");
      EXPECT_EQ(t.c.state, state_compress_idle);
      EXPECT_EQ(t.c.quant_tables[0]->already_written, tables_written);

      t.destination.pub = whole;
      t.c.destination = &t.destination.pub;
      // Any samples will do for the rows of jpeg_start_compress.
      std::vector<jpeg_sample> row(static_cast<size_t>(t.c.image_columns) * 3, 0);
      jpeg_sample_row rows[1] = {row.data()};
      ASSERT_TRUE(t.Run([&] {
        call.run(t);
        while (t.c.state == state_compress_scanning &&
               t.c.scanlines_transferred < t.c.image_rows)
          jpeg_write_scanlines(&t.c, rows, 1);
        if (t.c.state != state_compress_idle) jpeg_finish_compress(&t.c);
      })) << t.trap.message;
      EXPECT_EQ(t.c.state, state_compress_idle);
      const std::vector<uint8_t> &out = t.Output();
      ASSERT_GE(out.size(), 4u);
      EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 2), (std::vector<uint8_t>{0xFF, 0xD8}));
      EXPECT_EQ(std::vector<uint8_t>(out.end() - 2, out.end()), (std::vector<uint8_t>{0xFF, 0xD9}));
      if (std::string(call.name) != "jpeg_write_tables") {
        const CoefficientRead back = ReadCoefficients(out);
        EXPECT_TRUE(back.ok) << back.error_text;
      }
    }
  }
}

// A stream of three sequential scans, one per component (0 with slot 0, 1
// and 2 with slot 1), with a DQT that redefines a slot after one of them.
std::vector<uint8_t> RedefiningStream(int slot, int after_scan, int offset) {
  StreamWriter w(jpeg_sample_bits == 8 ? 0xC0 : 0xC1, jpeg_sample_bits, 24, 24, Ycc444());
  w.FillRandom(3, 40);
  const int wide = jpeg_sample_bits > 8 ? 1 : 0;
  JpegStream s;
  s.Soi().Dqt(0, wide).Dqt(1, wide).Sof(w.sof, w.precision, w.rows, w.columns, w.frame);
  const std::vector<ScanScript> script = w.SequentialScript(false);
  for (size_t i = 0; i < script.size(); ++i) {
    w.WriteScan(s, script[i]);
    if (static_cast<int>(i) == after_scan) s.Dqt(slot, wide, offset);
  }
  s.Eoi();
  return s.bytes;
}

TEST(Transcode, QuantizationTableRedefinedBetweenScans) {
  struct Case {
    const char *name;
    int slot, after_scan, offset;
    int error;  // -1: transcodes
  } const cases[] = {
      {"slot 0 after the scan that used it", 0, 0, 7, ERR_CANNOT_TRANSCODE},
      {"slot 1 between its two components' scans", 1, 1, 7, ERR_CANNOT_TRANSCODE},
      {"slot 1 before any scan used it", 1, 0, 7, -1},
      {"slot 0 again with the same values", 0, 0, 0, -1},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    const std::vector<uint8_t> stream = RedefiningStream(k.slot, k.after_scan, k.offset);
    Transcoder t(stream);
    ASSERT_TRUE(t.read);
    const bool copied = t.Copy();
    if (k.error >= 0) {
      EXPECT_FALSE(copied);
      EXPECT_EQ(t.trap.code, k.error);
      EXPECT_EQ(t.trap.params[0], k.slot);
      EXPECT_EQ(std::string(t.trap.message),
                "Cannot transcode due to multiple use of quantization table " +
                    std::to_string(k.slot));
      continue;
    }
    ASSERT_TRUE(copied) << t.trap.message;
    ASSERT_TRUE(t.Apply(Modes()[0]) && t.Write()) << t.trap.message;
    const CoefficientRead out = ReadCoefficients(t.Output());
    ASSERT_TRUE(out.ok) << out.error_text;
    EXPECT_EQ(RealBlockDifference(out.planes, ReadCoefficients(stream).planes, t.geometry), "");
  }
}

TEST(Transcode, JfifVersionsAndDensities) {
  struct Case {
    const char *name;
    bool jfif;
    int major, minor, unit, x_density, y_density;
    int want_major, want_minor, want_unit, want_x, want_y;
  } const cases[] = {
      {"version 1.02 kept", true, 1, 2, 1, 300, 200, 1, 2, 1, 300, 200},
      {"version 2.01 kept", true, 2, 1, 2, 118, 59, 2, 1, 2, 118, 59},
      {"version 3.0: the default version, the source's densities", true, 3, 0, 1, 72, 96, 1, 1,
       1, 72, 96},
      {"no JFIF marker: the defaults", false, 0, 0, 0, 0, 0, 1, 1, 0, 1, 1},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    StreamWriter w = WriterFor(Sources()[3]);  // grey
    JpegStream s;
    s.Soi();
    if (k.jfif) s.Jfif(k.major, k.minor, k.unit, k.x_density, k.y_density);
    const std::vector<uint8_t> body = w.Write(w.SequentialScript()).bytes;
    s.Append(std::vector<uint8_t>(body.begin() + 2, body.end()));  // past its SOI
    Transcoder t(s.bytes);
    ASSERT_TRUE(t.read);
    ASSERT_TRUE(t.Copy() && t.Apply(Modes()[0]) && t.Write()) << t.trap.message;

    Decoder back;
    back.MemorySource(t.Output());
    ASSERT_EQ(back.ReadHeader(), input_result_at_scan) << back.trap.message;
    ASSERT_TRUE(back.d.has_jfif_marker);
    EXPECT_EQ(back.d.jfif_major, k.want_major);
    EXPECT_EQ(back.d.jfif_minor, k.want_minor);
    EXPECT_EQ(back.d.jfif_density_unit, k.want_unit);
    EXPECT_EQ(back.d.jfif_x_density, k.want_x);
    EXPECT_EQ(back.d.jfif_y_density, k.want_y);
  }
}

// The index of the first marker with this code at or after position from
// (markers found by walking the segments), or npos.
size_t FindSegment(const std::vector<uint8_t> &bytes, int code, size_t from = 2) {
  size_t i = from;
  while (i + 4 <= bytes.size() && bytes[i] == 0xFF) {
    if (bytes[i + 1] == code) return i;
    if (bytes[i + 1] == 0xDA) break;  // entropy-coded data follows
    i += 2 + (static_cast<size_t>(bytes[i + 2]) << 8 | bytes[i + 3]);
  }
  return std::string::npos;
}

TEST(Transcode, BlockSize4GivesProgressiveStreamWithPseudoScanHeader) {
  const SourceCase &source = Sources()[5];  // block size 4
  const std::vector<uint8_t> stream = SourceStream(source);
  Transcoder t(stream);
  ASSERT_TRUE(t.read);
  ASSERT_TRUE(t.Copy()) << t.trap.message;
  EXPECT_EQ(t.c.min_dct_h_size, 4);
  const OutputMode &mode = Modes()[4];
  ASSERT_TRUE(t.Apply(mode));
  if (!t.Write()) {
    FAIL() << t.trap.message;
  }
  EXPECT_EQ(t.c.block_size, 4);
  const std::vector<uint8_t> &bytes = t.Output();
  const size_t sof = FindSegment(bytes, 0xC2);
  ASSERT_NE(sof, std::string::npos);
  const size_t next = sof + 2 + (static_cast<size_t>(bytes[sof + 2]) << 8 | bytes[sof + 3]);
  // SOS with no components and Se 15 (4 x 4 - 1) before the first real scan.
  const std::vector<uint8_t> pseudo = {0xFF, 0xDA, 0x00, 0x06, 0x00, 0x00, 0x0F, 0x00};
  ASSERT_LE(next + pseudo.size(), bytes.size());
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + static_cast<long>(next),
                                 bytes.begin() + static_cast<long>(next + pseudo.size())),
            pseudo);
  const CoefficientRead out = ReadCoefficients(bytes);
  ASSERT_TRUE(out.ok) << out.error_text;
  EXPECT_EQ(RealBlockDifference(out.planes, ReadCoefficients(stream).planes, t.geometry), "");
}

TEST(Transcode, HostMarkersFollowSoiAndApplicationMarkers) {
  const std::vector<uint8_t> stream = SourceStream(Source420());
  Transcoder t(stream);
  ASSERT_TRUE(t.read);
  ASSERT_TRUE(t.Copy() && t.Apply(Modes()[0]) && t.Start()) << t.trap.message;
  // SOI and the JFIF APP0 of a YCbCr stream are written at once, nothing more.
  const std::vector<uint8_t> head = t.destination.Written();
  ASSERT_EQ(head.size(), 20u);
  EXPECT_EQ(head[0], 0xFF);
  EXPECT_EQ(head[1], 0xD8);
  EXPECT_EQ(head[2], 0xFF);
  EXPECT_EQ(head[3], 0xE0);

  static const uint8_t comment[] = {'h', 'o', 's', 't'};
  static const uint8_t app1[] = {1, 2, 3};
  ASSERT_TRUE(t.Run([&] {
    jpeg_write_marker(&t.c, 0xFE, comment, sizeof comment);
    jpeg_write_marker(&t.c, 0xE1, app1, sizeof app1);
  })) << t.trap.message;
  ASSERT_TRUE(t.Finish()) << t.trap.message;

  const std::vector<uint8_t> &bytes = t.Output();
  const std::vector<uint8_t> markers = {0xFF, 0xFE, 0x00, 0x06, 'h', 'o', 's', 't',
                                        0xFF, 0xE1, 0x00, 0x05, 1,   2,   3,   0xFF, 0xDB};
  ASSERT_GE(bytes.size(), 20 + markers.size());
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 20, bytes.begin() + 20 + static_cast<long>(markers.size())),
            markers);
  const CoefficientRead out = ReadCoefficients(bytes);
  ASSERT_TRUE(out.ok) << out.error_text;
  EXPECT_EQ(RealBlockDifference(out.planes, ReadCoefficients(stream).planes, t.geometry), "");
}

TEST(Transcode, SuspendingDestinationIsRefused) {
  struct Case {
    const char *name;
    size_t buffer;
    bool in_write_coefficients;  // the refusal comes while SOI and APP0 are written
  } const cases[] = {
      {"while SOI and APP0 are written", 8, true},
      {"in the entropy-coded data", 1024, false},
  };
  // 96 x 96 random blocks code to far more than 1024 bytes after the headers.
  const SourceCase big = {"big", interleaved, 8, 96, 96, Ycc420(), 0};
  const std::vector<uint8_t> stream = SourceStream(big);
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    Transcoder t(stream, k.buffer);
    t.destination.refuse_every = 1;
    ASSERT_TRUE(t.read);
    ASSERT_TRUE(t.Copy() && t.Apply(Modes()[0])) << t.trap.message;
    const bool started = t.Start();
    EXPECT_EQ(started, !k.in_write_coefficients);
    if (started) {
      EXPECT_EQ(t.destination.calls, 0);  // the headers wait for the first pass
      EXPECT_FALSE(t.Finish());
      // Refused after the scan header, inside the coded data.
      EXPECT_NE(FindSegment(t.destination.Written(), 0xDA), std::string::npos);
    }
    EXPECT_EQ(t.trap.code, ERR_SUSPENSION_NOT_ALLOWED) << t.trap.message;
    EXPECT_EQ(t.destination.refusals, 1);
  }
}

// Host changes after copying the parameters. A geometry the arrays do not
// cover is refused by jpeg_write_coefficients before SOI; a quantization
// slot is checked where the frame header writes the tables.
TEST(Transcode, HostChangesAfterCopy) {
  struct Case {
    const char *name;
    void (*change)(jpeg_compress_object *);
    int error;
    int32_t param;
    bool nothing_written;
  } const cases[] = {
      {"chroma twice as wide", [](jpeg_compress_object *c) { c->components[1].h_sampling = 2; },
       ERR_BOGUS_VIRTUAL_ARRAY_ACCESS, 0, true},
      {"chroma twice as tall", [](jpeg_compress_object *c) { c->components[2].v_sampling = 2; },
       ERR_BOGUS_VIRTUAL_ARRAY_ACCESS, 0, true},
      {"luminance 1x1",
       [](jpeg_compress_object *c) { c->components[0].h_sampling = c->components[0].v_sampling = 1; },
       ERR_BOGUS_VIRTUAL_ARRAY_ACCESS, 0, true},
      {"a wider image", [](jpeg_compress_object *c) { c->coded_columns += 16; },
       ERR_BOGUS_VIRTUAL_ARRAY_ACCESS, 0, true},
      {"a taller image", [](jpeg_compress_object *c) { c->coded_rows += 16; },
       ERR_BOGUS_VIRTUAL_ARRAY_ACCESS, 0, true},
      {"quantization slot 4", [](jpeg_compress_object *c) { c->components[1].quant_table_index = 4; },
       ERR_BOGUS_DQT_INDEX, 4, false},
      {"empty quantization slot 2",
       [](jpeg_compress_object *c) { c->components[2].quant_table_index = 2; },
       ERR_QUANTIZATION_TABLE_NOT_DEFINED, 2, false},
      {"other entropy table slots (accepted)",
       [](jpeg_compress_object *c) { c->components[1].dc_table_index = 0; }, -1, 0, false},
      {"tables suppressed (written all the same)",
       [](jpeg_compress_object *c) { jpeg_suppress_tables(c, 1); }, -1, 0, false},
  };
  const std::vector<uint8_t> stream = SourceStream(Source420());
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    Transcoder t(stream);
    ASSERT_TRUE(t.read);
    ASSERT_TRUE(t.Copy() && t.Apply(Modes()[0])) << t.trap.message;
    k.change(&t.c);
    const bool written = t.Write();
    if (k.error < 0) {
      ASSERT_TRUE(written) << t.trap.message;
      const CoefficientRead out = ReadCoefficients(t.Output());
      ASSERT_TRUE(out.ok) << out.error_text;
      EXPECT_EQ(RealBlockDifference(out.planes, ReadCoefficients(stream).planes, t.geometry), "");
      continue;
    }
    EXPECT_FALSE(written);
    EXPECT_EQ(t.trap.code, k.error) << t.trap.message;
    EXPECT_EQ(t.trap.params[0], k.param);
    if (k.nothing_written) EXPECT_TRUE(t.destination.Written().empty());
  }
}

// ---- The transcoding controller driven pass by pass -------------------------------------

// Drives the passes of jpeg_finish_compress by hand, with an encode_mcu in
// front of the encoder's own that counts the MCUs of each iMCU row and
// refuses chosen calls once (as a suspending destination would), so that
// the controller must resume at the refused MCU.
struct DrivenTranscode {
  static DrivenTranscode *current;
  Transcoder &t;
  std::set<int> refuse;  // encode_mcu call numbers answered false
  int calls = 0;
  int accepted = 0;
  jpeg_boolean (*real)(jpeg_compress_object *, jpeg_block_row *) = nullptr;
  std::vector<std::vector<int>> mcus_per_row;  // per pass, per iMCU row
  int refusals_seen = 0;

  explicit DrivenTranscode(Transcoder &transcoder) : t(transcoder) { current = this; }
  ~DrivenTranscode() { current = nullptr; }

  static jpeg_boolean Encode(jpeg_compress_object *object, jpeg_block_row *blocks) {
    DrivenTranscode *self = current;
    if (self->refuse.count(self->calls++) != 0) return 0;
    self->accepted++;
    return self->real(object, blocks);
  }

  bool Run() {
    return t.Run([&] {
      jpeg_compress_object *c = &t.c;
      while (!c->master_control->final_pass) {
        c->master_control->prepare_for_pass(c);
        real = c->entropy_encoder->encode_mcu;
        c->entropy_encoder->encode_mcu = Encode;
        mcus_per_row.emplace_back();
        for (uint32_t row = 0; row < c->imcu_row_count; ++row) {
          accepted = 0;
          while (!c->coef_controller->compress_data(c, nullptr)) refusals_seen++;
          mcus_per_row.back().push_back(accepted);
        }
        c->master_control->finish_pass(c);
      }
      c->marker_writer->write_file_trailer(c);
      c->destination->term_destination(c);
      jpeg_abort_compress(c);
    });
  }
};
DrivenTranscode *DrivenTranscode::current = nullptr;

TEST(TranscodeController, SingleComponentScansCoverTheRealBlockRowsOfTheLastImcuRow) {
  // 37 rows of 4:2:0: luminance 5 block rows (the last iMCU row holds 1 of
  // its 2), chroma 3; 45 columns: luminance 6 block columns, chroma 3.
  const std::vector<uint8_t> stream = SourceStream(Source420());
  Transcoder t(stream);
  ASSERT_TRUE(t.read);
  ASSERT_TRUE(t.Copy() && t.Apply(Modes()[0])) << t.trap.message;
  std::vector<jpeg_scan_record> script = SeparateScans(3);
  t.c.scan_script = script.data();
  t.c.scan_count = 3;
  ASSERT_TRUE(t.Start()) << t.trap.message;
  DrivenTranscode driven(t);
  ASSERT_TRUE(driven.Run()) << t.trap.message;
  const std::vector<std::vector<int>> want = {{12, 12, 6}, {3, 3, 3}, {3, 3, 3}};
  EXPECT_EQ(driven.mcus_per_row, want);

  const CoefficientRead out = ReadCoefficients(t.Output());
  ASSERT_TRUE(out.ok) << out.error_text;
  EXPECT_TRUE(out.warnings.empty()) << out.warnings[0].text;
  EXPECT_EQ(RealBlockDifference(out.planes, ReadCoefficients(stream).planes, t.geometry), "");
}

TEST(TranscodeController, ResumesAtTheRefusedMcu) {
  struct Case {
    const char *name;
    bool separate_scans;
    std::set<int> refuse;
    std::vector<std::vector<int>> want;  // MCUs per iMCU row and pass
  } const cases[] = {
      // Interleaved: 3 MCUs per iMCU row, 3 iMCU rows.
      {"interleaved, first and middle MCUs", false, {0, 4, 5}, {{3, 3, 3}}},
      {"interleaved, the last MCU", false, {8}, {{3, 3, 3}}},
      // The luminance scan has two MCU rows of 6 in each full iMCU row: call
      // 8 lies in the second.
      {"separate scans, second MCU row", true, {8, 13, 29}, {{12, 12, 6}, {3, 3, 3}, {3, 3, 3}}},
  };
  const std::vector<uint8_t> stream = SourceStream(Source420());
  const CoefficientRead in = ReadCoefficients(stream);
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    Transcoder t(stream);
    ASSERT_TRUE(t.read);
    ASSERT_TRUE(t.Copy() && t.Apply(Modes()[0])) << t.trap.message;
    std::vector<jpeg_scan_record> script = SeparateScans(3);
    if (k.separate_scans) {
      t.c.scan_script = script.data();
      t.c.scan_count = 3;
    }
    ASSERT_TRUE(t.Start()) << t.trap.message;
    DrivenTranscode driven(t);
    driven.refuse = k.refuse;
    ASSERT_TRUE(driven.Run()) << t.trap.message;
    EXPECT_EQ(driven.refusals_seen, static_cast<int>(k.refuse.size()));
    EXPECT_EQ(driven.mcus_per_row, k.want);
    const CoefficientRead out = ReadCoefficients(t.Output());
    ASSERT_TRUE(out.ok) << out.error_text;
    EXPECT_TRUE(out.warnings.empty()) << out.warnings[0].text;
    EXPECT_EQ(RealBlockDifference(out.planes, in.planes, t.geometry), "");
    // Separate scans code no padding blocks.
    if (!k.separate_scans) EXPECT_EQ(PaddingDifference(out.planes, t.geometry), "");
  }
}

TEST(TranscodeController, OnlyDrainsStoredCoefficients) {
  Transcoder t(SourceStream(Source420()));
  ASSERT_TRUE(t.read);
  ASSERT_TRUE(t.Copy() && t.Apply(Modes()[0]) && t.Start()) << t.trap.message;
  for (const jpeg_buffer_mode mode : {buffer_direct, buffer_store_and_forward}) {
    EXPECT_FALSE(t.Run([&] { t.c.coef_controller->start_pass(&t.c, mode); }));
    EXPECT_EQ(t.trap.code, ERR_BOGUS_BUFFER_CONTROL_MODE);
  }
}

}  // namespace
