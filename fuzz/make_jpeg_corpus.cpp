// Seed corpora of the JPEG fuzz targets. For the decoding targets: one small stream of every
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
//   jpeg_fuzz_corpus write-header DIR, check-header DIR
//                                the same for the header targets' seeds
//                                (jpeg_read_header_fuzzer.cpp): a stream of
//                                every marker kind the marker reader parses,
//                                each checked for the result of its reading
//
// Built once per precision; the 12-bit build writes 12-bit streams.
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "dctcodec.h"
#include "stream_writer.h"

namespace {

// Shared error state for one library object, whether it compresses or decompresses. The callbacks
// receive only the object and cast its error_manager pointer back to a Trap, which works because
// errors is the first member; moving another field in front of it would make the casts point at
// the wrong memory. The jump buffer has to be filled by setjmp before any library call that can
// fail.
struct Trap {
  jpeg_error_manager errors;  // first: the object's error_manager points here
  std::jmp_buf jump;
  int warnings = 0;
  char message[jpeg_message_buffer_size] = {};
};

// Replaces the library's fatal error handler, which must not return to its caller. The text is
// formatted while the object is still intact, then control jumps back to the setjmp of the
// function that owns the Trap; that setjmp now returns 1, so its else branch runs and the object
// is destroyed there.
void ErrorExit(jpeg_common_object *object) {
  Trap *trap = reinterpret_cast<Trap *>(object->error_manager);
  object->error_manager->format_message(object, trap->message);
  std::longjmp(trap->jump, 1);
}

// Negative levels are warnings; trace messages have levels of zero or more and are dropped without
// printing. Decodes passes the count to main, which wants zero for intact kinds and at least one
// for damaged ones.
void CountWarning(jpeg_common_object *object, int level) {
  if (level < 0) reinterpret_cast<Trap *>(object->error_manager)->warnings++;
}

// Compression settings of one seed.
struct Settings {
  // The defaults describe a 24 x 16 RGB image stored with 2 x 2 sampling of component 0. An MCU
  // then covers 16 x 16 samples, so the image is two MCUs wide, the second only half filled, and
  // one MCU high. A kind's set function changes only the fields in which it differs.
  uint32_t width = 24, height = 16;
  int channels = 3;
  jpeg_colorspace input = colorspace_rgb;
  // Any negative value leaves the colour space chosen by jpeg_set_defaults in place; Compress
  // calls jpeg_set_colorspace only for values of zero or more.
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

// Computes a repeatable test pattern from the position and channel alone, so every run compresses
// the same pixels. With 8-bit samples, x = 1, y = 0, c = 0 gives 37 * 2 + 5 = 79; with 12-bit
// samples this is scaled by 4096 / 256 to 1264. The last modulo wraps larger sums, keeping the
// result within 0 to jpeg_sample_max.
jpeg_sample SampleAt(uint32_t x, uint32_t y, int c) {
  const int v = static_cast<int>((x * 37 + y * 23 + static_cast<uint32_t>(c) * 71) % 97) * 2 +
                static_cast<int>(x * 5 + y * 3);
  return static_cast<jpeg_sample>((v * (jpeg_sample_max + 1) / 256) % (jpeg_sample_max + 1));
}

// Runs a complete compression into memory and returns a copy of the stream, or an empty vector
// after printing the library's message when an error jumps back. Cleanup follows the branch, so
// both outcomes destroy the object and free the buffer.
std::vector<uint8_t> Compress(const Settings &s) {
  Trap trap;
  jpeg_compress_object object;
  // Zeroing and installing the error manager come before jpeg_create_compress, because creation
  // can already report an error and must then find ErrorExit.
  std::memset(&object, 0, sizeof object);
  object.error_manager = jpeg_std_error(&trap.errors);
  trap.errors.error_exit = ErrorExit;
  // Starting from a null pointer and size 0 makes the memory destination allocate the buffer
  // itself with malloc. It belongs to this function, hence the std::free at the end, which also
  // accepts null.
  unsigned char *buffer = nullptr;
  unsigned long size = 0;
  std::vector<uint8_t> stream;
  std::vector<jpeg_sample> pixels(static_cast<size_t>(s.width) * s.height * s.channels);
  for (uint32_t y = 0; y < s.height; ++y)
    for (uint32_t x = 0; x < s.width; ++x)
      for (int c = 0; c < s.channels; ++c)
        pixels[(static_cast<size_t>(y) * s.width + x) * s.channels + c] = SampleAt(x, y, c);
  // Declared outside the setjmp branch because scan_script only points at this array, which has to
  // outlive the compression. Four entries suffice for one scan per component, as the seeds have at
  // most four channels.
  jpeg_scan_record scans[4];
  if (setjmp(trap.jump) == 0) {
    jpeg_create_compress(&object);
    jpeg_mem_dest(&object, &buffer, &size);
    object.image_columns = s.width;
    object.image_rows = s.height;
    object.input_channels = s.channels;
    object.input_colorspace = s.input;
    // The defaults depend on input_colorspace, so that is set before this call. Every override has
    // to come after it, since the call resets the parameters; the sampling factors also have to
    // follow jpeg_set_colorspace, which fills in the component entries again.
    jpeg_set_defaults(&object);
    if (s.stream >= 0) jpeg_set_colorspace(&object, s.stream);
    object.color_transform = s.transform;
    object.arithmetic_coding = s.arithmetic;
    jpeg_set_quality(&object, 75, 1);
    // The standard tables lack codes for some 12-bit magnitudes.
    object.optimize_huffman = s.optimize || (jpeg_sample_bits == 12 && !s.arithmetic);
    if (s.other_dac) {
      // Slot 0 gets lower 1, upper 4 and kx 12; slot 1 gets 2, 5 and 32. All differ from the
      // standard's defaults of 0, 1 and 5, and lower stays below upper as the format requires.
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
        // One component per scan, with the full coefficient band 0 to 63 and no successive
        // approximation, which keeps the stream sequential. A three-component image thus gets
        // three scans.
        scans[ci] = jpeg_scan_record{1, {ci, 0, 0, 0}, 0, 63, 0, 0};
      }
      object.scan_script = scans;
      object.scan_count = object.component_count;
    }
    // The progression script is built from the object's current components and block size, so this
    // call has to follow all the settings above and precede jpeg_start_compress.
    if (s.progressive) jpeg_simple_progression(&object);
    jpeg_start_compress(&object, 1);
    std::vector<jpeg_sample_row> rows(s.height);
    for (uint32_t y = 0; y < s.height; ++y)
      rows[y] = &pixels[static_cast<size_t>(y) * s.width * s.channels];
    jpeg_write_scanlines(&object, rows.data(), s.height);
    jpeg_finish_compress(&object);
    // The buffer pointer and size are final only once jpeg_finish_compress has flushed the last
    // bytes, so the copy is taken after it.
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

// Recipe for one decoding seed. The name is also the file name in the corpus directory, so two
// kinds must not share one. Either set or write supplies the stream: Seed looks at write first,
// and calls set only when write is empty, so a kind without write needs a set function. The
// entries are aggregate-initialised, so the order of the fields matters.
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
  // 0xC2 is the marker of a Huffman-coded progressive frame. The frame's component list and the
  // build's sample precision go to the writer, which then produces the scan script to match them.
  StreamWriter w(0xC2, jpeg_sample_bits, 16, 24, frame);
  w.restart_interval = restart_interval;
  w.FillRandom(5, 40);
  std::vector<ScanScript> script = w.ProgressiveScript();
  // Dropping the end of the script leaves a well-formed stream whose later scans never arrive.
  // Zero, or a count not below the script's length, keeps all of it.
  if (first_scans > 0 && first_scans < script.size()) script.resize(first_scans);
  return w.Write(script).bytes;
}

// Option bytes (see jpeg_decode_fuzzer.cpp): byte 0 scale, method, upscale,
// smoothing; byte 1 output space, buffered, raw, rows per call; byte 2 passes,
// quantization, the host's colormap; byte 3 colours, dither, two-pass, switch.
constexpr uint8_t kPlain0 = 0xC7, kPlain1 = 0xE0;

// Builds the list that both modes of main walk, so writing and checking cover the same kinds. A
// new entry makes check fail until its seed has been written to the directory. The settings
// functions are stored here and run later, from Seed.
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
         // Four by two blocks of component 0 plus one block for each of the other two make 10
         // blocks in an MCU, the most the JPEG format allows in an interleaved scan.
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
         // Asking for an RGB stream turns off the usual conversion to YCC for RGB input. The
         // components are then equally important, so none is subsampled.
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
         // With 2 x 2 sampling an MCU row is 16 lines high, so 40 lines make three MCU rows and a
         // restart falls between each pair. The default height of 16 would be a single MCU row,
         // with no place for a restart marker.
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
         // An interval of one MCU puts a restart marker between the two MCUs, where the decoder
         // can pick up again after damaged data. The check expects such a seed to decode to its
         // last row with at least one warning.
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
         // The quantizer byte 0x04 after this function means one pass, dither choice 0 and
         // colour-count choice 4, which is 64 colours, here spread over four channels.
         s->channels = 4;
         s->input = colorspace_cmyk;
         s->h0 = s->v0 = 1;
       }, Damage::none, nullptr, 0x04},
      {"quantized_two_pass_fs", {kPlain0, 0x40, 0x20}, [](Settings *) {}, Damage::none, nullptr,
       0x66},
      {"quantized_two_pass_v3", {kPlain0, 0x40, 0x20}, [](Settings *s) {
         // Component 0 is three blocks high, so an MCU row covers 24 lines. At 17 lines the image
         // ends inside its only MCU row, so the last lines of that row are padding.
         s->h0 = 1;
         s->v0 = 3;
         s->height = 17;
       }, Damage::none, nullptr, 0x46},
      // Buffered: two-pass and one-pass in turn; the host's colormap in turn
      // with the quantizers' own.
      {"quantized_buffered_switching", {kPlain0, 0xE8, 0x27}, [](Settings *s) {
         // Separate scans give buffered decoding several scans to show between output passes. The
         // quantizer byte 0xE4 is 0x80 + 0x40 + (2 << 4) + 4: switching on, two-pass, dither
         // choice 2 and 64 colours.
         s->separate_scans = true;
       }, Damage::none, nullptr, 0xE4},
      {"quantized_buffered_host_colormap", {kPlain0, 0xE8, 0x67}, [](Settings *s) {
         s->separate_scans = true;
       }, Damage::none, nullptr, 0x86},
  };
  kinds.insert(kinds.end(), quantized.begin(), quantized.end());
  // Kind::name is a bare pointer that is read long after this function returns, so the names are
  // literals. A string assembled inside the loop would leave it dangling.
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
    // The size is copied into each settings function, because these run after the loop has ended;
    // a captured reference would dangle. The low four bits of the first option byte hold the size
    // less one, so sizes 1, 4, 8 and 16 give 0xC0, 0xC3, 0xC7 and 0xCF.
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
                     // An AC scan holds one component only, so its restart interval counts single
                     // blocks. The 24 x 16 luma plane has 3 x 2 = 6 blocks, and an interval of 2
                     // puts restart markers after the second and fourth.
                     s->restart_interval = 2;
                   }});
  return kinds;
}

