// GIF through giflib: the first frame on the logical screen (pixels outside
// it transparent), its transparency from the graphics-control block before
// it; GIF87a and GIF89a. Written as one frame of at most 256 colours: the
// exact colours when they fit, else a palette made by splitting the colours
// where that leaves the least squared error (refined by a few k-means
// rounds); alpha below 128 becomes the transparent index.
#include <gif_lib.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <cstddef>

#include "platform/imaging.h"

namespace platform::imaging {

namespace {

struct Source {
    const uint8_t* data;
    size_t size, at;
};

int read_source(GifFileType* gif, GifByteType* into, int n) {
    auto* s = static_cast<Source*>(gif->UserData);
    size_t k = std::min(static_cast<size_t>(n < 0 ? 0 : n), s->size - s->at);
    std::memcpy(into, s->data + s->at, k);
    s->at += k;
    return static_cast<int>(k);
}

int write_sink(GifFileType* gif, const GifByteType* from, int n) {
    static_cast<std::vector<uint8_t>*>(gif->UserData)->insert(
            static_cast<std::vector<uint8_t>*>(gif->UserData)->end(), from, from + n);
    return n;
}

// Reads records up to the first image; fills the bitmap from it.
bool read_first_frame(GifFileType* gif, Bitmap& out) {
    int transparent = -1;
    for (;;) {
        GifRecordType type;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR) return false;
        if (type == TERMINATE_RECORD_TYPE) return false;  // no frame
        if (type == EXTENSION_RECORD_TYPE) {
            int code;
            GifByteType* ext;
            if (DGifGetExtension(gif, &code, &ext) == GIF_ERROR) return false;
            if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4) {
                GraphicsControlBlock gcb;
                if (DGifExtensionToGCB(ext[0], ext + 1, &gcb) == GIF_OK) transparent = gcb.TransparentColor;
            }
            while (ext) {
                if (DGifGetExtensionNext(gif, &ext) == GIF_ERROR) return false;
            }
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE) return false;
        if (DGifGetImageDesc(gif) == GIF_ERROR) return false;
        const GifImageDesc& d = gif->Image;
        if (d.Width <= 0 || d.Height <= 0 || !size_ok(d.Width, d.Height)) return false;
        const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
        if (!map || !map->Colors) return false;
        uint32_t w = gif->SWidth > 0 ? gif->SWidth : d.Width, h = gif->SHeight > 0 ? gif->SHeight : d.Height;
        if (!allocate_decoded(out, w, h)) return false;
        std::vector<GifPixelType> line(d.Width);
        // Interlaced frames hold their rows in four passes.
        std::vector<int> order;
        if (d.Interlace) {
            const int start[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
            for (int p = 0; p < 4; ++p)
                for (int y = start[p]; y < d.Height; y += step[p]) order.push_back(y);
        } else {
            for (int y = 0; y < d.Height; ++y) order.push_back(y);
        }
        for (int y : order) {
            if (DGifGetLine(gif, line.data(), d.Width) == GIF_ERROR) return false;
            int64_t oy = int64_t{d.Top} + y;
            if (oy < 0 || oy >= h) continue;
            uint32_t* row = out.pixels.data() + static_cast<size_t>(oy) * w;
            for (int x = 0; x < d.Width; ++x) {
                int64_t ox = int64_t{d.Left} + x;
                if (ox < 0 || ox >= w) continue;
                int i = line[x];
                if (i == transparent || i >= map->ColorCount) continue;
                const GifColorType& c = map->Colors[i];
                row[ox] = 0xFF000000u | uint32_t{c.Red} << 16 | uint32_t{c.Green} << 8 | c.Blue;
            }
        }
        return true;
    }
}

// ---- Palette of a picture of many colours -------------------------------------------------

// The colours counted in cells of 6 bits a channel, each with the sums of
// its pixels' channels and of their squares, so that a group of cells knows
// its mean and its squared error exactly.
struct Cell6 {
    uint64_t n = 0;
    double sum[3] = {0, 0, 0}, squares = 0;
    uint8_t key[3];  // the cell's coordinates
};

struct Box {
    size_t begin, end;  // cells [begin, end) of the list
    double error;       // the squared error of its pixels about their mean
};

struct Totals {
    double n = 0, sum[3] = {0, 0, 0}, squares = 0;
    void add(const Cell6& c) {
        n += static_cast<double>(c.n);
        for (int k = 0; k < 3; ++k) sum[k] += c.sum[k];
        squares += c.squares;
    }
    double error() const {
        return n ? squares - (sum[0] * sum[0] + sum[1] * sum[1] + sum[2] * sum[2]) / n : 0;
    }
};

double error_of(const std::vector<Cell6>& cells, size_t begin, size_t end) {
    Totals t;
    for (size_t i = begin; i < end; ++i) t.add(cells[i]);
    return t.error();
}

// Up to `room` colours for the opaque pixels: the box of cells with the
// largest squared error is split in two, across the channel along which
// its cells spread most, at the place that leaves the least error, until
// there are `room` boxes or none can split; each box's colour is its
// pixels' mean. Then the colours are refined by a few rounds of moving each
// cell to its nearest colour and each colour to its cells' mean.
std::vector<GifColorType> palette_of(const Bitmap& in, int room) {
    std::vector<int32_t> where(1 << 18, -1);
    std::vector<Cell6> cells;
    for (uint32_t p : in.pixels) {
        if ((p >> 24) < 128) continue;
        uint32_t c[3] = {(p >> 16) & 255, (p >> 8) & 255, p & 255};
        uint32_t key = (c[0] >> 2) << 12 | (c[1] >> 2) << 6 | c[2] >> 2;
        int32_t& at = where[key];
        if (at < 0) {
            at = static_cast<int32_t>(cells.size());
            cells.emplace_back();
            for (int k = 0; k < 3; ++k) cells.back().key[k] = static_cast<uint8_t>(c[k] >> 2);
        }
        Cell6& e = cells[static_cast<size_t>(at)];
        ++e.n;
        for (int k = 0; k < 3; ++k) {
            e.sum[k] += c[k];
            e.squares += double(c[k]) * c[k];
        }
    }
    std::vector<Box> boxes{{0, cells.size(), error_of(cells, 0, cells.size())}};
    while (static_cast<int>(boxes.size()) < room) {
        size_t pick = boxes.size();
        for (size_t i = 0; i < boxes.size(); ++i)
            if (boxes[i].end - boxes[i].begin > 1 && (pick == boxes.size() || boxes[i].error > boxes[pick].error))
                pick = i;
        if (pick == boxes.size() || boxes[pick].error <= 0) break;
        Box b = boxes[pick];
        // The channel of the widest spread of the cells' means.
        int axis = 0;
        double widest = -1;
        for (int k = 0; k < 3; ++k) {
            double lo = 1e9, hi = -1e9;
            for (size_t i = b.begin; i < b.end; ++i) {
                double m = cells[i].sum[k] / static_cast<double>(cells[i].n);
                lo = std::min(lo, m);
                hi = std::max(hi, m);
            }
            if (hi - lo > widest) widest = hi - lo, axis = k;
        }
        std::sort(cells.begin() + static_cast<std::ptrdiff_t>(b.begin), cells.begin() + static_cast<std::ptrdiff_t>(b.end),
                  [axis](const Cell6& x, const Cell6& y) {
                      return x.sum[axis] * static_cast<double>(y.n) < y.sum[axis] * static_cast<double>(x.n);
                  });
        Totals all;
        for (size_t i = b.begin; i < b.end; ++i) all.add(cells[i]);
        Totals left;
        size_t cut = b.begin + 1;
        double best = -1;
        for (size_t i = b.begin; i + 1 < b.end; ++i) {
            left.add(cells[i]);
            Totals right;
            right.n = all.n - left.n;
            for (int k = 0; k < 3; ++k) right.sum[k] = all.sum[k] - left.sum[k];
            right.squares = all.squares - left.squares;
            double e = left.error() + right.error();
            if (best < 0 || e < best) best = e, cut = i + 1;
        }
        boxes[pick] = Box{b.begin, cut, error_of(cells, b.begin, cut)};
        boxes.push_back(Box{cut, b.end, error_of(cells, cut, b.end)});
    }
    std::vector<std::array<double, 3>> colours;
    for (const Box& b : boxes) {
        Totals t;
        for (size_t i = b.begin; i < b.end; ++i) t.add(cells[i]);
        if (t.n) colours.push_back({t.sum[0] / t.n, t.sum[1] / t.n, t.sum[2] / t.n});
    }
    for (int round = 0; round < 4 && !colours.empty(); ++round) {
        std::vector<Totals> next(colours.size());
        for (const Cell6& c : cells) {
            double m[3] = {c.sum[0] / double(c.n), c.sum[1] / double(c.n), c.sum[2] / double(c.n)};
            size_t best = 0;
            double bd = 1e300;
            for (size_t j = 0; j < colours.size(); ++j) {
                double d0 = m[0] - colours[j][0], d1 = m[1] - colours[j][1], d2 = m[2] - colours[j][2];
                double d = d0 * d0 + d1 * d1 + d2 * d2;
                if (d < bd) bd = d, best = j;
            }
            next[best].add(c);
        }
        for (size_t j = 0; j < colours.size(); ++j)
            if (next[j].n) colours[j] = {next[j].sum[0] / next[j].n, next[j].sum[1] / next[j].n, next[j].sum[2] / next[j].n};
    }
    std::vector<GifColorType> out;
    for (const auto& c : colours)
        out.push_back(GifColorType{static_cast<GifByteType>(std::lround(c[0])), static_cast<GifByteType>(std::lround(c[1])),
                                   static_cast<GifByteType>(std::lround(c[2]))});
    return out;
}

// Each opaque pixel's nearest colour of the palette. The search walks the
// palette in order of green outward from the pixel's green and stops once
// green alone is farther than the best found; a direct-mapped cache of
// recent colours spares most searches (bounded memory, whatever the
// number of colours).
void map_to(const Bitmap& in, const std::vector<GifColorType>& palette, std::vector<GifByteType>& index) {
    std::vector<size_t> order(palette.size());
    for (size_t j = 0; j < order.size(); ++j) order[j] = j;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return palette[a].Green < palette[b].Green; });
    std::vector<int> greens;
    for (size_t j : order) greens.push_back(palette[j].Green);
    auto nearest = [&](int r, int g, int b) {
        size_t best = order[0];
        int bd = INT32_MAX;
        auto consider = [&](size_t j) {
            int d0 = r - palette[j].Red, d1 = g - palette[j].Green, d2 = b - palette[j].Blue;
            int d = d0 * d0 + d1 * d1 + d2 * d2;
            if (d < bd) bd = d, best = j;
        };
        auto mid = static_cast<ptrdiff_t>(std::lower_bound(greens.begin(), greens.end(), g) - greens.begin());
        ptrdiff_t up = mid, down = mid - 1, count = static_cast<ptrdiff_t>(order.size());
        while (up < count || down >= 0) {
            if (up < count) {
                int dg = greens[static_cast<size_t>(up)] - g;
                if (dg * dg >= bd) up = count;
                else consider(order[static_cast<size_t>(up++)]);
            }
            if (down >= 0) {
                int dg = g - greens[static_cast<size_t>(down)];
                if (dg * dg >= bd) down = -1;
                else consider(order[static_cast<size_t>(down--)]);
            }
        }
        return static_cast<GifByteType>(best);
    };
    constexpr uint32_t SLOTS = 1 << 16;
    std::vector<uint32_t> keys(SLOTS, 0xFFFFFFFFu);
    std::vector<GifByteType> found(SLOTS);
    for (size_t i = 0; i < in.pixels.size(); ++i) {
        uint32_t p = in.pixels[i];
        if ((p >> 24) < 128) continue;
        uint32_t rgb = p & 0xFFFFFF;
        uint32_t slot = (rgb * 2654435761u) >> 16;
        if (keys[slot] != rgb) {
            keys[slot] = rgb;
            found[slot] = nearest(static_cast<int>(rgb >> 16), static_cast<int>((rgb >> 8) & 255),
                                  static_cast<int>(rgb & 255));
        }
        index[i] = found[slot];
    }
}

}  // namespace

