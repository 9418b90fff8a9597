/*
 * Runs a Tcl/Tk interpreter on one thread and lets C++ functions serve as its commands, event
 * bindings, timers, variable traces and error handler. Calls into Tcl go through `Interp::call`,
 * which evaluates ready-made words and turns a Tcl error into a C++ exception; calls back from Tcl
 * enter through `Trampolines`, which finds the slot given to Tcl as client data and keeps
 * exceptions from unwinding into Tcl. Slots therefore need stable addresses, and they point back
 * to the `Interp`, which must stay where it is while they live. Commands tied to a window are
 * deleted with it, and handles that may outlive the interpreter hold a weak `alive` pointer to
 * find out.
 */
#include "tk/interp.h"
#include "tk/event_notifier.h"
#include "tk/x_connection.h"

#include <tk.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <utility>

namespace wendral::tk {

namespace {

// The %-fields every binding script passes, in the order Event is filled. The script holds only
// the binding's own command name and these fields; Tk quotes each substituted value as one word.
constexpr const char* kEventFields[] = {"%W", "%x", "%y", "%X", "%Y", "%D", "%K",
                                        "%k", "%A", "%s", "%b", "%w", "%h"};
// Index of "%D" in `kEventFields`, counted from 0. `install_binding` puts a variant's own delta
// text at this place, so the index must move with "%D" if the fields are reordered.
constexpr std::size_t kDeltaField = 5;
constexpr int kWheelStep = 120;

// Thrown by a binding's handler to answer "break"; caught before it reaches Tcl.
struct StopPropagation {};

int field_int(const Obj& word) {
  // The value is read as `long long` and then narrowed to `int`; a word that is no integer gives
  // 0, so a handler can't tell an absent field from a real 0.
  long long value = 0;
  try {
    value = word.to_int();
  } catch (const TclError&) {
    return 0;  // "??": the field does not apply to this event type
  }
  return static_cast<int>(value);
}

std::string field_text(const Obj& word) {
  std::string text = word.to_string();
  return text == "??" ? std::string() : text;
}

// Words are taken by position, so the indices 0 to 12 must match the order of `kEventFields`. With
// fewer than 13 words, as when something other than a binding calls the command, the handler gets
// a default `Event` instead of a read past the end.
Event parse_event(const std::vector<Obj>& words) {
  Event event;
  if (words.size() < std::size(kEventFields)) return event;
  event.widget = field_text(words[0]);
  event.x = field_int(words[1]);
  event.y = field_int(words[2]);
  event.x_root = field_int(words[3]);
  event.y_root = field_int(words[4]);
  event.delta = field_int(words[5]);
  event.keysym = field_text(words[6]);
  event.keycode = field_int(words[7]);
  event.text = field_text(words[8]);
  event.state = static_cast<unsigned>(field_int(words[9]));
  event.button = field_int(words[10]);
  event.width = field_int(words[11]);
  event.height = field_int(words[12]);
  // X11 names Shift+Tab by its own keysym.
  if (event.keysym == "ISO_Left_Tab") {
    // `sequence_variants` binds this keysym beside Shift+Tab, so handlers can test for "Tab" with
    // the shift mask on each platform.
    event.keysym = "Tab";
    event.state |= Event::kShiftMask;
  }
  return event;
}

// One sequence as Tk is asked to bind it, with the text that stands in the delta field.
struct SequenceVariant {
  std::string sequence;
  std::string delta_field;
};

bool is_shift_tab(std::string_view sequence) {
  // Compared as whole text: a sequence with further modifiers, such as `<Control-Shift-Tab>`, gets
  // no second variant.
  return sequence == "<Shift-Tab>" || sequence == "<Shift-Key-Tab>" ||
         sequence == "<Shift-KeyPress-Tab>";
}

// Gives the sequences to bind for one requested sequence. On X11 `<Control-MouseWheel>` becomes
// `<Control-Button-4>` with the delta text "120" and `<Control-Button-5>` with "-120", and with
// `keep_wheel` also the original with "%D". Button events carry no delta of their own, so the
// fixed number in the script is what lets `parse_event` fill `delta` for them.
std::vector<SequenceVariant> sequence_variants(std::string_view sequence, bool x11,
                                               bool keep_wheel) {
  std::vector<SequenceVariant> variants;
  const std::string text(sequence);
  const std::size_t wheel = text.find("MouseWheel");
  if (x11 && wheel != std::string::npos) {
    // X11 reports the wheel as buttons 4 (away from the user) and 5.
    for (const auto& [button, delta] :
         {std::pair{"Button-4", kWheelStep}, {"Button-5", -kWheelStep}}) {
      std::string variant = text;
      variant.replace(wheel, std::string_view("MouseWheel").size(), button);
      variants.push_back({variant, std::to_string(delta)});
    }
    if (keep_wheel) variants.push_back({text, kEventFields[kDeltaField]});
    return variants;
  }
  variants.push_back({text, kEventFields[kDeltaField]});
  if (x11 && is_shift_tab(sequence))
    variants.push_back({"<Key-ISO_Left_Tab>", kEventFields[kDeltaField]});
  return variants;
}

}  // namespace

// The client data of one Tcl command. Tcl owns it from `create_command` until
// `Trampolines::deleted`; `commands_` only points to it.
struct Interp::CommandSlot {
  Interp* interp = nullptr;
  std::string name;
  std::string owner;            // window whose destruction deletes the command, or ""
  std::string binding_key;      // the binding it serves, or ""
  bool serves_destroy = false;  // bound to the Destroy event: outlives its window's DestroyNotify
  // Shared so a handler that deletes its own command (destroying its widget) stays alive
  // until it returns.
  std::shared_ptr<CommandFn> fn;
};

// The commands to delete when the window at `path` is destroyed. There is one per window, shared
// by its commands, and its address is the client data of Tk's event handler.
struct Interp::OwnerWatch {
  Interp* interp = nullptr;
  std::string path;
  std::vector<std::string> commands;
};

// A pending `after` or `after_idle` call. Its address is the client data Tcl holds, and `token`
// decides in `after_cancel` which of Tcl's two cancelling functions applies.
struct Interp::TimerSlot {
  Interp* interp = nullptr;
  TimerId id = 0;
  Tcl_TimerToken token = nullptr;  // null for an idle call
  std::function<void()> fn;
};

// Owned by the `VarTrace`, not by Tcl, so the trace has to be removed before the slot is freed.
// `interp` may be used only while `alive` has not expired.
struct VarTrace::Slot {
  Interp* interp = nullptr;
  std::weak_ptr<const bool> alive;
  std::string name;
  std::function<void(const Obj&)> fn;
};

struct Interp::Trampolines {
  static int invoke(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    auto* slot = static_cast<CommandSlot*>(data);
    const std::shared_ptr<CommandFn> fn = slot->fn;
    std::vector<Obj> words;
    words.reserve(static_cast<std::size_t>(objc));
    // Starts at 1 because word 0 is the command's own name; a handler sees its arguments alone.
    for (int i = 1; i < objc; ++i) words.emplace_back(objv[i]);
    // No C++ exception may cross into Tcl: it becomes a Tcl error, which Tcl hands to the
    // background-error handler when no caller waits for the result.
    try {
      Obj result = (*fn)(words);
      if (!result.is_null()) Tcl_SetObjResult(interp, result.get());
      return TCL_OK;
    } catch (const StopPropagation&) {
      // In a Tk binding this code ends the handling of the event: the scripts of the remaining
      // binding tags don't run.
      return TCL_BREAK;
    } catch (const TclError& error) {
      // Keep the traceback of the Tcl call that failed inside the handler.
      Tcl_SetObjResult(interp, Obj::from_string(error.what()).get());
      const std::string& info = error.error_info();
      const std::string_view message = error.what();
      // Tcl starts its own traceback with the message just set as the result, so only what follows
      // it is added. With the message "bad option" and the info "bad option\n    while
      // executing…", the part from "\n    while" on is appended and the message isn't repeated.
      if (info.starts_with(message) && info.size() > message.size()) {
        Tcl_AddErrorInfo(interp,
                         (info.substr(message.size()) + "\n    (in a C++ handler)").c_str());
      }
    } catch (const std::exception& error) {
      Tcl_SetObjResult(interp, Obj::from_string(error.what()).get());
    } catch (...) {
      Tcl_SetObjResult(interp, Obj::from_string("unknown C++ exception").get());
    }
    Tcl_SetErrorCode(interp, "WENDRAL", "CALLBACK", nullptr);
    return TCL_ERROR;
  }

