// Separate objects on separate threads never interfere: eight threads run the
// same JPEG and raster work at once, over and over, each with its own
// objects, and every result must equal the one the same work gave on one
// thread. Built once per JPEG precision and run under ThreadSanitizer (the
// `tsan` preset), which also reports any unsynchronised shared state.
#include <gtest/gtest.h>

#include <atomic>
#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "LegacyBlobWriter.h"
#include "Ravu_c_api.h"
#include "dctcodec.h"

namespace {

using Bytes = std::vector<uint8_t>;

// With these values a job runs 8 x 3 = 24 times alongside the others, after the single run that
// sets its expected result.
constexpr int kThreads = 8;
constexpr int kRounds = 3;

// A unit of work and its whole result as bytes; empty after a failure.
struct Job {
  std::string name;
  // One Job object is shared by all threads and called concurrently, so the callable must keep no
  // state that it changes. It must also return at least one byte on success, because an empty
  // result counts as a failure.
  std::function<Bytes()> run;
};

// Copies object representations; count is in elements, not bytes. Comparing results is therefore
// bitwise: floats must agree to the last bit, and T should have no padding, whose bytes could
// differ between equal values.
template <class T> void Append(Bytes *out, const T *values, size_t count) {
  const uint8_t *p = reinterpret_cast<const uint8_t *>(values);
  out->insert(out->end(), p, p + count * sizeof(T));
}

// Runs every job once on this thread for its expected result, then all of
// them on kThreads threads at once, kRounds times each, every thread
// starting at a different job so that different work overlaps too.
void ExpectSameOnEveryThread(const std::vector<Job> &jobs) {
  std::vector<Bytes> expected;
  for (const Job &job : jobs) {
    // This first run also builds the function-local statics that a job reaches (pixels, streams,
    // legacy blob), so by the time the threads start they only read them.
    expected.push_back(job.run());
    // A job that fails the same way everywhere would otherwise compare equal and pass. ASSERT
    // returns from this function, so no thread has been started yet when it fires.
    ASSERT_FALSE(expected.back().empty()) << job.name << " failed on one thread";
  }
  // Each thread writes only its own element, so no lock is needed, and the failures are reported
  // from the calling thread after the joins.
  std::vector<std::vector<std::string>> mismatches(kThreads);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Start barrier: each thread announces itself and then spins until the count reaches
      // kThreads. Without it the early threads could finish much of their work before the last one
      // exists.
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();  // start together
      for (int round = 0; round < kRounds; ++round)
        for (size_t i = 0; i < jobs.size(); ++i) {
          // Rotates the starting point: with 8 jobs, thread 3 begins at job 3 and wraps to job 0
          // at i = 5. With fewer jobs than threads some share a start; with 4 jobs, threads 0 and
          // 4 run the same one, so identical work overlaps as well.
          const size_t k = (i + static_cast<size_t>(t)) % jobs.size();
          if (jobs[k].run() != expected[k])
            mismatches[t].push_back(jobs[k].name + " (round " + std::to_string(round) + ")");
        }
    });
  }
  // Joining must come before mismatches is read, since it orders the threads' writes before the
  // reads below. It also keeps the locals captured by reference alive for as long as the threads
  // use them.
  for (std::thread &thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t)
    for (const std::string &m : mismatches[t]) ADD_FAILURE() << "thread " << t << ": " << m;
}

// ---- JPEG -------------------------------------------------------------------

// The error manager and everything filled while error_exit may leave the
// calls below: it lives outside their frames, so an error unwinds nothing.
struct Context {
  jpeg_error_manager errors;  // first: the objects' error_manager points here
  // Valid only while the function that called setjmp is still running, so each of the coding
  // functions owns its own Context.
  std::jmp_buf jump;
  // Starts null so that the library allocates the buffer itself. The caller owns the memory and
  // releases it with free, as destroying the compress object does not.
  unsigned char *buffer = nullptr;  // jpeg_mem_dest's
  unsigned long size = 0;
  std::vector<jpeg_sample_row> rows;
  std::vector<jpeg_sample> samples;
  std::vector<jpeg_sample_row> component_rows[component_limit];
  jpeg_sample_array component_arrays[component_limit];
  Bytes result;
};

