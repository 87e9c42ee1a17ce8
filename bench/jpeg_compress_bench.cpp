// Compression speed of libdctcodec on a 2048 x 2048 photograph-like RGB image
// at quality 75 with 4:2:0 sampling, accurate and fast integer DCTs, standard
// and optimised Huffman tables, and the standard progressive script (accurate
// DCT), beside stb_image_write's JPEG writer on the
// same pixels in the same run. Prints megapixels per second, stream sizes,
// the PSNR of each stream decoded by stb_image (the arithmetic-coded ones,
// which stb_image cannot read, decoded by this library instead), the ratios
// to stb, and the FNV-1a hash of each stream (so that unchanged output can be
// seen).
//
//   jpeg_compress_bench [--short]     (--short: 512 x 512, fewer repetitions)
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "bench_images.h"
#include "dctcodec.h"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_JPEG
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

namespace {

using bench::CompressDctcodec;
using bench::CompressProgressive;
using bench::PhotoLikeImage;

struct Result {
  double seconds = 1e30;  // best of the repetitions
  size_t bytes = 0;
  double psnr = 0;
  uint64_t hash = 0;  // FNV-1a of the stream
};

uint64_t Fnv1a(const std::vector<unsigned char> &bytes) {
  uint64_t h = 14695981039346656037ull;
  for (unsigned char b : bytes) h = (h ^ b) * 1099511628211ull;
  return h;
}

// The stream decoded to RGB by this library, with the decoder's defaults
// (accurate DCT).
std::vector<unsigned char> DecodeDctcodec(const std::vector<unsigned char> &stream) {
  jpeg_error_manager errors;
  jpeg_decompress_object object;
  object.error_manager = jpeg_std_error(&errors);
  jpeg_create_decompress(&object);
  jpeg_mem_src(&object, stream.data(), static_cast<unsigned long>(stream.size()));
  jpeg_read_header(&object, 1);
  object.output_colorspace = colorspace_rgb;
  jpeg_start_decompress(&object);
  const size_t stride = static_cast<size_t>(object.output_columns) * object.output_channels;
  std::vector<unsigned char> rgb(stride * object.output_rows);
  while (object.scanlines_transferred < object.output_rows) {
    jpeg_sample_row row = &rgb[object.scanlines_transferred * stride];
    jpeg_read_scanlines(&object, &row, 1);
  }
  jpeg_finish_decompress(&object);
  jpeg_destroy_decompress(&object);
  return rgb;
}

// The stream decoded to RGB by stb_image (empty when it cannot read it).
std::vector<unsigned char> DecodeStb(const std::vector<unsigned char> &stream) {
  int w = 0, h = 0, n = 0;
  unsigned char *decoded =
      stbi_load_from_memory(stream.data(), static_cast<int>(stream.size()), &w, &h, &n, 3);
  if (decoded == nullptr) return {};
  std::vector<unsigned char> rgb(decoded, decoded + static_cast<size_t>(w) * h * 3);
  stbi_image_free(decoded);
  return rgb;
}

// -1 when the decoded image is missing or of another size.
double Psnr(const std::vector<unsigned char> &a, const std::vector<unsigned char> &b) {
  if (a.size() != b.size()) return -1;
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    const double d = static_cast<double>(a[i]) - b[i];
    sum += d * d;
  }
  if (sum == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 * static_cast<double>(a.size()) / sum);
}

void AppendBytes(void *context, void *data, int size) {
  auto *out = static_cast<std::vector<unsigned char> *>(context);
  const unsigned char *bytes = static_cast<const unsigned char *>(data);
  out->insert(out->end(), bytes, bytes + size);
}

std::vector<unsigned char> CompressStb(const std::vector<unsigned char> &rgb, int w, int h) {
  std::vector<unsigned char> stream;
  stbi_write_jpg_to_func(AppendBytes, &stream, w, h, 3, rgb.data(), 75);
  return stream;
}

// decoder: how the PSNR is measured (stb_image, or this library for streams
// that stb_image cannot read).
enum class Decoder { stb, dctcodec };

template <typename Run>
Result Measure(int repetitions, const std::vector<unsigned char> &rgb, Run run,
               Decoder decoder = Decoder::stb) {
  Result result;
  std::vector<unsigned char> stream;
  for (int i = 0; i < repetitions; ++i) {
    const auto start = std::chrono::steady_clock::now();
    stream = run();
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    result.seconds = std::min(result.seconds, elapsed.count());
  }
  result.bytes = stream.size();
  result.psnr = Psnr(rgb, decoder == Decoder::stb ? DecodeStb(stream) : DecodeDctcodec(stream));
  result.hash = Fnv1a(stream);
  return result;
}

}  // namespace

