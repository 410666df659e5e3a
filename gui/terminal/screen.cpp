// The cell grid, text drawing and the grid writer.
#include "gui/terminal/screen.h"

#include <algorithm>

#include "runtime/terminal.h"
#include "gui/terminal/color.h"
#include "runtime/unicode.h"

namespace tui {

// Negative sizes become 0, so a reset to -3 by 5 gives an empty grid. Only the first width*height
// cells are cleared, because storage grown for an earlier, larger size is kept and lies past the
// cells that at() reaches.
void Grid::reset(int width, int height) {
    width_ = std::max(width, 0);
    height_ = std::max(height, 0);
    size_t n = static_cast<size_t>(width_) * height_;
    if (cells_.size() < n) cells_.resize(n);
    std::fill(cells_.begin(), cells_.begin() + static_cast<std::ptrdiff_t>(n), ScreenCell{});
}

// The clip must lie inside the grid because at() checks no bounds. Foreground and attributes
// become 0, so any earlier text or covered marks in the box are removed.
void Grid::fill(const Clip& clip, uint32_t bg) {
    for (int y = clip.y1; y < clip.y2; ++y)
        for (int x = clip.x1; x < clip.x2; ++x) *at(x, y) = ScreenCell{32, bg, 0, 0};
}

int char_width(uint32_t cp) { return terminal::char_width(cp); }

// ---- SGR ----------------------------------------------------------------------------

namespace {

// Indexed by an SGR parameter from 1 to 9, and by the parameter minus 20 when an attribute is
// switched off. Entries 0 and 6 set no bit.
const uint32_t set_bits[10] = {0, ATTR_BOLD, ATTR_DIM, ATTR_ITALIC, ATTR_UNDERLINE, ATTR_BLINK, 0, ATTR_INVERSE,
                               ATTR_HIDDEN, ATTR_STRIKE};

// Parameter 22 is tested before the 21..29 range because it must clear both bold and dim. 24, for
// example, clears set_bits[4], which is underline. 38 and 48 are left to parse_sgr's palette case,
// and any parameter that matches no case leaves the style as it was. The bright colours 90..97 and
// 100..107 map to basic_color indices 10..17.
void apply(uint32_t n, Style& s) {
    if (n == 0) s = Style{};
    else if (n <= 9) s.attr |= set_bits[n];
    else if (n == 22) s.attr &= ~(ATTR_BOLD | ATTR_DIM);  // normal intensity ends both
    else if (n >= 21 && n <= 29) s.attr &= ~set_bits[n - 20];
    else if (n >= 30 && n <= 39 && n != 38) s.fg = n == 39 ? 0 : basic_color(n - 30);
    else if (n >= 40 && n <= 49 && n != 48) s.bg = n == 49 ? 0 : basic_color(n - 40);
    else if (n >= 90 && n <= 97) s.fg = basic_color(n - 80);
    else if (n >= 100 && n <= 107) s.bg = basic_color(n - 90);
}

}  // namespace

// Only three parameters are kept, and each is reduced modulo 65535. Text that ends before a final
// character returns 0, so the caller draws an unfinished sequence as ordinary characters.
size_t parse_sgr(const char32_t* text, size_t n, Style& style) {
    if (n == 0 || text[0] != '[') return 0;
    uint32_t params[3] = {0, 0, 0};
    int count = 0;
    bool digits = false;
    size_t i = 1;
    for (; i < n; ++i) {
        char32_t c = text[i];
        if (c >= '0' && c <= '9') {
            params[count] = (params[count] * 10 + (c - '0')) % 65535;
            digits = true;
        } else if (c == ';') {
            // For example, "1;2;3;4" ends up holding only {4, 0, 0}.
            if (count == 2) {  // a fourth parameter: start over, the three are dropped
                count = 0;
                params[0] = params[1] = params[2] = 0;
            } else {
                ++count;
            }
            digits = false;
        } else {
            break;
        }
    }
    if (i >= n) return 0;
    // One more parameter than separators, or none at all for a bare "[m". For "[1;31m", count 1
    // with digits gives total 2, and the call returns 6, which covers the "[" through the "m".
    // "[;m" gives two zeros, which means two resets.
    int total = count + (digits || count > 0 ? 1 : 0);
    char32_t final = text[i];
    if (final == 'm') {
        if (total == 0) apply(0, style);
        for (int k = 0; k < total; ++k) {
            // "[38;5;196m" holds {38, 5, 196} with total 3, so at k=0 the foreground becomes
            // palette_color(196) and all three parameters are consumed.
            if (k + 2 < total && params[k + 1] == 5 && (params[k] == 38 || params[k] == 48)) {
                (params[k] == 38 ? style.fg : style.bg) = palette_color(params[k + 2]);
                k += 2;
                continue;
            }
            apply(params[k], style);
        }
        return i + 1;
    }
    // Cursor-movement and erase sequences are consumed with no effect, so they neither show nor
    // take up columns.
    if (final == 'A' || final == 'B' || final == 'C' || final == 'D' || final == 'H' || final == 'f' || final == 'J' ||
        final == 'K')
        return i + 1;
    return 0;
}

// ---- Text ---------------------------------------------------------------------------

void draw_text(Grid& grid, int x, int y, int right, const Clip& clip, const std::u32string& text, uint32_t style,
               uint32_t fg, bool wrap) {
    if (clip.empty()) return;
    // Only the low 12 attribute bits are carried, so STYLE_SGR and STYLE_NO_TEXT never reach a
    // cell. The running background is never stored.
    Style running{fg, 0, style & 0x0FFF};
    int col = x, row = y;
    // The wrap is deferred until the next visible character. Text that exactly fills a row and is
    // followed by "\n" therefore moves down one row, not two.
    bool wrap_due = false;  // the last character filled the row
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t cp = text[i];
        if (cp == 27 && (style & STYLE_SGR)) {
            size_t used = parse_sgr(text.data() + i + 1, text.size() - i - 1, running);
            if (used) {
                i += used;
                continue;
            }
        }
        if (cp == '\n') {
            ++row;
            col = x;
            wrap_due = false;
            if (row >= clip.y2) return;
            continue;
        }
        int w = char_width(cp);
        // Zero-width code points are dropped, not stored.
        if (w == 0) continue;
        // With x=0, right=10, col=9 and w=2, the character goes to the next row. The col > x test
        // keeps a character wider than the box at x instead of moving it down without end.
        if (wrap_due || (wrap && col + w > right && col > x)) {
            ++row;
            col = x;
            wrap_due = false;
        }
        if (row >= clip.y2) return;
        if (!wrap && col >= right) continue;  // the rest of the line is cut off
        // A wide character is stored only when every one of its columns fits inside the clip. A
        // partly clipped one is skipped, but it still advances the column.
        if (row >= clip.y1 && col + w > clip.x1 && col + w <= clip.x2 && col >= clip.x1) {
            ScreenCell* c = grid.at(col, row);
            c->cp = cp;
            c->fg = running.fg;
            c->attr = running.attr;
            // The cells after a wide character's first are marked covered, and write_grid skips
            // them. Their colours stay as they were.
            for (int k = 1; k < w; ++k) {
                ScreenCell* covered = grid.at(col + k, row);
                covered->attr = ATTR_COVERED;
                covered->cp = 0;
            }
        }
        col += w;
        if (wrap && col >= right) wrap_due = true;
    }
}

