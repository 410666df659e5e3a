// integer!: 32-bit signed integers. Sums, differences, products, inexact
// quotients and powers that leave the 32-bit range become float! values.
#include "datatypes/integer.h"

#include <climits>
#include <cmath>
#include <cstring>

#include "datatypes/datatype.h"
#include "datatypes/date.h"
#include "datatypes/float.h"
#include "datatypes/money.h"
#include "datatypes/scalar.h"
#include "datatypes/string.h"
#include "datatypes/vector.h"
#include "model/errors.h"
#include "model/stack.h"
#include "model/symbol.h"
#include "runtime/sys.h"
#include "runtime/number_text.h"
#include "runtime/rng.h"

namespace integer {

namespace {


// script not-related: the function being called and a datatype.
[[noreturn]] void not_related(uint32_t type) {
    // Both cells live only in this frame; fire takes them as the error's arguments, and this
    // function is declared never to return.
    Cell caller, dt;
    actions::caller_word(&caller);
    datatype::make_at(&dt, type);
    fire(err::NOT_RELATED, &caller, &dt);
}

// Used on 64-bit intermediates, which hold any sum, difference or product of two int32 values
// exactly, so leaving the 32-bit range shows here: INT32_MAX + 1 = 2147483648 fails it.
bool in_range(int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }

// Exchanges the two operands, so that the right one's datatype does the work.
void swap_cells(Cell* a, Cell* b) {
    Cell t = *a;
    *a = *b;
    *b = t;
}

}  // namespace

// ---- Makers and accessors -------------------------------------------------------

Cell* push(int32_t value) {
    // Builds the cell locally and returns what stack::push gives for the pushed copy.
    Cell c = int_cell(value);
    return stack::push(&c);
}

// Overwrites the first argument slot, so whatever it held is gone; the slot itself is the result.
Cell* box(int32_t value) {
    *stack::arguments = int_cell(value);
    return stack::arguments;
}

// Only the type and data2 are written here.
Cell* make_at(Cell* cell, int32_t value) {
    set_type(cell, TYPE_INTEGER);
    cell->data2 = static_cast<uint32_t>(value);
    return cell;
}

// Appends a new cell at the block's tail and fills it, so the block grows by one.
Cell* make_in(Cell* block, int32_t value) {
    Cell* c = alloc_tail(block);
    *c = int_cell(value);
    return c;
}

// Reads the first argument as an integer without checking its type.
int32_t first_arg() { return stack::arguments->int_value(); }

int32_t first_arg_or_zero() {
    // Any argument that is not an integer!, such as none, gives 0.
    return stack::arguments->type() == TYPE_INTEGER ? stack::arguments->int_value() : 0;
}

// ---- Helpers -----------------------------------------------------------------------------

int32_t abs(int32_t n) {
    // 2147483648 has no int32 form, so negating INT32_MIN is refused instead of wrapping.
    if (n == INT32_MIN) fire(err::OVERFLOW);
    return n < 0 ? -n : n;
}

const char* form_signed(int32_t n) {
    // Twelve bytes hold a sign, ten digits and the terminator. The text is returned from this
    // static buffer, so the next call overwrites it and callers must use or copy it first.
    static char buffer[12];
    // Zero is returned as a literal because the digit loop would write nothing, and INT32_MIN
    // because -n cannot be formed.
    if (n == 0) return "0";
    if (n == INT32_MIN) return "-2147483648";
    uint32_t m = static_cast<uint32_t>(n < 0 ? -n : n);
    char* p = buffer + sizeof buffer - 1;
    *p = '\0';
    // Digits are written backwards from the end: -305 gives m = 305, then '5', '0', '3', then '-',
    // and p points at "-305".
    while (m) {
        *--p = static_cast<char>('0' + m % 10);
        m /= 10;
    }
    if (n < 0) *--p = '-';
    return p;
}

// Written as the negation of an in-range test so NaN, for which both comparisons are false, counts
// as out of range; 2147483647.5 is out too.
bool out_of_range_q(double d) { return !(d >= -2147483648.0 && d <= 2147483647.0); }

bool float_out_of_range_q(const Cell* value) { return out_of_range_q(value->float_value()); }

int32_t checked(const Cell* value) {
    // Floats inside the bounds convert toward zero: -3.9 gives -3; NaN, 3e9 and the like are
    // errors naming the value.
    if (value->type() == TYPE_INTEGER) return value->int_value();
    double d = value->float_value();
    if (std::isnan(d) || d > 2147483647.0 || d < -2147483648.0) fire(err::OUT_OF_RANGE, value);
    return static_cast<int32_t>(d);
}

// Saturates instead of failing: NaN gives 0, 3e9 gives INT32_MAX, -3.7 gives -3.
int32_t truncate(double d) {
    if (std::isnan(d)) return 0;
    if (d >= 2147483647.0) return INT32_MAX;
    if (d <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(d);
}

// Two modes. With result, which do_math passes as its left operand, already an integer!, so that
// only data2 is written, the outcome is written there, and a sum, product or difference outside
// int32, or an inexact quotient, remakes it as a float! and returns 0. Without result, the wrapped
// 32-bit value is returned and *overflowed is set: 2147483647 + 1 gives -2147483648 with
// overflowed true, or the float 2147483648.0 in result.
int32_t do_math_op(int32_t left, int32_t right, int32_t op, Cell* result, bool* overflowed) {
    if (overflowed) *overflowed = false;
    int64_t a = left, b = right, wide;
    double exact;
    switch (op) {
        case OP_ADD:
            wide = a + b;
            // The double form is what a float! result gets; sums and differences of int32 are
            // exact in a double.
            exact = static_cast<double>(left) + static_cast<double>(right);
            break;
        case OP_SUB:
            wide = a - b;
            exact = static_cast<double>(left) - static_cast<double>(right);
            break;
        case OP_MUL:
            wide = a * b;
            exact = static_cast<double>(left) * static_cast<double>(right);
            break;
        case OP_DIV:
        case OP_REM: {
            // INT32_MIN / -1 would be 2147483648, so both divide and remainder refuse it before
            // C++ division is reached.
            if (right == 0) fire(err::ZERO_DIVIDE);
            if (left == INT32_MIN && right == -1) fire(err::OVERFLOW);
            int32_t r;
            if (op == OP_REM) {
                // The sign follows the left operand, as in C++: -7 rem 2 is -1.
                r = left % right;
            } else {
                // With a result cell an inexact quotient becomes a float!, so 7 / 2 is 3.5 while 6
                // / 2 stays 3; without one the quotient is truncated, 7 / 2 giving 3.
                if (result && left % right != 0) {
                    float_::make_at(result, static_cast<double>(left) / static_cast<double>(right));
                    return 0;
                }
                r = left / right;
            }
            if (result) result->data2 = static_cast<uint32_t>(r);
            return r;
        }
        case OP_OR:
        case OP_AND:
        case OP_XOR: {
            // The bitwise operations work on the unsigned bits, so they never overflow and never
            // give a float!.
            uint32_t x = static_cast<uint32_t>(left), y = static_cast<uint32_t>(right);
            uint32_t r = op == OP_OR ? (x | y) : op == OP_AND ? (x & y) : (x ^ y);
            if (result) result->data2 = r;
            return static_cast<int32_t>(r);
        }
        default: sys::no_switch_matched();
    }
    if (!in_range(wide)) {
        if (result) {
            float_::make_at(result, exact);
            return 0;
        }
        if (overflowed) *overflowed = true;
        // Keeps the low 32 bits of the wide result, which is the two's-complement wrap.
        return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(wide)));
    }
    if (result) result->data2 = static_cast<uint32_t>(wide);
    return static_cast<int32_t>(wide);
}

