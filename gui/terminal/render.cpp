// Rendering: the active window's widget tree drawn into the cell grid and
// written to the terminal.
#include "gui/terminal/widgets.h"

#include "datatypes/date.h"

namespace gui {

// Used only here.
static std::u32string progress_text(Widget* w);
static std::u32string slider_text(Widget* w);
static std::u32string calendar_text(Widget* w, bool focused);
static std::u32string list_text(Widget* w, bool focused, bool& above, bool& below);
static void draw_face_block(const Cell& face, int ax, int ay, const tui::Clip& clip);
static void draw_rich_text(const Cell& face, int tx, int ty, const tui::Clip& clip);
static std::u32string field_view(Widget* w, const std::u32string& text, int width);
static int caret_column(const Widget* w);
static std::u32string area_view(Widget* w, const std::u32string& text, int width, int height, int& caret_x, int& caret_y);
static uint32_t font_style_bits(const Cell& face);
static void render(Widget* w, int ax, int ay, const tui::Clip* parent_clip);
static void follow_focus(Window* a, int width, int height);
static void draw_choices(int ax, int ay);
static void window_cell(const Widget* w, int& x, int& y);

// ---- Rendering ----------------------------------------------------------------------------

static std::u32string progress_text(Widget* w) {
    double p = number_of(field(&w->face, s_data));
    if (!(p > 1e-16)) p = 0.0;
    if (p >= 1.0) p = 1.0;
    int bar = std::max(w->width() - 2, 0);
    int filled = static_cast<int>(std::ceil(bar * p));
    return U"[" + std::u32string(filled, U'#') + std::u32string(bar - filled, U' ') + U"]";
}

// A slider or scroller: a track with the thumb on the cell its data gives,
// across or down the face.
static std::u32string slider_text(Widget* w) {
    bool down = vertical(w);
    int length = std::max(down ? w->height() : w->width(), 1), thumb = slider_thumb(w);
    std::u32string r;
    for (int i = 0; i < length; ++i) {
        r += i == thumb ? U'\u2588' : down ? U'\u2502' : U'\u2500';
        if (down && i + 1 < length) r += U'\n';
    }
    return r;
}

// A calendar: its date (year-month-day, in reverse video when focused)
// over the weekday's name.
static std::u32string calendar_text(Widget* w, bool focused) {
    static const char32_t* const days[] = {U"Monday", U"Tuesday", U"Wednesday", U"Thursday", U"Friday",
                                           U"Saturday", U"Sunday"};
    int32_t year, month, day;
    calendar_date(w, year, month, day);
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, day);
    std::u32string r(text, text + std::strlen(text));
    if (focused) r = U"\x1b[7m" + r + U"\x1b[27m";
    return r + U"\n" + days[date::weekday(date::day_number(year, month, day)) - 1];
}

// A list shows the rows of its box from its scroll position, kept inside
// its items. When its data or its selection changed since it was last
// drawn, it scrolls so that the selected item shows (the wheel may have
// scrolled it out of view meanwhile: that view stays while nothing
// changes). Only the items shown are formed, so a redraw costs the rows of
// the box, however many items the data holds. `above` and `below` tell
// whether items lie beyond the rows shown.
static std::u32string list_text(Widget* w, bool focused, bool& above, bool& below) {
    Items items = items_of(w);
    int32_t n = items.count();
    above = below = false;
    if (items.data.type() == TYPE_NONE) return U"";
    Cell sel = field(&w->face, s_selected);
    int32_t index = sel.type() == TYPE_INTEGER ? sel.int_value() : (focused ? 1 : 0);
    // A focused list with no selection selects its first item; an index past
    // the items selects the last. Either way the face keeps what is shown.
    if (n > 0 && (index > n || (focused && sel.type() != TYPE_INTEGER))) {
        index = std::min(index, n);
        Cell stored{TYPE_INTEGER, 0, static_cast<uint32_t>(index), 0};
        set_field(&w->face, s_selected, &stored);
        items = items_of(w);  // its change actors may have changed the data
        n = items.count();
    }
    int32_t h = std::max(w->height(), 1);
    uint32_t node = items.data.node();
    if (node != w->seen_node || n != w->seen_count || index != w->seen_selected) {
        if (index >= 1 && index <= n) scroll_to_item(w, index);
        w->seen_node = node, w->seen_count = n, w->seen_selected = index;
    }
    w->scroll = std::clamp(w->scroll, 0, last_scroll(w, n));
    above = w->scroll > 0;
    below = w->scroll + h < n;
    std::u32string r;
    for (int32_t i = w->scroll; i < n && i < w->scroll + h; ++i) {
        std::u32string t = item_text(items.at(i));
        if (i + 1 == index && focused) r += U"\x1b[7m" + t + U"\x1b[27m";
        else r += t;
        r += U"\n";
    }
    return r;
}

