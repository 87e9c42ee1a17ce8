// The memory manager: pools, small and large blocks, two-dimensional arrays,
// virtual arrays under JPEGMEM, and the checks that keep every size from
// wrapping. Objects are made by hand here: the manager needs only the common
// fields.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "dctcodec_internal.h"
#include "jpeg_test_support.h"

namespace {

// Fixture for a memory manager on a bare object. Create builds the manager, the tests drive it
// through its function pointers, and record() looks at the private counters and lists behind it.
// Errors land in trap_, so a refused call can be checked and the test goes on with the same
// manager. TearDown destroys the object whether or not the test already did.
class MemoryTest : public ::testing::Test {
 protected:
  // Clears any JPEGMEM inherited from the shell; the byte counts and realize tests below assume no
  // limit unless they set one.
  void SetUp() override { unsetenv("JPEGMEM"); }
  void TearDown() override {
    jpeg_destroy(jcommon(&object_));
    unsetenv("JPEGMEM");
  }
  // A fresh manager on the object (JPEGMEM as it is now).
  void Create() {
    // Wipes the manager pointer as well, so a manager from an earlier Create must be destroyed
    // first or its memory is lost.
    std::memset(&object_, 0, sizeof object_);
    // Set before jinit_memory_mgr, which reports its own failures through the object's error
    // manager.
    object_.error_manager = &trap_.errors;
    object_.state = state_compress_idle;
    JPEG_EXPECT_NO_ERROR(trap_, jinit_memory_mgr(common()));
  }
  jpeg_common_object *common() { return jcommon(&object_); }
  jpeg_memory_manager *memory() { return object_.memory_manager; }
  // The cast relies on the public manager struct standing at the very start of
  // memory_manager_record.
  memory_manager_record *record() {
    return reinterpret_cast<memory_manager_record *>(object_.memory_manager);
  }

