// Operations on either object (abort, destroy, table allocation, standard
// Huffman tables) and the arithmetic coder's state table.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "dctcodec_internal.h"
#include "jpeg_test_support.h"

namespace {

// Zeroed object wired to an error trap. The destructor runs jpeg_destroy on whatever state the
// test leaves, including an object that never got a manager or was already destroyed, so the
// Destroy and Abort tests lean on that too. The trap is still alive at that point, because members
// go only after the destructor body.
template <typename Object>
class ObjectFixture {
 public:
  ObjectFixture() {
    // Must come before the error manager is set, since it clears every field. It also leaves
    // memory_manager null until MakeManager runs and is_decompress at 0, so decompression tests
    // set that flag themselves.
    std::memset(&object, 0, sizeof object);
    object.error_manager = &trap.errors;
  }
  ~ObjectFixture() { jpeg_destroy(jcommon(&object)); }
  void MakeManager(int state) {
    object.state = state;
    jinit_memory_mgr(jcommon(&object));
  }
  // Views the public manager as the full record to reach the pool lists and the release hook. The
  // cast relies on the public part standing at the start of the record, and needs MakeManager
  // first.
  memory_manager_record *record() {
    return reinterpret_cast<memory_manager_record *>(object.memory_manager);
  }
  JpegErrorTrap trap;
  Object object;
};

TEST(Abort, WithoutManagerChangesNothing) {
  ObjectFixture<jpeg_compress_object> f;
  // A scanning state is used because a reset to idle would then be visible.
  f.object.state = state_compress_scanning;
  jpeg_abort(jcommon(&f.object));
  EXPECT_EQ(f.object.state, state_compress_scanning);
}

TEST(Abort, CompressionObjectBackToIdleWithImagePoolFreed) {
  ObjectFixture<jpeg_compress_object> f;
  f.MakeManager(state_compress_scanning);
  // One block that must outlive the abort, then a small and a large one in the image pool, so that
  // both kinds of list are seen to be emptied.
  void *kept = f.object.memory_manager->alloc_small(jcommon(&f.object), object_pool, 40);
  f.object.memory_manager->alloc_small(jcommon(&f.object), image_pool, 40);
  f.object.memory_manager->alloc_large(jcommon(&f.object), image_pool, 4000);
  jpeg_abort(jcommon(&f.object));
  EXPECT_EQ(f.object.state, state_compress_idle);
  EXPECT_EQ(f.record()->small_pools[image_pool], nullptr);
  EXPECT_EQ(f.record()->large_blocks[image_pool], nullptr);
  EXPECT_NE(f.record()->small_pools[object_pool], nullptr);
  std::memset(kept, 1, 40);  // object_pool memory is still ours
}

TEST(Abort, DecompressionObjectForgetsItsSavedMarkers) {
  ObjectFixture<jpeg_decompress_object> f;
  f.object.is_decompress = 1;
  f.MakeManager(state_decompress_rows);
  // The marker lives in the image pool, which the abort frees, so a pointer left in place would
  // dangle.
  f.object.saved_markers = static_cast<jpeg_saved_marker *>(
      f.object.memory_manager->alloc_small(jcommon(&f.object), image_pool, sizeof(jpeg_saved_marker)));
  jpeg_abort(jcommon(&f.object));
  EXPECT_EQ(f.object.state, state_decompress_created);
  EXPECT_EQ(f.object.saved_markers, nullptr);
}

// The hook is a plain function pointer and can carry no state, hence a global count. The test
// using it resets it first.
int g_releases = 0;
void CountRelease(jpeg_common_object *) { ++g_releases; }

TEST(Abort, AbortAndDestroyLetADestinationReleaseItsOwnMemory) {
  ObjectFixture<jpeg_compress_object> f;
  f.MakeManager(state_compress_scanning);
  g_releases = 0;
  // Set after MakeManager, because the record does not exist earlier. The count is cumulative: 1
  // after the abort, then 2 after the destroy, which shows that the abort leaves the hook
  // installed.
  f.record()->release_outside_pools = CountRelease;
  jpeg_abort(jcommon(&f.object));
  EXPECT_EQ(g_releases, 1);
  jpeg_destroy(jcommon(&f.object));
  EXPECT_EQ(g_releases, 2);
}

TEST(Destroy, TwiceIsSafe) {
  ObjectFixture<jpeg_compress_object> f;
  f.MakeManager(state_compress_idle);
  f.object.memory_manager->alloc_large(jcommon(&f.object), object_pool, 100);
  jpeg_destroy(jcommon(&f.object));
  EXPECT_EQ(f.object.memory_manager, nullptr);
  EXPECT_EQ(f.object.state, state_destroyed);
  // Overwrites the state left by the first call, so the last check passes only if the second call
  // sets it again even with a null manager.
  f.object.state = 55;
  jpeg_destroy(jcommon(&f.object));
  EXPECT_EQ(f.object.memory_manager, nullptr);
  EXPECT_EQ(f.object.state, state_destroyed);
}

TEST(TableAllocation, TablesComeFromObjectPoolNotWritten) {
  ObjectFixture<jpeg_compress_object> f;
  f.MakeManager(state_compress_idle);
  jpeg_quant_table *q = jpeg_alloc_quant_table(jcommon(&f.object));
  jpeg_huff_table *h = jpeg_alloc_huff_table(jcommon(&f.object));
  EXPECT_FALSE(q->already_written);
  EXPECT_FALSE(h->already_written);
  EXPECT_EQ(f.record()->small_pools[image_pool], nullptr);
  jpeg_abort(jcommon(&f.object));  // object_pool survives the image
  // Writing the highest entry of each table touches the far end of its memory, which a memory
  // checker would report had the abort freed it.
  q->values[63] = 7;
  h->symbols[255] = 7;
}

// code_counts is indexed by code length, 1 to 16, so entry 0 is left out. The sum is also the
// number of leading entries of symbols that are in use.
int SymbolCount(const jpeg_huff_table *table) {
  int count = 0;
  for (int length = 1; length <= 16; ++length) count += table->code_counts[length];
  return count;
}

// Canonical code of the symbol at position index (T.81 Annex C), with its length.
void CanonicalCode(const jpeg_huff_table *table, int index, unsigned *code, int *length) {
  // Codes of one length are consecutive, and each step to the next length appends a zero bit. With
  // one code of length 2 and five of length 3, the first is 00, next becomes 1 and shifts to 010,
  // the five run up to 110, and next (7) shifts to 1110 for length 4. An index past the last
  // symbol gives length 0 and leaves the code untouched.
  unsigned next = 0;
  int position = 0;
  for (int l = 1; l <= 16; ++l) {
    for (int i = 0; i < table->code_counts[l]; ++i, ++position, ++next) {
      if (position == index) {
        *code = next;
        *length = l;
        return;
      }
    }
    next <<= 1;
  }
  *length = 0;
}

// Searches only the entries in use, so stale bytes behind them cannot match. Returns -1 when the
// symbol is absent.
int IndexOf(const jpeg_huff_table *table, int symbol) {
  for (int i = 0; i < SymbolCount(table); ++i)
    if (table->symbols[i] == symbol) return i;
  return -1;
}

TEST(StdHuffTable, FillsTheSlotsOfTheObjectsKind) {
  ObjectFixture<jpeg_compress_object> f;
  f.MakeManager(state_compress_idle);
  jpeg_common_object *common = jcommon(&f.object);
  // A DC table has the 12 categories 0 to 11. An AC table has 16 runs x 10 sizes plus EOB and ZRL,
  // which makes 162.
  struct Case {
    bool is_dc;
    int index, symbols;
  } const cases[] = {{true, 0, 12}, {true, 1, 12}, {false, 0, 162}, {false, 1, 162}};
  for (const Case &c : cases) {
    jpeg_huff_table *table = nullptr;
    JPEG_EXPECT_NO_ERROR(f.trap, table = jpeg_std_huff_table(common, c.is_dc, c.index));
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table, (c.is_dc ? f.object.dc_huff_tables : f.object.ac_huff_tables)[c.index]);
    EXPECT_EQ(SymbolCount(table), c.symbols);
    EXPECT_EQ(table->code_counts[0], 0);
    EXPECT_FALSE(table->already_written);
  }
  // The object was zeroed and only indexes 0 and 1 were requested, so slot 2 must still be null.
  EXPECT_EQ(f.object.dc_huff_tables[2], nullptr);
}

