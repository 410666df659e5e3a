// The DRAW and SHAPE dialects: argument checks by datatype for every command,
// cycle detection, the silent and catch modes, and the commands that draw
// into terminal cells (line, box, triangle, ellipse, arc, text, image).
#include "gui/draw.h"

#include <cmath>
#include <cstdio>
#include <algorithm>
#include <initializer_list>
#include <utility>
#include <vector>

#include "datatypes/block.h"
#include "datatypes/error.h"
#include "datatypes/image.h"
#include "datatypes/pair.h"
#include "datatypes/point2d.h"
#include "datatypes/routine.h"
#include "datatypes/tuple.h"
#include "model/context.h"
#include "model/cycles.h"
#include "model/errors.h"
#include "model/stack.h"
#include "model/symbol.h"
#include "model/text_storage.h"
#include "runtime/unicode.h"

namespace draw {

namespace {

// ---- Keywords ----------------------------------------------------------------------------

// clang-format off
#define DRAW_KEYWORDS(X) \
    X(pen, "pen") X(fill_pen, "fill-pen") X(box, "box") X(line, "line") X(line_width, "line-width")   \
    X(line_join, "line-join") X(line_cap, "line-cap") X(line_pattern, "line-pattern")                  \
    X(triangle, "triangle") X(polygon, "polygon") X(circle, "circle") X(ellipse, "ellipse")            \
    X(anti_alias, "anti-alias") X(font, "font") X(text, "text") X(arc, "arc") X(curve, "curve")        \
    X(spline, "spline") X(image, "image") X(shadow, "shadow") X(clip, "clip") X(shape, "shape")        \
    X(rotate, "rotate") X(scale, "scale") X(translate, "translate") X(skew, "skew")                    \
    X(transform, "transform") X(push, "push") X(matrix, "matrix") X(reset_matrix, "reset-matrix")      \
    X(invert_matrix, "invert-matrix")                                                                  \
    X(off, "off") X(closed, "closed") X(linear, "linear") X(radial, "radial") X(diamond, "diamond")   \
    X(pad, "pad") X(repeat, "repeat") X(reflect, "reflect") X(bitmap, "bitmap") X(pattern, "pattern") \
    X(tile, "tile") X(flip_x, "flip-x") X(flip_y, "flip-y") X(flip_xy, "flip-xy") X(clamp, "clamp")   \
    X(border, "border") X(crop, "crop") X(inset, "inset") X(replace, "replace")                       \
    X(intersect, "intersect") X(union_, "union") X(xor_, "xor") X(exclude, "exclude")                  \
    X(pen_target, "pen") X(fill_target, "fill-pen") X(color, "color")                                  \
    X(move, "move") X(hline, "hline") X(vline, "vline") X(sweep, "sweep") X(large, "large")            \
    X(qcurve, "qcurve") X(curv, "curv") X(qcurv, "qcurv") X(close, "close")
// clang-format on

enum Kw : uint32_t {
// Each keyword becomes KW_<name> in list order, so KW_pen is 0 and KW_COUNT is the number of
// keywords. pen and pen_target share the text "pen", and fill_pen and fill_target share
// "fill-pen", so each pair resolves to the same symbol.
#define X(name, text) KW_##name,
    DRAW_KEYWORDS(X)
#undef X
        KW_COUNT
};

// Resolved symbol ids of the keywords, made on each top-level call: symbols
// belong to one runtime.
uint32_t kw_symbol[KW_COUNT];

// Fills kw_symbol from the keyword texts. It must run before any is_kw or symbol comparison;
// do_draw and rich_text call it on every entry.
void make_keywords() {
    // Built from the same list as Kw, so texts[i] is the text of keyword i.
    static const char* const texts[] = {
#define X(name, text) text,
        DRAW_KEYWORDS(X)
#undef X
    };
    // The stored ids are resolved, and every comparison resolves the word's symbol too, so both
    // sides are in the same form.
    for (uint32_t i = 0; i < KW_COUNT; ++i) kw_symbol[i] = symbol::resolve(symbol::make(texts[i]));
}

// SHAPE accepts its commands as words or lit-words alike.
bool is_word_type(uint32_t t) { return t == TYPE_WORD || t == TYPE_LIT_WORD; }

// Whether the cell is the word (or, with lit, the lit-word) of the keyword.
bool is_kw(const Cell* c, Kw k, bool lit = false) {
    // A plain word always qualifies; a lit-word qualifies only when lit is set; any other type
    // never matches.
    if (c->type() != TYPE_WORD && !(lit && c->type() == TYPE_LIT_WORD)) return false;
    // Because pen and pen_target resolve alike, is_kw(c, KW_pen) and is_kw(c, KW_pen_target) give
    // the same answer for the same word.
    return symbol::resolve(c->symbol()) == kw_symbol[k];
}

// The value of a word without raising: null for an unbound or unset word.
const Cell* value_of(const Cell* word) {
    // A word with no context is unbound and has no value.
    Node ctx = word->ctx();
    if (ctx == 0) return nullptr;
    // If peek finds nothing, the symbol is looked up in the word's context by name instead.
    const Cell* v = context::peek(word, ctx);
    if (!v) {
        int32_t i = context::find_symbol(ctx, word->symbol(), true);
        // A negative index means the context has no such symbol.
        if (i < 0) return nullptr;
        v = context::value_at(ctx, static_cast<uint32_t>(i));
    }
    // An unset value is reported like an unbound word, so callers only have to test for null.
    return v->type() == TYPE_UNSET ? nullptr : v;
}

// ---- Errors and stops --------------------------------------------------------------------

// Ends the walk without an error reaching the caller: silent mode, or an
// error already printed in catch mode.
struct Stop {};

// Follows system, then view, then silent? through the global context. It returns false as soon as
// a link is missing or is not an object. It is read afresh on every raise, so a change made by the
// program takes effect on the next error.
bool silent_q() {
    Node ctx = context::global;
    int32_t i = context::find_symbol(ctx, symbol::make("system"), true);
    if (i < 0) return false;
    const Cell* v = context::value_at(ctx, static_cast<uint32_t>(i));
    // The first pass requires system to be an object and finds view in it; the second requires
    // view to be an object and finds silent? in it.
    for (const char* name : {"view", "silent?"}) {
        if (v->type() != TYPE_OBJECT) return false;
        ctx = v->ctx();
        i = context::find_symbol(ctx, symbol::make(name), true);
        if (i < 0) return false;
        v = context::value_at(ctx, static_cast<uint32_t>(i));
    }
    // Only a logic! true counts; any other value of silent? means not silent.
    return v->type() == TYPE_LOGIC && v->data1 != 0;
}

// ---- The walker --------------------------------------------------------------------------

struct State {
    // Set by pen; put passes it as the colour only while it is a tuple.
    Cell pen;   // tuple! or none!
    // Set by font; text uses the font's color field in place of the pen while it draws.
    Cell font;  // object! or none!
};

// Walks DRAW blocks and checks every command's arguments, drawing through surface when it has one.
// The pen and font live in state, and scoped blocks save and restore it. Nested blocks recurse
// through walk and shape, which share the cycles stack with the rest of the program. Any error
// leaves through raise, either as a Stop that do_draw catches or through fire.
struct Walker {
    // Null when the commands are only checked (pattern blocks, draw-image); put then draws
    // nothing.
    Surface* surface;
    // When set, errors are printed and the walk stops instead of raising to the caller.
    bool catch_;
    State state;

