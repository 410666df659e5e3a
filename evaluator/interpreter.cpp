// The interpreter: blocks, expressions, infix operators, argument fetching
// by spec, calls of every kind of callable, paths and tracing events.
#include "evaluator/interpreter.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "evaluator/context.h"
#include "evaluator/actions.h"
#include "evaluator/block_storage.h"
#include "evaluator/callable_cells.h"
#include "evaluator/datatype_registry.h"
#include "evaluator/error_object.h"
#include "evaluator/errors.h"
#include "evaluator/symbol.h"
#include "evaluator/typeset_bits.h"
#include "evaluator/word_storage.h"
#include "evaluator/words.h"
#include "runtime/collector.h"
#include "runtime/sys.h"
#include "runtime/typesets.h"

namespace interpreter {

Cell position{TYPE_UNSET, 0, 0, 0};
bool tracing = false;
bool trace_enabled = false;
uint32_t trace_switches = 0;
Compile compile_mode = Compile::on_second;
uint32_t event_mask = DEFAULT_EVENT_MASK;
Cell* (*load_hook)(const Cell* text, Cell* out) = nullptr;

// The interrupt key pressed while the console's evaluation runs: what runs
// stops as `halt` stops it, by the throw that the console's guard takes.
// Checked as each block begins, so loops and calls see it soon. Pressed
// while the console's own code runs, between evaluations, it is dropped.
Unwind take_interrupt() {
    sys::interrupt_pending = 0;
    if (!stack::throw_taken()) return Unwind::none;
    return stack::throw_named(&words::halt_request, &words::console);
}

namespace {

uint32_t callback_index = 0;

Cell unset_cell() { return Cell{TYPE_UNSET, 0, 0, 0}; }
Cell none_cell() { return Cell{TYPE_NONE, 0, 0, 0}; }
Cell int_cell(int32_t n) { return Cell{TYPE_INTEGER, 0, static_cast<uint32_t>(n), 0}; }


// ---- Code access ---------------------------------------------------------------------
// Code blocks may move at any allocation: cells are copied out by index.
// Every block, paren and path here is a series of 16-byte cells, so its
// length is a shift of its byte length.

inline Cell* cells_of(const Cell* blk) { return reinterpret_cast<Cell*>(series_of(blk)->offset_addr()); }
inline uint32_t cell_count(const SeriesBuffer* s) { return (s->tail - s->offset) / sizeof(Cell); }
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

bool truthy(const Cell* v) { return !(v->type() == TYPE_NONE || (v->type() == TYPE_LOGIC && v->data1 == 0)); }

// Leaves r as the expression's value: pushed at `start` with keep,
// otherwise in the current result slot.
inline void finish(Cell* start, const Cell& r, bool keep) {
    if (keep) {
        *start = r;
        stack::top = start + 1;
    } else {
        stack::set_last_keep(&r);
    }
}

inline void put(const Cell& v, bool keep) {
    if (keep) stack::push(&v);
    else stack::set_last_keep(&v);
}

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

// The value of op f on a and b as the op's entry would leave it in its
// first argument's cell; false when that needs the entry (or may raise).
[[gnu::always_inline]] inline bool compute(FastOp f, const Cell& a, const Cell& b, Cell* r) {
    uint32_t ta = a.type(), tb = b.type();
    bool v;
    if (ta == TYPE_INTEGER && tb == TYPE_INTEGER) {
        int64_t x = a.int_value(), y = b.int_value(), w;
        switch (f) {
            case F_ADD: w = x + y; break;
            case F_SUB: w = x - y; break;
            case F_MUL: w = x * y; break;
            case F_DIV:
                if (y == 0 || x % y != 0) return false;
                w = x / y;
                break;
            case F_REM:
                if (y == 0 || (x == INT32_MIN && y == -1)) return false;
                w = x % y;
                break;
            case F_AND: w = static_cast<int32_t>(static_cast<uint32_t>(x) & static_cast<uint32_t>(y)); break;
            case F_OR: w = static_cast<int32_t>(static_cast<uint32_t>(x) | static_cast<uint32_t>(y)); break;
            case F_XOR: w = static_cast<int32_t>(static_cast<uint32_t>(x) ^ static_cast<uint32_t>(y)); break;
            case F_EQ:
            case F_SEQ: v = x == y; goto logic;
            case F_NE: v = x != y; goto logic;
            case F_LT: v = x < y; goto logic;
            case F_GT: v = x > y; goto logic;
            case F_LE: v = x <= y; goto logic;
            case F_GE: v = x >= y; goto logic;
            default: return false;
        }
        if (w < INT32_MIN || w > INT32_MAX) return false;  // integer!'s own rule decides
        *r = a;
        r->data2 = static_cast<uint32_t>(static_cast<int32_t>(w));
        return true;
    }
    if (ta == TYPE_FLOAT && tb == TYPE_FLOAT) {
        double x = a.float_value(), y = b.float_value();
        switch (f) {
            case F_ADD: *r = Cell{TYPE_FLOAT, 0, 0, 0}; r->set_float(x + y); return true;
            case F_SUB: *r = Cell{TYPE_FLOAT, 0, 0, 0}; r->set_float(x - y); return true;
            case F_MUL: *r = Cell{TYPE_FLOAT, 0, 0, 0}; r->set_float(x * y); return true;
            case F_LT: v = x < y; break;
            case F_GT: v = x > y; break;
            case F_LE: v = x <= y; break;
            case F_GE: v = x >= y; break;
            default: return false;  // equality has a tolerance; divide and remainder their own cases
        }
        if (x != x || y != y) return false;
        goto logic;
    }
    return false;
logic:
    *r = a;
    r->header = TYPE_LOGIC;
    r->data1 = v ? 1 : 0;
    return true;
}

// ---- The argument cache --------------------------------------------------------------
// One block per callable, kept in cell 1 of its more block: per argument a
// typeset! (kind in header bits 20-21), per refinement a refinement! (its
// ordinal in word 3), for /local an integer! (1 + the locals), and for a
// native or action with refinements a last integer! (their count, and in
// word 3 the count of their arguments).

constexpr uint32_t KIND_SHIFT = 20;
constexpr uint32_t KIND_NORMAL = 0, KIND_GET = 1, KIND_LIT = 2, KIND_RETURN = 3;
constexpr uint32_t MAX_REFINEMENTS = 32;

constexpr typesets::Mask NATIVE_LIKE = typesets::of({TYPE_NATIVE, TYPE_ACTION});

Cell* cache_slot(const Cell* fn) {
    return in(NATIVE_LIKE, fn->type()) ? reinterpret_cast<Cell*>(memory::buffer(fn->data3)->offset_addr()) +
                                           native::MORE_CACHE
                                     : function::more(fn, function::MORE_CACHE);
}

}  // namespace

Cell argument_cache(const Cell* spec_in, bool native_like) {
    Cell spec = *spec_in;
    uint32_t n = tail_of(&spec);
    Cell cache;
    block::make_at(&cache, n + 1);
    stack::push(&cache);  // keeps it alive while it fills
    uint32_t local = symbol::resolve(words::local.symbol());
    uint32_t ret = symbol::resolve(words::sym::return_);
    int32_t ordinal = 0;
    uint32_t refinement_args = 0;
    for (uint32_t i = 0; i < n; ++i) {
        Cell c = at(&spec, i);
        uint32_t kind;
        switch (c.type()) {
            case TYPE_WORD: kind = KIND_NORMAL; break;
            case TYPE_GET_WORD: kind = KIND_GET; break;
            case TYPE_LIT_WORD: kind = KIND_LIT; break;
            case TYPE_SET_WORD:
                if (symbol::resolve(c.symbol()) != ret) fire(err::BAD_FUNC_DEF, &c);
                kind = KIND_RETURN;
                break;
            case TYPE_REFINEMENT: {
                if (symbol::resolve(c.symbol()) == local) {
                    int32_t count = 1;
                    for (uint32_t j = i + 1; j < n; ++j) {
                        uint32_t t = at(&spec, j).type();
                        if (t == TYPE_SET_WORD) break;
                        count += t == TYPE_WORD || t == TYPE_GET_WORD || t == TYPE_LIT_WORD;
                    }
                    Cell k = int_cell(count);
                    block::rs_append(&cache, &k);
                    i = n;
                    continue;
                }
                Cell r = c;
                r.data3 = static_cast<uint32_t>(++ordinal);
                block::rs_append(&cache, &r);
                continue;
            }
            default: continue;
        }
        Cell* ts;
        if (i + 1 < n && at(&spec, i + 1).type() == TYPE_BLOCK && block::rs_length_q(&cells_of(&spec)[i + 1]) > 0) {
            Cell types = at(&spec, i + 1);
            ts = typeset::make_from_spec(&cache, &types);
        } else {
            ts = typeset::make_default(&cache);
        }
        ts->header = TYPE_TYPESET | (kind << KIND_SHIFT);
        if (ordinal > 0 && kind != KIND_RETURN) ++refinement_args;
    }
    if (native_like && ordinal > 0) {
        Cell k = int_cell(ordinal);
        k.data3 = refinement_args;
        block::rs_append(&cache, &k);
    }
    stack::pop(1);
    return cache;
}

namespace {

// Once per callable: kept out of line, away from the hot callers.
[[gnu::noinline]] Cell build_cache(const Cell* fn) {
    Cell spec = function::spec_of(fn);
    Cell cache = argument_cache(&spec, in(NATIVE_LIKE, fn->type()));
    *cache_slot(fn) = cache;
    return cache;
}

inline Cell cache_of(const Cell* fn) {
    Cell c = *cache_slot(fn);
    return c.type() == TYPE_BLOCK ? c : build_cache(fn);
}

// Whether the op's spec takes integer! and float! (integer! for the bitwise
// ops) for both arguments (a native or action made again from the same entry
// may take fewer types),
// with no refinement. Remembered per op and entry until the next collection
// cycle, which may free or move the more node it is known by: every cycle
// forgets them all (forget_verified), so that checking one is one compare.
struct Verified {
    Node more = 0;  // never 0 while remembered
    // Whether it still speaks of the callable fn (the same more node).
    bool of(const Cell& fn) const { return more == fn.data3; }
};
Verified verified[F_COUNT];

// What a verification found, kept unless a collection ran while it looked
// (the more node it names may have moved or gone).
template <class Known>
inline void remember(Known& slot, const Known& found, uint32_t cycles_before) {
    if (found.more != 0 && collector::cycles == cycles_before) slot = found;
}

[[gnu::noinline]] bool verify_numbers(const Cell& op, FastOp f) {
    uint32_t cycles = collector::cycles;
    Cell callee = op;
    callee.header = (op.header & ~0x00FF00FFu) | native::source_type(&op);
    Cell cache = *cache_slot(&callee);
    if (cache.type() != TYPE_BLOCK || tail_of(&cache) != 2) return false;  // the call builds it
    for (uint32_t i = 0; i < 2; ++i) {
        Cell entry = at(&cache, i);
        if (entry.type() != TYPE_TYPESET || ((entry.header >> KIND_SHIFT) & 3) != KIND_NORMAL ||
            !typeset::has_q(&entry, TYPE_INTEGER) || (!integers_only(f) && !typeset::has_q(&entry, TYPE_FLOAT)))
            return false;
    }
    remember(verified[f], Verified{op.data3}, cycles);
    return true;
}

[[gnu::always_inline]] inline bool takes_numbers(const Cell& op, FastOp f) {
    return verified[f].of(op) || verify_numbers(op, f);
}

// The op! that the word w holds, if it holds one: what makes the
// expression before it its left operand.
inline bool op_of(const Cell& w, Cell* op) {
    if (w.type() != TYPE_WORD || w.ctx() == 0 || w.index() < 0) return false;
    if (context::cell_of(w.ctx())->data2 == 0) return false;
    Cell* slot = context::value_at(w.ctx(), static_cast<uint32_t>(w.index()));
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
    if (c.type() != t) return false;
    FastOp f = fast_op_of(op);
    return f != F_NONE && compute(f, left, c, r) && takes_numbers(op, f);
}
inline bool fast_infix(const Cell& op, const Cell& left, const Cell* code, uint32_t p, Cell* r) {
    Cell right;
    return fetch_at(code, p, &right) && fast_infix(op, left, right, r);
}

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
inline bool simple_value(const Cell* code, uint32_t p, Cell* out) {
    Cell c;
    return fetch_at(code, p, &c) && simple_cell(c, out);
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

// ---- Stamps of code series ----------------------------------------------------------
// Compiled blocks (below) are kept per code series, which is marked
// (SERIES_COMPILED) and stamped with a version when code is made from it;
// every writer of a block's cells clears the mark, so the code holds while
// the mark is on and the stamp is the one it was made under (a node freed
// and handed to another series starts unmarked, and is stamped anew).
namespace compiled {

// The stamps of marked code series, direct-mapped by node: a collision
// replaces, which only makes the other series' code fail.
struct Stamp {
    Node node = 0;
    uint32_t version = 0;
};
Stamp stamps[1u << 12];
uint32_t versions = 0;

inline Stamp& stamp_for(Node node) { return stamps[(node * 0x9E3779B1u) >> 20]; }

// Marks and stamps the code series for code made from it now. When the
// versions wrap, every stamp is forgotten, so that no code can be taken
// for one made under a new version.
inline uint32_t stamp(SeriesBuffer* s, Node node) {
    Stamp& st = stamp_for(node);
    if (!(s->flags & SERIES_COMPILED) || st.node != node) {
        if (++versions == 0) {
            for (Stamp& other : stamps) other = Stamp{};
            versions = 1;
        }
        st = Stamp{node, versions};
        s->flags |= SERIES_COMPILED;
        ++memory::writes;  // the stamp may have been another series
    }
    return st.version;
}

[[gnu::always_inline]] inline bool same(const Cell& a, const Cell& b) {
    uint64_t a0, a1, b0, b1;
    std::memcpy(&a0, &a, 8);
    std::memcpy(&a1, reinterpret_cast<const char*>(&a) + 8, 8);
    std::memcpy(&b0, &b, 8);
    std::memcpy(&b1, reinterpret_cast<const char*>(&b) + 8, 8);
    return ((a0 ^ b0) | (a1 ^ b1)) == 0;
}

// With compilation forced (the test mode), code that the mark says holds
// is compared with the block: a writer that left the mark on is a fault.
[[gnu::noinline]] bool same_or_abort(const Cell& code, const Cell& kept) {
    if (same(code, kept)) return true;
    std::fputs("zem: compiled steps outlived a change of their block\n", stderr);
    std::abort();
}

}  // namespace compiled

// An argument's simple expression holds no paren; a set-word's (the
// common `x: x + (y * 2)`) may hold parens without further ones inside.
template <int depth>
[[gnu::noinline]] bool simple_expression(const Cell* code, uint32_t p, Cell* out, uint32_t* next) {
    SeriesBuffer* s = series_of(code);
    return simple_run<depth>(reinterpret_cast<const Cell*>(s->offset_addr()), cell_count(s), p, out, next);
}

// The k-th argument word (word, lit-word, get-word, refinement) of this spec.
Cell argument_word(const Cell* fn, uint32_t k) {
    Cell spec = function::spec_of(fn);
    uint32_t n = tail_of(&spec);
    for (uint32_t i = 0; i < n; ++i) {
        Cell c = at(&spec, i);
        uint32_t t = c.type();
        if (t == TYPE_WORD || t == TYPE_GET_WORD || t == TYPE_LIT_WORD || t == TYPE_REFINEMENT) {
            if (k == 0) {
                set_type(&c, TYPE_WORD);
                return c;
            }
            --k;
        }
    }
    return words::anon;
}

[[noreturn]] void expect_arg(const Cell* name, const Cell* fn, uint32_t k, const Cell* value) {
    Cell n = *name, dt, w = argument_word(fn, k);
    datatype::make_at(&dt, value->type());
    fire(err::EXPECT_ARG, &n, &dt, &w);
}

// Whether a native is `if`, `unless` or `either` (entry ids 1 to 3), which
// the evaluator runs in place.
inline bool conditional_q(const Cell& native) { return native.data1 - native_id::if_ <= native_id::either - native_id::if_; }

// choose_branch, in line for the evaluator's own conditionals: the one
// place where the three choose. A `simple` condition (a plain value read
// in place) is never unset.
template <bool simple = false>
[[gnu::always_inline]] inline uint32_t branch_of(uint32_t id, const Cell* condition) {
    if (!simple && id == native_id::either && condition->type() == TYPE_UNSET) fire(err::NO_RETURN);
    uint32_t chosen = truthy(condition) != (id == native_id::unless);
    return chosen ? 1 : id == native_id::either ? 2 : 0;
}

// A call named by a word of the code (eval_call without a path, mode or
// infix left operand), and the infix ops after a value kept at start;
// defined below.
Unwind eval_word_call(const Cell* callable, const Cell* code, uint32_t p, bool keep, const Cell* name, uint32_t* next);
Unwind ops_after(const Cell* code, uint32_t p, Cell* start, uint32_t* next);

struct Call {
    const Cell* fn;
    const Cell* code;
    const Cell* name;
    uint32_t* p;
    bool infix;
    bool one_value;  // each argument is the one value at its position
    bool fill_none;  // refinements follow in the code: arguments past its end are none where they take none
};

// Fetches one argument onto the stack top, by its cache entry. Inlined in
// the argument loop of every call: a call per argument costs more than
// the fetch itself.
[[gnu::always_inline]] inline Unwind fetch_arg(const Call& call, const Cell& entry, uint32_t k) {
    uint32_t kind = (entry.header >> KIND_SHIFT) & 3;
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
        fire(err::NO_ARG, &n, &w);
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
    Cell* v = stack::top - 1;
    if (!typeset::has_q(&entry, v->type())) expect_arg(call.name, call.fn, k, v);
    return Unwind::none;
}

struct Refinement {
    uint32_t symbol;    // canonical
    uint32_t ordinal;   // from 1
    uint32_t word;      // its position among the argument words
    uint32_t first;     // cache index of its first argument entry
    uint32_t count;     // its argument entries
    uint32_t frame;     // cell offset of its slot (functions) or first argument
    bool active;
};

// Activates refinement r of the call and fetches its arguments into their
// cells of the frame.
Unwind activate(const Call& call, const Cell& cache, Refinement& r, bool function_like, int32_t* refs,
                uint32_t first_word) {
    r.active = true;
    Cell* base = stack::arguments;
    uint32_t offset = r.frame;
    if (function_like) {
        base[offset] = Cell{TYPE_LOGIC, 1, 0, 0};
        ++offset;
    } else {
        refs[r.ordinal - 1] = static_cast<int32_t>(offset);
    }
    for (uint32_t j = 0; j < r.count; ++j) {
        Cell entry = at(&cache, r.first + j);
        Unwind u = fetch_arg(call, entry, first_word + j);
        if (u != Unwind::none) return u;
        Cell v = *(stack::top - 1);
        stack::pop(1);
        stack::arguments[offset + j] = v;
    }
    return Unwind::none;
}

inline void trace_call(const Call& call) {
    if (tracing) fire_event(event::call, call.code, static_cast<int32_t>(*call.p), call.fn, call.name);
}

// Calls the entry point of a native or action whose arguments are in the
// current frame, with its refinement positions: the entry already looked
// up (a compiled call site keeps it).
[[gnu::always_inline]] inline Unwind call_entry(const Call& call, NativeEntry entry, const int32_t* refs) {
    trace_call(call);
    if (!entry) fire(err::NOT_DONE);
    try {
        return entry(false, refs);
    } catch (const UnwindThrown& u) {
        return u.code;
    } catch (const std::bad_alloc&) {
        // A C++ container of the native that could not grow fails as a
        // series does; `try` cuts the stacks back from this frame.
        fire(err::NO_MEMORY);
    } catch (const std::length_error&) {
        fire(err::NO_MEMORY);
    }
}

// The same, looking the entry up; a function's call only has its event
// here (its body runs in the caller).
[[gnu::always_inline]] inline Unwind call_native(const Call& call, const int32_t* refs) {
    if (in(NATIVE_LIKE, call.fn->type())) return call_entry(call, native::entry_of(call.fn), refs);
    trace_call(call);
    return Unwind::none;
}

// The refinement positions of a call with none in its spec, all absent.
constexpr int32_t NO_REFINEMENTS[MAX_REFINEMENTS] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                                     -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};

// The none cells a plain call of a native or action leaves for its
// refinements' arguments, from cache entry i on (its refinements take no
// cells of their own). The entry that takes the refinements past
// MAX_REFINEMENTS goes to *over (null when none does).
uint32_t plain_nones(const Cell& cache, uint32_t i, const Cell** over) {
    uint32_t n = tail_of(&cache), nones = 0, count = 0;
    const Cell* entries = cells_of(&cache);
    *over = nullptr;
    if (i >= n) return 0;
    const Cell& last = entries[n - 1];
    if (last.type() == TYPE_INTEGER) {
        // Counted in the cache's last entry.
        if (last.int_value() > static_cast<int32_t>(MAX_REFINEMENTS)) *over = &last;
        return last.data3;
    }
    for (; i < n; ++i) {
        const Cell& entry = entries[i];
        if (entry.type() == TYPE_REFINEMENT && count++ == MAX_REFINEMENTS) {
            *over = &entry;
            break;
        }
        if (entry.type() == TYPE_TYPESET && ((entry.header >> KIND_SHIFT) & 3) != KIND_RETURN) ++nones;
    }
    return nones;
}

// The rest of eval_arguments once the plain arguments are fetched, for a
// plain call (`append b x`) of a spec with refinements or locals (cache
// entry i on): no refinement can be named, so each one is off, its
// arguments none, the locals none.
[[gnu::noinline]] Unwind plain_refinements(const Call& call, const Cell& cache, uint32_t i) {
    Cell none = none_cell(), off{TYPE_LOGIC, 0, 0, 0};
    if (in(NATIVE_LIKE, call.fn->type())) {
        const Cell* over;
        uint32_t nones = plain_nones(cache, i, &over);
        if (over) {
            Cell r = *over;
            fire(err::LIMIT_HIT, &r);
        }
        for (uint32_t j = 0; j < nones; ++j) stack::push(&none);
        return call_native(call, NO_REFINEMENTS);
    }
    uint32_t n = tail_of(&cache), count = 0;
    const Cell* entries = cells_of(&cache);  // nothing here allocates
    for (; i < n; ++i) {
        const Cell& entry = entries[i];
        switch (entry.type()) {
            case TYPE_REFINEMENT:
                if (count++ == MAX_REFINEMENTS) {
                    Cell r = entry;
                    fire(err::LIMIT_HIT, &r);
                }
                stack::push(&off);
                break;
            case TYPE_TYPESET:
                if (((entry.header >> KIND_SHIFT) & 3) != KIND_RETURN) stack::push(&none);
                break;
            case TYPE_INTEGER: function::init_locals(static_cast<uint32_t>(entry.int_value())); break;
            default: break;
        }
    }
    return call_native(call, NO_REFINEMENTS);
}

// The same for a call that may name refinements, through a path or in the
// code: gives every refinement its cells, activates those named and makes
// the call. Out of line so that its tables (sized for the most refinements
// a spec may have) do not weigh on the frame of every plain call.
[[gnu::noinline]] Unwind eval_refinements(const Call& call, const Cell& cache, uint32_t i, uint32_t k,
                                          const Cell* path, uint32_t ref_start, uint32_t mode) {
    bool function_like = !in(NATIVE_LIKE, call.fn->type());
    uint32_t n = tail_of(&cache);
    int32_t refs[MAX_REFINEMENTS];
    for (int32_t& r : refs) r = -1;

    // Every refinement gets its cells now (absent: false / none); those
    // named in the path or the code are filled afterwards.
    Refinement list[MAX_REFINEMENTS];
    uint32_t words_of[MAX_REFINEMENTS];
    uint32_t count = 0;
    Cell none = none_cell();
    while (i < n) {
        Cell entry = at(&cache, i);
        if (entry.type() == TYPE_REFINEMENT) {
            if (count == MAX_REFINEMENTS) fire(err::LIMIT_HIT, &entry);
            Refinement& r = list[count];
            r.symbol = symbol::resolve(entry.symbol());
            r.ordinal = entry.data3;
            r.word = k++;
            r.first = i + 1;
            r.count = 0;
            r.frame = static_cast<uint32_t>(stack::top - stack::arguments);
            r.active = false;
            if (function_like) {
                Cell f{TYPE_LOGIC, 0, 0, 0};
                stack::push(&f);
            }
            for (++i; i < n && at(&cache, i).type() == TYPE_TYPESET; ++i) {
                if (((at(&cache, i).header >> KIND_SHIFT) & 3) == KIND_RETURN) continue;
                ++r.count;
                ++k;
                stack::push(&none);
            }
            words_of[count] = r.word + 1;
            ++count;
            continue;
        }
        if (entry.type() == TYPE_INTEGER && function_like) function::init_locals(static_cast<uint32_t>(entry.int_value()));
        ++i;
    }

    auto find = [&](uint32_t symbol) -> Refinement* {
        uint32_t s = symbol::resolve(symbol);
        for (uint32_t j = 0; j < count; ++j)
            if (list[j].symbol == s) return &list[j];
        return nullptr;
    };

    if (mode & MODE_PATH) {
        uint32_t pn = tail_of(path);
        for (uint32_t j = path->head() + ref_start; j < pn; ++j) {
            Cell el = at(path, j);
            bool on = true;
            if (el.type() == TYPE_GET_WORD) {
                on = truthy(context::get(&el));
            } else if (el.type() != TYPE_WORD) {
                fire(err::BAD_REFINE, &el);
            }
            Refinement* r = find(el.symbol());
            if (!r) {
                Cell nm = *call.name;
                fire(err::NO_REFINE, &nm, &el);
            }
            if (r->active) {
                Cell pth = *path;
                fire(err::DUP_REFINE, &pth);
            }
            if (!on) continue;
            Unwind u = activate(call, cache, *r, function_like, refs, words_of[r - list]);
            if (u != Unwind::none) return u;
        }
    }
    if (mode & MODE_CODE) {
        uint32_t& p = *call.p;
        while (p < tail_of(call.code)) {
            Cell el = at(call.code, p);
            if (el.type() != TYPE_REFINEMENT) break;
            Refinement* r = find(el.symbol());
            if (!r) break;
            ++p;
            if (r->active) fire(err::DUP_REFINE, &el);
            Unwind u = activate(call, cache, *r, function_like, refs, words_of[r - list]);
            if (u != Unwind::none) return u;
        }
    }
    return call_native(call, refs);
}

// Fetches the arguments of the call into the current frame and, for a
// native or action, calls its entry point. Inlined in eval_call.
[[gnu::always_inline]] inline Unwind eval_arguments(const Call& call, const Cell* path, uint32_t ref_start, uint32_t mode) {
    const Cell* fn = call.fn;
    if (call.infix) ++stack::top;  // the left operand is the first argument
    Cell cache = cache_of(fn);
    uint32_t n = tail_of(&cache);
    // Held while the arguments are fetched: the collector pins a buffer
    // that a C++ local points into.
    const Cell* entries = cells_of(&cache);

    uint32_t i = 0, k = 0;
    for (; i < n; ++i) {
        const Cell& entry = entries[i];
        if (entry.type() != TYPE_TYPESET) break;
        uint32_t kind = (entry.header >> KIND_SHIFT) & 3;
        if (kind == KIND_RETURN) continue;
        if (call.infix && k == 0) {
            if (!typeset::has_q(&entry, stack::arguments->type())) expect_arg(call.name, fn, 0, stack::arguments);
        } else {
            Unwind u = fetch_arg(call, entry, k);
            if (u != Unwind::none) return u;
        }
        ++k;
    }
    if (i < n || (mode & MODE_PATH))
        return mode & (MODE_PATH | MODE_CODE) ? eval_refinements(call, cache, i, k, path, ref_start, mode)
                                              : plain_refinements(call, cache, i);
    // No refinements (a refinement in the code then ends the call: it is
    // not this callable's) and no locals.
    return call_native(call, NO_REFINEMENTS);
}

// The call of a library op (fast_op_of f) whose left operand, a number
// the op takes, is at start and whose right operand needs evaluating: laid
// out as eval_call lays it out (frame, right operand fetched and checked),
// then computed in place when it can be, else the op's entry is called.
// The right operand is fetched by `fetch` (fetch_arg's shape): the walker's
// fetch_arg, or a compiled block's (below).
template <class Fetch>
[[gnu::always_inline]] inline Unwind infix_op(const Cell& op, FastOp f, const Cell* word, const Cell* code, uint32_t p,
                                             bool keep, Cell* start, uint32_t* next, const Fetch& fetch) {
    stack::check_depth();
    Cell fn = op;
    fn.header = (op.header & ~0x00FF00FFu) | native::source_type(&op);
    Cell name = *word;
    stack::mark_interp_native(&name);
    ++stack::top;  // the left operand is the first argument
    Call call{&fn, code, &name, &p, true, false, false};
    Unwind u = fetch(call);
    if (u != Unwind::none) return u;
    Cell r;
    if (tracing || !compute(f, stack::arguments[0], stack::arguments[1], &r)) {
        u = call_native(call, NO_REFINEMENTS);
        if (u != Unwind::none) return u;
        r = *stack::arguments;
    }
    stack::unwind();
    if (tracing) fire_event(event::return_, code, static_cast<int32_t>(p), &r, &name);
    finish(start, r, keep);
    *next = p;
    return Unwind::none;
}

// The argument cache entry of an op's right operand.
inline Cell right_entry(const Cell* op) {
    Cell cache = cache_of(op);
    return at(&cache, 1);
}

struct WalkFetch {
    [[gnu::always_inline]] Unwind operator()(const Call& call) const { return fetch_arg(call, right_entry(call.fn), 1); }
};

inline Unwind eval_infix_op(const Cell& op, FastOp f, const Cell* word, const Cell* code, uint32_t p, bool keep,
                            Cell* start, uint32_t* next) {
    return infix_op(op, f, word, code, p, keep, start, next, WalkFetch{});
}

// Whether the native's spec is the plain one that `if`, `unless` and
// `either` are made with: `arity` arguments, none of them a get-word or
// lit-word, no refinement. Remembered per entry as verified[] is.
// `condition` is the set of types its condition takes, or 0 when a branch
// argument refuses a block.
struct VerifiedConditional : Verified {
    uint64_t condition = 0;
};

// The datatypes (below 64) a typeset cell of an argument cache takes.
uint64_t types_of(const Cell& typeset) {
    uint64_t types = 0;
    for (uint32_t t = 0; t < 64; ++t)
        if (typeset::has_q(&typeset, t)) types |= uint64_t{1} << t;
    return types;
}
VerifiedConditional verified_conditional[native_id::either + 1];

namespace fused {
struct CallSite;
}
template <bool here = false>
[[gnu::always_inline]] inline Unwind run_expressions(const Cell* block, uint32_t* end,
                                                     fused::CallSite* site = nullptr);

[[gnu::noinline]] bool verify_conditional(const Cell& fn, uint32_t arity) {
    uint32_t cycles = collector::cycles;
    Cell cache = cache_of(&fn);
    if (tail_of(&cache) != arity) return false;
    for (uint32_t i = 0; i < arity; ++i) {
        Cell entry = at(&cache, i);
        if (entry.type() != TYPE_TYPESET || ((entry.header >> KIND_SHIFT) & 3) != KIND_NORMAL) return false;
    }
    uint64_t condition = types_of(at(&cache, 0));
    for (uint32_t i = 1; i < arity; ++i) {
        Cell entry = at(&cache, i);
        if (!typeset::has_q(&entry, TYPE_BLOCK)) condition = 0;
    }
    remember(verified_conditional[fn.data1], VerifiedConditional{{fn.data3}, condition}, cycles);
    return true;
}

// The branch of one simple expression (such as `[n]`), which raises
// nothing: its value, taken without walking the block.
[[gnu::always_inline]] inline bool simple_branch(const Cell& branch, Cell* out) {
    SeriesBuffer* s = series_of(&branch);
    uint32_t end, n = cell_count(s);
    return n > branch.head() && ((n - branch.head()) & 1) &&
           simple_at(reinterpret_cast<const Cell*>(s->offset_addr()), n, branch.head(), out, &end) && end == n;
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
    Cell cache = cache_of(&fn);
    const Cell* entries = cells_of(&cache);  // pinned while held, as in eval_arguments
    for (uint32_t k = 0; k < arity; ++k) {
        Unwind u = fetch_arg(call, entries[k], k);
        if (u != Unwind::none) return u;
    }
    return Unwind::none;
}

// `if`, `unless` and `either` (native entry id 1 to 3) run here rather than
// through their entries: the same frame, the arguments fetched and checked
// as for any call, and the chosen branch run in that frame, so values,
// errors and the stack line are those of the call. A native made again
// from one of their entries with another spec takes the general call.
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

// Whether the native's spec is the plain one `return` is made with (one
// argument taking any value), as verified_conditional is remembered.
VerifiedConditional verified_return;

[[gnu::noinline]] bool verify_return(const Cell& fn) {
    uint32_t cycles = collector::cycles;
    Cell cache = cache_of(&fn);
    if (tail_of(&cache) != 1) return false;
    Cell entry = at(&cache, 0);
    if (entry.type() != TYPE_TYPESET || ((entry.header >> KIND_SHIFT) & 3) != KIND_NORMAL) return false;
    remember(verified_return, VerifiedConditional{{fn.data3}, types_of(entry)}, cycles);
    return true;
}

// `return` of the simple value v, the native verified: lands it on its
// function as the native's call would; false when its argument list refuses its
// type or the landing would raise (the general call then raises). The
// walker and the compiled form both return through it.
[[gnu::always_inline]] inline bool return_simple(const Cell& v) {
    uint32_t t = v.type();
    return t < 64 && ((verified_return.condition >> t) & 1) && stack::return_to(&v);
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

// Tracing state saved around a function body. A body that switched
// tracing on or off (`trace true`/`trace false`) leaves that choice in force.
struct TraceScope {
    bool saved;
    uint32_t switches;
    explicit TraceScope(uint32_t flags) : saved(tracing), switches(trace_switches) {
        if (flags & function::FLAG_TRACE) tracing = trace_installed();
        if (flags & function::FLAG_NO_TRACE) tracing = false;
    }
    ~TraceScope() { tracing = switches == trace_switches ? saved : trace_enabled; }
};

// The expressions of a block from its index, in the current frame: each
// value replaces the last in its result slot (unset for an empty block).
// *end is the index where they stopped.
// The infix ops that follow a value from p, each taking the value so far as
// its left operand (pushed at start with keep, else in the result slot).
// Inlined in eval_expression.
[[gnu::always_inline]] inline Unwind infix_ops(const Cell* code, uint32_t p, bool keep, Cell* start, uint32_t* next) {
    Unwind u;
    for (;;) {
        Cell w, op;
        if (!op_at(code, p, &w, &op)) break;
        if (tracing) fire_event(event::fetch, code, static_cast<int32_t>(p), nullptr, &w);
        ++p;
        Cell left = keep ? *start : *stack::arguments;
        Cell r;
        FastOp f = F_NONE;
        if (!tracing) {
            if (fast_infix(op, left, code, p, &r)) {
                ++p;
                finish(start, r, keep);
                continue;
            }
            if (left.type() == TYPE_INTEGER || left.type() == TYPE_FLOAT) f = fast_op_of(op);
            // (an integer-only op checks a float on its left before it reads
            // its right operand, as the call does)
            if (f != F_NONE && integers_only(f) && left.type() != TYPE_INTEGER) f = F_NONE;
            if (f != F_NONE && !takes_numbers(op, f)) f = F_NONE;
        }
        stack::top = start;
        *start = left;
        if (f != F_NONE) {
            u = eval_infix_op(op, f, &w, code, p, keep, start, &p);
            if (u != Unwind::none) return u;
            continue;
        }
        Cell callee = op;
        callee.header = (op.header & ~0x00FF00FFu) | native::source_type(&op);
        u = eval_call(&callee, code, p, keep, nullptr, 0, &w, 0, true, &p);
        if (u != Unwind::none) return u;
    }
    *next = p;
    return Unwind::none;
}

// The end of an expression whose value is at start (keep) or in the result
// slot, from p: the infix ops that follow (unless no_infix), the `expr`
// event. Inlined in eval_expression and set_statement.
[[gnu::always_inline]] inline Unwind expression_end(const Cell* code, uint32_t p, bool no_infix, bool keep,
                                                    Cell* start, uint32_t* next) {
    if (!no_infix) {
        Unwind u = infix_ops(code, p, keep, start, &p);
        if (u != Unwind::none) return u;
    }
    if (tracing && !keep) fire_event(event::expr, code, static_cast<int32_t>(p), nullptr, stack::arguments);
    *next = p;
    return Unwind::none;
}

Unwind ops_after(const Cell* code, uint32_t p, Cell* start, uint32_t* next) {
    return expression_end(code, p, false, true, start, next);
}

// The set-word v at at_p whose value, from *p, needs evaluating: under a
// frame named by the word, which names `where` for its errors. Inlined in
// eval_expression and set_statement.
[[gnu::always_inline]] inline Unwind set_word(const Cell& v_in, const Cell* code, uint32_t at_p, bool keep,
                                              Cell* start, uint32_t* p) {
    Cell v = v_in;
    stack::mark_native(&v);
    stack::push(&v);
    if (tracing) fire_event(event::push, code, static_cast<int32_t>(at_p), nullptr, &v);
    if (*p >= tail_of(code)) fire(err::NEED_VALUE, &v);
    Unwind u = eval_expression(code, *p, false, true, false, p);
    if (u != Unwind::none) return u;
    if (tracing) fire_event(event::set, code, static_cast<int32_t>(*p), stack::arguments + 1, &v);
    word::set_star();
    Cell r = *stack::arguments;
    stack::unwind();
    finish(start, r, keep);
    return Unwind::none;
}

// A set-word statement whose value needs evaluating, as eval_expression
// goes on from its set-word case; out of line, off set_statement's path.
[[gnu::noinline]] Unwind set_statement_evaluated(const Cell* code, uint32_t p, uint32_t* next) {
    Cell w = at(code, p);
    Cell* start = stack::top;
    uint32_t q = p + 1;
    Unwind u = set_word(w, code, p, false, start, &q);
    if (u != Unwind::none) return u;
    return expression_end(code, q, false, false, start, next);
}

// A statement of a block that starts with a set-word, untraced: set as the
// set-word case of eval_expression sets it (the value to the result slot),
// without entering that.
[[gnu::noinline]] Unwind set_statement(const Cell* code, uint32_t p, uint32_t* next) {
    Cell w = at(code, p);
    Cell val;
    Cell* slot;
    uint32_t end;
    if (simple_expression<1>(code, p + 1, &val, &end) && (slot = context::plain_slot(&w))) {
        *slot = val;
        stack::set_last_keep(&val);
        *next = end;
        return Unwind::none;
    }
    return set_statement_evaluated(code, p, next);
}

// ---- Compiled blocks ----------------------------------------------------------------
// A block run again (ZEM_COMPILE=always: at once) is read into statements of
// the shapes the evaluator knows: a set-word and its value; `if`, `unless`
// or `either` with a simple condition and literal branches; `return` of a
// simple value; and expressions made of simple values, parens and calls
// joined by the library's ops, where a call is of a function whose
// arguments are all plain, or of a native or action whose arguments before
// its refinements are, and each argument is simple. A simple value is one
// simple_run reads (literals, words holding plain values, parens of one
// level, ops computed in place). Parens and branches are read with the
// block that holds them. Reading stops at the first statement of another
// shape: the walker runs it and what follows.
//
// A statement runs from what was read while its guards hold. Every word is
// read again where the walker reads it, and an op, a conditional, `return`
// or a called function must be the one it was when read; a guard that fails
// before anything was done gives the expression to the walker. After a call
// or a block run (which may change anything) the block is checked again,
// and when it changed or tracing came on, the walker goes on from where the
// code stands. Frames, `near` (the position) and every error are the
// walker's own.
//
// What was read holds copies of the block's cells: valid while the block
// keeps the compiled mark that its writers clear, under the stamp it was
// read with, and while no collection has rewritten handles; a word's value
// cell is found again whenever anything may have moved (memory::moves).
namespace fused {

// Under the address sanitizer every local of an inlined function keeps a
// guarded slot of its own, which would make the compiled code's recursion
// frames several times the walker's: the larger pieces stay apart there.
#if defined(__SANITIZE_ADDRESS__)
#define ZEM_PIECE [[gnu::noinline]]
#else
#define ZEM_PIECE [[gnu::always_inline]] inline
#endif

// Where a word's value lies: the value cell of a heap context, or the
// context cell of a function's context, whose active call's values are two
// loads away.
struct Ref {
    const Cell* slot = nullptr;
    const Cell* ctx_cell = nullptr;
    uint32_t moves = ~0u;
};

[[gnu::noinline]] void locate(const Cell& w, Ref& r) {
    r = Ref{nullptr, nullptr, memory::moves};
    if (w.ctx() == 0 || w.index() < 0) return;
    const Cell* c = context::cell_of(w.ctx());
    if (c->header & FLAG_CTX_ON_STACK) r.ctx_cell = c;
    else r.slot = context::peek(&w, w.ctx());
}

// The word's value cell (context::peek's answer), or null.
[[gnu::always_inline]] inline const Cell* value_cell(const Cell& w, Ref& r) {
    if (r.moves != memory::moves) locate(w, r);
    if (r.slot) return r.slot;
    if (!r.ctx_cell) return nullptr;
    uint32_t v = r.ctx_cell->data2;
    return v ? stack::bottom + (v - 1) + w.index() : nullptr;
}

constexpr uint32_t MAX_OPS = 4;
constexpr uint32_t MAX_ARGS = 4;

struct Expr;
struct OpTail;
struct Code;

// A simple operand: a literal (a lit-word as the word it gives), or a word
// or get-word holding a plain value (a get-word holding any other takes the
// walker).
struct Operand {
    Cell cell;
    Ref ref;
    bool word = false;
};

// An op word, with the op! it held when read and what that op computes.
struct OpWord {
    Cell word;
    Ref ref;
    Cell op;
    FastOp f = F_NONE;
    uint32_t at = 0;  // the op word's index in the code
};

// operand (op operand)*: a paren's simple expression.
struct Flat {
    Operand first;
    uint32_t nops = 0;
    OpWord ops[MAX_OPS];
    Operand rights[MAX_OPS];
};

// A paren holding a Flat; its cells are a series of their own, stamped
// when read.
struct Paren {
    Node node = 0;
    uint32_t version = 0;
    Flat flat;
};

// A simple operand or paren.
struct Term {
    Operand operand;
    int32_t paren = -1;  // its Code::parens entry
    Paren* in = nullptr;  // that entry, once the code is read
};

// The commonest shapes of a simple expression, run without its loop.
enum Shape : uint8_t { S_ANY, S_OPERAND, S_BINARY };

// term (op term)*, computed in place.
struct Simple {
    Shape shape = S_ANY;  // S_OPERAND: one operand; S_BINARY: operand op operand
    Term first;
    uint32_t nops = 0;
    OpWord ops[MAX_OPS];
    Term rights[MAX_OPS];
};

enum Kind : uint8_t { K_SIMPLE, K_CALL, K_NATIVE, K_PAREN, K_OPS, K_COND, K_RETURN, K_SET, K_PATH, K_FCOND, K_FCALL };

// A call of a function! with plain arguments (normal ones, at most
// MAX_ARGS, then possibly locals), or of a native! or action! whose
// arguments before any refinement are so, each a simple expression.
struct CallSite {
    Cell fn;  // the callable the word held when read
    uint32_t nargs = 0, locals = 0;
    // A native's or action's: the cells of its frame (its arguments, then
    // each refinement's, none unless named), and its entry point.
    uint32_t width = 0;
    NativeEntry entry = nullptr;
    uint64_t takes[MAX_ARGS] = {};  // the datatypes (below 64) each argument takes
    int32_t args[MAX_ARGS] = {};    // their Code::exprs entries (K_SIMPLE but in a K_FCALL, -1 quoted)
    Expr* argx[MAX_ARGS] = {};      // those entries, once the code is read
    // A call with an argument that is not simple (K_FCALL), evaluated in its
    // frame: for each argument its entry in the argument cache and its
    // place among the argument words (for the walker's fetch and errors),
    // and how many come before any refinement's.
    uint8_t entry_at[MAX_ARGS] = {};
    uint8_t word_at[MAX_ARGS] = {};
    uint32_t normal = 0;
    // A call through a path that names refinements (`insert/only s v`, K_PATH):
    uint8_t slot[MAX_ARGS] = {};  // where each argument, in the order of the code, goes among the cells
    int32_t refs = -1;            // its refinement positions (Code::refinements)
    const int32_t* refs_at = NO_REFINEMENTS;  // those, once the code is read
    // A function's: its body's code when last found, and the count of codes
    // replaced then (while it is the same, that code is alive).
    Code* body = nullptr;
    uint64_t replaced = 0;
};

// Where a code's path call finds its path: the path's cells are watched as
// the block's are.
struct PathStamp {
    Node node = 0;
    uint32_t version = 0;
};

struct Expr {
    Kind kind = K_SIMPLE;
    bool no_infix = false;    // an op's right operand, a head of ops: the ops after it are not its own
    bool word_after = false;  // a word follows: it may have become an op
    Cell after;               // that word
    mutable Ref after_ref;    // and its value
    uint32_t p = 0, end = 0;  // its cells
    Cell cell;                // the code cell at p
    Ref ref;                  // its word's value (K_CALL, K_COND, K_RETURN) or the set-word's (K_SET)
    int32_t index = -1;       // K_SIMPLE: Code::simples; K_CALL: Code::calls; K_SET, K_OPS: the value, the head
                              // (Code::exprs); K_COND, K_RETURN: the condition or value (Code::exprs, K_SIMPLE)
    Cell native;              // K_COND, K_RETURN: the native the word held when read
    bool plain = false;       // K_SET: the set-word's context takes a value without notice
    bool plain_simple = false;  // K_SET: and its value is a simple expression
    uint32_t nops = 0;        // K_OPS: the ops and their right operands (Code::exprs)
    uint32_t ops = 0;         // first in Code::ops
    int32_t sub[2] = {-1, -1};  // K_PAREN: the paren's code; K_COND: its branches' (Code::subs)
    // Once the code is read, the entries the indexes above name.
    union {
        Simple* simple;  // K_SIMPLE
        CallSite* call;  // K_CALL, K_NATIVE, K_PATH, K_FCALL
        Expr* x;         // K_SET, K_OPS, K_COND, K_RETURN
    } to{nullptr};
    OpTail* tails = nullptr;           // K_OPS
    Code* subs[2] = {nullptr, nullptr};
};

struct OpTail {
    OpWord op;
    int32_t right;
    Expr* rightx = nullptr;  // Code::exprs[right], once the code is read
};

struct Code {
    Node node = 0;
    uint32_t head = 0, version = 0, relocations = 0;
    uint64_t counts = ~uint64_t{0};  // memory's counts when last found valid
    uint32_t active = 0;            // runs in progress: a running code is not replaced
    std::vector<Cell> cells;        // the block's cells from head when read (checked in the forced mode)
    std::vector<Simple> simples;
    std::vector<Paren> parens;
    std::vector<CallSite> calls;
    std::vector<std::array<int32_t, MAX_REFINEMENTS>> refinements;  // of its path calls
    std::vector<PathStamp> paths;                                    // and their paths
    std::vector<OpTail> ops;
    std::vector<Expr> exprs;
    std::vector<Expr*> stmts;          // root expressions, in order
    bool one_simple = false;           // one simple expression, the whole block
    bool one_statement = false;        // one statement, the whole block
    bool whole = false;                // its statements reach its tail
    // The codes of its parens and branches, run only from its own (so
    // kept from being replaced by its own count of runs in progress).
    std::vector<std::unique_ptr<Code>> subs;
};

inline bool stamped(Node node, uint32_t version) {
    const compiled::Stamp& st = compiled::stamp_for(node);
    return (memory::buffer(node)->flags & SERIES_COMPILED) && st.node == node && st.version == version;
}

// Whether the code still describes its block and parens: looked at again
// only after a marked block was written or a buffer moved.
[[gnu::noinline]] bool revalidate(Code& c);

// Whether the code holds and the walker need not run it.
[[gnu::always_inline]] inline bool valid(Code& c) {
    return (c.counts == memory::counts.both() || revalidate(c)) && !tracing;
}

// The compiled blocks, by series and index in sets of two slots, the one
// met last first (so two blocks met in turn keep their codes). A block is
// read at its second meeting; one that reads into nothing, or whose code no
// longer holds, is read again after 16 more meetings, then 32, 64 ... (at
// most 4,096): a block that cannot be compiled costs the walker little.
struct Slot {
    Node node = 0;
    uint32_t head = 0;
    uint32_t meetings = 0;
    uint32_t next_read = 0;
    uint32_t tries = 0;
    std::unique_ptr<Code> code;
};
constexpr uint32_t SET_BITS = 9;
Slot slots[2u << SET_BITS];

inline Slot* set_for(Node node, uint32_t head) {
    return slots + 2 * ((node * 0x9E3779B1u + head * 0x85EBCA77u) >> (32 - SET_BITS));
}

[[gnu::noinline]] Code* make(Slot* set, const Cell* code);
[[gnu::noinline]] void verify(const Code& c, const Cell* code);
// Runs the statements of a compiled block, as run_expressions runs them.
[[gnu::noinline]] Unwind run_code(Code& c, const Cell* code, uint32_t* end);
// run_code in the caller's own frame.
[[gnu::always_inline]] inline Unwind run_code_here(Code& c, const Cell* code, uint32_t* end);

// The block's code when it holds, else made when it is time to; null when
// the walker runs it.
[[gnu::always_inline]] inline Code* lookup(const Cell* code) {
    Node node = code->node();
    uint32_t head = code->head();
    Slot* set = set_for(node, head);
    Slot& s = set[0];
    if (s.node == node && s.head == head) {
        if (s.code && valid(*s.code)) {
            if (compile_mode == Compile::always) verify(*s.code, code);
            return s.code.get();
        }
        if (++s.meetings < s.next_read && compile_mode != Compile::always) return nullptr;
    }
    return make(set, code);
}

// Codes replaced in their slots so far.
uint64_t replaced = 0;

// Lets the slot's code go, counted so that call sites let go of it too.
inline void drop_code(Slot& s) {
    if (!s.code) return;
    ++replaced;
    s.code.reset();
}

// The code of the body of the function a call site calls: the one found
// there last while it is alive and holds for the body, else looked up.
[[gnu::always_inline]] inline Code* body_code(CallSite& k, const Cell* body) {
    Code* c = k.body;
    if (c && k.replaced == replaced && c->node == body->node() && c->head == body->head() && valid(*c)) {
        if (compile_mode == Compile::always) verify(*c, body);
        return c;
    }
    c = lookup(body);
    k.body = c;
    k.replaced = replaced;
    return c;
}

}  // namespace fused


// The walker's run of a block's expressions from *end, its head; unset
// for an empty block.
[[gnu::always_inline]] inline Unwind walk_expressions(const Cell* code, uint32_t* end) {
    if (sys::interrupt_pending) [[unlikely]] {
        if (Unwind u = take_interrupt(); u != Unwind::none) return u;
    }
    uint32_t& p = *end;
    if (p >= tail_of(code)) {
        *stack::arguments = unset_cell();
        stack::top = stack::arguments + 1;
        return Unwind::none;
    }
    Unwind u;
    Cell saved = position;
    position = *code;
    try {
        for (;;) {
            position.data1 = p;
            if (!tracing && at(code, p).type() == TYPE_SET_WORD) u = set_statement(code, p, &p);
            else u = eval_expression(code, p, false, false, false, &p);
            if (u != Unwind::none || p >= tail_of(code)) break;
            stack::reset();
        }
    } catch (const UnwindThrown& thrown) {
        u = thrown.code;
    }
    position = saved;
    return u;
}

// With `here`, a compiled block runs in the caller's frame (a function's
// body called from compiled code saves a call so); such a body finds its
// code from the call `site`.
template <bool here>
[[gnu::always_inline]] inline Unwind run_expressions(const Cell* block, uint32_t* end, fused::CallSite* site) {
    Cell code = *block;
    *end = code.head();
    // A block's code holds statements: it is not empty.
    if (compile_mode != Compile::off && !tracing) {
        if (fused::Code* c = site ? fused::body_code(*site, &code) : fused::lookup(&code))
            return here ? fused::run_code_here(*c, &code, end) : fused::run_code(*c, &code, end);
    }
    return walk_expressions(&code, end);
}

// ---- The call protocol of a function --------------------------------------------------
// Every call of a function lays out the same frame, whoever makes it: the
// callee's cell, then a frame named by the call's word that saves the
// function context's values (enter_function), the arguments and the locals
// above it. run_body redirects the context to those cells, makes the frame
// the target of `return` and runs the body in it; leave_function takes the
// result and gives the context its values back. The walker, the compiled
// form and the callbacks (call_with) all call so.

// `room`: the caller has checked that the value stack holds the callee's
// cell, the arguments and the locals.
template <bool room = false>
[[gnu::always_inline]] inline void enter_function(Cell* start, const Cell& fn, const Cell* name) {
    if (room) {
        *start = fn;
        stack::top = start + 1;
    } else {
        stack::top = start;
        stack::push(&fn);
    }
    stack::mark_interp_func(name, fn.ctx());
}

[[gnu::always_inline]] inline Cell leave_function() {
    Cell r = *stack::arguments;
    stack::unwind_func();
    return r;
}

template <bool here = false>
[[gnu::always_inline]] inline Unwind run_body(const Cell* fn, const Cell* name, fused::CallSite* site = nullptr) {
    context::set_stack_values(fn->ctx(), stack::arguments);
    stack::set_return_flag(true);
    // A return or exit that passed this call (see stack::pass_exits) has
    // landed below its frame: it goes on.
    const stack::Frame* own = stack::ctop - 1;
    Cell body = *function::more(fn, function::MORE_BODY);
    if (!tracing && !(fn->header & function::FLAG_TRACE)) {
        // The body's values go to a slot above the arguments and locals, not
        // to a frame of its own: a frame pushed by the body keeps that slot
        // as its base, so a `return` landing on this call leaves its value
        // there too.
        Cell* result = stack::arguments;
        stack::arguments = stack::top;
        uint32_t end;
        uint32_t switches = trace_switches;
        Unwind u = run_expressions<here>(&body, &end, site);
        // `trace true` ran in this untraced body: tracing resumes after it.
        if (switches != trace_switches) tracing = trace_enabled;
        if (u != Unwind::none && ((u != Unwind::ret && u != Unwind::exit) || stack::ctop - 1 != own)) return u;
        *result = *stack::arguments;
        stack::arguments = result;
        stack::top = result + 1;
        return Unwind::none;
    }
    TraceScope scope(fn->header & 0xFF00);
    if (tracing) fire_event(event::prolog, &body, 0, fn, name);
    Unwind u = eval(&body, true);
    if (tracing) fire_event(event::epilog, &body, 0, fn, name);
    if ((u == Unwind::ret || u == Unwind::exit) && stack::ctop - 1 == own) u = Unwind::none;
    return u;
}

[[gnu::always_inline]] inline Unwind eval_paren(const Cell* paren, bool keep, Cell* start) {
    stack::mark_native(&words::body);
    // Traced, the paren's block has its own frame and enter/exit events.
    uint32_t end;
    Unwind u = tracing ? eval(paren, true) : run_expressions(paren, &end);
    if (u != Unwind::none) return u;
    Cell r = *stack::arguments;
    stack::unwind();
    finish(start, r, keep);
    return Unwind::none;
}

namespace fused {

// ---- Running

// The walker's end of an expression (the ops after it), out of line: the
// compiled code's recursion frames stay small.
[[gnu::noinline]] Unwind walk_ops(const Cell* code, uint32_t p, bool no_infix, bool keep, Cell* start, uint32_t* next) {
    return expression_end(code, p, no_infix, keep, start, next);
}

[[gnu::always_inline]] inline bool operand(Operand& o, Cell* out) {
    if (!o.word) {
        *out = o.cell;
        return true;
    }
    const Cell* v = value_cell(o.cell, o.ref);
    if (!v || ((NOT_PLAIN.bits >> v->type()) & 1)) return false;  // types are below 64
    *out = *v;
    return true;
}

// The op! the op word holds, when it is still the one it held when read.
[[gnu::always_inline]] inline const Cell* op_now(OpWord& o) {
    const Cell* x = value_cell(o.word, o.ref);
    return x && compiled::same(*x, o.op) ? x : nullptr;
}

// The op computed in place, as fast_infix computes it.
[[gnu::always_inline]] inline bool step(const OpWord& o, const Cell& op, const Cell& left, const Cell& right, Cell* r) {
    uint32_t t = left.type();
    return (t == TYPE_INTEGER || t == TYPE_FLOAT) && right.type() == t && compute(o.f, left, right, r) &&
           takes_numbers(op, o.f);
}

[[gnu::always_inline]] inline bool flat(Flat& f, Cell* out) {
    if (!operand(f.first, out)) return false;
    for (uint32_t j = 0; j < f.nops; ++j) {
        const Cell* op = op_now(f.ops[j]);
        Cell right, r;
        if (!op || !operand(f.rights[j], &right) || !step(f.ops[j], *op, *out, right, &r)) return false;
        *out = r;
    }
    return true;
}

[[gnu::always_inline]] inline bool term(Term& t, Cell* out) {
    if (!t.in) return operand(t.operand, out);
    return flat(t.in->flat, out);
}

// Whether the word after e holds an op now, which would make e its left
// operand. The slot found is read; a word without one asks op_of. Out of
// line: most expressions have no word after them.
[[gnu::noinline]] bool word_after_is_op(const Expr& e) {
    if (const Cell* v = value_cell(e.after, e.after_ref)) return v->type() == TYPE_OP;
    Cell op;
    return op_of(e.after, &op);
}
[[gnu::always_inline]] inline bool op_after(const Expr& e) { return e.word_after && word_after_is_op(e); }

// Whether e, run to p, is done without the walker's end: no ops are its
// own, or it ended where it was read to end and, the code still holding
// (it may have grown while e ran) and no `expr` event due (a call may have
// switched tracing on), nothing follows it or the word after it holds no
// op now.
[[gnu::always_inline]] inline bool ended(Code& c, const Expr& e, uint32_t p) {
    return e.no_infix || (p == e.end && valid(c) && (!e.word_after || !word_after_is_op(e)));
}

// The value of a simple expression; false, nothing done, when it is no
// longer simple.
ZEM_PIECE bool simple(const Expr& e, Cell* out) {
    Simple& s = *e.to.simple;
    if (s.shape == S_OPERAND) {
        if (!operand(s.first.operand, out)) return false;
    } else if (s.shape == S_BINARY) {
        const Cell* op;
        Cell left, right;
        if (!operand(s.first.operand, &left) || !(op = op_now(s.ops[0])) || !operand(s.rights[0].operand, &right) ||
            !step(s.ops[0], *op, left, right, out))
            return false;
    } else {
        if (!term(s.first, out)) return false;
        for (uint32_t j = 0; j < s.nops; ++j) {
            const Cell* op = op_now(s.ops[j]);
            Cell right, r;
            if (!op || !term(s.rights[j], &right) || !step(s.ops[j], *op, *out, right, &r)) return false;
            *out = r;
        }
    }
    return !op_after(e);
}

[[gnu::noinline]] bool simple_apart(const Expr& e, Cell* out) { return simple(e, out); }

// A call's argument: one operand read here, anything longer apart (the
// call's own frame stays small so).
[[gnu::always_inline]] inline bool argument(const Expr& e, Cell* out) {
    if (e.to.simple->shape != S_OPERAND) return simple_apart(e, out);
    return operand(e.to.simple->first.operand, out) && !op_after(e);
}

Unwind run(Code& c, Expr& e, const Cell* code, bool keep, uint32_t* next);

// The block (a paren or a branch) run as run_expressions runs it, from its
// code s when that holds (held, as `holds` found).
ZEM_PIECE Unwind run_sub(Code* s, bool held, const Cell* block, uint32_t* end);

// The value of a block of one simple expression (a branch such as `[n]`),
// read without a walk; false when it is none.
ZEM_PIECE bool simple_block(Code* s, bool held, const Cell& block, Cell* out);

// A paren of one statement, run where the paren is evaluated.
ZEM_PIECE Unwind paren_one(Code& s, const Cell& paren, bool keep, Cell* start);

// Whether s, the code of a paren or branch, holds for that block (checked
// against it when compilation is forced).
ZEM_PIECE bool holds(Code* s, const Cell& block) {
    if (!s || s->head != block.head() || !valid(*s)) return false;
    if (compile_mode == Compile::always) verify(*s, &block);
    return true;
}

// A paren run under its frame, as eval_paren runs it.
[[gnu::always_inline]] inline Unwind paren_run(Expr& e, bool keep, Cell* start) {
    Cell paren = e.cell;
    Code* s = e.subs[0];
    bool held = holds(s, paren);
    if (held && s->one_statement) return paren_one(*s, paren, keep, start);
    stack::mark_native(&words::body);
    uint32_t end;
    Unwind u = run_sub(s, held, &paren, &end);
    if (u != Unwind::none) return u;
    Cell r = *stack::arguments;
    stack::unwind();
    finish(start, r, keep);
    return Unwind::none;
}

// A call of the function the code was read with, its arguments simple and
// of types it takes: laid out as a call lays it out, its body run. False,
// nothing done, when the word holds another value or an argument is not so.
ZEM_PIECE bool known_call(Expr& e, const Cell* code, bool keep, uint32_t* next,
                                              Unwind* result) {
    CallSite& k = *e.to.call;
    const Cell* v = value_cell(e.cell, e.ref);
    Cell* start = stack::top;
    // The arguments are read straight into their cells, as native_call
    // reads them.
    if (!v || !compiled::same(*v, k.fn) || stack::limit - start <= 1 + k.nargs + k.locals) return false;
    Cell* args = start + 1;
    for (uint32_t j = 0; j < k.nargs; ++j) {
        uint32_t t;
        if (!argument(*k.argx[j], &args[j]) || (t = args[j].type()) >= 64 || !((k.takes[j] >> t) & 1))
            return false;
    }
    stack::check_depth();
    Cell fn = *v, name = e.cell;
    enter_function<true>(start, fn, &name);
    stack::top = args + k.nargs;
    function::init_locals(k.locals);
    Unwind u = run_body<true>(&fn, &name, &k);
    if (u != Unwind::none) {
        *result = u;
        return true;
    }
    Cell r = leave_function();
    uint32_t p = e.end;
    if (tracing) fire_event(event::return_, code, static_cast<int32_t>(p), &r, &name);
    finish(start, r, keep);
    *next = p;
    *result = Unwind::none;
    return true;
}

// A call of the native or action the code was read with, its arguments
// before any refinement simple and of types it takes: laid out as a plain
// call lays it out (refinements off), its entry called; through a path
// naming refinements (`path`), every refinement's cells none, the arguments
// in theirs, the named refinements' positions given. False, nothing done,
// when the word holds another value or an argument is not so.
template <bool path>
ZEM_PIECE bool native_call(Expr& e, const Cell* code, bool keep, uint32_t* next, Unwind* result) {
    CallSite& k = *e.to.call;
    const Cell* v = value_cell(e.cell, e.ref);
    Cell* start = stack::top;
    // The arguments are read straight into the cells the call lays them out
    // in, above the stack's top: reading them writes nothing else there.
    if (!v || !compiled::same(*v, k.fn) || stack::limit - start <= 1 + k.width) return false;
    Cell* args = start + 1;
    Cell none = none_cell();
    if (path)
        for (uint32_t j = 0; j < k.width; ++j) args[j] = none;
    for (uint32_t j = 0; j < k.nargs; ++j) {
        uint32_t t;
        Cell* a = args + (path ? k.slot[j] : j);
        if (!argument(*k.argx[j], a) || (t = a->type()) >= 64 || !((k.takes[j] >> t) & 1)) return false;
    }
    if (!path)
        for (uint32_t j = k.nargs; j < k.width; ++j) args[j] = none;
    stack::check_depth();
    Cell fn = *v, name = e.cell;
    stack::push(&fn);
    stack::mark_interp_native(&name);
    stack::top = args + k.width;
    uint32_t p = e.end;
    Call call{&fn, code, &name, &p, false, false, false};
    Unwind u = call_entry(call, k.entry, path ? k.refs_at : NO_REFINEMENTS);
    *result = u;
    if (u != Unwind::none) return true;
    Cell r = *stack::arguments;
    stack::unwind();
    if (tracing) fire_event(event::return_, code, static_cast<int32_t>(p), &r, &name);
    finish(start, r, keep);
    *next = p;
    return true;
}

// The right operand of an op whose frame is laid out: from what was read
// (ops found the code valid and the op where it was read, so the operand
// stands where the code is), else as the walker fetches it.
struct Fetch {
    Expr& right;
    FastOp f;  // the op's, whose second argument takes integer! (and float!, but for the bitwise ops)
    Unwind operator()(const Call& call) const {
        Unwind u = Unwind::none;
        if ((right.kind == K_CALL && known_call(right, call.code, true, call.p, &u)) ||
            (right.kind == K_NATIVE && native_call<false>(right, call.code, true, call.p, &u)) ||
            (right.kind == K_PATH && native_call<true>(right, call.code, true, call.p, &u))) {
            if (u != Unwind::none) return u;
        } else if (right.kind == K_PAREN) {
            u = paren_run(right, true, stack::top);
            if (u != Unwind::none) return u;
            *call.p = right.end;
        } else {
            return walk(call);
        }
        uint32_t t = stack::top[-1].type();
        if (!(t == TYPE_INTEGER || (t == TYPE_FLOAT && !integers_only(f)))) check(call);
        return Unwind::none;
    }
    [[gnu::noinline]] static Unwind walk(const Call& call) { return fetch_arg(call, right_entry(call.fn), 1); }
    // The operand's type checked against the op's second argument.
    [[gnu::noinline]] static void check(const Call& call) {
        Cell entry = right_entry(call.fn);
        Cell* v = stack::top - 1;
        if (!typeset::has_q(&entry, v->type())) expect_arg(call.name, call.fn, 1, v);
    }
};

// The ops after the head of e, its value at start (keep) or in the result
// slot, from p; the walker takes any op that is not as read.
ZEM_PIECE Unwind ops(Code& c, Expr& e, const Cell* code, uint32_t p, bool keep, Cell* start, uint32_t* next) {
    for (uint32_t j = 0; j < e.nops; ++j) {
        OpTail& t = e.tails[j];
        const Cell* x;
        if (p != t.op.at || !valid(c) || !(x = op_now(t.op))) break;
        Expr& right = *t.rightx;
        Cell left = keep ? *start : *stack::arguments;
        Cell op = *x;
        if (right.kind == K_SIMPLE) {
            Cell value, r;
            if (!simple(right, &value) || !step(t.op, op, left, value, &r)) break;
            finish(start, r, keep);
            p = right.end;
            continue;
        }
        if (!(left.type() == TYPE_INTEGER || left.type() == TYPE_FLOAT) || !takes_numbers(op, t.op.f)) break;
        stack::top = start;
        *start = left;
        Cell w = t.op.word;
        Unwind u = infix_op(op, t.op.f, &w, code, p + 1, keep, start, &p, Fetch{right, t.op.f});
        if (u != Unwind::none) return u;
    }
    if (p == e.end && ended(c, e, p)) {
        *next = p;
        return Unwind::none;
    }
    return walk_ops(code, p, e.no_infix, keep, start, next);
}

// `if`, `unless` and `either` as eval_conditional runs them; false, nothing
// done, when the word holds another value or the condition is not simple.
ZEM_PIECE bool conditional(Code& c, Expr& e, const Cell* code, bool keep, uint32_t* next, Unwind* result) {
    const Cell* v = value_cell(e.cell, e.ref);
    if (!v || !compiled::same(*v, e.native) || op_after(e)) return false;
    Cell fn = *v;
    uint32_t id = fn.data1;
    const VerifiedConditional& known = verified_conditional[id];
    Expr& cond = *e.to.x;
    Cell condition;
    uint32_t t;
    if (!known.of(fn) || !simple(cond, &condition) || (t = condition.type()) >= 64 ||
        !((known.condition >> t) & 1))
        return false;
    uint32_t chosen = branch_of<true>(id, &condition);
    Cell* start = stack::top;
    *result = Unwind::none;
    *next = e.end;
    Cell val;
    if (chosen == 0) {
        put(none_cell(), keep);
    } else {
        const Cell* cells = cells_of(code);
        uint32_t b = chosen - 1;
        Cell branch = cells[cond.end + b];
        Code* s = e.subs[b];
        bool held = holds(s, branch);
        if (simple_block(s, held, branch, &val)) {
            put(val, keep);
        } else {
            open_conditional(fn, &e.cell);
            stack::push(&condition);
            for (uint32_t k = cond.end; k < e.end; ++k) stack::push(&cells[k]);
            uint32_t end;
            Unwind u = run_sub(s, held, &branch, &end);
            if (u != Unwind::none) {
                *result = u;
                return true;
            }
            Cell r = *stack::arguments;
            stack::unwind();
            finish(start, r, keep);
        }
    }
    if (!ended(c, e, e.end)) *result = walk_ops(code, e.end, e.no_infix, keep, start, next);
    return true;
}

// The value r of a framed call or conditional, its frame gone, given as the
// walker gives it: at start, with the ops after it when any follow, from p.
inline Unwind framed_end(Code& c, const Expr& e, const Cell* code, const Cell& r, bool keep, Cell* start, uint32_t p,
                         uint32_t* next) {
    finish(start, r, keep);
    *next = p;
    return p == e.end && ended(c, e, p) ? Unwind::none : walk_ops(code, p, e.no_infix, keep, start, next);
}

// The same with a condition that is not simple, as eval_conditional runs
// it: the frame first, the condition evaluated in it from what was read,
// the blocks fetched and checked as for any call, the chosen one run in
// the frame. False, nothing done, when the word holds another value.
[[gnu::noinline]] bool framed_conditional(Code& c, Expr& e, const Cell* code, bool keep, uint32_t* next,
                                          Unwind* result) {
    const Cell* v = value_cell(e.cell, e.ref);
    if (!v || !compiled::same(*v, e.native) || op_after(e)) return false;
    Cell fn = *v, name = e.cell;
    uint32_t id = fn.data1, arity = id == native_id::either ? 3 : 2;
    if (!verified_conditional[id].of(fn)) return false;
    Cell* start = stack::top;
    open_conditional(fn, &name);
    uint32_t p;
    Call call{&fn, code, &name, &p, false, false, false};
    Cell cache = cache_of(&fn);
    const Cell* entries = cells_of(&cache);  // pinned while held, as in eval_arguments
    Unwind u = run(c, *e.to.x, code, true, &p);
    if (u == Unwind::none) {
        const Cell* a = stack::top - 1;
        if (!typeset::has_q(&entries[0], a->type())) expect_arg(call.name, call.fn, 0, a);
    }
    for (uint32_t k = 1; u == Unwind::none && k < arity; ++k) u = fetch_arg(call, entries[k], k);
    if (u != Unwind::none) {
        *result = u;
        return true;
    }
    uint32_t b = branch_of(id, stack::arguments);
    Cell val = none_cell(), branch;
    bool branch_runs = false;
    if (b != 0) {
        branch = stack::arguments[b];
        branch_runs = !simple_branch(branch, &val);
    }
    if (!branch_runs) {
        stack::set_last_keep(&val);
    } else {
        uint32_t end;
        u = run_expressions(&branch, &end);
        if (u != Unwind::none) {
            *result = u;
            return true;
        }
    }
    Cell r = *stack::arguments;
    stack::unwind();
    *result = framed_end(c, e, code, r, keep, start, p, next);
    return true;
}

// A call with an argument that is not simple, as eval_call makes it: the
// frame first, each argument evaluated in it from what was read while the
// code holds and the argument starts where it was read to (else fetched by
// the walker), and checked; a path's refinement cells after the arguments
// before them, a refinement's argument moved to its cell. False, nothing
// done, when the word holds another value.
ZEM_PIECE bool framed_call(Code& c, Expr& e, const Cell* code, bool keep, uint32_t* next, Unwind* result) {
    CallSite& k = *e.to.call;
    const Cell* v = value_cell(e.cell, e.ref);
    if (!v || !compiled::same(*v, k.fn)) return false;
    stack::check_depth();
    Cell fn = *v, name = e.cell;
    bool function = fn.type() == TYPE_FUNCTION;
    Cell* start = stack::top;
    if (function) {
        enter_function(start, fn, &name);
    } else {
        stack::push(&fn);
        stack::mark_interp_native(&name);
    }
    uint32_t p = e.p + 1;
    Call call{&fn, code, &name, &p, false, false, false};
    Cell cache = cache_of(&fn);
    const Cell* entries = cells_of(&cache);  // pinned while held, as in eval_arguments
    // A native's refinement cells, none, follow its arguments before them.
    auto refinement_cells = [&k] {
        Cell none = none_cell();
        for (uint32_t i = k.normal; i < k.width; ++i) stack::push(&none);
    };
    for (uint32_t j = 0; j < k.nargs; ++j) {
        if (j == k.normal) refinement_cells();
        Expr* a = k.argx[j];
        const Cell& entry = entries[k.entry_at[j]];
        Unwind u = a && p == a->p && valid(c) ? run(c, *a, code, true, &p) : fetch_arg(call, entry, k.word_at[j]);
        if (u != Unwind::none) {
            *result = u;
            return true;
        }
        Cell* x = stack::top - 1;
        uint32_t t = x->type();
        if ((t >= 64 || !((k.takes[j] >> t) & 1)) && !typeset::has_q(&entry, t))
            expect_arg(call.name, call.fn, k.word_at[j], x);
        if (j >= k.normal) {
            Cell val = *x;
            stack::pop(1);
            stack::arguments[k.slot[j]] = val;
        }
    }
    Unwind u;
    if (function) {
        function::init_locals(k.locals);
        u = run_body<true>(&fn, &name, &k);
    } else {
        if (k.nargs == k.normal) refinement_cells();
        u = call_entry(call, k.entry, k.refs_at);
    }
    if (u != Unwind::none) {
        *result = u;
        return true;
    }
    Cell r = function ? leave_function() : *stack::arguments;
    if (!function) stack::unwind();
    if (tracing) fire_event(event::return_, code, static_cast<int32_t>(p), &r, &name);
    *result = framed_end(c, e, code, r, keep, start, p, next);
    return true;
}

// Sets the set-word e of a context that takes a value without notice
// (e.plain) to v in the slot it found; false when it has none.
[[gnu::always_inline]] inline bool store(Expr& e, const Cell& v) {
    Cell* slot = const_cast<Cell*>(value_cell(e.cell, e.ref));
    if (!slot) return false;
    *slot = v;
    return true;
}

// A set-word's value: without a frame when it is simple, else as set_word
// sets it.
ZEM_PIECE Unwind set(Code& c, Expr& e, const Cell* code, bool keep, uint32_t* next) {
    Expr& x = *e.to.x;
    Cell* start = stack::top;
    Cell val;
    if (e.plain_simple && simple(x, &val) && store(e, val)) {
        finish(start, val, keep);
        *next = x.end;
        return Unwind::none;
    }
    Cell v = e.cell;
    stack::mark_native(&v);
    stack::push(&v);
    uint32_t p;
    Unwind u = run(c, x, code, true, &p);
    if (u != Unwind::none) return u;
    if (tracing) fire_event(event::set, code, static_cast<int32_t>(p), stack::arguments + 1, &v);
    Cell r = stack::arguments[1];
    if (!(e.plain && r.type() != TYPE_UNSET && store(e, r))) {
        word::set_star();
        r = *stack::arguments;
    }
    stack::unwind();
    finish(start, r, keep);
    // The value's expression took every op after it: only the walker's
    // `expr` event may be left.
    if (!tracing) {
        *next = p;
        return Unwind::none;
    }
    return walk_ops(code, p, e.no_infix, keep, start, next);
}

// `return` of a simple value, landed as eval_return lands it; false,
// nothing done, when the word holds another value, the value is not simple
// or the landing would raise.
ZEM_PIECE bool returned(Expr& e) {
    const Cell* v = value_cell(e.cell, e.ref);
    Cell val;
    return v && compiled::same(*v, e.native) && verified_return.of(*v) && simple(*e.to.x, &val) && return_simple(val);
}

// What run makes of an expression its own path did not take: a call whose
// arguments are no longer all simple (or not all of the types it takes), or
// a conditional whose condition is not, in its frame as the walker makes
// it; anything else (a word that holds another value) by the walker.
[[gnu::noinline]] Unwind fall_back(Code& c, Expr& e, const Cell* code, bool keep, uint32_t* next) {
    Unwind u;
    switch (e.kind) {
        case K_CALL:
        case K_NATIVE:
        case K_PATH:
            if (framed_call(c, e, code, keep, next, &u)) return u;
            break;
        case K_COND:
            if (framed_conditional(c, e, code, keep, next, &u)) return u;
            break;
        default: break;
    }
    return eval_expression(code, e.p, e.no_infix, keep, false, next);
}

// One expression, as eval_expression evaluates the code at its place.
Unwind run(Code& c, Expr& e, const Cell* code, bool keep, uint32_t* next) {
    Unwind u = Unwind::none;
    switch (e.kind) {
        case K_SIMPLE: {
            Cell val;
            if (!simple(e, &val)) break;
            put(val, keep);
            *next = e.end;
            return Unwind::none;
        }
        case K_NATIVE: {
            Cell* start = stack::top;
            if (!native_call<false>(e, code, keep, next, &u)) break;
            if (u != Unwind::none || ended(c, e, *next)) return u;
            return walk_ops(code, *next, false, keep, start, next);
        }
        case K_PATH: {
            Cell* start = stack::top;
            if (!native_call<true>(e, code, keep, next, &u)) break;
            if (u != Unwind::none || ended(c, e, *next)) return u;
            return walk_ops(code, *next, false, keep, start, next);
        }
        case K_CALL: {
            Cell* start = stack::top;
            if (!known_call(e, code, keep, next, &u)) break;
            if (u != Unwind::none || ended(c, e, *next)) return u;
            return walk_ops(code, *next, false, keep, start, next);
        }
        case K_PAREN: {
            Cell* start = stack::top;
            u = paren_run(e, keep, start);
            if (u != Unwind::none) return u;
            *next = e.p + 1;
            if (ended(c, e, *next)) return Unwind::none;
            return walk_ops(code, *next, false, keep, start, next);
        }
        case K_OPS: {
            stack::check_depth();
            Cell* start = stack::top;
            // A simple or paren head is run here, not by a run of its own.
            Expr& h = *e.to.x;
            uint32_t p = h.end;
            Cell val;
            if (h.kind == K_SIMPLE && simple(h, &val)) put(val, keep);
            else if (h.kind == K_PAREN) u = paren_run(h, keep, start);
            else u = run(c, h, code, keep, &p);
            if (u != Unwind::none) return u;
            return ops(c, e, code, p, keep, start, next);
        }
        case K_COND:
            if (conditional(c, e, code, keep, next, &u)) return u;
            break;
        case K_FCOND:
            if (framed_conditional(c, e, code, keep, next, &u)) return u;
            break;
        case K_FCALL:
            if (framed_call(c, e, code, keep, next, &u)) return u;
            break;
        case K_RETURN:
            if (returned(e)) return Unwind::ret;
            break;
        case K_SET: return set(c, e, code, keep, next);
    }
    return fall_back(c, e, code, keep, next);
}

// The statements of a compiled block, as run_expressions runs them: each
// from what was read while the block holds and a statement read starts
// where the code stands, else by the walker.

// ---- Reading

std::unique_ptr<Code> read_block(const Cell* code);

constexpr uint32_t MAX_DEPTH = 32;
constexpr uint32_t MAX_EXPRS = 512;

struct Reader {
    Code& c;
    const Cell* code;
    const Cell* cells = nullptr;
    uint32_t n = 0;
    uint32_t depth = 0;

    // Looking up an argument cache may allocate: the cells are found again.
    void refresh() {
        SeriesBuffer* s = series_of(code);
        cells = reinterpret_cast<const Cell*>(s->offset_addr());
        n = cell_count(s);
    }

    static bool operand(const Cell& cell, Operand& o) {
        o = Operand{cell, Ref{}, false};
        if (cell.type() == TYPE_LIT_WORD) {
            set_type(&o.cell, TYPE_WORD);  // its value, as the walker gives it
            return true;
        }
        if (cell.type() != TYPE_WORD && cell.type() != TYPE_GET_WORD) return !in(EVALUATED, cell.type());
        const Cell* v = context::peek(&cell, cell.ctx());
        o.word = true;
        return v && !in(NOT_PLAIN, v->type());
    }

    // An op word the evaluator computes in place.
    static bool op_word(const Cell& cell, uint32_t at, OpWord& o) {
        Cell op;
        if (!op_of(cell, &op)) return false;
        o = OpWord{cell, Ref{}, op, fast_op_of(op), at};
        return o.f != F_NONE;
    }

    // A paren holding operand (op operand)*.
    bool paren(const Cell& cell, int32_t* index) {
        SeriesBuffer* s = series_of(&cell);
        const Cell* inner = reinterpret_cast<const Cell*>(s->offset_addr());
        uint32_t m = cell_count(s), q = cell.head();
        Paren p;
        if (q >= m || ((m - q) & 1) == 0 || (m - q) / 2 > MAX_OPS || c.parens.size() >= 256) return false;
        if (inner[q].type() == TYPE_PAREN || !operand(inner[q], p.flat.first)) return false;
        for (++q; q < m; q += 2) {
            OpWord& o = p.flat.ops[p.flat.nops];
            Operand& r = p.flat.rights[p.flat.nops++];
            if (!op_word(inner[q], q, o) || inner[q + 1].type() == TYPE_PAREN || !operand(inner[q + 1], r)) return false;
        }
        p.node = cell.node();
        p.version = compiled::stamp(s, p.node);
        *index = static_cast<int32_t>(c.parens.size());
        c.parens.push_back(p);
        return true;
    }

    bool term(uint32_t q, Term& t) {
        const Cell& cell = cells[q];
        t = Term{};
        if (cell.type() == TYPE_PAREN) return paren(cell, &t.paren);
        return operand(cell, t.operand);
    }

    // The code of a paren or branch block, kept with this one; -1 when none.
    int32_t sub(const Cell& block) {
        static uint32_t nesting = 0;
        if (nesting >= 8 || c.subs.size() >= 64) return -1;
        struct Nest {
            Nest() { ++nesting; }
            ~Nest() { --nesting; }
        };
        std::unique_ptr<Code> code;
        {
            Nest nest;
            code = read_block(&block);
        }
        refresh();
        if (!code) return -1;
        c.subs.push_back(std::move(code));
        return static_cast<int32_t>(c.subs.size() - 1);
    }

    int32_t add(const Expr& e) {
        c.exprs.push_back(e);
        return static_cast<int32_t>(c.exprs.size() - 1);
    }

    void close(Expr& e) {
        e.word_after = !e.no_infix && e.end < n && cells[e.end].type() == TYPE_WORD;
        if (e.word_after) e.after = cells[e.end];
    }

    // A simple expression at p (one term with no_infix).
    int32_t simple(uint32_t p, bool no_infix) {
        Simple s;
        if (p >= n || !term(p, s.first)) return -1;
        uint32_t q = p + 1;
        if (!no_infix) {
            OpWord o;
            while (q + 1 < n && op_word(cells[q], q, o)) {
                if (s.nops == MAX_OPS || !term(q + 1, s.rights[s.nops])) return -1;
                s.ops[s.nops++] = o;
                q += 2;
            }
            Cell op;
            if (q < n && op_of(cells[q], &op)) return -1;  // an op that is not computed in place
        }
        if (s.first.paren < 0 && s.nops == 0) s.shape = S_OPERAND;
        if (s.first.paren < 0 && s.nops == 1 && s.rights[0].paren < 0) s.shape = S_BINARY;
        Expr e;
        e.kind = K_SIMPLE;
        e.no_infix = no_infix;
        e.p = p;
        e.end = q;
        e.cell = cells[p];
        e.index = static_cast<int32_t>(c.simples.size());
        close(e);
        c.simples.push_back(s);
        return add(e);
    }

    int32_t expr(uint32_t p, bool no_infix) {
        if (p >= n || depth >= MAX_DEPTH || c.exprs.size() >= MAX_EXPRS) return -1;
        ++depth;
        int32_t r = read(p, no_infix);
        --depth;
        return r;
    }

    // The argument at *q for the cache entry: a simple expression, else any
    // expression, else (a quoted parameter) the one cell the walker's fetch
    // takes, read as no expression (-1). *framed is set unless simple.
    bool read_argument(uint32_t* q, const Cell& entry, bool* framed, int32_t* a) {
        uint32_t kind = (entry.header >> KIND_SHIFT) & 3;
        if (kind != KIND_NORMAL) {
            if (*q >= n) return false;
            *framed = true;
            *a = -1;
            ++*q;
            return true;
        }
        if ((*a = simple(*q, false)) < 0) {
            *framed = true;
            if ((*a = expr(*q, false)) < 0) return false;
        }
        *q = c.exprs[*a].end;
        return true;
    }

    // A call of a function! of plain arguments.
    int32_t call(uint32_t p, const Cell& fn) {
        Cell cache = cache_of(&fn);
        refresh();
        CallSite k;
        k.fn = fn;
        uint32_t m = tail_of(&cache);
        bool native_like = fn.type() != TYPE_FUNCTION;
        uint32_t rest = m;
        for (uint32_t i = 0; i < m; ++i) {
            Cell entry = at(&cache, i);
            if (native_like && entry.type() != TYPE_TYPESET) {
                rest = i;
                break;
            }
            if (entry.type() == TYPE_INTEGER && i + 1 == m) {
                k.locals = static_cast<uint32_t>(entry.int_value());
                break;
            }
            // The type of the value returned takes no argument (as in eval_arguments).
            if (entry.type() == TYPE_TYPESET && ((entry.header >> KIND_SHIFT) & 3) == KIND_RETURN) continue;
            if (entry.type() != TYPE_TYPESET || k.nargs == MAX_ARGS) return -1;
            k.entry_at[k.nargs] = static_cast<uint8_t>(i);
            k.takes[k.nargs++] = types_of(entry);
        }
        if (m > 255) return -1;
        if (native_like) {
            const Cell* over;
            k.width = k.nargs + plain_nones(cache, rest, &over);
            if (over) return -1;  // the walker raises
            k.entry = native::entry_of(&fn);
        }
        k.normal = k.nargs;
        bool framed = false;
        uint32_t q = p + 1;
        for (uint32_t j = 0; j < k.nargs; ++j) {
            k.word_at[j] = static_cast<uint8_t>(j);
            if (!read_argument(&q, at(&cache, k.entry_at[j]), &framed, &k.args[j])) return -1;
        }
        Expr e;
        e.kind = framed ? K_FCALL : native_like ? K_NATIVE : K_CALL;
        e.no_infix = true;
        e.p = p;
        e.end = q;
        e.cell = cells[p];
        e.index = static_cast<int32_t>(c.calls.size());
        c.calls.push_back(k);
        return add(e);
    }

    // A call through a path of a native or action (`insert/only s v`) whose
    // other elements are words naming its refinements: its frame as
    // eval_refinements lays it out, the named refinements active.
    int32_t path_call(uint32_t p) {
        Cell path = cells[p];
        const Cell* pe = cells_of(&path);
        uint32_t m = tail_of(&path), h = path.head();
        if (h + 1 >= m || m - h > MAX_REFINEMENTS || c.paths.size() >= 64) return -1;
        Cell first = pe[h];
        if (first.type() != TYPE_WORD) return -1;
        const Cell* v = context::peek(&first, first.ctx());
        if (!v || !(v->type() == TYPE_NATIVE || v->type() == TYPE_ACTION) ||
            (v->type() == TYPE_NATIVE && (conditional_q(*v) || v->data1 == native_id::return_)))
            return -1;
        Cell fn = *v;
        Cell cache = cache_of(&fn);
        refresh();
        CallSite k;
        k.fn = fn;
        k.entry = native::entry_of(&fn);
        auto kind = [](const Cell& entry) { return (entry.header >> KIND_SHIFT) & 3; };
        uint32_t n_cache = tail_of(&cache), i = 0;
        for (; i < n_cache && at(&cache, i).type() == TYPE_TYPESET; ++i) {
            if (kind(at(&cache, i)) == KIND_RETURN || k.nargs == MAX_ARGS) return -1;
            k.takes[k.nargs] = types_of(at(&cache, i));
            k.entry_at[k.nargs] = k.word_at[k.nargs] = static_cast<uint8_t>(i);
            k.slot[k.nargs++] = static_cast<uint8_t>(k.width++);
        }
        k.normal = k.nargs;
        uint32_t word = k.nargs;  // the walker's count of argument words
        // Every refinement's cells follow, in the order the callable declares them.
        struct Named {
            uint32_t symbol, ordinal, first, count, frame, word;
            bool on;
        };
        Named list[MAX_REFINEMENTS];
        uint32_t count = 0;
        while (i < n_cache) {
            Cell entry = at(&cache, i);
            if (entry.type() != TYPE_REFINEMENT) {
                ++i;
                continue;
            }
            if (count == MAX_REFINEMENTS || entry.data3 == 0 || entry.data3 > MAX_REFINEMENTS) return -1;
            Named& r = list[count++];
            r = Named{symbol::resolve(entry.symbol()), entry.data3, i + 1, 0, k.width, word++, false};
            for (++i; i < n_cache && at(&cache, i).type() == TYPE_TYPESET; ++i) {
                if (kind(at(&cache, i)) == KIND_RETURN) return -1;
                ++r.count;
                ++k.width;
                ++word;
            }
        }
        if (k.width > 255 || n_cache > 255 || word > 255) return -1;
        std::array<int32_t, MAX_REFINEMENTS> refs;
        refs.fill(-1);
        pe = cells_of(&path);  // the cache may have moved it
        for (uint32_t j = h + 1; j < m; ++j) {
            if (pe[j].type() != TYPE_WORD) return -1;
            uint32_t symbol = symbol::resolve(pe[j].symbol());
            Named* r = nullptr;
            for (uint32_t q = 0; q < count && !r; ++q)
                if (list[q].symbol == symbol) r = &list[q];
            if (!r || r->on) return -1;  // the walker raises
            r->on = true;
            refs[r->ordinal - 1] = static_cast<int32_t>(r->frame);
            for (uint32_t q = 0; q < r->count; ++q) {
                if (k.nargs == MAX_ARGS) return -1;
                k.takes[k.nargs] = types_of(at(&cache, r->first + q));
                k.entry_at[k.nargs] = static_cast<uint8_t>(r->first + q);
                k.word_at[k.nargs] = static_cast<uint8_t>(r->word + 1 + q);
                k.slot[k.nargs++] = static_cast<uint8_t>(r->frame + q);
            }
        }
        bool framed = false;
        uint32_t q = p + 1;
        for (uint32_t j = 0; j < k.nargs; ++j)
            if (!read_argument(&q, at(&cache, k.entry_at[j]), &framed, &k.args[j])) return -1;
        path = cells[p];
        c.paths.push_back(PathStamp{path.node(), compiled::stamp(series_of(&path), path.node())});
        k.refs = static_cast<int32_t>(c.refinements.size());
        c.refinements.push_back(refs);
        Expr e;
        e.kind = framed ? K_FCALL : K_PATH;
        e.no_infix = true;
        e.p = p;
        e.end = q;
        e.cell = first;  // the callable's word, as the walker names its frame
        e.index = static_cast<int32_t>(c.calls.size());
        c.calls.push_back(k);
        return add(e);
    }

    // The head of an expression that is not simple: a call or a paren.
    int32_t head(uint32_t p) {
        const Cell& cell = cells[p];
        if (cell.type() == TYPE_PATH) return path_call(p);
        if (cell.type() == TYPE_PAREN) {
            Expr e;
            e.kind = K_PAREN;
            e.no_infix = true;
            e.p = p;
            e.end = p + 1;
            e.cell = cell;
            e.sub[0] = sub(cell);
            return add(e);
        }
        if (cell.type() != TYPE_WORD) return -1;
        const Cell* v = context::peek(&cell, cell.ctx());
        if (!v || !(v->type() == TYPE_FUNCTION || v->type() == TYPE_NATIVE || v->type() == TYPE_ACTION))
            return simple(p, true);
        Cell fn = *v;
        return call(p, fn);
    }

    int32_t read(uint32_t p, bool no_infix) {
        int32_t s = simple(p, no_infix);
        if (s >= 0) return s;
        Cell cell = cells[p];
        if (cell.type() == TYPE_SET_WORD) {
            if (no_infix) return -1;
            Expr e;
            e.kind = K_SET;
            e.p = p;
            e.cell = cell;
            // A word of a function's context, or of a context other than an
            // object's, takes its value without notice.
            const Cell* ctx = cell.ctx() != 0 && cell.index() >= 0 ? context::cell_of(cell.ctx()) : nullptr;
            e.plain = ctx && ((ctx->header & FLAG_CTX_ON_STACK) ||
                              (ctx->header & FLAG_CTX_KIND_MASK) != context::KIND_OBJECT << context::KIND_SHIFT);
            int32_t x = expr(p + 1, false);
            if (x < 0) return -1;
            e.index = x;
            e.end = c.exprs[x].end;
            e.plain_simple = e.plain && c.exprs[x].kind == K_SIMPLE;
            return add(e);
        }
        if (cell.type() == TYPE_WORD) {
            const Cell* v = context::peek(&cell, cell.ctx());
            if (v && v->type() == TYPE_NATIVE && (conditional_q(*v) || v->data1 == native_id::return_)) {
                Cell native = *v;
                Expr e;
                e.p = p;
                e.cell = cell;
                e.native = native;
                e.no_infix = no_infix;
                if (native.data1 == native_id::return_) {
                    bool known = verified_return.of(native) || verify_return(native);
                    refresh();
                    if (known && (e.index = simple(p + 1, false)) >= 0) {
                        e.kind = K_RETURN;
                        e.end = c.exprs[e.index].end;
                        return add(e);
                    }
                    // Any other value: the general call below, as eval_return makes it.
                } else {
                    uint32_t id = native.data1, arity = id == native_id::either ? 3 : 2;
                    bool known = verified_conditional[id].of(native) || verify_conditional(native, arity);
                    refresh();
                    if (!known || !verified_conditional[id].condition) return -1;
                    // A condition that is not simple is evaluated in the conditional's frame.
                    e.kind = K_COND;
                    if ((e.index = simple(p + 1, false)) < 0) {
                        if ((e.index = expr(p + 1, false)) < 0) return -1;
                        e.kind = K_FCOND;
                    }
                    uint32_t q = c.exprs[e.index].end;
                    if (q + arity - 1 > n) return -1;
                    for (uint32_t k = 0; k + 1 < arity; ++k)
                        if (cells[q + k].type() != TYPE_BLOCK) return -1;
                    e.end = q + arity - 1;
                    close(e);
                    if (e.kind == K_COND)
                        for (uint32_t k = 0; k + 1 < arity; ++k) e.sub[k] = sub(cells[q + k]);
                    return add(e);
                }
            }
        }
        int32_t h = head(p);
        if (h < 0) return -1;
        if (no_infix) return h;
        uint32_t q = c.exprs[h].end;
        Expr e;
        e.kind = K_OPS;
        e.p = p;
        e.cell = cell;
        e.index = h;
        e.ops = static_cast<uint32_t>(c.ops.size());
        OpWord o;
        while (q + 1 < n && op_word(cells[q], q, o)) {
            int32_t r = expr(q + 1, true);
            if (r < 0 || e.nops == MAX_OPS) return -1;
            c.ops.push_back(OpTail{o, r});
            ++e.nops;
            q = c.exprs[r].end;
        }
        Cell op;
        if (q < n && op_of(cells[q], &op)) return -1;
        if (e.nops == 0) {
            // A head alone: the ops after it, should a word become one, are its own.
            Expr& x = c.exprs[h];
            x.no_infix = false;
            close(x);
            return h;
        }
        e.end = q;
        close(e);
        return add(e);
    }
};

// Turns the indexes of a code read whole into the addresses of their
// entries (its vectors no longer grow).
void link(Code& c, const std::vector<uint32_t>& statements) {
    auto term = [&](Term& t) { t.in = t.paren >= 0 ? &c.parens[t.paren] : nullptr; };
    for (Simple& s : c.simples) {
        term(s.first);
        for (uint32_t j = 0; j < s.nops; ++j) term(s.rights[j]);
    }
    for (CallSite& k : c.calls) {
        for (uint32_t j = 0; j < k.nargs; ++j) k.argx[j] = k.args[j] >= 0 ? &c.exprs[k.args[j]] : nullptr;
        if (k.refs >= 0) k.refs_at = c.refinements[k.refs].data();
    }
    for (OpTail& t : c.ops) t.rightx = &c.exprs[t.right];
    for (uint32_t i : statements) c.stmts.push_back(&c.exprs[i]);
    for (Expr& e : c.exprs) {
        switch (e.kind) {
            case K_SIMPLE: e.to.simple = &c.simples[e.index]; break;
            case K_CALL:
            case K_NATIVE:
            case K_PATH:
            case K_FCALL: e.to.call = &c.calls[e.index]; break;
            case K_PAREN: break;
            default: e.to.x = &c.exprs[e.index]; break;
        }
        if (e.kind == K_OPS) e.tails = c.ops.data() + e.ops;
        for (int b = 0; b < 2; ++b) e.subs[b] = e.sub[b] >= 0 ? c.subs[e.sub[b]].get() : nullptr;
    }
}

// Reads the block's statements from its index up to the first that is not
// read; null when none is, or when a collection rewrote handles meanwhile.
std::unique_ptr<Code> read_block(const Cell* code) {
    auto c = std::make_unique<Code>();
    c->node = code->node();
    c->head = code->head();
    c->relocations = collector::relocations;
    Reader r{*c, code};
    r.refresh();
    std::vector<uint32_t> statements;
    for (uint32_t p = c->head; p < r.n;) {
        int32_t e = r.expr(p, false);
        if (e < 0) break;
        statements.push_back(static_cast<uint32_t>(e));
        p = c->exprs[e].end;
    }
    if (statements.empty() || collector::relocations != c->relocations) return nullptr;
    r.refresh();
    c->cells.assign(r.cells + c->head, r.cells + r.n);
    link(*c, statements);
    c->whole = c->stmts.back()->end == r.n;
    c->one_statement = c->stmts.size() == 1 && c->whole;
    c->one_simple = c->one_statement && c->stmts[0]->kind == K_SIMPLE;
    c->version = compiled::stamp(series_of(code), c->node);
    return c;
}

bool revalidate(Code& c) {
    if (!stamped(c.node, c.version) || collector::relocations != c.relocations) return false;
    for (const Paren& p : c.parens)
        if (!stamped(p.node, p.version)) return false;
    for (const PathStamp& p : c.paths)
        if (!stamped(p.node, p.version)) return false;
    c.counts = memory::counts.both();
    return true;
}

// With compilation forced, a code that the mark says holds is compared
// with its block: a writer that left the mark on is a fault.
[[gnu::noinline]] void verify(const Code& c, const Cell* code) {
    const Cell* cells = cells_of(code) + c.head;
    uint32_t n = tail_of(code) - c.head;
    if (n != c.cells.size()) compiled::same_or_abort(Cell{TYPE_INTEGER, 0, n, 0}, Cell{});
    for (uint32_t i = 0; i < n; ++i) compiled::same_or_abort(cells[i], c.cells[i]);
}

// The block's code read now, when it is time to (set is the set of slots it
// falls in).
[[gnu::noinline]] Code* make(Slot* set, const Cell* code) {
    Node node = code->node();
    uint32_t head = code->head();
    bool forced = compile_mode == Compile::always;
    auto holds_block = [&](const Slot& s) { return s.node == node && s.head == head; };
    if (!holds_block(set[0]) && holds_block(set[1])) {
        // Met again: first in its set now.
        std::swap(set[0], set[1]);
        Slot& s = set[0];
        if (s.code && valid(*s.code)) {
            if (forced) verify(*s.code, code);
            return s.code.get();
        }
        if (++s.meetings < s.next_read && !forced) return nullptr;
    }
    Slot* victim = &set[0];
    if (!holds_block(set[0])) {
        // A block not met lately takes the second slot, or the first when
        // the second's code is running.
        victim = set[1].code && set[1].code->active ? &set[0] : &set[1];
    }
    Slot& s = *victim;
    if (s.code && s.code->active) return nullptr;
    if (!holds_block(s)) {
        s.node = node;
        s.head = head;
        s.meetings = 1;
        s.next_read = 2;
        s.tries = 0;
        drop_code(s);
        if (!forced) return nullptr;
    } else if (!forced && s.meetings < s.next_read) {
        return nullptr;
    }
    drop_code(s);
    s.code = read_block(code);
    s.next_read = s.meetings + (16u << (s.tries < 8 ? s.tries : 8));
    ++s.tries;
    return s.code.get();
}

// A statement of the code, from what was read.
[[gnu::always_inline]] inline Unwind statement(Code& c, Expr* e, const Cell* code, uint32_t* p) {
    // A set-word of a simple value, the commonest statement, is run here.
    Cell val;
    if (e->plain_simple && simple(*e->to.x, &val) && store(*e, val)) {
        stack::set_last_keep(&val);
        *p = e->end;
        return Unwind::none;
    }
    return run(c, *e, code, false, p);
}

// The rest of a block's run from *end, after its statement i-1 ran: each
// statement from what was read when the code holds and a statement read
// starts where the run stands, else by the walker.
[[gnu::noinline]] Unwind run_rest(Code& c, const Cell* code, uint32_t* end, size_t i) {
    uint32_t& p = *end;
    size_t n = c.stmts.size();
    Unwind u = Unwind::none;
    for (;;) {
        if (p >= tail_of(code)) break;
        while (i < n && c.stmts[i]->p < p) ++i;
        stack::reset();
        position.data1 = p;
        Expr* e;
        if (i < n && (e = c.stmts[i])->p == p && valid(c)) {
            ++i;
            u = statement(c, e, code, &p);
        } else if (!tracing && at(code, p).type() == TYPE_SET_WORD) {
            u = set_statement(code, p, &p);
        } else {
            u = eval_expression(code, p, false, false, false, &p);
        }
        if (u != Unwind::none) break;
    }
    return u;
}

// The statements of the code, which was found valid just before (and so
// starts where the block does): while each ends where it was read to end
// and the code holds, the next starts where it was read to start.
[[gnu::always_inline]] inline Unwind run_block(Code& c, const Cell* code, uint32_t* end) {
    uint32_t& p = *end = code->head();
    Cell saved = position;
    position = *code;
    Unwind u;
    Expr* const* s = c.stmts.data();
    Expr* const* last = s + c.stmts.size();
    try {
        for (;;) {
            Expr* e = *s++;
            u = statement(c, e, code, &p);
            if (u != Unwind::none) break;
            if (p != e->end || !valid(c) || s == last) {
                // The last statement ended as read: so does the block.
                if (s == last && c.whole && p == e->end && valid(c)) break;
                u = run_rest(c, code, end, static_cast<size_t>(s - c.stmts.data()));
                break;
            }
            position.data1 = p;
            stack::reset();
        }
    } catch (const UnwindThrown& thrown) {
        u = thrown.code;
    }
    position = saved;
    return u;
}

// A block that is one statement, run without the statement loop. Should
// the walker end that statement early (a word now holds another value),
// the rest of the block runs as the walker runs it.
// The block's one statement, with `near`'s position on the block.
[[gnu::always_inline]] inline Unwind run_statement(Code& c, const Cell* block, bool keep, uint32_t* end) {
    Cell saved = position;
    position = *block;
    Unwind u = run(c, *c.stmts[0], block, keep, end);
    position = saved;
    return u;
}

[[gnu::always_inline]] inline Unwind run_one(Code& c, const Cell* block, uint32_t* end) {
    Unwind u = run_statement(c, block, false, end);
    if (u != Unwind::none || *end >= tail_of(block)) return u;
    stack::reset();
    Cell rest = *block;
    rest.data1 = *end;
    return run_expressions(&rest, end);
}

// The paren's frame only holds its value while its statements run: one
// statement's value goes where the paren's goes, without it (a frame named
// `body` is in no stack line and no `where`). Should the walker end the
// statement early, the rest runs under the paren's frame, as eval_paren runs
// it, and its value replaces the first.
Unwind paren_one(Code& s, const Cell& paren, bool keep, Cell* start) {
    uint32_t p;
    Unwind u = run_statement(s, &paren, keep, &p);
    if (u != Unwind::none || p >= tail_of(&paren)) return u;
    stack::mark_native(&words::body);
    Cell rest = paren;
    rest.data1 = p;
    u = run_expressions(&rest, &p);
    if (u != Unwind::none) return u;
    Cell r = *stack::arguments;
    stack::unwind();
    finish(start, r, keep);
    return Unwind::none;
}

ZEM_PIECE Unwind run_sub(Code* s, bool held, const Cell* block, uint32_t* end) {
    if (held) {
        if (s->one_statement) return run_one(*s, block, end);
        return run_block(*s, block, end);
    }
    return run_expressions(block, end);
}

ZEM_PIECE bool simple_block(Code* s, bool held, const Cell& block, Cell* out) {
    if (!held) return simple_branch(block, out);
    // Its cells are as read: so is its tail.
    return s->one_simple && simple(*s->stmts[0], out);
}

// A block's code is counted while it runs, so that it is not replaced
// under itself; the codes of its parens and branches run only from it.
struct Active {
    Code& c;
    [[gnu::always_inline]] explicit Active(Code& code) : c(code) { ++c.active; }
    [[gnu::always_inline]] ~Active() { --c.active; }
};

Unwind run_code_here(Code& c, const Cell* code, uint32_t* end) {
    if (sys::interrupt_pending) [[unlikely]] {
        if (Unwind u = take_interrupt(); u != Unwind::none) return u;
    }
    Active active(c);
    return run_block(c, code, end);
}

Unwind run_code(Code& c, const Cell* code, uint32_t* end) { return run_code_here(c, code, end); }

#undef ZEM_PIECE

}  // namespace fused


// Pushes the frame of a callback (a function! or routine! that C++ code
// calls) as a call lays it out: the n values fill its arguments in order,
// those left over are none, its refinements are off and its locals none;
// with every_slot they fill the refinements' flags and arguments too, in
// argument-list order (the rest off or none). A routine's body reads its arguments
// as its argument list types them: a value it does not take raises expect-arg.
void push_callback_arguments(const Cell* fn, const Cell* name, const Cell* args, uint32_t n,
                             bool every_slot = false) {
    Cell cache = cache_of(fn);
    uint32_t entries = tail_of(&cache);
    uint32_t k = 0, taken = 0;
    bool refinements = false;
    for (uint32_t i = 0; i < entries; ++i) {
        Cell entry = at(&cache, i);
        switch (entry.type()) {
            case TYPE_TYPESET: {
                if (((entry.header >> KIND_SHIFT) & 3) == KIND_RETURN) continue;
                Cell v = (every_slot || !refinements) && taken < n ? args[taken++] : none_cell();
                if (fn->type() == TYPE_ROUTINE && !typeset::has_q(&entry, v.type())) expect_arg(name, fn, k, &v);
                stack::push(&v);
                ++k;
                break;
            }
            case TYPE_REFINEMENT: {
                refinements = true;
                Cell off = every_slot && taken < n ? args[taken++] : Cell{TYPE_LOGIC, 0, 0, 0};
                stack::push(&off);
                ++k;
                break;
            }
            case TYPE_INTEGER: function::init_locals(static_cast<uint32_t>(entry.int_value())); return;
            default: break;
        }
    }
}

}  // namespace

// ---- Tracing ------------------------------------------------------------------------------

Cell* callback() { return reinterpret_cast<Cell*>(series_of(&memory::root_block)->offset_addr()) + callback_index; }

uint32_t trace_mask(const Cell* fn) {
    if (fn->type() != TYPE_FUNCTION) return DEFAULT_EVENT_MASK;
    Cell body = *function::more(fn, function::MORE_BODY);
    if (body.type() != TYPE_BLOCK || block::rs_length_q(&body) == 0) return DEFAULT_EVENT_MASK;
    Cell first = *block::rs_clamp_head(&body);
    if (first.type() != TYPE_BLOCK) return DEFAULT_EVENT_MASK;
    uint32_t mask = 0;
    uint32_t n = block::rs_length_q(&first);
    for (uint32_t i = 0; i < n; ++i) {
        Cell w = block::rs_clamp_head(&first)[i];
        if (w.type() != TYPE_WORD) continue;
        uint32_t s = symbol::resolve(w.symbol());
#define X(name, bit) \
    if (s == symbol::resolve(words::name.symbol())) mask |= bit;
        ZEM_TRACE_EVENTS(X)
#undef X
    }
    return mask;
}

bool trace_installed() { return callback()->type() == TYPE_FUNCTION; }

bool start_trace(const Cell* fn) {
    if (trace_installed()) return false;
    *callback() = *fn;
    event_mask = trace_mask(fn);
    tracing = trace_enabled = true;
    ++trace_switches;
    return true;
}

void stop_trace() {
    tracing = trace_enabled = false;
    ++trace_switches;
    *callback() = none_cell();
}

void switch_trace(bool on) {
    trace_enabled = on && trace_installed();
    // Inside an untraced body the switch takes effect when the body ends.
    if (tracing) tracing = trace_enabled;
    ++trace_switches;
}

namespace {

Cell event_word(uint32_t bit) {
    switch (bit) {
#define X(name, bit) \
    case event::name: return words::name;
        ZEM_TRACE_EVENTS(X)
#undef X
        default: return words::expr;
    }
}

}  // namespace

void fire_event(uint32_t bit, const Cell* code, int32_t pos, const Cell* value, const Cell* reference) {
    Cell fn = *callback();
    if (!tracing || !(event_mask & bit) || fn.type() != TYPE_FUNCTION) return;
    uint32_t base_index = stack::index_of(stack::arguments);
    uint32_t size = stack::index_of(stack::top);
    Cell* saved_top = stack::top;
    stack::Frame* saved_ctop = stack::ctop;
    Cell args[6];
    args[0] = event_word(bit);
    constexpr typesets::Mask CODE = typesets::of({TYPE_BLOCK, TYPE_PAREN}) | ANY_PATH;
    args[1] = code && in(CODE, code->type()) ? *code : none_cell();
    // The offset counts from the code's own index; a position outside it is -1.
    int32_t offset = pos - static_cast<int32_t>(args[1].head());
    bool inside = args[1].type() != TYPE_NONE && pos >= 0 && offset >= 0 &&
                  offset <= static_cast<int32_t>(tail_of(&args[1]) - args[1].head());
    args[2] = int_cell(inside ? offset : -1);
    // The events of a call or an assignment carry the value concerned (the
    // function, the result, the value assigned) and, as `ref`, the name.
    bool named = bit == event::prolog || bit == event::epilog || bit == event::return_ || bit == event::set ||
                 bit == event::call;
    const Cell* shown = named ? value : reference;
    args[3] = shown && shown->type() != TYPE_UNSET ? *shown : none_cell();
    args[4] = named && reference ? *reference : none_cell();
    args[5] = Cell{TYPE_PAIR, 0, base_index, size};
    stack::push_slot();
    stack::mark_func(&words::interp_callback, fn.ctx());
    push_callback_arguments(&fn, &words::interp_callback, args, 6);
    tracing = false;
    Unwind u = call_function(&fn, &words::interp_callback);
    tracing = trace_enabled;
    if (u != Unwind::none) throw UnwindThrown{u};
    stack::unwind_func();
    stack::top = saved_top;
    stack::ctop = saved_ctop;
    stack::arguments = stack::bottom + base_index;
}

void trace_error(const Cell* error) {
    // An error raised while an error is being reported (the event finds the
    // stacks full, say) is not reported in turn: that would never end.
    static bool reporting = false;
    if (!tracing || reporting) return;
    struct Reporting {
        Reporting() { reporting = true; }
        ~Reporting() { reporting = false; }
    } scope;
    uint32_t saved = sys::record.thrown;
    sys::record.thrown = 0;
    fire_event(event::error, &position, static_cast<int32_t>(position.head()), nullptr, error);
    sys::record.thrown = saved;
}

// ---- Evaluation ---------------------------------------------------------------------

namespace {

// The interpreter's own roots: the code position and the shared empty body.
// A cycle may free or move the more nodes that the verified specs are
// known by: they are all forgotten.
void mark_roots() {
    for (Verified& v : verified) v = Verified{};
    for (VerifiedConditional& v : verified_conditional) v = VerifiedConditional{};
    verified_return = VerifiedConditional{};
    uint32_t t = position.type();
    if (t == TYPE_BLOCK || t == TYPE_PAREN || t == TYPE_HASH) collector::mark_block_node(&position.data2);
    if (function::empty_body.type() == TYPE_BLOCK) collector::mark_block_node(&function::empty_body.data2);
}

}  // namespace

void init() {
    collector::register_mark_callback(mark_roots);
    Cell none = none_cell();
    block::rs_append(&memory::root_block, &none);
    callback_index = tail_of(&memory::root_block) - 1;
    position = unset_cell();
    tracing = false;
    char mode[16];
    uint32_t n = sys::get_env("ZEM_COMPILE", mode, sizeof mode);
    std::string_view m(mode, n < sizeof mode ? n : 0);
    compile_mode = m == "off" ? Compile::off : m == "always" ? Compile::always : Compile::on_second;
    event_mask = DEFAULT_EVENT_MASK;
}

// A non-local exit taken inside C++ code that the evaluation called and that
// called back into Zem code (an on-change* handler run by a set-path, a
// trace callback) leaves that C++ code as an UnwindThrown. The evaluators
// that natives call turn it back into its code at once, so that it travels
// through the native that called them (a loop taking its break, a catch its
// throw) like any other exit.

Unwind eval(const Cell* block, bool chain) {
    Cell code = *block;
    stack::mark_eval_block(&words::body);
    uint32_t end;
    Unwind u;
    if (!tracing) {
        u = run_expressions(&code, &end);
    } else {
        try {
            fire_event(event::enter, &code, static_cast<int32_t>(code.head()), nullptr, nullptr);
            u = run_expressions(&code, &end);
            if (u == Unwind::none) fire_event(event::exit_, &code, static_cast<int32_t>(end), nullptr, stack::arguments);
        } catch (const UnwindThrown& thrown) {
            return thrown.code;
        }
    }
    if (u != Unwind::none) return u;
    if (chain) stack::unwind_last();
    else stack::unwind();
    return Unwind::none;
}

Unwind eval_in_frame(const Cell* block) {
    if (tracing) return eval(block, true);  // traced: a frame and enter/exit events of its own
    uint32_t end;
    return run_expressions<true>(block, &end);
}

Repeated::~Repeated() {
    if (code_) --static_cast<fused::Code*>(code_)->active;
}

Unwind Repeated::run() {
    uint32_t end;
    if (code_) {
        auto& c = *static_cast<fused::Code*>(code_);
        if (fused::valid(c)) {
            if (compile_mode == Compile::always) fused::verify(c, &block_);
            return fused::run_code_here(c, &block_, &end);
        }
        --c.active;
        code_ = nullptr;
    }
    if (tracing) return eval(&block_, true);
    end = block_.head();
    if (compile_mode != Compile::off) {
        if (fused::Code* c = fused::lookup(&block_)) {
            ++c->active;
            code_ = c;
            return fused::run_code_here(*c, &block_, &end);
        }
    }
    return walk_expressions(&block_, &end);
}

Unwind eval_next(const Cell* code_in, uint32_t* p, bool keep) {
    Cell code = *code_in;
    Cell* start = stack::top;
    Cell saved = position;
    stack::mark_interp_native(&words::body);
    position = code;
    position.data1 = *p;
    Unwind u;
    try {
        u = eval_expression(&code, *p, false, false, false, p);
    } catch (const UnwindThrown& thrown) {
        u = thrown.code;
    }
    position = saved;
    if (u != Unwind::none) return u;
    Cell r = *stack::arguments;
    stack::unwind();
    finish(start, r, keep);
    return Unwind::none;
}

Unwind eval_at(const Cell* block, uint32_t* next) {
    Cell code = *block;
    uint32_t p = code.head();
    if (p >= tail_of(&code)) {
        Cell u = unset_cell();
        stack::set_last_keep(&u);
        *next = tail_of(&code);
        return Unwind::none;
    }
    Unwind u = eval_next(&code, &p, false);
    *next = p;
    return u;
}

Unwind eval_expression(const Cell* code, uint32_t p, bool no_infix, bool keep, bool fav, uint32_t* next) {
    stack::check_depth();
    Cell* start = stack::top;
    Cell v = at(code, p);
    // A value pushed as the expression's result is reported at its place.
    const uint32_t at_p = p;
    auto put = [&](const Cell& r, bool kept) {
        interpreter::put(r, kept);
        if (tracing) fire_event(event::push, code, static_cast<int32_t>(at_p), nullptr, &r);
    };
    if (tracing) fire_event(event::fetch, code, static_cast<int32_t>(p), nullptr, &v);
    ++p;
    Unwind u = Unwind::none;
    switch (v.type()) {
        case TYPE_PAREN: {
            // A paren holding one simple expression (a value and its ops: an
            // odd count of cells) raises nothing that its frames would name:
            // its value is taken without them.
            Cell val;
            uint32_t end, n = tail_of(&v);
            if (!tracing && n > v.head() && ((n - v.head()) & 1) && simple_expression<0>(&v, v.head(), &val, &end) &&
                end == n) {
                put(val, keep);
                break;
            }
            u = eval_paren(&v, keep, start);
            break;
        }
        case TYPE_WORD: {
            Cell val = *context::get(&v);
            switch (val.type()) {
                case TYPE_UNSET: fire(err::NO_VALUE, &v);
                case TYPE_LIT_WORD:
                    set_type(&val, TYPE_WORD);
                    put(val, keep);
                    break;
                case TYPE_NATIVE:
                    if (conditional_q(val) && !tracing) {
                        u = eval_conditional(&val, code, p, keep, &v, &p);
                        break;
                    }
                    if (val.data1 == native_id::return_ && !tracing) {
                        u = eval_return(&val, code, p, keep, &v, &p);
                        break;
                    }
                    [[fallthrough]];
                case TYPE_ACTION:
                case TYPE_FUNCTION:
                case TYPE_ROUTINE: u = eval_word_call(&val, code, p, keep, &v, &p); break;
                case TYPE_OP: fire(err::NO_OP_ARG, &v);
                default: put(val, keep);
            }
            break;
        }
        case TYPE_SET_WORD: {
            // A simple right-hand side can raise nothing that the set-word's
            // frame would name: it is set without one.
            Cell val;
            uint32_t end;
            Cell* slot;
            if (!tracing && simple_expression<1>(code, p, &val, &end) && (slot = context::plain_slot(&v))) {
                *slot = val;
                finish(start, val, keep);
                // The simple expression has looked: no op follows it.
                *next = end;
                return Unwind::none;
            }
            u = set_word(v, code, at_p, keep, start, &p);
            break;
        }
        case TYPE_LIT_WORD: set_type(&v, TYPE_WORD); put(v, keep); break;
        case TYPE_GET_WORD: {
            Cell val = *context::get(&v);
            put(val, keep);
            break;
        }
        case TYPE_LIT_PATH:
            set_type(&v, TYPE_PATH);
            v.data3 = 0;
            put(v, keep);
            break;
        case TYPE_GET_PATH: u = eval_path(&v, code, p, false, true, keep, nullptr, &p); break;
        case TYPE_PATH: u = eval_path(&v, code, p, false, false, keep, nullptr, &p); break;
        case TYPE_SET_PATH: {
            if (p >= tail_of(code)) fire(err::NEED_VALUE, &v);
            // The frame stays even for a simple value: it names `where` of
            // the errors the path itself raises.
            stack::mark_native(&words::set_path);
            Cell val;
            uint32_t end;
            if (!tracing && simple_expression<1>(code, p, &val, &end)) {
                stack::push(&val);
                p = end;
            } else {
                u = eval_expression(code, p, false, true, false, &p);
                if (u != Unwind::none) return u;
                val = *stack::arguments;
            }
            if (tracing) fire_event(event::set, code, static_cast<int32_t>(p), &val, &v);
            uint32_t ignored;
            u = eval_path(&v, code, p, true, false, true, &val, &ignored);
            if (u != Unwind::none) return u;
            stack::unwind();
            finish(start, val, keep);
            break;
        }
        case TYPE_ISSUE: {
            if (p < tail_of(code) && at(code, p).type() == TYPE_BLOCK) {
                uint32_t s = symbol::resolve(v.symbol());
                if (s == symbol::resolve(words::sym::system) || s == symbol::resolve(words::sym::system_global))
                    fire(err::ZEM_SYSTEM);
            }
            put(v, keep);
            break;
        }
        case TYPE_NATIVE:
        case TYPE_ACTION:
        case TYPE_FUNCTION:
        case TYPE_ROUTINE:
            if (fav) put(v, keep);
            else u = eval_call(&v, code, p, keep, nullptr, 0, &words::anon, 0, false, &p);
            break;
        case TYPE_OP: fire(err::NOT_DONE);
        default: put(v, keep);
    }
    if (u != Unwind::none) return u;
    return expression_end(code, p, no_infix, keep, start, next);
}

namespace {

// A call as eval_call makes it. With `plain` (a callable named by a word in
// the code: no path, no refinement mode, not infix) the compiler drops what
// only the other calls need.
template <bool plain>
[[gnu::always_inline]] inline Unwind call_at(const Cell* callable, const Cell* code, uint32_t p, bool keep,
                                             const Cell* path, uint32_t ref_start, const Cell* name_in, uint32_t mode,
                                             bool infix, uint32_t* next) {
    stack::check_depth();
    Cell fn = *callable;
    Cell name = plain || in(ALL_WORD, name_in->type()) ? *name_in : words::anon;
    if (tracing) {
        // An infix call's left operand waits just above the stack top: the
        // callback must neither take its cell nor let it go uncollected.
        if (infix) ++stack::top;
        fire_event(event::open, code, static_cast<int32_t>(p), &fn, &name);
        if (infix) --stack::top;
    }
    Cell* start = stack::top;
    Call call{&fn, code, &name, &p, infix, (mode & MODE_ONE) != 0, (mode & MODE_CODE) != 0};
    switch (fn.type()) {
        case TYPE_FUNCTION:
            // An op's left operand stands where the callee's cell would.
            if (infix) stack::mark_interp_func(&name, fn.ctx());
            else enter_function(start, fn, &name);
            break;
        case TYPE_ROUTINE:
        case TYPE_NATIVE:
        case TYPE_ACTION:
            if (!infix) stack::push(&fn);
            stack::mark_interp_native(&name);
            break;
        default: sys::no_switch_matched();
    }
    // One call site, so that the argument loop is inlined here.
    Unwind u = eval_arguments(call, path, ref_start, mode);
    if (u != Unwind::none) return u;
    // eval_arguments has fired `call` and `return` fires below: the body
    // runs without call_function's pair of events.
    if (fn.type() == TYPE_FUNCTION) u = run_body(&fn, &name);
    else if (fn.type() == TYPE_ROUTINE) u = exec_routine(&fn, &name);
    if (u != Unwind::none) return u;
    Cell r;
    if (fn.type() == TYPE_FUNCTION) {
        r = leave_function();
    } else {
        r = *stack::arguments;
        stack::unwind();
    }
    if (tracing) fire_event(event::return_, code, static_cast<int32_t>(p), &r, &name);
    finish(start, r, keep);
    *next = p;
    return Unwind::none;
}

[[gnu::noinline]] Unwind eval_word_call(const Cell* callable, const Cell* code, uint32_t p, bool keep, const Cell* name,
                                        uint32_t* next) {
    return call_at<true>(callable, code, p, keep, nullptr, 0, name, 0, false, next);
}

}  // namespace

Unwind eval_call(const Cell* callable, const Cell* code, uint32_t p, bool keep, const Cell* path, uint32_t ref_start,
                 const Cell* name_in, uint32_t mode, bool infix, uint32_t* next) {
    return call_at<false>(callable, code, p, keep, path, ref_start, name_in, mode, infix, next);
}

uint32_t choose_branch(uint32_t id, const Cell* condition) { return branch_of(id, condition); }

Unwind call_function(const Cell* fn, const Cell* name) {
    Cell f = *fn;
    if (tracing) fire_event(event::call, nullptr, -1, &f, name);
    Unwind u = run_body(&f, name);
    if (u == Unwind::none && tracing) fire_event(event::return_, nullptr, -1, stack::arguments, name);
    return u;
}

void call_with(const Cell* fn_in, const Cell* name, const Cell* args, uint32_t n, Cell* out, bool every_slot) {
    Cell fn = *fn_in;
    if (fn.type() != TYPE_FUNCTION && fn.type() != TYPE_ROUTINE) fire(err::INVALID_ARG, &fn);
    Cell* saved_top = stack::top;
    Cell* saved_args = stack::arguments;
    stack::Frame* saved_ctop = stack::ctop;
    stack::push_slot();
    if (fn.type() == TYPE_FUNCTION) stack::mark_func(name, fn.ctx());
    else stack::mark_native(name);
    push_callback_arguments(&fn, name, args, n, every_slot);
    Unwind u = fn.type() == TYPE_FUNCTION ? call_function(&fn, name) : exec_routine(&fn, name);
    // A non-local exit leaves through the C++ code that called back (the
    // stacks are already cut back to the frame that takes it).
    if (u != Unwind::none) throw UnwindThrown{u};
    if (fn.type() == TYPE_FUNCTION) {
        *out = leave_function();
    } else {
        *out = *stack::arguments;
        stack::unwind();
    }
    stack::top = saved_top;
    stack::arguments = saved_args;
    stack::ctop = saved_ctop;
}

Unwind exec_routine(const Cell* routine, const Cell* name) {
    Cell r = *routine;
    Cell entry = *function::more(&r, function::MORE_ENTRY);
    routine::Body body = entry.type() == TYPE_INTEGER ? routine::body_of(entry.int_value()) : nullptr;
    if (!body) {
        Cell n = *name;
        fire(err::NOT_DONE, &n);
    }
    try {
        body();
    } catch (const UnwindThrown& u) {
        return u.code;
    } catch (const std::bad_alloc&) {
        fire(err::NO_MEMORY);
    } catch (const std::length_error&) {
        fire(err::NO_MEMORY);
    }
    return Unwind::none;
}

namespace {

// The call a path makes, its refinements from the path's elements after
// `refs`; the path's evaluation ends with it, so its `exit` follows the
// call's result (left at the stack top, kept or not).
Unwind path_call(const Cell* callable, const Cell* path, const Cell* code, uint32_t p, bool keep, uint32_t refs,
                 const Cell* name, uint32_t* next) {
    Unwind u = eval_call(callable, code, p, keep, path, refs, name, MODE_PATH, false, next);
    if (u == Unwind::none && tracing) fire_event(event::exit_, path, 0, nullptr, stack::top - 1);
    return u;
}

}  // namespace

Unwind eval_path(const Cell* path_in, const Cell* code, uint32_t p, bool set, bool get, bool keep, const Cell* value,
                 uint32_t* next) {
    Cell path = *path_in;
    Cell* start = stack::top;
    uint32_t n = block::rs_length_q(&path);
    if (n == 0) fire(err::EMPTY_PATH, &path);
    if (tracing) fire_event(event::enter, &path, 0, nullptr, nullptr);
    Cell first = at(&path, path.head());
    if (tracing) fire_event(event::fetch, &path, 0, nullptr, &first);
    if (first.type() != TYPE_WORD) fire(err::WORD_FIRST, &path);
    Cell current = *context::get(&first);
    if (current.type() == TYPE_UNSET) fire(err::UNSET_PATH, &path, &first);
    if (in(CALLED, current.type())) {
        if (set) fire(err::INVALID_PATH_SET, &path);
        if (get) fire(err::INVALID_PATH_GET, &path);
        return path_call(&current, &path, code, p, keep, 1, &first, next);
    }
    Cell holder = none_cell();
    Cell prev = first;
    for (uint32_t i = 1; i < n; ++i) {
        Cell el = at(&path, path.head() + i);
        if (tracing) fire_event(event::fetch, &path, static_cast<int32_t>(i), nullptr, &el);
        if (el.type() == TYPE_GET_WORD) {
            el = *context::get(&el);
        } else if (el.type() == TYPE_PAREN) {
            Cell* slot = stack::top;
            Unwind u = eval_paren(&el, true, slot);
            if (u != Unwind::none) return u;
            el = *slot;
            stack::top = slot;
        }
        if (el.type() == TYPE_UNSET) fire(err::INVALID_PATH, &path, &el);
        bool last = i == n - 1;
        Cell to_set = set && last ? *value : unset_cell();
        Cell parent = current;
        Cell* r = actions::eval_path(&parent, &el, set && last ? &to_set : nullptr, &path, &holder, &prev,
                                     static_cast<int32_t>(i), false, get, last);
        current = *r;
        if (tracing) fire_event(event::push, &path, static_cast<int32_t>(i), nullptr, &current);
        if (!set && !get && in(CALLED, current.type())) {
            Cell name = in(ALL_WORD, el.type()) ? el : words::anon;
            return path_call(&current, &path, code, p, keep, i + 1, &name, next);
        }
        holder = parent;
        prev = el;
    }
    if (tracing) fire_event(event::exit_, &path, 0, nullptr, &current);
    stack::top = start;
    finish(start, set ? *value : current, keep);
    *next = p;
    return Unwind::none;
}

Unwind do_value(const Cell* value) {
    Cell v = *value;
    switch (v.type()) {
        case TYPE_BLOCK:
        case TYPE_PAREN:
        case TYPE_HASH: {
            uint32_t t = tail_of(&v);
            if (v.head() > t) v.data1 = t;
            return eval(&v, true);
        }
        case TYPE_PATH: {
            Cell empty = function::empty_body;
            uint32_t next;
            return eval_path(&v, &empty, 0, false, false, false, nullptr, &next);
        }
        case TYPE_STRING: {
            if (!load_hook) fire(err::FEATURE_NA);
            Cell blk;
            load_hook(&v, &blk);
            stack::push(&blk);
            return eval(&blk, true);
        }
        case TYPE_ERROR: {
            ErrorThrown e{err::MESSAGE, 0, {}, v};
            error::id_of(&v, &e.id);
            for (uint32_t i = 0; i < 3; ++i) e.args[i] = *error::field(&v, static_cast<error::Field>(error::ARG1 + i));
            e.arg_count = 3;
            stack::throw_error(e);
        }
        default: {
            Cell blk;
            block::make_at(&blk, 1);
            block::rs_append(&blk, &v);
            stack::push(&blk);
            return eval(&blk, true);
        }
    }
}

}  // namespace interpreter
