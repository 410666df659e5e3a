// The compiled form's reader: a block's statements read into the shapes
// the runner knows (see compiled.h), up to the first of another shape.
#include "evaluator/compiled.h"
#include "evaluator/control.h"

namespace interpreter {
namespace compiled {

namespace {

constexpr uint32_t MAX_DEPTH = 32;
constexpr uint32_t MAX_EXPRS = 512;

// Whether the word is of a function's context, whose values are redirected
// at every call (so no guard of the code's covers them).
bool framed(const Cell& w) { return w.ctx() != 0 && w.index() >= 0 && context::on_stack_q(w.ctx()); }

struct Reader {
    Code& c;
    const Cell* code;
    const Cell* cells = nullptr;
    uint32_t n = 0;
    uint32_t depth = 0;

    // Looking up a call shape may allocate: the cells are found again.
    void refresh() {
        SeriesBuffer* s = series_of(code);
        cells = reinterpret_cast<const Cell*>(s->offset_addr());
        n = cell_count(s);
    }

    bool operand(const Cell& cell, Operand& o) {
        o = Operand{cell, Ref{}, false};
        if (cell.type() == TYPE_PATH) return path(cell, o);
        if (cell.type() == TYPE_LIT_WORD) {
            set_type(&o.cell, TYPE_WORD);  // its value, as the walker gives it
            return true;
        }
        if (cell.type() != TYPE_WORD && cell.type() != TYPE_GET_WORD) return !in(EVALUATED, cell.type());
        const Cell* v = context::peek(&cell, cell.ctx());
        o.word = true;
        return v && !in(NOT_PLAIN, v->type());
    }

    // A path of a word holding a block and an integer or a get-word, or a
    // word holding an object and a word (see Operand); its cells are
    // watched as the block's are.
    bool path(const Cell& path, Operand& o) {
        const Cell* pe = cells_of(&path);
        uint32_t h = path.head();
        if (tail_of(&path) != h + 2 || c.paths.size() >= 64) return false;
        Cell first = pe[h], key = pe[h + 1];
        const Cell* v = first.type() == TYPE_WORD ? context::peek(&first, first.ctx()) : nullptr;
        if (!v) return false;
        o.cell = first;
        o.key = key;
        if (v->type() == TYPE_BLOCK) {
            if (key.type() == TYPE_GET_WORD) {
                const Cell* k = context::peek(&key, key.ctx());
                if (!k || k->type() != TYPE_INTEGER) return false;
                o.key_word = true;
            } else if (key.type() == TYPE_PAREN) {
                if (!paren(key, &o.key_paren)) return false;
                refresh();
            } else if (key.type() != TYPE_INTEGER) {
                return false;
            }
        } else if (v->type() == TYPE_OBJECT && key.type() == TYPE_WORD) {
            o.symbol = key.symbol();
        } else {
            return false;
        }
        o.path = true;
        c.paths.push_back(PathStamp{path.node(), compiled::stamp(series_of(&path), path.node())});
        return true;
    }

    // An op word the evaluator computes in place (one of a function's
    // context, which a call may redirect to any value, is the walker's).
    static bool op_word(const Cell& cell, uint32_t at, OpWord& o) {
        Cell op;
        if (!op_of(cell, &op) || framed(cell)) return false;
        o = OpWord{cell, Ref{}, op, fast_op_of(op), at};
        if (o.f == F_NONE) return false;
        o.numbers = takes_numbers(op, o.f);
        // (the op's shape when its first call built it: building it here
        // could move the cells being read)
        Cell fn = native::op_callee(op);
        Cell shape = *cache_slot(&fn);
        o.left = shape.type() == TYPE_BLOCK ? types_of(CallShape::of(cells_of(&shape)).arg(0)) : 0;
        return true;
    }

