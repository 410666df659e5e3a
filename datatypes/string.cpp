// string!: comparison, making, forming and molding, search and modification,
// and the registration of string!. The text storage itself (code points in
// units of 1, 2 or 4 bytes that widen in place) is model/text_storage.cpp.
#include "datatypes/string.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "datatypes/block.h"
#include "datatypes/datatype.h"
#include "datatypes/integer.h"
#include "datatypes/series.h"
#include "datatypes/vector.h"
#include "model/errors.h"
#include "model/ownership.h"
#include "model/stack.h"
#include "model/symbol.h"
#include "model/words.h"
#include "runtime/case_folding.h"
#include "runtime/sort.h"
#include "runtime/sys.h"
#include "runtime/typesets.h"
#include "runtime/unicode.h"
#include "runtime/number_text.h"

namespace string {

namespace {

// The narrowest unit, in bytes per code point, that holds cp: 0x41 needs 1, 0x3B1 needs 2, and
// anything above 0xFFFF needs 4.
inline uint32_t unit_of_cp(uint32_t cp) { return cp > 0xFFFF ? 4 : cp > 0xFF ? 2 : 1; }
// The key for caseless comparison: the caseless tests here pass both sides through this, so two
// code points match when their folded forms are equal.
inline uint32_t fold(uint32_t cp) { return case_folding::change_char(cp, true); }

// A char! cell for a code point, with the remaining fields zero.
inline Cell char_cell(uint32_t cp) { return Cell{TYPE_CHAR, 0, cp, 0}; }

// A refinement's word as a word! (error arguments).
Cell refinement_word(const Cell& ref) {
    // Only the type changes, so the copy keeps the refinement's symbol and the error shows the
    // same spelling as a word!.
    Cell w = ref;
    set_type(&w, TYPE_WORD);
    return w;
}

// Raises INVALID_REFINE_ARG with the refinement as a word! and the argument it refused; it never
// returns, so callers need no code after it.
[[noreturn]] void fire_refine_arg(const Cell& ref, const Cell* arg) {
    Cell w = refinement_word(ref);
    fire(err::INVALID_REFINE_ARG, &w, arg);
}

}  // namespace

// ---- Comparison ------------------------------------------------------------------

int32_t compare_text(const Cell* c1, const Cell* c2, int32_t op, bool match) {
    // Two cells at the same buffer and index (symbols excepted) hold the same text. For COMP_SAME
    // and the equality ops 0, 1, 2 and 12 the answer is 0 at once, with no scan; ordering ops fall
    // through and scan, which also ends at 0.
    if (c1->node() == c2->node() && c1->head() == c2->head() && c1->type() != TYPE_SYMBOL &&
        c2->type() != TYPE_SYMBOL) {
        if (op == actions::COMP_SAME || op == 0 || op == 1 || op == 2 || op == 12) return 0;
    } else if (op == actions::COMP_SAME) {
        // For COMP_SAME only identity counts: equal text in another buffer, or at another index,
        // answers -1.
        return -1;
    }
    // Both sides are read through text_cell, and their lengths come from rs_length_q on those
    // views.
    Cell s1 = text_cell(c1), s2 = text_cell(c2);
    uint32_t l1 = rs_length_q(&s1), l2 = rs_length_q(&s2);
    bool equality = op == 0 || op == 1 || op == 2 || op == 12;
    uint32_t length;
    // In match mode the second text is a prefix to find at the first's index. An empty prefix
    // matches (0), except that op 12 answers 1; a first text shorter than the prefix fails (1);
    // otherwise only l2 code points are compared, so "abcdef" matched by "abc" compares 3.
    if (match) {
        if (l2 == 0) return op == 12 ? 1 : 0;
        if (l1 < l2) return 1;
        length = l2;
    } else {
        // Lengths differ: an equality op needs no scan and answers 1, and against an empty second
        // text the first sorts after (1). Otherwise the common prefix is scanned, and if it agrees
        // the lengths decide at the end.
        if (l1 != l2) {
            if (equality || l2 == 0) return 1;
            length = std::min(l1, l2);
        } else {
            // Equal lengths: two empty texts are equal, otherwise all l1 code points are compared.
            if (l1 == 0) return 0;
            length = l1;
        }
    }
    // Each pointer starts at its value's index scaled by its own unit, so a 1-byte and a 4-byte
    // text still compare code point by code point through get_char.
    SeriesBuffer* b1 = series_of(&s1);
    SeriesBuffer* b2 = series_of(&s2);
    const uint8_t* p1 = b1->offset_addr() + s1.head() * b1->unit();
    const uint8_t* p2 = b2->offset_addr() + s2.head() * b2->unit();
    uint32_t u1 = b1->unit(), u2 = b2->unit();
    // Ops 2 and 8 compare raw code points and every other op compares folded ones, so "ABC" and
    // "abc" are equal under op 0 but not under op 2.
    bool exact = op == 2 || op == 8;
    uint32_t a = 0, b = 0;
    bool differ = false;
    for (uint32_t i = 0; i < length; ++i) {
        a = unicode::get_char(p1, u1, i);
        b = unicode::get_char(p2, u2, i);
        if (!exact) {
            a = fold(a);
            b = fold(b);
        }
        if (a != b) {
            differ = true;
            break;
        }
    }
    // The compared part agreed: outside match mode the longer text sorts after, so "ab" against
    // "abc" answers -1.
    if (!differ && !match) return l1 > l2 ? 1 : l1 == l2 ? 0 : -1;
    // Otherwise the first differing pair decides (folded unless exact); in match mode a prefix
    // that agreed leaves a == b and answers 0.
    return a > b ? 1 : a == b ? 0 : -1;
}

// A tag of n code points can only match where the input holds at least n + 2 of them, with '<' at
// the index and '>' at index + n + 1: for the tag b those are the index and index + 2. The text
// between is left to the caller.
bool match_tag_q(const Cell* input, const Cell* tag) {
    uint32_t n = rs_length_q(tag);
    uint32_t l = rs_length_q(input);
    if (l < n + 2) return false;
    return rs_abs_at(input, input->head()) == '<' && rs_abs_at(input, input->head() + n + 1) == '>';
}

// mode is handed to compare_text as its op, so it chooses exact or caseless matching in the same
// way.
bool match_q(const Cell* input, const Cell* value, int32_t mode) {
    switch (value->type()) {
        case TYPE_STRING:
        case TYPE_FILE:
        case TYPE_URL:
        case TYPE_EMAIL:
        case TYPE_REF: return compare_text(input, value, mode, true) == 0;
        case TYPE_CHAR: {
            // A char! needs one element at the index; at the tail nothing matches.
            if (rs_tail_q(input)) return false;
            uint32_t c = rs_abs_at(input, input->head());
            uint32_t v = static_cast<uint32_t>(value->int_value());
            // Mode 2 compares code points as they are; any other mode folds both.
            return mode == 2 ? c == v : fold(c) == fold(v);
        }
        case TYPE_TAG: {
            if (!match_tag_q(input, value)) return false;
            // The copy's index is moved past the '<' so that the tag's text is matched as a prefix
            // from there.
            Cell after = *input;
            after.data1 += 1;
            return compare_text(&after, value, mode, true) == 0;
        }
        // Values of any other type never match text.
        default: return false;
    }
}

// ---- Loading and small conversions -------------------------------------------------

Cell* load_at(const uint8_t* src, uint32_t size, Cell* slot, int32_t encoding) {
    // Only encoding 0 (read as UTF-8) and -1 (read as UTF-16) are accepted; any other raises
    // INVALID_ARG with the encoding as an integer!.
    if (encoding != 0 && encoding != -1) {
        Cell e = int_cell(encoding);
        fire(err::INVALID_ARG, &e);
    }
    // Without a slot the result goes in a newly pushed stack slot that stays pushed; the caller
    // pops it.
    if (!slot) slot = stack::push_slot();
    *slot = Cell{TYPE_UNSET, 0, 0, 0};
    Node node;
    if (encoding == 0) {
        node = unicode::load_utf8(src, size, 0, nullptr, false, false);
    } else {
        node = unicode::load_utf16(reinterpret_cast<const uint16_t*>(src), size, nullptr, false);
    }
    // The index field was cleared with the rest of the cell, so the string! starts at its head.
    slot->data2 = node;
    slot->header = TYPE_STRING;
    return slot;
}

// Leaves the new string! in a pushed stack slot and answers that slot; the caller pops it.
Cell* load(const uint8_t* src, uint32_t size, int32_t encoding) {
    return load_at(src, size, nullptr, encoding);
}

// Loads onto the stack, copies the string! into a new cell at the parent block's tail, then pops
// the temporary slot, so the stack ends as it began and the answer is the block's cell.
Cell* load_in(const uint8_t* src, uint32_t size, Cell* parent, int32_t encoding) {
    Cell* made = load_at(src, size, nullptr, encoding);
    Cell value = *made;
    Cell* cell = alloc_tail(parent);
    copy_cell(&value, cell);
    stack::pop(1);
    return cell;
}

// error is optional and may be null; it is set when the parser reports a problem, and the parsed
// double is answered either way.
double to_float(const uint8_t* src, uint32_t size, bool* error) {
    int e = 0;
    double d = number_text::text_to_float(src, static_cast<int32_t>(size), 1, e);
    if (error) *error = e != 0;
    return d;
}

// Two uppercase hex digits of the low 8 bits: 0xAF gives "AF" and 0x1FF gives "FF". The static
// buffer is rewritten by the next call, so the text must be used or copied first.
const char* byte_to_hex(uint32_t byte) {
    static char out[3];
    static const char digits[] = "0123456789ABCDEF";
    out[0] = digits[(byte >> 4) & 15];
    out[1] = digits[byte & 15];
    out[2] = 0;
    return out;
}

// Eight hex digits filled from the right; with shorten up to six leading zeros are dropped, always
// leaving two digits: 0x1F gives "1F", 5 gives "05", 0x12345 gives "12345". The static buffer is
// shared by every call.
const char* to_hex(uint32_t value, bool shorten) {
    static char out[9];
    static const char digits[] = "0123456789ABCDEF";
    for (int i = 7; i >= 0; --i, value >>= 4) out[i] = digits[value & 15];
    out[8] = 0;
    if (!shorten) return out;
    int skip = 0;
    while (skip < 6 && out[skip] == '0') ++skip;
    return out + skip;
}

// ---- Form and mold helpers -----------------------------------------------------------

namespace {

// Escapes of the code points 0-94 (0 = written as it is).
constexpr char escape_entry(uint32_t cp) {
    // The zero code point escapes as ^@.
    if (cp == 0) return '@';
    // Code points 1-8 and 11-26 take the letter of their position, 'A' + cp - 1, so 1 is ^A and 13
    // is ^M.
    if (cp >= 1 && cp <= 8) return static_cast<char>('A' + cp - 1);
    if (cp == 9) return '-';
    if (cp == 10) return '/';
    if (cp >= 11 && cp <= 26) return static_cast<char>('A' + cp - 1);
    // 27-29 and 31 take punctuation; 30 is left at 0 here and append_escaped_char writes it in
    // hex.
    if (cp == 27) return '[';
    if (cp == 28) return '\\';
    if (cp == 29) return ']';
    if (cp == 31) return '_';
    // The double quote and the caret escape as ^" and ^^; whether the quote is escaped depends on
    // the caller's quote flag.
    if (cp == 34) return '"';
    if (cp == 94) return '^';
    // Every other code point below 95 is written as it is.
    return 0;
}

// The escape characters of code points 0-94, filled by escape_entry at compile time; only cp < 95
// may index it.
struct EscapeTable {
    char entry[95];
    constexpr EscapeTable() : entry{} {
        for (uint32_t i = 0; i < 95; ++i) entry[i] = escape_entry(i);
    }
};
constexpr EscapeTable escapes{};

}  // namespace

// Appends cp in molded form and answers the characters written. The hex form is tested first and
// wins: 30, 128-159, surrogates and, with all, anything above 127. For 30, to_hex gives "1E" and
// "^(1E)" is written, answering 5.
uint32_t append_escaped_char(Cell* buffer, uint32_t cp, bool quote, bool all) {
    SeriesBuffer* s = series_of(buffer);
    if (cp == 30 || (cp >= 128 && cp <= 159) || (all && cp > 127) || unicode::surrogate_q(cp)) {
        const char* hex = to_hex(cp, true);
        // Each append_char continues from the buffer the call before it answered.
        s = append_char(s, '^');
        s = append_char(s, '(');
        uint32_t n = 0;
        for (; hex[n]; ++n) s = append_char(s, static_cast<uint8_t>(hex[n]));
        append_char(s, ')');
        return n + 3;
    }
    // DEL (127) is written ^~ and counts 2.
    if (cp == 127) {
        s = append_char(s, '^');
        append_char(s, '~');
        return 2;
    }
    // A table escape counts 2, line feed as ^/ for example; the double quote is escaped only when
    // quote is set, so inside braces it stays bare.
    if (cp < 95 && escapes.entry[cp] && (quote || cp != 34)) {
        s = append_char(s, '^');
        append_char(s, static_cast<uint8_t>(escapes.entry[cp]));
        return 2;
    }
    // Anything else is appended unchanged and counts 1.
    append_char(s, cp);
    return 1;
}

// An unset! value adds nothing; any other is formed whole, with no part and the largest limit.
void form_value(Cell* value, Cell* buffer) {
    if (value->type() == TYPE_UNSET) return;
    actions::form(value, buffer, nullptr, INT32_MAX);
}

// Case changes report once, after the change.
void uppercase(Cell* value, const Cell* part) {
    // The cell is copied before change_case so the report names the index it had; the number of
    // code points change_case answers is reported as the part.
    Cell target = *value;
    uint32_t count = case_folding::change_case(value, part, true);
    if (ownership::maybe_owned(&target))
        ownership::check(&target, words::uppercase, nullptr, static_cast<int32_t>(target.head()), static_cast<int32_t>(count));
}
// As uppercase, with change_case asked for lower case.
void lowercase(Cell* value, const Cell* part) {
    Cell target = *value;
    uint32_t count = case_folding::change_case(value, part, false);
    if (ownership::maybe_owned(&target))
        ownership::check(&target, words::lowercase, nullptr, static_cast<int32_t>(target.head()), static_cast<int32_t>(count));
}

// ---- make and to ------------------------------------------------------------------------

namespace {

// Raises BAD_TO_ARG naming the datatype of `type` and the refused spec; it never returns.
[[noreturn]] void fire_bad_to(uint32_t type, const Cell* spec) {
    Cell dt;
    datatype::make_at(&dt, type);
    fire(err::BAD_TO_ARG, &dt, spec);
}

// A copy of the text from the index in a new buffer of the same unit.
Cell copy_text(const Cell* spec, uint32_t type) {
    // Copies from the clamped index: "hello" at index 2 gives a new buffer "llo" of the same unit,
    // so one memcpy moves the bytes.
    Cell src = *spec;
    clamp_head(&src);
    uint32_t n = rs_length_q(&src);
    uint32_t unit = series_of(&src)->unit();
    // The new buffer is built in a pushed stack slot, popped once its cell is copied out.
    Cell* slot = stack::push_slot();
    *slot = Cell{TYPE_UNSET, 0, 0, 0};
    make_at(slot, n, unit);
    SeriesBuffer* from = series_of(&src);
    SeriesBuffer* to_buf = series_of(slot);
    std::memcpy(to_buf->offset_addr(), from->offset_addr() + src.head() * unit, n * unit);
    // The tail is set to cover the n copied elements.
    to_buf->tail = to_buf->offset + n * unit;
    Cell r = *slot;
    stack::pop(1);
    // Only the header changes, so the same bytes serve as string!, file!, url! or whatever type is
    // asked for.
    r.header = type;
    return r;
}

// Appends the value's text as append would (the block rule included).
void append_text(Cell* target, Cell* value);

}  // namespace

// The value is built in a stack slot, popped, then copied into proto, which is answered.
Cell* to(Cell* proto, Cell* spec, uint32_t type) {
    Cell r;
    switch (spec->type()) {
        case TYPE_STRING:
        case TYPE_FILE:
        case TYPE_URL:
        case TYPE_TAG:
        case TYPE_EMAIL:
        // Any text type is copied from its index as it is.
        case TYPE_REF: r = copy_text(spec, type); break;
        case TYPE_BINARY: {
            Cell src = *spec;
            clamp_head(&src);
            // The bytes from the index to the tail are copied into a local vector and decoded as
            // UTF-8 from there.
            uint32_t n = series_of(&src)->count() - src.head();
            std::vector<uint8_t> bytes(series_of(&src)->offset_addr() + src.head(),
                                       series_of(&src)->offset_addr() + src.head() + n);
            uint32_t remaining = 0;
            Cell* slot = stack::push_slot();
            *slot = Cell{TYPE_UNSET, 0, 0, 0};
            slot->data2 = unicode::load_utf8(bytes.data(), n, 0, &remaining, false);
            slot->header = TYPE_STRING;
            // Bytes the decoder left are the last `remaining` bytes of the input; they become a
            // new binary! that INVALID_UTF8 reports, so no string! is answered.
            if (remaining) {
                Cell* bin = stack::push_slot();
                *bin = Cell{TYPE_UNSET, 0, 0, 0};
                Node node = memory::alloc_bytes(remaining);
                SeriesBuffer* b = memory::buffer(node);
                std::memcpy(b->offset_addr(), bytes.data() + n - remaining, remaining);
                b->tail = b->offset + remaining;
                *bin = Cell{TYPE_BINARY, 0, node, 0};
                Cell arg = *bin;
                fire(err::INVALID_UTF8, &arg);
            }
            r = *slot;
            stack::pop(1);
            r.header = type;
            break;
        }
        case TYPE_BLOCK:
        case TYPE_PAREN:
        case TYPE_HASH: {
            // Blocks, parens and hashes are formed element by element with nothing between,
            // through the same append_text that append uses.
            Cell* slot = rs_make_at(stack::push_slot(), 16);
            append_text(slot, spec);
            r = *slot;
            stack::pop(1);
            r.header = type;
            break;
        }
        case TYPE_REFINEMENT: {
            Cell* slot = rs_make_at(stack::push_slot(), 16);
            // A refinement is formed only for string!; every other target type gets it molded.
            if (type == TYPE_STRING) actions::form(spec, slot, nullptr, INT32_MAX);
            else actions::mold(spec, slot, true, true, true, nullptr, INT32_MAX, 0);
            r = *slot;
            stack::pop(1);
            r.header = type;
            break;
        }
        // none! has no text: BAD_TO_ARG names string! whatever the target type.
        case TYPE_NONE: fire_bad_to(TYPE_STRING, spec);
        default: {
            // Every other value is formed into a new string.
            Cell* slot = rs_make_at(stack::push_slot(), 16);
            form_value(spec, slot);
            r = *slot;
            stack::pop(1);
            r.header = type;
            break;
        }
    }
    return copy_cell(&r, proto);
}

Cell* make(Cell* proto, Cell* spec, uint32_t type) {
    // A number is a size for every child, binary! included: an empty value with that room.
    if (spec->type() == TYPE_INTEGER || spec->type() == TYPE_FLOAT) {
        // integer::checked takes the size from an integer! or float!; a negative size raises
        // OUT_OF_RANGE with the spec.
        int32_t n = integer::checked(spec);
        if (n < 0) fire(err::OUT_OF_RANGE, spec);
        Cell* slot = stack::push_slot();
        *slot = Cell{TYPE_UNSET, 0, 0, 0};
        // alloc_bytes(n) gives room of n bytes; the value starts empty at its head.
        slot->data2 = memory::alloc_bytes(static_cast<uint32_t>(n));
        slot->header = type;
        Cell r = *slot;
        stack::pop(1);
        return copy_cell(&r, proto);
    }
    if (type == TYPE_BINARY) {
        // A money! spec is refused for binary!; any other binary! spec goes to the to function
        // registered for binary!, not to string::to.
        if (spec->type() == TYPE_MONEY) {
            Cell dt;
            datatype::make_at(&dt, TYPE_BINARY);
            fire(err::BAD_MAKE_ARG, &dt, spec);
        }
        return actions::lookup_type<actions::slot::to>(TYPE_BINARY, proto)(proto, spec, type);
    }
    // Every other spec makes what to makes.
    return to(proto, spec, type);
}

// ---- form and mold ------------------------------------------------------------------------

int32_t form(Cell* value, Cell* buffer, Cell* part, int32_t limit) {
    // A copy is clamped so the caller's cell keeps its index.
    Cell v = *value;
    clamp_head(&v);
    int32_t n = static_cast<int32_t>(rs_length_q(&v));
    int32_t take = -1;
    if (part) {
        // An integer part is the count to form, any other part uses the limit. 0 forms nothing; a
        // negative count leaves take at -1, the value append_text passes to concatenate for whole
        // text.
        int32_t p = part->type() == TYPE_INTEGER ? part->int_value() : limit;
        if (p == 0) take = 0;
        else if (p > 0) take = p;
    }
    if (take != 0) concatenate(buffer, &v, take, false);
    // The budget left is the limit less the whole length even when part cut the text: limit 100
    // and "hello" answer 95.
    return limit - n;
}

namespace {

// The first opening brace of the range that has no closing brace after it
// (nesting counted), or `end` when every one is matched.
uint32_t first_unbalanced(const uint8_t* data, uint32_t unit, uint32_t start, uint32_t end) {
    std::vector<uint32_t> open;
    uint32_t first = end;
    for (uint32_t i = start; i < end; ++i) {
        uint32_t c = unicode::get_char(data, unit, i);
        if (c == '{') open.push_back(i);
        else if (c == '}' && !open.empty()) open.pop_back();
    }
    for (uint32_t i : open) first = std::min(first, i);
    return first;
}

}  // namespace

// The unnamed parameters are not read; all makes every code point above 127 go to hex.
int32_t mold(Cell* value, Cell* buffer, bool, bool all, bool, Cell* part, int32_t limit, int32_t) {
    Cell v = *value;
    clamp_head(&v);
    uint32_t length = rs_length_q(&v);
    uint32_t count = length;
    // A nonzero part molds min(length, limit) code points, none when limit is negative; otherwise
    // the whole text from the index.
    if (part && part->int_value() != 0) count = limit < 0 ? 0 : std::min<uint32_t>(length, limit);
    uint32_t start = v.head(), end = start + count;

    // Line feeds and double quotes are counted only within the molded range.
    uint32_t lines = 0;
    bool quote_seen = false;
    {
        SeriesBuffer* s = series_of(&v);
        for (uint32_t i = start; i < end; ++i) {
            uint32_t c = unicode::get_char(s->offset_addr(), s->unit(), i);
            if (c == '\n') ++lines;
            else if (c == '"') quote_seen = true;
        }
    }
    // Braces are chosen for 3 or more line feeds, any double quote, or 50 or more code points in
    // the whole text, not just the part; so text holding a quote, like say "hi", molds inside
    // braces.
    bool braces = lines >= 3 || quote_seen || length >= 50;
    int32_t written = 0;
    append_char(series_of(buffer), braces ? '{' : '"');
    // Inside quotes every code point goes through append_escaped_char with quote set.
    if (!braces) {
        for (uint32_t i = start; i < end; ++i)
            written += append_escaped_char(buffer, rs_abs_at(&v, i), true, all);
    } else {
        // In braces a '{' before the first unmatched one is written bare and opens a level, and
        // from the first unmatched one on every '{' is written ^{. A '}' is bare only while a
        // level is open: with braces chosen, a}b{ is written a^}b^{.
        uint32_t unbalanced;
        {
            SeriesBuffer* s = series_of(&v);
            unbalanced = first_unbalanced(s->offset_addr(), s->unit(), start, end);
        }
        uint32_t open = 0;
        for (uint32_t i = start; i < end; ++i) {
            uint32_t c = rs_abs_at(&v, i);
            // The buffer is fetched again for each code point, since appends answer the buffer to
            // continue with.
            SeriesBuffer* b = series_of(buffer);
            if (c == '{') {
                if (i < unbalanced) {
                    append_char(b, '{');
                    ++open;
                    written += 1;
                } else {
                    b = append_char(b, '^');
                    append_char(b, '{');
                    written += 2;
                }
            } else if (c == '}') {
                if (open > 0) {
                    --open;
                    append_char(b, '}');
                    written += 1;
                } else {
                    b = append_char(b, '^');
                    append_char(b, '}');
                    written += 2;
                }
            } else if (c == '"') {
                append_char(b, '"');
                written += 1;
            } else {
                // Everything else is escaped with quote unset, so tab, line feed and the other
                // table entries still take their ^ forms.
                written += append_escaped_char(buffer, c, false, all);
            }
        }
    }
    append_char(series_of(buffer), braces ? '}' : '"');
    // The budget left: the limit less the characters written and the two delimiters.
    return limit - written - 2;
}

// ---- pick, poke and path evaluation -----------------------------------------------------------

namespace {

// The absolute element of a 1-based position relative to the index, or -1.
int64_t pick_target(const Cell* series, int32_t n) {
    // Position 0 is no element. Positive n counts from the index as 1, negative n counts back from
    // the element before it: with index 3, 1 is 3, 2 is 4 and -1 is 2. The answer is absolute and
    // must lie inside the whole buffer.
    if (n == 0) return -1;
    int64_t target = int64_t{series->head()} + (n > 0 ? n - 1 : n);
    if (target < 0 || target >= series_of(series)->count()) return -1;
    return target;
}

}  // namespace

// Outside the buffer the answer is none!; binary! gives its byte as an integer!, other types a
// char!. The result is copied into result, which is answered.
Cell* pick(Cell* series, int32_t index, Cell* result) {
    int64_t target = pick_target(series, index);
    Cell r;
    if (target < 0) r = none_cell();
    else if (series->type() == TYPE_BINARY) r = int_cell(static_cast<int32_t>(rs_abs_at(series, target)));
    else r = char_cell(rs_abs_at(series, static_cast<uint32_t>(target)));
    return copy_cell(&r, result);
}

Cell* poke(Cell* series, int32_t index, Cell* value) {
    int64_t target = pick_target(series, index);
    // A position outside the buffer raises OUT_OF_RANGE with the position; only a char! may be
    // stored.
    if (target < 0) fire_int(err::OUT_OF_RANGE, index);
    if (value->type() != TYPE_CHAR) fire(err::INVALID_ARG, value);
    SeriesBuffer* s = series_of(series);
    // poke_char writes the code point at the element's address in the buffer.
    poke_char(s, s->offset_addr() + target * s->unit(), static_cast<uint32_t>(value->int_value()));
    return value;
}

Cell* eval_path(Cell* parent, Cell* element, Cell* value, Cell* path, Cell*, Cell*, int32_t, bool case_,
                bool, bool) {
    Cell none = none_cell();
    Cell* where = path ? path : &none;
    if (element->type() == TYPE_INTEGER) {
        // binary! and vector! inherit this slot; their elements are theirs.
        bool text = in(ANY_STRING, parent->type());
        if (value) {
            // The owner is asked first, as for a poke, so that its refusal
            // leaves the series as it was; it hears of the store once after.
            Cell target = *parent;
            bool owned = ownership::maybe_owned(&target);
            // The owner is told the absolute element from pick_target, -1 when out of range; a
            // series no owner may watch skips the lookup.
            auto index = owned ? static_cast<int32_t>(pick_target(&target, element->int_value())) : 0;
            if (owned) ownership::check(&target, words::poke, value, index, 1);
            Cell* r;
            {
                // Hush covers the poke so that the owner hears of the store only through the two
                // checks around it.
                ownership::Hush hush;
                r = text ? poke(parent, element->int_value(), value)
                         : actions::poke(parent, element->int_value(), value, nullptr);
            }
            if (owned) ownership::check(&target, words::set_path, value, index, 1);
            return r;
        }
        // A read picks into the parent cell: text types through the local pick, other types
        // through the pick action, whose answer is copied.
        Cell p = *parent;
        if (!text) return copy_cell(actions::pick(&p, element->int_value(), nullptr), parent);
        return pick(&p, element->int_value(), parent);
    }
    // A word! cannot select in text; INVALID_PATH names the path, or none! without one, and the
    // word.
    if (element->type() == TYPE_WORD) fire(err::INVALID_PATH, where, element);
    // Any other element reads as select: the element after the found value, none! when absent.
    if (!value) {
        Cell p = *parent;
        Cell* slot = stack::push(&p);
        select(slot, element, nullptr, false, case_, false, false, nullptr, nullptr, false, false);
        Cell r = *slot;
        stack::pop(1);
        return copy_cell(&r, parent);
    }
    // A store first finds the element, none! raising BAD_PATH_SET, then pokes position 2 from the
    // find, the element after the match's first: "a=1" with #"=" and #"2" becomes "a=2".
    Cell p = *parent;
    Cell* slot = stack::push(&p);
    find(slot, element, nullptr, false, case_, false, false, nullptr, nullptr, false, false, false,
         false);
    if (slot->type() == TYPE_NONE) fire(err::BAD_PATH_SET, where, element);
    Cell found = *slot;
    stack::pop(1);
    if (in(ANY_STRING, found.type())) poke(&found, 2, value);
    else actions::poke(&found, 2, value, nullptr);
    return value;
}

// ---- Comparison action ----------------------------------------------------------------------

int32_t compare(Cell* value1, Cell* value2, int32_t op) {
    // Same types compare with every op; a different type compares only if it is any-string, and
    // only for equal and not-equal, else NOT_COMPARABLE.
    if (value1->type() == value2->type()) return compare_text(value1, value2, op, false);
    if (!in(ANY_STRING, value2->type())) return actions::NOT_COMPARABLE;
    if (op != actions::COMP_EQUAL && op != actions::COMP_NOT_EQUAL) return actions::NOT_COMPARABLE;
    return compare_text(value1, value2, op, false);
}

// ---- The text of a value to add or search for -----------------------------------------------

namespace {

// Code points read from a string buffer, or from a local copy when the
// source shares the target's buffer or was made on the spot.
struct Source {
    // node and start locate the text in a live buffer; start is clamped to the buffer's count and
    // count runs from it to the tail.
    Node node = 0;
    uint32_t start = 0;
    uint32_t count = 0;
    uint32_t unit = 1;
    std::vector<uint8_t> own;
    bool owned = false;

