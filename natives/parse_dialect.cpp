// PARSE: the engine (a state machine over the input and rule stacks), its
// keywords and the completing of commands, the dialect's start-up and the
// `parse` native. Matching, extraction and user code are in
// parse_matching.cpp.
#include "natives/parse_dialect.h"

#include <cmath>
#include <vector>

#include "datatypes/block.h"
#include "model/context.h"
#include "model/actions.h"
#include "model/errors.h"
#include "evaluator/interpreter.h"
#include "natives/native_support.h"
#include "natives/parse_run.h"
#include "model/symbol.h"
#include "model/words.h"
#include "runtime/sys.h"

namespace parse_dialect {

namespace {

// Keyword of each symbol id (after alias resolution), built at start-up.
std::vector<uint8_t> keyword_table;

// Values the rule dispatch treats itself; every other value is matched
// literally.
constexpr typesets::Mask RULE_TYPES =
    typesets::of({TYPE_WORD, TYPE_BLOCK, TYPE_PAREN, TYPE_PATH, TYPE_INTEGER, TYPE_DATATYPE, TYPE_TYPESET,
                  TYPE_SET_WORD, TYPE_GET_WORD});

}  // namespace

// Cache of keyword_of_symbol's answers, indexed by the symbol id as given (before alias
// resolution). Entries it has not yet filled hold KW_UNKNOWN; init empties it.
std::vector<uint8_t> keyword_by_id;

// Looks the id up by its resolved symbol, so an alias gets its target's keyword. Ids past the
// table's end are no keyword. The answer is then recorded under the unresolved id.
Keyword keyword_of_symbol(uint32_t id) {
    uint32_t s = symbol::resolve(id);
    Keyword k = s < keyword_table.size() ? static_cast<Keyword>(keyword_table[s]) : KW_NOT_KEYWORD;
    // Grows with half again as slack so a run of new ids does not resize each time: id 10 on a
    // cache of 4 entries makes it 16 long.
    if (id >= keyword_by_id.size()) keyword_by_id.resize(id + 1 + id / 2, KW_UNKNOWN);
    keyword_by_id[id] = k;
    return k;
}

// ---- Set-up, result and reset --------------------------------------------------------

void Run::start(const Cell& input, const Cell& rules) {
    // Re-entry: mark where the outer run's entries end and work above them.
    Cell* is = input_cell();
    Cell* rs = rule_cell();
    // Entries above the rule stack's head belong to a run still in progress (a parse started from
    // code inside another). A marker of the two heads is pushed, and both heads move up to the
    // current counts, so this run works above the outer one's entries.
    if (count_of(rs) > rs->head()) {
        // The marker's first word holds the rule head and its second word the input head; reset
        // reads them back in that order.
        Cell marker = triple_value(rs->head(), is->head(), 0);
        push_rule(marker);
        saved_ = true;
        is = input_cell();
        rs = rule_cell();
        is->data1 = count_of(is);
        rs->data1 = count_of(rs);
    }
    // The bases are where this run's entries start. Anything above them is cut, so each stack
    // begins empty for this run.
    ibase_ = input_cell()->head();
    rbase_ = rule_cell()->head();
    cut(input_cell(), ibase_);
    cut(rule_cell(), rbase_);
    sync_stack();
    // The scratch cell and the result slot of an outermost collect.
    sbase_ = stack::index_of(stack::top);
    // Two stack cells are reserved: an unset scratch cell at sbase_ and a none result slot at
    // sbase_+1. The outermost collect fills the slot, and cells that collect pushes begin at
    // sbase_+2.
    Cell u{TYPE_UNSET, 0, 0, 0};
    stack::push(&u);
    Cell n = none_cell();
    stack::push(&n);
    Cell in = input;
    // A head past the series end is clamped to the end, so each index this run reads stays within
    // the input.
    if (in.head() > count_of(&in)) in.data1 = count_of(&in);
    block::rs_append(input_cell(), &in);
    input_depth_ = 1;
    input_ = in;
    rules_ = rules;
    if (rules_.head() > count_of(&rules_)) rules_.data1 = count_of(&rules_);
    sync_rules();
    sync_input();
    // One before the first rule, because next_rule increments cur_ before fetching.
    cur_ = static_cast<int64_t>(rules_.head()) - 1;
}

void Run::reset(bool restore) {
    // Runs at most once per Run, so a second reset on an unwinding path does nothing.
    if (reset_done_) return;
    reset_done_ = true;
    Cell* is = input_cell();
    cut(is, ibase_);
    is->data1 = ibase_;
    Cell* rs = rule_cell();
    cut(rs, rbase_);
    rs->data1 = rbase_;
    // Only when start pushed a marker: it sits just below rbase_. It is popped, and the outer
    // run's rule and input heads are restored from its first and second words.
    if (restore && saved_ && rbase_ > 0) {
        Cell marker = cells_of(rs)[rbase_ - 1];
        cut(rs, rbase_ - 1);
        rs->data1 = marker.data1;
        input_cell()->data1 = marker.data2;
    }
}

Cell Run::result() {
    // A run that completed an outermost collect returns the collected block; any other run returns
    // whether it matched. The stack top then drops back to sbase_, which frees both reserved
    // cells.
    Cell r = collected_ ? stack::bottom[sbase_ + 1] : logic_cell(match_);
    stack::top = stack::bottom + sbase_;
    return r;
}

// ---- The machine ------------------------------------------------------------------------

void Run::run() {
    // The first frame wraps the top rules block as they are (no value replaces rules_). Once
    // pop_block finds only this frame left, it hands over to finish.
    State s = push_block(false);
    for (;;) {
        // The interrupt key halts a rule loop that matches nothing, as it
        // halts code, though no block of code begins in it.
        if (sys::interrupt_pending) [[unlikely]] {
            if (Unwind u = interpreter::take_interrupt(); u != Unwind::none) stack::throw_unwind(u);
        }
        switch (s) {
            case State::push_block: s = push_block(true); break;
            case State::next_rule: s = next_rule(); break;
            case State::pop_block: s = pop_block(); break;
            case State::after_rule:
                // The usual way on: the next rule in the same dispatch.
                if (top_is_command() || !match_) {
                    s = after_rule();
                    break;
                }
                s = next_rule();
                break;
            case State::backtrack: s = backtrack(); break;
            case State::eval_value: s = eval_value(); break;
            case State::keyword: s = keyword(); break;
            case State::operand: s = operand(); break;
            case State::complete: s = complete(); break;
            case State::finish: s = finish(); break;
            case State::done: return;
        }
    }
}

State Run::push_block(bool with_value) {
    check_stacks();
    // Frame of a block: none, then the rule offset, input index and input tail to return to, then
    // the enclosing rules. pop_block and backtrack read the middle cell, and pop_block also reads
    // the last cell.
    push_frame(none_cell(), triple_value(offset(), idx(), in_tail()), rules_);
    if (with_value) {
        rules_ = val_;
        // The value becomes a block whatever its block type, and its head is clamped to its
        // length.
        set_type(&rules_, TYPE_BLOCK);
        if (rules_.head() > cell_count(&rules_)) rules_.data1 = cell_count(&rules_);
    }
    cur_ = static_cast<int64_t>(rules_.head()) - 1;
    sync_rules();
    match_ = true;
    update_end();
    event(words::push);
    return State::next_rule;
}

State Run::next_rule() {
    // cur_ never passes rtail_, so repeated calls at the end stay at the end.
    if (cur_ < static_cast<int64_t>(rtail_)) ++cur_;
    if (cur_ < static_cast<int64_t>(rtail_)) {
        event(words::fetch);
        val_ = rule_at(cur_);
        via_word_ = false;
        return eval_value();
    }
    // With the block used up, a pending command completes; otherwise the block is left.
    return top_is_command() ? State::complete : State::pop_block;
}

State Run::pop_block() {
    event(words::pop);
    // Three cells are the run's own outermost frame, so no block is left to pop.
    if (frame_cells() <= 3) return State::finish;
    // Records whether the inner block ran to its last rule; completing `into` requires this.
    popped_at_tail_ = cur_ >= static_cast<int64_t>(rtail_);
    Cell saved = *frame(1);
    Cell outer = *frame(2);
    // A frame whose saved rules are not a block is rejected instead of being resumed.
    if (!in(ANY_BLOCK, outer.type())) raise(err::PROTECTED);
    drop_frame();
    rules_ = outer;
    sync_rules();
    if (rules_.head() > rtail_) rules_.data1 = rtail_;
    // cur_ returns to the cell that pushed the block, relative to the outer block's head, so
    // next_rule then steps past it.
    cur_ = static_cast<int64_t>(rules_.head()) + word1(&saved);
    if (cur_ > static_cast<int64_t>(rtail_)) cur_ = rtail_;
    if (top_is_command()) return State::complete;
    // Only a block that failed makes the outer block backtrack.
    return match_ ? State::next_rule : State::backtrack;
}

State Run::backtrack() {
    // The input index returns to where the current block began, since the failed alternative may
    // have consumed input.
    if (frame_cells() >= 3) set_idx(static_cast<uint32_t>(word2(frame(1))));
    if (idx() > in_tail()) set_idx(in_tail());
    update_end();
    int64_t from = cur_ < static_cast<int64_t>(rules_.head()) ? rules_.head() : cur_;
    const Cell* c = rcells_;
    // The search starts at the failing rule and looks for the next `|`. In [a b | c], failing at b
    // leaves cur_ on the bar, and next_rule goes on with c.
    for (int64_t i = from; i < static_cast<int64_t>(rtail_); ++i) {
        if (c[i].type() == TYPE_WORD && c[i].symbol() == words::sym::pipe) {
            cur_ = i;
            match_ = true;
            return State::next_rule;
        }
    }
    // No alternative remains, so the whole block fails.
    return State::pop_block;
}

State Run::eval_value() {
    Cell v = val_;
    switch (v.type()) {
        case TYPE_WORD:
            // A word whose value is again a word is an error, so a word is followed at most once.
            if (via_word_) raise(err::PARSE_RULE, &v);
            // A word that is no keyword: its value is the rule (word_rule
            // in place).
            switch (keyword_of(v)) {
                case KW_NOT_KEYWORD: {
                    Cell wv = *context::get(&v);
                    if (wv.type() == TYPE_UNSET) raise(err::PARSE_RULE, &v);
                    val_ = wv;
                    via_word_ = true;
                    return eval_value();
                }
                // These three first try quick_repeat's frameless path; when that declines, the
                // keyword runs normally.
                case KW_any: return quick_repeat(0, -1) ? State::after_rule : keyword();
                case KW_some: return quick_repeat(1, -1) ? State::after_rule : keyword();
                case KW_opt: return quick_repeat(0, 1) ? State::after_rule : keyword();
                default: return keyword();
            }
        case TYPE_BLOCK:
            // A block no alternative of which can match is failed without pushing and popping a
            // frame.
            if (fails_at_once(v)) {
                match_ = false;
                return State::after_rule;
            }
            return push_block(true);
        case TYPE_DATATYPE:
        case TYPE_TYPESET: match_type(v); return State::after_rule;
        case TYPE_SET_WORD: {
            // The input cell, position included, goes into the word; a get-word later reads back
            // its head as the index.
            Cell position = input_;
            context::set(&v, &position);
            return State::next_rule;
        }
        case TYPE_GET_WORD: {
            Cell p = *context::get(&v);
            // A get-word may only move within the input series; its head is clamped to the tail.
            if (!same_series(p)) raise(err::PARSE_INVALID_REF, &v);
            set_idx(p.head() > in_tail() ? in_tail() : p.head());
            match_ = true;
            update_end();
            return State::after_rule;
        }
        case TYPE_INTEGER: return count(v);
        case TYPE_PAREN:
            // (eval_paren has read the stacks and tails again; a trace
            // callback that ran since reads them itself)
            eval_paren(v);
            event(words::paren);
            // User code may have changed the series, so the run's positions are clamped to it
            // again.
            clamp_positions(true);
            return State::after_rule;
        case TYPE_PATH: raise(err::PARSE_RULE, &v);
        case TYPE_CHAR:
        case TYPE_BITSET:
            // A character or charset on a text is tested right here, one character at a time. On
            // other input, or while tracing, it goes through match_literal.
            if (!tracing_ && in(ANY_STRING, input_.type())) {
                // One character of a text: match_at's test, in place.
                uint32_t i = idx();
                match_ = i < limit() && matches_char(v, i);
                if (match_) set_idx(i + 1);
                update_end();
                return State::after_rule;
            }
            match_literal(v);
            return State::after_rule;
        default: match_literal(v); return State::after_rule;
    }
}

// any, some or opt before a word whose value is a character or a charset,
// on a text: repeated at once, as repeat_keyword does after literal_operand
// has found such a value (false, nothing done, for anything else or while
// tracing).
bool Run::quick_repeat(int64_t min, int64_t max) {
    // There must be a cell after the keyword for quick_literal to inspect.
    if (tracing_ || cur_ + 1 >= static_cast<int64_t>(rtail_)) return false;
    Cell literal;
    if (!quick_literal(cur_ + 1, &literal)) return false;
    ++cur_;
    // (most often nothing is there to repeat: repeat_value's answer then)
    uint32_t i = idx();
    // No first occurrence means the repeat matches only when a count of zero is allowed: `some`
    // then fails, while `any` and `opt` succeed without moving.
    if (i >= limit() || !matches_char(literal, i)) {
        match_ = min == 0;
        update_end();
        return true;
    }
    repeat_value(literal, min, max);
    return true;
}

// Whether the rule cell at `at` (below the tail) is a word whose value is a
// char or charset while the input is a text, and which.
bool Run::quick_literal(int64_t at, Cell* literal) {
    // Only text input qualifies, and only a plain word. The value is found with peek, so a word
    // that has no value here just declines.
    if (!in(ANY_STRING, input_.type())) return false;
    const Cell& w = rcells_[at];
    if (w.type() != TYPE_WORD || keyword_of(w) != KW_NOT_KEYWORD) return false;
    const Cell* v = context::peek(&w, w.ctx());
    if (!v || (v->type() != TYPE_BITSET && v->type() != TYPE_CHAR)) return false;
    *literal = *v;
    return true;
}

// A repetition count N1, optionally followed by N2.
State Run::count(const Cell& v) {
    int32_t n1 = v.int_value();
    // A count must be at least zero, and a rule must follow it.
    if (n1 < 0) raise(err::OUT_OF_RANGE, &v);
    if (cur_ + 1 >= static_cast<int64_t>(rtail_)) raise(err::PARSE_RULE, &v);
    Cell next = rule_at(cur_ + 1);
    bool has2 = false;
    int32_t n2 = 0;
    // The second count may be a literal integer or a plain word whose value is an integer. A word
    // with any other value is the operand itself.
    if (next.type() == TYPE_INTEGER) {
        has2 = true;
        n2 = next.int_value();
    } else if (next.type() == TYPE_WORD && keyword_of(next) == KW_NOT_KEYWORD) {
        Cell nv = *context::get(&next);
        if (nv.type() == TYPE_INTEGER) {
            has2 = true;
            n2 = nv.int_value();
        }
    }
    // With a range, the operand must still follow, and the upper bound may not be below the lower.
    if (has2 && (cur_ + 2 >= static_cast<int64_t>(rtail_) || n2 < n1)) raise(err::PARSE_RULE, &v);
    // A count of zero (`0 x` or `n 0 x`) leaves cur_ on the operand, and after_rule's step then
    // skips it without running it.
    if ((n1 == 0 && !has2) || (has2 && n2 == 0)) {
        cur_ += has2 ? 2 : 1;
        match_ = true;
        return State::after_rule;
    }
    // cur_ moves onto the second count, so push_command's increment lands on the operand.
    if (has2) ++cur_;
    cmd_word_ = v;
    return push_command(CMD_REPEAT, n1, has2 ? n2 : n1, false, nullptr);
}

State Run::push_command(int32_t code, int32_t min, int32_t max, bool pick, const Cell* target) {
    check_stacks();
    // Frame of a command: the target word, or min, max and an attempt counter starting at 1; then
    // the rule offset, input index and input tail at the start; then the command code and the pick
    // flag.
    push_frame(target ? *target : triple_value(min, max, 1), triple_value(offset(), idx(), in_tail()),
               pair_value(code, pick ? 1 : 0));
    cmd_ = code;
    // cur_ moves from the command word onto its operand.
    if (cur_ < static_cast<int64_t>(rtail_)) ++cur_;
    event(words::push);
    return State::operand;
}


// ---- Keywords ---------------------------------------------------------------------------

State Run::keyword() {
    Cell w = val_;
    Keyword k = keyword_of(w);
    switch (k) {
        case KW_NOT_KEYWORD:
        // pick, only and after only have a meaning after other keywords; on their own their word's
        // value is used as a rule.
        case KW_pick:
        case KW_only:
        case KW_after: return word_rule(w);
        case KW_pipe:
        case KW_skip:
        case KW_break_:
        case KW_reject:
        case KW_fail:
        case KW_none:
        case KW_end: return match_keyword(k);
        case KW_any:
        case KW_some:
        case KW_opt:
        case KW_while_:
        case KW_to:
        case KW_thru:
        case KW_ahead:
        case KW_not_: return repeat_keyword(k, w);
        case KW_if_:
        case KW_quote:
        case KW_case_: return condition_keyword(k, w);
        case KW_into: return into_keyword(w);
        case KW_copy:
        case KW_set:
        case KW_keep: return extract_keyword(k, w);
        case KW_collect: return collect_keyword(w);
        case KW_remove: return remove_keyword(w);
        case KW_insert: return insert_keyword(w);
        case KW_change: return change_keyword(w);
    }
    // Every keyword is handled above.
    sys::no_switch_matched();
}

// A word that is no keyword here: its value is the rule.
State Run::word_rule(const Cell& w) {
    Cell wv = *context::get(&w);
    // An unset word is no rule.
    if (wv.type() == TYPE_UNSET) raise(err::PARSE_RULE, &w);
    val_ = wv;
    via_word_ = true;
    return eval_value();
}

// The keywords that match or stop at once: |, skip, break, reject, fail,
// none and end.
State Run::match_keyword(Keyword k) {
    switch (k) {
        case KW_pipe:
            // A `|` reached after a matched alternative ends the block: the alternatives after it
            // are skipped.
            cur_ = rtail_;
            return top_is_command() ? State::complete : State::pop_block;
        case KW_skip:
            // skip consumes one element, and fails only at the end.
            match_ = !end_;
            if (match_) set_idx(idx() + 1);
            update_end();
            event(words::match);
            return State::after_rule;
        case KW_break_:
            match_ = true;
            // brk_ stops the enclosing repeat once it completes. pop_ makes complete leave the
            // block when no command is open.
            brk_ = true;
            ++cur_;
            event(words::match);
            pop_ = true;
            return State::complete;
        case KW_reject:
            // reject fails and breaks like break. fail leaves pop_ false, so complete backtracks
            // to the next alternative.
            match_ = false;
            brk_ = true;
            event(words::match);
            pop_ = true;
            return State::complete;
        case KW_fail:
            match_ = false;
            event(words::match);
            pop_ = false;
            return State::complete;
        case KW_none:
            match_ = true;
            event(words::match);
            return State::after_rule;
        case KW_end:
            // end matches only at the end of the input.
            match_ = end_;
            event(words::match);
            return State::after_rule;
        default: break;
    }
    sys::no_switch_matched();
}

// The commands that repeat, search or look ahead: any, some, opt, while,
// to, thru, ahead and not.
State Run::repeat_keyword(Keyword k, const Cell& w) {
    int64_t tail = rtail_;
    switch (k) {
        case KW_any:
        case KW_some:
        case KW_opt:
            // A repeat needs its operand.
            if (cur_ + 1 >= tail) raise(err::PARSE_END, &w);
            // A repeated literal (a charset, a character, a text) is matched
            // at once, without the command frame that its operand step would
            // push and drop again (a trace sees the frame, so it keeps it).
            if (!tracing_) {
                Cell literal;
                if (literal_operand(cur_ + 1, &literal)) {
                    ++cur_;
                    // some is one or more, any zero or more, opt zero or one; a max of -1 is
                    // unbounded.
                    repeat_value(literal, k == KW_some ? 1 : 0, k == KW_opt ? 1 : -1);
                    return State::after_rule;
                }
                // A block that cannot match here repeats no time.
                Cell blk = rule_at(cur_ + 1);
                // A word naming a block is looked through, so `any blk` is tested like `any
                // [...]`.
                if (blk.type() == TYPE_WORD && keyword_of(blk) == KW_NOT_KEYWORD) blk = *context::get(&blk);
                if (blk.type() == TYPE_BLOCK && fails_at_once(blk)) {
                    ++cur_;
                    // No repetition at all: any and opt succeed, some fails.
                    match_ = k != KW_some;
                    return State::after_rule;
                }
            }
            cmd_word_ = w;
            return push_command(CMD_REPEAT, k == KW_some ? 1 : 0, k == KW_opt ? 1 : -1, false, nullptr);
        // while runs its operand without an upper bound. complete_repeat's stop when an iteration
        // leaves the index and tail where they were applies to CMD_REPEAT, not to this command.
        case KW_while_: cmd_word_ = w; return push_command(CMD_WHILE, 0, -1, false, nullptr);
        case KW_to:
        case KW_thru: {
            Cell next = rule_at(cur_ + 1);
            // `to end` and `thru end` need no search: the index jumps to the limit.
            if (cur_ + 1 < tail && keyword_of(next) == KW_end) {
                ++cur_;
                match_ = true;
                set_idx(limit());
                end_ = true;
                event(words::match);
                return State::after_rule;
            }
            cmd_word_ = w;
            return push_command(k == KW_to ? CMD_TO : CMD_THRU, 0, 0, false, nullptr);
        }
        case KW_ahead: cmd_word_ = w; return push_command(CMD_AHEAD, 0, 0, false, nullptr);
        case KW_not_: cmd_word_ = w; return push_command(CMD_NOT, 0, 0, false, nullptr);
        default: break;
    }
    sys::no_switch_matched();
}

// The keywords that test or switch the mode: if, quote and case.
State Run::condition_keyword(Keyword k, const Cell& w) {
    int64_t tail = rtail_;
    switch (k) {
        case KW_if_: {
            // if needs a paren. Its result decides the match, and the positions are read again
            // since the code may have changed the input.
            if (cur_ + 1 >= tail || rule_at(cur_ + 1).type() != TYPE_PAREN) raise(err::PARSE_END, &w);
            ++cur_;
            Cell r = eval_paren(rule_at(cur_));
            refresh(false);
            match_ = truthy(&r);
            event(words::match);
            return State::after_rule;
        }
        case KW_quote:
            if (cur_ + 1 >= tail) raise(err::PARSE_END, &w);
            ++cur_;
            // quote matches the next cell as a literal even when that cell is a word or a block.
            match_literal(rule_at(cur_));
            return State::after_rule;
        case KW_case_: {
            Cell cw = rule_at(cur_ + 1);
            // case takes a word; its value's truth selects mode 2 or 0, the two values n_parse
            // derives from its first refinement.
            if (cur_ + 1 >= tail || cw.type() != TYPE_WORD) raise(err::PARSE_END, &w);
            ++cur_;
            Cell cv = *context::get(&cw);
            int32_t next_mode = truthy(&cv) ? 2 : 0;
            cmd_word_ = w;
            // The current mode is saved as the frame's max, and completion restores it from there.
            // The new mode therefore applies only while the operand runs.
            State s = push_command(CMD_CASE, 0, mode_, false, nullptr);
            mode_ = next_mode;
            return s;
        }
        default: break;
    }
    sys::no_switch_matched();
}

// into: the rules block after it runs over the series at the input's
// position, as an input of its own.
State Run::into_keyword(const Cell& w) {
    int64_t tail = rtail_;
    // into needs a block input, since the series to descend into is one of its elements.
    if (!in(ANY_BLOCK, input_.type())) {
        Cell in = input_;
        raise(err::PARSE_BLOCK, &in);
    }
    Cell op = rule_at(cur_ + 1);
    if (op.type() == TYPE_WORD && keyword_of(op) == KW_NOT_KEYWORD) op = *context::get(&op);
    // The operand, directly or through a word, must be a block.
    if (cur_ + 1 >= tail || op.type() != TYPE_BLOCK) raise(err::PARSE_END, &w);
    Cell item = end_ ? none_cell() : cells_of(&input_)[idx()];
    // At the end, or on an element that is no series, into fails and skips its block.
    if (end_ || !in(SERIES_INPUT, item.type())) {
        ++cur_;
        match_ = false;
        event(words::match);
        return State::after_rule;
    }
    cmd_word_ = w;
    check_stacks();
    push_frame(triple_value(0, 0, 1), triple_value(offset(), idx(), in_tail()), pair_value(CMD_INTO, 0));
    cmd_ = CMD_INTO;
    ++cur_;
    // The outer input resumes at its current index.
    Cell* is = input_cell();
    // The outer input's entry keeps the current index, so completing into resumes the outer input
    // there.
    cells_of(is)[count_of(is) - 1].data1 = idx();
    if (item.head() > count_of(&item)) item.data1 = count_of(&item);
    // The element becomes the current input on the input stack; finish checks leftover input only
    // at depth 1.
    block::rs_append(input_cell(), &item);
    ++input_depth_;
    input_ = item;
    sync_input();
    update_end();
    event(words::push);
    val_ = op;
    // The push_block state then pushes the operand block with val_ as its rules.
    return State::push_block;
}

// The extracting commands copy, set and keep.
State Run::extract_keyword(Keyword k, const Cell& w) {
    int64_t tail = rtail_;
    if (k == KW_keep) {
        // keep is only valid while a collect is open (depth_ counts them).
        if (depth_ == 0) raise(err::PARSE_KEEP);
        bool pick = false;
        if (cur_ + 1 < tail && keyword_of(rule_at(cur_ + 1)) == KW_pick) {
            pick = true;
            ++cur_;
        }
        if (cur_ + 1 >= tail) raise(err::PARSE_END, &w);
        // A paren after keep is evaluated and its result kept; any other operand is matched and
        // the span it covers is kept.
        int32_t code = rule_at(cur_ + 1).type() == TYPE_PAREN ? CMD_KEEP_PAREN : CMD_KEEP;
        cmd_word_ = w;
        return push_command(code, 0, 0, pick, nullptr);
    }
    Cell t = rule_at(cur_ + 1);
    // copy and set need a target word and a rule after it.
    if (cur_ + 2 >= tail || t.type() != TYPE_WORD) raise(err::PARSE_END, &w);
    int32_t code = k == KW_copy ? CMD_COPY : CMD_SET;
    // copy/set of any, some or opt of a char or charset on a text (`copy
    // s any chars`): the repeat and the store at once, without the
    // command's frame (a trace sees the frame, so it keeps it).
    if (!tracing_ && cur_ + 3 < tail) {
        Keyword rk = keyword_of(rule_at(cur_ + 2));
        if (rk == KW_any || rk == KW_some || rk == KW_opt) {
            Cell literal;
            if (quick_literal(cur_ + 3, &literal)) {
                uint32_t start = idx();
                cur_ += 3;
                repeat_value(literal, rk == KW_some ? 1 : 0, rk == KW_opt ? 1 : -1);
                // The bookkeeping mirrors complete's: pop_ set, the result stored, the enclosing
                // command told the last completed code.
                pop_ = true;
                store_extract(code, t, start);
                update_end();
                if (frame_cells() >= 3 && top_is_command() && top_code() != CMD_REPEAT)
                    frame(1)->data3 = static_cast<uint32_t>(code);
                return State::after_rule;
            }
        }
    }
    // cur_ moves onto the target, and push_command's step lands on the operand. The target word is
    // the frame's first cell.
    ++cur_;
    cmd_word_ = w;
    return push_command(code, 0, 0, false, &t);
}

// What a completed copy or set stores: the span from start (copy) or its
// first element (set) in the word when the rule matched, else the index
// goes back to start.
void Run::store_extract(int32_t code, const Cell& target, uint32_t start) {
    if (!match_) {
        // A failed extraction stores nothing and gives back whatever the operand consumed.
        set_idx(start);
        return;
    }
    Cell v;
    if (code == CMD_COPY) {
        Cell src = input_;
        src.data1 = start;
        // The copy covers exactly the span from start to the index: starting at 2 with the index
        // at 5 copies 3 elements.
        Cell part{TYPE_INTEGER, 0, idx() - start, 0};
        Cell* saved_top = stack::top;
        actions::copy(&src, &v, &part, false, nullptr);
        // The stack top is restored in case the copy action left cells on it.
        stack::top = saved_top;
        // Remembered so that an enclosing keep can keep this copy's value, not the raw span.
        last_copy_ = target;
        has_last_copy_ = true;
    } else {
        // set stores the first element matched, or none when nothing was consumed.
        v = idx() > start ? element_at(start) : none_cell();
    }
    Cell word = target;
    context::set(&word, &v);
}

// collect, collect set, collect into and collect after: the value stack
// gets the block being collected, or the word its result goes to.
State Run::collect_keyword(const Cell& w) {
    int64_t tail = rtail_;
    if (cur_ + 1 >= tail) raise(err::PARSE_END, &w);
    Keyword nk = keyword_of(rule_at(cur_ + 1));
    int32_t saved_index = 0;
    // set: the target word is pushed, then a new block, and completion assigns the block to the
    // word. into/after: only a marker of the target word is pushed.
    if (nk == KW_set || nk == KW_into || nk == KW_after) {
        Cell t = rule_at(cur_ + 2);
        if (cur_ + 2 >= tail || t.type() != TYPE_WORD) raise(err::PARSE_END, &w);
        if (nk == KW_set) {
            stack::push(&t);
            Cell b;
            block::make_at(&b, 8);
            stack::push(&b);
        } else {
            Cell tv = *context::get(&t);
            uint32_t tt = tv.type(), it = input_.type();
            // Block targets take any input. A binary target needs binary input. A string target
            // takes input that is no block.
            bool ok = in(ANY_BLOCK, tt) || (tt == TYPE_BINARY && it == TYPE_BINARY) || (in(ANY_STRING, tt) && !in(ANY_BLOCK, it));
            if (!ok) raise(err::PARSE_INTO_TYPE);
            // Collecting into the series being parsed is refused.
            if (tv.node() == input_.node()) raise(err::PARSE_INTO_BAD);
            uint32_t n = count_of(&tv);
            // The target's index, clamped to its length, is kept as the frame's max, so `collect
            // into` can put the index back.
            saved_index = static_cast<int32_t>(tv.head() > n ? n : tv.head());
            Cell m = t;
            // A get-word marks into and a refinement marks after; complete_collect tells them
            // apart by that type.
            set_type(&m, nk == KW_into ? TYPE_GET_WORD : TYPE_REFINEMENT);
            stack::push(&m);
        }
        cur_ += 2;
    } else {
        Cell b;
        block::make_at(&b, 8);
        stack::push(&b);
    }
    // Each open collect is counted; keep checks the count.
    ++depth_;
    cmd_word_ = w;
    return push_command(CMD_COLLECT, 0, saved_index, false, nullptr);
}

// ---- Keywords that modify the input ----------------------------------------------------

// The index of the rule after insert's or change's keyword, past an
// `only` (which sets *only).
int64_t Run::after_only(const Cell& w, bool* only) {
    int64_t tail = rtail_;
    // insert and change need a rule after their keyword, and one after `only` when it is given.
    int64_t p = cur_ + 1;
    if (p >= tail) raise(err::PARSE_END, &w);
    *only = false;
    if (keyword_of(rule_at(p)) == KW_only) {
        *only = true;
        if (++p >= tail) raise(err::PARSE_END, &w);
    }
    return p;
}

State Run::remove_keyword(const Cell& w) {
    if (cur_ + 1 >= static_cast<int64_t>(rtail_)) raise(err::PARSE_END, &w);
    Cell op = rule_at(cur_ + 1);
    // A path operand after remove is refused.
    if (op.type() == TYPE_PATH) raise(err::PARSE_RULE, &w);
    Cell pos;
    // When the operand is a position, the span between it and the index is removed at once, in
    // either order. From position 5 with the index at 2, three elements go and the index stays at
    // 2.
    if (position_ref(op, &pos)) {
        ++cur_;
        uint32_t a = pos.head(), b = idx();
        uint32_t lo = a < b ? a : b, hi = a < b ? b : a;
        if (hi > lo) {
            HeadShift shift;
            Cell* saved_top = stack::top;
            Cell s = input_;
            s.data1 = lo;
            Cell n{TYPE_INTEGER, 0, hi - lo, 0};
            actions::remove(&s, &n, nullptr);
            stack::top = saved_top;
        }
        set_idx(lo);
        refresh(false);
        return State::after_rule;
    }
    cmd_word_ = w;
    // Otherwise the operand is matched as a rule, and completion removes what it consumed.
    return push_command(CMD_REMOVE, 0, 0, false, nullptr);
}

State Run::insert_keyword(const Cell& w) {
    int64_t tail = rtail_;
    bool only;
    int64_t p = after_only(w, &only);
    uint32_t at = idx();
    Cell pos;
    // An optional position before the value sets where to insert; a value must then still follow.
    if (position_ref(rule_at(p), &pos)) {
        at = pos.head();
        if (++p >= tail) raise(err::PARSE_RULE, &w);
    }
    // cur_ rests on the value cell, and after_rule's step moves past it.
    cur_ = p;
    Cell v = take_value(rule_at(p));
    {
        HeadShift shift;
        Cell* saved_top = stack::top;
        Cell s = input_;
        s.data1 = at > in_tail() ? in_tail() : at;
        uint32_t before = count_of(&input_);
        actions::insert(&s, &v, -1, only, 1, false);
        uint32_t after = count_of(&input_);
        // An insertion at or before the index shifts the index by the growth, so it stays on the
        // same element. With the index at 4, two elements inserted at 1 move it to 6.
        if (at <= idx() && after > before) set_idx(idx() + (after - before));
        stack::top = saved_top;
    }
    refresh(false);
    return State::after_rule;
}

State Run::change_keyword(const Cell& w) {
    int64_t tail = rtail_;
    bool only;
    int64_t p = after_only(w, &only);
    Cell pos;
    if (position_ref(rule_at(p), &pos)) {
        // With a position, the value follows it, and the span between the position and the index
        // is replaced at once.
        if (p + 1 >= tail) raise(err::PARSE_END, &w);
        cur_ = p + 1;
        Cell v = take_value(rule_at(cur_));
        uint32_t a = pos.head(), b = idx();
        uint32_t lo = a < b ? a : b, hi = a < b ? b : a;
        {
            HeadShift shift;
            Cell* saved_top = stack::top;
            Cell s = input_;
            s.data1 = lo;
            Cell* r = actions::change(&s, &v, static_cast<int32_t>(hi - lo), only, 1);
            // The index goes to the head that change returns, after the replacement.
            set_idx(r->head());
            stack::top = saved_top;
        }
        refresh(false);
        return State::after_rule;
    }
    // Without a position, cur_ goes back one, so push_command lands on the rule at p. That rule is
    // matched first, and completion reads the value after it.
    cur_ = p - 1;
    cmd_word_ = w;
    return push_command(only ? CMD_CHANGE_ONLY : CMD_CHANGE, 0, 0, false, nullptr);
}

// The cell after a command: its operand.
State Run::operand() {
    // At the rules' end, the commands listed need their operand and raise an error naming the
    // command. The rest match without one.
    if (cur_ >= static_cast<int64_t>(rtail_)) {
        switch (cmd_) {
            case CMD_TO:
            case CMD_THRU:
            case CMD_NOT:
            case CMD_REMOVE:
            case CMD_WHILE:
            case CMD_COLLECT:
            case CMD_KEEP:
            case CMD_KEEP_PAREN:
            case CMD_AHEAD: {
                Cell w = cmd_word_;
                raise(err::PARSE_END, &w);
            }
            default: match_ = true; return State::after_rule;
        }
    }
    Cell v = rule_at(cur_);
    // A paren after keep is not matched: its result is kept at once.
    if (cmd_ == CMD_KEEP_PAREN && v.type() == TYPE_PAREN) {
        bool pick = word3(frame(2)) != 0;
        Cell r = eval_paren(v);
        event(words::paren);
        keep_value(r, pick);
        refresh(false);
        match_ = true;
        return State::after_rule;
    }
    if (v.type() == TYPE_WORD) {
        // A keyword as operand starts a nested command or keyword, whose frame sits above this
        // one.
        if (keyword_of(v) != KW_NOT_KEYWORD) {
            val_ = v;
            return keyword();
        }
        Cell wv = *context::get(&v);
        if (wv.type() == TYPE_UNSET) raise(err::PARSE_RULE, &v);
        // A word whose value is a word is matched as that literal word. collect and keep refuse
        // it.
        if (wv.type() == TYPE_WORD) {
            if (cmd_ == CMD_COLLECT || cmd_ == CMD_KEEP) raise(err::PARSE_RULE, &wv);
            return operand_literal(wv);
        }
        // from_word stops eval_value from following a word's value a second time.
        return operand_value(wv, true);
    }
    return operand_value(v, false);
}

// Whether the rule cell at `at` is an operand that a command matches as a
// literal (what operand() would hand to operand_literal), and which.
bool Run::literal_operand(int64_t at, Cell* literal) {
    Cell v = rule_at(at);
    if (v.type() == TYPE_WORD) {
        // The answers follow operand(): keyword words and blocks are not literals, an unset word
        // is left to operand to report, and a value that is a word counts as a literal.
        if (keyword_of(v) != KW_NOT_KEYWORD) return false;
        v = *context::get(&v);
        if (v.type() == TYPE_WORD) {
            *literal = v;
            return true;
        }
        if (v.type() == TYPE_UNSET) return false;
    }
    if (v.type() == TYPE_BLOCK || in(RULE_TYPES, v.type())) return false;
    *literal = v;
    return true;
}

// Whether a block rule fails at once here: each of its alternatives begins
// with a character, a charset or a non-empty text (directly or through a
// word) that does not match at the index. Such a block needs no frame:
// pushing it, failing each alternative and popping it again leaves the run
// as it was. (A trace sees every frame: not then.)
bool Run::fails_at_once(const Cell& blk) {
    // While tracing, each frame must be seen, so no block is skipped.
    if (tracing_) return false;
    uint32_t h = blk.head(), t = cell_count(&blk);
    uint32_t at = idx(), lim = limit();
    bool text = in(ANY_STRING, input_.type());
    for (uint32_t k = h;;) {
        // k is the start of an alternative; an empty one matches.
        if (k >= t) return false;
        Cell first = cells_of(&blk)[k];
        if (first.type() == TYPE_WORD) {
            // A keyword can match without input, so no shortcut is taken.
            if (keyword_of(first) != KW_NOT_KEYWORD) return false;
            first = *context::get(&first);
        }
        uint32_t ft = first.type();
        if (ft == TYPE_CHAR || ft == TYPE_BITSET) {
            // (match_at's test of one character of a text, in place)
            if (text ? at < lim && matches_char(first, at) : match_at(first, at) >= 0) return false;
        } else if (ft == TYPE_STRING && string::rs_length_q(&first) > 0) {
            if (match_at(first, at) >= 0) return false;
        } else {
            // Any other first rule might match, so the block is pushed normally.
            return false;
        }
        // The cells and count are read again after the match test and before scanning to the next
        // bar.
        const Cell* c = cells_of(&blk);
        t = cell_count(&blk);
        while (k < t && !(c[k].type() == TYPE_WORD && c[k].symbol() == words::sym::pipe)) ++k;
        // No further `|`: every alternative fails here. For [#"a" x | #"b"] at "c", both first
        // characters miss.
        if (k >= t) return true;
        ++k;
    }
}

State Run::operand_value(const Cell& v, bool from_word) {
    // A block operand is pushed as a rule block; other non-rule values are literals.
    if (v.type() == TYPE_BLOCK) {
        val_ = v;
        return push_block(true);
    }
    if (!in(RULE_TYPES, v.type())) return operand_literal(v);
    val_ = v;
    via_word_ = from_word;
    return eval_value();
}

State Run::operand_literal(const Cell& v) {
    // repeat, to and thru match a literal themselves, and their frame is dropped here without
    // going through complete.
    if (cmd_ == CMD_REPEAT || cmd_ == CMD_TO || cmd_ == CMD_THRU) {
        if (cmd_ == CMD_REPEAT) repeat_value(v);
        else find_value(v, cmd_ == CMD_THRU);
        event(words::match);
        event(words::pop);
        drop_frame();
        return State::after_rule;
    }
    // Other commands match the literal as a rule and complete through after_rule.
    match_literal(v);
    return State::after_rule;
}

// ---- Completing commands --------------------------------------------------------------------

State Run::complete() {
    if (!top_is_command()) {
        // Outside any command: at the outermost frame the run finishes. After break or reject the
        // block is left. After fail the next alternative is tried.
        if (frame_cells() < 3) return State::finish;
        if (pop_) {
            pop_ = false;
            return State::pop_block;
        }
        return State::backtrack;
    }
    // The default for commands; a to/thru retry and a repeat's next iteration clear it again.
    pop_ = true;
    int32_t code = top_code();
    Cell c1 = *frame(0);
    Cell c2 = *frame(1);
    // The input index when the command began, clamped to the current tail since the input may have
    // shrunk.
    uint32_t start = static_cast<uint32_t>(word2(&c2));
    if (start > in_tail()) start = in_tail();
    switch (code) {
        case CMD_REPEAT:
        case CMD_WHILE: return complete_repeat(code);
        case CMD_TO:
        case CMD_THRU:
            if (match_) {
                // to leaves the index where the target begins; thru leaves it after the target.
                if (code == CMD_TO) set_idx(start);
            } else if (start < limit()) {
                // Try again one unit further on.
                Cell* f = frame(1);
                // The frame's start and tail move on one unit, and the operand runs again from
                // there. For `to [#"x"]` on "abx", the tries at 0 and 1 fail and the one at 2
                // matches, leaving the index at 2.
                f->data2 = start + 1;
                f->data3 = in_tail();
                set_idx(start + 1);
                update_end();
                cur_ = static_cast<int64_t>(rules_.head()) + word1(&c2);
                pop_ = false;
                match_ = true;
                event(words::pop);
                event(words::iterate);
                return State::next_rule;
            }
            break;
        case CMD_COPY:
        case CMD_SET: store_extract(code, c1, start); break;
        case CMD_NOT:
            // not inverts the match and never consumes; ahead keeps the match and gives back what
            // it consumed.
            match_ = !match_;
            set_idx(start);
            break;
        case CMD_AHEAD: set_idx(start); break;
        case CMD_INTO: {
            // into succeeds only if its block matched, ran to its last rule, and consumed the
            // whole element.
            bool ok = match_ && popped_at_tail_ && idx() >= in_tail();
            Cell* is = input_cell();
            cut(is, count_of(is) - 1);
            --input_depth_;
            // The outer input becomes current again, at the index saved when into began.
            input_ = cells_of(is)[count_of(is) - 1];
            sync_input();
            if (idx() > in_tail()) set_idx(in_tail());
            match_ = ok;
            // On success the outer index steps past the element that was parsed.
            if (ok) set_idx(idx() + 1);
            break;
        }
        case CMD_REMOVE:
            // Only what the operand consumed is removed, and the index returns to its start.
            if (match_ && idx() > start) {
                HeadShift shift;
                Cell* saved_top = stack::top;
                Cell s = input_;
                s.data1 = start;
                Cell n{TYPE_INTEGER, 0, idx() - start, 0};
                actions::remove(&s, &n, nullptr);
                stack::top = saved_top;
            }
            set_idx(start);
            refresh(false);
            break;
        case CMD_COLLECT: return complete_collect();
        case CMD_KEEP:
            if (match_) {
                bool pick = word3(frame(2)) != 0;
                // When the last command completed inside this keep was a copy, the copied word's
                // value is kept; otherwise the span that was matched is kept.
                if (word3(&c2) == CMD_COPY && has_last_copy_) {
                    Cell v = *context::get(&last_copy_);
                    keep_value(v, pick);
                } else {
                    keep_span(start, pick);
                }
            } else {
                set_idx(start);
            }
            break;
        case CMD_KEEP_PAREN: break;
        case CMD_CHANGE:
        case CMD_CHANGE_ONLY: {
            // The replacement value follows the operand. On failure it is skipped, and the input
            // is left unchanged.
            if (cur_ + 1 >= static_cast<int64_t>(rtail_)) raise(err::PARSE_END, &words::change);
            ++cur_;
            if (match_) {
                Cell v = take_value(rule_at(cur_));
                HeadShift shift;
                Cell* saved_top = stack::top;
                Cell s = input_;
                s.data1 = start;
                uint32_t span = idx() > start ? idx() - start : 0;
                Cell* r = actions::change(&s, &v, static_cast<int32_t>(span), code == CMD_CHANGE_ONLY, 1);
                set_idx(r->head());
                stack::top = saved_top;
            } else {
                set_idx(start);
            }
            refresh(false);
            break;
        }
        // The mode saved when case began is restored.
        case CMD_CASE: mode_ = word2(&c1); break;
        default: sys::no_switch_matched();
    }
    update_end();
    event(words::pop);
    drop_frame();
    // The last completed command, for `keep` (a repeat keeps the input
    // length there, which its end test reads).
    if (frame_cells() >= 3 && top_is_command() && top_code() != CMD_REPEAT) frame(1)->data3 = static_cast<uint32_t>(code);
    return State::after_rule;
}

State Run::complete_repeat(int32_t code) {
    Cell* f = frame(0);
    // counter is the number of the attempt just finished, starting at 1.
    int32_t min = word1(f), max = word2(f), counter = word3(f);
    Cell c2 = *frame(1);
    uint32_t start = static_cast<uint32_t>(word2(&c2));
    bool matched = match_;
    bool more = matched && (max == -1 || counter < max);
    // A repeat that moved no further and whose input did not shrink below the tail saved at the
    // iteration start stops, so it cannot loop in place. One that removes elements, keeping its
    // index, goes on as long as the tail keeps falling.
    if (code == CMD_REPEAT && idx() == start && static_cast<int64_t>(in_tail()) >= word3(&c2)) {
        more = false;
        brk_ = false;
    }
    // break ends the loop after the current iteration; the flag is then cleared for the next one.
    if (brk_) {
        more = false;
        brk_ = false;
    }
    if (more) {
        // Start, tail and counter are set for the next iteration, and the operand runs again.
        Cell* g = frame(1);
        g->data2 = idx();
        g->data3 = in_tail();
        frame(0)->data3 = static_cast<uint32_t>(counter + 1);
        cur_ = static_cast<int64_t>(rules_.head()) + word1(&c2);
        pop_ = false;
        event(words::iterate);
        return State::next_rule;
    }
    if (matched) {
        // The loop stopped on a match (at max or without progress), so counter successes are
        // weighed against min.
        match_ = counter >= min;
    } else {
        // The last attempt failed, so counter-1 attempts succeeded. For `2 3 skip` on "ab" the
        // third attempt fails, 2 >= 2 matches, and the index returns to 2, before the failed
        // attempt.
        match_ = counter - 1 >= min || min == 0;
        set_idx(start > in_tail() ? in_tail() : start);
    }
    update_end();
    event(words::pop);
    drop_frame();
    if (frame_cells() >= 3 && top_is_command() && top_code() != CMD_REPEAT) frame(1)->data3 = static_cast<uint32_t>(code);
    return State::after_rule;
}

State Run::complete_collect() {
    Cell c1 = *frame(0);
    --depth_;
    // The first cell any collect pushed; cells below it are the run's reserved slots.
    Cell* first = stack::bottom + sbase_ + 2;
    Cell top = stack::top[-1];
    if (top.type() == TYPE_BLOCK) {
        // A word below the block is a `collect set` target and gets the block. Otherwise the block
        // is kept into the enclosing collect.
        if (stack::top - 2 >= first) {
            Cell below = stack::top[-2];
            if (below.type() == TYPE_WORD) {
                context::set(&below, &top);
                stack::pop(2);
            } else {
                stack::pop(1);
                keep_value(top, false);
            }
        } else {
            // No cell below: the outermost collect's block goes into the result slot, which result
            // returns.
            stack::bottom[sbase_ + 1] = top;
            collected_ = true;
            stack::pop(1);
        }
    } else {
        // collect into/after: the target's index goes back where it was.
        Cell w = top;
        set_type(&w, TYPE_WORD);
        stack::pop(1);
        if (top.type() == TYPE_GET_WORD) {
            Cell t = *context::get(&w);
            if (in(SERIES_INPUT, t.type())) {
                // Only `collect into` puts the target's index back to its value when the collect
                // began; `collect after` leaves it.
                t.data1 = static_cast<uint32_t>(word2(&c1));
                context::set(&w, &t);
            }
        }
    }
    update_end();
    event(words::pop);
    drop_frame();
    if (frame_cells() >= 3 && top_is_command() && top_code() != CMD_REPEAT)
        frame(1)->data3 = static_cast<uint32_t>(CMD_COLLECT);
    return State::after_rule;
}

State Run::finish() {
    // Rules left unprocessed mean the run stopped early, which is a failure.
    if (cur_ < static_cast<int64_t>(rtail_)) match_ = false;
    uint32_t i = idx(), t = in_tail();
    int64_t rest = t > i ? t - i : 0;
    // With a part limit, leftover input is counted up to the limit, not the tail. With the limit
    // at 5, the index at 5 and the tail at 8, nothing is left over.
    if (part_ && rest > 0 && input_depth_ == 1) rest = static_cast<int64_t>(part_) - i;
    // The whole input must be consumed, but only at the top level; an into checks its own element.
    if (rest >= 1 && input_depth_ == 1) match_ = false;
    event(words::end);
    return State::done;
}

// ---- Interface --------------------------------------------------------------------------------

uint32_t input_slot = 0;
// Indexes in the root block of the input stack and the rule stack that every run shares.
uint32_t rule_slot = 0;

Cell* input_stack() { return input_cell(); }
Cell* rule_stack() { return rule_cell(); }

void init() {
    // The two stack blocks, of capacity 8 and 100, are appended to the root block, and each slot
    // keeps the index it got.
    block::make_in(&memory::root_block, 8);
    input_slot = count_of(&memory::root_block) - 1;
    block::make_in(&memory::root_block, 100);
    rule_slot = count_of(&memory::root_block) - 1;
    const struct {
        uint32_t symbol;
        Keyword keyword;
    } list[] = {
#define X(name, text) {words::sym::name, KW_##name},
        ZEM_PARSE_KEYWORDS(X)
#undef X
    };
    // Slot 0 is no keyword. Each listed symbol is stored under its resolved id, so aliases share a
    // keyword. The per-id cache is emptied, so it is filled again from the new table.
    keyword_table.assign(1, KW_NOT_KEYWORD);
    keyword_by_id.clear();
    for (const auto& e : list) {
        uint32_t s = symbol::resolve(e.symbol);
        if (s >= keyword_table.size()) keyword_table.resize(s + 1, KW_NOT_KEYWORD);
        keyword_table[s] = e.keyword;
    }
}

Unwind process(const Cell* input, const Cell* rules, int32_t mode, uint32_t part, const Cell* trace, Cell* result) {
    // Each path through this function resets the stacks with restore, giving any outer run its
    // entries back.
    Run run(mode, part, trace);
    try {
        run.start(*input, *rules);
        run.run();
        Cell r = run.result();
        run.reset(true);
        *result = r;
        return Unwind::none;
    } catch (const Stop& s) {
        run.result();
        run.reset(true);
        *result = logic_cell(s.match);
        return Unwind::none;
    } catch (const UnwindThrown& u) {
        run.reset(true);
        // Unwind codes go back to the caller; any other exception is rethrown after the reset.
        return u.code;
    } catch (...) {
        run.reset(true);
        throw;
    }
}

}  // namespace parse_dialect

