// A suspending data source for tests and fuzz targets of the decompressor.
#ifndef DCTCODEC_TESTS_JPEG_SUSPENDING_SOURCE_H
#define DCTCODEC_TESTS_JPEG_SUSPENDING_SOURCE_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "dctcodec_internal.h"

// Hands over one byte per successful refill and suspends on every other call.
// Like any suspending source it keeps every byte since the reader's last
// commit: after a suspension the window starts again at the committed
// position. Past the end of its data it hands over FF D9 pairs with a
// warning for each, exactly as the memory source does.
//
// With chunk, chunk_mask or grow set a refill hands over more: chunk + (the
// first new byte & chunk_mask) bytes, plus with grow half the bytes handed
// over since the last commit. The marker reader parses a segment again from
// its length field after every suspension, so growing the window with it
// keeps reading a long segment linear in its length. A refill never crosses
// the end of the data, and past it hands over at most the rest of one FF D9
// pair. With suspend cleared it never suspends: a source that hands the
// data over in pieces, which the arithmetic decoder reads too.
struct SuspendingSource {
  jpeg_data_source pub;  // first: the object's source points here
  std::vector<uint8_t> bytes;
  size_t size = 0;
  size_t loaded = 0;  // bytes handed over so far
  size_t committed = 0;
  const uint8_t *last_next = nullptr;
  unsigned long last_available = 0;
  long calls = 0;
  long suspensions = 0;
  size_t chunk = 1;
  unsigned int chunk_mask = 0;
  bool grow = false;
  bool suspend = true;  // false: every refill hands bytes over

  SuspendingSource(const uint8_t *data, size_t length) : bytes(data, data + length), size(length) {
    // Inserted EOI pairs: more than any marker segment can consume.
    static const std::vector<uint8_t> eoi_pairs = [] {
      std::vector<uint8_t> pairs(80000);
      for (size_t i = 0; i < pairs.size(); i += 2) {
        pairs[i] = 0xFF;
        pairs[i + 1] = 0xD9;
      }
      return pairs;
    }();
    bytes.insert(bytes.end(), eoi_pairs.begin(), eoi_pairs.end());
    pub.init_source = Init;
    pub.fill_input_buffer = Fill;
    pub.skip_input_data = Skip;
    pub.resync_to_restart = jpeg_resync_to_restart;
    pub.term_source = Term;
    pub.next_byte = nullptr;
    pub.bytes_available = 0;
  }
  explicit SuspendingSource(const std::vector<uint8_t> &data)
      : SuspendingSource(data.data(), data.size()) {}
  static SuspendingSource *Of(jpeg_decompress_object *object) {
    return reinterpret_cast<SuspendingSource *>(object->source);
  }
  void SetWindow(size_t from) {
    pub.next_byte = bytes.data() + from;
    pub.bytes_available = static_cast<unsigned long>(loaded - from);
    last_next = pub.next_byte;
    last_available = pub.bytes_available;
  }
  // Hands over bytes up to (not including) end.
  void HandOver(jpeg_decompress_object *object, size_t end) {
    if (end > bytes.size()) jerror_exit(object, ERR_INPUT_FILE_READ);
    for (; loaded < end; ++loaded)
      if (loaded >= size && (loaded - size) % 2 == 0) jwarn(object, WARN_PREMATURE_END_JPEG_FILE);
  }
  static void Init(jpeg_decompress_object *object) {
    SuspendingSource *s = Of(object);
    s->loaded = s->committed = 0;
    s->SetWindow(0);
  }
  static jpeg_boolean Fill(jpeg_decompress_object *object) {
    SuspendingSource *s = Of(object);
    // A window that moved since it was handed out was committed by the reader.
    // (A commit at the very start of the window just handed out would look
    // like none: the library's readers take a byte after every refill.)
    if (s->pub.next_byte != s->last_next || s->pub.bytes_available != s->last_available)
      s->committed = static_cast<size_t>(s->pub.next_byte - s->bytes.data());
    if (++s->calls % 2 == 1 && s->suspend) {
      ++s->suspensions;
      s->SetWindow(s->committed);
      return 0;
    }
    const size_t from = s->loaded;
    size_t end = from + s->chunk + (from < s->bytes.size() ? s->bytes[from] & s->chunk_mask : 0);
    if (s->grow) end += (from - s->committed) / 2;
    if (from < s->size)
      end = std::min(end, s->size);
    else
      end = std::min(end, s->size + ((from - s->size) / 2 + 1) * 2);
    s->HandOver(object, end);
    s->SetWindow(from);
    return 1;
  }
  static void Skip(jpeg_decompress_object *object, long count) {
    if (count <= 0) return;
    SuspendingSource *s = Of(object);
    const size_t target = static_cast<size_t>(s->pub.next_byte - s->bytes.data()) +
                          static_cast<size_t>(count);
    if (target > s->loaded) s->HandOver(object, target);
    s->committed = target;
    s->SetWindow(target);
  }
  static void Term(jpeg_decompress_object *) {}
};

// How the source's refills hand bytes over (the fields of the same names
// above): whatever the pattern, a decoding gives the memory source's
// results, but for arithmetic-coded data, in which a source may not suspend.
struct RefillPattern {
  const char *name;
  size_t chunk;
  unsigned int chunk_mask;
  bool grow;
  bool suspend;
  void ApplyTo(SuspendingSource *source) const {
    source->chunk = chunk;
    source->chunk_mask = chunk_mask;
    source->grow = grow;
    source->suspend = suspend;
  }
};

// Suspending on every other refill: one byte at a time; 1 to 4 and 1 to 64
// bytes as the data decides; 1 to 16 bytes growing with the bytes not yet
// committed; 2 to 4 KB, which hands short streams over whole. Never
// suspending: one byte, and 1 to 4 bytes, at a time.
inline const std::vector<RefillPattern> &RefillPatterns() {
  static const std::vector<RefillPattern> patterns = {
      {"OneByte", 1, 0, false, true},
      {"OneToFourBytes", 1, 3, false, true},
      {"OneTo64Bytes", 1, 63, false, true},
      {"OneTo16BytesGrowing", 1, 15, true, true},
      {"TwoToFourKB", 2048, 2047, false, true},
      {"OneByteNoSuspension", 1, 0, false, false},
      {"OneToFourBytesNoSuspension", 1, 3, false, false},
  };
  return patterns;
}

#endif  // DCTCODEC_TESTS_JPEG_SUSPENDING_SOURCE_H
