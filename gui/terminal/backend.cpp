// The routines of `system/view/platform` and of the event helpers, and
// their registration.
#include "gui/terminal/backend.h"
#include "gui/terminal/widgets.h"

namespace gui {

namespace {

// ---- Routines -------------------------------------------------------------------------

Cell* arg(uint32_t i) { return stack::arguments + i; }
void result(const Cell& v) { stack::set_last_keep(&v); }
void none_result() { result(none_cell()); }

Widget* widget_of_handle(const Cell* h) { return h->type() == TYPE_HANDLE ? widget_by_id(h->data2) : nullptr; }

void r_make_null_handle() {
    Cell h;
    handle::make_at(&h, 0, 1);  // class null
    result(h);
}

void r_fetch_all_screens() { none_result(); }

void r_get_screen_size() {
    if (!console_set_up) take_size();
    Cell p{};
    pair::make_at(&p, columns, rows);
    result(p);
}

void r_size_text() {
    Cell face = *arg(0), value = *arg(1);
    Cell text;
    if (value.type() == TYPE_NONE) text = field(&face, s_text);
    else if (value.type() == TYPE_STRING || value.type() == TYPE_FILE || value.type() == TYPE_URL ||
             value.type() == TYPE_TAG || value.type() == TYPE_EMAIL || value.type() == TYPE_REF)
        text = Cell{TYPE_STRING, value.data1, value.data2, value.data3};
    else {
        Cell dt{TYPE_DATATYPE, value.type(), 0, 0};
        fire(err::INVALID_TYPE, &dt);
    }
    if (!is_string(text)) return none_result();
    int cols, lines;
    tui::text_extent(text_of(text), 0, false, true, cols, lines);
    Cell p{};
    point2d::make_at(&p, static_cast<float>(cols), static_cast<float>(std::max(lines, 1)));
    result(p);
}

// Changes of faces need nothing more: every pass draws the active window
// and writes it when it differs from what the screen shows.
void r_redraw_none() {
    synced = true;
    none_result();
}

void r_destroy_view() {
    synced = true;
    Widget* w = widget_of(*arg(0));
    if (w) {
        if (w->cls == WINDOW) {
            for (Window& win : windows)
                if (win.widget == w) {
                    close_window(&win);
                    w = nullptr;
                    break;
                }
        }
        if (w) free_tree(w);
    }
    // The last window closed outside any loop gives the terminal back.
    if (windows.empty() && terminal_held && activations == 0) leave_loop();
    none_result();
}

// A window's `selected` face, when it is a shown, enabled widget of that
// window, or null.
Widget* selected_of(Widget* win) {
    Widget* s = widget_of(field(&win->face, s_selected));
    if (!s || s == win || (s->flags & (W_HIDDEN | W_DISABLED))) return nullptr;
    Widget* root = s;
    while (root->parent) root = root->parent;
    return root == win ? s : nullptr;
}

// The back end takes in a changed face: a window whose `selected` changed
// gives that face the focus. The face's change flags are then cleared.
void update_face(const Cell& face) {
    Cell state = field(&face, s_state);
    if (state.type() != TYPE_BLOCK || block::rs_length_q(&state) < 2) return;
    Cell* changes = block::rs_head(&state) + 1;
    if (changes->type() != TYPE_INTEGER) return;
    constexpr uint32_t SELECTED_CHANGED = 1u << 10;  // `selected` is the face's 11th field
    bool selected = (static_cast<uint32_t>(changes->int_value()) & SELECTED_CHANGED) != 0;
    *changes = Cell{TYPE_INTEGER, 0, 0, 0};
    Widget* w = widget_of(face);
    if (!selected || !w || w->cls != WINDOW) return;
    Widget* target = selected_of(w);
    Window* win = window_of_root(w);
    if (target && win && win->focused != target) {
        Delivery delivery;
        set_focus(target, win);
    }
}

void r_update_view() {
    synced = true;
    Cell v = *arg(0);
    if (v.type() == TYPE_BLOCK) {
        for (uint32_t i = 0, n = block::rs_length_q(&v); i < n; ++i) {
            Cell f = block::rs_head(&v)[i];
            if (f.type() != TYPE_OBJECT) {
                Cell dt{TYPE_DATATYPE, f.type(), 0, 0};
                fire(err::INVALID_TYPE, &dt);
            }
        }
        // Copied: a focus actor may change the block.
        std::vector<Cell> faces(block::rs_head(&v), block::rs_head(&v) + block::rs_length_q(&v));
        for (const Cell& f : faces) update_face(f);
    } else if (v.type() != TYPE_OBJECT) {
        Cell dt{TYPE_DATATYPE, v.type(), 0, 0};
        fire(err::INVALID_TYPE, &dt);
    } else {
        update_face(v);
    }
    none_result();
}

// The windows' faces in the order of the screens' panes: the order they
// were opened in, the last of a pane being the active one.
std::vector<uint32_t> pane_order() {
    std::vector<uint32_t> order;
    Cell system = global(s_system);
    Cell view = field(&system, s_view);
    Cell screens = field(&view, s_screens);
    if (screens.type() != TYPE_BLOCK) return order;
    for (uint32_t i = 0, n = block::rs_length_q(&screens); i < n; ++i) {
        Cell pane = field(block::rs_head(&screens) + i, s_pane);
        if (pane.type() != TYPE_BLOCK) continue;
        for (uint32_t k = 0, m = block::rs_length_q(&pane); k < m; ++k)
            if (block::rs_head(&pane)[k].type() == TYPE_OBJECT) order.push_back(block::rs_head(&pane)[k].ctx());
    }
    return order;
}

// A window is shown: the back end's windows take the order of the screens'
// panes, so the active window is the last one opened whichever window was
// shown (a window below a closed dialog, a background window whose field
// changed). A window no pane holds (made by hand) comes to the front. The
// active window gets its focused face, or its first focusable one.
void r_show_window() {
    synced = true;
    Widget* w = widget_of_handle(arg(0));
    if (w) {
        Widget* was = active() ? active()->widget : nullptr;
        std::vector<uint32_t> order = pane_order();
        auto place = [&](const Window& win) -> std::ptrdiff_t {
            auto at = std::find(order.begin(), order.end(), win.widget->face.ctx());
            return at == order.end() ? -1 : at - order.begin();
        };
        auto shown = std::find_if(windows.begin(), windows.end(), [&](const Window& win) { return win.widget == w; });
        if (shown != windows.end() && place(*shown) < 0) {
            Window win = *shown;
            windows.erase(shown);
            windows.push_back(win);
        } else {
            std::stable_sort(windows.begin(), windows.end(),
                             [&](const Window& a, const Window& b) { return place(a) < place(b); });
        }
        Window* a = active();
        if (a && a->widget != was) {
            hovered = captured = nullptr;
            pressed.clear();
        }
        if (a && !a->focused) {
            // The window's `selected` face first, else its first focusable one.
            std::vector<Widget*> list;
            focusables(a->widget, list);
            Widget* first = selected_of(a->widget);
            if (!first && !list.empty()) first = list.front();
            Delivery delivery;
            if (first) set_focus(first, a);
        }
    }
    last_output.clear();
    none_result();
}

void r_make_view() {
    synced = true;
    Cell face = *arg(0);
    face_flag_bits(field(&face, s_flags));  // a flag word no face has is refused here
    Widget* parent = widget_of_handle(arg(1));
    widgets.push_back(std::make_unique<Widget>());
    Widget* w = widgets.back().get();
    w->id = static_cast<uint32_t>(widgets.size());
    w->face = face;
    w->cls = class_of(field(&face, s_type));
    w->variant = variant_of(field(&face, s_type));
    w->parent = w->cls == WINDOW ? nullptr : parent;
    sync_widget(w);
    if (w->cls == WINDOW) {
        windows.push_back(Window{w, nullptr});
        if (full_screen() && console_set_up) set_alternate(true);
    } else {
        // The first focusable widget takes the focus, unless the window's
        // `selected` names another (VID's `focus`).
        Window* win = window_record(w);
        Cell selected = win ? field(&win->widget->face, s_selected) : none_cell();
        bool chosen = selected.type() == TYPE_OBJECT && selected.ctx() == face.ctx() &&
                      !(w->flags & (W_HIDDEN | W_DISABLED));
        if (win && (chosen || (!win->focused && (w->flags & W_FOCUSABLE)))) {
            if (win->focused) win->focused->flags &= ~W_FOCUSED;
            win->focused = w;
            w->flags |= W_FOCUSED;
        }
    }
    if (w->cls == FIELD) w->cursor = text_of(field(&face, s_text)).size();
    Cell h;
    handle::make_at(&h, w->id, 4);  // class window
    result(h);
}

void r_do_event_loop() { result(logic_cell(do_events(truthy(*arg(0)) ? 1 : 0))); }

void r_exit_event_loop() {
    if (loop_depth > 0) --loop_depth;
    none_result();
}

// Where each character of a rich text stands, in cells: its column, row
// and width, the text wrapped at the face's width when its para says so.
struct TextLayout {
    struct Place {
        int col, row, width;
    };
    std::vector<Place> at;  // one per character, line feeds included
    int lines = 1, widest = 0;
};

TextLayout layout_text(const std::u32string& text, int width, bool wrap) {
    TextLayout l;
    int col = 0, row = 0;
    for (char32_t cp : text) {
        if (cp == '\n') {
            l.at.push_back({col, row, 0});
            col = 0, ++row;
            continue;
        }
        int w = tui::char_width(cp);
        if (wrap && width > 0 && col + w > width && col > 0) col = 0, ++row;
        l.at.push_back({col, row, w});
        col += w;
        l.widest = std::max(l.widest, col);
    }
    l.lines = row + 1;
    return l;
}

// text-box-metrics box argument operation: the rich text laid out in cells.
// 0 and 6: the caret before the 1-based position to its top (bottom) left
// offset; 1: an offset to the caret position nearest it; 5: an offset to
// the 1-based position of the character under it; 2: the line height at a
// position; 3: the size of the text; 4: the number of lines.
void r_text_box_metrics() {
    Cell box = *arg(0), argument = *arg(1);
    Cell type = field(&box, s_type);
    if (!word_is(&type, s_rich_text)) fire(err::FACE_TYPE, &type);
    Cell text = field(&box, s_text);
    if (!is_string(text)) return none_result();
    int32_t op = arg(2)->int_value();
    float fw = 0, fh = 0;
    xy_of(field(&box, s_size), fw, fh);
    Cell para = field(&box, s_para);
    std::u32string chars = text_of(text);
    TextLayout l = layout_text(chars, static_cast<int>(fw), truthy(field(&para, s_wrap)));
    auto point = [&](float x, float y) {
        Cell p{};
        point2d::make_at(&p, x, y);
        result(p);
    };
    auto integer = [&](int32_t v) { result(Cell{TYPE_INTEGER, 0, static_cast<uint32_t>(v), 0}); };
    // The place of the caret before character i (0-based; the end after the last).
    auto caret = [&](size_t i) -> std::pair<int, int> {
        if (i < l.at.size()) return {l.at[i].col, l.at[i].row};
        if (l.at.empty()) return {0, 0};
        const TextLayout::Place& last = l.at.back();
        return chars.back() == '\n' ? std::pair<int, int>{0, last.row + 1} : std::pair<int, int>{last.col + last.width, last.row};
    };
    switch (op) {
        case 0:
        case 6: {
            if (argument.type() != TYPE_INTEGER) fire(err::INVALID_ARG, &argument);
            int64_t pos = std::clamp<int64_t>(argument.int_value(), 1, static_cast<int64_t>(chars.size()) + 1);
            auto [c, r] = caret(static_cast<size_t>(pos - 1));
            return point(static_cast<float>(c), static_cast<float>(r + (op == 6 ? 1 : 0)));
        }
        case 1:
        case 5: {
            float x = 0, y = 0;
            if (!xy_of(argument, x, y)) fire(err::INVALID_ARG, &argument);
            int row = std::clamp(static_cast<int>(std::floor(y)), 0, l.lines - 1);
            // The characters of that row, line feed aside.
            size_t first = SIZE_MAX, last = 0;
            for (size_t i = 0; i < l.at.size(); ++i)
                if (l.at[i].row == row && !(chars[i] == '\n')) {
                    if (first == SIZE_MAX) first = i;
                    last = i;
                }
            if (first == SIZE_MAX) {
                // An empty row: the caret at its start.
                size_t i = 0;
                while (i < l.at.size() && l.at[i].row < row) ++i;
                return integer(static_cast<int32_t>(i + 1));
            }
            for (size_t i = first; i <= last; ++i) {
                float left = static_cast<float>(l.at[i].col), right = left + static_cast<float>(l.at[i].width);
                if (op == 5 ? x < right : x < (left + right) / 2) return integer(static_cast<int32_t>(i + 1));
            }
            return integer(static_cast<int32_t>(op == 5 ? last + 1 : last + 2));
        }
        case 2: {
            Cell height{TYPE_FLOAT, 0, 0, 0};  // one row, wherever the position
            height.set_float(1.0);
            return result(height);
        }
        case 3: return point(static_cast<float>(l.widest), static_cast<float>(chars.empty() ? 0 : l.lines));
        case 4: return integer(chars.empty() ? 0 : l.lines);
        default: none_result();
    }
}

void r_false() { result(logic_cell(false)); }

// ---- Event helpers ----

void r_event_q() { result(logic_cell(arg(0)->type() == TYPE_EVENT)); }

void r_find_flag_q() {
    Cell facet = *arg(0), flag = *arg(1);
    bool found = false;
    auto same = [&](const Cell* w) { return is_word(w) && symbol::resolve(w->symbol()) == symbol::resolve(flag.symbol()); };
    if (facet.type() == TYPE_WORD) found = same(&facet);
    else if (facet.type() == TYPE_BLOCK)
        for (uint32_t i = 0, n = block::rs_length_q(&facet); i < n && !found; ++i) {
            const Cell* v = block::rs_head(&facet) + i;
            if (v->type() == TYPE_WORD || v->type() == TYPE_LIT_WORD) found = same(v);
        }
    result(logic_cell(found));
}

void r_focused_q() {
    Widget* w = widget_of(*arg(0));
    result(logic_cell(w && (w->flags & W_FOCUSED)));
}

void r_widget_data() {
    Widget* w = widget_of(*arg(0));
    result(Cell{TYPE_INTEGER, 0, static_cast<uint32_t>(w ? w->scroll : 0), 0});
}

void r_set_face_ui() {
    synced = true;
    Widget* w = widget_of(*arg(0));
    if (w) {
        w->label = *arg(1);
    }
    none_result();
}

void r_gui_init() {
    tui::color_depth = tui::check_color_support();
    none_result();
}

void r_color_support() { result(Cell{TYPE_INTEGER, 0, tui::check_color_support(), 0}); }

}  // namespace

bool do_events_wait(double seconds) {
    if (windows.empty() || input_gone) return false;
    do_events(2, seconds * 1000.0);
    return true;
}

void register_routines() {
    for (uint32_t& id : name_symbols) id = 0;
    // A new runtime (the tests start several) starts with no widgets.
    widgets.clear();
    windows.clear();
    hovered = captured = nullptr;
    pressed.clear();
    choices = Choices{};
    timers.clear();
    loop_depth = 0;
    activations = 0;
    terminal_held = false;
    input_gone = false;
    left_at_end = SIZE_MAX;
    collector::register_mark_callback(mark_widgets);
    print_hooks::before_output = before_print;
    print_hooks::after_output = after_print;
    sys::gui_wait_hook = do_events_wait;
    // A line read while windows stay open between polls: the terminal is
    // the line editor's until the next pass takes it again.
    terminal::before_line_edit = [] {
        if (terminal_held && activations == 0) leave_loop(false);
    };
#define X(index, name, word) routine::register_body(index, r_##name, word);
    ZEM_GUI_ROUTINES(X)
#undef X
    draw::register_routines();
}

}  // namespace gui

