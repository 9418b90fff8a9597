#include "platform/tray_icon.h"

// POSIX and X11 only; the Windows build has its own in windows/.
#if !defined(_WIN32)

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrender.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <utility>

#include "platform/x11_connection.h"

namespace wendral::platform {

namespace {

// The tray protocol's dock request and XEmbed's notice and flag.
constexpr long SYSTEM_TRAY_REQUEST_DOCK = 0;
constexpr long XEMBED_EMBEDDED_NOTIFY = 0;
constexpr long XEMBED_VERSION = 0;
constexpr long XEMBED_MAPPED = 1;
// The icon window's side, which it asks of the tray, until the tray gives it a size of its own.
constexpr int FIRST_SIDE = 24;

enum AtomIndex : std::size_t {
  TRAY_OPCODE,
  MANAGER,
  XEMBED,
  XEMBED_INFO,
  TRAY_VISUAL,
  NET_WM_NAME,
  UTF8_STRING,
  ATOM_COUNT
};
constexpr std::array<const char*, ATOM_COUNT> ATOM_NAMES{
    "_NET_SYSTEM_TRAY_OPCODE", "MANAGER",      "_XEMBED",    "_XEMBED_INFO",
    "_NET_SYSTEM_TRAY_VISUAL", "_NET_WM_NAME", "UTF8_STRING"};

struct Tap {
  int index = 0;
  double weight = 0;
};

// For each of `target` cells, the `source` cells it covers and how much of it each fills.
std::vector<std::vector<Tap>> area_taps(int source, int target) {
  std::vector<std::vector<Tap>> taps(static_cast<std::size_t>(target));
  const double step = static_cast<double>(source) / target;
  for (int t = 0; t < target; ++t) {
    const double begin = t * step;
    const double end = (t + 1) * step;
    for (int s = static_cast<int>(std::floor(begin)); s < source && s < end; ++s) {
      const double covered = std::min(end, s + 1.0) - std::max(begin, static_cast<double>(s));
      if (covered > 0) taps[static_cast<std::size_t>(t)].push_back({s, covered / step});
    }
  }
  return taps;
}

std::uint32_t channel(double value) {
  return static_cast<std::uint32_t>(std::clamp(std::lround(value), 0L, 255L));
}

// The image fitted into width x height (kept in proportion, centred) by area averaging, as
// premultiplied ARGB words, the layout of XRender's standard ARGB32 format.
std::vector<std::uint32_t> fitted_argb(const TrayImage& image, int width, int height) {
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height, 0);
  if (image.width <= 0 || image.height <= 0 || width <= 0 || height <= 0 ||
      image.rgba.size() != static_cast<std::size_t>(image.width) * image.height * 4) {
    return pixels;
  }
  const double scale = std::min(static_cast<double>(width) / image.width,
                                static_cast<double>(height) / image.height);
  const int fitted_width = std::max(1, static_cast<int>(std::lround(image.width * scale)));
  const int fitted_height = std::max(1, static_cast<int>(std::lround(image.height * scale)));
  const int left = (width - fitted_width) / 2;
  const int top = (height - fitted_height) / 2;
  const auto columns = area_taps(image.width, fitted_width);
  const auto rows = area_taps(image.height, fitted_height);
  for (int y = 0; y < fitted_height; ++y) {
    for (int x = 0; x < fitted_width; ++x) {
      std::array<double, 4> sum{};  // premultiplied red, green, blue; alpha
      for (const Tap& row : rows[static_cast<std::size_t>(y)]) {
        for (const Tap& column : columns[static_cast<std::size_t>(x)]) {
          const std::uint8_t* source =
              &image.rgba[(static_cast<std::size_t>(row.index) * image.width + column.index) * 4];
          const double weight = row.weight * column.weight;
          const double alpha = source[3] * weight;
          for (int c = 0; c < 3; ++c) sum[c] += source[c] * alpha / 255.0;
          sum[3] += alpha;
        }
      }
      pixels[static_cast<std::size_t>(top + y) * width + left + x] =
          channel(sum[3]) << 24 | channel(sum[0]) << 16 | channel(sum[1]) << 8 | channel(sum[2]);
    }
  }
  return pixels;
}

struct IconLook {
  std::string name;
  std::string title;
  TrayImage image;
};

// One connection's life of the icon on the tray thread: the tray (the selection owner) it
// follows, the icon window it docks there, and what it reports.
class Docking {
 public:
  Docking(Display* display, const IconLook& look, const TrayIconEvents& events)
      : display_(display),
        trap_(display),
        screen_(DefaultScreen(display)),
        root_(RootWindow(display, screen_)),
        look_(look),
        events_(events) {
    std::array<Atom, ATOM_COUNT> atoms{};
    XInternAtoms(display_, const_cast<char**>(ATOM_NAMES.data()), ATOM_COUNT, False, atoms.data());
    atoms_ = atoms;
    const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(screen_);
    selection_ = XInternAtom(display_, selection.c_str(), False);
    // A tray that starts announces itself to the root window's structure listeners.
    XSelectInput(display_, root_, StructureNotifyMask);
    find_manager();
  }
  ~Docking() {
    drop_icon();
    trap_.take();
  }
  Docking(const Docking&) = delete;
  Docking& operator=(const Docking&) = delete;

