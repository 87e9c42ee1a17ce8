/* Records whose layout the C and the C++ compilation of dctcodec.h must
 * agree on: their sizes and the offsets of fields that follow flags, unions
 * and arrays. Shared by header_c.c and header_layout_test.cpp. */
#define DCTCODEC_LAYOUT_RECORDS(X)                                              \
  X(jpeg_common_object)                                                         \
  X(jpeg_compress_object)                                                       \
  X(jpeg_decompress_object)                                                     \
  X(jpeg_error_manager)                                                         \
  X(jpeg_memory_manager)                                                        \
  X(jpeg_progress_monitor)                                                      \
  X(jpeg_component_record)                                                      \
  X(jpeg_quant_table)                                                           \
  X(jpeg_huff_table)                                                            \
  X(jpeg_scan_record)                                                           \
  X(jpeg_saved_marker)                                                          \
  X(jpeg_data_source)                                                           \
  X(jpeg_data_destination)                                                      \
  X(jpeg_coef_block)                                                            \
  X(jpeg_sample)                                                                \
  X(jpeg_boolean)

/* Each entry names a record and one of its fields, and the macro passed as X turns the pair into
   one array element. The entries stand side by side without separators, so X has to end in its own
   comma. For X(jpeg_common_object, state) the C side yields its offsetof, and the C++ side yields
   the string "jpeg_common_object.state" with its own offsetof. Both arrays come from this one
   list, so index i means the same field in each, and a new entry reaches both. An offset moves
   when anything ahead of the field changes size or alignment, so one late field covers many
   earlier ones. */
#define DCTCODEC_LAYOUT_FIELDS(X)                                               \
  X(jpeg_common_object, state)                                                  \
  X(jpeg_compress_object, destination)                                          \
  X(jpeg_compress_object, gamma)                                                \
  X(jpeg_compress_object, arith_ac_kx)                                          \
  X(jpeg_compress_object, jfif_x_density)                                       \
  X(jpeg_compress_object, color_transform)                                      \
  X(jpeg_compress_object, Al)                                                   \
  X(jpeg_compress_object, master_control)                                       \
  X(jpeg_compress_object, script_storage_entries)                               \
  X(jpeg_decompress_object, source)                                             \
  X(jpeg_decompress_object, colormap)                                           \
  X(jpeg_decompress_object, coef_progress)                                      \
  X(jpeg_decompress_object, arith_ac_kx)                                        \
  X(jpeg_decompress_object, adobe_transform_code)                               \
  X(jpeg_decompress_object, clamp_table)                                        \
  X(jpeg_decompress_object, pending_marker)                                     \
  X(jpeg_decompress_object, color_quantizer)                                    \
  X(jpeg_error_manager, message_params)                                         \
  X(jpeg_error_manager, trace_threshold)                                        \
  X(jpeg_error_manager, last_extra_code)                                        \
  X(jpeg_memory_manager, max_chunk_size)                                        \
  X(jpeg_component_record, needed)                                              \
  X(jpeg_component_record, dct_scale_table)                                     \
  X(jpeg_huff_table, already_written)                                           \
  X(jpeg_saved_marker, saved_marker_data)                                       \
  X(jpeg_data_source, term_source)                                              \
  X(jpeg_data_destination, term_destination)
