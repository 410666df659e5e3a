// The compiled form's runner: a block's statements run from what was read
// while its guards hold, else handed to the walker. Loop turns are
// compiled_loops.cpp's.
#include <algorithm>
#include <cassert>

#include "evaluator/block_run.h"
#include "evaluator/compiled_run.h"
#include "evaluator/control.h"

namespace interpreter {
namespace compiled {

namespace {

// Whether e, run to p, is done without the walker's end: no ops are its
// own, or it ended where it was read to end and, the code still holding
// (it may have grown while e ran) and no `expr` event due (a call may have
// switched tracing on), nothing follows it or the word after it holds no
// op now.
[[gnu::always_inline]] inline bool ended(Code& c, const Expr& e, uint32_t p) {
    return e.no_infix || (p == e.end && valid(c) && (!e.word_after || !word_after_is_op(e)));
}
// ended for an e that ran nothing since its code was found to hold (no
// call, no block run): the code holds still.
[[gnu::always_inline]] inline bool ended_unchanged(const Expr& e, uint32_t p) {
    return e.no_infix || (p == e.end && (!e.word_after || !word_after_is_op(e)));
}


// A simple expression out of line: operand op operand here, with few
// registers to keep, anything longer further apart.
[[gnu::noinline]] bool simple_rest(const Expr& e, Cell* out) { return simple(e, out); }
// operand op operand whose op adds (`n + 1`) is read on integers first:
// integer operands, the op as read.
template <FastOp f>
[[gnu::always_inline]] inline bool int_shaped(Simple& s, Cell* out) {
    IntValue n;
    if (!shaped<f>(s, &n)) return binary(s, f, out);
    int_cell(n, out);
    return true;
}
[[gnu::noinline]] bool simple_apart(const Expr& e, Cell* out) {
    Simple& s = *e.to.simple;
    if (s.shape == S_ADD) return int_shaped<F_ADD>(s, out) && !op_after(e);
    if (!fixes_op(s.shape)) return simple_rest(e, out);
    return eval_simple<SHAPED>(s, out) && !op_after(e);
}

// A call's argument: one operand read here, and with `sub` (a function's
// call) `word - constant`, a recursion's `n - 1`, on integers; anything
// longer apart (the call's own frame stays small so).
template <bool sub = false>
[[gnu::always_inline]] inline bool argument(const Expr& e, Cell* out) {
    Simple& s = *e.to.simple;
    if (sub && s.shape == S_SUB) {
        IntValue n;
        if (shaped<F_SUB>(s, &n) && !op_after(e)) {
            int_cell(n, out);
            return true;
        }
    }
    if (s.shape != S_OPERAND) return simple_apart(e, out);
    return operand(s.first.operand, out) && !op_after(e);
}

Unwind run(Code& c, Expr& e, const Cell* code, bool keep, uint32_t* next);
// What a statement's own run gives: how it ended, and (held) whether it
// ended where it was read to end with its code holding, so that its block
// need not check that again. Only a run with `one` (of a paren's or
// branch's one statement; a conditional statement of a function's body)
// finds it held. Each in a word of its own: it comes back in two
// registers, neither packed into the other.
struct Ran {
    Unwind u;
    alignas(8) bool held = false;
};
template <bool one = false>
Ran run_call(Code& c, Expr& e, const Cell* code, bool keep, uint32_t* next);
template <bool one = false>
Ran run_ops(Code& c, Expr& e, const Cell* code, bool keep, uint32_t* next);
template <bool one>
ZEM_PIECE Ran ops_of(Code& c, Expr& e, const Cell* code, bool keep, uint32_t* next);

// The block (a paren or a branch) run as run_expressions runs it, from its
// code s when that holds (held, as `holds` found).
ZEM_PIECE Unwind run_sub(Code* s, bool held, const Cell* block, uint32_t* end);

// The value of a block of one simple expression (a branch such as `[n]`),
// read without a walk; false when it is none.
ZEM_PIECE bool simple_block(Code* s, bool held, const Cell& block, Cell* out);

// A paren of one statement, run where the paren is evaluated. With
// `checked` (here and below), the machine stack was checked in the C++
// frame that runs it (its calls need not check it again: the next frame
// down checks it, well inside the stack's margin).
template <bool checked = false>
ZEM_PIECE Unwind paren_one(Code& s, const Cell& paren, bool keep, Cell* start);

// Whether s, the code of a paren or branch of a code that holds (so the
// block is the one s was read from), holds: it does unless gone (checked
// against its block when compilation is forced).
ZEM_PIECE bool holds(Code* s, const Cell& block) {
    if (s->gone) return false;
    if (compile_mode == Compile::always) verify(*s, &block);
    return true;
}

// A paren, by the paren rule (block_run.h): one statement without its
// frame, else under it.
template <bool checked = false>
ZEM_PIECE Unwind paren_run(Expr& e, bool keep, Cell* start) {
    Cell paren = e.cell;
    Code* s = e.subs[0];
    bool held = holds(s, paren);
    if (held && s->one_statement) return paren_one<checked>(*s, paren, keep, start);
    return eval_paren(&paren, keep, start, [&](uint32_t* end) ZEM_PIECE_LAMBDA {
        return run_sub(s, held, &paren, end);
    });
}

// A call of the function the code was read with, its arguments simple and
// of types it takes: laid out as a call lays it out, its body run. False,
// nothing done, when the word holds another value or an argument is not so,
// or when the call would raise before its body runs (either stack full, an
// interrupt due): its fallback then raises as the walker does. Nothing
// before the body can raise, and the body keeps `near` on itself, so a
// call that is the one statement of a paren runs without `near` on the
// paren (not `placed`), but for its frame's caller position and a
// trace's return event.
template <bool placed, bool checked = false>
ZEM_PIECE bool call_known(Expr& e, const Cell* code, bool keep, uint32_t* next, Unwind* result) {
    CallSite& k = *e.to.call;
    Cell* start = stack::top;
    // The arguments are read straight into their cells, as native_call
    // reads them.
    if (!word_holds(e, k.fn) || stack::limit - start <= k.room) return false;
    Cell* args = start + 1;
    // The first argument apart from the loop over the rest: most calls
    // have one.
    uint32_t t;
    if (k.nargs != 0 &&
        (!argument<true>(*k.argx[0], &args[0]) || (t = args[0].type()) >= 64 || !((k.takes[0] >> t) & 1)))
        return false;
    for (uint32_t j = 1; j < k.nargs; ++j) {
        if (!argument<true>(*k.argx[j], &args[j]) || (t = args[j].type()) >= 64 || !((k.takes[j] >> t) & 1))
            return false;
    }
    if ((!checked && stack::machine_full()) || stack::ctop >= stack::climit || sys::interrupt_pending) return false;
    // The callee is k.fn's bits, its name the code's cell: both stay put
    // while the code runs (and its caller's with it). The code holds, so
    // tracing is off; the word holds k.fn, so the function and its context
    // are alive, and the context's cell is found again once anything moved
    // (a collection may have freed a function of the same bits read
    // before). The frame is as the site laid it out, a
    // return target from the start, the context redirected to the
    // arguments at once.
    const Cell* name = &e.cell;
    *start = k.fn;
    stack::top = args;
    if (k.context_moves != memory::moves) [[unlikely]] {
        k.context = context::cell_of(k.fn.ctx());
        k.context_moves = memory::moves;
    }
    Cell* own = k.context;
    // (unless placed, the frame stands on the paren, as the walker's, for an
    // error's `near`)
    stack::push_laid(k.frame, own->data2, placed ? position : *code);
    own->data2 = stack::index_of(args) + 1;
    stack::top = args + k.nargs;
    if (k.locals) function::init_locals(k.locals);
    Cell r;
    Unwind u = run_body<true, true>(start, name, &k, &r);
    if (u != Unwind::none) {
        *result = u;
        return true;
    }
    stack::unwind_func();
    uint32_t p = e.end;
    if (tracing) [[unlikely]] {
        // (a kept paren's call, made without the paren's frame: its event
        // sees that frame's result slot as the walker's, the call's cell)
        SavedPosition saved;
        Cell* caller = stack::arguments;
        if (!placed) {
            position = *code;
            if (keep) stack::arguments = start;
        }
        fire_event(event::return_, code, static_cast<int32_t>(p), &r, name);
        stack::arguments = caller;
        saved.restore();
    }
    finish(start, r, keep);
    *next = p;
    *result = Unwind::none;
    return true;
}
ZEM_PIECE bool known_call(Expr& e, const Cell* code, bool keep, uint32_t* next, Unwind* result) {
    return call_known<true>(e, code, keep, next, result);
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
    Cell* start = stack::top;
    // The arguments are read straight into the cells the call lays them out
    // in, above the stack's top: reading them writes nothing else there.
    if (!word_holds(e, k.fn) || stack::limit - start <= (path ? 1 + k.width : k.room)) return false;
    Cell* args = start + 1;
    Cell none = none_cell();
    if (path) {
        for (uint32_t j = 0; j < k.width; ++j) args[j] = none;
    } else {
        // The refinements' cells (at most four, most often) are filled
        // first, by fours: reading the arguments writes nothing above them.
        Cell* a = args + k.nargs;
        if (uint32_t n = k.width - k.nargs) {
            a[0] = a[1] = a[2] = a[3] = none;
            for (uint32_t j = 4; j < n; ++j) a[j] = none;
        }
    }
    for (uint32_t j = 0; j < k.nargs; ++j) {
        uint32_t t;
        Cell* a = args + (path ? k.slot[j] : j);
        if (!argument(*k.argx[j], a) || (t = a->type()) >= 64 || !((k.takes[j] >> t) & 1)) return false;
    }
    // The callee is k.fn's bits, its name the code's cell (both stay put
    // while the code runs), put below the arguments in the room found
    // above; its call event names that cell. Its frame is the one the
    // site laid out from that cell.
    stack::check_depth();
    const Cell* name = &e.cell;
    *start = k.fn;
    stack::top = args;
    if (stack::ctop >= stack::climit) stack::overflow();
    stack::push_laid_native(k.frame);
    stack::top = args + k.width;
    uint32_t p = e.end;
    if (tracing) fire_event(event::call, code, static_cast<int32_t>(p), start, name);
    Unwind u = run_entry(k.entry, path ? k.refs_at : NO_REFINEMENTS);
    *result = u;
    if (u != Unwind::none) return true;
    Cell r = *stack::arguments;
    stack::unwind();
    if (tracing) fire_event(event::return_, code, static_cast<int32_t>(p), &r, name);
    finish(start, r, keep);
    *next = p;
    return true;
}

// The right operand of an op whose frame is laid out: from what was read
// (ops found the code valid and the op where it was read, so the operand
// stands where the code is), else as the walker fetches it. A paren is
// paren_op's.
struct Fetch {
    Expr& right;
    FastOp f;  // the op's, whose second argument takes integer! (and float!, but for the bitwise ops)
    [[gnu::always_inline]] Unwind operator()(const Call& call) const {
        Unwind u = Unwind::none;
        if (called(right, call.code, call.p, &u)) {
            if (u != Unwind::none) return u;
        } else {
            return walk(call);
        }
        uint32_t t = stack::top[-1].type();
        if (!(t == TYPE_INTEGER || (t == TYPE_FLOAT && !integers_only(f)))) return check(call);
        return Unwind::none;
    }
    // A right operand that is a call, made apart: false when it is none.
    [[gnu::noinline]] static bool called(Expr& right, const Cell* code, uint32_t* p, Unwind* u) {
        return (right.kind == K_CALL && known_call(right, code, true, p, u)) ||
               (right.kind == K_NATIVE && native_call<false>(right, code, true, p, u)) ||
               (right.kind == K_PATH && native_call<true>(right, code, true, p, u));
    }
    [[gnu::noinline]] static Unwind walk(const Call& call) { return fetch_arg(call, right_entry(call.fn), 1); }
    // The operand's type checked against the op's second argument.
    [[gnu::noinline]] static Unwind check(const Call& call) {
        Cell entry = right_entry(call.fn);
        Cell* v = stack::top - 1;
        return typeset::has_q(&entry, v->type()) ? Unwind::none : refuse_arg(call.name, call.fn, 1, v);
    }
};

// The rest of an op whose right operand, a paren or a call, ran from what
// was read (paren_op, call_op) when its value is not one the op computes in
// place or tracing came on: as infix_op goes on after its fetch, its frame
// still lazy. With `walk`, the operand was not run (a call whose guards
// failed) and is fetched here as the walker fetches it, from p.
[[gnu::noinline]] Unwind op_rest(const Cell& op, const OpWord& o, const Cell* code, uint32_t p, bool keep,
                                 Cell* start, uint32_t* next, stack::Frame* frame, bool walk = false) {
    Cell fn = native::op_callee(op);
    Cell name = o.word;
    Call call{&fn, code, &name, &p, true, false, false};
    FastOp f = o.f;
    if (walk) {
        if (Unwind u = Fetch::walk(call); u != Unwind::none) return u;
    } else if (uint32_t t = stack::top[-1].type(); !(t == TYPE_INTEGER || (t == TYPE_FLOAT && !integers_only(f)))) {
        if (Unwind u = Fetch::check(call); u != Unwind::none) return u;
    }
    Cell r;
    if (tracing || !compute(f, start[0], start[1], &r)) {
        stack::own_frame(frame, start);
        if (ErrorId id; !tracing && raises(f, start[0], start[1], &id)) [[unlikely]]
            return raise(id);
        Unwind u = call_native(call, NO_REFINEMENTS);
        if (u != Unwind::none) return u;
        r = *stack::arguments;
        stack::unwind();
    } else {
        stack::pop_lazy(frame);
    }
    if (tracing) fire_event(event::return_, code, static_cast<int32_t>(p), &r, &name);
    finish(start, r, keep);
    *next = p;
    return Unwind::none;
}

// The op computed in place on its right operand, fetched above its left
// one at start, its lazy frame dropped; anything else by op_rest.
[[gnu::always_inline]] inline Unwind op_computed(const Cell& op, const OpWord& o, const Cell* code, uint32_t p,
                                                 bool keep, Cell* start, uint32_t* next, stack::Frame* frame) {
    uint32_t t = stack::top[-1].type();
    Cell r;
    if (!(t == TYPE_INTEGER || (t == TYPE_FLOAT && !integers_only(o.f))) || tracing ||
        !compute(o.f, start[0], start[1], &r)) [[unlikely]]
        return op_rest(op, o, code, p, keep, start, next, frame);
    stack::pop_lazy(frame);
    finish(start, r, keep);
    *next = p;
    return Unwind::none;
}

// An op whose right operand is a paren (`(fib n - 1) + (fib n - 2)`), its
// left operand at start, as infix_op runs it untraced (the code held just
// before, so tracing is off): the op's lazy frame while the paren runs,
// then the op computed in place; anything else by op_rest. Apart: ops'
// own frame, which every statement of ops runs in, stays smaller; the
// paren's call skips its probe of the machine stack, as ops' frame checked
// it just above.
[[gnu::noinline]] Unwind paren_op(const Cell& op, const OpWord& o, Expr& right, const Cell* code,
                                              bool keep, Cell* start, uint32_t* next) {
    stack::Frame* frame = stack::push_lazy(&o.word, stack::FRAME_INTERP_NATIVE);
    ++stack::top;  // the left operand is the first argument
    Unwind u = paren_run<true>(right, true, stack::top);
    if (u != Unwind::none) return u;
    uint32_t p = right.end;
    return op_computed(op, o, code, p, keep, start, next, frame);
}

// An op whose right operand is a call of a function, native or action
// (`n + first-over 3`), its left operand at start, as infix_op runs it
// untraced (the code held just before, so tracing is off): the op's lazy
// frame while the call runs, then the op computed in place; anything else
// (the call's guards failing, a value not computed in place, tracing come
// on) by op_rest.
[[gnu::noinline]] Unwind call_op(const Cell& op, const OpWord& o, Expr& right, const Cell* code, bool keep,
                                 Cell* start, uint32_t* next) {
    stack::Frame* frame = stack::push_lazy(&o.word, stack::FRAME_INTERP_NATIVE);
    ++stack::top;  // the left operand is the first argument
    uint32_t p = o.at + 1;
    Unwind u = Unwind::none;
    // The call skips its probe of the machine stack: ops' frame checked it
    // just above.
    bool made = right.kind == K_CALL     ? call_known<true, true>(right, code, true, &p, &u)
                : right.kind == K_NATIVE ? native_call<false>(right, code, true, &p, &u)
                                         : native_call<true>(right, code, true, &p, &u);
    if (!made) [[unlikely]]
        return op_rest(op, o, code, p, keep, start, next, frame, true);
    if (u != Unwind::none) return u;
    return op_computed(op, o, code, p, keep, start, next, frame);
}

// The ops after the head of e, its value at start (keep) or in the result
// slot, from p; the walker takes any op that is not as read. Its caller
// checked the machine stack in the same C++ frame.
template <bool one>
ZEM_PIECE Ran ops(Code& c, Expr& e, const Cell* code, uint32_t p, bool keep, Cell* start, uint32_t* next) {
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
        // A left operand the op refuses is the walker's: it fetches the
        // right operand, then refuses (as does a float for a bitwise op).
        // Any other the op takes (`none! = type? :v`) goes to the op's entry.
        if (uint32_t lt = left.type(); lt == TYPE_INTEGER || (lt == TYPE_FLOAT && !integers_only(t.op.f))) {
            if (!(t.op.numbers || takes_numbers(op, t.op.f))) break;
        } else if (lt >= 64 || !((t.op.left >> lt) & 1)) {
            break;
        }
        stack::top = start;
        *start = left;
        if (right.kind == K_PAREN) {
            if (Unwind u = paren_op(op, t.op, right, code, keep, start, &p); u != Unwind::none) return {u};
            continue;
        }
        if (right.kind == K_CALL || right.kind == K_NATIVE || right.kind == K_PATH) {
            if (Unwind u = call_op(op, t.op, right, code, keep, start, &p); u != Unwind::none) return {u};
            continue;
        }
        Cell w = t.op.word;
        Unwind u = infix_op<true>(op, t.op.f, &w, code, p + 1, keep, start, &p, Fetch{right, t.op.f});
        if (u != Unwind::none) return {u};
    }
    if (p == e.end && ended(c, e, p)) {
        *next = p;
        return {Unwind::none, one && !e.no_infix};
    }
    return {walk_ops(code, p, e.no_infix, keep, start, next)};
}

// `if`, `unless` and `either` as eval_conditional runs them; false, nothing
// done, when the word holds another value or the condition is not simple.
// With `one` (a statement), *held when it ended as read. With `checked`,
// the machine stack was checked in this very C++ frame (by the call whose
// body this is).
template <bool one = false, bool checked = false>
ZEM_PIECE bool conditional(Code& c, Expr& e, const Cell* code, bool keep, uint32_t* next, Unwind* result,
                           bool* held = nullptr) {
    // The native is the one read, its argument list the one verified then.
    native_holds(e, e.native);
    if (op_after(e)) return false;
    Cell fn = e.native;
    uint32_t id = fn.data1;
    Expr& cond = *e.to.x;
    Cell condition;
    uint32_t t;
    if (!simple(cond, &condition) || (t = condition.type()) >= 64 || !((e.condition >> t) & 1)) return false;
    uint32_t chosen = branch_of<true>(id, &condition);
    Cell* start = stack::top;
    *result = Unwind::none;
    *next = e.end;
    Cell val;
    bool ran = false;  // a branch ran, and may have changed the code
    if (chosen == 0) {
        put(none_cell(), keep);
    } else {
        uint32_t b = chosen - 1;
        Cell branch = e.branch[b];
        Code* s = e.subs[b];
        bool held = holds(s, branch);
        if (simple_block(s, held, branch, &val)) {
            put(val, keep);
        } else if (!keep && !tracing) {
            Unwind u = branch_statement<checked>(&e.cell, [&]() ZEM_PIECE_LAMBDA {
                uint32_t end;
                return run_sub(s, held, &branch, &end);
            });
            if (u != Unwind::none) {
                *result = u;
                return true;
            }
            ran = true;
        } else {
            open_conditional(fn, &e.cell);
            stack::push(&condition);
            for (uint32_t k = 0; k < e.end - cond.end; ++k) stack::push(&e.branch[k]);
            uint32_t end;
            Unwind u = run_sub(s, held, &branch, &end);
            if (u != Unwind::none) {
                *result = u;
                return true;
            }
            Cell r = *stack::arguments;
            stack::unwind();
            finish(start, r, keep);
            ran = true;
        }
    }
    if (ran ? !ended(c, e, e.end) : !ended_unchanged(e, e.end))
        *result = walk_ops(code, e.end, e.no_infix, keep, start, next);
    else if (one && !e.no_infix)
        *held = true;  // ran nothing since the code held, or found it holding after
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

// framed_end for a call through a path once tracing is on (the call may
// have switched it on): the path's exit follows the value put in place, as
// the walker's path_call fires it.
[[gnu::noinline]] Unwind traced_path_end(Code& c, const Expr& e, const Cell* code, const Cell& r, bool keep,
                                         Cell* start, uint32_t p, uint32_t* next) {
    finish(start, r, keep);
    Cell path = at(code, e.p);
    if (tracing) fire_event(event::exit_, &path, 0, nullptr, stack::top - 1);
    *next = p;
    return p == e.end && ended(c, e, p) ? Unwind::none : walk_ops(code, p, e.no_infix, keep, start, next);
}

// The same with a condition that is not simple, as eval_conditional runs
// it: the frame first, the condition evaluated in it from what was read,
// the blocks fetched and checked as for any call, the chosen one run in
// the frame. False, nothing done, when the word holds another value.
[[gnu::noinline]] bool framed_conditional(Code& c, Expr& e, const Cell* code, bool keep, uint32_t* next,
                                          Unwind* result) {
    native_holds(e, e.native);
    if (op_after(e)) return false;
    Cell fn = e.native, name = e.cell;
    uint32_t id = fn.data1, arity = id == native_id::either ? 3 : 2;
    if (!verified_conditional[id].of(fn)) return false;
    Cell* start = stack::top;
    open_conditional(fn, &name);
    uint32_t p;
    Call call{&fn, code, &name, &p, false, false, false};
    CallShape shape = shape_of(&fn);  // pinned while held, as in eval_arguments
    Unwind u = run(c, *e.to.x, code, true, &p);
    if (u == Unwind::none) {
        const Cell* a = stack::top - 1;
        if (!typeset::has_q(&shape.arg(0), a->type())) u = refuse_arg(call.name, call.fn, 0, a);
    }
    for (uint32_t k = 1; u == Unwind::none && k < arity; ++k) u = fetch_arg(call, shape.arg(k), k);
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
    if (!word_holds(e, k.fn)) return false;
    stack::check_depth();
    Cell fn = k.fn, name = e.cell;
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
    const Cell* args = &shape_of(&fn).arg(0);  // pinned while held, as in eval_arguments
    // A native's refinement cells, none, follow its arguments before them.
    auto refinement_cells = [&k] {
        Cell none = none_cell();
        for (uint32_t i = k.normal; i < k.width; ++i) stack::push(&none);
    };
    for (uint32_t j = 0; j < k.nargs; ++j) {
        if (j == k.normal) refinement_cells();
        Expr* a = k.argx[j];
        const Cell& entry = args[k.entry_at[j]];
        Unwind u = a && p == a->p && valid(c) ? run(c, *a, code, true, &p) : fetch_arg(call, entry, k.word_at[j]);
        if (u != Unwind::none) {
            *result = u;
            return true;
        }
        Cell* x = stack::top - 1;
        uint32_t t = x->type();
        if ((t >= 64 || !((k.takes[j] >> t) & 1)) && !typeset::has_q(&entry, t)) {
            *result = refuse_arg(call.name, call.fn, k.word_at[j], x);
            return true;
        }
        if (j >= k.normal) {
            Cell val = *x;
            stack::pop(1);
            stack::arguments[k.slot[j]] = val;
        }
    }
    Unwind u;
    if (function) {
        function::init_locals(k.locals);
        // (an argument may have switched tracing on: the call is reported)
        trace_call(call);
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
    if (tracing) {
        fire_event(event::return_, code, static_cast<int32_t>(p), &r, &name);
        if (at(code, e.p).type() == TYPE_PATH) [[unlikely]] {
            *result = traced_path_end(c, e, code, r, keep, start, p, next);
            return true;
        }
    }
    *result = framed_end(c, e, code, r, keep, start, p, next);
    return true;
}

// A set-word whose value is not simple, as set_word sets it: under a frame
// named by the word. Out of line: the simple case stays small where set is.
[[gnu::noinline]] Unwind set_framed(Code& c, Expr& e, const Cell* code, bool keep, uint32_t* next) {
    Expr& x = *e.to.x;
    Cell* start = stack::top;
    Cell v = e.cell;
    stack::mark_native(&v);
    stack::push(&v);
    uint32_t p;
    // A value of ops (`total + select m 500`) runs here, without a frame of
    // run_ops'.
    Unwind u = x.kind == K_OPS ? ops_of<false>(c, x, code, true, &p).u : run(c, x, code, true, &p);
    if (u != Unwind::none) return u;
    if (tracing) fire_event(event::set, code, static_cast<int32_t>(p), stack::arguments + 1, &v);
    Cell r = stack::arguments[1];
    // The value's run may have moved the slot: the code is checked first.
    if (!(e.plain && r.type() != TYPE_UNSET && valid(c) && store(e, r))) {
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

// A set-word statement or expression: its value stored without a frame when
// it is simple (it can raise nothing the frame would name), else framed.
ZEM_PIECE Unwind set(Code& c, Expr& e, const Cell* code, bool keep, uint32_t* next) {
    Cell val;
    if (e.plain_simple && simple(*e.to.x, &val) && store(e, val)) {
        put(val, keep);
        *next = e.end;
        return Unwind::none;
    }
    return set_framed(c, e, code, keep, next);
}

// `return` of a simple value, landed as eval_return lands it; false,
// nothing done, when the word holds another value, the value is not simple
// or the landing would raise.
ZEM_PIECE bool returned(Expr& e) {
    Cell val;
    native_holds(e, e.native);
    return verified_return.of(e.native) && simple(*e.to.x, &val) && return_simple(val);
}

// ---- Each kind's runner, as its row in ZEM_KINDS (compiled.h) names it:
// false when it did nothing, the expression then its fallback's.

[[gnu::always_inline]] inline bool run_simple(Code&, Expr& e, const Cell*, bool keep, uint32_t* next, Unwind* u) {
    Cell val;
    if (!simple(e, &val)) return false;
    put(val, keep);
    *next = e.end;
    *u = Unwind::none;
    return true;
}
// A call made by `made` (known_call, native_call), then the ops after it
// when any follow.
using Made = bool (*)(Expr&, const Cell*, bool, uint32_t*, Unwind*);
template <Made made>
[[gnu::always_inline]] inline bool run_made(Code& c, Expr& e, const Cell* code, bool keep, uint32_t* next,
                                            Unwind* u) {
    Cell* start = stack::top;
    if (!made(e, code, keep, next, u)) return false;
    if (*u == Unwind::none && !ended(c, e, *next)) *u = walk_ops(code, *next, false, keep, start, next);
    return true;
}
[[gnu::always_inline]] inline bool run_paren(Code& c, Expr& e, const Cell* code, bool keep, uint32_t* next,
                                             Unwind* u) {
    Cell* start = stack::top;
    *u = paren_run(e, keep, start);
    if (*u != Unwind::none) return true;
    *next = e.p + 1;
    if (!ended(c, e, *next)) *u = walk_ops(code, *next, false, keep, start, next);
    return true;
}
[[gnu::always_inline]] inline bool run_ops_expr(Code& c, Expr& e, const Cell* code, bool keep, uint32_t* next,
                                                Unwind* u) {
    *u = run_ops<false>(c, e, code, keep, next).u;
    return true;
}
[[gnu::always_inline]] inline bool run_return(Code&, Expr& e, const Cell*, bool, uint32_t*, Unwind* u) {
    if (!returned(e)) return false;
    *u = Unwind::ret;
    return true;
}
[[gnu::always_inline]] inline bool run_set(Code& c, Expr& e, const Cell* code, bool keep, uint32_t* next,
                                           Unwind* u) {
    *u = set(c, e, code, keep, next);
    return true;
}
// A set-path of a simple value stored in place (path_store).
[[gnu::always_inline]] inline bool run_set_path(Code&, Expr& e, const Cell*, bool keep, uint32_t* next, Unwind* u) {
    Cell val;
    if (!simple(*e.to.x, &val) || !path_store(*e.to_target, val)) return false;
    put(val, keep);
    *next = e.end;
    *u = Unwind::none;
    return true;
}
// A statement the reader did not read (K_WALK): the walker's, as the
// statement loop walks it. Only a statement is so.
[[gnu::noinline]] bool walked(Code&, Expr& e, const Cell* code, bool keep, uint32_t* next, Unwind* u) {
    assert(!keep);
    (void)keep;
    bool done;
    *u = walk_statement(code, e.p, next, &done);
    return true;
}
// The fallback of a kind that has none before the walker.
[[gnu::always_inline]] inline bool walker(Code&, Expr&, const Cell*, bool, uint32_t*, Unwind*) { return false; }

// What run makes of an expression its own path did not take: a call whose
// arguments are no longer all simple (or not all of the types it takes), or
// a conditional whose condition is not, in its frame as the walker makes
// it (its row's fallback); anything else (a word that holds another value)
// by the walker.
[[gnu::noinline]] Unwind fall_back(Code& c, Expr& e, const Cell* code, bool keep, uint32_t* next) {
    Unwind u;
    switch (e.kind) {
#define ZEM_FALL_BACK(kind, reader, entry, word, runner, fallback) \
    case kind:                                                     \
        if (fallback(c, e, code, keep, next, &u)) return u;        \
        break;
        ZEM_KINDS(ZEM_FALL_BACK)
#undef ZEM_FALL_BACK
    }
    return eval_expression(code, e.p, e.no_infix, keep, false, next);
}

// One expression, as eval_expression evaluates the code at its place: by
// its row's runner, else its fallback.
Unwind run(Code& c, Expr& e, const Cell* code, bool keep, uint32_t* next) {
    Unwind u = Unwind::none;
    switch (e.kind) {
#define ZEM_RUN(kind, reader, entry, word, runner, fallback) \
    case kind:                                               \
        if (runner(c, e, code, keep, next, &u)) return u;    \
        break;
        ZEM_KINDS(ZEM_RUN)
#undef ZEM_RUN
    }
    return fall_back(c, e, code, keep, next);
}

// A head and the ops after it: run_ops', and a framed set-word's value
// run in the set-word's own frame.
template <bool one>
ZEM_PIECE Ran ops_of(Code& c, Expr& e, const Cell* code, bool keep, uint32_t* next) {
    stack::check_depth();
    Cell* start = stack::top;
    // A simple or paren head is run here, not by a run of its own.
    Expr& h = *e.to.x;
    uint32_t p = h.end;
    Cell val;
    Unwind u = Unwind::none;
    if (h.kind == K_SIMPLE && simple(h, &val)) put(val, keep);
    else if (h.kind == K_PAREN) u = paren_run<true>(h, keep, start);
    else u = run(c, h, code, keep, &p);
    if (u != Unwind::none) return {u};
    return ops<one>(c, e, code, p, keep, start, next);
}
// run for a head and the ops after it, apart from run's other kinds.
template <bool one>
[[gnu::noinline]] Ran run_ops(Code& c, Expr& e, const Cell* code, bool keep, uint32_t* next) {
    return ops_of<one>(c, e, code, keep, next);
}

// run for a call of a function (a paren's or a branch's one statement,
// run apart from run's other kinds).
template <bool one>
[[gnu::noinline]] Ran run_call(Code& c, Expr& e, const Cell* code, bool keep, uint32_t* next) {
    Unwind u = Unwind::none;
    Cell* start = stack::top;
    if (!known_call(e, code, keep, next, &u)) return {fall_back(c, e, code, keep, next)};
    if (u != Unwind::none) return {u};
    if (ended(c, e, *next)) return {Unwind::none, one && !e.no_infix};
    return {walk_ops(code, *next, false, keep, start, next)};
}

// A statement that calls a native: from what was read, its end as the
// walker's should the code no longer hold, else by the walker.
[[gnu::always_inline]] inline Unwind native_run(Code& c, Expr& e, const Cell* code, uint32_t* next) {
    Unwind u;
    if (run_made<native_call<false>>(c, e, code, false, next, &u)) return u;
    return fall_back(c, e, code, false, next);
}
// native_run apart from run's other kinds.
[[gnu::noinline]] Unwind native_statement(Code& c, Expr& e, const Cell* code, uint32_t* next) {
    return native_run(c, e, code, next);
}

// A conditional statement, found held when it ended as read.
template <bool here>
[[gnu::always_inline]] inline Ran conditional_statement(Code& c, Expr* e, const Cell* code, uint32_t* p) {
    Unwind u;
    bool held = false;
    if (conditional<true, here>(c, *e, code, false, p, &u, &held)) return {u, held};
    return {fall_back(c, *e, code, false, p)};
}
// Apart, for the statement loops of other blocks than a function body's:
// run's entry, which makes room for every kind, costs more than this one.
[[gnu::noinline]] Ran conditional_apart(Code& c, Expr* e, const Cell* code, uint32_t* p) {
    return conditional_statement<false>(c, e, code, p);
}

// A statement of the code, from what was read: a set-word of a simple value
// (the commonest statement) in the caller, any other set-word under its
// frame, a conditional and a native's call each by itself (with
// `here`, a function body's statements run in the call's own frame, in the
// caller), every other kind by run.
template <bool here = false>
[[gnu::always_inline]] inline Ran statement(Code& c, Expr* e, const Cell* code, uint32_t* p) {
    if (e->plain_simple) return {set(c, *e, code, false, p)};
    if (e->kind == K_COND) return here ? conditional_statement<true>(c, e, code, p) : conditional_apart(c, e, code, p);
    // (a set-word of a value that is not simple goes straight to its frame)
    if (e->kind == K_SET) return {set_framed(c, *e, code, false, p)};
    if (e->kind == K_NATIVE) return {native_statement(c, *e, code, p)};
    return {run(c, *e, code, false, p)};
}

// The first statement read at or after p (statements are read in order).
[[gnu::noinline]] Expr* const* read_from(Expr* const* s, Expr* const* last, uint32_t p) {
    while (s != last && (*s)->p < p) ++s;
    return s;
}

// The statements of the code, which was found valid just before (and so
// starts where the block does), by the statement loop (block_run.h): the
// statements read run in turn while each ends where it was read to end and
// the code holds; else the walker runs the statement at hand, and a
// statement read that starts where that one ended runs from what was read.
// *ended_held: the last statement read ended the block as read, the code
// holding after it. With `resumes`, the run starts at `at` (the statements
// before it ran already), `near` on it: at the statement `from` when
// `held` (the code holding), else at the first read at or after it.
template <bool restores = true, bool here = false, bool resumes = false>
ZEM_PIECE Unwind run_block(Code& c, const Cell* code, uint32_t* end, bool* ended_held = nullptr,
                           Expr* const* from = nullptr, uint32_t at = 0, bool held = true) {
    Expr* const* s = resumes ? from : c.stmts.data();
    Expr* const* last = c.stmts.data() + c.stmts.size();
    *end = resumes ? at : code->head();
    // held: *s starts where the run stands and the code holds
    return run_statements<restores>(code, end, [&](uint32_t p, uint32_t* next, bool* done) ZEM_PIECE_LAMBDA {
        if constexpr (resumes) position.data1 = p;
        if (!held) {
            s = read_from(s, last, p);
            if (s == last || (*s)->p != p || !valid(c)) return walk_statement(code, p, next, done);
        }
        Expr* e = *s++;
        Ran r = statement<here>(c, e, code, next);
        if (r.held) held = true;
        else if (r.u != Unwind::none) return r.u;
        else held = *next == e->end && valid(c);
        // The last statement ended as read: so does the block.
        *done = held ? s == last && c.whole : *next >= tail_of(code);
        if (ended_held) *ended_held = held && *done;
        held = held && s != last;
        return Unwind::none;
    });
}

// A block that is one statement, run without the statement loop. Should
// the walker end that statement early (a word now holds another value),
// the rest of the block runs as the walker runs it.
// The block's one statement, with `near`'s position on the block; held
// when it ended as read with its code holding (at_tail's answer known).
[[gnu::always_inline]] inline Ran run_statement(Code& c, const Cell* block, bool keep, uint32_t* end) {
    SavedPosition saved;
    position = *block;
    Expr& e = *c.stmts[0];
    Ran r = e.kind == K_CALL  ? run_call<true>(c, e, block, keep, end)
            : e.kind == K_OPS ? run_ops<true>(c, e, block, keep, end)
                              : Ran{run(c, e, block, keep, end)};
    saved.restore();
    return r;
}

// Whether the block of one statement, its code c, ended at p: at the
// statement's end while the code holds, else at its tail.
[[gnu::always_inline]] inline bool at_tail(Code& c, uint32_t p, const Cell* block) {
    return (p == c.stmts[0]->end && valid(c)) || p >= tail_of(block);
}

[[gnu::always_inline]] inline Unwind run_one(Code& c, const Cell* block, uint32_t* end) {
    Ran r = run_statement(c, block, false, end);
    if (r.held) return Unwind::none;
    Unwind u = r.u;
    if (u != Unwind::none || at_tail(c, *end, block)) return u;
    stack::reset();
    Cell rest = *block;
    rest.data1 = *end;
    return run_expressions(&rest, end);
}

// A paren of one statement runs as the walker runs it (block_run.h's paren
// rule): a paren that is a statement under a lazy frame of its own, the
// statement's value in the result slot; a kept paren (its value pushed at
// start) under a frame of its own whose result slot is that cell, so that
// what runs inside sees the stack the walker lays out (a trace it switches
// on reports the same frames); a paren of one simple expression without
// parens without a frame (it can raise nothing the frame would name, but a
// nesting of parens counts the frame against the call stack's limit in both
// alike). A kept paren's call of a function (`(fib n - 1) + ...`) is made
// under a lazy frame, its value straight to start: inside the callee the
// stack is the same, and its return event (call_known) and what follows it
// see the paren's frame as the walker's. Should the walker end the
// statement early, the rest runs under the paren's frame, its value
// replacing the first. A statement's end fires its `expr` event when
// tracing came on, but for a call made here: its event is fired after it.

// The end of a kept paren under its frame, the value so far in its result
// slot (start): the rest of the paren from p, or the `expr` event of a call
// that ended at its tail having switched tracing on; the value then pushed
// at start.
[[gnu::noinline]] Unwind paren_frame_end(const Cell& paren, uint32_t p, Cell* start) {
    Unwind u;
    if (p < tail_of(&paren)) {
        stack::reset();
        Cell rest = paren;
        rest.data1 = p;
        u = run_expressions(&rest, &p);
    } else {
        u = walk_ops(&paren, p, true, false, stack::arguments, &p);
    }
    if (u != Unwind::none) return u;
    Cell r = *stack::arguments;
    stack::unwind();
    finish(start, r, true);
    return Unwind::none;
}

// The same once a call made without the paren's frame left its value at
// start: the frame pushed first.
[[gnu::noinline]] Unwind kept_call_end(const Cell& paren, uint32_t p, Cell* start) {
    Cell value = *start;
    stack::top = start;
    stack::mark_native(&words::body);
    *stack::arguments = value;
    stack::top = stack::arguments + 1;
    return paren_frame_end(paren, p, start);
}

[[gnu::noinline]] Unwind paren_kept(Code& s, const Cell& paren, Cell* start) {
    stack::mark_native(&words::body);
    uint32_t p;
    Ran r = run_statement(s, &paren, false, &p);
    if (r.u != Unwind::none) return r.u;
    if (!r.held && !at_tail(s, p, &paren)) return paren_frame_end(paren, p, start);
    Cell v = *stack::arguments;
    stack::unwind();
    finish(start, v, true);
    return Unwind::none;
}

template <bool checked>
Unwind paren_one(Code& s, const Cell& paren, bool keep, Cell* start) {
    uint32_t p;
    Unwind u;
    Expr& e = *s.stmts[0];
    if (keep && !s.bare && e.kind != K_CALL) return paren_kept(s, paren, start);
    stack::Frame* f = s.bare ? nullptr : stack::push_lazy(&words::body, stack::FRAME_NATIVE);
    if (e.kind == K_CALL && call_known<false, checked>(e, &paren, keep, &p, &u)) {
        if (u != Unwind::none) return u;
        if (f) stack::pop_lazy(f);
        if (p == e.end && valid(s)) return u;
        if (keep) return p < tail_of(&paren) || tracing ? kept_call_end(paren, p, start) : u;
        if (p >= tail_of(&paren)) return tracing ? walk_ops(&paren, p, true, false, start, &p) : u;
    } else {
        if (keep && f) {
            stack::pop_lazy(f);
            return paren_kept(s, paren, start);
        }
        Ran r = run_statement(s, &paren, keep, &p);
        if (r.u != Unwind::none) return r.u;
        if (f) stack::pop_lazy(f);
        if (r.held || at_tail(s, p, &paren)) return Unwind::none;
    }
    Cell rest = paren;
    rest.data1 = p;
    return under_paren_frame(keep, start,
                             [&]() ZEM_PIECE_LAMBDA { return run_expressions(&rest, &p); });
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

}  // namespace

template <bool body>
Unwind run_code_here(Code& c, const Cell* code, uint32_t* end) {
    // A body's call found no interrupt due just before (call_known).
    if (!body && sys::interrupt_pending) [[unlikely]] {
        if (Unwind u = take_interrupt(); u != Unwind::none) return u;
        if (!valid(c)) return walk_expressions(code, end);
    }
    Active active(c);
    return run_block<true, body>(c, code, end);
}

namespace {

// The one statement of a loop's body (T_ONE), as statement runs it: the
// commonest kinds by their own runners, not through run's frame. A
// set-word goes to its frame: one of a simple value is most often laid out
// as steps.
[[gnu::always_inline]] inline Unwind lone_statement(Code& c, Expr& e, const Cell* code, uint32_t* p) {
    switch (e.kind) {
        case K_SET: return set_framed(c, e, code, false, p);
        case K_CALL: return run_call<false>(c, e, code, false, p).u;
        case K_OPS: return run_ops<false>(c, e, code, false, p).u;
        default: return run(c, e, code, false, p);
    }
}

// A loop's body of one statement (T_ONE: a call, a set-word of a value that
// is not simple, ops ...), run as run_block runs it but without the
// statement loop's bookkeeping: a call of a native or action straight from
// what was read, else by run; should the walker end the statement early,
// the rest of the block is walked as the statement loop walks it.
template <bool native>
[[gnu::noinline]] Unwind one_body(Code& c, const Cell* code) {
    Active active(c);
    Expr& e = *c.stmts[0];
    SavedPosition saved;
    position = *code;
    Unwind u;
    uint32_t p;
    try {
        if (native) {
            u = native_run(c, e, code, &p);
        } else {
            u = lone_statement(c, e, code, &p);
        }
        if (u == Unwind::none && !(p == e.end && valid(c))) {
            bool done = p >= tail_of(code);
            while (u == Unwind::none && !done) {
                stack::reset();
                position.data1 = p;
                u = walk_statement(code, p, &p, &done);
            }
        }
    } catch (const UnwindThrown& thrown) {
        u = thrown.code;
    }
    saved.restore();
    return u;
}

}  // namespace

Unwind run_code(Code& c, const Cell* code, uint32_t* end) { return run_code_here(c, code, end); }

bool one_value(Code& c, Cell* out) { return c.one_simple && c.bare && simple(*c.stmts[0], out); }

Unwind run_expression(Code& c, const Cell* code, uint32_t p, uint32_t* next) {
    auto s = std::lower_bound(c.stmts.begin(), c.stmts.end(), p, [](const Expr* e, uint32_t at) { return e->p < at; });
    if (s == c.stmts.end() || (*s)->p != p || (*s)->kind == K_WALK)
        return eval_expression(code, p, false, false, false, next);
    Active active(c);
    return run(c, **s, code, false, next);
}

Unwind native_body(Code& c, const Cell* code) { return one_body<true>(c, code); }
Unwind one_statement_body(Code& c, const Cell* code) { return one_body<false>(c, code); }

Unwind turn_statement(Code& c, Expr& e, const Cell* code, uint32_t* next) {
    return lone_statement(c, e, code, next);
}

Unwind turn_statements(Code& c, const Cell* code, uint32_t* end, bool* held, Expr* const* from) {
    if (from) return run_block<false, false, true>(c, code, end, held, from, (*from)->p);
    return run_block<false>(c, code, end, held);
}

Unwind plan_statement(Code& c, Expr& e, const Cell* code, uint32_t* next, bool* held) {
    stack::reset();
    position = *code;
    position.data1 = e.p;
    try {
        Ran r = statement(c, &e, code, next);
        *held = r.held || (r.u == Unwind::none && *next == e.end && valid(c));
        return r.u;
    } catch (const UnwindThrown& thrown) {
        *held = false;
        return thrown.code;
    }
}

Unwind turn_rest(Code& c, const Cell* code, uint32_t* end, bool* held, Expr* const* from, uint32_t at) {
    return run_block<false, false, true>(c, code, end, held, from, at, false);
}

}  // namespace compiled

// A native's block run in its caller's frame, its compiled code in line.
Unwind eval_in_frame(const Cell* block) {
    if (tracing) return eval(block, true);  // traced: a frame and enter/exit events of its own
    uint32_t end;
    return run_expressions<true>(block, &end);
}

}  // namespace interpreter