// The face's draw block, drawn into the grid inside the clip box.
static void draw_face_block(const Cell& face, int ax, int ay, const tui::Clip& clip) {
    if (face.type() != TYPE_OBJECT) return;
    Cell word = word_of(symbol::make("draw"));
    Cell cmds = *object::select_word(&face, &word);
    if (cmds.type() != TYPE_BLOCK || block::rs_length_q(&cmds) == 0) return;
    draw::Surface surface;
    surface.x = ax, surface.y = ay;
    surface.x1 = clip.x1, surface.y1 = clip.y1, surface.x2 = clip.x2, surface.y2 = clip.y2;
    surface.target = &grid;
    surface.put = [](void* target, int32_t col, int32_t row, uint32_t cp, const Cell* color) {
        tui::ScreenCell* c = static_cast<tui::Grid*>(target)->at(col, row);
        c->cp = cp;
        if (color) c->fg = tuple_color(*color);
    };
    // A bad block raises its error: the loop prints it and ends.
    try {
        draw::do_draw(&surface, &cmds, false);
    } catch (ErrorThrown& e) {
        if (e.value.type() == TYPE_ERROR) {
            // Said to come from the face's draw block, not the loop.
            ErrorId id;
            if (error::id_of(&e.value, &id) &&
                ((id.category == err::DRAW_INVALID.category && id.position == err::DRAW_INVALID.position) ||
                 (id.category == err::DRAW_INFINITE.category && id.position == err::DRAW_INFINITE.position))) {
                Cell draw_word = word_of(sym(s_draw));
                error::set_field(&e.value, error::WHERE, &draw_word);
            }
        }
        throw;
    }
}

// A rich-text face's style ranges over its text drawn from tx, ty.
static void draw_rich_text(const Cell& face, int tx, int ty, const tui::Clip& clip) {
    Cell text = field(&face, s_text), data = field(&face, s_data);
    draw::Surface surface;
    surface.x = tx, surface.y = ty;
    surface.x1 = clip.x1, surface.y1 = clip.y1, surface.x2 = clip.x2, surface.y2 = clip.y2;
    surface.target = &grid;
    surface.width = [](uint32_t cp) { return tui::char_width(cp); };
    surface.style = [](void* target, int32_t col, int32_t row, uint32_t attributes, const Cell* color,
                       const Cell* background) {
        tui::ScreenCell* c = static_cast<tui::Grid*>(target)->at(col, row);
        if (attributes & draw::RT_BOLD) c->attr |= tui::ATTR_BOLD;
        if (attributes & draw::RT_ITALIC) c->attr |= tui::ATTR_ITALIC;
        if (attributes & draw::RT_UNDERLINE) c->attr |= tui::ATTR_UNDERLINE;
        if (attributes & draw::RT_STRIKE) c->attr |= tui::ATTR_STRIKE;
        if (color) c->fg = tuple_color(*color);
        if (background) c->bg = tuple_color(*background);
    };
    draw::rich_text(&surface, &text, &data);
}

