// Test helpers for the keyboard against the system itself: a copy of the test program named like
// the game plays the game's window, and a hook on a thread of its own records what it sees.
// Included by one source file per test program (it starts the game's copy before the runner).
#pragma once

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/keyboard_hook.h"
#include "platform/window_styles.h"

// After the program's headers: wingdi.h's background-mode macro would replace a style bit's name.
#include <windows.h>
#undef TRANSPARENT

namespace wendral::platform::test {

using namespace std::chrono_literals;

inline constexpr int KEY_D = 'D';
inline constexpr int KEY_M = 'M';
inline constexpr wchar_t GAME_SWITCH[] = L"--play-the-game-window";

// ---- The stand-in game: a top-level window that counts the presses of one key it receives, known
// by the scan code in the message (what a key sent by scan code is known by everywhere; wine
// gives such input no virtual key), and gives the count as its exit code when closed.

inline int game_presses = 0;
inline unsigned game_scan_code = 0;

inline LRESULT CALLBACK game_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  const auto scan = static_cast<unsigned>((lparam >> 16) & 0xFF);
  if ((message == WM_KEYDOWN || message == WM_SYSKEYDOWN) && scan == game_scan_code) {
    ++game_presses;
  }
  if (message == WM_DESTROY) PostQuitMessage(0);
  return DefWindowProcW(window, message, wparam, lparam);
}

[[noreturn]] inline void play_the_game_window(int counted_key) {
  game_scan_code = scan_code(counted_key);
  WNDCLASSW type{};
  type.lpfnWndProc = game_procedure;
  type.hInstance = GetModuleHandleW(nullptr);
  type.lpszClassName = L"wendral-test-game";
  RegisterClassW(&type);
  HWND window = CreateWindowExW(0, type.lpszClassName, L"game", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                                50, 50, 300, 200, nullptr, nullptr, type.hInstance, nullptr);
  SetForegroundWindow(window);
  SetTimer(window, 1, 60000, nullptr);  // never outlives a stuck test for long
  MSG message{};
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (message.message == WM_TIMER) DestroyWindow(window);
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  ExitProcess(static_cast<UINT>(game_presses));
}

// Runs before the test runner: the copy started with the switch (and the counted key's code
// after it) is the game, nothing else.
inline const bool game_mode = [] {
  const std::wstring command = GetCommandLineW();
  const std::size_t at = command.find(GAME_SWITCH);
  if (at != std::wstring::npos) {
    play_the_game_window(std::stoi(command.substr(at + std::wstring(GAME_SWITCH).size())));
  }
  return false;
}();

inline BOOL CALLBACK find_process_window(HWND window, LPARAM search) {
  auto& [process, found] = *reinterpret_cast<std::pair<DWORD, HWND>*>(search);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (owner == process && IsWindowVisible(window)) {
    found = window;
    return FALSE;
  }
  return TRUE;
}

// This program copied as the game's executable and started as the game, its window in front,
// counting the presses of `counted_key`.
class GameWindow {
 public:
  explicit GameWindow(int counted_key) {
    std::wstring self(MAX_PATH, L'\0');
    self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
    std::wstring folder(MAX_PATH, L'\0');
    folder.resize(GetTempPathW(static_cast<DWORD>(folder.size()), folder.data()));
    folder += L"wendral-game-" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(folder.c_str(), nullptr);
    path_ = folder + L"\\SCUM.exe";
    if (!CopyFileW(self.c_str(), path_.c_str(), FALSE)) throw std::runtime_error("copy failed");
    std::wstring command =
        L"\"" + path_ + L"\" " + GAME_SWITCH + L" " + std::to_wstring(counted_key);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    if (!CreateProcessW(path_.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process_)) {
      throw std::runtime_error("the game did not start");
    }
    std::pair<DWORD, HWND> search{process_.dwProcessId, nullptr};
    for (int i = 0; i < 200 && search.second == nullptr; ++i) {
      std::this_thread::sleep_for(50ms);
      EnumWindows(find_process_window, reinterpret_cast<LPARAM>(&search));
    }
    window_ = search.second;
    if (window_ == nullptr) throw std::runtime_error("the game showed no window");
    for (int i = 0; i < 40 && GetForegroundWindow() != window_; ++i) {
      SetForegroundWindow(window_);
      std::this_thread::sleep_for(50ms);
    }
  }
  ~GameWindow() {
    close();
    CloseHandle(process_.hThread);
    CloseHandle(process_.hProcess);
    DeleteFileW(path_.c_str());
    RemoveDirectoryW(path_.substr(0, path_.rfind(L'\\')).c_str());
  }
  GameWindow(const GameWindow&) = delete;
  GameWindow& operator=(const GameWindow&) = delete;