void text_extent(const std::u32string& text, int width, bool wrap, bool sgr, int& columns, int& lines) {
    columns = 0;
    lines = text.empty() ? 0 : 1;
    int col = 0;
    Style ignored;
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t cp = text[i];
        if (cp == 27 && sgr) {
            size_t used = parse_sgr(text.data() + i + 1, text.size() - i - 1, ignored);
            if (used) {
                i += used;
                continue;
            }
        }
        if (cp == '\n') {
            ++lines;
            col = 0;
            continue;
        }
        int w = char_width(cp);
        if (wrap && width > 0 && col + w > width && col > 0) {
            ++lines;
            col = 0;
        }
        col += w;
        columns = std::max(columns, std::min(col, wrap && width > 0 ? width : col));
    }
}

// ---- The writer ------------------------------------------------------------------------

namespace {

struct Toggle {
    uint32_t bit;
    const char* on;
    const char* off;
};
// ESC[22m is the "off" sequence for both dim and bold, so switching off either one also ends the
// other. change_to repairs this afterwards.
const Toggle toggles[] = {{ATTR_DIM, "\x1b[2m", "\x1b[22m"},     {ATTR_INVERSE, "\x1b[7m", "\x1b[27m"},
                          {ATTR_BOLD, "\x1b[1m", "\x1b[22m"},    {ATTR_ITALIC, "\x1b[3m", "\x1b[23m"},
                          {ATTR_STRIKE, "\x1b[9m", "\x1b[29m"},  {ATTR_UNDERLINE, "\x1b[4m", "\x1b[24m"}};

// `now` holds the style the terminal already has. Only differences are written, and `now` is
// updated so that the next cell compares against it. Attribute bits missing from `toggles` are
// recorded but write nothing.
void change_to(std::string& out, Style& now, uint32_t attr, uint32_t fg, uint32_t bg) {
    uint32_t before = now.attr;
    bool shared_reset = false;  // ESC [22m ends bold and dim both
    for (const Toggle& t : toggles) {
        bool was = before & t.bit, is = attr & t.bit;
        if (was == is) continue;
        out += is ? t.on : t.off;
        if (!is && (t.bit == ATTR_DIM || t.bit == ATTR_BOLD)) shared_reset = true;
    }
    if (shared_reset) {
        // Turns back on whichever of dim and bold was on before and stays on, since the 22m sent
        // above ended it.
        if ((attr & ATTR_DIM) && (before & ATTR_DIM)) out += "\x1b[2m";
        if ((attr & ATTR_BOLD) && (before & ATTR_BOLD)) out += "\x1b[1m";
    }
    now.attr = attr;
    if (fg != now.fg) emit_color(out, fg, true), now.fg = fg;
    if (bg != now.bg) emit_color(out, bg, false), now.bg = bg;
}

// For example, csi(out, 3, 'A') appends ESC[3A.
void csi(std::string& out, int n, char final) {
    out += "\x1b[";
    out += std::to_string(n);
    out += final;
}

}  // namespace

