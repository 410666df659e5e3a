// float!: IEEE-754 doubles. Also the text of floating-point numbers for
// every datatype that shows one, the floating-point arithmetic core and the
// tolerant equality of doubles.
#include "datatypes/float.h"

#include <bit>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>

#include "datatypes/block.h"
#include "datatypes/datatype.h"
#include "runtime/dtoa.h"
#include "datatypes/integer.h"
#include "datatypes/money.h"
#include "datatypes/scalar.h"
#include "datatypes/string.h"
#include "datatypes/time.h"
#include "datatypes/vector.h"
#include "datatypes/word.h"
#include "model/errors.h"
#include "model/stack.h"
#include "model/symbol.h"
#include "runtime/sys.h"
#include "runtime/number_text.h"
#include "runtime/rng.h"
#include "runtime/typesets.h"

namespace float_ {

const double max_finite = std::numeric_limits<double>::max();
const double plus_inf = std::numeric_limits<double>::infinity();
const double minus_inf = -std::numeric_limits<double>::infinity();
// Built from its bit pattern so the payload is fixed. That matters because COMP_SAME below
// compares raw bits, and do_math_op returns this NaN for the remainder's special cases.
const double quiet_nan = std::bit_cast<double>(uint64_t{0x7FF8000000000000});
const double below_half = 0.49999999999999994;

// datatype::init_type<TYPE_FLOAT> sets both flags back to these values each time float! is
// registered. form_float reads pretty_q to snap tiny values to zero and to retry noisy texts.
bool pretty_q = true;
bool full_q = false;

namespace {

// Builds a whole cell with zeroed header bits and payload, then stores the double. Callers that
// assign the result replace every flag of the target, unlike make_at, which keeps the other header
// bits.
Cell float_cell(uint32_t type, double value) {
    Cell c{type, 0, 0, 0};
    c.set_float(value);
    return c;
}

uint64_t bits_of(double d) { return std::bit_cast<uint64_t>(d); }

// script not-related: a word naming the operation or the function being
// called (null: the caller), and a datatype.
[[noreturn]] void not_related(const char* op_word, uint32_t type) {
    Cell w{}, dt;
    if (op_word) word::make_at(symbol::make(op_word), &w);
    else actions::caller_word(&w);
    datatype::make_at(&dt, type);
    fire(err::NOT_RELATED, &w, &dt);
}

const char* op_name(int32_t op) {
    static const char* const names[] = {"add", "subtract", "multiply", "divide", "remainder", "or~", "and~", "xor~"};
    // The index follows the op codes, 0 add to 4 remainder, then the three bitwise codes. Any code
    // outside 0..7 names "<anon>".
    return op >= 0 && op < 8 ? names[op] : "<anon>";
}

// The types whose payload is a double.
constexpr typesets::Mask DOUBLE_VALUED = typesets::of({TYPE_FLOAT, TYPE_PERCENT, TYPE_TIME});

// ---- Text ----------------------------------------------------------------------------

// The text C's "%.<precision>g" gives, read from the correctly rounded
// digits (so no locale can change the decimal point), with the exponent
// already cleaned of "+" and leading zeros. Written into `out`.
void format_g(double value, int precision, char* out) {
    int point, sign, length;
    // `sign` is 1 when the text starts with '-'. `point` is where the decimal point falls relative
    // to the digit string, and `length` is the digit count. For digits "12345" with point 4 at
    // precision 16, x is 3 and the last branch writes "1234.5".
    const char* text = dtoa::to_digits(value, precision, point, sign, length, false);
    // A zero comes back with this marker and its text is copied as given.
    if (point == dtoa::zero_point) {  // "0" or "-0"
        std::strcpy(out, text);
        return;
    }
    const char* digits = text + sign;
    char* p = out;
    if (sign) *p++ = '-';
    int x = point - 1;  // decimal exponent of the first digit
    // The exponent form is chosen under the same rule as "%g": an exponent below -4, or one at
    // least the precision. For digits "1" with point -4, x is -5 and the text is "1e-5", not C's
    // "1e-05".
    if (x < -4 || x >= precision) {
        *p++ = digits[0];
        if (length > 1) {
            *p++ = '.';
            std::memcpy(p, digits + 1, static_cast<size_t>(length - 1));
            p += length - 1;
        }
        *p++ = 'e';
        if (x < 0) {
            *p++ = '-';
            x = -x;
        }
        // The exponent's digits are collected least significant first, then copied out in reverse.
        // The buffer of 8 is ample for a double's exponent.
        char e[8];
        int n = 0;
        do e[n++] = static_cast<char>('0' + x % 10);
        while ((x /= 10) != 0);
        while (n) *p++ = e[--n];
    } else if (point <= 0) {
        *p++ = '0';
        *p++ = '.';
        // A value below 1 gets "0." plus -point zeros. For digits "5" with point -2, that gives
        // "0.005".
        for (int i = 0; i < -point; ++i) *p++ = '0';
        std::memcpy(p, digits, static_cast<size_t>(length));
        p += length;
    } else if (point >= length) {
        std::memcpy(p, digits, static_cast<size_t>(length));
        p += length;
        // A whole number whose digits end before the point is padded with zeros. For digits "12"
        // with point 4, that gives "1200".
        for (int i = length; i < point; ++i) *p++ = '0';
    } else {
        // The point falls inside the digits, so it is written between the first `point` digits and
        // the rest.
        std::memcpy(p, digits, static_cast<size_t>(point));
        p += point;
        *p++ = '.';
        std::memcpy(p, digits + point, static_cast<size_t>(length - point));
        p += length - point;
    }
    *p = '\0';
}

// `again` selects the precision of the retry after noisy_q: 14 instead of 16 digits for float!, 14
// instead of 13 for percent!, 5 instead of 7 for single-precision kinds, 14 instead of 7 for
// vector percents. The first try for time seconds uses dtoa::form_float instead of format_g.
void first_text(double value, int32_t kind, bool again, char* out) {
    switch (kind) {
        case KIND_VECTOR_F32:
        case KIND_POINT: format_g(value, again ? 5 : 7, out); break;
        case KIND_VECTOR_PERCENT: format_g(value, again ? 14 : 7, out); break;
        case KIND_PERCENT: format_g(value, again ? 14 : 13, out); break;
        case KIND_TIME:
            if (again) format_g(value, 5, out);
            else std::strcpy(out, dtoa::form_float(value, 6, false));
            break;
        default: format_g(value, again ? 14 : 16, out); break;
    }
}

// The two characters that show binary noise: the last two of a long text
// without exponent, or the two before the "e" of a long mantissa.
bool noisy_q(const char* text) {
    const char* e = std::strchr(text, 'e');
    const char* two;
    if (!e) {
        size_t length = std::strlen(text);
        char first = text[0] == '-' ? text[1] : text[0];
        // Texts this short are never checked. A leading "0" takes one character more, because it
        // holds no significant digit: "1.000000000000001" (17 characters) is checked,
        // "0.10000000000001" (16 characters) is not. The length counts a leading '-'.
        if (length <= 16 || (first == '0' && length <= 17)) return false;
        two = text + length - 2;
    } else {
        // With an exponent, only the mantissa before "e" is measured against the same 16
        // characters.
        if (e - text <= 16) return false;
        two = e - 2;
    }
    // A long text ending in "01" or "99" is taken as binary noise. For "1.000000000000001",
    // form_float then formats again at 14 digits.
    return (two[0] == '0' && two[1] == '1') || (two[0] == '9' && two[1] == '9');
}

// ---- Rounding --------------------------------------------------------------------------

double round_quotient(double q, bool even, bool down, bool half_down, bool floor, bool ceiling,
                      bool half_ceiling) {
    // Truncation, floor and ceiling decide directly, with no special case for halves.
    if (down) return std::trunc(q);
    if (floor) return std::floor(q);
    if (ceiling) return std::ceil(q);
    // The magnitude is rounded, so each half rule acts symmetrically on both signs. copysign
    // restores the sign, and keeps it on a result of zero.
    double a = std::fabs(q);
    double f = std::floor(a);
    double fraction = a - f;  // exact
    double r;
    // The ties resolve as follows. With `even`, 2.5 gives 2 and 3.5 gives 4. With `half_down`,
    // -2.5 gives -2. With `half_ceiling`, the value goes straight to ceil, so -2.5 gives -2 and
    // 2.5 gives 3. Otherwise ties go away from zero, so -2.5 gives -3.
    if (fraction < 0.5) r = f;
    else if (fraction > 0.5) r = f + 1.0;
    else if (even) r = std::fmod(f, 2.0) == 0.0 ? f : f + 1.0;
    else if (half_down) r = f;
    else if (half_ceiling) return std::ceil(q);
    else r = f + 1.0;
    return std::copysign(r, q);
}

}  // namespace

// ---- Makers and accessors -------------------------------------------------------------

Cell* push(double value) {
    Cell c = float_cell(TYPE_FLOAT, value);
    return stack::push(&c);
}

Cell* box(double value) {
    *stack::arguments = float_cell(TYPE_FLOAT, value);
    return stack::arguments;
}

Cell* make_at(Cell* cell, double value) {
    set_type(cell, TYPE_FLOAT);
    cell->set_float(value);
    return cell;
}

Cell* make_in(Cell* block, uint32_t high, uint32_t low) {
    // alloc_tail adds the cell at the block's end. Writing it whole clears any header bits the new
    // slot held.
    Cell* c = alloc_tail(block);
    *c = Cell{TYPE_FLOAT, 0, low, high};
    return c;
}

// ---- Shared operations ----------------------------------------------------------------

double abs(double d) { return std::bit_cast<double>(bits_of(d) & ~(uint64_t{1} << 63)); }

bool nan_q(double d) {
    uint64_t b = bits_of(d);
    // The IEEE-754 rule: a NaN has every exponent bit set and a non-zero mantissa. An infinity has
    // the same exponent with a zero mantissa.
    return (b & 0x7FF0000000000000) == 0x7FF0000000000000 && (b & 0x000FFFFFFFFFFFFF) != 0;
}

// Only the exponent bits are tested, so both infinities and every NaN count as special.
bool special_q(double d) { return (bits_of(d) & 0x7FF0000000000000) == 0x7FF0000000000000; }

namespace {
// Doubles (floats) mapped to unsigned integers in the order of their values.
uint64_t ordered(double d) {
    uint64_t b = bits_of(d);
    // A negative double maps to 2^64 minus its bits, and a positive one gets its top bit set.
    // Negatives then lie below 2^63 in value order, positives at or above it, and -0.0 and 0.0
    // both map to 2^63. The difference of two mapped values counts the representable doubles
    // between them: 1.0 and the next double up differ by 1.
    return (b >> 63) ? ~b + 1 : b | (uint64_t{1} << 63);
}
uint32_t ordered_f32(float f) {
    uint32_t b = std::bit_cast<uint32_t>(f);
    return (b >> 31) ? ~b + 1 : b | (uint32_t{1} << 31);
}
}  // namespace

bool almost_equal_q(double a, double b) {
    if (nan_q(a) || nan_q(b)) return false;
    if (a == b) return true;
    // An infinity equals only itself, not the largest finite double next to it.
    if (std::isinf(a) || std::isinf(b)) return false;
    // This absolute test covers values near zero, where representable doubles lie densely. For
    // example, 1e-20 and -1e-20 are very many steps apart but closer than epsilon.
    if (std::fabs(a - b) < epsilon) return true;
    uint64_t x = ordered(a), y = ordered(b);
    // This covers large values, where epsilon is far below one step. For example, 1e20 and 1e20 +
    // 131072 are 8 steps of 16384 apart, so they are equal here.
    return (x > y ? x - y : y - x) <= 10;
}

bool almost_equal_f32_q(float a, float b) {
    // `x != x` holds only for a NaN. The single-precision test has no absolute epsilon step: only
    // the distance of at most 10 representable floats counts.
    if (a != a || b != b) return false;
    if (a == b) return true;
    if (std::isinf(a) || std::isinf(b)) return false;
    uint32_t x = ordered_f32(a), y = ordered_f32(b);
    return (x > y ? x - y : y - x) <= 10;
}

const char* form_float(double value, int32_t kind) {
    // The shared buffer is overwritten by each call, including the retry on the next line.
    static char buffer[40];
    if (special_q(value)) return nan_q(value) ? "1.#NaN" : value > 0 ? "1.#INF" : "-1.#INF";
    // With pretty_q, magnitudes below epsilon print as zero in the kind's style: "0%" for per
    // cents, "0" for a point coordinate, "0.0" otherwise.
    if (pretty_q && std::fabs(value) < epsilon) {
        if (kind == KIND_VECTOR_PERCENT || kind == KIND_PERCENT) return "0%";
        return kind == KIND_POINT ? "0" : "0.0";
    }
    first_text(value, kind, false, buffer);
    // The noise test runs only with pretty_q, so with it off the first precision's text stands.
    if (pretty_q && noisy_q(buffer)) first_text(value, kind, true, buffer);
    size_t length = std::strlen(buffer);
    if (kind == KIND_VECTOR_PERCENT || kind == KIND_PERCENT) {
        buffer[length] = '%';
        buffer[length + 1] = '\0';
    } else if (kind != KIND_TIME && kind != KIND_POINT && !std::strchr(buffer, '.')) {
        char* e = std::strchr(buffer, 'e');
        size_t at = e ? static_cast<size_t>(e - buffer) : length;
        std::memmove(buffer + at + 2, buffer + at, length - at + 1);
        buffer[at] = '.';
        buffer[at + 1] = '0';
    }
    return buffer;
}

// ---- Arithmetic -----------------------------------------------------------------------------

double do_math_op(double x, double y, int32_t op) {
    switch (op) {
        case integer::OP_ADD: return x + y;
        case integer::OP_SUB: return x - y;
        case integer::OP_MUL: return x * y;
        case integer::OP_DIV: return x / y;
        case integer::OP_REM:
            // The divisor's special cases are spelled out: a NaN divisor gives NaN. An infinite
            // divisor leaves a finite x as it is (5 // infinity is 5), and an infinite x gives
            // NaN.
            if (std::isnan(y)) return quiet_nan;
            if (std::isinf(y)) return std::isfinite(x) ? x : quiet_nan;
            return std::fmod(x, y);
        case integer::OP_OR:
        case integer::OP_AND:
        case integer::OP_XOR: {
            // The three bitwise codes have no meaning on doubles. They raise cannot-use, naming
            // the calling word and float!.
            Cell caller, dt;
            actions::caller_word(&caller);
            datatype::make_at(&dt, TYPE_FLOAT);
            fire(err::CANNOT_USE, &caller, &dt);
        }
        default: sys::no_switch_matched();
    }
}

Cell* do_math(Cell* left, Cell* right, int32_t op) {
    uint32_t lt = left->type(), rt = right->type();
    switch (rt) {
        case TYPE_TUPLE:
        case TYPE_MONEY:
            // These compute with a number on their left themselves.
            return integer::dispatch_math(rt, left, right, op);
        case TYPE_VECTOR: return vector::scalar_math(left, right, op);
        case TYPE_PAIR:
        case TYPE_POINT2D:
        case TYPE_POINT3D:
            if (lt == TYPE_TIME) break;
            // Swapping the operands below only gives the same result for commutative operations,
            // so subtraction and division of a number by these types raise not-related. A time!
            // left operand skips the swap and is rejected by the type check further down.
            if (op == integer::OP_SUB || op == integer::OP_DIV) not_related(op_name(op), rt);
            {
                // The operands change places so the pair or point's own math runs with the number
                // on its right. An integer is turned into a float! first. For 2 * 3x4, left
                // becomes 3x4 and right 2.0.
                Cell t = *left;
                if (lt == TYPE_INTEGER) t = float_cell(TYPE_FLOAT, static_cast<double>(left->int_value()));
                *left = *right;
                *right = t;
            }
            return integer::dispatch_math(rt, left, right, op);
        default: break;
    }
    // A char! counts as its code point, except beside a time! or percent! on the left. Any other
    // right type raises invalid-type.
    bool number = rt == TYPE_INTEGER || in(DOUBLE_VALUED, rt) ||
                  (rt == TYPE_CHAR && lt != TYPE_TIME && lt != TYPE_PERCENT);
    if (!number) scalar::fire_type(err::INVALID_TYPE, rt);
    double x = lt == TYPE_INTEGER ? static_cast<double>(left->int_value()) : left->float_value();
    double y = (rt == TYPE_INTEGER || rt == TYPE_CHAR) ? static_cast<double>(right->int_value()) : right->float_value();
    double r = do_math_op(x, y, op);
    uint32_t type;
    // The result type is chosen as follows. Exactly one time! operand gives a time! (10.0 + a
    // 5-second time is a time!). A percent! on the left keeps percent! unless the right is a
    // percent! or time!: 50% * 2 gives 100%. Otherwise the left's type wins, with an integer! left
    // becoming float!: 2 * 50% gives 1.0.
    if ((lt == TYPE_TIME) != (rt == TYPE_TIME)) type = TYPE_TIME;
    else if (lt == TYPE_PERCENT && rt != TYPE_PERCENT && rt != TYPE_TIME) type = TYPE_PERCENT;
    else type = lt == TYPE_INTEGER ? TYPE_FLOAT : lt;
    // A time! result is range-checked before it is stored.
    if (type == TYPE_TIME) time_::checked(r);
    *left = float_cell(type, r);
    return left;
}

int32_t compare_doubles(double a, double b, int32_t op) {
    switch (op) {
        case actions::COMP_EQUAL:
        // Equal and not-equal both answer 0 when the values are tolerantly equal. The sign is not
        // flipped here for not-equal.
        case actions::COMP_NOT_EQUAL: return almost_equal_q(a, b) ? 0 : 1;
        // Strict equality is exact IEEE comparison, so 0.0 equals -0.0 and no NaN equals anything.
        case actions::COMP_STRICT_EQUAL: return a == b ? 0 : 1;
        // Sameness compares bits, so -0.0 and 0.0 differ and a NaN is the same as a NaN with
        // identical bits.
        case actions::COMP_SAME: return bits_of(a) == bits_of(b) ? 0 : 1;
        case actions::COMP_FIND:
            // A search never finds a NaN, nor finds anything with one.
            if (std::isnan(a) || std::isnan(b)) return 1;
            break;
        default: break;
    }
    // When a NaN is involved in an ordering, the lesser ops get 1 and the greater ops get -1, each
    // the sign opposite to the relation asked for. Every other op gets 0.
    if (std::isnan(a) || std::isnan(b)) {
        switch (op) {
            case actions::COMP_LESSER:
            case actions::COMP_LESSER_EQUAL: return 1;
            case actions::COMP_GREATER:
            case actions::COMP_GREATER_EQUAL: return -1;
            default: return 0;
        }
    }
    return a < b ? -1 : a > b ? 1 : 0;
}

// ---- Actions --------------------------------------------------------------------------------

Cell* make(Cell* proto, Cell* spec, uint32_t type) {
    double d = 0.0;
    switch (spec->type()) {
        case TYPE_INTEGER:
        case TYPE_CHAR: d = static_cast<double>(spec->int_value()); break;
        case TYPE_FLOAT:
        case TYPE_PERCENT:
        case TYPE_TIME: d = spec->float_value(); break;
        case TYPE_BLOCK:
        case TYPE_PAREN:
        case TYPE_HASH: {
            // A block spec must hold exactly a mantissa and a decimal exponent, each an integer!
            // or float!.
            if (block::rs_length_q(spec) != 2) scalar::bad_to_arg(TYPE_FLOAT, spec);
            Cell m = block::rs_clamp_head(spec)[0], e = block::rs_clamp_head(spec)[1];
            auto value = [&](const Cell& c) {
                if (c.type() == TYPE_INTEGER) return static_cast<double>(c.int_value());
                if (c.type() != TYPE_FLOAT) scalar::bad_to_arg(TYPE_FLOAT, spec);
                return c.float_value();
            };
            double mantissa = value(m);
            // The exponent is truncated toward zero. [1.5 3] gives 1500.0, and [2 2.9] gives
            // 200.0.
            double exponent = static_cast<double>(integer::truncate(value(e)));
            d = mantissa * std::pow(10.0, exponent);
            break;
        }
        case TYPE_STRING:
        case TYPE_FILE:
        case TYPE_URL:
        case TYPE_TAG:
        case TYPE_EMAIL:
        case TYPE_REF: {
            uint32_t length = string::rs_length_q(spec);
            // An empty text from the index is rejected before any parsing.
            if (length == 0) scalar::bad_to_arg(type, spec);
            // percent! text is loaded as a value through the hook, so "10%" and "5" both work. The
            // hook's result lands in an unset slot pushed onto the stack, which is popped once the
            // value is copied out. Without the hook the feature is reported as unavailable.
            if (type == TYPE_PERCENT) {
                if (!word::load_value_hook) fire(err::FEATURE_NA);
                Cell* slot = stack::push_slot();
                slot->header = TYPE_UNSET;
                Cell v = *word::load_value_hook(spec, slot);
                stack::pop(1);
                if (v.type() == TYPE_INTEGER) d = static_cast<double>(v.int_value());
                else if (v.type() == TYPE_FLOAT || v.type() == TYPE_PERCENT) d = v.float_value();
                else scalar::bad_to_arg(type, spec);
            } else {
                SeriesBuffer* s = series_of(spec);
                uint32_t unit = s->unit();
                int error = 0;
                // The text is read in place from the index. `unit` gives the width of one
                // character in bytes, so wide strings parse without conversion.
                d = number_text::text_to_float(s->data_at(spec->head() * unit), static_cast<int32_t>(length),
                                         static_cast<int>(unit), error);
                if (error) scalar::bad_to_arg(type, spec);
            }
            break;
        }
        case TYPE_BINARY: {
            SeriesBuffer* s = series_of(spec);
            uint32_t count = s->count();
            // At most 8 bytes from the index are read, first byte highest. Fewer bytes fill only
            // the low end: the two bytes 01 02 give the bits 0x0102. Bytes past the tail count as
            // none.
            uint32_t length = spec->head() < count ? count - spec->head() : 0;
            if (length > 8) length = 8;
            const uint8_t* p = s->data_at(spec->head());
            uint64_t bits = 0;
            for (uint32_t i = 0; i < length; ++i) bits = bits << 8 | p[i];
            d = std::bit_cast<double>(bits);
            break;
        }
        case TYPE_MONEY: d = money::to_float(spec); break;
        default: scalar::bad_to_arg(type, spec);
    }
    *proto = float_cell(type, d);
    return proto;
}

Cell* random(Cell* value, bool seed, bool secure, bool) {
    double v = value->float_value();
    if (seed) {
        uint64_t b = bits_of(v);
        // The seed folds the double's 64 bits into 32 by XORing its halves. Seeding returns unset,
        // not a number.
        rng::seed(static_cast<int32_t>(static_cast<uint32_t>(b) ^ static_cast<uint32_t>(b >> 32)));
        value->header = TYPE_UNSET;
        return value;
    }
    if (secure) {
        double g1 = rng::secure_next();
        double g2 = rng::secure_next();
        // The secure path combines two draws from rng::secure_next into the fraction that scales
        // v.
        v = v * ((g2 + g1 / 2147483647.0) / 2147483648.0);
    } else {
        // The fraction first: value × g would overflow for the largest values.
        v = v * (rng::next() / 2147483647.0);
    }
    value->set_float(v);
    return value;
}

const char* shortest_text(double d, bool single, bool keep_fraction) {
    // For a double, or for infinity and NaN, dtoa's shortest text is used directly.
    if (!single || !std::isfinite(d)) return dtoa::form_float(d, 0, keep_fraction);
    auto f = static_cast<float>(d);
    // 17 digits give the double itself, so the search ends.
    for (int digits = 1;; ++digits) {
        const char* text = dtoa::form_float(d, digits, keep_fraction);
        int left = 0;
        double back = dtoa::strtod(reinterpret_cast<const uint8_t*>(text),
                                   reinterpret_cast<const uint8_t*>(text) + std::strlen(text), 0, left);
        if (static_cast<float>(back) == f || digits >= 17) return text;
    }
}

std::string plain_digits(double value, int digits, int shift) {
    int point, sign, length;
    const char* text = dtoa::to_digits(value, digits, point, sign, length, false);
    // The sign character is skipped, so only the magnitude's digits are kept.
    std::string d(text + (text[0] == '-' ? 1 : 0), static_cast<size_t>(length));
    // Three placements follow from `at`. For 0.005 (digits "5", point -2) with shift 2, at is 0
    // and the text is "0.5". For 0.5 with shift 2, at is 2 and the text is "50". For 1234.5, at is
    // 4 and the text is "1234.5".
    int at = point + shift;  // digits before the decimal point
    if (at <= 0) return "0." + std::string(static_cast<size_t>(-at), '0') + d;
    if (static_cast<size_t>(at) >= d.size()) return d + std::string(static_cast<size_t>(at) - d.size(), '0');
    return d.substr(0, static_cast<size_t>(at)) + "." + d.substr(static_cast<size_t>(at));
}

int32_t form(Cell* value, Cell* buffer, Cell*, int32_t limit) {
    const char* text = form_float(value->float_value(), KIND_FLOAT);
    string::concatenate_literal(buffer, text);
    // The answer is the limit left after the text, and it can drop below zero.
    return limit - static_cast<int32_t>(std::strlen(text));
}

int32_t mold(Cell* value, Cell* buffer, bool, bool, bool, Cell*, int32_t limit, int32_t) {
    // mold uses the shortest text that reads back to the same double, always with a fraction.
    // form's noise trimming never applies here, so molded floats load back exactly.
    const char* text = dtoa::form_float(value->float_value(), 0, true);
    string::concatenate_literal(buffer, text);
    return limit - static_cast<int32_t>(std::strlen(text));
}

int32_t compare(Cell* value1, Cell* value2, int32_t op) {
    uint32_t t2 = value2->type();
    // These three ops need matching types, so 1.0 and 1 differ under strict equality even though
    // the numbers agree.
    if ((op == actions::COMP_STRICT_EQUAL || op == actions::COMP_SAME || op == actions::COMP_FIND) &&
        t2 != value1->type())
        return 1;
    double b;
    switch (t2) {
        case TYPE_INTEGER: b = static_cast<double>(value2->int_value()); break;
        case TYPE_FLOAT:
        case TYPE_PERCENT:
        case TYPE_TIME: b = value2->float_value(); break;
        case TYPE_MONEY: {
            // money! compares with a number on its right: ask it the other
            // way round and turn the answer over.
            auto fn = reinterpret_cast<actions::Impl<actions::slot::compare>>(
                datatype::action(TYPE_MONEY, actions::slot::compare));
            // If money! has no compare action, the pair is not comparable.
            if (!fn) return actions::NOT_COMPARABLE;
            int32_t r = fn(value2, value1, op);
            return r == actions::NOT_COMPARABLE ? r : -r;
        }
        default: return actions::NOT_COMPARABLE;
    }
    // value1's payload is read as a double, so it must be a float!, percent! or time!.
    return compare_doubles(value1->float_value(), b, op);
}

Cell* absolute(Cell* value) {
    value->set_float(abs(value->float_value()));
    return value;
}

Cell* add(Cell* value1, Cell* value2) { return do_math(value1, value2, integer::OP_ADD); }
Cell* subtract(Cell* value1, Cell* value2) { return do_math(value1, value2, integer::OP_SUB); }
Cell* multiply(Cell* value1, Cell* value2) { return do_math(value1, value2, integer::OP_MUL); }
Cell* divide(Cell* value1, Cell* value2) { return do_math(value1, value2, integer::OP_DIV); }
Cell* remainder(Cell* value1, Cell* value2) { return do_math(value1, value2, integer::OP_REM); }

Cell* negate(Cell* value) {
    // Subtracting from 0.0 turns -0.0 into 0.0 and also leaves 0.0 as 0.0. Zero never gets a minus
    // sign here.
    value->set_float(0.0 - value->float_value());
    return value;
}

Cell* power(Cell* number, Cell* exponent) {
    double e;
    switch (exponent->type()) {
        case TYPE_INTEGER: e = static_cast<double>(exponent->int_value()); break;
        case TYPE_FLOAT: e = exponent->float_value(); break;
        default: {
            Cell caller, dt, arg;
            actions::caller_word(&caller);
            datatype::make_at(&dt, exponent->type());
            actions::call_argument_hook(1, &arg);
            fire(err::EXPECT_ARG, &caller, &dt, &arg);
        }
    }
    // Only the double changes and the cell's type stays as it was. std::pow gives NaN for a
    // negative base with a fractional exponent.
    number->set_float(std::pow(number->float_value(), e));
    return number;
}

// The parity of the value truncated toward zero, at any magnitude (beyond
// 2^53 every double is even); infinities and NaN are neither.
bool even_q(Cell* number) { return std::fmod(std::trunc(number->float_value()), 2.0) == 0.0; }
// fmod keeps the dividend's sign, so -3 gives -1 and fabs is needed. An infinity or NaN makes fmod
// return NaN, so both even_q and odd_q answer false.
bool odd_q(Cell* number) { return std::fabs(std::fmod(std::trunc(number->float_value()), 2.0)) == 1.0; }

Cell* round(Cell* value, Cell* scale, bool even, bool down, bool half_down, bool floor, bool ceiling,
            bool half_ceiling) {
    uint32_t stype = scale ? scale->type() : 0;
    if (stype == TYPE_MONEY) not_related(nullptr, TYPE_MONEY);
    bool percent = value->type() == TYPE_PERCENT;
    // A percent!'s double is a fraction (50% is 0.5), so its default step of 0.01 is one whole per
    // cent.
    double s = percent ? 0.01 : 1.0;
    if (scale) {
        if (stype == TYPE_INTEGER) s = static_cast<double>(scale->int_value());
        else if (in(DOUBLE_VALUED, stype)) s = scale->float_value();
        else scalar::fire_type(err::INVALID_TYPE, stype);
        // The step's sign is ignored. For a percent! value, the scale counts in per cents: a scale
        // of 5 becomes a step of 0.05.
        s = std::fabs(s);
        if (percent) s /= 100.0;
    }
    double v = value->float_value();
    double result = v;
    // Steps of 0 (or NaN) and values too large for the step stay as they are.
    if (s > 0.0 && std::fabs(v) * 0x1p-53 <= s) {
        // Steps so small that 1 / s would overflow work on rescaled numbers.
        int e2;
        std::frexp(s, &e2);
        // If s is at most 2^-1022, 1 / s would overflow, so value and step are both scaled by
        // 2^600 and the result scaled back.
        int shift = e2 < -1021 ? 600 : 0;
        double x = std::ldexp(v, shift), step = std::ldexp(s, shift);
        double r;
        // With a step of 1 or more, the quotient is multiplied back. Rounding up near the largest
        // double can pass it, which raises overflow.
        if (step >= 1.0) {
            r = round_quotient(x / step, even, down, half_down, floor, ceiling, half_ceiling) * step;
            if (std::fabs(r) > max_finite) fire(err::OVERFLOW);
        } else {
            // Smaller steps divide by the whole inverse instead of multiplying by the step. For
            // round/to 1.23 0.1 this gives 12 / 10 = 1.2, where 12 * 0.1 would give
            // 1.2000000000000002.
            double inverse = 1.0 / step;
            r = round_quotient(x * inverse, even, down, half_down, floor, ceiling, half_ceiling) / inverse;
        }
        result = std::ldexp(r, -shift);
    }
    // An integer! scale gives an integer! result, range-checked first: round/to 2.5 1 gives 3.
    if (stype == TYPE_INTEGER) {
        if (integer::out_of_range_q(result)) fire(err::OVERFLOW);
        *value = Cell{TYPE_INTEGER, 0, static_cast<uint32_t>(integer::truncate(result)), 0};
        return value;
    }
    *value = float_cell(scale ? stype : value->type(), result);
    return value;
}

// ---- Registration --------------------------------------------------------------

// Registers float! and puts system/options/float back to its start values.

}  // namespace float_

template <>
void datatype::init_type<TYPE_FLOAT>() {
    // Registration restores both options, so each new registration starts with pretty forms.
    float_::pretty_q = true;
    float_::full_q = false;
    register_type<TYPE_FLOAT, "oo-ooo--o ooooooooooo---- --------------------------- -----------">(
        own<slot::make>(float_::make), own<slot::random>(float_::random),
        own<slot::to>(float_::make), own<slot::form>(float_::form), own<slot::mold>(float_::mold),
        own<slot::compare>(float_::compare), own<slot::absolute>(float_::absolute),
        own<slot::add>(float_::add), own<slot::divide>(float_::divide),
        own<slot::multiply>(float_::multiply), own<slot::negate>(float_::negate),
        own<slot::power>(float_::power), own<slot::remainder>(float_::remainder),
        own<slot::round>(float_::round), own<slot::subtract>(float_::subtract),
        own<slot::even_q>(float_::even_q), own<slot::odd_q>(float_::odd_q));
}
