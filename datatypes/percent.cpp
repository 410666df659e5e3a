// percent!: floats that read and print as percentages.
#include "datatypes/percent.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "datatypes/datatype.h"
#include "datatypes/float.h"
#include "datatypes/string.h"

namespace percent {

Cell* make_at(Cell* cell, uint32_t high, uint32_t low) {
    *cell = Cell{TYPE_PERCENT, 0, low, high};
    return cell;
}

Cell* make_in(Cell* block, uint32_t high, uint32_t low) { return make_at(alloc_tail(block), high, low); }

int32_t form(Cell* value, Cell* buffer, Cell*, int32_t limit) {
    const char* text = float_::form_float(value->float_value() * 100.0, float_::KIND_PERCENT);
    string::concatenate_literal(buffer, text);
    return limit - static_cast<int32_t>(std::strlen(text));
}

// The lexer reads a percent without an exponent only: mold writes the
// digits of one ("1e17" as "100000000000000000", "1.5e-7" as "0.00000015").
int32_t mold(Cell* value, Cell* buffer, bool, bool all, bool, Cell* part, int32_t limit, int32_t) {
    double v = value->float_value();
    if (all && std::isfinite(v) && v != 0.0) {
        // Every digit: the shortest digits that read back as the fraction,
        // written as per cent (the lexer divides by 100 in one rounding).
        std::string exact = (v < 0 ? "-" : "") + float_::plain_digits(v, 0, 2) + "%";
        string::concatenate_literal(buffer, exact.c_str());
        return limit - static_cast<int32_t>(exact.size());
    }
    std::string text = float_::form_float(value->float_value() * 100.0, float_::KIND_PERCENT);
    size_t e = text.find_first_of("eE");
    if (e == std::string::npos || text.find('#') != std::string::npos) return form(value, buffer, part, limit);
    int exponent = std::atoi(text.c_str() + e + 1);
    std::string sign, digits;
    for (size_t i = 0; i < e; ++i) {
        char c = text[i];
        if (c == '-') sign = "-";
        else if (c >= '0' && c <= '9') digits += c;
    }
    size_t point = text.find('.');
    int whole = static_cast<int>(point == std::string::npos || point > e ? e : point) - static_cast<int>(sign.size());
    int at = whole + exponent;  // digits before the point
    std::string plain;
    if (at <= 0) {
        plain = "0." + std::string(static_cast<size_t>(-at), '0') + digits;
    } else if (static_cast<size_t>(at) >= digits.size()) {
        plain = digits + std::string(static_cast<size_t>(at) - digits.size(), '0');
    } else {
        plain = digits.substr(0, static_cast<size_t>(at)) + "." + digits.substr(static_cast<size_t>(at));
    }
    plain = sign + plain + "%";
    string::concatenate_literal(buffer, plain.c_str());
    return limit - static_cast<int32_t>(plain.size());
}

}  // namespace percent

// ---- Registration --------------------------------------------------------------

template <>
void datatype::init_type<TYPE_PERCENT>() {
    register_type<TYPE_PERCENT,
                  "ii-ioo--i iiiiiiiiiii---- --------------------------- -----------">(
        own<slot::form>(percent::form), own<slot::mold>(percent::mold));
}
