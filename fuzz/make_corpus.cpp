// Writes the seed corpus of the fuzz targets:
//   ravu_fuzz_corpus <corpus folder>
// fills <corpus folder>/<target>/ for every target. The blobs come from the
// encoder (every value type and version, each body kind: constant, constant per
// value index, raw, tiles of 8 and of 16, delta and plain Huffman; masks; value
// indexes; several bands) and from the legacy test writer; the bit-stuffed
// blocks and Huffman code tables from BitStuffer2 and Huffman; the round-trip
// inputs are parameter records in that target's input format. The program
// fails when a combination it must cover was not produced, so a change in the
// encoder's choices shows here.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "BitStuffer2.h"
#include "FuzzSupport.h"
#include "Huffman.h"
#include "LegacyBlobWriter.h"
#include "Ravu_c_api.h"

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

// Set by main before the first WriteFile call. Each target's folder is a direct child of it.
fs::path g_root;
// Counts successful writes for the closing line that main prints. Nothing else depends on it.
int g_files = 0;

// Creates the target's folder when it is missing and replaces a file of the same name. The first
// failure ends the program with status 1, so a run that goes on has had no write reported as
// failed.
void WriteFile(const std::string &target, const std::string &name, const Bytes &bytes) {
  const fs::path dir = g_root / target;
  fs::create_directories(dir);
  std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A failed open leaves the stream in a failed state and the write then does nothing, so this one
  // test after the write catches a failed open as well.
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", (dir / name).string().c_str());
    std::exit(1);
  }
  g_files++;
}

// Indexed by the data type code, so the order must match the RAVU_DT_ values that main passes on.
// The names also form the keys of g_kinds, which CheckCoverage rebuilds from the same table.
const char *const kTypeNames[8] = {"char", "uchar", "short", "ushort", "int", "uint", "float", "double"};

// The body kind of the band blob at `at`, read from its bytes.
std::string BodyKind(const Bytes &blob, size_t at) {
  // The function walks the blob in the order it is laid out: header, mask length and mask, value
  // ranges from version 4 on, raw flag, mode byte. Each return comes before the bytes that such a
  // band need not have, so the tests cannot be reordered.
  const fuzz::Header h = fuzz::ReadHeader(blob.data() + at, blob.size() - at);
  if (!h.found)
    return "unreadable";
  // The header's length depends on the version. For a version 4 blob at offset 0 without mask
  // bytes, the mask length is read at 66 and p then stands at 70.
  size_t p = at + (h.version >= 4 ? 66 : h.version == 3 ? 62 : 58);
  const int32_t maskBytes = fuzz::ReadAt<int32_t>(blob.data() + p);
  // A negative length counts as 0. Cast to size_t unclamped, it would become a huge offset.
  p += 4 + static_cast<size_t>(std::max(0, maskBytes));
  if (h.numValidPixels == 0)
    return "empty";
  // Both this test and the one for no valid pixels rest on header fields alone, so nothing behind
  // the mask is touched for these two kinds.
  if (h.zMin == h.zMax)
    return "const";
  if (h.version >= 4) {
    // n is the size of one array with an entry per value index, and two such arrays follow each
    // other. With 2 values per pixel of type float, n is 8 and p moves on by 16. If both arrays
    // hold the same bytes, no index varies within the band.
    const size_t n = static_cast<size_t>(h.valuesPerPixel) * fuzz::kTypeSize[h.dataType];
    if (std::equal(blob.begin() + p, blob.begin() + p + n, blob.begin() + p + n))
      return "constidx";
    p += 2 * n;
  }
  // The increment happens whether or not the flag is set, so p is already at the mode byte when
  // the test below reads it.
  if (blob[p++] != 0)
    return "raw";
  // The mode byte is looked at just for the two 8-bit types at an error of exactly 0.5. A mode
  // other than 1 or 2 falls through to the tile kinds.
  if (h.version >= 2 && h.dataType <= 1 && h.maxZError == 0.5) {
    const int mode = blob[p];
    if (mode == 1)
      return "deltahuff";
    if (mode == 2)
      return "plainhuff";
  }
  return h.tileSize == 16 ? "tiles16" : "tiles8";
}

// ---- rasters for the encoder ----

