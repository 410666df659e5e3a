// object!: a context with identity. Making, copying, field access, change
// notification, text, comparison and reflection of objects.
#include "datatypes/object.h"

#include "datatypes/block.h"
#include "model/context.h"
#include "datatypes/datatype.h"
#include "datatypes/function.h"
#include "datatypes/string.h"
#include "datatypes/typeset.h"
#include "datatypes/word.h"
#include "model/actions.h"
#include "model/cycles.h"
#include "model/errors.h"
#include "evaluator/interpreter.h"
#include "model/ownership.h"
#include "model/stack.h"
#include "model/symbol.h"
#include "model/words.h"
#include "runtime/typesets.h"

namespace object {

namespace {

// new_class_id pre-increments, so the first id handed out is FIRST_CLASS_ID + 1. init_type resets
// the counter.
int32_t class_counter = FIRST_CLASS_ID;

// A datatype! cell for type t, used as an error argument.
Cell dtype(uint32_t t) {
    Cell c;
    return *datatype::make_at(&c, t);
}

uint32_t canon(uint32_t sym) { return symbol::resolve(sym); }

// Grows or cuts the values of an object context to n cells.
void set_values_length(Node ctx, uint32_t n) {
    Node values = context::values_of(ctx);
    while (memory::buffer(values)->count() < n) alloc_series_tail(memory::buffer(values));
    SeriesBuffer* s = memory::buffer(values);
    // The tail is set to exactly n cells, which also cuts off any cells beyond n.
    s->tail = s->offset + n * static_cast<uint32_t>(sizeof(Cell));
}

void put_char(Cell* buffer, char c) { string::append_char(series_of(buffer), static_cast<uint8_t>(c)); }

// ---- Handler records -----------------------------------------------------------------

constexpr uint32_t NO_HANDLER = 0xFFFFu;

// The handler's field index sits in the high 16 bits of data2; 0xFFFF there means no handler.
int32_t record_index(const Cell& c) {
    uint32_t i = c.data2 >> 16;
    return i == NO_HANDLER ? -1 : static_cast<int32_t>(i);
}

Cell* record_cells(Node record) { return reinterpret_cast<Cell*>(memory::buffer(record)->offset_addr()); }

// A record cell keeps index << 16 | locals in data2 and the function's data2 in data3. For
// example, field 3 with 2 locals gives data2 0x00030002. Without a handler, data2 is 0xFFFF0000
// and data3 is 0.
Cell record_cell(int32_t index, const Cell* fn) {
    if (index < 0) return Cell{TYPE_PAIR, 0, NO_HANDLER << 16, 0};
    Cell spec = function::spec_of(fn);
    auto locals = static_cast<uint32_t>(function::count_locals(&spec, 0, false));
    return Cell{TYPE_PAIR, 0, (static_cast<uint32_t>(index) << 16) | (locals & 0xFFFF), fn->data2};
}

// A handler whose spec changed since it was counted is counted again.
void refresh_record(Node record, uint32_t which, const Cell* fn) {
    Cell* c = record_cells(record) + which;
    // An unchanged data2 means the stored locals count still holds, so nothing is rebuilt.
    if (c->data3 == fn->data2) return;
    Cell fresh = record_cell(record_index(*c), fn);
    record_cells(record)[which] = fresh;
}

// Calls a handler function with these arguments inside a function frame
// named by `name`. The arguments fill its parameters in order (missing ones
// none); its refinements are off and its locals none.
void call_handler(const Cell& fn_in, const Cell& name_in, const Cell* args, uint32_t count) {
    Cell result;
    // The handler's result is discarded.
    interpreter::call_with(&fn_in, &name_in, args, count, &result);
}

// ---- Functions bound to an object ---------------------------------------------------------

// Replaces the function held in field i by a copy whose body is bound to
// the object's context (then to the function's own).
void rebind_function(Node ctx, uint32_t i) {
    // The body is cloned and bound to ctx, so a shared original body is not rebound. Only the
    // trace flags are carried over to the new function.
    Cell fn = *context::value_at(ctx, i);
    Cell body = *function::more(&fn, function::MORE_BODY);
    if (body.type() != TYPE_BLOCK) fire(err::BAD_FUNC_DEF, &fn);
    Cell spec = function::spec_of(&fn);
    Cell copy;
    function::clone(&body, &copy);
    context::bind(&copy, ctx, true);
    // function::push leaves the new function on the stack; it is read from below the top, and the
    // top is restored to where it was.
    Cell* saved = stack::top;
    function::push(&spec, &copy, 0, 0, 0, fn.header & (function::FLAG_TRACE | function::FLAG_NO_TRACE));
    Cell fresh = *(stack::top - 1);
    stack::top = saved;
    *function::more(&fresh, function::MORE_ENTRY) = unset_cell();
    context::store(ctx, i, fresh);
}

// Fields holding anything other than a function are left as they are.
void rebind_functions(Node ctx) {
    for (uint32_t i = 0; i < context::word_count(ctx); ++i)
        if (context::value_at(ctx, i)->type() == TYPE_FUNCTION) rebind_function(ctx, i);
}

// Every series value of the context replaced by its deep copy.
void copy_series_values(Node ctx) {
    // Only series values are deep-copied; other values keep the cells they had.
    for (uint32_t i = 0; i < context::word_count(ctx); ++i) {
        Cell v = *context::value_at(ctx, i);
        if (!in(SERIES, v.type())) continue;
        actions::copy(&v, &v, nullptr, true, nullptr);
        context::store(ctx, i, v);
    }
}

// Attaches the record and, with a deep handler, makes the object own its
// series; stores the object in its self cell.
void finish_events(Cell* obj) {
    // The record is worked out from the current fields, and self is written after it so that self
    // holds the record too. A deep handler makes the object the owner of its series.
    obj->data3 = events_record(obj);
    *context::self_of(obj->ctx()) = *obj;
    if (has_deep_handler_q(obj)) {
        Cell o = *obj, none = none_cell();
        ownership::bind_owner(&o, &o, &none);
    }
}

}  // namespace

int32_t new_class_id() { return ++class_counter; }

// ---- Making ------------------------------------------------------------------------------

Cell* make_at(Cell* slot, uint32_t slots) {
    // The new object has class id 0 and no record. `slots` is the context's starting size.
    Node ctx = context::create(slots, false, true, 0, context::KIND_OBJECT);
    Cell obj{TYPE_OBJECT, ctx, 0, 0};
    *context::self_of(ctx) = obj;
    *slot = obj;
    return slot;
}

Cell* push(Node ctx, Node record, int32_t class_id) {
    Cell obj{TYPE_OBJECT, ctx, static_cast<uint32_t>(class_id), record};
    return stack::push(&obj);
}

// Runs of set-words share the cell that follows the run, which is not evaluated; a run at the end
// of the block gets none. Unless `only`, the words true, yes and on become true, false, no and off
// become false, and none becomes none!. For example, [a: b: 10 c: on] sets a and b to 10 and c to
// true. Answers whether any words were added.
bool collect_set_words(const Cell* spec_in, Node ctx, bool only) {
    Cell spec = *spec_in;
    uint32_t before = context::word_count(ctx);
    uint32_t n = block::rs_length_q(&spec);
    uint32_t i = 0;
    while (i < n) {
        Cell c = block::rs_clamp_head(&spec)[i];
        if (c.type() != TYPE_SET_WORD) {
            ++i;
            continue;
        }
        uint32_t run_end = i;
        while (run_end < n && block::rs_clamp_head(&spec)[run_end].type() == TYPE_SET_WORD) ++run_end;
        Cell v = run_end < n ? block::rs_clamp_head(&spec)[run_end] : none_cell();
        if (!only && v.type() == TYPE_WORD) {
            uint32_t sym = canon(v.symbol());
            if (sym == canon(words::sym::true_) || sym == canon(words::sym::yes) || sym == canon(words::sym::on))
                v = logic_cell(true);
            else if (sym == canon(words::sym::false_) || sym == canon(words::sym::no) ||
                     sym == canon(words::sym::off))
                v = logic_cell(false);
            else if (sym == canon(words::sym::none))
                v = none_cell();
        }
        // Layout flags from the spec are not stored in fields.
        v.header &= ~FLAG_NEW_LINE;
        for (uint32_t j = i; j < run_end; ++j) {
            Cell w = block::rs_clamp_head(&spec)[j];
            context::put(ctx, &w, &v);
        }
        i = run_end;
    }
    return context::word_count(ctx) > before;
}

// With an any-object prototype, its deep copy is the base and a new record is worked out for it
// (reset). Otherwise the base is a fresh object of 4 slots.
Cell* create(const Cell* spec_in, const Cell* proto_in, bool only, Cell* out) {
    Cell spec = *spec_in;
    Cell obj;
    bool with_proto = proto_in && in(ANY_OBJECT, proto_in->type());
    if (with_proto) {
        Cell proto = *proto_in;
        copy_into(&proto, &obj, true, nullptr, true);
    } else {
        make_at(&obj, 4);
    }
    stack::push(&obj);  // keeps the new object alive while it is filled
    bool grew = collect_set_words(&spec, obj.ctx(), only);
    stack::pop(1);
    // The prototype's class id is kept only when no words were added; any new word, or having no
    // prototype, gives a new class.
    if (!with_proto || grew) obj.data2 = static_cast<uint32_t>(new_class_id());
    *context::self_of(obj.ctx()) = obj;
    *out = obj;
    return out;
}

// Only the first field of each handler name is taken. An object with neither handler gets record
// 0. A handler field holding anything but a function fires BAD_FIELD_SET with its datatype and
// word.
Node events_record(const Cell* obj) {
    Node ctx = obj->ctx();
    int32_t found[2] = {-1, -1};
    uint32_t handlers[2] = {canon(words::on_change.symbol()), canon(words::on_deep_change.symbol())};
    for (uint32_t i = 0; i < context::word_count(ctx); ++i) {
        uint32_t sym = canon(context::word_at(ctx, i)->symbol());
        for (uint32_t k = 0; k < 2; ++k)
            if (sym == handlers[k] && found[k] < 0) found[k] = static_cast<int32_t>(i);
    }
    if (found[0] < 0 && found[1] < 0) return 0;
    Cell fns[2];
    for (uint32_t k = 0; k < 2; ++k) {
        if (found[k] < 0) continue;
        fns[k] = *context::value_at(ctx, static_cast<uint32_t>(found[k]));
        if (fns[k].type() != TYPE_FUNCTION) {
            Cell w = context::word_bound(ctx, static_cast<uint32_t>(found[k]));
            set_type(&w, TYPE_WORD);
            Cell dt = dtype(fns[k].type());
            fire(err::BAD_FIELD_SET, &dt, &w);
        }
    }
    // A record has two cells: cell 0 for on-change and cell 1 for on-deep-change.
    Node record = memory::alloc_cells(2);
    SeriesBuffer* s = memory::buffer(record);
    s->tail = s->offset + 2 * static_cast<uint32_t>(sizeof(Cell));
    for (uint32_t k = 0; k < 2; ++k) {
        Cell c = record_cell(found[k], found[k] < 0 ? nullptr : &fns[k]);
        record_cells(record)[k] = c;
    }
    return record;
}

// Copies an object into a new context of the same words, with each word's data1 pointed at the new
// context. The values are copied shallow first. With deep and no typeset they are all deep-copied;
// with a typeset, the typeset and the deep flag are passed to copy_values_deep. The header
// (without new-line) and class id are kept. The record is kept unless `reset` is set, in which
// case finish_events works it out again.
Cell* copy_into(const Cell* obj_in, Cell* slot, bool deep, const Cell* types_in, bool reset) {
    Cell obj = *obj_in;
    Cell types = types_in ? *types_in : Cell{};
    Node src = obj.ctx();
    uint32_t n = context::word_count(src);
    Node ctx = context::create(n, false, true, src, context::KIND_OBJECT);
    for (uint32_t i = 0; i < context::word_count(ctx); ++i) context::word_at(ctx, i)->data1 = ctx;
    set_values_length(ctx, n);
    context::copy_values(ctx, 0, context::value_at(src, 0), n);
    Cell result{obj.header & ~FLAG_NEW_LINE, ctx, obj.data2, reset ? 0u : obj.data3};
    *context::self_of(ctx) = result;
    stack::push(&result);  // keeps the copy alive while its values are copied
    // Marks src as being copied, so copy shares, rather than copies again, an object that holds
    // itself.
    cycles::push(src);
    if (deep && !types_in) {
        block::copy_values_deep(context::values_of(ctx), 0, n, 1, true, nullptr);
    } else if (types_in) {
        block::copy_values_deep(context::values_of(ctx), 0, n, 1, deep, &types);
    }
    context::values_written(ctx);
    cycles::pop();
    // Functions are rebound after the values are copied, so their bodies refer to the copy's
    // fields.
    rebind_functions(ctx);
    if (reset) finish_events(&result);
    stack::pop(1);
    *slot = result;
    return slot;
}

// ---- Access ---------------------------------------------------------------------------------

int32_t find_word(const Cell* obj, const Cell* word) {
    return context::find_symbol(obj->ctx(), word->symbol(), true);
}

// A missing word answers block::none_cell, not a null pointer.
const Cell* select_word(const Cell* obj, const Cell* word) {
    int32_t i = find_word(obj, word);
    return i < 0 ? &block::none_cell : context::value_at(obj->ctx(), static_cast<uint32_t>(i));
}

uint32_t words_count(const Cell* obj) { return context::word_count(obj->ctx()); }

// False for a null context or an index past the words. Otherwise it checks that the field holds an
// object! of this class id.
bool field_of_class_q(Node ctx, uint32_t index, int32_t class_id) {
    if (!ctx || index >= context::word_count(ctx)) return false;
    const Cell* v = context::value_at(ctx, index);
    return v && v->type() == TYPE_OBJECT && static_cast<int32_t>(v->data2) == class_id;
}

// Without spreading, the same value goes to every field. A block is spread by position, and fields
// beyond its end get none. Its unset cells are all checked before any field is set. An object is
// spread by word name, and fields absent from it are left alone. Its unset values are checked
// field by field, so earlier fields may already be set when NEED_VALUE fires. `some` skips none
// values.
void set_many(Cell* obj_in, const Cell* value_in, bool any, bool only, bool some) {
    Cell obj = *obj_in, value = *value_in;
    Node ctx = obj.ctx();
    uint32_t n = context::word_count(ctx);
    uint32_t handlers[2] = {canon(words::on_change.symbol()), canon(words::on_deep_change.symbol())};
    // Objects with a record never have their handler fields set here.
    bool notify = context::self_of(ctx)->data3 != 0;
    auto assign = [&](uint32_t i, const Cell& v) {
        if (some && v.type() == TYPE_NONE) return;
        Cell w = context::word_bound(ctx, i);
        if (notify) {
            uint32_t sym = canon(w.symbol());
            if (sym == handlers[0] || sym == handlers[1]) return;
        }
        // The index is set so that set_in writes field i.
        w.data3 = i;
        context::set_in(&w, &v, ctx, true);
    };
    bool spread = !only && (value.type() == TYPE_BLOCK || in(ANY_OBJECT, value.type()));
    if (!spread) {
        for (uint32_t i = 0; i < n; ++i) assign(i, value);
        return;
    }
    if (value.type() == TYPE_BLOCK) {
        uint32_t len = block::rs_length_q(&value);
        if (!any)
            for (uint32_t i = 0; i < n && i < len; ++i)
                if (block::rs_clamp_head(&value)[i].type() == TYPE_UNSET) {
                    Cell w = context::word_bound(ctx, i);
                    fire(err::NEED_VALUE, &w);
                }
        for (uint32_t i = 0; i < n; ++i) {
            Cell v = i < len ? block::rs_clamp_head(&value)[i] : none_cell();
            v.header &= ~FLAG_NEW_LINE;
            assign(i, v);
        }
        return;
    }
    Node src = value.ctx();
    for (uint32_t i = 0; i < n; ++i) {
        int32_t j = context::find_symbol(src, context::word_at(ctx, i)->symbol(), true);
        if (j < 0) continue;
        Cell v = *context::value_at(src, static_cast<uint32_t>(j));
        if (!any && v.type() == TYPE_UNSET) {
            Cell w = context::word_bound(ctx, i);
            fire(err::NEED_VALUE, &w);
        }
        assign(i, v);
    }
}

void clear_changed(Node ctx) {
    for (uint32_t i = 0; i < context::word_count(ctx); ++i)
        if (context::word_at(ctx, i)->header & FLAG_FIELD_WRITTEN) {
            context::own_words(ctx);
            context::word_at(ctx, i)->header &= ~FLAG_FIELD_WRITTEN;
        }
}

// Clears the new-line flag of every cell in the series.
void clear_cell_flag(Node series) {
    SeriesBuffer* s = memory::buffer(series);
    auto* c = reinterpret_cast<Cell*>(s->offset_addr());
    for (uint32_t i = 0; i < s->count(); ++i) c[i].header &= ~FLAG_NEW_LINE;
}

// ---- Change notification ---------------------------------------------------------------------

bool has_deep_handler_q(const Cell* obj) {
    // True only when a record exists and its on-deep-change cell holds a field index.
    return obj->data3 != 0 && record_index(record_cells(obj->data3)[1]) >= 0;
}

// Returns quietly when the owner is not an object, has no record, or has no on-change field.
void fire_on_change(Cell* owner, Cell* word, Cell* old_value, Cell* new_value) {
    Cell obj = *owner;
    if (!in(ANY_OBJECT, obj.type()) || obj.data3 == 0) return;
    int32_t index = record_index(record_cells(obj.data3)[0]);
    if (index < 0) return;
    Node ctx = obj.ctx();
    Cell fn = *context::value_at(ctx, static_cast<uint32_t>(index));
    // The handler field no longer holds a function (it was assigned since
    // the record was made).
    if (fn.type() != TYPE_FUNCTION) fire(err::INVALID_OBJ_EVT, &fn);
    refresh_record(obj.data3, 0, &fn);
    Cell w = *word;
    // A word bound to another context is given this object's context and its field index by symbol
    // lookup, so the handler receives a word of this object.
    if (w.ctx() != ctx) {
        int32_t i = context::find_symbol(ctx, w.symbol(), true);
        w.data1 = ctx;
        w.data3 = static_cast<uint32_t>(i);
    }
    set_type(&w, TYPE_WORD);
    w.header &= ~(FLAG_NEW_LINE | FLAG_FIELD_WRITTEN);
    // The handler receives the word, the old value and the new value, in that order.
    Cell args[3] = {w, *old_value, *new_value};
    call_handler(fn, words::on_change, args, 3);
}

void fire_on_deep_change(Cell* owner, Cell* word, Cell* target, Cell* action, Cell* value, int32_t index,
                         int32_t part) {
    Cell obj = *owner;
    // Unlike on-change, a missing record is an error here. A handler field that no longer holds a
    // function is skipped.
    if (obj.data3 == 0) fire(err::INVALID_OBJ_EVT, &obj);
    int32_t field = record_index(record_cells(obj.data3)[1]);
    if (field < 0) return;
    Cell fn = *context::value_at(obj.ctx(), static_cast<uint32_t>(field));
    if (fn.type() != TYPE_FUNCTION) return;
    refresh_record(obj.data3, 1, &fn);
    // A null value is passed as none, and index and part are passed as integers.
    Cell args[7] = {obj, *word, *target, *action, value ? *value : none_cell(), int_cell(index), int_cell(part)};
    for (Cell& a : args) a.header &= ~FLAG_NEW_LINE;
    call_handler(fn, words::on_deep_change, args, 7);
}

// ---- Making (the action) -------------------------------------------------------------------------

Cell* make(Cell* proto_in, Cell* spec_in, uint32_t) {
    // A prototype object is deep-copied with its record kept for now; finish_events replaces it at
    // the end.
    Cell proto = *proto_in, spec = *spec_in;
    bool with_proto = proto.type() == TYPE_OBJECT;
    // Any spec other than a block or an any-object fires malconstruct.
    if (spec.type() != TYPE_BLOCK && !in(ANY_OBJECT, spec.type())) datatype::fire_malconstruct(TYPE_OBJECT, &spec);
    Cell obj;
    if (with_proto)
        copy_into(&proto, &obj, true, nullptr, false);
    else
        make_at(&obj, 4);
    Cell* held = stack::push(&obj);  // keeps the new object alive while its spec runs
    Node ctx = obj.ctx();
    uint32_t before = context::word_count(ctx);
    if (spec.type() == TYPE_BLOCK) {
        // The spec's set-words are added before binding, so every set-word in the spec binds to a
        // field of the new object.
        context::collect_set_words(ctx, &spec);
        context::bind(&spec, ctx, true);
        // Block fields taken over from the prototype are rebound to the new context.
        if (with_proto)
            for (uint32_t i = 0; i < before; ++i) {
                Cell v = *context::value_at(ctx, i);
                if (in(ANY_BLOCK, v.type())) context::bind(&v, ctx, true);
            }
        *context::self_of(ctx) = obj;
        Cell* saved = stack::top;
        Unwind u = interpreter::eval(&spec, false);
        // A break, throw or return that leaves the spec goes on up through stack::throw_unwind.
        if (u != Unwind::none) stack::throw_unwind(u);
        stack::top = saved;
        // Writes made while the spec ran are not reported as changed, and no field keeps a
        // new-line flag.
        clear_changed(ctx);
        clear_cell_flag(context::values_of(ctx));
    } else {
        // An object spec gives its words and values; series values are then deep-copied and
        // functions rebound to the new object.
        Node src = spec.ctx();
        for (uint32_t i = 0; i < context::word_count(src); ++i) {
            Cell w = *context::word_at(src, i), v = *context::value_at(src, i);
            context::put(ctx, &w, &v);
        }
        copy_series_values(ctx);
        rebind_functions(ctx);
    }
    bool grew = context::word_count(ctx) > before;
    // For example, make proto [a: 2] keeps proto's class when proto already has `a`, while make
    // proto [z: 1] gets a new class.
    obj.data2 = with_proto && !grew ? proto.data2 : static_cast<uint32_t>(new_class_id());
    finish_events(&obj);
    *held = obj;
    *proto_in = obj;
    // Setting the top to `held` drops the held cell and anything the spec left above it.
    stack::top = held;
    return proto_in;
}

// ---- Text ---------------------------------------------------------------------------------------

int32_t serialize(Cell* obj_in, Cell* buffer, bool only, bool all, bool flat, Cell* part, int32_t limit,
                  bool indent, int32_t level, bool mold) {
    // Writes each field as "word: value". Handler fields are left out unless `all`. The limit
    // loses one per character written, and with `part` the loop stops before a field once the
    // limit is below 1. For example, form of [a: 1 b: 2] gives "a: 1\nb: 2", and a flat mold gives
    // "make object! [a: 1 b: 2]".
    Cell obj = *obj_in;
    Node ctx = obj.ctx();
    bool indented = indent && !flat && !only;
    char separator = flat ? ' ' : '\n';
    uint32_t handlers[2] = {canon(words::on_change.symbol()), canon(words::on_deep_change.symbol())};
    bool written = false;
    cycles::push(ctx);
    for (uint32_t i = 0; i < context::word_count(ctx); ++i) {
        if (part && limit < 1) break;
        Cell w = *context::word_at(ctx, i);
        uint32_t sym = canon(w.symbol());
        if (!all && (sym == handlers[0] || sym == handlers[1])) continue;
        // A non-flat, non-only mold starts the body on a new line before the first field.
        if (!written && mold && !flat && !only) {
            put_char(buffer, '\n');
            --limit;
        }
        // Without indentation the separator goes before each field after the first; with
        // indentation it goes after every field.
        if (written && !indented) {
            put_char(buffer, separator);
            --limit;
        }
        written = true;
        if (indented) limit = block::mold_indent(buffer, level, limit);
        w.header = TYPE_WORD;
        limit = actions::form(&w, buffer, part, limit);
        string::concatenate_literal(buffer, ": ");
        limit -= 2;
        Cell v = *context::value_at(ctx, i);
        // An empty cell (header 0) is written as unset.
        if (v.header == 0) v = unset_cell();
        v.header &= ~FLAG_NEW_LINE;
        // A word value is prefixed with a quote so that it molds back as a lit-word rather than as
        // a word to evaluate.
        if (v.type() == TYPE_WORD) {
            put_char(buffer, '\'');
            --limit;
        }
        limit = actions::mold(&v, buffer, false, all, flat, part, limit, level);
        if (indented) {
            put_char(buffer, separator);
            --limit;
        }
    }
    cycles::pop();
    return limit;
}

int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* part, int32_t limit,
             int32_t indent) {
    // A value already being molded writes its cycle mark and stops there.
    if (cycles::detect_q(value, buffer, &limit, true)) return limit;
    if (!only) {
        string::concatenate_literal(buffer, "make object! [");
        // 14 is the length of "make object! [".
        limit -= 14;
    }
    limit = serialize(value, buffer, only, all, flat, part, limit, true, indent + 1, true);
    // The closing bracket is indented to the object's own level when it is nested.
    if (!flat && indent >= 1 && !only) limit = block::mold_indent(buffer, indent, limit);
    if (!only) {
        put_char(buffer, ']');
        --limit;
    }
    return limit;
}

