// Contexts: making them, their words and values, and binding blocks to them.
#include "model/context.h"

#include <array>
#include <cstring>
#include <vector>

#include "model/callable_cells.h"
#include "model/cycles.h"
#include "model/datatype_registry.h"
#include "model/errors.h"
#include "model/stack.h"
#include "model/symbol.h"
#include "model/words.h"
#include "runtime/collector.h"
#include "runtime/hashtable.h"
#include "runtime/typesets.h"
#include "runtime/stack_first.h"

namespace context {

Node global = 0;
Node library = 0;
void (*fire_on_change_hook)(Cell* owner, Cell* word, Cell* old_value, Cell* new_value) = nullptr;
bool every_store_counts = false;
// The types whose stores count, filled at compile time.
constinit std::array<uint8_t, 256> counted_types = [] {
    std::array<uint8_t, 256> t{};
    for (uint32_t i = 0; i < 64; ++i) t[i] = (ANY_FUNCTION.bits >> i) & 1;
    return t;
}();

void count_every_store() {
    every_store_counts = true;
    for (uint8_t& t : counted_types) t = 1;
}

// ---- The context's parts --------------------------------------------------------

Node values_of(Node ctx) { return on_stack_q(ctx) ? 0 : cell_of(ctx)->data2; }

namespace {

// Grows or cuts the values of a heap context to n cells (new ones unset!).
void set_values_length(Node ctx, uint32_t n) {
    Node values = cell_of(ctx)->data2;
    SeriesBuffer* s = memory::buffer(values);
    while (s->count() < n) {
        alloc_series_tail(s);
        s = memory::buffer(values);
    }
    s->tail = s->offset + n * static_cast<uint32_t>(sizeof(Cell));
    ++memory::moves;  // a cut leaves cells past the tail that a cached address may name
}

// Appends an unset! value to a heap context.
void append_value(Node ctx) {
    if (on_stack_q(ctx)) return;
    alloc_series_tail(memory::buffer(cell_of(ctx)->data2));
}

// A cell series of a block value, from its index: first cell and count.
uint32_t cells_of(const Cell* block, Cell** first) {
    SeriesBuffer* s = series_of(block);
    uint32_t n = s->count();
    *first = reinterpret_cast<Cell*>(s->offset_addr()) + block->head();
    return block->head() < n ? n - block->head() : 0;
}

}  // namespace

// ---- Making contexts ------------------------------------------------------------------

Node create(uint32_t slots, bool on_stack, bool self, Node source, uint32_t kind) {
    if (slots == 0) slots = 1;
    Node table;
    if (source) {
        Cell src = *cell_of(source);
        table = hashtable::init(slots, &src, hashtable::KIND_WORDS, 2);
    } else {
        table = hashtable::init(slots, nullptr, hashtable::KIND_WORDS, 1);
    }
    Node values = on_stack ? 0 : memory::alloc_unset_cells(slots);
    Node ctx = memory::alloc_cells(2);
    SeriesBuffer* s = memory::buffer(ctx);
    auto* cells = reinterpret_cast<Cell*>(s->offset_addr());
    cells[0] = Cell{TYPE_CONTEXT | (kind << KIND_SHIFT) | (on_stack ? FLAG_CTX_ON_STACK : 0) |
                        (self ? FLAG_CTX_SELF : 0),
                    table, values, 0};
    cells[1] = Cell{TYPE_UNSET, 0, 0, 0};
    s->tail = s->offset + 2 * static_cast<uint32_t>(sizeof(Cell));
    return ctx;
}

Node borrow(Node source, const Cell* first) {
    uint32_t n = word_count(source);
    Node values;
    if (first) {
        values = memory::alloc_cells(n ? n : 1);
        std::memcpy(memory::buffer(values)->offset_addr(), first, n * sizeof(Cell));
    } else {
        values = memory::alloc_unset_cells(n ? n : 1);
    }
    SeriesBuffer* v = memory::buffer(values);
    v->tail = v->offset + n * static_cast<uint32_t>(sizeof(Cell));
    Cell src = *cell_of(source);
    Node ctx = memory::alloc_cells(2);
    SeriesBuffer* s = memory::buffer(ctx);
    auto* cells = reinterpret_cast<Cell*>(s->offset_addr());
    cells[0] = Cell{TYPE_CONTEXT | (src.header & (FLAG_CTX_KIND_MASK | FLAG_CTX_SELF)) | FLAG_CTX_BORROWED,
                    src.data1, values, 0};
    cells[1] = Cell{TYPE_UNSET, 0, 0, 0};
    s->tail = s->offset + 2 * static_cast<uint32_t>(sizeof(Cell));
    return ctx;
}

void own_words_copy(Node ctx) {
    Cell src = *cell_of(ctx);
    Node table = hashtable::init(0, &src, hashtable::KIND_WORDS, 2);
    Cell* c = cell_of(ctx);
    c->data1 = table;
    c->header &= ~FLAG_CTX_BORROWED;
    for (uint32_t i = 0, n = word_count(ctx); i < n; ++i) word_at(ctx, i)->data1 = ctx;
}

Node make(const Cell* spec, bool on_stack, bool self, uint32_t kind) {
    Cell* first;
    uint32_t n = cells_of(spec, &first);
    // The words' symbols taken first: adding them allocates, and the argument block may move.
    StackFirst<uint32_t, 16> symbols(n);
    uint32_t words = 0;
    for (uint32_t i = 0; i < n; ++i)
        if (in(ARG_WORD, first[i].type())) symbols[words++] = first[i].symbol();
    Node ctx = create(n, on_stack, self, 0, kind);
    Node table = table_of(ctx);  // a new context's own table: not borrowed, and it stays
    for (uint32_t i = 0; i < words; ++i) {
        int32_t position;
        hashtable::find_ctx_word(table, symbols[i], true, ctx, &position);
    }
    // One value per word: case variants of a spelling make one word.
    if (!on_stack) set_values_length(ctx, word_count(ctx));
    return ctx;
}

// ---- Words ------------------------------------------------------------------------------

int32_t find_symbol(Node ctx, uint32_t symbol, bool case_insensitive) {
    int32_t position = -1;
    return hashtable::find_ctx_word(table_of(ctx), symbol, case_insensitive, 0, &position);
}

namespace {

struct Kept {
    Node ctx;
    uint32_t symbol;
    int32_t position[2];  // exact, case-insensitive; -2 not asked yet
};
constexpr uint32_t KEPT_SLOTS = 64;
Kept kept[KEPT_SLOTS];
uint32_t kept_cycles = 0;

}  // namespace

void forget_kept() {
    for (Kept& k : kept) k = Kept{0, 0, {-2, -2}};
    kept_cycles = collector::cycles;
}

int32_t find_symbol_kept(Node ctx, uint32_t symbol, bool case_insensitive) {
    if (kept_cycles != collector::cycles) forget_kept();  // nodes may be gone or moved
    Kept& k = kept[(ctx * 0x9E3779B1u ^ symbol) % KEPT_SLOTS];
    if (k.ctx != ctx || k.symbol != symbol) k = Kept{ctx, symbol, {-2, -2}};
    int32_t& p = k.position[case_insensitive ? 1 : 0];
    if (p >= 0) return p;
    int32_t found = find_symbol(ctx, symbol, case_insensitive);
    if (found >= 0) p = found;  // a missing word may be added later
    return found;
}

int32_t find_word(Node ctx, uint32_t symbol, bool case_insensitive, int32_t* position) {
    if (borrowed_q(ctx)) {
        int32_t found = find_symbol(ctx, symbol, case_insensitive);
        if (found >= 0) {
            *position = found;
            return found;
        }
        own_words_copy(ctx);  // a word is added: to a copy of its own
    }
    return hashtable::find_ctx_word(table_of(ctx), symbol, case_insensitive, ctx, position);
}

int32_t add_word(Node ctx, const Cell* word) {
    int32_t position;
    int32_t found = find_word(ctx, word->symbol(), true, &position);
    if (found >= 0) return found;
    append_value(ctx);
    return position;
}

namespace {
// A value for a word just added to a heap context, counted as a store over
// unset! (a word of compiled code may have named the new one already).
const Cell* append_stored(Node ctx, const Cell& v) {
    note_store(Cell{TYPE_UNSET, 0, 0, 0}, v);
    Cell copy = v;
    return copy_cell(&copy, alloc_series_tail(memory::buffer(cell_of(ctx)->data2)));
}
}  // namespace

const Cell* add_value(Node ctx, const Cell* word, const Cell* value) {
    int32_t position;
    Cell v = *value;
    if (find_word(ctx, word->symbol(), true, &position) >= 0) return nullptr;
    if (on_stack_q(ctx)) return nullptr;
    return append_stored(ctx, v);
}

void put(Node ctx, const Cell* word, const Cell* value) {
    Cell v = *value;
    int32_t position;
    int32_t found = find_word(ctx, word->symbol(), true, &position);
    if (found >= 0) {
        if (value_at(ctx, static_cast<uint32_t>(found))) store(ctx, static_cast<uint32_t>(found), v);
        return;
    }
    if (!on_stack_q(ctx)) append_stored(ctx, v);
}

bool collect_set_words(Node ctx, const Cell* block) {
    Cell* first;
    uint32_t n = cells_of(block, &first);
    uint32_t before = word_count(ctx);
    for (uint32_t i = 0; i < n; ++i) {
        cells_of(block, &first);
        Cell w = first[i];
        if (w.type() == TYPE_SET_WORD) add_word(ctx, &w);
    }
    return word_count(ctx) > before;
}

Cell* add_global(uint32_t symbol, bool case_insensitive, bool respell) {
    int32_t position;
    int32_t found = find_word(global, symbol, case_insensitive, &position);
    if (found >= 0) {
        Cell* w = word_at(global, static_cast<uint32_t>(found));
        if (case_insensitive && respell && w->symbol() != symbol) {
            Cell copy = *w;
            copy.data2 = symbol;
            return copy_cell(&copy, alloc_tail(&memory::root_block));
        }
        return w;
    }
    // Case variants of a global word share the slot of the first spelling.
    if (symbol::alias_of(symbol) > 0) {
        int32_t shared = find_symbol(global, symbol, true);
        if (shared >= 0) word_at(global, static_cast<uint32_t>(position))->data3 = static_cast<uint32_t>(shared);
    }
    append_value(global);
    return word_at(global, static_cast<uint32_t>(position));
}

Cell* word_of_symbol(Node ctx, uint32_t symbol) {
    int32_t i = find_symbol(ctx, symbol, false);
    if (i >= 0) own_words(ctx);  // the word answered is the words list's own
    if (i >= 0) return word_at(ctx, static_cast<uint32_t>(i));
    return add_global(symbol, false, false);
}

// ---- Reading and writing values -----------------------------------------------------------

const Cell* get_in(const Cell* word, Node ctx) {
    if (ctx == 0) fire(err::NOT_DEFINED, word);
    int32_t index = word->index();
    if (index < 0) {
        if (symbol::resolve(word->symbol()) == symbol::resolve(words::sym::self) && word->ctx())
            return self_of(word->ctx());
        fire(err::NO_VALUE, word);
    }
    if (cell_of(ctx)->data2 == 0) fire(err::NOT_IN_CONTEXT, word);
    if (!on_stack_q(ctx) && static_cast<uint32_t>(index) >= memory::buffer(cell_of(ctx)->data2)->count())
        fire(err::NO_VALUE, word);
    return value_at(ctx, static_cast<uint32_t>(index));
}


const Cell* set_in(Cell* word, const Cell* value, Node ctx, bool notify) {
    if (ctx == 0) fire(err::NOT_DEFINED, word);
    Cell v = *value;
    if (word->index() < 0) {
        int32_t index = find_symbol(ctx, word->symbol(), false);
        if (index < 0) {
            Cell w = *word;
            index = add_word(ctx, &w);
        }
        word->data3 = static_cast<uint32_t>(index);
    }
    uint32_t index = static_cast<uint32_t>(word->index());
    if (cell_of(ctx)->data2 == 0) fire(err::NOT_DEFINED, word);
    if ((cell_of(ctx)->header & (FLAG_CTX_KIND_MASK | FLAG_CTX_ON_STACK)) == KIND_OBJECT << KIND_SHIFT) {
        // (a field written once stays marked: its word is only read again)
        if (!(word_at(ctx, index)->header & FLAG_FIELD_WRITTEN)) {
            own_words(ctx);  // the mark changes the words
            word_at(ctx, index)->header |= FLAG_FIELD_WRITTEN;
        }
        const Cell* c = cell_of(ctx);
        if (notify && c[1].data3 != 0 && fire_on_change_hook) {
            Cell owner = c[1];
            Cell* saved = stack::top;
            Cell* old = stack::push(value_at(ctx, index));
            store(ctx, index, v);
            Cell w = *word;
            fire_on_change_hook(&owner, &w, old, &v);
            stack::top = saved;
            return value_at(ctx, index);
        }
    }
    store(ctx, index, v);
    return value_at(ctx, index);
}

const Cell* set(Cell* word, const Cell* value) { return set_in(word, value, word->ctx(), true); }

void copy_values(Node ctx, uint32_t from, const Cell* cells, uint32_t n) {
    if (n == 0) return;
    std::memmove(value_cell_(ctx, from), cells, n * sizeof(Cell));
    values_written(ctx);  // what the cells held and hold is not looked at
}

// ---- Binding ---------------------------------------------------------------------------------

namespace {
// Binds the word to the context at index i (-1: `self`).
void bind_at(Cell* word, Node ctx, int32_t i) {
    word->data1 = ctx;
    word->data3 = static_cast<uint32_t>(i);
}
}  // namespace

int32_t bind_word(Node ctx, Cell* word) {
    int32_t i = find_symbol(ctx, word->symbol(), true);
    if (i >= 0) bind_at(word, ctx, i);
    return i;
}

namespace {

// Calls visit on each cell of the block from its index that is not a block,
// paren, path or hash!, and goes into those (a block met again on the way
// down is not entered again).
template <typename Visit>
void visit_deep(const Cell* block, const Visit& visit) {
    Node node = block->node();
    if (cycles::find_q(node)) return;
    cycles::push(node);
    memory::cells_changed(memory::buffer(node));
    Cell* first;
    uint32_t n = cells_of(block, &first);
    for (uint32_t i = 0; i < n; ++i) {
        Cell* c = first + i;
        switch (c->type()) {
            case TYPE_BLOCK:
            case TYPE_PAREN:
            case TYPE_PATH:
            case TYPE_LIT_PATH:
            case TYPE_SET_PATH:
            case TYPE_GET_PATH:
            case TYPE_HASH: visit_deep(c, visit); break;
            default: visit(c); break;
        }
    }
    cycles::pop();
}

}  // namespace

Binder::Binder(Node ctx, bool self)
    : ctx_(ctx), self_(self), self_symbol_(symbol::resolve(words::sym::self)) {
    uint32_t n = word_count(ctx);
    if (n > SMALL) return;
    small_ = static_cast<int32_t>(n);
    const Cell* words = word_at(ctx, 0);
    for (uint32_t i = 0; i < n; ++i) canonical_[i] = symbol::resolve(words[i].symbol());
}

void Binder::find(Answer& a, uint32_t symbol) {
    uint32_t canonical = symbol::resolve(symbol);
    int32_t index = -1;
    if (small_ >= 0) {
        for (int32_t i = 0; i < small_; ++i)
            if (canonical_[i] == canonical) {
                index = i;
                break;
            }
    } else {
        index = find_symbol(ctx_, symbol, true);
    }
    a = Answer{symbol + 1, index, canonical == self_symbol_};
}

Cell* bind(Cell* block, Node ctx, bool self) {
    Binder binder(ctx, self);
    visit_deep(block, [&](Cell* c) { binder.cell(c); });
    return block;
}

Node of_arguments(const Cell* v) {
    uint32_t source = native::source_type(v);
    if (v->type() == TYPE_OP && (source == TYPE_FUNCTION || source == TYPE_ROUTINE)) return v->data1;
    if (source != TYPE_NATIVE && source != TYPE_ACTION) return 0;
    Node more = v->data3;
    Node ctx = memory::alloc_cells(2);
    SeriesBuffer* s = memory::buffer(ctx);
    auto* cells = reinterpret_cast<Cell*>(s->offset_addr());
    cells[0] = reinterpret_cast<Cell*>(memory::buffer(more)->offset_addr())[native::MORE_CONTEXT];
    cells[1] = *v;
    s->tail = s->offset + 2 * static_cast<uint32_t>(sizeof(Cell));
    return ctx;
}

namespace {

// The library's context: the global context's words and values as they are
// now.
void copy_global() {
    uint32_t n = memory::buffer(values_of(global))->count();
    // Its own word table, sized for these words (a copy of the global one
    // would copy all its room for growth too), words in the same order.
    Node lib = create(n, false, false, 0, KIND_GLOBAL);
    for (uint32_t i = 0; i < n; ++i) {
        Cell w = *word_at(global, i);
        int32_t position;
        if (find_word(lib, w.symbol(), false, &position) >= 0 || position != static_cast<int32_t>(i)) break;
        word_at(lib, i)->data3 = w.data3;  // case variants share a value
    }
    set_values_length(lib, n);
    copy_values(lib, 0, value_at(global, 0), n);
    *self_of(lib) = *self_of(global);
    library = lib;
}

// The library's code looks up the global words it uses (append, mold, try,
// system, ...) as it runs; a user who sets one of them must not break the
// library or the console. So, as compiled code would, the library keeps
// using the values it was built with: the global context is copied into
// the library context, and every word! and get-word! of the library's code
// that is bound to the global context is bound to the copy instead. The
// code is what the global values reach: function bodies, the type blocks of
// function specs, and the blocks held by words, objects, hash! and map!
// values (an object is shared, only the word naming it is not). Left
// global: a word whose value is still unset (for user code to define), and
// a word that the library's code assigns with a set-word, which user code
// must see (its copy is unset). Words made later from data (load, to word!)
// are global as usual.
class LibraryBinder {
public:
    explicit LibraryBinder(uint32_t count) : assigned_(count, false) {
        words_.reserve(4 * count);
        library_values_ = value_at(library, 0);
        seen_.assign((size_t{memory::chunk_count} * memory::NODE_STRIDE + 63) / 64, 0);
        first_visit(global);
    }

