/*
 * Lists the monitors by letting EnumDisplayMonitors call back for each one, with the result vector
 * handed through the callback's LPARAM.
 */
#include "platform/displays.h"

#include "platform/windows/windows_text.h"

namespace wendral::platform {

namespace {

Rect to_rect(const RECT& area) {
  return Rect{area.left, area.top, area.right - area.left, area.bottom - area.top};
}

BOOL CALLBACK add_monitor(HMONITOR monitor, HDC, LPRECT, LPARAM list) {
  MONITORINFOEXW info{};
  // The size tells Windows that this is the longer structure, the one with room for the device
  // name.
  info.cbSize = sizeof(info);
  // A monitor that cannot be described is left out; returning FALSE here would end the enumeration
  // and lose the remaining ones.
  if (!GetMonitorInfoW(monitor, &info)) return TRUE;
  Monitor entry;
  entry.bounds = to_rect(info.rcMonitor);
  entry.work_area = to_rect(info.rcWork);
  entry.primary = (info.dwFlags & MONITORINFOF_PRIMARY) != 0;
  entry.device_name = windows::narrow(info.szDevice);
  reinterpret_cast<std::vector<Monitor>*>(list)->push_back(std::move(entry));
  return TRUE;
}

}  // namespace

std::vector<Monitor> WindowsDisplaySystem::monitors() const {
  std::vector<Monitor> list;
  if (!EnumDisplayMonitors(nullptr, nullptr, add_monitor, reinterpret_cast<LPARAM>(&list))) {
    return {};
  }
  return list;
}

std::string WindowsDisplaySystem::status_text() const {
  return "Monitors are read from Windows.";
}

}  // namespace wendral::platform
