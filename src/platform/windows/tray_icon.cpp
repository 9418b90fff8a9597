#include "platform/tray_icon.h"

#include <atomic>
#include <mutex>

#include "platform/windows/windows_text.h"

// After windows.h, which it needs.
#include <shellapi.h>

namespace wendral::platform {

namespace {

constexpr UINT TRAY_CALLBACK = WM_APP + 7;
constexpr UINT FIRST_MENU_COMMAND = 1;
constexpr const wchar_t* WINDOW_CLASS = L"WendralTrayWindow";

// A 32-bit colour icon (with its alpha) from the RGBA rows.
HICON make_icon(const TrayImage& image) {
  if (image.width <= 0 || image.height <= 0 ||
      image.rgba.size() != static_cast<std::size_t>(image.width) * image.height * 4) {
    return LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION));
  }
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof(header);
  header.bV5Width = image.width;
  header.bV5Height = -image.height;  // top row first
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  header.bV5RedMask = 0x00FF0000;
  header.bV5GreenMask = 0x0000FF00;
  header.bV5BlueMask = 0x000000FF;
  header.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  HBITMAP colour = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS,
                                    &bits, nullptr, 0);
  ReleaseDC(nullptr, screen);
  if (colour == nullptr) return LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION));
  auto* pixels = static_cast<std::uint8_t*>(bits);
  for (std::size_t i = 0; i + 3 < image.rgba.size(); i += 4) {
    pixels[i] = image.rgba[i + 2];      // blue
    pixels[i + 1] = image.rgba[i + 1];  // green
    pixels[i + 2] = image.rgba[i];      // red
    pixels[i + 3] = image.rgba[i + 3];  // alpha
  }
  HBITMAP mask = CreateBitmap(image.width, image.height, 1, 1, nullptr);
  ICONINFO info{};
  info.fIcon = TRUE;
  info.hbmColor = colour;
  info.hbmMask = mask;
  HICON icon = CreateIconIndirect(&info);
  DeleteObject(colour);
  DeleteObject(mask);
  return icon;
}

// The icon's window lives on the thread that runs it; stop() posts to that thread.
class WindowsTrayIcon final : public TrayIcon {
 public:
  WindowsTrayIcon(std::string title, TrayImage image, std::vector<TrayMenuItem> menu)
      : title_(std::move(title)), image_(std::move(image)), menu_(std::move(menu)) {}

  void run(std::function<void(TrayIcon&)> setup) override {
    register_class();
    window_ = CreateWindowExW(0, WINDOW_CLASS, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              GetModuleHandleW(nullptr), this);
    if (window_ == nullptr) {
      throw PlatformUnavailable("the tray window could not be made: " +
                                windows::error_text(GetLastError()));
    }
    icon_ = make_icon(image_);
    thread_ = GetCurrentThreadId();
    if (stopped_) {
      close();
      return;
    }
    if (setup) setup(*this);
    MSG message{};
    while (!stopped_ && GetMessageW(&message, nullptr, 0, 0) > 0) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    close();
  }

  void set_visible(bool visible) override {
    if (window_ == nullptr) return;
    NOTIFYICONDATAW data = notify_data();
    if (visible && !shown_) {
      shown_ = Shell_NotifyIconW(NIM_ADD, &data) != 0;
    } else if (!visible && shown_) {
      Shell_NotifyIconW(NIM_DELETE, &data);
      shown_ = false;
    }
  }

  void stop() override {
    stopped_ = true;
    if (const DWORD thread = thread_) PostThreadMessageW(thread, WM_QUIT, 0, 0);
  }

 private:
  static void register_class() {
    static std::once_flag once;
    std::call_once(once, [] {
      WNDCLASSEXW type{};
      type.cbSize = sizeof(type);
      type.lpfnWndProc = &WindowsTrayIcon::procedure;
      type.hInstance = GetModuleHandleW(nullptr);
      type.lpszClassName = WINDOW_CLASS;
      RegisterClassExW(&type);
    });
  }

  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
      const auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<WindowsTrayIcon*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self != nullptr && message == TRAY_CALLBACK &&
        (LOWORD(lparam) == WM_RBUTTONUP || LOWORD(lparam) == WM_LBUTTONUP)) {
      self->show_menu();
      return 0;
    }
    if (self != nullptr && message == WM_COMMAND) {
      const std::size_t index = LOWORD(wparam) - FIRST_MENU_COMMAND;
      if (index < self->menu_.size() && self->menu_[index].action) self->menu_[index].action();
      return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
  }

  void show_menu() {
    HMENU popup = CreatePopupMenu();
    for (std::size_t i = 0; i < menu_.size(); ++i) {
      const std::wstring text = windows::widen(menu_[i].text);
      AppendMenuW(popup, MF_STRING, FIRST_MENU_COMMAND + i, text.c_str());
    }
    POINT at{};
    GetCursorPos(&at);
    // The window must be in front for the menu to close when the user clicks elsewhere.
    SetForegroundWindow(window_);
    TrackPopupMenu(popup, TPM_RIGHTBUTTON, at.x, at.y, 0, window_, nullptr);
    DestroyMenu(popup);
  }

  NOTIFYICONDATAW notify_data() const {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof(data);
    data.hWnd = window_;
    data.uID = 1;
    data.uFlags = NIF_ICON | NIF_MESSAGE | NIF_TIP;
    data.uCallbackMessage = TRAY_CALLBACK;
    data.hIcon = icon_;
    const std::wstring tip = windows::widen(title_).substr(0, std::size(data.szTip) - 1);
    tip.copy(data.szTip, tip.size());
    return data;
  }

  void close() {
    set_visible(false);
    if (window_ != nullptr) DestroyWindow(window_);
    if (icon_ != nullptr) DestroyIcon(icon_);
    window_ = nullptr;
    icon_ = nullptr;
    thread_ = 0;
  }

  std::string title_;
  TrayImage image_;
  std::vector<TrayMenuItem> menu_;
  HWND window_ = nullptr;
  HICON icon_ = nullptr;
  bool shown_ = false;
  std::atomic<DWORD> thread_{0};
  std::atomic<bool> stopped_{false};
};

class WindowsTrayFacility final : public TrayFacility {
 public:
  // The shell's icon draws its own menu and tells nothing of its host.
  std::shared_ptr<TrayIcon> create_icon(const std::string& /*name*/, TrayImage image,
                                        const std::string& title, std::vector<TrayMenuItem> menu,
                                        TrayIconEvents /*events*/) override {
    return std::make_shared<WindowsTrayIcon>(title, std::move(image), std::move(menu));
  }
};

}  // namespace

std::unique_ptr<TrayFacility> load_tray_facility() {
  return std::make_unique<WindowsTrayFacility>();
}

}  // namespace wendral::platform