// The library requires error_exit not to return, and its default handler ends the process. This
// one recovers the Context from the error manager's address, which works only while errors is the
// first member, and makes the pending setjmp return 1.
void ErrorExit(jpeg_common_object *object) {
  std::longjmp(reinterpret_cast<Context *>(object->error_manager)->jump, 1);
}

// jpeg_std_error fills in all the default handlers, so error_exit has to be replaced after it.
// Call this before jpeg_create_*, which can already raise an error.
void Install(Context *context, jpeg_error_manager **slot) {
  *slot = jpeg_std_error(&context->errors);
  context->errors.error_exit = ErrorExit;
}

// Neither side is a multiple of 8 or 16. With 16 x 16 MCUs the image needs 4 x 3 of them, covering
// 64 x 48, so the last column and row are partly padding.
constexpr uint32_t kWidth = 61, kHeight = 45;  // edge MCUs in both directions

// A smooth RGB image with some detail, at the build's sample precision.
const std::vector<jpeg_sample> &Pixels() {
  // Built once, with the thread-safe initialisation the language gives function-local statics, and
  // const from then on. All compress jobs share it.
  static const std::vector<jpeg_sample> pixels = [] {
    std::vector<jpeg_sample> p(static_cast<size_t>(kWidth) * kHeight * 3);
    for (uint32_t y = 0; y < kHeight; ++y)
      for (uint32_t x = 0; x < kWidth; ++x)
        for (uint32_t c = 0; c < 3; ++c) {
          // For x = 10, y = 2, c = 1: 40 + 8 + 6 * 9 = 102. The modulo keeps v within 8 bits, and
          // the shift below scales it to the build's precision, so 102 becomes 1632 at 12 bits.
          const uint32_t v = (x * (3 + c) + y * (5 - c) + ((x * y) % 7) * 9) % 256;
          p[(static_cast<size_t>(y) * kWidth + x) * 3 + c] =
              static_cast<jpeg_sample>(v << (jpeg_sample_bits - 8));
        }
    return p;
  }();
  return pixels;
}

struct CompressMode {
  const char *name;
  bool progressive;
  bool arithmetic;
  bool optimize;
  int h0, v0;  // sampling of the luminance component; chroma 1 x 1
};

// DecompressMode::stream and TranscodeMode::stream index this table by position. Inserting or
// reordering entries silently changes what those modes read; append new ones at the end.
const CompressMode kCompressModes[] = {
    {"sequential 4:2:0", false, false, false, 2, 2},
    {"sequential 4:4:4", false, false, false, 1, 1},
    {"sequential 4:2:2", false, false, false, 2, 1},
    {"optimised 4:2:0", false, false, true, 2, 2},
    {"progressive 4:2:0", true, false, false, 2, 2},
    {"progressive 4:4:4", true, false, true, 1, 1},
    {"arithmetic 4:2:0", false, true, false, 2, 2},
    {"arithmetic progressive 4:4:4", true, true, false, 1, 1},
};

// The result is assigned only after the stream is finished, so an error at any earlier step
// returns an empty vector.
Bytes Compress(const CompressMode &m) {
  Context context;
  const std::vector<jpeg_sample> &pixels = Pixels();
  // The library wants an array of row pointers to non-const samples, hence the cast. The samples
  // are shared by all threads and must stay unmodified.
  context.rows.resize(kHeight);
  for (uint32_t y = 0; y < kHeight; ++y)
    context.rows[y] = const_cast<jpeg_sample *>(&pixels[static_cast<size_t>(y) * kWidth * 3]);
  jpeg_compress_object c;
  // Zeroing keeps the clean-up below valid even if jpeg_create_compress fails at once:
  // jpeg_destroy_compress finds no memory manager and does nothing.
  std::memset(&c, 0, sizeof c);
  Install(&context, &c.error_manager);
  if (setjmp(context.jump) == 0) {
    jpeg_create_compress(&c);
    jpeg_mem_dest(&c, &context.buffer, &context.size);
    c.image_columns = kWidth;
    c.image_rows = kHeight;
    c.input_channels = 3;
    c.input_colorspace = colorspace_rgb;
    // Needs the input colour space and channel count set above, and resets the coding parameters,
    // so the mode's own choices have to follow it.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 85, 1);
    c.arithmetic_coding = m.arithmetic;
    // The standard Huffman tables lack codes for some 12-bit magnitudes.
    c.optimize_huffman = m.optimize || (jpeg_sample_bits == 12 && !m.arithmetic);
    c.components[0].h_sampling = m.h0;
    c.components[0].v_sampling = m.v0;
    // The scan script is built from the component count and colour space, so this comes after the
    // defaults and before the start.
    if (m.progressive) jpeg_simple_progression(&c);
    jpeg_start_compress(&c, 1);
    // The library advances scanlines_transferred by the rows it accepted, which may be fewer than
    // offered, so each call resumes from that count.
    while (c.scanlines_transferred < kHeight)
      jpeg_write_scanlines(&c, &context.rows[c.scanlines_transferred],
                           kHeight - c.scanlines_transferred);
    // Writes the rest of the stream and stores the final address and size through the pointers
    // given to jpeg_mem_dest. Neither may be read before this.
    jpeg_finish_compress(&c);
    context.result.assign(context.buffer, context.buffer + context.size);
  }
  jpeg_destroy_compress(&c);
  std::free(context.buffer);
  return context.result;
}

