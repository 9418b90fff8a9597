#include "messaging/phone_mqtt.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>
#include <utility>

#include "api/phone_address.h"
#include "api/vehicle_types.h"
#include "api/wendral_mqtt_auth.h"
#include "core/errors.h"
#include "core/json_values.h"
#include "core/mailbox.h"
#include "core/uuid.h"
#include "core/wendral_diagnostics.h"
#include "core/worker.h"
#include "map/coordinates.h"
#include "map/waypoint_icons.h"
#include "map/waypoints.h"
#include "messaging/app_messages.h"
#include "messaging/delivery_budget.h"
#include "messaging/notice_session.h"
#include "store/damaged_file.h"
#include "store/store_error.h"

namespace wendral::messaging {
namespace {

namespace diag = core::diagnostics;
using core::Json;
using namespace std::chrono_literals;

constexpr const char* OFFLINE = "Messaging offline · Reconnecting…";
constexpr const char* UNAVAILABLE = "Messaging unavailable · Retrying shortly";
constexpr const char* HISTORY_WARNING =
    "Some older phone history could not be restored. Originals and backups were kept; restart "
    "to retry.";
constexpr int PAGE = 200;
// The worker's wait for its next item when nothing waits to be shown.
constexpr std::chrono::milliseconds COMMAND_WAIT{100};
// A burst of items (a reconnect's replay, a flood) is shown once it pauses this long, and every
// VIEW_INTERVAL seconds while it lasts: the host polls at that rate, and each view is a full
// snapshot of the store.
constexpr std::chrono::milliseconds BURST_PAUSE{10};
constexpr double VIEW_INTERVAL = 0.05;
// While a burst lasts a view (the store's snapshot, and the commit when the view alone made one)
// takes at most about a tenth of the worker's time: the next one waits this many times as long as
// the last one took, when that is longer than VIEW_INTERVAL. On a slow disk each commit costs a
// sync: a view every 50 ms, each with a commit of its own, took the time the flood needs.
constexpr double VIEW_COST_SHARE = 9.0;
// The longest the worker's shutdown spends storing the received messages still waiting (at most
// the budget's 8 MB and the held ones: well under a second here, several times that in a
// sanitized build),
// from its start, both drains together; part of SHUTDOWN_SECONDS. Where there is a backlog the
// broker answers, and clearing the squad point and the disconnects take milliseconds; where it
// does not, nothing arrives to be drained.
constexpr double DRAIN_SECONDS = 2.0;

// A phone that has received no delivery for this long is quiet: its next one is held for its
// commit even while the worker is busy, on any disk, since nothing of a burst waits behind it.
constexpr double QUIET_SECONDS = 1.0;

// The longest a hold granted amid traffic (the worker free, nothing waiting) keeps the client from
// reading: it should last its own commit, a sync or two, but a disk that stalls that commit would
// stop the reading for the stall, and the broker's queue for the phone then overflows with what
// the senders go on sending (at 6,000 a second, a queue of 1,000 holds 167 ms). Past it the
// delivery is acknowledged, as one amid a burst is, and the worker stores it all the same.
constexpr double BUSY_HOLD_SECONDS = 0.1;

// A notice connection whose successor's subscription is granted still delivers what the broker
// sent it before: it goes once it delivers a notice the successor delivers too (the broker sends
// to each connection in the order it received, so nothing older waits behind it), or once it has
// delivered nothing for this long, each delivery being held for one commit at most.
constexpr double NOTICE_DRAIN_QUIET_SECONDS = 5.0;

// The longest a held delivery keeps the client from reading. The worker releases it once it has
// handled it, and a worker that fails or stops ends it (keep_waiting, disconnect), so this only
// bounds a worker that hangs. It outlasts the worker's write attempts (a received message is
// written twice before its failure ends the worker, each write waiting up to the store's busy
// time-out) for the item in hand and for the held delivery, with room to spare, and stays well
// inside the broker's keep-alive grace (1.5 times 60 s), which a long hold may use up.
double hold_seconds(std::chrono::milliseconds busy_timeout) {
  return 4 * std::chrono::duration<double>(busy_timeout).count() + 10.0;
}

const std::set<std::string, std::less<>> NETWORK_EVENTS = {
    "credentials_error", "credentials", "connected",    "disconnected", "subscribed",
    "incoming",          "live",        "squad_packet", "published",    "subscription_result"};
// What the host feeds the worker on its ticks; not the user's commands.
const std::set<std::string, std::less<>> HOST_FEEDS = {"power", "position", "squad"};
const std::set<std::string, std::less<>> WRITE_COMMANDS = {
    "send",         "share_pin",           "share_pins",     "share_contact", "contact",
    "edit_contact", "delete_conversation", "remove_contact", "block",         "share_live"};

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// The topic level that names a delivery's sender, which the broker's access list binds to the
// publisher's own login: the sender's number in an inbox topic (…/inbox/own/sender/id) and a live
// one (…/location/own/sender), the member in a squad topic (…/squads/q/locations/member). None
// for a bank notice: only the bank's login publishes those.
std::optional<std::string_view> delivery_sender(std::string_view topic) {
  const auto under = [&](std::string_view root) {
    return starts_with(topic, root) && topic.substr(root.size(), 1) == "/";
  };
  if (under(APP_ROOT)) return std::nullopt;
  std::string_view rest = topic;
  if (under(TOPIC_ROOT)) rest = rest.substr(0, rest.rfind('/'));  // without the message id
  return rest.substr(rest.rfind('/') + 1);
}

// The event a received message becomes, decided by topic prefix and size alone; none: the router
// acknowledges and drops it.
const char* routed_name(const api::MqttMessage& m) {
  const std::size_t size = m.payload.size();
  if (starts_with(m.topic, std::string(SQUAD_ROOT) + "/")) {
    return size <= SQUAD_MAX ? "squad_packet" : nullptr;
  }
  if (starts_with(m.topic, std::string(LIVE_ROOT) + "/") && size <= LIVE_MAX) return "live";
  if (size > 0 && size <= MAX_PAYLOAD) return "incoming";
  return nullptr;
}

// The worker counts as busy for a delivery's hold while one lives: committing, building a view,
// publishing. It restores what the worker was before.
class Busy {
 public:
  explicit Busy(std::atomic<bool>& free) : free_(free), was_(free.exchange(false)) {}
  ~Busy() { free_ = was_; }
  Busy(const Busy&) = delete;
  Busy& operator=(const Busy&) = delete;

 private:
  std::atomic<bool>& free_;
  bool was_;
};

// The fields of a player record that the squad context reads, of the record or of the copy the
// service keeps of them.
template <class Record>
auto squad_fields(Record& record) {
  return std::tie(record.name, record.mounted, record.squad_eligible, record.phone_on,
                  record.vehicle_kind);
}

}  // namespace

// One item of the command queue: a user command, or a network event (with the generation of the
// client that produced it, when it came from a client).
struct WorkItem {
  WorkItem(std::string item_name = {}, Json item_args = Json::array())
      : name(std::move(item_name)), args(std::move(item_args)) {}
  std::string name;
  Json args = Json::array();
  std::optional<std::uint64_t> generation;
  bool notices = false;  // an event of a notice connection (NoticeLink), of that generation
  std::optional<api::MqttMessage> message;
  std::optional<api::MqttCredentials> credentials;
};

// The connection that carries the bank's notices alone: a client of its own under the account's
// login, subscribed only to the notice filter, so that no back-pressure of the inbox keeps it
// from reading. Its generations are its own; `live` tells its callbacks it is still kept.
struct NoticeLink {
  std::unique_ptr<api::MqttClient> client;
  std::uint64_t generation = 0;
  char slot = '0';  // the last digit of its client identifier, its own among those standing
  std::shared_ptr<std::atomic<bool>> live = std::make_shared<std::atomic<bool>>(true);
  std::optional<int> subscription;  // message id of its subscribe request
  bool granted = false;             // the broker granted the notice filter
  // Since when (monotonic seconds) a newer connection's subscription stands beside this one's,
  // which is then draining; renewed by each of its deliveries.
  std::optional<double> draining_since;
  // The topics of the notices it delivered while another connection stood beside it.
  std::set<std::string> delivered;
};

// A delivery the open batch handled while its client held it, released once the batch commits.
struct HeldAck {
  api::MqttClient* from = nullptr;  // the client that delivered it; every retirement commits first
  int id = 0;
  int qos = 0;
};

struct MessagingService::Worker : std::enable_shared_from_this<Worker> {
  Worker(Json feed, Json mqtt, MessagingOptions opts)
      : feed_config(std::move(feed)),
        config(mqtt.is_object() && !mqtt.empty() ? std::move(mqtt) : Json::object()),
        options(std::move(opts)),
        access(*options.clock) {}

