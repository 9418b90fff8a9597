/*
 * Keeps credentials by target name in one of two places: the desktop's Secret Service through
 * libsecret, or a mutex-guarded map in this process. The Linux store probes the session bus at the
 * first call that needs a backend, settles on one for its lifetime and forwards each operation to
 * it. Store failures become CredentialStoreError, while a missing credential is an ordinary empty
 * or false result. The test store counts each operation and may throw by script before it passes
 * the call to a memory store of its own.
 */
#include "platform/credential_store.h"

#include <filesystem>
#include <utility>
#include <vector>

#include "platform/system_facts.h"

#ifdef WENDRAL_HAVE_LIBSECRET
#include <gio/gio.h>
#include <libsecret/secret.h>
#endif

namespace wendral::platform {

// ---- session memory -------------------------------------------------------------------------

std::optional<Credential> MemoryCredentialStore::read(std::string_view target) {
  std::lock_guard lock(mutex_);
  const auto found = credentials_.find(target);
  // The caller gets a copy, made while the lock is held, so a later write or remove cannot change
  // it.
  if (found == credentials_.end()) return std::nullopt;
  return found->second;
}

void MemoryCredentialStore::write(const Credential& credential) {
  std::lock_guard lock(mutex_);
  credentials_.insert_or_assign(credential.target, credential);
}

bool MemoryCredentialStore::remove(std::string_view target) {
  std::lock_guard lock(mutex_);
  const auto found = credentials_.find(target);
  if (found == credentials_.end()) return false;
  credentials_.erase(found);
  return true;
}

std::string MemoryCredentialStore::backend_name() const {
  return std::string(SESSION_MEMORY_BACKEND);
}

std::string MemoryCredentialStore::status_text() const {
  return "Credentials are kept in memory for this session only: no Secret Service answered, "
         "so a saved token is forgotten when the program ends.";
}

// ---- Secret Service -------------------------------------------------------------------------

#if !defined(_WIN32)

#ifdef WENDRAL_HAVE_LIBSECRET

namespace {

// The free function is a template argument, so the deleter holds no state and the unique_ptr stays
// the size of a raw pointer. unique_ptr skips the deleter for null, so the functions below need no
// null check.
template <typename T, void (*Free)(T*)>
struct GlibDeleter {
  void operator()(T* pointer) const { Free(pointer); }
};

void free_error(GError* error) { g_error_free(error); }
void free_table(GHashTable* table) { g_hash_table_unref(table); }
void free_value(SecretValue* value) { secret_value_unref(value); }
void free_variant(GVariant* variant) { g_variant_unref(variant); }
// Closes before dropping the reference. The probe opens its own connection by address, not the
// shared one GLib hands out, so closing it cuts off nobody else.
void free_connection(GDBusConnection* connection) {
  g_dbus_connection_close_sync(connection, nullptr, nullptr);
  g_object_unref(connection);
}
// Frees the list nodes and drops the reference held on each item.
void free_items(GList* items) { g_list_free_full(items, g_object_unref); }
void free_schema(SecretSchema* schema) { secret_schema_unref(schema); }

using ErrorPtr = std::unique_ptr<GError, GlibDeleter<GError, free_error>>;
using TablePtr = std::unique_ptr<GHashTable, GlibDeleter<GHashTable, free_table>>;
using ValuePtr = std::unique_ptr<SecretValue, GlibDeleter<SecretValue, free_value>>;
using VariantPtr = std::unique_ptr<GVariant, GlibDeleter<GVariant, free_variant>>;
using ConnectionPtr =
    std::unique_ptr<GDBusConnection, GlibDeleter<GDBusConnection, free_connection>>;
using ItemsPtr = std::unique_ptr<GList, GlibDeleter<GList, free_items>>;
using SchemaPtr = std::unique_ptr<SecretSchema, GlibDeleter<SecretSchema, free_schema>>;

constexpr const char* TARGET_ATTRIBUTE = "target";
constexpr const char* USER_NAME_ATTRIBUTE = "user_name";
constexpr const char* COMMENT_ATTRIBUTE = "comment";

// Built at the first call and kept until the program exits; callers borrow the pointer and must
// not unref it.
const SecretSchema* credential_schema() {
  static const SchemaPtr schema(secret_schema_new(
      "org.wendral.GenericCredential", SECRET_SCHEMA_NONE, TARGET_ATTRIBUTE,
      SECRET_SCHEMA_ATTRIBUTE_STRING, USER_NAME_ATTRIBUTE, SECRET_SCHEMA_ATTRIBUTE_STRING,
      COMMENT_ATTRIBUTE, SECRET_SCHEMA_ATTRIBUTE_STRING, nullptr));
  return schema.get();
}

// Keys are not freed, so they must be the static constants above; values are freed with g_free, so
// they must be GLib allocations such as those of g_strdup.
TablePtr attribute_table() {
  return TablePtr(g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, g_free));
}

TablePtr target_attributes(std::string_view target) {
  TablePtr table = attribute_table();
  // A string_view need not end in a zero byte, so the value is copied by length.
  g_hash_table_insert(table.get(), const_cast<char*>(TARGET_ATTRIBUTE),
                      g_strndup(target.data(), target.size()));
  return table;
}

// Takes ownership of raw_error, which may be null. The text is copied into the message before the
// throw unwinds and frees the error.
[[noreturn]] void throw_store_error(const char* what, GError* raw_error) {
  const ErrorPtr error(raw_error);
  std::string message = std::string("Secret Service ") + what + " failed";
  if (error && error->message != nullptr) message += std::string(": ") + error->message;
  throw CredentialStoreError(message);
}

// A missing attribute reads as an empty string, so the two cases look alike to callers. The result
// is a copy that outlives the table.
std::string attribute(GHashTable* attributes, const char* name) {
  const auto* value = static_cast<const char*>(g_hash_table_lookup(attributes, name));
  return value != nullptr ? std::string(value) : std::string();
}

// The desktop's Secret Service through libsecret. Only built once a probe saw the service answer.
class SecretServiceCredentialStore final : public CredentialStore {
 public:
  std::optional<Credential> read(std::string_view target) override {
    GError* error = nullptr;
    const TablePtr wanted = target_attributes(target);
    // Searches by target alone, since the caller does not know the user name or comment. Without
    // SECRET_SEARCH_ALL the search yields one match at most, which is why the head of the list is
    // enough below.
    const ItemsPtr items(secret_password_searchv_sync(
        credential_schema(), wanted.get(),
        static_cast<SecretSearchFlags>(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), nullptr,
        &error));
    if (error != nullptr) throw_store_error("read", error);
    // An empty list is a null pointer in GLib: no error and no item means there is no such
    // credential.
    if (!items) return std::nullopt;
    auto* item = static_cast<SecretRetrievable*>(items->data);
    const ValuePtr value(secret_retrievable_retrieve_secret_sync(item, nullptr, &error));
    if (error != nullptr) throw_store_error("read", error);
    if (!value) throw CredentialStoreError("Secret Service read failed: the item is locked");
    const TablePtr attributes(secret_retrievable_get_attributes(item));
    gsize length = 0;
    // The secret is taken with its length, so zero bytes inside it survive.
    const gchar* bytes = secret_value_get(value.get(), &length);
    return Credential{std::string(target), attribute(attributes.get(), USER_NAME_ATTRIBUTE),
                      std::string(bytes, length), attribute(attributes.get(), COMMENT_ATTRIBUTE)};
  }

