// native!: built-in functions of the natives table as values: making them
// from a spec and an index, reflection, form, mold and comparison (shared
// with action! and op!).
#include "datatypes/native.h"

#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "datatypes/block.h"
#include "model/context.h"
#include "datatypes/datatype.h"
#include "datatypes/function.h"
#include "datatypes/routine.h"
#include "model/routine_table.h"
#include "datatypes/string.h"
#include "datatypes/typeset.h"
#include "model/actions.h"
#include "model/errors.h"
#include "evaluator/interpreter.h"
#include "model/native_table.h"
#include "model/stack.h"
#include "model/symbol.h"
#include "model/words.h"

namespace native {

// Counts the spec's arguments and checks whether there are exactly two. A word counts and opens
// the plain run. A lit-word or get-word counts only after a plain word; before one it refuses. A
// set-word, or a /local or /extern refinement, ends the scan with the count so far; any other
// refinement refuses. Other cells, such as doc strings and type blocks, are skipped. For example,
// [a b] and [a [integer!] b /local t] give true, ['a b] gives false, and [a b /only] gives false.
bool two_argument_spec_q(const Cell* spec) {
    SeriesBuffer* s = series_of(spec);
    auto* cells = reinterpret_cast<Cell*>(s->offset_addr());
    uint32_t n = s->count();
    uint32_t local = symbol::resolve(words::local.symbol());
    uint32_t ext = symbol::resolve(words::ref::extern_.symbol());
    uint32_t count = 0;
    bool plain = false;
    for (uint32_t i = 0; i < n; ++i) {
        const Cell& c = cells[i];
        switch (c.type()) {
            case TYPE_WORD: ++count; plain = true; break;
            case TYPE_LIT_WORD:
            case TYPE_GET_WORD:
                if (!plain) return false;
                ++count;
                break;
            case TYPE_REFINEMENT: {
                uint32_t sym = symbol::resolve(c.symbol());
                if (sym != local && sym != ext) return false;
                return count == 2;
            }
            case TYPE_SET_WORD: return count == 2;
            default: break;
        }
    }
    return count == 2;
}

namespace {

// Answers the limit reduced by the text's byte length; for example, "?native?" takes 8.
int32_t append_text(Cell* buffer, const char* text, int32_t limit) {
    string::concatenate_literal(buffer, text);
    return limit - static_cast<int32_t>(std::strlen(text));
}

[[noreturn]] void bad_make_arg(Cell* proto, Cell* spec) {
    Cell p = *proto, s = *spec;
    fire(err::BAD_MAKE_ARG, &p, &s);
}

// The own call shape of every entry made so far (its cells), by key_of.
std::unordered_map<uint32_t, std::vector<Cell>>& own_caches() {
    // A function-local static, so the map exists from its first use whatever the order of
    // initialisation.
    static std::unordered_map<uint32_t, std::vector<Cell>> caches;
    return caches;
}

// Whether the library is loaded: until then the arguments last made for an
// entry are its own (the library's `make` replaces the start-up's bare one).
bool library_complete = false;

// The keys of the entries that fit no spec.
std::unordered_set<uint32_t>& sealed() {
    static std::unordered_set<uint32_t> keys;
    return keys;
}

// Gives natives, actions and routines separate key ranges. Natives keep their index, actions start
// after TABLE_SLOTS, and routines start after TABLE_SLOTS plus ACTION_COUNT. For example, action 3
// has key TABLE_SLOTS + 3, so it never meets native 3.
uint32_t key_of(uint32_t type, uint32_t entry) {
    switch (type) {
        case TYPE_ACTION: return natives::TABLE_SLOTS + entry;
        case TYPE_ROUTINE: return natives::TABLE_SLOTS + actions::ACTION_COUNT + entry;
        default: return entry;
    }
}

// Copies the cache block's cells from its head into a vector that no longer depends on that block.
std::vector<Cell> entries_of(const Cell* cache) {
    uint32_t n = block::rs_length_q(cache);
    return std::vector<Cell>(block::rs_head(cache), block::rs_head(cache) + n);
}

}  // namespace

// A sealed key refuses at once. Otherwise the call shape is always built from the spec. The first
// block made for a key becomes its own. Until seal_entries runs, each later block replaces it.
// After that, a block must have the same cell count as the own list and pass shape_fits, with the
// new list first and the own list second. `cache` is written only when true is answered.
bool entry_cache(uint32_t type, uint32_t entry, const Cell* spec, Cell* cache) {
    if (sealed().count(key_of(type, entry))) return false;
    Cell made = interpreter::argument_cache(spec);
    std::vector<Cell> list = entries_of(&made);
    auto& caches = own_caches();
    auto own = caches.find(key_of(type, entry));
    if (own == caches.end()) {
        caches.emplace(key_of(type, entry), std::move(list));
    } else if (!library_complete) {
        own->second = std::move(list);
    } else {
        if (own->second.size() != list.size() || !interpreter::shape_fits(list.data(), own->second.data()))
            return false;
    }
    *cache = made;
    return true;
}

bool own_spec_q(uint32_t type, uint32_t entry) { return own_caches().count(key_of(type, entry)) != 0; }

// library_complete is set first, so any make from here on is checked against the own list. Only
// entries that exist now and have no own list are sealed. Entries that appear later are not in
// these loops, so their first make still stores their own list.
void seal_entries() {
    library_complete = true;
    auto seal = [](uint32_t type, uint32_t entry) {
        if (!own_caches().count(key_of(type, entry))) sealed().insert(key_of(type, entry));
    };
    for (uint32_t i = 1; i <= natives::TABLE_SLOTS; ++i)
        if (natives::entry(i)) seal(TYPE_NATIVE, i);
    for (uint32_t i = 1; i <= actions::ACTION_COUNT; ++i)
        if (actions::entry(i)) seal(TYPE_ACTION, i);
    for (uint32_t i = 1; i <= routines::MAX_INDEX; ++i)
        if (routine::body_of(static_cast<int32_t>(i))) seal(TYPE_ROUTINE, i);
}

// The argument must be a block of exactly two cells: a spec block and an integer index. For
// example, make native! [[a b] 5] needs native slot 5 to hold an entry, and make action! [[a] 3]
// needs action slot 3 to hold one.
Cell* make(Cell* proto, Cell* spec, uint32_t type) {
    Cell arg = *spec;
    if (arg.type() != TYPE_BLOCK || block::rs_length_q(&arg) != 2) bad_make_arg(proto, spec);
    Cell spec_block = block::rs_clamp_head(&arg)[0];
    Cell index = block::rs_clamp_head(&arg)[1];
    if (spec_block.type() != TYPE_BLOCK || index.type() != TYPE_INTEGER) bad_make_arg(proto, spec);
    int32_t i = index.int_value();
    uint32_t id;
    if (type == TYPE_ACTION) {
        // Only an action slot that has an entry point makes a value.
        if (i < 1 || i > static_cast<int32_t>(actions::ACTION_COUNT) || !actions::entry(static_cast<uint32_t>(i)))
            bad_make_arg(proto, spec);
        // Action ids are offset by ACTION_ENTRY_BASE, so data1 alone tells an action's id from a
        // native's index; reflect and compare read it that way.
        id = ACTION_ENTRY_BASE + static_cast<uint32_t>(i);
    } else {
        // An index of the table that holds no native is refused instead of
        // making a value that would call nothing.
        if (i < 1 || i > static_cast<int32_t>(natives::TABLE_SLOTS) || !natives::entry(static_cast<uint32_t>(i)))
            bad_make_arg(proto, spec);
        id = static_cast<uint32_t>(i);
    }
    // The cache is made now, from the argument block as it is: that block
    // changed later cannot change how calls are laid out.
    Cell cache;
    // The key uses the index i and the type, not the offset id. A refusal here comes before the
    // context and the extra cells are made.
    if (!entry_cache(type, static_cast<uint32_t>(i), &spec_block, &cache)) bad_make_arg(proto, spec);
    Node ctx = context::make(&spec_block, true, false, context::KIND_FUNCTION);
    // The extra buffer holds the function context and the call-shape cache at MORE_CONTEXT and
    // MORE_CACHE. Its tail is set to MORE_CELLS cells so that its count covers both.
    Node more = memory::alloc_cells(MORE_CELLS);
    SeriesBuffer* m = memory::buffer(more);
    auto* cells = reinterpret_cast<Cell*>(m->offset_addr());
    cells[MORE_CONTEXT] = *context::cell_of(ctx);
    cells[MORE_CACHE] = cache;
    m->tail = m->offset + MORE_CELLS * static_cast<uint32_t>(sizeof(Cell));
    // The cell holds the type header, the id in data1, the spec's node in data2 and the extra
    // buffer in data3. It is then copied into proto.
    Cell r{type, id, spec_block.node(), more};
    return copy_cell(&r, proto);
}

// spec answers a block cell over the value's own spec node (data2). body answers the body block
// for function and routine sources. For other sources it answers the index given to make: action
// ids have ACTION_ENTRY_BASE taken off, so make action! [[a] 3] reflects body as 3. A field that
// is not a word, or any other word, fires NOT_DONE.
Cell* reflect(Cell* value, Cell* field) {
    Cell v = *value;
    uint32_t s = field->type() == TYPE_WORD ? symbol::resolve(field->symbol()) : 0;
    if (s == symbol::resolve(words::sym::spec)) {
        Cell r{TYPE_BLOCK, 0, v.data2, 0};
        return copy_cell(&r, value);
    }
    if (s == symbol::resolve(words::sym::body)) {
        uint32_t src = source_type(&v);
        if (src == TYPE_FUNCTION || src == TYPE_ROUTINE) {
            Cell r = *function::more(&v, function::MORE_BODY);
            return copy_cell(&r, value);
        }
        int32_t index = static_cast<int32_t>(action_q(&v) ? v.data1 - ACTION_ENTRY_BASE : v.data1);
        Cell r{TYPE_INTEGER, 0, static_cast<uint32_t>(index), 0};
        return copy_cell(&r, value);
    }
    fire(err::NOT_DONE);
}

// Every value forms as the same text, "?native?", whatever its spec or index.
int32_t form(Cell*, Cell* buffer, Cell*, int32_t limit) { return append_text(buffer, "?native?", limit); }

// Writes "make action! [" for action! and "make native! [" for anything else, then the spec molded
// by the block action, then the closing "]". The limit is threaded through all three.
int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* part, int32_t limit, int32_t indent) {
    Cell spec{TYPE_BLOCK, 0, value->data2, 0};
    limit = append_text(buffer, value->type() == TYPE_ACTION ? "make action! [" : "make native! [", limit);
    limit = actions::mold(&spec, buffer, only, all, flat, part, limit, indent);
    return append_text(buffer, "]", limit);
}

// Identity comparison on data1, the id set by make, so two values made for the same entry compare
// as the same.
int32_t compare(Cell* value1, Cell* value2, int32_t op) {
    return actions::compare_identity(value1, value2, value1->data1, value2->data1, op);
}

}  // namespace native

// ---- Registration --------------------------------------------------------------

template <>
void datatype::init_type<TYPE_NATIVE>() {
    // Clears the own lists, the seals and the loaded flag, so a fresh init starts back in the
    // library-loading phase.
    native::own_caches().clear();
    native::sealed().clear();
    native::library_complete = false;
    // Registers make, reflect, form, mold and compare as native!'s own slots.
    register_type<TYPE_NATIVE, "o-o-oo--o --------------- --------------------------- -----------">(
        own<slot::make>(native::make), own<slot::reflect>(native::reflect),
        own<slot::form>(native::form), own<slot::mold>(native::mold),
        own<slot::compare>(native::compare));
}