  // Settings and hand-over.
  Json feed_config;
  Json config;
  MessagingOptions options;
  api::CredentialLease access;
  std::atomic<std::uint64_t> generation{0};
  std::uint64_t notice_generation = 0;  // the worker's only
  // User commands and network events in the order they arrived, but for the commands, the bank's
  // notices and the answers to the own publications, which go ahead of the rest (goes_ahead,
  // command). Commands have 512 places of their own; network events are never refused for lack
  // of room: the client holds a QoS 1 delivery until the worker has handled it only while the
  // worker is free with nothing else waiting (or the budget below has no room), so at most one
  // held delivery per client waits here, and the deliveries the client does not hold have a
  // budget of their own.
  core::SharedOrderQueue<WorkItem> commands{COMMAND_CAPACITY};
  // The deliveries waiting in `commands` that the client did not hold (DeliveryBudget), and the
  // ration of holds; under `deliveries_mutex`.
  std::mutex deliveries_mutex;
  DeliveryBudget deliveries;
  // Whether the worker is taking its next item or between two of its steps, rather than handling
  // an item, building a view or publishing: only then does a delivery held for its commit wait
  // for nothing else.
  std::atomic<bool> worker_free{false};
  // When the client last asked about a delivery of a sender (monotonic seconds), under
  // `deliveries_mutex`: whether the phone is quiet (may_hold).
  double last_delivery_at = -QUIET_SECONDS;
  // When the client's current hold began (monotonic seconds), under `deliveries_mutex`: the
  // client delivers one message at a time, so at most one of its holds is open.
  double hold_granted_at = 0.0;
  core::LatestSlot<MessagingView> events;
  std::atomic<bool> stopped{false};
  // The shutdown has begun: once the own squad point is cleared (`clearing` ends), every QoS 1
  // message is held until the worker has stored it or the client is disconnected, so that the
  // inflow stops while the shutdown stores what waits.
  std::atomic<bool> closing{false};
  std::atomic<bool> clearing{false};
  std::atomic<bool> started{false};
  std::mutex done_mutex;
  std::condition_variable done_changed;
  bool done = false;

  // Worker-owned state.
  std::unique_ptr<api::MqttClient> client;
  // The notice connections, oldest first: while a new one's subscription is not yet granted, and
  // while it drains afterwards, the one it replaces stays.
  std::deque<NoticeLink> notice_links;
  // The identity of their sessions (this installation's, account's and copy's), held until the
  // shutdown is over.
  std::optional<NoticeSession> notice_session;
  std::optional<api::PlayerIdentity> identity;
  std::optional<MessageStore> store;
  std::optional<std::string> number;
  std::optional<std::string> peer;
  bool powered = false;
  bool online = false;
  bool live_online = false;
  bool connected = false;
  std::map<int, std::string> pending;
  std::int64_t alert_serial = 0;
  std::map<std::string, LiveLocation> locations;
  std::optional<OwnPosition> location;
  std::map<int, std::pair<std::string, std::string>> live_pending;
  std::map<std::string, double> last_live_publish;
  SquadLocations squad;
  bool squad_online = false;
  std::optional<int> squad_mid;
  std::set<int> squad_mids;
  bool squad_published = false;
  int message_limit = PAGE;
  int conversation_limit = PAGE;
  std::string status = "Waiting for your linked account";
  std::string error;
  std::string history_warning;
  // The held deliveries the open batch has handled, released once it commits.
  std::vector<HeldAck> held_acks;
  bool failed = false;  // the worker ended on an error

  double wall() const { return options.clock->wall_seconds(); }
  double mono() const { return options.clock->monotonic_seconds(); }

  // --- entry from other threads -----------------------------------------------------------------

  // The only way the network and credential threads reach the worker. It never waits for room:
  // the network thread posts with the MQTT library's lock held, which a client may need for the
  // worker's next call, so a wait here could hold both for good. Its memory stays bounded: a held
  // QoS 1 delivery waits for the worker one at a time, and the others have their budget. The
  // bank's notices and the answers to the own publications take the lane ahead of everything that
  // waits (goes_ahead). A received message of a replaced client still goes in: the
  // worker stores it (handle); other events are dropped at stop or when their client is gone.
  void network_event(WorkItem item) {
    // Once stopped, only received messages go in, until the worker's shutdown has disconnected
    // their client: the client may have acknowledged them already, and the shutdown stores them.
    if (stopped && !stored_when_stale(item)) return;
    if (item.generation && !item.notices && *item.generation != generation.load() &&
        !stored_when_stale(item)) {
      return;
    }
    if (item.message && unheld(item)) {
      const std::string_view sender = delivery_sender(item.message->topic).value_or("");
      const std::size_t cost = cost_of(*item.message);
      const bool qos0 = item.message->qos == 0;
      std::lock_guard lock(deliveries_mutex);
      if (pays(*item.message) || (!deliveries.make_room(sender, cost) && qos0)) {
        deliveries.refuse(sender);
        return;
      }
      // An acknowledged delivery that does not pay is always admitted: may_hold made its room,
      // and the worker has only taken deliveries out since.
      deliveries.admit(sender, cost, qos0);
    }
    if (goes_ahead(item)) {
      commands.push_ahead(std::move(item));
    } else {
      commands.push(std::move(item));
    }
  }

  // Asked by the client on its network thread before it holds a QoS 1 delivery until the worker
  // has handled it. A hold puts the commit before the PUBACK, but the client reads nothing more
  // meanwhile, so a delivery is held only while nothing else waits for the worker, within the
  // interval's ration of holds, and while the worker is free or the phone is quiet (no delivery
  // for QUIET_SECONDS): the hold then lasts its own commit (and a quiet phone's, what the worker
  // has in hand), amid traffic BUSY_HOLD_SECONDS at most. Amid traffic the holds keep the reading
  // for at most their share of the time (DeliveryBudget::HOLD_SHARE): on a slow disk, holds
  // granted one after another as the worker came free again stopped the reading. So a burst is
  // still read at the network's pace. One that arrives amid a burst while the worker is busy or
  // anything waits, or past the ration, is acknowledged at once and kept in the budget, where it
  // is never shed; a full budget sheds QoS 0 deliveries only, and where none may go the delivery
  // is held after all (back-pressure: the broker keeps what follows), until the worker has the
  // backlog behind it. The bank's notices have no other copy and are always held, in the lane
  // ahead.
  api::HoldGrant may_hold(const api::MqttMessage& m) {
    const api::HoldGrant held = grants_hold(m);
    if (held.held) {
      std::lock_guard lock(deliveries_mutex);
      hold_granted_at = mono();
    }
    return held;
  }
  api::HoldGrant grants_hold(const api::MqttMessage& m) {
    const char* routed = routed_name(m);
    if (routed == nullptr) return false;  // the router acknowledges and drops it
    // At a stop nothing is held while the own squad point's clear waits for its acknowledgement,
    // which the held delivery would keep unread (the clear's own copy comes back first); then only
    // what is stored: a squad or live point is not kept past the stop, and a hold left for the
    // disconnect to end closes the connection without its clean goodbye.
    if (closing) return !clearing && std::string_view(routed) == "incoming";
    const auto sender = delivery_sender(m.topic);
    if (!sender) return true;
    const double now = mono();
    std::lock_guard lock(deliveries_mutex);
    const bool quiet = now - last_delivery_at >= QUIET_SECONDS;
    last_delivery_at = now;
    if ((worker_free || quiet) && commands.size() == 0 && deliveries.spend_hold(now, quiet)) {
      return quiet ? api::HoldGrant(true) : api::HoldGrant(true, BUSY_HOLD_SECONDS);
    }
    // A heavy sender's delivery past the mark is acknowledged here and dropped on arrival
    // (network_event): a hold would stop the reading, and the broker would then drop whatever
    // came next, a light sender's as likely as the flood's.
    if (pays(m)) return false;
    return !deliveries.make_room(*sender, cost_of(m));
  }

