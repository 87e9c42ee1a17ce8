// Progressive and multi-scan streams decoded to pixels, in both builds. A
// progressive stream gives the pixels of a sequential stream of its final
// coefficients; a suspending source gives the memory source's pixels and
// warnings; buffered-image output passes show each scan as it arrives, take
// up a DCT method or block smoothing changed between passes, and show a
// component that no scan has reached at the centre value; block smoothing
// estimates the low AC coefficients that are still unknown from the DC
// values around each block, does nothing once they are known, and is skipped
// for blocks of 1 and 2.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "codec_test_support.h"
#include "stream_writer.h"

namespace {

// ---- Streams and comparisons ----------------------------------------------------------------

int OwnSequentialSof() { return jpeg_sample_bits == 8 ? 0xC0 : 0xC1; }

std::vector<FrameComponent> Ycc422() { return {{1, 2, 1, 0}, {2, 1, 1, 1}, {3, 1, 1, 1}}; }

std::vector<Message> WarningsOf(const std::vector<Message> &messages) {
  std::vector<Message> out;
  for (const Message &m : messages)
    if (m.level < 0) out.push_back(m);
  return out;
}

std::string Codes(const std::vector<Message> &messages) {
  std::string text;
  for (const Message &m : messages) text += std::to_string(m.code) + " ";
  return text;
}

std::set<int> CodeSet(const std::vector<Message> &messages) {
  std::set<int> codes;
  for (const Message &m : messages) codes.insert(m.code);
  return codes;
}

std::vector<ScanScript> FirstScans(const std::vector<ScanScript> &script, size_t count) {
  return std::vector<ScanScript>(script.begin(), script.begin() + static_cast<long>(count));
}

// Spectral selection with non-interleaved DC scans: a one-coefficient band,
// wide bands, and successive approximation of a middle band only.
std::vector<ScanScript> SpectralScript(size_t components) {
  std::vector<ScanScript> script;
  for (size_t i = 0; i < components; ++i) script.push_back({{static_cast<int>(i)}, 0, 0, 0, 0});
  for (size_t i = 0; i < components; ++i) {
    const int c = static_cast<int>(i);
    script.push_back({{c}, 1, 1, 0, 0});
    script.push_back({{c}, 2, 30, 0, 2});
    script.push_back({{c}, 31, 63, 0, 0});
    script.push_back({{c}, 2, 30, 2, 1});
    script.push_back({{c}, 2, 30, 1, 0});
  }
  return script;
}

// Clears every AC coefficient past zigzag index 2 in four blocks of five, so
// that AC scans code long end-of-band runs (with correction bits in
// refinement scans).
void Sparsify(StreamWriter *w) {
  const std::vector<int> order = w->NaturalOrder();
  for (CoefPlane &plane : w->planes)
    for (size_t b = 0; b < plane.values.size() / 64; ++b)
      if (b % 5 != 0)
        for (size_t k = 3; k < order.size(); ++k)
          plane.values[b * 64 + static_cast<size_t>(order[k])] = 0;
}

// The same coefficients as one interleaved sequential scan, with the frame
// and quantization tables of w (an extended frame for blocks other than 8,
// whose Se gives the block size): decoded through the single-pass path.
std::vector<uint8_t> SequentialOf(const StreamWriter &w, const std::vector<CoefPlane> &planes) {
  StreamWriter s(w.block_size == 8 ? OwnSequentialSof() : 0xC1, w.precision, w.rows, w.columns,
                 w.frame, w.block_size);
  s.quant_natural[0] = w.quant_natural[0];
  s.quant_natural[1] = w.quant_natural[1];
  s.planes = planes;
  return s.Write(s.SequentialScript()).bytes;
}

// "" when both decodes succeeded with the same image, else where they part.
std::string ImageDifference(const Decoded &got, const Decoded &want) {
  if (!got.ok || !want.ok) return "failed: " + got.message + " / " + want.message;
  if (got.width != want.width || got.height != want.height || got.channels != want.channels)
    return "size " + std::to_string(got.width) + "x" + std::to_string(got.height) + "x" +
           std::to_string(got.channels) + " vs " + std::to_string(want.width) + "x" +
           std::to_string(want.height) + "x" + std::to_string(want.channels);
  for (size_t i = 0; i < got.pixels.size(); ++i)
    if (got.pixels[i] != want.pixels[i]) {
      const size_t pixel = i / static_cast<size_t>(got.channels);
      return "row " + std::to_string(pixel / got.width) + " column " +
             std::to_string(pixel % got.width) + " channel " +
             std::to_string(i % static_cast<size_t>(got.channels)) + ": " +
             std::to_string(got.pixels[i]) + " vs " + std::to_string(want.pixels[i]);
    }
  return "";
}

DecodeSettings Suspending(DecodeSettings o = {}) {
  o.suspending = true;
  return o;
}
DecodeSettings WithSmoothing(bool on, DecodeSettings o = {}) {
  o.block_smoothing = on;
  return o;
}

// A progressive stream of random coefficients from the test writer.
struct ProgressiveCase {
  const char *name;
  std::vector<FrameComponent> frame;
  int rows, columns;
  int restart_interval;
  bool spectral;  // SpectralScript, else the writer's script of every scan kind
  bool sparse;    // long end-of-band runs
};

std::vector<ProgressiveCase> ProgressiveCases() {
  return {
      {"gray", Gray(), 37, 45, 0, false, false},
      {"gray restarts", Gray(), 37, 45, 3, false, false},
      {"4:2:0", Ycc420(), 37, 45, 0, false, false},
      {"4:2:0 restarts", Ycc420(), 37, 45, 2, false, false},
      {"gray end-of-band runs", Gray(), 40, 72, 0, false, true},
      {"4:2:0 end-of-band runs", Ycc420(), 64, 80, 0, false, true},
      {"4:2:0 end-of-band runs and restarts", Ycc420(), 64, 80, 5, false, true},
      {"4:2:0 spectral selection", Ycc420(), 37, 45, 0, true, false},
      {"gray spectral selection restarts", Gray(), 37, 45, 4, true, true},
  };
}

StreamWriter WriterFor(const ProgressiveCase &c, unsigned seed) {
  StreamWriter w(0xC2, jpeg_sample_bits, c.rows, c.columns, c.frame);
  w.restart_interval = c.restart_interval;
  w.FillRandom(seed, 40);
  if (c.sparse) Sparsify(&w);
  return w;
}

std::vector<ScanScript> ScriptFor(const StreamWriter &w, const ProgressiveCase &c) {
  return c.spectral ? SpectralScript(w.frame.size()) : w.ProgressiveScript();
}

// ---- Buffered-image mode ----------------------------------------------------------------------

struct Pass {
  int target = 0;                             // output_scan_target
  Decoded image;                              // scanline output
  std::vector<std::vector<jpeg_sample>> raw;  // raw output: each component's samples, row by row
};

struct Buffered {
  bool ok = false;
  std::string message;
  std::vector<Pass> passes;
  std::vector<int> consumed;  // results of jpeg_consume_input between passes
  std::vector<Message> messages;
  long suspensions = 0;
};

// Reads an output pass of raw data: the sampled rows and columns of each
// component, from buffers of exactly the size the decoder writes (whole
// blocks: v_sampling x dct_v_size rows of block_columns x dct_h_size).
void ReadRawPass(jpeg_decompress_object *d, bool may_suspend,
                 std::vector<std::vector<jpeg_sample>> *components) {
  const size_t count = static_cast<size_t>(d->component_count);
  std::vector<std::vector<jpeg_sample>> storage(count);
  std::vector<std::vector<jpeg_sample_row>> rows(count);
  std::vector<jpeg_sample_array> image(count);
  components->assign(count, {});
  for (size_t c = 0; c < count; ++c) {
    const jpeg_component_record &k = d->components[c];
    const size_t width = static_cast<size_t>(k.block_columns) * static_cast<size_t>(k.dct_h_size);
    const size_t height = static_cast<size_t>(k.v_sampling) * static_cast<size_t>(k.dct_v_size);
    storage[c].assign(width * height, 0);
    for (size_t y = 0; y < height; ++y) rows[c].push_back(&storage[c][y * width]);
    image[c] = rows[c].data();
    (*components)[c].assign(static_cast<size_t>(k.sampled_columns) * k.sampled_rows, 0);
  }
  const uint32_t per_call =
      static_cast<uint32_t>(d->max_v_sampling) * static_cast<uint32_t>(d->min_dct_v_size);
  for (uint32_t imcu = 0; d->scanlines_transferred < d->output_rows;) {
    if (jpeg_read_raw_data(d, image.data(), per_call) == 0) {
      ASSERT_TRUE(may_suspend) << "no rows from a source that does not suspend";
      continue;
    }
    for (size_t c = 0; c < count; ++c) {
      const jpeg_component_record &k = d->components[c];
      for (size_t y = 0; y < rows[c].size(); ++y) {
        const size_t row = imcu * rows[c].size() + y;
        if (row >= k.sampled_rows) break;
        std::copy(rows[c][y], rows[c][y] + k.sampled_columns,
                  &(*components)[c][row * k.sampled_columns]);
      }
    }
    ++imcu;
  }
}

// Buffered-image mode over a whole stream, from memory or through a
// suspending source (each call repeated until it gets through). Before each
// pass: consume_between calls of jpeg_consume_input, then before_pass(pass
// index, object), which may change output parameters. Each pass shows the
// scan that is arriving (jpeg_start_output with scans_started); the passes
// end once input is complete and the last pass showed the final scan.
template <typename BeforePass>
Buffered DecodeBuffered(const std::vector<uint8_t> &bytes, const DecodeSettings &o, bool raw,
                        int consume_between, BeforePass before_pass) {
  Buffered out;
  Decoder dec;
  SuspendingSource source(bytes);
  if (o.suspending)
    dec.d.source = &source.pub;
  else
    dec.MemorySource(bytes);
  out.ok = dec.Run([&] {
    while (jpeg_read_header(&dec.d, 1) == input_result_suspended) {
    }
    ApplyDecodeSettings(&dec.d, o);
    dec.d.buffered_mode = 1;
    dec.d.raw_data_output = raw;
    ASSERT_TRUE(jpeg_start_decompress(&dec.d));
    ASSERT_EQ(dec.d.state, state_decompress_between_outputs);
    do {
      for (int i = 0; i < consume_between; ++i) out.consumed.push_back(jpeg_consume_input(&dec.d));
      before_pass(static_cast<int>(out.passes.size()), &dec.d);
      while (!jpeg_start_output(&dec.d, dec.d.scans_started)) {
      }
      out.passes.emplace_back();
      Pass &pass = out.passes.back();
      pass.target = dec.d.output_scan_target;
      if (raw)
        ReadRawPass(&dec.d, o.suspending, &pass.raw);
      else
        ReadAllRows(&dec.d, o.rows_per_call, &pass.image, o.suspending);
      pass.image.ok = true;
      while (!jpeg_finish_output(&dec.d)) {
      }
      ASSERT_EQ(dec.d.state, state_decompress_between_outputs);
    } while (!(jpeg_input_complete(&dec.d) && dec.d.output_scan_target == dec.d.scans_started));
    while (!jpeg_finish_decompress(&dec.d)) {
    }
  });
  if (!out.ok) out.message = dec.trap.message;
  out.messages = dec.messages;
  out.suspensions = source.suspensions;
  return out;
}

Buffered DecodeBuffered(const std::vector<uint8_t> &bytes, const DecodeSettings &o = {},
                        bool raw = false, int consume_between = 0) {
  return DecodeBuffered(bytes, o, raw, consume_between, [](int, jpeg_decompress_object *) {});
}

// ---- Block smoothing, as the decoder should do it -------------------------------------------

// What progressive decoding holds after some scans: each coefficient down to
// the Al of the last scan that coded it (0 before its first scan), and that
// Al per component and zigzag index (-1 before the first scan).
struct Progress {
  std::vector<CoefPlane> planes;
  std::vector<std::array<int, 64>> al;
};

Progress AfterScans(const StreamWriter &w, const std::vector<ScanScript> &scans) {
  const std::vector<int> order = w.NaturalOrder();
  Progress p;
  p.planes = w.planes;
  p.al.resize(w.frame.size());
  for (std::array<int, 64> &al : p.al) al.fill(-1);
  for (const ScanScript &scan : scans)
    for (int c : scan.components)
      for (int k = scan.Ss; k <= scan.Se && k < static_cast<int>(order.size()); ++k)
        p.al[static_cast<size_t>(c)][static_cast<size_t>(k)] = scan.Al;
  for (size_t c = 0; c < p.planes.size(); ++c) {
    CoefPlane &plane = p.planes[c];
    for (size_t b = 0; b < plane.values.size() / 64; ++b) {
      for (size_t k = 0; k < order.size(); ++k) {
        int32_t &v = plane.values[b * 64 + static_cast<size_t>(order[k])];
        const int al = p.al[c][k];
        if (al < 0) {
          v = 0;
        } else if (k == 0) {  // the DC's low bits go, rounding towards minus infinity
          v = static_cast<int32_t>(static_cast<uint32_t>(v >> al) << al);
        } else {  // an AC magnitude's low bits go
          const int32_t magnitude = ((v < 0 ? -v : v) >> al) << al;
          v = v < 0 ? -magnitude : magnitude;
        }
      }
    }
  }
  return p;
}

// Component c's quantization values in natural order.
std::array<int64_t, 64> QuantOf(const StreamWriter &w, size_t c) {
  const size_t slot = static_cast<size_t>(w.frame[c].quant);
  std::array<int64_t, 64> q;
  for (int k = 0; k < 64; ++k) {
    const size_t position = static_cast<size_t>(jpeg_natural_order[k]);
    q[position] = w.quant_natural[slot].empty() ? k + 1 : w.quant_natural[slot][position];
  }
  return q;
}

// The natural positions of the five estimated coefficients, zigzag 1 to 5.
constexpr int kEstimated[] = {1, 8, 16, 9, 2};

// Whether an output pass smooths (block_smoothing set): every component has
// non-zero quantization values at 0 and the five estimated positions and a
// known DC, and some estimated coefficient of some component is not exact.
bool Smooths(const StreamWriter &w, const Progress &p) {
  bool inexact = false;
  for (size_t c = 0; c < w.frame.size(); ++c) {
    const std::array<int64_t, 64> q = QuantOf(w, c);
    if (q[0] == 0 || p.al[c][0] < 0) return false;
    for (int k = 1; k <= 5; ++k) {
      if (q[static_cast<size_t>(kEstimated[k - 1])] == 0) return false;
      inexact = inexact || p.al[c][static_cast<size_t>(k)] != 0;
    }
  }
  return inexact;
}

// The blocks an output pass transforms when it smooths: in each real block,
// each of the five coefficients whose Al is not 0 and that is still 0 takes
// its estimate from the DC values of the 3 x 3 blocks around it (the nearest
// block standing in beyond the edges), rounded, capped below 2^Al when Al
// > 0, and stored as a 16-bit coefficient.
std::vector<CoefPlane> Smoothed(const StreamWriter &w, const Progress &p) {
  std::vector<CoefPlane> out = p.planes;
  for (size_t c = 0; c < w.frame.size(); ++c) {
    const CoefPlane &in = p.planes[c];
    const std::array<int64_t, 64> q = QuantOf(w, c);
    const long rows = static_cast<long>(w.block_rows[c]),
               columns = static_cast<long>(w.block_columns[c]);
    auto dc = [&](long r, long k) -> int64_t {
      r = r < 0 ? 0 : r >= rows ? rows - 1 : r;
      k = k < 0 ? 0 : k >= columns ? columns - 1 : k;
      return in.At(static_cast<uint32_t>(r), static_cast<uint32_t>(k), 0);
    };
    for (long r = 0; r < rows; ++r) {
      for (long k = 0; k < columns; ++k) {
        const int64_t DC1 = dc(r - 1, k - 1), DC2 = dc(r - 1, k), DC3 = dc(r - 1, k + 1);
        const int64_t DC4 = dc(r, k - 1), DC5 = dc(r, k), DC6 = dc(r, k + 1);
        const int64_t DC7 = dc(r + 1, k - 1), DC8 = dc(r + 1, k), DC9 = dc(r + 1, k + 1);
        const int64_t Q00 = q[0];
        const int64_t numerators[5] = {
            36 * Q00 * (DC4 - DC6), 36 * Q00 * (DC2 - DC8), 9 * Q00 * (DC2 + DC8 - 2 * DC5),
            5 * Q00 * (DC1 - DC3 - DC7 + DC9), 9 * Q00 * (DC4 + DC6 - 2 * DC5)};
        for (int e = 0; e < 5; ++e) {
          const int position = kEstimated[e];
          const int al = p.al[c][static_cast<size_t>(e + 1)];
          int32_t &v = out[c].At(static_cast<uint32_t>(r), static_cast<uint32_t>(k), position);
          if (al == 0 || v != 0) continue;
          const int64_t num = numerators[e], divisor = q[static_cast<size_t>(position)];
          int64_t pred = (divisor * 128 + (num < 0 ? -num : num)) / (divisor * 256);
          if (al > 0 && pred >= (int64_t{1} << al)) pred = (int64_t{1} << al) - 1;
          v = static_cast<int16_t>(num < 0 ? -pred : pred);
        }
      }
    }
  }
  return out;
}

// ---- Progressive streams to pixels -----------------------------------------------------------

// Every scan kind (with end-of-band runs, correction bits and restarts)
// leaves the coefficients a sequential stream carries, so the two decode to
// the same pixels; at scale 1/2 too, where the sequential decoder keeps
// only the coefficients the 4 x 4 transform reads.
TEST(ProgressivePixels, SameAsASequentialStreamOfTheFinalCoefficients) {
  unsigned seed = 1;
  for (const ProgressiveCase &c : ProgressiveCases()) {
    SCOPED_TRACE(c.name);
    StreamWriter w = WriterFor(c, seed++);
    const std::vector<ScanScript> script = ScriptFor(w, c);
    const std::vector<uint8_t> progressive = w.Write(script).bytes;
    const std::vector<uint8_t> sequential = SequentialOf(w, w.Expected(script));
    for (uint32_t scale : {8u, 4u}) {
      SCOPED_TRACE(scale);
      DecodeSettings o;
      o.scale_numerator = scale;
      const Decoded p = Decode(progressive, o), s = Decode(sequential, o);
      EXPECT_EQ(ImageDifference(p, s), "");
      EXPECT_EQ(Codes(WarningsOf(p.messages)), "");
    }
  }
}

// The suspending source hands over one byte per refill and refuses every
// other refill: every call is repeated and every MCU taken up again, and
// the image and warnings are those of the memory source. A damaged MCU taken
// up again warns again, so there the kinds of warning are compared.
TEST(ProgressivePixels, SuspendingSourceGivesTheMemorySourcesImageAndWarnings) {
  struct Case {
    std::string name;
    std::vector<uint8_t> stream;
    DecodeSettings o;
    bool damaged;
  };
  std::vector<Case> cases;
  unsigned seed = 50;
  for (const ProgressiveCase &c : ProgressiveCases()) {
    StreamWriter w = WriterFor(c, seed++);
    cases.push_back({c.name, w.Write(ScriptFor(w, c)).bytes, {}, false});
  }
  {
    StreamWriter w = WriterFor(ProgressiveCases()[3], seed++);
    DecodeSettings ycc_half;
    ycc_half.output = colorspace_ycbcr;
    ycc_half.scale_numerator = 4;
    ycc_half.rows_per_call = 3;
    cases.push_back(
        {"4:2:0 restarts, YCbCr at 1/2", w.Write(w.ProgressiveScript()).bytes, ycc_half, false});
    // The middle third of the longest scan's data cut out.
    std::vector<uint8_t> cut = w.Write(w.ProgressiveScript()).bytes;
    std::pair<size_t, size_t> longest{0, 0};
    for (const auto &range : ScanDataRanges(cut))
      if (range.second - range.first > longest.second - longest.first) longest = range;
    size_t from = longest.first + (longest.second - longest.first) / 3;
    if (cut[from - 1] == 0xFF) --from;
    cut.erase(
        cut.begin() + static_cast<long>(from),
        cut.begin() + static_cast<long>(longest.first + 2 * (longest.second - longest.first) / 3));
    cases.push_back({"progressive scan cut short", cut, {}, true});
  }
  struct SequentialCase {
    const char *name;
    std::vector<FrameComponent> frame;
    int restart_interval;
    bool interleaved;
  };
  const SequentialCase sequential[] = {
      {"sequential 4:2:0 restarts", Ycc420(), 2, true},
      {"sequential gray restart every MCU", Gray(), 1, true},
      {"sequential 4:2:2 scan per component restarts", Ycc422(), 3, false},
  };
  for (const SequentialCase &c : sequential) {
    StreamWriter w(OwnSequentialSof(), jpeg_sample_bits, 37, 45, c.frame);
    w.restart_interval = c.restart_interval;
    w.FillRandom(seed++, 40);
    cases.push_back({c.name, w.Write(w.SequentialScript(c.interleaved)).bytes, {}, false});
    if (c.restart_interval == 2) {
      std::vector<uint8_t> wrong = cases.back().stream;
      wrong[FindMarker(wrong, 0xD1) + 1] = 0xD5;
      cases.push_back({"sequential RST1 replaced by RST5", wrong, {}, true});
    }
  }
  {
    Settings s;
    s.scans = SeparateScans(3);
    s.restart_interval = 2;
    cases.push_back({"our compressor's 4:2:0, a scan per component, restarts",
                     Compress(s, SmoothImage(s.width, s.height, 3)),
                     {},
                     false});
  }

  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const Decoded plain = Decode(c.stream, c.o);
    const Decoded suspended = Decode(c.stream, Suspending(c.o));
    ASSERT_TRUE(plain.ok) << plain.message;
    EXPECT_EQ(ImageDifference(suspended, plain), "");
    EXPECT_GT(suspended.suspensions, static_cast<long>(c.stream.size()) / 2);
    const std::vector<Message> want = WarningsOf(plain.messages),
                               got = WarningsOf(suspended.messages);
    if (c.damaged) {
      EXPECT_FALSE(want.empty());
      EXPECT_EQ(CodeSet(got), CodeSet(want)) << Codes(got) << "/ " << Codes(want);
    } else {
      EXPECT_EQ(Codes(got), "");
      EXPECT_EQ(Codes(want), "");
    }
  }
}