TEST(StdHuffTable, RefillsAnExistingTableInPlace) {
  ObjectFixture<jpeg_compress_object> f;
  f.MakeManager(state_compress_idle);
  jpeg_common_object *common = jcommon(&f.object);
  jpeg_huff_table *first = jpeg_std_huff_table(common, 0, 1);
  // Spoils both the flag and the first symbol, so the checks below tell a real refill from a mere
  // return of the existing table. The AC table in slot 1 starts with EOB, 0x00.
  first->already_written = 1;
  first->symbols[0] = 0x99;
  jpeg_huff_table *again = jpeg_std_huff_table(common, 0, 1);
  EXPECT_EQ(again, first);
  EXPECT_FALSE(again->already_written);
  EXPECT_EQ(again->symbols[0], 0x00);
}

TEST(StdHuffTable, DecompressionObjectUsesItsOwnSlots) {
  ObjectFixture<jpeg_decompress_object> f;
  f.object.is_decompress = 1;
  f.MakeManager(state_decompress_created);
  jpeg_huff_table *table = jpeg_std_huff_table(jcommon(&f.object), 1, 0);
  EXPECT_EQ(f.object.dc_huff_tables[0], table);
  EXPECT_EQ(SymbolCount(table), 12);
}

TEST(StdHuffTable, OtherIndexesAreNotDefined) {
  ObjectFixture<jpeg_compress_object> f;
  f.MakeManager(state_compress_idle);
  // The trap and object are reused after each error, and the first message parameter must carry
  // the rejected index.
  for (int index : {2, 3, -1, 16}) {
    JPEG_EXPECT_ERROR(f.trap, jpeg_std_huff_table(jcommon(&f.object), 1, index),
                      ERR_HUFFMAN_TABLE_NOT_DEFINED);
    EXPECT_EQ(f.trap.params[0], index);
  }
}

