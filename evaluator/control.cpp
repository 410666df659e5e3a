// Control: `if`, `unless`, `either` and `return` as the walker runs them in place.
#include "evaluator/block_run.h"
#include "evaluator/control.h"

namespace interpreter {

VerifiedConditional verified_conditional[native_id::either + 1];
VerifiedConditional verified_return;

// The datatypes (below 64) an argument's typeset takes.
uint64_t types_of(const Cell& typeset) {
    uint64_t types = 0;
    for (uint32_t t = 0; t < 64; ++t)
        if (typeset::has_q(&typeset, t)) types |= uint64_t{1} << t;
    return types;
}

[[gnu::noinline]] bool verify_conditional(const Cell& fn, uint32_t arity) {
    uint32_t cycles = collector::cycles;
    CallShape shape = shape_of(&fn);
    if (!shape.plain_normal(arity)) return false;
    uint64_t condition = types_of(shape.arg(0));
    for (uint32_t i = 1; i < arity; ++i)
        if (!typeset::has_q(&shape.arg(i), TYPE_BLOCK)) condition = 0;
    remember(verified_conditional[fn.data1], VerifiedConditional{{fn.data3}, condition}, cycles);
    return true;
}

// Pushes the frame of a conditional, its arguments to follow.
[[gnu::noinline]] void open_conditional(const Cell& fn_in, const Cell* name_in) {
    stack::check_depth();
    Cell fn = fn_in, name = *name_in;
    stack::push(&fn);
    stack::mark_interp_native(&name);
}
// Pushes the frame of a conditional and fetches its arguments as for any
// call. Out of line: the evaluator recurses through eval_conditional, whose
// frame stays small so.
[[gnu::noinline]] Unwind conditional_frame(const Cell& fn_in, const Cell* code, const Cell* name_in, uint32_t arity,
                                           uint32_t* p) {
    open_conditional(fn_in, name_in);
    Cell fn = fn_in, name = *name_in;
    Call call{&fn, code, &name, p, false, false, false};
    CallShape shape = shape_of(&fn);  // pinned while held, as in eval_arguments
    for (uint32_t k = 0; k < arity; ++k) {
        Unwind u = fetch_arg(call, shape.arg(k), k);
        if (u != Unwind::none) return u;
    }
    return Unwind::none;
}

// `if`, `unless` and `either` (native entry id 1 to 3) run here rather than
// through their entries: the same frame, the arguments fetched and checked
// as for any call, and the chosen branch run in that frame, so values,
// errors and the stack line are those of the call. A native made again
// from one of their entries with another argument list takes the general call.
Unwind eval_conditional(const Cell* callable, const Cell* code, uint32_t p, bool keep, const Cell* name_in,
                        uint32_t* next) {
    Cell fn = *callable;
    uint32_t id = fn.data1, arity = id == native_id::either ? 3 : 2;
    const VerifiedConditional& known = verified_conditional[id];
    if (!known.of(fn) &&
        !verify_conditional(fn, arity))
        return eval_word_call(&fn, code, p, keep, name_in, next);
    Cell* start = stack::top;
    // The common shape `either n < 2 [n] [...]`: a simple condition and
    // literal blocks that no op follows are the arguments as fetching them
    // would make them. A chosen branch that is simple, or none chosen,
    // needs no frame: nothing there can raise.
    bool fetched = false, run = false;
    Cell branch;  // the branch to run in the frame, when `run`
    if (known.condition) {
        SeriesBuffer* s = series_of(code);
        const Cell* cells = reinterpret_cast<const Cell*>(s->offset_addr());
        uint32_t n = cell_count(s), q;
        Cell condition, op;
        if (simple_run<0>(cells, n, p, &condition, &q) && q + arity - 1 <= n && cells[q].type() == TYPE_BLOCK &&
            (arity == 2 || cells[q + 1].type() == TYPE_BLOCK) && ((known.condition >> condition.type()) & 1) &&
            !(q + arity - 1 < n && op_of(cells[q + arity - 1], &op))) {
            uint32_t b = branch_of<true>(id, &condition);
            uint32_t after = q + arity - 1;
            Cell val;
            if (b == 0) {
                put(none_cell(), keep);
                *next = after;
                return Unwind::none;
            }
            branch = cells[q + b - 1];
            if (simple_branch(branch, &val)) {
                put(val, keep);
                *next = after;
                return Unwind::none;
            }
            if (!keep && !tracing) {
                Cell name = *name_in;
                Unwind u = branch_statement(&name, [&]() {
                    uint32_t end;
                    return run_expressions(&branch, &end);
                });
                if (u == Unwind::none) *next = after;
                return u;
            }
            open_conditional(fn, name_in);
            stack::push(&condition);
            for (uint32_t k = q; k < after; ++k) stack::push(&cells[k]);
            p = after;
            fetched = run = true;
        }
    }
    if (!fetched) {
        Unwind u = conditional_frame(fn, code, name_in, arity, &p);
        if (u != Unwind::none) return u;
        uint32_t b = branch_of(id, stack::arguments);
        Cell val = none_cell();
        if (b != 0) {
            branch = stack::arguments[b];
            run = !simple_branch(branch, &val);
        }
        if (!run) stack::set_last_keep(&val);
    }
    if (run) {
        uint32_t end;
        Unwind u = run_expressions(&branch, &end);
        if (u != Unwind::none) return u;
    }
    Cell r = *stack::arguments;
    stack::unwind();
    finish(start, r, keep);
    *next = p;
    return Unwind::none;
}

[[gnu::noinline]] bool verify_return(const Cell& fn) {
    uint32_t cycles = collector::cycles;
    CallShape shape = shape_of(&fn);
    if (!shape.plain_normal(1)) return false;
    remember(verified_return, VerifiedConditional{{fn.data3}, types_of(shape.arg(0))}, cycles);
    return true;
}

// `return` (native entry id 80) of a simple value (`return i`, `return n +
// 1`) lands on its function here, without a frame of its own: nothing
// there can raise. Anything else, or a landing that would raise, is the
// general call.
[[gnu::noinline]] Unwind eval_return(const Cell* callable, const Cell* code, uint32_t p, bool keep, const Cell* name,
                                    uint32_t* next) {
    const Cell& fn = *callable;
    const VerifiedConditional& known = verified_return;
    if (known.of(fn) || verify_return(fn)) {
        SeriesBuffer* s = series_of(code);
        const Cell* cells = reinterpret_cast<const Cell*>(s->offset_addr());
        uint32_t n = cell_count(s), end = p + 1;
        Cell v;
        if (p < n && simple_at(cells, n, p, &v, &end) && return_simple(v)) return Unwind::ret;
    }
    return eval_word_call(callable, code, p, keep, name, next);
}

uint32_t choose_branch(uint32_t id, const Cell* condition) { return branch_of(id, condition); }

}  // namespace interpreter
