// Colour converter: turns the host's interleaved pixel rows into separate
// full-resolution rows of each stream component, and decides which
// input-to-stream colour-space pairs are supported.
//
// RGB to YCbCr uses eight tables of (jpeg_sample_max + 1) entries in 16
// fraction bits (each constant c stored as round(c x 65536)):
//   Y  = ( 0.299 R + 0.587 G + 0.114 B          + 1/2)         >> 16
//   Cb = (-0.16874 R - 0.33126 G + 0.5 B + center + 1/2 - eps) >> 16
//   Cr = ( 0.5 R - 0.41869 G - 0.08131 B + center + 1/2 - eps) >> 16
// The sums are non-negative and below (jpeg_sample_max + 1) << 16, so every
// result is a valid sample. Every input sample is clamped to
// 0..jpeg_sample_max before it is used: a 12-bit sample is a signed 16-bit
// value that a host may fill out of range, and must not index outside a
// table (with 8-bit samples the clamp costs nothing).
#include "dctcodec_internal.h"
#if DCTCODEC_COMPRESS_SIMD
#include <emmintrin.h>
#endif

namespace {

constexpr int table_size = jpeg_sample_max + 1;
// Section offsets of rgb_ycc_table.
constexpr int r_y = 0 * table_size, g_y = 1 * table_size, b_y = 2 * table_size;
constexpr int r_cb = 3 * table_size, g_cb = 4 * table_size;
constexpr int b_cb = 5 * table_size, r_cr = b_cb;  // both 0.5
constexpr int g_cr = 6 * table_size, b_cr = 7 * table_size;
constexpr int table_sections = 8;

struct color_converter {
  color_converter_module pub;
  long *rgb_ycc_table;
};

color_converter *converter_of(jpeg_compress_object *object) {
  return reinterpret_cast<color_converter *>(object->color_converter);
}

// A host sample as a table index 0..jpeg_sample_max.
inline int clamp_sample(jpeg_sample value) {
  int x = value;
  if (x < 0) x = 0;
  if (x > jpeg_sample_max) x = jpeg_sample_max;
  return x;
}

void null_method(jpeg_compress_object *) {}

void rgb_ycc_start(jpeg_compress_object *object) {
  color_converter *converter = converter_of(object);
  long *table = static_cast<long *>(object->memory_manager->alloc_small(
      jcommon(object), image_pool, table_sections * table_size * sizeof(long)));
  converter->rgb_ycc_table = table;
  const long one_half = 32768;
  // Chroma offset plus one half less one: 8421375 (8-bit), 134250495 (12-bit).
  const long chroma_offset = static_cast<long>(jpeg_sample_center) * 65536 + one_half - 1;
  for (long x = 0; x < table_size; ++x) {
    table[r_y + x] = 19595 * x;
    table[g_y + x] = 38470 * x;
    table[b_y + x] = 7471 * x + one_half;
    table[r_cb + x] = -11058 * x;
    table[g_cb + x] = -21710 * x;
    table[b_cb + x] = 32768 * x + chroma_offset;
    table[g_cr + x] = -27439 * x;
    table[b_cr + x] = -5329 * x;
  }
}

// Every pixel of each row: pixel(in, out, col) with in the pixel's first
// sample (pixels stride samples apart) and out the rows of the N components.
template <int N, typename Pixel>
inline void convert_pixels(jpeg_compress_object *object, jpeg_sample_array input_rows,
                           jpeg_sample_image output_arrays, uint32_t output_row, int row_count,
                           int stride, Pixel pixel) {
  const uint32_t columns = object->image_columns;
  for (int i = 0; i < row_count; ++i) {
    const jpeg_sample *in = input_rows[i];
    jpeg_sample *out[N];
    for (int ci = 0; ci < N; ++ci) out[ci] = output_arrays[ci][output_row + i];
    for (uint32_t col = 0; col < columns; ++col, in += stride) pixel(in, out, col);
  }
}

// Y, Cb and Cr of one pixel through the table into out[0..2][col].
inline void table_ycc(const long *t, int r, int g, int b, jpeg_sample *const *out, uint32_t col) {
  out[0][col] = static_cast<jpeg_sample>((t[r_y + r] + t[g_y + g] + t[b_y + b]) >> 16);
  out[1][col] = static_cast<jpeg_sample>((t[r_cb + r] + t[g_cb + g] + t[b_cb + b]) >> 16);
  out[2][col] = static_cast<jpeg_sample>((t[r_cr + r] + t[g_cr + g] + t[b_cr + b]) >> 16);
}

// (R, G, B) -> (Y, Cb, Cr) through the table: the plain routine.
void rgb_ycc_convert_table(jpeg_compress_object *object, jpeg_sample_array input_rows,
                           jpeg_sample_image output_arrays, uint32_t output_row, int row_count) {
  const long *t = converter_of(object)->rgb_ycc_table;
  convert_pixels<3>(object, input_rows, output_arrays, output_row, row_count, 3,
                    [t](const jpeg_sample *in, jpeg_sample *const *out, uint32_t col) {
                      table_ycc(t, clamp_sample(in[0]), clamp_sample(in[1]),
                                clamp_sample(in[2]), out, col);
                    });
}

// The same sums as the table's, formed by multiplication: columns first ..
// columns - 1 of one row. Every sum stays below 2^28 (12-bit samples), so 32
// bits suffice.
constexpr int32_t one_half = 32768;
constexpr int32_t chroma_offset = jpeg_sample_center * 65536 + one_half - 1;

inline void rgb_ycc_columns(const jpeg_sample *in, jpeg_sample *y, jpeg_sample *cb,
                            jpeg_sample *cr, uint32_t first, uint32_t columns) {
  for (uint32_t col = first; col < columns; ++col) {
    const int32_t r = clamp_sample(in[3 * col]);
    const int32_t g = clamp_sample(in[3 * col + 1]);
    const int32_t b = clamp_sample(in[3 * col + 2]);
    y[col] = static_cast<jpeg_sample>((19595 * r + 38470 * g + 7471 * b + one_half) >> 16);
    cb[col] = static_cast<jpeg_sample>((-11058 * r - 21710 * g + 32768 * b + chroma_offset) >> 16);
    cr[col] = static_cast<jpeg_sample>((32768 * r - 27439 * g - 5329 * b + chroma_offset) >> 16);
  }
}

#if !DCTCODEC_COMPRESS_SIMD
// The faster variant of the table routine, used where there is no vector one.
void rgb_ycc_convert(jpeg_compress_object *object, jpeg_sample_array input_rows,
                     jpeg_sample_image output_arrays, uint32_t output_row, int row_count) {
  for (int i = 0; i < row_count; ++i)
    rgb_ycc_columns(input_rows[i], output_arrays[0][output_row + i],
                    output_arrays[1][output_row + i], output_arrays[2][output_row + i], 0,
                    object->image_columns);
}
#endif

#if DCTCODEC_COMPRESS_SIMD
// 48 bytes of 16 interleaved pixels into their R, G and B bytes: each round
// of byte interleaves moves the samples one step closer to planar order, and
// four rounds take the 3-sample period apart.
inline void deinterleave3(const jpeg_sample *in, __m128i *r, __m128i *g, __m128i *b) {
  __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in));
  __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 16));
  __m128i a2 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 32));
  for (int round = 0; round < 4; ++round) {
    const __m128i b0 = _mm_unpacklo_epi8(a0, _mm_unpackhi_epi64(a1, a1));
    const __m128i b1 = _mm_unpacklo_epi8(_mm_unpackhi_epi64(a0, a0), a2);
    const __m128i b2 = _mm_unpacklo_epi8(a1, _mm_unpackhi_epi64(a2, a2));
    a0 = b0;
    a1 = b1;
    a2 = b2;
  }
  *r = a0;
  *g = a1;
  *b = a2;
}

