// UTF-8 and UTF-16 text: loading and encoding against python3's codecs,
// widening, the checked decoder's rules, folding of line ends, and the
// bounded table decoder.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "child.h"
#include "model/errors.h"
#include "python_peer.h"
#include "runtime/unicode.h"
#include "series_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

class Unicode : public SeriesTest {};

// Reads elements 0 through count()-1 with get_char at the buffer's own unit width, so the result
// is the same whether the string was stored in 1, 2 or 4 byte units.
std::vector<uint32_t> code_points(Node str) {
    const SeriesBuffer* s = memory::buffer(str);
    std::vector<uint32_t> out;
    for (uint32_t i = 0; i < s->count(); i++) out.push_back(unicode::get_char(s->data_at(0), s->unit(), i));
    return out;
}

// Passes 0 as the third argument in every call. Leaving remaining null means the caller does not
// ask how many trailing bytes were left over. crlf selects folding of CR LF pairs.
Node load(const Bytes& b, bool crlf = false, uint32_t* remaining = nullptr) {
    return unicode::load_utf8(b.data(), static_cast<uint32_t>(b.size()), 0, remaining, crlf);
}

// Parses two hex digits at a time, so "e282ac" gives {0xE2, 0x82, 0xAC}. The i + 1 < size test
// drops a trailing odd digit, and an empty string gives no bytes.
Bytes hex_bytes(const std::string& hex) {
    Bytes b;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) b.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return b;
}

// The strings of the round trip, as python literals; python gives their
// UTF-8 and UTF-16LE bytes and their code points.
const char* const SAMPLES[] = {
    "''", "'abc'", "'caf\\u00e9 \\u00ff'", "'\\u20acuro'", "'\\u65e5\\u672c\\u8a9e'",
    "'\\U0001F600'", "'a\\u20ac\\U0001F600z'", "'line\\nbreak'", "'\\u0000x'", "'\\U0010FFFF\\uFFFF\\u0100'",
};

TEST_F(Unicode, RoundTripsAgainstPython) {
    // Python accepts the trailing comma each sample leaves in the list literal. Each printed line
    // is one sample, in the order of SAMPLES.
    std::string script = "import sys\nfor s in [";
    for (const char* s : SAMPLES) script += std::string(s) + ",";
    // An empty field is printed as '-', so every line keeps three whitespace-separated fields even
    // for the empty string.
    script += "]:\n    print(s.encode('utf-8').hex() or '-', s.encode('utf-16-le').hex() or '-', ' '.join(str(ord(c)) for c in s) or '-')\n";
    std::string out = python_peer::run_text(script);
    ASSERT_FALSE(out.empty()) << "the python3 peer printed nothing";
    std::istringstream lines(out);
    std::string utf8_hex, utf16_hex, cps_text;
    size_t n = 0;
    std::string line;
    // n advances once per output line and names the sample for SCOPED_TRACE, so the lines must
    // match SAMPLES one for one.
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        fields >> utf8_hex >> utf16_hex;
        // After the two hex fields, the rest of the line is the space-separated decimal code
        // points.
        std::getline(fields, cps_text);
        Bytes utf8 = utf8_hex == "-" ? Bytes{} : hex_bytes(utf8_hex);
        Bytes utf16 = utf16_hex == "-" ? Bytes{} : hex_bytes(utf16_hex);
        std::vector<uint32_t> want;
        std::istringstream cps(cps_text);
        std::string cp;
        // The largest code point fixes the expected unit width. It stays 0 for the empty string,
        // which then expects unit 1.
        uint32_t widest = 0;
        while (cps >> cp)
            if (cp != "-") {
                want.push_back(static_cast<uint32_t>(std::stoul(cp)));
                widest = std::max(widest, want.back());
            }
        SCOPED_TRACE(SAMPLES[n]);

        Node str = load(utf8);
        EXPECT_EQ(code_points(str), want);
        EXPECT_EQ(memory::buffer(str)->unit(), widest > 0xFFFF ? 4u : widest > 0xFF ? 2u : 1u);

        Cell cell{TYPE_STRING, 0, str, 0};
        int32_t length = -1;
        // length goes in as -1 and comes back as the byte count of the encoding.
        uint8_t* back = unicode::to_utf8(&cell, &length);
        EXPECT_EQ(Bytes(back, back + length), utf8);
        // The encoding is followed by a zero byte that is not counted in length.
        EXPECT_EQ(back[length], 0);
        EXPECT_EQ(length, static_cast<int32_t>(unicode::utf8_size(memory::buffer(str)->data_at(0),
                                                                   memory::buffer(str)->tail_addr(),
                                                                   memory::buffer(str)->unit())));
        length = -1;
        // With false, no line-end conversion happens. length counts 16-bit units, hence the 2 *
        // length bytes compared with python's UTF-16LE.
        auto* wide = reinterpret_cast<uint8_t*>(unicode::to_utf16_crlf(&cell, &length, false));
        EXPECT_EQ(Bytes(wide, wide + 2 * length), utf16);

        std::vector<uint16_t> units(utf16.size() / 2);
        // The copy is skipped when empty, since data() of an empty vector may be null.
        if (!utf16.empty()) std::memcpy(units.data(), utf16.data(), utf16.size());
        Node from16 = unicode::load_utf16(units.data(), static_cast<uint32_t>(units.size()), nullptr, false);
        EXPECT_EQ(code_points(from16), want);
        EXPECT_EQ(unicode::count_utf8_chars(utf8.data(), utf8.data() + utf8.size()), want.size());
        n++;
    }
    // Catches python printing fewer lines than there are samples, which the loop alone would not
    // notice.
    EXPECT_EQ(n, std::size(SAMPLES));
}