// ---- Buffered-image mode ----------------------------------------------------------------------

// Output passes started as the scans arrive, with output waiting for input
// (through the suspending source too): each pass shows the image of the
// scans up to its target, as a stream that ends after them decodes, and
// the last pass is the plain decode. Between passes jpeg_consume_input may
// take in more, and a pass then shows a later scan.
TEST(BufferedImage, PassesAsScansArriveShowTheScansSoFar) {
  struct Case {
    std::string name;
    StreamWriter w;
    std::vector<ScanScript> script;
  };
  std::vector<Case> cases;
  const std::vector<ProgressiveCase> all = ProgressiveCases();
  unsigned seed = 100;
  for (const ProgressiveCase &c : {all[3], all[4], all[7]}) {
    StreamWriter w = WriterFor(c, seed++);
    cases.push_back({c.name, w, ScriptFor(w, c)});
  }
  for (bool interleaved : {false, true}) {
    StreamWriter w(OwnSequentialSof(), jpeg_sample_bits, 37, 45, Ycc420());
    w.restart_interval = 3;
    w.FillRandom(seed++, 40);
    cases.push_back({interleaved ? "sequential, one scan" : "sequential, a scan per component", w,
                     w.SequentialScript(interleaved)});
  }
  for (Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> bytes = c.w.Write(c.script).bytes;
    const Decoded whole = Decode(bytes);
    std::map<int, Decoded> so_far;  // by target: the stream ending after that scan
    for (bool suspending : {false, true}) {
      for (int consume_between : {0, suspending ? 300 : 5}) {
        SCOPED_TRACE(std::string(suspending ? "suspending" : "memory") + " consuming " +
                     std::to_string(consume_between));
        DecodeSettings o;
        o.suspending = suspending;
        const Buffered b = DecodeBuffered(bytes, o, false, consume_between);
        ASSERT_TRUE(b.ok) << b.message;
        ASSERT_FALSE(b.passes.empty());
        EXPECT_EQ(Codes(WarningsOf(b.messages)), "");
        if (suspending) EXPECT_GT(b.suspensions, static_cast<long>(bytes.size()) / 2);
        if (consume_between == 0) EXPECT_EQ(b.passes.size(), c.script.size());
        EXPECT_EQ(b.passes.back().target, static_cast<int>(c.script.size()));
        for (size_t i = 0; i < b.passes.size(); ++i) {
          const int target = b.passes[i].target;
          SCOPED_TRACE("pass " + std::to_string(i) + " target " + std::to_string(target));
          if (consume_between == 0) EXPECT_EQ(target, static_cast<int>(i) + 1);
          if (i > 0) EXPECT_GT(target, b.passes[i - 1].target);
          if (so_far.count(target) == 0)
            so_far[target] =
                Decode(c.w.Write(FirstScans(c.script, static_cast<size_t>(target))).bytes);
          EXPECT_EQ(ImageDifference(b.passes[i].image, so_far[target]), "");
        }
        EXPECT_EQ(ImageDifference(b.passes.back().image, whole), "");
      }
    }
  }
}

