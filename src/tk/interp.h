// The Tcl/Tk interpreter of the program: owns Tcl and Tk, runs commands built from typed words,
// and owns every callback, variable trace and timer that C++ hands to Tcl.
#pragma once

#include <tcl.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "tk/obj.h"

namespace wendral::tk {

class Interp;

// A call into Tcl from a thread other than the one that created the interpreter.
class WrongThread : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

// What an event handler tells Tk: go on with the remaining bindings, or stop them ("break").
enum class Flow { proceed, stop };

// The event fields a handler sees (Tk's %W %x %y %X %Y %D %K %k %A %s %b %w %h). Fields that do
// not apply to the event read as 0 or "". On X11 the wheel buttons 4 and 5 arrive with delta
// +120 and -120, and ISO_Left_Tab arrives as Tab with Shift held.
struct Event {
  std::string widget;
  int x = 0;
  int y = 0;
  int x_root = 0;
  int y_root = 0;
  int delta = 0;
  std::string keysym;
  int keycode = 0;
  std::string text;
  unsigned state = 0;
  int button = 0;
  int width = 0;
  int height = 0;

  static constexpr unsigned kShiftMask = 1U;
  static constexpr unsigned kControlMask = 4U;
  bool shift() const { return (state & kShiftMask) != 0; }
  bool control() const { return (state & kControlMask) != 0; }
};

using EventFn = std::function<Flow(const Event&)>;
// A command's handler receives the words after the command name; its result becomes Tcl's.
using CommandFn = std::function<Obj(const std::vector<Obj>& words)>;
// Receives the message of a background error and Tcl's traceback (empty for C++ failures
// outside Tcl).
using ErrorHook = std::function<void(const std::string& message, const std::string& traceback)>;
using TimerId = std::uint64_t;

// Adapters so handlers may take no arguments and return nothing.
template <class F>
CommandFn to_command_fn(F&& f) {
  using Fn = std::decay_t<F>;
  if constexpr (std::is_invocable_v<Fn&, const std::vector<Obj>&>) {
    using R = std::invoke_result_t<Fn&, const std::vector<Obj>&>;
    return [f = Fn(std::forward<F>(f))](const std::vector<Obj>& words) mutable -> Obj {
      if constexpr (std::is_void_v<R>) {
        f(words);
        return {};
      } else {
        return Arg(f(words)).obj();
      }
    };
  } else {
    return to_command_fn(
        [f = Fn(std::forward<F>(f))](const std::vector<Obj>&) mutable { return f(); });
  }
}

template <class F>
EventFn to_event_fn(F&& f) {
  using Fn = std::decay_t<F>;
  if constexpr (std::is_invocable_v<Fn&, const Event&>) {
    using R = std::invoke_result_t<Fn&, const Event&>;
    return [f = Fn(std::forward<F>(f))](const Event& event) mutable -> Flow {
      if constexpr (std::is_void_v<R>) {
        f(event);
        return Flow::proceed;
      } else {
        return f(event);
      }
    };
  } else {
    return to_event_fn([f = Fn(std::forward<F>(f))](const Event&) mutable { return f(); });
  }
}

// A Tcl command owned by this handle: deleted when the handle goes (or the interpreter does).
class Command {
 public:
  Command() = default;
  Command(Command&& other) noexcept;
  Command& operator=(Command&& other) noexcept;
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;
  ~Command() { reset(); }

  const std::string& name() const { return name_; }
  void reset();

 private:
  friend class Interp;
  Command(Interp& interp, std::string name);
  Interp* interp_ = nullptr;
  std::weak_ptr<const bool> alive_;
  std::string name_;
};

// A write trace on a global Tcl variable, removed when the handle goes.
class VarTrace {
 public:
  struct Slot;
  VarTrace() = default;
  VarTrace(VarTrace&& other) noexcept;
  VarTrace& operator=(VarTrace&& other) noexcept;
  VarTrace(const VarTrace&) = delete;
  VarTrace& operator=(const VarTrace&) = delete;
  ~VarTrace();
  void reset();

