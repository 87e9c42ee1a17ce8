// The marker reader: everything of a stream that is not entropy-coded data.
// It finds markers (reporting garbage before them), reads the frame, scan and
// table segments into the decompression object, hands APPn and COM markers to
// their processors, reads restart markers and recovers from missing ones.
//
// Suspension: every reader works on a local copy of the source's window and
// writes the position back (commits) only once a whole marker has been
// processed. When the source has no data now, the reader returns at once with
// pending_marker unchanged, and the next call parses the same segment again
// from its length field. The exceptions commit as they go: next_marker after
// every skipped byte, save_marker after its length and every copied chunk,
// skip_variable after its length.
//
// Every field is checked before it is used; segment lengths are signed, so a
// length field below 2 is "Bogus marker length", never a huge count.
#include <cstring>

#include "dctcodec_internal.h"

namespace {

enum marker_code {
  M_SOF0 = 0xC0, M_SOF1 = 0xC1, M_SOF2 = 0xC2, M_SOF3 = 0xC3,
  M_SOF5 = 0xC5, M_SOF6 = 0xC6, M_SOF7 = 0xC7, M_JPG = 0xC8,
  M_SOF9 = 0xC9, M_SOF10 = 0xCA, M_SOF11 = 0xCB,
  M_SOF13 = 0xCD, M_SOF14 = 0xCE, M_SOF15 = 0xCF,
  M_DHT = 0xC4, M_DAC = 0xCC,
  M_RST0 = 0xD0, M_RST7 = 0xD7,
  M_SOI = 0xD8, M_EOI = 0xD9, M_SOS = 0xDA, M_DQT = 0xDB, M_DNL = 0xDC, M_DRI = 0xDD,
  M_APP0 = 0xE0, M_APP14 = 0xEE, M_APP15 = 0xEF,
  M_LSE = 0xF8, M_COM = 0xFE, M_TEM = 0x01
};

// Bytes of an APP0 or APP14 header that are examined.
constexpr int jfif_header_length = 14;
constexpr int adobe_header_length = 12;

struct marker_reader_record {
  marker_reader_module pub;
  jpeg_marker_processor com_processor;
  jpeg_marker_processor appn_processors[16];
  uint32_t com_save_limit;
  uint32_t appn_save_limits[16];
  jpeg_saved_marker *marker_being_saved; // filled across suspensions, or null
  uint32_t saved_bytes_read;
  int32_t components_allocated; // records behind object->components
  // A resynchronisation warned and then suspended while searching on: the
  // next call takes the search up without warning again.
  jpeg_boolean resync_searching;
};

marker_reader_record *reader_of(jpeg_decompress_object *object) {
  return reinterpret_cast<marker_reader_record *>(object->marker_reader);
}

// A local copy of the source's window. Trivially destructible, so an error
// raised while it is live may leave by longjmp.
class source_cursor {
 public:
  explicit source_cursor(jpeg_decompress_object *object)
      : object_(object), next_(object->source->next_byte),
        left_(object->source->bytes_available) {}

  // false: the source suspended.
  bool byte(int32_t &value) {
    if (!available()) return false;
    --left_;
    value = *next_++;
    return true;
  }
  bool word(int32_t &value) {
    int32_t high, low;
    if (!byte(high) || !byte(low)) return false;
    value = (high << 8) + low;
    return true;
  }
  // At least one byte in the window, refilling when it is empty.
  bool available() {
    if (left_ == 0) {
      if (!jfill_input_buffer(object_)) return false;
      next_ = object_->source->next_byte;
      left_ = object_->source->bytes_available;
    }
    return true;
  }
  void commit() {
    object_->source->next_byte = next_;
    object_->source->bytes_available = left_;
  }
  const uint8_t *next() const { return next_; }
  unsigned long left() const { return left_; }
  void consume(unsigned long count) {
    next_ += count;
    left_ -= count;
  }