// A pass for a scan beyond the last one, started before input is complete,
// waits for the end of input: EOI brings its target down to the last scan,
// and it shows the whole image. Smoothing is chosen, and the Al values it
// reads latched, when the pass starts (here after the first scan's header):
// with smoothing on, the complete coefficients get the estimates wherever
// they are 0 and the latch had no exact value.
TEST(BufferedImage, PassForAScanThatNeverComesShowsTheLastScan) {
  StreamWriter w(0xC2, jpeg_sample_bits, 37, 45, Ycc420());
  w.restart_interval = 2;
  w.FillRandom(17, 40);
  const std::vector<ScanScript> script = w.ProgressiveScript();
  const std::vector<uint8_t> bytes = w.Write(script).bytes;
  Progress latched = AfterScans(w, script);
  latched.al = AfterScans(w, FirstScans(script, 1)).al;
  ASSERT_TRUE(Smooths(w, latched));
  const Decoded whole = Decode(bytes);
  const Decoded smoothed = Decode(SequentialOf(w, Smoothed(w, latched)));
  for (bool smoothing : {false, true}) {
    for (bool suspending : {false, true}) {
      SCOPED_TRACE(std::string(smoothing ? "smoothing" : "no smoothing") +
                   (suspending ? " suspending" : " memory"));
      Decoder dec;
      SuspendingSource source(bytes);
      if (suspending)
        dec.d.source = &source.pub;
      else
        dec.MemorySource(bytes);
      Decoded pass;
      int target_before = 0, target_after = 0;
      const bool ran = dec.Run([&] {
        while (jpeg_read_header(&dec.d, 1) == input_result_suspended) {
        }
        dec.d.buffered_mode = 1;
        dec.d.block_smoothing = smoothing;
        jpeg_start_decompress(&dec.d);
        EXPECT_FALSE(jpeg_input_complete(&dec.d));
        ASSERT_TRUE(jpeg_start_output(&dec.d, 99));
        target_before = dec.d.output_scan_target;
        ReadAllRows(&dec.d, 0, &pass, suspending);
        target_after = dec.d.output_scan_target;
        EXPECT_TRUE(jpeg_input_complete(&dec.d));
        while (!jpeg_finish_output(&dec.d)) {
        }
        ASSERT_TRUE(jpeg_finish_decompress(&dec.d));
      });
      ASSERT_TRUE(ran) << dec.trap.message;
      EXPECT_EQ(target_before, 99);
      EXPECT_EQ(target_after, static_cast<int>(script.size()));
      pass.ok = true;
      EXPECT_EQ(ImageDifference(pass, smoothing ? smoothed : whole), "");
    }
  }
}

