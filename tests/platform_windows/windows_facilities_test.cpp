// The Windows implementations of the platform facilities, against the system itself (run under
// wine in the Windows build's tests).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "platform/credential_store.h"
#include "platform/displays.h"
#include "platform/global_hotkeys.h"
#include "platform/os_error.h"
#include "platform/shell.h"
#include "platform/system_facts.h"
#include "platform/user_registry.h"
#include "platform/window_styles.h"
#include <windows.h>
// wingdi.h's background-mode macro would replace the style bit's name below.
#undef TRANSPARENT

namespace wendral::platform {
namespace {

// A secret with bytes a text API would lose: UTF-16LE text carries zero bytes.
const std::string BINARY_SECRET("P\0A\0N\0D\0_\0x\0", 12);

TEST(WindowsCredentialStore, WritesReadsBackAndRemovesAGenericCredential) {
  WindowsCredentialStore store;
  // The process id in the target keeps concurrent runs apart, because the credential store is
  // shared by all programs of the user. The user name has a letter outside ASCII, so the text
  // conversion is tested both ways.
  const Credential written{"wendral-test/credential-" + std::to_string(GetCurrentProcessId()),
                           "Zoë", BINARY_SECRET, "a comment"};
  store.write(written);
  // read() gives an optional, so equality needs both that the credential was found and that its
  // fields came back unchanged, zero bytes included.
  EXPECT_EQ(store.read(written.target), written);

  Credential replaced = written;
  replaced.secret = "second";
  store.write(replaced);
  // A second write to the same target replaces the first instead of failing or adding another.
  EXPECT_EQ(store.read(written.target)->secret, "second");

  // Removal reports whether there was anything to remove: true, then false. A missing credential
  // is an ordinary answer, not an exception. This also leaves the user's store as it was found.
  EXPECT_TRUE(store.remove(written.target));
  EXPECT_EQ(store.read(written.target), std::nullopt);
  EXPECT_FALSE(store.remove(written.target));
  EXPECT_EQ(store.backend_name(), "Credential Manager");
}

// Windows puts the top left corner of the primary monitor at (0, 0) and places the others around
// it, possibly at negative coordinates. That is why the origin is checked for the primary alone.
TEST(WindowsDisplaySystem, ListsMonitorsWithOnePrimaryAtTheOrigin) {
  const std::vector<Monitor> monitors = WindowsDisplaySystem().monitors();
  ASSERT_FALSE(monitors.empty());
  int primaries = 0;
  for (const Monitor& monitor : monitors) {
    EXPECT_FALSE(monitor.bounds.empty());
    EXPECT_FALSE(monitor.device_name.empty());
    // The work area lies within the monitor.
    EXPECT_EQ(intersection(monitor.work_area, monitor.bounds), monitor.work_area);
    if (monitor.primary) {
      ++primaries;
      EXPECT_EQ(monitor.bounds.x, 0);
      EXPECT_EQ(monitor.bounds.y, 0);
    }
  }
  EXPECT_EQ(primaries, 1);
}

// A top-level window and a child of it, destroyed with the test.
class WindowFixture : public ::testing::Test {
 protected:
  // Neither window has WS_VISIBLE, so a test starts with both hidden. If an assertion fails here,
  // the test body is skipped but TearDown still runs.
  void SetUp() override {
    top_ = CreateWindowExW(0, L"STATIC", L"wendral test", WS_OVERLAPPEDWINDOW, 10, 10, 200, 100,
                           nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(top_, nullptr);
    child_ = CreateWindowExW(0, L"STATIC", L"", WS_CHILD, 0, 0, 50, 50, top_, nullptr,
                             GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(child_, nullptr);
  }
  void TearDown() override {
    // Destroying the parent destroys its child too, so child_ needs no call of its own. The check
    // covers a SetUp that failed before the window existed.
    if (top_ != nullptr) DestroyWindow(top_);
  }
  WindowHandle top() const { return reinterpret_cast<WindowHandle>(top_); }
  WindowHandle child() const { return reinterpret_cast<WindowHandle>(child_); }

  HWND top_ = nullptr;
  HWND child_ = nullptr;
};

using WindowsWindowStylesTest = WindowFixture;

TEST_F(WindowsWindowStylesTest, SetsTheLayeredClickThroughBitsOfTheTopLevelWindow) {
  WindowsWindowStyles styles;
  EXPECT_EQ(styles.top_level(child()), top());
  const long long before = styles.style(top());
  // The new bits are added to the style read before, so the extended bits the window already has
  // survive.
  const long long wanted = before | window_style::LAYERED | window_style::TRANSPARENT |
                           window_style::NOACTIVATE;
  // set_style() returns the style it replaced. Zero could mean a former style of zero or a
  // failure, and the last_error() check on the next line tells the two apart.
  EXPECT_EQ(styles.set_style(top(), wanted), before);
  EXPECT_EQ(styles.last_error(), 0);
  EXPECT_EQ(styles.style(top()), wanted);
  // Reads the style straight from the system, so a mistake shared by style() and set_style() would
  // still show.
  EXPECT_EQ(GetWindowLongPtrW(top_, GWL_EXSTYLE), wanted);

  // The way back: the former style goes in and the value set above comes out.
  EXPECT_EQ(styles.set_style(top(), before), wanted);
  EXPECT_EQ(styles.style(top()) & (window_style::LAYERED | window_style::TRANSPARENT), 0);
}

TEST_F(WindowsWindowStylesTest, ShowsAndHidesWithoutActivating) {
  WindowsWindowStyles styles;
  // The window was created hidden, so the visible() check that follows depends on this call having
  // worked.
  styles.show(top(), ShowCommand::show_no_activate);
  EXPECT_TRUE(styles.visible(top()));
  styles.show(top(), ShowCommand::hide);
  EXPECT_FALSE(styles.visible(top()));
}

TEST(WindowsWindowStyles, ReportsTheSystemErrorOfAWindowThatIsGone) {
  WindowsWindowStyles styles;
  HWND window = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 10, 10, nullptr, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(window, nullptr);
  // From here the handle names no window. It is kept as a number to see how a stale handle is
  // reported: a zero result, with the reason in last_error().
  DestroyWindow(window);
  EXPECT_EQ(styles.set_style(reinterpret_cast<WindowHandle>(window), window_style::LAYERED), 0);
  EXPECT_EQ(styles.last_error(), ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_FALSE(styles.error_text(styles.last_error()).empty());
}

// Presses Ctrl+Alt+<key> as input the system takes for the keyboard's.
void press_control_alt(WORD key) {
  // The modifiers come first because they must already be down when the key arrives. For K the six
  // inputs are Ctrl, Alt and K down, then K, Alt and Ctrl up.
  const WORD keys[] = {VK_CONTROL, VK_MENU, key};
  std::vector<INPUT> inputs;
  for (const WORD down : keys) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = down;
    inputs.push_back(input);
  }
  // Without these releases the system would go on treating Ctrl and Alt as held, which would
  // change the meaning of later input.
  for (auto it = std::rbegin(keys); it != std::rend(keys); ++it) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = *it;
    input.ki.dwFlags = KEYEVENTF_KEYUP;
    inputs.push_back(input);
  }
  SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

// Windows ties a shortcut registered without a window to the calling thread, so preparing,
// registering, reading messages and unregistering all happen on the loop thread. The test thread
// merely posts to it and presses the keys.
TEST(WindowsHotkeyBackend, DeliversARegisteredShortcutToItsThreadAndEndsOnStop) {
  constexpr int IDENTIFIER = 7;
  constexpr unsigned KEY = 'K';
  WindowsHotkeyBackend backend;
  std::promise<std::uint64_t> ready;
  std::promise<std::vector<HotkeyMessage>> received;
  std::thread loop([&] {
    std::vector<HotkeyMessage> messages;
    try {
      const std::uint64_t thread = backend.prepare();
      backend.register_hotkey(IDENTIFIER, MODIFIER_CONTROL | MODIFIER_ALT | MODIFIER_NOREPEAT, KEY);
      // Signalled after the registration, so the keys cannot be pressed before the shortcut
      // exists.
      ready.set_value(thread);
      while (const std::optional<HotkeyMessage> message = backend.next_message()) {
        messages.push_back(*message);
      }
      backend.unregister_hotkey(IDENTIFIER);
    } catch (...) {
      ready.set_exception(std::current_exception());
    }
    received.set_value(messages);
  });
  const std::uint64_t thread = ready.get_future().get();
  // Posted before the keys are pressed, which is why it is expected as the first of the two
  // messages.
  backend.post_rebind(thread);
  press_control_alt(KEY);
  // The shortcut reaches the loop through the system's input queue; give it a moment.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // Makes next_message() return empty, which ends the loop. The stop itself is not among the
  // recorded messages.
  backend.stop(thread);
  loop.join();
  const std::vector<HotkeyMessage> messages = received.get_future().get();
  ASSERT_EQ(messages.size(), 2U);
  EXPECT_EQ(messages[0].message, REBIND_MESSAGE);
  EXPECT_EQ(messages[1].message, HOTKEY_MESSAGE);
  EXPECT_EQ(messages[1].wparam, IDENTIFIER);
  ASSERT_TRUE(messages[1].lparam.has_value());
  // The low 16 bits carry the modifiers and the bits above them the key. Ctrl (2) and Alt (1) with
  // K (0x4B) give 0x004B0003; the no-repeat flag is not reported back.
  EXPECT_EQ(*messages[1].lparam & 0xFFFF, MODIFIER_CONTROL | MODIFIER_ALT);
  EXPECT_EQ(*messages[1].lparam >> 16, static_cast<std::int64_t>(KEY));
}

TEST(WindowsHotkeyBackend, RefusesAShortcutAnotherRegistrationHolds) {
  // A combination can be held once in the whole system, whatever its identifier: this thread takes
  // it as 1, and the other thread is refused although it asks with 2.
  ASSERT_TRUE(RegisterHotKey(nullptr, 1, MOD_CONTROL | MOD_ALT, 'J'));
  std::thread other([] {
    WindowsHotkeyBackend backend;
    backend.prepare();
    EXPECT_THROW(backend.register_hotkey(2, MODIFIER_CONTROL | MODIFIER_ALT, 'J'),
                 SystemCallError);
  });
  other.join();
  // Must run on the thread that registered it, which is why the test thread does both.
  UnregisterHotKey(nullptr, 1);
}

TEST(WindowsSystemFacts, ReadsTheProgramAndTheEnvironmentInUtf8) {
  const WindowsSystemFacts facts;
  EXPECT_EQ(facts.os_name(), "Windows");
  EXPECT_TRUE(facts.platform_description().starts_with("Windows-"));
  EXPECT_EQ(facts.executable_path().extension(), ".exe");
  EXPECT_EQ(facts.process_id(), GetCurrentProcessId());
  EXPECT_GE(facts.processor_count(), 1U);
  // Set as UTF-16 and read back as UTF-8: the one unit U+00EB becomes the two bytes C3 AB.
  ASSERT_TRUE(SetEnvironmentVariableW(L"WENDRAL_TEST_VALUE", L"Zo\u00eb"));
  EXPECT_EQ(environment_variable("WENDRAL_TEST_VALUE"), "Zo\xc3\xab");
  // A null value deletes the variable, and an absent variable must read as no value rather than as
  // empty text.
  SetEnvironmentVariableW(L"WENDRAL_TEST_VALUE", nullptr);
  EXPECT_EQ(environment_variable("WENDRAL_TEST_VALUE"), std::nullopt);
}

TEST(WindowsUserRegistry, WritesAndReadsTextValuesOfTheUsersHive) {
  const std::string key = "Software\\WendralTest\\" + std::to_string(GetCurrentProcessId());
  const UserRegistry registry;
  registry.write(key, {{"Accepted", "1.2"}, {"Name", "Zoë"}});
  EXPECT_EQ(registry.read(key, "Accepted"), "1.2");
  EXPECT_EQ(registry.read(key, "Name"), "Zoë");
  EXPECT_EQ(registry.read(key, "Missing"), std::nullopt);
  // The same path is looked up in the machine's hive, where the values written for the user must
  // not appear.
  EXPECT_EQ(machine_registry_value(key, "Accepted"), std::nullopt);
  // Removes the parent key with everything under it, not just this process's subkey.
  RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\WendralTest");
}

// Under wine the shell's "open" of a web address starts wine's browser launcher, which runs the
// first program its Browsers setting names, with the address: here a stand-in that writes what
// it was given. Anything but a web address never reaches the shell.
TEST(WindowsShell, OpensAWebAddressInTheDefaultBrowserAsItsOneArgument) {
  WindowsShell shell;
  // Refused before any launch: a program path, a file address, a bare command name and a web
  // address containing a space.
  for (const char* address : {"C:\\Windows\\notepad.exe", "file:///C:/Windows/notepad.exe",
                              "calc", "https://example.test/a b"}) {
    EXPECT_THROW(shell.open_address(address, nullptr), core::OsError) << address;
  }
  using DosFileName = WCHAR*(CDECL*)(const char*);
  // This export exists in wine's kernel32 and not in Windows' own. A null pointer therefore means
  // real Windows, where the rest is skipped after the refusals above have been checked.
  const auto dos_file_name = reinterpret_cast<DosFileName>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name")));
  if (dos_file_name == nullptr) GTEST_SKIP() << "the browser's stand-in is wine's setting";
  WCHAR* record = dos_file_name((std::string(WENDRAL_BROWSER_STAND_IN) + ".record").c_str());
  ASSERT_NE(record, nullptr);
  // A record left from an earlier run would satisfy the loop below at once.
  DeleteFileW(record);
  const std::string key = "Software\\Wine\\WineBrowser";
  UserRegistry().write(key, {{"Browsers", WENDRAL_BROWSER_STAND_IN}});
  // The query has two parameters joined by an ampersand, so an address cut or split at that
  // character would not match the record.
  const std::string address = "https://example.test/wendral/?a=1&b=2";
  shell.open_address(address, [](const std::string& reason) { ADD_FAILURE() << reason; });
  std::string seen;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The browser starts in its own time, so the file is polled every 20 ms for up to 20 seconds.
  // Until it exists and has a line, getline leaves the text empty and the loop continues.
  while (seen.empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::ifstream in{std::filesystem::path(record)};
    std::getline(in, seen);
  }
  EXPECT_EQ(seen, "1|" + address);
  RegDeleteKeyValueW(HKEY_CURRENT_USER, L"Software\\Wine\\WineBrowser", L"Browsers");
  DeleteFileW(record);
  // The path was allocated by wine on the process heap and belongs to the caller.
  HeapFree(GetProcessHeap(), 0, record);
}

}  // namespace
}  // namespace wendral::platform
