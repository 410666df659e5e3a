// unset!, none! and logic!: text, making, comparison, the truth tests, the
// logic operations, none!'s series-like answers and random.
#include "booted.h"

#include <cmath>

#include "datatypes/logic.h"
#include "runtime/rng.h"

namespace {

using booted::call;
using booted::dtype;
using booted::integer;
using booted::logic;
using booted::text_of;

// A fixture with no members of its own; each test makes its calls through the booted::Runtime
// base.
class Scalars : public booted::Runtime {};

// Starts from a float cell with zeroed data words, then set_float stores d, so the make cases can
// pass 0.0 and NaN as specs.
Cell float_value(double d) {
    Cell c{TYPE_FLOAT, 0, 0, 0};
    c.set_float(d);
    return c;
}

TEST_F(Scalars, FormAndMold) {
    struct Case {
        Cell value;
        const char* form;
        const char* mold;
        const char* mold_all;
    } cases[] = {
        {unset_cell(), "", "unset", "#(unset)"},
        {booted::none(), "none", "none", "#(none)"},
        {logic(true), "true", "true", "#(true)"},
        {logic(false), "false", "false", "#(false)"},
    };
    // Unset forms to an empty string yet molds to "unset"; the {-1, 0} refinement arguments make
    // mold wrap each value as "#(...)".
    for (const Case& c : cases) {
        Cell r = call(actions::slot::form, {c.value});
        EXPECT_EQ(text_of(&r), c.form);
        r = call(actions::slot::mold, {c.value});
        EXPECT_EQ(text_of(&r), c.mold);
        r = call(actions::slot::mold, {c.value}, {-1, 0});
        EXPECT_EQ(text_of(&r), c.mold_all);
    }
}

// make logic! gives false for integer 0, float 0.0 and none, and true for -1, NaN and a word; to
// logic! gives false only for none and false, so integer 0 becomes true there.
TEST_F(Scalars, MakeAndTo) {
    struct Case {
        uint32_t slot;
        Cell spec;
        bool result;
    } cases[] = {
        {actions::slot::make, integer(0), false},       {actions::slot::make, integer(-1), true},
        {actions::slot::make, float_value(0.0), false}, {actions::slot::make, float_value(NAN), true},
        {actions::slot::make, booted::word("a"), true}, {actions::slot::make, booted::none(), false},
        {actions::slot::to, booted::none(), false},     {actions::slot::to, integer(0), true},
        {actions::slot::to, logic(false), false},
    };
    for (const Case& c : cases) {
        Cell r = call(c.slot, {dtype(TYPE_LOGIC), c.spec});
        EXPECT_EQ(r.type(), static_cast<uint32_t>(TYPE_LOGIC));
        // data1 carries the logic value as 1 or 0; the streamed slot word and spec type identify a
        // failing case.
        EXPECT_EQ(r.data1, c.result ? 1u : 0u) << actions::word_of(c.slot) << " " << c.spec.type();
    }
    // make none! and to unset! answer a value of the asked type even for the spec integer 1.
    EXPECT_EQ(call(actions::slot::make, {dtype(TYPE_NONE), integer(1)}).type(), static_cast<uint32_t>(TYPE_NONE));
    EXPECT_EQ(call(actions::slot::to, {dtype(TYPE_UNSET), integer(1)}).type(), static_cast<uint32_t>(TYPE_UNSET));
}

// Equality holds within a type and fails across them (none is not false, unset is not none); every
// ordering test raises invalid-compare, while COMP_SORT of two nones answers 0.
TEST_F(Scalars, Comparison) {
    using namespace actions;
    Cell t = logic(true), f = logic(false), n = booted::none(), u = unset_cell();
    EXPECT_TRUE(compare_star(&t, &t, COMP_EQUAL));
    EXPECT_FALSE(compare_star(&t, &f, COMP_EQUAL));
    EXPECT_TRUE(compare_star(&n, &n, COMP_EQUAL));
    EXPECT_TRUE(compare_star(&u, &u, COMP_STRICT_EQUAL));
    EXPECT_FALSE(compare_star(&n, &f, COMP_EQUAL));
    EXPECT_FALSE(compare_star(&u, &n, COMP_EQUAL));
    EXPECT_FIRES(compare_star(&t, &f, COMP_LESSER), err::INVALID_COMPARE);
    EXPECT_FIRES(compare_star(&n, &n, COMP_LESSER), err::INVALID_COMPARE);
    EXPECT_FIRES(compare_star(&u, &u, COMP_GREATER_EQUAL), err::INVALID_COMPARE);
    EXPECT_EQ(compare(&n, &n, COMP_SORT), 0);
}

TEST_F(Scalars, TruthAndLogicOperations) {
    // A logic cell whose data1 is 2: value_true_q reads it as false, not as non-zero true.
    Cell two{TYPE_LOGIC, 2, 0, 0};
    Cell w = booted::word("w");
    struct Case {
        Cell value;
        bool truth;
    } cases[] = {{logic(true), true}, {logic(false), false}, {two, false}, {booted::none(), false},
                 {unset_cell(), true}, {integer(0), true}};
    // With the second argument false, unset and integer 0 count as true and only false, the
    // data1-2 cell and none count as false; with it true, unset raises no-value instead.
    for (const Case& c : cases) EXPECT_EQ(logic::value_true_q(&c.value, false, &w), c.truth) << c.value.type();
    Cell u = unset_cell();
    EXPECT_FIRES(logic::value_true_q(&u, true, &w), err::NO_VALUE);

    struct Op {
        uint32_t slot;
        bool a, b, result;
    } ops[] = {{actions::slot::and_, true, false, false}, {actions::slot::and_, true, true, true},
               {actions::slot::or_, false, true, true},   {actions::slot::or_, false, false, false},
               {actions::slot::xor_, true, true, false},  {actions::slot::xor_, true, false, true}};
    // and, or and xor of two logic values give data1 1 or 0, e.g. true xor false gives 1.
    for (const Op& o : ops)
        EXPECT_EQ(call(o.slot, {logic(o.a), logic(o.b)}).data1, o.result ? 1u : 0u) << actions::word_of(o.slot);
    EXPECT_EQ(call(actions::slot::complement, {logic(true)}).data1, 0u);
    // A non-logic second argument is refused with expect-arg rather than converted.
    EXPECT_FIRES(call(actions::slot::and_, {logic(true), integer(1)}), err::EXPECT_ARG);
}

// These series actions answer none when given none, as do find and select, but append raises
// expect-arg.
TEST_F(Scalars, NoneAnswersNone) {
    const uint32_t slots[] = {actions::slot::clear, actions::slot::length_q, actions::slot::take,
                              actions::slot::remove};
    for (uint32_t s : slots)
        EXPECT_EQ(call(s, {booted::none()}).type(), static_cast<uint32_t>(TYPE_NONE)) << actions::word_of(s);
    EXPECT_EQ(call(actions::slot::find, {booted::none(), integer(1)}).type(), static_cast<uint32_t>(TYPE_NONE));
    EXPECT_EQ(call(actions::slot::select, {booted::none(), integer(1)}).type(), static_cast<uint32_t>(TYPE_NONE));
    EXPECT_FIRES(call(actions::slot::append, {booted::none(), integer(1)}), err::EXPECT_ARG);
}

TEST_F(Scalars, RandomLogic) {
    // The {0, -1, -1} refinement arguments seed instead of drawing and answer unset; seeding the
    // same way again at 124 must replay the same 32 values.
    Cell r = call(actions::slot::random, {logic(true)}, {0, -1, -1});
    EXPECT_EQ(r.type(), static_cast<uint32_t>(TYPE_UNSET));
    std::vector<uint32_t> first;
    for (int i = 0; i < 32; ++i) first.push_back(call(actions::slot::random, {logic(true)}).data1);
    call(actions::slot::random, {logic(true)}, {0, -1, -1});
    int trues = 0;
    for (int i = 0; i < 32; ++i) {
        uint32_t v = call(actions::slot::random, {logic(true)}).data1;
        EXPECT_EQ(v, first[static_cast<size_t>(i)]);
        trues += static_cast<int>(v);
    }
    // A mix of trues and falses shows the values vary rather than repeat one answer.
    EXPECT_GT(trues, 0);
    EXPECT_LT(trues, 32);
    // The draw decides: above 3FFFFFFF is true.
    rng::seed(1);
    int32_t draw = rng::next();
    rng::seed(1);
    EXPECT_EQ(call(actions::slot::random, {logic(false)}).data1, draw > 0x3FFFFFFF ? 1u : 0u);
}

}  // namespace