 private:
  jpeg_decompress_object *object_;
  const uint8_t *next_;
  unsigned long left_;
};

#define READ_BYTE(cursor, value) \
  do {                           \
    if (!(cursor).byte(value)) return 0; \
  } while (0)
#define READ_WORD(cursor, value) \
  do {                           \
    if (!(cursor).word(value)) return 0; \
  } while (0)

// The length word of a segment with data to parse, as the count of data bytes
// behind it.
int32_t segment_data_length(jpeg_decompress_object *object, int32_t length) {
  if (length < 2) jerror_exit(object, ERR_BOGUS_MARKER_LENGTH);
  return length - 2;
}

// ---- Markers and garbage ---------------------------------------------------------

// The two bytes that must open the stream.
jpeg_boolean first_marker(jpeg_decompress_object *object) {
  source_cursor in(object);
  int32_t c, c2;
  READ_BYTE(in, c);
  READ_BYTE(in, c2);
  if (c != 0xFF || c2 != M_SOI) jerror_exit(object, ERR_NOT_A_JPEG_FILE, c, c2);
  object->pending_marker = c2;
  in.commit();
  return 1;
}

// Skips to the next marker, counting what it passes (stuffed zeros included:
// they can only be the unused end of entropy-coded data).
jpeg_boolean next_marker(jpeg_decompress_object *object) {
  marker_reader_module *reader = object->marker_reader;
  source_cursor in(object);
  int32_t c;
  for (;;) {
    READ_BYTE(in, c);
    while (c != 0xFF) {
      reader->extraneous_bytes++;
      in.commit();
      READ_BYTE(in, c);
    }
    do {
      READ_BYTE(in, c);
    } while (c == 0xFF);
    if (c != 0) break;
    reader->extraneous_bytes += 2;
    in.commit();
  }
  if (reader->extraneous_bytes != 0) {
    jwarn(object, WARN_EXTRANEOUS_BYTES_BEFORE_MARKER, reader->extraneous_bytes, c);
    reader->extraneous_bytes = 0;
  }
  object->pending_marker = c;
  in.commit();
  return 1;
}

// ---- Frame, scan and table segments -------------------------------------------------

void get_soi(jpeg_decompress_object *object) {
  jtrace(object, 1, TRACE_START_OF_IMAGE);
  if (object->marker_reader->soi_seen) jerror_exit(object, ERR_TWO_SOI_MARKERS);
  for (int i = 0; i < arith_table_slots; ++i) {
    object->arith_dc_lower[i] = 0;
    object->arith_dc_upper[i] = 1;
    object->arith_ac_kx[i] = 5;
  }
  object->restart_interval = 0;
  object->stream_colorspace = colorspace_unknown;
  object->color_transform = transform_none;
  object->ccir601_sampling = 0;
  object->has_jfif_marker = 0;
  object->jfif_major = 1;
  object->jfif_minor = 1;
  object->jfif_density_unit = jfif_density_none;
  object->jfif_x_density = 1;
  object->jfif_y_density = 1;
  object->has_adobe_marker = 0;
  object->adobe_transform_code = 0;
  object->marker_reader->soi_seen = 1;
}

jpeg_boolean get_sof(jpeg_decompress_object *object, bool baseline, bool progressive,
                     bool arithmetic) {
  marker_reader_record *reader = reader_of(object);
  object->baseline_frame = baseline;
  object->progressive_frame = progressive;
  object->arithmetic_coding = arithmetic;

  source_cursor in(object);
  int32_t length, precision, rows, columns, count;
  READ_WORD(in, length);
  READ_BYTE(in, precision);
  READ_WORD(in, rows);
  READ_WORD(in, columns);
  READ_BYTE(in, count);
  jtrace(object, 1, TRACE_START_OF_FRAME, object->pending_marker, columns, rows, count);

  if (reader->pub.sof_seen) jerror_exit(object, ERR_TWO_SOF_MARKERS);
  if (rows == 0 || columns == 0 || count < 1) jerror_exit(object, ERR_EMPTY_JPEG_IMAGE);
  if (length != 8 + 3 * count) jerror_exit(object, ERR_BOGUS_MARKER_LENGTH);
  // Stored only once checked, so that component_count never describes more
  // records than components holds, even after an error.
  object->sample_precision = precision;
  object->image_rows = static_cast<uint32_t>(rows);
  object->image_columns = static_cast<uint32_t>(columns);
  object->component_count = count;

  // A re-read after a suspension reuses the records of the first attempt.
  if (object->components == nullptr || reader->components_allocated < count) {
    const size_t bytes = static_cast<size_t>(count) * sizeof(jpeg_component_record);
    object->components = static_cast<jpeg_component_record *>(
        object->memory_manager->alloc_small(jcommon(object), image_pool, bytes));
    reader->components_allocated = count;
  }
  std::memset(object->components, 0, static_cast<size_t>(count) * sizeof(jpeg_component_record));

  for (int32_t i = 0; i < count; ++i) {
    jpeg_component_record *component = &object->components[i];
    int32_t id, sampling, table;
    READ_BYTE(in, id);
    // A repeated identifier becomes one above the largest so far, so that
    // every component stays addressable from SOS.
    for (int32_t j = 0; j < i; ++j) {
      if (object->components[j].id == id) {
        int32_t largest = object->components[0].id;
        for (int32_t k = 1; k < i; ++k)
          if (object->components[k].id > largest) largest = object->components[k].id;
        id = largest + 1;
        break;
      }
    }
    READ_BYTE(in, sampling);
    READ_BYTE(in, table);
    component->id = id;
    component->index = i;
    component->h_sampling = (sampling >> 4) & 15;
    component->v_sampling = sampling & 15;
    component->quant_table_index = table;
    jtrace(object, 1, TRACE_FRAME_COMPONENT, id, component->h_sampling,
           component->v_sampling, table);
  }
  reader->pub.sof_seen = 1;
  in.commit();
  return 1;
}

jpeg_boolean get_sos(jpeg_decompress_object *object) {
  if (!object->marker_reader->sof_seen) jerror_exit_text(object, ERR_STRUCTURE_BEFORE_SOF, "SOS");
  source_cursor in(object);
  int32_t length, count;
  READ_WORD(in, length);
  READ_BYTE(in, count);
  jtrace(object, 1, TRACE_START_OF_SCAN, count);
  if (count > scan_component_limit || length != 2 * count + 6)
    jerror_exit(object, ERR_BOGUS_MARKER_LENGTH);
  // A scan without components only announces the block size of a
  // progressive frame.
  if (count == 0 && !object->progressive_frame) jerror_exit(object, ERR_BOGUS_MARKER_LENGTH);

  for (int32_t i = 0; i < count; ++i) {
    int32_t id, tables;
    READ_BYTE(in, id);
    // The same renumbering as in SOF, so that repeated identifiers pair up.
    for (int32_t j = 0; j < i; ++j) {
      if (object->scan_components[j]->id == id) {
        int32_t largest = object->scan_components[0]->id;
        for (int32_t k = 1; k < i; ++k)
          if (object->scan_components[k]->id > largest) largest = object->scan_components[k]->id;
        id = largest + 1;
        break;
      }
    }
    jpeg_component_record *component = nullptr;
    for (int32_t c = 0; c < object->component_count; ++c) {
      if (object->components[c].id == id) {
        component = &object->components[c];
        break;
      }
    }
    if (component == nullptr) jerror_exit(object, ERR_INVALID_SOS_COMPONENT_ID, id);
    READ_BYTE(in, tables);
    component->dc_table_index = (tables >> 4) & 15;
    component->ac_table_index = tables & 15;
    object->scan_components[i] = component;
    jtrace(object, 1, TRACE_SCAN_COMPONENT, id, component->dc_table_index,
           component->ac_table_index);
  }
  // Set once every entry is filled, so that it never counts stale pointers.
  object->scan_component_count = count;

  int32_t Ss, Se, AhAl;
  READ_BYTE(in, Ss);
  READ_BYTE(in, Se);
  READ_BYTE(in, AhAl);
  object->Ss = Ss;
  object->Se = Se;
  object->Ah = (AhAl >> 4) & 15;
  object->Al = AhAl & 15;
  jtrace(object, 1, TRACE_SS_SE_AH_AL, object->Ss, object->Se, object->Ah, object->Al);

  object->marker_reader->expected_restart_number = 0;
  if (count > 0) object->scans_started++;
  in.commit();
  object->pending_marker = 0;
  return 1;
}

jpeg_boolean get_dht(jpeg_decompress_object *object) {
  source_cursor in(object);
  int32_t length;
  READ_WORD(in, length);
  int32_t remaining = segment_data_length(object, length);

  while (remaining > 16) {
    int32_t index;
    READ_BYTE(in, index);
    jtrace(object, 1, TRACE_DEFINE_HUFFMAN_TABLE, index);
    uint8_t counts[17];
    counts[0] = 0;
    int32_t total = 0;
    for (int i = 1; i <= 16; ++i) {
      int32_t value;
      READ_BYTE(in, value);
      counts[i] = static_cast<uint8_t>(value);
      total += value;
    }
    remaining -= 1 + 16;
    jtrace(object, 2, TRACE_DHT_COUNT_ROW, counts[1], counts[2], counts[3], counts[4], counts[5],
           counts[6], counts[7], counts[8]);
    jtrace(object, 2, TRACE_DHT_COUNT_ROW, counts[9], counts[10], counts[11], counts[12],
           counts[13], counts[14], counts[15], counts[16]);
    if (total > 256 || total > remaining) jerror_exit(object, ERR_BOGUS_HUFFMAN_TABLE_DEFINITION);

    uint8_t symbols[256];
    for (int32_t i = 0; i < total; ++i) {
      int32_t value;
      READ_BYTE(in, value);
      symbols[i] = static_cast<uint8_t>(value);
    }
    remaining -= total;

    jpeg_huff_table **slot;
    if (index & 0x10) {
      index -= 0x10;
      if (index > 3) jerror_exit(object, ERR_BOGUS_DHT_INDEX, index);
      slot = &object->ac_huff_tables[index];
    } else {
      if (index > 3) jerror_exit(object, ERR_BOGUS_DHT_INDEX, index);
      slot = &object->dc_huff_tables[index];
    }
    if (*slot == nullptr) *slot = jpeg_alloc_huff_table(jcommon(object));
    std::memcpy((*slot)->code_counts, counts, sizeof counts);
    if (total > 0) std::memcpy((*slot)->symbols, symbols, static_cast<size_t>(total));
  }
  if (remaining != 0) jerror_exit(object, ERR_BOGUS_MARKER_LENGTH);
  in.commit();
  return 1;
}

// The zigzag order of a partial table: a k x k block sends k x k values.
const int32_t *order_for_count(int32_t count) {
  switch (count) {
    case 4: return jpeg_natural_order2;
    case 9: return jpeg_natural_order3;
    case 16: return jpeg_natural_order4;
    case 25: return jpeg_natural_order5;
    case 36: return jpeg_natural_order6;
    case 49: return jpeg_natural_order7;
    default: return jpeg_natural_order;
  }
}

jpeg_boolean get_dqt(jpeg_decompress_object *object) {
  source_cursor in(object);
  int32_t length;
  READ_WORD(in, length);
  int32_t remaining = segment_data_length(object, length);

  while (remaining > 0) {
    int32_t header;
    READ_BYTE(in, header);
    const int32_t precision = header >> 4;
    const int32_t slot = header & 15;
    jtrace(object, 1, TRACE_DEFINE_QUANTIZATION_TABLE, slot, precision);
    if (slot >= quant_table_slots) jerror_exit(object, ERR_BOGUS_DQT_INDEX, slot);
    jpeg_quant_table *&table = object->quant_tables[slot];
    if (table == nullptr) table = jpeg_alloc_quant_table(jcommon(object));

    int32_t count = 64;
    if (precision != 0) {
      if (remaining < 64 * 2 + 1) {
        for (int i = 0; i < 64; ++i) table->values[i] = 1;
        count = (remaining - 1) / 2;
      }
    } else if (remaining < 64 + 1) {
      for (int i = 0; i < 64; ++i) table->values[i] = 1;
      count = remaining - 1;
    }
    const int32_t *order = order_for_count(count);
    for (int32_t i = 0; i < count; ++i) {
      int32_t value;
      if (precision != 0)
        READ_WORD(in, value);
      else
        READ_BYTE(in, value);
      table->values[order[i]] = static_cast<uint16_t>(value);
    }
    if (object->error_manager->trace_threshold >= 2) {
      for (int i = 0; i < 64; i += 8) {
        const uint16_t *v = &table->values[i];
        jtrace(object, 2, TRACE_DQT_VALUE_ROW, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]);
      }
    }
    remaining -= 1 + (precision != 0 ? 2 * count : count);
  }
  if (remaining != 0) jerror_exit(object, ERR_BOGUS_MARKER_LENGTH);
  in.commit();
  return 1;
}

