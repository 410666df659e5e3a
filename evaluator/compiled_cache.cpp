// The compiled form's cache: the stamps of code series, the slots that keep
// a block's code, when a code still holds and when a block is read.
#include "evaluator/compiled.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace interpreter {

// ---- Stamps of code series ----------------------------------------------------------
// Compiled blocks are kept per code series, which is marked
// (SERIES_COMPILED) and stamped with a version when code is made from it;
// every writer of a block's cells clears the mark, so the code holds while
// the mark is on and the stamp is the one it was made under (a node freed
// and handed to another series starts unmarked, and is stamped anew).
namespace compiled {

namespace {

// The stamps of marked code series, direct-mapped by node: a collision
// replaces, which only makes the other series' code fail.
struct Stamp {
    Node node = 0;
    uint32_t version = 0;
};
Stamp stamps[1u << 12];
uint32_t versions = 0;

inline Stamp& stamp_for(Node node) { return stamps[(node * 0x9E3779B1u) >> 20]; }

}  // namespace

// Marks and stamps the code series for code made from it now. When the
// versions wrap, every stamp is forgotten, so that no code can be taken
// for one made under a new version.
uint32_t stamp(SeriesBuffer* s, Node node) {
    Stamp& st = stamp_for(node);
    if (!(s->flags & SERIES_COMPILED) || st.node != node) {
        if (++versions == 0) {
            for (Stamp& other : stamps) other = Stamp{};
            versions = 1;
        }
        st = Stamp{node, versions};
        s->flags |= SERIES_COMPILED;
        ++memory::epoch;  // the stamp may have been another series
    }
    return st.version;
}

// With compilation forced (the test mode), code that the mark says holds
// is compared with the block: a writer that left the mark on is a fault.
[[gnu::noinline]] bool same_or_abort(const Cell& code, const Cell& kept) {
    if (same(code, kept)) return true;
    std::fputs("zem: compiled code outlived a change of its block\n", stderr);
    std::abort();
}

Slot slots[2u << SET_BITS];
uint64_t replaced = 0;

namespace {

// Lets the slot's code go, counted so that call sites let go of it too.
inline void drop_code(Slot& s) {
    if (!s.code) return;
    ++replaced;
    s.code.reset();
}

inline bool stamped(Node node, uint32_t version) {
    const compiled::Stamp& st = compiled::stamp_for(node);
    return (memory::buffer(node)->flags & SERIES_COMPILED) && st.node == node && st.version == version;
}

}  // namespace

const Cell NO_VALUES{TYPE_UNSET, 0, 0, 0};
Code NO_SUB = [] {
    Code c;
    c.gone = true;
    return c;
}();

namespace {

void locate(const Cell& w, Ref& r) {
    r = Ref{};
#ifndef NDEBUG
    r.moves = memory::moves;
#endif
    if (w.ctx() == 0 || w.index() < 0) return;
    const Cell* c = context::cell_of(w.ctx());
    if (c->header & FLAG_CTX_ON_STACK) r.ctx_cell = c;
    else if (context::peek(&w, w.ctx())) r.slot = context::place(w.ctx(), static_cast<uint32_t>(w.index()));
}

}  // namespace

void locate_words(Code& c) {
    for (auto& [word, ref] : c.words) locate(*word, *ref);
    c.moves = memory::moves;
}

namespace {

// Whether the code still describes its block and parens (revalidate but
// for tracing); so for its subs, each of which that no longer does is gone.
bool holds_now(Code& c) {
    if (!stamped(c.node, c.version) || collector::relocations != c.relocations) return false;
    for (const Guard& g : c.guards) {
        const Cell* v = context::peek(&g.word, g.word.ctx());
        if (g.no_op ? v && v->type() == TYPE_OP : !v || !same(*v, g.expected)) return false;
    }
    for (const Paren& p : c.parens)
        if (!stamped(p.node, p.version)) return false;
    for (const PathStamp& p : c.paths)
        if (!stamped(p.node, p.version)) return false;
    if (c.moves != memory::moves) locate_words(c);
    c.counts = memory::counts.both();
    for (auto& s : c.subs)
        if (!s->gone && !holds_now(*s)) s->gone = true;
    return true;
}

}  // namespace

void locate_subs(Code& c) {
    for (auto& s : c.subs) {
        if (s->moves != memory::moves) locate_words(*s);
        locate_subs(*s);
    }
}

[[gnu::noinline]] bool revalidate(Code& c) {
    // Code runs untraced: while tracing is on it does not hold, and its
    // counts stay behind (tracing's switches count as writes).
    if (tracing) return false;
    return holds_now(c);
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

}  // namespace compiled
}  // namespace interpreter