  // What the owner wants: the icon in the tray, or not.
  void show(bool visible) {
    wanted_ = visible;
    if (!visible) {
      drop_icon();
    } else if (manager_ == 0) {
      report(false);
    } else if (icon_ == 0) {
      dock();
    }
  }

  void handle(const XEvent& event) {
    switch (event.type) {
      case ClientMessage:
        on_message(event.xclient);
        break;
      case DestroyNotify:
        if (event.xdestroywindow.window == manager_) {
          manager_gone();
        } else if (event.xdestroywindow.window == icon_) {
          // Destroyed with the tray's window that held it.
          forget_icon();
        }
        break;
      case ReparentNotify:
        if (event.xreparent.window != icon_) break;
        if (event.xreparent.parent == root_) {
          // The tray let go of the icon (it ended, and the server handed the window back).
          drop_icon();
        } else {
          report(true);
        }
        break;
      case ConfigureNotify:
        if (event.xconfigure.window == icon_) {
          width_ = event.xconfigure.width;
          height_ = event.xconfigure.height;
        }
        break;
      case Expose:
        if (event.xexpose.window == icon_ && event.xexpose.count == 0) draw();
        break;
      case ButtonPress:
        if (event.xbutton.window == icon_) pressed_ = event.xbutton.button;
        break;
      case ButtonRelease:
        on_release(event.xbutton);
        break;
      default:
        break;
    }
  }

 private:
  void on_message(const XClientMessageEvent& message) {
    if (message.window == root_ && message.message_type == atoms_[MANAGER] &&
        static_cast<Atom>(message.data.l[1]) == selection_) {
      const Window before = manager_;
      find_manager();
      if (manager_ != 0 && manager_ != before && wanted_) {
        drop_icon();
        dock();
      }
    } else if (message.window == icon_ && message.message_type == atoms_[XEMBED] &&
               message.data.l[1] == XEMBED_EMBEDDED_NOTIFY) {
      report(true);
    }
  }

  void on_release(const XButtonEvent& button) {
    if (button.window != icon_ || button.button != pressed_) return;
    pressed_ = 0;
    const bool inside = button.x >= 0 && button.y >= 0 && button.x < width_ && button.y < height_;
    if ((button.button == Button1 || button.button == Button3) && inside &&
        events_.menu_requested) {
      events_.menu_requested({button.x_root, button.y_root});
    }
  }

