// The memory manager: two pools (object_pool until destruction, image_pool
// until the end of each image), small blocks carved from larger system
// blocks, large blocks of their own, two-dimensional sample and block arrays,
// and virtual arrays realized all at once and accessed a window at a time.
// Every size and sum is computed in 64 bits and checked before it is used, so
// a request that cannot be met raises "Insufficient memory" instead of
// wrapping.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "dctcodec_internal.h"

namespace {

// Extra room of a pool's first small block, and of every later one.
constexpr size_t first_pool_slop[2] = {1600, 16000};
// Indexed by pool. With a slop of 0, a later block of the object pool is sized for exactly the
// request that caused it.
constexpr size_t extra_pool_slop[2] = {0, 5000};
// Below this the slop is not halved again.
constexpr size_t min_slop = 50;
constexpr size_t header_size = sizeof(pool_header);

// Callers receive memory starting right behind the header, and request sizes are rounded to 8, so
// this keeps every returned pointer at a multiple of 8 from the start of its block.
static_assert(header_size % 8 == 0, "the pool header keeps 8-byte alignment");

// The cast holds only while pub is the first member of memory_manager_record, because
// jinit_memory_mgr publishes &manager->pub.
memory_manager_record *manager_of(jpeg_common_object *object) {
  return reinterpret_cast<memory_manager_record *>(object->memory_manager);
}

// The pool number indexes the two-element list and slop arrays, so callers run this before they
// touch either. They continue as if it passed, which relies on jerror_exit not returning.
void check_pool(jpeg_common_object *object, int pool) {
  if (pool < object_pool || pool > image_pool)
    jerror_exit(object, ERR_INVALID_MEMORY_POOL, pool);
}

// For example 13 becomes (13 + 7) & ~7 = 16, while 16 stays 16. Callers compare size with the
// largest request first, so the sum does not wrap.
size_t round_up_8(size_t size) { return (size + 7) & ~static_cast<size_t>(7); }

// First fit: takes the first block of the pool with enough free bytes and appends a new block when
// there is none. Pieces cannot be returned one by one; they live until free_pool. A size of 0 uses
// up nothing, so the next request may get the same address.
void *alloc_small(jpeg_common_object *object, int pool, size_t size) {
  memory_manager_record *manager = manager_of(object);
  if (size > jpeg_largest_request) jerror_exit(object, ERR_INSUFFICIENT_MEMORY, 1);
  check_pool(object, pool);
  size = round_up_8(size);

  // After the walk, previous is the tail to link a new block to. If it is still null the pool was
  // empty, which also selects the larger first slop.
  pool_header *previous = nullptr;
  pool_header *block = manager->small_pools[pool];
  while (block != nullptr && block->free_bytes < size) {
    previous = block;
    block = block->next_pool;
  }
  if (block == nullptr) {
    size_t slop = previous == nullptr ? first_pool_slop[pool] : extra_pool_slop[pool];
    // Keeps size + slop within the largest request; without it the generous slop could push an
    // acceptable size over the limit.
    if (slop > jpeg_largest_request - size) slop = jpeg_largest_request - size;
    // Slop is optional, so a refusal is retried with half of it. Starting at 1600 the tries are
    // 1600, 800, 400, 200, 100 and 50; the next half, 25, is below min_slop and raises the error.
    // A slop of 0 gets a single try.
    for (;;) {
      block = static_cast<pool_header *>(jpeg_get_small(object, header_size + size + slop));
      if (block != nullptr) break;
      slop /= 2;
      if (slop < min_slop) jerror_exit(object, ERR_INSUFFICIENT_MEMORY, 2);
    }
    manager->bytes_allocated += static_cast<int64_t>(header_size + size + slop);
    block->next_pool = nullptr;
    // From here on used_bytes + free_bytes stays equal to size + slop, because each request moves
    // bytes from one to the other. release_blocks rebuilds the block's full size from that sum.
    block->used_bytes = 0;
    block->free_bytes = size + slop;
    if (previous == nullptr)
      manager->small_pools[pool] = block;
    else
      previous->next_pool = block;
  }

  char *result = reinterpret_cast<char *>(block + 1) + block->used_bytes;
  block->used_bytes += size;
  block->free_bytes -= size;
  return result;
}

// Each request gets a system block of its own, with no slop and no sharing. Recording all of it as
// used and none as free lets release_blocks apply the same size formula as for small blocks.
void *alloc_large(jpeg_common_object *object, int pool, size_t size) {
  memory_manager_record *manager = manager_of(object);
  if (size > jpeg_largest_request) jerror_exit(object, ERR_INSUFFICIENT_MEMORY, 3);
  check_pool(object, pool);
  size = round_up_8(size);
  pool_header *block = static_cast<pool_header *>(jpeg_get_large(object, header_size + size));
  if (block == nullptr) jerror_exit(object, ERR_INSUFFICIENT_MEMORY, 4);
  manager->bytes_allocated += static_cast<int64_t>(header_size + size);
  block->next_pool = manager->large_blocks[pool];
  block->used_bytes = size;
  block->free_bytes = 0;
  manager->large_blocks[pool] = block;
  return block + 1;
}

// Rows of row_bytes each: the row pointers from alloc_small, the rows in as
// few alloc_large chunks as the largest request allows.
template <typename Row>
Row *alloc_rows(jpeg_common_object *object, int pool, uint64_t row_bytes, uint32_t rows) {
  memory_manager_record *manager = manager_of(object);
  if (row_bytes > jpeg_largest_request) jerror_exit(object, ERR_IMAGE_TOO_WIDE);
  // A zero row width would divide by zero, so all rows then go into one empty chunk. Otherwise
  // row_bytes is at most the largest request, so the quotient is at least 1 and the loop below
  // advances. If the limit were 1000 bytes, rows of 300 bytes would go 3 to a chunk, and 7 rows
  // would be split 3, 3, 1.
  uint64_t rows_per_chunk = row_bytes == 0 ? rows : jpeg_largest_request / row_bytes;
  if (rows_per_chunk > rows) rows_per_chunk = rows;
  // This is the size of a full chunk, not of the shorter one that may end the array. Every call
  // overwrites it, so realize_chain copies it straight after its allocation.
  manager->last_chunk_rows = static_cast<uint32_t>(rows_per_chunk);

  // The row pointers are counted in 64 bits: a size_t of 32 bits would wrap.
  const uint64_t pointer_bytes = static_cast<uint64_t>(rows) * sizeof(Row);
  if (pointer_bytes > jpeg_largest_request) jerror_exit(object, ERR_INSUFFICIENT_MEMORY, 1);
  Row *result = static_cast<Row *>(alloc_small(object, pool, static_cast<size_t>(pointer_bytes)));
  uint32_t placed = 0;
  while (placed < rows) {
    uint32_t chunk_rows = static_cast<uint32_t>(rows_per_chunk);
    if (chunk_rows > rows - placed) chunk_rows = rows - placed;
    char *chunk = static_cast<char *>(
        alloc_large(object, pool, static_cast<size_t>(chunk_rows * row_bytes)));
    // Rows are adjacent only inside one chunk. Code that steps from row to row must go through the
    // pointers instead of adding row_bytes.
    for (uint32_t i = 0; i < chunk_rows; ++i) {
      result[placed++] = reinterpret_cast<Row>(chunk);
      chunk += row_bytes;
    }
  }
  return result;
}

jpeg_sample_array alloc_sarray(jpeg_common_object *object, int pool, uint32_t samples_per_row,
                               uint32_t rows) {
  return alloc_rows<jpeg_sample_row>(
      object, pool, static_cast<uint64_t>(samples_per_row) * sizeof(jpeg_sample), rows);
}

jpeg_block_array alloc_barray(jpeg_common_object *object, int pool, uint32_t blocks_per_row,
                              uint32_t rows) {
  return alloc_rows<jpeg_block_row>(
      object, pool, static_cast<uint64_t>(blocks_per_row) * sizeof(jpeg_coef_block), rows);
}

// Only records the request; no sample or block memory is taken yet. A null memory_rows marks the
// array as unrealized until realize_virt_arrays fills it in, and access_virtual refuses it before
// that.
template <typename Array>
Array *request_virtual(jpeg_common_object *object, int pool, jpeg_boolean zero_init,
                       uint32_t row_width, uint32_t total_rows, uint32_t max_rows_accessed,
                       Array **chain) {
  // Other pools are refused because the rows are later taken from image_pool and free_pool drops
  // both chains only when that pool is freed.
  if (pool != image_pool) jerror_exit(object, ERR_INVALID_MEMORY_POOL, pool);
  Array *array = static_cast<Array *>(alloc_small(object, pool, sizeof(Array)));
  std::memset(array, 0, sizeof *array);
  array->memory_rows = nullptr;
  array->total_rows = total_rows;
  array->row_width = row_width;
  array->max_rows_accessed = max_rows_accessed;
  array->zero_init = zero_init;
  array->backing_open = 0;
  array->next_array = *chain;
  *chain = array;
  return array;
}

jpeg_virt_sarray *request_virt_sarray(jpeg_common_object *object, int pool,
                                      jpeg_boolean zero_init, uint32_t row_width,
                                      uint32_t total_rows, uint32_t max_rows_accessed) {
  return request_virtual(object, pool, zero_init, row_width, total_rows, max_rows_accessed,
                         &manager_of(object)->sarray_chain);
}

jpeg_virt_barray *request_virt_barray(jpeg_common_object *object, int pool,
                                      jpeg_boolean zero_init, uint32_t row_width,
                                      uint32_t total_rows, uint32_t max_rows_accessed) {
  return request_virtual(object, pool, zero_init, row_width, total_rows, max_rows_accessed,
                         &manager_of(object)->barray_chain);
}

// Widened before the multiplication, so even the largest 32-bit width gives an exact product.
uint64_t row_bytes_of(const jpeg_virt_sarray *array) {
  return static_cast<uint64_t>(array->row_width) * sizeof(jpeg_sample);
}
uint64_t row_bytes_of(const jpeg_virt_barray *array) {
  return static_cast<uint64_t>(array->row_width) * sizeof(jpeg_coef_block);
}

// Adds a+b, saturating at the largest value (the spaces are only compared).
uint64_t add_saturated(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }
uint64_t mul_saturated(uint64_t a, uint64_t b) {
  return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b;
}
// The system layer takes these sizes as long, which may be 32 bits wide; a plain cast could turn a
// large size negative.
long to_long_saturated(uint64_t value) {
  return value > static_cast<uint64_t>(LONG_MAX) ? LONG_MAX : static_cast<long>(value);
}

// Adds up two totals: the least memory that works, one access window per array, and the memory to
// hold every array whole. Realized arrays are skipped, so arrays requested after an earlier
// realization can be handled by another call.
template <typename Array>
void sum_unrealized(Array *chain, uint64_t *window_space, uint64_t *whole_space) {
  for (Array *array = chain; array != nullptr; array = array->next_array) {
    if (array->memory_rows != nullptr) continue;
    const uint64_t row_bytes = row_bytes_of(array);
    *window_space = add_saturated(*window_space, mul_saturated(array->max_rows_accessed, row_bytes));
    *whole_space = add_saturated(*whole_space, mul_saturated(array->total_rows, row_bytes));
  }
}

jpeg_sample_array alloc_rows_of(jpeg_common_object *object, jpeg_virt_sarray *array) {
  return alloc_sarray(object, image_pool, array->row_width, array->rows_in_memory);
}
jpeg_block_array alloc_rows_of(jpeg_common_object *object, jpeg_virt_barray *array) {
  return alloc_barray(object, image_pool, array->row_width, array->rows_in_memory);
}

template <typename Array>
void realize_chain(jpeg_common_object *object, Array *chain, int64_t windows_allowed) {
  for (Array *array = chain; array != nullptr; array = array->next_array) {
    if (array->memory_rows != nullptr) continue;
    const int64_t total = array->total_rows;
    const int64_t window = array->max_rows_accessed;
    // (total - 1) / window is one less than the number of windows needed. With 100 rows and a
    // window of 16 it is 6, so 7 windows must be allowed to keep the array whole. Signed 64-bit
    // values make an empty array give -1 / window, which is 0 or -1 and passes; unsigned ones
    // would wrap.
    if (window == 0 || (total - 1) / window < windows_allowed) {
      array->rows_in_memory = array->total_rows;
    } else {
      // Reaching this branch means windows_allowed * window is at most total - 1, so the product
      // fits in 32 bits.
      array->rows_in_memory = static_cast<uint32_t>(windows_allowed * window);
      // The system layer has no backing store: this raises
      // ERR_BACKING_STORE_NOT_SUPPORTED.
      jpeg_open_backing_store(object, &array->backing,
                              to_long_saturated(mul_saturated(array->total_rows,
                                                              row_bytes_of(array))));
      array->backing_open = 1;
    }
    array->memory_rows = alloc_rows_of(object, array);
    // Must follow the allocation directly, as the next array's allocation replaces
    // last_chunk_rows.
    array->chunk_rows = manager_of(object)->last_chunk_rows;
    array->first_row_in_memory = 0;
    array->defined_rows = 0;
    array->needs_writeback = 0;
  }
}

void realize_virt_arrays(jpeg_common_object *object) {
  memory_manager_record *manager = manager_of(object);
  uint64_t window_space = 0, whole_space = 0;
  sum_unrealized(manager->sarray_chain, &window_space, &whole_space);
  sum_unrealized(manager->barray_chain, &window_space, &whole_space);
  // Zero means that nothing is pending, or only arrays with a zero window or width, which stay
  // unrealized. It also protects the division by window_space below.
  if (window_space == 0) return;

  const int64_t allocated = manager->bytes_allocated;
  const long available = jpeg_mem_available(
      object, to_long_saturated(window_space), to_long_saturated(whole_space),
      allocated > LONG_MAX ? LONG_MAX : static_cast<long>(allocated));
  int64_t windows_allowed;
  // The sign is tested first because a negative amount cast to unsigned would look like plenty of
  // memory.
  if (available >= 0 && static_cast<uint64_t>(available) >= whole_space) {
    windows_allowed = 1000000000;
  } else {
    // Every array gets the same number of windows. With 500 bytes available and 200 needed for one
    // window of each, that is 2. At least one is granted even when memory is short, since a single
    // access may ask for a full window.
    windows_allowed = available / static_cast<int64_t>(window_space);
    if (windows_allowed < 1) windows_allowed = 1;
  }
  realize_chain(object, manager->sarray_chain, windows_allowed);
  realize_chain(object, manager->barray_chain, windows_allowed);
}

// The rows start .. start + count - 1 of a realized array. The checks are
// written so that no sum of caller values can wrap.
template <typename Array>
auto access_virtual(jpeg_common_object *object, Array *array, uint32_t start, uint32_t count,
                    jpeg_boolean writable) -> decltype(array->memory_rows) {
  // start is compared first so that total_rows - start cannot wrap. With 10 rows, start 8 and
  // count 3 fail because 3 > 2. Once this passes, start + count is at most total_rows.
  if (start > array->total_rows || count > array->total_rows - start ||
      count > array->max_rows_accessed || array->memory_rows == nullptr)
    jerror_exit(object, ERR_BOGUS_VIRTUAL_ARRAY_ACCESS);
  const uint32_t end = start + count;
  // The rows must already lie in the part held in memory; the window is not moved here.
  if (start < array->first_row_in_memory ||
      static_cast<uint64_t>(end) >
          static_cast<uint64_t>(array->first_row_in_memory) + array->rows_in_memory)
    jerror_exit(object, ERR_VIRTUAL_ARRAY_CONTROLLER);

  // defined_rows is a high-water mark: rows below it have been handed out for writing. With a mark
  // of 4 and a request for rows 2 to 7, only rows 4 to 7 are new, and a writable access raises the
  // mark to 8.
  if (array->defined_rows < end) {
    uint32_t undefined_start;
    if (array->defined_rows < start) {
      // A writer has to proceed without gaps, because one mark cannot express a hole: the skipped
      // rows would count as defined.
      if (writable) jerror_exit(object, ERR_BOGUS_VIRTUAL_ARRAY_ACCESS);  // rows skipped
      undefined_start = start;
    } else {
      undefined_start = array->defined_rows;
    }
    // A read does not move the mark, so undefined rows of a zero_init array are cleared again on
    // each read until a writer claims them.
    if (writable) array->defined_rows = end;
    if (array->zero_init) {
      const size_t row_bytes = static_cast<size_t>(row_bytes_of(array));
      for (uint32_t row = undefined_start; row < end; ++row)
        std::memset(array->memory_rows[row - array->first_row_in_memory], 0, row_bytes);
    } else if (!writable) {
      jerror_exit(object, ERR_BOGUS_VIRTUAL_ARRAY_ACCESS);  // never written
    }
  }
  if (writable) array->needs_writeback = 1;
  // Element 0 of the result is start_row, so callers index relative to their own start, not to the
  // whole array.
  return array->memory_rows + (start - array->first_row_in_memory);
}

jpeg_sample_array access_virt_sarray(jpeg_common_object *object, jpeg_virt_sarray *array,
                                     uint32_t start_row, uint32_t row_count,
                                     jpeg_boolean writable) {
  return access_virtual(object, array, start_row, row_count, writable);
}

jpeg_block_array access_virt_barray(jpeg_common_object *object, jpeg_virt_barray *array,
                                    uint32_t start_row, uint32_t row_count,
                                    jpeg_boolean writable) {
  return access_virtual(object, array, start_row, row_count, writable);
}

template <typename Array>
void close_backing(jpeg_common_object *object, Array *chain) {
  for (Array *array = chain; array != nullptr; array = array->next_array) {
    if (array->backing_open) {
      // Cleared before the call, so the same store is not closed a second time.
      array->backing_open = 0;
      array->backing.backing_close(object, &array->backing);
    }
  }
}

// Returns every block of one list to the system layer with its full size and
// empties the list.
void release_blocks(jpeg_common_object *object, pool_header **list,
                    void (*release)(jpeg_common_object *, void *, size_t)) {
  memory_manager_record *manager = manager_of(object);
  pool_header *block = *list;
  *list = nullptr;
  while (block != nullptr) {
    // The link lives inside the block, so it has to be read before the block is released.
    pool_header *next = block->next_pool;
    // Matches the amount added to bytes_allocated when the block was obtained, so the counter
    // stays exact.
    const size_t space = header_size + block->used_bytes + block->free_bytes;
    release(object, block, space);
    manager->bytes_allocated -= static_cast<int64_t>(space);
    block = next;
  }
}

void free_pool(jpeg_common_object *object, int pool) {
  memory_manager_record *manager = manager_of(object);
  check_pool(object, pool);
  if (pool == image_pool) {
    // The array records sit in small blocks of this same pool. Backing stores must therefore be
    // closed and the chains dropped before the blocks go, or the chains would point into released
    // memory. Afterwards the pool is empty and can be used for the next image.
    close_backing(object, manager->sarray_chain);
    close_backing(object, manager->barray_chain);
    manager->sarray_chain = nullptr;
    manager->barray_chain = nullptr;
  }

  release_blocks(object, &manager->large_blocks[pool], jpeg_free_large);
  release_blocks(object, &manager->small_pools[pool], jpeg_free_small);
}

void self_destruct(jpeg_common_object *object) {
  free_pool(object, image_pool);
  free_pool(object, object_pool);
  // The record goes after both pools because releasing them reads its lists and updates its
  // counter. The system layer is shut down last, since it performs all these releases.
  jpeg_free_small(object, object->memory_manager, sizeof(memory_manager_record));
  object->memory_manager = nullptr;
  jpeg_mem_term(object);
}

// JPEGMEM: a number of thousands of bytes, or of millions with a trailing 'm'
// or 'M' (read as "%ld%c" would read it). Out-of-range values saturate.
void apply_jpegmem(jpeg_memory_manager *manager) {
  const char *text = std::getenv("JPEGMEM");
  if (text == nullptr) return;
  char *end = nullptr;
  errno = 0;
  // strtol itself stops at LONG_MAX or LONG_MIN on overflow, and the checks below carry that
  // saturation through the scaling.
  const long number = std::strtol(text, &end, 10);
  if (end == text) return;  // no number: the default stays
  // Any character other than m or M counts as thousands, as does none: "500" and "500k" both give
  // 500000, "2m" gives 2000000.
  const char suffix = *end != '\0' ? *end : 'x';
  const int64_t factor = suffix == 'm' || suffix == 'M' ? 1000000 : 1000;
  int64_t limit;
  // Compared by division before multiplying, because signed overflow is undefined.
  if (number > INT64_MAX / factor)
    limit = INT64_MAX;
  else if (number < INT64_MIN / factor)
    limit = INT64_MIN;
  else
    limit = static_cast<int64_t>(number) * factor;
  if (limit > LONG_MAX) limit = LONG_MAX;
  if (limit < LONG_MIN) limit = LONG_MIN;
  manager->memory_limit = static_cast<long>(limit);
}

}  // namespace

