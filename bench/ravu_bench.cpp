// Raster codec benchmark: encode and decode speed (MB/s of raw values) and
// compression ratio on synthetic rasters, beside zstd (levels 1 and 19) on the
// same raw bytes and, for the float fields, ZFP in fixed-accuracy mode at the
// same tolerance (its decoded error is checked). memcpy of the raw bytes gives
// the reference speed.
//
//   ravu_bench            full size (2048 x 2048)
//   ravu_bench --short    a short run of the same cases (256 x 256)
//   ravu_bench --only S   only the cases whose name contains S (with --short too);
//                         no such case: the names are listed and the status is 2
//
// Any other argument is refused with a usage line and status 2.
//
// Each case prints an FNV-1a 64 checksum of its blob, so a change of the
// encoder that must keep the bytes can be checked by comparing two runs. The
// closing table gives the speed ratios that the codec aims at, each measured
// in this run.
#include <zfp.h>
#include <zstd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "Ravu_c_api.h"

namespace {

using Clock = std::chrono::steady_clock;

int gReps = 3;

// Best time of a few runs, in seconds.
double Time(const std::function<void()> &f) {
  double best = 1e30;
  for (int r = 0; r < gReps; r++) {
    const auto t0 = Clock::now();
    f();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
  }
  return best;
}

double MBs(size_t bytes, double s) {
  return bytes / 1e6 / s;
}

struct Case {
  std::string name;
  unsigned dataType;
  int vpp, cols, rows;
  std::vector<uint8_t> raw;   // the values as they lie in memory
  std::vector<uint8_t> valid; // empty: all valid
  double maxZError;
  int version = 5;
  bool zfp = false; // float field: compare with ZFP
};

struct Row {
  double encMBs, decMBs, ratio;
  uint64_t checksum = 0;
};

// FNV-1a, 64 bits.
uint64_t Fnv1a64(const uint8_t *p, size_t n) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (size_t k = 0; k < n; k++) {
    h ^= p[k];
    h *= 0x100000001b3ull;
  }
  return h;
}

bool gFailed = false;

Row RunRavu(const Case &c, double &recordedError) {
  const uint8_t *valid = c.valid.empty() ? nullptr : c.valid.data();
  unsigned size = 0;
  if (ravu_computeCompressedSizeForVersion(c.raw.data(), c.version, c.dataType, c.vpp, c.cols,
                                           c.rows, 1, valid, c.maxZError, &size) != 0) {
    std::printf("  size request failed\n");
    gFailed = true;
    return {0, 0, 0};
  }
  std::vector<uint8_t> blob(size);
  unsigned written = 0;
  const double tEnc = Time([&] {
    unsigned sz = 0;
    ravu_computeCompressedSizeForVersion(c.raw.data(), c.version, c.dataType, c.vpp, c.cols, c.rows,
                                         1, valid, c.maxZError, &sz);
    ravu_encodeForVersion(c.raw.data(), c.version, c.dataType, c.vpp, c.cols, c.rows, 1, valid,
                          c.maxZError, blob.data(), sz, &written);
  });
  if (written != size) {
    std::printf("  encode wrote %u of %u bytes\n", written, size);
    gFailed = true;
  }
  std::vector<uint8_t> out(c.raw.size());
  std::vector<uint8_t> validOut(size_t(c.cols) * c.rows);
  unsigned status = 0;
  const double tDec = Time([&] {
    status = ravu_decode(blob.data(), written, validOut.data(), c.vpp, c.cols, c.rows, 1,
                         c.dataType, out.data());
  });
  double ranges[3] = {0, 0, 0};
  ravu_getBlobInfo(blob.data(), written, nullptr, ranges, 0, 3);
  recordedError = ranges[2];
  if (status != 0) {
    std::printf("  decode failed (%u)\n", status);
    gFailed = true;
  }
  return {MBs(c.raw.size(), tEnc), MBs(c.raw.size(), tDec), double(c.raw.size()) / written,
          Fnv1a64(blob.data(), written)};
}

