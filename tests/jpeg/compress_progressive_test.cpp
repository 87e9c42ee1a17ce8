// Progressive Huffman streams written by the compressor, read back: the
// standard script and host scripts with spectral selection and successive
// approximation that end every coefficient at Al 0 give exactly the
// coefficients of the sequential stream of the same image, and decode to
// the same pixels, for every colour layout, with and without restarts, at
// block sizes 1, 4, 8 and 16. In the 8-bit build stb_image and Go's
// image/jpeg decode the block-size-8 streams to exactly the pixels they give
// for the sequential stream with the same quantization tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "codec_test_support.h"
#include "stream_writer.h"

extern "C" unsigned char *stbi_load_from_memory(const unsigned char *buffer, int len, int *x,
                                                int *y, int *channels_in_file,
                                                int desired_channels);
extern "C" void stbi_image_free(void *retval_from_stbi_load);

namespace {

// One entry of a host script: (components; Ss, Se, Ah, Al).
struct Entry {
  std::vector<int> components;
  int Ss, Se, Ah, Al;
};

std::vector<jpeg_scan_record> Records(const std::vector<Entry> &entries) {
  std::vector<jpeg_scan_record> records;
  for (const Entry &e : entries) {
    jpeg_scan_record r = {};
    r.scan_component_count = static_cast<int32_t>(e.components.size());
    for (size_t i = 0; i < e.components.size(); ++i) r.component_indexes[i] = e.components[i];
    r.Ss = e.Ss;
    r.Se = e.Se;
    r.Ah = e.Ah;
    r.Al = e.Al;
    records.push_back(r);
  }
  return records;
}

// Every component's DC in one interleaved scan, then its AC band in two
// spectral bands, all at full precision.
std::vector<Entry> SpectralSelection(int n) {
  std::vector<int> all;
  for (int ci = 0; ci < n; ++ci) all.push_back(ci);
  std::vector<Entry> s = {{all, 0, 0, 0, 0}};
  for (int ci = n - 1; ci >= 0; --ci) {
    s.push_back({{ci}, 1, 9, 0, 0});
    s.push_back({{ci}, 10, 63, 0, 0});
  }
  return s;
}

// Deep successive approximation: DC from Al 3 and AC from Al 4 down to 0,
// one bit per refinement, the DC scans per component.
std::vector<Entry> SuccessiveApproximation(int n) {
  std::vector<Entry> s;
  for (int ci = 0; ci < n; ++ci) s.push_back({{ci}, 0, 0, 0, 3});
  for (int ci = 0; ci < n; ++ci) s.push_back({{ci}, 1, 63, 0, 4});
  for (int al = 2; al >= 0; --al)
    for (int ci = 0; ci < n; ++ci) s.push_back({{ci}, 0, 0, al + 1, al});
  for (int al = 3; al >= 0; --al)
    for (int ci = 0; ci < n; ++ci) s.push_back({{ci}, 1, 63, al + 1, al});
  return s;
}

// Both at once: bands at different depths, refined band by band.
std::vector<Entry> Mixed(int n) {
  std::vector<int> all;
  for (int ci = 0; ci < n; ++ci) all.push_back(ci);
  std::vector<Entry> s = {{all, 0, 0, 0, 2}};
  for (int ci = 0; ci < n; ++ci) {
    s.push_back({{ci}, 1, 2, 0, 1});
    s.push_back({{ci}, 3, 20, 0, 3});
    s.push_back({{ci}, 21, 63, 0, 0});
  }
  s.push_back({all, 0, 0, 2, 1});
  for (int ci = 0; ci < n; ++ci) {
    s.push_back({{ci}, 3, 20, 3, 2});
    s.push_back({{ci}, 1, 2, 1, 0});
    s.push_back({{ci}, 3, 20, 2, 1});
  }
  s.push_back({all, 0, 0, 1, 0});
  for (int ci = 0; ci < n; ++ci) s.push_back({{ci}, 3, 20, 1, 0});
  return s;
}

enum class Script { standard, spectral, approximation, mixed };

struct Layout {
  const char *name;
  int channels;
  jpeg_colorspace input;
  int h0, v0;
};
const Layout kLayouts[] = {
    {"gray", 1, colorspace_grayscale, 1, 1},
    {"4:2:0", 3, colorspace_rgb, 2, 2},
    {"4:4:4", 3, colorspace_rgb, 1, 1},
};

// Compresses pixels with s and, for a progressive script, the standard
// script (through jpeg_simple_progression) or a host script.
std::vector<uint8_t> CompressWith(Settings s, const std::vector<jpeg_sample> &pixels,
                                  Script script, bool progressive) {
  if (!progressive) return Compress(s, pixels);
  if (script != Script::standard) {
    const int n = s.channels;
    s.scans = Records(script == Script::spectral        ? SpectralSelection(n)
                      : script == Script::approximation ? SuccessiveApproximation(n)
                                                        : Mixed(n));
    return Compress(s, pixels);
  }
  JpegErrorTrap trap;
  jpeg_compress_object object;
  std::memset(&object, 0, sizeof object);
  object.error_manager = &trap.errors;
  VectorDestination destination;
  std::vector<uint8_t> result;
  if (setjmp(trap.jump) == 0) {
    jpeg_create_compress(&object);
    object.destination = &destination.pub;
    Configure(&object, s);
    jpeg_simple_progression(&object);
    jpeg_start_compress(&object, 1);
    for (uint32_t y = 0; y < s.height; ++y) {
      jpeg_sample_row row =
          const_cast<jpeg_sample *>(&pixels[static_cast<size_t>(y) * s.width * s.channels]);
      EXPECT_EQ(jpeg_write_scanlines(&object, &row, 1), 1u);
    }
    jpeg_finish_compress(&object);
    result = destination.bytes;
  } else {
    ADD_FAILURE() << "compression failed: " << trap.message;
  }
  jpeg_destroy_compress(&object);
  return result;
}

// The first marker of the frame: SOF2 for progressive streams.
int FrameMarker(const std::vector<uint8_t> &stream) {
  for (size_t i = 2; i + 3 < stream.size();) {
    if (stream[i] != 0xFF) return -1;
    const int code = stream[i + 1];
    if (code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC) return code;
    i += 2 + (static_cast<size_t>(stream[i + 2]) << 8) + stream[i + 3];
  }
  return -1;
}

struct PeerImage {
  bool ok = false;
  int width = 0, height = 0;
  std::vector<unsigned char> pixels;
};

PeerImage StbDecode(const std::vector<uint8_t> &stream, int channels) {
  PeerImage image;
  int n = 0;
  unsigned char *decoded = stbi_load_from_memory(stream.data(), static_cast<int>(stream.size()),
                                                 &image.width, &image.height, &n, channels);
  if (decoded == nullptr) return image;
  image.pixels.assign(decoded, decoded + static_cast<size_t>(image.width) * image.height * channels);
  stbi_image_free(decoded);
  image.ok = true;
  return image;
}

// The planes without the padding blocks of edge MCUs: those exist only in
// interleaved scans, so a script that sends a component's DC alone leaves
// them 0 where the sequential stream repeats the DC before them.
std::vector<CoefPlane> RealBlocks(const std::vector<CoefPlane> &planes, const Settings &s) {
  std::vector<CoefPlane> out;
  const int max_h = s.channels > 1 ? s.h0 : 1, max_v = s.channels > 1 ? s.v0 : 1;
  for (size_t ci = 0; ci < planes.size(); ++ci) {
    const int h = ci == 0 ? max_h : 1, v = ci == 0 ? max_v : 1;
    const uint32_t across = static_cast<uint32_t>(max_h * s.block_size);
    const uint32_t down = static_cast<uint32_t>(max_v * s.block_size);
    CoefPlane plane;
    plane.columns = (s.width * h + across - 1) / across;
    plane.rows = (s.height * v + down - 1) / down;
    plane.values.resize(static_cast<size_t>(plane.rows) * plane.columns * 64);
    for (uint32_t r = 0; r < plane.rows; ++r)
      for (uint32_t c = 0; c < plane.columns; ++c)
        for (int p = 0; p < 64; ++p) plane.At(r, c, p) = planes[ci].At(r, c, p);
    out.push_back(plane);
  }
  return out;
}

struct RoundTrip {
  std::string name;
  Settings settings;
  Script script;
  int texture = 0;  // 0 smooth, 1 noisy, 2 sparse sharp dots
};

// The smooth image with noise of up to a sixth of the range on every
// sample: many non-zero high-frequency coefficients, long zero runs broken
// by old coefficients in the refinement scans.
std::vector<jpeg_sample> NoisyImage(uint32_t w, uint32_t h, int channels) {
  std::vector<jpeg_sample> pixels = SmoothImage(w, h, channels);
  uint32_t state = 12345;
  for (jpeg_sample &v : pixels) {
    state = state * 1664525u + 1013904223u;
    const int noise = static_cast<int>((state >> 16) % (kMax / 3 + 1)) - kMax / 6;
    v = static_cast<jpeg_sample>(std::min(kMax, std::max(0, v + noise)));
  }
  return pixels;
}

// Flat grey with scattered single dots of both signs: sparse blocks whose
// few large coefficients stand among long runs of zeros.
std::vector<jpeg_sample> DotsImage(uint32_t w, uint32_t h, int channels) {
  std::vector<jpeg_sample> pixels(static_cast<size_t>(w) * h * channels, kMax / 2);
  uint32_t state = 777;
  for (size_t i = 0; i < pixels.size(); ++i) {
    state = state * 1664525u + 1013904223u;
    if ((state >> 24) < 6) pixels[i] = (state >> 8) & 1 ? kMax : 0;
  }
  return pixels;
}

std::vector<jpeg_sample> ImageOf(const RoundTrip &c) {
  const Settings &s = c.settings;
  return c.texture == 1   ? NoisyImage(s.width, s.height, s.channels)
         : c.texture == 2 ? DotsImage(s.width, s.height, s.channels)
                          : SmoothImage(s.width, s.height, s.channels);
}

// The cases: every script on every layout, with and without restarts, at
// block size 8; the standard and the mixed script at the other sizes.
std::vector<RoundTrip> Cases() {
  std::vector<RoundTrip> cases;
  const char *const script_names[] = {"standard", "spectral", "approximation", "mixed"};
  for (const Layout &layout : kLayouts) {
    for (int block_size : {8, 1, 4, 16}) {
      for (Script script : {Script::standard, Script::spectral, Script::approximation, Script::mixed}) {
        if (block_size != 8 && (script == Script::spectral || script == Script::approximation))
          continue;
        for (uint32_t restart : {0u, 3u}) {
          RoundTrip c;
          c.settings.width = 45;
          c.settings.height = 37;
          c.settings.channels = layout.channels;
          c.settings.input = layout.input;
          c.settings.h0 = layout.h0;
          c.settings.v0 = layout.v0;
          c.settings.block_size = block_size;
          c.settings.restart_interval = restart;
          c.settings.quality = 90;
          c.script = script;
          c.name = std::string(layout.name) + ", block size " + std::to_string(block_size) + ", " +
                   script_names[static_cast<int>(script)] + (restart ? ", restarts" : "");
          cases.push_back(c);
        }
      }
    }
  }
  // Noisy and dotted images at two qualities, on every script.
  for (const Layout &layout : {kLayouts[0], kLayouts[1]}) {
    for (Script script : {Script::standard, Script::spectral, Script::approximation, Script::mixed}) {
      for (int quality : {50, 95}) {
       for (int texture : {1, 2}) {
        RoundTrip c;
        c.settings.width = 96;
        c.settings.height = 80;
        c.settings.channels = layout.channels;
        c.settings.input = layout.input;
        c.settings.h0 = layout.h0;
        c.settings.v0 = layout.v0;
        c.settings.quality = quality;
        c.settings.restart_interval = quality == 50 ? 5 : 0;
        c.script = script;
        c.texture = texture;
        c.name = std::string(layout.name) + (texture == 1 ? ", noisy" : ", dots") + ", quality " +
                 std::to_string(quality) + ", " + script_names[static_cast<int>(script)];
        cases.push_back(c);
       }
      }
    }
  }
  return cases;
}

TEST(ProgressiveCompression, CoefficientsAndPixelsEqualThoseOfTheSequentialStream) {
  for (const RoundTrip &c : Cases()) {
    SCOPED_TRACE(c.name);
    const std::vector<jpeg_sample> pixels = ImageOf(c);
    const std::vector<uint8_t> sequential = CompressWith(c.settings, pixels, c.script, false);
    const std::vector<uint8_t> progressive = CompressWith(c.settings, pixels, c.script, true);
    ASSERT_FALSE(sequential.empty());
    ASSERT_FALSE(progressive.empty());
    EXPECT_EQ(FrameMarker(progressive), 0xC2);

    const CoefficientRead want = ReadCoefficients(sequential);
    const CoefficientRead got = ReadCoefficients(progressive);
    ASSERT_TRUE(want.ok) << want.error_text;
    ASSERT_TRUE(got.ok) << got.error_text;
    EXPECT_TRUE(got.warnings.empty()) << (got.warnings.empty() ? "" : got.warnings[0].text);
    EXPECT_EQ(FirstDifference(RealBlocks(got.planes, c.settings),
                              RealBlocks(want.planes, c.settings)),
              "");

    const Decoded a = Decode(sequential);
    const Decoded b = Decode(progressive);
    ASSERT_TRUE(a.ok) << a.message;
    ASSERT_TRUE(b.ok) << b.message;
    for (const Message &m : b.messages) EXPECT_GE(m.level, 0) << m.text;
    EXPECT_TRUE(a.pixels == b.pixels);

    if (jpeg_sample_bits == 8 && c.settings.block_size == 8) {
      const PeerImage p = StbDecode(sequential, c.settings.channels);
      const PeerImage q = StbDecode(progressive, c.settings.channels);
      ASSERT_TRUE(p.ok);
      ASSERT_TRUE(q.ok) << "stb_image refused the progressive stream";
      EXPECT_EQ(q.width, static_cast<int>(c.settings.width));
      EXPECT_EQ(q.height, static_cast<int>(c.settings.height));
      EXPECT_TRUE(p.pixels == q.pixels);
    }
  }
}

// A random script that ends every coefficient of every component at Al 0:
// the DC first scans (components grouped at random into interleaved
// scans), then, in a random order that keeps each band's own order, the
// AC bands' first scans and refinements one bit at a time, and the DC
// refinements.
std::vector<Entry> RandomScript(std::mt19937 &random, int n) {
  auto pick = [&](int lo, int hi) {
    return static_cast<int>(random() % static_cast<uint32_t>(hi - lo + 1)) + lo;
  };
  std::vector<Entry> script;
  const int dc_al = pick(0, 3);
  for (int ci = 0; ci < n;) {
    const int count = pick(1, n - ci);
    std::vector<int> group;
    for (int k = 0; k < count; ++k) group.push_back(ci + k);
    script.push_back({group, 0, 0, 0, dc_al});
    ci += count;
  }
  // Per component, the queues of what is left to send.
  std::vector<std::vector<std::vector<Entry>>> queues(static_cast<size_t>(n));
  for (int ci = 0; ci < n; ++ci) {
    std::vector<Entry> dc;
    for (int al = dc_al - 1; al >= 0; --al) dc.push_back({{ci}, 0, 0, al + 1, al});
    if (!dc.empty()) queues[static_cast<size_t>(ci)].push_back(dc);
    for (int Ss = 1; Ss <= 63;) {
      const int Se = std::min(63, Ss + pick(0, 30));
      const int al = pick(0, 4);
      std::vector<Entry> band = {{{ci}, Ss, Se, 0, al}};
      for (int a = al - 1; a >= 0; --a) band.push_back({{ci}, Ss, Se, a + 1, a});
      queues[static_cast<size_t>(ci)].push_back(band);
      Ss = Se + 1;
    }
  }
  for (;;) {
    std::vector<std::vector<Entry> *> open;
    for (auto &component : queues)
      for (auto &queue : component)
        if (!queue.empty()) open.push_back(&queue);
    if (open.empty()) break;
    std::vector<Entry> *queue = open[random() % open.size()];
    script.push_back(queue->front());
    queue->erase(queue->begin());
  }
  return script;
}

TEST(ProgressiveCompression, RandomScriptsGiveTheSequentialCoefficients) {
  std::mt19937 random(20261231);
  const int block_sizes[] = {1, 2, 3, 4, 5, 7, 8, 9, 12, 16};
  const int samplings[][2] = {{1, 1}, {2, 1}, {1, 2}, {2, 2}};
  for (int round = 0; round < 300; ++round) {
    Settings s;
    s.width = 1 + random() % 70;
    s.height = 1 + random() % 50;
    s.channels = random() % 3 == 0 ? 1 : 3;
    s.input = s.channels == 1 ? colorspace_grayscale : colorspace_rgb;
    const int *sampling = samplings[random() % 4];
    s.h0 = sampling[0];
    s.v0 = sampling[1];
    s.block_size = block_sizes[random() % 10];
    s.restart_interval = random() % 2 == 0 ? 0 : 1 + random() % 5;
    s.quality = 30 + static_cast<int>(random() % 70);
    const std::vector<Entry> script = RandomScript(random, s.channels);
    SCOPED_TRACE("round " + std::to_string(round) + ": " + std::to_string(s.width) + " x " +
                 std::to_string(s.height) + ", " + std::to_string(s.channels) + " components " +
                 std::to_string(s.h0) + "x" + std::to_string(s.v0) + ", block size " +
                 std::to_string(s.block_size) + ", restart " + std::to_string(s.restart_interval) +
                 ", " + std::to_string(script.size()) + " scans");
    const std::vector<jpeg_sample> pixels = round % 2 == 0 ? NoisyImage(s.width, s.height, s.channels)
                                                           : SmoothImage(s.width, s.height, s.channels);
    const std::vector<uint8_t> sequential = Compress(s, pixels);
    s.scans = Records(script);
    const std::vector<uint8_t> progressive = Compress(s, pixels);
    ASSERT_FALSE(sequential.empty());
    ASSERT_FALSE(progressive.empty());
    const CoefficientRead want = ReadCoefficients(sequential);
    const CoefficientRead got = ReadCoefficients(progressive);
    ASSERT_TRUE(want.ok) << want.error_text;
    ASSERT_TRUE(got.ok) << got.error_text;
    EXPECT_TRUE(got.warnings.empty()) << got.warnings[0].text;
    EXPECT_EQ(FirstDifference(RealBlocks(got.planes, s), RealBlocks(want.planes, s)), "");
  }
}

// A stream taken apart: its frame, restart interval, and per scan the
// parameters, the Huffman tables in force and the entropy-coded bytes
// (restart markers included).
struct ParsedScan {
  ScanScript scan;
  size_t data_offset = 0;
  std::vector<int> table_slots;  // per scan component
  HuffSpec dc[4], ac[4];
  std::vector<uint8_t> data;
};
struct ParsedStream {
  int rows = 0, columns = 0, precision = 0;
  std::vector<FrameComponent> frame;
  int restart_interval = 0;
  std::vector<ParsedScan> scans;
};

ParsedStream Parse(const std::vector<uint8_t> &st) {
  ParsedStream out;
  HuffSpec dc[4], ac[4];
  size_t i = 2;
  while (i + 4 <= st.size() && st[i] == 0xFF && st[i + 1] != 0xD9) {
    const int code = st[i + 1];
    const size_t length = (static_cast<size_t>(st[i + 2]) << 8) + st[i + 3];
    const uint8_t *p = &st[i + 4];
    const size_t end = i + 2 + length;
    if (code == 0xC2) {
      out.precision = p[0];
      out.rows = (p[1] << 8) + p[2];
      out.columns = (p[3] << 8) + p[4];
      for (int c = 0; c < p[5]; ++c)
        out.frame.push_back({p[6 + 3 * c], p[7 + 3 * c] >> 4, p[7 + 3 * c] & 15, p[8 + 3 * c]});
    } else if (code == 0xC4) {
      for (const uint8_t *q = p; q < &st[end];) {
        HuffSpec spec;
        int total = 0;
        for (int l = 1; l <= 16; ++l) total += spec.counts[l] = q[l];
        spec.symbols.assign(q + 17, q + 17 + total);
        ((q[0] >> 4) ? ac : dc)[q[0] & 15] = spec;
        q += 17 + total;
      }
    } else if (code == 0xDD) {
      out.restart_interval = (p[0] << 8) + p[1];
    } else if (code == 0xDA && p[0] != 0) {
      ParsedScan scan;
      const int n = p[0];
      for (int c = 0; c < n; ++c) {
        for (size_t f = 0; f < out.frame.size(); ++f)
          if (out.frame[f].id == p[1 + 2 * c]) scan.scan.components.push_back(static_cast<int>(f));
        scan.table_slots.push_back(p[2 + 2 * c]);
      }
      scan.scan.Ss = p[1 + 2 * n];
      scan.scan.Se = p[2 + 2 * n];
      scan.scan.Ah = p[3 + 2 * n] >> 4;
      scan.scan.Al = p[3 + 2 * n] & 15;
      for (int t = 0; t < 4; ++t) {
        scan.dc[t] = dc[t];
        scan.ac[t] = ac[t];
      }
      size_t j = end;
      while (j + 1 < st.size() &&
             !(st[j] == 0xFF && st[j + 1] != 0 && (st[j + 1] < 0xD0 || st[j + 1] > 0xD7)))
        ++j;
      scan.data_offset = end;
      scan.data.assign(st.begin() + static_cast<long>(end), st.begin() + static_cast<long>(j));
      out.scans.push_back(scan);
      i = j;
      continue;
    }
    i = end;
  }
  return out;
}

// The test's own stream writer, given the coefficients of our stream and
// each scan's tables, writes every scan's entropy-coded bytes exactly as
// our encoder did: end-of-band runs, correction bits, restarts and padding
// agree bit for bit.
TEST(ProgressiveCompression, ScanDataEqualsThatOfAnIndependentWriter) {
  for (const RoundTrip &c : Cases()) {
    SCOPED_TRACE(c.name);
    const std::vector<jpeg_sample> pixels = ImageOf(c);
    const std::vector<uint8_t> progressive = CompressWith(c.settings, pixels, c.script, true);
    const CoefficientRead read = ReadCoefficients(progressive);
    ASSERT_TRUE(read.ok) << read.error_text;
    const ParsedStream parsed = Parse(progressive);
    ASSERT_FALSE(parsed.scans.empty());
    StreamWriter w(0xC2, parsed.precision, parsed.rows, parsed.columns, parsed.frame,
                   c.settings.block_size);
    w.planes = read.planes;
    w.restart_interval = parsed.restart_interval;
    w.fixed_tables = true;
    w.write_dht = false;
    for (size_t k = 0; k < parsed.scans.size(); ++k) {
      const ParsedScan &scan = parsed.scans[k];
      for (size_t i = 0; i < scan.scan.components.size(); ++i)
        w.table_slots[static_cast<size_t>(scan.scan.components[i])] = scan.table_slots[i];
      for (int t = 0; t < 4; ++t) {
        w.dc_tables[t] = scan.dc[t];
        w.ac_tables[t] = scan.ac[t];
      }
      JpegStream s;
      w.WriteScan(s, scan.scan);
      const size_t header = 2 + ((static_cast<size_t>(s.bytes[2]) << 8) + s.bytes[3]);
      const std::vector<uint8_t> data(s.bytes.begin() + static_cast<long>(header), s.bytes.end());
      EXPECT_TRUE(data == scan.data) << "scan " << k + 1 << ": " << scan.data.size() << " bytes vs "
                                     << data.size();
    }
  }
}

// Go's image/jpeg output for a stream (the program go_jpeg_decode.go): its
// planes as the program wrote them, or "" when it failed.
std::string GoDecode(const std::vector<uint8_t> &stream, const std::string &name) {
#ifdef DCTCODEC_GO_DECODER
  const std::string in = testing::TempDir() + "progressive_" + name + ".jpg";
  const std::string out = in + ".planes";
  {
    std::ofstream file(in, std::ios::binary);
    file.write(reinterpret_cast<const char *>(stream.data()), static_cast<std::streamsize>(stream.size()));
  }
  const std::string command = std::string("'") + DCTCODEC_GO_DECODER + "' '" + in + "' '" + out + "'";
  const int status = std::system(command.c_str());
  std::ifstream file(out, std::ios::binary);
  std::string planes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::remove(in.c_str());
  std::remove(out.c_str());
  return status == 0 ? planes : std::string();
#else
  (void)stream;
  (void)name;
  return std::string();
#endif
}

// Go's decoder gives our 8-bit progressive streams of block size 8 exactly
// the pixels it gives for the sequential stream. Go miscounts the blocks of
// non-interleaved scans with restart intervals when a component is
// subsampled, so those streams are left to stb_image.
TEST(ProgressiveCompression, GoDecodesThePixelsOfTheSequentialStream) {
#ifndef DCTCODEC_GO_DECODER
  GTEST_SKIP() << "Go is not installed";
#endif
  if (jpeg_sample_bits != 8) GTEST_SKIP() << "Go reads 8-bit streams only";
  int compared = 0;
  for (const RoundTrip &c : Cases()) {
    const bool subsampled = c.settings.channels > 1 && (c.settings.h0 > 1 || c.settings.v0 > 1);
    if (c.settings.block_size != 8 || (c.settings.restart_interval != 0 && subsampled)) continue;
    SCOPED_TRACE(c.name);
    const std::vector<jpeg_sample> pixels = ImageOf(c);
    const std::string want = GoDecode(CompressWith(c.settings, pixels, c.script, false), "seq");
    const std::string got = GoDecode(CompressWith(c.settings, pixels, c.script, true), "prog");
    ASSERT_FALSE(want.empty()) << "Go refused the sequential stream";
    ASSERT_FALSE(got.empty()) << "Go refused the progressive stream";
    EXPECT_TRUE(got == want);
    ++compared;
  }
  EXPECT_GT(compared, 20);
}

int CountOf(const std::vector<Message> &messages, int code) {
  int n = 0;
  for (const Message &m : messages) n += m.code == code;
  return n;
}

// Our 32 x 24 colour progressive stream with restarts, cut after every
// byte (the memory source ends it with an EOI): a cut inside a scan's data
// reads to the end with one premature-end warning and at most one warning
// of a short segment per restart interval; a cut in the headers or between
// scans may fail, or warn, as its remains give. Never a crash.
TEST(ProgressiveCompression, StreamCutAtEveryByte) {
  Settings s;
  s.width = 32;
  s.height = 24;
  s.restart_interval = 2;
  const std::vector<uint8_t> whole =
      CompressWith(s, NoisyImage(s.width, s.height, 3), Script::standard, true);
  const ParsedStream parsed = Parse(whole);
  ASSERT_EQ(parsed.scans.size(), 10u);
  // The most intervals of a scan: the luminance's 4 x 3 blocks.
  const int intervals = (4 * 3 + 1) / 2;
  const int allowed[] = {WARN_PREMATURE_END_JPEG_FILE, WARN_PREMATURE_END_DATA_SEGMENT,
                         WARN_BAD_HUFFMAN_CODE, WARN_MARKER_INSTEAD_OF_RST,
                         WARN_EXTRANEOUS_BYTES_BEFORE_MARKER,
                         WARN_INCONSISTENT_PROGRESSION_SEQUENCE};
  for (size_t length = 2; length < whole.size(); ++length) {
    SCOPED_TRACE(length);
    const std::vector<uint8_t> cut(whole.begin(), whole.begin() + static_cast<long>(length));
    const CoefficientRead read = ReadCoefficients(cut);
    bool in_data = false;
    for (const ParsedScan &scan : parsed.scans)
      in_data = in_data ||
                (length > scan.data_offset && length <= scan.data_offset + scan.data.size());
    if (in_data) {
      ASSERT_TRUE(read.ok) << read.error_text;
      EXPECT_EQ(CountOf(read.warnings, WARN_PREMATURE_END_JPEG_FILE), 1);
      EXPECT_LE(CountOf(read.warnings, WARN_PREMATURE_END_DATA_SEGMENT), intervals);
      for (const Message &m : read.warnings)
        EXPECT_NE(std::find(std::begin(allowed), std::end(allowed), m.code), std::end(allowed))
            << m.text;
    }
  }
}

// The marker segments before the entropy-coded data of the first real scan:
// code and the whole segment's bytes.
std::vector<std::pair<int, std::vector<uint8_t>>> HeaderSegments(const std::vector<uint8_t> &stream) {
  std::vector<std::pair<int, std::vector<uint8_t>>> segments;
  for (size_t i = 2; i + 4 <= stream.size();) {
    const int code = stream[i + 1];
    const size_t length = (static_cast<size_t>(stream[i + 2]) << 8) + stream[i + 3];
    segments.push_back({code, std::vector<uint8_t>(stream.begin() + static_cast<long>(i),
                                                   stream.begin() + static_cast<long>(i + 2 + length))});
    if (code == 0xDA && stream[i + 4] != 0) break;
    i += 2 + length;
  }
  return segments;
}

TEST(ProgressiveCompression, BlockSize4CarriesThePseudoScanAfterTheFrame) {
  const std::vector<uint8_t> pseudo = {0xFF, 0xDA, 0x00, 0x06, 0x00, 0x00, 0x0F, 0x00};
  for (const bool transform : {false, true}) {
    SCOPED_TRACE(transform ? "with the colour transform" : "YCbCr");
    Settings s;
    s.width = 21;
    s.height = 19;
    s.block_size = 4;
    if (transform) {
      s.stream = colorspace_rgb;
      s.transform = transform_green_difference;
      s.h0 = s.v0 = 1;
    }
    const std::vector<jpeg_sample> pixels = SmoothImage(s.width, s.height, 3);
    const std::vector<uint8_t> progressive = CompressWith(s, pixels, Script::standard, true);
    const auto segments = HeaderSegments(progressive);
    size_t sof = 0;
    while (sof < segments.size() && segments[sof].first != 0xC2) ++sof;
    ASSERT_LT(sof + 2, segments.size());
    size_t next = sof + 1;
    if (transform) EXPECT_EQ(segments[next++].first, 0xF8);  // the LSE comes first
    EXPECT_EQ(segments[next].second, pseudo);
    // One pseudo scan only.
    int pseudo_scans = 0;
    for (const auto &segment : segments) pseudo_scans += segment.second == pseudo;
    EXPECT_EQ(pseudo_scans, 1);

    const CoefficientRead want = ReadCoefficients(CompressWith(s, pixels, Script::standard, false));
    const CoefficientRead got = ReadCoefficients(progressive);
    ASSERT_TRUE(got.ok) << got.error_text;
    EXPECT_TRUE(got.warnings.empty());
    EXPECT_EQ(FirstDifference(RealBlocks(got.planes, s), RealBlocks(want.planes, s)), "");
  }
  // Block size 8 has none.
  Settings s;
  const auto segments =
      HeaderSegments(CompressWith(s, SmoothImage(s.width, s.height, 3), Script::standard, true));
  for (const auto &segment : segments) EXPECT_FALSE(segment.second == pseudo);
}

}  // namespace