    // An unowned source looks its buffer up through the node on each call, so no address is held
    // while the buffer changes.
    const uint8_t* data() const {
        return owned ? own.data() : memory::buffer(node)->offset_addr() + start * unit;
    }
    // i counts from start.
    uint32_t at(uint32_t i) const { return unicode::get_char(data(), unit, i); }
    // Copies the code points into `own` (the buffer may change or go away).
    void detach() {
        if (owned) return;
        const uint8_t* d = data();
        // count * unit bytes from start, sized in 64 bits.
        own.assign(d, d + uint64_t{count} * unit);
        owned = true;
    }
};

// An index past the tail gives start equal to the count and a count of 0.
Source source_of_string(const Cell* str) {
    Cell s = text_cell(str);
    Source src;
    src.node = s.node();
    SeriesBuffer* b = series_of(&s);
    src.start = std::min(s.head(), b->count());
    src.count = b->count() - src.start;
    src.unit = b->unit();
    return src;
}

// own is sized 4 bytes, room for one element of the widest unit.
Source source_of_cp(uint32_t cp, uint32_t unit) {
    Source src;
    src.owned = true;
    src.unit = unit;
    src.count = 1;
    src.own.resize(4);
    unicode::set_char(src.own.data(), unit, 0, cp);
    return src;
}

// Forms each element of the block from its index into the string, nothing
// between them; with a budget (>= 0) the text is cut to it.
void form_block_into(Cell* target, Cell* block, int32_t budget) {
    // An index past the block's tail gives no elements.
    SeriesBuffer* b = series_of(block);
    uint32_t n = b->count() > block->head() ? b->count() - block->head() : 0;
    // base marks where this call's text begins in target, so the budget counts only text added
    // here.
    uint32_t base = series_of(target)->count();
    for (uint32_t i = 0; i < n; ++i) {
        // The budget is checked before each element: once the added text reaches it, no more
        // elements are formed, but the last one formed may overrun it.
        if (budget >= 0 && static_cast<int32_t>(series_of(target)->count() - base) >= budget) break;
        Cell e = *(reinterpret_cast<Cell*>(series_of(block)->offset_addr()) + block->head() + i);
        form_value(&e, target);
    }
    // The overrun is cut back to base + budget: with budget 3 and elements forming "ab" and "cd",
    // both are formed (2 is under 3) and "abcd" is cut to "abc".
    if (budget >= 0) truncate_to(series_of(target), base + static_cast<uint32_t>(budget));
}

// Text values are concatenated, a char! adds one code point, blocks, parens and hashes are formed
// element by element, and anything else, tag! included, is formed.
void append_text(Cell* target, Cell* value) {
    Cell v = *value;
    switch (v.type()) {
        case TYPE_STRING:
        case TYPE_FILE:
        case TYPE_URL:
        case TYPE_EMAIL:
        case TYPE_REF: concatenate(target, &v, -1, false); break;
        case TYPE_CHAR: append_char(series_of(target), static_cast<uint32_t>(v.int_value())); break;
        case TYPE_BLOCK:
        case TYPE_PAREN:
        case TYPE_HASH: form_block_into(target, &v, -1); break;
        default: form_value(&v, target); break;
    }
}

// The text of the value as source_for_insert takes it (each case answers
// its Source in place, nothing moved).
Source text_for_insert(Cell* value, int32_t part) {
    // Each case answers a Source over a live buffer or its own bytes; temporaries made here stay
    // pushed on the stack.
    switch (value->type()) {
        case TYPE_STRING:
        case TYPE_FILE:
        case TYPE_URL:
        case TYPE_EMAIL:
        case TYPE_REF:
        case TYPE_SYMBOL: return source_of_string(value);
        case TYPE_CHAR: {
            uint32_t cp = static_cast<uint32_t>(value->int_value());
            // A char! takes 1 unit below 128, 2 up to 0xFFFF and 4 above, so 233 takes 2.
            return source_of_cp(cp, cp > 0xFFFF ? 4 : cp > 127 ? 2 : 1);
        }
        case TYPE_TAG: {
            Cell v = *value;
            // A tag! is added with its brackets: room for its text plus 2, then '<', the text and
            // '>'.
            Cell* tmp = rs_make_at(stack::push_slot(), rs_length_q(&v) + 2);
            append_char(series_of(tmp), '<');
            concatenate(tmp, &v, -1, false);
            append_char(series_of(tmp), '>');
            return source_of_string(tmp);
        }
        case TYPE_BLOCK:
        case TYPE_PAREN:
        case TYPE_HASH: {
            Cell v = *value;
            Cell* tmp = rs_make_at(stack::push_slot(), 16);
            // Blocks are formed with part as the budget, so part cuts the formed text, not the
            // element count.
            form_block_into(tmp, &v, part);
            return source_of_string(tmp);
        }
        default: {
            Cell v = *value;
            Cell* tmp = rs_make_at(stack::push_slot(), 16);
            form_value(&v, tmp);
            return source_of_string(tmp);
        }
    }
}

// The text that append, insert and change add for the value: temporary
// strings are pushed on the value stack (the caller pops them). `part` < 0
// means no limit. A source in the series' own buffer is copied.
Source source_for_insert(Cell* value, int32_t part, const Cell* series) {
    Source src = text_for_insert(value, part);
    // part < 0 keeps the whole text; a part below the count shortens it, counted in code points.
    if (part >= 0 && static_cast<uint32_t>(part) < src.count) src.count = static_cast<uint32_t>(part);
    // A source in the target's own buffer is copied first, because splice moves the target's
    // elements before it reads the source; inserting a string into itself would otherwise read
    // shifted text.
    if (!src.owned && src.node == series->node()) src.detach();
    return src;
}

// Replaces `remove` elements at `at` by `dup` copies of the source; answers
// the number of code points written.
uint32_t splice(Cell* series, uint32_t at, uint32_t remove, const Source& src, uint32_t dup) {
    // at is clamped to the tail and remove to what follows at, so overlong requests shrink instead
    // of failing.
    SeriesBuffer* s = series_of(series);
    uint32_t length = s->count();
    if (at > length) at = length;
    if (remove > length - at) remove = length - at;
    uint64_t total = uint64_t{src.count} * dup;
    // Sizes are computed in 64 bits and checked against MAX_SERIES_SIZE before anything changes;
    // too large raises NO_MEMORY.
    if (total > memory::MAX_SERIES_SIZE) fire(err::NO_MEMORY);
    // The target widens when the source needs a wider unit, so every code point fits; a narrower
    // source is converted element by element below.
    if (src.unit > s->unit()) s = widen_to(s, s->unit(), src.unit);
    uint32_t unit = s->unit();
    uint64_t new_length = uint64_t{length} - remove + total;
    uint64_t bytes = new_length * unit;
    if (bytes > memory::MAX_SERIES_SIZE) fire(err::NO_MEMORY);
    // Room is grown only when the new length passes the buffer's size.
    if (uint64_t{s->offset} + bytes > s->size) s = ensure_bytes(s, bytes);
    uint8_t* base = s->offset_addr();
    uint32_t n = src.count;
    uint32_t written = static_cast<uint32_t>(total);
    // The elements after the removed ones move to just after the written ones: "abcdef" with at 2,
    // remove 1 and 3 written moves "def" from 3 to 5, for 8 elements.
    if (at + remove < length)  // nothing to move when the splice reaches the tail
        std::memmove(base + (at + written) * unit, base + (at + remove) * unit, (length - at - remove) * unit);
    if (n) {
        const uint8_t* data = src.data();
        // With the same unit the bytes are copied; otherwise each code point is read in the
        // source's unit and written in the target's.
        if (src.unit == unit) {
            std::memcpy(base + at * unit, data, n * unit);
        } else {
            for (uint32_t i = 0; i < n; ++i)
                unicode::set_char(base, unit, at + i, unicode::get_char(data, src.unit, i));
        }
        // Further copies by doubling.
        uint64_t done = n;
        // Each pass copies what is already written, doubling it, cut to what remains: count 2 with
        // dup 5 copies 2, then 4, then 2, giving 10.
        while (done < total) {
            uint64_t chunk = std::min(done, total - done);
            std::memcpy(base + (at + done) * unit, base + at * unit, chunk * unit);
            done += chunk;
        }
    }
    // The tail follows the new length, whether the series grew or shrank.
    s->tail = s->offset + static_cast<uint32_t>(bytes);
    return written;
}

// The commonest append, building a string: the whole text of a string!,
// file!, url!, email! or ref! of the target's own width, from another
// buffer, once, to a series no owner watches. Does what insert does for it
// without the source record and the general splice; false when insert must
// take the general path (which also raises whatever is to be raised).
bool append_whole_text(Cell* series, const Cell* value) {
    // Only these five types qualify; the source must not share the target's buffer and no owner
    // may watch the target.
    constexpr typesets::Mask PLAIN_TEXT = typesets::of({TYPE_STRING, TYPE_FILE, TYPE_URL, TYPE_EMAIL, TYPE_REF});
    if (!in(PLAIN_TEXT, value->type()) || value->node() == series->node() || ownership::maybe_owned(series))
        return false;
    SeriesBuffer* s = series_of(series);
    const SeriesBuffer* v = series_of(value);
    const uint32_t unit = s->unit();
    // A different unit would need conversion or widening, which only the general path does.
    if (v->unit() != unit) return false;
    const uint32_t total = v->count();
    // The copy runs from the value's index, clamped to its tail.
    const uint32_t head = std::min(value->head(), total);
    const uint64_t bytes = uint64_t{s->count() + uint64_t{total - head}} * unit;
    // Too large a result goes to the general path, which raises NO_MEMORY.
    if (bytes > memory::MAX_SERIES_SIZE) return false;
    if (uint64_t{s->offset} + bytes > s->size) {
        s = ensure_bytes(s, bytes);
        // v is looked up again after ensure_bytes so the copy does not read through a pointer
        // taken before the growth.
        v = series_of(value);
    }
    std::memcpy(s->tail_addr(), v->data_at(head * unit), (total - head) * unit);
    s->tail = s->offset + static_cast<uint32_t>(bytes);
    // The index returns to the head, as insert sets it for append.
    series->data1 = 0;
    return true;
}

}  // namespace

// ---- append, insert and change ------------------------------------------------------------------

Cell* insert(Cell* series, Cell* value, int32_t part, bool, int32_t dup, bool append) {
    // Only a whole, single append tries the fast path; when it declines, the general path below
    // runs.
    if (append && part < 0 && dup < 2 && append_whole_text(series, value)) return series;
    // The stack top is saved so the temporaries source_for_insert pushes are dropped at the end.
    Cell* saved = stack::top;
    clamp_head(series);
    uint32_t times = dup < 2 ? 1 : static_cast<uint32_t>(dup);
    Source src = source_for_insert(value, part, series);
    uint32_t length = series_of(series)->count();
    // append, or an index at or past the tail, inserts at the tail.
    bool at_tail = append || series->head() >= length;
    uint32_t at = at_tail ? length : series->head();
    Cell target = *series;
    auto part_ = static_cast<int32_t>(uint64_t{src.count} * times);
    // The owner hears the requested count before the splice and the written count after.
    bool notify = ownership::before(&target, append ? words::append : words::insert, value, static_cast<int32_t>(at), part_);
    uint32_t written = splice(series, at, 0, src, times);
    ownership::after(notify, &target, append ? words::appended : words::inserted, value, static_cast<int32_t>(at),
                     static_cast<int32_t>(written));
    stack::top = saved;
    // append leaves the series at its head; insert leaves it just after the new text: "abc" into
    // "xyz" at 1 gives "xabcyz" at index 4.
    series->data1 = append ? 0 : at + written;
    return series;
}

Cell* change(Cell* series, Cell* value, int32_t part, bool, int32_t dup) {
    Cell* saved = stack::top;
    clamp_head(series);
    uint32_t times = dup < 2 ? 1 : static_cast<uint32_t>(dup);
    // The whole value is taken; part here counts the elements replaced, not a cut of the value.
    Source src = source_for_insert(value, -1, series);
    uint32_t length = series_of(series)->count();
    uint32_t at = series->head();
    uint32_t left = length - at;
    // Without part as many elements are replaced as are written, clamped to what follows the
    // index: changing "hello" at 1 by "EY" gives "hEYlo" at index 3. part 0 replaces nothing and
    // so inserts.
    uint64_t replace = part >= 0 ? static_cast<uint64_t>(part) : uint64_t{src.count} * times;
    if (replace > left) replace = left;
    Cell target = *series;
    auto part_ = static_cast<int32_t>(uint64_t{src.count} * times);
    bool notify = ownership::before(&target, words::change, value, static_cast<int32_t>(at), part_);
    uint32_t written = splice(series, at, static_cast<uint32_t>(replace), src, times);
    ownership::after(notify, &target, words::changed, value, static_cast<int32_t>(at), static_cast<int32_t>(written));
    stack::top = saved;
    series->data1 = at + written;
    return series;
}

// ---- find and select ----------------------------------------------------------------------------

namespace {

// The compiled find target: one code point, a bitset, a text run, a value that matches no element,
// or one vector number. Only a text run can be longer than 1.
struct Pattern {
    enum Kind { ONE, SET, TEXT, NOTHING, NUMBER } kind = ONE;
    uint32_t cp = 0;
    double number = 0;      // NUMBER: one vector element of this value
    uint32_t elements = 0;  // NUMBER: the vector's element type
    // The bitset cell that SET tests against.
    Cell bits{};
    Source text;
    uint32_t length() const { return kind == TEXT ? text.count : 1; }
};

bool bit_set_q(const Cell* bits, uint32_t cp) {
    SeriesBuffer* b = series_of(bits);
    // room is the number of bits the bitset buffer holds; code points at or beyond it are members
    // only when the set has SERIES_COMPLEMENT.
    uint64_t room = uint64_t{b->size - b->offset} * 8;
    if (cp >= room) return (b->flags & SERIES_COMPLEMENT) != 0;
    // Bits run from the top of each byte: cp 10 is byte 1, mask 0x80 >> 2, which is 0x20.
    return (b->offset_addr()[cp >> 3] & (0x80 >> (cp & 7))) != 0;
}

Pattern pattern_of(Cell* series, Cell* value) {
    Pattern p;
    // bytes marks the series whose elements are numbers, binary! and vector!.
    bool bytes = series->type() == TYPE_BINARY || series->type() == TYPE_VECTOR;
    // In a vector! a char!, integer!, float! or percent! becomes one number, compared by value
    // with elements of the element type kept in data3.
    if (series->type() == TYPE_VECTOR && in(typesets::of({TYPE_CHAR, TYPE_INTEGER, TYPE_FLOAT, TYPE_PERCENT}), value->type())) {
        p.kind = Pattern::NUMBER;
        p.elements = series->data3;
        bool floats = value->type() == TYPE_FLOAT || value->type() == TYPE_PERCENT;
        p.number = floats ? value->float_value() : value->int_value();
        return p;
    }
    switch (value->type()) {
        // A char! is one code point.
        case TYPE_CHAR: p.cp = static_cast<uint32_t>(value->int_value()); break;
        case TYPE_BITSET:
            p.kind = Pattern::SET;
            p.bits = *value;
            break;
        case TYPE_INTEGER:
            // In binary! an integer! is one element by value; elsewhere it falls through and is
            // searched as formed text.
            if (bytes) {
                p.cp = static_cast<uint32_t>(value->int_value());
                break;
            }
            [[fallthrough]];
        case TYPE_FLOAT:
            // A number among numbers: a float matches the element of its value,
            // so one with a fraction (or NaN) matches none.
            if (bytes && value->type() == TYPE_FLOAT) {
                // Only binary! reaches here, as a vector! answered above: 65.0 matches the byte
                // 65, while 65.5 or NaN becomes NOTHING.
                double d = value->float_value();
                if (d == std::trunc(d) && d >= -2147483648.0 && d <= 4294967295.0) {
                    p.cp = static_cast<uint32_t>(static_cast<int64_t>(d));
                } else {
                    p.kind = Pattern::NOTHING;
                }
                break;
            }
            [[fallthrough]];
        default: {
            p.kind = Pattern::TEXT;
            // Text types other than tag! are searched by their own text; tag! goes to the formed
            // case below.
            if (in(ANY_STRING, value->type()) && value->type() != TYPE_TAG) {
                p.text = source_of_string(value);
            } else if (value->type() == TYPE_BINARY) {
                // A binary! value is searched only in a binary!, else INVALID_ARG.
                if (series->type() != TYPE_BINARY) fire(err::INVALID_ARG, value);
                p.text = source_of_string(value);
            } else if (value->type() == TYPE_WORD) {
                // A word! is searched by its spelling.
                Cell spelling{TYPE_STRING, 0, symbol::to_c_string(value->symbol())->data2, 0};
                p.text = source_of_string(&spelling);
                p.text.detach();
            } else {
                Cell v = *value;
                Cell* tmp = rs_make_at(stack::push_slot(), 16);
                form_value(&v, tmp);
                p.text = source_of_string(tmp);
            }
            // Every TEXT pattern ends detached, because match_at reads text.own directly.
            p.text.detach();
            break;
        }
    }
    return p;
}

// The length of the match at element i of the buffer, or -1.
int64_t match_at(const uint8_t* data, uint32_t unit, uint32_t i, uint32_t end, const Pattern& p,
                 bool exact) {
    switch (p.kind) {
        case Pattern::ONE: {
            uint32_t c = unicode::get_char(data, unit, i);
            return (exact ? c == p.cp : fold(c) == fold(p.cp)) ? 1 : -1;
        }
        case Pattern::SET: return bit_set_q(&p.bits, unicode::get_char(data, unit, i)) ? 1 : -1;
        case Pattern::TEXT: {
            uint32_t n = p.text.count;
            // A text must end at or before end, which keeps the match inside the searched range.
            if (uint64_t{i} + n > end) return -1;
            const uint8_t* pd = p.text.own.data();
            for (uint32_t k = 0; k < n; ++k) {
                uint32_t a = unicode::get_char(data, unit, i + k);
                uint32_t b = unicode::get_char(pd, p.text.unit, k);
                if (exact ? a != b : fold(a) != fold(b)) return -1;
            }
            return n;
        }
        case Pattern::NOTHING: return -1;
        case Pattern::NUMBER: {
            // Compared by value: a NaN matches nothing.
            const uint8_t* e = data + size_t{i} * unit;
            // The element at i is read as a float or as an integer of the vector's type, then
            // compared with ==.
            bool floats = p.elements == TYPE_FLOAT || p.elements == TYPE_PERCENT;
            double d = floats ? vector::get_float(e, unit) : vector::get_integer(e, unit, p.elements);
            return d == p.number ? 1 : -1;
        }
    }
    return -1;
}

// Finds the value; answers the found element and the match length through
// `at` and `length`, false when nothing matched.
bool find_in(Cell* series, Cell* value, Cell* part, bool case_, bool same, bool any, Cell* with,
             Cell* skip, bool last, bool reverse, bool match, uint32_t* at, uint32_t* length) {
    SeriesBuffer* s = series_of(series);
    uint32_t total = s->count();
    // An empty series finds nothing; so does an index at or past the tail, except in reverse.
    if (total == 0) return false;
    if (series->head() >= total && !reverse) return false;
    // any and with raise NOT_DONE.
    if (any || with) fire(err::NOT_DONE);
    uint32_t step = 1;
    if (skip) {
        // skip must be an integer! of at least 1, else OUT_OF_RANGE.
        int32_t n = skip->type() == TYPE_INTEGER ? skip->int_value() : 0;
        if (n < 1) fire(err::OUT_OF_RANGE, skip);
        step = static_cast<uint32_t>(n);
    }
    uint32_t head = std::min(series->head(), total);
    int64_t limit = -1;
    if (part) {
        // part is a count, or a position in the same series taken as the distance from the index;
        // below 1, as for a position at or before the index, nothing is found.
        if (part->type() == TYPE_INTEGER) {
            limit = part->int_value();
        } else if (part->type() == series->type() && part->node() == series->node()) {
            limit = int64_t{part->head()} - head;
        } else {
            fire_refine_arg(words::ref::part, part);
        }
        if (limit < 1) return false;
    }
    // binary! and vector! always compare exactly.
    bool exact = case_ || same || series->type() == TYPE_BINARY || series->type() == TYPE_VECTOR;
    Pattern p = pattern_of(series, value);
    uint32_t element_size = series_of(series)->unit();
    // Text search reads units of 1, 2 or 4 only; other units raise NOT_DONE unless the pattern is
    // a number.
    if (p.kind != Pattern::NUMBER && element_size != 1 && element_size != 2 && element_size != 4) fire(err::NOT_DONE);
    uint32_t plen = p.length();
    // The buffer is read only after pattern_of, which may have made temporaries.
    s = series_of(series);
    const uint8_t* data = s->offset_addr();
    uint32_t unit = s->unit();

    if (reverse) {
        // Reverse looks before the index only, and match or an index of 0 finds nothing. With part
        // it goes back at most that many elements, not below 0; end is the index, so a text must
        // lie wholly before it.
        if (match || head == 0) return false;
        uint32_t low = limit < 0 ? 0 : static_cast<uint32_t>(std::max<int64_t>(0, head - limit));
        // From index 5 with step 1 the tries are 4, 3, 2, 1 and 0.
        for (int64_t i = int64_t{head} - step; i >= low; i -= step) {
            int64_t m = match_at(data, unit, static_cast<uint32_t>(i), head, p, exact);
            if (m >= 0) {
                *at = static_cast<uint32_t>(i);
                *length = static_cast<uint32_t>(m);
                return true;
            }
        }
        return false;
    }
    // end is the tail, or the index plus part when that is nearer.
    uint32_t end = limit < 0 ? total : static_cast<uint32_t>(std::min<int64_t>(total, head + limit));
    if (last) {
        // A pattern longer than the range finds nothing.
        if (plen > end - head) return false;
        uint32_t top = end - plen;
        // last starts at the highest fitting start on the step grid from the index: with index 0,
        // end 10, a 3-element pattern and step 2, top is 7 and the tries are 6, 4, 2 and 0.
        for (int64_t i = head + (top - head) / step * step; i >= head; i -= step) {
            int64_t m = match_at(data, unit, static_cast<uint32_t>(i), end, p, exact);
            if (m >= 0) {
                *at = static_cast<uint32_t>(i);
                *length = static_cast<uint32_t>(m);
                return true;
            }
        }
        return false;
    }
    // Forward search tries each step from the index; with match only the first position is tried.
    for (uint32_t i = head; i < end; i += step) {
        int64_t m = match_at(data, unit, i, end, p, exact);
        if (m >= 0) {
            *at = i;
            *length = static_cast<uint32_t>(m);
            return true;
        }
        if (match) break;
    }
    return false;
}

}  // namespace

// The stack top is restored to drop pattern temporaries. Not found turns the series cell into
// none!; found sets its index to the match start, or just past the match with tail: "abcd" and
// "bc" give 1, or 3.
Cell* find(Cell* series, Cell* value, Cell* part, bool, bool case_, bool same, bool any, Cell* with,
           Cell* skip, bool last, bool reverse, bool tail, bool match) {
    Cell* saved = stack::top;
    uint32_t at = 0, length = 0;
    bool found = find_in(series, value, part, case_, same, any, with, skip, last, reverse, match, &at,
                         &length);
    stack::top = saved;
    if (!found) {
        *series = none_cell();
        return series;
    }
    series->data1 = tail ? at + length : at;
    return series;
}

// Answers the element right after the match, none! when nothing matched or the match reaches the
// tail: "a=1" and "=" give #"1". vector! reads through series::pick_into, other types through the
// local pick; the answer replaces the series cell.
Cell* select(Cell* series, Cell* value, Cell* part, bool, bool case_, bool same, bool any, Cell* with,
             Cell* skip, bool last, bool reverse) {
    Cell* saved = stack::top;
    uint32_t at = 0, length = 0;
    bool found = find_in(series, value, part, case_, same, any, with, skip, last, reverse, false, &at,
                         &length);
    stack::top = saved;
    Cell r = none_cell();
    if (found) {
        Cell pos = *series;
        pos.data1 = at + length;
        if (pos.head() < series_of(&pos)->count()) {
            if (pos.type() == TYPE_VECTOR) series::pick_into(&pos, 1, &r);
            else pick(&pos, 1, &r);
        }
    }
    return copy_cell(&r, series);
}

// ---- sort ---------------------------------------------------------------------------------------

namespace {

// op: bits 0-3 unit, bit 4 reverse, bit 5 compare all code points of a
// record, bit 6 case-sensitive, bit 7 the elements are a vector's numbers,
// of the element type in bits 8-15; flags: the record length (all) or the
// offset of the compared code point.
int32_t compare_records(const void* a, const void* b, int32_t op, int32_t flags) {
    // unit comes from bits 0-3; op 82 is unit 2, reverse and case-sensitive.
    uint32_t unit = static_cast<uint32_t>(op & 15);
    bool exact = (op & 64) != 0;
    bool rev = (op & 16) != 0;
    bool all = (op & 32) != 0;
    // With all, code points 0 to flags - 1 of each record are compared in turn; otherwise only the
    // one at offset flags.
    uint32_t first = all ? 0 : static_cast<uint32_t>(flags);
    uint32_t last = all ? static_cast<uint32_t>(flags) : first + 1;
    const uint8_t* pa = static_cast<const uint8_t*>(a);
    const uint8_t* pb = static_cast<const uint8_t*>(b);
    for (uint32_t i = first; i < last; ++i) {
        // Vector records compare number by number through vector::compare_elements.
        if (op & 128) {
            uint32_t type = static_cast<uint32_t>(op >> 8) & 0xFF;
            int32_t r = vector::compare_elements(pa + i * unit, unit, pb + i * unit, unit, type);
            if (r) return rev ? -r : r;
            continue;
        }
        uint32_t x = unicode::get_char(pa, unit, i);
        uint32_t y = unicode::get_char(pb, unit, i);
        if (!exact) {
            // With unit 1 only A-Z are lowered for a caseless compare; wider units use the full
            // fold.
            if (unit == 1) {
                if (x >= 'A' && x <= 'Z') x += 32;
                if (y >= 'A' && y <= 'Z') y += 32;
            } else {
                x = fold(x);
                y = fold(y);
            }
        }
        if (x != y) {
            int32_t r = x > y ? 1 : -1;
            // The first differing code point decides, negated for reverse.
            return rev ? -r : r;
        }
    }
    return 0;
}

// Sorting with a comparison function: the records are sorted as indexes,
// each comparison reading them through the series' node (the function may
// run a collection that moves the buffer), then written in their order.
struct TextSorting {
    Cell series;    // the series, its index at the first record
    uint32_t step;  // code points per record
    bool all;       // records are passed whole, as series of their elements
    Cell fn;
};
// The comparison callback has no context argument, so the running sort's state is reached through
// this pointer.
TextSorting* text_sorting = nullptr;

// Record r as the function sees it: its first element (a char! of a
// string), or with `all` a copy of the record.
Cell record_value(const TextSorting& s, uint32_t r) {
    Cell v = s.series;
    uint64_t at = uint64_t{v.head()} + uint64_t{r} * s.step;
    // A record past the tail, after the function shortened the series, is seen as none!.
    if (at >= series_of(&v)->count()) return none_cell();
    v.data1 = static_cast<uint32_t>(at);
    Cell out;
    // Without all, or with one-element records, the function gets the record's first element; with
    // all, a copy of its step elements.
    if (!s.all || s.step < 2) return *series::pick_into(&v, 1, &out);
    Cell part = int_cell(static_cast<int32_t>(s.step));
    return *series::copy(&v, &out, &part, false, nullptr);
}

int32_t compare_by_function(const void* pa, const void* pb, int32_t, int32_t flags) {
    const TextSorting& s = *text_sorting;
    // The items being sorted are record numbers, not the records.
    uint32_t a = *static_cast<const uint32_t*>(pa), b = *static_cast<const uint32_t*>(pb);
    bool reverse = flags != 0;
    // The records are passed as (b, a), or as (a, b) when flags marks reverse.
    Cell x = record_value(s, reverse ? a : b);
    Cell y = record_value(s, reverse ? b : a);
    return block::call_comparator(&s.fn, &x, &y);
}

void sort_by_function(Cell* series, uint32_t head, uint32_t count, uint32_t step, bool all, bool reverse,
                      bool stable, Cell* fn) {
    // Records are count / step; order starts as 0, 1, 2 and so on.
    uint32_t records = count / step;
    TextSorting state{*series, step, all, *fn};
    state.series.data1 = head;
    std::vector<uint32_t> order(records);
    for (uint32_t i = 0; i < records; ++i) order[i] = i;
    // Scope restores the previous pointer when this function ends, so a sort run from inside the
    // comparator hands the outer sort its state back.
    struct Scope {
        TextSorting* saved = text_sorting;
        ~Scope() { text_sorting = saved; }
    } scope;
    text_sorting = &state;
    if (stable)
        sort::merge_sort(order.data(), records, sizeof(uint32_t), 0, reverse ? 1 : 0, compare_by_function);
    else
        sort::adaptive_sort(order.data(), records, sizeof(uint32_t), 0, reverse ? 1 : 0, compare_by_function);
    // A function that shortened the series leaves it as it is.
    SeriesBuffer* s = series_of(series);
    // The buffer is looked up only now, after the comparator has run.
    if (uint64_t{head} + count > s->count()) return;
    size_t width = size_t{step} * s->unit();
    uint8_t* base = s->offset_addr() + size_t{head} * s->unit();
    // Records are gathered into a scratch buffer in sorted order and copied back in one piece:
    // order [2, 0, 1] puts old record 2 first.
    std::vector<uint8_t> sorted(size_t{records} * width);
    for (uint32_t i = 0; i < records; ++i) std::memcpy(&sorted[i * width], base + order[i] * width, width);
    std::memcpy(base, sorted.data(), sorted.size());
}

}  // namespace

Cell* sort(Cell* series, bool case_, Cell* skip, Cell* comparator, Cell* part, bool all, bool reverse,
           bool stable) {
    clamp_head(series);
    uint32_t total = series_of(series)->count();
    uint32_t head = series->head();
    uint32_t count = total - head;
    // part is a count, or a position in the same series taken as the distance from the index;
    // other values raise the refinement error.
    if (part) {
        int64_t n;
        if (part->type() == TYPE_INTEGER) {
            n = part->int_value();
        } else if (part->type() == series->type() && part->node() == series->node()) {
            n = int64_t{part->head()} - head;
        } else {
            fire_refine_arg(words::ref::part, part);
        }
        // A negative part sorts the elements before the index and moves the index back to them:
        // index 5 with part -3 sorts elements 2 to 4 and leaves the index at 2. Reaching before
        // the head sets the index to 0 and sorts nothing.
        if (n < 0) {
            if (head + n < 0) {
                series->data1 = 0;
                return series;
            }
            head = static_cast<uint32_t>(head + n);
            series->data1 = head;
            count = static_cast<uint32_t>(-n);
        } else if (n < count) {
            count = static_cast<uint32_t>(n);
        }
    }
    uint32_t step = 1;
    // skip must divide the range exactly: 10 elements with skip 3 raise the refinement error, and
    // so do 0 elements. all is refused without skip.
    if (skip) {
        int32_t n = skip->type() == TYPE_INTEGER ? skip->int_value() : 0;
        if (n < 1 || count % static_cast<uint32_t>(n) != 0 || count < static_cast<uint32_t>(n))
            fire_refine_arg(words::ref::skip, skip);
        step = static_cast<uint32_t>(n);
    } else if (all) {
        fire(err::BAD_REFINES);
    }
    int32_t offset = 0;
    Cell* fn = nullptr;
    if (comparator) {
        // An integer! comparator picks the compared offset inside each record, from 1 to step, and
        // needs skip without all.
        if (comparator->type() == TYPE_INTEGER) {
            if (!skip || all) fire(err::BAD_REFINES);
            int32_t k = comparator->int_value();
            if (k < 1 || static_cast<uint32_t>(k) > step) fire(err::OUT_OF_RANGE, comparator);
            offset = k - 1;
        } else if (comparator->type() == TYPE_FUNCTION) {
            fn = comparator;
        } else {
            fire_refine_arg(words::ref::compare, comparator);
        }
    }
    // With fewer than 2 elements nothing moves and the owner hears nothing, though the refinements
    // were still checked.
    if (count < 2) return series;
    Cell target = *series;
    bool notify = ownership::before(&target, words::sort, nullptr, static_cast<int32_t>(head), static_cast<int32_t>(count));
    if (fn) {
        // all reaches the function only together with skip; the stable sort is used only when case
        // is not asked for.
        sort_by_function(series, head, count, step, all && skip, reverse, stable && !case_, fn);
        ownership::after(notify, &target, words::sorted, nullptr, static_cast<int32_t>(head), static_cast<int32_t>(count));
        return series;
    }
    SeriesBuffer* s = series_of(series);
    uint32_t unit = s->unit();
    // A vector's elements are numbers: signed, or floats.
    bool numbers = series->type() == TYPE_VECTOR;
    // Text records need units of 1, 2 or 4; other units raise NOT_DONE, vectors excepted.
    if (!numbers && unit != 1 && unit != 2 && unit != 4) fire(err::NOT_DONE);
    // A vector's element type goes in bits 8-15 beside the 128 flag. flags is the record length
    // with all and skip, else the compared offset.
    int32_t op = static_cast<int32_t>(unit) | (reverse ? 16 : 0) | (all && skip ? 32 : 0) | (case_ ? 64 : 0) |
                 (numbers ? static_cast<int32_t>(128 | series->data3 << 8) : 0);
    int32_t flags = all && skip ? static_cast<int32_t>(step) : offset;
    s = series_of(series);
    uint8_t* base = s->offset_addr() + head * unit;
    // The stable merge sort runs only when stable and not case; otherwise the adaptive sort. Each
    // record is step * unit bytes.
    if (stable && !case_)
        sort::merge_sort(base, count / step, step * unit, op, flags, compare_records);
    else
        sort::adaptive_sort(base, count / step, step * unit, op, flags, compare_records);
    ownership::after(notify, &target, words::sorted, nullptr, static_cast<int32_t>(head), static_cast<int32_t>(count));
    return series;
}

// ---- swap and take ------------------------------------------------------------------------------

Cell* swap(Cell* series1, Cell* series2) {
    // The second value must be text or binary!, else INVALID_ARG; a value at its tail makes swap
    // do nothing.
    if (!in(ANY_STRING, series2->type()) && series2->type() != TYPE_BINARY)
        fire(err::INVALID_ARG, series2);
    if (rs_tail_q(series1) || rs_tail_q(series2)) return series1;
    // Only the single element at each index is exchanged.
    uint32_t a = rs_abs_at(series1, series1->head());
    uint32_t b = rs_abs_at(series2, series2->head());
    // A byte series holds bytes only: widening it would corrupt it.
    if (series1->type() == TYPE_BINARY && b > 255) {
        Cell c = char_cell(b);
        fire(err::INVALID_ARG, &c);
    }
    if (series2->type() == TYPE_BINARY && a > 255) {
        Cell c = char_cell(a);
        fire(err::INVALID_ARG, &c);
    }
    Cell s1 = *series1, s2 = *series2;
    // Each owner hears of the swap, the second only when the two values use different buffers, so
    // one buffer is told once.
    bool notify1 = ownership::before(&s1, words::swap, &s2, static_cast<int32_t>(s1.head()), 1);
    bool notify2 = s2.node() != s1.node() && ownership::before(&s2, words::swap, &s1, static_cast<int32_t>(s2.head()), 1);
    overwrite_char(series_of(series1), series1->head(), b);
    overwrite_char(series_of(series2), series2->head(), a);
    ownership::after(notify1, &s1, words::swaped, &s2, static_cast<int32_t>(s1.head()), 1);
    ownership::after(notify2, &s2, words::swaped, &s1, static_cast<int32_t>(s2.head()), 1);
    return series1;
}

Cell* take(Cell* series, Cell* part, bool, bool last) {
    clamp_head(series);
    uint32_t total = series_of(series)->count();
    uint32_t head = series->head();
    uint32_t length = total - head;
    // Nothing after the index: the series cell becomes none!.
    if (length == 0) {
        *series = none_cell();
        return series;
    }
    int64_t n = 1;
    if (part) {
        if (part->type() == TYPE_INTEGER) {
            n = part->int_value();
        } else if (part->type() == series->type() && part->node() == series->node()) {
            // A position part: with last, everything from the position to the tail; otherwise the
            // distance from the index, 0 for a position before it.
            if (last) n = int64_t{total} - std::min(part->head(), total);
            else n = part->head() < head ? 0 : int64_t{part->head()} - head;
        } else {
            fire_refine_arg(words::ref::part, part);
        }
    }
    uint32_t start;
    // A negative count: with last, only the final element; otherwise elements before the index,
    // stopping at the head, so index 5 with -2 takes elements 3 and 4.
    if (n < 0) {
        if (last) {
            n = 1;
            start = total - 1;
        } else {
            int64_t from = std::max<int64_t>(0, int64_t{head} + n);
            n = head - from;
            start = static_cast<uint32_t>(from);
        }
    } else {
        // A count beyond what follows the index is cut to it; with last the taken run ends at the
        // tail.
        if (n > length) n = length;
        start = last ? total - static_cast<uint32_t>(n) : head;
    }
    uint32_t count = static_cast<uint32_t>(n);
    Cell r;
    // Without part one value is taken: a vector number, a byte as integer!, or a char!.
    if (!part) {
        if (series->type() == TYPE_VECTOR) {
            SeriesBuffer* b = series_of(series);
            r = vector::get_value(b->offset_addr() + size_t{start} * b->unit(), b->unit(), series->data3);
        } else {
            uint32_t cp = rs_abs_at(series, start);
            r = series->type() == TYPE_BINARY ? int_cell(static_cast<int32_t>(cp)) : char_cell(cp);
        }
    } else {
        // With part a new series of the same type and unit holds the taken elements, and a vector
        // keeps its element type in data3.
        Cell src = *series;
        src.data1 = start;
        Cell* slot = stack::push_slot();
        *slot = Cell{TYPE_UNSET, 0, 0, 0};
        uint32_t unit = series_of(&src)->unit();
        make_at(slot, count, unit);
        SeriesBuffer* to_buf = series_of(slot);
        std::memcpy(to_buf->offset_addr(), series_of(&src)->offset_addr() + start * unit, count * unit);
        to_buf->tail = to_buf->offset + count * unit;
        r = *slot;
        r.header = series->type();
        r.data3 = series->type() == TYPE_VECTOR ? series->data3 : 0;
        stack::pop(1);
    }
    Cell target = *series;
    bool notify = ownership::before(&target, words::take, nullptr, static_cast<int32_t>(start), static_cast<int32_t>(count));
    // The taken elements are removed between the two owner reports; the answer then replaces the
    // series cell.
    remove_part(series, start, count);
    ownership::after(notify, &target, words::taken, nullptr, static_cast<int32_t>(start), static_cast<int32_t>(count));
    return copy_cell(&r, series);
}

// ---- trim ---------------------------------------------------------------------------------------

namespace {

// Code points 1-32, so every control code and space, plus a set of Unicode spaces.
bool white_q(uint32_t c) {
    return (c >= 1 && c <= 32) || c == 133 || c == 160 || c == 5760 || c == 6158 ||
           (c >= 8192 && c <= 8202) || c == 8232 || c == 8233 || c == 8239 || c == 8287 ||
           c == 12288;
}

// Whitespace that is not a line break (the spaces of the plain trim).
bool space_q(uint32_t c) {
    // Of the ASCII range only space and tab count, so line feed and carriage return are kept.
    return c == ' ' || c == '\t' || c == 133 || c == 160 || c == 5760 || c == 6158 ||
           (c >= 8192 && c <= 8202) || c == 8232 || c == 8233 || c == 8239 || c == 8287 ||
           c == 12288;
}

// Rewrites the elements from `head` to the tail with the kept code points.
void rewrite(Cell* series, uint32_t head, const std::vector<uint32_t>& kept) {
    SeriesBuffer* s = series_of(series);
    uint32_t unit = s->unit();
    uint8_t* base = s->offset_addr();
    // kept holds only code points of the text plus added spaces or line feeds, all of which fit
    // the unit, so no widening is needed.
    for (uint32_t i = 0; i < kept.size(); ++i) unicode::set_char(base, unit, head + i, kept[i]);
    // The tail follows the last kept code point; elements before head are untouched.
    s->tail = s->offset + (head + static_cast<uint32_t>(kept.size())) * unit;
}

}  // namespace

Cell* trim(Cell* series, bool head_, bool tail_, bool auto_, bool lines, bool all, Cell* with) {
    clamp_head(series);
    uint32_t head = series->head();
    uint32_t n = rs_length_q(series);
    // The text from the index is read into code points once, and kept is built from that copy.
    std::vector<uint32_t> text(n);
    for (uint32_t i = 0; i < n; ++i) text[i] = rs_abs_at(series, head + i);
    std::vector<uint32_t> kept;
    kept.reserve(n);

    if (all || with) {
        std::vector<uint32_t> set;
        if (with) {
            // with names what to remove: one char! or integer!, or each element of a text or
            // binary!; without it, tab, line feed, carriage return and space. Every occurrence is
            // removed: " a b " gives "ab".
            if (with->type() == TYPE_CHAR || with->type() == TYPE_INTEGER) {
                set.push_back(static_cast<uint32_t>(with->int_value()));
            } else if (in(ANY_STRING, with->type()) || with->type() == TYPE_BINARY) {
                Cell w = *with;
                uint32_t m = rs_length_q(&w);
                for (uint32_t i = 0; i < m; ++i) set.push_back(rs_abs_at(&w, w.head() + i));
            } else {
                fire(err::INVALID_ARG, with);
            }
        } else {
            set = {'\t', '\n', '\r', ' '};
        }
        for (uint32_t c : text)
            if (std::find(set.begin(), set.end(), c) == set.end()) kept.push_back(c);
    } else if (auto_) {
        // auto raises NOT_DONE.
        fire(err::NOT_DONE);
    } else if (lines) {
        // lines turns each whitespace run into one space and drops leading and trailing runs: "  a
        // \n b  " gives "a b". pending is set only once something was kept and is never flushed at
        // the end.
        bool pending = false;
        for (uint32_t c : text) {
            if (white_q(c)) {
                pending = !kept.empty();
            } else {
                if (pending) kept.push_back(' ');
                pending = false;
                kept.push_back(c);
            }
        }
    } else if (head_ || tail_) {
        // head and tail strip white_q code points only at the chosen ends.
        uint32_t b = 0, e = n;
        if (head_)
            while (b < e && white_q(text[b])) ++b;
        if (tail_)
            while (e > b && white_q(text[e - 1])) --e;
        kept.assign(text.begin() + b, text.begin() + e);
    } else {
        // The plain trim strips both ends, then removes spaces before each line feed and at each
        // line's start, keeping the line feeds; one line feed is put back if the stripped end held
        // any: "  a  \n   b \n\n" gives "a\nb\n".
        uint32_t b = 0, e = n;
        while (b < e && white_q(text[b])) ++b;
        bool line_at_end = false;
        while (e > b && white_q(text[e - 1])) {
            if (text[e - 1] == '\n') line_at_end = true;
            --e;
        }
        bool line_start = false;
        for (uint32_t i = b; i < e; ++i) {
            uint32_t c = text[i];
            if (c == '\n') {
                while (!kept.empty() && space_q(kept.back())) kept.pop_back();
                kept.push_back(c);
                line_start = true;
            } else if (line_start && space_q(c)) {
                continue;
            } else {
                line_start = false;
                kept.push_back(c);
            }
        }
        if (line_at_end) kept.push_back('\n');
    }
    Cell target = *series;
    // The owner hears of the whole range from the index, n elements, whatever was kept.
    bool notify = ownership::before(&target, words::trim, nullptr, static_cast<int32_t>(head), static_cast<int32_t>(n));
    rewrite(series, head, kept);
    ownership::after(notify, &target, words::trimmed, nullptr, static_cast<int32_t>(head), static_cast<int32_t>(n));
    return series;
}

// ---- Set operations -----------------------------------------------------------------------------

Cell* do_set_op(Cell* s1, Cell* s2, bool case_, Cell* skip, int32_t op) {
    // skip sets the record size; each record is judged by its first code point and copied whole.
    uint32_t step = 1;
    if (skip) {
        int32_t n = skip->type() == TYPE_INTEGER ? skip->int_value() : 0;
        if (n < 1) fire_refine_arg(words::ref::skip, skip);
        step = static_cast<uint32_t>(n);
    }
    // Keys are folded unless case is asked for.
    auto key = [&](uint32_t cp) { return case_ ? cp : fold(cp); };
    Cell a = *s1;
    clamp_head(&a);
    // Without s2, b is a copy of a but lb is 0, so it is never read.
    Cell b = s2 ? *s2 : a;
    if (s2) clamp_head(&b);
    uint32_t la = rs_length_q(&a);
    uint32_t lb = s2 ? rs_length_q(&b) : 0;
    std::unordered_set<uint32_t> other;
    // other holds the keys of s2 for ops 10, 11 and 12; first_keys holds those of s1 for op 12.
    if (op == 10 || op == 11 || op == 12) {
        for (uint32_t i = 0; i < lb; i += step) other.insert(key(rs_abs_at(&b, b.head() + i)));
    }
    std::unordered_set<uint32_t> first_keys;
    if (op == 12)
        for (uint32_t i = 0; i < la; i += step) first_keys.insert(key(rs_abs_at(&a, a.head() + i)));

    // Room for s1, plus s2 for op 9.
    Cell* result = rs_make_at(stack::push_slot(), la + (op == 9 ? lb : 0));
    // seen is shared by both visits, so each key is written once in the whole result.
    std::unordered_set<uint32_t> seen;
    // visit keeps a record when against is null or its key's presence in against equals present,
    // and skips keys already seen; the last record may be shorter than step.
    auto visit = [&](Cell* from, uint32_t length, const std::unordered_set<uint32_t>* against, bool present) {
        for (uint32_t i = 0; i < length; i += step) {
            uint32_t k = key(rs_abs_at(from, from->head() + i));
            if (against && (against->count(k) != 0) != present) continue;
            if (!seen.insert(k).second) continue;
            SeriesBuffer* s = series_of(result);
            for (uint32_t j = 0; j < step && i + j < length; ++j)
                s = append_char(s, rs_abs_at(from, from->head() + i + j));
        }
    };
    // Op 8 keeps the first of each key in s1; op 9 does that over s1 then s2; op 10 keeps s1 keys
    // found in s2; op 11 those not found; op 12 s1 keys missing from s2, then s2 keys missing from
    // s1. Op 10 on "abca" and "cax" gives "ac".
    switch (op) {
        case 8: visit(&a, la, nullptr, false); break;
        case 9:
            visit(&a, la, nullptr, false);
            visit(&b, lb, nullptr, false);
            break;
        case 10: visit(&a, la, &other, true); break;
        case 11: visit(&a, la, &other, false); break;
        case 12:
            visit(&a, la, &other, false);
            visit(&b, lb, &first_keys, false);
            break;
        // Any other op ends through sys::on_quit.
        default: sys::on_quit(101, 0);
    }
    Cell r = *result;
    // The result takes s1's type and replaces the s1 cell.
    r.header = s1->type();
    stack::pop(1);
    return copy_cell(&r, s1);
}

}  // namespace string

// ---- Registration --------------------------------------------------------------

template <>
void datatype::init_type<TYPE_STRING>() {
    // The scratch state is set up before string! registers. The append and insert slots both go to
    // string::insert, whose append parameter separates the two.
    string::init_scratch();
    register_type<TYPE_STRING, "oiioooo-o --------------- oiioiioiiioiiiii-iiooioiioo ---i-------">(
        own<slot::make>(string::make), own<slot::to>(string::to), own<slot::form>(string::form),
        own<slot::mold>(string::mold), own<slot::eval_path>(string::eval_path),
        own<slot::compare>(string::compare), own<slot::append>(string::insert),
        own<slot::change>(string::change), own<slot::find>(string::find),
        own<slot::insert>(string::insert), own<slot::select>(string::select),
        own<slot::sort>(string::sort), own<slot::swap>(string::swap), own<slot::take>(string::take),
        own<slot::trim>(string::trim));
}
