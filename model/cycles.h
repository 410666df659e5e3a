// The cycle stack: every recursive walk over nested values (form, mold,
// compare, deep copy, bind, ownership) records the series and contexts it
// is inside, so that it notices a value containing itself and stops, and so
// that the depth of such walks stays bounded.
#pragma once
#include <cstdint>

#include "runtime/cell.h"

namespace cycles {

constexpr uint32_t SIZE = 1000;

// Records the node. The push that fills the last entry empties the stack
// and raises the internal error too-deep.
void push(Node node);
// Records the series or context a walk descends into. One already on the
// stack (a value that contains itself) empties the stack and raises the
// internal error no-cycle.
void enter(Node node);
// Drops the last entry; an empty stack stays empty.
void pop();
// Drops n entries (never below empty).
void pop_n(uint32_t n);
// Sets the stack back to its first n entries after a walk that raised (and
// may have emptied it): the entries below n are the outer walks' own.
void restore(uint32_t n);
void reset();
bool find_q(Node node);

// A comparison records the two values it compares as one pair (dropped
// with pop_n(2)). It stops only when it meets the same pair again: meeting
// one side alone, as o2 = o1 does where o2/a is o1, is no cycle.
void push_pair(Node first, Node second);
bool pair_q(Node first, Node second);
// Number of entries and entry i (0 = the oldest), for the collector.
uint32_t size();
Node at(uint32_t i);

// The node a walk records for a value: the context of an object!, error! or
// port!, the series node of anything else.
Node node_of(const Cell* value);

// When the value's node is on the stack: appends the ellipsis form of the
// value to the output string, lowers the part budget `limit` by its length
// and answers true (the caller does not descend).
bool detect_q(Cell* value, Cell* buffer, int32_t* limit, bool mold);

}  // namespace cycles
