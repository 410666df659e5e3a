// object!: making, copying, paths, text, comparison, reflection and the
// change handlers, driven through code read by the lexer.
#include <gtest/gtest.h>

#include <string>

#include "booted.h"
#include "datatypes/object.h"
#include "model/ownership.h"
#include "runtime/hashtable.h"
#include "runtime/collector.h"

using test_eval::error_of;
using test_eval::formed;
using test_eval::molded;

namespace {
// Fixture for the object! cases. Each call to test_eval runs against the same booted library, so
// globals set by one run (o, p, log) are still there for later runs in the same test.
class Objects : public booted::Library {
protected:
    // Evaluates the code and molds the result, so each expectation is the source text a user would
    // see.
    std::string run_molded(const std::string& code) { return molded(test_eval::run(code)); }

};

TEST_F(Objects, MakeAndPaths) {
    EXPECT_EQ(run_molded("o: make object! [a: 1 b: 2] o/b"), "2");
    // The body is evaluated once, at make time, so b stays 2 after a is set to 10, giving 10 + 2 =
    // 12.
    EXPECT_EQ(run_molded("o: make object! [a: 1 b: a + 1] o/a: 10 o/a + o/b"), "12");
    EXPECT_EQ(run_molded("o: make object! [a: 1 f: func [][a + 100]] o/f"), "101");
    EXPECT_EQ(run_molded("o: make object! [a: 1 s: self] o/s/a"), "1");
    // A missing word at the end of a path is invalid-path, but as a middle step it is unset-path,
    // as the next line shows.
    EXPECT_EQ(error_of("o: make object! [a: 1] o/zz"), "invalid-path");
    EXPECT_EQ(error_of("o: make object! [a: 1] o/zz/b"), "unset-path");
    EXPECT_EQ(error_of("o: make object! [a: 1] o/zz: 3"), "invalid-path");
    // The spec must be a block; an integer is refused.
    EXPECT_EQ(error_of("make object! 3"), "malconstruct");
}

TEST_F(Objects, MoldIndentsFieldsAndFormListsThem) {
    // Mold writes one field per line, indented four spaces per nesting level, as the next case
    // shows for a nested object.
    EXPECT_EQ(run_molded("make object! [a: 1 b: [x y] c: 'w]"),
              "make object! [\n    a: 1\n    b: [x y]\n    c: 'w\n]");
    EXPECT_EQ(run_molded("make object! [a: 1 o: make object! [b: 2]]"),
              "make object! [\n    a: 1\n    o: make object! [\n        b: 2\n    ]\n]");
    EXPECT_EQ(run_molded("make object! []"), "make object! []");
    // Form drops the make wrapper and the indentation but still molds each value, so the string
    // keeps its quotes.
    EXPECT_EQ(formed(test_eval::run("make object! [a: 1 b: \"t\"]")), "a: 1\nb: \"t\"");
    // A field that refers back to its object stops at the cycle marker.
    std::string m = run_molded("o: make object! [a: 1 me: none] o/me: o o");
    // The first 33 characters end at the m of the nested make, so the cycle marker has to appear
    // after that point.
    EXPECT_EQ(m.substr(0, 33), "make object! [\n    a: 1\n    me: m") << m;
    EXPECT_NE(m.find("..."), std::string::npos) << m;
}

TEST_F(Objects, ClassIds) {
    Cell a = test_eval::run("p: make object! [a: 1 b: 2]");
    // An object cell keeps its class id in data2.
    EXPECT_GT(static_cast<int32_t>(a.data2), object::FIRST_CLASS_ID);
    Cell same = test_eval::run("make p [a: 5]");
    // A child made from a prototype keeps the prototype's class id when it adds no words. Adding c
    // gives it a new id.
    EXPECT_EQ(same.data2, a.data2);
    Cell grown = test_eval::run("make p [c: 5]");
    EXPECT_NE(grown.data2, a.data2);
    EXPECT_EQ(run_molded("reflect p 'class"), std::to_string(a.data2));
}

TEST_F(Objects, PrototypesAreCopiedDeeplyAndFunctionsRebound) {
    // make p [] copies b deeply, so appending to q/b leaves p/b as [1].
    EXPECT_EQ(run_molded("p: make object! [b: [1] f: func [][b]] q: make p [] append q/b 2 p/b"), "[1]");
    // q/f is rebound to q, so it returns q's b, which now holds the 2.
    EXPECT_EQ(run_molded("q/f"), "[1 2]");
    EXPECT_EQ(run_molded("r: make p [b: [9]] r/f"), "[9]");
    // A plain copy shares the series; a deep one does not.
    EXPECT_EQ(run_molded("c: copy p append c/b 3 p/b"), "[1 3]");
    EXPECT_EQ(run_molded("c: copy/deep p append c/b 4 c/f"), "[1 3 4]");
    EXPECT_EQ(run_molded("p/b"), "[1 3]");
    // /part has no meaning for an object and is refused.
    EXPECT_EQ(error_of("copy/part p 1"), "invalid-refine-arg");
}

TEST_F(Objects, SelectPutReflectModify) {
    test_eval::run("o: make object! [a: 1 b: 2]");
    EXPECT_EQ(run_molded("select o 'b"), "2");
    // A missing key gives none, not an error. Only a word is accepted as the key: an integer in
    // select and a string in put are both refused.
    EXPECT_EQ(run_molded("select o 'zz"), "none");
    EXPECT_EQ(error_of("select o 1"), "invalid-type");
    EXPECT_EQ(run_molded("put o 'a 7 o/a"), "7");
    EXPECT_EQ(error_of("put o \"a\" 1"), "invalid-key-type");
    EXPECT_EQ(run_molded("reflect o 'words"), "[a b]");
    EXPECT_EQ(run_molded("reflect o 'values"), "[7 2]");
    EXPECT_EQ(run_molded("reflect o 'body"), "[\n    a: 7\n    b: 2\n]");
    // The put above marked a as changed. modify with none clears that list, and any other value is
    // refused.
    EXPECT_EQ(run_molded("reflect o 'changed"), "[a]");
    EXPECT_EQ(run_molded("modify o 'changed none reflect o 'changed"), "[]");
    EXPECT_EQ(error_of("modify o 'changed 1"), "invalid-arg");
    EXPECT_EQ(error_of("reflect o 'nothing"), "not-done");
    // false here because o has no change handler.
    EXPECT_EQ(run_molded("reflect o 'events?"), "false");
}

TEST_F(Objects, Compare) {
    test_eval::run("a: make object! [x: 1] b: make object! [x: 1] c: make object! [x: 1 y: 2]");
    Cell a = test_eval::get_global("a"), b = test_eval::get_global("b"), c = test_eval::get_global("c");
    // With COMP_EQUAL the field values are compared, so two separate objects with x: 1 are equal.
    // COMP_SAME requires the very same object.
    EXPECT_EQ(actions::compare(&a, &b, actions::COMP_EQUAL), 0);
    EXPECT_EQ(actions::compare(&a, &b, actions::COMP_SAME), -1);
    EXPECT_EQ(actions::compare(&a, &a, actions::COMP_SAME), 0);
    // c has the extra field y, so a orders below c and c above a.
    EXPECT_EQ(actions::compare(&a, &c, actions::COMP_EQUAL), -1);
    EXPECT_EQ(actions::compare(&c, &a, actions::COMP_EQUAL), 1);
    Cell one{TYPE_INTEGER, 0, 1, 0};
    // An object compared with an integer is not comparable, rather than unequal.
    EXPECT_EQ(actions::compare(&a, &one, actions::COMP_EQUAL), actions::NOT_COMPARABLE);
}

TEST_F(Objects, CreateCollectsSetWords) {
    // The spec is read but never evaluated, so create works on raw set-words and values.
    Cell spec = test_eval::read("a: b: yes c:");
    Cell out;
    // The third argument decides whether the value after the set-words is evaluated or kept as it
    // is. false turns yes into true, and true keeps the word 'yes. The chained a: b: both get that
    // value, and the trailing c: gets none.
    object::create(&spec, nullptr, false, &out);
    EXPECT_EQ(molded(out), "make object! [\n    a: true\n    b: true\n    c: none\n]");
    object::create(&spec, nullptr, true, &out);
    EXPECT_EQ(molded(out), "make object! [\n    a: 'yes\n    b: 'yes\n    c: none\n]");
}

TEST_F(Objects, OnChangeRunsAfterTheStore) {
    // The handler appends a as read from the object. Since that matches new, the store is already
    // done when the handler runs: a 1 2 2.
    test_eval::run(
        "log: [] o: make object! [a: 1 on-change*: func [w old new][append log w append log old append log new "
        "append log a]]");
    EXPECT_EQ(run_molded("o/a: 2 log"), "[a 1 2 2]");
    // put runs the handler too.
    EXPECT_EQ(run_molded("put o 'a 3 log"), "[a 1 2 2 a 2 3 3]");
    EXPECT_EQ(run_molded("reflect o 'events?"), "true");
    // Handlers are not shown by mold.
    EXPECT_EQ(run_molded("o"), "make object! [\n    a: 3\n]");
    // on-change* must hold a function.
    EXPECT_EQ(error_of("make object! [on-change*: 1]"), "bad-field-set");
}

}  // namespace

