// PNG through libpng: any PNG in (every colour type, bit depths 1-16,
// transparency chunks, interlacing), 8-bit BGRA out, the samples as stored
// (no gamma conversion, 16-bit samples rounded to 8 bits); written as 8-bit
// RGB when every pixel is opaque, else RGBA, row by row from the bitmap.
#include <png.h>

#include <csetjmp>
#include <cstring>
#include <vector>

#include "platform/imaging.h"

namespace platform::imaging {

namespace {

struct Source {
    const uint8_t* data;
    size_t size, at;
};

void read_bytes(png_structp png, png_bytep out, png_size_t n) {
    auto* s = static_cast<Source*>(png_get_io_ptr(png));
    if (n > s->size - s->at) png_error(png, "truncated");
    std::memcpy(out, s->data + s->at, n);
    s->at += n;
}

void write_bytes(png_structp png, png_bytep in, png_size_t n) {
    static_cast<Encoded*>(png_get_io_ptr(png))->append(in, n);
}

void flush_nothing(png_structp) {}

// Warnings (a bad ancillary chunk, skipped) are not the caller's concern.
void quiet(png_structp, png_const_charp) {}
[[noreturn]] void fail(png_structp png, png_const_charp) { png_longjmp(png, 1); }

struct ReadState {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~ReadState() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

struct WriteState {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~WriteState() { png_destroy_write_struct(&png, info ? &info : nullptr); }
};

// The row addresses of a bitmap, top to bottom.
std::vector<png_bytep> rows_of(const Bitmap& b) {
    std::vector<png_bytep> rows(b.height);
    for (uint32_t y = 0; y < b.height; ++y)
        rows[y] = reinterpret_cast<png_bytep>(const_cast<uint32_t*>(b.pixels.data()) + size_t{y} * b.width);
    return rows;
}

}  // namespace

bool decode_png(const uint8_t* data, size_t size, Bitmap& out) {
    Source src{data, size, 8};
    if (size < 8 || png_sig_cmp(data, 0, 8) != 0) return false;
    ReadState st;
    st.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, fail, quiet);
    if (!st.png) return false;
    st.info = png_create_info_struct(st.png);
    if (!st.info) return false;
    std::vector<png_bytep> rows;
    // (nothing set after setjmp is read after a longjmp back here but `out`,
    // which decode clears on failure)
    if (setjmp(png_jmpbuf(st.png))) return false;
    png_set_read_fn(st.png, &src, read_bytes);
    png_set_sig_bytes(st.png, 8);
    png_read_info(st.png, st.info);
    png_uint_32 width = png_get_image_width(st.png, st.info), height = png_get_image_height(st.png, st.info);
    int type = png_get_color_type(st.png, st.info), depth = png_get_bit_depth(st.png, st.info);
    if (type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(st.png);
    if (type == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(st.png);
    if (png_get_valid(st.png, st.info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(st.png);
    if (depth == 16) png_set_scale_16(st.png);
    if (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(st.png);
    png_set_bgr(st.png);
    png_set_filler(st.png, 0xFF, PNG_FILLER_AFTER);  // no effect where alpha is there
    png_set_interlace_handling(st.png);
    png_read_update_info(st.png, st.info);
    if (png_get_rowbytes(st.png, st.info) != size_t{width} * 4) return false;
    if (!allocate_decoded(out, width, height)) return false;
    rows = rows_of(out);
    png_read_image(st.png, rows.data());
    return true;
}

bool encode_png(const Bitmap& in, Encoded& out) {
    const volatile bool opaque = [&] {
        for (uint32_t p : in.pixels)
            if ((p >> 24) != 0xFF) return false;
        return true;
    }();
    std::vector<png_bytep> rows = rows_of(in);
    WriteState st;
    st.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, fail, quiet);
    if (!st.png) return false;
    st.info = png_create_info_struct(st.png);
    if (!st.info) return false;
    if (setjmp(png_jmpbuf(st.png))) {
        out = Encoded{};
        return false;
    }
    png_set_write_fn(st.png, &out, write_bytes, flush_nothing);
    png_set_IHDR(st.png, st.info, in.width, in.height, 8, opaque ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGB_ALPHA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(st.png, st.info);
    png_set_bgr(st.png);
    // An opaque picture's alpha bytes are dropped as each row is written.
    if (opaque) png_set_filler(st.png, 0, PNG_FILLER_AFTER);
    png_write_image(st.png, rows.data());
    png_write_end(st.png, nullptr);
    return true;
}

}  // namespace platform::imaging
