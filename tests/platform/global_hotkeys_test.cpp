#include "platform/global_hotkeys.h"

// gtest first: Xlib's macros (None, Bool) would otherwise break its templates.
// clang-format off
#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
// clang-format on

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/private_x_server.h"

namespace wendral::platform {
namespace {

constexpr int QUIT_ID = 4;
constexpr unsigned CTRL_ALT = MODIFIER_CONTROL | MODIFIER_ALT;

// The backend's loop on a thread of its own, as the shortcut thread runs it, with what it hands
// out queued for the test.
class ShortcutLoop {
 public:
  explicit ShortcutLoop(X11HotkeyBackend& keys) : keys_(keys), id_(keys.prepare()) {}
  ~ShortcutLoop() {
    keys_.stop(id_);
    if (thread_.joinable()) thread_.join();
  }
  void start() {
    thread_ = std::thread([this] {
      while (const std::optional<HotkeyMessage> message = keys_.next_message()) {
        std::lock_guard lock(mutex_);
        messages_.push_back(*message);
        arrived_.notify_all();
      }
    });
  }
  // Every message the loop handed out before it served a rebind request posted now: the loop
  // serves it after the X events that came before it.
  std::vector<HotkeyMessage> messages() {
    keys_.post_rebind(id_);
    std::unique_lock lock(mutex_);
    std::vector<HotkeyMessage> before;
    const bool served = arrived_.wait_for(lock, std::chrono::seconds(10), [&] {
      for (const HotkeyMessage& message : messages_) {
        if (message.message == REBIND_MESSAGE) return true;
      }
      return false;
    });
    EXPECT_TRUE(served);
    while (!messages_.empty()) {
      const HotkeyMessage message = messages_.front();
      messages_.pop_front();
      if (message.message == REBIND_MESSAGE) break;
      before.push_back(message);
    }
    return before;
  }

 private:
  X11HotkeyBackend& keys_;
  const std::uint64_t id_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<HotkeyMessage> messages_;
};

// The server's keyboard layout, changed as a user does.
void set_layout(const std::string& display, const char* layout) {
  const std::string command = "setxkbmap -display " + display + " " + layout;
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// The test's own connection takes the new layout in, as every client does.
void follow_layout(Display* display) {
  XSync(display, False);
  while (XPending(display) > 0) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == MappingNotify) XRefreshKeyboardMapping(&event.xmapping);
  }
}

// The layout moves Q to another key (AZERTY puts it where QWERTY has A): the shortcut follows the
// symbol, and the key it was on no longer triggers it.
TEST(X11ShortcutLayoutTest, AShortcutFollowsItsKeyToWhereTheNewLayoutPutsIt) {
  testing::PrivateXServer server;
  ASSERT_FALSE(server.name().empty());
  // Connected first: a server whose last client leaves starts again, with its first layout.
  Display* input = XOpenDisplay(server.name().c_str());
  ASSERT_NE(input, nullptr);
  set_layout(server.name(), "us");
  follow_layout(input);
  const auto press = [&](KeyCode key) {
    const KeyCode ctrl = XKeysymToKeycode(input, XK_Control_L);
    const KeyCode alt = XKeysymToKeycode(input, XK_Alt_L);
    for (const KeyCode code : {ctrl, alt, key}) XTestFakeKeyEvent(input, code, True, CurrentTime);
    for (const KeyCode code : {key, alt, ctrl}) XTestFakeKeyEvent(input, code, False, CurrentTime);
    XSync(input, False);
  };
  const HotkeyMessage quit{HOTKEY_MESSAGE, QUIT_ID, CTRL_ALT | ('Q' << 16)};
  X11HotkeyBackend keys(server.name());
  ShortcutLoop loop(keys);
  keys.register_hotkey(QUIT_ID, CTRL_ALT | MODIFIER_NOREPEAT, 'Q');
  loop.start();
  const KeyCode qwerty_q = XKeysymToKeycode(input, XK_q);
  press(qwerty_q);
  EXPECT_EQ(loop.messages(), std::vector<HotkeyMessage>{quit});

  set_layout(server.name(), "fr");
  follow_layout(input);
  // The shortcut thread has grabbed the new layout's key once it served a request posted after
  // the change: it serves one only after the X events that came before it.
  EXPECT_EQ(loop.messages(), std::vector<HotkeyMessage>{});
  const KeyCode azerty_q = XKeysymToKeycode(input, XK_q);
  ASSERT_NE(azerty_q, qwerty_q);
  press(qwerty_q);
  EXPECT_EQ(loop.messages(), std::vector<HotkeyMessage>{});
  press(azerty_q);
  EXPECT_EQ(loop.messages(), std::vector<HotkeyMessage>{quit});

  // And back.
  set_layout(server.name(), "us");
  follow_layout(input);
  EXPECT_EQ(loop.messages(), std::vector<HotkeyMessage>{});
  press(azerty_q);
  press(qwerty_q);
  EXPECT_EQ(loop.messages(), std::vector<HotkeyMessage>{quit});
  XCloseDisplay(input);
}

}  // namespace
}  // namespace wendral::platform
