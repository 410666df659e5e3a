// Loop bodies run in the caller's frame: a loop's turns (Repeated) and a
// straight body's statements one after another.
#include "evaluator/block_run.h"
#include "evaluator/compiled_run.h"

namespace interpreter {
namespace compiled {

namespace {

// A cell as its two halves, kept in registers: a slot written so and read
// field by field (a type, an integer) never waits for a store that only
// part of the read came from.
struct Halves {
    uint64_t lo, hi;
};
[[gnu::always_inline]] inline void put_halves(Cell* to, const Halves& v) {
    std::memcpy(to, &v.lo, 8);
    std::memcpy(reinterpret_cast<char*>(to) + 8, &v.hi, 8);
}

// A straight loop body's statement e (a set-word of a simple value) whose
// value is of the integer lane, computed on integers alone and stored, its
// value in *v; false, nothing done, when it is not so.
[[gnu::always_inline]] inline bool straight_int(Expr& e, Halves* v) {
    const Expr& x = *e.to.x;
    IntValue n;
    if (!eval_simple(*x.to.simple, &n)) return false;
    if (op_after(x)) return false;
    Cell* slot = set_slot(e);
    if (!slot) return false;
    // The first operand's cell holding the result, as compute leaves it.
    std::memcpy(&v->lo, n.head, 8);
    v->hi = uint64_t{n.head->data3} << 32 | static_cast<uint32_t>(n.value);
    put_halves(slot, *v);
    return true;
}

// A straight body's statement e whose value is not of the integer lane:
// its simple value stored, in *v; false, nothing done, when it is not so.
// Out of line: the turn's own loop stays small.
[[gnu::noinline]] bool simple_stored(Expr& e, Cell* v) { return simple(*e.to.x, v) && store(e, *v); }
// A turn that is not straight, or a straight one from its statement `from`
// whose guard failed, by the runner's statement loop; a body of one
// statement runs that statement without the loop's bookkeeping, and should
// the walker end it early the loop walks the rest. *held: the turn ended as
// read, its code holding. Out of line: the straight turn stays small.
[[gnu::noinline]] Unwind turn_apart(Code& c, const Cell* code, uint32_t* end, bool* held, Expr* const* from) {
    *held = false;
    if (from || c.turn == T_BLOCK) return turn_statements(c, code, end, held, from);
    Expr& e = *c.stmts[0];
    *end = code->head();
    bool first = true;
    return run_statements<false>(code, end, [&](uint32_t p, uint32_t* next, bool* done) ZEM_PIECE_LAMBDA {
        if (!first) return walk_statement(code, p, next, done);
        first = false;
        Unwind u = turn_statement(c, e, code, next);
        *held = u == Unwind::none && *next == e.end && valid(c);
        *done = *held || *next >= tail_of(code);
        return u;
    });
}

// turn_apart, `held` passed through a local of its own so that the turn's
// stays in a register.
[[gnu::always_inline]] inline Unwind apart(Code& c, const Cell* code, uint32_t* end, bool& held, Expr* const* from) {
    bool found;
    Unwind u = turn_apart(c, code, end, &found, from);
    held = found;
    return u;
}

// A turn of a steady loop's body (Repeated), its code found to hold: the
// loop counts the code as running, keeps its caller's position and has
// taken any interrupt at the turn's entry. `held`: the turn ended as read
// with the code holding, nothing run since, so the next turn's entry need
// not check it again.
[[gnu::always_inline]] inline Unwind run_turn(Code& c, const Cell* code, uint32_t* end, bool& held) {
    if (c.turn != T_STRAIGHT) return apart(c, code, end, held, nullptr);
    // Each statement sets a word to a simple value: none calls, allocates
    // or writes a series, so the code holds throughout and they run without
    // the statement loop, `near` untouched (none raises). The first whose
    // guard fails, and those after it, run through the loop.
    Expr* const* s = c.stmts.data();
    Expr* const* last = s + c.stmts.size();
    Cell val;
    Halves ints;
    bool in_halves;
    do {
        Expr& e = **s;
        in_halves = straight_int(e, &ints);
        if (!in_halves) [[unlikely]] {
            if (!simple_stored(e, &val)) return apart(c, code, end, held, s);
        }
    } while (++s != last);
    if (in_halves) {
        put_halves(stack::arguments, ints);
        stack::top = stack::arguments + 1;
    } else {
        stack::set_last_keep(&val);
    }
    held = true;
    return Unwind::none;
}

}  // namespace

}  // namespace compiled

// ---- Blocks run in the caller's frame ----------------------------------------------

Repeated::~Repeated() {
    if (code_) --static_cast<compiled::Code*>(code_)->active;
    if (steady_) position = outer_;
}

// A turn: from the kept code while it holds (with `held`, found so at the
// last turn's end), else from the code found now, else by the walker. A
// steady loop takes an interrupt at the turn's entry with its caller's
// position, as the block's own entry would.
template <bool steady>
[[gnu::always_inline]] inline Unwind Repeated::turn(bool& held) {
    uint32_t end;
    if (steady && sys::interrupt_pending) [[unlikely]] {
        position = outer_;
        held = false;
        if (Unwind u = take_interrupt(); u != Unwind::none) return u;
    }
    auto* c = static_cast<compiled::Code*>(code_);
    if (c && (held || compiled::valid(*c))) [[likely]] {
        if (compile_mode == Compile::always) compiled::verify(*c, &block_);
    } else {
        if (c) {
            --c->active;
            code_ = nullptr;
        }
        held = false;
        if (steady) position = outer_;
        if (tracing) return eval(&block_, true);
        end = block_.head();
        c = code_for(&block_, nullptr);
        if (!c) return walk_expressions(&block_, &end);
        ++c->active;
        code_ = c;
    }
    // A steady loop's first turn from a code found now runs as the others.
    if (steady) return compiled::run_turn(*c, &block_, &end, held);
    return compiled::run_code(*c, &block_, &end);
}

Unwind Repeated::run() {
    bool held = false;
    return turn<false>(held);
}

bool Repeated::steady_turns(int64_t n, Unwind* u) {
    bool held = false;
    for (uint64_t i = 0; n < 0 || i < static_cast<uint64_t>(n); ++i) {
        stack::reset();
        Unwind v = turn<true>(held);
        if (v == Unwind::none || v == Unwind::cont) continue;
        *u = v == Unwind::brk ? Unwind::none : v;
        return v != Unwind::brk;
    }
    *u = Unwind::none;
    return false;
}

}  // namespace interpreter
