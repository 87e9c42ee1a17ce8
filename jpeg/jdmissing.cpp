// Stand-ins for the decompression pipeline modules that are not part of this
// build yet. Each raises "Requested feature was omitted at compile time", so
// that jpeg_start_decompress and jpeg_read_coefficients fail cleanly at the
// first missing module instead of failing to link.
//
// When a module's source lands, delete its stand-in here (and move its name
// in tests/jpeg/dctcodec_exports.txt under the module's heading); delete this
// file when the list is empty.
#include "dctcodec_internal.h"

namespace {
[[noreturn]] void missing(jpeg_decompress_object *object) {
  jerror_exit(object, ERR_REQUESTED_FEATURE_OMITTED);
}
}  // namespace

void jinit_1pass_quantizer(jpeg_decompress_object *object) { missing(object); }
void jinit_2pass_quantizer(jpeg_decompress_object *object) { missing(object); }