    // How a value was met: in a block (code), or held by a word, a field, a
    // hash! or a map! (data: a word there is left as it is).
    enum Met { CODE, DATA };

    // A value held by a word or met among cells (a word of code is cells()'
    // to bind; one held as data is left alone).
    void value(const Cell* c) {
        switch (c->type()) {
            case TYPE_BLOCK:
            case TYPE_PAREN:
            case TYPE_PATH:
            case TYPE_LIT_PATH:
            case TYPE_SET_PATH:
            case TYPE_GET_PATH: cells(c->node(), CODE, false); break;
            case TYPE_HASH:
            case TYPE_MAP: cells(c->node(), DATA, false); break;
            case TYPE_OBJECT:
            case TYPE_ERROR:
            case TYPE_PORT: {
                Node ctx = c->ctx();
                if (ctx && !on_stack_q(ctx) && first_visit(ctx)) cells(values_of(ctx), DATA, false);
                break;
            }
            case TYPE_NATIVE:
            case TYPE_ACTION:
            case TYPE_FUNCTION:
            case TYPE_ROUTINE:
            case TYPE_OP: {
                cells(c->data2, CODE, true);
                uint32_t source = native::source_type(c);
                if (source == TYPE_FUNCTION || source == TYPE_ROUTINE)
                    value(function::more(c, function::MORE_BODY));
                break;
            }
            default: break;
        }
    }