struct Rng {
  // Xorshift state. It must not be zero, because shifts and xors of zero give zero for ever; the
  // added 7 keeps seed 0 from starting there. The sequence depends on the seed alone, so the
  // rasters repeat from run to run.
  uint64_t s;
  explicit Rng(uint64_t seed) : s(seed * 0x9E3779B97F4A7C15ull + 7) {}
  uint32_t Next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return static_cast<uint32_t>(s >> 11);
  }
  // The divisor is 2^32 and Next returns at most 2^32 - 1, so the result lies in [0, 1) and never
  // reaches 1.
  double Unit() { return Next() / 4294967296.0; }
};

// Integers are rounded down and then clamped before the cast, since converting a double outside
// the type's range is undefined. For unsigned char, -0.5 becomes -1 and then 0, and 300 becomes
// 255. Floating types are cast without a clamp.
template <class T> T Saturate(double d) {
  if constexpr (std::is_integral_v<T>) {
    const double lo = static_cast<double>(std::numeric_limits<T>::lowest());
    const double hi = static_cast<double>(std::numeric_limits<T>::max());
    return static_cast<T>(std::min(hi, std::max(lo, std::floor(d))));
  } else {
    return static_cast<T>(d);
  }
}

// A pattern describes the values, not the body kind. The encoder picks the kind, and BodyKind
// reads it back from the blob.
enum class Pattern { Constant, ConstantPerIndex, Noise, Ramp, Sparse, Skewed, NoisyRamp, IndexDelta };

// One raster recipe, used for all types and versions. columns, rows and vpp are sizes as they are,
// unlike the round-trip records, which store sizes less one.
struct Case {
  const char *name;
  Pattern pattern;
  int vpp, columns, rows, bands;
  int mask; // 0 none, 1 holes, 2 none valid
  double maxZError;
};

// Values are laid out by band, row, column and then value index, so the values of one pixel are
// neighbours. The running index i must advance in step with the innermost loop.
template <class T> std::vector<T> MakeRaster(const Case &c, unsigned seed) {
  const size_t perBand = static_cast<size_t>(c.vpp) * c.columns * c.rows;
  std::vector<T> v(perBand * c.bands);
  Rng rng(seed);
  const bool isFloat = std::is_floating_point_v<T>;
  // is_signed_v is also true for float and double, so these start at -100 as well. The low start
  // gives signed types negative values.
  const double lo = std::is_signed_v<T> ? -100 : 0;
  size_t i = 0;
  for (int b = 0; b < c.bands; b++)
    for (int r = 0; r < c.rows; r++)
      for (int col = 0; col < c.columns; col++)
        for (int m = 0; m < c.vpp; m++, i++) {
          double d = 0;
          switch (c.pattern) {
          case Pattern::Constant:
            d = 7 + b;
            break;
          case Pattern::ConstantPerIndex:
            d = 3 + 4 * m + b;
            break;
          case Pattern::Noise:
            if constexpr (std::is_integral_v<T>) {
              T x;
              const uint32_t bits = rng.Next() ^ (rng.Next() << 16);
              // Random bits fill the integer directly, so the whole range of T can occur. This
              // needs T to be no wider than the 4 bytes of bits.
              std::memcpy(&x, &bits, sizeof(T));
              v[i] = x;
              // Goes on to the loop's own increment, so i still advances; only the Saturate step
              // at the bottom is passed over.
              continue;
            } else {
              // Floating noise is scaled to between -500000 and 500000 rather than made from
              // random bits, which could form NaN or infinity.
              d = (rng.Unit() - 0.5) * 1e6;
            }
            break;
          case Pattern::Ramp:
            d = lo + 2 * r + 3 * col + m * 5 + b + (isFloat ? 0.25 * std::sin(r + col) : 0);
            break;
          case Pattern::Sparse: // constant but for one pixel
            d = (r == 3 && col == 5) ? 6 : 5;
            break;
          case Pattern::Skewed: { // skewed symbols, no neighbour relation
            const uint32_t u = rng.Next();
            // The low three bits pick the group and the bits from 8 up pick the value, so the two
            // choices use different bits. About one value in eight is spread over 0 to 119, the
            // others over 0 to 5.
            d = lo + ((u & 7) == 0 ? (u >> 8) % 120 : (u >> 8) % 6);
            break;
          }
          case Pattern::NoisyRamp:
            // Neighbours differ by -1 to 3, as the slope adds 1 and the noise 0 to 2. At 32 x 32
            // the largest offset from lo is 31 + 31 + 2 = 64, which fits the 8-bit types.
            d = lo + r + col + static_cast<double>(rng.Next() % 3);
            break;
          case Pattern::IndexDelta:
            // v[i - m] is the pixel's first value, already stored because m runs innermost. Each
            // later value is that one plus 1, whatever m is. The first value stays within lo to lo
            // + 89, so the added 1 does not saturate.
            d = m == 0 ? lo + (r * 7 + col * 13) % 90 : static_cast<double>(v[i - m]) + 1;
            break;
          }
          v[i] = Saturate<T>(d);
        }
  return v;
}

