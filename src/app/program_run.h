// The program's run from its diagnostics to the end of its threads. main runs it, and so does the
// exit test's driver, so the end a test sees is the program's own.
#pragma once

#include <chrono>
#include <functional>

#include "app/zorazar.h"

namespace wendral::tk {
class Interp;
}  // namespace wendral::tk

namespace wendral::app {

// How long the end of the program waits for requests still in flight; each one's journal row
// already says where it stands, so the next start recovers whatever is cut off.
inline constexpr std::chrono::milliseconds WORKERS_AT_EXIT{2000};

// The status of a program whose display went away under it (a logout ends the X server).
inline constexpr int DISPLAY_LOST_STATUS = 1;

// Called once the host is built, before the event loop starts.
using ProgramStarted = std::function<void(tk::Interp&, Zorazar&)>;

// Starts diagnostics, builds the host on a new Tk root and runs the event loop until the host
// closes its window; the status is 0, or 1 after an error that escaped (recorded and printed).
// Then waits up to WORKERS_AT_EXIT for the workers (recording "app.worker_left" with the name of
// each one that outlasts it) and closes the recorder, so no thread of ours runs when the caller
// returns from main. When a worker is still inside a request after the
// wait, the process ends here with the status, without static destructors, and this never
// returns. Should the display go away meanwhile, the host ends by the steps that need no
// display (Zorazar::end_without_display), the same wait and close follow, and the process ends
// there with DISPLAY_LOST_STATUS: nothing touches the display again, and this never returns.
int run_program(ZorazarOptions options, const ProgramStarted& started = {});

}  // namespace wendral::app
