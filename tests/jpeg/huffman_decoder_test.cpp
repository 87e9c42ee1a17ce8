// The Huffman decoder, through jpeg_read_coefficients on streams from the
// independent test writer: exact coefficients for every frame kind, block
// size, sampling and scan script, with and without restarts; the failure
// handling (table errors, bad codes, premature ends, progression warnings);
// suspension at every byte; and truncation of a progressive stream.
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codec_test_support.h"
#include "stream_writer.h"

namespace {

std::vector<FrameComponent> Frame(std::initializer_list<std::pair<int, int>> sampling) {
  std::vector<FrameComponent> frame;
  int id = 1;
  for (const auto &hv : sampling) {
    frame.push_back({id, hv.first, hv.second, id == 1 ? 0 : 1});
    ++id;
  }
  return frame;
}

int Count(const std::vector<Message> &messages, int code) {
  int n = 0;
  for (const Message &m : messages) n += m.code == code ? 1 : 0;
  return n;
}

std::string Codes(const std::vector<Message> &messages) {
  std::string text;
  for (const Message &m : messages) text += std::to_string(m.code) + " ";
  return text;
}

// The distinct message texts (code and parameters).
std::set<std::string> TextSet(const std::vector<Message> &messages) {
  std::set<std::string> texts;
  for (const Message &m : messages) texts.insert(m.text);
  return texts;
}

std::vector<Message> Warnings(const std::vector<Message> &messages) {
  std::vector<Message> warnings;
  for (const Message &m : messages)
    if (m.level < 0) warnings.push_back(m);
  return warnings;
}

// ---- Exact coefficients ---------------------------------------------------------------------

struct ExactCase {
  const char *name;
  int sof;
  int rows, columns;
  std::vector<FrameComponent> frame;
  int block_size;
  int restart_interval;
  enum { interleaved, per_component, progressive, progressive_single } script;
};

std::vector<ScanScript> ScriptOf(const StreamWriter &w, const ExactCase &c) {
  switch (c.script) {
    case ExactCase::interleaved: return w.SequentialScript(true);
    case ExactCase::per_component: return w.SequentialScript(false);
    case ExactCase::progressive: return w.ProgressiveScript();
    default: {
      // Non-interleaved DC scans and a spectral selection without refinement.
      std::vector<ScanScript> script;
      for (size_t i = 0; i < w.frame.size(); ++i) {
        const int ci = static_cast<int>(i);
        script.push_back({{ci}, 0, 0, 0, 0});
        script.push_back({{ci}, 1, 1, 0, 0});
        script.push_back({{ci}, 2, 40, 0, 3});
        script.push_back({{ci}, 41, 63, 0, 0});
        script.push_back({{ci}, 2, 40, 3, 2});
        script.push_back({{ci}, 2, 40, 2, 1});
        script.push_back({{ci}, 2, 40, 1, 0});
      }
      return script;
    }
  }
}

std::vector<ExactCase> ExactCases() {
  const int extended = 0xC1;
  const int own = jpeg_sample_bits == 8 ? 0xC0 : 0xC1;
  std::vector<ExactCase> cases = {
      {"gray 1 block", own, 8, 8, Gray(), 8, 0, ExactCase::interleaved},
      {"gray odd size", own, 37, 45, Gray(), 8, 0, ExactCase::interleaved},
      {"4:4:4", own, 21, 30, Frame({{1, 1}, {1, 1}, {1, 1}}), 8, 0, ExactCase::interleaved},
      {"4:2:0", own, 37, 45, Ycc420(), 8, 0, ExactCase::interleaved},
      {"4:2:2", own, 19, 41, Frame({{2, 1}, {1, 1}, {1, 1}}), 8, 0, ExactCase::interleaved},
      {"4:4:0", own, 41, 19, Frame({{1, 2}, {1, 1}, {1, 1}}), 8, 0, ExactCase::interleaved},
      {"4:1:1", own, 17, 70, Frame({{4, 1}, {1, 1}, {1, 1}}), 8, 0, ExactCase::interleaved},
      {"3x1", own, 17, 50, Frame({{3, 1}, {1, 1}, {1, 1}}), 8, 0, ExactCase::interleaved},
      {"4x2", own, 35, 70, Frame({{4, 2}, {1, 1}, {1, 1}}), 8, 0, ExactCase::interleaved},
      {"2x2 single component", own, 37, 45, Frame({{2, 2}}), 8, 0, ExactCase::interleaved},
      {"4:2:0 per component", own, 37, 45, Ycc420(), 8, 0, ExactCase::per_component},
      {"4:2:0 restarts", own, 37, 45, Ycc420(), 8, 2, ExactCase::interleaved},
      {"4:2:0 restarts per component", own, 37, 45, Ycc420(), 8, 3, ExactCase::per_component},
      {"4:2:2 restart every MCU", own, 19, 41, Frame({{2, 1}, {1, 1}, {1, 1}}), 8, 1,
       ExactCase::interleaved},
      {"progressive gray", 0xC2, 37, 45, Gray(), 8, 0, ExactCase::progressive},
      {"progressive 4:2:0", 0xC2, 37, 45, Ycc420(), 8, 0, ExactCase::progressive},
      {"progressive 4:2:0 restarts", 0xC2, 37, 45, Ycc420(), 8, 3, ExactCase::progressive},
      {"progressive 4:1:1 restarts", 0xC2, 17, 70, Frame({{4, 1}, {1, 1}, {1, 1}}), 8, 1,
       ExactCase::progressive},
      {"progressive 4:2:2 other script", 0xC2, 19, 41, Frame({{2, 1}, {1, 1}, {1, 1}}), 8, 0,
       ExactCase::progressive_single},
      {"progressive 4:4:0 other script restarts", 0xC2, 41, 19, Frame({{1, 2}, {1, 1}, {1, 1}}),
       8, 5, ExactCase::progressive_single},
  };
  for (int n = 1; n <= 16; ++n) {
    cases.push_back({"block size", extended, 29, 43, Ycc420(), n, 0, ExactCase::interleaved});
    cases.push_back({"block size with restarts", extended, 29, 43, Gray(), n, 2,
                     ExactCase::per_component});
  }
  return cases;
}

void ExpectExact(const ExactCase &c, unsigned seed, int limit, unsigned scale = 0) {
  StreamWriter w(c.sof, jpeg_sample_bits, c.rows, c.columns, c.frame, c.block_size);
  w.restart_interval = c.restart_interval;
  w.FillRandom(seed, limit);
  const std::vector<ScanScript> script = ScriptOf(w, c);
  const JpegStream s = w.Write(script);
  const CoefficientRead read = ReadCoefficients(s.bytes, false, scale);
  ASSERT_TRUE(read.ok) << read.error_text;
  EXPECT_EQ(read.warnings.size(), 0u) << Codes(read.warnings);
  EXPECT_EQ(FirstDifference(read.planes, w.Expected(script)), "");
}

TEST(HuffmanDecoderExact, EveryFrameKindSamplingBlockSizeAndScript) {
  // The largest magnitudes of the build: 8-bit AC values up to 10 bits,
  // 12-bit ones up to 14.
  const int limit = jpeg_sample_bits == 8 ? 1023 : 16383;
  unsigned seed = 1;
  for (const ExactCase &c : ExactCases()) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.block_size));
    ExpectExact(c, seed++, 40);
    ExpectExact(c, seed++, c.script == ExactCase::interleaved ? limit / 8 : limit / 8);
  }
}