// dct_algorithm and block_smoothing set between passes take effect in the
// next pass: each pass is the decode, with its own method and smoothing, of
// the scans up to its target; the last, accurate and smoothing, is the
// plain decode.
TEST(BufferedImage, DctMethodAndSmoothingChangedBetweenPasses) {
  for (const std::vector<FrameComponent> &frame : {Ycc420(), Gray()}) {
    SCOPED_TRACE(frame.size());
    StreamWriter w(0xC2, jpeg_sample_bits, 37, 45, frame);
    w.FillRandom(7, 40);
    const std::vector<ScanScript> script = w.ProgressiveScript();
    const std::vector<uint8_t> bytes = w.Write(script).bytes;
    const jpeg_dct_method methods[] = {dct_islow, dct_ifast, dct_float};
    auto settings = [&](size_t pass) {
      DecodeSettings o;
      const bool last = pass + 1 == script.size();
      o.method = last ? dct_islow : methods[pass % 3];
      o.block_smoothing = last || pass % 2 == 0;
      return o;
    };
    const Buffered b =
        DecodeBuffered(bytes, {}, false, 0, [&](int pass, jpeg_decompress_object *d) {
          const DecodeSettings o = settings(static_cast<size_t>(pass));
          d->dct_algorithm = o.method;
          d->block_smoothing = o.block_smoothing;
        });
    ASSERT_TRUE(b.ok) << b.message;
    ASSERT_EQ(b.passes.size(), script.size());
    for (size_t i = 0; i < b.passes.size(); ++i) {
      SCOPED_TRACE("pass " + std::to_string(i));
      const std::vector<uint8_t> so_far = w.Write(FirstScans(script, i + 1)).bytes;
      const DecodeSettings o = settings(i);
      const Decoded reference = Decode(so_far, o);
      EXPECT_EQ(ImageDifference(b.passes[i].image, reference), "");
      // The settings matter: the accurate, unsmoothed decode differs (pass 0
      // smooths the DC-only image, passes 1 and 2 use the fast and float
      // transforms).
      if (i < 3) {
        DecodeSettings other = o;
        other.method = dct_islow;
        other.block_smoothing = i == 0 ? false : o.block_smoothing;
        EXPECT_NE(ImageDifference(b.passes[i].image, Decode(so_far, other)), "");
      }
    }
    EXPECT_EQ(ImageDifference(b.passes.back().image, Decode(bytes)), "");
  }
}