// Sequences python refuses and the checked decoder refuses too, with the
// error carrying the sequence's bytes (at most 4).
TEST_F(Unicode, InvalidSequencesRaiseWithTheirBytes) {
    // Cases cover a lone continuation byte, a continuation byte leading, leads cut off by ASCII,
    // an encoded low surrogate, a value past U+10FFFF, a five-byte form and 0xFF. Two cases have
    // five bytes, of which the error keeps four.
    const Bytes cases[] = {
        {0x80},
        {0xBF, 0x41},
        {0xC3, 0x41},
        {0xE2, 0x28, 0xA1},
        {0xED, 0xB0, 0x80},
        {0xF4, 0x90, 0x80, 0x80},
        {0xF8, 0x88, 0x80, 0x80, 0x80},
        {0xFF},
        {0xF0, 0x9F, 0x41, 0x80, 0x41},
    };
    std::string script = "for h in [";
    for (const auto& c : cases) {
        script += "'";
        // Writes each byte as two lower-case hex digits by indexing the digit string with its high
        // and low nibble.
        for (uint8_t b : c) script += "0123456789abcdef"[b >> 4], script += "0123456789abcdef"[b & 15];
        script += "',";
    }
    script += "]:\n    try:\n        bytes.fromhex(h).decode('utf-8'); print('ok')\n    except UnicodeDecodeError:\n        print('bad')\n";
    std::string out = python_peer::run_text(script);
    ASSERT_FALSE(out.empty()) << "the python3 peer printed nothing";
    // Every case must be refused by python before the decoder is held to refusing it.
    EXPECT_EQ(out.find("ok"), std::string::npos) << out;
    for (const auto& c : cases) {
        // The leading 'a' puts the bad sequence after valid text. The expected bytes in the error
        // still start at the sequence, not at 'a'.
        Bytes input = {'a'};
        input.insert(input.end(), c.begin(), c.end());
        try {
            load(input);
            ADD_FAILURE() << "no error for " << int(c[0]);
        } catch (const ErrorThrown& e) {
            EXPECT_EQ(e.category(), ERR_ACCESS);
            EXPECT_EQ(e.code(), 502u);
            ASSERT_EQ(e.arg_count, 1u);
            ASSERT_EQ(e.args[0].type(), TYPE_BINARY);
            const SeriesBuffer* b = series_of(&e.args[0]);
            Bytes got(b->data_at(0), b->tail_addr());
            // For {0xF0, 0x9F, 0x41, 0x80, 0x41} the error holds F0 9F 41 80: four bytes, even
            // past the byte that broke the sequence.
            EXPECT_EQ(got, Bytes(c.begin(), c.begin() + std::min<size_t>(4, c.size())));
        }
    }
}