    // Whether the ops are arithmetic ops found to take numbers: an
    // expression of them may run on integers alone (int_simple).
    static bool lane(const OpWord* ops, uint32_t n) {
        for (uint32_t j = 0; j < n; ++j)
            if (!ops[j].numbers || !arithmetic(ops[j].f)) return false;
        return true;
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
        p.flat.binary = p.flat.nops == 1 && p.flat.ops[0].numbers;
        p.flat.lane = lane(p.flat.ops, p.flat.nops);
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

    // The shape of operand op operand: its op's row, else S_BINARY.
    static Shape binary_shape(FastOp f) {
#define ZEM_SHAPE_OF_OP(shape, op) \
    if (op != F_NONE && f == op) return shape;
        ZEM_SHAPES(ZEM_SHAPE_OF_OP)
#undef ZEM_SHAPE_OF_OP
        return S_BINARY;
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
        if (s.first.paren < 0 && s.nops == 1 && s.rights[0].paren < 0 && s.ops[0].numbers)
            s.shape = binary_shape(s.ops[0].f);
        else if (s.nops == 1 && s.ops[0].numbers) s.shape = S_TERMS;
        if (s.shape != S_OPERAND) {
            s.lane = lane(s.ops, s.nops) && (s.first.paren < 0 || c.parens[s.first.paren].flat.lane);
            for (uint32_t j = 0; j < s.nops; ++j)
                s.lane = s.lane && (s.rights[j].paren < 0 || c.parens[s.rights[j].paren].flat.lane);
        }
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

    // The argument at *q for the argument's typeset: a simple expression,
    // else any expression, else (a quoted parameter) the one cell the
    // walker's fetch takes, read as no expression (-1). *framed is set
    // unless simple.
    bool read_argument(uint32_t* q, const Cell& arg, bool* framed, int32_t* a) {
        if (arg_kind(arg) != KIND_NORMAL) {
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

    // A call of a function! of plain arguments, or of a native or action
    // without its refinements.
    int32_t call(uint32_t p, const Cell& fn) {
        CallShape shape = shape_of(&fn);
        refresh();
        CallSite k;
        k.fn = fn;
        bool native_like = fn.type() != TYPE_FUNCTION;
        if (shape.normal() > MAX_ARGS) return -1;
        if (native_like) {
            if (shape.refinements() > MAX_REFINEMENTS || shape.args() > 255) return -1;  // the walker raises
            k.width = shape.args();
            k.entry = native::entry_of(&fn);
            k.frame = stack::Frame{stack::FRAME_INTERP_NATIVE, cells[p].symbol(), 0, cells[p].ctx(), 0, 0};
        } else {
            if (shape.refinements() > 0) return -1;
            k.locals = shape.locals();
        }
        k.nargs = k.normal = shape.normal();
        k.room = 1 + k.nargs + k.locals;
        // A native's call fills its refinements' cells by fours (above its
        // frame's top where there are fewer).
        if (native_like) k.room = 1 + std::max(k.width, k.nargs + 4);
        bool framed = false;
        uint32_t q = p + 1;
        for (uint32_t j = 0; j < k.nargs; ++j) {
            k.takes[j] = types_of(shape.arg(j));
            k.entry_at[j] = k.word_at[j] = static_cast<uint8_t>(j);
            if (!read_argument(&q, shape.arg(j), &framed, &k.args[j])) return -1;
        }
        // A traced function is called in its frame, as the walker calls it.
        if (!native_like && (fn.header & function::FLAG_TRACE)) framed = true;
        if (!native_like) {
            Node ctx = fn.ctx();
            k.body_block = *function::more(&fn, function::MORE_BODY);
            k.frame = stack::Frame{stack::FRAME_INTERP_FUNC | stack::FRAME_RETURN_TARGET, cells[p].symbol(), 0,
                                   cells[p].ctx(), ctx, 0};
            k.context_moves = memory::moves - 1;  // (its cell found at the first call)
            if (!context::on_stack_q(ctx)) framed = true;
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
        CallShape shape = shape_of(&fn);
        refresh();
        CallSite k;
        k.fn = fn;
        k.entry = native::entry_of(&fn);
        uint32_t refinements = shape.refinements();
        // Every refinement's cells follow the arguments, in the order the
        // callable declares them (a native's frame is its arguments).
        if (shape.normal() > MAX_ARGS || refinements > MAX_REFINEMENTS || shape.args() > 255 ||
            shape.args() + refinements > 255)
            return -1;
        k.width = shape.args();
        k.nargs = k.normal = shape.normal();
        for (uint32_t i = 0; i < k.nargs; ++i) {
            k.takes[i] = types_of(shape.arg(i));
            k.entry_at[i] = k.word_at[i] = k.slot[i] = static_cast<uint8_t>(i);
        }
        bool on[MAX_REFINEMENTS] = {};
        std::array<int32_t, MAX_REFINEMENTS> refs;
        refs.fill(-1);
        pe = cells_of(&path);  // the shape may have moved it
        for (uint32_t j = h + 1; j < m; ++j) {
            if (pe[j].type() != TYPE_WORD) return -1;
            uint32_t r = shape.refinement_of(pe[j].symbol());
            if (r == refinements || on[r]) return -1;  // the walker raises
            on[r] = true;
            uint32_t from = shape.first(r);
            refs[r] = static_cast<int32_t>(from);
            for (uint32_t q = 0; q < shape.count(r); ++q) {
                if (k.nargs == MAX_ARGS) return -1;
                k.takes[k.nargs] = types_of(shape.arg(from + q));
                k.entry_at[k.nargs] = static_cast<uint8_t>(from + q);
                k.word_at[k.nargs] = static_cast<uint8_t>(shape.word(r) + 1 + q);
                k.slot[k.nargs++] = static_cast<uint8_t>(from + q);
            }
        }
        bool framed = false;
        uint32_t q = p + 1;
        for (uint32_t j = 0; j < k.nargs; ++j)
            if (!read_argument(&q, shape.arg(k.entry_at[j]), &framed, &k.args[j])) return -1;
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
        k.frame = stack::Frame{stack::FRAME_INTERP_NATIVE, first.symbol(), 0, first.ctx(), 0, 0};
        e.index = static_cast<int32_t>(c.calls.size());
        c.calls.push_back(k);
        return add(e);
    }

    // The head of an expression that is not simple: a call or a paren.
    int32_t head(uint32_t p) {
        const Cell& cell = cells[p];
        // (a path that calls nothing, or a literal, heads ops as a simple
        // operand: `1.0 / (a * (b + c))`)
        if (cell.type() == TYPE_PATH) {
            int32_t r = path_call(p);
            return r >= 0 ? r : simple(p, true);
        }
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
        if (cell.type() != TYPE_WORD) return simple(p, true);
        const Cell* v = context::peek(&cell, cell.ctx());
        if (!v || !(v->type() == TYPE_FUNCTION || v->type() == TYPE_NATIVE || v->type() == TYPE_ACTION))
            return simple(p, true);
        Cell fn = *v;
        return call(p, fn);
    }

    // Where the walker's expression at p ends (with the ops after it unless
    // no_infix), from the cells and what their words hold now: a call takes
    // the arguments its shape names (one cell each that is not evaluated),
    // a path of a callable those of the refinements it names; 0 when that
    // is not known (a word with no value, an op at the head, the block's
    // tail reached). A word that holds another value at run time makes it
    // wrong: the runner then finds the walker ended elsewhere.
    uint32_t extent(uint32_t p, bool no_infix) {
        if (p >= n || depth >= MAX_DEPTH) return 0;
        ++depth;
        uint32_t q = head_extent(p);
        Cell op;
        while (q != 0 && !no_infix && q < n && op_of(cells[q], &op)) q = extent(q + 1, true);
        --depth;
        return q;
    }

    uint32_t head_extent(uint32_t p) {
        Cell cell = cells[p];
        switch (cell.type()) {
            case TYPE_SET_WORD:
            case TYPE_SET_PATH: return extent(p + 1, false);
            case TYPE_PATH: return path_extent(p);
            case TYPE_WORD: {
                const Cell* v = context::peek(&cell, cell.ctx());
                if (!v || v->type() == TYPE_UNSET || v->type() == TYPE_OP || v->type() == TYPE_ROUTINE) return 0;
                if (!in(CALLED, v->type())) return p + 1;
                Cell fn = *v;
                return arguments_extent(fn, p + 1, nullptr);
            }
            case TYPE_NATIVE:
            case TYPE_ACTION:
            case TYPE_FUNCTION: {
                Cell fn = cell;
                return arguments_extent(fn, p + 1, nullptr);
            }
            case TYPE_ROUTINE:
            case TYPE_OP: return 0;
            default: return p + 1;
        }
    }

    // A path whose head word holds a callable is a call, its other elements
    // naming refinements; any other is taken as a value.
    uint32_t path_extent(uint32_t p) {
        Cell path = cells[p];
        uint32_t h = path.head(), m = tail_of(&path);
        if (h >= m) return 0;
        Cell first = cells_of(&path)[h];
        if (first.type() != TYPE_WORD) return 0;
        const Cell* v = context::peek(&first, first.ctx());
        if (!v || v->type() == TYPE_UNSET) return 0;
        if (!in(CALLED, v->type())) return p + 1;
        if (v->type() == TYPE_ROUTINE) return 0;
        Cell fn = *v;
        return arguments_extent(fn, p + 1, &path);
    }

    // The end of the arguments of fn from q, with the refinements its path
    // names: each argument that is evaluated an expression, any other one
    // cell. (The shape stays put while held.)
    uint32_t arguments_extent(const Cell& fn, uint32_t q, const Cell* path) {
        CallShape shape = shape_of(&fn);
        refresh();
        auto take = [&](uint32_t from, uint32_t count) {
            for (uint32_t j = from; q != 0 && j < from + count; ++j)
                q = q >= n ? 0 : arg_kind(shape.arg(j)) == KIND_NORMAL ? extent(q, false) : q + 1;
        };
        take(0, shape.normal());
        for (uint32_t j = path ? path->head() + 1 : 0, m = path ? tail_of(path) : 0; q != 0 && j < m; ++j) {
            Cell el = cells_of(path)[j];  // (found again: an argument's shape may have moved it)
            if (el.type() != TYPE_WORD) return 0;
            uint32_t r = shape.refinement_of(el.symbol());
            if (r == shape.refinements()) return 0;
            take(shape.first(r), shape.count(r));
        }
        return q;
    }

    // A statement that is not read, run by the walker alone (K_WALK): its
    // extent tells where the statement read after it starts.
    int32_t walked(uint32_t p) {
        uint32_t end = extent(p, false);
        if (end == 0 || c.exprs.size() >= MAX_EXPRS) return -1;
        Expr e;
        e.kind = K_WALK;
        e.no_infix = true;  // (its ops are the walker's)
        e.p = p;
        e.end = end;
        e.cell = cells[p];
        return add(e);
    }

    // What the code's entries hold before a statement is read: a statement
    // that is not read leaves none behind.
    struct Mark {
        size_t simples, parens, calls, refinements, paths, ops, targets, exprs, subs;
    };
    Mark mark() const {
        return {c.simples.size(), c.parens.size(), c.calls.size(),   c.refinements.size(), c.paths.size(),
                c.ops.size(),     c.targets.size(), c.exprs.size(), c.subs.size()};
    }
    void drop(const Mark& m) {
        c.simples.resize(m.simples);
        c.parens.resize(m.parens);
        c.calls.resize(m.calls);
        c.refinements.resize(m.refinements);
        c.paths.resize(m.paths);
        c.ops.resize(m.ops);
        c.targets.resize(m.targets);
        c.exprs.resize(m.exprs);
        c.subs.resize(m.subs);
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
        if (cell.type() == TYPE_SET_PATH) {
            // A set-path of a simple value into a block or an object.
            if (no_infix || c.targets.size() >= 64) return -1;
            Operand target;
            Cell get = cell;
            set_type(&get, TYPE_PATH);
            if (!operand(get, target)) return -1;
            Expr e;
            e.kind = K_SETP;
            e.p = p;
            e.cell = cell;
            int32_t x = simple(p + 1, false);
            if (x < 0) return -1;
            e.index = x;
            e.end = c.exprs[x].end;
            e.target = static_cast<int32_t>(c.targets.size());
            c.targets.push_back(target);
            return add(e);
        }
        if (cell.type() == TYPE_WORD) {
            const Cell* v = context::peek(&cell, cell.ctx());
            // (such a word of a function's context is the general call's)
            if (v && v->type() == TYPE_NATIVE && (conditional_q(*v) || v->data1 == native_id::return_) &&
                !framed(cell)) {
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
                    e.condition = verified_conditional[id].condition;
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
                        for (uint32_t k = 0; k + 1 < arity; ++k) {
                            e.branch[k] = cells[q + k];
                            e.sub[k] = sub(cells[q + k]);
                        }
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

// Whether a set-word of the code or of its subs sets a word that the
// guards of `of` or of its subs name.
bool sets_guarded(const Code& of, const Code& c) {
    auto guarded = [](const Code& g, const Cell& w, auto& self) -> bool {
        for (const Guard& x : g.guards)
            if (x.word.ctx() == w.ctx() && (x.word.index() == w.index() || w.index() < 0)) return true;
        for (const auto& s : g.subs)
            if (self(*s, w, self)) return true;
        return false;
    };
    for (const Expr& e : c.exprs)
        if (e.kind == K_SET && guarded(of, e.cell, guarded)) return true;
    for (const auto& s : c.subs)
        if (sets_guarded(of, *s)) return true;
    return false;
}

// The callable an expression of a named kind was read with.
Cell callable(const Expr& e) {
    return e.kind == K_COND || e.kind == K_FCOND || e.kind == K_RETURN ? e.native : e.to.call->fn;
}

// Turns the indexes of a code read whole into the addresses of their
// entries (its vectors no longer grow); lists its guards.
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
    // The words it reads, their values found now and after any move.
    auto word = [&](const Cell& w, Ref& r) { c.words.emplace_back(&w, &r); };
    auto operand = [&](Operand& o) {
        if (o.word || o.path) word(o.cell, o.ref);
        if (o.key_word) word(o.key, o.key_ref);
        if (o.key_paren >= 0) o.key_in = &c.parens[o.key_paren];
    };
    for (Operand& o : c.targets) operand(o);
    auto ops = [&](OpWord* o, uint32_t n) {
        for (uint32_t j = 0; j < n; ++j) {
            word(o[j].word, o[j].ref);
            c.guards.push_back({o[j].word, o[j].op, false});
        }
    };
    for (Simple& s : c.simples) {
        if (s.first.paren < 0) operand(s.first.operand);
        ops(s.ops, s.nops);
        for (uint32_t j = 0; j < s.nops; ++j)
            if (s.rights[j].paren < 0) operand(s.rights[j].operand);
    }
    for (Paren& p : c.parens) {
        operand(p.flat.first);
        ops(p.flat.ops, p.flat.nops);
        for (uint32_t j = 0; j < p.flat.nops; ++j) operand(p.flat.rights[j]);
    }
    for (OpTail& t : c.ops) ops(&t.op, 1);
    auto link_simple = [&](Expr& e) { e.to.simple = &c.simples[e.index]; };
    auto link_call = [&](Expr& e) { e.to.call = &c.calls[e.index]; };
    auto link_x = [&](Expr& e) { e.to.x = &c.exprs[e.index]; };
    auto link_none = [](Expr&) {};
#define ZEM_KIND_word true
#define ZEM_KIND_no_word false
    for (Expr& e : c.exprs) {
        // Each kind's entry and word, by its row (compiled.h).
        bool named = false;
        switch (e.kind) {
#define ZEM_LINK_KIND(kind, reader, entry, has_word, runner, fallback) \
    case kind:                                                         \
        link_##entry(e);                                               \
        named = ZEM_KIND_##has_word;                                   \
        break;
            ZEM_KINDS(ZEM_LINK_KIND)
#undef ZEM_LINK_KIND
        }
        if (e.kind == K_OPS) e.tails = c.ops.data() + e.ops;
        if (e.kind == K_SETP) e.to_target = &c.targets[e.target];
        if (named) word(e.cell, e.ref);
        if (e.word_after) {
            word(e.after, e.after_ref);
            // (a word of no context, or no index, never holds an op; one
            // that holds an op now is looked at where it runs)
            Cell op;
            if (!framed(e.after) && !op_of(e.after, &op)) {
                e.word_after = false;
                e.guarded_after = true;
                if (e.after.ctx() != 0 && e.after.index() >= 0) c.guards.push_back({e.after, Cell{}, true});
            }
        }
        if (named && e.kind != K_SET) {
            e.framed = framed(e.cell);
            if (!e.framed) c.guards.push_back({e.cell, callable(e), false});
        }
        for (int b = 0; b < 2; ++b) e.subs[b] = e.sub[b] >= 0 ? c.subs[e.sub[b]].get() : &NO_SUB;
    }
#undef ZEM_KIND_word
#undef ZEM_KIND_no_word
}

}  // namespace

// Reads the block's statements from its index, a statement that is not read
// the walker's while its end is known; null when none is read, or when a
// collection rewrote handles meanwhile.
std::unique_ptr<Code> read_block(const Cell* code) {
    auto c = std::make_unique<Code>();
    c->node = code->node();
    c->head = code->head();
    c->relocations = collector::relocations;
    Reader r{*c, code};
    r.refresh();
    // A statement that is not read is the walker's (K_WALK), and reading
    // goes on after it while its end is known.
    std::vector<uint32_t> statements;
    bool read_any = false;
    for (uint32_t p = c->head; p < r.n;) {
        Reader::Mark m = r.mark();
        int32_t e = r.expr(p, false);
        if (e < 0) {
            r.drop(m);
            e = r.walked(p);
            if (e < 0) break;
        } else {
            read_any = true;
        }
        statements.push_back(static_cast<uint32_t>(e));
        p = c->exprs[e].end;
    }
    if (!read_any || collector::relocations != c->relocations) return nullptr;
    r.refresh();
    c->cells.assign(r.cells + c->head, r.cells + r.n);
    link(*c, statements);
    c->whole = c->stmts.back()->end == r.n;
    c->one_statement = c->stmts.size() == 1 && c->whole && c->stmts[0]->kind != K_WALK;
    c->one_simple = c->one_statement && c->stmts[0]->kind == K_SIMPLE;
    if (c->one_simple) {
        const Simple& x = *c->stmts[0]->to.simple;
        c->bare = x.first.paren < 0;
        for (uint32_t j = 0; j < x.nops; ++j) c->bare = c->bare && x.rights[j].paren < 0;
    }
    c->one_native = c->one_statement && c->stmts[0]->kind == K_NATIVE;
    // Steady: whole, none of its set-words setting a word the code's guards
    // (or its branches') rest on: as a loop's body, its steps run without a
    // check between them.
    c->steady = c->whole && !sets_guarded(*c, *c);
    c->turn = c->one_statement ? T_ONE : T_BLOCK;
    c->version = compiled::stamp(series_of(code), c->node);
    locate_words(*c);
    locate_subs(*c);  // reading this block may have moved what theirs found
    return c;
}

}  // namespace compiled
}  // namespace interpreter
