// The storage layer of blocks: making block values and the rs_ operations.
#include "model/block_storage.h"

#include "model/stack.h"
#include "runtime/memory.h"

namespace block {

namespace {

// A negative size asks for one cell (-5 gives 1); any other size passes through unchanged, so 0
// gives 0.
uint32_t cells_of(int32_t size) { return size < 0 ? 1u : static_cast<uint32_t>(size); }

// The slot becomes unset! with head 0 and gets its node before it is typed
// block!, so that a collection during the allocation never sees a half-made
// block.
Cell* make_with(Cell* slot, bool fixed, uint32_t cells) {
    set_header(slot, TYPE_UNSET);
    slot->data1 = 0;
    slot->data2 = 0;
    // A fixed block takes memory::alloc_fixed_series; any other takes plain cells from
    // memory::alloc_cells.
    Node node = fixed ? memory::alloc_fixed_series(cells, 16, 0) : memory::alloc_cells(cells);
    slot->data2 = node;
    set_type(slot, TYPE_BLOCK);
    return slot;
}

// With a null parent every new block lands in the same root slot, replacing the block that slot
// held.
Cell* new_slot(Cell* parent) { return parent ? alloc_tail(parent) : &memory::root_block; }

}  // namespace

Cell* make_fixed_in(Cell* parent, int32_t size) { return make_with(new_slot(parent), true, cells_of(size)); }

Cell* make_in(Cell* parent, int32_t size) { return make_with(new_slot(parent), false, cells_of(size)); }

Cell* make_at(Cell* cell, uint32_t size) { return make_with(cell, false, size); }

Cell* push(const Cell* block) { return stack::push(block); }

// ---- Cursor and addresses -------------------------------------------------------------

Cell* rs_head(const Cell* block) { return reinterpret_cast<Cell*>(series_of(block)->offset_addr()) + block->head(); }

Cell* rs_clamp_head(Cell* block) {
    uint32_t n = series_of(block)->count();
    // The clamp is written back into the value: with head 7 and count 4, head becomes 4 and the
    // tail address is answered.
    if (block->head() > n) block->data1 = n;
    return reinterpret_cast<Cell*>(series_of(block)->offset_addr()) + block->head();
}

Cell* rs_tail(const Cell* block) { return reinterpret_cast<Cell*>(series_of(block)->tail_addr()); }

uint32_t rs_length_q(const Cell* block) {
    uint32_t n = series_of(block)->count();
    // The guard keeps the unsigned subtraction from wrapping; head 7 with count 4 answers 0.
    return block->head() < n ? n - block->head() : 0;
}

int32_t rs_length_signed(const Cell* block) {
    return static_cast<int32_t>(series_of(block)->count()) - static_cast<int32_t>(block->head());
}

bool rs_next(Cell* block) {
    uint32_t n = series_of(block)->count();
    // The index stops at the tail; with n 3 and head 2, head becomes 3 and true is answered.
    if (block->head() + 1 <= n) block->data1 += 1;
    return block->head() >= n;
}

bool rs_tail_q(const Cell* block) { return block->head() == series_of(block)->count(); }

Cell* rs_abs_at(const Cell* block, uint32_t index) {
    return reinterpret_cast<Cell*>(series_of(block)->offset_addr()) + index;
}

void rs_clear(const Cell* block, uint32_t index) {
    SeriesBuffer* s = series_of(block);
    memory::cells_changed(s);
    // The tail is a byte position, so index 3 cuts to offset plus three cell sizes.
    s->tail = s->offset + index * static_cast<uint32_t>(sizeof(Cell));
}

void rs_remove_last(Cell* block) {
    SeriesBuffer* s = series_of(block);
    if (s->tail == s->offset) return;
    s->tail -= sizeof(Cell);
    // Another value's shrink may leave this head past the new count, so it is pulled back.
    if (block->head() > s->count()) block->data1 = s->count();
}

Cell* rs_append(Cell* block, const Cell* value) {
    // The value is copied first because growing the buffer in alloc_tail may move it, and `value`
    // may point into this same block.
    Cell v = *value;
    return copy_cell(&v, alloc_tail(block));
}

}  // namespace block
