// The live casino phone app: the casino account with deposits and withdrawals, the live
// blackjack tables, the roulette table and the slot machines, all played on the casino server.
// Every request that moves coins or a seat is journalled (Actions) before it is sent and only
// ever sent again as its saved row. Each request runs as a job on a detached "live-casino"
// thread; its one result comes back through an unbounded queue that `poll` drains on the Tk
// thread. Everything else runs on the Tk thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "casino/casino_client.h"
#include "casino/casino_table_view.h"
#include "casino/roulette_view.h"
#include "casino/slots_view.h"
#include "core/clock.h"
#include "core/mailbox.h"
#include "host/host.h"
#include "host/phone_app.h"
#include "tk/string_var.h"

namespace wendral::casino {

inline constexpr std::string_view UNAVAILABLE_TEXT =
    "Casino unavailable. Saved requests are retained.";

// One finished request: the generation and serial it started under, whether it was a
// background read, its value (none on failure) and the error text ("" on success).
struct CasinoResult {
  std::uint64_t generation = 0;
  std::uint64_t serial = 0;
  bool background = false;
  std::optional<core::Json> value;
  std::string error;
};

using CasinoEvents = core::UnboundedQueue<CasinoResult>;
// A job runs on its worker with what it was given; it returns the value (null for none) or throws.
using CasinoJob = std::function<core::Json()>;

struct OnlineCasinoOptions {
  const core::Clock* clock = &core::system_clock();
  // The journal file; none: each account's file beside its message history.
  std::optional<std::filesystem::path> journal;
  // The casino's cue player; none: the host's effects player, silent without one.
  RouletteSound* sound = nullptr;
};

class OnlineCasinoApp final : public host::PhoneApp, public RouletteOwner {
 public:
  explicit OnlineCasinoApp(host::Host& host, OnlineCasinoOptions options = {});
  ~OnlineCasinoApp() override;

  // ---- The phone-app contract ----
  bool show(const tk::Canvas& canvas, int width, int height) override;
  void hide() override { hide_page(false); }
  bool poll() override;
  bool back() override;
  void close() override;
  void set_identity(const std::optional<api::PlayerIdentity>& identity) override;
  void on_open(std::string_view page) override;

  // ---- State and requests ----
  bool available() const;
  // Nothing is recovered from a journal that cannot be read: the casino waits for the next
  // opening of its page instead.
  bool recovering() const { return damaged_.empty() && (reconnecting_ || !saved_.empty()); }
  bool seated() const override;
  std::string table_route() const;
  bool start(CasinoJob job, bool background = false);
  bool refresh();
  bool recover_next();

  // ---- Navigation ----
  bool accept_beta();
  bool open_page(std::string_view page) override;
  void redraw();
  void hide_page(bool internal);

  // ---- Journalled sending ----
  std::int64_t whole(const tk::StringVar& variable) override;
  bool review(std::string_view route);
  bool confirm();
  bool send(std::string_view route, const core::Json& body) override;
  bool retry(const ActionRow& row);

  // ---- Blackjack session ----
  std::pair<core::Json, core::Json> blackjack_limits() const;
  void load_blackjack_table(const core::Json& table);
  bool join_table(std::string_view table_id);
  bool leave_table();
  bool action(std::string_view name);

  // ---- Slot machines (casino_online_slots.cpp) ----
  bool select_machine(std::string_view machine);
  bool leave_machine();
  bool spin_slots();
  void update_machine_header();
  SlotsView& slots() { return *slots_; }
  tk::StringVar& slot_bet() { return slot_bet_; }
  tk::StringVar& slot_lines() { return slot_lines_; }
  bool machine_mounted() const { return machine_mounted_; }

  // ---- Live blackjack table page (casino_table_view.cpp) ----
  void build_table();
  void update_table();
  void draw_table();
  // Measures seat names on the board; tests replace the font measure.
  void set_name_measure(table_view::Measure measure) { name_measure_ = std::move(measure); }
  const std::optional<table_view::TableWidgets>& table_widgets() const { return table_widgets_; }
  std::optional<tk::Canvas> board() const { return board_; }
  const std::optional<core::Json>& table_draw_key() const { return table_draw_key_; }

