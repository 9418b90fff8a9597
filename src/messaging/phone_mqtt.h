// The phone's messaging service: one worker thread ("phone-messages") per signed-in account that
// alone opens the account's message store, talks to the broker and changes messaging state. The
// bank's notices come on a connection of their own (the same login, subscribed to them alone,
// replaced at a renewal only once its successor's subscription stands). The interface and the
// network reach the worker only through one queue, in arrival order but for the commands, the
// bank's notices and the answers to the own publications, which go ahead of the deliveries that
// wait (user commands have 512 places of their own; the client holds a QoS 1 delivery
// until the worker has handled it only while the worker is free with nothing else waiting, 16
// times in 100 ms at most, and the bank's notices always; the other QoS 1 deliveries are
// acknowledged at once and, with QoS 0 ones, kept within a budget of 8 MB, past three quarters
// of which the heavy senders' arrivals are refused, and which when full sheds QoS
// 0 deliveries only and otherwise holds the next one: back-pressure); the worker commits what it
// handled in one transaction while a backlog lasts and hands the newest view out through a
// one-slot hand-over, rebuilt once per burst. A held message is released to the client only after
// its row is committed or it was found undeliverable; one acknowledged at once is stored, at a
// stop too, unless it was refused, the worker fails or the process is killed first (README.md).
//
// The host builds one service per account, calls start(), then set_power, set_location,
// set_squad and poll on every tick, and stop() when the account changes or it closes. A stopped
// service is never restarted. The Messages app sends commands and draws view().
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/account_identity.h"
#include "api/mqtt_client.h"
#include "api/player_records.h"
#include "api/zone_client.h"
#include "core/clock.h"
#include "core/json_text.h"
#include "messaging/live_location.h"
#include "messaging/phone_history.h"
#include "messaging/squad_locations.h"

namespace wendral::messaging {

inline constexpr std::size_t COMMAND_CAPACITY = 512;
// The longest the worker's shutdown takes once stopped, when the broker answers within a second:
// the item in hand and a held delivery's end (0.3 s), the publish that clears the own squad point
// (1 s), the disconnects (at most 2 s: the client's own bound on an unanswered one), and storing
// the received messages still waiting (about 0.1 s, at most 2 s from the shutdown's start; only a
// broker that answers brings a backlog, and then the clearing publish and the disconnects take
// milliseconds).
inline constexpr double SHUTDOWN_SECONDS = 3.5;

// What the interface shows; built anew by the worker for every hand-over, never changed after.
struct MessagingView {
  std::optional<std::string> number;
  std::vector<ContactEntry> contacts;
  std::vector<Conversation> conversations;
  std::vector<StoredMessage> messages;  // of the open conversation, oldest first
  std::optional<std::string> peer;
  bool more_messages = false;
  bool more_conversations = false;
  std::int64_t unread = 0;
  std::vector<std::string> blocked;
  std::string status;
  std::string error;  // for the user; the history warning when there is no other
  // False in the view of a worker that stopped on an error: its lists say nothing of the history,
  // so no page calls them empty.
  bool history_read = true;
  std::int64_t alert_serial = 0;
  std::map<std::string, LiveLocation> live_locations;  // by sender number
  std::optional<std::string> squad_id;
  std::map<std::string, core::Json> squad_locations;  // member Steam ID -> marker record
  std::string squad_status = "Waiting for squad";
};

struct MessagingOptions {
  // The message store; none: history_path of the account.
  std::optional<std::filesystem::path> path;
  // Builds the broker client; none: the Paho client.
  api::MqttClientFactory client_factory;
  // Builds the client of the bank's notices' own connection; none: `client_factory` where that is
  // set, else libmosquitto's, whose network thread is its own, so that a held notice never holds
  // the library lock that Paho's clients share (nor a held inbox delivery a notice).
  api::MqttClientFactory notice_client_factory;
  // The stored token, for the credential request.
  api::CredentialReader credentials;
  const core::Clock* clock = &core::system_clock();
  // How the store opens its connections (tests break them).
  store::OpenOptions store_open;
  // The folder of the installation ID, from which the notice connection's session is derived
  // (NoticeSession); none: the profile folder.
  std::optional<std::filesystem::path> profile;
};

// Compatibility helper; production clients use the complete credential pair.
std::string mqtt_password(const core::Json& config,
                          const std::optional<api::PlayerIdentity>& identity,
                          const api::CredentialReader& credentials,
                          const core::Clock& clock = core::system_clock());

class MessagingService {
 public:
  // `feed_config`: the live-feed settings (credential request); `mqtt_config`: the "mqtt"
  // settings (transport). `enabled` false builds the offline preview, which never starts.
  MessagingService(core::Json feed_config, core::Json mqtt_config, bool enabled = true,
                   MessagingOptions options = {});
  // Asks the worker to stop and lets it finish on its own.
  ~MessagingService();
  MessagingService(const MessagingService&) = delete;
  MessagingService& operator=(const MessagingService&) = delete;

