// The error catalogue (categories, ids, titles, messages) and `fire`, the
// one way a script-level error is raised.
#include "model/errors.h"

#include <cstring>

#include "model/actions.h"
#include "model/error_object.h"
#include "model/stack.h"
#include "model/symbol.h"
#include "model/text_storage.h"
#include "runtime/print.h"

namespace errors {

int32_t trace_depth = 1;

namespace {

struct IdEntry {
    ErrorId id;
    const char* word;
    const char* text;
};

// The ids runtime code raises by number are the catalogue's.
constexpr bool same(ErrorId a, ErrorId b) { return a.category == b.category && a.position == b.position; }
static_assert(same(fault::OUT_OF_RANGE, err::OUT_OF_RANGE) && same(fault::SIZE_LIMIT, err::SIZE_LIMIT) &&
              same(fault::INVALID_UTF8, err::INVALID_UTF8) && same(fault::NO_MEMORY, err::NO_MEMORY) &&
              same(fault::WRONG_MEM, err::WRONG_MEM));

constexpr IdEntry ids[] = {
#define X(cat, name, word, text) {err::name, word, text},
    ZEM_ERRORS(X)
#undef X
};

constexpr const char* category_words[] = {
#define X(n, name, word, title) word,
    ZEM_ERROR_CATEGORIES(X)
#undef X
};

constexpr const char* titles[] = {
#define X(n, name, word, title) title,
    ZEM_ERROR_CATEGORIES(X)
#undef X
};

// Categories are numbered in table order.
constexpr bool categories_in_order() {
    uint32_t n = 0;
#define X(number, name, word, title) \
    if (ERR_##name != n++) return false;
    ZEM_ERROR_CATEGORIES(X)
#undef X
    return true;
}
static_assert(categories_in_order());

// Symbols of the category and id words, made by init.
uint32_t category_symbols[CATEGORY_COUNT];
uint32_t id_symbols[sizeof ids / sizeof ids[0]];
bool initialised = false;

}  // namespace

const char* category_word(uint32_t category) {
    return category < CATEGORY_COUNT ? category_words[category] : nullptr;
}

const char* title(uint32_t category) { return category < CATEGORY_COUNT ? titles[category] : nullptr; }

uint32_t id_count(uint32_t category) {
    uint32_t n = 0;
    for (const IdEntry& e : ids) n += e.id.category == category;
    return n;
}

namespace {

// The place of each category's first id in the table (ids are grouped by
// category in category order), and one past the last id.
struct Firsts {
    uint32_t at[CATEGORY_COUNT + 1] = {};
    constexpr Firsts() {
        uint32_t n = sizeof ids / sizeof ids[0];
        for (uint32_t c = 0; c <= CATEGORY_COUNT; ++c) {
            uint32_t i = 0;
            while (i < n && ids[i].id.category < c) ++i;
            at[c] = i;
        }
    }
};
constexpr Firsts firsts;

constexpr bool grouped() {
    for (uint32_t i = 1; i < sizeof ids / sizeof ids[0]; ++i)
        if (ids[i].id.category < ids[i - 1].id.category) return false;
    return true;
}
static_assert(grouped());

}  // namespace

int32_t index_of(ErrorId id) {
    if (id.category >= CATEGORY_COUNT) return -1;
    uint32_t i = firsts.at[id.category] + id.position;
    return i < firsts.at[id.category + 1] ? static_cast<int32_t>(i) : -1;
}

const char* id_word(ErrorId id) {
    int32_t i = index_of(id);
    return i < 0 ? nullptr : ids[i].word;
}

const char* message(ErrorId id) {
    int32_t i = index_of(id);
    return i < 0 ? nullptr : ids[i].text;
}

bool find_category(uint32_t symbol, uint32_t* category) {
    uint32_t s = symbol::resolve(symbol);
    for (uint32_t c = 0; c < CATEGORY_COUNT; ++c) {
        if (symbol::resolve(category_symbols[c]) == s) {
            *category = c;
            return true;
        }
    }
    return false;
}

bool find_id(uint32_t category, uint32_t symbol, uint32_t* position) {
    uint32_t s = symbol::resolve(symbol);
    for (uint32_t i = 0; i < sizeof ids / sizeof ids[0]; ++i) {
        if (ids[i].id.category == category && symbol::resolve(id_symbols[i]) == s) {
            *position = ids[i].id.position;
            return true;
        }
    }
    return false;
}

void init() {
    for (uint32_t c = 0; c < CATEGORY_COUNT; ++c) category_symbols[c] = symbol::make(category_words[c]);
    for (uint32_t i = 0; i < sizeof ids / sizeof ids[0]; ++i) id_symbols[i] = symbol::make(ids[i].word);
    error::init_fields();
    initialised = true;
    fault::raise_hook = [](ErrorId id, const Cell* arg) { fire(id, arg); };
}

bool ready() { return initialised; }

void reset() {
    initialised = false;
    fault::raise_hook = nullptr;
}

void print(const Cell* error) {
    Cell e = *error;
    Cell* buffer = string::rs_make_at(stack::push_slot(), 64);
    actions::form(&e, buffer, nullptr, INT32_MAX);
    Cell text = *buffer;
    stack::pop(1);
    print_hooks::print_value(&text, true);
}

namespace {
ErrorHook error_hook = nullptr;
}  // namespace

void set_error_hook(ErrorHook hook) { error_hook = hook; }

}  // namespace errors

namespace {

// Set while an error! value is being built: an error raised meanwhile
// replaces the first one and travels without a value of its own.
bool building = false;

struct Building {
    bool outer = building;
    Building() { building = true; }
    ~Building() { building = outer; }
};

}  // namespace

void errors::while_readying(void (*body)(Cell* error), Cell* error) {
    Building guard;
    try {
        body(error);
    } catch (const ErrorThrown&) {
    }
}

namespace {

// fire's work up to the throw: the error made, reported to a tracer, the
// stacks cut back to the try frame that takes it; as_code set when that
// frame takes it as a code and no trace is installed.
void make_ready(ErrorThrown& e, ErrorId id, const Cell* arg1, const Cell* arg2, const Cell* arg3) {
    for (const Cell* a : {arg1, arg2, arg3}) {
        if (!a) break;
        e.args[e.arg_count++] = *a;
    }
    if (building || !errors::ready() || stack::bottom == nullptr) return;
    {
        Building guard;
        error::create(id, e.arg_count > 0 ? &e.args[0] : nullptr, e.arg_count > 1 ? &e.args[1] : nullptr,
                      e.arg_count > 2 ? &e.args[2] : nullptr, &e.value);
    }
    bool watched = errors::error_hook && errors::error_hook(&e.value);
    e.as_code = stack::ready_error(e) && !watched;
}

}  // namespace

void fire(ErrorId id, const Cell* arg1, const Cell* arg2, const Cell* arg3) {
    ErrorThrown e{id, 0, {}, Cell{TYPE_UNSET, 0, 0, 0}};
    make_ready(e, id, arg1, arg2, arg3);
    throw e;
}

Unwind raise(ErrorId id, const Cell* arg1, const Cell* arg2, const Cell* arg3) {
    ErrorThrown e{id, 0, {}, Cell{TYPE_UNSET, 0, 0, 0}};
    make_ready(e, id, arg1, arg2, arg3);
    if (!e.as_code) throw e;
    stack::set_error_in_flight(e);
    return Unwind::error;
}

void fire_int(ErrorId id, int32_t value) {
    Cell c{TYPE_INTEGER, 0, static_cast<uint32_t>(value), 0};
    fire(id, &c);
}

