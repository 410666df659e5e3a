// Event delivery: events to widgets and to `system/view/awake`, the focus,
// the hit test and the key and mouse paths.
#include "gui/terminal/widgets.h"

namespace gui {

// Used only here.
static bool awake_event(uint32_t type, const event::Record& rec, uint32_t flags);
static Widget* focused_widget();
static Widget* hit(Widget* w, float x, float y, float& lx, float& ly);
static void to_local(const Widget* w, float x, float y, float& lx, float& ly);
static event::Record local_record(Widget* w, float x, float y);
static bool scrolls_window(const Widget* w, int32_t key);
static int shown_rows(const Window* a);
static void scroll_view(Window* a, int by);

// ---- Event delivery -------------------------------------------------------------------

Cell global(Name s) {
    int32_t i = context::find_symbol(context::global, sym(s), true);
    if (i < 0) return none_cell();
    return *context::value_at(context::global, static_cast<uint32_t>(i));
}


// Calls system/view/awake with the event; true when it answered `done`. An
// error in it ends the pass (the loop catches it) or reaches the routine
// that led here.
static bool awake_event(uint32_t type, const event::Record& rec, uint32_t flags) {
    Cell system = global(s_system);
    Cell view = field(&system, s_view);
    Cell awake = field(&view, s_awake);
    if (awake.type() != TYPE_FUNCTION && awake.type() != TYPE_ROUTINE) return false;
    Cell ev = event::make_backend(type, event::keep(rec), flags);
    Cell result = none_cell();
    Cell name = word_of(sym(s_awake));
    interpreter::call_with(&awake, &name, &ev, 1, &result);
    return word_is(&result, s_done);
}

event::Record record_for(Widget* w, float x, float y, int32_t key) {
    event::Record r;
    r.face = w && w->face.type() == TYPE_OBJECT ? w->face : Cell{0, 0, 0, 0};
    r.x = x, r.y = y, r.key = key;
    return r;
}

// Delivery to one widget: its class handler, then awake.
bool send_event(uint32_t type, Widget* w, event::Record rec, uint32_t flags) {
    if (!alive(w) || (w->flags & W_DISABLED)) return false;
    class_event(w, type, rec, flags);
    if (!alive(w) || w->face.type() != TYPE_OBJECT) return false;
    return awake_event(type, rec, flags);
}

// Delivery to awake only.
bool send_face_event(uint32_t type, Widget* w, int32_t value) {
    if (!alive(w) || (w->flags & W_DISABLED) || w->face.type() != TYPE_OBJECT) return false;
    return awake_event(type, record_for(w, 0, 0, value), 0);
}

static Widget* focused_widget() {
    Window* a = active();
    return a ? a->focused : nullptr;
}

Window* window_of_root(const Widget* root) {
    for (Window& win : windows)
        if (win.widget == root) return &win;
    return nullptr;
}

void set_focus(Widget* w, Window* win) {
    if (!win) win = active();
    if (!win || !alive(w)) return;
    Widget* root = win->widget;
    Widget* old = win->focused;
    if (old == w) return;
    if (old) {
        old->flags &= ~W_FOCUSED;
        send_event(event::UNFOCUS, old, record_for(old), 0);
        // Its actor may have closed windows or freed w.
        win = window_of_root(root);
        if (!win || !alive(w)) return;
    }
    win->focused = w;
    win->follow = true;
    w->flags |= W_FOCUSED;
    // The window's `selected` follows the focus, quietly.
    set_field(&root->face, s_selected, &w->face);
    if (w->cls == FIELD) w->cursor = text_of(field(&w->face, s_text)).size();
    send_event(event::FOCUS, w, record_for(w), 0);
}

// The children of a face that have widgets, in pane order.
std::vector<Widget*> children(const Widget* w) {
    std::vector<Widget*> r;
    Cell pane = field(&w->face, s_pane);
    if (pane.type() != TYPE_BLOCK) return r;
    for (uint32_t i = 0, n = block::rs_length_q(&pane); i < n; ++i) {
        Cell child = block::rs_head(&pane)[i];
        if (child.type() != TYPE_OBJECT) continue;
        Widget* c = widget_of(child);
        if (c) r.push_back(c);
    }
    return r;
}

// The deepest widget under the point (relative to w), w itself when no child holds it.
static Widget* hit(Widget* w, float x, float y, float& lx, float& ly) {
    std::vector<Widget*> kids = children(w);
    for (size_t i = kids.size(); i-- > 0;) {
        Widget* c = kids[i];
        if (c->flags & W_HIDDEN) continue;
        if (x >= c->x && x < c->x2 && y >= c->y && y < c->y2) return hit(c, x - c->x, y - c->y, lx, ly);
    }
    lx = x, ly = y;
    return w;
}

// A window position made relative to the widget: less the offsets of the
// widget and its ancestors below the window.
static void to_local(const Widget* w, float x, float y, float& lx, float& ly) {
    for (const Widget* p = w; p && p->cls != WINDOW; p = p->parent) x -= p->x, y -= p->y;
    lx = x, ly = y;
}
static event::Record local_record(Widget* w, float x, float y) {
    float lx, ly;
    to_local(w, x, y, lx, ly);
    return record_for(w, lx, ly);
}

// Focusable widgets of a window in tree order.
void focusables(Widget* w, std::vector<Widget*>& out) {
    for (Widget* c : children(w)) {
        if (c->flags & (W_HIDDEN | W_DISABLED)) continue;
        if (c->flags & W_FOCUSABLE) out.push_back(c);
        focusables(c, out);
    }
}

void move_focus(bool back) {
    Window* a = active();
    if (!a) return;
    std::vector<Widget*> list;
    focusables(a->widget, list);
    if (list.empty()) return;
    auto at = std::find(list.begin(), list.end(), a->focused);
    size_t i = at == list.end() ? (back ? list.size() - 1 : 0)
                                : back ? (at - list.begin() + list.size() - 1) % list.size()
                                       : (at - list.begin() + 1) % list.size();
    set_focus(list[i]);
}

void send_key(int32_t key, uint32_t flags) {
    Widget* w = focused_widget();
    if (!w) {
        Window* a = active();
        w = a ? a->widget : nullptr;
    }
    if (!w || (w->flags & W_DISABLED) || key == 0) return;
    // An open list of choices takes its keys before anyone else.
    if (choices.owner && choices_key(key)) return;
    if (key < 0) flags |= event::FLAG_SPECIAL_KEY;
    event::Record rec = record_for(w, 0, 0, key);
    Widget* before = focused_widget();
    if (w->face.type() == TYPE_OBJECT) {
        if (awake_event(event::KEY_DOWN, rec, flags)) return;
        if (windows.empty() || focused_widget() != before) return;
        if (awake_event(event::KEY, rec, flags)) return;
        if (windows.empty() || focused_widget() != before || !alive(w)) return;
    }
    Window* a = active();
    if (a && scrolls_window(w, key)) {
        int page = std::max(shown_rows(a) - 1, 1);
        scroll_view(a, key == tui::KEY_PAGE_UP ? -page : key == tui::KEY_PAGE_DOWN ? page
                       : key == tui::KEY_HOME ? INT32_MIN / 2 : INT32_MAX / 2);
        return;
    }
    if (a) a->follow = true;
    class_event(w, event::KEY, rec, flags);
}

// Page Up, Page Down, Home and End scroll a window taller than the
// terminal when the focused face has no use for them (a button, a check
// box; text that takes no focus, the window itself).
static bool scrolls_window(const Widget* w, int32_t key) {
    bool page = key == tui::KEY_PAGE_UP || key == tui::KEY_PAGE_DOWN;
    if (!page && key != tui::KEY_HOME && key != tui::KEY_END) return false;
    switch (w->cls) {
        case FIELD: return page && w->variant != AREA;
        case TEXT_LIST: return false;
        case SLIDER: case TAB_PANEL: return page;
        default: return true;
    }
}

// The rows of a window the terminal shows at once.
static int shown_rows(const Window* a) { return std::max(std::min(a->widget->height(), rows), 1); }

// Moves the active window's view by `by` rows, kept inside the window.
static void scroll_view(Window* a, int by) {
    int64_t to = static_cast<int64_t>(a->view_y) + by;
    a->view_y = static_cast<int>(std::clamp<int64_t>(to, 0, std::max(a->widget->height() - shown_rows(a), 0)));
    a->follow = false;
}

void send_button(uint32_t type, float x, float y, uint32_t flags) {
    Window* a = active();
    if (!a) return;
    // A press while a list of choices is open is the list's.
    if (choices.owner && type == event::DOWN) return choices_button(type, x, y);
    if (type == event::DOWN) captured = hovered;
    float lx, ly;
    Widget* target = hit(a->widget, x, y, lx, ly);
    // The deepest widget gets it; awake passes it on to the parent faces.
    Widget* receiver = target;
    while (receiver && (receiver->flags & W_DISABLED)) receiver = receiver->parent;
    if (receiver) {
        if (type == event::DOWN) pressed.push_back(receiver);
        if (type == event::DOWN && (receiver->flags & W_FOCUSABLE)) set_focus(receiver);
        send_event(type, receiver, local_record(receiver, x, y), flags);
    }
    if (type == event::UP) {
        for (Widget* w = target; w; w = w->parent) {
            if (std::find(pressed.begin(), pressed.end(), w) == pressed.end()) continue;
            // A double click is two clicks on the same widget.
            bool twice = clicks.click_is_double() && last_clicked == w;
            last_clicked = w;
            send_event(event::CLICK, w, local_record(w, x, y), flags);
            if (twice) {
                send_event(event::DBL_CLICK, w, local_record(w, x, y), flags);
                clicks.state = 10;
            }
            break;
        }
        if (alive(captured) && !windows.empty()) send_event(event::OVER, captured, local_record(captured, x, y), flags);
        captured = nullptr;
        pressed.clear();
        clicks.released();
    }
}

void send_over(float x, float y, uint32_t flags) {
    Window* a = active();
    if (!a) return;
    float lx, ly;
    Widget* w = hit(a->widget, x, y, lx, ly);
    if (w != hovered) {
        if (hovered) {
            hovered->flags &= ~W_HOVER;
            send_event(event::OVER, hovered, local_record(hovered, last_x, last_y), flags | event::FLAG_AWAY);
        }
        hovered = alive(w) ? w : nullptr;
        if (hovered) {
            w->flags |= W_HOVER;
            send_event(event::OVER, w, record_for(w, lx, ly), flags);
        }
    } else if (w && ((w->flags & W_ALL_OVER) || (w->cls == SLIDER && (flags & tui::MOD_DOWN)))) {
        // A slider's thumb follows a drag along its bar too.
        send_event(event::OVER, w, record_for(w, lx, ly), flags);
    }
    // The widget a button went down on follows a drag wherever the pointer
    // goes: one that asked for every motion (a face being dragged) or that
    // the pointer still hovers gets the motion, in its own coordinates.
    Widget* grab = !pressed.empty() && alive(pressed.back()) ? pressed.back() : alive(captured) ? captured : nullptr;
    if ((flags & tui::MOD_DOWN) && grab && grab != w) {
        sync_widget(grab);  // all-over may have been set by this very drag
        if (grab->flags & (W_ALL_OVER | W_HOVER)) send_event(event::OVER, grab, local_record(grab, x, y), flags);
    }
    last_x = x, last_y = y;
}

void send_wheel(float x, float y, int amount, uint32_t flags) {
    Window* a = active();
    if (!a) return;
    float lx, ly;
    Widget* w = hit(a->widget, x, y, lx, ly);
    while (w && (w->face.type() != TYPE_OBJECT || (w->flags & W_DISABLED))) w = w->parent;
    if (!w) return;
    event::Record rec = local_record(w, x, y);
    rec.wheel = static_cast<float>(amount);
    Widget* root = a->widget;
    bool done = send_event(event::WHEEL, w, rec, flags);
    // A list or a bar takes the wheel; elsewhere it scrolls the window
    // (three rows a notch), unless an actor answered `done`.
    Window* win = window_of_root(root);
    if (!done && alive(w) && w->cls != TEXT_LIST && w->cls != SLIDER && win && win == active())
        scroll_view(win, -3 * amount);
}

}  // namespace gui