// A field shows its text from its scroll position, moved so that the
// caret stays inside its width.
static std::u32string field_view(Widget* w, const std::u32string& text, int width) {
    size_t cursor = std::min(w->cursor, text.size());
    size_t first = std::min(static_cast<size_t>(std::max(w->scroll, 0)), cursor);
    auto columns = [&](size_t from, size_t to) {
        int n = 0;
        for (size_t i = from; i < to; ++i) n += tui::char_width(text[i]);
        return n;
    };
    while (first < cursor && columns(first, cursor) >= std::max(width, 1)) ++first;
    w->scroll = static_cast<int32_t>(first);
    return text.substr(first);
}

// The caret's column in a field, counted from the field's left edge.
static int caret_column(const Widget* w) {
    std::u32string text = text_of(field(&w->face, s_text));
    size_t cursor = std::min(w->cursor, text.size());
    int n = 0;
    for (size_t i = std::min(static_cast<size_t>(std::max(w->scroll, 0)), cursor); i < cursor; ++i)
        n += tui::char_width(text[i]);
    return n;
}

// An area shows its lines from its scroll position (line w->scroll,
// column w->hscroll), moved so that the caret stays inside its box; the
// caret's place in the box is answered.
static std::u32string area_view(Widget* w, const std::u32string& text, int width, int height, int& caret_x, int& caret_y) {
    size_t cursor = std::min(w->cursor, text.size());
    int line = 0;
    for (size_t i = 0; i < cursor; ++i) line += text[i] == '\n';
    int col = 0;
    for (size_t i = line_start(text, cursor); i < cursor; ++i) col += tui::char_width(text[i]);
    height = std::max(height, 1), width = std::max(width, 1);
    if (line < w->scroll) w->scroll = line;
    if (line >= w->scroll + height) w->scroll = line - height + 1;
    if (col < w->hscroll) w->hscroll = col;
    if (col >= w->hscroll + width) w->hscroll = col - width + 1;
    caret_x = col - w->hscroll, caret_y = line - w->scroll;
    std::u32string out;
    int row = 0;
    for (size_t i = 0; i <= text.size(); ++row) {
        size_t end = line_end(text, i);
        if (row >= w->scroll && row < w->scroll + height) {
            if (row > w->scroll) out += U'\n';
            int skipped = 0;
            size_t k = i;
            while (k < end && skipped < w->hscroll) skipped += tui::char_width(text[k++]);
            out += text.substr(k, end - k);
        }
        if (end >= text.size()) break;
        i = end + 1;
    }
    return out;
}

// The attribute bits of a face's font style: a word or a block of them.
static uint32_t font_style_bits(const Cell& face) {
    Cell font = field(&face, s_font);
    Cell style = field(&font, s_style);
    uint32_t bits = 0;
    if (has_flag(style, s_bold)) bits |= tui::ATTR_BOLD;
    if (has_flag(style, s_italic)) bits |= tui::ATTR_ITALIC;
    if (has_flag(style, s_underline)) bits |= tui::ATTR_UNDERLINE;
    if (has_flag(style, s_strike)) bits |= tui::ATTR_STRIKE;
    return bits;
}

