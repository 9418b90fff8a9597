// The account's durable phone history: one SQLite file (messages.sqlite3 in the account folder)
// with messages, contacts, the policy per peer number and the IDs of messages deleted here.
// Used by the messaging worker alone, on one connection that lives from the constructor to close()
// (so that ":memory:" holds one database); every write is one transaction, committed before the
// operation returns, except inside a batch (begin_batch): there the writes share one transaction
// and commit together.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/json_text.h"
#include "messaging/phone_messages.h"
#include "store/connection.h"
#include "store/transaction.h"

namespace wendral::messaging {

// Peer name of the bank conversation and the sender of every stored bank notice.
inline constexpr std::string_view COFFRA = "app:coffra";
inline constexpr std::size_t SHARE_LIMIT = 100;
// The path of a store that lives in memory: no folder, no import of older histories.
inline constexpr std::string_view MEMORY_PATH = ":memory:";

struct PeerPolicy {
  std::string number;
  bool blocked = false;
  bool share_live = false;
  bool needs_clear = false;
  double ignore_before = 0.0;  // seconds since the epoch; 0: no cut-off
  bool operator==(const PeerPolicy&) const = default;
};

// Counts of one import of older histories (phone_history_import.h).
struct RecoveryReport {
  int imported = 0;
  int failed = 0;
  int empty = 0;
  bool operator==(const RecoveryReport&) const = default;
};

// One row of `messages`, as stored.
struct StoredMessage {
  std::string id;
  std::string sender;
  std::string recipient;
  std::string time;
  std::string message;
  std::string peer;
  bool outgoing = false;
  bool unread = false;
  std::string state;  // "queued", "sent", "cancelled" or "received"
  std::optional<double> location_x;
  std::optional<double> location_y;
  std::string location_icon = "dot";
  std::optional<std::string> contact_number;
  std::optional<std::string> contact_name;
  bool operator==(const StoredMessage&) const = default;
};

struct ContactEntry {
  std::string number;
  std::string name;
  bool blocked = false;
  bool share_live = false;
  bool operator==(const ContactEntry&) const = default;
};

struct Conversation {
  StoredMessage last;  // the peer's newest message
  std::int64_t unread_count = 0;
  bool operator==(const Conversation&) const = default;
};

// What the interface shows of the store, read in one call.
struct StoreSnapshot {
  std::string number;
  std::vector<ContactEntry> contacts;       // by name (ASCII case folded), then number
  std::vector<Conversation> conversations;  // newest first, at most the limit
  std::vector<StoredMessage> messages;      // of `peer`, oldest first, the newest `limit`
  std::optional<std::string> peer;
  bool more_messages = false;
  bool more_conversations = false;
  std::vector<std::string> blocked;
  std::int64_t unread = 0;
};

// A bank notice as the store keeps it (app_messages.h builds it).
struct AppNotice {
  std::string id;
  std::string time;
  std::string message;
};

struct StoreOptions {
  store::OpenOptions open;  // busy time-out 5 s unless a test says otherwise
  const core::Clock* clock = &core::system_clock();
};

class MessageStore {
 public:
  // Creates the folder and the schema, upgrades older tables, and imports older histories once
  // when `path` is the account's own history_path. ValueError of normalize_number first.
  MessageStore(std::filesystem::path path, std::string_view own_number,
               const StoreOptions& options);
  MessageStore(std::filesystem::path path, std::string_view own_number);

  const std::string& number() const { return number_; }
  const std::filesystem::path& path() const { return path_; }
  const std::optional<RecoveryReport>& history_recovery() const { return history_recovery_; }

  // Messages.
  bool save(const Message& message, bool outgoing = false, bool read = false);
  std::vector<Message> queue_shared(const core::Json& recipients, const core::Json& text,
                                    const std::optional<core::Json>& location = std::nullopt,
                                    const std::optional<core::Json>& contact = std::nullopt);
  void mark_sent(std::string_view id);
  bool save_app_notification(const AppNotice& notice, bool read = false);
  void mark_read(std::string_view peer);
  std::vector<Message> queued(int limit = 16);

  // Contacts and peer policy.
  void contact(const core::Json& number, const core::Json& name);
  void edit_contact(const core::Json& original, const core::Json& number, const core::Json& name);
  void delete_conversation(const core::Json& number);
  void remove_contact(const core::Json& number);
  bool is_contact(std::string_view number);
  std::optional<std::string> contact_name(std::string_view number);
  PeerPolicy policy(std::string_view number);
  bool is_blocked(std::string_view number);
  bool ignored_before(const Message& message);
  void set_blocked(const core::Json& number, bool blocked);
  void set_sharing(const core::Json& number, bool enabled);
  std::vector<std::string> sharing_targets();
  void clear_locations();
  std::vector<std::string> location_cleanup();
  void location_cleared(std::string_view number);

  StoreSnapshot snapshot(const std::optional<std::string>& peer = std::nullopt,
                         int message_limit = 200, int conversation_limit = 200);

  // A batch: the writes from here to commit_batch() share one transaction, begun at the first of
  // them, so that a burst costs one commit (one sync of the file) rather than one per write. Each
  // write still stands or fails alone: a failed one is rolled back to where it began, the batch's
  // earlier writes kept. A write whose failure took the whole transaction with it (SQLite ends it
  // after a full disk or an I/O error) fails the batch: every later write and commit_batch()
  // throw store::DatabaseError.
  void begin_batch();
  // Commits the batch's writes (nothing when it wrote nothing) and ends it. On failure the error
  // passes through, and the batch stays open for another commit_batch() while its transaction
  // stands; where SQLite ended the transaction, the writes are gone and the batch has ended.
  void commit_batch();
  bool in_batch() const { return batching_; }

  // Takes the write-ahead log's checkpoint out of the commits: from here on a commit only appends
  // to the log, and the copy into the file (a sync of the log and one of the file) waits for
  // checkpoint_if_due(), which the owner calls where no one waits for it; the log grows until
  // then, or until the connection closes (which checkpoints).
  void defer_checkpoints();
  // Once the log holds CHECKPOINT_PAGES pages or more, copies what no reader still needs into the
  // file (a passive checkpoint), and starts the emptied log afresh (so that the next commit costs
  // one sync). Whether one ran. store::DatabaseError on failure.
  bool checkpoint_if_due();
  // SQLite's own threshold of automatic checkpoints.
  static constexpr int CHECKPOINT_PAGES = 1000;

  // The store's own connection; std::logic_error after close().
  store::Connection& db();
  // Closes the connection. Every write has committed already.
  void close();
  // A further connection to the store's file (tests read and write beside the store with it).
  store::Connection open() const;

 private:
  std::filesystem::path path_;
  std::string number_;
  StoreOptions options_;
  class Write;
  std::optional<RecoveryReport> history_recovery_;
  std::optional<store::Connection> db_;
  bool batching_ = false;
  bool batch_lost_ = false;  // a write's failure ended the batch's transaction
  // The batch's transaction, once a write began it. (A store is not moved while a batch is open.)
  std::unique_ptr<store::Transaction> batch_;
  // The log's pages after the last commit, once checkpoints are deferred; on the heap, where
  // SQLite's hook finds it while the store moves.
  std::unique_ptr<int> log_pages_;
};

// The schema of a message store, every statement "IF NOT EXISTS".
extern const std::string_view MESSAGE_SCHEMA;

}  // namespace wendral::messaging
