// function!: functions made from a spec and a body: making them, checking
// and rewriting specs, reflection, form and mold.
#include "datatypes/function.h"

#include <cstring>
#include <vector>

#include "datatypes/block.h"
#include "model/context.h"
#include "datatypes/datatype.h"
#include "datatypes/string.h"
#include "datatypes/typeset.h"
#include "datatypes/word.h"
#include "model/cycles.h"
#include "model/errors.h"
#include "evaluator/interpreter.h"
#include "model/stack.h"
#include "model/symbol.h"
#include "model/words.h"
#include "runtime/collector.h"
#include "runtime/stack_first.h"
#include "runtime/typesets.h"

namespace function {

namespace {

// Symbols are compared after symbol::resolve throughout this file, so two spellings that resolve
// alike count as the same word.
uint32_t canon(uint32_t symbol) { return symbol::resolve(symbol); }

// Cell i from the index of a block value (a copy).
Cell at(const Cell* blk, uint32_t i) { return block::rs_head(blk)[i]; }

// A new block holding the cells of `src` from its index, at head 0.
Cell shallow_copy(const Cell* src) {
    Cell s = *src;
    uint32_t n = block::rs_length_q(&s);
    // At least one cell is allocated even for an empty source, and the tail records only the n
    // copied cells.
    Node node = memory::alloc_cells(n ? n : 1);
    SeriesBuffer* d = memory::buffer(node);
    if (n) std::memcpy(d->offset_addr(), block::rs_clamp_head(&s), n * sizeof(Cell));
    d->tail = d->offset + n * static_cast<uint32_t>(sizeof(Cell));
    Cell r = s;
    // The copy starts at index 0 of the new series and keeps the source cell's type and header
    // bits.
    r.data1 = 0;
    r.data2 = node;
    return r;
}

int32_t append_text(Cell* buffer, const char* text, int32_t limit) {
    string::concatenate_literal(buffer, text);
    return limit - static_cast<int32_t>(std::strlen(text));
}

}  // namespace

Cell* clone(const Cell* blk, Cell* out, uint32_t flags) {
    Cell src = *blk;
    Cell r = shallow_copy(&src);
    // The flags go on every series this copy makes, including the nested copies.
    if (flags) memory::set_series_flags(r.node(), flags);
    // The source is pushed as an ancestor, so a nested block that leads back to it is left shared
    // instead of being copied forever.
    cycles::push(src.node());
    uint32_t n = block::rs_length_q(&r);
    for (uint32_t i = 0; i < n; ++i) {
        Cell c = at(&r, i);
        // Non-block cells and blocks that are ancestors are kept as they are. Every other nested
        // block is replaced by its own deep copy.
        if (!in(ANY_BLOCK, c.type()) || cycles::find_q(c.node())) continue;
        Cell copy;
        clone(&c, &copy, flags);
        block::rs_clamp_head(&r)[i] = copy;
    }
    cycles::pop();
    *out = r;
    return out;
}

namespace {

// clone that binds the copy's words to a context as it copies them, as
// context::bind over the copy would. A block that holds one of its own
// ancestors keeps that ancestor itself (clone's rule), which bind would then
// enter: `cyclic` tells the caller to bind the copy again the usual way.
void clone_bound(const Cell* blk, Cell* out, uint32_t flags, context::Binder& binder, bool& cyclic) {
    Cell src = *blk;
    Cell r = shallow_copy(&src);
    if (flags) memory::set_series_flags(r.node(), flags);
    cycles::push(src.node());
    // The raw cells are walked from the copy's start, which is valid because shallow_copy puts its
    // head at 0.
    SeriesBuffer* s = memory::buffer(r.node());
    uint32_t n = s->count();
    auto* cells = reinterpret_cast<Cell*>(s->offset_addr());
    for (uint32_t i = 0; i < n; ++i) {
        Cell* c = cells + i;
        if (!in(ANY_BLOCK, c->type())) {
            // Each non-block cell is bound in place by the binder as it is met.
            binder.cell(c);
            continue;
        }
        if (cycles::find_q(c->node())) {
            cyclic = true;
            continue;
        }
        Cell inner = *c;
        Cell copy;
        clone_bound(&inner, &copy, flags, binder, cyclic);
        // The copies allocated on the way may have moved this one.
        cells = reinterpret_cast<Cell*>(memory::buffer(r.node())->offset_addr());
        cells[i] = copy;
    }
    cycles::pop();
    *out = r;
}

}  // namespace

// ---- Making --------------------------------------------------------------------------

Node push(const Cell* spec_in, const Cell* body_in, Node ctx, int32_t entry, int32_t extra, uint32_t flags) {
    Cell spec = *spec_in;
    uint32_t spec_length = series_of(&spec)->count();
    // Heads past the tail are clamped to the tail.
    if (spec.head() > spec_length) spec.data1 = spec_length;
    // A spec with its index past the start is copied from there. The context and the call layout
    // then see only that part, at head 0.
    if (spec.head() > 0) spec = shallow_copy(&spec);
    Cell body = body_in ? *body_in : empty_body;
    uint32_t body_length = series_of(&body)->count();
    if (body.head() > body_length) body.data1 = body_length;

    // The extra cells are all allocated unset and the tail marks them all used. They are filled
    // from the MORE_* slots below.
    Node more_node = memory::alloc_unset_cells(MORE_CELLS);
    SeriesBuffer* mb = memory::buffer(more_node);
    mb->tail = mb->offset + MORE_CELLS * static_cast<uint32_t>(sizeof(Cell));
    bool own_ctx = ctx == 0;
    // With no context given, one is made from the spec itself. Only then is the body bound while
    // it is copied.
    if (own_ctx) ctx = context::make(&spec, true, false, context::KIND_FUNCTION);
    // The library's own functions run untraced (a trace shows the user's
    // code), unless a spec asks for tracing; their specs stay as written.
    if (collector::booting && !(flags & FLAG_TRACE)) flags |= FLAG_NO_TRACE;
    Cell fn{TYPE_FUNCTION | flags, ctx, spec.node(), more_node};
    // The new function cell stays on the stack as the result. make reads it from the top and pops
    // it.
    Cell* pushed = stack::push(&fn);
    (void)pushed;
    *context::self_of(ctx) = fn;

    // The body of a no-trace function, and a copy of the library's own
    // code (a function the library makes as it runs), stay hidden from a
    // trace wherever they run.
    Cell copy = empty_body;
    // The copy is marked untraced if the function is no-trace or the source body was already
    // untraced, so the mark passes on to copies of copies.
    bool untraced = (flags & FLAG_NO_TRACE) || (series_of(&body)->flags & SERIES_UNTRACED);
    uint32_t copy_flags = untraced ? SERIES_UNTRACED : 0;
    // A function of its own context binds its body's copy as it makes it.
    bool bound = own_ctx && body_in;
    bool cyclic = false;
    if (bound) {
        context::Binder binder(ctx, false);
        clone_bound(&body, &copy, copy_flags, binder, cyclic);
    } else if (body_in) {
        clone(&body, &copy, copy_flags);
    }
    // The layout of the calls is made now, from the argument block as the
    // context was: that block changed later cannot make them disagree.
    Cell cache = interpreter::argument_cache(&spec);
    Cell* m = more(&fn, 0);
    m[MORE_BODY] = copy;
    m[MORE_CACHE] = cache;
    // The entry and extra slots hold integers, or unset when the value is 0.
    m[MORE_ENTRY] = entry ? int_cell(entry) : unset_cell();
    m[MORE_OP] = unset_cell();
    m[MORE_EXTRA] = extra ? int_cell(extra) : unset_cell();
    // A copy that kept an ancestor block shared is bound again as a whole after copying.
    if (cyclic) context::bind(&copy, ctx, false);
    return ctx;
}

int32_t count_locals(const Cell* spec, uint32_t start, bool flag) {
    uint32_t n = series_of(spec)->count();
    auto* cells = reinterpret_cast<Cell*>(series_of(spec)->offset_addr());
    uint32_t local = canon(words::local.symbol());
    for (uint32_t i = start; i < n; ++i) {
        // Only the first /local from `start` counts. The answer is 1 plus every word after it, to
        // the end of the spec: [a /local b c] gives 3. Without /local it is -1 with `flag`,
        // otherwise 0.
        if (cells[i].type() == TYPE_REFINEMENT && canon(cells[i].symbol()) == local) {
            int32_t count = 1;
            for (uint32_t j = i + 1; j < n; ++j) count += cells[j].type() == TYPE_WORD;
            return count;
        }
    }
    return flag ? -1 : 0;
}

uint32_t check_spec(const Cell* spec_in) {
    Cell spec = *spec_in;
    uint32_t n = block::rs_length_q(&spec);
    const Cell* cell = n ? block::rs_head(&spec) : nullptr;  // nothing below allocates
    uint32_t flags = 0;
    bool return_seen = false, local_seen = false;
    uint32_t local = canon(words::local.symbol());
    uint32_t ret = canon(words::sym::return_);
    auto bad = [&]() { fire(err::BAD_FUNC_DEF, &spec); };
    uint32_t i = 0;
    // A leading block of words sets the trace and no-trace flags. Anything but a word in it makes
    // the spec bad.
    if (n > 0 && cell[0].type() == TYPE_BLOCK) {
        Cell attrs = cell[0];
        uint32_t m = block::rs_length_q(&attrs);
        for (uint32_t k = 0; k < m; ++k) {
            Cell a = at(&attrs, k);
            if (a.type() != TYPE_WORD) bad();
            if (canon(a.symbol()) == canon(words::sym::trace)) flags |= FLAG_TRACE;
            if (canon(a.symbol()) == canon(words::sym::no_trace)) flags |= FLAG_NO_TRACE;
        }
        i = 1;
    }
    uint32_t first = i;
    for (; i < n; ++i) {
        Cell c = cell[i];
        switch (c.type()) {
            case TYPE_WORD:
            case TYPE_GET_WORD:
            case TYPE_LIT_WORD: {
                // After /local only plain words are allowed, and after return: no more arguments
                // until /local.
                if (c.type() != TYPE_WORD && local_seen) bad();
                if (return_seen && !local_seen) bad();
                // A word followed by a string and then a block is rejected, since the type block
                // must come right after the word.
                if (i + 2 < n && cell[i + 1].type() == TYPE_STRING && cell[i + 2].type() == TYPE_BLOCK) bad();
                if (i + 1 < n && cell[i + 1].type() == TYPE_BLOCK) {
                    Cell types = cell[i + 1];
                    uint32_t m = block::rs_length_q(&types);
                    for (uint32_t k = 0; k < m; ++k) {
                        Cell t = at(&types, k);
                        Cell v = t;
                        // A word in a type block must hold a datatype!, typeset! or word!. An
                        // unset word raises no-value.
                        if (t.type() == TYPE_WORD) {
                            v = *context::get(&t);
                            if (v.type() == TYPE_UNSET) fire(err::NO_VALUE, &t);
                        }
                        if (v.type() != TYPE_DATATYPE && v.type() != TYPE_TYPESET && v.type() != TYPE_WORD)
                            fire(err::INVALID_TYPE_SPEC, &t);
                    }
                    ++i;
                }
                break;
            }
            case TYPE_SET_WORD: {
                // The only allowed set-word is return:, once and before /local, with a type block
                // after it. The next cell must be a refinement or a string.
                if (return_seen || local_seen || canon(c.symbol()) != ret) bad();
                return_seen = true;
                if (i + 1 >= n || cell[i + 1].type() != TYPE_BLOCK) bad();
                ++i;
                if (i + 1 < n) {
                    uint32_t t = cell[i + 1].type();
                    if (t != TYPE_REFINEMENT && t != TYPE_STRING) bad();
                }
                break;
            }
            case TYPE_REFINEMENT: {
                // Refinements other than /local may not follow /local or return:. Each may be
                // followed only by an argument word, a set-word or a string.
                if (canon(c.symbol()) == local) local_seen = true;
                else if (local_seen || return_seen) bad();
                if (i + 1 < n) {
                    uint32_t t = cell[i + 1].type();
                    if (!in(ARG_WORD, t) && t != TYPE_SET_WORD && t != TYPE_STRING) bad();
                }
                break;
            }
            case TYPE_STRING: break;
            default: bad();
        }
    }
    StackFirst<uint32_t, 16> seen(n);
    uint32_t count = 0;
    // Duplicates are found by comparing canonical symbols pairwise, so the second occurrence
    // raises dup-vars: in [a b /c a], the later a.
    for (i = first; i < n; ++i) {
        Cell c = cell[i];
        if (!in(ARG_WORD, c.type())) continue;
        uint32_t s = canon(c.symbol());
        for (uint32_t k = 0; k < count; ++k)
            if (seen[k] == s) fire(err::DUP_VARS, &c);
        seen[count++] = s;
    }
    return flags;
}

namespace {

struct Collector {
    std::vector<uint32_t> ignore;     // canonical symbols
    std::vector<uint32_t> collected;  // symbols as spelled

