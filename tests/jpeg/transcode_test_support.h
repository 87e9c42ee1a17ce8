// Test support for lossless transcoding: the output modes, a pair of a
// decompression object that has read a stream's coefficients and a
// compression object that writes them again, and the comparison of real and
// padding blocks read back from the output.
//
//   Transcoder t(source);
//   ASSERT_TRUE(t.read && t.Copy() && t.Apply(kModes[0])) << t.trap.message;
//   if (!t.Write()) ...                       // t.trap.code, t.trap.message
//   const CoefficientRead out = ReadCoefficients(t.Output());
//   EXPECT_EQ(RealBlockDifference(out.planes, in.planes, t.geometry), "");
#ifndef DCTCODEC_TESTS_JPEG_TRANSCODE_TEST_SUPPORT_H
#define DCTCODEC_TESTS_JPEG_TRANSCODE_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "module_test_support.h"
#include "stream_writer.h"

// What the host asks of the output after jpeg_copy_critical_parameters.
struct OutputMode {
  const char *name;
  bool progressive;  // jpeg_simple_progression
  bool arithmetic;
  bool optimize;
  uint32_t restart_interval;  // MCUs
  int restart_rows;           // MCU rows (overrides the interval)
};

inline const std::vector<OutputMode> &Modes() {
  static const std::vector<OutputMode> modes = {
      {"Sequential", false, false, false, 0, 0},
      {"SequentialRestarts", false, false, false, 3, 0},
      {"Optimized", false, false, true, 0, 0},
      {"OptimizedRestartRows", false, false, true, 0, 1},
      {"Progressive", true, false, false, 0, 0},
      {"ProgressiveRestarts", true, false, false, 2, 0},
      {"Arithmetic", false, true, false, 0, 0},
      {"ArithmeticRestartRows", false, true, false, 0, 1},
      {"ArithmeticProgressive", true, true, false, 0, 0},
  };
  return modes;
}

// Real blocks per component, and the sampling that shapes the MCUs.
struct BlockGeometry {
  std::vector<uint32_t> rows, columns;
  std::vector<int> h, v;
};

inline BlockGeometry GeometryOf(const jpeg_decompress_object &d) {
  BlockGeometry g;
  for (int ci = 0; ci < d.component_count; ++ci) {
    g.rows.push_back(d.components[ci].block_rows);
    g.columns.push_back(d.components[ci].block_columns);
    g.h.push_back(d.components[ci].h_sampling);
    g.v.push_back(d.components[ci].v_sampling);
  }
  return g;
}

// The first real block (inside block rows x block columns) where got and want
// differ, as text; "" when all are equal.
inline std::string RealBlockDifference(const std::vector<CoefPlane> &got,
                                       const std::vector<CoefPlane> &want, const BlockGeometry &g) {
  if (got.size() != want.size() || got.size() != g.rows.size())
    return "component count " + std::to_string(got.size()) + " vs " + std::to_string(want.size());
  for (size_t ci = 0; ci < got.size(); ++ci)
    for (uint32_t r = 0; r < g.rows[ci]; ++r)
      for (uint32_t c = 0; c < g.columns[ci]; ++c)
        for (int p = 0; p < 64; ++p)
          if (got[ci].At(r, c, p) != want[ci].At(r, c, p))
            return "component " + std::to_string(ci) + " block " + std::to_string(r) + "," +
                   std::to_string(c) + " position " + std::to_string(p) + ": " +
                   std::to_string(got[ci].At(r, c, p)) + " vs " +
                   std::to_string(want[ci].At(r, c, p));
  return "";
}

// The first padding block of an MCU (beyond the real blocks, inside the
// arrays rounded up to whole MCUs) that is not a dummy: AC zero and the DC
// of the block before it in the MCU's order (rows of h_sampling blocks).
inline std::string PaddingDifference(const std::vector<CoefPlane> &planes, const BlockGeometry &g) {
  for (size_t ci = 0; ci < planes.size(); ++ci) {
    const CoefPlane &plane = planes[ci];
    const uint32_t h = static_cast<uint32_t>(g.h[ci]), v = static_cast<uint32_t>(g.v[ci]);
    for (uint32_t mr = 0; mr < plane.rows / v; ++mr)
      for (uint32_t mc = 0; mc < plane.columns / h; ++mc) {
        int32_t previous_dc = 0;
        for (uint32_t y = 0; y < v; ++y)
          for (uint32_t x = 0; x < h; ++x) {
            const uint32_t r = mr * v + y, c = mc * h + x;
            const std::string where = "component " + std::to_string(ci) + " block " +
                                      std::to_string(r) + "," + std::to_string(c);
            if (r < g.rows[ci] && c < g.columns[ci]) {
              previous_dc = plane.At(r, c, 0);
              continue;
            }
            if (plane.At(r, c, 0) != previous_dc)
              return where + " DC " + std::to_string(plane.At(r, c, 0)) + " vs " +
                     std::to_string(previous_dc);
            for (int p = 1; p < 64; ++p)
              if (plane.At(r, c, p) != 0) return where + " position " + std::to_string(p);
          }
      }
  }
  return "";
}

// A decompression object that has read a stream's coefficients, and a
// compression object with a memory destination to write them again. The
// library calls run under the two objects' own error traps; no frame that an
// error can leave holds anything with a destructor.
struct Transcoder {
  Decoder dec;
  jpeg_virt_barray **arrays = nullptr;
  bool read = false;
  BlockGeometry geometry;
  JpegErrorTrap trap;
  jpeg_compress_object c;
  VectorDestination destination;

  explicit Transcoder(const std::vector<uint8_t> &source, size_t buffer_size = 4096)
      : destination(buffer_size) {
    std::memset(&c, 0, sizeof c);
    c.error_manager = &trap.errors;
    dec.MemorySource(source);
    read = dec.Run([&] {
      if (jpeg_read_header(&dec.d, 1) == input_result_at_scan)
        arrays = jpeg_read_coefficients(&dec.d);
    }) && arrays != nullptr;
    EXPECT_TRUE(read) << dec.trap.message;
    if (read) geometry = GeometryOf(dec.d);
    EXPECT_TRUE(Run([&] { jpeg_create_compress(&c); })) << trap.message;
    c.destination = &destination.pub;
  }
  ~Transcoder() { jpeg_destroy_compress(&c); }
  Transcoder(const Transcoder &) = delete;
  Transcoder &operator=(const Transcoder &) = delete;

  // Runs body; false when the compression object raised an error.
  template <typename Body>
  bool Run(Body body) {
    if (setjmp(trap.jump) == 0) {
      body();
      return true;
    }
    return false;
  }

  bool Copy() { return Run([&] { jpeg_copy_critical_parameters(&dec.d, &c); }); }
  bool Apply(const OutputMode &mode) {
    return Run([&] {
      c.arithmetic_coding = mode.arithmetic;
      c.optimize_huffman = mode.optimize;
      c.restart_interval = mode.restart_interval;
      c.restart_rows = mode.restart_rows;
      if (mode.progressive) jpeg_simple_progression(&c);
    });
  }
  bool Start() { return Run([&] { jpeg_write_coefficients(&c, arrays); }); }
  bool Finish() { return Run([&] { jpeg_finish_compress(&c); }); }
  bool Write() { return Start() && Finish(); }
  const std::vector<uint8_t> &Output() const { return destination.bytes; }
};

#endif  // DCTCODEC_TESTS_JPEG_TRANSCODE_TEST_SUPPORT_H
