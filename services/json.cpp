// The JSON codec. The reader walks the text once, without recursion, and
// keeps the error position load-json reports: `mark` moves after each
// complete value, after each key's colon and after each line feed between
// tokens. The writer makes the text in a small C++ buffer that it hands to
// the output string whenever it fills, and refuses a value inside itself.
#include "services/json.h"

#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "datatypes/block.h"
#include "datatypes/datatype.h"
#include "datatypes/float.h"
#include "datatypes/map.h"
#include "datatypes/string.h"
#include "datatypes/word.h"
#include "model/actions.h"
#include "model/context.h"
#include "model/errors.h"
#include "model/stack.h"
#include "model/symbol.h"
#include "services/codec_text.h"
#include "services/lexer/lexer.h"

namespace json {

using codec_text::each_char;
using codec_text::put_utf8;

namespace {

int32_t hex_digit(uint32_t c) {
    return c >= '0' && c <= '9'   ? static_cast<int32_t>(c - '0')
           : c >= 'A' && c <= 'F' ? static_cast<int32_t>(c - 'A' + 10)
           : c >= 'a' && c <= 'f' ? static_cast<int32_t>(c - 'a' + 10)
                                  : -1;
}

// The value of four hexadecimal digits at element i of `at`, or -1.
template <class At>
int32_t hex4(At at, uint32_t i, uint32_t n) {
    if (i + 4 > n) return -1;
    int32_t v = 0;
    for (uint32_t k = 0; k < 4; ++k) {
        int32_t d = hex_digit(at(i + k));
        if (d < 0) return -1;
        v = v * 16 + d;
    }
    return v;
}

bool high_half(int32_t v) { return v >= 0xD800 && v <= 0xDBFF; }
bool low_half(int32_t v) { return v >= 0xDC00 && v <= 0xDFFF; }

// The character a backslash and a letter stand for (the quote, the
// backslash, the solidus, b f n r t), or -1.
int32_t escaped_char(uint32_t e) {
    switch (e) {
        case '"': case '\\': case '/': return static_cast<int32_t>(e);
        case 'b': return 0x08;
        case 'f': return 0x0C;
        case 'n': return 0x0A;
        case 'r': return 0x0D;
        case 't': return 0x09;
        default: return -1;
    }
}

// The code point of the \u escape whose digits begin at element i of `at`,
// with i moved past it, or -1 (i where it was) for no four hexadecimal
// digits. A pair of halves is one code point; a lone half stays itself.
template <class At>
int32_t code_point_escape(At at, uint32_t& i, uint32_t n) {
    int32_t v = hex4(at, i, n);
    if (v < 0) return -1;
    i += 4;
    int32_t low = high_half(v) && i + 1 < n && at(i) == '\\' && at(i + 1) == 'u' ? hex4(at, i + 2, n) : -1;
    if (low_half(low)) {
        i += 6;
        v = 0x10000 + ((v - 0xD800) << 10) + (low - 0xDC00);
    }
    return v;
}

}  // namespace

// ---- Unescaping ---------------------------------------------------------------------

void unescape(Cell* str) {
    string::clamp_head(str);
    uint32_t tail = series_of(str)->count();
    uint32_t src = str->head();
    // (the element at i, read as a byte in a one-byte text: nothing is
    // written before the rewriting loop, so the buffer stays where it is)
    SeriesBuffer* text = series_of(str);
    const uint8_t* bytes = text->unit() == 1 ? text->offset_addr() : nullptr;
    auto at = [str, bytes](uint32_t i) { return bytes ? uint32_t{bytes[i]} : string::rs_abs_at(str, i); };
    while (src < tail && at(src) != '\\') ++src;
    if (src == tail) return;
    // Every \u escape is checked before the first write, so that an error
    // names the text as it was given.
    for (uint32_t i = src; i < tail; ++i) {
        if (at(i) != '\\' || ++i >= tail || at(i) != 'u') continue;
        if (hex4(at, i + 1, tail) < 0) {
            Cell v = *str;
            fire(err::INVALID_DATA, &v);
        }
        i += 4;
    }
    uint32_t dst = src;
    SeriesBuffer* s = series_of(str);
    auto abs_at = [str](uint32_t i) { return string::rs_abs_at(str, i); };
    while (src < tail) {
        if (s->unit() == 1) {
            // a run without escapes in a one-byte text moves down as bytes
            uint8_t* b = s->offset_addr();
            uint32_t run = src;
            while (run < tail && b[run] != '\\') ++run;
            if (run > src) {
                std::memmove(b + dst, b + src, run - src);
                dst += run - src;
                src = run;
                continue;
            }
        }
        uint32_t c = abs_at(src++);
        if (c == '\\' && src < tail) {
            uint32_t e = abs_at(src++);
            if (e == 'u') {
                c = static_cast<uint32_t>(code_point_escape(abs_at, src, tail));  // checked above
            } else {
                int32_t v = escaped_char(e);
                c = v < 0 ? e : static_cast<uint32_t>(v);  // any other letter stays itself
            }
        }
        if (s->unit() == 1 && c <= 0xFF)
            s->offset_addr()[dst++] = static_cast<uint8_t>(c);  // below the reading point
        else
            s = string::overwrite_char(s, dst++, c);
    }
    string::truncate_to(s, dst);
}

// ---- Reading ------------------------------------------------------------------------

namespace {

// not-word-char of the key rule: a key holding one is a string.
bool word_break(uint32_t c) {
    static const char breaks[] = "/\\^,[](){}\"#%$@:; \t\r\n<>";
    return c < 128 && c != 0 && std::memchr(breaks, static_cast<int>(c), sizeof breaks - 1) != nullptr;
}

struct Reader : codec_text::Units {
    uint32_t at = 0;
    uint32_t mark = 0, line = 1, last_lf = 0;  // where load-json says it stopped
    std::u32string text;                   // a string's text, escapes decoded
    std::string number_text;
    // each key's word (its symbol), or 0 when the key stays a string
    std::unordered_map<std::u32string, uint32_t> key_words;