  JpegErrorTrap trap_;
  jpeg_compress_object object_{};
};

TEST_F(MemoryTest, JpegmemSetsTheLimit) {
  // The number counts thousands of bytes, and an m or M right after it multiplies by 1000 again:
  // "5m" is 5 x 1000 x 1000 = 5000000. The expected values near LONG_MAX need a 64-bit long:
  // 9223372036854775 x 1000 still fits, one more does not.
  struct Case {
    const char *value;
    long limit;
  } const cases[] = {
      {nullptr, 0},
      {"500", 500000},
      {"5m", 5000000},
      {"5M", 5000000},
      {"5k", 5000},     // any other character: thousands
      {" 12", 12000},   // leading blanks are skipped as by %ld
      {"abc", 0},       // no number: the default
      {"", 0},
      {"-1", -1000},
      {"0", 0},
      {"99999999999999999999", LONG_MAX},  // saturates instead of overflowing
      {"9223372036854775807m", LONG_MAX},
      {"9223372036854776", LONG_MAX},      // x 1000 would overflow
      {"9223372036854775", 9223372036854775000L},
      {"-99999999999999999999", LONG_MIN},
  };
  for (const Case &c : cases) {
    if (c.value == nullptr)
      unsetenv("JPEGMEM");
    else
      setenv("JPEGMEM", c.value, 1);
    // JPEGMEM is read while the manager is being created, so the variable has to be in place
    // before this call.
    Create();
    ASSERT_NE(memory(), nullptr);
    EXPECT_EQ(memory()->memory_limit, c.limit) << (c.value ? c.value : "(unset)");
    // The variable moves only the total limit; the ceiling for one chunk stays the same in every
    // case.
    EXPECT_EQ(memory()->max_chunk_size, 1000000000L);
    // Needed in each round, because the next Create zeroes the object and would drop the pointer
    // to this manager.
    jpeg_destroy(common());
  }
}

TEST_F(MemoryTest, ManagerStartsEmptyAndCountsItsRecord) {
  Create();
  // The record's own size is part of the total, which is why the other tests measure from a base
  // taken after Create.
  EXPECT_EQ(record()->bytes_allocated, static_cast<int64_t>(sizeof(memory_manager_record)));
  for (int pool = 0; pool < 2; ++pool) {
    EXPECT_EQ(record()->small_pools[pool], nullptr);
    EXPECT_EQ(record()->large_blocks[pool], nullptr);
  }
  // The byte sums in the tests below use 24 for this header. The largest request is 1000000000 -
  // 24 = 999999976, so with its header a block exactly reaches max_chunk_size, and it is a
  // multiple of 8.
  EXPECT_EQ(sizeof(pool_header), 24u);
  EXPECT_EQ(jpeg_largest_request, 999999976u);
}

TEST_F(MemoryTest, SmallRequestsShareBlocksWithSlop) {
  Create();
  const int64_t base = record()->bytes_allocated;
  char *a = static_cast<char *>(memory()->alloc_small(common(), image_pool, 1));
  // One system block of header + 8 + 16000 bytes.
  EXPECT_EQ(record()->bytes_allocated, base + 24 + 8 + 16000);
  // Served from the slop of the first block, so the total below must not move.
  char *b = static_cast<char *>(memory()->alloc_small(common(), image_pool, 1));
  EXPECT_EQ(b - a, 8);  // 1 byte takes 8
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 8, 0u);
  EXPECT_EQ(record()->bytes_allocated, base + 24 + 8 + 16000);
  // More than is left: a second block with the later slop (5000).
  memory()->alloc_small(common(), image_pool, 16000);
  // After two 8-byte pieces the first block has 16000 - 8 = 15992 bytes left, 8 too few for this
  // request.
  EXPECT_EQ(record()->bytes_allocated, base + 24 + 8 + 16000 + 24 + 16000 + 5000);
  // object_pool: first block slop 1600, later ones 0.
  memory()->alloc_small(common(), object_pool, 100);
  // 100 bytes round up to 104. Pools never share blocks, so the space still free in image_pool's
  // second block is not used for this.
  EXPECT_EQ(record()->bytes_allocated, base + 24 + 8 + 16000 + 24 + 16000 + 5000 + 24 + 104 + 1600);
  memory()->free_pool(common(), image_pool);
  // Both image_pool blocks are gone from the count, while the object_pool block stays.
  EXPECT_EQ(record()->bytes_allocated, base + 24 + 104 + 1600);
  EXPECT_EQ(record()->small_pools[image_pool], nullptr);
}

TEST_F(MemoryTest, RequestSizeLimits) {
  Create();
  const size_t largest = jpeg_largest_request;
  // The limit has to be tested before rounding up to 8: SIZE_MAX rounded first would wrap to 0 and
  // look like a tiny request.
  JPEG_EXPECT_ERROR(trap_, memory()->alloc_small(common(), image_pool, largest + 1),
                    ERR_INSUFFICIENT_MEMORY);
  // The first parameter tells which check refused: 1 from alloc_small, 3 from alloc_large.
  EXPECT_EQ(trap_.params[0], 1);
  JPEG_EXPECT_ERROR(trap_, memory()->alloc_small(common(), image_pool, SIZE_MAX),
                    ERR_INSUFFICIENT_MEMORY);
  EXPECT_EQ(trap_.params[0], 1);
  JPEG_EXPECT_ERROR(trap_, memory()->alloc_large(common(), image_pool, largest + 1),
                    ERR_INSUFFICIENT_MEMORY);
  EXPECT_EQ(trap_.params[0], 3);
  JPEG_EXPECT_ERROR(trap_, memory()->alloc_large(common(), image_pool, SIZE_MAX),
                    ERR_INSUFFICIENT_MEMORY);
  EXPECT_EQ(trap_.params[0], 3);
  // Exactly the largest request is accepted (with no slop).
  JPEG_EXPECT_NO_ERROR(trap_, memory()->alloc_small(common(), image_pool, largest));
  // Slop on top of this request would pass the chunk ceiling, so it is cut to nothing and the
  // block is full at once.
  EXPECT_EQ(record()->small_pools[image_pool]->free_bytes, 0u);
  memory()->free_pool(common(), image_pool);
}

