// The value stack and the call stack. Every call passes its arguments and
// its result through the value stack and records itself as a call frame.
//
// Non-local exits: `break`, `continue`, `return`, `exit` and `throw` are
// frequent and travel as an Unwind code returned through the evaluator and
// the natives: a routine that receives a code other than Unwind::none
// returns it at once, without touching either stack (the exit has already
// cut them back to the frame that will take it). C++ code that calls the
// evaluator but cannot return a code (an action implementation calling a
// comparator, say) rethrows it (throw_unwind), which the interpreter turns
// back into a code at its next native call.
// Errors are C++ exceptions (ErrorThrown, see errors.h), but for those the
// evaluator raises itself (`raise`): when the try frame that takes one
// takes errors as codes (FRAME_TAKES_ERRORS), such an error travels as
// Unwind::error, the stacks cut back and the ErrorThrown kept as the error
// in flight; C++ code that cannot return a code throws that.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "runtime/cell.h"

struct ErrorThrown;

// The codes of the non-local exits, highest first.
enum class Unwind : uint32_t {
    none = 0,
    error = 0x7FFFFFFF,
    brk = 0x7FFFFFFE,
    cont = 0x7FFFFFFD,
    ret = 0x7FFFFFFC,
    exit = 0x7FFFFFFB,
    thrown = 0x7FFFFFFA,
};

struct UnwindThrown {
    Unwind code;
};

// The entry point of a native or an action: the check flag (true when the
// arguments' types still need checking), then one position per refinement
// of its spec: -1 when absent, else the offset in cells from
// stack::arguments of the refinement's arguments.
using NativeEntry = Unwind (*)(bool check, const int32_t* refinements);

// The most refinements a native's or action's call passes positions for,
// and the positions of a call that names none, all absent: one array, so an
// entry can tell such a call by its address and skip reading them.
constexpr uint32_t MAX_REFINEMENTS = 32;
inline constexpr int32_t NO_REFINEMENTS[MAX_REFINEMENTS] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                                            -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                                            -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};

