// time!: time of day and durations in seconds.
#include "datatypes/time.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "datatypes/block.h"
#include "datatypes/datatype.h"
#include "datatypes/date.h"
#include "datatypes/float.h"
#include "datatypes/money.h"
#include "datatypes/scalar.h"
#include "datatypes/tuple.h"
#include "model/stack.h"
#include "model/words.h"
#include "runtime/dtoa.h"
#include "runtime/typesets.h"

namespace time_ {

// ---- Helpers -------------------------------------------------------------------

Cell* make_at(double seconds, Cell* cell) {
    set_type(cell, TYPE_TIME);
    cell->set_float(seconds);
    return cell;
}

Cell* push(double seconds) {
    Cell* c = stack::push_slot();
    c->header = TYPE_TIME;
    c->data1 = 0;
    c->set_float(seconds);
    return c;
}

Cell* make_in(Cell* block, uint32_t high, uint32_t low) {
    Cell* c = alloc_tail(block);
    c->header = TYPE_TIME;
    c->data1 = 0;
    c->data2 = low;
    c->data3 = high;
    return c;
}

// Rejects any duration whose magnitude is not below LIMIT by raising out-of-range for time!.
// Because a comparison with NaN is false, NaN and both infinities are rejected too, and the value
// comes back unchanged otherwise.
double checked(double seconds) {
    if (!(std::fabs(seconds) < LIMIT)) scalar::fire_type(err::OUT_OF_RANGE, TYPE_TIME);
    return seconds;
}

// Truncates toward zero, so negative durations give negative hours: -5400 s is -1.5 h, which gives
// -1.
double get_hours(double seconds) {
    return std::trunc(seconds / 3600.0);
}

// Works on the magnitude, so the sign never shows in the minutes: -5400 s gives fmod(5400, 3600) =
// 1800, and 1800 / 60 = 30. A non-finite value gives 0, since fmod of infinity or NaN would be
// NaN.
int32_t get_minutes(double seconds) {
    if (!std::isfinite(seconds)) return 0;
    return static_cast<int32_t>(std::floor(std::fmod(std::fabs(seconds), 3600.0) / 60.0));
}

// Field 1 is the hours as integer!, field 2 the minutes as integer!, and any other number the
// seconds as float!. The seconds keep the sign of the duration: fmod(-5430, 60) is -30.
Cell get_field(const Cell* time, int32_t field) {
    double s = time->float_value();
    switch (field) {
        case 1: return int_cell(scalar::to_int(get_hours(s)));
        case 2: return int_cell(get_minutes(s));
        default: return scalar::make_float(TYPE_FLOAT, std::fmod(s, 60.0));
    }
}

namespace {

// h:mm:ss with every digit of the seconds that the lexer needs to read the
// same magnitude back (it adds hours × 3600, minutes × 60 and the seconds).
std::string exact_text(double magnitude) {
    // Expects a non-negative magnitude below LIMIT. For 3725.5: s = 5.5, minutes = 62, whole =
    // 3720, head = "1:02:". The loop tries n = 1 to 17 and stops at the first text whose parsed
    // value plus `whole` equals the magnitude exactly; if none does, the 17-digit text stays.
    double s = std::fmod(magnitude, 60.0);
    auto minutes = static_cast<int64_t>((magnitude - s) / 60.0);
    double whole = static_cast<double>(minutes / 60) * 3600.0 + static_cast<double>(minutes % 60) * 60.0;
    char head[48];
    std::snprintf(head, sizeof head, "%lld:%02d:", static_cast<long long>(minutes / 60), static_cast<int>(minutes % 60));
    std::string sec = "00";
    if (s != 0.0) {
        for (int n = 1; n <= 17; ++n) {
            sec = float_::plain_digits(s, n);
            int left = 0;
            auto* b = reinterpret_cast<const uint8_t*>(sec.data());
            if (whole + dtoa::strtod(b, b + sec.size(), 0, left) == magnitude) break;
        }
        // Pads the seconds to two integer digits, so "5.5" becomes "05.5" and "7" becomes "07".
        // Seconds that are exactly zero are written as "00".
        if (sec[0] == '.' || sec.size() == 1 || sec[1] == '.') sec.insert(0, "0");
    }
    return head + sec;
}

}  // namespace

// The exact path is used only for mold with `all` and a finite magnitude below LIMIT; every other
// finite value takes the fixed layout below. In that layout, hours come from floor of the
// magnitude and seconds below 0.000001 print as "00".
int32_t form_text(double seconds, Cell* buffer, int32_t part, bool all) {
    // An infinite or undefined duration shows the float's special text.
    if (!std::isfinite(seconds)) return scalar::append(buffer, float_::form_float(seconds, 4), part);
    if (all && std::fabs(seconds) < LIMIT)
        return scalar::append(buffer, ((seconds < 0 ? "-" : "") + exact_text(std::fabs(seconds))).c_str(), part);
    char text[400];  // the hours of the largest double have 309 digits
    int n = 0;
    if (seconds < 0) {
        text[n++] = '-';
        seconds = -seconds;
    }
    double s = std::fmod(seconds, 60.0);
    int minutes = static_cast<int>(std::floor(std::fmod(seconds, 3600.0) / 60.0));
    // The sign has already been written and removed, so hours and minutes are printed from the
    // magnitude. For 3725.5 this writes "1:02:".
    n += std::snprintf(text + n, sizeof text - n, "%.0f:%02d:", std::floor(seconds / 3600.0), minutes);
    if (s < 0.000001) {
        std::snprintf(text + n, sizeof text - n, "00");
    } else {
        const char* sec = float_::form_float(s, 4);
        // A seconds text with a single integer digit, such as "5.5" or "7", gets a leading '0' so
        // the field is two digits wide.
        if (sec[1] == '\0' || sec[1] == '.') text[n++] = '0';
        std::snprintf(text + n, sizeof text - n, "%s", sec);
    }
    return scalar::append(buffer, text, part);
}

namespace {

// The field a path element or pick index names: 1..3, or 0 when none.
int32_t field_of(const Cell* element) {
    // Any integer outside 1..3, and any word other than hour, minute or second, gives 0. Callers
    // treat 0 as an error.
    if (element->type() == TYPE_INTEGER) {
        int32_t n = element->int_value();
        return n >= 1 && n <= 3 ? n : 0;
    }
    if (element->type() == TYPE_WORD) {
        if (scalar::word_is(element, words::sym::hour)) return 1;
        if (scalar::word_is(element, words::sym::minute)) return 2;
        if (scalar::word_is(element, words::sym::second)) return 3;
    }
    return 0;
}

// The number of an integer!, float! or percent! right operand.
double operand(Cell* value2) {
    // A time! right operand contributes its seconds. Any type not listed raises invalid-type for
    // that type.
    switch (value2->type()) {
        case TYPE_INTEGER: return value2->int_value();
        case TYPE_FLOAT: case TYPE_PERCENT: case TYPE_TIME: return value2->float_value();
        default: scalar::fire_type(err::INVALID_TYPE, value2->type());
    }
}

// The float core for a time! left operand; a time! result except for a
// time divided by a time.
Cell* do_math(Cell* value1, Cell* value2, int32_t op) {
    // For tuple! and money! right operands, the work goes to those types' own math, with the time
    // still as the left operand.
    switch (value2->type()) {
        case TYPE_TUPLE: return tuple::do_math(value1, value2, op);
        case TYPE_MONEY: return money::do_math(value1, value2, op);
        default: break;
    }
    double r = float_::do_math_op(value1->float_value(), operand(value2), op);
    // Only a time divided by a time (op 3) makes a ratio; for example, 1:00:00 / 0:30:00 gives the
    // float! 2.0. That ratio is not range-checked, while every time! result must stay below LIMIT.
    bool ratio = op == 3 && value2->type() == TYPE_TIME;
    if (!ratio) checked(r);
    // Only the low 8 header bits, which hold the type, are replaced; the other header bits are
    // kept.
    value1->header = (value1->header & ~0xFFu) | (ratio ? TYPE_FLOAT : TYPE_TIME);
    value1->set_float(r);
    return value1;
}

// Raises not-related with time! and the word for the operator. Both callers use it before any math
// is done.
[[noreturn]] void not_related(int32_t op) {
    Cell w = scalar::op_word(op);
    Cell dt;
    datatype::make_at(&dt, TYPE_TIME);
    fire(err::NOT_RELATED, &dt, &w);
}

}  // namespace

// ---- Actions -------------------------------------------------------------------

Cell* make(Cell* proto, Cell* spec, uint32_t) {
    // A block may hold at most 3 items: hours, minutes and seconds. All must be integers except
    // the seconds, which may be a float. Only the first item may be negative, and its sign applies
    // to the whole value: [1 30 15] gives 5415 s, and [-1 30] gives -5400 s. An empty block gives
    // 0.
    double seconds = 0;
    switch (spec->type()) {
        case TYPE_TIME: case TYPE_FLOAT: case TYPE_PERCENT: seconds = spec->float_value(); break;
        case TYPE_INTEGER: seconds = spec->int_value(); break;
        case TYPE_BLOCK: case TYPE_PAREN: case TYPE_HASH: {
            uint32_t n = block::rs_length_q(spec);
            if (n > 3) scalar::bad_to_arg(TYPE_TIME, spec);
            Cell parts[3];
            for (uint32_t i = 0; i < n; ++i) parts[i] = block::rs_clamp_head(spec)[i];
            bool negative = false;
            double total = 0;
            static const double weights[3] = {3600.0, 60.0, 1.0};
            for (uint32_t i = 0; i < n; ++i) {
                double v;
                if (parts[i].type() == TYPE_INTEGER) v = parts[i].int_value();
                else if (i == 2 && parts[i].type() == TYPE_FLOAT) v = parts[i].float_value();
                else scalar::bad_to_arg(TYPE_TIME, spec);
                if (v < 0) {
                    if (i != 0) scalar::bad_to_arg(TYPE_TIME, spec);
                    negative = true;
                    v = -v;
                }
                total += v * weights[i];
            }
            seconds = negative ? -total : total;
            break;
        }
        default:
            // Any string type is loaded as a value and is accepted only if it loads as a time!.
            if (in(ANY_STRING, spec->type())) {
                Cell v = scalar::load_text(spec);
                if (v.type() != TYPE_TIME) scalar::bad_to_arg(TYPE_TIME, spec);
                seconds = v.float_value();
                break;
            }
            scalar::bad_to_arg(TYPE_TIME, spec);
    }
    // The whole header is overwritten, so no bits of the prototype survive, and the result is
    // range-checked.
    proto->header = TYPE_TIME;
    proto->data1 = 0;
    proto->set_float(checked(seconds));
    return proto;
}

int32_t form(Cell* value, Cell* buffer, Cell*, int32_t limit) {
    return form_text(value->float_value(), buffer, limit);
}

// Mold differs from form only in passing `all`, which selects the exact, round-trippable seconds.
int32_t mold(Cell* value, Cell* buffer, bool, bool all, bool, Cell*, int32_t limit, int32_t) {
    return form_text(value->float_value(), buffer, limit, all);
}

// With no value, the named field is read and pushed. Otherwise the field is replaced in place and
// the other fields are kept. Starting from 1:30:15 (5415 s): setting hour 3 gives 5415 - (1 - 3) ×
// 3600 = 12615 (3:30:15); setting minute 45 gives 5415 - (30 - 45) × 60 = 6315 (1:45:15); setting
// second 20.5 gives 5415 - (15 - 20.5) = 5420.5.
Cell* eval_path(Cell* parent, Cell* element, Cell* value, Cell* path, Cell* holder, Cell* prev, int32_t index,
                bool, bool, bool) {
    int32_t field = field_of(element);
    if (field == 0) fire(err::INVALID_PATH, element, parent);
    if (!value) { Cell f = get_field(parent, field); return stack::push(&f); }
    double s = parent->float_value();
    switch (field) {
        case 1:
            if (value->type() != TYPE_INTEGER) fire(err::INVALID_ARG, value);
            s -= (std::floor(s / 3600.0) - value->int_value()) * 3600.0;
            break;
        case 2:
            if (value->type() != TYPE_INTEGER) fire(err::INVALID_ARG, value);
            s -= (std::floor(std::fmod(s, 3600.0) / 60.0) - value->int_value()) * 60.0;
            break;
        default: {
            double v;
            if (value->type() == TYPE_INTEGER) v = value->int_value();
            else if (value->type() == TYPE_FLOAT) v = value->float_value();
            else fire(err::INVALID_ARG, value);
            s -= std::fmod(s, 60.0) - v;
        }
    }
    // The new value is range-checked before it is written back through the path holder.
    parent->set_float(checked(s));
    scalar::store_back(parent, path, holder, prev, index);
    return value;
}

Cell* add(Cell* value1, Cell* value2) {
    // Swaps the operands so the date is on the left, then lets date::add handle time plus date.
    if (value2->type() == TYPE_DATE) {
        Cell t = *value1;
        *value1 = *value2;
        *value2 = t;
        return date::add(value1, value2);
    }
    return do_math(value1, value2, integer::OP_ADD);
}

Cell* subtract(Cell* value1, Cell* value2) {
    // Subtracting a date from a time is refused, as is multiplying a time by a time.
    if (value2->type() == TYPE_DATE) not_related(integer::OP_SUB);
    return do_math(value1, value2, integer::OP_SUB);
}

Cell* multiply(Cell* value1, Cell* value2) {
    if (value2->type() == TYPE_TIME) not_related(integer::OP_MUL);
    return do_math(value1, value2, integer::OP_MUL);
}

// Dividing by a time! gives a float! ratio; every other right operand gives a time!.
Cell* divide(Cell* value1, Cell* value2) { return do_math(value1, value2, integer::OP_DIV); }

Cell* round(Cell* n, Cell* scale, bool even, bool down, bool half_down, bool floor, bool ceiling,
            bool half_ceiling) {
    // float!'s rounding, the step in seconds; the result stays a time!.
    if (scale && scale->type() == TYPE_MONEY) scalar::fire_caller_type(err::NOT_RELATED, TYPE_MONEY);
    // float_::round may leave an integer! in the cell, so the original header is saved and
    // restored. The result is then read back as seconds from either form and range-checked.
    uint32_t header = n->header;
    float_::round(n, scale, even, down, half_down, floor, ceiling, half_ceiling);
    double seconds = n->type() == TYPE_INTEGER ? n->int_value() : n->float_value();
    checked(seconds);
    n->header = header;
    n->data1 = 0;
    n->set_float(seconds);
    return n;
}

namespace {
// Nudges the value by 0.000001 in the direction of its sign before truncating. This absorbs float
// error, so 3.9999999 s counts as 4. Non-finite values count as 0, which is even. For -3 s the
// result is -3, whose low bit is 1, so it is odd.
int32_t whole_seconds(const Cell* value) {
    double s = value->float_value();
    if (!std::isfinite(s)) return 0;
    s += s < 0 ? -0.000001 : 0.000001;
    return static_cast<int32_t>(std::fmod(s, 60.0));
}
}  // namespace

bool even_q(Cell* value) { return (whole_seconds(value) & 1) == 0; }
bool odd_q(Cell* value) { return (whole_seconds(value) & 1) != 0; }

// Uses the same field numbers as paths, but an unknown field raises out-of-range rather than
// invalid-path.
Cell* pick(Cell* value, int32_t, Cell* boxed) {
    int32_t field = field_of(boxed);
    if (field == 0) fire(err::OUT_OF_RANGE, boxed);
    Cell f = get_field(value, field);
    return stack::push(&f);
}

}  // namespace time_

// ---- Registration --------------------------------------------------------------

template <>
void datatype::init_type<TYPE_TIME>() {
    // Both the make and to slots go to time_::make, so `to` accepts exactly the specs that `make`
    // accepts.
    register_type<TYPE_TIME, "oi-oooo-i ioooi-ioooo---- --------------o------------ -----------">(
        own<slot::make>(time_::make), own<slot::to>(time_::make), own<slot::form>(time_::form),
        own<slot::mold>(time_::mold), own<slot::eval_path>(time_::eval_path),
        own<slot::add>(time_::add), own<slot::divide>(time_::divide),
        own<slot::multiply>(time_::multiply), own<slot::round>(time_::round),
        own<slot::subtract>(time_::subtract), own<slot::even_q>(time_::even_q),
        own<slot::odd_q>(time_::odd_q), own<slot::pick>(time_::pick));
}