  // Whether a live delivery's sender pays for a budget past three quarters (DeliveryBudget::pays),
  // under `deliveries_mutex`. A retained replay never does: the broker queued it whole at the
  // subscription, and it is what the store is to hold, not a flood.
  bool pays(const api::MqttMessage& m) const {
    const auto sender = delivery_sender(m.topic);
    return !m.retained && sender && deliveries.pays(*sender, cost_of(m));
  }

  // What takes the lane ahead of the backlog: the bank's notices, whose hold lasts until they are
  // handled, and the broker's answers to the phone's own publications, which order nothing that
  // waits (the publication is at the broker already), so that the own message shows as sent when
  // the broker has it, not once a flood's backlog is stored.
  static bool goes_ahead(const WorkItem& item) {
    return item.message ? !delivery_sender(item.message->topic) : item.name == "published";
  }
  // What someone waits to see, shown with the batch that handled it rather than with the burst's
  // next view: the user's own commands (the own message in its conversation), which come at a
  // person's pace, and the bank's notices, whose holds commit their batch anyway.
  static bool shown_at_once(const WorkItem& item) {
    if (item.generation) return item.notices && item.name == "incoming";
    return !NETWORK_EVENTS.contains(item.name) && !HOST_FEEDS.contains(item.name);
  }
  // Not held by the client, and so budgeted: QoS 0, and QoS 1 acknowledged at once.
  static bool unheld(const WorkItem& item) {
    return item.message && (item.message->qos == 0 || item.message->acknowledged);
  }
  // A received message (private message or bank notice) whose client has been replaced: the
  // worker still stores it, since the client may have acknowledged it already.
  static bool stored_when_stale(const WorkItem& item) {
    return item.message && item.name == "incoming";
  }
  // What a waiting unheld delivery costs the budget.
  static std::size_t cost_of(const api::MqttMessage& m) {
    return sizeof(WorkItem) + m.topic.size() + m.payload.size();
  }

  // The next item, passing over shed deliveries; waits up to `wait` when there is none.
  std::optional<WorkItem> next_item(std::chrono::duration<double> wait) {
    worker_free = true;
    std::optional<WorkItem> item =
        wait <= std::chrono::duration<double>::zero() ? commands.try_pop() : commands.pop_for(wait);
    if (item) worker_free = false;
    while (item && unheld(*item)) {
      const std::string_view sender = delivery_sender(item->message->topic).value_or("");
      bool kept = true;
      {
        std::lock_guard lock(deliveries_mutex);
        kept = deliveries.take(sender);
      }
      if (kept) break;
      item = commands.try_pop();
    }
    return item;
  }

  // One line per burst of shed or refused QoS 0 deliveries, once the burst's backlog has drained.
  void report_drops() {
    std::optional<std::size_t> dropped;
    {
      std::lock_guard lock(deliveries_mutex);
      dropped = deliveries.drained_drops();
    }
    if (dropped) diag::event("mqtt.deliveries_dropped", Json{{"count", *dropped}});
  }

  api::MqttCallbacks callbacks_for(std::uint64_t gen, api::MqttClient* owner) {
    std::weak_ptr<Worker> weak = weak_from_this();
    auto post = [weak, gen](WorkItem item) {
      if (auto self = weak.lock()) {
        item.generation = gen;
        self->network_event(std::move(item));
      }
    };
    api::MqttCallbacks callbacks;
    callbacks.connected = [post](bool accepted) { post({"connected", Json::array({accepted})}); };
    callbacks.connect_failed = [post] { post({"status", Json::array({OFFLINE})}); };
    callbacks.disconnected = [post] { post({"disconnected"}); };
    callbacks.subscribed = [post](int id, std::vector<bool> granted) {
      post({"subscription_result", Json::array({id, Json(granted)})});
    };
    callbacks.published = [post](int id, bool ok) { post({"published", Json::array({id, ok})}); };
    callbacks.message = [post, owner](const api::MqttMessage& m) { route_message(m, owner, post); };
    callbacks.may_hold = [weak](const api::MqttMessage& m) {
      auto self = weak.lock();
      return self ? self->may_hold(m) : api::HoldGrant(true);
    };
    callbacks.keep_waiting = [weak, gen] {
      auto self = weak.lock();
      // Not ended by a stop: the shutdown stores the held delivery and releases it, and its
      // disconnect ends a hold that is still open.
      return self && self->generation.load() == gen;
    };
    return callbacks;
  }

  // A notice connection's callbacks: its notices always held, in the lane ahead; its other events
  // only while the worker keeps it.
  api::MqttCallbacks notice_callbacks_for(std::uint64_t gen,
                                          std::shared_ptr<std::atomic<bool>> live,
                                          api::MqttClient* owner) {
    std::weak_ptr<Worker> weak = weak_from_this();
    auto post = [weak, gen, live](WorkItem item) {
      auto self = weak.lock();
      if (!self || (!*live && !stored_when_stale(item))) return;
      item.generation = gen;
      item.notices = true;
      self->network_event(std::move(item));
    };
    api::MqttCallbacks callbacks;
    callbacks.connected = [post](bool accepted) { post({"connected", Json::array({accepted})}); };
    callbacks.connect_failed = [] {};
    callbacks.disconnected = [post] { post({"disconnected"}); };
    callbacks.subscribed = [post](int id, std::vector<bool> granted) {
      post({"subscription_result", Json::array({id, Json(granted)})});
    };
    callbacks.published = [](int, bool) {};
    callbacks.message = [post, owner](const api::MqttMessage& m) {
      if (starts_with(m.topic, std::string(APP_ROOT) + "/")) {
        route_message(m, owner, post);
      } else if (m.qos != 0 && !m.acknowledged) {  // not subscribed: nothing else belongs here
        diag::mqtt_call("ack", {}, [&] { return owner->ack(m.id, m.qos); });
      }
    };
    callbacks.may_hold = [](const api::MqttMessage& m) { return routed_name(m) != nullptr; };
    callbacks.keep_waiting = [weak, live] { return !weak.expired() && *live; };
    return callbacks;
  }

  // Decides by topic prefix and size which event a received message becomes; decodes nothing.
  template <typename Post>
  static void route_message(const api::MqttMessage& m, api::MqttClient* owner, Post& post) {
    const char* name = routed_name(m);
    if (name == nullptr) {
      if (m.qos != 0 && !m.acknowledged) {
        diag::mqtt_call("ack", {}, [&] { return owner->ack(m.id, m.qos); });
      }
      return;
    }
    WorkItem item;
    item.name = name;
    item.message = m;
    post(std::move(item));
  }

  // --- the worker
  // ---------------------------------------------------------------------------------

