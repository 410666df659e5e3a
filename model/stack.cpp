// The value stack and call stack: pushing and popping values and frames.
#include "model/stack.h"

#include "model/context.h"
#include "model/actions.h"
#include "model/block_storage.h"
#include "model/cycles.h"
#include "model/error_object.h"
#include "model/errors.h"
#include "model/text_storage.h"
#include "model/word_storage.h"
#include "model/words.h"
#include "runtime/collector.h"
#include "runtime/sys.h"

namespace stack {

Cell position{TYPE_UNSET, 0, 0, 0};
Cell* bottom = nullptr;
Cell* top = nullptr;
Cell* arguments = nullptr;
Cell* limit = nullptr;
Frame* cbottom = nullptr;
Frame* ctop = nullptr;
Frame* climit = nullptr;
Frame* error_ctop = nullptr;

namespace {

// Room kept on the machine stack for building, throwing and reporting the
// stack-overflow error itself.
constexpr uintptr_t MACHINE_MARGIN = 512 * 1024;
// Machine stack allowed for each call-stack frame. A nesting of evaluations
// pushes frames, walked or compiled alike, and meets the frame limit having
// used less than this per frame (about half of it at most; the sanitizers'
// frames are four times as large), so that it overflows at the same depth
// in every mode. The whole main stack (64 MB) holds the full call stack; a
// shorter one (under a limit on the address space) holds fewer frames.
#if defined(__SANITIZE_ADDRESS__) || !defined(__OPTIMIZE__)
constexpr uintptr_t MACHINE_BYTES_PER_FRAME = 5 * 1024;
#else
constexpr uintptr_t MACHINE_BYTES_PER_FRAME = 2 * 1024;
#endif

void restore_context(const Frame* f) {
    if (f->fn_ctx) set_context_values(f->fn_ctx, f->saved_values);
}

}  // namespace

// Both overflows leave room for the error to be built, then raise it.
void overflow() {
    top = top - 5 < bottom ? bottom : top - 5;
    cycles::reset();
    fire(err::STACK_OVERFLOW);
}

void init(Node value_stack, Node call_stack) {
    SeriesBuffer* v = memory::buffer(value_stack);
    bottom = top = arguments = reinterpret_cast<Cell*>(v->data());
    limit = bottom + v->size / sizeof(Cell);
    SeriesBuffer* c = memory::buffer(call_stack);
    cbottom = ctop = reinterpret_cast<Frame*>(c->data());
    uint32_t frames = c->size / sizeof(Frame);
    climit = cbottom + (frames < CALL_STACK_FRAMES ? frames : CALL_STACK_FRAMES);
    error_ctop = nullptr;
    context::forget_kept();
    machine_limit = sys::stack_limit() ? sys::stack_limit() + MACHINE_MARGIN : 0;
    // (counted from the stack's base, not from where start-up stands in it,
    // which moves from run to run)
    if (machine_limit && sys::stack_base() > machine_limit) {
        uintptr_t fit = (sys::stack_base() - machine_limit) / MACHINE_BYTES_PER_FRAME;
        if (fit < static_cast<uintptr_t>(climit - cbottom)) climit = cbottom + fit;
    }
    collector::register_mark_callback(mark_roots, collector::MarkOrder::AFTER_STACK_BUFFERS);
}

uintptr_t machine_limit = 0;

void machine_overflow() {
    cycles::reset();
    fire(err::STACK_OVERFLOW);
}

// ---- Value stack --------------------------------------------------------------------

void pop(uint32_t n) { top = static_cast<uint32_t>(top - bottom) < n ? bottom : top - n; }

Cell* top_cell() { return top == bottom ? bottom : top - 1; }

void adjust_after_try() {
    Cell* last = top_cell();
    if (last->type() == TYPE_ERROR) *arguments = *last;
    top = arguments + 1;
}

// ---- Frames --------------------------------------------------------------------------

namespace {

// The base of the first frame from f up to end (the top) that keeps one,
// else the current arguments.
Cell* base_from(const Frame* f, const Frame* end) {
    for (; f < end; ++f)
        if (!f->lazy()) return bottom + f->base;
    return arguments;
}

}  // namespace

Cell* frame_base(Frame* frame) { return base_from(frame + 1, ctop); }

uint32_t base_of(Frame* frame) { return index_of(base_from(frame, ctop)); }

void revert() {
    Frame* f = --ctop;
    arguments = bottom + f->base;
    top = arguments;
}

void drop_frame() {
    Frame* f = --ctop;
    top = arguments;
    arguments = bottom + f->base;
    if (f->type() == FRAME_FUNCTION) restore_context(f);
    if (ctop == cbottom) top = arguments = bottom;
}

// ---- Unrolling and non-local exits ----------------------------------------------------

Frame* unroll(uint32_t type, bool keep) {
    if (ctop == cbottom) {
        top = arguments + 1;
        return nullptr;
    }
    Frame* start = ctop;
    Frame* f;
    do {
        f = --ctop;
        if (f->type() == FRAME_FUNCTION) restore_context(f);
    } while (f != cbottom && f->type() != type && f->type() != FRAME_TRY_ALL);
    if (keep) ++ctop;
    if (ctop == start) {
        top = arguments + 1;
    } else if (ctop == cbottom) {
        arguments = top = bottom;
    } else {
        top = arguments + 1;
        arguments = base_from(ctop, start);
    }
    if (!keep) ++ctop;
    return f;
}

void throw_error(ErrorThrown& e) {
    ready_error(e);
    throw e;
}

namespace {
ErrorThrown in_flight{};
}  // namespace

const ErrorThrown& error_in_flight() { return in_flight; }
void set_error_in_flight(const ErrorThrown& e) { in_flight = e; }

void throw_unwind(Unwind code) {
    if (code == Unwind::error) throw ErrorThrown(in_flight);
    throw UnwindThrown{code};
}

bool ready_error(ErrorThrown& e) {
    Cell* error = &e.value;
    bool codes = false;
    if (ctop > cbottom) {
        errors::while_readying(
            [](Cell* error) {
                Cell caller;
                get_caller(&caller);
                error::ready_fields(error, &caller);
            },
            error);
        Cell* saved_top = top;
        Frame* f = unroll(FRAME_TRY, false);
        codes = (f->header & FRAME_TAKES_ERRORS) != 0;  // only a try frame has the flag
        --ctop;
        arguments = bottom + f->base;
        top = saved_top;
    }
    if (top + 1 >= limit) top = top - 5 < bottom ? bottom : top - 5;
    *top++ = *error;
    return codes;
}

namespace {

// The frame below the top one (or the top one itself with from_top) where
// a walk for a non-local exit starts; -1 when there is none.
ptrdiff_t walk_start(bool from_top) { return (ctop - cbottom) - (from_top ? 1 : 2); }

// Makes frame i (index from the bottom) the current frame: the frames above
// it are dropped (their function contexts restored), its base becomes the
// value-stack base and top, and the value becomes its result.
void land_on(ptrdiff_t i, const Cell* value) {
    Frame* f = cbottom + i;
    Cell v = *value;
    Cell* base = frame_base(f);
    for (Frame* g = ctop - 1; g > f; --g)
        if (g->type() == FRAME_FUNCTION) restore_context(g);
    ctop = f + 1;
    arguments = base;
    *base = v;
    top = base + 1;
}

bool trap_q(ptrdiff_t i) { return (cbottom[i].header & FRAME_TRAP) != 0; }

// The walks below go on past a trap frame, whose routine takes the jump up
// again from its own caller: a jump with no target raises its error where
// it is made, and one that has a target lands on the first trap on the way.

// break or continue, landing on the nearest loop frame from frame i down.
Unwind break_from(ptrdiff_t i, bool cont, const Cell* value) {
    ErrorId id = cont ? err::CONTINUE : err::BREAK;
    ptrdiff_t trap = -1;
    for (; i >= 0; --i) {
        uint32_t t = cbottom[i].type();
        if (t == FRAME_TRY_ALL) fire(id);
        if (t == FRAME_LOOP) break;
        if (trap < 0 && trap_q(i)) trap = i;
    }
    if (i < 0) fire(id);
    land_on(trap >= 0 ? trap : i, value);
    return cont ? Unwind::cont : Unwind::brk;
}

// The frame a return lands on, searched down from frame i: its index, or -1
// when a try/all frame or the bottom comes first. A function frame that
// passes exits is no target, nor is the function that runs a trap (it
// passes the return when it takes it up again).
ptrdiff_t return_target(ptrdiff_t i) {
    ptrdiff_t trap = -1;
    bool owner = false;
    for (; i >= 0; --i) {
        uint32_t h = cbottom[i].header;
        if ((h & FRAME_TYPE_MASK) == FRAME_TRY_ALL) return -1;
        if (h & FRAME_TRAP) {
            if (trap < 0) trap = i;
            owner = true;
        } else if (h & FRAME_RETURN_TARGET) {
            if (owner) owner = false;
            else if (!(h & FRAME_PASS_EXITS)) return trap >= 0 ? trap : i;
        }
    }
    return -1;
}

// throw, landing on the nearest catch frame from frame i down with the
// value and the name pushed on it.
Unwind throw_from(ptrdiff_t i, Unwind code, const Cell& value_in, const Cell& name_in) {
    Cell value = value_in;
    Cell name = name_in;
    ptrdiff_t trap = -1;
    for (; i >= 0; --i) {
        uint32_t t = cbottom[i].type();
        if (t == FRAME_TRY_ALL || t == FRAME_CATCH) break;
        if (trap < 0 && trap_q(i)) trap = i;
    }
    if (i < 0 || cbottom[i].type() == FRAME_TRY_ALL) {
        if (!error_ctop) error_ctop = ctop;
        fire(err::THROW, &value);
    }
    land_on(trap >= 0 ? trap : i, &value);
    *top++ = name;
    return code;
}

}  // namespace

Unwind throw_break(bool with_value, bool cont) {
    Cell value{TYPE_UNSET, 0, 0, 0};
    if (with_value && !cont) value = *arguments;
    return break_from(walk_start(false), cont, &value);
}

Unwind throw_return(bool with_value, bool from_top) {
    ptrdiff_t i = return_target(walk_start(from_top));
    if (i < 0) fire(err::RETURN);
    Cell value{TYPE_UNSET, 0, 0, 0};
    if (with_value) value = *arguments;
    land_on(i, &value);
    return with_value ? Unwind::ret : Unwind::exit;
}

namespace {

// What a return's walk makes of a frame, by its header's top byte (its type
// and flags): one it passes (a function's, whose context land_on restores),
// its target (a return target that does not pass exits), a try/all frame
// (the return raises) or a trap frame.
enum ReturnMeets : uint8_t { R_PASS, R_FUNCTION, R_TARGET, R_TRY_ALL, R_TRAP };
struct ReturnKinds {
    uint8_t of[256];
    constexpr ReturnKinds() : of{} {
        for (uint32_t b = 0; b < 256; ++b) {
            uint32_t h = b << 24;
            of[b] = (h & FRAME_TYPE_MASK) == FRAME_TRY_ALL                          ? R_TRY_ALL
                    : (h & FRAME_TRAP)                                              ? R_TRAP
                    : (h & FRAME_RETURN_TARGET) && !(h & FRAME_PASS_EXITS)          ? R_TARGET
                    : (h & FRAME_TYPE_MASK) == FRAME_FUNCTION                       ? R_FUNCTION
                                                                                    : R_PASS;
        }
    }
};
constexpr ReturnKinds return_kinds;
static_assert(FRAME_TYPE_MASK >> 24 == 0x0F && FRAME_TAKES_ERRORS >> 24 == 0, "a frame's kind for a return is its top byte");

}  // namespace

bool return_to(const Cell* value) {
    // With no trap frame on the way (the common case), the target is the
    // first return target that does not pass exits, found in one walk that
    // also notes whether function frames lie above it (land_on restores
    // their contexts).
    uint32_t functions = 0;
    Frame* f = ctop - 1;
    uint32_t k;
    for (;; --f) {
        if (f < cbottom) return false;
        k = return_kinds.of[f->header >> 24];
        if (k > R_FUNCTION) break;
        functions |= k;
    }
    if (k == R_TRY_ALL) return false;
    if (k == R_TRAP) {
        ptrdiff_t i = return_target((ctop - cbottom) - 1);
        if (i < 0) return false;
        land_on(i, value);
        return true;
    }
    if (functions) {
        land_on(f - cbottom, value);
        return true;
    }
    Cell v = *value;
    Cell* base = frame_base(f);
    ctop = f + 1;
    arguments = base;
    *base = v;
    top = base + 1;
    return true;
}

Unwind throw_value(Unwind code) {
    Cell value = arguments[0];
    Cell name = arguments[1];
    return throw_from(walk_start(false), code, value, name);
}

void pass_exits() {
    for (ptrdiff_t i = walk_start(true); i >= 0; --i)
        if (cbottom[i].header & FRAME_RETURN_TARGET) {
            cbottom[i].header |= FRAME_PASS_EXITS;
            return;
        }
}

Unwind resume_jump(Unwind code, const Cell* value, const Cell* name) {
    Cell v = *value;
    switch (code) {
        case Unwind::brk:
        case Unwind::cont: return break_from(walk_start(false), code == Unwind::cont, &v);
        case Unwind::ret:
        case Unwind::exit: {
            ptrdiff_t i = return_target(walk_start(false));
            if (i < 0) fire(err::RETURN);
            if (code == Unwind::exit) v = Cell{TYPE_UNSET, 0, 0, 0};
            land_on(i, &v);
            return code;
        }
        case Unwind::thrown: return throw_from(walk_start(false), code, v, *name);
        default: return Unwind::none;
    }
}

Unwind throw_named(const Cell* value, const Cell* name) {
    return throw_from(walk_start(true), Unwind::thrown, *value, *name);
}

bool throw_taken() {
    for (ptrdiff_t i = walk_start(true); i >= 0; --i) {
        uint32_t t = cbottom[i].type();
        if (t == FRAME_TRY_ALL || t == FRAME_CATCH) return true;
    }
    return false;
}

// ---- Call trace ---------------------------------------------------------------------

Cell* get_caller(Cell* out) { return actions::caller_word(out); }

Cell* name_word(const Frame* f, Cell* out) {
    *out = Cell{TYPE_WORD, f->name_ctx, f->symbol,
                static_cast<uint32_t>(f->name_ctx ? context::find_symbol_kept(f->name_ctx, f->symbol, true) : -1)};
    return out;
}

namespace {

bool named_q(const Frame* f) {
    return f->symbol != 0 && f->symbol != words::body.symbol() && f->symbol != words::anon.symbol();
}

// What the look-up of a frame's name found, kept per call-stack slot for
// the low slots (those under every error a script's loop raises): the
// name's position and the address of its value, read again at each test.
// It holds while the frame has that name in that heap context, the
// context keeps its values series (a function's context is given another
// at each call) and no buffer has moved (`memory::moves`: nodes are freed
// or given new handles only by a collection, which counts as a move, so
// the kept addresses of the context's cell and of the value hold too); a
// missing name holds while the context has that number of words (words are
// only ever added, so a found position never changes).
struct NameFound {
    Node ctx;
    uint32_t symbol;
    int32_t at;      // the case-insensitive position, -1 missing
    Node values;
    uint32_t words;  // the context's word count, for a missing name
    const Cell* context;
    const Cell* value;
};
constexpr uint32_t NAMES_KEPT = 64;
NameFound names_found[NAMES_KEPT];
// memory::moves when the records were made: they are all forgotten once
// it differs.
uint32_t names_moves = 0;

// The records forgotten when a buffer has moved since they were made.
inline void check_names_found() {
    if (names_moves == memory::moves) return;
    for (NameFound& k : names_found) k.symbol = 0;
    names_moves = memory::moves;
}

int32_t function_at(int32_t at, const Cell* value) {
    return at >= 0 && value && value->type() == TYPE_FUNCTION ? at : -1;
}

// function_named_at when the slot keeps nothing valid for the frame.
[[gnu::noinline]] int32_t function_named_looked_up(const Frame* f, size_t slot) {
    Node ctx = f->name_ctx;
    const Cell* c = context::cell_of(ctx);
    int32_t i = context::find_symbol_kept(ctx, f->symbol, true);
    const Cell* v = i < 0 ? nullptr : context::value_at(ctx, static_cast<uint32_t>(i));
    if (slot < NAMES_KEPT && c->type() == TYPE_CONTEXT && !(c->header & FLAG_CTX_ON_STACK))
        names_found[slot] = NameFound{ctx, f->symbol, i, c->data2, i < 0 ? context::word_count(ctx) : 0, c, v};
    return function_at(i, v);
}

// Where the frame in the slot has a name holding a function! in the
// frame's name context (its case-insensitive position), else -1; the
// records are those check_names_found kept. (A slot's record never has
// context 0 and a named frame never symbol 0, so a record left blank or
// forgotten never holds.)
inline int32_t function_named_at(const Frame* f, size_t slot) {
    Node ctx = f->name_ctx;
    if (slot < NAMES_KEPT) {
        const NameFound& k = names_found[slot];
        if (k.symbol == f->symbol && k.ctx == ctx && k.context->data2 == k.values) {
            if (k.at >= 0) return k.value->type() == TYPE_FUNCTION ? k.at : -1;
            if (k.words == context::word_count(ctx)) return -1;
        }
    }
    if (!ctx) return -1;
    return function_named_looked_up(f, slot);
}

// Visits the frames a listing of the level shows, below end: at level 1
// those whose name holds a function, with that name's position; above it
// every named frame, with -1. A visit that cannot allocate (`Still`) lets
// the walk read memory::moves once.
template <bool Still = false, typename Visit>
void each_traced(int32_t level, int32_t end, Visit visit) {
    const Frame* const first = cbottom;  // (the call stack's buffer never moves)
    int32_t n = static_cast<int32_t>(ctop - first);
    if (end > n) end = n;
    if (end <= 0) return;
    const uint32_t body = words::body.symbol(), anon = words::anon.symbol();
    if (Still) check_names_found();
    const Frame* const stop = first + end;
    size_t slot = 0;
    for (const Frame* f = first; f != stop; ++f, ++slot) {
        uint32_t s = f->symbol;
        if (s == 0) continue;  // not named_q
        if (s == body || s == anon) continue;
        if (!Still && level == 1) check_names_found();
        int32_t at = level > 1 ? -1 : function_named_at(f, slot);
        if (level > 1 || at >= 0) visit(f, at);
    }
}

}  // namespace

void collect_calls(Cell* blk, uint32_t skip) {
    for (ptrdiff_t i = (ctop - cbottom) - 1 - static_cast<ptrdiff_t>(skip); i > 0; --i) {
        Frame* f = cbottom + i;
        if (!named_q(f)) continue;
        Cell w;
        Node ctx = f->function_context();
        word::make_bound(&w, f->symbol, ctx ? ctx : context::global);
        block::rs_append(blk, &w);
        Cell base{TYPE_INTEGER, 0, base_of(f), 0};
        block::rs_append(blk, &base);
    }
}

void trace_to_block(int32_t level, Cell* blk, int32_t end) {
    each_traced(level, end, [&](const Frame* f, int32_t) {
        Cell w;
        name_word(f, &w);
        block::rs_append(blk, &w);
    });
}

Cell* make_trace_block(int32_t level, int32_t end, Cell* out) {
    if (level > 1) {
        block::make_at(out, 0);
        trace_to_block(level, out, end);
        return out;
    }
    // One pass tests the frames and keeps each listed one with its name's
    // position; the words are made once the block of their number is (a
    // collection there may give contexts new handles, which it writes into
    // the frames). A name in another case than the context's word is bound
    // to that word, as a loaded word is.
    constexpr uint32_t ROOM = 64;
    struct Listed {
        const Frame* frame;
        int32_t at;
    } found[ROOM];
    uint32_t n = 0;
    each_traced<true>(level, end, [&](const Frame* f, int32_t at) {
        if (n < ROOM) found[n] = Listed{f, at};
        ++n;
    });
    block::make_at(out, n);
    if (n > ROOM) {
        trace_to_block(level, out, end);
        return out;
    }
    SeriesBuffer* b = series_of(out);
    auto* cells = reinterpret_cast<Cell*>(b->offset_addr());
    for (uint32_t i = 0; i < n; ++i) {
        const Frame* f = found[i].frame;
        cells[i] = Cell{TYPE_WORD, f->name_ctx, f->symbol, static_cast<uint32_t>(found[i].at)};
    }
    b->tail = b->offset + n * static_cast<uint32_t>(sizeof(Cell));
    return out;
}

int32_t form_trace(int32_t level, int32_t end, Cell* buffer, int32_t lim) {
    each_traced(level, end, [&](const Frame* f, int32_t) {
        Cell w;
        name_word(f, &w);
        lim = actions::form(&w, buffer, nullptr, lim);
        string::concatenate_literal(buffer, " ");
        --lim;
    });
    return lim;
}

bool user_call(Cell* where, Cell* near) {
    const Frame* found = nullptr;
    for (const Frame* f = ctop - 1; f >= cbottom; --f) {
        if (f->lazy()) continue;
        if (found) {
            // Frames pushed at the same position are the user's call and the
            // callbacks it made: the lowest one named is the call.
            if (f->at_node != found->at_node || f->at_index != found->at_index) break;
            if (named_q(f)) found = f;
        } else if (f->at_node && !(memory::buffer(f->at_node)->flags & SERIES_UNTRACED) && named_q(f)) {
            found = f;
        }
    }
    if (!found) return false;
    name_word(found, where);
    *near = Cell{TYPE_BLOCK, found->at_index, found->at_node, 0};
    return true;
}

// ---- Collector's view --------------------------------------------------------------

void mark_roots() {
    if (bottom && top > bottom) collector::mark_block(bottom, top);
    mark_frames();
}

void mark_frames() {
    for (Frame* f = cbottom; f && f < ctop; f++) {
        if (f->name_ctx) {
            if (collector::self_symbol && f->symbol == collector::self_symbol)
                collector::mark_block_node(&f->name_ctx);
            else
                collector::mark_context(&f->name_ctx);
        }
        if (f->lazy()) continue;
        // The caller's code, for an error's `near`.
        if (f->at_node) collector::mark_block_node(&f->at_node);
        bool on_stack = false;
        if (f->fn_ctx) {
            collector::mark_context(&f->fn_ctx);
            if (collector::marked_q(f->fn_ctx))
                on_stack = (reinterpret_cast<Cell*>(memory::buffer(f->fn_ctx)->offset_addr())->header & FLAG_CTX_ON_STACK) != 0;
        }
        if (f->saved_values && !on_stack) collector::mark_block_node(&f->saved_values);
    }
}

}  // namespace stack
