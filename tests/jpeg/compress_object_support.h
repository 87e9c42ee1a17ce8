// Test support for the compression half: a compression object created with a
// trapping error manager, a host destination that collects every byte in
// small buffers, stand-in pipeline modules that record how master control
// drives them, and a splitter of a marker-only stream into its segments.
//
//   CompressFixture f;                    // created, state 100
//   f.SetImage(16, 8, 3, colorspace_rgb);
//   f.Defaults();
//   f.UseSink();
//   f.StartWithStandIns();                // as jpeg_start_compress, state 101
//   f.object.master_control->pass_startup(&f.object);
//   auto segments = SplitSegments(f.sink.bytes);
#ifndef DCTCODEC_TESTS_JPEG_COMPRESS_OBJECT_SUPPORT_H
#define DCTCODEC_TESTS_JPEG_COMPRESS_OBJECT_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "dctcodec_internal.h"
#include "jpeg_test_support.h"

using Bytes = std::vector<uint8_t>;

// A host destination: `chunk` bytes of room at a time, every full chunk and
// the rest at termination appended to `bytes`. With `suspend` set,
// empty_output_buffer returns false.
struct ByteSink {
  jpeg_data_destination pub;  // first, so the record finds its sink
  Bytes bytes;
  std::vector<uint8_t> buffer;
  size_t chunk = 16;
  bool suspend = false;
  int inits = 0, empties = 0, terms = 0;

  ByteSink() {
    pub.next_byte = nullptr;
    pub.bytes_free = 0;
    pub.init_destination = Init;
    pub.empty_output_buffer = Empty;
    pub.term_destination = Term;
  }
  static ByteSink *Of(jpeg_compress_object *object) {
    return reinterpret_cast<ByteSink *>(object->destination);
  }
  static void Init(jpeg_compress_object *object) {
    ByteSink *sink = Of(object);
    sink->inits++;
    sink->buffer.assign(sink->chunk, 0);
    sink->pub.next_byte = sink->buffer.data();
    sink->pub.bytes_free = sink->chunk;
  }
  static jpeg_boolean Empty(jpeg_compress_object *object) {
    ByteSink *sink = Of(object);
    sink->empties++;
    if (sink->suspend) return 0;
    sink->bytes.insert(sink->bytes.end(), sink->buffer.begin(), sink->buffer.end());
    sink->pub.next_byte = sink->buffer.data();
    sink->pub.bytes_free = sink->chunk;
    return 1;
  }
  static void Term(jpeg_compress_object *object) {
    ByteSink *sink = Of(object);
    sink->terms++;
    sink->bytes.insert(sink->bytes.end(), sink->buffer.begin(),
                       sink->buffer.begin() + static_cast<long>(sink->chunk - sink->pub.bytes_free));
  }
};

// Stand-ins for the pipeline modules. Each call is appended to `log` as a
// short word: "cc" colour converter, "ds" downsampler, "prep:<mode>",
// "fdct", "enc:<gathering>", "enc-finish", "coef:<mode>", "main:<mode>",
// "data" for one compress_data call. compress_data returns `coef_result`.
// The entropy stand-in fills an empty Huffman slot of the scan with the
// standard table, as the Huffman encoder does.
struct StandInPipeline {
  std::vector<std::string> log;
  bool coef_result = true;

  c_main_module main_controller;
  c_prep_module prep_controller;
  c_coef_module coef_controller;
  color_converter_module color_converter;
  downsampler_module downsampler;
  forward_dct_module forward_dct;
  entropy_encoder_module entropy_encoder;

  static StandInPipeline *Of(jpeg_compress_object *object) {
    return static_cast<StandInPipeline *>(object->user_data);
  }
  static void Log(jpeg_compress_object *object, const std::string &word) {
    Of(object)->log.push_back(word);
  }

  StandInPipeline() {
    std::memset(&main_controller, 0, sizeof main_controller);
    std::memset(&prep_controller, 0, sizeof prep_controller);
    std::memset(&coef_controller, 0, sizeof coef_controller);
    std::memset(&color_converter, 0, sizeof color_converter);
    std::memset(&downsampler, 0, sizeof downsampler);
    std::memset(&forward_dct, 0, sizeof forward_dct);
    std::memset(&entropy_encoder, 0, sizeof entropy_encoder);
    main_controller.start_pass = [](jpeg_compress_object *o, jpeg_buffer_mode mode) {
      Log(o, "main:" + std::to_string(mode));
    };
    prep_controller.start_pass = [](jpeg_compress_object *o, jpeg_buffer_mode mode) {
      Log(o, "prep:" + std::to_string(mode));
    };
    coef_controller.start_pass = [](jpeg_compress_object *o, jpeg_buffer_mode mode) {
      Log(o, "coef:" + std::to_string(mode));
    };
    coef_controller.compress_data = [](jpeg_compress_object *o, jpeg_sample_image) -> jpeg_boolean {
      Log(o, "data");
      return Of(o)->coef_result ? 1 : 0;
    };
    color_converter.start_pass = [](jpeg_compress_object *o) { Log(o, "cc"); };
    downsampler.start_pass = [](jpeg_compress_object *o) { Log(o, "ds"); };
    forward_dct.start_pass = [](jpeg_compress_object *o) { Log(o, "fdct"); };
    entropy_encoder.start_pass = [](jpeg_compress_object *o, jpeg_boolean gathering) {
      Log(o, std::string("enc:") + (gathering ? "1" : "0"));
      if (o->arithmetic_coding) return;
      for (int i = 0; i < o->scan_component_count; ++i) {
        const jpeg_component_record *c = o->scan_components[i];
        if (o->Ss == 0 && o->Ah == 0 && c->dc_table_index < 2 &&
            o->dc_huff_tables[c->dc_table_index] == nullptr)
          jpeg_std_huff_table(jcommon(o), 1, c->dc_table_index);
        if (o->Se != 0 && c->ac_table_index < 2 && o->ac_huff_tables[c->ac_table_index] == nullptr)
          jpeg_std_huff_table(jcommon(o), 0, c->ac_table_index);
      }
    };
    entropy_encoder.finish_pass = [](jpeg_compress_object *o) { Log(o, "enc-finish"); };
  }