  void write(const Credential& credential) override {
    // The target is the key, but the store keys items by all their attributes: store the new item
    // first, then drop items under the same target with another user name or comment. A failed
    // store so leaves the former credential in place.
    const std::vector<std::pair<std::string, std::string>> former = stored_names(credential.target);
    const TablePtr attributes =
        full_attributes(credential.target, credential.user_name, credential.comment);
    const ValuePtr value(secret_value_new(credential.secret.data(),
                                          static_cast<gssize>(credential.secret.size()),
                                          "application/octet-stream"));
    const std::string label = "Wendral: " + credential.target;
    GError* error = nullptr;
    secret_password_storev_binary_sync(credential_schema(), attributes.get(),
                                       SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(),
                                       nullptr, &error);
    if (error != nullptr) throw_store_error("write", error);
    for (const auto& [user_name, comment] : former) {
      // This entry has the attributes just stored, so the new secret took its place and clearing
      // it would delete that secret. If "ann" was stored and "bob" is written with the same
      // comment, "ann" is cleared and "bob" stays.
      if (user_name == credential.user_name && comment == credential.comment) continue;
      const TablePtr stale = full_attributes(credential.target, user_name, comment);
      secret_password_clearv_sync(credential_schema(), stale.get(), nullptr, &error);
      if (error != nullptr) throw_store_error("write", error);
    }
  }

