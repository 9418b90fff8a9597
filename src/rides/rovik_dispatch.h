// The ride engine of one signed-in phone: its availability as a driver, the table of nearby
// drivers, at most one current ride in which it is the rider or the driver, the packets to and
// from the other phone of that ride, their timers, the trip checks and the trip chat.
//
// The rider owns dispatch: it offers its ride to one driver at a time, each offer a short lease,
// and a driver is assigned only after the rider confirmed that driver's acceptance. Packets are
// idempotent (repeats are answered, not re-applied); nothing is replayed after a new sign-in.
//
// Tk thread only; no locks. The owner (the ride app) calls environment, then receive for each
// packet, then tick, on every frame; `publish` only queues and never blocks.
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json_text.h"
#include "rides/rovik.h"

namespace wendral::rides {

// Hands one message to the ride transport: topic, payload (empty: a withdrawal) and retain flag;
// true when it was queued.
using Publish = std::function<bool(std::string_view topic, std::string_view payload, bool retain)>;

struct DispatchOptions {
  // Wall-clock seconds since the Unix epoch (times cross phones); the system clock when empty.
  std::function<double()> clock;
  // Rides need a fare reserved through the bank (the transport's enabled flag).
  bool payments = false;
  // The ride payments' participant handle of a Steam ID and check of a reservation reference;
  // both throw a value error for a bad value. Needed only with payments.
  std::function<std::string(const core::Json& steam_id)> payment_address;
  std::function<std::string(const core::Json& value)> reservation_id;
  // New ride, offer and chat IDs (32 lowercase hexadecimal digits); random when empty.
  std::function<std::string()> new_id;
  // Seconds without a packet from the driver's phone after which the rider's paid trip under way
  // stops waiting under way: it waits for that phone cancelled, its fare open to staff. Its text
  // says "an hour". None by default.
  double driver_silence = std::numeric_limits<double>::infinity();
};

// The ride app's road quote.
struct Quote {
  std::pair<double, double> pickup;
  double time = 0.0;  // clock seconds when the quote was made
  double distance_m = 0.0;
  double offroad_m = 0.0;
  std::pair<double, double> target;
  std::string destination;
};

// The phone's own position: x, y in world units and the wall-clock time it was observed.
struct OwnFix {
  double x = 0.0;
  double y = 0.0;
  double heading = 0.0;
  double time = 0.0;
};

struct DriverEntry {
  double x = 0.0;
  double y = 0.0;
  std::string name;
  bool cargo = false;
  int passenger_capacity = 1;
  double time = 0.0;
  core::Json payment_protocol = 0;  // as sent; matches a paying rider only when it is 2
  core::Json cargo_protocol = 0;    // as sent; understands cargo descriptions when 1
};

class Dispatch {
 public:
  static constexpr double NEVER = -std::numeric_limits<double>::infinity();
  static constexpr std::size_t MAX_DRIVERS = 2048;
  static constexpr std::size_t MAX_SEEN = 1024;
  static constexpr std::size_t MAX_PAYLOAD_BYTES = 8192;
  // Rides kept by `take_replaced` between two takes; the ride app takes them every frame.
  static constexpr std::size_t MAX_REPLACED = 64;

  // Throws core::ValueError for a bad handle or a bad value of the "rovik" section.
  Dispatch(std::string address, Publish publish, const core::Json& config = core::Json(),
           DispatchOptions options = {});

  // ---- State and availability ----
  void changed(std::optional<std::string> text = std::nullopt);
  bool busy() const;
  bool ready() const;
  // The per-frame inputs. `mounted` and `alive` count only when they are booleans.
  void environment(bool connected, bool powered, const std::optional<OwnFix>& position,
                   std::string_view name, const core::Json& mounted = nullptr,
                   const core::Json& alive = nullptr);
  void set_available(bool enabled, std::optional<bool> cargo,
                     const std::optional<core::Json>& passengers = std::nullopt);

