/*
 * Turns the overlay's current values into cards drawn on a Tk canvas, touching the canvas items
 * only when the picture differs. `draw` first asks `shows` whether the normalised `Key` still
 * matches; if it does not, `paint` and its helpers queue items in `painting_`, and these replace
 * the old ones only if they differ from `drawn_`. The fitting functions take a measuring callback,
 * so they shorten text by its width in the font in use rather than by character count. Within a
 * paint the notch goes before the notice, which stands on the notch's top edge.
 */
#include "overlay/overlay_hud.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "core/numbers.h"
#include "core/unicode_text.h"

namespace wendral::overlay {

namespace {

constexpr std::string_view ELLIPSIS = "\u2026";
constexpr std::string_view NORTH_RED = "#fb7185";

// Searched for as substrings of lower-cased text with its whitespace collapsed, so an entry must
// be lower case with single spaces or it can never match.
constexpr std::array<std::string_view, 8> ERROR_WORDS = {
    "error", "failed", "could not", "disconnected", "stopped", "denied", "no api key", "offline"};

// Counts code points, not bytes, so a cut never splits a UTF-8 sequence. Trailing space is
// stripped so that an ellipsis follows the last word directly.
std::string cut_prefix(const std::u32string& text, std::size_t count) {
  return core::rstrip(core::from_u32string(std::u32string_view(text).substr(0, count)));
}

// `from` must not be empty: an empty pattern is found at every position and the loop would not
// end.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
    text.replace(at, from.size(), to);
    // Continues behind the inserted text, so a replacement that contains `from` is not replaced
    // again.
    at += to.size();
  }
}

// The shortcut text that `hotkeys` holds for an action, or `fallback`.
std::string bound_or(const core::Json& hotkeys, const char* action, std::string_view fallback) {
  // A map that is no object, a missing action, a value that is not text and an empty text all give
  // the fallback.
  if (hotkeys.is_object()) {
    const auto it = hotkeys.find(action);
    if (it != hotkeys.end() && it->is_string() && !it->get<std::string>().empty()) {
      return it->get<std::string>();
    }
  }
  return std::string(fallback);
}

// Items equal kind by kind, point by point and word by word.
template <class Items>
bool same_items(const Items& a, const Items& b) {
  // Order counts, because it is also the stacking order on the canvas. Options are compared by
  // their Tk string form, so a number and a text that read the same are equal.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
    return x.kind == y.kind && x.coords == y.coords &&
           std::equal(x.options.begin(), x.options.end(), y.options.begin(), y.options.end(),
                      [](const tk::Arg& p, const tk::Arg& q) {
                        return p.obj().to_string() == q.obj().to_string();
                      });
  });
}

}  // namespace

// ---- Fitting ----

std::string compact_text(std::string_view value) { return core::collapse_whitespace(value); }

// Finds the longest prefix that fits together with the ellipsis by binary search, which relies on
// a longer prefix not measuring narrower. With 10 letters of width 1, an ellipsis of width 1 and a
// width of 6, it tries 5 (fits), 8 and 6 (too wide) and returns 5 letters and the ellipsis.
std::string ellipsize(std::string_view text, double width, const Measure& measure) {
  const std::string compact = compact_text(text);
  if (width <= 0) return "";
  if (measure(compact) <= width) return compact;
  // From here on the bare ellipsis is known to fit, so the search starts with a valid answer at
  // `low` = 0 and keeps `low` valid throughout.
  if (measure(ELLIPSIS) > width) return "";
  const std::u32string chars = core::to_u32string(compact);
  std::size_t low = 0;
  std::size_t high = chars.size();
  while (low < high) {
    // Rounded up: with `high` = `low` + 1, rounding down would try `low` again and never finish.
    const std::size_t middle = (low + high + 1) / 2;
    if (measure(cut_prefix(chars, middle) + std::string(ELLIPSIS)) <= width) {
      low = middle;
    } else {
      high = middle - 1;
    }
  }
  return cut_prefix(chars, low) + std::string(ELLIPSIS);
}

