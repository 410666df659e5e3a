// The widget classes: what each kind of face does with keys and the mouse.
#include "gui/terminal/widgets.h"

#include <ctime>

#include "datatypes/date.h"

namespace gui {

// Used only here.
static void set_text(Widget* w, const std::u32string& text);
static void toggle(Widget* w, bool tell = true);
static void list_select(Widget* w, int32_t index);
static void drop_down_pick(Widget* w, int step);
static void drop_down_set(Widget* w, int32_t next);
static int32_t choice_shown(const Widget* w);
static void open_choices(Widget* w);
static void close_choices(bool pick);
static void field_key(Widget* w, int32_t key, uint32_t flags);
static void tab_select(Widget* w, int32_t index);
static double slider_value(const Widget* w);

// ---- Widget classes: keys and mouse ---------------------------------------------------------

static void set_text(Widget* w, const std::u32string& text) {
    Cell s = make_string(text);
    set_field(&w->face, s_text, &s);
}

static void toggle(Widget* w, bool tell) {
    Cell data = field(&w->face, s_data);
    if (w->cls == RADIO) {
        // A radio goes on; its sibling radios go off.
        if (w->parent) {
            for (Widget* c : children(w->parent)) {
                if (c == w || c->cls != RADIO) continue;
                if (truthy(field(&c->face, s_data))) {
                    Cell off = logic_cell(false);
                    set_field(&c->face, s_data, &off);
                }
            }
        }
        Cell on = logic_cell(true);
        set_field(&w->face, s_data, &on);
    } else {
        Cell v = logic_cell(!truthy(data));
        set_field(&w->face, s_data, &v);
    }
    if (tell) send_face_event(event::CHANGE, w, 0);
}

static void list_select(Widget* w, int32_t index) {
    int32_t n = choice_count(w);
    if (n == 0) return;
    index = std::clamp(index, 1, n);
    Cell old = field(&w->face, s_selected);
    bool same = old.type() == TYPE_INTEGER && old.int_value() == index;
    scroll_to_item(w, index);
    // Selecting the item that is selected already changes nothing.
    if (same) return;
    Cell sel = Cell{TYPE_INTEGER, 0, static_cast<uint32_t>(index), 0};
    set_field(&w->face, s_selected, &sel);
    send_face_event(event::SELECT, w, index);
    send_face_event(event::CHANGE, w, index);
}

// The lines of an area: where the line holding position i starts and ends
// (the end at its line feed or the text's end).
size_t line_start(const std::u32string& text, size_t i) {
    while (i > 0 && text[i - 1] != '\n') --i;
    return i;
}
size_t line_end(const std::u32string& text, size_t i) {
    while (i < text.size() && text[i] != '\n') ++i;
    return i;
}

// ---- The list of choices of a drop-list or drop-down

// The number of items of a face's data.
int32_t choice_count(const Widget* w) { return items_of(w).count(); }

// The item (1-based) a drop-list has selected or a drop-down's text holds;
// 0 when none.
static int32_t choice_shown(const Widget* w) {
    int32_t n = choice_count(w);
    if (w->variant == DROP_LIST) {
        Cell sel = field(&w->face, s_selected);
        return sel.type() == TYPE_INTEGER && sel.int_value() >= 1 && sel.int_value() <= n ? sel.int_value() : 0;
    }
    Items items = items_of(w);
    std::u32string text = text_of(field(&w->face, s_text));
    int32_t at = 0;
    for (int32_t i = 0; i < n; ++i)
        if (item_text(items.at(i)) == text) at = i + 1;
    return at;
}

// Opens the list under the face, its shown item highlighted.
static void open_choices(Widget* w) {
    if (choice_count(w) == 0) return;
    choices = Choices{};
    choices.owner = w;
    choices.at = std::max(choice_shown(w) - 1, 0);
}

// Closes the list; with pick, its highlighted item becomes the face's
// (select and change when it differs) and the face gets `enter`.
static void close_choices(bool pick) {
    Widget* w = choices.owner;
    int32_t at = choices.at;
    choices = Choices{};
    if (!pick || !alive(w)) return;
    if (w->variant == DROP_LIST) list_select(w, at + 1);
    else drop_down_set(w, at + 1);
    if (alive(w)) send_face_event(event::ENTER, w, at + 1);
}

// A key while the list is open: Up, Down, Page Up, Page Down, Home and End
// move the highlight, Enter picks, Esc closes. True when the key was the
// list's.
bool choices_key(int32_t key) {
    Widget* w = choices.owner;
    int32_t n = alive(w) ? choice_count(w) : 0;
    if (n == 0) {
        choices = Choices{};
        return false;
    }
    int32_t page = std::max(choices.rows, 1);
    switch (key) {
        case tui::KEY_UP: choices.at = std::max(choices.at - 1, 0); break;
        case tui::KEY_DOWN: choices.at = std::min(choices.at + 1, n - 1); break;
        case tui::KEY_PAGE_UP: choices.at = std::max(choices.at - page, 0); break;
        case tui::KEY_PAGE_DOWN: choices.at = std::min(choices.at + page, n - 1); break;
        case tui::KEY_HOME: choices.at = 0; break;
        case tui::KEY_END: choices.at = n - 1; break;
        case 13: close_choices(true); break;
        case 27: close_choices(false); break;
        default:
            // Anything else closes the list and goes its usual way (Tab
            // moves the focus, a drop-down takes the typed character).
            close_choices(false);
            return false;
    }
    return true;
}

// A button while the list is open: a press on an item picks it, a press
// anywhere else closes the list; either way the press goes no further.
void choices_button(uint32_t type, float x, float y) {
    if (type != event::DOWN) return;
    const Choices& c = choices;
    if (x >= c.x && x < c.x + c.width && y > c.y && y < c.y + c.rows + 1 && c.rows > 0) {
        choices.at = std::min(c.first + static_cast<int32_t>(y - c.y) - 1, choice_count(c.owner) - 1);
        close_choices(true);
    } else {
        close_choices(false);
    }
}

// A drop-down's Up and Down: the item before or after the one its text
// holds (or the first) becomes its text.
static void drop_down_pick(Widget* w, int step) {
    int32_t n = choice_count(w), at = choice_shown(w);
    if (n == 0) return;
    drop_down_set(w, std::clamp(at == 0 ? 1 : at + step, 1, n));
}

// Item `next` (1-based) becomes a drop-down's text; a change when it was
// not the text already.
static void drop_down_set(Widget* w, int32_t next) {
    if (next == choice_shown(w) || next < 1 || next > choice_count(w)) return;
    std::u32string picked = item_text(items_of(w).at(next - 1));
    Cell sel{TYPE_INTEGER, 0, static_cast<uint32_t>(next), 0};
    set_field(&w->face, s_selected, &sel);  // the face model copies a block's item into the text
    if (text_of(field(&w->face, s_text)) != picked) set_text(w, picked);
    w->cursor = picked.size();
    send_face_event(event::CHANGE, w, 0);
}

static void field_key(Widget* w, int32_t key, uint32_t flags) {
    std::u32string text = text_of(field(&w->face, s_text));
    size_t& c = w->cursor;
    c = std::min(c, text.size());
    bool changed = false;
    bool area = w->variant == AREA;
    if (w->variant == DROP_DOWN && (key == tui::KEY_UP || key == tui::KEY_DOWN)) {
        drop_down_pick(w, key == tui::KEY_UP ? -1 : 1);
        return;
    }
    switch (key) {
        case tui::KEY_LEFT: if (c > 0) --c; break;
        case tui::KEY_RIGHT: if (c < text.size()) ++c; break;
        case tui::KEY_HOME: c = area ? line_start(text, c) : 0; break;
        case tui::KEY_END: c = area ? line_end(text, c) : text.size(); break;
        case tui::KEY_UP:
        case tui::KEY_DOWN:
        case tui::KEY_PAGE_UP:
        case tui::KEY_PAGE_DOWN: {
            if (!area) break;
            // The same column on the line above or below, or that line's end.
            int steps = key == tui::KEY_UP || key == tui::KEY_DOWN ? 1 : std::max(w->height() - 1, 1);
            bool up = key == tui::KEY_UP || key == tui::KEY_PAGE_UP;
            size_t col = c - line_start(text, c);
            for (int k = 0; k < steps; ++k) {
                size_t start = line_start(text, c);
                if (up) {
                    if (start == 0) break;
                    size_t prev = line_start(text, start - 1);
                    c = std::min(prev + col, start - 1);
                } else {
                    size_t end = line_end(text, c);
                    if (end >= text.size()) break;
                    c = std::min(end + 1 + col, line_end(text, end + 1));
                }
            }
            break;
        }
        case 127: case 8:
            if (c > 0) text.erase(--c, 1), changed = true;
            break;
        case tui::KEY_DELETE:
            if (c < text.size()) text.erase(c, 1), changed = true;
            break;
        case 13:
            if (area) {
                text.insert(c++, 1, U'\n');
                changed = true;
            } else {
                send_face_event(event::ENTER, w, 13);
            }
            break;
        case 9: move_focus(flags & tui::MOD_SHIFT); return;
        default:
            if (key >= 32 && !(flags & event::FLAG_SPECIAL_KEY)) {
                text.insert(c++, 1, static_cast<char32_t>(key));
                changed = true;
            }
    }
    if (changed) {
        set_text(w, text);
        send_face_event(event::CHANGE, w, 0);
    }
}

// A tab panel's titles (its data) on its first row: each title between
// spaces, a bar between two; the columns each title takes.
std::vector<TabTitle> tab_titles(const Widget* w, std::u32string* line, int32_t selected, bool focused) {
    std::vector<TabTitle> r;
    Cell data = field(&w->face, s_data);
    if (data.type() != TYPE_BLOCK) return r;
    int col = 0;
    for (uint32_t i = 0, n = block::rs_length_q(&data); i < n; ++i) {
        std::u32string title = U" " + text_of(block::rs_head(&data)[i]) + U" ";
        if (i > 0) {
            if (line) *line += U"\u2502";
            col += 1;
        }
        int width = 0;
        for (char32_t c : title) width += tui::char_width(c);
        r.push_back({col, col + width});
        if (line) {
            bool chosen = static_cast<int32_t>(i) + 1 == selected;
            // The selected title: bold and underlined, in reverse when focused.
            if (chosen) *line += focused ? U"\x1b[1;7m" : U"\x1b[1;4m";
            *line += title;
            if (chosen) *line += U"\x1b[0m";
        }
        col += width;
    }
    return r;
}

// Makes tab `index` the selected one: its page shows (the face's change
// handler links the pages), then select and change reach the actors.
static void tab_select(Widget* w, int32_t index) {
    int32_t n = choice_count(w);  // the titles
    if (n == 0) return;
    index = std::clamp(index, 1, n);
    Cell old = field(&w->face, s_selected);
    if (old.type() == TYPE_INTEGER && old.int_value() == index) return;
    Cell sel{TYPE_INTEGER, 0, static_cast<uint32_t>(index), 0};
    set_field(&w->face, s_selected, &sel);
    send_face_event(event::SELECT, w, index);
    send_face_event(event::CHANGE, w, index);
}

// ---- Sliders, scrollers and calendars

// A bar taller than wide runs down; its thumb moves with Up and Down.
bool vertical(const Widget* w) { return w->height() > w->width(); }

// The position a slider's data gives, from 0 to 1.
static double slider_value(const Widget* w) {
    double v = number_of(field(&w->face, s_data));
    return std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 1.0);
}

