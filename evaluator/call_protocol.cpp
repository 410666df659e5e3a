// The call protocol: the call shape, arguments fetched by their argument list,
// refinements, and the calls of every kind of callable (the walker's, the
// callbacks' and a routine's).
#include "evaluator/block_run.h"

namespace interpreter {

Cell argument_cache(const Cell* spec_in) {
    Cell spec = *spec_in;
    uint32_t n = tail_of(&spec);
    Cell cache;
    block::make_at(&cache, n + CallShape::HEAD);
    stack::push(&cache);  // keeps it alive while it fills
    Cell head = int_cell(0);
    block::rs_append(&cache, &head);
    block::rs_append(&cache, &head);
    uint32_t local = symbol::resolve(words::local.symbol());
    uint32_t ret = symbol::resolve(words::sym::return_);
    uint32_t args = 0, normal = 0, locals = 0;
    // Cells that hold no handles (integer! and typeset!), appended at the end.
    std::vector<Cell> refinements, returns, places;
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
                    locals = 1;
                    for (uint32_t j = i + 1; j < n; ++j) {
                        uint32_t t = at(&spec, j).type();
                        if (t == TYPE_SET_WORD) break;
                        locals += t == TYPE_WORD || t == TYPE_GET_WORD || t == TYPE_LIT_WORD;
                    }
                    i = n;
                    continue;
                }
                refinements.push_back(Cell{TYPE_INTEGER, symbol::resolve(c.symbol()), c.symbol(), args});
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
        if (kind == KIND_RETURN) {
            // Taken back off the arguments, to follow the refinements.
            returns.push_back(*ts);
            series_of(&cache)->tail -= sizeof(Cell);
            places.push_back(Cell{TYPE_INTEGER, args, static_cast<uint32_t>(refinements.size()), 0});
            continue;
        }
        ++args;
        if (refinements.empty()) ++normal;
    }
    for (const Cell& r : refinements) block::rs_append(&cache, &r);
    for (uint32_t j = 0; j < places.size(); ++j) {
        block::rs_append(&cache, &returns[j]);
        block::rs_append(&cache, &places[j]);
    }
    Cell* cells = cells_of(&cache);
    cells[0] = Cell{TYPE_INTEGER, normal, args, locals};
    cells[1] = Cell{TYPE_INTEGER, static_cast<uint32_t>(refinements.size()), static_cast<uint32_t>(places.size()), 0};
    stack::pop(1);
    return cache;
}

bool shape_fits(const Cell* made_cells, const Cell* own_cells) {
    CallShape made = CallShape::of(made_cells), own = CallShape::of(own_cells);
    auto within = [](const Cell& m, const Cell& o) {
        if (m.header != o.header) return false;  // the kind
        for (uint32_t t = 1; t <= datatype::top_id; ++t)
            if (typeset::has_q(&m, t) && !typeset::has_q(&o, t)) return false;
        return true;
    };
    if (made.normal() != own.normal() || made.args() != own.args() || made.locals() != own.locals() ||
        made.refinements() != own.refinements() || made.returns() != own.returns())
        return false;
    for (uint32_t i = 0; i < made.args(); ++i)
        if (!within(made.arg(i), own.arg(i))) return false;
    for (uint32_t r = 0; r < made.refinements(); ++r)
        if (made.first(r) != own.first(r)) return false;
    for (uint32_t j = 0; j < made.returns(); ++j) {
        const Cell &m = made.return_place(j), &o = own.return_place(j);
        if (m.data1 != o.data1 || m.data2 != o.data2 || !within(made.return_types(j), own.return_types(j))) return false;
    }
    return true;
}

[[gnu::noinline]] Cell build_cache(const Cell* fn) {
    Cell spec = function::spec_of(fn);
    Cell cache = argument_cache(&spec);
    *cache_slot(fn) = cache;
    return cache;
}

// The k-th argument word (word, lit-word, get-word, refinement) of this argument list.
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

Unwind refuse_arg(const Cell* name, const Cell* fn, uint32_t k, const Cell* value) {
    Cell n = *name, dt, w = argument_word(fn, k);
    datatype::make_at(&dt, value->type());
    return raise(err::EXPECT_ARG, &n, &dt, &w);
}

