/*
 * Turns loosely typed shortcut text into one canonical spelling and derives from it the virtual
 * key with modifier bits and the Tk binding sequence. normalize_hotkey is the gate the parsing,
 * validating and loading paths go through; it reports bad input by throwing core::ValueError.
 * Conflicts between actions are found by comparing text, which works only because equal
 * combinations have equal canonical text. Key presses take the reverse path, from an event to text
 * and then through the same gate. load_hotkeys rebuilds a whole saved map, falling back per action
 * where an entry is unusable. The tables are function-local statics or constants and do not change
 * once built.
 */
#include "overlay/hotkey_bindings.h"

#include <algorithm>
#include <array>
#include <map>
#include <set>

#include "core/ascii_case.h"
#include "core/errors.h"
#include "core/release_features.h"
#include "core/split_text.h"
#include "core/unicode_text.h"
#include "tk/keys.h"

namespace wendral::overlay {

namespace {

constexpr const char* PRESS_A_KEY = "Press a keyboard key or key combination";
constexpr const char* MODIFIER_MESSAGE = "Use Ctrl, Alt, Shift, or Win with one keyboard key";
constexpr const char* UNSUPPORTED = "That key is not supported. Press another keyboard key.";
// Refused on every system, so that one shortcut map works on each: Windows keeps F12 for its
// debugger, and the text says so wherever it shows.
constexpr const char* F12_RESERVED = "F12 is reserved by Windows for debugging";
// Shown when a steering assist shortcut is a flight letter, or is neither modified nor a function
// key.
constexpr const char* FLIGHT_CONTROLS =
    "Use a function key or modified shortcut; A/D, W/S and Q/E must remain manual flight "
    "controls.";

// One key with a name longer than one character: its canonical text, its virtual key and its Tk
// keysym. Letters, digits and function keys have no row, because their codes and keysyms are
// computed from the text.
struct KeyRow {
  std::string name;
  unsigned virtual_key;
  std::string keysym;
};

// Built once on first use and never changed afterwards, so the row pointers given out by row_named
// stay valid.
const std::vector<KeyRow>& key_table() {
  static const std::vector<KeyRow> rows = [] {
    std::vector<KeyRow> table{
        {"Space", 32, "space"},
        {"Enter", 13, "Return"},
        {"Tab", 9, "Tab"},
        {"Escape", 27, "Escape"},
        {"Backspace", 8, "BackSpace"},
        {"Delete", 46, "Delete"},
        {"Insert", 45, "Insert"},
        {"Home", 36, "Home"},
        {"End", 35, "End"},
        {"PageUp", 33, "Prior"},
        {"PageDown", 34, "Next"},
        {"Left", 37, "Left"},
        {"Up", 38, "Up"},
        {"Right", 39, "Right"},
        {"Down", 40, "Down"},
        {"Pause", 19, "Pause"},
        {"PrintScreen", 44, "Print"},
        {"CapsLock", 20, "Caps_Lock"},
        {"Plus", 187, "equal"},
        {"Minus", 189, "minus"},
        {"Comma", 188, "comma"},
        {"Period", 190, "period"},
        {"Slash", 191, "slash"},
        {"Backslash", 220, "backslash"},
        {"Semicolon", 186, "semicolon"},
        {"Apostrophe", 222, "apostrophe"},
        {"LeftBracket", 219, "bracketleft"},
        {"RightBracket", 221, "bracketright"},
        {"Backtick", 192, "grave"},
        {"NumMultiply", 106, "KP_Multiply"},
        {"NumAdd", 107, "KP_Add"},
        {"NumSubtract", 109, "KP_Subtract"},
        {"NumDecimal", 110, "KP_Decimal"},
        {"NumDivide", 111, "KP_Divide"},
    };
    // The keypad digits have consecutive codes from 96, so Num7 becomes 103 with the keysym KP_7.
    // They are keys of their own, distinct from the digits of the main row.
    for (unsigned n = 0; n <= 9; ++n) {
      table.push_back({"Num" + std::to_string(n), 96 + n, "KP_" + std::to_string(n)});
    }
    return table;
  }();
  return rows;
}

// Matches the exact canonical spelling. Null is an ordinary answer for letters, digits and
// function keys, which the callers then handle themselves.
const KeyRow* row_named(std::string_view name) {
  for (const KeyRow& row : key_table()) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

// Maps lower-case spellings to canonical names, so both a row's name and its Tk keysym are
// accepted: "pageup", "prior" and "pgup" all give PageUp. Lookups must pass lower-case text.
const std::map<std::string, std::string>& aliases() {
  static const std::map<std::string, std::string> table = [] {
    std::map<std::string, std::string> map;
    // emplace leaves an existing entry alone, so names go in first and take precedence over
    // keysyms of the same spelling.
    for (const KeyRow& row : key_table()) map.emplace(core::ascii_lower(row.name), row.name);
    for (const KeyRow& row : key_table()) map.emplace(core::ascii_lower(row.keysym), row.name);
    map.emplace("return", "Enter");
    map.emplace("esc", "Escape");
    map.emplace("pgup", "PageUp");
    map.emplace("pgdn", "PageDown");
    return map;
  }();
  return table;
}

// Canonical modifier words with their bits, in canonical order.
constexpr std::array<std::pair<std::string_view, unsigned>, 4> MODIFIERS{
    {{"ctrl", MOD_CONTROL}, {"alt", MOD_ALT}, {"shift", MOD_SHIFT}, {"win", MOD_WIN}}};
// This array and TK_MODIFIERS are read with the same index as MODIFIERS; a reordering of one must
// be made in all three.
constexpr std::array<std::string_view, 4> MODIFIER_TEXTS{"Ctrl", "Alt", "Shift", "Win"};
constexpr std::array<std::string_view, 4> TK_MODIFIERS{"Control", "Alt", "Shift", "Mod4"};

// Keysyms of keys that are only modifiers. While one of these is pressed alone, the shortcut is
// not complete yet.
constexpr std::array<std::string_view, 13> MODIFIER_KEYSYMS{
    "Shift_L", "Shift_R", "Control_L", "Control_R", "Alt_L",  "Alt_R",           "Win_L",
    "Win_R",   "Super_L", "Super_R",   "Meta_L",    "Meta_R", "ISO_Level3_Shift"};

// The keysym each key yields while Shift is down on a US layout, looked up by canonical name.
// Letters are missing because their shifted keysym is just the capital.
constexpr std::array<std::pair<std::string_view, std::string_view>, 21> SHIFTED{{
    {"Plus", "plus"},
    {"Minus", "underscore"},
    {"Comma", "less"},
    {"Period", "greater"},
    {"Slash", "question"},
    {"Backslash", "bar"},
    {"Semicolon", "colon"},
    {"Apostrophe", "quotedbl"},
    {"LeftBracket", "braceleft"},
    {"RightBracket", "braceright"},
    {"Backtick", "asciitilde"},
    {"0", "parenright"},
    {"1", "exclam"},
    {"2", "at"},
    {"3", "numbersign"},
    {"4", "dollar"},
    {"5", "percent"},
    {"6", "asciicircum"},
    {"7", "ampersand"},
    {"8", "asterisk"},
    {"9", "parenleft"},
}};

// Accepts 1 to 24 without a leading zero, so "f01" and "f25" are no function keys. The limit of
// two digits also keeps stoi within range.
bool is_function_key_number(std::string_view digits) {
  if (digits.empty() || digits.size() > 2 || digits[0] == '0') return false;
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  const int number = std::stoi(std::string(digits));
  return number >= 1 && number <= 24;
}

// Splits a canonical text into its modifiers and key.
std::pair<std::vector<std::string>, std::string> pieces_of(const std::string& canonical) {
  std::vector<std::string> parts;
  // Splitting at every plus sign is unambiguous here, since the plus key itself is spelled Plus in
  // canonical text. The last piece is the key.
  for (std::string_view piece : core::split_at(canonical, '+')) parts.emplace_back(piece);
  std::string key = parts.back();
  parts.pop_back();
  return {parts, key};
}

bool is_text(const core::Json& value) { return value.is_string(); }

}  // namespace

// Case, spaces around pieces, synonyms and modifier order are all levelled: " shift + CONTROL+esc"
// becomes "Ctrl+Shift+Escape". Canonical text comes back unchanged, so callers may normalize
// repeatedly.
std::string normalize_hotkey(const core::Json& value) {
  if (!is_text(value)) throw core::ValueError(PRESS_A_KEY);
  std::vector<std::string> parts;
  const std::string text = value.get<std::string>();
  for (std::string_view piece : core::split_at(text, '+')) {
    parts.push_back(core::lower(core::strip(piece)));
  }
  // Text such as "Ctrl++" leaves empty pieces and is refused; the plus key has to be written as a
  // word.
  if (std::any_of(parts.begin(), parts.end(), [](const std::string& p) { return p.empty(); })) {
    throw core::ValueError(PRESS_A_KEY);
  }
  unsigned present = 0;
  // All parts but the last must be modifiers.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    std::string word = parts[i];
    if (word == "control") word = "ctrl";
    if (word == "windows" || word == "super") word = "win";
    const auto found = std::find_if(MODIFIERS.begin(), MODIFIERS.end(),
                                    [&](const auto& entry) { return entry.first == word; });
    // The bit check refuses a modifier given twice, also through a synonym, as in
    // "Ctrl+Control+A".
    if (found == MODIFIERS.end() || (present & found->second) != 0) {
      throw core::ValueError(MODIFIER_MESSAGE);
    }
    present |= found->second;
  }
  const std::string& piece = parts.back();
  std::string key;
  // The length check leaves a lone "f" to the letter branch below.
  if (piece.size() >= 2 && piece[0] == 'f' &&
      is_function_key_number(std::string_view(piece).substr(1))) {
    key = "F" + piece.substr(1);
  } else if (piece.size() == 1 &&
             ((piece[0] >= 'a' && piece[0] <= 'z') || (piece[0] >= '0' && piece[0] <= '9'))) {
    key = std::string(1, core::ascii_upper(piece[0]));
  } else if (const auto alias = aliases().find(piece); alias != aliases().end()) {
    key = alias->second;
  } else {
    throw core::ValueError(UNSUPPORTED);
  }
  // Only the key is compared, so combinations such as "Ctrl+F12" are refused too.
  if (key == "F12") throw core::ValueError(F12_RESERVED);
  std::string canonical;
  // Writes the modifiers in table order, whatever order they were typed in.
  for (std::size_t i = 0; i < MODIFIERS.size(); ++i) {
    if ((present & MODIFIERS[i].second) != 0) canonical += std::string(MODIFIER_TEXTS[i]) + "+";
  }
  return canonical + key;
}

// Accepts any spelling normalize_hotkey accepts and throws what it throws.
ParsedHotkey parse_hotkey(const core::Json& value) {
  const auto [modifiers, key] = pieces_of(normalize_hotkey(value));
  ParsedHotkey parsed;
  for (const std::string& modifier : modifiers) {
    for (const auto& [word, bit] : MODIFIERS) {
      if (core::ascii_lower(modifier) == word) parsed.modifiers |= bit;
    }
  }
  // The length check tells a function key from the letter F. F6 gives 111 + 6 = 117.
  if (key.size() > 1 && key[0] == 'F' &&
      std::all_of(key.begin() + 1, key.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    parsed.virtual_key = 111 + static_cast<unsigned>(std::stoi(key.substr(1)));
  } else if (const KeyRow* row = row_named(key)) {
    parsed.virtual_key = row->virtual_key;
  } else {
    // What remains is one capital letter or digit, whose ASCII code is also its virtual key: "A"
    // gives 65, "7" gives 55.
    parsed.virtual_key = static_cast<unsigned char>(key[0]);
  }
  return parsed;
}

// "Ctrl+Alt+Q" becomes <Control-Alt-KeyPress-q>, "Shift+1" becomes <Shift-KeyPress-exclam> and
// "F6" becomes <F6>.
std::string tk_hotkey_sequence(const core::Json& value) {
  const auto [modifiers, key] = pieces_of(normalize_hotkey(value));
  std::vector<std::string> words;
  bool shift = false;
  for (const std::string& modifier : modifiers) {
    for (std::size_t i = 0; i < MODIFIER_TEXTS.size(); ++i) {
      if (modifier == MODIFIER_TEXTS[i]) words.emplace_back(TK_MODIFIERS[i]);
    }
    shift = shift || modifier == "Shift";
  }
  std::string keysym;
  if (const KeyRow* row = row_named(key)) {
    keysym = row->keysym;
  } else if (key.size() == 1) {
    keysym = core::ascii_lower(key);
  } else {
    keysym = key;
  }
  // Tk matches the keysym produced with Shift held, so a binding on the unshifted one would not
  // fire. Keys without a shifted form, such as function keys, keep theirs.
  if (shift) {
    if (key.size() == 1 && key[0] >= 'A' && key[0] <= 'Z') {
      keysym = key;
    } else {
      for (const auto& [name, shifted] : SHIFTED) {
        if (name == key) keysym = shifted;
      }
    }
  }
  // Tk reads a bare digit in a sequence as a mouse button, so <1> would bind a click; naming the
  // event type prevents that.
  if (key.size() == 1) words.emplace_back("KeyPress");
  words.push_back(keysym);
  std::string sequence = "<";
  for (std::size_t i = 0; i < words.size(); ++i) sequence += (i ? "-" : "") + words[i];
  return sequence + ">";
}

// Gives no value for a lone modifier, so the caller can go on waiting, and throws for an
// unsupported key. Virtual key 117 with state 5 (4 + 1) gives "Ctrl+Shift+F6".
std::optional<std::string> shortcut_from_event(std::string_view keysym, int virtual_key,
                                               unsigned state) {
  if (std::find(MODIFIER_KEYSYMS.begin(), MODIFIER_KEYSYMS.end(), keysym) !=
      MODIFIER_KEYSYMS.end()) {
    return std::nullopt;
  }
  std::string key;
  if ((virtual_key >= 65 && virtual_key <= 90) || (virtual_key >= 48 && virtual_key <= 57)) {
    key = std::string(1, static_cast<char>(virtual_key));
  } else if (virtual_key >= 112 && virtual_key <= 135) {
    key = "F" + std::to_string(virtual_key - 111);
  } else {
    for (const KeyRow& row : key_table()) {
      if (static_cast<int>(row.virtual_key) == virtual_key) {
        key = row.name;
        break;
      }
    }
    // Without a known code the keysym is tried as a spelling: "Prior" still resolves to PageUp
    // through the aliases, and an unknown one is refused by normalize_hotkey.
    if (key.empty()) key = std::string(keysym);
  }
  std::string text;
  if ((state & 4U) != 0) text += "Ctrl+";
  // The mask covers two bits, 131072 and 8; either one counts as Alt.
  if ((state & 131080U) != 0) text += "Alt+";
  if ((state & 1U) != 0) text += "Shift+";
  if ((state & 64U) != 0) text += "Win+";
  return normalize_hotkey(text + key);
}

std::optional<std::string> shortcut_from_event(const tk::Interp& interp, const tk::Event& event) {
  return shortcut_from_event(event.keysym, tk::event_virtual_key(interp, event), event.state);
}

const std::vector<HotkeyAction>& hotkey_actions() {
  static const std::vector<HotkeyAction> actions = [] {
    std::vector<HotkeyAction> list{
        {"gps", "F6", "Navigation"},
        {"settings", "F7", "Settings"},
        {"fold", "F8", "Fold / unfold"},
        {"topmost", "F9", "Always on top"},
        {"interact", "F10", "Toggle folded phone clicks"},
        {"quit", "Ctrl+Alt+Q", "Quit app"},
        {"back", "Escape", "Back / cancel (phone focused)"},
    };
    // Without the feature the action is absent from the list, so a saved binding for it is dropped
    // on loading and a change to it is refused as unknown.
    if (core::release_features::STEERING_ASSIST_ENABLED) {
      list.push_back({"boat_steering", std::nullopt, "Steering assist (boat / plane)"});
    }
    return list;
  }();
  return actions;
}

namespace {
const HotkeyAction* action_named(std::string_view action) {
  for (const HotkeyAction& entry : hotkey_actions()) {
    if (entry.action == action) return &entry;
  }
  return nullptr;
}
}  // namespace

// Has an entry for each listed action, null where there is no default. Lookups on a const copy
// rely on that.
core::Json default_hotkeys() {
  core::Json map = core::Json::object();
  for (const HotkeyAction& entry : hotkey_actions()) {
    map[std::string(entry.action)] =
        entry.default_hotkey ? core::Json(std::string(*entry.default_hotkey)) : core::Json(nullptr);
  }
  return map;
}

std::string action_label(std::string_view action) {
  const HotkeyAction* entry = action_named(action);
  return entry != nullptr ? std::string(entry->label) : std::string(action);
}

// Returns the canonical text to store, or no value when steering assist is being cleared; no other
// action can be unbound this way. The bindings passed in must already be canonical, since
// conflicts are found by plain text comparison.
std::optional<std::string> validate_hotkey_change(const core::Json& bindings,
                                                  std::string_view action,
                                                  const core::Json& value) {
  if (action_named(action) == nullptr) throw core::ValueError("Unknown app shortcut");
  // Must come before normalize_hotkey, which refuses null.
  if (action == "boat_steering" &&
      (value.is_null() || (value.is_string() && value.get<std::string>().empty()))) {
    return std::nullopt;
  }
  const std::string binding = normalize_hotkey(value);
  if (action == "boat_steering") {
    const ParsedHotkey parsed = parse_hotkey(binding);
    static constexpr std::array<unsigned, 6> FLIGHT_KEYS{65, 68, 87, 83, 81, 69};
    const bool flight_key =
        std::find(FLIGHT_KEYS.begin(), FLIGHT_KEYS.end(), parsed.virtual_key) != FLIGHT_KEYS.end();
    const bool function_key = parsed.virtual_key >= 112 && parsed.virtual_key <= 135;
    // The six flight letters are refused even with modifiers. So "Ctrl+W" and plain "G" fail,
    // while "Ctrl+G" and "F5" pass.
    if (flight_key || (parsed.modifiers == 0 && !function_key)) {
      throw core::ValueError(FLIGHT_CONTROLS);
    }
  }
  if (bindings.is_object()) {
    for (auto it = bindings.begin(); it != bindings.end(); ++it) {
      // Skipping the action itself lets a shortcut be set again to its present value.
      if (it.key() != action && it->is_string() && it->get<std::string>() == binding) {
        throw core::ValueError(binding + " is already used by " + action_label(it.key()) +
                               ". Change that shortcut first.");
      }
    }
  }
  return binding;
}

// Works in two passes: each entry is first normalized alone, with its default replacing a bad one,
// and duplicates are settled afterwards. The fold argument counts only when the saved map has no
// fold entry.
core::Json load_hotkeys(const core::Json& saved, const core::Json& fold) {
  const core::Json defaults = default_hotkeys();
  const core::Json source = saved.is_object() ? saved : core::Json::object();
  core::Json proposed = core::Json::object();
  for (const HotkeyAction& entry : hotkey_actions()) {
    const std::string action(entry.action);
    const auto found = source.find(action);
    const core::Json value =
        found != source.end() ? *found : (action == "fold" ? fold : defaults[action]);
    try {
      if (action == "boat_steering") {
        // Checked against an empty map, so only the form matters here; conflicts wait until all
        // entries are known.
        const auto binding = validate_hotkey_change(core::Json::object(), action, value);
        proposed[action] = binding ? core::Json(*binding) : core::Json(nullptr);
      } else {
        proposed[action] = normalize_hotkey(value);
      }
    } catch (const core::ValueError&) {
      proposed[action] = defaults[action];
    }
  }
  // Null never matches, so an unbound action does not count as holding anything.
  const auto holders = [&](const core::Json& text, std::string_view except) {
    for (auto it = proposed.begin(); it != proposed.end(); ++it) {
      if (it.key() != except && !text.is_null() && *it == text) return true;
    }
    return false;
  };
  if (!source.contains("interact") && holders(proposed["interact"], "interact")) {
    // Older saved maps predate this action; its default may now be taken. When every fallback
    // is taken too it keeps its text and the resolution below settles it.
    for (const char* candidate : {"F10", "F11", "Ctrl+Alt+I", "Ctrl+Shift+F10"}) {
      // With gps saved as F10 and no interact entry, F10 is held and interact moves to F11 if that
      // is free.
      if (!holders(candidate, "")) {
        proposed["interact"] = candidate;
        break;
      }
    }
  }
  std::set<std::string> seen;
  bool duplicates = false;
  for (const auto& value : proposed) {
    if (value.is_string() && !seen.insert(value.get<std::string>()).second) duplicates = true;
  }
  if (!duplicates) return proposed;
  // The defaults are all distinct and each replacement is checked against the whole result, so it
  // stays free of duplicates at every step. If gps and settings are both saved as F7 and the rest
  // are defaults, settings keeps F7 and gps returns to F6.
  core::Json result = defaults;
  for (auto it = proposed.begin(); it != proposed.end(); ++it) {
    try {
      const auto binding = validate_hotkey_change(result, it.key(), *it);
      result[it.key()] = binding ? core::Json(*binding) : core::Json(nullptr);
    } catch (const core::ValueError&) {
      // Held by another action, resolved or by its default still to come: keep the default.
    }
  }
  return result;
}

// A missing, null or non-text binding gives an empty string, never the default.
std::string bound_shortcut(const core::Json& bindings, std::string_view action) {
  if (!bindings.is_object()) return {};
  const auto it = bindings.find(std::string(action));
  return it != bindings.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Lays the usable bindings over the defaults for display. Blank or null entries leave the default
// showing, and names outside the action list are ignored.
core::Json display_hotkeys(const core::Json& bindings, std::string_view fold) {
  core::Json keys = default_hotkeys();
  // Set before the loop, so a fold entry in the bindings overrides the argument.
  keys["fold"] = std::string(fold);
  if (bindings.is_object()) {
    for (auto it = bindings.begin(); it != bindings.end(); ++it) {
      if (keys.contains(it.key()) && it->is_string() &&
          !core::strip(it->get<std::string>()).empty()) {
        keys[it.key()] = *it;
      }
    }
  }
  return keys;
}

// With default bindings, fold "F8" and a folded phone, the first text ends in "F8: unfold" and the
// second is "Ctrl+Alt+Q: quit".
std::pair<std::string, std::string> key_tips(const core::Json& bindings, std::string_view fold,
                                             bool unfolded) {
  const core::Json keys = display_hotkeys(bindings, fold);
  const auto text = [&](const char* action) {
    return keys[action].is_string() ? keys[action].get<std::string>() : std::string();
  };
  return {text("gps") + ": GPS \u00b7 " + text("settings") + ": settings \u00b7 " + text("fold") +
              ": " + (unfolded ? "fold" : "unfold"),
          text("quit") + ": quit"};
}

// Checks a fixed list rather than the user's current bindings. The comparison uses canonical text,
// so "esc" is refused as Escape.
std::string normalize_fold_hotkey(const core::Json& value) {
  const std::string binding = normalize_hotkey(value);
  for (const char* reserved : {"F6", "F7", "F9", "Escape", "Ctrl+Alt+Q"}) {
    if (binding == reserved) {
      throw core::ValueError(binding + " is already used by the app. Press another shortcut.");
    }
  }
  return binding;
}

ParsedHotkey parse_fold_hotkey(const core::Json& value) {
  return parse_hotkey(normalize_fold_hotkey(value));
}

}  // namespace wendral::overlay
