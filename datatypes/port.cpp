// port!: objects that carry actions to a scheme's actor. A port does nothing
// itself: each action applied to it calls the function of the same name in
// its actor object, with the port and the action's arguments.
#include "datatypes/port.h"

#include <vector>

#include "datatypes/block.h"
#include "datatypes/datatype.h"
#include "datatypes/object.h"
#include "datatypes/string.h"
#include "model/actions.h"
#include "model/callable_cells.h"
#include "model/context.h"
#include "model/errors.h"
#include "evaluator/interpreter.h"
#include "model/stack.h"
#include "model/symbol.h"
#include "model/word_storage.h"
#include "runtime/typesets.h"

namespace port {

namespace {

// The class id every port made by make carries.
constexpr uint32_t PORT_CLASS_ID = 2;

// A refinement argument as the actor receives it: the cell or none.
Cell arg(const Cell* c) { return c ? *c : none_cell(); }

// Starts from an all-zero unset cell, so word::make_at writes into a fully defined cell.
Cell word_cell(const char* text) {
    Cell w{TYPE_UNSET, 0, 0, 0};
    word::make_at(symbol::make(text), &w);
    return w;
}

// The field of an object by name (none when it has no such field).
Cell field(const Cell* obj, const char* name) {
    Cell w = word_cell(name);
    return *object::select_word(obj, &w);
}

// A name that is not a field of the object is ignored and nothing is stored.
void set_field(const Cell* obj, const char* name, const Cell* value) {
    Cell w = word_cell(name);
    int32_t i = object::find_word(obj, &w);
    if (i >= 0) context::store(obj->ctx(), static_cast<uint32_t>(i), *value);
}

}  // namespace

// Searches the library context when there is one, otherwise the global context. A name that is not
// found gives none.
Cell library_value(const char* name) {
    Node ctx = context::library ? context::library : context::global;
    int32_t i = context::find_symbol(ctx, symbol::make(name), true);
    return i < 0 ? none_cell() : *context::value_at(ctx, static_cast<uint32_t>(i));
}

// Gives none when system is missing or is not an object.
Cell system_field(const char* name) {
    Cell system = library_value("system");
    return system.type() == TYPE_OBJECT ? field(&system, name) : none_cell();
}

// ---- Making and molding -----------------------------------------------------------------

Cell* make(Cell* proto, Cell* spec_in, uint32_t) {
    // The spec is held on the value stack while the port is built. The two slots pushed in this
    // function are popped just before returning.
    Cell spec = *spec_in;
    Cell* held = stack::push(&spec);
    // A spec that is not an object, such as a block, is made into an object from
    // system/standard/port-spec, and that object replaces the held spec.
    if (spec.type() != TYPE_OBJECT) {
        Cell standard = system_field("standard");
        Cell base = standard.type() == TYPE_OBJECT ? field(&standard, "port-spec") : none_cell();
        if (base.type() != TYPE_OBJECT) fire(err::NO_SCHEME, &spec);
        object::make(&base, &spec, TYPE_OBJECT);
        *held = base;
        spec = base;
    }
    Node sctx = spec.ctx();
    // The scheme is the value of the spec's first field. It must be a word!, otherwise NO_SCHEME
    // is raised.
    Cell scheme = context::word_count(sctx) > 0 ? *context::value_at(sctx, 0) : none_cell();
    if (scheme.type() != TYPE_WORD) fire(err::NO_SCHEME, &spec);

    Cell standard = system_field("standard");
    Cell base = standard.type() == TYPE_OBJECT ? field(&standard, "port") : none_cell();
    if (base.type() != TYPE_OBJECT) fire(err::INVALID_PORT, &spec);
    // The port starts as a copy of the system/standard/port template, retyped as port! with its
    // class id.
    Cell* port = stack::push_slot();
    *port = Cell{TYPE_UNSET, 0, 0, 0};
    object::copy_into(&base, port, false, nullptr, false);
    port->header = TYPE_PORT;
    port->data2 = PORT_CLASS_ID;
    port->data3 = 0;
    *context::self_of(port->ctx()) = *port;
    set_field(port, "spec", &spec);
    set_field(port, "scheme", &scheme);

    // The scheme registry: a flat block of name, scheme pairs.
    Cell registry = system_field("schemes");
    Cell found = none_cell();
    if (registry.type() == TYPE_BLOCK) {
        uint32_t n = block::rs_length_q(&registry);
        uint32_t want = symbol::resolve(scheme.symbol());
        // Entries come in name, scheme pairs. A trailing odd entry is skipped by the i + 1 < n
        // bound, and the first name that matches wins. Names are compared after symbol::resolve on
        // both sides, and any word type is accepted as a name.
        for (uint32_t i = 0; i + 1 < n; i += 2) {
            Cell name = *block::rs_abs_at(&registry, registry.head() + i);
            if (in(ANY_WORD, name.type()) && symbol::resolve(name.symbol()) == want) {
                found = *block::rs_abs_at(&registry, registry.head() + i + 1);
                break;
            }
        }
    }
    // The scheme must be an object whose actor field is an object! or a handle!.
    if (found.type() != TYPE_OBJECT) fire(err::UNKNOWN_SCHEME, &spec);
    Cell actor = field(&found, "actor");
    if (actor.type() != TYPE_OBJECT && actor.type() != TYPE_HANDLE) fire(err::INVALID_ACTOR, &spec);
    set_field(port, "actor", &actor);
    // The port is copied out before pop(2), because port points into the stack slot that is about
    // to be dropped.
    Cell result = *port;
    stack::pop(2);
    return copy_cell(&result, proto);
}

int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* part, int32_t limit,
             int32_t indent) {
    string::concatenate_literal(buffer, "make port! [");
    // "make port! [" is 12 characters long.
    limit -= 12;
    limit = object::serialize(value, buffer, only, all, flat, part, limit, true, indent + 1, true);
    // The closing bracket is indented only when the port is nested in other output.
    if (indent > 0) limit = block::mold_indent(buffer, indent, limit);
    string::append_char(series_of(buffer), ']');
    return limit - 1;
}

