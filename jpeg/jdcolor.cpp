// Colour deconverter: turns the upsampled rows of the separate components
// into interleaved pixels of the output colour space, and decides which
// stream-to-output colour-space pairs are supported. Its YCbCr-to-RGB tables
// and vector kernels also serve the merged upsampler.
//
// Every sample that reaches it comes out of the inverse DCTs' range limit
// (or a copy of one), so it lies in 0..jpeg_sample_max and indexes every
// table directly. The sums y + term lie within -2 x (max + 1) .. 3 x (max + 1)
// - 1 (the largest chroma term is 3.544 x center), which clamp_table maps
// into 0..max.
#include "dctcodec_internal.h"

#if DCTCODEC_YCC_SIMD
#include <emmintrin.h>
#endif

namespace {

constexpr int table_size = jpeg_sample_max + 1;
constexpr int64_t one_half = 32768;

// FIX(c): c in 16 fraction bits, rounded to nearest.
constexpr int64_t fix(double c) { return static_cast<int64_t>(c * 65536.0 + 0.5); }

// Multipliers of the four chroma terms: red and blue from Cr and Cb, green
// from both (subtracted).
struct ycc_constants {
  int64_t cr_r, cb_b, cr_g, cb_g;
};
constexpr ycc_constants standard_constants = {fix(1.402), fix(1.772), fix(0.714136286),
                                              fix(0.344136286)};
constexpr ycc_constants big_gamut_constants = {fix(2.804), fix(3.544), fix(1.428272572),
                                               fix(0.688272572)};
static_assert(standard_constants.cr_r == 91881 && standard_constants.cb_b == 116130 &&
                  standard_constants.cr_g == 46802 && standard_constants.cb_g == 22553,
              "standard YCbCr multipliers");
static_assert(big_gamut_constants.cr_r == 183763 && big_gamut_constants.cb_b == 232260 &&
                  big_gamut_constants.cr_g == 93603 && big_gamut_constants.cb_g == 45107,
              "big-gamut YCC multipliers");

struct color_deconverter {
  color_deconverter_module pub;
  ycc_rgb_tables tables;   // cr_to_r, cb_to_b, cr_to_g, cb_to_g
  int64_t *rgb_to_y;       // red part, green part, blue part, table_size each
  jpeg_boolean big_gamut;  // which constants the vector kernels use
};

color_deconverter *deconverter_of(jpeg_decompress_object *object) {
  return reinterpret_cast<color_deconverter *>(object->color_deconverter);
}

void start_pass_dcolor(jpeg_decompress_object *) {}

// ---- Table conversion of one row ---------------------------------------------------
// R, G and B of pixel col through the tables.
inline void ycc_rgb_pixel(const ycc_rgb_tables &t, const jpeg_sample *clamp, int y, int cb, int cr,
                          jpeg_sample *out) {
  out[0] = clamp[y + t.cr_to_r[cr]];
  out[1] = clamp[y + static_cast<int>((t.cb_to_g[cb] + t.cr_to_g[cr]) >> 16)];
  out[2] = clamp[y + t.cb_to_b[cb]];
}

void ycc_rgb_row(const ycc_rgb_tables &t, const jpeg_sample *clamp, const jpeg_sample *y,
                 const jpeg_sample *cb, const jpeg_sample *cr, jpeg_sample *out, uint32_t columns) {
  for (uint32_t col = 0; col < columns; ++col, out += 3)
    ycc_rgb_pixel(t, clamp, y[col], cb[col], cr[col], out);
}

// ---- Conversion routines ------------------------------------------------------------
// Each converts rows input_row .. input_row + row_count - 1 of the component
// arrays into output_rows[0 .. row_count - 1].

// (Y, Cb, Cr) -> (R, G, B) through the tables: the plain routine.
void ycc_rgb_convert(jpeg_decompress_object *object, jpeg_sample_image input, uint32_t input_row,
                     jpeg_sample_array output_rows, int row_count) {
  const color_deconverter *self = deconverter_of(object);
  for (int i = 0; i < row_count; ++i, ++input_row)
    ycc_rgb_row(self->tables, object->clamp_table, input[0][input_row], input[1][input_row],
                input[2][input_row], output_rows[i], object->output_columns);
}

#if DCTCODEC_YCC_SIMD
// The same conversion, whole blocks of pixels by the vector kernel and the
// rest through the tables: the installed routine where the kernel exists.
void ycc_rgb_convert_fast(jpeg_decompress_object *object, jpeg_sample_image input,
                          uint32_t input_row, jpeg_sample_array output_rows, int row_count) {
  const color_deconverter *self = deconverter_of(object);
  const uint32_t columns = object->output_columns;
  for (int i = 0; i < row_count; ++i, ++input_row) {
    const jpeg_sample *y = input[0][input_row];
    const jpeg_sample *cb = input[1][input_row];
    const jpeg_sample *cr = input[2][input_row];
    jpeg_sample *out = output_rows[i];
    const uint32_t done = jpeg_ycc_rgb_row_simd(self->big_gamut, y, cb, cr, out, columns);
    ycc_rgb_row(self->tables, object->clamp_table, y + done, cb + done, cr + done,
                out + 3 * static_cast<size_t>(done), columns - done);
  }
}
#endif

// (Y, Cb, Cr, K) -> (C, M, Y, K): the inverted RGB of the YCbCr part, K copied.
void ycck_cmyk_convert(jpeg_decompress_object *object, jpeg_sample_image input, uint32_t input_row,
                       jpeg_sample_array output_rows, int row_count) {
  const ycc_rgb_tables &t = deconverter_of(object)->tables;
  const jpeg_sample *clamp = object->clamp_table;
  const uint32_t columns = object->output_columns;
  for (int i = 0; i < row_count; ++i, ++input_row) {
    const jpeg_sample *y = input[0][input_row];
    const jpeg_sample *cb = input[1][input_row];
    const jpeg_sample *cr = input[2][input_row];
    const jpeg_sample *k = input[3][input_row];
    jpeg_sample *out = output_rows[i];
    for (uint32_t col = 0; col < columns; ++col, out += 4) {
      const int luma = y[col];
      out[0] = clamp[jpeg_sample_max - (luma + t.cr_to_r[cr[col]])];
      out[1] = clamp[jpeg_sample_max -
                     (luma + static_cast<int>((t.cb_to_g[cb[col]] + t.cr_to_g[cr[col]]) >> 16))];
      out[2] = clamp[jpeg_sample_max - (luma + t.cb_to_b[cb[col]])];
      out[3] = k[col];
    }
  }
}

// Component 0 copied.
void grayscale_convert(jpeg_decompress_object *object, jpeg_sample_image input, uint32_t input_row,
                       jpeg_sample_array output_rows, int row_count) {
  jcopy_sample_rows(input[0], static_cast<int>(input_row), output_rows, 0, row_count,
                    object->output_columns);
}

// Every pixel of each row: pixel(r, g, b) -> Y with r, g, b the samples of
// components 0, 1, 2.
template <typename Pixel>
inline void rgb_rows_to_gray(jpeg_decompress_object *object, jpeg_sample_image input,
                             uint32_t input_row, jpeg_sample_array output_rows, int row_count,
                             Pixel pixel) {
  const uint32_t columns = object->output_columns;
  for (int i = 0; i < row_count; ++i, ++input_row) {
    const jpeg_sample *r = input[0][input_row];
    const jpeg_sample *g = input[1][input_row];
    const jpeg_sample *b = input[2][input_row];
    jpeg_sample *out = output_rows[i];
    for (uint32_t col = 0; col < columns; ++col) out[col] = pixel(r[col], g[col], b[col]);
  }
}

inline jpeg_sample table_y(const int64_t *t, int r, int g, int b) {
  return static_cast<jpeg_sample>((t[r] + t[table_size + g] + t[2 * table_size + b]) >> 16);
}

// The green-difference transform undone: (R - G, G, B - G), each difference
// offset by center and wrapped modulo max + 1, back to R and B.
inline int undo_green_difference(int v, int g) {
  return (v + g - jpeg_sample_center) & jpeg_sample_max;
}

// (R, G, B) -> Y through the table: the plain routine.
void rgb_gray_convert(jpeg_decompress_object *object, jpeg_sample_image input, uint32_t input_row,
                      jpeg_sample_array output_rows, int row_count) {
  const int64_t *t = deconverter_of(object)->rgb_to_y;
  rgb_rows_to_gray(object, input, input_row, output_rows, row_count,
                   [t](int r, int g, int b) { return table_y(t, r, g, b); });
}

// The same sums by multiplication (below 2^28 with 12-bit samples, so 32
// unsigned bits suffice), which the compiler can do many pixels at a time:
// the installed routine.
void rgb_gray_convert_fast(jpeg_decompress_object *object, jpeg_sample_image input,
                           uint32_t input_row, jpeg_sample_array output_rows, int row_count) {
  rgb_rows_to_gray(
      object, input, input_row, output_rows, row_count, [](uint32_t r, uint32_t g, uint32_t b) {
        return static_cast<jpeg_sample>((19595u * r + 38470u * g + 7471u * b + 32768u) >> 16);
      });
}

// Green-difference (R - G, G, B - G) -> Y.
void rgb1_gray_convert(jpeg_decompress_object *object, jpeg_sample_image input, uint32_t input_row,
                       jpeg_sample_array output_rows, int row_count) {
  const int64_t *t = deconverter_of(object)->rgb_to_y;
  rgb_rows_to_gray(object, input, input_row, output_rows, row_count, [t](int r, int g, int b) {
    return table_y(t, undo_green_difference(r, g), g, undo_green_difference(b, g));
  });
}

// Gray -> (G, G, G).
void gray_rgb_convert(jpeg_decompress_object *object, jpeg_sample_image input, uint32_t input_row,
                      jpeg_sample_array output_rows, int row_count) {
  const uint32_t columns = object->output_columns;
  for (int i = 0; i < row_count; ++i, ++input_row) {
    const jpeg_sample *in = input[0][input_row];
    jpeg_sample *out = output_rows[i];
    for (uint32_t col = 0; col < columns; ++col, out += 3) out[0] = out[1] = out[2] = in[col];
  }
}

// R, G, B copied from the three components.
void rgb_convert(jpeg_decompress_object *object, jpeg_sample_image input, uint32_t input_row,
                 jpeg_sample_array output_rows, int row_count) {
  const uint32_t columns = object->output_columns;
  for (int i = 0; i < row_count; ++i, ++input_row) {
    const jpeg_sample *r = input[0][input_row];
    const jpeg_sample *g = input[1][input_row];
    const jpeg_sample *b = input[2][input_row];
    jpeg_sample *out = output_rows[i];
    for (uint32_t col = 0; col < columns; ++col, out += 3) {
      out[0] = r[col];
      out[1] = g[col];
      out[2] = b[col];
    }
  }
}

// Green-difference (R - G, G, B - G) -> (R, G, B).
void rgb1_rgb_convert(jpeg_decompress_object *object, jpeg_sample_image input, uint32_t input_row,
                      jpeg_sample_array output_rows, int row_count) {
  const uint32_t columns = object->output_columns;
  for (int i = 0; i < row_count; ++i, ++input_row) {
    const jpeg_sample *r = input[0][input_row];
    const jpeg_sample *g = input[1][input_row];
    const jpeg_sample *b = input[2][input_row];
    jpeg_sample *out = output_rows[i];
    for (uint32_t col = 0; col < columns; ++col, out += 3) {
      const int green = g[col];
      out[0] = static_cast<jpeg_sample>(undo_green_difference(r[col], green));
      out[1] = static_cast<jpeg_sample>(green);
      out[2] = static_cast<jpeg_sample>(undo_green_difference(b[col], green));
    }
  }
}

// Sample n of component c into output sample n x component_count + c: the
// plain routine for any number of components.
void null_convert(jpeg_decompress_object *object, jpeg_sample_image input, uint32_t input_row,
                  jpeg_sample_array output_rows, int row_count) {
  const uint32_t columns = object->output_columns;
  const int count = object->component_count;
  for (int i = 0; i < row_count; ++i, ++input_row) {
    for (int ci = 0; ci < count; ++ci) {
      const jpeg_sample *in = input[ci][input_row];
      jpeg_sample *out = output_rows[i] + ci;
      for (uint32_t col = 0; col < columns; ++col, out += count) *out = in[col];
    }
  }
}

// The same for a fixed number of components, one pixel at a time: the
// installed routine for 3 and 4 components.
template <int N>
void null_convert_fixed(jpeg_decompress_object *object, jpeg_sample_image input, uint32_t input_row,
                        jpeg_sample_array output_rows, int row_count) {
  const uint32_t columns = object->output_columns;
  for (int i = 0; i < row_count; ++i, ++input_row) {
    const jpeg_sample *in[N];
    for (int ci = 0; ci < N; ++ci) in[ci] = input[ci][input_row];
    jpeg_sample *out = output_rows[i];
    for (uint32_t col = 0; col < columns; ++col, out += N)
      for (int ci = 0; ci < N; ++ci) out[ci] = in[ci][col];
  }
}

// rgb_to_y: the red, green and blue parts of Y, one after another.
void build_rgb_y_table(jpeg_decompress_object *object, color_deconverter *self) {
  int64_t *t = static_cast<int64_t *>(object->memory_manager->alloc_small(
      jcommon(object), image_pool, 3 * table_size * sizeof(int64_t)));
  self->rgb_to_y = t;
  for (int64_t i = 0; i < table_size; ++i) {
    t[i] = fix(0.299) * i;
    t[table_size + i] = fix(0.587) * i;
    t[2 * table_size + i] = fix(0.114) * i + one_half;
  }
}
static_assert(fix(0.299) == 19595 && fix(0.587) == 38470 && fix(0.114) == 7471,
              "luminance multipliers");

// ---- Vector kernels -----------------------------------------------------------------
#if DCTCODEC_YCC_SIMD
// A chroma term (F x + 1/2) >> 16 with x = sample - center (|x| <= 128)
// splits exactly into whole x + ((part x + 1/2) >> 16), with whole the
// multiple of 65536 nearest to F and part = F - whole x 65536 in
// -32768..32767: the products of 16-bit lanes. The part's rounded product is
// ((part x 2x) >> 16 + 1) >> 1 (the high half of a 16-bit product, exact:
// floor((N + 65536) / 131072) = (floor(N / 65536) + 1) >> 1). Green's two
// parts are summed in 32 bits (pmaddwd) before the one rounding.
constexpr int64_t floor_div(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }
constexpr int16_t whole_of(int64_t f) {
  return static_cast<int16_t>(floor_div(f + one_half, 65536));
}
constexpr int16_t part_of(int64_t f) {
  return static_cast<int16_t>(f - static_cast<int64_t>(whole_of(f)) * 65536);
}

struct vector_constants {
  __m128i r_whole, r_part, b_whole, b_part;
  __m128i gx_whole, gz_whole, g_parts;  // g_parts: (cr part, cb part) pairs
};

inline vector_constants vector_constants_of(jpeg_boolean big_gamut) {
  const ycc_constants &k = big_gamut ? big_gamut_constants : standard_constants;
  vector_constants v;
  v.r_whole = _mm_set1_epi16(whole_of(k.cr_r));
  v.r_part = _mm_set1_epi16(part_of(k.cr_r));
  v.b_whole = _mm_set1_epi16(whole_of(k.cb_b));
  v.b_part = _mm_set1_epi16(part_of(k.cb_b));
  v.gx_whole = _mm_set1_epi16(whole_of(-k.cr_g));
  v.gz_whole = _mm_set1_epi16(whole_of(-k.cb_g));
  v.g_parts = _mm_set1_epi32(
      static_cast<int32_t>((static_cast<uint32_t>(static_cast<uint16_t>(part_of(-k.cb_g))) << 16) |
                           static_cast<uint16_t>(part_of(-k.cr_g))));
  return v;
}

struct chroma_terms {
  __m128i r, g, b;  // 8 signed 16-bit terms each
};

inline __m128i rounded_part(__m128i x, __m128i part) {
  const __m128i product = _mm_mulhi_epi16(_mm_add_epi16(x, x), part);
  return _mm_srai_epi16(_mm_add_epi16(product, _mm_set1_epi16(1)), 1);
}

// Terms of 8 pixels from their Cb and Cr samples (16-bit lanes).
inline chroma_terms terms_of(const vector_constants &k, __m128i cb, __m128i cr) {
  const __m128i center = _mm_set1_epi16(jpeg_sample_center);
  const __m128i x = _mm_sub_epi16(cr, center);
  const __m128i z = _mm_sub_epi16(cb, center);
  chroma_terms t;
  t.r = _mm_add_epi16(_mm_mullo_epi16(x, k.r_whole), rounded_part(x, k.r_part));
  t.b = _mm_add_epi16(_mm_mullo_epi16(z, k.b_whole), rounded_part(z, k.b_part));
  const __m128i half = _mm_set1_epi32(static_cast<int32_t>(one_half));
  const __m128i lo =
      _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(x, z), k.g_parts), half), 16);
  const __m128i hi =
      _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(x, z), k.g_parts), half), 16);
  t.g = _mm_add_epi16(_mm_packs_epi32(lo, hi), _mm_add_epi16(_mm_mullo_epi16(x, k.gx_whole),
                                                             _mm_mullo_epi16(z, k.gz_whole)));
  return t;
}

