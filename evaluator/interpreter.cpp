// The walker: a block's expressions evaluated from its cells (the reference
// semantics), with their infix ops, set-words, parens and paths.
#include "evaluator/interpreter.h"

#include <string_view>

#include "evaluator/block_run.h"
#include "evaluator/control.h"

namespace interpreter {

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

// An argument's simple expression holds no paren; a set-word's (the
// common `x: x + (y * 2)`) may hold parens without further ones inside.
template <int depth>
[[gnu::noinline]] bool simple_expression(const Cell* code, uint32_t p, Cell* out, uint32_t* next) {
    SeriesBuffer* s = series_of(code);
    return simple_run<depth>(reinterpret_cast<const Cell*>(s->offset_addr()), cell_count(s), p, out, next);
}

struct WalkFetch {
    [[gnu::always_inline]] Unwind operator()(const Call& call) const { return fetch_arg(call, right_entry(call.fn), 1); }
};

inline Unwind eval_infix_op(const Cell& op, FastOp f, const Cell* word, const Cell* code, uint32_t p, bool keep,
                            Cell* start, uint32_t* next) {
    return infix_op(op, f, word, code, p, keep, start, next, WalkFetch{});
}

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
            // (an integer-only op's call refuses a float on its left, once
            // it has fetched its right operand)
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
        Cell callee = native::op_callee(op);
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

// The walker's paren (the paren rule, block_run.h): one simple expression
// (a value and its ops: an odd count of cells) is taken without the frame.
[[gnu::always_inline]] inline Unwind walk_paren(const Cell* paren, bool keep, Cell* start) {
    Cell val;
    uint32_t end, n = tail_of(paren), head = paren->head();
    if (!tracing && n > head && ((n - head) & 1) && simple_expression<0>(paren, head, &val, &end) && end == n) {
        put(val, keep);
        return Unwind::none;
    }
    return eval_paren(paren, keep, start,
                      [paren](uint32_t* end) ZEM_PIECE_LAMBDA { return run_expressions(paren, end); });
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

// The set-word w whose value, from p, is simple, set without a frame (a
// simple value can raise nothing the frame would name): the value in *val,
// its end in *end; false, nothing done, when the value is not simple or
// the word's context takes notice of a change. Inlined in eval_expression
// and set_statement.
[[gnu::always_inline]] inline bool set_simple(const Cell& w, const Cell* code, uint32_t p, Cell* val, uint32_t* end) {
    return simple_expression<1>(code, p, val, end) && context::store_plain(&w, val);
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

}  // namespace

Unwind ops_after(const Cell* code, uint32_t p, Cell* start, uint32_t* next) {
    return expression_end(code, p, false, true, start, next);
}

[[gnu::noinline]] Unwind walk_ops(const Cell* code, uint32_t p, bool no_infix, bool keep, Cell* start, uint32_t* next) {
    return expression_end(code, p, no_infix, keep, start, next);
}

// A statement of a block that starts with a set-word, untraced: set as the
// set-word case of eval_expression sets it (the value to the result slot),
// without entering that.
[[gnu::noinline]] Unwind set_statement(const Cell* code, uint32_t p, uint32_t* next) {
    Cell val;
    uint32_t end;
    if (set_simple(at(code, p), code, p + 1, &val, &end)) {
        stack::set_last_keep(&val);
        *next = end;
        return Unwind::none;
    }
    return set_statement_evaluated(code, p, next);
}

// ---- Evaluation ---------------------------------------------------------------------

namespace {

// The interpreter's own roots: the code position and the shared empty body.
// (The verified specs are kept for the cycle they were found in.)
void mark_roots() {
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
    errors::set_error_hook(error_watched);
    set_tracing(false);
    char mode[16];
    uint32_t n = sys::get_env("ZEM_COMPILE", mode, sizeof mode);
    std::string_view m(mode, n < sizeof mode ? n : 0);
    compile_mode = m == "off" ? Compile::off : m == "always" ? Compile::always : Compile::on_second;
    // The debug switch that makes every store of a word's value count as
    // one that compiled code rests on.
    if (sys::get_env("ZEM_EPOCH_STRESS", mode, sizeof mode) != 0) context::count_every_store();
    ++memory::epoch;  // what compiled code is kept under has changed
    event_mask = DEFAULT_EVENT_MASK;
}

// A non-local exit taken inside C++ code that the evaluation called and that
// called back into Zem code (an on-change* handler run by a set-path, a
// trace callback) leaves that C++ code as an UnwindThrown. The evaluators
// that natives call turn it back into its code at once, so that it travels
// through the native that called them (a loop taking its break, a catch its
// throw) like any other exit.

Unwind eval(const Cell* block, bool chain, bool simple) {
    // A block of one simple expression (a loop's condition `[i < n]`)
    // raises nothing: its value is left where its frame would leave it,
    // without the frame (but for a pending interrupt or a stack that is
    // full, which its entry takes).
    // A code looked up for that is run from there.
    Cell v;
    compiled::Code* found = nullptr;
    bool looked = false;
    if (simple && !tracing && !sys::interrupt_pending && stack::top < stack::limit && stack::ctop < stack::climit) {
        found = code_for(block, nullptr);
        looked = true;
        if (found ? compiled::one_value(*found, &v) : simple_branch(*block, &v)) {
            *stack::top++ = v;
            if (chain) *stack::arguments = v;
            return Unwind::none;
        }
    }
    Cell code = *block;
    stack::mark_eval_block(&words::body);
    uint32_t end = code.head();
    Unwind u;
    if (looked) {
        u = found ? compiled::run_code(*found, &code, &end) : walk_expressions(&code, &end);
    } else if (!tracing) {
        u = run_expressions(&code, &end);
    } else {
        // The block is shown or hidden by its own code, whoever runs it.
        HiddenScope scope(untraced_code(&code));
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

Unwind eval_next(const Cell* code_in, uint32_t* p, bool keep, bool compiled) {
    Cell code = *code_in;
    Cell* start = stack::top;
    Cell saved = position;
    stack::mark_interp_native(&words::body);
    position = code;
    position.data1 = *p;
    HiddenScope scope(tracing ? untraced_code(&code) : trace_hidden);
    Unwind u;
    try {
        compiled::Code* c = compiled ? code_for(&code, nullptr) : nullptr;
        u = c ? compiled::run_expression(*c, &code, *p, p) : eval_expression(&code, *p, false, false, false, p);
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
        case TYPE_PAREN: u = walk_paren(&v, keep, start); break;
        case TYPE_WORD: {
            Cell val = *context::get(&v);
            switch (val.type()) {
                case TYPE_UNSET: return raise(err::NO_VALUE, &v);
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
                case TYPE_OP: return raise(err::NO_OP_ARG, &v);
                default: put(val, keep);
            }
            break;
        }
        case TYPE_SET_WORD: {
            Cell val;
            uint32_t end;
            if (!tracing && set_simple(v, code, p, &val, &end)) {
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
            Unwind u = walk_paren(&el, true, slot);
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
            // Raised by the library's own code (cause-error): the error names
            // the user's call, as a native's error does, not the library's.
            Cell near = *error::field(&v, error::NEAR);
            if (error::field(&v, error::WHERE)->type() == TYPE_NONE &&
                (near.type() == TYPE_BLOCK || near.type() == TYPE_PAREN) && untraced_code(&near)) {
                Cell where, at;
                if (stack::user_call(&where, &at)) {
                    error::set_field(&v, error::WHERE, &where);
                    error::set_field(&v, error::NEAR, &at);
                }
            }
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
