/*
 * Finds the game's install folders through Steam's registry values, library lists and app
 * manifests, then asks one PowerShell script about memory modules and drives. The folders, the
 * program path and the data path travel into the script as Base64-coded JSON, and its JSON answer
 * is flattened into name and text pairs. File problems while reading Steam's lists yield empty
 * text, so that library simply contributes nothing, whereas a failed script run throws to the
 * caller.
 */
#include "support/system_specs_windows.h"

#include <algorithm>
#include <fstream>
#include <set>

#include "core/base64.h"
#include "core/errors.h"
#include "core/text_pattern.h"
#include "core/unicode_text.h"
#include "core/wendral_storage.h"
#include "platform/system_facts.h"
#include "platform/user_registry.h"

namespace wendral::support::system_specs_windows {
namespace {

constexpr std::size_t SMALL_FILE_BYTES = 2'000'000;
// Counted in code points, so a cut does not split a UTF-8 sequence.
constexpr std::size_t VALUE_CHARACTERS = 1200;

}  // namespace

// 'Stop' turns cmdlet errors into exceptions, which the separate try blocks need so that one
// failed section leaves the others standing. DL climbs from a path to its nearest existing parent:
// if only C:\A exists, C:\A\B is described by the volume of C:\A. DV joins several disks behind
// one volume with " + ", and names the media type only when exactly one physical disk shares the
// disk's UniqueId. That identifier serves for matching and is not written to the report.
const std::string_view SCRIPT = R"PS($ErrorActionPreference='Stop'
[Console]::OutputEncoding=New-Object System.Text.UTF8Encoding $false
$t=[Text.Encoding]::UTF8.GetString([Convert]::FromBase64String('__TARGETS__'))|ConvertFrom-Json
$r=[ordered]@{}
function GiB($b){[math]::Round([double]$b/1073741824,1,[MidpointRounding]::ToEven).ToString([Globalization.CultureInfo]::InvariantCulture)}
$types=@{20='DDR';21='DDR2';24='DDR3';26='DDR4';27='LPDDR';28='LPDDR2';29='LPDDR3';30='LPDDR4';34='DDR5';35='LPDDR5'}
try{$m=@(Get-CimInstance Win32_PhysicalMemory);$r['RAM modules']=$m.Count;$i=0
foreach($x in $m){$i++;$ty=$types[[int]$x.SMBIOSMemoryType];if(-not $ty){$ty="Unknown (SMBIOS $($x.SMBIOSMemoryType))"}
$cs=if($x.ConfiguredClockSpeed){"$($x.ConfiguredClockSpeed) MHz"}else{'Unknown'};$sp=if($x.Speed){"$($x.Speed) MHz"}else{'Unknown'}
$cap=[math]::Round([double]$x.Capacity/1073741824,1,[MidpointRounding]::ToEven).ToString()
$r["RAM module $i"]="$cap GiB; $ty; configured $cs; Speed $sp (Windows/firmware-reported)"}}catch{$r['RAM module details']='Unavailable'}
$ld=@();try{$ld=@(Get-CimInstance Win32_LogicalDisk -Filter 'DriveType=3 OR DriveType=2')}catch{}
$dk=@();try{$dk=@(Get-Disk)}catch{};$pt=@();try{$pt=@(Get-Partition)}catch{};$pd=@();try{$pd=@(Get-PhysicalDisk)}catch{}
function DV($v,$fb){if($v){$l=if($v.DriveLetter){"$($v.DriveLetter):\"}else{'Mounted volume without drive letter'}
$e=@();foreach($n in @($pt|Where-Object{$_.AccessPaths -contains $v.Path}|ForEach-Object{$_.DiskNumber}|Select-Object -Unique)){
$d=@($dk|Where-Object{$_.Number -eq $n});if($d.Count -ne 1){continue};$d=$d[0];$md='Unknown media'
if($d.UniqueId){$p=@($pd|Where-Object{$_.UniqueId -eq $d.UniqueId});if($p.Count -eq 1 -and @('SSD','HDD','SCM') -contains "$($p[0].MediaType)"){$md="$($p[0].MediaType)"}}
$e+="$($d.FriendlyName); $md; $($d.BusType); $(GiB $d.Size) GiB disk"}
$di=if($e.Count){$e -join ' + '}else{'Physical mapping unavailable'}
return "$l; $di; $(GiB $v.SizeRemaining) GiB free / $(GiB $v.Size) GiB volume"}
$m=@($ld|Where-Object{"$($_.DeviceID)\" -eq $fb});if($m.Count -eq 1){return "$fb; Physical mapping unavailable; $(GiB $m[0].FreeSpace) GiB free / $(GiB $m[0].Size) GiB volume"}
return "$fb; Storage details unavailable"}
foreach($x in $ld){$v=$null;try{$v=Get-Volume -DriveLetter $x.DeviceID[0]}catch{};$r["Drive $($x.DeviceID)"]=DV $v "$($x.DeviceID)\"}
function DL($p){if(-not $p){return 'Not found'};$c=$p;while(-not(Test-Path -LiteralPath $c)){$q=Split-Path -Parent $c;if(-not $q -or $q -eq $c){break};$c=$q}
$v=$null;try{$v=Get-Volume -FilePath $c}catch{};return DV $v ([IO.Path]::GetPathRoot($p))}
$r['Wendral program drive']=DL $t.program;$r['Wendral data drive']=DL $t.data
$run=@();try{$run=@(Get-CimInstance Win32_Process -Filter "Name='SCUM.exe' OR Name='SCUM-Win64-Shipping.exe'"|Where-Object{$_.ExecutablePath}|ForEach-Object{$_.ExecutablePath}|Select-Object -Unique)}catch{}
if($run.Count){$i=0;foreach($x in $run){$i++;$r["SCUM drive (running $i)"]=DL $x}}elseif(@($t.scum).Count){$i=0;foreach($x in $t.scum){$i++;$r["SCUM drive (Steam install $i)"]=DL $x}}else{$r['SCUM drive']='Not found in running processes or Steam libraries'}
$r|ConvertTo-Json -Depth 3 -Compress)PS";

// Returns the file's text without its byte order mark. A missing, oversized or non-UTF-8 file
// gives the same empty string as an empty file, so callers need no error path.
std::string read_small(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file || std::filesystem::is_directory(path)) return {};
  // One byte more than the limit is requested to tell a full-sized file from a larger one:
  // 2,000,000 bytes are accepted, 2,000,001 are rejected below.
  std::string bytes(SMALL_FILE_BYTES + 1, '\0');
  file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(file.gcount()));
  if (bytes.size() > SMALL_FILE_BYTES) return {};
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.erase(0, 3);
  if (!core::is_valid_utf8(bytes)) return {};
  return bytes;
}

// Returns the unescaped value of each quoted key and value pair, in text order. The key goes into
// the pattern unescaped, so alternatives in it must use a non-capturing group; a capturing one
// would move the value away from group 1.
std::vector<std::string> vdf_values(std::string_view text, std::string_view key) {
  // The key is a fixed pattern fragment of this module, never outside text.
  const core::TextPattern pattern("\"" + std::string(key) + R"re("\s*"((?:\\.|[^"\\])*)")re", true);
  std::vector<std::string> values;
  std::vector<std::string> raws;
  // The leftmost match's text first occurs where that match starts (the pattern has no context
  // assertions), so the scan goes on right after it.
  while (const auto match = pattern.first_match(text)) {
    const std::size_t at = text.find(match->at(0));
    raws.push_back(match->at(1));
    // Advancing by at least one character guarantees that the loop ends.
    text.remove_prefix(at + std::max<std::size_t>(match->at(0).size(), 1));
  }
  // Unescaping takes two passes: doubled backslashes become single ones, then a backslash before a
  // quote is dropped. The raw text D:\\Games becomes D:\Games.
  for (const std::string& raw : raws) {
    std::string once;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      once += raw[i];
      if (raw[i] == '\\' && i + 1 < raw.size() && raw[i + 1] == '\\') ++i;
    }
    std::string twice;
    for (std::size_t i = 0; i < once.size(); ++i) {
      if (once[i] == '\\' && i + 1 < once.size() && once[i + 1] == '"') continue;
      twice += once[i];
    }
    values.push_back(std::move(twice));
  }
  return values;
}