int32_t form(Cell* value, Cell* buffer, Cell* part, int32_t limit) {
    if (cycles::detect_q(value, buffer, &limit, false)) return limit;
    return serialize(value, buffer, false, false, false, part, limit, false, 0, false);
}

// ---- Paths ----------------------------------------------------------------------------------------

namespace {

// The index of the path's word el in the object's context, or -1. Objects
// made from one prototype keep their words in the same places: the index
// a word of this symbol was last found at is tried first, and taken only
// when the word there is of this very symbol (words of a context differ
// in their symbols, case aside, so it is the one the lookup would find).
int32_t index_in(Node ctx, const Cell& el) {
    // A multiplicative hash keeps the top 8 bits of the symbol to choose one of 256 slots. The
    // slot holds the index where a word of that hashed symbol was last found. The guess is
    // accepted only when the word there has the exact same symbol.
    static uint32_t last_found[256];
    uint32_t s = el.symbol();
    uint32_t& guess = last_found[(s * 0x9E3779B1u) >> 24];
    if (guess < context::word_count(ctx) && context::word_at(ctx, guess)->symbol() == s)
        return static_cast<int32_t>(guess);
    int32_t i = context::find_symbol(ctx, s, true);
    if (i >= 0) guess = static_cast<uint32_t>(i);
    return i;
}

}  // namespace

