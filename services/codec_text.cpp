// Strings made from code points and from UTF-8 text, for the codecs.
#include "services/codec_text.h"

#include <algorithm>

#include "datatypes/string.h"
#include "model/stack.h"

namespace codec_text {

Cell* string_at(Cell* slot, const std::u32string& text) {
    uint32_t widest = 0;
    for (char32_t c : text) widest = std::max<uint32_t>(widest, c);
    // The unit is the narrowest that holds the widest code point, with unit 1 kept for ASCII only:
    // a text whose widest character is 0xE9 gets unit 2, one above 0xFFFF gets unit 4.
    uint32_t unit = widest <= 127 ? 1 : widest <= 0xFFFF ? 2 : 4;
    uint32_t n = static_cast<uint32_t>(text.size());
    string::make_at(slot, n, unit);
    SeriesBuffer* b = memory::buffer(slot->node());
    uint8_t* p = b->offset_addr();
    for (uint32_t i = 0; i < n; ++i) unicode::set_char(p, unit, i, text[i]);
    b->tail = b->offset + n * unit;
    return slot;
}

Cell string_of(const std::string& text) {
    // The cell is copied out of the slot the load leaves on the stack before that slot is popped.
    Cell s = *string::load(reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()), 0);
    stack::pop(1);
    return s;
}

Cell string_of(const std::u32string& text) {
    Cell s = *string_at(stack::push_slot(), text);
    stack::pop(1);
    return s;
}

}  // namespace codec_text