  // The selection's owner, watched for its end; none while no tray runs.
  void find_manager() {
    manager_ = 0;
    manager_visual_ = 0;
    // An owner that ends between the question and the watch is asked about again.
    for (int attempt = 0; attempt < 3; ++attempt) {
      trap_.take();
      const Window owner = XGetSelectionOwner(display_, selection_);
      if (owner == None) return;
      XSelectInput(display_, owner, StructureNotifyMask);
      Atom type = None;
      int format = 0;
      unsigned long count = 0;
      unsigned long after = 0;
      unsigned char* data = nullptr;
      const int status = XGetWindowProperty(display_, owner, atoms_[TRAY_VISUAL], 0, 1, False,
                                            XA_VISUALID, &type, &format, &count, &after, &data);
      VisualID visual = 0;
      if (status == Success && data != nullptr && format == 32 && count == 1) {
        visual = static_cast<VisualID>(*reinterpret_cast<unsigned long*>(data));
      }
      if (data != nullptr) XFree(data);
      if (trap_.take() == 0) {
        manager_ = owner;
        manager_visual_ = visual;
        return;
      }
    }
  }

  void manager_gone() {
    manager_ = 0;
    // The icon went with the tray's windows or comes back to the root: a new tray gets a new one.
    drop_icon();
    find_manager();
    if (!wanted_) return;
    if (manager_ != 0) {
      dock();
    } else {
      report(false);
    }
  }

  void dock() {
    make_icon();
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = manager_;
    event.xclient.message_type = atoms_[TRAY_OPCODE];
    event.xclient.format = 32;
    event.xclient.data.l[0] = CurrentTime;
    event.xclient.data.l[1] = SYSTEM_TRAY_REQUEST_DOCK;
    event.xclient.data.l[2] = static_cast<long>(icon_);
    trap_.take();
    XSendEvent(display_, manager_, False, NoEventMask, &event);
    if (trap_.take() != 0) {
      // The tray ended meanwhile; its end (or a new tray) follows as events.
      drop_icon();
    }
  }

  // The icon window, in the tray's visual where it names a usable one, unmapped: the tray maps it
  // (XEmbed's mapped flag).
  void make_icon() {
    Visual* visual = DefaultVisual(display_, screen_);
    int depth = DefaultDepth(display_, screen_);
    if (manager_visual_ != 0) {
      XVisualInfo wanted{};
      wanted.visualid = manager_visual_;
      wanted.screen = screen_;
      int count = 0;
      XVisualInfo* found =
          XGetVisualInfo(display_, VisualIDMask | VisualScreenMask, &wanted, &count);
      if (found != nullptr && count > 0 &&
          (found->c_class == TrueColor || found->visual == visual)) {
        visual = found->visual;
        depth = found->depth;
      }
      if (found != nullptr) XFree(found);
    }
    XSetWindowAttributes attributes{};
    unsigned long mask = CWEventMask | CWOverrideRedirect;
    attributes.event_mask =
        ExposureMask | StructureNotifyMask | ButtonPressMask | ButtonReleaseMask;
    // Handed back to the root when the tray ends, the window must not become a managed one
    // before it is destroyed.
    attributes.override_redirect = True;
    if (visual == DefaultVisual(display_, screen_)) {
      // The tray's background shows through where the icon is transparent.
      attributes.background_pixmap = ParentRelative;
      mask |= CWBackPixmap;
    } else {
      colormap_ = XCreateColormap(display_, root_, visual, AllocNone);
      attributes.colormap = colormap_;
      attributes.background_pixel = 0;
      attributes.border_pixel = 0;
      mask |= CWColormap | CWBackPixel | CWBorderPixel;
    }
    width_ = FIRST_SIDE;
    height_ = FIRST_SIDE;
    icon_ = XCreateWindow(display_, root_, 0, 0, FIRST_SIDE, FIRST_SIDE, 0, depth, InputOutput,
                          visual, mask, &attributes);
    const std::array<long, 2> info{XEMBED_VERSION, XEMBED_MAPPED};
    XChangeProperty(display_, icon_, atoms_[XEMBED_INFO], atoms_[XEMBED_INFO], 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(info.data()), 2);
    // The tray's name for the icon (its tooltip, where the tray shows one) and its kind.
    XChangeProperty(display_, icon_, atoms_[NET_WM_NAME], atoms_[UTF8_STRING], 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(look_.title.data()),
                    static_cast<int>(look_.title.size()));
    XStoreName(display_, icon_, look_.title.c_str());
    std::string name = look_.name;
    std::string title = look_.title;
    XClassHint kind{name.data(), title.data()};
    XSetClassHint(display_, icon_, &kind);
    // The size the icon asks of the tray (XEmbed's size request); the tray may give another.
    XSizeHints size{};
    size.flags = PMinSize | PBaseSize;
    size.min_width = size.base_width = FIRST_SIDE;
    size.min_height = size.base_height = FIRST_SIDE;
    XSetWMNormalHints(display_, icon_, &size);
    if (XRenderPictFormat* format = XRenderFindVisualFormat(display_, visual)) {
      target_ = XRenderCreatePicture(display_, icon_, format, 0, nullptr);
    }
  }