// Y, Cb and Cr of eight pixels (16-bit lanes r, g, b) as 16-bit lanes, by
// pmaddwd on (r, g) and (g, b) pairs with 38470 split as 19235 + 19235, and
// the 32768 factors as shifts: the scalar sums exactly.
inline void ycc_of_eight(__m128i r, __m128i g, __m128i b, __m128i *y, __m128i *cb,
                         __m128i *cr) {
  const __m128i k_y_rg = _mm_set1_epi32((19235 << 16) | 19595);
  const __m128i k_y_gb = _mm_set1_epi32((7471 << 16) | 19235);
  const __m128i k_cb_rg = _mm_set1_epi32(static_cast<int32_t>(
      (static_cast<uint32_t>(static_cast<uint16_t>(-21710)) << 16) | static_cast<uint16_t>(-11058)));
  const __m128i k_cr_gb = _mm_set1_epi32(static_cast<int32_t>(
      (static_cast<uint32_t>(static_cast<uint16_t>(-5329)) << 16) | static_cast<uint16_t>(-27439)));
  const __m128i half = _mm_set1_epi32(one_half);
  const __m128i offset = _mm_set1_epi32(chroma_offset);
  const __m128i zero = _mm_setzero_si128();
  __m128i out_y[2], out_cb[2], out_cr[2];
  for (int h = 0; h < 2; ++h) {
    const __m128i rg = h ? _mm_unpackhi_epi16(r, g) : _mm_unpacklo_epi16(r, g);
    const __m128i gb = h ? _mm_unpackhi_epi16(g, b) : _mm_unpacklo_epi16(g, b);
    const __m128i r32 = h ? _mm_unpackhi_epi16(r, zero) : _mm_unpacklo_epi16(r, zero);
    const __m128i b32 = h ? _mm_unpackhi_epi16(b, zero) : _mm_unpacklo_epi16(b, zero);
    out_y[h] = _mm_srai_epi32(
        _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(rg, k_y_rg), _mm_madd_epi16(gb, k_y_gb)), half),
        16);
    out_cb[h] = _mm_srai_epi32(
        _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(rg, k_cb_rg), _mm_slli_epi32(b32, 15)), offset),
        16);
    out_cr[h] = _mm_srai_epi32(
        _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(gb, k_cr_gb), _mm_slli_epi32(r32, 15)), offset),
        16);
  }
  *y = _mm_packs_epi32(out_y[0], out_y[1]);
  *cb = _mm_packs_epi32(out_cb[0], out_cb[1]);
  *cr = _mm_packs_epi32(out_cr[0], out_cr[1]);
}

