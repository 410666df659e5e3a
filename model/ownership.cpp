// Series ownership: the ownership table, binding and unbinding values to an
// owner object, and the change notification of the modifying actions.
#include "model/ownership.h"

#include "model/context.h"
#include "model/block_storage.h"
#include "model/cycles.h"
#include "runtime/collector.h"
#include "runtime/hashtable.h"
#include "runtime/typesets.h"

namespace ownership {

// The ownership hash table's node; it stays 0 until init, and maybe_owned and get_owner treat 0 as
// "no table".
Node table = 0;
uint32_t hushed = 0;

namespace {

// An object is keyed by its context node and any other value by its series node, the same keys
// that record and forget use.
Node key_of(const Cell* v) { return in(ANY_OBJECT, v->type()) ? v->ctx() : v->node(); }

// The owned mark lives in the series buffer (an image!'s in its record's),
// so that every copy of the value sees it.
void set_flag(const Cell* v, bool on) {
    SeriesBuffer* s = memory::buffer(v->node());
    s->flags = on ? s->flags | SERIES_OWNED : s->flags & ~SERIES_OWNED;
}

bool flagged_q(const Cell* v) { return (memory::buffer(v->node())->flags & SERIES_OWNED) != 0; }

// An entry for the key unless there is one already.
void record(Node key, const Cell* value, const Cell* owner, const Cell* word) {
    // The three cells are copied before the table is looked up or grown, so the entry stores the
    // values as they were at the call.
    Cell v = *value, o = *owner, w = *word;
    // A key already present keeps its first owner and word; a later record for it does nothing.
    if (hashtable::get_key(table, key)) return;
    Cell* e = hashtable::put_key(table, key);
    e[0] = v;
    e[1] = o;
    e[2] = w;
}

void forget(Node key) {
    if (Cell* e = hashtable::get_key(table, key)) {
        // The entry's cells are reset to unset! before the key is deleted, so nothing is left in
        // them.
        e[0] = e[1] = e[2] = Cell{TYPE_UNSET, 0, 0, 0};
        hashtable::delete_key(table, key);
    }
}

// Cell i of a block's buffer (absolute index), copied out.
Cell cell_at(Node node, uint32_t i) { return reinterpret_cast<Cell*>(memory::buffer(node)->offset_addr())[i]; }

void bind_cells(const Cell* blk, const Cell* owner, const Cell* word) {
    Node node = blk->node();
    // A block reached again through itself is skipped; push and pop bracket the walk so nested
    // blocks see it as in progress.
    if (cycles::find_q(node)) return;
    cycles::push(node);
    // The walk starts at the value's head, so cells before the head are not bound; the count is
    // reread on each pass.
    for (uint32_t i = blk->head(); i < memory::buffer(node)->count(); ++i) {
        Cell c = cell_at(node, i);
        bind(&c, owner, word);
    }
    cycles::pop();
}

void bind_fields(const Cell* obj, const Cell* owner) {
    Node ctx = obj->ctx();
    if (cycles::find_q(ctx)) return;
    cycles::push(ctx);
    for (uint32_t i = 0; i < context::word_count(ctx); ++i) {
        Cell v = *context::value_at(ctx, i);
        // A field holding the owner object itself is skipped, so an owner's self-reference does
        // not recurse into it.
        if (in(ANY_OBJECT, v.type()) && v.ctx() == owner->ctx()) continue;
        // Each field is bound under its own word, not the word the caller passed.
        Cell w = context::word_bound(ctx, i);
        bind(&v, owner, &w);
    }
    cycles::pop();
}

void unbind_fields(const Cell* obj) {
    Node ctx = obj->ctx();
    if (cycles::find_q(ctx)) return;
    cycles::push(ctx);
    for (uint32_t i = 0; i < context::word_count(ctx); ++i) {
        Cell v = *context::value_at(ctx, i);
        unbind(&v);
    }
    cycles::pop();
}

bool owner_q(Node ctx) { return (context::cell_of(ctx)->header & FLAG_OWNER) != 0; }

}  // namespace

void init() {
    // Room for 1000 keys, each with 3 cells: the owned value, the owner and the word.
    table = hashtable::init(1000, nullptr, hashtable::KIND_OWNERSHIP, 3);
    // The collector gets the table's address so that it can drop dead entries.
    collector::ownership_table = &table;
}

void bind(const Cell* value, const Cell* owner, const Cell* word) {
    Cell v = *value;
    uint32_t t = v.type();
    if (in(SERIES, t)) {
        if (!v.node()) return;
        // The flag spares a hash lookup: only an unflagged series is marked and recorded.
        if (!flagged_q(&v)) {
            set_flag(value, true);
            record(v.node(), &v, owner, word);
        }
        // A block's cells are walked even when the block was already owned.
        if (in(ANY_BLOCK, t)) bind_cells(&v, owner, word);
    } else if (t == TYPE_BITSET) {
        if (!flagged_q(&v)) {
            set_flag(&v, true);
            record(v.node(), &v, owner, word);
        }
    } else if (in(ANY_OBJECT, t) && v.ctx()) {
        // Another owner object's fields stay with that owner.
        if (owner_q(v.ctx())) return;
        bind_fields(&v, owner);
    }
}

void bind_owner(const Cell* value, const Cell* owner, const Cell* word) {
    Cell o = *owner;
    bind(value, &o, word);
    // The owner mark is set only after the walk, and only on an object with a context.
    if (in(ANY_OBJECT, o.type()) && o.ctx()) context::cell_of(o.ctx())->header |= FLAG_OWNER;
}

void bind_object(const Cell* object, const Cell* owner, const Cell* word) {
    Cell o = *object;
    if (!in(ANY_OBJECT, o.type()) || !o.ctx()) return;
    // The object is recorded under its context node before its fields are bound, so changes
    // through it find this owner.
    record(o.ctx(), &o, owner, word);
    bind(&o, owner, word);
}

void unbind(const Cell* value) {
    Cell v = *value;
    uint32_t t = v.type();
    if (in(SERIES, t) || t == TYPE_BITSET) {
        if (!v.node()) return;
        // The flag and entry are cleared whoever the recorded owner was.
        set_flag(&v, false);
        forget(v.node());
        if (in(ANY_BLOCK, t)) {
            Node node = v.node();
            if (cycles::find_q(node)) return;
            cycles::push(node);
            for (uint32_t i = v.head(); i < memory::buffer(node)->count(); ++i) {
                Cell c = cell_at(node, i);
                unbind(&c);
            }
            cycles::pop();
        }
    } else if (in(ANY_OBJECT, t) && v.ctx()) {
        // An owner object met inside keeps its own fields.
        if (owner_q(v.ctx())) return;
        unbind_fields(&v);
    }
}

void release_object(const Cell* object) {
    Cell o = *object;
    if (!o.ctx()) return;
    forget(o.ctx());
    // The owner mark is cleared before the fields are unbound; owner objects nested in them are
    // still skipped.
    context::cell_of(o.ctx())->header &= ~FLAG_OWNER;
    unbind_fields(&o);
}

bool get_owner(Node node, Cell* owner, Cell* word) {
    if (!table || !node) return false;
    Cell* e = hashtable::get_key(table, node);
    if (!e) return false;
    *owner = e[1];
    *word = e[2];
    return true;
}

Cell* reflect_owner(Cell* value) {
    Cell owner, word;
    Node key = key_of(value);
    // With no entry, the value is overwritten with none!.
    if (!get_owner(key, &owner, &word)) owner = Cell{TYPE_NONE, 0, 0, 0};
    *value = owner;
    return value;
}

void modify_owned(const Cell* value, const Cell* arg_in) {
    Cell v = *value, arg = *arg_in;
    if (arg.type() == TYPE_NONE) {
        unbind(&v);
        return;
    }
    // Needs a block! with at least two values from its head; anything else changes nothing.
    if (arg.type() != TYPE_BLOCK || block::rs_length_q(&arg) < 2) return;
    Cell owner = block::rs_clamp_head(&arg)[0], word = block::rs_clamp_head(&arg)[1];
    // The word may be any type from TYPE_WORD to TYPE_REFINEMENT in type order.
    if (!in(ANY_OBJECT, owner.type()) || word.type() < TYPE_WORD || word.type() > TYPE_REFINEMENT) return;
    owner.header &= ~FLAG_NEW_LINE;
    // The type byte is replaced by TYPE_WORD and the new-line flag dropped, so a lit-word 'x is
    // stored as the word x.
    word.header = (word.header & ~(FLAG_NEW_LINE | 0xFFu)) | TYPE_WORD;
    bind_owner(&v, &owner, &word);
}

void (*deep_change_hook)(Cell* owner, Cell* word, Cell* target, Cell* action, Cell* value, int32_t index,
                         int32_t part) = nullptr;

bool check(const Cell* target, const Cell& action, const Cell* value, int32_t index, int32_t part) {
    Cell t = *target;
    Node key = key_of(&t);
    Cell owner, word;
    if (!key || !get_owner(key, &owner, &word)) return false;
    // The owner's self cell holds its current record.
    if (owner.ctx() && context::self_of(owner.ctx())->type() == owner.type()) owner = *context::self_of(owner.ctx());
    // An owner with data3 0 has no change-handler record: nothing is called.
    if (owner.data3 == 0) return false;
    Cell a = action;
    Cell v = value ? *value : Cell{TYPE_NONE, 0, 0, 0};
    // Even with no hook installed, true is returned, so after still calls check again.
    if (deep_change_hook) deep_change_hook(&owner, &word, &t, &a, &v, index, part);
    return true;
}

}  // namespace ownership