  // What the window leaves behind once it is gone.
  void forget_icon() {
    if (target_ != 0) XRenderFreePicture(display_, target_);
    if (colormap_ != 0) XFreeColormap(display_, colormap_);
    target_ = 0;
    colormap_ = 0;
    icon_ = 0;
    pressed_ = 0;
  }

  // Destroying the window takes the icon out of the tray.
  void drop_icon() {
    if (icon_ == 0) return;
    const Window icon = icon_;
    forget_icon();
    XDestroyWindow(display_, icon);
  }

  void draw() {
    if (icon_ == 0 || target_ == 0 || width_ <= 0 || height_ <= 0) return;
    std::vector<std::uint32_t> pixels = fitted_argb(look_.image, width_, height_);
    XRenderPictFormat* argb = XRenderFindStandardFormat(display_, PictStandardARGB32);
    if (argb == nullptr) return;
    const Pixmap pixmap = XCreatePixmap(display_, icon_, static_cast<unsigned>(width_),
                                        static_cast<unsigned>(height_), 32);
    XImage* image =
        XCreateImage(display_, DefaultVisual(display_, screen_), 32, ZPixmap, 0,
                     reinterpret_cast<char*>(pixels.data()), static_cast<unsigned>(width_),
                     static_cast<unsigned>(height_), 32, width_ * 4);
    if (image != nullptr) {
      // The words are in this machine's order; Xlib swaps them where the server's differs.
      image->byte_order = std::endian::native == std::endian::little ? LSBFirst : MSBFirst;
      const GC gc = XCreateGC(display_, pixmap, 0, nullptr);
      XPutImage(display_, pixmap, gc, image, 0, 0, 0, 0, static_cast<unsigned>(width_),
                static_cast<unsigned>(height_));
      XFreeGC(display_, gc);
      image->data = nullptr;  // the vector's
      XDestroyImage(image);
      const Picture source = XRenderCreatePicture(display_, pixmap, argb, 0, nullptr);
      // Drawn over the background afresh, so that partly transparent pixels never add up.
      XClearWindow(display_, icon_);
      XRenderComposite(display_, PictOpOver, source, None, target_, 0, 0, 0, 0, 0, 0,
                       static_cast<unsigned>(width_), static_cast<unsigned>(height_));
      XRenderFreePicture(display_, source);
    }
    XFreePixmap(display_, pixmap);
  }

  void report(bool hosted) {
    if (!wanted_ || hosted_ == hosted) return;
    hosted_ = hosted;
    if (events_.hosting_changed) events_.hosting_changed(hosted);
  }

