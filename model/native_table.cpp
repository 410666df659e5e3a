// The natives table: the entry point of every native by index. The
// evaluator and the value model call through it; natives/ fills it at
// start-up (register_entries), as the routine table is filled by the
// folders that define routines.
#include "model/native_table.h"

#include "runtime/sys.h"

namespace natives {

uint32_t next_index = 1;
NativeEntry* table = nullptr;

namespace {

constexpr const char* native_words[COUNT] = {
#define X(index, name, word) word,
    ZEM_NATIVES(X)
#undef X
};

// Index order is checked once: entry n of the X-macro has index n.
constexpr bool in_order() {
    uint32_t expected = 1;
#define X(index, name, word) \
    if (index != expected++) return false;
    ZEM_NATIVES(X)
#undef X
    return expected == COUNT + 1;
}
static_assert(in_order(), "the natives are listed in index order, 1 to 107");

}  // namespace

void open_table() {
    table = static_cast<NativeEntry*>(sys::allocate_zeroed(TABLE_SLOTS * sizeof(NativeEntry)));
    next_index = 1;
}

void register_entries(uint32_t count, const NativeEntry* list) {
    uint32_t i = 0;
    do {
        table[next_index - 1] = list[i];
        ++next_index;
    } while (++i < count);
}

const char* word_of(uint32_t index) { return index >= 1 && index <= COUNT ? native_words[index - 1] : nullptr; }

}  // namespace natives