// Calls the handler that type's table holds for the op's action slot, with left and right in that
// order.
Cell* dispatch_math(uint32_t type, Cell* left, Cell* right, int32_t op) {
    using namespace actions;
    switch (op) {
        case OP_ADD: return lookup_type<slot::add>(type, left)(left, right);
        case OP_SUB: return lookup_type<slot::subtract>(type, left)(left, right);
        case OP_MUL: return lookup_type<slot::multiply>(type, left)(left, right);
        case OP_DIV: return lookup_type<slot::divide>(type, left)(left, right);
        case OP_REM: return lookup_type<slot::remainder>(type, left)(left, right);
        case OP_OR: return lookup_type<slot::or_>(type, left)(left, right);
        case OP_AND: return lookup_type<slot::and_>(type, left)(left, right);
        case OP_XOR: return lookup_type<slot::xor_>(type, left)(left, right);
        default: sys::no_switch_matched();
    }
}

Cell* do_math(Cell* left, Cell* right, int32_t op) {
    // Dispatch goes by the right operand's type; the left one is always this integer!, and an
    // integer or char on the right leaves the result in the left cell as an integer!.
    uint32_t type = right->type();
    switch (type) {
        case TYPE_CHAR:
        case TYPE_INTEGER:
            do_math_op(left->int_value(), right->int_value(), op, left);
            return left;
        case TYPE_FLOAT:
        case TYPE_PERCENT:
        case TYPE_TIME: return float_::do_math(left, right, op);
        case TYPE_VECTOR: return vector::scalar_math(left, right, op);
        case TYPE_PAIR:
        case TYPE_POINT2D:
        case TYPE_POINT3D:
            // n / pair would not be pair / n, so only operations that can be turned around are
            // passed on.
            if (op == OP_DIV) not_related(TYPE_INTEGER);
            // Subtraction is rewritten as adding the negation before the swap: 5 - 1x2 becomes
            // -1x-2 + 5, giving 4x3. The right cell itself is negated.
            if (op == OP_SUB) {
                actions::negate(right);
                op = OP_ADD;
            }
            // After the swap the right operand's datatype does the work with the integer on its
            // right.
            swap_cells(left, right);
            return dispatch_math(type, left, right, op);
        case TYPE_TUPLE:
            if (op == OP_SUB || op == OP_DIV) not_related(TYPE_INTEGER);
            swap_cells(left, right);
            return dispatch_math(type, left, right, op);
        case TYPE_DATE:
            if (op != OP_ADD) not_related(TYPE_INTEGER);
            swap_cells(left, right);
            return dispatch_math(type, left, right, op);
        case TYPE_MONEY:
            // money! computes with an integer! on its left itself.
            return dispatch_math(type, left, right, op);
        // The error names the right operand's type.
        default: scalar::fire_type(err::INVALID_TYPE, type);
    }
}

