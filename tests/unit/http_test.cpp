// The response header text as the HTTP layer turns it into a map: tolerant
// of missing spaces, bare LF line ends and a last line without its CR; bytes
// that are not UTF-8 read as Latin-1, folded lines joined to their value.
#include <gtest/gtest.h>

#include <string>

#include "booted.h"
#include "services/http.h"

namespace {

class HttpHeaders : public booted::Runtime {
protected:
    static std::string parsed(const std::string& text) {
        Cell* slot = stack::push_slot();
        http::parse_headers(text, slot);
        std::string s = test_eval::molded(*slot);
        stack::pop(1);
        return s;
    }
};

TEST_F(HttpHeaders, NamesBecomeWordsAndRepeatsGatherInOrder) {
    struct Case {
        const char* text;
        const char* mold;
    } cases[] = {
        {"Content-Type: text/plain\r\nX-A: 1\r\n\r\n", "#[\n    Content-Type: \"text/plain\"\n    X-A: \"1\"\n]"},
        {"X-Dup: one\r\nOther: o\r\nx-dup: two\r\n", "#[\n    X-Dup: [\"one\" \"two\"]\n    Other: \"o\"\n]"},
        // no space after the colon, a tab, bare LF, a last line without CR
        {"A:1\nB:\t2\r\nC: 3", "#[\n    A: \"1\"\n    B: \"2\"\n    C: \"3\"\n]"},
        // an empty value; lines without a colon (or with nothing before it) are skipped
        {"E:\r\nno colon\r\n: x\r\n", "#[\n    E: \"\"\n]"},
        {"", "#[]"},
    };
    for (const Case& c : cases) EXPECT_EQ(parsed(c.text), c.mold) << c.text;
}

TEST_F(HttpHeaders, AValueRunsToTheEndOfTheTextAndNoFurther) {
    // The text ends right after the colon, then inside a name.
    EXPECT_EQ(parsed("A:"), "#[\n    A: \"\"\n]");
    EXPECT_EQ(parsed("A: 1\r\nB"), "#[\n    A: \"1\"\n]");
}

TEST_F(HttpHeaders, BytesThatAreNotUtf8AreLatin1AndFoldedLinesContinue) {
    struct Case {
        std::string text;
        const char* mold;
    } cases[] = {
        // a Latin-1 byte inside a value, at its end, and in a name; UTF-8 kept as it is
        {"X-Latin: caf\xE9 ok\r\nX-End: caf\xE9\r\nX-N\xE9: v\r\nX-Utf8: caf\xC3\xA9\r\n",
         "#[\n    X-Latin: \"caf\u00e9 ok\"\n    X-End: \"caf\u00e9\"\n    X-N\u00e9: \"v\"\n    X-Utf8: \"caf\u00e9\"\n]"},
        // a UTF-8 sequence cut short: each of its bytes as Latin-1
        {"A: \xC3(\r\n", "#[\n    A: \"\u00c3(\"\n]"},
        // obs-fold: a line that starts with a blank continues the value before it
        {"X-Fold: first\r\n  second\r\n\tthird \r\nB: 2\r\n",
         "#[\n    X-Fold: \"first second third\"\n    B: \"2\"\n]"},
        // a folded line of a repeated name goes to that value
        {"D: 1\r\nD: 2\r\n 2b\r\n", "#[\n    D: [\"1\" \"2 2b\"]\n]"},
    };
    for (const Case& c : cases) EXPECT_EQ(parsed(c.text), c.mold) << c.text;
}

}  // namespace
