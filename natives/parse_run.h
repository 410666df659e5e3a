// The PARSE dialect's own declarations, shared by the engine
// (parse_dialect.cpp) and its matching and extraction (parse_matching.cpp):
// command codes, keywords, small cell helpers and one run of the engine.
#pragma once
#include <cstdint>
#include <vector>

#include "datatypes/block.h"
#include "model/context.h"
#include "datatypes/function.h"
#include "datatypes/string.h"
#include "model/errors.h"
#include "model/stack.h"
#include "model/words.h"
#include "natives/parse_dialect.h"
#include "runtime/cell.h"
#include "runtime/memory.h"
#include "runtime/typesets.h"
#include "runtime/unicode.h"

namespace parse_dialect {

// ---- Command codes and keywords ----------------------------------------------------

constexpr int32_t CMD_REPEAT = -1;
constexpr int32_t CMD_TO = -2;
constexpr int32_t CMD_THRU = -3;
constexpr int32_t CMD_COPY = -4;
constexpr int32_t CMD_SET = -5;
constexpr int32_t CMD_NOT = -6;
constexpr int32_t CMD_INTO = -7;
constexpr int32_t CMD_REMOVE = -9;
constexpr int32_t CMD_WHILE = -11;
constexpr int32_t CMD_COLLECT = -12;
constexpr int32_t CMD_KEEP = -13;
constexpr int32_t CMD_KEEP_PAREN = -14;
constexpr int32_t CMD_AHEAD = -16;
constexpr int32_t CMD_CHANGE = -17;
constexpr int32_t CMD_CHANGE_ONLY = -18;
constexpr int32_t CMD_CASE = -19;

// Keyword codes, one per word of ZEM_PARSE_KEYWORDS.
enum Keyword : uint8_t {
    KW_NOT_KEYWORD = 0,
#define X(name, text) KW_##name,
    ZEM_PARSE_KEYWORDS(X)
#undef X
};

// The keyword of each symbol id as spelled (a case variant resolves to its
// word once, when first met: a symbol's alias never changes); KW_UNKNOWN
// where not yet looked at.
constexpr uint8_t KW_UNKNOWN = 0xFF;
extern std::vector<uint8_t> keyword_by_id;
Keyword keyword_of_symbol(uint32_t id);

// The keyword a rule cell is (KW_NOT_KEYWORD for any other value).
inline Keyword keyword_of(const Cell& w) {
    if (w.type() != TYPE_WORD) return KW_NOT_KEYWORD;
    uint32_t id = w.symbol();
    if (id < keyword_by_id.size() && keyword_by_id[id] != KW_UNKNOWN) return static_cast<Keyword>(keyword_by_id[id]);
    return keyword_of_symbol(id);
}

// ---- Cells and blocks ---------------------------------------------------------------

inline Cell* root_at(uint32_t i) { return reinterpret_cast<Cell*>(series_of(&memory::root_block)->offset_addr()) + i; }
inline uint32_t count_of(const Cell* s) { return series_of(s)->count(); }
// The count of a block's cells (its unit is known: no division).
inline uint32_t cell_count(const Cell* blk) { return series_of(blk)->cells(); }
inline Cell* cells_of(const Cell* blk) { return reinterpret_cast<Cell*>(series_of(blk)->offset_addr()); }
// Cuts a block's buffer after n cells (never lengthens it).
inline void cut(Cell* blk, uint32_t n) {
    SeriesBuffer* s = series_of(blk);
    uint32_t t = s->offset + n * static_cast<uint32_t>(sizeof(Cell));
    if (t < s->tail) s->tail = t;
}

// The cells of the root block holding the two stacks (set at start-up), and
// the stacks themselves for the engine's own steps.
extern uint32_t input_slot;
extern uint32_t rule_slot;
inline Cell* input_cell() { return root_at(input_slot); }
inline Cell* rule_cell() { return root_at(rule_slot); }

inline Cell triple_value(int64_t a, int64_t b, int64_t c) {
    return Cell{TYPE_TRIPLE, static_cast<uint32_t>(a), static_cast<uint32_t>(b), static_cast<uint32_t>(c)};
}
inline Cell pair_value(int32_t x, int32_t y) { return Cell{TYPE_PAIR, 0, static_cast<uint32_t>(x), static_cast<uint32_t>(y)}; }
inline int32_t word1(const Cell* c) { return static_cast<int32_t>(c->data1); }
inline int32_t word2(const Cell* c) { return static_cast<int32_t>(c->data2); }
inline int32_t word3(const Cell* c) { return static_cast<int32_t>(c->data3); }

constexpr typesets::Mask SERIES_INPUT = ANY_BLOCK | ANY_STRING | typesets::of({TYPE_BINARY});

// A charset's bits, read once for the tests of one match (the same answer
// as bitset::member_q for every code point).
struct Bits {
    const uint8_t* p;
    uint64_t n;
    bool complemented;
    explicit Bits(const Cell& v) {
        SeriesBuffer* s = series_of(&v);
        p = s->offset_addr();
        n = uint64_t{s->tail - s->offset} * 8;
        complemented = (s->flags & SERIES_COMPLEMENT) != 0;
    }
    bool has(uint32_t c) const { return c >= n ? complemented : (p[c >> 3] & (0x80u >> (c & 7))) != 0; }
};

// A code point as case-insensitive matching compares it.
uint32_t fold(uint32_t cp);

struct Stop {
    bool match;
};

// Moves the input stack's head past its entries while user code runs, so
// that a parse it starts stacks its entries above this run's.
struct HeadShift {
    uint32_t saved;
    HeadShift() {
        Cell* s = input_cell();
        saved = s->data1;
        s->data1 = count_of(s);
    }
    ~HeadShift() { input_cell()->data1 = saved; }
};

enum class State {
    push_block,
    next_rule,
    pop_block,
    after_rule,
    backtrack,
    eval_value,
    keyword,
    operand,
    complete,
    finish,
    done,
};

// ---- One run of the engine ----------------------------------------------------------

class Run {
public:
    Run(int32_t mode, uint32_t part, const Cell* trace) : mode_(mode), part_(part) {
        if (trace && trace->type() == TYPE_FUNCTION) {
            tracing_ = true;
            trace_ = *trace;
        }
    }