// One byte per pixel, shared by all bands. With holes, pixels 1, 4, 7 and so on are invalid: 10 of
// the 30 in a 6 x 5 raster.
std::vector<unsigned char> MakeMask(const Case &c) {
  std::vector<unsigned char> valid(static_cast<size_t>(c.columns) * c.rows, 1);
  for (size_t k = 0; k < valid.size(); k++)
    valid[k] = c.mask == 2 ? 0 : c.mask == 1 ? (k % 3 != 1) : 1;
  return valid;
}

// Filled for every encoded case, also for those whose blob is not written, so dropping duplicates
// cannot hide a body kind from CheckCoverage.
std::map<std::string, std::set<std::string>> g_kinds; // "type v<version>" -> body kinds
// Holds the keys of combinations already written, not file names.
std::set<std::string> g_names;

template <class T>
void EncodeCase(unsigned int dataType, int version, const Case &c, unsigned seed) {
  // Cases with several values per pixel are left out below version 4, which is why CheckCoverage
  // asks for constidx from version 4 on.
  if (version < 4 && c.vpp > 1)
    return;
  const std::vector<T> values = MakeRaster<T>(c, seed);
  const std::vector<unsigned char> valid = MakeMask(c);
  unsigned int size = 0;
  // Without a mask the encoder gets a null pointer instead of a mask of ones.
  const unsigned char *validPtr = c.mask ? valid.data() : nullptr;
  if (ravu_computeCompressedSizeForVersion(values.data(), version, dataType, c.vpp, c.columns,
                                           c.rows, c.bands, validPtr, c.maxZError,
                                           &size) != RAVU_SUCCESS) {
    std::fprintf(stderr, "size failed: %s v%d %s\n", kTypeNames[dataType], version, c.name);
    std::exit(1);
  }
  // The buffer has exactly the computed size, and the encoder must report the same number. A
  // disagreement between the two calls thus stops the program.
  Bytes blob(size);
  unsigned int written = 0;
  if (ravu_encodeForVersion(values.data(), version, dataType, c.vpp, c.columns, c.rows, c.bands,
                            validPtr, c.maxZError, blob.data(), size, &written) != RAVU_SUCCESS ||
      written != size) {
    std::fprintf(stderr, "encode failed: %s v%d %s\n", kTypeNames[dataType], version, c.name);
    std::exit(1);
  }
  std::string kinds;
  size_t at = 0;
  // Bands are blobs placed one after another. The blobSize in each header leads to the next, and
  // the kinds are joined with a plus sign, so a blob whose bands are coded differently gets a key
  // of its own.
  for (int b = 0; b < c.bands; b++) {
    const std::string kind = BodyKind(blob, at);
    g_kinds[std::string(kTypeNames[dataType]) + " v" + std::to_string(version)].insert(kind);
    kinds += (b ? "+" : "") + kind;
    at += static_cast<size_t>(fuzz::ReadHeader(blob.data() + at, blob.size() - at).blobSize);
  }
  // One blob per body kind and layout (values per pixel, mask, bands) is enough.
  const std::string key = std::string(kTypeNames[dataType]) + std::to_string(version) + kinds +
                          std::to_string(c.vpp) + std::to_string(c.mask) + std::to_string(c.bands);
  // The first case in table order that yields a combination is kept and later ones are dropped.
  // Neither size nor error is in the key, so two ramps of one layout and kind leave a single file.
  if (!g_names.insert(key).second)
    return;
  const std::string name = std::string(kTypeNames[dataType]) + "_v" + std::to_string(version) +
                           "_" + c.name + "_" + kinds + ".blob";
  WriteFile("ravu_decode_fuzzer", name, blob);
  WriteFile("ravu_decode_double_fuzzer", name, blob);
}

