// integer!, char!, float! and percent! through their action entry points:
// arithmetic at the overflow boundaries, rounding with each refinement,
// conversions, comparisons and texts against hand-checked values.
#include <bit>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>

#include "booted.h"
#include "datatypes/char.h"
#include "datatypes/float.h"
#include "datatypes/integer.h"
#include "datatypes/money.h"
#include "datatypes/pair.h"
#include "datatypes/percent.h"
#include "datatypes/tuple.h"
#include "runtime/rng.h"

namespace {

using booted::call;
using booted::integer;
using test_eval::molded;
namespace slot = actions::slot;
using integer::OP_ADD, integer::OP_SUB, integer::OP_MUL, integer::OP_DIV, integer::OP_REM, integer::OP_OR,
    integer::OP_AND, integer::OP_XOR;

// Fixture for calling the number actions directly through booted::call; it puts the float
// pretty-print switch back after each test.
class Numbers : public booted::Runtime {
protected:
    // FloatAndPercentTexts turns pretty_q off. Resetting it here keeps that setting from reaching
    // later tests, even if a test stops early.
    void TearDown() override {
        float_::pretty_q = true;
        booted::Runtime::TearDown();
    }
};

// Shared special values; nan here is a quiet NaN with its sign bit clear.
const double inf = std::numeric_limits<double>::infinity();
const double nan = std::numeric_limits<double>::quiet_NaN();

// Builds a cell that holds a double of the given type. The same helper makes float!, percent! and
// time! operands.
Cell flt(double d, uint32_t type = TYPE_FLOAT) {
    Cell c{type, 0, 0, 0};
    c.set_float(d);
    return c;
}
Cell pct(double d) { return flt(d, TYPE_PERCENT); }
// A char! cell keeps its code point in data2, which the char tests read back directly.
Cell chr(uint32_t cp) { return Cell{TYPE_CHAR, 0, cp, 0}; }

// The string is made in a newly pushed stack slot and returned as a copy of that cell; the slot
// itself is left on the stack.
Cell str(const char* text) {
    Cell* s = string::rs_make_at(stack::push_slot(), 16);
    string::concatenate_literal(s, text);
    return *s;
}

// Builds a binary! by hand: it allocates a byte node, copies the bytes from the buffer's offset,
// and sets tail to offset plus length.
Cell bin(std::initializer_list<uint8_t> bytes) {
    Node node = memory::alloc_bytes(static_cast<uint32_t>(bytes.size()));
    SeriesBuffer* s = memory::buffer(node);
    // memcpy is skipped for an empty list, so a zero-length copy from the list's begin pointer is
    // never made.
    if (bytes.size()) std::memcpy(s->offset_addr(), bytes.begin(), bytes.size());
    s->tail = s->offset + static_cast<uint32_t>(bytes.size());
    return Cell{TYPE_BINARY, 0, node, 0};
}

// Builds a block on a pushed stack slot and appends a copy of each cell in order.
Cell block_of(std::initializer_list<Cell> cells) {
    Cell* b = block::make_at(stack::push_slot(), 4);
    for (const Cell& c : cells) block::rs_append(b, &c);
    return *b;
}

std::string form_of(Cell v) {
    Cell r = call(slot::form, {v});
    return booted::text_of(&r);
}

// Maps an integer:: op code to its action slot. Any code not listed above xor falls to the default
// and becomes xor_.
uint32_t math_slot(int32_t op) {
    switch (op) {
        case OP_ADD: return slot::add;
        case OP_SUB: return slot::subtract;
        case OP_MUL: return slot::multiply;
        case OP_DIV: return slot::divide;
        case OP_REM: return slot::remainder;
        case OP_OR: return slot::or_;
        case OP_AND: return slot::and_;
        default: return slot::xor_;
    }
}

Cell math(Cell a, int32_t op, Cell b) { return call(math_slot(op), {a, b}); }

// Refinement positions of round: /to scale (its argument's cell), then the flags.
enum RoundFlag { EVEN = 1, DOWN, HALF_DOWN, FLOOR, CEILING, HALF_CEILING };
// Calls round with a refinement vector of 7 entries, where -1 means absent. Entry 0 is /to and is
// set to 1, the position of the scale among the arguments; each flag entry is set to 0. For
// example, round_of(v, &s, FLOOR) sends {1, -1, -1, -1, 0, -1, -1}.
Cell round_of(Cell v, const Cell* scale = nullptr, int flag = 0) {
    std::vector<int32_t> refs(7, -1);
    if (scale) refs[0] = 1;
    // Because RoundFlag starts at 1, each flag value is also its index in refs, after the /to
    // entry at index 0. A flag of 0 sets nothing.
    if (flag) refs[flag] = 0;
    return scale ? call(slot::round, {v, *scale}, refs) : call(slot::round, {v}, refs);
}

Cell to_type(uint32_t type, Cell spec) { return call(slot::to, {booted::dtype(type), spec}); }
Cell make_type(uint32_t type, Cell spec) { return call(slot::make, {booted::dtype(type), spec}); }

// Checks that the result is an integer! with the exact value; the message names the case.
void expect_int(const Cell& c, int32_t n, const std::string& what) {
    EXPECT_EQ(c.type(), TYPE_INTEGER) << what;
    EXPECT_EQ(c.int_value(), n) << what;
}
// Checks a result's type and its exact double value, so that 0.0 and -0.0, or two values one step
// apart, count as different.
void expect_float(const Cell& c, double d, const std::string& what, uint32_t type = TYPE_FLOAT) {
    EXPECT_EQ(c.type(), type) << what;
    // A NaN is checked with isnan instead of by its bits, because NaN results can differ in sign
    // and payload.
    if (std::isnan(d)) {
        EXPECT_TRUE(std::isnan(c.float_value())) << what;
    } else {
        EXPECT_EQ(std::bit_cast<uint64_t>(c.float_value()), std::bit_cast<uint64_t>(d))
            << what << ": " << c.float_value() << " != " << d;
    }
}

// ---- integer! ---------------------------------------------------------------------------

TEST_F(Numbers, IntegerArithmeticAtTheBoundaries) {
    // Each case gives the two operands, the op code, whether the result is expected to become a
    // float!, and the expected value. Sums, differences and products that leave the 32-bit range
    // come back as float!, and so do divisions that are not exact. For example, 46341 * 46341 =
    // 2147488281 passes INT32_MAX and becomes a float!, while 46340 * 46340 = 2147395600 still
    // fits.
    struct Case {
        int32_t a, op, b;
        bool is_float;
        double expected;
    } cases[] = {
        {2147483647, OP_ADD, 1, true, 2147483648.0},
        {-2147483648, OP_SUB, 1, true, -2147483649.0},
        {-2147483648, OP_ADD, -1, true, -2147483649.0},
        {2147483646, OP_ADD, 1, false, 2147483647},
        {-2147483647, OP_SUB, 1, false, -2147483648.0},
        {65536, OP_MUL, 65536, true, 4294967296.0},
        {-2147483648, OP_MUL, -1, true, 2147483648.0},
        {2147483647, OP_MUL, -1, false, -2147483647},
        {46341, OP_MUL, 46341, true, 2147488281.0},
        {46340, OP_MUL, 46340, false, 2147395600},
        {7, OP_DIV, 2, true, 3.5},
        {-7, OP_DIV, 2, true, -3.5},
        {6, OP_DIV, 3, false, 2},
        {-6, OP_DIV, 3, false, -2},
        {-2147483648, OP_DIV, 1, false, -2147483648.0},
        {1, OP_DIV, 3, true, 1.0 / 3},
        {-7, OP_REM, 2, false, -1},
        {7, OP_REM, -2, false, 1},
        {-7, OP_REM, -2, false, -1},
        {-2147483648, OP_REM, 2147483647, false, -1},
        {12, OP_OR, 3, false, 15},
        {12, OP_AND, 10, false, 8},
        {12, OP_XOR, 10, false, 6},
        {-1, OP_AND, 255, false, 255},
        {-2147483648, OP_XOR, -1, false, 2147483647},
    };
    for (const Case& c : cases) {
        std::string what = std::to_string(c.a) + " op" + std::to_string(c.op) + " " + std::to_string(c.b);
        // The integer! case is checked through expect_int after casting expected back to int32,
        // which is exact for every value listed.
        Cell r = math(integer(c.a), c.op, integer(c.b));
        if (c.is_float) expect_float(r, c.expected, what);
        else expect_int(r, static_cast<int32_t>(c.expected), what);
    }
}

// Cases that raise instead of widening. INT32_MIN / -1 and INT32_MIN // -1 raise overflow even
// though the quotient 2^31 would fit a float. Dividing by zero raises zero-divide.
TEST_F(Numbers, IntegerArithmeticErrors) {
    EXPECT_FIRES(math(integer(INT32_MIN), OP_DIV, integer(-1)), err::OVERFLOW);
    EXPECT_FIRES(math(integer(INT32_MIN), OP_REM, integer(-1)), err::OVERFLOW);
    EXPECT_FIRES(math(integer(1), OP_DIV, integer(0)), err::ZERO_DIVIDE);
    EXPECT_FIRES(math(integer(1), OP_REM, integer(0)), err::ZERO_DIVIDE);
    EXPECT_FIRES(call(slot::negate, {integer(INT32_MIN)}), err::OVERFLOW);
    EXPECT_FIRES(call(slot::absolute, {integer(INT32_MIN)}), err::OVERFLOW);
    EXPECT_FIRES(math(integer(1), OP_ADD, str("a")), err::INVALID_TYPE);
    EXPECT_FIRES(math(integer(1), OP_ADD, booted::none()), err::INVALID_TYPE);
    // Bitwise ops take no float! operand and raise cannot-use, while add with a string! or none!
    // raises invalid-type.
    EXPECT_FIRES(math(integer(1), OP_AND, flt(1.0)), err::CANNOT_USE);
    // integer::abs raises on INT32_MIN directly, without going through the action.
    EXPECT_FIRES(integer::abs(INT32_MIN), err::OVERFLOW);
}

TEST_F(Numbers, IntegerWithOtherNumbers) {
    // A char! operand counts as its code point: 1 + 97 for #a is the integer! 98.
    expect_int(math(integer(1), OP_ADD, chr('a')), 98, "1 + #a");
    expect_float(math(integer(1), OP_ADD, flt(0.5)), 1.5, "1 + 0.5");
    expect_float(math(integer(1), OP_ADD, pct(0.5)), 1.5, "1 + 50%");
    // With a float! divisor, dividing by zero follows IEEE rules and gives infinity instead of
    // raising zero-divide.
    expect_float(math(integer(1), OP_DIV, flt(0.0)), inf, "1 / 0.0");
    expect_float(math(integer(3), OP_SUB, flt(0.5)), 2.5, "3 - 0.5");
}

TEST_F(Numbers, IntegerUnaryActions) {
    expect_int(call(slot::negate, {integer(5)}), -5, "negate");
    expect_int(call(slot::negate, {integer(INT32_MAX)}), -INT32_MAX, "negate max");
    expect_int(call(slot::absolute, {integer(-7)}), 7, "absolute");
    expect_int(call(slot::complement, {integer(0)}), -1, "complement");
    // complement is bitwise NOT: ~INT32_MAX is INT32_MIN, and ~0 is -1.
    expect_int(call(slot::complement, {integer(INT32_MAX)}), INT32_MIN, "complement max");
    EXPECT_TRUE(call(slot::even_q, {integer(-4)}).data1);
    EXPECT_FALSE(call(slot::even_q, {integer(-3)}).data1);
    EXPECT_TRUE(call(slot::odd_q, {integer(INT32_MAX)}).data1);
    // INT32_MIN is even, so odd? is false for it.
    EXPECT_FALSE(call(slot::odd_q, {integer(INT32_MIN)}).data1);
}

TEST_F(Numbers, IntegerPower) {
    // Powers whose result passes INT32_MAX become float!: 2 ** 31 = 2147483648.0. The result of -2
    // ** 31 is exactly INT32_MIN, so it stays an integer!.
    expect_float(call(slot::power, {integer(2), integer(31)}), 2147483648.0, "2 ** 31");
    expect_int(call(slot::power, {integer(2), integer(30)}), 1073741824, "2 ** 30");
    expect_int(call(slot::power, {integer(-2), integer(31)}), INT32_MIN, "-2 ** 31");
    // A negative exponent gives a float!, and 0 ** 0 is taken as 1.
    expect_float(call(slot::power, {integer(2), integer(-1)}), 0.5, "2 ** -1");
    expect_int(call(slot::power, {integer(0), integer(0)}), 1, "0 ** 0");
    expect_int(call(slot::power, {integer(7), integer(0)}), 1, "7 ** 0");
    expect_int(call(slot::power, {integer(3), integer(4)}), 81, "3 ** 4");
    expect_int(call(slot::power, {integer(-3), integer(3)}), -27, "-3 ** 3");
    expect_float(call(slot::power, {integer(10), integer(10)}), 1e10, "10 ** 10");
    expect_float(call(slot::power, {integer(2), flt(0.5)}), std::sqrt(2.0), "2 ** 0.5");
    expect_float(call(slot::power, {integer(4), flt(2.0)}), 16.0, "4 ** 2.0");
    // A base square that is never used does not count as an overflow.
    expect_int(call(slot::power, {integer(65536), integer(1)}), 65536, "65536 ** 1");
    // A string! exponent is refused as a bad argument (expect-arg), not as a type error.
    EXPECT_FIRES(call(slot::power, {integer(2), str("x")}), err::EXPECT_ARG);
}

// Each case rounds n to a multiple of scale under one flag. With no flag, halves round away from
// zero: 15 to the nearest 10 is 20, and -15 is -20. EVEN sends halves to the even multiple: 25
// gives 20, and -35 gives -40.
TEST_F(Numbers, IntegerRoundingWithEachRefinement) {
    struct Case {
        int32_t n, scale;
        int flag;
        int32_t expected;
    } cases[] = {
        {17, 5, 0, 15},
        {18, 5, 0, 20},
        {15, 10, 0, 20},
        {-15, 10, 0, -20},
        {15, 10, EVEN, 20},
        {25, 10, EVEN, 20},
        {-25, 10, EVEN, -20},
        {-35, 10, EVEN, -40},
        {15, 10, HALF_DOWN, 10},
        {-15, 10, HALF_DOWN, -10},
        {15, 10, HALF_CEILING, 20},
        {-15, 10, HALF_CEILING, -10},
        {-11, 5, FLOOR, -15},
        {11, 5, FLOOR, 10},
        {-11, 5, CEILING, -10},
        {11, 5, CEILING, 15},
        {19, 5, DOWN, 15},
        {-19, 5, DOWN, -15},
        {16, 10, HALF_DOWN, 20},
        {14, 10, HALF_CEILING, 10},
        {7, -5, 0, 5},  // the scale's sign does not count
        {7, 0, 0, 7},
        {20, 5, CEILING, 20},
        {INT32_MIN, 10, 0, INT32_MIN},  // returned unchanged
        // Only the value returned may overflow.
        {2147483647, 10, FLOOR, 2147483640},
        {2147483647, 10, DOWN, 2147483640},
        {-2147483647, 10, CEILING, -2147483640},
        {-2147483647, 8, FLOOR, INT32_MIN},
    };
    // Cases near the limits: -2147483647 floored to a multiple of 8 is -2147483648 = -8 *
    // 268435456, which still fits.
    for (const Case& c : cases) {
        Cell scale = integer(c.scale);
        expect_int(round_of(integer(c.n), &scale, c.flag), c.expected,
                   "round/to " + std::to_string(c.n) + " " + std::to_string(c.scale) + " flag " + std::to_string(c.flag));
    }
    expect_int(round_of(integer(42)), 42, "round 42");
    Cell ten = integer(10), min = integer(INT32_MIN);
    // 2147483647 rounded to tens would be 2147483650, past INT32_MAX, so it raises. In the same
    // way, -2147483641 floored gives -2147483650, past INT32_MIN.
    EXPECT_FIRES(round_of(integer(2147483647), &ten), err::OVERFLOW);
    EXPECT_FIRES(round_of(integer(2147483647), &ten, CEILING), err::OVERFLOW);
    EXPECT_FIRES(round_of(integer(-2147483641), &ten, FLOOR), err::OVERFLOW);
    // A scale of INT32_MIN raises overflow, since the scale's sign is dropped and +2^31 does not
    // fit.
    EXPECT_FIRES(round_of(integer(5), &min), err::OVERFLOW);
    // A float! scale hands the work to float!.
    Cell half = flt(2.5);
    // With a float! scale the result is a float!: 7 to the nearest 2.5 is 7.5.
    expect_float(round_of(integer(7), &half), 7.5, "round/to 7 2.5");
}

TEST_F(Numbers, ToInteger) {
    // The ' digit separator is skipped, so "1'000" reads as 1000.
    expect_int(to_type(TYPE_INTEGER, str("1'000")), 1000, "1'000");
    expect_int(to_type(TYPE_INTEGER, str("-12")), -12, "-12");
    expect_int(to_type(TYPE_INTEGER, str("2147483647")), INT32_MAX, "max text");
    // Text one past INT32_MAX, trailing letters and empty text each raise bad-to-arg.
    EXPECT_FIRES(to_type(TYPE_INTEGER, str("2147483648")), err::BAD_TO_ARG);
    EXPECT_FIRES(to_type(TYPE_INTEGER, str("12a")), err::BAD_TO_ARG);
    EXPECT_FIRES(to_type(TYPE_INTEGER, str("")), err::BAD_TO_ARG);
    // Floats are truncated toward zero: 2.9 gives 2 and -2.9 gives -2.
    expect_int(to_type(TYPE_INTEGER, flt(2.9)), 2, "2.9");
    expect_int(to_type(TYPE_INTEGER, flt(-2.9)), -2, "-2.9");
    expect_int(to_type(TYPE_INTEGER, flt(2147483647.0)), INT32_MAX, "max float");
    expect_int(to_type(TYPE_INTEGER, flt(-2147483648.0)), INT32_MIN, "min float");
    expect_int(to_type(TYPE_INTEGER, pct(1.5)), 1, "150%");
    // A float outside the 32-bit range after truncation, or inf or NaN, raises type-limit. This
    // includes 2147483647.5 and -2147483648.5.
    for (double d : {2147483648.0, 2147483647.5, -2147483648.5, -2147483649.0, 1e300, inf, -inf, nan})
        EXPECT_FIRES(to_type(TYPE_INTEGER, flt(d)), err::TYPE_LIMIT);
    EXPECT_FIRES(to_type(TYPE_INTEGER, pct(1e10)), err::TYPE_LIMIT);
    // Binary bytes are read big-endian from the head: 1 * 16777216 + 2 * 65536 + 3 * 256 + 4 =
    // 16909060. A fifth byte is ignored.
    expect_int(to_type(TYPE_INTEGER, bin({1, 2, 3, 4})), 16909060, "#{01020304}");
    expect_int(to_type(TYPE_INTEGER, bin({1, 2, 3, 4, 5})), 16909060, "five bytes");
    // Fewer than four bytes give an unsigned value (#{FF} is 255), while four 0xFF bytes fill all
    // 32 bits and give -1.
    expect_int(to_type(TYPE_INTEGER, bin({0xFF})), 255, "#{FF}");
    expect_int(to_type(TYPE_INTEGER, bin({0xFF, 0xFF, 0xFF, 0xFF})), -1, "#{FFFFFFFF}");
    expect_int(to_type(TYPE_INTEGER, bin({})), 0, "#{}");
    // An issue! is read as hex digits, in either case. Nine digits, or a digit that is not hex,
    // raises invalid-data.
    expect_int(to_type(TYPE_INTEGER, booted::word("FF", TYPE_ISSUE)), 255, "#FF");
    expect_int(to_type(TYPE_INTEGER, booted::word("7fffFFFF", TYPE_ISSUE)), INT32_MAX, "#7fffFFFF");
    EXPECT_FIRES(to_type(TYPE_INTEGER, booted::word("123456789", TYPE_ISSUE)), err::INVALID_DATA);
    EXPECT_FIRES(to_type(TYPE_INTEGER, booted::word("G1", TYPE_ISSUE)), err::INVALID_DATA);
    expect_int(to_type(TYPE_INTEGER, chr('A')), 65, "#A");
    // time! seconds are rounded, not truncated: 90.4 gives 90, and 90.5 gives 91.
    expect_int(to_type(TYPE_INTEGER, flt(90.4, TYPE_TIME)), 90, "time");
    expect_int(to_type(TYPE_INTEGER, flt(90.5, TYPE_TIME)), 91, "time half");
    expect_int(make_type(TYPE_INTEGER, booted::logic(true)), 1, "make true");
    expect_int(make_type(TYPE_INTEGER, booted::logic(false)), 0, "make false");
    expect_int(make_type(TYPE_INTEGER, flt(3.7)), 3, "make 3.7");
    EXPECT_FIRES(to_type(TYPE_INTEGER, booted::none()), err::BAD_TO_ARG);
    EXPECT_FIRES(to_type(TYPE_INTEGER, booted::logic(true)), err::BAD_TO_ARG);
}

// Checks the integer! texts and the small helpers that other datatypes call.
TEST_F(Numbers, IntegerTextsAndHelpers) {
    EXPECT_EQ(form_of(integer(INT32_MIN)), "-2147483648");
    EXPECT_EQ(form_of(integer(INT32_MAX)), "2147483647");
    EXPECT_EQ(form_of(integer(0)), "0");
    EXPECT_EQ(molded(integer(-505)), "-505");
    EXPECT_STREQ(integer::form_signed(1000000), "1000000");
    EXPECT_EQ(integer::sign(-9), -1);
    EXPECT_EQ(integer::sign(0), 0);
    // The one truncation from double: defined everywhere.
    EXPECT_EQ(integer::truncate(-2.9), -2);
    // truncate saturates at the ends of the range and sends NaN to 0, so no input reaches
    // undefined behavior.
    EXPECT_EQ(integer::truncate(1e300), INT32_MAX);
    EXPECT_EQ(integer::truncate(-1e300), INT32_MIN);
    EXPECT_EQ(integer::truncate(nan), 0);
    // Without a result cell, division truncates and overflow is reported.
    bool overflowed = true;
    // With a null result cell, do_math_op returns a plain int32: 7 / 2 truncates to 3, and
    // INT32_MAX + 1 wraps to INT32_MIN with overflowed set.
    EXPECT_EQ(integer::do_math_op(7, 2, OP_DIV, nullptr, &overflowed), 3);
    EXPECT_FALSE(overflowed);
    EXPECT_EQ(integer::do_math_op(INT32_MAX, 1, OP_ADD, nullptr, &overflowed), INT32_MIN);
    EXPECT_TRUE(overflowed);
    // Makers.
    Cell c{TYPE_NONE | FLAG_NEW_LINE, 0, 0, 0};
    // make_at replaces only the type bits of the header; the FLAG_NEW_LINE bit already on the cell
    // stays set.
    integer::make_at(&c, 12);
    EXPECT_EQ(c.header, TYPE_INTEGER | FLAG_NEW_LINE);
    EXPECT_EQ(integer::get(&c), 12);
    Cell* pushed = integer::push(-3);
    EXPECT_EQ(pushed->type(), TYPE_INTEGER);
    EXPECT_EQ(pushed->int_value(), -3);
}

TEST_F(Numbers, IntegerRandom) {
    // The call with the first refinement and 99 returns nothing useful; the test only relies on it
    // fixing the generator, since repeating it makes the next draw of 1000 repeat.
    call(slot::random, {integer(99)}, {0, -1, -1});
    int32_t a = call(slot::random, {integer(1000)}).int_value();
    call(slot::random, {integer(99)}, {0, -1, -1});
    EXPECT_EQ(call(slot::random, {integer(1000)}).int_value(), a);
    EXPECT_EQ(call(slot::random, {integer(0)}).int_value(), 0);
    // A call with that refinement returns unset!, not a number.
    EXPECT_EQ(call(slot::random, {integer(5)}, {0, -1, -1}).type(), TYPE_UNSET);
    for (int i = 0; i < 200; ++i) {
        // A negative bound draws from the negative side: -6 gives a value from -6 to -1. With the
        // second refinement, a bound of 3 still gives 1 to 3.
        int32_t r = call(slot::random, {integer(-6)}).int_value();
        EXPECT_TRUE(r <= -1 && r >= -6) << r;
        r = call(slot::random, {integer(3)}, {-1, 0, -1}).int_value();
        EXPECT_TRUE(r >= 1 && r <= 3) << r;
    }
}

// ---- Comparisons ----------------------------------------------------------------------------

TEST_F(Numbers, Comparisons) {
    // ulp10 is 1000.0 moved 10 representable steps up, and ulp11 is one step further, for testing
    // where float equality stops.
    double ulp10 = 1000.0, ulp11 = 1000.0;
    for (int i = 0; i < 10; ++i) ulp10 = std::nextafter(ulp10, inf);
    ulp11 = std::nextafter(ulp10, inf);
    struct Case {
        Cell a, b;
        int32_t op;
        bool expected;
        const char* what;
    } cases[] = {
        {flt(0.1 + 0.2), flt(0.3), actions::COMP_EQUAL, true, "0.1 + 0.2 = 0.3"},
        {flt(0.1 + 0.2), flt(0.3), actions::COMP_STRICT_EQUAL, false, "strict 0.1 + 0.2 0.3"},
        {flt(0.1 + 0.2), flt(0.3), actions::COMP_NOT_EQUAL, false, "0.1 + 0.2 <> 0.3"},
        {flt(1000.0), flt(ulp10), actions::COMP_EQUAL, true, "10 steps apart"},
        {flt(1000.0), flt(ulp11), actions::COMP_EQUAL, false, "11 steps apart"},
        {flt(-1000.0), flt(-ulp10), actions::COMP_EQUAL, true, "10 steps apart, negative"},
        {flt(1e-17), flt(0.0), actions::COMP_EQUAL, true, "within epsilon"},
        {flt(1e-17), flt(-1e-17), actions::COMP_EQUAL, true, "across zero"},
        {flt(5e-324), flt(-5e-324), actions::COMP_EQUAL, true, "smallest across zero"},
        {flt(1.0), flt(-1.0), actions::COMP_EQUAL, false, "opposite"},
        {flt(0.0), flt(-0.0), actions::COMP_EQUAL, true, "zeros equal"},
        {flt(0.0), flt(-0.0), actions::COMP_SAME, false, "zeros not same"},
        {flt(0.5), flt(0.5), actions::COMP_SAME, true, "same"},
        {flt(nan), flt(nan), actions::COMP_EQUAL, false, "NaN = NaN"},
        {flt(nan), flt(nan), actions::COMP_NOT_EQUAL, true, "NaN <> NaN"},
        {flt(nan), flt(nan), actions::COMP_STRICT_EQUAL, false, "NaN == NaN"},
        {flt(nan), flt(1.0), actions::COMP_LESSER, false, "NaN < 1.0"},
        {flt(nan), flt(1.0), actions::COMP_GREATER, false, "NaN > 1.0"},
        {flt(nan), flt(1.0), actions::COMP_LESSER_EQUAL, false, "NaN <= 1.0"},
        {flt(nan), flt(1.0), actions::COMP_GREATER_EQUAL, false, "NaN >= 1.0"},
        {flt(inf), flt(inf), actions::COMP_EQUAL, true, "inf = inf"},
        {flt(inf), flt(float_::max_finite), actions::COMP_EQUAL, false, "inf = max"},
        {flt(1.0), integer(1), actions::COMP_EQUAL, true, "1.0 = 1"},
        {flt(1.0), integer(1), actions::COMP_STRICT_EQUAL, false, "1.0 == 1"},
        {integer(1), flt(1.0), actions::COMP_EQUAL, true, "1 = 1.0"},
        {integer(1), flt(1.0), actions::COMP_STRICT_EQUAL, false, "1 == 1.0"},
        {integer(2147483647), flt(2147483648.0), actions::COMP_LESSER, true, "max < 2^31"},
        {integer(-5), integer(3), actions::COMP_LESSER, true, "-5 < 3"},
        {integer(3), integer(3), actions::COMP_GREATER_EQUAL, true, "3 >= 3"},
        {integer(97), chr('a'), actions::COMP_EQUAL, true, "97 = #a"},
        {integer(97), chr('a'), actions::COMP_STRICT_EQUAL, false, "97 == #a"},
        {chr('a'), integer(97), actions::COMP_EQUAL, true, "#a = 97"},
        {chr('a'), integer(97), actions::COMP_STRICT_EQUAL, false, "#a == 97"},
        {chr('a'), chr('A'), actions::COMP_EQUAL, false, "#a = #A"},
        {chr('A'), chr('a'), actions::COMP_LESSER, true, "#A < #a"},
        {pct(0.5), flt(0.5), actions::COMP_EQUAL, true, "50% = 0.5"},
        {pct(0.5), flt(0.5), actions::COMP_STRICT_EQUAL, false, "50% == 0.5"},
        {pct(0.5), pct(0.5), actions::COMP_STRICT_EQUAL, true, "50% == 50%"},
        {pct(0.25), integer(1), actions::COMP_LESSER, true, "25% < 1"},
        // A search never matches a NaN.
        {flt(nan), flt(nan), actions::COMP_FIND, false, "find NaN"},
        {flt(nan), flt(1.0), actions::COMP_FIND, false, "find NaN 1.0"},
        {flt(2.0), flt(2.0), actions::COMP_FIND, true, "find 2.0"},
        {flt(2.0), integer(2), actions::COMP_FIND, false, "find 2 among floats"},
    };
    // Equal allows a tolerance: up to 10 steps apart, or values within a tiny distance of zero.
    // Strict equal needs the same type as well. Same tells 0.0 from -0.0. Find never matches NaN,
    // and does not match 2 against 2.0.
    for (Case& c : cases) EXPECT_EQ(actions::compare_star(&c.a, &c.b, c.op), c.expected) << c.what;
    Cell one = integer(1), s = str("1"), f = flt(1.0);
    // compare reports NOT_COMPARABLE for a number against a string!; compare_star, asked for an
    // ordering of the same pair, raises invalid-compare instead.
    EXPECT_EQ(actions::compare(&one, &s, actions::COMP_EQUAL), actions::NOT_COMPARABLE);
    EXPECT_EQ(actions::compare(&f, &s, actions::COMP_EQUAL), actions::NOT_COMPARABLE);
    EXPECT_FIRES(actions::compare_star(&one, &s, actions::COMP_LESSER), err::INVALID_COMPARE);
}

// ---- float! ----------------------------------------------------------------------------------

TEST_F(Numbers, FloatArithmetic) {
    // Remainder keeps the dividend's sign, as fmod does: -5.5 // 2.0 is -1.5. A zero or NaN
    // divisor, or an infinite dividend, gives NaN.
    expect_float(math(flt(5.5), OP_REM, flt(2.0)), 1.5, "5.5 // 2.0");
    expect_float(math(flt(-5.5), OP_REM, flt(2.0)), -1.5, "-5.5 // 2.0");
    expect_float(math(flt(1.0), OP_REM, flt(0.0)), nan, "1.0 // 0.0");
    expect_float(math(flt(1.0), OP_REM, flt(inf)), 1.0, "1.0 // inf");
    expect_float(math(flt(inf), OP_REM, flt(2.0)), nan, "inf // 2.0");
    expect_float(math(flt(1.0), OP_REM, flt(nan)), nan, "1.0 // NaN");
    // An integer! zero divisor with a float! dividend gives a signed infinity instead of raising
    // zero-divide.
    expect_float(math(flt(1.0), OP_DIV, integer(0)), inf, "1.0 / 0");
    expect_float(math(flt(-1.0), OP_DIV, integer(0)), -inf, "-1.0 / 0");
    expect_float(math(flt(0.0), OP_DIV, flt(0.0)), nan, "0.0 / 0.0");
    expect_float(math(flt(inf), OP_SUB, flt(inf)), nan, "inf - inf");
    expect_float(math(flt(1.5), OP_ADD, chr('a')), 98.5, "1.5 + #a");
    expect_float(math(flt(1.5), OP_MUL, integer(2)), 3.0, "1.5 * 2");
    // The result type follows the left operand here: 50% + 0.25 is a percent!, while 0.25 + 50% is
    // a float!.
    expect_float(math(pct(0.5), OP_ADD, flt(0.25)), 0.75, "50% + 0.25", TYPE_PERCENT);
    expect_float(math(flt(0.25), OP_ADD, pct(0.5)), 0.75, "0.25 + 50%");
    expect_float(math(pct(0.5), OP_MUL, pct(0.5)), 0.25, "50% * 50%", TYPE_PERCENT);
    expect_float(math(pct(0.5), OP_MUL, integer(3)), 1.5, "50% * 3", TYPE_PERCENT);
    // A time! on either side makes the result a time!, even on the right of a float! or of a
    // percent!.
    expect_float(math(flt(1.5), OP_ADD, flt(2.0, TYPE_TIME)), 3.5, "1.5 + time", TYPE_TIME);
    Cell t1 = flt(2.0, TYPE_TIME), t2 = flt(1.5, TYPE_TIME);
    expect_float(*float_::do_math(&t1, &t2, OP_ADD), 3.5, "time + time", TYPE_TIME);
    Cell p1 = pct(0.5);
    expect_float(*float_::do_math(&p1, &t2, OP_MUL), 0.75, "percent * time", TYPE_TIME);
    EXPECT_FIRES(math(pct(0.5), OP_ADD, chr('a')), err::INVALID_TYPE);
    EXPECT_FIRES(math(flt(1.0), OP_ADD, str("x")), err::INVALID_TYPE);
    // Through the action, or on float! raises expect-arg; calling do_math directly with xor raises
    // cannot-use.
    EXPECT_FIRES(math(flt(1.0), OP_OR, flt(2.0)), err::EXPECT_ARG);  // float! has no or~
    Cell x = flt(1.0), y = integer(2);
    EXPECT_FIRES(float_::do_math(&x, &y, OP_XOR), err::CANNOT_USE);
}

// Checks negate, absolute and power on float! and percent!.
TEST_F(Numbers, FloatUnaryActions) {
    Cell r = call(slot::negate, {flt(0.0)});
    EXPECT_FALSE(std::signbit(r.float_value()));
    // Negating either zero gives +0.0, so the sign bit is never set on a zero result.
    r = call(slot::negate, {flt(-0.0)});
    EXPECT_FALSE(std::signbit(r.float_value()));
    expect_float(call(slot::negate, {flt(2.5)}), -2.5, "negate");
    expect_float(call(slot::negate, {pct(0.5)}), -0.5, "negate percent", TYPE_PERCENT);
    expect_float(call(slot::absolute, {flt(-2.5)}), 2.5, "absolute");
    expect_float(call(slot::absolute, {flt(-0.0)}), 0.0, "absolute -0.0");
    expect_float(call(slot::absolute, {flt(-inf)}), inf, "absolute -inf");
    expect_float(call(slot::power, {flt(2.0), flt(0.5)}), std::sqrt(2.0), "2.0 ** 0.5");
    expect_float(call(slot::power, {pct(0.5), integer(2)}), 0.25, "50% ** 2", TYPE_PERCENT);
    expect_float(call(slot::power, {flt(0.0), integer(-1)}), inf, "0.0 ** -1");
    // A percent! exponent is refused with expect-arg, while an integer! exponent on a percent!
    // base keeps the result a percent!.
    EXPECT_FIRES(call(slot::power, {flt(2.0), pct(0.5)}), err::EXPECT_ARG);
}

// Parity goes by the whole part of the value, even above 2^32: 4.7 is even, -3.2 is odd,
// 2147483649 and 2^53 - 1 are odd, and 1e300 is even. NaN and both infinities are neither even nor
// odd.
TEST_F(Numbers, FloatParityFollowsTheValueBeyondThirtyTwoBits) {
    struct Case {
        double v;
        bool even, odd;
    } cases[] = {
        {4.7, true, false},           {-3.2, false, true},         {0.0, true, false},
        {2147483648.0, true, false},  {2147483649.0, false, true}, {-2147483649.0, false, true},
        {4294967297.0, false, true},  {9007199254740991.0, false, true}, {1e300, true, false},
        {nan, false, false},          {inf, false, false},         {-inf, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(call(slot::even_q, {flt(c.v)}).data1 != 0, c.even) << c.v;
        EXPECT_EQ(call(slot::odd_q, {flt(c.v)}).data1 != 0, c.odd) << c.v;
    }
}

TEST_F(Numbers, FloatRoundingWithEachRefinement) {
    struct Case {
        double v;
        int flag;
        double expected;
    } cases[] = {
        {2.5, 0, 3.0},          {-2.5, 0, -3.0},        {2.4, 0, 2.0},        {-2.6, 0, -3.0},
        {2.5, EVEN, 2.0},       {3.5, EVEN, 4.0},       {-2.5, EVEN, -2.0},   {-3.5, EVEN, -4.0},
        {2.5, HALF_DOWN, 2.0},  {-2.5, HALF_DOWN, -2.0}, {2.6, HALF_DOWN, 3.0},
        {2.5, HALF_CEILING, 3.0}, {-2.5, HALF_CEILING, -2.0},
        {-2.5, FLOOR, -3.0},    {2.5, FLOOR, 2.0},      {-2.5, CEILING, -2.0}, {2.1, CEILING, 3.0},
        {-2.7, DOWN, -2.0},     {2.7, DOWN, 2.0},
        {0.5, 0, 1.0},          {0.49999999999999994, 0, 0.0},
        {4503599627370497.0, 0, 4503599627370497.0},  // already whole
        {4503599627370498.0, 0, 4503599627370498.0},
        {9007199254740993e10, 0, 9007199254740993e10},  // too large for the step
        {inf, 0, inf},          {nan, 0, nan},
    };
    // 0.49999999999999994 is the largest double below 0.5, and adding 0.5 to it rounds to 1.0 in
    // double arithmetic, so this case checks that the result stays 0.0. At 4503599627370497 (2^52
    // + 1), doubles are already whole and the value must come back unchanged.
    for (const Case& c : cases) {
        expect_float(round_of(flt(c.v), nullptr, c.flag), c.expected,
                     "round " + std::to_string(c.v) + " flag " + std::to_string(c.flag));
    }
    Cell hundredth = flt(0.01), two = integer(2), tenth = flt(0.1);
    expect_float(round_of(flt(3.14159), &hundredth), 3.14, "round/to 3.14159 0.01");
    // A float! value with an integer! scale gives an integer!: 7.3 to the nearest 2 is 8.
    expect_int(round_of(flt(7.3), &two), 8, "round/to 7.3 2");
    expect_float(round_of(flt(-2.5), nullptr, 0), -3.0, "negative half away");
    // Plain round on a percent! rounds to a whole percent: 12.345% gives 12%, stored as 0.12. With
    // a float! scale of 0.1 the result is the float! 0.123.
    expect_float(round_of(pct(0.12345)), 0.12, "round 12.345%", TYPE_PERCENT);
    expect_float(round_of(pct(0.12345), &tenth), 0.123, "round/to 12.345% 0.1");
    Cell percent_step = pct(0.5);
    // With a percent! scale the result is a percent!: 1.3 to the nearest 0.5 is 1.5.
    expect_float(round_of(flt(1.3), &percent_step), 1.5, "round/to 1.3 50%", TYPE_PERCENT);
    // Steps near the bottom of the range are rescaled.
    Cell tiny = flt(std::ldexp(1.0, -1070));
    // 3 * 2^-1071 is 1.5 steps of 2^-1070. It rounds half away from zero to 2 steps, which is
    // 2^-1069.
    expect_float(round_of(flt(std::ldexp(3.0, -1071)), &tiny), std::ldexp(1.0, -1069), "tiny step");
    // The product of a huge step overflows.
    Cell huge = flt(1e308);
    // 1.7e308 / 1e308 rounds to 2, and 2 * 1e308 passes the largest double, so overflow is raised.
    EXPECT_FIRES(round_of(flt(1.7e308), &huge), err::OVERFLOW);
    Cell one = integer(1);
    EXPECT_FIRES(round_of(flt(1e300), &one), err::OVERFLOW);
    Cell zero = flt(0.0);
    // A step of 0 returns the value as it was.
    expect_float(round_of(flt(2.75), &zero), 2.75, "step 0");
}

TEST_F(Numbers, ToFloatAndPercent) {
    expect_float(to_type(TYPE_FLOAT, integer(-3)), -3.0, "-3");
    expect_float(to_type(TYPE_FLOAT, chr('a')), 97.0, "#a");
    expect_float(to_type(TYPE_FLOAT, pct(0.5)), 0.5, "50%");
    expect_float(to_type(TYPE_PERCENT, flt(0.5)), 0.5, "0.5", TYPE_PERCENT);
    expect_float(to_type(TYPE_PERCENT, integer(1)), 1.0, "1", TYPE_PERCENT);
    expect_float(to_type(TYPE_FLOAT, flt(90.0, TYPE_TIME)), 90.0, "time");
    expect_float(to_type(TYPE_FLOAT, bin({0x3F, 0xF0, 0, 0, 0, 0, 0, 0})), 1.0, "#{3FF0000000000000}");
    expect_float(to_type(TYPE_FLOAT, bin({0x3F, 0xF0, 0, 0, 0, 0, 0, 0, 9})), 1.0, "nine bytes");
    expect_float(to_type(TYPE_FLOAT, bin({})), 0.0, "#{}");
    // A two-value block is read as a mantissa and a power of ten: [15 -1] is 15 * 10^-1 = 1.5.
    // [2.5 2.9] gives 2.5 * 10^2 = 250, so the exponent 2.9 counts as 2.
    expect_float(to_type(TYPE_FLOAT, block_of({integer(15), integer(-1)})), 1.5, "[15 -1]");
    expect_float(to_type(TYPE_FLOAT, block_of({flt(2.5), flt(2.9)})), 250.0, "[2.5 2.9]");
    EXPECT_FIRES(to_type(TYPE_FLOAT, block_of({integer(1), integer(2), integer(3)})), err::BAD_TO_ARG);
    EXPECT_FIRES(to_type(TYPE_FLOAT, block_of({integer(1), str("2")})), err::BAD_TO_ARG);
    expect_float(to_type(TYPE_FLOAT, str("1.5e3")), 1500.0, "1.5e3");
    expect_float(to_type(TYPE_FLOAT, str("0.1")), 0.1, "0.1");
    // Text is not read like a literal here: "-1.#INF" raises bad-to-arg, even though the lexer
    // reads -1.#INF.
    EXPECT_FIRES(to_type(TYPE_FLOAT, str("-1.#INF")), err::BAD_TO_ARG);
    EXPECT_FIRES(to_type(TYPE_FLOAT, str("abc")), err::BAD_TO_ARG);
    EXPECT_FIRES(to_type(TYPE_FLOAT, str("")), err::BAD_TO_ARG);
    EXPECT_FIRES(to_type(TYPE_FLOAT, booted::none()), err::BAD_TO_ARG);
    EXPECT_FIRES(to_type(TYPE_PERCENT, booted::logic(true)), err::BAD_TO_ARG);
    expect_float(make_type(TYPE_FLOAT, integer(7)), 7.0, "make 7");
    // percent! loads its text as one value.
    expect_float(to_type(TYPE_PERCENT, str("12.5%")), 0.125, "\"12.5%\"", TYPE_PERCENT);
    // Text without a % sign is taken as the plain value, so "2" gives 2.0 (200%), not 2%.
    expect_float(to_type(TYPE_PERCENT, str("2")), 2.0, "\"2\"", TYPE_PERCENT);
    expect_float(to_type(TYPE_PERCENT, str("0.5")), 0.5, "\"0.5\"", TYPE_PERCENT);
    EXPECT_FIRES(to_type(TYPE_PERCENT, str("abc")), err::BAD_TO_ARG);
    EXPECT_FIRES(to_type(TYPE_PERCENT, str("")), err::BAD_TO_ARG);
}

// Each case gives a value's form text (pretty, by default) and its mold text (exact digits). Form
// rounds away the last digits, so 0.1 + 0.7 forms as 0.8 and molds as 0.7999999999999999. Form
// also shows tiny values as 0.0.
TEST_F(Numbers, FloatAndPercentTexts) {
    struct Case {
        double v;
        const char* form;
        const char* mold;
    } cases[] = {
        {0.1 + 0.7, "0.8", "0.7999999999999999"},
        {0.1 + 0.2, "0.3", "0.30000000000000004"},
        {1.0, "1.0", "1.0"},
        {1.1, "1.1", "1.1"},
        {1e20, "1.0e20", "1.0e20"},
        {1.0 / 3, "0.3333333333333333", "0.3333333333333333"},
        {2.0 / 3, "0.6666666666666666", "0.6666666666666666"},
        {1e15, "1000000000000000.0", "1000000000000000.0"},
        {1e16, "1.0e16", "10000000000000000.0"},
        {1e17, "1.0e17", "1.0e17"},
        {0.0001, "0.0001", "0.0001"},
        {0.00001, "1.0e-5", "0.00001"},
        {1e-8, "1.0e-8", "1.0e-8"},
        {1e-17, "0.0", "1.0e-17"},
        {-0.0, "0.0", "-0.0"},
        {0.0, "0.0", "0.0"},
        {-2.5, "-2.5", "-2.5"},
        {123.456, "123.456", "123.456"},
        {-1.5e-7, "-1.5e-7", "-0.00000015"},
        {1.5e300, "1.5e300", "1.5e300"},
        {1.7976931348623157e308, "1.797693134862316e308", "1.7976931348623157e308"},
        {5e-324, "0.0", "5.0e-324"},
        {inf, "1.#INF", "1.#INF"},
        {-inf, "-1.#INF", "-1.#INF"},
        {nan, "1.#NaN", "1.#NaN"},
        {-nan, "1.#NaN", "1.#NaN"},
        {100.0 / 3, "33.33333333333334", "33.333333333333336"},
        {1.0 - 0.9, "0.09999999999999998", "0.09999999999999998"},
        {0.3 - 0.1, "0.2", "0.19999999999999998"},
        {1.0 + 2e-16, "1.0", "1.0000000000000002"},
        {123456789.01, "123456789.01", "123456789.01"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(form_of(flt(c.v)), c.form) << c.mold;
        EXPECT_EQ(molded(flt(c.v)), c.mold) << c.mold;
    }
    // With pretty_q off, form writes the exact digits, just as mold does; the switch is turned
    // back on below and in TearDown.
    float_::pretty_q = false;
    EXPECT_EQ(form_of(flt(0.1 + 0.7)), "0.7999999999999999");
    EXPECT_EQ(form_of(flt(1e-17)), "1.0e-17");
    EXPECT_EQ(form_of(flt(-0.0)), "-0.0");
    EXPECT_EQ(form_of(pct(1e-20)), "1e-18%");
    EXPECT_EQ(form_of(flt(5e-324)), "4.940656458412465e-324");
    float_::pretty_q = true;

    struct PercentCase {
        double v;
        const char* text;
    } percents[] = {
        {0.125, "12.5%"}, {1.0, "100%"},  {0.001, "0.1%"},        {-0.5, "-50%"},
        {1e-20, "0%"},    {0.0, "0%"},    {1e20, "1e22%"},        {inf, "1.#INF"},
        {nan, "1.#NaN"},  {0.1 + 0.2, "30%"}, {1.0 / 3, "33.33333333333%"}, {0.07, "7%"},
    };
    // Each percent case forms to its text; mold writes the same text, except for 1e20, whose mold
    // has no exponent.
    for (const PercentCase& c : percents) {
        EXPECT_EQ(form_of(pct(c.v)), c.text);
        // mold writes what the lexer reads: no exponent
        if (c.v == 1e20) EXPECT_EQ(molded(pct(c.v)), "10000000000000000000000%");
        else EXPECT_EQ(molded(pct(c.v)), c.text);
    }
    // The texts of the other kinds.
    EXPECT_STREQ(float_::form_float(0.1f, float_::KIND_VECTOR_F32), "0.1");
    // The other kinds are written differently: a whole point has no ".0", and a time just under 60
    // is written as 60.
    EXPECT_STREQ(float_::form_float(3.0, float_::KIND_POINT), "3");
    EXPECT_STREQ(float_::form_float(1e-20, float_::KIND_POINT), "0");
    EXPECT_STREQ(float_::form_float(59.9999999, float_::KIND_TIME), "60");
    EXPECT_STREQ(float_::form_float(12.5, float_::KIND_TIME), "12.5");
    EXPECT_STREQ(float_::form_float(50.0, float_::KIND_VECTOR_PERCENT), "50%");
}

// Checks the float! constants and predicates, and the makers that append a number to a block.
TEST_F(Numbers, FloatHelpersAndMakers) {
    EXPECT_TRUE(float_::nan_q(nan));
    EXPECT_FALSE(float_::nan_q(inf));
    EXPECT_TRUE(float_::special_q(-inf));
    EXPECT_FALSE(float_::special_q(1e308));
    // almost_equal_f32_q treats neighboring floats as equal, but 1.0f and 1.001f as different.
    EXPECT_TRUE(float_::almost_equal_f32_q(1.0f, std::nextafter(1.0f, 2.0f)));
    EXPECT_FALSE(float_::almost_equal_f32_q(1.0f, 1.001f));
    EXPECT_EQ(std::bit_cast<uint64_t>(float_::quiet_nan), 0x7FF8000000000000u);
    EXPECT_EQ(float_::below_half, std::nextafter(0.5, 0.0));
    EXPECT_EQ(float_::abs(-0.0), 0.0);
    EXPECT_FALSE(std::signbit(float_::abs(-0.0)));
    Cell block = *block::make_at(stack::push_slot(), 2);
    // The double is given as its high and low 32-bit halves. Each make_in call appends one value
    // to the block, so three calls leave it holding 3 values.
    Cell* f = float_::make_in(&block, 0x3FF00000, 0);
    EXPECT_EQ(f->type(), TYPE_FLOAT);
    EXPECT_EQ(f->float_value(), 1.0);
    Cell* p = percent::make_in(&block, 0x3FE00000, 0);
    EXPECT_EQ(p->type(), TYPE_PERCENT);
    EXPECT_EQ(form_of(*p), "50%");
    Cell* c = char_::make_in(&block, 'z');
    EXPECT_EQ(form_of(*c), "z");
    EXPECT_EQ(block::rs_length_q(&block), 3u);
}

// Checks random on float! and percent!: repeatable draws after reseeding, signed ranges, and
// finite results at the largest doubles.
TEST_F(Numbers, FloatRandom) {
    // Same reseeding pattern as IntegerRandom: repeating the call with the first refinement makes
    // the next draw repeat.
    call(slot::random, {flt(2.5)}, {0, -1, -1});
    double a = call(slot::random, {flt(10.0)}).float_value();
    call(slot::random, {flt(2.5)}, {0, -1, -1});
    EXPECT_EQ(call(slot::random, {flt(10.0)}).float_value(), a);
    for (int i = 0; i < 100; ++i) {
        double r = call(slot::random, {flt(-3.0)}).float_value();
        EXPECT_TRUE(r <= 0.0 && r >= -3.0) << r;
        r = call(slot::random, {pct(0.5)}, {-1, 0, -1}).float_value();
        EXPECT_TRUE(r >= 0.0 && r <= 0.5) << r;
    }
    // Drawing from a percent! returns a percent!.
    EXPECT_EQ(call(slot::random, {pct(0.5)}).type(), TYPE_PERCENT);
    // The largest doubles stay finite, secure or not.
    const double big = std::numeric_limits<double>::max();
    for (int i = 0; i < 100; ++i) {
        for (int32_t secure : {-1, 0}) {
            // Entry 1 of the refinements is -1 in one pass and 0 in the other, so both draw paths
            // are checked at ±max double.
            double r = call(slot::random, {flt(big)}, {-1, secure, -1}).float_value();
            EXPECT_TRUE(std::isfinite(r) && r >= 0.0 && r <= big) << r;
            r = call(slot::random, {flt(-big)}, {-1, secure, -1}).float_value();
            EXPECT_TRUE(std::isfinite(r) && r <= 0.0 && r >= -big) << r;
        }
    }
}

// ---- char! ------------------------------------------------------------------------------------

TEST_F(Numbers, CharArithmetic) {
    // Each case applies op to a char! and the given operand, and expects a char! holding the given
    // code point. A float! operand is truncated: 'a' + 1.9 is 'b'.
    struct Case {
        uint32_t a;
        int32_t op;
        Cell b;
        uint32_t expected;
    } cases[] = {
        {'a', OP_ADD, integer(1), 'b'},   {'a', OP_SUB, integer(97), 0},    {'a', OP_MUL, integer(2), 194},
        {'d', OP_DIV, integer(3), 33},    {'d', OP_REM, integer(3), 1},     {'a', OP_ADD, flt(1.9), 'b'},
        {'a', OP_SUB, chr(' '), 'A'},     {'a', OP_AND, integer(0xDF), 'A'}, {'A', OP_OR, integer(0x20), 'a'},
        {'a', OP_XOR, integer(0x20), 'A'}, {0x10FFFE, OP_ADD, integer(1), 0x10FFFF},
    };
    for (Case& c : cases) {
        Cell r = math(chr(c.a), c.op, c.b);
        EXPECT_EQ(r.type(), TYPE_CHAR) << c.a << " op" << c.op;
        EXPECT_EQ(r.data2, c.expected) << c.a << " op" << c.op;
    }
    // The result must stay within 0 to 0x10FFFF: 'a' - 98 is -1 and raises, and so does 0x10FFFF +
    // 1.
    EXPECT_FIRES(math(chr('a'), OP_SUB, integer(98)), err::OVERFLOW);
    EXPECT_FIRES(math(chr(0x10FFFF), OP_ADD, integer(1)), err::OVERFLOW);
    EXPECT_FIRES(math(chr('a'), OP_MUL, integer(INT32_MAX)), err::OVERFLOW);
    // Float operands too large for the range, and NaN, raise overflow as well.
    EXPECT_FIRES(math(chr('a'), OP_ADD, flt(1e10)), err::OVERFLOW);
    EXPECT_FIRES(math(chr('a'), OP_DIV, flt(-1e10)), err::OVERFLOW);
    EXPECT_FIRES(math(chr('a'), OP_ADD, flt(nan)), err::OVERFLOW);
    EXPECT_FIRES(math(chr('a'), OP_DIV, integer(0)), err::ZERO_DIVIDE);
    EXPECT_FIRES(math(chr('a'), OP_REM, chr(0)), err::ZERO_DIVIDE);
    EXPECT_FIRES(math(chr('a'), OP_ADD, str("x")), err::INVALID_TYPE);
    // A percent! operand is refused with invalid-type, though integer! and float! operands are
    // accepted.
    EXPECT_FIRES(math(chr('a'), OP_ADD, pct(0.5)), err::INVALID_TYPE);
    // Inherited from integer!, unsupported others.
    EXPECT_TRUE(call(slot::even_q, {chr('b')}).data1);
    EXPECT_TRUE(call(slot::odd_q, {chr('a')}).data1);
    EXPECT_EQ(call(slot::absolute, {chr('a')}).type(), TYPE_CHAR);
    // negate and complement are refused for char!, while even?, odd? and absolute work.
    EXPECT_FIRES(call(slot::negate, {chr('a')}), err::EXPECT_ARG);
    EXPECT_FIRES(call(slot::complement, {chr('a')}), err::EXPECT_ARG);
}

TEST_F(Numbers, ToChar) {
    auto cp = [](Cell c) {
        EXPECT_EQ(c.type(), TYPE_CHAR);
        return c.data2;
    };
    EXPECT_EQ(cp(to_type(TYPE_CHAR, integer(65))), 65u);
    EXPECT_EQ(cp(to_type(TYPE_CHAR, integer(0x10FFFF))), 0x10FFFFu);
    EXPECT_EQ(cp(to_type(TYPE_CHAR, flt(65.9))), 65u);
    EXPECT_EQ(cp(to_type(TYPE_CHAR, pct(65.9))), 65u);
    EXPECT_EQ(cp(to_type(TYPE_CHAR, str("abc"))), static_cast<uint32_t>('a'));
    // From binary!, only the first UTF-8 sequence is decoded: C3 A9 gives 233, and the four-byte
    // sequence gives 0x1F600, with the trailing 0x41 ignored.
    EXPECT_EQ(cp(to_type(TYPE_CHAR, bin({0xC3, 0xA9}))), 233u);
    EXPECT_EQ(cp(to_type(TYPE_CHAR, bin({0xF0, 0x9F, 0x98, 0x80, 0x41}))), 0x1F600u);
    EXPECT_EQ(cp(make_type(TYPE_CHAR, chr('q'))), static_cast<uint32_t>('q'));
    EXPECT_FIRES(to_type(TYPE_CHAR, integer(1114112)), err::OUT_OF_RANGE);
    EXPECT_FIRES(to_type(TYPE_CHAR, integer(-1)), err::OUT_OF_RANGE);
    EXPECT_FIRES(to_type(TYPE_CHAR, flt(1e10)), err::OUT_OF_RANGE);
    EXPECT_FIRES(to_type(TYPE_CHAR, flt(nan)), err::OUT_OF_RANGE);
    EXPECT_FIRES(to_type(TYPE_CHAR, str("")), err::BAD_TO_ARG);
    EXPECT_FIRES(to_type(TYPE_CHAR, bin({})), err::BAD_TO_ARG);
    // A sequence cut short raises bad-to-arg, while a byte that cannot start a sequence raises
    // invalid-utf8.
    EXPECT_FIRES(to_type(TYPE_CHAR, bin({0xC3})), err::BAD_TO_ARG);
    EXPECT_FIRES(to_type(TYPE_CHAR, bin({0xFF, 0x41})), err::INVALID_UTF8);
    EXPECT_FIRES(to_type(TYPE_CHAR, booted::none()), err::BAD_TO_ARG);
}

// Checks how char! values are molded and formed.
TEST_F(Numbers, CharTexts) {
    EXPECT_EQ(form_of(chr('x')), "x");
    struct Case {
        uint32_t cp;
        bool all;
        const char* mold;
    } cases[] = {
        {'x', false, "#\"x\""},       {0, false, "#\"^@\""},      {1, false, "#\"^A\""},
        {9, false, "#\"^-\""},        {10, false, "#\"^/\""},      {13, false, "#\"^M\""},
        {26, false, "#\"^Z\""},       {27, false, "#\"^[\""},      {28, false, "#\"^\\\""},
        {29, false, "#\"^]\""},       {30, false, "#\"^(1E)\""},   {31, false, "#\"^_\""},
        {'"', false, "#\"^\"\""},     {'^', false, "#\"^^\""},     {127, false, "#\"^~\""},
        {128, false, "#\"^(80)\""},   {159, false, "#\"^(9F)\""},  {160, false, "#\"\xC2\xA0\""},
        {233, true, "#\"^(E9)\""},    {0x1F600, true, "#\"^(1F600)\""}, {'a', true, "#\"a\""},
        {' ', false, "#\" \""},       {'{', false, "#\"{\""},
    };
    // The flag passed as the second argument to molded escapes non-ASCII as ^(hex), as in the
    // cases marked true. Without it, control characters use ^ letter escapes, code points 30 and
    // 128 to 159 use ^(hex), and 160 is written as its UTF-8 bytes.
    for (const Case& c : cases) EXPECT_EQ(molded(chr(c.cp), c.all), c.mold) << c.cp;
    // form of a wide character widens the buffer.
    Cell r = call(slot::form, {chr(0x1F600)});
    // The formed string! holds one character, and that character is 0x1F600.
    EXPECT_EQ(string::rs_length_q(&r), 1u);
    EXPECT_EQ(string::rs_abs_at(&r, 0), 0x1F600u);
}

// ---- Literals -------------------------------------------------------------------------------

// Number literals read by the lexer mold back to their canonical text.
TEST_F(Numbers, LiteralsMoldBack) {
    struct Case {
        const char* text;
        uint32_t type;
        const char* mold;
    } cases[] = {
        {"1.#INF", TYPE_FLOAT, "1.#INF"},     {"-1.#INF", TYPE_FLOAT, "-1.#INF"},
        {"1.#NaN", TYPE_FLOAT, "1.#NaN"},     {"-0.0", TYPE_FLOAT, "-0.0"},
        {"1e17", TYPE_FLOAT, "1.0e17"},       {"1e-8", TYPE_FLOAT, "1.0e-8"},
        {"1.1", TYPE_FLOAT, "1.1"},           {"1.5E300", TYPE_FLOAT, "1.5e300"},
        {"0.1", TYPE_FLOAT, "0.1"},           {"12.5%", TYPE_PERCENT, "12.5%"},
        {"0.1%", TYPE_PERCENT, "0.1%"},       {"-50%", TYPE_PERCENT, "-50%"},
        {"2147483647", TYPE_INTEGER, "2147483647"},
        {"-2147483648", TYPE_INTEGER, "-2147483648"},
        {"1'000", TYPE_INTEGER, "1000"},      {"#\"a\"", TYPE_CHAR, "#\"a\""},
        {"#\"^/\"", TYPE_CHAR, "#\"^/\""},    {"#\"^(1E)\"", TYPE_CHAR, "#\"^(1E)\""},
    };
    for (const Case& c : cases) {
        Cell text = str(c.text);
        // load_value_hook writes into this slot. It is pushed and set to unset! first, so it holds
        // no stale value.
        Cell* slot = stack::push_slot();
        slot->header = TYPE_UNSET;
        Cell v = *word::load_value_hook(&text, slot);
        EXPECT_EQ(v.type(), c.type) << c.text;
        EXPECT_EQ(molded(v), c.mold) << c.text;
    }
}

// ---- With the other scalars ------------------------------------------------------------------

TEST_F(Numbers, IntegerAndFloatWithOtherScalars) {
    Cell p{};
    pair::make_at(&p, 2, 3);
    // An integer! added to a pair! is added to both x and y: 1 + 2x3 gives 3x4.
    Cell r = math(integer(1), OP_ADD, p);
    EXPECT_EQ(r.type(), TYPE_PAIR);
    EXPECT_EQ(pair::x_of(&r), 3);
    EXPECT_EQ(pair::y_of(&r), 4);
    r = math(integer(1), OP_SUB, p);  // 1 - 2x3 is -2x3 + 1
    EXPECT_EQ(r.type(), TYPE_PAIR);
    EXPECT_EQ(pair::x_of(&r), -1);
    EXPECT_EQ(pair::y_of(&r), -2);
    EXPECT_FIRES(math(integer(1), OP_DIV, p), err::NOT_RELATED);
    EXPECT_FIRES(math(flt(1.0), OP_SUB, p), err::NOT_RELATED);

    const uint8_t bytes[] = {1, 2, 3};
    Cell t{};
    tuple::make_at(&t, bytes, 3);
    // An integer! added to a tuple! is added to each byte: 1.2.3 gives 2.3.4. Subtraction and
    // division with a tuple! raise not-related.
    r = math(integer(1), OP_ADD, t);
    EXPECT_EQ(r.type(), TYPE_TUPLE);
    EXPECT_EQ(tuple::bytes(&r)[0], 2);
    EXPECT_EQ(tuple::bytes(&r)[2], 4);
    EXPECT_FIRES(math(integer(1), OP_SUB, t), err::NOT_RELATED);
    EXPECT_FIRES(math(integer(1), OP_DIV, t), err::NOT_RELATED);

    Cell m = *money::from_integer(5);
    // With a money! operand the result is money!: 2 + $5 is $7, and 10 - $5 is $5.
    r = math(integer(2), OP_ADD, m);
    EXPECT_EQ(r.type(), TYPE_MONEY);
    EXPECT_EQ(money::to_integer(&r), 7);
    r = math(integer(10), OP_SUB, m);
    EXPECT_EQ(money::to_integer(&r), 5);
    expect_int(to_type(TYPE_INTEGER, m), 5, "to integer! $5");
    expect_float(to_type(TYPE_FLOAT, m), 5.0, "to float! $5");
    // r is set to the integer! 5 inside the call, so its address can be passed. The test expects 5
    // to compare equal to $5.
    EXPECT_TRUE(actions::compare_star(&(r = integer(5)), &m, actions::COMP_EQUAL));
    Cell five = flt(5.0), four = integer(4);
    EXPECT_TRUE(actions::compare_star(&five, &m, actions::COMP_EQUAL));
    EXPECT_TRUE(actions::compare_star(&four, &m, actions::COMP_LESSER));
    EXPECT_FALSE(actions::compare_star(&four, &m, actions::COMP_GREATER));
    // A money! scale for round raises not-related, whether the value is an integer! or a float!.
    Cell scale = m;
    EXPECT_FIRES(round_of(integer(7), &scale), err::NOT_RELATED);
    EXPECT_FIRES(round_of(flt(7.0), &scale), err::NOT_RELATED);
}

}  // namespace