  bool enabled() const;
  const std::optional<api::PlayerIdentity>& identity() const { return identity_; }

  // Starts the worker once for `identity`; does nothing when disabled or already started.
  void start(const api::PlayerIdentity& identity);
  // Queues a command (name and its arguments as a JSON array) without waiting; false when not
  // started, stopped or the queue is full. Any thread.
  //   "send" [number, text]; "share_pin" [number, x, y, (name, (icon))];
  //   "share_pins" [numbers, x, y, title, icon]; "share_contact" [numbers, number];
  //   "contact" [number, name]; "edit_contact" [old, new, name]; "delete_conversation"
  //   [number or COFFRA]; "remove_contact" [number]; "block" [number, flag];
  //   "share_live" [number, flag]; "view" [peer or ""]; "older" []; "more_conversations" [];
  //   "support_reconnect" [].
  bool command(const std::string& name, core::Json args = core::Json::array());
  // Host tick: each queues only a change, and tries again when the queue refused it.
  void set_power(bool powered);
  // [x, y, yaw, observed wall seconds], or null.
  void set_location(const core::Json& point);
  // The squad reference and the tracked player's record (name, mounted, squad_eligible,
  // phone_on, vehicle_kind).
  void set_squad(const core::Json& squad, const core::Json& player);
  // The same from typed readings: a reading equal to the last one that stands as the request costs
  // a comparison and builds nothing.
  void set_location(const std::optional<OwnPosition>& point);
  void set_squad(const std::optional<std::string>& squad, const api::PlayerRecord* player);
  // Takes the newest view when there is one; true then, and the view it replaced goes to
  // `replaced` where one is given.
  bool poll(std::optional<MessagingView>* replaced = nullptr);
  const MessagingView& view() const { return view_; }
  void stop();
  // Waits up to `seconds` for the worker to finish its shutdown (tests, orderly close); true when
  // it has finished or never ran.
  bool wait_stopped(double seconds);
  // Whether the worker is waiting for its next item, so that a delivery arriving now with nothing
  // else waiting is held only for its own commit (tests).
  bool worker_free() const;
  // The deliveries the service shed or refused on arrival since it started (QoS 0 ones without
  // room, heavy senders' past three quarters of the budget): handed over and never stored (tests).
  std::size_t deliveries_dropped() const;

  struct Worker;

 private:
  std::shared_ptr<Worker> worker_;
  std::optional<api::PlayerIdentity> identity_;
  bool requested_power_ = false;
  core::Json requested_location_;
  core::Json requested_squad_;
  // The typed readings behind the requests that stand: the own position, and the squad with the
  // fields of the tracked player's record that the squad context reads.
  struct SquadPlayer {
    std::string name;
    bool mounted = false;
    std::optional<bool> squad_eligible;
    bool phone_on = false;
    std::string vehicle_kind;
  };
  struct SquadReading {
    std::optional<std::string> squad;
    std::optional<SquadPlayer> player;
    bool reads(const std::optional<std::string>& squad, const api::PlayerRecord* player) const;
  };
  // Whether the worker runs and takes commands (the queue may still be full).
  bool takes_commands() const;
  bool request_location(const core::Json& point);
  bool request_squad(const core::Json& squad, const core::Json& player);
  std::optional<std::optional<OwnPosition>> location_reading_;
  std::optional<SquadReading> squad_reading_;
  MessagingView view_;
};

}  // namespace wendral::messaging