  static void deleted(ClientData data) {
    // Runs however the command ends: by `delete_command`, by a script or with the interpreter. The
    // slot is freed at the end of this function, after `forget_command` has used its names to
    // clear the maps.
    std::unique_ptr<CommandSlot> slot(static_cast<CommandSlot*>(data));  // Tcl hands it back
    slot->interp->forget_command(*slot);
  }

  static void owner_event(ClientData data, XEvent* event) {
    if (event->type != DestroyNotify) return;
    auto* watch = static_cast<OwnerWatch*>(data);
    watch->interp->release_owner(watch->path);
  }

  static void release_destroy_bindings(ClientData data) {
    static_cast<Interp*>(data)->release_destroy_bindings();
  }

  static void timer(ClientData data) {
    auto* slot = static_cast<TimerSlot*>(data);
    // Passes the id rather than the slot, because `run_timer` takes the slot out of the map
    // itself.
    slot->interp->run_timer(slot->id);
  }

  static char* trace(ClientData data, Tcl_Interp* interp, const char* name1, const char* name2,
                     int flags) {
    (void)name1;
    (void)name2;
    auto* slot = static_cast<VarTrace::Slot*>(data);
    if ((flags & TCL_TRACE_WRITES) == 0) return nullptr;
    Tcl_Obj* value = Tcl_GetVar2Ex(interp, slot->name.c_str(), nullptr, TCL_GLOBAL_ONLY);
    std::string failure;
    try {
      slot->fn(Obj(value));
      return nullptr;
    } catch (const std::exception& error) {
      failure = error.what();
    } catch (...) {
      failure = "unknown C++ exception";
    }
    // The trace's error becomes the error of the write that fired it.
    char* message = Tcl_Alloc(static_cast<unsigned>(failure.size() + 1));
    std::copy(failure.begin(), failure.end(), message);
    message[failure.size()] = '\0';
    return message;
  }
};

// ---------------------------------------------------------------------------------------------

Command::Command(Interp& interp, std::string name)
    : interp_(&interp), alive_(interp.alive_), name_(std::move(name)) {}

Command::Command(Command&& other) noexcept
    : interp_(std::exchange(other.interp_, nullptr)),
      alive_(std::move(other.alive_)),
      name_(std::move(other.name_)) {
  // A moved-from string may still hold text, so it's cleared to leave the source plainly empty;
  // its null `interp_` already makes its `reset` do nothing.
  other.name_.clear();
}

Command& Command::operator=(Command&& other) noexcept {
  if (this != &other) {
    reset();
    interp_ = std::exchange(other.interp_, nullptr);
    alive_ = std::move(other.alive_);
    name_ = std::move(other.name_);
    other.name_.clear();
  }
  return *this;
}

void Command::reset() {
  // The order of the tests matters: `interp_` may dangle once `alive_` has expired. If the command
  // has already gone in some other way, `delete_command` finds no entry and does nothing.
  if (interp_ != nullptr && !alive_.expired() && !name_.empty()) interp_->delete_command(name_);
  interp_ = nullptr;
  name_.clear();
}

VarTrace::VarTrace(std::unique_ptr<Slot> slot) : slot_(std::move(slot)) {}

VarTrace::VarTrace(VarTrace&& other) noexcept = default;

VarTrace::~VarTrace() { reset(); }

VarTrace& VarTrace::operator=(VarTrace&& other) noexcept {
  if (this != &other) {
    reset();
    slot_ = std::move(other.slot_);
  }
  return *this;
}

void VarTrace::reset() {
  if (slot_ && !slot_->alive.expired()) {
    // Tcl finds a trace by its function, client data and flags together, so these must match those
    // in `trace_writes`. The slot is freed only after this.
    Tcl_UntraceVar2(slot_->interp->raw(), slot_->name.c_str(), nullptr,
                    TCL_GLOBAL_ONLY | TCL_TRACE_WRITES, Interp::Trampolines::trace, slot_.get());
  }
  slot_.reset();
}

// ---------------------------------------------------------------------------------------------

Interp::Interp(const std::optional<RootNames>& root_names)
    : owner_thread_(std::this_thread::get_id()) {
  // One flag for the whole process: several interpreters, on several threads too, share a single
  // set-up of the library.
  static std::once_flag library_ready;
  std::call_once(library_ready, [] {
    // Before Tcl starts this thread's notifier.
    install_event_notifier();
    Tcl_FindExecutable(nullptr);
  });
  interp_ = Tcl_CreateInterp();
  if (root_names) {
    // Tk_Init takes the root window's name from the command line it finds in `argv`.
    const Obj options = make_list({"-name", root_names->instance});
    Tcl_SetVar2Ex(interp_, "argv", nullptr, options.get(), TCL_GLOBAL_ONLY);
  }
  if (Tcl_Init(interp_) != TCL_OK || Tk_Init(interp_) != TCL_OK) {
    // Copied before the interpreter that holds the text is deleted. The deletion has to happen
    // here, since a constructor that throws never gets its destructor run.
    const std::string message = Tcl_GetStringResult(interp_);
    Tcl_DeleteInterp(interp_);
    interp_ = nullptr;
    throw TclError("cannot start Tcl/Tk: " + message);
  }
  // Its class only here: Tk_Init makes it the name with a capital.
  if (root_names) Tk_SetClass(Tk_MainWindow(interp_), root_names->window_class.c_str());
  // A script that calls `exit` would end the whole process; without the command it gets an
  // ordinary Tcl error.
  Tcl_DeleteCommand(interp_, "exit");
  // No canvas of the program holds editable text. Tk counts a canvas as focused while a widget
  // inside it has the focus, and would run its caret timer then, waking the loop twice every
  // 0.9 s to draw nothing.
  call({"option", "add", "*Canvas.insertOffTime", 0, "widgetDefault"});
  x11_ = call({"tk", "windowingsystem"}).to_string() == "x11";
  if (x11_) enlarge_x_send_buffer(interp_);
  // Kept in a member, because Tcl calls this command by name for as long as the interpreter lives,
  // whenever a script fails with no caller waiting.
  bgerror_command_ =
      command([this](const std::vector<Obj>& words) { handle_background_error(words); });
  call({"interp", "bgerror", "", bgerror_command_.name()});
}

Interp::~Interp() {
  if (interp_ == nullptr) return;
  // Destroy the windows while the interpreter is whole, so their commands go with them.
  if (Tk_MainWindow(interp_) != nullptr) {
    // Evaluated directly with the code ignored: `call` would throw on a failure, and this is a
    // destructor.
    Obj words[] = {Obj::from_string("destroy"), Obj::from_string(".")};
    Tcl_Obj* objv[] = {words[0].get(), words[1].get()};
    Tcl_EvalObjv(interp_, 2, objv, TCL_EVAL_GLOBAL);
  }
  // <Destroy> handlers may have started timers; the released bindings' idle call goes too.
  cancel_all();
  // The idle call holds `this`, so it can't be left pending. Its work is done by hand while the
  // interpreter can still delete commands.
  if (destroy_release_pending_) {
    Tcl_CancelIdleCall(Trampolines::release_destroy_bindings, this);
    release_destroy_bindings();
  }
  cancel_x_request_mark(interp_);
  Tcl_ResetResult(interp_);
  // Commands still left are deleted here, and each comes back through `forget_command`, which
  // needs the maps and `this` intact. Only then does `alive_` expire, which turns the `reset` of
  // any `Command` or `VarTrace` that remains, `bgerror_command_` included, into a no-op.
  Tcl_DeleteInterp(interp_);
  alive_.reset();
  interp_ = nullptr;
}

Tcl_Interp* Interp::raw() const {
  check_thread();
  return interp_;
}

void Interp::check_thread() const {
  if (std::this_thread::get_id() != owner_thread_) {
    throw WrongThread("Tcl/Tk used from a thread other than the one that created it");
  }
}

Obj Interp::call(std::initializer_list<Arg> words) { return call(Args(words)); }

// The words are evaluated as one command without being parsed as a script, so a value with spaces,
// brackets or semicolons stays one argument and needs no quoting. `words` keeps the objects alive
// during the evaluation.
Obj Interp::call(const Args& words) {
  check_thread();
  std::vector<Tcl_Obj*> objv;
  objv.reserve(words.size());
  for (const Arg& word : words) objv.push_back(word.obj().get());
  // Counted before the command runs and whether or not it succeeds. A failed command then makes a
  // note stale for nothing, but a change that was made before the failure is never missed.
  count_stacking_change(objv);
  const int code =
      Tcl_EvalObjv(interp_, static_cast<int>(objv.size()), objv.data(), TCL_EVAL_GLOBAL);
  Obj result(Tcl_GetObjResult(interp_));
  // Only an error throws; with any other code the result is returned. The interpreter's result is
  // reset on both paths, so it doesn't leak into the answer of a handler that made this call.
  if (code == TCL_ERROR) {
    const char* info = Tcl_GetVar2(interp_, "errorInfo", nullptr, TCL_GLOBAL_ONLY);
    std::string message = result.to_string();
    Tcl_ResetResult(interp_);
    throw TclError(message, info != nullptr ? info : "");
  }
  Tcl_ResetResult(interp_);
  return result;
}

// A number that rises whenever the items of `path` may have changed order or tags. If `.a` changes
// at 1, `.b` at 2 and a `destroy` comes at 3, both report 3; a raise in `.a` then gives it 4 while
// `.b` stays at 3.
std::uint64_t Interp::item_stacking_revision(std::string_view path) const {
  const auto changed = stacking_changed_at_.find(path);
  return std::max(destroyed_at_, changed == stacking_changed_at_.end() ? 0 : changed->second);
}

namespace {

std::string raise_key(std::string_view path, std::string_view item) {
  // The newline keeps path and item apart: without it `.c1` with item `2` and `.c` with item `12`
  // would share the key `.c12`.
  std::string key(path);
  key += '\n';
  key += item;
  return key;
}

// Raises by item id leave a note each; past this many the notes start over.
constexpr std::size_t MAX_RAISE_NOTES = 64;

}  // namespace

// True only if a note exists and nothing has been counted for the canvas since. A note taken at
// revision 7 stops holding when an `addtag` moves the canvas to 8.
bool Interp::raise_in_place(std::string_view path, std::string_view item) const {
  const auto noted = raises_in_place_.find(raise_key(path, item));
  return noted != raises_in_place_.end() && noted->second == item_stacking_revision(path);
}

void Interp::note_raise_in_place(std::string_view path, std::string_view item) {
  // Dropping notes costs nothing but a later "false" from `raise_in_place`. As a raise made
  // through `call` moves the revision itself, a note holds only when it's taken after that raise.
  if (raises_in_place_.size() >= MAX_RAISE_NOTES) raises_in_place_.clear();
  raises_in_place_.insert_or_assign(raise_key(path, item), item_stacking_revision(path));
}

// Reads the words as `path subcommand …` and errs towards counting: `font create` is counted too,
// under the path "font", which disturbs no canvas. Only commands given to `call` pass here, not
// those a Tcl script runs by itself.
void Interp::count_stacking_change(const std::vector<Tcl_Obj*>& objv) {
  if (objv.empty()) return;
  const auto word = [&](std::size_t index) {
    int length = 0;
    const char* text = Tcl_GetStringFromObj(objv[index], &length);
    return std::string_view(text, static_cast<std::size_t>(length));
  };
  if (word(0) == "destroy") {
    // A destroyed path may be created again as another canvas, so this one mark lifts the revision
    // of every path at once. The entries of single paths are all older than it and can go.
    destroyed_at_ = ++stacking_changes_;
    stacking_changed_at_.clear();
    return;
  }
  if (objv.size() < 2) return;
  const std::string_view subcommand = word(1);
  bool changes = subcommand == "create" || subcommand == "delete" || subcommand == "raise" ||
                 subcommand == "lower" || subcommand == "addtag" || subcommand == "dtag";
  // Of an item's options only its tags bear on what a tag finds.
  for (std::size_t index = 3; !changes && subcommand == "itemconfigure" && index < objv.size();
       ++index) {
    changes = word(index) == "-tags";
  }
  if (!changes) return;
  const std::string_view path = word(0);
  const auto changed = stacking_changed_at_.find(path);
  if (changed != stacking_changed_at_.end()) {
    changed->second = ++stacking_changes_;
  } else {
    stacking_changed_at_.emplace(std::string(path), ++stacking_changes_);
  }
}

// ---- Commands --------------------------------------------------------------------------------

std::string Interp::unique_name(std::string_view prefix) {
  // One counter serves all prefixes, so no number comes twice in an interpreter: "::wendral_cb1"
  // may be followed by "add2".
  return std::string(prefix) + std::to_string(++next_name_);
}

std::string Interp::create_command(CommandFn fn, std::string owner, std::string binding_key) {
  check_thread();
  auto slot = std::make_unique<CommandSlot>();
  slot->interp = this;
  slot->name = unique_name("::wendral_cb");
  slot->owner = std::move(owner);
  slot->binding_key = std::move(binding_key);
  slot->fn = std::make_shared<CommandFn>(std::move(fn));
  const std::string name = slot->name;
  CommandSlot* raw_slot = slot.get();
  // From here Tcl owns the slot and hands it back to Trampolines::deleted.
  Tcl_CreateObjCommand(interp_, name.c_str(), Trampolines::invoke, slot.release(),
                       Trampolines::deleted);
  // The raw pointer is good until Tcl deletes the command, at which point `forget_command` removes
  // the entry.
  commands_[name] = raw_slot;
  if (!raw_slot->owner.empty()) watch_owner(raw_slot->owner, name);
  return name;
}

void Interp::delete_command(const std::string& name) {
  check_thread();
  // The test lets a name be deleted twice without harm and keeps commands that weren't made here
  // out of reach.
  if (commands_.contains(name)) Tcl_DeleteCommand(interp_, name.c_str());
}

void Interp::forget_command(const CommandSlot& slot) {
  commands_.erase(slot.name);
  if (!slot.binding_key.empty()) {
    auto bound = attached_.find(slot.binding_key);
    // When a binding is replaced, `attach_command` has already stored the new name under this key
    // before the old command goes. Comparing the names keeps that new entry.
    if (bound != attached_.end() && bound->second == slot.name) attached_.erase(bound);
  }
  if (!slot.owner.empty()) {
    auto watch = owners_.find(slot.owner);
    if (watch != owners_.end()) std::erase(watch->second->commands, slot.name);
  }
}

Command Interp::make_command(CommandFn fn) {
  return Command(*this, create_command(std::move(fn), {}, {}));
}

void Interp::require_window(std::string_view path) {
  check_thread();
  if (Tk_NameToWindow(interp_, std::string(path).c_str(), Tk_MainWindow(interp_)) == nullptr) {
    // Tk leaves its reason in the interpreter's result; it's copied out and the result reset
    // before the throw.
    const std::string message = Tcl_GetStringResult(interp_);
    Tcl_ResetResult(interp_);
    throw TclError(message);
  }
}

std::string Interp::make_widget_command(std::string_view owner, CommandFn fn) {
  require_window(owner);
  return create_command(std::move(fn), std::string(owner), {});
}

std::string Interp::attach_widget_command(std::string_view owner, std::string_view slot,
                                          CommandFn fn,
                                          const std::function<void(const std::string&)>& apply) {
  require_window(owner);
  // Owner and slot together identify the place a command is attached to, so attaching to the same
  // slot again replaces the earlier command.
  const std::string key = std::string(owner) + '\x1f' + std::string(slot);
  return attach_command(std::string(owner), key, std::move(fn), apply);
}

// Creates the new command, lets `apply` hand its name to Tk, and only then deletes the one it
// replaces. If `apply` throws, the new command is removed and the old one is still attached and
// working; deleting the old one first would leave Tk with the name of a missing command.
std::string Interp::attach_command(const std::string& owner, const std::string& key, CommandFn fn,
                                   const std::function<void(const std::string&)>& apply) {
  const std::string name = create_command(std::move(fn), owner, key);
  try {
    apply(name);
  } catch (...) {
    delete_command(name);
    throw;
  }
  std::string replaced;
  if (auto old = attached_.find(key); old != attached_.end()) replaced = old->second;
  attached_[key] = name;
  if (!replaced.empty()) delete_command(replaced);
  return name;
}

bool Interp::command_exists(std::string_view name) {
  check_thread();
  Tcl_CmdInfo info;
  return Tcl_GetCommandInfo(interp_, std::string(name).c_str(), &info) != 0;
}

void Interp::watch_owner(const std::string& path, const std::string& command) {
  auto found = owners_.find(path);
  if (found == owners_.end()) {
    Tk_Window window = Tk_NameToWindow(interp_, path.c_str(), Tk_MainWindow(interp_));
    if (window == nullptr) {
      Tcl_ResetResult(interp_);
      return;  // not a window: the command lives as long as the interpreter
    }
    auto watch = std::make_unique<OwnerWatch>();
    watch->interp = this;
    watch->path = path;
    // Tk keeps the bare pointer. Moving the `unique_ptr` into `owners_` doesn't move the watch
    // itself, so the pointer stays good.
    Tk_CreateEventHandler(window, StructureNotifyMask, Trampolines::owner_event, watch.get());
    found = owners_.emplace(path, std::move(watch)).first;
  }
  found->second->commands.push_back(command);
}

void Interp::release_owner(const std::string& path) {
  auto found = owners_.find(path);
  if (found == owners_.end()) return;
  // Tk drops the window's event handlers right after this DestroyNotify.
  const std::unique_ptr<OwnerWatch> watch = std::move(found->second);
  // Removed from the map before the commands are deleted, so `forget_command` finds no watch and
  // leaves this list alone.
  owners_.erase(found);
  for (const std::string& name : std::vector<std::string>(watch->commands)) {
    auto command = commands_.find(name);
    if (command == commands_.end()) continue;
    if (command->second->serves_destroy) {
      // Tk runs the <Destroy> bindings after the event handlers (this one included), so their
      // commands must live until the window's destruction is over.
      destroy_bindings_.push_back(name);
    } else {
      Tcl_DeleteCommand(interp_, name.c_str());
    }
  }
  if (!destroy_bindings_.empty() && !destroy_release_pending_) {
    // One idle call serves all windows destroyed before it runs, for instance a parent with its
    // children.
    Tcl_DoWhenIdle(Trampolines::release_destroy_bindings, this);
    destroy_release_pending_ = true;
  }
}

void Interp::release_destroy_bindings() {
  destroy_release_pending_ = false;
  // The list is emptied before the first deletion, and each name is looked up again since its
  // command may have gone in the meantime.
  for (const std::string& name : std::exchange(destroy_bindings_, {})) {
    if (commands_.contains(name)) Tcl_DeleteCommand(interp_, name.c_str());
  }
}

// ---- Bindings --------------------------------------------------------------------------------

void Interp::bind_event(std::string_view tag, std::string_view sequence, EventFn fn, bool add) {
  check_thread();
  // Only an existing window becomes the owner. A binding on a class or on `all` has none, so its
  // command stays until it's replaced or the interpreter goes.
  std::string owner;
  if (tag.starts_with('.') &&
      Tk_NameToWindow(interp_, std::string(tag).c_str(), Tk_MainWindow(interp_)) != nullptr) {
    owner = tag;
  }
  Tcl_ResetResult(interp_);
  install_binding({"bind", tag}, sequence, std::move(owner), std::move(fn), true, add);
}

// The commands belong to the canvas, not to the item: deleting the item leaves them in place until
// the canvas is destroyed or the same item and sequence are bound again.
void Interp::canvas_bind_event(std::string_view canvas, const Arg& item, std::string_view sequence,
                               EventFn fn) {
  // Canvas items accept only key, button, motion and crossing events, so the wheel is bound as
  // buttons 4 and 5 alone on X11.
  install_binding({canvas, "bind", item}, sequence, std::string(canvas), std::move(fn), false);
}

void Interp::install_binding(const Args& prefix, std::string_view sequence, std::string owner,
                             EventFn fn, bool keep_wheel, bool add) {
  check_thread();
  // One request can need several commands, three for the wheel on X11. They share a single
  // function object, so state kept inside the handler is common to all of them.
  auto shared_fn = std::make_shared<EventFn>(std::move(fn));
  CommandFn handler = [shared_fn](const std::vector<Obj>& words) -> Obj {
    if ((*shared_fn)(parse_event(words)) == Flow::stop) throw StopPropagation();
    return {};
  };
  // The key is the prefix words and the sequence, as in `bind`, `.b`, `<Button-4>`, each prefix
  // word ended by a separator. Each variant thus has its own key, and binding again replaces it
  // just as Tk replaces the script.
  std::string key_base;
  for (const Arg& word : prefix) key_base += word.obj().to_string() + '\x1f';
  // An added handler has a key of its own, so it never replaces another.
  if (add) key_base += unique_name("add") + '\x1f';
  for (const SequenceVariant& variant : sequence_variants(sequence, x11_, keep_wheel)) {
    const std::string name = attach_command(
        owner, key_base + variant.sequence, handler, [&](const std::string& command) {
          // Builds, for example, `::wendral_cb7 %W %x %y %X %Y 120 %K …`: the command's name, then
          // the fields in the order `parse_event` reads them.
          std::vector<Obj> script{Obj::from_string(command)};
          for (std::size_t i = 0; i < std::size(kEventFields); ++i) {
            script.push_back(
                Obj::from_string(i == kDeltaField ? variant.delta_field : kEventFields[i]));
          }
          Args words = prefix;
          words.emplace_back(variant.sequence);
          if (add) {
            // The script is the binding's own command and % fields only, never outside text.
            words.emplace_back("+" + Obj::from_list(script).to_string());
          } else {
            words.emplace_back(Obj::from_list(script));
          }
          call(words);
        });
    commands_.at(name)->serves_destroy = variant.sequence.find("Destroy") != std::string::npos;
  }
}

// ---- Timers ----------------------------------------------------------------------------------

TimerId Interp::after(int delay_ms, std::function<void()> fn) {
  check_thread();
  auto slot = fresh_timer_slot();
  slot->fn = std::move(fn);
  // A negative delay counts as 0. The slot gets its id only in `add_timer` below, which is in time
  // because Tcl runs timers from the event loop, not from this call.
  slot->token = Tcl_CreateTimerHandler(std::max(delay_ms, 0), Trampolines::timer, slot.get());
  return add_timer(std::move(slot));
}

TimerId Interp::after_idle(std::function<void()> fn) {
  check_thread();
  auto slot = fresh_timer_slot();
  slot->fn = std::move(fn);
  Tcl_DoWhenIdle(Trampolines::timer, slot.get());
  return add_timer(std::move(slot));
}

std::unique_ptr<Interp::TimerSlot> Interp::fresh_timer_slot() {
  if (spare_timer_.empty()) return std::make_unique<TimerSlot>();
  // Takes the slot but leaves the map node in `spare_timer_` with a null pointer, for `add_timer`
  // to fill. The two calls belong together: the node must not be left in that state.
  std::unique_ptr<TimerSlot> slot = std::move(spare_timer_.mapped());
  *slot = TimerSlot{};
  return slot;
}

TimerId Interp::add_timer(std::unique_ptr<TimerSlot> slot) {
  slot->interp = this;
  slot->id = ++next_timer_;
  const TimerId id = slot->id;
  if (spare_timer_.empty()) {
    timers_.emplace(id, std::move(slot));
  } else {
    // Reuses the node of the last timer that ran: after timer 5 has run, the next one goes into
    // its node with the key 6. A timer that starts itself again thus needs no new slot or node.
    spare_timer_.key() = id;
    spare_timer_.mapped() = std::move(slot);
    timers_.insert(std::move(spare_timer_));
  }
  return id;
}

bool Interp::after_cancel(TimerId id) {
  check_thread();
  auto found = timers_.find(id);
  // Also the answer for a timer that has run, or that cancels itself from its own function, as
  // `run_timer` has removed it by then.
  if (found == timers_.end()) return false;
  TimerSlot* slot = found->second.get();
  if (slot->token != nullptr) {
    Tcl_DeleteTimerHandler(slot->token);
  } else {
    Tcl_CancelIdleCall(Trampolines::timer, slot);
  }
  timers_.erase(found);
  return true;
}

void Interp::cancel_all() {
  check_thread();
  // The ids are collected first because `after_cancel` erases from the map that would be iterated.
  std::vector<TimerId> ids;
  ids.reserve(timers_.size());
  for (const auto& entry : timers_) ids.push_back(entry.first);
  for (TimerId id : ids) after_cancel(id);
}

std::size_t Interp::pending_timers() const { return timers_.size(); }

void Interp::run_timer(TimerId id) {
  auto node = timers_.extract(id);
  if (node.empty()) return;
  // The function must leave the slot before the node becomes the spare. If it calls `after`,
  // `fresh_timer_slot` clears that very slot while the function is still running.
  const std::function<void()> fn = std::move(node.mapped()->fn);
  spare_timer_ = std::move(node);
  try {
    fn();
  } catch (const TclError& error) {
    report_background_error(error.what(), error.error_info());
  } catch (const std::exception& error) {
    report_background_error(error.what(), {});
  } catch (...) {
    report_background_error("unknown C++ exception", {});
  }
}

// ---- Background errors -----------------------------------------------------------------------

void Interp::set_background_error_hook(ErrorHook hook) {
  check_thread();
  error_hook_ = std::move(hook);
}

void Interp::report_background_error(const std::string& message, const std::string& traceback) {
  // A hook that returns ends the report. If it throws, its own failure is printed and the original
  // error still reaches stderr below.
  if (error_hook_) {
    try {
      error_hook_(message, traceback);
      return;
    } catch (const std::exception& error) {
      std::fprintf(stderr, "background error hook failed: %s\n", error.what());
    } catch (...) {
      std::fprintf(stderr, "background error hook failed\n");
    }
  }
  std::fprintf(stderr, "background error: %s\n%s\n", message.c_str(), traceback.c_str());
}

void Interp::handle_background_error(const std::vector<Obj>& words) {
  // Tcl calls the handler with the message and the return options of the failed script.
  const std::string message = words.empty() ? std::string() : words[0].to_string();
  std::string traceback;
  if (words.size() > 1) {
    Obj key = Obj::from_string("-errorinfo");
    Tcl_Obj* value = nullptr;
    // With a null interpreter a word that is no dictionary leaves no error message behind; the
    // traceback just stays empty.
    if (Tcl_DictObjGet(nullptr, words[1].get(), key.get(), &value) == TCL_OK && value != nullptr) {
      traceback = Obj(value).to_string();
    }
  }
  report_background_error(message, traceback);
}

// ---- Variables -------------------------------------------------------------------------------

void Interp::set_var(std::string_view name, const Arg& value) {
  // Goes through `call`, so an error from a write trace, a C++ one included, reaches the caller as
  // a `TclError`.
  call({"set", std::string("::") + std::string(name), value});
}

std::optional<Obj> Interp::get_var(std::string_view name) {
  check_thread();
  Tcl_Obj* value = Tcl_GetVar2Ex(interp_, std::string(name).c_str(), nullptr, TCL_GLOBAL_ONLY);
  if (value == nullptr) return std::nullopt;
  return Obj(value);
}

void Interp::unset_var(std::string_view name) {
  check_thread();
  Tcl_UnsetVar2(interp_, std::string(name).c_str(), nullptr, TCL_GLOBAL_ONLY);
}

// The trace lasts as long as the returned `VarTrace`; a caller that drops the result removes the
// trace at once.
VarTrace Interp::trace_writes(std::string_view name, std::function<void(const Obj&)> fn) {
  check_thread();
  auto slot = std::make_unique<VarTrace::Slot>();
  slot->interp = this;
  slot->alive = alive_;
  slot->name = name;
  slot->fn = std::move(fn);
  if (Tcl_TraceVar2(interp_, slot->name.c_str(), nullptr, TCL_GLOBAL_ONLY | TCL_TRACE_WRITES,
                    Trampolines::trace, slot.get()) != TCL_OK) {
    const std::string message = Tcl_GetStringResult(interp_);
    Tcl_ResetResult(interp_);
    throw TclError(message);
  }
  return VarTrace(std::move(slot));
}

// ---- Event loop ------------------------------------------------------------------------------

void Interp::run() {
  check_thread();
  // Returns when this thread has no main window left.
  Tk_MainLoop();
}

// Handles every waiting event, so bindings and timers run inside this call and may destroy widgets
// the caller still uses.
void Interp::update() { call({"update"}); }

// Runs idle work alone, such as pending redraws and layout, and with it the functions given to
// `after_idle`.
void Interp::update_idletasks() { call({"update", "idletasks"}); }

}  // namespace wendral::tk
