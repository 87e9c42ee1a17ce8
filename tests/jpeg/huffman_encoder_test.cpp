// The Huffman encoder: exact bits of coded blocks with the standard tables,
// byte stuffing, restart markers, coefficient range limits, suspension
// inside an MCU, statistics and optimal tables, and the code-table builder's
// refusals; then the four progressive scan kinds with their end-of-band
// runs, correction bits, restarts, statistics and refused buffers.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "module_test_support.h"

namespace {

// Bits written as a string of '0' and '1', packed into bytes the way the
// encoder writes them: stuffed after 0xFF, the last byte padded with 1-bits.
std::vector<uint8_t> Pack(const std::string &bits) {
  std::vector<uint8_t> out;
  std::string padded = bits;
  while (padded.size() % 8 != 0) padded += '1';
  for (size_t i = 0; i < padded.size(); i += 8) {
    const uint8_t byte = static_cast<uint8_t>(std::stoi(padded.substr(i, 8), nullptr, 2));
    out.push_back(byte);
    if (byte == 0xFF) out.push_back(0);
  }
  return out;
}

std::string Bits(uint32_t value, int count) {
  std::string s;
  for (int i = count - 1; i >= 0; --i) s += ((value >> i) & 1) ? '1' : '0';
  return s;
}

// Codes of the standard luminance tables (T.81 Annex K.3).
const char *const kDcLuminance[12] = {"00",     "010",     "011",      "100",
                                       "101",    "110",     "1110",     "11110",
                                       "111110", "1111110", "11111110", "111111110"};
constexpr const char *kEob = "1010";      // AC 0x00
constexpr const char *kAc01 = "00";       // run 0, size 1
constexpr const char *kAc02 = "01";       // run 0, size 2
constexpr const char *kAc11 = "1100";     // run 1, size 1
constexpr const char *kZrl = "11111111001";  // AC 0xF0

// Coefficients 1 .. last set to 1.
std::vector<std::pair<int, int>> Ones(int last) {
  std::vector<std::pair<int, int>> c;
  for (int k = 1; k <= last; ++k) c.emplace_back(k, 1);
  return c;
}
std::string Repeat(const std::string &bits, int times) {
  std::string s;
  for (int i = 0; i < times; ++i) s += bits;
  return s;
}

struct EncoderFixture : ModuleFixture {
  VectorDestination destination;
  jpeg_coef_block blocks[8] = {};
  jpeg_block_row pointers[8];

