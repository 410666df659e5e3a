// The compiled form of a block: its model (what a block is read into) and
// its cache (where a block's code is found again and when it still holds).
#pragma once

#include <array>
#include <memory>
#include <vector>

#include "evaluator/call_protocol.h"

namespace interpreter {

// ---- Compiled blocks ----------------------------------------------------------------
// A block run again (ZEM_COMPILE=always: at once) is read into statements of
// the shapes the evaluator knows: a set-word and its value; a set-path of a
// word and one selector and a simple value; `if`, `unless` or `either` with
// a simple condition and literal branches; `return` of a simple value; and
// expressions made of simple values, parens and calls joined by the
// library's ops, where a call is of a function whose arguments are all
// plain, or of a native or action whose arguments before its refinements
// are, and each argument is simple. A simple value is one simple_run reads
// (literals, words holding plain values, paths of a word and one selector,
// parens of one level, ops computed in place). Parens and branches are read with the
// block that holds them. A statement of another shape is the walker's
// (K_WALK), reading going on where it is found to end (from the cells and
// what their words hold when read); where that is not known, reading
// stops there, and the walker runs the statement and what follows. The
// statements read after a walked one run from what was read only when the
// walker ended it where it was read to end, the code holding.
//
// A statement runs from what was read while its guards hold. Every word is
// read again where the walker reads it, and an op, a conditional, `return`
// or a called function must be the one it was when read; a guard that fails
// before anything was done gives the expression to the walker. After a call
// or a block run (which may change anything) the block is checked again,
// and when it changed or tracing came on, the walker goes on from where the
// code stands. Frames, `near` (the position) and every error are the
// walker's own.
//
// What was read holds copies of the block's cells: valid while the block
// keeps the compiled mark that its writers clear, under the stamp it was
// read with, and while no collection has rewritten handles; a word's value
// cell is found again whenever anything may have moved (memory::moves).
//
// What keeps it cheap:
// - The codes of a block's parens and branches are checked with the block's
//   code, and their words found again with its: while it holds, so does
//   each of them that was not found gone, which then runs without a check of
//   its own. A paren's or branch's one statement, and a function body's
//   conditional statement, that ended as read with the code found holding
//   tell their block so, and the block takes that for its own check.
// - `loop` and `forever`, whose steps between turns raise nothing, run their
//   turns in the runner (Repeated::steady_turns): `near` stays on the body
//   from turn to turn, and a turn that ended as read with its code holding
//   lets the next one start without testing it again.
// - A loop's body is laid out as steps on two cell registers (Plan): each
//   statement that sets a word or a path to a simple value, or a
//   conditional comparing two numbers whose branches are such statements,
//   loads its operands, computes its ops in place and stores its value; a
//   `return` of a word or literal leaves the function; any other statement
//   is a stop that the runner takes, the steps going on after it while it
//   ended as read with the code holding. The words' value cells are found
//   and the ops checked once for a run of turns.
// - A simple expression of arithmetic ops is first computed on its
//   operands' integers alone (the integer lane), the ops' own overflow and
//   zero-divide rules deciding when the op's entry must take it.
namespace compiled {

// Where a word's value lies: the value cell of a heap context, or the
// context cell of a function's context, whose active call's values are two
// loads away. Found when the code is read and again whenever the code is
// found to hold after something moved (revalidate), so a read needs no test
// of its own: every read of a code's word follows a check that the code
// holds with nothing done since that could move a buffer (a call, a block
// run, an allocation).
// A word with no value cell at all has neither: its ctx_cell is then
// NO_VALUES, whose values are none, so a read tests only for a slot.
extern const Cell NO_VALUES;
struct Ref {
    context::Place slot;
    const Cell* ctx_cell = &NO_VALUES;
#ifndef NDEBUG
    uint32_t moves = ~0u;  // debug builds check that no read is stale
#endif
};

constexpr uint32_t MAX_OPS = 4;
constexpr uint32_t MAX_ARGS = 4;

struct Expr;
struct OpTail;
struct Paren;
struct Code;
extern Code NO_SUB;  // the code of a paren or branch that has none: gone

// A simple operand: a literal (a lit-word as the word it gives), a word
// or get-word holding a plain value (a get-word holding any other takes the
// walker), or a path of a word and one selector (`b/:i`, `b/2`, `o/x`,
// `b/(i + 1)`), read in place where the word holds a block and the
// selector is an integer within it, or an object and the selector a word of it with a
// plain value (anything else is the walker's). A path's word is `cell`
// (found in `ref`), its selector `key` (a get-word found in key_ref).
struct Operand {
    Cell cell;
    Ref ref;
    bool word = false;
    bool path = false;
    bool key_word = false;  // the selector is a get-word
    Cell key;
    Ref key_ref;
    int32_t key_paren = -1;  // a paren's (Code::parens), computed as a paren is
    Paren* key_in = nullptr;  // that entry, once the code is read
    uint32_t symbol = 0;  // an object's field: the selector's symbol
    uint32_t field = 0;   // and its index where last found (in any object)
};

// An op word, with the op! it held when read and what that op computes.
// `numbers`: the op's arguments were found to take integers and floats when
// read; the op is the one read (its cell the same, so its argument list the
// same) whenever it runs, so that is not looked at again.
struct OpWord {
    Cell word;
    Ref ref;
    Cell op;
    FastOp f = F_NONE;
    uint32_t at = 0;  // the op word's index in the code
    bool numbers = false;
    uint64_t left = 0;  // the datatypes (below 64) its first argument takes
};

// operand (op operand)*: a paren's simple expression.
struct Flat {
    Operand first;
    uint32_t nops = 0;
    bool binary = false;  // operand op operand, its op found to take numbers
    bool lane = false;    // its ops are arithmetic ops found to take numbers (see int_simple)
    OpWord ops[MAX_OPS];
    Operand rights[MAX_OPS];
};

// A paren holding a Flat; its cells are a series of their own, stamped
// when read.
struct Paren {
    Node node = 0;
    uint32_t version = 0;
    Flat flat;
};

// A simple operand or paren.
struct Term {
    Operand operand;
    int32_t paren = -1;  // its Code::parens entry
    Paren* in = nullptr;  // that entry, once the code is read
};

// The commonest shapes of a simple expression, run without its loop.
// operand op operand whose op takes numbers is S_BINARY, or the shape of
// its op when that is one of the commonest (the op's kind then fixed when
// the code is read). term op term, a paren on either side, is S_TERMS.
// Each row: the shape and the op kind it fixes (F_NONE: none). The reader
// gives a binary expression the row of its op, else S_BINARY.
#define ZEM_SHAPES(X) \
    X(S_ANY, F_NONE)     /* anything else: the chain */ \
    X(S_OPERAND, F_NONE) /* one operand */ \
    X(S_BINARY, F_NONE)  /* operand op operand, the op's kind read from it */ \
    X(S_ADD, F_ADD)      \
    X(S_SUB, F_SUB)      \
    X(S_LT, F_LT)        \
    X(S_REM, F_REM)      \
    X(S_TERMS, F_NONE)   /* term op term */
enum Shape : uint8_t {
#define ZEM_SHAPE_NAME(shape, op) shape,
    ZEM_SHAPES(ZEM_SHAPE_NAME)
#undef ZEM_SHAPE_NAME
};

// term (op term)*, computed in place.
struct Simple {
    Shape shape = S_ANY;  // S_OPERAND: one operand; S_BINARY and after: operand op operand
    bool lane = false;    // not S_OPERAND, its ops and its parens' arithmetic ops found to take numbers
    bool floats = false;  // its last value was a float!: the chain is tried before the lane (see terms)
    Term first;
    uint32_t nops = 0;
    OpWord ops[MAX_OPS];
    Term rights[MAX_OPS];
};

// The kinds of expression a code holds, one row each: the kind; the reader's
// routine that makes it (compiled_reader.cpp); its entry (Expr::to: simple
// in Code::simples, call in Code::calls, x in Code::exprs, or none); whether
// its cell is a word whose value the code finds (word) or not (no_word); the
// runner's routine for it, and the one that takes it when that declines,
// before the walker (walker: none). A runner's and a fallback's is
//   bool (Code&, Expr&, const Cell* code, bool keep, uint32_t* next, Unwind*)
// false when it did nothing (compiled_runner.cpp). A new kind is a row, its
// reading and its runner.
#define ZEM_KINDS(X) \
    X(K_SIMPLE, simple, simple, no_word, run_simple, walker)                     \
    X(K_CALL, call, call, word, run_made<known_call>, framed_call)               \
    X(K_NATIVE, call, call, word, run_made<native_call<false>>, framed_call)     \
    X(K_PAREN, head, none, no_word, run_paren, walker)                           \
    X(K_OPS, read, x, no_word, run_ops_expr, walker)                             \
    X(K_COND, read, x, word, conditional, framed_conditional)                    \
    X(K_RETURN, read, x, word, run_return, walker)                               \
    X(K_SET, read, x, word, run_set, walker)                                     \
    X(K_SETP, read, x, no_word, run_set_path, walker)                            \
    X(K_PATH, path_call, call, word, run_made<native_call<true>>, framed_call)   \
    X(K_FCOND, read, x, word, framed_conditional, walker)                        \
    X(K_FCALL, call, call, word, framed_call, walker)                            \
    X(K_WALK, walked, none, no_word, walked, walker)
enum Kind : uint8_t {
#define ZEM_KIND_NAME(kind, reader, entry, word, runner, fallback) kind,
    ZEM_KINDS(ZEM_KIND_NAME)
#undef ZEM_KIND_NAME
};

// A call of a function! with plain arguments (normal ones, at most
// MAX_ARGS, then possibly locals), or of a native! or action! whose
// arguments before any refinement are so, each a simple expression.
struct CallSite {
    Cell fn;  // the callable the word held when read
    uint32_t nargs = 0, locals = 0;
    uint32_t room = 0;  // a function's frame: its cell, arguments and locals; a native's: its cell and cells filled
    // A native's or action's: the cells of its frame (its arguments, then
    // each refinement's, none unless named), and its entry point.
    uint32_t width = 0;
    NativeEntry entry = nullptr;
    uint64_t takes[MAX_ARGS] = {};  // the datatypes (below 64) each argument takes
    int32_t args[MAX_ARGS] = {};    // their Code::exprs entries (K_SIMPLE but in a K_FCALL, -1 quoted)
    Expr* argx[MAX_ARGS] = {};      // those entries, once the code is read
    // A call with an argument that is not simple (K_FCALL), evaluated in its
    // frame: for each argument its index in the call shape and its
    // place among the argument words (for the walker's fetch and errors),
    // and how many come before any refinement's.
    uint8_t entry_at[MAX_ARGS] = {};
    uint8_t word_at[MAX_ARGS] = {};
    uint32_t normal = 0;
    // A call through a path that names refinements (`insert/only s v`, K_PATH):
    uint8_t slot[MAX_ARGS] = {};  // where each argument, in the order of the code, goes among the cells
    int32_t refs = -1;            // its refinement positions (Code::refinements)
    const int32_t* refs_at = NO_REFINEMENTS;  // those, once the code is read
    // A function's: its body's code when last found, and the count of codes
    // replaced then (while it is the same, that code is alive).
    Code* body = nullptr;
    uint64_t replaced = 0;
    // A function's call laid out when the site is read: its body block (a
    // function's body never changes, and the callee is fn's bits) and its
    // frame but for the two fields each call fills in (the caller's base,
    // the context's values before the call). Its context's own cell is
    // found at a call, once the word is seen to hold fn (so the function
    // and its context are alive), and kept until anything moves.
    Cell body_block{};
    stack::Frame frame{};  // (a native's too: named by the code's cell, it saves nothing)
    Cell* context = nullptr;
    uint32_t context_moves = ~0u;
};

// Where a code's path call finds its path: the path's cells are watched as
// the block's are.
struct PathStamp {
    Node node = 0;
    uint32_t version = 0;
};

struct Expr {
    Kind kind = K_SIMPLE;
    bool no_infix = false;    // an op's right operand, a head of ops: the ops after it are not its own
    bool word_after = false;  // a word of a function's context follows: it may have become an op (see Guard)
    bool guarded_after = false;  // a word of any other follows: the code's guards say it holds no op
    bool framed = false;      // its word (a callee's) is of a function's context
    Cell after;               // that word
    mutable Ref after_ref;    // and its value
    uint32_t p = 0, end = 0;  // its cells
    Cell cell;                // the code cell at p
    Ref ref;                  // its word's value (K_CALL, K_COND, K_RETURN) or the set-word's (K_SET)
    int32_t index = -1;       // K_SIMPLE: Code::simples; K_CALL: Code::calls; K_SET, K_OPS: the value, the head
                              // (Code::exprs); K_COND, K_RETURN: the condition or value (Code::exprs, K_SIMPLE)
    Cell native;              // K_COND, K_RETURN: the native the word held when read
    uint64_t condition = 0;   // K_COND: the datatypes (below 64) its condition takes, verified when read
    bool plain = false;       // K_SET: the set-word's context takes a value without notice
    bool plain_simple = false;  // K_SET: and its value is a simple expression
    uint32_t nops = 0;        // K_OPS: the ops and their right operands (Code::exprs)
    uint32_t ops = 0;         // first in Code::ops
    int32_t sub[2] = {-1, -1};  // K_PAREN: the paren's code; K_COND: its branches' (Code::subs)
    Cell branch[2];             // K_COND: its branch blocks' cells (the code's, while it holds)
    // Once the code is read, the entries the indexes above name.
    union {
        Simple* simple;  // K_SIMPLE
        CallSite* call;  // K_CALL, K_NATIVE, K_PATH, K_FCALL
        Expr* x;         // K_SET, K_OPS, K_COND, K_RETURN
    } to{nullptr};
    OpTail* tails = nullptr;           // K_OPS
    int32_t target = -1;               // K_SETP: the path set (Code::targets)
    Operand* to_target = nullptr;      // that entry, once the code is read
    Code* subs[2] = {&NO_SUB, &NO_SUB};
};

struct OpTail {
    OpWord op;
    int32_t right;
    Expr* rightx = nullptr;  // Code::exprs[right], once the code is read
};

// How a loop runs a code as its body: by the statement loop, or its one
// statement alone (T_ONE); either by its plan of steps when it has one.
enum TurnKind : uint8_t { T_BLOCK, T_ONE };

// A loop body laid out as steps on two cell registers (compiled_loops.cpp):
// r0 holds a statement's value (a compare's left operand), r1 a paren on an
// op's right. Each statement of the body loads its operands (a word's value,
// a literal, a path's element or field), applies its ops as the op kernel
// computes them and stores its value in a word or through a path; a
// conditional's compare jumps over the branch not taken. A statement it
// cannot lay out, or one whose step meets what it does not take (a value of
// another type, an overflow, a path out of range), is stopped at before any
// of it was stored and taken by the runner, the steps going on after it. Its
// op words are checked, and its words' value cells found, once at a turn
// that does not follow one of the same loop by the plan: the steps call,
// allocate and move nothing, and a body that sets one of its op words is
// not laid out.
// Its conditionals' and returns' words must hold the natives read and its
// branches' codes must hold, checked with the op words (where the code's
// guards do not cover them).
struct Step {
    const void* label = nullptr;  // where the runner does it, once the plan is found
    context::Place at;            // its word's value cell, once found
    const Step* to = nullptr;  // a jump (and a compare): where to
    Operand* path = nullptr;      // a path read or set
    const Cell* literal = nullptr;  // a literal operand; a return's literal
    int32_t k = 0;                  // that literal's integer,
    bool k_int = false;             // when it is one
    uint16_t word = 0;              // the word it reads or sets (Plan::words)
    uint16_t code = 0;              // what it does and the op it applies (see compiled_loops.cpp)
};
// A word of a plan's conditional, return or op, and the value it must hold
// (`ret`: a return's native, whose argument list must be verified too);
// kept but for a return's only in debug builds, which check them.
struct PlanGuard {
    Cell word;
    const Ref* ref;
    Cell expected;
    bool ret;
};
struct Plan {
    std::vector<std::pair<Cell, const Ref*>> words;  // every word read or set, once each
    std::vector<context::Place> slots;                // their value cells as last found
    std::vector<std::pair<Code*, const Cell*>> subs;  // every branch laid out, and its block
    std::vector<PlanGuard> guards;                     // the words of its ops, conditionals and returns
    std::vector<Step> steps;
    std::vector<uint16_t> statement;  // each step's statement of the body
    std::vector<uint32_t> first;      // each statement's first step
    bool found = false;  // slots found and ops checked by the last turn that looked
    // memory's counts then: while they stand, what was found holds, as long
    // as the function contexts of its words have the active calls they had
    // then (each context's cell and the values' place on the stack)
    uint64_t counts = ~uint64_t{0};
    std::vector<std::pair<const Cell*, uint32_t>> frames;
    const Cell* bottom = nullptr;
    uint32_t stops = 0;  // turns in a row a step stopped in
};

// What a code rests on that its one compare of memory's counts (valid)
// covers: a word of a heap context holds the callable read (`expected`), or
// holds no op (`no_op`: a word that follows an expression). A store that
// could change either counts in the epoch, so the code checks its guards
// again only when it finds the counts changed (revalidate), and a code
// whose guard fails no longer holds. A word of a function's context is
// redirected at every call: such an op word or conditional is not read,
// and what such a callee's word or word after an expression holds is
// looked at where it is used (the `framed` and `word_after` marks above).
struct Guard {
    Cell word;
    Cell expected;
    bool no_op = false;
};

struct Code {
    Node node = 0;
    uint32_t head = 0, version = 0, relocations = 0;
    uint64_t counts = ~uint64_t{0};  // memory's counts when last found valid
    uint32_t moves = ~0u;            // memory::moves when its words' refs were found
    // Every word the code reads and where its value was found.
    std::vector<std::pair<const Cell*, Ref*>> words;
    std::vector<Guard> guards;
    uint32_t active = 0;            // runs in progress: a running code is not replaced
    std::vector<Cell> cells;        // the block's cells from head when read (checked in the forced mode)
    std::vector<Simple> simples;
    std::vector<Paren> parens;
    std::vector<CallSite> calls;
    std::vector<std::array<int32_t, MAX_REFINEMENTS>> refinements;  // of its path calls
    std::vector<PathStamp> paths;                                    // and their paths
    std::vector<OpTail> ops;
    std::vector<Operand> targets;  // the paths its set-paths set
    std::vector<Expr> exprs;
    std::vector<Expr*> stmts;          // root expressions, in order
    bool one_simple = false;           // one simple expression, the whole block
    bool bare = false;                 // and no paren in it: run as a paren without the paren's frame
    bool one_statement = false;        // one statement, the whole block
    bool one_native = false;           // and that a call of a native or action (K_NATIVE)
    bool whole = false;                // its statements reach its tail
    TurnKind turn = T_BLOCK;           // how a loop runs it as its body (run_turn)
    bool steady = false;               // whole, and none of its set-words sets a word its guards rest on
    std::unique_ptr<Plan> plan;     // its steps as a loop's body, when it has them
    bool laid_out = false;             // its steps looked for (when first run as a loop's body)
    // The codes of its parens and branches, run only from its own (so
    // kept from being replaced by its own count of runs in progress). Each
    // is checked, and its words found again, with it: while this code
    // holds, so does each sub that is not gone (whose block, found no
    // longer as read, the walker runs).
    std::vector<std::unique_ptr<Code>> subs;
    bool gone = false;
};

// Whether two cells are the same, bit for bit.
[[gnu::always_inline]] inline bool same(const Cell& a, const Cell& b) {
    uint64_t a0, a1, b0, b1;
    std::memcpy(&a0, &a, 8);
    std::memcpy(&a1, reinterpret_cast<const char*>(&a) + 8, 8);
    std::memcpy(&b0, &b, 8);
    std::memcpy(&b1, reinterpret_cast<const char*>(&b) + 8, 8);
    return ((a0 ^ b0) | (a1 ^ b1)) == 0;
}

// Marks and stamps the code series for code made from it now (a block's,
// a paren's or a path's); the code holds while the stamp is the one given.
uint32_t stamp(SeriesBuffer* s, Node node);

// Whether the code still describes its block and parens, and tracing is
// off: looked at again only after a marked block was written, a buffer
// moved or tracing was switched (set_tracing counts as a write).
bool revalidate(Code& c);
// Finds the value cells of the code's words again.
void locate_words(Code& c);
// The same for its subs' words, where anything moved since they were found.
void locate_subs(Code& c);

// Whether the code holds and the walker need not run it: its block is as
// read and tracing is off.
[[gnu::always_inline]] inline bool valid(Code& c) {
    return c.counts == memory::counts.both() || revalidate(c);
}

// The compiled blocks, by series and index in sets of two slots, the one
// met last first (so two blocks met in turn keep their codes). A block is
// read at its second meeting; one that reads into nothing, or whose code no
// longer holds, is read again after 16 more meetings, then 32, 64 ... (at
// most 4,096): a block that cannot be compiled costs the walker little.
struct Slot {
    Node node = 0;
    uint32_t head = 0;
    uint32_t meetings = 0;
    uint32_t next_read = 0;
    uint32_t tries = 0;
    std::unique_ptr<Code> code;
};
constexpr uint32_t SET_BITS = 9;
extern Slot slots[2u << SET_BITS];

inline Slot* set_for(Node node, uint32_t head) {
    return slots + 2 * ((node * 0x9E3779B1u + head * 0x85EBCA77u) >> (32 - SET_BITS));
}

// The block's code read now, when it is time to (set: its slots).
Code* make(Slot* set, const Cell* code);
// With compilation forced, a code that the mark says holds is compared
// with its block: a writer that left the mark on is a fault.
void verify(const Code& c, const Cell* code);
// The value of a code that is one simple expression without parens, which
// raises nothing (as the walker's simple_branch reads one); false when it
// is not so.
bool one_value(Code& c, Cell* out);
// Runs the statements of a compiled block, as run_expressions runs them.
Unwind run_code(Code& c, const Cell* code, uint32_t* end);
// The expression of a compiled block at p, as eval_expression evaluates it
// (into the result slot), from the statement read there when there is one.
Unwind run_expression(Code& c, const Cell* code, uint32_t p, uint32_t* next);
// run_code in the caller's own frame (the compiled runner's own file, which
// alone runs a block so).
// With `body`, the code is a function's body that a compiled call runs
// (which found no interrupt due): a conditional statement runs in this
// very frame.
template <bool body = false>
[[gnu::always_inline]] inline Unwind run_code_here(Code& c, const Cell* code, uint32_t* end);
// Reads the block's statements from its index, a statement that is not read
// the walker's (K_WALK) while its end is known; null when none is read, or
// when a collection rewrote handles meanwhile.
std::unique_ptr<Code> read_block(const Cell* code);
// Lays out a steady code's steps (Code::plan) when any of its statements
// can be (compiled_loops.cpp).
void lay_out(Code& c);

// The block's code when it holds, else made when it is time to; null when
// the walker runs it.
[[gnu::always_inline]] inline Code* lookup(const Cell* code) {
    Node node = code->node();
    uint32_t head = code->head();
    Slot* set = set_for(node, head);
    Slot& s = set[0];
    if (s.node == node && s.head == head) {
        if (s.code && valid(*s.code)) {
            if (compile_mode == Compile::always) verify(*s.code, code);
            return s.code.get();
        }
        if (++s.meetings < s.next_read && compile_mode != Compile::always) return nullptr;
    }
    return make(set, code);
}

// Codes replaced in their slots so far.
extern uint64_t replaced;

// The code of the body of the function a call site calls (its
// body_block): the one found there last while it is alive and holds, else
// looked up.
[[gnu::always_inline]] inline Code* body_code(CallSite& k, const Cell* body) {
    Code* c = k.body;
    if (c && k.replaced == replaced && valid(*c)) {
        if (compile_mode == Compile::always) verify(*c, body);
        return c;
    }
    c = lookup(body);
    k.body = c;
    k.replaced = replaced;
    return c;
}

}  // namespace compiled
}  // namespace interpreter
