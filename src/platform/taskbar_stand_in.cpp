#include "platform/taskbar_stand_in.h"

#if !defined(_WIN32)

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <optional>
#include <utility>

#include "platform/x11_properties.h"

namespace wendral::platform {

namespace {

// The properties a task list shows a window by.
constexpr std::array COPIED{"WM_NAME",           "_NET_WM_NAME", "WM_ICON_NAME",
                            "_NET_WM_ICON_NAME", "WM_CLASS",     "_NET_WM_ICON"};
// The longest property copied, in 32-bit items: icons of up to 256 x 256 pixels, and more.
constexpr long LONGEST_PROPERTY = 1L << 20;
// _NET_WM_DESKTOP's "every desktop": the phone shows on each, as no manager moves it.
constexpr unsigned long ALL_DESKTOPS = 0xFFFFFFFFUL;
// _MOTIF_WM_HINTS: flags (decorations given), functions, decorations (none), input mode, status.
constexpr std::array<long, 5> NO_DECORATIONS{2, 0, 0, 0, 0};

Atom atom(Display* display, const char* name) { return XInternAtom(display, name, False); }

void copy_property(Display* display, Window from, Window to, Atom property) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, from, property, 0, LONGEST_PROPERTY, False, AnyPropertyType,
                         &type, &format, &count, &after, &data) == Success &&
      data != nullptr && type != None) {
    XChangeProperty(display, to, property, type, format, PropModeReplace, data,
                    static_cast<int>(count));
  }
  if (data != nullptr) XFree(data);
}

void set_cardinals(Display* display, Window window, const char* name, Atom type, const long* values,
                   int count) {
  XChangeProperty(display, window, atom(display, name), type, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(values), count);
}

// `takes_keys`: whether the manager may give it the keys.
void set_hints(Display* display, Window window, bool takes_keys) {
  XWMHints hints{};
  hints.flags = InputHint | StateHint;
  hints.input = takes_keys ? True : False;
  hints.initial_state = NormalState;
  XSetWMHints(display, window, &hints);
}

}  // namespace

TaskbarStandIn::TaskbarStandIn(XDisplay* display, unsigned long shown)
    : display_(display), shown_(shown) {
  XErrorTrap trap(display_);
  const Window root = DefaultRootWindow(display_);
  // Under the corner of the window it stands for: a manager that tells monitors or workspaces by
  // a window's place finds it where that window shows.
  int x = 0;
  int y = 0;
  if (XWindowAttributes attributes{}; XGetWindowAttributes(display_, shown_, &attributes) != 0) {
    x = attributes.x;
    y = attributes.y;
  }
  XSetWindowAttributes attributes{};
  attributes.event_mask = StructureNotifyMask | FocusChangeMask | PropertyChangeMask;
  attributes.background_pixmap = None;
  const Window window = XCreateWindow(display_, root, x, y, 1, 1, 0, CopyFromParent, InputOutput,
                                      CopyFromParent, CWEventMask | CWBackPixmap, &attributes);
  for (const char* name : COPIED) copy_property(display_, shown_, window, atom(display_, name));
  // Its input is off until the manager manages it (`on_state_changed`): a manager that focuses a
  // window it starts to manage would take the keys from the user's window.
  set_hints(display_, window, false);
  XSizeHints size{};
  size.flags = USPosition | PPosition | PMinSize | PMaxSize;
  size.x = x;
  size.y = y;
  size.min_width = size.max_width = 1;
  size.min_height = size.max_height = 1;
  XSetWMNormalHints(display_, window, &size);
  // A close from the task list closes what it stands for; without the protocol a manager would
  // kill the connection instead.
  Atom protocols[] = {atom(display_, "WM_DELETE_WINDOW")};
  XSetWMProtocols(display_, window, protocols, 1);
  const long type = static_cast<long>(atom(display_, "_NET_WM_WINDOW_TYPE_NORMAL"));
  set_cardinals(display_, window, "_NET_WM_WINDOW_TYPE", XA_ATOM, &type, 1);
  // Not focused as it maps (the user went nowhere: mutter would focus it once it takes keys); each
  // take sets the time of the user's input that asked (`note_user_time`).
  const long no_time = 0;
  set_cardinals(display_, window, "_NET_WM_USER_TIME", XA_CARDINAL, &no_time, 1);
  // Sticky beside the request for every desktop below: xfwm4 keeps a window on all workspaces
  // only in that state, and puts it on its last one otherwise. It shows in pagers and switchers
  // as the window it stands for would.
  const long sticky = static_cast<long>(atom(display_, "_NET_WM_STATE_STICKY"));
  set_cardinals(display_, window, "_NET_WM_STATE", XA_ATOM, &sticky, 1);
  set_cardinals(display_, window, "_MOTIF_WM_HINTS", atom(display_, "_MOTIF_WM_HINTS"),
                NO_DECORATIONS.data(), static_cast<int>(NO_DECORATIONS.size()));
  // The process it belongs to, with the machine that names the process id's meaning.
  const long pid = static_cast<long>(getpid());
  set_cardinals(display_, window, "_NET_WM_PID", XA_CARDINAL, &pid, 1);
  char host[HOST_NAME_MAX + 1] = {};
  if (gethostname(host, sizeof host - 1) == 0) {
    XTextProperty machine{};
    char* names[] = {host};
    if (XStringListToTextProperty(names, 1, &machine) != 0) {
      XSetWMClientMachine(display_, window, &machine);
      XFree(machine.value);
    }
  }
  // Nothing drawn, no click taken.
  XShapeCombineRectangles(display_, window, ShapeBounding, 0, 0, nullptr, 0, ShapeSet, Unsorted);
  XShapeCombineRectangles(display_, window, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
  XMapWindow(display_, window);
  // Every desktop by a request for the mapped window (source 2: a task list's), not by the
  // property before the mapping: mutter puts a window it starts to manage on the current
  // workspace, whatever its desktop says.
  send_manager_request(display_, window, "_NET_WM_DESKTOP", {static_cast<long>(ALL_DESKTOPS), 2});
  if (trap.sync() == 0) {
    window_ = window;
  } else {
    XDestroyWindow(display_, window);
  }
}

TaskbarStandIn::~TaskbarStandIn() {
  if (window_ == 0) return;
  XErrorTrap trap(display_);
  XDestroyWindow(display_, window_);
  trap.sync();
}

void TaskbarStandIn::on_state_changed() {
  if (std::exchange(managed_, true)) return;
  XErrorTrap trap(display_);
  set_hints(display_, window_, true);
  trap.sync();
}

bool TaskbarStandIn::ready() {
  if (!managed_) return false;
  XErrorTrap trap(display_);
  XWindowAttributes attributes{};
  return XGetWindowAttributes(display_, window_, &attributes) != 0 && trap.sync() == 0 &&
         attributes.map_state == IsViewable;
}

unsigned long TaskbarStandIn::note_user_time(unsigned long time) {
  XErrorTrap trap(display_);
  if (time == 0) time = server_time(display_, window_);
  const long user_time = static_cast<long>(time);
  set_cardinals(display_, window_, "_NET_WM_USER_TIME", XA_CARDINAL, &user_time, 1);
  trap.sync();
  return time;
}

void TaskbarStandIn::restore() {
  // Only a minimized one: a mapping of a window being managed is a request to activate it.
  if (!managed_ || first_item(display_, window_, "WM_STATE") != IconicState) return;
  XErrorTrap trap(display_);
  XMapWindow(display_, window_);
  trap.sync();
}

}  // namespace wendral::platform

#endif  // !defined(_WIN32)
