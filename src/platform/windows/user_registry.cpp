#include "platform/user_registry.h"

#include "core/errors.h"
#include "platform/windows/windows_text.h"

namespace wendral::platform {

std::optional<std::string> system_registry_value(bool machine, std::string_view key,
                                                 std::string_view name) {
  const HKEY hive = machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
  const std::wstring wide_key = windows::widen(key);
  const std::wstring wide_name = windows::widen(name);
  DWORD size = 0;
  // Text only; an expandable value comes back expanded (asking for REG_EXPAND_SZ as such would
  // need RRF_NOEXPAND).
  constexpr DWORD TEXT_ONLY = RRF_RT_REG_SZ;
  if (RegGetValueW(hive, wide_key.c_str(), wide_name.c_str(), TEXT_ONLY, nullptr, nullptr,
                   &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
  size = static_cast<DWORD>(value.size() * sizeof(wchar_t));
  if (RegGetValueW(hive, wide_key.c_str(), wide_name.c_str(), TEXT_ONLY, nullptr, value.data(),
                   &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  value.resize(wcsnlen(value.c_str(), value.size()));
  return windows::narrow(value);
}

void write_user_registry_values(std::string_view key,
                                const std::vector<std::pair<std::string, std::string>>& values) {
  const std::wstring wide_key = windows::widen(key);
  HKEY opened = nullptr;
  LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, wide_key.c_str(), 0, nullptr, 0,
                                   KEY_SET_VALUE, nullptr, &opened, nullptr);
  if (status != ERROR_SUCCESS) {
    throw core::OsError("The registry key could not be opened: " +
                        windows::error_text(static_cast<DWORD>(status)));
  }
  for (const auto& [name, value] : values) {
    const std::wstring wide_name = windows::widen(name);
    const std::wstring wide_value = windows::widen(value);
    status = RegSetValueExW(opened, wide_name.c_str(), 0, REG_SZ,
                            reinterpret_cast<const BYTE*>(wide_value.c_str()),
                            static_cast<DWORD>((wide_value.size() + 1) * sizeof(wchar_t)));
    if (status != ERROR_SUCCESS) break;
  }
  RegCloseKey(opened);
  if (status != ERROR_SUCCESS) {
    throw core::OsError("The registry value could not be written: " +
                        windows::error_text(static_cast<DWORD>(status)));
  }
}

}  // namespace wendral::platform
