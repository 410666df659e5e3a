// The fatal-error path: reports, exit statuses and real machine faults.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>


#include "child.h"
#include "app/startup.h"
#include "runtime/sys.h"

namespace {

// A case pairs an exit code with the message line its report should carry. A null message means
// the child must print nothing at all and only exit with the code.
struct ReportCase {
    uint32_t code;
    const char* message;  // null: no report at all
};

// Each case calls sys::on_quit in a child process, so the exit cannot end the test runner. Codes
// 96, 97 and 102 all expect the generic text, while 101 has a message of its own.
TEST(FatalReport, CodesMessagesAndStatuses) {
    const ReportCase cases[] = {
        {0, nullptr},
        {13, "integer divide by zero"},
        {19, "stack error or overflow"},
        {94, "out of memory"},
        {95, "no CATCH for THROW"},
        {96, "unknown error code!"},
        {97, "unknown error code!"},
        {102, "unknown error code!"},
        {101, "no value matched in SWITCH"},
    };
    for (const auto& c : cases) {
        auto out = testing_child::run([&] { sys::on_quit(c.code, 0x1234ABCD); });
        // The child's exit status must equal the code passed in, including 0.
        EXPECT_EQ(out.status, static_cast<int>(c.code)) << c.code;
        if (!c.message) {
            EXPECT_EQ(out.output, "");
        } else {
            // For code 13 this builds "\n*** Runtime Error 13: integer divide by zero\n*** at:
            // 1234ABCDh\n", with the address in hex followed by h.
            std::string want = "\n*** Runtime Error " + std::to_string(c.code) + ": " + c.message +
                               "\n*** at: 1234ABCDh\n";
            EXPECT_EQ(out.output, want);
        }
    }
}

// 0xAB must be zero-padded to eight digits, giving 000000ABh.
TEST(FatalReport, AddressIsEightUpperCaseHexDigits) {
    auto out = testing_child::run([] { sys::on_quit(1, 0xAB); });
    EXPECT_NE(out.output.find("*** at: 000000ABh\n"), std::string::npos) << out.output;
}

// The report of a real fault: the numbered message and an address.
void expect_fault_report(const testing_child::Outcome& out, int code, const char* message) {
    // A real fault must end as a normal exit carrying the fault's code, not as death by a signal.
    EXPECT_EQ(out.signal, 0);
    EXPECT_EQ(out.status, code);
    std::string head = "\n*** Runtime Error " + std::to_string(code) + ": " + message + "\n*** at: ";
    // ASSERT returns from the helper on a mismatch, so the substr calls below never run on output
    // shorter than the head.
    ASSERT_EQ(out.output.substr(0, head.size()), head) << out.output;
    std::string rest = out.output.substr(head.size());
    // The address differs between runs, so only its shape is checked: eight hex digits plus "h\n",
    // ten characters.
    ASSERT_EQ(rest.size(), 10u) << out.output;
    // A result of 8 means the first eight characters are all upper-case hex digits and the ninth
    // is not.
    EXPECT_EQ(rest.find_first_not_of("0123456789ABCDEF"), 8u) << out.output;
    EXPECT_EQ(rest.substr(8), "h\n");
}

// noinline keeps the constant 0 from being folded in from the caller. no_sanitize("undefined")
// keeps the sanitizer from reporting the division itself, so the hardware trap is what the test
// sees.
__attribute__((noinline, no_sanitize("undefined"))) int divide(int a, int b) {
    volatile int x = a, y = b;
    volatile int q = x / y;  // a volatile result keeps the division in optimised builds
    return q;
}

TEST(FatalSignals, IntegerDivisionByZero) {
    auto out = testing_child::run([] {
        startup::machine_start(0, nullptr);
        // The result is kept, or the optimiser drops the unused division.
        volatile int result = divide(7, 0);
        (void)result;
    });
    expect_fault_report(out, 13, "integer divide by zero");
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winfinite-recursion"
// The result depends on pad after the recursive call, so the call cannot become a loop. Each frame
// keeps its 512 bytes until the stack runs out.
__attribute__((noinline)) int recurse(int depth) {
    volatile char pad[512];
    // depth & 511 keeps the index within 0..511 for any depth.
    pad[depth & 511] = static_cast<char>(depth);
    return recurse(depth + 1) + pad[(depth + 1) & 511];
}
#pragma GCC diagnostic pop

// Even with its stack exhausted, the child must still write the full report and exit with 19.
TEST(FatalSignals, StackOverflow) {
    auto out = testing_child::run([] {
        startup::machine_start(0, nullptr);
        recurse(0);
    });
    expect_fault_report(out, 19, "stack error or overflow");
}

TEST(FatalSignals, AccessViolation) {
    auto out = testing_child::run([] {
        startup::machine_start(0, nullptr);
        volatile uintptr_t address = 0x10;  // hidden from the optimiser's bounds checks
        *reinterpret_cast<volatile int*>(address) = 1;
    });
    expect_fault_report(out, 1, "access violation");
}

// throw_code raises a sys::Throw. Handing it to top_frame_handler with nothing to catch it must
// end the child with status 95 and the no CATCH message.
TEST(SystemThrow, UncaughtThrowEndsWith95) {
    auto out = testing_child::run([] {
        try {
            sys::throw_code(0x7FFFFFFA);
        } catch (const sys::Throw&) {
            sys::top_frame_handler();
        }
    });
    EXPECT_EQ(out.status, 95);
    EXPECT_NE(out.output.find("*** Runtime Error 95: no CATCH for THROW\n"), std::string::npos);
}

// get_args copies argv into sys::record. Index 3 must stay null, and argv[1] must be a different
// pointer from a1 while holding the same bytes.
TEST(Arguments, CopiedAsUnchangedBytes) {
    char a0[] = "zem";
    char a1[] = "d\xC3\xA9j\xC3\xA0";  // UTF-8 bytes pass through untouched
    char a2[] = "\xFF\xFE";             // and so do bytes that are not UTF-8
    char* argv[] = {a0, a1, a2, nullptr};
    sys::get_args(3, argv);
    ASSERT_EQ(sys::record.argc, 3);
    EXPECT_STREQ(sys::record.argv[0], "zem");
    EXPECT_STREQ(sys::record.argv[1], a1);
    EXPECT_STREQ(sys::record.argv[2], a2);
    EXPECT_EQ(sys::record.argv[3], nullptr);
    EXPECT_NE(sys::record.argv[1], a1);
    // Releases what get_args allocated for sys::record.
    sys::free_all();
}

TEST(Entry, StartsAndExitsZero) {
    // mkdtemp replaces the six X characters to make a unique directory. It serves as the child's
    // cache home.
    char dir[] = "/tmp/zem-entry-XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    auto out = testing_child::run([&] {
        // No input: the console prints its banner and ends as `quit` does.
        if (!std::freopen("/dev/null", "r", stdin)) std::_Exit(99);
        setenv("XDG_CACHE_HOME", dir, 1);
        char a0[] = "zem";
        char* argv[] = {a0, nullptr};
        startup::entry(1, argv);
    });
    EXPECT_EQ(out.status, 0);
    // rfind from position 0 only matches at the start, so this checks that the output begins with
    // the banner.
    EXPECT_EQ(out.output.rfind("--== Zem ", 0), 0u) << out.output;
    std::filesystem::remove_all(dir);
}

}  // namespace
