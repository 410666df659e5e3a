// The in-place op kernel's out-of-line part: the ops whose specs were verified.
#include "evaluator/op_kernel.h"

#include "model/callable_cells.h"
#include "evaluator/call_protocol.h"

namespace interpreter {

Verified verified[F_COUNT];

[[gnu::noinline]] bool verify_numbers(const Cell& op, FastOp f) {
    uint32_t cycles = collector::cycles;
    Cell callee = native::op_callee(op);
    Cell cache = *cache_slot(&callee);
    if (cache.type() != TYPE_BLOCK) return false;  // the call builds it
    CallShape shape = CallShape::of(cells_of(&cache));
    if (!shape.plain_normal(2)) return false;
    for (uint32_t i = 0; i < 2; ++i) {
        const Cell& arg = shape.arg(i);
        if (!typeset::has_q(&arg, TYPE_INTEGER) || (!integers_only(f) && !typeset::has_q(&arg, TYPE_FLOAT)))
            return false;
    }
    remember(verified[f], Verified{op.data3}, cycles);
    return true;
}

}  // namespace interpreter