  bool remove(std::string_view target) override {
    GError* error = nullptr;
    const TablePtr wanted = target_attributes(target);
    // Matches on the target alone, whatever the user name and comment. FALSE without an error
    // means nothing matched.
    const gboolean removed =
        secret_password_clearv_sync(credential_schema(), wanted.get(), nullptr, &error);
    if (error != nullptr) throw_store_error("delete", error);
    return removed != FALSE;
  }

  std::string backend_name() const override { return std::string(SECRET_SERVICE_BACKEND); }

  std::string status_text() const override {
    return "Credentials are kept by the desktop's Secret Service.";
  }

 private:
  static TablePtr full_attributes(std::string_view target, const std::string& user_name,
                                  const std::string& comment) {
    TablePtr table = target_attributes(target);
    g_hash_table_insert(table.get(), const_cast<char*>(USER_NAME_ATTRIBUTE),
                        g_strdup(user_name.c_str()));
    g_hash_table_insert(table.get(), const_cast<char*>(COMMENT_ATTRIBUTE),
                        g_strdup(comment.c_str()));
    return table;
  }

  // The (user name, comment) of every item stored under `target`, secrets left unread.
  static std::vector<std::pair<std::string, std::string>> stored_names(std::string_view target) {
    // Reports failures as "write" because write() is its caller.
    GError* error = nullptr;
    const TablePtr wanted = target_attributes(target);
    const ItemsPtr items(secret_password_searchv_sync(credential_schema(), wanted.get(),
                                                      SECRET_SEARCH_ALL, nullptr, &error));
    if (error != nullptr) throw_store_error("write", error);
    std::vector<std::pair<std::string, std::string>> names;
    for (GList* item = items.get(); item != nullptr; item = item->next) {
      const TablePtr attributes(
          secret_retrievable_get_attributes(static_cast<SecretRetrievable*>(item->data)));
      names.emplace_back(attribute(attributes.get(), USER_NAME_ATTRIBUTE),
                         attribute(attributes.get(), COMMENT_ATTRIBUTE));
    }
    return names;
  }
};

// The session bus address, only when a bus already exists: a bus must never be started for the
// probe (autolaunching one would leave a daemon behind).
std::optional<std::string> existing_session_bus_address() {
  // An empty variable counts as unset, and the lookup goes on to the runtime folder.
  if (auto address = environment_variable("DBUS_SESSION_BUS_ADDRESS");
      address && !address->empty()) {
    return address;
  }
  if (auto runtime = environment_variable("XDG_RUNTIME_DIR"); runtime && !runtime->empty()) {
    const std::filesystem::path socket = std::filesystem::path(*runtime) / "bus";
    std::error_code error;
    // The error_code overload makes a missing path yield false instead of an exception.
    if (std::filesystem::is_socket(socket, error)) return "unix:path=" + socket.string();
  }
  return std::nullopt;
}

}  // namespace

bool secret_service_answers(std::chrono::milliseconds timeout) {
  const std::optional<std::string> address = existing_session_bus_address();
  if (!address) return false;
  GError* raw_error = nullptr;
  const ConnectionPtr connection(g_dbus_connection_new_for_address_sync(
      address->c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &raw_error));
  // Takes over the error of a failed connect. After a successful one raw_error is still null, as
  // GLib requires of the variable passed to the next call.
  const ErrorPtr connect_error(raw_error);
  if (!connection) return false;
  // A ping starts an activatable service and proves that it answers, within the time-out.
  const VariantPtr reply(g_dbus_connection_call_sync(
      connection.get(), "org.freedesktop.secrets", "/org/freedesktop/secrets",
      "org.freedesktop.DBus.Peer", "Ping", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE,
      static_cast<gint>(timeout.count()), nullptr, &raw_error));
  const ErrorPtr call_error(raw_error);
  // A refusal, an error reply and a time-out each leave the reply null and count as no answer.
  return reply != nullptr;
}

#else

// Without libsecret there is no client for the service, so the answer is no, whatever runs on the
// bus.
bool secret_service_answers(std::chrono::milliseconds /*timeout*/) { return false; }

#endif

// ---- the Linux store ------------------------------------------------------------------------

LinuxCredentialStore::LinuxCredentialStore(std::chrono::milliseconds probe_timeout)
    : probe_timeout_(probe_timeout) {}

