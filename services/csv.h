// The CSV codec: delimited text read into blocks and maps of fields
// (load-csv), and the lines to-csv writes.
#pragma once
#include <cstdint>

#include "runtime/cell.h"

namespace csv {

// What load-csv gives for the text, in one pass: shape 0 a block of lines,
// 1 every field in one block (/flat), 2 a block of maps (/as-records), 3 a
// map of columns (/as-columns). `delimiter` is a char! or a non-empty
// string!; `header` takes the first line as the column names; `trim` drops
// the spaces around each field and then a pair of quote characters around
// it. Answers the result; a string! (the message) for lines of unequal
// length or a line followed by text no field takes; none when /header finds
// no line after the header.
Cell read(const Cell* data, const Cell* delimiter, uint32_t quote, bool header, bool trim, int32_t shape);

// Appends one line to `line`: the fields of the block formed, joined by the
// delimiter (a char! or a string!) and ended by a line feed. A field holding
// the quote character, a space, a line end or a character of the delimiter
// is put in quote characters, each quote character inside doubled; a line of
// one empty field is two quote characters. A field that contains itself
// raises the internal error no-cycle.
void write_line(Cell* line, const Cell* data, const Cell* delimiter, uint32_t quote);

// Appends the lines of a block of maps keyed by words and strings: a header
// line of the columns (the keys of the first map, then each key of a later
// one not among them yet), then a line per map, an empty field where it
// lacks a column or holds none or false. False (nothing written) for any
// other block.
bool write_maps(Cell* out, const Cell* data, const Cell* delimiter, uint32_t quote);

}  // namespace csv