    // One block being walked: the value (head at its index) and a cursor.
    struct Frame {
        // A copy of the block whose index marks where the walk began; pos and end are absolute
        // positions in that block, not offsets from its index.
        Cell block;
        uint32_t pos;
        // Recomputed after each step of walk, so the loop always stops at the block's current
        // tail.
        uint32_t end;
        const Cell* at(uint32_t i) const { return block::rs_abs_at(&block, i); }
    };

    // Moves the block's index to pos so the error points at the offending value. Silent mode is
    // checked first, so nothing is printed; catch mode prints and then stops; otherwise the error
    // is raised through fire.
    [[noreturn]] void raise(ErrorId id, const Frame& f, uint32_t pos) {
        Cell where = f.block;
        where.data1 = pos;
        if (silent_q()) throw Stop{};
        if (catch_) {
            Cell err;
            error::create(id, &where, nullptr, nullptr, &err);
            errors::print(&err);
            throw Stop{};
        }
        fire(id, &where);
    }
    [[noreturn]] void invalid(const Frame& f, uint32_t pos) { raise(err::DRAW_INVALID, f, pos); }

    // The argument at the cursor, a word standing for its value.
    const Cell* arg(const Frame& f) const {
        // Past the end this returns null, and every predicate below rejects null, so a missing
        // argument fails its test rather than reading beyond the block.
        if (f.pos >= f.end) return nullptr;
        const Cell* c = f.at(f.pos);
        // A bound word stands for its value; an unbound or unset word stays a word and so fails
        // any type test that expects a value.
        if (c->type() == TYPE_WORD) {
            const Cell* v = value_of(c);
            return v ? v : c;
        }
        return c;
    }
    static bool point_q(const Cell* c) { return c && (c->type() == TYPE_PAIR || c->type() == TYPE_POINT2D); }
    static bool number_q(const Cell* c) { return c && (c->type() == TYPE_INTEGER || c->type() == TYPE_FLOAT); }
    static bool scale_q(const Cell* c) { return number_q(c) || (c && c->type() == TYPE_PERCENT); }
    static bool color_q(const Cell* c) {
        // A tuple counts as a colour only when it has 3 or 4 components.
        return c && c->type() == TYPE_TUPLE && (tuple::length(c) == 3 || tuple::length(c) == 4);
    }
    static bool block_q(const Cell* c) { return c && c->type() == TYPE_BLOCK; }