// 4 pixels held as 32-bit R | G << 8 | B << 16 into their 12 bytes, in bytes
// 0..11 of the result (bytes 12..15 zero).
inline __m128i pack_pixels(__m128i p) {
  const __m128i low24 = _mm_set1_epi64x(0x0000000000FFFFFF);
  const __m128i next24 = _mm_set1_epi64x(0x0000FFFFFF000000);
  // Each 64-bit half: pixel a | pixel b << 24 in bytes 0..5.
  const __m128i pairs =
      _mm_or_si128(_mm_and_si128(p, low24), _mm_and_si128(_mm_srli_epi64(p, 8), next24));
  return _mm_or_si128(_mm_move_epi64(pairs),
                      _mm_slli_si128(_mm_unpackhi_epi64(pairs, _mm_setzero_si128()), 6));
}

// 16 pixels of clamped R, G, B bytes into out[0 .. 47], interleaved.
inline void store_rgb(jpeg_sample *out, __m128i r, __m128i g, __m128i b) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i rg_lo = _mm_unpacklo_epi8(r, g), rg_hi = _mm_unpackhi_epi8(r, g);
  const __m128i b_lo = _mm_unpacklo_epi8(b, zero), b_hi = _mm_unpackhi_epi8(b, zero);
  const __m128i c0 = pack_pixels(_mm_unpacklo_epi16(rg_lo, b_lo));
  const __m128i c1 = pack_pixels(_mm_unpackhi_epi16(rg_lo, b_lo));
  const __m128i c2 = pack_pixels(_mm_unpacklo_epi16(rg_hi, b_hi));
  const __m128i c3 = pack_pixels(_mm_unpackhi_epi16(rg_hi, b_hi));
  __m128i *dst = reinterpret_cast<__m128i *>(out);
  _mm_storeu_si128(dst, _mm_or_si128(c0, _mm_slli_si128(c1, 12)));
  _mm_storeu_si128(dst + 1, _mm_or_si128(_mm_srli_si128(c1, 4), _mm_slli_si128(c2, 8)));
  _mm_storeu_si128(dst + 2, _mm_or_si128(_mm_srli_si128(c2, 8), _mm_slli_si128(c3, 4)));
}

