// The shared body of point2D! and point3D! (N coordinates as 32-bit floats
// in words 1..N); each datatype's file instantiates it and registers.
#pragma once
#include <cmath>
#include <cstdio>
#include <cstring>

#include "datatypes/block.h"
#include "datatypes/datatype.h"
#include "datatypes/float.h"
#include "datatypes/scalar.h"
#include "model/actions.h"
#include "model/stack.h"
#include "model/words.h"
#include "runtime/hashtable.h"
#include "runtime/rng.h"
#include "runtime/typesets.h"

namespace point_impl {

// Every member is static and works directly on a cell's data words. Coordinate i is kept as the
// raw bits of a float in the word i places after data1, for i from 0 to N-1.
template <uint32_t N>
struct Point {
    static constexpr uint32_t type = N == 2 ? TYPE_POINT2D : TYPE_POINT3D;

    // The indexing relies on data1, data2 and data3 being consecutive words. memcpy copies the 4
    // bytes so the word's bits are read as a float.
    static float get(const Cell* p, uint32_t i) {
        float f;
        std::memcpy(&f, &p->data1 + i, 4);
        return f;
    }
    // The double is narrowed to single precision when stored. For example, 0.1 is kept as the
    // nearest float, not as the exact double.
    static void put(Cell* p, uint32_t i, double v) {
        float f = static_cast<float>(v);
        std::memcpy(&p->data1 + i, &f, 4);
    }
    // data3 is zeroed first, so a point2D! always leaves its unused third word at 0; for a
    // point3D! the loop then overwrites it.
    static Cell* make_at(Cell* slot, const double* v) {
        set_type(slot, type);
        slot->data3 = 0;
        for (uint32_t i = 0; i < N; ++i) put(slot, i, v[i]);
        return slot;
    }

    // The coordinate a field word or index names (0-based), or -1.
    static int32_t field_of(const Cell* element, bool& is_word) {
        // An integer 1..N maps to 0..N-1: 2 gives 1, while 0 or N+1 gives -1. Words x and y always
        // match, and z matches only when N is 3. is_word is true for any word, even one that names
        // no coordinate, so pick can choose its error.
        is_word = false;
        if (element->type() == TYPE_INTEGER) {
            int32_t n = element->int_value();
            return n >= 1 && n <= static_cast<int32_t>(N) ? n - 1 : -1;
        }
        if (element->type() == TYPE_WORD) {
            is_word = true;
            if (scalar::word_is(element, words::sym::x)) return 0;
            if (scalar::word_is(element, words::sym::y)) return 1;
            if (N == 3 && scalar::word_is(element, words::sym::z)) return 2;
        }
        return -1;
    }

    // The coordinates of a pair!, point2D! or point3D! (z 0 when missing).
    static bool coordinates(const Cell* v, double* out) {
        // z defaults to 0, so a pair! or point2D! copied into a three-wide array leaves a defined
        // third coordinate.
        out[2] = 0;
        switch (v->type()) {
            case TYPE_PAIR: out[0] = v->int_value(); out[1] = static_cast<int32_t>(v->data3); return true;
            case TYPE_POINT2D: case TYPE_POINT3D: {
                uint32_t n = v->type() == TYPE_POINT2D ? 2 : 3;
                // Reading does not depend on N, so Point<3>::get serves both types. The count
                // follows the source's own type, so a point3D! source fills all three entries.
                for (uint32_t i = 0; i < n; ++i) out[i] = Point<3>::get(v, i);
                return true;
            }
            default: return false;
        }
    }

