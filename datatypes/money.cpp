// money!: exact decimal amounts of 22 digits with five decimal places, with
// currencies, in the cell itself.
#include "datatypes/money.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "datatypes/block.h"
#include "datatypes/datatype.h"
#include "runtime/dtoa.h"
#include "datatypes/scalar.h"
#include "datatypes/word.h"
#include "model/actions.h"
#include "model/stack.h"
#include "model/symbol.h"
#include "model/words.h"
#include "runtime/number_text.h"
#include "runtime/rng.h"
#include "runtime/typesets.h"

namespace money {

// When set and it answers a block, the currency codes are the word cells of that block and a
// currency index is a 1-based position in it; when unset or answering null, the builtin table
// below is used.
Cell* (*currency_list_hook)() = nullptr;
// When set, it gives the number of decimals that form and mold show by default; without it
// places() uses 2, and any answer is clamped to 0..SCALE.
int32_t (*money_digits_hook)() = nullptr;

// ---- Amounts -------------------------------------------------------------------

namespace {

using u128 = unsigned __int128;

// Amounts are stored as whole units of 0.00001, so one currency unit is E5 units: $1.5 is 150000.
constexpr uint64_t E5 = 100000;

// Computes 10^n exactly in 128 bits; n of zero or below gives 1.
u128 pow10(int n) {
    u128 r = 1;
    while (n-- > 0) r *= 10;
    return r;
}

// set_magnitude keeps only 22 digits, so every caller that can grow an amount checks against LIMIT
// before writing.
const u128 LIMIT = pow10(DIGITS);  // first amount that does not fit

// The amount is 11 bytes of packed decimal starting at byte 5 of the cell, two digits per byte
// with the higher digit in the high nibble.
uint8_t* amount_bytes(Cell* m) { return reinterpret_cast<uint8_t*>(m) + 5; }
const uint8_t* amount_bytes(const Cell* m) { return reinterpret_cast<const uint8_t*>(m) + 5; }

// The 22 digits as an integer (units of 0.00001).
u128 magnitude(const Cell* m) {
    const uint8_t* b = amount_bytes(m);
    u128 v = 0;
    // Each byte adds two decimal digits: bytes ending 0x01 0x23 0x45 after zeros give v = 12345,
    // that is $0.12345.
    for (int i = 0; i < 11; ++i) v = v * 100 + (b[i] >> 4) * 10 + (b[i] & 15);
    return v;
}

// Writes from byte 10 back to byte 0, so the lowest digits land last in the cell; v = 150000
// ($1.5) gives byte 10 = 0x00, byte 9 = 0x50, byte 8 = 0x01 and zeros above.
void set_magnitude(Cell* m, u128 v) {
    uint8_t* b = amount_bytes(m);
    for (int i = 10; i >= 0; --i) {
        uint8_t lo = static_cast<uint8_t>(v % 10);
        v /= 10;
        uint8_t hi = static_cast<uint8_t>(v % 10);
        v /= 10;
        b[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
}

// Digit n (1..22) of the amount.
int digit(const Cell* m, int n) {
    // Odd n reads the high nibble and even n the low nibble of byte (n - 1) / 2: digit 1 is the
    // high nibble of byte 0, digit 22 the low nibble of byte 10.
    uint8_t b = amount_bytes(m)[(n - 1) / 2];
    return (n & 1) ? b >> 4 : b & 15;
}

// Significant digits: 22 less the leading zeros, at least 1.
int significant(const Cell* m) {
    // The first nonzero digit at position n leaves DIGITS - n + 1 digits; an all-zero amount still
    // counts as one digit so that callers always get a position to start from.
    for (int n = 1; n <= DIGITS; ++n)
        if (digit(m, n)) return DIGITS - n + 1;
    return 1;
}

// Raises the type-limit error for money! and does not return.
[[noreturn]] void limit_error() { scalar::fire_type(err::TYPE_LIMIT, TYPE_MONEY); }

// Assigning data1 whole clears its upper bytes, which hold the first amount digits, so together
// with data2 and data3 the amount is zero and the header carries no sign flag.
void make_zero(Cell* m, uint32_t currency) {
    m->header = TYPE_MONEY;
    m->data1 = currency & 0xFF;
    m->data2 = m->data3 = 0;
}

// Writes a signed magnitude into the cell, keeping its currency.
void set_signed(Cell* m, bool negative, u128 v) {
    // A negative zero is possible here, but sign_q ignores the flag when every digit is zero, so
    // it still reads as zero.
    set_magnitude(m, v);
    set_sign(m, negative ? 1 : 0);
}

// Builtin currency i is builtin_codes[i - 1]; index 0 means no currency, so every index fits the
// one byte the cell holds.
const char* const builtin_codes[] = {
    "AED", "AFN", "ALL", "AMD", "ANG", "AOA", "ARS", "AUD", "AWG", "AZN", "BAM", "BBD", "BDT", "BTC", "BGN",
    "BHD", "BIF", "BMD", "BND", "BOB", "BRL", "BSD", "BTN", "BWP", "BYN", "BZD", "CAD", "CDF", "CHF", "CKD",
    "CLP", "CNY", "COP", "CRC", "CUC", "CUP", "CVE", "CZK", "DJF", "DKK", "DOP", "DZD", "EGP", "ERN", "ETB",
    "ETH", "EUR", "FJD", "FKP", "FOK", "GBP", "GEL", "GGP", "GHS", "GIP", "GMD", "GNF", "GTQ", "GYD", "HKD",
    "HNL", "HRK", "HTG", "HUF", "IDR", "ILS", "IMP", "INR", "IQD", "IRR", "ISK", "JEP", "JMD", "JOD", "JPY",
    "KES", "KGS", "KHR", "KID", "KMF", "KPW", "KRW", "KWD", "KYD", "KZT", "LAK", "LBP", "LKR", "LRD", "LSL",
    "LYD", "MAD", "MDL", "MGA", "MKD", "MMK", "MNT", "MOP", "MRU", "MUR", "MVR", "MWK", "MXN", "MYR", "MZN",
    "NAD", "NGN", "NIO", "NOK", "NPR", "NZD", "OMR", "PAB", "PEN", "PGK", "PHP", "PKR", "PLN", "PND", "PRB",
    "PYG", "QAR", "ZEM", "RON", "RSD", "RUB", "RWF", "SAR", "SBD", "SCR", "SDG", "SEK", "SGD", "SHP", "SLL",
    "SLS", "SOS", "SRD", "SSP", "STN", "SYP", "SZL", "THB", "TJS", "TMT", "TND", "TOP", "TRY", "TTD", "TVD",
    "TWD", "TZS", "UAH", "UGX", "USD", "UYU", "UZS", "VES", "VND", "VUV", "WST", "CFA", "XAF", "XCD", "XOF",
    "CFP", "XPF", "YER", "ZAR", "ZMW"};
constexpr int32_t builtin_count = sizeof builtin_codes / sizeof builtin_codes[0];
static_assert(builtin_count == 170, "the currency list starts with 170 codes");

// ASCII comparison ignoring case; texts of different lengths never match.
bool same_code(const char* a, uint32_t na, const char* b, uint32_t nb) {
    if (na != nb) return false;
    for (uint32_t i = 0; i < na; ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
        if (x != y) return false;
    }
    return true;
}

// The text of currency index n (1-based), or null.
const char* code_text(uint32_t n, uint32_t* length) {
    // With a hook list, entry n must be a word of some kind, otherwise n names no currency;
    // builtin codes always have length 3.
    Cell* list = currency_list_hook ? currency_list_hook() : nullptr;
    if (!list) {
        if (n < 1 || n > static_cast<uint32_t>(builtin_count)) return nullptr;
        *length = 3;
        return builtin_codes[n - 1];
    }
    if (n < 1 || n > block::rs_length_q(list)) return nullptr;
    const Cell* w = block::rs_clamp_head(list) + (n - 1);
    if (!in(ALL_WORD, w->type())) return nullptr;
    return symbol::text(w->symbol(), length);
}

}  // namespace

int32_t get_sign(const Cell* m) { return (m->header & SIGN_FLAG) ? 1 : 0; }
void set_sign(Cell* m, int32_t negative) {
    // Only the header's SIGN_FLAG changes; the amount and currency are untouched.
    m->header = negative ? m->header | SIGN_FLAG : m->header & ~SIGN_FLAG;
}
void flip_sign(Cell* m) { m->header ^= SIGN_FLAG; }
// Only the low byte of data1 is replaced, so the amount digits held above it survive; indexes
// above 255 are cut to their low byte.
void set_currency(Cell* m, uint32_t index) { m->data1 = (m->data1 & ~0xFFu) | (index & 0xFF); }

// Index 0, no currency, is always accepted; any other index must name a readable code.
bool currency_q(uint32_t index) {
    uint32_t length = 0;
    return index == 0 || code_text(index, &length) != nullptr;
}

// Answers the 1-based index of the first code equal to the text ignoring case, or -1; with a hook
// list only the first 255 entries are searched, since an index must fit in one byte.
int32_t get_currency_index(const char* code, uint32_t length) {
    Cell* list = currency_list_hook ? currency_list_hook() : nullptr;
    if (!list) {
        for (int32_t i = 0; i < builtin_count; ++i)
            if (same_code(code, length, builtin_codes[i], 3)) return i + 1;
        return -1;
    }
    uint32_t n = block::rs_length_q(list);
    for (uint32_t i = 0; i < n && i < 255; ++i) {
        const Cell* w = block::rs_clamp_head(list) + i;
        if (!in(ALL_WORD, w->type())) continue;
        uint32_t len = 0;
        const char* text = symbol::text(w->symbol(), &len);
        if (same_code(code, length, text, len)) return static_cast<int32_t>(i) + 1;
    }
    return -1;
}

// Looks the code up by the text of a symbol, as for the currency word in make money!.
int32_t get_currency_index(uint32_t sym) {
    uint32_t len = 0;
    const char* text = symbol::text(sym, &len);
    return get_currency_index(text, len);
}

int32_t sign_q(const Cell* m) {
    // The test covers exactly the three amount bytes of data1 plus data2 and data3, so the sign
    // flag alone never makes an amount nonzero.
    if (m->data2 == 0 && m->data3 == 0 && (m->data1 & 0xFFFFFF00u) == 0) return 0;
    return get_sign(m) ? -1 : 1;
}
bool zero_q(const Cell* m) { return sign_q(m) == 0; }
bool negative_q(const Cell* m) { return sign_q(m) < 0; }
bool positive_q(const Cell* m) { return sign_q(m) > 0; }

// A null code gives length 0, which from_digits treats as no currency.
Cell* from_digits(Cell* slot, bool negative, const char* code, const uint8_t* int_start,
                  const uint8_t* frac_start, const uint8_t* end) {
    return from_digits(slot, negative, reinterpret_cast<const uint8_t*>(code),
                       code ? static_cast<uint32_t>(std::strlen(code)) : 0, int_start, frac_start, end);
}

// An unknown code answers null before the slot is written; otherwise non-digit bytes such as
// apostrophes are skipped, the integer part keeps its rightmost INT_DIGITS digits and the fraction
// its first SCALE digits, cut rather than rounded. "1'234.5" gives 1234 and 50000, that is
// 123450000 units.
Cell* from_digits(Cell* slot, bool negative, const uint8_t* code, uint32_t code_length,
                  const uint8_t* int_start, const uint8_t* frac_start, const uint8_t* end) {
    uint32_t currency = 0;
    if (code && code_length) {
        int32_t index = get_currency_index(reinterpret_cast<const char*>(code), code_length);
        if (index < 0) return nullptr;
        currency = static_cast<uint32_t>(index);
    }
    const uint8_t* int_end = frac_start ? frac_start : end;
    u128 int_part = 0, scale = 1;
    int n = 0;
    for (const uint8_t* p = int_end; p > int_start && n < INT_DIGITS;) {
        uint8_t c = *--p;
        if (c < '0' || c > '9') continue;
        int_part += scale * (c - '0');
        scale *= 10;
        ++n;
    }
    uint64_t frac = 0;
    int k = 0;
    if (frac_start) {
        for (const uint8_t* p = frac_start; p < end && k < SCALE; ++p) {
            if (*p < '0' || *p > '9') continue;
            frac = frac * 10 + (*p - '0');
            ++k;
        }
    }
    // Pads the fraction to SCALE digits: ".5" read as 5 becomes 50000.
    for (; k < SCALE; ++k) frac *= 10;
    make_zero(slot, currency);
    set_signed(slot, negative, int_part * E5 + frac);
    return slot;
}

// The 11 bytes are copied as packed decimal with no check of their digits.
Cell* make_at(Cell* slot, bool negative, uint32_t currency, const uint8_t* amount) {
    make_zero(slot, currency);
    std::memcpy(amount_bytes(slot), amount, 11);
    set_sign(slot, negative);
    return slot;
}

Cell* push(bool negative, uint32_t currency, const uint8_t* amount) {
    return make_at(stack::push_slot(), negative, currency, amount);
}

// Widening to 64 bits lets -2147483648 be negated without overflow; -3 becomes 300000 units with
// the sign flag set.
Cell* make_integer_at(Cell* slot, int32_t n) {
    make_zero(slot, 0);
    int64_t v = n;
    set_signed(slot, n < 0, static_cast<u128>(v < 0 ? -v : v) * E5);
    return slot;
}

Cell* from_integer(int32_t n) { return make_integer_at(stack::push_slot(), n); }

namespace {

// The amount of a finite double in units of 0.00001 from its shortest
// digits; `dropped` tells whether decimals past the fifth were cut.
bool float_units(double x, u128& units, bool& dropped) {
    // dtoa gives the shortest digits d1..dn with value 0.d1..dn x 10^point, so 0.1 gives "1" with
    // point 0, shift 5, and four zeros appended give 10000 units; 1.234567 gives units 123456 with
    // dropped set by the final 7.
    int point = 0, sign = 0, length = 0;
    const char* text = dtoa::to_digits(x, 0, point, sign, length, false);
    units = 0;
    dropped = false;
    // The zero point marks a zero value, which leaves units at 0.
    if (point == dtoa::zero_point) return true;
    // The digit text starts with a sign character when sign is set, so it is skipped.
    const char* d = text + (sign ? 1 : 0);
    // value = 0.d1d2...dn x 10^point; units = value x 10^5.
    int shift = point + SCALE;  // digits before the unit position
    for (int i = 0; i < length; ++i) {
        if (i < shift) units = units * 10 + (d[i] - '0');
        else if (d[i] != '0') dropped = true;
    }
    for (int i = length; i < shift; ++i) units *= 10;
    return true;
}

}  // namespace

// Rejects infinities, NaN, magnitudes from 1e17 up and nonzero magnitudes below 0.00001; strict
// also rejects any decimal past the fifth, while non-strict cuts such decimals off.
Cell* make_float_at(Cell* slot, double x, bool strict) {
    double a = std::fabs(x);
    // The float cell is built only to name the offending value in the error.
    Cell f = scalar::make_float(TYPE_FLOAT, x);
    if (!std::isfinite(x) || (a > 0 && a < 0.00001) || a >= 1e17) scalar::bad_make_arg(TYPE_MONEY, &f);
    u128 units;
    bool dropped;
    float_units(x, units, dropped);
    if (strict && dropped) scalar::bad_make_arg(TYPE_MONEY, &f);
    make_zero(slot, 0);
    // The sign is set only for a nonzero amount, so -0.0 and cut-off tiny values give a plain
    // zero.
    set_signed(slot, std::signbit(x) && units != 0, units);
    return slot;
}

// Built in a local cell and then pushed, so a raised error leaves the stack unchanged.
Cell* from_float(double x, bool strict) {
    Cell m;
    make_float_at(&m, x, strict);
    return stack::push(&m);
}

namespace {

// The amount's digits as text: integer part, "." and five decimals.
void amount_text(const Cell* m, char* out) {
    // Writes the integer digits without leading zeros (at least "0"), then "." and five
    // zero-padded decimals: 1234500 units gives "12.34500". The snprintf size 8 covers the point,
    // five digits and the terminator.
    u128 v = magnitude(m);
    uint64_t frac = static_cast<uint64_t>(v % E5);
    u128 ip = v / E5;
    char digits[24];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + static_cast<int>(ip % 10));
        ip /= 10;
    } while (ip);
    int k = 0;
    while (n) out[k++] = digits[--n];
    std::snprintf(out + k, 8, ".%05llu", static_cast<unsigned long long>(frac));
}

}  // namespace

// Going through the decimal text makes strtod round the exact amount once; the sign is applied
// afterwards, so a zero amount gives +0.0.
double to_float(const Cell* m) {
    char text[40];
    amount_text(m, text);
    int left = 0;
    double d = dtoa::strtod(reinterpret_cast<const uint8_t*>(text),
                            reinterpret_cast<const uint8_t*>(text) + std::strlen(text), 0, left);
    return sign_q(m) < 0 ? -d : d;
}

// The fraction is cut toward zero; the integer part must fit int32, where the negative side allows
// 2147483648 so that -$2147483648.5 gives -2147483648.
int32_t to_integer(const Cell* m) {
    u128 ip = magnitude(m) / E5;
    bool negative = sign_q(m) < 0;
    if (ip > (negative ? u128(2147483648u) : u128(2147483647u))) scalar::fire_type(err::TYPE_LIMIT, TYPE_INTEGER);
    int64_t v = static_cast<int64_t>(ip);
    return static_cast<int32_t>(negative ? -v : v);
}

// Compares sign first, then magnitude, reversing the result for two negatives; currencies play no
// part here.
int32_t compare_amounts(const Cell* a, const Cell* b) {
    int32_t sa = sign_q(a), sb = sign_q(b);
    if (sa != sb) return sa < sb ? -1 : 1;
    u128 x = magnitude(a), y = magnitude(b);
    int32_t r = x < y ? -1 : (x > y ? 1 : 0);
    return sa < 0 ? -r : r;
}

// Works in place on a. A zero b leaves a as it is; a zero a takes b's amount and sign but keeps
// its own currency. Equal signs add and raise type-limit on overflow; unequal signs subtract the
// smaller magnitude and take the sign of the larger: -$5 + $3 gives x = 500000, y = 300000 and
// -$2.
Cell* add_amounts(Cell* a, const Cell* b) {
    if (zero_q(b)) return a;
    if (zero_q(a)) {
        uint32_t currency = currency_of(a);
        *a = *b;
        set_currency(a, currency);
        return a;
    }
    bool na = sign_q(a) < 0, nb = sign_q(b) < 0;
    u128 x = magnitude(a), y = magnitude(b);
    if (na == nb) {
        if (digit(a, 1) + digit(b, 1) >= 10 || x + y >= LIMIT) limit_error();
        set_signed(a, na, x + y);
    } else if (x >= y) {
        set_signed(a, na, x - y);
    } else {
        set_signed(a, nb, y - x);
    }
    return a;
}

// Subtraction adds a copy of b with its sign flipped, so b itself is not modified.
Cell* subtract_amounts(Cell* a, const Cell* b) {
    Cell nb = *b;
    flip_sign(&nb);
    return add_amounts(a, &nb);
}

// A zero operand gives zero, keeping a's currency. Digit counts above 28 are refused early; the
// product carries ten decimals, and p must stay below 10^27 so that p / E5 fits the 22 digits.
// $1.5 * $2 gives 150000 * 200000 / E5 = 300000, $3; a result below 0.00001 raises type-limit
// instead of giving zero.
Cell* multiply_amounts(Cell* a, const Cell* b) {
    if (zero_q(a)) return a;
    if (zero_q(b)) {
        uint32_t currency = currency_of(a);
        *a = *b;
        set_currency(a, currency);
        return a;
    }
    if (significant(a) + significant(b) > 28) limit_error();
    u128 p = magnitude(a) * magnitude(b);  // ten decimal places, below 10^28
    if (p >= pow10(27)) limit_error();
    u128 r = p / E5;
    if (r == 0) limit_error();
    set_signed(a, (sign_q(a) < 0) != (sign_q(b) < 0), r);
    return a;
}

// A zero divisor raises zero-divide even when a is zero. The remainder keeps a's sign: -$7 by $2
// leaves -$1. The quotient is cut to five decimals, so $1 / $3 gives 100000 * E5 / 300000 = 33333,
// $0.33333; a quotient of zero or too large raises type-limit.
Cell* divide_amounts(Cell* a, const Cell* b, bool remainder) {
    if (zero_q(b)) fire(err::ZERO_DIVIDE);
    if (zero_q(a)) return a;
    u128 x = magnitude(a), y = magnitude(b);
    bool na = sign_q(a) < 0;
    if (remainder) {
        set_signed(a, na, x % y);
        return a;
    }
    if (significant(a) - significant(b) + 6 > DIGITS) limit_error();
    u128 q = x * E5 / y;
    if (q == 0 || q >= LIMIT) limit_error();
    set_signed(a, na != (sign_q(b) < 0), q);
    return a;
}

// ---- Money text ----------------------------------------------------------------------

void text_to_money(const uint8_t* chars, int32_t length, int unit, int& error, Cell* slot) {
    // Any early return leaves error at -1; only a completed conversion sets it to 0.
    error = -1;
    int32_t i = 0;
    bool negative = false;
    auto at = [&](int32_t k) { return number_text::char_at(chars, k, unit); };
    auto letter = [](uint32_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    // An optional sign, then either a three-letter code followed by "$", a bare "$", or the digits
    // directly.
    if (i < length && (at(i) == '+' || at(i) == '-')) negative = at(i++) == '-';
    char code[4] = {};
    bool has_code = false;
    if (i < length && letter(at(i))) {
        // A code needs at least five characters left: three letters, "$" and one digit.
        if (length - i < 5) return;
        for (int k = 0; k < 3; ++k) {
            if (!letter(at(i + k))) return;
            code[k] = static_cast<char>(at(i + k));
        }
        if (at(i + 3) != '$') return;
        has_code = true;
        i += 4;
    } else if (i < length && at(i) == '$') {
        ++i;
    }
    if (i >= length) return;
    // The digits, copied as ASCII for the builder.
    uint8_t text[400];
    // The digits must fit the local 400-byte copy, else the text is refused.
    if (length - i > static_cast<int32_t>(sizeof text)) return;
    int32_t n = 0, frac = -1, significant = 0;
    for (; i < length; ++i) {
        uint32_t c = at(i);
        bool last = i == length - 1;
        if (c >= '0' && c <= '9') {
            // Counts integer digits after leading zeros, so "0007" counts one and at most 17 are
            // allowed below.
            if (frac < 0 && (significant || c != '0')) ++significant;
        } else if (c == '\'') {
            // An apostrophe must follow a digit, not end the text, not be doubled and not appear
            // in the fraction: "1''2" and "1.2'3" are refused.
            if (n == 0 || last || text[n - 1] == '\'' || frac >= 0) return;
        } else if (c == '.') {
            // A single point is allowed, not first, not last and not right after an apostrophe;
            // frac records where the decimals start in the copy.
            if (n == 0 || last || frac >= 0 || text[n - 1] == '\'') return;
            frac = n + 1;
        } else {
            return;
        }
        text[n++] = static_cast<uint8_t>(c);
    }
    if (significant > 17) return;
    const uint8_t* frac_start = frac >= 0 ? text + frac : nullptr;
    // An unknown currency code makes from_digits answer null, which leaves the error at -1.
    // "-USD$1'234.50" gives a negative 123450000 units in USD.
    if (!money::from_digits(slot, negative, has_code ? code : nullptr, text, frac_start, text + n)) return;
    error = 0;
}

// ---- Comparison and arithmetic ---------------------------------------------------

namespace {

// The money! value of an integer!, float! or percent! operand (non-strict);
// any other type raises invalid-type.
Cell operand(const Cell* v) {
    // Integers convert exactly; floats and percents convert non-strictly, so decimals past the
    // fifth are cut, though range errors still come from make_float_at.
    Cell m;
    switch (v->type()) {
        case TYPE_MONEY: return *v;
        case TYPE_INTEGER: make_integer_at(&m, v->int_value()); return m;
        case TYPE_FLOAT: case TYPE_PERCENT: make_float_at(&m, v->float_value(), false); return m;
        default: scalar::fire_type(err::INVALID_TYPE, v->type());
    }
}

// Equal indexes compare equal; no currency sorts before any currency; otherwise the code texts
// compare by bytes, ignoring ASCII case unless case_ is set, and a shorter prefix comes first.
// Unreadable codes fall back to index order.
int32_t compare_codes(const Cell* a, const Cell* b, bool case_) {
    uint32_t ca = currency_of(a), cb = currency_of(b);
    if (ca == cb) return 0;
    if (ca == 0 || cb == 0) return ca == 0 ? -1 : 1;
    uint32_t la = 0, lb = 0;
    const char* ta = code_text(ca, &la);
    const char* tb = code_text(cb, &lb);
    if (!ta || !tb) return ca < cb ? -1 : 1;
    for (uint32_t i = 0; i < la && i < lb; ++i) {
        int x = static_cast<uint8_t>(ta[i]), y = static_cast<uint8_t>(tb[i]);
        if (!case_) {
            if (x >= 'a' && x <= 'z') x -= 32;
            if (y >= 'a' && y <= 'z') y -= 32;
        }
        if (x != y) return x < y ? -1 : 1;
    }
    return la == lb ? 0 : (la < lb ? -1 : 1);
}

// Equal and not-equal answer 0 for equal and 1 otherwise. For them a missing currency matches any
// other, so $1 and USD$1 are equal, while strict, same and find need identical currencies. Sorting
// orders by currency first; other orderings refuse two different currencies.
int32_t compare_money(Cell* a, Cell* b, int32_t op) {
    uint32_t ca = currency_of(a), cb = currency_of(b);
    switch (op) {
        case actions::COMP_EQUAL: case actions::COMP_NOT_EQUAL:
            if (ca && cb && ca != cb) return 1;
            return compare_amounts(a, b) == 0 ? 0 : 1;
        case actions::COMP_STRICT_EQUAL: case actions::COMP_SAME: case actions::COMP_FIND:
            if (ca != cb) return 1;
            return compare_amounts(a, b) == 0 ? 0 : 1;
        case actions::COMP_SORT: case actions::COMP_CASE_SORT: {
            int32_t r = compare_codes(a, b, op == actions::COMP_CASE_SORT);
            return r ? r : compare_amounts(a, b);
        }
        default:
            if (ca && cb && ca != cb) fire(err::WRONG_DENOM, a, b);
            return compare_amounts(a, b);
    }
}

}  // namespace

int32_t compare(Cell* value1, Cell* value2, int32_t op) {
    // Strict comparisons treat any non-money value2 as different.
    bool strict = op == actions::COMP_STRICT_EQUAL || op == actions::COMP_SAME || op == actions::COMP_FIND;
    if (strict && value2->type() != TYPE_MONEY) return 1;
    Cell m;
    switch (value2->type()) {
        case TYPE_MONEY: return compare_money(value1, value2, op);
        case TYPE_INTEGER:
            make_integer_at(&m, value2->int_value());
            return compare_money(value1, &m, op);
        case TYPE_FLOAT: case TYPE_PERCENT: {
            // Decided by the sign and the range first, then on the grid of
            // 0.00001: a float between two grid points lies between them.
            double f = value2->float_value();
            // NaN is unequal for equal and not-equal, and answers -2 for every other operation.
            if (std::isnan(f)) return op == actions::COMP_EQUAL || op == actions::COMP_NOT_EQUAL ? 1 : -2;
            double a = std::fabs(f);
            // No amount reaches 1e17, so the float's sign alone decides.
            if (a >= 1e17) return f > 0 ? -1 : 1;
            int32_t s = sign_q(value1);
            // A tiny nonzero float lies strictly between zero and the first grid step, so a
            // nonzero amount's sign decides, and a zero amount is less than a positive float.
            if (a > 0 && a < 0.00001) return s != 0 ? s : (f > 0 ? -1 : 1);
            u128 units;
            bool dropped;
            float_units(f, units, dropped);
            make_zero(&m, 0);
            set_signed(&m, f < 0, units);
            int32_t r = compare_money(value1, &m, op);
            // When the amount matches the cut float exactly and digits were dropped, the float
            // lies further from zero: $1.23456 against 1.234567 compares as less, and against
            // -1.234567 as greater.
            if (r != 0 || !dropped) return r;
            if (op == actions::COMP_EQUAL || op == actions::COMP_NOT_EQUAL) return 1;
            return f > 0 ? -1 : 1;
        }
        // Any other datatype cannot be compared with money!.
        default: return actions::NOT_COMPARABLE;
    }
}

// op selects add, subtract, multiply, divide or remainder as the switch shows. Money times money
// is refused, and so is a non-money value divided by money. Both operands are turned into money;
// two different currencies raise wrong-denom, and the result takes b's currency when it has one,
// else a's.
Cell* do_math(Cell* value1, Cell* value2, int32_t op) {
    bool m1 = value1->type() == TYPE_MONEY, m2 = value2->type() == TYPE_MONEY;
    if (m1 && m2 && op == 2) scalar::fire_type(err::INVALID_TYPE, TYPE_MONEY);
    if (!m1 && m2 && (op == 3 || op == 4)) scalar::fire_type(err::INVALID_TYPE, value1->type());
    Cell a = operand(value1), b = operand(value2);
    uint32_t ca = currency_of(&a), cb = currency_of(&b);
    if (ca && cb && ca != cb) fire(err::WRONG_DENOM, value1, value2);
    // Set before the operation because add_amounts and multiply_amounts keep a's currency when
    // they copy b into a.
    set_currency(&a, cb ? cb : ca);
    switch (op) {
        case 0: add_amounts(&a, &b); break;
        case 1: subtract_amounts(&a, &b); break;
        case 2: multiply_amounts(&a, &b); break;
        case 3: divide_amounts(&a, &b, false); break;
        case 4: divide_amounts(&a, &b, true); break;
        default: scalar::fire_caller_type(err::CANNOT_USE, TYPE_MONEY);
    }
    set_currency(&a, cb ? cb : ca);
    // Money divided by money gives a plain float! ratio instead of money.
    if (op == 3 && m1 && m2) {
        *value1 = scalar::make_float(TYPE_FLOAT, to_float(&a));
        return value1;
    }
    // The header is rebuilt from the type and the sign flag only, dropping any other header bits.
    a.header = (a.header & SIGN_FLAG) | TYPE_MONEY;
    *value1 = a;
    return value1;
}

// ---- Actions -------------------------------------------------------------------

namespace {

// Money from text through the lexer's converter; bad-to-arg when refused.
Cell* from_text(Cell* proto, Cell* spec) {
    // Reads from the clamped head to the end of the series in its own character width; any refusal
    // from text_to_money becomes bad-to-arg.
    SeriesBuffer* s = series_of(spec);
    uint32_t count = s->count();
    uint32_t head = spec->head() < count ? spec->head() : count;
    int error = 0;
    Cell m;
    text_to_money(s->data_at(head * s->unit()), static_cast<int32_t>(count - head),
                         static_cast<int>(s->unit()), error, &m);
    if (error) scalar::bad_to_arg(TYPE_MONEY, spec);
    *proto = m;
    return proto;
}

}  // namespace

// Money is copied with its currency, integers convert exactly, floats strictly so extra decimals
// are refused, and any string is parsed; anything else raises bad-to-arg.
Cell* to(Cell* proto, Cell* spec, uint32_t) {
    Cell m;
    switch (spec->type()) {
        case TYPE_MONEY: m = *spec; break;
        case TYPE_INTEGER: make_integer_at(&m, spec->int_value()); break;
        case TYPE_FLOAT: make_float_at(&m, spec->float_value(), true); break;
        default:
            if (in(ANY_STRING, spec->type())) return from_text(proto, spec);
            scalar::bad_to_arg(TYPE_MONEY, spec);
    }
    *proto = m;
    return proto;
}

// A word makes a zero amount in that currency. A block holds one to three items: an optional
// currency word, then a float, or an integer with an optional second integer of 0..99999 units of
// 0.00001. [USD 12 50000] gives 1200000 + 50000 units, USD$12.5; the first integer's sign applies
// to the whole amount.
Cell* make(Cell* proto, Cell* spec, uint32_t type) {
    Cell m;
    if (spec->type() == TYPE_WORD) {
        int32_t index = get_currency_index(spec->symbol());
        if (index < 0) scalar::bad_make_arg(TYPE_MONEY, spec);
        make_zero(&m, static_cast<uint32_t>(index));
        *proto = m;
        return proto;
    }
    // Values that are neither words nor lists go through the to rules.
    if (!in(ANY_LIST, spec->type())) return to(proto, spec, type);
    uint32_t n = block::rs_length_q(spec);
    if (n < 1 || n > 3) scalar::bad_make_arg(TYPE_MONEY, spec);
    Cell v[3];
    for (uint32_t i = 0; i < n; ++i) v[i] = block::rs_clamp_head(spec)[i];
    uint32_t i = 0, currency = 0;
    if (v[0].type() == TYPE_WORD) {
        int32_t index = get_currency_index(v[0].symbol());
        // A currency word alone, or one naming no known currency, is refused.
        if (index < 0 || n == 1) scalar::bad_make_arg(TYPE_MONEY, spec);
        currency = static_cast<uint32_t>(index);
        i = 1;
    }
    if (v[i].type() == TYPE_INTEGER) {
        make_integer_at(&m, v[i].int_value());
        ++i;
        if (i < n) {
            if (v[i].type() != TYPE_INTEGER || v[i].int_value() < 0 || v[i].int_value() > 99999)
                scalar::bad_make_arg(TYPE_MONEY, &v[i]);
            bool negative = v[i - 1].int_value() < 0;
            u128 units = magnitude(&m) + static_cast<uint32_t>(v[i].int_value());
            set_signed(&m, negative, units);
            ++i;
        }
    } else if (v[i].type() == TYPE_FLOAT) {
        make_float_at(&m, v[i].float_value(), true);
        ++i;
    } else {
        scalar::bad_make_arg(TYPE_MONEY, &v[i]);
    }
    // Items left over after the amount are refused.
    if (i != n) scalar::bad_make_arg(TYPE_MONEY, spec);
    set_currency(&m, currency);
    *proto = m;
    return proto;
}

namespace {

// Clamps the decimals shown to 0..SCALE.
int32_t places() {
    int32_t d = money_digits_hook ? money_digits_hook() : 2;
    return d < 0 ? 0 : (d > SCALE ? SCALE : d);
}

// Writes the sign, the currency code when readable and under 16 bytes, "$", then the integer
// digits from the first nonzero one, with an apostrophe every three digits from the right when
// grouping, and d decimals cut rather than rounded. 1234567.891 grouped with d = 2 gives
// "$1'234'567.89".
int32_t form_text(Cell* value, Cell* buffer, int32_t limit, bool group, int32_t d) {
    char text[64];
    int n = 0;
    if (sign_q(value) < 0) text[n++] = '-';
    if (uint32_t c = currency_of(value)) {
        uint32_t len = 0;
        const char* code = code_text(c, &len);
        if (code && len < 16) {
            std::memcpy(text + n, code, len);
            n += static_cast<int>(len);
        }
    }
    text[n++] = '$';
    int first = 1;
    while (first < INT_DIGITS && digit(value, first) == 0) ++first;
    for (int k = first; k <= INT_DIGITS; ++k) {
        text[n++] = static_cast<char>('0' + digit(value, k));
        if (group && k < INT_DIGITS && (INT_DIGITS - k) % 3 == 0) text[n++] = '\'';
    }
    if (d >= 1) {
        text[n++] = '.';
        for (int k = 0; k < d; ++k) text[n++] = static_cast<char>('0' + digit(value, INT_DIGITS + 1 + k));
    }
    text[n] = 0;
    return scalar::append(buffer, text, limit);
}

}  // namespace

// Form groups digits and shows the default number of decimals.
int32_t form(Cell* value, Cell* buffer, Cell*, int32_t limit) {
    return form_text(value, buffer, limit, true, places());
}

// Mold never groups digits; with all it shows every stored decimal.
int32_t mold(Cell* value, Cell* buffer, bool, bool all, bool, Cell*, int32_t limit, int32_t) {
    return form_text(value, buffer, limit, false, all ? SCALE : places());
}

Cell* absolute(Cell* value) {
    // Clearing the sign flag is enough, since the amount is stored as a magnitude.
    set_sign(value, 0);
    return value;
}

Cell* negate(Cell* value) {
    // Flips even on zero, which sign_q still reads as zero.
    flip_sign(value);
    return value;
}

using Math = scalar::Math<do_math>;

// The scale's magnitude is the step, $1 by default; its sign is ignored and a zero step leaves n
// unchanged. r is the distance down to the step below and h the distance up. The first set flag
// wins in the order of the chain; the default goes to the nearest step and sends halves away from
// zero: $2.5 gives r = h = 50000 and $3, while even gives $2 since 2 is even.
Cell* round(Cell* n, Cell* scale, bool even, bool down, bool half_down, bool floor, bool ceiling,
            bool half_ceiling) {
    if (zero_q(n)) return n;
    u128 s = E5;  // $1
    if (scale) {
        Cell m;
        switch (scale->type()) {
            case TYPE_MONEY: m = *scale; break;
            case TYPE_INTEGER: make_integer_at(&m, scale->int_value()); break;
            case TYPE_FLOAT: make_float_at(&m, scale->float_value(), true); break;
            default: scalar::fire_caller_type(err::NOT_RELATED, scale->type());
        }
        s = magnitude(&m);
        if (s == 0) return n;
    }
    bool negative = sign_q(n) < 0;
    u128 v = magnitude(n);
    u128 r = v % s, h = s - r;
    if (r == 0) return n;
    u128 lower = v - r;
    auto upper = [&]() {
        // Only rounding away from zero can grow the amount, so only that direction checks LIMIT.
        if (v + h >= LIMIT) limit_error();
        return v + h;
    };
    bool half = 2 * r == s;
    auto nearest = [&]() { return r < h ? lower : upper(); };
    u128 result;
    if (down) result = lower;
    else if (floor) result = negative ? upper() : lower;
    else if (ceiling) result = negative ? lower : upper();
    else if (even) result = half ? ((v / s) % 2 == 0 ? lower : upper()) : nearest();
    else if (half_down) result = half ? lower : nearest();
    else if (half_ceiling) result = half ? (negative ? lower : upper()) : nearest();
    else result = nearest();
    // The sign flag is kept, so -$0.4 rounded to zero stays flagged but reads as zero.
    set_magnitude(n, result);
    return n;
}

// Tests the last integer digit, so the decimals do not count: $3.5 is odd.
bool even_q(Cell* value) { return digit(value, INT_DIGITS) % 2 == 0; }
bool odd_q(Cell* value) { return digit(value, INT_DIGITS) % 2 != 0; }

// Seeding mixes the cell's words and sign flag and answers unset. Otherwise each digit from the
// most significant one is drawn between 0 and the value's digit until one is drawn lower, after
// which the rest are drawn from 0..9, so the result never exceeds the value; its sign and currency
// are kept.
Cell* random(Cell* value, bool seed, bool secure, bool) {
    if (seed) {
        rng::seed(static_cast<int32_t>(value->data1 ^ value->data2 ^ value->data3 ^ (value->header & SIGN_FLAG)));
        value->header = TYPE_UNSET;
        return value;
    }
    auto draw = [&](int32_t n) { return rng::int_in_range(secure, n + 1) - 1; };
    bool free_digits = false;
    // Starts at the first nonzero digit; a zero amount draws only the last digit, which can only
    // be 0.
    int first = DIGITS - significant(value) + 1;
    for (int k = first; k <= DIGITS; ++k) {
        int f = digit(value, k);
        int g;
        if (free_digits) {
            g = draw(9);
        } else {
            g = draw(f);
            // A draw equal to the digit is kept only when two further draws
            // agree modulo 1000; otherwise it is drawn again.
            while (g == f && f > 0) {
                int a = rng::int_in_range(secure, 1000), b = rng::int_in_range(secure, 1000);
                if (a % 1000 == b % 1000) break;
                g = draw(f);
            }
            if (g < f) free_digits = true;
        }
        uint8_t* b = amount_bytes(value) + (k - 1) / 2;
        *b = (k & 1) ? static_cast<uint8_t>((*b & 0x0F) | (g << 4)) : static_cast<uint8_t>((*b & 0xF0) | g);
    }
    return value;
}

namespace {

// Integer 1 or the word code selects the currency, integer 2 or the word amount the amount;
// anything else gives 0.
int32_t field_of(const Cell* element) {
    if (element->type() == TYPE_INTEGER) {
        int32_t n = element->int_value();
        return n == 1 || n == 2 ? n : 0;
    }
    if (element->type() == TYPE_WORD) {
        if (scalar::word_is(element, words::sym::code)) return 1;
        if (scalar::word_is(element, words::sym::amount)) return 2;
    }
    return 0;
}

// Field 1 answers the currency code as a word!, or none! without a readable currency; field 2
// answers the amount with its sign but without currency. The result is pushed on the stack.
Cell* get(Cell* value, int32_t n) {
    Cell r;
    if (n == 1) {
        uint32_t len = 0;
        const char* code = currency_of(value) ? code_text(currency_of(value), &len) : nullptr;
        if (code) {
            r = Cell{TYPE_UNSET, 0, 0, 0};
            word::make_at(symbol::make_utf8(reinterpret_cast<const uint8_t*>(code), len), &r);
        } else {
            r = none_cell();
        }
    } else {
        r = *value;
        set_currency(&r, 0);
    }
    return stack::push(&r);
}

}  // namespace

Cell* eval_path(Cell* parent, Cell* element, Cell* value, Cell* path, Cell*, Cell*, int32_t, bool,
                bool, bool) {
    // Money fields are read-only, so any set through a path raises bad-path-set.
    if (value) fire(err::BAD_PATH_SET, path ? path : parent, element);
    int32_t n = field_of(element);
    if (n == 0) fire(err::INVALID_PATH, path ? path : parent, element);
    return get(parent, n);
}

Cell* pick(Cell* value, int32_t, Cell* boxed) {
    // An unknown field raises out-of-range rather than the path error.
    int32_t n = field_of(boxed);
    if (n == 0) fire(err::OUT_OF_RANGE, boxed);
    return get(value, n);
}

}  // namespace money

// ---- Registration --------------------------------------------------------------

template <>
void datatype::init_type<TYPE_MONEY>() {
    // Binds the handlers of this file to the money! action slots; the Math template provides add,
    // subtract, multiply, divide and remainder through do_math.
    register_type<TYPE_MONEY, "oo-oooo-o ooooo-ooooo---- --------------o------------ -----------">(
        own<slot::make>(money::make), own<slot::random>(money::random), own<slot::to>(money::to),
        own<slot::form>(money::form), own<slot::mold>(money::mold),
        own<slot::eval_path>(money::eval_path), own<slot::compare>(money::compare),
        own<slot::absolute>(money::absolute), own<slot::add>(money::Math::add),
        own<slot::divide>(money::Math::divide), own<slot::multiply>(money::Math::multiply),
        own<slot::negate>(money::negate), own<slot::remainder>(money::Math::remainder),
        own<slot::round>(money::round), own<slot::subtract>(money::Math::subtract),
        own<slot::even_q>(money::even_q), own<slot::odd_q>(money::odd_q),
        own<slot::pick>(money::pick));
}