// Fills lines greedily, word by word. A limit of zero or less gives no lines; a limit of 1 puts
// the whole text on one shortened line.
std::vector<std::string> wrapped_lines(std::string_view text, double width, const Measure& measure,
                                       int limit) {
  const std::vector<std::string> words = core::split_whitespace(compact_text(text));
  std::vector<std::string> lines;
  std::size_t next = 0;
  while (next < words.size() && static_cast<int>(lines.size()) < std::max(0, limit)) {
    // The last line allowed takes all the remaining words, so the ellipsis shows that text was
    // lost instead of the rest vanishing silently.
    if (static_cast<int>(lines.size()) == limit - 1) {
      std::string rest;
      for (std::size_t i = next; i < words.size(); ++i) {
        if (!rest.empty()) rest += ' ';
        rest += words[i];
      }
      lines.push_back(ellipsize(rest, width, measure));
      break;
    }
    std::string line = words[next++];
    // A single word wider than the line gets a line of its own and is cut there; the next word
    // starts a new line even if space is left.
    if (measure(line) > width) {
      lines.push_back(ellipsize(line, width, measure));
      continue;
    }
    while (next < words.size() && measure(line + " " + words[next]) <= width) {
      line += " " + words[next++];
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

// The age counts only while connected, and an unknown age then passes as live. The stale mark
// includes 10 itself; as callers here round to tenths first, 9.96 becomes 10.0 and is stale, while
// 9.94 becomes 9.9 and is live.
ConnectionLabel connection_status(bool connected, std::optional<double> snapshot_age,
                                  std::string_view connection_text) {
  if (!connected) {
    const std::string folded = core::lower(compact_text(connection_text));
    for (std::string_view word : ERROR_WORDS) {
      if (folded.find(word) != std::string::npos) return {"OFFLINE", WARNING};
    }
    return {"CONNECTING", SECONDARY};
  }
  if (snapshot_age && *snapshot_age >= 10) return {"STALE", WARNING};
  return {"LIVE", ACCENT};
}

// NaN and infinities count as unknown, and a negative age becomes 0.
std::optional<double> normalized_age(std::optional<double> value) {
  if (!value || !std::isfinite(*value)) return std::nullopt;
  return std::max(0.0, core::round_half_even(*value, 1));
}

// Takes a number, a boolean (as 1 or 0) or a text that is a number from end to end: " 12.34 "
// gives 12.3, "12s" gives none.
std::optional<double> normalized_age(const core::Json& value) {
  if (value.is_boolean()) return normalized_age(value.get<bool>() ? 1.0 : 0.0);
  if (value.is_number()) return normalized_age(value.get<double>());
  if (!value.is_string()) return std::nullopt;
  const std::string text = core::strip(value.get<std::string>());
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const double parsed = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size()) return std::nullopt;
  // `strtod` also accepts "nan" and "inf" and returns infinity on overflow; the finite check in
  // the other overload rejects these.
  return normalized_age(parsed);
}

// Returns one line if shortcuts and footer fit side by side, else two. Only the shortcuts are cut
// here; an overlong footer is shortened by `draw_notch` when drawn.
std::vector<std::string> notch_lines(const core::Json& hotkeys, std::string_view fold_hotkey,
                                     bool expanded, const KeyTips& key_tips, double hint_width,
                                     const Measure& measure) {
  const std::string fold(fold_hotkey);
  const auto [primary, quit_hint] = key_tips(hotkeys, fold, expanded);
  std::string shorter = primary;
  replace_all(shorter, ": settings", ": set");
  replace_all(shorter, ": GPS", "");
  const std::string keys = bound_or(hotkeys, "gps", "F6") + " \u00b7 " +
                           bound_or(hotkeys, "settings", "F7") + " \u00b7 " +
                           bound_or(hotkeys, "fold", fold);
  std::string shortcuts = fold;
  // Ordered from most to least informative; the first that fits wins. If not even the fold
  // shortcut fits, it stays the choice and is ellipsized at the end.
  for (const std::string& candidate : {primary, shorter, keys, fold}) {
    if (measure(candidate) <= hint_width) {
      shortcuts = candidate;
      break;
    }
  }
  // The quit hint is always kept; the mouse or click hint is added in front only if both fit.
  std::string footer = quit_hint;
  if (expanded) {
    const std::string wheel = "Wheel: zoom \u00b7 Drag: pan \u00b7 " + quit_hint;
    if (measure(wheel) <= hint_width) footer = wheel;
  } else {
    const std::string click_hint =
        bound_or(hotkeys, "interact", "F10") + ": clicks \u00b7 " + quit_hint;
    if (measure(click_hint) <= hint_width) footer = click_hint;
  }
  const std::string combined = shortcuts + " \u00b7 " + footer;
  if (measure(combined) <= hint_width) return {combined};
  return {ellipsize(shortcuts, hint_width, measure), footer};
}

// ---- The HUD ----

// Everything a repaint shows, normalised; equal keys draw equal pictures. The phone text size is
// part of it, as the cards are fitted in the font shown at that size.
struct OverlayHUD::Key {
  int width = 1;
  int height = 1;
  std::string sector;
  bool connected = false;
  std::string connection_text;
  // The connection label the age and status give, not the age itself: the age moves on every
  // tick, the label it shows only when it crosses the stale mark.
  std::string_view status_label;
  std::string destination;
  std::string message;
  bool pinned = false;
  std::string notice;
  bool expanded = false;
  std::string fold_hotkey;
  bool show_key_tips = true;
  std::optional<int> keypad;
  // Sorted pairs, so the same shortcuts in another order give an equal key.
  std::vector<std::pair<std::string, std::string>> bindings;
  bool player_up = false;
  double north_angle = 0;
  bool steering_available = false;
  std::string steering_status;
  std::string steering_kind;
  int percent = 100;
  bool operator==(const Key&) const = default;
};

// Pixel measurements worked out once per paint and shared by the card methods, so that the cards
// line up. `available` is the width between the margins, `right_x` the left edge of the navigate
// and steering cards.
struct OverlayHUD::Layout {
  int width = 1;
  int height = 1;
  double margin = 8;
  double available = 1;
  double left_width = 48;
  double right_width = 68;
  double right_x = 0;
  std::string_view status_label;
};

// The mouse bindings belong to canvas tags, not to single items, so they are made once here and
// also apply to the items each later repaint creates. The cursor handlers capture `this`, so the
// HUD must stay at its address while they can run.
OverlayHUD::OverlayHUD(tk::Interp& interp, tk::Canvas canvas, HudCallbacks callbacks,
                       KeyTips key_tips, TextScale scale)
    : interp_(interp),
      canvas_(std::move(canvas)),
      key_tips_(std::move(key_tips)),
      fonts_(interp, "hud_font",
             {{"sector", {.family = "Segoe UI", .size = 13, .bold = true}},
              {"strong", {.family = "Segoe UI", .size = 10, .bold = true}},
              {"body", {.family = "Segoe UI", .size = 9}},
              {"small", {.family = "Segoe UI", .size = 8}},
              // Named too: a font described only by its items is reloaded after every repaint.
              {"compass", {.family = "Segoe UI", .size = -9, .bold = true}}},
             std::move(scale)) {
  const auto button = [this](const char* tag, std::function<void()> action) {
    // Without a callback the card is still drawn, but gets neither a click nor the hand cursor.
    if (!action) return;
    canvas_.bind_item(tag, "<Button-1>", [action = std::move(action)] {
      action();
      return tk::Flow::stop;
    });
    canvas_.bind_item(tag, "<Enter>", [this] { canvas_.configure({"-cursor", "hand2"}); });
    canvas_.bind_item(tag, "<Leave>", [this] { canvas_.configure({"-cursor", ""}); });
  };
  button("boat_steering", std::move(callbacks.on_steering));
  button("map_orientation", std::move(callbacks.on_orientation));
  button("navigate", std::move(callbacks.on_navigate));
}

// Defined here because `key_` owns a `Key`, which is complete only in this source, and deleting it
// needs the complete type.
OverlayHUD::~OverlayHUD() = default;

// Forces the next `draw` to rebuild the items. Clearing `key_` alone would not do: `draw` would
// paint, find the same items in `drawn_` and leave the canvas as it was.
void OverlayHUD::invalidate() {
  key_.reset();
  keyed_values_.reset();
  drawn_.clear();
}

// Whatever changes the picture has to enter the key, or `draw` will miss the change. Texts are
// compacted so that a difference in spacing alone causes no repaint.
OverlayHUD::Key OverlayHUD::make_key(const HudValues& values) const {
  Key key;
  key.width = std::max(1, static_cast<int>(values.width));
  key.height = std::max(1, static_cast<int>(values.height));
  key.sector = compact_text(values.sector.value_or(""));
  key.connected = values.connected;
  key.connection_text = compact_text(values.connection_text);
  key.status_label =
      connection_status(key.connected, normalized_age(values.snapshot_age), key.connection_text)
          .label;
  key.destination = compact_text(values.gps_destination.value_or(""));
  key.message = compact_text(values.gps_message);
  key.pinned = values.pinned;
  key.notice = compact_text(values.notice.value_or(""));
  key.expanded = values.expanded;
  key.fold_hotkey = compact_text(values.fold_hotkey);
  if (key.fold_hotkey.empty()) key.fold_hotkey = "F8";
  key.show_key_tips = values.show_key_tips;
  key.keypad = values.keypad;
  // Shortcuts that are not text enter as their JSON form, so a change to one still changes the
  // key.
  if (values.hotkeys.is_object()) {
    for (const auto& [action, shortcut] : values.hotkeys.items()) {
      key.bindings.emplace_back(
          action, shortcut.is_string() ? shortcut.get<std::string>() : shortcut.dump());
    }
    std::sort(key.bindings.begin(), key.bindings.end());
  }
  key.player_up = values.player_up;
  // NaN never equals itself, so a key holding it would repaint on every call. The substitute,
  // -pi/2, points straight up because canvas y grows downward.
  key.north_angle = std::isfinite(values.north_angle) ? values.north_angle : -std::numbers::pi / 2;
  key.steering_available = values.steering_available;
  key.steering_status = values.steering_status;
  key.steering_kind = values.steering_kind;
  key.percent = fonts_.percent();
  return key;
}

// Compares the raw values first, which spares building a key on most idle ticks, and falls back to
// full keys when they differ, since different raw values can still normalise to the same picture.
bool OverlayHUD::shows(const HudValues& values) const {
  if (!key_) return false;
  // The raw values do not hold the text size, so it is checked separately.
  if (keyed_values_ && key_->percent == fonts_.percent()) {
    // Copies the new age in before comparing, so a moving age alone does not defeat the shortcut;
    // the label comparison below catches the moment it matters.
    keyed_values_->snapshot_age = values.snapshot_age;
    if (*keyed_values_ == values) {
      return key_->status_label == connection_status(values.connected,
                                                     normalized_age(values.snapshot_age),
                                                     key_->connection_text)
                                       .label;
    }
  }
  return *key_ == make_key(values);
}

void OverlayHUD::draw(const HudValues& values) {
  if (shows(values)) {
    // The match may have come from the full key; storing these values lets the next call take the
    // quick path.
    keyed_values_ = values;
    // Raised even when nothing changed, as items created on the canvas since then would lie above
    // the cards.
    canvas_.raise("hud");
    return;
  }
  key_ = std::make_unique<Key>(make_key(values));
  keyed_values_ = values;
  // Counts every rebuild of the item list, including those that end up leaving the canvas
  // untouched.
  ++repaints_;
  painting_.clear();
  // A canvas under 32 pixels either way gets no items, and the old cards are then removed below.
  if (key_->width >= 32 && key_->height >= 32) paint(values, *key_);
  // A changed key can give the same items: a new connection text, for instance, is not drawn while
  // connected. The count on the canvas must match too, so that cards deleted there behind this
  // object's back are drawn again; this needs the "hud" tag on every item.
  if (!drawn_.empty() && same_items(painting_, drawn_) &&
      canvas_.find_withtag("hud").size() == drawn_.size()) {
    canvas_.raise("hud");
    return;
  }
  // The old cards go once the new ones are drawn (nothing is shown in between).
  canvas_.retire("hud");
  // Tk stacks items in order of creation, so the queue must hold each card before the text that
  // lies on it.
  for (const Item& item : painting_) canvas_.create_item(item.kind, item.coords, item.options);
  if (!painting_.empty()) canvas_.raise("hud");
  canvas_.delete_retired("hud");
  drawn_ = std::move(painting_);
  // A moved-from vector has no guaranteed content; clearing gives it a known state.
  painting_.clear();
}

// Only queues the item; nothing reaches the canvas until `draw` has compared the whole list.
void OverlayHUD::add_item(tk::ItemKind kind, tk::Coords coords, tk::Args options) const {
  painting_.push_back(Item{kind, std::move(coords), std::move(options)});
}

// Rounds a rectangle with Tk's smoothing, which curves between the midpoints of the outline's
// segments. The points at distance r from each corner keep the sides straight, so with r = 8 the
// bend starts 4 pixels from the corner.
void OverlayHUD::card(double x1, double y1, double x2, double y2, double radius,
                      const tk::Obj& tags) const {
  // Limited to half the shorter side, or the points of opposite corners would cross: a card 10
  // high gets at most 5.
  const double r = std::min({radius, (x2 - x1) / 2, (y2 - y1) / 2});
  add_item(tk::ItemKind::polygon, {x1 + r, y1, x2 - r, y1, x2, y1, x2, y1 + r, x2, y2 - r, x2, y2,
                                   x2 - r, y2, x1 + r, y2, x1, y2, x1, y2 - r, x1, y1 + r, x1, y1},
           {"-smooth", 1, "-splinesteps", 12, "-fill", BACKGROUND, "-outline", BORDER, "-width", 1,
            "-tags", tags});
}

// `style` must be one of the font names given in the constructor; `anchor` says which point of the
// text lies at (x, y).
void OverlayHUD::text(double x, double y, std::string_view content, std::string_view style,
                      std::string_view fill, std::string_view anchor, const tk::Obj& tags) const {
  add_item(tk::ItemKind::text, {x, y},
           {"-text", content, "-font", fonts_.font(style), "-fill", fill, "-anchor", anchor,
            "-tags", tags});
}

// `north_angle` is in radians, with 0 to the right and positive angles turning clockwise on
// screen: at -pi/2 the tip lies at (x, y - 8).
void OverlayHUD::compass(double x, double y, double north_angle, bool player_up) const {
  const tk::Obj tags = tk::make_list({"hud", "map_orientation"});
  const auto point = [x, y](double angle, double length) {
    return std::pair{x + std::cos(angle) * length, y + std::sin(angle) * length};
  };
  add_item(
      tk::ItemKind::oval, {x - 18, y - 18, x + 18, y + 18},
      {"-fill", BACKGROUND, "-outline", player_up ? BORDER : ACCENT, "-width", 1.5, "-tags", tags});
  // Both halves of the needle share these two shoulder points, 3 pixels to either side of the
  // centre, so they meet without a gap as it turns.
  const auto left = point(north_angle + std::numbers::pi / 2, 3);
  const auto right = point(north_angle - std::numbers::pi / 2, 3);
  const auto tip = point(north_angle, 8);
  const auto tail = point(north_angle + std::numbers::pi, 9);
  add_item(tk::ItemKind::polygon,
           {left.first, left.second, tip.first, tip.second, right.first, right.second},
           {"-fill", NORTH_RED, "-outline", "", "-tags", tags});
  add_item(tk::ItemKind::polygon,
           {left.first, left.second, tail.first, tail.second, right.first, right.second},
           {"-fill", SECONDARY, "-outline", "", "-tags", tags});
  // Between the needle's tip at 8 and the ring at 18, so the letter touches neither at this size
  // and turns with the needle.
  const auto letter = point(north_angle, 12.5);
  add_item(tk::ItemKind::text, {letter.first, letter.second},
           {"-text", "N", "-anchor", "center", "-font", fonts_.font("compass"), "-fill", NORTH_RED,
            "-tags", tags});
}

// Queues the cards from top to bottom. Some helpers read `values` directly, so anything they use
// there must also be part of `Key`.
void OverlayHUD::paint(const HudValues& values, const Key& key) {
  Layout layout;
  layout.width = key.width;
  layout.height = key.height;
  layout.margin = key.width >= 200 && key.height >= 200 ? 8 : 4;
  layout.available = std::max(1.0, key.width - 2 * layout.margin);
  // A width of 216 (and a height of at least 200) gives margin 8, 200 available, 76 for the left
  // card and 116 for the right one, which starts at 92, 8 pixels after the left one ends at 84.
  layout.left_width = std::min(82.0, std::max(48.0, std::trunc(layout.available * 0.38)));
  layout.status_label = key.status_label;
  layout.right_width = std::min(150.0, std::max(68.0, layout.available - layout.left_width - 8));
  layout.right_x = key.width - layout.margin - layout.right_width;
  const double margin = layout.margin;
  const tk::Obj hud = tk::Obj::from_string("hud");

  // Sector card.
  card(margin, margin, margin + layout.left_width, margin + 43, 8, hud);
  const std::string sector =
      key.sector.empty() ? "-"
                         : ellipsize(key.sector, layout.left_width - 20, fonts_.measurer("sector"));
  text(margin + 10, margin + 4, sector, "sector", FOREGROUND, "nw", hud);
  text(margin + 10, margin + 27, key.keypad ? "KP" + std::to_string(*key.keypad) : "Sector",
       "small", SECONDARY, "nw", hud);

  // Navigate card.
  const tk::Obj navigate = tk::make_list({"hud", "navigate"});
  const double right_x = layout.right_x;
  card(right_x, margin, key.width - margin, margin + 43, 8, navigate);
  // Centres the arrow on the label's line, whose top is at margin + 13, so it follows the font as
  // the text size changes.
  const double arrow_y = margin + 13 + fonts_.linespace("strong") / 2;
  add_item(tk::ItemKind::polygon,
           {right_x + 12, arrow_y + 8, right_x + 20, arrow_y - 8, right_x + 27, arrow_y + 8,
            right_x + 20, arrow_y + 4},
           {"-fill", ACCENT, "-outline", "", "-tags", navigate});
  const std::string label = layout.right_width >= 105 ? "Navigate to" : "Navigate";
  text(right_x + 34, margin + 13,
       ellipsize(label, layout.right_width - 40, fonts_.measurer("strong")), "strong", ACCENT, "nw",
       navigate);

  compass(margin + 19, margin + 65, key.north_angle, key.player_up);
  // A status keeps the card visible even when steering is no longer available.
  if (key.steering_available || !key.steering_status.empty()) draw_steering(values, layout);
  const double shortcut_y = draw_notch(values, layout);
  draw_notice(values, key, layout, shortcut_y);
}

// The state is read from the status text: " ON" anywhere in it means active, other text means
// armed, and an empty one shows the offer. Any kind other than "plane" gets the boat wording.
void OverlayHUD::draw_steering(const HudValues& values, const Layout& layout) {
  const std::string& status = values.steering_status;
  const tk::Obj tags = tk::make_list({"hud", "boat_steering"});
  const double margin = layout.margin;
  card(layout.right_x, margin + 50, layout.width - margin, margin + 84, 8, tags);
  const bool flight = values.steering_kind == "plane";
  const bool on = status.find(" ON") != std::string::npos;
  std::string label;
  std::string hint;
  if (on) {
    label = flight ? "Flight ON" : "Steering ON";
    hint = flight ? "Flight keys cancel" : "A/D cancels";
    constexpr std::string_view ALT = " \u00b7 ALT ";
    if (const auto at = status.rfind(ALT); flight && at != std::string::npos) {
      hint = "ALT " + status.substr(at + ALT.size());
    }
  } else if (!status.empty()) {
    label = "Armed";
    hint = "Return to SCUM";
  } else {
    label = flight ? "Flight assist" : "Steer boat";
    hint = flight ? "Heading + ALT" : "A/D only";
  }
  text(layout.right_x + 8, margin + 52,
       ellipsize(label, layout.right_width - 16, fonts_.measurer("strong")), "strong",
       status.empty() ? SECONDARY : ACCENT, "nw", tags);
  text(layout.right_x + 8, margin + 69,
       ellipsize(hint, layout.right_width - 16, fonts_.measurer("small")), "small", SECONDARY, "nw",
       tags);
}

// Draws the shortcut notch; returns its top edge.
double OverlayHUD::draw_notch(const HudValues& values, const Layout& layout) {
  // Same fallback as in `make_key`; the two must agree, or the key would not describe what is
  // drawn.
  const std::string fold = compact_text(values.fold_hotkey).empty()
                               ? std::string("F8")
                               : compact_text(values.fold_hotkey);
  const Measure measure = fonts_.measurer("small");
  const double hint_width = std::max(1.0, layout.available - 20);
  const std::vector<std::string> lines =
      values.show_key_tips
          ? notch_lines(values.hotkeys, fold, values.expanded, key_tips_, hint_width, measure)
          : std::vector<std::string>{};
  const double height = layout.height;
  // 12 pixels a line plus 5 above and 5 below: two lines make 34. Without lines the height is 0
  // and the returned edge is the bottom margin, so the notice moves down into the free space.
  const double shortcut_height = lines.empty() ? 0 : 12.0 * lines.size() + 10;
  const double shortcut_y = height - layout.margin - shortcut_height;
  if (!lines.empty()) {
    double widest = 0;
    for (const std::string& line : lines) widest = std::max(widest, measure(line));
    const double notch_width = std::min(layout.available, widest + 20);
    const double notch_x = (layout.width - notch_width) / 2;
    const tk::Obj hud = tk::Obj::from_string("hud");
    card(notch_x, shortcut_y, notch_x + notch_width, height - layout.margin, 6, hud);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      // A line that fitted `hint_width` is at least 20 narrower than the notch and passes uncut;
      // only an overlong footer is shortened here.
      text(layout.width / 2.0, shortcut_y + 5 + 12.0 * i,
           ellipsize(lines[i], notch_width - 16, measure), "small", SECONDARY, "n", hud);
    }
  }
  return shortcut_y;
}

// A notice takes precedence over both the navigation message and connection trouble. With no title
// and no details nothing is drawn.
void OverlayHUD::draw_notice(const HudValues& /*values*/, const Key& key, const Layout& layout,
                             double shortcut_y) {
  std::string title = key.destination;
  std::string details = !key.destination.empty() && key.notice.empty() ? key.message : key.notice;
  // While disconnected, the connection text replaces the navigation message, but a destination
  // keeps its place as the title.
  if (!key.connected && !key.connection_text.empty() && key.notice.empty()) {
    if (title.empty()) {
      title = layout.status_label == "CONNECTING" ? "Reconnecting" : "Connection unavailable";
    }
    details = key.connection_text;
  }
  if (title.empty() && details.empty()) return;
  const double content_width = layout.available - 22;
  // Details without a title move up into the title line, cut to one line, and no detail lines
  // follow.
  const std::string title_line =
      ellipsize(title.empty() ? details : title, content_width, fonts_.measurer("strong"));
  std::vector<std::string> detail_lines;
  if (!title.empty() && !details.empty()) {
    detail_lines = wrapped_lines(details, content_width, fonts_.measurer("body"), 2);
  }
  // Two detail lines make a card 60 high, placed 6 pixels above the notch.
  double card_height = 15.0 * detail_lines.size() + 30;
  double card_y = shortcut_y - card_height - 6;
  // On a low window two lines would cover too much, so the full details are fitted anew into one
  // line; 45 is the height formula's result for one line.
  if (layout.height < 260 && detail_lines.size() == 2) {
    detail_lines = {ellipsize(details, content_width, fonts_.measurer("body"))};
    card_height = 45;
    card_y = shortcut_y - 45 - 6;
  }
  const double margin = layout.margin;
  const tk::Obj hud = tk::Obj::from_string("hud");
  card(margin, card_y, layout.width - margin, card_y + card_height, 8, hud);
  text(margin + 11, card_y + 7, title_line, "strong", key.destination.empty() ? FOREGROUND : ACCENT,
       "nw", hud);
  for (std::size_t i = 0; i < detail_lines.size(); ++i) {
    text(margin + 11, card_y + 25 + 15.0 * i, detail_lines[i], "body", FOREGROUND, "nw", hud);
  }
}

}  // namespace wendral::overlay
