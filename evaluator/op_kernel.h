// The in-place op kernel: the library's arithmetic and comparison ops on two
// numbers computed without a call (the walker's readers of whole simple
// expressions from cells are cell_reader.h).
#pragma once

#include <bit>
#include <cstring>

#include "evaluator/interpreter_internal.h"

namespace interpreter {

// ---- Infix ops computed in place ----------------------------------------------------
// The library's arithmetic and comparison ops on two integer! or two
// float! values are computed here, without a call, when tracing is off and
// nothing could raise; everything else (overflow, zero divide, another
// type, a NaN) is left to the op's call, which reads its right operand
// itself: the look here is a plain read, so nothing is evaluated twice.

enum FastOp : uint32_t { F_NONE, F_ADD, F_SUB, F_MUL, F_DIV, F_REM, F_EQ, F_NE, F_SEQ, F_LT, F_GT, F_LE, F_GE,
                         F_AND, F_OR, F_XOR, F_COUNT };
// The bitwise ops take integers only.
constexpr bool integers_only(FastOp f) { return f >= F_AND; }
// The ops whose value is a number of their arguments' type (not a logic!).
constexpr bool arithmetic(FastOp f) { return (f >= F_ADD && f <= F_REM) || (f >= F_AND && f <= F_XOR); }

// The op the entry behind an op! computes (an op! keeps the entry id of the
// native or action it was made from).
inline FastOp fast_op_of(const Cell& op) {
    uint32_t source = (op.header >> OP_SOURCE_SHIFT) & 0xFF;
    if (source == TYPE_ACTION) {
        switch (op.data1 - ACTION_ENTRY_BASE) {
            case actions::slot::add: return F_ADD;
            case actions::slot::subtract: return F_SUB;
            case actions::slot::multiply: return F_MUL;
            case actions::slot::divide: return F_DIV;
            case actions::slot::remainder: return F_REM;
            case actions::slot::and_: return F_AND;
            case actions::slot::or_: return F_OR;
            case actions::slot::xor_: return F_XOR;
            default: return F_NONE;
        }
    }
    if (source != TYPE_NATIVE) return F_NONE;
    switch (op.data1) {
        case native_id::equal_q: return F_EQ;
        case native_id::not_equal_q: return F_NE;
        case native_id::strict_equal_q: return F_SEQ;
        case native_id::lesser_q: return F_LT;
        case native_id::greater_q: return F_GT;
        case native_id::lesser_or_equal_q: return F_LE;
        case native_id::greater_or_equal_q: return F_GE;
        default: return F_NONE;
    }
}

// Arithmetic op f on two integers as integer!'s entry computes it; false
// when that is the entry's to do (overflow, zero divide, a quotient that is
// not whole) or f is no arithmetic op.
[[gnu::always_inline]] inline bool int_arith(FastOp f, int32_t x, int32_t y, int32_t* r) {
    switch (f) {
        case F_ADD: return !__builtin_add_overflow(x, y, r);
        case F_SUB: return !__builtin_sub_overflow(x, y, r);
        case F_MUL: return !__builtin_mul_overflow(x, y, r);
        case F_DIV:
            // (only INT32_MIN / -1 leaves integer!'s range)
            if (y == 0 || int64_t{x} % y != 0 || (x == INT32_MIN && y == -1)) return false;
            *r = x / y;
            return true;
        case F_REM:
            if (y == 0 || (x == INT32_MIN && y == -1)) return false;
            *r = x % y;
            return true;
        case F_AND: *r = static_cast<int32_t>(static_cast<uint32_t>(x) & static_cast<uint32_t>(y)); return true;
        case F_OR: *r = static_cast<int32_t>(static_cast<uint32_t>(x) | static_cast<uint32_t>(y)); return true;
        case F_XOR: *r = static_cast<int32_t>(static_cast<uint32_t>(x) ^ static_cast<uint32_t>(y)); return true;
        default: return false;
    }
}

// A cell as its two halves, kept in registers: a slot written so and read
// field by field (a type, an integer) never waits for a store that only
// part of the read came from.
struct Halves {
    uint64_t lo, hi;
};
[[gnu::always_inline]] inline Halves halves_of(const Cell& c) {
    Halves v;
    std::memcpy(&v.lo, &c, 8);
    std::memcpy(&v.hi, reinterpret_cast<const char*>(&c) + 8, 8);
    return v;
}
[[gnu::always_inline]] inline void put_halves(Cell* to, const Halves& v) {
    std::memcpy(to, &v.lo, 8);
    std::memcpy(reinterpret_cast<char*>(to) + 8, &v.hi, 8);
}

// What the kernel reads and makes of a value, as a cell or as its halves.
namespace kernel {
[[gnu::always_inline]] inline uint32_t type_of(const Cell& c) { return c.type(); }
[[gnu::always_inline]] inline uint32_t type_of(const Halves& c) { return static_cast<uint8_t>(c.lo); }
[[gnu::always_inline]] inline int32_t int_of(const Cell& c) { return c.int_value(); }
[[gnu::always_inline]] inline int32_t int_of(const Halves& c) { return static_cast<int32_t>(c.hi); }
[[gnu::always_inline]] inline double float_of(const Cell& c) { return c.float_value(); }
[[gnu::always_inline]] inline double float_of(const Halves& c) { return std::bit_cast<double>(c.hi); }
// a with its integer n (its other fields kept)
[[gnu::always_inline]] inline void with_int(const Cell& a, int32_t n, Cell* r) {
    *r = a;
    r->data2 = static_cast<uint32_t>(n);
}
[[gnu::always_inline]] inline void with_int(const Halves& a, int32_t n, Halves* r) {
    *r = {a.lo, a.hi - static_cast<uint32_t>(a.hi) + static_cast<uint32_t>(n)};
}
[[gnu::always_inline]] inline void float_value(double d, Cell* r) {
    *r = Cell{TYPE_FLOAT, 0, 0, 0};
    r->set_float(d);
}
[[gnu::always_inline]] inline void float_value(double d, Halves* r) { *r = {TYPE_FLOAT, std::bit_cast<uint64_t>(d)}; }
// a made a logic! of v (its other fields kept)
[[gnu::always_inline]] inline void logic_value(const Cell& a, bool v, Cell* r) {
    *r = a;
    r->header = TYPE_LOGIC;
    r->data1 = v ? 1 : 0;
}
[[gnu::always_inline]] inline void logic_value(const Halves& a, bool v, Halves* r) {
    *r = {TYPE_LOGIC | uint64_t{v} << 32, a.hi};
}
}  // namespace kernel

// The value of op f on a and b (cells, or cells as their halves) as the
// op's entry would leave it in its first argument's cell; false when that
// needs the entry (or may raise).
template <class V>
[[gnu::always_inline]] inline bool compute(FastOp f, const V& a, const V& b, V* r) {
    using namespace kernel;
    uint32_t ta = type_of(a), tb = type_of(b);
    bool v;
    if (ta == TYPE_INTEGER && tb == TYPE_INTEGER) {
        int32_t x = int_of(a), y = int_of(b), n;
        // (each case its own constant op: one path each, as one switch)
        switch (f) {
            case F_ADD: if (int_arith(F_ADD, x, y, &n)) goto integer; return false;
            case F_SUB: if (int_arith(F_SUB, x, y, &n)) goto integer; return false;
            case F_MUL: if (int_arith(F_MUL, x, y, &n)) goto integer; return false;
            case F_DIV: if (int_arith(F_DIV, x, y, &n)) goto integer; break;
            case F_REM: if (int_arith(F_REM, x, y, &n)) goto integer; return false;
            case F_AND: if (int_arith(F_AND, x, y, &n)) goto integer; return false;
            case F_OR: if (int_arith(F_OR, x, y, &n)) goto integer; return false;
            case F_XOR: if (int_arith(F_XOR, x, y, &n)) goto integer; return false;
            case F_EQ:
            case F_SEQ: v = x == y; goto logic;
            case F_NE: v = x != y; goto logic;
            case F_LT: v = x < y; goto logic;
            case F_GT: v = x > y; goto logic;
            case F_LE: v = x <= y; goto logic;
            case F_GE: v = x >= y; goto logic;
            default: return false;
        }
        // A quotient that is not whole is the float of the two integers.
        if (f == F_DIV && y != 0 && x != INT32_MIN) {
            float_value(static_cast<double>(x) / static_cast<double>(y), r);
            return true;
        }
        return false;
    integer:
        with_int(a, n, r);
        return true;
    }
    // Two floats, or a float and an integer (taken as a float), as float!'s
    // and integer!'s entries compute them.
    if ((ta == TYPE_FLOAT || ta == TYPE_INTEGER) && (tb == TYPE_FLOAT || tb == TYPE_INTEGER)) {
        double x = ta == TYPE_FLOAT ? float_of(a) : static_cast<double>(int_of(a));
        double y = tb == TYPE_FLOAT ? float_of(b) : static_cast<double>(int_of(b));
        switch (f) {
            case F_ADD: x += y; break;
            case F_SUB: x -= y; break;
            case F_MUL: x *= y; break;
            case F_DIV: x /= y; break;
            case F_LT: v = x < y; goto compared;
            case F_GT: v = x > y; goto compared;
            case F_LE: v = x <= y; goto compared;
            case F_GE: v = x >= y; goto compared;
            default: return false;  // equality has a tolerance; remainder its own cases
        }
        float_value(x, r);
        return true;
    compared:
        if (x != x || y != y) return false;
        goto logic;
    }
    return false;
logic:
    logic_value(a, v, r);
    return true;
}

// Whether op f's entry raises on a and b before anything else (an integer
// divided by zero, or overflowing), and the error it raises.
inline bool raises(FastOp f, const Cell& a, const Cell& b, ErrorId* id) {
    if ((f != F_DIV && f != F_REM) || a.type() != TYPE_INTEGER || b.type() != TYPE_INTEGER) return false;
    int32_t x = a.int_value(), y = b.int_value();
    if (y == 0) *id = err::ZERO_DIVIDE;
    else if (x == INT32_MIN && y == -1) *id = err::OVERFLOW;
    else return false;
    return true;
}

extern Verified verified[F_COUNT];
// Checks the op's argument list and remembers it in verified[f].
bool verify_numbers(const Cell& op, FastOp f);

[[gnu::always_inline]] inline bool takes_numbers(const Cell& op, FastOp f) {
    return verified[f].of(op) || verify_numbers(op, f);
}

// The op! that the word w holds, if it holds one: what makes the
// expression before it its left operand.
inline bool op_of(const Cell& w, Cell* op) {
    if (w.type() != TYPE_WORD || w.ctx() == 0 || w.index() < 0) return false;
    if (context::cell_of(w.ctx())->data2 == 0) return false;
    const Cell* slot = context::value_at(w.ctx(), static_cast<uint32_t>(w.index()));
    if (!slot || slot->type() != TYPE_OP) return false;
    *op = *slot;
    return true;
}
inline bool op_at(const Cell* code, uint32_t p, Cell* w, Cell* op) { return fetch_at(code, p, w) && op_of(*w, op); }

// The value of the op on left and the cell c, its right operand, computed
// in place when c is a number or a word holding one and nothing can raise.
[[gnu::always_inline]] inline bool fast_infix(const Cell& op, const Cell& left, Cell c, Cell* r) {
    uint32_t t = left.type();
    if (t != TYPE_INTEGER && t != TYPE_FLOAT) return false;
    if (c.type() == TYPE_WORD) {
        const Cell* v = context::peek(&c, c.ctx());
        if (!v) return false;
        c = *v;
    }
    if (c.type() != TYPE_INTEGER && c.type() != TYPE_FLOAT) return false;
    FastOp f = fast_op_of(op);
    return f != F_NONE && compute(f, left, c, r) && takes_numbers(op, f);
}
inline bool fast_infix(const Cell& op, const Cell& left, const Cell* code, uint32_t p, Cell* r) {
    Cell right;
    return fetch_at(code, p, &right) && fast_infix(op, left, right, r);
}

}  // namespace interpreter
