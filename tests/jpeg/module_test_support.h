// Test support for the compression modules: an object with a memory manager
// and component records, made by hand so that one module can be set up and
// driven alone, and a destination that collects the bytes in a vector and can
// refuse to take its buffer (suspension).
#ifndef DCTCODEC_TESTS_JPEG_MODULE_TEST_SUPPORT_H
#define DCTCODEC_TESTS_JPEG_MODULE_TEST_SUPPORT_H

#include <cstring>
#include <vector>

#include "dctcodec_internal.h"
#include "jpeg_test_support.h"

struct ModuleFixture {
  JpegErrorTrap trap;
  jpeg_compress_object object;

  ModuleFixture() {
    std::memset(&object, 0, sizeof object);
    object.error_manager = &trap.errors;
    jinit_memory_mgr(jcommon(&object));
    object.state = state_compress_idle;
    object.components = static_cast<jpeg_component_record *>(object.memory_manager->alloc_small(
        jcommon(&object), object_pool, component_limit * sizeof(jpeg_component_record)));
    std::memset(object.components, 0, component_limit * sizeof(jpeg_component_record));
    object.block_size = 8;
    object.natural_order = jpeg_natural_order;
    object.last_coef_index = 63;
  }
  ~ModuleFixture() { jpeg_destroy(jcommon(&object)); }
  ModuleFixture(const ModuleFixture &) = delete;
  ModuleFixture &operator=(const ModuleFixture &) = delete;

  // Component ci with its sampling and an 8x8 DCT unless given.
  void Component(int ci, int h, int v, int dct_h = 8, int dct_v = 8) {
    jpeg_component_record &c = object.components[ci];
    c.index = ci;
    c.id = ci + 1;
    c.h_sampling = h;
    c.v_sampling = v;
    c.dct_h_size = dct_h;
    c.dct_v_size = dct_v;
  }
  jpeg_sample_array Rows(uint32_t width, uint32_t rows) {
    return object.memory_manager->alloc_sarray(jcommon(&object), image_pool, width, rows);
  }
};

// A destination that keeps every byte; with refuse_every set, every that-many
// call of empty_output_buffer answers false without taking the buffer.
struct VectorDestination {
  jpeg_data_destination pub;  // first, so that the record finds its owner
  std::vector<uint8_t> bytes;
  std::vector<uint8_t> buffer;
  int refuse_every = 0;
  int calls = 0;
  int refusals = 0;

  explicit VectorDestination(size_t size = 4096) : buffer(size) {
    pub.init_destination = Init;
    pub.empty_output_buffer = Empty;
    pub.term_destination = Term;
    pub.next_byte = buffer.data();
    pub.bytes_free = buffer.size();
  }
  static VectorDestination *Of(jpeg_compress_object *object) {
    return reinterpret_cast<VectorDestination *>(object->destination);
  }
  static void Init(jpeg_compress_object *object) {
    VectorDestination *d = Of(object);
    d->bytes.clear();
    d->pub.next_byte = d->buffer.data();
    d->pub.bytes_free = d->buffer.size();
  }
  static jpeg_boolean Empty(jpeg_compress_object *object) {
    VectorDestination *d = Of(object);
    d->calls++;
    if (d->refuse_every > 0 && d->calls % d->refuse_every == 0) {
      d->refusals++;
      return 0;
    }
    d->bytes.insert(d->bytes.end(), d->buffer.begin(), d->buffer.end());
    d->pub.next_byte = d->buffer.data();
    d->pub.bytes_free = d->buffer.size();
    return 1;
  }
  static void Term(jpeg_compress_object *object) {
    VectorDestination *d = Of(object);
    d->bytes.insert(d->bytes.end(), d->buffer.begin(),
                    d->buffer.begin() + static_cast<long>(d->buffer.size() - d->pub.bytes_free));
  }
  // The bytes written so far, including those still in the buffer.
  std::vector<uint8_t> Written() const {
    std::vector<uint8_t> all = bytes;
    all.insert(all.end(), buffer.begin(),
               buffer.begin() + static_cast<long>(buffer.size() - pub.bytes_free));
    return all;
  }
};

#endif  // DCTCODEC_TESTS_JPEG_MODULE_TEST_SUPPORT_H