// The streams decoded and transcoded below, made once.
const Bytes &Stream(int mode) {
  // Entry i comes from kCompressModes[i]. The first caller compresses all the modes, so
  // decompression and transcoding tests also work when run alone.
  static const std::vector<Bytes> streams = [] {
    std::vector<Bytes> s;
    for (const CompressMode &m : kCompressModes) s.push_back(Compress(m));
    return s;
  }();
  return streams[static_cast<size_t>(mode)];
}

struct DecompressMode {
  const char *name;
  int stream;  // index into kCompressModes
  // Output sides round up: 61 x 45 becomes 23 x 17 at 3/8 and 100 x 74 at 13/8.
  uint32_t scale_numerator;  // over 8
  // Raw output skips upsampling and colour conversion and delivers each component at its own
  // sampled size.
  bool raw;
  bool buffered;
  int quantizer;  // 0 none, 1 one-pass, 2 two-pass
  jpeg_dct_method method;
};

const DecompressMode kDecompressModes[] = {
    {"sequential 4:2:0 at 8/8", 0, 8, false, false, 0, dct_islow},
    {"sequential 4:2:0 at 3/8, fast DCT", 0, 3, false, false, 0, dct_ifast},
    {"sequential 4:4:4 at 1/8", 1, 1, false, false, 0, dct_islow},
    {"sequential 4:2:2 at 13/8, float DCT", 2, 13, false, false, 0, dct_float},
    {"progressive 4:2:0 at 4/8", 4, 4, false, false, 0, dct_islow},
    {"arithmetic 4:2:0 at 16/8", 6, 16, false, false, 0, dct_islow},
    {"raw sequential 4:2:0", 0, 8, true, false, 0, dct_islow},
    {"raw arithmetic progressive 4:4:4", 7, 8, true, false, 0, dct_islow},
    {"buffered progressive 4:2:0", 4, 8, false, true, 0, dct_islow},
    {"buffered progressive 4:4:4 at 5/8", 5, 5, false, true, 0, dct_islow},
    {"buffered raw arithmetic progressive", 7, 8, true, true, 0, dct_islow},
    {"one-pass quantizer", 0, 8, false, false, 1, dct_islow},
    {"two-pass quantizer", 4, 8, false, false, 2, dct_islow},
    {"two-pass quantizer, buffered", 5, 6, false, true, 2, dct_islow},
};

