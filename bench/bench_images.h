// The benchmarks' test image and the library's compression of it.
#ifndef DCTCODEC_BENCH_BENCH_IMAGES_H
#define DCTCODEC_BENCH_BENCH_IMAGES_H

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "dctcodec.h"

namespace bench {

// The JPEG benches take one optional argument, --short. Sets short_run and
// returns true, or prints the usage line and returns false on anything else
// (the caller exits with status 2).
inline bool ParseShortOption(int argc, char **argv, bool &short_run) {
  short_run = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--short") != 0) {
      std::fprintf(stderr, "usage: %s [--short]\n", argv[0]);
      return false;
    }
    short_run = true;
  }
  return true;
}

// Photograph-like content: smooth lighting over large shapes, edges,
// mid-frequency texture and sensor-like noise.
inline std::vector<unsigned char> PhotoLikeImage(int w, int h) {
  std::vector<unsigned char> rgb(static_cast<size_t>(w) * h * 3);
  std::mt19937 random(2024);
  std::normal_distribution<double> noise(0.0, 3.0);
  // Coarse value-noise lattice for texture.
  const int cell = 24;
  const int lw = w / cell + 2, lh = h / cell + 2;
  std::vector<double> lattice(static_cast<size_t>(lw) * lh);
  for (double &v : lattice) v = std::uniform_real_distribution<double>(-1, 1)(random);
  auto value_noise = [&](double x, double y) {
    const int xi = static_cast<int>(x), yi = static_cast<int>(y);
    const double fx = x - xi, fy = y - yi;
    const double sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
    auto at = [&](int i, int j) { return lattice[static_cast<size_t>(j) * lw + i]; };
    const double a = at(xi, yi) + (at(xi + 1, yi) - at(xi, yi)) * sx;
    const double b = at(xi, yi + 1) + (at(xi + 1, yi + 1) - at(xi, yi + 1)) * sx;
    return a + (b - a) * sy;
  };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double u = static_cast<double>(x) / w, v = static_cast<double>(y) / h;
      // Sky-to-ground lighting and a few objects with hard edges.
      double r = 180 - 90 * v, g = 190 - 70 * v, b = 230 - 150 * v;
      const double dx = u - 0.35, dy = v - 0.55;
      if (dx * dx + dy * dy < 0.04) {
        r = 200 - 120 * (dx + dy);
        g = 80 + 60 * dy;
        b = 40;
      }
      if (u > 0.6 && v > 0.3 && u < 0.9 && v < 0.8) {
        r = 60 + 40 * u;
        g = 120 + 50 * v;
        b = 70;
      }
      const double t = value_noise(x / static_cast<double>(cell), y / static_cast<double>(cell));
      const double fine = std::sin(x * 0.9 + std::sin(y * 0.3) * 2) * 6;
      const double common = 22 * t + fine;
      const double values[3] = {r + common + noise(random), g + common * 0.9 + noise(random),
                                b + common * 0.8 + noise(random)};
      for (int c = 0; c < 3; ++c)
        rgb[(static_cast<size_t>(y) * w + x) * 3 + c] =
            static_cast<unsigned char>(std::lround(std::clamp(values[c], 0.0, 255.0)));
    }
  return rgb;
}

// Entropy coding of the bench streams; the progressive ones use the standard
// script (jpeg_simple_progression).
enum class Coding { huffman, huffman_progressive, arithmetic, arithmetic_progressive };

inline std::vector<unsigned char> CompressDctcodec(const std::vector<unsigned char> &rgb, int w, int h,
                                            jpeg_dct_method method, bool optimize,
                                            Coding coding = Coding::huffman) {
  jpeg_error_manager errors;
  jpeg_compress_object object;
  object.error_manager = jpeg_std_error(&errors);
  jpeg_create_compress(&object);
  unsigned char *buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&object, &buffer, &size);
  object.image_columns = static_cast<uint32_t>(w);
  object.image_rows = static_cast<uint32_t>(h);
  object.input_channels = 3;
  object.input_colorspace = colorspace_rgb;
  jpeg_set_defaults(&object);  // YCbCr 4:2:0
  jpeg_set_quality(&object, 75, 1);
  object.dct_algorithm = method;
  object.optimize_huffman = optimize;
  object.arithmetic_coding =
      coding == Coding::arithmetic || coding == Coding::arithmetic_progressive;
  if (coding == Coding::huffman_progressive || coding == Coding::arithmetic_progressive)
    jpeg_simple_progression(&object);
  jpeg_start_compress(&object, 1);
  std::vector<jpeg_sample_row> rows(static_cast<size_t>(h));
  for (int y = 0; y < h; ++y)
    rows[static_cast<size_t>(y)] = const_cast<unsigned char *>(&rgb[static_cast<size_t>(y) * w * 3]);
  uint32_t done = 0;
  while (done < static_cast<uint32_t>(h))
    done += jpeg_write_scanlines(&object, &rows[done], std::min<uint32_t>(16, h - done));
  jpeg_finish_compress(&object);
  std::vector<unsigned char> stream(buffer, buffer + size);
  jpeg_destroy_compress(&object);
  std::free(buffer);
  return stream;
}

// The standard progressive script at quality 75, 4:2:0, accurate DCT;
// progressive Huffman tables are always optimised.
inline std::vector<unsigned char> CompressProgressive(const std::vector<unsigned char> &rgb, int w,
                                                      int h) {
  return CompressDctcodec(rgb, w, h, dct_islow, false, Coding::huffman_progressive);
}

}  // namespace bench

#endif  // DCTCODEC_BENCH_BENCH_IMAGES_H
