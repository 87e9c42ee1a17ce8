// Whole images through the compressor and back through the decompressor, in
// both builds: every colour-space pair the deconverter allows, every
// sampling, DCT method and block size, every output scale, the merged
// upsampler against the plain path, raw data output, buffered-image passes,
// and the row bookkeeping of the output calls.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "codec_test_support.h"

namespace {

// ---- References ------------------------------------------------------------------------
// The source converted to an output colour space in double precision.
double Luma(double r, double g, double b) { return 0.299 * r + 0.587 * g + 0.114 * b; }

// Results stay in double, neither rounded nor clamped, so the PSNR charges rounding to the codec
// and not to the reference. Any target other than gray and YCbCr falls to the last branch and
// returns the samples unchanged. That covers plain RGB, the big-gamut RGB cases and the -1 that
// asks for the header's default.
std::vector<double> Convert(const std::vector<jpeg_sample> &rgb, jpeg_colorspace to) {
  std::vector<double> out;
  const double center = jpeg_sample_center;
  // Testing i + 2 against the size, instead of subtracting from it, keeps an empty vector from
  // wrapping the unsigned bound. Samples after the last whole triple are ignored.
  for (size_t i = 0; i + 2 < rgb.size(); i += 3) {
    const double r = rgb[i], g = rgb[i + 1], b = rgb[i + 2];
    if (to == colorspace_grayscale) {
      out.push_back(Luma(r, g, b));
    } else if (to == colorspace_ycbcr) {
      out.push_back(Luma(r, g, b));
      // The three weights of each chroma row sum to zero, so a gray pixel with r = g = b lands on
      // the centre in both. The flat-image check in the scaling test relies on the same property.
      out.push_back(-0.168735892 * r - 0.331264108 * g + 0.5 * b + center);
      out.push_back(0.5 * r - 0.418687589 * g - 0.081312411 * b + center);
    } else {
      out.push_back(r);
      out.push_back(g);
      out.push_back(b);
    }
  }
  return out;
}

double PsnrAgainst(const std::vector<double> &reference, const Decoded &out) {
  EXPECT_EQ(reference.size(), out.pixels.size());
  // The EXPECT above records the mismatch but does not stop, so this return keeps PsnrOf from
  // reading past the shorter buffer. The 0 it gives also misses the caller's decibel floor.
  if (reference.size() != out.pixels.size()) return 0;
  return PsnrOf(reference.data(), out.pixels.data(), reference.size());
}

std::vector<double> AsDouble(const std::vector<jpeg_sample> &pixels) {
  return std::vector<double>(pixels.begin(), pixels.end());
}

// ---- Colour spaces ---------------------------------------------------------------------

TEST(DecompressRoundTrip, EveryColourSpacePair) {
  struct Case {
    const char *name;
    int channels;
    jpeg_colorspace input, stream;
    jpeg_color_transform transform;
    // A value of -1 is handed to the decoder settings as it is. The reference is then the
    // unchanged RGB input.
    jpeg_colorspace output;
    int output_channels;
    // Lowest PSNR accepted for the pair. It is a floor and not an expected value, since the
    // quantiser loses something in each case; pairs with more colour arithmetic mostly have a
    // lower one.
    double min_db;
  };
  const Case cases[] = {
      {"gray to gray", 1, colorspace_grayscale, colorspace_grayscale, transform_none,
       colorspace_grayscale, 1, 40},
      {"gray to RGB", 1, colorspace_grayscale, colorspace_grayscale, transform_none, colorspace_rgb,
       3, 40},
      {"YCbCr to RGB", 3, colorspace_rgb, colorspace_ycbcr, transform_none, colorspace_rgb, 3, 36},
      {"YCbCr to gray", 3, colorspace_rgb, colorspace_ycbcr, transform_none, colorspace_grayscale,
       1, 40},
      {"YCbCr to YCbCr", 3, colorspace_rgb, colorspace_ycbcr, transform_none, colorspace_ycbcr, 3,
       38},
      {"big-gamut YCC to RGB", 3, colorspace_rgb, colorspace_ycc_jfif2, transform_none,
       colorspace_rgb, 3, 34},
      {"big-gamut YCC to gray", 3, colorspace_rgb, colorspace_ycc_jfif2, transform_none,
       colorspace_grayscale, 1, 40},
      {"RGB to RGB", 3, colorspace_rgb, colorspace_rgb, transform_none, colorspace_rgb, 3, 38},
      {"RGB to gray", 3, colorspace_rgb, colorspace_rgb, transform_none, colorspace_grayscale, 1,
       38},
      {"green difference to RGB", 3, colorspace_rgb, colorspace_rgb, transform_green_difference,
       colorspace_rgb, 3, 36},
      {"green difference to gray", 3, colorspace_rgb, colorspace_rgb, transform_green_difference,
       colorspace_grayscale, 1, 36},
      {"big-gamut RGB", 3, colorspace_rgb_jfif2, colorspace_rgb_jfif2, transform_none,
       colorspace_rgb_jfif2, 3, 38},
      {"big-gamut RGB, green difference", 3, colorspace_rgb_jfif2, colorspace_rgb_jfif2,
       transform_green_difference, colorspace_rgb_jfif2, 3, 36},
      {"big-gamut RGB with the header's default output", 3, colorspace_rgb_jfif2,
       colorspace_rgb_jfif2, transform_none, -1, 3, 38},
      {"CMYK to CMYK", 4, colorspace_cmyk, colorspace_cmyk, transform_none, colorspace_cmyk, 4, 38},
      {"YCCK to CMYK", 4, colorspace_cmyk, colorspace_ycck, transform_none, colorspace_cmyk, 4, 36},
      {"unknown, 2 components", 2, colorspace_unknown, colorspace_unknown, transform_none,
       colorspace_unknown, 2, 38},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    Settings s;
    // Neither side is a multiple of 8: 61 is 7 * 8 + 5 and 35 is 4 * 8 + 3. With 8x8 blocks the
    // right and bottom edges are therefore partly filled, and the size checks below show that the
    // padding is cut off.
    s.width = 61;
    s.height = 35;
    s.channels = k.channels;
    s.input = k.input;
    s.stream = k.stream;
    // Chroma is kept at full resolution, so the error measured comes from colour conversion and
    // quantisation, without any loss from resampling.
    s.h0 = s.v0 = 1;
    s.quality = 90;
    s.transform = k.transform;
    const std::vector<jpeg_sample> pixels = SmoothImage(s.width, s.height, s.channels);
    const std::vector<uint8_t> stream = Compress(s, pixels);
    // An ASSERT leaves the whole test function, so a failure here also skips the cases that follow
    // in the table. SCOPED_TRACE names the one that stopped it.
    ASSERT_FALSE(stream.empty());
    DecodeSettings o;
    o.output = k.output;
    const Decoded out = Decode(stream, o);
    ASSERT_TRUE(out.ok) << out.message;
    EXPECT_EQ(out.channels, k.output_channels);
    ASSERT_EQ(out.width, s.width);
    ASSERT_EQ(out.height, s.height);
    // The reference depends on the input channels. A gray sample is repeated once per output
    // channel, so 100 becomes 100, 100, 100 for RGB. Three channels go through Convert. Two and
    // four channels must come back as they went in, also when the stream held YCCK.
    std::vector<double> reference;
    if (k.channels == 1)
      for (jpeg_sample v : pixels)
        for (int c = 0; c < k.output_channels; ++c) reference.push_back(v);
    else if (k.channels == 3)
      reference = Convert(pixels, k.output);
    else
      reference = AsDouble(pixels);
    EXPECT_GE(PsnrAgainst(reference, out), k.min_db);
  }
}

// Each stream here is one the compressor should accept; the refusal has to come from the decoder,
// for the output space asked of it.
TEST(DecompressRoundTrip, RefusedColourSpacePairs) {
  struct Case {
    const char *name;
    int channels;
    jpeg_colorspace input, stream, output;
    int error;
  };
  const Case cases[] = {
      {"RGB stream to YCbCr", 3, colorspace_rgb, colorspace_rgb, colorspace_ycbcr,
       ERR_UNSUPPORTED_COLOR_CONVERSION},
      {"gray stream to CMYK", 1, colorspace_grayscale, colorspace_grayscale, colorspace_cmyk,
       ERR_UNSUPPORTED_COLOR_CONVERSION},
      {"CMYK stream to RGB", 4, colorspace_cmyk, colorspace_cmyk, colorspace_rgb,
       ERR_UNSUPPORTED_COLOR_CONVERSION},
      {"YCbCr stream to big-gamut RGB", 3, colorspace_rgb, colorspace_ycbcr, colorspace_rgb_jfif2,
       ERR_UNSUPPORTED_COLOR_CONVERSION},
      {"big-gamut RGB stream to RGB", 3, colorspace_rgb_jfif2, colorspace_rgb_jfif2,
       colorspace_rgb, ERR_UNSUPPORTED_COLOR_CONVERSION},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    Settings s;
    s.width = 16;
    s.height = 16;
    s.channels = k.channels;
    s.input = k.input;
    s.stream = k.stream;
    s.h0 = s.v0 = 1;
    DecodeSettings o;
    o.output = k.output;
    const Decoded out = Decode(Compress(s, SmoothImage(16, 16, k.channels)), o);
    EXPECT_FALSE(out.ok);
    // The code is checked as well as the failure, because a stream that broke for some other
    // reason would also leave ok false.
    EXPECT_EQ(out.error, k.error) << out.message;
  }
}

// ---- Sampling, DCT methods, block sizes -------------------------------------------------

struct SamplingCase {
  const char *name;
  // Sampling factors of the first component, across and down. For 4:2:0 they are 2 and 2, so one
  // chroma sample stands for a 2x2 square of luma samples.
  int h0, v0;
};
// Other tests pick entries by position: 0 for 4:4:4, 1 for 4:2:2 and 2 for 4:2:0. Add new
// samplings at the end, or those tests will silently run with different ones.
const SamplingCase kSamplings[] = {{"4:4:4", 1, 1}, {"4:2:2", 2, 1}, {"4:2:0", 2, 2},
                                   {"4:4:0", 1, 2}, {"4:1:1", 4, 1}, {"3x1", 3, 1},
                                   {"4x2", 4, 2}};

TEST(DecompressRoundTrip, EverySamplingWithAndWithoutUpscalingByIdct) {
  for (const SamplingCase &k : kSamplings)
    for (const bool upscale : {true, false}) {
      SCOPED_TRACE(std::string(k.name) + (upscale ? "" : ", upscale_by_idct off"));
      Settings s;
      // With 8x8 blocks, 75 x 41 is not a whole number of MCUs for any sampling in the table. At
      // 4x2, for example, an MCU is 32 x 16, which leaves 11 columns and 9 rows in the last ones.
      s.width = 75;
      s.height = 41;
      s.h0 = k.h0;
      s.v0 = k.v0;
      s.quality = 90;
      const std::vector<jpeg_sample> pixels = SmoothImage(s.width, s.height, 3);
      DecodeSettings o;
      o.upscale_by_idct = upscale;
      const Decoded out = Decode(Compress(s, pixels), o);
      ASSERT_TRUE(out.ok) << out.message;
      ASSERT_EQ(out.width, s.width);
      ASSERT_EQ(out.height, s.height);
      // One floor serves both settings of upscale_by_idct and all samplings, so it has to allow
      // for the loss of the coarsest chroma.
      EXPECT_GE(PsnrAgainst(AsDouble(pixels), out), 30);
    }
}

// One component with sampling 2 x 2: its blocks are the frame's MCU, and
// nothing is upsampled.
TEST(DecompressRoundTrip, SingleComponentFrameWithSampling2x2) {
  JpegErrorTrap trap;
  jpeg_compress_object object;
  std::memset(&object, 0, sizeof object);
  // Set after the memset, which would otherwise wipe it, and before jpeg_create_compress, so that
  // an error in creation already has a handler.
  object.error_manager = &trap.errors;
  VectorDestination destination;
  const uint32_t w = 37, h = 29;
  const std::vector<jpeg_sample> pixels = SmoothImage(w, h, 1);
  ASSERT_EQ(setjmp(trap.jump), 0) << trap.message;
  jpeg_create_compress(&object);
  object.destination = &destination.pub;
  Settings s;
  s.width = w;
  s.height = h;
  s.channels = 1;
  s.input = colorspace_grayscale;
  s.quality = 90;
  Configure(&object, s);
  // Written after Configure and before jpeg_start_compress, so these are the factors in force when
  // the headers are produced.
  object.components[0].h_sampling = object.components[0].v_sampling = 2;
  jpeg_start_compress(&object, 1);
  std::vector<jpeg_sample_row> rows(h);
  // Rows are w samples apart because there is one channel. The row type points to non-const
  // samples, hence the cast.
  for (uint32_t y = 0; y < h; ++y) rows[y] = const_cast<jpeg_sample *>(&pixels[y * w]);
  jpeg_write_scanlines(&object, rows.data(), h);
  jpeg_finish_compress(&object);
  // Copied only after jpeg_finish_compress, which writes the remaining coded data and the end
  // marker.
  const std::vector<uint8_t> stream = destination.bytes;
  jpeg_destroy_compress(&object);

  // The header is read on its own first, to prove that the factor 2 really reached the stream. If
  // it had been reduced to 1, the PSNR check below could pass without testing this layout.
  Decoder header;
  header.MemorySource(stream);
  ASSERT_EQ(header.ReadHeader(), input_result_at_scan);
  EXPECT_EQ(header.d.components[0].h_sampling, 2);
  const Decoded out = Decode(stream);
  ASSERT_TRUE(out.ok) << out.message;
  EXPECT_GE(PsnrAgainst(AsDouble(pixels), out), 40);
}

TEST(DecompressRoundTrip, EveryDctMethod) {
  for (const jpeg_dct_method method : {dct_islow, dct_ifast, dct_float})
    for (const SamplingCase &k : {kSamplings[0], kSamplings[2]}) {
      SCOPED_TRACE(std::string(k.name) + " method " + std::to_string(method));
      Settings s;
      // 64 x 48 is a whole number of MCUs for both samplings with 8x8 blocks, 4 x 3 of them at
      // 4:2:0, so edge padding plays no part in comparing the methods.
      s.width = 64;
      s.height = 48;
      s.h0 = k.h0;
      s.v0 = k.v0;
      s.quality = 90;
      s.method = method;
      const std::vector<jpeg_sample> pixels = SmoothImage(s.width, s.height, 3);
      DecodeSettings o;
      // The same method is used in both directions, so each pass measures a matched forward and
      // inverse pair.
      o.method = method;
      const Decoded out = Decode(Compress(s, pixels), o);
      ASSERT_TRUE(out.ok) << out.message;
      EXPECT_GE(PsnrAgainst(AsDouble(pixels), out), 33);
    }
}

TEST(DecompressRoundTrip, EveryBlockSize) {
  for (int block_size = 1; block_size <= 16; ++block_size)
    for (const SamplingCase &k : {kSamplings[0], kSamplings[2]}) {
      SCOPED_TRACE(std::string(k.name) + " block size " + std::to_string(block_size));
      Settings s;
      // 53 is prime, so no block size from 2 to 16 divides the width and the last block column is
      // partly filled for each of them.
      s.width = 53;
      s.height = 38;
      s.h0 = k.h0;
      s.v0 = k.v0;
      s.quality = 90;
      s.block_size = block_size;
      const std::vector<jpeg_sample> pixels = SmoothImage(s.width, s.height, 3);
      const std::vector<uint8_t> stream = Compress(s, pixels);
      ASSERT_FALSE(stream.empty());
      const Decoded out = Decode(stream);
      ASSERT_TRUE(out.ok) << out.message;
      ASSERT_EQ(out.width, s.width);
      ASSERT_EQ(out.height, s.height);
      EXPECT_GE(PsnrAgainst(AsDouble(pixels), out), 30);
    }
}

// ---- Output scaling ---------------------------------------------------------------------
// The source resampled to w x h at step source pixels per output pixel (as
// the scaled decoder places them: output pixel x covers source pixels
// x * step to (x + 1) * step): the mean of the bilinearly interpolated source
// over each output pixel's footprint.
std::vector<double> Resample(const std::vector<jpeg_sample> &pixels, uint32_t sw, uint32_t sh,
                             int channels, uint32_t w, uint32_t h, double step) {
  // Bilinear lookup where whole coordinates are sample centres. Positions beyond the image are
  // clamped, which repeats the edge sample; clamping also comes before the cast to unsigned, which
  // a negative value must not reach.
  auto at = [&](double x, double y, int c) {
    x = std::fmin(std::fmax(x, 0.0), sw - 1.0);
    y = std::fmin(std::fmax(y, 0.0), sh - 1.0);
    const uint32_t x0 = static_cast<uint32_t>(x), y0 = static_cast<uint32_t>(y);
    // On the last column x0 is already sw - 1, so x1 is held there too and fx is 0. Without the
    // limit the lookup would read past the row.
    const uint32_t x1 = std::min(x0 + 1, sw - 1), y1 = std::min(y0 + 1, sh - 1);
    const double fx = x - x0, fy = y - y0;
    auto p = [&](uint32_t xx, uint32_t yy) {
      return static_cast<double>(pixels[(static_cast<size_t>(yy) * sw + xx) * channels + c]);
    };
    return (p(x0, y0) * (1 - fx) + p(x1, y0) * fx) * (1 - fy) +
           (p(x0, y1) * (1 - fx) + p(x1, y1) * fx) * fy;
  };
  // Each output sample averages n * n = 16 points spread evenly over its footprint.
  const int n = 4;
  std::vector<double> out;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      for (int c = 0; c < channels; ++c) {
        double sum = 0;
        // The -0.5 below moves from pixel-edge to sample-centre coordinates. With step 2 and x = 0
        // the four points fall at -0.25, 0.25, 0.75 and 1.25, centred on 0.5, midway between
        // source samples 0 and 1. The first is clamped to 0.
        for (int j = 0; j < n; ++j)
          for (int i = 0; i < n; ++i)
            sum += at((x + (i + 0.5) / n) * step - 0.5, (y + (j + 0.5) / n) * step - 0.5, c);
        out.push_back(sum / (n * n));
      }
  return out;
}

TEST(DecompressRoundTrip, EveryScaleGivesItsSizeAndRows) {
  // Neither side is a multiple of 8, so most scales give a fractional size and exercise the
  // rounding.
  const uint32_t w = 67, h = 45;
  for (const SamplingCase &k : {kSamplings[0], kSamplings[1], kSamplings[2]}) {
    Settings s;
    s.width = w;
    s.height = h;
    s.h0 = k.h0;
    s.v0 = k.v0;
    s.quality = 95;
    const std::vector<jpeg_sample> smooth = SmoothImage(w, h, 3);
    // Compressed once per sampling, since the scale and the rows per call concern only the
    // decoder; all 48 combinations below reuse the two streams.
    const std::vector<uint8_t> smooth_stream = Compress(s, smooth);
    // Flat gray: Y is the value exactly and Cb, Cr the centre, so every
    // kernel's DC-only block restores it.
    const jpeg_sample flat_value = static_cast<jpeg_sample>(jpeg_sample_center + 37);
    const std::vector<jpeg_sample> flat(static_cast<size_t>(w) * h * 3, flat_value);
    const std::vector<uint8_t> flat_stream = Compress(s, flat);
    for (uint32_t n = 1; n <= 16; ++n)
      for (const uint32_t rows_per_call : {1u, 0u, 5u}) {
        SCOPED_TRACE(std::string(k.name) + " scale " + std::to_string(n) + "/8, rows " +
                     std::to_string(rows_per_call));
        DecodeSettings o;
        o.scale_numerator = n;
        o.scale_denominator = 8;
        o.rows_per_call = rows_per_call;
        const Decoded out = Decode(smooth_stream, o);
        ASSERT_TRUE(out.ok) << out.message;
        // Output sizes round up. At 1/8 the width is (67 + 7) / 8 = 9 and the height (45 + 7) / 8
        // = 6; at 16/8 they are 134 and 90.
        EXPECT_EQ(out.width, (w * n + 7) / 8);
        EXPECT_EQ(out.height, (h * n + 7) / 8);
        // The pixel comparisons run for one of the three row counts only. The other two check that
        // decoding succeeds and that the size, and so the number of rows, is right.
        if (rows_per_call == 0) {
          // The step is the inverse of the scale: 8 source pixels per output pixel at 1/8, half a
          // pixel at 16/8.
          EXPECT_GE(PsnrAgainst(Resample(smooth, w, h, 3, out.width, out.height, 8.0 / n), out), 28);
          const Decoded flat_out = Decode(flat_stream, o);
          ASSERT_TRUE(flat_out.ok) << flat_out.message;
          size_t off = 0;
          // Adds 1 for each sample that differs, so a failure reports a single count instead of
          // one message per sample. No tolerance is allowed here.
          for (jpeg_sample v : flat_out.pixels) off += v != flat_value;
          EXPECT_EQ(off, 0u);
        }
      }
  }
}

// ---- Merged upsampling ------------------------------------------------------------------

TEST(DecompressRoundTrip, MergedUpsamplingEqualsThePlainPath) {
  struct Size {
    // The odd sizes leave the last chroma sample covering a single column or row: 65 columns need
    // 33 chroma samples, the last for one pixel. The smallest sizes have hardly anything but such
    // edges.
    uint32_t width, height;
  } const sizes[] = {{64, 48}, {65, 47}, {1, 1}, {2, 3}, {33, 17}};
  for (const SamplingCase &k : {kSamplings[1], kSamplings[2]})
    for (const Size &size : sizes)
      for (const uint32_t rows_per_call : {1u, 0u}) {
        // With one row per call, the two luma rows that share a chroma row at 4:2:0 are delivered
        // by separate calls, so the decoder must hold the second one back.
        SCOPED_TRACE(std::string(k.name) + " " + std::to_string(size.width) + "x" +
                     std::to_string(size.height) + " rows " + std::to_string(rows_per_call));
        Settings s;
        s.width = size.width;
        s.height = size.height;
        s.h0 = k.h0;
        s.v0 = k.v0;
        const std::vector<uint8_t> stream = Compress(s, SmoothImage(s.width, s.height, 3));
        DecodeSettings o;
        // Turning this off makes the merged path available. It stays off for the plain decode too,
        // so plain_upsampling is the only difference between the two runs.
        o.upscale_by_idct = false;
        o.rows_per_call = rows_per_call;
        const Decoded merged = Decode(stream, o);
        o.plain_upsampling = true;
        const Decoded plain = Decode(stream, o);
        ASSERT_TRUE(merged.ok) << merged.message;
        ASSERT_TRUE(plain.ok) << plain.message;
        EXPECT_EQ(merged.height, s.height);
        // The paths must agree bit for bit; a PSNR floor would hide an off-by-one in rounding or
        // at an edge.
        EXPECT_TRUE(merged.pixels == plain.pixels);
      }
}

// ---- Raw data ---------------------------------------------------------------------------
// Raw output is the component rows before upsampling: Y equals the YCbCr
// output, and chroma equals it at every second column and row when the
// plain path upsamples by replication.
TEST(DecompressRoundTrip, RawDataIsTheComponentsBeforeUpsampling) {
  struct Size {
    uint32_t width, height;
  } const sizes[] = {{17, 13}, {64, 32}, {50, 9}};
  for (const Size &size : sizes) {
    SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
    Settings s;
    s.width = size.width;
    s.height = size.height;
    const std::vector<uint8_t> stream = Compress(s, SmoothImage(s.width, s.height, 3));
    DecodeSettings o;
    // YCbCr output needs no colour conversion, so the full image can be compared with the raw
    // components sample by sample.
    o.output = colorspace_ycbcr;
    o.upscale_by_idct = false;
    const Decoded full = Decode(stream, o);
    ASSERT_TRUE(full.ok) << full.message;

    Decoder dec;
    dec.MemorySource(stream);
    ASSERT_EQ(dec.ReadHeader(), input_result_at_scan);
    // Set between reading the header and starting, because the start call is where the output path
    // is chosen. The state check below confirms that the raw path was taken.
    dec.d.raw_data_output = 1;
    ASSERT_TRUE(dec.Run([&] { jpeg_start_decompress(&dec.d); })) << dec.trap.message;
    EXPECT_EQ(dec.d.state, state_decompress_raw_rows);
    // Height of one iMCU row in output lines, the least room a raw read accepts. With vertical
    // sampling 2 and 8-line blocks it is 16.
    const uint32_t imcu_rows = static_cast<uint32_t>(dec.d.max_v_sampling * dec.d.min_dct_v_size);
    // Each row of each component in a heap block of exactly the documented
    // width, exactly the documented number of rows: ASan catches any write
    // beyond.
    std::vector<std::vector<std::vector<jpeg_sample>>> planes(3);
    uint32_t imcu = 0;
    // The counter advances by whole iMCU rows and may pass output_rows. An image 13 rows high
    // takes one call and ends at 16, so the test has to be "less than" and not equality.
    while (dec.d.scanlines_transferred < dec.d.output_rows) {
      std::vector<std::vector<jpeg_sample *>> rows(3);
      std::vector<jpeg_sample *> blocks;
      std::vector<jpeg_sample_array> image;
      for (int ci = 0; ci < 3; ++ci) {
        const jpeg_component_record &c = dec.d.components[ci];
        // Each component has its own row count per call: with 8-line blocks at 4:2:0, 16 for luma
        // and 8 for each chroma component.
        for (int r = 0; r < c.v_sampling * c.dct_v_size; ++r) {
          jpeg_sample *row = new jpeg_sample[c.block_columns * c.dct_h_size];
          blocks.push_back(row);
          rows[ci].push_back(row);
        }
      }
      // Taken only after all rows are added, since a push_back can move a vector's storage and
      // leave an earlier data() pointer dangling.
      for (auto &r : rows) image.push_back(r.data());
      uint32_t got = 0;
      ASSERT_TRUE(dec.Run([&] { got = jpeg_read_raw_data(&dec.d, image.data(), imcu_rows); }))
          << dec.trap.message;
      EXPECT_EQ(got, imcu_rows);
      for (int ci = 0; ci < 3; ++ci) {
        const jpeg_component_record &c = dec.d.components[ci];
        for (int r = 0; r < c.v_sampling * c.dct_v_size; ++r) {
          // Position of the row within the whole component plane. Rows at or beyond sampled_rows
          // only fill up the last iMCU row and are dropped; for 13 luma rows those are 13, 14 and
          // 15.
          const uint32_t y = imcu * static_cast<uint32_t>(c.v_sampling * c.dct_v_size) + r;
          if (y < c.sampled_rows)
            planes[ci].emplace_back(rows[ci][r], rows[ci][r] + c.sampled_columns);
        }
      }
      // The samples to keep have been copied into planes by now, so the row blocks can go before
      // the next call gets fresh ones.
      for (jpeg_sample *row : blocks) delete[] row;
      ++imcu;
    }
    // Counts padding rows as well: 16 for the 13-row and 9-row images, 32 for the 32-row one.
    EXPECT_EQ(dec.d.scanlines_transferred, imcu * imcu_rows);
    ASSERT_TRUE(dec.Run([&] { jpeg_finish_decompress(&dec.d); })) << dec.trap.message;
    for (int ci = 0; ci < 3; ++ci) {
      const int step = ci == 0 ? 1 : 2;
      for (uint32_t y = 0; y < planes[ci].size(); ++y)
        for (uint32_t x = 0; x < planes[ci][y].size(); ++x) {
          // Chroma sample (3, 2) is compared with full-image pixel (6, 4), the top left of the 2x2
          // square it was replicated into.
          const uint32_t fy = y * step, fx = x * step;
          // Keeps the lookup inside the full image, which has no padding to compare with.
          if (fy >= s.height || fx >= s.width) continue;
          ASSERT_EQ(planes[ci][y][x], full.pixels[(static_cast<size_t>(fy) * s.width + fx) * 3 + ci])
              << "component " << ci << " at " << x << "," << y;
        }
    }
  }
}

TEST(DecompressRoundTrip, RawDataNeedsRoomForOneImcuRow) {
  Settings s;
  s.width = 17;
  s.height = 13;
  Decoder dec;
  dec.MemorySource(Compress(s, SmoothImage(17, 13, 3)));
  ASSERT_EQ(dec.ReadHeader(), input_result_at_scan);
  dec.d.raw_data_output = 1;
  ASSERT_TRUE(dec.Run([&] { jpeg_start_decompress(&dec.d); })) << dec.trap.message;
  // 15 is one line short of the 16 that an iMCU row needs here. A null image will do only because
  // the call is expected to fail before it looks at the array.
  EXPECT_FALSE(dec.Run([&] { jpeg_read_raw_data(&dec.d, nullptr, 15); }));
  EXPECT_EQ(dec.trap.code, ERR_BUFFER_TOO_SMALL);
}

// ---- Output calls -----------------------------------------------------------------------

TEST(DecompressRoundTrip, RowsDeliveredForEveryBatchSize) {
  Settings s;
  s.width = 40;
  // The batches are chosen around this height and the 16-line iMCU row: 36 leaves one row for a
  // last call, 37 takes everything at once, and 100 offers more room than there are rows.
  s.height = 37;
  const std::vector<uint8_t> stream = Compress(s, SmoothImage(s.width, s.height, 3));
  const Decoded reference = Decode(stream);
  ASSERT_TRUE(reference.ok) << reference.message;
  for (const bool merged : {true, false})
    for (const uint32_t batch : {1u, 2u, 3u, 7u, 16u, 17u, 36u, 37u, 100u}) {
      SCOPED_TRACE(std::to_string(batch) + (merged ? " merged" : ""));
      DecodeSettings o;
      o.rows_per_call = batch;
      // Switching IDCT upscaling off is what selects the merged upsampler here.
      o.upscale_by_idct = !merged;
      const Decoded out = Decode(stream, o);
      ASSERT_TRUE(out.ok) << out.message;
      EXPECT_EQ(out.height, s.height);
      // Only the plain runs are compared with the reference, which was decoded with default
      // settings. The merged path builds its chroma differently, so only its row count is checked.
      if (!merged) EXPECT_TRUE(out.pixels == reference.pixels);
    }
}

TEST(DecompressRoundTrip, ReadingBeyondTheLastRowWarnsAndReadingNothingChangesNothing) {
  Settings s;
  s.width = 16;
  s.height = 9;
  for (const bool merged : {false, true}) {
    SCOPED_TRACE(merged ? "merged" : "plain");
    Decoder dec;
    dec.MemorySource(Compress(s, SmoothImage(16, 9, 3)));
    ASSERT_EQ(dec.ReadHeader(), input_result_at_scan);
    dec.d.upscale_by_idct = merged ? 0 : 1;
    ASSERT_TRUE(dec.Run([&] { jpeg_start_decompress(&dec.d); })) << dec.trap.message;
    // The 7 is a marker that shows whether a call without room touched the buffer.
    std::vector<jpeg_sample> row(16 * 3, 7);
    // Both entries point to the same buffer, so offering room for two rows later needs no second
    // one.
    jpeg_sample_row rows[2] = {row.data(), row.data()};
    // Starts at a value no call here should return, so the 0 checked below must come from the call
    // itself.
    uint32_t got = 99;
    // No room: nothing is written or counted.
    ASSERT_TRUE(dec.Run([&] { got = jpeg_read_scanlines(&dec.d, rows, 0); }));
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(dec.d.scanlines_transferred, 0u);
    EXPECT_EQ(row[0], 7);
    EXPECT_TRUE(dec.Warnings().empty());
    for (uint32_t y = 0; y < 9; ++y) {
      ASSERT_TRUE(dec.Run([&] { got = jpeg_read_scanlines(&dec.d, rows, 1); }));
      ASSERT_EQ(got, 1u);
      // The call without room is left out after the ninth row, because from there on it would warn
      // and upset the count of zero checked after the loop.
      if (y + 1 < 9) {
        ASSERT_TRUE(dec.Run([&] { got = jpeg_read_scanlines(&dec.d, rows, 0); }));
        ASSERT_EQ(got, 0u);
      }
      ASSERT_EQ(dec.d.scanlines_transferred, y + 1);
    }
    EXPECT_EQ(dec.Count(WARN_TOO_MANY_SCANLINES), 0);
    // Past the last row the call warns, whatever room it is given.
    for (const uint32_t room : {2u, 0u}) {
      ASSERT_TRUE(dec.Run([&] { got = jpeg_read_scanlines(&dec.d, rows, room); }));
      EXPECT_EQ(got, 0u);
    }
    // One warning for each of the two calls, so the warning is repeated and not given only once
    // per image.
    EXPECT_EQ(dec.Count(WARN_TOO_MANY_SCANLINES), 2);
    // Finishing succeeds because all nine rows were delivered; the warnings do not count as
    // errors.
    ASSERT_TRUE(dec.Run([&] { jpeg_finish_decompress(&dec.d); })) << dec.trap.message;
    EXPECT_EQ(dec.d.state, state_decompress_created);
  }
}

TEST(DecompressRoundTrip, FinishingEarlyIsAnErrorAndAbortingFreesEverything) {
  Settings s;
  s.width = 32;
  s.height = 32;
  const std::vector<uint8_t> stream = Compress(s, SmoothImage(32, 32, 3));
  Decoder dec;
  dec.MemorySource(stream);
  ASSERT_EQ(dec.ReadHeader(), input_result_at_scan);
  ASSERT_TRUE(dec.Run([&] { jpeg_start_decompress(&dec.d); }));
  std::vector<jpeg_sample> row(32 * 3);
  jpeg_sample_row rows[1] = {row.data()};
  ASSERT_TRUE(dec.Run([&] { jpeg_read_scanlines(&dec.d, rows, 1); }));
  // Only one of the 32 rows has been read, so finishing must fail with the code checked below
  // instead of quietly dropping the rest.
  EXPECT_FALSE(dec.Run([&] { jpeg_finish_decompress(&dec.d); }));
  EXPECT_EQ(dec.trap.code, ERR_TOO_FEW_SCANLINES);
  // Abort in the middle of the image; the object reads the next image.
  jpeg_abort_decompress(&dec.d);
  EXPECT_EQ(dec.d.state, state_decompress_created);
  // The first pass left the source partway through the stream, so it is set again to begin at the
  // first byte.
  dec.MemorySource(stream);
  Decoded again;
  // The whole second decode runs under one trap, so an error in any of the four calls ends the
  // sequence and is reported with its message.
  ASSERT_TRUE(dec.Run([&] {
    jpeg_read_header(&dec.d, 1);
    jpeg_start_decompress(&dec.d);
    ReadAllRows(&dec.d, 0, &again);
    jpeg_finish_decompress(&dec.d);
  })) << dec.trap.message;
  // Compared with a separate decode of the same stream, so anything carried over from the aborted
  // image would show up as a difference.
  EXPECT_TRUE(again.pixels == Decode(stream).pixels);
}

}  // namespace