// Appends one output pass: its rows, or its raw iMCU rows component by
// component.
void ReadPass(jpeg_decompress_object *d, bool raw, Context *context) {
  if (!raw) {
    // Counted in samples: 61 * 3 = 183 for a full-size RGB row, but one index per pixel when
    // colours are quantized.
    const size_t width = static_cast<size_t>(d->output_columns) * d->output_channels;
    context->samples.resize(width);
    jpeg_sample_row row = context->samples.data();
    while (d->scanlines_transferred < d->output_rows) {
      jpeg_read_scanlines(d, &row, 1);
      Append(&context->result, row, width);
    }
    return;
  }
  size_t total = 0;
  // Raw sizes cover whole blocks, not just the image. For 4:2:0 at 8/8, luminance is 64 x 16 per
  // iMCU row and each chroma component 32 x 8, so total is 1024 + 2 * 256 = 1536 samples.
  std::vector<size_t> widths(static_cast<size_t>(d->component_count));
  for (int ci = 0; ci < d->component_count; ++ci) {
    const jpeg_component_record &c = d->components[ci];
    widths[ci] = static_cast<size_t>(c.block_columns) * c.dct_h_size;
    total += widths[ci] * c.v_sampling * c.dct_v_size;
  }
  // Sized in full before any row pointer is taken, because a later resize would leave those
  // pointers dangling. The zeros give any sample the library leaves unwritten the same value in
  // every run.
  context->samples.assign(total, 0);
  size_t at = 0;
  for (int ci = 0; ci < d->component_count; ++ci) {
    const jpeg_component_record &c = d->components[ci];
    std::vector<jpeg_sample_row> &rows = context->component_rows[ci];
    rows.resize(static_cast<size_t>(c.v_sampling) * c.dct_v_size);
    for (jpeg_sample_row &r : rows) {
      r = &context->samples[at];
      at += widths[ci];
    }
    context->component_arrays[ci] = rows.data();
  }
  // One iMCU row, the least jpeg_read_raw_data accepts. At 4:2:0 and 8/8 that is 2 * 8 = 16 lines,
  // so 45 rows take three calls and scanlines_transferred ends at 48, past output_rows.
  const uint32_t lines = static_cast<uint32_t>(d->max_v_sampling * d->min_dct_v_size);
  while (d->scanlines_transferred < d->output_rows) {
    jpeg_read_raw_data(d, context->component_arrays, lines);
    Append(&context->result, context->samples.data(), context->samples.size());
  }
}

Bytes Decompress(const DecompressMode &m) {
  Context context;
  const Bytes &stream = Stream(m.stream);
  jpeg_decompress_object d;
  std::memset(&d, 0, sizeof d);
  Install(&context, &d.error_manager);
  if (setjmp(context.jump) == 0) {
    jpeg_create_decompress(&d);
    // The library reads the shared stream in place, without a copy, so it must outlive d; the
    // static in Stream() ensures that.
    jpeg_mem_src(&d, stream.data(), static_cast<unsigned long>(stream.size()));
    jpeg_read_header(&d, 1);
    // jpeg_read_header sets the decoding parameters to defaults and jpeg_start_decompress acts on
    // them, so overrides belong between the two.
    d.scale_numerator = m.scale_numerator;
    d.scale_denominator = 8;
    d.dct_algorithm = m.method;
    d.raw_data_output = m.raw;
    d.buffered_mode = m.buffered;
    if (m.quantizer != 0) {
      d.quantize_output = 1;
      // For three colour components the one-pass quantizer can use the full 64 colours, as 4
      // levels each give 4 * 4 * 4.
      d.desired_colors = 64;
      d.prefer_two_pass = m.quantizer == 2;
      d.dither_kind = m.quantizer == 2 ? dither_error_diffusion : dither_pattern;
    }
    jpeg_start_decompress(&d);
    // The dimensions lead the result, so outputs with equal bytes but different shapes still
    // compare unequal.
    Append(&context.result, &d.output_columns, 1);
    Append(&context.result, &d.output_rows, 1);
    if (!m.buffered) {
      ReadPass(&d, m.raw, &context);
    } else {
      // Each turn outputs the image as refined up to the newest scan begun, and jpeg_finish_output
      // reads on to the next scan or the end of the stream. The loop stops only once the input is
      // complete and the last scan has been shown, so the final pass has full quality.
      do {
        jpeg_start_output(&d, d.scans_started);
        ReadPass(&d, m.raw, &context);
        jpeg_finish_output(&d);
      } while (!(jpeg_input_complete(&d) && d.output_scan_target == d.scans_started));
    }
    // Indices alone do not fix the colours, so the palette is compared too. It must be copied
    // before jpeg_finish_decompress, which releases the memory that holds it.
    if (m.quantizer != 0)
      for (int k = 0; k < d.output_color_channels; ++k)
        Append(&context.result, d.colormap[k], static_cast<size_t>(d.actual_colors));
    jpeg_finish_decompress(&d);
  } else {
    // Dimensions and some rows may already have been appended; without this, a failed decode would
    // look like a valid result.
    context.result.clear();
  }
  jpeg_destroy_decompress(&d);
  return context.result;
}