// Ports compare by identity: a port is equal only to itself.
int32_t compare(Cell* value1, Cell* value2, int32_t op) {
    // The contexts are handed to compare_identity as the identities to compare.
    return actions::compare_identity(value1, value2, value1->ctx(), value2->ctx(), op);
}

// form writes the same text as a plain mold, with no flags set.
int32_t form(Cell* value, Cell* buffer, Cell* part, int32_t limit) {
    return mold(value, buffer, false, false, false, part, limit, 0);
}

// ---- Calling the actor ------------------------------------------------------------------

Cell call_actor(const char* action, Cell* port_in, std::initializer_list<Cell> args) {
    Cell port = *port_in;
    Cell actor = field(&port, "actor");
    // No scheme of ours carries a native actor table: a handle! actor
    // supports no action.
    if (actor.type() == TYPE_HANDLE) fire(err::NO_PORT_ACTION);
    if (actor.type() != TYPE_OBJECT) fire(err::INVALID_PORT);
    // The frame of append bears the name insert, as the actor's function does.
    // The function is found by the action's own spelling, in exact case.
    Cell name = word_cell(action);
    // A name missing from the actor, or one bound to something other than a function!, raises
    // NO_PORT_ACTION with that name.
    int32_t at = context::find_symbol(actor.ctx(), name.symbol(), false);
    Cell fn = at < 0 ? none_cell() : *context::value_at(actor.ctx(), static_cast<uint32_t>(at));
    if (fn.type() != TYPE_FUNCTION) fire(err::NO_PORT_ACTION, &name);

    // The values, in the order of the action's spec: the port, its
    // arguments, then a flag and an argument per refinement. A function
    // whose argument list takes fewer gets the first ones; more are none (a
    // refinement's flag off).
    std::vector<Cell> values{port};
    // The port always comes first, followed by the action's arguments in the order given by the
    // caller.
    values.insert(values.end(), args.begin(), args.end());
    Cell result;
    interpreter::call_with(&fn, &name, values.data(), static_cast<uint32_t>(values.size()), &result, true);
    return result;
}