jpeg_boolean get_dac(jpeg_decompress_object *object) {
  source_cursor in(object);
  int32_t length;
  READ_WORD(in, length);
  int32_t remaining = segment_data_length(object, length);

  while (remaining > 0) {
    int32_t index, value;
    READ_BYTE(in, index);
    READ_BYTE(in, value);
    remaining -= 2;
    jtrace(object, 1, TRACE_DEFINE_ARITHMETIC_TABLE, index, value);
    if (index >= 2 * arith_table_slots) jerror_exit(object, ERR_BOGUS_DAC_INDEX, index);
    if (index >= arith_table_slots) {
      object->arith_ac_kx[index - arith_table_slots] = static_cast<uint8_t>(value);
    } else {
      object->arith_dc_lower[index] = static_cast<uint8_t>(value & 15);
      object->arith_dc_upper[index] = static_cast<uint8_t>(value >> 4);
      if ((value & 15) > (value >> 4)) jerror_exit(object, ERR_BOGUS_DAC_VALUE, value);
    }
  }
  if (remaining != 0) jerror_exit(object, ERR_BOGUS_MARKER_LENGTH);
  in.commit();
  return 1;
}

jpeg_boolean get_dri(jpeg_decompress_object *object) {
  source_cursor in(object);
  int32_t length, interval;
  READ_WORD(in, length);
  if (length != 4) jerror_exit(object, ERR_BOGUS_MARKER_LENGTH);
  READ_WORD(in, interval);
  jtrace(object, 1, TRACE_DEFINE_RESTART_INTERVAL, interval);
  object->restart_interval = static_cast<uint32_t>(interval);
  in.commit();
  return 1;
}

