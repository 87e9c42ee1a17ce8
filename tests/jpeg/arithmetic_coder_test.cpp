// The arithmetic encoder and decoder: T.81 Annex K.4's test sequence through
// both coders; an encoder written from T.81 Annex D on random decisions and
// a decoder written from it on arbitrary bytes;
// sequential and progressive arithmetic streams whose coefficients equal
// those of the Huffman stream of the same image; and the decoder's handling
// of corrupt data, suspension, undefined tables and missing DAC markers.
#include <gtest/gtest.h>

#include <random>

#include "codec_test_support.h"
#include "compress_object_support.h"
#include "stream_writer.h"

namespace {

std::string Codes(const std::vector<Message> &messages) {
  std::string text;
  for (const Message &m : messages) text += std::to_string(m.code) + " ";
  return text;
}

std::string Hex(const Bytes &bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  for (uint8_t b : bytes) {
    text += digits[b >> 4];
    text += digits[b & 15];
  }
  return text;
}

Bytes FromHex(const std::string &text) {
  Bytes bytes;
  for (size_t i = 0; i + 1 < text.size(); i += 2)
    bytes.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
  return bytes;
}

Bytes WithoutTrailingZeros(Bytes bytes) {
  while (!bytes.empty() && bytes.back() == 0) bytes.pop_back();
  return bytes;
}

// FF 00 pairs back to FF.
Bytes Unstuffed(const Bytes &bytes) {
  Bytes out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    out.push_back(bytes[i]);
    if (bytes[i] == 0xFF && i + 1 < bytes.size() && bytes[i + 1] == 0) ++i;
  }
  return out;
}

// ---- The coders through the test hooks --------------------------------------------------------

// The bytes jcarith writes for the decisions, decision i through bin
// bin_indexes[i] of a table of zeroed bins.
Bytes EncodeDecisions(const std::vector<uint8_t> &bin_indexes, const std::vector<uint8_t> &decisions,
                      std::vector<uint8_t> bins = std::vector<uint8_t>(256, 0)) {
  CompressFixture f;
  f.UseSink(7);  // small buffers: every byte crosses empty_output_buffer
  JPEG_EXPECT_NO_ERROR(f.trap, {
    f.object.destination->init_destination(&f.object);
    jinit_arith_encoder(&f.object);
    jpeg_arith_encode_decisions(&f.object, bins.data(), bin_indexes.data(), decisions.data(),
                                decisions.size());
    f.object.destination->term_destination(&f.object);
  });
  return f.sink.bytes;
}

// The decisions jdarith reads from bytes (zeros after them, as after a
// marker), through its branching routine or its branch-free one.
std::vector<uint8_t> DecodeDecisions(Bytes bytes, const std::vector<uint8_t> &bin_indexes,
                                     bool branch_free = false) {
  // The memory source refuses an empty buffer; a zero byte changes nothing.
  if (bytes.empty()) bytes.push_back(0);
  Decoder dec;
  dec.MemorySource(bytes);
  std::vector<uint8_t> bins(256, 0);
  std::vector<uint8_t> decisions(bin_indexes.size(), 0xEE);
  EXPECT_TRUE(dec.Run([&] {
    dec.d.source->init_source(&dec.d);
    jinit_arith_decoder(&dec.d);
    jpeg_arith_decode_decisions(&dec.d, bins.data(), bin_indexes.data(), decisions.data(),
                                decisions.size(), branch_free);
  })) << dec.trap.message;
  return decisions;
}

// A source that hands over `window` bytes per refill (never suspending), and
// FF D9 pairs after its data.
struct TrickleSource {
  jpeg_data_source pub;  // first: the object's source points here
  Bytes bytes;
  size_t window;
  size_t loaded = 0;
  static TrickleSource *Of(jpeg_decompress_object *object) {
    return reinterpret_cast<TrickleSource *>(object->source);
  }
  static void Init(jpeg_decompress_object *) {}
  static jpeg_boolean Fill(jpeg_decompress_object *object) {
    TrickleSource *s = Of(object);
    while (s->bytes.size() < s->loaded + s->window) s->bytes.insert(s->bytes.end(), {0xFF, 0xD9});
    s->pub.next_byte = s->bytes.data() + s->loaded;
    s->pub.bytes_available = static_cast<unsigned long>(s->window);
    s->loaded += s->window;
    return 1;
  }
  static void Skip(jpeg_decompress_object *, long) {}
  static void Term(jpeg_decompress_object *) {}
};

// What the decoder does with bytes given in windows of 1 and 3 bytes (which
// it reads one at a time) and all at once (where it takes plain bytes four
// at a time and gives back the ones that its decisions did not need): the
// same decisions, the same bytes consumed and the same pending marker.
void ExpectTheSameReadsInAnyWindow(const Bytes &bytes, const std::vector<uint8_t> &bin_indexes) {
  struct Read {
    std::vector<uint8_t> decisions;
    size_t consumed;
    int marker;
  };
  auto read = [&](size_t window) {
    Decoder dec;
    TrickleSource source{{}, bytes, window};
    source.pub = {nullptr, 0, TrickleSource::Init, TrickleSource::Fill, TrickleSource::Skip,
                  jpeg_resync_to_restart, TrickleSource::Term};
    dec.d.source = &source.pub;
    std::vector<uint8_t> bins(256, 0);
    Read r{std::vector<uint8_t>(bin_indexes.size(), 0xEE), 0, 0};
    EXPECT_TRUE(dec.Run([&] {
      jinit_arith_decoder(&dec.d);
      jpeg_arith_decode_decisions(&dec.d, bins.data(), bin_indexes.data(), r.decisions.data(),
                                  r.decisions.size(), false);
    })) << dec.trap.message;
    r.consumed = source.loaded - source.pub.bytes_available;
    r.marker = dec.d.pending_marker;
    return r;
  };
  const Read whole = read(bytes.size() + 64);
  for (size_t window : {1, 3}) {
    SCOPED_TRACE("window " + std::to_string(window));
    const Read r = read(window);
    EXPECT_EQ(r.decisions, whole.decisions);
    EXPECT_EQ(r.consumed, whole.consumed);
    EXPECT_EQ(r.marker, whole.marker);
  }
}

// T.81 Annex K.4: 256 decisions through one bin (state 0, MPS 0).
TEST(ArithmeticCoder, AnnexK4TestSequence) {
  const Bytes packed =
      FromHex("00020051000000C00352872AAAAAAAAA82C02000FCD79EF674EAABF7697EE74C");
  std::vector<uint8_t> decisions;
  for (uint8_t byte : packed)
    for (int bit = 7; bit >= 0; --bit) decisions.push_back((byte >> bit) & 1);
  ASSERT_EQ(decisions.size(), 256u);
  const std::vector<uint8_t> bin_indexes(decisions.size(), 0);
  const Bytes expected =
      FromHex("655B5144F7969D517855BFFF00FC5184C7CEF93900287D46708ECBC0F6");

  const Bytes coded = WithoutTrailingZeros(EncodeDecisions(bin_indexes, decisions));
  // The last byte may be another value of the final interval.
  ASSERT_EQ(coded.size(), expected.size()) << Hex(coded);
  EXPECT_EQ(Hex(Bytes(coded.begin(), coded.end() - 1)),
            Hex(Bytes(expected.begin(), expected.end() - 1)));
  for (bool branch_free : {false, true}) {
    EXPECT_EQ(DecodeDecisions(expected, bin_indexes, branch_free), decisions);
    EXPECT_EQ(DecodeDecisions(coded, bin_indexes, branch_free), decisions);
  }
}