// 16 luminance samples plus their terms (lo: pixels 0..7, hi: 8..15),
// clamped by the unsigned saturation of the pack, into 16 pixels.
inline void store_ycc(jpeg_sample *out, __m128i y, const chroma_terms &lo, const chroma_terms &hi) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i y_lo = _mm_unpacklo_epi8(y, zero), y_hi = _mm_unpackhi_epi8(y, zero);
  store_rgb(out, _mm_packus_epi16(_mm_add_epi16(y_lo, lo.r), _mm_add_epi16(y_hi, hi.r)),
            _mm_packus_epi16(_mm_add_epi16(y_lo, lo.g), _mm_add_epi16(y_hi, hi.g)),
            _mm_packus_epi16(_mm_add_epi16(y_lo, lo.b), _mm_add_epi16(y_hi, hi.b)));
}

inline __m128i load16(const jpeg_sample *p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}
inline __m128i load8_wide(const jpeg_sample *p) {
  return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)),
                           _mm_setzero_si128());
}

// Each term twice: lanes 0..7 of pixel pairs 0..3 (lo) and 4..7 (hi).
inline chroma_terms doubled(const chroma_terms &t, bool high) {
  chroma_terms d;
  d.r = high ? _mm_unpackhi_epi16(t.r, t.r) : _mm_unpacklo_epi16(t.r, t.r);
  d.g = high ? _mm_unpackhi_epi16(t.g, t.g) : _mm_unpacklo_epi16(t.g, t.g);
  d.b = high ? _mm_unpackhi_epi16(t.b, t.b) : _mm_unpacklo_epi16(t.b, t.b);
  return d;
}

