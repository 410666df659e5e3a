// bitset!: sets of code points and bytes as bit arrays: storage, the make-spec
// walker behind make/append/find/pick/poke/remove, set operations and mold.
#include "datatypes/bitset.h"

#include <cmath>
#include <cstring>
#include <string>

#include "datatypes/block.h"
#include "datatypes/binary.h"
#include "datatypes/datatype.h"
#include "datatypes/string.h"
#include "datatypes/word.h"
#include "model/cycles.h"
#include "model/errors.h"
#include "model/ownership.h"
#include "model/stack.h"
#include "model/symbol.h"
#include "model/words.h"
#include "runtime/typesets.h"

namespace bitset {

namespace {

// The byte that any region not yet stored must hold so membership stays unchanged when it is
// exposed: FF for a complemented bitset, 0 for a plain one.
uint8_t fill_of(bool complemented) { return complemented ? 0xFF : 0x00; }

// Compares the resolved forms of both symbols, so two spellings that resolve to the same symbol
// match.
bool word_is_q(const Cell* value, uint32_t symbol) {
    return value->type() == TYPE_WORD && symbol::resolve(value->symbol()) == symbol::resolve(symbol);
}

// Overwrites the whole cell, header included, so the slot's former value is lost; data1 is 1 for
// true and 0 for false.
void set_logic(Cell* slot, bool b) { *slot = Cell{TYPE_LOGIC, b ? 1u : 0u, 0, 0}; }

// The highest number a bitset can hold in its bits: its length? (8 × the
// stored bytes) must stay a 32-bit integer.
constexpr int64_t MAX_BIT = int64_t{INT32_MAX / 8} * 8 - 1;

// Number of stored bits (as a 64-bit count: up to 2^35).
int64_t stored_bits(const Cell* bits) { return int64_t{rs_length_q(bits)} * 8; }

// Sets or clears the bits lo..hi (all stored) of the array at p.
void write_bits(uint8_t* p, int64_t lo, int64_t hi, bool set) {
    // Leading bits one at a time until lo reaches a byte boundary. For lo 3 and hi 20, this loop
    // handles bits 3..7, the memset fills byte 1 (bits 8..15), and the last loop handles bits
    // 16..20.
    while (lo <= hi && (lo & 7) != 0) {
        uint8_t m = static_cast<uint8_t>(0x80u >> (lo & 7));
        p[lo >> 3] = set ? p[lo >> 3] | m : p[lo >> 3] & ~m;
        ++lo;
    }
    // Only whole bytes go to memset; a remainder of fewer than 8 bits is left for the trailing
    // loop.
    if (hi - lo + 1 >= 8) {
        int64_t whole = (hi - lo + 1) >> 3;
        std::memset(p + (lo >> 3), set ? 0xFF : 0x00, static_cast<size_t>(whole));
        lo += whole * 8;
    }
    for (; lo <= hi; ++lo) {
        uint8_t m = static_cast<uint8_t>(0x80u >> (lo & 7));
        p[lo >> 3] = set ? p[lo >> 3] | m : p[lo >> 3] & ~m;
    }
}

// Whether every bit lo..hi (all stored) is set.
bool all_set_q(const uint8_t* p, int64_t lo, int64_t hi) {
    // An aligned start with at least 8 bits left (hi - lo >= 7) tests a whole byte against FF; lo
    // += 7 plus the loop's ++lo lands on the next byte's first bit.
    for (; lo <= hi; ++lo) {
        if ((lo & 7) == 0 && hi - lo >= 7) {
            if (p[lo >> 3] != 0xFF) return false;
            lo += 7;
            continue;
        }
        if ((p[lo >> 3] & (0x80u >> (lo & 7))) == 0) return false;
    }
    return true;
}

// Used only to name a type in error arguments.
Cell datatype_cell(uint32_t type) {
    Cell dt{};
    datatype::make_at(&dt, type);
    return dt;
}

// A spec value that lists no numbers.
[[noreturn]] void fire_bad_spec(const Cell* value, int32_t caller) {
    Cell dt = datatype_cell(TYPE_BITSET);
    // make and to report bitset! as the type they could not build; every other caller gets a plain
    // invalid-argument error on the value.
    switch (caller) {
        case CALLER_MAKE: fire(err::BAD_MAKE_ARG, &dt, value);
        case CALLER_TO: fire(err::BAD_TO_ARG, &dt, value);
        default: fire(err::INVALID_ARG, value);
    }
}

}  // namespace

// ---- Storage ----------------------------------------------------------------------

uint8_t* rs_head(const Cell* bits) { return series_of(bits)->offset_addr(); }
uint8_t* rs_tail(const Cell* bits) { return series_of(bits)->tail_addr(); }
// Counts bytes between offset and tail, not bits; length_q multiplies by 8.
uint32_t rs_length_q(const Cell* bits) {
    SeriesBuffer* s = series_of(bits);
    return s->tail - s->offset;
}
bool complemented_q(const Cell* bits) { return (series_of(bits)->flags & SERIES_COMPLEMENT) != 0; }

// need is the byte count that reaches the bit: bit 17 gives 17 >> 3 = 2, plus 1, so 3 bytes.
// Growth fills new bytes with the complement fill. The tail only ever moves up, and bytes between
// the old and new tail already hold the fill by the buffer's invariant. The answer is read after
// any growth, since the buffer may have moved.
uint8_t* rs_expand(Cell* bits, uint32_t bit) {
    SeriesBuffer* s = series_of(bits);
    uint32_t need = (bit >> 3) + 1;
    if (s->size - s->offset < need)
        s = memory::expand_series_filled(s, need, fill_of((s->flags & SERIES_COMPLEMENT) != 0));
    if (s->tail - s->offset < need) s->tail = s->offset + need;
    return s->offset_addr();
}

// Flips the capacity past the tail as well, so the bytes beyond the stored ones match the fill
// once the complement flag is toggled.
void invert_bytes(SeriesBuffer* s) {
    uint8_t* p = s->offset_addr();
    for (uint32_t i = 0, n = s->size - s->offset; i < n; ++i) p[i] = static_cast<uint8_t>(~p[i]);
}

bool match_char_q(const Cell* input, const Cell* bits) {
    // Zero length means the input is at its tail, where no character can match.
    if (string::rs_length_q(input) == 0) return false;
    return member_q(bits, string::rs_abs_at(input, input->head()));
}

// stored_bits is a 64-bit count, so a large n cannot overflow the comparison. For n 10: byte 10 >>
// 3 = 1, mask 0x80 >> 2 = 0x20.
bool member_q(const Cell* bits, int64_t n) {
    if (n < 0) return false;
    if (n >= stored_bits(bits)) return complemented_q(bits);
    return (rs_head(bits)[n >> 3] & (0x80u >> (n & 7))) != 0;
}

Cell* make_at(Cell* cell, uint32_t bytes, bool complemented) {
    set_header(cell, TYPE_UNSET);  // never half-made while the buffer is allocated
    cell->data1 = cell->data2 = cell->data3 = 0;
    // The buffer is filled with the complement fill, so a complemented bitset starts with every
    // stored bit set. Zero bytes gives an empty stored array.
    Node node = memory::alloc_bytes_filled(bytes, fill_of(complemented));
    SeriesBuffer* s = memory::buffer(node);
    s->tail = s->offset + bytes;
    if (complemented) s->flags |= SERIES_COMPLEMENT;
    cell->data2 = node;
    set_header(cell, TYPE_BITSET);
    return cell;
}

// ---- Spec walking -------------------------------------------------------------------

namespace {

// State shared by walk, walk_block and number for one spec: the target (null while measuring), the
// operation, the caller that picks the error, and the highest number met, -1 until one is seen.
struct Walk {
    Cell* bits;
    int32_t op;
    int32_t caller;
    int64_t highest = -1;
};

// Applies the operation to one number; for test answers membership.
bool number(Walk& w, int64_t n, const Cell* value) {
    // Numbers outside 0..MAX_BIT are errors except in a test, where a number above MAX_BIT is a
    // member only of a complemented set and a negative one never is.
    if (n < 0 || n > MAX_BIT) {
        if (w.op == OP_TEST) return n > MAX_BIT && complemented_q(w.bits);
        fire(err::OUT_OF_RANGE, value);
    }
    if (n > w.highest) w.highest = n;
    return process_range(w.bits, n, n, w.op) != 0;
}

bool walk(const Cell* spec, Walk& w);

bool walk_block(const Cell* spec, Walk& w) {
    uint32_t length = block::rs_length_q(spec);
    // An empty block answers false to a test and succeeds for every other operation.
    if (length == 0) return w.op != OP_TEST;
    cycles::enter(spec->node());
    bool all = true;
    for (uint32_t i = 0; i < length; ++i) {
        // The block is read again at each step: setting bits may allocate.
        Cell item = block::rs_head(spec)[i];
        bool member;
        // A char or integer followed by the word dash starts a range: [#"a" - #"z"] gives lo 97
        // and hi 122 and consumes three cells.
        if ((item.type() == TYPE_CHAR || item.type() == TYPE_INTEGER) && i + 1 < length &&
            word_is_q(block::rs_head(spec) + i + 1, words::sym::dash)) {
            if (i + 2 >= length) fire(err::PAST_END);
            Cell upper = block::rs_head(spec)[i + 2];
            // Both bounds must have the same type: an integer cannot end a char range.
            if (upper.type() != item.type()) fire(err::INVALID_ARG, &upper);
            int64_t lo = item.int_value(), hi = upper.int_value();
            if (hi < lo) fire(err::PAST_END);
            i += 2;
            // A negative lower bound is an error except in a test, where the range counts as not
            // all members.
            if (lo < 0) {
                if (w.op != OP_TEST) fire(err::OUT_OF_RANGE, &item);
                member = false;
            } else if (hi > MAX_BIT && w.op != OP_TEST) {
                fire(err::OUT_OF_RANGE, &upper);
            } else {
                if (hi > w.highest) w.highest = hi;
                member = process_range(w.bits, lo, hi, w.op) != 0;
            }
        } else {
            member = walk(&item, w);
        }
        // Only a test can clear all, so set, clear and measure always walk every item.
        if (w.op == OP_TEST && !member) all = false;
        if (!all) break;
    }
    cycles::pop();
    return all;
}

bool walk(const Cell* spec, Walk& w) {
    switch (spec->type()) {
        case TYPE_CHAR:
        case TYPE_INTEGER: return number(w, spec->int_value(), spec);
        case TYPE_FLOAT: {
            double d = spec->float_value();
            // NaN and values outside the 32-bit range are rejected before truncation. Within
            // range, 65.9 truncates to 65.
            if (std::isnan(d) || d >= 2147483648.0 || d <= -2147483649.0) {
                if (w.op == OP_TEST) return false;
                fire(err::OUT_OF_RANGE, spec);
            }
            return number(w, static_cast<int64_t>(std::trunc(d)), spec);
        }
        case TYPE_BLOCK:
        case TYPE_PAREN:
        case TYPE_HASH: return walk_block(spec, w);
        case TYPE_BINARY: fire(err::NOT_DONE);
        default:
            // Any other type that is not a string is a bad spec, reported according to the caller.
            if (!in(ANY_STRING, spec->type())) fire_bad_spec(spec, w.caller);
            // Measure and set first scan the text for its highest code point so that highest
            // covers it; measure stops there, and set then writes the bits.
            if (w.op == OP_MEASURE || w.op == OP_SET) {
                int64_t top = process_string(spec, nullptr, OP_MEASURE);
                if (top > w.highest) w.highest = top;
                if (w.op == OP_MEASURE) return true;
            }
            return process_string(spec, w.bits, w.op) != 0;
    }
}

}  // namespace

int32_t process(const Cell* spec, Cell* bits, int32_t op, bool nested, int32_t caller) {
    Walk w{bits, op, caller};
    bool result = walk(spec, w);
    // A test answers only 1 or 0; highest is not used.
    if (op == OP_TEST) return result ? 1 : 0;
    if (nested) return op == OP_MEASURE ? static_cast<int32_t>(w.highest) : 0;
    if (op == OP_MEASURE || op == OP_SET) {
        // Bits 0..highest need (highest + 8) >> 3 bytes: highest 97 gives 105 >> 3 = 13 bytes.
        // With no number (highest -1) the result is 0, raised to 1.
        int64_t bytes = (w.highest + 8) >> 3;
        if (bytes < 1) bytes = 1;
        if (op == OP_MEASURE) return static_cast<int32_t>(bytes);
        // Setting bits of a complemented bitset never grows it, so after a set the stored length
        // is raised here to the measured size.
        if (rs_length_q(bits) < bytes) rs_expand(bits, static_cast<uint32_t>(bytes * 8 - 1));
    }
    return 0;
}

int32_t process_range(Cell* bits, int64_t low, int64_t high, int32_t op) {
    // Measuring needs no bits; the walker tracks the highest number itself.
    if (op == OP_MEASURE) return 0;
    bool complemented = complemented_q(bits);
    int64_t stored = stored_bits(bits);
    switch (op) {
        case OP_SET:
            // Numbers beyond the stored bits of a complemented bitset are
            // members already.
            if (complemented) {
                // The range is clipped to the stored bits; if it starts beyond them, nothing is
                // written.
                if (low < stored) write_bits(rs_head(bits), low, high < stored ? high : stored - 1, true);
            } else {
                // A plain bitset grows to hold high before the bits are set.
                write_bits(rs_expand(bits, static_cast<uint32_t>(high)), low, high, true);
            }
            return 0;
        case OP_CLEAR:
            // A complemented bitset must store cleared bits to make them non-members, so it grows;
            // a plain one already lacks everything past its stored bits.
            if (complemented) {
                write_bits(rs_expand(bits, static_cast<uint32_t>(high)), low, high, false);
            } else if (low < stored) {
                write_bits(rs_head(bits), low, high < stored ? high : stored - 1, false);
            }
            return 0;
        default: {
            // Every number of the range must be a member; those beyond the
            // stored bits answer the complement flag.
            if (high >= stored && !complemented) return 0;
            if (low < stored && !all_set_q(rs_head(bits), low, high < stored ? high : stored - 1)) return 0;
            return 1;
        }
    }
}

int64_t process_string(const Cell* str, Cell* bits, int32_t op) {
    uint32_t n = string::rs_length_q(str);
    // With no bitset or while measuring, answers the highest code point from the index, -1 for an
    // empty text.
    if (!bits || op == OP_MEASURE) {
        int64_t highest = -1;
        for (uint32_t i = 0; i < n; ++i) {
            int64_t cp = string::rs_abs_at(str, str->head() + i);
            if (cp > highest) highest = cp;
        }
        return highest;
    }
    // An empty text fails a test, as an empty block does.
    if (op == OP_TEST && n == 0) return 0;
    for (uint32_t i = 0; i < n; ++i) {
        int64_t cp = string::rs_abs_at(str, str->head() + i);
        // Each code point is a one-number range; a test stops at the first miss.
        if (process_range(bits, cp, cp, op) == 0 && op == OP_TEST) return 0;
    }
    return op == OP_TEST ? 1 : 0;
}

// ---- Making --------------------------------------------------------------------------

Cell* make_from(const Cell* spec, bool to, Cell* out) {
    // A local copy, so skipping the leading word moves only this cell's index.
    Cell source = *spec;
    bool invert = false;
    // A block or paren whose first value is the word not builds the complement: [not #{...}] takes
    // the binary as the source.
    if ((source.type() == TYPE_BLOCK || source.type() == TYPE_PAREN) && block::rs_length_q(&source) > 0 &&
        word_is_q(block::rs_clamp_head(&source), words::sym::not_)) {
        invert = true;
        source.data1 += 1;  // the rest of this spec
        if (block::rs_length_q(&source) > 0 && block::rs_clamp_head(&source)->type() == TYPE_BINARY)
            source = *block::rs_clamp_head(&source);
    }
    int32_t caller = to ? CALLER_TO : CALLER_MAKE;
    // A plain integer or float is a size in bits: 20 gives (20 + 7) >> 3 = 3 bytes, all clear. to
    // refuses a size.
    if (!invert && (source.type() == TYPE_INTEGER || source.type() == TYPE_FLOAT)) {
        if (to) fire_bad_spec(&source, CALLER_TO);
        double size = source.type() == TYPE_INTEGER ? source.int_value() : std::trunc(source.float_value());
        // The bound is MAX_BIT + 1 bits, which keeps length? within a 32-bit integer.
        if (std::isnan(size) || size < 0 || size > static_cast<double>(MAX_BIT + 1))
            fire(err::OUT_OF_RANGE, &source);
        uint32_t bits = static_cast<uint32_t>(size);
        return make_at(out, static_cast<uint32_t>((uint64_t{bits} + 7) >> 3), false);
    }
    if (!invert && source.type() == TYPE_BITSET) return copy(&source, out, nullptr, false, nullptr);
    // A binary gives the stored bytes directly. With not, the bytes are inverted and the
    // complement flag set: [not #{F0}] stores 0F.
    if (source.type() == TYPE_BINARY) {
        uint32_t n = binary::rs_length_q(&source);
        if (n > (MAX_BIT + 1) / 8) fire_int(err::OUT_OF_RANGE, static_cast<int32_t>(n));
        make_at(out, n, invert);
        // Read the bytes only now: the allocation may have moved them.
        const uint8_t* src = binary::rs_head(&source);
        uint8_t* dst = rs_head(out);
        for (uint32_t i = 0; i < n; ++i) dst[i] = invert ? static_cast<uint8_t>(~src[i]) : src[i];
        return out;
    }
    // Two passes over the same spec: measure sizes the buffer, then set writes the bits. With not,
    // the buffer starts as all FF and complemented, and the listed numbers are cleared.
    int32_t bytes = process(&source, nullptr, OP_MEASURE, false, caller);
    make_at(out, static_cast<uint32_t>(bytes), invert);
    process(&source, out, invert ? OP_CLEAR : OP_SET, false, caller);
    return out;
}

Cell* make(Cell* proto, Cell* spec, uint32_t) { return make_from(spec, false, proto); }
Cell* to(Cell* proto, Cell* spec, uint32_t) { return make_from(spec, true, proto); }

// ---- Set operations ---------------------------------------------------------------------

Cell* do_bitwise(Cell* value1, Cell* value2, int32_t op) {
    // Code 8 leaves the first operand as it is.
    if (op == 8) return value1;
    if (value2->type() != TYPE_BITSET) {
        Cell dt = datatype_cell(value2->type());
        fire(err::INVALID_TYPE, &dt);
    }
    bool ca = complemented_q(value1), cb = complemented_q(value2);
    uint32_t la = rs_length_q(value1), lb = rs_length_q(value2);
    enum { OR, AND, XOR, EXCLUDE } kind;
    switch (op) {
        case 5: case 9: kind = OR; break;
        case 6: case 10: kind = AND; break;
        case 7: case 12: kind = XOR; break;
        case 11: kind = EXCLUDE; break;
        default: fire_int(err::INVALID_ARG, op);
    }
    // The flag follows the operation on the flags: OR of a complemented and a plain operand is
    // complemented, so every number beyond the result's bytes stays a member.
    bool flag = kind == OR ? (ca || cb) : kind == AND ? (ca && cb) : kind == XOR ? (ca != cb) : (ca && !cb);
    uint32_t n = la > lb ? la : lb;
    // and~ keeps the shorter length where that loses nothing: when the
    // shorter operand is plain, nothing beyond it can be in the result.
    if (op == 6 && la != lb && !(la < lb ? ca : cb)) n = la < lb ? la : lb;

    Cell result;
    // Built in a pushed stack slot, kept in the local copy, and popped once the bytes are written.
    make_at(stack::push_slot(), n, flag);
    result = *stack::top_cell();
    // The operands are read only now: the allocation may have moved them.
    const uint8_t* a = rs_head(value1);
    const uint8_t* b = rs_head(value2);
    uint8_t* r = rs_head(&result);
    // A shorter operand counts as its fill byte past its end: a plain one as 00, a complemented
    // one as FF.
    uint8_t pa = fill_of(ca), pb = fill_of(cb);
    for (uint32_t i = 0; i < n; ++i) {
        uint8_t x = i < la ? a[i] : pa;
        uint8_t y = i < lb ? b[i] : pb;
        switch (kind) {
            case OR: r[i] = x | y; break;
            case AND: r[i] = x & y; break;
            case XOR: r[i] = x ^ y; break;
            case EXCLUDE: r[i] = x & static_cast<uint8_t>(~y); break;
        }
    }
    stack::pop(1);
    // The result overwrites value1, which both stack and direct forms return.
    return copy_cell(&result, value1);
}

// Uses the current call's first two arguments, so the result replaces the first one.
Cell* do_bitwise(int32_t op) { return do_bitwise(stack::arguments, stack::arguments + 1, op); }

Cell* and_(Cell* value1, Cell* value2) { return do_bitwise(value1, value2, 6); }
Cell* or_(Cell* value1, Cell* value2) { return do_bitwise(value1, value2, 5); }
Cell* xor_(Cell* value1, Cell* value2) { return do_bitwise(value1, value2, 7); }

// ---- Forming and molding ----------------------------------------------------------------

int32_t form_bytes(const Cell* bits, Cell* buffer, bool has_limit, int32_t limit, bool invert) {
    // The budget is checked before each byte: with limit 3, one byte leaves 1, the next leaves -1,
    // and no more bytes are formed.
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    const uint8_t* p = rs_head(bits);  // nothing allocates until the text is appended
    for (uint32_t i = 0, n = rs_length_q(bits); i < n; ++i) {
        if (has_limit && limit < 0) break;
        uint8_t b = invert ? static_cast<uint8_t>(~p[i]) : p[i];
        out += digits[b >> 4];
        out += digits[b & 15];
        limit -= 2;
    }
    // All digits are appended at once, after the reads from the bitset's bytes.
    string::concatenate_literal_part(buffer, out.data(), static_cast<uint32_t>(out.size()));
    return limit;
}

// Writes make bitset! #{...}, or make bitset! [not #{...}] with the bytes inverted for a
// complemented set, the form that make_from reads back. 13 is the length of the prefix text.
int32_t mold(Cell* value, Cell* buffer, bool, bool, bool, Cell* part, int32_t limit, int32_t) {
    bool has_limit = part != nullptr;
    bool complemented = complemented_q(value);
    string::concatenate_literal(buffer, "make bitset! ");
    limit -= 13;
    if (complemented) {
        string::concatenate_literal(buffer, "[not ");
        limit -= 5;
    }
    string::concatenate_literal(buffer, "#{");
    limit -= 2;
    limit = form_bytes(value, buffer, has_limit, limit, complemented);
    // Output cut off by the limit gets no closing brace.
    if (has_limit && limit <= 0) return limit;
    string::concatenate_literal(buffer, complemented ? "}]" : "}");
    return limit - (complemented ? 2 : 1);
}

int32_t form(Cell* value, Cell* buffer, Cell* part, int32_t limit) {
    // form and mold give the same text.
    return mold(value, buffer, false, false, false, part, limit, 0);
}

// ---- Comparison -----------------------------------------------------------------------------

int32_t compare(Cell* value1, Cell* value2, int32_t op) {
    if (value2->type() != TYPE_BITSET) return actions::NOT_COMPARABLE;
    // Sameness is identity of the series node, whatever the bytes hold.
    if (op == actions::COMP_SAME) return value1->node() == value2->node() ? 0 : 1;
    uint32_t la = rs_length_q(value1), lb = rs_length_q(value2);
    // Ordering goes by stored length, then the complement flag (complemented sorts after plain),
    // then bytes from the last to the first.
    if (la != lb) return la < lb ? -1 : 1;
    if (la == 0) return 0;
    bool ca = complemented_q(value1), cb = complemented_q(value2);
    if (ca != cb) return ca ? 1 : -1;
    const uint8_t* a = rs_head(value1);
    const uint8_t* b = rs_head(value2);
    for (uint32_t i = la; i-- > 0;)
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    return 0;
}

// ---- Actions ---------------------------------------------------------------------------

Cell* reflect(Cell* value, Cell* field) {
    // Only the owned field can be reflected; any other field is not done.
    if (field->type() != TYPE_WORD || symbol::resolve(field->symbol()) != symbol::resolve(words::sym::owned))
        fire(err::NOT_DONE);
    return ownership::reflect_owner(value);
}

Cell* modify(Cell* target, Cell* field, Cell* value, bool) {
    // Fields other than owned are ignored, and the value is answered either way.
    if (in(ALL_WORD, field->type()) && symbol::resolve(field->symbol()) == symbol::resolve(words::sym::owned))
        ownership::modify_owned(target, value);
    return value;
}

Cell* eval_path(Cell* parent, Cell* element, Cell* value, Cell*, Cell*, Cell*, int32_t, bool, bool, bool) {
    // Only an integer or char element is accepted. With a value, this is a poke; without one, the
    // membership test's logic! result goes in a pushed slot.
    if (element->type() != TYPE_INTEGER && element->type() != TYPE_CHAR) {
        Cell dt = datatype_cell(element->type());
        fire(err::INVALID_TYPE, &dt);
    }
    if (value) return poke(parent, element->int_value(), value, element);
    bool member = process(element, parent, OP_TEST, false, CALLER_OTHER) != 0;
    Cell* r = stack::push_slot();
    set_logic(r, member);
    return r;
}

Cell* complement(Cell* value) {
    // The bitset is copied first, so the original series stays unchanged. Inverting every byte and
    // toggling the flag flips the membership of every number, stored or not.
    Cell original = *value;
    copy(&original, value, nullptr, false, nullptr);
    SeriesBuffer* s = series_of(value);
    invert_bytes(s);
    s->flags ^= SERIES_COMPLEMENT;
    return value;
}

// The owner of a bitset hears of a change as of the whole set (index 0,
// part 1).
Cell* insert(Cell* series, Cell* value, int32_t, bool, int32_t, bool append) {
    Cell target = *series;
    // The owner is told before and after the set, always as a change of index 0, part 1.
    bool notify = ownership::before(&target, append ? words::append : words::insert, value, 0, 1);
    process(value, series, OP_SET, false, CALLER_OTHER);
    ownership::after(notify, &target, append ? words::appended : words::inserted, value, 0, 1);
    return series;
}

Cell* clear(Cell* series) {
    // An empty set: no stored member and none beyond, so a complemented
    // bitset loses its flag, and the whole capacity goes back to 0.
    Cell target = *series;
    bool notify = ownership::before(&target, words::clear, nullptr, 0, 1);
    SeriesBuffer* s = series_of(series);
    // Clearing the flag together with zeroing the whole capacity keeps the fill beyond the tail at
    // 0.
    s->flags &= ~SERIES_COMPLEMENT;
    std::memset(s->offset_addr(), 0, s->size - s->offset);
    ownership::after(notify, &target, words::cleared, nullptr, 0, 1);
    return series;
}

Cell* copy(Cell* value, Cell* result, Cell*, bool, Cell*) {
    Cell original = *value;
    set_header(result, TYPE_UNSET);
    // The whole series is copied, and the new cell's index is 0.
    Node node = memory::copy_series(series_of(&original));
    *result = Cell{TYPE_BITSET, 0, node, 0};
    return result;
}

Cell* find(Cell* series, Cell* value, Cell*, bool, bool, bool, bool, Cell*, Cell*, bool, bool, bool, bool) {
    // Answers true when every number in the value is a member, else none.
    bool member = process(value, series, OP_TEST, false, CALLER_OTHER) != 0;
    if (member) set_logic(series, true);
    else *series = Cell{TYPE_NONE, 0, 0, 0};
    return series;
}

// Stored bits, not members: a complemented bitset also holds numbers beyond this count.
int32_t length_q(Cell* series) { return static_cast<int32_t>(rs_length_q(series) * 8); }

Cell* pick(Cell* series, int32_t, Cell* boxed) {
    // The boxed value is the spec tested, so a block picks true only when all its numbers are
    // members.
    bool member = process(boxed, series, OP_TEST, false, CALLER_OTHER) != 0;
    set_logic(series, member);
    return series;
}

Cell* poke(Cell* series, int32_t, Cell* value, Cell* boxed) {
    bool clear_it = false;
    // None, false, 0 and 0.0 clear the numbers; any other value, true included, sets them.
    switch (value->type()) {
        case TYPE_NONE: clear_it = true; break;
        case TYPE_LOGIC: clear_it = value->data1 != 1; break;
        case TYPE_INTEGER: clear_it = value->int_value() == 0; break;
        case TYPE_FLOAT: clear_it = value->float_value() == 0.0; break;
        default: break;
    }
    Cell target = *series;
    bool notify = ownership::before(&target, words::poke, value, 0, 1);
    process(boxed, series, clear_it ? OP_CLEAR : OP_SET, false, CALLER_OTHER);
    ownership::after(notify, &target, words::poked, value, 0, 1);
    return value;
}

Cell* remove(Cell* series, Cell* part, Cell*) {
    // A remove without a part argument is an error: part names what is cleared.
    if (!part) fire(err::MISSING_ARG);
    Cell target = *series;
    bool notify = ownership::before(&target, words::remove, part, 0, 1);
    process(part, series, OP_CLEAR, false, CALLER_OTHER);
    ownership::after(notify, &target, words::removed, part, 0, 1);
    return series;
}

}  // namespace bitset

// ---- Registration --------------------------------------------------------------

template <>
void datatype::init_type<TYPE_BITSET>() {
    // negate and complement share one handler, as do append and insert.
    register_type<TYPE_BITSET, "o-ooooo-o ----o------oooo o---ooo---oo--oo-o--------- ---o-------">(
        own<slot::make>(bitset::make), own<slot::reflect>(bitset::reflect),
        own<slot::to>(bitset::to), own<slot::form>(bitset::form), own<slot::mold>(bitset::mold),
        own<slot::eval_path>(bitset::eval_path), own<slot::compare>(bitset::compare),
        own<slot::negate>(bitset::complement), own<slot::and_>(bitset::and_),
        own<slot::complement>(bitset::complement), own<slot::or_>(bitset::or_),
        own<slot::xor_>(bitset::xor_), own<slot::append>(bitset::insert),
        own<slot::clear>(bitset::clear), own<slot::copy>(bitset::copy),
        own<slot::find>(bitset::find), own<slot::insert>(bitset::insert),
        own<slot::length_q>(bitset::length_q), own<slot::pick>(bitset::pick),
        own<slot::poke>(bitset::poke), own<slot::remove>(bitset::remove),
        own<slot::modify>(bitset::modify));
}