    using Units::Units;
    uint32_t peek() const { return at < n ? ch(at) : 0xFFFFFFFF; }

    void ws() {
        while (at < n) {
            uint32_t c = ch(at);
            if (c == '\n') {
                ++at;
                ++line;
                last_lf = mark = at;
            } else if (c == ' ' || c == '\t' || c == '\r') {
                ++at;
            } else {
                break;
            }
        }
    }

    bool literal(const char* word) {
        uint32_t len = static_cast<uint32_t>(std::strlen(word));
        if (n - at < len) return false;
        for (uint32_t i = 0; i < len; ++i)
            if (ch(at + i) != static_cast<uint8_t>(word[i])) return false;
        at += len;
        return true;
    }

    // A string (at its opening quote) into `text`, escapes decoded; false,
    // with `at` where it was, when it does not close or holds a control
    // character or a bad escape.
    bool string_text() {
        uint32_t i = at + 1;
        text.clear();
        auto cp = [this](uint32_t k) { return ch(k); };
        while (i < n) {
            uint32_t c = ch(i++);
            if (c == '"') {
                at = i;
                return true;
            }
            if (c < 0x20) return false;
            if (c != '\\') {
                text += char32_t(c);
                continue;
            }
            if (i >= n) return false;
            uint32_t e = ch(i++);
            int32_t v = e == 'u' ? code_point_escape(cp, i, n) : escaped_char(e);
            if (v < 0) return false;
            text += char32_t(v);
        }
        return false;
    }

    static bool digit(uint32_t c) { return c >= '0' && c <= '9'; }
    uint32_t digits(uint32_t i) const {
        while (i < n && digit(ch(i))) ++i;
        return i;
    }