namespace {

struct Refinement {
    uint32_t word;      // its position among the argument words
    uint32_t first;     // its first argument in the shape
    uint32_t count;     // its arguments
    uint32_t frame;     // cell offset of its slot (functions) or first argument
    bool active;
};

// Activates refinement r (from 0) of the call and fetches its arguments
// into their cells of the frame.
Unwind activate(const Call& call, CallShape shape, Refinement& r, uint32_t ordinal, bool function_like, int32_t* refs) {
    r.active = true;
    Cell* base = stack::arguments;
    uint32_t offset = r.frame;
    if (function_like) {
        base[offset] = Cell{TYPE_LOGIC, 1, 0, 0};
        ++offset;
    } else {
        refs[ordinal] = static_cast<int32_t>(offset);
    }
    for (uint32_t j = 0; j < r.count; ++j) {
        Unwind u = fetch_arg(call, shape.arg(r.first + j), r.word + 1 + j);
        if (u != Unwind::none) return u;
        Cell v = *(stack::top - 1);
        stack::pop(1);
        stack::arguments[offset + j] = v;
    }
    return Unwind::none;
}

// The refinement past MAX_REFINEMENTS raises limit-hit.
[[noreturn]] void too_many_refinements(CallShape shape) {
    Cell r = shape.refinement_value(MAX_REFINEMENTS);
    fire(err::LIMIT_HIT, &r);
}

// The rest of eval_arguments once the plain arguments are fetched, for a
// plain call (`append b x`) of an argument list with refinements or locals: no
// refinement can be named, so each one is off, its arguments none, the
// locals none.
[[gnu::noinline]] Unwind plain_refinements(const Call& call, CallShape shape) {
    Cell none = none_cell(), off{TYPE_LOGIC, 0, 0, 0};
    uint32_t refinements = shape.refinements();
    if (in(NATIVE_LIKE, call.fn->type())) {
        if (refinements > MAX_REFINEMENTS) {
            Cell count = int_cell(static_cast<int32_t>(refinements));
            fire(err::LIMIT_HIT, &count);
        }
        for (uint32_t j = shape.normal(); j < shape.args(); ++j) stack::push(&none);
        return call_native(call, NO_REFINEMENTS);
    }
    for (uint32_t r = 0; r < refinements; ++r) {
        if (r == MAX_REFINEMENTS) too_many_refinements(shape);
        stack::push(&off);
        for (uint32_t j = shape.count(r); j > 0; --j) stack::push(&none);
    }
    function::init_locals(shape.locals());
    return call_native(call, NO_REFINEMENTS);
}

// The same for a call that may name refinements, through a path or in the
// code: gives every refinement its cells, activates those named and makes
// the call. Out of line so that its tables (sized for the most refinements
// an argument list may have) do not weigh on the frame of every plain call.
[[gnu::noinline]] Unwind eval_refinements(const Call& call, CallShape shape, const Cell* path, uint32_t ref_start,
                                          uint32_t mode) {
    bool function_like = !in(NATIVE_LIKE, call.fn->type());
    int32_t refs[MAX_REFINEMENTS];
    for (int32_t& r : refs) r = -1;

    // Every refinement gets its cells now (absent: false / none); those
    // named in the path or the code are filled afterwards.
    Refinement list[MAX_REFINEMENTS];
    uint32_t count = shape.refinements();
    Cell none = none_cell();
    for (uint32_t j = 0; j < count; ++j) {
        if (j == MAX_REFINEMENTS) too_many_refinements(shape);
        Refinement& r = list[j];
        r.word = shape.word(j);
        r.first = shape.first(j);
        r.count = shape.count(j);
        r.frame = static_cast<uint32_t>(stack::top - stack::arguments);
        r.active = false;
        if (function_like) {
            Cell f{TYPE_LOGIC, 0, 0, 0};
            stack::push(&f);
        }
        for (uint32_t a = 0; a < r.count; ++a) stack::push(&none);
    }
    if (function_like) function::init_locals(shape.locals());

    auto find = [&](uint32_t symbol) -> Refinement* {
        uint32_t r = shape.refinement_of(symbol);
        return r < count ? &list[r] : nullptr;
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
            Unwind u = activate(call, shape, *r, static_cast<uint32_t>(r - list), function_like, refs);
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
            Unwind u = activate(call, shape, *r, static_cast<uint32_t>(r - list), function_like, refs);
            if (u != Unwind::none) return u;
        }
    }
    return call_native(call, refs);
}