// The host's scale does not truncate what jpeg_read_coefficients returns.
TEST(HuffmanDecoderExact, ScaleOneHalfStillReturnsEveryCoefficient) {
  const int own = jpeg_sample_bits == 8 ? 0xC0 : 0xC1;
  const ExactCase cases[] = {
      {"4:2:0", own, 37, 45, Ycc420(), 8, 0, ExactCase::interleaved},
      {"progressive", 0xC2, 37, 45, Ycc420(), 8, 2, ExactCase::progressive},
      {"block size 4", 0xC1, 29, 43, Gray(), 4, 0, ExactCase::interleaved},
      {"block size 16", 0xC1, 29, 43, Ycc420(), 16, 0, ExactCase::interleaved},
  };
  for (const ExactCase &c : cases) {
    SCOPED_TRACE(c.name);
    ExpectExact(c, 99, 200, 4);
    ExpectExact(c, 98, 200, 1);
  }
}

// The largest values each build's stream can carry, and the long codes of a
// table where every symbol has one (8 and 9 bits: past the 8-bit lookahead).
TEST(HuffmanDecoderExact, ExtremeValuesAndLongCodes) {
  const int own = jpeg_sample_bits == 8 ? 0xC0 : 0xC1;
  const int32_t ac_max = jpeg_sample_bits == 8 ? 1023 : 16383;
  for (bool all_symbols : {false, true}) {
    SCOPED_TRACE(all_symbols ? "all-symbol tables" : "optimal tables");
    StreamWriter w(own, jpeg_sample_bits, 16, 24, Gray());
    const std::vector<int> order = w.NaturalOrder();
    int32_t dc = 0;
    for (uint32_t c = 0; c < w.planes[0].columns; ++c) {
      for (uint32_t r = 0; r < w.planes[0].rows; ++r) {
        // DC swings across the range: differences of 11 (15) bits.
        dc = dc > 0 ? -ac_max : ac_max;
        w.planes[0].At(r, c, 0) = dc;
        for (int k = 1; k < 64; ++k)
          w.planes[0].At(r, c, order[static_cast<size_t>(k)]) =
              (k + static_cast<int>(c)) % 3 == 0 ? 0 : ((k % 2) ? ac_max : -ac_max) / (1 + k % 5);
      }
    }
    w.planes[0].At(1, 0, 63) = 1;  // a value at the last index after a run
    if (all_symbols) {
      w.fixed_tables = true;
      w.dc_tables[0] = HuffSpec::AllSymbols();
      w.dc_tables[0].counts[8] = 15;
      w.dc_tables[0].counts[9] = 1;
      w.dc_tables[0].symbols.resize(16);
      w.ac_tables[0] = HuffSpec::AllSymbols();
    }
    const std::vector<ScanScript> script = w.SequentialScript();
    const CoefficientRead read = ReadCoefficients(w.Write(script).bytes);
    ASSERT_TRUE(read.ok) << read.error_text;
    EXPECT_EQ(read.warnings.size(), 0u) << Codes(read.warnings);
    EXPECT_EQ(FirstDifference(read.planes, w.Expected(script)), "");
  }
}

// ---- Failure handling -------------------------------------------------------------------------