// A coder written from T.81 Annex D alone (D.1: INITENC, CODE_LPS and
// CODE_MPS with conditional exchange, RENORME, BYTE_OUT, FLUSH), with the
// carry added straight into the bytes already out and the stuffing done at
// the end. It uses T.81 Table D.2's Qe, NMPS, NLPS and SWITCH columns as
// jpeg_aritab packs them. *rippling counts the carries that ran through at
// least one 0xFF byte.
Bytes ReferenceEncode(const std::vector<uint8_t> &bin_indexes, const std::vector<uint8_t> &decisions,
                      int *rippling) {
  std::vector<int> index(256, 0), mps(256, 0);
  Bytes out;  // unstuffed
  uint32_t c = 0, a = 0x10000;
  int ct = 11;
  auto byte_out = [&] {
    uint32_t t = c >> 19;
    if (t > 0xFF) {
      // Carry into the bytes already out.
      for (size_t i = out.size(); i-- > 0;) {
        if (++out[i] != 0) break;
        if (i + 1 == out.size()) ++*rippling;
      }
      t &= 0xFF;
    }
    out.push_back(static_cast<uint8_t>(t));
    c &= 0x7FFFF;
    ct = 8;
  };
  auto renorm = [&] {
    do {
      a <<= 1;
      c <<= 1;
      if (--ct == 0) byte_out();
    } while (a < 0x8000);
  };
  for (size_t n = 0; n < decisions.size(); ++n) {
    const int s = bin_indexes[n];
    const uint32_t entry = static_cast<uint32_t>(jpeg_aritab[index[s]]);
    const uint32_t qe = entry >> 16;
    const int nmps = (entry >> 8) & 0xFF;
    const int nlps = entry & 0x7F;
    const bool switch_mps = (entry & 0x80) != 0;
    a -= qe;
    if (decisions[n] != mps[s]) {  // CODE_LPS
      if (a >= qe) {
        c += a;
        a = qe;
      }
      if (switch_mps) mps[s] = 1 - mps[s];
      index[s] = nlps;
      renorm();
    } else if (a < 0x8000) {  // CODE_MPS with renormalisation
      if (a < qe) {
        c += a;
        a = qe;
      }
      index[s] = nmps;
      renorm();
    }
  }
  // FLUSH: CLEAR_FINAL_BITS, then two bytes out, final zeros discarded.
  uint32_t t = (c + a - 1) & 0xFFFF0000u;
  c = t < c ? t + 0x8000 : t;
  c <<= ct;
  byte_out();
  c <<= 8;
  byte_out();
  out = WithoutTrailingZeros(out);
  Bytes stuffed;
  for (uint8_t b : out) {
    stuffed.push_back(b);
    if (b == 0xFF) stuffed.push_back(0);
  }
  return stuffed;
}

TEST(ArithmeticCoder, AnnexDCoderGivesTheSameBytesOnRandomDecisions) {
  std::mt19937 random(11);
  // Skewed and even decision sources over few and many bins, long enough to
  // carry through runs of 0xFF bytes.
  struct Source {
    int bins;
    int one_in;  // a 1 with probability 1 / one_in (0: mostly ones)
    size_t count;
  };
  const Source sources[] = {{1, 2, 5000}, {1, 50, 20000}, {3, 0, 20000}, {40, 2, 20000},
                            {200, 7, 30000}, {1, 1000, 50000}, {2, 3, 64}, {5, 2, 3}};
  int rippling = 0;
  for (int round = 0; round < 12; ++round) {
    for (const Source &source : sources) {
      std::vector<uint8_t> bins(source.count), decisions(source.count);
      for (size_t i = 0; i < source.count; ++i) {
        bins[i] = static_cast<uint8_t>(random() % source.bins);
        const bool rare = source.one_in == 0 ? random() % 20 == 0 : random() % source.one_in == 0;
        decisions[i] = source.one_in == 0 ? (rare ? 0 : 1) : (rare ? 1 : 0);
      }
      const Bytes ours = EncodeDecisions(bins, decisions);
      const Bytes reference = ReferenceEncode(bins, decisions, &rippling);
      ASSERT_EQ(Hex(WithoutTrailingZeros(Unstuffed(ours))),
                Hex(WithoutTrailingZeros(Unstuffed(reference))))
          << "round " << round << " bins " << source.bins;
      ASSERT_EQ(DecodeDecisions(reference, bins), decisions);
      ASSERT_EQ(DecodeDecisions(reference, bins, true), decisions);
    }
  }
  EXPECT_GT(rippling, 10) << "too few carries through 0xFF bytes";
}

// A decoder written from T.81 Annex D alone (D.2: INITDEC, DECODE with
// conditional exchange, RENORMD, BYTE_IN one bit at a time), with C as a
// 32-bit register whose high half is Cx. Bytes come unstuffed: FF 00 is
// 0xFF, further 0xFF bytes before another byte are fill, and from a marker
// (or the end of the bytes) on every byte is zero.
std::vector<uint8_t> ReferenceDecode(const Bytes &bytes, const std::vector<uint8_t> &bin_indexes) {
  std::vector<int> index(256, 0), mps(256, 0);
  size_t at = 0;
  bool ended = false;
  auto byte_in = [&]() -> uint32_t {
    if (ended || at >= bytes.size()) return 0;
    const uint32_t b = bytes[at++];
    if (b != 0xFF) return b;
    while (at < bytes.size() && bytes[at] == 0xFF) ++at;
    if (at < bytes.size() && bytes[at] == 0) {
      ++at;
      return 0xFF;
    }
    ended = true;
    return 0;
  };
  uint32_t c = 0, a = 0x10000;  // INITDEC's A = 0 is 0x10000 in 16 bits
  int ct = 0;
  auto renorm = [&] {
    do {
      if (ct == 0) {
        c += byte_in() << 8;
        ct = 8;
      }
      a <<= 1;
      c <<= 1;
      --ct;
    } while (a < 0x8000);
  };
  std::vector<uint8_t> decisions;
  for (size_t n = 0; n < bin_indexes.size(); ++n) {
    if (n == 0) {  // INITDEC, before the first decision
      c = byte_in() << 8;
      c <<= 8;
      c += byte_in() << 8;
      c <<= 8;
    }
    const int s = bin_indexes[n];
    const uint32_t entry = static_cast<uint32_t>(jpeg_aritab[index[s]]);
    const uint32_t qe = entry >> 16;
    const int nmps = (entry >> 8) & 0xFF;
    const int nlps = entry & 0x7F;
    const bool switch_mps = (entry & 0x80) != 0;
    auto estimate_lps = [&] {
      if (switch_mps) mps[s] = 1 - mps[s];
      index[s] = nlps;
    };
    int d;
    a -= qe;
    if ((c >> 16) < a) {
      if (a < 0x8000) {  // Cond_MPS_exchange
        if (a < qe) {
          d = 1 - mps[s];
          estimate_lps();
        } else {
          d = mps[s];
          index[s] = nmps;
        }
        renorm();
      } else {
        d = mps[s];
      }
    } else {  // Cond_LPS_exchange
      c -= a << 16;
      if (a < qe) {
        d = mps[s];
        index[s] = nmps;
      } else {
        d = 1 - mps[s];
        estimate_lps();
      }
      a = qe;
      renorm();
    }
    decisions.push_back(static_cast<uint8_t>(d));
  }
  return decisions;
}