int bar_length(const Widget* w) { return std::max(vertical(w) ? w->height() : w->width(), 1); }

// The cell of the bar the thumb is on.
int slider_thumb(const Widget* w) {
    return static_cast<int>(std::lround(slider_value(w) * (bar_length(w) - 1)));
}

// Sets the data to v (kept in 0..1, a percent staying one) and, when it
// changed, tells the actors.
void slider_set(Widget* w, double v) {
    v = std::clamp(v, 0.0, 1.0);
    v = std::round(v * 1e9) / 1e9;  // steps of 0.1 add up to 0.3, not 0.30000000000000004
    Cell data = field(&w->face, s_data);
    if ((data.type() == TYPE_FLOAT || data.type() == TYPE_PERCENT) && data.float_value() == v) return;
    Cell value{data.type() == TYPE_PERCENT ? TYPE_PERCENT : TYPE_FLOAT, 0, 0, 0};
    value.set_float(v);
    set_field(&w->face, s_data, &value);
    send_face_event(event::CHANGE, w, 0);
}

// One step of a slider: to the next cell of its bar; of a scroller: its
// `steps` (0.1 when it has none).
void slider_step(Widget* w, int direction) {
    if (w->variant == SCROLLER) {
        double step = number_of(field(&w->face, s_steps));
        if (!(step > 0)) step = 0.1;
        slider_set(w, slider_value(w) + direction * step);
        return;
    }
    int last = bar_length(w) - 1;
    if (last > 0) slider_set(w, static_cast<double>(std::clamp(slider_thumb(w) + direction, 0, last)) / last);
}