    // Takes a required argument of the kind, else raises at the cursor.
    template <typename Test>
    Cell need(Frame& f, Test test) {
        const Cell* c = arg(f);
        // A failed test, including running past the end, raises at the cursor; the cursor only
        // moves after a match, so the returned copy is always the accepted value.
        if (!test(c)) invalid(f, f.pos);
        ++f.pos;
        return *c;
    }
    // Takes an optional argument when it is of the kind.
    template <typename Test>
    bool maybe(Frame& f, Test test, Cell* out = nullptr) {
        const Cell* c = arg(f);
        // The cursor is left where it was when the argument does not match, so the next test reads
        // the same value.
        if (!test(c)) return false;
        if (out) *out = *c;
        ++f.pos;
        return true;
    }
    bool maybe_kw(Frame& f, Kw k) {
        // Compares the raw cell, so a keyword is recognised even when a word of the same name
        // holds a value.
        if (f.pos < f.end && is_kw(f.at(f.pos), k)) return ++f.pos, true;
        return false;
    }
    // A run of points: at least `min`, else raises at the first missing one.
    uint32_t points(Frame& f, uint32_t min, Cell* out = nullptr, uint32_t room = 0) {
        // Every point in the run is counted and consumed, but only the first room are copied into
        // out.
        uint32_t n = 0;
        while (point_q(arg(f))) {
            if (out && n < room) out[n] = *arg(f);
            ++f.pos, ++n;
        }
        if (n < min) invalid(f, f.pos);
        return n;
    }
    // 'pen or 'fill-pen right after a transformation command.
    void target(Frame& f) {
        // Only lit-words are accepted here ('pen, 'fill-pen); a plain word pen at this position is
        // left for the next command.
        if (f.pos < f.end && f.at(f.pos)->type() == TYPE_LIT_WORD &&
            (is_kw(f.at(f.pos), KW_pen_target, true) || is_kw(f.at(f.pos), KW_fill_target, true)))
            ++f.pos;
    }
    // An optional block drawn with the command's effect only inside it.
    void scoped_block(Frame& f) {
        if (f.pos < f.end && f.at(f.pos)->type() == TYPE_BLOCK) {
            Cell inner = *f.at(f.pos);
            ++f.pos;
            // The block may change the pen or font, but the state is restored afterwards, so those
            // changes do not last past the block.
            State saved = state;
            walk(&inner);
            state = saved;
        }
    }

    // ---- Drawing into cells ----

