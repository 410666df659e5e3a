// unset!: the value of nothing (a word without a value, a missing result).
#include "datatypes/logic.h"

#include "datatypes/datatype.h"
#include "datatypes/string.h"
#include "model/actions.h"
#include "model/stack.h"

#include <cstring>

namespace unset {

// Reuses the first argument slot instead of pushing, and answers it as the call's result.
Cell* push_last() {
    *stack::arguments = Cell{TYPE_UNSET, 0, 0, 0};
    return stack::arguments;
}

Cell* push() {
    Cell* c = stack::push_slot();
    *c = Cell{TYPE_UNSET, 0, 0, 0};
    return c;
}

Cell* make_in(Cell* block) { return alloc_tail(block); }

// ---- Actions -------------------------------------------------------------------------

namespace {
// Any op outside the ordering range COMP_LESSER..COMP_GREATER_EQUAL counts as an equality test.
bool equality_q(int32_t op) { return op < actions::COMP_LESSER || op > actions::COMP_GREATER_EQUAL; }
}  // namespace

Cell* make(Cell* proto, Cell*, uint32_t) {
    *proto = Cell{TYPE_UNSET, 0, 0, 0};
    return proto;
}

// Writes nothing and leaves the budget unchanged.
int32_t form(Cell*, Cell*, Cell*, int32_t limit) { return limit; }

// With all, writes #(unset); otherwise writes unset. The budget is reduced by the length of the
// text written.
int32_t mold(Cell*, Cell* buffer, bool, bool all, bool, Cell*, int32_t limit, int32_t) {
    const char* text = all ? "#(unset)" : "unset";
    string::concatenate_literal(buffer, text);
    return limit - static_cast<int32_t>(std::strlen(text));
}

// Two unset values are equal under equality tests. Ordering tests, and any other type, give
// not-comparable.
int32_t compare(Cell*, Cell* value2, int32_t op) {
    if (value2->type() != TYPE_UNSET) return actions::NOT_COMPARABLE;
    return equality_q(op) ? 0 : actions::NOT_COMPARABLE;
}

}  // namespace unset

// ---- Registration --------------------------------------------------------------

template <>
void datatype::init_type<TYPE_UNSET>() {
    register_type<TYPE_UNSET, "o--ooo--o --------------- --------------------------- -----------">(
        own<slot::make>(unset::make), own<slot::to>(unset::make), own<slot::form>(unset::form),
        own<slot::mold>(unset::mold), own<slot::compare>(unset::compare));
}