// ---- Series ownership ------------------------------------------------------------------

namespace {
// Fixture that gives o an on-deep-change* handler. The handler logs action, word, index, part and
// then new for each series the object owns.
class Ownership : public Objects {
protected:
    void SetUp() override {
        Objects::SetUp();
        test_eval::run(
            "log: [] "
            "handler: func [owner word target action new index part][append log action append log word "
            "append log index append log part append/only log new] "
            "o: make object! [b: [1 2] s: \"ab\" on-deep-change*: :handler]");
    }
    // Clears the log, runs the code, and returns "error id" if the run failed, or the molded log
    // if it did not.
    std::string log_after(const std::string& code) {
        test_eval::run("clear log");
        std::string id = error_of(code);
        if (!id.empty()) return "error " + id;
        return molded(test_eval::get_global("log"));
    }
};

TEST_F(Ownership, ModifyingActionsTellTheOwnerBeforeAndAfter) {
    // Each modifying action is logged twice, as the verb before and its past form after. Appending
    // 3 to [1 2] is logged at index 2 with part 1.
    EXPECT_EQ(log_after("append o/b 3"), "[append b 2 1 3 appended b 2 1 3]");
    EXPECT_EQ(log_after("insert o/b 0"), "[insert b 0 1 0 inserted b 0 1 0]");
    // next next puts the index at 2. clear has no new value, so none is logged.
    EXPECT_EQ(log_after("clear next next o/b"), "[clear b 2 2 none cleared b 2 2 none]");
    EXPECT_EQ(log_after("remove o/b"), "[remove b 0 1 none removed b 0 1 none]");
    EXPECT_EQ(log_after("poke o/b 1 7"), "[poke b 0 1 7 poked b 0 1 7]");
    EXPECT_EQ(log_after("change o/b 5"), "[change b 0 1 5 changed b 0 1 5]");
    EXPECT_EQ(log_after("take o/b"), "[take b 0 1 none taken b 0 1 none]");
    EXPECT_EQ(log_after("append o/s \"c\""), "[append s 2 1 \"c\" appended s 2 1 \"c\"]");
    EXPECT_EQ(log_after("reverse o/s"), "[reverse s 0 3 none reversed s 0 3 none]");
    // A path assignment is asked about as a poke before the store, so that a
    // refusal stops it, and reported once as set-path after.
    EXPECT_EQ(log_after("append o/b 4 o/b/1: 9"),
              "[append b 0 1 4 appended b 0 1 4 poke b 0 1 9 set-path b 0 1 9]");
    // Nothing happens, nobody is told.
    EXPECT_EQ(log_after("clear tail o/b"), "[]");
    EXPECT_EQ(molded(test_eval::run("o/b")), "[9]");
}

TEST_F(Ownership, NestedSeriesAndTheFirstOwnerWins) {
    test_eval::run("o3: make object! [n: [[1] \"t\"] on-deep-change*: :handler]");
    // The inner block of n is reported under the field n, at its own index 1.
    EXPECT_EQ(log_after("append pick o3/n 1 2"), "[append n 1 1 2 appended n 1 1 2]");
    test_eval::run("shared: copy [] a: make object! [x: shared on-deep-change*: :handler] "
              "a2: make object! [y: shared on-deep-change*: :handler]");
    // Two owners share the series. Only the first, a, is told, under its word x, and reflect
    // 'owner returns a.
    EXPECT_EQ(log_after("append shared 1"), "[append x 0 1 1 appended x 0 1 1]");
    EXPECT_EQ(molded(test_eval::run("r: reflect shared 'owner r/x")), "[1]");
}

TEST_F(Ownership, ReleasedSeriesAndOwnersWithoutDeepHandlerTellNobody) {
    // modify 'owned none releases both of o's series, so appends are no longer reported.
    EXPECT_EQ(log_after("modify o 'owned none append o/b 5 append o/s \"x\""), "[]");
    EXPECT_EQ(molded(test_eval::run("reflect o/b 'owner")), "none");
    // p owns b but has only on-change*, so nothing is logged. reflect still reports p as the
    // owner.
    test_eval::run("p: make object! [b: copy [] on-change*: func [w old new][]] modify p 'owner true");
    EXPECT_EQ(log_after("append p/b 1"), "[]");
    EXPECT_EQ(molded(test_eval::run("r: reflect p/b 'owner r/b")), "[1]");
    // A series owned through modify by hand.
    test_eval::run("loose: copy [] spec: copy [] append spec o append spec 'loose modify loose 'owned spec");
    EXPECT_EQ(log_after("append loose 1"), "[append loose 0 1 1 appended loose 0 1 1]");
}

TEST_F(Ownership, ValuesThatHoldThemselvesAreBoundOnce) {
    // c/b holds itself and c. Reowning must not bind the same series twice, so one append gives
    // one pair of log entries.
    test_eval::run("c: make object! [b: copy [] on-deep-change*: :handler] append/only c/b c/b append c/b c "
              "modify c 'owned none modify c 'owner true");
    EXPECT_EQ(log_after("append c/b 1"), "[append b 2 1 1 appended b 2 1 1]");
}

TEST_F(Ownership, TheCollectorDropsEntriesOfDeadSeriesAndFollowsMovedOnes) {
    // Counts the entries in the ownership table.
    auto entries = [] { return hashtable::record(ownership::table)->count; };
    int32_t before = entries();
    // Kept alive while counted: a collection may run inside the loop.
    test_eval::run("keep: copy [] loop 50 [append keep make object! [b: copy [1] s: copy \"x\" on-deep-change*: :handler]]");
    // 50 objects, each with two owned series, add at least 100 entries.
    EXPECT_GE(entries(), before + 100);
    test_eval::run("clear keep");
    collector::do_cycle();
    // Once keep is cleared, a collection cycle drops the entries of the dead series.
    EXPECT_LT(entries(), before + 10);
    // Under stress every node and buffer moves at every allocation; the
    // table's keys follow them.
    collector::active = 1;
    collector::stress = true;
    EXPECT_EQ(log_after("append o/b 3"), "[append b 2 1 3 appended b 2 1 3]");
    EXPECT_EQ(log_after("append o/s \"z\""), "[append s 2 1 \"z\" appended s 2 1 \"z\"]");
}

}  // namespace

namespace {
// Objects made, copied, changed and molded while every unpinned buffer and
// node moves at every allocation.
TEST_F(Objects, ProgramsRunUnderCollectorStress) {
    // Stress mode moves buffers at every allocation, so the results also check that the moved
    // objects, copies and handlers stay correct.
    collector::active = 1;
    collector::stress = true;
    EXPECT_EQ(run_molded("p: make object! [a: 1 b: [x] f: func [][b]] q: make p [c: 3] append q/b 'y q/f"), "[x y]");
    // The deep copy's a is separate from q's, so 7 + 1 = 8.
    EXPECT_EQ(run_molded("c: copy/deep q c/a: 7 c/a + q/a"), "8");
    EXPECT_EQ(run_molded("log: [] o: make object! [a: 1 on-change*: func [w old new][append log new]] o/a: 5 log"),
              "[5]");
    EXPECT_EQ(run_molded("make object! [a: 1 o: make object! [b: 2]]"),
              "make object! [\n    a: 1\n    o: make object! [\n        b: 2\n    ]\n]");
}

}  // namespace