  void run() {
    try {
      number = api::phone_number(identity->steam_id);
      StoreOptions store_options;
      store_options.open = options.store_open;
      store_options.clock = options.clock;
      store.emplace(options.path ? *options.path : api::history_path(identity->steam_id), *number,
                    store_options);
      // The log's checkpoint costs two more syncs of the disk: it runs once the held deliveries
      // are released (commit_writes), never inside a commit that a delivery's hold waits for.
      store->defer_checkpoints();
      notice_session = NoticeSession::claim(store->path(), identity->steam_id, options.profile);
      if (!notice_session->slot()) diag::event("mqtt.notice_session", Json{{"state", "drawn"}});
      if (store->history_recovery() && store->history_recovery()->failed != 0) {
        history_warning = HISTORY_WARNING;
      }
      store->clear_locations();
      status = "Connecting to messaging…";
      emit();
      double periodic = 0;
      // Whether handled items wait for their view, and since when the first of them.
      bool unseen = false;
      double unseen_since = 0;
      double view_every = VIEW_INTERVAL;  // while a burst lasts
      while (!stopped) {
        const double started_at = mono();
        const bool dropped = maintain_access(started_at);
        // While handled items wait for their view, a short wait tells whether the burst goes on.
        auto item = next_item(unseen ? BURST_PAUSE : COMMAND_WAIT);
        const bool paused = !item;
        const double batch_end = mono() + 0.025;
        int count = 0;
        bool awaited = false;  // the batch handled what someone waits to see (shown_at_once)
        // What the worker writes shares one transaction until it commits (commit_due), and the
        // deliveries held for it are released once it has.
        if (!store->in_batch()) store->begin_batch();
        while (item) {
          if (!unseen) unseen_since = mono();
          unseen = true;
          awaited = awaited || shown_at_once(*item);
          try {
            handle(std::move(*item));
          } catch (const core::ValueError& failure) {
            diag::fault("mqtt.command_failed", failure);
            error = failure.what();
          }
          if (++count >= 64 || mono() >= batch_end) break;
          item = next_item({});
        }
        // One view per burst: when it pauses, and at most every `view_every` while it lasts, but
        // at once for what someone waits to see. (A microsecond's slack: the difference of two
        // clock readings rounds.)
        const auto show = [&] {
          return dropped ||
                 (unseen && (paused || awaited || mono() - unseen_since >= view_every - 1e-6));
        };
        const bool commit_wanted =
            started_at >= periodic || !held_acks.empty() || commands.size() == 0;
        // A view that alone makes the commit pays for it: on a slow disk its sync, not the
        // snapshot, is what a view costs.
        const bool view_commits = !commit_wanted && show();
        const double view_began = mono();
        if (commit_wanted || view_commits) commit_writes();
        report_drops();
        if (show()) {
          const double snapshot_began = mono();
          commit_writes();  // the commit itself may have made the view due
          std::optional<MessagingView> view;
          {
            const Busy busy(worker_free);
            view = build_view();
          }
          events.put(std::move(*view));
          unseen = false;
          const double cost = mono() - (view_commits ? view_began : snapshot_began);
          view_every = std::max(VIEW_INTERVAL, VIEW_COST_SHARE * cost);
        }
        if (started_at >= periodic) {
          // Publishing waits for the client, which a held delivery keeps busy.
          const Busy busy(worker_free);
          publish_queued();
          publish_locations();
          publish_squad();
          const bool expired = expire_locations();
          if (squad.expire(wall()) || expired) emit();
          periodic = started_at + 0.5;
        }
      }
    } catch (const std::exception& failure) {
      failed = true;
      diag::fault("mqtt.worker_failed", failure);
      MessagingView view;
      view.number = number;
      view.squad_status = "Squad unavailable";
      view.alert_serial = alert_serial;
      view.status = "Messaging stopped";
      view.error = stopped_text();
      view.history_read = false;
      events.put(std::move(view));
    }
    shutdown();
  }

  // At a stop, the received messages still waiting are stored before the worker leaves: the
  // client acknowledged most of them at once, and the broker will not send them again. The other
  // waiting items are dropped. The drains give up at `until`, inside the host's wait for the
  // shutdown; what waits is within the budget and the one held delivery.
  void drain_received(double until) {
    if (!store->in_batch()) store->begin_batch();
    while (auto item = next_item({})) {
      // Every delivery is handled: a message is stored, and a squad or live point, kept no longer,
      // is released, so that no hold is left for the disconnect to end (the connection would
      // close without its clean goodbye).
      const bool delivery =
          item->name == "incoming" || item->name == "squad_packet" || item->name == "live";
      if (delivery && item->message) {
        try {
          handle(std::move(*item));
        } catch (const core::ValueError& failure) {
          diag::fault("mqtt.command_failed", failure);
        }
      }
      if (mono() >= until) break;
    }
  }

  // Why the worker stopped, for the user: a damaged history file is named, since a restart does
  // not mend it.
  std::string stopped_text() const {
    return store::damaged_file_text_of(
               [&] { return options.path ? *options.path : api::history_path(identity->steam_id); },
               "phone history",
               "No message can be shown, sent or received while it cannot be read.")
        .value_or("Could not open or save phone history.");
  }

  // What the worker handled before the stop is kept, and what its client was handed is stored
  // (not after a failure: the store's close rolls back what it had not committed).
  void store_what_waits(double until) {
    try {
      if (!failed && store) drain_received(until);
      if (!failed) commit_writes();
    } catch (const std::exception& failure) {
      failed = true;
      diag::fault("mqtt.worker_failed", failure);
    }
  }

  // The own squad point is cleared first, while the client still reads (with Paho a held delivery
  // would keep the publish waiting); then the client holds what it reads, so that at most one
  // delivery more comes in per commit, and what waits is stored before and after the disconnect.
  void shutdown() {
    const double drain_until = mono() + DRAIN_SECONDS;
    try {
      clearing = true;
      closing = true;
      if (client) {
        try {
          const auto handle = clear_squad();
          if (handle && handle->rc == 0) client->wait_for_publish(handle->mid, 1.0);
        } catch (...) {
        }
      }
      clearing = false;
      store_what_waits(drain_until);
      if (client) {
        client->disconnect();
        client.reset();
      }
      // What they delivered is committed and released above (or rolled back after a failure).
      for (NoticeLink& link : notice_links) end_notice_link(link);
      notice_links.clear();
      held_acks.clear();
      // What the clients were handed until their disconnect (no client: nothing is released).
      store_what_waits(drain_until);
      if (store) store->close();
      store.reset();
    } catch (...) {
      diag::thread_error(std::current_exception());
    }
    // The copy slot is free for the next service once this one's connections are gone.
    notice_session.reset();
    {
      std::lock_guard lock(done_mutex);
      done = true;
    }
    done_changed.notify_all();
  }

  void emit() { events.put(build_view()); }
  MessagingView build_view() {
    const StoreSnapshot s = store->snapshot(peer, message_limit, conversation_limit);
    MessagingView view;
    view.number = s.number;
    view.contacts = s.contacts;
    view.conversations = s.conversations;
    view.messages = s.messages;
    view.peer = s.peer;
    view.more_messages = s.more_messages;
    view.more_conversations = s.more_conversations;
    view.unread = s.unread;
    view.blocked = s.blocked;
    view.status = status;
    view.error = error.empty() ? history_warning : error;
    view.alert_serial = alert_serial;
    view.live_locations = locations;
    view.squad_id = squad.squad_id;
    for (const auto& [member, point] : squad.members) view.squad_locations[member] = point.marker();
    view.squad_status = squad_online     ? "Squad connected"
                        : squad.squad_id ? "Squad access unavailable"
                                         : "No squad";
    return view;
  }

  // --- access and connection
  // ------------------------------------------------------------------------

  bool maintain_access(double now) {
    retire_drained();
    bool dropped = false;
    if ((client || !notice_links.empty()) && !access.valid(now)) {
      dropped = client != nullptr;
      drop_access("Messaging access expired · Renewing…");
    }
    if (access.begin(now)) {
      std::weak_ptr<Worker> weak = weak_from_this();
      core::start_thread("phone-mqtt-auth", [weak] {
        if (auto self = weak.lock()) self->authenticate();
      });
    }
    return dropped;
  }

  void authenticate() {
    WorkItem item{"credentials"};
    try {
      item.credentials =
          api::mqtt_credentials(feed_config, identity, options.credentials, *options.clock);
    } catch (const api::CredentialError& failure) {
      item = {"credentials_error",
              Json::array({failure.what(), failure.retryable(), failure.retry_after()})};
    } catch (const api::IdentityError& failure) {
      item = {"credentials_error", Json::array({failure.what(), failure.retryable(), 15})};
    } catch (const std::exception&) {
      item = {"credentials"};
    }
    network_event(std::move(item));
  }

  void connect(const std::string& password, const std::optional<std::string>& username_in,
               const Json& transport) {
    std::optional<std::string> username = username_in;
    if (!username && access.current) username = access.current->username;
    if (!username || !api::username_matches(*username, identity)) {
      throw core::ValueError("Messaging access does not match the linked account.");
    }
    const std::uint64_t gen = ++generation;
    client = make_client();
    const auto endpoint =
        api::configure_transport(transport.is_object() && !transport.empty() ? transport : config);
    api::MqttSettings settings;
    settings.client_id = "gvl-phone-" + *number + "-" + client_suffix();
    settings.username = *username;
    settings.password = password;
    settings.max_hold_seconds = hold_seconds(options.store_open.busy_timeout);
    client->connect(*endpoint, settings, callbacks_for(gen, client.get()));
    open_notice_link(*endpoint, settings);
  }

