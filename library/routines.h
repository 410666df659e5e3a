// The library's routines: C++ bodies in the routine table, made into
// routine! values by the library with `make routine! [spec index]`. Their
// indexes and words are in ZEM_LIBRARY_ROUTINES below; the Debug build
// checks at start-up that the word it sets is the routine's.
#pragma once
#include <cstdint>

#include "model/routine_table.h"

// clang-format off
// X(index, C++ name, word)
#define ZEM_LIBRARY_ROUTINES(X)                          \
    X(1, quit_return, "quit-return")                     \
    X(2, set_quiet, "set-quiet")                         \
    X(3, set_slot_quiet, "set-slot-quiet")               \
    X(4, shift_right, "shift-right")                     \
    X(5, shift_left, "shift-left")                       \
    X(6, shift_logical, "shift-logical")                 \
    X(7, last_lf_q, "last-lf?")                          \
    X(8, get_current_dir, "get-current-dir")             \
    X(9, set_current_dir, "set-current-dir")             \
    X(10, create_dir, "create-dir")                      \
    X(11, exists_q, "exists?")                           \
    X(12, os_info, "os-info")                            \
    X(13, as_color, "as-color")                          \
    X(14, as_ipv4, "as-ipv4")                            \
    X(15, as_rgba, "as-rgba")                            \
    X(16, count_chars, "count-chars")                    \
    X(17, stack_size_q, "stack-size?")                   \
    X(18, pick_stack, "pick-stack")                      \
    X(19, frame_index_q, "frame-index?")                 \
    X(20, collect_calls, "collect-calls")                \
    X(21, tracing_q, "tracing?")                         \
    X(22, read_clipboard, "read-clipboard")              \
    X(23, write_clipboard, "write-clipboard")            \
    X(24, write_stdout, "write-stdout")                  \
    X(25, gc_active_q, "active?")                        \
    X(26, gc_series_cycles, "series-cycles")             \
    X(27, gc_nodes_cycles, "nodes-cycles")               \
    X(34, zembin_encode, "encode*")                      \
    X(35, zembin_decode, "decode")                       \
    X(36, version, "version")                            \
    X(37, float_pretty, "float-pretty")                  \
    X(38, float_full, "float-full")                      \
    X(39, build_config, "build-config")                  \
    X(41, error_catalog, "error-catalog")                \
    X(42, error_prototype, "error-prototype")            \
    X(43, image_encode_bmp, "encode")                    \
    X(44, image_encode_png, "encode")                    \
    X(45, image_encode_gif, "encode")                    \
    X(46, image_encode_jpeg, "encode")                   \
    X(47, image_encode_tiff, "encode")                   \
    X(48, image_decode, "decode")                        \
    X(49, unescape, "unescape")                          \
    X(50, build_info, "build-info")                  \
    X(53, json_escape, "json-escape")                    \
    X(54, csv_line, "csv-line")                          \
    X(55, json_scalar, "json-scalar")                    \
    X(56, json_write, "json-write")                      \
    X(57, json_read, "json-read")                        \
    X(58, csv_maps, "csv-maps")                          \
    X(59, csv_read, "csv-read")                          \
    X(150, user_home, "_user-home")                      \
    X(240, set_tracing, "set-tracing")                   \
    X(241, trap_exit, "trap-exit")                       \
    X(242, resume_exit, "resume-exit")                   \
    X(243, pass_exits, "pass-exits")
// clang-format on

namespace routines {

// Each entry of the list becomes one declaration of a function named r_ followed by its C++ name,
// taking no arguments and returning nothing. For example, entry 25 declares `void
// r_gc_active_q();`. The numbered indexes are not contiguous: 28 to 33, 40, 51, 52 and everything
// from 60 to 149 are absent, so an index is not a position in any dense array. Words can repeat:
// "encode" belongs to indexes 43 to 47, and "decode" to both 35 and 48. This means only the index,
// never the word, picks out a single routine.
#define X(index, name, word) void r_##name();
// Expanding the list here only declares the bodies. X is undefined right after, so any other file
// can define its own X and expand ZEM_LIBRARY_ROUTINES again, for example to build the table that
// init fills. That other expansion then sees the same indexes, names and words in the same order.
ZEM_LIBRARY_ROUTINES(X)
#undef X

// Puts the library's routines into the routine table (once; later calls do
// nothing).
void init();

}  // namespace routines