  // ---- Sound ----
  void sync_audio_labels();
  void change_audio(std::optional<core::Json> value = std::nullopt, bool toggle = false);
  tk::Widget audio_controls(const tk::Widget& parent) override;
  void show_audio_panel();

  // ---- Balance box ----
  tk::Widget balance_box(const tk::Widget& parent);

  // ---- RouletteOwner ----
  tk::Interp& interp() override { return host_->interp(); }
  const core::Clock& clock() const override { return *clock_; }
  bool busy() const override { return busy_; }
  bool visible() const override { return visible_; }
  const std::string& page() const override { return page_; }
  int width() const override { return width_; }
  int text_percent() const override { return host_->settings().phone_text_size; }
  const std::string& error() const override { return error_; }
  void set_error(std::string text) override { error_ = std::move(text); }
  void set_next_poll(double monotonic) override { next_poll_ = monotonic; }
  const core::Json& account() const override { return account_; }
  bool audible() const override;
  RouletteSound* sound() override { return sound_; }
  void remount() override;

  // ---- Read by the phone's busy cover and by tests ----
  bool reading() const { return reading_; }
  std::uint64_t generation() const { return generation_; }
  std::uint64_t serial() const { return serial_; }
  const std::vector<ActionRow>& saved() const { return saved_; }
  bool reconnecting() const { return reconnecting_; }
  // The text of the damaged journal file, empty while the journal reads.
  const std::string& damaged() const { return damaged_; }
  double recovered_until() const { return recovered_until_; }
  // All of the above in the form the busy cover reads once per tick.
  host::AppActivity activity() const;
  double recovery_due() const { return recovery_due_; }
  int recovery_attempt() const { return recovery_attempt_; }
  double next_poll() const { return next_poll_; }
  double offset() const { return offset_; }
  const std::string& notice() const { return notice_; }
  const core::Json& table() const { return table_; }
  const std::vector<core::Json>& tables() const { return tables_; }
  const std::optional<std::pair<std::string, core::Json>>& confirmation() const {
    return confirmation_;
  }
  const std::optional<api::PlayerIdentity>& identity() const { return identity_; }
  const std::string& slot_machine() const { return slot_machine_; }
  // The machine page's amount label, while that page is built.
  const std::optional<tk::Widget>& machine_balance() const { return machine_balance_; }
  RouletteView& roulette() { return *roulette_; }
  tk::StringVar& amount() { return amount_; }
  tk::StringVar& bet() { return bet_; }
  tk::StringVar& audio_volume() { return audio_volume_; }
  const tk::StringVar& audio_icon() const { return audio_icon_; }
  const tk::StringVar& audio_muted() const { return audio_muted_; }
  const tk::StringVar& audio_percent() const { return audio_percent_; }
  int last_audio_volume() const { return last_audio_volume_; }
  std::optional<tk::Widget> audio_panel() const { return audio_panel_; }
  std::optional<tk::Widget> frame() const { return frame_; }
  CasinoEvents& events() { return *events_; }
  const Actions& actions() const { return actions_; }

 private:
  // casino_online_poll.cpp
  void apply_failure(const std::string& text);
  void apply_roulette_read(const core::Json& value, double now);
  void apply_account_read(const core::Json& value, double now);
  void apply_send_result(const core::Json& value, double now);
  // Journal reads on the Tk thread; a failure shows the unavailable text and gives none.
  std::optional<std::vector<ActionRow>> read_saved();
  bank::BankAccess access() const;

  // casino_online_pages.cpp
  core::Json page_key() const;
  void build_header(const tk::Widget& parent, int wrap);
  void build_content(const tk::Widget& parent, int wrap);
  tk::Widget page_label(const tk::Widget& parent, std::string_view text,
                        std::string_view colour, int size, int wrap);
  tk::Widget page_button(const tk::Widget& parent, std::string_view text,
                         std::function<void()> command, bool primary, int wrap);
  std::string child(const tk::Widget& parent);

