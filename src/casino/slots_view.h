// The five-reel slot machine view (Loot, Bunker and their high-roller ids): spin flow and reel
// timing, autospin, the controls and jackpot banner, the cabinet drawing and the Loot symbols.
// It never computes an outcome: reels, wins and amounts come from the server's settled receipt.
// Tk thread only.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "casino/slots_owner.h"
#include "core/clock.h"
#include "core/json_text.h"
#include "host/casino_sound.h"
#include "tk/widgets.h"

namespace wendral::casino {

// The canonical symbols of five-reel receipts and their colours, index-aligned.
inline constexpr std::array<std::string_view, 9> SYMBOLS = {
    "ammo", "battery", "medkit", "fuel", "gold", "phone", "scatter", "keycard", "vault"};
inline constexpr std::array<std::string_view, 9> COLORS = {
    "#efbd65", "#64ddca", "#ff8595", "#8dc6ff", "#ffcf4f", "#bba0ff", "#ffda72", "#64ddca",
    "#bba0ff"};

// Queues the casino melody of `cue` on the effects player (rendered on its worker); false when
// nothing was queued (no player, silent, queue full).
bool sound(host::CasinoSound* effects, std::string_view cue);

// Readers of server objects that never throw: a damaged or partial receipt shows as "—" instead
// of stopping the view's updates.
namespace slot_values {
const core::Json* member(const core::Json& object, std::string_view key);
std::optional<std::int64_t> integer(const core::Json& object, std::string_view key);
std::int64_t integer_or(const core::Json& object, std::string_view key, std::int64_t fallback);
// Present and not null, false, 0, "" or an empty container.
bool truthy(const core::Json& object, std::string_view key);
// A list member, or an empty list.
const core::Json& list(const core::Json& object, std::string_view key);
std::string text_of(const core::Json* value);  // "—" for what is not text or a number
}  // namespace slot_values

class SlotsView {
 public:
  explicit SlotsView(SlotsOwner& owner, const core::Clock& clock = core::system_clock());
  virtual ~SlotsView() = default;
  SlotsView(const SlotsView&) = delete;
  SlotsView& operator=(const SlotsView&) = delete;

  bool compact() const;
  bool bunker() const;

  void reset();
  virtual void detach();
  void load(const core::Json& machine);
  virtual void begin();
  void receive(const core::Json& receipt);
  void receive_reply(const core::Json& reply);
  void apply_result();
  void stop_auto();
  bool toggle_auto();
  virtual void cue(std::string_view name);
  virtual void tick();
  virtual void update_controls();
  virtual void build(const tk::Widget& parent);
  void layout_spin_buttons(const tk::Widget& row);
  void set_jackpot_label(std::string_view title, std::optional<std::string> amount = std::nullopt);
  void fit_jackpot_label();
  virtual void draw();
  virtual core::Json request_body();
  static bool jackpot_win(const core::Json& receipt);
  static void icon(const tk::Canvas& canvas, std::string_view symbol, double x, double y,
                   double size, const std::vector<std::string>& tags = {}, bool dim = false);

  // Measures text in a font for the banner fit; tests replace it.
  using TextMeasure = std::function<int(const std::string& font, const std::string& text)>;
  void set_text_measure(TextMeasure measure) { measure_ = std::move(measure); }

  // ---- State (read by the owner, the drawing and the tests) ----
  SlotsOwner& owner;
  core::Json rules = core::Json::object();
  std::optional<core::Json> result;
  core::Json jackpot = core::Json::object();
  std::optional<core::Json> bonus;
  double completed = 0.0;
  bool active = false;
  std::optional<double> reveal;
  double started = 0.0;
  std::optional<core::Json> pending;
  std::optional<core::Json> pending_reply;
  std::size_t stops = 0;
  bool auto_on = false;
  std::optional<std::int64_t> auto_bet;
  std::optional<std::int64_t> auto_lines;
  bool auto_free_only = false;
  std::optional<double> auto_due;

  // ---- Widgets and drawing caches (none until build, again after detach) ----
  std::optional<tk::Canvas> board;
  std::optional<tk::Widget> status;
  std::optional<tk::Widget> spin_button;
  std::optional<tk::Widget> auto_button;
  std::optional<tk::Widget> bet_entry;
  std::optional<tk::Widget> jackpot_label;
  std::vector<tk::Widget> preset_buttons;
  std::optional<tk::Widget> payout_button;
  using DrawKey = std::tuple<int, int, int, std::string, bool, std::size_t, long, int, bool, long>;
  std::optional<DrawKey> draw_key;
  std::optional<std::tuple<int, int, int>> layout_key;
  std::optional<std::string> jackpot_font;
  std::optional<std::pair<int, std::string>> jackpot_text_key;
  std::string jackpot_title;
  std::optional<std::string> jackpot_amount;

 protected:
  const core::Clock& clock_;
  double now() const { return clock_.monotonic_seconds(); }
  // Stores `bonus` from a reply and writes its stake into the owner's bet and lines.
  void take_bonus(const core::Json& source);
  // Whether a spin of any machine is saved and not yet resolved.
  bool waiting() const;
  static std::string child(const tk::Widget& parent, std::string_view name);
  // Expires with the view: widget callbacks check it before they reach the view.
  std::weak_ptr<bool> alive_token() const { return alive_; }

 private:
  void complete(double at);
  std::string status_message(double at, bool waiting_spin) const;
  TextMeasure measure_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace wendral::casino