TEST_F(MemoryTest, PoolCodesAreChecked) {
  Create();
  // Valid codes are 0 and 1; -1 tests the lower bound and 2 is the first index past the pool
  // arrays.
  for (int pool : {-1, 2, 7}) {
    JPEG_EXPECT_ERROR(trap_, memory()->alloc_small(common(), pool, 8), ERR_INVALID_MEMORY_POOL);
    EXPECT_EQ(trap_.params[0], pool);
    JPEG_EXPECT_ERROR(trap_, memory()->alloc_large(common(), pool, 8), ERR_INVALID_MEMORY_POOL);
    JPEG_EXPECT_ERROR(trap_, memory()->free_pool(common(), pool), ERR_INVALID_MEMORY_POOL);
    EXPECT_EQ(trap_.params[0], pool);
  }
  // Virtual arrays may live only in image_pool, so even the otherwise valid object_pool, code 0,
  // is refused.
  JPEG_EXPECT_ERROR(trap_, memory()->request_virt_sarray(common(), object_pool, 1, 10, 10, 1),
                    ERR_INVALID_MEMORY_POOL);
  EXPECT_EQ(trap_.params[0], 0);
  JPEG_EXPECT_ERROR(trap_, memory()->request_virt_barray(common(), object_pool, 1, 10, 10, 1),
                    ERR_INVALID_MEMORY_POOL);
}

TEST_F(MemoryTest, LargeBlocksAreCountedAndFreed) {
  Create();
  const int64_t base = record()->bytes_allocated;
  void *p = memory()->alloc_large(common(), object_pool, 1001);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
  // Large blocks carry no slop: 1001 rounds up to 1008, plus the 24-byte header.
  EXPECT_EQ(record()->bytes_allocated, base + 24 + 1008);
  EXPECT_EQ(record()->large_blocks[object_pool]->used_bytes, 1008u);
  // A second block, so that free_pool has to follow the list and not just drop its head.
  memory()->alloc_large(common(), object_pool, 8);
  memory()->free_pool(common(), object_pool);
  EXPECT_EQ(record()->bytes_allocated, base);
  EXPECT_EQ(record()->large_blocks[object_pool], nullptr);
}

TEST_F(MemoryTest, SampleAndBlockArrays) {
  Create();
  jpeg_sample_array rows = memory()->alloc_sarray(common(), image_pool, 33, 5);
  EXPECT_EQ(record()->last_chunk_rows, 5u);
  for (uint32_t r = 0; r < 5; ++r) {
    for (uint32_t c = 0; c < 33; ++c) rows[r][c] = static_cast<jpeg_sample>(r + c);
    // Rows are not padded to a multiple of 8; code that steps through a chunk can rely on a stride
    // of exactly the width.
    if (r > 0) EXPECT_EQ(rows[r] - rows[r - 1], 33);  // one chunk, consecutive rows
  }
  jpeg_block_array blocks = memory()->alloc_barray(common(), image_pool, 3, 4);
  for (uint32_t r = 0; r < 4; ++r) {
    // The last coefficient of the last block in the row, so a row made too short would be overrun
    // or overwritten by its neighbour.
    blocks[r][2][63] = static_cast<jpeg_coef>(r);
    if (r > 0)
      EXPECT_EQ(reinterpret_cast<char *>(blocks[r]) - reinterpret_cast<char *>(blocks[r - 1]),
                3 * 128);
  }
  // Rows wider than the largest request cannot be made.
  const uint32_t too_wide = static_cast<uint32_t>(jpeg_largest_request / sizeof(jpeg_sample) + 1);
  JPEG_EXPECT_ERROR(trap_, memory()->alloc_sarray(common(), image_pool, too_wide, 1),
                    ERR_IMAGE_TOO_WIDE);
  // 7812500 blocks of 128 bytes make 1000000000, just over 999999976; one block fewer would fit.
  JPEG_EXPECT_ERROR(trap_, memory()->alloc_barray(common(), image_pool, 7812500, 1),
                    ERR_IMAGE_TOO_WIDE);
  // 2^32 - 1 row pointers do not fit one request (they would wrap a 32-bit size).
  JPEG_EXPECT_ERROR(trap_, memory()->alloc_sarray(common(), image_pool, 1, 0xFFFFFFFFu),
                    ERR_INSUFFICIENT_MEMORY);
  // Code 1 shows that the table of row pointers comes from alloc_small and failed there, before
  // any samples were asked for.
  EXPECT_EQ(trap_.params[0], 1);
  // Rows of no samples are not too wide, with or without rows.
  JPEG_EXPECT_NO_ERROR(trap_, memory()->alloc_sarray(common(), image_pool, 0, 0));
  JPEG_EXPECT_NO_ERROR(trap_, memory()->alloc_barray(common(), image_pool, 0, 0));
  // With a width of 0 the row takes no bytes, so a rows-per-chunk figure found by dividing by the
  // row size would divide by zero.
  JPEG_EXPECT_NO_ERROR(trap_, memory()->alloc_sarray(common(), image_pool, 0, 3));
  JPEG_EXPECT_NO_ERROR(trap_, memory()->alloc_sarray(common(), image_pool, 5, 0));
}

