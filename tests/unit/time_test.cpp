// time!: text of durations (negative, fractions, rounding at 60), making
// from blocks and numbers, path fields, pick, arithmetic, round, parity.
#include "datatypes/time.h"

#include "scalar_helpers.h"

namespace {

using booted::integer;
using namespace scalar_helpers;

// Each test gets a booted runtime in which time! cells can be built, molded and passed to actions.
class Times : public booted::Runtime {};

// Builds a time! cell whose float value is the duration in seconds.
Cell tm(double s) { return flt(s, TYPE_TIME); }

TEST_F(Times, MoldAndFormTexts) {
    struct Case {
        double seconds;
        const char* text;
    } cases[] = {
        {3723, "1:02:03"},     {0.5, "0:00:00.5"},  {-90, "-0:01:30"},        {360000, "100:00:00"},
        {59.9999999, "0:00:60"}, {0, "0:00:00"},    {5.5, "0:00:05.5"},       {45000, "12:30:00"},
        {750.5, "0:12:30.5"},  {-5400, "-1:30:00"}, {3600.25, "1:00:00.25"},  {0.0000001, "0:00:00"},
        {1.123456789, "0:00:01.12346"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(mold(tm(c.seconds)), c.text) << c.seconds;
        EXPECT_EQ(form(tm(c.seconds)), c.text) << c.seconds;
    }
}

TEST_F(Times, MakeAndTo) {
    Cell proto = booted::dtype(TYPE_TIME);
    // to_time calls the to action with the time! datatype as its prototype.
    auto to_time = [&](Cell spec) { return booted::call(actions::slot::to, {proto, spec}); };
    // A block holds hours, minutes and seconds: [1 2 3] is 3600 + 120 + 3 = 3723. In [-1 30] the
    // hour's sign covers the minutes too, giving -3600 - 1800 = -5400.
    EXPECT_EQ(to_time(block_of({integer(1), integer(2), integer(3)})).float_value(), 3723);
    EXPECT_EQ(to_time(block_of({integer(-1), integer(30)})).float_value(), -5400);
    EXPECT_EQ(to_time(block_of({integer(1), integer(2), flt(3.5)})).float_value(), 3723.5);
    EXPECT_EQ(to_time(block_of({})).float_value(), 0);
    EXPECT_EQ(to_time(integer(90)).float_value(), 90);
    EXPECT_EQ(to_time(flt(1.5)).float_value(), 1.5);
    // make accepts a percent! and keeps its float value, 0.5, as seconds.
    Cell made = booted::call(actions::slot::make, {proto, flt(0.5, TYPE_PERCENT)});
    EXPECT_EQ(made.type(), TYPE_TIME);
    EXPECT_EQ(made.float_value(), 0.5);
    // A negative minute, a fourth element, a float in the hours place and none are all refused
    // with BAD_TO_ARG.
    EXPECT_FIRES(to_time(block_of({integer(1), integer(-30)})), err::BAD_TO_ARG);
    EXPECT_FIRES(to_time(block_of({integer(1), integer(2), integer(3), integer(4)})), err::BAD_TO_ARG);
    EXPECT_FIRES(to_time(block_of({flt(1.0), integer(2)})), err::BAD_TO_ARG);
    EXPECT_FIRES(to_time(booted::none()), err::BAD_TO_ARG);
}

TEST_F(Times, PathFieldsAndPick) {
    Cell t = tm(3723);
    Cell five = integer(5);
    // Setting a field through a path rewrites only that field of t: hour 1 becomes 5, and minutes
    // and seconds stay.
    path(t, booted::word("hour"), &five);
    EXPECT_EQ(mold(t), "5:02:03");
    Cell s = flt(7.25);
    path(t, integer(3), &s);
    EXPECT_EQ(mold(t), "5:02:07.25");
    Cell m = integer(59);
    path(t, booted::word("minute"), &m);
    EXPECT_EQ(mold(t), "5:59:07.25");
    Cell neg = tm(-5400);
    // -5400 reads back as hour -1 and minute 30, so the sign is carried by the hour field alone.
    EXPECT_EQ(path(neg, booted::word("hour")).int_value(), -1);
    EXPECT_EQ(path(neg, booted::word("minute")).int_value(), 30);
    Cell sec = path(neg, integer(3));
    EXPECT_EQ(sec.type(), TYPE_FLOAT);
    // Fields are numbered from 1, so 2 is the minute of 1:02:03 and 4 is past the last field.
    EXPECT_EQ(pick(tm(3723), integer(2)).int_value(), 2);
    EXPECT_FIRES(pick(tm(3723), integer(4)), err::OUT_OF_RANGE);
    EXPECT_FIRES(path(t, booted::word("day")), err::INVALID_PATH);
    Cell bad = flt(1.5);
    // An hour must be an integer, so 1.5 is refused.
    EXPECT_FIRES(path(t, booted::word("hour"), &bad), err::INVALID_ARG);
    EXPECT_EQ(mold(t), "5:59:07.25");  // unchanged by the refused set
}

TEST_F(Times, Arithmetic) {
    // Time divided by time is a plain float ratio: 3600 / 1800 = 2.0.
    Cell q = op(actions::slot::divide, tm(3600), tm(1800));
    EXPECT_EQ(q.type(), TYPE_FLOAT);
    EXPECT_EQ(q.float_value(), 2.0);
    Cell p = op(actions::slot::multiply, tm(3600), integer(2));
    EXPECT_EQ(p.type(), TYPE_TIME);
    EXPECT_EQ(mold(p), "2:00:00");
    EXPECT_EQ(mold(op(actions::slot::add, tm(3600), flt(0.5))), "1:00:00.5");
    EXPECT_EQ(mold(op(actions::slot::subtract, tm(60), tm(90))), "-0:00:30");
    // 3600 / 4 = 900 seconds, which molds as "0:15:00".
    EXPECT_EQ(mold(op(actions::slot::divide, tm(3600), integer(4))), "0:15:00");
    // Multiplying two times fires NOT_RELATED, while time times integer stays a time.
    EXPECT_FIRES(op(actions::slot::multiply, tm(1), tm(2)), err::NOT_RELATED);
    EXPECT_FIRES(op(actions::slot::add, tm(1), booted::none()), err::INVALID_TYPE);
    Cell chr{TYPE_CHAR, 0, 65, 0};
    EXPECT_FIRES(op(actions::slot::add, tm(1), chr), err::INVALID_TYPE);
}

TEST_F(Times, RoundAndParity) {
    // With a scale of 1, 3723.7 rounds to 3724, "1:02:04". The call without a scale gives the
    // same.
    Cell r = booted::call(actions::slot::round, {tm(3723.7), integer(1)}, {1});
    EXPECT_EQ(mold(r), "1:02:04");
    Cell d = booted::call(actions::slot::round, {tm(3723.7)});
    EXPECT_EQ(mold(d), "1:02:04");
    // With a scale of 900 s, 3723.7 / 900 ≈ 4.14 rounds to 4, and 4 × 900 = 3600, so "1:00:00".
    Cell quarter = booted::call(actions::slot::round, {tm(3723.7), tm(900)}, {1});
    EXPECT_EQ(mold(quarter), "1:00:00");
    Cell money{TYPE_MONEY, 0, 0, 0};
    EXPECT_FIRES(booted::call(actions::slot::round, {tm(1), money}, {1}), err::NOT_RELATED);
    EXPECT_TRUE(actions::even_q(&(r = tm(62))));
    EXPECT_TRUE(actions::even_q(&(r = tm(61.9999999))));  // the whole seconds are 62
    // Parity goes by the whole seconds, so -61 is odd.
    EXPECT_TRUE(actions::odd_q(&(r = tm(-61))));
}

}  // namespace

namespace {

class TimeLimits : public booted::Runtime {};

TEST_F(TimeLimits, HugeDurationsFormWhole) {
    // Arithmetic stops below 2^31 hours; a cell made otherwise still forms.
    std::string text = scalar_helpers::mold(scalar_helpers::flt(-1.7976931348623157e308, TYPE_TIME));
    // -1.797e308 s is about -4.99e304 hours, so the text starts "-499" and ends with minutes and
    // seconds.
    EXPECT_EQ(text.substr(0, 4), "-499");
    EXPECT_EQ(text.substr(text.size() - 6), ":26:08") << text;  // every hour digit kept
    Cell inf = scalar_helpers::flt(1.0 / 0.0, TYPE_TIME);
    // An infinite duration molds as "1.#INF", and its minute field reads 0.
    EXPECT_EQ(scalar_helpers::mold(inf), "1.#INF");
    EXPECT_EQ(scalar_helpers::path(inf, booted::integer(2)).int_value(), 0);
    // Dividing a time by integer 0 fires OUT_OF_RANGE.
    EXPECT_FIRES(scalar_helpers::op(actions::slot::divide, scalar_helpers::flt(3600, TYPE_TIME), booted::integer(0)),
                 err::OUT_OF_RANGE);
}

}  // namespace

namespace {

class PathStores : public booted::Runtime {};

// A path set changes the copy the path walk holds and stores it back: into
// the head word's variable, or through the holder (a block here).
TEST_F(PathStores, ScalarsGoBackWhereTheyCameFrom) {
    Cell t = booted::word("t");
    Cell start = scalar_helpers::flt(3723, TYPE_TIME);
    context::set(&t, &start);
    Cell copy = *context::get(&t);
    Cell element = booted::word("hour");
    Cell five = booted::integer(5);
    Cell none = booted::none();
    // copy is detached from the variable. The 5 can only show through context::get if eval_path
    // stores the changed copy back through the word t.
    actions::eval_path(&copy, &element, &five, nullptr, &none, &t, 1, false, false, true);
    EXPECT_EQ(scalar_helpers::mold(*context::get(&t)), "5:02:03");

    Cell blk = scalar_helpers::block_of({booted::integer(0), scalar_helpers::flt(60, TYPE_TIME)});
    // inner is a copy of the block's second cell. Reading the block again shows "0:07:00", so the
    // set was stored through blk at index 2.
    Cell inner = block::rs_clamp_head(&blk)[1];
    Cell two = booted::integer(2);
    Cell seven = booted::integer(7);
    Cell minute = booted::word("minute");
    actions::eval_path(&inner, &minute, &seven, nullptr, &blk, &two, 2, false, false, true);
    EXPECT_EQ(scalar_helpers::mold(block::rs_clamp_head(&blk)[1]), "0:07:00");
}

}  // namespace