namespace {

// The result overwrites the port's own cell, so every forwarded action answers in the slot that
// held the port.
Cell* answer(Cell* port, const Cell& result) { return copy_cell(&result, port); }

// The refinement argument and flag of a /part-like length: absent when the
// dispatch passed a negative count.
void counted(int32_t n, Cell* flag, Cell* value) {
    *flag = logic_cell(n >= 0);
    *value = n >= 0 ? int_cell(n) : none_cell();
}

}  // namespace

// ---- Forwarded actions ----------------------------------------------------------------------

#define ZEM_PORT_SIMPLE(name, word)                                                             \
    Cell* name(Cell* port) { return answer(port, call_actor(word, port, {})); }
// Each of these actions forwards only the port, with no other arguments.
ZEM_PORT_SIMPLE(back, "back")
ZEM_PORT_SIMPLE(clear, "clear")
ZEM_PORT_SIMPLE(head, "head")
ZEM_PORT_SIMPLE(head_q, "head?")
ZEM_PORT_SIMPLE(index_q, "index?")
ZEM_PORT_SIMPLE(next, "next")
ZEM_PORT_SIMPLE(tail, "tail")
ZEM_PORT_SIMPLE(tail_q, "tail?")
ZEM_PORT_SIMPLE(create, "create")
ZEM_PORT_SIMPLE(close, "close")
ZEM_PORT_SIMPLE(delete_, "delete")
ZEM_PORT_SIMPLE(query, "query")
ZEM_PORT_SIMPLE(update, "update")
#undef ZEM_PORT_SIMPLE

Cell* at(Cell* port, Cell* index) { return answer(port, call_actor("at", port, {*index})); }
// Each of these single-argument actions passes its argument cell through unchanged.
Cell* skip(Cell* port, Cell* offset) { return answer(port, call_actor("skip", port, {*offset})); }
Cell* swap(Cell* port, Cell* other) { return answer(port, call_actor("swap", port, {*other})); }
Cell* rename(Cell* port, Cell* to) { return answer(port, call_actor("rename", port, {*to})); }

// A boxed selector is passed as given; otherwise the numeric index is sent as an integer.
Cell* pick(Cell* port, int32_t index, Cell* boxed) {
    return answer(port, call_actor("pick", port, {boxed ? *boxed : int_cell(index)}));
}

Cell* poke(Cell* port, int32_t index, Cell* value, Cell* boxed) {
    return answer(port, call_actor("poke", port, {boxed ? *boxed : int_cell(index), *value}));
}

// The actor must answer with an integer!, otherwise INVALID_PORT is raised.
int32_t length_q(Cell* port) {
    Cell r = call_actor("length?", port, {});
    if (r.type() != TYPE_INTEGER) fire(err::INVALID_PORT);
    return r.int_value();
}

namespace {

// The actor receives the value, the part flag and count, only, and then the dup flag and count. A
// dup of 1 or less counts as absent: dup 3 sends true and 3, while dup 1 sends false and none.
Cell* insertion(const char* word, Cell* port, Cell* value, int32_t part, bool only, int32_t dup) {
    Cell part_flag, part_value;
    counted(part, &part_flag, &part_value);
    Cell dup_flag = logic_cell(dup > 1), dup_value = dup > 1 ? int_cell(dup) : none_cell();
    return answer(port, call_actor(word, port, {*value, part_flag, part_value, logic_cell(only), dup_flag, dup_value}));
}

}  // namespace

