// Loop bodies run in the caller's frame: a loop's turns (Repeated) and a
// straight body's statements one after another.
#include "evaluator/block_run.h"
#include "evaluator/compiled_run.h"
#include "evaluator/control.h"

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
    context::Place at = word_place(e.cell, e.ref);
    if (!at) return false;
    // The first operand's cell holding the result, as compute leaves it.
    std::memcpy(&v->lo, n.head, 8);
    v->hi = uint64_t{n.head->data3} << 32 | static_cast<uint32_t>(n.value);
    context::store(at, v->lo, v->hi);
    return true;
}

// A straight body's statement e whose value is not of the integer lane:
// its simple value stored, in *v; false, nothing done, when it is not so.
// Out of line: the turn's own loop stays small.
[[gnu::noinline]] bool simple_stored(Expr& e, Cell* v) { return simple(*e.to.x, v) && store(e, *v); }

// ---- Straight and plain bodies on integers (IntPlan)
// A step's code: what it does, times F_COUNT, plus the op it applies. The
// registers are r0 (a statement's value, a compare's left operand) and r1
// (a paren on an op's right).
enum IntDo : uint8_t {
    I_LOAD0,  // r0 = the word's integer
    I_LOAD1,
    I_LOADK0,  // r0 = k
    I_LOADK1,
    I_OPW0,  // r0 = r0 op the word's integer
    I_OPW1,
    I_OPK0,  // r0 = r0 op k
    I_OPK1,
    I_OPR,    // r0 = r0 op r1
    I_LWK0,   // r0 = the word's integer op k (a load and the op after it)
    I_LWK1,
    I_STORE,  // the word = r0, a statement done
    I_LAST,   // the same for the last statement, whose value is the turn's
    I_CMPW,   // to `to` when r0 op the word's integer holds (op: a compare)
    I_CMPK,   // to `to` when r0 op k holds
    I_JUMP,   // to `to`
    I_NONE,   // none is the turn's value so far (a conditional that ran no branch)
    I_END,    // the turn done
    I_STOP,   // the runner takes the statement
    I_RETW,   // `return` of the word's value, out of the function
    I_RETK,   // `return` of the literal
};
constexpr uint16_t int_code(IntDo what, FastOp f = F_NONE) { return static_cast<uint16_t>(uint32_t{what} * F_COUNT + f); }
constexpr bool int_store(uint16_t code) { return code == int_code(I_STORE) || code == int_code(I_LAST); }
// Whether a step may stop the turn (give it to the runner) when it runs.
constexpr bool int_may_stop(uint16_t code) {
    uint32_t what = code / F_COUNT;
    return !(what == I_LOADK0 || what == I_LOADK1 || what == I_STORE || what == I_LAST || what == I_CMPK ||
             what == I_JUMP || what == I_NONE || what == I_END);
}

// The ops a step applies, and the compares.
#define ZEM_INT_OPS(X) X(F_ADD) X(F_SUB) X(F_MUL) X(F_DIV) X(F_REM) X(F_AND) X(F_OR) X(F_XOR)
#define ZEM_INT_COMPARES(X) X(F_EQ) X(F_NE) X(F_LT) X(F_GT) X(F_LE) X(F_GE)

[[gnu::always_inline]] inline bool int_compare(FastOp f, int32_t x, int32_t y) {
    switch (f) {
        case F_EQ: return x == y;
        case F_NE: return x != y;
        case F_LT: return x < y;
        case F_GT: return x > y;
        case F_LE: return x <= y;
        case F_GE: return x >= y;
        default: return false;
    }
}
// The compare that holds when f does not (on two integers).
constexpr FastOp int_negated(FastOp f) {
    switch (f) {
        case F_EQ: return F_NE;
        case F_NE: return F_EQ;
        case F_LT: return F_GE;
        case F_GT: return F_LE;
        case F_LE: return F_GT;
        case F_GE: return F_LT;
        default: return F_NONE;
    }
}

