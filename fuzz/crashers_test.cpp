// The inputs that made a fuzz target fail (or that it failed to see), one
// file each in crashers/<target>/, named for the fault, with the result the
// codec now gives for them. The replay tests also run every crasher through
// its target's entry function.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <iterator>
#include <string>
#include <vector>

#include "Ravu_c_api.h"
#include "RoundTrip.h"

namespace {

// Reads a file whole, by its path below RAVU_CRASHERS_DIR; binary mode and the stream buffer
// iterators keep every byte, whitespace and line ends included. The check is an EXPECT because
// gtest's fatal ASSERT only compiles in a function returning void, so a file that can't be opened
// still gives an empty vector. Callers must test for that before they use the bytes.
std::vector<unsigned char> ReadCrasher(const std::string &name) {
  std::ifstream in(std::string(RAVU_CRASHERS_DIR) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  return std::vector<unsigned char>((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
}

// Blobs: the status of ravu_getBlobInfo, and of ravu_decode and
// ravu_decodeToDouble with the given arguments.
struct BlobCrasher {
  // Path below the crashers directory, with forward slashes. It is both opened by ReadCrasher and
  // compared as text with the directory's listing, so its spelling must match exactly.
  const char *file;
  const char *fault;
  unsigned int infoStatus;
  // The shape the caller claims in both decode calls, not one read from the blob. It also sizes
  // the output buffers.
  int valuesPerPixel, columns, rows, bands;
  // Passed to ravu_decode alone; ravu_decodeToDouble takes no type.
  unsigned int dataType;
  unsigned int decodeStatus;
  unsigned int decodeToDoubleStatus;
};

// The two decode calls report different codes for these same bytes, which is why each has its own
// expected status.
const BlobCrasher kBlobCrashers[] = {
    {"ravu_decode_fuzzer/header_value_count_overflow.blob",
     "rows x columns x values per pixel of a header overflowed 64 bits (now refused as a header; "
     "66 bytes are too few for a legacy blob)",
     RAVU_FAILURE, 1, 3, 2, 1, RAVU_DT_FLOAT, RAVU_BUFFER_TOO_SMALL, RAVU_FAILURE},
};

// Inputs of the round-trip target, with the statuses of its size, encode,
// decode and decode-to-double calls; the round trip also checks every value
// against its band's recorded error (a failed check aborts the test).
struct RoundTripCrasher {
  const char *file;
  const char *fault;
  // Rows are filled by position and all four are plain unsigned ints, so a swapped pair would
  // compile unnoticed. The order is that of the calls in the round trip; one that stops early
  // leaves the later statuses at kNotReached.
  unsigned int sizeStatus, encodeStatus, decodeStatus, decodeToDoubleStatus;
};

// The overflowing rows are chosen so that rounding the level up just passes DBL_MAX (about
// 1.797693135e308). From the offset -DBL_MAX, the 0 lies DBL_MAX away: with step 2e300 that is
// 89884656.74 steps, rounded to 89884657, and 89884657 x 2e300 = 1.79769314e308 is too large. With
// step 1e308 it is 1.80 steps, rounded to 2, and 2e308 is too large as well.
const RoundTripCrasher kRoundTripCrashers[] = {
    {"ravu_roundtrip_fuzzer/float_rounded_index_differences.in",
     "Float, version 5, three values per pixel, error 1e-7: value index 1 was coded as differences "
     "to index 0 that float arithmetic had rounded, so values decoded a float ulp beyond the "
     "error (difference slices of Float and Double bands are now used only where the values they "
     "restore lie within the error)",
     RAVU_SUCCESS, RAVU_SUCCESS, RAVU_SUCCESS, RAVU_SUCCESS},
    {"ravu_roundtrip_fuzzer/double_level_times_step_overflows_1e300_v5.in",
     "Double 9 x 1 [-DBL_MAX, 0, -DBL_MAX x 6, DBL_MAX], error 1e300, version 5: the level of the "
     "0 (89884657) times 2 x 1e300 overflowed to +inf in the reader before the offset was added, "
     "and the clamp made the 0 DBL_MAX (a float or double tile is now quantized only where the "
     "reader restores every value within the error)",
     RAVU_SUCCESS, RAVU_SUCCESS, RAVU_SUCCESS, RAVU_SUCCESS},
    {"ravu_roundtrip_fuzzer/double_level_times_step_overflows_beside_inf_1e305_v3.in",
     "the same band with +inf last, error 1e305, version 3: the 0 decoded as +inf",
     RAVU_SUCCESS, RAVU_SUCCESS, RAVU_SUCCESS, RAVU_SUCCESS},
    {"ravu_roundtrip_fuzzer/double_level_times_step_overflows_5e307_v4.in",
     "the same band, error 5e307, version 4: the 0 decoded as DBL_MAX",
     RAVU_SUCCESS, RAVU_SUCCESS, RAVU_SUCCESS, RAVU_SUCCESS},
    {"ravu_roundtrip_fuzzer/double_infinite_step_1e308_v2.in",
     "the same band, error 1e308, version 2: 2 x 1e308 is infinite, every level was 0 and the 0 "
     "decoded as -DBL_MAX (nothing is quantized where the step is infinite)",
     RAVU_SUCCESS, RAVU_SUCCESS, RAVU_SUCCESS, RAVU_SUCCESS},
    {"ravu_roundtrip_fuzzer/double_difference_to_unclamped_infinity.in",
     "Double, version 5, three values per pixel, error 0, whole-range values: a tile of one pixel "
     "[-DBL_MAX, DBL_MAX, DBL_MAX] stored index 1 as -DBL_MAX plus an offset of +inf, which the "
     "reader clamps to DBL_MAX; the encoder took index 2's differences to the unclamped +inf and "
     "stored -inf, restored as -inf (the encoder's restored values now clamp as the reader's "
     "do)",
     RAVU_SUCCESS, RAVU_SUCCESS, RAVU_SUCCESS, RAVU_SUCCESS},
    {"ravu_roundtrip_fuzzer/double_nan_tolerance_beside_inf_v5.in",
     "Double 9 x 1 [1, 0, 2 x 6, +inf], error 0.5, version 5: the round trip's own tolerance was "
     "NaN beside an infinite band maximum, so that values decoded exactly failed it (the "
     "tolerance is now the restored-value test, defined for every pair)",
     RAVU_SUCCESS, RAVU_SUCCESS, RAVU_SUCCESS, RAVU_SUCCESS},
};

// Inputs of the JPEG targets: they are run by the replay test of their
// target, which checks what the target checks (a clean decode, the same
// results through the suspending source, blocks equal after a transcode).
struct InputCrasher {
  // Only EveryFileIsListed reads this here; no test below opens these files, so a misspelt path
  // shows up as a difference between the two sets.
  const char *file;
  const char *fault;
};

// In the merged upsampler's case the row groups are rows 0-1, 2-3 and so on to 12-13; row 14, the
// last of 15, starts a group whose second row would be row 15, outside the image.
const InputCrasher kInputCrashers[] = {
    {"jpeg_decode_fuzzer/garbage_reported_with_a_later_marker_when_suspending.in",
     "progressive AC refinement scan followed by two garbage bytes and a DHT: through the "
     "suspending source the bit reader read past the garbage into the DHT marker, so the two "
     "bytes were reported with the next SOS instead of the DHT (a 0xFF is now taken, and the "
     "source asked for more, only for bits the decoder needs)"},
    {"jpeg_decode_fuzzer/extraneous_count_of_padded_zero_bits.in",
     "progressive AC scan whose one data byte ends in bad codes at an RST5, then the end of the "
     "file: after the premature end the zero bits padded into the bit buffer were counted as "
     "garbage bytes before the next marker, as many as the refills had left (1 from memory, 2 "
     "through refills of 1 to 4 bytes; the target then compared one-byte refills only). Only "
     "bytes read from the source count now: no garbage warning from any source"},
    {"jpeg12_decode_fuzzer/resync_warned_of_a_passed_marker_after_suspending.in",
     "marker 0x07 in the place of RST1, then garbage, the garbage marker 0xB9 and more garbage "
     "before EOI: the search from 0x07 suspended after passing 0xB9 and, taken up again, warned "
     "\"found marker 0xb9 instead of RST1\" too (a search taken up again no longer warns)"},
    {"jpeg_transcode_fuzzer/overrun_at_position_63_of_block_size_2",
     "a corrupt run overshot a 2 x 2 block and the decoder stored it at position 63, which a "
     "stream of that block size cannot carry, so the transcode read back 0 there (the target now "
     "compares only the positions the block size codes)"},
    {"jpeg12_transcode_fuzzer/overrun_at_position_63_of_block_size_3",
     "the same with a 3 x 3 block in the 12-bit build"},
    {"jpeg12_roundtrip_fuzzer/merged_upsampler_read_the_row_below_the_image",
     "44 x 15 4:2:0 with 15 x 15 blocks, decoded to RGB one row at a time through the merged "
     "upsampler: for the last image row (the first of its row group) it also made the group's "
     "second row from the luminance row below the image, which no block covers and the decoder "
     "never wrote, and the garbage 12-bit samples indexed far outside the clamp table (the last "
     "row of an odd-height image is now made alone)"},
};

// Every kept crasher is listed above, with its fault.
TEST(FuzzCrashers, EveryFileIsListed) {
  // Being sets, both sides ignore the order of the tables and of the directory walk.
  std::set<std::string> listed;
  for (const BlobCrasher &c : kBlobCrashers)
    listed.insert(c.file);
  for (const RoundTripCrasher &c : kRoundTripCrashers)
    listed.insert(c.file);
  for (const InputCrasher &c : kInputCrashers)
    listed.insert(c.file);
  namespace fs = std::filesystem;
  std::set<std::string> found;
  // The walk has to recurse, since the files lie one level down in a directory per target; the
  // directories themselves are skipped. A missing root throws, which gtest reports as a failure.
  for (const fs::directory_entry &e : fs::recursive_directory_iterator(RAVU_CRASHERS_DIR))
    if (e.is_regular_file())
      found.insert(fs::relative(e.path(), RAVU_CRASHERS_DIR).generic_string());
  // Equality works both ways: a new file without a row fails, and so does a row whose file was
  // removed or renamed.
  EXPECT_EQ(found, listed);
}

TEST(FuzzCrashers, Blobs) {
  for (const BlobCrasher &c : kBlobCrashers) {
    // Lasts for one pass of the loop, so each failure below names its file and fault.
    SCOPED_TRACE(std::string(c.file) + ": " + c.fault);
    const std::vector<unsigned char> blob = ReadCrasher(c.file);
    // Fatal: an unreadable file ends the test, and the rows after it are not run.
    ASSERT_FALSE(blob.empty());
    const unsigned int size = static_cast<unsigned int>(blob.size());
    // Left uninitialized because only the call's status is compared; the slots are never read.
    unsigned int slots[RAVU_INFO_SLOT_COUNT];
    EXPECT_EQ(ravu_getBlobInfo(blob.data(), size, slots, nullptr, RAVU_INFO_SLOT_COUNT, 0),
              c.infoStatus);
    // The cast comes first so that the whole product is formed in size_t: 1 x 3 x 2 x 1 gives 6
    // values.
    const size_t n = static_cast<size_t>(c.valuesPerPixel) * c.columns * c.rows * c.bands;
    // Doubles, so that the buffer is large enough for narrower types too: 6 floats need 24 of its
    // 48 bytes.
    std::vector<double> out(n);
    // One byte per pixel, 3 x 2 = 6 here, whatever the number of bands or values per pixel.
    std::vector<unsigned char> valid(static_cast<size_t>(c.columns) * c.rows);
    // Called even where the header was refused above, since the shape comes from the table.
    EXPECT_EQ(ravu_decode(blob.data(), size, valid.data(), c.valuesPerPixel, c.columns, c.rows,
                          c.bands, c.dataType, out.data()),
              c.decodeStatus);
    // Reuses both buffers; their contents are not compared, so leftovers of the first call don't
    // matter.
    EXPECT_EQ(ravu_decodeToDouble(blob.data(), size, valid.data(), c.valuesPerPixel, c.columns,
                                  c.rows, c.bands, out.data()),
              c.decodeToDoubleStatus);
  }
}

TEST(FuzzCrashers, RoundTrips) {
  for (const RoundTripCrasher &c : kRoundTripCrashers) {
    SCOPED_TRACE(std::string(c.file) + ": " + c.fault);
    const std::vector<unsigned char> input = ReadCrasher(c.file);
    ASSERT_FALSE(input.empty());
    // A failed FUZZ_CHECK in here aborts the whole test program: the comparisons below and the
    // remaining rows are not reached, and the message is the check's own, without the trace.
    const fuzz::RoundTripStatuses st = fuzz::RoundTrip(input.data(), input.size());
    // Non-fatal, so all four statuses are reported together and show at which call the results
    // first differ.
    EXPECT_EQ(st.size, c.sizeStatus);
    EXPECT_EQ(st.encode, c.encodeStatus);
    EXPECT_EQ(st.decode, c.decodeStatus);
    EXPECT_EQ(st.decodeToDouble, c.decodeToDoubleStatus);
  }
}

} // namespace
