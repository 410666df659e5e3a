// hash!: a block indexed by a hash table: its makers, mold, copy, sort and
// trim, and the table upkeep that the block and series actions call.
#include "datatypes/hash.h"

#include <cmath>

#include "datatypes/block.h"
#include "datatypes/datatype.h"
#include "datatypes/integer.h"
#include "datatypes/series.h"
#include "datatypes/string.h"
#include "model/cycles.h"
#include "model/errors.h"
#include "runtime/hashtable.h"

namespace hash {

// ---- Tables and upkeep ------------------------------------------------------------

Cell* make_table_at(Cell* slot, uint32_t size) {
    // The table is built over the block from index 0, whatever the slot's head was, and the hash!
    // keeps head 0.
    Cell blk = *slot;
    blk.data1 = 0;
    // A zero size becomes 1, so the table always has room for one key.
    Node table = hashtable::init(size ? size : 1, &blk, hashtable::KIND_HASH, 1);
    *slot = Cell{TYPE_HASH, 0, blk.node(), table};
    return slot;
}

void rebuild(const Cell* value) {
    Node table = table_of(value);
    if (!table) return;
    // Resizing to the current cell count makes the table index every cell again.
    hashtable::resize(table, series_of(value)->count());
}

void inserted(const Cell* value, uint32_t at, uint32_t count) {
    Node table = table_of(value);
    if (!table || count == 0) return;
    // The count before the insert, since the series already holds the new cells.
    uint32_t old_length = series_of(value)->count() - count;
    // Only cells that sat after `at` need moving: e.g. 10 cells with 3 inserted at 4 shift 6
    // stored positions up by 3. A nonzero answer from refresh falls back to a full rebuild, which
    // also indexes the new cells.
    if (at < old_length && hashtable::refresh(table, static_cast<int32_t>(count), at, old_length - at, true) != 0) {
        rebuild(value);
        return;
    }
    // Each new cell is put at its absolute position at + i.
    for (uint32_t i = 0; i < count; ++i) {
        int32_t status = 0;
        hashtable::put(table, block::rs_abs_at(value, at + i), &status);
        if (status == 2) return;  // rebuilt whole, the rest included
    }
}

void removed(const Cell* value, uint32_t at, uint32_t count, uint32_t old_length) {
    Node table = table_of(value);
    if (!table || count == 0) return;
    // The old_length - at - count cells that followed the cut range shift down by count: e.g. 10
    // cells with 2 cut at 3 shift the 5 positions from 5. A nonzero answer rebuilds the whole
    // table.
    if (hashtable::refresh(table, -static_cast<int32_t>(count), at + count, old_length - at - count, true) != 0)
        rebuild(value);
}

void forget(const Cell* value, uint32_t at, uint32_t count) {
    Node table = table_of(value);
    // Entries go before the cells do, so the table never holds positions of cells that are gone.
    if (table && count) hashtable::remove_range(table, at, count);
}

void reindex(const Cell* value, uint32_t at, uint32_t count) {
    Node table = table_of(value);
    if (!table) return;
    for (uint32_t i = 0; i < count; ++i) {
        // Each cell's entry is taken out and put again at the same position; status 2 means the
        // table was rebuilt whole and already holds the rest.
        hashtable::delete_cell(table, block::rs_abs_at(value, at + i));
        int32_t status = 0;
        hashtable::put(table, block::rs_abs_at(value, at + i), &status);
        if (status == 2) return;
    }
}

// ---- Making ------------------------------------------------------------------------------

Cell* make(Cell* proto, Cell* spec, uint32_t type) {
    switch (spec->type()) {
        case TYPE_INTEGER:
        case TYPE_FLOAT: {
            // A float is checked as an integer as well; a size of 0 or below gives room for 1.
            int32_t n = integer::checked(spec);
            uint32_t size = n > 0 ? static_cast<uint32_t>(n) : 1u;
            block::make_at(proto, size);
            return make_table_at(proto, size);
        }
        // Copying a hash! gives the result its own table.
        case TYPE_HASH: return copy(spec, proto, nullptr, false, nullptr);
        case TYPE_BLOCK: {
            // The spec is copied from its head, then made a plain block so make_table_at can index
            // it; the table is sized by the copied count.
            Cell src = *spec;
            series::copy(&src, proto, nullptr, false, nullptr);
            set_header(proto, TYPE_BLOCK);
            return make_table_at(proto, series_of(proto)->count());
        }
        // Any other spec type is converted through to.
        default: return to(proto, spec, type);
    }
}

Cell* to(Cell* proto, Cell* spec, uint32_t) {
    if (spec->type() == TYPE_HASH) return copy(spec, proto, nullptr, false, nullptr);
    // The spec is first made a block, then indexed by a new table.
    block::to(proto, spec, TYPE_BLOCK);
    return make_table_at(proto, series_of(proto)->count());
}

// ---- Actions ---------------------------------------------------------------------------------

int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* part, int32_t limit,
             int32_t indent) {
    // A hash! met again inside itself shows as the cycle marker alone.
    if (cycles::detect_q(value, buffer, &limit, true)) return limit;
    if (!only) {
        string::concatenate_literal(buffer, "make hash! ");
        // 11 is the length of "make hash! ", so the limit stays in step with what was appended.
        limit -= 11;
    }
    return block::mold(value, buffer, only, all, flat, part, limit, indent);
}

Cell* copy(Cell* value, Cell* result, Cell* part, bool deep, Cell* types) {
    Cell src = *value;
    // Only a shallow, untyped copy of the whole block from head 0 keeps every cell at its old
    // position, so the source's table can be copied as is; any other copy gets a fresh table over
    // the result.
    bool same_positions = src.head() == 0 && !part && !deep && !types && src.data3;
    block::copy(&src, result, part, deep, types);
    Cell out = *result;
    Node table = same_positions ? hashtable::copy(src.data3, out.node())
                                : hashtable::init(series_of(&out)->count() ? series_of(&out)->count() : 1, &out,
                                                  hashtable::KIND_HASH, 1);
    *result = Cell{TYPE_HASH | (out.header & FLAG_NEW_LINE), 0, out.node(), table};
    return result;
}

Cell* sort(Cell* series, bool case_, Cell* skip, Cell* comparator, Cell* part, bool all, bool reverse,
           bool stable) {
    block::sort(series, case_, skip, comparator, part, all, reverse, stable);
    // Sorting moves cells in ways the position updates do not follow, so the table is built again.
    rebuild(series);
    return series;
}

Cell* trim(Cell* series, bool head, bool tail, bool auto_, bool lines, bool all, Cell* with) {
    // Trimming can drop cells anywhere in the block, so the whole table is built again.
    block::trim(series, head, tail, auto_, lines, all, with);
    rebuild(series);
    return series;
}

}  // namespace hash

// ---- Registration --------------------------------------------------------------

template <>
void datatype::init_type<TYPE_HASH>() {
    register_type<TYPE_HASH, "o-ioioi-i --------------- iiiiioiiiiiiiiiiiiiioiiiiio ---i-------">(
        own<slot::make>(hash::make), own<slot::to>(hash::to), own<slot::mold>(hash::mold),
        own<slot::copy>(hash::copy), own<slot::sort>(hash::sort), own<slot::trim>(hash::trim));
}