// Offset of the first byte after the first SOS segment, or 0.
size_t ScanDataStart(const std::vector<uint8_t> &stream) {
  // Starts behind the two SOI bytes and hops from segment to segment. A length word counts itself
  // but not the marker, so the step is 2 + length: a quantization segment of length 67 at offset 2
  // is followed by the next marker at 71. The walk expects a length word after each marker and no
  // fill bytes, and gives up with 0 when a marker does not begin with 0xFF.
  for (size_t i = 2; i + 3 < stream.size();) {
    if (stream[i] != 0xFF) return 0;
    const size_t length = static_cast<size_t>(stream[i + 2]) << 8 | stream[i + 3];
    if (stream[i + 1] == 0xDA) return i + 2 + length;
    i += 2 + length;
  }
  return 0;
}

// Produces the file contents of one kind: stream, optional damage, then the option bytes in front.
// Damage is applied only when the start of the scan data was found, and only behind it, so the
// headers stay intact. An empty stream passes through with no damage step.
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
    // Keeps the first half of what follows the scan header: with data at 600 in a stream of 700
    // bytes, 650 remain. The closing EOI marker is lost too.
    stream.resize(data + (stream.size() - data) / 2);
  } else if (kind.damage == Damage::corrupt && data > 0) {
    // Changes one byte in 29, beginning three bytes into the scan data and leaving the last four
    // bytes alone, so the EOI marker survives. Bytes equal to 0xFF or following one are passed
    // over, which preserves restart markers and stuffed zeros; breaking those would test marker
    // handling rather than damaged entropy-coded data.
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
    // The caller has already turned away seeds of three bytes or fewer, so the third byte exists
    // and the subtraction below cannot wrap. Using the function that Seed uses keeps the split
    // between options and stream the same on both sides.
    const size_t options = OptionBytes(seed.data());
    jpeg_mem_src(&object, seed.data() + options, static_cast<unsigned long>(seed.size() - options));
    jpeg_read_header(&object, 1);
    // The low three bits of the second option byte name an output space; 0 keeps the library's
    // choice, as with 0xE0, while 0xE6 asks for space 6. It has to happen here, since
    // jpeg_read_header sets the default and jpeg_start_decompress fixes the conversion. The
    // remaining options, such as buffering and quantization, are not applied in this check.
    if ((seed[1] & 7) != 0) object.output_colorspace = seed[1] & 7;
    jpeg_start_decompress(&object);
    const size_t stride = static_cast<size_t>(object.output_columns) * object.output_channels;
    std::vector<jpeg_sample> row(stride);
    // One row is read per call into the same buffer, as the pixels themselves are not examined. A
    // memory source does not suspend: at the end of the data it supplies an EOI marker with a
    // warning, so the loop also finishes for a truncated stream.
    jpeg_sample_row rows[1] = {row.data()};
    while (object.scanlines_transferred < object.output_rows) jpeg_read_scanlines(&object, rows, 1);
    // Reads on to the end of the image, so warnings from trailing data are counted too. Success is
    // recorded only after this call, and an error in any earlier step leaves ok false.
    jpeg_finish_decompress(&object);
    ok = true;
  } else {
    *message = trap.message;
  }
  jpeg_destroy_decompress(&object);
  *warnings = trap.warnings;
  return ok;
}


// Seeds of the header targets (jpeg_read_header_fuzzer.cpp): streams of every
// marker kind the marker reader parses, hand-built, behind the target's 8
// option bytes. Each kind records what the first jpeg_read_header call on
// its first stream gives: the result, or the message code of the error.
using Bytes = std::vector<uint8_t>;

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Markers that stand alone, without a length word, and so are not built with Segment.
const Bytes kSoi = {0xFF, 0xD8}, kEoi = {0xFF, 0xD9};

