// The string family: url! (percent-encoding checked against python3's
// urllib.parse, mold, path evaluation, building from a block, reads),
// file! (mold, local path conversion), tag!, email! and ref!.
#include <unistd.h>

#include <climits>

#include "booted.h"
#include "datatypes/file.h"
#include "datatypes/url.h"
#include "python_peer.h"
#include "services/lexer/lexer.h"
#include "runtime/unicode.h"

namespace {

using booted::integer;

class Family : public booted::Runtime {
protected:
    // Allocates a string series with room for 16 in a new stack slot, appends the UTF-8 bytes,
    // then overwrites the header, so one builder makes url!, file!, tag!, email! and ref! values;
    // the returned cell is a copy whose series stays held by the slot.
    Cell str(const std::string& utf8, uint32_t type = TYPE_STRING) {
        Cell* s = string::rs_make_at(stack::push_slot(), 16);
        string::append_utf8(s, utf8.data(), static_cast<uint32_t>(utf8.size()));
        // The type is set only after the append, so the append runs on a plain string.
        s->header = type;
        return *s;
    }
    // Walks the code points from head() for rs_length_q of them, encoding each one into at most
    // four UTF-8 bytes; the cell is copied because the string calls take a non-const pointer.
    static std::string u8(const Cell& c) {
        Cell v = c;
        std::string out;
        uint32_t n = string::rs_length_q(&v);
        uint8_t buf[4];
        for (uint32_t i = 0; i < n; ++i) {
            uint32_t k = unicode::encode_utf8_char(string::rs_abs_at(&v, v.head() + i), buf);
            out.append(reinterpret_cast<char*>(buf), k);
        }
        return out;
    }
    // Fresh empty string in its own stack slot, used as the output target of mold, form and the
    // percent codecs.
    Cell* buffer() { return string::rs_make_at(stack::push_slot(), 16); }
    std::string mold(const Cell& v) {
        Cell value = v;
        Cell* buf = buffer();
        // The limit INT32_MAX keeps long results from being cut short.
        actions::mold(&value, buf, false, false, false, nullptr, INT32_MAX, 0);
        return u8(*buf);
    }
    std::string form(const Cell& v) {
        Cell value = v;
        Cell* buf = buffer();
        actions::form(&value, buf, nullptr, INT32_MAX);
        return u8(*buf);
    }
    // The mode decides which characters stay literal: as the first two checks show,
    // MODE_UNRESERVED escapes '/' while MODE_URL keeps it.
    std::string encode(const std::string& text, int32_t mode) {
        Cell s = str(text);
        Cell* out = buffer();
        url::percent_encode(&s, out, mode);
        return u8(*out);
    }
    std::string decode(const std::string& text) {
        Cell s = str(text);
        Cell* out = buffer();
        url::percent_decode(&s, out);
        return u8(*out);
    }
};

// ---- url! ----------------------------------------------------------------------------------

TEST_F(Family, PercentEncodingCases) {
    EXPECT_EQ(encode("a b/c", url::MODE_UNRESERVED), "a%20b%2Fc");
    EXPECT_EQ(encode("a b/c", url::MODE_URL), "a%20b/c");
    EXPECT_EQ(decode("%C3%A9"), "\xC3\xA9");
    // A lone '%' without two digits after it is kept as it is.
    EXPECT_EQ(decode("100%"), "100%");
    EXPECT_EQ(decode("%41"), "A");
    EXPECT_EQ(decode("%C3"), "%C3");        // the partner escape is missing
    EXPECT_EQ(decode("%C3x%A9"), "%C3x\xC2\xA9");  // a stray continuation byte is a code point
    // Bad hex digits ("%zz") and a cut-off escape ("%4") both pass through unchanged.
    EXPECT_EQ(decode("%zz%4"), "%zz%4");
    // Lower-case hex digits decode the same as upper-case ones.
    EXPECT_EQ(decode("%e2%82%ac"), "\xE2\x82\xAC");
    // Without a flag pointer, an escaped lead byte followed by an escaped non-continuation byte
    // raises INVALID_UTF8.
    EXPECT_FIRES(decode("%C3%28"), err::INVALID_UTF8);
    // Asked to, the decoder reports the bad escape instead of raising (the
    // lexer makes it a syntax error of its own).
    for (const char* bad_escape : {"%C3%28", "a%d8%ea", "%ED%B0%80"}) {
        Cell s = str(bad_escape);
        bool bad = false;
        // Passing &bad switches the decoder from raising to setting the flag.
        url::percent_decode(&s, buffer(), &bad);
        EXPECT_TRUE(bad) << bad_escape;
    }
    // With a valid escape, the same reporting call leaves the flag false and still writes the
    // decoded bytes.
    Cell good = str("%C3%A9");
    bool bad = false;
    Cell* out = buffer();
    url::percent_decode(&good, out, &bad);
    EXPECT_FALSE(bad);
    EXPECT_EQ(u8(*out), "\xC3\xA9");
}

// Compares both codecs with python3's quote and unquote over fixed inputs plus 20 pseudo-random
// strings of 30 code points each.
TEST_F(Family, PercentCodecsAgreeWithPython) {
    std::vector<std::string> inputs = {
        "plain", "a b", "x=1&y=[2]", "\"quoted\" <tag> {br} |pipe| ^caret `grave` \\ %",
        "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", std::string("\x01\x1F\x7F", 3), "!#$&'()*+,-./:=?@_~;",
    };
    // Deterministic random code points (no surrogates).
    uint32_t seed = 7;
    for (int k = 0; k < 20; ++k) {
        std::string s;
        for (int i = 0; i < 30; ++i) {
            // A linear congruential step from seed 7 gives the same strings on every run.
            seed = seed * 1103515245u + 12345u;
            uint32_t r = seed >> 8;
            // r % 4 picks one of four ranges: 0x20..0x7E, 0xA0..0x79F, 0x3000..0x7FFF or
            // 0x10000..0x11FFF. None of them reaches 0xD800..0xDFFF, so each code point encodes to
            // valid UTF-8.
            uint32_t cp = r % 4 == 0 ? 0x20 + r % 95 : r % 4 == 1 ? 0xA0 + r % 0x700 : r % 4 == 2 ? 0x3000 + r % 0x5000 : 0x10000 + r % 0x2000;
            uint8_t buf[4];
            uint32_t n = unicode::encode_utf8_char(cp, buf);
            s.append(reinterpret_cast<char*>(buf), n);
        }
        inputs.push_back(s);
    }
    // The script emits four records per input, in order: quote with the URL safe set, quote with
    // nothing safe, unquote of the fully quoted text, and unquote of the input with every '%'
    // pre-escaped.
    auto out = python_peer::run(
        "from urllib.parse import quote, unquote\n"
        "for r in records():\n"
        "    s = r.decode('utf-8')\n"
        "    emit(quote(s, safe=\"!#$&'()*+,/:=?@\").encode())\n"
        "    emit(quote(s, safe='').encode())\n"
        "    emit(unquote(quote(s, safe='')).encode())\n"
        "    emit(unquote(s.replace('%', '%25')).encode())\n",
        inputs);
    ASSERT_TRUE(out.has_value()) << "python3 did not run";
    auto results = python_peer::unpack(*out);
    // Four records per input, so input i owns results 4*i to 4*i+3.
    ASSERT_EQ(results.size(), inputs.size() * 4);
    for (size_t i = 0; i < inputs.size(); ++i) {
        const std::string& in = inputs[i];
        // MODE_URL must match quote with safe set "!#$&'()*+,/:=?@", and MODE_UNRESERVED must
        // match safe=''.
        EXPECT_EQ(encode(in, url::MODE_URL), results[4 * i]) << in;
        EXPECT_EQ(encode(in, url::MODE_UNRESERVED), results[4 * i + 1]) << in;
        EXPECT_EQ(decode(results[4 * i + 1]), results[4 * i + 2]) << in;
        // Round trip: decoding the URL-mode encoding gives back the exact input.
        EXPECT_EQ(decode(encode(in, url::MODE_URL)), in);
        // Lower-case hexadecimal digits decode too.
        std::string lower = results[4 * i + 1];
        // The bound k + 2 < size keeps both characters after a '%' inside the string before they
        // are lowered.
        for (size_t k = 0; k + 2 < lower.size(); ++k) {
            if (lower[k] != '%') continue;
            lower[k + 1] = static_cast<char>(std::tolower(static_cast<unsigned char>(lower[k + 1])));
            lower[k + 2] = static_cast<char>(std::tolower(static_cast<unsigned char>(lower[k + 2])));
        }
        EXPECT_EQ(decode(lower), results[4 * i + 2]) << in;
    }
}

// mold percent-escapes the space and the multi-byte characters, while form writes the text raw.
TEST_F(Family, UrlMoldFormAndPath) {
    Cell u = str("http://x.org/a b/caf\xC3\xA9", TYPE_URL);
    EXPECT_EQ(mold(u), "http://x.org/a%20b/caf%C3%A9");
    EXPECT_EQ(form(u), "http://x.org/a b/caf\xC3\xA9");
    // Path evaluation adds one slash between parent and element.
    struct {
        const char* parent;
        const char* element;
        const char* want;
    } cases[] = {{"http://x/a", "b", "http://x/a/b"},
                 {"http://x/a/", "b", "http://x/a/b"},
                 {"http://x/a/", "/b", "http://x/a/b"},
                 {"http://x/a", "/b", "http://x/a/b"}};
    for (auto& c : cases) {
        Cell parent = str(c.parent, TYPE_URL);
        Cell element = str(c.element);
        Cell r = parent;
        // With no set value, the joined url is written into r, which starts as a copy of the
        // parent cell.
        url::eval_path(&r, &element, nullptr, nullptr, nullptr, nullptr, 0, false, false, true);
        EXPECT_EQ(r.type(), TYPE_URL);
        EXPECT_EQ(u8(r), c.want);
        // Because r began as a copy of the parent, this shows the join built new text rather than
        // appending into the parent's.
        EXPECT_EQ(u8(parent), c.parent);  // never changed
    }
    Cell parent = str("http://x", TYPE_URL), el = str("y");
    // Giving a set value (the third argument) on a url path raises BAD_PATH_SET.
    EXPECT_FIRES(url::eval_path(&parent, &el, &el, nullptr, nullptr, nullptr, 0, false, false, true),
                 err::BAD_PATH_SET);
    // A file inherits the segment rule.
    Cell f = str("dir", TYPE_FILE);
    Cell r = f;
    // The generic eval_path on a file! joins with a single slash, the same as for url!, and keeps
    // the file! type.
    actions::eval_path(&r, &el, nullptr, nullptr, nullptr, nullptr, 0, false, false, true);
    EXPECT_EQ(r.type(), TYPE_FILE);
    EXPECT_EQ(u8(r), "dir/y");
}

TEST_F(Family, UrlFromABlock) {
    Cell* blk = block::make_at(stack::push_slot(), 4);
    Cell scheme = booted::word("http"), host = str("example.org"), a = str("a"), b = str("b");
    block::rs_append(blk, &scheme);
    block::rs_append(blk, &host);
    block::rs_append(blk, &a);
    block::rs_append(blk, &b);
    Cell spec = *blk;
    Cell proto = booted::dtype(TYPE_URL);
    url::to(&proto, &spec, TYPE_URL);
    EXPECT_EQ(proto.type(), TYPE_URL);
    EXPECT_EQ(u8(proto), "http://example.org/a/b");
    Cell* empty = block::make_at(stack::push_slot(), 1);
    Cell e = *empty;
    Cell p2 = booted::dtype(TYPE_URL);
    // An empty block spec raises BAD_TO_ARG.
    EXPECT_FIRES(url::make(&p2, &e, TYPE_URL), err::BAD_TO_ARG);
    // Other specs are string!'s.
    Cell text = str("ftp://h");
    Cell p3 = booted::dtype(TYPE_URL);
    // A string spec is taken as the url text unchanged.
    url::to(&p3, &text, TYPE_URL);
    EXPECT_EQ(p3.type(), TYPE_URL);
    EXPECT_EQ(u8(p3), "ftp://h");
}

// Plain reads and writes of an https url raise NO_CONNECT; a second read argument raises NOT_DONE,
// an integer as write data raises INVALID_ARG, and an ftp url raises INVALID_ARG.
TEST_F(Family, UrlReadsWithoutHttpLayerFailClearly) {
    Cell h = str("https://example.org", TYPE_URL);
    EXPECT_FIRES(url::read(&h, nullptr, nullptr, false, false, false, nullptr), err::NO_CONNECT);
    Cell n = integer(1);
    EXPECT_FIRES(url::read(&h, &n, nullptr, false, false, false, nullptr), err::NOT_DONE);
    Cell data = str("x");
    EXPECT_FIRES(url::write(&h, &data, false, false, false, false, nullptr, nullptr, nullptr, nullptr),
                 err::NO_CONNECT);
    EXPECT_FIRES(url::write(&h, &n, false, false, false, false, nullptr, nullptr, nullptr, nullptr),
                 err::INVALID_ARG);
    Cell ftp = str("ftp://example.org", TYPE_URL);
    EXPECT_FIRES(url::read(&ftp, nullptr, nullptr, false, false, false, nullptr), err::INVALID_ARG);
}

// ---- file! ---------------------------------------------------------------------------------

TEST_F(Family, FileMold) {
    struct {
        const char* text;
        const char* want;
    } cases[] = {
        {"a.txt", "%a.txt"},
        {"my file", "%\"my file\""},
        {"", "%\"\""},
        {"a;b", "%\"a;b\""},
        {"\xC3\xA9t\xC3\xA9", "%\xC3\xA9t\xC3\xA9"},
        {"/c/dir:x\\y", "%\"/c/dir:x\\y\""},
        // Names that only load back with the string escapes.
        {"say \"hi\"", "%say%20%22hi%22"},
        {"50%\"", "%50%25%22"},
        {"two\nlines", "%\"two^/lines\""},
        {"a^b", "%\"a^^b\""},
    };
    // Plain names follow '%' bare; names with a space, ';', ':' or '\', and the empty name, are
    // quoted; names with a double quote are percent-escaped; a newline or caret uses the quoted
    // form with '^' escapes.
    for (auto& c : cases) EXPECT_EQ(mold(str(c.text, TYPE_FILE)), c.want) << c.text;
    Cell f = str("abc", TYPE_FILE);
    Cell* buf = buffer();
    // The return value is the limit left over: "%abc" is 4 characters, so 100 - 4 = 96.
    EXPECT_EQ(file::mold(&f, buf, false, false, false, nullptr, 100, 0), 96);
}

TEST_F(Family, LocalPathConversion) {
    std::string cwd;
    {
        char b[4096];
        ASSERT_NE(getcwd(b, sizeof b), nullptr);
        cwd = b;
        // A trailing '/' is added because each expected absolute result is cwd plus the relative
        // text.
        if (cwd.back() != '/') cwd += '/';
    }
    struct {
        const char* file;
        bool full;
        std::string want;
    } cases[] = {
        {"/usr/lib/x.txt", true, "/usr/lib/x.txt"},
        {"/", false, "/"},
        {"//a", false, "/a"},
        {"/c/windows", false, "/c/windows"},
        {"a/b", false, "a/b"},
        {"a/b", true, cwd + "a/b"},
        {"back\\slash:colon", false, "back\\slash:colon"},
        {"", true, cwd},
    };
    // "//a" collapses to "/a", backslash and colon are ordinary characters, and an empty file with
    // full set gives the current directory.
    for (auto& c : cases) {
        Cell f = str(c.file, TYPE_FILE);
        Cell* out = buffer();
        file::to_local_path(&f, out, c.full);
        EXPECT_EQ(u8(*out), c.want) << c.file;
    }
    // A relative path goes to the system relative (the current directory
    // may be deeper than a whole path can be long); whole when asked.
    Cell rel = str("x y/\xC3\xA9", TYPE_FILE);
    // Without the flag a relative file stays relative; with true it gets the cwd prefix.
    EXPECT_EQ(file::to_os_path(&rel), "x y/\xC3\xA9");
    EXPECT_EQ(file::to_os_path(&rel, true), cwd + "x y/\xC3\xA9");
    Cell empty = str("", TYPE_FILE);
    // An empty relative file becomes ".".
    EXPECT_EQ(file::to_os_path(&empty), ".");
    Cell* dir = file::get_current_dir();
    EXPECT_EQ(u8(*dir), cwd);
    Cell os = str("/tmp/a\\b");
    Cell back;
    // The backslash stays part of the name and is not read as a separator.
    file::from_local_path(&os, &back);
    EXPECT_EQ(back.type(), TYPE_FILE);
    EXPECT_EQ(u8(back), "/tmp/a\\b");
}

// ---- Molded text loads back ----------------------------------------------------------------

TEST_F(Family, MoldedStringsAndFilesLoadBackWhole) {
    // The texts cover quotes, carets, unbalanced and nested braces, runs of newlines, a
    // 60-character line, control characters and multi-byte text, all of which must survive mold
    // then load.
    std::vector<std::string> texts = {
        "plain", "a b", "say \"hi\"", "two\nlines", "a^b", "tab\there", "{open", "close}", "{a}b}",
        "}{", "three\n\n\nlines", std::string(60, 'x'), "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
        "\x7F\xC2\x80\xC2\x9F\x1E\x01\x1B", "semi;colon", "%percent", "back\\slash", "[x]", "<x>",
        "q\"{\"}", "^^", "^(", "end^",
    };
    for (uint32_t type : {TYPE_STRING, TYPE_FILE}) {
        for (const std::string& t : texts) {
            if (type == TYPE_FILE && t.find('\n') != std::string::npos && t.size() > 40) continue;
            Cell v = str(t, type);
            // Each text is molded with the fourth mold argument both false and true, and both
            // outputs must load back.
            for (bool all : {false, true}) {
                Cell value = v;
                Cell* buf = buffer();
                actions::mold(&value, buf, false, all, false, nullptr, INT32_MAX, 0);
                Cell text = *buf;
                Cell* slot = stack::push_slot();
                *slot = Cell{TYPE_UNSET, 0, 0, 0};
                try {
                    lexer::load_value(&text, slot);
                } catch (const ErrorThrown& e) {
                    ADD_FAILURE() << "error " << e.code() << " loading " << u8(text);
                    continue;
                }
                // The text comparison only means something once the type matches, hence ASSERT.
                ASSERT_EQ(slot->type(), type) << u8(text);
                EXPECT_EQ(u8(*slot), t) << u8(text);
            }
        }
    }
}

// Urls holding a space, multi-byte text, '%', quotes, brackets and characters such as '{', '|' and
// '^' must mold into text the lexer reads back as the same url!.
TEST_F(Family, MoldedUrlsLoadBackWhole) {
    for (const char* t : {"http://x.org/a b", "http://x.org/caf\xC3\xA9?q=1&r=[2]", "ftp://h/50%/\"q\"",
                          "http://h/{x}|^`<>;"}) {
        Cell v = str(t, TYPE_URL);
        Cell* buf = buffer();
        actions::mold(&v, buf, false, false, false, nullptr, INT32_MAX, 0);
        Cell text = *buf;
        Cell* slot = stack::push_slot();
        *slot = Cell{TYPE_UNSET, 0, 0, 0};
        lexer::load_value(&text, slot);
        ASSERT_EQ(slot->type(), TYPE_URL) << u8(text);
        EXPECT_EQ(u8(*slot), t) << u8(text);
    }
}

// ---- tag!, email!, ref! ----------------------------------------------------------------------

TEST_F(Family, TagEmailRefForms) {
    Cell t = str("a href=x", TYPE_TAG);
    EXPECT_EQ(mold(t), "<a href=x>");
    EXPECT_EQ(form(t), "<a href=x>");
    Cell* buf = buffer();
    // The return value is the limit left over: "<a href=x>" is 10 characters, so 100 - 10 = 90.
    EXPECT_EQ(actions::mold(&t, buf, false, false, false, nullptr, 100, 0), 90);
    Cell e = str("joe@example.org", TYPE_EMAIL);
    EXPECT_EQ(mold(e), "joe@example.org");
    Cell r = str("name", TYPE_REF);
    EXPECT_EQ(mold(r), "@name");
    // A ref molds with a leading '@', and form drops it.
    EXPECT_EQ(form(r), "name");
    Cell x = str("x");
    // Appending to a ref! raises EXPECT_ARG.
    EXPECT_FIRES(actions::append(&r, &x, -1, false, 1), err::EXPECT_ARG);
}

TEST_F(Family, EmailUserAndHost) {
    Cell e = str("joe@example.org", TYPE_EMAIL);
    // The upper-case HOST still selects the host.
    Cell user = booted::word("user"), host = booted::word("HOST");
    Cell r = e;
    actions::eval_path(&r, &user, nullptr, nullptr, nullptr, nullptr, 0, false, false, true);
    EXPECT_EQ(r.type(), TYPE_STRING);
    EXPECT_EQ(u8(r), "joe");
    r = e;
    actions::eval_path(&r, &host, nullptr, nullptr, nullptr, nullptr, 0, false, false, true);
    EXPECT_EQ(u8(r), "example.org");
    Cell ann = str("ann");
    r = e;
    // With a set value, the change lands in e's own text, because r is a copy of e.
    actions::eval_path(&r, &user, &ann, nullptr, nullptr, nullptr, 0, false, false, true);
    EXPECT_EQ(u8(e), "ann@example.org");
    Cell other = str("x.net");
    r = e;
    actions::eval_path(&r, &host, &other, nullptr, nullptr, nullptr, 0, false, false, true);
    EXPECT_EQ(u8(e), "ann@x.net");
    // Without an at sign: the whole text is the user, the host is empty.
    Cell bare = str("nobody", TYPE_EMAIL);
    r = bare;
    actions::eval_path(&r, &user, nullptr, nullptr, nullptr, nullptr, 0, false, false, true);
    EXPECT_EQ(u8(r), "nobody");
    r = bare;
    actions::eval_path(&r, &host, nullptr, nullptr, nullptr, nullptr, 0, false, false, true);
    // Without an '@', user gives the whole text and host gives an empty string.
    EXPECT_EQ(u8(r), "");
    Cell bad = booted::word("domain"), one = integer(1);
    r = e;
    // An unknown path word raises INVALID_PATH.
    EXPECT_FIRES(actions::eval_path(&r, &bad, nullptr, nullptr, nullptr, nullptr, 0, false, false, true),
                 err::INVALID_PATH);
    r = e;
    actions::eval_path(&r, &one, nullptr, nullptr, nullptr, nullptr, 0, false, false, true);
    EXPECT_EQ(r.type(), TYPE_CHAR);
    EXPECT_EQ(r.int_value(), 'a');
}



}  // namespace