static void render(Widget* w, int ax, int ay, const tui::Clip* parent_clip) {
    if (w->flags & W_HIDDEN) return;
    const Cell& face = w->face;
    int wd = w->width(), ht = w->height();
    tui::Clip clip{ax, ay, ax + wd, ay + ht};
    if (parent_clip) {
        clip.x1 = std::max(clip.x1, parent_clip->x1), clip.y1 = std::max(clip.y1, parent_clip->y1);
        clip.x2 = std::min(clip.x2, parent_clip->x2), clip.y2 = std::min(clip.y2, parent_clip->y2);
    }
    clip.x1 = std::max(clip.x1, 0), clip.y1 = std::max(clip.y1, 0);
    clip.x2 = std::min(clip.x2, grid.width()), clip.y2 = std::min(clip.y2, grid.height());
    if (w->cls != WINDOW && !clip.empty()) {
        uint32_t bg = tuple_color(field(&face, s_color));
        Cell font = field(&face, s_font);
        uint32_t fg = tuple_color(field(&font, s_color));
        Cell para = field(&face, s_para);
        uint32_t pflags = 0;
        Cell align = field(&para, s_align), valign = field(&para, s_v_align);
        if (word_is(&align, s_right)) pflags |= tui::PARA_RIGHT;
        if (word_is(&align, s_center)) pflags |= tui::PARA_CENTER;
        if (word_is(&valign, s_middle)) pflags |= tui::PARA_MIDDLE;
        if (word_is(&valign, s_bottom)) pflags |= tui::PARA_BOTTOM;
        if (truthy(field(&para, s_wrap))) pflags |= tui::PARA_WRAP;
        bool focused = w->flags & W_FOCUSED;
        uint32_t style = tui::STYLE_SGR | font_style_bits(face);
        bool toggle_on = w->variant == TOGGLE && truthy(field(&face, s_data));
        // The focus shows in reverse video (a toggle that is on is reversed
        // already: it is then underlined); a disabled face is dim.
        if ((w->cls == BUTTON || w->cls == CHECK || w->cls == RADIO) && focused)
            style |= toggle_on ? tui::ATTR_UNDERLINE | tui::ATTR_BOLD : tui::ATTR_INVERSE;
        if (toggle_on && !focused) style |= tui::ATTR_INVERSE;
        if (w->flags & W_DISABLED) style |= tui::ATTR_DIM;
        grid.fill(clip, bg);
        // A field has no background of its own: its cells are underlined so
        // that an empty one shows where it is.
        if (w->cls == FIELD || w->variant == DROP_LIST)
            for (int r = clip.y1; r < clip.y2; ++r)
                for (int x = clip.x1; x < clip.x2; ++x) grid.at(x, r)->attr |= tui::ATTR_UNDERLINE;
        Cell options = field(&face, s_options);
        int tx = ax, ty = ay;
        if (w->cls == GROUP_BOX && wd >= 2 && ht >= 2) {
            bool round = word_is(&(const Cell&)option(options, s_border_corners), s_round);
            Cell bc = option(options, s_border_color);
            uint32_t border = bc.type() == TYPE_TUPLE ? tuple_color(bc) : fg;
            std::u32string top = std::u32string(1, round ? U'\u256D' : U'\u250C') + std::u32string(wd - 2, U'\u2500') +
                                 (round ? U'\u256E' : U'\u2510');
            std::u32string bottom = std::u32string(1, round ? U'\u2570' : U'\u2514') +
                                    std::u32string(wd - 2, U'\u2500') + (round ? U'\u256F' : U'\u2518');
            tui::draw_text(grid, ax, ay, ax + wd, clip, top, 0, border, false);
            tui::draw_text(grid, ax, ay + ht - 1, ax + wd, clip, bottom, 0, border, false);
            for (int r = 1; r < ht - 1; ++r) {
                tui::draw_text(grid, ax, ay + r, ax + wd, clip, U"\u2502", 0, border, false);
                tui::draw_text(grid, ax + wd - 1, ay + r, ax + wd, clip, U"\u2502", 0, border, false);
            }
            tx = ax + 2;  // the title on the top border
            if (focused) style |= tui::ATTR_INVERSE;
        }
        if (w->label.type() == TYPE_STRING) {
            tui::draw_text(grid, tx, ty, ax + wd, clip, text_of(w->label), style, fg, pflags & tui::PARA_WRAP);
        } else {
            std::u32string text;
            Cell t = field(&face, s_text);
            int area_x = 0, area_y = 0;
            bool more_above = false, more_below = false;  // a list's items beyond its rows
            if (w->cls == PROGRESS) text = progress_text(w);
            else if (w->cls == SLIDER) {
                text = slider_text(w);
                if (focused) style |= tui::ATTR_BOLD;
            } else if (w->cls == CALENDAR) text = calendar_text(w, focused);
            else if (w->variant == DROP_LIST) {
                // The selected item, and a mark that more are to be had.
                Cell sel = field(&face, s_selected);
                Items items = items_of(w);
                if (sel.type() == TYPE_INTEGER && sel.int_value() >= 1 && sel.int_value() <= items.count())
                    text = item_text(items.at(sel.int_value() - 1));
                if (wd >= 2) {
                    int used = 0;
                    for (char32_t c : text) used += tui::char_width(c);
                    if (used > wd - 2) text.resize(static_cast<size_t>(std::max(wd - 2, 0)));
                    tui::draw_text(grid, ax + wd - 1, ay, ax + wd, clip, U"\u25BE", style, fg, false);
                }
                if (focused) style |= tui::ATTR_INVERSE;
            } else if (w->variant == TOGGLE) text = is_string(t) ? text_of(t) : U"";
            else if (w->cls == TEXT_LIST) {
                text = list_text(w, focused, more_above, more_below);
            }
            else if (w->cls == TAB_PANEL) {
                Cell sel = field(&face, s_selected);
                tab_titles(w, &text, sel.type() == TYPE_INTEGER ? sel.int_value() : 0, focused);
            }
            else if (w->cls == CHECK) text = (truthy(field(&face, s_data)) ? U"\U0001F795 " : U"\u2610 ") + text_of(t);
            else if (w->cls == RADIO) text = (truthy(field(&face, s_data)) ? U"\u25C9 " : U"\u25CB ") + text_of(t);
            else if (is_string(t)) text = text_of(t);
            if (w->variant == AREA) {
                text = area_view(w, text, wd, ht, area_x, area_y);
            } else if (w->cls == FIELD) {
                if (has_flag(field(&face, s_flags), s_password)) style |= tui::ATTR_MASKED;
                // A drop-down keeps its last column for the mark of its choices.
                text = field_view(w, text, w->variant == DROP_DOWN && wd >= 2 ? wd - 1 : wd);
            }
            if (text.empty() && options.type() == TYPE_BLOCK) {
                Cell hint = option(options, s_hint);
                if (is_string(hint)) {
                    text = text_of(hint);
                    style = (style & ~tui::ATTR_MASKED) | tui::ATTR_DIM;
                }
            }
            if (!text.empty()) {
                bool wrap = pflags & tui::PARA_WRAP;
                int cols, lines;
                tui::text_extent(text, wd, wrap, true, cols, lines);
                if (w->cls != GROUP_BOX) {
                    if (cols < wd && (pflags & tui::PARA_RIGHT)) tx += wd - cols;
                    else if (cols < wd && (pflags & tui::PARA_CENTER)) tx += (wd - cols) / 2;
                    if (lines < ht && (pflags & tui::PARA_BOTTOM)) ty += ht - lines;
                    else if (lines < ht && (pflags & tui::PARA_MIDDLE)) ty += (ht - lines) / 2;
                    bool button = w->cls == BUTTON || w->variant == TOGGLE;
                    if (button && !(pflags & (tui::PARA_RIGHT | tui::PARA_CENTER)) && cols < wd)
                        tx = ax + (wd - cols) / 2;  // a button's label is centred
                    if (button && ht > 1 && lines < ht && !(pflags & (tui::PARA_BOTTOM | tui::PARA_MIDDLE)))
                        ty = ay + (ht - lines) / 2;
                }
                tui::draw_text(grid, tx, ty, ax + wd, clip, text, style, fg, wrap);
                if (w->cls == RICH_TEXT) draw_rich_text(face, tx, ty, clip);
            }
            // A mark in the face's last column, on row `y`.
            auto mark = [&](int y, const char32_t* glyph, uint32_t mark_style) {
                if (wd >= 2) tui::draw_text(grid, ax + wd - 1, y, ax + wd, clip, glyph, mark_style, fg, false);
            };
            if (w->variant == DROP_DOWN) mark(ay, U"\u25BE", style & ~tui::ATTR_MASKED);
            // Marks where a list's items lie above or below its rows (a list
            // of one row shows the one below first).
            if (more_below) mark(ay + ht - 1, U"\u25BE", style & ~tui::STYLE_SGR);
            if (more_above && (ht > 1 || !more_below)) mark(ay, U"\u25B4", style & ~tui::STYLE_SGR);
            if (w->variant == AREA && focused) {
                frame.caret = true;
                frame.caret_col = std::min(ax + area_x, std::max(clip.x2 - 1, 0));
                frame.caret_row = std::min(ay + area_y, std::max(clip.y2 - 1, 0));
            }
        }
        draw_face_block(face, ax, ay, clip);
        if (focused && (w->flags & W_CARET) && w->variant != AREA) {
            frame.caret = true;
            frame.caret_col = std::min(ax + caret_column(w), std::max(clip.x2 - 1, 0));
            frame.caret_row = ay;
        }
    } else if (w->cls == WINDOW && !clip.empty()) {
        // A window's title on its top row, where a layout leaves a margin;
        // the untitled default is not shown.
        Cell t = field(&face, s_text);
        if (is_string(t)) {
            std::u32string title = text_of(t);
            if (title != U"Zem: untitled" && !title.empty())
                tui::draw_text(grid, ax + 1, ay, ax + wd, clip, title, tui::ATTR_BOLD, 0, false);
        }
    }
    for (Widget* c : children(w)) render(c, ax + static_cast<int>(c->x), ay + static_cast<int>(c->y), w->cls == WINDOW ? nullptr : &clip);
}