  // casino_online_slots.cpp
  class SlotsBridge;
  std::unique_ptr<SlotsView> machine_view(const std::string& machine);
  void build_machine_header(const tk::Widget& header, int wrap);
  void build_machine(const tk::Widget& frame);
  // False for a special cabinet, whose page ends before the wheel binding.
  bool build_paytable(const tk::Widget& body, int wrap);
  void receive_spin(const std::string& route, std::int64_t status, const core::Json& reply);
  // casino_table_view.cpp
  void press_chip(std::int64_t step);

  host::Host* host_;
  const core::Clock* clock_;
  RouletteSound* sound_;
  // The roulette's cues on the host's one effects player, when no other sound was given.
  std::unique_ptr<RouletteSound> host_sound_;
  std::optional<api::PlayerIdentity> identity_;
  bool closed_ = false;
  bool visible_ = false;
  std::uint64_t generation_ = 0;

  std::string page_ = "lobby";
  std::string error_;
  std::string notice_;
  std::optional<std::pair<std::string, core::Json>> confirmation_;

  bool busy_ = false;
  bool reading_ = false;
  std::uint64_t serial_ = 0;
  std::shared_ptr<CasinoEvents> events_ = std::make_shared<CasinoEvents>();
  std::stop_source stop_;
  Actions actions_;

  core::Json account_ = core::Json::object();
  core::Json table_ = core::Json::object();
  std::vector<core::Json> tables_;
  std::vector<ActionRow> saved_;

  double next_poll_ = 0.0;
  double offset_ = 0.0;
  bool reconnecting_ = false;
  // Set when the journal proved damaged: no read or recovery starts until the page opens again.
  std::string damaged_;
  double recovery_due_ = 0.0;
  int recovery_attempt_ = 0;
  double recovered_until_ = 0.0;

  tk::StringVar bet_;
  tk::StringVar amount_;
  tk::StringVar slot_bet_;
  tk::StringVar slot_lines_;

  std::optional<tk::Widget> frame_;
  std::optional<tk::Canvas> canvas_;
  std::optional<tk::ItemId> window_;
  std::optional<core::Json> key_;
  std::optional<tk::Canvas> scroller_;
  std::map<std::pair<std::string, std::string>, double> scroll_positions_;
  std::optional<std::string> mounted_page_;
  std::string mounted_machine_;
  int width_ = 0;
  int height_ = 0;
  std::uint64_t built_ = 0;  // unique widget paths

  std::string slot_machine_ = "loot";
  std::unique_ptr<RouletteView> roulette_;
  std::unique_ptr<SlotsBridge> slots_owner_;
  std::unique_ptr<SlotsView> slots_;
  std::vector<tk::VarTrace> slot_traces_;
  bool machine_mounted_ = false;
  std::optional<core::Json> mounted_slot_rules_;
  std::optional<core::Json> mounted_paytable_;
  std::optional<tk::Widget> machine_balance_;
  std::optional<tk::Widget> machine_error_;

  std::optional<table_view::TableWidgets> table_widgets_;
  std::optional<tk::Canvas> board_;
  std::optional<core::Json> table_draw_key_;
  table_view::Measure name_measure_;

  tk::StringVar audio_volume_;
  tk::StringVar audio_muted_;
  tk::StringVar audio_percent_;
  tk::StringVar audio_icon_;
  int last_audio_volume_ = 100;
  std::optional<tk::Widget> audio_panel_;
};

// A whole coin amount from 1 to 1,000,000,000 typed as ASCII digits (white space around it and
// leading zeros allowed); throws CasinoError "Enter a positive whole coin amount." otherwise.
std::int64_t parse_whole(std::string_view text);

// A reply's "message" when it is non-empty text, else `fallback`.
std::string reply_message(const core::Json& reply, std::string_view fallback);

// The balance box's amount font size in pixels for an amount text on a screen `width` wide.
int balance_font_size(int width, std::string_view amount);

// A slot machine's title in its header, and the title's colour.
std::string machine_title(std::string_view machine);
std::string machine_colour(std::string_view machine);

}  // namespace wendral::casino
