// The language's side of console input: the routines behind `ask` and
// `input`, the standard-input reads, and the console's title and size.
#pragma once

// The console's routines (X(index, C++ name, word)).
// clang-format off
#define ZEM_CONSOLE_ROUTINES(X)                          \
    X(28, set_buffer_history, "_set-buffer-history")     \
    X(29, read_input, "_read-input")                     \
    X(30, input_stdin, "input-stdin")                    \
    X(31, read_stdin, "read-stdin")                      \
    X(32, terminate_console, "_terminate-console")       \
    X(33, console_init, "init")                          \
    X(40, fit_columns, "_fit-columns")                   \
    X(51, catch_interrupt, "_catch-interrupt")           \
    X(52, interrupt_key_q, "_interrupt-key?")            \
    X(151, text_width, "_text-width")
// clang-format on

namespace input {

// Records whether standard input is a terminal and makes the line editor.
void init();
// The window size in cells; false when standard input and output are not
// terminals.
bool size(int& columns, int& rows);
// Sets the window title (only when standard output is a terminal; a failure
// is ignored).
void set_title(const char* title);

// Puts the console's routines into the routine table (their indexes and
// words are in ZEM_CONSOLE_ROUTINES above).
void register_routines();

}  // namespace input
