// The text-terminal back end's shared parts: the words faces are read by,
// the widget and window records, the back end's state and the functions
// its files call in each other. Only gui/terminal/*.cpp include it.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "runtime/terminal.h"
#include "datatypes/event.h"
#include "datatypes/handle.h"
#include "datatypes/object.h"
#include "datatypes/pair.h"
#include "datatypes/point2d.h"
#include "datatypes/routine.h"
#include "datatypes/tuple.h"
#include "model/block_storage.h"
#include "model/context.h"
#include "model/cycles.h"
#include "model/error_object.h"
#include "model/errors.h"
#include "evaluator/interpreter.h"
#include "model/stack.h"
#include "model/symbol.h"
#include "model/text_storage.h"
#include "model/word_storage.h"
#include "gui/draw.h"
#include "gui/terminal/color.h"
#include "gui/terminal/decoder.h"
#include "gui/terminal/screen.h"
#include "gui/terminal/timers.h"
#include "runtime/collector.h"
#include "runtime/fault.h"
#include "runtime/print.h"
#include "runtime/sys.h"
#include "runtime/unicode.h"

namespace gui {

// The words the back end reads faces and options by; their symbols are made
// on first use in each runtime (the tests start several).
#define GUI_WORDS(X) \
    X(type, "type") \
    X(offset, "offset") \
    X(size, "size") \
    X(text, "text") \
    X(color, "color") \
    X(data, "data") \
    X(enabled, "enabled?") \
    X(visible, "visible?") \
    X(selected, "selected") \
    X(flags, "flags") \
    X(options, "options") \
    X(pane, "pane") \
    X(state, "state") \
    X(para, "para") \
    X(font, "font") \
    X(align, "align") \
    X(v_align, "v-align") \
    X(wrap, "wrap?") \
    X(hint, "hint") \
    X(system, "system") \
    X(view, "view") \
    X(awake, "awake") \
    X(platform, "platform") \
    X(mouse_event, "mouse-event?") \
    X(screens, "screens") \
    X(window, "window") \
    X(field, "field") \
    X(button, "button") \
    X(check, "check") \
    X(radio, "radio") \
    X(progress, "progress") \
    X(group_box, "group-box") \
    X(text_list, "text-list") \
    X(rich_text, "rich-text") \
    X(tab_panel, "tab-panel") \
    X(area, "area") \
    X(drop_down, "drop-down") \
    X(drop_list, "drop-list") \
    X(toggle, "toggle") \
    X(slider, "slider") \
    X(scroller, "scroller") \
    X(calendar, "calendar") \
    X(camera, "camera") \
    X(steps, "steps") \
    X(style, "style") \
    X(bold, "bold") \
    X(italic, "italic") \
    X(underline, "underline") \
    X(strike, "strike") \
    X(right, "right") \
    X(center, "center") \
    X(middle, "middle") \
    X(bottom, "bottom") \
    X(focusable, "focusable") \
    X(password, "password") \
    X(fullscreen, "fullscreen") \
    X(all_over, "all-over") \
    X(border_corners, "border-corners") \
    X(round, "round") \
    X(border_color, "border-color") \
    X(done, "done") \
    X(do_events, "do-events") \
    X(draw, "draw") \
    X(rate, "rate") \
    X(auto_sync, "auto-sync?")

enum Name : uint8_t {
#define X(name, text) s_##name,
    GUI_WORDS(X)
#undef X
    NAME_COUNT
};
extern uint32_t name_symbols[NAME_COUNT];
// The symbol of a word of the list (made on first use).
uint32_t sym(Name n);
inline Cell word_of(uint32_t sym) { return Cell{TYPE_WORD, 0, sym, 0xFFFFFFFFu}; }
inline bool is_word(const Cell* v) { return v->type() >= TYPE_WORD && v->type() <= TYPE_REFINEMENT; }
inline bool word_is(const Cell* v, Name s) { return is_word(v) && symbol::resolve(v->symbol()) == symbol::resolve(sym(s)); }
inline bool is_string(const Cell& v) { return v.type() == TYPE_STRING; }


enum Class : uint8_t {
    BASE, WINDOW, FIELD, BUTTON, CHECK, RADIO, PROGRESS, GROUP_BOX, TEXT_LIST, RICH_TEXT, TAB_PANEL, SLIDER, CALENDAR
};

constexpr uint32_t W_HIDDEN = 0x20000, W_DISABLED = 0x40000, W_ALL_OVER = 0x100000, W_CARET = 0x200000,
                   W_FOCUSABLE = 0x400000, W_HOVER = 0x1000000, W_FOCUSED = 0x2000000, W_FULL_SCREEN = 0x40000000;

// Kinds of faces served by the class of a near widget: an area is a field
// of several lines, a drop-down a field that also picks from its data, a
// drop-list a one-row text-list, a toggle a check box drawn as a button, a
// scroller a slider that steps by its `steps`. A camera, which a terminal
// cannot serve, is drawn as a plain face and never takes the focus.
enum Variant : uint8_t { PLAIN, AREA, DROP_DOWN, DROP_LIST, TOGGLE, SCROLLER, NO_WIDGET };

struct Widget {
    uint32_t id = 0;
    Class cls = BASE;
    Variant variant = PLAIN;
    int32_t hscroll = 0;  // area: the first column shown
    uint32_t flags = 0;
    float x = 0, y = 0, x2 = 0, y2 = 0;
    Widget* parent = nullptr;
    Cell face{TYPE_NONE, 0, 0, 0};
    Cell label{TYPE_NONE, 0, 0, 0};  // text set by set-face-ui, drawn before the face's text
    size_t cursor = 0;               // field: caret position in its text
    int32_t scroll = 0;              // text-list: the first item shown; field: the first character (0-based)
    // text-list: the data (node), item count and selection last drawn; when
    // one changes, the selection is brought into view.
    uint32_t seen_node = 0;
    int32_t seen_count = -1, seen_selected = -1;
    uint32_t rate_ms = 0;            // the interval of its timer (0: none)
    int width() const { return static_cast<int>(x2 - x); }
    int height() const { return static_cast<int>(y2 - y); }
};

struct Window {
    Widget* widget = nullptr;
    Widget* focused = nullptr;
    // The window's cell shown at the screen's top left: a window larger
    // than the terminal is scrolled so that the focused face is seen.
    int view_x = 0, view_y = 0;
    // The view goes to the focused face at the next redraw: set when the
    // focus moves or a key reaches it, cleared once a redraw followed it, so
    // that the view scrolled by Page Up, Page Down, Home, End or the wheel
    // stays until then.
    bool follow = true;
};

inline std::vector<std::unique_ptr<Widget>> widgets;  // by id - 1; null once freed
inline std::vector<Window> windows;   // the last is the active one
inline Widget* hovered = nullptr;
inline Widget* captured = nullptr;
inline std::vector<Widget*> pressed;
inline float last_x = 0, last_y = 0;
inline tui::Clicks clicks;
inline Widget* last_clicked = nullptr;  // the widget of the last click
inline tui::Timers timers;
inline tui::Decoder decoder;
inline tui::Grid grid;
inline tui::Frame frame;
inline std::string last_output;       // the last frame written, for writing only changes
inline bool drawn = false;
inline bool console_set_up = false;
inline bool raw = false;
inline bool alternate = false;
inline bool mouse_on = false;
inline bool cursor_hidden = false;
inline int loop_depth = 0;            // waiting loops told to run; stop-events lowers it
inline int activations = 0;           // calls of the loop under way, nested ones included
inline bool terminal_held = false;    // a loop has the terminal in its input mode
inline size_t left_at_end = SIZE_MAX;  // bytes left undecoded when the end of input was last seen
inline bool input_gone = false;       // standard input has ended: no loop waits for it
inline double last_pass = 0;          // the clock when the last pass ended
// Something may have changed what the window shows since the last redraw:
// a face synchronised with the back end (a field set reaches it through
// `show`; with system/view/auto-sync? off only `show` does), input that the
// back end handled itself, a timer fired with auto-sync on. A pass with none
// of them draws nothing and reads no face.
inline bool synced = true;
inline bool print_left_alternate = false;  // a print stepped out of the full-screen window
inline int columns = 80, rows = 24;
inline int first_row = 0;             // inline mode: the screen row the window starts at

// The open list of a drop-list's or drop-down's choices: its owner (null
// when none is open), the highlighted item and the first one shown
// (0-based), and where the renderer last put it in window cells: the box's
// top left, its width and the rows of items inside its border.
struct Choices {
    Widget* owner = nullptr;
    int32_t at = 0, first = 0;
    int widest = -1;  // the widest item's columns, measured once per opening
    int x = 0, y = 0, width = 0, rows = 0;
};
inline Choices choices;

// The items of a list's data: a block or hash! from its index, or the
// values of a map!; none for anything else. Read again at each `at`, so
// an allocation between two reads (forming an item) moves nothing held.
struct Items {
    Cell data{TYPE_NONE, 0, 0, 0};
    std::vector<uint32_t> slots;  // a map!: its backing block's live value cells
    int32_t n = 0;
    int32_t count() const { return n; }
    Cell at(int32_t i) const;     // 0-based, below count()
};
Items items_of(const Widget* w);
// An item as a list shows it: a string as it is, any other value formed;
// on one row (line breaks become blanks).
std::u32string item_text(const Cell& item);
// The furthest a list of `n` items scrolls: its last item on its last row.
inline int32_t last_scroll(const Widget* w, int32_t n) { return std::max(n - std::max(w->height(), 1), 0); }
// Scrolls a list as little as brings item `index` (1-based) onto its rows.
inline void scroll_to_item(Widget* w, int32_t index) {
    int32_t h = std::max(w->height(), 1);
    if (index - 1 < w->scroll) w->scroll = index - 1;
    if (index - 1 >= w->scroll + h) w->scroll = index - h;
}

inline Widget* widget_by_id(uint32_t id) { return id >= 1 && id <= widgets.size() ? widgets[id - 1].get() : nullptr; }

// Widgets freed while language code runs (an actor that closes its window)
// are parked here until no call into the language is under way, so the
// pointers the delivering code still holds stay readable; `alive` tells
// them the widget is gone.
inline std::vector<std::unique_ptr<Widget>> parked;
inline int delivering = 0;

// Held while events are delivered: widgets freed meanwhile are parked.
struct Delivery {
    Delivery() { ++delivering; }
    ~Delivery() {
        if (--delivering == 0) parked.clear();
    }
    Delivery(const Delivery&) = delete;
    Delivery& operator=(const Delivery&) = delete;
};

inline bool alive(const Widget* w) { return w && widget_by_id(w->id) == w; }

// widget.cpp
Cell field(const Cell* obj, Name s);
void set_field(const Cell* obj, Name s, const Cell* value);
bool has_flag(const Cell& flags, Name s);
Cell option(const Cell& options, Name s);
uint32_t face_flag_bits(const Cell& flags);
double number_of(const Cell& v);
bool xy_of(const Cell& v, float& x, float& y);
std::u32string text_of(const Cell& v);
Cell make_string(const std::u32string& text);
uint32_t tuple_color(const Cell& v);
void mark_widgets();
Widget* widget_of(const Cell& face);
Window* window_record(const Widget* w);
Window* active();
Variant variant_of(const Cell& type);
Class class_of(const Cell& type);
void sync_widget(Widget* w);
bool full_screen();
void close_window(Window* win);
void free_tree(Widget* w);

// delivery.cpp
Cell global(Name s);
event::Record record_for(Widget* w, float x = 0, float y = 0, int32_t key = 0);
bool send_event(uint32_t type, Widget* w, event::Record rec, uint32_t flags);
bool send_face_event(uint32_t type, Widget* w, int32_t value);
Window* window_of_root(const Widget* root);
void set_focus(Widget* w, Window* win = nullptr);
std::vector<Widget*> children(const Widget* w);
void focusables(Widget* w, std::vector<Widget*>& out);
void move_focus(bool back);
void send_key(int32_t key, uint32_t flags);
void send_button(uint32_t type, float x, float y, uint32_t flags);
void send_over(float x, float y, uint32_t flags);
void send_wheel(float x, float y, int amount, uint32_t flags);

// classes.cpp
// A tab panel's titles: the columns each title takes.
struct TabTitle {
    int from, to;  // columns from the panel's left edge, to exclusive
};
size_t line_start(const std::u32string& text, size_t i);
size_t line_end(const std::u32string& text, size_t i);
int32_t choice_count(const Widget* w);
bool choices_key(int32_t key);
void choices_button(uint32_t type, float x, float y);
std::vector<TabTitle> tab_titles(const Widget* w, std::u32string* line, int32_t selected, bool focused);
void class_event(Widget* w, uint32_t type, event::Record& rec, uint32_t flags);
bool vertical(const Widget* w);
int slider_thumb(const Widget* w);
bool calendar_date(const Widget* w, int32_t& year, int32_t& month, int32_t& day);

// render.cpp
void write_out(const std::string& bytes);
void set_cursor(bool show);
bool auto_sync();
void flush_screen();

// loop.cpp
void take_size();
void resize();
void set_alternate(bool on);
void leave_loop(bool close = true);
bool do_events(int mode, double ms = 0);
void before_print();
void after_print();

}  // namespace gui