// ---- Actions ----------------------------------------------------------------------------------

Cell* make(Cell* proto, Cell* spec, uint32_t type) {
    // A logic! spec gives 1 when data1 is 1, else 0; every other spec goes through to.
    if (spec->type() == TYPE_LOGIC) {
        *proto = int_cell(spec->data1 == 1 ? 1 : 0);
        return proto;
    }
    return to(proto, spec, type);
}

Cell* to(Cell* proto, Cell* spec, uint32_t type) {
    int32_t n = 0;
    switch (spec->type()) {
        case TYPE_INTEGER:
        case TYPE_CHAR: n = spec->int_value(); break;
        case TYPE_FLOAT:
        case TYPE_PERCENT:
            // Out-of-range floats are a type-limit error here, so the saturation in truncate does
            // not decide these; in-range ones go toward zero, -3.7 giving -3.
            if (float_out_of_range_q(spec)) scalar::fire_type(err::TYPE_LIMIT, TYPE_INTEGER);
            n = truncate(spec->float_value());
            break;
        // Seconds rounded half away from zero, so that a negated time gives
        // the negated integer.
        case TYPE_TIME: n = truncate(std::round(spec->float_value())); break;
        case TYPE_STRING:
        case TYPE_FILE:
        case TYPE_URL:
        case TYPE_TAG:
        case TYPE_EMAIL:
        case TYPE_REF: {
            SeriesBuffer* s = series_of(spec);
            uint32_t unit = s->unit();
            uint32_t length = string::rs_length_q(spec);
            // Starting from -1 makes an empty string, where no parse happens, a bad argument as
            // well.
            int error = -1;
            // The head is an element index, so it is scaled by the unit to reach the byte where
            // the text starts.
            if (length) n = number_text::text_to_integer(s->data_at(spec->head() * unit), static_cast<int32_t>(length), static_cast<int>(unit), error);
            if (error) scalar::bad_to_arg(type, spec);
            break;
        }
        case TYPE_ISSUE: {
            uint32_t length = 0;
            const char* text = symbol::text(spec->symbol(), &length);
            // Eight hex digits fill 32 bits; an empty issue gives 0.
            if (length > 8) fire(err::INVALID_DATA, spec);
            uint32_t v = 0;
            for (uint32_t i = 0; i < length; ++i) {
                char c = text[i];
                uint32_t d;
                if (c >= '0' && c <= '9') d = static_cast<uint32_t>(c - '0');
                else if (c >= 'a' && c <= 'f') d = static_cast<uint32_t>(c - 'a' + 10);
                else if (c >= 'A' && c <= 'F') d = static_cast<uint32_t>(c - 'A' + 10);
                else fire(err::INVALID_DATA, spec);
                v = v << 4 | d;
            }
            // The bits are taken as they stand: #10 gives 16 and #FFFFFFFF gives -1.
            n = static_cast<int32_t>(v);
            break;
        }
        case TYPE_BINARY: {
            SeriesBuffer* s = series_of(spec);
            uint32_t count = s->count();
            // A head at or past the end gives length 0, and so 0.
            uint32_t length = spec->head() < count ? count - spec->head() : 0;
            if (length > 4) length = 4;
            const uint8_t* p = s->data_at(spec->head());
            uint32_t v = 0;
            // The first four bytes at most, big-endian: #{0102} gives 258, and #{0102030405} reads
            // only 01020304, giving 16909060.
            for (uint32_t i = 0; i < length; ++i) v = v << 8 | p[i];
            n = static_cast<int32_t>(v);
            break;
        }
        case TYPE_DATE: n = date::to_integer(spec); break;
        case TYPE_MONEY: n = money::to_integer(spec); break;
        default: scalar::bad_to_arg(type, spec);
    }
    *proto = int_cell(n);
    return proto;
}