// The inverse colour-transform marker, accepted only exactly as the marker
// writer emits it: green difference over components 1, 0, 2.
jpeg_boolean get_lse(jpeg_decompress_object *object) {
  if (!object->marker_reader->sof_seen) jerror_exit_text(object, ERR_STRUCTURE_BEFORE_SOF, "LSE");
  if (object->component_count < 3) jerror_exit(object, ERR_UNSUPPORTED_COLOR_CONVERSION);
  source_cursor in(object);
  int32_t length, id;
  READ_WORD(in, length);
  if (length != 24) jerror_exit(object, ERR_BOGUS_MARKER_LENGTH);
  READ_BYTE(in, id);
  if (id != 0x0D) jerror_exit(object, ERR_UNSUPPORTED_MARKER_TYPE, object->pending_marker);

  const jpeg_component_record *c = object->components;
  const int32_t expected[21] = {
      (jpeg_sample_max >> 8) & 0xFF, jpeg_sample_max & 0xFF, 3, c[1].id, c[0].id, c[2].id,
      0x80, 0, 0, 0, 0, 0x00, 0, 1, 0, 0, 0x00, 0, 1, 0, 0};
  bool matches = true;
  for (int32_t value_expected : expected) {
    int32_t value;
    READ_BYTE(in, value);
    if (value != value_expected) matches = false;
  }
  if (!matches) jerror_exit(object, ERR_UNSUPPORTED_COLOR_CONVERSION);
  object->color_transform = transform_green_difference;
  in.commit();
  return 1;
}