// Tests the text itself, so the answer is the same on every platform. "C:\Games" and "C:/Games"
// pass; "C:Games" does not, because it is relative to the drive's current folder.
bool windows_absolute(std::string_view path) {
  if (path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
      (path[2] == '\\' || path[2] == '/')) {
    return true;
  }
  return path.starts_with("\\\\") || path.starts_with("//");
}

// Makes a comparison key, so that "D:/Games" and "d:\games" count as one library. File access
// keeps the original spelling.
std::string fold_windows_path(std::string_view path) {
  std::string out = core::lower(path);
  for (char& c : out) {
    if (c == '/') c = '\\';
  }
  return out;
}

// The registry sources are lambdas, so nothing is read until steam_roots() calls them.
SteamSources system_steam_sources() {
  SteamSources sources;
  sources.environment = platform::environment_variable;
  sources.user_steam_path = [] {
    return platform::UserRegistry().read("Software\\Valve\\Steam", "SteamPath");
  };
  sources.machine_install_path = [] {
    return platform::machine_registry_value("SOFTWARE\\WOW6432Node\\Valve\\Steam", "InstallPath");
  };
  return sources;
}

// Collects candidates without checking that they exist. The same folder may appear twice, for
// example from the registry and from Program Files; find_scum() removes such repeats. A source
// with no function set is skipped.
std::vector<std::string> steam_roots(const SteamSources& sources) {
  std::vector<std::string> roots;
  for (const auto& read : {sources.user_steam_path, sources.machine_install_path}) {
    if (!read) continue;
    if (const auto value = read()) roots.push_back(*value);
  }
  for (const char* name : {"ProgramFiles(x86)", "ProgramFiles"}) {
    const auto value = sources.environment ? sources.environment(name) : std::nullopt;
    if (value && !value->empty())
      roots.push_back((std::filesystem::path(*value) / "Steam").string());
  }
  return roots;
}