// Lays out the plan: a step list per statement, each word read or set once
// in its word list. A step that may stop is laid out only where nothing of
// its statement of the body was stored before it (the runner then takes
// that statement whole); a branch of a statement of the body that cannot be
// laid out so is a stop.
struct IntPlanner {
    explicit IntPlanner(IntPlan& plan) : p(plan) {}
    IntPlan& p;
    uint16_t at = 0;  // the statement of the body being laid out
    bool stored = false;     // a step of it stores before the next one
    bool target = false;     // the next step is where a jump goes: it joins no step before it
    bool failed = false;
    bool ended = false;  // the steps so far end the turn on every path that reaches here
    std::vector<Cell> sets;  // every word set
    std::vector<OpWord*> ops;          // every op word
    std::vector<const Expr*> natives;  // every conditional and return
    std::vector<std::pair<uint32_t, uint32_t>> jumps;  // each jump's step and where it goes

    void push(const IntStep& s) {
        if (stored && int_may_stop(s.code)) failed = true;
        if (int_store(s.code)) stored = true;
        p.steps.push_back(s);
        p.statement.push_back(at);
        target = false;
        ended = s.code == int_code(I_STOP) || s.code == int_code(I_RETW) || s.code == int_code(I_RETK);
    }
    uint32_t here() const { return static_cast<uint32_t>(p.steps.size()); }
    void jump_from(uint32_t step) { jumps.emplace_back(step, ~0u); }
    // The jumps still open from `first` on go here.
    void land(size_t first) {
        for (size_t i = first; i < jumps.size(); ++i)
            if (jumps[i].second == ~0u) jumps[i].second = here();
        target = true;
    }