  std::unique_ptr<api::MqttClient> make_client() const {
    return options.client_factory ? options.client_factory() : api::default_mqtt_client();
  }
  static std::string client_suffix() {
    std::string suffix = core::uuid4();
    suffix.erase(std::remove(suffix.begin(), suffix.end(), '-'), suffix.end());
    return suffix.substr(0, 12);
  }

  // A new notice connection under the login of `inbox` (a client identifier of its own: the
  // broker lets one identifier stand once), made before the one it replaces goes: that one drains
  // once the new one's subscription is granted and is retired after (on_notice_event), so that a
  // renewal or a reconnection the program chooses leaves no gap in which a notice reaches nobody.
  // A notice that both deliver is stored once (its id). Its session is kept by the broker while
  // the connection is down, so that the notices published meanwhile come once the library has
  // reconnected or the next run of this copy connects; its identifier is the copy's own
  // (NoticeSession) with a last digit that no standing connection has, so that the broker keeps
  // few sessions for the phone and never takes one connection over for another.
  void open_notice_link(const api::MqttTransport& endpoint, const api::MqttSettings& inbox) {
    if (!identity) return;
    // What stays while the new one connects: the connections whose subscription stands (the
    // newest, and those still draining behind it).
    retire_notice_links([](const NoticeLink& link) { return !link.granted; });
    char slot = '0';
    while (std::any_of(notice_links.begin(), notice_links.end(),
                       [slot](const NoticeLink& other) { return other.slot == slot; })) {
      ++slot;
    }
    NoticeLink& link = notice_links.emplace_back();
    link.generation = ++notice_generation;
    link.slot = slot;
    link.client = options.notice_client_factory ? options.notice_client_factory()
                  : options.client_factory      ? options.client_factory()
                                                : api::mosquitto_mqtt_client();
    api::MqttSettings settings = inbox;
    settings.client_id = "gvl-notices-" + *number + "-" + notice_session->base() + slot;
    settings.clean_session = false;
    link.client->connect(endpoint, settings,
                         notice_callbacks_for(link.generation, link.live, link.client.get()));
  }

  // The notice filter, of the account's Steam ID.
  std::string notice_filter() const {
    return std::string(APP_ROOT) + "/" + identity->steam_id + "/+";
  }

  // Ends a notice connection: it unsubscribes first, so that the broker keeps nothing more for
  // its session once it is gone.
  void end_notice_link(NoticeLink& link) {
    *link.live = false;
    if (identity) {
      diag::mqtt_call("unsubscribe", {}, [&] { return link.client->unsubscribe(notice_filter()); });
    }
    link.client->disconnect();
  }

  // Retires the notice connections that `goes` picks, after committing and releasing what they
  // delivered.
  template <typename Picks>
  void retire_notice_links(Picks goes) {
    if (std::none_of(notice_links.begin(), notice_links.end(), goes)) return;
    if (store && store->in_batch()) {
      commit_writes();
      store->begin_batch();
    }
    std::deque<NoticeLink> kept;
    for (NoticeLink& link : notice_links) {
      if (goes(link)) {
        end_notice_link(link);
      } else {
        kept.push_back(std::move(link));
      }
    }
    notice_links = std::move(kept);
  }

  NoticeLink* notice_link(std::uint64_t gen) {
    for (NoticeLink& link : notice_links) {
      if (link.generation == gen) return &link;
    }
    return nullptr;
  }

  // Commits the batch's writes, then releases the deliveries held for them, in their order. The
  // worker keeps one transaction open over its batches while a backlog lasts, so that catching up
  // costs one sync of the file rather than one per batch, and commits it (`commit_due` in run) once
  // nothing waits, when a held delivery is in it (its hold waits for the commit), before it shows
  // a view and before its periodic step, which publishes what the store holds.
  // A commit that fails is made once more while its transaction stands, before the error ends the
  // worker: a bank notice in the batch has no other copy.
  void commit_writes() {
    if (!store || !store->in_batch()) return;
    const Busy busy(worker_free);
    try {
      store->commit_batch();
    } catch (const store::DatabaseError& failure) {
      if (!store->in_batch()) throw;
      diag::fault("mqtt.store_retry", failure);
      store->commit_batch();
    }
    for (const HeldAck& held : std::exchange(held_acks, {})) {
      diag::mqtt_call("ack", {}, [&] { return held.from->ack(held.id, held.qos); });
      hold_released(held.from);
    }
    try {
      store->checkpoint_if_due();
    } catch (const store::DatabaseError& failure) {
      // What is committed stays in the log, which the next checkpoint copies.
      diag::fault("mqtt.checkpoint", failure);
    }
  }

  void disconnect_client(const std::string& text) {
    // What the current client delivered is committed and released before it goes.
    if (store && store->in_batch()) {
      commit_writes();
      store->begin_batch();
    }
    ++generation;
    std::unique_ptr<api::MqttClient> old = std::move(client);
    handle(WorkItem{"disconnected"});
    if (old) old->disconnect();
    status = text;
  }

  // The access is gone: no connection of the account may stay.
  void drop_access(const std::string& text) {
    if (client) disconnect_client(text);
    retire_notice_links([](const NoticeLink&) { return true; });
  }

  // --- dispatch ---------------------------------------------------------------------------------

  void handle(WorkItem item) {
    if (item.generation && item.notices) {
      NoticeLink* link = access.valid() ? notice_link(*item.generation) : nullptr;
      if (link == nullptr) {
        if (stored_when_stale(item)) on_incoming(*item.message, nullptr);
        return;
      }
      diag::event("mqtt." + item.name, Json{{"connection", "notices"}});
      on_notice_event(*link, item);
      return;
    }
    if (item.generation) {
      if (*item.generation != generation.load() || !access.valid()) {
        // A received message of a replaced client (or one that arrived as the access ran out) is
        // stored all the same, never acknowledged: the client may have acknowledged it already,
        // and the broker will not send it again.
        if (stored_when_stale(item)) on_incoming(*item.message, nullptr);
        return;
      }
      item.generation.reset();
      handle(std::move(item));
      return;
    }
    // Only the user's next command clears the error: the host's feeds and network events arrive
    // many times a second and would wipe it before it is ever shown.
    if (!NETWORK_EVENTS.contains(item.name) && !HOST_FEEDS.contains(item.name)) error.clear();
    if (NETWORK_EVENTS.contains(item.name)) {
      diag::event("mqtt." + item.name);
    } else if (WRITE_COMMANDS.contains(item.name)) {
      diag::event("messaging.command", Json{{"operation", item.name}});
    }
    if (!handle_event(item.name, item.args, &item)) handle_command(item.name, item.args);
  }

  // Releases a held delivery of `from` (none: its client is gone): at once outside a batch, else
  // once the batch has committed.
  void ack(const api::MqttMessage& m, api::MqttClient* from) {
    if (m.qos == 0 || m.acknowledged || from == nullptr) return;
    if (store && store->in_batch()) {
      held_acks.push_back({from, m.id, m.qos});
    } else {
      diag::mqtt_call("ack", {}, [&] { return from->ack(m.id, m.qos); });
      hold_released(from);
    }
  }

  // The ack of a delivery the inbox client held ends its hold: the reading is owed its share of
  // the time before the next one (DeliveryBudget::HOLD_SHARE). The notices' lane is not rationed.
  void hold_released(const api::MqttClient* from) {
    if (from != client.get()) return;
    std::lock_guard lock(deliveries_mutex);
    deliveries.hold_ended(hold_granted_at, mono());
  }

