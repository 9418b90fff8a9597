/*
 * Draws the card that tells the user why the app cannot be used yet, with a pictogram, a text,
 * shortcut tips and, where a purchase would help, a button. draw reduces its input to a Key and
 * repaints only if that differs from the last one or the items are gone. paint then lays the card
 * out: the tips fix the space at the bottom, the card is centred above them, and a cursor runs
 * down through pictogram, title and body. Clicks on the button reach on_buy_ through a tag binding
 * made once in the constructor.
 */
#include "overlay/phone_gate.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>
#include <vector>

#include "core/numbers.h"
#include "overlay/overlay_hud.h"
#include "phone/phone_battery.h"

namespace wendral::overlay {

namespace {

constexpr std::string_view TAG = "phone_gate";

struct StateText {
  std::string_view state;
  GateText text;
};

// paint looks for the words "the selected server" in this text to put the server's name there, so
// that wording has to stay.
constexpr std::string_view WAITING_BODY =
    "Log into SCUM on the selected server using your token-linked Steam account.";

// is_gate_state and gate_text both read this table, so a new state needs a row here. The size must
// equal the number of rows: a spare slot would be an entry with an empty state, and
// is_gate_state("") would become true.
constexpr std::array<StateText, 9> STATES = {{
    {"identifying",
     {"Checking your account", "Looking up the Steam account linked to your saved token."}},
    {"identity_error", {"Account lookup failed", "Could not find your linked player account."}},
    {"phone_off",
     {"Turn your phone on", "Switch on your phone in your inventory to use the wendral app."}},
    {"no_phone", {"Phone required", "You need a phone in your inventory to use the wendral app."}},
    {"no_battery",
     {"Battery required", "Install a battery in your phone to use the wendral app."}},
    {"dead_battery", {"Battery empty", "Your phone battery is dead. Recharge or replace it."}},
    {"phone_unknown",
     {"Check your phone", "Phone power data is unavailable. Check your phone and battery."}},
    {"waiting", {"Waiting for your player", WAITING_BODY}},
    {"missing", {"Waiting for your player", WAITING_BODY}},
}};

std::optional<std::string> server_label(const std::optional<std::string>& server) {
  if (server == "server1") return "Server 1";
  if (server == "server2") return "Server 2";
  // Without a label the card keeps its general wording.
  return std::nullopt;
}

std::string shortcut(const core::Json& shown, const char* action) {
  // A missing action or a value that is not a string gives an empty text.
  const auto it = shown.find(action);
  return it != shown.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

bool is_gate_state(std::string_view state) {
  return std::any_of(STATES.begin(), STATES.end(),
                     [state](const StateText& entry) { return entry.state == state; });
}

GateText gate_text(std::string_view state) {
  for (const StateText& entry : STATES) {
    if (entry.state == state) return entry.text;
  }
  // The fallback calls itself once and ends because "phone_off" has a row in STATES. Without that
  // row it would recurse without end.
  return gate_text("phone_off");
}

// Everything the card shows, normalised, and the text size it was fitted at.
struct PhoneGate::Key {
  // Whatever paint takes from the input has to be covered by a field here, or a change to it would
  // leave the old card standing.
  int width = 1;
  int height = 1;
  std::string state;
  std::string detail;
  std::string notice;
  std::string fold;
  bool tips = true;
  std::vector<std::pair<std::string, std::string>> bindings;
  std::optional<std::string> server;
  std::string offer;
  // Part of the comparison so that a new text size alone also causes a repaint.
  int percent = 100;
  bool operator==(const Key&) const = default;
};

PhoneGate::PhoneGate(tk::Interp& interp, tk::Canvas canvas, std::function<void()> on_buy,
                     DisplayHotkeys display_hotkeys, TextScale scale)
    : interp_(interp),
      canvas_(std::move(canvas)),
      on_buy_(std::move(on_buy)),
      display_hotkeys_(std::move(display_hotkeys)),
      fonts_(interp, "gate_font",
             {{"title", {.family = "Segoe UI", .size = -19, .bold = true}},
              {"compact_title", {.family = "Segoe UI", .size = -14, .bold = true}},
              {"body", {.family = "Segoe UI", .size = -14}},
              {"compact_body", {.family = "Segoe UI", .size = -11}},
              {"small", {.family = "Segoe UI", .size = -12}},
              {"compact_small", {.family = "Segoe UI", .size = -10}}},
             std::move(scale)) {
  // The binding belongs to the tag, not to an item, so it keeps working when a repaint replaces
  // the button.
  canvas_.bind_item("phone_gate_buy", "<Button-1>", [this] {
    if (on_buy_) {
      // The copy keeps the function alive while it runs, even if the callback replaces or destroys
      // the gate's own one.
      const std::function<void()> action = on_buy_;
      action();
    }
    return tk::Flow::stop;
  });
  canvas_.bind_item("phone_gate_buy", "<Enter>", [this] { canvas_.configure({"-cursor", "hand2"}); });
  canvas_.bind_item("phone_gate_buy", "<Leave>", [this] { canvas_.configure({"-cursor", ""}); });
}

// Defined here because destroying key_ needs the complete Key, which only this file has.
PhoneGate::~PhoneGate() = default;

// With no stored key the next draw repaints, even for the same values.
void PhoneGate::invalidate() { key_.reset(); }

void PhoneGate::text(double x, double y, std::string_view content, std::string_view style,
                     std::string_view colour) const {
  canvas_.create_item(tk::ItemKind::text, {x, y},
                      {"-text", content, "-font", fonts_.font(style), "-fill", colour, "-anchor",
                       "n", "-justify", "center", "-tags", TAG});
}

void PhoneGate::draw(const GateValues& values) {
  Key key;
  key.width = std::max(1, static_cast<int>(values.width));
  key.height = std::max(1, static_cast<int>(values.height));
  // An unknown state is shown as "phone_off", as in gate_text.
  key.state = is_gate_state(values.state) ? values.state : "phone_off";
  const std::string connection = compact_text(values.connection_text);
  key.notice = compact_text(values.notice.value_or(""));
  key.fold = compact_text(values.fold_hotkey);
  if (key.fold.empty()) key.fold = "F8";
  key.tips = values.show_key_tips;
  const bool waiting = key.state == "waiting" || key.state == "missing";
  // The connection text counts only in the states that show it, so a change to it does not repaint
  // the others.
  if (waiting || key.state == "identity_error") key.detail = connection;
  key.server = server_label(values.server);
  const bool buyable =
      key.state == "no_phone" || key.state == "no_battery" || key.state == "dead_battery";
  // The offer stays empty without a callback or in a state where buying does not help. paint can
  // therefore take a filled offer as the sign to draw the button.
  if (on_buy_ && buyable) key.offer = compact_text(values.offer.value_or(""));
  if (values.hotkeys.is_object()) {
    for (const auto& [action, value] : values.hotkeys.items()) {
      key.bindings.emplace_back(action, value.is_string() ? value.get<std::string>() : value.dump());
    }
    // Sorted so that the same bindings in another order do not count as a change.
    std::sort(key.bindings.begin(), key.bindings.end());
  }
  key.percent = fonts_.percent();
  // The key alone is not enough, as the items may have been deleted from the canvas since. When
  // both hold, raising the card puts it back above items drawn later.
  if (key_ && *key_ == key && !canvas_.find_withtag(TAG).empty()) {
    canvas_.raise(TAG);
    return;
  }
  key_ = std::make_unique<Key>(key);
  // The old card goes once the new one is drawn (nothing is shown in between).
  canvas_.retire(TAG);
  ++repaints_;
  paint(values, key);
  canvas_.delete_retired(TAG);
}

void PhoneGate::paint(const GateValues& values, const Key& key) {
  const int width = key.width;
  const int height = key.height;
  if (width < 32 || height < 32) return;
  const bool waiting = key.state == "waiting" || key.state == "missing";

  // Measure.
  const double card_width = std::min(430, width - 16);
  // On a 32 px canvas the card is 16 px wide and the difference would be -8, so the wrap width is
  // held at 1 or more.
  const double content_width = std::max(1.0, card_width - 24);
  const double centre = width / 2.0;
  const bool compact = height < 340 || card_width < 320;
  const std::string title_font = compact ? "compact_title" : "title";
  std::string body_font = compact ? "compact_body" : "body";
  const std::string small_font = compact ? "compact_small" : "small";
  const bool tiny_waiting = waiting && height < 260;
  // The waiting card can carry a server text and a connection detail, so on a low screen it gives
  // up body size to keep more lines.
  if (tiny_waiting) body_font = small_font;
  const double tip_width = width - 18;
  const Measure small = fonts_.measurer(small_font);

  // Shortcut tips.
  const core::Json shown = display_hotkeys_(values.hotkeys, key.fold);
  const std::string settings_key = shortcut(shown, "settings");
  // The candidates run from longest to shortest and the first that fits wins. If none does, the
  // bare settings key remains.
  std::string shortcuts = settings_key;
  for (const std::string& candidate :
       {settings_key + " Settings \u00b7 " + shortcut(shown, "fold") + " Fold \u00b7 " +
            shortcut(shown, "topmost") + " Pin",
        settings_key + " Settings \u00b7 " + shortcut(shown, "fold") + " Fold",
        settings_key + " Settings"}) {
    if (small(candidate) <= tip_width) {
      shortcuts = candidate;
      break;
    }
  }
  const std::string quit_hint = shortcut(shown, "quit") + " Quit";
  std::vector<std::string> tips;
  if (key.tips) {
    const std::string combined = shortcuts + " \u00b7 " + quit_hint;
    if (small(combined) <= tip_width) {
      tips = {combined};
    } else {
      // The quit hint gets a line of its own when both do not fit on one, which makes the tips
      // taller and moves tips_top up.
      tips = {shortcuts, quit_hint};
    }
  }
  const double tip_line = fonts_.linespace(small_font) + 1;
  const double tips_top = height - 8 - tip_line * tips.size();

  // Card.
  const double card_height =
      std::min(waiting ? 230.0 : (compact ? 148.0 : 238.0), tips_top - 16);
  // The card is centred above the tips. At a height of 600 with two tip lines of 16 px, tips_top
  // is 560, so a card of 238 starts at (560 - 8 - 238) / 2 = 157. On a low screen the height
  // shrinks to tips_top - 16, which leaves 8 px above and below.
  const double card_top = std::max(8.0, (tips_top - 8 - card_height) / 2);
  const double card_left = centre - card_width / 2;
  {
    const double x1 = card_left;
    const double y1 = card_top;
    const double x2 = card_left + card_width;
    const double y2 = card_top + card_height;
    const double r = 10;
    // Tk's smoothing turns each corner point into a curve, while the points 10 px to either side
    // of it keep the edges straight.
    canvas_.create_item(tk::ItemKind::polygon,
                        {x1 + r, y1, x2 - r, y1, x2, y1, x2, y1 + r, x2, y2 - r, x2, y2, x2 - r,
                         y2, x1 + r, y2, x1, y2, x1, y2 - r, x1, y1 + r, x1, y1},
                        {"-smooth", 1, "-splinesteps", 12, "-fill", BACKGROUND, "-outline",
                         BORDER, "-width", 1, "-tags", TAG});
  }

  // Pictogram.
  double cursor = card_top + (compact ? 8 : 20);
  const double picture = tiny_waiting ? 14 : (compact ? 22 : 38);
  phone(centre, cursor, picture, key.state);
  cursor += picture + (compact ? 5 : 12);

  // Title.
  const GateText state_text = gate_text(key.state);
  std::string body(state_text.body);
  std::string detail = key.detail;
  // Each search goes on behind the inserted name, so replaced text is not looked at again. "on the
  // selected server using" becomes "on Server 1 using".
  if (waiting && key.server) {
    constexpr std::string_view SELECTED = "the selected server";
    for (auto at = body.find(SELECTED); at != std::string::npos;
         at = body.find(SELECTED, at + key.server->size())) {
      body.replace(at, SELECTED.size(), *key.server);
    }
  }
  // The actual error takes the place of the general sentence. Clearing the detail keeps it from
  // being added below a second time.
  if (key.state == "identity_error" && !detail.empty()) {
    body = detail;
    detail.clear();
  }
  text(centre, cursor, ellipsize(state_text.title, content_width, fonts_.measurer(title_font)),
       title_font, FOREGROUND);
  cursor += fonts_.linespace(title_font) + (compact ? 6 : 10);

  // Footer.
  std::string footer_text(RESUME_TEXT);
  if (key.state == "identifying" || key.state == "identity_error") {
    footer_text = "Account lookup retries automatically.";
  } else if (waiting) {
    footer_text = WAITING_TEXT;
  }
  std::vector<std::string> footer;
  // The button takes the footer's place, so with an offer neither the notice nor the standard text
  // is drawn.
  if (key.offer.empty()) {
    footer = wrapped_lines(key.notice.empty() ? footer_text : key.notice, content_width, small, 2);
  }
  const double footer_line = fonts_.linespace(small_font);
  // The 39 px are the button's 28 and a margin of 11 below it. A text footer grows upwards from 9
  // px above the card's edge, so its last line stays put.
  const double footer_top = !key.offer.empty()
                                ? card_top + card_height - 39
                                : card_top + card_height - (9 + footer.size() * footer_line);

  // Body.
  const double body_line = fonts_.linespace(body_font);
  // Three lines are the limit unless the text shares a tight space with a long detail or the
  // button; then the room decides. With footer_top 356, the cursor at 262 and lines of 19 px, (356
  // - 4 - 262) / 19 = 4.7 gives 4 lines. One line is kept even if there is no room.
  int budget = 3;
  if (waiting || !key.offer.empty()) {
    budget = std::max(1, static_cast<int>(std::floor((footer_top - 4 - cursor) / body_line)));
  }
  const Measure body_measure = fonts_.measurer(body_font);
  // While waiting, the body gives up one line so that the detail has a place: of 4 lines it may
  // use 3. With a budget of 1 the body takes it and the detail is left out.
  std::vector<std::string> lines = wrapped_lines(
      body, content_width, body_measure,
      waiting && !detail.empty() ? std::max(1, budget - 1) : budget);
  // Only the waiting states get here with a detail. It may use every line the body left free, so a
  // body of 2 lines out of 4 leaves it 2.
  if (!detail.empty()) {
    const int rest = budget - static_cast<int>(lines.size());
    if (rest > 0) {
      for (std::string& line : wrapped_lines(detail, content_width, body_measure, rest)) {
        lines.push_back(std::move(line));
      }
    }
  }
  for (std::size_t i = 0; i < lines.size(); ++i) {
    text(centre, cursor + i * body_line, lines[i], body_font, FOREGROUND);
  }
  for (std::size_t i = 0; i < footer.size(); ++i) {
    text(centre, footer_top + i * footer_line, footer[i], small_font,
         key.notice.empty() ? SECONDARY : ACCENT);
  }
  if (!key.offer.empty()) {
    // Both items need both tags. "phone_gate" has them retired and raised with the card, and
    // "phone_gate_buy" makes them clickable; the label lies on top of the rectangle and would
    // otherwise take the click without a binding.
    const tk::Obj tags = tk::make_list({"phone_gate", "phone_gate_buy"});
    canvas_.create_item(tk::ItemKind::rectangle,
                        {card_left + 12, footer_top, card_left + card_width - 12, footer_top + 28},
                        {"-fill", ACCENT, "-outline", "", "-tags", tags});
    canvas_.create_item(tk::ItemKind::text, {centre, footer_top + 14},
                        {"-text", ellipsize(key.offer, content_width - 12, small), "-font",
                         fonts_.font(small_font), "-fill", BACKGROUND, "-tags", tags});
  }
  for (std::size_t i = 0; i < tips.size(); ++i) {
    text(centre, tips_top + i * tip_line, ellipsize(tips[i], width - 18, small), small_font,
         SECONDARY);
  }
  canvas_.raise(TAG);
}

// Draws the pictogram for the state, centred on c with its top at t; the measures scale with the
// height h, apart from a few fixed widths and gaps.
void PhoneGate::phone(double c, double t, double h, std::string_view state) const {
  if (state == "no_battery" || state == "dead_battery") {
    phone::BatteryGlyph glyph;
    if (state == "dead_battery") glyph.percent = 0;
    glyph.state = std::string(state);
    // The battery is drawn by another module, so it has to be given the card's tag, or a repaint
    // would leave it behind.
    glyph.tags = {"phone_gate", std::string(state) + "_icon"};
    glyph.background = std::string(BACKGROUND);
    // The battery is wider than high and sits inside the same height: for 38 it is 68.4 x 26.6,
    // starting 5.7 below the top.
    phone::draw_battery(canvas_, c - 0.9 * h, t + 0.15 * h, 1.8 * h, 0.7 * h, glyph);
    return;
  }
  const double half = 0.29 * h;
  canvas_.create_item(tk::ItemKind::rectangle, {c - half, t, c + half, t + h},
                      {"-outline", ACCENT, "-width", 2, "-tags", TAG});
  canvas_.create_item(tk::ItemKind::line, {c - half + 3, t + h - 5, c + half - 3, t + h - 5},
                      {"-fill", ACCENT, "-width", 1, "-tags", TAG});
  if (state == "phone_off") {
    // A power sign: Tk counts angles anticlockwise from the right, so 270 degrees from 135 leave
    // the gap at the top, between 45 and 135. The upright stroke goes through that gap to the
    // centre.
    const double r = 0.16 * h;
    const double m = t + 0.45 * h;
    canvas_.create_item(tk::ItemKind::arc, {c - r, m - r, c + r, m + r},
                        {"-start", 135, "-extent", 270, "-style", "arc", "-outline", ACCENT,
                         "-width", 1.4, "-tags", tk::make_list({"phone_gate", "phone_off_icon"})});
    canvas_.create_item(tk::ItemKind::line, {c, m - 1.3 * r, c, m},
                        {"-fill", ACCENT, "-width", 1.4, "-tags", TAG});
  } else if (state == "no_phone") {
    // A plus sign just outside the outline's right edge, for a phone that has yet to be got.
    const double x = c + half + 3;
    const double y = t + 0.4 * h;
    canvas_.create_item(tk::ItemKind::line, {x - 3, y, x + 3, y},
                        {"-fill", ACCENT, "-width", 1.5,
                         "-tags", tk::make_list({"phone_gate", "no_phone_icon"})});
    canvas_.create_item(tk::ItemKind::line, {x, y - 3, x, y + 3},
                        {"-fill", ACCENT, "-width", 1.5, "-tags", TAG});
  } else {
    // At least 8 px, so that the sign stays readable: a height of 38 gives 15, while 14 would give
    // 6 and is raised to 8.
    const int size = std::max(8, static_cast<int>(core::round_half_even(0.4 * h)));
    canvas_.create_item(
        tk::ItemKind::text, {c, t + 0.43 * h},
        {"-text", state == "phone_unknown" ? "?" : "\u00b7 \u00b7 \u00b7", "-anchor", "center",
         "-font", tk::font_value(interp_, {.family = "Segoe UI", .size = -size}), "-fill",
         SECONDARY, "-tags", TAG});
  }
}

}  // namespace wendral::overlay