// append calls the actor's insert function. The trailing flag is not forwarded.
Cell* append(Cell* port, Cell* value, int32_t part, bool only, int32_t dup, bool) {
    return insertion("insert", port, value, part, only, dup);
}
Cell* insert(Cell* port, Cell* value, int32_t part, bool only, int32_t dup, bool) {
    return insertion("insert", port, value, part, only, dup);
}
Cell* change(Cell* port, Cell* value, int32_t part, bool only, int32_t dup) {
    return insertion("change", port, value, part, only, dup);
}

// The answer goes into result when one is given, otherwise into the port's cell.
Cell* copy(Cell* port, Cell* result, Cell* part, bool deep, Cell* types) {
    Cell r = call_actor("copy", port, {logic_cell(part), arg(part), logic_cell(deep), logic_cell(types), arg(types)});
    return copy_cell(&r, result ? result : port);
}

// Each optional Cell* becomes a flag that is true only for a non-null pointer, followed by the
// cell or none.
Cell* find(Cell* port, Cell* value, Cell* part, bool only, bool case_, bool same, bool any, Cell* with, Cell* skip,
           bool last, bool reverse, bool tail, bool match) {
    return answer(port, call_actor("find", port,
                                   {*value, logic_cell(part), arg(part), logic_cell(only), logic_cell(case_), logic_cell(same), logic_cell(any),
                                    logic_cell(with), arg(with), logic_cell(skip), arg(skip), logic_cell(last), logic_cell(reverse),
                                    logic_cell(tail), logic_cell(match)}));
}

Cell* select(Cell* port, Cell* value, Cell* part, bool only, bool case_, bool same, bool any, Cell* with,
             Cell* skip, bool last, bool reverse) {
    return answer(port, call_actor("select", port,
                                   {*value, logic_cell(part), arg(part), logic_cell(only), logic_cell(case_), logic_cell(same),
                                    logic_cell(any), logic_cell(with), arg(with), logic_cell(skip), arg(skip), logic_cell(last),
                                    logic_cell(reverse)}));
}

Cell* sort(Cell* port, bool case_, Cell* skip, Cell* comparator, Cell* part, bool all, bool reverse, bool stable) {
    return answer(port, call_actor("sort", port,
                                   {logic_cell(case_), logic_cell(skip), arg(skip), logic_cell(comparator), arg(comparator),
                                    logic_cell(part), arg(part), logic_cell(all), logic_cell(reverse), logic_cell(stable)}));
}

Cell* move(Cell* port, Cell* target, Cell* part) {
    return answer(port, call_actor("move", port, {*target, logic_cell(part), arg(part)}));
}

Cell* remove(Cell* port, Cell* part, Cell*) {
    return answer(port, call_actor("remove", port, {logic_cell(part), arg(part)}));
}

Cell* reverse(Cell* port, Cell* part, Cell*) {
    return answer(port, call_actor("reverse", port, {logic_cell(part), arg(part)}));
}

Cell* take(Cell* port, Cell* part, bool deep, bool last) {
    return answer(port, call_actor("take", port, {logic_cell(part), arg(part), logic_cell(deep), logic_cell(last)}));
}

Cell* trim(Cell* port, bool head, bool tail, bool auto_, bool lines, bool all, Cell* with) {
    return answer(port, call_actor("trim", port,
                                   {logic_cell(head), logic_cell(tail), logic_cell(auto_), logic_cell(lines), logic_cell(all), logic_cell(with),
                                    arg(with)}));
}

Cell* modify(Cell* port, Cell* field, Cell* value, bool case_) {
    return answer(port, call_actor("modify", port, {*field, *value, logic_cell(case_)}));
}

Cell* put(Cell* port, Cell* key, Cell* value, bool case_) {
    return answer(port, call_actor("put", port, {*key, *value, logic_cell(case_)}));
}