    void start(const Cell& input, const Cell& rules);
    void run();
    // The result once the machine is done: the outermost collect's block,
    // else the match as logic!.
    Cell result();
    // Clears both stacks down to this run's bases; with restore, also puts
    // the outer run's heads back. Runs once.
    void reset(bool restore);

    bool match_ = true;

private:
    // Run state.
    Cell input_{};         // current input (a copy of the top input-stack entry)
    Cell rules_{};         // current rules block
    int64_t cur_ = 0;      // absolute index of the current rule cell
    uint32_t rtail_ = 0;   // rules tail
    // The rules' cells (the block's buffer does not move while rules_,
    // on the machine stack, holds its node; user code that grows it is
    // followed by refresh()) and the input's length, read again likewise.
    const Cell* rcells_ = nullptr;
    uint32_t itail_ = 0;
    uint32_t icount_ = 0;  // cells of the input stack
    bool end_ = false;
    bool brk_ = false;
    bool pop_ = false;
    int32_t depth_ = 0;    // open collects
    int32_t mode_;
    uint32_t part_;
    Cell trace_{};
    bool tracing_ = false;
    uint32_t sbase_ = 0;   // value-stack index of the scratch cell
    uint32_t ibase_ = 0;   // heads of the two stacks for this run
    uint32_t rbase_ = 0;
    bool saved_ = false;   // a re-entrancy marker was pushed
    bool reset_done_ = false;
    uint32_t input_depth_ = 0;
    bool collected_ = false;
    bool popped_at_tail_ = false;
    bool has_last_copy_ = false;
    Cell last_copy_{};
    // Operands of the next state.
    Cell val_{};
    bool via_word_ = false;
    int32_t cmd_ = 0;
    Cell cmd_word_{};