    // The longest number at `at` (a minus, an integer part without leading
    // zeros, a fraction, an exponent, each part whole or not at all).
    bool number(Cell& out) {
        uint32_t i = at;
        if (i < n && ch(i) == '-') ++i;
        if (i >= n || !digit(ch(i))) return false;
        i = ch(i) == '0' ? i + 1 : digits(i);
        bool plain = true;
        if (i + 1 < n && ch(i) == '.' && digit(ch(i + 1))) i = digits(i + 1), plain = false;
        if (i < n && (ch(i) == 'e' || ch(i) == 'E')) {
            uint32_t e = i + 1;
            if (e < n && (ch(e) == '+' || ch(e) == '-')) ++e;
            if (e < n && digit(ch(e))) i = digits(e), plain = false;
        }
        number_text.clear();
        for (uint32_t k = at; k < i; ++k) number_text += static_cast<char>(ch(k));
        at = i;
        if (plain && number_text.size() <= 11) {
            int64_t v = std::strtoll(number_text.c_str(), nullptr, 10);
            if (v >= INT32_MIN && v <= INT32_MAX) {
                out = int_cell(static_cast<int32_t>(v));
                return true;
            }
        }
        if (number_text.size() > 312) shorten_number();
        Cell* slot = stack::push_slot();
        uint32_t consumed = 0;
        lexer::scan(slot, reinterpret_cast<const uint8_t*>(number_text.data()),
                    static_cast<uint32_t>(number_text.size()), true, false, false, &consumed);
        out = *slot;
        stack::pop(1);
        return true;
    }

    // A number longer than the lexer reads: its significant digits, cut to
    // 299 and a last 1 that keeps the rounding when more followed, with the
    // power of ten moved into the exponent.
    void shorten_number() {
        const std::string& s = number_text;
        bool neg = s[0] == '-';
        size_t i = neg ? 1 : 0;
        std::string significant;
        int64_t point = 0;  // digits before the decimal point
        for (; i < s.size() && digit(static_cast<uint8_t>(s[i])); ++i) significant += s[i], ++point;
        if (i < s.size() && s[i] == '.')
            for (++i; i < s.size() && digit(static_cast<uint8_t>(s[i])); ++i) significant += s[i];
        int64_t exp = 0;
        if (i < s.size()) {  // e or E, a sign, digits
            bool minus = s[++i] == '-';
            if (s[i] == '+' || s[i] == '-') ++i;
            while (i < s.size() && s[i] == '0') ++i;
            // an exponent beyond any float's range only needs its sign
            exp = s.size() - i > 6 ? 999999 : (i < s.size() ? std::stoll(s.substr(i)) : 0);
            if (minus) exp = -exp;
        }
        size_t lead = significant.find_first_not_of('0');
        if (lead == std::string::npos) {
            number_text = neg ? "-0.0" : "0.0";
            return;
        }
        point -= static_cast<int64_t>(lead);
        significant.erase(0, lead);
        significant.erase(significant.find_last_not_of('0') + 1);
        if (significant.size() > 300) significant.resize(299), significant += '1';
        exp = std::max<int64_t>(-999, std::min<int64_t>(999, exp + point));
        number_text = (neg ? "-0." : "0.") + significant + "e" + std::to_string(exp);
    }

    // A key's value: a word when the whole text reads back as that word (a
    // first character that may begin a word, none that ends one), else the
    // string. Decided once per text.
    Cell key_of() {
        auto found = key_words.find(text);
        uint32_t sym = 0;
        if (found != key_words.end()) {
            sym = found->second;
        } else {
            std::string utf8;
            bool maybe = !text.empty() && !digit(text[0]) && text[0] != '\'';
            for (char32_t c : text) {
                if (word_break(c) || unicode::surrogate_q(c)) maybe = false;
                put_utf8(utf8, c);
            }
            if (maybe) {
                uint32_t consumed = 0;
                int32_t type = lexer::scan(stack::push_slot(), reinterpret_cast<const uint8_t*>(utf8.data()),
                                           static_cast<uint32_t>(utf8.size()), true, true, false, &consumed);
                stack::pop(1);
                if (type == TYPE_WORD && consumed == utf8.size())
                    sym = symbol::make_utf8(reinterpret_cast<const uint8_t*>(utf8.data()),
                                            static_cast<uint32_t>(utf8.size()));
            }
            key_words.emplace(text, sym);
        }
        if (!sym) return codec_text::string_of(text);
        Cell w;
        word::make_at(sym, &w);
        return w;
    }

    // The failure message, from `mark`.
    Cell failure(const char* why) {
        std::string message = "Invalid JSON string. ";
        message += why;
        message += "Line: " + std::to_string(line) + " Index: " + std::to_string(head + mark + 1) +
                   " Column: " + std::to_string(mark - last_lf) + " Near: ";
        if (mark >= n) {
            message += "<end of input>";
        } else {
            std::u32string near;
            for (uint32_t i = mark; i < n && i < mark + 40; ++i) near += char32_t(ch(i));
            Cell* s = codec_text::string_at(stack::push_slot(), near);
            Cell* molded = string::rs_make_at(stack::push_slot(), 48);
            actions::mold(s, molded, false, false, false, nullptr, INT32_MAX, 0);
            each_char(molded, [&](uint32_t c) { put_utf8(message, c); });
            stack::pop(2);
        }
        return codec_text::string_of(message);
    }