    // make also serves as to. A block spec needs at least N values and only the first N are used;
    // each must be an integer or a float, or a malconstruct error is raised.
    static Cell* make(Cell* proto, Cell* spec, uint32_t) {
        double v[3] = {0, 0, 0};
        switch (spec->type()) {
            case TYPE_BLOCK: case TYPE_PAREN: case TYPE_HASH: {
                if (block::rs_length_q(spec) < N) datatype::fire_malconstruct(type, spec);
                for (uint32_t i = 0; i < N; ++i) {
                    const Cell* c = block::rs_clamp_head(spec) + i;
                    if (c->type() == TYPE_INTEGER) v[i] = c->int_value();
                    else if (c->type() == TYPE_FLOAT) v[i] = c->float_value();
                    else datatype::fire_malconstruct(type, spec);
                }
                break;
            }
            // A single number is copied to every coordinate: a point3D! made from 5 is (5, 5, 5).
            case TYPE_INTEGER: v[0] = v[1] = v[2] = spec->int_value(); break;
            case TYPE_FLOAT: v[0] = v[1] = v[2] = spec->float_value(); break;
            case TYPE_PAIR: coordinates(spec, v); break;
            case TYPE_POINT2D:
                coordinates(spec, v);
                break;
            case TYPE_POINT3D:
                // A point3D! cannot be narrowed to a point2D!. Widening a point2D! to a point3D!
                // gives z 0.
                if (N != 3) scalar::bad_to_arg(type, spec);
                coordinates(spec, v);
                break;
            default: {
                // Any string type is loaded as source text. The result must be exactly this
                // datatype, and it is returned as loaded, without going through make_at.
                if (!in(ANY_STRING, spec->type())) scalar::bad_to_arg(type, spec);
                Cell r = scalar::load_text(spec);
                if (r.type() != type) scalar::bad_to_arg(type, spec);
                *proto = r;
                return proto;
            }
        }
        // Assigning the whole header clears any flags before make_at runs, because make_at's
        // set_type keeps the flags.
        proto->header = type;
        return make_at(proto, v);
    }

    // With `all` (mold/all) every coordinate keeps the digits it needs to
    // load back as the same single.
    static int32_t form_text(Cell* value, Cell* buffer, int32_t limit, bool all) {
        // Writes "(x, y)" or "(x, y, z)". Each scalar::append takes the remaining limit and
        // returns it reduced.
        limit = scalar::append(buffer, "(", limit);
        for (uint32_t i = 0; i < N; ++i) {
            if (i) limit = scalar::append(buffer, ", ", limit);
            double c = get(value, i);
            // A zero coordinate, or any coordinate when all is not set, uses the regular float
            // formatting. Only mold/all with a nonzero value gets the shortest digits that
            // round-trip.
            limit = scalar::append(buffer, all && c != 0.0 ? float_::shortest_text(c, true, false)
                                                           : float_::form_float(c, 5), limit);
        }
        return scalar::append(buffer, ")", limit);
    }
    static int32_t form(Cell* value, Cell* buffer, Cell*, int32_t limit) { return form_text(value, buffer, limit, false); }
    static int32_t mold(Cell* value, Cell* buffer, bool, bool all, bool, Cell*, int32_t limit, int32_t) {
        return form_text(value, buffer, limit, all);
    }

    // The result overwrites value1 in place. An integer, float or percent right operand is applied
    // to every coordinate. A pair! is accepted only by point2D!, and any other type must be the
    // same point type, or INVALID_TYPE is raised.
    static Cell* do_math(Cell* value1, Cell* value2, int32_t op) {
        double r[3];
        bool scale = false;
        switch (value2->type()) {
            case TYPE_INTEGER: r[0] = r[1] = r[2] = value2->int_value(); break;
            case TYPE_FLOAT: case TYPE_PERCENT:
                r[0] = r[1] = r[2] = value2->float_value();
                // Multiplying or dividing by a float or percent is done directly in double. For
                // example, (3, 4) * 50% gives (1.5, 2). Every other case goes through
                // float_::do_math_op.
                scale = op == 2 || op == 3;
                break;
            case TYPE_PAIR:
                if (N != 2) scalar::fire_type(err::INVALID_TYPE, value2->type());
                coordinates(value2, r);
                break;
            default:
                if (value2->type() != type) scalar::fire_type(err::INVALID_TYPE, value2->type());
                coordinates(value2, r);
        }
        double out[3];
        // Each result is computed in double and narrowed to single only when put writes it back.
        for (uint32_t i = 0; i < N; ++i) {
            double a = get(value1, i);
            out[i] = scale ? (op == 2 ? a * r[i] : a / r[i]) : float_::do_math_op(a, r[i], op);
        }
        for (uint32_t i = 0; i < N; ++i) put(value1, i, out[i]);
        return value1;
    }

