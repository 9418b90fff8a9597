// The ride app: the "rovik" phone page through which a player books rides as a rider and takes
// them as a driver. It owns the ride transport, the dispatcher of the signed-in account, the ride
// payments and the trip receipts, and drives them all from the host's tick on the Tk thread. Its
// two slow steps (the road-route quote and the balance check) run on workers that hand one result
// each to a queue drained by `poll`; generation counters and the check key drop late results.
//
// Split by concern: rovik_app.cpp (object, account start, the payments' link, close),
// rovik_app_loop.cpp (the per-frame poll, quotes and balance checks),
// rovik_app_screen.cpp (the page frame, drawing kit and status refresh),
// rovik_app_cards.cpp (the booking and driver cards),
// rovik_app_navigation.cpp (GPS guidance to the pickup, the driver and the destination),
// rovik_app_offer.cpp (the driver's incoming offer card),
// rovik_app_trip.cpp (the trip screen, the trip receipt and the tip),
// rovik_app_chat.cpp (the trip chat).
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "api/account_identity.h"
#include "api/zone_client.h"
#include "bank/bank_client.h"
#include "bank/rovik_payment_flow.h"
#include "bank/rovik_receipts.h"
#include "bank/rovik_ride_link.h"
#include "core/clock.h"
#include "core/mailbox.h"
#include "host/app_activity.h"
#include "host/host.h"
#include "host/phone_app.h"
#include "phone/toggle_switch.h"
#include "rides/rovik_dispatch.h"
#include "rides/rovik_network.h"
#include "rides/rovik_preview.h"
#include "tk/string_var.h"
#include "tk/widgets.h"

namespace wendral::map {
class RoadNetwork;
}  // namespace wendral::map

namespace wendral::rides {

// The ride screens' palette.
inline constexpr std::string_view BG = "#f0f0e8";
inline constexpr std::string_view CARD = "#ffffff";
inline constexpr std::string_view INK = "#172018";
inline constexpr std::string_view MUTED = "#637065";
inline constexpr std::string_view LIME = "#c8f568";
inline constexpr std::string_view DARK = "#1c2922";

// The heading of a ride in `state`; "Your ride" for a state without one of its own.
std::string_view ride_title(std::string_view state);

// The saved passenger capacity: an integer 1..MAX_PASSENGERS, else 1 (missing, real, boolean,
// text).
int saved_passenger_capacity(const core::Json& window_state);

struct RovikAppOptions {
  // The program connects to live services; false: the offline preview.
  bool enabled = true;
  // Wall and monotonic time; the system clock when none.
  const core::Clock* clock = nullptr;
  // The transport's broker client and credentials (tests hand in fakes).
  RovikTransportOptions transport;
  // The balance read of the check before a booking; bank::fetch_bank when empty.
  std::function<bank::BankCard(const bank::BankAccess&, const api::PlayerIdentity&)> fetch_bank;
  // The ride payments' journal and bank calls (tests hand in fakes).
  bank::RidePaymentsOptions payments;
};

class RovikApp final : public host::PhoneApp, public bank::RideLink {
 public:
  // The check key of a balance check: quote generation, Discord ID, Steam ID.
  using CheckKey = std::tuple<std::uint64_t, std::string, std::string>;
  // What the balance worker hands back.
  struct BalanceResult {
    CheckKey key;
    Quote quote;
    std::string cargo;
    int passengers = 1;
    std::optional<bank::BankCard> card;
    std::string error;
  };
  // A pending quote: pickup, destination (x, y, label) and the wall time it was asked for.
  struct PendingQuote {
    std::pair<double, double> pickup;
    std::tuple<double, double, std::string> target;
    double requested_at = 0.0;
  };
  // What the quote worker hands back: its generation and a quote or a message.
  using QuoteEvent = std::pair<std::uint64_t, std::variant<Quote, std::string>>;

  explicit RovikApp(host::Host& host, RovikAppOptions options = {});
  ~RovikApp() override;