// ---- Application markers and comments --------------------------------------------------

uint32_t big_endian_16(const uint8_t *bytes) {
  return (static_cast<uint32_t>(bytes[0]) << 8) + bytes[1];
}

// data: the first data_length bytes of an APP0 segment, rest: its bytes not
// examined.
void examine_app0(jpeg_decompress_object *object, const uint8_t *data, uint32_t data_length,
                  int32_t rest) {
  const int32_t total = static_cast<int32_t>(data_length) + rest;
  if (data_length >= static_cast<uint32_t>(jfif_header_length) &&
      std::memcmp(data, "JFIF", 5) == 0) {
    object->has_jfif_marker = 1;
    object->jfif_major = data[5];
    object->jfif_minor = data[6];
    object->jfif_density_unit = data[7];
    object->jfif_x_density = static_cast<uint16_t>(big_endian_16(data + 8));
    object->jfif_y_density = static_cast<uint16_t>(big_endian_16(data + 10));
    if (object->jfif_major != 1 && object->jfif_major != 2)
      jwarn(object, WARN_UNKNOWN_JFIF_REVISION, object->jfif_major, object->jfif_minor);
    jtrace(object, 1, TRACE_JFIF_APP0_MARKER, object->jfif_major, object->jfif_minor,
           object->jfif_x_density, object->jfif_y_density, object->jfif_density_unit);
    if (data[12] != 0 || data[13] != 0) jtrace(object, 1, TRACE_THUMBNAIL_IMAGE, data[12], data[13]);
    const int32_t thumbnail_bytes = total - jfif_header_length;
    if (thumbnail_bytes != 3 * data[12] * data[13])
      jtrace(object, 1, TRACE_THUMBNAIL_SIZE_NOT_MATCH, thumbnail_bytes);
  } else if (data_length >= 6 && std::memcmp(data, "JFXX", 5) == 0) {
    switch (data[5]) {
      case 0x10: jtrace(object, 1, TRACE_JFIF_EXTENSION_JPEG_THUMBNAIL, total); break;
      case 0x11: jtrace(object, 1, TRACE_JFIF_EXTENSION_PALETTE_THUMBNAIL, total); break;
      case 0x13: jtrace(object, 1, TRACE_JFIF_EXTENSION_RGB_THUMBNAIL, total); break;
      default: jtrace(object, 1, TRACE_JFIF_EXTENSION_TYPE, data[5], total); break;
    }
  } else {
    jtrace(object, 1, TRACE_UNKNOWN_APP0_MARKER, total);
  }
}

