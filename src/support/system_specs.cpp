/*
 * Builds the system summary from two child runs: a PowerShell hardware query that must succeed,
 * then a storage step that may fail without losing the first result. Both parts are merged into
 * one list of details, which is stamped with the collection time. Installing the collector only
 * registers the function; the queries run when the summary calls it.
 */
#include "support/system_specs.h"

#include "core/errors.h"
#include "core/iso_time.h"
#include "support/system_specs_windows.h"

namespace wendral::support::system_specs {
namespace {

// Errors are silenced so that one failed class leaves its field empty or zero instead of ending
// the query. TotalVisibleMemorySize is in KiB, so dividing by 1048576 gives GiB: 16777216 becomes
// 16.
constexpr std::string_view QUERY =
    "$ErrorActionPreference='SilentlyContinue';"
    "[Console]::OutputEncoding=New-Object System.Text.UTF8Encoding $false;"
    "$os=Get-CimInstance Win32_OperatingSystem;$cpu=@(Get-CimInstance Win32_Processor);"
    "$gpu=@(Get-CimInstance Win32_VideoController);$snd=@(Get-CimInstance Win32_SoundDevice);"
    "$ram=0;if($os){$ram=[math]::Round($os.TotalVisibleMemorySize/1048576,1,"
    "[MidpointRounding]::ToEven)};"
    "[pscustomobject]@{OS=if($os){\"$($os.Caption) $($os.Version) (build $($os.BuildNumber))\"}"
    "else{''};CPU=($cpu|ForEach-Object{$_.Name}) -join ', ';RAM_GB=$ram;"
    "GPU=($gpu|ForEach-Object{\"$($_.Name) (driver $($_.DriverVersion))\"}) -join ', ';"
    "Audio=($snd|ForEach-Object{$_.Name}) -join ', '}|ConvertTo-Json -Compress";

}  // namespace

core::system_specs::Details collect(const platform::ChildRunner& run,
                                    const WindowsCollector& windows) {
  const platform::ChildResult result = run({"powershell.exe", "-NoLogo", "-NoProfile",
                                            "-NonInteractive", "-Command", std::string(QUERY)},
                                           std::chrono::milliseconds(12'000));
  // A failed hardware query throws here, before the storage step starts.
  if (result.exit_status != 0) throw core::ValueError("Hardware details unavailable");
  const core::Json parsed = core::parse_json(result.output);
  if (!parsed.is_object()) throw core::ValueError("Hardware details unavailable");
  core::system_specs::Details details = system_specs_windows::report_details(parsed);
  // From here the hardware details are kept: a start failure, bad output or time-out adds one
  // "Unavailable" entry instead. Other exception types still reach the caller.
  try {
    core::system_specs::Details storage = windows ? windows() : system_specs_windows::collect(run);
    core::system_specs::merge_details(details, std::move(storage));
  } catch (const core::OsError&) {
    details.emplace_back("Storage and RAM details", "Unavailable");
  } catch (const core::ValueError&) {
    details.emplace_back("Storage and RAM details", "Unavailable");
  } catch (const platform::ChildTimeout&) {
    details.emplace_back("Storage and RAM details", "Unavailable");
  }
  const double now =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  // Flooring to whole seconds makes the fraction zero, so the formatter leaves it out.
  std::string stamp = core::format_iso_utc(
      std::floor(now), core::IsoFraction::microseconds_if_nonzero, core::UtcDesignator::offset);
  core::system_specs::merge_details(details, {{"Collected at (UTC)", stamp}});
  return details;
}

void install_collector() {
  core::system_specs::set_collector([] { return collect(); });
}

}  // namespace wendral::support::system_specs