Row RunZstd(const Case &c, int level) {
  std::vector<uint8_t> comp(ZSTD_compressBound(c.raw.size()));
  size_t n = 0;
  const double tEnc =
      Time([&] { n = ZSTD_compress(comp.data(), comp.size(), c.raw.data(), c.raw.size(), level); });
  std::vector<uint8_t> out(c.raw.size());
  const double tDec = Time([&] { ZSTD_decompress(out.data(), out.size(), comp.data(), n); });
  if (ZSTD_isError(n) || out != c.raw) {
    std::printf("  zstd round trip failed\n");
    gFailed = true;
  }
  return {MBs(c.raw.size(), tEnc), MBs(c.raw.size(), tDec), double(c.raw.size()) / n};
}

// ZFP on the float values (one 2-d field, or 3-d with the values of a pixel
// as the fastest dimension); tolerance 0 uses its reversible mode.
Row RunZfp(const Case &c, double tolerance, double &maxErr) {
  const float *src = reinterpret_cast<const float *>(c.raw.data());
  std::vector<float> in(src, src + c.raw.size() / 4), out(in.size());
  auto field = [&](float *p) {
    return c.vpp == 1 ? zfp_field_2d(p, zfp_type_float, c.cols, c.rows)
                      : zfp_field_3d(p, zfp_type_float, c.vpp, c.cols, c.rows);
  };
  zfp_field *fin = field(in.data());
  zfp_field *fout = field(out.data());
  zfp_stream *zfp = zfp_stream_open(nullptr);
  if (tolerance > 0)
    zfp_stream_set_accuracy(zfp, tolerance);
  else
    zfp_stream_set_reversible(zfp);
  std::vector<uint8_t> buf(zfp_stream_maximum_size(zfp, fin));
  bitstream *bs = stream_open(buf.data(), buf.size());
  zfp_stream_set_bit_stream(zfp, bs);
  size_t n = 0;
  const double tEnc = Time([&] {
    zfp_stream_rewind(zfp);
    n = zfp_compress(zfp, fin);
  });
  const double tDec = Time([&] {
    zfp_stream_rewind(zfp);
    zfp_decompress(zfp, fout);
  });
  maxErr = 0;
  for (size_t k = 0; k < in.size(); k++)
    maxErr = std::max(maxErr, std::fabs(double(in[k]) - double(out[k])));
  if (maxErr > tolerance) {
    std::printf("  ZFP error %g above its tolerance %g\n", maxErr, tolerance);
    gFailed = true;
  }
  zfp_field_free(fin);
  zfp_field_free(fout);
  zfp_stream_close(zfp);
  stream_close(bs);
  return {MBs(c.raw.size(), tEnc), MBs(c.raw.size(), tDec), double(c.raw.size()) / n};
}

template <class T> std::vector<uint8_t> Bytes(const std::vector<T> &v) {
  std::vector<uint8_t> b(v.size() * sizeof(T));
  std::memcpy(b.data(), v.data(), b.size());
  return b;
}

// Sum of sines plus small noise.
std::vector<float> SmoothField(int cols, int rows, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> noise(-0.001f, 0.001f);
  std::vector<float> v(size_t(cols) * rows);
  for (int i = 0; i < rows; i++)
    for (int j = 0; j < cols; j++) {
      const double x = j * 2048.0 / cols, y = i * 2048.0 / rows;
      v[size_t(i) * cols + j] =
          float(100 * std::sin(x * 0.004) * std::cos(y * 0.005) + 30 * std::sin((x + y) * 0.011) +
                5 * std::cos(x * 0.031 - y * 0.017)) +
          noise(rng);
    }
  return v;
}