// The decoder's decisions (its renormalisation several bits at a time, its
// byte input without a call while plain bytes are at hand, its branching and
// its branch-free decision routines) against the
// bit-at-a-time procedure, on bytes that no encoder wrote: random, rich in
// 0xFF (stuffed, fill, markers), cut short and empty.
TEST(ArithmeticCoder, AnnexDDecoderGivesTheSameDecisionsOnAnyBytes) {
  std::mt19937 random(23);
  struct Source {
    const char *name;
    size_t bytes;
    int ff_one_in;  // a byte is 0xFF with probability 1 / ff_one_in (0: never)
    int bins;
    size_t decisions;
  };
  const Source sources[] = {
      {"random bytes, one bin", 3000, 0, 1, 20000},
      {"random bytes, many bins", 3000, 0, 200, 20000},
      {"FF-rich bytes", 3000, 4, 40, 20000},
      {"FF-rich, mostly stuffed", 3000, 3, 7, 20000},
      {"bytes running out early", 40, 0, 30, 5000},
      {"a single byte", 1, 0, 3, 100},
      {"no bytes", 0, 0, 3, 100},
  };
  for (int round = 0; round < 6; ++round) {
    for (const Source &source : sources) {
      SCOPED_TRACE(std::string(source.name) + ", round " + std::to_string(round));
      Bytes bytes(source.bytes);
      for (size_t i = 0; i < bytes.size(); ++i) {
        const bool ff = source.ff_one_in != 0 && random() % source.ff_one_in == 0;
        bytes[i] = ff ? 0xFF : static_cast<uint8_t>(random());
        // In the stuffed source most 0xFF bytes are followed by 00, a few by a marker.
        if (ff && source.ff_one_in == 3 && i + 1 < bytes.size() && random() % 50 != 0)
          bytes[++i] = 0;
      }
      std::vector<uint8_t> bins(source.decisions);
      for (uint8_t &bin : bins) bin = static_cast<uint8_t>(random() % source.bins);
      const std::vector<uint8_t> want = ReferenceDecode(bytes, bins);
      ASSERT_EQ(DecodeDecisions(bytes, bins), want);
      ASSERT_EQ(DecodeDecisions(bytes, bins, true), want) << "branch-free";
      // Also fewer decisions than the bytes carry, which leave bytes unread.
      for (size_t count : {bins.size(), bins.size() / 3 + 1, bins.size() / 16 + 1})
        ExpectTheSameReadsInAnyWindow(bytes, std::vector<uint8_t>(bins.begin(), bins.begin() + count));
    }
  }
}

// ---- Whole streams ------------------------------------------------------------------------

CoefficientRead ReadOrFail(const Bytes &stream) {
  CoefficientRead read = ReadCoefficients(stream);
  EXPECT_TRUE(read.ok) << read.error_text;
  return read;
}

int MarkerIndex(const Bytes &stream, int code, int nth = 0) {
  for (size_t i = 0; i + 1 < stream.size(); ++i)
    if (stream[i] == 0xFF && stream[i + 1] == code && nth-- == 0) return static_cast<int>(i);
  return -1;
}

bool HasMarker(const Bytes &stream, int code) { return MarkerIndex(stream, code) >= 0; }

// [start, end) of every marker segment with a length field; entropy-coded
// data after an SOS is stepped over up to the next marker other than RSTn.
std::vector<std::pair<size_t, size_t>> SegmentRanges(const Bytes &stream) {
  std::vector<std::pair<size_t, size_t>> ranges;
  size_t at = 2;
  while (at + 3 < stream.size() && stream[at] == 0xFF) {
    const int code = stream[at + 1];
    if (code == 0xD9) break;
    const size_t end = at + 2 + (static_cast<size_t>(stream[at + 2]) << 8) + stream[at + 3];
    ranges.push_back({at, end});
    at = end;
    if (code == 0xDA) {
      while (at + 1 < stream.size() &&
             !(stream[at] == 0xFF && stream[at + 1] != 0 && (stream[at + 1] & 0xF8) != 0xD0))
        ++at;
    }
  }
  return ranges;
}

struct RoundTripCase {
  const char *name;
  uint32_t width, height;
  int channels;
  int h0, v0;
  uint32_t restart_interval;
  int block_size;
  // DAC values of slot 0 and 1: L, U, Kx (0: the defaults).
  int lower, upper, kx;
  enum { sequential, separate, simple_progression, host_script } script;
};

std::vector<jpeg_scan_record> HostScript(int components) {
  std::vector<jpeg_scan_record> scans;
  // DC first with a point transform over all components, AC bands with
  // successive approximation per component, then the refinements.
  jpeg_scan_record dc = {components, {0, 1, 2, 3}, 0, 0, 0, 2};
  scans.push_back(dc);
  for (int ci = 0; ci < components; ++ci) {
    scans.push_back({1, {ci, 0, 0, 0}, 1, 2, 0, 0});
    scans.push_back({1, {ci, 0, 0, 0}, 3, 40, 0, 3});
    scans.push_back({1, {ci, 0, 0, 0}, 41, 63, 0, 1});
  }
  dc.Ah = 2;
  dc.Al = 1;
  scans.push_back(dc);
  dc.Ah = 1;
  dc.Al = 0;
  scans.push_back(dc);
  for (int ci = 0; ci < components; ++ci) {
    scans.push_back({1, {ci, 0, 0, 0}, 3, 40, 3, 2});
    scans.push_back({1, {ci, 0, 0, 0}, 3, 40, 2, 1});
    scans.push_back({1, {ci, 0, 0, 0}, 3, 40, 1, 0});
    scans.push_back({1, {ci, 0, 0, 0}, 41, 63, 1, 0});
  }
  return scans;
}

Settings SettingsOf(const RoundTripCase &c) {
  Settings s;
  s.width = c.width;
  s.height = c.height;
  s.channels = c.channels;
  s.input = c.channels == 1 ? colorspace_grayscale : colorspace_rgb;
  s.h0 = c.h0;
  s.v0 = c.v0;
  s.restart_interval = c.restart_interval;
  s.block_size = c.block_size;
  s.quality = 90;
  if (c.script == RoundTripCase::separate) s.scans = SeparateScans(c.channels);
  if (c.script == RoundTripCase::host_script) s.scans = HostScript(c.channels);
  return s;
}

