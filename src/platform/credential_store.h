// Generic credentials: secrets that outlive the program, kept by the system's credential store.
// Nothing here writes a secret to a file, a log or an error message.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/errors.h"

namespace wendral::platform {

// One generic credential. The target name is its key in the store; storing under a target that
// exists replaces that credential whole.
struct Credential {
  std::string target;
  std::string user_name;
  // The secret's raw bytes, as the writer encoded them.
  std::string secret;
  std::string comment;

  bool operator==(const Credential&) const = default;
};

// The store itself failed (no answer, refused, locked). A credential that does not exist is not a
// failure: read() reports it as no value.
class CredentialStoreError : public core::OsError {
 public:
  using core::OsError::OsError;
};

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // The credential under `target`, or none when there is none. Throws CredentialStoreError.
  virtual std::optional<Credential> read(std::string_view target) = 0;
  // Creates the credential, or replaces the one under the same target. Throws CredentialStoreError.
  virtual void write(const Credential& credential) = 0;
  // Deletes the credential under `target`; false when there was none. Throws CredentialStoreError.
  virtual bool remove(std::string_view target) = 0;
  // Which store keeps the credentials: "Secret Service" or "session memory".
  virtual std::string backend_name() const = 0;
  // backend_name() where it is known without a wait (safe on the Tk thread); none while the
  // store has still to find its backend.
  virtual std::optional<std::string> settled_backend_name() const { return backend_name(); }
  // One sentence for diagnostics and settings pages that says where credentials are kept.
  virtual std::string status_text() const = 0;
};

inline constexpr std::string_view SECRET_SERVICE_BACKEND = "Secret Service";
inline constexpr std::string_view SESSION_MEMORY_BACKEND = "session memory";

// Credentials kept in this process's memory only: gone when the program ends, never on disk.
// Thread-safe.
class MemoryCredentialStore final : public CredentialStore {
 public:
  std::optional<Credential> read(std::string_view target) override;
  void write(const Credential& credential) override;
  bool remove(std::string_view target) override;
  std::string backend_name() const override;
  std::string status_text() const override;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, Credential, std::less<>> credentials_;
};

#if !defined(_WIN32)
// The store on Linux: the desktop's Secret Service when one answers, otherwise memory for this
// session. Which one is decided by one probe, at the first call that needs it, so constructing the
// store never blocks; that first call may wait up to `probe_timeout`, so the store is used from
// worker threads. Thread-safe; one instance is shared by everything that reads or writes
// credentials, so a token written to session memory is found again by the next read.
class LinuxCredentialStore final : public CredentialStore {
 public:
  explicit LinuxCredentialStore(
      std::chrono::milliseconds probe_timeout = std::chrono::milliseconds(500));
  ~LinuxCredentialStore() override;
  LinuxCredentialStore(const LinuxCredentialStore&) = delete;
  LinuxCredentialStore& operator=(const LinuxCredentialStore&) = delete;

  std::optional<Credential> read(std::string_view target) override;
  void write(const Credential& credential) override;
  bool remove(std::string_view target) override;
  std::string backend_name() const override;
  std::optional<std::string> settled_backend_name() const override;
  std::string status_text() const override;

 private:
  CredentialStore& backend() const;

  std::chrono::milliseconds probe_timeout_;
  mutable std::once_flag probed_;
  mutable std::unique_ptr<CredentialStore> backend_;
  mutable std::atomic<bool> settled_{false};  // set once backend_ is made
};
#else
// Generic credentials of the Windows Credential Manager, kept for this user on this machine.
class WindowsCredentialStore final : public CredentialStore {
 public:
  std::optional<Credential> read(std::string_view target) override;
  void write(const Credential& credential) override;
  bool remove(std::string_view target) override;
  std::string backend_name() const override;
  std::string status_text() const override;
};
#endif

inline constexpr std::string_view CREDENTIAL_MANAGER_BACKEND = "Credential Manager";

#if defined(_WIN32)
using NativeCredentialStore = WindowsCredentialStore;
#else
using NativeCredentialStore = LinuxCredentialStore;
#endif

// Whether a Secret Service answers on the session bus within `timeout`. Never starts a bus.
bool secret_service_answers(std::chrono::milliseconds timeout);

enum class CredentialOperation { read, write, remove };

// A session-memory store for tests whose operations can be made to fail on cue.
class FakeCredentialStore final : public CredentialStore {
 public:
  std::optional<Credential> read(std::string_view target) override;
  void write(const Credential& credential) override;
  bool remove(std::string_view target) override;
  std::string backend_name() const override;
  std::string status_text() const override;

  // The next call of `operation` throws CredentialStoreError(message) and changes nothing.
  void fail_next(CredentialOperation operation, std::string message = "Credential store failed");
  // Every call of `operation` fails until heal().
  void fail_always(CredentialOperation operation, std::string message = "Credential store failed");
  void heal();
  // Calls of `operation` so far, failed ones included.
  std::size_t calls(CredentialOperation operation) const;
  // The backend this store says it is from now on ("session memory" until then), for the texts
  // that name the store; what it keeps stays in memory.
  void set_backend_name(std::string name);

 private:
  struct Script {
    std::size_t calls = 0;
    std::size_t fail_once = 0;
    bool fail_always = false;
    std::string message;
  };
  void count_and_maybe_fail(CredentialOperation operation);

  mutable std::mutex mutex_;
  std::map<CredentialOperation, Script> scripts_;
  std::string backend_name_{SESSION_MEMORY_BACKEND};
  MemoryCredentialStore memory_;
};

}  // namespace wendral::platform
