// The CSV codec. The reader takes the text in one pass with the rules of
// load-csv: a field is quoted (two quote characters inside stand for one)
// or plain (up to a line end or a character of the delimiter); fields are
// joined by the delimiter; a line ends with CR LF, LF or CR; line ends at
// the end of the text close it. A run of line ends is looked at once, so
// that blank lines cost no second look. The writers form each field and
// hand their text to the output as they go.
#include "services/csv.h"

#include <cstring>
#include <string>
#include <vector>

#include "datatypes/block.h"
#include "datatypes/map.h"
#include "datatypes/string.h"
#include "model/context.h"
#include "model/cycles.h"
#include "model/errors.h"
#include "model/stack.h"
#include "services/codec_text.h"

namespace csv {

using codec_text::each_char;
using codec_text::put_utf8;

// ---- Reading ------------------------------------------------------------------------

namespace {

// The characters /trim drops around a field.
bool space(uint32_t c) {
    return (c >= 1 && c <= 32) || c == 133 || c == 160 || c == 5760 || c == 6158 || (c >= 8192 && c <= 8202) ||
           c == 8232 || c == 8233 || c == 8239 || c == 8287 || c == 12288;
}

// The characters of a delimiter (a char! or a string!).
std::u32string delimiter_text(const Cell* delimiter) {
    if (delimiter->type() == TYPE_CHAR) return std::u32string(1, char32_t(delimiter->data2));
    std::u32string text;
    each_char(delimiter, [&](uint32_t c) { text += char32_t(c); });
    return text;
}

// "A" -> "B", "Z" -> "AA", "AZ" -> "BA": the column name after a name (its
// last character moved on, a Z carried as in spreadsheet columns).
std::u32string next_column_name(std::u32string name) {
    for (size_t i = name.size(); i-- > 0;) {
        if (name[i] != U'Z') {
            ++name[i];
            return name;
        }
        name[i] = U'A';
    }
    return U"A" + name;
}

struct Field {
    uint32_t from, to;  // the text (inside the quote characters of a quoted field)
    uint32_t end;       // where the field ends in the text
    bool quoted;
};

struct Reader : codec_text::Units {
    std::u32string delimiter;
    uint32_t quote = '"';
    bool trim = false;
    std::vector<Field> fields;  // the fields of the line being read
    std::u32string text;        // a field's text
    uint32_t run_from = 1, run_to = 0;  // a run of line ends already looked at

    using Units::Units;
    bool line_end_char(uint32_t c) const { return c == '\n' || c == '\r'; }
    bool delimiter_char(uint32_t c) const { return delimiter.find(char32_t(c)) != std::u32string::npos; }

    bool delimiter_at(uint32_t i) const {
        if (n - i < delimiter.size()) return false;
        for (size_t k = 0; k < delimiter.size(); ++k)
            if (ch(i + static_cast<uint32_t>(k)) != delimiter[k]) return false;
        return true;
    }
    // The length of the line end at i (CR LF, LF or CR), 0 for none.
    uint32_t line_end_at(uint32_t i) const {
        if (i >= n) return 0;
        if (ch(i) == '\r') return i + 1 < n && ch(i + 1) == '\n' ? 2 : 1;
        return ch(i) == '\n' ? 1 : 0;
    }
    // Whether only line ends follow i.
    bool closing(uint32_t i) {
        if (i < run_from || i > run_to) {
            run_from = i;
            run_to = i;
            while (run_to < n && line_end_char(ch(run_to))) ++run_to;
        }
        return run_to == n;
    }

    // A quoted field when its closing quote is there, else a plain one.
    Field field(uint32_t at) const {
        if (at < n && ch(at) == quote) {
            uint32_t i = at + 1;
            for (;;) {
                if (i < n && ch(i) != quote) ++i;
                else if (i + 1 < n && ch(i) == quote && ch(i + 1) == quote) i += 2;
                else break;
            }
            if (i < n) return Field{at + 1, i, i + 1, true};
        }
        uint32_t i = at;
        while (i < n && !line_end_char(ch(i)) && !delimiter_char(ch(i))) ++i;
        return Field{at, i, i, false};
    }