    void put(int32_t col, int32_t row, uint32_t cp) {
        // With no surface or no put callback, commands are checked but draw nothing.
        if (!surface || !surface->put) return;
        // Coordinates are relative to the surface origin; after shifting, anything outside the
        // clip rectangle, which runs from x1 and y1 up to but not including x2 and y2, is dropped.
        col += surface->x, row += surface->y;
        if (col < surface->x1 || row < surface->y1 || col >= surface->x2 || row >= surface->y2) return;
        surface->put(surface->target, col, row, cp, state.pen.type() == TYPE_TUPLE ? &state.pen : nullptr);
    }
    static int32_t coord(const Cell& p, bool y) {
        if (p.type() == TYPE_PAIR) return y ? pair::y_of(&p) : pair::x_of(&p);
        // A point2d! is floored, so -0.5 goes to cell -1 rather than 0.
        return static_cast<int32_t>(std::floor(y ? point2d::y_of(&p) : point2d::x_of(&p)));
    }
    void segment(const Cell& a, const Cell& b) {
        int32_t x0 = coord(a, false), y0 = coord(a, true), x1 = coord(b, false), y1 = coord(b, true);
        int32_t dx = std::abs(x1 - x0), dy = std::abs(y1 - y0);
        int32_t sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
        // One code point is chosen for the whole segment: one for a flat or mostly horizontal
        // slope (dx > 2*dy), one for a vertical or steep slope, and for slopes in between one of
        // two, depending on whether x and y move in the same direction. For 0x0 to 3x3, dx equals
        // dy and sx equals sy.
        uint32_t cp = dy == 0 ? 0x2500 : dx == 0 ? 0x2502 : (dx > 2 * dy ? 0x2500 : dy > 2 * dx ? 0x2502 : (sx == sy ? 0x2572 : 0x2571));
        // Bresenham's error term. From 0x0 to 2x1 it starts at 1 and the cells drawn are (0,0),
        // (1,0), (2,1); the walk stops exactly on the end point.
        int32_t e = dx - dy;
        for (;;) {
            put(x0, y0, cp);
            if (x0 == x1 && y0 == y1) break;
            int32_t e2 = 2 * e;
            if (e2 > -dy) e -= dy, x0 += sx;
            if (e2 < dx) e += dx, y0 += sy;
        }
    }
    void box(const Cell& a, const Cell& b) {
        int32_t xa = coord(a, false), ya = coord(a, true), xb = coord(b, false), yb = coord(b, true);
        // The two points may be any opposite corners; after the swaps, xa and ya are the smaller
        // values.
        if (xa > xb) std::swap(xa, xb);
        if (ya > yb) std::swap(ya, yb);
        for (int32_t x = xa + 1; x < xb; ++x) put(x, ya, 0x2500), put(x, yb, 0x2500);
        for (int32_t y = ya + 1; y < yb; ++y) put(xa, y, 0x2502), put(xb, y, 0x2502);
        // A box with no width or no height is drawn as a single segment instead of corners.
        if (xa == xb || ya == yb) {
            Cell p = a, q = b;
            segment(p, q);
            return;
        }
        put(xa, ya, 0x250C), put(xb, ya, 0x2510), put(xa, yb, 0x2514), put(xb, yb, 0x2518);
    }
    // Points of an ellipse arc around (cx, cy) with radii rx, ry, from the
    // begin angle through the sweep (degrees, clockwise on the screen).
    void arc_points(double cx, double cy, double rx, double ry, double begin, double sweep) {
        if (rx < 0 || ry < 0) return;
        // The number of steps grows with the share of a full turn and with the radii. A full
        // circle with rx and ry both 2 gives ceil(8 * 5) + 1 = 41 steps, so 42 points are put; the
        // cap bounds the work for huge radii.
        int32_t steps = static_cast<int32_t>(std::ceil((std::fabs(sweep) / 360.0) * 8 * (rx + ry + 1))) + 1;
        if (steps > 10000) steps = 10000;
        for (int32_t i = 0; i <= steps; ++i) {
            // The angle moves linearly from begin to begin + sweep; because row numbers grow
            // downward, a positive sweep turns clockwise on the screen.
            double a = (begin + sweep * i / steps) * M_PI / 180.0;
            put(static_cast<int32_t>(std::lround(cx + rx * std::cos(a))),
                static_cast<int32_t>(std::lround(cy + ry * std::sin(a))), 0x00B7);
        }
    }
    static double num(const Cell& c) {
        // Callers pass only values that passed number_q, so anything that is not an integer is
        // read as a float.
        if (c.type() == TYPE_INTEGER) return c.int_value();
        return c.float_value();
    }
    void text(const Cell& at, const Cell& str) {
        if (!surface) return;
        Cell saved = state.pen;
        // A colour in the font's color field replaces the pen only for this text; the pen is
        // restored at the end.
        if (state.font.type() == TYPE_OBJECT) {
            Cell w;
            const Cell* fc = nullptr;
            int32_t i = context::find_symbol(state.font.ctx(), kw_symbol[KW_color], true);
            if (i >= 0) fc = context::value_at(state.font.ctx(), static_cast<uint32_t>(i));
            if (fc && color_q(fc)) state.pen = *fc;
            (void)w;
        }
        int32_t x = coord(at, false), y = coord(at, true), col = x;
        uint32_t n = string::rs_length_q(&str);
        for (uint32_t i = 0; i < n; ++i) {
            // Characters are read from the string's index onward, one cell per code point,
            // whatever the character's width.
            uint32_t cp = string::rs_abs_at(&str, str.head() + i);
            // A newline goes back to the starting column on the next row.
            if (cp == '\n') {
                col = x, ++y;
                continue;
            }
            put(col++, y, cp);
        }
        state.pen = saved;
    }
    void picture(const Cell& img, const Cell& at) {
        if (!surface) return;
        Cell saved = state.pen;
        int32_t x = coord(at, false), y = coord(at, true);
        uint32_t w = image::width_of(&img), h = image::height_of(&img);
        for (uint32_t r = 0; r < h; ++r)
            for (uint32_t c = 0; c < w; ++c) {
                // The pen is set to each pixel's colour before its cell is put, since put colours
                // with the pen; pixels are read row by row as r * w + c.
                image::pixel_tuple(&img, r * w + c, &state.pen);
                put(x + static_cast<int32_t>(c), y + static_cast<int32_t>(r), 0x2588);
            }
        state.pen = saved;
    }

    // ---- Commands ----

