// The identity of the bank notices' connection at the broker, kept from one run of the program to
// the next: the broker keeps that connection's session (its subscription and the notices queued
// for it) while no connection uses it, so a run that ended without its stop (a crash, a SIGKILL)
// left a session behind that queued every later notice for nobody, one more with each such run.
// The identifier is therefore derived from the installation, the account and the copy of the
// program that runs it, and a restart takes over its own session (and the notices it kept) rather
// than leaving one more. Each copy running the account on this machine holds a slot of its own
// (a file lock beside the account's store, which the system releases however the process ends),
// so that two copies never take each other's sessions; another machine has another installation.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/os_calls.h"

namespace wendral::messaging {

// Copies of the program that may run one account on one machine at once, each with sessions of its
// own; a copy past them draws its identifiers for its run alone.
inline constexpr int NOTICE_COPY_SLOTS = 8;

class NoticeSession {
 public:
  // Claims the first free copy slot of the account whose store is `store_path` (the lock files
  // lie beside it), with the installation ID kept in `profile` (none: the profile folder). Where
  // neither can be had (a store in memory, a folder that cannot be written, an unreadable
  // installation ID, every slot taken), the identifiers are drawn for this run.
  static NoticeSession claim(const std::filesystem::path& store_path, std::string_view steam_id,
                             const std::optional<std::filesystem::path>& profile);

  // The first 11 lower-case hexadecimal digits of the notice connections' client identifiers; the
  // last tells apart the connections that stand at once (a renewal's beside the one it replaces).
  const std::string& base() const { return base_; }
  // The copy slot held, none where the identifiers were drawn.
  std::optional<int> slot() const { return slot_; }

 private:
  std::string base_;
  std::optional<int> slot_;
  std::optional<core::os::FileLock> lock_;
};

}  // namespace wendral::messaging