    // The words of assigned values go back to the global context, and
    // those values are unset in the library's.
    void finish() {
        bool any = false;
        for (uint32_t i = 0; i < assigned_.size(); ++i)
            if (assigned_[i]) {
                store(library, i, Cell{TYPE_UNSET, 0, 0, 0});
                any = true;
            }
        if (any)
            for (Cell* w : words_)
                if (assigned_[static_cast<uint32_t>(w->index())]) w->data1 = global;
    }

private:
    // The cells of a series, each met as said; of a spec, only its nested
    // blocks (the argument words are names, not code). A series is walked
    // once.
    void cells(Node node, Met met, bool spec) {
        if (!node || !first_visit(node)) return;
        SeriesBuffer* s = memory::buffer(node);
        if (met == CODE) memory::cells_changed(s);  // its words may be bound to the library below
        auto* first = reinterpret_cast<Cell*>(s->offset_addr());
        for (uint32_t i = 0, n = s->count(); i < n; ++i) {
            Cell* c = first + i;
            if (spec && c->type() != TYPE_BLOCK) continue;
            // Words, the most of code, and values holding nothing, seen here.
            switch (c->type()) {
                case TYPE_WORD:
                case TYPE_GET_WORD:
                    if (met == CODE) word(c);
                    break;
                case TYPE_SET_WORD:
                    if (met == CODE) set_word(c);
                    break;
                case TYPE_BLOCK:
                case TYPE_PAREN:
                case TYPE_PATH:
                case TYPE_LIT_PATH:
                case TYPE_SET_PATH:
                case TYPE_GET_PATH:
                case TYPE_HASH:
                case TYPE_MAP:
                case TYPE_OBJECT:
                case TYPE_ERROR:
                case TYPE_PORT:
                case TYPE_NATIVE:
                case TYPE_ACTION:
                case TYPE_FUNCTION:
                case TYPE_ROUTINE:
                case TYPE_OP: value(c); break;
                default: break;
            }
        }
    }