const std::vector<RoundTripCase> &RoundTripCases() {
  static const std::vector<RoundTripCase> cases = {
      {"gray", 45, 37, 1, 1, 1, 0, 8, 0, 0, 0, RoundTripCase::sequential},
      {"4:2:0", 64, 48, 3, 2, 2, 0, 8, 0, 0, 0, RoundTripCase::sequential},
      {"4:4:4", 35, 21, 3, 1, 1, 0, 8, 0, 0, 0, RoundTripCase::sequential},
      {"4:2:2 restarts", 41, 19, 3, 2, 1, 2, 8, 0, 0, 0, RoundTripCase::sequential},
      {"4:1:1 restart every MCU", 70, 17, 3, 4, 1, 1, 8, 0, 0, 0, RoundTripCase::sequential},
      {"4:2:0 per component, restarts", 45, 37, 3, 2, 2, 3, 8, 0, 0, 0, RoundTripCase::separate},
      {"4:2:0 DAC 0 0 1", 64, 48, 3, 2, 2, 0, 8, 0, 0, 1, RoundTripCase::sequential},
      {"4:2:0 DAC 2 6 40, restarts", 64, 48, 3, 2, 2, 2, 8, 2, 6, 40, RoundTripCase::sequential},
      {"gray DAC 15 15 63", 45, 37, 1, 1, 1, 0, 8, 15, 15, 63, RoundTripCase::sequential},
      {"gray block size 1", 29, 23, 1, 1, 1, 0, 1, 0, 0, 0, RoundTripCase::sequential},
      {"4:2:0 block size 4", 43, 29, 3, 2, 2, 2, 4, 1, 3, 7, RoundTripCase::sequential},
      {"4:2:0 block size 13", 43, 29, 3, 2, 2, 0, 13, 0, 0, 0, RoundTripCase::sequential},
      {"4:2:0 block size 16 restarts", 43, 29, 3, 2, 2, 1, 16, 0, 0, 0,
       RoundTripCase::sequential},
      {"progressive gray", 45, 37, 1, 1, 1, 0, 8, 0, 0, 0, RoundTripCase::simple_progression},
      {"progressive 4:2:0", 64, 48, 3, 2, 2, 0, 8, 0, 0, 0, RoundTripCase::simple_progression},
      {"progressive 4:4:4 restarts", 35, 21, 3, 1, 1, 2, 8, 0, 0, 0,
       RoundTripCase::simple_progression},
      {"progressive 4:2:0 restarts DAC", 64, 48, 3, 2, 2, 3, 8, 1, 4, 20,
       RoundTripCase::simple_progression},
      {"host script 4:2:2 restarts", 41, 19, 3, 2, 1, 1, 8, 0, 0, 0,
       RoundTripCase::host_script},
      {"host script gray", 45, 37, 1, 1, 1, 0, 8, 0, 2, 3, RoundTripCase::host_script},
      {"progressive 4:2:0 block size 4", 43, 29, 3, 2, 2, 0, 4, 0, 0, 0,
       RoundTripCase::simple_progression},
  };
  return cases;
}

// Arithmetic streams decode to the coefficients of the Huffman-coded
// sequential stream of the same image, without a warning.
TEST(ArithmeticStreams, CoefficientsEqualThoseOfTheHuffmanStream) {
  for (const RoundTripCase &c : RoundTripCases()) {
    SCOPED_TRACE(c.name);
    const std::vector<jpeg_sample> pixels = SmoothImage(c.width, c.height, c.channels);
    // Separate sequential scans leave the padding blocks of a subsampled
    // component uncoded: the Huffman stream then has the same scans.
    Settings huffman = SettingsOf(c);
    if (c.script != RoundTripCase::separate) huffman.scans.clear();
    huffman.restart_interval = 0;
    const Bytes reference_stream = Compress(huffman, pixels);
    Settings arithmetic = SettingsOf(c);
    arithmetic.arithmetic = true;
    arithmetic.adjust = [&c](jpeg_compress_object *object) {
      if (c.script == RoundTripCase::simple_progression) jpeg_simple_progression(object);
      if (c.kx != 0) {
        for (int slot = 0; slot < 2; ++slot) {
          object->arith_dc_lower[slot] = static_cast<uint8_t>(c.lower);
          object->arith_dc_upper[slot] = static_cast<uint8_t>(c.upper);
          object->arith_ac_kx[slot] = static_cast<uint8_t>(c.kx);
        }
      }
    };
    const Bytes stream = Compress(arithmetic, pixels);
    ASSERT_FALSE(stream.empty());
    const bool progressive =
        c.script == RoundTripCase::simple_progression || c.script == RoundTripCase::host_script;
    EXPECT_TRUE(HasMarker(stream, progressive ? 0xCA : 0xC9));
    EXPECT_TRUE(HasMarker(stream, 0xCC)) << "no DAC";
    EXPECT_FALSE(HasMarker(stream, 0xC4)) << "a DHT in an arithmetic stream";
    if (c.restart_interval != 0) EXPECT_TRUE(HasMarker(stream, 0xD0));

    const CoefficientRead want = ReadOrFail(reference_stream);
    const CoefficientRead got = ReadOrFail(stream);
    EXPECT_EQ(got.warnings.size(), 0u) << Codes(got.warnings);
    EXPECT_EQ(FirstDifference(got.planes, want.planes), "");
    // Smaller than the Huffman stream (restarts would reset the statistics
    // of these small images too often).
    if (!progressive && c.block_size == 8 && c.restart_interval == 0)
      EXPECT_LT(stream.size(), reference_stream.size());
  }
}

// libdctcodec12's defaults (and libdctcodec's, with arithmetic_coding set)
// compress and decompress to the pixels of the Huffman stream.
TEST(ArithmeticStreams, DefaultParametersCompressAndDecompress) {
  const uint32_t w = 48, h = 40;
  const std::vector<jpeg_sample> pixels = SmoothImage(w, h, 3);
  JpegErrorTrap trap;
  jpeg_compress_object object;
  std::memset(&object, 0, sizeof object);
  object.error_manager = &trap.errors;
  VectorDestination destination;
  Bytes stream;
  if (setjmp(trap.jump) == 0) {
    jpeg_create_compress(&object);
    object.destination = &destination.pub;
    object.image_columns = w;
    object.image_rows = h;
    object.input_channels = 3;
    object.input_colorspace = colorspace_rgb;
    jpeg_set_defaults(&object);
    EXPECT_EQ(object.arithmetic_coding != 0, jpeg_sample_bits == 12);
    object.arithmetic_coding = 1;
    jpeg_start_compress(&object, 1);
    for (uint32_t y = 0; y < h; ++y) {
      jpeg_sample_row row = const_cast<jpeg_sample *>(&pixels[static_cast<size_t>(y) * w * 3]);
      jpeg_write_scanlines(&object, &row, 1);
    }
    jpeg_finish_compress(&object);
    stream = destination.bytes;
  } else {
    ADD_FAILURE() << trap.message;
  }
  jpeg_destroy_compress(&object);
  ASSERT_FALSE(stream.empty());
  EXPECT_TRUE(HasMarker(stream, 0xC9));
  const Decoded out = Decode(stream);
  ASSERT_TRUE(out.ok) << out.message;
  for (const Message &m : out.messages) EXPECT_GE(m.level, 0) << m.text;
  ASSERT_EQ(out.pixels.size(), pixels.size());
  EXPECT_GT(PsnrOf(pixels.data(), out.pixels.data(), pixels.size()), 30.0);
}

