// The text-terminal back end of the View engine: widgets made for faces,
// windows, rendering into the cell grid, event delivery to widgets and to
// `system/view/awake`, the event loop, and the routines of
// `system/view/platform` and of the event helpers.
#pragma once
#include <cstdint>

namespace gui {

// Puts the back end's and the DRAW interpreter's routine bodies into the
// routine table.
void register_routines();
// While windows are shown, runs the event loop for `seconds` (the native
// `wait` calls it) and answers true; false, having done nothing, otherwise.
bool do_events_wait(double seconds);

}  // namespace gui
