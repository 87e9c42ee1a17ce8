// Decompression speed of libdctcodec on the compression bench's 2048 x 2048
// photograph-like image, compressed by libdctcodec at quality 75 with 4:2:0
// sampling and the standard Huffman tables, beside stb_image decoding the
// same stream to RGB in the same run. Speeds are in source megapixels per
// second (a scaled decode counts the full image), best of several runs.
// Before timing, the bench checks that both decoders agree: the PSNR between
// our grayscale output and stb_image's one-channel output must reach 40 dB.
//
// Colour-quantized decoding (256 colours: the one-pass grid with ordered or
// Floyd-Steinberg dithering, and the two-pass fitted colormap) is timed in
// the same run, beside plain RGB decoding.
//
//   jpeg_decompress_bench [--short]     (--short: 512 x 512, fewer repetitions)
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench_images.h"
#include "dctcodec.h"

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_JPEG
#include <stb/stb_image.h>

namespace {

struct Options {
  const char *name;
  jpeg_colorspace output;
  jpeg_dct_method method;
  unsigned scale_numerator;  // over 8
  bool upscale_by_idct;
  double target;  // speed ratio to stb_image that the decoder aims at, 0 none
  bool quantize = false;  // to 256 colours
  jpeg_dither_mode dither = dither_off;
  bool two_pass = false;
};

// Decodes stream into pixels (resized to fit); returns the output size.
void Decode(const std::vector<unsigned char> &stream, const Options &o,
            std::vector<unsigned char> *pixels, uint32_t *width, uint32_t *height) {
  jpeg_error_manager errors;
  jpeg_decompress_object object;
  object.error_manager = jpeg_std_error(&errors);
  jpeg_create_decompress(&object);
  jpeg_mem_src(&object, stream.data(), static_cast<unsigned long>(stream.size()));
  jpeg_read_header(&object, 1);
  object.output_colorspace = o.output;
  object.dct_algorithm = o.method;
  object.scale_numerator = o.scale_numerator;
  object.scale_denominator = 8;
  object.upscale_by_idct = o.upscale_by_idct;
  object.quantize_output = o.quantize;
  object.desired_colors = 256;
  object.dither_kind = o.dither;
  object.prefer_two_pass = o.two_pass;
  jpeg_start_decompress(&object);
  const size_t stride = static_cast<size_t>(object.output_columns) * object.output_channels;
  pixels->resize(stride * object.output_rows);
  const uint32_t batch = static_cast<uint32_t>(std::max(object.suggested_row_batch, 1));
  jpeg_sample_row rows[16];
  while (object.scanlines_transferred < object.output_rows) {
    const uint32_t first = object.scanlines_transferred;
    const uint32_t count = std::min<uint32_t>(batch, object.output_rows - first);
    for (uint32_t i = 0; i < count; ++i) rows[i] = pixels->data() + (first + i) * stride;
    jpeg_read_scanlines(&object, rows, count);
  }
  *width = object.output_columns;
  *height = object.output_rows;
  jpeg_finish_decompress(&object);
  jpeg_destroy_decompress(&object);
}

// Entropy decoding alone: every coefficient into the whole-image arrays;
// returns a sum of DC values so that nothing is optimised away.
long ReadCoefficients(const std::vector<unsigned char> &stream) {
  jpeg_error_manager errors;
  jpeg_decompress_object object;
  object.error_manager = jpeg_std_error(&errors);
  jpeg_create_decompress(&object);
  jpeg_mem_src(&object, stream.data(), static_cast<unsigned long>(stream.size()));
  jpeg_read_header(&object, 1);
  jpeg_virt_barray **arrays = jpeg_read_coefficients(&object);
  long sum = 0;
  jpeg_block_array row = object.memory_manager->access_virt_barray(
      reinterpret_cast<jpeg_common_object *>(&object), arrays[0], 0, 1, 0);
  for (uint32_t c = 0; c < object.components[0].block_columns; ++c) sum += row[0][c][0];
  jpeg_finish_decompress(&object);
  jpeg_destroy_decompress(&object);
  return sum;
}

template <typename Run>
double BestSeconds(int repetitions, Run run) {
  double best = 1e30;
  for (int i = 0; i < repetitions; ++i) {
    const auto start = std::chrono::steady_clock::now();
    run();
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    best = std::min(best, elapsed.count());
  }
  return best;
}

double Psnr(const unsigned char *a, const unsigned char *b, size_t count) {
  double sum = 0;
  for (size_t i = 0; i < count; ++i) {
    const double d = static_cast<double>(a[i]) - b[i];
    sum += d * d;
  }
  if (sum == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 * static_cast<double>(count) / sum);
}

}  // namespace