  // An event of the notice connection `link`: it subscribes the notice filter on every accepted
  // connection, and once that is granted, the connections it replaces drain (retire_drained). A
  // draining connection that loses its connection has nothing more to deliver: it goes.
  void on_notice_event(NoticeLink& link, const WorkItem& item) {
    const std::uint64_t gen = link.generation;  // `link` moves as others go
    if (link.draining_since && (item.name == "connected" || item.name == "disconnected")) {
      retire_notice_links([gen](const NoticeLink& other) { return other.generation == gen; });
      return;
    }
    if (item.name == "connected") {
      link.granted = false;
      link.subscription.reset();
      if (!item.args.at(0).get<bool>()) return;
      const std::vector<std::pair<std::string, int>> filters = {{notice_filter(), 1}};
      const auto ticket = diag::mqtt_call("subscribe", {1, nullptr},
                                          [&] { return link.client->subscribe(filters); });
      if (ticket.rc == 0) link.subscription = ticket.mid;
    } else if (item.name == "subscription_result") {
      if (!link.subscription || item.args.at(0).get<int>() != *link.subscription) return;
      const Json& flags = item.args.at(1);
      link.granted = flags.size() == 1 && flags[0].get<bool>();
      if (!link.granted) return;
      for (NoticeLink& older : notice_links) {
        if (older.generation < gen && older.granted && !older.draining_since) {
          older.draining_since = mono();
        }
      }
      retire_drained();
    } else if (item.name == "disconnected") {
      link.granted = false;
      link.subscription.reset();
    } else if (item.name == "incoming") {
      if (link.draining_since) link.draining_since = mono();
      if (notice_links.size() > 1) link.delivered.insert(item.message->topic);
      on_incoming(*item.message, link.client.get());
      retire_drained();
    }
  }

  // Retires the draining notice connections that have delivered everything sent to them before a
  // newer one's subscription stood: those that delivered a notice that a newer granted connection
  // delivered too, or delivered nothing for NOTICE_DRAIN_QUIET_SECONDS; those never granted are
  // not kept behind them. The last connection standing keeps no record of what it delivered.
  void retire_drained() {
    const double now = mono();
    const auto drained = [&](const NoticeLink& old) {
      if (!old.draining_since) return false;
      if (now - *old.draining_since >= NOTICE_DRAIN_QUIET_SECONDS) return true;
      return std::any_of(notice_links.begin(), notice_links.end(), [&](const NoticeLink& newer) {
        return newer.generation > old.generation && newer.granted &&
               std::any_of(newer.delivered.begin(), newer.delivered.end(),
                           [&](const std::string& topic) { return old.delivered.contains(topic); });
      });
    };
    retire_notice_links(drained);
    if (notice_links.size() == 1) notice_links.front().delivered.clear();
  }

  // The network events; false for any other name.
  bool handle_event(const std::string& name, const Json& args, WorkItem* item) {
    if (name == "credentials_error") {
      const int delay = args.size() > 2 ? args[2].get<int>() : 15;
      access.fail(api::CredentialError(
          args[0].get<std::string>(),
          args[1].get<bool>() ? api::Retryable::yes : api::Retryable::no, delay));
      if (!access.valid()) drop_access(args[0].get<std::string>());
      status = args[0].get<std::string>();
    } else if (name == "credentials") {
      on_credentials(item ? item->credentials : std::nullopt);
    } else if (name == "connected") {
      on_connected(args.at(0).get<bool>());
    } else if (name == "subscription_result") {
      const int id = args.at(0).get<int>();
      const Json& flags = args.at(1);
      if (squad_mids.contains(id)) {
        if (squad_mid && *squad_mid == id) {
          squad_online = flags.size() == 1 && flags[0].get<bool>();
          if (!squad_online) squad.reset();
        }
      } else {
        const bool inbox = !flags.empty() && flags[0].get<bool>();
        const bool live = flags.size() > 1 && flags[1].get<bool>();
        handle(WorkItem{"subscribed", Json::array({inbox, live})});
      }
    } else if (name == "subscribed") {
      online = args.at(0).get<bool>();
      live_online = args.size() > 1 ? args[1].get<bool>() : online;
      status = online && live_online ? "Messaging connected"
               : online              ? "Messaging connected · Live location access denied"
                                     : "Inbox access denied · Check MQTT permissions";
    } else if (name == "disconnected") {
      connected = squad_online = squad_published = online = live_online = false;
      squad.reset();
      pending.clear();
      live_pending.clear();
      last_live_publish.clear();
      locations.clear();
      status = OFFLINE;
    } else if (name == "status") {
      status = args.at(0).get<std::string>();
    } else if (name == "published") {
      const int id = args.at(0).get<int>();
      const bool ok = args.at(1).get<bool>();
      if (const auto entry = pending.find(id); entry != pending.end()) {
        if (ok) store->mark_sent(entry->second);
        pending.erase(entry);
      }
      if (const auto entry = live_pending.find(id); entry != live_pending.end()) {
        if (ok && entry->second.first == "clear") store->location_cleared(entry->second.second);
        live_pending.erase(entry);
      }
    } else if (name == "incoming") {
      on_incoming(*item->message, client.get());
    } else if (name == "live") {
      on_live(*item->message);
    } else if (name == "squad_packet") {
      if (connected) squad.receive(item->message->topic, item->message->payload, wall());
      ack(*item->message, client.get());
    } else {
      return false;
    }
    return true;
  }

  void on_credentials(const std::optional<api::MqttCredentials>& pair) {
    const std::optional<api::MqttCredentials> previous = access.current;
    if (access.accept(pair)) {
      if (client && previous && pair->same_login(*previous)) {
        if (online) {
          status = live_online ? "Messaging connected"
                               : "Messaging connected · Live location access denied";
        }
        return;
      }
      try {
        if (client) disconnect_client("Renewing messaging access…");
        connect(pair->password, pair->username, pair->transport());
        return;
      } catch (const std::exception&) {
        if (client) disconnect_client(UNAVAILABLE);
        access.fail(api::CredentialError(UNAVAILABLE));
      }
    }
    status = UNAVAILABLE;
  }

  void on_connected(bool accepted) {
    connected = accepted;
    squad_online = false;
    squad_mid.reset();
    squad_mids.clear();
    squad.reset();
    squad.last_publish = -std::numeric_limits<double>::infinity();
    online = live_online = false;
    status = accepted ? "Connecting to inbox…" : "Messaging access denied · Check MQTT permissions";
    if (!accepted) return;
    // The bank's notices have a connection of their own (open_notice_link).
    const std::vector<std::pair<std::string, int>> filters = {
        {std::string(TOPIC_ROOT) + "/" + *number + "/+/+", 1},
        {std::string(LIVE_ROOT) + "/" + *number + "/+", 1}};
    diag::mqtt_call("subscribe", {1, nullptr}, [&] { return client->subscribe(filters); });
    clear_squad();
    subscribe_squad();
  }

  // `from`: the client that delivered it; none: that client is gone, and nothing is
  // acknowledged.
  void on_incoming(const api::MqttMessage& m, api::MqttClient* from) {
    const auto ack = [&](const api::MqttMessage& delivered) { this->ack(delivered, from); };
    if (starts_with(m.topic, std::string(APP_ROOT) + "/")) {
      std::optional<AppNotice> notice;
      try {
        if (identity) notice = decode_app_notification(m.topic, m.payload, identity->steam_id);
      } catch (const std::exception&) {
      }
      if (notice) {
        const bool read = powered && peer == std::string(COFFRA);
        if (stored([&] { return store->save_app_notification(*notice, read); }) && powered &&
            !read) {
          ++alert_serial;
        }
      }
      ack(m);
      return;
    }
    Message message;
    try {
      message = decode_message(m.topic, m.payload, *number);
    } catch (const core::ValueError&) {
      ack(m);
      return;
    }
    const bool read = powered && peer == message.sender;
    if (stored([&] { return store->save(message, false, read); }) && powered && !read &&
        !m.retained) {
      ++alert_serial;
    }
    ack(m);
  }

  // A received message whose write failed is written once more before the error goes on (and
  // ends the worker unacknowledged): nothing delivers it again, since the session is clean and
  // a bank notice has no retained copy, so a passing failure would otherwise lose it.
  template <typename Save>
  bool stored(Save save) {
    try {
      return save();
    } catch (const store::DatabaseError& failure) {
      diag::fault("mqtt.store_retry", failure);
      return save();
    }
  }