// SSE2: 16 pixels at a time, the rest of each row by rgb_ycc_columns.
void rgb_ycc_convert_sse2(jpeg_compress_object *object, jpeg_sample_array input_rows,
                          jpeg_sample_image output_arrays, uint32_t output_row, int row_count) {
  const uint32_t columns = object->image_columns;
  const __m128i zero = _mm_setzero_si128();
  for (int i = 0; i < row_count; ++i) {
    const jpeg_sample *in = input_rows[i];
    jpeg_sample *y = output_arrays[0][output_row + i];
    jpeg_sample *cb = output_arrays[1][output_row + i];
    jpeg_sample *cr = output_arrays[2][output_row + i];
    uint32_t col = 0;
    for (; col + 16 <= columns; col += 16) {
      __m128i r, g, b;
      deinterleave3(in + 3 * col, &r, &g, &b);
      __m128i y0, cb0, cr0, y1, cb1, cr1;
      ycc_of_eight(_mm_unpacklo_epi8(r, zero), _mm_unpacklo_epi8(g, zero),
                   _mm_unpacklo_epi8(b, zero), &y0, &cb0, &cr0);
      ycc_of_eight(_mm_unpackhi_epi8(r, zero), _mm_unpackhi_epi8(g, zero),
                   _mm_unpackhi_epi8(b, zero), &y1, &cb1, &cr1);
      _mm_storeu_si128(reinterpret_cast<__m128i *>(y + col), _mm_packus_epi16(y0, y1));
      _mm_storeu_si128(reinterpret_cast<__m128i *>(cb + col), _mm_packus_epi16(cb0, cb1));
      _mm_storeu_si128(reinterpret_cast<__m128i *>(cr + col), _mm_packus_epi16(cr0, cr1));
    }
    rgb_ycc_columns(in, y, cb, cr, col, columns);
  }
}
#endif

// (R, G, B) -> Y.
void rgb_gray_convert(jpeg_compress_object *object, jpeg_sample_array input_rows,
                      jpeg_sample_image output_arrays, uint32_t output_row, int row_count) {
  const long *t = converter_of(object)->rgb_ycc_table;
  convert_pixels<1>(object, input_rows, output_arrays, output_row, row_count, 3,
                    [t](const jpeg_sample *in, jpeg_sample *const *out, uint32_t col) {
                      const int r = clamp_sample(in[0]), g = clamp_sample(in[1]);
                      const int b = clamp_sample(in[2]);
                      out[0][col] =
                          static_cast<jpeg_sample>((t[r_y + r] + t[g_y + g] + t[b_y + b]) >> 16);
                    });
}