bool decode_gif(const uint8_t* data, size_t size, Bitmap& out) {
    Source src{data, size, 0};
    int error = 0;
    GifFileType* gif = DGifOpen(&src, read_source, &error);
    if (!gif) return false;
    bool ok = read_first_frame(gif, out);
    DGifCloseFile(gif, &error);
    return ok;
}

bool encode_gif(const Bitmap& in, std::vector<uint8_t>& out) {
    size_t n = in.pixels.size();
    std::vector<GifByteType> index(n);
    std::vector<GifColorType> colours;
    bool any_clear = false;
    for (uint32_t p : in.pixels) any_clear |= (p >> 24) < 128;
    int room = any_clear ? 255 : 256;
    // The exact palette when the opaque colours fit.
    std::unordered_map<uint32_t, int> seen;
    bool exact = true;
    for (size_t i = 0; i < n && exact; ++i) {
        uint32_t p = in.pixels[i];
        if ((p >> 24) < 128) continue;
        uint32_t rgb = p & 0xFFFFFF;
        if (seen.count(rgb)) continue;
        if (static_cast<int>(seen.size()) == room) exact = false;
        else seen.emplace(rgb, static_cast<int>(seen.size()));
    }
    if (exact) {
        colours.resize(seen.size());
        for (auto [rgb, i] : seen)
            colours[i] = GifColorType{static_cast<GifByteType>(rgb >> 16), static_cast<GifByteType>(rgb >> 8),
                                      static_cast<GifByteType>(rgb)};
        for (size_t i = 0; i < n; ++i)
            index[i] = static_cast<GifByteType>((in.pixels[i] >> 24) < 128 ? 0 : seen[in.pixels[i] & 0xFFFFFF]);
    } else {
        colours = palette_of(in, room);
        map_to(in, colours, index);
    }
    int clear = -1;
    if (any_clear) {
        clear = static_cast<int>(colours.size());
        colours.push_back(GifColorType{0, 0, 0});
        for (size_t i = 0; i < n; ++i)
            if ((in.pixels[i] >> 24) < 128) index[i] = static_cast<GifByteType>(clear);
    }
    int bits = 1;
    while ((1 << bits) < static_cast<int>(colours.size())) ++bits;
    colours.resize(size_t{1} << bits, GifColorType{0, 0, 0});
    ColorMapObject* map = GifMakeMapObject(1 << bits, colours.data());
    if (!map) return false;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, write_sink, &error);
    if (!gif) {
        GifFreeMapObject(map);
        return false;
    }
    EGifSetGifVersion(gif, true);
    bool ok = EGifPutScreenDesc(gif, static_cast<int>(in.width), static_cast<int>(in.height), bits, 0, map) == GIF_OK;
    if (ok && clear >= 0) {
        GraphicsControlBlock gcb{DISPOSAL_UNSPECIFIED, false, 0, clear};
        GifByteType ext[4];
        size_t len = EGifGCBToExtension(&gcb, ext);
        ok = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(len), ext) == GIF_OK;
    }
    ok = ok && EGifPutImageDesc(gif, 0, 0, static_cast<int>(in.width), static_cast<int>(in.height), false, nullptr) ==
                       GIF_OK;
    for (uint32_t y = 0; ok && y < in.height; ++y)
        ok = EGifPutLine(gif, index.data() + static_cast<size_t>(y) * in.width, static_cast<int>(in.width)) == GIF_OK;
    if (EGifCloseFile(gif, &error) == GIF_ERROR) ok = false;
    GifFreeMapObject(map);
    return ok;
}

}  // namespace platform::imaging