TEST(StdHuffTable, AnnexKCodes) {
  ObjectFixture<jpeg_compress_object> f;
  f.MakeManager(state_compress_idle);
  jpeg_common_object *common = jcommon(&f.object);
  struct Case {
    bool is_dc;
    int index, symbol;
    unsigned code;
    int length;
  } const cases[] = {
      {true, 0, 0, 0x0, 2},        // DC luminance category 0: 00
      {true, 0, 11, 0x1FE, 9},     // category 11: 111111110
      {true, 1, 0, 0x0, 2},        // DC chrominance category 0: 00
      {true, 1, 11, 0x7FE, 11},    // category 11: 11111111110
      {false, 0, 0x00, 0xA, 4},    // AC luminance EOB: 1010
      {false, 0, 0xF0, 0x7F9, 11}, // ZRL: 11111111001
      {false, 0, 0x01, 0x0, 2},    // 0/1: 00
      {false, 0, 0xFA, 0xFFFE, 16},
      {false, 1, 0x00, 0x0, 2},    // AC chrominance EOB: 00
      {false, 1, 0xF0, 0x3FA, 10}, // ZRL: 1111111010
      {false, 1, 0xFA, 0xFFFE, 16},
  };
  for (const Case &c : cases) {
    const jpeg_huff_table *table = jpeg_std_huff_table(common, c.is_dc, c.index);
    unsigned code = 0;
    int length = 0;
    const int position = IndexOf(table, c.symbol);
    // Stops here on -1, which CanonicalCode would never reach as a position.
    ASSERT_GE(position, 0);
    CanonicalCode(table, position, &code, &length);
    EXPECT_EQ(length, c.length) << c.is_dc << c.index << " symbol " << c.symbol;
    EXPECT_EQ(code, c.code) << c.is_dc << c.index << " symbol " << c.symbol;
  }
  // Each AC table holds EOB, ZRL and every run/size pair with size 1..10.
  for (int index = 0; index < 2; ++index) {
    const jpeg_huff_table *table = jpeg_std_huff_table(common, 0, index);
    // The set drops duplicates. A size of 162, with the 160 pairs, EOB and ZRL all found below,
    // leaves no room for any other symbol. A pair is packed as run in the high four bits and size
    // in the low four: run 15, size 10 is 0xFA.
    std::set<int> symbols(table->symbols, table->symbols + SymbolCount(table));
    EXPECT_EQ(symbols.size(), 162u);
    for (int run = 0; run < 16; ++run)
      for (int size = 1; size <= 10; ++size) EXPECT_TRUE(symbols.count(run << 4 | size));
    EXPECT_TRUE(symbols.count(0x00));
    EXPECT_TRUE(symbols.count(0xF0));
  }
}

TEST(ArithmeticStates, PackingAndKnownEntries) {
  // An entry packs Qe from bit 16 up, the next state after an MPS in bits 8 to 15, the switch flag
  // in bit 7 and the next state after an LPS in bits 0 to 6. State 0 is therefore 0x5A1D0181:
  // 0x5A1D, 1, flag set, 1.
  struct Case {
    int index;
    unsigned qe, next_mps, next_lps;
    bool switch_mps;
  } const cases[] = {{0, 0x5a1d, 1, 1, true},    {1, 0x2586, 2, 14, false},
                     {13, 0x0001, 13, 12, false}, {14, 0x5a7f, 15, 15, true},
                     {35, 0x002c, 9, 33, false},  {112, 0x59eb, 111, 112, true},
                     {113, 0x5a1d, 113, 113, false}};
  for (const Case &c : cases) {
    const unsigned long entry = static_cast<unsigned long>(jpeg_aritab[c.index]);
    EXPECT_EQ(entry >> 16, c.qe) << c.index;
    EXPECT_EQ((entry >> 8) & 0xFF, c.next_mps) << c.index;
    EXPECT_EQ((entry >> 7) & 1, c.switch_mps ? 1u : 0u) << c.index;
    EXPECT_EQ(entry & 0x7F, c.next_lps) << c.index;
  }
  // Every state: Qe below one half of the interval, successors in the table,
  // and the MPS switches exactly where T.81 has it.
  const std::set<int> switching = {0, 14, 36, 64, 80, 88, 95, 105, 110, 112};
  // The table has 114 states, 0 to 113. The seven-bit LPS field could hold up to 127, so its bound
  // has to be checked as well.
  for (int i = 0; i < 114; ++i) {
    const unsigned long entry = static_cast<unsigned long>(jpeg_aritab[i]);
    EXPECT_LT(entry >> 16, 0x8000u);
    EXPECT_LE((entry >> 8) & 0xFF, 113u);
    EXPECT_LE(entry & 0x7F, 113u);
    EXPECT_EQ(((entry >> 7) & 1) != 0, switching.count(i) != 0) << i;
  }
}

}  // namespace
