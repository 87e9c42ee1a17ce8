// Decompression speed of libdctcodec on the 2048 x 2048 photograph-like
// image compressed by the library at quality 75 with 4:2:0 sampling:
// jpeg_read_coefficients (entropy decoding into the whole-image arrays), in
// megabytes of stream and megapixels per second, beside stb_image's whole
// decode of the same stream in the same run.
//
//   jpeg_decompress_bench [--short]   (--short: 512 x 512, fewer repetitions)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench_images.h"
#include "dctcodec.h"

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_JPEG
#include <stb/stb_image.h>

namespace {

// Reads every coefficient of the stream; returns the sum of the DC values
// so that nothing is optimised away.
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
double Best(int repetitions, Run run) {
  double best = 1e30;
  for (int i = 0; i < repetitions; ++i) {
    const auto start = std::chrono::steady_clock::now();
    run();
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    best = std::min(best, elapsed.count());
  }
  return best;
}

}  // namespace

int main(int argc, char **argv) {
  const bool short_run = argc > 1 && std::strcmp(argv[1], "--short") == 0;
  const int w = short_run ? 512 : 2048, h = w;
  const int repetitions = short_run ? 3 : 10;
  const std::vector<unsigned char> rgb = bench::PhotoLikeImage(w, h);
  const double megapixels = static_cast<double>(w) * h / 1e6;
  std::printf("JPEG decompression, %d x %d photograph-like image, quality 75, 4:2:0, best of %d\n",
              w, h, repetitions);
  std::printf("%-40s %10s %9s %9s\n", "stream and decoder", "bytes", "MB/s", "MP/s");
  for (bool optimize : {false, true}) {
    const std::vector<unsigned char> stream =
        bench::CompressDctcodec(rgb, w, h, dct_islow, optimize);
    const double megabytes = static_cast<double>(stream.size()) / 1e6;
    volatile long sink = 0;
    const double ours = Best(repetitions, [&] { sink = sink + ReadCoefficients(stream); });
    const double stb = Best(repetitions, [&] {
      int sw = 0, sh = 0, n = 0;
      unsigned char *pixels =
          stbi_load_from_memory(stream.data(), static_cast<int>(stream.size()), &sw, &sh, &n, 3);
      sink = sink + pixels[0];
      stbi_image_free(pixels);
    });
    const char *tables = optimize ? "optimised tables" : "standard tables";
    std::printf("%-24s %-15s %10zu %9.1f %9.1f\n", "jpeg_read_coefficients", tables, stream.size(),
                megabytes / ours, megapixels / ours);
    std::printf("%-24s %-15s %10zu %9.1f %9.1f\n", "stb_image (whole decode)", tables,
                stream.size(), megabytes / stb, megapixels / stb);
  }
  return 0;
}