std::vector<Case> Cases(int n) {
  std::vector<Case> cases;
  const std::vector<float> smooth = SmoothField(n, n, 1);
  for (double e : {0.0, 0.001, 0.01})
    cases.push_back({"float smooth", RAVU_DT_FLOAT, 1, n, n, Bytes(smooth), {}, e, 5, true});

  // A third of the pixels invalid, in blobs (invalid values stored as 0 for the others).
  std::vector<uint8_t> valid(size_t(n) * n);
  std::vector<float> masked = smooth;
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++) {
      const double r = std::hypot(i - n * 0.3, j - n * 0.6);
      const bool ok = !(r < n * 0.326) && !((i / 16 + j / 16) % 7 == 0 && i > n / 2);
      valid[size_t(i) * n + j] = ok;
      if (!ok)
        masked[size_t(i) * n + j] = 0;
    }
  for (double e : {0.0, 0.001, 0.01})
    cases.push_back(
        {"float smooth, masked", RAVU_DT_FLOAT, 1, n, n, Bytes(masked), valid, e, 5, true});

  // 16-bit elevation-like field: several octaves of relief plus sensor noise.
  std::mt19937 rng(2);
  std::uniform_int_distribution<int> jitter(-2, 2);
  std::vector<uint16_t> dem(size_t(n) * n);
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++) {
      const double x = j * 2048.0 / n, y = i * 2048.0 / n;
      double z = 1500;
      for (int o = 0; o < 5; o++) {
        const double f = 0.002 * (1 << o), a = 600.0 / (1 << o);
        z += a * std::sin(x * f + o) * std::cos(y * f * 1.3 - o);
      }
      dem[size_t(i) * n + j] = uint16_t(std::lround(z) + jitter(rng));
    }
  cases.push_back({"uint16 elevation", RAVU_DT_USHORT, 1, n, n, Bytes(dem), {}, 0.5});
  cases.push_back({"uint16 elevation", RAVU_DT_USHORT, 1, n, n, Bytes(dem), {}, 777});

  // 8-bit photograph-like band: shaded regions, edges, texture and noise.
  std::vector<uint8_t> photo(size_t(n) * n);
  std::normal_distribution<double> grain(0, 2.0);
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++) {
      const double x = j * 2048.0 / n, y = i * 2048.0 / n;
      double z = 110 + 50 * std::sin(x * 0.006) * std::cos(y * 0.004);
      if ((x - 900) * (x - 900) + (y - 1100) * (y - 1100) < 350 * 350)
        z += 60;
      if (x + 0.5 * y > 2200)
        z -= 45;
      z += 8 * std::sin(x * 0.2) * std::sin(y * 0.15) + grain(rng);
      photo[size_t(i) * n + j] = uint8_t(std::clamp(std::lround(z), 0L, 255L));
    }
  cases.push_back({"uint8 photo-like", RAVU_DT_UCHAR, 1, n, n, photo, {}, 0.5});

  // Three values per pixel at version 5: correlated float values.
  std::vector<float> three(size_t(3) * n * n);
  for (size_t k = 0; k < smooth.size(); k++) {
    three[3 * k] = smooth[k];
    three[3 * k + 1] = smooth[k] * 0.5f + 20;
    three[3 * k + 2] = smooth[k] + 0.25f * std::sin(float(k % n) * 0.01f);
  }
  cases.push_back({"float x3 per pixel", RAVU_DT_FLOAT, 3, n, n, Bytes(three), {}, 0.01, 5, true});
  return cases;
}

} // namespace

// memcpy of the case's raw bytes into a buffer already touched, best of a few
// runs: the reference for the case's decoding speed, timed right after it so
// that both see the same machine.
static double CopyMBs(const Case &c) {
  std::vector<uint8_t> out(c.raw.size());
  std::memcpy(out.data(), c.raw.data(), c.raw.size());
  const int reps = gReps;
  gReps = 2 * reps + 1;
  const double t = Time([&] { std::memcpy(out.data(), c.raw.data(), c.raw.size()); });
  gReps = reps;
  return MBs(c.raw.size(), t);
}

// One measured ratio against the figure it should reach.
struct Target {
  std::string what;
  double value, target;
};

