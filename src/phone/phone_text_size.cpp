/*
 * Shows text at a chosen percentage by pointing widgets, canvas items and text tags at resized
 * copies of their fonts, and back at the base descriptions at 100 %. schedule() queues an idle
 * pass, apply() walks the surfaces, and font() finds the copy for a description, going through
 * originals_ when it meets a copy instead. set() resizes the copies in fonts_ at once, while the
 * smaller ones that fitted() makes for wrapped text keep the size in their key and are chosen anew
 * on the next pass. Free functions prepare label texts so that long paths break at their
 * separators.
 */
#include "phone/phone_text_size.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "core/ascii_case.h"
#include "core/numbers.h"
#include "core/path_breaks.h"
#include "tk/fonts.h"

namespace wendral::phone {

namespace {

constexpr std::array<std::string_view, 4> SKIPPED_TAG_WORDS{"icon", "marker", "symbol", "card"};

// The words match anywhere in a tag and in any case, so one tag such as "Card_title" is enough to
// leave the item's font alone.
bool skipped_item(const std::vector<std::string>& tags) {
  for (const std::string& tag : tags) {
    const std::string folded = core::ascii_lower(tag);
    for (std::string_view word : SKIPPED_TAG_WORDS) {
      if (folded.find(word) != std::string::npos) return true;
    }
  }
  return false;
}

std::optional<long long> integer_text(const std::string& text) {
  std::string_view view = text;
  while (!view.empty() && (view.front() == ' ' || view.front() == '\t')) view.remove_prefix(1);
  while (!view.empty() && (view.back() == ' ' || view.back() == '\t')) view.remove_suffix(1);
  return core::parse_whole_number(view);
}

}  // namespace

int normalize_text_size(const core::Json& value) {
  if (value.is_boolean()) return 100;
  std::optional<double> number;
  if (value.is_number()) {
    number = value.get<double>();
  } else if (value.is_string()) {
    number = core::parse_decimal_text(value.get<std::string>());
  }
  if (!number || !std::isfinite(*number)) return 100;
  // 92 gives 18.4 steps, rounded to 18, so 90; 112.5 gives 22.5, a half that goes to the even 22,
  // so 110; 300 is clamped to 125.
  const double stepped = core::round_half_even(*number / 5) * 5;
  return static_cast<int>(std::clamp<double>(stepped, MIN_PERCENT, MAX_PERCENT));
}

PhoneTextSize::PhoneTextSize(tk::Interp& interp, const core::Json& percent)
    : interp_(interp), percent_(normalize_text_size(percent)) {}

PhoneTextSize::~PhoneTextSize() {
  // The idle callback holds a bare pointer to this object, so it must not outlive it.
  if (job_) interp_.after_cancel(*job_);
  // originals_ lists the copies made by font() and by fitted(), whereas fonts_ lacks the latter.
  // An error here is swallowed because a destructor must not throw.
  for (const auto& [name, base] : originals_) {
    try {
      interp_.call({"font", "delete", name});
    } catch (const std::exception&) {
    }
  }
}

int PhoneTextSize::set(const core::Json& percent) {
  const int previous = percent_;
  percent_ = normalize_text_size(percent);
  // Going back to 100 needs one more pass, because widgets still name copies; without this flag
  // schedule() would do nothing at 100.
  restore_pending_ = previous != 100 && percent_ == 100;
  for (const std::string& base : font_order_) {
    // Tk redraws whatever uses a named font when it is reconfigured, so widgets already on a copy
    // follow without a walk. The size is taken from the base, not from the copy, so repeated
    // changes do not add up.
    interp_.call({"font", "configure", fonts_.at(base), "-size", scaled_size(source_size(base))});
  }
  return percent_;
}

std::string paths_kept_whole(const tk::Widget& label, std::string_view text) {
  const double wrap = label.cget("-wraplength").to_double();
  if (wrap <= 0) return std::string(text);
  tk::Interp& interp = label.interp();
  std::vector<tk::Obj> font = label.cget("-font").to_list();
  try {
    if (font.size() >= 2) {
      // Breaks chosen at the largest size also hold at smaller ones. A size of 10 is measured at
      // 12, since 12.5 rounds to the even 12.
      font[1] =
          tk::Obj::from_int(scaled_font_size(static_cast<int>(font[1].to_int()), MAX_PERCENT));
    }
  } catch (const tk::TclError&) {
    // A description without a size in it: measured as it stands.
  }
  const tk::Obj largest = tk::Obj::from_list(font);
  return core::break_long_paths(text, wrap, [&](std::string_view piece) {
    return static_cast<double>(tk::font_measure(interp, largest, piece));
  });
}

void keep_paths_whole(const tk::Widget& label) {
  label.configure({"-text", paths_kept_whole(label, label.cget("-text").to_string())});
}

tk::VarTrace show_keeping_paths_whole(const tk::Widget& label, const tk::StringVar& variable) {
  // The variable has to be detached, or Tk would replace the broken-up text with the raw value on
  // the next write. The trace takes over that job.
  label.configure({"-textvariable", "", "-text", paths_kept_whole(label, variable.get())});
  return label.interp().trace_writes(variable.name(), [label](const tk::Obj& value) {
    if (label.exists()) label.configure({"-text", paths_kept_whole(label, value.to_string())});
  });
}

int scaled_font_size(int size, int percent) {
  const int sign = size >= 0 ? 1 : -1;
  // Only the magnitude is rounded and the sign is put back, so pixel sizes stay pixel sizes: -13
  // at 125 % is 16.25, which gives -16. A size of 0 comes out as 1.
  const double magnitude =
      core::round_half_even(std::abs(static_cast<double>(size)) * percent / 100.0);
  return sign * std::max(1, static_cast<int>(magnitude));
}

int PhoneTextSize::scaled_size(int size) const { return scaled_font_size(size, percent_); }

int PhoneTextSize::source_size(const std::string& spec) {
  const std::vector<tk::Obj> parts = tk::Obj::from_string(spec).to_list();
  if (parts.size() >= 2) {
    if (const auto size = integer_text(parts[1].to_string())) return static_cast<int>(*size);
  }
  try {
    // "font configure" knows only named fonts and fails for a plain description such as a lone
    // family name, which "font actual" can still resolve.
    return static_cast<int>(interp_.call({"font", "configure", spec, "-size"}).to_int());
  } catch (const tk::TclError&) {
    return static_cast<int>(interp_.call({"font", "actual", spec, "-size"}).to_int());
  }
}

std::string PhoneTextSize::font(const std::string& spec) {
  // A widget visited before reports the copy's name. Mapping it to its base first keeps a 10 at
  // 125 % on its copy of size 12, instead of making a copy of the copy.
  const auto original = originals_.find(spec);
  const std::string base = original != originals_.end() ? original->second : spec;
  if (percent_ == 100) return base;
  const auto copy = fonts_.find(base);
  if (copy != fonts_.end()) return copy->second;
  const std::string name = copy_of(base, scaled_size(source_size(base)));
  // The size of this font stays, so nothing is recorded and the widget keeps the description it
  // has.
  if (name == base) return spec;
  fonts_[base] = name;
  font_order_.push_back(base);
  return name;
}

std::string PhoneTextSize::copy_of(const std::string& base, int size) {
  const std::string name = interp_.unique_name("wendral_phone_font");
  tk::Args create{"font", "create", name};
  // The answer is a flat list of options and values, which "font create" accepts as it stands; the
  // wanted size is set afterwards.
  for (const tk::Obj& word : interp_.call({"font", "actual", base}).to_list()) {
    create.emplace_back(word);
  }
  interp_.call(create);
  // The family is read from the created font, so the test sees the one Tk really resolved.
  const std::string family =
      core::ascii_lower(interp_.call({"font", "actual", name, "-family"}).to_string());
  if (family.find("emoji") != std::string::npos || family.find("symbol") != std::string::npos) {
    // Such fonts keep their size; the copy would otherwise be left behind on every pass.
    interp_.call({"font", "delete", name});
    return base;
  }
  interp_.call({"font", "configure", name, "-size", size});
  originals_[name] = base;
  return name;
}

std::string PhoneTextSize::fitted(const tk::Widget& widget, const std::string& base,
                                  const std::string& scaled) {
  // Equal names mean 100 % or a font whose size stays, so there is nothing to shrink.
  if (scaled == base) return scaled;
  const int designed = source_size(base);
  if (std::abs(scaled_size(designed)) <= std::abs(designed)) return scaled;  // no larger than designed
  const double wrap = widget.cget("-wraplength").to_double();
  if (wrap <= 0) return scaled;
  const std::string text = widget.cget("-text").to_string();
  std::vector<std::string_view> words;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find_first_of(" \t\n", at), text.size());
    if (end > at) words.push_back(std::string_view(text).substr(at, end - at));
    at = end + 1;
  }
  // Single words are measured, not lines: Tk wraps at spaces and cuts inside a word only when that
  // word alone is wider than the line.
  const auto fits = [&](const std::string& font) {
    return std::all_of(words.begin(), words.end(), [&](std::string_view word) {
      return tk::font_measure(interp_, font, word) <= wrap + GLYPH_SPACING;
    });
  };
  if (fits(scaled)) return scaled;
  // Smaller steps toward the designed size, each a copy kept for the next passes.
  const int sign = designed >= 0 ? 1 : -1;
  // Sizes strictly between the scaled and the designed one are tried, largest first: from 10
  // scaled to 12 only 11 is tried, from -13 scaled to -16 first -15, then -14. If none fits, the
  // base is used even when a word is still too wide.
  for (int size = scaled_size(designed) - sign; size * sign > designed * sign; size -= sign) {
    std::string& copy = fitted_[{base, size}];
    if (copy.empty()) copy = copy_of(base, size);
    if (fits(copy)) return copy;
  }
  return base;
}