void write_out(const std::string& bytes) {
    const char* p = bytes.data();
    size_t n = bytes.size();
    while (n > 0) {
        ssize_t k = ::write(STDOUT_FILENO, p, n);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return;
        p += k, n -= static_cast<size_t>(k);
    }
}

void set_cursor(bool show) {
    if (show == !cursor_hidden || (!show && !console_set_up)) return;
    write_out(show ? "\x1b[?25h" : "\x1b[?25l");
    cursor_hidden = !show;
    terminal::note_screen_modes(alternate, mouse_on, cursor_hidden);
}

bool auto_sync() {
    Cell system = global(s_system);
    Cell view = field(&system, s_view);
    Cell on = field(&view, s_auto_sync);
    return on.type() != TYPE_LOGIC || on.data1 != 0;
}

// The window cell of a face's top left: its offset and those of its
// ancestors below the window, each taken to whole cells.
static void window_cell(const Widget* w, int& x, int& y) {
    x = y = 0;
    for (const Widget* p = w; p && p->cls != WINDOW; p = p->parent) x += static_cast<int>(p->x), y += static_cast<int>(p->y);
}

// The open list of choices, over the window whose view starts at window
// cell (vx, vy): a box under its face (above when more of it fits there)
// as wide as the face or its widest item, the highlighted item in reverse
// video, scrolled to keep it shown. Where it went is kept for the clicks.
static void draw_choices(int vx, int vy) {
    Widget* w = choices.owner;
    int32_t n = alive(w) ? choice_count(w) : 0;
    if (n == 0) return;
    Items items = items_of(w);
    int fx, fy;
    window_cell(w, fx, fy);
    if (choices.widest < 0) {
        choices.widest = 0;
        for (int32_t i = 0; i < n; ++i) {
            int cols, lines;
            tui::text_extent(item_text(items.at(i)), 0, false, false, cols, lines);
            choices.widest = std::max(choices.widest, cols);
        }
    }
    int widest = choices.widest;
    // Rows of the grid free below the face and above it, borders aside.
    int below = grid.height() - (fy - vy + w->height()) - 2, above = fy - vy - 2;
    bool under = below >= std::min(n, 10) || below >= above;
    int rows = std::clamp(std::min(under ? below : above, 10), 1, std::max(n, 1));
    rows = std::min(rows, n);
    Choices& c = choices;
    c.width = std::max(w->width(), widest + 2);
    c.rows = rows;
    c.x = fx;
    c.y = under ? fy + w->height() : fy - rows - 2;
    if (c.at < c.first) c.first = c.at;
    if (c.at >= c.first + rows) c.first = c.at - rows + 1;
    c.first = std::clamp(c.first, 0, std::max(n - rows, 0));
    int gx = c.x - vx, gy = c.y - vy;
    tui::Clip clip{std::max(gx, 0), std::max(gy, 0), std::min(gx + c.width, grid.width()),
                   std::min(gy + rows + 2, grid.height())};
    if (clip.empty()) return;
    grid.fill(clip, tui::COLOR_DEFAULT);
    std::u32string rule(static_cast<size_t>(std::max(c.width - 2, 0)), U'\u2500');
    tui::draw_text(grid, gx, gy, gx + c.width, clip, U"\u250C" + rule + U"\u2510", 0, 0, false);
    tui::draw_text(grid, gx, gy + rows + 1, gx + c.width, clip, U"\u2514" + rule + U"\u2518", 0, 0, false);
    for (int r = 0; r < rows; ++r) {
        int32_t i = c.first + r;
        std::u32string item = item_text(items.at(i));
        int cols, lines;
        tui::text_extent(item, 0, false, false, cols, lines);
        item += std::u32string(static_cast<size_t>(std::max(c.width - 2 - cols, 0)), U' ');
        tui::draw_text(grid, gx, gy + 1 + r, gx + c.width, clip, U"\u2502", 0, 0, false);
        tui::draw_text(grid, gx + 1, gy + 1 + r, gx + c.width - 1, clip, item, i == c.at ? tui::ATTR_INVERSE : 0, 0, false);
        tui::draw_text(grid, gx + c.width - 1, gy + 1 + r, gx + c.width, clip, U"\u2502", 0, 0, false);
    }
}