// An element that is not a word fires INVALID_PATH. A word already bound to this context with an
// index in range is used as it is; any other word is looked up.
Cell* eval_path(Cell* parent, Cell* element, Cell* value, Cell* path, Cell*, Cell*, int32_t, bool, bool get,
                bool last) {
    static Cell unset_result{TYPE_UNSET, 0, 0, 0};
    Cell none = none_cell();
    Cell el = *element;
    Cell* where = path ? path : &none;
    if (!in(ANY_WORD, el.type())) fire(err::INVALID_PATH, where, &el);
    Node ctx = parent->ctx();
    int32_t i = -1;
    if (el.ctx() == ctx && el.index() >= 0 && static_cast<uint32_t>(el.index()) < context::word_count(ctx))
        i = el.index();
    else
        i = index_in(ctx, el);
    if (value) {
        if (i < 0) fire(err::INVALID_PATH, where, &el);
        Cell w = context::word_bound(ctx, static_cast<uint32_t>(i));
        w.data3 = static_cast<uint32_t>(i);
        // Setting a missing field fires INVALID_PATH; a present field is set through set_in and
        // answers the value given.
        context::set_in(&w, value, ctx, true);
        return value;
    }
    const Cell* slot = i < 0 ? nullptr : context::value_at(ctx, static_cast<uint32_t>(i));
    if (!slot || slot->type() == TYPE_UNSET) {
        // A missing or unset field answers unset for a get-path's last element. In the middle of a
        // path it fires UNSET_PATH (for example, obj/a/b where a is unset), and otherwise
        // INVALID_PATH.
        if (get && last) {
            unset_result = unset_cell();
            return &unset_result;
        }
        if (!last) fire(err::UNSET_PATH, where, &el);
        fire(err::INVALID_PATH, where, &el);
    }
    // A copy: a field's cell is written only by context::store.
    static Cell result;
    // The answer lives in a static cell and stays valid only until the next get.
    result = *slot;
    return &result;
}