// Until its first scan a component has no quantization table and an
// all-zero multiplier table: every sample of it is the centre value, in
// YCbCr output and in raw data. The pass after its first scan shows it.
TEST(BufferedImage, ComponentNoScanHasReachedShowsTheCentreValue) {
  StreamWriter w(0xC2, jpeg_sample_bits, 37, 45, Ycc420());
  w.FillRandom(9, 40);
  const std::vector<ScanScript> script = {
      {{0}, 0, 0, 0, 0}, {{0}, 1, 63, 0, 0}, {{1}, 0, 0, 0, 0},
      {{2}, 0, 0, 0, 0}, {{1}, 1, 63, 0, 0}, {{2}, 1, 63, 0, 0},
  };
  const std::vector<uint8_t> bytes = w.Write(script).bytes;
  // Passes 0 to 5 show scans 1 to 6; Cb's first scan is the third, Cr's the
  // fourth.
  auto reached = [](size_t pass, size_t component) {
    return component == 0 || pass + 1 >= component + 2;
  };
  for (bool raw : {false, true}) {
    for (bool suspending : {false, true}) {
      SCOPED_TRACE(std::string(raw ? "raw data" : "YCbCr") + (suspending ? " suspending" : ""));
      DecodeSettings o;
      o.output = colorspace_ycbcr;
      o.suspending = suspending;
      const Buffered b = DecodeBuffered(bytes, o, raw);
      ASSERT_TRUE(b.ok) << b.message;
      ASSERT_EQ(b.passes.size(), script.size());
      for (size_t i = 0; i < b.passes.size(); ++i) {
        for (size_t c = 0; c < 3; ++c) {
          SCOPED_TRACE("pass " + std::to_string(i) + " component " + std::to_string(c));
          size_t centre = 0, samples = 0;
          if (raw) {
            ASSERT_EQ(b.passes[i].raw.size(), 3u);
            for (jpeg_sample v : b.passes[i].raw[c]) centre += v == jpeg_sample_center;
            samples = b.passes[i].raw[c].size();
          } else {
            const std::vector<jpeg_sample> &pixels = b.passes[i].image.pixels;
            for (size_t p = c; p < pixels.size(); p += 3) centre += pixels[p] == jpeg_sample_center;
            samples = pixels.size() / 3;
          }
          ASSERT_GT(samples, 0u);
          if (reached(i, c))
            EXPECT_LT(centre, samples / 2);
          else
            EXPECT_EQ(centre, samples);
        }
      }
      if (!raw) {
        const Decoded so_far = Decode(w.Write(FirstScans(script, 3)).bytes, o);
        EXPECT_EQ(ImageDifference(b.passes[2].image, so_far), "");
      }
    }
  }
}