 private:
  friend class Interp;
  explicit VarTrace(std::unique_ptr<Slot> slot);
  std::unique_ptr<Slot> slot_;
};

class Interp {
 public:
  // The root window's names in the window system: the instance and class of its WM_CLASS,
  // which task lists show or group by. Tk's own are "tk" and "Tk".
  struct RootNames {
    std::string instance;
    std::string window_class;
  };

  // Creates Tcl and Tk (the root window ".") on the calling thread, which becomes the only
  // thread allowed to use this object. Tcl's `exit` is removed: closing the root window is the
  // only way out of run().
  Interp() : Interp(std::nullopt) {}
  explicit Interp(const std::optional<RootNames>& root_names);
  ~Interp();
  Interp(const Interp&) = delete;
  Interp& operator=(const Interp&) = delete;

  // The raw interpreter, for the few C API calls the binding makes itself (photo blocks).
  Tcl_Interp* raw() const;
  void check_thread() const;
  // X11 lacks some window attributes and delivers the wheel as buttons 4 and 5.
  bool is_x11() const { return x11_; }

  // Runs one command, every word a separate Tcl_Obj. A Tcl error throws TclError.
  Obj call(std::initializer_list<Arg> words);
  Obj call(const Args& words);

  // Grows with every call that may change which items the canvas at `path` holds, their order
  // or their tags, and with every `destroy`: while it reads the same, the canvas stacks what it
  // stacked, and a caller that looked at its order need not look again. Every call passes
  // through call(); a call of another kind of widget with such a subcommand counts too.
  std::uint64_t item_stacking_revision(std::string_view path) const;
  // Canvas::raise's memory: whether raising `item` on the canvas at `path` found it in place at
  // the canvas's current stacking revision, and the note that it did.
  bool raise_in_place(std::string_view path, std::string_view item) const;
  void note_raise_in_place(std::string_view path, std::string_view item);

  // ---- Commands owning C++ handlers ----
  template <class F>
  Command command(F&& f) {
    return make_command(to_command_fn(std::forward<F>(f)));
  }
  // A command deleted together with the window `owner`; returns its name.
  template <class F>
  std::string widget_command(std::string_view owner, F&& f) {
    return make_widget_command(owner, to_command_fn(std::forward<F>(f)));
  }
  Command make_command(CommandFn fn);
  std::string make_widget_command(std::string_view owner, CommandFn fn);
  // A command deleted with the window `owner`, put in place by `apply` (which receives its name).
  // Attaching again under the same `slot` (an option, a protocol) deletes the previous command.
  std::string attach_widget_command(std::string_view owner, std::string_view slot, CommandFn fn,
                                    const std::function<void(const std::string& name)>& apply);
  bool command_exists(std::string_view name);

  // ---- Event bindings ----
  // `bind tag sequence`; the handler lives as long as the window `tag` (or the interpreter when
  // `tag` is a class or bind tag). Binding the same sequence again replaces the handler. A
  // <Destroy> handler runs when its window goes and is deleted at the next idle moment.
  template <class F>
  void bind(std::string_view tag, std::string_view sequence, F&& f) {
    bind_event(tag, sequence, to_event_fn(std::forward<F>(f)));
  }
  // `bind tag sequence +script`: the handler runs after the bindings already there (which keep
  // working) and lives as long as the window; a "break" from an earlier one skips it.
  template <class F>
  void bind_add(std::string_view tag, std::string_view sequence, F&& f) {
    bind_event(tag, sequence, to_event_fn(std::forward<F>(f)), true);
  }
  // `canvas bind item sequence`, living as long as the canvas.
  template <class F>
  void canvas_bind(std::string_view canvas, const Arg& item, std::string_view sequence, F&& f) {
    canvas_bind_event(canvas, item, sequence, to_event_fn(std::forward<F>(f)));
  }
  void bind_event(std::string_view tag, std::string_view sequence, EventFn fn, bool add = false);
  void canvas_bind_event(std::string_view canvas, const Arg& item, std::string_view sequence,
                         EventFn fn);