int main(int argc, char **argv) {
  bool isShort = false;
  std::string only;
  for (int k = 1; k < argc; k++) {
    const std::string arg = argv[k];
    if (arg == "--short")
      isShort = true;
    else if (arg == "--only" && k + 1 < argc)
      only = argv[++k];
    else {
      std::fprintf(stderr, "usage: ravu_bench [--short] [--only <substring>]\n");
      return 2;
    }
  }
  const int n = isShort ? 256 : 2048;
  gReps = isShort ? 2 : 3;
  const std::vector<Case> cases = Cases(n);
  if (!only.empty() && std::none_of(cases.begin(), cases.end(), [&](const Case &c) {
        return c.name.find(only) != std::string::npos;
      })) {
    std::fprintf(stderr, "ravu_bench: no case name contains \"%s\"; the cases are:\n",
                 only.c_str());
    std::vector<std::string> names;
    for (const Case &c : cases)
      if (std::find(names.begin(), names.end(), c.name) == names.end())
        names.push_back(c.name);
    for (const std::string &name : names)
      std::fprintf(stderr, "  %s\n", name.c_str());
    return 2;
  }

  std::printf("raster %d x %d (dec/mcpy: decoding against memcpy of the case's raw bytes, timed "
              "beside it)\n\n", n, n);
  std::printf("%-22s %6s | %9s %9s %7s | %7s %7s | %7s %7s %9s\n", "case", "error", "enc MB/s",
              "dec MB/s", "ratio", "/zstd1", "/zstd19", "/ZFP", "ZFP err", "dec/mcpy");

  std::vector<Target> targets;
  double u16LosslessEnc = 0, u16AutoEnc = 0;
  for (const Case &c : cases) {
    if (!only.empty() && c.name.find(only) == std::string::npos)
      continue;
    double recorded = 0;
    const Row r = RunRavu(c, recorded);
    const double memcpyMBs = CopyMBs(c);
    const Row z1 = RunZstd(c, 1);
    const Row z19 = RunZstd(c, 19);
    char err[32];
    std::snprintf(err, sizeof err, "%g", c.maxZError);
    std::printf("%-22s %6s | %9.0f %9.0f %7.2f | %7.2f %7.2f |", c.name.c_str(), err, r.encMBs,
                r.decMBs, r.ratio, r.ratio / z1.ratio, r.ratio / z19.ratio);
    double zfpErr = 0;
    Row zf{0, 0, 0};
    if (c.zfp) {
      zf = RunZfp(c, c.maxZError, zfpErr);
      std::printf(" %7.2f %7.1e", r.ratio / zf.ratio, zfpErr);
    } else {
      std::printf(" %7s %7s", "-", "-");
    }
    std::printf(" %9.2f\n", r.decMBs / memcpyMBs);
    std::printf("%-22s %6s   zstd-1 %.2f (%.0f/%.0f MB/s), zstd-19 %.2f (%.0f/%.0f MB/s)", "", "",
                z1.ratio, z1.encMBs, z1.decMBs, z19.ratio, z19.encMBs, z19.decMBs);
    if (c.zfp)
      std::printf(", ZFP %.2f (%.0f/%.0f MB/s)", zf.ratio, zf.encMBs, zf.decMBs);
    std::printf(", memcpy %.0f MB/s, recorded error %g\n", memcpyMBs, recorded);
    std::printf("%-22s %6s   blob FNV-1a %016llx\n", "", "", (unsigned long long)r.checksum);

    const std::string tag = c.name + " " + err;
    const double encZ = r.encMBs / z1.encMBs, decM = r.decMBs / memcpyMBs;
    if (c.name == "float smooth" && c.maxZError == 0.01) {
      targets.push_back({tag + " enc/zstd-1 enc", encZ, 1.0});
      targets.push_back({tag + " dec/memcpy", decM, 0.4});
    } else if ((c.name == "float smooth, masked" || c.name == "float x3 per pixel") &&
               c.maxZError == 0.01) {
      targets.push_back({tag + " enc/zstd-1 enc", encZ, 0.8});
      targets.push_back({tag + " dec/memcpy", decM, 0.3});
    } else if (c.name == "uint8 photo-like" && c.maxZError == 0.5) {
      targets.push_back({tag + " dec/zstd-1 dec", r.decMBs / z1.decMBs, 0.5});
    } else if (c.name == "uint16 elevation") {
      (c.maxZError == 777 ? u16AutoEnc : u16LosslessEnc) = r.encMBs;
    }
  }
  if (u16AutoEnc > 0 && u16LosslessEnc > 0)
    targets.push_back({"uint16 elevation enc 777 / enc 0.5", u16AutoEnc / u16LosslessEnc, 0.7});

  if (!targets.empty()) {
    std::printf("\n%-44s %8s %8s\n", "targets", "measured", "target");
    for (const Target &t : targets)
      std::printf("%-44s %8.2f %8.2f %s\n", t.what.c_str(), t.value, t.target,
                  t.value >= t.target ? "met" : "below");
  }
  if (gFailed) {
    std::printf("\nFAILED: a round trip went wrong\n");
    return 1;
  }
  return 0;
}