  // ---- Rider ----
  void request(const Quote& quote, bool cargo = false, double tip = 0.0,
               const core::Json& passengers = 1,
               const std::optional<core::Json>& cargo_needs = std::nullopt);
  // The cargo flag is exactly a bool (see `fare`).
  template <class Cargo>
  requires(!std::same_as<Cargo, bool>) void request(
      const Quote& quote, Cargo cargo, double tip = 0.0, const core::Json& passengers = 1,
      const std::optional<core::Json>& cargo_needs = std::nullopt) = delete;
  void reservation_ready(const core::Json& receipt);
  void validate_payment(const core::Json& ride, const core::Json& receipt) const;
  void cancel(const std::string& reason = "Ride cancelled");
  void decline();
  // The rider's way out of a started trip whose fare became final at the bank ("settled" or
  // "refunded") while this phone still shows the trip under way or cancelled by its driver's
  // phone: a settled fare ends it early, a refunded one cancelled. Nothing else changes.
  void fare_final(std::string_view status);
  // The rider's paid trip cancelled after its pickup (by either phone), neither ended by the
  // driver's phone nor final at the bank: it ends as that phone or its fare ends it, so it is no
  // finished ride yet.
  bool awaiting_driver() const;
  // The signed-in account leaves this phone for good (another account signs in here): a paid
  // trip it drives under way ends early, with its reason, since nobody else can end it; any other
  // busy ride is cancelled.
  void account_leaves();

  // ---- Driver and trip checks ----
  void accept();
  void pickup();
  void complete();
  void end_early(const core::Json& reason);
  bool peer_fresh() const;
  std::optional<std::string> pickup_issue() const;
  std::optional<std::string> completion_issue() const;
  std::string safety_issue() const;
  // The warning of a driven trip that the rider's phone holds cancelled, or may after a restore;
  // empty when there is none. While it stands the trip only ends early: "Complete ride" is off.
  std::string held_issue() const;
  void safety_tick();
  std::optional<int> early_end_remaining();

  // ---- Trip chat ----
  void send_chat(const core::Json& text);

  // ---- Packets and timers ----
  // True when processed (also when ignored by the rules); false when refused as malformed.
  bool receive(std::string_view topic, std::string_view payload, bool retained);
  void tick();

  // ---- Fields the ride app reads and sets ----
  const std::string& address() const { return address_; }
  const Rates& rates() const { return rates_; }
  const std::string& name() const { return name_; }
  bool payment_required() const { return payment_required_; }
  void set_payment_steam_id(std::optional<std::string> steam_id) {
    payment_steam_id_ = std::move(steam_id);
  }
  void set_passenger_capacity(int seats) { passenger_capacity_ = passenger_count(seats); }
  void set_distance_unit(std::string_view unit) {
    if (distance_unit_ != unit) distance_unit_ = unit;
  }
  bool connected() const { return connected_; }
  bool available() const { return available_; }
  bool cargo_capacity() const { return cargo_capacity_; }
  int passenger_capacity() const { return passenger_capacity_; }
  const std::optional<std::pair<double, double>>& position() const { return position_; }
  const std::map<std::string, DriverEntry>& drivers() const { return drivers_; }
  // The current ride, or the last one after it ended; null when none.
  const core::Json& ride() const { return ride_; }
  // Installs `ride` (a restored session, or null to leave a finished ride's screen). The ride it
  // replaces is kept for `take_replaced`, unless `ride` is that very ride brought back.
  void set_ride(core::Json ride);
  // The rides that another ride (or none) replaced since the last take, oldest first, each as it
  // was when replaced: a ride can end and give way to the next offer within one frame, and its
  // end still has to be acted on. Only rides this phone took part in are kept: its own requests,
  // the offers it accepted and started trips; an offer it never took ends nothing of its own.
  std::vector<core::Json> take_replaced();
  // Brings back, under way, a trip this phone drove whose ride this dispatcher cancelled in this
  // run when the phone lost its connection or live position; false, changing nothing, for any
  // other ride. The cancel's repetition ends. Unless the rider's phone acknowledged that cancel,
  // the trip goes on as before and may be completed; else it carries the warning that the rider
  // was told, for its early end.
  bool resume_trip(core::Json ride);
  const std::string& message() const { return message_; }
  std::uint64_t revision() const { return revision_; }
  std::uint64_t offer_serial() const { return offer_serial_; }
  const std::vector<core::Json>& chat() const { return chat_; }
  std::size_t chat_pending() const { return chat_pending_.size(); }
  std::uint64_t chat_serial() const { return chat_serial_; }
  bool advertised() const { return advertised_; }
  bool terminal_pending() const { return terminal_.has_value(); }
  bool seen(std::string_view offer) const;