    // The whole text as one value, in a block on the stack's top, or the
    // failure message. Each open array or object is a block on the value
    // stack (with the flag `objects` saying which), filled as it is read.
    Cell read() {
        uint32_t base = stack::index_of(stack::top_cell());
        std::vector<bool> objects;
        Cell* out = block::make_at(stack::push_slot(), 1);
        auto top = [&] { return stack::top_cell(); };
        auto fail = [&](const char* why = "") {
            Cell m = failure(why);
            stack::pop(stack::index_of(stack::top_cell()) - base);
            return m;
        };
        ws();
        for (;;) {
            // a value
            uint32_t c = peek();
            Cell v{};
            if (c == '{' || c == '[') {
                if (objects.size() >= MAX_DEPTH) {
                    mark = at;
                    return fail(("Nested deeper than " + std::to_string(MAX_DEPTH) + " levels. ").c_str());
                }
                ++at;
                objects.push_back(c == '{');
                block::make_at(stack::push_slot(), 8);
                ws();
                if (c == '{' && peek() != '}') {
                    if (!key()) return fail();
                    continue;
                }
                if (peek() == (c == '{' ? uint32_t('}') : uint32_t(']'))) {
                    ++at;
                    v = close(objects);
                } else {
                    continue;  // the first element
                }
            } else if (c == '"') {
                if (!string_text()) return fail();
                v = codec_text::string_of(text);
            } else if (literal("true")) {
                v = logic_cell(true);
            } else if (literal("false")) {
                v = logic_cell(false);
            } else if (literal("null")) {
                v = none_cell();
            } else if (!number(v)) {
                return fail();
            }
            // after a value: a separator, the close of its array or object
            // (a value itself), or the end of the text
            for (;;) {
                block::rs_append(objects.empty() ? out : top(), &v);
                mark = at;
                ws();
                if (objects.empty()) {
                    if (at != n) return fail();
                    Cell r = *out;
                    stack::pop(stack::index_of(stack::top_cell()) - base);
                    return r;
                }
                bool object = objects.back();
                uint32_t d = peek();
                if (d == ',') {
                    ++at;
                    ws();
                    if (object && !key()) return fail();
                    break;
                }
                if (d != (object ? uint32_t('}') : uint32_t(']'))) return fail();
                ++at;
                v = close(objects);
            }
        }
    }

    // A key, its colon and the whitespace after it (at its opening quote).
    bool key() {
        if (peek() != '"' || !string_text()) return false;
        Cell k = key_of();
        block::rs_append(stack::top_cell(), &k);
        ws();
        if (peek() != ':') return false;
        mark = ++at;
        ws();
        return true;
    }

