// libFuzzer target: images drawn from the input, compressed with Huffman or
// arithmetic coding and decompressed again. The front of the input sets the
// size, the component count and sampling, the block size, quality and
// restart interval, the entropy coding (for arithmetic coding the
// conditioning values of the DAC, the defaults or drawn), and the scan
// script: none (sequential), the standard
// progressive one (jpeg_simple_progression), a progressive one that ends
// every coefficient at Al 0, or arbitrary entries; the rest of the input
// gives the samples. A script or a sampling the compressor refuses ends the
// input with its error. Every stream the compressor writes must decode
// without a warning, to coefficients and to scanlines; for a script that
// ends every coefficient at Al 0 the coefficients must equal those of the
// sequential Huffman-coded stream of the same image.
//
// Built for both precisions (jpeg_roundtrip_fuzzer, jpeg12_roundtrip_fuzzer).
#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "FuzzSupport.h"
#include "dctcodec.h"

namespace {

// The error manager and everything the calls below fill while error_exit
// may leave them: it lives outside those frames, so an error frees it all.
struct Context {
  jpeg_error_manager errors;  // first: the object's error_manager points here
  std::jmp_buf jump;
  int error = 0;
  int warnings = 0;
  unsigned char *buffer = nullptr;  // jpeg_mem_dest's
  unsigned long size = 0;
  std::vector<jpeg_sample_row> rows;
  std::vector<jpeg_sample> line;
};

void ErrorExit(jpeg_common_object *object) {
  Context *context = reinterpret_cast<Context *>(object->error_manager);
  context->error = object->error_manager->message_code;
  std::longjmp(context->jump, 1);
}

void EmitMessage(jpeg_common_object *object, int level) {
  Context *context = reinterpret_cast<Context *>(object->error_manager);
  char text[jpeg_message_buffer_size];
  object->error_manager->format_message(object, text);  // every message must format
  if (level < 0) context->warnings++;
}

void Install(Context *context, jpeg_error_manager **slot) {
  *slot = jpeg_std_error(&context->errors);
  context->errors.error_exit = ErrorExit;
  context->errors.emit_message = EmitMessage;
}

enum class Script { sequential, standard, complete, arbitrary };

struct Image {
  uint32_t width = 1, height = 1;
  int channels = 1;
  int h0 = 1, v0 = 1;  // sampling of component 0, the others 1 x 1
  int block_size = 8;
  int quality = 75;
  uint32_t restart_interval = 0;
  bool arithmetic = false;
  bool own_conditioning = false;  // arithmetic: DAC values drawn, not the defaults
  uint8_t dc_lower[2] = {}, dc_upper[2] = {}, ac_kx[2] = {};
  Script script = Script::sequential;
  std::vector<jpeg_scan_record> entries;
  std::vector<jpeg_sample> pixels;
};

jpeg_scan_record Entry(std::vector<int> components, int Ss, int Se, int Ah, int Al) {
  jpeg_scan_record r = {};
  r.scan_component_count = static_cast<int32_t>(components.size());
  for (size_t i = 0; i < components.size(); ++i) r.component_indexes[i] = components[i];
  r.Ss = Ss;
  r.Se = Se;
  r.Ah = Ah;
  r.Al = Al;
  return r;
}

// A progressive script that ends every coefficient at Al 0: DC first scans
// of interleaved groups, then the AC bands' first scans and refinements and
// the DC refinements in an order drawn from the input that keeps each
// band's own order.
std::vector<jpeg_scan_record> CompleteScript(fuzz::Input &in, int n) {
  auto pick = [&](int lo, int hi) { return lo + in.Byte() % (hi - lo + 1); };
  std::vector<jpeg_scan_record> script;
  const int dc_al = pick(0, 3);
  for (int ci = 0; ci < n;) {
    const int count = pick(1, n - ci);
    std::vector<int> group;
    for (int k = 0; k < count; ++k) group.push_back(ci + k);
    script.push_back(Entry(group, 0, 0, 0, dc_al));
    ci += count;
  }
  std::vector<std::vector<jpeg_scan_record>> queues;
  for (int ci = 0; ci < n; ++ci) {
    std::vector<jpeg_scan_record> dc;
    for (int al = dc_al - 1; al >= 0; --al) dc.push_back(Entry({ci}, 0, 0, al + 1, al));
    if (!dc.empty()) queues.push_back(dc);
    for (int Ss = 1; Ss <= 63;) {
      const int Se = std::min(63, Ss + pick(0, 62));
      const int al = pick(0, 5);
      std::vector<jpeg_scan_record> band = {Entry({ci}, Ss, Se, 0, al)};
      for (int a = al - 1; a >= 0; --a) band.push_back(Entry({ci}, Ss, Se, a + 1, a));
      queues.push_back(band);
      Ss = Se + 1;
    }
  }
  for (;;) {
    std::vector<size_t> open;
    for (size_t q = 0; q < queues.size(); ++q)
      if (!queues[q].empty()) open.push_back(q);
    if (open.empty()) break;
    std::vector<jpeg_scan_record> &queue = queues[open[in.Byte() % open.size()]];
    script.push_back(queue.front());
    queue.erase(queue.begin());
  }
  return script;
}

// Entries straight from the input, valid or not.
std::vector<jpeg_scan_record> ArbitraryScript(fuzz::Input &in) {
  std::vector<jpeg_scan_record> script(1 + in.Byte() % 12);
  for (jpeg_scan_record &r : script) {
    r.scan_component_count = in.Byte() % 6;
    for (int &c : r.component_indexes) c = in.Byte() % 5 - 1;
    r.Ss = in.Byte() % 66;
    r.Se = in.Byte() % 66;
    r.Ah = in.Byte() % 16 - 1;
    r.Al = in.Byte() % 16 - 1;
  }
  return script;
}

Image Draw(const uint8_t *data, size_t size) {
  fuzz::Input in(data, size);
  Image image;
  image.width = 1 + in.Byte() % 64;
  image.height = 1 + in.Byte() % 64;
  const uint8_t layout = in.Byte();
  image.channels = (layout & 1) ? 3 : 1;
  image.h0 = 1 + ((layout >> 1) & 3);
  image.v0 = 1 + ((layout >> 3) & 3);
  image.block_size = 1 + in.Byte() % 16;
  image.quality = 1 + in.Byte() % 100;
  image.restart_interval = in.Byte() % 8;
  const uint8_t coding = in.Byte();
  image.arithmetic = (coding & 1) != 0;
  image.own_conditioning = (coding & 2) != 0;
  if (image.own_conditioning) {
    for (int slot = 0; slot < 2; ++slot) {
      image.dc_lower[slot] = static_cast<uint8_t>(in.Byte() % 16);
      image.dc_upper[slot] =
          static_cast<uint8_t>(image.dc_lower[slot] + in.Byte() % (16 - image.dc_lower[slot]));
      image.ac_kx[slot] = static_cast<uint8_t>(1 + in.Byte() % 63);
    }
  }
  const int kind = in.Byte() % 4;
  image.script = static_cast<Script>(kind);
  if (image.script == Script::complete) image.entries = CompleteScript(in, image.channels);
  if (image.script == Script::arbitrary) image.entries = ArbitraryScript(in);
  image.pixels.resize(static_cast<size_t>(image.width) * image.height * image.channels);
  const uint8_t *samples = in.Data();
  const size_t count = in.Size();
  for (size_t i = 0; i < image.pixels.size(); ++i) {
    const unsigned b = count > 0 ? samples[i % count] : static_cast<unsigned>(i * 7);
    image.pixels[i] = static_cast<jpeg_sample>(((b & 0xFF) << (jpeg_sample_bits - 8)) |
                                               ((b & 0xFF) >> (16 - jpeg_sample_bits)));
  }
  return image;
}

// Compresses the image, with its script or sequentially; false with the
// error in context->error.
bool Compress(const Image &image, bool with_script, Context *context, std::vector<uint8_t> *out,
              std::vector<jpeg_scan_record> *script) {
  jpeg_compress_object object;
  std::memset(&object, 0, sizeof object);
  Install(context, &object.error_manager);
  context->buffer = nullptr;
  context->size = 0;
  context->rows.resize(image.height);
  for (uint32_t y = 0; y < image.height; ++y)
    context->rows[y] = const_cast<jpeg_sample *>(
        &image.pixels[static_cast<size_t>(y) * image.width * image.channels]);
  // The script array may be reduced in place: a copy of the host's.
  *script = image.entries;
  bool ok = false;
  if (setjmp(context->jump) == 0) {
    jpeg_create_compress(&object);
    jpeg_mem_dest(&object, &context->buffer, &context->size);
    object.image_columns = image.width;
    object.image_rows = image.height;
    object.input_channels = image.channels;
    object.input_colorspace = image.channels == 3 ? colorspace_rgb : colorspace_grayscale;
    jpeg_set_defaults(&object);
    jpeg_set_quality(&object, image.quality, 0);
    // The reference stream is Huffman-coded.
    object.arithmetic_coding = with_script && image.arithmetic;
    if (object.arithmetic_coding && image.own_conditioning) {
      for (int slot = 0; slot < 2; ++slot) {
        object.arith_dc_lower[slot] = image.dc_lower[slot];
        object.arith_dc_upper[slot] = image.dc_upper[slot];
        object.arith_ac_kx[slot] = image.ac_kx[slot];
      }
    }
    // The standard tables lack codes for some 12-bit magnitudes.
    object.optimize_huffman = jpeg_sample_bits == 12;
    object.block_size = image.block_size;
    object.restart_interval = image.restart_interval;
    if (object.component_count > 1) {
      object.components[0].h_sampling = image.h0;
      object.components[0].v_sampling = image.v0;
    }
    if (!with_script) {
      // The reference: one sequential scan per component, which no
      // sampling makes too large for an MCU.
      script->clear();
      for (int ci = 0; ci < object.component_count; ++ci) script->push_back(Entry({ci}, 0, 63, 0, 0));
    }
    if (with_script && image.script == Script::standard) {
      jpeg_simple_progression(&object);
    } else if (!script->empty()) {
      object.scan_script = script->data();
      object.scan_count = static_cast<int32_t>(script->size());
    }
    jpeg_start_compress(&object, 1);
    while (object.scanlines_transferred < image.height)
      jpeg_write_scanlines(&object, &context->rows[object.scanlines_transferred],
                           image.height - object.scanlines_transferred);
    jpeg_finish_compress(&object);
    out->assign(context->buffer, context->buffer + context->size);
    ok = true;
  }
  jpeg_destroy_compress(&object);
  std::free(context->buffer);
  context->buffer = nullptr;
  return ok;
}

// The coefficients of the stream's real blocks (no padding of edge MCUs),
// component after component; then the scanlines, to see that they decode.
bool Decode(const std::vector<uint8_t> &stream, Context *context, std::vector<jpeg_coef> *out) {
  out->clear();
  jpeg_decompress_object d;
  std::memset(&d, 0, sizeof d);
  Install(context, &d.error_manager);
  bool ok = false;
  if (setjmp(context->jump) == 0) {
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, stream.data(), static_cast<unsigned long>(stream.size()));
    jpeg_read_header(&d, 1);
    jpeg_virt_barray **arrays = jpeg_read_coefficients(&d);
    for (int ci = 0; ci < d.component_count; ++ci) {
      const jpeg_component_record &c = d.components[ci];
      for (uint32_t r = 0; r < c.block_rows; ++r) {
        jpeg_block_array row = d.memory_manager->access_virt_barray(
            reinterpret_cast<jpeg_common_object *>(&d), arrays[ci], r, 1, 0);
        for (uint32_t b = 0; b < c.block_columns; ++b) out->insert(out->end(), row[0][b], row[0][b] + 64);
      }
    }
    jpeg_finish_decompress(&d);

    jpeg_mem_src(&d, stream.data(), static_cast<unsigned long>(stream.size()));
    jpeg_read_header(&d, 1);
    jpeg_start_decompress(&d);
    context->line.resize(static_cast<size_t>(d.output_columns) * d.output_channels);
    jpeg_sample_row row = context->line.data();
    while (d.scanlines_transferred < d.output_rows) jpeg_read_scanlines(&d, &row, 1);
    jpeg_finish_decompress(&d);
    ok = true;
  }
  jpeg_destroy_decompress(&d);
  return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const Image image = Draw(data, size);
  Context context;
  std::vector<uint8_t> stream;
  std::vector<jpeg_scan_record> script;
  if (!Compress(image, true, &context, &stream, &script)) return 0;  // refused: its error
  FUZZ_CHECK(context.warnings == 0);
  std::vector<jpeg_coef> coefficients;
  FUZZ_CHECK(Decode(stream, &context, &coefficients));
  FUZZ_CHECK(context.warnings == 0);
  if (image.script == Script::standard || image.script == Script::complete ||
      (image.arithmetic && image.script == Script::sequential)) {
    std::vector<uint8_t> sequential;
    FUZZ_CHECK(Compress(image, false, &context, &sequential, &script));
    std::vector<jpeg_coef> want;
    FUZZ_CHECK(Decode(sequential, &context, &want));
    FUZZ_CHECK(context.warnings == 0);
    FUZZ_CHECK(coefficients == want);
  }
  return 0;
}