// Cases sit at the edges: the smallest of each length, the code points on each side of the
// surrogate range, U+FFFF and U+10FFFF.
TEST_F(Unicode, CheckedDecoderRules) {
    struct Case {
        Bytes bytes;
        int32_t cp;
        uint32_t used;
    } cases[] = {
        {{0x41}, 0x41, 1},
        {{0xC2, 0x80}, 0x80, 2},
        {{0xE0, 0xA0, 0x80}, 0x800, 3},
        {{0xED, 0x9F, 0xBF}, 0xD7FF, 3},
        {{0xEE, 0x80, 0x80}, 0xE000, 3},
        {{0xF0, 0x90, 0x80, 0x80}, 0x10000, 4},
        {{0xEF, 0xBF, 0xBF}, 0xFFFF, 3},
        {{0xF4, 0x8F, 0xBF, 0xBF}, 0x10FFFF, 4},
        {{0xE2, 0x82}, -1, 2},                 // incomplete: nothing consumed
        {{0xF0}, -1, 1},
    };
    for (const auto& c : cases) {
        // count goes in as the bytes available and comes out as the bytes taken. For the two
        // cut-short cases, the expected count equals the input size.
        uint32_t count = static_cast<uint32_t>(c.bytes.size());
        EXPECT_EQ(unicode::decode_utf8_char_checked(c.bytes.data(), &count), c.cp);
        EXPECT_EQ(count, c.used);
    }
    // Overlong forms, encoded surrogates and code points past U+10FFFF are
    // not UTF-8: the checked decoder raises invalid-utf8 for each.
    const Bytes invalid[] = {
        {0xC0, 0xAF}, {0xC1, 0xBF}, {0xE0, 0x80, 0xAF}, {0xE0, 0x9F, 0xBF}, {0xF0, 0x80, 0x80, 0xAF},
        {0xF0, 0x8F, 0xBF, 0xBF}, {0xED, 0xA0, 0x80}, {0xED, 0xBF, 0xBF}, {0xF4, 0x90, 0x80, 0x80},
    };
    for (const auto& b : invalid) {
        uint32_t count = static_cast<uint32_t>(b.size());
        // This variant reports INVALID_SEQUENCE instead of raising. count is reset after it
        // because the call may change it.
        EXPECT_EQ(unicode::decode_utf8_char_or_invalid(b.data(), &count), unicode::INVALID_SEQUENCE);
        count = static_cast<uint32_t>(b.size());
        EXPECT_ANY_THROW(unicode::decode_utf8_char_checked(b.data(), &count));
    }
}