    void pen_spec(Frame& f, bool fill) {
        const Cell* c = arg(f);
        // The off keyword is tested before the colour. With off, pen becomes none and stops
        // colouring; fill-pen only checks its arguments and changes nothing.
        if (f.pos < f.end && is_kw(f.at(f.pos), KW_off)) {
            ++f.pos;
            if (!fill) state.pen = Cell{TYPE_NONE, 0, 0, 0};
            return;
        }
        if (color_q(c)) {
            if (!fill) state.pen = *c;
            ++f.pos;
            return;
        }
        if (f.pos < f.end && (is_kw(f.at(f.pos), KW_linear) || is_kw(f.at(f.pos), KW_radial) ||
                              is_kw(f.at(f.pos), KW_diamond))) {
            gradient(f);
            return;
        }
        if (f.pos < f.end && is_kw(f.at(f.pos), KW_bitmap)) {
            ++f.pos;
            const Cell* w = f.pos < f.end ? f.at(f.pos) : nullptr;
            // The image must come through a word bound to an image!; an image literal written in
            // the block is rejected.
            const Cell* v = w && w->type() == TYPE_WORD ? value_of(w) : nullptr;
            if (!v || v->type() != TYPE_IMAGE) invalid(f, f.pos);
            ++f.pos;
            maybe(f, point_q), maybe(f, point_q);
            tile_mode(f);
            return;
        }
        if (f.pos < f.end && is_kw(f.at(f.pos), KW_pattern)) {
            ++f.pos;
            need(f, point_q);
            maybe(f, point_q), maybe(f, point_q);
            tile_mode(f);
            Cell blk = need(f, block_q);
            // The pattern's block is walked with no surface and its own copy of the state, so it
            // is checked without drawing and leaves pen and font as they were.
            Surface* saved = surface;
            surface = nullptr;
            State st = state;
            walk(&blk);
            state = st;
            surface = saved;
            return;
        }
        invalid(f, f.pos);
    }
    void tile_mode(Frame& f) {
        // At most one tile keyword is taken; the first that matches ends the loop.
        for (Kw k : {KW_tile, KW_flip_x, KW_flip_y, KW_flip_xy, KW_clamp})
            if (maybe_kw(f, k)) return;
    }
    void gradient(Frame& f) {
        Kw kind = is_kw(f.at(f.pos), KW_linear) ? KW_linear : is_kw(f.at(f.pos), KW_radial) ? KW_radial : KW_diamond;
        ++f.pos;
        auto is_float = [](const Cell* c) { return c && c->type() == TYPE_FLOAT; };
        // A point right after the gradient kind selects the older form; otherwise the newer
        // colour-first form is read.
        if (point_q(arg(f))) {
            // The older form: offset, start, stop, up to three numbers, colours.
            ++f.pos;
            need(f, [](const Cell* c) { return c && c->type() == TYPE_INTEGER; });
            need(f, [](const Cell* c) { return c && c->type() == TYPE_INTEGER; });
            // Up to three numbers are taken, stopping at the first non-number.
            for (int i = 0; i < 3 && maybe(f, number_q); ++i) {
            }
            need(f, color_q);
            maybe(f, is_float);
            need(f, color_q);
            // After two colours, further colours and float offsets may follow in any order.
            while (maybe(f, color_q) || maybe(f, is_float)) {
            }
            return;
        }
        // Newer form: a colour with an optional float offset, a second such pair, then any number
        // of further colours, each with an optional offset.
        need(f, color_q);
        maybe(f, is_float);
        need(f, color_q);
        maybe(f, is_float);
        while (maybe(f, color_q)) maybe(f, is_float);
        // The trailing points depend on the kind: linear takes up to two points; radial takes a
        // point, then a required number and an optional point; diamond takes a point, then a
        // required point and an optional one.
        if (kind == KW_linear) {
            if (maybe(f, point_q)) maybe(f, point_q);
        } else if (kind == KW_radial) {
            if (maybe(f, point_q)) {
                need(f, number_q);
                maybe(f, point_q);
            }
        } else if (maybe(f, point_q)) {
            need(f, point_q);
            maybe(f, point_q);
        }
        // At most one spread keyword is taken.
        for (Kw k : {KW_pad, KW_repeat, KW_reflect})
            if (maybe_kw(f, k)) break;
    }

