// Shortcut texts and the bindings of the phone's actions. A shortcut text is up to four modifiers
// in the order Ctrl, Alt, Shift, Win and one key, joined by "+" ("F8", "Ctrl+Alt+Q", "Escape");
// every shortcut is stored, shown, saved and compared in that canonical form. The bindings map is
// a JSON object in action order: action -> text (null only for an unbound boat_steering).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json_text.h"
#include "tk/interp.h"

namespace wendral::overlay {

// Modifier bits of a global registration.
inline constexpr unsigned MOD_ALT = 1;
inline constexpr unsigned MOD_CONTROL = 2;
inline constexpr unsigned MOD_SHIFT = 4;
inline constexpr unsigned MOD_WIN = 8;

struct ParsedHotkey {
  unsigned modifiers = 0;
  unsigned virtual_key = 0;
  bool operator==(const ParsedHotkey&) const = default;
};

// The canonical text. Throws core::ValueError with the user's message for anything else.
std::string normalize_hotkey(const core::Json& value);
ParsedHotkey parse_hotkey(const core::Json& value);
// The Tk event pattern of the shortcut on a focused window ("Ctrl+Alt+Q" ->
// "<Control-Alt-KeyPress-q>", "F8" -> "<F8>").
std::string tk_hotkey_sequence(const core::Json& value);
// The shortcut a key press in the capture dialog stands for; none for a modifier pressed alone.
// `virtual_key` is the Windows key code of the key (0 when none); the keysym names the key only
// when no row has that code.
std::optional<std::string> shortcut_from_event(std::string_view keysym, int virtual_key,
                                               unsigned state);
// The same for a Tk key event, its key taken from the event's key code (tk::event_virtual_key),
// so that Shift+1 is "Shift+1" although the keysym reads "exclam".
std::optional<std::string> shortcut_from_event(const tk::Interp& interp, const tk::Event& event);

struct HotkeyAction {
  std::string_view action;
  std::optional<std::string_view> default_hotkey;
  std::string_view label;
};

// Every action of this edition in table order (boat_steering only where steering is built in).
const std::vector<HotkeyAction>& hotkey_actions();
// The defaults as a bindings map.
core::Json default_hotkeys();
// The action's label; the action itself when it has none.
std::string action_label(std::string_view action);

// The canonical text `value` would give `action` against `bindings`, or none when boat_steering
// is cleared. Throws core::ValueError with the user's message.
std::optional<std::string> validate_hotkey_change(const core::Json& bindings,
                                                  std::string_view action, const core::Json& value);
// A complete bindings map without duplicates from a saved map (anything not an object counts as
// none) and the older fold-only setting. An action takes its saved text only while no other
// action holds it, resolved or by its default still to come.
core::Json load_hotkeys(const core::Json& saved = nullptr, const core::Json& fold = "F8");
// The shortcut bound to `action`, or "" when it is unbound (or the map lacks it).
std::string bound_shortcut(const core::Json& bindings, std::string_view action);
// The text to show for every action: the bound text when it is non-blank text, else the default
// (`fold` for the fold action). Never resolves duplicates.
core::Json display_hotkeys(const core::Json& bindings = nullptr, std::string_view fold = "F8");
// The HUD's tip line and quit tip ("F6: GPS · F7: settings · F8: unfold", "Ctrl+Alt+Q: quit").
std::pair<std::string, std::string> key_tips(const core::Json& bindings = nullptr,
                                             std::string_view fold = "F8", bool unfolded = false);
// The older fold-only form: the canonical text, refusing the app's own shortcuts.
std::string normalize_fold_hotkey(const core::Json& value);
ParsedHotkey parse_fold_hotkey(const core::Json& value);

}  // namespace wendral::overlay