    uint16_t word(const Cell& w, const Ref& ref) {
        for (size_t i = 0; i < p.words.size(); ++i) {
            const Cell& x = p.words[i].first;
            if (x.ctx() == w.ctx() && x.symbol() == w.symbol() && x.index() == w.index())
                return static_cast<uint16_t>(i);
        }
        p.words.emplace_back(w, &ref);
        return static_cast<uint16_t>(p.words.size() - 1);
    }
    // An operand loaded into register reg (f: F_NONE) or applied to it by
    // f; a literal must be an integer. A literal applied right after a load
    // joins it; a load into r0 of the word the step before stored is left
    // out (r0 holds it).
    bool operand(Operand& o, uint32_t reg, FastOp f) {
        IntStep s;
        if (o.path) return false;
        bool load = f == F_NONE;
        IntStep* before = p.steps.empty() || target ? nullptr : &p.steps.back();
        if (o.word) {
            s.code = int_code(static_cast<IntDo>((load ? I_LOAD0 : I_OPW0) + reg), f);
            s.word = word(o.cell, o.ref);
            if (load && reg == 0 && before && before->code == int_code(I_STORE) && before->word == s.word) return true;
        } else {
            if (o.cell.type() != TYPE_INTEGER) return false;
            s.k = o.cell.int_value();
            if (!load && before && before->code == int_code(static_cast<IntDo>(I_LOAD0 + reg))) {
                before->code = int_code(static_cast<IntDo>(I_LWK0 + reg), f);
                before->k = s.k;
                return true;
            }
            s.code = int_code(static_cast<IntDo>((load ? I_LOADK0 : I_OPK0) + reg), f);
        }
        push(s);
        return true;
    }
    // An op word, checked once however often the body names it.
    bool op(OpWord& o) {
        if (!o.numbers) return false;
        for (const OpWord* x : ops)
            if (x->word.ctx() == o.word.ctx() && x->word.symbol() == o.word.symbol() &&
                x->word.index() == o.word.index() && same(x->op, o.op))
                return true;
        ops.push_back(&o);
        return true;
    }
    // first (op right)* into register reg, each term by `term`.
    template <class Chain, class Term>
    bool chain(Chain& c, uint32_t reg, Term term) {
        if (!term(c.first, reg, F_NONE)) return false;
        for (uint32_t j = 0; j < c.nops; ++j)
            if (!arithmetic(c.ops[j].f) || !op(c.ops[j]) || !term(c.rights[j], reg, c.ops[j].f)) return false;
        return true;
    }
    bool flat(Flat& f, uint32_t reg) {
        return chain(f, reg, [&](Operand& o, uint32_t r, FastOp op) { return operand(o, r, op); });
    }
    // A statement's value into r0; the operand whose cell gives the value
    // its other fields in *head.
    bool simple(Simple& s, const Operand** head) {
        if (s.shape != S_OPERAND && !s.lane) return false;
        *head = s.first.in ? &s.first.in->flat.first : &s.first.operand;
        return chain(s, 0, [&](Term& t, uint32_t r, FastOp op) {
            if (!t.in) return operand(t.operand, r, op);
            if (op == F_NONE) return flat(t.in->flat, r);
            if (!flat(t.in->flat, 1)) return false;
            IntStep x;
            x.code = int_code(I_OPR, op);
            push(x);
            return true;
        });
    }
    // Whether no op can follow x: no word does, or the one that does is a
    // conditional's or a return's whose native the plan checks (`next`, the
    // statement after x's).
    static bool no_op_after(const Expr& x, const Expr* next) {
        return !x.word_after || (next && (next->kind == K_COND || next->kind == K_RETURN) && next->p == x.end);
    }
    // A set-word of a simple value of the integer lane.
    bool set(Expr& e, bool last, const Expr* next = nullptr) {
        // (a branch's statement may be of any kind: only a set-word has a value expression)
        if (!e.plain_simple) return false;
        const Expr& x = *e.to.x;
        if (p.words.size() > UINT16_MAX - 64) return false;  // (a step names its word in 16 bits)
        const Operand* head;
        if (!no_op_after(x, next) || !simple(*x.to.simple, &head)) return false;
        IntStep s;
        s.code = int_code(last ? I_LAST : I_STORE);
        s.word = word(e.cell, e.ref);
        s.k = head->word ? word(head->cell, head->ref) : -1;
        s.literal = head->word ? nullptr : &head->cell;
        push(s);
        sets.push_back(e.cell);
        return true;
    }
    // `return` of a word's value or a literal.
    bool returns(Expr& e, const Expr* next) {
        const Expr& x = *e.to.x;
        if (!no_op_after(e, next) || !no_op_after(x, next) || x.kind != K_SIMPLE || x.to.simple->shape != S_OPERAND) return false;
        Operand& o = x.to.simple->first.operand;
        IntStep s;
        if (o.word) {
            s.code = int_code(I_RETW);
            s.word = word(o.cell, o.ref);
        } else {
            s.code = int_code(I_RETK);
            s.literal = &o.cell;
        }
        push(s);
        natives.push_back(&e);
        return true;
    }
    // A branch's statements, or (of a statement of the body, when they
    // cannot be laid out) a stop.
    bool branch(Expr& e, int b, bool top, bool valued) {
        Code* sub = e.subs[b];
        size_t steps = p.steps.size(), open = jumps.size(), op_count = ops.size(), native_count = natives.size(),
               subs = p.subs.size(), words = p.words.size(), set_words = sets.size();
        bool was_target = target;
        bool ok = !sub->gone && sub->whole;
        for (size_t i = 0; ok && i < sub->stmts.size(); ++i) {
            bool last = i + 1 == sub->stmts.size();
            ok = statement(*sub->stmts[i], last ? nullptr : sub->stmts[i + 1], valued && last, false) && !failed;
        }
        if (ok) {
            p.subs.emplace_back(sub, &e.branch[b]);
            return true;
        }
        if (!top) return false;
        p.steps.resize(steps);
        p.statement.resize(steps);
        jumps.resize(open);
        ops.resize(op_count);
        natives.resize(native_count);
        p.subs.resize(subs);
        p.words.resize(words);
        sets.resize(set_words);
        failed = false;
        stored = false;
        target = was_target;
        IntStep s;
        s.code = int_code(I_STOP);
        push(s);
        return true;
    }
    // `if`, `unless` or `either` of a compare of two integers: the compare
    // jumps over the branch not taken (to an else branch, or to none as the
    // value when it is wanted).
    bool conditional(Expr& e, const Expr* next, bool valued, bool top) {
        if (e.kind != K_COND) return false;
        const Expr& x = *e.to.x;
        if (!no_op_after(e, next) || x.word_after || !((e.condition >> TYPE_LOGIC) & 1)) return false;
        Simple& c = *x.to.simple;
        if (c.shape == S_OPERAND || c.nops != 1 || c.first.in || c.rights[0].in) return false;
        OpWord& o = c.ops[0];
        FastOp f = o.f == F_SEQ ? F_EQ : o.f;
        if (int_negated(f) == F_NONE || !op(o)) return false;
        uint32_t id = e.native.data1;
        bool either = id == native_id::either;
        // to the branch not taken when...
        FastOp skip = id == native_id::unless ? f : int_negated(f);
        if (!operand(c.first.operand, 0, F_NONE)) return false;
        Operand& r = c.rights[0].operand;
        IntStep s;
        if (r.word) {
            s.code = int_code(I_CMPW, skip);
            s.word = word(r.cell, r.ref);
        } else {
            if (r.cell.type() != TYPE_INTEGER) return false;
            s.code = int_code(I_CMPK, skip);
            s.k = r.cell.int_value();
        }
        natives.push_back(&e);
        size_t open = jumps.size();
        jump_from(here());
        push(s);
        // (stored after the conditional when either path stored)
        bool before = stored;
        if (!branch(e, 0, top, valued)) return false;
        bool first = stored, first_ends = ended;
        stored = before;
        if (!either && !valued) {
            land(open);
            stored = before || first;
            ended = false;
            return true;
        }
        size_t after = jumps.size();
        if (!first_ends) {
            jump_from(here());
            IntStep j;
            j.code = int_code(I_JUMP);
            push(j);
        }
        jumps[open].second = here();
        target = true;
        if (either) {
            if (!branch(e, 1, top, valued)) return false;
        } else {
            IntStep n;
            n.code = int_code(I_NONE);
            push(n);
        }
        land(after);
        stored = stored || first;
        ended = either && first_ends && ended;
        return true;
    }
    // A statement, `next` the one after it in its block.
    bool statement(Expr& e, const Expr* next, bool valued, bool top) {
        if (e.kind == K_COND) return conditional(e, next, valued, top);
        if (e.kind == K_RETURN) return returns(e, next);
        return set(e, false, next);
    }
};

}  // namespace