    // ---- Positions ----
    uint32_t idx() const { return input_.data1; }
    void set_idx(uint64_t i) { input_.data1 = static_cast<uint32_t>(i); }
    uint32_t in_tail() const { return itail_; }
    void sync_input() {
        itail_ = count_of(&input_);
        icount_ = cell_count(input_cell());
    }
    void sync_rules() {
        rtail_ = cell_count(&rules_);
        rcells_ = cells_of(&rules_);
    }
    uint32_t limit() const {
        uint32_t t = in_tail();
        return part_ && input_depth_ == 1 && part_ < t ? part_ : t;
    }
    void update_end() { end_ = idx() >= limit(); }
    Cell rule_at(int64_t i) const {
        if (i < 0 || i >= static_cast<int64_t>(rtail_)) return none_cell();
        return rcells_[i];
    }
    int64_t offset() const { return cur_ - static_cast<int64_t>(rules_.head()); }
    bool same_series(const Cell& v) const { return v.type() == input_.type() && v.node() == input_.node(); }
    // After user code: the rules or the input may have changed.
    void refresh(bool clamp_rule) {
        sync_stack();
        sync_rules();
        sync_input();
        clamp_positions(clamp_rule);
    }
    // The rule and input positions kept within their tails (after refresh,
    // or after eval_paren, which has read the stacks and tails again).
    void clamp_positions(bool clamp_rule) {
        if (clamp_rule && cur_ >= static_cast<int64_t>(rtail_)) cur_ = static_cast<int64_t>(rtail_) - 1;
        if (cur_ > static_cast<int64_t>(rtail_)) cur_ = rtail_;
        if (idx() > in_tail()) set_idx(in_tail());
        update_end();
    }

    // ---- Stacks ----
    // The rule stack's cell count and what its top frame is are kept here
    // (the hot tests read them at each step); the stack's block stays what
    // the collector and a trace see. Only the engine pushes and drops
    // frames; after user code, which may have written into the block,
    // sync_stack() reads them again.
    uint32_t rcount_ = 0;
    // The rule stack's cells: a pointer into its buffer, which the stack
    // scan then pins; set again when a push grows it and after user code.
    Cell* rcells_stack_ = nullptr;
    bool top_cmd_ = false;
    int32_t top_code_ = 0;
    void sync_stack() {
        rcount_ = cell_count(rule_cell());
        rcells_stack_ = cells_of(rule_cell());
        const Cell* f2 = rcount_ >= rbase_ + 3 ? frame(2) : nullptr;
        top_cmd_ = f2 && f2->type() == TYPE_PAIR;
        top_code_ = top_cmd_ ? word2(f2) : 0;
    }
    uint32_t frame_cells() const { return rcount_ > rbase_ ? rcount_ - rbase_ : 0; }
    // Cell k (0-2) of the top frame; valid until the next allocation.
    Cell* frame(uint32_t k) const { return rcells_stack_ + rcount_ - 3 + k; }
    bool top_is_command() const { return top_cmd_; }
    int32_t top_code() const { return top_code_; }
    void check_stacks() {
        if (rcount_ >= STACK_LIMIT || icount_ >= STACK_LIMIT) raise(err::PARSE_STACK);
    }
    void push_rule(const Cell& c) {
        Cell v = c;
        block::rs_append(rule_cell(), &v);
    }
    // A frame's three cells at once: one growth of the stack at most.
    void push_frame(const Cell& a, const Cell& b, const Cell& c) {
        const Cell v[3] = {a, b, c};
        // (alloc_tail's steps when the stack's buffer has room)
        SeriesBuffer* s = series_of(rule_cell());
        Cell* p;
        if (uint64_t{s->tail} + 3 * sizeof(Cell) <= s->size) {
            memory::cells_changed(s);
            p = reinterpret_cast<Cell*>(s->tail_addr());
            s->tail += 3 * sizeof(Cell);
        } else {
            p = alloc_tail(rule_cell(), 3);
        }
        p[0] = v[0];
        p[1] = v[1];
        p[2] = v[2];
        rcells_stack_ = p - rcount_;
        rcount_ += 3;
        top_cmd_ = c.type() == TYPE_PAIR;
        top_code_ = top_cmd_ ? word2(&c) : 0;
    }
    void drop_frame() {
        rcount_ -= 3;
        cut(rule_cell(), rcount_);
        const Cell* f2 = rcount_ >= rbase_ + 3 ? frame(2) : nullptr;
        top_cmd_ = f2 && f2->type() == TYPE_PAIR;
        top_code_ = top_cmd_ ? word2(f2) : 0;
    }