TEST_F(Unicode, IncompleteEndByteOrderMarkAndLineEnds) {
    // 99 is a value the call must overwrite, so a missing write shows.
    uint32_t remaining = 99;
    // The trailing E2 82 is the start of a three-byte sequence. It stays out of the string and is
    // reported as 2 remaining.
    Node s = load({'a', 'b', 0xE2, 0x82}, false, &remaining);
    EXPECT_EQ(code_points(s), (std::vector<uint32_t>{'a', 'b'}));
    EXPECT_EQ(remaining, 2u);
    // Input that ends on a whole character sets remaining back to 0.
    load({'a'}, false, &remaining);
    EXPECT_EQ(remaining, 0u);

    // The three leading bytes EF BB BF are dropped. Input holding only them loads as empty.
    EXPECT_EQ(code_points(load({0xEF, 0xBB, 0xBF, 'x'})), std::vector<uint32_t>{'x'});
    EXPECT_TRUE(code_points(load({0xEF, 0xBB, 0xBF})).empty());
    EXPECT_TRUE(code_points(load({})).empty());

    EXPECT_EQ(code_points(load({'a', '\r', '\n', 'b'}, true)), (std::vector<uint32_t>{'a', '\n', 'b'}));
    // only a pair folds: a lone CR is data
    EXPECT_EQ(code_points(load({'a', '\r', 'b', '\r'}, true)), (std::vector<uint32_t>{'a', '\r', 'b', '\r'}));
    // Of two CRs before an LF, only the second pairs with it, giving '\r', '\n'.
    EXPECT_EQ(code_points(load({'\r', '\r', '\n'}, true)), (std::vector<uint32_t>{'\r', '\n'}));
    EXPECT_EQ(code_points(load({'a', '\r', '\n'}, false)), (std::vector<uint32_t>{'a', '\r', '\n'}));

    Node str = load({'a', '\n', 'b'});
    Cell cell{TYPE_STRING, 0, str, 0};
    int32_t length = -1;
    // Passing true expands each LF to CR LF on the way out, so 3 elements become 4 bytes.
    uint8_t* crlf = unicode::to_utf8_crlf(&cell, &length, true);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(crlf), length), "a\r\nb");
    // to_utf16 also gives CR LF here with no flag. The u16string constructor reads up to a zero
    // unit, so the result is zero-terminated.
    uint16_t* wide = unicode::to_utf16(&cell);
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(wide)), u"a\r\nb");
}

TEST_F(Unicode, WideningOneTwoFour) {
    Node s = load({'a', 'b', 'c'});
    EXPECT_EQ(memory::buffer(s)->unit(), 1u);
    EXPECT_EQ(memory::buffer(s)->count(), 3u);
    s = load({0xE2, 0x82, 0xAC, 'a'});
    EXPECT_EQ(memory::buffer(s)->unit(), 2u);
    EXPECT_EQ(code_points(s), (std::vector<uint32_t>{0x20AC, 'a'}));
    s = load({'x', 0xE2, 0x82, 0xAC, 'a', 0xF0, 0x9F, 0x98, 0x80, 'z'});
    EXPECT_EQ(memory::buffer(s)->unit(), 4u);
    EXPECT_EQ(code_points(s), (std::vector<uint32_t>{'x', 0x20AC, 'a', 0x1F600, 'z'}));

    // Long text widened late: every element keeps its value.
    Bytes text(5000, 'q');
    // 5000 'q' put U+0100 at index 5000, and 3000 'r' follow. The emoji lands at index 8001, for
    // 8002 code points, widening first to 2 and then to 4.
    text.insert(text.end(), {0xC4, 0x80});  // U+0100
    for (int i = 0; i < 3000; i++) text.push_back('r');
    text.insert(text.end(), {0xF0, 0x9F, 0x98, 0x80});
    s = load(text);
    auto cps = code_points(s);
    ASSERT_EQ(cps.size(), 8002u);
    EXPECT_EQ(cps[0], 'q');
    EXPECT_EQ(cps[5000], 0x100u);
    EXPECT_EQ(cps[8000], 'r');
    EXPECT_EQ(cps[8001], 0x1F600u);

    // A string whose head is not at the start of its buffer widens within it.
    Node centred = memory::alloc_series(16, 1, -1);
    SeriesBuffer* b = memory::buffer(centred);
    // Content is written at the offset rather than at index 0, and tail is set to offset + 8.
    std::memset(b->offset_addr(), 'k', 8);
    b->tail = b->offset + 8;
    // The call may return a different buffer pointer, so b is reassigned. The checks then require
    // tail to stay within size and all eight elements to read back as 'k'.
    b = unicode::latin1_to_ucs4(b);
    EXPECT_EQ(b->unit(), 4u);
    EXPECT_LE(b->tail, b->size);
    EXPECT_EQ(code_points(centred), std::vector<uint32_t>(8, 'k'));
}

