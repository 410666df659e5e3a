// The compiled runner's reading of simple values, shared by the statement
// runner (compiled_runner.cpp) and the loop turns (compiled_loops.cpp): a
// code's words read, the ops of a simple expression computed in place, the
// integer lane, a set-word's slot; and the runner's entries that a loop turn
// calls. Only those two files include it.
#pragma once

#include "evaluator/compiled.h"
#include "model/ownership.h"

namespace interpreter {
namespace compiled {
namespace {

// The word's value cell (context::peek's), empty when none; its code was
// found to hold since anything last moved (see Ref).
[[gnu::always_inline]] inline context::Place word_place(const Cell& w, const Ref& r) {
#ifndef NDEBUG
    if (r.moves != memory::moves) {
        std::fputs("zem: a compiled word read after a move without its code checked\n", stderr);
        std::abort();
    }
#endif
    if (r.slot) return r.slot;
    return context::frame_place(r.ctx_cell, static_cast<uint32_t>(w.index()));  // NO_VALUES' is none
}
[[gnu::always_inline]] inline const Cell* value_cell(const Cell& w, const Ref& r) { return word_place(w, r).cell(); }

// A word's guard that the code's guards cover (see Guard): debug builds
// check that it holds where the word is used, and abort when it does not
// (a writer that did not count, or a use not preceded by the code's check).
template <class Held>
[[gnu::always_inline]] inline void covered([[maybe_unused]] Held held) {
#ifndef NDEBUG
    if (!held()) {
        std::fputs("zem: a compiled word no longer holds what the code's guards say\n", stderr);
        std::abort();
    }
#endif
}

// Whether the word of e (a callee's, a conditional's, return's) holds fn,
// the callable read, now.
[[gnu::always_inline]] inline bool holds_read(const Expr& e, const Cell& fn) {
    const Cell* v = value_cell(e.cell, e.ref);
    return v && compiled::same(*v, fn);
}

// The same for a conditional's or return's word, which is never of a
// function's context (see Guard): the code's guards say it holds fn.
[[gnu::always_inline]] inline void native_holds(const Expr& e, const Cell& fn) {
    covered([&] { return holds_read(e, fn); });
}

// Whether a callee's word holds fn: so the code's guards say, but for a
// word of a function's context, looked at here.
[[gnu::always_inline]] inline bool word_holds(const Expr& e, const Cell& fn) {
    if (e.framed) return holds_read(e, fn);
    native_holds(e, fn);
    return true;
}

// A block's code is counted while it runs, so that it is not replaced
// under itself; the codes of its parens and branches run only from it.
struct Active {
    Code& c;
    [[gnu::always_inline]] explicit Active(Code& code) : c(code) { ++c.active; }
    [[gnu::always_inline]] ~Active() { --c.active; }
};

// ---- Running

[[gnu::always_inline]] inline bool flat(Flat& f, Cell* out);

// A path's paren selector as an integer; false when it is none.
[[gnu::noinline]] inline bool paren_key(Paren& p, int32_t* n) {
    Cell k;
    if (!flat(p.flat, &k) || k.type() != TYPE_INTEGER) return false;
    *n = k.int_value();
    return true;
}

// The word of an object's field a path operand names, found by symbol (the
// index kept when it differs, see field_word); null when it has none.
[[gnu::noinline]] inline const Cell* field_found(Operand& o, Node ctx) {
    int32_t found = context::find_symbol(ctx, o.symbol, true);
    if (found < 0) return nullptr;
    o.field = static_cast<uint32_t>(found);
    return context::word_at(ctx, o.field);
}

// The word of an object's field a path operand names, of a heap context.
// Objects made from one spec lay their words out alike, so
// the index found last is tried first in whatever object is at hand: its
// word is the field when it has the field's symbol (a context has one word
// per spelling, whatever the case).
[[gnu::always_inline]] inline const Cell* field_word(Operand& o, Node ctx) {
    SeriesBuffer* w = memory::buffer(context::words_of(ctx));
    const Cell* words = reinterpret_cast<const Cell*>(w->offset_addr());
    if (o.field < w->cells() && words[o.field].symbol() == o.symbol) [[likely]]
        return words + o.field;
    return field_found(o, ctx);
}

// An object's field a path operand names, its value's cell; null for the
// walker (no such field, or a context on the stack).
[[gnu::always_inline]] inline Cell* field_cell(Operand& o, Node ctx) {
    if ((context::cell_of(ctx)->header & FLAG_CTX_ON_STACK) || !field_word(o, ctx)) return nullptr;
    return context::value_cell_(ctx, o.field);
}

// The cell a path operand names, where it is read in place (see Operand):
// an element of a block within it (element_cell: the block v's), or an
// object's field; null for the walker to read.
[[gnu::always_inline]] inline Cell* element_cell(Operand& o, const Cell* v) {
    int32_t n;
    if (o.key_word) {
        const Cell* k = value_cell(o.key, o.key_ref);
        if (!k || k->type() != TYPE_INTEGER) return nullptr;
        n = k->int_value();
    } else if (o.key_in) {
        if (!paren_key(*o.key_in, &n)) return nullptr;
    } else {
        n = o.key.int_value();
    }
    uint32_t h = v->head(), len = tail_of(v);
    if (n < 1 || h >= len || static_cast<uint32_t>(n) > len - h) return nullptr;
    return cells_of(v) + h + static_cast<uint32_t>(n) - 1;
}
[[gnu::always_inline]] inline Cell* path_cell(Operand& o) {
    const Cell* v = value_cell(o.cell, o.ref);
    if (!v) return nullptr;
    if (v->type() == TYPE_BLOCK) return element_cell(o, v);
    if (v->type() != TYPE_OBJECT || o.key_word) return nullptr;
    return field_cell(o, v->ctx());
}

// A path operand's value; false when the walker reads it.
[[gnu::noinline]] inline bool path_operand(Operand& o, Cell* out) {
    const Cell* x = path_cell(o);
    if (!x || ((NOT_PLAIN.bits >> x->type()) & 1)) return false;
    *out = *x;
    return true;
}

[[gnu::always_inline]] inline bool operand(Operand& o, Cell* out) {
    if (!o.word) {
        if (o.path) [[unlikely]]
            return path_operand(o, out);
        *out = o.cell;
        return true;
    }
    const Cell* v = value_cell(o.cell, o.ref);
    if (!v || ((NOT_PLAIN.bits >> v->type()) & 1)) return false;  // types are below 64
    *out = *v;
    return true;
}

// The op! the op word holds: the one it held when read, as the code's
// guards say.
[[gnu::always_inline]] inline const Cell* op_now(OpWord& o) {
    covered([&] {
        const Cell* x = value_cell(o.word, o.ref);
        return x && compiled::same(*x, o.op);
    });
    return &o.op;
}

// The op word's op, which is op, computed in place.
[[gnu::always_inline]] inline bool step(const OpWord& o, const Cell& op, const Cell& left, const Cell& right, Cell* r) {
    return compute(o.f, left, right, r) && (o.numbers || takes_numbers(op, o.f));
}

// operand op operand, the op's kind f (a constant when the shape fixes it),
// its arguments found to take numbers when read.
[[gnu::always_inline]] inline bool binary(Simple& s, FastOp f, Cell* out) {
    Cell left, right;
    return operand(s.first.operand, &left) && op_now(s.ops[0]) && operand(s.rights[0].operand, &right) &&
           compute(f, left, right, out);
}

// first (op right)*, computed in place, each of its terms read by `read`
// (a paren's operands, a simple expression's terms); with `two`, first op
// right whose op was found to take numbers when read.
template <class Chain, class Read>
[[gnu::always_inline]] inline bool chain(Chain& s, bool two, Read read, Cell* out) {
    if (two) {
        Cell left, right;
        return read(s.first, &left) && op_now(s.ops[0]) && read(s.rights[0], &right) &&
               compute(s.ops[0].f, left, right, out);
    }
    if (!read(s.first, out)) return false;
    for (uint32_t j = 0; j < s.nops; ++j) {
        const Cell* op = op_now(s.ops[j]);
        Cell right, r;
        if (!op || !read(s.rights[j], &right) || !step(s.ops[j], *op, *out, right, &r)) return false;
        *out = r;
    }
    return true;
}

[[gnu::always_inline]] inline bool flat(Flat& f, Cell* out) {
    return chain(f, f.binary, [](Operand& o, Cell* x) { return operand(o, x); }, out);
}

// A term's value: an operand's in line, a paren's apart (the chain of
// terms stays small where it is run).
[[gnu::noinline]] inline bool paren_value(Flat& f, Cell* out) { return flat(f, out); }
[[gnu::always_inline]] inline bool term(Term& t, Cell* out) {
    if (!t.in) return operand(t.operand, out);
    return paren_value(t.in->flat, out);
}

// Whether the word after e holds an op now, which would make e its left
// operand (a word of a function's context: the code's guards say so for
// any other). The slot found is read; a word without one asks op_of. Out
// of line: most expressions have no word after them.
[[gnu::noinline]] inline bool word_after_is_op(const Expr& e) {
    if (const Cell* v = value_cell(e.after, e.after_ref)) return v->type() == TYPE_OP;
    Cell op;
    return op_of(e.after, &op);
}
[[gnu::always_inline]] inline bool op_after(const Expr& e) {
    covered([&] { return !e.guarded_after || !word_after_is_op(e); });
    return e.word_after && word_after_is_op(e);
}

// Sets the path a set-path names (see Operand) to v where that is a plain
// write: an element of a block within it that no owner watches, or a field
// of an object without a change handler written before; false, nothing
// done, else (the walker's).
[[gnu::noinline]] inline bool path_store(Operand& o, const Cell& v) {
    const Cell* holder = value_cell(o.cell, o.ref);
    if (!holder) return false;
    if (holder->type() == TYPE_BLOCK) {
        Cell* at = element_cell(o, holder);
        if (!at || ownership::maybe_owned(holder)) return false;
        memory::cells_changed(series_of(holder));
        *at = v;
        return true;
    }
    if (holder->type() != TYPE_OBJECT || o.key_word) return false;
    Node ctx = holder->ctx();
    if (!field_word(o, ctx) || !context::field_takes_plainly(ctx, o.field)) return false;
    context::store(ctx, o.field, v);
    return true;
}

// Sets the set-word e of a context that takes a value without notice
// (e.plain) to v in the cell it found; false when it has none.
[[gnu::always_inline]] inline bool store(Expr& e, const Cell& v) {
    context::Place at = word_place(e.cell, e.ref);
    if (!at) return false;
    context::store(at, v);
    return true;
}
// ---- The integer lane
// A simple expression of the lane (Simple::lane) computed on integers
// alone, as the steps of chain compute them: every operand an integer!,
// every op the one read, none overflowing or dividing by zero; false,
// nothing done, else (the expression then runs as any other). The value is
// its first operand's cell holding the result, as compute leaves it.

// An operand's value as an integer: its cell (which gives the value its
// other fields) and the integer.
[[gnu::always_inline]] inline bool int_operand(const Operand& o, const Cell** at, int32_t* n) {
    const Cell* v = o.word ? value_cell(o.cell, o.ref) : &o.cell;
    if (!v || v->type() != TYPE_INTEGER) return false;
    *at = v;
    *n = v->int_value();
    return true;
}

// first (op right)*, each term read by `read` as its cell's integer and the
// cell that gives the value its other fields.
// With `one`, its one op.
template <bool one, class Chain, class Read>
[[gnu::always_inline]] inline bool int_chain(Chain& s, Read read, const Cell** head, int32_t* value) {
    int32_t a, b;
    const Cell* other;
    if (!read(s.first, head, &a)) return false;
    if (one) return op_now(s.ops[0]) && read(s.rights[0], &other, &b) && int_arith(s.ops[0].f, a, b, value);
    for (uint32_t j = 0; j < s.nops; ++j)
        if (!op_now(s.ops[j]) || !read(s.rights[j], &other, &b) || !int_arith(s.ops[j].f, a, b, &a)) return false;
    *value = a;
    return true;
}
template <class Chain, class Read>
[[gnu::always_inline]] inline bool int_lane(Chain& s, Read read, const Cell** head, int32_t* value) {
    return s.nops == 1 ? int_chain<true>(s, read, head, value) : int_chain<false>(s, read, head, value);
}

[[gnu::always_inline]] inline bool int_term(Term& t, const Cell** head, int32_t* value) {
    if (!t.in) return int_operand(t.operand, head, value);
    return int_lane(t.in->flat, [](Operand& o, const Cell** h, int32_t* v) { return int_operand(o, h, v); }, head,
                    value);
}

// A simple expression of the lane, its value's cell and integer.
[[gnu::always_inline]] inline bool int_simple(Simple& s, const Cell** head, int32_t* value) {
    return int_lane(s, [](Term& t, const Cell** h, int32_t* v) { return int_term(t, h, v); }, head, value);
}
// A simple expression's value as an integer alone: the cell that gives the
// value its other fields, and the integer.
struct IntValue {
    const Cell* head;
    int32_t value;
};
// The integer as a cell: the head's other fields, the value.
[[gnu::always_inline]] inline void int_cell(const IntValue& n, Cell* out) {
    *out = *n.head;
    out->data2 = static_cast<uint32_t>(n.value);
}

// operand op operand, the op's kind f fixed by its shape: as a cell, or
// (IntValue) on integers alone, as the lane computes it.
template <FastOp f>
[[gnu::always_inline]] inline bool shaped(Simple& s, Cell* out) {
    return binary(s, f, out);
}
template <FastOp f>
[[gnu::always_inline]] inline bool shaped(Simple& s, IntValue* out) {
    int32_t a, b, value;
    const Cell *head, *other;
    if (!(int_operand(s.first.operand, &head, &a) && op_now(s.ops[0]) &&
          int_operand(s.rights[0].operand, &other, &b) && int_arith(f, a, b, &value)))
        return false;
    *out = {head, value};
    return true;
}

// Whether the shape's row fixes its op.
[[gnu::always_inline]] inline bool fixes_op(Shape shape) {
#define ZEM_FIXES_OP(row, op) \
    if (op != F_NONE && shape == row) return true;
    ZEM_SHAPES(ZEM_FIXES_OP)
#undef ZEM_FIXES_OP
    return false;
}

// Where a site keeps the reading of a simple expression: every shape in
// line (ALL); the shapes that fix their op in line, the rest apart, at a
// site that read one operand itself (SHAPED: a call's argument).
enum Reach { ALL, SHAPED };

// A simple expression with parens or more than one op: the integer lane
// when it is of it, else its chain. Out of line, as are all shapes but the
// ones that fix their op at a site of SHAPED reach (the commoner shapes stay
// small where they are run). An expression of the lane that gave a float
// last time goes straight to its chain (the lane would fail at its first
// float operand), until it gives an integer again.
[[gnu::noinline]] inline bool terms(Simple& s, Cell* out) {
    IntValue n;
    if (s.lane && !s.floats && int_simple(s, &n.head, &n.value)) {
        int_cell(n, out);
        return true;
    }
    if (!chain(s, s.shape == S_TERMS, [](Term& x, Cell* v) { return term(x, v); }, out)) return false;
    s.floats = out->type() == TYPE_FLOAT;
    return true;
}

// The value of a simple expression (its op after it not looked at), the one
// way every site reads it: one operand; operand op operand by its shape's
// row; the integer lane when the expression is of it; else its chain of
// terms. False, nothing done, when it is none.
template <Reach reach = ALL>
[[gnu::always_inline]] inline bool eval_simple(Simple& s, Cell* out) {
    if constexpr (reach == ALL)
        if (s.shape == S_OPERAND) return operand(s.first.operand, out);
    // operand op operand by its row, by one switch
    switch (s.shape) {
#define ZEM_SHAPED(row, op)                                  \
    case row:                                                \
        if constexpr (op != F_NONE) return shaped<op>(s, out); \
        break;
        ZEM_SHAPES(ZEM_SHAPED)
#undef ZEM_SHAPED
    }
    if constexpr (reach == SHAPED) {
        return false;  // not reached: the site sends every other shape apart
    } else {
        if (s.shape == S_BINARY) return binary(s, s.ops[0].f, out);
        return terms(s, out);
    }
}

// The value of a simple expression; false, nothing done, when it is no
// longer simple.
ZEM_PIECE bool simple(const Expr& e, Cell* out) { return eval_simple(*e.to.simple, out) && !op_after(e); }

}  // namespace

// ---- The runner's entries for a loop's turns

// The one statement of a loop body's code (T_ONE), run as a block's
// statement is.
Unwind turn_statement(Code& c, Expr& e, const Cell* code, uint32_t* next);
// A loop body's statements by the statement loop, near left on the body;
// from `from` on when given (the ones before it ran). *held: the last
// statement ended the block as read, the code holding after it.
Unwind turn_statements(Code& c, const Cell* code, uint32_t* end, bool* held, Expr* const* from);
// A body of a loop that is not steady of one statement (T_ONE), as
// run_code runs it; no interrupt is due. native_body: that statement a
// call of a native or action (Code::one_native).
Unwind one_statement_body(Code& c, const Cell* code);
Unwind native_body(Code& c, const Cell* code);
// A statement of a loop body's plan that the runner takes (compiled_loops.cpp),
// as the statement loop runs it: the stack cut back, `near` on it. *held:
// it ended as read, the code holding after it.
Unwind plan_statement(Code& c, Expr& e, const Cell* code, uint32_t* next, bool* held);
// A loop body's statements by the statement loop from `at`, where a
// statement ended that was not read to end there or after which the code
// may no longer hold; `from`: the statement read after that one. As
// turn_statements.
Unwind turn_rest(Code& c, const Cell* code, uint32_t* end, bool* held, Expr* const* from, uint32_t at);

}  // namespace compiled
}  // namespace interpreter
