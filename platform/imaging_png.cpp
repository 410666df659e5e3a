// PNG through libpng's simplified API: any PNG in, 8-bit BGRA out; written
// as 8-bit RGB when every pixel is opaque, else RGBA.
#include <png.h>

#include <cstring>
#include <vector>

#include "platform/imaging.h"

namespace platform::imaging {

namespace {

uint32_t be32(const uint8_t* p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]; }

// The file without its gAMA chunks, when it has any (else empty). The
// simplified reader converts samples from a stated gamma to sRGB; without
// the chunk it gives the samples as stored, which is what a program that
// loads, edits and saves pixels needs (and what other decoders give).
std::vector<uint8_t> without_gamma(const uint8_t* data, size_t size) {
    std::vector<uint8_t> kept;
    size_t at = 8;
    bool found = false;
    while (at + 12 <= size) {
        uint64_t end = at + 12 + uint64_t{be32(data + at)};
        if (end > size) break;
        if (std::memcmp(data + at + 4, "gAMA", 4) == 0) {
            if (!found) kept.assign(data, data + at);
            found = true;
        } else if (found) {
            kept.insert(kept.end(), data + at, data + end);
        }
        if (std::memcmp(data + at + 4, "IDAT", 4) == 0) break;  // gAMA comes before the data
        at = static_cast<size_t>(end);
    }
    if (found) kept.insert(kept.end(), data + at, data + size);
    return kept;
}

}  // namespace

bool decode_png(const uint8_t* data, size_t size, Bitmap& out) {
    std::vector<uint8_t> stripped = without_gamma(data, size);
    if (!stripped.empty()) {
        data = stripped.data();
        size = stripped.size();
    }
    png_image img;
    std::memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&img, data, size)) return false;
    img.format = PNG_FORMAT_BGRA;
    // 16-bit samples without gAMA or sRGB chunks are sRGB too (scaled to 8
    // bits as they are, not taken as linear light).
    img.flags |= PNG_IMAGE_FLAG_16BIT_sRGB;
    if (!allocate_decoded(out, img.width, img.height)) {
        png_image_free(&img);
        return false;
    }
    // Without a gAMA chunk the samples come as stored.
    bool ok = png_image_finish_read(&img, nullptr, out.pixels.data(), 0, nullptr) != 0;
    png_image_free(&img);
    return ok;
}

bool encode_png(const Bitmap& in, std::vector<uint8_t>& out) {
    bool opaque = true;
    for (uint32_t p : in.pixels)
        if ((p >> 24) != 0xFF) { opaque = false; break; }
    std::vector<uint8_t> rgb;
    const void* pixels = in.pixels.data();
    png_image img;
    std::memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    img.width = in.width;
    img.height = in.height;
    img.format = PNG_FORMAT_BGRA;
    if (opaque) {
        rgb.resize(in.pixels.size() * 3);
        uint8_t* q = rgb.data();
        for (uint32_t p : in.pixels) {
            *q++ = static_cast<uint8_t>(p);
            *q++ = static_cast<uint8_t>(p >> 8);
            *q++ = static_cast<uint8_t>(p >> 16);
        }
        img.format = PNG_FORMAT_BGR;
        pixels = rgb.data();
    }
    // One pass into room for the largest PNG of this size (sizing first
    // would compress everything twice).
    png_alloc_size_t n = PNG_IMAGE_PNG_SIZE_MAX(img);
    out.resize(n);
    if (!png_image_write_to_memory(&img, out.data(), &n, 0, pixels, 0, nullptr)) return false;
    out.resize(n);
    out.shrink_to_fit();
    return true;
}

}  // namespace platform::imaging
