// Building the modules of one compressed image, and the coded size that
// follows from the image size, the scale and the block size.
#include "dctcodec_internal.h"

namespace {

// The modules between the caller's rows and the destination, in the order
// master control expects them.
void build_pipeline(jpeg_compress_object *object) {
  if (!object->raw_data_input) {
    jinit_color_converter(object);
    jinit_downsampler(object);
    jinit_c_prep_controller(object, 0);
  }
  jinit_forward_dct(object);
  // Master control may have switched arithmetic coding off.
  if (object->arithmetic_coding)
    jinit_arith_encoder(object);
  else
    jinit_huff_encoder(object);
  jinit_c_coef_controller(object, object->scan_count > 1 || object->optimize_huffman);
  jinit_c_main_controller(object, 0);
}

}  // namespace

void jpeg_calc_jpeg_dimensions(jpeg_compress_object *object) {
  if (object->image_columns >= (1u << 24) || object->image_rows >= (1u << 24))
    jerror_exit(object, ERR_MAXIMUM_IMAGE_DIMENSION, image_dimension_limit);
  // The block size scales every size below; master control would refuse a
  // bad one too, but not before it had been multiplied in here.
  const int block_size = object->block_size;
  if (block_size < 1 || block_size > 16)
    jerror_exit(object, ERR_DCT_SCALED_BLOCK_SIZE, block_size, block_size);

  const uint64_t numerator = object->scale_numerator;
  const uint64_t denominator = static_cast<uint64_t>(object->scale_denominator) * block_size;
  const uint64_t columns = static_cast<uint64_t>(object->image_columns) * block_size;
  const uint64_t rows = static_cast<uint64_t>(object->image_rows) * block_size;

  // The scaled block size k: the smallest with numerator x k >= denominator,
  // 1 at the most, 16 at the least.
  int k = 1;
  if (numerator < denominator) {
    k = 2;
    while (k < 16 && numerator * k < denominator) ++k;
  }
  object->coded_columns = static_cast<uint32_t>((columns + k - 1) / k);
  object->coded_rows = static_cast<uint32_t>((rows + k - 1) / k);
  object->min_dct_h_size = k;
  object->min_dct_v_size = k;
}

void jinit_compress_master(jpeg_compress_object *object) {
  if (object->sample_precision != jpeg_sample_bits)
    jerror_exit(object, ERR_UNSUPPORTED_DATA_PRECISION, object->sample_precision);
  if (object->image_rows == 0 || object->image_columns == 0 || object->input_channels < 1)
    jerror_exit(object, ERR_EMPTY_JPEG_IMAGE);
  // Samples per row must fit an unsigned 32-bit count.
  if (static_cast<uint64_t>(object->image_columns) * static_cast<uint64_t>(object->input_channels) >
      0xffffffffu)
    jerror_exit(object, ERR_IMAGE_TOO_WIDE);

  jpeg_calc_jpeg_dimensions(object);
  jinit_c_master_control(object, 0);
  build_pipeline(object);
  jinit_marker_writer(object);

  object->memory_manager->realize_virt_arrays(jcommon(object));
  // SOI and the application markers now; the frame and scan headers come
  // with the first pass, so that the host can write its own markers first.
  object->marker_writer->write_file_header(object);
}
