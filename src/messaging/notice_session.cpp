#include "messaging/notice_session.h"

#include <exception>

#include "core/installation_identity.h"
#include "core/sha256.h"
#include "core/uuid.h"

namespace wendral::messaging {

namespace {

constexpr std::size_t BASE_DIGITS = 11;

// The installation ID, none where it cannot be read (the session is then the run's own).
std::optional<std::string> installation(const std::optional<std::filesystem::path>& profile) {
  try {
    return core::installation_identity::installation_id(profile);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

NoticeSession NoticeSession::claim(const std::filesystem::path& store_path,
                                   std::string_view steam_id,
                                   const std::optional<std::filesystem::path>& profile) {
  NoticeSession session;
  const std::filesystem::path folder = store_path.parent_path();
  std::optional<std::string> id;
  if (!folder.empty() && std::filesystem::is_directory(folder)) id = installation(profile);
  for (int slot = 0; id && slot < NOTICE_COPY_SLOTS; ++slot) {
    auto lock =
        core::os::FileLock::try_lock(folder / ("notice-session-" + std::to_string(slot) + ".lock"));
    if (!lock) continue;
    // A digest, so that the broker learns nothing of the installation ID itself.
    session.base_ = core::sha256_hex("notice session\n" + *id + "\n" + std::string(steam_id) +
                                     "\n" + std::to_string(slot))
                        .substr(0, BASE_DIGITS);
    session.slot_ = slot;
    session.lock_ = std::move(lock);
    return session;
  }
  session.base_ = core::random_hex(BASE_DIGITS);
  return session;
}

}  // namespace wendral::messaging