// Scrolls the window's view (width by height cells of it) so that the
// focused face is inside it, as much of it as fits from its top left.
static void follow_focus(Window* a, int width, int height) {
    Widget* win = a->widget;
    a->view_x = std::clamp(a->view_x, 0, std::max(win->width() - width, 0));
    a->view_y = std::clamp(a->view_y, 0, std::max(win->height() - height, 0));
    Widget* f = a->focused;
    if (!a->follow || !alive(f) || f == win || width < 1 || height < 1) return;
    a->follow = false;
    int x, y;
    window_cell(f, x, y);
    auto follow = [](int& view, int from, int length, int shown) {
        if (from + length > view + shown) view = from + length - shown;
        if (from < view) view = from;
        view = std::max(view, 0);
    };
    follow(a->view_x, x, f->width(), width);
    follow(a->view_y, y, f->height(), height);
}

// Draws the active window; writes it when it differs from what the screen shows.
void flush_screen() {
    Window* a = active();
    if (!a) return;
    if (!synced && !last_output.empty()) return;
    synced = false;
    for (auto& w : widgets)
        if (w) sync_widget(w.get());
    Widget* win = a->widget;
    int wd = std::min(win->width(), columns), ht = std::min(win->height(), rows);
    // An open list of choices may reach below the window: the rows it
    // needs are drawn too, as far as the terminal goes.
    if (alive(choices.owner) && window_record(choices.owner) == a) {
        int fx, fy;
        window_cell(choices.owner, fx, fy);
        int bottom = fy + choices.owner->height() + std::min(choice_count(choices.owner), 10) + 2;
        ht = std::min(std::max(ht, bottom - a->view_y), rows);
    }
    if (!full_screen() && first_row + ht > rows) first_row = std::max(rows - ht, 0);
    decoder.origin_row = full_screen() ? 0 : first_row;
    grid.reset(wd, ht);
    frame.full_screen = full_screen();
    frame.caret = false;
    frame.caret_col = frame.caret_row = -1;
    int saved_lines = frame.lines_drawn;
    follow_focus(a, wd, ht);
    render(win, -a->view_x, -a->view_y, nullptr);
    if (choices.owner && window_record(choices.owner) == a) draw_choices(a->view_x, a->view_y);
    std::string out;
    tui::write_grid(grid, frame, out);
    // Nothing is written when the frame is the one on the screen (a full
    // redraw empties last_output first).
    if (out == last_output) {
        frame.lines_drawn = saved_lines;
        return;
    }
    last_output = out;
    if (!frame.caret) set_cursor(false);
    write_out(out);
    if (frame.caret) set_cursor(true);
    drawn = true;
    if (console_set_up && !full_screen()) terminal::note_inline_window(std::max(grid.height() - 1 - frame.lines_drawn, 0));
}

}  // namespace gui