// ---- Comparison -------------------------------------------------------------------------------------

int32_t compare(Cell* value1, Cell* value2, int32_t op) {
    // The same context answers 0, while any two different contexts are never the same. A pair
    // already under comparison answers 0, so objects that hold each other do not recurse for ever.
    if (value2->type() != TYPE_OBJECT) return actions::NOT_COMPARABLE;
    Cell a = *value1, b = *value2;
    if (a.ctx() == b.ctx()) return 0;
    if (op == actions::COMP_SAME) return -1;
    if (cycles::pair_q(a.ctx(), b.ctx())) return 0;
    uint32_t na = context::word_count(a.ctx()), nb = context::word_count(b.ctx());
    // Objects with fewer words order first. Then, field by field, come the word's canonical
    // symbol, the type when the two types cannot be compared, and then the value.
    if (na != nb) return na < nb ? -1 : 1;
    cycles::push_pair(a.ctx(), b.ctx());
    int32_t result = 0;
    for (uint32_t i = 0; i < na && result == 0; ++i) {
        uint32_t sa = canon(context::word_at(a.ctx(), i)->symbol());
        uint32_t sb = canon(context::word_at(b.ctx(), i)->symbol());
        if (sa != sb) {
            result = sa < sb ? -1 : 1;
            break;
        }
        Cell va = *context::value_at(a.ctx(), i), vb = *context::value_at(b.ctx(), i);
        uint32_t ta = va.type(), tb = vb.type();
        bool comparable = ta == tb || (in(ALL_WORD, ta) && in(ALL_WORD, tb)) || (in(NUMBER, ta) && in(NUMBER, tb));
        if (!comparable) {
            result = ta < tb ? -1 : 1;
            break;
        }
        int32_t r = actions::compare(&va, &vb, op);
        // Values that cannot be compared order the first object first.
        if (r == actions::NOT_COMPARABLE) r = -1;
        result = r;
    }
    cycles::pop_n(2);
    return result;
}

