// series!: the actions that every series type shares; never the type of a value.
#include "datatypes/series.h"

#include <cstring>
#include <exception>
#include <vector>

#include "datatypes/block.h"
#include "datatypes/datatype.h"
#include "datatypes/hash.h"
#include "datatypes/image.h"
#include "datatypes/string.h"
#include "datatypes/vector.h"
#include "datatypes/word.h"
#include "model/actions.h"
#include "model/errors.h"
#include "model/ownership.h"
#include "model/symbol.h"
#include "model/words.h"
#include "runtime/hashtable.h"
#include "runtime/typesets.h"
#include "runtime/unicode.h"
#include "runtime/rng.h"

namespace series {

namespace {

// Buffer flags a copy takes over from its source: the unit and the
// datatype's own bits, not the allocator's, the collector's or ownership.
constexpr uint32_t ALLOCATOR_BITS = SERIES_BIG | SERIES_FIXED | SERIES_MARK | SERIES_CENTRED |
                                    SERIES_MADE | SERIES_PINNED | SERIES_IN_USE;

// The index counts from the buffer's offset, not from the value's head, so callers add the head
// themselves.
uint8_t* addr(const Cell* v, uint32_t index) {
    SeriesBuffer* s = series_of(v);
    return s->offset_addr() + static_cast<size_t>(index) * s->unit();
}


// script invalid-refine-arg with the refinement's word and the argument.
[[noreturn]] void fire_refine(const Cell& refinement, const Cell* arg) {
    // The refinement is retyped as a plain word so the error shows it without its slash.
    Cell w = refinement;
    set_type(&w, TYPE_WORD);
    fire(err::INVALID_REFINE_ARG, &w, arg);
}

// The count a /part argument gives: an integer!, or a series of the same
// datatype on the same buffer (its index less the series' index).
int64_t part_count(const Cell* series, const Cell* part) {
    // A series part gives the difference of the two heads, which can be negative: a part at 2
    // against a series at 5 gives -3. A part of any other kind raises invalid-refine-arg.
    if (part->type() == TYPE_INTEGER) return part->int_value();
    if (part->type() == series->type() && part->node() == series->node())
        return static_cast<int64_t>(part->head()) - series->head();
    fire_refine(words::ref::part, part);
}

// The temporary holds 16 bytes, so n must be at most that; random passes the element unit here.
void swap_bytes(uint8_t* a, uint8_t* b, uint32_t n) {
    uint8_t t[16];
    std::memcpy(t, a, n);
    std::memcpy(a, b, n);
    std::memcpy(b, t, n);
}

// A new buffer of `count` elements copied from element `start` of the
// value's buffer, with the value's unit and datatype bits.
Node copy_range(const Cell* value, uint32_t start, uint32_t count) {
    SeriesBuffer* s = series_of(value);
    uint32_t unit = s->unit();
    // At least one element is allocated, so a zero count still gets a buffer.
    Node node = memory::alloc_series(count ? count : 1, unit, 0);
    SeriesBuffer* d = memory::buffer(node);
    s = series_of(value);  // the allocation may have moved it
    std::memcpy(d->offset_addr(), s->offset_addr() + static_cast<size_t>(start) * unit,
                static_cast<size_t>(count) * unit);
    d->tail = d->offset + count * unit;
    // The new buffer keeps its own allocator bits and takes every other flag of the source except
    // ownership and the compiled bit.
    d->flags = (d->flags & ALLOCATOR_BITS) | (s->flags & ~(ALLOCATOR_BITS | SERIES_OWNED | SERIES_COMPILED));
    return node;
}

// Drops `count` elements at `start` (within the buffer) closing the gap.
void cut(const Cell* value, uint32_t start, uint32_t count) {
    // Requires start + count within the length. The tail is moved down over the gap, and the hash
    // index is told with the length the buffer had before.
    SeriesBuffer* s = series_of(value);
    uint32_t unit = s->unit();
    uint32_t len = s->count();
    uint8_t* base = s->offset_addr();
    std::memmove(base + static_cast<size_t>(start) * unit, base + static_cast<size_t>(start + count) * unit,
                 static_cast<size_t>(len - start - count) * unit);
    s->tail -= count * unit;
    hash::removed(value, start, count, len);
}

}  // namespace

// ---- Shared operations ------------------------------------------------------------------

uint32_t rs_length_q(const Cell* value) {
    // An image's node is its record: its length is its pixel count.
    if (value->type() == TYPE_IMAGE) return image::pixel_count(value);
    // This is the count from the buffer's start, not from the head; callers subtract the head when
    // they need the rest.
    return series_of(value)->count();
}

bool rs_tail_q(const Cell* value) { return value->head() >= rs_length_q(value); }

// The head moves only when the new position is within 0..length. The answer is true at or past the
// tail: with head 4, length 4 and n 1, position 5 is not stored and the answer is true.
bool rs_skip(Cell* value, int32_t n) {
    int64_t pos = static_cast<int64_t>(value->head()) + n;
    int64_t len = rs_length_q(value);
    if (pos >= 0 && pos <= len) value->data1 = static_cast<uint32_t>(pos);
    return pos >= len;
}

// A head past the tail is pulled back to the tail and the length is 0. Otherwise from_head answers
// the whole count, else the count from the head.
uint32_t get_length(Cell* value, bool from_head) {
    uint32_t len = rs_length_q(value);
    if (value->head() > len) {
        value->data1 = len;
        return 0;
    }
    return from_head ? len : len - value->head();
}

// Used before most actions so that a head left past the tail by a shrink is pulled back to the
// tail.
uint32_t clamp(Cell* value) {
    uint32_t len = rs_length_q(value);
    if (value->head() > len) value->data1 = len;
    return value->head();
}

// Index 1 is the element at the head and 0 always gives none. Negative indexes count back from the
// head: with head 3, -1 gives element 2 and 2 gives element 4. Any position outside the buffer
// gives none.
Cell* pick_into(const Cell* value, int32_t n, Cell* out) {
    uint32_t len = rs_length_q(value);
    int64_t h = value->head() < len ? value->head() : len;
    int64_t target = h + (n > 0 ? n - 1 : n);
    if (n == 0 || target < 0 || target >= len) {
        *out = none_cell();
        return out;
    }
    uint32_t i = static_cast<uint32_t>(target);
    uint32_t type = value->type();
    SeriesBuffer* s = series_of(value);
    // The element's form follows the datatype: blocks yield the stored cell, binary an integer!,
    // vector a value of its element type in data3, image a tuple!, and strings a char! read at
    // their unit.
    if (in(CELL_SERIES, type)) {
        *out = *reinterpret_cast<const Cell*>(addr(value, i));
    } else if (type == TYPE_BINARY) {
        *out = int_cell(*addr(value, i));
    } else if (type == TYPE_VECTOR) {
        *out = vector::get_value(addr(value, i), s->unit(), value->data3);
    } else if (type == TYPE_IMAGE) {
        image::pixel_tuple(value, i, out);
    } else {
        Cell c{TYPE_CHAR, 0, unicode::get_char(s->offset_addr(), s->unit(), i), 0};
        *out = c;
    }
    return out;
}

void store(Cell* value, uint32_t index, const Cell* item) {
    uint32_t type = value->type();
    // Cell series take any value; the other types below check the item first.
    if (in(CELL_SERIES, type)) {
        Cell v = *item;
        *reinterpret_cast<Cell*>(addr(value, index)) = v;
        return;
    }
    SeriesBuffer* s = series_of(value);
    switch (type) {
        case TYPE_BINARY: {
            int32_t n = item->int_value();
            // A binary byte must be an integer! or char! from 0 to 255; anything else raises
            // invalid-arg.
            if ((item->type() != TYPE_INTEGER && item->type() != TYPE_CHAR) || n < 0 || n > 255)
                fire(err::INVALID_ARG, item);
            *addr(value, index) = static_cast<uint8_t>(n);
            return;
        }
        case TYPE_VECTOR:
            // A vector takes only items of exactly its element type, kept in data3.
            if (item->type() != value->data3) fire(err::INVALID_ARG, item);
            vector::set_value(addr(value, index), item, s->unit());
            return;
        case TYPE_IMAGE: fire(err::NOT_DONE);
        default:
            if (item->type() != TYPE_CHAR) fire(err::INVALID_ARG, item);
            string::poke_char(s, addr(value, index), item->data2);
            return;
    }
}

// ---- Cursor actions -------------------------------------------------------------------------

Cell* at(Cell* series, Cell* index) {
    // Uses pick's counting from the clamped head, then holds the result within 0..length: with
    // head 2, at 3 moves to 4, and at -5 moves to 0.
    if (index->type() != TYPE_INTEGER) fire(err::INVALID_ARG, index);
    int64_t offset = index->int_value();
    int64_t h = clamp(series);
    int64_t len = rs_length_q(series);
    int64_t n = offset >= 1 ? h + offset - 1 : h + offset;
    series->data1 = static_cast<uint32_t>(n < 0 ? 0 : n > len ? len : n);
    return series;
}

Cell* skip(Cell* series, Cell* offset) {
    if (offset->type() != TYPE_INTEGER) fire(err::INVALID_ARG, offset);
    int64_t len = rs_length_q(series);
    // Unlike rs_skip, an offset past either end stops at that end instead of leaving the head
    // where it was.
    int64_t n = static_cast<int64_t>(clamp(series)) + offset->int_value();
    series->data1 = static_cast<uint32_t>(n < 0 ? 0 : n > len ? len : n);
    return series;
}

Cell* back(Cell* series) {
    if (clamp(series) > 0) series->data1 -= 1;
    return series;
}

// Because rs_skip refuses positions past the length, next at the tail stays at the tail.
Cell* next(Cell* series) {
    clamp(series);
    rs_skip(series, 1);
    return series;
}

Cell* head(Cell* series) {
    series->data1 = 0;
    return series;
}

Cell* tail(Cell* series) {
    series->data1 = rs_length_q(series);
    return series;
}

// These queries overwrite the series cell itself with their answer.
Cell* head_q(Cell* series) {
    *series = logic_cell(series->head() == 0);
    return series;
}

Cell* tail_q(Cell* series) {
    *series = logic_cell(rs_tail_q(series));
    return series;
}

Cell* index_q(Cell* series) {
    *series = int_cell(static_cast<int32_t>(series->head() + 1));
    return series;
}

int32_t length_q(Cell* series) { return static_cast<int32_t>(get_length(series, false)); }

// ---- Reading and writing elements -------------------------------------------------------------

Cell* pick(Cell* series, int32_t index, Cell*) {
    // The series is copied first because the answer is written into the same cell.
    Cell value = *series;
    return pick_into(&value, index, series);
}

Cell* poke(Cell* series, int32_t index, Cell* value, Cell*) {
    int64_t len = rs_length_q(series);
    int64_t h = clamp(series);
    int64_t target = h + (index > 0 ? index - 1 : index);
    // Positions are counted as pick counts them, but a position outside the buffer raises
    // out-of-range with the index instead of answering none.
    if (index == 0 || target < 0 || target >= len) fire_int(err::OUT_OF_RANGE, index);
    Cell t = *series;
    // The owner is told before the change and after it, with the hash index brought up to date in
    // between, so lookups see the new element.
    bool notify = ownership::before(&t, words::poke, value, static_cast<int32_t>(target), 1);
    store(series, static_cast<uint32_t>(target), value);
    hash::reindex(series, static_cast<uint32_t>(target), 1);
    ownership::after(notify, &t, words::poked, value, static_cast<int32_t>(target), 1);
    return value;
}

Cell* clear(Cell* series) {
    uint32_t h = clamp(series);
    uint32_t len = series_of(series)->count();
    // A series at or past its tail has nothing to clear, and its owner is not told.
    if (h >= len) return series;
    Cell t = *series;
    auto part = static_cast<int32_t>(len - h);
    bool notify = ownership::before(&t, words::clear, nullptr, static_cast<int32_t>(h), part);
    SeriesBuffer* s = series_of(series);
    // The count is read again after the owner has been told, and only a buffer still longer than
    // the head is cut back.
    if (h < s->count()) {
        hash::forget(series, h, s->count() - h);
        s->tail = s->offset + h * s->unit();
    }
    ownership::after(notify, &t, words::cleared, nullptr, static_cast<int32_t>(h), part);
    return series;
}

Cell* remove(Cell* series, Cell* part, Cell* key) {
    int64_t count = 1;
    if (part) {
        count = part_count(series, part);
        // A part that counts zero or backwards removes nothing.
        if (count < 1) return series;
    }
    uint32_t h = clamp(series);
    // With a key, only any-block types are searched. The removal moves to where the key was found,
    // and the count grows by one so the key and the value after it both go. A key that is not
    // found answers none.
    if (key) {
        if (!in(ANY_BLOCK, series->type())) fire(err::NOT_DONE);
        int32_t found = block::find_one(series, key, true);
        if (found < 0) {
            *series = none_cell();
            return series;
        }
        h = static_cast<uint32_t>(found);
        series->data1 = h;
        count += 1;
    }
    uint32_t len = rs_length_q(series);
    if (h >= len) return series;
    Cell t = *series;
    auto removed = static_cast<int32_t>(h + count >= len ? len - h : count);
    bool notify = ownership::before(&t, words::remove, nullptr, static_cast<int32_t>(h), removed);
    // A removal that reaches the tail only moves the tail back; otherwise cut closes the gap.
    if (h + count >= len) {
        hash::forget(series, h, len - h);
        SeriesBuffer* s = series_of(series);
        s->tail = s->offset + h * s->unit();
    } else {
        cut(series, h, static_cast<uint32_t>(count));
    }
    ownership::after(notify, &t, words::removed, nullptr, static_cast<int32_t>(h), removed);
    return series;
}

Cell* reverse(Cell* series, Cell* part, Cell* skip) {
    uint32_t h = clamp(series);
    uint32_t len = rs_length_q(series);
    if (h >= len) return series;
    int64_t count = len - h;
    // A part limits the count but never extends it past the tail.
    if (part) {
        int64_t c = part_count(series, part);
        if (c < 1) return series;
        if (c < count) count = c;
    }
    uint32_t size = 1;
    if (skip) {
        if (skip->type() != TYPE_INTEGER) fire_refine(words::ref::skip, skip);
        int32_t sz = skip->int_value();
        // A skip size equal to the count makes one record, so nothing changes.
        if (sz == count) return series;
        if (sz < 1) fire_int(err::OUT_OF_RANGE, sz);
        // The size must divide the count: count 6 with skip 2 makes 3 records, while skip 4 raises
        // invalid-refine-arg.
        if (count < sz || count % sz != 0) fire_refine(words::ref::skip, skip);
        size = static_cast<uint32_t>(sz);
    }
    Cell t = *series;
    bool notify = ownership::before(&t, words::reverse, nullptr, static_cast<int32_t>(h), static_cast<int32_t>(count));
    uint32_t unit = series_of(series)->unit();
    uint32_t records = static_cast<uint32_t>(count) / size;
    size_t width = static_cast<size_t>(size) * unit;
    std::vector<uint8_t> tmp(width);
    uint8_t* base = addr(series, h);
    // Records are swapped pairwise from both ends: with 3 records, 0 and 2 trade places and record
    // 1 stays.
    for (uint32_t i = 0, j = records - 1; i < j; ++i, --j) {
        uint8_t* a = base + i * width;
        uint8_t* b = base + j * width;
        std::memcpy(tmp.data(), a, width);
        std::memcpy(a, b, width);
        std::memcpy(b, tmp.data(), width);
    }
    // The hash index is rebuilt whole, since every position in the reversed range may have
    // changed.
    hash::rebuild(series);
    ownership::after(notify, &t, words::reversed, nullptr, static_cast<int32_t>(h), static_cast<int32_t>(count));
    return series;
}

// ---- Copying and taking ------------------------------------------------------------------------

Cell* copy(Cell* value, Cell* result, Cell* part, bool, Cell*) {
    Cell src = *value;
    int64_t len = rs_length_q(&src);
    int64_t h = src.head() < len ? src.head() : len;
    int64_t start = h;
    int64_t count = len - h;
    if (part) {
        // A pair part gives one-based positions from the head, and negative positions count back
        // from it. With head 0 and 2x5, the copy starts at 1 and takes 3 elements; a second number
        // below the first copies nothing.
        if (part->type() == TYPE_PAIR) {
            int64_t x = static_cast<int32_t>(part->data2);
            int64_t y = static_cast<int32_t>(part->data3);
            start = x < 0 ? h + x : h + x - 1;
            if (start < 0) start = 0;
            count = y < x ? 0 : y - x;
        } else {
            count = part_count(&src, part);
            // For a series part the count is taken again against the clamped head.
            if (part->type() != TYPE_INTEGER) count = static_cast<int64_t>(part->head()) - h;
        }
        // A negative count copies the elements before the start: from head 5, part -2 copies
        // elements 3 and 4. Reaching past the buffer's start copies from 0 up to the head.
        if (count < 0) {
            count = -count;
            start -= count;
            if (start < 0) {
                start = 0;
                count = h;
            }
        }
    }
    // Both ends are finally held within the buffer, so the count never runs past the tail.
    if (start > len) start = len;
    if (count > len - start) count = len - start;
    Node node = copy_range(&src, static_cast<uint32_t>(start), static_cast<uint32_t>(count));
    *result = Cell{src.type() | (src.header & FLAG_NEW_LINE), 0, node, src.data3};
    return result;
}

Cell* take(Cell* series, Cell* part, bool, bool last) {
    uint32_t h = clamp(series);
    uint32_t len = rs_length_q(series);
    // Taking at or past the tail answers none and changes nothing.
    if (h >= len) {
        *series = none_cell();
        return series;
    }
    int64_t rest = len - h;
    int64_t count = 1;
    int64_t start = -1;
    if (part) {
        if (part->type() == TYPE_INTEGER) {
            count = part->int_value();
        } else if (part->type() == series->type() && part->node() == series->node()) {
            int64_t p = part->head() < len ? part->head() : len;
            // With /last, a series part takes from its position to the tail; without it, from the
            // head up to that position.
            count = last ? len - p : (p < h ? 0 : p - h);
        } else {
            fire_refine(words::ref::part, part);
        }
        // A negative count without /last takes that many elements before the head, at most as many
        // as the head has; with /last it takes just one.
        if (count < 0) {
            if (last) {
                count = 1;
            } else {
                count = -count;
                if (count > h) count = h;
                start = h - count;
            }
        }
    }
    // The count is held to what remains, and /last takes from the end: with length 5 and part 2,
    // elements 3 and 4 are taken.
    if (start < 0) {
        if (count > rest) count = rest;
        start = last ? len - count : h;
    }
    Cell src = *series;
    bool notify = ownership::before(&src, words::take, nullptr, static_cast<int32_t>(start), static_cast<int32_t>(count));
    Node node = copy_range(&src, static_cast<uint32_t>(start), static_cast<uint32_t>(count));
    // The elements are copied out before they are cut from the source, and the cell becomes a new
    // series of them at head 0.
    cut(&src, static_cast<uint32_t>(start), static_cast<uint32_t>(count));
    ownership::after(notify, &src, words::taken, nullptr, static_cast<int32_t>(start), static_cast<int32_t>(count));
    *series = Cell{src.type(), 0, node, src.data3};
    return series;
}

// ---- Moving ------------------------------------------------------------------------------------

namespace {

// Tells the owners of the origin and (when another series) the target of
// a move: "move" now, "moved" when the move is done. A move that changes
// nothing returns before telling.
struct Moved {
    const Cell *origin, *target;
    int32_t index, part;
    bool notify_origin, notify_target = false;
    bool done = false;
    Moved(const Cell* o, const Cell* t, uint32_t at, uint32_t count)
        : origin(o), target(t), index(static_cast<int32_t>(at)), part(static_cast<int32_t>(count)) {
        // The origin's owner is told at construction; the target's owner is told only when the
        // target is another buffer.
        notify_origin = ownership::before(origin, words::move, nullptr, index, part);
        if (target->node() != origin->node())
            notify_target = ownership::before(target, words::move, nullptr, static_cast<int32_t>(target->head()), part);
    }
    // When an error is unwinding, the owners are not told "moved". noexcept(false) lets the
    // owners' handling of "moved" raise from here.
    ~Moved() noexcept(false) {
        if (std::uncaught_exceptions()) return;
        ownership::after(notify_origin, origin, words::moved, nullptr, index, part);
        ownership::after(notify_target, target, words::moved, nullptr, static_cast<int32_t>(target->head()), part);
    }
};

}  // namespace

Cell* move(Cell* origin, Cell* target, Cell* part) {
    uint32_t ot = origin->type();
    uint32_t tt = target->type();
    auto movable = [](uint32_t t) {
        return in(ANY_BLOCK, t) || in(ANY_STRING, t) || t == TYPE_BINARY || t == TYPE_VECTOR ||
               t == TYPE_IMAGE;
    };
    // An origin that cannot move raises expect-arg, like a refused argument; a target that cannot
    // take elements raises invalid-arg.
    if (!movable(ot)) {
        Cell caller, dt, arg;
        actions::caller_word(&caller);
        datatype::make_at(&dt, ot);
        actions::call_argument_hook(0, &arg);
        fire(err::EXPECT_ARG, &caller, &dt, &arg);
    }
    if (!movable(tt)) fire(err::INVALID_ARG, target);
    uint32_t oh = clamp(origin);
    uint32_t olen = rs_length_q(origin);
    // An origin at its tail moves nothing and answers the target.
    if (oh >= olen) return target;
    uint32_t count = 1;  // one element without /part
    if (part) {
        count = olen - oh;
        // Only an integer part is accepted; it is at most the rest of the origin, and below 1
        // nothing moves.
        if (part->type() != TYPE_INTEGER) fire_refine(words::ref::part, part);
        int32_t c = part->int_value();
        if (c < 1) return target;
        if (static_cast<uint32_t>(c) < count) count = static_cast<uint32_t>(c);
    }
    auto move_bad = [ot, tt] {
        Cell d1, d2;
        datatype::make_at(&d1, ot);
        datatype::make_at(&d2, tt);
        fire(err::MOVE_BAD, &d1, &d2);
    };
    // An image's pixels are not a series buffer: nothing moves in or out.
    if (ot == TYPE_IMAGE || tt == TYPE_IMAGE) move_bad();
    uint32_t unit = series_of(origin)->unit();
    Cell from = *origin, to = *target;
    // The owners are told from here on, so checks that raise before this line leave them untold.
    Moved moved(&from, &to, oh, count);

    if (origin->node() == target->node()) {
        uint32_t th = clamp(target);
        uint32_t len = olen;
        if (th == oh) return target;
        if (th > oh && th != len && len - th < count) return origin;
        // A target among the moved elements leaves the series as it is.
        if (th > oh && th != len && th < oh + count) return target;
        size_t bytes = static_cast<size_t>(count) * unit;
        std::vector<uint8_t> lifted(bytes);
        std::memcpy(lifted.data(), addr(origin, oh), bytes);
        if (th > oh) {
            // The moved elements land just after the target element: in [a b c d e], moving 2 from
            // 0 to 3 gives [c d a b e].
            uint32_t dest = th == len ? len - count : th + 1 - count;
            if (dest <= oh) return target;
            std::memmove(addr(origin, oh), addr(origin, oh + count), static_cast<size_t>(dest - oh) * unit);
            std::memcpy(addr(origin, dest), lifted.data(), bytes);
        } else {
            // Moving toward the head opens room at the target: in [a b c d e], moving 1 from 3 to
            // 1 gives [a d b c e].
            std::memmove(addr(origin, th + count), addr(origin, th), static_cast<size_t>(oh - th) * unit);
            std::memcpy(addr(origin, th), lifted.data(), bytes);
        }
        hash::rebuild(origin);
        return target;
    }

    bool oblock = in(ANY_BLOCK, ot), tblock = in(ANY_BLOCK, tt);
    uint32_t tunit = series_of(target)->unit();
    if (ot == TYPE_VECTOR || tt == TYPE_VECTOR) {
        // Vector elements move as values, as change and append take them:
        // between vectors of one element type only (a width that differs is
        // converted); to or from a binary! only as bytes (8-bit integer!
        // and char! elements). Anything else would reinterpret the bits.
        bool vectors = ot == TYPE_VECTOR && tt == TYPE_VECTOR;
        const Cell* vec = ot == TYPE_VECTOR ? origin : target;
        uint32_t other = ot == TYPE_VECTOR ? tt : ot;
        // Two vectors need the same element type; a vector and a binary need the same unit and
        // integer or char elements, else move-bad is raised.
        if (vectors ? origin->data3 != target->data3
                    : other != TYPE_BINARY || unit != tunit || vec->data3 == TYPE_FLOAT || vec->data3 == TYPE_PERCENT)
            move_bad();
        // Vectors of one element type but different widths get room in the target, then each
        // element is converted on its way in.
        if (vectors && unit != tunit) {
            uint32_t th = clamp(target);
            SeriesBuffer* t = series_of(target);
            uint32_t tlen = t->count();
            uint64_t needed = uint64_t{t->tail - t->offset} + uint64_t{count} * tunit;
            if (needed > memory::MAX_SERIES_SIZE) fire(err::NO_MEMORY);
            if (t->size - t->offset < needed) {
                // The target grows to twice what it needs, or to just what it needs when doubling
                // would pass the maximum series size.
                uint64_t grown = 2 * needed > memory::MAX_SERIES_SIZE ? needed : 2 * needed;
                memory::expand_series_copy(t, static_cast<uint32_t>(grown));
            }
            t = series_of(target);
            uint8_t* at_t = t->offset_addr() + static_cast<size_t>(th) * tunit;
            std::memmove(at_t + size_t{count} * tunit, at_t, static_cast<size_t>(tlen - th) * tunit);
            for (uint32_t i = 0; i < count; ++i) {
                Cell e = vector::get_value(addr(origin, oh + i), unit, origin->data3);
                vector::set_value(at_t + size_t{i} * tunit, &e, tunit);
            }
            t->tail += count * tunit;
            cut(origin, oh, count);
            return target;
        }
    }
    bool fixed_units = ot == TYPE_BINARY || tt == TYPE_BINARY || ot == TYPE_VECTOR || tt == TYPE_VECTOR;
    // Blocks move only to blocks. Units may differ only between two strings, and never when either
    // side is a binary or vector.
    if (oblock != tblock || (unit != tunit && (fixed_units || !in(ANY_STRING, ot) || !in(ANY_STRING, tt)))) move_bad();
    if (unit == tunit) {
        uint32_t th = clamp(target);
        SeriesBuffer* t = series_of(target);
        uint32_t tlen = t->count();
        uint64_t bytes = static_cast<uint64_t>(count) * unit;
        uint64_t needed = uint64_t{t->tail - t->offset} + bytes;
        if (needed > memory::MAX_SERIES_SIZE) fire(err::NO_MEMORY);
        if (t->size - t->offset < needed) {
            uint64_t grown = 2 * needed > memory::MAX_SERIES_SIZE ? needed : 2 * needed;
            memory::expand_series_copy(t, static_cast<uint32_t>(grown));
        }
        t = series_of(target);
        uint8_t* at_t = t->offset_addr() + static_cast<size_t>(th) * unit;
        std::memmove(at_t + bytes, at_t, static_cast<size_t>(tlen - th) * unit);
        // Same-unit moves copy the bytes into a gap opened at the target's head and tell the
        // target's hash index.
        std::memcpy(at_t, addr(origin, oh), bytes);
        t->tail += static_cast<uint32_t>(bytes);
        hash::inserted(target, th, count);
    } else {
        // Strings of different units are joined through the string module, which converts the
        // characters.
        string::concatenate(target, origin, static_cast<int32_t>(count), true);
    }
    // The origin loses the moved elements only after the target has them.
    cut(origin, oh, count);
    return target;
}

// ---- Random ---------------------------------------------------------------------------------------

Cell* random(Cell* value, bool seed, bool secure, bool only) {
    uint32_t h = clamp(value);
    uint32_t len = rs_length_q(value);
    uint32_t unit = series_of(value)->unit();
    if (seed) {
        // A fixed hash seed, so that a seed text gives the same sequence in
        // every run.
        uint32_t hash = hashtable::murmur3_x86_32(addr(value, h), (len - h) * unit, 0);
        rng::seed(static_cast<int32_t>(hash));
        *value = Cell{TYPE_UNSET, 0, 0, 0};
        return value;
    }
    if (only) {
        if (h >= len) {
            *value = none_cell();
            return value;
        }
        // /only picks one element, where k counts from the head as pick counts it.
        int32_t k = rng::int_in_range(secure, static_cast<int32_t>(len - h));
        Cell v = *value;
        return pick_into(&v, k, value);
    }
    Cell t = *value;
    auto part = static_cast<int32_t>(len > h ? len - h : 0);
    bool notify = ownership::before(&t, words::random, nullptr, static_cast<int32_t>(h), part);
    // Shuffles from the head: each position trades with one at or after it, and k of 1 leaves it
    // in place.
    for (uint32_t i = h; i < len; ++i) {
        int32_t k = rng::int_in_range(secure, static_cast<int32_t>(len - i));
        if (k > 1) swap_bytes(addr(value, i), addr(value, i + static_cast<uint32_t>(k) - 1), unit);
    }
    ownership::after(notify, &t, words::randomized, nullptr, static_cast<int32_t>(h), part);
    return value;
}

// ---- Owner -------------------------------------------------------------------------------------------

namespace {
// Any kind of word matches, compared by its case-insensitive alias.
bool field_q(const Cell* field, uint32_t sym) {
    return in(ALL_WORD, field->type()) && symbol::resolve(field->symbol()) == symbol::resolve(sym);
}
}  // namespace

// The owner object recorded for the series, or none.
Cell* reflect(Cell* value, Cell* field) {
    // Only the owner field can be reflected; any other raises not-done.
    if (!field_q(field, words::sym::owner)) fire(err::NOT_DONE);
    return ownership::reflect_owner(value);
}

// `owner` (and `owned`, the word the library uses): none removes the
// ownership, [object word] makes the object the owner under that word.
Cell* modify(Cell* target, Cell* field, Cell* value, bool) {
    // Any other field is ignored, and the value is answered in either case.
    if (field_q(field, words::sym::owner) || field_q(field, words::sym::owned)) ownership::modify_owned(target, value);
    return value;
}

}  // namespace series

// ---- Registration --------------------------------------------------------------

template <>
void datatype::init_type<TYPE_SERIES>() {
    register_type<TYPE_SERIES, "-oo------ --------------- -oo-oo-ooo-ooooo-oo--o-ooo- ---o-------">(
        own<slot::random>(series::random), own<slot::reflect>(series::reflect),
        own<slot::at>(series::at), own<slot::back>(series::back), own<slot::clear>(series::clear),
        own<slot::copy>(series::copy), own<slot::head>(series::head),
        own<slot::head_q>(series::head_q), own<slot::index_q>(series::index_q),
        own<slot::length_q>(series::length_q), own<slot::move>(series::move),
        own<slot::next>(series::next), own<slot::pick>(series::pick), own<slot::poke>(series::poke),
        own<slot::remove>(series::remove), own<slot::reverse>(series::reverse),
        own<slot::skip>(series::skip), own<slot::tail>(series::tail),
        own<slot::tail_q>(series::tail_q), own<slot::take>(series::take),
        own<slot::modify>(series::modify));
}