    // `ignore` holds canonical symbols and `collected` keeps each word's first spelling, in the
    // order met, so each word is collected once.
    bool ignored(uint32_t symbol) const {
        uint32_t s = canon(symbol);
        for (uint32_t x : ignore)
            if (x == s) return true;
        return false;
    }
    void collect(uint32_t symbol) {
        if (ignored(symbol)) return;
        ignore.push_back(canon(symbol));
        collected.push_back(symbol);
    }
    void walk(const Cell* blk) {
        Cell b = *blk;
        // A block already on the ancestor stack is skipped, so cyclic bodies end.
        if (cycles::find_q(b.node())) return;
        cycles::push(b.node());
        uint32_t n = block::rs_length_q(&b);
        uint32_t fe = canon(words::sym::foreach), re = canon(words::sym::remove_each), rp = canon(words::sym::repeat);
        for (uint32_t i = 0; i < n; ++i) {
            Cell c = at(&b, i);
            switch (c.type()) {
                case TYPE_SET_WORD: collect(c.symbol()); break;
                case TYPE_WORD: {
                    uint32_t s = canon(c.symbol());
                    // The variable after foreach, remove-each or repeat is collected: a lone word,
                    // or the words, get-words and lit-words of a block.
                    if ((s == fe || s == re || s == rp) && i + 1 < n) {
                        Cell next = at(&b, i + 1);
                        if (next.type() == TYPE_WORD) {
                            collect(next.symbol());
                        } else if (next.type() == TYPE_BLOCK) {
                            uint32_t m = block::rs_length_q(&next);
                            for (uint32_t k = 0; k < m; ++k) {
                                Cell w = at(&next, k);
                                if (w.type() == TYPE_WORD || w.type() == TYPE_GET_WORD || w.type() == TYPE_LIT_WORD)
                                    collect(w.symbol());
                            }
                        }
                    }
                    break;
                }
                case TYPE_BLOCK:
                case TYPE_PAREN: walk(&c); break;
                default: break;
            }
        }
        cycles::pop();
    }
};

}  // namespace

void collect_words(Cell* spec, const Cell* body) {
    Collector col;
    uint32_t ext = canon(words::ref::extern_.symbol());
    uint32_t n = block::rs_length_q(spec);
    for (uint32_t i = 0; i < n; ++i) {
        Cell c = at(spec, i);
        // The spec's argument words are never made local.
        if (in(ARG_WORD, c.type())) col.ignore.push_back(canon(c.symbol()));
    }
    for (uint32_t i = 0; i < n; ++i) {
        Cell c = at(spec, i);
        // Only the first /extern is handled. The words after it, up to the next refinement, are
        // kept global and must be words, not issues.
        if (c.type() != TYPE_REFINEMENT || canon(c.symbol()) != ext) continue;
        uint32_t j = i + 1;
        for (; j < n; ++j) {
            Cell w = at(spec, j);
            if (w.type() == TYPE_REFINEMENT) break;
            if (!in(ALL_WORD, w.type()) || w.type() == TYPE_ISSUE) fire(err::BAD_FUNC_EXTERN, &w);
            col.ignore.push_back(canon(w.symbol()));
        }
        // Take the /extern part out of this spec.
        SeriesBuffer* s = series_of(spec);
        Cell* head = reinterpret_cast<Cell*>(s->offset_addr()) + spec->head();
        // The /extern refinement and its words are cut out by moving the rest of the spec down and
        // lowering the tail.
        std::memmove(head + i, head + j, (n - j) * sizeof(Cell));
        s->tail -= (j - i) * static_cast<uint32_t>(sizeof(Cell));
        break;
    }
    col.walk(body);
    if (col.collected.empty()) return;
    // /local is added only when the spec has none. Each collected word is then appended bound to
    // the global context, skipping the word local itself. Spec [x] with body [y: x + 1 foreach z b
    // [...]] becomes [x /local y z].
    if (count_locals(spec, spec->head(), true) == -1) block::rs_append(spec, &words::ref::local);
    uint32_t local = canon(words::local.symbol());
    for (uint32_t s : col.collected) {
        if (canon(s) == local) continue;
        Cell w;
        word::make_bound(&w, s, context::global);
        block::rs_append(spec, &w);
    }
}

// ---- Actions ---------------------------------------------------------------------------

Cell* make(Cell* proto, Cell* arg, uint32_t) {
    Cell a = *arg;
    // The argument must be a block whose first two cells are the spec block and the body block.
    // Any further cells are ignored.
    if (a.type() != TYPE_BLOCK || block::rs_length_q(&a) < 2) fire(err::BAD_FUNC_DEF, &a);
    Cell spec = at(&a, 0), body = at(&a, 1);
    if (spec.type() != TYPE_BLOCK || body.type() != TYPE_BLOCK) fire(err::BAD_FUNC_DEF, &a);
    // The spec is checked before the function is built, and its attribute flags are passed on.
    uint32_t flags = check_spec(&spec);
    push(&spec, &body, 0, 0, 0, flags);
    Cell fn = *stack::top_cell();
    stack::pop(1);
    return copy_cell(&fn, proto);
}

Cell* reflect(Cell* value, Cell* field) {
    Cell fn = *value;
    // A field that is not a word matches none of the names and raises not-done.
    uint32_t s = field->type() == TYPE_WORD ? canon(field->symbol()) : 0;
    if (s == canon(words::sym::spec)) {
        Cell r = spec_of(&fn);
        return copy_cell(&r, value);
    }
    if (s == canon(words::sym::body)) {
        Cell r = *more(&fn, MORE_BODY);
        return copy_cell(&r, value);
    }
    if (s == canon(words::sym::words)) {
        Node ctx = fn.ctx();
        uint32_t n = context::word_count(ctx);
        Cell r;
        block::make_at(&r, n);
        stack::push(&r);
        for (uint32_t i = 0; i < n; ++i) {
            Cell w = *context::word_at(ctx, i);
            // Each word of the list is bound to the function's context at its own index.
            w.data1 = ctx;
            w.data3 = i;
            block::rs_append(&r, &w);
        }
        stack::pop(1);
        return copy_cell(&r, value);
    }
    fire(err::NOT_DONE);
}

int32_t form(Cell*, Cell* buffer, Cell*, int32_t limit) { return append_text(buffer, "?function?", limit); }

int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* part, int32_t limit, int32_t indent) {
    Cell fn = *value;
    limit = append_text(buffer, "func ", limit);
    Cell spec = spec_of(&fn);
    limit = actions::mold(&spec, buffer, only, all, flat, part, limit, indent);
    Cell body = *more(&fn, MORE_BODY);
    // A body of none is molded as the word none after the spec.
    if (body.type() == TYPE_NONE) return append_text(buffer, " none", limit);
    return actions::mold(&body, buffer, only, all, flat, part, limit, indent);
}

int32_t compare(Cell* value1, Cell* value2, int32_t op) {
    // Functions are compared by identity, keyed on each cell's data3, which holds the node of the
    // extra cells.
    return actions::compare_identity(value1, value2, value1->data3, value2->data3, op);
}

}  // namespace function

// ---- Registration --------------------------------------------------------------

template <>
void datatype::init_type<TYPE_FUNCTION>() {
    register_type<TYPE_FUNCTION,
                  "o-o-oo--o --------------- --------------------------- -----------">(
        own<slot::make>(function::make), own<slot::reflect>(function::reflect),
        own<slot::form>(function::form), own<slot::mold>(function::mold),
        own<slot::compare>(function::compare));
}
