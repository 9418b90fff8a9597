// A stand-in for the game, for the tests that need the game as Linux runs it: a Win32 program,
// cross-built with mingw-w64 and run under wine. It opens one window and reports on standard
// output what it receives, one line each:
//   ready              the window is shown
//   key <name>         a key press reached it: the letter or digit, else the virtual-key code
//   focus in | focus out
//   moved <x> <y>      answer to "move": the window's top-left corner on the desktop now
//   synced <n>         answer to "sync <n>": the key presses wine had read before are reported
//   foreground <who>   answer to "foreground": wine's foreground window, "self", "none", "desktop"
//                      or another's title in quotes
// Standard input takes commands, one a line: "sync <n>", "focus" (ask for the foreground),
// "foreground", "move <x> <y>" and "quit". It ends when its window closes or standard input ends.
//   wine_game.exe <title> <x> <y> <width> <height>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr UINT COMMAND_MESSAGE = WM_APP + 1;  // lParam: a line of standard input (new[])
constexpr wchar_t CLASS_NAME[] = L"WendralWineGame";

void say(const char* line) {
  std::fputs(line, stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void say_key(WPARAM key) {
  char line[32];
  if ((key >= 'A' && key <= 'Z') || (key >= '0' && key <= '9')) {
    std::snprintf(line, sizeof line, "key %c", static_cast<char>(key));
  } else {
    std::snprintf(line, sizeof line, "key %u", static_cast<unsigned>(key));
  }
  say(line);
}

// Input messages the thread's queue holds, and those wine still has to read from the X server,
// come after posted messages: they are taken first, so that "synced" follows every key that
// reached the program before the command.
void drain_keys() {
  MSG message;
  while (PeekMessageW(&message, nullptr, WM_KEYFIRST, WM_KEYLAST, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

void run_command(HWND window, const char* line) {
  int x = 0;
  int y = 0;
  if (std::strncmp(line, "sync ", 5) == 0) {
    drain_keys();
    char answer[64];
    std::snprintf(answer, sizeof answer, "synced %s", line + 5);
    say(answer);
  } else if (std::strcmp(line, "focus") == 0) {
    SetForegroundWindow(window);
  } else if (std::strcmp(line, "foreground") == 0) {
    const HWND front = GetForegroundWindow();
    char answer[320];
    if (front == window) {
      std::snprintf(answer, sizeof answer, "foreground self");
    } else if (front == nullptr) {
      std::snprintf(answer, sizeof answer, "foreground none");
    } else if (front == GetDesktopWindow()) {
      std::snprintf(answer, sizeof answer, "foreground desktop");
    } else {
      char title[256] = "";
      GetWindowTextA(front, title, sizeof title);
      std::snprintf(answer, sizeof answer, "foreground \"%s\"", title);
    }
    say(answer);
  } else if (std::sscanf(line, "move %d %d", &x, &y) == 2) {
    SetWindowPos(window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    RECT where{};
    GetWindowRect(window, &where);
    char answer[64];
    std::snprintf(answer, sizeof answer, "moved %ld %ld", where.left, where.top);
    say(answer);
  } else if (std::strcmp(line, "quit") == 0) {
    DestroyWindow(window);
  }
}

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
      if ((lparam & (1L << 30)) == 0) say_key(wparam);  // not an auto-repeat
      return 0;
    case WM_SETFOCUS:
      say("focus in");
      return 0;
    case WM_KILLFOCUS:
      say("focus out");
      return 0;
    case COMMAND_MESSAGE: {
      char* line = reinterpret_cast<char*>(lparam);
      run_command(window, line);
      delete[] line;
      return 0;
    }
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(window, message, wparam, lparam);
  }
}

// Reads standard input on a thread of its own and hands each line to the window's thread; the
// end of the input closes the window.
DWORD WINAPI read_commands(void* parameter) {
  const HWND window = static_cast<HWND>(parameter);
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, stdin) != nullptr) {
    buffer[std::strcspn(buffer, "\r\n")] = '\0';
    char* line = new char[std::strlen(buffer) + 1];
    std::strcpy(line, buffer);
    if (!PostMessageW(window, COMMAND_MESSAGE, 0, reinterpret_cast<LPARAM>(line))) delete[] line;
  }
  PostMessageW(window, WM_CLOSE, 0, 0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: wine_game <title> <x> <y> <width> <height>\n");
    return 2;
  }
  // Lines end in "\n" alone, as the test reads them.
  _setmode(_fileno(stdout), _O_BINARY);
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = window_procedure;
  window_class.hInstance = instance;
  window_class.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // the arrow
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_APPWORKSPACE + 1);
  window_class.lpszClassName = CLASS_NAME;
  if (RegisterClassW(&window_class) == 0) return 3;
  wchar_t title[256];
  MultiByteToWideChar(CP_UTF8, 0, argv[1], -1, title, 256);
  const HWND window = CreateWindowExW(0, CLASS_NAME, title, WS_OVERLAPPEDWINDOW, std::atoi(argv[2]),
                                      std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]),
                                      nullptr, nullptr, instance, nullptr);
  if (window == nullptr) return 4;
  ShowWindow(window, SW_SHOWNORMAL);
  UpdateWindow(window);
  say("ready");
  const HANDLE reader = CreateThread(nullptr, 0, read_commands, window, 0, nullptr);
  if (reader != nullptr) CloseHandle(reader);
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return 0;
}