struct TranscodeMode {
  const char *name;
  int stream;
  bool progressive;
  bool arithmetic;
  bool optimize;
};

const TranscodeMode kTranscodeModes[] = {
    {"progressive to optimised sequential", 4, false, false, true},
    {"sequential to progressive", 0, true, false, false},
    {"sequential 4:4:4 to arithmetic", 1, false, true, false},
    {"arithmetic progressive to progressive", 7, true, false, false},
};

// Reads the stream's coefficients and writes them again in the mode's coding.
Bytes Transcode(const TranscodeMode &m) {
  Context context;
  const Bytes &stream = Stream(m.stream);
  jpeg_decompress_object d;
  jpeg_compress_object c;
  // Both objects are zeroed before anything can fail, so both can be destroyed below even if an
  // error strikes before the second is created.
  std::memset(&d, 0, sizeof d);
  std::memset(&c, 0, sizeof c);
  Install(&context, &d.error_manager);
  // Both objects share one error manager, so an error in either lands in the same setjmp.
  c.error_manager = &context.errors;
  if (setjmp(context.jump) == 0) {
    jpeg_create_decompress(&d);
    jpeg_create_compress(&c);
    jpeg_mem_src(&d, stream.data(), static_cast<unsigned long>(stream.size()));
    jpeg_read_header(&d, 1);
    // The coefficient arrays belong to d. They must stay alive until the compressor has finished,
    // which is why jpeg_finish_decompress comes last.
    jpeg_virt_barray **arrays = jpeg_read_coefficients(&d);
    jpeg_mem_dest(&c, &context.buffer, &context.size);
    // Takes over size, sampling and quantization tables but also resets the coding options to
    // defaults, so the mode's settings come after it.
    jpeg_copy_critical_parameters(&d, &c);
    c.arithmetic_coding = m.arithmetic;
    // The same 12-bit rule as in Compress() applies, since the Huffman tables are chosen anew
    // here.
    c.optimize_huffman = m.optimize || (jpeg_sample_bits == 12 && !m.arithmetic);
    if (m.progressive) jpeg_simple_progression(&c);
    // This only sets up the output and keeps the arrays; the coefficients are encoded inside
    // jpeg_finish_compress.
    jpeg_write_coefficients(&c, arrays);
    jpeg_finish_compress(&c);
    jpeg_finish_decompress(&d);
    context.result.assign(context.buffer, context.buffer + context.size);
  }
  jpeg_destroy_compress(&c);
  jpeg_destroy_decompress(&d);
  std::free(context.buffer);
  return context.result;
}

std::vector<Job> CompressJobs() {
  std::vector<Job> jobs;
  // The closure holds a reference to the table entry, which is valid for the whole run because the
  // table is static.
  for (const CompressMode &m : kCompressModes)
    jobs.push_back({std::string("compress ") + m.name, [&m] { return Compress(m); }});
  return jobs;
}

std::vector<Job> DecompressJobs() {
  std::vector<Job> jobs;
  for (const DecompressMode &m : kDecompressModes)
    jobs.push_back({std::string("decompress ") + m.name, [&m] { return Decompress(m); }});
  return jobs;
}

std::vector<Job> TranscodeJobs() {
  std::vector<Job> jobs;
  for (const TranscodeMode &m : kTranscodeModes)
    jobs.push_back({std::string("transcode ") + m.name, [&m] { return Transcode(m); }});
  return jobs;
}

// ---- Raster codec -----------------------------------------------------------

constexpr int kColumns = 37, kRows = 23, kBands = 2;

// Indexed by the RAVU_DT_* code, as is kTypeSize, so both must keep the order of those codes.
const char *const kTypeNames[8] = {"char", "uchar", "short", "ushort",
                                   "int",  "uint",  "float", "double"};
constexpr size_t kTypeSize[8] = {1, 1, 2, 2, 4, 4, 4, 8};

