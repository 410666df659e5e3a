// The call protocol's shared part: the call shape, fetching an argument,
// calling a native's entry, an op's call and a function's frame.
#pragma once

#include <new>
#include <stdexcept>

#include "evaluator/cell_reader.h"

namespace interpreter {

// ---- The call shape ------------------------------------------------------------------
// How a callable's calls are laid out, built once from its argument list
// (argument_cache) into a block kept in cell 1 of its more block, and read
// only through CallShape. A fixed layout of cells that hold no handles:
//   cell 0   integer!: data1 the arguments before any refinement, data2
//            every argument, data3 the locals (1 + the words after /local,
//            0 without: function::init_locals' count)
//   cell 1   integer!: data1 the refinements, data2 the return: entries
//   then per argument, in argument-list order, a typeset! of the datatypes it takes,
//            its kind in header bits 20-21;
//   per refinement an integer!: data1 its canonical symbol, data2 its
//            symbol as written, data3 its first argument;
//   per return: entry its typeset! (kind KIND_RETURN) and an integer!
//            (data1 the arguments, data2 the refinements before it).
// A refinement's arguments are those from its first to the next one's
// first; refinement r (from 0) is ordinal r + 1, and its word comes after
// first + r argument words. A function's frame holds the arguments before
// any refinement, then per refinement its flag and its arguments, then the
// locals; a native's or action's the arguments only, its refinements being
// positions (natives ignore locals).

constexpr uint32_t KIND_SHIFT = 20;
constexpr uint32_t KIND_NORMAL = 0, KIND_GET = 1, KIND_LIT = 2, KIND_RETURN = 3;

constexpr typesets::Mask NATIVE_LIKE = typesets::of({TYPE_NATIVE, TYPE_ACTION});

// The kind of an argument's typeset.
inline uint32_t arg_kind(const Cell& arg) { return (arg.header >> KIND_SHIFT) & 3; }

struct CallShape {
    static constexpr uint32_t HEAD = 2;
    // The shape block's cell of its first argument, its two head cells
    // before it: the collector pins a buffer that a C++ local points into,
    // so a CallShape held across a call stays valid.
    const Cell* first_arg;

    static CallShape of(const Cell* cells) { return CallShape{cells + HEAD}; }

    uint32_t normal() const { return first_arg[-2].data1; }
    uint32_t args() const { return first_arg[-2].data2; }
    uint32_t locals() const { return first_arg[-2].data3; }
    uint32_t refinements() const { return first_arg[-1].data1; }
    uint32_t returns() const { return first_arg[-1].data2; }
    // Arguments only: no refinement, no locals.
    bool plain() const { return refinements() == 0 && locals() == 0; }
    // Exactly `arity` arguments of the normal kind, nothing else.
    bool plain_normal(uint32_t arity) const {
        if (normal() != arity || !plain() || returns() != 0) return false;
        for (uint32_t i = 0; i < arity; ++i)
            if (arg_kind(arg(i)) != KIND_NORMAL) return false;
        return true;
    }

    // Argument i's typeset (its kind in the header).
    const Cell& arg(uint32_t i) const { return first_arg[i]; }

