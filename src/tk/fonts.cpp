#include "tk/fonts.h"

#include <array>
#include <initializer_list>
#include <memory>
#include <string_view>
#include <unordered_set>

#include "core/unicode_text.h"

namespace wendral::tk {
namespace {

struct Substitute {
  std::string_view family;
  std::array<std::string_view, 2> alternatives;  // closest first
};

constexpr Substitute kSubstitutes[] = {
    {"Segoe UI", {"Liberation Sans", "DejaVu Sans"}},
    {"Consolas", {"Liberation Mono", "DejaVu Sans Mono"}},
    {"Georgia", {"Liberation Serif", "DejaVu Serif"}},
};

// Installed families, case-folded: Tk matches family names without regard to case.
using FamilySet = std::unordered_set<std::string>;

constexpr const char* kFamiliesKey = "wendral::font_families";

// Kept with the interpreter (and deleted with it), filled on first use.
const FamilySet& installed_families(Interp& interp) {
  Tcl_Interp* raw = interp.raw();
  if (void* cached = Tcl_GetAssocData(raw, kFamiliesKey, nullptr)) {
    return *static_cast<const FamilySet*>(cached);
  }
  auto families = std::make_unique<FamilySet>();
  for (const std::string& family : font_families(interp)) families->insert(core::case_fold(family));
  const FamilySet& result = *families;
  Tcl_SetAssocData(
      raw, kFamiliesKey, [](ClientData data, Tcl_Interp*) { delete static_cast<FamilySet*>(data); },
      families.release());
  return result;
}

Args with_resolved_family(Interp& interp, const Args& options) {
  Args resolved = options;
  for (std::size_t i = 0; i + 1 < resolved.size(); i += 2) {
    if (resolved[i].obj().to_string() == "-family") {
      resolved[i + 1] = Arg(resolve_font_family(interp, resolved[i + 1].obj().to_string()));
    }
  }
  return resolved;
}

}  // namespace

std::string resolve_font_family(Interp& interp, std::string_view family) {
  const FamilySet& installed = installed_families(interp);
  const std::string wanted = core::case_fold(family);
  if (installed.contains(wanted)) return std::string(family);
  for (const Substitute& substitute : kSubstitutes) {
    if (core::case_fold(substitute.family) != wanted) continue;
    for (std::string_view alternative : substitute.alternatives) {
      if (installed.contains(core::case_fold(alternative))) return std::string(alternative);
    }
  }
  return std::string(family);
}

Obj font_value(Interp& interp, const FontSpec& font) {
  const std::string family = resolve_font_family(interp, font.family);
  if (font.bold) return make_list({family, font.size, "bold"});
  return make_list({family, font.size});
}

void font_create(Interp& interp, std::string_view name, const Args& options) {
  interp.call(concat({"font", "create", name}, with_resolved_family(interp, options)));
}

void font_configure(Interp& interp, std::string_view name, const Args& options) {
  interp.call(concat({"font", "configure", name}, with_resolved_family(interp, options)));
}

bool font_exists(Interp& interp, std::string_view name) {
  for (const std::string& known : interp.call({"font", "names"}).to_string_list()) {
    if (known == name) return true;
  }
  return false;
}

std::vector<std::string> font_families(Interp& interp) {
  return interp.call({"font", "families"}).to_string_list();
}

int font_measure(Interp& interp, const Arg& font, std::string_view text) {
  return static_cast<int>(interp.call({"font", "measure", font, text}).to_int());
}

}  // namespace wendral::tk
