/*
 * Parses shortcut texts into one canonical spelling, settles which action holds which shortcut,
 * and turns the result into Tk event patterns. Clashes are found by plain string comparison, which
 * works only because texts pass through canonical_shortcut first. load_hotkeys builds the whole
 * map from saved data and resolves clashes silently, while validate_hotkey_change checks a single
 * edit against such a map and throws a message for the user. The order of shortcut_actions decides
 * who wins a clash between two saved texts.
 */
#include "app/shortcut_bindings.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <set>

#include "core/ascii_case.h"
#include "core/errors.h"
#include "core/release_features.h"

namespace wendral::app {
namespace {

// The order here is the order in canonical texts, and canonical_modifier refers to the entries by
// index, so the two must change together.
constexpr std::array<std::string_view, 4> MODIFIERS{"Ctrl", "Alt", "Shift", "Win"};

// Named keys with their canonical text and Tk keysym.
struct NamedKey {
  std::string_view text;
  std::string_view keysym;
};
constexpr std::array<NamedKey, 16> NAMED_KEYS{{
    {"Escape", "Escape"},
    {"Backspace", "BackSpace"},
    {"Tab", "Tab"},
    {"Space", "space"},
    {"Enter", "Return"},
    {"Insert", "Insert"},
    {"Delete", "Delete"},
    {"Home", "Home"},
    {"End", "End"},
    {"PageUp", "Prior"},
    {"PageDown", "Next"},
    {"Up", "Up"},
    {"Down", "Down"},
    {"Left", "Left"},
    {"Right", "Right"},
    {"Pause", "Pause"},
}};

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_alnum(char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Gives one spelling per key whatever the case of the input: "q" becomes "Q", "esc" becomes
// "Escape", "pageup" becomes "PageUp". An unknown name gives none.
std::optional<std::string> canonical_key(std::string_view key) {
  const std::string folded = core::ascii_lower(key);
  if (folded.size() == 1 && is_ascii_alnum(folded[0])) {
    return std::string(1, core::ascii_upper(folded[0]));
  }
  // At most two digits reach std::stoi, so it cannot overflow. F1 to F24 pass; "f05" and "f25" are
  // refused. A lone "f" was already taken as the letter above.
  if (folded.size() >= 2 && folded.size() <= 3 && folded[0] == 'f') {
    const std::string digits = folded.substr(1);
    if (std::all_of(digits.begin(), digits.end(), is_ascii_digit)) {
      const int number = std::stoi(digits);
      if (number >= 1 && number <= 24 && digits[0] != '0') return "F" + digits;
    }
  }
  if (folded == "esc") return "Escape";
  if (folded == "return") return "Enter";
  for (const NamedKey& named : NAMED_KEYS) {
    if (core::ascii_lower(named.text) == folded) return std::string(named.text);
  }
  return std::nullopt;
}

// Aliases return the same table entry, so canonical_shortcut sees "Ctrl+Control+Q" as a repeated
// modifier. The views point into a constant table and stay valid.
std::optional<std::string_view> canonical_modifier(std::string_view part) {
  const std::string folded = core::ascii_lower(part);
  if (folded == "ctrl" || folded == "control") return MODIFIERS[0];
  if (folded == "alt") return MODIFIERS[1];
  if (folded == "shift") return MODIFIERS[2];
  if (folded == "win" || folded == "super") return MODIFIERS[3];
  return std::nullopt;
}

// The result has at least one part, and an empty part is kept: "Ctrl+" gives "Ctrl" and "", which
// canonical_shortcut refuses for its missing key.
std::vector<std::string> split_plus(std::string_view text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t plus = text.find('+', start);
    std::string part(text.substr(start, plus - start));
    // For a part of nothing but spaces the search returns npos, so everything is erased; the next
    // line then adds 1 to npos, which wraps to 0, and erases from the start of an empty string.
    part.erase(0, part.find_first_not_of(' '));
    part.erase(part.find_last_not_of(' ') + 1);
    parts.push_back(part);
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  return parts;
}

// Meant for canonical keys only: the length rules out the letter F, and no entry of NAMED_KEYS
// starts with F.
bool is_function_key(std::string_view key) { return key.size() >= 2 && key[0] == 'F'; }

std::optional<std::string> json_text(const core::Json& value) {
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

}  // namespace

const std::vector<ShortcutAction>& shortcut_actions() {
  static const std::vector<ShortcutAction> actions = [] {
    std::vector<ShortcutAction> list{
        {"gps", "F6", "Navigation"},
        {"settings", "F7", "Settings"},
        {"fold", "F8", "Fold / unfold"},
        {"topmost", "F9", "Always on top"},
        {"interact", "F10", "Toggle folded phone clicks"},
        {"quit", "Ctrl+Alt+Q", "Quit app"},
        {"back", "Escape", "Back / cancel (phone focused)"},
    };
    if (core::release_features::STEERING_ASSIST_ENABLED) {
      // Steering has no default, which is what lets load_hotkeys leave it unbound and accept a
      // saved null for it.
      list.push_back({"boat_steering", std::nullopt, "Steering assist (boat / plane)"});
    }
    return list;
  }();
  return actions;
}

std::string action_label(std::string_view action) {
  for (const ShortcutAction& entry : shortcut_actions()) {
    if (entry.action == action) return std::string(entry.label);
  }
  return std::string(action);
}

std::optional<std::string> canonical_shortcut(std::string_view text) {
  const std::vector<std::string> parts = split_plus(text);
  if (parts.empty() || parts.back().empty()) return std::nullopt;
  std::set<std::string_view> modifiers;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    const auto modifier = canonical_modifier(parts[i]);
    // insert reports false for a modifier already present, so a repeat makes the whole text
    // invalid.
    if (!modifier || !modifiers.insert(*modifier).second) return std::nullopt;
  }
  const auto key = canonical_key(parts.back());
  if (!key) return std::nullopt;
  // A plain letter or digit would take the key away from the game and every text field.
  if (modifiers.empty() && key->size() == 1) return std::nullopt;
  std::string out;
  // Walking MODIFIERS instead of the set gives the fixed order: "shift + control+q" becomes
  // "Ctrl+Shift+Q".
  for (std::string_view modifier : MODIFIERS) {
    if (modifiers.contains(modifier)) out += std::string(modifier) + "+";
  }
  return out + *key;
}

core::Json load_hotkeys(const core::Json& saved, std::string_view fold_hotkey) {
  const std::vector<ShortcutAction>& actions = shortcut_actions();
  const std::size_t count = actions.size();
  // The texts each action may fall back to, best first.
  std::vector<std::vector<std::string>> candidates(count);
  for (std::size_t i = 0; i < count; ++i) {
    const ShortcutAction& entry = actions[i];
    if (entry.action == "fold") {
      if (auto fold = canonical_shortcut(fold_hotkey)) candidates[i].push_back(std::move(*fold));
      candidates[i].emplace_back("F8");
    } else if (entry.action == "interact") {
      candidates[i] = {"F10", "F11", "Ctrl+Alt+I", "Ctrl+Shift+F10"};
    } else if (entry.default_binding) {
      candidates[i].emplace_back(*entry.default_binding);
    }
  }
  // Defaults never clash: an action skips a text an earlier action took as its default or a later
  // action has as its only default, so every action but steering ends up bound.
  std::vector<std::optional<std::string>> defaults(count);
  for (std::size_t i = 0; i < count; ++i) {
    for (const std::string& candidate : candidates[i]) {
      // With a fold shortcut of "F10", fold takes F10 and interact moves on to F11. With "F9",
      // fold is turned away because F9 is the only candidate of the later topmost, and it falls
      // back to F8.
      const bool taken = std::any_of(defaults.begin(), defaults.begin() + static_cast<long>(i),
                                     [&](const auto& other) { return other == candidate; });
      const bool reserved = std::any_of(
          candidates.begin() + static_cast<long>(i) + 1, candidates.end(),
          [&](const auto& other) { return other.size() == 1 && other.front() == candidate; });
      if (!taken && !reserved) {
        defaults[i] = candidate;
        break;
      }
    }
  }
  // Saved texts other than the action's own default, and a cleared steering shortcut.
  std::vector<std::optional<std::string>> wanted(count);
  std::vector<bool> cleared(count, false);
  for (std::size_t i = 0; i < count && saved.is_object(); ++i) {
    const auto it = saved.find(std::string(actions[i].action));
    if (it == saved.end()) continue;
    // A null counts only for an action without a default; for the others it is ignored and the
    // default applies.
    if (it->is_null() && !actions[i].default_binding) {
      cleared[i] = true;
    } else if (const auto text = json_text(*it)) {
      auto canonical = canonical_shortcut(*text);
      // A saved text equal to the action's own default is not stored as wanted, so it ranks as a
      // default and beats another action's saved claim to the same text.
      if (canonical && canonical != defaults[i]) wanted[i] = std::move(canonical);
    }
  }
  const auto held = [&](std::size_t i) -> std::optional<std::string> {
    if (wanted[i]) return wanted[i];
    return cleared[i] ? std::nullopt : defaults[i];
  };
  // A saved text yields to an action that holds it by default and to an earlier saved one; an
  // action that yields takes its default, which may make others yield in turn.
  for (bool changed = true; changed;) {
    changed = false;
    for (std::size_t i = 0; i < count; ++i) {
      if (!wanted[i]) continue;
      for (std::size_t j = 0; j < count; ++j) {
        if (j != i && held(j) == wanted[i] && (!wanted[j] || j < i)) {
          wanted[i].reset();
          changed = true;
          break;
        }
      }
    }
  }
  core::Json bindings = core::Json::object();
  for (std::size_t i = 0; i < count; ++i) {
    const std::optional<std::string> binding = held(i);
    // Unbound actions get an explicit null, so the map has a key for each action.
    bindings[std::string(actions[i].action)] = binding ? core::Json(*binding) : core::Json(nullptr);
  }
  return bindings;
}

std::string bound_shortcut(const core::Json& bindings, std::string_view action) {
  const auto it = bindings.find(std::string(action));
  return it != bindings.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::optional<std::string> validate_hotkey_change(const core::Json& bindings,
                                                  std::string_view action,
                                                  const core::Json& value) {
  const auto known =
      std::find_if(shortcut_actions().begin(), shortcut_actions().end(),
                   [&](const ShortcutAction& entry) { return entry.action == action; });
  if (known == shortcut_actions().end()) throw core::ValueError("Unknown app shortcut");
  const std::optional<std::string> text = json_text(value);
  // A null or empty text clears steering. Other actions go on to the canonical check, which
  // refuses both.
  if (action == "boat_steering" && (value.is_null() || (text && text->empty()))) {
    return std::nullopt;
  }
  // canonical_shortcut would refuse a single letter anyway; testing these first gives the user the
  // more specific reason.
  if (action == "boat_steering" && text && text->size() == 1 &&
      std::string_view("ADWSQEadwsqe").find((*text)[0]) != std::string_view::npos) {
    throw core::ValueError(
        "Use a function key or modified shortcut; A/D, W/S and Q/E must remain manual flight "
        "controls.");
  }
  const std::optional<std::string> binding = text ? canonical_shortcut(*text) : std::nullopt;
  if (!binding) throw core::ValueError("Use a function key or a shortcut with Ctrl, Alt or Shift");
  for (auto it = bindings.begin(); it != bindings.end(); ++it) {
    // The action's own entry is skipped, so entering its current shortcut again is accepted. The
    // comparison is exact, so `bindings` must hold canonical texts, as load_hotkeys writes them.
    if (it.key() != action && it->is_string() && it->get<std::string>() == *binding) {
      throw core::ValueError(*binding + " is already used by " + action_label(it.key()) +
                             ". Change that shortcut first.");
    }
  }
  return binding;
}

std::string tk_hotkey_sequence(std::string_view text) {
  // Canonical form first, so the exact comparisons below also work for input such as
  // "control+pageup", which gives "<Control-KeyPress-Prior>". Text that is no shortcut gives an
  // empty string.
  const std::optional<std::string> canonical = canonical_shortcut(text);
  if (!canonical) return {};
  const std::vector<std::string> parts = split_plus(*canonical);
  std::string sequence = "<";
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    if (parts[i] == "Ctrl") sequence += "Control-";
    if (parts[i] == "Alt") sequence += "Alt-";
    if (parts[i] == "Shift") sequence += "Shift-";
    if (parts[i] == "Win") sequence += "Mod4-";
  }
  std::string key = parts.back();
  std::string keysym = key;
  if (key.size() == 1) {
    keysym = core::ascii_lower(key);
  } else if (!is_function_key(key)) {
    for (const NamedKey& named : NAMED_KEYS) {
      if (named.text == key) keysym = std::string(named.keysym);
    }
  }
  // KeyPress is spelled out because Tk reads a bare digit in a pattern as a mouse button: "Ctrl+1"
  // must become "<Control-KeyPress-1>", not "<Control-1>".
  return sequence + "KeyPress-" + keysym + ">";
}

}  // namespace wendral::app