#ifdef DCTCODEC_PHOTOGRAPHS
// The photographs, decoded and compressed again at quality 75 with 4:2:0
// sampling: the arithmetic streams carry the coefficients of the Huffman
// stream with optimised tables and are smaller than it (the ratios are
// printed; the benchmarks' aims are 0.95 sequential, 0.97 progressive).
TEST(ArithmeticStreams, PhotographsCodeTheSameCoefficientsInFewerBytes) {
  if (jpeg_sample_bits != 8) GTEST_SKIP() << "the photographs have 8-bit samples";
  for (const char *name : {"hubble_deep_field.jpg", "rocket.jpg", "retina.jpg"}) {
    SCOPED_TRACE(name);
    const std::string path = std::string(DCTCODEC_PHOTOGRAPHS) + "/" + name;
    FILE *file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr) << path;
    Bytes original;
    for (int c; (c = std::fgetc(file)) != EOF;) original.push_back(static_cast<uint8_t>(c));
    std::fclose(file);
    DecodeSettings rgb;
    rgb.output = colorspace_rgb;
    const Decoded photo = Decode(original, rgb);
    ASSERT_TRUE(photo.ok) << photo.message;
    Settings s;
    s.width = photo.width;
    s.height = photo.height;
    s.optimize = true;
    const Bytes huffman = Compress(s, photo.pixels);
    s.optimize = false;
    s.arithmetic = true;
    const Bytes sequential = Compress(s, photo.pixels);
    s.adjust = [](jpeg_compress_object *o) { jpeg_simple_progression(o); };
    const Bytes progressive = Compress(s, photo.pixels);
    const CoefficientRead want = ReadOrFail(huffman);
    EXPECT_EQ(FirstDifference(ReadOrFail(sequential).planes, want.planes), "");
    EXPECT_EQ(FirstDifference(ReadOrFail(progressive).planes, want.planes), "");
    const double sequential_ratio = static_cast<double>(sequential.size()) / huffman.size();
    const double progressive_ratio = static_cast<double>(progressive.size()) / huffman.size();
    std::printf("%s: optimised Huffman %zu bytes, arithmetic %.3f, progressive arithmetic %.3f\n",
                name, huffman.size(), sequential_ratio, progressive_ratio);
    EXPECT_LT(sequential_ratio, 1.0);
    EXPECT_LT(progressive_ratio, 1.0);
  }
}
#endif

// ---- The decoder on damaged and unusual streams -----------------------------------------------

// A gray arithmetic stream with one restart interval per block row.
Bytes GrayStreamWithRestarts(uint32_t w, uint32_t h, std::vector<jpeg_scan_record> scans = {}) {
  Settings s;
  s.width = w;
  s.height = h;
  s.channels = 1;
  s.input = colorspace_grayscale;
  s.arithmetic = true;
  s.quality = 95;
  s.scans = std::move(scans);
  s.adjust = [](jpeg_compress_object *object) { object->restart_rows = 1; };
  return Compress(s, SmoothImage(w, h, 1));
}

// One interval's data replaced by FF 00 pairs (the largest code value: every
// decision is the LPS of a fresh bin, so the first magnitude category runs
// past 2^15) gives one warning; the other intervals decode exactly and the
// damaged one keeps the blocks it decoded before the fault.
TEST(ArithmeticDecoder, CorruptIntervalGivesOneWarningAndLaterIntervalsDecode) {
  const uint32_t w = 40, h = 48;  // 5 blocks per row, 6 intervals
  const Bytes stream = GrayStreamWithRestarts(w, h);
  const int rst1 = MarkerIndex(stream, 0xD1);
  const int rst2 = MarkerIndex(stream, 0xD2);
  ASSERT_GT(rst1, 0);
  ASSERT_GT(rst2, rst1);
  Bytes damaged(stream.begin(), stream.begin() + rst1 + 2);
  for (int i = 0; i < 40; ++i) {
    damaged.push_back(0xFF);
    damaged.push_back(0x00);
  }
  damaged.insert(damaged.end(), stream.begin() + rst2, stream.end());

  const CoefficientRead want = ReadOrFail(stream);
  const CoefficientRead got = ReadOrFail(damaged);
  // The bytes of the interval that the skip left unread are reported by the
  // marker reader.
  ASSERT_EQ(got.warnings.size(), 2u) << Codes(got.warnings);
  EXPECT_EQ(got.warnings[0].code, WARN_BAD_ARITHMETIC_CODE);
  EXPECT_EQ(got.warnings[1].code, WARN_EXTRANEOUS_BYTES_BEFORE_MARKER);
  ASSERT_EQ(got.planes.size(), 1u);
  const CoefPlane &g = got.planes[0];
  const CoefPlane &e = want.planes[0];
  // Interval 2 is block row 2 (after RST1): its blocks stay zero.
  for (uint32_t r = 0; r < g.rows; ++r)
    for (uint32_t col = 0; col < g.columns; ++col)
      for (int p = 0; p < 64; ++p) {
        if (r == 2) {
          ASSERT_EQ(g.At(r, col, p), 0) << "block " << col << " position " << p;
        } else {
          ASSERT_EQ(g.At(r, col, p), e.At(r, col, p)) << r << "," << col << " " << p;
        }
      }
}

