// Text helpers the JSON and CSV codecs share: code points out of a string,
// UTF-8 into a C++ buffer, and strings made from code points.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "model/text_storage.h"
#include "runtime/cell.h"
#include "runtime/memory.h"
#include "runtime/unicode.h"

namespace codec_text {

inline void put_utf8(std::string& out, uint32_t cp) {
    uint8_t bytes[4];
    out.append(reinterpret_cast<const char*>(bytes), unicode::encode_utf8_char(cp, bytes));
}

// Calls f with each code point of a string from its index (read by unit,
// without a call per character). f must not allocate.
template <class F>
void each_char(const Cell* str, F f) {
    uint32_t n = string::rs_length_q(str);
    SeriesBuffer* b = memory::buffer(str->node());
    uint32_t unit = b->unit();
    const uint8_t* p = b->offset_addr() + size_t{str->head()} * unit;
    for (uint32_t i = 0; i < n; ++i) f(unicode::get_char(p, unit, i));
}

// The units of a string from its index, copied (reading into values
// allocates, which may move the string's buffer); `head` is that index.
struct Units {
    std::vector<uint8_t> bytes;
    uint32_t unit = 1, n = 0, head = 0;

    explicit Units(const Cell* str) {
        Cell text = *str;
        string::clamp_head(&text);
        SeriesBuffer* b = memory::buffer(text.node());
        unit = b->unit();
        n = string::rs_length_q(&text);
        head = text.head();
        const uint8_t* p = b->offset_addr() + size_t{head} * unit;
        bytes.assign(p, p + size_t{n} * unit);
    }
    uint32_t ch(uint32_t i) const { return unicode::get_char(bytes.data(), unit, i); }
};

// A new string! holding the code points, in the slot.
Cell* string_at(Cell* slot, const std::u32string& text);
// A new string! of UTF-8 text, as a cell (nothing left on the stack).
Cell string_of(const std::string& text);
Cell string_of(const std::u32string& text);

}  // namespace codec_text