 private:
  struct Terminal {
    std::string kind;
    core::Json ride;
    double until = 0.0;
  };
  // The trip this phone drove that lost readiness cancelled last in this run: the ride as it was
  // cancelled, whether the connection (else the live position) was lost, and whether the rider's
  // phone acknowledged the cancel. (A rider's paid trip under way is held instead: `held_loss_`.)
  struct TripCancel {
    core::Json ride;
    bool connection = false;
    bool heard = false;
  };
  struct PendingChat {
    std::string id;
    std::string text;
    double time = 0.0;
    double sent = 0.0;
  };

  double now() const { return clock_(); }
  std::string new_id() const;
  bool is_rider(const core::Json& ride) const;
  std::string state() const;
  bool has(std::string_view key) const;
  double ride_number(std::string_view key, double fallback) const;
  std::optional<std::pair<double, double>> peer_position() const;
  double distance(const std::pair<double, double>& a, const std::pair<double, double>& b) const;
  std::string fifty_metres() const;

  void next();
  // The rider's phone acknowledged the cancel of `trip_cancel_`.
  void trip_cancel_heard();
  // The trip brought back carries the warning that its rider was told of the cancel.
  void rider_told();
  // "Connection" or "Live position": what the last loss of readiness that cancelled a trip lost.
  std::string lost_text() const;
  // The rider's paid trip under way: a loss of readiness holds it rather than cancel it.
  bool holds_trip() const;
  // The rider's paid trip under way has heard nothing of its driver's phone for `driver_silence`
  // while this phone listened.
  bool driver_silent() const;
  // Marks the busy ride cancelled, tells the other phone and repeats that; `text` is the status.
  void stop(std::string text);
  // Ends the trip under way early with `reason` (the rider is told it) and the status `text`.
  void finish_early(const std::string& reason, std::string text);
  // Makes `ride` the current one; the ride it replaces is kept for `take_replaced`.
  void replace_ride(core::Json ride);
  void remember(const core::Json& ride);
  void presence();
  bool send(std::string_view kind, const core::Json* ride = nullptr,
            core::Json extra = core::Json::object());
  core::Json position_json() const;

  void chat_tick();
  void chat_status(std::string_view id, std::string status);
  void chat_packet(const core::Json& packet);
  void clear_chat();
  void append_chat(core::Json entry);

  bool receive_presence(std::string_view handle, std::string_view payload);
  void receive_inbox(std::string_view topic, std::string_view payload, bool retained);
  void receive_offer(const core::Json& packet, const std::string& sender);
  void keep_alive(const core::Json& packet, std::string_view kind);

  std::string address_;
  Publish publish_;
  std::function<double()> clock_;
  Rates rates_;
  DispatchOptions options_;
  std::string name_ = "Rovik user";
  // The player name name_ was made from.
  std::string name_given_;
  bool payment_required_ = false;
  std::optional<std::string> payment_steam_id_;
  bool connected_ = false;
  bool powered_ = false;
  bool available_ = false;
  bool cargo_capacity_ = false;
  int passenger_capacity_ = 1;
  std::optional<std::pair<double, double>> position_;
  std::optional<double> position_time_;
  std::string distance_unit_ = "km";
  std::optional<bool> mounted_;
  std::optional<bool> alive_;
  std::map<std::string, DriverEntry> drivers_;
  core::Json ride_;
  std::vector<core::Json> replaced_;
  std::string message_ = "Connect your phone to use Rovik";
  std::uint64_t revision_ = 0;
  std::uint64_t offer_serial_ = 0;
  double presence_at_ = NEVER;
  double send_at_ = NEVER;
  bool advertised_ = false;
  std::optional<Terminal> terminal_;
  std::optional<TripCancel> trip_cancel_;
  // The rider's paid trip under way held through a loss of readiness: whether the connection
  // (else the live position) was lost. Reset when the phone is ready again.
  std::optional<bool> held_loss_;
  // Whether the last frame was ready, and since when this phone has been ready with its current
  // ride (since it became ready again, or the ride was installed): its silence counts from then.
  bool was_ready_ = false;
  double listening_since_ = NEVER;
  // Offer serials with their forget-at times, in the order first remembered.
  std::vector<std::pair<std::string, double>> seen_;
  std::vector<core::Json> chat_;
  std::vector<PendingChat> chat_pending_;
  std::uint64_t chat_serial_ = 0;
};

}  // namespace wendral::rides