  // ---- The phone-app contract ----
  bool show(const tk::Canvas& canvas, int width, int height) override;
  void hide() override;
  bool poll() override;
  bool back() override;
  void close() override;
  void set_identity(const std::optional<api::PlayerIdentity>& identity) override;

  // ---- Lifecycle ----
  // Starts the app for a signed-in account; another account cancels the ride, saves its session,
  // replaces the transport and builds a fresh dispatcher.
  void start(const api::PlayerIdentity& identity);
  // Runs a card's operation: a refusal (core::ValueError or core::TypeError) becomes the error
  // line; then redraws.
  void action(const std::function<void()>& operation);
  // Leaves the screen of a finished ride.
  void reset();
  // The tab of the one-column screen without a ride: "ride" or "drive".
  void set_mode(std::string_view mode);

  // ---- Booking ----
  void choose_destination(double x, double y, std::string_view name = "Map pin");
  void select_zone();
  void use_gps();
  void calculate();
  // Confirm & find driver: starts the balance check; the booking follows in the poll.
  void request();
  void set_passengers(int count);
  void set_cargo_needs(std::string_view text);
  // The booking's passengers, the rider included (1..MAX_PASSENGERS), and its cargo text.
  int passengers() const;
  const std::string& cargo_needs() const noexcept { return cargo_needs_; }

  // ---- Driver ----
  // What the driver card's switches do: set the wish, then carry it into the dispatcher.
  void set_driving(bool on);
  void set_cargo_capacity(bool on);
  // What the seat selector does: set the seats (1..MAX_PASSENGERS, else a ValueError), carry
  // them into the dispatcher and save the window state.
  void set_passenger_capacity(int seats);
  // Carries the driver card's switches and seats into the dispatcher; a refusal goes to the
  // error line and switches the wish to drive off.
  void availability();
  // The seat selector's command: availability, then the window state is saved (also after a
  // refusal, so the selector's value is kept).
  void capacity_changed();
  bool driving() const;
  bool cargo_capacity() const;

  // ---- Navigation ----
  // Hands a point of the current ride to the GPS and opens the map: "pickup", "driver" (the other
  // party's live position) or "target". Outside an assigned or running ride it does nothing.
  void navigate(std::string_view kind);
  // The per-frame follow-up (the last step of poll): moves the target with the driver, returns to
  // the ride page on arrival, withdraws the target when the ride ends or changes phase.
  void navigation_tick();
  // What the guidance leads to: (ride ID, kind).
  const std::optional<std::pair<std::string, std::string>>& navigation() const noexcept {
    return navigation_;
  }
  // The offer preview for tests that hand it road answers as its worker would.
  OfferPreview& preview_for_test() noexcept { return preview_; }
  // The GPS destination given last; compared by identity with the GPS's own.
  const std::shared_ptr<const api::Destination>& nav_destination() const noexcept {
    return nav_destination_;
  }

  // ---- What the host and the busy cover read ----
  host::AppActivity activity() const;
  int passenger_capacity() const;
  // The status bar's driver mark: available as a driver.
  bool driver_mark() const;
  Dispatch* engine() const noexcept { return engine_.get(); }
  RovikTransport& transport() const noexcept { return *transport_; }
  bank::RidePayments& payments() const noexcept { return *payments_; }
  const OfferPreview& preview() const noexcept { return preview_; }
  const std::optional<api::PlayerIdentity>& identity() const noexcept { return identity_; }
  const std::optional<Quote>& quote() const noexcept { return quote_; }
  const std::optional<PendingQuote>& pending_quote() const noexcept { return pending_quote_; }
  std::uint64_t quote_generation() const noexcept { return quote_generation_; }
  bool routing_active() const noexcept { return routing_active_; }
  const std::optional<CheckKey>& balance_pending() const noexcept { return balance_pending_; }
  const std::optional<std::tuple<double, double, std::string>>& selected() const noexcept {
    return selected_;
  }
  const std::string& error() const noexcept { return error_; }
  const std::string& mode() const noexcept { return mode_; }
  bool visible() const noexcept { return visible_; }
  int columns() const noexcept { return columns_; }
  double scale() const noexcept { return scale_; }
  int pad() const noexcept { return pad_; }
  double card_width() const noexcept { return card_width_; }
  std::uint64_t builds() const noexcept { return builds_; }
  bool closed() const noexcept { return closed_; }
  // A widget of the page by its text (tests press buttons as a user would), none when absent.
  std::optional<tk::Widget> button_named(std::string_view text) const;
  std::optional<tk::Widget> widget(std::string_view name) const;
  // The distance text in the host's unit.
  std::string distance(double metres) const;

