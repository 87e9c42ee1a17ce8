// Transcoding speed of libdctcodec on the compression bench's 2048 x 2048
// photograph-like image (quality 75, 4:2:0, standard Huffman tables): the
// coefficients read with jpeg_read_coefficients and written again in each
// output mode, beside a full decode to RGB plus a re-encode at quality 75 in
// the same mode with this library, in the same run. Speeds are in image
// megapixels per second, best of several runs; the ratio is transcoding over
// decode plus re-encode. A mode whose encoder this build lacks is reported
// as such (the compressor refuses it).
//
//   jpeg_transcode_bench [--short]     (--short: 512 x 512, fewer repetitions)
#include <algorithm>
#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench_images.h"
#include "dctcodec.h"

namespace {

struct Mode {
  const char *name;
  bool progressive, arithmetic, optimize;
  int restart_rows;
};

struct Trap {
  jpeg_error_manager errors;  // first: the objects' error_manager points here
  std::jmp_buf jump;
  char message[jpeg_message_buffer_size];
};

void ErrorExit(jpeg_common_object *object) {
  Trap *trap = reinterpret_cast<Trap *>(object->error_manager);
  object->error_manager->format_message(object, trap->message);
  std::longjmp(trap->jump, 1);
}

void InitTrap(Trap *trap) {
  jpeg_std_error(&trap->errors);
  trap->errors.error_exit = ErrorExit;
  trap->message[0] = '\0';
}

void ApplyMode(jpeg_compress_object *c, const Mode &m) {
  c->arithmetic_coding = m.arithmetic;
  c->optimize_huffman = m.optimize;
  c->restart_rows = m.restart_rows;
  if (m.progressive) jpeg_simple_progression(c);
}

// The stream's coefficients written again in mode m; its size, or 0 with
// trap->message on an error.
unsigned long Transcode(const std::vector<unsigned char> &stream, const Mode &m, Trap *trap) {
  jpeg_decompress_object d;
  jpeg_compress_object c;
  std::memset(&d, 0, sizeof d);
  std::memset(&c, 0, sizeof c);
  d.error_manager = &trap->errors;
  c.error_manager = &trap->errors;
  unsigned char *buffer = nullptr;
  unsigned long size = 0;
  unsigned long result = 0;
  if (setjmp(trap->jump) == 0) {
    jpeg_create_decompress(&d);
    jpeg_create_compress(&c);
    jpeg_mem_src(&d, stream.data(), static_cast<unsigned long>(stream.size()));
    jpeg_read_header(&d, 1);
    jpeg_virt_barray **arrays = jpeg_read_coefficients(&d);
    jpeg_mem_dest(&c, &buffer, &size);
    jpeg_copy_critical_parameters(&d, &c);
    ApplyMode(&c, m);
    jpeg_write_coefficients(&c, arrays);
    jpeg_finish_compress(&c);
    jpeg_finish_decompress(&d);
    result = size;
  }
  jpeg_destroy_compress(&c);
  jpeg_destroy_decompress(&d);
  std::free(buffer);
  return result;
}

// The host's rows, outside every frame that error_exit leaves.
struct Image {
  std::vector<unsigned char> pixels;
  std::vector<jpeg_sample_row> rows;
};

// A full decode to RGB and a compression of the pixels at quality 75 in mode
// m; the new stream's size, or 0 with trap->message on an error.
unsigned long Recompress(const std::vector<unsigned char> &stream, const Mode &m, Trap *trap,
                         Image *image) {
  jpeg_decompress_object d;
  jpeg_compress_object c;
  std::memset(&d, 0, sizeof d);
  std::memset(&c, 0, sizeof c);
  d.error_manager = &trap->errors;
  c.error_manager = &trap->errors;
  unsigned char *buffer = nullptr;
  unsigned long size = 0;
  unsigned long result = 0;
  if (setjmp(trap->jump) == 0) {
    jpeg_create_decompress(&d);
    jpeg_create_compress(&c);
    jpeg_mem_src(&d, stream.data(), static_cast<unsigned long>(stream.size()));
    jpeg_read_header(&d, 1);
    d.output_colorspace = colorspace_rgb;
    jpeg_start_decompress(&d);
    const size_t stride = static_cast<size_t>(d.output_columns) * 3;
    image->pixels.resize(stride * d.output_rows);
    image->rows.resize(d.output_rows);
    for (uint32_t y = 0; y < d.output_rows; ++y) image->rows[y] = &image->pixels[y * stride];
    while (d.scanlines_transferred < d.output_rows)
      jpeg_read_scanlines(&d, &image->rows[d.scanlines_transferred],
                          d.output_rows - d.scanlines_transferred);
    jpeg_finish_decompress(&d);

    jpeg_mem_dest(&c, &buffer, &size);
    c.image_columns = d.output_columns;
    c.image_rows = d.output_rows;
    c.input_channels = 3;
    c.input_colorspace = colorspace_rgb;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 75, 1);
    ApplyMode(&c, m);
    jpeg_start_compress(&c, 1);
    while (c.scanlines_transferred < c.image_rows)
      jpeg_write_scanlines(&c, &image->rows[c.scanlines_transferred],
                           c.image_rows - c.scanlines_transferred);
    jpeg_finish_compress(&c);
    result = size;
  }
  jpeg_destroy_compress(&c);
  jpeg_destroy_decompress(&d);
  std::free(buffer);
  return result;
}