TEST_F(Unicode, AsciiRunsOfEveryLengthAroundWiderCharacters) {
    // Runs of ASCII go in whole; what comes after them (a wider character,
    // a sequence cut short, a CR under crlf) is read as before.
    const std::vector<std::pair<Bytes, uint32_t>> middles = {
        {{}, 0}, {{0xC3, 0xA9}, 0xE9}, {{0xE2, 0x82, 0xAC}, 0x20AC}, {{0xF0, 0x9F, 0x98, 0x80}, 0x1F600}};
    for (const auto& [middle, cp] : middles) {
        for (uint32_t before = 0; before < 20; before++) {
            // before runs 0 to 19 and after takes 0, 3, ..., 18, placing the middle character at
            // many run lengths.
            for (uint32_t after = 0; after < 20; after += 3) {
                Bytes b;
                std::vector<uint32_t> expected;
                for (uint32_t i = 0; i < before; i++) b.push_back(static_cast<uint8_t>('a' + i)), expected.push_back('a' + i);
                b.insert(b.end(), middle.begin(), middle.end());
                // The empty middle has cp 0 and adds nothing, testing plain ASCII runs.
                if (cp) expected.push_back(cp);
                for (uint32_t i = 0; i < after; i++) b.push_back(static_cast<uint8_t>('A' + i)), expected.push_back('A' + i);
                EXPECT_EQ(code_points(load(b)), expected) << before << " " << after << " " << cp;
                uint32_t remaining = 9;
                Bytes cut = b;
                // Appending a cut-short euro lead leaves the expected code points unchanged and
                // must report 2 remaining.
                cut.push_back(0xE2), cut.push_back(0x82);
                EXPECT_EQ(code_points(load(cut, false, &remaining)), expected);
                EXPECT_EQ(remaining, 2u);
            }
        }
    }
    // Only the CR LF after '8' folds. The CR before 'j' and the final CR have no LF after them, so
    // both stay.
    Bytes lines = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '\r', '\n', 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i',
                   '\r', 'j', '\r'};
    EXPECT_EQ(code_points(load(lines, true)),
              (std::vector<uint32_t>{'0', '1', '2', '3', '4', '5', '6', '7', '8', '\n', 'a', 'b', 'c', 'd', 'e', 'f', 'g',
                                     'h', 'i', '\r', 'j', '\r'}));
    std::vector<uint32_t> kept(lines.begin(), lines.end());
    // Without crlf every byte comes back as its own code point.
    EXPECT_EQ(code_points(load(lines, false)), kept);
}

TEST_F(Unicode, LoadingIntoAnExistingString) {
    Node str = load({'o', 'l', 'd', ' ', 't', 'e', 'x', 't'});
    uint32_t remaining;
    Bytes fresh = {'n', 0xC3, 0xA9, 'w', 0xE2, 0x82};
    // Loads into str itself: the same node comes back, the eight old elements are replaced by the
    // three new ones, and the cut-short E2 82 is reported as 2 remaining.
    Node same = unicode::load_utf8_in(fresh.data(), static_cast<uint32_t>(fresh.size()), str, &remaining);
    EXPECT_EQ(same, str);
    EXPECT_EQ(code_points(str), (std::vector<uint32_t>{'n', 0xE9, 'w'}));
    EXPECT_EQ(remaining, 2u);
}