// ---- Copy, put, select, modify, reflect ---------------------------------------------------------------

Cell* copy(Cell* value, Cell* result, Cell* part, bool deep, Cell* types) {
    // /part is refused for objects.
    if (part) {
        Cell word = words::ref::part;
        Cell p = *part;
        fire(err::INVALID_REFINE_ARG, &word, &p);
    }
    Cell obj = *value;
    // An object being copied already (it holds itself) stays shared.
    if (cycles::find_q(obj.ctx())) {
        *result = obj;
        return result;
    }
    return copy_into(&obj, result, deep, types, true);
}

// The key must be a word! and must name an existing field, else INVALID_PATH. The slot receives
// the value that was put.
Cell* put(Cell* series, Cell* key, Cell* value, bool) {
    Cell k = *key;
    if (k.type() != TYPE_WORD) {
        Cell dt = dtype(k.type());
        fire(err::INVALID_KEY_TYPE, &dt);
    }
    Cell obj = *series;
    int32_t i = context::find_symbol(obj.ctx(), k.symbol(), true);
    if (i < 0) fire(err::INVALID_PATH, &k, &k);
    Cell w = context::word_bound(obj.ctx(), static_cast<uint32_t>(i));
    w.data3 = static_cast<uint32_t>(i);
    context::set_in(&w, value, obj.ctx(), true);
    *series = *value;
    return series;
}

