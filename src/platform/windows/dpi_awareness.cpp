/*
 * Supplies three Windows calls that set a process's DPI awareness, as functions a caller can try
 * one by one. Each is looked up by name at run time, so the program does not need it to be present
 * in order to start. An empty result means that the entry point was not found, while a value
 * carries what the call itself reported.
 */
#include "platform/dpi_awareness.h"

#include <windows.h>

namespace wendral::platform {

namespace {

// An entry point of a system library, loaded when asked; null when either is missing. The
// libraries stay loaded: the awareness they set lasts for the process.
template <class Function>
Function entry_point(const wchar_t* library, const char* name) {
  // A library the process already has is used as it is; LoadLibraryW runs only for one that is not
  // loaded yet.
  HMODULE module = GetModuleHandleW(library);
  if (module == nullptr) module = LoadLibraryW(library);
  if (module == nullptr) return nullptr;
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

}  // namespace

DpiAwarenessCalls system_dpi_awareness_calls() {
  DpiAwarenessCalls calls;
  calls.set_awareness_context = []() -> std::optional<DpiAwarenessCalls::ContextResult> {
    using SetContext = BOOL(WINAPI*)(HANDLE);
    const auto set_context =
        entry_point<SetContext>(L"user32.dll", "SetProcessDpiAwarenessContext");
    if (set_context == nullptr) return std::nullopt;
    // DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2
    const BOOL result = set_context(reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-4)));
    // Read only after a failure: a successful call need not reset the last error, so a stale code
    // could be reported.
    const DWORD error = result != 0 ? 0 : GetLastError();
    return DpiAwarenessCalls::ContextResult{result != 0, error};
  };
  calls.set_process_awareness = []() -> std::optional<long> {
    using SetAwareness = HRESULT(WINAPI*)(int);
    const auto set_awareness = entry_point<SetAwareness>(L"shcore.dll", "SetProcessDpiAwareness");
    if (set_awareness == nullptr) return std::nullopt;
    return static_cast<long>(set_awareness(2));  // PROCESS_PER_MONITOR_DPI_AWARE
  };
  calls.set_dpi_aware = []() -> std::optional<bool> {
    using SetAware = BOOL(WINAPI*)();
    const auto set_aware = entry_point<SetAware>(L"user32.dll", "SetProcessDPIAware");
    if (set_aware == nullptr) return std::nullopt;
    return set_aware() != 0;
  };
  return calls;
}

}  // namespace wendral::platform