    // A word of code: bound to the library at once when its value there is
    // set; finish() takes back those that turn out to be assigned.
    [[gnu::always_inline]] void word(Cell* c) {
        if (c->ctx() != global_) return;
        if (c->index() >= 0 && static_cast<uint32_t>(c->index()) < assigned_.size() &&
            library_values_[c->index()].type() != TYPE_UNSET) {
            c->data1 = library;
            words_.push_back(c);
        }
    }

    // A set-word of code: its word is assigned by the library.
    [[gnu::always_inline]] void set_word(const Cell* c) {
        if (c->ctx() == global_ && c->index() >= 0 && static_cast<uint32_t>(c->index()) < assigned_.size())
            assigned_[static_cast<uint32_t>(c->index())] = true;
    }

    // Whether the node (a series or a context) is met for the first time: a
    // bit per handle of the node frames (nothing is allocated meanwhile, so
    // every node met lies in a frame counted at the start).
    bool first_visit(Node node) {
        uint32_t i = node - SEEN_BASE;
        if ((i >> 6) >= seen_.size()) seen_.resize((i >> 6) + 1, 0);  // not expected: stays exact
        uint64_t bit = uint64_t{1} << (i & 63);
        uint64_t& w = seen_[i >> 6];
        if (w & bit) return false;
        w |= bit;
        return true;
    }