void slider_key(Widget* w, int32_t key) {
    bool down = vertical(w);
    if (key == (down ? tui::KEY_DOWN : tui::KEY_RIGHT)) slider_step(w, 1);
    else if (key == (down ? tui::KEY_UP : tui::KEY_LEFT)) slider_step(w, -1);
    else if (key == tui::KEY_HOME) slider_set(w, 0.0);
    else if (key == tui::KEY_END) slider_set(w, 1.0);
}

// A calendar's date: its data, else today.
bool calendar_date(const Widget* w, int32_t& year, int32_t& month, int32_t& day) {
    Cell data = field(&w->face, s_data);
    if (data.type() == TYPE_DATE) {
        year = date::year_of(data.data1), month = date::month_of(data.data1), day = date::day_of(data.data1);
        return true;
    }
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    year = local.tm_year + 1900, month = local.tm_mon + 1, day = local.tm_mday;
    return false;
}

// Moves a calendar's date by days, or by months (the day kept, or the
// month's last when it has fewer); the time and zone of the date stay.
void calendar_move(Widget* w, int days, int months) {
    int32_t year, month, day;
    bool had = calendar_date(w, year, month, day);
    Cell data = field(&w->face, s_data);
    uint32_t zone = had ? date::zone_of(data.data1) : 0, flag = had ? data.data1 & date::TIME_FLAG : 0;
    int64_t number;
    if (months) {
        int64_t m = static_cast<int64_t>(year) * 12 + (month - 1) + months;
        int64_t y = m >= 0 ? m / 12 : (m - 11) / 12, mm = m - y * 12 + 1;
        int64_t length = date::day_number(y, mm + 1, 1) - date::day_number(y, mm, 1);
        if (y < date::MIN_YEAR || y > date::MAX_YEAR) return;
        number = date::day_number(y, mm, std::min<int64_t>(day, length));
    } else {
        number = date::day_number(year, month, day) + days;
        if (number < date::day_number(date::MIN_YEAR, 1, 1) || number > date::day_number(date::MAX_YEAR, 12, 31)) return;
    }
    Cell moved = had ? data : Cell{TYPE_DATE, 0, 0, 0};
    moved.data1 = date::pack_days(number, zone, flag);
    set_field(&w->face, s_data, &moved);
    send_face_event(event::CHANGE, w, 0);
}