// Three rows of 16 samples interleaved into 48 (the 3-component copy).
void interleave3_simd(const jpeg_sample *a, const jpeg_sample *b, const jpeg_sample *c,
                      jpeg_sample *out, uint32_t columns, uint32_t *done) {
  uint32_t col = 0;
  for (; col + 16 <= columns; col += 16, out += 48)
    store_rgb(out, load16(a + col), load16(b + col), load16(c + col));
  *done = col;
}
#endif  // DCTCODEC_YCC_SIMD

// Three components interleaved: whole blocks by the vector kernel, the rest
// one pixel at a time (the installed routine for 3 components with 8-bit
// samples on SSE2).
void null_convert_3(jpeg_decompress_object *object, jpeg_sample_image input, uint32_t input_row,
                    jpeg_sample_array output_rows, int row_count) {
#if DCTCODEC_YCC_SIMD
  const uint32_t columns = object->output_columns;
  for (int i = 0; i < row_count; ++i, ++input_row) {
    const jpeg_sample *a = input[0][input_row];
    const jpeg_sample *b = input[1][input_row];
    const jpeg_sample *c = input[2][input_row];
    jpeg_sample *out = output_rows[i];
    uint32_t col = 0;
    interleave3_simd(a, b, c, out, columns, &col);
    for (out += 3 * static_cast<size_t>(col); col < columns; ++col, out += 3) {
      out[0] = a[col];
      out[1] = b[col];
      out[2] = c[col];
    }
  }
#else
  null_convert_fixed<3>(object, input, input_row, output_rows, row_count);
#endif
}

}  // namespace