    const Cell& refinement_cell(uint32_t r) const { return first_arg[args() + r]; }
    uint32_t symbol(uint32_t r) const { return refinement_cell(r).data1; }  // canonical
    // The refinement a word's symbol names; refinements() when none.
    uint32_t refinement_of(uint32_t symbol) const {
        uint32_t s = symbol::resolve(symbol), r = 0;
        while (r < refinements() && this->symbol(r) != s) ++r;
        return r;
    }
    uint32_t first(uint32_t r) const { return refinement_cell(r).data3; }
    uint32_t count(uint32_t r) const { return (r + 1 < refinements() ? first(r + 1) : args()) - first(r); }
    // Its position among the argument words (argument_word's k).
    uint32_t word(uint32_t r) const { return first(r) + r; }
    // The refinement! value it is written as (for an error).
    Cell refinement_value(uint32_t r) const {
        return Cell{TYPE_REFINEMENT, 0, refinement_cell(r).data2, r + 1};
    }
    // Return entry j's typeset, and the arguments and refinements before it.
    const Cell& return_types(uint32_t j) const { return first_arg[args() + refinements() + 2 * j]; }
    const Cell& return_place(uint32_t j) const { return first_arg[args() + refinements() + 2 * j + 1]; }
};

inline Cell* cache_slot(const Cell* fn) {
    return in(NATIVE_LIKE, fn->type()) ? reinterpret_cast<Cell*>(memory::buffer(fn->data3)->offset_addr()) +
                                           native::MORE_CACHE
                                     : function::more(fn, function::MORE_CACHE);
}

// The shape built once per callable: kept out of line, away from the hot callers.
Cell build_cache(const Cell* fn);

inline Cell cache_of(const Cell* fn) {
    Cell c = *cache_slot(fn);
    return c.type() == TYPE_BLOCK ? c : build_cache(fn);
}

// The callable's shape, built when it has none yet (which may collect).
inline CallShape shape_of(const Cell* fn) {
    Cell c = cache_of(fn);
    return CallShape::of(cells_of(&c));
}

struct Call {
    const Cell* fn;
    const Cell* code;
    const Cell* name;
    uint32_t* p;
    bool infix;
    bool one_value;  // each argument is the one value at its position
    bool fill_none;  // refinements follow in the code: arguments past its end are none where they take none
};

// Fetches one argument onto the stack top and, with `check`, checks it by its
// typeset in the shape. Inlined in the argument loop of every call: a call
// per argument costs more than the fetch itself.
template <bool check = true>
[[gnu::always_inline]] inline Unwind fetch_arg(const Call& call, const Cell& entry, uint32_t k) {
    uint32_t kind = arg_kind(entry);
    uint32_t& p = *call.p;
    if (p >= tail_of(call.code)) {
        // apply's block ran out: none where the argument takes none, else
        // what a call that ran out of code gives (unset or no-arg).
        if (call.fill_none && typeset::has_q(&entry, TYPE_NONE)) {
            Cell n = none_cell();
            stack::push(&n);
            return Unwind::none;
        }
        if (kind == KIND_LIT && typeset::has_q(&entry, TYPE_UNSET)) {
            Cell u = unset_cell();
            stack::push(&u);
            return Unwind::none;
        }
        Cell n = *call.name, w = argument_word(call.fn, k);
        return raise(err::NO_ARG, &n, &w);
    }
    switch (kind) {
        case KIND_GET: {
            Cell v = at(call.code, p++);
            stack::push(&v);
            break;
        }
        case KIND_LIT: {
            Cell v = at(call.code, p);
            if (v.type() == TYPE_PAREN) {
                Unwind u = eval_expression(call.code, p, true, true, false, &p);
                if (u != Unwind::none) return u;
            } else if (v.type() == TYPE_GET_WORD) {
                ++p;
                Cell x = *context::get(&v);
                stack::push(&x);
            } else if (v.type() == TYPE_GET_PATH) {
                ++p;
                Unwind u = eval_path(&v, call.code, p, false, true, true, nullptr, &p);
                if (u != Unwind::none) return u;
            } else {
                ++p;
                stack::push(&v);
            }
            break;
        }
        default: {
            if (call.one_value) {
                Cell v = at(call.code, p++);
                if (v.type() == TYPE_WORD || v.type() == TYPE_GET_WORD) v = *context::get(&v);
                stack::push(&v);
                break;
            }
            // A simple argument is pushed as the evaluation would push it:
            // a lone value (a literal or a plain word that no op follows),
            // or a simple expression of such values and ops.
            Cell v;
            uint32_t end = p + 1;
            if (!tracing) {
                SeriesBuffer* s = series_of(call.code);
                const Cell* cells = reinterpret_cast<const Cell*>(s->offset_addr());
                uint32_t n = cell_count(s);
                if (call.infix ? simple_cell(cells[p], &v) : simple_at(cells, n, p, &v, &end)) {
                    p = end;
                    stack::push(&v);
                    break;
                }
                // A call named by a word (`f x`, `length? s`) is made as
                // eval_expression makes it, without entering that.
                const Cell* f = cells[p].type() == TYPE_WORD ? context::peek(&cells[p], cells[p].ctx()) : nullptr;
                if (f && in(CALLED, f->type()) && !(f->type() == TYPE_NATIVE && conditional_q(*f))) {
                    Cell fn = *f, name = cells[p];
                    Cell* start = stack::top;
                    Unwind u = eval_word_call(&fn, call.code, p + 1, true, &name, &p);
                    if (u == Unwind::none && !call.infix) u = ops_after(call.code, p, start, &p);
                    if (u != Unwind::none) return u;
                    break;
                }
            }
            Unwind u = eval_expression(call.code, p, call.infix, true, false, &p);
            if (u != Unwind::none) return u;
        }
    }
    if constexpr (check) {
        Cell* v = stack::top - 1;
        if (!typeset::has_q(&entry, v->type())) return refuse_arg(call.name, call.fn, k, v);
    }
    return Unwind::none;
}

// Runs the C++ code of a native or routine: a non-local exit thrown inside
// it comes back as its code, so does an error raised for a `try` that takes
// errors as a code (the stacks are already cut back to it), and a C++
// container of it that could not grow fails as a series does (`try` cuts
// the stacks back from this frame).
template <class Body>
[[gnu::always_inline]] inline Unwind run_native_code(const Body& body) {
    try {
        return body();
    } catch (const UnwindThrown& u) {
        return u.code;
    } catch (const ErrorThrown& e) {
        if (!e.as_code) throw;
        stack::set_error_in_flight(e);
        return Unwind::error;
    } catch (const std::bad_alloc&) {
        fire(err::NO_MEMORY);
    } catch (const std::length_error&) {
        fire(err::NO_MEMORY);
    }
}

inline void trace_call(const Call& call) {
    if (tracing) fire_event(event::call, call.code, static_cast<int32_t>(*call.p), call.fn, call.name);
}

// Calls the entry point of a native or action whose arguments are in the
// current frame, with its refinement positions: the entry already looked
// up (a compiled call site keeps it).
[[gnu::always_inline]] inline Unwind run_entry(NativeEntry entry, const int32_t* refs) {
    if (!entry) fire(err::NOT_DONE);
    return run_native_code([&]() __attribute__((always_inline)) { return entry(false, refs); });
}
// The same, its call event fired first.
[[gnu::always_inline]] inline Unwind call_entry(const Call& call, NativeEntry entry, const int32_t* refs) {
    trace_call(call);
    return run_entry(entry, refs);
}

// The same, looking the entry up; a function's call only has its event
// here (its body runs in the caller).
[[gnu::always_inline]] inline Unwind call_native(const Call& call, const int32_t* refs) {
    if (in(NATIVE_LIKE, call.fn->type())) return call_entry(call, native::entry_of(call.fn), refs);
    trace_call(call);
    return Unwind::none;
}

// The call of a library op (fast_op_of f) whose left operand, a number
// the op takes, is at start (the stack's top) and whose right operand needs
// evaluating: laid out as eval_call lays it out (frame, right operand
// fetched above the left and checked), then computed in place when it can
// be, else the op's entry is called. Untraced, the frame is a lazy one
// while the operand is fetched (its fetch pushes and writes nothing below
// the top), and becomes a frame of its own only for the entry's call.
// The right operand is fetched by `fetch` (fetch_arg's shape): the walker's
// fetch_arg, or a compiled block's (compiled_runner.cpp). With `checked`,
// the machine stack was checked in this very C++ frame already.
template <bool checked = false, class Fetch>
[[gnu::always_inline]] inline Unwind infix_op(const Cell& op, FastOp f, const Cell* word, const Cell* code, uint32_t p,
                                             bool keep, Cell* start, uint32_t* next, const Fetch& fetch) {
    if constexpr (!checked) stack::check_depth();
    Cell fn = native::op_callee(op);
    Cell name = *word;
    bool lazy = !tracing;
    stack::Frame* frame = lazy ? stack::push_lazy(&name, stack::FRAME_INTERP_NATIVE)
                               : (stack::mark_interp_native(&name), nullptr);
    ++stack::top;  // the left operand is the first argument
    Call call{&fn, code, &name, &p, true, false, false};
    Unwind u = fetch(call);
    if (u != Unwind::none) return u;
    Cell r;
    if (tracing || !compute(f, start[0], start[1], &r)) {
        if (lazy) stack::own_frame(frame, start);
        // What the op's entry would raise first, raised here as a code.
        if (ErrorId id; !tracing && raises(f, start[0], start[1], &id)) [[unlikely]]
            return raise(id);
        u = call_native(call, NO_REFINEMENTS);
        if (u != Unwind::none) return u;
        r = *stack::arguments;
        stack::unwind();
    } else if (lazy) {
        stack::pop_lazy(frame);
    } else {
        stack::unwind();
    }
    if (tracing) fire_event(event::return_, code, static_cast<int32_t>(p), &r, &name);
    finish(start, r, keep);
    *next = p;
    return Unwind::none;
}

// The typeset of an op's right operand.
inline Cell right_entry(const Cell* op) { return shape_of(op).arg(1); }

// ---- The call protocol of a function --------------------------------------------------
// Every call of a function lays out the same frame, whoever makes it: the
// callee's cell, then a frame named by the call's word that saves the
// function context's values (enter_function), the arguments and the locals
// above it. run_body redirects the context to those cells, makes the frame
// the target of `return` and runs the body in it; leave_function takes the
// result and gives the context its values back. The walker, the compiled
// form and the callbacks (call_with) all call so.

// A compiled call of simple arguments lays the same frame out from its
// call site (compiled_runner.cpp's known_call).
[[gnu::always_inline]] inline void enter_function(Cell* start, const Cell& fn, const Cell* name) {
    stack::top = start;
    stack::push(&fn);
    stack::mark_interp_func(name, fn.ctx());
}

[[gnu::always_inline]] inline Cell leave_function() {
    Cell r = *stack::arguments;
    stack::unwind_func();
    return r;
}

}  // namespace interpreter