// Best time of the repetitions, or a negative value when run failed.
template <typename Run>
double BestSeconds(int repetitions, unsigned long *bytes, Run run) {
  double best = 1e30;
  for (int i = 0; i < repetitions; ++i) {
    const auto start = std::chrono::steady_clock::now();
    *bytes = run();
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    if (*bytes == 0) return -1;
    best = std::min(best, elapsed.count());
  }
  return best;
}

}  // namespace

int main(int argc, char **argv) {
  bool short_run = false;
  if (!bench::ParseShortOption(argc, argv, short_run)) return 2;
  const int w = short_run ? 512 : 2048, h = w;
  const int repetitions = short_run ? 2 : 5;
  const std::vector<unsigned char> source =
      bench::CompressDctcodec(bench::PhotoLikeImage(w, h), w, h, dct_islow, false);
  const double megapixels = static_cast<double>(w) * h / 1e6;

  const Mode modes[] = {{"progressive", true, false, false, 0},
                        {"arithmetic", false, true, false, 0},
                        {"sequential, optimised tables", false, false, true, 0},
                        {"sequential, restart every row", false, false, false, 1}};
  std::printf("JPEG transcoding, %d x %d photograph-like image (q75, 4:2:0, %zu bytes), best of %d\n",
              w, h, source.size(), repetitions);
  std::printf("%-31s %14s %11s %20s %9s\n", "output", "transcode MP/s", "bytes",
              "decode+encode MP/s", "ratio");
  Trap trap;
  InitTrap(&trap);
  Image image;
  for (const Mode &m : modes) {
    unsigned long bytes = 0, recompressed = 0;
    const double transcode = BestSeconds(repetitions, &bytes, [&] { return Transcode(source, m, &trap); });
    if (transcode < 0) {
      std::printf("%-31s not in this build: %s\n", m.name, trap.message);
      continue;
    }
    const double peer =
        BestSeconds(repetitions, &recompressed, [&] { return Recompress(source, m, &trap, &image); });
    if (peer < 0) {
      std::printf("%-31s %14.1f %11lu %20s  (%s)\n", m.name, megapixels / transcode, bytes, "-",
                  trap.message);
      continue;
    }
    std::printf("%-31s %14.1f %11lu %20.1f %9.2f\n", m.name, megapixels / transcode, bytes,
                megapixels / peer, peer / transcode);
  }
  return 0;
}
