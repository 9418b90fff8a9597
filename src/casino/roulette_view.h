// The European single-zero roulette table of the online casino: the shown table's state and
// rules, the bet draft and its placement, the page's widgets, the round display with the wheel,
// and the folded phone's switching between wheel and betting layout. The server runs the rounds
// and settles every bet; the view only drafts, sends through its owner and draws. Tk thread only.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/clock.h"
#include "core/json_text.h"
#include "tk/string_var.h"
#include "tk/widgets.h"

namespace wendral::casino {

// The 18 red numbers.
inline constexpr std::array<int, 18> RED = {1,  3,  5,  7,  9,  12, 14, 16, 18,
                                            19, 21, 23, 25, 27, 30, 32, 34, 36};
// The numbers round the wheel, starting at zero.
inline constexpr std::array<int, 37> WHEEL = {0,  32, 15, 19, 4,  21, 2,  25, 17, 34, 6,  27, 13,
                                              36, 11, 30, 8,  23, 10, 5,  24, 16, 33, 1,  20, 14,
                                              31, 9,  22, 18, 29, 7,  28, 12, 35, 3,  26};
bool is_red(int number);

// The casino's cue player as the roulette and the casino app use it: `play` queues a cue
// ("roll" for the turning wheel, "win", "loss") and answers false when the player is silenced
// or its queue is full (the cue is dropped); `configure` hands it the volume and mute state.
class RouletteSound {
 public:
  virtual ~RouletteSound() = default;
  virtual bool play(std::string_view cue) = 0;
  virtual void configure(int volume, bool muted) = 0;
};

// Plays the rolling wheel.
bool rolling_sound(RouletteSound& sound);

// What the view reads of and asks of the casino app that holds it.
class RouletteOwner {
 public:
  virtual ~RouletteOwner() = default;
  virtual tk::Interp& interp() = 0;
  virtual const core::Clock& clock() const = 0;
  virtual bool busy() const = 0;
  virtual bool visible() const = 0;
  virtual const std::string& page() const = 0;
  virtual int width() const = 0;
  // The phone's text size in percent: the phone scales the page's fonts by it after drawing.
  virtual int text_percent() const = 0;
  virtual const std::string& error() const = 0;
  virtual void set_error(std::string text) = 0;
  virtual void set_next_poll(double monotonic) = 0;
  // Seated at a live blackjack table.
  virtual bool seated() const = 0;
  virtual const core::Json& account() const = 0;
  virtual bool open_page(std::string_view page) = 0;
  // Journals the request and starts it; false when refused.
  virtual bool send(std::string_view route, const core::Json& body) = 0;
  // The whole coin amount of an entry; throws CasinoError.
  virtual std::int64_t whole(const tk::StringVar& variable) = 0;
  // The casino's speaker button, packed into `parent`.
  virtual tk::Widget audio_controls(const tk::Widget& parent) = 0;
  // The casino sound is on (not muted, volume above zero).
  virtual bool audible() const = 0;
  virtual RouletteSound* sound() = 0;
  // Takes the page down and mounts it again at the same canvas and size; nothing without one.
  virtual void remount() = 0;
};

using RouletteKey = std::tuple<std::string, core::Json, core::Json>;

class RouletteView {
 public:
  explicit RouletteView(RouletteOwner& owner);
  RouletteView(const RouletteView&) = delete;
  RouletteView& operator=(const RouletteView&) = delete;

  // Back to a fresh table view (a new account); the tab stays.
  void reset();

  // ---- Table choice and page ----
  void next_table();
  core::Json rules() const;
  std::string_view felt() const;
  std::string route() const;
  bool open();
  bool leave();

  // ---- Drafting ----
  void select(int number);
  void add(std::optional<std::string> kind = std::nullopt,
           std::optional<std::vector<int>> numbers = std::nullopt);
  void clear();
  void place();

  // ---- Page ----
  void build(const tk::Widget& parent, int width, int height);
  void update();
  bool sync_folded_tab(int width);
  void remount();
  void switch_tab();

  // The chip entry's text.
  tk::StringVar& amount() { return *amount_; }

  // Data the owner's poll writes (and tests read).
  std::string tab = "wheel";
  core::Json state = core::Json::object();
  std::vector<core::Json> draft;
  std::set<int> selected;
  core::Json round;  // null: none
  std::optional<std::pair<core::Json, std::string>> cue;
  std::string table_id = "roulette-1";
  std::vector<core::Json> tables;
  std::optional<RouletteKey> folded_phase;
  std::optional<std::tuple<core::Json, core::Json, core::Json>> clock_key;
  double arrived = 0.0;

  // The built widgets (none before the first build).
  struct Widgets {
    tk::Widget status, error, table_choice, people, summary, submit;
    std::optional<tk::Canvas> wheel;
    std::map<int, tk::Widget> number_buttons;
    std::vector<tk::Widget> bet_controls;
    // What the controls show now, so that an unchanged tick configures nothing.
    std::optional<bool> enabled;
    std::optional<std::set<int>> marked;
    std::optional<bool> submit_places;
  };
  const std::optional<Widgets>& widgets() const { return widgets_; }

 private:
  void refresh() { update(); }
  void draw_wheel(const tk::Canvas& wheel, std::string_view phase, const core::Json& result);
  bool seated_here() const;
  std::int64_t max_total() const;
  std::int64_t min_total() const;

  // The wheel's text sizes (none: left out) for a canvas size, text size and centre text.
  struct WheelFonts {
    double width = 0, height = 0;
    int percent = 0;
    std::string centre;
    int centre_largest = 0;
    std::optional<int> label, centre_size;
  };
  const WheelFonts& wheel_fonts(const tk::Canvas& wheel, double width, double height,
                                const std::string& centre, int centre_largest);

  RouletteOwner* owner_;
  std::unique_ptr<tk::StringVar> amount_;
  std::optional<WheelFonts> wheel_fonts_;
  std::optional<Widgets> widgets_;
  int page_count_ = 0;  // unique widget paths per build
};

// A table id or route piece as a title: "roulette-1" -> "Roulette 1".
std::string table_title(std::string_view table_id);
// Whether the selection (ascending) lies together on the layout: a straight, split, street or
// corner.
bool adjacent(const std::vector<int>& numbers);

}  // namespace wendral::casino
