// The callables' cells: the more block, the shared empty body, the locals
// of a call and the routine table.
#include "model/callable_cells.h"

#include <vector>

#include "model/block_storage.h"
#include "runtime/memory.h"

namespace function {

// Keeps the shared empty body and the routine table. spec_of makes a block cell at head 0 over a
// callable's spec node. Routine bodies live in a vector whose slot is the entry id minus one:
// register_body fills it, and body_of and word_of answer null for an id outside it or never
// registered.
Cell empty_body{};

void make_empty_body() { empty_body = *block::make_in(&memory::root_block, 1); }

Cell spec_of(const Cell* callable) { return Cell{TYPE_BLOCK, 0, callable->data2, 0}; }

}  // namespace function

namespace routine {

namespace {

struct Registered {
    Body body = nullptr;
    const char* word = nullptr;
};

std::vector<Registered>& table() {
    static std::vector<Registered> bodies;
    return bodies;
}

const Registered* registered(int64_t entry) {
    // Entry 3 reads slot 2; 0, negatives and ids past the size answer null.
    return entry >= 1 && static_cast<size_t>(entry) <= table().size() ? &table()[static_cast<size_t>(entry) - 1]
                                                                       : nullptr;
}

}  // namespace

void register_body(int32_t entry, Body body, const char* word) {
    if (entry < 1) return;
    // Slots that are skipped stay null: registering entry 5 in an empty table leaves 1-4 empty.
    if (table().size() < static_cast<size_t>(entry)) table().resize(static_cast<size_t>(entry));
    table()[static_cast<size_t>(entry) - 1] = Registered{body, word};
}

Body body_of(int32_t entry) {
    const Registered* r = registered(entry);
    return r ? r->body : nullptr;
}

const char* word_of(uint32_t entry) {
    const Registered* r = registered(entry);
    return r ? r->word : nullptr;
}

}  // namespace routine