void PhoneTextSize::apply(const Surfaces& surfaces) {
  std::map<std::string, bool> visited;
  for (const std::optional<tk::Widget>& surface : surfaces) {
    if (surface) walk(*surface, visited);
  }
  restore_pending_ = false;
}

void PhoneTextSize::schedule(std::function<Surfaces()> surfaces) {
  // A pass already queued reads percent_ when it runs, so it also serves later changes.
  if (job_ || (percent_ == 100 && !restore_pending_)) return;
  job_ = interp_.after_idle([this, surfaces = std::move(surfaces)] {
    // Cleared before the work, so that a schedule() call made during the pass can queue another
    // one.
    job_.reset();
    apply(surfaces());
  });
}

bool PhoneTextSize::has_font_option(const tk::Widget& widget, const std::string& widget_class) {
  const auto known = font_classes_.find(widget_class);
  // The answer is kept per widget class, so the full option list is fetched only for the first
  // widget of each.
  if (known != font_classes_.end()) return known->second;
  bool found = false;
  for (const tk::Obj& option : widget.call({"configure"}).to_list()) {
    const std::vector<tk::Obj> entry = option.to_list();
    found = found || (!entry.empty() && entry[0].to_string() == "-font");
  }
  font_classes_[widget_class] = found;
  return found;
}

