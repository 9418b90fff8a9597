// The practice casino: blackjack against a local dealer with play chips that live only in memory
// (never the bank, the network or a file). Pages: lobby, table list, the table (solo, or the
// timed practice table with two demo seats) and the practice account. Tk thread only.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "casino/casino_blackjack.h"
#include "casino/casino_draw.h"
#include "casino/shoe_status_view.h"
#include "host/host.h"
#include "host/phone_app.h"

namespace wendral::casino {

// What the practice casino uses of its host; the phone's host or a stand-alone window provides it.
struct CasinoHost {
  tk::Interp* interp = nullptr;
  std::function<void()> render;          // draw the current page now
  std::function<void()> phone_home;      // leave the app for the phone's home screen
  std::function<bool()> map_available;   // commands wait while the phone is unavailable
  std::function<bool()> full_mode;       // the phone is unfolded
  std::function<bool()> boot_active;     // the phone's boot screen runs (commands wait)
};

class CasinoApp final : public host::PhoneApp {
 public:
  // `boot_active` tells whether the phone's boot screen runs (none: it never does).
  explicit CasinoApp(host::Host& host, std::function<bool()> boot_active = {},
                     const core::Clock& clock = core::system_clock());
  explicit CasinoApp(CasinoHost host, const core::Clock& clock = core::system_clock());
  ~CasinoApp() override;
  CasinoApp(const CasinoApp&) = delete;
  CasinoApp& operator=(const CasinoApp&) = delete;

  // The phone-app contract.
  bool show(const tk::Canvas& canvas, int width, int height) override;
  void hide() override;
  bool back() override;
  void close() override;
  void set_identity(const std::optional<api::PlayerIdentity>& identity) override;
  void on_open(std::string_view page) override;

  // Controller operations (the screen's buttons and the pages' tiles call these).
  bool open_page(std::string_view page);
  bool choose_mode(std::string_view mode);
  bool leave_table();
  bool primary_action();
  bool adjust_bet(std::int64_t delta);
  bool action(std::string_view name);
  void refresh();
  // The round clock's 100 ms tick (scheduled by the app itself; tests call it directly).
  void timer_tick();

  // State the screens draw from; read-only for callers.
  const casino_blackjack::BlackjackTable& game() const { return *game_; }
  const casino_blackjack::RoundClock& timing() const { return timing_; }
  const std::string& page() const { return page_; }
  const std::string& mode() const { return mode_; }
  const std::string& error() const { return error_; }
  const std::string& table_notice() const { return table_notice_; }
  bool seated() const { return seated_; }
  bool leave_pending() const { return leave_pending_; }
  bool visible() const { return visible_; }
  std::string bet_text() const;
  void set_bet_text(std::string_view text);
  // The board the current page draws on (none while hidden).
  std::optional<tk::Canvas> board() const;
  // Tests swap in a table with a fixed shoe.
  void replace_game(std::unique_ptr<casino_blackjack::BlackjackTable> game);

 private:
  void stop_clock();
  void ensure_clock();
  void advance_timer();
  void leave_now();
  void build_table_controls(const tk::Widget& frame, int width);
  void draw_page();
  void draw_table();
  CasinoView view() const;

  CasinoHost host_;
  const core::Clock* clock_;
  std::string mode_ = "solo";
  std::unique_ptr<casino_blackjack::BlackjackTable> game_;
  casino_blackjack::RoundClock timing_;
  std::optional<tk::TimerId> timer_job_;
  std::string table_notice_;
  bool seated_ = false;
  bool leave_pending_ = false;
  std::optional<std::pair<std::string, std::string>> identity_;
  std::string page_ = "lobby";
  std::string bet_var_;
  std::string error_;
  bool closed_ = false;

  // The built screen.
  std::optional<tk::Widget> frame_;
  std::optional<tk::ItemId> window_;
  std::optional<tk::Canvas> canvas_;
  std::optional<tk::Canvas> board_;
  std::optional<std::tuple<int, int, std::string, bool>> key_;
  bool visible_ = false;
  std::string built_page_;  // the page the widgets were built for
  int width_ = 0;
  int height_ = 0;
  std::optional<std::string> draw_key_;
  std::optional<tk::Widget> leave_button_, balance_label_, status_label_, timer_label_, bet_row_,
      bet_entry_, chip_row_;
  std::vector<std::pair<std::string, tk::Widget>> buttons_;
  std::map<std::int64_t, tk::Widget> wager_buttons_;
  std::unique_ptr<ShoeStatus> shoe_status_;
  std::uint64_t game_generation_ = 0;  // raised when the table object is replaced
};

}  // namespace wendral::casino