    void command(Frame& f) {
        const Cell* w = f.at(f.pos);
        // Kept so that errors about the command as a whole point at its word rather than at an
        // argument.
        uint32_t at_command = f.pos;
        uint32_t sym = symbol::resolve(w->symbol());
        ++f.pos;
        auto is = [&](Kw k) { return sym == kw_symbol[k]; };
        Cell p[4];
        if (is(KW_pen) || is(KW_fill_pen)) {
            pen_spec(f, is(KW_fill_pen));
        } else if (is(KW_box)) {
            p[0] = need(f, point_q), p[1] = need(f, point_q);
            // An optional number after the corners is accepted but does not change what is drawn.
            maybe(f, number_q);
            box(p[0], p[1]);
        } else if (is(KW_line)) {
            uint32_t first = f.pos;
            // points() is not given a buffer, so the points are read again by position below; each
            // consecutive pair forms one segment.
            uint32_t n = points(f, 2);
            for (uint32_t i = 1; i < n; ++i) {
                Cell a = *point_arg(f, first + i - 1), b = *point_arg(f, first + i);
                segment(a, b);
            }
        } else if (is(KW_line_width)) {
            need(f, number_q);
        } else if (is(KW_line_join) || is(KW_line_cap) || is(KW_anti_alias)) {
            // Any word is accepted; it is not compared with a list of allowed names.
            if (f.pos >= f.end || f.at(f.pos)->type() != TYPE_WORD) invalid(f, f.pos);
            ++f.pos;
        } else if (is(KW_line_pattern)) {
            need(f, [](const Cell* c) { return c && c->type() == TYPE_INTEGER; });
            while (maybe(f, [](const Cell* c) { return c && c->type() == TYPE_INTEGER; })) {
            }
        } else if (is(KW_triangle)) {
            p[0] = need(f, point_q), p[1] = need(f, point_q), p[2] = need(f, point_q);
            segment(p[0], p[1]), segment(p[1], p[2]), segment(p[2], p[0]);
        } else if (is(KW_polygon)) {
            // Polygons, circles, curves and splines are checked only; a text surface draws nothing
            // for them.
            points(f, 3);
        } else if (is(KW_circle)) {
            need(f, point_q), need(f, number_q);
            maybe(f, number_q);
        } else if (is(KW_ellipse)) {
            p[0] = need(f, point_q), p[1] = need(f, point_q);
            // The first point is the top-left corner and the second is the size, so the radii are
            // half the size. For 0x0 and 10x6, the centre is (5, 3) with rx 5 and ry 3.
            double rx = coord(p[1], false) / 2.0, ry = coord(p[1], true) / 2.0;
            arc_points(coord(p[0], false) + rx, coord(p[0], true) + ry, rx, ry, 0, 360);
        } else if (is(KW_font)) {
            p[0] = need(f, [](const Cell* c) { return c && c->type() == TYPE_OBJECT; });
            state.font = p[0];
        } else if (is(KW_text)) {
            p[0] = need(f, point_q);
            const Cell* t = arg(f);
            // An object is accepted as text but only a string is drawn.
            if (!t || (t->type() != TYPE_STRING && t->type() != TYPE_OBJECT)) invalid(f, f.pos);
            p[1] = *t;
            ++f.pos;
            if (p[1].type() == TYPE_STRING) text(p[0], p[1]);
        } else if (is(KW_arc)) {
            p[0] = need(f, point_q), p[1] = need(f, point_q), p[2] = need(f, number_q), p[3] = need(f, number_q);
            // The closed keyword is accepted, but the arc is drawn open.
            maybe_kw(f, KW_closed);
            // Arguments are centre, radii, begin angle and sweep, in degrees.
            arc_points(coord(p[0], false), coord(p[0], true), coord(p[1], false), coord(p[1], true), num(p[2]),
                       num(p[3]));
        } else if (is(KW_curve)) {
            points(f, 3);
        } else if (is(KW_spline)) {
            points(f, 2);
            maybe_kw(f, KW_closed);
        } else if (is(KW_image)) {
            p[0] = need(f, [](const Cell* c) { return c && c->type() == TYPE_IMAGE; });
            uint32_t first = f.pos;
            // A minimum of 0 never raises; with no point, the image is drawn at 0x0.
            uint32_t n = points(f, 0);
            maybe(f, color_q);
            // Either border or crop is taken; crop needs two points.
            if (!maybe_kw(f, KW_border) && maybe_kw(f, KW_crop)) need(f, point_q), need(f, point_q);
            Cell origin{TYPE_PAIR, 0, 0, 0};
            if (n > 0) origin = *point_arg(f, first);
            picture(p[0], origin);
        } else if (is(KW_shadow)) {
            // Either off, or a pair followed by up to two integers, a colour and inset.
            if (!maybe_kw(f, KW_off)) {
                need(f, [](const Cell* c) { return c && c->type() == TYPE_PAIR; });
                auto integer_q = [](const Cell* c) { return c && c->type() == TYPE_INTEGER; };
                maybe(f, integer_q), maybe(f, integer_q), maybe(f, color_q);
                maybe_kw(f, KW_inset);
            }
        } else if (is(KW_clip)) {
            // A clip is either two points or a SHAPE block, then an optional mode keyword, then an
            // optional scoped block.
            if (point_q(arg(f))) {
                need(f, point_q), need(f, point_q);
            } else {
                Cell blk = need(f, block_q);
                shape(&blk);
            }
            for (Kw k : {KW_replace, KW_intersect, KW_union_, KW_xor_, KW_exclude})
                if (maybe_kw(f, k)) break;
            scoped_block(f);
        } else if (is(KW_shape)) {
            Cell blk = need(f, block_q);
            shape(&blk);
        } else if (is(KW_rotate)) {
            target(f);
            need(f, number_q);
            maybe(f, point_q);
            scoped_block(f);
        } else if (is(KW_scale)) {
            target(f);
            need(f, scale_q), need(f, scale_q);
            maybe(f, point_q);
            scoped_block(f);
        } else if (is(KW_translate)) {
            target(f);
            need(f, point_q);
            scoped_block(f);
        } else if (is(KW_skew)) {
            target(f);
            need(f, number_q);
            maybe(f, number_q);
            maybe(f, point_q);
            scoped_block(f);
        } else if (is(KW_transform)) {
            target(f);
            maybe(f, point_q);
            need(f, number_q), need(f, scale_q), need(f, scale_q), need(f, point_q);
            scoped_block(f);
        } else if (is(KW_push)) {
            // Unlike the other commands, push requires its block; scoped_block alone would accept
            // its absence.
            if (!block_q(arg(f))) invalid(f, f.pos);
            scoped_block(f);
        } else if (is(KW_matrix)) {
            target(f);
            const Cell* m = arg(f);
            // The matrix must be a block of exactly six numbers; both errors point at the matrix
            // word.
            if (!block_q(m) || block::rs_length_q(m) != 6) invalid(f, at_command);
            for (const Cell *c = block::rs_head(m), *e = block::rs_tail(m); c < e; ++c)
                if (!number_q(c)) invalid(f, at_command);
            // A single step passes over the block, whether it was written in place or reached
            // through a word.
            ++f.pos;
        } else if (is(KW_reset_matrix) || is(KW_invert_matrix)) {
            target(f);
        } else {
            // An unknown word raises at the word itself.
            invalid(f, at_command);
        }
    }
    // The point at a position (a word stands for its value).
    const Cell* point_arg(const Frame& f, uint32_t i) const {
        const Cell* c = f.at(i);
        if (c->type() == TYPE_WORD) {
            const Cell* v = value_of(c);
            // An unbound word is returned as it is; callers only reach this for positions that
            // already passed point_q.
            if (v) return v;
        }
        return c;
    }