// Order matters in two ways: the earlier of two equal combinations gets the file, and a row's
// position feeds its seed. Inserting a row changes the random rasters of the rows after it;
// appending leaves them alone.
const Case kCases[] = {
    {"const", Pattern::Constant, 1, 6, 5, 1, 0, 0},
    {"const_holes", Pattern::Constant, 1, 6, 5, 1, 1, 0},
    {"novalid", Pattern::Ramp, 1, 5, 4, 1, 2, 0},
    {"constidx", Pattern::ConstantPerIndex, 2, 6, 5, 1, 0, 0},
    {"noise", Pattern::Noise, 1, 9, 7, 1, 0, 0},
    {"noise_holes", Pattern::Noise, 1, 9, 7, 1, 1, 0},
    {"ramp", Pattern::Ramp, 1, 19, 11, 1, 0, 0},
    {"ramp_err", Pattern::Ramp, 1, 19, 11, 1, 0, 1.5},
    {"ramp_holes", Pattern::Ramp, 1, 13, 10, 1, 1, 0},
    {"ramp_fine", Pattern::Ramp, 1, 12, 12, 1, 0, 0.001},
    {"ramp_vpp3", Pattern::Ramp, 3, 10, 9, 1, 1, 0},
    {"delta_vpp2", Pattern::IndexDelta, 2, 16, 9, 1, 0, 0},
    {"sparse", Pattern::Sparse, 1, 40, 36, 1, 0, 0},
    {"sparse_err", Pattern::Sparse, 1, 40, 36, 1, 0, 0.5},
    {"skewed", Pattern::Skewed, 1, 48, 40, 1, 0, 0},
    {"skewed_holes", Pattern::Skewed, 1, 40, 40, 1, 1, 0},
    {"noisyramp", Pattern::NoisyRamp, 1, 32, 32, 1, 0, 0},
    {"noisyramp_vpp2", Pattern::NoisyRamp, 2, 32, 32, 1, 0, 0},
    {"bands3", Pattern::Ramp, 1, 7, 6, 3, 1, 0},
    {"bands2_const", Pattern::Constant, 2, 5, 5, 2, 1, 0},
};

// T and dataType must name the same type, since the encoder is told the element type by the number
// alone.
template <class T> void EncodeAll(unsigned int dataType) {
  for (int version : {2, 3, 4, 5})
    for (size_t i = 0; i < sizeof(kCases) / sizeof(kCases[0]); i++)
      EncodeCase<T>(dataType, version, kCases[i], static_cast<unsigned>(i * 31 + dataType));
}

// Must run after every EncodeAll call. It goes through all types and versions before returning, so
// one run lists everything that is missing.
bool CheckCoverage() {
  bool ok = true;
  for (unsigned int t = 0; t < 8; t++)
    for (int version : {2, 3, 4, 5}) {
      const std::string key = std::string(kTypeNames[t]) + " v" + std::to_string(version);
      std::vector<std::string> need = {"empty", "const", "raw", "tiles8", "tiles16"};
      if (version >= 4)
        need.push_back("constidx");
      // The Huffman kinds are asked of char and uchar only, matching the condition in BodyKind.
      // Plain Huffman is required from version 4 on.
      if (t <= 1) {
        need.push_back("deltahuff");
        if (version >= 4)
          need.push_back("plainhuff");
      }
      std::string have;
      // Indexing the map adds an empty set for a type and version never encoded, so such a gap
      // shows up below as missing kinds.
      for (const std::string &k : g_kinds[key])
        have += " " + k;
      std::printf("%-10s%s\n", key.c_str(), have.c_str());
      for (const std::string &k : need)
        if (!g_kinds[key].count(k)) {
          std::fprintf(stderr, "missing: %s %s\n", key.c_str(), k.c_str());
          ok = false;
        }
    }
  return ok;
}

// ---- legacy blobs from the test writer ----

void LegacyBlobs() {
  // The samples are numbered by their position, so the writer's order decides the file names.
  // Blobs and buffers have separate prefixes and cannot overwrite each other.
  const std::vector<Bytes> blobs = legacyblob::sampleBlobs();
  for (size_t i = 0; i < blobs.size(); i++) {
    char name[64];
    std::snprintf(name, sizeof(name), "legacy_blob_%02zu.blob", i);
    WriteFile("ravu_decode_fuzzer", name, blobs[i]);
    WriteFile("ravu_decode_double_fuzzer", name, blobs[i]);
  }
  const std::vector<Bytes> buffers = legacyblob::sampleBuffers();
  for (size_t i = 0; i < buffers.size(); i++) {
    char name[64];
    std::snprintf(name, sizeof(name), "legacy_buffer_%02zu.blob", i);
    WriteFile("ravu_decode_fuzzer", name, buffers[i]);
    WriteFile("ravu_decode_double_fuzzer", name, buffers[i]);
  }
}