    [[noreturn]] void raise(ErrorId id, const Cell* arg = nullptr) {
        Cell a = arg ? *arg : none_cell();
        reset(true);
        if (arg) fire(id, &a);
        fire(id);
    }

    // ---- User code ----
    void event(const Cell& word) {
        if (tracing_) traced_event(word);
    }
    void traced_event(const Cell& word);
    bool call_trace(const Cell& word);
    Cell eval_paren(const Cell& paren);
    void guard_stack(uint32_t cells);
    Cell take_value(const Cell& v);
    bool position_ref(const Cell& v, Cell* pos);

    // ---- Matching ----
    int64_t match_at(const Cell& v, uint32_t i);
    void match_literal(const Cell& v);
    void match_type(const Cell& v);
    void repeat_value(const Cell& v);
    void repeat_value(const Cell& v, int64_t min, int64_t max);
    bool literal_operand(int64_t at, Cell* literal);
    bool quick_repeat(int64_t min, int64_t max);
    bool quick_literal(int64_t at, Cell* literal);
    void store_extract(int32_t code, const Cell& target, uint32_t start);
    // Whether the character at i (below the limit) of a text input matches a
    // char or charset (how match_at matches these on a text).
    bool matches_char(const Cell& v, uint32_t i) const {
        SeriesBuffer* s = series_of(&input_);
        uint32_t c = unicode::get_char(s->offset_addr(), s->unit(), i);
        if (v.type() == TYPE_BITSET) return Bits(v).has(c);
        uint32_t w = static_cast<uint32_t>(v.int_value());
        return mode_ == 2 ? c == w : fold(c) == fold(w);
    }
    bool fails_at_once(const Cell& blk);
    void find_value(const Cell& v, bool thru);

    // ---- Extraction ----
    void keep_value(const Cell& v, bool pick);
    void keep_span(uint32_t start, bool pick);
    Cell element_at(uint32_t i);

    // ---- States ----
    State push_block(bool with_value);
    State next_rule();
    State pop_block();
    State after_rule() { return top_is_command() ? State::complete : match_ ? State::next_rule : State::backtrack; }
    State backtrack();
    State eval_value();
    State count(const Cell& v);
    State keyword();
    State word_rule(const Cell& w);
    State match_keyword(Keyword k);
    State repeat_keyword(Keyword k, const Cell& w);
    State condition_keyword(Keyword k, const Cell& w);
    State into_keyword(const Cell& w);
    State extract_keyword(Keyword k, const Cell& w);
    State collect_keyword(const Cell& w);
    int64_t after_only(const Cell& w, bool* only);
    State remove_keyword(const Cell& w);
    State insert_keyword(const Cell& w);
    State change_keyword(const Cell& w);
    State push_command(int32_t code, int32_t min, int32_t max, bool pick, const Cell* target);
    State operand();
    State operand_value(const Cell& v, bool from_word);
    State operand_literal(const Cell& v);
    State complete();
    State complete_repeat(int32_t code);
    State complete_collect();
    State finish();
};

}  // namespace parse_dialect