  // ---- Trip screen, receipt and tip ----
  // Hands a finished ride to the bank app for its payment receipt and tip; true only when the
  // tip page opened.
  bool after_ride_tip();

  // ---- Trip chat ----
  // Opens the chat of the current ride (assigned, on its trip or completed).
  void message_peer();
  // Back to the trip screen.
  void chat_back();
  // Sends the entry's text; a refusal stays on the error line with the text kept.
  void send_chat();
  bool chat_open() const noexcept { return chat_open_; }
  int chat_unread() const noexcept { return chat_unread_; }
  const tk::StringVar& chat_draft() const noexcept { return chat_draft_; }
  const tk::StringVar& early_reason() const noexcept { return early_reason_; }

  // ---- RideLink ----
  std::string topic_root() const override;
  core::Json check_ride(const core::Json& value) const override;
  core::Json wire_ride(const core::Json& ride) const override;
  bool transport_enabled() const override;
  bool transport_online() const override;
  std::int64_t transport_generation() const override;
  bool send_payment(std::string_view recipient, std::string_view rovik_id,
                    std::string_view payload) override;
  bool has_engine() const override;
  bool engine_ready() const override;
  std::string engine_address() const override;
  bool payment_required() const override;
  double engine_clock() const override;
  std::optional<core::Json> ride() const override;
  void set_ride(const core::Json& ride) override;
  bool resume_trip(const core::Json& ride) override;
  void fare_final(std::string_view state) override;
  std::string validate_payment(const core::Json& ride, const core::Json& receipt) const override;
  void reservation_ready(const core::Json& receipt) override;
  void cancel(std::string_view reason) override;
  void changed(std::string_view message) override;
  core::Json live_feed() const override;
  api::CredentialReader credential_reader() const override;
  void set_error(std::string_view text) override;

 private:
  // rovik_app.cpp
  std::unique_ptr<RovikTransport> make_transport(bool enabled) const;
  core::Json section(std::string_view name) const;
  double wall() const;
  double monotonic() const;
  // Saves the trip receipts of the rides that ended behind the current one, then the current
  // ride's.
  void save_receipt();
  // The trip receipt of `ride` when it qualifies and this form is not saved yet; false when the
  // save failed (it is tried again after a pause).
  bool save_trip_receipt(const core::Json& ride);
  // Hands the rides the dispatcher replaced since the last frame to the payments and the trip
  // receipts: each one's end is acted on, whatever ride took its place.
  void take_replaced_rides();
  // rovik_app_loop.cpp
  void feed_engine();
  void drain_transport();
  void balance_poll();
  void quote_steps();
  void quote_worker();
  void chat_alert();
  void arrival_alert();
  void offer_ring();
  // Plays the chime on a thread named `thread`, when sounds are on.
  void chime(std::string_view thread);
  // rovik_app_screen.cpp
  void redraw();
  void refresh();
  void refresh_booking();
  void refresh_driver();
  void refresh_trip(const core::Json& ride);
  std::string child(const tk::Widget& parent, std::string_view stem);
  tk::Widget label(const tk::Widget& parent, const std::string& text, double size = 11,
                   std::string_view fg = INK, bool bold = false, const tk::Args& extra = {});
  tk::Widget button(const tk::Widget& parent, const std::string& text,
                    std::function<void()> command, bool primary = false);
  tk::Widget card(const tk::Widget& parent, const std::string& title, int column = 0, int row = 0,
                  bool compact = false);
  // rovik_app_cards.cpp
  // A titled 1..MAX_PASSENGERS selector on `variable`; `command` runs after every change.
  // Returns (minus, plus).
  std::pair<tk::Widget, tk::Widget> passenger_selector(const tk::Widget& parent,
                                                       const tk::StringVar& variable,
                                                       const std::string& title,
                                                       std::function<void()> command);
  void dispatch_card(const tk::Widget& parent);
  void booking_card(const tk::Widget& parent);
  void driver_card(const tk::Widget& parent, std::optional<int> row);
  std::vector<std::string> destination_labels() const;
  // rovik_app_navigation.cpp
  void set_navigation(std::pair<double, double> point, const std::string& kind);
  // rovik_app_offer.cpp
  bool offer_to_me(const core::Json& ride) const;
  void offer_card(const tk::Widget& parent, const core::Json& ride);
  void refresh_offer(const core::Json& ride);

