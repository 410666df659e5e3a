// The cycle stack for walks over nested values.
#include "model/cycles.h"

#include "model/errors.h"
#include "model/text_storage.h"

namespace cycles {

namespace {
Node entries[SIZE];
// Whether entry i begins a pair recorded by push_pair.
bool pair_starts[SIZE];
uint32_t top = 0;
}  // namespace

void push(Node node) {
    // Clears the pair flag left in this slot by an earlier push_pair, so pair_q cannot match a
    // stale pair from a walk that has already popped.
    pair_starts[top] = false;
    entries[top++] = node;
    // The stack is emptied before the error is raised, so the raised error leaves no entries
    // behind.
    if (top == SIZE) {
        reset();
        fire(err::TOO_DEEP);
    }
}

void enter(Node node) {
    // The node is checked before it is pushed, so a node already on the stack raises no-cycle
    // instead of being recorded twice.
    if (find_q(node)) {
        reset();
        fire(err::NO_CYCLE);
    }
    push(node);
}

void pop() {
    if (top > 0) --top;
}

// Clamps at empty: with top 3, pop_n(5) leaves 0.
void pop_n(uint32_t n) { top = n > top ? 0 : top - n; }

// An n of SIZE or more empties the stack; for example, restore(1000) leaves 0.
void restore(uint32_t n) { top = n < SIZE ? n : 0; }

void reset() { top = 0; }

bool find_q(Node node) {
    for (uint32_t i = 0; i < top; ++i)
        if (entries[i] == node) return true;
    return false;
}

void push_pair(Node first, Node second) {
    push(first);
    pair_starts[top - 1] = true;
    push(second);
}

bool pair_q(Node first, Node second) {
    // Writing the bound as i + 1 < top keeps the unsigned arithmetic from wrapping when the stack
    // is empty.
    for (uint32_t i = 0; i + 1 < top; ++i)
        if (pair_starts[i] && entries[i] == first && entries[i + 1] == second) return true;
    return false;
}

uint32_t size() { return top; }
// An index at or past top answers node 0.
Node at(uint32_t i) { return i < top ? entries[i] : 0; }

Node node_of(const Cell* value) {
    switch (value->type()) {
        case TYPE_OBJECT:
        case TYPE_ERROR:
        case TYPE_PORT: return value->data1;
        default: return value->data2;
    }
}

bool detect_q(Cell* value, Cell* buffer, int32_t* limit, bool mold) {
    if (!find_q(node_of(value))) return false;
    const char* text = "...";
    if (mold) {
        switch (value->type()) {
            case TYPE_BLOCK:
            case TYPE_HASH: text = "[...]"; break;
            case TYPE_PAREN: text = "(...)"; break;
            case TYPE_MAP: text = "#[...]"; break;
            case TYPE_OBJECT: text = "make object! [...]"; break;
            default: break;
        }
    }
    string::concatenate_literal(buffer, text);
    *limit -= static_cast<int32_t>(std::strlen(text));
    return true;
}

}  // namespace cycles