// ---- The native ------------------------------------------------------------------------------

namespace natives {

Unwind n_parse(bool, const int32_t* refs) {
    Cell input = *arg(0);
    Cell rules = *arg(1);
    // The first refinement selects mode 2, the value case also uses.
    int32_t mode = refs[0] >= 0 ? 2 : 0;
    uint32_t n = series_of(&input)->count();
    if (input.head() > n) input.data1 = n;
    int64_t limit = 0;
    if (refs[1] >= 0) {
        Cell length = *arg(static_cast<uint32_t>(refs[1]));
        switch (length.type()) {
            // An integer or number is a length from the input's head. Numbers are clamped to ±4e9,
            // and NaN counts as 0. Any other value must be a position in the same series of the
            // same type.
            case TYPE_INTEGER: limit = static_cast<int64_t>(input.head()) + length.int_value(); break;
            case TYPE_FLOAT:
            case TYPE_PERCENT: {
                double d = length.float_value();
                int64_t k = std::isnan(d) ? 0 : d > 4e9 ? 4000000000LL : d < -4e9 ? -4000000000LL : static_cast<int64_t>(d);
                limit = static_cast<int64_t>(input.head()) + k;
                break;
            }
            default: {
                if (length.type() != input.type() || length.node() != input.node()) {
                    Cell word = words::ref::part;
                    fire(err::INVALID_REFINE_ARG, &word, &length);
                }
                limit = length.head();
                break;
            }
        }
        // No room to parse: the answer is whether the input is already at its end, and no rule
        // runs. A head of 3 with length -5 gives -2, so the answer is 3 >= n.
        if (limit <= 0) return logic_result(input.head() >= n);
        if (limit > static_cast<int64_t>(UINT32_MAX)) limit = UINT32_MAX;
    }
    Cell trace = refs[2] >= 0 ? *arg(static_cast<uint32_t>(refs[2])) : none_cell();
    Cell out;
    // A limit of 0 means no part limit for the run, since finish only applies a non-zero one.
    Unwind u = parse_dialect::process(&input, &rules, mode, static_cast<uint32_t>(limit), refs[2] >= 0 ? &trace : nullptr,
                               &out);
    if (u != Unwind::none) return u;
    return result(out);
}

}  // namespace natives