// Any word kind is accepted; a missing field answers none.
Cell* select(Cell* series, Cell* value, Cell*, bool, bool, bool, bool, Cell*, Cell*, bool, bool) {
    Cell k = *value;
    if (!in(ANY_WORD, k.type())) {
        Cell dt = dtype(k.type());
        fire(err::INVALID_TYPE, &dt);
    }
    Cell obj = *series;
    Cell r = *select_word(&obj, &k);
    *series = r;
    return series;
}

namespace {

// Matches any word kind by canonical symbol.
bool field_is_q(const Cell* field, uint32_t sym) {
    return in(ALL_WORD, field->type()) && canon(field->symbol()) == canon(sym);
}

// A new block of `n` cells written by `fill(i, out)`, in the slot.
template <typename Fill>
void fill_block(Cell* slot, uint32_t n, Fill fill) {
    // The capacity is at least one cell. A fill that answers false skips that cell, so the block
    // may hold fewer than n cells.
    Cell blk;
    block::make_at(&blk, n ? n : 1);
    stack::push(&blk);
    for (uint32_t i = 0; i < n; ++i) {
        Cell c;
        if (!fill(i, &c)) continue;
        block::rs_append(&blk, &c);
    }
    stack::pop(1);
    *slot = blk;
}

}  // namespace