TEST_F(MemoryTest, RowsAreSplitIntoChunksOfAtMostTheLargestRequest) {
  Create();
  // Row bytes just over a third of the largest request: two rows per chunk.
  const uint32_t samples = static_cast<uint32_t>(jpeg_largest_request / 3 / sizeof(jpeg_sample) + 8);
  jpeg_sample_array rows = nullptr;
  JPEG_EXPECT_NO_ERROR(trap_, rows = memory()->alloc_sarray(common(), image_pool, samples, 3));
  ASSERT_NE(rows, nullptr);
  // This is the planned number of rows per chunk, not what the final chunk holds: three rows are
  // split as 2 + 1. With one-byte samples a row is 333333333 bytes, so two make 666666666 and
  // three would make 999999999, over the limit.
  EXPECT_EQ(record()->last_chunk_rows, 2u);
  // Only rows 0 and 1 share a chunk; the distance to row 2 means nothing.
  EXPECT_EQ(rows[1] - rows[0], samples);
  memory()->free_pool(common(), image_pool);
}

// Adds nothing to the fixture; it only groups the virtual array tests under their own suite name.
class VirtualArrayTest : public MemoryTest {};

TEST_F(VirtualArrayTest, ZeroInitReadsZerosAndLeavesRowsUndefined) {
  Create();
  jpeg_virt_sarray *array = memory()->request_virt_sarray(common(), image_pool, 1, 16, 32, 8);
  // A request just links a record into the chain. The rows get memory in realize_virt_arrays, so
  // memory_rows is null until then.
  EXPECT_EQ(record()->sarray_chain, array);
  EXPECT_EQ(array->memory_rows, nullptr);
  memory()->realize_virt_arrays(common());
  EXPECT_EQ(array->rows_in_memory, 32u);
  jpeg_sample_array rows = memory()->access_virt_sarray(common(), array, 0, 8, 0);
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 16; ++c) EXPECT_EQ(rows[r][c], 0);
  // Reading zeroed rows does not count as writing them: a first write must still start at row 0.
  EXPECT_EQ(array->defined_rows, 0u);
  EXPECT_FALSE(array->needs_writeback);
}

TEST_F(VirtualArrayTest, WritesInOrderAndReadsBack) {
  Create();
  jpeg_virt_barray *array = memory()->request_virt_barray(common(), image_pool, 0, 4, 20, 5);
  memory()->realize_virt_arrays(common());
  // Each window starts where the last one ended, as a write may not leave a gap after
  // defined_rows.
  for (uint32_t start = 0; start < 20; start += 5) {
    jpeg_block_array rows = memory()->access_virt_barray(common(), array, start, 5, 1);
    for (uint32_t r = 0; r < 5; ++r) rows[r][3][0] = static_cast<jpeg_coef>(start + r);
  }
  EXPECT_EQ(array->defined_rows, 20u);
  EXPECT_TRUE(array->needs_writeback);
  // Rows 7 to 11 straddle two of the windows written above, so reads need not line up with them.
  jpeg_block_array rows = memory()->access_virt_barray(common(), array, 7, 5, 0);
  for (uint32_t r = 0; r < 5; ++r) EXPECT_EQ(rows[r][3][0], static_cast<jpeg_coef>(7 + r));
}