    // The fields of the line at `at`; answers where they end.
    uint32_t line(uint32_t at) {
        fields.clear();
        for (;;) {
            Field f = field(at);
            fields.push_back(f);
            if (!delimiter_at(f.end)) return f.end;
            at = f.end + static_cast<uint32_t>(delimiter.size());
        }
    }

    // A field's text: quote pairs made one, and under /trim the spaces
    // around it dropped, then a quote character at each end.
    const std::u32string& text_of(const Field& f) {
        text.clear();
        for (uint32_t i = f.from; i < f.to; ++i) {
            uint32_t c = ch(i);
            text += char32_t(c);
            if (f.quoted && c == quote) ++i;
        }
        if (trim) {
            size_t a = 0, b = text.size();
            while (a < b && space(text[a])) ++a;
            while (b > a && space(text[b - 1])) --b;
            if (b - a >= 2 && text[a] == quote && text[b - 1] == quote) ++a, --b;
            text = text.substr(a, b - a);
        }
        return text;
    }
    Cell value_of(const Field& f) { return codec_text::string_of(text_of(f)); }
};

Cell message(const std::string& text) { return codec_text::string_of(text); }

}  // namespace

Cell read(const Cell* data, const Cell* delimiter, uint32_t quote, bool header, bool trim, int32_t shape) {
    Reader r(data);
    r.quote = quote;
    r.trim = trim;
    r.delimiter = delimiter_text(delimiter);
    if (r.delimiter.empty()) {
        Cell d = *delimiter;
        fire(err::INVALID_ARG, &d);
    }

    uint32_t at = 0;
    std::vector<std::u32string> names;
    if (header) {
        at = r.line(0);
        uint32_t end = r.line_end_at(at);
        if (end == 0 || at + end >= r.n) return none_cell();
        at += end;
        for (const Field& f : r.fields) names.push_back(r.text_of(f));
    } else {
        names.push_back(U"A");
    }

    uint32_t base = stack::index_of(stack::top_cell());
    auto done = [base](Cell v) {
        stack::pop(stack::index_of(stack::top_cell()) - base);
        return v;
    };
    Cell* out = block::make_at(stack::push_slot(), 16);
    size_t longest = 0;
    for (uint32_t count = 0;; ++count) {
        if (r.closing(at)) break;
        at = r.line(at);
        uint32_t end = r.line_end_at(at);
        if (end == 0 && at < r.n)
            return done(message(std::string("Invalid CSV data: ") +
                                (r.fields.back().quoted ? "text after a closing quote"
                                                        : "a character of the delimiter inside a field") +
                                " in record " + std::to_string(count + 1)));
        at += end;
        size_t width = r.fields.size();
        if (count == 0) longest = width;
        if (width != longest) return done(message("Data are not aligned"));
        if (shape == 1) {
            for (const Field& f : r.fields) {
                Cell v = r.value_of(f);
                block::rs_append(out, &v);
            }
            continue;
        }
        if (shape == 2) {
            while (longest > names.size()) names.push_back(next_column_name(names.back()));
            Cell* pairs = block::make_at(stack::push_slot(), static_cast<uint32_t>(2 * names.size()));
            for (size_t c = 0; c < names.size(); ++c) {
                Cell name = codec_text::string_of(names[c]);
                block::rs_append(pairs, &name);
                Cell v = c < width ? r.value_of(r.fields[c]) : none_cell();
                block::rs_append(pairs, &v);
            }
            Cell backing = *pairs;
            map::make_at(pairs, &backing, 0);
        } else {
            Cell* fields = block::make_at(stack::push_slot(), static_cast<uint32_t>(width));
            for (const Field& f : r.fields) {
                Cell v = r.value_of(f);
                block::rs_append(fields, &v);
            }
        }
        block::rs_append(out, stack::top_cell());
        stack::pop(1);
    }
    if (shape != 3) return done(*out);

    // a column per name: the field at its place in every line
    if (longest > names.size()) {
        names.assign(1, U"A");
        while (names.size() < longest) names.push_back(next_column_name(names.back()));
    }
    uint32_t lines = block::rs_length_q(out);
    Cell* columns = block::make_at(stack::push_slot(), static_cast<uint32_t>(2 * names.size()));
    for (size_t c = 0; c < names.size(); ++c) {
        Cell name = codec_text::string_of(names[c]);
        block::rs_append(columns, &name);
        Cell* column = block::make_at(stack::push_slot(), lines);
        for (uint32_t i = 0; i < lines; ++i) {
            Cell line = block::rs_head(out)[i];
            Cell v = c < block::rs_length_q(&line) ? block::rs_head(&line)[c] : none_cell();
            block::rs_append(column, &v);
        }
        block::rs_append(columns, column);
        stack::pop(1);
    }
    Cell backing = *columns;
    map::make_at(columns, &backing, 0);
    return done(*columns);
}

// ---- Writing ------------------------------------------------------------------------

namespace {

// Raises no-cycle when the value holds itself: forming it would write an
// ellipsis in its place, which no reader of the text could tell apart.
void refuse_cycle(const Cell& v) {
    uint32_t type = v.type();
    if (!in(ANY_BLOCK, type) && type != TYPE_MAP && type != TYPE_OBJECT) return;
    stack::check_depth();
    cycles::enter(cycles::node_of(&v));
    if (type == TYPE_OBJECT) {
        Node ctx = v.ctx();
        for (uint32_t i = 0; i < context::word_count(ctx); ++i) refuse_cycle(*context::value_at(ctx, i));
    } else {
        Cell blk{TYPE_BLOCK, 0, v.node(), type == TYPE_MAP ? 0 : v.head()};
        for (uint32_t i = 0; i < block::rs_length_q(&blk); ++i) refuse_cycle(block::rs_head(&blk)[i]);
    }
    cycles::pop();
}

// The text is made here and handed to the output string in pieces of this
// size.
constexpr size_t FLUSH_AT = 1 << 16;

// The fields of lines as to-csv writes them.
struct Writer {
    Cell* out;
    std::string t;
    uint32_t quote;
    std::u32string delim;
    std::string delim_text;
    std::u32string field;
    Cell* scratch;