// ---- round-trip records (the input format of ravu_roundtrip_fuzzer) ----

void RoundTripInputs() {
  // dataType, version index (-1, 2, 3, 4, 5), vpp - 1, columns - 1, rows - 1,
  // bands - 1, mask mode, error mode, [error byte], flags (value mode << 1 |
  // extra checks), [mask: fill, every, seed (2)], [values: seed (4), exponent,
  // base (2), slopes (2), noise, palette count, palette, step, low bits; for
  // the whole-range modes: seed (4), specials, then palette count or
  // exponent (2), base (2), slopes (2), noise].
  struct Rec {
    const char *name;
    // Real sizes, at least 1 and at most 256, because the record holds each less one in a single
    // byte.
    int vpp, columns, rows, bands, mask, errorMode, valueMode;
  };
  const Rec recs[] = {
      {"raw_bytes", 1, 9, 7, 1, 0, 0, 0},     {"smooth_lossless", 1, 20, 17, 1, 0, 0, 1},
      {"smooth_err", 1, 33, 30, 2, 3, 3, 1},   {"palette", 1, 24, 24, 1, 4, 1, 2},
      {"constant", 2, 8, 8, 2, 1, 1, 3},       {"const_index", 3, 9, 9, 1, 0, 0, 4},
      {"index_delta", 3, 17, 16, 1, 6, 0, 5},  {"decimal", 1, 30, 20, 1, 0, 5, 6},
      {"noisy_777", 1, 90, 80, 1, 0, 4, 7},    {"one_pixel", 1, 13, 9, 1, 5, 7, 1},
      {"none_valid", 2, 6, 6, 2, 2, 2, 1},     {"huff_size", 1, 64, 64, 1, 0, 1, 1},
      {"fine_err", 2, 21, 19, 1, 3, 8, 1},     {"pow2_err", 1, 40, 3, 3, 0, 11, 1},
  };
  // Positions in the list of versions: 0 stands for -1, which the file names call vdefault, and 4
  // for version 5.
  static const int kVersionIndex[] = {0, 1, 2, 3, 4};
  for (unsigned int t = 0; t < 8; t++)
    for (int vi : kVersionIndex)
      for (const Rec &r : recs) {
        if (vi == 1 || vi == 2) {
          if (r.vpp > 1 && t % 2)
            continue; // a few records of several values per pixel at 2 and 3 (status 1)
        }
        // The record has no tags or lengths, so a byte too many or too few would shift the meaning
        // of everything after it. For float at version 5, raw_bytes starts with 6, 4, 0, 8, 6, 0,
        // 0, 0.
        Bytes in = {static_cast<uint8_t>(t),           static_cast<uint8_t>(vi),
                    static_cast<uint8_t>(r.vpp - 1),   static_cast<uint8_t>(r.columns - 1),
                    static_cast<uint8_t>(r.rows - 1),  static_cast<uint8_t>(r.bands - 1),
                    static_cast<uint8_t>(r.mask),      static_cast<uint8_t>(r.errorMode)};
        // Of the error modes in the table, 3 and 11 are the ones followed by an error byte.
        if (r.errorMode == 3 || r.errorMode == 11)
          in.push_back(3);
        // The extra checks are on when t + vi is odd, so each type has them at some versions and
        // not at others. For double (7) at version 5, value mode 1 gives 1 << 1 | 1 = 3.
        in.push_back(static_cast<uint8_t>(r.valueMode << 1 | ((t + vi) & 1)));
        if (r.mask)
          for (uint8_t b : {uint8_t(0x41), uint8_t(3), uint8_t(0x5A), uint8_t(0x21)})
            in.push_back(b);
        if (r.valueMode == 0) {
          for (int k = 0; k < 64; k++)
            in.push_back(static_cast<uint8_t>(k * 37 + t));
        } else {
          // Seventeen bytes in the order listed at the top. Type and version index are part of the
          // seed, so the same record differs between them. The integer types get exponent byte 18,
          // float and double 16.
          for (uint8_t b : {uint8_t(0x12), uint8_t(0x34), uint8_t(t), uint8_t(vi),
                            uint8_t(16 + (t >= 6 ? 0 : 2)), uint8_t(0x40), uint8_t(0x01),
                            uint8_t(0x10), uint8_t(0x08), uint8_t(2), uint8_t(4), uint8_t(3),
                            uint8_t(0xF0), uint8_t(0x20), uint8_t(0x7F), uint8_t(2), uint8_t(3)})
            in.push_back(b);
        }
        const char *versions[] = {"vdefault", "v2", "v3", "v4", "v5"};
        WriteFile("ravu_roundtrip_fuzzer",
                  std::string(kTypeNames[t]) + "_" + versions[vi] + "_" + r.name + ".in", in);
      }
  // Values over the whole range of each type (value modes 8 to 10), at an
  // error near the top of the type's range (error mode 131: exponent and
  // mantissa from the input) and at 1e300 (error mode 9, a double).
  const char *const wideNames[3] = {"whole_range", "whole_range_runs", "smooth_wide"};
  for (unsigned int t = 0; t < 8; t++)
    for (int vi : {1, 4})
      for (int mode = 8; mode <= 10; mode++)
        for (bool fromTop : {true, false}) {
          // Two values per pixel at version 5 and one at version 2. The sizes 20 and 18 below mean
          // 21 columns and 19 rows.
          const int vpp = vi == 4 ? 2 : 1;
          Bytes in = {static_cast<uint8_t>(t),
                      static_cast<uint8_t>(vi),
                      static_cast<uint8_t>(vpp - 1),
                      20,
                      18,
                      0,
                      static_cast<uint8_t>(mode == 9 ? 3 : 0),
                      static_cast<uint8_t>(fromTop ? 131 : 9)};
          if (fromTop) {
            for (uint8_t b : {uint8_t(0x0B), uint8_t(0x00), uint8_t(0x00), uint8_t(0x00),
                              uint8_t(0x00), uint8_t(0x80)})
              in.push_back(b); // 1.5 x 2^(top - 5)
          } else {
            const double e = 1e300;
            // The double is copied in this machine's byte order, eight bytes with no count before
            // them.
            const uint8_t *eb = reinterpret_cast<const uint8_t *>(&e);
            in.insert(in.end(), eb, eb + 8);
          }
          in.push_back(static_cast<uint8_t>(mode << 1 | (t & 1)));
          // Must agree with the mask byte above, which is nonzero for mode 9 alone. Other modes
          // have no mask bytes here.
          if (mode == 9)
            for (uint8_t b : {uint8_t(0x41), uint8_t(3), uint8_t(0x5A), uint8_t(0x21)})
              in.push_back(b);
          // Seed, specials (one value in 32, with infinities; NaN in the
          // runs), then the mode's own bytes.
          for (uint8_t b :
               {uint8_t(0x9E), uint8_t(0x37), uint8_t(t), uint8_t(vi),
                uint8_t(mode == 9 ? 0x35 : 0x25), uint8_t(5), uint8_t(0xF0), uint8_t(0x03),
                uint8_t(0x00), uint8_t(0x40), uint8_t(0x11), uint8_t(0xF3), uint8_t(6)})
            in.push_back(b);
          const char *versions[] = {"vdefault", "v2", "v3", "v4", "v5"};
          WriteFile("ravu_roundtrip_fuzzer",
                    std::string(kTypeNames[t]) + "_" + versions[vi] + "_" + wideNames[mode - 8] +
                        (fromTop ? "_top_err" : "_1e300") + ".in",
                    in);
        }
  // An error taken from the input: 0.25 as a double.
  Bytes in = {6, 4, 0, 15, 15, 0, 0, 9};
  const double e = 0.25;
  const uint8_t *eb = reinterpret_cast<const uint8_t *>(&e);
  in.insert(in.end(), eb, eb + 8);
  // Value mode 1 without extra checks. The record as a whole is float, version 5, 16 x 16, one
  // value, one band and no mask.
  in.push_back(1 << 1);
  for (int k = 0; k < 12; k++)
    in.push_back(static_cast<uint8_t>(k * 11));
  WriteFile("ravu_roundtrip_fuzzer", "float_v5_error_from_input.in", in);
}