// jpeg_consume_input steps one iMCU row of a scan at a time (row done, then
// scan done for its last row), reaches the next scan's SOS (at scan) and at
// last EOI (at end, from then on), and jpeg_input_complete turns true with
// EOI. Once input is complete, a pass for scan 0 shows scan 1 and one for
// scan 99 the last scan, and both show the whole image.
TEST(BufferedImage, ConsumeInputResultsAndScanTargetsOnceInputIsComplete) {
  StreamWriter w(0xC2, jpeg_sample_bits, 37, 45, Ycc420());
  w.restart_interval = 2;
  w.FillRandom(13, 40);
  const std::vector<ScanScript> script = w.ProgressiveScript();
  const std::vector<uint8_t> bytes = w.Write(script).bytes;
  const int scans = static_cast<int>(script.size());
  const int imcu_rows = 3;  // ceil(37 / 16)
  std::vector<int> expected;
  for (int s = 1; s <= scans; ++s) {
    for (int r = 1; r < imcu_rows; ++r) expected.push_back(input_result_row_done);
    expected.push_back(input_result_scan_done);
    expected.push_back(s < scans ? input_result_at_scan : input_result_at_end);
  }
  expected.push_back(input_result_at_end);
  const Decoded whole = Decode(bytes);

  for (bool suspending : {false, true}) {
    SCOPED_TRACE(suspending ? "suspending" : "memory");
    Decoder dec;
    SuspendingSource source(bytes);
    if (suspending)
      dec.d.source = &source.pub;
    else
      dec.MemorySource(bytes);
    std::vector<int> results;  // suspensions left out
    std::vector<int> scans_started;
    Decoded pass_0, pass_99;
    int target_0 = 0, target_99 = 0;
    bool complete_early = false;
    const bool ran = dec.Run([&] {
      while (jpeg_read_header(&dec.d, 1) == input_result_suspended) {
      }
      dec.d.buffered_mode = 1;
      jpeg_start_decompress(&dec.d);
      ASSERT_EQ(dec.d.imcu_row_count, static_cast<uint32_t>(imcu_rows));
      for (long calls = 0; results.size() < expected.size() && calls < 10000000L; ++calls) {
        const int r = jpeg_consume_input(&dec.d);
        ASSERT_TRUE(suspending || r != input_result_suspended);
        if (r == input_result_suspended) continue;
        results.push_back(r);
        if (r == input_result_at_scan) scans_started.push_back(dec.d.scans_started);
        if (r != input_result_at_end && jpeg_input_complete(&dec.d)) complete_early = true;
      }
      EXPECT_TRUE(jpeg_input_complete(&dec.d));
      ASSERT_TRUE(jpeg_start_output(&dec.d, 0));
      target_0 = dec.d.output_scan_target;
      ReadAllRows(&dec.d, 0, &pass_0);
      ASSERT_TRUE(jpeg_finish_output(&dec.d));
      ASSERT_TRUE(jpeg_start_output(&dec.d, 99));
      target_99 = dec.d.output_scan_target;
      ReadAllRows(&dec.d, 0, &pass_99);
      ASSERT_TRUE(jpeg_finish_output(&dec.d));
      ASSERT_TRUE(jpeg_finish_decompress(&dec.d));
    });
    ASSERT_TRUE(ran) << dec.trap.message;
    EXPECT_EQ(results, expected);
    EXPECT_FALSE(complete_early);
    std::vector<int> one_after_another;
    for (int s = 2; s <= scans; ++s) one_after_another.push_back(s);
    EXPECT_EQ(scans_started, one_after_another);
    EXPECT_EQ(target_0, 1);
    EXPECT_EQ(target_99, scans);
    pass_0.ok = pass_99.ok = true;
    EXPECT_EQ(ImageDifference(pass_0, whole), "");
    EXPECT_EQ(ImageDifference(pass_99, whole), "");
  }
}