void plan_ints(Code& c) {
    auto p = std::make_unique<IntPlan>();
    IntPlanner planner{*p};
    if (c.turn == T_STRAIGHT) {
        for (size_t i = 0; i < c.stmts.size(); ++i) {
            planner.at = static_cast<uint16_t>(i);
            planner.stored = false;
            if (!planner.set(*c.stmts[i], i + 1 == c.stmts.size())) return;
        }
    } else {
        for (size_t i = 0; i < c.stmts.size(); ++i) {
            planner.at = static_cast<uint16_t>(i);
            planner.stored = false;
            bool last = i + 1 == c.stmts.size();
            if (!planner.statement(*c.stmts[i], last ? nullptr : c.stmts[i + 1], last, true) || planner.failed) return;
        }
        IntStep end;
        end.code = int_code(I_END);
        planner.push(end);
    }
    // A body that sets one of its op words, or a word of its conditionals
    // or returns, is not laid out: they are checked once for the whole turn.
    auto sets_one = [&](const Cell& w) {
        for (const Cell& s : planner.sets)
            if (w.ctx() == s.ctx() && (w.index() == s.index() || w.index() < 0)) return true;
        return false;
    };
    for (const OpWord* o : planner.ops)
        if (sets_one(o->word)) return;
    for (const Expr* e : planner.natives)
        if (sets_one(e->cell)) return;
    // The steps stay where they are from here on: each jump gets its target.
    for (auto [from, to] : planner.jumps) p->steps[from].to = &p->steps[to];
    // What its words hold the code's guards cover, but a return's native's
    // verified argument list (debug builds check the rest too).
    auto guard = [&](const IntGuard& g) {
#ifdef NDEBUG
        if (!g.ret) return;
#endif
        p->guards.push_back(g);
    };
    for (const Expr* e : planner.natives) guard({e->cell, &e->ref, e->native, e->kind == K_RETURN});
    for (const OpWord* o : planner.ops) guard({o->word, &o->ref, o->op, false});
    p->slots.assign(p->words.size(), context::Place{});
    for (const auto& [word, ref] : p->words) p->framed |= ref->ctx_cell != &NO_VALUES;
    c.ints = std::move(p);
}