  // rovik_app_trip.cpp
  bool drives(const core::Json& ride) const;
  void trip_screen(const tk::Widget& body, const core::Json& ride);
  void safety_block(const tk::Widget& parent, int wrap);
  std::string trip_heading(const core::Json& ride) const;
  std::string trip_details(const core::Json& ride) const;
  std::string chat_label(const core::Json& ride) const;
  void refresh_safety();
  void forget_trip_widgets();
  std::optional<tk::Widget> trip_widget(std::string_view name) const;
  // The close steps for the signed-in account: its ride cancelled (when the account leaves the
  // phone, a paid trip it drives ends early), availability off, trip receipt and session saved,
  // transport stopped, page hidden, late quotes dropped.
  void retire(bool account_leaves);
  // Every field of the signed-in account back to its value in a new app.
  void forget_account();
  // rovik_app_chat.cpp
  std::string peer_label(const core::Json& ride) const;
  void chat_page(const tk::Widget& body, const core::Json& ride, int height);
  void chat_refresh(const core::Json& ride);

  host::Host& host_;
  RovikAppOptions options_;
  const core::Clock& clock_;
  std::unique_ptr<RovikTransport> transport_;
  std::unique_ptr<bank::RideReceipts> receipts_;
  // (ride ID, rider, state, early-end reason) of the trip receipt last saved.
  std::optional<std::tuple<std::string, std::string, std::string, std::string>> receipt_signature_;
  double receipt_retry_at_ = 0.0;
  // Started trips that ended behind the current ride and wait for their receipt, oldest first.
  std::vector<core::Json> ended_trips_;
  std::shared_ptr<core::UnboundedQueue<BalanceResult>> balance_events_ =
      std::make_shared<core::UnboundedQueue<BalanceResult>>();
  // Balance checks started and not yet taken from `balance_events_`: none, and it is empty.
  std::size_t balance_checks_due_ = 0;
  std::optional<CheckKey> balance_pending_;
  std::unique_ptr<Dispatch> engine_;
  std::optional<api::PlayerIdentity> identity_;
  std::unique_ptr<bank::RidePayments> payments_;

  // View state.
  std::optional<tk::Canvas> canvas_;
  std::optional<tk::Widget> frame_;
  std::optional<std::tuple<int, int, std::string, std::string, bool, std::string, bool>> key_;
  bool visible_ = false;
  std::string mode_ = "ride";
  bool chat_open_ = false;
  int chat_unread_ = 0;
  std::uint64_t chat_serial_ = 0;
  std::optional<std::string> last_ride_;
  std::optional<std::string> arrival_alert_;
  std::optional<std::string> arrival_pending_;
  std::uint64_t rang_serial_ = 0;
  double last_ring_ = -std::numeric_limits<double>::infinity();
  double scale_ = 1.0;
  int pad_ = 12;
  int columns_ = 1;
  double card_width_ = 0.0;
  std::uint64_t next_child_ = 0;
  std::uint64_t builds_ = 0;
  std::optional<tk::Widget> status_label_, error_label_, scroller_, body_;
  std::optional<tk::Widget> combo_, price_label_, quote_label_, confirm_, driver_label_;
  std::optional<tk::Widget> trip_heading_, trip_details_;
  std::vector<tk::Widget> buttons_;

