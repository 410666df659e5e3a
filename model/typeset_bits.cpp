// The bits of typesets and their making from function specs.
#include "model/typeset_bits.h"

#include "model/block_storage.h"
#include "model/context.h"
#include "model/datatype_registry.h"
#include "model/errors.h"

namespace typeset {

// Starts all zero, so until start-up sets it a word-valued entry adds no bits.
Cell word_value{};

// ---- Bits --------------------------------------------------------------------------

void clear(Cell* ts) { ts->data1 = ts->data2 = ts->data3 = 0; }

uint32_t count(const Cell* ts) {
    uint32_t n = 0;
    // Only registered type ids 1..top_id are counted; has_q answers false for ids of 96 and above.
    for (uint32_t t = 1; t <= datatype::top_id; ++t) n += has_q(ts, t);
    return n;
}

Cell* make_at(Cell* slot) {
    // The header is written whole, so any flags the slot held are gone.
    slot->header = TYPE_TYPESET;
    clear(slot);
    return slot;
}

Cell default_set() {
    Cell ts;
    make_at(&ts);
    // All 96 bits set, then the unset! bit is cleared by the same byte and mask rule that has_q
    // uses.
    ts.data1 = ts.data2 = ts.data3 = 0xFFFFFFFF;
    bytes(&ts)[TYPE_UNSET >> 3] &= static_cast<uint8_t>(~(0x80u >> (TYPE_UNSET & 7)));
    return ts;
}

namespace {

void or_in(Cell* ts, const Cell* other) {
    ts->data1 |= other->data1;
    ts->data2 |= other->data2;
    ts->data3 |= other->data3;
}

// The value of a word, which must be set.
const Cell* value_of_word(const Cell* word) {
    // An unset word raises no-value naming the word, never an empty typeset.
    const Cell* v = context::get(word);
    if (v->type() == TYPE_UNSET) fire(err::NO_VALUE, word);
    return v;
}

}  // namespace

// ---- Making ---------------------------------------------------------------------------

Cell* make_in(Cell* block, uint32_t bits1, uint32_t bits2, uint32_t bits3) {
    // The new typeset is made directly in the block's new tail slot, then filled with the given
    // words.
    Cell* ts = make_at(alloc_tail(block));
    ts->data1 = bits1;
    ts->data2 = bits2;
    ts->data3 = bits3;
    return ts;
}

Cell* make_default(Cell* block) {
    Cell ts = default_set();
    return copy_cell(&ts, alloc_tail(block));
}

// The set is built in a local cell and appended only at the end, so an error in the middle adds
// nothing to the block.
Cell* make_from_spec(Cell* block, const Cell* types) {
    Cell ts;
    make_at(&ts);
    uint32_t n = block::rs_length_q(types);
    for (uint32_t i = 0; i < n; ++i) {
        const Cell* value = block::rs_head(types) + i;
        // A word is replaced by its value once; a word whose value is again a word adds
        // word_value, and block entries add nothing.
        if (value->type() == TYPE_WORD) value = value_of_word(value);
        switch (value->type()) {
            case TYPE_DATATYPE: set_bit(&ts, value->data1); break;
            case TYPE_TYPESET: or_in(&ts, value); break;
            case TYPE_WORD: add(&ts, &word_value); break;
            case TYPE_BLOCK: break;
            default: fire(err::INVALID_TYPE_SPEC, value);
        }
    }
    return copy_cell(&ts, alloc_tail(block));
}

void add(Cell* ts, const Cell* value) {
    // Unlike make_from_spec, a word whose value is a word, or a block, raises invalid-arg here.
    if (value->type() == TYPE_WORD) value = value_of_word(value);
    switch (value->type()) {
        case TYPE_DATATYPE: set_bit(ts, value->data1); break;
        case TYPE_TYPESET: or_in(ts, value); break;
        default: fire(err::INVALID_ARG, value);
    }
}

}  // namespace typeset