// (C, M, Y, K) -> (Y, Cb, Cr of the inverted C, M, Y; K unchanged).
void cmyk_ycck_convert(jpeg_compress_object *object, jpeg_sample_array input_rows,
                       jpeg_sample_image output_arrays, uint32_t output_row, int row_count) {
  const long *t = converter_of(object)->rgb_ycc_table;
  convert_pixels<4>(object, input_rows, output_arrays, output_row, row_count, 4,
                    [t](const jpeg_sample *in, jpeg_sample *const *out, uint32_t col) {
                      table_ycc(t, jpeg_sample_max - clamp_sample(in[0]),
                                jpeg_sample_max - clamp_sample(in[1]),
                                jpeg_sample_max - clamp_sample(in[2]), out, col);
                      out[3][col] = static_cast<jpeg_sample>(clamp_sample(in[3]));
                    });
}

// The first sample of each pixel (stride input_channels).
void grayscale_convert(jpeg_compress_object *object, jpeg_sample_array input_rows,
                       jpeg_sample_image output_arrays, uint32_t output_row, int row_count) {
  convert_pixels<1>(object, input_rows, output_arrays, output_row, row_count,
                    object->input_channels,
                    [](const jpeg_sample *in, jpeg_sample *const *out, uint32_t col) {
                      out[0][col] = static_cast<jpeg_sample>(clamp_sample(in[0]));
                    });
}

// R, G, B copied into three components.
void rgb_convert(jpeg_compress_object *object, jpeg_sample_array input_rows,
                 jpeg_sample_image output_arrays, uint32_t output_row, int row_count) {
  convert_pixels<3>(object, input_rows, output_arrays, output_row, row_count, 3,
                    [](const jpeg_sample *in, jpeg_sample *const *out, uint32_t col) {
                      for (int ci = 0; ci < 3; ++ci)
                        out[ci][col] = static_cast<jpeg_sample>(clamp_sample(in[ci]));
                    });
}

// The green-difference transform: (R - G, G, B - G), each difference offset
// by center and wrapped modulo jpeg_sample_max + 1.
void rgb_rgb1_convert(jpeg_compress_object *object, jpeg_sample_array input_rows,
                      jpeg_sample_image output_arrays, uint32_t output_row, int row_count) {
  convert_pixels<3>(object, input_rows, output_arrays, output_row, row_count, 3,
                    [](const jpeg_sample *in, jpeg_sample *const *out, uint32_t col) {
                      const int r = clamp_sample(in[0]), g = clamp_sample(in[1]);
                      const int b = clamp_sample(in[2]);
                      out[0][col] =
                          static_cast<jpeg_sample>((r - g + jpeg_sample_center) & jpeg_sample_max);
                      out[1][col] = static_cast<jpeg_sample>(g);
                      out[2][col] =
                          static_cast<jpeg_sample>((b - g + jpeg_sample_center) & jpeg_sample_max);
                    });
}

// Sample ci of each pixel into component ci (stride component_count).
void null_convert(jpeg_compress_object *object, jpeg_sample_array input_rows,
                  jpeg_sample_image output_arrays, uint32_t output_row, int row_count) {
  const uint32_t columns = object->image_columns;
  const int count = object->component_count;
  for (int i = 0; i < row_count; ++i) {
    for (int ci = 0; ci < count; ++ci) {
      const jpeg_sample *in = input_rows[i] + ci;
      jpeg_sample *out = output_arrays[ci][output_row + i];
      for (uint32_t col = 0; col < columns; ++col, in += count)
        out[col] = static_cast<jpeg_sample>(clamp_sample(in[0]));
    }
  }
}

}  // namespace

// The plain (table) routine of RGB to YCbCr, which the faster default one
// matches bit for bit.
color_convert_routine rgb_ycc_plain_routine() { return rgb_ycc_convert_table; }

