// The marker writer: everything of a stream but the entropy-coded data (SOI,
// JFIF APP0, Adobe APP14, DQT, DHT, DAC, SOF with LSE and the pseudo SOS of a
// reduced-size progressive stream, DRI, SOS, EOI, tables-only streams and the
// host's own markers). Every 16-bit value is written high byte first; a
// segment's length counts itself and what follows, not the marker bytes.
#include "dctcodec_internal.h"

namespace {

enum marker_code {
  marker_sof0 = 0xc0,
  marker_sof1 = 0xc1,
  marker_sof2 = 0xc2,
  marker_sof9 = 0xc9,
  marker_sof10 = 0xca,
  marker_dht = 0xc4,
  marker_dac = 0xcc,
  marker_soi = 0xd8,
  marker_eoi = 0xd9,
  marker_sos = 0xda,
  marker_dqt = 0xdb,
  marker_dri = 0xdd,
  marker_app0 = 0xe0,
  marker_app14 = 0xee,
  marker_lse = 0xf8
};

// The largest data length of a marker segment: the length field holds it
// plus the two bytes of the field itself.
constexpr unsigned int max_marker_data_length = 65533;

struct marker_writer_record {
  marker_writer_module pub;
  uint32_t written_restart_interval;  // interval of the last DRI written
};

marker_writer_record *writer_of(jpeg_compress_object *object) {
  return reinterpret_cast<marker_writer_record *>(object->marker_writer);
}

// One byte to the destination. The marker writer never suspends.
void emit_byte(jpeg_compress_object *object, int value) {
  jpeg_data_destination *destination = object->destination;
  if (destination->bytes_free == 0) {
    // A host destination that starts without room: ask for some first.
    if (!destination->empty_output_buffer(object))
      jerror_exit(object, ERR_SUSPENSION_NOT_ALLOWED);
    if (destination->bytes_free == 0) jerror_exit(object, ERR_BUFFER_TOO_SMALL);
  }
  *destination->next_byte++ = static_cast<uint8_t>(value);
  if (--destination->bytes_free == 0) {
    if (!destination->empty_output_buffer(object))
      jerror_exit(object, ERR_SUSPENSION_NOT_ALLOWED);
  }
}

void emit_marker(jpeg_compress_object *object, int code) {
  emit_byte(object, 0xff);
  emit_byte(object, code);
}

void emit_2bytes(jpeg_compress_object *object, unsigned int value) {
  emit_byte(object, (value >> 8) & 0xff);
  emit_byte(object, value & 0xff);
}

// DQT of one slot unless it was written already. Returns whether the table
// needs 16-bit values (some coded value above 255), written or not.
bool emit_dqt(jpeg_compress_object *object, int slot) {
  if (slot < 0 || slot >= quant_table_slots) jerror_exit(object, ERR_BOGUS_DQT_INDEX, slot);
  jpeg_quant_table *table = object->quant_tables[slot];
  if (table == nullptr) jerror_exit(object, ERR_QUANTIZATION_TABLE_NOT_DEFINED, slot);

  const int last = object->last_coef_index;
  const int32_t *order = object->natural_order;
  bool wide = false;
  for (int k = 0; k <= last; ++k) {
    const unsigned int value = table->values[order[k]];
    // A zero divisor is no quantization table: refuse it rather than write a
    // table no decoder can use.
    if (value == 0) jerror_exit(object, ERR_QUANTIZATION_TABLE_NOT_DEFINED, slot);
    if (value > 255) wide = true;
  }

  if (!table->already_written) {
    const unsigned int count = static_cast<unsigned int>(last + 1);
    emit_marker(object, marker_dqt);
    emit_2bytes(object, wide ? 3 + 2 * count : 3 + count);
    emit_byte(object, ((wide ? 1 : 0) << 4) + slot);
    for (int k = 0; k <= last; ++k) {
      const unsigned int value = table->values[order[k]];
      if (wide) emit_byte(object, value >> 8);
      emit_byte(object, value & 0xff);
    }
    table->already_written = 1;
  }
  return wide;
}

// DHT of one DC or AC slot unless it was written already.
void emit_dht(jpeg_compress_object *object, int slot, bool is_ac) {
  if (slot < 0 || slot >= huff_table_slots) jerror_exit(object, ERR_HUFFMAN_TABLE_NOT_DEFINED, slot);
  const int slot_byte = is_ac ? 0x10 + slot : slot;
  jpeg_huff_table *table = is_ac ? object->ac_huff_tables[slot] : object->dc_huff_tables[slot];
  if (table == nullptr) jerror_exit(object, ERR_HUFFMAN_TABLE_NOT_DEFINED, slot_byte);

  unsigned int symbol_count = 0;
  for (int length = 1; length <= 16; ++length) symbol_count += table->code_counts[length];
  // The symbol array holds 256 entries; more counted codes would read past it.
  if (symbol_count > 256) jerror_exit(object, ERR_BOGUS_HUFFMAN_TABLE_DEFINITION);

  if (!table->already_written) {
    emit_marker(object, marker_dht);
    emit_2bytes(object, 2 + 1 + 16 + symbol_count);
    emit_byte(object, slot_byte);
    for (int length = 1; length <= 16; ++length) emit_byte(object, table->code_counts[length]);
    for (unsigned int i = 0; i < symbol_count; ++i) emit_byte(object, table->symbols[i]);
    table->already_written = 1;
  }
}

// Which tables the current scan uses: a DC table in a first DC scan (or a
// sequential one), an AC table whenever AC coefficients are coded.
bool scan_uses_dc(const jpeg_compress_object *object) {
  return object->Ss == 0 && object->Ah == 0;
}
bool scan_uses_ac(const jpeg_compress_object *object) { return object->Se != 0; }

// DAC with the conditioning of every slot the current scan uses. The values
// are checked here, where they enter the stream: T.81 allows L <= U <= 15 for
// DC conditioning and Kx in 1..63 for AC conditioning.
void emit_dac(jpeg_compress_object *object) {
  bool dc_used[arith_table_slots] = {};
  bool ac_used[arith_table_slots] = {};
  for (int i = 0; i < object->scan_component_count; ++i) {
    const jpeg_component_record *component = object->scan_components[i];
    if (scan_uses_dc(object)) {
      const int slot = component->dc_table_index;
      if (slot < 0 || slot >= arith_table_slots) jerror_exit(object, ERR_BOGUS_DAC_INDEX, slot);
      dc_used[slot] = true;
    }
    if (scan_uses_ac(object)) {
      const int slot = component->ac_table_index;
      if (slot < 0 || slot >= arith_table_slots) jerror_exit(object, ERR_BOGUS_DAC_INDEX, slot);
      ac_used[slot] = true;
    }
  }

  unsigned int used = 0;
  for (int slot = 0; slot < arith_table_slots; ++slot) {
    if (dc_used[slot]) {
      const int lower = object->arith_dc_lower[slot];
      const int upper = object->arith_dc_upper[slot];
      if (lower > upper || upper > 15) jerror_exit(object, ERR_BOGUS_DAC_VALUE, (upper << 4) + lower);
      ++used;
    }
    if (ac_used[slot]) {
      const int kx = object->arith_ac_kx[slot];
      if (kx < 1 || kx > 63) jerror_exit(object, ERR_BOGUS_DAC_VALUE, kx);
      ++used;
    }
  }
  if (used == 0) return;

  emit_marker(object, marker_dac);
  emit_2bytes(object, 2 + 2 * used);
  for (int slot = 0; slot < arith_table_slots; ++slot) {
    if (dc_used[slot]) {
      emit_byte(object, slot);
      emit_byte(object, (object->arith_dc_upper[slot] << 4) + object->arith_dc_lower[slot]);
    }
    if (ac_used[slot]) {
      emit_byte(object, 0x10 + slot);
      emit_byte(object, object->arith_ac_kx[slot]);
    }
  }
}

void emit_dri(jpeg_compress_object *object) {
  // The field holds 16 bits; master control refuses larger intervals.
  if (object->restart_interval > 65535) jerror_exit(object, ERR_BOGUS_MARKER_LENGTH);
  emit_marker(object, marker_dri);
  emit_2bytes(object, 4);
  emit_2bytes(object, object->restart_interval);
}

void emit_sof(jpeg_compress_object *object, int code) {
  const int count = object->component_count;
  emit_marker(object, code);
  emit_2bytes(object, 3 * static_cast<unsigned int>(count) + 2 + 5 + 1);
  if (object->coded_rows > 65535 || object->coded_columns > 65535)
    jerror_exit(object, ERR_MAXIMUM_IMAGE_DIMENSION, 65535);
  emit_byte(object, object->sample_precision);
  emit_2bytes(object, object->coded_rows);
  emit_2bytes(object, object->coded_columns);
  emit_byte(object, count);
  for (int ci = 0; ci < count; ++ci) {
    const jpeg_component_record *component = &object->components[ci];
    emit_byte(object, component->id);
    emit_byte(object, (component->h_sampling << 4) + component->v_sampling);
    emit_byte(object, component->quant_table_index);
  }
}

// The inverse colour transform (JPEG-LS LSE, ID 0x0D): components 1, 0 and 2
// with the green-difference transform's fixed description.
void emit_lse(jpeg_compress_object *object) {
  emit_marker(object, marker_lse);
  emit_2bytes(object, 24);
  emit_byte(object, 0x0d);
  emit_2bytes(object, jpeg_sample_max);
  emit_byte(object, 3);
  emit_byte(object, object->components[1].id);
  emit_byte(object, object->components[0].id);
  emit_byte(object, object->components[2].id);
  emit_byte(object, 0x80);
  emit_2bytes(object, 0);
  emit_2bytes(object, 0);
  emit_byte(object, 0);
  emit_2bytes(object, 1);
  emit_2bytes(object, 0);
  emit_byte(object, 0);
  emit_2bytes(object, 1);
  emit_2bytes(object, 0);
}

// A scan header with no components that tells a reader the block size of a
// progressive stream before its first scan.
void emit_pseudo_sos(jpeg_compress_object *object) {
  emit_marker(object, marker_sos);
  emit_2bytes(object, 2 + 1 + 3);
  emit_byte(object, 0);
  emit_byte(object, 0);
  emit_byte(object, object->block_size * object->block_size - 1);
  emit_byte(object, 0);
}

void emit_sos(jpeg_compress_object *object) {
  const int count = object->scan_component_count;
  emit_marker(object, marker_sos);
  emit_2bytes(object, 2 * static_cast<unsigned int>(count) + 2 + 1 + 3);
  emit_byte(object, count);
  for (int i = 0; i < count; ++i) {
    const jpeg_component_record *component = object->scan_components[i];
    const int dc = scan_uses_dc(object) ? component->dc_table_index : 0;
    const int ac = scan_uses_ac(object) ? component->ac_table_index : 0;
    emit_byte(object, component->id);
    emit_byte(object, (dc << 4) + ac);
  }
  emit_byte(object, object->Ss);
  emit_byte(object, object->Se);
  emit_byte(object, (object->Ah << 4) + object->Al);
}

void emit_jfif_app0(jpeg_compress_object *object) {
  emit_marker(object, marker_app0);
  emit_2bytes(object, 2 + 4 + 1 + 2 + 1 + 2 + 2 + 1 + 1);
  emit_byte(object, 'J');
  emit_byte(object, 'F');
  emit_byte(object, 'I');
  emit_byte(object, 'F');
  emit_byte(object, 0);
  emit_byte(object, object->jfif_major);
  emit_byte(object, object->jfif_minor);
  emit_byte(object, object->jfif_density_unit);
  emit_2bytes(object, object->jfif_x_density);
  emit_2bytes(object, object->jfif_y_density);
  emit_byte(object, 0);  // no thumbnail
  emit_byte(object, 0);
}

void emit_adobe_app14(jpeg_compress_object *object) {
  emit_marker(object, marker_app14);
  emit_2bytes(object, 2 + 5 + 2 + 2 + 2 + 1);
  emit_byte(object, 'A');
  emit_byte(object, 'd');
  emit_byte(object, 'o');
  emit_byte(object, 'b');
  emit_byte(object, 'e');
  emit_2bytes(object, 100);  // version
  emit_2bytes(object, 0);    // flags0
  emit_2bytes(object, 0);    // flags1
  switch (object->stream_colorspace) {
    case colorspace_ycbcr:
      emit_byte(object, adobe_transform_ycbcr);
      break;
    case colorspace_ycck:
      emit_byte(object, adobe_transform_ycck);
      break;
    default:
      emit_byte(object, adobe_transform_none);
      break;
  }
}

// ---- Operations ------------------------------------------------------------

void write_marker_header(jpeg_compress_object *object, int marker_code,
                         unsigned int data_length) {
  if (data_length > max_marker_data_length) jerror_exit(object, ERR_BOGUS_MARKER_LENGTH);
  emit_marker(object, marker_code);
  emit_2bytes(object, data_length + 2);
}

void write_marker_byte(jpeg_compress_object *object, int value) { emit_byte(object, value); }

void write_file_header(jpeg_compress_object *object) {
  emit_marker(object, marker_soi);
  writer_of(object)->written_restart_interval = 0;
  if (object->emit_jfif_marker) emit_jfif_app0(object);
  if (object->emit_adobe_marker) emit_adobe_app14(object);
}

void write_frame_header(jpeg_compress_object *object) {
  // Each component's table (one shared by several is written once).
  bool wide_tables = false;
  for (int ci = 0; ci < object->component_count; ++ci)
    if (emit_dqt(object, object->components[ci].quant_table_index)) wide_tables = true;

  int code;
  if (object->arithmetic_coding) {
    code = object->progressive_frame ? marker_sof10 : marker_sof9;
  } else if (object->progressive_frame) {
    code = marker_sof2;
  } else {
    // Baseline needs 8-bit samples, 8x8 blocks, table slots 0 and 1 and
    // 8-bit quantization values.
    bool baseline = object->sample_precision == 8 && object->block_size == 8;
    for (int ci = 0; ci < object->component_count; ++ci) {
      const jpeg_component_record *component = &object->components[ci];
      if (component->dc_table_index > 1 || component->ac_table_index > 1) baseline = false;
    }
    if (baseline && wide_tables) {
      jtrace(object, 0, TRACE_TABLES_TOO_COARSE);
      baseline = false;
    }
    code = baseline ? marker_sof0 : marker_sof1;
  }
  emit_sof(object, code);

  if (object->color_transform != transform_none) {
    if (object->color_transform != transform_green_difference || object->component_count < 3)
      jerror_exit(object, ERR_UNSUPPORTED_COLOR_CONVERSION);
    emit_lse(object);
  }
  if (object->progressive_frame && object->block_size != 8) emit_pseudo_sos(object);
}

void write_scan_header(jpeg_compress_object *object) {
  if (object->arithmetic_coding) {
    emit_dac(object);
  } else {
    for (int i = 0; i < object->scan_component_count; ++i) {
      const jpeg_component_record *component = object->scan_components[i];
      if (scan_uses_dc(object)) emit_dht(object, component->dc_table_index, false);
      if (scan_uses_ac(object)) emit_dht(object, component->ac_table_index, true);
    }
  }

  marker_writer_record *writer = writer_of(object);
  if (object->restart_interval != writer->written_restart_interval) {
    emit_dri(object);
    writer->written_restart_interval = object->restart_interval;
  }
  emit_sos(object);
}

void write_file_trailer(jpeg_compress_object *object) { emit_marker(object, marker_eoi); }

void write_tables_only(jpeg_compress_object *object) {
  emit_marker(object, marker_soi);
  for (int slot = 0; slot < quant_table_slots; ++slot)
    if (object->quant_tables[slot] != nullptr) emit_dqt(object, slot);
  if (!object->arithmetic_coding) {
    for (int slot = 0; slot < huff_table_slots; ++slot) {
      if (object->dc_huff_tables[slot] != nullptr) emit_dht(object, slot, false);
      if (object->ac_huff_tables[slot] != nullptr) emit_dht(object, slot, true);
    }
  }
  emit_marker(object, marker_eoi);
}

}  // namespace

void jinit_marker_writer(jpeg_compress_object *object) {
  marker_writer_record *writer = static_cast<marker_writer_record *>(
      object->memory_manager->alloc_small(jcommon(object), image_pool,
                                          sizeof(marker_writer_record)));
  object->marker_writer = &writer->pub;
  writer->pub.write_file_header = write_file_header;
  writer->pub.write_frame_header = write_frame_header;
  writer->pub.write_scan_header = write_scan_header;
  writer->pub.write_file_trailer = write_file_trailer;
  writer->pub.write_tables_only = write_tables_only;
  writer->pub.write_marker_header = write_marker_header;
  writer->pub.write_marker_byte = write_marker_byte;
  writer->written_restart_interval = 0;
}
