// External resources: the kind table, the slot table with its free and used
// lists, and the sweep the collector runs after marking.
#include "runtime/externals.h"

#include "runtime/sys.h"

namespace externals {

namespace {

// Kind number n lives at kinds[n - 1]: numbers start at 1, so a slot kind of 0, or of a number
// above kind_count, finds no kind and nothing is released for it.
Kind* kinds = nullptr;
uint32_t kind_count = 0;
uint32_t kind_capacity = 0;
// Every slot is on exactly one of two lists linked through its next field: the free list from
// free_head or the used list from used_head.
Slot* slots = nullptr;
uint32_t slot_capacity = 0;
int32_t free_head = -1;
int32_t used_head = -1;
uint64_t epoch = 0;  // tracked heap epoch the tables belong to
uint64_t held = 0;   // bytes of the slots in use
// Reset to 0 by each sweep; collection_due compares it, plus the bytes about to be stored, with
// the allowance.
uint64_t grown = 0;  // bytes stored since the last sweep
uint64_t allowance = PRESSURE_FLOOR;

// Slots first .. end-1 become free, linked in order; the last links to -1.
void link_free(uint32_t first, uint32_t end) {
    // Each slot gets the index of the slot after it, so the range becomes one chain in index order
    // that callers splice onto an existing list.
    for (uint32_t i = first; i < end; i++) {
        slots[i].flags = SLOT_FREE;
        slots[i].object = 0;
        slots[i].bytes = 0;
        slots[i].next = i + 1 < end ? static_cast<int32_t>(i + 1) : -1;
    }
}

bool valid(int32_t slot) { return slot >= 0 && static_cast<uint32_t>(slot) < slot_capacity; }

// The tables live in the tracked heap, which sys::free_all may have emptied.
bool ready() { return slots && epoch == sys::record.heap_epoch; }

// Pushes the slot onto the front of the free list and drops its bytes from held; the caller must
// already have unlinked it from the used list.
void make_free(int32_t s) {
    held -= slots[s].bytes;
    slots[s].bytes = 0;
    slots[s].flags = SLOT_FREE;
    slots[s].object = 0;
    slots[s].next = free_head;
    free_head = s;
}

}  // namespace

void init() {
    kinds = static_cast<Kind*>(sys::allocate_zeroed(KIND_CAPACITY * sizeof(Kind)));
    kind_count = 0;
    kind_capacity = KIND_CAPACITY;
    // The slot memory is not zeroed, because link_free writes every field of every slot.
    slots = static_cast<Slot*>(sys::allocate(SLOT_CAPACITY * sizeof(Slot)));
    slot_capacity = SLOT_CAPACITY;
    link_free(0, slot_capacity);
    free_head = 0;
    used_head = -1;
    epoch = sys::record.heap_epoch;
    held = grown = 0;
    allowance = PRESSURE_FLOOR;
}

// Answers the count after the increment, so the first kind registered is 1, the second 2, and so
// on.
uint32_t register_kind(const char* name, Release release, Alive alive) {
    if (!ready()) init();
    // The table grows rather than writing past its room.
    if (kind_count == kind_capacity) {
        kind_capacity *= 2;
        kinds = static_cast<Kind*>(sys::resize(kinds, kind_capacity * sizeof(Kind)));
    }
    kinds[kind_count] = Kind{name, release, alive};
    return ++kind_count;
}

int32_t store(uintptr_t object, uint32_t kind, uint64_t bytes) {
    if (!ready()) init();
    int32_t s = free_head;
    // The table grows as soon as the slot being taken is the last free one, so free_head never
    // becomes -1; e.g. at capacity 1000, taking slot 999 doubles the table to 2000, links slots
    // 1000 to 1999 and points 999's next at 1000 before that next becomes the new head.
    if (slots[s].next == -1) {
        uint32_t old = slot_capacity;
        slot_capacity *= 2;
        slots = static_cast<Slot*>(sys::resize(slots, slot_capacity * sizeof(Slot)));
        link_free(old, slot_capacity);
        slots[s].next = static_cast<int32_t>(old);
    }
    free_head = slots[s].next;
    // Only the low 8 bits of the kind are kept, which also leaves the free and mark bits clear.
    slots[s].flags = kind & SLOT_KIND_MASK;
    slots[s].object = object;
    slots[s].bytes = bytes;
    held += bytes;
    grown += bytes;
    slots[s].next = used_head;
    used_head = s;
    return s;
}

// Calls the release function only: the slot stays in use, so remove or sweep must still free it.
void release(int32_t slot) {
    if (!ready() || !valid(slot) || (slots[slot].flags & SLOT_FREE)) return;
    uint32_t kind = slots[slot].flags & SLOT_KIND_MASK;
    if (kind >= 1 && kind <= kind_count && kinds[kind - 1].release) kinds[kind - 1].release(slots[slot].object);
}

void remove(int32_t slot, bool release_object) {
    if (!ready() || !valid(slot) || (slots[slot].flags & SLOT_FREE)) return;
    if (release_object) release(slot);
    // Unlinking walks the used list from its head to find the predecessor, so removal costs time
    // in proportion to the slots in use.
    if (used_head == slot) {
        used_head = slots[slot].next;
    } else {
        int32_t p = used_head;
        while (p != -1 && slots[p].next != slot) p = slots[p].next;
        if (p != -1) slots[p].next = slots[slot].next;
    }
    make_free(slot);
}

bool mark(int32_t slot, uintptr_t object) {
    if (!ready() || !valid(slot) || (slots[slot].flags & SLOT_FREE)) return false;
    // The new object is stored before the mark is tested, so a second mark of the slot in the same
    // cycle still replaces it.
    if (object) slots[slot].object = object;
    if (slots[slot].flags & SLOT_MARK) return false;
    slots[slot].flags |= SLOT_MARK;
    return true;
}

void sweep() {
    if (!ready()) return;
    // The last slot kept so far: an unkept slot is unlinked by pointing this slot's next (or
    // used_head while none is kept) past it.
    int32_t kept = -1;
    for (int32_t s = used_head; s != -1;) {
        int32_t next = slots[s].next;
        const Kind* k = kind_at(slots[s].flags & SLOT_KIND_MASK);
        if ((slots[s].flags & SLOT_MARK) || (k && k->alive && k->alive(slots[s].object))) {
            // The mark is cleared, so every slot starts the next cycle unmarked.
            slots[s].flags &= ~SLOT_MARK;
            kept = s;
        } else {
            release(s);
            (kept == -1 ? used_head : slots[kept].next) = next;
            make_free(s);
        }
        s = next;
    }
    grown = 0;
    // The next collection falls due once as many bytes as survived have been stored again, but
    // never below the floor; e.g. 40 MiB surviving means 40 MiB more must be stored, while 2 MiB
    // surviving still waits for 16 MiB.
    allowance = held > PRESSURE_FLOOR ? held : PRESSURE_FLOOR;
}

// make_free puts each slot back on the free list and lowers held, so held ends at 0 and the used
// list is emptied.
void release_all() {
    if (!ready()) return;
    for (int32_t s = used_head; s != -1;) {
        int32_t next = slots[s].next;
        release(s);
        make_free(s);
        s = next;
    }
    used_head = -1;
}

uint64_t bytes() { return ready() ? held : 0; }

bool collection_due(uint64_t more) { return ready() && grown + more > allowance; }

uint32_t capacity() { return ready() ? slot_capacity : 0; }

// Counts by walking the used list, so it takes time in proportion to the slots in use.
uint32_t used_count() {
    uint32_t n = 0;
    if (ready())
        for (int32_t s = used_head; s != -1; s = slots[s].next) n++;
    return n;
}

const Slot* slot_at(int32_t slot) { return ready() && valid(slot) ? &slots[slot] : nullptr; }

const Kind* kind_at(uint32_t kind) { return ready() && kind >= 1 && kind <= kind_count ? &kinds[kind - 1] : nullptr; }

}  // namespace externals
