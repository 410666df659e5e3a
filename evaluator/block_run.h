// A block's run and a function body's: by the block's compiled form when it
// has one, else by the walker; and the tracing state kept around a body.
#pragma once

#include "evaluator/compiled.h"

namespace interpreter {

// Whether a block is the library's own code, whose steps a trace hides.
[[gnu::always_inline]] inline bool untraced_code(const Cell* block) {
    return series_of(block)->flags & SERIES_UNTRACED;
}

// Tracing state saved around a function body, which is hidden or shown by
// its own code, not by its caller's. A [trace] body is traced even while
// tracing is off (not inside the callback itself). A body that switched
// tracing on or off (`trace true`/`trace false`) leaves that choice in force.
struct TraceScope {
    bool saved;
    uint32_t switches;
    HiddenScope hidden;
    TraceScope(const Cell* fn, const Cell* body)
        : saved(tracing),
          switches(trace_switches),
          hidden((fn->header & function::FLAG_NO_TRACE) || untraced_code(body)) {
        if ((fn->header & function::FLAG_TRACE) && !in_trace_callback) set_tracing(trace_installed());
    }
    ~TraceScope() { set_tracing(switches == trace_switches ? saved : trace_enabled); }
};

// `near`'s position kept aside while a block runs, as two words: copied
// whole, not field by field.
struct SavedPosition {
    uint64_t low, high;
    [[gnu::always_inline]] SavedPosition() {
        std::memcpy(&low, &position, 8);
        std::memcpy(&high, reinterpret_cast<const char*>(&position) + 8, 8);
    }
    [[gnu::always_inline]] void restore() const {
        std::memcpy(&position, &low, 8);
        std::memcpy(reinterpret_cast<char*>(&position) + 8, &high, 8);
    }
};

// ---- The statement loop ------------------------------------------------------------
// A block's statements run in the current frame from *end, its head: each
// value replaces the last in the result slot and the stack is cut back
// between them, `near` (position) stands on each, and a non-local exit
// thrown as UnwindThrown by C++ code that called back is taken back as its
// code. `step(p, &next, &done)` runs the statement at p, leaving where it
// ended and whether the block ends there (the walker's, or the compiled
// form's from what was read). The first step stands apart from the loop: a
// block of one statement runs without it, and the compiler knows the first
// step's state. With `restores` false `near` is left on the block: a loop
// body whose loop keeps its caller's position itself (Repeated).
template <bool restores = true, class Step>
[[gnu::always_inline]] inline Unwind run_statements(const Cell* code, uint32_t* end, Step&& step) {
    uint32_t& p = *end;
    SavedPosition saved;
    position = *code;
    Unwind u;
    try {
        bool done = false;
        u = step(p, &p, &done);
        while (u == Unwind::none && !done) {
            stack::reset();
            position.data1 = p;
            u = step(p, &p, &done);
        }
    } catch (const UnwindThrown& thrown) {
        u = thrown.code;
    }
    if constexpr (restores) saved.restore();
    return u;
}

// The walker's statement at p: one that starts with a set-word, untraced,
// is set without entering eval_expression.
ZEM_SHARED_PIECE Unwind walk_statement(const Cell* code, uint32_t p, uint32_t* next, bool* done) {
    Unwind u = !tracing && at(code, p).type() == TYPE_SET_WORD ? set_statement(code, p, next)
                                                                 : eval_expression(code, p, false, false, false, next);
    *done = *next >= tail_of(code);
    return u;
}

// The walker's run of a block's statements from *end, its head; unset
// for an empty block.
[[gnu::always_inline]] inline Unwind walk_expressions(const Cell* code, uint32_t* end) {
    if (sys::interrupt_pending) [[unlikely]] {
        if (Unwind u = take_interrupt(); u != Unwind::none) return u;
    }
    if (*end >= tail_of(code)) {
        *stack::arguments = unset_cell();
        stack::top = stack::arguments + 1;
        return Unwind::none;
    }
    return run_statements(code, end, [code](uint32_t p, uint32_t* next, bool* done) ZEM_PIECE_LAMBDA {
        return walk_statement(code, p, next, done);
    });
}

// The block's compiled code when it is to run from it (compilation on,
// tracing off): the one its call `site` keeps for a function's body, else
// the one looked up.
[[gnu::always_inline]] inline compiled::Code* code_for(const Cell* code, compiled::CallSite* site) {
    if (compile_mode == Compile::off || tracing) return nullptr;
    return site ? compiled::body_code(*site, code) : compiled::lookup(code);
}

// With `here`, a compiled block runs in the caller's frame (a function's
// body called from compiled code saves a call so); such a body finds its
// code from the call `site`; only the compiled runner's own file runs so.
// With `known`, the block is the body its call `site` calls, compiled code
// calling it untraced (so compilation is on and tracing off).
template <bool here = false, bool known = false>
[[gnu::always_inline]] inline Unwind run_expressions(const Cell* block, uint32_t* end,
                                                     compiled::CallSite* site = nullptr) {
    Cell code = *block;
    *end = code.head();
    // A block's code holds statements: it is not empty.
    if (compiled::Code* c = known ? compiled::body_code(*site, &code) : code_for(&code, site)) {
        if constexpr (here) return compiled::run_code_here<known>(*c, &code, end);
        else return compiled::run_code(*c, &code, end);
    }
    return walk_expressions(&code, end);
}

// With `known` (a call of compiled code whose callee, not traced, was read
// with it: see known_call), tracing is off and the frame is a return
// target already, its context redirected to its arguments.
// Its value is then given in *value, the frame's first cell left as it was
// (leave_function's job done: only the frame is left to unwind).
template <bool here = false, bool known = false>
[[gnu::always_inline]] inline Unwind run_body(const Cell* fn, const Cell* name, compiled::CallSite* site = nullptr,
                                              Cell* value = nullptr) {
    if constexpr (!known) {
        context::set_stack_values(fn->ctx(), stack::arguments);
        stack::set_return_flag(true);
    }
    // A return or exit that passed this call (see stack::pass_exits) has
    // landed below its frame: it goes on.
    const stack::Frame* own = stack::ctop - 1;
    Cell body = known ? site->body_block : *function::more(fn, function::MORE_BODY);
    if (known || (!tracing && !(fn->header & function::FLAG_TRACE))) {
        // The body's values go to a slot above the arguments and locals, not
        // to a frame of its own: a frame pushed by the body keeps that slot
        // as its base, so a `return` landing on this call leaves its value
        // there too.
        Cell* result = stack::arguments;
        stack::arguments = stack::top;
        uint32_t end;
        uint32_t switches = trace_switches;
        Unwind u = run_expressions<here, known>(&body, &end, site);
        // `trace true` ran in this untraced body: tracing resumes after it.
        if (switches != trace_switches) set_tracing(trace_enabled);
        if (u != Unwind::none && ((u != Unwind::ret && u != Unwind::exit) || stack::ctop - 1 != own)) return u;
        if constexpr (known) {
            *value = *stack::arguments;
            stack::arguments = result;
            return Unwind::none;
        }
        *result = *stack::arguments;
        stack::arguments = result;
        stack::top = result + 1;
        return Unwind::none;
    }
    // A call its caller did not report (made by hidden library code, by the
    // runtime, or untraced before a [trace] body) is reported with its body.
    bool unseen = !tracing || trace_hidden;
    TraceScope scope(fn, &body);
    bool announced = unseen && tracing && !trace_hidden;
    if (announced) fire_event(event::call, nullptr, -1, fn, name);
    if (tracing) fire_event(event::prolog, &body, 0, fn, name);
    Unwind u = eval(&body, true);
    if (tracing) fire_event(event::epilog, &body, 0, fn, name);
    if ((u == Unwind::ret || u == Unwind::exit) && stack::ctop - 1 == own) u = Unwind::none;
    if (announced && u == Unwind::none && tracing) fire_event(event::return_, nullptr, -1, stack::arguments, name);
    return u;
}

// ---- The paren rule ----------------------------------------------------------------
// A paren's statements run under a frame named `body` (in no stack line and
// no `where`), which holds their value until it goes where the paren's goes:
// pushed at start with keep, else to the result slot. Traced, the paren's
// block has a frame and enter/exit events of its own. A paren that can
// raise nothing its frame would name (one simple expression for the walker,
// one statement for the compiled form) is evaluated without that frame.

// Runs `run` (the paren's statements from where they stand) under the
// paren's frame. A paren that is a statement (its value goes to the result
// slot), untraced, runs its statements there, as statements of its
// caller, under a lazy frame (stack.h).
template <class Run>
[[gnu::always_inline]] inline Unwind under_paren_frame(bool keep, Cell* start, const Run& run) {
    if (!keep && !tracing) {
        stack::Frame* f = stack::push_lazy(&words::body, stack::FRAME_NATIVE);
        Unwind u = run();
        if (u != Unwind::none) return u;
        stack::pop_lazy(f);
        stack::top = stack::arguments + 1;
        return Unwind::none;
    }
    stack::mark_native(&words::body);
    Unwind u = run();
    if (u != Unwind::none) return u;
    Cell r = *stack::arguments;
    stack::unwind();
    finish(start, r, keep);
    return Unwind::none;
}

// A whole paren under its frame; `run(end)` runs its statements untraced
// (the walker's or the compiled form's run of its block).
template <class Run>
[[gnu::always_inline]] inline Unwind eval_paren(const Cell* paren, bool keep, Cell* start, const Run& run) {
    return under_paren_frame(keep, start, [&]() ZEM_PIECE_LAMBDA {
        uint32_t end;
        return tracing ? eval(paren, true) : run(&end);
    });
}

}  // namespace interpreter