// Produces scale times 0 to 96 in a scattered order: i = 8 gives 104 % 97 = 7, which is -2100 at
// scale -300. As 13 and 97 share no factor, the pattern repeats only after 97 values.
template <class T> void Fill(std::vector<uint8_t> *bytes, size_t count, double scale) {
  bytes->resize(count * sizeof(T));
  for (size_t i = 0; i < count; ++i) {
    const double v = scale * static_cast<double>((i * 13) % 97);
    const T t = static_cast<T>(v);
    std::memcpy(bytes->data() + i * sizeof(T), &t, sizeof(T));
  }
}

// Values of every type that fit it, and one mask shared by the bands.
std::vector<uint8_t> RasterValues(unsigned int type, int valuesPerPixel) {
  const size_t count = static_cast<size_t>(valuesPerPixel) * kColumns * kRows * kBands;
  std::vector<uint8_t> bytes;
  // Each scale times 96 must fit the type, because converting an out-of-range double is undefined:
  // -300 reaches -28800, 600 reaches 57600 and 40000000 reaches 3840000000, just within 32
  // unsigned bits.
  switch (type) {
    case RAVU_DT_CHAR: Fill<int8_t>(&bytes, count, 1); break;
    case RAVU_DT_UCHAR: Fill<uint8_t>(&bytes, count, 2); break;
    case RAVU_DT_SHORT: Fill<int16_t>(&bytes, count, -300); break;
    case RAVU_DT_USHORT: Fill<uint16_t>(&bytes, count, 600); break;
    case RAVU_DT_INT: Fill<int32_t>(&bytes, count, -70000); break;
    case RAVU_DT_UINT: Fill<uint32_t>(&bytes, count, 40000000); break;
    case RAVU_DT_FLOAT: Fill<float>(&bytes, count, 0.37); break;
    default: Fill<double>(&bytes, count, -1.0e5 / 3); break;
  }
  return bytes;
}

std::vector<unsigned char> Mask() {
  std::vector<unsigned char> mask(static_cast<size_t>(kColumns) * kRows);
  // Clears one pixel in five, 170 of the 851. Rows are 37 wide, not a multiple of 5, so the
  // cleared pixels shift from row to row instead of forming columns.
  for (size_t k = 0; k < mask.size(); ++k) mask[k] = k % 5 != 2;
  return mask;
}

struct RasterMode {
  unsigned int type;
  int valuesPerPixel;
  int version;  // -1: the default
  double maxZError;
};

// Encodes all bands and decodes them again, as the type and as doubles: the
// blobs, the mask and both decodings.
Bytes RasterRoundTrip(const RasterMode &m) {
  const std::vector<uint8_t> values = RasterValues(m.type, m.valuesPerPixel);
  std::vector<unsigned char> mask = Mask();
  // The size query and the encoder must get identical arguments; a written count that differs from
  // the computed size is treated as a failure.
  unsigned int size = 0;
  if (ravu_computeCompressedSizeForVersion(values.data(), m.version, m.type, m.valuesPerPixel,
                                           kColumns, kRows, kBands, mask.data(), m.maxZError,
                                           &size) != RAVU_SUCCESS)
    return {};
  Bytes result(size);
  unsigned int written = 0;
  if (ravu_encodeForVersion(values.data(), m.version, m.type, m.valuesPerPixel, kColumns, kRows,
                            kBands, mask.data(), m.maxZError, result.data(), size,
                            &written) != RAVU_SUCCESS ||
      written != size)
    return {};
  // Zero-initialised, like the two buffers below, so any value the decoder leaves unwritten is the
  // same in every run.
  std::vector<unsigned char> decodedMask(mask.size());
  std::vector<uint8_t> decoded(values.size());
  // values is in bytes, so dividing by the type size gives the element count: 6808 bytes of short
  // at two values per pixel make 3404 doubles.
  std::vector<double> doubles(values.size() / kTypeSize[m.type]);
  if (ravu_decode(result.data(), size, decodedMask.data(), m.valuesPerPixel, kColumns, kRows,
                  kBands, m.type, decoded.data()) != RAVU_SUCCESS ||
      ravu_decodeToDouble(result.data(), size, nullptr, m.valuesPerPixel, kColumns, kRows, kBands,
                          doubles.data()) != RAVU_SUCCESS)
    return {};
  // Appending may reallocate result, which the decoders read as their input, so it waits until
  // both have returned.
  Append(&result, decodedMask.data(), decodedMask.size());
  Append(&result, decoded.data(), decoded.size());
  Append(&result, doubles.data(), doubles.size());
  return result;
}