    static constexpr uint32_t SEEN_BASE = memory::HANDLE_BIAS_CHUNKS * memory::NODE_STRIDE;
    std::vector<uint64_t> seen_;     // series and contexts walked, a bit per handle above SEEN_BASE
    const Node global_ = global;
    const Cell* library_values_;     // (nothing moves meanwhile)
    std::vector<Cell*> words_;       // words bound to the library (nothing moves meanwhile)
    std::vector<bool> assigned_;     // by global index: set by a set-word
};

}  // namespace

void make_library() {
    copy_global();
    // Nothing below allocates: the cells met stay where they are.
    Node values = values_of(library);
    uint32_t n = memory::buffer(values)->count();
    LibraryBinder binder(n);
    for (uint32_t i = 0; i < n; ++i) binder.value(value_at(library, i));
    binder.finish();
}


bool bind_library_word(Cell* word) {
    if (!library || word->ctx() != global || (word->type() != TYPE_WORD && word->type() != TYPE_GET_WORD))
        return false;
    int32_t index = word->index();
    Node values = cell_of(library)->data2;
    if (index < 0 || static_cast<uint32_t>(index) >= memory::buffer(values)->count()) return false;
    if (value_at(library, static_cast<uint32_t>(index))->type() == TYPE_UNSET) return false;
    word->data1 = library;
    return true;
}

Cell* bind_library(Cell* block) {
    if (library) visit_deep(block, [](Cell* c) { bind_library_word(c); });
    return block;
}

}  // namespace context

// ---- Registration --------------------------------------------------------------

template <>
void datatype::init_type<TYPE_CONTEXT>() {
    register_type<TYPE_CONTEXT,
                  "--------- --------------- --------------------------- -----------">();
}
