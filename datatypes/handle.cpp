// handle!: opaque operating-system values that scripts can print and compare.
#include "datatypes/handle.h"

#include <cstdio>

#include "datatypes/datatype.h"
#include "datatypes/scalar.h"
#include "model/stack.h"

namespace handle {

// ---- Helpers -------------------------------------------------------------------

namespace {
// Indexed by class minus one in mold, so only classes 1 to 6 get a name.
const char* const class_names[] = {"null", "fd", "monitor", "window", "font", "rich-text"};
}

// The class goes in word 1 and the value in word 2, which is what form, mold and compare read.
Cell* make_at(Cell* cell, uint32_t value, uint32_t cls) {
    *cell = Cell{TYPE_HANDLE, cls, value, 0xFFFFFFFFu};
    return cell;
}

// box rewrites the first argument slot in place, while push fills a newly pushed stack slot.
Cell* box(uint32_t value, uint32_t cls) { return make_at(stack::arguments, value, cls); }
Cell* push(uint32_t value, uint32_t cls) { return make_at(stack::push_slot(), value, cls); }
// Class 0 lies outside mold's 1 to 6 range, so a null handle molds with no class name.
Cell* push_null() { return push(0, 0); }

// ---- Actions -------------------------------------------------------------------

int32_t form(Cell* value, Cell* buffer, Cell*, int32_t limit) {
    char text[16];
    // Eight hex digits and a trailing h, e.g. 255 gives "000000FFh"; the 16 bytes hold those 9
    // characters and the terminator.
    std::snprintf(text, sizeof text, "%08Xh", value->data2);
    return scalar::append(buffer, text, limit);
}

int32_t mold(Cell* value, Cell* buffer, bool, bool all, bool, Cell* part, int32_t limit, int32_t) {
    // Without /all only the type name is written, not the value.
    if (!all) return scalar::append(buffer, "handle!", limit);
    limit = scalar::append(buffer, "#[handle! ", limit);
    limit = form(value, buffer, part, limit);
    // Class 2 appends " fd", class 1 appends " null".
    if (value->data1 >= 1 && value->data1 <= 6) {
        limit = scalar::append(buffer, " ", limit);
        limit = scalar::append(buffer, class_names[value->data1 - 1], limit);
    }
    return scalar::append(buffer, "]", limit);
}

int32_t compare(Cell* value1, Cell* value2, int32_t) {
    // A handle is reported greater than any value that is not a handle.
    if (value2->type() != TYPE_HANDLE) return 1;
    // Values are compared as signed, so 0x80000000 sorts below 1.
    int32_t a = static_cast<int32_t>(value1->data2), b = static_cast<int32_t>(value2->data2);
    return a < b ? -1 : (a > b ? 1 : 0);
}

}  // namespace handle

// ---- Registration --------------------------------------------------------------

template <>
void datatype::init_type<TYPE_HANDLE>() {
    register_type<TYPE_HANDLE, "----oo--o --------------- --------------------------- -----------">(
        own<slot::form>(handle::form), own<slot::mold>(handle::mold),
        own<slot::compare>(handle::compare));
}