  // ---- Timers: the binding keeps every pending id so shutdown can cancel them all ----
  TimerId after(int delay_ms, std::function<void()> fn);
  TimerId after_idle(std::function<void()> fn);
  // False when the timer already ran or was cancelled.
  bool after_cancel(TimerId id);
  void cancel_all();
  std::size_t pending_timers() const;

  // ---- Background errors ----
  // Errors of callbacks, bindings and timers end here; null restores the default (stderr).
  void set_background_error_hook(ErrorHook hook);
  void report_background_error(const std::string& message, const std::string& traceback);

  // ---- Global variables ----
  void set_var(std::string_view name, const Arg& value);
  std::optional<Obj> get_var(std::string_view name);
  void unset_var(std::string_view name);
  // Calls `fn` with the new value after every write.
  VarTrace trace_writes(std::string_view name, std::function<void(const Obj& value)> fn);

  // ---- Event loop ----
  // Processes events until the root window is destroyed.
  void run();
  void update();
  void update_idletasks();

  // Expires when the interpreter is deleted; handles check it before cleaning up.
  std::weak_ptr<const bool> lifetime() const { return alive_; }

  // A fresh name for a Tcl object the binding creates ("<prefix><n>").
  std::string unique_name(std::string_view prefix);

 private:
  struct CommandSlot;
  struct OwnerWatch;
  struct TimerSlot;

  struct Trampolines;  // the C procedures Tcl and Tk call back
  friend struct Trampolines;

  std::string create_command(CommandFn fn, std::string owner, std::string binding_key);
  void delete_command(const std::string& name);
  void forget_command(const CommandSlot& slot);
  void watch_owner(const std::string& path, const std::string& command);
  void release_owner(const std::string& path);
  void release_destroy_bindings();
  void require_window(std::string_view path);
  std::string attach_command(const std::string& owner, const std::string& key, CommandFn fn,
                             const std::function<void(const std::string& name)>& apply);
  void install_binding(const Args& prefix, std::string_view sequence, std::string owner, EventFn fn,
                       bool keep_wheel, bool add = false);
  // A slot for a new timer: the spare entry's when there is one.
  std::unique_ptr<TimerSlot> fresh_timer_slot();
  TimerId add_timer(std::unique_ptr<TimerSlot> slot);
  void run_timer(TimerId id);
  void handle_background_error(const std::vector<Obj>& words);
  void count_stacking_change(const std::vector<Tcl_Obj*>& objv);

  friend class Command;
  friend class VarTrace;

  Tcl_Interp* interp_ = nullptr;
  std::thread::id owner_thread_;
  bool x11_ = true;
  std::uint64_t next_name_ = 0;
  TimerId next_timer_ = 0;
  ErrorHook error_hook_;
  std::unordered_map<std::string, CommandSlot*> commands_;  // live commands by name; Tcl owns them
  std::unordered_map<std::string, std::string> attached_;   // binding or slot key -> command name
  std::unordered_map<std::string, std::unique_ptr<OwnerWatch>> owners_;
  // <Destroy> binding commands of destroyed windows, deleted at the next idle moment.
  std::vector<std::string> destroy_bindings_;
  bool destroy_release_pending_ = false;
  std::unordered_map<TimerId, std::unique_ptr<TimerSlot>> timers_;
  // The entry of the last timer that ran, kept for the next timer or idle call: one that re-arms
  // itself on every run (the poll loop) then allocates nothing.
  decltype(timers_)::node_type spare_timer_;
  std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);
  Command bgerror_command_;
  // item_stacking_revision: the changes counted so far, the count at each canvas's last change
  // and at the last `destroy` (which may take any canvas with it).
  std::uint64_t stacking_changes_ = 0;
  std::map<std::string, std::uint64_t, std::less<>> stacking_changed_at_;
  std::uint64_t destroyed_at_ = 0;
  // "path\nitem" -> the canvas's stacking revision when the raise found the item in place.
  std::map<std::string, std::uint64_t, std::less<>> raises_in_place_;
};

}  // namespace wendral::tk