int main(int argc, char **argv) {
  bool short_run = false;
  if (!bench::ParseShortOption(argc, argv, short_run)) return 2;
  const int w = short_run ? 512 : 2048, h = w;
  const int repetitions = short_run ? 2 : 7;
  const std::vector<unsigned char> stream = bench::CompressDctcodec(bench::PhotoLikeImage(w, h), w, h, dct_islow, false);
  const double megapixels = static_cast<double>(w) * h / 1e6;

  // Both decoders must see the same image before either is timed.
  int sw = 0, sh = 0, sn = 0;
  unsigned char *stb_gray =
      stbi_load_from_memory(stream.data(), static_cast<int>(stream.size()), &sw, &sh, &sn, 1);
  if (stb_gray == nullptr || sw != w || sh != h) {
    std::fprintf(stderr, "stb_image cannot read the bench stream\n");
    return 1;
  }
  std::vector<unsigned char> ours;
  uint32_t ow = 0, oh = 0;
  Decode(stream, {"gray", colorspace_grayscale, dct_islow, 8, true, 0}, &ours, &ow, &oh);
  const double agreement = Psnr(ours.data(), stb_gray, static_cast<size_t>(w) * h);
  stbi_image_free(stb_gray);
  std::printf("JPEG decompression, %d x %d photograph-like image, quality 75, 4:2:0, %zu bytes, "
              "best of %d\n",
              w, h, stream.size(), repetitions);
  std::printf("agreement with stb_image (one channel): %.2f dB\n", agreement);
  if (ow != static_cast<uint32_t>(w) || oh != static_cast<uint32_t>(h) || agreement < 40) {
    std::fprintf(stderr, "our decode differs from stb_image's\n");
    return 1;
  }

  const double stb = BestSeconds(repetitions, [&] {
    int x = 0, y = 0, n = 0;
    unsigned char *rgb =
        stbi_load_from_memory(stream.data(), static_cast<int>(stream.size()), &x, &y, &n, 3);
    stbi_image_free(rgb);
  });
  std::printf("%-38s %9s %12s %8s\n", "decoder (to RGB)", "MP/s", "speed x stb", "target");
  std::printf("%-38s %9.1f %12s %8s\n", "stb_image", megapixels / stb, "1.00", "");
  const Options variants[] = {
      {"dctcodec islow", colorspace_rgb, dct_islow, 8, true, 1.5},
      {"dctcodec ifast", colorspace_rgb, dct_ifast, 8, true, 1.6},
      {"dctcodec islow, scale 1/2", colorspace_rgb, dct_islow, 4, true, 3.0},
      {"dctcodec islow, scale 1/4", colorspace_rgb, dct_islow, 2, true, 4.0},
      {"dctcodec islow, upscale_by_idct off", colorspace_rgb, dct_islow, 8, false, 0},
      {"dctcodec 1-pass 256, no dither", colorspace_rgb, dct_islow, 8, true, 0, true, dither_off},
      {"dctcodec 1-pass 256, ordered dither", colorspace_rgb, dct_islow, 8, true, 0, true,
       dither_pattern},
      {"dctcodec 1-pass 256, Floyd-Steinberg", colorspace_rgb, dct_islow, 8, true, 0, true,
       dither_error_diffusion},
      {"dctcodec 2-pass 256, no dither", colorspace_rgb, dct_islow, 8, true, 0, true, dither_off,
       true},
      {"dctcodec 2-pass 256, Floyd-Steinberg", colorspace_rgb, dct_islow, 8, true, 0, true,
       dither_error_diffusion, true},
  };
  for (const Options &o : variants) {
    std::vector<unsigned char> pixels;
    uint32_t x = 0, y = 0;
    const double seconds = BestSeconds(repetitions, [&] { Decode(stream, o, &pixels, &x, &y); });
    char target[16] = "";
    if (o.target > 0) std::snprintf(target, sizeof target, ">= %.1f", o.target);
    std::printf("%-38s %9.1f %12.2f %8s\n", o.name, megapixels / seconds, stb / seconds, target);
  }
  volatile long sink = 0;
  const double entropy = BestSeconds(repetitions, [&] { sink = sink + ReadCoefficients(stream); });
  std::printf("%-38s %9.1f %12.2f %8s\n", "dctcodec jpeg_read_coefficients", megapixels / entropy,
              stb / entropy, "");

  // The standard progressive script on the same pixels, both decoders on
  // that stream.
  const std::vector<unsigned char> progressive =
      bench::CompressProgressive(bench::PhotoLikeImage(w, h), w, h);
  const double stb_progressive = BestSeconds(repetitions, [&] {
    int x = 0, y = 0, n = 0;
    unsigned char *rgb = stbi_load_from_memory(progressive.data(),
                                               static_cast<int>(progressive.size()), &x, &y, &n, 3);
    stbi_image_free(rgb);
  });
  std::vector<unsigned char> pixels;
  uint32_t x = 0, y = 0;
  const double ours_progressive = BestSeconds(repetitions, [&] {
    Decode(progressive, {"", colorspace_rgb, dct_islow, 8, true, 0}, &pixels, &x, &y);
  });
  std::printf("progressive stream (standard script), %zu bytes\n", progressive.size());
  std::printf("%-38s %9.1f %12s %8s\n", "stb_image, progressive", megapixels / stb_progressive,
              "1.00", "");
  std::printf("%-38s %9.1f %12.2f %8s\n", "dctcodec islow, progressive",
              megapixels / ours_progressive, stb_progressive / ours_progressive, ">= 1.2");
  // Arithmetic-coded streams of the same pixels (no peer reads them): our
  // decode against stb_image on the Huffman stream above.
  const std::vector<unsigned char> image = bench::PhotoLikeImage(w, h);
  const struct {
    const char *name;
    bench::Coding coding;
    double target;
  } arithmetic[] = {{"dctcodec islow, arithmetic", bench::Coding::arithmetic, 0.6},
                    {"dctcodec islow, arithmetic progr.", bench::Coding::arithmetic_progressive, 0.5}};
  for (const auto &a : arithmetic) {
    const std::vector<unsigned char> coded =
        bench::CompressDctcodec(image, w, h, dct_islow, false, a.coding);
    std::vector<unsigned char> pixels;
    uint32_t x = 0, y = 0;
    const Options o = {a.name, colorspace_rgb, dct_islow, 8, true, a.target};
    const double seconds = BestSeconds(repetitions, [&] { Decode(coded, o, &pixels, &x, &y); });
    char target[16] = "";
    std::snprintf(target, sizeof target, ">= %.1f", a.target);
    std::printf("%-38s %9.1f %12.2f %8s\n", a.name, megapixels / seconds, stb / seconds, target);
  }
  return 0;
}