    Writer(Cell* output, const Cell* delimiter, uint32_t quote_char)
        : out(output), quote(quote_char), delim(delimiter_text(delimiter)) {
        for (char32_t c : delim) put_utf8(delim_text, c);
        scratch = string::rs_make_at(stack::push_slot(), 64);
    }
    // The text handed over and the scratch string dropped. (Not a
    // destructor: an error unwinding through here has cut the stack back.)
    void finish() {
        flush();
        stack::pop(1);
    }

    void flush() {
        string::append_utf8(out, t.data(), static_cast<uint32_t>(t.size()));
        t.clear();
    }

    bool quotable(uint32_t c) const {
        return c == ' ' || c == '\n' || c == '\r' || c == quote || delim.find(char32_t(c)) != std::u32string::npos;
    }

    void field_of(const Cell& v) {
        if (v.header == 0) return;  // an empty field
        Cell text = v;
        if (v.type() != TYPE_STRING) {
            refuse_cycle(v);
            string::truncate_to(memory::buffer(scratch->node()), 0);
            scratch->data1 = 0;
            Cell copy = v;
            string::form_value(&copy, scratch);
            text = *scratch;
        }
        string::clamp_head(&text);
        field.clear();
        bool wrap = false, quotes = false;
        each_char(&text, [&](uint32_t c) {
            field += char32_t(c);
            if (quotable(c)) wrap = true;
            if (c == quote) quotes = true;
        });
        if (wrap) put_utf8(t, quote);
        for (char32_t c : field) {
            put_utf8(t, c);
            if (quotes && c == quote) put_utf8(t, quote);
        }
        if (wrap) put_utf8(t, quote);
    }

