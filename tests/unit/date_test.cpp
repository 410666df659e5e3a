// date!: calendar arithmetic against python3's datetime (day numbers,
// weekdays, ordinal days, weeks, sums across month and year ends, leap
// years and zones), normalisation of fields, make and to, molds, and the
// limits of the year range and of the integer form.
#include "datatypes/date.h"

#include <cstdio>
#include <sstream>
#include <vector>

#include "python_peer.h"
#include "scalar_helpers.h"
#include "services/lexer/lexer.h"

namespace {

using booted::integer;
using namespace scalar_helpers;

// Fixture for date tests; its three helpers build operands, and op, path, pick, mold and the other
// calls come from the included helper headers.
class Dates : public booted::Runtime {
protected:
    // A date with no time part: the last argument false makes it mold as a bare date such as
    // "1-Jan-2000", while at() passes true and gets a time.
    static Cell day(int32_t y, int32_t m, int32_t d) {
        Cell c;
        date::make_at(&c, y, m, d, 0, 0, 0, false);
        return c;
    }
    // Local seconds of the day plus a zone whose hours and minutes both carry its sign, so -10:15
    // is written as zh -10, zm -15.
    static Cell at(int32_t y, int32_t m, int32_t d, double local, int32_t zh = 0, int32_t zm = 0) {
        Cell c;
        date::make_at(&c, y, m, d, local, zh, zm, true);
        return c;
    }
    // A time! value from a count of seconds; negative and fractional counts pass through
    // unchanged.
    static Cell tm(double s) { return flt(s, TYPE_TIME); }
};

struct Ymd {
    int y, m, d;
};
// Dates chosen around month, year and leap-day edges: 1900 is not a leap year while 2000 and 2400
// are. They also include ISO week turns and the first and last years of the range.
const Ymd calendar[] = {
    {1970, 1, 1},  {2000, 2, 28}, {2000, 2, 29}, {2000, 3, 1},  {1900, 2, 28}, {1900, 3, 1},
    {2004, 12, 31}, {2005, 1, 1}, {2008, 12, 29}, {2009, 12, 31}, {2010, 1, 3}, {2010, 1, 4},
    {2012, 1, 1},  {2015, 12, 31}, {2016, 1, 1}, {2021, 1, 3},  {2020, 12, 31}, {2022, 1, 1},
    {2023, 1, 1},  {2024, 2, 29}, {2027, 1, 1},  {2026, 12, 9}, {1, 1, 1},     {1600, 2, 29},
    {9999, 12, 31}, {1582, 10, 15}, {1999, 12, 31}, {2038, 1, 19}, {2100, 3, 1}, {2400, 2, 29},
};

// For each date, python prints five columns. The first is toordinal() + 305, so 1-Jan-1970
// (ordinal 719163) becomes 719468, matching the fixed check at the end. Then come isoweekday
// (Monday 1 to Sunday 7), day of year, a Sunday-based week and the ISO week.
TEST_F(Dates, CalendarAgreesWithPython) {
    std::ostringstream script;
    script << "import datetime\nfor y, m, d in [";
    for (const Ymd& c : calendar) script << "(" << c.y << "," << c.m << "," << c.d << "),";
    // The Sunday-based week adds 1 to %U unless 1 January is a Sunday, so the week holding 1
    // January is always week 1.
    script << "]:\n"
              "    t = datetime.date(y, m, d)\n"
              "    jan1 = datetime.date(y, 1, 1)\n"
              "    us = int(t.strftime('%U')) + (0 if jan1.isoweekday() == 7 else 1)\n"
              "    print(t.toordinal() + 305, t.isoweekday(), t.timetuple().tm_yday, us, t.isocalendar()[1])\n";
    // An empty output means the python3 peer did not run, which would otherwise fail every
    // comparison below without a clear message.
    std::string out = python_peer::run_text(script.str());
    ASSERT_FALSE(out.empty()) << "the python3 peer printed nothing";
    std::istringstream lines(out);
    for (const Ymd& c : calendar) {
        long dn;
        int wd, yd, us, iso;
        // Lines come back in table order, one per date; the assert stops the test if python
        // printed fewer lines than the table has.
        ASSERT_TRUE(lines >> dn >> wd >> yd >> us >> iso);
        Cell d = day(c.y, c.m, c.d);
        SCOPED_TRACE(mold(d));
        EXPECT_EQ(date::day_number(d.data1), dn);
        EXPECT_EQ(date::weekday(dn), wd);
        EXPECT_EQ(date::yearday(d.data1), yd);
        // Picked fields 13 and 14 are compared with the Sunday-based week and the ISO week
        // columns.
        EXPECT_EQ(date::field(&d, 13).int_value(), us);
        EXPECT_EQ(date::field(&d, 14).int_value(), iso);
        // Back from the day number to the same fields.
        EXPECT_EQ(date::pack_days(dn, 0, 0), d.data1);
    }
    // The year-month-day overload must give the same day number for 1-Jan-1970 as the python
    // offset yields.
    EXPECT_EQ(date::day_number(1970, 1, 1), 719468);
}

// Each case starts at local midnight plus local seconds in a zone, then adds delta seconds. The
// cases cross day, month, year and leap-day ends in both directions, with zones of either sign and
// partial hours.
TEST_F(Dates, SumsAgreeWithPython) {
    struct Case {
        int y, m, d;
        int local;     // local seconds of the day
        int zone;      // minutes east
        int delta;     // seconds added
    } cases[] = {
        {2000, 1, 1, 82800, 0, 7200},        {1999, 12, 31, 86399, 0, 1},   {2000, 2, 28, 80000, 0, 86400},
        {2001, 2, 28, 80000, 0, 86400},      {2000, 1, 1, 36000, 60, 72000}, {2000, 1, 1, 3600, 90, -7200},
        {2016, 12, 31, 43200, -300, 50000},  {2020, 3, 1, 1800, 345, -3600}, {2024, 2, 29, 0, -720, -1},
        {1970, 1, 1, 0, 0, -86401},          {2000, 12, 31, 86000, 45, 40000000},
        {2000, 1, 1, 600, 600, -3000000},
    };
    std::ostringstream script;
    script << "import datetime\n"
              "M = ['Jan','Feb','Mar','Apr','May','Jun','Jul','Aug','Sep','Oct','Nov','Dec']\n"
              "for y, m, d, local, zone, delta in [";
    for (const Case& c : cases)
        script << "(" << c.y << "," << c.m << "," << c.d << "," << c.local << "," << c.zone << "," << c.delta << "),";
    // Python keeps the result in the same zone and formats it like a mold. It uses a zero-padded
    // four-digit year, an unpadded hour, and a zone suffix only when the zone is nonzero; no
    // spaces occur, so each line is one token.
    script << "]:\n"
              "    tz = datetime.timezone(datetime.timedelta(minutes=zone))\n"
              "    t = datetime.datetime(y, m, d, tzinfo=tz) + datetime.timedelta(seconds=local + delta)\n"
              "    s = '%d-%s-%04d/%d:%02d:%02d' % (t.day, M[t.month-1], t.year, t.hour, t.minute, t.second)\n"
              "    if zone: s += '%s%02d:%02d' % ('-' if zone < 0 else '+', abs(zone)//60, abs(zone)%60)\n"
              "    print(s)\n";
    std::string out = python_peer::run_text(script.str());
    ASSERT_FALSE(out.empty()) << "the python3 peer printed nothing";
    std::istringstream lines(out);
    for (const Case& c : cases) {
        std::string expected;
        ASSERT_TRUE(lines >> expected);
        // C++ division and remainder truncate toward zero, so -300 minutes gives -5 and 0, and 345
        // gives 5 and 45, the signed pair at() expects.
        int zh = c.zone / 60, zm = c.zone % 60;
        Cell sum = op(actions::slot::add, at(c.y, c.m, c.d, c.local, zh, zm), tm(c.delta));
        EXPECT_EQ(mold(sum), expected) << c.y << "-" << c.m << "-" << c.d << " + " << c.delta;
    }
}

// Seconds since 1970 of zoned instants read from their literals, against
// python's datetime: the zone in every quarter hour of both signs (zero
// hours too), times on either side of the zone offset, quarter seconds.
TEST_F(Dates, EpochOfZonedLiteralsAgreesWithPython) {
    // The fixed seed makes the 300 draws repeatable. Instants span about 200 years from 1900,
    // fractions are quarter seconds printed to two decimals, and zones are multiples of 15 minutes
    // up to 15:45. A zero zone can appear with either sign. The expected value is local time minus
    // zone, rounded half up by floor(x + 0.5).
    std::string out = python_peer::run_text(
        "import datetime, math, random\n"
        "random.seed(4122)\n"
        "M = ['Jan','Feb','Mar','Apr','May','Jun','Jul','Aug','Sep','Oct','Nov','Dec']\n"
        "epoch = datetime.datetime(1970, 1, 1)\n"
        "for _ in range(300):\n"
        "    t = datetime.datetime(1900, 1, 1) + datetime.timedelta(seconds=random.randrange(200 * 365 * 86400))\n"
        "    t += datetime.timedelta(microseconds=random.choice([0, 0, 250000, 500000, 750000]))\n"
        "    zone = random.choice([-1, 1]) * random.randrange(64) * 15\n"
        "    x = (t - datetime.timedelta(minutes=zone) - epoch).total_seconds()\n"
        "    s = '%d-%s-%04d/%d:%02d:%02d' % (t.day, M[t.month - 1], t.year, t.hour, t.minute, t.second)\n"
        "    if t.microsecond: s += ('%.2f' % (t.microsecond / 1e6))[1:]\n"
        "    s += '%s%d:%02d' % ('-' if zone < 0 else '+', abs(zone) // 60, abs(zone) % 60)\n"
        "    print(s, math.floor(x + 0.5))\n");
    ASSERT_FALSE(out.empty()) << "the python3 peer printed nothing";
    std::istringstream lines(out);
    std::string text;
    long long expected;
    int cases = 0;
    while (lines >> text >> expected) {
        // The literal text is copied into a fresh string and read back by the lexer, so this
        // checks both parsing of zoned literals and the epoch conversion.
        Cell s = *string::rs_make_at(stack::push_slot(), 32);
        string::concatenate_literal(&s, text.c_str());
        Cell slot{TYPE_UNSET, 0, 0, 0};
        Cell d = *lexer::load_value(&s, &slot);
        ASSERT_EQ(d.type(), static_cast<uint32_t>(TYPE_DATE)) << text;
        EXPECT_EQ(date::to_epoch(&d), expected) << text;
        ++cases;
    }
    // Counting guards against python stopping early, which the while loop alone would accept
    // silently.
    EXPECT_EQ(cases, 300);
}

// Day differences keep operand order: across the leap day 2000-03-01 minus 2000-02-29 is 1, and
// 1999-12-31 minus 2000-12-31 is -366 because 2000 is a leap year.
TEST_F(Dates, DayArithmeticAgreesWithPython) {
    std::string out = python_peer::run_text(
        "import datetime\n"
        "a = datetime.date(2000, 3, 1); b = datetime.date(2000, 2, 29)\n"
        "print((a - b).days, (datetime.date(2024, 1, 1) - datetime.date(1970, 1, 1)).days)\n"
        "print((datetime.date(1999, 12, 31) - datetime.date(2000, 12, 31)).days)\n"
        "t = datetime.date(2000, 1, 31) + datetime.timedelta(days=400)\n"
        "print(t.year, t.month, t.day)\n");
    ASSERT_FALSE(out.empty()) << "the python3 peer printed nothing";
    std::istringstream in(out);
    int d1, d2, d3, y, m, d;
    in >> d1 >> d2 >> d3 >> y >> m >> d;
    EXPECT_EQ(op(actions::slot::subtract, day(2000, 3, 1), day(2000, 2, 29)).int_value(), d1);
    EXPECT_EQ(op(actions::slot::subtract, day(2024, 1, 1), day(1970, 1, 1)).int_value(), d2);
    EXPECT_EQ(op(actions::slot::subtract, day(1999, 12, 31), day(2000, 12, 31)).int_value(), d3);
    // Adding an integer adds days; the packed data1 fields are compared directly with those of the
    // python date.
    Cell later = op(actions::slot::add, day(2000, 1, 31), integer(400));
    EXPECT_EQ(later.data1, day(y, m, d).data1);
    EXPECT_EQ(mold(op(actions::slot::subtract, day(2000, 1, 1), integer(1))), "31-Dec-1999");
    // 23:00 plus two hours carries into the next day at 1:00.
    EXPECT_EQ(mold(op(actions::slot::add, at(2000, 1, 1, 82800), tm(7200))), "2-Jan-2000/1:00:00");
    // A date without a time gains one when a time is added.
    EXPECT_EQ(mold(op(actions::slot::add, day(2000, 1, 1), tm(90))), "1-Jan-2000/0:01:30");
    // Two dates cannot be summed, and a float is not accepted as a day count.
    EXPECT_FIRES(op(actions::slot::add, day(2000, 1, 1), day(2000, 1, 1)), err::NOT_RELATED);
    EXPECT_FIRES(op(actions::slot::add, day(2000, 1, 1), flt(1.5)), err::INVALID_TYPE);
    // Time left operands change places.
    EXPECT_EQ(mold(op(actions::slot::add, tm(3600), at(2000, 1, 1, 0))), "1-Jan-2000/1:00:00");
    EXPECT_FIRES(op(actions::slot::subtract, tm(3600), day(2000, 1, 1)), err::NOT_RELATED);
}

TEST_F(Dates, YearRangeAndIntegerLimits) {
    // Leaving the years the lexer reads raises out-of-range instead of
    // making a date whose mold does not load.
    EXPECT_EQ(mold(op(actions::slot::add, day(9999, 12, 30), integer(1))), "31-Dec-9999");
    // 31-Dec-9999 is the last date allowed, and 1-Jan--9999 is the first.
    EXPECT_FIRES(op(actions::slot::add, day(9999, 12, 31), integer(1)), err::OUT_OF_RANGE);
    EXPECT_FIRES(op(actions::slot::subtract, day(-9999, 1, 1), integer(1)), err::OUT_OF_RANGE);
    EXPECT_FIRES(op(actions::slot::add, day(2000, 1, 1), integer(2147483647)), err::OUT_OF_RANGE);
    // Huge, NaN and, below, infinite seconds must raise rather than reach the calendar conversion.
    EXPECT_FIRES(op(actions::slot::add, at(2000, 1, 1, 0), tm(1e300)), err::OUT_OF_RANGE);
    EXPECT_FIRES(op(actions::slot::add, at(2000, 1, 1, 0), tm(0.0 / 0.0)), err::OUT_OF_RANGE);
    Cell endless = at(2000, 1, 1, 0);
    Cell inf = tm(1.0 / 0.0);
    EXPECT_FIRES(path(endless, booted::word("time"), &inf), err::OUT_OF_RANGE);
    EXPECT_FIRES(booted::call(actions::slot::make, {booted::dtype(TYPE_DATE),
                                                   block_of({integer(1), integer(1), integer(2000), inf})}),
                 err::OUT_OF_RANGE);
    Cell d = day(2000, 1, 1);
    Cell big = integer(20000);
    // A failed field write leaves the date as it was, as the mold right after shows.
    EXPECT_FIRES(path(d, booted::word("year"), &big), err::OUT_OF_RANGE);
    EXPECT_EQ(mold(d), "1-Jan-2000");
    // Seconds since 1970 beyond 2038 do not wrap.
    Cell last = at(2038, 1, 19, 3 * 3600 + 14 * 60 + 7);
    EXPECT_EQ(date::to_integer(&last), 2147483647);
    Cell next = at(2038, 1, 19, 3 * 3600 + 14 * 60 + 8);
    EXPECT_EQ(date::to_epoch(&next), 2147483648LL);
    EXPECT_FIRES(date::to_integer(&next), err::TYPE_LIMIT);
    // 1:00 at +01:00 on 1-Jan-1970 is midnight universal time, so the count is 0.
    Cell zoned = at(1970, 1, 1, 3600, 1);
    EXPECT_EQ(date::to_integer(&zoned), 0);
}

TEST_F(Dates, ExtremeFieldValuesRaiseOutOfRange) {
    // The calendar arithmetic widens every field first: the extreme integers
    // raise out-of-range (and leave the date as it was) instead of overflowing.
    const char* fields[] = {"year", "month", "day", "hour", "weekday", "yearday", "isoweek"};
    // Every field is tried with both extreme 32-bit values; each write must raise and leave the
    // mold unchanged.
    for (const char* f : fields)
        for (int32_t v : {INT32_MIN, INT32_MAX}) {
            SCOPED_TRACE(std::string(f) + " " + std::to_string(v));
            Cell d = at(2000, 1, 1, 36000);
            Cell value = integer(v);
            EXPECT_FIRES(path(d, booted::word(f), &value), err::OUT_OF_RANGE);
            EXPECT_EQ(mold(d), "1-Jan-2000/10:00:00");
        }
    // The zone wraps (hours mod 16) and the clock fields carry into days.
    const struct {
        const char* field;
        int32_t value;
        const char* after;
    } carried[] = {{"zone", INT32_MAX, "1-Jan-2000/10:00:00+15:00"},
                   {"zone", INT32_MIN, "1-Jan-2000/10:00:00"},
                   {"minute", INT32_MIN, "9/Dec/-2084/7:52:00"}};
    for (const auto& c : carried) {
        SCOPED_TRACE(c.field);
        Cell d = at(2000, 1, 1, 36000);
        Cell value = integer(c.value);
        path(d, booted::word(c.field), &value);
        EXPECT_EQ(mold(d), c.after);
    }
    // Day month year, then a year day month and an hour form.
    const std::vector<int32_t> specs[] = {
        {1, INT32_MIN, 2000},        {1, INT32_MAX, 2000},       {INT32_MIN, 1, 2000},
        {INT32_MAX, 1, 2000},        {1, 1, INT32_MIN},          {1, 1, INT32_MAX},
        {INT32_MAX, 1, INT32_MIN},   {1, 1, 2000, INT32_MIN, 0}, {1, 1, 2000, INT32_MAX, 0},
    };
    for (const auto& spec : specs) {
        std::ostringstream name;
        for (int32_t n : spec) name << n << " ";
        SCOPED_TRACE(name.str());
        // make and to both must raise out-of-range for these extremes, not the bad-argument error
        // that make gives for an invalid but small day.
        for (uint32_t slot : {actions::slot::make, actions::slot::to}) {
            Cell b = block_of({});
            for (int32_t n : spec) {
                Cell c = integer(n);
                block::rs_append(&b, &c);
            }
            EXPECT_FIRES(booted::call(slot, {booted::dtype(TYPE_DATE), b}), err::OUT_OF_RANGE);
        }
    }
}

TEST_F(Dates, FieldsNormalise) {
    // d is taken by value, so each call writes a field into a fresh copy and returns its mold.
    auto set = [](Cell d, const char* field, Cell v) {
        path(d, booted::word(field), &v);
        return mold(d);
    };
    // 31 February 2001 rolls past the 28-day month to 3 March. Month 13 is January of the next
    // year, and month 0 is December of the year before.
    EXPECT_EQ(set(day(2001, 1, 31), "month", integer(2)), "3-Mar-2001");
    EXPECT_EQ(set(day(2001, 1, 31), "month", integer(13)), "31-Jan-2002");
    EXPECT_EQ(set(day(2001, 5, 15), "month", integer(0)), "15-Dec-2000");
    EXPECT_EQ(set(day(2000, 2, 29), "year", integer(2001)), "1-Mar-2001");
    // Day 0 is the last day of the previous month, which in 2000 is 29 February.
    EXPECT_EQ(set(day(2000, 3, 10), "day", integer(0)), "29-Feb-2000");
    EXPECT_EQ(set(day(2000, 12, 10), "day", integer(32)), "1-Jan-2001");
    // 9-Dec-2026 is a Wednesday (weekday 3), so weekday 7 moves within its week to Sunday the
    // 13th. Yearday 60 in a 59-day January-February year is 1 March.
    EXPECT_EQ(set(day(2026, 12, 9), "weekday", integer(7)), "13-Dec-2026");
    EXPECT_EQ(set(day(2026, 12, 9), "yearday", integer(60)), "1-Mar-2026");
    EXPECT_EQ(set(day(2026, 12, 9), "julian", integer(1)), "1-Jan-2026");
    // ISO week 1 of 2026 begins on Monday 29-Dec-2025. The Sunday-based week 1 starts at 1
    // January, and week 2 at the first Sunday, the 4th.
    EXPECT_EQ(set(day(2026, 12, 9), "isoweek", integer(1)), "29-Dec-2025");
    EXPECT_EQ(set(day(2026, 12, 9), "week", integer(1)), "1-Jan-2026");
    EXPECT_EQ(set(day(2026, 12, 9), "week", integer(2)), "4-Jan-2026");
    EXPECT_EQ(set(day(2000, 1, 1), "date", day(2010, 6, 7)), "7-Jun-2010");
    // Clock fields set the local time and keep the zone.
    EXPECT_EQ(set(at(2000, 1, 1, 36000, 1), "hour", integer(23)), "1-Jan-2000/23:00:00+01:00");
    EXPECT_EQ(set(at(2000, 1, 1, 36000, 5, 30), "minute", integer(45)), "1-Jan-2000/10:45:00+05:30");
    EXPECT_EQ(set(at(2000, 1, 1, 36000), "second", flt(1.5)), "1-Jan-2000/10:00:01.5");
    EXPECT_EQ(set(day(2000, 1, 1), "time", tm(3600)), "1-Jan-2000/1:00:00");
    // Setting time to none drops the time part, and a time past 24 hours carries into the next
    // day.
    EXPECT_EQ(set(at(2000, 1, 1, 3600), "time", booted::none()), "1-Jan-2000");
    EXPECT_EQ(set(at(2000, 1, 1, 3600), "time", tm(86400 + 60)), "2-Jan-2000/0:01:00");
    // zone keeps the clock; timezone keeps the instant.
    EXPECT_EQ(set(at(2000, 1, 1, 36000), "zone", integer(2)), "1-Jan-2000/10:00:00+02:00");
    EXPECT_EQ(set(at(2000, 1, 1, 36000), "timezone", integer(2)), "1-Jan-2000/12:00:00+02:00");
    EXPECT_EQ(set(at(2000, 1, 1, 3600), "timezone", tm(-5.5 * 3600)), "31-Dec-1999/19:30:00-05:30");
    EXPECT_EQ(set(at(2000, 1, 1, 36000), "zone", integer(-18)), "1-Jan-2000/10:00:00-02:00");
    Cell d = day(2000, 1, 1);
    // Field values must have the field's own type. An unknown field name is a path error, and pick
    // index 15 lies past the last field used above, 14.
    EXPECT_FIRES(set(d, "month", flt(2.0)), err::INVALID_ARG);
    EXPECT_FIRES(set(d, "time", integer(3)), err::INVALID_ARG);
    EXPECT_FIRES(path(d, booted::word("centuries")), err::INVALID_PATH);
    EXPECT_FIRES(pick(d, integer(15)), err::OUT_OF_RANGE);
}

TEST_F(Dates, FieldsRead) {
    // 10:05:07.5 local at -3:30 on a Wednesday; the zone reads back as a time with both parts
    // negative.
    Cell d = at(2026, 12, 9, 10 * 3600 + 5 * 60 + 7.5, -3, -30);
    EXPECT_EQ(path(d, booted::word("year")).int_value(), 2026);
    EXPECT_EQ(path(d, booted::word("month")).int_value(), 12);
    EXPECT_EQ(path(d, booted::word("day")).int_value(), 9);
    EXPECT_EQ(mold(path(d, booted::word("zone"))), "-3:30:00");
    EXPECT_EQ(mold(path(d, booted::word("time"))), "10:05:07.5");
    EXPECT_EQ(path(d, booted::word("hour")).int_value(), 10);
    EXPECT_EQ(path(d, booted::word("minute")).int_value(), 5);
    EXPECT_EQ(path(d, booted::word("second")).float_value(), 7.5);
    EXPECT_EQ(path(d, booted::word("weekday")).int_value(), 3);
    // Pick 11 is the day of the year: 334 days before December in 2026 plus 9 gives 343.
    EXPECT_EQ(pick(d, integer(11)).int_value(), 343);
    EXPECT_EQ(mold(pick(d, integer(1))), "9-Dec-2026");
    Cell plain = day(2000, 1, 1);
    // A date without a time answers none for all three time fields.
    for (const char* f : {"zone", "timezone", "time"}) EXPECT_EQ(path(plain, booted::word(f)).type(), TYPE_NONE) << f;
}

TEST_F(Dates, MakeAndTo) {
    Cell proto = booted::dtype(TYPE_DATE);
    auto make = [&](Cell spec) { return booted::call(actions::slot::make, {proto, spec}); };
    auto to = [&](Cell spec) { return booted::call(actions::slot::to, {proto, spec}); };
    // make refuses 30 February, while to normalises it. 2020 is a leap year, so day 30 is 1 March.
    // Day-first and year-first orders both give 15-Jan-2020.
    EXPECT_FIRES(make(block_of({integer(2020), integer(2), integer(30)})), err::BAD_TO_ARG);
    EXPECT_EQ(mold(to(block_of({integer(2020), integer(2), integer(30)}))), "1-Mar-2020");
    EXPECT_EQ(mold(make(block_of({integer(15), integer(1), integer(2020)}))), "15-Jan-2020");
    EXPECT_EQ(mold(make(block_of({integer(2020), integer(1), integer(15)}))), "15-Jan-2020");
    EXPECT_FIRES(make(block_of({integer(1), integer(2)})), err::BAD_TO_ARG);
    EXPECT_FIRES(make(block_of({integer(1), integer(2), flt(2000)})), err::BAD_TO_ARG);
    // A valid local time with a zone is accepted (the check reads the local time).
    EXPECT_EQ(mold(make(block_of({integer(1), integer(1), integer(2000), tm(36000), tm(3600)}))),
              "1-Jan-2000/10:00:00+01:00");
    EXPECT_EQ(mold(make(block_of({integer(1), integer(1), integer(2000), tm(600), integer(5), integer(30)}))),
              "1-Jan-2000/0:10:00+05:30");
    EXPECT_EQ(mold(make(block_of({integer(1), integer(1), integer(2000), integer(10), integer(20), flt(5.5),
                                  integer(-2)}))),
              "1-Jan-2000/10:20:05.5-02:00");
    EXPECT_EQ(mold(make(block_of({integer(1), integer(1), integer(2000), integer(10)}))), "1-Jan-2000/10:00:00");
    // Hour 24 is rejected by make but carried by to into the next midnight.
    EXPECT_FIRES(make(block_of({integer(1), integer(1), integer(2000), integer(24), integer(0)})), err::BAD_TO_ARG);
    EXPECT_EQ(mold(to(block_of({integer(1), integer(1), integer(2000), integer(24), integer(0)}))),
              "2-Jan-2000/0:00:00");
    EXPECT_FIRES(make(block_of({integer(1), integer(1), integer(2000), tm(3600), integer(20)})), err::BAD_TO_ARG);
    // An integer is read as seconds since 1970 in universal time, so -1 falls on the last second
    // of 1969.
    EXPECT_EQ(mold(to(integer(0))), "1-Jan-1970/0:00:00");
    EXPECT_EQ(mold(to(integer(-1))), "31-Dec-1969/23:59:59");
    EXPECT_EQ(mold(to(integer(951782400))), "29-Feb-2000/0:00:00");
    Cell text = *string::rs_make_at(stack::push_slot(), 4);
    EXPECT_FIRES(to(text), err::BAD_TO_ARG);
    EXPECT_FIRES(make(integer(5)), err::BAD_TO_ARG);
    EXPECT_EQ(mold(make(day(2000, 1, 1))), "1-Jan-2000");
}

TEST_F(Dates, Molds) {
    EXPECT_EQ(mold(at(2000, 1, 1, 36000, 1)), "1-Jan-2000/10:00:00+01:00");
    // Years under 100 are zero-padded to four digits, year 100 is not, and negative years use
    // slashes. A zone with zero hours still shows two hour digits.
    EXPECT_EQ(mold(day(45, 2, 5)), "5-Feb-0045");
    EXPECT_EQ(mold(day(99, 3, 1)), "1-Mar-0099");
    EXPECT_EQ(mold(day(100, 3, 1)), "1-Mar-100");
    EXPECT_EQ(mold(day(-45, 2, 5)), "5/Feb/-0045");
    EXPECT_EQ(mold(at(2000, 1, 1, 0, 0, 45)), "1-Jan-2000/0:00:00+00:45");
    EXPECT_EQ(mold(at(2000, 1, 1, 0, -10, -15)), "1-Jan-2000/0:00:00-10:15");
    EXPECT_EQ(form(at(1999, 12, 31, 86399.5)), "31-Dec-1999/23:59:59.5");
    // The date of a file time.
    Cell f;
    // The nanosecond argument 500000000 appears as .5 seconds.
    date::make_at_fields(&f, 2020, 6, 1, 13, 14, 15, 500000000);
    EXPECT_EQ(mold(f), "1-Jun-2020/13:14:15.5");
}

TEST_F(Dates, Comparison) {
    // 10:00+01:00 and 9:00 universal time are the same instant, so they compare equal.
    EXPECT_TRUE(cmp(at(2000, 1, 1, 36000, 1), at(2000, 1, 1, 32400), actions::COMP_EQUAL));
    EXPECT_TRUE(cmp(day(2000, 1, 1), day(2000, 1, 2), actions::COMP_LESSER));
    // The instant decides: 0:30+01:00 is 23:30 universal time of the day before.
    EXPECT_TRUE(cmp(at(2000, 1, 1, 1800, 1), at(1999, 12, 31, 23 * 3600 + 2700), actions::COMP_LESSER));
    // A bare date never equals one with a time, even on the same day. Equality with an integer is
    // false, but ordering against it raises.
    EXPECT_FALSE(cmp(day(2000, 1, 1), at(2000, 1, 1, 1), actions::COMP_EQUAL));
    EXPECT_FALSE(cmp(day(2000, 1, 1), integer(3), actions::COMP_EQUAL));
    EXPECT_FIRES(cmp(day(2000, 1, 1), integer(3), actions::COMP_LESSER), err::INVALID_COMPARE);
    Cell a = at(2000, 1, 2, 0);
    Cell b = at(2000, 1, 1, 3600);
    // difference writes the interval into its first argument: 2-Jan 0:00 minus 1-Jan 1:00 is 23
    // hours.
    date::difference(&a, &b);
    EXPECT_EQ(mold(a), "23:00:00");
}

}  // namespace