// An op's arguments: the left operand, already evaluated, is the first;
// the others are fetched, and only then are they all checked, in order, as
// the op's entry checks them. So an op evaluates its right operand whatever
// the type of its left, in every mode.
[[gnu::noinline]] Unwind infix_arguments(const Call& call, CallShape shape) {
    ++stack::top;  // the left operand is the first argument
    uint32_t n = shape.normal();
    for (uint32_t k = 1; k < n; ++k) {
        Unwind u = fetch_arg<false>(call, shape.arg(k), k);
        if (u != Unwind::none) return u;
    }
    for (uint32_t k = 0; k < n; ++k)
        if (!typeset::has_q(&shape.arg(k), stack::arguments[k].type()))
            return refuse_arg(call.name, call.fn, k, stack::arguments + k);
    return Unwind::none;
}

// Fetches the arguments of the call into the current frame and, for a
// native or action, calls its entry point. Inlined in eval_call.
[[gnu::always_inline]] inline Unwind eval_arguments(const Call& call, const Cell* path, uint32_t ref_start, uint32_t mode) {
    const Cell* fn = call.fn;
    // Held while the arguments are fetched (pinned, as CallShape says).
    CallShape shape = shape_of(fn);
    uint32_t n = shape.normal();
    if (call.infix) {
        Unwind u = infix_arguments(call, shape);
        if (u != Unwind::none) return u;
    } else {
        for (uint32_t k = 0; k < n; ++k) {
            Unwind u = fetch_arg(call, shape.arg(k), k);
            if (u != Unwind::none) return u;
        }
    }
    if (!shape.plain() || (mode & MODE_PATH))
        return mode & (MODE_PATH | MODE_CODE) ? eval_refinements(call, shape, path, ref_start, mode)
                                              : plain_refinements(call, shape);
    // No refinements (a refinement in the code then ends the call: it is
    // not this callable's) and no locals.
    return call_native(call, NO_REFINEMENTS);
}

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

// Pushes the frame of a callback (a function! or routine! that C++ code
// calls) as a call lays it out: the n values fill its arguments in order,
// those left over are none, its refinements are off and its locals none;
// with every_slot they fill the refinements' flags and arguments too, in
// argument-list order (the rest off or none). A routine's body reads its arguments
// as its argument list types them: a value it does not take raises expect-arg.
void push_callback_arguments(const Cell* fn, const Cell* name, const Cell* args, uint32_t n, bool every_slot) {
    CallShape shape = shape_of(fn);
    bool routine = fn->type() == TYPE_ROUTINE;
    uint32_t taken = 0;
    auto push_arg = [&](uint32_t i, uint32_t k, bool fills) {
        Cell v = fills && taken < n ? args[taken++] : none_cell();
        const Cell& entry = shape.arg(i);
        if (routine && !typeset::has_q(&entry, v.type())) expect_arg(name, fn, k, &v);
        stack::push(&v);
    };
    for (uint32_t i = 0; i < shape.normal(); ++i) push_arg(i, i, true);
    for (uint32_t r = 0; r < shape.refinements(); ++r) {
        Cell off = every_slot && taken < n ? args[taken++] : Cell{TYPE_LOGIC, 0, 0, 0};
        stack::push(&off);
        for (uint32_t j = 0; j < shape.count(r); ++j) push_arg(shape.first(r) + j, shape.word(r) + 1 + j, every_slot);
    }
    function::init_locals(shape.locals());
}

// Runs a callback function whose arguments (and locals) are already on the
// stack in the current frame; the result is in the frame's result slot.
// No code names the call: run_body reports its call and return with the
// body, when the body is the user's (a library's on-change* is not shown).
Unwind call_function(const Cell* fn, const Cell* name) {
    Cell f = *fn;
    HiddenScope unseen(true);
    return run_body(&f, name);
}

}  // namespace

[[gnu::noinline]] Unwind eval_word_call(const Cell* callable, const Cell* code, uint32_t p, bool keep, const Cell* name,
                                        uint32_t* next) {
    return call_at<true>(callable, code, p, keep, nullptr, 0, name, 0, false, next);
}

Unwind eval_call(const Cell* callable, const Cell* code, uint32_t p, bool keep, const Cell* path, uint32_t ref_start,
                 const Cell* name_in, uint32_t mode, bool infix, uint32_t* next) {
    return call_at<false>(callable, code, p, keep, path, ref_start, name_in, mode, infix, next);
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
    if (u != Unwind::none) stack::throw_unwind(u);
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
    return run_native_code([body] {
        body();
        return Unwind::none;
    });
}

}  // namespace interpreter