    // The array or object on the stack's top, closed: popped, an object made
    // a map.
    Cell close(std::vector<bool>& objects) {
        Cell* blk = stack::top_cell();
        if (objects.back()) {
            Cell backing = *blk;
            map::make_at(blk, &backing, 0);
        }
        objects.pop_back();
        Cell v = *blk;
        stack::pop(1);
        return v;
    }
};

}  // namespace

Cell read(const Cell* str) { return Reader(str).read(); }

// ---- Writing ------------------------------------------------------------------------

namespace {

// The text of a value as form (or mold) writes it, as UTF-8.
void value_text_into(std::string& t, const Cell* value, bool mold) {
    Cell v = *value;
    Cell* scratch = string::rs_make_at(stack::push_slot(), 32);
    if (mold) actions::mold(&v, scratch, false, false, false, nullptr, INT32_MAX, 0);
    else string::form_value(&v, scratch);
    Cell text = *scratch;
    each_char(&text, [&](uint32_t c) { put_utf8(t, c); });
    stack::pop(1);
}

// The JSON string of a text, in double quotes: the quote, the backslash and
// the control characters escaped (b f n r t by letter, others as u and four
// upper-case hexadecimal digits), and under `ascii` every character above
// 127 as such an escape (a surrogate pair above U+FFFF).
void string_into(std::string& t, const Cell* str, bool ascii) {
    t += '"';
    auto u4 = [&t](uint32_t v) {
        t += "\\u";
        t += string::byte_to_hex(v >> 8);
        t += string::byte_to_hex(v & 0xFF);
    };
    Cell text = *str;
    string::clamp_head(&text);
    each_char(&text, [&](uint32_t c) {
        // A surrogate (a byte of a file name that was no UTF-8) is escaped:
        // UTF-8 cannot carry it.
        if (c >= 0x20 && c != '"' && c != '\\' && (!ascii || c < 0x80) && !unicode::surrogate_q(c))
            return put_utf8(t, c);
        switch (c) {
            case '"': t += "\\\""; return;
            case '\\': t += "\\\\"; return;
            case 0x08: t += "\\b"; return;
            case 0x0C: t += "\\f"; return;
            case 0x0A: t += "\\n"; return;
            case 0x0D: t += "\\r"; return;
            case 0x09: t += "\\t"; return;
            default: break;
        }
        if (c <= 0xFFFF) return u4(c);
        u4(((c - 0x10000) >> 10) + 0xD800);
        u4(((c - 0x10000) & 1023) + 0xDC00);
    });
    t += '"';
}

// The JSON text of a value made from UTF-8 text (a key or a molded value).
void text_string_into(std::string& t, const std::string& text, bool ascii) {
    Cell* s = string::load(reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()), 0);
    string_into(t, s, ascii);
    stack::pop(1);
}

// The JSON number of a float! or percent!: the float's molded text, null
// for the infinities and NaN, which no JSON number stands for.
void number_into(std::string& t, const Cell* value) {
    Cell f{};
    float_::make_at(&f, value->float_value());
    size_t at = t.size();
    value_text_into(t, &f, true);
    if (t.find('#', at) != std::string::npos) {
        t.resize(at);
        t += "null";
    }
}

bool scalar_into(std::string& t, const Cell& v, bool ascii) {
    switch (v.type()) {
        case TYPE_NONE: t += "null"; return true;
        case TYPE_LOGIC: t += v.data1 ? "true" : "false"; return true;
        case TYPE_INTEGER: t += std::to_string(v.int_value()); return true;
        case TYPE_FLOAT:
        case TYPE_PERCENT: number_into(t, &v); return true;
        case TYPE_STRING: string_into(t, &v, ascii); return true;
        default: return false;
    }
}

// The text is made here and handed to the output string in pieces of this
// size, so that a large text is held once, in the string.
constexpr size_t FLUSH_AT = 1 << 16;

struct Writer {
    Cell* out;
    std::string t;
    std::string indent;  // one level of /pretty, as UTF-8
    bool pretty;
    bool ascii;
    uint32_t level = 0;
    std::unordered_map<uint32_t, std::string> word_keys;  // a word key's text, by symbol
    // The arrays and objects being written (their nodes, which stay where
    // they are: each is held in a frame of this walk, which pins it).
    std::unordered_set<Node> open;

    void flush() {
        string::append_utf8(out, t.data(), static_cast<uint32_t>(t.size()));
        t.clear();
    }

    void line_break() {
        t += '\n';
        for (uint32_t i = 0; i < level; ++i) {
            t += indent;
            if (t.size() >= FLUSH_AT) flush();
        }
    }

    // A value inside itself cannot be written: the walk would not end.
    void enter(Node node) {
        if (!open.insert(node).second) fire(err::NO_CYCLE);
    }

    // The cells of an any-block! from its index, each as a value of an array.
    void array(const Cell& blk) {
        uint32_t n = block::rs_length_q(&blk);
        if (n == 0) {
            t += "[]";
            return;
        }
        enter(blk.node());
        t += '[';
        if (pretty) ++level, line_break();
        for (uint32_t i = 0; i < n && i < block::rs_length_q(&blk); ++i) {
            if (i > 0) {
                t += ',';
                if (pretty) line_break();
            }
            value(block::rs_head(&blk)[i]);  // (read again: writing may move it)
        }
        if (pretty) --level, line_break();
        t += ']';
        open.erase(blk.node());
    }

