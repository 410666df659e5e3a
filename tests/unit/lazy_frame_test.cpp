// Lazy call frames (stack::push_lazy): every frame reader sees one as it
// sees the frame of its own it stands for. The same calls are laid out
// twice from the same stacks, once with the middle frame eager (callee cell,
// frame, arguments of its own) and once lazy, and what each reader answers
// is compared: `where`, the depth an error records, the listings at both
// levels, the bases, a landing `return`, an error's capture and a collection.
#include <gtest/gtest.h>

#include <string>

#include "booted.h"
#include "model/error_object.h"
#include "model/text_storage.h"
#include "model/words.h"

using test_eval::molded;

namespace {

// What the frame readers answer about the stacks at one moment.
struct Seen {
    std::string where, listing1, listing2, formed, calls;
    uint32_t depth = 0, outer_base = 0;
    // After a `return` landed on the outer frame from the top.
    uint32_t landed_arguments = 0, landed_top = 0, landed_depth = 0;
    std::string landed_value;
    // An error raised with the frames up, caught by a try frame below them.
    std::string error_where, error_stack;

    // Every answer, one a line, for one comparison that shows them all.
    std::string text() const {
        std::string n = "\n";
        return "where " + where + n + "depth " + std::to_string(depth) + n + "listing1 " + listing1 + n +
               "listing2 " + listing2 + n + "formed " + formed + n + "calls " + calls + n + "outer base " +
               std::to_string(outer_base) + n + "landed " + std::to_string(landed_arguments) + " " +
               std::to_string(landed_top) + " " + std::to_string(landed_depth) + " " + landed_value + n +
               "error " + error_where + " " + error_stack + n;
    }
};

// The block `fill` appends to, molded; held on the stack meanwhile (a
// collection sees it there).
std::string block_text(void (*fill)(Cell*)) {
    Cell* b = stack::push_slot();
    block::make_at(b, 8);
    fill(b);
    std::string text = molded(*b);
    stack::pop(1);
    return text;
}

class LazyFrame : public booted::Library {
protected:
    void SetUp() override {
        Library::SetUp();
        // The outer frame's name holds a function, so level-1 listings show it.
        test_eval::run("outer: func [][] inner: func [][]");
    }

    // The outer frame (a return target) with two arguments, then the
    // construct's frame named `name` (lazy or not), then, with `above`, an
    // inner frame over it.
    static stack::Frame* lay_out(bool lazy, const Cell& name, bool above) {
        Cell outer = booted::word("outer");
        stack::mark_native(&outer);
        stack::set_return_flag(true);
        Cell one = booted::integer(1), two = booted::integer(2);
        stack::push(&one);
        stack::push(&two);
        stack::Frame* outer_frame = stack::ctop - 1;
        if (lazy) {
            stack::push_lazy(&name, stack::FRAME_INTERP_NATIVE);
        } else {
            Cell callee = booted::none();
            stack::push(&callee);
            stack::mark_interp_native(&name);
            stack::push(&one);
        }
        if (above) {
            Cell inner = booted::word("inner");
            stack::mark_native(&inner);
        }
        return outer_frame;
    }

    // What a frame pushed there next finds in the words it does not write.
    static void poison_free_frames() {
        for (stack::Frame* f = stack::ctop; f < stack::ctop + 8 && f < stack::climit; ++f)
            f->base = f->fn_ctx = f->saved_values = 0x7FFF;
    }

