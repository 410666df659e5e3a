// Loop bodies run in the caller's frame: a loop's turns (Repeated) and a
// body laid out as steps on registers (Plan).
#include "evaluator/block_run.h"
#include "evaluator/compiled_run.h"
#include "evaluator/control.h"

namespace interpreter {
namespace compiled {

namespace {

// ---- A loop body's steps (Plan)
// A step's code: what it does, times F_COUNT, plus the op it applies. The
// registers are r0 (a statement's value, a compare's left operand) and r1
// (a paren on an op's right).
enum StepDo : uint8_t {
    I_LOAD0,  // r0 = the word's value (a number's, the op after it checks)
    I_LOAD1,
    I_LOADV,  // r0 = the word's value, a statement's value as it stands (a plain one)
    I_LOADK0,  // r0 = the literal
    I_LOADK1,
    I_LOADP0,  // r0 = the path's element or field
    I_LOADP1,
    I_OPW0,  // r0 = r0 op the word's value
    I_OPW1,
    I_OPK0,  // r0 = r0 op the literal
    I_OPK1,
    I_OPP0,  // r0 = r0 op the path's element or field
    I_OPP1,
    I_OPR,    // r0 = r0 op r1
    I_OPWR,   // r0 = the word's value op r0
    I_LWK0,   // r0 = the word's value op the literal (a load and the op after it)
    I_LWK1,
    I_STORE,  // the word = r0, a statement done
    I_LAST,   // the same for the last statement, whose value is the turn's
    I_UPD,    // the word = r0 = the word's value op the literal, an integer (`i: i + 1`)
    I_UPDL,   // the same for the last statement
    I_SETP,   // the path's element or field = r0, a statement done
    I_SETPL,  // the same for the last statement
    I_CMPW,   // to `to` when r0 op the word's value holds (op: a compare)
    I_CMPK,   // to `to` when r0 op the literal holds
    I_CMPP,   // to `to` when r0 op the path's element or field holds
    I_JUMP,   // to `to`
    I_NONE,   // none is the turn's value so far (a conditional that ran no branch)
    I_END,    // the turn done
    I_STOP,   // the runner takes the statement
    I_RETW,   // `return` of the word's value, out of the function
    I_RETK,   // `return` of the literal
};
constexpr uint16_t step_code(StepDo what, FastOp f = F_NONE) { return static_cast<uint16_t>(uint32_t{what} * F_COUNT + f); }
constexpr StepDo step_do(uint16_t code) { return static_cast<StepDo>(code / F_COUNT); }
constexpr bool word_store(uint16_t code) {
    StepDo what = step_do(code);
    return what == I_STORE || what == I_LAST || what == I_UPD || what == I_UPDL;
}
constexpr bool step_sets(uint16_t code) {
    return word_store(code) || code == step_code(I_SETP) || code == step_code(I_SETPL);
}
// Whether a step may stop the turn (give its statement to the runner) when
// it runs.
constexpr bool may_stop(uint16_t code) {
    StepDo what = step_do(code);
    return !(what == I_LOAD0 || what == I_LOAD1 || what == I_LOADK0 || what == I_LOADK1 || what == I_STORE ||
             what == I_LAST || what == I_JUMP || what == I_NONE || what == I_END);
}

// The ops a step applies, and the compares.
#define ZEM_STEP_OPS(X) X(F_ADD) X(F_SUB) X(F_MUL) X(F_DIV) X(F_REM) X(F_AND) X(F_OR) X(F_XOR)
#define ZEM_STEP_COMPARES(X) X(F_EQ) X(F_NE) X(F_LT) X(F_GT) X(F_LE) X(F_GE)

// The compare that holds when f does not (on two numbers the kernel
// compares: NaN it leaves to the op's entry).
constexpr FastOp negated(FastOp f) {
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
// that statement whole); a statement of the body, or a branch of one, that
// cannot be laid out so is a stop.
struct Planner {
    explicit Planner(Plan& plan) : p(plan) {}
    Plan& p;
    uint16_t at = 0;  // the statement of the body being laid out
    bool stored = false;     // a step of it stores before the next one
    bool target = false;     // the next step is where a jump goes: it joins no step before it
    bool failed = false;
    bool ended = false;  // the steps so far end the turn on every path that reaches here
    std::vector<Cell> sets;  // every word set
    std::vector<OpWord*> ops;          // every op word
    std::vector<const Expr*> natives;  // every conditional and return
    std::vector<std::pair<uint32_t, uint32_t>> jumps;  // each jump's step and where it goes
    int32_t resume = -1;  // the word a statement left out loading first, r0 holding it

    void push(const Step& s) {
        if (stored && may_stop(s.code)) failed = true;
        if (step_sets(s.code)) stored = true;
        p.steps.push_back(s);
        p.statement.push_back(at);
        target = false;
        ended = s.code == step_code(I_STOP) || s.code == step_code(I_RETW) || s.code == step_code(I_RETK);
    }
    uint32_t here() const { return static_cast<uint32_t>(p.steps.size()); }
    void jump_from(uint32_t step) { jumps.emplace_back(step, ~0u); }
    // The jumps still open from `first` on go here.
    void land(size_t first) {
        for (size_t i = first; i < jumps.size(); ++i)
            if (jumps[i].second == ~0u) jumps[i].second = here();
        target = true;
    }

    static void literal(Step& s, const Cell& k) {
        s.literal = &k;
        s.k_int = k.type() == TYPE_INTEGER;
        if (s.k_int) s.k = k.int_value();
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
    // f (the plan holds the code, which holds the operand). A literal
    // applied right after a load of a word joins it; a load into r0 of the
    // word the step before stored is left out (r0 holds it).
    bool operand(Operand& o, uint32_t reg, FastOp f) {
        Step s;
        bool load = f == F_NONE;
        Step* before = p.steps.empty() || target ? nullptr : &p.steps.back();
        if (o.path) {
            s.code = step_code(static_cast<StepDo>((load ? I_LOADP0 : I_OPP0) + reg), f);
            s.path = &o;
        } else if (o.word) {
            s.code = step_code(static_cast<StepDo>((load ? I_LOAD0 : I_OPW0) + reg), f);
            s.word = word(o.cell, o.ref);
            if (load && reg == 0 && before && (before->code == step_code(I_STORE) || step_do(before->code) == I_UPD) &&
                before->word == s.word) {
                // (a statement that starts so is resumed at a load of its own)
                if (here() == p.first.back()) resume = s.word;
                return true;
            }
        } else {
            uint32_t t = o.cell.type();
            if (!load && t != TYPE_INTEGER && t != TYPE_FLOAT) return false;
            if (!load && before && before->code == step_code(static_cast<StepDo>(I_LOAD0 + reg))) {
                before->code = step_code(static_cast<StepDo>(I_LWK0 + reg), f);
                literal(*before, o.cell);
                failed |= stored;  // (the load now may stop)
                return true;
            }
            s.code = step_code(static_cast<StepDo>((load ? I_LOADK0 : I_OPK0) + reg), f);
            literal(s, o.cell);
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
    // A simple expression's value into r0. A word op a paren (`s: s + (a * b)`)
    // computes the paren into r0 first, then the word op r0: reading has no
    // effect, so the order of the reads is free.
    bool simple(Simple& s) {
        Operand& w = s.first.operand;
        bool swap = s.nops >= 1 && !s.first.in && w.word && !w.path && s.rights[0].in;
        return chain(s, 0, [&](Term& t, uint32_t r, FastOp op) {
            if (swap) {
                if (op == F_NONE) return true;  // (the word, applied below)
                swap = false;
                if (!flat(t.in->flat, 0)) return false;
                Step x;
                x.code = step_code(I_OPWR, op);
                x.word = word(w.cell, w.ref);
                push(x);
                return true;
            }
            if (!t.in) return operand(t.operand, r, op);
            if (op == F_NONE) return flat(t.in->flat, r);
            if (!flat(t.in->flat, 1)) return false;
            Step x;
            x.code = step_code(I_OPR, op);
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
    // A set-word of a simple value, or a set-path of one.
    bool set(Expr& e, bool last, const Expr* next, bool top) {
        // (a branch's statement may be of any kind: only these have a value expression)
        bool path = e.kind == K_SETP;
        if (!e.plain_simple && !path) return false;
        // A set-path may change the code, after which the statement loop
        // takes the rest of the body: only from a statement of the body.
        if (path && !top) return false;
        const Expr& x = *e.to.x;
        if (x.kind != K_SIMPLE || p.words.size() > UINT16_MAX - 64) return false;  // (a step names its word in 16 bits)
        Simple& v = *x.to.simple;
        size_t m_first = p.steps.size();
        if (!no_op_after(x, next) || !simple(v)) return false;
        // A value of no op is checked where it is loaded: no op does.
        Step& loaded = p.steps.back();
        if (v.nops == 0 && (!v.first.in || v.first.in->flat.nops == 0) && loaded.code == step_code(I_LOAD0)) {
            loaded.code = step_code(I_LOADV);
            failed |= stored;  // (it may stop)
        }
        // A word set to itself op an integer (a counter) is one step.
        uint16_t w = path ? 0 : word(e.cell, e.ref);
        if (!path && p.steps.size() == m_first + 1 && step_do(loaded.code) == I_LWK0 && loaded.k_int &&
            loaded.word == w) {
            loaded.code = step_code(last ? I_UPDL : I_UPD, static_cast<FastOp>(loaded.code % F_COUNT));
            stored = true;
            sets.push_back(e.cell);
            return true;
        }
        Step s;
        if (path) {
            s.code = step_code(last ? I_SETPL : I_SETP);
            s.path = e.to_target;
        } else {
            s.code = step_code(last ? I_LAST : I_STORE);
            s.word = w;
            sets.push_back(e.cell);
        }
        push(s);
        return true;
    }
    // `return` of a word's value or a literal.
    bool returns(Expr& e, const Expr* next) {
        const Expr& x = *e.to.x;
        if (!no_op_after(e, next) || !no_op_after(x, next) || x.kind != K_SIMPLE || x.to.simple->shape != S_OPERAND) return false;
        Operand& o = x.to.simple->first.operand;
        if (o.path) return false;
        Step s;
        if (o.word) {
            s.code = step_code(I_RETW);
            s.word = word(o.cell, o.ref);
        } else {
            s.code = step_code(I_RETK);
            s.literal = &o.cell;
        }
        push(s);
        natives.push_back(&e);
        return true;
    }
    // The planner's state, to go back to when what follows cannot be laid out.
    struct Mark {
        size_t steps, open, ops, natives, subs, words, sets;
        bool target;
    };
    Mark mark() const {
        return {p.steps.size(), jumps.size(), ops.size(), natives.size(), p.subs.size(), p.words.size(), sets.size(),
                target};
    }
    // Back to m, a stop in place of what was laid out after it.
    void stop_at(const Mark& m) {
        p.steps.resize(m.steps);
        p.statement.resize(m.steps);
        jumps.resize(m.open);
        ops.resize(m.ops);
        natives.resize(m.natives);
        p.subs.resize(m.subs);
        p.words.resize(m.words);
        sets.resize(m.sets);
        failed = false;
        stored = false;
        target = m.target;
        Step s;
        s.code = step_code(I_STOP);
        push(s);
    }
    // A branch's statements, or (of a statement of the body, when they
    // cannot be laid out) a stop.
    bool branch(Expr& e, int b, bool top, bool valued) {
        Code* sub = e.subs[b];
        Mark m = mark();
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
        stop_at(m);
        return true;
    }
    // The right operand of a compare, the compare f jumping when it holds.
    bool compare(Operand& r, FastOp f) {
        Step s;
        if (r.path) {
            s.code = step_code(I_CMPP, f);
            s.path = &r;
        } else if (r.word) {
            s.code = step_code(I_CMPW, f);
            s.word = word(r.cell, r.ref);
        } else {
            uint32_t t = r.cell.type();
            if (t != TYPE_INTEGER && t != TYPE_FLOAT) return false;
            s.code = step_code(I_CMPK, f);
            literal(s, r.cell);
        }
        push(s);
        return true;
    }
    // `if`, `unless` or `either` of a compare of two numbers: the compare
    // jumps over the branch not taken (to an else branch, or to none as the
    // value when it is wanted).
    bool conditional(Expr& e, const Expr* next, bool valued, bool top) {
        if (e.kind != K_COND) return false;
        const Expr& x = *e.to.x;
        if (!no_op_after(e, next) || x.word_after || !((e.condition >> TYPE_LOGIC) & 1)) return false;
        Simple& c = *x.to.simple;
        if (c.shape == S_OPERAND || c.nops != 1 || c.first.in || c.rights[0].in) return false;
        OpWord& o = c.ops[0];
        // (strict equality is equality on two integers; on anything else the
        // kernel leaves either to the op's entry)
        FastOp f = o.f == F_SEQ ? F_EQ : o.f;
        if (negated(f) == F_NONE || !op(o)) return false;
        uint32_t id = e.native.data1;
        bool either = id == native_id::either;
        // to the branch not taken when...
        FastOp skip = id == native_id::unless ? f : negated(f);
        if (!operand(c.first.operand, 0, F_NONE)) return false;
        natives.push_back(&e);
        size_t open = jumps.size();
        jump_from(here());
        if (!compare(c.rights[0].operand, skip)) return false;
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
            Step j;
            j.code = step_code(I_JUMP);
            push(j);
        }
        jumps[open].second = here();
        target = true;
        if (either) {
            if (!branch(e, 1, top, valued)) return false;
        } else {
            Step n;
            n.code = step_code(I_NONE);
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
        return set(e, valued, next, top);
    }
};

}  // namespace

void lay_out(Code& c) {
    // (most bodies of the library's loops are calls: nothing to lay out)
    bool some = false;
    for (const Expr* e : c.stmts)
        some |= e->plain_simple || e->kind == K_SETP || e->kind == K_COND || e->kind == K_RETURN;
    if (!some) return;
    auto p = std::make_unique<Plan>();
    Planner planner{*p};
    bool any = false;
    std::vector<std::pair<size_t, int32_t>> resumes;  // statements that start on r0 as the one before left it
    for (size_t i = 0; i < c.stmts.size(); ++i) {
        planner.at = static_cast<uint16_t>(i);
        planner.stored = false;
        planner.failed = false;
        planner.resume = -1;
        p->first.push_back(planner.here());
        bool last = i + 1 == c.stmts.size();
        Planner::Mark m = planner.mark();
        Expr& e = *c.stmts[i];
        bool laid = e.kind != K_WALK && planner.statement(e, last ? nullptr : c.stmts[i + 1], last, true) &&
                    !planner.failed;
        if (laid && planner.p.steps[m.steps].code != step_code(I_STOP)) any = true;
        if (!laid) planner.stop_at(m);
        if (laid && planner.resume >= 0) resumes.emplace_back(i, planner.resume);
    }
    if (!any || c.stmts.size() > UINT16_MAX) return;
    Step end;
    end.code = step_code(I_END);
    planner.push(end);
    // Such a statement is resumed (after a statement the runner took) at a
    // load of that word and a jump to its first step.
    for (auto [i, word] : resumes) {
        planner.at = static_cast<uint16_t>(i);
        Step load, jump;
        load.code = step_code(I_LOAD0);
        load.word = static_cast<uint16_t>(word);
        jump.code = step_code(I_JUMP);
        uint32_t at = planner.here();
        planner.push(load);
        planner.jumps.emplace_back(planner.here(), p->first[i]);
        planner.push(jump);
        p->first[i] = at;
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
    auto guard = [&](const PlanGuard& g) {
#ifdef NDEBUG
        if (!g.ret) return;
#endif
        p->guards.push_back(g);
    };
    for (const Expr* e : planner.natives) guard({e->cell, &e->ref, e->native, e->kind == K_RETURN});
    for (const OpWord* o : planner.ops) guard({o->word, &o->ref, o->op, false});
    p->slots.assign(p->words.size(), context::Place{});
    c.plan = std::move(p);
}

namespace {

// A store step: its word's value cell set to r0, written as two halves.
[[gnu::always_inline]] inline void store_int(const Step& s, const Halves& r0) {
    context::store_known(s.at, r0.lo, r0.hi);
}

// r op the step's literal, an integer: on integers first.
[[gnu::always_inline]] inline bool op_int(FastOp f, Halves& r, const Step& s) {
    int32_t n;
    if ((r.lo & 0xFF) == TYPE_INTEGER && int_arith(f, static_cast<int32_t>(r.hi), s.k, &n)) {
        kernel::with_int(r, n, &r);
        return true;
    }
    return compute(f, r, halves_of(*s.literal), &r);
}
// Whether the compare f of r and b holds (*holds); false when the kernel
// leaves it to the op's entry.
[[gnu::always_inline]] inline bool reg_compare(FastOp f, const Halves& r, const Halves& b, bool* holds) {
    Halves t;
    if (!compute(f, r, b, &t)) return false;
    *holds = (t.lo >> 32) != 0;
    return true;
}
// The same with the step's literal, an integer.
[[gnu::always_inline]] inline bool compare_int(FastOp f, const Halves& r, const Step& s, bool* holds) {
    if ((r.lo & 0xFF) == TYPE_INTEGER) {
        int32_t x = static_cast<int32_t>(r.hi), y = s.k;
        *holds = f == F_EQ ? x == y : f == F_NE ? x != y : f == F_LT ? x < y : f == F_GT ? x > y : f == F_LE ? x <= y : x >= y;
        return true;
    }
    return reg_compare(f, r, halves_of(*s.literal), holds);
}
// A path set to a register's value.
[[gnu::always_inline]] inline bool path_set(Operand& o, const Halves& r) {
    Cell v;
    put_halves(&v, r);
    return path_store(o, v);
}

// The value a load reads: a plain value (anything else is the runner's).
[[gnu::always_inline]] inline bool plain_at(const Cell* x) { return x && !((NOT_PLAIN.bits >> x->type()) & 1); }

// Whether the function contexts of a plan's words have the calls they had
// when its words were found.
[[gnu::always_inline]] inline bool frames_hold(const Plan& p) {
    for (const auto& [f, base] : p.frames)
        if (f->data2 != base) return false;
    return true;
}

// What run_steps did: the turns it ran after the first, and how the last
// one ended: over, a `return` out of the
// function, or at statement `at`, which the runner takes (RUN: a step
// stopped there, `stopped` when it met what it does not take; WALK: its
// words could not be found, the rest of the turn the statement loop's), or
// before which a path was set that may have changed the code (CHECK).
enum Ended : uint8_t { OVER, RETURNED, RUN, WALK, CHECK };
struct Turns {
    uint64_t more;
    uint32_t at;
    Ended how;
    bool stopped = false;
};

// A turn of a body by its plan from its statement `from` (`held`: it
// follows a turn of the same loop by the plan, nothing run since), then up
// to `more` turns after it while no interrupt is pending. Each step goes
// straight to the next one's code (its label, set when the plan's words
// are found). Apart from its callers, each of them small.
[[gnu::noinline, gnu::noclone]] Turns run_steps(Plan& p, bool held, uint32_t from, uint64_t more) {
    Halves r0{}, r1{};
    bool holds;
    const Cell* x;
    uint64_t ran = 0;
    Halves v{};
    Cell value;
    const Step* s;
    uint64_t counts;
    // Its stores are counted once a run under the switch that counts every
    // write (store_known below).
    if (context::every_store_counts) [[unlikely]]
        ++memory::epoch;
    bool same = p.found && p.counts == memory::counts.both() && compile_mode != Compile::always &&
                (p.frames.empty() || (p.bottom == stack::bottom && frames_hold(p)));
    if ((!held || !p.found) && !same) [[unlikely]] {
        // The branches' codes found holding, the conditionals' and returns'
        // words holding the natives read, the words' value cells found and
        // the ops checked, the code found to hold with nothing moved since.
        // The steps take the cells found where they moved, and their labels
        // when they have none yet.
        p.found = false;
        for (auto& [sub, branch] : p.subs) {
            if (sub->gone) return {0, from, WALK};
            if (compile_mode == Compile::always) verify(*sub, branch);
        }
        for (const PlanGuard& g : p.guards) {
            if (g.ret && !verified_return.of(g.expected)) return {0, from, WALK};
            covered([&] {
                const Cell* w = value_cell(g.word, *g.ref);
                return w && compiled::same(*w, g.expected);
            });
        }
        bool moved = false;
        context::Place* slot = p.slots.data();
        for (const auto& [word, ref] : p.words) {
            context::Place at = word_place(word, *ref);
            if (!at) {
                // (the steps keep what they had: the next look patches them all)
                std::fill(p.slots.begin(), p.slots.end(), context::Place{});
                return {0, from, WALK};
            }
            moved |= at != *slot;
            *slot++ = at;
        }
        if (moved) {
            for (Step& y : p.steps)
                if (y.word < p.slots.size()) y.at = p.slots[y.word];
        }
        // The stores put plain values over plain values (store_known) from
        // here on: a word that holds a callable now is the runner's to set.
        for (const Step& y : p.steps)
            if (word_store(y.code) && context::counted(*y.at.cell())) return {0, from, WALK};
        if (!p.steps[0].label) {
            for (Step& y : p.steps) {
                switch (y.code) {
                    case step_code(I_LOAD0): y.label = &&load0; break;
                    case step_code(I_LOAD1): y.label = &&load1; break;
                    case step_code(I_LOADV): y.label = &&loadv; break;
                    case step_code(I_LOADK0): y.label = &&loadk0; break;
                    case step_code(I_LOADK1): y.label = &&loadk1; break;
                    case step_code(I_LOADP0): y.label = &&loadp0; break;
                    case step_code(I_LOADP1): y.label = &&loadp1; break;
                    case step_code(I_STORE): y.label = &&store; break;
                    case step_code(I_LAST): y.label = &&last; break;
                    case step_code(I_SETP): y.label = &&setp; break;
                    case step_code(I_SETPL): y.label = &&setpl; break;
                    case step_code(I_JUMP): y.label = &&jump; break;
                    // (none as the value of a turn that ends there goes straight to the end)
                    case step_code(I_NONE):
                        y.label = &y != &p.steps.back() && (&y)[1].code == step_code(I_END) ? &&none_end : &&none;
                        break;
                    case step_code(I_END): y.label = &&end; break;
                    case step_code(I_STOP): y.label = &&planned; break;
                    case step_code(I_RETW): y.label = &&retw; break;
                    case step_code(I_RETK): y.label = &&retk; break;
#define ZEM_STEP_LABELS(f)                                  \
    case step_code(I_OPW0, f): y.label = &&opw0_##f; break; \
    case step_code(I_OPW1, f): y.label = &&opw1_##f; break; \
    case step_code(I_OPK0, f): y.label = y.k_int ? &&opki0_##f : &&opk0_##f; break; \
    case step_code(I_OPK1, f): y.label = y.k_int ? &&opki1_##f : &&opk1_##f; break; \
    case step_code(I_OPP0, f): y.label = &&opp0_##f; break; \
    case step_code(I_OPP1, f): y.label = &&opp1_##f; break; \
    case step_code(I_OPR, f): y.label = &&opr_##f; break;   \
    case step_code(I_OPWR, f): y.label = &&opwr_##f; break; \
    case step_code(I_LWK0, f): y.label = y.k_int ? &&lwki0_##f : &&lwk0_##f; break; \
    case step_code(I_LWK1, f): y.label = y.k_int ? &&lwki1_##f : &&lwk1_##f; break; \
    case step_code(I_UPD, f): y.label = &&upd_##f; break;                              \
    case step_code(I_UPDL, f): y.label = &&updl_##f; break;
                    ZEM_STEP_OPS(ZEM_STEP_LABELS)
#undef ZEM_STEP_LABELS
#define ZEM_CMP_LABELS(f)                                  \
    case step_code(I_CMPW, f): y.label = &&cmpw_##f; break; \
    case step_code(I_CMPK, f): y.label = y.k_int ? &&cmpki_##f : &&cmpk_##f; break; \
    case step_code(I_CMPP, f): y.label = &&cmpp_##f; break;
                    ZEM_STEP_COMPARES(ZEM_CMP_LABELS)
#undef ZEM_CMP_LABELS
                    default: __builtin_unreachable();
                }
            }
        }
        p.found = true;
        p.counts = memory::counts.both();
        p.frames.clear();
        for (const auto& [word, ref] : p.words) {
            const Cell* f = ref->ctx_cell;
            if (f == &NO_VALUES) continue;
            bool seen = false;
            for (const auto& [g, base] : p.frames) seen |= g == f;
            if (!seen) p.frames.emplace_back(f, f->data2);
        }
        p.bottom = stack::bottom;
    }
    // (a path set that moved the counts may have changed the code)
    counts = memory::counts.both();
#define ZEM_STEP_NEXT \
    ++s;             \
    goto* s->label
    s = p.steps.data() + p.first[from];
    goto* s->label;
turn:
    s = p.steps.data();
    goto* s->label;
load0:
    r0 = halves_of(*s->at.cell());
    ZEM_STEP_NEXT;
load1:
    r1 = halves_of(*s->at.cell());
    ZEM_STEP_NEXT;
loadv:
    x = s->at.cell();
    if (!plain_at(x)) goto stop;
    r0 = halves_of(*x);
    ZEM_STEP_NEXT;
loadk0:
    r0 = halves_of(*s->literal);
    ZEM_STEP_NEXT;
loadk1:
    r1 = halves_of(*s->literal);
    ZEM_STEP_NEXT;
loadp0:
    x = path_cell(*s->path);
    if (!plain_at(x)) goto stop;
    r0 = halves_of(*x);
    ZEM_STEP_NEXT;
loadp1:
    x = path_cell(*s->path);
    if (!plain_at(x)) goto stop;
    r1 = halves_of(*x);
    ZEM_STEP_NEXT;
#define ZEM_STEP_HANDLERS(f)                                                    \
    opw0_##f : if (!compute(f, r0, halves_of(*s->at.cell()), &r0)) goto stop; \
    ZEM_STEP_NEXT;                                                              \
    opw1_##f : if (!compute(f, r1, halves_of(*s->at.cell()), &r1)) goto stop; \
    ZEM_STEP_NEXT;                                                              \
    opk0_##f : if (!compute(f, r0, halves_of(*s->literal), &r0)) goto stop;   \
    ZEM_STEP_NEXT;                                                              \
    opk1_##f : if (!compute(f, r1, halves_of(*s->literal), &r1)) goto stop;   \
    ZEM_STEP_NEXT;                                                              \
    opki0_##f : if (!op_int(f, r0, *s)) goto stop;                             \
    ZEM_STEP_NEXT;                                                              \
    opki1_##f : if (!op_int(f, r1, *s)) goto stop;                             \
    ZEM_STEP_NEXT;                                                              \
    opp0_##f : x = path_cell(*s->path);                                        \
    if (!x || !compute(f, r0, halves_of(*x), &r0)) goto stop;              \
    ZEM_STEP_NEXT;                                                              \
    opp1_##f : x = path_cell(*s->path);                                        \
    if (!x || !compute(f, r1, halves_of(*x), &r1)) goto stop;              \
    ZEM_STEP_NEXT;                                                              \
    opr_##f : if (!compute(f, r0, r1, &r0)) goto stop;                     \
    ZEM_STEP_NEXT;                                                              \
    opwr_##f : if (!compute(f, halves_of(*s->at.cell()), r0, &r0)) goto stop; \
    ZEM_STEP_NEXT;                                                              \
    lwk0_##f : r0 = halves_of(*s->at.cell());                                  \
    if (!compute(f, r0, halves_of(*s->literal), &r0)) goto stop;           \
    ZEM_STEP_NEXT;                                                              \
    lwk1_##f : r1 = halves_of(*s->at.cell());                                  \
    if (!compute(f, r1, halves_of(*s->literal), &r1)) goto stop;           \
    ZEM_STEP_NEXT;                                                              \
    lwki0_##f : r0 = halves_of(*s->at.cell());                                 \
    if (!op_int(f, r0, *s)) goto stop;                                         \
    ZEM_STEP_NEXT;                                                              \
    lwki1_##f : r1 = halves_of(*s->at.cell());                                 \
    if (!op_int(f, r1, *s)) goto stop;                                         \
    ZEM_STEP_NEXT;                                                              \
    upd_##f : r0 = halves_of(*s->at.cell());                                   \
    if (!op_int(f, r0, *s)) goto stop;                                         \
    store_int(*s, r0);                                                         \
    ZEM_STEP_NEXT;                                                              \
    updl_##f : r0 = halves_of(*s->at.cell());                                  \
    if (!op_int(f, r0, *s)) goto stop;                                         \
    store_int(*s, r0);                                                         \
    v = r0;                                                                    \
    goto end;
    ZEM_STEP_OPS(ZEM_STEP_HANDLERS)
#undef ZEM_STEP_HANDLERS
#define ZEM_CMP_HANDLERS(f)                                                         \
    cmpw_##f : if (!reg_compare(f, r0, halves_of(*s->at.cell()), &holds)) goto stop; \
    if (holds) goto jump;                                                           \
    ZEM_STEP_NEXT;                                                                   \
    cmpk_##f : if (!reg_compare(f, r0, halves_of(*s->literal), &holds)) goto stop;  \
    if (holds) goto jump;                                                           \
    ZEM_STEP_NEXT;                                                                   \
    cmpki_##f : if (!compare_int(f, r0, *s, &holds)) goto stop;                     \
    if (holds) goto jump;                                                           \
    ZEM_STEP_NEXT;                                                                   \
    cmpp_##f : x = path_cell(*s->path);                                             \
    if (!x || !reg_compare(f, r0, halves_of(*x), &holds)) goto stop;                \
    if (holds) goto jump;                                                           \
    ZEM_STEP_NEXT;
    ZEM_STEP_COMPARES(ZEM_CMP_HANDLERS)
#undef ZEM_CMP_HANDLERS
store:
    // (the turn's value is the last statement's: a store before it leaves v)
    store_int(*s, r0);
    ZEM_STEP_NEXT;
setp:
    if (!path_set(*s->path, r0)) goto stop;
    v = r0;
    if (counts != memory::counts.both()) [[unlikely]]
        goto check;
    ZEM_STEP_NEXT;
jump:
    s = s->to;
    goto* s->label;
none:
    v = Halves{TYPE_NONE, 0};
    ZEM_STEP_NEXT;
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
    return {ran, 0, RETURNED};
setpl:
    if (!path_set(*s->path, r0)) goto stop;
    v = r0;
    if (counts != memory::counts.both()) [[unlikely]]
        goto check;
    goto end;
none_end:
    v = Halves{TYPE_NONE, 0};
    goto end;
last:
    store_int(*s, r0);
    v = r0;
end:
    if (ran != more && !sys::interrupt_pending) {
        ++ran;
        goto turn;
    }
    put_halves(stack::arguments, v);
    stack::top = stack::arguments + 1;
    return {ran, 0, OVER};
#undef ZEM_STEP_NEXT
check:
    // The value is the turn's should it end there.
    put_halves(stack::arguments, v);
    stack::top = stack::arguments + 1;
    p.found = false;
    return {ran, uint32_t{p.statement[static_cast<size_t>(s - p.steps.data())]} + 1u, CHECK};
planned:
    return {ran, p.statement[static_cast<size_t>(s - p.steps.data())], RUN};
stop:
    return {ran, p.statement[static_cast<size_t>(s - p.steps.data())], RUN, true};
}

// A turn that is not by a plan: of a body of one statement, that statement
// without the statement loop's bookkeeping, and should the walker end it
// early the loop walks the rest; else by the statement loop. *held: the
// turn ended as read, its code holding. Out of line: the planned turn
// stays small.
[[gnu::noinline]] Unwind turn_apart(Code& c, const Cell* code, uint32_t* end, bool* held) {
    *held = false;
    if (c.turn == T_BLOCK) return turn_statements(c, code, end, held, nullptr);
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
[[gnu::always_inline]] inline Unwind apart(Code& c, const Cell* code, uint32_t* end, bool& held) {
    bool found;
    Unwind u = turn_apart(c, code, end, &found);
    held = found;
    return u;
}

// The rest of a turn whose plan stopped (ran: how), up to `more` turns
// more by the plan as run_steps runs them: each statement it stopped at
// taken by the runner, `near` on it, and the plan going on after it while
// it ended as read with the code holding; else the statement loop takes the
// rest of the turn. A steady loop leaves `near` on the body; any other is
// given its position back. *held: the turn ended as read, the code holding,
// with nothing run since (not said of a turn that ran a statement: the
// next one then finds again what may have changed).
template <bool steady>
[[gnu::noinline]] Unwind plan_rest(Code& c, const Cell* code, uint32_t* end, bool* held, uint64_t* more,
                                   Turns ran) {
    Expr* const* stmts = c.stmts.data();
    uint32_t n = static_cast<uint32_t>(c.stmts.size());
    SavedPosition saved;
    bool stopped = false;
    Unwind u = Unwind::none;
    *held = false;
    for (;;) {
        stopped |= ran.stopped;
        uint32_t k = ran.at;
        if (ran.how == RETURNED) {
            u = Unwind::ret;
            break;
        }
        if (ran.how == OVER) break;
        if (ran.how == WALK) {
            if (k == 0) {
                u = turn_statements(c, code, end, held, nullptr);
            } else {
                stack::reset();
                u = turn_rest(c, code, end, held, stmts + k, stmts[k]->p);
            }
            break;
        }
        if (ran.how == CHECK) {
            if (k == n) break;
            if (!valid(c)) {
                stack::reset();
                u = turn_rest(c, code, end, held, stmts + k, stmts[k]->p);
                break;
            }
        } else {
            Expr& e = *stmts[k];
            bool ended_held;
            uint32_t next;
            u = plan_statement(c, e, code, &next, &ended_held);
            if (u != Unwind::none) break;
            if (!ended_held) {
                if (next < tail_of(code)) {
                    stack::reset();
                    u = turn_rest(c, code, end, held, stmts + k + 1, next);
                }
                break;
            }
            if (++k == n) break;
            // (a run of the same body inside the statement may have dropped its plan)
            if (!c.plan) {
                stack::reset();
                u = turn_rest(c, code, end, held, stmts + k, stmts[k]->p);
                break;
            }
        }
        ran = run_steps(*c.plan, false, k, compile_mode == Compile::always ? 0 : *more);
        *more -= ran.more;
    }
    // A body whose steps keep stopping (at values of other types, most
    // likely) keeps its statements' own runner.
    if (c.plan) {
        if (!stopped) c.plan->stops = 0;
        else if (++c.plan->stops == 4) c.plan.reset();
    }
    if (!steady) saved.restore();
    return u;
}

// A turn of a steady loop's body (Repeated), its code found to hold: the
// loop counts the code as running, keeps its caller's position and has
// taken any interrupt at the turn's entry. `held`: the turn ended as read
// with the code holding, nothing run since, so the next turn's entry need
// not check it again.
// With a plan, up to `more` turns more may run (each taken from it), but
// not with compilation forced, where each turn checks its code (and its
// branches' codes).
[[gnu::always_inline]] inline Unwind run_turn(Code& c, const Cell* code, uint32_t* end, bool& held, uint64_t& more) {
    if (!c.plan) return apart(c, code, end, held);
    Plan& p = *c.plan;
    bool forced = compile_mode == Compile::always;
    Turns ran = run_steps(p, held && !forced, 0, forced ? 0 : more);
    more -= ran.more;
    if (ran.how == OVER && !ran.stopped) [[likely]] {
        p.stops = 0;
        held = true;
        return Unwind::none;
    }
    bool found;
    Unwind u = plan_rest<true>(c, code, end, &found, &more, ran);
    held = found;
    return u;
}

// A turn of a loop that is not steady (anything may run between its
// turns): by the plan where the code has one, its words found and its ops
// checked afresh; else as any block. An interrupt is the block's to take.
[[gnu::always_inline]] inline Unwind run_body(Code& c, const Cell* code, uint32_t* end) {
    if (!sys::interrupt_pending) {
        if (c.plan) {
            Turns ran = run_steps(*c.plan, false, 0, 0);
            if (ran.how == OVER) [[likely]] {
                c.plan->stops = 0;
                return Unwind::none;
            }
            bool held;
            uint64_t none = 0;
            return plan_rest<false>(c, code, end, &held, &none, ran);
        }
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
        // A steady body is laid out when first run as one.
        if (!c->laid_out) {
            c->laid_out = true;
            if (c->steady) compiled::lay_out(*c);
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