    using Math = scalar::Math<do_math>;

    static Cell* absolute(Cell* value) {
        for (uint32_t i = 0; i < N; ++i) put(value, i, std::fabs(get(value, i)));
        return value;
    }
    // Subtracting from 0.0 means a zero coordinate of either sign becomes +0, not -0.
    static Cell* negate(Cell* value) {
        for (uint32_t i = 0; i < N; ++i) put(value, i, 0.0 - get(value, i));
        return value;
    }
    // Swaps the first and last coordinate: (1, 2) becomes (2, 1), and (1, 2, 3) becomes (3, 2, 1).
    // The part arguments are ignored.
    static Cell* reverse(Cell* value, Cell*, Cell*) {
        float a = get(value, 0), b = get(value, N - 1);
        put(value, 0, b);
        put(value, N - 1, a);
        return value;
    }

    // For a point2D!, a pair! operand is first turned into a point2D! in a local copy. Any other
    // mismatched type is NOT_COMPARABLE.
    static int32_t compare(Cell* value1, Cell* value2, int32_t op) {
        Cell other = *value2;
        if (N == 2 && other.type() == TYPE_PAIR) {
            double v[3] = {0, 0, 0};
            coordinates(value2, v);
            make_at(&other, v);
            // Setting the header after make_at clears the flags the pair carried and makes the
            // type check below pass.
            other.header = type;
        }
        if (other.type() != type) return actions::NOT_COMPARABLE;
        switch (op) {
            // Loose equality allows each coordinate to differ by what almost_equal_f32_q
            // tolerates. Strict equality needs exact float equality, so 0 equals -0 but NaN never
            // equals itself.
            case actions::COMP_EQUAL: case actions::COMP_NOT_EQUAL: case actions::COMP_FIND:
                for (uint32_t i = 0; i < N; ++i)
                    if (!float_::almost_equal_f32_q(get(value1, i), get(&other, i))) return 1;
                return 0;
            case actions::COMP_STRICT_EQUAL:
                for (uint32_t i = 0; i < N; ++i)
                    if (get(value1, i) != get(&other, i)) return 1;
                return 0;
            case actions::COMP_SAME:
                // Compares the raw bits of all N words, so +0 and -0 differ.
                return std::memcmp(&value1->data1, &other.data1, 4 * N) == 0 ? 0 : 1;
            default:
                // Ordering is decided by the first coordinate that is not almost equal. For
                // example, (1, 5) against (1, 2) gives 1, from y.
                for (uint32_t i = 0; i < N; ++i) {
                    float a = get(value1, i), b = get(&other, i);
                    if (float_::almost_equal_f32_q(a, b)) continue;
                    return a < b ? -1 : 1;
                }
                return 0;
        }
    }

    // The scale gives one step per coordinate: a number applies to all of them, and a point or
    // pair applies per coordinate. A money! scale raises NOT_RELATED, and any other type raises
    // INVALID_TYPE.
    static Cell* round(Cell* n, Cell* scale, bool even, bool down, bool half_down, bool floor,
                       bool ceiling, bool half_ceiling) {
        double s[3] = {1, 1, 1};
        if (scale) {
            switch (scale->type()) {
                case TYPE_MONEY: scalar::fire_caller_type(err::NOT_RELATED, TYPE_MONEY);
                case TYPE_INTEGER: s[0] = s[1] = s[2] = scale->int_value(); break;
                case TYPE_FLOAT: case TYPE_PERCENT: s[0] = s[1] = s[2] = scale->float_value(); break;
                case TYPE_PAIR: case TYPE_POINT2D: case TYPE_POINT3D: {
                    double v[3] = {0, 0, 0};
                    coordinates(scale, v);
                    for (uint32_t i = 0; i < 3; ++i) s[i] = v[i];
                    // A pair or point2D scale has no z, so z keeps step 1 rather than the 0 that
                    // coordinates filled in.
                    if (scale->type() != TYPE_POINT3D) s[2] = 1;
                    break;
                }
                default: scalar::fire_type(err::INVALID_TYPE, scale->type());
            }
        }
        for (uint32_t i = 0; i < N; ++i) {
            double step = std::fabs(s[i]);
            // The sign of the step is dropped. A zero or NaN step leaves that coordinate
            // unrounded, so a scale of (0, 0.5) rounds only y.
            if (step == 0 || std::isnan(step)) continue;
            put(n, i, scalar::round(get(n, i), step, {even, down, half_down, floor, ceiling, half_ceiling}));
        }
        return n;
    }

