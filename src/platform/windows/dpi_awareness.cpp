#include "platform/dpi_awareness.h"

#include <windows.h>

namespace wendral::platform {

// Per-monitor awareness (version 2) where the system has it, else the Windows 8.1 call; looked
// up at run time so that older systems still start.
bool enable_dpi_awareness() {
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  using SetContext = BOOL(WINAPI*)(HANDLE);
  if (user32 != nullptr) {
    if (const auto set_context = reinterpret_cast<SetContext>(reinterpret_cast<void*>(
            GetProcAddress(user32, "SetProcessDpiAwarenessContext")))) {
      // DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2
      return set_context(reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-4))) != 0;
    }
  }
  HMODULE shcore = LoadLibraryW(L"shcore.dll");
  if (shcore == nullptr) return false;
  using SetAwareness = HRESULT(WINAPI*)(int);
  const auto set_awareness = reinterpret_cast<SetAwareness>(
      reinterpret_cast<void*>(GetProcAddress(shcore, "SetProcessDpiAwareness")));
  // PROCESS_PER_MONITOR_DPI_AWARE
  return set_awareness != nullptr && set_awareness(2) == S_OK;
}

}  // namespace wendral::platform