  EncoderFixture() {
    object.destination = &destination.pub;
    object.component_count = 1;
    Component(0, 1, 1);
    object.scan_component_count = 1;
    object.scan_components[0] = &object.components[0];
    object.blocks_per_mcu = 1;
    object.mcu_block_component[0] = 0;
    object.Ss = 0;
    object.Se = 63;
    for (int i = 0; i < 8; ++i) pointers[i] = &blocks[i];
    jinit_huff_encoder(&object);
  }
  void Start(bool gathering = false) { object.entropy_encoder->start_pass(&object, gathering); }
  bool Encode(int block) { return object.entropy_encoder->encode_mcu(&object, &pointers[block]) != 0; }
  void Finish() { object.entropy_encoder->finish_pass(&object); }
};

TEST(HuffmanEncoder, CodesBlocksWithTheStandardTables) {
  struct Case {
    const char *name;
    std::vector<std::pair<int, int>> coefficients;  // zigzag index, value
    int previous_dc;
    std::string bits;
  };
  const std::vector<Case> cases = {
      {"all zero: DC and end of block", {}, 0, std::string(kDcLuminance[0]) + kEob},
      {"DC difference -1: category 1, bit 0", {{0, -1}}, 0,
       std::string(kDcLuminance[1]) + "0" + kEob},
      {"DC difference +1: category 1, bit 1", {{0, 6}}, 5,
       std::string(kDcLuminance[1]) + "1" + kEob},
      {"DC difference -5: category 3, complement bits", {{0, -5}}, 0,
       std::string(kDcLuminance[3]) + "010" + kEob},
      {"AC 1 and -2", {{1, 1}, {2, -2}}, 0,
       std::string(kDcLuminance[0]) + kAc01 + "1" + kAc02 + "01" + kEob},
      {"17 zeros: one ZRL then run 1", {{18, 1}}, 0,
       std::string(kDcLuminance[0]) + kZrl + kAc11 + "1" + kEob},
      {"16 zeros at the end: end of block only", Ones(47), 0,
       std::string(kDcLuminance[0]) + Repeat("001", 47) + kEob},
      {"last coefficient set: no end of block", Ones(63), 0,
       std::string(kDcLuminance[0]) + Repeat("001", 63)},
  };
  for (const Case &k : cases) {
    EncoderFixture f;
    f.Start();
    // The DC prediction starts at 0; a first block sets it when needed.
    int block = 0;
    std::string bits;
    if (k.previous_dc != 0) {
      f.blocks[0][0] = static_cast<jpeg_coef>(k.previous_dc);
      ASSERT_TRUE(f.Encode(0));
      // category of the first DC, its bits, end of block
      int size = 0;
      for (int v = k.previous_dc; v > 0; v >>= 1) ++size;
      bits += std::string(kDcLuminance[size]) + Bits(static_cast<uint32_t>(k.previous_dc), size) + kEob;
      block = 1;
    }
    for (const auto &c : k.coefficients)
      f.blocks[block][jpeg_natural_order[c.first]] = static_cast<jpeg_coef>(c.second);
    ASSERT_TRUE(f.Encode(block));
    f.Finish();
    EXPECT_EQ(f.destination.Written(), Pack(bits + k.bits)) << k.name;
  }
}

TEST(HuffmanEncoder, StuffsAZeroAfterEveryFfByte) {
  // DC difference 511: category 9 (1111110) and the bits 111111111, so
  // that the second byte is 0xFF.
  EncoderFixture f;
  f.Start();
  f.blocks[0][0] = 511;
  ASSERT_TRUE(f.Encode(0));
  f.Finish();
  const std::vector<uint8_t> want = Pack(std::string(kDcLuminance[9]) + "111111111" + kEob);
  EXPECT_EQ(want[1], 0xFF);
  EXPECT_EQ(f.destination.Written(), want);
  bool stuffed = false;
  for (size_t i = 0; i + 1 < want.size(); ++i)
    if (want[i] == 0xFF) stuffed = want[i + 1] == 0;
  EXPECT_TRUE(stuffed);
}

// A DC difference may need coef_magnitude_bits + 1 bits (11, or 15 in the
// 12-bit build), an AC coefficient coef_magnitude_bits. Checked in the
// statistics pass, whose tables need no codes for the large categories, and
// in the writing pass with the standard tables of the 8-bit build.
TEST(HuffmanEncoder, CoefficientRangeLimits) {
  const int dc_limit = (1 << (coef_magnitude_bits + 1)) - 1;
  const int ac_limit = (1 << coef_magnitude_bits) - 1;
  // DC differences: pairs of consecutive DC values.
  struct DcCase {
    int first, second;
    bool ok;
  };
  std::vector<DcCase> dc_cases = {{0, dc_limit > 32767 ? 32767 : dc_limit, true},
                                  {-dc_limit / 2 - 1, dc_limit / 2 + 1, false},
                                  {dc_limit / 2 + 1, -dc_limit / 2 - 1, false}};
  for (const DcCase &k : dc_cases) {
    EncoderFixture f;
    f.Start(true);
    f.blocks[0][0] = static_cast<jpeg_coef>(k.first);
    f.blocks[1][0] = static_cast<jpeg_coef>(k.second);
    ASSERT_TRUE(f.Encode(0));
    if (k.ok) {
      JPEG_EXPECT_NO_ERROR(f.trap, f.Encode(1));
    } else {
      JPEG_EXPECT_ERROR(f.trap, f.Encode(1), ERR_DCT_COEFFICIENT_RANGE);
    }
  }
  for (const int ac : {ac_limit, -ac_limit, ac_limit + 1, -ac_limit - 1}) {
    EncoderFixture f;
    f.Start(true);
    f.blocks[0][9] = static_cast<jpeg_coef>(ac);
    if (ac == ac_limit || ac == -ac_limit) {
      JPEG_EXPECT_NO_ERROR(f.trap, f.Encode(0));
    } else {
      JPEG_EXPECT_ERROR(f.trap, f.Encode(0), ERR_DCT_COEFFICIENT_RANGE);
    }
  }
  if (jpeg_sample_bits == 8) {
    // Writing: 2047 is coded, 2048 refused.
    EncoderFixture f;
    f.Start();
    f.blocks[0][0] = 2047;
    f.blocks[0][1] = static_cast<jpeg_coef>(-ac_limit);
    JPEG_EXPECT_NO_ERROR(f.trap, f.Encode(0));
    EncoderFixture g;
    g.Start();
    g.blocks[0][0] = 2048;
    JPEG_EXPECT_ERROR(g.trap, g.Encode(0), ERR_DCT_COEFFICIENT_RANGE);
  }
}

TEST(HuffmanEncoder, RestartMarkersEveryIntervalWithDcPredictionReset) {
  EncoderFixture f;
  f.object.restart_interval = 2;
  f.Start();
  f.blocks[0][0] = 3;
  std::string bits;
  std::vector<uint8_t> want;
  for (int mcu = 0; mcu < 20; ++mcu) {
    if (mcu > 0 && mcu % 2 == 0) {
      // Padded to a byte, then RSTn (unstuffed), numbered modulo 8.
      std::vector<uint8_t> part = Pack(bits);
      want.insert(want.end(), part.begin(), part.end());
      want.push_back(0xFF);
      want.push_back(static_cast<uint8_t>(0xD0 + (mcu / 2 - 1) % 8));
      bits.clear();
    }
    ASSERT_TRUE(f.Encode(0));
    // After each marker the prediction is 0 again: category 2, bits 11.
    bits += mcu % 2 == 0 ? std::string(kDcLuminance[2]) + "11" + kEob
                         : std::string(kDcLuminance[0]) + kEob;
  }
  f.Finish();
  std::vector<uint8_t> part = Pack(bits);
  want.insert(want.end(), part.begin(), part.end());
  EXPECT_EQ(f.destination.Written(), want);
}

TEST(HuffmanEncoder, SuspensionInsideAnMcuLeavesNothingBehind) {
  // Reference: a large buffer, no suspension.
  std::mt19937 random(3);
  auto fill = [&](EncoderFixture &f) {
    for (auto &block : f.blocks)
      for (int i = 0; i < 64; ++i)
        block[i] = static_cast<jpeg_coef>(i < 20 ? static_cast<int>(random() % 41) - 20 : 0);
  };
  EncoderFixture reference;
  fill(reference);
  reference.Start();
  for (int round = 0; round < 20; ++round)
    for (int b = 0; b < 8; ++b) ASSERT_TRUE(reference.Encode(b));
  reference.Finish();

  random.seed(3);
  EncoderFixture f;
  f.destination.buffer.resize(64);
  f.destination.pub.next_byte = f.destination.buffer.data();
  f.destination.pub.bytes_free = 64;
  f.destination.refuse_every = 2;  // every other full buffer is refused once
  fill(f);
  f.Start();
  int suspensions = 0;
  for (int round = 0; round < 20; ++round)
    for (int b = 0; b < 8; ++b) {
      while (!f.Encode(b)) ++suspensions;  // the same MCU again
    }
  f.Finish();
  EXPECT_GT(suspensions, 3);
  EXPECT_EQ(f.destination.Written(), reference.destination.Written());
}

// The encoder's bit writer (which collects 32 bits before it writes) and
// block walk (which visits only the non-zero positions) against the plain
// ones, a byte at a time from a 24-bit register and every position in turn,
// on random blocks of the whole coefficient range and of every density with
// optimal tables (codes up to 16 bits, extra bits up to the largest category)
// and restart markers.
TEST(HuffmanEncoder, WritesTheBytesOfThePlainBitWriter) {
  std::mt19937 random(21);
  const int dc_half = ((1 << (coef_magnitude_bits + 1)) - 1) / 2;
  const int ac_limit = (1 << coef_magnitude_bits) - 1;
  auto value = [&](int limit) {
    // Any category: a random bit length, then a random magnitude of it.
    const int size = static_cast<int>(random() % 32) == 0 ? 0 : 1 + static_cast<int>(random() % 31);
    int bits = 0;
    for (int l = limit; l > 0; l >>= 1) ++bits;
    const int length = size % (bits + 1);
    if (length == 0) return 0;
    int v = (1 << (length - 1)) | static_cast<int>(random() % (1u << (length - 1)));
    if (v > limit) v = limit;
    return (random() & 1) ? v : -v;
  };
  EncoderFixture f;
  f.object.restart_interval = 3;
  // Densities from none to every AC position, and blocks whose only values
  // sit after runs of 16, 17, 32 zeros or at the last position.
  std::vector<std::vector<jpeg_coef>> blocks(400, std::vector<jpeg_coef>(64, 0));
  const int one_in[] = {4, 1, 2, 16, 64, 1000};
  const std::vector<int> lone_positions[] = {{63}, {17}, {16, 33}, {1, 63}, {32, 49, 63}, {1}};
  for (size_t i = 0; i < blocks.size(); ++i) {
    std::vector<jpeg_coef> &b = blocks[i];
    b[0] = static_cast<jpeg_coef>(value(dc_half));
    if (i % 8 == 7) {
      for (int k : lone_positions[(i / 8) % 6]) {
        const int v = value(ac_limit);
        b[jpeg_natural_order[k]] = static_cast<jpeg_coef>(v == 0 ? 1 : v);
      }
      continue;
    }
    const uint32_t density = static_cast<uint32_t>(one_in[i % 6]);
    for (int k = 1; k < 64; ++k)
      if (random() % density == 0) b[jpeg_natural_order[k]] = static_cast<jpeg_coef>(value(ac_limit));
  }
  auto run = [&](bool gathering) {
    f.Start(gathering);
    for (const auto &b : blocks) {
      std::copy(b.begin(), b.end(), f.blocks[0]);
      ASSERT_TRUE(f.Encode(0));
    }
    f.Finish();
  };
  JPEG_EXPECT_NO_ERROR(f.trap, run(true));
  f.destination.bytes.clear();
  JPEG_EXPECT_NO_ERROR(f.trap, run(false));
  c_derived_table *dc = nullptr, *ac = nullptr;
  jpeg_make_c_derived_tbl(&f.object, 1, 0, &dc);
  jpeg_make_c_derived_tbl(&f.object, 0, 0, &ac);

  // The plain writer: bits enter below the pending ones, whole bytes leave
  // from bits 16..23, 0xFF is followed by 0x00.
  std::vector<uint8_t> want;
  long pending = 0;
  int count = 0;
  auto put = [&](uint32_t code, int size) {
    long b = static_cast<long>(code & ((1u << size) - 1));
    int c = count + size;
    b <<= 24 - c;
    b |= pending;
    while (c >= 8) {
      const int byte = static_cast<int>((b >> 16) & 0xFF);
      want.push_back(static_cast<uint8_t>(byte));
      if (byte == 0xFF) want.push_back(0);
      b <<= 8;
      c -= 8;
    }
    pending = b & 0xFFFFFF;
    count = c;
  };
  auto flush = [&] {
    put(0x7F, 7);
    pending = 0;
    count = 0;
  };
  auto category = [](int v) {
    int n = 0;
    for (int m = v < 0 ? -v : v; m > 0; m >>= 1) ++n;
    return n;
  };
  int last_dc = 0, restart = 0;
  for (size_t i = 0; i < blocks.size(); ++i) {
    if (i > 0 && i % 3 == 0) {
      flush();
      want.push_back(0xFF);
      want.push_back(static_cast<uint8_t>(0xD0 + restart));
      restart = (restart + 1) & 7;
      last_dc = 0;
    }
    const std::vector<jpeg_coef> &b = blocks[i];
    const int d = b[0] - last_dc;
    int n = category(d);
    put(dc->codes[n], dc->code_lengths[n]);
    if (n > 0) put(static_cast<uint32_t>(d < 0 ? d - 1 : d), n);
    int run_length = 0;
    for (int k = 1; k < 64; ++k) {
      const int x = b[jpeg_natural_order[k]];
      if (x == 0) {
        ++run_length;
        continue;
      }
      for (; run_length > 15; run_length -= 16) put(ac->codes[0xF0], ac->code_lengths[0xF0]);
      n = category(x);
      const int symbol = (run_length << 4) + n;
      put(ac->codes[symbol], ac->code_lengths[symbol]);
      put(static_cast<uint32_t>(x < 0 ? x - 1 : x), n);
      run_length = 0;
    }
    if (run_length > 0) put(ac->codes[0], ac->code_lengths[0]);
    last_dc = b[0];
  }
  flush();
  EXPECT_EQ(f.destination.Written(), want);
}

TEST(HuffmanEncoder, FlushRefusedByTheDestinationIsAnError) {
  EncoderFixture f;
  f.destination.buffer.resize(1);
  f.destination.pub.next_byte = f.destination.buffer.data();
  f.destination.pub.bytes_free = 1;
  f.destination.refuse_every = 1;
  f.Start();
  f.blocks[0][0] = 1000;  // more than one byte of bits: 9 + 10 + 4 bits
  EXPECT_FALSE(f.Encode(0));
  f.destination.refuse_every = 0;
  ASSERT_TRUE(f.Encode(0));
  f.destination.refuse_every = 1;
  f.destination.calls = 0;
  JPEG_EXPECT_ERROR(f.trap, f.Finish(), ERR_SUSPENSION_NOT_ALLOWED);
}

TEST(HuffmanEncoder, GatheringMakesTablesThatTheOutputPassUses) {
  EncoderFixture f;
  f.object.component_count = 1;
  f.Start(true);
  for (int b = 0; b < 8; ++b) {
    f.blocks[b][0] = static_cast<jpeg_coef>(b * 3);
    f.blocks[b][1] = static_cast<jpeg_coef>(b - 4);
    ASSERT_TRUE(f.Encode(b));
  }
  f.Finish();
  EXPECT_TRUE(f.destination.Written().empty());
  ASSERT_NE(f.object.dc_huff_tables[0], nullptr);
  ASSERT_NE(f.object.ac_huff_tables[0], nullptr);
  EXPECT_FALSE(f.object.dc_huff_tables[0]->already_written);
  // The gathered symbols: DC categories 0, 2, 3 (3 x 0, 3, then 3 each), AC
  // sizes and EOB; every one of them has a code now, and the output pass
  // writes with it.
  f.Start(false);
  for (int b = 0; b < 8; ++b) ASSERT_TRUE(f.Encode(b));
  JPEG_EXPECT_NO_ERROR(f.trap, f.Finish());
  EXPECT_FALSE(f.destination.Written().empty());
}

TEST(HuffmanEncoder, TableSlotsAreChecked) {
  for (const bool gathering : {true, false}) {
    for (const int slot : {4, -1}) {
      EncoderFixture f;
      f.object.components[0].dc_table_index = slot;
      JPEG_EXPECT_ERROR(f.trap, f.Start(gathering), ERR_HUFFMAN_TABLE_NOT_DEFINED);
      EXPECT_EQ(f.trap.params[0], slot);
    }
  }
  // Slot 2 has no standard table.
  EncoderFixture f;
  f.object.components[0].ac_table_index = 2;
  JPEG_EXPECT_ERROR(f.trap, f.Start(false), ERR_HUFFMAN_TABLE_NOT_DEFINED);
  // Block size 1: Se 0, no AC table is prepared (slot 2 is not looked at).
  EncoderFixture one;
  one.object.components[0].ac_table_index = 2;
  one.object.Se = 0;
  one.object.last_coef_index = 0;
  JPEG_EXPECT_NO_ERROR(one.trap, one.Start(false));
  one.blocks[0][0] = 1;
  one.blocks[0][1] = 5;  // beyond the block: not coded
  ASSERT_TRUE(one.Encode(0));
  one.Finish();
  EXPECT_EQ(one.destination.Written(), Pack(std::string(kDcLuminance[1]) + "1"));
}

// ---- Tables ----------------------------------------------------------------------------
TEST(HuffmanTables, OptimalTableOfTwoSymbols) {
  ModuleFixture f;
  long counts[257] = {};
  counts[0] = 10;
  counts[1] = 5;
  jpeg_huff_table table;
  jpeg_gen_optimal_table(&f.object, &table, counts);
  EXPECT_EQ(table.code_counts[1], 1);
  EXPECT_EQ(table.code_counts[2], 1);
  for (int l = 3; l <= 16; ++l) EXPECT_EQ(table.code_counts[l], 0);
  EXPECT_EQ(table.symbols[0], 0);
  EXPECT_EQ(table.symbols[1], 1);
  EXPECT_FALSE(table.already_written);
}

// Exact tables: the merge order (ties to the larger symbol number) decides
// the code lengths, the symbol list is by decreasing count with ties to the
// smaller symbol, and the 16-bit limit moves the longest codes up.
TEST(HuffmanTables, OptimalTablesExactly) {
  std::vector<std::pair<int, long>> fibonacci;
  long a = 1, b = 1;
  for (int s = 0; s < 30; ++s) {
    fibonacci.emplace_back(s * 7, a);
    const long c = a + b;
    a = b;
    b = c;
  }
  fibonacci.emplace_back(255, 3);
  struct Case {
    const char *name;
    std::vector<std::pair<int, long>> counts;
    std::vector<int> code_counts;  // lengths 1..16
    std::vector<int> symbols;
  } const cases[] = {
      {"two", {{0, 10}, {1, 5}}, {1, 1}, {0, 1}},
      {"one symbol", {{5, 3}}, {1}, {5}},
      {"ties resolved by symbol number", {{0, 2}, {1, 1}, {2, 1}}, {1, 1, 1}, {0, 1, 2}},
      {"three equal", {{2, 1}, {0, 1}, {1, 1}}, {0, 3}, {0, 1, 2}},
      {"limited to 16 bits", fibonacci, {0, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 3},
       {203, 196, 189, 182, 175, 168, 161, 154, 147, 140, 133, 126, 119, 112, 105, 98,
        91, 84, 77, 70, 63, 56, 49, 42, 35, 28, 21, 255, 14, 0, 7}},
  };
  for (const Case &k : cases) {
    ModuleFixture f;
    long counts[257] = {};
    for (const auto &c : k.counts) counts[c.first] = c.second;
    jpeg_huff_table table;
    JPEG_EXPECT_NO_ERROR(f.trap, jpeg_gen_optimal_table(&f.object, &table, counts));
    for (int l = 1; l <= 16; ++l)
      EXPECT_EQ(table.code_counts[l], l <= static_cast<int>(k.code_counts.size()) ? k.code_counts[l - 1] : 0)
          << k.name << " length " << l;
    for (size_t i = 0; i < k.symbols.size(); ++i) EXPECT_EQ(table.symbols[i], k.symbols[i]) << k.name << " " << i;
  }
}

TEST(HuffmanTables, OptimalTableLimitsCodesTo16BitsAndStaysValid) {
  // Fibonacci counts make a maximally unbalanced tree (code sizes up to 30).
  ModuleFixture f;
  long counts[257] = {};
  long a = 1, b = 1;
  for (int s = 0; s < 30; ++s) {
    counts[s * 7] = a;
    const long c = a + b;
    a = b;
    b = c;
  }
  counts[255] = 3;  // a tie with others resolved by symbol number
  long original[257];
  std::memcpy(original, counts, sizeof counts);
  jpeg_huff_table *table = jpeg_alloc_huff_table(jcommon(&f.object));
  jpeg_gen_optimal_table(&f.object, table, counts);
  int total = 0;
  double kraft = 0;
  for (int l = 1; l <= 16; ++l) {
    total += table->code_counts[l];
    kraft += table->code_counts[l] / static_cast<double>(1 << l);
  }
  EXPECT_EQ(total, 31);
  EXPECT_LT(kraft, 1.0);  // the all-ones code of the longest length stays free
  // Most frequent first: non-increasing counts along the symbol list.
  for (int i = 1; i < total; ++i)
    EXPECT_GE(original[table->symbols[i - 1]], original[table->symbols[i]]);
  // The encoder accepts it.
  f.object.ac_huff_tables[0] = table;
  c_derived_table *derived = nullptr;
  JPEG_EXPECT_NO_ERROR(f.trap, jpeg_make_c_derived_tbl(&f.object, 0, 0, &derived));
  for (int i = 0; i < total; ++i) EXPECT_GT(derived->code_lengths[table->symbols[i]], 0);
}

TEST(HuffmanTables, DerivedTableOfTheStandardDcTable) {
  ModuleFixture f;
  c_derived_table *derived = nullptr;
  jpeg_make_c_derived_tbl(&f.object, 1, 0, &derived);
  for (int s = 0; s < 12; ++s) {
    const std::string code = kDcLuminance[s];
    EXPECT_EQ(derived->code_lengths[s], code.size());
    EXPECT_EQ(derived->codes[s], static_cast<uint32_t>(std::stoi(code, nullptr, 2)));
  }
  for (int s = 12; s < 256; ++s) EXPECT_EQ(derived->code_lengths[s], 0);
  // Rebuilt in place on the next call.
  c_derived_table *same = derived;
  jpeg_make_c_derived_tbl(&f.object, 1, 1, &derived);
  EXPECT_EQ(derived, same);
}

TEST(HuffmanTables, BogusTablesAreRefused) {
  struct Case {
    const char *name;
    bool is_dc;
    std::vector<int> counts;   // code_counts[1..]
    std::vector<int> symbols;
  } const cases[] = {
      {"three codes of length 1", false, {3}, {1, 2, 3}},
      {"all-ones code of length 2", false, {0, 4}, {1, 2, 3, 4}},
      {"a symbol twice", false, {0, 2}, {5, 5}},
      {"DC symbol above 15", true, {0, 2}, {3, 16}},
      {"more than 256 symbols", false, {0, 0, 0, 0, 0, 0, 0, 0, 200, 100}, {}},
  };
  for (const Case &k : cases) {
    ModuleFixture f;
    jpeg_huff_table *table = jpeg_alloc_huff_table(jcommon(&f.object));
    std::memset(table->code_counts, 0, sizeof table->code_counts);
    std::memset(table->symbols, 0, sizeof table->symbols);
    for (size_t i = 0; i < k.counts.size(); ++i)
      table->code_counts[i + 1] = static_cast<uint8_t>(k.counts[i]);
    for (size_t i = 0; i < k.symbols.size(); ++i)
      table->symbols[i] = static_cast<uint8_t>(k.symbols[i]);
    (k.is_dc ? f.object.dc_huff_tables : f.object.ac_huff_tables)[1] = table;
    c_derived_table *derived = nullptr;
    JPEG_EXPECT_ERROR(f.trap, jpeg_make_c_derived_tbl(&f.object, k.is_dc, 1, &derived),
                      ERR_BOGUS_HUFFMAN_TABLE_DEFINITION);
  }
  ModuleFixture f;
  c_derived_table *derived = nullptr;
  JPEG_EXPECT_ERROR(f.trap, jpeg_make_c_derived_tbl(&f.object, 1, 4, &derived),
                    ERR_HUFFMAN_TABLE_NOT_DEFINED);
  EXPECT_EQ(f.trap.params[0], 4);
}

// ---- Progressive scans ---------------------------------------------------------------
// AC table slot 0 gives symbol s the 9-bit code s (symbols 0..254), so that
// every end-of-band and run/size symbol has a code that is easy to spell.
std::string S(int symbol) { return Bits(static_cast<uint32_t>(symbol), 9); }

struct ProgressiveFixture : EncoderFixture {
  ProgressiveFixture(int Ss, int Se, int Ah, int Al, uint32_t restart_interval = 0) {
    object.progressive_frame = 1;
    object.Ss = Ss;
    object.Se = Se;
    object.Ah = Ah;
    object.Al = Al;
    object.restart_interval = restart_interval;
    jpeg_huff_table *ac = jpeg_alloc_huff_table(jcommon(&object));
    ac->code_counts[9] = 255;
    for (int i = 0; i < 255; ++i) ac->symbols[i] = static_cast<uint8_t>(i);
    object.ac_huff_tables[0] = ac;
  }
  // Block b's coefficients: (zigzag index, value) pairs, the rest 0.
  void Set(int b, const std::vector<std::pair<int, int>> &coefficients) {
    std::memset(blocks[b], 0, sizeof blocks[b]);
    for (const auto &c : coefficients) blocks[b][jpeg_natural_order[c.first]] = static_cast<jpeg_coef>(c.second);
  }
};

// The bytes of bit strings separated by restart markers RST0, RST1, ...
std::vector<uint8_t> WithRestarts(const std::vector<std::string> &intervals) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < intervals.size(); ++i) {
    if (i > 0) {
      out.push_back(0xFF);
      out.push_back(static_cast<uint8_t>(0xD0 + (i - 1) % 8));
    }
    const std::vector<uint8_t> part = Pack(intervals[i]);
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

TEST(ProgressiveHuffmanEncoder, ScanKindsCodeTheirBits) {
  using Block = std::vector<std::pair<int, int>>;
  struct Case {
    const char *name;
    int Ss, Se, Ah, Al;
    uint32_t restart_interval;
    std::vector<Block> blocks;           // one MCU each
    std::vector<std::string> intervals;  // the bits between restart markers
  };
  const std::string dc2 = kDcLuminance[2], dc3 = kDcLuminance[3];
  const std::vector<Case> cases = {
      {"DC first, Al 1: -3 >> 1 = -2, then 5 >> 1 = 2", 0, 0, 0, 1, 0,
       {{{0, -3}}, {{0, 5}}}, {dc2 + "01" + dc3 + "100"}},
      {"DC first: the prediction restarts at every marker", 0, 0, 0, 0, 1,
       {{{0, 4}}, {{0, 4}}, {{0, 4}}}, {dc3 + "100", dc3 + "100", dc3 + "100"}},
      {"AC first, Al 1: +-1 count as zero, -3 is magnitude 1 with bit 0", 1, 63, 0, 1, 0,
       {{{1, 1}, {2, -1}, {3, -3}}}, {S(0x21) + "0" + S(0x00)}},
      {"AC first: a run of one block is symbol 0x00 without bits", 1, 63, 0, 0, 0,
       {{}}, {S(0x00)}},
      {"AC first: a run of 5 blocks is symbol 0x20 with bits 01", 1, 63, 0, 0, 0,
       {{}, {}, {}, {}, {}}, {S(0x20) + "01"}},
      {"AC first: the run ends before the next non-zero coefficient", 1, 63, 0, 0, 0,
       {{}, {}, {{1, 4}}}, {S(0x10) + "0" + S(0x03) + "100" + S(0x00)}},
      {"AC first: 17 zeros write one ZRL, then run 1", 1, 63, 0, 0, 0,
       {{{18, 1}}}, {S(0xF0) + S(0x11) + "1" + S(0x00)}},
      {"AC first: a non-zero last coefficient of the band ends no run", 1, 5, 0, 0, 0,
       {{{5, -2}}}, {S(0x42) + "01"}},
      {"AC first: a restart ends the run", 1, 63, 0, 0, 2,
       {{}, {}, {}, {{2, 1}}}, {S(0x10) + "0", S(0x00) + S(0x11) + "1" + S(0x00)}},
      {"DC refinement: bit Al of each DC, no code", 0, 0, 2, 1, 0,
       {{{0, -3}}, {{0, 6}}, {{0, 2}}}, {"011"}},
      {"AC refinement: correction bits wait for the run and follow its symbol", 1, 63, 1, 0, 0,
       {{{1, 3}, {2, 2}}, {}}, {S(0x10) + "0" + "10"}},
      {"AC refinement: a new coefficient: run, sign, then the bits buffered before it", 1, 63, 1,
       0, 0, {{{1, 2}, {3, -1}}}, {S(0x11) + "0" + "0" + S(0x00)}},
      {"AC refinement: zeros after the last new coefficient join the run, no ZRL", 1, 63, 1, 0,
       0, {{{1, 1}, {20, 3}}}, {S(0x01) + "1" + S(0x00) + "1"}},
      {"AC refinement: a ZRL before the last new coefficient writes the bits before it", 1, 63, 1,
       0, 0, {{{1, 3}, {20, 1}}}, {S(0xF0) + "1" + S(0x21) + "1" + S(0x00)}},
      {"AC refinement: a restart writes the run and its correction bits, then the marker", 1, 63,
       1, 0, 1, {{{1, 3}}, {{1, -2}}}, {S(0x00) + "1", S(0x00) + "0"}},
      {"AC refinement, Al 1: magnitudes are shifted before the test", 1, 63, 2, 1, 0,
       {{{1, 3}, {2, -5}, {4, 7}}}, {S(0x01) + "1" + S(0x00) + "01"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ProgressiveFixture f(c.Ss, c.Se, c.Ah, c.Al, c.restart_interval);
    f.Start();
    for (size_t b = 0; b < c.blocks.size(); ++b) {
      f.Set(0, c.blocks[b]);
      ASSERT_TRUE(f.Encode(0));
    }
    f.Finish();
    EXPECT_EQ(f.destination.Written(), WithRestarts(c.intervals));
  }
}

TEST(ProgressiveHuffmanEncoder, RunsAreForcedOutAt32767BlocksAndAtTheCorrectionBufferLimit) {
  // 32767 empty blocks make the longest run (symbol 0xE0, 14 bits); three
  // more start another.
  ProgressiveFixture first(1, 63, 0, 0);
  first.Start();
  for (int b = 0; b < 32767 + 3; ++b) ASSERT_TRUE(first.Encode(0));
  first.Finish();
  EXPECT_EQ(first.destination.Written(), Pack(S(0xE0) + std::string(14, '1') + S(0x10) + "1"));

  // Blocks of 63 correction bits each: after 14 (882 bits) the run waits,
  // the 15th (945 > 937) forces it out, so that the next block's bits still
  // fit the 1000-byte buffer.
  std::string corrections;
  for (int k = 1; k <= 63; ++k) corrections += (k % 3 == 0) ? '1' : '0';
  for (const int blocks : {14, 15, 16}) {
    ProgressiveFixture f(1, 63, 1, 0);
    f.Start();
    std::vector<std::pair<int, int>> values;
    for (int k = 1; k <= 63; ++k) values.emplace_back(k, (k % 3 == 0) ? -3 : 2);
    f.Set(0, values);
    for (int b = 0; b < blocks; ++b) ASSERT_TRUE(f.Encode(0));
    const size_t before_finish = f.destination.Written().size();
    f.Finish();
    std::string want;
    if (blocks == 14) {
      EXPECT_EQ(before_finish, 0u);
      want = S(0x30) + "110" + Repeat(corrections, 14);
    } else {
      want = S(0x30) + "111" + Repeat(corrections, 15);
      if (blocks == 16) want += S(0x00) + corrections;
    }
    EXPECT_EQ(f.destination.Written(), Pack(want)) << blocks << " blocks";
  }
  // The limit itself: 937 waiting bits keep the run, 938 force it out.
  for (const int last : {55, 56}) {
    ProgressiveFixture f(1, 63, 1, 0);
    f.Start();
    std::vector<std::pair<int, int>> values;
    for (int k = 1; k <= 63; ++k) values.emplace_back(k, 2);
    f.Set(0, values);
    for (int b = 0; b < 14; ++b) ASSERT_TRUE(f.Encode(0));
    values.resize(static_cast<size_t>(last));
    f.Set(0, values);
    ASSERT_TRUE(f.Encode(0));
    EXPECT_EQ(f.destination.Written().empty(), last == 55) << 882 + last << " bits";
    f.Finish();
    EXPECT_EQ(f.destination.Written(), Pack(S(0x30) + "111" + std::string(882 + last, '0')));
  }
}

TEST(ProgressiveHuffmanEncoder, GatheringCountsEverySymbolAndWritesNothing) {
  // An AC first scan: the pending run is counted at the end of the pass, so
  // the table made from the statistics has its symbol.
  ProgressiveFixture f(1, 63, 0, 0, 2);
  f.object.ac_huff_tables[0] = nullptr;
  f.Start(true);
  f.Set(0, {{3, 6}});
  ASSERT_TRUE(f.Encode(0));
  f.Set(0, {});
  // Runs of 2 end at the restarts before the 3rd and the 5th MCU, and a run
  // of 1 at the end of the pass.
  for (int b = 0; b < 4; ++b) ASSERT_TRUE(f.Encode(0));
  f.Finish();
  EXPECT_TRUE(f.destination.Written().empty());
  ASSERT_NE(f.object.ac_huff_tables[0], nullptr);
  const jpeg_huff_table *table = f.object.ac_huff_tables[0];
  int listed = 0;
  for (int l = 1; l <= 16; ++l) listed += table->code_counts[l];
  const std::vector<int> symbols(table->symbols, table->symbols + listed);
  EXPECT_EQ(symbols, (std::vector<int>{0x10, 0x00, 0x23}));
  // The writing pass codes the same scan with it.
  f.Start(false);
  f.Set(0, {{3, 6}});
  ASSERT_TRUE(f.Encode(0));
  f.Set(0, {});
  for (int b = 0; b < 4; ++b) ASSERT_TRUE(f.Encode(0));
  JPEG_EXPECT_NO_ERROR(f.trap, f.Finish());
  const std::vector<uint8_t> written = f.destination.Written();
  int markers = 0;
  for (size_t i = 0; i + 1 < written.size(); ++i)
    markers += written[i] == 0xFF && (written[i + 1] & 0xF8) == 0xD0;
  EXPECT_EQ(markers, 2);

  // A DC first scan counts the categories, a refinement scan needs no table.
  ProgressiveFixture dc(0, 0, 0, 0);
  dc.Start(true);
  dc.Set(0, {{0, 9}});
  ASSERT_TRUE(dc.Encode(0));
  dc.Finish();
  EXPECT_EQ(dc.object.dc_huff_tables[0]->symbols[0], 4);
  ProgressiveFixture refine(1, 63, 1, 0);
  refine.Start(true);
  refine.Set(0, {{1, 1}, {2, 3}});
  ASSERT_TRUE(refine.Encode(0));
  refine.Finish();
  EXPECT_TRUE(refine.destination.Written().empty());
}

TEST(ProgressiveHuffmanEncoder, CoefficientRangeLimitsOfTheFirstScans) {
  const int dc_limit = (1 << (coef_magnitude_bits + 1)) - 1;
  const int ac_limit = (1 << coef_magnitude_bits) - 1;
  struct Case {
    int Ss, Al, value;
    bool ok;
  };
  std::vector<Case> cases = {
      {1, 0, ac_limit, true},       {1, 0, -ac_limit, true},
      {1, 0, ac_limit + 1, false},  {1, 0, -ac_limit - 1, false},
      {1, 1, 2 * ac_limit + 1, true},  // shifted into range
  };
  if (dc_limit <= 32767) {
    cases.push_back({0, 0, dc_limit, true});
    cases.push_back({0, 0, dc_limit + 1, false});
    cases.push_back({0, 1, dc_limit + 1, true});
  } else {
    cases.push_back({0, 0, 32767, true});
    cases.push_back({0, 0, -32768, false});  // a difference of 2^15
  }
  for (const Case &c : cases) {
    ProgressiveFixture f(c.Ss, c.Ss == 0 ? 0 : 63, 0, c.Al);
    f.Start(true);  // statistics: every category counts, with or without a code
    f.Set(0, {{c.Ss == 0 ? 0 : 5, c.value}});
    if (c.ok) {
      JPEG_EXPECT_NO_ERROR(f.trap, f.Encode(0));
    } else {
      JPEG_EXPECT_ERROR(f.trap, f.Encode(0), ERR_DCT_COEFFICIENT_RANGE);
    }
  }
}

TEST(ProgressiveHuffmanEncoder, ARefusedBufferIsAnError) {
  struct Case {
    int Ss, Se, Ah, Al;
    bool at_finish;  // the bytes leave only when the pass ends
  };
  const Case cases[] = {{0, 0, 0, 0, false}, {1, 63, 0, 0, false}, {0, 0, 1, 0, true},
                        {1, 63, 1, 0, true}};
  for (const Case &c : cases) {
    ProgressiveFixture f(c.Ss, c.Se, c.Ah, c.Al);
    f.destination.buffer.resize(1);
    f.destination.pub.next_byte = f.destination.buffer.data();
    f.destination.pub.bytes_free = 1;
    f.destination.refuse_every = 1;
    f.Start();
    f.Set(0, {{0, 1000}, {1, 200}, {2, 3}});
    if (c.at_finish) {
      ASSERT_TRUE(f.Encode(0));
      JPEG_EXPECT_ERROR(f.trap, f.Finish(), ERR_SUSPENSION_NOT_ALLOWED);
    } else {
      JPEG_EXPECT_ERROR(f.trap, f.Encode(0), ERR_SUSPENSION_NOT_ALLOWED);
    }
  }
}

}  // namespace
