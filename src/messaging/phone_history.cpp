/*
 * Keeps one phone number's messages, contacts and per-peer policy in a SQLite database, which the
 * constructor opens and brings up to the current schema before any other method runs. Each method
 * that changes rows does so through a Write, which is a transaction of its own or, between
 * begin_batch and commit_batch, a part of the batch's shared one. Triggers keep the counts per
 * conversation that snapshot reads. Deleted and refused messages leave their ID in
 * ignored_messages, and deleting or unblocking a peer moves its ignore_before cut-off, so that a
 * late or repeated delivery does not bring them back.
 */
#include "messaging/phone_history.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>
#include <utility>

#include "api/phone_address.h"
#include "core/errors.h"
#include "core/unicode_text.h"
#include "map/waypoint_icons.h"
#include "map/waypoints.h"
#include "messaging/phone_history_import.h"
#include "store/connection.h"
#include "store/schema.h"
#include "store/store_error.h"
#include "store/transaction.h"

namespace wendral::messaging {

// How often a history's set-up begins again after SQLite broke a lock cycle with "busy".
constexpr int SETUP_ATTEMPTS = 8;

// Runs at every open, so each statement must be harmless when repeated. The update trigger takes a
// row out of its old peer's count and adds it to the new one's: with 3 messages and 1 unread,
// reading that one goes through 2 and 0 to 3 and 0. Its WHEN clause skips rows whose peer and
// unread flag stay the same.
const std::string_view MESSAGE_SCHEMA = R"SQL(
CREATE TABLE IF NOT EXISTS messages (id TEXT PRIMARY KEY, sender TEXT NOT NULL, recipient TEXT NOT NULL, time TEXT NOT NULL, message TEXT NOT NULL, peer TEXT NOT NULL, outgoing INTEGER NOT NULL, unread INTEGER NOT NULL, state TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS messages_peer ON messages(peer, time, id);
CREATE TABLE IF NOT EXISTS contacts (number TEXT PRIMARY KEY, name TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS phone_peers (number TEXT PRIMARY KEY, blocked INTEGER NOT NULL DEFAULT 0, share_live INTEGER NOT NULL DEFAULT 0, needs_clear INTEGER NOT NULL DEFAULT 0, ignore_before REAL NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS ignored_messages (id TEXT PRIMARY KEY);
CREATE TABLE IF NOT EXISTS conversation_counts (peer TEXT PRIMARY KEY, messages INTEGER NOT NULL, unread INTEGER NOT NULL) WITHOUT ROWID;
CREATE TRIGGER IF NOT EXISTS conversation_counts_insert AFTER INSERT ON messages BEGIN
  INSERT INTO conversation_counts (peer, messages, unread) VALUES (NEW.peer, 1, NEW.unread = 1) ON CONFLICT (peer) DO UPDATE SET messages = messages + 1, unread = unread + excluded.unread;
END;
CREATE TRIGGER IF NOT EXISTS conversation_counts_delete AFTER DELETE ON messages BEGIN
  UPDATE conversation_counts SET messages = messages - 1, unread = unread - (OLD.unread = 1) WHERE peer = OLD.peer;
  DELETE FROM conversation_counts WHERE peer = OLD.peer AND messages <= 0;
END;
CREATE TRIGGER IF NOT EXISTS conversation_counts_update AFTER UPDATE OF peer, unread ON messages WHEN OLD.peer IS NOT NEW.peer OR (OLD.unread = 1) IS NOT (NEW.unread = 1) BEGIN
  UPDATE conversation_counts SET messages = messages - 1, unread = unread - (OLD.unread = 1) WHERE peer = OLD.peer;
  DELETE FROM conversation_counts WHERE peer = OLD.peer AND messages <= 0;
  INSERT INTO conversation_counts (peer, messages, unread) VALUES (NEW.peer, 1, NEW.unread = 1) ON CONFLICT (peer) DO UPDATE SET messages = messages + 1, unread = unread + excluded.unread;
END;
)SQL";

namespace {

using store::Connection;
using store::Transaction;
using store::Value;

constexpr const char* ADD_NAME = "Enter a contact name (1–48 characters).";
constexpr const char* NAME_TEXT = "Contact name contains unsupported text.";
constexpr const char* OWN_NUMBER = "This is your own phone number.";

// The upgrades of older `messages` tables, in order.
constexpr std::pair<const char*, const char*> COLUMN_UPGRADES[] = {
    {"location_x", "ALTER TABLE messages ADD COLUMN location_x REAL"},
    {"location_y", "ALTER TABLE messages ADD COLUMN location_y REAL"},
    {"location_icon", "ALTER TABLE messages ADD COLUMN location_icon TEXT NOT NULL DEFAULT 'dot'"},
    {"contact_number", "ALTER TABLE messages ADD COLUMN contact_number TEXT"},
    {"contact_name", "ALTER TABLE messages ADD COLUMN contact_name TEXT"},
};

// A message whose ID is already stored is skipped without an error, which is how save tells a
// repeat from a new message. The last five columns are filled from message_values, in this order.
constexpr const char* INSERT_MESSAGE =
    "INSERT OR IGNORE INTO messages (id,sender,recipient,time,message,peer,outgoing,unread,state,"
    "location_x,location_y,location_icon,contact_number,contact_name) VALUES "
    "(?,?,?,?,?,?,?,?,?,?,?,?,?,?)";
// Without OR IGNORE, a repeated ID is an error here and undoes the whole share. Six values come
// from queue_shared and five from message_values; the flags and the state are fixed.
constexpr const char* INSERT_QUEUED =
    "INSERT INTO messages (id,sender,recipient,time,message,peer,outgoing,unread,state,"
    "location_x,location_y,location_icon,contact_number,contact_name) VALUES "
    "(?,?,?,?,?,?,1,0,'queued',?,?,?,?,?)";
// Gives a number its policy row, with the defaults of 0, before an UPDATE that would otherwise
// match nothing; an existing row keeps its values.
constexpr const char* ENSURE_PEER = "INSERT OR IGNORE INTO phone_peers(number) VALUES (?)";

// The name rule of contacts: 1..48 code points after trimming, nothing below U+0020 anywhere.
bool name_rule(const core::Json& name) {
  if (!name.is_string()) return false;
  const auto& text = name.get_ref<const std::string&>();
  // The cast matters where char is signed: the bytes of a non-ASCII letter would be negative there
  // and count as control characters.
  if (std::any_of(text.begin(), text.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x20; })) {
    return false;
  }
  const std::size_t length = core::code_point_length(core::strip(text));
  return length >= 1 && length <= MAX_CONTACT_NAME;
}

// Accepts a number stored as an integer as well as a real one; NULL becomes no value.
std::optional<double> optional_real(const Value& v) {
  if (v.is_null()) return std::nullopt;
  return v.type() == store::ValueType::integer ? static_cast<double>(v.integer()) : v.real();
}

std::optional<std::string> optional_text(const Value& v) {
  if (v.is_null()) return std::nullopt;
  return v.text();
}

// Reads by column name, not position, because upgraded tables carry the location and contact
// columns at their end and snapshot's query adds a column of its own.
StoredMessage stored_message(const store::Row& row) {
  StoredMessage m;
  m.id = row["id"].text();
  m.sender = row["sender"].text();
  m.recipient = row["recipient"].text();
  m.time = row["time"].text();
  m.message = row["message"].text();
  m.peer = row["peer"].text();
  m.outgoing = row["outgoing"].integer() != 0;
  m.unread = row["unread"].integer() != 0;
  m.state = row["state"].text();
  m.location_x = optional_real(row["location_x"]);
  m.location_y = optional_real(row["location_y"]);
  m.location_icon = row["location_icon"].text();
  m.contact_number = optional_text(row["contact_number"]);
  m.contact_name = optional_text(row["contact_name"]);
  return m;
}

// The order must match the last five columns of INSERT_MESSAGE and INSERT_QUEUED, since the
// callers append these values to their own.
std::vector<Value> message_values(const Message& m) {
  return {m.location_x, m.location_y, map::waypoint_icon(std::string_view(m.location_icon)),
          m.contact_number, m.contact_name};
}

// Static, so that the reference passed on by the shorter constructor does not dangle.
const StoreOptions& default_options() {
  static const StoreOptions options;
  return options;
}

}  // namespace

MessageStore::MessageStore(std::filesystem::path path, std::string_view own_number,
                           const StoreOptions& options)
    : path_(std::move(path)),
      number_(normalize_number(std::string(own_number))),
      options_(options) {
  const bool in_memory = path_ == std::filesystem::path(MEMORY_PATH);
  if (!in_memory && path_.has_parent_path()) {
    std::filesystem::create_directories(path_.parent_path());
  }
  // Two connections may set up a new history at once (the messaging worker's and a reader's):
  // the tables and their columns are made and read under the write lock, and the one SQLite
  // answers "busy" to break a lock cycle (the journal mode's switch) begins again.
  for (int attempt = 1;; ++attempt) {
    try {
      db_.emplace(open());
      Connection& db = *db_;
      // SQLite cannot change to WAL inside a transaction, so this comes before the one below.
      db.query("PRAGMA journal_mode=WAL");
      Transaction tx(db);
      // Asked before the script runs, since the script creates the table and the answer would then
      // be yes for every history.
      const bool counted = store::has_table(db, "conversation_counts");
      db.execute_script(MESSAGE_SCHEMA);
      const auto columns = store::column_names(db, "messages");
      // The script's CREATE TABLE leaves an existing table as it is and does not name these
      // columns, so a new history gets all five here too.
      for (const auto& [column, statement] : COLUMN_UPGRADES) {
        if (std::find(columns.begin(), columns.end(), column) == columns.end()) {
          db.execute(statement);
        }
      }
      // A history from before the counts: counted once, here; the triggers keep them since.
      if (!counted) {
        // Adds nothing for a new history, whose messages table is empty. It shares the transaction
        // with the table's creation: if the set-up fails, the next attempt finds no counts table
        // and counts again.
        db.execute(
            "INSERT INTO conversation_counts (peer, messages, unread) "
            "SELECT peer, COUNT(*), SUM(unread = 1) FROM messages GROUP BY peer");
      }
      tx.commit();
      break;
    } catch (const store::DatabaseError& error) {
      // The waits grow from 20 ms to 140 ms, 560 ms over seven retries; the eighth failure is
      // thrown, as is any other error at once. The next attempt replaces the connection with a
      // fresh one.
      if (error.primary_code() != SQLITE_BUSY || attempt == SETUP_ATTEMPTS) throw;
      std::this_thread::sleep_for(std::chrono::milliseconds(20 * attempt));
    }
  }
  if (in_memory) return;
  // The folder that holds the history is taken as the account's ID; a name that
  // stable_history_path refuses with a ValueError means there is nothing to migrate.
  const std::string steam_id = path_.parent_path().filename().string();
  std::filesystem::path canonical;
  try {
    canonical = stable_history_path(steam_id);
  } catch (const core::ValueError&) {
    return;
  }
  // Compared as absolute, normalised paths, so that a relative spelling or a ".." still matches.
  // Only a history at the account's stable path takes over older ones; a store opened elsewhere is
  // left alone.
  if (std::filesystem::absolute(path_).lexically_normal() ==
      std::filesystem::absolute(canonical).lexically_normal()) {
    // Comes last because the migration is handed this store and needs its tables, columns and
    // triggers in place.
    history_recovery_ = migrate_legacy_history(*this, steam_id, number_);
  }
}

MessageStore::MessageStore(std::filesystem::path path, std::string_view own_number)
    : MessageStore(std::move(path), own_number, default_options()) {}

Connection MessageStore::open() const { return Connection(path_, options_.open); }

// The one check for use after close: methods reach the connection through here and so throw
// instead of reading an empty optional.
Connection& MessageStore::db() {
  if (!db_) throw std::logic_error("The message store is closed.");
  return *db_;
}

// Records the log's length in pages after each commit and leaves the copying to checkpoint_if_due.
// The counter lives on the heap because SQLite keeps its raw address, which must not change while
// the hook is set; a second call reuses it.
void MessageStore::defer_checkpoints() {
  if (!log_pages_) log_pages_ = std::make_unique<int>(0);
  // A hook of its own replaces the automatic checkpoint on this connection.
  sqlite3_wal_hook(
      db().handle(),
      [](void* pages, sqlite3*, const char*, int log_pages) {
        *static_cast<int*>(pages) = log_pages;
        // Any other code would be reported as an error of the statement that committed, although
        // its commit stands.
        return SQLITE_OK;
      },
      log_pages_.get());
}

// Returns true only when a checkpoint ran. It does nothing without defer_checkpoints, below
// CHECKPOINT_PAGES, or while a batch holds its transaction, since SQLite refuses a checkpoint on a
// connection that is inside one. The passive mode does not wait for readers or writers.
bool MessageStore::checkpoint_if_due() {
  if (!log_pages_ || *log_pages_ < CHECKPOINT_PAGES || batch_) return false;
  int log = 0;
  int copied = 0;
  const int code =
      sqlite3_wal_checkpoint_v2(db().handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, &log, &copied);
  if (code != SQLITE_OK) store::throw_sqlite_error(db().handle(), code);
  // Frames a reader still needs stay in the log; the next commit's count says what is left.
  *log_pages_ = 0;
  // Equal counts mean the whole log is in the database file: 1200 of 1200 frames leads to the
  // rewrite, 900 of 1200 does not. The count is zeroed first because this write is a commit too
  // and sets it anew through the hook.
  if (copied == log) {
    // The next write starts the log afresh, which costs a sync of its header besides the commit's:
    // rewriting the version number the file already holds pays it here, not in the next commit.
    const auto version = db().query_row("PRAGMA user_version");
    db().execute("PRAGMA user_version = " + std::to_string(version ? version->at(0).integer() : 0));
  }
  return true;
}

// The batch's transaction goes before the connection it uses. Writes of a batch that was not
// committed are not kept.
void MessageStore::close() {
  batch_.reset();
  batching_ = false;
  db_.reset();
}

// One write: a transaction of its own, or inside a batch a savepoint of the batch's transaction,
// which the first write of the batch begins. A write of a single statement needs no savepoint:
// SQLite undoes a failed statement by itself.
class MessageStore::Write {
 public:
  enum Kind { statements, one_statement };
  // Outside a batch the write owns its transaction. Inside one, the batch's transaction starts
  // with the first write, so an empty batch never takes the write lock.
  explicit Write(MessageStore& store, Kind kind = statements) : store_(store), db_(store.db()) {
    if (!store_.batching_) {
      own_.emplace(db_);
      return;
    }
    // SQLite can roll back a whole transaction by itself, for instance on a full disk. A batch
    // whose transaction has vanished is marked lost, and later writes are refused; otherwise they
    // would start a new transaction and commit only the tail of the batch.
    if (store_.batch_lost_ || (store_.batch_ && !db_.in_transaction())) {
      store_.batch_lost_ = true;
      throw store::DatabaseError("The batch of writes was rolled back.", SQLITE_ABORT);
    }
    if (!store_.batch_) store_.batch_ = std::make_unique<Transaction>(db_);
    in_batch_ = true;
    if (kind == statements) {
      db_.execute("SAVEPOINT batch_write");
      savepoint_ = true;
    }
  }
  // Undoes a batch write that was not committed and keeps the earlier ones: if the second of three
  // writes throws, the first stays in the batch. Outside a batch, the end of the write is left to
  // own_.
  ~Write() {
    if (!in_batch_ || released_) return;
    // No transaction means no savepoint to return to and the earlier writes gone as well, so
    // commit_batch has to report it.
    if (!db_.in_transaction()) {
      store_.batch_lost_ = true;
      return;
    }
    if (savepoint_) {
      // ROLLBACK TO undoes the changes but leaves the savepoint open, hence the RELEASE. The plain
      // C call is used because a destructor must not throw.
      sqlite3_exec(db_.handle(), "ROLLBACK TO batch_write; RELEASE batch_write", nullptr, nullptr,
                   nullptr);
    }
  }
  Write(const Write&) = delete;
  Write& operator=(const Write&) = delete;

  // Inside a batch this only merges the write into the batch's transaction; nothing is durable, or
  // seen by other connections, until commit_batch succeeds.
  void commit() {
    if (own_) {
      own_->commit();
      return;
    }
    if (savepoint_) db_.execute("RELEASE batch_write");
    // Set after the RELEASE, so that if it throws, the destructor still rolls the write back.
    released_ = true;
  }

 private:
  MessageStore& store_;
  Connection& db_;
  std::optional<Transaction> own_;
  bool in_batch_ = false;
  bool savepoint_ = false;
  bool released_ = false;
};

void MessageStore::begin_batch() {
  // Throws on a closed store before batch mode is switched on.
  db();
  batching_ = true;
}

void MessageStore::commit_batch() {
  // Clears the mark, so that the next batch starts afresh, and throws because writes that had
  // already returned normally are gone.
  if (std::exchange(batch_lost_, false)) {
    batching_ = false;
    batch_.reset();
    throw store::DatabaseError("The batch of writes was rolled back.", SQLITE_ABORT);
  }
  if (!batch_) {
    batching_ = false;
    return;
  }
  try {
    batch_->commit();
  } catch (...) {
    // If the commit failed but the transaction still stands, as after a "busy", the batch stays
    // open and commit_batch can be called again.
    if (!db().in_transaction()) {  // SQLite ended it: the writes are gone
      batch_.reset();
      batching_ = false;
    }
    throw;
  }
  batch_.reset();
  batching_ = false;
}

// Returns true only for a row newly stored; an ignored message or a repeated ID gives false. A
// message that is not this phone's, or is addressed to a blocked peer, throws before anything is
// written.
bool MessageStore::save(const Message& message, bool outgoing, bool read) {
  const std::string& own = outgoing ? message.sender : message.recipient;
  if (own != number_) throw core::ValueError("Message does not belong to this phone.");
  const std::string& peer = outgoing ? message.recipient : message.sender;
  if (outgoing && is_blocked(peer)) throw core::ValueError("Unblock this contact before sending.");
  Connection& db = this->db();
  if (!outgoing) {
    // The sender's cut-off counts only where it is not blocked (one read of its policy for both).
    const PeerPolicy p = policy(peer);
    // The cut-off itself is included: with ignore_before at 1000, a message of second 1000 is
    // dropped and one of 1001 is kept. A cut-off of 0 means none.
    const bool ignored =
        p.blocked || (p.ignore_before > 0 && message_time_seconds(message.time) <= p.ignore_before);
    if (ignored) {
      // Remembering the ID makes the refusal final: the same message delivered again after the
      // peer is unblocked is still dropped by the check below.
      Write tx(*this, Write::one_statement);
      db.execute("INSERT OR IGNORE INTO ignored_messages VALUES (?)", {message.id});
      tx.commit();
      return false;
    }
  }
  if (db.query_row("SELECT 1 FROM ignored_messages WHERE id=?", {message.id})) return false;
  Write tx(*this, Write::one_statement);
  std::vector<Value> values = {message.id,
                               message.sender,
                               message.recipient,
                               message.time,
                               message.message,
                               peer,
                               outgoing ? 1 : 0,
                               (!outgoing && !read) ? 1 : 0,
                               outgoing ? "queued" : "received"};
  for (auto& v : message_values(message)) values.push_back(std::move(v));
  const auto inserted = db.execute(INSERT_MESSAGE, values);
  tx.commit();
  return inserted == 1;
}

// Checks every recipient and builds every message before the first write, then stores them in one
// Write, so that a share is queued for all of its recipients or for none.
std::vector<Message> MessageStore::queue_shared(const core::Json& recipients,
                                                const core::Json& text,
                                                const std::optional<core::Json>& location,
                                                const std::optional<core::Json>& contact) {
  if (!recipients.is_array() || recipients.empty() || recipients.size() > SHARE_LIMIT) {
    throw core::ValueError("Choose between 1 and 100 saved contacts.");
  }
  std::vector<std::string> targets;
  for (const auto& entry : recipients) {
    // Repeats are found after normalising, so two spellings of one number get one message; the
    // size limit above counts the entries as given.
    std::string n = normalize_number(entry);
    if (std::find(targets.begin(), targets.end(), n) == targets.end()) targets.push_back(n);
  }
  for (const auto& target : targets) {
    if (!is_contact(target) || is_blocked(target) || target == number_) {
      throw core::ValueError("Choose unblocked saved contacts. Your selection may have changed.");
    }
  }
  std::vector<Message> messages;
  for (const auto& target : targets) {
    messages.push_back(new_message(number_, target, text, location, contact, *options_.clock));
  }
  Connection& db = this->db();
  Write tx(*this);
  for (const auto& m : messages) {
    // The recipient appears twice because the peer of an outgoing message is its recipient.
    std::vector<Value> values = {m.id, m.sender, m.recipient, m.time, m.message, m.recipient};
    for (auto& v : message_values(m)) values.push_back(std::move(v));
    db.execute(INSERT_QUEUED, values);
  }
  tx.commit();
  return messages;
}

// An unknown ID, or that of a received message, changes nothing and raises no error.
void MessageStore::mark_sent(std::string_view id) {
  Connection& db = this->db();
  Write tx(*this);
  db.execute("UPDATE messages SET state='sent' WHERE id=? AND outgoing=1", {id});
  tx.commit();
}

// Stores a notice as a received message with COFFRA as both sender and peer. No peer policy is
// consulted; only an ignored or already stored ID keeps it out, and both give false.
bool MessageStore::save_app_notification(const AppNotice& notice, bool read) {
  Connection& db = this->db();
  Write tx(*this, Write::one_statement);
  if (db.query_row("SELECT 1 FROM ignored_messages WHERE id=?", {notice.id})) return false;
  const auto inserted = db.execute(
      "INSERT OR IGNORE INTO messages(id,sender,recipient,time,message,peer,outgoing,unread,state) "
      "VALUES (?,?,?,?,?,?,0,?,'received')",
      {notice.id, COFFRA, number_, notice.time, notice.message, COFFRA, read ? 0 : 1});
  tx.commit();
  return inserted == 1;
}

void MessageStore::mark_read(std::string_view peer) {
  Connection& db = this->db();
  Write tx(*this);
  db.execute("UPDATE messages SET unread=0 WHERE peer=?", {peer});
  tx.commit();
}

// Oldest first, with the ID settling equal times. Reading does not change the state, so a message
// is returned again by later calls until mark_sent or a block takes it out of the queue.
std::vector<Message> MessageStore::queued(int limit) {
  Connection& db = this->db();
  std::vector<Message> out;
  for (const auto& row : db.query("SELECT * FROM messages WHERE outgoing=1 AND state='queued' "
                                  "ORDER BY time,id LIMIT ?",
                                  {limit})) {
    const StoredMessage s = stored_message(row);
    out.push_back(Message{s.id, s.sender, s.recipient, s.time, s.message, s.location_x,
                          s.location_y, map::waypoint_icon(std::string_view(s.location_icon)),
                          s.contact_number, s.contact_name});
  }
  return out;
}

// Adds a contact or renames the one that has this number. The name is stored trimmed: "  Ann "
// becomes "Ann".
void MessageStore::contact(const core::Json& number, const core::Json& name) {
  const std::string n = normalize_number(number);
  if (n == number_) throw core::ValueError(OWN_NUMBER);
  // Must come before the text is taken out, since get_ref throws a JSON error on anything that is
  // not a string.
  if (!name_rule(name)) throw core::ValueError(ADD_NAME);
  const auto& text = name.get_ref<const std::string&>();
  if (!core::is_valid_utf8(text)) throw core::ValueError(NAME_TEXT);
  Connection& db = this->db();
  Write tx(*this);
  db.execute(
      "INSERT INTO contacts VALUES (?,?) ON CONFLICT(number) DO UPDATE SET name=excluded.name",
      {n, core::strip(text)});
  tx.commit();
}

// A changed number is stored as a new contact and the old one is deleted, in one Write. Messages
// and policy stay with the old number, so sharing has to be turned on again for the new one.
void MessageStore::edit_contact(const core::Json& original, const core::Json& number,
                                const core::Json& name) {
  const std::string old_number = normalize_number(original);
  const std::string n = normalize_number(number);
  if (!is_contact(old_number)) {
    throw core::ValueError("The original contact no longer exists. Add it again.");
  }
  // Without this check the upsert below would overwrite the other contact's name.
  if (n != old_number && is_contact(n)) {
    throw core::ValueError(
        "That number already belongs to a saved contact. Edit that contact instead.");
  }
  if (n == number_ || !name_rule(name)) {
    throw core::ValueError("Enter another person's number and a contact name (1-48 characters).");
  }
  const auto& text = name.get_ref<const std::string&>();
  if (!core::is_valid_utf8(text)) throw core::ValueError(NAME_TEXT);
  Connection& db = this->db();
  Write tx(*this);
  db.execute(
      "INSERT INTO contacts VALUES (?,?) ON CONFLICT(number) DO UPDATE SET name=excluded.name",
      {n, core::strip(text)});
  if (n != old_number) {
    db.execute(ENSURE_PEER, {old_number});
    // The old number stops receiving the live location and is listed by location_cleanup, so that
    // what it was sent can be withdrawn.
    db.execute("UPDATE phone_peers SET share_live=0,needs_clear=1 WHERE number=?", {old_number});
    db.execute("DELETE FROM contacts WHERE number=?", {old_number});
  }
  tx.commit();
}

void MessageStore::delete_conversation(const core::Json& number) {
  Connection& db = this->db();
  // Compared before normalize_number, which is for phone numbers. This peer gets no cut-off, so
  // only the notices deleted here are kept out and later ones still arrive.
  if (number.is_string() && number.get_ref<const std::string&>() == COFFRA) {
    Write tx(*this);
    db.execute("INSERT OR IGNORE INTO ignored_messages SELECT id FROM messages WHERE peer=?",
               {COFFRA});
    db.execute("DELETE FROM messages WHERE peer=?", {COFFRA});
    tx.commit();
    return;
  }
  const std::string n = normalize_number(number);
  Write tx(*this);
  // The IDs must be copied before the DELETE removes them. They keep out repeats of what was
  // stored; the cut-off below keeps out messages sent earlier that have not arrived yet.
  db.execute("INSERT OR IGNORE INTO ignored_messages SELECT id FROM messages WHERE peer=?", {n});
  db.execute(ENSURE_PEER, {n});
  // MAX keeps the cut-off from moving back when the clock does: with 2000 stored and a clock at
  // 1500, it stays 2000.
  db.execute("UPDATE phone_peers SET ignore_before=MAX(ignore_before,?) WHERE number=?",
             {options_.clock->wall_seconds(), n});
  db.execute("DELETE FROM messages WHERE peer=?", {n});
  tx.commit();
}

void MessageStore::remove_contact(const core::Json& number) {
  const std::string n = normalize_number(number);
  // Sharing ends first, in a Write of its own, so a failure of the deletion leaves a contact
  // without sharing and not a shared location without a contact. Messages and any block remain.
  set_sharing(n, false);
  Connection& db = this->db();
  Write tx(*this);
  db.execute("DELETE FROM contacts WHERE number=?", {n});
  tx.commit();
}

bool MessageStore::is_contact(std::string_view number) {
  return db().query_row("SELECT 1 FROM contacts WHERE number=?", {number}).has_value();
}

std::optional<std::string> MessageStore::contact_name(std::string_view number) {
  const auto row = db().query_row("SELECT name FROM contacts WHERE number=?", {number});
  if (!row) return std::nullopt;
  return (*row)["name"].text();
}

// A number without a row gets the defaults of PeerPolicy, so callers need not tell an unknown peer
// from one with no settings.
PeerPolicy MessageStore::policy(std::string_view number) {
  const auto row = db().query_row("SELECT * FROM phone_peers WHERE number=?", {number});
  PeerPolicy p;
  p.number = std::string(number);
  if (!row) return p;
  p.blocked = (*row)["blocked"].integer() != 0;
  p.share_live = (*row)["share_live"].integer() != 0;
  p.needs_clear = (*row)["needs_clear"].integer() != 0;
  p.ignore_before = *optional_real((*row)["ignore_before"]);
  return p;
}

bool MessageStore::is_blocked(std::string_view number) { return policy(number).blocked; }

// The same inclusive cut-off as in save, for the sender of a received message; a block is not
// considered here.
bool MessageStore::ignored_before(const Message& message) {
  const double cutoff = policy(message.sender).ignore_before;
  return cutoff > 0 && message_time_seconds(message.time) <= cutoff;
}

void MessageStore::set_blocked(const core::Json& number, bool blocked) {
  const std::string n = normalize_number(number);
  if (n == number_) throw core::ValueError(OWN_NUMBER);
  // Unblocking a number that is not blocked must do nothing: it would move the cut-off to now and
  // drop messages still on their way.
  if (!blocked && !is_blocked(n)) return;
  Connection& db = this->db();
  Write tx(*this);
  db.execute(ENSURE_PEER, {n});
  if (blocked) {
    db.execute("UPDATE phone_peers SET blocked=1,share_live=0,needs_clear=1 WHERE number=?", {n});
    // Cancelled messages no longer match queued(), so nothing written before the block is sent
    // after it. Unblocking restores neither them nor the sharing.
    db.execute(
        "UPDATE messages SET unread=0,state=CASE WHEN state='queued' THEN 'cancelled' ELSE state "
        "END WHERE peer=?",
        {n});
  } else {
    // Moves the cut-off to the moment of unblocking, so that messages sent during the block stay
    // hidden even if they arrive later.
    db.execute("UPDATE phone_peers SET blocked=0,ignore_before=? WHERE number=?",
               {options_.clock->wall_seconds(), n});
  }
  tx.commit();
}

void MessageStore::set_sharing(const core::Json& number, bool enabled) {
  const std::string n = normalize_number(number);
  // Only turning sharing on has conditions; turning it off works for any valid number, as
  // remove_contact needs.
  if (enabled && (!is_contact(n) || is_blocked(n))) {
    throw core::ValueError("Save and unblock this contact before sharing live location.");
  }
  Connection& db = this->db();
  Write tx(*this);
  db.execute(ENSURE_PEER, {n});
  const int flag = enabled ? 1 : 0;
  // The flag is bound twice, as the new value and for the CASE. Turning sharing on leaves
  // needs_clear as it was, so a clearing still owed is not forgotten.
  db.execute(
      "UPDATE phone_peers SET share_live=?,needs_clear=CASE WHEN ?=0 THEN 1 ELSE needs_clear END "
      "WHERE number=?",
      {flag, flag, n});
  tx.commit();
}

namespace {

std::vector<std::string> first_column(Connection& db, std::string_view sql) {
  std::vector<std::string> out;
  for (const auto& row : db.query(sql)) out.push_back(row.at(0).text());
  return out;
}

}  // namespace

std::vector<std::string> MessageStore::sharing_targets() {
  Connection& db = this->db();
  return first_column(db, "SELECT number FROM phone_peers WHERE share_live=1 AND blocked=0");
}

// Marks the current targets for clearing without ending their sharing. The mark is stored, so it
// outlasts a restart: location_cleanup lists the number until location_cleared confirms it.
void MessageStore::clear_locations() {
  Connection& db = this->db();
  Write tx(*this);
  db.execute("UPDATE phone_peers SET needs_clear=1 WHERE share_live=1");
  tx.commit();
}

std::vector<std::string> MessageStore::location_cleanup() {
  Connection& db = this->db();
  return first_column(db, "SELECT number FROM phone_peers WHERE needs_clear=1");
}

void MessageStore::location_cleared(std::string_view number) {
  Connection& db = this->db();
  Write tx(*this);
  db.execute("UPDATE phone_peers SET needs_clear=0 WHERE number=?", {number});
  tx.commit();
}

StoreSnapshot MessageStore::snapshot(const std::optional<std::string>& peer, int message_limit,
                                     int conversation_limit) {
  Connection& db = this->db();
  StoreSnapshot s;
  s.number = number_;
  // The LEFT JOIN keeps contacts that have no policy row, and COALESCE reads their missing flags
  // as 0.
  for (const auto& row : db.query(
           "SELECT c.*,COALESCE(p.blocked,0) AS blocked,COALESCE(p.share_live,0) AS share_live "
           "FROM contacts c LEFT JOIN phone_peers p ON p.number=c.number "
           "ORDER BY c.name COLLATE NOCASE,c.number")) {
    s.contacts.push_back({row["number"].text(), row["name"].text(), row["blocked"].integer() != 0,
                          row["share_live"].integer() != 0});
  }
  const auto conversations = db.query(
      // The peers and their unread counts from the counts the triggers keep, and one index walk
      // per peer for its newest message: the same rows in the same order as reading every
      // message, at a cost that does not grow with the messages.
      "SELECT m.*, c.unread AS unread_count FROM conversation_counts c JOIN messages m ON "
      "m.rowid=(SELECT n.rowid FROM messages n WHERE n.peer=c.peer ORDER BY n.time DESC,n.id "
      "DESC LIMIT 1) ORDER BY m.time DESC,m.id DESC LIMIT ?",
      {conversation_limit + 1});
  // One row more than the limit is asked for: with a limit of 50, a 51st row only shows that more
  // exist and is not returned.
  s.more_conversations = conversations.size() > static_cast<std::size_t>(conversation_limit);
  for (std::size_t i = 0;
       i < conversations.size() && i < static_cast<std::size_t>(conversation_limit); ++i) {
    s.conversations.push_back(
        {stored_message(conversations[i]), conversations[i]["unread_count"].integer()});
  }
  if (peer && !peer->empty()) {
    const auto rows =
        db.query("SELECT * FROM messages WHERE peer=? ORDER BY time DESC,id DESC LIMIT ?",
                 {*peer, message_limit + 1});
    s.more_messages = rows.size() > static_cast<std::size_t>(message_limit);
    const std::size_t keep = std::min(rows.size(), static_cast<std::size_t>(message_limit));
    // The query yields the newest first so that the limit drops the oldest; walking backwards
    // hands the kept ones over oldest first.
    for (std::size_t i = keep; i-- > 0;) s.messages.push_back(stored_message(rows[i]));
  }
  s.peer = peer;
  s.blocked = first_column(db, "SELECT number FROM phone_peers WHERE blocked=1");
  // The sum of an empty table is NULL, which COALESCE turns into 0. An aggregate without GROUP BY
  // gives one row in either case, so the result can be read without a check.
  s.unread =
      db.query_row("SELECT COALESCE(SUM(unread), 0) FROM conversation_counts")->at(0).integer();
  return s;
}

}  // namespace wendral::messaging