// `changed` accepts only none and clears the written flags. `owner` makes the object own itself.
// `owned` with none releases the object, and with [object word] binds it under that object's word.
// Every other field or value fires INVALID_ARG. The target receives the value given.
Cell* modify(Cell* target, Cell* field, Cell* value, bool) {
    Cell obj = *target, f = *field, v = *value;
    if (field_is_q(&f, words::changed.symbol())) {
        if (v.type() != TYPE_NONE) fire(err::INVALID_ARG, &v);
        clear_changed(obj.ctx());
    } else if (field_is_q(&f, words::sym::owner)) {
        Cell none = none_cell();
        ownership::bind_owner(&obj, &obj, &none);
    } else if (field_is_q(&f, words::sym::owned)) {
        if (v.type() == TYPE_NONE) {
            ownership::release_object(&obj);
        } else if (v.type() == TYPE_BLOCK && block::rs_length_q(&v) >= 2 &&
                   in(ANY_OBJECT, block::rs_clamp_head(&v)[0].type()) && in(ALL_WORD, block::rs_clamp_head(&v)[1].type())) {
            Cell owner = block::rs_clamp_head(&v)[0], under = block::rs_clamp_head(&v)[1];
            under.header &= ~FLAG_NEW_LINE;
            set_type(&under, TYPE_WORD);
            ownership::bind_object(&obj, &owner, &under);
        } else {
            fire(err::INVALID_ARG, &v);
        }
    } else {
        fire(err::INVALID_ARG, &f);
    }
    *target = v;
    return target;
}

