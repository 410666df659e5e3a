// Contexts and binding: making contexts from specs, words and values kept in
// step, global words and their case variants, reading and writing through
// words, binding (also of a block that contains itself), and the cycle stack.
#include "booted.h"

#include "model/words.h"

namespace {

using booted::integer;
using booted::word;

class Contexts : public booted::Runtime {
protected:
    // A block in a new value-stack slot holding the given cells.
    static Cell block_of(std::initializer_list<Cell> cells) {
        Cell blk = *block::make_at(stack::push_slot(), static_cast<uint32_t>(cells.size()));
        for (const Cell& c : cells) block::rs_append(&blk, &c);
        return blk;
    }
    static std::string spelling(Node ctx, uint32_t i) { return symbol::text(context::word_at(ctx, i)->symbol()); }
};

TEST_F(Contexts, MakeTakesWordsGetWordsLitWordsAndRefinements) {
    Cell types = block_of({booted::dtype(TYPE_INTEGER)});
    Cell text;
    string::rs_make_at(&text, 4);
    Cell spec = block_of({word("a"), types, word("b"), word("local", TYPE_REFINEMENT), word("x", TYPE_GET_WORD),
                          text, word("d", TYPE_SET_WORD), integer(1), word("y", TYPE_LIT_WORD)});
    Node ctx = context::make(&spec, false, false, context::KIND_FUNCTION);
    ASSERT_EQ(context::word_count(ctx), 5u);
    const char* want[] = {"a", "b", "local", "x", "y"};
    for (uint32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(spelling(ctx, i), want[i]);
        Cell* w = context::word_at(ctx, i);
        EXPECT_EQ(w->type(), static_cast<uint32_t>(TYPE_WORD));
        EXPECT_EQ(w->ctx(), ctx);
        EXPECT_EQ(w->index(), static_cast<int32_t>(i));
    }
    EXPECT_EQ(memory::buffer(context::values_of(ctx))->count(), 5u);
    EXPECT_EQ(context::kind_of(ctx), context::KIND_FUNCTION);
    EXPECT_EQ(context::self_of(ctx)->type(), static_cast<uint32_t>(TYPE_UNSET));
}

// Two spellings of one word make one word and one value, so a word added
// later has the value slot of its own position.
TEST_F(Contexts, CaseVariantsInASpecKeepValuesInStepWithWords) {
    Cell spec = block_of({word("a"), word("A"), word("c")});
    Node ctx = context::make(&spec, false, false, context::KIND_OBJECT);
    ASSERT_EQ(context::word_count(ctx), 2u);
    EXPECT_EQ(memory::buffer(context::values_of(ctx))->count(), 2u);

    Cell b = word("b");
    Cell v = integer(42);
    ASSERT_NE(context::add_value(ctx, &b, &v), nullptr);
    Cell c = word("c"), n = integer(7);
    context::put(ctx, &c, &n);
    Cell bound = block_of({word("A"), word("b"), word("c")});
    context::bind(&bound, ctx, false);
    Cell* cells = block::rs_clamp_head(&bound);
    EXPECT_EQ(context::get(&cells[0])->type(), static_cast<uint32_t>(TYPE_UNSET));
    EXPECT_EQ(context::get(&cells[1])->int_value(), 42);
    EXPECT_EQ(context::get(&cells[2])->int_value(), 7);
    EXPECT_EQ(context::word_count(ctx), memory::buffer(context::values_of(ctx))->count());
}

TEST_F(Contexts, GlobalCaseVariantsShareOneValue) {
    Cell print = *word::make_global(symbol::make("print"));
    Cell upper = *word::make_global(symbol::make("PRINT"));
    EXPECT_NE(print.symbol(), upper.symbol());
    EXPECT_EQ(print.index(), upper.index());
    Cell v = integer(5);
    context::set(&upper, &v);
    EXPECT_EQ(context::get(&print)->int_value(), 5);
    // Words and values of the global context stay the same length.
    EXPECT_EQ(context::word_count(context::global), memory::buffer(context::values_of(context::global))->count());
    // word::load answers a word spelled as asked, bound to the shared slot.
    Cell mixed = *word::load("Print");
    EXPECT_STREQ(symbol::text(mixed.symbol()), "Print");
    EXPECT_EQ(context::get(&mixed)->int_value(), 5);
}

TEST_F(Contexts, ReadingAndWritingThroughWords) {
    Node ctx = context::create(4, false, false, 0, context::KIND_OBJECT);
    // An unresolved word gets its index on its first write, at once.
    Cell w{TYPE_WORD, ctx, symbol::make("field"), static_cast<uint32_t>(-1)};
    EXPECT_FIRES(context::get(&w), err::NO_VALUE);
    Cell v = integer(3);
    context::set(&w, &v);
    EXPECT_EQ(w.index(), 0);
    EXPECT_EQ(context::get(&w)->int_value(), 3);
    // The field of an object context is marked written.
    EXPECT_TRUE(context::word_at(ctx, 0)->header & FLAG_FIELD_WRITTEN);
    // An unbound word has no context to read or write.
    Cell unbound = words::ref::part;
    EXPECT_FIRES(context::get(&unbound), err::NOT_DEFINED);
    EXPECT_FIRES(context::set(&unbound, &v), err::NOT_DEFINED);
}

TEST_F(Contexts, FunctionContextsReadTheActiveCall) {
    Cell spec = block_of({word("x"), word("y")});
    Node ctx = context::make(&spec, true, false, context::KIND_FUNCTION);
    Cell x = *context::word_at(ctx, 0), y = *context::word_at(ctx, 1);
    EXPECT_FIRES(context::get(&x), err::NOT_IN_CONTEXT);
    Cell v = integer(1);
    EXPECT_FIRES(context::set(&x, &v), err::NOT_DEFINED);
    EXPECT_FIRES(word::get_local(ctx, 0), err::NOT_DEFINED);

    Cell* first = stack::push_slot();
    *first = integer(10);
    *stack::push_slot() = integer(20);
    context::set_stack_values(ctx, first);
    EXPECT_EQ(context::get(&y)->int_value(), 20);
    Cell v2 = integer(21);
    context::set(&y, &v2);
    EXPECT_EQ(first[1].int_value(), 21);
    EXPECT_EQ(word::get_local(ctx, 0)->int_value(), 10);
    context::set_stack_values(ctx, nullptr);
    EXPECT_FIRES(context::get(&y), err::NOT_IN_CONTEXT);
}

TEST_F(Contexts, BindingSelfAndNestedBlocks) {
    Node ctx = context::create(4, false, true, 0, context::KIND_OBJECT);
    Cell a = word("a");
    context::add_word(ctx, &a);
    *context::self_of(ctx) = integer(99);
    Cell inner = block_of({word("A"), word("zz")});
    Cell issue{TYPE_ISSUE, context::global, symbol::make("a"), static_cast<uint32_t>(-1)};
    Cell blk = block_of({word("self"), word("self", TYPE_SET_WORD), inner, issue, word("a", TYPE_GET_WORD)});
    context::bind(&blk, ctx, true);
    Cell* c = block::rs_clamp_head(&blk);
    EXPECT_EQ(c[0].ctx(), ctx);
    EXPECT_EQ(c[0].index(), -1);
    EXPECT_EQ(context::get(&c[0])->int_value(), 99);
    // A self set-word is bound like any word: this context has none.
    EXPECT_EQ(c[1].ctx(), context::global);
    Cell* in = block::rs_clamp_head(&c[2]);
    EXPECT_EQ(in[0].ctx(), ctx);
    EXPECT_EQ(in[0].index(), 0);
    EXPECT_EQ(in[1].ctx(), context::global);
    // Issues are left alone.
    EXPECT_EQ(c[3].ctx(), issue.ctx());
    EXPECT_EQ(c[3].index(), -1);
    EXPECT_EQ(c[4].ctx(), ctx);
    EXPECT_EQ(cycles::size(), 0u);
}

// Small contexts are searched in order, larger ones through their hash:
// either way a word binds to the word of its symbol in any case, a word
// the context lacks is left as it was, and `self` binds to the context.
TEST_F(Contexts, SmallAndLargeContextsBindAlike) {
    for (uint32_t n : {1u, 15u, 16u, 17u, 40u}) {
        SCOPED_TRACE(n);
        std::vector<Cell> spec_words;
        for (uint32_t i = 0; i < n; ++i) spec_words.push_back(word(("w" + std::to_string(i)).c_str()));
        spec_words.push_back(word("W0"));  // a case variant: no word of its own
        Cell spec = *block::make_at(stack::push_slot(), n + 1);
        for (const Cell& w : spec_words) block::rs_append(&spec, &w);
        Node ctx = context::make(&spec, false, true, context::KIND_OBJECT);
        ASSERT_EQ(context::word_count(ctx), n);
        Cell blk = *block::make_at(stack::push_slot(), 2 * n + 3);
        for (uint32_t i = 0; i < n; ++i) {
            Cell lower = word(("w" + std::to_string(i)).c_str());
            Cell upper = word(("W" + std::to_string(i)).c_str(), TYPE_SET_WORD);
            block::rs_append(&blk, &lower);
            block::rs_append(&blk, &upper);
        }
        Cell missing = word("w99"), self = word("self"), refinement = word("w0", TYPE_REFINEMENT);
        block::rs_append(&blk, &missing);
        block::rs_append(&blk, &self);
        block::rs_append(&blk, &refinement);
        context::bind(&blk, ctx, true);
        Cell* c = block::rs_clamp_head(&blk);
        for (uint32_t i = 0; i < 2 * n; ++i) {
            EXPECT_EQ(c[i].ctx(), ctx) << i;
            EXPECT_EQ(c[i].index(), static_cast<int32_t>(i / 2)) << i;
        }
        EXPECT_EQ(c[2 * n].ctx(), context::global);
        EXPECT_EQ(c[2 * n + 1].ctx(), ctx);
        EXPECT_EQ(c[2 * n + 1].index(), -1);
        EXPECT_EQ(c[2 * n + 2].ctx(), ctx);
        EXPECT_EQ(c[2 * n + 2].index(), 0);
        stack::pop(2);
    }
}

// The library's code reads the library's copy of the global values, but
// for the words that the code assigns and the words still unset.
TEST_F(Contexts, LibraryCodeBindsToTheLibraryButAssignedAndUnsetWords) {
    Cell one = integer(1), two = integer(2);
    Cell a = word("lib-a"), b = word("lib-b"), unset = word("lib-unset");
    context::set(&a, &one);
    context::set(&b, &two);
    Cell code = *block::make_at(stack::push_slot(), 6);
    Cell get_a = word("lib-a", TYPE_GET_WORD), set_b = word("lib-b", TYPE_SET_WORD), lit_a = word("lib-a", TYPE_LIT_WORD);
    for (const Cell& w : {a, b, unset, get_a, set_b, lit_a}) block::rs_append(&code, &w);
    Cell holder = word("lib-holder");
    context::set(&holder, &code);
    context::make_library();
    ASSERT_NE(context::library, 0u);
    Cell* c = block::rs_clamp_head(&code);
    EXPECT_EQ(c[0].ctx(), context::library);  // lib-a
    EXPECT_EQ(context::get(&c[0])->int_value(), 1);
    EXPECT_EQ(c[1].ctx(), context::global);   // lib-b: assigned by the code
    EXPECT_EQ(c[2].ctx(), context::global);   // unset
    EXPECT_EQ(c[3].ctx(), context::library);  // :lib-a
    EXPECT_EQ(c[4].ctx(), context::global);   // set-words stay global
    EXPECT_EQ(c[5].ctx(), context::global);   // so do lit-words
    EXPECT_EQ(context::value_at(context::library, static_cast<uint32_t>(b.index()))->type(),
              static_cast<uint32_t>(TYPE_UNSET));
    EXPECT_EQ(context::value_at(context::library, static_cast<uint32_t>(a.index()))->int_value(), 1);
}

TEST_F(Contexts, BindingABlockThatContainsItself) {
    Node ctx = context::create(2, false, false, 0, context::KIND_OBJECT);
    Cell a = word("a");
    context::add_word(ctx, &a);
    Cell blk = block_of({word("a")});
    block::rs_append(&blk, &blk);
    context::bind(&blk, ctx, false);
    Cell* c = block::rs_clamp_head(&blk);
    EXPECT_EQ(c[0].ctx(), ctx);
    EXPECT_EQ(c[1].node(), blk.node());
    EXPECT_EQ(cycles::size(), 0u);
}

TEST_F(Contexts, CollectSetWordsAndWordsOfSymbols) {
    Node ctx = context::create(1, false, false, 0, context::KIND_OBJECT);
    Cell body = block_of({word("p", TYPE_SET_WORD), integer(1), word("q"), word("P", TYPE_SET_WORD)});
    EXPECT_TRUE(context::collect_set_words(ctx, &body));
    EXPECT_EQ(context::word_count(ctx), 1u);
    EXPECT_FALSE(context::collect_set_words(ctx, &body));
    EXPECT_EQ(context::find_symbol(ctx, symbol::make("P"), true), 0);
    EXPECT_EQ(context::find_symbol(ctx, symbol::make("P"), false), -1);
    EXPECT_EQ(context::word_of_symbol(ctx, symbol::make("p"))->ctx(), ctx);
    EXPECT_EQ(context::word_of_symbol(ctx, symbol::make("q"))->ctx(), context::global);
}

// A borrowing context shares its lender's word table until its words
// change: then it gets a copy of its own, and the lender never changes.
TEST_F(Contexts, ABorrowedWordTableIsCopiedBeforeItChanges) {
    Cell spec = block_of({word("a"), word("b")});
    Node lender = context::make(&spec, false, true, context::KIND_OBJECT);
    Cell values[2] = {integer(1), integer(2)};
    Node a = context::borrow(lender, values);
    Node b = context::borrow(lender, nullptr);
    EXPECT_TRUE(context::borrowed_q(a));
    EXPECT_EQ(context::table_of(a), context::table_of(lender));
    EXPECT_EQ(context::value_at(a, 1)->int_value(), 2);
    EXPECT_EQ(context::value_at(b, 0)->type(), static_cast<uint32_t>(TYPE_UNSET));
    EXPECT_TRUE(context::cell_of(a)->header & FLAG_CTX_SELF);
    // Finding a word it has and binding to it leave the table shared.
    int32_t position = -1;
    EXPECT_EQ(context::find_word(a, symbol::make("A"), true, &position), 0);
    EXPECT_EQ(position, 0);
    Cell blk = block_of({word("b")});
    context::bind(&blk, a, false);
    EXPECT_EQ(block::rs_clamp_head(&blk)->ctx(), a);
    EXPECT_TRUE(context::borrowed_q(a));
    // A field written: a copy of its own, its words bound to it.
    Cell w = *block::rs_clamp_head(&blk);
    Cell v = integer(5);
    context::set(&w, &v);
    EXPECT_FALSE(context::borrowed_q(a));
    EXPECT_NE(context::table_of(a), context::table_of(lender));
    EXPECT_TRUE(context::word_at(a, 1)->header & FLAG_FIELD_WRITTEN);
    EXPECT_FALSE(context::word_at(lender, 1)->header & FLAG_FIELD_WRITTEN);
    EXPECT_EQ(context::word_at(a, 0)->ctx(), a);
    EXPECT_EQ(context::word_at(lender, 0)->ctx(), lender);
    EXPECT_EQ(context::value_at(a, 1)->int_value(), 5);
    // A word added: the same, the lender keeps its two words.
    Cell c = word("c"), three = integer(3);
    context::put(b, &c, &three);
    EXPECT_FALSE(context::borrowed_q(b));
    EXPECT_EQ(context::word_count(b), 3u);
    EXPECT_EQ(context::word_count(lender), 2u);
    EXPECT_EQ(context::find_symbol(lender, symbol::make("c"), true), -1);
    EXPECT_EQ(context::value_at(b, 2)->int_value(), 3);
    EXPECT_EQ(context::word_at(b, 2)->ctx(), b);
}

// ---- The cycle stack -------------------------------------------------------------------

TEST_F(Contexts, CycleStackOverflowEmptiesIt) {
    cycles::pop();  // empty stays empty
    EXPECT_EQ(cycles::size(), 0u);
    for (Node n = 1; n < cycles::SIZE; ++n) cycles::push(n);
    EXPECT_EQ(cycles::size(), cycles::SIZE - 1);
    EXPECT_TRUE(cycles::find_q(500));
    EXPECT_FALSE(cycles::find_q(cycles::SIZE));
    EXPECT_FIRES(cycles::push(cycles::SIZE), err::TOO_DEEP);
    EXPECT_EQ(cycles::size(), 0u);
    cycles::push(7);
    cycles::push(8);
    cycles::pop_n(5);
    EXPECT_EQ(cycles::size(), 0u);
}

TEST_F(Contexts, CycleDetectionWritesTheEllipsis) {
    Cell blk = block_of({});
    struct {
        uint32_t type;
        bool mold;
        const char* text;
    } cases[] = {{TYPE_BLOCK, true, "[...]"}, {TYPE_HASH, true, "[...]"}, {TYPE_PAREN, true, "(...)"},
                 {TYPE_MAP, true, "#[...]"}, {TYPE_PATH, true, "..."}, {TYPE_BLOCK, false, "..."}};
    cycles::push(blk.node());
    for (auto& c : cases) {
        Cell v = blk;
        set_type(&v, c.type);
        Cell out;
        string::rs_make_at(&out, 8);
        int32_t limit = 100;
        EXPECT_TRUE(cycles::detect_q(&v, &out, &limit, c.mold));
        EXPECT_EQ(booted::text_of(&out), c.text);
        EXPECT_EQ(limit, 100 - static_cast<int32_t>(std::strlen(c.text)));
    }
    Cell obj{TYPE_OBJECT, context::global, 0, 0};
    Cell out;
    string::rs_make_at(&out, 8);
    int32_t limit = 100;
    EXPECT_FALSE(cycles::detect_q(&obj, &out, &limit, true));
    cycles::push(context::global);
    EXPECT_TRUE(cycles::detect_q(&obj, &out, &limit, true));
    EXPECT_EQ(booted::text_of(&out), "make object! [...]");
}

}  // namespace
