// Contexts map words to value slots: the global context, one per object and
// one per function. A word carries its context and its position there, so
// reading or writing it is an index operation; binding rewrites the words
// of a block to point at a context.
//
// A context is known by its node. Its series holds two cells:
//   cell 0  the context! cell
//             header  type 14, kind in bits 11-12 (0 global, 1 function,
//                     2 object), 0x400000 values on the value stack,
//                     0x1000000 has a self cell, 0x20000 the word table
//                     is borrowed (see borrow)
//             word 1  node of the word table (a kind-2 hash table whose
//                     backing block is the words list)
//             word 2  heap context: node of the values series;
//                     on-stack context: 1 + the value-stack index of the
//                     first value cell of the active call, 0 when no call
//                     of its function is active
//   cell 1  the self cell: the owning object or function (unset! at first)
//
// Functions answering a Cell* into a words list or a values series answer
// an address that is valid until the next allocation.
#pragma once
#include <array>
#include <cstdint>
#include <cstring>

#include "runtime/cell.h"
#include "runtime/hashtable.h"
#include "runtime/typesets.h"
#include "model/stack.h"

namespace context {

constexpr uint32_t KIND_GLOBAL = 0;
constexpr uint32_t KIND_FUNCTION = 1;
constexpr uint32_t KIND_OBJECT = 2;
constexpr uint32_t KIND_SHIFT = 11;

constexpr uint32_t GLOBAL_SLOTS = 4000;
// In the context! cell's header: the word table is borrowed (see borrow).
constexpr uint32_t FLAG_CTX_BORROWED = 0x00020000;

// The global context.
extern Node global;
// The library's context: a copy of the global context's words and values
// made when the boot image's top level has run (0 before). The library's own
// code is bound to it, so that what user code sets in the global context
// does not change what the library calls. A word the library leaves for user
// code (unset at the end of the boot, or assigned by the library at run
// time) is unset here, and its words stay global. Its self cell is the
// global context's.
extern Node library;
// Whether the context is the global context or the library's copy of it.
inline bool global_q(Node ctx) { return ctx != 0 && (ctx == global || ctx == library); }

// ---- The context's parts --------------------------------------------------------

// cell 0, the context! cell
inline Cell* cell_of(Node ctx) { return reinterpret_cast<Cell*>(memory::buffer(ctx)->offset_addr()); }
inline Cell* self_of(Node ctx) { return cell_of(ctx) + 1; }  // cell 1
inline uint32_t kind_of(Node ctx) { return (cell_of(ctx)->header & FLAG_CTX_KIND_MASK) >> KIND_SHIFT; }
inline bool on_stack_q(Node ctx) { return (cell_of(ctx)->header & FLAG_CTX_ON_STACK) != 0; }
inline Node table_of(Node ctx) { return cell_of(ctx)->data1; }  // the word table
// The words list (a block's node).
inline Node words_of(Node ctx) { return static_cast<Node>(hashtable::record(table_of(ctx))->block); }
inline uint32_t word_count(Node ctx) { return memory::buffer(words_of(ctx))->count(); }
// Word i of the words list.
inline Cell* word_at(Node ctx, uint32_t i) {
    return reinterpret_cast<Cell*>(memory::buffer(words_of(ctx))->offset_addr()) + i;
}
// Word i of the words list bound to the context, as a reader hands it out
// (the words of a borrowed list are bound to its lender: see borrow).
inline Cell word_bound(Node ctx, uint32_t i) {
    Cell w = *word_at(ctx, i);
    w.data1 = ctx;
    return w;
}
// On-stack contexts: where the active call's values start (null: none).
inline const Cell* stack_values(Node ctx) {
    uint32_t v = cell_of(ctx)->data2;
    return v ? stack::bottom + (v - 1) : nullptr;
}
// Value i: the heap value, or the frame cell of an on-stack context; null
// when an on-stack context has no active call. Written only by store.
inline Cell* value_cell_(Node ctx, uint32_t i) {
    const Cell* c = cell_of(ctx);
    if (c->header & FLAG_CTX_ON_STACK) return c->data2 ? stack::bottom + (c->data2 - 1) + i : nullptr;
    return reinterpret_cast<Cell*>(memory::buffer(c->data2)->offset_addr()) + i;
}
inline const Cell* value_at(Node ctx, uint32_t i) { return value_cell_(ctx, i); }
// Values series of a heap context (0 for an on-stack one).
Node values_of(Node ctx);
// Where an on-stack context's active call's values start (null: none).
inline void set_stack_values(Node ctx, const Cell* first) {
    cell_of(ctx)->data2 = first ? static_cast<uint32_t>(first - stack::bottom) + 1 : 0;
}

// ---- Making contexts ------------------------------------------------------------------

// A new context with room for `slots` words (0 counts as 1). With a source
// context its word table and words list start as copies of the source's.
Node create(uint32_t slots, bool on_stack, bool self, Node source, uint32_t kind);
// A heap context with the source's words and self flag, its values copied
// from `values` (one per word; null: unset!), which borrows the source's word table instead of copying it (its words
// stay bound to the source): the error objects, made by the thousand from
// one prepared blank error, are three series instead of seven. The source's
// own words must never change. Whatever changes the borrower's words (a
// word added, a field marked written) gives it a copy of its own first
// (own_words), so that a borrowed table is never seen to differ; a reader
// that hands out a word of the words list takes it through word_bound.
Node borrow(Node source, const Cell* values);
inline bool borrowed_q(Node ctx) { return (cell_of(ctx)->header & FLAG_CTX_BORROWED) != 0; }
// A borrowing context gets a copy of the word table, its words bound to it
// (no change for any other context).
void own_words_copy(Node ctx);
inline void own_words(Node ctx) {
    if (borrowed_q(ctx)) own_words_copy(ctx);
}
// A context of the words, get-words, lit-words and refinements of this spec
// (top level, in order; one word per case-insensitive spelling). A heap
// context holds one unset! value per word.
Node make(const Cell* spec, bool on_stack, bool self, uint32_t kind);

// ---- Words ------------------------------------------------------------------------------

// Position of the symbol among the context's words, or -1; never adds.
int32_t find_symbol(Node ctx, uint32_t symbol, bool case_insensitive);
// The same, a position found kept until the next collection (a context's
// words only grow): the readers of the call stack's frame names ask for the
// same few names at every error. forget_kept empties it (a runtime starts).
int32_t find_symbol_kept(Node ctx, uint32_t symbol, bool case_insensitive);
void forget_kept();
// Position of the symbol when present; otherwise appends a new word bound to
// the context, writes its position to `position` and answers -1.
int32_t find_word(Node ctx, uint32_t symbol, bool case_insensitive, int32_t* position);
// Position of the word's symbol (case-insensitive), added when missing; a
// word added to a heap context gets an unset! value.
int32_t add_word(Node ctx, const Cell* word);
// A new word gets a copy of the value and its value cell is answered; an
// existing word changes nothing and answers null.
const Cell* add_value(Node ctx, const Cell* word, const Cell* value);
// Adds the word when missing with a copy of the value, else overwrites it.
void put(Node ctx, const Cell* word, const Cell* value);
// Adds every set-word of the block (from its index, top level only); true
// when the context gained words.
bool collect_set_words(Node ctx, const Cell* block);
// The word of the symbol in the global context, added when missing (with an
// unset! value; case variants share the slot of the first-added spelling).
// With case_insensitive and respell, a case variant found answers a word
// spelled as asked bound to the found slot (a copy kept in the root block).
Cell* add_global(uint32_t symbol, bool case_insensitive, bool respell);
// The context's word of the symbol (exact), or the global word.
Cell* word_of_symbol(Node ctx, uint32_t symbol);

// ---- Reading and writing values -----------------------------------------------------------

// The word's value cell in the context. An unresolved word (index -1) reads
// the self cell when it is `self`, else raises no-value; a function context
// without an active call raises not-in-context; an unbound word (context 0)
// raises not-defined.
const Cell* get_in(const Cell* word, Node ctx);
// The value cell of a bound, resolved word whose context has its values,
// else null: the read of get_fast without its slow path, so it never raises.
inline const Cell* peek(const Cell* word, Node ctx) {
    int32_t index = word->index();
    if (ctx != 0 && index >= 0) {
        const Cell* c = cell_of(ctx);
        uint32_t v = c->data2;
        if (c->header & FLAG_CTX_ON_STACK) {
            if (v != 0) return stack::bottom + (v - 1) + index;
        } else if (v != 0) {
            SeriesBuffer* s = memory::buffer(v);
            // A values series holds cells: its count is a shift of its bytes.
            if (static_cast<uint32_t>(index) < s->cells())
                return reinterpret_cast<const Cell*>(s->offset_addr()) + index;
        }
    }
    return nullptr;
}
// get_in for the common case, inline: a bound, resolved word whose context
// has its values. The context cell is read once; anything else (and every
// error) is left to get_in.
inline const Cell* get_fast(const Cell* word, Node ctx) {
    const Cell* slot = peek(word, ctx);
    return slot ? slot : get_in(word, ctx);
}
inline const Cell* get(const Cell* word) { return get_fast(word, word->ctx()); }
// ---- The one writer of value cells
// Every write of a context's value cell goes through store (set_in,
// store_plain and copy_values call it, and the compiled form's kept places
// are written by it too). It keeps the epoch (memory::epoch) for compiled
// code, which takes a word it found holding a callable, or holding no op
// where one would matter, to hold it while the epoch stands: a store that
// puts in or takes out an any-function! or op! counts. Other stores pay
// one type test.

// Whether a value is of the types whose stores count: any-function!, op!.
[[gnu::always_inline]] inline bool counted(const Cell& v) { return (ANY_FUNCTION.bits >> v.type()) & 1; }
// The same as a table by type (one byte each): every type under
// ZEM_EPOCH_STRESS, the debug switch that shows that compiled code holds
// whatever store moves the epoch (count_every_store).
extern std::array<uint8_t, 256> counted_types;
extern bool every_store_counts;
void count_every_store();
[[gnu::always_inline]] inline void note_store(const Cell& old_value, const Cell& value) {
    if (counted_types[old_value.type()] | counted_types[value.type()]) ++memory::epoch;
}

// A value cell found once and kept by a cache that finds it again whenever
// anything moves (the compiled form's words): read through cell(), written
// only by store. Empty: no cell.
class Place {
public:
    Place() = default;
    [[gnu::always_inline]] const Cell* cell() const { return at_; }
    [[gnu::always_inline]] explicit operator bool() const { return at_ != nullptr; }
    bool operator==(const Place&) const = default;

private:
    explicit Place(Cell* at) : at_(at) {}
    Cell* at_ = nullptr;
    friend Place place(Node ctx, uint32_t i);
    friend Place frame_place(const Cell* ctx_cell, uint32_t i);
    friend void store(Place p, const Cell& value);
    friend void store(Place p, uint64_t lo, uint64_t hi);
    friend void store_known(Place p, uint64_t lo, uint64_t hi);
};
// store for a value given as its two 8-byte halves, written so: a read of
// one field soon after does not wait on a store that only part of it came
// from.
[[gnu::always_inline]] inline void store(Place p, uint64_t lo, uint64_t hi) {
    note_store(*p.at_, Cell{static_cast<uint32_t>(lo), 0, 0, 0});
    std::memcpy(p.at_, &lo, 8);
    std::memcpy(reinterpret_cast<char*>(p.at_) + 8, &hi, 8);
}
// Value i's cell (value_at's), to be kept for writing; empty where value_at
// has none.
[[gnu::always_inline]] inline Place place(Node ctx, uint32_t i) { return Place(value_cell_(ctx, i)); }
// Value i of an on-stack context's active call, from its context cell
// (empty: no call active).
[[gnu::always_inline]] inline Place frame_place(const Cell* ctx_cell, uint32_t i) {
    uint32_t v = ctx_cell->data2;
    return Place(v ? stack::bottom + (v - 1) + i : nullptr);
}
[[gnu::always_inline]] inline void store(Place p, const Cell& value) {
    Cell v = value;
    note_store(*p.at_, v);
    *p.at_ = v;
}
// A store whose writer knows that neither the value there nor the new one
// is counted (it looked at the old one, the new one is none of them, and
// the epoch does not count every store): the compiled form's integer
// loops, which count their writes once a run under the stress switch. The
// value comes as its two halves.
[[gnu::always_inline]] inline void store_known(Place p, uint64_t lo, uint64_t hi) {
    std::memcpy(p.at_, &lo, 8);
    std::memcpy(reinterpret_cast<char*>(p.at_) + 8, &hi, 8);
}
// Value i of the context (which has its values) set to a copy of the value.
[[gnu::always_inline]] inline void store(Node ctx, uint32_t i, const Cell& value) { store(place(ctx, i), value); }
// Values from..from+n of the context set to copies of the cells (n of them).
void copy_values(Node ctx, uint32_t from, const Cell* cells, uint32_t n);
// What a writer that fills or rewrites a heap context's values series as a
// block (a deep copy, a decoder) calls when done: counted as copy_values
// counts its copy.
inline void values_written(Node) { ++memory::epoch; }

// Stores a copy of the value in the word's slot, resolving (and adding)
// the word when its index is -1. A function context without an active call
// raises not-defined. In an object context the field is marked written and,
// with notify, the owner's change handler is called. Answers the slot.
const Cell* set_in(Cell* word, const Cell* value, Node ctx, bool notify);
const Cell* set(Cell* word, const Cell* value);
// Whether the word takes a value without further ado: a bound, resolved
// word of a context that has its values and is not an object's (no field
// mark, no change handler).
inline bool takes_plainly(const Cell* word) {
    Node ctx = word->ctx();
    if (ctx == 0 || word->index() < 0) return false;
    const Cell* c = cell_of(ctx);
    return c->data2 != 0 &&
           ((c->header & FLAG_CTX_ON_STACK) || (c->header & FLAG_CTX_KIND_MASK) != KIND_OBJECT << KIND_SHIFT);
}
// set for the common case, inline: stores the value when the word takes it
// plainly and answers whether it did (else nothing is done).
[[gnu::always_inline]] inline bool store_plain(const Cell* word, const Cell* value) {
    if (!takes_plainly(word)) return false;
    store(word->ctx(), static_cast<uint32_t>(word->index()), *value);
    return true;
}
// Whether field i of a heap object takes a value without further ado:
// written before (its mark set) and no change handler to call.
inline bool field_takes_plainly(Node ctx, uint32_t i) {
    const Cell* c = cell_of(ctx);
    return !(c->header & FLAG_CTX_ON_STACK) && c[1].data3 == 0 && (word_at(ctx, i)->header & FLAG_FIELD_WRITTEN);
}
// The change-notification hook of objects: (owner, word, old, new).
extern void (*fire_on_change_hook)(Cell* owner, Cell* word, Cell* old_value, Cell* new_value);

// ---- Binding ---------------------------------------------------------------------------------

// Binds the word to the context when the context has it (case-insensitive);
// answers its position or -1 (the word is then left as it was).
int32_t bind_word(Node ctx, Cell* word);
// Binds the block's words in place, recursively through blocks, parens,
// paths and hash!; issues are left alone. With self, a plain `self` word
// reads the context's self cell. A block met again is bound once.
Cell* bind(Cell* block, Node ctx, bool self);

// What bind does to one cell, for a caller that walks the cells itself (a
// copy that binds as it copies). A block names the same few symbols again
// and again and the context does not change while it is bound, so each
// symbol is looked up once (the table keeps the last symbol of each of its
// slots). A small context (a function's arguments and locals, most often)
// is searched in order, by the canonical symbols of its words taken once:
// cheaper than its hash for so few words, and the same answer, the first
// word of the symbol in any case.
class Binder {
public:
    Binder(Node ctx, bool self);
    void cell(Cell* c) {
        uint32_t t = c->type();
        if (t < TYPE_WORD || t > TYPE_REFINEMENT) return;
        const Answer& a = of(c->symbol());
        if (self_ && a.self && t == TYPE_WORD) {
            c->data1 = ctx_;
            c->data3 = static_cast<uint32_t>(-1);
        } else if (a.index >= 0) {
            c->data1 = ctx_;
            c->data3 = static_cast<uint32_t>(a.index);
        }
    }

private:
    struct Answer {
        uint32_t key = 0;   // the symbol + 1; 0: none yet
        int32_t index = 0;  // its word's index in the context, or -1 (all zero until found: one fill)
        bool self = false;  // it is `self` (in any case)
    };
    static constexpr uint32_t SMALL = 16;
    static constexpr uint32_t BITS = 8;
    const Answer& of(uint32_t symbol) {
        Answer& a = slots_[(symbol * 0x9E3779B1u) >> (32 - BITS)];
        if (a.key != symbol + 1) find(a, symbol);
        return a;
    }
    void find(Answer& a, uint32_t symbol);
    Node ctx_;
    bool self_;
    uint32_t self_symbol_;
    int32_t small_ = -1;  // the word count of a small context, else -1
    uint32_t canonical_[SMALL];
    Answer slots_[1u << BITS] = {};
};
// The context of an op!'s arguments when it is made from a function or
// routine; for a native!, action! or op! made from one, a context node of
// its own over the argument context its more block keeps, so that a word
// can be bound to it; 0 for any other value.
Node of_arguments(const Cell* callable);
// The end of the boot: makes the library's context from the global context
// as it is now and binds the library's code to it (see context.cpp).
void make_library();
// Binds a word! or get-word! bound to the global context to the library's
// context when that holds a value for it; true when it did.
bool bind_library_word(Cell* word);
// bind_library_word for every word of the block, deep (as bind goes): for
// library code that C++ scans and runs after the boot.
Cell* bind_library(Cell* block);


}  // namespace context