    // Reads when value is null: the chosen coordinate is pushed as a float!. An unknown selector
    // raises INVALID_PATH, naming the path, or the parent when there is no path.
    static Cell* eval_path(Cell* parent, Cell* element, Cell* value, Cell* path, Cell* holder, Cell* prev,
                           int32_t index, bool, bool, bool) {
        bool is_word;
        int32_t i = field_of(element, is_word);
        if (i < 0) fire(err::INVALID_PATH, path ? path : parent, element);
        if (!value) {
            Cell r = scalar::make_float(TYPE_FLOAT, get(parent, static_cast<uint32_t>(i)));
            return stack::push(&r);
        }
        // Only an integer or a float may be assigned, and it is narrowed to single. Any other type
        // raises INVALID_TYPE.
        if (value->type() == TYPE_INTEGER) put(parent, static_cast<uint32_t>(i), value->int_value());
        else if (value->type() == TYPE_FLOAT) put(parent, static_cast<uint32_t>(i), value->float_value());
        else scalar::fire_type(err::INVALID_TYPE, value->type());
        // The coordinate is changed in parent before store_back receives it along with the path,
        // holder, prev and index. The answer is the assigned value, not the point.
        scalar::store_back(parent, path, holder, prev, index);
        return value;
    }

    // The integer index argument is unused, and the selector comes from boxed. A word that names
    // no coordinate raises CANNOT_USE, and anything else out of range raises OUT_OF_RANGE: on a
    // point2D!, 'z gives CANNOT_USE and 3 gives OUT_OF_RANGE.
    static Cell* pick(Cell* value, int32_t, Cell* boxed) {
        bool is_word;
        int32_t i = field_of(boxed, is_word);
        if (i < 0) {
            if (is_word) fire(err::CANNOT_USE, boxed, value);
            fire(err::OUT_OF_RANGE, boxed);
        }
        Cell r = scalar::make_float(TYPE_FLOAT, get(value, static_cast<uint32_t>(i)));
        return stack::push(&r);
    }

    static Cell* random(Cell* value, bool seed, bool secure, bool) {
        if (seed) {
            // Seeding hashes the 4*N raw coordinate bytes into the generator's seed. The cell is
            // then turned into unset and returned.
            rng::seed(static_cast<int32_t>(hashtable::murmur3(&value->data1, 4 * N)));
            value->header = TYPE_UNSET;
            return value;
        }
        for (uint32_t i = 0; i < N; ++i) {
            double v = get(value, i);
            // A zero coordinate stays zero. Each other coordinate is multiplied by a random
            // factor, built from two secure draws or from one regular draw.
            if (v == 0) continue;
            if (secure) {
                double g1 = rng::secure_next(), g2 = rng::secure_next();
                v = v * (g2 + g1 / 2147483647.0) / 2147483648.0;
            } else {
                v = v * rng::next() / 2147483647.0;
            }
            put(value, i, v);
        }
        return value;
    }

    // make also fills the to slot. The arithmetic slots go through scalar::Math wrapped around
    // do_math.
    static void init() {
        using namespace datatype;
        datatype::register_type<type,
                                "oo-oooo-o ooooo-ooo------ --------------o---o-------- -----------">(
            own<slot::make>(make), own<slot::random>(random), own<slot::to>(make),
            own<slot::form>(form), own<slot::mold>(mold), own<slot::eval_path>(eval_path),
            own<slot::compare>(compare), own<slot::absolute>(absolute), own<slot::add>(Math::add),
            own<slot::divide>(Math::divide), own<slot::multiply>(Math::multiply), own<slot::negate>(negate),
            own<slot::remainder>(Math::remainder), own<slot::round>(round), own<slot::subtract>(Math::subtract),
            own<slot::pick>(pick), own<slot::reverse>(reverse));
    }
};

}  // namespace point_impl
