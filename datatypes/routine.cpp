// routine!: functions whose body is C++ code: the routine table, making
// routine values, form, mold and comparison.
#include "datatypes/routine.h"

#include <cstring>

#include "datatypes/block.h"
#include "model/actions.h"
#include "model/context.h"
#include "datatypes/datatype.h"
#include "datatypes/function.h"
#include "datatypes/native.h"
#include "datatypes/string.h"
#include "model/errors.h"
#include "model/stack.h"

namespace routine {

namespace {

// The answer can go below zero when the text is longer than the budget; callers pass it on as
// their new limit.
int32_t append_text(Cell* buffer, const char* text, int32_t limit) {
    string::concatenate_literal(buffer, text);
    return limit - static_cast<int32_t>(std::strlen(text));
}

}  // namespace

// Builds the context and value with function::push, retypes the top cell as routine!, and counts
// its arguments. It then writes that retyped cell into the context's self slot so the context and
// the pushed value agree.
Node push(const Cell* spec, const Cell* body, int32_t entry, int32_t extra, bool flag) {
    Node ctx = function::push(spec, body, 0, entry, extra, 0);
    Cell* r = stack::top_cell();
    // The whole header is replaced, so any arity bits from function::push are lost and set_arity
    // below must run after this line.
    r->header = TYPE_ROUTINE | (flag ? FLAG_CELLS : 0);
    set_arity(r);
    *context::self_of(ctx) = *r;
    return ctx;
}

uint32_t arity(const Cell* r) { return (r->header & ARITY_MASK) >> ARITY_SHIFT; }

// Counts the word! cells of the buffer held in data2 and stores the count in the header's arity
// bits. Refinements and any other non-word cells are not counted, and a count too wide for the
// mask is cut by the mask.
void set_arity(Cell* r) {
    SeriesBuffer* s = memory::buffer(r->data2);
    auto* cells = reinterpret_cast<Cell*>(s->offset_addr());
    uint32_t n = 0;
    for (uint32_t i = 0; i < s->count(); ++i) n += cells[i].type() == TYPE_WORD;
    r->header = (r->header & ~ARITY_MASK) | ((n << ARITY_SHIFT) & ARITY_MASK);
}

// make routine! [arguments index]: a routine of the table entry `index`, the
// library's own form. Anything but a block is refused as the dispatch
// refuses a datatype without make: routine! has none for scripts.
Cell* make(Cell* proto, Cell* spec, uint32_t) {
    Cell arg = *spec;
    // A non-block spec raises expect-arg with the caller's word, routine! and the argument's word.
    if (arg.type() != TYPE_BLOCK) {
        Cell caller, dt, word;
        actions::caller_word(&caller);
        datatype::make_at(&dt, TYPE_ROUTINE);
        actions::call_argument_hook(0, &word);
        fire(err::EXPECT_ARG, &caller, &dt, &word);
    }
    // Every later shape error reports the prototype and the whole spec block as given.
    auto bad = [&]() {
        Cell p = *proto;
        fire(err::BAD_MAKE_ARG, &p, &arg);
    };
    // The block must hold exactly two values: a spec block and an integer that body_of accepts as
    // a table entry.
    if (block::rs_length_q(&arg) != 2) bad();
    Cell spec_block = block::rs_clamp_head(&arg)[0];
    Cell index = block::rs_clamp_head(&arg)[1];
    if (spec_block.type() != TYPE_BLOCK || index.type() != TYPE_INTEGER || !body_of(index.int_value())) bad();
    // A malformed spec raises here, before anything is pushed.
    function::check_spec(&spec_block);
    Cell cache;
    // The entry must also give a cache for this spec; without one the make fails as a bad
    // argument.
    if (!native::entry_cache(TYPE_ROUTINE, static_cast<uint32_t>(index.int_value()), &spec_block, &cache)) bad();
    // The routine is built on the stack, copied off and popped at once, so the cache is stored
    // into the copy after the pop.
    push(&spec_block, nullptr, index.int_value(), 0, false);
    Cell r = *stack::top_cell();
    stack::pop(1);
    *function::more(&r, function::MORE_CACHE) = cache;
    return copy_cell(&r, proto);
}

int32_t form(Cell*, Cell* buffer, Cell*, int32_t limit) { return append_text(buffer, "?routine?", limit); }

// Writes "routine ", then the spec, then the body. A block body follows the spec directly; any
// other body gets a space between it and the spec.
int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* part, int32_t limit, int32_t indent) {
    Cell v = *value;
    limit = append_text(buffer, "routine ", limit);
    Cell spec = function::spec_of(&v);
    limit = actions::mold(&spec, buffer, only, all, flat, part, limit, indent);
    Cell body = *function::more(&v, function::MORE_BODY);
    if (body.type() == TYPE_BLOCK) return actions::mold(&body, buffer, only, all, flat, part, limit, indent);
    limit = append_text(buffer, " ", limit);
    return actions::mold(&body, buffer, only, all, flat, part, limit, indent);
}

// Routines compare as any function does.
int32_t compare(Cell* value1, Cell* value2, int32_t op) { return function::compare(value1, value2, op); }

}  // namespace routine

// ---- Registration --------------------------------------------------------------

template <>
void datatype::init_type<TYPE_ROUTINE>() {
    register_type<TYPE_ROUTINE,
                  "o-i-oo--o --------------- --------------------------- -----------">(
        own<slot::make>(routine::make), own<slot::form>(routine::form),
        own<slot::mold>(routine::mold), own<slot::compare>(routine::compare));
}
