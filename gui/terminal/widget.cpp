// Widgets: the words faces are read by, the widget records made for faces
// and their windows, and freeing them.
#include "gui/terminal/widgets.h"

#include "datatypes/string.h"

namespace gui {

// Used only here.
static void free_widget(Widget* w);

// Built from the same GUI_WORDS list as the Name enum, so a Name indexes its own text.
const char* const name_texts[] = {
#define X(name, text) text,
    GUI_WORDS(X)
#undef X
};
// A zero entry means the symbol has not been made yet in this runtime.
uint32_t name_symbols[NAME_COUNT];

uint32_t sym(Name n) {
    if (!name_symbols[n]) name_symbols[n] = symbol::make(name_texts[n]);
    return name_symbols[n];
}


// A field of an object (none when the value is no object or lacks it).
Cell field(const Cell* obj, Name s) {
    // Anything that is not an object gives none.
    if (obj->type() != TYPE_OBJECT) return none_cell();
    Cell w = word_of(sym(s));
    return *object::select_word(obj, &w);
}
// Sets a field through the object's change handler.
void set_field(const Cell* obj, Name s, const Cell* value) {
    // Returns silently for a non-object or an absent field. The word is bound by hand to the
    // object's context at the field's index, so that context::set_in addresses that field.
    if (obj->type() != TYPE_OBJECT) return;
    Cell w = word_of(sym(s));
    int32_t i = object::find_word(obj, &w);
    if (i < 0) return;
    Cell bound{TYPE_WORD, obj->ctx(), sym(s), static_cast<uint32_t>(i)};
    Cell v = *value;
    context::set_in(&bound, &v, obj->ctx(), true);
}

// A word or a block of words holds the word.
bool has_flag(const Cell& flags, Name s) {
    // Any word type matches, and non-word entries in a block are ignored.
    if (is_word(&flags)) return word_is(&flags, s);
    if (flags.type() != TYPE_BLOCK) return false;
    for (uint32_t i = 0, n = block::rs_length_q(&flags); i < n; ++i)
        if (word_is(block::rs_head(&flags) + i, s)) return true;
    return false;
}
// The value after a word in a key/value block (none when absent).
Cell option(const Cell& options, Name s) {
    // In [size: 10 color: red], s_size gives 10. Only word, set-word and lit-word cells count as
    // keys, and the first match wins. The last cell is never taken as a key, because it has no
    // value after it.
    if (options.type() != TYPE_BLOCK) return none_cell();
    uint32_t n = block::rs_length_q(&options);
    for (uint32_t i = 0; i + 1 < n; ++i) {
        const Cell* k = block::rs_head(&options) + i;
        if ((k->type() == TYPE_WORD || k->type() == TYPE_SET_WORD || k->type() == TYPE_LIT_WORD) && word_is(k, s))
            return block::rs_head(&options)[i + 1];
    }
    return none_cell();
}

// The bits of a face's flags (a word or a block of words; anything else is
// 0); a word that names no flag raises invalid-arg.
uint32_t face_flag_bits(const Cell& flags) {
    // The flag words and the bits they set.
    static const struct {
        const char* word;
        uint32_t bit;
    } table[] = {{"all-over", 0x1},         {"focusable", 0x2},         {"resize", 0x04000000},
                 {"no-title", 0x40000000},  {"no-border", 0x80000000},  {"no-min", 0x20000000},
                 {"no-max", 0x10000000},    {"no-buttons", 0x08000000}, {"modal", 0x02000000},
                 {"popup", 0x01000000},     {"tri-state", 0x00020000},  {"scrollable", 0x00040000},
                 {"password", 0x00080000},  {"no-sync", 0x00100000},    {"fullscreen", 0x00200000}};
    // Compares resolved symbols, so the match follows whatever symbol::resolve treats as the same
    // word.
    auto bit_of = [&](const Cell* w) {
        for (const auto& e : table)
            if (symbol::resolve(w->symbol()) == symbol::resolve(symbol::make(e.word))) return e.bit;
        fire(err::INVALID_ARG, w);
    };
    if (is_word(&flags)) return bit_of(&flags);
    // Non-word entries in a block add nothing, but an unknown word in a block still raises.
    if (flags.type() != TYPE_BLOCK) return 0;
    uint32_t bits = 0;
    for (uint32_t i = 0, n = block::rs_length_q(&flags); i < n; ++i) {
        Cell w = block::rs_head(&flags)[i];
        if (is_word(&w)) bits |= bit_of(&w);
    }
    return bits;
}

// A number's value (a float, percent or integer), else 0.
double number_of(const Cell& v) {
    // Float and percent values are read as floats and integers as integers. Every other type gives
    // 0.0.
    return v.type() == TYPE_FLOAT || v.type() == TYPE_PERCENT ? v.float_value()
           : v.type() == TYPE_INTEGER ? v.int_value() : 0.0;
}

// A pair's y is read from data3 as signed. When the value is neither a pair nor a point, x and y
// are left as the caller set them.
bool xy_of(const Cell& v, float& x, float& y) {
    if (v.type() == TYPE_PAIR) {
        x = static_cast<float>(v.int_value()), y = static_cast<float>(static_cast<int32_t>(v.data3));
        return true;
    }
    if (v.type() == TYPE_POINT2D) {
        x = point2d::x_of(&v), y = point2d::y_of(&v);
        return true;
    }
    return false;
}

std::u32string text_of(const Cell& v) {
    std::u32string r;
    // Only string types in the TYPE_STRING..TYPE_URL range, or the four listed, yield text. Any
    // other value gives an empty result.
    if (v.type() < TYPE_STRING || v.type() > TYPE_URL) {
        if (v.type() != TYPE_STRING && v.type() != TYPE_TAG && v.type() != TYPE_EMAIL && v.type() != TYPE_REF)
            return r;
    }
    uint32_t n = string::rs_length_q(&v);
    // Reads one code point at a time, starting at the series' head.
    for (uint32_t i = 0; i < n; ++i) r += static_cast<char32_t>(string::rs_abs_at(&v, v.head() + i));
    return r;
}

Cell make_string(const std::u32string& text) {
    // The code points are encoded to UTF-8 first because the string is filled through append_utf8.
    // It is sized for one cell more than the code points.
    std::string utf8;
    for (char32_t c : text) {
        uint8_t b[4];
        utf8.append(reinterpret_cast<const char*>(b), unicode::encode_utf8_char(c, b));
    }
    Cell s;
    string::rs_make_at(&s, static_cast<uint32_t>(text.size() + 1));
    string::append_utf8(&s, utf8.data(), static_cast<uint32_t>(utf8.size()));
    return s;
}

Cell Items::at(int32_t i) const {
    // For a map, `slots` indexes the backing block, which is looked up again on every call. The
    // index must be below count().
    if (data.type() == TYPE_MAP) {
        Cell backing{TYPE_BLOCK, 0, data.node(), 0};
        return block::rs_head(&backing)[slots[static_cast<size_t>(i)]];
    }
    return block::rs_head(&data)[i];
}

Items items_of(const Widget* w) {
    Items r;
    Cell data = field(&w->face, s_data);
    if (data.type() == TYPE_BLOCK || data.type() == TYPE_HASH) {
        r.data = data;
        r.n = static_cast<int32_t>(block::rs_length_q(&data));
    } else if (data.type() == TYPE_MAP) {
        r.data = data;
        Cell backing{TYPE_BLOCK, 0, data.node(), 0};
        const Cell* cells = block::rs_head(&backing);
        // The backing block alternates keys and values. A value cell whose header is 0 is skipped,
        // so for [k1 v1 k2 <0> k3 v3] the slots are {1, 5} and n is 2.
        for (uint32_t k = 0, n = block::rs_length_q(&backing); k + 1 < n; k += 2)
            if (cells[k + 1].header != 0) r.slots.push_back(k + 1);
        // Any other data type leaves the Items empty, with n = 0.
        r.n = static_cast<int32_t>(r.slots.size());
    }
    return r;
}

std::u32string item_text(const Cell& item) {
    std::u32string r;
    if (item.type() == TYPE_STRING) {
        r = text_of(item);
    } else {
        Cell value = item, buffer;
        // Non-string items are formed into a fresh buffer, so forming allocates.
        string::rs_make_at(&buffer, 16);
        string::form_value(&value, &buffer);
        r = text_of(buffer);
    }
    // Tabs also become blanks, so each item keeps to one cell per character.
    for (char32_t& c : r)
        if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    return r;
}

// A colour tuple in the terminal's colours; a fully transparent one (alpha
// 255, as `transparent`) is the terminal's default colour.
uint32_t tuple_color(const Cell& v) {
    // Anything that is not a tuple, or a tuple with alpha 255, gives the default colour. Otherwise
    // only the first three bytes are used as RGB.
    if (v.type() != TYPE_TUPLE) return tui::COLOR_DEFAULT;
    const uint8_t* b = tuple::bytes(&v);
    if (tuple::length(&v) >= 4 && b[3] == 255) return tui::COLOR_DEFAULT;
    return tui::color_of_rgb(b[0], b[1], b[2]);
}

// Marks each live widget's face and label for the collector, so a face held only by its widget
// survives collection.
void mark_widgets() {
    for (auto& owned : widgets) {
        Widget* w = owned.get();
        if (!w) continue;
        if (w->face.type() != TYPE_NONE) collector::mark_block(&w->face, &w->face + 1);
        if (w->label.type() != TYPE_NONE) collector::mark_block(&w->label, &w->label + 1);
    }
}

// The widget of a face: the handle in `state/1`.
Widget* widget_of(const Cell& face) {
    Cell state = field(&face, s_state);
    // The handle must be the first cell of the face's state block.
    if (state.type() != TYPE_BLOCK || block::rs_length_q(&state) < 1) return nullptr;
    const Cell* h = block::rs_head(&state);
    if (h->type() != TYPE_HANDLE) return nullptr;
    Widget* w = widget_by_id(h->data2);
    // The context check rejects a handle whose widget id now belongs to some other face.
    return w && w->face.type() == TYPE_OBJECT && w->face.ctx() == face.ctx() ? w : nullptr;
}

Window* window_record(const Widget* w) {
    while (w && w->parent) w = w->parent;
    for (Window& win : windows)
        if (win.widget == w) return &win;
    return nullptr;
}
Window* active() { return windows.empty() ? nullptr : &windows.back(); }

Variant variant_of(const Cell& type) {
    // Only these names get a variant. class_of maps the same names onto the classes that serve
    // them.
    if (word_is(&type, s_area)) return AREA;
    if (word_is(&type, s_drop_down)) return DROP_DOWN;
    if (word_is(&type, s_drop_list)) return DROP_LIST;
    if (word_is(&type, s_toggle)) return TOGGLE;
    if (word_is(&type, s_scroller)) return SCROLLER;
    if (word_is(&type, s_camera)) return NO_WIDGET;
    return PLAIN;
}

Class class_of(const Cell& type) {
    // Names that match no class give BASE.
    if (word_is(&type, s_window)) return WINDOW;
    if (word_is(&type, s_field) || word_is(&type, s_area) || word_is(&type, s_drop_down)) return FIELD;
    if (word_is(&type, s_drop_list)) return TEXT_LIST;
    if (word_is(&type, s_toggle)) return CHECK;
    if (word_is(&type, s_button)) return BUTTON;
    if (word_is(&type, s_check)) return CHECK;
    if (word_is(&type, s_radio)) return RADIO;
    if (word_is(&type, s_progress)) return PROGRESS;
    if (word_is(&type, s_group_box)) return GROUP_BOX;
    if (word_is(&type, s_text_list)) return TEXT_LIST;
    if (word_is(&type, s_rich_text)) return RICH_TEXT;
    if (word_is(&type, s_tab_panel)) return TAB_PANEL;
    if (word_is(&type, s_slider) || word_is(&type, s_scroller)) return SLIDER;
    if (word_is(&type, s_calendar)) return CALENDAR;
    return BASE;
}

// Takes the widget's box and flags from its face.
void sync_widget(Widget* w) {
    const Cell& face = w->face;
    float x = 0, y = 0, wd = 0, ht = 0;
    xy_of(field(&face, s_offset), x, y);
    // The offset and size stay 0 when the face lacks them or holds something that is neither a
    // pair nor a point.
    if (w->cls == WINDOW) x = y = 0;  // a window is drawn at the grid's origin
    xy_of(field(&face, s_size), wd, ht);
    w->x = x, w->y = y, w->x2 = x + wd, w->y2 = y + ht;
    Cell flags = field(&face, s_flags);
    // Only these four bits are cleared and derived again. W_CARET and W_FULL_SCREEN are only ever
    // added here.
    w->flags &= ~(W_HIDDEN | W_DISABLED | W_ALL_OVER | W_FOCUSABLE);
    // Only a logic false hides or disables the widget. A missing or other value leaves it shown
    // and enabled.
    if (field(&face, s_visible).type() == TYPE_LOGIC && !field(&face, s_visible).data1) w->flags |= W_HIDDEN;
    if (field(&face, s_enabled).type() == TYPE_LOGIC && !field(&face, s_enabled).data1) w->flags |= W_DISABLED;
    if (has_flag(flags, s_all_over)) w->flags |= W_ALL_OVER;
    // Scrollers and camera faces take the focus only through their `focusable` flag, and for a
    // camera not even then.
    if (w->variant != NO_WIDGET && (w->cls == FIELD || w->cls == BUTTON || w->cls == CHECK || w->cls == RADIO ||
                                    w->cls == TEXT_LIST || w->cls == TAB_PANEL || w->cls == CALENDAR ||
                                    (w->cls == SLIDER && w->variant != SCROLLER) || has_flag(flags, s_focusable)))
        w->flags |= W_FOCUSABLE;
    if (w->cls == FIELD) w->flags |= W_CARET;
    if (w->cls == WINDOW && has_flag(flags, s_fullscreen)) w->flags |= W_FULL_SCREEN;
    // A rate is a number of time events a second, or the time between two.
    Cell rate = field(&face, s_rate);
    double ms = rate.type() == TYPE_INTEGER && rate.int_value() > 0 ? 1000.0 / rate.int_value()
                : rate.type() == TYPE_TIME && rate.float_value() > 0 ? rate.float_value() * 1000.0
                : 0;
    // A rate of 4 gives 250 ms, and a time of 0.5 gives 500 ms. An interval below 1 ms, such as
    // from a rate of 2000, becomes 1. The value is capped at the largest uint32_t.
    uint32_t interval = ms >= 1 ? static_cast<uint32_t>(std::min(ms, 4294967295.0)) : ms > 0 ? 1 : 0;
    // The timer is re-registered only when the interval changes, so syncing with the same rate
    // keeps the running timer.
    if (interval != w->rate_ms) {
        if (w->rate_ms) timers.remove(w->id);
        if (interval) timers.add(interval, w->id);
        w->rate_ms = interval;
    }
}

bool full_screen() {
    // False when no window is open.
    Window* a = active();
    return a && (a->widget->flags & W_FULL_SCREEN);
}


// ---- Windows --------------------------------------------------------------------------


void close_window(Window* win) {
    // The widget is read before the erase, since the erase invalidates `win`. Clearing last_output
    // makes the next frame be written in full.
    Widget* w = win->widget;
    windows.erase(windows.begin() + (win - windows.data()));
    if (w) free_tree(w);
    last_output.clear();
}

static void free_widget(Widget* w) {
    if (!w) return;
    // Clears every shared reference to the widget so that none is left pointing at a freed record.
    for (Window& win : windows)
        if (win.focused == w) win.focused = nullptr;
    if (hovered == w) hovered = nullptr;
    if (captured == w) captured = nullptr;
    if (last_clicked == w) last_clicked = nullptr;
    if (choices.owner == w) choices = Choices{};
    pressed.erase(std::remove(pressed.begin(), pressed.end(), w), pressed.end());
    timers.remove(w->id);
    w->face = none_cell();
    w->label = none_cell();
    // While events are being delivered, ownership moves to `parked` and the pointer stays readable
    // until the Delivery ends. Either way the slot becomes null, so alive() reports the widget as
    // gone, and the id is not reused.
    if (delivering > 0) parked.push_back(std::move(widgets[w->id - 1]));
    widgets[w->id - 1].reset();
}

// Frees a widget and every widget whose parent chain leads to it.
void free_tree(Widget* w) {
    // All descendants are gathered before any is freed, so every parent chain can still be walked
    // during the search. The widget itself is freed last.
    std::vector<Widget*> below;
    for (auto& owned : widgets) {
        Widget* o = owned.get();
        if (!o || o == w) continue;
        for (Widget* p = o->parent; p; p = p->parent)
            if (p == w) {
                below.push_back(o);
                break;
            }
    }
    for (Widget* o : below) free_widget(o);
    free_widget(w);
}

}  // namespace gui