void jinit_color_converter(jpeg_compress_object *object) {
  color_converter *converter = static_cast<color_converter *>(object->memory_manager->alloc_small(
      jcommon(object), image_pool, sizeof(color_converter)));
  converter->rgb_ycc_table = nullptr;
  object->color_converter = &converter->pub;
  converter->pub.start_pass = null_method;

  // 1. The input's channels must fit its colour space.
  const int channels = object->input_channels;
  const jpeg_colorspace input = object->input_colorspace;
  bool channels_ok;
  switch (input) {
    case colorspace_grayscale: channels_ok = channels == 1; break;
    case colorspace_rgb:
    case colorspace_ycbcr:
    case colorspace_rgb_jfif2:
    case colorspace_ycc_jfif2: channels_ok = channels == 3; break;
    case colorspace_cmyk:
    case colorspace_ycck: channels_ok = channels == 4; break;
    default: channels_ok = channels >= 1; break;  // unknown or above 7
  }
  if (!channels_ok) jerror_exit(object, ERR_BOGUS_INPUT_COLORSPACE);

  // 2. A colour transform only for RGB streams.
  const jpeg_colorspace stream = object->stream_colorspace;
  if (object->color_transform != transform_none && stream != colorspace_rgb &&
      stream != colorspace_rgb_jfif2)
    jerror_exit(object, ERR_UNSUPPORTED_COLOR_CONVERSION);

  // 3. The routine by stream colour space.
  const int count = object->component_count;
  auto require_count = [object, count](int wanted) {
    if (count != wanted) jerror_exit(object, ERR_BOGUS_JPEG_COLORSPACE);
  };
  auto unsupported = [object]() { jerror_exit(object, ERR_UNSUPPORTED_COLOR_CONVERSION); };
  auto use_table = [converter]() { converter->pub.start_pass = rgb_ycc_start; };
#if DCTCODEC_COMPRESS_SIMD
  const color_convert_routine fast_rgb_ycc = rgb_ycc_convert_sse2;
#else
  const color_convert_routine fast_rgb_ycc = rgb_ycc_convert;
#endif
  switch (stream) {
    case colorspace_grayscale:
      require_count(1);
      if (input == colorspace_grayscale || input == colorspace_ycbcr ||
          input == colorspace_ycc_jfif2) {
        converter->pub.convert = grayscale_convert;
      } else if (input == colorspace_rgb) {
        converter->pub.convert = rgb_gray_convert;
        use_table();
      } else {
        unsupported();
      }
      break;
    case colorspace_rgb:
    case colorspace_rgb_jfif2:
      require_count(3);
      if (input != stream) unsupported();
      if (object->color_transform == transform_none)
        converter->pub.convert = rgb_convert;
      else if (object->color_transform == transform_green_difference)
        converter->pub.convert = rgb_rgb1_convert;
      else
        unsupported();
      break;
    case colorspace_ycbcr:
      require_count(3);
      if (input == colorspace_ycbcr) {
        converter->pub.convert = null_convert;
      } else if (input == colorspace_rgb) {
        converter->pub.convert = fast_rgb_ycc;
        use_table();
      } else {
        unsupported();
      }
      break;
    case colorspace_cmyk:
      require_count(4);
      if (input != colorspace_cmyk) unsupported();
      converter->pub.convert = null_convert;
      break;
    case colorspace_ycck:
      require_count(4);
      if (input == colorspace_ycck) {
        converter->pub.convert = null_convert;
      } else if (input == colorspace_cmyk) {
        converter->pub.convert = cmyk_ycck_convert;
        use_table();
      } else {
        unsupported();
      }
      break;
    case colorspace_ycc_jfif2:
      require_count(3);
      if (input == colorspace_ycc_jfif2) {
        converter->pub.convert = null_convert;
      } else if (input == colorspace_ycbcr || input == colorspace_rgb) {
        if (input == colorspace_ycbcr) {
          converter->pub.convert = null_convert;
        } else {
          converter->pub.convert = fast_rgb_ycc;
          use_table();
        }
        // Halved chroma: the forward-DCT manager doubles these divisors.
        object->components[1].needed = 1;
        object->components[2].needed = 1;
      } else {
        unsupported();
      }
      break;
    default:  // colorspace_unknown or a code above 7: copied as it is
      if (count != channels) unsupported();
      if (input != stream) unsupported();
      converter->pub.convert = null_convert;
      break;
  }
}