void write_grid(const Grid& grid, Frame& frame, std::string& out) {
    int w = grid.width(), h = grid.height();
    if (w < 1 || h < 1) return;
    if (frame.full_screen) {
        // The inline case below goes back up frame.lines_drawn rows to the window's first row and
        // erases from there, while full screen simply homes the cursor.
        out += "\x1b[H";
    } else {
        out += "\r";
        if (frame.lines_drawn > 0) csi(out, frame.lines_drawn, 'A');
        out += ERASE_BELOW;
    }
    Style now;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const ScreenCell* c = grid.at(x, y);
            if (c->attr & ATTR_COVERED) continue;
            // The 0x37F mask drops COVERED, MASKED and 0x80, so those bits never count as an
            // attribute change.
            change_to(out, now, c->attr & 0x37F, c->fg, c->bg);
            // Masked cells show '*', and code points below 32 show a blank. This includes 0, which
            // is how a cleared cell is stored.
            uint32_t cp = c->attr & ATTR_MASKED ? '*' : c->cp < 32 ? ' ' : c->cp;
            uint8_t bytes[4];
            out.append(reinterpret_cast<const char*>(bytes), unicode::encode_utf8_char(cp, bytes));
        }
        if (y + 1 < h) {
            now.bg = 0;
            // The background is reset before each line break so the break does not paint the rest
            // of the row. Setting now.bg to 0 makes the next row's first coloured cell send its
            // colour again.
            out += "\x1b[49m\r\n";
        }
    }
    // The next frame starts with `now` at its defaults, so the terminal must be left with every
    // attribute and colour reset.
    change_to(out, now, 0, 0, 0);
    if (frame.caret && frame.caret_row >= 0 && frame.caret_col >= 0) {
        out += "\r";
        // The cursor is on the last row after the loop. With h=5 and caret_row 1, it moves up 3,
        // and lines_drawn becomes 1 for the next frame's climb.
        int up = h - (frame.caret_row + 1);
        if (up > 0) csi(out, up, 'A');
        if (frame.caret_col > 0) csi(out, frame.caret_col, 'C');
        frame.lines_drawn = frame.caret_row;
    } else {
        frame.lines_drawn = h - 1;
    }
}

}  // namespace tui
