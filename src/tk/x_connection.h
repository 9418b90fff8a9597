// Keeps the Tk thread from waiting on the X server while it runs the program's own steps. Two
// things made it wait, each wait a wake-up of the server and then of the Tk thread:
// - Xlib blocks while the connection's socket is full, and one map frame (about 0.7 MB of
//   pixels) fills the default socket buffer several times over;
// - Tk wraps every text measurement and drawing in an X error handler, and every tenth handler it
//   removes syncs with the server when requests are still unanswered, so measuring text in a step
//   waited for the server to finish drawing the last frame.
// Both do nothing off X11.
#pragma once

#include <tcl.h>

namespace wendral::tk {

// Lets the main window's X connection hold a whole frame unread (as much as the system allows).
void enlarge_x_send_buffer(Tcl_Interp* interp);

// Just before the Tk thread next waits, after the redisplays the loop runs first, asks the server
// to report back once it has processed every request sent so far, so that Xlib knows none is
// unanswered and Tk's error handlers need no sync. The report is a property change on the main
// window, read with the other events. Asking costs the loop no pass of its own. At most one is
// pending; nothing is sent when no request is unanswered, nor when the only one is the no-op with
// which Tk answers the report. Once it is answered, it is sent again up to three times, each just
// before the Tk thread next waits, while a request sent since is unanswered.
void mark_x_requests_before_wait(Tcl_Interp* interp);

// Drops a pending mark and its repeats.
void cancel_x_request_mark(Tcl_Interp* interp);

}  // namespace wendral::tk