int main(int argc, char **argv) {
  bool short_run = false;
  if (!bench::ParseShortOption(argc, argv, short_run)) return 2;
  const int w = short_run ? 512 : 2048, h = w;
  const int repetitions = short_run ? 2 : 5;
  const std::vector<unsigned char> rgb = PhotoLikeImage(w, h);
  const double megapixels = static_cast<double>(w) * h / 1e6;

  const Result stb = Measure(repetitions, rgb, [&] { return CompressStb(rgb, w, h); });
  struct Variant {
    const char *name;
    jpeg_dct_method method;
    bool optimize;
    bench::Coding coding;
    double target;  // speed ratio to stb_image_write aimed at, 0 none
  } const variants[] = {
      {"dctcodec islow, standard tables", dct_islow, false, bench::Coding::huffman, 2.0},
      {"dctcodec islow, optimised tables", dct_islow, true, bench::Coding::huffman, 1.7},
      {"dctcodec ifast, standard tables", dct_ifast, false, bench::Coding::huffman, 2.2},
      {"dctcodec ifast, optimised tables", dct_ifast, true, bench::Coding::huffman, 0},
      {"dctcodec islow, arithmetic", dct_islow, false, bench::Coding::arithmetic, 1.0},
      {"dctcodec islow, arithmetic progr.", dct_islow, false,
       bench::Coding::arithmetic_progressive, 0.75}};
  size_t optimised_bytes = 0;  // our optimised sequential Huffman stream (islow)
  std::printf("JPEG compression, %d x %d RGB photograph-like image, quality 75, 4:2:0, best of %d\n",
              w, h, repetitions);
  std::printf("%-34s %9s %11s %9s %12s %8s %12s %10s  %s\n", "encoder", "MP/s", "bytes",
              "PSNR dB", "speed x stb", "target", "size / stb", "size / opt", "FNV-1a");
  std::printf("%-34s %9.1f %11zu %9.2f %12s %8s %12s %10s  %016llx\n",
              "stb_image_write (4:2:0 at q75)", megapixels / stb.seconds, stb.bytes, stb.psnr,
              "1.00", "", "1.000", "", static_cast<unsigned long long>(stb.hash));
  for (const Variant &v : variants) {
    // stb_image decodes no arithmetic-coded stream: this library decodes those.
    const Result r = Measure(
        repetitions, rgb,
        [&] { return CompressDctcodec(rgb, w, h, v.method, v.optimize, v.coding); },
        v.coding == bench::Coding::huffman ? Decoder::stb : Decoder::dctcodec);
    if (v.method == dct_islow && v.optimize) optimised_bytes = r.bytes;
    char target[16] = "";
    if (v.target > 0) std::snprintf(target, sizeof target, ">= %.2f", v.target);
    char to_optimised[16] = "";
    if (optimised_bytes > 0 && v.coding != bench::Coding::huffman)
      std::snprintf(to_optimised, sizeof to_optimised, "%.3f",
                    static_cast<double>(r.bytes) / static_cast<double>(optimised_bytes));
    std::printf("%-34s %9.1f %11zu %9.2f %12.2f %8s %12.3f %10s  %016llx\n", v.name,
                megapixels / r.seconds, r.bytes, r.psnr, stb.seconds / r.seconds, target,
                static_cast<double>(r.bytes) / static_cast<double>(stb.bytes), to_optimised,
                static_cast<unsigned long long>(r.hash));
  }
  const Result progressive = Measure(repetitions, rgb, [&] { return CompressProgressive(rgb, w, h); });
  std::printf("%-34s %9.1f %11zu %9.2f %12.2f %8s %12.3f %10s  %016llx\n",
              "dctcodec islow, progressive", megapixels / progressive.seconds, progressive.bytes,
              progressive.psnr, stb.seconds / progressive.seconds, "",
              static_cast<double>(progressive.bytes) / static_cast<double>(stb.bytes), "",
              static_cast<unsigned long long>(progressive.hash));
  std::printf("progressive size / optimised sequential size: %.3f\n",
              static_cast<double>(progressive.bytes) / static_cast<double>(optimised_bytes));
  // The two decoders side by side on one stream, so that the rows decoded by
  // different ones can be compared.
  const std::vector<unsigned char> standard = CompressDctcodec(rgb, w, h, dct_islow, false);
  std::printf("PSNR of each stream as decoded by stb_image; of the arithmetic-coded ones, which "
              "stb_image cannot read, as decoded by this library (on the islow standard-table "
              "stream: stb_image %.2f dB, this library %.2f dB)\n",
              Psnr(rgb, DecodeStb(standard)), Psnr(rgb, DecodeDctcodec(standard)));
  return 0;
}