// ---- Block smoothing --------------------------------------------------------------------------

// A stream that ends after some scans decodes, with smoothing, to the
// sequential decode of its coefficients with the estimates filled in, and
// without smoothing to that of its coefficients alone. The Al smoothing
// reads is that of zigzag indexes 1 to 5 (natural 1, 8, 16, 9, 2). No
// smoothing when every one of them is exact, when a component has no DC
// yet, or when a quantization value it divides by is 0.
TEST(BlockSmoothing, EstimatesTheUnknownLowCoefficientsFromTheDcValues) {
  struct Case {
    const char *name;
    std::vector<FrameComponent> frame;
    std::vector<ScanScript> scans;
    bool smooths;
    int zero_quant = -1;  // a natural position of table 0 given the value 0
  };
  const Case cases[] = {
      {"gray, DC only, Al 1: estimates without a cap", Gray(), {{{0}, 0, 0, 0, 1}}, true},
      {"4:2:0, interleaved DC only", Ycc420(), {{{0, 1, 2}, 0, 0, 0, 0}}, true},
      {"gray, first band at Al 2: estimates capped at 3",
       Gray(),
       {{{0}, 0, 0, 0, 0}, {{0}, 1, 5, 0, 2}},
       true},
      {"gray, first band refined to Al 1: capped at 1",
       Gray(),
       {{{0}, 0, 0, 0, 1}, {{0}, 1, 5, 0, 2}, {{0}, 1, 5, 2, 1}, {{0}, 0, 0, 1, 0}},
       true},
      {"4:2:0, luma's first band at Al 2, chroma DC only",
       Ycc420(),
       {{{0, 1, 2}, 0, 0, 0, 1}, {{0}, 1, 5, 0, 2}},
       true},
      {"gray, zigzag 1 and 2 exact: the other three estimated",
       Gray(),
       {{{0}, 0, 0, 0, 0}, {{0}, 1, 2, 0, 0}},
       true},
      {"gray, natural 1 to 5 exact but zigzag 2 to 4 not",
       Gray(),
       {{{0}, 0, 0, 0, 0}, {{0}, 1, 1, 0, 0}, {{0}, 5, 6, 0, 0}, {{0}, 14, 15, 0, 0}},
       true},
      {"gray, zigzag 1 to 5 exact: nothing to estimate",
       Gray(),
       {{{0}, 0, 0, 0, 0}, {{0}, 1, 5, 0, 0}},
       false},
      {"4:2:0, chroma without DC", Ycc420(), {{{0}, 0, 0, 0, 0}}, false},
      {"gray, quantization 0 at natural 9", Gray(), {{{0}, 0, 0, 0, 0}}, false, 9},
      {"gray, quantization 0 at natural 3 (not used)", Gray(), {{{0}, 0, 0, 0, 0}}, true, 3},
      {"4:2:0, complete", Ycc420(), StreamWriter(0xC2, 8, 8, 8, Ycc420()).ProgressiveScript(),
       false},
  };
  unsigned seed = 200;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    StreamWriter w(0xC2, jpeg_sample_bits, 37, 45, c.frame);
    w.FillRandom(seed++, 30);
    if (c.zero_quant >= 0) {
      w.quant_natural[0].assign(64, 0);
      for (int k = 0; k < 64; ++k)
        w.quant_natural[0][static_cast<size_t>(jpeg_natural_order[k])] = k + 1;
      w.quant_natural[0][static_cast<size_t>(c.zero_quant)] = 0;
    }
    const std::vector<uint8_t> stream = w.Write(c.scans).bytes;
    const Progress p = AfterScans(w, c.scans);
    ASSERT_EQ(Smooths(w, p), c.smooths);
    const std::vector<CoefPlane> smoothed = c.smooths ? Smoothed(w, p) : p.planes;
    if (c.smooths) EXPECT_NE(FirstDifference(smoothed, p.planes), "");
    const std::vector<uint8_t> plain_stream = SequentialOf(w, p.planes);
    const std::vector<uint8_t> smoothed_stream = SequentialOf(w, smoothed);
    for (uint32_t scale : {8u, 4u}) {
      SCOPED_TRACE(scale);
      DecodeSettings o;
      o.scale_numerator = scale;
      const Decoded on = Decode(stream, o), off = Decode(stream, WithSmoothing(false, o));
      EXPECT_EQ(Codes(WarningsOf(on.messages)), "");
      EXPECT_EQ(ImageDifference(off, Decode(plain_stream, o)), "");
      EXPECT_EQ(ImageDifference(on, Decode(smoothed_stream, o)), "");
    }
  }
}