namespace {

// The integer in a word's value cell, when it holds one.
[[gnu::always_inline]] inline bool int_at(const Cell* v, int32_t* n) {
    if (v->type() != TYPE_INTEGER) return false;
    *n = v->int_value();
    return true;
}

// A store step: its word's value cell set to the head operand's cell
// holding the value, as compute leaves it, written as two halves (kept in
// *v for the turn's value).
[[gnu::always_inline]] inline void store_int(const IntStep& s, int32_t value, Halves* v) {
    std::memcpy(&v->lo, s.head, 8);
    v->hi = uint64_t{s.head->data3} << 32 | static_cast<uint32_t>(value);
    context::store_known(s.at, v->lo, v->hi);
}

// What run_ints did: the turns it ran after the first, and the statements
// of the last one done; or that a `return` left the function.
struct IntTurns {
    uint64_t more;
    uint32_t done;
    bool returned = false;
};

// A turn of a straight or plain body by its plan (`held`: it follows a
// turn of the same loop by the plan, nothing run since), then up to `more`
// turns after it while no interrupt is pending: the statements of the last
// turn done, all of them when it is over with the last one's value as the
// turns'. A step that meets anything but integers, an overflow, a zero
// divide or a stop stops before anything of its statement was stored, for
// the statements' own runner to take from there. Each step goes straight
// to the next one's code (its label, set when the plan's words are found).
// Apart from its callers, each of them small.
[[gnu::noinline, gnu::noclone]] IntTurns run_ints(IntPlan& p, bool held, uint32_t n, uint64_t more) {
    int32_t r0 = 0, r1 = 0, b;
    uint64_t ran = 0;
    Halves v{};
    Cell value;
    const IntStep* s;
    // Its stores are counted once a run under the switch that counts every
    // write (store_known below).
    if (context::every_store_counts) [[unlikely]]
        ++memory::epoch;
    bool same = p.found && !p.framed && p.counts == memory::counts.both() && compile_mode != Compile::always;
    if ((!held || !p.found) && !same) [[unlikely]] {
        // The branches' codes found holding, the conditionals' and returns'
        // words holding the natives read, the words' value cells found and
        // the ops checked, the code found to hold with nothing moved since.
        // The steps take the cells found where they moved, and their labels
        // when they have none yet.
        p.found = false;
        for (auto& [sub, branch] : p.subs) {
            if (sub->gone) return {0, 0};
            if (compile_mode == Compile::always) verify(*sub, branch);
        }
        for (const IntGuard& g : p.guards) {
            if (g.ret && !verified_return.of(g.expected)) return {0, 0};
            covered([&] {
                const Cell* x = value_cell(g.word, *g.ref);
                return x && compiled::same(*x, g.expected);
            });
        }
        bool moved = false;
        context::Place* slot = p.slots.data();
        for (const auto& [word, ref] : p.words) {
            context::Place at = word_place(word, *ref);
            if (!at) {
                // (the steps keep what they had: the next look patches them all)
                std::fill(p.slots.begin(), p.slots.end(), context::Place{});
                return {0, 0};
            }
            moved |= at != *slot;
            *slot++ = at;
        }
        if (moved) {
            for (IntStep& x : p.steps) {
                if (x.word < p.slots.size()) x.at = p.slots[x.word];
                if (int_store(x.code)) x.head = x.k >= 0 ? p.slots[x.k].cell() : x.literal;
            }
        }
        // The stores put integers over integers (store_known) from here on:
        // a word that holds a callable now is the runner's to set.
        for (const IntStep& x : p.steps)
            if (int_store(x.code) && context::counted(*x.at.cell())) return {0, 0};
        if (!p.steps[0].label) {
            for (IntStep& x : p.steps) {
                switch (x.code) {
                    case int_code(I_LOAD0): x.label = &&load0; break;
                    case int_code(I_LOAD1): x.label = &&load1; break;
                    case int_code(I_LOADK0): x.label = &&loadk0; break;
                    case int_code(I_LOADK1): x.label = &&loadk1; break;
                    case int_code(I_STORE): x.label = &&store; break;
                    case int_code(I_LAST): x.label = &&last; break;
                    case int_code(I_JUMP): x.label = &&jump; break;
                    // (none as the value of a turn that ends there goes straight to the end)
                    case int_code(I_NONE):
                        x.label = &x != &p.steps.back() && (&x)[1].code == int_code(I_END) ? &&none_end : &&none;
                        break;
                    case int_code(I_END): x.label = &&end; break;
                    case int_code(I_STOP): x.label = &&stop; break;
                    case int_code(I_RETW): x.label = &&retw; break;
                    case int_code(I_RETK): x.label = &&retk; break;
#define ZEM_INT_LABELS(f)                                              \
    case int_code(I_OPW0, f): x.label = &&opw0_##f; break;             \
    case int_code(I_OPW1, f): x.label = &&opw1_##f; break;             \
    case int_code(I_OPK0, f): x.label = &&opk0_##f; break;             \
    case int_code(I_OPK1, f): x.label = &&opk1_##f; break;             \
    case int_code(I_OPR, f): x.label = &&opr_##f; break;               \
    case int_code(I_LWK0, f): x.label = &&lwk0_##f; break;             \
    case int_code(I_LWK1, f): x.label = &&lwk1_##f; break;
                    ZEM_INT_OPS(ZEM_INT_LABELS)
#undef ZEM_INT_LABELS
#define ZEM_CMP_LABELS(f)                                  \
    case int_code(I_CMPW, f): x.label = &&cmpw_##f; break; \
    case int_code(I_CMPK, f): x.label = &&cmpk_##f; break;
                    ZEM_INT_COMPARES(ZEM_CMP_LABELS)
#undef ZEM_CMP_LABELS
                    default: __builtin_unreachable();
                }
            }
        }
        p.found = true;
        p.counts = memory::counts.both();
    }
#define ZEM_INT_NEXT \
    ++s;             \
    goto* s->label
turn:
    s = p.steps.data();
    goto* s->label;
load0:
    if (!int_at(s->at.cell(), &r0)) goto stop;
    ZEM_INT_NEXT;
load1:
    if (!int_at(s->at.cell(), &r1)) goto stop;
    ZEM_INT_NEXT;
loadk0:
    r0 = s->k;
    ZEM_INT_NEXT;
loadk1:
    r1 = s->k;
    ZEM_INT_NEXT;
#define ZEM_INT_HANDLERS(f)                                                        \
    opw0_##f : if (!int_at(s->at.cell(), &b) || !int_arith(f, r0, b, &r0)) goto stop;     \
    ZEM_INT_NEXT;                                                                  \
    opw1_##f : if (!int_at(s->at.cell(), &b) || !int_arith(f, r1, b, &r1)) goto stop;     \
    ZEM_INT_NEXT;                                                                  \
    opk0_##f : if (!int_arith(f, r0, s->k, &r0)) goto stop;                        \
    ZEM_INT_NEXT;                                                                  \
    opk1_##f : if (!int_arith(f, r1, s->k, &r1)) goto stop;                        \
    ZEM_INT_NEXT;                                                                  \
    opr_##f : if (!int_arith(f, r0, r1, &r0)) goto stop;                           \
    ZEM_INT_NEXT;                                                                  \
    lwk0_##f : if (!int_at(s->at.cell(), &r0) || !int_arith(f, r0, s->k, &r0)) goto stop; \
    ZEM_INT_NEXT;                                                                  \
    lwk1_##f : if (!int_at(s->at.cell(), &r1) || !int_arith(f, r1, s->k, &r1)) goto stop; \
    ZEM_INT_NEXT;
    ZEM_INT_OPS(ZEM_INT_HANDLERS)
#undef ZEM_INT_HANDLERS
#define ZEM_CMP_HANDLERS(f)                          \
    cmpw_##f : if (!int_at(s->at.cell(), &b)) goto stop;    \
    if (int_compare(f, r0, b)) goto jump;            \
    ZEM_INT_NEXT;                                    \
    cmpk_##f : if (int_compare(f, r0, s->k)) goto jump; \
    ZEM_INT_NEXT;
    ZEM_INT_COMPARES(ZEM_CMP_HANDLERS)
#undef ZEM_CMP_HANDLERS
store:
    store_int(*s, r0, &v);
    ZEM_INT_NEXT;
jump:
    s = s->to;
    goto* s->label;
none:
    v = Halves{TYPE_NONE, 0};
    ZEM_INT_NEXT;
retw:
    // (a value that would be called, or that the native refuses, is the runner's)
    if ((NOT_PLAIN.bits >> s->at.cell()->type()) & 1) goto stop;
    value = *s->at.cell();
    goto ret;
retk:
    value = *s->literal;
ret:
    // The walker's branch raises first when either stack is full: within
    // 16 KB of the machine stack's limit (the walker's frames lie deeper
    // than these), the runner takes it.
    if (stack::machine_full(16384) || stack::ctop >= stack::climit || !return_simple(value)) goto stop;
    return {ran, n, true};
none_end:
    v = Halves{TYPE_NONE, 0};
    goto end;
last:
    store_int(*s, r0, &v);
end:
    if (ran != more && !sys::interrupt_pending) {
        ++ran;
        goto turn;
    }
    put_halves(stack::arguments, v);
    stack::top = stack::arguments + 1;
    return {ran, n};
#undef ZEM_INT_NEXT
stop:
    return {ran, p.statement[static_cast<size_t>(s - p.steps.data())]};
}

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

// A plain body's statements (T_PLAIN) as the statement loop runs them, the
// stack cut back and `near` on each, without its bookkeeping: a set-word of
// a simple value runs nothing and leaves the code holding, and a
// conditional says whether it ended as read with the code holding. From a
// statement that did neither, the statement loop takes the rest of the
// turn. *held: the turn ended as read, the code holding.
[[gnu::always_inline]] inline Unwind plain_statements(Code& c, const Cell* code, uint32_t* end, bool* held) {
    Expr* const* s = c.stmts.data();
    Expr* const* last = s + c.stmts.size();
    *held = false;
    position = *code;
    try {
        for (;;) {
            Expr& e = **s++;
            if (e.kind == K_COND) {
                bool ok;
                Unwind u = turn_conditional(c, e, code, end, &ok);
                if (!ok) {
                    if (u != Unwind::none) return u;
                    if (*end != e.end || !valid(c)) {
                        if (*end >= tail_of(code)) return Unwind::none;
                        stack::reset();
                        return turn_rest(c, code, end, held, s, *end);
                    }
                }
            } else {
                // The value of a set-word but the last is left out of the
                // result slot: the next statement's replaces it.
                Halves v;
                Cell val;
                if (straight_int(e, &v)) {
                    if (s == last) {
                        put_halves(stack::arguments, v);
                        stack::top = stack::arguments + 1;
                    }
                } else if (simple_stored(e, &val)) {
                    stack::set_last_keep(&val);
                } else {
                    return turn_statements(c, code, end, held, s - 1);
                }
                *end = e.end;
            }
            if (s == last) break;
            stack::reset();
            position.data1 = (*s)->p;
        }
    } catch (const UnwindThrown& thrown) {
        return thrown.code;
    }
    *held = true;
    return Unwind::none;
}

// A steady loop's turn of a plain body.
[[gnu::noinline]] Unwind plain_turn(Code& c, const Cell* code, uint32_t* end, bool& held) {
    bool found;
    Unwind u = plain_statements(c, code, end, &found);
    held = found;
    return u;
}

// The turn of a loop that is not steady: the code counted as running and
// `near` given back after it, as run_code runs a block.
[[gnu::noinline]] Unwind plain_body(Code& c, const Cell* code, uint32_t* end) {
    Active active(c);
    SavedPosition saved;
    bool held;
    Unwind u = plain_statements(c, code, end, &held);
    saved.restore();
    return u;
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
// With a plan on integers, up to `more` turns more may run (each taken from
// it), but not with compilation forced, where each turn checks its code.
[[gnu::always_inline]] inline Unwind run_turn(Code& c, const Cell* code, uint32_t* end, bool& held, uint64_t& more) {
    if (c.turn == T_PLAIN && !c.ints) return plain_turn(c, code, end, held);
    if (c.turn != T_STRAIGHT && c.turn != T_PLAIN) return apart(c, code, end, held, nullptr);
    // Each statement of a straight body sets a word to a simple value: none
    // calls, allocates or writes a series, so the code holds throughout and
    // they run without the statement loop, `near` untouched (none raises):
    // by the plan on integers where there is one, else (and from the
    // statement where it stopped) each by itself. The first whose guard
    // fails, and those after it, run through the loop. A plain body's plan
    // leaves the statement where it stopped, and the rest, to the loop.
    Expr* const* s = c.stmts.data();
    Expr* const* last = s + c.stmts.size();
    // The statements' loop may run anything: the plan's words, ops and
    // natives are found again after it.
    auto rest_apart = [&] {
        Unwind u = apart(c, code, end, held, s);
        if (c.ints) c.ints->found = false;
        return u;
    };
    if (c.ints) {
        IntPlan& p = *c.ints;
        // With compilation forced, one turn at a time, and a plain plan
        // checks its branches' codes at each.
        bool forced = compile_mode == Compile::always;
        IntTurns ran = run_ints(p, held && !(forced && c.turn == T_PLAIN), static_cast<uint32_t>(c.stmts.size()),
                                forced ? 0 : more);
        if (ran.returned) return Unwind::ret;
        more -= ran.more;
        s += ran.done;
        if (s == last) {
            p.stops = 0;
            held = true;
            return Unwind::none;
        }
        // A body whose values keep leaving integers (floats, most likely)
        // keeps its statements' own runner.
        if (++p.stops == 4) c.ints.reset();
        if (c.turn == T_PLAIN) return rest_apart();
    }
    Cell val;
    Halves ints;
    bool in_halves;
    do {
        Expr& e = **s;
        in_halves = straight_int(e, &ints);
        if (!in_halves) [[unlikely]] {
            if (!simple_stored(e, &val)) return rest_apart();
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

// A turn of a loop that is not steady (anything may run between its
// turns): by the plan where the code has one, its words found and its ops
// checked afresh, the rest of a turn it stopped in by the statement loop;
// else as any block. An interrupt is the block's to take.
[[gnu::always_inline]] inline Unwind run_body(Code& c, const Cell* code, uint32_t* end) {
    if (c.ints && !sys::interrupt_pending) {
        uint32_t n = static_cast<uint32_t>(c.stmts.size());
        IntTurns ran = run_ints(*c.ints, false, n, 0);
        if (ran.returned) return Unwind::ret;
        uint32_t done = ran.done;
        if (done == n) {
            c.ints->stops = 0;
            return Unwind::none;
        }
        if (++c.ints->stops == 4) c.ints.reset();
        if (done) return body_statements(c, code, end, c.stmts.data() + done);
    }
    if (!sys::interrupt_pending) {
        if (c.turn == T_PLAIN) return plain_body(c, code, end);
        if (c.one_native) return native_body(c, code);
        if (c.turn == T_ONE) return one_statement_body(c, code);
    }
    return run_code(c, code, end);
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
// position, as the block's own entry would. A steady loop's turn may run
// up to `more` turns more (each taken from it; see run_turn).
template <bool steady>
[[gnu::always_inline]] inline Unwind Repeated::turn(bool& held, uint64_t& more) {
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
        // A plain body is laid out when first run as one.
        if (c->turn == compiled::T_PLAIN && !c->laid_out) {
            c->laid_out = true;
            compiled::plan_ints(*c);
        }
    }
    // A steady loop's first turn from a code found now runs as the others.
    if (steady) {
        return compiled::run_turn(*c, &block_, &end, held, more);
    }
    return compiled::run_body(*c, &block_, &end);
}

Unwind Repeated::run() {
    bool held = false;
    uint64_t none = 0;
    return turn<false>(held, none);
}

bool Repeated::steady_turns(int64_t n, Unwind* u) {
    bool held = false;
    // Without end: more turns than any run could take.
    uint64_t left = n < 0 ? UINT64_MAX : static_cast<uint64_t>(n);
    while (left) {
        --left;
        stack::reset();
        Unwind v = turn<true>(held, left);
        if (v == Unwind::none || v == Unwind::cont) continue;
        *u = v == Unwind::brk ? Unwind::none : v;
        return v != Unwind::brk;
    }
    *u = Unwind::none;
    return false;
}

}  // namespace interpreter