  void on_live(const api::MqttMessage& m) {
    try {
      const std::string sender = live_sender(m.topic, *number);
      if (m.payload.empty()) {
        locations.erase(sender);
      } else if (store->is_contact(sender) && !store->is_blocked(sender)) {
        const LiveLocation point = decode_live(m.topic, m.payload, *number, wall());
        const auto old = locations.find(sender);
        if (old == locations.end() || point.timestamp >= old->second.timestamp) {
          locations[sender] = point;
        }
      }
    } catch (const core::ValueError&) {
    }
    ack(m, client.get());
  }

  // --- commands
  // -----------------------------------------------------------------------------------

  static void need(const Json& args, std::size_t least, std::size_t most) {
    if (!args.is_array() || args.size() < least || args.size() > most) {
      throw core::ValueError("Invalid messaging command.");
    }
  }

  void handle_command(const std::string& name, const Json& args) {
    if (name == "send") {
      need(args, 2, 2);
      if (!powered) throw core::ValueError("Turn your inventory phone on to send messages.");
      store->save(
          new_message(*number, args[0], args[1], std::nullopt, std::nullopt, *options.clock), true);
    } else if (name == "share_pin") {
      need(args, 3, 5);
      if (!powered) throw core::ValueError("Turn your inventory phone on to share location.");
      const auto point = api::location_point(Json{{"x", args[1]}, {"y", args[2]}});
      std::string text;
      if (args.size() > 3) {
        text = "Shared waypoint: " + map::waypoint_name(json_string(args[3]));
      } else {
        text = "Shared location · " + map::whatsector(point.x, point.y);
      }
      const Json icon = args.size() > 4 ? args[4] : Json("dot");
      store->save(
          new_message(*number, args[0], text, Json{{"x", point.x}, {"y", point.y}, {"icon", icon}},
                      std::nullopt, *options.clock),
          true);
    } else if (name == "share_pins") {
      need(args, 5, 5);
      if (!powered) throw core::ValueError("Turn your inventory phone on to share location.");
      std::string text;
      if (core::json_truthy(args[3])) {
        text = "Shared waypoint: " + map::waypoint_name(json_string(args[3]));
      } else {
        const auto point = api::location_point(Json{{"x", args[1]}, {"y", args[2]}});
        text = "Shared location · " + map::whatsector(point.x, point.y);
      }
      store->queue_shared(args[0], text, Json{{"x", args[1]}, {"y", args[2]}, {"icon", args[4]}});
    } else if (name == "share_contact") {
      need(args, 2, 2);
      if (!powered) throw core::ValueError("Turn your inventory phone on to share a contact.");
      const std::string shared = normalize_number(args[1]);
      const auto saved = store->contact_name(shared);
      if (!saved || store->is_blocked(shared)) {
        throw core::ValueError("Choose a saved, unblocked contact to share.");
      }
      store->queue_shared(args[0], "Shared contact: " + *saved, std::nullopt,
                          Json{{"number", shared}, {"name", *saved}});
    } else if (name == "contact") {
      need(args, 2, 2);
      store->contact(args[0], args[1]);
    } else if (name == "edit_contact") {
      need(args, 3, 3);
      store->edit_contact(args[0], args[1], args[2]);
      if (args[0] != args[1] && args[0].is_string()) locations.erase(args[0].get<std::string>());
    } else if (name == "delete_conversation") {
      need(args, 1, 1);
      store->delete_conversation(args[0]);
      if (peer && args[0] == *peer) peer.reset();
    } else if (name == "remove_contact") {
      need(args, 1, 1);
      store->remove_contact(args[0]);
      if (args[0].is_string()) locations.erase(args[0].get<std::string>());
    } else if (name == "block") {
      need(args, 2, 2);
      store->set_blocked(args[0], core::json_truthy(args[1]));
      if (core::json_truthy(args[1]) && args[0].is_string()) {
        locations.erase(args[0].get<std::string>());
      }
    } else if (name == "share_live") {
      need(args, 2, 2);
      store->set_sharing(args[0], core::json_truthy(args[1]));
    } else if (name == "view") {
      need(args, 1, 1);
      std::optional<std::string> next;
      if (args[0] == std::string(COFFRA)) {
        next = std::string(COFFRA);
      } else if (core::json_truthy(args[0])) {
        next = normalize_number(args[0]);
      }
      if (next != peer) message_limit = PAGE;
      peer = next;
      if (peer && powered) store->mark_read(*peer);
    } else if (name == "older") {
      message_limit += PAGE;
    } else if (name == "more_conversations") {
      conversation_limit += PAGE;
    } else if (name == "power") {
      powered = core::json_truthy(args.at(0));
      if (!powered) {
        peer.reset();
        location.reset();
        store->clear_locations();
        clear_squad();
      }
    } else if (name == "position") {
      on_position(args.empty() ? Json() : args[0]);
    } else if (name == "squad") {
      need(args, 4, 5);
      on_squad(args);
    } else if (name == "support_reconnect") {
      disconnect_client("Reconnecting messaging…");
      access.current.reset();
      access.blocked = false;
      access.retry_at = 0;
    }
  }

  static std::string json_string(const Json& value) {
    if (!value.is_string()) {
      throw map::WaypointError("Enter a waypoint name (1–60 characters).");
    }
    return value.get<std::string>();
  }

  void on_position(const Json& point) {
    if (point.is_null()) {
      if (location) store->clear_locations();
      location.reset();
      clear_squad();
      return;
    }
    if (!point.is_array() || point.size() < 4) throw core::ValueError("Invalid current location.");
    const auto xy = api::location_point(Json{{"x", point[0]}, {"y", point[1]}});
    if (!point[2].is_number() || !point[3].is_number()) {
      throw core::ValueError("Invalid current location.");
    }
    const double yaw = point[2].get<double>();
    const double observed = point[3].get<double>();
    if (!std::isfinite(yaw) || !std::isfinite(observed)) {
      throw core::ValueError("Invalid current location.");
    }
    location = OwnPosition{xy.x, xy.y, heading(yaw), observed};
  }

  void on_squad(const Json& args) {
    const auto group = squad_id(args[0]);
    if (group != squad.squad_id) {
      clear_squad();
      if (connected && squad.squad_id && client) {
        const std::string old = squad_subscription(*squad.squad_id);
        diag::mqtt_call("unsubscribe", {}, [&] { return client->unsubscribe(old); });
      }
      squad.reset();
      squad_online = false;
      squad_mid.reset();
      squad.context(group ? Json(*group) : Json());
      subscribe_squad();
    }
    Json player = Json::object();
    player["name"] = args[1];
    player["mounted"] = args[2];
    player["phone_on"] = args[3];
    player["vehicle_kind"] = args.size() > 4 ? args[4] : Json("car");
    squad.context(group ? Json(*group) : Json(), player);
    if (!core::json_truthy(args[3])) clear_squad();
  }

  // --- periodic publishing ---------------------------------------------------------------------

  api::PublishTicket publish(const std::string& topic, const std::string& payload) {
    return diag::mqtt_call("publish", {1, true},
                           [&] { return client->publish(topic, payload, 1, true); });
  }

  void publish_queued() {
    if (!online || !powered || !client || !access.valid()) return;
    std::set<std::string> in_flight;
    for (const auto& [mid, id] : pending) in_flight.insert(id);
    for (const Message& m : store->queued(32)) {
      if (pending.size() >= 8) break;
      if (in_flight.contains(m.id)) continue;
      const auto ticket = publish(m.topic(), m.encode());
      if (ticket.rc == 0) pending[ticket.mid] = m.id;
    }
  }

  void publish_locations() {
    if (!online || !live_online || !client || !access.valid()) return;
    std::set<std::string> busy;
    for (const auto& [mid, entry] : live_pending) busy.insert(entry.second);
    const auto cleanup_list = store->location_cleanup();
    const std::set<std::string> cleanup(cleanup_list.begin(), cleanup_list.end());
    for (const auto& target : cleanup) {
      if (busy.contains(target)) continue;
      const auto ticket =
          publish(std::string(LIVE_ROOT) + "/" + target + "/" + *number, std::string());
      if (ticket.rc == 0) {
        live_pending[ticket.mid] = {"clear", target};
        busy.insert(target);
      }
    }
    if (!powered || !location) return;
    const double age = wall() - location->observed;
    if (age < -5.0 || age > 12.0) {
      store->clear_locations();
      location.reset();
      return;
    }
    for (const auto& target : store->sharing_targets()) {
      if (busy.contains(target) || cleanup.contains(target)) continue;
      const auto last = last_live_publish.find(target);
      if (last != last_live_publish.end() && mono() - last->second < 3.0) continue;
      const LiveLocation point{*number,     target,        location->x,
                               location->y, location->yaw, location->observed};
      const auto ticket = publish(point.topic(), point.encode());
      if (ticket.rc == 0) {
        live_pending[ticket.mid] = {"point", target};
        last_live_publish[target] = mono();
      }
    }
  }