void examine_app14(jpeg_decompress_object *object, const uint8_t *data, uint32_t data_length,
                   int32_t rest) {
  if (data_length >= static_cast<uint32_t>(adobe_header_length) &&
      std::memcmp(data, "Adobe", 5) == 0) {
    const uint32_t version = big_endian_16(data + 5);
    const uint32_t flags0 = big_endian_16(data + 7);
    const uint32_t flags1 = big_endian_16(data + 9);
    const int32_t transform = data[11];
    jtrace(object, 1, TRACE_ADOBE_APP14_MARKER, version, flags0, flags1, transform);
    object->has_adobe_marker = 1;
    object->adobe_transform_code = static_cast<uint8_t>(transform);
  } else {
    jtrace(object, 1, TRACE_UNKNOWN_APP14_MARKER, static_cast<int32_t>(data_length) + rest);
  }
}

// The default processor of COM, DNL and the APPn markers nobody examines.
jpeg_boolean skip_variable(jpeg_decompress_object *object) {
  source_cursor in(object);
  int32_t length;
  READ_WORD(in, length);
  // A length word below 2 is traced as it stands and skips nothing: the
  // reader goes on with the bytes behind it.
  const int32_t data_length = length - 2;
  jtrace(object, 1, TRACE_MISCELLANEOUS_MARKER, object->pending_marker, data_length);
  in.commit();
  if (data_length > 0) object->source->skip_input_data(object, data_length);
  return 1;
}

// The default processor of APP0 and APP14: looks at the JFIF or Adobe header
// and skips the rest.
jpeg_boolean get_interesting_appn(jpeg_decompress_object *object) {
  source_cursor in(object);
  int32_t length;
  READ_WORD(in, length);
  const int32_t data_length = length - 2;  // below 0 for a bogus length word: nothing read
  const int32_t examined =
      data_length <= 0 ? 0 : (data_length < jfif_header_length ? data_length : jfif_header_length);
  uint8_t header[jfif_header_length];
  for (int32_t i = 0; i < examined; ++i) {
    int32_t value;
    READ_BYTE(in, value);
    header[i] = static_cast<uint8_t>(value);
  }
  const int32_t rest = data_length - examined;
  switch (object->pending_marker) {
    case M_APP0: examine_app0(object, header, static_cast<uint32_t>(examined), rest); break;
    case M_APP14: examine_app14(object, header, static_cast<uint32_t>(examined), rest); break;
    default: jerror_exit(object, ERR_UNSUPPORTED_MARKER_TYPE, object->pending_marker);
  }
  in.commit();
  if (rest > 0) object->source->skip_input_data(object, rest);
  return 1;
}

// What save_marker does with the bytes it kept: APP0 and APP14 are examined,
// any other marker traced with its whole data length.
void examine_saved(jpeg_decompress_object *object, const uint8_t *data, uint32_t data_length,
                   int32_t rest) {
  switch (object->pending_marker) {
    case M_APP0: examine_app0(object, data, data_length, rest); break;
    case M_APP14: examine_app14(object, data, data_length, rest); break;
    default:
      jtrace(object, 1, TRACE_MISCELLANEOUS_MARKER, object->pending_marker,
             static_cast<int32_t>(data_length) + rest);
      break;
  }
}

// Saves up to the marker's limit in a record of image_pool, appended to
// saved_markers in stream order. The copy survives suspensions: it commits
// after the length and after every chunk and resumes where it stopped.
jpeg_boolean save_marker(jpeg_decompress_object *object) {
  marker_reader_record *reader = reader_of(object);
  jpeg_saved_marker *record = reader->marker_being_saved;
  source_cursor in(object);
  uint32_t bytes_read;

  if (record == nullptr) {
    int32_t length;
    READ_WORD(in, length);
    const int32_t data_length = length - 2;
    if (data_length < 0) {
      // A length word below 2 saves nothing and creates no record; the
      // marker is examined and traced as an empty one and reading goes on
      // with the bytes behind the length word.
      examine_saved(object, nullptr, 0, data_length);
      in.commit();
      return 1;
    }
    const uint32_t limit = object->pending_marker == M_COM
                               ? reader->com_save_limit
                               : reader->appn_save_limits[object->pending_marker - M_APP0];
    const uint32_t to_save =
        static_cast<uint32_t>(data_length) < limit ? static_cast<uint32_t>(data_length) : limit;
    record = static_cast<jpeg_saved_marker *>(object->memory_manager->alloc_large(
        jcommon(object), image_pool, sizeof(jpeg_saved_marker) + static_cast<size_t>(to_save)));
    record->saved_marker_next = nullptr;
    record->saved_marker_code = static_cast<uint8_t>(object->pending_marker);
    record->saved_marker_original_length = static_cast<uint32_t>(data_length);
    record->saved_marker_data_length = to_save;
    record->saved_marker_data = reinterpret_cast<uint8_t *>(record + 1);
    reader->marker_being_saved = record;
    reader->saved_bytes_read = 0;
    in.commit();
  }
  bytes_read = reader->saved_bytes_read;

  while (bytes_read < record->saved_marker_data_length) {
    // What is stored so far stays stored, even if this refill suspends.
    in.commit();
    reader->saved_bytes_read = bytes_read;
    if (!in.available()) return 0;
    unsigned long chunk = in.left();
    const uint32_t wanted = record->saved_marker_data_length - bytes_read;
    if (chunk > wanted) chunk = wanted;
    std::memcpy(record->saved_marker_data + bytes_read, in.next(), chunk);
    in.consume(chunk);
    bytes_read += static_cast<uint32_t>(chunk);
  }

  jpeg_saved_marker **tail = &object->saved_markers;
  while (*tail != nullptr) tail = &(*tail)->saved_marker_next;
  *tail = record;
  reader->marker_being_saved = nullptr;

  const int32_t rest =
      static_cast<int32_t>(record->saved_marker_original_length - record->saved_marker_data_length);
  examine_saved(object, record->saved_marker_data, record->saved_marker_data_length, rest);
  in.commit();
  if (rest > 0) object->source->skip_input_data(object, rest);
  return 1;
}

