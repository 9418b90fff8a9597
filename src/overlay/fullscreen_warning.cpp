/*
 * Warns the player once when the game's saved settings ask for exclusive full screen. Each poll
 * takes over a finished reading, shows a popup that was waiting for a suitable moment and, when
 * due, starts the next reading on a worker thread. The worker shares just the result slot with the
 * object, while the flags and the popup belong to the thread that polls. Reading picks the newer
 * of two settings files, checks and normalises its text, and parses it as INI; a doubtful step
 * gives none, which neither opens nor closes a popup.
 */
#include "overlay/fullscreen_warning.h"

#include <array>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "core/ascii_case.h"
#include "core/colour_contrast.h"
#include "core/unicode_text.h"
#include "core/worker.h"
#include "overlay/game_settings_folder.h"
#include "tk/fonts.h"

namespace wendral::overlay {

namespace {

constexpr std::string_view SECTION = "/Script/Engine.GameUserSettings";
constexpr std::string_view POPUP_BG = "#101923";

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

// Strict whole number: an optional sign and ASCII digits.
std::optional<long long> whole_number(std::string_view text) {
  std::size_t at = text.starts_with('+') || text.starts_with('-') ? 1 : 0;
  // Rejects empty text and a lone sign. At most 18 characters means at most 18 digits, which fit a
  // long long, so the conversion below cannot overflow.
  if (at == text.size() || text.size() > 18) return std::nullopt;
  for (std::size_t i = at; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
  }
  return std::strtoll(std::string(text).c_str(), nullptr, 10);
}

// The file as text: UTF-8, a leading byte-order mark skipped, line ends as "\n"; none when it is
// not UTF-8 or holds more than the limit of characters (counted after the line-end translation).
std::optional<std::string> read_settings_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // The read is bounded before anything is decoded, so a huge file costs no more memory than this.
  if (!in) return std::nullopt;
  // Four bytes per character at most, two for a "\r\n" that counts as one, and the mark.
  const std::size_t cap = (SETTINGS_MAX_CHARACTERS + 1) * 4 + 3;
  std::string bytes(cap, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(cap));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.erase(0, 3);
  std::string text;
  text.reserve(bytes.size());
  std::size_t characters = 0;
  for (std::size_t i = 0; i < bytes.size();) {
    const unsigned char lead = static_cast<unsigned char>(bytes[i]);
    std::size_t length = 1;
    // The length comes from the lead byte alone. A stray continuation byte counts as length 1 and
    // is then refused by the UTF-8 check.
    if (lead >= 0xF0) length = 4;
    else if (lead >= 0xE0) length = 3;
    else if (lead >= 0xC0) length = 2;
    if (i + length > bytes.size()) {
      // A character cut by the read cap lies past the limit anyway.
      if (bytes.size() == cap) break;
      return std::nullopt;
    }
    const std::string_view piece(bytes.data() + i, length);
    if (!core::is_valid_utf8(piece)) return std::nullopt;
    if (piece == "\r") {
      text += '\n';
      // Skips the "\n" of a "\r\n" pair so that the pair gives one line end and counts as one
      // character. A lone "\r" becomes a line end too.
      if (i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
    } else {
      text.append(piece);
    }
    i += length;
    if (++characters > SETTINGS_MAX_CHARACTERS) return std::nullopt;
  }
  return text;
}

}  // namespace

// The text is parsed whole before the one setting is looked up, so a malformed line in an
// unrelated section also gives none. Section names are matched exactly, keys in lower case, and a
// repeated key keeps its last value.
std::optional<int> display_mode_from_text(std::string_view text) {
  std::map<std::string, std::map<std::string, std::string>> sections;
  std::map<std::string, std::string>* section = nullptr;
  // Points into a map node, which stays in place while other keys and sections are added.
  std::string* value = nullptr;
  std::size_t value_indent = 0;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    const bool last = end == text.size();
    // Past the last line this is text.size() + 1, which ends the loop even where a branch
    // continues without testing last.
    start = end + 1;
    const std::string_view stripped = trim(line);
    // Blank lines are no setting at all; every real settings file has them.
    if (stripped.empty()) {
      if (last) break;
      continue;
    }
    if (stripped.starts_with('#') || stripped.starts_with(';')) continue;
    const std::size_t indent = line.find_first_not_of(" \t");
    // A line indented deeper than its key continues that value, whatever it looks like, so this
    // test comes before those for a section or a key. With "FullscreenMode=1" followed by an
    // indented "2" the value becomes "1\n2", which is no whole number, and the result is none.
    if (value != nullptr && indent > value_indent) {
      *value += "\n";
      *value += stripped;
      continue;
    }
    if (stripped.starts_with('[')) {
      const std::size_t close = stripped.rfind(']');
      // The last bracket ends the name, and text after it is ignored. An empty "[]" has its
      // bracket at 1 and is refused.
      if (close == std::string_view::npos || close < 2) return std::nullopt;
      // Returns to the existing section when the name occurs again, so its keys are merged.
      section = &sections[std::string(stripped.substr(1, close - 1))];
      // Without this, an indented first key would be added to the last value of the section
      // before.
      value = nullptr;
      continue;
    }
    const std::size_t separator = stripped.find_first_of("=:");
    // A setting before the first section header, or a line without "=" or ":", makes the whole
    // text unusable.
    if (section == nullptr || separator == std::string_view::npos) return std::nullopt;
    const std::string key = core::lower(trim(stripped.substr(0, separator)));
    if (key.empty()) return std::nullopt;
    value = &((*section)[key] = std::string(trim(stripped.substr(separator + 1))));
    value_indent = indent;
    if (last) break;
  }
  const auto found = sections.find(std::string(SECTION));
  if (found == sections.end()) return std::nullopt;
  const auto entry = found->second.find("fullscreenmode");
  if (entry == found->second.end()) return std::nullopt;
  const std::optional<long long> number = whole_number(entry->second);
  // Other numbers count as no reading rather than as a mode, so they cannot trigger the warning.
  if (!number || *number < 0 || *number > 2) return std::nullopt;
  return static_cast<int>(*number);
}