void PhoneTextSize::walk(const tk::Widget& widget, std::map<std::string, bool>& visited) {
  // A surface may lie below another one; the path check keeps its subtree from being walked twice.
  if (!visited.emplace(widget.path(), true).second) return;
  try {
    walk_widget(widget, visited);
  } catch (const tk::TclError&) {
    // This widget and what lies below it wait for the next pass.
  }
}

void PhoneTextSize::walk_widget(const tk::Widget& widget, std::map<std::string, bool>& visited) {
  if (!widget.exists()) return;
  const std::string widget_class = tk::winfo(interp_, "class", widget.path()).to_string();
  if (has_font_option(widget, widget_class)) {
    const std::string value = widget.cget("-font").to_string();
    if (!value.empty()) {
      std::string scaled = font(value);
      if (widget_class == "Label" || widget_class == "Button") {
        // fitted() needs the designed description, but the widget may already show a copy, so the
        // name is traced back first.
        const auto original = originals_.find(value);
        scaled = fitted(widget, original != originals_.end() ? original->second : value, scaled);
      }
      if (scaled != value) widget.configure({"-font", scaled});
    }
  }
  if (widget_class == "Canvas") {
    const tk::Canvas canvas(interp_, widget.path());
    for (const tk::Obj& item : canvas.call({"find", "all"}).to_list()) {
      // Text items carry their own -font, which the canvas widget's options do not reach.
      if (canvas.call({"type", item}).to_string() != "text") continue;
      if (skipped_item(canvas.call({"gettags", item}).to_string_list())) continue;
      const std::string value = canvas.call({"itemcget", item, "-font"}).to_string();
      const std::string scaled = font(value);
      if (scaled != value) canvas.call({"itemconfigure", item, "-font", scaled});
    }
  }
  if (widget_class == "Text") {
    for (const tk::Obj& tag : widget.call({"tag", "names"}).to_list()) {
      const std::string value = widget.call({"tag", "cget", tag, "-font"}).to_string();
      // A tag without a font takes the widget's, already handled above, and must stay empty to
      // keep following it.
      if (!value.empty()) widget.call({"tag", "configure", tag, "-font", font(value)});
    }
  }
  for (const tk::Obj& child : tk::winfo(interp_, "children", widget.path()).to_list()) {
    // Going through walk() gives each child its own error guard, so one that fails does not stop
    // its siblings.
    walk(tk::Widget(interp_, child.to_string()), visited);
  }
}

}  // namespace wendral::phone