jpeg_marker_processor default_processor(int marker_code) {
  return marker_code == M_APP0 || marker_code == M_APP14 ? get_interesting_appn : skip_variable;
}

// ---- The module's operations ------------------------------------------------------------

void reset_marker_reader(jpeg_decompress_object *object) {
  marker_reader_record *reader = reader_of(object);
  object->components = nullptr;
  object->scans_started = 0;
  object->pending_marker = 0;
  reader->pub.soi_seen = 0;
  reader->pub.sof_seen = 0;
  reader->pub.extraneous_bytes = 0;
  reader->marker_being_saved = nullptr;
  reader->components_allocated = 0;
  reader->resync_searching = 0;
}

int read_markers(jpeg_decompress_object *object) {
  marker_reader_record *reader = reader_of(object);
  for (;;) {
    if (object->pending_marker == 0) {
      if (!reader->pub.soi_seen) {
        if (!first_marker(object)) return input_result_suspended;
      } else if (!next_marker(object)) {
        return input_result_suspended;
      }
    }
    const int32_t marker = object->pending_marker;
    jpeg_boolean done = 1;
    switch (marker) {
      case M_SOI: get_soi(object); break;
      case M_SOF0: done = get_sof(object, true, false, false); break;
      case M_SOF1: done = get_sof(object, false, false, false); break;
      case M_SOF2: done = get_sof(object, false, true, false); break;
      case M_SOF9: done = get_sof(object, false, false, true); break;
      case M_SOF10: done = get_sof(object, false, true, true); break;
      case M_SOF3: case M_SOF5: case M_SOF6: case M_SOF7: case M_JPG:
      case M_SOF11: case M_SOF13: case M_SOF14: case M_SOF15:
        jerror_exit(object, ERR_UNSUPPORTED_JPEG_PROCESS, marker);
      case M_SOS:
        if (!get_sos(object)) return input_result_suspended;
        return input_result_at_scan;
      case M_EOI:
        jtrace(object, 1, TRACE_END_OF_IMAGE);
        object->pending_marker = 0;
        return input_result_at_end;
      case M_DAC: done = get_dac(object); break;
      case M_DHT: done = get_dht(object); break;
      case M_DQT: done = get_dqt(object); break;
      case M_DRI: done = get_dri(object); break;
      case M_DNL: done = skip_variable(object); break;
      case M_LSE: done = get_lse(object); break;
      case M_COM: done = reader->com_processor(object); break;
      case M_RST0: case M_RST0 + 1: case M_RST0 + 2: case M_RST0 + 3:
      case M_RST0 + 4: case M_RST0 + 5: case M_RST0 + 6: case M_RST7: case M_TEM:
        jtrace(object, 1, TRACE_UNEXPECTED_MARKER, marker);
        break;
      default:
        if (marker >= M_APP0 && marker <= M_APP15) {
          done = reader->appn_processors[marker - M_APP0](object);
          break;
        }
        jerror_exit(object, ERR_UNSUPPORTED_MARKER_TYPE, marker);
    }
    if (!done) return input_result_suspended;
    object->pending_marker = 0;
  }
}

jpeg_boolean read_restart_marker(jpeg_decompress_object *object) {
  marker_reader_module *reader = object->marker_reader;
  if (object->pending_marker == 0 && !next_marker(object)) return 0;
  if (object->pending_marker == M_RST0 + reader->expected_restart_number) {
    jtrace(object, 3, TRACE_RST_MARKER, reader->expected_restart_number);
    object->pending_marker = 0;
  } else if (!object->source->resync_to_restart(object, reader->expected_restart_number)) {
    return 0;
  }
  reader->expected_restart_number = (reader->expected_restart_number + 1) & 7;
  return 1;
}

}  // namespace