// A marker segment: code, then the length word (payload + 2) and the payload.
Bytes Segment(uint8_t code, const Bytes &payload) {
  // The length word counts its own two bytes, most significant byte first: a 65-byte payload gives
  // 67, written 0x00 0x43. Sixteen bits limit the payload to 65533 bytes.
  const size_t length = payload.size() + 2;
  Bytes out = {0xFF, code, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// A marker with a length word of its own and the given bytes after it.
Bytes RawSegment(uint8_t code, unsigned int length, const Bytes &after) {
  // The declared length is written as given and never compared with the bytes that follow. This
  // lets a seed claim lengths of 0 or 1, or 3000 with three bytes present.
  Bytes out = {0xFF, code, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
  out.insert(out.end(), after.begin(), after.end());
  return out;
}

// One quantization table: 64 values, 8-bit (precision 0) or 16-bit, or only
// the first count values.
Bytes QuantTable(int slot, bool sixteen_bit, int count = 64) {
  // The first byte holds the precision in its high half and the slot in its low half, so a full
  // table takes 65 bytes, or 129 with 16-bit values. Slots are not checked here; a seed for a bad
  // slot overwrites this byte afterwards.
  Bytes out = {static_cast<uint8_t>((sixteen_bit ? 0x10 : 0) | slot)};
  for (int i = 0; i < count; ++i) {
    // Adding 1 after the modulo avoids zero, which is not a valid quantizer step, and the limit of
    // 250 keeps 8-bit values inside a byte. Slot 1 begins with 1 + 3 = 4.
    const int v = 1 + (i * 7 + slot * 3) % (sixteen_bit ? 1000 : 250);
    if (sixteen_bit) out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
  }
  return out;
}

// One Huffman table (class 0 DC, 1 AC): the 16 counts and their symbols.
Bytes HuffTable(int table_class, int slot) {
  static const uint8_t dc_counts[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
  static const uint8_t ac_counts[16] = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0};
  // Entry i counts the codes of i + 1 bits, and the number of symbols must equal the sum of the
  // counts. The DC counts add up to 12, giving symbols 0 to 11 and 29 bytes in all; the AC counts
  // add up to 37, giving 54 bytes. As 17 is odd, the AC symbols do not repeat within a byte's
  // range.
  const uint8_t *counts = table_class == 0 ? dc_counts : ac_counts;
  Bytes out = {static_cast<uint8_t>(table_class << 4 | slot)};
  int total = 0;
  for (int i = 0; i < 16; ++i) {
    out.push_back(counts[i]);
    total += counts[i];
  }
  for (int i = 0; i < total; ++i)
    out.push_back(static_cast<uint8_t>(table_class == 0 ? i : (i * 17 + 1) & 0xFF));
  return out;
}

// One component entry of a frame header: its identifier, the horizontal factor in the high half
// and the vertical in the low half of sampling, and the quantization slot.
struct FrameSpec {
  uint8_t id, sampling, table;
};

// Builds a frame header from values that are deliberately not validated, since many seeds need an
// impossible one. Rows come before columns, as in the stream. The segment length works out as 8 +
// 3 per component, 17 for three of them.
Bytes Frame(uint8_t code, int precision, unsigned int rows, unsigned int columns,
            const std::vector<FrameSpec> &components) {
  Bytes payload = {static_cast<uint8_t>(precision), static_cast<uint8_t>(rows >> 8),
                   static_cast<uint8_t>(rows), static_cast<uint8_t>(columns >> 8),
                   static_cast<uint8_t>(columns), static_cast<uint8_t>(components.size())};
  for (const FrameSpec &c : components) payload.insert(payload.end(), {c.id, c.sampling, c.table});
  return Segment(code, payload);
}

// Every component gets the same tables byte, with the DC slot in the high half and the AC slot in
// the low half; the default 0x00 matches what Tables defines. An empty identifier list is allowed
// and gives the scan header without components, whose length word is 6.
Bytes Scan(const std::vector<uint8_t> &ids, int ss, int se, int ah_al, uint8_t tables = 0x00) {
  Bytes payload = {static_cast<uint8_t>(ids.size())};
  for (uint8_t id : ids) payload.insert(payload.end(), {id, tables});
  payload.insert(payload.end(),
                 {static_cast<uint8_t>(ss), static_cast<uint8_t>(se), static_cast<uint8_t>(ah_al)});
  return Segment(0xDA, payload);
}

const std::vector<FrameSpec> kGray = {{1, 0x11, 0}};
const std::vector<FrameSpec> kYcc = {{1, 0x22, 0}, {2, 0x11, 1}, {3, 0x11, 1}};
const std::vector<FrameSpec> kFour = {{1, 0x11, 0}, {2, 0x11, 1}, {3, 0x11, 1}, {4, 0x11, 0}};

// Defines quantization slots 0 and 1 and the Huffman tables of slot 0, which is what the common
// frames and scans refer to. Each pair shares a single segment, so the reader has to loop inside
// it.
Bytes Tables() {
  return Cat({Segment(0xDB, Cat({QuantTable(0, false), QuantTable(1, false)})),
              Segment(0xC4, Cat({HuffTable(0, 0), HuffTable(1, 0)}))});
}

// Some entropy-coded bytes and the end: what follows an SOS in the seeds.
const Bytes kScanData = {0x12, 0x34, 0xFF, 0x00, 0x56, 0xFF, 0xD9};

// A whole small stream: SOI, tables, the markers given, frame, scan, data.
Bytes Image(const Bytes &before_frame, const Bytes &frame, const Bytes &scan) {
  // The extra markers come after the standard tables, so a table among them replaces the one in
  // the same slot. It also means that application markers do not follow SOI directly in these
  // seeds.
  return Cat({kSoi, Tables(), before_frame, frame, scan, kScanData});
}

Bytes Baseline(const Bytes &before_frame = {}, int precision = jpeg_sample_bits) {
  return Image(before_frame, Frame(0xC0, precision, 16, 24, kYcc), Scan({1, 2, 3}, 0, 63, 0));
}

// The thumbnail's stated size and its actual bytes are separate arguments so that they can
// disagree. At three bytes a pixel, 2 x 1 with 6 bytes matches, while 3 x 3 would need 27 and gets
// 5 in the mismatch seed. The fixed fields take 14 bytes.
Bytes Jfif(uint8_t major, uint8_t minor, uint8_t thumb_w, uint8_t thumb_h, size_t thumb_bytes) {
  Bytes p = {'J', 'F', 'I', 'F', 0, major, minor, 1, 0, 72, 0, 72, thumb_w, thumb_h};
  for (size_t i = 0; i < thumb_bytes; ++i) p.push_back(static_cast<uint8_t>(i * 31));
  return Segment(0xE0, p);
}

Bytes Jfxx(uint8_t extension, size_t bytes) {
  Bytes p = {'J', 'F', 'X', 'X', 0, extension};
  for (size_t i = 0; i < bytes; ++i) p.push_back(static_cast<uint8_t>(i * 13));
  return Segment(0xE0, p);
}

Bytes Adobe(uint8_t transform) {
  return Segment(0xEE, {'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0, transform});
}

// Takes the text up to its terminating zero and leaves that zero out; repeat lengthens the
// payload, so the 8-character comment text repeated 40 times gives 320 bytes.
Bytes Text(uint8_t code, const char *text, size_t repeat = 1) {
  Bytes p;
  for (size_t r = 0; r < repeat; ++r) p.insert(p.end(), text, text + std::strlen(text));
  return Segment(code, p);
}

// Option bytes (see jpeg_read_header_fuzzer.cpp).
struct HeaderOptions {
  uint8_t flags = 0x0C;  // trace level 3, nothing saved
  unsigned int save_limit = 0;
  unsigned int saved_appn = 0;
  unsigned int scale_numerator = 8, scale_denominator = 8;
};

// Bits of the flags byte. The trace level sits between them in 0x0C and the chunk choice in the
// top two bits, so a new flag must not reuse either field.
constexpr uint8_t kSaveCom = 0x01, kRequireImage = 0x02, kSplit = 0x10, kReread = 0x20;

// Options for keeping markers: comments always, and APPn for each bit n of appn, so 0x0001 picks
// APP0 and 0x4000 picks APP14. chunks has only two bits of room, so its values run from 0 to 3;
// the default 1 yields flags 0x4D.
HeaderOptions Saving(unsigned int limit, unsigned int appn = 0xFFFF, uint8_t chunks = 1) {
  HeaderOptions o;
  o.flags = static_cast<uint8_t>(0x0C | kSaveCom | chunks << 6);
  o.save_limit = limit;
  o.saved_appn = appn;
  return o;
}

// flags replaces the default byte completely. Callers that want tracing therefore repeat 0x0C, and
// a plain 0x00 turns it off.
HeaderOptions With(uint8_t flags, unsigned int numerator = 8, unsigned int denominator = 8) {
  HeaderOptions o;
  o.flags = flags;
  o.scale_numerator = numerator;
  o.scale_denominator = denominator;
  return o;
}

struct HeaderKind {
  std::string name;
  HeaderOptions options;
  Bytes stream;
  int result;  // of the first call: 1 header, 2 tables only; 0 when it fails
  int error;   // message code of the failure, 0 when none
  size_t split = 0;  // where the second stream starts (with kSplit)
};

// The list is at once the generator's input and the table of expected results. Names serve as file
// names and must differ. Checking compares whole files, so altering any helper that builds bytes
// makes the stored seeds fail until they are written again. Kinds that end as tables only are
// added directly, because the two helpers cover just results 1 and 0.
std::vector<HeaderKind> HeaderKinds() {
  const int p = jpeg_sample_bits;
  std::vector<HeaderKind> kinds;
  auto ok = [&](std::string name, Bytes stream, HeaderOptions o = {}) {
    kinds.push_back({std::move(name), o, std::move(stream), 1, 0});
  };
  auto refused = [&](std::string name, Bytes stream, int error, HeaderOptions o = {}) {
    kinds.push_back({std::move(name), o, std::move(stream), 0, error});
  };

  // Frames: every SOF kind, accepted and refused.
  ok("sof0_ycc", Baseline());
  ok("sof0_gray", Image({}, Frame(0xC0, p, 16, 24, kGray), Scan({1}, 0, 63, 0)));
  ok("sof0_four_components", Image({}, Frame(0xC0, p, 8, 8, kFour), Scan({1, 2, 3, 4}, 0, 63, 0)));
  ok("sof1_ycc", Image({}, Frame(0xC1, p, 16, 24, kYcc), Scan({1, 2, 3}, 0, 63, 0)));
  ok("sof2_progressive_dc", Image({}, Frame(0xC2, p, 16, 24, kYcc), Scan({1, 2, 3}, 0, 0, 0)));
  // The conditioning segment holds pairs of index and value. A DC value has upper in its high half
  // and lower in its low half, so 0x21 for slot 1 means upper 2 and lower 1; index 0x10 is AC slot
  // 0, with kx 5.
  ok("sof9_arithmetic", Image(Segment(0xCC, {0x00, 0x10, 0x01, 0x21, 0x10, 0x05}),
                              Frame(0xC9, p, 16, 24, kYcc), Scan({1, 2, 3}, 0, 63, 0)));
  ok("sof10_arithmetic_progressive",
     Image({}, Frame(0xCA, p, 16, 24, kYcc), Scan({1, 2, 3}, 0, 0, 0x01)));
  // Together with the five frame codes accepted above, these cover 0xC0 to 0xCF except 0xC4 and
  // 0xCC, which introduce Huffman tables and arithmetic conditioning rather than frames.
  static const struct {
    const char *name;
    uint8_t code;
  } refused_frames[] = {{"sof3_lossless", 0xC3},     {"sof5_differential", 0xC5},
                        {"sof6_differential", 0xC6}, {"sof7_differential", 0xC7},
                        {"jpg_c8", 0xC8},            {"sof11_lossless_arithmetic", 0xCB},
                        {"sof13_differential", 0xCD}, {"sof14_differential", 0xCE},
                        {"sof15_differential", 0xCF}};
  for (const auto &f : refused_frames)
    refused(f.name, Image({}, Frame(f.code, p, 16, 24, kYcc), Scan({1, 2, 3}, 0, 63, 0)),
            ERR_UNSUPPORTED_JPEG_PROCESS);
  // Both precisions are expected to pass in either build: reading the header does not require the
  // stream's precision to equal that of the build.
  ok("sof_precision_8", Baseline({}, 8));
  ok("sof_precision_12", Baseline({}, 12));
  refused("sof_precision_16", Baseline({}, 16), ERR_UNSUPPORTED_DATA_PRECISION);
  refused("sof_width_0", Image({}, Frame(0xC0, p, 16, 0, kGray), Scan({1}, 0, 63, 0)),
          ERR_EMPTY_JPEG_IMAGE);
  refused("sof_no_components", Image({}, Frame(0xC0, p, 16, 24, {}), Scan({1}, 0, 63, 0)),
          ERR_EMPTY_JPEG_IMAGE);
  // 65500 is the largest dimension accepted, so this seed and the next sit on either side of the
  // limit. No pixel data is needed, because only the header is read.
  refused("sof_65501_rows", Image({}, Frame(0xC0, p, 65501, 24, kGray), Scan({1}, 0, 63, 0)),
          ERR_MAXIMUM_IMAGE_DIMENSION);
  ok("sof_65500_square", Image({}, Frame(0xC0, p, 65500, 65500, kGray), Scan({1}, 0, 63, 0)));
  refused("sof_sampling_5", Image({}, Frame(0xC0, p, 16, 24, {{1, 0x51, 0}}), Scan({1}, 0, 63, 0)),
          ERR_BOGUS_SAMPLING_FACTORS);
  refused("sof_eleven_components",
          Image({}, Frame(0xC1, p, 8, 8, std::vector<FrameSpec>(11, FrameSpec{1, 0x11, 0})),
                Scan({1}, 0, 63, 0)),
          ERR_TOO_MANY_COLOR_COMPONENTS);
  ok("sof_duplicate_ids",
     Image({}, Frame(0xC0, p, 16, 24, {{1, 0x22, 0}, {1, 0x11, 1}, {1, 0x11, 1}}),
           Scan({1, 1, 1}, 0, 63, 0)));
  // These streams carry neither a JFIF nor an Adobe marker, which leaves the component identifiers
  // as the only hint to the colour space.
  ok("sof_rgb_ids", Image({}, Frame(0xC0, p, 8, 8, {{'R', 0x11, 0}, {'G', 0x11, 0}, {'B', 0x11, 0}}),
                          Scan({'R', 'G', 'B'}, 0, 63, 0)));
  ok("sof_ycc_jfif2_ids",
     Image({}, Frame(0xC0, p, 8, 8, {{1, 0x11, 0}, {34, 0x11, 0}, {35, 0x11, 0}}),
           Scan({1, 34, 35}, 0, 63, 0)));
  ok("sof_rgb_jfif2_ids",
     Image({}, Frame(0xC0, p, 8, 8, {{'r', 0x11, 0}, {'g', 0x11, 0}, {'b', 0x11, 0}}),
           Scan({'r', 'g', 'b'}, 0, 63, 0)));
  ok("sof_two_components", Image({}, Frame(0xC1, p, 8, 8, {{1, 0x11, 0}, {2, 0x11, 0}}),
                                 Scan({1, 2}, 0, 63, 0)));
  ok("sof_unrecognized_ids",
     Image({}, Frame(0xC0, p, 8, 8, {{5, 0x11, 0}, {6, 0x11, 0}, {7, 0x11, 0}}),
           Scan({5, 6, 7}, 0, 63, 0)));
  // One component needs a length of 8 + 3 = 11, but 12 is declared and one extra byte is present.
  // The segment is therefore complete, and only the disagreement with the component count is
  // wrong.
  refused("sof_bad_length", Cat({kSoi, RawSegment(0xC0, 12, {static_cast<uint8_t>(p), 0, 8, 0, 8, 1,
                                                             1, 0x11, 0, 0}),
                                 kEoi}),
          ERR_BOGUS_MARKER_LENGTH);
  refused("two_sof", Image(Frame(0xC0, p, 16, 24, kYcc), Frame(0xC0, p, 16, 24, kYcc),
                           Scan({1, 2, 3}, 0, 63, 0)),
          ERR_TWO_SOF_MARKERS);
  refused("sof_then_eoi", Cat({kSoi, Tables(), Frame(0xC0, p, 16, 24, kYcc), kEoi}),
          ERR_MISSING_SOS_MARKER);
  // Block sizes: a sequential non-baseline frame takes its block size from the
  // first scan's Se (k x k - 1).
  for (int k = 1; k <= 16; ++k)
    ok("block_size_" + std::to_string(k),
       Image({}, Frame(0xC1, p, 16, 24, kYcc), Scan({1, 2, 3}, 0, k * k - 1, 0)),
       With(0x0C, static_cast<uint8_t>(k << 4 | 8)));
  // A last coefficient of 5 would mean 6 coefficients, which is no square, so no block size fits.
  // The baseline frame in the next seed does not derive its block size this way and accepts the
  // same value.
  refused("block_size_se_5", Image({}, Frame(0xC1, p, 16, 24, kYcc), Scan({1, 2, 3}, 0, 5, 0)),
          ERR_INVALID_PROGRESSIVE_PARAMETERS);
  ok("baseline_se_5", Image({}, Frame(0xC0, p, 16, 24, kYcc), Scan({1, 2, 3}, 0, 5, 0)));

  // Huffman tables.
  ok("dht_four_tables_in_one", Image(Segment(0xC4, Cat({HuffTable(0, 1), HuffTable(1, 1),
                                                        HuffTable(0, 3), HuffTable(1, 3)})),
                                     Frame(0xC0, p, 16, 24, kYcc), Scan({1, 2, 3}, 0, 63, 0x00)));
  {
    // Byte 0 is the class and slot, and bytes 1 to 16 are the counts per code length. A table can
    // have 256 symbols at most, so 255 + 2 is one too many. All 257 symbol bytes are supplied, so
    // the refusal comes from the count and not from a short segment.
    Bytes too_many = {0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    too_many[16] = 255;
    too_many[15] = 2;  // 257 codes
    too_many.resize(17 + 257, 0);
    refused("dht_count_257", Cat({kSoi, Segment(0xC4, too_many), kEoi}),
            ERR_BOGUS_HUFFMAN_TABLE_DEFINITION);
    Bytes past = {0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 40};
    past.resize(17 + 10, 1);  // 40 codes, 10 symbols
    refused("dht_count_past_segment", Cat({kSoi, Segment(0xC4, past), kEoi}),
            ERR_BOGUS_HUFFMAN_TABLE_DEFINITION);
  }
  {
    Bytes bad = HuffTable(0, 0);
    bad[0] = 0x04;
    refused("dht_slot_4", Cat({kSoi, Segment(0xC4, bad), kEoi}), ERR_BOGUS_DHT_INDEX);
    // A complete table is followed by three bytes, too few for the 17 that the next table's slot
    // byte and counts would take.
    Bytes rest = Cat({HuffTable(1, 2), Bytes{0x00, 0x01, 0x02}});
    refused("dht_remainder", Cat({kSoi, Segment(0xC4, rest), kEoi}), ERR_BOGUS_MARKER_LENGTH);
  }

  // Quantization tables.
  ok("dqt_16_bit", Image(Segment(0xDB, Cat({QuantTable(0, true), QuantTable(2, true)})),
                         Frame(0xC0, p, 16, 24, {{1, 0x11, 2}}), Scan({1}, 0, 63, 0)));
  ok("dqt_mixed_four_in_one",
     Image(Segment(0xDB, Cat({QuantTable(0, false), QuantTable(1, true), QuantTable(2, false),
                              QuantTable(3, true)})),
           Frame(0xC0, p, 16, 24, kFour), Scan({1, 2, 3, 4}, 0, 63, 0)));
  // Tables with fewer than 64 values, once in 8 and once in 16 bits; the segment length alone
  // tells how many there are. Six counts are squares, matching block sizes 2 to 7, and 10 is not.
  // No frame follows, so the expected result is 2.
  for (int count : {4, 9, 16, 25, 36, 49, 10}) {
    kinds.push_back({"dqt_short_" + std::to_string(count),
                     {},
                     Cat({kSoi, Segment(0xDB, QuantTable(0, false, count)),
                          Segment(0xDB, QuantTable(1, true, count)), kEoi}),
                     2, 0});
  }
  {
    Bytes bad = QuantTable(0, false);
    bad[0] = 0x05;
    refused("dqt_slot_5", Cat({kSoi, Segment(0xDB, bad), kEoi}), ERR_BOGUS_DQT_INDEX);
  }

  // Restart interval, arithmetic conditioning, DNL.
  ok("dri", Baseline(Segment(0xDD, {0x00, 0x02})));
  refused("dri_length_5", Baseline(Segment(0xDD, {0x00, 0x02, 0x00})), ERR_BOGUS_MARKER_LENGTH);
  ok("dac_dc_and_ac", Image(Segment(0xCC, {0x00, 0x31, 0x01, 0x52, 0x10, 0x3F, 0x14, 0x07}),
                            Frame(0xC9, p, 16, 24, kYcc), Scan({1, 2, 3}, 0, 63, 0x00)));
  // DC slots use indices 0 to 15 and AC slots 16 to 31, which makes 0x20 the first index out of
  // range.
  refused("dac_index_32", Cat({kSoi, Segment(0xCC, {0x20, 0x05}), kEoi}), ERR_BOGUS_DAC_INDEX);
  // The value 0x12 sets upper 1 and lower 2, the reverse of the order the format requires.
  refused("dac_lower_above_upper", Cat({kSoi, Segment(0xCC, {0x00, 0x12}), kEoi}),
          ERR_BOGUS_DAC_VALUE);
  refused("dac_odd_length", Cat({kSoi, Segment(0xCC, {0x00, 0x10, 0x01}), kEoi}),
          ERR_BOGUS_MARKER_LENGTH);
  ok("dnl_before_frame", Baseline(Segment(0xDC, {0x00, 0x10})));

  // Scans.
  ok("sos_one_component", Image({}, Frame(0xC2, p, 16, 24, kYcc), Scan({2}, 1, 5, 0x00)));
  ok("sos_two_components", Image({}, Frame(0xC1, p, 16, 24, kYcc), Scan({1, 3}, 0, 63, 0x00)));
  ok("sos_four_components", Image({}, Frame(0xC0, p, 8, 8, kFour), Scan({1, 2, 3, 4}, 0, 63, 0)));
  refused("sos_five_components",
          Image({}, Frame(0xC1, p, 8, 8, std::vector<FrameSpec>(5, FrameSpec{1, 0x11, 0})),
                Scan({1, 2, 3, 4, 5}, 0, 63, 0)),
          ERR_BOGUS_MARKER_LENGTH);
  refused("sos_unknown_id", Image({}, Frame(0xC0, p, 16, 24, kYcc), Scan({1, 2, 9}, 0, 63, 0)),
          ERR_INVALID_SOS_COMPONENT_ID);
  refused("sos_before_sof", Cat({kSoi, Tables(), Scan({1}, 0, 63, 0), kEoi}),
          ERR_STRUCTURE_BEFORE_SOF);
  refused("sos_pseudo_in_baseline", Image({}, Frame(0xC0, p, 16, 24, kYcc), Scan({}, 0, 63, 0)),
          ERR_BOGUS_MARKER_LENGTH);
  // A progressive frame may open with a scan of no components; reading goes
  // on to the next scan, whose Se then gives the block size.
  ok("multiple_scans_pseudo_first",
     Image({}, Frame(0xC2, p, 16, 24, kYcc),
           Cat({Scan({}, 0, 15, 0), Segment(0xC4, HuffTable(0, 1)), Scan({1, 2, 3}, 0, 0, 0)})));
  ok("multiple_scans_sequential",
     Cat({Image({}, Frame(0xC1, p, 16, 24, kYcc), Scan({1}, 0, 63, 0)),
          Scan({2, 3}, 0, 63, 0), kScanData}));

  // APP0: JFIF versions and thumbnails, JFXX extensions, others.
  ok("jfif_1_01", Baseline(Jfif(1, 1, 0, 0, 0)));
  ok("jfif_1_02_thumbnail", Baseline(Jfif(1, 2, 2, 1, 6)));
  ok("jfif_thumbnail_size_mismatch", Baseline(Jfif(1, 2, 3, 3, 5)));
  ok("jfif_2_00", Baseline(Jfif(2, 0, 0, 0, 0)));
  ok("jfif_3_00_unknown_revision", Baseline(Jfif(3, 0, 0, 0, 0)));
  // Eight payload bytes are fewer than the 14 of the fixed JFIF fields. The marker is expected to
  // be passed over rather than refused.
  ok("jfif_short", Baseline(Segment(0xE0, {'J', 'F', 'I', 'F', 0, 1, 1, 0})));
  ok("jfxx_jpeg_thumbnail", Baseline(Cat({Jfif(1, 2, 0, 0, 0), Jfxx(0x10, 20)})));
  ok("jfxx_palette_thumbnail", Baseline(Jfxx(0x11, 30)));
  ok("jfxx_rgb_thumbnail", Baseline(Jfxx(0x13, 12)));
  ok("jfxx_other_extension", Baseline(Jfxx(0x20, 3)));
  ok("app0_other", Baseline(Text(0xE0, "AVI1 other")));
  // The saving limit of 4 is below the 14 bytes of fixed fields, so reading the marker's contents
  // and keeping only a part of it are exercised together.
  ok("jfif_saved", Baseline(Cat({Jfif(1, 2, 2, 1, 6), Jfxx(0x10, 20)})), Saving(4, 0x0001));
  ok("jfif_saved_whole", Baseline(Jfif(1, 1, 1, 1, 3)), Saving(65535, 0x0001, 2));
  // APP14: Adobe transforms.
  ok("adobe_transform_0_ycc", Baseline(Adobe(0)));
  ok("adobe_transform_0_rgb",
     Image(Adobe(0), Frame(0xC0, p, 8, 8, {{5, 0x11, 0}, {6, 0x11, 0}, {7, 0x11, 0}}),
           Scan({5, 6, 7}, 0, 63, 0)));
  // The marker's transform and the letter identifiers point to different colour spaces; the
  // conflict must not stop the header from being read.
  ok("adobe_transform_1_rgb_ids",
     Image(Adobe(1), Frame(0xC0, p, 8, 8, {{'R', 0x11, 0}, {'G', 0x11, 0}, {'B', 0x11, 0}}),
           Scan({'R', 'G', 'B'}, 0, 63, 0)));
  ok("adobe_transform_1_other_ids",
     Image(Adobe(1), Frame(0xC0, p, 8, 8, {{5, 0x11, 0}, {6, 0x11, 0}, {7, 0x11, 0}}),
           Scan({5, 6, 7}, 0, 63, 0)));
  ok("adobe_transform_2_ycck", Image(Adobe(2), Frame(0xC0, p, 8, 8, kFour),
                                     Scan({1, 2, 3, 4}, 0, 63, 0)));
  ok("adobe_transform_1_four_components",
     Image(Adobe(1), Frame(0xC0, p, 8, 8, kFour), Scan({1, 2, 3, 4}, 0, 63, 0)));
  ok("adobe_transform_7_three_components",
     Image(Adobe(7), Frame(0xC0, p, 8, 8, {{5, 0x11, 0}, {6, 0x11, 0}, {7, 0x11, 0}}),
           Scan({5, 6, 7}, 0, 63, 0)));
  ok("adobe_short", Baseline(Segment(0xEE, {'A', 'd', 'o', 'b', 'e'})));
  ok("app14_other", Baseline(Text(0xEE, "not Adobe at all")));
  ok("adobe_saved", Baseline(Adobe(2)), Saving(3, 0x4000));
  // Other APPn and COM, skipped and saved at several limits.
  {
    Bytes markers;
    // APP0 and APP14 are left out because the reader interprets their contents; they have seeds of
    // their own above.
    for (int n = 1; n < 16; ++n)
      if (n != 14) markers = Cat({markers, Text(static_cast<uint8_t>(0xE0 + n), "appn data")});
    markers = Cat({markers, Text(0xFE, "a comment")});
    ok("appn_all_skipped", Baseline(markers));
    ok("appn_all_saved", Baseline(markers), Saving(65535, 0xFFFF, 3));
    // The mask 0xA5A5 has bits 0, 2, 5, 7, 8, 10, 13 and 15 set. Saved and skipped markers
    // therefore alternate irregularly within one stream, and what is saved is cut to 4 bytes.
    ok("appn_some_saved_limit_4", Baseline(markers), Saving(4, 0xA5A5));
    ok("appn_saved_limit_0", Baseline(markers), Saving(0, 0xFFFF));
  }
  ok("com_long_saved_limit_10", Baseline(Text(0xFE, "comment ", 40)), Saving(10, 0, 2));
  ok("com_long_saved_whole", Baseline(Text(0xFE, "comment ", 40)), Saving(65535, 0, 1));
  ok("com_empty", Baseline(Segment(0xFE, {})), Saving(100));
  ok("app1_exif_like", Baseline(Text(0xE1, "Exif\x01\x02\x03", 5)), Saving(300, 0x0002));
  ok("app2_icc_like", Baseline(Text(0xE2, "ICC_PROFILE", 3)), Saving(13, 0x0004));

  // Markers outside scans, fill bytes, garbage, LSE, unknown markers.
  {
    Bytes rst;
    // RST0 to RST7 and the marker 0x01 have no length word, so they are appended as bare pairs. A
    // reader that expected a length here would swallow the following segment.
    for (int n = 0; n < 8; ++n) rst = Cat({rst, Bytes{0xFF, static_cast<uint8_t>(0xD0 + n)}});
    ok("rst_and_tem_between_markers", Baseline(Cat({rst, Bytes{0xFF, 0x01}})));
  }
  ok("fill_bytes", Baseline(Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
  // The pair 0xFF 0x00 is not a marker, so the search has to go on past it; the last 0xFF acts as
  // a fill byte before the frame's own marker.
  ok("garbage_before_marker", Baseline(Bytes{0x12, 0x34, 0xFF, 0xFF, 0x00, 0xFF}));
  refused("not_a_jpeg", Cat({kEoi, Baseline()}), ERR_NOT_A_JPEG_FILE);
  refused("two_soi", Cat({kSoi, Baseline()}), ERR_TWO_SOI_MARKERS);
  refused("unknown_marker_f0", Baseline(Segment(0xF0, {1, 2})), ERR_UNSUPPORTED_MARKER_TYPE);
  refused("lse_before_frame", Cat({kSoi, Segment(0xF8, Bytes(22, 0)), kEoi}),
          ERR_STRUCTURE_BEFORE_SOF);
  {
    // Inverse colour transform as the writer emits it, and one byte off.
    const uint8_t max_hi = static_cast<uint8_t>(jpeg_sample_max >> 8);
    const uint8_t max_lo = static_cast<uint8_t>(jpeg_sample_max & 0xFF);
    const Bytes lse = {0x0D, max_hi, max_lo, 0x03, 'G', 'R', 'B', 0x80, 0, 0, 0, 0,
                       0,    0,      1,      0,    0,   0,   0,   1,    0, 0};
    const std::vector<FrameSpec> rgb = {{'R', 0x11, 0}, {'G', 0x11, 0}, {'B', 0x11, 0}};
    ok("lse_green_difference", Cat({kSoi, Tables(), Frame(0xC1, p, 8, 8, rgb), Segment(0xF8, lse),
                                    Scan({'R', 'G', 'B'}, 0, 63, 0), kScanData}));
    Bytes wrong = lse;
    // Turns one zero among the transform's numbers into 1 and leaves the length and identifiers
    // valid, so the refusal has to come from comparing the numbers.
    wrong[9] ^= 1;
    refused("lse_unsupported", Cat({kSoi, Tables(), Frame(0xC1, p, 8, 8, rgb), Segment(0xF8, wrong),
                                    Scan({'R', 'G', 'B'}, 0, 63, 0), kScanData}),
            ERR_UNSUPPORTED_COLOR_CONVERSION);
    refused("lse_two_components", Cat({kSoi, Tables(), Frame(0xC1, p, 8, 8, {rgb[0], rgb[1]}),
                                       Segment(0xF8, lse), Scan({'R'}, 0, 63, 0), kScanData}),
            ERR_UNSUPPORTED_COLOR_CONVERSION);
  }

  // Lengths 0, 1, 2 and past the end of the data.
  refused("dqt_length_0", Cat({kSoi, RawSegment(0xDB, 0, QuantTable(0, false)), kEoi}),
          ERR_BOGUS_MARKER_LENGTH);
  refused("dht_length_1", Cat({kSoi, RawSegment(0xC4, 1, HuffTable(0, 0)), kEoi}),
          ERR_BOGUS_MARKER_LENGTH);
  // Skipped and saved markers take a length word below 2 as an empty segment.
  ok("com_length_0", Baseline(RawSegment(0xFE, 0, {})));
  ok("com_length_1_saved", Baseline(RawSegment(0xFE, 1, {})), Saving(20));
  ok("app14_length_1", Baseline(RawSegment(0xEE, 1, {})));
  ok("app3_length_2", Baseline(RawSegment(0xE3, 2, {})), Saving(20, 0x0008));
  ok("app0_length_2", Baseline(RawSegment(0xE0, 2, {})));
  // Past the end the source's inserted EOI markers are read as segment data,
  // and then one ends the stream: tables only.
  kinds.push_back({"com_past_the_end", {}, Cat({kSoi, RawSegment(0xFE, 3000, {1, 2, 3})}), 2, 0});
  kinds.push_back({"app5_saved_past_the_end", Saving(65535, 0x0020),
                   Cat({kSoi, RawSegment(0xE5, 40000, {1, 2, 3})}), 2, 0});
  // Declares a full table of 65 bytes but supplies three; the remaining values come from the
  // inserted EOI bytes.
  kinds.push_back({"dqt_past_the_end", {}, Cat({kSoi, RawSegment(0xDB, 67, {0x00, 1, 2})}), 2, 0});

  // Tables-only streams, and the reading options.
  const Bytes tables_only = Cat({kSoi, Tables(), Segment(0xDD, {0, 4}), kEoi});
  kinds.push_back({"tables_only", {}, tables_only, 2, 0});
  // The same bytes as the seed before it, but with the flag that demands an image, which turns
  // result 2 into an error.
  refused("tables_only_image_required", tables_only, ERR_DATASTREAM_NO_IMAGE,
          With(0x0C | kRequireImage));
  kinds.push_back({"soi_eoi", {}, Cat({kSoi, kEoi}), 2, 0});
  {
    // An abbreviated image stream after its tables-only stream, on one object.
    const Bytes abbreviated =
        Cat({kSoi, Frame(0xC0, p, 16, 24, kYcc), Scan({1, 2, 3}, 0, 63, 0), kScanData});
    // The expected result covers the first stream alone, hence 2. split is its length, which is
    // where the second stream starts; that one defines no tables and depends on those kept by the
    // object.
    kinds.push_back({"split_tables_then_image", With(0x0C | kSplit),
                     Cat({tables_only, abbreviated}), 2, 0, tables_only.size()});
    kinds.push_back({"split_tables_then_image_saved",
                     Saving(65535, 0xFFFF, 2),
                     Cat({tables_only, Cat({kSoi, Jfif(1, 1, 0, 0, 0),
                                            Frame(0xC0, p, 16, 24, kYcc),
                                            Scan({1, 2, 3}, 0, 63, 0), kScanData})}),
                     2, 0, tables_only.size()});
    // Adds the two flags to the entry just pushed while keeping the saving and chunk bits already
    // set. It has to stay directly behind that push_back, since it changes whichever entry is
    // last.
    kinds.back().options.flags |= kSplit | kReread;
    // Here the first stream is a complete image, so its header is found and the result is 1 even
    // with an image required.
    kinds.push_back({"split_image_then_image", With(0x0C | kSplit | kRequireImage),
                     Cat({Baseline(Jfif(1, 1, 0, 0, 0)), Baseline(Adobe(1))}), 1, 0,
                     Baseline(Jfif(1, 1, 0, 0, 0)).size()});
    // Only quantization slot 0 is defined, while the image that follows also refers to slot 1 and
    // to Huffman tables. The first call still sees just the tables. The split is 73: SOI and the
    // marker code 4, the length word 2, the table 65 and EOI 2.
    kinds.push_back({"split_tables_then_abbreviated_missing_table", With(0x0C | kSplit),
                     Cat({Cat({kSoi, Segment(0xDB, QuantTable(0, false)), kEoi}), abbreviated}),
                     2, 0, 4 + 2 + 65 + 2});
  }
  ok("reread_after_abort", Baseline(Jfif(1, 2, 0, 0, 0)), With(0x0C | kReread | 0x80));
  // ReadFirstHeader does not apply the scale fields, so these kinds are checked only for reading
  // their header. The ratios themselves, down to 0 / 0 and up to the 16-bit limits, are input for
  // the fuzz target.
  ok("scale_1_8", Baseline(), With(0x0C, 1, 8));
  ok("scale_0_0", Baseline(), With(0x0C, 0, 0));
  ok("scale_15_1", Baseline(), With(0x0C, 15, 1));
  ok("scale_65535_1", Baseline(), With(0x0C, 65535, 1));
  ok("scale_1_65535", Baseline(), With(0x0C, 1, 65535));
  ok("scale_40000_50000", Baseline(), With(0x0C, 40000, 50000));
  // A last coefficient of 15 gives 4 x 4 blocks, and with 2 x 2 sampling an MCU covers 8 x 8
  // samples. The 23 columns and 17 rows are multiples of neither, so both edges end in partly
  // filled MCUs.
  ok("scale_3_4_block_4", Image({}, Frame(0xC1, p, 17, 23, kYcc), Scan({1, 2, 3}, 0, 15, 0)),
     With(0x0C, 3, 4));
  ok("trace_off", Baseline(Jfif(1, 1, 0, 0, 0)), With(0x00));
  ok("chunks_63", Baseline(Cat({Jfif(1, 1, 0, 0, 0), Text(0xFE, "comment ", 30)})),
     With(0xCC));
  return kinds;
}

// Puts the options in front of the stream, with every two-byte field written high byte first. The
// order is the target's input format, so it cannot change here alone.
Bytes HeaderSeed(const HeaderKind &kind) {
  const HeaderOptions &o = kind.options;
  Bytes seed = {o.flags,
                static_cast<uint8_t>(o.save_limit >> 8),
                static_cast<uint8_t>(o.save_limit),
                static_cast<uint8_t>(o.saved_appn >> 8),
                static_cast<uint8_t>(o.saved_appn),
                static_cast<uint8_t>(o.scale_numerator >> 8),
                static_cast<uint8_t>(o.scale_numerator),
                static_cast<uint8_t>(o.scale_denominator >> 8),
                static_cast<uint8_t>(o.scale_denominator),
                static_cast<uint8_t>(kind.split >> 8),
                static_cast<uint8_t>(kind.split)};
  seed.insert(seed.end(), kind.stream.begin(), kind.stream.end());
  return seed;
}

// The first jpeg_read_header call on the kind's first stream, with its saving
// options and require_image: the result (0 on an error) and the error code.
void ReadFirstHeader(const HeaderKind &kind, int *result, int *error) {
  Trap trap;
  jpeg_decompress_object object;
  std::memset(&object, 0, sizeof object);
  object.error_manager = jpeg_std_error(&trap.errors);
  trap.errors.error_exit = ErrorExit;
  trap.errors.emit_message = CountWarning;
  const HeaderOptions &o = kind.options;
  // With the split flag only the bytes of the first stream are offered to the library, so the
  // result cannot depend on the second.
  const size_t length = (o.flags & kSplit) != 0 && kind.split > 0 ? kind.split : kind.stream.size();
  *result = 0;
  *error = 0;
  if (setjmp(trap.jump) == 0) {
    jpeg_create_decompress(&object);
    // Saving has to be requested before the header is read, because the markers are consumed
    // during that call. Each set bit n of saved_appn selects marker 0xE0 + n.
    if (o.flags & kSaveCom) jpeg_save_markers(&object, 0xFE, o.save_limit);
    for (int n = 0; n < 16; ++n)
      if ((o.saved_appn >> n) & 1) jpeg_save_markers(&object, 0xE0 + n, o.save_limit);
    jpeg_mem_src(&object, kind.stream.data(), static_cast<unsigned long>(length));
    *result = jpeg_read_header(&object, (o.flags & kRequireImage) != 0);
  } else {
    *error = object.error_manager->message_code;
  }
  jpeg_destroy_decompress(&object);
}

// Writes or checks the header targets' seeds: a checked seed must hold the
// bytes the generator writes, and its first reading must give the kind's result.
int HeaderSeeds(bool write, const std::string &dir) {
  int failures = 0;
  for (const HeaderKind &kind : HeaderKinds()) {
    const std::string path = dir + "/" + kind.name;
    const Bytes seed = HeaderSeed(kind);
    if (write) {
      std::ofstream out(path, std::ios::binary);
      out.write(reinterpret_cast<const char *>(seed.data()), static_cast<std::streamsize>(seed.size()));
      if (!out) {
        std::fprintf(stderr, "%s: cannot write %s\n", kind.name.c_str(), path.c_str());
        ++failures;
      }
      continue;
    }
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened reads as empty, which never equals a seed, so a missing file is
    // reported by the same message as a changed one.
    const Bytes found((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (found != seed) {
      std::fprintf(stderr, "%s: %s differs from the generated seed (run: jpeg_fuzz_corpus "
                   "write-header %s)\n", kind.name.c_str(), path.c_str(), dir.c_str());
      ++failures;
      continue;
    }
    int result = 0, error = 0;
    // The generated stream is read rather than the file's bytes; the comparison above has shown
    // that they are equal.
    ReadFirstHeader(kind, &result, &error);
    if (result != kind.result || error != kind.error) {
      std::fprintf(stderr, "%s: read with result %d and error %d, not %d and %d\n",
                   kind.name.c_str(), result, error, kind.result, kind.error);
      ++failures;
    }
  }
  if (failures == 0)
    std::printf("%s: every header seed kind %s\n", dir.c_str(), write ? "written" : "reads");
  return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
  // With a wrong number of arguments the mode is empty, so argv[1] is not touched and control
  // falls through to the usage message. The header modes are handled first because the test after
  // them accepts only write and check.
  const char *mode = argc == 3 ? argv[1] : "";
  if (std::strcmp(mode, "write-header") == 0 || std::strcmp(mode, "check-header") == 0)
    return HeaderSeeds(std::strcmp(mode, "write-header") == 0, argv[2]);
  if (argc != 3 || (std::strcmp(argv[1], "write") != 0 && std::strcmp(argv[1], "check") != 0)) {
    std::fprintf(stderr, "usage: %s write|check|write-header|check-header DIR\n", argv[0]);
    // Status 2 separates a wrong command line from status 1, which means that at least one seed
    // failed.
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
    // The stored file is decoded as it stands and not compared with a newly generated one, unlike
    // the header seeds. A compressor that starts writing different bytes therefore does not
    // invalidate this corpus as long as the old streams still decode as expected.
    seed.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (seed.size() <= 3) {
      std::fprintf(stderr, "%s: no seed at %s (run: jpeg_fuzz_corpus write %s)\n", kind.name,
                   path.c_str(), dir.c_str());
      ++failures;
      continue;
    }
    int warnings = 0;
    std::string message;
    // Three ways to fail: an error during decoding, a warning from an intact kind, or no warning
    // from a damaged one. The last shows that the damage no longer reaches anything the decoder
    // notices, so the seed has lost its purpose.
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
