// The loops over series: foreach, forall and remove-each, with the steps
// they share with set (setting a block of words from a value).
#include "natives/natives_loops.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "datatypes/block.h"
#include "model/context.h"
#include "datatypes/datatype.h"
#include "datatypes/hash.h"
#include "datatypes/image.h"
#include "datatypes/map.h"
#include "datatypes/series.h"
#include "datatypes/word.h"
#include "model/actions.h"
#include "model/ownership.h"
#include "natives/native_support.h"
#include "model/symbol.h"
#include "model/words.h"
#include "runtime/typesets.h"

namespace natives {

namespace {

constexpr typesets::Mask TEXT_LIKE = ANY_STRING | typesets::of({TYPE_BINARY, TYPE_VECTOR});

// foreach's step with one word: the index moves on and the word takes the
// element that was at it (a block's cell itself). The index moves first: a
// continue taken in an on-change* handler of the word goes on with the
// next element.
bool step_one(Cell* series, Cell* word) {
    if (!has_more_q(series)) return false;
    Cell v;
    series::pick_into(series, 1, &v);
    series->data1 = series->head() + 1;
    context::set(word, &v);
    return true;
}

// foreach's step with a block of n words: the index moves on by n and they
// take the n elements that were at it (none beyond the tail).
bool step_many(Cell* series, const Cell* words, uint32_t n) {
    if (!has_more_q(series) || n == 0) return false;
    uint32_t t = series->type();
    if (t == TYPE_MAP) return map::foreach_next(words, series, n);  // skips removed pairs, moves the index itself
    if (t == TYPE_IMAGE) {
        image::foreach_set_words(words, series, n);
        return true;
    }
    Cell at = *series;
    series->data1 = series->head() + n;
    if (in(TEXT_LIKE, t)) {
        for (uint32_t i = 0; i < n; ++i) {
            Cell w = block::rs_head(words)[i];
            if (!in(ANY_WORD, w.type())) fire(err::INVALID_ARG, &w);
            Cell v;
            series::pick_into(&at, static_cast<int32_t>(i + 1), &v);
            context::set(&w, &v);
        }
    } else {
        set_many(words, &at, n, true, false, false);
    }
    return true;
}

// The words argument of foreach and remove-each: the count of words (1 for
// a single word), checked against the series.
uint32_t word_count(const Cell& words, const Cell& series) {
    if (words.type() == TYPE_WORD) {
        if (series.type() == TYPE_MAP) fire(err::INVALID_ARG, &words);
        return 1;
    }
    if (words.type() != TYPE_BLOCK) refuse_arg("word", words);
    uint32_t n = block::rs_length_q(&words);
    if (n == 0) fire(err::INVALID_ARG, &words);
    if (series.type() == TYPE_MAP && n != 2) fire(err::INVALID_ARG, &words);
    return n;
}

// The loop frame's result slot starts as unset (a body that never runs).
void start_unset() {
    Cell u = unset_cell();
    stack::set_last_keep(&u);
}

bool step(Cell* series, Cell* words, uint32_t n) {
    return words->type() == TYPE_WORD ? step_one(series, words) : step_many(series, words, n);
}

// The turn of foreach and remove-each made ready: the words take the next
// elements. An exit taken in an on-change* handler of the words is the
// loop's, as one taken in its body.
auto next_elements(Cell* series, Cell* words, uint32_t n) {
    return [=](bool& more) { return guarded([&] { more = step(series, words, n); }); };
}

}  // namespace

// ---- The loop skeleton ------------------------------------------------------------------------

// script expect-arg for an argument of the current native: its name, the
// datatype refused and the argument's word.
void refuse_arg(const char* argument, const Cell& value) {
    Cell name, dt, w{};
    actions::caller_word(&name);
    datatype::make_at(&dt, value.type());
    word::make_at(symbol::make(argument), &w);
    fire(err::EXPECT_ARG, &name, &dt, &w);
}

bool has_more_q(const Cell* series) {
    if (series->node() == 0) return false;
    if (series->type() == TYPE_IMAGE) return series->head() < image::pixel_count(series);
    return series->head() < series_of(series)->count();
}

void set_many(const Cell* words_in, const Cell* value_in, uint32_t n, bool any, bool only, bool some) {
    Cell words = *words_in, value = *value_in;
    bool source = in(CELL_SERIES, value.type()) && !only;
    uint32_t available = source ? block::rs_length_q(&value) : 0;
    if (source) {
        for (uint32_t i = 0; i < n; ++i) {
            Cell w = block::rs_clamp_head(&words)[i];
            if (!in(ANY_WORD, w.type())) fire(err::INVALID_ARG, &w);
            if (!any && i < available && block::rs_clamp_head(&value)[i].type() == TYPE_UNSET) fire(err::NEED_VALUE, &w);
        }
    }
    for (uint32_t i = 0; i < n; ++i) {
        Cell v = value;
        if (source) {
            available = block::rs_length_q(&value);
            v = i < available ? block::rs_clamp_head(&value)[i] : none_cell();
        }
        if (some && v.type() == TYPE_NONE) continue;
        Cell w = block::rs_clamp_head(&words)[i];
        if (!in(ANY_WORD, w.type())) fire(err::INVALID_ARG, &w);
        context::set(&w, &v);
    }
}

// ---- foreach --------------------------------------------------------------------------------

Unwind n_foreach(bool, const int32_t*) {
    Cell words = *arg(0), series = *arg(1), body = *arg(2);
    if (!in(SERIES, series.type()) && series.type() != TYPE_MAP) refuse_arg("series", series);
    uint32_t n = word_count(words, series);
    stack::push(&series);
    stack::push(&words);
    stack::mark_loop(&words::body);
    start_unset();
    return run_loop(body, next_elements(&series, &words, n));
}

// ---- remove-each ----------------------------------------------------------------------------

namespace {

// The turns of remove-each whose elements go, taken out of the series when
// the loop ends: the elements kept move down once, the tail is cut once.
struct Deferred {
    Cell series;
    uint32_t n;
    bool on;
    std::vector<uint32_t> starts;  // ascending
    ~Deferred() {
        if (!on || starts.empty() || series.node() == 0) return;
        SeriesBuffer* s = series_of(&series);
        uint32_t u = s->unit(), count = s->count();
        uint8_t* base = s->offset_addr();
        uint32_t write = std::min(starts[0], count), read = write;
        for (uint32_t start : starts) {
            if (start >= count) break;
            if (start < read) start = read;  // (the body moved the index back)
            if (start > read) {
                std::memmove(base + size_t{write} * u, base + size_t{read} * u, size_t{start - read} * u);
                write += start - read;
            }
            read = std::min(count, start + n);
        }
        if (read < count) {
            std::memmove(base + size_t{write} * u, base + size_t{read} * u, size_t{count - read} * u);
            write += count - read;
        }
        s->tail = s->offset + write * u;
        // A hash! indexes its cells again once, by their new places. (The
        // series stays pinned by this frame's cell while the index grows.)
        try {
            hash::rebuild(&series);
        } catch (...) {
        }
    }
};

}  // namespace

Unwind n_remove_each(bool, const int32_t*) {
    Cell words = *arg(0), data = *arg(1), body = *arg(2);
    if (!in(SERIES, data.type())) refuse_arg("data", data);
    uint32_t n = word_count(words, data);
    Cell count{TYPE_INTEGER, 0, n, 0};
    Cell series = data;
    stack::push(&count);
    stack::push(&series);
    stack::push(&words);
    stack::mark_loop(&words::body);
    start_unset();
    // A block, string, binary or vector no object owns loses its elements at
    // the end, in one pass (however the loop ends): removed one turn at a
    // time, the rest of the series would move at every turn. (A hash! has
    // its index rebuilt once after; an image! is a record of pixels: one turn
    // at a time.)
    uint32_t t = data.type();
    Deferred deferred{data, n, in(ANY_LIST, t) || in(ANY_STRING, t) || t == TYPE_BINARY || t == TYPE_VECTOR, {}};
    if (deferred.on && ownership::maybe_owned(&data)) deferred.on = false;
    auto remove_if_true = [&] {
        if (!truthy(stack::arguments)) return Unwind::none;
        if (deferred.on) {
            deferred.starts.push_back(series.head() >= n ? series.head() - n : 0);
            return Unwind::none;
        }
        // The elements just handed to the body go. An exit taken in an
        // on-deep-change* handler of the series ends this step as one taken
        // in the body would, with the index after what is left.
        uint32_t back = series.head() >= n ? series.head() - n : 0;
        uint32_t before = series_of(&series)->count();
        series.data1 = back;
        Cell part = count;
        Unwind u = guarded([&] { series.data1 = actions::remove(&series, n == 1 ? nullptr : &part, nullptr)->head(); });
        if (u != Unwind::none) series.data1 = series_of(&series)->count() < before ? back : back + n;
        return u;
    };
    Unwind u;
    if (run_turns(body, &u, next_elements(&series, &words, n), remove_if_true)) return u;
    stack::set_last(&data);
    stack::unwind_last();
    return Unwind::none;
}

// ---- forall ---------------------------------------------------------------------------------

Unwind n_forall(bool, const int32_t*) {
    Cell word = *arg(0), body = *arg(1);
    if (word.type() != TYPE_WORD) refuse_arg("word", word);
    Cell start = *context::get(&word);
    if (!in(SERIES, start.type())) {
        Cell name, dt;
        actions::caller_word(&name);
        datatype::make_at(&dt, start.type());
        fire(err::EXPECT_ARG, &name, &dt, &word);
    }
    stack::mark_loop(&words::body);
    start_unset();
    bool broke = false;
    if (has_more_q(context::get(&word))) {
        interpreter::Repeated turn(&body);
        for (;;) {
            Unwind u;
            Ended e = run_body(turn, &u);
            if (e == Ended::other) return u;
            if (e == Ended::brk) {
                broke = true;
                break;
            }
            const Cell* cur = context::get(&word);
            if (!in(SERIES, cur->type()) || cur->node() != start.node()) {
                Cell changed = *cur;
                fire(err::BAD_LOOP_SERIES, &changed);
            }
            // (the word holds a series, so it has its value cell)
            Cell next = *cur;
            next.data1 = next.head() + 1;
            context::store(word.ctx(), static_cast<uint32_t>(word.index()), next);
            if (!has_more_q(&next)) break;
        }
    }
    if (!broke) {
        // The word takes its series back; an exit its on-change* handler
        // takes is the loop's (a break or continue has nothing left to skip).
        Unwind u = guarded([&] { context::set(&word, &start); });
        if (ended(&u) == Ended::other) return u;
    }
    stack::unwind_last();
    return Unwind::none;
}

}  // namespace natives