uint32_t jpeg_ycc_rgb_row_simd(jpeg_boolean big_gamut, const jpeg_sample *y, const jpeg_sample *cb,
                               const jpeg_sample *cr, jpeg_sample *out, uint32_t columns) {
#if DCTCODEC_YCC_SIMD
  const vector_constants k = vector_constants_of(big_gamut);
  const __m128i zero = _mm_setzero_si128();
  uint32_t col = 0;
  for (; col + 16 <= columns; col += 16, out += 48) {
    const __m128i cb16 = load16(cb + col), cr16 = load16(cr + col);
    const chroma_terms lo =
        terms_of(k, _mm_unpacklo_epi8(cb16, zero), _mm_unpacklo_epi8(cr16, zero));
    const chroma_terms hi =
        terms_of(k, _mm_unpackhi_epi8(cb16, zero), _mm_unpackhi_epi8(cr16, zero));
    store_ycc(out, load16(y + col), lo, hi);
  }
  return col;
#else
  (void)big_gamut, (void)y, (void)cb, (void)cr, (void)out, (void)columns;
  return 0;
#endif
}

uint32_t jpeg_ycc_rgb_merged_simd(jpeg_boolean big_gamut, const jpeg_sample *y0,
                                  const jpeg_sample *y1, const jpeg_sample *cb,
                                  const jpeg_sample *cr, jpeg_sample *out0, jpeg_sample *out1,
                                  uint32_t columns) {
#if DCTCODEC_YCC_SIMD
  const vector_constants k = vector_constants_of(big_gamut);
  uint32_t col = 0;
  for (; col + 16 <= columns; col += 16) {
    const chroma_terms t = terms_of(k, load8_wide(cb + col / 2), load8_wide(cr + col / 2));
    const chroma_terms lo = doubled(t, false), hi = doubled(t, true);
    store_ycc(out0 + 3 * static_cast<size_t>(col), load16(y0 + col), lo, hi);
    if (y1 != nullptr) store_ycc(out1 + 3 * static_cast<size_t>(col), load16(y1 + col), lo, hi);
  }
  return col;
#else
  (void)big_gamut, (void)y0, (void)y1, (void)cb, (void)cr, (void)out0, (void)out1, (void)columns;
  return 0;
#endif
}