LinuxCredentialStore::~LinuxCredentialStore() = default;

CredentialStore& LinuxCredentialStore::backend() const {
  // Concurrent first callers wait here until one of them has finished the probe; later calls pass
  // straight through. The choice is not revisited, so a service that starts afterwards is not
  // picked up by this instance.
  std::call_once(probed_, [this] {
#ifdef WENDRAL_HAVE_LIBSECRET
    if (secret_service_answers(probe_timeout_)) {
      backend_ = std::make_unique<SecretServiceCredentialStore>();
      return;
    }
#endif
    backend_ = std::make_unique<MemoryCredentialStore>();
  });
  // Published after backend_ is set, and paired with the acquire load in settled_backend_name(),
  // so a reader that sees true also sees the finished pointer. Repeating the store on later calls
  // changes nothing.
  settled_.store(true, std::memory_order_release);
  return *backend_;
}

std::optional<Credential> LinuxCredentialStore::read(std::string_view target) {
  return backend().read(target);
}

void LinuxCredentialStore::write(const Credential& credential) { backend().write(credential); }

bool LinuxCredentialStore::remove(std::string_view target) { return backend().remove(target); }

std::string LinuxCredentialStore::backend_name() const { return backend().backend_name(); }

std::optional<std::string> LinuxCredentialStore::settled_backend_name() const {
  // Reads the flag instead of calling backend(), which could start the probe and block.
  if (!settled_.load(std::memory_order_acquire)) return std::nullopt;
  return backend_->backend_name();
}

std::string LinuxCredentialStore::status_text() const { return backend().status_text(); }

#endif  // !defined(_WIN32)

// ---- fake for tests -------------------------------------------------------------------------

void FakeCredentialStore::count_and_maybe_fail(CredentialOperation operation) {
  // Counts first, so failed calls are included. A standing failure is checked before the one-time
  // ones and does not use them up: they remain pending until heal() clears them.
  std::lock_guard lock(mutex_);
  Script& script = scripts_[operation];
  ++script.calls;
  if (script.fail_always) throw CredentialStoreError(script.message);
  if (script.fail_once > 0) {
    --script.fail_once;
    throw CredentialStoreError(script.message);
  }
}

std::optional<Credential> FakeCredentialStore::read(std::string_view target) {
  // Runs before memory_ is touched, so a scripted failure leaves the stored credentials as they
  // were.
  count_and_maybe_fail(CredentialOperation::read);
  return memory_.read(target);
}

void FakeCredentialStore::write(const Credential& credential) {
  count_and_maybe_fail(CredentialOperation::write);
  memory_.write(credential);
}

bool FakeCredentialStore::remove(std::string_view target) {
  count_and_maybe_fail(CredentialOperation::remove);
  return memory_.remove(target);
}

std::string FakeCredentialStore::backend_name() const {
  std::lock_guard lock(mutex_);
  return backend_name_;
}

std::string FakeCredentialStore::status_text() const { return memory_.status_text(); }

void FakeCredentialStore::fail_next(CredentialOperation operation, std::string message) {
  std::lock_guard lock(mutex_);
  Script& script = scripts_[operation];
  // Requests add up: two calls make the next two operations throw and the third succeed. The
  // message is shared, so both carry the later text.
  ++script.fail_once;
  script.message = std::move(message);
}

void FakeCredentialStore::fail_always(CredentialOperation operation, std::string message) {
  std::lock_guard lock(mutex_);
  Script& script = scripts_[operation];
  script.fail_always = true;
  script.message = std::move(message);
}

void FakeCredentialStore::heal() {
  std::lock_guard lock(mutex_);
  // Ends pending and standing failures but keeps the call counts.
  for (auto& [operation, script] : scripts_) {
    script.fail_once = 0;
    script.fail_always = false;
  }
}

void FakeCredentialStore::set_backend_name(std::string name) {
  std::lock_guard lock(mutex_);
  backend_name_ = std::move(name);
}

std::size_t FakeCredentialStore::calls(CredentialOperation operation) const {
  std::lock_guard lock(mutex_);
  // Looked up with find because operator[] would insert an entry, which a const method cannot do;
  // an operation not seen yet counts as 0.
  const auto found = scripts_.find(operation);
  return found == scripts_.end() ? 0 : found->second.calls;
}

}  // namespace wendral::platform