void jinit_marker_reader(jpeg_decompress_object *object) {
  marker_reader_record *reader = static_cast<marker_reader_record *>(
      object->memory_manager->alloc_small(jcommon(object), object_pool, sizeof(marker_reader_record)));
  std::memset(reader, 0, sizeof *reader);
  object->marker_reader = &reader->pub;
  reader->pub.reset_marker_reader = reset_marker_reader;
  reader->pub.read_markers = read_markers;
  reader->pub.read_restart_marker = read_restart_marker;
  reader->com_processor = skip_variable;
  for (int i = 0; i < 16; ++i) reader->appn_processors[i] = default_processor(M_APP0 + i);
  reset_marker_reader(object);
}

// Resynchronization at a marker that is not the expected RSTn. A marker a
// little ahead (or not a restart marker at all) is kept for later and the
// data of this interval taken as missing; one a little behind means the
// decoder is ahead of the data, so the search goes on; anything else is
// discarded.
//
// The warning names the marker found in the restart marker's place. When
// the search suspends, pending_marker holds the last marker it passed and
// the retried call goes on from there without warning again, so that a
// suspending source gives the warnings of one that has every byte at hand.
jpeg_boolean jpeg_resync_to_restart(jpeg_decompress_object *object, int desired) {
  marker_reader_record *reader = reader_of(object);
  int32_t marker = object->pending_marker;
  if (!reader->resync_searching) jwarn(object, WARN_MARKER_INSTEAD_OF_RST, marker, desired);
  reader->resync_searching = 0;
  for (;;) {
    int action;
    if (marker < M_SOF0) {
      action = 2;
    } else if (marker < M_RST0 || marker > M_RST7) {
      action = 3;
    } else if (marker == M_RST0 + ((desired + 1) & 7) || marker == M_RST0 + ((desired + 2) & 7)) {
      action = 3;
    } else if (marker == M_RST0 + ((desired - 1) & 7) || marker == M_RST0 + ((desired - 2) & 7)) {
      action = 2;
    } else {
      action = 1;
    }
    jtrace(object, 4, TRACE_MARKER_RECOVERY_ACTION, marker, action);
    switch (action) {
      case 1:
        object->pending_marker = 0;
        return 1;
      case 3:
        return 1;
      default:
        reader->resync_searching = 1;
        if (!next_marker(object)) return 0;
        reader->resync_searching = 0;
        marker = object->pending_marker;
        break;
    }
  }
}

void jpeg_save_markers(jpeg_decompress_object *object, int marker_code,
                       unsigned int length_limit) {
  marker_reader_record *reader = reader_of(object);
  const long longest = object->memory_manager->max_chunk_size -
                       static_cast<long>(sizeof(jpeg_saved_marker));
  uint32_t limit = length_limit;
  if (longest >= 0 && static_cast<unsigned long>(limit) > static_cast<unsigned long>(longest))
    limit = static_cast<uint32_t>(longest);

  jpeg_marker_processor processor;
  if (limit != 0) {
    processor = save_marker;
    // Enough is kept for the JFIF and Adobe headers to be examined.
    if (marker_code == M_APP0 && limit < static_cast<uint32_t>(jfif_header_length))
      limit = jfif_header_length;
    else if (marker_code == M_APP14 && limit < static_cast<uint32_t>(adobe_header_length))
      limit = adobe_header_length;
  } else {
    processor = default_processor(marker_code);
  }

  if (marker_code == M_COM) {
    reader->com_processor = processor;
    reader->com_save_limit = limit;
  } else if (marker_code >= M_APP0 && marker_code <= M_APP15) {
    reader->appn_processors[marker_code - M_APP0] = processor;
    reader->appn_save_limits[marker_code - M_APP0] = limit;
  } else {
    jerror_exit(object, ERR_UNSUPPORTED_MARKER_TYPE, marker_code);
  }
}

void jpeg_set_marker_processor(jpeg_decompress_object *object, int marker_code,
                               jpeg_marker_processor processor) {
  marker_reader_record *reader = reader_of(object);
  // A null processor would be called blindly; it restores the default.
  if (processor == nullptr) processor = default_processor(marker_code);
  if (marker_code == M_COM)
    reader->com_processor = processor;
  else if (marker_code >= M_APP0 && marker_code <= M_APP15)
    reader->appn_processors[marker_code - M_APP0] = processor;
  else
    jerror_exit(object, ERR_UNSUPPORTED_MARKER_TYPE, marker_code);
}