// ---- bit-stuffed blocks ----

void BitStufferBlocks() {
  RavuNS::BitStuffer2 bs;
  struct Block {
    const char *name;
    std::vector<unsigned int> values;
    // Chooses the encoder call: EncodeLut, which takes sorted pairs, or EncodeSimple, which takes
    // the values as they are.
    bool lut;
  };
  std::vector<Block> blocks;
  blocks.push_back({"five_three", {5, 3}, false});
  blocks.push_back({"zeros", std::vector<unsigned int>(9, 0), false});
  std::vector<unsigned int> ramp;
  for (unsigned int i = 0; i < 300; i++)
    ramp.push_back(i * 7 % 1000);
  blocks.push_back({"ramp300", ramp, false});
  blocks.push_back({"wide31", {0x7FFFFFFFu, 1, 0x40000000u}, false});
  std::vector<unsigned int> runs;
  // Three distinct values in runs of 20, 20 and 24.
  for (unsigned int i = 0; i < 64; i++)
    runs.push_back(i < 20 ? 0 : i < 40 ? 1000 : 2000);
  blocks.push_back({"lut_runs", runs, true});
  blocks.push_back({"lut_small", {0, 0, 7, 7, 9}, true});
  std::vector<unsigned int> many;
  for (unsigned int i = 0; i < 256; i++)
    many.push_back((i % 5) * 3);
  blocks.push_back({"lut256", many, true});

  for (int version : {2, 3}) {
    for (const Block &b : blocks) {
      // Ample for the blocks above: the 300 values of ramp300 are below 1000 and need 10 bits
      // each, about 375 bytes. A much larger block would need a larger buffer.
      Bytes buf(4096, 0);
      RavuNS::Byte *p = buf.data();
      bool ok;
      if (b.lut) {
        std::vector<std::pair<unsigned int, unsigned int>> sorted;
        // Each value is paired with its position, so the order survives the sort. For lut256 the
        // sorted list starts (0, 0), (0, 5), (0, 10), as equal values are ordered by position.
        for (unsigned int i = 0; i < b.values.size(); i++)
          sorted.emplace_back(b.values[i], i);
        std::sort(sorted.begin(), sorted.end());
        ok = bs.EncodeLut(&p, sorted, version);
      } else {
        ok = bs.EncodeSimple(&p, b.values, version);
      }
      if (!ok) {
        std::fprintf(stderr, "bit stuffing failed: %s\n", b.name);
        std::exit(1);
      }
      // The encoder moved p past what it wrote, so the distance from the start is the block's
      // length.
      const size_t n = static_cast<size_t>(p - buf.data());
      // version, largest count (2 bytes), raw count, raw bit width, the block,
      // and 3 more bytes for the older order's last word.
      Bytes in = {static_cast<uint8_t>(version), 0x00, 0x04, static_cast<uint8_t>(b.values.size()),
                  5};
      in.insert(in.end(), buf.begin(), buf.begin() + static_cast<long>(n + (version < 3 ? 3 : 0)));
      WriteFile("bitstuffer2_fuzzer", std::string(b.name) + "_v" + std::to_string(version) + ".in",
                in);
    }
  }
}

