// The phone's text from 85 to 125 percent of its designed size, without touching Tk's scaling or
// any shared named font: every font description met on the phone gets a per-phone copy (a named
// font of this object) sized from the description it was made from, so scaling never compounds,
// and at 100 % everything points back at its original description.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json_text.h"
#include "tk/interp.h"
#include "tk/string_var.h"
#include "tk/widgets.h"

namespace wendral::phone {

inline constexpr int MIN_PERCENT = 85;
inline constexpr int MAX_PERCENT = 125;
// Pixels a measured line may pass its room by without losing ink: the spacing after its outer
// glyphs.
inline constexpr int GLYPH_SPACING = 3;

// The size a font of Tk size `size` (negative: pixels) shows at `percent`: never below 1.
int scaled_font_size(int size, int percent);

// A multiple of 5 from 85 to 125 (halves to even between steps); 100 for anything unusable.
int normalize_text_size(const core::Json& value);

// `text` as `label` (a label or button with a -wraplength, its -font a description as the pages
// give it) should show it: every path in it that the line cannot hold cut only after its
// separators (core::break_long_paths), measured at the largest size the phone's text can take,
// so that Tk never cuts a folder's name in two at any text size.
std::string paths_kept_whole(const tk::Widget& label, std::string_view text);

// Sets the text of `label` again as paths_kept_whole gives it.
void keep_paths_whole(const tk::Widget& label);

// `label` shows `variable` as paths_kept_whole gives it, in place of -textvariable: now, and
// after every write until the returned trace ends (a write after the label went changes nothing).
tk::VarTrace show_keeping_paths_whole(const tk::Widget& label, const tk::StringVar& variable);

class PhoneTextSize {
 public:
  // Widgets to walk; an empty entry is skipped.
  using Surfaces = std::vector<std::optional<tk::Widget>>;

  PhoneTextSize(tk::Interp& interp, const core::Json& percent = 100);
  ~PhoneTextSize();
  PhoneTextSize(const PhoneTextSize&) = delete;
  PhoneTextSize& operator=(const PhoneTextSize&) = delete;

  int percent() const { return percent_; }
  bool restore_pending() const { return restore_pending_; }
  std::size_t copies() const { return fonts_.size(); }

  // Stores the normalized percentage and resizes every copy in place; returns it.
  int set(const core::Json& percent);
  int scaled_size(int size) const;
  // The size a description names: its second list element, else the named font's size, else
  // what Tk resolves for it. Throws tk::TclError for text that is no Tcl list.
  int source_size(const std::string& spec);
  // The description to use at the current percentage (a copy's name, or the base description).
  std::string font(const std::string& spec);
  // Re-points the fonts of the surfaces and everything below them; a Tk error ends only the walk
  // of the widget it came from. A label or button that wraps takes the largest size, from its
  // scaled one down to its designed one, at which no word of its text is wider than its line,
  // so that a larger text size never cuts a word in two.
  void apply(const Surfaces& surfaces);
  // One idle pass at most, asking `surfaces` for the widgets when it runs; nothing at 100 % unless
  // a restore is due.
  void schedule(std::function<Surfaces()> surfaces);

 private:
  // A new named font like `base` at `size`; `base` itself for a font whose size stays.
  std::string copy_of(const std::string& base, int size);
  // `scaled` (the copy of `base` at the text size), or a smaller copy down to `base`, for
  // `widget` as apply() says.
  std::string fitted(const tk::Widget& widget, const std::string& base, const std::string& scaled);
  void walk(const tk::Widget& widget, std::map<std::string, bool>& visited);
  void walk_widget(const tk::Widget& widget, std::map<std::string, bool>& visited);
  bool has_font_option(const tk::Widget& widget, const std::string& widget_class);

  tk::Interp& interp_;
  int percent_;
  std::map<std::string, std::string> fonts_;      // base description -> copy
  std::vector<std::string> font_order_;           // copies' bases in order of creation
  std::map<std::string, std::string> originals_;  // copy -> base description
  std::map<std::pair<std::string, int>, std::string> fitted_;  // (base, size) -> smaller copy
  bool restore_pending_ = false;
  std::optional<tk::TimerId> job_;
  std::map<std::string, bool> font_classes_;
};

}  // namespace wendral::phone
