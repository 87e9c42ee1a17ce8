// Seed corpus of the JPEG decoding fuzz targets: one small stream of every
// kind the decompressor reads, written by this library's compressor or, for
// progressive streams of every scan kind and incomplete ones, by the tests'
// stream writer, each behind the option bytes of the target
// (jpeg_decode_fuzzer.cpp): three, and a fourth for the kinds decoded with
// colour quantization.
//
//   jpeg_fuzz_corpus write DIR   writes every seed into DIR
//   jpeg_fuzz_corpus check DIR   fails unless DIR holds a seed of every kind
//                                and each decodes (without a warning, unless
//                                the kind is damaged on purpose)
//
// Built once per precision; the 12-bit build writes 12-bit streams.
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "dctcodec.h"
#include "stream_writer.h"

namespace {

struct Trap {
  jpeg_error_manager errors;  // first: the object's error_manager points here
  std::jmp_buf jump;
  int warnings = 0;
  char message[jpeg_message_buffer_size] = {};
};

void ErrorExit(jpeg_common_object *object) {
  Trap *trap = reinterpret_cast<Trap *>(object->error_manager);
  object->error_manager->format_message(object, trap->message);
  std::longjmp(trap->jump, 1);
}

void CountWarning(jpeg_common_object *object, int level) {
  if (level < 0) reinterpret_cast<Trap *>(object->error_manager)->warnings++;
}

// Compression settings of one seed.
struct Settings {
  uint32_t width = 24, height = 16;
  int channels = 3;
  jpeg_colorspace input = colorspace_rgb;
  jpeg_colorspace stream = -1;  // the default for the input
  jpeg_color_transform transform = transform_none;
  int h0 = 2, v0 = 2;  // sampling of component 0 (others 1 x 1)
  int block_size = 8;
  uint32_t restart_interval = 0;
  int restart_rows = 0;
  bool optimize = false;
  bool separate_scans = false;  // one sequential scan per component
  bool arithmetic = false;
  bool progressive = false;     // jpeg_simple_progression
  bool other_dac = false;       // conditioning values other than the defaults
};

jpeg_sample SampleAt(uint32_t x, uint32_t y, int c) {
  const int v = static_cast<int>((x * 37 + y * 23 + static_cast<uint32_t>(c) * 71) % 97) * 2 +
                static_cast<int>(x * 5 + y * 3);
  return static_cast<jpeg_sample>((v * (jpeg_sample_max + 1) / 256) % (jpeg_sample_max + 1));
}

std::vector<uint8_t> Compress(const Settings &s) {
  Trap trap;
  jpeg_compress_object object;
  std::memset(&object, 0, sizeof object);
  object.error_manager = jpeg_std_error(&trap.errors);
  trap.errors.error_exit = ErrorExit;
  unsigned char *buffer = nullptr;
  unsigned long size = 0;
  std::vector<uint8_t> stream;
  std::vector<jpeg_sample> pixels(static_cast<size_t>(s.width) * s.height * s.channels);
  for (uint32_t y = 0; y < s.height; ++y)
    for (uint32_t x = 0; x < s.width; ++x)
      for (int c = 0; c < s.channels; ++c)
        pixels[(static_cast<size_t>(y) * s.width + x) * s.channels + c] = SampleAt(x, y, c);
  jpeg_scan_record scans[4];
  if (setjmp(trap.jump) == 0) {
    jpeg_create_compress(&object);
    jpeg_mem_dest(&object, &buffer, &size);
    object.image_columns = s.width;
    object.image_rows = s.height;
    object.input_channels = s.channels;
    object.input_colorspace = s.input;
    jpeg_set_defaults(&object);
    if (s.stream >= 0) jpeg_set_colorspace(&object, s.stream);
    object.color_transform = s.transform;
    object.arithmetic_coding = s.arithmetic;
    jpeg_set_quality(&object, 75, 1);
    // The standard tables lack codes for some 12-bit magnitudes.
    object.optimize_huffman = s.optimize || (jpeg_sample_bits == 12 && !s.arithmetic);
    if (s.other_dac) {
      for (int slot = 0; slot < 2; ++slot) {
        object.arith_dc_lower[slot] = static_cast<uint8_t>(1 + slot);
        object.arith_dc_upper[slot] = static_cast<uint8_t>(4 + slot);
        object.arith_ac_kx[slot] = static_cast<uint8_t>(12 + 20 * slot);
      }
    }
    object.block_size = s.block_size;
    object.restart_interval = s.restart_interval;
    object.restart_rows = s.restart_rows;
    if (object.component_count > 1) {
      object.components[0].h_sampling = s.h0;
      object.components[0].v_sampling = s.v0;
    } else if (s.h0 == 2 && s.v0 == 2 && s.channels == 1) {
      object.components[0].h_sampling = object.components[0].v_sampling = 2;
    }
    if (s.separate_scans) {
      for (int ci = 0; ci < object.component_count; ++ci) {
        scans[ci] = jpeg_scan_record{1, {ci, 0, 0, 0}, 0, 63, 0, 0};
      }
      object.scan_script = scans;
      object.scan_count = object.component_count;
    }
    if (s.progressive) jpeg_simple_progression(&object);
    jpeg_start_compress(&object, 1);
    std::vector<jpeg_sample_row> rows(s.height);
    for (uint32_t y = 0; y < s.height; ++y)
      rows[y] = &pixels[static_cast<size_t>(y) * s.width * s.channels];
    jpeg_write_scanlines(&object, rows.data(), s.height);
    jpeg_finish_compress(&object);
    stream.assign(buffer, buffer + size);
  } else {
    std::fprintf(stderr, "cannot compress a seed: %s\n", trap.message);
  }
  jpeg_destroy_compress(&object);
  std::free(buffer);
  return stream;
}

// How a seed's stream is damaged after compression.
enum class Damage { none, truncated, corrupt };

struct Kind {
  const char *name;
  uint8_t options[3];
  std::function<void(Settings *)> set;
  Damage damage = Damage::none;
  // When given, the stream comes from here instead of the compressor.
  std::function<std::vector<uint8_t>()> write = nullptr;
  // The fourth option byte, present when byte 2 asks for quantization.
  uint8_t quantizer = 0;
};

// Option bytes in front of a seed's stream.
size_t OptionBytes(const uint8_t *options) { return (options[2] & 0x20) != 0 ? 4 : 3; }

// A progressive stream of random coefficients with every scan kind (DC
// first and refinement, AC first bands with end-of-band runs, AC
// refinement); first_scans > 0 keeps only that many scans.
std::vector<uint8_t> Progressive(const std::vector<FrameComponent> &frame, int restart_interval,
                                 size_t first_scans = 0) {
  StreamWriter w(0xC2, jpeg_sample_bits, 16, 24, frame);
  w.restart_interval = restart_interval;
  w.FillRandom(5, 40);
  std::vector<ScanScript> script = w.ProgressiveScript();
  if (first_scans > 0 && first_scans < script.size()) script.resize(first_scans);
  return w.Write(script).bytes;
}

// Option bytes (see jpeg_decode_fuzzer.cpp): byte 0 scale, method, upscale,
// smoothing; byte 1 output space, buffered, raw, rows per call; byte 2 passes,
// quantization, the host's colormap; byte 3 colours, dither, two-pass, switch.
constexpr uint8_t kPlain0 = 0xC7, kPlain1 = 0xE0;

std::vector<Kind> Kinds() {
  std::vector<Kind> kinds = {
      {"gray", {kPlain0, kPlain1, 0}, [](Settings *s) {
         s->channels = 1;
         s->input = colorspace_grayscale;
       }},
      {"gray_2x2", {0x83, 0x20, 0}, [](Settings *s) {
         s->channels = 1;
         s->input = colorspace_grayscale;
         s->h0 = s->v0 = 2;
       }},
      {"ycc444", {kPlain0, kPlain1, 0}, [](Settings *s) { s->h0 = s->v0 = 1; }},
      {"ycc422", {0x87, 0x40, 0}, [](Settings *s) { s->v0 = 1; }},
      {"ycc420", {kPlain0, kPlain1, 0}, [](Settings *) {}},
      {"ycc420_merged", {0x87, 0x20, 0}, [](Settings *) {}},
      {"ycc440", {0xC7, 0x60, 0}, [](Settings *s) { s->h0 = 1; }},
      {"ycc411", {0xC7, 0x80, 0}, [](Settings *s) {
         s->h0 = 4;
         s->v0 = 1;
       }},
      {"ycc3x1", {0x47, 0xA0, 0}, [](Settings *s) {
         s->h0 = 3;
         s->v0 = 1;
       }},
      {"ycc4x2", {0xC7, 0xC0, 0}, [](Settings *s) {
         s->h0 = 4;
         s->v0 = 2;
       }},
      {"ycc420_to_gray", {0xC3, 0xE1, 0}, [](Settings *) {}},
      {"ycc420_raw", {0xC7, 0xF0, 0}, [](Settings *) {}},
      {"ycc420_scale_1_8", {0xC0, kPlain1, 0}, [](Settings *) {}},
      {"ycc420_scale_16_8", {0xCF, kPlain1, 0}, [](Settings *) {}},
      {"ycc420_ifast", {0xD7, kPlain1, 0}, [](Settings *) {}},
      {"ycc420_float", {0xE7, kPlain1, 0}, [](Settings *) {}},
      {"rgb", {kPlain0, kPlain1, 0}, [](Settings *s) {
         s->stream = colorspace_rgb;
         s->h0 = s->v0 = 1;
       }},
      {"rgb_green_difference", {kPlain0, kPlain1, 0}, [](Settings *s) {
         s->stream = colorspace_rgb;
         s->transform = transform_green_difference;
         s->h0 = s->v0 = 1;
       }},
      {"ycc_jfif2", {kPlain0, kPlain1, 0}, [](Settings *s) { s->stream = colorspace_ycc_jfif2; }},
      {"rgb_jfif2", {kPlain0, 0xE6, 0}, [](Settings *s) {
         s->input = colorspace_rgb_jfif2;
         s->stream = colorspace_rgb_jfif2;
         s->h0 = s->v0 = 1;
       }},
      {"cmyk", {kPlain0, kPlain1, 0}, [](Settings *s) {
         s->channels = 4;
         s->input = colorspace_cmyk;
         s->h0 = s->v0 = 1;
       }},
      {"ycck", {kPlain0, kPlain1, 0}, [](Settings *s) {
         s->channels = 4;
         s->input = colorspace_cmyk;
         s->stream = colorspace_ycck;
       }},
      {"two_components", {kPlain0, kPlain1, 0}, [](Settings *s) {
         s->channels = 2;
         s->input = colorspace_unknown;
         s->h0 = s->v0 = 1;
       }},
      {"restart_interval", {kPlain0, 0x20, 0}, [](Settings *s) { s->restart_interval = 2; }},
      {"restart_rows", {kPlain0, kPlain1, 0}, [](Settings *s) {
         s->height = 40;
         s->restart_rows = 1;
       }},
      {"optimised_tables", {kPlain0, kPlain1, 0}, [](Settings *s) { s->optimize = true; }},
      {"separate_scans", {kPlain0, kPlain1, 0}, [](Settings *s) { s->separate_scans = true; }},
      {"separate_scans_buffered", {kPlain0, 0xE8, 0x07}, [](Settings *s) {
         s->separate_scans = true;
       }},
      {"arithmetic", {kPlain0, kPlain1, 0}, [](Settings *s) { s->arithmetic = true; }},
      {"arithmetic_restarts_dac", {kPlain0, 0x20, 0}, [](Settings *s) {
         s->arithmetic = true;
         s->restart_interval = 2;
         s->other_dac = true;
       }},
      {"arithmetic_progressive", {kPlain0, kPlain1, 0}, [](Settings *s) {
         s->arithmetic = true;
         s->progressive = true;
       }},
      {"arithmetic_progressive_restarts_dac", {kPlain0, 0xE8, 0x07}, [](Settings *s) {
         s->arithmetic = true;
         s->progressive = true;
         s->restart_rows = 1;
         s->other_dac = true;
       }},
      {"arithmetic_block_4", {0xC3, kPlain1, 0}, [](Settings *s) {
         s->arithmetic = true;
         s->block_size = 4;
       }},
      {"arithmetic_corrupt", {kPlain0, kPlain1, 0}, [](Settings *s) {
         s->arithmetic = true;
         s->restart_interval = 1;
       },
       Damage::corrupt},
      {"truncated_data", {kPlain0, kPlain1, 0}, [](Settings *) {}, Damage::truncated},
      {"corrupt_data", {kPlain0, kPlain1, 0}, [](Settings *s) { s->restart_interval = 1; },
       Damage::corrupt},
  };
  const std::vector<Kind> progressive = {
      {"progressive_ycc420", {kPlain0, kPlain1, 0}, nullptr, Damage::none,
       [] { return Progressive(Ycc420(), 0); }},
      {"progressive_gray_restarts", {0x47, 0x20, 0}, nullptr, Damage::none,
       [] { return Progressive(Gray(), 2); }},
      // Output passes as scans arrive, method and smoothing switched.
      {"progressive_buffered", {kPlain0, 0xE8, 0x1F}, nullptr, Damage::none,
       [] { return Progressive(Ycc420(), 3); }},
      // Only the DC scans and the first bands: block smoothing estimates.
      {"progressive_incomplete", {0xC7, kPlain1, 0}, nullptr, Damage::none,
       [] { return Progressive(Ycc420(), 0, 3); }},
  };
  kinds.insert(kinds.end(), progressive.begin(), progressive.end());
  // Colour quantization: byte 3 = switch 0x80 | two-pass 0x40 | dither << 4 |
  // colour-count choice (4: 64, 6: 256, 2: 16).
  const std::vector<Kind> quantized = {
      {"quantized_one_pass_fs", {kPlain0, 0x20, 0x20}, [](Settings *) {}, Damage::none, nullptr,
       0x26},
      {"quantized_one_pass_ordered", {kPlain0, 0x20, 0x20}, [](Settings *) {}, Damage::none,
       nullptr, 0x16},
      {"quantized_gray", {kPlain0, 0x20, 0x20}, [](Settings *s) {
         s->channels = 1;
         s->input = colorspace_grayscale;
       }, Damage::none, nullptr, 0x22},
      {"quantized_cmyk", {kPlain0, 0x20, 0x20}, [](Settings *s) {
         s->channels = 4;
         s->input = colorspace_cmyk;
         s->h0 = s->v0 = 1;
       }, Damage::none, nullptr, 0x04},
      {"quantized_two_pass_fs", {kPlain0, 0x40, 0x20}, [](Settings *) {}, Damage::none, nullptr,
       0x66},
      {"quantized_two_pass_v3", {kPlain0, 0x40, 0x20}, [](Settings *s) {
         s->h0 = 1;
         s->v0 = 3;
         s->height = 17;
       }, Damage::none, nullptr, 0x46},
      // Buffered: two-pass and one-pass in turn; the host's colormap in turn
      // with the quantizers' own.
      {"quantized_buffered_switching", {kPlain0, 0xE8, 0x27}, [](Settings *s) {
         s->separate_scans = true;
       }, Damage::none, nullptr, 0xE4},
      {"quantized_buffered_host_colormap", {kPlain0, 0xE8, 0x67}, [](Settings *s) {
         s->separate_scans = true;
       }, Damage::none, nullptr, 0x86},
  };
  kinds.insert(kinds.end(), quantized.begin(), quantized.end());
  static const char *const block_names[16] = {
      "block_1",  "block_2",  "block_3",  "block_4",  "block_5",  "block_6",
      "block_7",  "block_8",  "block_9",  "block_10", "block_11", "block_12",
      "block_13", "block_14", "block_15", "block_16"};
  for (int b = 1; b <= 16; ++b)
    kinds.push_back({block_names[b - 1],
                     {static_cast<uint8_t>(0xC0 | (b - 1) % 16), kPlain1, 0},
                     [b](Settings *s) { s->block_size = b; }});
  // Progressive streams of the compressor, at the block sizes whose scripts
  // differ (1: DC scans only; 4: reduced bands and the pseudo scan header).
  static const char *const written_names[4] = {"written_progressive_block_1",
                                                "written_progressive_block_4",
                                                "written_progressive_block_8",
                                                "written_progressive_block_16"};
  const int written_sizes[4] = {1, 4, 8, 16};
  for (int i = 0; i < 4; ++i) {
    const int b = written_sizes[i];
    kinds.push_back({written_names[i],
                     {static_cast<uint8_t>(0xC0 | (b - 1) % 16), kPlain1, 0},
                     [b](Settings *s) {
                       s->block_size = b;
                       s->progressive = true;
                     }});
  }
  kinds.push_back({"written_progressive_restarts", {kPlain0, 0x20, 0}, [](Settings *s) {
                     s->progressive = true;
                     s->restart_interval = 2;
                   }});
  return kinds;
}

// Offset of the first byte after the first SOS segment, or 0.
size_t ScanDataStart(const std::vector<uint8_t> &stream) {
  for (size_t i = 2; i + 3 < stream.size();) {
    if (stream[i] != 0xFF) return 0;
    const size_t length = static_cast<size_t>(stream[i + 2]) << 8 | stream[i + 3];
    if (stream[i + 1] == 0xDA) return i + 2 + length;
    i += 2 + length;
  }
  return 0;
}

std::vector<uint8_t> Seed(const Kind &kind) {
  std::vector<uint8_t> stream;
  if (kind.write) {
    stream = kind.write();
  } else {
    Settings settings;
    kind.set(&settings);
    stream = Compress(settings);
  }
  const size_t data = ScanDataStart(stream);
  if (kind.damage == Damage::truncated && data > 0) {
    stream.resize(data + (stream.size() - data) / 2);
  } else if (kind.damage == Damage::corrupt && data > 0) {
    for (size_t i = data + 3; i + 4 < stream.size(); i += 29)
      if (stream[i] != 0xFF && stream[i - 1] != 0xFF) stream[i] ^= 0x5A;
  }
  std::vector<uint8_t> seed(kind.options, kind.options + 3);
  if (OptionBytes(kind.options) == 4) seed.push_back(kind.quantizer);
  seed.insert(seed.end(), stream.begin(), stream.end());
  return seed;
}

// Decodes a seed's stream with the library's defaults, but for the output
// colour space its option bytes ask for (an RGB stream of JFIF version 2
// decodes only to its own space); false on an error.
bool Decodes(const std::vector<uint8_t> &seed, int *warnings, std::string *message) {
  Trap trap;
  jpeg_decompress_object object;
  std::memset(&object, 0, sizeof object);
  object.error_manager = jpeg_std_error(&trap.errors);
  trap.errors.error_exit = ErrorExit;
  trap.errors.emit_message = CountWarning;
  bool ok = false;
  if (setjmp(trap.jump) == 0) {
    jpeg_create_decompress(&object);
    const size_t options = OptionBytes(seed.data());
    jpeg_mem_src(&object, seed.data() + options, static_cast<unsigned long>(seed.size() - options));
    jpeg_read_header(&object, 1);
    if ((seed[1] & 7) != 0) object.output_colorspace = seed[1] & 7;
    jpeg_start_decompress(&object);
    const size_t stride = static_cast<size_t>(object.output_columns) * object.output_channels;
    std::vector<jpeg_sample> row(stride);
    jpeg_sample_row rows[1] = {row.data()};
    while (object.scanlines_transferred < object.output_rows) jpeg_read_scanlines(&object, rows, 1);
    jpeg_finish_decompress(&object);
    ok = true;
  } else {
    *message = trap.message;
  }
  jpeg_destroy_decompress(&object);
  *warnings = trap.warnings;
  return ok;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3 || (std::strcmp(argv[1], "write") != 0 && std::strcmp(argv[1], "check") != 0)) {
    std::fprintf(stderr, "usage: %s write|check DIR\n", argv[0]);
    return 2;
  }
  const bool write = std::strcmp(argv[1], "write") == 0;
  const std::string dir = argv[2];
  int failures = 0;
  for (const Kind &kind : Kinds()) {
    const std::string path = dir + "/" + kind.name;
    std::vector<uint8_t> seed;
    if (write) {
      seed = Seed(kind);
      if (seed.size() <= 3) {
        std::fprintf(stderr, "%s: no stream\n", kind.name);
        ++failures;
        continue;
      }
      std::ofstream out(path, std::ios::binary);
      out.write(reinterpret_cast<const char *>(seed.data()), static_cast<std::streamsize>(seed.size()));
      if (!out) {
        std::fprintf(stderr, "%s: cannot write %s\n", kind.name, path.c_str());
        ++failures;
      }
      continue;
    }
    std::ifstream in(path, std::ios::binary);
    seed.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (seed.size() <= 3) {
      std::fprintf(stderr, "%s: no seed at %s (run: jpeg_fuzz_corpus write %s)\n", kind.name,
                   path.c_str(), dir.c_str());
      ++failures;
      continue;
    }
    int warnings = 0;
    std::string message;
    if (!Decodes(seed, &warnings, &message)) {
      std::fprintf(stderr, "%s: the seed no longer decodes: %s\n", kind.name, message.c_str());
      ++failures;
    } else if (kind.damage == Damage::none && warnings != 0) {
      std::fprintf(stderr, "%s: the seed decodes with %d warnings\n", kind.name, warnings);
      ++failures;
    } else if (kind.damage != Damage::none && warnings == 0) {
      std::fprintf(stderr, "%s: the damaged seed decodes without a warning\n", kind.name);
      ++failures;
    }
  }
  if (failures == 0) std::printf("%s: every seed kind %s\n", dir.c_str(), write ? "written" : "decodes");
  return failures == 0 ? 0 : 1;
}