    // One line of `count` fields, `at(i)` giving each (read when needed:
    // forming may allocate and move what holds them).
    template <class At>
    void line(uint32_t count, At at) {
        size_t start = t.size();
        for (uint32_t i = 0; i < count; ++i) {
            if (i > 0) t += delim_text;
            field_of(at(i));
        }
        // a line of one empty field would read back as a blank line
        if (count == 1 && t.size() == start) {
            put_utf8(t, quote);
            put_utf8(t, quote);
        }
        t += '\n';
        if (t.size() >= FLUSH_AT) flush();
    }
};

// Whether two map keys are one column: the same datatype (a map's word keys
// are set-words, the columns' words), the same spelling for words, the same
// characters for strings. -1 for keys of other datatypes (left to the
// library's own code).
int same_key(const Cell& a, const Cell& b) {
    auto word = [](uint32_t t) { return t == TYPE_WORD || t == TYPE_SET_WORD; };
    if (word(a.type()) && word(b.type())) return a.symbol() == b.symbol();
    if (a.type() == TYPE_STRING && b.type() == TYPE_STRING) {
        Cell x = a, y = b;
        string::clamp_head(&x);
        string::clamp_head(&y);
        uint32_t n = string::rs_length_q(&x);
        if (n != string::rs_length_q(&y)) return 0;
        SeriesBuffer *bx = memory::buffer(x.node()), *by = memory::buffer(y.node());
        if (bx->unit() == by->unit())
            return std::memcmp(bx->offset_addr() + size_t{x.head()} * bx->unit(),
                               by->offset_addr() + size_t{y.head()} * by->unit(), size_t{n} * bx->unit()) == 0;
        for (uint32_t i = 0; i < n; ++i)
            if (string::rs_abs_at(&x, x.head() + i) != string::rs_abs_at(&y, y.head() + i)) return 0;
        return 1;
    }
    if (word(a.type()) || word(b.type()) || a.type() == TYPE_STRING || b.type() == TYPE_STRING) return 0;
    return -1;
}

// f on each live pair of a map from the `from`th on, round to the first,
// until it answers false (a record's keys are mostly in the columns' order).
template <class F>
bool live_pairs(const Cell& map, F f, uint32_t from = 0) {
    Cell blk{TYPE_BLOCK, 0, map.node(), 0};
    uint32_t count = block::rs_length_q(&blk) / 2;
    for (uint32_t k = 0; k < count; ++k) {
        uint32_t i = (from + k) % count;
        const Cell* pair = block::rs_head(&blk) + 2 * i;
        if (pair[1].header != 0 && !f(pair[0], pair[1])) return false;
    }
    return true;
}

}  // namespace

void write_line(Cell* line, const Cell* data, const Cell* delimiter, uint32_t quote) {
    Cell blk = *data;
    Writer w(line, delimiter, quote);
    w.line(block::rs_length_q(&blk), [&](uint32_t i) {
        return i < block::rs_length_q(&blk) ? block::rs_head(&blk)[i] : Cell{};
    });
    w.finish();
}

bool write_maps(Cell* out, const Cell* data, const Cell* delimiter, uint32_t quote) {
    Cell records = *data;
    uint32_t n = block::rs_length_q(&records);
    // the columns, in a block of their own on the stack
    Cell* columns = block::make_at(stack::push_slot(), 16);
    for (uint32_t r = 0; r < n; ++r) {
        Cell record = block::rs_head(&records)[r];
        bool ok = record.type() == TYPE_MAP && live_pairs(record, [&](const Cell& key, const Cell&) {
            uint32_t c = block::rs_length_q(columns);
            for (uint32_t i = 0; i < c; ++i) {
                int same = same_key(block::rs_head(columns)[i], key);
                if (same < 0) return false;
                if (same) return true;
            }
            Cell k = key;
            if (k.type() == TYPE_SET_WORD) k.header = (k.header & ~0xFFu) | TYPE_WORD;
            else if (k.type() != TYPE_STRING) return false;
            block::rs_append(columns, &k);
            return true;
        });
        if (!ok) {
            stack::pop(1);
            return false;
        }
    }
    {
        Writer w(out, delimiter, quote);
        uint32_t c = block::rs_length_q(columns);
        w.line(c, [&](uint32_t i) { return block::rs_head(columns)[i]; });
        for (uint32_t r = 0; r < n; ++r) {
            Cell record = block::rs_head(&records)[r];
            w.line(c, [&](uint32_t i) {
                Cell column = block::rs_head(columns)[i], found{};  // header 0: an empty field
                live_pairs(record, [&](const Cell& key, const Cell& value) {
                    if (same_key(column, key) != 1) return true;
                    if (truthy(value)) found = value;
                    return false;
                }, i);
                return found;
            });
        }
        w.finish();
    }
    stack::pop(1);
    return true;
}

}  // namespace csv