Cell* open(Cell* port, bool new_, bool read, bool write, bool seek, Cell* allow) {
    return answer(port, call_actor("open", port, {logic_cell(new_), logic_cell(read), logic_cell(write), logic_cell(seek), arg(allow)}));
}

// read and write are made of other actions of the actor: open, then copy
// (after insert for write), then close.
Cell* read(Cell* port, Cell* part, Cell* seek, bool, bool, bool, Cell*) {
    // The port and the copy's result are held on the stack across the three calls. The copied data
    // is kept in its own slot so that close does not disturb it, and both slots are dropped before
    // the result is written into the port.
    Cell* p = stack::push(port);
    // The open call sets only the seek flag, from whether seek was given.
    call_actor("open", p, {logic_cell(false), logic_cell(false), logic_cell(false), logic_cell(seek), none_cell()});
    Cell* result = stack::push_slot();
    *result = call_actor("copy", p, {logic_cell(part), arg(part), logic_cell(false), logic_cell(false), none_cell()});
    call_actor("close", p, {});
    Cell r = *result;
    stack::pop(2);
    return copy_cell(&r, port);
}

Cell* write(Cell* port, Cell* data, bool, bool, bool, bool, Cell* part, Cell* seek, Cell*, Cell*) {
    Cell* p = stack::push(port);
    Cell* d = stack::push(data);
    call_actor("open", p, {logic_cell(false), logic_cell(false), logic_cell(true), logic_cell(seek), none_cell()});
    // Only a non-negative integer part is passed to insert as a count. The later copy receives
    // part as it was given.
    bool counted_part = part && part->type() == TYPE_INTEGER && part->int_value() >= 0;
    call_actor("insert", p,
               {*d, logic_cell(counted_part), counted_part ? *part : none_cell(), logic_cell(false), logic_cell(false), none_cell()});
    Cell* result = stack::push_slot();
    *result = call_actor("copy", p, {logic_cell(part), arg(part), logic_cell(false), logic_cell(false), none_cell()});
    call_actor("close", p, {});
    Cell r = *result;
    // Drops the port, data and result slots.
    stack::pop(3);
    return copy_cell(&r, port);
}

}  // namespace port

// ---- Registration --------------------------------------------------------------

template <>
void datatype::init_type<TYPE_PORT>() {
    register_type<TYPE_PORT, "o-i-ooi-o --------------- ooooooooooooooooooooooooooo ooooo-ooooo">(
        own<slot::make>(port::make), own<slot::form>(port::form), own<slot::mold>(port::mold),
        own<slot::compare>(port::compare),
        own<slot::append>(port::append), own<slot::at>(port::at), own<slot::back>(port::back),
        own<slot::change>(port::change), own<slot::clear>(port::clear), own<slot::copy>(port::copy),
        own<slot::find>(port::find), own<slot::head>(port::head), own<slot::head_q>(port::head_q),
        own<slot::index_q>(port::index_q), own<slot::insert>(port::insert), own<slot::length_q>(port::length_q),
        own<slot::move>(port::move), own<slot::next>(port::next), own<slot::pick>(port::pick),
        own<slot::poke>(port::poke), own<slot::put>(port::put), own<slot::remove>(port::remove),
        own<slot::reverse>(port::reverse), own<slot::select>(port::select), own<slot::sort>(port::sort),
        own<slot::skip>(port::skip), own<slot::swap>(port::swap), own<slot::tail>(port::tail),
        own<slot::tail_q>(port::tail_q), own<slot::take>(port::take), own<slot::trim>(port::trim),
        own<slot::create>(port::create), own<slot::close>(port::close), own<slot::delete_>(port::delete_),
        own<slot::modify>(port::modify), own<slot::open>(port::open), own<slot::query>(port::query),
        own<slot::read>(port::read), own<slot::rename>(port::rename), own<slot::update>(port::update),
        own<slot::write>(port::write));
}