// ---- Huffman code tables ----

void HuffmanTables() {
  struct Histo {
    const char *name;
    // The position in the list is the symbol and the number its count; 0 marks a symbol that does
    // not occur.
    std::vector<int> counts;
  };
  std::vector<Histo> histos;
  histos.push_back({"small", {10, 1, 1}});
  std::vector<int> bytes(256, 0);
  // Multiples of 17 get no count, which leaves 16 unused symbols scattered from 0 to 255. The
  // others get 1 to 50.
  for (int i = 0; i < 256; i++)
    bytes[i] = (i % 17 == 0) ? 0 : 1 + (i * 37) % 50;
  histos.push_back({"bytes256", bytes});
  std::vector<int> wrap(256, 0);
  // Used symbols sit at both ends with a long gap between, so the shortest range holding them runs
  // from 254 over the end to 1.
  wrap[0] = 5;
  wrap[1] = 3;
  wrap[254] = 2;
  wrap[255] = 9;
  histos.push_back({"wrapping", wrap});
  std::vector<int> longCodes(24, 0);
  // Each count is about the sum of all smaller ones, so every merge adds one level. With 24
  // symbols, a plain Huffman tree gives the rarest ones 23 bits.
  int a = 1, b = 1;
  for (int &c : longCodes) { // Fibonacci counts: codes longer than the lookup table
    c = a;
    const int next = a + b;
    a = b;
    b = next;
  }
  histos.push_back({"long_codes", longCodes});

  for (int version : {2, 3, 5}) {
    for (const Histo &h : histos) {
      RavuNS::Huffman huff;
      if (!huff.ComputeCodes(h.counts)) {
        std::fprintf(stderr, "no codes: %s\n", h.name);
        std::exit(1);
      }
      int tableBytes = 0;
      huff.ComputeNumBytesCodeTable(tableBytes);
      // Sized from ComputeNumBytesCodeTable with 64 bytes to spare. Only the first tableBytes
      // bytes go into the record.
      Bytes buf(static_cast<size_t>(tableBytes) + 64, 0);
      RavuNS::Byte *p = buf.data();
      huff.WriteCodeTable(&p, version);
      // Coded data: every used symbol once, in order, then a padding word.
      std::vector<uint32_t> words(1, 0);
      int bitPos = 0;
      const auto &codes = huff.GetCodes();
      for (const auto &code : codes) {
        // first is the code's length and second its bits, written from the highest down. An unused
        // symbol has length 0, so the loop does not run for it.
        for (int k = code.first - 1; k >= 0; k--) {
          // A new word is begun when a bit needs it and not when the last one fills, so a message
          // ending on a word boundary leaves no empty word before the padding.
          if (bitPos == 32) {
            words.push_back(0);
            bitPos = 0;
          }
          // Bit position 0 is the top bit of the word. The shift is done in 64 bits so that it
          // stays defined for k of 32 and above.
          if ((static_cast<uint64_t>(code.second) >> k) & 1)
            words.back() |= 1u << (31 - bitPos);
          bitPos++;
        }
      }
      words.push_back(0);
      Bytes in = {static_cast<uint8_t>(version)};
      in.insert(in.end(), buf.begin(), buf.begin() + tableBytes);
      // Words are stored low byte first by shifting, so the file does not depend on the machine's
      // byte order.
      for (uint32_t w : words)
        for (int k = 0; k < 4; k++)
          in.push_back(static_cast<uint8_t>(w >> (8 * k)));
      WriteFile("huffman_fuzzer", std::string("table_") + h.name + "_v" + std::to_string(version) + ".in", in);

      // The same counts for the round-trip mode: size, counts, a short message.
      if (h.counts.size() <= 256) {
        // The high bit of the first byte selects the round-trip mode and the low bits carry the
        // version, so version 5 gives 0x85. The size is stored less 2, which is why 256 counts
        // still fit in a byte as 254.
        Bytes rt = {static_cast<uint8_t>(0x80 | version), static_cast<uint8_t>(h.counts.size() - 2), 0};
        for (int c : h.counts) {
          // The fuzzer's count of byte x is (1 + (x & 3)) << ((x >> 2) & 15) for x >= 64.
          int best = 0;
          // Searches for the byte whose count is nearest to c; on a tie the earlier one stays. For
          // c = 10, byte 71 gives 4 << 1 = 8, and byte 74 with 3 << 2 = 12 is no closer, so 71 is
          // stored.
          for (int x = 64; x < 256; x++)
            if (c > 0 && std::abs(((1 + (x & 3)) << ((x >> 2) & 15)) - c) <
                             std::abs(((1 + (best & 3)) << ((best >> 2) & 15)) - c))
              best = x;
          rt.push_back(static_cast<uint8_t>(c > 0 ? best : 0));
        }
        for (int k = 0; k < 40; k++)
          rt.push_back(static_cast<uint8_t>(k * 13));
        WriteFile("huffman_fuzzer", std::string("roundtrip_") + h.name + "_v" + std::to_string(version) + ".in", rt);
      }
    }
  }
}

} // namespace

