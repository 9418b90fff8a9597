// Tcl's own notifier on Unix, in a threaded build, runs a thread of its own that waits on every
// file the event loop watches and hands each readiness over to the waiting thread through a pipe
// and a condition variable: every wake-up of the Tk thread (a timer, an X event) wakes that thread
// too, and costs both several system calls. This notifier waits in the calling thread itself, with
// one poll() over its files and an eventfd that other threads use to alert it, so a timer is one
// wake-up of one thread. Windows keeps Tcl's notifier (a message loop, no extra thread).
#pragma once

namespace wendral::tk {

// Puts the notifier in place for every thread that starts Tcl after it; call once, before the
// first interpreter. Idempotent.
void install_event_notifier();

// True when this process's Tcl runs on the notifier above.
bool event_notifier_installed();

// Runs `hook(data)` on the calling thread just before each wait of its event loop that may block
// (one with time left, not a look at what is ready): after everything the loop ran, idle work
// included, and without a pass of the loop of its own. A hook adds or removes none. Nothing runs
// off the notifier above.
using BeforeBlockHook = void (*)(void* data);
void add_before_block_hook(BeforeBlockHook hook, void* data);
void remove_before_block_hook(BeforeBlockHook hook, void* data);

}  // namespace wendral::tk
