/*
 * Grabs global shortcuts on the X root window and turns their key presses into HotkeyMessage
 * values. register_hotkey translates a virtual key to a keysym and then to a keycode, and keeps
 * the grab in grabs_, which next_message searches on a fresh press and updates when the keyboard
 * layout changes. Requests reach the blocking loop through a pipe: post_rebind and stop write one
 * byte, which next_message reads once no X event is pending. Both take effect only with the id
 * that the latest prepare call returned.
 */
#include "platform/global_hotkeys.h"

// POSIX and X11 only; the Windows build has its own in windows/.
#if !defined(_WIN32)

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/os_error.h"
#include "platform/platform_unavailable.h"

namespace wendral::platform {

namespace {

// Virtual keys of the shortcut table that are neither letters, digits nor F-keys.
constexpr std::array<std::pair<unsigned, const char*>, 44> NAMED_KEYS{{
    {32, "space"},       {13, "Return"},       {9, "Tab"},           {27, "Escape"},
    {8, "BackSpace"},    {46, "Delete"},       {45, "Insert"},       {36, "Home"},
    {35, "End"},         {33, "Prior"},        {34, "Next"},         {37, "Left"},
    {38, "Up"},          {39, "Right"},        {40, "Down"},         {19, "Pause"},
    {44, "Print"},       {20, "Caps_Lock"},    {187, "equal"},       {189, "minus"},
    {188, "comma"},      {190, "period"},      {191, "slash"},       {220, "backslash"},
    {186, "semicolon"},  {222, "apostrophe"},  {219, "bracketleft"}, {221, "bracketright"},
    {192, "grave"},      {106, "KP_Multiply"}, {107, "KP_Add"},      {109, "KP_Subtract"},
    {110, "KP_Decimal"}, {111, "KP_Divide"},   {96, "KP_0"},         {97, "KP_1"},
    {98, "KP_2"},        {99, "KP_3"},         {100, "KP_4"},        {101, "KP_5"},
    {102, "KP_6"},       {103, "KP_7"},        {104, "KP_8"},        {105, "KP_9"},
}};

// One counter for the whole process, so two backends do not hand out the same id.
std::atomic<std::uint64_t> next_thread_id{1};

}  // namespace

std::optional<std::string> keysym_name_of_virtual_key(unsigned virtual_key) {
  // Letter and digit codes equal their ASCII values; 65 ('A') gives "a", the name of the unshifted
  // keysym.
  if (virtual_key >= 'A' && virtual_key <= 'Z') {
    return std::string(1, static_cast<char>(virtual_key - 'A' + 'a'));
  }
  if (virtual_key >= '0' && virtual_key <= '9')
    return std::string(1, static_cast<char>(virtual_key));
  // 112 gives "F1" and 135 gives "F24".
  if (virtual_key >= 112 && virtual_key <= 135) return "F" + std::to_string(virtual_key - 111);
  for (const auto& [code, name] : NAMED_KEYS) {
    if (code == virtual_key) return std::string(name);
  }
  return std::nullopt;
}

X11HotkeyBackend::X11HotkeyBackend(std::optional<std::string> display_name)
    : display_(open_display(display_name)) {
  if (!display_) {
    throw PlatformUnavailable("no X display could be opened");
  }
  std::array<int, 2> fds{};
  // Non-blocking at both ends: a read with no byte waiting returns at once, and so does a write to
  // a full pipe, which post reports as an error.
  if (::pipe2(fds.data(), O_CLOEXEC | O_NONBLOCK) != 0) {
    throw PlatformUnavailable(std::string("no wake-up pipe: ") + std::strerror(errno));
  }
  pipe_read_ = fds[0];
  pipe_write_ = fds[1];
  // Held keys then repeat as presses alone, which the loop drops until the release.
  Bool supported = False;
  XkbSetDetectableAutoRepeat(display_.get(), True, &supported);
}

X11HotkeyBackend::~X11HotkeyBackend() {
  // The grabs are released while the connection is still open; display_ itself goes only after
  // this body.
  for (const auto& [identifier, grab] : grabs_) ungrab(grab);
  if (display_) XSync(display_.get(), False);
  if (pipe_read_ >= 0) ::close(pipe_read_);
  if (pipe_write_ >= 0) ::close(pipe_write_);
}

std::uint64_t X11HotkeyBackend::prepare() {
  // A second call makes the earlier id invalid for post_rebind and stop.
  thread_id_ = next_thread_id.fetch_add(1);
  return thread_id_;
}

namespace {

// Bits without an X counterpart here are dropped; control with shift gives ControlMask |
// ShiftMask, 4 | 1 = 5.
unsigned x_modifiers_of(unsigned modifiers) {
  unsigned mask = 0;
  if ((modifiers & MODIFIER_ALT) != 0) mask |= Mod1Mask;
  if ((modifiers & MODIFIER_CONTROL) != 0) mask |= ControlMask;
  if ((modifiers & MODIFIER_SHIFT) != 0) mask |= ShiftMask;
  if ((modifiers & MODIFIER_WIN) != 0) mask |= Mod4Mask;
  return mask;
}

// NumLock (Mod2) and CapsLock (Lock) in every combination.
constexpr std::array<unsigned, 4> LOCK_VARIANTS{0, Mod2Mask, LockMask, Mod2Mask | LockMask};

}  // namespace

void X11HotkeyBackend::register_hotkey(int identifier, unsigned modifiers, unsigned virtual_key) {
  Display* display = display_.get();
  const auto name = keysym_name_of_virtual_key(virtual_key);
  const KeySym keysym = name ? XStringToKeysym(name->c_str()) : NoSymbol;
  const KeyCode keycode = keysym != NoSymbol ? XKeysymToKeycode(display, keysym) : 0;
  // XKeysymToKeycode answers 0 when no key carries the keysym; real keycodes start at 8, so 0 can
  // also mark a grab that is not in force.
  if (keycode == 0) {
    throw SystemCallError(1, "The keyboard has no key for this shortcut.");
  }
  // The no-repeat flag is stripped because held_keycodes_ filters repeats for every shortcut, and
  // the stored modifiers go into the message as they are.
  Grab grab{modifiers & ~MODIFIER_NOREPEAT, virtual_key, keysym, keycode,
            x_modifiers_of(modifiers & ~MODIFIER_NOREPEAT)};
  if (const int code = grab_keycode(grab); code != 0) {
    std::array<char, 256> text{};
    XGetErrorText(display, code, text.data(), text.size());
    throw SystemCallError(code, text.data());
  }
  grabs_[identifier] = grab;
}

// Returns 0 on success, else the X error code. XGrabKey has no result of its own: a refusal, such
// as BadAccess when another client holds the combination, arrives later as an error event, which
// the trap's sync collects.
int X11HotkeyBackend::grab_keycode(const Grab& grab) {
  Display* display = display_.get();
  XErrorTrap trap(display);
  // X compares the modifier state exactly, so a grab without Mod2Mask would not fire while NumLock
  // is on.
  for (const unsigned lock : LOCK_VARIANTS) {
    XGrabKey(display, grab.keycode, grab.x_modifiers | lock, DefaultRootWindow(display), False,
             GrabModeAsync, GrabModeAsync);
  }
  const int code = trap.sync();
  // Some of the four grabs may have succeeded; releasing them all leaves the shortcut either
  // wholly grabbed or not at all.
  if (code != 0) {
    for (const unsigned lock : LOCK_VARIANTS) {
      XUngrabKey(display, grab.keycode, grab.x_modifiers | lock, DefaultRootWindow(display));
    }
    trap.sync();
  }
  return code;
}

void X11HotkeyBackend::follow_mapping() {
  for (auto& [identifier, grab] : grabs_) {
    // Looks the key up again by the stored keysym, so the shortcut stays with its symbol rather
    // than with the physical key.
    const KeyCode keycode = XKeysymToKeycode(display_.get(), grab.keysym);
    if (keycode == grab.keycode) continue;
    if (grab.keycode != 0) ungrab(grab);
    grab.keycode = keycode;
    // A key the new layout lacks, or one another client holds now, stays without its shortcut
    // until a later change brings it back.
    if (grab.keycode != 0 && grab_keycode(grab) != 0) grab.keycode = 0;
  }
}

void X11HotkeyBackend::ungrab(const Grab& grab) {
  // To XUngrabKey keycode 0 is AnyKey, which would release the grabs of other shortcuts with the
  // same modifiers.
  if (grab.keycode == 0) return;
  XErrorTrap trap(display_.get());
  for (const unsigned lock : LOCK_VARIANTS) {
    XUngrabKey(display_.get(), grab.keycode, grab.x_modifiers | lock,
               DefaultRootWindow(display_.get()));
  }
  trap.sync();
}

void X11HotkeyBackend::unregister_hotkey(int identifier) {
  const auto found = grabs_.find(identifier);
  if (found == grabs_.end()) return;
  ungrab(found->second);
  grabs_.erase(found);
}

// Blocks until a shortcut is pressed or a request comes in; none means that stop was called.
// Registering and following the layout use the same grabs_ without a lock.
std::optional<HotkeyMessage> X11HotkeyBackend::next_message() {
  Display* display = display_.get();
  while (true) {
    // The queue is emptied before waiting, since events Xlib has already read no longer make the
    // socket readable.
    while (XPending(display) > 0) {
      XEvent event{};
      XNextEvent(display, &event);
      // Another layout puts the keys' symbols on other keys: each shortcut is grabbed again on
      // the key that now carries its symbol.
      if (event.type == MappingNotify) {
        if (event.xmapping.request != MappingPointer) {
          // XKeysymToKeycode reads Xlib's cached mapping, so the cache must be refreshed before
          // follow_mapping looks keys up.
          XRefreshKeyboardMapping(&event.xmapping);
          follow_mapping();
        }
        continue;
      }
      if (event.type == KeyRelease) {
        held_keycodes_.erase(event.xkey.keycode);
        continue;
      }
      if (event.type != KeyPress) continue;
      if (!held_keycodes_.insert(event.xkey.keycode).second) continue;  // an auto-repeat
      // Lock and mouse button bits are masked out, so a press with NumLock on still equals the
      // stored x_modifiers.
      const unsigned state = event.xkey.state & (ShiftMask | ControlMask | Mod1Mask | Mod4Mask);
      for (const auto& [identifier, grab] : grabs_) {
        if (grab.keycode == event.xkey.keycode && grab.x_modifiers == state) {
          // The modifiers sit in the low bits and the virtual key from bit 16 up: key 65 adds
          // 0x410000.
          return HotkeyMessage{
              HOTKEY_MESSAGE, identifier,
              static_cast<std::int64_t>(grab.modifiers | (grab.virtual_key << 16))};
        }
      }
    }
    const XWaitEnd end = wait_for_events(display, pipe_read_);
    if (end == XWaitEnd::failed) {
      if (errno == EINTR) continue;
      throw SystemCallError(errno, std::strerror(errno));
    }
    // A request is served only once every X event that came before it is handled: the round
    // trip brings in those the server sent and the socket did not hold yet (a layout change's
    // mapping notices, so that a rebind right after it grabs the new layout's key).
    if (end == XWaitEnd::other && (XSync(display, False), XPending(display) == 0)) {
      char what = 0;
      // One byte is taken per call, so two posted rebinds give two messages.
      if (::read(pipe_read_, &what, 1) == 1) {
        if (what == 'q') return std::nullopt;
        return HotkeyMessage{REBIND_MESSAGE, 0, 0};
      }
    }
  }
}

void X11HotkeyBackend::post(char what) {
  if (::write(pipe_write_, &what, 1) != 1) {
    throw SystemCallError(errno, std::strerror(errno));
  }
}

void X11HotkeyBackend::post_rebind(std::uint64_t thread_id) {
  if (thread_id != thread_id_) throw SystemCallError(1444, "Invalid thread identifier.");
  post('r');
}

// Unlike post_rebind, it ignores a foreign id and a failed write instead of throwing.
void X11HotkeyBackend::stop(std::uint64_t thread_id) {
  if (thread_id != thread_id_) return;
  try {
    post('q');
  } catch (const SystemCallError&) {
  }
}

}  // namespace wendral::platform

#endif  // !defined(_WIN32)