  // Booking state.
  std::optional<std::tuple<double, double, std::string>> selected_;
  std::optional<Quote> quote_;
  std::uint64_t quote_serial_ = 0;  // a new quote object, even one equal to the old
  std::optional<PendingQuote> pending_quote_;
  std::uint64_t quote_generation_ = 0;
  std::shared_ptr<core::UnboundedQueue<QuoteEvent>> quote_events_ =
      std::make_shared<core::UnboundedQueue<QuoteEvent>>();
  bool quote_running_ = false;
  bool routing_active_ = false;
  std::string error_;
  tk::StringVar choice_;
  tk::StringVar passengers_{host_.interp(), "1", "rovik_passengers"};
  std::string cargo_needs_;
  tk::StringVar cargo_var_;
  // The offer card's road estimate and mini map.
  OfferPreview preview_;
  // The driver card's wishes as Tk variables ("0"/"1", and the seats "1".."5").
  tk::StringVar driving_{host_.interp(), "0", "rovik_driving"};
  tk::StringVar cargo_capacity_{host_.interp(), "0", "rovik_cargo_capacity"};
  tk::StringVar passenger_capacity_{host_.interp(), "1", "rovik_passenger_capacity"};

  // Ride navigation.
  std::optional<std::pair<std::string, std::string>> navigation_;
  std::shared_ptr<const api::Destination> nav_destination_;
  double last_nav_ = -std::numeric_limits<double>::infinity();

  // The incoming offer card.
  std::optional<tk::Widget> offer_name_, offer_timer_, offer_route_note_, offer_fare_;
  std::optional<tk::Widget> offer_accept_, offer_decline_, offer_actions_;
  std::vector<tk::Widget> offer_distances_;
  // The driver card's two switches, destroyed with the page.
  std::vector<std::unique_ptr<phone::ToggleSwitch>> driver_switches_;

  // What the page shows besides the ride and the payments; a change redraws it.
  struct Signature {
    std::uint64_t revision = 0;
    bool ready = false;
    // Counts changes of the transport's status text (see `status_revision`).
    std::uint64_t status = 0;
    std::uint64_t quote_generation = 0;
    std::uint64_t quote_serial = 0;
    bool quote_pending = false;
    std::string error;
    std::optional<int> countdown;
    std::optional<int> early_end_remaining;
    bool balance_pending = false;
    std::optional<std::pair<std::string, std::string>> navigation;
    bool operator==(const Signature&) const = default;
  };
  std::optional<Signature> last_signature_;
  // The transport's status text as last read, read again only once its generation moved, and how
  // often it changed: the tick compares a number, not a copy of the text.
  std::uint64_t status_generation_ = 0;
  std::string status_text_;
  std::uint64_t status_revision_ = 0;
  std::uint64_t status_revision();
  bool closed_ = false;

  // The trip screen and the trip chat.
  std::optional<tk::Widget> trip_summary_, trip_fare_, safety_label_, early_button_,
      complete_button_, chat_button_, payment_label_, chat_history_, chat_entry_, chat_send_;
  tk::StringVar early_reason_{host_.interp(), "", "rovik_early"};
  tk::StringVar chat_draft_{host_.interp(), "", "rovik_chat"};
  // (message ID, status) of the conversation last drawn; none draws it again.
  std::optional<std::vector<std::pair<std::string, std::string>>> chat_key_;
};

}  // namespace wendral::rides
