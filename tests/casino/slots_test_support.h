// A fake owner of the slot machine views: the casino app's state as plain fields, its variables
// as real Tk variables, and a record of the spins, redraws, errors and sounds the views ask for.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "casino/casino_client.h"
#include "casino/slots_owner.h"
#include "core/numbers.h"
#include "support/fake_host.h"
#include "tk/string_var.h"

namespace wendral::casino::testing {

// Records each accepted effect as its clip (the provider is run at once, as the worker would) and
// each bind.
class RecordingEffects final : public host::CasinoSound {
 public:
  // The provider is called on the spot and its clip stored, so a test can compare clips right
  // after a tick. Returning true reports the effect as accepted.
  bool play(host::ClipProvider provider) override {
    clips.push_back(provider());
    return true;
  }
  void configure(const core::Json&, bool) override {}
  double gain() const override { return 1.0; }
  void bind(const tk::Toplevel& root) override { bound.push_back(root.path()); }
  std::vector<host::CasinoClip> clips;
  std::vector<std::string> bound;  // the windows the player was bound to, in order
};

// A host whose casino player is the recording one.
class SlotsHost final : public wendral::testing::FakeHostBase {
 public:
  using FakeHostBase::FakeHostBase;
  host::CasinoSound* casino_sound() override { return &sound; }
  RecordingEffects sound;
};

class FakeSlotsOwner : public SlotsOwner {
 public:
  // The starting values agree with each other: a line bet of 10 on the default 5 lines gives the
  // total of 50. The setters below change only their own value, so total_bet keeps its text unless
  // something writes its variable.
  explicit FakeSlotsOwner(tk::Interp& interp)
      : host(interp), bet_text(interp, "10"), total_bet(interp, "50") {}

  int width() const override { return page_width; }
  int height() const override { return page_height; }
  bool visible() const override { return shown; }
  const std::string& page() const override { return page_name; }
  const std::string& slot_machine() const override { return machine; }
  bool available() override { return can_act; }
  bool busy() const override { return is_busy; }
  bool reading() const override { return is_reading; }
  const core::Json& saved() const override { return saved_actions; }
  host::Host& app() override { return host; }
  core::Json& account() override { return account_record; }
  // Gives the name of the Tk variable, which a widget can be tied to; slot_bet() gives the text it
  // holds.
  std::string slot_bet_variable() const override { return bet_text.name(); }
  std::string bet_variable() const override { return total_bet.name(); }
  std::string slot_bet() const override { return bet_text.get(); }
  void set_slot_bet(std::string_view text) override { bet_text.set(text); }
  int slot_lines() const override { return lines; }
  void set_slot_lines(int count) override { lines = count; }
  std::string bet() const override { return total_bet.get(); }
  std::int64_t whole(std::string_view text) const override {
    std::string trimmed(text);
    trimmed.erase(0, trimmed.find_first_not_of(" \t"));
    // On blank text the erase above has already removed everything; the search then returns npos,
    // and npos + 1 wraps to 0, so this erase does nothing.
    trimmed.erase(trimmed.find_last_not_of(" \t") + 1);
    const bool digits = !trimmed.empty() && trimmed.find_first_not_of("0123456789") == std::string::npos;
    // Length is checked before parsing: ten characters hold the largest accepted value,
    // 1,000,000,000, so longer text is refused unparsed, leading zeros included.
    const auto value = digits && trimmed.size() <= 10 ? core::parse_whole_number(trimmed) : std::nullopt;
    if (!value || *value < 1 || *value > 1'000'000'000) {
      throw CasinoError("Enter a positive whole coin amount.");
    }
    return *value;
  }
  void set_error(std::string_view message) override { errors.emplace_back(message); }
  void redraw() override { ++redraws; }
  bool spin_slots() override {
    // The request is counted even when it is refused. On acceptance on_spin runs while is_busy is
    // still false; is_busy then stays true until the test clears it, which stands for the end of
    // the request.
    ++spin_requests;
    if (!accept_spins) return false;
    if (on_spin) on_spin();
    is_busy = true;
    return true;
  }
  bool open_page(std::string_view page) override {
    pages.emplace_back(page);
    return true;
  }

  SlotsHost host;
  tk::StringVar bet_text;
  tk::StringVar total_bet;
  int lines = 5;
  int page_width = 380;
  int page_height = 700;
  bool shown = true;
  std::string page_name = "slots";
  std::string machine = "loot";
  bool can_act = true;
  bool is_busy = false;
  bool is_reading = false;
  bool accept_spins = true;
  std::function<void()> on_spin;  // the real owner calls begin() here
  core::Json saved_actions = core::Json::array();
  core::Json account_record = {{"balance", 1000}, {"test_mode", false}};
  std::vector<std::string> errors;
  std::vector<std::string> pages;
  int redraws = 0;
  int spin_requests = 0;
  // Shortcut to the player inside host. It must come after host, since members are built in the
  // order they are declared.
  RecordingEffects& sound = host.sound;
};

// Five-reel rules of the current paytable with three paylines.
inline core::Json five_reel_rules(std::string machine = "loot") {
  // The machine name is pasted between two raw strings without escaping, so it must hold no quote
  // or backslash. Each payline gives one row index per reel, 0 being the top: "v" runs 0, 1, 2, 1,
  // 0.
  return core::Json::parse(R"({"machine_id": ")" + machine + R"(", "version": 3, "min_bet": 10,
    "max_bet": 5000, "bet_step": 10, "reel_count": 5, "rows": 3, "paylines": [
      {"line_id": "middle", "rows": [1, 1, 1, 1, 1]},
      {"line_id": "top", "rows": [0, 0, 0, 0, 0]},
      {"line_id": "bottom", "rows": [2, 2, 2, 2, 2]},
      {"line_id": "v", "rows": [0, 1, 2, 1, 0]},
      {"line_id": "caret", "rows": [2, 1, 0, 1, 2]}]})");
}

inline core::Json receipt(std::int64_t payout, std::int64_t profit,
                          core::Json wins = core::Json::array()) {
  // reels repeats the middle row of grid. payout and profit are taken as given, so receipt(250,
  // 200) stands for a stake of 50.
  return {{"spin_id", std::string(32, 'a')},
          {"reels", {"gold", "gold", "gold", "ammo", "fuel"}},
          {"grid",
           {{"ammo", "battery", "medkit", "fuel", "gold"},
            {"gold", "gold", "gold", "ammo", "fuel"},
            {"phone", "scatter", "keycard", "vault", "battery"}}},
          {"wins", std::move(wins)},
          {"payout", payout},
          {"profit", profit},
          {"paytable_version", 3}};
}

}  // namespace wendral::casino::testing