// Errors raised when a scan starts: table definitions and progressive
// parameters (the scan data behind them is never read).
TEST(HuffmanDecoderFailures, ErrorsAtTheStartOfAScan) {
  struct Case {
    const char *name;
    JpegStream stream;
    int error;
    std::vector<int32_t> params;
  };
  auto gray = [](std::initializer_list<std::pair<int, std::vector<std::vector<int>>>> dhts,
                 int tables) {
    JpegStream s;
    s.Soi().Dqt(0).Sof(0xC0, 8, 8, 8, Gray());
    for (const auto &d : dhts) s.DhtTable(d.first, d.second[0], d.second[1]);
    s.Sos({{1, tables}}).ScanData(8).Eoi();
    return s;
  };
  auto progressive = [](std::vector<ScanComponent> components, int Ss, int Se, int AhAl) {
    JpegStream s;
    s.Soi().Dqt(0).Dqt(1).Sof(0xC2, 8, 16, 16, Ycc444()).Sos(components, Ss, Se, AhAl).ScanData(8).Eoi();
    return s;
  };
  const std::vector<int> two_of_1 = {0, 2}, four_of_2 = {0, 0, 4}, three_and_one = {0, 0, 3, 1};
  const std::vector<Case> cases = {
      {"slot 2 without DHT", gray({}, 0x22), ERR_HUFFMAN_TABLE_NOT_DEFINED, {2}},
      {"AC slot 2 without DHT", gray({}, 0x02), ERR_HUFFMAN_TABLE_NOT_DEFINED, {2}},
      {"DC slot 4", gray({}, 0x40), ERR_HUFFMAN_TABLE_NOT_DEFINED, {4}},
      {"two codes of length 1", gray({{0x00, {two_of_1, {0, 1}}}}, 0x00),
       ERR_BOGUS_HUFFMAN_TABLE_DEFINITION, {}},
      {"four codes of length 2", gray({{0x10, {four_of_2, {0, 1, 2, 3}}}}, 0x00),
       ERR_BOGUS_HUFFMAN_TABLE_DEFINITION, {}},
      {"DC symbol 16", gray({{0x00, {three_and_one, {0, 1, 2, 16}}}}, 0x00),
       ERR_BOGUS_HUFFMAN_TABLE_DEFINITION, {}},
      {"Al 14", progressive({{1, 0}}, 0, 0, 0x0E), ERR_INVALID_PROGRESSIVE_PARAMETERS,
       {0, 0, 0, 14}},
      {"AC scan of two components", progressive({{1, 0}, {2, 0}}, 1, 63, 0),
       ERR_INVALID_PROGRESSIVE_PARAMETERS, {1, 63, 0, 0}},
      {"DC scan with Se 1", progressive({{1, 0}}, 0, 1, 0), ERR_INVALID_PROGRESSIVE_PARAMETERS,
       {0, 1, 0, 0}},
      {"Se below Ss", progressive({{1, 0}}, 5, 4, 0), ERR_INVALID_PROGRESSIVE_PARAMETERS,
       {5, 4, 0, 0}},
      {"Se 64", progressive({{1, 0}}, 1, 64, 0), ERR_INVALID_PROGRESSIVE_PARAMETERS, {1, 64, 0, 0}},
      {"Al not Ah - 1", progressive({{1, 0}}, 0, 0, 0x31), ERR_INVALID_PROGRESSIVE_PARAMETERS,
       {0, 0, 3, 1}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const CoefficientRead read = ReadCoefficients(c.stream.bytes);
    EXPECT_FALSE(read.ok);
    EXPECT_EQ(read.error, c.error) << read.error_text;
    for (size_t i = 0; i < c.params.size(); ++i) EXPECT_EQ(read.error_params[i], c.params[i]);
  }
}

// Streams without DHT decode with the standard tables in slots 0 and 1; a
// table whose codes are 00, 01, 10 and 110 is complete enough.
TEST(HuffmanDecoderFailures, StandardTablesAndAValidShortTable) {
  for (bool standard : {true, false}) {
    SCOPED_TRACE(standard ? "standard" : "00 01 10 110");
    const int own = jpeg_sample_bits == 8 ? 0xC0 : 0xC1;
    StreamWriter w(own, jpeg_sample_bits, 37, 45, Ycc420());
    w.fixed_tables = true;
    if (standard) {
      w.write_dht = false;
      w.FillRandom(5, 30);
      for (int slot = 0; slot < 2; ++slot) {
        w.dc_tables[slot] = HuffSpec::Standard(true, slot);
        w.ac_tables[slot] = HuffSpec::Standard(false, slot);
      }
    } else {
      // DC differences of at most 3 bits.
      for (CoefPlane &plane : w.planes)
        for (size_t i = 0; i < plane.values.size(); i += 64) plane.values[i] = (i / 64) % 3 == 0 ? 4 : -3;
      w.dc_tables[0].counts = {0, 0, 3, 1};
      w.dc_tables[0].counts.resize(17, 0);
      w.dc_tables[0].symbols = {0, 1, 2, 3};
      w.dc_tables[1] = w.dc_tables[0];
      w.ac_tables[0] = w.ac_tables[1] = HuffSpec::AllSymbols();
    }
    const std::vector<ScanScript> script = w.SequentialScript();
    const CoefficientRead read = ReadCoefficients(w.Write(script).bytes);
    ASSERT_TRUE(read.ok) << read.error_text;
    EXPECT_EQ(read.warnings.size(), 0u) << Codes(read.warnings);
    EXPECT_EQ(FirstDifference(read.planes, w.Expected(script)), "");
  }
}

// Seventeen 1-bits match no code: one warning, and category 0 (the DC stays
// at its prediction).
TEST(HuffmanDecoderFailures, SeventeenBitCodeIsCategoryZero) {
  JpegStream s;
  s.Soi().Dqt(0).Sof(0xC0, 8, 8, 16, Gray());
  s.DhtTable(0x00, {0, 1, 1}, {0, 1});  // 0: category 0, 10: category 1
  s.DhtTable(0x10, {0, 1}, {0x00});     // 0: end of block
  s.Sos({{1, 0x00}});
  // Block 0: 10 1 (DC +1), 0 (EOB). Block 1: seventeen 1s, 0 (EOB), then
  // two 1s of padding: 10101111 11111111 (stuffed) 11111011.
  s.Bytes({0xAF, 0xFF, 0x00, 0xFB}).Eoi();
  const CoefficientRead read = ReadCoefficients(s.bytes);
  ASSERT_TRUE(read.ok) << read.error_text;
  ASSERT_EQ(read.warnings.size(), 1u) << Codes(read.warnings);
  EXPECT_EQ(read.warnings[0].code, WARN_BAD_HUFFMAN_CODE);
  EXPECT_EQ(read.planes[0].At(0, 0, 0), 1);
  EXPECT_EQ(read.planes[0].At(0, 1, 0), 1);
}

// Data that runs into a marker: one warning, then zeros to the end of the
// scan (no restarts) or of the interval (restarts: the next RSTn resets the
// predictions and the flag).
TEST(HuffmanDecoderFailures, PrematureEndWarnsOnceAndLeavesZeros) {
  const int own = jpeg_sample_bits == 8 ? 0xC0 : 0xC1;
  for (int restart : {0, 6}) {
    SCOPED_TRACE(restart);
    // Gray 48 x 64: 6 block rows of 8 blocks; an interval is 6 MCUs.
    StreamWriter w(own, jpeg_sample_bits, 48, 64, Gray());
    w.restart_interval = restart;
    w.FillRandom(11, 50);
    const std::vector<ScanScript> script = w.SequentialScript();
    std::vector<uint8_t> bytes = w.Write(script).bytes;
    const std::vector<CoefPlane> expected = w.Expected(script);
    // Cut the data in the middle of block row 2 (restarts: of the interval
    // that begins there) and go on at the next marker.
    size_t cut_from, cut_to;
    if (restart == 0) {
      const size_t start = ScanDataStart(bytes), end = FindMarker(bytes, 0xD9);
      cut_from = start + (end - start) * 5 / 12;
      cut_to = end;
    } else {
      const size_t rst1 = FindMarker(bytes, 0xD1), rst2 = FindMarker(bytes, 0xD2);
      cut_from = rst1 + 2 + (rst2 - rst1 - 2) / 3;
      cut_to = rst2;
    }
    if (bytes[cut_from - 1] == 0xFF) --cut_from;  // not between 0xFF and its stuffed 0
    bytes.erase(bytes.begin() + static_cast<long>(cut_from), bytes.begin() + static_cast<long>(cut_to));
    const CoefficientRead read = ReadCoefficients(bytes);
    ASSERT_TRUE(read.ok) << read.error_text;
    ASSERT_EQ(Count(read.warnings, WARN_PREMATURE_END_DATA_SEGMENT), 1) << Codes(read.warnings);
    // MCUs (blocks) before the cut are whole, the one that met the end may
    // be anything, the rest of the scan (with restarts: of the interval) is
    // zero, and with restarts the later intervals are whole again.
    const CoefPlane &got = read.planes[0], &want = expected[0];
    auto block_is = [&](uint32_t mcu, bool zero) {
      for (int p = 0; p < 64; ++p)
        if (got.At(mcu / 8, mcu % 8, p) != (zero ? 0 : want.At(mcu / 8, mcu % 8, p))) return false;
      return true;
    };
    const uint32_t damaged_end = restart == 0 ? 48 : 18;
    uint32_t met_end = 0;
    while (met_end < damaged_end && block_is(met_end, false)) ++met_end;
    EXPECT_GE(met_end, 14u);
    EXPECT_LT(met_end, damaged_end);
    for (uint32_t mcu = met_end + 1; mcu < damaged_end; ++mcu) EXPECT_TRUE(block_is(mcu, true)) << mcu;
    for (uint32_t mcu = damaged_end; mcu < 48; ++mcu) EXPECT_TRUE(block_is(mcu, false)) << mcu;
  }
}

// Wrong restart markers go through the source's resynchronisation; garbage
// before a marker is counted once.
TEST(HuffmanDecoderFailures, WrongRestartMarkersAndExtraneousBytes) {
  const int own = jpeg_sample_bits == 8 ? 0xC0 : 0xC1;
  StreamWriter w(own, jpeg_sample_bits, 64, 64, Gray());
  w.restart_interval = 8;  // one block row per interval
  w.FillRandom(12, 50);
  const std::vector<ScanScript> script = w.SequentialScript();
  const std::vector<uint8_t> good = w.Write(script).bytes;
  const CoefPlane want = w.Expected(script)[0];
  auto row_is = [&](const CoefPlane &got, uint32_t r, uint32_t source_row) {
    for (uint32_t c = 0; c < got.columns; ++c)
      for (int p = 0; p < 64; ++p)
        if (got.At(r, c, p) != want.At(source_row, c, p)) return false;
    return true;
  };
  auto row_is_zero = [&](const CoefPlane &got, uint32_t r, uint32_t from_column) {
    for (uint32_t c = from_column; c < got.columns; ++c)
      for (int p = 0; p < 64; ++p)
        if (got.At(r, c, p) != 0) return false;
    return true;
  };

  {
    SCOPED_TRACE("RST1 replaced by RST5: discarded, the interval decodes");
    std::vector<uint8_t> bytes = good;
    bytes[FindMarker(bytes, 0xD1) + 1] = 0xD5;
    const CoefficientRead read = ReadCoefficients(bytes);
    ASSERT_TRUE(read.ok) << read.error_text;
    EXPECT_EQ(Count(read.warnings, WARN_MARKER_INSTEAD_OF_RST), 1) << Codes(read.warnings);
    EXPECT_EQ(read.warnings.size(), 1u) << Codes(read.warnings);
    for (uint32_t r = 0; r < 8; ++r) EXPECT_TRUE(row_is(read.planes[0], r, r)) << r;
  }
  {
    // Before row 2 the decoder expects RST1 and finds RST3 (two ahead): it
    // keeps it, rows 2 and 3 are lost, row 4 takes the data that followed
    // it (row 2's), and the search after row 4 skips the RST2 and RST3
    // behind it to RST4.
    SCOPED_TRACE("RST1 replaced by RST3: kept for later");
    std::vector<uint8_t> bytes = good;
    bytes[FindMarker(bytes, 0xD1) + 1] = 0xD3;
    const CoefficientRead read = ReadCoefficients(bytes);
    ASSERT_TRUE(read.ok) << read.error_text;
    EXPECT_GE(Count(read.warnings, WARN_MARKER_INSTEAD_OF_RST), 2) << Codes(read.warnings);
    EXPECT_EQ(Count(read.warnings, WARN_PREMATURE_END_DATA_SEGMENT), 1) << Codes(read.warnings);
    const CoefPlane &got = read.planes[0];
    EXPECT_TRUE(row_is(got, 0, 0));
    EXPECT_TRUE(row_is(got, 1, 1));
    EXPECT_TRUE(row_is_zero(got, 2, 1));  // its first MCU met the marker
    EXPECT_TRUE(row_is_zero(got, 3, 0));
    EXPECT_TRUE(row_is(got, 4, 2));
    for (uint32_t r = 5; r < 8; ++r) EXPECT_TRUE(row_is(got, r, r)) << r;
  }
  {
    SCOPED_TRACE("garbage before RST2 and before EOI");
    std::vector<uint8_t> bytes = good;
    bytes.insert(bytes.begin() + static_cast<long>(FindMarker(bytes, 0xD9)), {0x12, 0x34});
    bytes.insert(bytes.begin() + static_cast<long>(FindMarker(bytes, 0xD2)), {0x01, 0x02, 0x03});
    const CoefficientRead read = ReadCoefficients(bytes);
    ASSERT_TRUE(read.ok) << read.error_text;
    ASSERT_EQ(read.warnings.size(), 2u) << Codes(read.warnings);
    EXPECT_EQ(read.warnings[0].code, WARN_EXTRANEOUS_BYTES_BEFORE_MARKER);
    EXPECT_EQ(read.warnings[0].params[0], 3);
    EXPECT_EQ(read.warnings[0].params[1], 0xD2);
    EXPECT_EQ(read.warnings[1].code, WARN_EXTRANEOUS_BYTES_BEFORE_MARKER);
    EXPECT_EQ(read.warnings[1].params[0], 2);
    EXPECT_EQ(read.warnings[1].params[1], 0xD9);
    for (uint32_t r = 0; r < 8; ++r) EXPECT_TRUE(row_is(read.planes[0], r, r)) << r;
  }
}

// Progression warnings, and odd SOS parameters of a sequential scan.
TEST(HuffmanDecoderFailures, ProgressionAndSosWarnings) {
  struct Case {
    const char *name;
    std::vector<ScanScript> script;
    std::vector<std::pair<int32_t, int32_t>> warnings;  // component, coefficient
  };
  const Case cases[] = {
      {"AC before DC", {{{0}, 1, 63, 0, 0}, {{0}, 0, 0, 0, 0}}, {{0, 0}}},
      {"DC refinement Ah 2 after Al 1",
       {{{0}, 0, 0, 0, 1}, {{0}, 0, 0, 2, 1}, {{0}, 1, 63, 0, 0}},
       {{0, 0}}},
      {"AC refinement of a band never coded",
       {{{0}, 0, 0, 0, 0}, {{0}, 1, 2, 1, 0}, {{0}, 1, 63, 0, 0}},
       {{0, 1}, {0, 2}}},
      {"complete script", {{{0}, 0, 0, 0, 1}, {{0}, 1, 63, 0, 1}, {{0}, 0, 0, 1, 0},
                           {{0}, 1, 63, 1, 0}}, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    StreamWriter w(0xC2, jpeg_sample_bits, 16, 24, Gray());
    w.FillRandom(3, 20);
    const CoefficientRead read = ReadCoefficients(w.Write(c.script).bytes);
    ASSERT_TRUE(read.ok) << read.error_text;
    // (A refinement of what was never coded may also leave bits unread.)
    std::vector<std::pair<int32_t, int32_t>> got;
    for (const Message &m : read.warnings)
      if (m.code == WARN_INCONSISTENT_PROGRESSION_SEQUENCE) got.push_back({m.params[0], m.params[1]});
    EXPECT_EQ(got, c.warnings);
    if (c.warnings.empty()) EXPECT_EQ(read.warnings.size(), 0u) << Codes(read.warnings);
  }

  // Sequential scans: SOS parameters other than 0, Se, 0, 0 warn and decode
  // as usual.
  struct SosCase {
    const char *name;
    int Ss, Se, AhAl;
    bool warns;
  };
  const SosCase sos_cases[] = {
      {"Ss 1", 1, 63, 0x00, true}, {"Al 1", 0, 63, 0x01, true}, {"Ah 1", 0, 63, 0x10, true},
      {"Se 62", 0, 62, 0x00, true}, {"Se 63", 0, 63, 0x00, false},
  };
  const int own = jpeg_sample_bits == 8 ? 0xC0 : 0xC1;
  for (const SosCase &c : sos_cases) {
    SCOPED_TRACE(c.name);
    // In an extended frame the first scan's Se chooses the block size.
    if (own != 0xC0 && c.Se != 63) continue;
    StreamWriter w(own, jpeg_sample_bits, 16, 16, Gray());
    w.FillRandom(4, 20);
    const std::vector<ScanScript> script = w.SequentialScript();
    std::vector<uint8_t> bytes = w.Write(script).bytes;
    const size_t data = ScanDataStart(bytes);
    bytes[data - 3] = static_cast<uint8_t>(c.Ss);
    bytes[data - 2] = static_cast<uint8_t>(c.Se);
    bytes[data - 1] = static_cast<uint8_t>(c.AhAl);
    const CoefficientRead read = ReadCoefficients(bytes);
    ASSERT_TRUE(read.ok) << read.error_text;
    EXPECT_EQ(Count(read.warnings, WARN_INVALID_SOS_PARAMETERS), c.warns ? 1 : 0);
    EXPECT_EQ(read.warnings.size(), c.warns ? 1u : 0u) << Codes(read.warnings);
    EXPECT_EQ(FirstDifference(read.planes, w.Expected(script)), "");
  }
}

// ---- Suspension --------------------------------------------------------------------------------

// A source that suspends on every other refill and hands over one byte at a
// time gives the coefficients and the distinct warnings of the memory
// source: every MCU (restart markers and AC refinement included) is taken up
// again from the state it started with.
TEST(HuffmanDecoderSuspension, SameCoefficientsAndWarningsAsTheMemorySource) {
  const int own = jpeg_sample_bits == 8 ? 0xC0 : 0xC1;
  struct Case {
    const char *name;
    int sof;
    std::vector<FrameComponent> frame;
    int restart_interval;
    int damage;  // 0 none, 1 data cut short in the middle, 2 RST1 -> RST5, 3 garbage before RST1
  };
  const Case cases[] = {
      {"sequential 4:2:0 restarts", own, Ycc420(), 2, 0},
      {"sequential 4:2:2 restart every MCU", own, Frame({{2, 1}, {1, 1}, {1, 1}}), 1, 0},
      {"progressive 4:2:0", 0xC2, Ycc420(), 0, 0},
      {"progressive 4:2:0 restarts", 0xC2, Ycc420(), 3, 0},
      {"sequential cut short", own, Ycc420(), 0, 1},
      {"progressive cut short", 0xC2, Ycc420(), 0, 1},
      {"wrong restart marker", own, Gray(), 4, 2},
      {"garbage before a restart marker", 0xC2, Gray(), 4, 3},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    StreamWriter w(c.sof, jpeg_sample_bits, 29, 35, c.frame);
    w.restart_interval = c.restart_interval;
    w.FillRandom(21, 60);
    const std::vector<ScanScript> script =
        c.sof == 0xC2 ? w.ProgressiveScript() : w.SequentialScript();
    std::vector<uint8_t> bytes = w.Write(script).bytes;
    if (c.damage == 1) {
      size_t from = ScanDataStart(bytes) + 40;
      if (bytes[from - 1] == 0xFF) --from;
      bytes.erase(bytes.begin() + static_cast<long>(from), bytes.begin() + static_cast<long>(from) + 30);
    } else if (c.damage == 2) {
      bytes[FindMarker(bytes, 0xD1) + 1] = 0xD5;
    } else if (c.damage == 3) {
      bytes.insert(bytes.begin() + static_cast<long>(FindMarker(bytes, 0xD1)), {0x44, 0x45});
    }
    const CoefficientRead plain = ReadCoefficients(bytes);
    if (c.damage == 0) EXPECT_EQ(FirstDifference(plain.planes, w.Expected(script)), "");
    if (c.damage != 0) EXPECT_FALSE(plain.warnings.empty());
    for (const RefillPattern &refills : RefillPatterns()) {
      SCOPED_TRACE(refills.name);
      const CoefficientRead suspended = ReadCoefficients(bytes, true, 0, &refills);
      ASSERT_EQ(plain.ok, suspended.ok) << plain.error_text << " / " << suspended.error_text;
      EXPECT_EQ(suspended.suspensions > 0, refills.suspend);
      if (refills.chunk == 1 && refills.chunk_mask == 0 && refills.suspend)
        EXPECT_GT(suspended.suspensions, static_cast<long>(bytes.size()) / 2);
      EXPECT_EQ(FirstDifference(suspended.planes, plain.planes), "");
      // An MCU taken up again decodes its damaged code again, so a warning
      // within it can repeat; the distinct warnings are the same.
      EXPECT_EQ(TextSet(suspended.warnings), TextSet(plain.warnings)) << Codes(suspended.warnings);
    }
  }
}

// Gray 8 x 8n, n MCUs, with JpegStream's two-code tables and the given
// scan data (and what follows it). An MCU coded '00' '00' (DC difference 0,
// end of block) takes 4 bits: 0x0F is a whole MCU or interval.
std::vector<uint8_t> SmallScan(int mcus, int restart_interval, std::initializer_list<int> data) {
  JpegStream s;
  s.Soi().Dqt(0).Sof(jpeg_sample_bits == 8 ? 0xC0 : 0xC1, jpeg_sample_bits, 8, 8 * mcus, Gray());
  s.Dht(0x00).Dht(0x10);
  if (restart_interval != 0) s.Dri(restart_interval);
  s.Sos({{1, 0x00}}).Bytes(data);
  return s.bytes;
}

// Progressive gray 8 x 64 (8 blocks): a DC scan of zeros, coefficient 1 of
// every block coded as 1 with point transform 1, and its refinement, whose
// data (0x00 0x07, then the given bytes) is one end-of-band run over the 8
// blocks: a 2-bit EOB3 symbol, 3 bits of run length 0, and a correction bit
// 0 per block. Only the correction bits come after the first symbol, so the
// bit reader takes them without topping its buffer up first.
std::vector<uint8_t> RefinementScan(std::initializer_list<int> after) {
  JpegStream s;
  s.Soi().Dqt(0).Sof(0xC2, jpeg_sample_bits, 8, 64, Gray()).Dht(0x00).Dht(0x10);
  s.Sos({{1, 0x00}}, 0, 0, 0x00).Bytes({0x00, 0x00});
  s.Sos({{1, 0x00}}, 1, 1, 0x01).Bytes({0x6D, 0xB6, 0xDB});  // '01' '1' per block
  s.DhtTable(0x10, {0, 0, 2}, {0x30, 0x01});
  s.Sos({{1, 0x00}}, 1, 1, 0x10).Bytes({0x00, 0x07}).Bytes(after);
  return s.bytes;
}

std::vector<std::string> Texts(const std::vector<Message> &messages) {
  std::vector<std::string> texts;
  for (const Message &m : messages) texts.push_back(m.text);
  return texts;
}

// Bytes that the data of a scan or of a restart interval leaves unused are
// garbage before the marker that follows them, however far the bit reader
// had read ahead when the scan or interval ended and however many bytes the
// source handed over at a time. A stuffed pair counts as the two bytes it
// takes in the stream. The zero bits that decode the rest of an interval
// whose data ran out are no bytes of the stream: they never count.
TEST(HuffmanDecoderSuspension, GarbageAfterTheDataWarnsWithTheMarkerBehindIt) {
  struct Case {
    const char *name;
    std::vector<uint8_t> bytes;
    std::vector<std::string> warnings;
  };
  const Case cases[] = {
      {"two bytes, then COM", SmallScan(1, 0, {0x0F, 0x12, 0x34, 0xFF, 0xFE, 0x00, 0x02, 0xFF, 0xD9}),
       {"Corrupt JPEG data: 2 extraneous bytes before marker 0xfe"}},
      {"a stuffed pair among them",
       SmallScan(1, 0, {0x0F, 0x12, 0xFF, 0x00, 0x34, 0xFF, 0xFE, 0x00, 0x02, 0xFF, 0xD9}),
       {"Corrupt JPEG data: 4 extraneous bytes before marker 0xfe"}},
      {"fill bytes and a stuffed pair", SmallScan(1, 0, {0x0F, 0xFF, 0xFF, 0x00, 0xFF, 0xD9}),
       {"Corrupt JPEG data: 2 extraneous bytes before marker 0xd9"}},
      {"two bytes before RST0", SmallScan(2, 1, {0x0F, 0x12, 0x34, 0xFF, 0xD0, 0x0F, 0xFF, 0xD9}),
       {"Corrupt JPEG data: 2 extraneous bytes before marker 0xd0"}},
      {"one byte before RST0 and two before EOI",
       SmallScan(2, 1, {0x0F, 0x12, 0xFF, 0xD0, 0x0F, 0x12, 0x34, 0xFF, 0xD9}),
       {"Corrupt JPEG data: 1 extraneous bytes before marker 0xd0",
        "Corrupt JPEG data: 2 extraneous bytes before marker 0xd9"}},
      {"nothing left over", SmallScan(2, 1, {0x0F, 0xFF, 0xD0, 0x0F, 0xFF, 0xD9}), {}},
      {"refinement: two bytes, then COM", RefinementScan({0x12, 0x34, 0xFF, 0xFE, 0x00, 0x04,
                                                          'a', 'b', 0xFF, 0xD9}),
       {"Corrupt JPEG data: 2 extraneous bytes before marker 0xfe"}},
      {"refinement: one byte, then EOI", RefinementScan({0x12, 0xFF, 0xD9}),
       {"Corrupt JPEG data: 1 extraneous bytes before marker 0xd9"}},
      {"no data before COM", SmallScan(1, 0, {0xFF, 0xFE, 0x00, 0x02, 0xFF, 0xD9}),
       {"Corrupt JPEG data: premature end of data segment"}},
      {"no data before RST0", SmallScan(2, 1, {0xFF, 0xD0, 0x0F, 0xFF, 0xD9}),
       {"Corrupt JPEG data: premature end of data segment"}},
      // 0x40: '01' '0' '00' (DC difference -1, end of block), then the
      // second MCU's '00' and one of the two bits it needs.
      {"the second MCU cut short before RST0, two bytes before EOI",
       SmallScan(4, 2, {0x40, 0xFF, 0xD0, 0x00, 0x12, 0x34, 0xFF, 0xD9}),
       {"Corrupt JPEG data: premature end of data segment",
        "Corrupt JPEG data: 2 extraneous bytes before marker 0xd9"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const CoefficientRead memory = ReadCoefficients(c.bytes);
    ASSERT_TRUE(memory.ok) << memory.error_text;
    EXPECT_EQ(Texts(memory.warnings), c.warnings) << "memory source";
    for (const RefillPattern &refills : RefillPatterns()) {
      SCOPED_TRACE(refills.name);
      const CoefficientRead suspending = ReadCoefficients(c.bytes, true, 0, &refills);
      ASSERT_TRUE(suspending.ok) << suspending.error_text;
      EXPECT_EQ(suspending.suspensions > 0, refills.suspend);
      EXPECT_EQ(Texts(suspending.warnings), c.warnings) << "suspending source";
      EXPECT_EQ(FirstDifference(suspending.planes, memory.planes), "");
    }
  }
}

// A damaged progressive stream (found by the decoding fuzz target): an AC
// scan whose one byte of data ends in bad codes at an RST5 outside any
// interval, and then the end of the file. Its premature end padded the bit
// buffer with zero bits, and as many of them were left over as the refills
// had decided, counted as 1 garbage byte from memory and 2 through refills
// of 1 to 4 bytes; none stands there. Every source now gives the same
// image and warnings, and none of garbage.
TEST(HuffmanDecoderSuspension, PrematureEndGivesTheSameResultsFromEverySource) {
  std::vector<uint8_t> stream = {0xff, 0xd8, 0xff, 0xdb, 0x00, 0x43, 0x00};  // SOI, DQT slot 0
  stream.insert(stream.end(), 64, 0x00);  // every quantization value 0
  const uint8_t rest[] = {
      // SOF2 68 x 139 (8-bit, 12-bit in the 12-bit build): component 1
      // sampled 2 x 2, then two components 0 of 1 x 1
      0xff, 0xc2, 0x00, 0x11, jpeg_sample_bits, 0x00, 0x44, 0x00, 0x8b, 0x03, 0x01, 0x22, 0x00, 0x00, 0x11,
      0x00, 0x00, 0x11, 0x00,
      // DHT: AC table 0, one code of length 1 (symbol 0x00)
      0xff, 0xc4, 0x00, 0x14, 0x10, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      // SOS: component 0, coefficients 14 to 63
      0xff, 0xda, 0x00, 0x08, 0x01, 0x00, 0x00, 0x0e, 0x3f, 0x00,
      // one byte of data, RST5, the end of the file
      0xef, 0xff, 0xd5};
  stream.insert(stream.end(), std::begin(rest), std::end(rest));
  ASSERT_EQ(stream.size(), 125u);
  const Decoded memory = Decode(stream);
  ASSERT_TRUE(memory.ok) << memory.message;
  EXPECT_EQ(memory.Count(WARN_PREMATURE_END_DATA_SEGMENT), 1);
  EXPECT_EQ(memory.Count(WARN_EXTRANEOUS_BYTES_BEFORE_MARKER), 0);
  for (const RefillPattern &refills : RefillPatterns()) {
    SCOPED_TRACE(refills.name);
    DecodeSettings o;
    o.refills = &refills;
    const Decoded suspending = Decode(stream, o);
    ASSERT_TRUE(suspending.ok) << suspending.message;
    EXPECT_EQ(suspending.suspensions > 0, refills.suspend);
    EXPECT_EQ(suspending.pixels, memory.pixels);
    EXPECT_EQ(TextSet(Warnings(suspending.messages)), TextSet(Warnings(memory.messages)));
    EXPECT_EQ(suspending.Count(WARN_EXTRANEOUS_BYTES_BEFORE_MARKER), 0);
  }
}

// ---- Truncation ----------------------------------------------------------------------------------

// A small progressive stream cut after every byte: the memory source ends
// it with an EOI, and reading never crashes. A cut before the end of the
// first scan header is an error; a later cut inside a marker segment may
// fail with whatever error that segment's remains give; a cut inside a
// scan's data reads to the end, warning of the premature end once and only
// of damaged data otherwise.
TEST(HuffmanDecoderTruncation, ProgressiveStreamCutAtEveryByte) {
  StreamWriter w(0xC2, jpeg_sample_bits, 16, 24, Ycc420());
  w.restart_interval = 1;
  w.FillRandom(31, 40);
  const std::vector<uint8_t> whole = w.Write(w.ProgressiveScript()).bytes;
  const std::vector<std::pair<size_t, size_t>> data = ScanDataRanges(whole);
  ASSERT_EQ(data.size(), w.ProgressiveScript().size());
  const int allowed_warnings[] = {WARN_PREMATURE_END_JPEG_FILE, WARN_PREMATURE_END_DATA_SEGMENT,
                                  WARN_BAD_HUFFMAN_CODE, WARN_MARKER_INSTEAD_OF_RST,
                                  WARN_EXTRANEOUS_BYTES_BEFORE_MARKER,
                                  WARN_INCONSISTENT_PROGRESSION_SEQUENCE};
  for (size_t length = 2; length < whole.size(); ++length) {
    SCOPED_TRACE(length);
    const std::vector<uint8_t> cut(whole.begin(), whole.begin() + static_cast<long>(length));
    const CoefficientRead read = ReadCoefficients(cut);
    bool in_data = false;
    for (const auto &range : data)
      in_data = in_data || (length >= range.first && length <= range.second);
    // Before the end of the first scan header there is no image to read.
    if (length < data[0].first) EXPECT_FALSE(read.ok);
    if (in_data) {
      ASSERT_TRUE(read.ok) << read.error_text;
      EXPECT_EQ(Count(read.warnings, WARN_PREMATURE_END_JPEG_FILE), 1);
      // Only the scan that met the end warns of it.
      EXPECT_LE(Count(read.warnings, WARN_PREMATURE_END_DATA_SEGMENT), 1);
    }
    for (const Message &m : read.warnings)
      EXPECT_NE(std::find(std::begin(allowed_warnings), std::end(allowed_warnings), m.code),
                std::end(allowed_warnings))
          << m.text;
  }
}

// ---- Scaled output --------------------------------------------------------------------------

// The whole stream decoded in buffered-image mode from memory: the blocks
// then hold every coefficient before the kernels read their corner.
Decoded DecodeKeepingEveryCoefficient(const std::vector<uint8_t> &stream, const DecodeSettings &o) {
  Decoded out;
  Decoder dec;
  dec.MemorySource(stream);
  out.ok = dec.Run([&] {
    jpeg_read_header(&dec.d, 1);
    ApplyDecodeSettings(&dec.d, o);
    dec.d.buffered_mode = 1;
    ASSERT_TRUE(jpeg_start_decompress(&dec.d));
    while (jpeg_consume_input(&dec.d) != input_result_at_end) {
    }
    ASSERT_TRUE(jpeg_start_output(&dec.d, dec.d.scans_started));
    ReadAllRows(&dec.d, o.rows_per_call, &out);
    ASSERT_TRUE(jpeg_finish_output(&dec.d));
    ASSERT_TRUE(jpeg_finish_decompress(&dec.d));
  });
  if (!out.ok) out.message = dec.trap.message;
  out.messages = dec.messages;
  return out;
}

std::set<int> WarningCodes(const std::vector<Message> &messages) {
  std::set<int> codes;
  for (const Message &m : messages)
    if (m.level < 0) codes.insert(m.code);
  return codes;
}

// At every output scale, sequential streams decode to the same image and the
// same kinds of warning from memory (the table-step loop), through a source
// that hands over one byte at a time and suspends on every other refill
// (mostly the bit-by-bit path, and every MCU taken up again), and with every
// coefficient kept (buffered-image mode) instead of only those the scaled
// kernels read.
TEST(HuffmanDecoderScaled, SameImageFromEveryPathAtEveryScale) {
  const int own = jpeg_sample_bits == 8 ? 0xC0 : 0xC1;
  const int large = jpeg_sample_bits == 8 ? 1023 : 16383;
  struct Case {
    const char *name;
    std::vector<FrameComponent> frame;
    int restart_interval;
    bool interleaved;
    int magnitude;  // of the random coefficients
    // 0 none, 1 the stream cut in the middle of the data (the source's EOI
    // there), 2 RST1 -> RST5, 3 codes of 17 ones (stuffed FF bytes) in the
    // middle of the data
    int damage;
  };
  const Case cases[] = {
      {"4:2:0", Ycc420(), 0, true, 40, 0},
      {"4:2:0 large values and long codes", Ycc420(), 0, true, large / 8, 0},
      {"4:2:0 restarts", Ycc420(), 2, true, 60, 0},
      {"4:2:2 scan per component, restarts", Frame({{2, 1}, {1, 1}, {1, 1}}), 3, false, 60, 0},
      {"gray restart every MCU", Gray(), 1, true, large / 8, 0},
      {"4:2:0 cut short", Ycc420(), 0, true, 60, 1},
      {"4:2:0 restarts cut short", Ycc420(), 2, true, 60, 1},
      {"4:2:0 RST1 replaced by RST5", Ycc420(), 2, true, 60, 2},
      {"4:2:0 bad codes", Ycc420(), 0, true, 60, 3},
      {"gray restarts bad codes", Gray(), 3, true, 60, 3},
  };
  unsigned seed = 300;
  for (const Case &c : cases) {
    StreamWriter w(own, jpeg_sample_bits, 37, 45, c.frame);
    w.restart_interval = c.restart_interval;
    w.FillRandom(seed++, c.magnitude);
    std::vector<uint8_t> bytes = w.Write(w.SequentialScript(c.interleaved)).bytes;
    const size_t data = ScanDataStart(bytes);
    if (c.damage == 1) {
      size_t end = data + (bytes.size() - data) / 2;
      if (bytes[end - 1] == 0xFF) --end;
      bytes.resize(end);
    } else if (c.damage == 2) {
      bytes[FindMarker(bytes, 0xD1) + 1] = 0xD5;
    } else if (c.damage == 3) {
      size_t at = data + 60;
      if (bytes[at - 1] == 0xFF) --at;
      bytes.insert(bytes.begin() + static_cast<long>(at), {0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00});
    }
    for (uint32_t scale : {1u, 2u, 3u, 4u, 8u}) {
      SCOPED_TRACE(std::string(c.name) + ", scale " + std::to_string(scale) + "/8");
      DecodeSettings o;
      o.scale_numerator = scale;
      o.scale_denominator = 8;
      const Decoded plain = Decode(bytes, o);
      DecodeSettings suspending = o;
      suspending.suspending = true;
      const Decoded suspended = Decode(bytes, suspending);
      const Decoded kept = DecodeKeepingEveryCoefficient(bytes, o);
      ASSERT_TRUE(plain.ok) << plain.message;
      ASSERT_TRUE(suspended.ok) << suspended.message;
      ASSERT_TRUE(kept.ok) << kept.message;
      EXPECT_GT(suspended.suspensions, static_cast<long>(bytes.size()) / 2);
      for (const Decoded *other : {&suspended, &kept}) {
        EXPECT_EQ(other->width, plain.width);
        EXPECT_EQ(other->height, plain.height);
        EXPECT_TRUE(other->pixels == plain.pixels);
        EXPECT_EQ(WarningCodes(other->messages), WarningCodes(plain.messages));
      }
      if (c.damage == 0) EXPECT_TRUE(WarningCodes(plain.messages).empty());
      if (c.damage == 1) EXPECT_EQ(WarningCodes(plain.messages).count(WARN_PREMATURE_END_DATA_SEGMENT), 1u);
      if (c.damage == 3) EXPECT_EQ(WarningCodes(plain.messages).count(WARN_BAD_HUFFMAN_CODE), 1u);
      if (c.damage != 0) EXPECT_FALSE(WarningCodes(plain.messages).empty());
    }
  }
}

}  // namespace