void calendar_key(Widget* w, int32_t key) {
    if (key == tui::KEY_LEFT) calendar_move(w, -1, 0);
    else if (key == tui::KEY_RIGHT) calendar_move(w, 1, 0);
    else if (key == tui::KEY_UP) calendar_move(w, 0, -1);
    else if (key == tui::KEY_DOWN) calendar_move(w, 0, 1);
}

void class_event(Widget* w, uint32_t type, event::Record& rec, uint32_t flags) {
    if (type == event::KEY) {
        int32_t key = rec.key;
        switch (w->cls) {
            case FIELD: field_key(w, key, flags); return;
            case BUTTON:
                if (key == ' ' || key == 13) send_face_event(event::CLICK, w, 0);
                break;
            case CHECK: case RADIO:
                if (key == ' ' || key == 13) toggle(w);
                break;
            case TAB_PANEL: {
                Cell sel = field(&w->face, s_selected);
                int32_t at = sel.type() == TYPE_INTEGER ? sel.int_value() : 0;
                if (key == tui::KEY_LEFT) tab_select(w, at - 1);
                else if (key == tui::KEY_RIGHT) tab_select(w, at + 1);
                else if (key == tui::KEY_HOME) tab_select(w, 1);
                else if (key == tui::KEY_END) tab_select(w, INT32_MAX);
                break;
            }
            case TEXT_LIST: {
                // With nothing selected the first item shows highlighted.
                // With nothing selected a list shows its first item highlighted;
                // a drop-list shows none, and Down takes the first.
                int32_t sel = field(&w->face, s_selected).type() == TYPE_INTEGER
                                  ? field(&w->face, s_selected).int_value() : w->variant == DROP_LIST ? 0 : 1;
                int h = std::max(w->height(), 1);
                if (key == tui::KEY_UP) list_select(w, sel - 1);
                else if (key == tui::KEY_DOWN) list_select(w, sel + 1);
                else if (key == tui::KEY_PAGE_UP) list_select(w, sel - h);
                else if (key == tui::KEY_PAGE_DOWN) list_select(w, sel + h);
                else if (key == tui::KEY_HOME) list_select(w, 1);
                else if (key == tui::KEY_END) list_select(w, INT32_MAX);
                else if (key == 13 && w->variant == DROP_LIST) open_choices(w);
                else if (key == 13) send_face_event(event::ENTER, w, sel);
                break;
            }
            case SLIDER: slider_key(w, key); break;
            case CALENDAR: calendar_key(w, key); break;
            default: break;
        }
        if (key == 9) move_focus(flags & tui::MOD_SHIFT);
        return;
    }
    if (type == event::CLICK) {
        // A clicked radio goes on here; the `radio` event function makes
        // the click its change event.
        if (w->cls == CHECK) toggle(w);
        else if (w->cls == RADIO) toggle(w, false);
        else if (w->cls == FIELD && w->variant == AREA) {
            // The line under the pointer, then the column on it.
            std::u32string text = text_of(field(&w->face, s_text));
            size_t i = 0;
            for (int row = std::max(w->scroll, 0) + static_cast<int>(rec.y); row > 0 && i < text.size(); --row)
                i = std::min(line_end(text, i) + 1, text.size());
            size_t end = line_end(text, i), start = i;
            int target = w->hscroll + static_cast<int>(rec.x);
            for (int col = 0; i < end; ++i) {
                col += tui::char_width(text[i]);
                if (col > target) break;
            }
            w->cursor = std::max(i, start);
        } else if (w->cls == FIELD) {
            // The character under the pointer, counted in cells from the scroll position.
            std::u32string text = text_of(field(&w->face, s_text));
            size_t i = std::min(static_cast<size_t>(std::max(w->scroll, 0)), text.size());
            for (int col = 0; i < text.size(); ++i) {
                col += tui::char_width(text[i]);
                if (col > static_cast<int>(rec.x)) break;
            }
            w->cursor = i;
        }
        return;
    }
    if (type == event::DOWN && w->cls == TAB_PANEL && rec.y < 1) {
        std::vector<TabTitle> titles = tab_titles(w, nullptr, 0, false);
        for (size_t i = 0; i < titles.size(); ++i)
            if (rec.x >= titles[i].from && rec.x < titles[i].to) tab_select(w, static_cast<int32_t>(i) + 1);
    }
    if (type == event::DOWN && w->variant == DROP_DOWN) open_choices(w);
    if (type == event::DOWN && w->cls == TEXT_LIST) {
        if (w->variant == DROP_LIST) {
            open_choices(w);  // a click opens the list of its items
        } else if (w->scroll + static_cast<int32_t>(rec.y) < choice_count(w)) {
            // A press on an item's row selects it; the blank rows below the
            // last item select nothing.
            list_select(w, w->scroll + static_cast<int32_t>(rec.y) + 1);
        }
    }
    // A click on a bar puts the thumb there; so does a drag.
    if (w->cls == SLIDER && (type == event::DOWN || (type == event::OVER && (flags & event::FLAG_DOWN)))) {
        int last = bar_length(w) - 1;
        float at = vertical(w) ? rec.y : rec.x;
        if (last > 0) slider_set(w, std::clamp(static_cast<double>(static_cast<int>(at)), 0.0, double(last)) / last);
    }
    if (type == event::WHEEL && w->cls == SLIDER) slider_step(w, rec.wheel > 0 ? -1 : 1);
    if (type == event::WHEEL && w->cls == TEXT_LIST) {
        // The wheel scrolls the items, no further than the last one's row.
        w->scroll = std::clamp(w->scroll - static_cast<int32_t>(rec.wheel), 0, last_scroll(w, choice_count(w)));
    }
}

}  // namespace gui