namespace {

class DateRandom : public booted::Runtime {};

TEST_F(DateRandom, DrawsStayBeforeTheDate) {
    Cell d;
    date::make_at(&d, 2000, 6, 15, 0, 0, 0, false);
    // Called with the extra arguments {0, -1, -1}, random answers unset instead of a date.
    EXPECT_EQ(booted::call(actions::slot::random, {d}, {0, -1, -1}).type(), TYPE_UNSET);
    Cell t;
    date::make_at(&t, 2000, 6, 15, 3600, 2, 0, true);
    // A random date falls strictly before the given day and carries no time. A random date-time
    // keeps a time whose float part, shifted by its zone's seconds, lies within one local day.
    for (int i = 0; i < 50; ++i) {
        Cell r = booted::call(actions::slot::random, {d});
        ASSERT_EQ(r.type(), TYPE_DATE);
        EXPECT_LT(date::day_number(r.data1), date::day_number(d.data1));
        EXPECT_FALSE(date::time_q(r.data1));
        Cell rt = booted::call(actions::slot::random, {t});
        EXPECT_TRUE(date::time_q(rt.data1));
        double local = rt.float_value() + date::zone_seconds(date::zone_of(rt.data1));
        EXPECT_GE(local, 0.0);
        EXPECT_LT(local, 86400.0);
    }
}

}  // namespace