  WindowHandle handle() const { return reinterpret_cast<WindowHandle>(window_); }
  // Closes the window and gives the number of presses of the counted key it received.
  DWORD close() {
    if (!closed_) {
      PostMessageW(window_, WM_CLOSE, 0, 0);
      WaitForSingleObject(process_.hProcess, 10000);
      GetExitCodeProcess(process_.hProcess, &presses_);
      closed_ = true;
    }
    return presses_;
  }

 private:
  std::wstring path_;
  PROCESS_INFORMATION process_{};
  HWND window_ = nullptr;
  bool closed_ = false;
  DWORD presses_ = 0;
};

// ---- A hook on a thread of its own that pumps until stopped, recording what it saw.

class HookThread {
 public:
  explicit HookThread(std::set<int> keys, bool throw_from_listener = false) {
    auto started = ready_.get_future();
    thread_ = std::thread([this, keys = std::move(keys), throw_from_listener] {
      WindowsKeyboardHook hook;
      try {
        WindowsKeyboardHook::prepare();
        hook.install(
            keys,
            [this, throw_from_listener](const KeyboardEvent& event) {
              {
                std::lock_guard lock(mutex_);
                events_.push_back(event);
              }
              if (throw_from_listener) throw std::runtime_error("listener broke");
            },
            [this](const std::string& text) {
              std::lock_guard lock(mutex_);
              errors_.push_back(text);
            });
        ready_.set_value();
      } catch (...) {
        ready_.set_exception(std::current_exception());
        return;
      }
      while (!stop_) {
        WindowsKeyboardHook::pump(100);
        std::this_thread::sleep_for(5ms);
      }
      hook.uninstall();
    });
    started.get();
  }
  ~HookThread() {
    stop_ = true;
    thread_.join();
  }
  HookThread(const HookThread&) = delete;
  HookThread& operator=(const HookThread&) = delete;

  std::vector<KeyboardEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<std::string> errors() const {
    std::lock_guard lock(mutex_);
    return errors_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<KeyboardEvent> events_;
  std::vector<std::string> errors_;
  std::promise<void> ready_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Sends presses (true) and releases with both the virtual key and the scan code: wine gives
// input sent by scan code alone no virtual key, so the hooks could not tell the keys apart.
inline bool press(std::initializer_list<std::pair<int, bool>> keys) {
  std::vector<INPUT> inputs;
  for (const auto& [key, down] : keys) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = static_cast<WORD>(key);
    input.ki.wScan = static_cast<WORD>(scan_code(key));
    input.ki.dwFlags = down ? 0U : KEYEVENTF_KEYUP;
    inputs.push_back(input);
  }
  return SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT)) == inputs.size();
}

// The hooks see the input once their threads have pumped; give them a moment.
inline void settle() { std::this_thread::sleep_for(400ms); }

inline std::string describe(const std::vector<KeyboardEvent>& events) {
  std::string text;
  for (const KeyboardEvent& event : events) {
    text += std::to_string(event.virtual_key) + (event.down ? " down" : " up") +
            (event.injected ? " injected; " : "; ");
  }
  return text;
}

}  // namespace wendral::platform::test
