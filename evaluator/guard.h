// A guard for C++ code that runs Zem code or walks values and may raise,
// where the caller must go on whatever happens (the `end` event of a
// trace, the text of an error report).
#pragma once
#include <cstdint>

#include "model/cycles.h"
#include "evaluator/interpreter.h"
#include "model/stack.h"
#include "model/words.h"
#include "runtime/fault.h"

namespace guard {

// Runs body under a try/all frame of its own: an error raised in it, or a
// throw, break or return that would leave it (which the frame turns into
// an error), stops at the frame instead of cutting the caller's stacks.
// Afterwards the value stack, the call frames, the cycle stack and the
// evaluator's position are as they were before. Answers whether it raised.
template <class Body>
bool raised(Body&& body) {
    stack::Frame* saved_ctop = stack::ctop;
    Cell* saved_arguments = stack::arguments;
    Cell* saved_top = stack::top;
    Cell saved_position = interpreter::position;
    uint32_t saved_cycles = cycles::size();
    bool failed = false;
    stack::mark_try_all(&words::try_);
    try {
        body();
    } catch (const ErrorThrown&) {
        failed = true;
    }
    for (stack::Frame* f = stack::ctop - 1; f >= saved_ctop; --f)
        if (f->type() == stack::FRAME_FUNCTION && f->fn_ctx) stack::set_context_values(f->fn_ctx, f->saved_values);
    stack::ctop = saved_ctop;
    stack::arguments = saved_arguments;
    stack::top = saved_top;
    interpreter::position = saved_position;
    cycles::restore(saved_cycles);
    return failed;
}

}  // namespace guard