    // A set-word takes the block from the value after it.
    void mark_position(Frame& f) {
        Cell word = *f.at(f.pos);
        Cell here = f.block;
        // The set-word gets the walked block with its index just past the set-word: a set-word at
        // index 4 refers to the block from index 5.
        here.data1 = f.pos + 1;
        context::set(&word, &here);
        ++f.pos;
    }

    void walk(const Cell* commands) {
        Frame f{*commands, commands->head(), 0};
        f.end = f.block.head() + block::rs_length_q(&f.block);
        // A block already on the cycles stack is being walked further up, so walking it again
        // would never end. The push and pop bracket the loop; when an error leaves early, do_draw
        // pops the leftover entries.
        if (cycles::find_q(f.block.node())) raise(err::DRAW_INFINITE, f, f.block.head());
        cycles::push(f.block.node());
        while (f.pos < f.end) {
            const Cell* v = f.at(f.pos);
            switch (v->type()) {
                case TYPE_WORD: command(f); break;
                case TYPE_SET_WORD: mark_position(f); break;
                case TYPE_BLOCK: {
                    Cell inner = *v;
                    ++f.pos;
                    // A nested block is walked in place with the same state, so pen and font
                    // changes inside it remain afterwards.
                    walk(&inner);
                    break;
                }
                // Any value that is not a word, set-word or block is invalid in DRAW.
                default: invalid(f, f.pos);
            }
            f.end = f.block.head() + block::rs_length_q(&f.block);
        }
        cycles::pop();
    }

    // ---- SHAPE ----