int main(int argc, char **argv) {
  // Status 2 means wrong usage, and 1 a failed step or missing coverage.
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
    return 2;
  }
  g_root = argv[1];
  // Old inputs are cleared first, so files of cases since renamed or dropped do not linger. Just
  // these five folders go; anything else under the root stays, and a folder that does not exist
  // yet is no error.
  for (const char *t : {"ravu_decode_fuzzer", "ravu_decode_double_fuzzer", "ravu_roundtrip_fuzzer",
                        "bitstuffer2_fuzzer", "huffman_fuzzer"})
    fs::remove_all(g_root / t);

  EncodeAll<signed char>(RAVU_DT_CHAR);
  EncodeAll<unsigned char>(RAVU_DT_UCHAR);
  EncodeAll<short>(RAVU_DT_SHORT);
  EncodeAll<unsigned short>(RAVU_DT_USHORT);
  EncodeAll<int>(RAVU_DT_INT);
  EncodeAll<unsigned int>(RAVU_DT_UINT);
  EncodeAll<float>(RAVU_DT_FLOAT);
  EncodeAll<double>(RAVU_DT_DOUBLE);
  LegacyBlobs();
  RoundTripInputs();
  BitStufferBlocks();
  HuffmanTables();

  // Checked once everything is written. A missing kind makes the exit status 1 but leaves the
  // corpus in place to look at.
  const bool covered = CheckCoverage();
  std::printf("%d files written\n", g_files);
  return covered ? 0 : 1;
}
