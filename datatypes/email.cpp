// email!: e-mail addresses; molded as their bare text, with the path words
// `user` and `host` for the parts around the at sign.
#include "datatypes/datatype.h"
#include "datatypes/string.h"
#include "model/errors.h"
#include "model/stack.h"
#include "model/symbol.h"
#include "model/words.h"

namespace email {

Cell* push(const Cell* value) { return stack::push(value); }

int32_t mold(Cell* value, Cell* buffer, bool, bool, bool, Cell* part, int32_t limit, int32_t) {
    return string::form(value, buffer, part, limit);
}

Cell* eval_path(Cell* parent, Cell* element, Cell* value, Cell* path, Cell* holder, Cell* prev,
                int32_t index, bool case_, bool get, bool last) {
    // An integer element indexes characters as in a string path, so only words take the user and
    // host route.
    if (element->type() == TYPE_INTEGER)
        return string::eval_path(parent, element, value, path, holder, prev, index, case_, get, last);
    Cell none{TYPE_NONE, 0, 0, 0};
    // Errors name the path when there is one, otherwise a none cell.
    Cell* where = path ? path : &none;
    bool user = false;
    if (element->type() == TYPE_WORD) {
        uint32_t sym = symbol::resolve(element->symbol());
        // Only the words user and host are accepted; any other word, or any other element type,
        // fires invalid-path.
        if (sym == symbol::resolve(words::sym::user)) user = true;
        else if (sym != symbol::resolve(words::sym::host)) fire(err::INVALID_PATH, where, element);
    } else {
        fire(err::INVALID_PATH, where, element);
    }
    Cell email = *parent;
    uint32_t length = string::rs_length_q(&email);
    int32_t found = string::find_char(&email, '@');
    // With no at sign, at equals the length, so user is the whole text and host is empty. For
    // "ab@cd", at is 2: user is 2 characters, and host starts at 3 with 2 characters.
    uint32_t at = found < 0 ? length : static_cast<uint32_t>(found);
    if (value) {
        Cell target = email;
        int32_t part;
        if (user) {
            part = static_cast<int32_t>(at);
        } else {
            // Setting host replaces everything after the at sign; setting user replaces the first
            // `at` characters.
            uint32_t from = at < length ? at + 1 : length;
            target.data1 += from;
            part = static_cast<int32_t>(length - from);
        }
        // The change runs on a pushed copy of the shifted reference, popped right after.
        Cell* slot = stack::push(&target);
        Cell v = *value;
        string::change(slot, &v, part, false, 1);
        stack::pop(1);
        return value;
    }
    uint32_t from = user ? 0 : (at < length ? at + 1 : length);
    uint32_t count = user ? at : length - from;
    Cell* slot = string::rs_make_at(stack::push_slot(), count);
    Cell src = email;
    src.data1 += from;
    string::concatenate(slot, &src, static_cast<int32_t>(count), false);
    Cell r = *slot;
    stack::pop(1);
    // The extracted part overwrites the parent's cell and is returned from there.
    return copy_cell(&r, parent);
}

}  // namespace email

// ---- Registration --------------------------------------------------------------

template <>
void datatype::init_type<TYPE_EMAIL>() {
    register_type<TYPE_EMAIL, "i-iiioo-i --------------- iiiiiiiiiiiiiiiiiiii-iiiii- ---i-------">(
        own<slot::mold>(email::mold), own<slot::eval_path>(email::eval_path));
}