TEST_F(Unicode, Utf16UnitsAndSurrogates) {
    const uint16_t pair[] = {0xD83D, 0xDE00};
    // A high and low surrogate pair becomes the single code point U+1F600, so the string is stored
    // in 4-byte units.
    Node s = unicode::load_utf16(pair, 2, nullptr, false);
    EXPECT_EQ(memory::buffer(s)->unit(), 4u);
    EXPECT_EQ(code_points(s), std::vector<uint32_t>{0x1F600});
    const uint16_t crlf[] = {'a', '\r', '\n', 0x263A};
    // CR LF folds to LF with true. U+263A needs 2-byte units.
    s = unicode::load_utf16(crlf, 4, nullptr, true);
    EXPECT_EQ(memory::buffer(s)->unit(), 2u);
    EXPECT_EQ(code_points(s), (std::vector<uint32_t>{'a', '\n', 0x263A}));
    const uint16_t lone[] = {'\r', 'a', '\r'};
    // CRs with no LF after them stay as data, even when folding is on.
    EXPECT_EQ(code_points(unicode::load_utf16(lone, 3, nullptr, true)), (std::vector<uint32_t>{'\r', 'a', '\r'}));
    // Only the first three units are loaded, all at most 0xFF, so unit 1 is used and nothing
    // folds.
    EXPECT_EQ(memory::buffer(unicode::load_utf16(crlf, 3, nullptr, false))->unit(), 1u);

    uint16_t out[2];
    EXPECT_EQ(unicode::encode_utf16_char(0x1F600, out), 2u);
    EXPECT_EQ(out[0], 0xD83D);
    EXPECT_EQ(out[1], 0xDE00);
    // No encoding exists past U+10FFFF, and the call reports 0 units written.
    EXPECT_EQ(unicode::encode_utf16_char(0x110000, out), 0u);
}

TEST_F(Unicode, BrokenSurrogatePairEndsTheProcess) {
    for (auto units : {std::vector<uint16_t>{'a', 0xD83D}, std::vector<uint16_t>{0xD83D, 'a'}}) {
        // The loads run in a child process because a surrogate without its partner ends the
        // process. Two shapes are tried: a high surrogate at the end, and one followed by a
        // non-surrogate.
        auto outcome = testing_child::run([&] {
            unicode::load_utf16(units.data(), static_cast<uint32_t>(units.size()), nullptr, false);
        });
        EXPECT_NE(outcome.status, 0);
        EXPECT_EQ(outcome.signal, 0);
        // The child exits with a nonzero status rather than dying on a signal, and prints this
        // single line.
        EXPECT_EQ(outcome.output, "*** Input Error: invalid UTF-16LE codepoint\n");
    }
}

TEST_F(Unicode, TableDecoderStopsAtTheEnd) {
    // Holds 'a', the three bytes of U+20AC, and the first three of the four bytes of U+1F600.
    const uint8_t text[] = {'a', 0xE2, 0x82, 0xAC, 0xF0, 0x9F, 0x98};  // ends inside a sequence
    int32_t cp;
    const uint8_t* end = text + sizeof text;
    // Decoding starts at text + 1, on the euro sign, and returns the pointer past it, text + 4.
    const uint8_t* p = unicode::fast_decode_utf8_char(text + 1, end, &cp);
    EXPECT_EQ(cp, 0x20AC);
    p = unicode::fast_decode_utf8_char(p, end, &cp);
    // A sequence running into end yields -1 and stops at end, reading nothing beyond it.
    EXPECT_EQ(cp, -1);
    EXPECT_EQ(p, end);
    // Counts 'a', the euro sign and the cut-short sequence as one character each.
    EXPECT_EQ(unicode::count_utf8_chars(text, end), 3u);
    EXPECT_EQ(unicode::skip_utf8_chars(text, end, 2), text + 4);
    // Asking to skip more characters than there are stops at end.
    EXPECT_EQ(unicode::skip_utf8_chars(text, end, 99), end);
    // A rejected sequence resumes at the byte that broke it.
    const uint8_t broken[] = {0xE2, 'A', 'B'};
    p = unicode::fast_decode_utf8_char(broken, broken + 3, &cp);
    EXPECT_EQ(cp, -1);
    EXPECT_EQ(p, broken + 1);
    // The rejected lead counts as one character, then 'A' and 'B' are counted on their own.
    EXPECT_EQ(unicode::count_utf8_chars(broken, broken + 3), 3u);
    EXPECT_EQ(unicode::utf8_dfa[0xC2], 2);
    EXPECT_EQ(unicode::utf8_dfa[256 + 12], 12);
}

