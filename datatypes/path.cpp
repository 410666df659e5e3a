// path!: a sequence of values that navigates data.
#include "datatypes/path.h"

#include "datatypes/block.h"
#include "datatypes/datatype.h"
#include "datatypes/string.h"
#include "datatypes/series.h"
#include "model/actions.h"
#include "model/cycles.h"
#include "model/errors.h"
#include "model/stack.h"
#include "runtime/typesets.h"

namespace path {

// Overwrites the header of the caller's own cell, not a copy, so value is retyped before it is
// pushed.
Cell* push_typed(Cell* value, uint32_t type) {
    set_header(value, type);
    return stack::push(value);
}

// block::make_at does all the allocation for size values; only the type is changed afterwards.
Cell* make_at(Cell* slot, uint32_t size) {
    block::make_at(slot, size);
    set_type(slot, TYPE_PATH);
    return slot;
}

// ---- Actions -------------------------------------------------------------------------

Cell* make(Cell* proto, Cell* spec, uint32_t type) {
    // Any block spec is converted as by to. A number spec only gives the starting capacity, so the
    // new path is empty.
    uint32_t t = spec->type();
    if (in(ANY_BLOCK, t)) return block::to(proto, spec, type);
    int64_t n;
    switch (t) {
        case TYPE_INTEGER: n = spec->int_value(); break;
        case TYPE_FLOAT:
        case TYPE_PERCENT: {
            double d = spec->float_value();
            // NaN gives 0, anything above the int32 maximum gives 2147483647, and anything below
            // the int32 minimum gives 0. Otherwise the value is truncated: 3.7 gives 3, and 5e9
            // gives 2147483647.
            n = d != d ? 0 : d > 2147483647.0 ? 2147483647 : d < -2147483648.0 ? 0 : static_cast<int64_t>(d);
            break;
        }
        default: {
            Cell dt;
            datatype::make_at(&dt, type);
            // Any other spec type raises BAD_MAKE_ARG, naming the datatype being made.
            fire(err::BAD_MAKE_ARG, &dt, spec);
        }
    }
    // A zero or negative size still gets room for one value; make with -4 reserves 1. set_header
    // then replaces the whole header with the requested type, so the same code makes every type in
    // the family.
    block::make_at(proto, n > 0 ? static_cast<uint32_t>(n) : 1u);
    set_header(proto, type);
    return proto;
}

// An object!, typeset! or map! becomes a path holding that one value. Every other spec type goes
// through block::to.
Cell* to(Cell* proto, Cell* spec, uint32_t type) {
    uint32_t t = spec->type();
    if (t == TYPE_OBJECT || t == TYPE_TYPESET || t == TYPE_MAP) {
        // The spec is copied before block::make_at writes proto, so the appended value stays
        // intact even when proto and spec are the same cell.
        Cell v = *spec;
        block::make_at(proto, 1);
        block::rs_append(proto, &v);
        set_header(proto, type);
        return proto;
    }
    return block::to(proto, spec, type);
}

namespace {

// The elements from the index, formed or molded, "/" between them.
int32_t write_elements(Cell* value, Cell* buffer, bool mold, bool only, bool all, bool flat, Cell* part,
                       int32_t limit) {
    // A path already being written further out is handled by detect_q, and the loop is skipped.
    if (cycles::detect_q(value, buffer, &limit, true)) return limit;
    // Works on a clamped local copy, so the caller's cell and its index are left as they were.
    Cell p = *value;
    series::clamp(&p);
    uint32_t len = series_of(&p)->count();
    // Marks this path's node as in progress so that nested elements that refer back to it are
    // caught by detect_q. The matching pop must run before any return after this point.
    cycles::push(p.node());
    for (uint32_t i = p.head(); i < len; ++i) {
        if (i > p.head()) {
            string::append_char(series_of(buffer), '/');
            --limit;
        }
        Cell v = *block::rs_abs_at(&p, i);
        limit = mold ? actions::mold(&v, buffer, only, all, flat, part, limit, 0)
                     : actions::form(&v, buffer, part, limit);
        // Writing stops only when a part budget is given and has run out. With no part, limit may
        // go negative and every element is still written.
        if (part && limit < 1) break;
    }
    cycles::pop();
    return limit;
}

}  // namespace

int32_t form(Cell* value, Cell* buffer, Cell* part, int32_t limit) {
    return write_elements(value, buffer, false, false, false, false, part, limit);
}

// Indent is ignored: a path is always written on one line.
int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* part, int32_t limit, int32_t) {
    return write_elements(value, buffer, true, only, all, flat, part, limit);
}

}  // namespace path

// ---- Registration --------------------------------------------------------------

template <>
void datatype::init_type<TYPE_PATH>() {
    register_type<TYPE_PATH, "o-ioooi-i --------------- iiiiioiiiiiiiiiiiiii-iiiii- ---i-------">(
        own<slot::make>(path::make), own<slot::to>(path::to), own<slot::form>(path::form),
        own<slot::mold>(path::mold), own<slot::copy>(block::copy));
}