void jinit_memory_mgr(jpeg_common_object *object) {
  // Cleared first, so an early exit leaves the object without a stale manager pointer.
  object->memory_manager = nullptr;
  const long default_limit = jpeg_mem_init(object);
  memory_manager_record *manager =
      static_cast<memory_manager_record *>(jpeg_get_small(object, sizeof(memory_manager_record)));
  if (manager == nullptr) {
    // Undoes jpeg_mem_init before the error exit, since no manager exists whose self_destruct
    // could do it later.
    jpeg_mem_term(object);
    jerror_exit(object, ERR_INSUFFICIENT_MEMORY, 0);
  }
  std::memset(manager, 0, sizeof *manager);
  manager->pub.alloc_small = alloc_small;
  manager->pub.alloc_large = alloc_large;
  manager->pub.alloc_sarray = alloc_sarray;
  manager->pub.alloc_barray = alloc_barray;
  manager->pub.request_virt_sarray = request_virt_sarray;
  manager->pub.request_virt_barray = request_virt_barray;
  manager->pub.realize_virt_arrays = realize_virt_arrays;
  manager->pub.access_virt_sarray = access_virt_sarray;
  manager->pub.access_virt_barray = access_virt_barray;
  manager->pub.free_pool = free_pool;
  manager->pub.self_destruct = self_destruct;
  manager->pub.max_chunk_size = jpeg_max_chunk_size;
  manager->pub.memory_limit = default_limit;
  for (int pool = 0; pool < 2; ++pool) {
    manager->small_pools[pool] = nullptr;
    manager->large_blocks[pool] = nullptr;
  }
  manager->sarray_chain = nullptr;
  manager->barray_chain = nullptr;
  // The record counts toward the memory in use that realize_virt_arrays reports to
  // jpeg_mem_available.
  manager->bytes_allocated = sizeof(memory_manager_record);
  manager->release_outside_pools = nullptr;
  // Published only once the table, lists and counter are ready for use.
  object->memory_manager = &manager->pub;
  // Comes after default_limit is stored, so that a JPEGMEM setting replaces it.
  apply_jpegmem(&manager->pub);
}