// The arithmetic decoder counts no garbage itself: the bytes its data leaves
// unread stay in the source (those it read ahead go back), and the marker
// reader counts them. So the count, like every other result, does not
// depend on how the source hands its bytes over; a source that suspends
// inside the data is refused.
TEST(ArithmeticDecoder, GarbageCountDoesNotDependOnTheRefills) {
  const Bytes stream = GrayStreamWithRestarts(40, 48);
  const int rst1 = MarkerIndex(stream, 0xD1), rst2 = MarkerIndex(stream, 0xD2);
  ASSERT_GT(rst1, 0);
  ASSERT_GT(rst2, rst1);
  Bytes corrupt(stream.begin(), stream.begin() + rst1 + 2);
  for (int i = 0; i < 40; ++i) corrupt.insert(corrupt.end(), {0xFF, 0x00});
  corrupt.insert(corrupt.end(), stream.begin() + rst2, stream.end());
  Bytes garbage = stream;
  garbage.insert(garbage.end() - 2, {0x12, 0x34});
  garbage.insert(garbage.begin() + rst2, {0x01, 0x02, 0x03});
  Bytes cut(stream.begin(), stream.begin() + rst1 + 2 + (rst2 - rst1 - 2) / 2);
  cut.insert(cut.end(), stream.begin() + rst2, stream.end());
  // (The decoder reads on past the coded bytes, whose trailing zeros the
  // encoder drops, so it takes some of the garbage behind them as data.)
  struct Case {
    const char *name;
    Bytes bytes;
    int garbage_warnings;  // from memory
  } const cases[] = {
      {"corrupt interval", corrupt, 1},
      {"garbage before RST2 and EOI (read as data there)", garbage, 1},
      {"interval cut short", cut, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const CoefficientRead memory = ReadOrFail(c.bytes);
    std::vector<std::string> texts;
    int garbage_warnings = 0;
    for (const Message &m : memory.warnings) {
      texts.push_back(m.text);
      garbage_warnings += m.code == WARN_EXTRANEOUS_BYTES_BEFORE_MARKER;
    }
    EXPECT_EQ(garbage_warnings, c.garbage_warnings) << Codes(memory.warnings);
    int compared = 0;
    for (const RefillPattern &refills : RefillPatterns()) {
      SCOPED_TRACE(refills.name);
      const CoefficientRead got = ReadCoefficients(c.bytes, true, 0, &refills);
      if (refills.suspend && !got.ok && got.error == ERR_SUSPENSION_NOT_ALLOWED) continue;
      ASSERT_TRUE(got.ok) << got.error_text;
      std::vector<std::string> got_texts;
      for (const Message &m : got.warnings) got_texts.push_back(m.text);
      EXPECT_EQ(got_texts, texts);
      EXPECT_EQ(FirstDifference(got.planes, memory.planes), "");
      ++compared;
    }
    // At least the sources that never suspend.
    EXPECT_GE(compared, 2);
  }
}

// Decisions that drive the decoder into each fault, coded through the test
// hook: bin index 255 stands for DC bin 0, 254 for the fixed bin, the others
// are AC bins.
struct Decision {
  int bin, value;
};
std::vector<Decision> ZeroRunPastTheBand(bool with_dc) {
  std::vector<Decision> d;
  if (with_dc) d.push_back({255, 0});  // DC difference 0
  d.push_back({0, 0});                 // not the end of block
  for (int k = 1; k <= 63; ++k) d.push_back({3 * (k - 1) + 1, 0});  // zero after zero
  return d;
}
std::vector<Decision> AcMagnitudeOverflow() {
  std::vector<Decision> d = {{0, 0}, {1, 1}, {254, 0}, {2, 1}, {2, 1}};
  for (int i = 0; i < 14; ++i) d.push_back({189 + i, 1});
  return d;
}
Bytes CodedDecisions(const std::vector<Decision> &decisions) {
  std::vector<uint8_t> bins(256, 0), indexes, values;
  bins[254] = 113;
  for (const Decision &d : decisions) {
    indexes.push_back(static_cast<uint8_t>(d.bin));
    values.push_back(static_cast<uint8_t>(d.value));
  }
  return EncodeDecisions(indexes, values, bins);
}

// Every decoder path that reports corrupt data, once for the interval: the
// data of interval 1 of one scan is replaced by FF 00 pairs (the largest code
// value: the first DC magnitude categories all read 1 and run to 2^15) or
// by coded decisions that run past a bound. Zero bytes after the coded
// decisions (the trailing zeros the coder drops) keep the fault ahead of
// the marker.
TEST(ArithmeticDecoder, EveryCorruptDataPathWarnsOnce) {
  const std::vector<jpeg_scan_record> dc_then_ac = {{1, {0}, 0, 0, 0, 0}, {1, {0}, 1, 63, 0, 0}};
  const std::vector<jpeg_scan_record> refined = {
      {1, {0}, 0, 0, 0, 1}, {1, {0}, 1, 63, 0, 1}, {1, {0}, 1, 63, 1, 0}, {1, {0}, 0, 0, 1, 0}};
  Bytes ff_pairs;
  for (int i = 0; i < 40; ++i) ff_pairs.insert(ff_pairs.end(), {0xFF, 0x00});
  struct Case {
    const char *name;
    std::vector<jpeg_scan_record> scans;
    int damaged_scan;
    Bytes data;
    int warnings;
  };
  const std::vector<Case> cases = {
      {"sequential DC magnitude", {}, 0, ff_pairs, 1},
      {"sequential AC zero run", {}, 0, CodedDecisions(ZeroRunPastTheBand(true)), 1},
      {"DC first magnitude", dc_then_ac, 0, ff_pairs, 1},
      {"AC first zero run", dc_then_ac, 1, CodedDecisions(ZeroRunPastTheBand(false)), 1},
      {"AC first magnitude", dc_then_ac, 1, CodedDecisions(AcMagnitudeOverflow()), 1},
      {"AC refinement zero run", refined, 2, CodedDecisions(ZeroRunPastTheBand(false)), 1},
      {"DC refinement: every bit is valid", refined, 3, ff_pairs, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // A flat image: no AC coefficient is non-zero before the refinement.
    Settings s;
    s.width = 40;
    s.height = 48;
    s.channels = 1;
    s.input = colorspace_grayscale;
    s.arithmetic = true;
    s.scans = c.scans;
    s.adjust = [](jpeg_compress_object *object) { object->restart_rows = 1; };
    const Bytes stream = Compress(s, std::vector<jpeg_sample>(40 * 48, jpeg_sample_center / 2));
    ASSERT_FALSE(stream.empty());
    const int scan_start = MarkerIndex(stream, 0xDA, c.damaged_scan);
    ASSERT_GT(scan_start, 0);
    int rst0 = -1, rst1 = -1;
    for (size_t i = static_cast<size_t>(scan_start); i + 1 < stream.size(); ++i) {
      if (stream[i] != 0xFF) continue;
      if (rst0 < 0 && stream[i + 1] == 0xD0) rst0 = static_cast<int>(i);
      if (rst0 >= 0 && stream[i + 1] == 0xD1) {
        rst1 = static_cast<int>(i);
        break;
      }
    }
    ASSERT_GT(rst0, 0);
    ASSERT_GT(rst1, rst0);
    Bytes damaged(stream.begin(), stream.begin() + rst0 + 2);
    damaged.insert(damaged.end(), c.data.begin(), c.data.end());
    damaged.insert(damaged.end(), 8, 0);
    damaged.insert(damaged.end(), stream.begin() + rst1, stream.end());
    const CoefficientRead got = ReadCoefficients(damaged);
    ASSERT_TRUE(got.ok) << got.error_text;
    int bad = 0;
    for (const Message &m : got.warnings) {
      bad += m.code == WARN_BAD_ARITHMETIC_CODE;
      if (m.code != WARN_BAD_ARITHMETIC_CODE)
        EXPECT_EQ(m.code, WARN_EXTRANEOUS_BYTES_BEFORE_MARKER) << m.text;
    }
    EXPECT_EQ(bad, c.warnings) << Codes(got.warnings);
  }
}

// A 32 x 24 colour stream cut at every byte: a cut inside entropy-coded data
// decodes the rest from zero bytes and ends with the source's end-of-file
// warning (and one WARN_MARKER_INSTEAD_OF_RST at each restart left), never a
// bad arithmetic code; a cut inside a header is that header's error. Never
// the suspension error: the memory source does not suspend.
TEST(ArithmeticDecoder, TruncationAtEveryByte) {
  for (bool progressive : {false, true}) {
    SCOPED_TRACE(progressive ? "progressive" : "sequential with restarts");
    Settings s;
    s.width = 32;
    s.height = 24;
    s.arithmetic = true;
    s.restart_interval = progressive ? 0 : 1;
    if (progressive) s.adjust = [](jpeg_compress_object *o) { jpeg_simple_progression(o); };
    const Bytes stream = Compress(s, SmoothImage(s.width, s.height, 3));
    ASSERT_GT(MarkerIndex(stream, 0xDA), 0);
    const CoefficientRead whole = ReadOrFail(stream);
    EXPECT_EQ(whole.warnings.size(), 0u) << Codes(whole.warnings);
    int restarts = 0;
    for (size_t i = 0; i + 1 < stream.size(); ++i)
      restarts += stream[i] == 0xFF && (stream[i + 1] & 0xF8) == 0xD0;
    if (!progressive) ASSERT_EQ(restarts, 3);  // 4 MCUs
    // A cut inside a marker segment makes its last fields from the EOI that
    // the source supplies: that header's own warnings.
    const std::vector<std::pair<size_t, size_t>> headers = SegmentRanges(stream);
    int decoded = 0;
    for (size_t cut = 2; cut + 2 < stream.size(); ++cut) {
      bool in_header = false;
      for (const auto &segment : headers)
        in_header = in_header || (cut > segment.first && cut < segment.second);
      const CoefficientRead got = ReadCoefficients(Bytes(stream.begin(), stream.begin() + cut));
      if (!got.ok) {
        EXPECT_TRUE(in_header || cut < headers.back().second) << cut << ": " << got.error_text;
        EXPECT_NE(got.error, ERR_SUSPENSION_NOT_ALLOWED) << cut;
        continue;
      }
      ++decoded;
      int premature = 0, instead_of_rst = 0;
      for (const Message &m : got.warnings) {
        premature += m.code == WARN_PREMATURE_END_JPEG_FILE;
        instead_of_rst += m.code == WARN_MARKER_INSTEAD_OF_RST;
        EXPECT_NE(m.code, WARN_BAD_ARITHMETIC_CODE) << cut;
        if (!in_header)
          EXPECT_TRUE(m.code == WARN_PREMATURE_END_JPEG_FILE || m.code == WARN_MARKER_INSTEAD_OF_RST)
              << cut << ": " << m.text;
      }
      EXPECT_GE(premature, 1) << cut << ": " << Codes(got.warnings);
      EXPECT_LE(instead_of_rst, restarts) << cut;
    }
    EXPECT_GT(decoded, 0);
  }
}

TEST(ArithmeticDecoder, SuspendingSourceIsRefusedInArithmeticData) {
  Settings s;
  s.width = 32;
  s.height = 24;
  s.arithmetic = true;
  const Bytes stream = Compress(s, SmoothImage(s.width, s.height, 3));
  const CoefficientRead got = ReadCoefficients(stream, true);
  EXPECT_FALSE(got.ok);
  EXPECT_EQ(got.error, ERR_SUSPENSION_NOT_ALLOWED) << got.error_text;
}

TEST(ArithmeticDecoder, TableIndexSixteenIsNotDefined) {
  Settings s;
  s.width = 16;
  s.height = 16;
  s.arithmetic = true;
  const Bytes stream = Compress(s, SmoothImage(s.width, s.height, 3));
  for (bool dc : {true, false}) {
    Decoder dec;
    dec.MemorySource(stream);
    ASSERT_EQ(dec.ReadHeader(), input_result_at_scan) << dec.trap.message;
    if (dc)
      dec.d.components[1].dc_table_index = 16;
    else
      dec.d.components[2].ac_table_index = 16;
    EXPECT_FALSE(dec.Run([&] { jpeg_read_coefficients(&dec.d); }));
    EXPECT_EQ(dec.trap.code, ERR_ARITHMETIC_TABLE_NOT_DEFINED);
    EXPECT_EQ(dec.trap.params[0], 16);
    EXPECT_STREQ(dec.trap.message, "Arithmetic table 0x10 was not defined");
  }
}

// Without its DAC an SOF9 stream decodes with the values set at SOI (lower 0,
// upper 1, Kx 5), which are the compressor's defaults.
TEST(ArithmeticDecoder, StreamWithoutDacUsesTheSoiDefaults) {
  Settings s;
  s.width = 40;
  s.height = 32;
  s.arithmetic = true;
  const Bytes stream = Compress(s, SmoothImage(s.width, s.height, 3));
  const int dac = MarkerIndex(stream, 0xCC);
  ASSERT_GT(dac, 0);
  const size_t length = (static_cast<size_t>(stream[dac + 2]) << 8) | stream[dac + 3];
  Bytes cut(stream.begin(), stream.begin() + dac);
  cut.insert(cut.end(), stream.begin() + dac + 2 + static_cast<long>(length), stream.end());
  ASSERT_FALSE(HasMarker(cut, 0xCC));
  const CoefficientRead want = ReadOrFail(stream);
  const CoefficientRead got = ReadOrFail(cut);
  EXPECT_EQ(got.warnings.size(), 0u) << Codes(got.warnings);
  EXPECT_EQ(FirstDifference(got.planes, want.planes), "");
}

// The scan-header warnings the arithmetic decoder shares with the Huffman
// decoder: SOS parameters a sequential scan does not use, and a refinement
// that does not follow the earlier scans.
TEST(ArithmeticDecoder, ScanHeaderWarnings) {
  struct Case {
    const char *name;
    bool progressive;
    int scan;    // the SOS whose Ah/Al byte is patched
    int ah_al;
    int warning;
    bool exact;  // the coefficients stay those of the unpatched stream
  };
  const Case cases[] = {
      {"sequential with Al 1", false, 0, 0x01, WARN_INVALID_SOS_PARAMETERS, true},
      {"sequential with Ah 2", false, 0, 0x20, WARN_INVALID_SOS_PARAMETERS, true},
      {"refinement from the wrong Ah", true, 1, 0x21, WARN_INCONSISTENT_PROGRESSION_SEQUENCE,
       false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Settings s;
    s.width = 24;
    s.height = 16;
    s.channels = 1;
    s.input = colorspace_grayscale;
    s.arithmetic = true;
    if (c.progressive) s.scans = {{1, {0}, 0, 0, 0, 1}, {1, {0}, 0, 0, 1, 0}, {1, {0}, 1, 63, 0, 0}};
    const Bytes stream = Compress(s, SmoothImage(s.width, s.height, 1));
    const int sos = MarkerIndex(stream, 0xDA, c.scan);
    ASSERT_GT(sos, 0);
    Bytes patched = stream;
    patched[static_cast<size_t>(sos) + 9] = static_cast<uint8_t>(c.ah_al);
    const CoefficientRead want = ReadOrFail(stream);
    const CoefficientRead got = ReadOrFail(patched);
    ASSERT_GE(got.warnings.size(), 1u);
    for (const Message &m : got.warnings) EXPECT_EQ(m.code, c.warning) << m.text;
    if (c.exact) EXPECT_EQ(FirstDifference(got.planes, want.planes), "");
  }
}

// Al up to 13 in both builds; the compressor's own limit is 10 with 8-bit
// samples, so larger values are patched into the first scan's header.
TEST(ArithmeticDecoder, PointTransformsUpToThirteen) {
  const int limit = jpeg_sample_bits == 8 ? 10 : 13;
  std::vector<jpeg_scan_record> scans = {{1, {0}, 0, 0, 0, limit}};
  for (int a = limit; a > 0; --a) scans.push_back({1, {0}, 0, 0, a, a - 1});
  scans.push_back({1, {0}, 1, 63, 0, 0});
  Settings s;
  s.width = 16;
  s.height = 16;
  s.channels = 1;
  s.input = colorspace_grayscale;
  s.arithmetic = true;
  s.scans = scans;
  const Bytes stream = Compress(s, SmoothImage(s.width, s.height, 1));
  ASSERT_FALSE(stream.empty());
  Settings sequential = s;
  sequential.scans.clear();
  sequential.arithmetic = false;
  const CoefficientRead want = ReadOrFail(Compress(sequential, SmoothImage(16, 16, 1)));
  const CoefficientRead got = ReadOrFail(stream);
  EXPECT_EQ(got.warnings.size(), 0u) << Codes(got.warnings);
  EXPECT_EQ(FirstDifference(got.planes, want.planes), "");

  const int sos = MarkerIndex(stream, 0xDA);
  ASSERT_EQ(stream[sos + 9], limit);  // the Ah/Al byte of the first scan
  for (int Al : {13, 14}) {
    SCOPED_TRACE(Al);
    Bytes patched = stream;
    patched[sos + 9] = static_cast<uint8_t>(Al);
    const CoefficientRead read = ReadCoefficients(patched);
    if (Al == 13) {
      EXPECT_TRUE(read.ok) << read.error_text;
    } else {
      EXPECT_FALSE(read.ok);
      EXPECT_EQ(read.error, ERR_INVALID_PROGRESSIVE_PARAMETERS);
      EXPECT_EQ(read.error_params[3], 14);
    }
  }
}

// ---- The encoder's own cases ----------------------------------------------------------------

// The bytes of one scan coded from the given DC values of a one-component
// image of blocks x 1 blocks (AC all zero), through the encoder alone.
struct EncoderFixture {
  CompressFixture f;
  std::vector<jpeg_coef_block> blocks;

  explicit EncoderFixture(int count) : blocks(static_cast<size_t>(count)) {
    std::memset(blocks.data(), 0, blocks.size() * sizeof(jpeg_coef_block));
    f.SetImage(8 * static_cast<uint32_t>(count), 8, 1, colorspace_grayscale);
    f.Defaults();
    f.UseSink(5);
    f.object.arithmetic_coding = 1;
  }
  // Runs the scan; false with f.trap set when it raised an error.
  bool Run() {
    if (setjmp(f.trap.jump) != 0) return false;
    jpeg_compress_object *o = &f.object;
    o->destination->init_destination(o);
    jpeg_calc_jpeg_dimensions(o);
    jinit_c_master_control(o, 0);
    o->natural_order = jpeg_natural_order;
    o->last_coef_index = 63;
    o->scan_component_count = 1;
    o->scan_components[0] = &o->components[0];
    o->Ss = 0;
    o->Se = 63;
    o->Ah = o->Al = 0;
    o->blocks_per_mcu = 1;
    o->mcu_block_component[0] = 0;
    jinit_arith_encoder(o);
    o->entropy_encoder->start_pass(o, 0);
    for (jpeg_coef_block &block : blocks) {
      jpeg_block_row row = &block;
      o->entropy_encoder->encode_mcu(o, &row);
    }
    o->entropy_encoder->finish_pass(o);
    o->destination->term_destination(o);
    return true;
  }
};

// DC differences reach 32768 at most: a larger one (only a host's
// coefficient arrays can hold one) is refused rather than written as a
// category that the decoder treats as corrupt.
TEST(ArithmeticEncoder, DcDifferenceBeyond32768IsRefused) {
  struct Case {
    std::vector<int> dc;
    bool refused;
  };
  const std::vector<Case> cases = {
      {{-32768, 0, -32768}, false},  // differences of 32768 in both directions
      {{32767, -1}, false},
      {{32767, -2}, true},           // 32769
      {{-32768, 32767}, true},       // 65535
  };
  for (const Case &c : cases) {
    EncoderFixture e(static_cast<int>(c.dc.size()));
    for (size_t i = 0; i < c.dc.size(); ++i) e.blocks[i][0] = static_cast<jpeg_coef>(c.dc[i]);
    const bool ran = e.Run();
    EXPECT_EQ(!ran, c.refused) << c.dc[0] << " " << c.dc[1];
    if (!ran) EXPECT_EQ(e.f.trap.code, ERR_DCT_COEFFICIENT_RANGE);
  }
}

// A scan of all-zero blocks: per block a zero DC difference and an end of
// block, decisions that stay near the MPS, and no trailing 0x00 bytes.
TEST(ArithmeticEncoder, AllZeroScanEndsWithoutZeroBytes) {
  for (int count : {1, 2, 50, 1000}) {
    EncoderFixture e(count);
    ASSERT_TRUE(e.Run()) << e.f.trap.message;
    if (!e.f.sink.bytes.empty()) EXPECT_NE(e.f.sink.bytes.back(), 0) << count;
    EXPECT_LT(e.f.sink.bytes.size(), 4u + static_cast<size_t>(count) / 20) << count;
  }
}

// DC differences through the encoder alone, read back by the decoder from an
// SOF9 stream around its bytes, for several conditioning bounds: the
// contexts the two sides choose agree (a difference of 1 has m = 0, which
// keeps the small context when L = 0 and U = 1; 2 keeps it; 3 switches).
TEST(ArithmeticEncoder, DcDifferencesRoundTripUnderEveryConditioning) {
  const int steps[] = {1, 1, -1, 2, -2, 3, -3, 0, 1, 0, -1, 5, -5, 2, 1, 1,
                       3, 0, -3, 1, -1, 2, -2, 1, 40, -77, 300, -2000, 9, 1, 0, 0};
  const int count = static_cast<int>(sizeof steps / sizeof steps[0]);
  struct Bounds {
    int lower, upper;
  };
  for (const Bounds &b : {Bounds{0, 1}, Bounds{0, 0}, Bounds{1, 1}, Bounds{2, 5}, Bounds{0, 15}}) {
    SCOPED_TRACE(std::to_string(b.lower) + " " + std::to_string(b.upper));
    EncoderFixture e(count);
    CoefPlane want;
    want.rows = 1;
    want.columns = static_cast<uint32_t>(count);
    want.values.assign(static_cast<size_t>(count) * 64, 0);
    int dc = 0;
    for (int c = 0; c < count; ++c) {
      dc += steps[c];
      e.blocks[static_cast<size_t>(c)][0] = static_cast<jpeg_coef>(dc);
      want.At(0, static_cast<uint32_t>(c), 0) = dc;
    }
    e.f.object.arith_dc_lower[0] = static_cast<uint8_t>(b.lower);
    e.f.object.arith_dc_upper[0] = static_cast<uint8_t>(b.upper);
    ASSERT_TRUE(e.Run()) << e.f.trap.message;
    JpegStream s;
    s.Soi().Dqt(0, jpeg_sample_bits > 8 ? 1 : 0);
    s.Sof(0xC9, jpeg_sample_bits, 8, 8 * count, Gray());
    s.Segment(0xCC, {0x00, static_cast<uint8_t>((b.upper << 4) + b.lower), 0x10, 5});
    s.Sos({{1, 0x00}}).Append(e.f.sink.bytes).Eoi();
    const CoefficientRead got = ReadOrFail(s.bytes);
    EXPECT_EQ(got.warnings.size(), 0u) << Codes(got.warnings);
    EXPECT_EQ(FirstDifference(got.planes, {want}), "");
  }
}

}  // namespace