Cell* random(Cell* value, bool seed, bool secure, bool) {
    // Seeding uses the value as the seed and turns the same cell into unset!.
    if (seed) {
        rng::seed(value->int_value());
        value->header = TYPE_UNSET;
        return value;
    }
    int32_t n = value->int_value();
    // A zero bound stays 0; any other value is replaced by what rng::int_in_range gives for it.
    if (n != 0) value->data2 = static_cast<uint32_t>(rng::int_in_range(secure, n));
    return value;
}

int32_t form(Cell* value, Cell* buffer, Cell*, int32_t limit) {
    const char* text = form_signed(value->int_value());
    string::concatenate_literal(buffer, text);
    // Returns the room left: -305 with a limit of 10 leaves 6.
    return limit - static_cast<int32_t>(std::strlen(text));
}

int32_t mold(Cell* value, Cell* buffer, bool, bool, bool, Cell* part, int32_t limit, int32_t) {
    return form(value, buffer, part, limit);
}

int32_t compare(Cell* value1, Cell* value2, int32_t op) {
    uint32_t type = value2->type();
    // Strict equality and find accept only integer!: 65 against the char 65 returns 1, which means
    // unequal.
    if ((op == actions::COMP_STRICT_EQUAL || op == actions::COMP_FIND) && type != TYPE_INTEGER) return 1;
    switch (type) {
        case TYPE_CHAR:
        case TYPE_INTEGER: {
            int32_t a = value1->int_value(), b = value2->int_value();
            return a < b ? -1 : a > b ? 1 : 0;
        }
        case TYPE_FLOAT:
        case TYPE_PERCENT:
        case TYPE_TIME:
            // Floats, percents and times are compared as doubles with the same op.
            return float_::compare_doubles(static_cast<double>(value1->int_value()), value2->float_value(), op);
        case TYPE_MONEY: {
            // money! compares with an integer! on its right: ask it the other
            // way round and turn the answer over.
            auto fn = reinterpret_cast<actions::Impl<actions::slot::compare>>(
                datatype::action(TYPE_MONEY, actions::slot::compare));
            // Without a money! compare in the table the two are not comparable.
            if (!fn) return actions::NOT_COMPARABLE;
            int32_t r = fn(value2, value1, op);
            // Turning the sign over restores the order: money reporting -1 (money smaller) means
            // this integer is greater, so 1.
            return r == actions::NOT_COMPARABLE ? r : -r;
        }
        default: return actions::NOT_COMPARABLE;
    }
}

