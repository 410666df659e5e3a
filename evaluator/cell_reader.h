// The walker's readers of simple expressions straight from a block's cells:
// literals, words holding plain values, parens of one level and ops
// computed in place by the op kernel, read without the evaluator (its
// set-words, parens, arguments, conditions and `return` try them first).
#pragma once

#include "evaluator/op_kernel.h"

namespace interpreter {

// Cells whose evaluation is more than the cell itself (unset: a set-word
// refuses it), and the values a word does not simply stand for.
constexpr typesets::Mask EVALUATED =
    typesets::of({TYPE_UNSET, TYPE_PAREN, TYPE_WORD, TYPE_SET_WORD, TYPE_LIT_WORD, TYPE_GET_WORD, TYPE_LIT_PATH,
                  TYPE_GET_PATH, TYPE_PATH, TYPE_SET_PATH, TYPE_ISSUE, TYPE_NATIVE, TYPE_ACTION, TYPE_FUNCTION,
                  TYPE_ROUTINE, TYPE_OP});
constexpr typesets::Mask NOT_PLAIN =
    typesets::of({TYPE_UNSET, TYPE_LIT_WORD, TYPE_NATIVE, TYPE_ACTION, TYPE_FUNCTION, TYPE_ROUTINE, TYPE_OP});

// The value of the cell c when reading it can neither raise nor call: a
// literal, or a word holding a value that it simply stands for.
[[gnu::always_inline]] inline bool simple_cell(const Cell& c, Cell* out) {
    uint32_t t = c.type();
    if (t != TYPE_WORD) {
        *out = c;
        return !in(EVALUATED, t);
    }
    const Cell* v = context::peek(&c, c.ctx());
    if (!v || in(NOT_PLAIN, v->type())) return false;
    *out = *v;
    return true;
}

// The value of a whole expression at p of the n cells made of simple
// operands and ops computed in place, and where it ends; false when any of
// it needs the evaluator (nothing has been evaluated then). An operand is a
// simple cell or, up to `depth` deep, a paren holding one such expression.
// Nothing here allocates, so the cells are resolved once.
template <int depth>
bool simple_run(const Cell* cells, uint32_t n, uint32_t p, Cell* out, uint32_t* next);

template <int depth>
[[gnu::always_inline]] inline bool simple_operand(const Cell& c, Cell* out) {
    if (c.type() != TYPE_PAREN) return simple_cell(c, out);
    if constexpr (depth == 0) {
        return false;
    } else {
        SeriesBuffer* s = series_of(&c);
        uint32_t n = cell_count(s), end;
        return c.head() < n &&
               simple_run<depth - 1>(reinterpret_cast<const Cell*>(s->offset_addr()), n, c.head(), out, &end) &&
               end == n;
    }
}

template <int depth>
[[gnu::always_inline]] inline bool simple_run(const Cell* cells, uint32_t n, uint32_t p, Cell* out, uint32_t* next) {
    // A first look at the types alone: a word followed by what can be no
    // simple right operand ends the attempt before any look-up (the word
    // may be no op, so this gives up a few simple cases to stay cheap).
    for (uint32_t q = p + 1; q + 1 < n && cells[q].type() == TYPE_WORD; q += 2) {
        uint32_t t = cells[q + 1].type();
        if (t != TYPE_WORD && t != TYPE_INTEGER && t != TYPE_FLOAT && (depth == 0 || t != TYPE_PAREN)) return false;
    }
    if (p >= n || !simple_operand<depth>(cells[p], out)) return false;
    ++p;
    Cell op, r, right;
    while (p < n && op_of(cells[p], &op)) {
        if (p + 1 >= n) return false;
        const Cell* c = &cells[p + 1];
        if (c->type() == TYPE_PAREN) {
            if (!simple_operand<depth>(*c, &right)) return false;
            c = &right;
        }
        if (!fast_infix(op, *out, *c, &r)) return false;
        *out = r;
        p += 2;
    }
    *next = p;
    return true;
}

// The value of a simple expression at p whose first op, at p + 1, is
// known to hold op (the operands hold no paren): simple_run<0> without its
// first look-up.
[[gnu::always_inline]] inline bool simple_ops(const Cell* cells, uint32_t n, uint32_t p, Cell op, Cell* out,
                                              uint32_t* next) {
    if (!simple_cell(cells[p], out)) return false;
    for (++p;; p += 2) {
        Cell r;
        if (p + 1 >= n || !fast_infix(op, *out, cells[p + 1], &r)) return false;
        *out = r;
        if (p + 2 >= n || !op_of(cells[p + 2], &op)) break;
    }
    *next = p + 2;
    return true;
}

// The value of the simple expression at p, before n (no paren among its
// operands): a lone value that no op follows, or values and the ops
// between them computed in place; false when any of it needs the
// evaluator (nothing has been evaluated then).
[[gnu::always_inline]] inline bool simple_at(const Cell* cells, uint32_t n, uint32_t p, Cell* out, uint32_t* next) {
    Cell op;
    if (p + 1 >= n || cells[p + 1].type() != TYPE_WORD || !op_of(cells[p + 1], &op)) {
        *next = p + 1;
        return simple_cell(cells[p], out);
    }
    return simple_ops(cells, n, p, op, out, next);
}

}  // namespace interpreter