// Two legacy ("CntZImage ") bands with tiled counts and quantized z values,
// made by the tests' legacy writer.
const legacyblob::Bytes &LegacyBlob() {
  static const legacyblob::Bytes blob = [] {
    std::vector<legacyblob::Raster> bands;
    for (int b = 0; b < kBands; ++b)
      bands.push_back(legacyblob::makeRaster(kColumns, kRows, 3, 0.37f, 10.f * b - 12));
    legacyblob::WriteOptions opt;
    opt.cntTilesVert = 2;
    opt.zTilesVert = 3;
    opt.zTilesHori = 2;
    return legacyblob::writeBands(bands, opt);
  }();
  return blob;
}

// There is no legacy encode to compare, so the result holds only the mask and the two decodings of
// the shared blob.
Bytes LegacyDecode() {
  const legacyblob::Bytes &blob = LegacyBlob();
  const size_t count = static_cast<size_t>(kColumns) * kRows * kBands;
  std::vector<unsigned char> mask(static_cast<size_t>(kColumns) * kRows);
  std::vector<float> floats(count);
  std::vector<double> doubles(count);
  if (ravu_decode(blob.data(), static_cast<unsigned int>(blob.size()), mask.data(), 1, kColumns,
                  kRows, kBands, RAVU_DT_FLOAT, floats.data()) != RAVU_SUCCESS ||
      ravu_decodeToDouble(blob.data(), static_cast<unsigned int>(blob.size()), nullptr, 1, kColumns,
                          kRows, kBands, doubles.data()) != RAVU_SUCCESS)
    return {};
  Bytes result;
  Append(&result, mask.data(), mask.size());
  Append(&result, floats.data(), floats.size());
  Append(&result, doubles.data(), doubles.size());
  return result;
}

std::vector<Job> RasterJobs() {
  // Static because the closures below refer to its elements. It is filled completely before the
  // first reference is taken, and only once: a second call that pushed more entries could move the
  // elements under existing jobs.
  static std::vector<RasterMode> modes;
  if (modes.empty()) {
    for (unsigned int type = 0; type < 8; ++type) {
      // Relies on the integer type codes all lying below RAVU_DT_FLOAT.
      const bool integer = type < RAVU_DT_FLOAT;
      modes.push_back({type, 1, -1, integer ? 0.5 : 0.0});  // lossless
      modes.push_back({type, 2, -1, integer ? 3.0 : 0.01});
      modes.push_back({type, 1, 3, integer ? 1.0 : 0.1});
    }
  }
  std::vector<Job> jobs;
  for (const RasterMode &m : modes)
    jobs.push_back({std::string("raster ") + kTypeNames[m.type] + " x" +
                        std::to_string(m.valuesPerPixel) + " version " + std::to_string(m.version) +
                        " error " + std::to_string(m.maxZError),
                    [&m] { return RasterRoundTrip(m); }});
  jobs.push_back({"legacy raster decode", LegacyDecode});
  return jobs;
}

TEST(Threads, CompressionMatchesOneThread) { ExpectSameOnEveryThread(CompressJobs()); }

TEST(Threads, DecompressionMatchesOneThread) { ExpectSameOnEveryThread(DecompressJobs()); }

TEST(Threads, TranscodingMatchesOneThread) { ExpectSameOnEveryThread(TranscodeJobs()); }

TEST(Threads, RasterCodingMatchesOneThread) { ExpectSameOnEveryThread(RasterJobs()); }

// All of it at once, so that the JPEG and raster libraries run side by side.
TEST(Threads, AllWorkTogetherMatchesOneThread) {
  std::vector<Job> jobs;
  // Each factory returns a temporary list, so its jobs can be moved out. Their closures stay valid
  // because they refer to static tables, not to the list. Together this makes 8 + 14 + 4 + 25 = 51
  // jobs.
  for (std::vector<Job> (*make)() : {CompressJobs, DecompressJobs, TranscodeJobs, RasterJobs})
    for (Job &job : make()) jobs.push_back(std::move(job));
  ExpectSameOnEveryThread(jobs);
}

}  // namespace