void jpeg_build_ycc_rgb_tables(jpeg_decompress_object *object, jpeg_boolean big_gamut,
                               ycc_rgb_tables *tables) {
  jpeg_memory_manager *memory = object->memory_manager;
  tables->cr_to_r = static_cast<int32_t *>(
      memory->alloc_small(jcommon(object), image_pool, table_size * sizeof(int32_t)));
  tables->cb_to_b = static_cast<int32_t *>(
      memory->alloc_small(jcommon(object), image_pool, table_size * sizeof(int32_t)));
  tables->cr_to_g = static_cast<int64_t *>(
      memory->alloc_small(jcommon(object), image_pool, table_size * sizeof(int64_t)));
  tables->cb_to_g = static_cast<int64_t *>(
      memory->alloc_small(jcommon(object), image_pool, table_size * sizeof(int64_t)));
  const ycc_constants &k = big_gamut ? big_gamut_constants : standard_constants;
  for (int i = 0; i < table_size; ++i) {
    const int64_t x = i - jpeg_sample_center;
    // Arithmetic shifts of the signed products (floor division by 65536).
    tables->cr_to_r[i] = static_cast<int32_t>((k.cr_r * x + one_half) >> 16);
    tables->cb_to_b[i] = static_cast<int32_t>((k.cb_b * x + one_half) >> 16);
    tables->cr_to_g[i] = -k.cr_g * x;
    tables->cb_to_g[i] = -k.cb_g * x + one_half;
  }
}

