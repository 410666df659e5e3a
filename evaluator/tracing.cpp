// Tracing: the callback, its events and the errors it is told of.
#include "evaluator/block_run.h"

namespace interpreter {

uint32_t callback_index = 0;
bool trace_hidden = false;
bool in_trace_callback = false;

Cell* callback() { return reinterpret_cast<Cell*>(series_of(&memory::root_block)->offset_addr()) + callback_index; }

uint32_t trace_mask(const Cell* fn) {
    if (fn->type() != TYPE_FUNCTION) return DEFAULT_EVENT_MASK;
    Cell body = *function::more(fn, function::MORE_BODY);
    if (body.type() != TYPE_BLOCK || block::rs_length_q(&body) == 0) return DEFAULT_EVENT_MASK;
    Cell first = *block::rs_clamp_head(&body);
    if (first.type() != TYPE_BLOCK) return DEFAULT_EVENT_MASK;
    uint32_t mask = 0;
    uint32_t n = block::rs_length_q(&first);
    for (uint32_t i = 0; i < n; ++i) {
        Cell w = block::rs_clamp_head(&first)[i];
        if (w.type() != TYPE_WORD) continue;
        uint32_t s = symbol::resolve(w.symbol());
#define X(name, bit) \
    if (s == symbol::resolve(words::name.symbol())) mask |= bit;
        ZEM_TRACE_EVENTS(X)
#undef X
    }
    return mask;
}

bool trace_installed() { return callback()->type() == TYPE_FUNCTION; }

bool start_trace(const Cell* fn) {
    if (trace_installed()) return false;
    *callback() = *fn;
    event_mask = trace_mask(fn);
    trace_enabled = true;
    trace_hidden = false;
    set_tracing(true);
    ++trace_switches;
    return true;
}

void stop_trace() {
    trace_enabled = false;
    set_tracing(false);
    ++trace_switches;
    *callback() = none_cell();
}

void switch_trace(bool on) {
    trace_enabled = on && trace_installed();
    // Inside an untraced body the switch takes effect when the body ends.
    if (tracing) set_tracing(trace_enabled);
    ++trace_switches;
}

namespace {

Cell event_word(uint32_t bit) {
    switch (bit) {
#define X(name, bit) \
    case event::name: return words::name;
        ZEM_TRACE_EVENTS(X)
#undef X
        default: return words::expr;
    }
}

// An unset value reaches the callback as none, unless the callback's
// argument i takes unset! (the tracer's does, to show an unset result).
Cell given(const Cell& fn, const Cell& v, uint32_t i) {
    if (v.type() != TYPE_UNSET) return v;
    CallShape shape = shape_of(&fn);
    return i < shape.normal() && typeset::has_q(&shape.arg(i), TYPE_UNSET) ? v : none_cell();
}

}  // namespace

void fire_event(uint32_t bit, const Cell* code, int32_t pos, const Cell* value, const Cell* reference) {
    Cell fn = *callback();
    if (!tracing || !(event_mask & bit) || fn.type() != TYPE_FUNCTION) return;
    // The library's own steps are not shown; the trace's start and end are.
    if (trace_hidden && bit != event::init && bit != event::end) return;
    uint32_t base_index = stack::index_of(stack::arguments);
    uint32_t size = stack::index_of(stack::top);
    Cell args[6];
    args[0] = event_word(bit);
    constexpr typesets::Mask CODE = typesets::of({TYPE_BLOCK, TYPE_PAREN}) | ANY_PATH;
    args[1] = code && in(CODE, code->type()) ? *code : none_cell();
    // The offset counts from the code's own index; a position outside it is -1.
    int32_t offset = pos - static_cast<int32_t>(args[1].head());
    bool inside = args[1].type() != TYPE_NONE && pos >= 0 && offset >= 0 &&
                  offset <= static_cast<int32_t>(tail_of(&args[1]) - args[1].head());
    args[2] = int_cell(inside ? offset : -1);
    // The events of a call or an assignment carry the value concerned (the
    // function, the result, the value assigned) and, as `ref`, the name.
    bool named = bit == event::prolog || bit == event::epilog || bit == event::return_ || bit == event::set ||
                 bit == event::call;
    const Cell* shown = named ? value : reference;
    args[3] = shown ? given(fn, *shown, 3) : none_cell();
    args[4] = named && reference ? given(fn, *reference, 4) : none_cell();
    args[5] = Cell{TYPE_PAIR, 0, base_index, size};
    // The callback's own code is not traced. Tracing comes back as it was
    // (on, in a [trace] body even after `trace false`), unless the callback
    // switched it.
    struct InCallback {
        bool saved = in_trace_callback;
        uint32_t switches = trace_switches;
        InCallback() {
            in_trace_callback = true;
            set_tracing(false);
        }
        ~InCallback() {
            in_trace_callback = saved;
            set_tracing(switches == trace_switches || trace_enabled);
        }
    } scope;
    Cell result;
    call_with(&fn, &words::interp_callback, args, 6, &result);
}

void trace_error(const Cell* error) {
    // An error raised while an error is being reported (the event finds the
    // stacks full, say) is not reported in turn: that would never end.
    static bool reporting = false;
    if (!tracing || reporting) return;
    struct Reporting {
        Reporting() { reporting = true; }
        ~Reporting() { reporting = false; }
    } scope;
    uint32_t saved = sys::record.thrown;
    sys::record.thrown = 0;
    fire_event(event::error, &position, static_cast<int32_t>(position.head()), nullptr, error);
    sys::record.thrown = saved;
}

bool error_watched(const Cell* error) {
    trace_error(error);
    return trace_installed();
}

}  // namespace interpreter
