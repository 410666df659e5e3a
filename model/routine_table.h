// The routine table's shape: routines are C++ bodies with a fixed 1-based
// index, made into routine! values by the library with `make routine! [arguments
// index]`. Each folder that defines routines declares its own list (index,
// C++ name, word) beside its bodies and registers them at start-up
// (routine::register_body): ZEM_LIBRARY_ROUTINES in library/routines.h,
// ZEM_CONSOLE_ROUTINES in console/input.h, ZEM_GUI_ROUTINES in
// gui/terminal/backend.h, ZEM_GUI_DRAW_ROUTINES in gui/draw.h. The program
// (app/) sees them all and checks that no index is taken twice.
#pragma once
#include <cstdint>

namespace routines {

// The highest index a routine may take (ranges are handed out per feature,
// so the table may have gaps).
constexpr uint32_t MAX_INDEX = 299;

}  // namespace routines
