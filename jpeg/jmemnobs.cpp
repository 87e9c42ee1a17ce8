// The memory manager's system layer: plain allocation from the standard
// library, the optional limit, and a backing store that always refuses.
#include <climits>
#include <cstdlib>

#include "dctcodec_internal.h"

void *jpeg_get_small(jpeg_common_object *, size_t size) { return std::malloc(size); }

void jpeg_free_small(jpeg_common_object *, void *pointer, size_t) { std::free(pointer); }

void *jpeg_get_large(jpeg_common_object *, size_t size) { return std::malloc(size); }

void jpeg_free_large(jpeg_common_object *, void *pointer, size_t) { std::free(pointer); }

// With a limit, what is left of it (negative when it is already exceeded);
// without one, as much as is asked for.
long jpeg_mem_available(jpeg_common_object *object, long, long largest_needed,
                        long already_allocated) {
  const long limit = object->memory_manager->memory_limit;
  if (limit == 0) return largest_needed;
  const int64_t left = static_cast<int64_t>(limit) - already_allocated;
  if (left > LONG_MAX) return LONG_MAX;
  if (left < LONG_MIN) return LONG_MIN;
  return static_cast<long>(left);
}

void jpeg_open_backing_store(jpeg_common_object *object, jpeg_backing_store *, long) {
  jerror_exit(object, ERR_BACKING_STORE_NOT_SUPPORTED);
}

long jpeg_mem_init(jpeg_common_object *) { return 0; }

void jpeg_mem_term(jpeg_common_object *) {}
