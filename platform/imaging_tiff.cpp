// TIFF through libtiff, in memory: the first directory read top-left first.
// Grey and RGB pictures of 8 or 16 bits, with or without alpha, are read
// sample by sample (as Pillow reads them, so alpha stays exact); everything
// else (palettes, YCbCr, CMYK, fewer bits) goes through libtiff's RGBA reader
// (premultiplied), whose colours are divided back by alpha. Written as
// 8-bit RGBA with unassociated alpha, LZW-compressed.
// libtiff (and the compression libraries it pulls in) is opened at the
// first TIFF rather than at start-up; its file name comes from the build.
#include <dlfcn.h>
#include <tiffio.h>

#include <algorithm>
#include <cstring>

#include "platform/imaging.h"

namespace platform::imaging {

const char* tiff_library = ZEM_TIFF_FILE;

namespace {

// The libtiff entry points used here, typed from its own header.
struct Tiff {
    decltype(&::TIFFSetErrorHandler) set_error_handler = nullptr;
    decltype(&::TIFFSetWarningHandler) set_warning_handler = nullptr;
    decltype(&::TIFFClientOpen) client_open = nullptr;
    decltype(&::TIFFClose) close = nullptr;
    decltype(&::TIFFGetField) get_field = nullptr;
    decltype(&::TIFFGetFieldDefaulted) get_field_defaulted = nullptr;
    decltype(&::TIFFSetField) set_field = nullptr;
    decltype(&::TIFFIsTiled) is_tiled = nullptr;
    decltype(&::TIFFScanlineSize) scanline_size = nullptr;
    decltype(&::TIFFReadScanline) read_scanline = nullptr;
    decltype(&::TIFFTileSize) tile_size = nullptr;
    decltype(&::TIFFReadTile) read_tile = nullptr;
    decltype(&::TIFFWriteScanline) write_scanline = nullptr;
    decltype(&::TIFFReadRGBAImageOriented) read_rgba_image = nullptr;
    decltype(&::TIFFSetDirectory) set_directory = nullptr;
    decltype(&::TIFFDefaultStripSize) default_strip_size = nullptr;
};

template <typename F>
bool bind(void* library, const char* name, F* out) {
    *out = reinterpret_cast<F>(dlsym(library, name));
    return *out != nullptr;
}

// libtiff, opened once with its messages silenced; null when it cannot be
// loaded or lacks an entry point.
const Tiff* tiff() {
    static Tiff api;
    static const bool ok = [] {
        void* lib = dlopen(tiff_library, RTLD_NOW | RTLD_LOCAL);
        if (!lib) return false;
        bool all = bind(lib, "TIFFSetErrorHandler", &api.set_error_handler) &&
                   bind(lib, "TIFFSetWarningHandler", &api.set_warning_handler) &&
                   bind(lib, "TIFFClientOpen", &api.client_open) && bind(lib, "TIFFClose", &api.close) &&
                   bind(lib, "TIFFGetField", &api.get_field) &&
                   bind(lib, "TIFFGetFieldDefaulted", &api.get_field_defaulted) &&
                   bind(lib, "TIFFSetField", &api.set_field) && bind(lib, "TIFFIsTiled", &api.is_tiled) &&
                   bind(lib, "TIFFScanlineSize", &api.scanline_size) &&
                   bind(lib, "TIFFReadScanline", &api.read_scanline) &&
                   bind(lib, "TIFFTileSize", &api.tile_size) && bind(lib, "TIFFReadTile", &api.read_tile) &&
                   bind(lib, "TIFFWriteScanline", &api.write_scanline) &&
                   bind(lib, "TIFFReadRGBAImageOriented", &api.read_rgba_image) &&
                   bind(lib, "TIFFSetDirectory", &api.set_directory) &&
                   bind(lib, "TIFFDefaultStripSize", &api.default_strip_size);
        if (!all) return false;
        api.set_error_handler(nullptr);
        api.set_warning_handler(nullptr);
        return true;
    }();
    return ok ? &api : nullptr;
}

struct Memory {
    const uint8_t* data = nullptr;  // reading
    std::vector<uint8_t>* sink = nullptr;  // writing
    size_t size = 0, at = 0;
};

tsize_t mem_read(thandle_t h, tdata_t into, tsize_t n) {
    auto* m = static_cast<Memory*>(h);
    if (!m->data || n < 0 || m->at >= m->size) return 0;
    size_t k = std::min(static_cast<size_t>(n), m->size - m->at);
    std::memcpy(into, m->data + m->at, k);
    m->at += k;
    return static_cast<tsize_t>(k);
}

tsize_t mem_write(thandle_t h, tdata_t from, tsize_t n) {
    auto* m = static_cast<Memory*>(h);
    if (!m->sink || n < 0) return -1;
    size_t end = m->at + static_cast<size_t>(n);
    if (end > m->sink->size()) m->sink->resize(end);
    std::memcpy(m->sink->data() + m->at, from, static_cast<size_t>(n));
    m->at = end;
    m->size = m->sink->size();
    return n;
}

toff_t mem_seek(thandle_t h, toff_t off, int whence) {
    auto* m = static_cast<Memory*>(h);
    int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? static_cast<int64_t>(m->at) : static_cast<int64_t>(m->size);
    int64_t to = base + static_cast<int64_t>(off);
    if (to < 0) return static_cast<toff_t>(-1);
    if (m->sink && static_cast<size_t>(to) > m->sink->size()) {
        m->sink->resize(static_cast<size_t>(to));
        m->size = m->sink->size();
    }
    m->at = static_cast<size_t>(to);
    return static_cast<toff_t>(to);
}

int mem_close(thandle_t) { return 0; }
toff_t mem_size(thandle_t h) { return static_cast<toff_t>(static_cast<Memory*>(h)->size); }
int no_map(thandle_t, tdata_t*, toff_t*) { return 0; }
void no_unmap(thandle_t, tdata_t, toff_t) {}

::TIFF* open_memory(const Tiff& t, Memory& m, const char* mode) {
    return t.client_open("memory", mode, &m, mem_read, mem_write, mem_seek, mem_close, mem_size, no_map, no_unmap);
}

// Grey or RGB samples of 8 or 16 bits, with or without an alpha sample, in
// strips or tiles, contiguous or planar, any orientation that keeps the
// picture's size: read sample by sample as Pillow reads them. A 16-bit
// sample gives its high byte; associated (premultiplied) alpha is divided
// out as Pillow converts RGBa to RGBA (truncated, clipped at 255, colours
// kept where alpha is 0 or 255). False for any other layout.
bool read_samples(const Tiff& t, ::TIFF* tif, Bitmap& out) {
    uint16_t bits = 0, spp = 0, photometric = 0, planar = PLANARCONFIG_CONTIG, orientation = ORIENTATION_TOPLEFT;
    uint16_t format = SAMPLEFORMAT_UINT, extra_count = 0;
    uint16_t* extra = nullptr;
    t.get_field_defaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    t.get_field_defaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    t.get_field_defaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    t.get_field_defaulted(tif, TIFFTAG_ORIENTATION, &orientation);
    t.get_field_defaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
    t.get_field_defaulted(tif, TIFFTAG_EXTRASAMPLES, &extra_count, &extra);
    if (!t.get_field(tif, TIFFTAG_PHOTOMETRIC, &photometric)) return false;
    uint32_t colours = photometric == PHOTOMETRIC_RGB ? 3 : photometric == PHOTOMETRIC_MINISBLACK ? 1 : 0;
    if (!colours || (bits != 8 && bits != 16) || format != SAMPLEFORMAT_UINT || spp < colours ||
        orientation < ORIENTATION_TOPLEFT || orientation > ORIENTATION_BOTLEFT)
        return false;
    // The sample after the colours is alpha when it says so, or when a file
    // of one sample more than its colours says nothing of it.
    uint16_t kind = extra_count ? extra[0] : spp == colours + 1 ? EXTRASAMPLE_UNASSALPHA : EXTRASAMPLE_UNSPECIFIED;
    bool alpha = spp > colours && kind != EXTRASAMPLE_UNSPECIFIED;
    bool associated = alpha && kind == EXTRASAMPLE_ASSOCALPHA;
    // (Pillow reads 16-bit grey as integers, not as a picture: libtiff's reader scales it)
    if (!alpha && colours == 1 && bits == 16) return false;
    bool separate = planar == PLANARCONFIG_SEPARATE;
    uint32_t w = out.width, h = out.height, unit = bits / 8;
    // Each decoded piece (a strip's row or a tile) is spread into `samples`,
    // one byte per sample (the high byte of a 16-bit one), spp to a pixel.
    std::vector<uint8_t> samples(static_cast<size_t>(w) * h * spp);
    // (libtiff gives 16-bit samples in the machine's byte order)
    auto high = [unit](const uint8_t* p) {
        if (unit == 1) return *p;
        uint16_t v;
        std::memcpy(&v, p, 2);
        return static_cast<uint8_t>(v >> 8);
    };
    uint32_t per = separate ? 1 : spp, planes = separate ? spp : 1;
    // Plane s of a piece of pw x ph pixels at x0, y0, clipped at the
    // picture's edge, into `samples`.
    auto spread = [&](const uint8_t* piece, uint32_t x0, uint32_t y0, uint32_t pw, uint32_t ph, uint32_t s) {
        for (uint32_t y = y0; y < std::min(h, y0 + ph); ++y)
            for (uint32_t x = x0; x < std::min(w, x0 + pw); ++x) {
                const uint8_t* p = piece + (size_t{y - y0} * pw + (x - x0)) * per * unit;
                uint8_t* d = samples.data() + (size_t{y} * w + x) * spp + s;
                for (uint32_t k = 0; k < per; ++k) d[k] = high(p + k * unit);
            }
    };
    if (t.is_tiled(tif)) {
        uint32_t tw = 0, th = 0;
        if (!t.get_field(tif, TIFFTAG_TILEWIDTH, &tw) || !t.get_field(tif, TIFFTAG_TILELENGTH, &th) || !tw || !th)
            return false;
        tmsize_t size = t.tile_size(tif);
        if (size < static_cast<tmsize_t>(uint64_t{tw} * th * per * unit)) return false;
        std::vector<uint8_t> tile(static_cast<size_t>(size));
        for (uint32_t s = 0; s < planes; ++s)
            for (uint32_t y0 = 0; y0 < h; y0 += th)
                for (uint32_t x0 = 0; x0 < w; x0 += tw) {
                    if (t.read_tile(tif, tile.data(), x0, y0, 0, static_cast<uint16_t>(s)) < 0) return false;
                    spread(tile.data(), x0, y0, tw, th, s);
                }
    } else {
        if (t.scanline_size(tif) < static_cast<tmsize_t>(uint64_t{w} * per * unit)) return false;
        std::vector<uint8_t> line(static_cast<size_t>(t.scanline_size(tif)));
        for (uint32_t s = 0; s < planes; ++s)
            for (uint32_t y = 0; y < h; ++y) {
                if (t.read_scanline(tif, line.data(), y, static_cast<uint16_t>(s)) < 0) return false;
                spread(line.data(), 0, y, w, 1, s);
            }
    }
    bool flip_x = orientation == ORIENTATION_TOPRIGHT || orientation == ORIENTATION_BOTRIGHT;
    bool flip_y = orientation == ORIENTATION_BOTRIGHT || orientation == ORIENTATION_BOTLEFT;
    for (uint32_t y = 0; y < h; ++y) {
        uint32_t* row = out.pixels.data() + size_t{flip_y ? h - 1 - y : y} * w;
        for (uint32_t x = 0; x < w; ++x) {
            const uint8_t* s = samples.data() + (size_t{y} * w + x) * spp;
            uint32_t r = s[0], g = s[colours == 3 ? 1 : 0], b = s[colours == 3 ? 2 : 0];
            uint32_t a = alpha ? s[colours] : 255;
            if (associated && a != 0 && a != 255) {
                r = std::min(255u, r * 255 / a);
                g = std::min(255u, g * 255 / a);
                b = std::min(255u, b * 255 / a);
            }
            row[flip_x ? w - 1 - x : x] = a << 24 | r << 16 | g << 8 | b;
        }
    }
    return true;
}

bool read_rgba(const Tiff& t, ::TIFF* tif, Bitmap& out) {
    if (!t.read_rgba_image(tif, out.width, out.height, out.pixels.data(), ORIENTATION_TOPLEFT, 0)) return false;
    // libtiff gives R in the low byte and premultiplied colour.
    for (uint32_t& p : out.pixels) {
        uint32_t r = TIFFGetR(p), g = TIFFGetG(p), b = TIFFGetB(p), a = TIFFGetA(p);
        if (a != 0 && a != 255) {
            r = std::min(255u, (r * 255 + a / 2) / a);
            g = std::min(255u, (g * 255 + a / 2) / a);
            b = std::min(255u, (b * 255 + a / 2) / a);
        }
        p = a << 24 | r << 16 | g << 8 | b;
    }
    return true;
}

}  // namespace

bool tiff_ready() { return tiff() != nullptr; }

bool decode_tiff(const uint8_t* data, size_t size, Bitmap& out) {
    const Tiff* api = tiff();
    if (!api) return false;
    const Tiff& t = *api;
    Memory m;
    m.data = data;
    m.size = size;
    ::TIFF* tif = open_memory(t, m, "rm");
    if (!tif) return false;
    uint32_t w = 0, h = 0;
    bool ok = t.get_field(tif, TIFFTAG_IMAGEWIDTH, &w) && t.get_field(tif, TIFFTAG_IMAGELENGTH, &h) && w && h &&
              allocate_decoded(out, w, h);
    if (ok && !read_samples(t, tif, out)) {
        t.set_directory(tif, 0);
        ok = read_rgba(t, tif, out);
    }
    t.close(tif);
    return ok;
}

bool encode_tiff(const Bitmap& in, std::vector<uint8_t>& out) {
    const Tiff* api = tiff();
    if (!api) return false;
    const Tiff& t = *api;
    Memory m;
    m.sink = &out;
    ::TIFF* tif = open_memory(t, m, "w");
    if (!tif) return false;
    uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
    t.set_field(tif, TIFFTAG_IMAGEWIDTH, in.width);
    t.set_field(tif, TIFFTAG_IMAGELENGTH, in.height);
    t.set_field(tif, TIFFTAG_SAMPLESPERPIXEL, 4);
    t.set_field(tif, TIFFTAG_BITSPERSAMPLE, 8);
    t.set_field(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    t.set_field(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    t.set_field(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    t.set_field(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
    t.set_field(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    t.set_field(tif, TIFFTAG_ROWSPERSTRIP, t.default_strip_size(tif, 0));
    std::vector<uint8_t> line(static_cast<size_t>(in.width) * 4);
    bool ok = true;
    for (uint32_t y = 0; ok && y < in.height; ++y) {
        const uint32_t* row = in.pixels.data() + static_cast<size_t>(y) * in.width;
        uint8_t* d = line.data();
        for (uint32_t x = 0; x < in.width; ++x) {
            uint32_t p = row[x];
            *d++ = static_cast<uint8_t>(p >> 16);
            *d++ = static_cast<uint8_t>(p >> 8);
            *d++ = static_cast<uint8_t>(p);
            *d++ = static_cast<uint8_t>(p >> 24);
        }
        ok = t.write_scanline(tif, line.data(), y, 0) >= 0;
    }
    t.close(tif);
    if (!ok) out.clear();
    return ok;
}

}  // namespace platform::imaging
