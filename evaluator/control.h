// Control's shared part: the one rule of if/unless/either, the verified
// specs of the conditionals and of `return`, and a simple branch's value.
#pragma once

#include "evaluator/cell_reader.h"

namespace interpreter {

// choose_branch, in line for the evaluator's own conditionals: the one
// place where the three choose. A `simple` condition (a plain value read
// in place) is never unset.
template <bool simple = false>
[[gnu::always_inline]] inline uint32_t branch_of(uint32_t id, const Cell* condition) {
    if (!simple && id == native_id::either && condition->type() == TYPE_UNSET) fire(err::NO_RETURN);
    uint32_t chosen = truthy(condition) != (id == native_id::unless);
    return chosen ? 1 : id == native_id::either ? 2 : 0;
}

// Whether the native's argument list is the plain one that `if`, `unless` and
// `either` are made with: `arity` arguments, none of them a get-word or
// lit-word, no refinement. Remembered per entry as verified[] is.
// `condition` is the set of types its condition takes, or 0 when a branch
// argument refuses a block.
struct VerifiedConditional : Verified {
    uint64_t condition = 0;
};

// The datatypes (below 64) an argument's typeset (CallShape::arg) takes.
uint64_t types_of(const Cell& typeset);
extern VerifiedConditional verified_conditional[native_id::either + 1];
bool verify_conditional(const Cell& fn, uint32_t arity);

// Whether the native's argument list is the plain one `return` is made with (one
// argument taking any value), as verified_conditional is remembered.
extern VerifiedConditional verified_return;
bool verify_return(const Cell& fn);

// The branch of one simple expression (such as `[n]`), which raises
// nothing: its value, taken without walking the block.
[[gnu::always_inline]] inline bool simple_branch(const Cell& branch, Cell* out) {
    SeriesBuffer* s = series_of(&branch);
    uint32_t end, n = cell_count(s);
    return n > branch.head() && ((n - branch.head()) & 1) &&
           simple_at(reinterpret_cast<const Cell*>(s->offset_addr()), n, branch.head(), out, &end) && end == n;
}

// Pushes the frame of a conditional, its arguments to follow.
void open_conditional(const Cell& fn_in, const Cell* name_in);

// A conditional that is a statement (its value goes to the result slot),
// untraced, whose condition and branches are the arguments as fetching them
// would make them: `run` runs the chosen branch as statements of its own
// caller, in the result slot, under a lazy frame named by the
// conditional's word, which names it for `where` and the error's `stack`
// as its frame of its own does (stack.h). With `checked`, the machine
// stack was checked in this very C++ frame already.
template <bool checked = false, class Run>
[[gnu::always_inline]] inline Unwind branch_statement(const Cell* name, const Run& run) {
    if constexpr (!checked) stack::check_depth();
    stack::Frame* f = stack::push_lazy(name, stack::FRAME_INTERP_NATIVE);
    Unwind u = run();
    if (u != Unwind::none) return u;
    stack::pop_lazy(f);
    stack::top = stack::arguments + 1;
    return Unwind::none;
}

// `return` of the simple value v, the native verified: lands it on its
// function as the native's call would; false when its argument list refuses its
// type or the landing would raise (the general call then raises). The
// walker and the compiled form both return through it.
[[gnu::always_inline]] inline bool return_simple(const Cell& v) {
    uint32_t t = v.type();
    return t < 64 && ((verified_return.condition >> t) & 1) && stack::return_to(&v);
}

}  // namespace interpreter