TEST_F(VirtualArrayTest, BadAccessesAreRefused) {
  Create();
  jpeg_virt_sarray *zeroed = memory()->request_virt_sarray(common(), image_pool, 1, 8, 32, 8);
  jpeg_virt_sarray *plain = memory()->request_virt_sarray(common(), image_pool, 0, 8, 32, 8);
  JPEG_EXPECT_ERROR(trap_, memory()->access_virt_sarray(common(), zeroed, 0, 1, 0),
                    ERR_BOGUS_VIRTUAL_ARRAY_ACCESS);  // not realized yet
  memory()->realize_virt_arrays(common());
  // No row of the array is ever written here, so defined_rows stays 0 and a write at row 8 is a
  // skip. 30 + 4 = 34 passes the 32 rows. In 32 bits 0xFFFFFFF0 + 0x20 wraps to 0x10, which would
  // look like an end inside the array.
  struct Case {
    uint32_t start, count;
    jpeg_boolean writable;
    const char *what;
  } const cases[] = {
      {8, 8, 1, "write skipping rows 0..7"},
      {33, 0, 0, "start beyond total_rows"},
      {0, 9, 0, "more rows than max_rows_accessed"},
      {30, 4, 0, "past the end"},
      {0xFFFFFFF0u, 0x20, 0, "start + count wraps"},
      {0xFFFFFFFFu, 1, 1, "start + count wraps to 0"},
  };
  for (const Case &c : cases) {
    JPEG_EXPECT_ERROR(trap_, memory()->access_virt_sarray(common(), zeroed, c.start, c.count,
                                                          c.writable),
                      ERR_BOGUS_VIRTUAL_ARRAY_ACCESS);
    EXPECT_EQ(trap_.code, ERR_BOGUS_VIRTUAL_ARRAY_ACCESS) << c.what;
  }
  // Reading rows never written of an array without zero_init.
  JPEG_EXPECT_ERROR(trap_, memory()->access_virt_sarray(common(), plain, 0, 4, 0),
                    ERR_BOGUS_VIRTUAL_ARRAY_ACCESS);
  // The edges that are fine: an empty window at the end, the last full window.
  JPEG_EXPECT_NO_ERROR(trap_, memory()->access_virt_sarray(common(), zeroed, 32, 0, 0));
  JPEG_EXPECT_NO_ERROR(trap_, memory()->access_virt_sarray(common(), zeroed, 24, 8, 0));
}

TEST_F(VirtualArrayTest, HeldWholeWithinTheLimit) {
  setenv("JPEGMEM", "100", 1);  // 100000 bytes
  Create();
  jpeg_virt_sarray *array = memory()->request_virt_sarray(common(), image_pool, 1, 100, 100, 10);
  JPEG_EXPECT_NO_ERROR(trap_, memory()->realize_virt_arrays(common()));
  EXPECT_EQ(array->rows_in_memory, 100u);
  // All rows sit in one chunk, so the whole array is contiguous.
  EXPECT_EQ(array->chunk_rows, 100u);
  EXPECT_NE(array->memory_rows, nullptr);
}

TEST_F(VirtualArrayTest, BeyondTheLimitNeedsABackingStore) {
  setenv("JPEGMEM", "100", 1);
  Create();
  memory()->request_virt_sarray(common(), image_pool, 1, 1000, 1000, 10);  // 1 MB or more
  // The array cannot be held whole within 100000 bytes, so realizing it falls back to a window and
  // tries to open a backing store, which raises this error.
  JPEG_EXPECT_ERROR(trap_, memory()->realize_virt_arrays(common()),
                    ERR_BACKING_STORE_NOT_SUPPORTED);
  EXPECT_STREQ(trap_.message, "Backing store not supported");
}