    static Seen observe(bool lazy, bool above) {
        Cell* top = stack::top;
        Cell* args = stack::arguments;
        stack::Frame* ctop = stack::ctop;
        Seen s;
        poison_free_frames();
        Cell either = booted::word("either");
        {
            stack::Frame* outer = lay_out(lazy, either, above);
            Cell w;
            stack::get_caller(&w);
            s.where = molded(w);
            s.depth = static_cast<uint32_t>(stack::ctop - stack::cbottom);
            static int32_t end;
            end = static_cast<int32_t>(s.depth);
            s.listing1 = block_text([](Cell* b) { stack::trace_to_block(1, b, end); });
            s.listing2 = block_text([](Cell* b) { stack::trace_to_block(2, b, end); });
            Cell* text = stack::push_slot();
            string::rs_make_at(text, 64);
            stack::form_trace(2, end, text, INT32_MAX);
            s.formed = booted::text_of(text);
            stack::pop(1);
            // The calls with their bases, from the construct's frame down:
            // a frame above it has other arguments by design (an eager
            // frame's start above its callee's cell and arguments).
            static uint32_t skip;
            skip = above ? 1 : 0;
            s.calls = block_text([](Cell* b) { stack::collect_calls(b, skip); });
            s.outer_base = stack::index_of(stack::frame_base(outer));
            // A collection with the frames up keeps every name's context.
            collector::do_cycle();
            stack::get_caller(&w);
            EXPECT_EQ(molded(w), s.where);
            Cell v = booted::integer(42);
            EXPECT_TRUE(stack::return_to(&v));
            s.landed_arguments = stack::index_of(stack::arguments);
            s.landed_top = stack::index_of(stack::top);
            s.landed_depth = static_cast<uint32_t>(stack::ctop - stack::cbottom);
            s.landed_value = molded(*stack::arguments);
        }
        stack::top = top;
        stack::arguments = args;
        stack::ctop = ctop;
        // The same frames under a try frame, an error raised on top of them.
        stack::mark_try(&words::try_);
        poison_free_frames();
        lay_out(lazy, either, above);
        try {
            fire(err::ZERO_DIVIDE);
        } catch (ErrorThrown&) {
            // The error as the stack holds it: a collection may move its
            // context, and updates only the handles it can see.
            Cell* error = stack::top - 1;
            EXPECT_EQ(error->type(), TYPE_ERROR);
            s.error_where = molded(*error::field(error, error::WHERE));
            s.error_stack = molded(*error::field(error, error::STACK));
        }
        stack::top = top;
        stack::arguments = args;
        stack::ctop = ctop;
        return s;
    }
};

TEST_F(LazyFrame, ReadersSeeALazyFrameAsAnEagerOne) {
    for (bool above : {false, true}) EXPECT_EQ(observe(true, above).text(), observe(false, above).text()) << above;
    // What they see, so that equal answers are not equally empty ones.
    Seen s = observe(true, false);
    EXPECT_EQ(s.where, "either");
    EXPECT_NE(s.listing2.find("either"), std::string::npos);
    EXPECT_EQ(s.listing1.find("either"), std::string::npos);
    EXPECT_NE(s.listing1.find("outer"), std::string::npos);
    EXPECT_EQ(s.error_where, "either");
    EXPECT_EQ(s.landed_value, "42");
    EXPECT_EQ(observe(true, true).where, "inner");
}

// A lazy frame that becomes a frame of its own (an op whose entry is
// called) is then an eager frame in every respect: its base is the
// caller's arguments, and unwinding it restores them.
TEST_F(LazyFrame, OwnFrameUnwindsAsAFrameOfItsOwn) {
    Cell* top = stack::top;
    Cell* args = stack::arguments;
    stack::Frame* ctop = stack::ctop;
    Cell plus = booted::word("+");
    Cell* start = stack::top;
    Cell one = booted::integer(1);
    stack::push(&one);
    stack::push(&one);
    stack::Frame* f = stack::push_lazy(&plus, stack::FRAME_INTERP_NATIVE);
    EXPECT_EQ(stack::arguments, args);
    stack::own_frame(f, start);
    EXPECT_FALSE(f->lazy());
    EXPECT_EQ(stack::arguments, start);
    EXPECT_EQ(stack::bottom + f->base, args);
    stack::unwind();
    EXPECT_EQ(stack::arguments, args);
    EXPECT_EQ(stack::ctop, ctop);
    stack::top = top;
}

}  // namespace