std::vector<std::string> find_scum(std::optional<std::vector<std::string>> given) {
  // An empty list means that no root is searched; only nullopt falls back to the system's Steam
  // folders.
  const std::vector<std::string> roots = given ? *given : steam_roots();
  // Each root is itself a library, so it is searched even when its library list is missing.
  std::vector<std::string> libraries = roots;
  for (const std::string& root : roots) {
    const std::string list =
        read_small(std::filesystem::path(root) / "steamapps" / "libraryfolders.vdf");
    // Numeric keys are accepted because a list can name a library directly under its index. They
    // also match unrelated numeric entries, whose values the absolute-path test below drops.
    for (const std::string& value : vdf_values(list, "(?:path|[0-9]+)")) {
      if (windows_absolute(value) || std::filesystem::path(value).is_absolute()) {
        libraries.push_back(value);
      }
    }
  }
  std::set<std::string> seen;
  std::vector<std::string> found;
  for (const std::string& library : libraries) {
    // insert() reports false for a key already seen, so a repeated library is skipped and the
    // first spelling wins.
    if (!seen.insert(fold_windows_path(library)).second) continue;
    const std::filesystem::path apps = std::filesystem::path(library) / "steamapps";
    for (const std::string& folder :
         vdf_values(read_small(apps / "appmanifest_513710.acf"), "installdir")) {
      // The manifest value must be a single folder name. Separators, colons and dot names are
      // refused, which keeps the candidate directly below "common".
      if (folder.empty() || folder == "." || folder == ".." ||
          folder.find_first_of("/\\:") != std::string::npos) {
        continue;
      }
      const std::filesystem::path candidate = apps / "common" / folder;
      std::error_code error;
      // Either the executable or the binaries folder proves an install; a manifest alone does not.
      // The error_code overloads make an unreadable path count as absent instead of throwing.
      if (std::filesystem::is_regular_file(candidate / "SCUM.exe", error) ||
          std::filesystem::is_directory(candidate / "SCUM" / "Binaries" / "Win64", error)) {
        found.push_back(candidate.string());
      }
    }
  }
  return found;
}

// Also used for the hardware query's answer. Null, booleans, arrays and nested objects are
// dropped, so the result stays a flat list.
core::system_specs::Details report_details(const core::Json& report) {
  core::system_specs::Details details;
  for (auto it = report.begin(); it != report.end(); ++it) {
    if (!it->is_string() && !it->is_number()) continue;
    const std::string text = core::strip(core::json_text_form(*it));
    details.emplace_back(it.key(), core::cut_code_points(text, VALUE_CHARACTERS));
  }
  return details;
}

core::system_specs::Details collect(const platform::ChildRunner& run) {
  const platform::NativeSystemFacts facts;
  core::Json targets = core::Json::object();
  targets["program"] = facts.executable_path().string();
  targets["data"] = core::wendral_storage::profile_directory().string();
  // With no install found this is an empty array, and the script then reports 'Not found', unless
  // the game is running.
  targets["scum"] = find_scum();
  std::string script(SCRIPT);
  // 11 is the length of the placeholder. Base64 contains no quote character, so a path with an
  // apostrophe cannot end the script's single-quoted string.
  script.replace(script.find("__TARGETS__"), 11,
                 core::encode_base64(core::to_json_text(targets, core::COMPACT_JSON)));
  const platform::ChildResult result =
      run({"powershell.exe", "-NoLogo", "-NoProfile", "-NonInteractive", "-Command", script},
          std::chrono::milliseconds(20'000));
  // The exit status is checked before parsing, so a failed run is reported as such and not as bad
  // JSON.
  if (result.exit_status != 0) throw core::ValueError("Storage details unavailable");
  const core::Json report = core::parse_json(result.output);
  if (!report.is_object()) throw core::ValueError("Invalid storage report");
  return report_details(report);
}

}  // namespace wendral::support::system_specs_windows