    // Checks a SHAPE path; nested blocks continue the same path. A text
    // terminal draws no paths, so there is no path to begin or end here.
    void shape(const Cell* commands) {
        Frame f{*commands, commands->head(), 0};
        f.end = f.block.head() + block::rs_length_q(&f.block);
        // This shares the cycles stack with walk, so a SHAPE block that leads back into a block
        // already being walked is caught as well.
        if (cycles::find_q(f.block.node())) raise(err::DRAW_INFINITE, f, f.block.head());
        cycles::push(f.block.node());
        while (f.pos < f.end) {
            const Cell* v = f.at(f.pos);
            if (v->type() == TYPE_SET_WORD) {
                mark_position(f);
                continue;
            }
            if (v->type() == TYPE_BLOCK) {
                Cell inner = *v;
                ++f.pos;
                shape(&inner);
                continue;
            }
            if (!is_word_type(v->type())) invalid(f, f.pos);
            uint32_t sym = symbol::resolve(v->symbol());
            uint32_t at_command = f.pos;
            ++f.pos;
            auto is = [&](Kw k) { return sym == kw_symbol[k]; };
            if (is(KW_move)) {
                need(f, point_q);
            } else if (is(KW_line)) {
                points(f, 1);
            } else if (is(KW_hline) || is(KW_vline)) {
                need(f, number_q);
            } else if (is(KW_arc)) {
                need(f, point_q), need(f, number_q), need(f, number_q), need(f, number_q);
                // Up to two of the keywords sweep and large, in any order; the loop stops at the
                // first word that is neither.
                for (int i = 0; i < 2; ++i)
                    if (!maybe_kw(f, KW_sweep) && !maybe_kw(f, KW_large)) break;
            } else if (is(KW_curve)) {
                points(f, 3);
            } else if (is(KW_curv) || is(KW_qcurve)) {
                points(f, 2);
            } else if (is(KW_qcurv)) {
                points(f, 1);
            } else if (is(KW_close)) {
            } else {
                invalid(f, at_command);
            }
        }
        cycles::pop();
    }
};

// ---- Routines ----------------------------------------------------------------------------

// draw-image image commands: checks a draw block aimed at an image (a text
// terminal has no pixels to draw into); an empty image takes nothing.
void r_draw_image() {
    // arguments is the image and arguments + 1 the commands. With no surface and catch off, the
    // commands are only checked, and errors are raised unless silent mode is on.
    if (image::pixel_count(stack::arguments) > 0) do_draw(nullptr, stack::arguments + 1, false);
    stack::set_last_keep(stack::arguments);
}

}  // namespace

void do_draw(Surface* surface, const Cell* commands, bool catch_) {
    // A non-block or an empty block does nothing, not even resolving the keywords.
    if (commands->type() != TYPE_BLOCK || block::rs_length_q(commands) == 0) return;
    make_keywords();
    Walker w{surface, catch_, {Cell{TYPE_NONE, 0, 0, 0}, Cell{TYPE_NONE, 0, 0, 0}}};
    // The size of the cycles stack before the walk, so that a Stop can pop exactly the entries the
    // walk left behind.
    uint32_t depth = cycles::size();
    try {
        w.walk(commands);
    } catch (const Stop&) {
        if (cycles::size() > depth) cycles::pop_n(cycles::size() - depth);
    }
}

void rich_text(Surface* surface, const Cell* text, const Cell* data) {
    // Without a style callback there is nothing to apply, so the call returns at once.
    if (!surface || !surface->style || text->type() != TYPE_STRING || data->type() != TYPE_BLOCK) return;
    make_keywords();
    // The attribute words are resolved on each call, the same way make_keywords resolves the
    // keywords.
    uint32_t bold = symbol::resolve(symbol::make("bold")), italic = symbol::resolve(symbol::make("italic")),
             underline = symbol::resolve(symbol::make("underline")), strike = symbol::resolve(symbol::make("strike")),
             backdrop = symbol::resolve(symbol::make("backdrop"));
    // The cell of each character, in text order.
    std::vector<std::pair<int32_t, int32_t>> at;
    uint32_t n = string::rs_length_q(text);
    // One screen cell is recorded per character. A newline keeps its own cell before moving to the
    // next row; without a width callback every character takes one column, and negative widths
    // count as 0.
    int32_t col = surface->x, row = surface->y;
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t cp = string::rs_abs_at(text, text->head() + i);
        at.push_back({col, row});
        if (cp == '\n') col = surface->x, ++row;
        else col += surface->width ? std::max(surface->width(cp), 0) : 1;
    }
    uint32_t count = block::rs_length_q(data);
    // The data is a run of entries, each a pair giving the range followed by attributes up to the
    // next pair. Values before the first pair are skipped.
    for (uint32_t i = 0; i < count;) {
        Cell range = *block::rs_abs_at(data, data->head() + i++);
        if (range.type() != TYPE_PAIR) continue;
        uint32_t attributes = 0;
        Cell color{TYPE_NONE, 0, 0, 0}, background{TYPE_NONE, 0, 0, 0};
        while (i < count) {
            Cell v = *block::rs_abs_at(data, data->head() + i);
            if (v.type() == TYPE_PAIR) break;
            ++i;
            // A later tuple replaces an earlier one; words that match no attribute are ignored.
            if (v.type() == TYPE_TUPLE) {
                color = v;
            } else if (v.type() == TYPE_WORD) {
                uint32_t sym = symbol::resolve(v.symbol());
                if (sym == bold) attributes |= RT_BOLD;
                else if (sym == italic) attributes |= RT_ITALIC;
                else if (sym == underline) attributes |= RT_UNDERLINE;
                else if (sym == strike) attributes |= RT_STRIKE;
                else if (sym == backdrop && i < count) background = *block::rs_abs_at(data, data->head() + i++);
            }
        }
        // The pair is a 1-based start and a length: 3x4 styles characters 2 to 5, counting from 0.
        // A start of 0 gives first = -1, so 0x3 styles only characters 0 and 1.
        int64_t first = static_cast<int64_t>(pair::x_of(&range)) - 1, length = pair::y_of(&range);
        for (int64_t k = std::max<int64_t>(first, 0); k < first + length && k < static_cast<int64_t>(at.size()); ++k) {
            int32_t c = at[static_cast<size_t>(k)].first, r = at[static_cast<size_t>(k)].second;
            // Cells outside the clip rectangle are skipped, just as put skips them.
            if (c < surface->x1 || r < surface->y1 || c >= surface->x2 || r >= surface->y2) continue;
            surface->style(surface->target, c, r, attributes, color.type() == TYPE_TUPLE ? &color : nullptr,
                           background.type() == TYPE_TUPLE ? &background : nullptr);
        }
    }
}

void register_routines() {
// Registers each DRAW routine's body, r_ followed by its C++ name, under its index and word. Only
// the DRAW list is registered here.
#define X(index, name, word) routine::register_body(index, r_##name, word);
    ZEM_GUI_DRAW_ROUTINES(X)
#undef X
}

}  // namespace draw