color_deconvert_routine ycc_rgb_plain_routine() { return ycc_rgb_convert; }
color_deconvert_routine rgb_gray_plain_routine() { return rgb_gray_convert; }
color_deconvert_routine null_convert_plain_routine() { return null_convert; }

void jinit_color_deconverter(jpeg_decompress_object *object) {
  color_deconverter *self = static_cast<color_deconverter *>(
      object->memory_manager->alloc_small(jcommon(object), image_pool, sizeof(color_deconverter)));
  std::memset(self, 0, sizeof *self);
  object->color_deconverter = &self->pub;
  self->pub.start_pass = start_pass_dcolor;

  // 1. The component count must fit the stream's colour space.
  const int count = object->component_count;
  const jpeg_colorspace stream = object->stream_colorspace;
  bool count_ok;
  switch (stream) {
    case colorspace_grayscale: count_ok = count == 1; break;
    case colorspace_rgb:
    case colorspace_ycbcr:
    case colorspace_rgb_jfif2:
    case colorspace_ycc_jfif2: count_ok = count == 3; break;
    case colorspace_cmyk:
    case colorspace_ycck: count_ok = count == 4; break;
    default: count_ok = count >= 1; break;  // unknown or a code above 7
  }
  if (!count_ok) jerror_exit(object, ERR_BOGUS_JPEG_COLORSPACE);

  // 2. A colour transform only for RGB streams.
  const jpeg_color_transform transform = object->color_transform;
  const bool rgb_stream = stream == colorspace_rgb || stream == colorspace_rgb_jfif2;
  if (transform != transform_none && !rgb_stream)
    jerror_exit(object, ERR_UNSUPPORTED_COLOR_CONVERSION);

  // 3. The routine by output and stream colour space.
  auto unsupported = [object]() { jerror_exit(object, ERR_UNSUPPORTED_COLOR_CONVERSION); };
  // RGB out of an RGB stream: copied, or the green difference undone.
  auto by_transform = [&](color_deconvert_routine plain, color_deconvert_routine green) {
    if (transform == transform_none)
      self->pub.convert = plain;
    else if (transform == transform_green_difference)
      self->pub.convert = green;
    else
      unsupported();
  };
  auto ycc_tables = [&](bool big_gamut) {
    self->big_gamut = big_gamut;
    jpeg_build_ycc_rgb_tables(object, big_gamut, &self->tables);
  };
  switch (object->output_colorspace) {
    case colorspace_grayscale:
      object->output_color_channels = 1;
      if (stream == colorspace_grayscale || stream == colorspace_ycbcr ||
          stream == colorspace_ycc_jfif2) {
        self->pub.convert = grayscale_convert;
        // Only luminance is wanted: the earlier stages skip the rest.
        for (int ci = 1; ci < count; ++ci) object->components[ci].needed = 0;
      } else if (stream == colorspace_rgb) {
        by_transform(rgb_gray_convert_fast, rgb1_gray_convert);
        build_rgb_y_table(object, self);
      } else {
        unsupported();
      }
      break;
    case colorspace_rgb:
      object->output_color_channels = 3;
      if (stream == colorspace_grayscale) {
        self->pub.convert = gray_rgb_convert;
      } else if (stream == colorspace_ycbcr || stream == colorspace_ycc_jfif2) {
#if DCTCODEC_YCC_SIMD
        self->pub.convert = ycc_rgb_convert_fast;
#else
        self->pub.convert = ycc_rgb_convert;
#endif
        ycc_tables(stream == colorspace_ycc_jfif2);
      } else if (stream == colorspace_rgb) {
        by_transform(rgb_convert, rgb1_rgb_convert);
      } else {
        unsupported();
      }
      break;
    case colorspace_rgb_jfif2:
      object->output_color_channels = 3;
      if (stream != colorspace_rgb_jfif2) unsupported();
      by_transform(rgb_convert, rgb1_rgb_convert);
      break;
    case colorspace_cmyk:
      object->output_color_channels = 4;
      if (stream == colorspace_ycck) {
        self->pub.convert = ycck_cmyk_convert;
        ycc_tables(false);
      } else if (stream == colorspace_cmyk) {
        self->pub.convert = null_convert_fixed<4>;
      } else {
        unsupported();
      }
      break;
    default:  // every other space: copied when the stream has it too
      object->output_color_channels = count;
      if (object->output_colorspace != stream) unsupported();
      self->pub.convert = count == 3   ? null_convert_3
                          : count == 4 ? null_convert_fixed<4>
                                       : null_convert;
      break;
  }

  // 4. A quantized pixel is one colormap index.
  object->output_channels = object->quantize_output ? 1 : object->output_color_channels;
}
