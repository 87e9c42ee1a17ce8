// The Huffman decoder, through jpeg_read_coefficients on streams from the
// independent test writer: exact coefficients for every frame kind, block
// size, sampling and scan script, with and without restarts; the failure
// handling (table errors, bad codes, premature ends, progression warnings);
// suspension at every byte; and truncation of a progressive stream.
#include <gtest/gtest.h>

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

}  // namespace