    void key(const Cell& k) {
        // (a map keeps its word keys as set-words: their text is the word's)
        if (k.type() == TYPE_WORD || k.type() == TYPE_SET_WORD) {
            auto found = word_keys.find(k.symbol());
            if (found == word_keys.end()) {
                std::string text, name;
                Cell w = k;
                w.header = (w.header & ~0xFFu) | TYPE_WORD;
                value_text_into(name, &w, false);
                text_string_into(text, name, ascii);
                found = word_keys.emplace(k.symbol(), std::move(text)).first;
            }
            t += found->second;
        } else if (k.type() == TYPE_STRING) {
            string_into(t, &k, ascii);
        } else {
            std::string name;
            value_text_into(name, &k, !in(ANY_WORD, k.type()));
            text_string_into(t, name, ascii);
        }
        t += pretty ? ": " : ":";
    }

    // A map's live pairs or an object's fields, in order.
    template <class Pairs>
    void object(Node node, uint32_t count, Pairs pair) {
        bool first = true;
        for (uint32_t i = 0; i < count; ++i) {
            Cell k, v;
            if (!pair(i, k, v)) continue;
            if (first) {
                enter(node);
                t += '{';
                if (pretty) ++level, line_break();
                first = false;
            } else {
                t += ',';
                if (pretty) line_break();
            }
            key(k);
            value(v);
        }
        if (first) {
            t += "{}";
            return;
        }
        if (pretty) --level, line_break();
        t += '}';
        open.erase(node);
    }

    void value(const Cell v) {  // (a copy: the cell may lie in a buffer that writing moves)
        if (t.size() >= FLUSH_AT) flush();
        if (scalar_into(t, v, ascii)) return;
        stack::check_depth();
        uint32_t type = v.type();
        if (type == TYPE_MAP) {
            Cell blk{TYPE_BLOCK, 0, v.node(), 0};
            object(v.node(), block::rs_length_q(&blk) / 2, [&](uint32_t i, Cell& k, Cell& val) {
                if (2 * i + 1 >= block::rs_length_q(&blk)) return false;
                const Cell* pair = block::rs_head(&blk) + 2 * i;
                if (pair[1].header == 0) return false;  // a removed pair
                k = pair[0];
                val = pair[1];
                return true;
            });
        } else if (type == TYPE_OBJECT) {
            Node ctx = v.ctx();
            object(ctx, context::word_count(ctx), [&](uint32_t i, Cell& k, Cell& val) {
                if (i >= context::word_count(ctx)) return false;
                k = context::word_bound(ctx, i);
                val = *context::value_at(ctx, i);
                return true;
            });
        } else if (in(ANY_BLOCK, type)) {
            if (type == TYPE_BLOCK || type == TYPE_PAREN || in(ANY_PATH, type)) {
                Cell blk = v;
                array(blk);
            } else {
                // (a hash! and the like: their values as a block, as `to block!`
                // gives them; a copy, so the original's node marks the cycle)
                enter(v.node());
                Cell* dt = stack::push_slot();
                datatype::make_at(dt, TYPE_BLOCK);
                Cell conv = *actions::to(dt, stack::push(&v));
                stack::pop(static_cast<uint32_t>(stack::top_cell() - dt) + 1);
                stack::push(&conv);  // kept while it is written
                array(conv);
                stack::pop(1);
                open.erase(v.node());
            }
        } else {
            std::string text;
            value_text_into(text, &v, !in(ANY_STRING, type));
            text_string_into(t, text, ascii);
        }
    }
};

}  // namespace

void write(Cell* out, const Cell* value, const Cell* indent, bool ascii) {
    Writer w{out, {}, {}, indent != nullptr, ascii, 0, {}, {}};
    if (indent) value_text_into(w.indent, indent, false);
    w.value(*value);
    w.flush();
}

void write_string(Cell* out, const Cell* text, bool ascii) {
    std::string t;
    string_into(t, text, ascii);
    string::append_utf8(out, t.data(), static_cast<uint32_t>(t.size()));
}

bool write_scalar(Cell* out, const Cell* value, bool ascii) {
    std::string t;
    if (!scalar_into(t, *value, ascii)) return false;
    string::append_utf8(out, t.data(), static_cast<uint32_t>(t.size()));
    return true;
}

}  // namespace json