  void Install(jpeg_compress_object *object) {
    object->user_data = this;
    if (!object->raw_data_input) {
      object->color_converter = &color_converter;
      object->downsampler = &downsampler;
      object->prep_controller = &prep_controller;
    }
    object->forward_dct_manager = &forward_dct;
    object->entropy_encoder = &entropy_encoder;
    object->coef_controller = &coef_controller;
    object->main_controller = &main_controller;
  }
};

struct CompressFixture {
  JpegErrorTrap trap;
  jpeg_compress_object object;
  ByteSink sink;
  StandInPipeline pipeline;

  CompressFixture() {
    std::memset(&object, 0, sizeof object);
    object.error_manager = &trap.errors;
    JPEG_EXPECT_NO_ERROR(trap, jpeg_create_compress(&object));
  }
  ~CompressFixture() { jpeg_destroy_compress(&object); }
  CompressFixture(const CompressFixture &) = delete;
  CompressFixture &operator=(const CompressFixture &) = delete;

  void SetImage(uint32_t columns, uint32_t rows, int channels, jpeg_colorspace colorspace) {
    object.image_columns = columns;
    object.image_rows = rows;
    object.input_channels = channels;
    object.input_colorspace = colorspace;
  }
  void Defaults() { JPEG_EXPECT_NO_ERROR(trap, jpeg_set_defaults(&object)); }
  void UseSink(size_t chunk = 16) {
    sink.chunk = chunk;
    object.destination = &sink.pub;
  }

  // What jpeg_start_compress and jinit_compress_master do, with the stand-in
  // pipeline in place of the real modules. Must be called inside an error
  // guard (the steps may raise).
  void StartSteps(bool write_all_tables = true) {
    if (write_all_tables) jpeg_suppress_tables(&object, 0);
    object.error_manager->reset_error_mgr(jcommon(&object));
    object.destination->init_destination(&object);
    jpeg_calc_jpeg_dimensions(&object);
    jinit_c_master_control(&object, 0);
    pipeline.Install(&object);
    jinit_marker_writer(&object);
    object.memory_manager->realize_virt_arrays(jcommon(&object));
    object.marker_writer->write_file_header(&object);
    object.master_control->prepare_for_pass(&object);
    object.scanlines_transferred = 0;
    object.state = object.raw_data_input ? state_compress_raw : state_compress_scanning;
  }
  // The same, expecting no error.
  void StartWithStandIns(bool write_all_tables = true) {
    JPEG_EXPECT_NO_ERROR(trap, StartSteps(write_all_tables));
  }
  // Set-up of master control alone (geometry and scan script), expecting no
  // error.
  void MasterSetUp() {
    JPEG_EXPECT_NO_ERROR(trap, {
      jpeg_calc_jpeg_dimensions(&object);
      jinit_c_master_control(&object, 0);
    });
  }
  size_t ImagePoolBlocks() {
    memory_manager_record *m = reinterpret_cast<memory_manager_record *>(object.memory_manager);
    size_t count = 0;
    for (pool_header *p = m->small_pools[image_pool]; p != nullptr; p = p->next_pool) ++count;
    for (pool_header *p = m->large_blocks[image_pool]; p != nullptr; p = p->next_pool) ++count;
    return count;
  }
};

// One marker segment: its code and the bytes after the length field (empty
// for SOI and EOI).
struct Segment {
  int code;
  Bytes data;
};

// Splits a stream made only of marker segments (no entropy-coded data).
inline std::vector<Segment> SplitSegments(const Bytes &bytes) {
  std::vector<Segment> segments;
  size_t at = 0;
  while (at + 1 < bytes.size()) {
    EXPECT_EQ(bytes[at], 0xff) << "no marker at offset " << at;
    if (bytes[at] != 0xff) break;
    const int code = bytes[at + 1];
    at += 2;
    Segment segment{code, {}};
    if (code != 0xd8 && code != 0xd9) {
      if (at + 2 > bytes.size()) {
        ADD_FAILURE() << "truncated length field";
        break;
      }
      const size_t length = (static_cast<size_t>(bytes[at]) << 8) | bytes[at + 1];
      if (length < 2 || at + length > bytes.size()) {
        ADD_FAILURE() << "bad length " << length << " at offset " << at;
        break;
      }
      segment.data.assign(bytes.begin() + static_cast<long>(at + 2),
                          bytes.begin() + static_cast<long>(at + length));
      at += length;
    }
    segments.push_back(segment);
  }
  EXPECT_EQ(at, bytes.size()) << "bytes left after the last segment";
  return segments;
}

inline std::vector<int> SegmentCodes(const std::vector<Segment> &segments) {
  std::vector<int> codes;
  for (const Segment &s : segments) codes.push_back(s.code);
  return codes;
}

#endif  // DCTCODEC_TESTS_JPEG_COMPRESS_OBJECT_SUPPORT_H
