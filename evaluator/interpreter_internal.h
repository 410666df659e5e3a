// The evaluator's shared internals: code access, cell helpers, the verified
// specs and the functions one part of the evaluator calls in another.
#pragma once

#include <cstdint>
#include <cstring>

#include "model/actions.h"
#include "model/block_storage.h"
#include "model/callable_cells.h"
#include "model/context.h"
#include "model/datatype_registry.h"
#include "model/error_object.h"
#include "model/errors.h"
#include "evaluator/interpreter.h"
#include "model/native_table.h"
#include "model/symbol.h"
#include "model/typeset_bits.h"
#include "model/word_storage.h"
#include "model/words.h"
#include "runtime/collector.h"
#include "runtime/sys.h"
#include "runtime/typesets.h"

// Under the address sanitizer every local of an inlined function keeps a
// guarded slot of its own, which would make the evaluator's recursion
// frames several times larger: the larger pieces stay apart there (a
// function of a header, a lambda, a function of one file).
#if defined(__SANITIZE_ADDRESS__)
#define ZEM_SHARED_PIECE [[gnu::noinline]] inline
#define ZEM_PIECE_LAMBDA __attribute__((noinline))
#define ZEM_PIECE [[gnu::noinline]]
#else
#define ZEM_SHARED_PIECE [[gnu::always_inline]] inline
#define ZEM_PIECE_LAMBDA __attribute__((always_inline))
#define ZEM_PIECE [[gnu::always_inline]] inline
#endif

namespace interpreter {

// ---- Code access ---------------------------------------------------------------------
// Code blocks may move at any allocation: cells are copied out by index.
// Every block, paren and path here is a series of 16-byte cells, so its
// length is a shift of its byte length.

inline Cell* cells_of(const Cell* blk) { return reinterpret_cast<Cell*>(series_of(blk)->offset_addr()); }
inline uint32_t cell_count(const SeriesBuffer* s) { return s->cells(); }
inline uint32_t tail_of(const Cell* blk) { return cell_count(series_of(blk)); }
inline Cell at(const Cell* blk, uint32_t i) { return cells_of(blk)[i]; }
// Copies cell i of the block to out when it is before the tail: one lookup
// of the buffer for the check and the read.
inline bool fetch_at(const Cell* blk, uint32_t i, Cell* out) {
    SeriesBuffer* s = series_of(blk);
    if (i >= cell_count(s)) return false;
    *out = reinterpret_cast<const Cell*>(s->offset_addr())[i];
    return true;
}

// The callables a word or a path calls when it meets one (an op! is not
// called).
constexpr typesets::Mask CALLED = typesets::of({TYPE_NATIVE, TYPE_ACTION, TYPE_FUNCTION, TYPE_ROUTINE});

// Leaves r as the expression's value: pushed at `start` with keep,
// otherwise in the current result slot.
[[gnu::always_inline]] inline void finish(Cell* start, const Cell& r, bool keep) {
    if (keep) {
        *start = r;
        stack::top = start + 1;
    } else {
        stack::set_last_keep(&r);
    }
}

[[gnu::always_inline]] inline void put(const Cell& v, bool keep) {
    if (keep) stack::push(&v);
    else stack::set_last_keep(&v);
}

// Whether a native is `if`, `unless` or `either` (entry ids 1 to 3), which
// the evaluator runs in place.
inline bool conditional_q(const Cell& native) { return native.data1 - native_id::if_ <= native_id::either - native_id::if_; }

// Whether the op's argument list takes integer! and float! (integer! for the bitwise
// ops) for both arguments (a native or action made again from the same entry
// may take fewer types),
// with no refinement. Remembered per op and entry for the collection cycle
// it was found in: the next may free or move the more node it is known by.
struct Verified {
    Node more = 0;  // never 0 while remembered
    uint32_t cycles = ~0u;  // collector::cycles when found
    // Whether it still speaks of the callable fn (the same more node, in
    // the same cycle).
    bool of(const Cell& fn) const { return more == fn.data3 && cycles == collector::cycles; }
};

// What a verification found, kept unless a collection ran while it looked
// (the more node it names may have moved or gone).
template <class Known>
inline void remember(Known& slot, const Known& found, uint32_t cycles_before) {
    if (found.more != 0 && collector::cycles == cycles_before) {
        slot = found;
        slot.cycles = cycles_before;
    }
}

// ---- Across the evaluator's files ---------------------------------------------------

// The walker (interpreter.cpp).
// A statement of a block that starts with a set-word, untraced: set as the
// set-word case of eval_expression sets it, without entering that.
Unwind set_statement(const Cell* code, uint32_t p, uint32_t* next);
// The infix ops after a value kept at start.
Unwind ops_after(const Cell* code, uint32_t p, Cell* start, uint32_t* next);
// The walker's end of an expression (the ops after it, the `expr` event),
// out of line: the compiled code's recursion frames stay small.
Unwind walk_ops(const Cell* code, uint32_t p, bool no_infix, bool keep, Cell* start, uint32_t* next);

// The call protocol (call_protocol.cpp).
// A call named by a word of the code (eval_call without a path, mode or
// infix left operand).
Unwind eval_word_call(const Cell* callable, const Cell* code, uint32_t p, bool keep, const Cell* name, uint32_t* next);
// The k-th argument word (word, lit-word, get-word, refinement) of this argument list.
Cell argument_word(const Cell* fn, uint32_t k);
[[noreturn]] void expect_arg(const Cell* name, const Cell* fn, uint32_t k, const Cell* value);
// The same raised as a code (see `raise`).
[[nodiscard]] Unwind refuse_arg(const Cell* name, const Cell* fn, uint32_t k, const Cell* value);

// Control (control.cpp).
Unwind eval_conditional(const Cell* callable, const Cell* code, uint32_t p, bool keep, const Cell* name_in,
                        uint32_t* next);
Unwind eval_return(const Cell* callable, const Cell* code, uint32_t p, bool keep, const Cell* name, uint32_t* next);

// Tracing (tracing.cpp): the callback's cell in the root block.
extern uint32_t callback_index;

}  // namespace interpreter
