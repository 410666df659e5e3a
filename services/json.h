// The JSON codec: JSON text read straight into values (load-json) and
// values written as JSON text (to-json), both over the runtime's own
// strings.
#pragma once
#include <cstdint>

#include "runtime/cell.h"

namespace json {

// The most arrays and objects a text may nest: one more is refused with the
// "Nested deeper than" message.
constexpr uint32_t MAX_DEPTH = 1111;

// The value of the JSON text from its index, in a new block of one value;
// for a text that is no JSON, the string of the error message ("Invalid JSON
// string." and where reading stopped: line, index, column and the text near
// it). A lone surrogate escape stands for that code point.
Cell read(const Cell* text);

// Decodes the JSON backslash escapes of the string from its index on, in
// place. A short or non-hexadecimal \u escape raises invalid-data with the
// string; a surrogate half that is not part of a pair stays that code point.
void unescape(Cell* str);

// Appends to `out` the JSON text of the value as to-json writes it: compact
// when `indent` is null, else laid out with that text per level; `ascii`
// escapes every character above 127. A value that contains itself raises
// the internal error no-cycle. The text goes into `out` as it is made.
void write(Cell* out, const Cell* value, const Cell* indent, bool ascii);
// Appends the JSON string of a text.
void write_string(Cell* out, const Cell* text, bool ascii);
// Appends the JSON text of none, a logic!, an integer!, a float!, a
// percent! or a string! and answers true; false (nothing written) for any
// other value.
bool write_scalar(Cell* out, const Cell* value, bool ascii);

}  // namespace json
