// The console set-up and the event loop: raw input, passes of timers,
// redraws and decoded input, the terminal given back, the print hooks.
#include "gui/terminal/widgets.h"

namespace gui {

// Used only here.
static void screen_size();
static void set_up_console();
static void restore_console();
static void set_mouse(bool on);
static bool read_input(int ms, bool& got);
static void dispatch(const tui::Input& in);
static void take_terminal();
static void drop_closed_windows();
static bool window_open(uint32_t id);
static bool run_pass(double d, bool got, const std::function<bool()>& more);

// ---- Guarded calls into the language -------------------------------------------------------

// Runs f under a frame that stops errors and throws; an error (printed) or
// a non-local exit out of it cuts the stacks back to where they were and
// answers false.
template <typename F>
bool guarded(F f) {
    Cell saved_position = interpreter::position;
    uint32_t saved_cycles = cycles::size();
    stack::Frame* saved_ctop = stack::ctop;
    Cell* saved_arguments = stack::arguments;
    Cell* saved_top = stack::top;
    auto cut = [&] {
        interpreter::position = saved_position;
        if (cycles::size() > saved_cycles) cycles::pop_n(cycles::size() - saved_cycles);
        for (stack::Frame* fr = stack::ctop - 1; fr >= saved_ctop; --fr)
            if (fr->type() == stack::FRAME_FUNCTION && fr->fn_ctx) stack::set_context_values(fr->fn_ctx, fr->saved_values);
        stack::ctop = saved_ctop;
        stack::arguments = saved_arguments;
        stack::top = saved_top;
    };
    // The frame errors raised inside stop at: the caller's frames stay.
    Cell name = word_of(sym(s_do_events));
    stack::mark_try_all(&name);
    try {
        f();
        cut();
        return true;
    } catch (ErrorThrown& e) {
        // Printed once the stacks are cut (the series being walked are no
        // longer marked as in use), the error held on the value stack.
        cut();
        if (e.value.type() == TYPE_ERROR) {
            stack::push(&e.value);
            errors::print(&e.value);
            stack::top = saved_top;
        } else {
            sys::print_line({sys::Item::cstr("*** Error: "), sys::Item::cstr(errors::id_word(e.id))});
        }
        return false;
    } catch (UnwindThrown&) {
        cut();
        return false;
    }
}

// ---- Console set-up and the loop ----------------------------------------------------------

void take_size() {
    int c = 0, r = 0;
    if (!terminal::window_size(STDOUT_FILENO, c, r) || c <= 0 || r <= 0) c = 80, r = 24;
    columns = c, rows = r;
}

// The first screen face takes the terminal's size (the platform started
// before any window, and the terminal may have changed since).
static void screen_size() {
    Cell system = global(s_system);
    Cell view = field(&system, s_view);
    Cell screens = field(&view, s_screens);
    if (screens.type() == TYPE_BLOCK && block::rs_length_q(&screens) > 0) {
        Cell screen = block::rs_head(&screens)[0];
        Cell size{};
        pair::make_at(&size, columns, rows);
        Cell old = field(&screen, s_size);
        if (screen.type() == TYPE_OBJECT && !(old.type() == TYPE_PAIR && pair::x_of(&old) == columns && pair::y_of(&old) == rows))
            guarded([&] { set_field(&screen, s_size, &size); });
    }
}

void resize() {
    take_size();
    screen_size();
    for (Window& win : std::vector<Window>(windows))
        send_event(event::RESIZE, win.widget, record_for(win.widget), 0);
    last_output.clear();
}

static void set_up_console() {
    tui::color_depth = tui::check_color_support();
    if (console_set_up || !isatty(STDIN_FILENO)) return;
    raw = terminal::raw_mode_on(STDIN_FILENO);
    // Ctrl-C halts a window's loop and a runaway actor, as it halts other
    // evaluations.
    if (raw) terminal::interrupt_key_on(STDIN_FILENO);
    terminal::watch_resize();
    console_set_up = true;
    take_size();
}

static void restore_console() {
    if (raw) terminal::raw_mode_off();
    raw = false;
    console_set_up = false;
}

static void set_mouse(bool on) {
    if (on == mouse_on) return;
    write_out(on ? terminal::MOUSE_REPORTING_ON : terminal::MOUSE_REPORTING_OFF);
    mouse_on = on;
    terminal::note_screen_modes(alternate, mouse_on, cursor_hidden);
}

void set_alternate(bool on) {
    if (on == alternate) return;
    write_out(on ? "\x1b[?1049h\x1b[2J" : "\x1b[?1049l");
    alternate = on;
    terminal::note_screen_modes(alternate, mouse_on, cursor_hidden);
}

// Reads what standard input sent, waiting at most ms; false once it has
// ended. Input that is no terminal is read the same way: its bytes are the
// keys, and its end ends every loop.
static bool read_input(int ms, bool& got) {
    got = false;
    if (input_gone) {
        if (ms > 0) poll(nullptr, 0, ms);
        return false;
    }
    uint8_t bytes[4096];
    // Piped input the console's line reads took ahead comes first.
    if (size_t k = terminal::take_piped_input(STDIN_FILENO, bytes, sizeof bytes)) {
        decoder.feed(bytes, k);
        got = true;
        return true;
    }
    struct pollfd p {STDIN_FILENO, POLLIN, 0};
    int r = poll(&p, 1, ms);
    if (r < 0) return true;  // interrupted (a resize)
    if (r == 0) return true;
    if (p.revents & POLLNVAL) return false;  // no standard input at all
    // The read does not wait: the interrupt key empties the terminal's
    // input as it sends its signal, so what poll saw may be gone, and a
    // waiting read would hold the halt until the next key.
    int flags = fcntl(STDIN_FILENO, F_GETFL);
    bool set = flags >= 0 && !(flags & O_NONBLOCK) && fcntl(STDIN_FILENO, F_SETFL, flags | O_NONBLOCK) == 0;
    ssize_t n = ::read(STDIN_FILENO, bytes, sizeof bytes);
    int error = errno;
    if (set) fcntl(STDIN_FILENO, F_SETFL, flags);
    errno = error;
    if (n < 0) return errno == EINTR || errno == EAGAIN;
    if (n == 0) return false;
    decoder.feed(bytes, static_cast<size_t>(n));
    got = true;
    return true;
}

static void dispatch(const tui::Input& in) {
    if (in.kind != tui::Input::OVER) synced = true;  // what the back end does itself shows at once
    // The pointer's cell on the screen is the window's cell under the view.
    Window* a = active();
    float x = in.x + (a ? static_cast<float>(a->view_x) : 0), y = in.y + (a ? static_cast<float>(a->view_y) : 0);
    switch (in.kind) {
        case tui::Input::KEY: send_key(in.key, in.flags); break;
        case tui::Input::BUTTON: send_button(in.type, x, y, in.flags); break;
        case tui::Input::OVER: send_over(x, y, in.flags); break;
        case tui::Input::WHEEL: send_wheel(x, y, in.amount, in.flags); break;
        case tui::Input::CURSOR: first_row = in.row; break;
    }
}


// The first loop to run takes the terminal: raw input, the window drawn
// afresh from where the cursor stands, mouse reports when the platform
// asks for them. It stays taken until it is given back.
static void take_terminal() {
    if (console_set_up && !terminal::raw_mode_active()) {
        // Someone else (the line editor) put the terminal back meanwhile.
        if (terminal::raw_mode_on(STDIN_FILENO)) terminal::interrupt_key_on(STDIN_FILENO);
        last_output.clear();
        frame.lines_drawn = 0;
    }
    if (terminal_held || input_gone) return;
    terminal_held = true;
    last_output.clear();
    frame.lines_drawn = 0;
    set_up_console();
    if (console_set_up) screen_size();
    if (full_screen()) set_alternate(true);
    else if (console_set_up) {
        write_out("\x1b[6n");
        decoder.cursor_asked = true;
        decoder.origin_row = 0;
    }
    Cell system = global(s_system);
    Cell view = field(&system, s_view);
    Cell platform = field(&view, s_platform);
    Cell mouse = field(&platform, s_mouse_event);
    set_mouse(console_set_up && (mouse.type() == TYPE_NONE || truthy(mouse)));
}

// Gives the terminal back as it was before the first loop and, with
// close, closes the windows still open: their faces are marked closed
// (state/1 none) so that `do-events` takes them out of their screen.
void leave_loop(bool close) {
    terminal::note_inline_window(-1);
    if (terminal_held) {
        if (drawn && !full_screen() && console_set_up) {
            int down = grid.height() - 1 - frame.lines_drawn;
            if (down > 0) write_out("\x1b[" + std::to_string(down) + "B");
            write_out("\r\n");
        } else if (drawn && !full_screen()) {
            write_out("\n");
        }
        set_mouse(false);
        set_alternate(false);
        set_cursor(true);
        restore_console();
    }
    terminal_held = false;
    decoder.cursor_asked = false;
    const std::vector<uint8_t>& rest = decoder.bytes();
    if (!rest.empty()) terminal::unread_input(rest.data(), rest.size());
    decoder.clear();
    last_output.clear();
    if (!close) return;
    while (!windows.empty()) {
        Cell face = windows.back().widget ? windows.back().widget->face : none_cell();
        Cell state = field(&face, s_state);
        if (state.type() == TYPE_BLOCK && block::rs_length_q(&state) > 0) *block::rs_head(&state) = none_cell();
        close_window(&windows.back());
    }
    hovered = captured = nullptr;
    pressed.clear();
    clicks = tui::Clicks{};
    frame = tui::Frame{};
    last_output.clear();
    drawn = false;
}

// Takes the windows that are closed (state/1 none) out of their screens'
// panes, as `do-events` does once the loop has returned; for a loop ended
// by the interrupt key, whose halt keeps that code from running.
static void drop_closed_windows() {
    Cell system = global(s_system);
    Cell view = field(&system, s_view);
    Cell screens = field(&view, s_screens);
    if (screens.type() != TYPE_BLOCK) return;
    for (uint32_t i = 0, n = block::rs_length_q(&screens); i < n; ++i) {
        Cell pane = field(block::rs_head(&screens) + i, s_pane);
        if (pane.type() != TYPE_BLOCK) continue;
        Cell* cells = block::rs_head(&pane);
        uint32_t length = block::rs_length_q(&pane), kept = 0;
        for (uint32_t k = 0; k < length; ++k) {
            Cell state = field(cells + k, s_state);
            bool closed = state.type() == TYPE_BLOCK && block::rs_length_q(&state) > 0 &&
                          block::rs_head(&state)->type() == TYPE_NONE;
            if (!closed) cells[kept++] = cells[k];
        }
        block::rs_clear(&pane, pane.head() + kept);
    }
}

static bool window_open(uint32_t id) {
    Widget* w = widget_by_id(id);
    return w && window_of_root(w);
}

// One pass: timers, a redraw, then the decoded input delivered one event
// at a time while `more` holds. Errors end the pass; false then.
static bool run_pass(double d, bool got, const std::function<bool()>& more) {
    return guarded([&] {
        Delivery delivery;
        if (terminal::take_resize()) resize();
        timers.run(static_cast<uint32_t>(d), [](uint32_t target) {
            if (auto_sync()) synced = true;
            send_face_event(event::TIME, widget_by_id(target), 0);
        });
        flush_screen();
        // One event at a time: once the loop is to end, what was typed
        // after stays for whoever reads next.
        for (bool pending = true; pending && !windows.empty() && more();) {
            std::vector<tui::Input> inputs;
            pending = decoder.decode(inputs, !got, 1);
            for (const tui::Input& in : inputs) dispatch(in);
        }
        if (!windows.empty()) flush_screen();
    });
}

// The event loop. Mode 0 waits: the outermost such loop runs until no
// window is left, a loop entered from inside another (a dialog) until its
// own window closes; either ends early when stopped (stop-events, an error
// in a pass, the end of input). Mode 1 runs one pass without waiting. Mode
// 2 runs passes for `ms` milliseconds (`wait` while windows are shown).
// Whatever the mode, the terminal is in its input mode while a loop runs;
// the outermost waiting loop gives it back when it ends, and so does any
// loop after which no window is left.
bool do_events(int mode, double ms) {
    if (windows.empty()) {
        if (terminal_held && activations == 0) leave_loop();
        return false;
    }
    bool outermost = activations == 0;
    int entry_depth = loop_depth;
    if (mode == 0) ++loop_depth;
    uint32_t own = !outermost && mode == 0 ? active()->widget->id : 0;
    ++activations;
    take_terminal();
    auto running = [&] {
        return !windows.empty() && !input_gone && loop_depth >= entry_depth + (mode == 0) &&
               (!own || window_open(own));
    };
    bool got_any = false;
    double began = tui::clock_now();
    // A single pass advances the timers by the time since the last one.
    double d = mode == 1 && last_pass > 0 ? std::min(tui::clock_elapsed(last_pass), 1000.0) : 0;
    for (;;) {
        bool got = false;
        // The interrupt key ends the loop as a stop would; the evaluation
        // it returns to then halts.
        if (sys::interrupt_pending) {
            loop_depth = entry_depth;
            break;
        }
        int wait = d <= 33 ? 33 - static_cast<int>(d) : 0;
        if (mode == 1) wait = 0;
        if (mode == 2) wait = static_cast<int>(std::clamp(ms - tui::clock_elapsed(began), 0.0, static_cast<double>(wait)));
        // The end of input ends the loops once the keys read before it are
        // used up (a dialog opened by one key leaves the next to its own
        // loop), or when what is left decodes to nothing more.
        size_t left = decoder.buffered();
        if (!read_input(wait, got)) {
            if (left == 0 || left == left_at_end) input_gone = true;
            left_at_end = left;
        }
        if (d <= 33 && mode != 1) d = 33;
        got_any |= got;
        double start = tui::clock_now();
        // An error in a pass ends the innermost loop.
        bool failed = !run_pass(d, got, running);
        if (failed && mode == 0 && loop_depth > entry_depth) --loop_depth;
        clicks.tick();
        last_pass = tui::clock_now();
        d = tui::clock_elapsed(start);
        if (failed || mode == 1 || !running() || (mode == 2 && tui::clock_elapsed(began) >= ms)) break;
    }
    --activations;
    if (mode == 0 && loop_depth > entry_depth) loop_depth = entry_depth;
    if (input_gone) loop_depth = 0;
    if (windows.empty() || (outermost && mode == 0)) {
        leave_loop();
        if (sys::interrupt_pending) drop_closed_windows();
    }
    else if (outermost && input_gone) leave_loop(false);
    return got_any;
}

// ---- Print hooks --------------------------------------------------------------------------

// Before output while a window is shown: the inline window is erased and
// the terminal put back to normal, so that the text appears as usual.
void before_print() {
    if (!console_set_up) return;
    if (drawn && !full_screen() && frame.lines_drawn >= 0) {
        std::string out = "\r";
        if (frame.lines_drawn > 0) out += "\x1b[" + std::to_string(frame.lines_drawn) + "A";
        out += tui::ERASE_BELOW;
        write_out(out);
        frame.lines_drawn = 0;
        // Until it is drawn again the window is not on the screen: a loop
        // that ends meanwhile leaves the cursor below the text.
        drawn = false;
        terminal::note_inline_window(-1);
    }
    // A full-screen window steps aside: the text goes to the main screen,
    // where it stays once the window is gone.
    if (alternate) set_alternate(false), print_left_alternate = true;
    sys::flush_output();
    terminal::raw_mode_off();
}

// After it: raw mode again and the whole window drawn below the text.
void after_print() {
    if (!console_set_up) return;
    sys::flush_output();
    if (print_left_alternate) set_alternate(true), print_left_alternate = false;
    // The interrupt key halts the loop again, as it did before the print.
    if (terminal::raw_mode_on(STDIN_FILENO)) terminal::interrupt_key_on(STDIN_FILENO);
    last_output.clear();
    frame.lines_drawn = 0;
}

}  // namespace gui