Cell* absolute(Cell* value) {
    // Goes through abs, so INT32_MIN is an overflow error.
    value->data2 = static_cast<uint32_t>(abs(value->int_value()));
    return value;
}

// Each of these leaves its result in value1, or in the cell the other type's handler returns.
Cell* add(Cell* value1, Cell* value2) { return do_math(value1, value2, OP_ADD); }
Cell* subtract(Cell* value1, Cell* value2) { return do_math(value1, value2, OP_SUB); }
Cell* multiply(Cell* value1, Cell* value2) { return do_math(value1, value2, OP_MUL); }
Cell* divide(Cell* value1, Cell* value2) { return do_math(value1, value2, OP_DIV); }
Cell* remainder(Cell* value1, Cell* value2) { return do_math(value1, value2, OP_REM); }
Cell* and_(Cell* value1, Cell* value2) { return do_math(value1, value2, OP_AND); }
Cell* or_(Cell* value1, Cell* value2) { return do_math(value1, value2, OP_OR); }
Cell* xor_(Cell* value1, Cell* value2) { return do_math(value1, value2, OP_XOR); }

Cell* negate(Cell* value) {
    int32_t n = value->int_value();
    // Negating INT32_MIN has no int32 result, so it is an overflow error.
    if (n == INT32_MIN) fire(err::OVERFLOW);
    value->data2 = static_cast<uint32_t>(-n);
    return value;
}

Cell* complement(Cell* value) {
    // Flips every bit: 0 gives -1 and 5 gives -6.
    value->data2 = ~value->data2;
    return value;
}

Cell* power(Cell* number, Cell* exponent) {
    uint32_t etype = exponent->type();
    // Only integer! and float! exponents are accepted; the error names the caller, the exponent's
    // datatype and argument 1.
    if (etype != TYPE_INTEGER && etype != TYPE_FLOAT) {
        Cell caller, dt, arg;
        actions::caller_word(&caller);
        datatype::make_at(&dt, etype);
        actions::call_argument_hook(1, &arg);
        fire(err::EXPECT_ARG, &caller, &dt, &arg);
    }
    int32_t base = number->int_value();
    // A negative or float exponent skips the loop and goes straight to the float power.
    if (etype == TYPE_INTEGER && exponent->int_value() >= 0) {
        // Binary exponentiation; a product that leaves the range hands the
        // work to the float power.
        int64_t result = 1, b = base;
        int32_t e = exponent->int_value();
        bool fits = true;
        // 3 ** 5: e = 101b gives result 3 and b 9; then e = 1 with b 81, result 243, e 0. 2 ** 31
        // leaves the range at the last product and becomes 2147483648.0. 0 ** 0 is 1, as the loop
        // never runs.
        while (e) {
            if (e & 1) {
                result *= b;
                if (!in_range(result)) {
                    fits = false;
                    break;
                }
            }
            e >>= 1;
            // b is squared only when more bits remain, so an unneeded square cannot stop a result
            // that fits, such as 65536 ** 1.
            if (e) {
                b *= b;
                if (!in_range(b)) {
                    fits = false;
                    break;
                }
            }
        }
        if (fits) {
            number->data2 = static_cast<uint32_t>(static_cast<int32_t>(result));
            return number;
        }
    }
    // The base is remade as a float! in the number cell and float_::power decides the result.
    float_::make_at(number, static_cast<double>(base));
    return float_::power(number, exponent);
}

