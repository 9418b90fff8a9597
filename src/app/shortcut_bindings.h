// Shortcut texts and the binding map of the phone's actions. A shortcut text is modifiers and
// one key joined by "+", modifiers in the order Ctrl, Alt, Shift, Win ("Ctrl+Alt+Q", "F8").
// The binding map is a JSON object in action order: action -> text, null for an unbound action.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_text.h"

namespace wendral::app {

struct ShortcutAction {
  std::string_view action;
  std::optional<std::string_view> default_binding;
  std::string_view label;
};

// Every action of this edition, in binding order (steering only where it is built in).
const std::vector<ShortcutAction>& shortcut_actions();
// The action's label for notices; the action itself when unknown.
std::string action_label(std::string_view action);

// The canonical text of a shortcut ("ctrl+alt+q" -> "Ctrl+Alt+Q"), or none when it is not one.
std::optional<std::string> canonical_shortcut(std::string_view text);

// The complete map from the saved map (used only when it is an object) and the fold shortcut:
// valid saved entries in canonical form, defaults for the rest (`fold` defaults to `fold_hotkey`,
// else F8; `interact` to the first free of F10, F11, Ctrl+Alt+I, Ctrl+Shift+F10). A saved
// shortcut counts only while no other action holds it, by an earlier saved entry or by its own
// default; otherwise the action takes its default. Only steering is ever unbound.
core::Json load_hotkeys(const core::Json& saved, std::string_view fold_hotkey = "F8");

// The shortcut bound to `action`, or "" when it is unbound.
std::string bound_shortcut(const core::Json& bindings, std::string_view action);

// The canonical binding `value` would give `action`, or none when the steering shortcut is
// cleared. Throws ValueError with the user's text when the change is refused.
std::optional<std::string> validate_hotkey_change(const core::Json& bindings,
                                                  std::string_view action, const core::Json& value);

// The Tk event pattern of a shortcut text: "Ctrl+Alt+Q" -> "<Control-Alt-KeyPress-q>".
std::string tk_hotkey_sequence(std::string_view text);

}  // namespace wendral::app