TEST_F(VirtualArrayTest, NegativeLimitGivesOneWindowEach) {
  // Becomes a limit of -1000 bytes, so there is never room to spare and each array gets the
  // minimum of one window.
  setenv("JPEGMEM", "-1", 1);
  Create();
  // An array no larger than its window is still held whole.
  jpeg_virt_barray *small = memory()->request_virt_barray(common(), image_pool, 1, 2, 4, 4);
  JPEG_EXPECT_NO_ERROR(trap_, memory()->realize_virt_arrays(common()));
  EXPECT_EQ(small->rows_in_memory, 4u);
  // Five rows against a window of four: one row too many to be held whole.
  memory()->request_virt_barray(common(), image_pool, 1, 2, 5, 4);
  JPEG_EXPECT_ERROR(trap_, memory()->realize_virt_arrays(common()),
                    ERR_BACKING_STORE_NOT_SUPPORTED);
}

TEST_F(VirtualArrayTest, FreeingImagePoolForgetsTheChains) {
  Create();
  const int64_t base = record()->bytes_allocated;
  memory()->request_virt_sarray(common(), image_pool, 1, 64, 64, 8);
  memory()->request_virt_barray(common(), image_pool, 1, 8, 8, 1);
  memory()->realize_virt_arrays(common());
  EXPECT_GT(record()->bytes_allocated, base);
  memory()->free_pool(common(), image_pool);
  // The array records themselves live in image_pool, so a chain head left in place would point to
  // freed memory. The count returning to base shows that records and rows both went.
  EXPECT_EQ(record()->sarray_chain, nullptr);
  EXPECT_EQ(record()->barray_chain, nullptr);
  EXPECT_EQ(record()->bytes_allocated, base);
}

TEST_F(MemoryTest, ErrorsLeaveNothingBehindAfterDestroy) {
  // Allocate in both pools, fail half-way, destroy: LeakSanitizer checks the rest.
  Create();
  memory()->alloc_small(common(), object_pool, 5000);
  memory()->alloc_large(common(), image_pool, 70000);
  memory()->alloc_sarray(common(), image_pool, 100, 10);
  memory()->request_virt_barray(common(), image_pool, 1, 1, 1, 1);
  JPEG_EXPECT_ERROR(trap_, memory()->alloc_large(common(), image_pool, SIZE_MAX),
                    ERR_INSUFFICIENT_MEMORY);
  // TearDown destroys the same object again, so jpeg_destroy has to accept one whose manager is
  // already null.
  jpeg_destroy(common());
  EXPECT_EQ(object_.memory_manager, nullptr);
  EXPECT_EQ(object_.state, state_destroyed);
}

TEST_F(MemoryTest, SystemLayer) {
  Create();
  // The 0 returned is the default limit, the same value the manager has when JPEGMEM is unset.
  EXPECT_EQ(jpeg_mem_init(common()), 0);
  // With a limit of 0 the answer is simply the maximum asked for; the bytes already allocated are
  // ignored.
  EXPECT_EQ(jpeg_mem_available(common(), 10, 5000, 123456), 5000);  // no limit
  memory()->memory_limit = 200000;
  // With a limit the answer is limit minus allocated, 200000 - 150000, and is not cut to the 5000
  // asked for. It goes negative once the limit is passed, so callers must treat it as signed.
  EXPECT_EQ(jpeg_mem_available(common(), 10, 5000, 150000), 50000);
  EXPECT_EQ(jpeg_mem_available(common(), 10, 5000, 250000), -50000);
  jpeg_backing_store store{};
  JPEG_EXPECT_ERROR(trap_, jpeg_open_backing_store(common(), &store, 1000),
                    ERR_BACKING_STORE_NOT_SUPPORTED);
  // Taken straight from the system layer, outside the pools, so free_pool would not release it and
  // it must be handed back here with its size.
  void *p = jpeg_get_small(common(), 16);
  ASSERT_NE(p, nullptr);
  jpeg_free_small(common(), p, 16);
  p = jpeg_get_large(common(), 16);
  ASSERT_NE(p, nullptr);
  jpeg_free_large(common(), p, 16);
  jpeg_mem_term(common());
}

}  // namespace