// The low bit works for negatives in two's complement: -3 is odd and -4 even.
bool even_q(Cell* number) { return (number->data2 & 1) == 0; }
bool odd_q(Cell* number) { return (number->data2 & 1) != 0; }

Cell* round(Cell* value, Cell* scale, bool even, bool down, bool half_down, bool floor, bool ceiling,
            bool half_ceiling) {
    // A money! scale is refused here.
    if (scale && scale->type() == TYPE_MONEY) not_related(TYPE_MONEY);
    int32_t n = value->int_value();
    if (n == INT32_MIN) return value;
    int64_t s = 1;
    if (scale) {
        if (scale->type() != TYPE_INTEGER) {
            // Any non-integer scale hands the whole rounding to float!.
            float_::make_at(value, static_cast<double>(n));
            return float_::round(value, scale, even, down, half_down, floor, ceiling, half_ceiling);
        }
        // abs refuses an INT32_MIN scale with an overflow error.
        s = abs(scale->int_value());
    }
    // A scale of 0 leaves the value unchanged, as does a value already a multiple of the scale.
    if (s == 0) return value;
    int64_t a = n < 0 ? -static_cast<int64_t>(n) : n;
    int64_t r = a % s;
    if (r == 0) return value;
    int64_t sign = n < 0 ? -1 : 1;
    int64_t d = s - r;
    int64_t toward = sign * (a - r);  // toward zero
    int64_t away = sign * (a + d);    // away from zero
    bool up;
    // The first flag set decides, in this order. With -7 and scale 5: r = 2, d = 3, toward -5,
    // away -10; the default takes -5 (r < d) and floor takes -10. Ties: even looks at the
    // quotient's parity, so -15 to 10 gives -20 and 25 gives 20; half_ceiling sends 5 to 10 but -5
    // to 0; otherwise ties go away from zero.
    if (down) up = false;
    else if (floor) up = n < 0;
    else if (ceiling) up = n > 0;
    else if (r < d) up = false;
    else if (r > d) up = true;
    else if (even) up = (a / s) % 2 != 0;
    else if (half_down) up = false;
    else if (half_ceiling) up = n >= 0;
    else up = true;
    // Only the result returned can overflow.
    int64_t result = up ? away : toward;
    // 2147483647 to scale 10 has r = 7 > d = 3, so away is 2147483650, which has no int32 form.
    if (!in_range(result)) fire(err::OVERFLOW);
    value->data2 = static_cast<uint32_t>(static_cast<int32_t>(result));
    return value;
}

}  // namespace integer

// ---- Registration --------------------------------------------------------------

template <>
void datatype::init_type<TYPE_INTEGER>() {
    // Binds each function of integer above to its action slot for TYPE_INTEGER.
    register_type<TYPE_INTEGER,
                  "oo-ooo--o ooooooooooooooo --------------------------- -----------">(
        own<slot::make>(integer::make), own<slot::random>(integer::random),
        own<slot::to>(integer::to), own<slot::form>(integer::form), own<slot::mold>(integer::mold),
        own<slot::compare>(integer::compare), own<slot::absolute>(integer::absolute),
        own<slot::add>(integer::add), own<slot::divide>(integer::divide),
        own<slot::multiply>(integer::multiply), own<slot::negate>(integer::negate),
        own<slot::power>(integer::power), own<slot::remainder>(integer::remainder),
        own<slot::round>(integer::round), own<slot::subtract>(integer::subtract),
        own<slot::even_q>(integer::even_q), own<slot::odd_q>(integer::odd_q),
        own<slot::and_>(integer::and_), own<slot::complement>(integer::complement),
        own<slot::or_>(integer::or_), own<slot::xor_>(integer::xor_));
}