TEST_F(Unicode, SmallHelpers) {
    // Leads give their sequence length. ASCII and continuation bytes give 0.
    EXPECT_EQ(unicode::utf8_lead_size(0xF0), 4u);
    EXPECT_EQ(unicode::utf8_lead_size(0xE2), 3u);
    EXPECT_EQ(unicode::utf8_lead_size(0xC3), 2u);
    EXPECT_EQ(unicode::utf8_lead_size('a'), 0u);
    EXPECT_EQ(unicode::utf8_lead_size(0x80), 0u);
    // Sizes by code point: 1 up to 0x7F, 2 from 0x80, 3 up to 0xFFFF, 4 up to 0x10FFFF.
    EXPECT_EQ(unicode::utf8_char_size(0x7F), 1u);
    EXPECT_EQ(unicode::utf8_char_size(0x80), 2u);
    EXPECT_EQ(unicode::utf8_char_size(0xFFFF), 3u);
    EXPECT_EQ(unicode::utf8_char_size(0x10FFFF), 4u);
    try {
        unicode::utf8_char_size(0x110000);
        ADD_FAILURE();
    } catch (const ErrorThrown& e) {
        // Past U+10FFFF it raises code 341 with the code point as its first argument.
        EXPECT_EQ(e.code(), 341u);
        EXPECT_EQ(e.args[0].int_value(), 0x110000);
        // No catalogue here: the error travels without an error! value.
        EXPECT_EQ(e.value.type(), TYPE_UNSET);
    }
    uint8_t buf[4] = {0, 0, 0, 0};
    // With a limit of 2, only the first two of the euro sign's three bytes are written, and 2 is
    // returned. buf[2] keeps its 0.
    EXPECT_EQ(unicode::encode_utf8_char_part(0x20AC, buf, 2), 2u);
    EXPECT_EQ(buf[0], 0xE2);
    EXPECT_EQ(buf[1], 0x82);
    EXPECT_EQ(buf[2], 0);

    Node str = load({'a', 0xE2, 0x82, 0xAC, 'b'});
    // Index 1 starts the conversion after 'a', at the euro sign.
    Cell cell{TYPE_STRING, 1, str, 0};
    uint8_t out[8];
    // Filling with 0x55 shows which bytes the call wrote.
    std::memset(out, 0x55, sizeof out);
    // The four bytes of the euro sign and 'b' are returned, followed by a zero byte, which the
    // string constructor relies on.
    EXPECT_EQ(unicode::to_utf8_buffer(&cell, out, -1, true), 4u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out)), "\xE2\x82\xAC" "b");
    std::memset(out, 0x55, sizeof out);
    // With 3 bytes of room, it returns 2, writes a zero at out[2] and leaves out[3] untouched.
    EXPECT_EQ(unicode::to_utf8_buffer_max(&cell, out, 3, 0, true), 2u);  // the euro sign is cut
    EXPECT_EQ(out[2], 0);
    EXPECT_EQ(out[3], 0x55);
    // For the four one-byte units "a\nb\n", which hold two LFs, it reports 4.
    EXPECT_EQ(unicode::utf16_extra_size(reinterpret_cast<const uint8_t*>("a\nb\n"),
                                        reinterpret_cast<const uint8_t*>("a\nb\n") + 4, 1), 4u);
}

}  // namespace