Cell* reflect(Cell* value, Cell* field) {
    Cell obj = *value, f = *field;
    Node ctx = obj.ctx();
    uint32_t n = context::word_count(ctx);
    if (field_is_q(&f, words::changed.symbol())) {
        // Lists only the fields whose words carry the written flag.
        fill_block(value, n, [&](uint32_t i, Cell* out) {
            Cell w = context::word_bound(ctx, i);
            if (!(w.header & FLAG_FIELD_WRITTEN)) return false;
            w.header = TYPE_WORD;
            *out = w;
            return true;
        });
    } else if (field_is_q(&f, words::sym::class_)) {
        *value = int_cell(static_cast<int32_t>(obj.data2));
    } else if (field_is_q(&f, words::sym::words)) {
        fill_block(value, n, [&](uint32_t i, Cell* out) {
            Cell w = context::word_bound(ctx, i);
            w.header = TYPE_WORD;
            w.data3 = i;
            *out = w;
            return true;
        });
    } else if (field_is_q(&f, words::sym::values)) {
        fill_block(value, n, [&](uint32_t i, Cell* out) {
            *out = *context::value_at(ctx, i);
            out->header &= ~FLAG_NEW_LINE;
            return true;
        });
    } else if (field_is_q(&f, words::sym::body)) {
        // Cells are filled in pairs: an even cell is the set-word with new-line set, and an odd
        // cell is its value. So a: 1 b: 2 gives [a: 1 b: 2], one pair per line.
        fill_block(value, 2 * n, [&](uint32_t j, Cell* out) {
            uint32_t i = j / 2;
            if (j % 2 == 0) {
                Cell w = context::word_bound(ctx, i);
                w.header = TYPE_SET_WORD | FLAG_NEW_LINE;
                w.data3 = i;
                *out = w;
            } else {
                *out = *context::value_at(ctx, i);
                out->header &= ~FLAG_NEW_LINE;
            }
            return true;
        });
    } else if (field_is_q(&f, words::sym::owner)) {
        *value = logic_cell((context::cell_of(ctx)->header & ownership::FLAG_OWNER) != 0);
    } else if (field_is_q(&f, words::sym::events_q)) {
        *value = logic_cell(obj.data3 != 0);
    } else {
        fire(err::NOT_DONE);
    }
    return value;
}

}  // namespace object

// ---- Registration --------------------------------------------------------------

template <>
void datatype::init_type<TYPE_OBJECT>() {
    // The hooks let context writes and ownership changes call this file's handlers; the counter is
    // reset so class ids start again.
    object::class_counter = object::FIRST_CLASS_ID;
    context::fire_on_change_hook = object::fire_on_change;
    ownership::deep_change_hook = object::fire_on_deep_change;
    register_type<TYPE_OBJECT, "o-o-ooo-o --------------- -----o----------o--o------- ---o-------">(
        own<slot::make>(object::make), own<slot::reflect>(object::reflect),
        own<slot::form>(object::form), own<slot::mold>(object::mold),
        own<slot::eval_path>(object::eval_path), own<slot::compare>(object::compare),
        own<slot::copy>(object::copy), own<slot::put>(object::put),
        own<slot::select>(object::select), own<slot::modify>(object::modify));
}