// The quantized coefficients and tables of a smooth image, as our
// compressor codes it sequentially, in a progressive stream of every scan
// kind from the writer: gray, or 4:2:0 YCbCr.
StreamWriter SmoothImageWriter(int channels, uint32_t width, uint32_t height) {
  Settings s;
  s.width = width;
  s.height = height;
  s.channels = channels;
  s.input = channels == 1 ? colorspace_grayscale : colorspace_rgb;
  const CoefficientRead read = ReadCoefficients(Compress(s, SmoothImage(width, height, channels)));
  EXPECT_TRUE(read.ok) << read.error_text;
  StreamWriter w(0xC2, jpeg_sample_bits, static_cast<int>(height), static_cast<int>(width),
                 channels == 1 ? Gray() : Ycc420());
  if (read.ok) {
    w.planes = read.planes;
    w.quant_natural[0] = read.quant_tables[0];
    w.quant_natural[1] = read.quant_tables[channels == 1 ? 0 : 1];
  }
  return w;
}

// On a smooth image, the first pass, DC only, comes closer to the final
// image with smoothing than without; the complete stream decodes the same
// either way.
TEST(BlockSmoothing, BringsTheDcOnlyPassCloserToTheFinalImage) {
  for (int channels : {1, 3}) {
    SCOPED_TRACE(channels);
    StreamWriter w = SmoothImageWriter(channels, 160, 120);
    const std::vector<ScanScript> script = w.ProgressiveScript();
    ASSERT_EQ(script[0].Ss, 0);
    const std::vector<uint8_t> stream = w.Write(script).bytes;
    const Decoded whole = Decode(stream);
    ASSERT_TRUE(whole.ok) << whole.message;
    EXPECT_EQ(ImageDifference(Decode(stream, WithSmoothing(false)), whole), "");
    const Buffered on = DecodeBuffered(stream, WithSmoothing(true));
    const Buffered off = DecodeBuffered(stream, WithSmoothing(false));
    ASSERT_TRUE(on.ok && off.ok) << on.message << off.message;
    ASSERT_EQ(on.passes.front().target, 1);
    ASSERT_EQ(off.passes.front().target, 1);
    const std::vector<jpeg_sample> &smoothed = on.passes.front().image.pixels;
    const std::vector<jpeg_sample> &plain = off.passes.front().image.pixels;
    ASSERT_EQ(smoothed.size(), whole.pixels.size());
    ASSERT_EQ(plain.size(), whole.pixels.size());
    const double with = PsnrOf(whole.pixels.data(), smoothed.data(), smoothed.size());
    const double without = PsnrOf(whole.pixels.data(), plain.data(), plain.size());
    RecordProperty(
        "psnr_channels_" + std::to_string(channels),
        std::to_string(with) + " dB with smoothing, " + std::to_string(without) + " without");
    EXPECT_GT(with, without);
    EXPECT_EQ(ImageDifference(on.passes.back().image, whole), "");
    EXPECT_EQ(ImageDifference(off.passes.back().image, whole), "");
  }
}

// Blocks of 1 and 2 have no zigzag coefficients 4 and 5: no smoothing, and
// the DC-only pass is the same with and without it. Blocks of 3 are
// smoothed.
TEST(BlockSmoothing, SkippedForBlockSizesOneAndTwo) {
  for (int block_size : {1, 2, 3}) {
    for (const std::vector<FrameComponent> &frame : {Gray(), Ycc420()}) {
      SCOPED_TRACE("block size " + std::to_string(block_size) + " components " +
                   std::to_string(frame.size()));
      StreamWriter w(0xC2, jpeg_sample_bits, 37, 45, frame, block_size);
      w.FillRandom(300, 40);
      const int last = w.SequentialSe();
      std::vector<int> all;
      for (size_t c = 0; c < frame.size(); ++c) all.push_back(static_cast<int>(c));
      std::vector<ScanScript> script = {{all, 0, 0, 0, 1}};
      for (int c : all)
        if (last > 0) script.push_back({{c}, 1, last, 0, 1});
      script.push_back({all, 0, 0, 1, 0});
      for (int c : all)
        if (last > 0) script.push_back({{c}, 1, last, 1, 0});
      const std::vector<uint8_t> stream = w.Write(script).bytes;
      const Buffered on = DecodeBuffered(stream, WithSmoothing(true));
      const Buffered off = DecodeBuffered(stream, WithSmoothing(false));
      ASSERT_TRUE(on.ok && off.ok) << on.message << off.message;
      ASSERT_EQ(on.passes.size(), script.size());
      ASSERT_EQ(off.passes.size(), script.size());
      EXPECT_EQ(Codes(WarningsOf(on.messages)), "");
      const std::string first = ImageDifference(on.passes.front().image, off.passes.front().image);
      if (block_size < 3)
        EXPECT_EQ(first, "");
      else
        EXPECT_NE(first, "");
      EXPECT_EQ(ImageDifference(on.passes.back().image, off.passes.back().image), "");
      const Decoded whole = Decode(stream);
      EXPECT_EQ(ImageDifference(whole, Decode(stream, WithSmoothing(false))), "");
      EXPECT_EQ(ImageDifference(on.passes.back().image, whole), "");
      EXPECT_EQ(ImageDifference(whole, Decode(SequentialOf(w, w.Expected(script)))), "");
    }
  }
}

}  // namespace