std::optional<int> saved_display_mode(std::optional<std::filesystem::path> local_app_data) {
  std::filesystem::path folder;
  if (local_app_data) {
    folder = *local_app_data;
  } else if (const char* variable = std::getenv("LOCALAPPDATA")) {
    folder = variable;
  }
  // Without a base folder the path below would be relative to the working directory.
  if (folder.empty()) return std::nullopt;
  try {
    const std::filesystem::path config = folder / "SCUM" / "Saved" / "Config";
    std::optional<std::filesystem::path> newest;
    std::filesystem::file_time_type newest_time;
    for (const char* sub : {"WindowsNoEditor", "Windows"}) {
      const std::filesystem::path candidate = config / sub / "GameUserSettings.ini";
      std::error_code error;
      // The error code form keeps a missing file or folder from throwing, so the other candidate
      // is still tried.
      if (!std::filesystem::is_regular_file(candidate, error)) continue;
      const auto time = std::filesystem::last_write_time(candidate);
      // The later write time wins; on equal times the first candidate stays.
      if (!newest || time > newest_time) {
        newest = candidate;
        newest_time = time;
      }
    }
    if (!newest) return std::nullopt;
    const std::optional<std::string> text = read_settings_text(*newest);
    if (!text) return std::nullopt;
    return display_mode_from_text(*text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

FullscreenWarning::FullscreenWarning(host::Host& host, PopupPlacement placement, bool enabled,
                                     Reader reader, const core::Clock& clock, Changes changes)
    : host_(host),
      placement_(std::move(placement)),
      enabled_(enabled),
      reader_(reader ? std::move(reader) : Reader([] { return game_display_mode(); })),
      clock_(clock),
      changes_(std::move(changes)),
      results_(std::make_shared<core::LatestSlot<std::optional<int>>>()) {}

FullscreenWarning::~FullscreenWarning() = default;

// Taking the result comes before the popup and the next reading, so a finished reading takes
// effect in the same call. The popup waits through as many polls as it needs.
void FullscreenWarning::poll() {
  if (!enabled_ || host_.closed()) return;
  if (auto reading = results_->take()) {
    loading_ = false;
    // The slot's own optional says whether a reading has finished; the inner one is the mode. A
    // reading of none equals neither 0, 1 nor 2: it cancels a waiting popup but leaves an open one
    // alone.
    pending_ = *reading == 0 && !warned_;
    if (*reading == 1 || *reading == 2) close();
  }
  if (pending_) {
    tk::Interp& interp = host_.interp();
    // Tk answers with an empty string when no window holds a grab, or when the focus is outside
    // this application. The popup waits so that it does not appear over a modal window or while
    // the player is elsewhere.
    const bool grabbed = !interp.call({"grab", "current"}).to_string().empty();
    const bool focused =
        !interp.call({"focus", "-displayof", host_.root().path()}).to_string().empty();
    if (!grabbed && focused) {
      show();
      pending_ = false;
      warned_ = true;
    }
  }
  if (loading_ || clock_.monotonic_seconds() < check_at_) return;
  // Nothing it reads has changed since the last reading began: the reading would be the same.
  if (const std::optional<std::uint64_t> changes = changes_ ? changes_() : std::nullopt) {
    // check_at_ is not moved here, so once the five seconds have passed the count is asked again
    // at each poll and a change is picked up without a further wait.
    if (read_at_changes_ == changes) return;
    // Noted before the reading starts, so a change during the reading leads to another one.
    read_at_changes_ = changes;
  }
  loading_ = true;
  // Counted from the start of a reading. One that takes longer than five seconds can be followed
  // by the next as soon as its result is taken.
  check_at_ = clock_.monotonic_seconds() + 5;
  // The thread gets copies of the slot pointer and the reader and not this object, so it may
  // finish after the warning is destroyed.
  core::start_thread("scum-display-mode", [results = results_, reader = reader_] {
    std::optional<int> reading;
    try {
      reading = reader();
    } catch (...) {
      // A failed reader still has to deliver something, because loading_ is cleared by a result
      // and no reading starts before that.
      reading.reset();
    }
    results->put(reading);
  });
}

bool FullscreenWarning::popup_open() const {
  // The path alone is not enough: the window may have been destroyed without close(), for example
  // together with its parent.
  return !popup_.empty() && tk::window_exists(host_.interp(), popup_);
}

void FullscreenWarning::show() {
  tk::Interp& interp = host_.interp();
  const tk::Toplevel root = host_.root();
  // The main window's path is ".", so appending to it would give a path with two dots.
  popup_ = interp.unique_name(root.path() == "." ? ".fullscreen_warning"
                                                 : root.path() + ".fullscreen_warning");
  const tk::Toplevel popup = tk::Toplevel::create(interp, popup_, {"-background", POPUP_BG});
  popup.set_title("SCUM display mode");
  host_.set_app_icon(popup);
  // On X11 a window the manager manages lies under the phone, which no manager manages, and
  // under a focused full-screen game: like the phone, the warning is kept on top by the program,
  // above the phone (kept after it). "Got it" closes it there.
  if (interp.is_x11()) popup.set_override_redirect(true);
  popup.set_topmost(true);
  popup.on_close([this] { close(); });
  const auto font = [&interp](int points, bool bold) {
    return tk::font_value(interp, {.family = "Segoe UI", .size = points, .bold = bold});
  };
  const tk::Widget heading =
      tk::create_widget(interp, tk::WidgetKind::label, popup_ + ".heading",
                        {"-text", "Switch SCUM to Borderless", "-background", POPUP_BG,
                         "-foreground", "#ffab66", "-font", font(15, true), "-wraplength", 340,
                         "-justify", "left", "-anchor", "w"});
  tk::pack(heading, {"-fill", "x", "-padx", 20, "-pady", tk::make_list({20, 12})});
  const tk::Widget message = tk::create_widget(
      interp, tk::WidgetKind::label, popup_ + ".message",
      {"-text",
       "SCUM's saved display setting is Fullscreen. This can hide the Wendral behind the "
       "game.\n\nIn SCUM's video settings, choose Borderless Windowed or Windowed and apply the "
       "change.\n\nIf you've already changed it, you can dismiss this warning.",
       "-background", POPUP_BG, "-foreground", "#edf4fa", "-font", font(11, false),
       "-wraplength", 340, "-justify", "left", "-anchor", "nw"});
  tk::pack(message, {"-fill", "both", "-expand", 1, "-padx", 20});
  const tk::Widget button =
      tk::create_widget(interp, tk::WidgetKind::button, popup_ + ".ok",
                        {"-text", "Got it", "-background", "#46c8f3", "-foreground", "#101923",
                         "-disabledforeground", core::disabled_label("#46c8f3", "#101923"), "-font",
                         font(11, true), "-borderwidth", 0, "-pady", 10});
  button.set_callback("-command", [this] { close(); });
  tk::pack(button, {"-fill", "x", "-padx", 20, "-pady", 20});
  place_popup(placement_, root, popup, 400, 370);
}

// Reached from the button, the window's close request and a reading of 1 or 2, so a second call
// has to do nothing. warned_ stays set, and the popup does not come back.
void FullscreenWarning::close() {
  if (popup_.empty()) return;
  try {
    tk::destroy(host_.interp(), popup_);
  } catch (const tk::TclError&) {
    // Already gone.
  }
  popup_.clear();
}

}  // namespace wendral::overlay