  Display* display_;
  // For the connection's whole life: a window that the tray's end took away makes errors that
  // must not reach Xlib's handler.
  XErrorTrap trap_;
  int screen_;
  Window root_;
  const IconLook& look_;
  const TrayIconEvents& events_;
  std::array<Atom, ATOM_COUNT> atoms_{};
  Atom selection_ = None;
  bool wanted_ = false;
  Window manager_ = 0;
  VisualID manager_visual_ = 0;
  Window icon_ = 0;
  Colormap colormap_ = 0;  // ours, for a visual other than the default
  Picture target_ = 0;
  int width_ = 0;
  int height_ = 0;
  unsigned pressed_ = 0;
  std::optional<bool> hosted_;
};

class X11TrayIcon final : public TrayIcon {
 public:
  X11TrayIcon(std::optional<std::string> display_name, IconLook look, TrayIconEvents events)
      : display_name_(std::move(display_name)), look_(std::move(look)), events_(std::move(events)) {
    std::array<int, 2> fds{};
    if (::pipe2(fds.data(), O_CLOEXEC | O_NONBLOCK) != 0) {
      throw PlatformUnavailable(std::string("no wake-up pipe: ") + std::strerror(errno));
    }
    wake_read_ = fds[0];
    wake_write_ = fds[1];
  }
  ~X11TrayIcon() override {
    ::close(wake_read_);
    ::close(wake_write_);
  }
  X11TrayIcon(const X11TrayIcon&) = delete;
  X11TrayIcon& operator=(const X11TrayIcon&) = delete;

  void run(std::function<void(TrayIcon&)> setup) override {
    if (stopped_) return;
    const DisplayHandle display = open_display(display_name_);
    if (!display) throw PlatformUnavailable("no X display could be opened");
    std::atomic<bool> lost{false};
    survive_connection_loss(display.get(), lost);
    int event_base = 0;
    int error_base = 0;
    if (XRenderQueryExtension(display.get(), &event_base, &error_base) == 0) {
      throw PlatformUnavailable("the X server has no RENDER extension");
    }
    {
      Docking docking(display.get(), look_, events_);
      if (setup) setup(*this);
      bool shown = false;
      while (!stopped_ && !lost) {
        if (const bool wanted = visible_; wanted != shown) {
          docking.show(wanted);
          shown = wanted;
        }
        while (!stopped_ && !lost && XPending(display.get()) > 0) {
          XEvent event{};
          XNextEvent(display.get(), &event);
          docking.handle(event);
        }
        if (stopped_ || lost || visible_ != shown) continue;
        const XWaitEnd end = wait_for_events(display.get(), wake_read_);
        if (end == XWaitEnd::failed && errno != EINTR) {
          throw PlatformUnavailable(std::string("waiting for the tray: ") + std::strerror(errno));
        }
        if (end == XWaitEnd::other) {
          std::array<char, 64> drained{};
          while (::read(wake_read_, drained.data(), drained.size()) > 0) {
          }
        }
      }
    }
    if (lost) throw PlatformUnavailable("the X server went away");
  }

  void set_visible(bool visible) override {
    visible_ = visible;
    wake();
  }

  void stop() override {
    stopped_ = true;
    wake();
  }

 private:
  // A full pipe already holds a wake-up.
  void wake() const {
    const char what = 'w';
    [[maybe_unused]] const ssize_t written = ::write(wake_write_, &what, 1);
  }

  std::optional<std::string> display_name_;
  IconLook look_;
  TrayIconEvents events_;
  std::atomic<bool> stopped_{false};
  std::atomic<bool> visible_{false};
  int wake_read_ = -1;
  int wake_write_ = -1;
};

class X11TrayFacility final : public TrayFacility {
 public:
  explicit X11TrayFacility(std::optional<std::string> display_name)
      : display_name_(std::move(display_name)) {}

  std::shared_ptr<TrayIcon> create_icon(const std::string& name, TrayImage image,
                                        const std::string& title, std::vector<TrayMenuItem> menu,
                                        TrayIconEvents events) override {
    // The owner draws the menu where the icon asks for it; its items act there.
    static_cast<void>(menu);
    return std::make_shared<X11TrayIcon>(display_name_, IconLook{name, title, std::move(image)},
                                         std::move(events));
  }

 private:
  std::optional<std::string> display_name_;
};

}  // namespace

std::unique_ptr<TrayFacility> x11_tray_facility(std::optional<std::string> display_name) {
  return std::make_unique<X11TrayFacility>(std::move(display_name));
}

std::unique_ptr<TrayFacility> load_tray_facility() { return x11_tray_facility(std::nullopt); }

}  // namespace wendral::platform

#endif  // !defined(_WIN32)