  bool expire_locations() {
    std::vector<std::string> gone;
    for (const auto& [sender, point] : locations) {
      if (wall() - point.timestamp > LIVE_TTL || store->is_blocked(sender)) gone.push_back(sender);
    }
    for (const auto& sender : gone) locations.erase(sender);
    return !gone.empty();
  }

  void subscribe_squad() {
    if (!connected || !client || !squad.squad_id) return;
    const std::string filter = squad_subscription(*squad.squad_id);
    const auto ticket = diag::mqtt_call("subscribe", {1, nullptr}, [&] {
      return client->subscribe({{filter, 1}});
    });
    squad_mid = ticket.mid;
    squad_mids.insert(ticket.mid);
    if (ticket.rc != 0) squad_online = false;
  }

  void publish_squad() {
    if (!access.valid() || !connected || !squad_online || !client) return;
    const auto point = powered ? squad.point(location, wall()) : std::nullopt;
    if (!point) {
      if (squad_published) clear_squad();
      return;
    }
    if (mono() - squad.last_publish < SQUAD_INTERVAL) return;
    if (publish(point->topic(), point->encode()).rc == 0) {
      squad.last_publish = mono();
      squad_published = true;
    }
  }

  std::optional<api::PublishTicket> clear_squad() {
    const auto topic = squad.own_topic();
    if (!connected || !client || !topic || !access.valid()) return std::nullopt;
    const auto ticket = publish(*topic, std::string());
    squad_published = false;
    squad.last_publish = -std::numeric_limits<double>::infinity();
    return ticket;
  }
};

std::string mqtt_password(const Json& config, const std::optional<api::PlayerIdentity>& identity,
                          const api::CredentialReader& credentials, const core::Clock& clock) {
  return api::mqtt_credentials(config, identity, credentials, clock).password;
}

MessagingService::MessagingService(Json feed_config, Json mqtt_config, bool enabled,
                                   MessagingOptions options)
    : worker_(enabled ? std::make_shared<Worker>(std::move(feed_config), std::move(mqtt_config),
                                                 std::move(options))
                      : nullptr) {
  view_.status = enabled ? "Waiting for your linked account" : "Offline preview";
}

MessagingService::~MessagingService() { stop(); }

bool MessagingService::enabled() const { return worker_ != nullptr; }

bool MessagingService::worker_free() const { return worker_ && worker_->worker_free; }

std::size_t MessagingService::deliveries_dropped() const {
  if (!worker_) return 0;
  std::lock_guard lock(worker_->deliveries_mutex);
  return worker_->deliveries.total_drops();
}

void MessagingService::start(const api::PlayerIdentity& identity) {
  if (!worker_ || worker_->started.exchange(true)) return;
  identity_ = identity;
  worker_->identity = identity;
  worker_->squad.steam_id = identity.steam_id;
  worker_->squad.context(identity.squad_id ? Json(*identity.squad_id) : Json());
  // Shares only the worker; close waits for it (bounded), and so does the end of the process.
  core::start_thread("phone-messages", [worker = worker_] { worker->run(); });
}

bool MessagingService::takes_commands() const {
  return worker_ && worker_->started && !worker_->stopped;
}

bool MessagingService::command(const std::string& name, Json args) {
  if (!takes_commands()) return false;
  // Ahead of the network's events that wait (in their own order, beside the bank's notices and
  // the answers to the own publications): a command comes at a person's or the host's pace, and
  // behind a flood's backlog the own message reached its conversation seconds late.
  return worker_->commands.try_push_capped_ahead(WorkItem{name, std::move(args)});
}

void MessagingService::set_power(bool powered) {
  // As with the location: a service that takes no commands gets nothing built for it.
  if (powered == requested_power_ || !takes_commands()) return;
  if (command("power", Json::array({powered}))) {
    requested_power_ = powered;
  }
}

void MessagingService::set_location(const Json& point) {
  location_reading_.reset();
  request_location(point);
}

// True when `point` stands as the request (queued now or before).
bool MessagingService::request_location(const Json& point) {
  if (point == requested_location_) return true;
  if (!command("position", Json::array({point}))) return false;
  requested_location_ = point;
  return true;
}

void MessagingService::set_location(const std::optional<OwnPosition>& point) {
  // A service that takes no commands refuses every request: nothing is built for it.
  if ((location_reading_ && *location_reading_ == point) || !takes_commands()) return;
  const Json form = point ? Json::array({point->x, point->y, point->yaw, point->observed}) : Json();
  if (request_location(form)) location_reading_ = point;
}

void MessagingService::set_squad(const Json& squad, const Json& player) {
  squad_reading_.reset();
  request_squad(squad, player);
}

bool MessagingService::SquadReading::reads(const std::optional<std::string>& id,
                                           const api::PlayerRecord* record) const {
  if (squad != id || player.has_value() != (record != nullptr)) return false;
  return !player || squad_fields(*player) == squad_fields(*record);
}

void MessagingService::set_squad(const std::optional<std::string>& squad,
                                 const api::PlayerRecord* player) {
  if ((squad_reading_ && squad_reading_->reads(squad, player)) || !takes_commands()) return;
  Json record;
  if (player != nullptr) {
    record = Json::object();
    record["name"] = player->name;
    record["mounted"] = player->mounted;
    if (player->squad_eligible) record["squad_eligible"] = *player->squad_eligible;
    record["phone_on"] = player->phone_on;
    record["vehicle_kind"] = player->vehicle_kind;
  }
  if (!request_squad(squad ? Json(*squad) : Json(), record)) return;
  SquadReading reading{squad, std::nullopt};
  if (player != nullptr) {
    SquadPlayer kept;
    squad_fields(kept) = squad_fields(*player);
    reading.player = std::move(kept);
  }
  squad_reading_ = std::move(reading);
}

// True when the context of `squad` and `player` stands as the request (queued now or before).
bool MessagingService::request_squad(const Json& squad, const Json& player) {
  const Json record = player.is_object() ? player : Json::object();
  const auto id = squad_id(squad);
  const Json name = record.contains("name") && core::json_truthy(record["name"])
                        ? Json(core::json_text_form(record["name"]))
                        : Json("Player");
  const bool mounted = record.contains("mounted") && core::json_truthy(record["mounted"]);
  const Json& eligible_source = record.contains("squad_eligible")
                                    ? record["squad_eligible"]
                                    : (record.contains("phone_on") ? record["phone_on"] : Json());
  const bool eligible = eligible_source.is_boolean() && eligible_source.get<bool>();
  const std::string kind(
      api::vehicle_kind(record.contains("vehicle_kind") ? record["vehicle_kind"] : Json()));
  Json context = Json::array({id ? Json(*id) : Json(), name, mounted, eligible, kind});
  if (context == requested_squad_) return true;
  if (!command("squad", context)) return false;
  requested_squad_ = std::move(context);
  return true;
}

bool MessagingService::poll(std::optional<MessagingView>* replaced) {
  if (!worker_) return false;
  auto next = worker_->events.take();
  if (!next) return false;
  MessagingView previous = std::exchange(view_, std::move(*next));
  if (replaced != nullptr) replaced->emplace(std::move(previous));
  return true;
}

void MessagingService::stop() {
  if (worker_) worker_->stopped = true;
}

bool MessagingService::wait_stopped(double seconds) {
  if (!worker_ || !worker_->started) return true;
  std::unique_lock lock(worker_->done_mutex);
  return worker_->done_changed.wait_for(lock, std::chrono::duration<double>(seconds),
                                        [this] { return worker_->done; });
}

}  // namespace wendral::messaging
