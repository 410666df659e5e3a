// The error object: its fields, and building an error! from a catalogue id.
#include "model/error_object.h"

#include "model/block_storage.h"
#include "model/context.h"
#include "model/stack.h"
#include "model/symbol.h"
#include "model/word_storage.h"
#include "runtime/typesets.h"

namespace error {

const char* const field_names[FIELD_COUNT] = {"code", "type", "id",   "arg1",  "arg2",
                                              "arg3", "near", "where", "stack", "files"};

namespace {

uint32_t field_symbols[FIELD_COUNT];

// What every error is made from, in a block of the root block: a blank
// error (its ten fields none), whose context a new error copies, then the
// category words and the id words of the errors made so far (none until
// then), in catalogue order.
uint32_t stock_index = 0;
constexpr uint32_t STOCK_CATEGORIES = 1;
constexpr uint32_t STOCK_IDS = STOCK_CATEGORIES + errors::CATEGORY_COUNT;
constexpr uint32_t STOCK_CELLS = STOCK_IDS + errors::ID_COUNT;

Cell* stock() {
    const Cell* kept = reinterpret_cast<Cell*>(series_of(&memory::root_block)->offset_addr()) + stock_index;
    return reinterpret_cast<Cell*>(series_of(kept)->offset_addr());
}

// A fresh error context made word by word.
Cell made_blank() {
    Node ctx = context::create(FIELD_COUNT, false, true, 0, context::KIND_OBJECT);
    for (uint32_t f = 0; f < FIELD_COUNT; ++f) {
        Cell w{TYPE_WORD, 0, field_symbols[f], static_cast<uint32_t>(-1)};
        context::add_word(ctx, &w);
    }
    Cell none = none_cell();
    for (uint32_t f = 0; f < FIELD_COUNT; ++f) context::store(ctx, f, none);
    Cell e{TYPE_ERROR, ctx, 0, 0};
    *context::self_of(ctx) = e;
    return e;
}

// The number of global words when each unbound stock word was made: the
// word is made again once the global context has more.
uint32_t globals_seen[STOCK_CELLS];

// The word of the spelling bound to the global context, made again.
[[gnu::noinline]] Cell made_stock_word(uint32_t at, const char* text) {
    uint32_t globals = context::word_count(context::global);
    Cell made = global_word(text);
    *(stock() + at) = made;
    globals_seen[at] = globals;
    return made;
}

// The word of the spelling (text() gives it) bound to the global context,
// kept in the stock.
template <typename Text>
Cell stock_word(const Cell* kept, uint32_t at, Text text) {
    const Cell* w = kept + at;
    if (w->type() == TYPE_WORD && (static_cast<int32_t>(w->data3) >= 0 ||
                                   globals_seen[at] == context::word_count(context::global)))
        return *w;
    return made_stock_word(at, text());
}

// A fresh error object: a context borrowing the word table of the stock's
// blank error (a copy of its own is made when its words change), its ten
// values copied from `values`.
Cell made_blank(const Cell* values) {
    Node ctx = context::borrow(stock()->ctx(), values);
    Cell e{TYPE_ERROR, ctx, 0, 0};
    *context::self_of(ctx) = e;
    return e;
}

}  // namespace

Cell global_word(const char* text) {
    Cell w;
    return *word::make_bound(&w, symbol::make(text), context::global);
}

void init_fields() {
    for (uint32_t f = 0; f < FIELD_COUNT; ++f) field_symbols[f] = symbol::make(field_names[f]);
    Cell none = none_cell();
    block::rs_append(&memory::root_block, &none);
    stock_index = block::rs_length_q(&memory::root_block) - 1;
    Cell b;
    block::make_at(&b, STOCK_CELLS);
    Cell* root = reinterpret_cast<Cell*>(series_of(&memory::root_block)->offset_addr());
    root[stock_index] = b;
    for (uint32_t i = 0; i < STOCK_CELLS; ++i) {
        Cell kept = reinterpret_cast<Cell*>(series_of(&memory::root_block)->offset_addr())[stock_index];
        block::rs_append(&kept, &none);
    }
    Cell blank = made_blank();
    *stock() = blank;
}

const Cell* field(const Cell* error, Field f) { return context::value_at(error->ctx(), f); }

// ---- Making --------------------------------------------------------------------------------

Cell blank() {
    Cell values[FIELD_COUNT];
    for (Cell& v : values) v = none_cell();
    return made_blank(values);
}


namespace {

// The fields an error's id gives it (code, type, id) and `near`, the
// current code position (none outside a block or paren), in `values`.
void id_values(ErrorId id, Cell* values) {
    values[TYPE] =
        stock_word(stock(), STOCK_CATEGORIES + id.category, [&] { return errors::category_word(id.category); });
    int32_t at = errors::index_of(id);
    values[ID] = at < 0 ? global_word(errors::id_word(id))
                        : stock_word(stock(), STOCK_IDS + static_cast<uint32_t>(at), [&] { return errors::id_word(id); });
    values[CODE] = int_cell(static_cast<int32_t>(id.category * 100 + id.position));
    Cell near = stack::position;
    values[NEAR] = near.type() == TYPE_BLOCK || near.type() == TYPE_PAREN ? near : none_cell();
}

}  // namespace

void fill_ids(Cell* e, ErrorId id) {
    Cell values[FIELD_COUNT];
    id_values(id, values);
    for (Field f : {CODE, TYPE, ID, NEAR}) set_field(e, f, &values[f]);
}

Cell* create(ErrorId id, const Cell* arg1, const Cell* arg2, const Cell* arg3, Cell* out) {
    // The values first (making a word may allocate), then the object,
    // which takes them at once.
    Cell values[FIELD_COUNT];
    id_values(id, values);
    values[ARG1] = arg1 ? *arg1 : none_cell();
    values[ARG2] = arg2 ? *arg2 : none_cell();
    values[ARG3] = arg3 ? *arg3 : none_cell();
    for (Field f : {WHERE, STACK, FILES}) values[f] = none_cell();
    *out = made_blank(values);
    return out;
}

bool id_of(const Cell* error, ErrorId* out) {
    const Cell* t = field(error, TYPE);
    const Cell* i = field(error, ID);
    if (!in(ALL_WORD, t->type()) || !in(ALL_WORD, i->type())) return false;
    uint32_t category, position;
    if (!errors::find_category(t->symbol(), &category)) return false;
    if (!errors::find_id(category, field(error, ID)->symbol(), &position)) return false;
    *out = ErrorId{category, position};
    return true;
}

void set_where(Cell* error, const Cell* word) {
    context::Place where = context::place(error->ctx(), WHERE);
    if (where.cell()->type() == TYPE_NONE) context::store(where, *word);
}

void ready_fields(Cell* error, const Cell* caller) {
    const Node ctx = error->ctx();
    const context::Place where = context::place(ctx, WHERE), stack = context::place(ctx, STACK);
    if (where.cell()->type() == TYPE_NONE) context::store(where, *caller);
    if (stack.cell()->type() == TYPE_BLOCK) return;
    const auto depth = static_cast<int32_t>(stack::ctop - stack::cbottom);
    if (errors::trace_depth <= 0) {
        context::store(stack, int_cell(depth));
        return;
    }
    Cell b;
    stack::make_trace_block(errors::trace_depth, depth, &b);
    set_field(error, STACK, &b);
}

void capture_stack(Cell* error) {
    Cell s = *field(error, STACK);
    if (s.type() != TYPE_INTEGER) return;
    int32_t level = errors::trace_depth > 0 ? errors::trace_depth : 1;
    Cell b;
    stack::make_trace_block(level, s.int_value(), &b);
    set_field(error, STACK, &b);
}

}  // namespace error
