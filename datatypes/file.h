// file!: file and directory paths in the language's portable form, and
// their conversion to the operating system's form. On this POSIX system
// both forms use "/" and have no drive letters; "\" and ":" are ordinary
// file-name characters.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "model/actions.h"
#include "runtime/cell.h"

namespace file {

// Appends the operating-system form of the file's text, from its index, to
// the target string. A leading "//" (or more slashes) becomes one "/"; with
// `full` a relative path is preceded by the current directory.
void to_local_path(const Cell* file, Cell* target, bool full);
// Names from the system need not be UTF-8. A byte that is not part of a
// valid UTF-8 sequence (0x80-0xFF) is kept as the code point RAW_BYTE_BASE
// plus the byte (a lone low surrogate, which no valid UTF-8 name holds), and
// turns back into that byte on the way out, so a listed name reaches the
// same file.
constexpr uint32_t RAW_BYTE_BASE = 0xDC00;
// Whether the code point stands for such a byte.
constexpr bool raw_byte_q(uint32_t c) { return c >= RAW_BYTE_BASE + 0x80 && c <= RAW_BYTE_BASE + 0xFF; }
// Appends the string's text from its index (at most `limit` code points,
// all when negative) as the system takes text: UTF-8, each code point that
// stands for a raw byte given back as that byte. Answers the position
// (0-based) of the first lone surrogate that stands for no byte, which has
// no UTF-8 form (it is written as its 3 bytes all the same), or -1.
int64_t append_os_bytes(const Cell* str, int64_t limit, std::vector<uint8_t>& out);
// Appends a name or path from the system to a string, decoded as above.
void append_os_name(Cell* str, const char* text, uint32_t count);
// The path for the operating system, UTF-8 but for the raw bytes above: a
// relative path stays relative (the empty one is "."), or is made whole from
// the current directory with `full`. Every file name goes to the system
// through here: a name holding a NUL, which the system would cut short,
// raises access cannot-open with the file.
std::string to_os_path(const Cell* file, bool full = false);
// Pushes a string! of the process's current directory, ending with "/".
Cell* get_current_dir();
// The file! of an operating-system path held in a string (`to-zem-file`),
// written into the slot: its text as it is.
Cell* from_local_path(const Cell* path, Cell* slot);

ZEM_ACTION_DECL(mold);
// delete, query, read, rename and write reach the file system: they stay
// pending until simple_io::init installs them.

}  // namespace file