namespace stack {

// The block being evaluated, at the index of the expression in progress
// (what an error's `near` shows); unset! outside any evaluation. The
// interpreter writes it as it goes.
extern Cell position;

// ---- Call frames ----------------------------------------------------------------

constexpr uint32_t FRAME_FUNCTION = 0x01000000;
constexpr uint32_t FRAME_NATIVE = 0x02000000;
constexpr uint32_t FRAME_TRY = 0x04000000;
constexpr uint32_t FRAME_TRY_ALL = 0x05000000;
constexpr uint32_t FRAME_CATCH = 0x06000000;
constexpr uint32_t FRAME_EVAL = 0x87000000;
constexpr uint32_t FRAME_LOOP = 0x08000000;
constexpr uint32_t FRAME_INTERP_FUNC = 0x81000000;
constexpr uint32_t FRAME_INTERP_NATIVE = 0x82000000;
constexpr uint32_t FRAME_TYPE_MASK = 0x0F000000;
constexpr uint32_t FRAME_RETURN_TARGET = 0x10000000;
// A function frame that `return` and `exit` pass, to land on a return
// target below it (the tools that run code given to them).
constexpr uint32_t FRAME_PASS_EXITS = 0x20000000;
// A frame where every jump (break, continue, return, exit, throw) lands
// before any frame below it: its routine then takes the jump up again.
constexpr uint32_t FRAME_TRAP = 0x40000000;
constexpr uint32_t FRAME_INTERPRETED = 0x80000000;
// A try frame whose routine takes an error raised above it as
// Unwind::error as well as an ErrorThrown.
constexpr uint32_t FRAME_TAKES_ERRORS = 0x00800000;
// A lazy frame (push_lazy): its construct runs in its caller's arguments,
// so it keeps no base of its own; the frame readers take the caller's.
constexpr uint32_t FRAME_LAZY = 0x00400000;

// One call frame. The name's symbol id has a word of its own, so names stay
// right however many symbols there are.
struct Frame {
    uint32_t header;        // frame type and flags (bits 22-31)
    uint32_t symbol;        // symbol id of the frame's name word
    uint32_t base;          // the caller's stack::arguments, in cells from bottom
    Node name_ctx;          // context of the name word
    Node fn_ctx;            // function context (function frames), else 0
    Node saved_values;      // values node the function context held at push
    // The caller's position when the frame was pushed (`near` of the call):
    // the index in its block or paren and the node of that (0 outside any),
    // in a position cell's order, so that set_caller copies both as one.
    uint32_t at_index = 0;
    Node at_node = 0;
    // (a lazy frame keeps only its header and its name: the frame readers
    // expand the rest, base_of and function_context; it has no `at_node`)
    uint32_t type() const { return header & FRAME_TYPE_MASK; }
    bool lazy() const { return (header & FRAME_LAZY) != 0; }
    Node function_context() const { return lazy() ? 0 : fn_ctx; }
};

constexpr uint32_t VALUE_STACK_CELLS = 20000;
constexpr uint32_t CALL_STACK_FRAMES = 12000;

// ---- State -------------------------------------------------------------------------

extern Cell* bottom;     // first cell of the value stack
extern Cell* top;        // next free cell
extern Cell* arguments;  // first argument and result slot of the current call
extern Cell* limit;      // end of the value-stack buffer
extern Frame* cbottom;
extern Frame* ctop;      // next free frame
extern Frame* climit;
extern Frame* error_ctop;  // saved call-stack top, null when unused

// Takes the value-stack and call-stack buffers made at start-up.
void init(Node value_stack, Node call_stack);

// ---- Value stack --------------------------------------------------------------------

// Raises stack-overflow (either stack), after leaving room for the error.
[[noreturn]] void overflow();
// A new cell at the top, unset! until the caller fills it. The collector
// reads every cell below the top, and callers often allocate before they
// write the slot (block::make_at(push_slot(), n)): whatever an earlier
// value left in that cell must not be taken for a live reference. Inline
// with push and the frame functions below: every expression the
// interpreter evaluates goes through them.
inline Cell* push_slot() {
    Cell* c = top++;
    if (top >= limit) overflow();
    c->header = TYPE_UNSET;
    return c;
}
inline Cell* push(const Cell* value) {
    Cell* c = push_slot();
    *c = *value;
    return c;
}
void pop(uint32_t n);
Cell* top_cell();                  // last live cell (bottom when empty)
inline Cell* reset() {  // top := arguments
    top = arguments;
    return arguments;
}
inline Cell* keep() {  // top := arguments + 1
    top = arguments + 1;
    return arguments;
}
inline void set_last(const Cell* value) { *arguments = *value; }
[[gnu::always_inline]] inline void set_last_keep(const Cell* value) {
    top = arguments + 1;
    *arguments = *value;
}
void adjust_after_try();

inline uint32_t index_of(const Cell* c) { return static_cast<uint32_t>(c - bottom); }

// ---- Frames --------------------------------------------------------------------------

// A frame's caller position taken from a position cell (its index and node).
[[gnu::always_inline]] inline void set_caller(Frame* f, const Cell& at) {
    static_assert(offsetof(Frame, at_node) == offsetof(Frame, at_index) + 4 &&
                  offsetof(Cell, data2) == offsetof(Cell, data1) + 4);
    std::memcpy(&f->at_index, &at.data1, 8);
}
inline void push_frame(const Cell* name, uint32_t header, Node fn_ctx, Node saved) {
    if (ctop >= climit) overflow();
    Frame* f = ctop++;
    *f = Frame{header, name ? name->symbol() : 0, index_of(arguments), name ? name->ctx() : 0, fn_ctx, saved};
    set_caller(f, position);
    arguments = top;
}
// A frame laid out ahead (its name, type and function context known), its
// caller's base, the context's saved values and its caller's position
// (`near`'s unless given) filled in now. The caller has found room for it
// (ctop below climit).
[[gnu::always_inline]] inline void push_laid(const Frame& laid, Node saved, const Cell& at = position) {
    Frame* f = ctop++;
    *f = laid;
    f->base = index_of(arguments);
    f->saved_values = saved;
    set_caller(f, at);
    arguments = top;
}
// The same for a native's frame, which saves no values.
[[gnu::always_inline]] inline void push_laid_native(const Frame& laid) {
    Frame* f = ctop++;
    *f = laid;
    f->base = index_of(arguments);
    set_caller(f, position);
    arguments = top;
}
inline void mark(const Cell* name, uint32_t header) { push_frame(name, header, 0, 0); }
inline void mark_native(const Cell* name) { mark(name, FRAME_NATIVE); }
inline void mark_try(const Cell* name) { mark(name, FRAME_TRY); }
inline void mark_try_all(const Cell* name) { mark(name, FRAME_TRY_ALL); }
inline void mark_catch(const Cell* name) { mark(name, FRAME_CATCH); }
inline void mark_eval_block(const Cell* name) { mark(name, FRAME_EVAL); }
inline void mark_loop(const Cell* name) { mark(name, FRAME_LOOP); }
inline void mark_interp_native(const Cell* name) { mark(name, FRAME_INTERP_NATIVE); }
// The values node of a function context's own context! cell.
inline Node context_values(Node fn_ctx) {
    return reinterpret_cast<const Cell*>(memory::buffer(fn_ctx)->offset_addr())->data2;
}
[[gnu::always_inline]] inline void set_context_values(Node fn_ctx, Node values) {
    reinterpret_cast<Cell*>(memory::buffer(fn_ctx)->offset_addr())->data2 = values;
}
inline void mark_func(const Cell* name, Node fn_ctx) {
    push_frame(name, FRAME_FUNCTION, fn_ctx, fn_ctx ? context_values(fn_ctx) : 0);
}
inline void mark_interp_func(const Cell* name, Node fn_ctx, uint32_t flags = 0) {
    push_frame(name, FRAME_INTERP_FUNC | flags, fn_ctx, fn_ctx ? context_values(fn_ctx) : 0);
}

// ---- Lazy frames -------------------------------------------------------------------
// The frame of a construct that the evaluator runs in place (`either`'s
// while its branch runs as a statement, an op's while its right operand is
// fetched, a paren's run as a statement) names the construct for `where`,
// the error's `stack` and its listings exactly as a frame of its own does,
// but its construct leaves the value stack as it is: its values go to the
// caller's result slot or above the top, so the frame keeps no base (the
// frame readers expand it: frame_base, base_of) and leaves by pop_lazy,
// which touches no stack cell. A non-local exit cuts it as any other frame.
[[gnu::always_inline]] inline Frame* push_lazy(const Cell* name, uint32_t type) {
    if (ctop >= climit) overflow();
    Frame* f = ctop++;
    f->header = type | FRAME_LAZY;
    f->symbol = name->symbol();
    f->name_ctx = name->ctx();
    return f;
}
[[gnu::always_inline]] inline void pop_lazy(Frame* f) { ctop = f; }
// Lazy frame f, the top one, becomes a frame of its own whose arguments
// start at `start` (an op whose entry is to be called on them).
inline void own_frame(Frame* f, Cell* start) {
    f->header &= ~FRAME_LAZY;
    f->base = index_of(arguments);
    f->fn_ctx = 0;
    f->saved_values = 0;
    set_caller(f, position);
    arguments = start;
}

[[gnu::always_inline]] inline void unwind() {
    Frame* f = --ctop;
    top = arguments + 1;
    arguments = bottom + f->base;
}
[[gnu::always_inline]] inline void unwind_func() {
    const Frame* f = ctop - 1;
    if (f->fn_ctx) set_context_values(f->fn_ctx, f->saved_values);  // the function's values as before the call
    unwind();
}
inline void unwind_last() {
    Cell* result = arguments;
    unwind();
    *arguments = *result;
}
void revert();
void drop_frame();

// Marks the top frame as the one `return` and `exit` land on, or not.
inline void set_return_flag(bool on) {
    Frame* f = ctop - 1;
    f->header = on ? f->header | FRAME_RETURN_TARGET : f->header & ~FRAME_RETURN_TARGET;
}

// Marks the nearest return-target frame (the function whose body runs the
// caller) as one that return and exit pass.
void pass_exits();

// Base (first argument cell) of a frame: word `base` of the first frame
// above it that keeps one (a lazy frame's construct runs in its caller's
// arguments), or the current arguments when none does.
Cell* frame_base(Frame* frame);
// A frame's `base` word, expanded for a lazy frame: its caller's arguments.
uint32_t base_of(Frame* frame);

// Collector: marks what every call frame refers to (name context, function
// context, the saved values block unless the values live on the stack).
void mark_frames();
// Collector: the live values of the value stack, then the frames; init
// registers it to run right after the stack buffers are marked.
void mark_roots();


// ---- Depth of the machine stack ---------------------------------------------------

// Lowest address a deeply nested evaluation may reach before it raises
// internal stack-overflow (the machine stack's limit plus a safety margin
// for building and throwing the error).
extern uintptr_t machine_limit;
[[noreturn]] void machine_overflow();
// Whether the machine stack is nearly used up (within `margin` bytes more of
// its limit).
[[gnu::always_inline]] inline bool machine_full(uintptr_t margin = 0) {
    volatile char probe = 0;
    return reinterpret_cast<uintptr_t>(&probe) < machine_limit + margin;
}
// Raises stack-overflow when it is.
[[gnu::always_inline]] inline void check_depth() {
    if (machine_full()) machine_overflow();
}

// ---- Unrolling and non-local exits ------------------------------------------------

// Pops frames down to the nearest frame of `type` (a FRAME_TRY_ALL frame or
// the bottom frame stops every unrolling), restoring the function contexts
// of the popped function frames. With keep the found frame stays current;
// without, it stays on the call stack as the top frame with the value-stack
// base set to its caller's. Answers the found frame (null: no frames).
Frame* unroll(uint32_t type, bool keep);

// The error path of `fire`: fills the error's `where` and `stack`, unrolls to
// the nearest try frame, pops it, pushes the error at the old stack top and
// throws the exception. With no guard at all the stacks end at their bottom
// and the exception reaches the C++ caller (the top-level guard prints it
// and exits with status 254).
[[noreturn]] void throw_error(ErrorThrown& e);
// throw_error's work but the throw, which its caller makes: an exception
// thrown one C++ frame nearer its catcher is cheaper to unwind. Answers
// whether the frame it unrolled to takes errors as codes.
bool ready_error(ErrorThrown& e);
// The error that travels as Unwind::error, kept by `raise`.
const ErrorThrown& error_in_flight();
void set_error_in_flight(const ErrorThrown& e);
// Leaves C++ code that called the evaluator and cannot return the code it
// answered: Unwind::error as the error in flight, any other exit as an
// UnwindThrown.
[[noreturn]] void throw_unwind(Unwind code);
// break (with_value: /return given; its value is the first argument of the
// current call) and continue: the nearest loop frame becomes current with
// its result slot set, and the code to return is answered. A try/all frame
// met first, or no loop at all, raises throw break or continue.
[[nodiscard]] Unwind throw_break(bool with_value, bool cont);
// return (with_value) and exit: the same for the nearest return-target
// frame; Unwind::ret or Unwind::exit. from_top: the top frame is a candidate.
[[nodiscard]] Unwind throw_return(bool with_value, bool from_top);
// The landing of throw_return from the top frame with the value, for the
// evaluator's own `return`: false, and nothing done, when it would raise.
[[nodiscard]] bool return_to(const Cell* value);
// throw: the nearest catch frame becomes current with the thrown value and
// the name (the current call's first two argument cells) pushed on it.
[[nodiscard]] Unwind throw_value(Unwind code);
// A jump that a trap frame stopped, taken up again from the current frame
// as that kind of jump (break, continue, return, exit, throw) would go on:
// value is the result it carries, name the thrown name.
[[nodiscard]] Unwind resume_jump(Unwind code, const Cell* value, const Cell* name);
// The same for a throw of `value` named `name` taken where the evaluation
// stands, between expressions (the top frame is a candidate).
[[nodiscard]] Unwind throw_named(const Cell* value, const Cell* name);
// Whether such a throw lands somewhere (a catch, or a try/all that makes it
// an error) rather than at the bottom of the stack.
bool throw_taken();

// ---- Call trace -------------------------------------------------------------------

// The word that names the frame, bound to its name context.
Cell* name_word(const Frame* f, Cell* out);
// The name of the innermost named frame (from error_ctop when set), a word
// bound to the frame's name context; <not-found> when there is none.
Cell* get_caller(Cell* out);
// Appends, from the top frame but the `skip` newest ones down to the second
// one, each named frame's word and its base (value-stack index) as integer!.
void collect_calls(Cell* block, uint32_t skip);
// Appends the names of the frames from the bottom up to frame `end`
// (exclusive, counted from the bottom): all named ones when level > 1, else
// those whose name holds a function!.
void trace_to_block(int32_t level, Cell* block, int32_t end);
// The same names in a new block of their number, made in `out`.
Cell* make_trace_block(int32_t level, int32_t end, Cell* out);
// The same names formed into the string, each followed by a space; answers
// the remaining limit.
int32_t form_trace(int32_t level, int32_t end, Cell* buffer, int32_t limit);
// The user's call that library code (SERIES_UNTRACED) runs under: the name
// of the lowest frame pushed at the innermost position in the user's own
// code (the function or native the user called, not a callback it made),
// in `where`, and that position in `near`. False when no frame stands on
// the user's code.
bool user_call(Cell* where, Cell* near);

}  // namespace stack
