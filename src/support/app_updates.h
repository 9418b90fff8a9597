// Updates: the release manifest, the checked installer download, the update cache, and the
// updater (its state machine on the Tk thread and its popup; app_updater.cpp).
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/app_info.h"
#include "core/json_text.h"
#include "core/mailbox.h"
#include "core/wendral_edition.h"
#include "core/wendral_storage.h"
#include "platform/child_process.h"
#include "platform/user_registry.h"
#include "settings/settings_seams.h"
#include "support/eula_terms.h"
#include "tk/widgets.h"

namespace wendral::host {
class Host;
}  // namespace wendral::host

namespace wendral::support {

struct Release {
  std::string version;  // without a leading "v"
  std::string url;
  std::optional<std::string> sha256;  // 64 lower-case hex digits
  std::optional<License> license;
  bool operator==(const Release&) const = default;
};

using VersionNumber = std::array<std::int64_t, 4>;

std::string manifest_url();
// ValueError "Invalid wendral version".
VersionNumber version_parts(const core::Json& value);
// Whether the value is an acceptable installer address; ValueError for an address the URL
// splitter refuses (unclosed bracket, bad port after the scheme and host passed).
bool installer_url(const core::Json& value);
Release read_release(const core::Json& data,
                     std::string_view suffix = core::wendral_edition::UPDATE_SUFFIX);
Release fetch_release(std::string_view suffix = core::wendral_edition::UPDATE_SUFFIX);

// A thread-safe flag that can be waited on; setting it also ends a request that carries its
// token.
class StopFlag {
 public:
  void set();
  bool is_set() const;
  // True when set within `seconds`.
  bool wait(double seconds) const;
  std::stop_token token() const { return stop_.get_token(); }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool set_ = false;
  std::stop_source stop_;
};

// Not a failure: the user cancelled the download.
class DownloadCancelled : public std::exception {
 public:
  const char* what() const noexcept override { return "Download cancelled"; }
};

inline constexpr std::uint64_t MAX_INSTALLER_BYTES = 2'147'483'648ULL;

std::filesystem::path update_cache_directory();
std::string installer_name(const Release& release,
                           std::string_view suffix = core::wendral_edition::UPDATE_SUFFIX);
using DownloadProgress = std::function<void(std::uint64_t count, std::uint64_t total)>;
// Downloads, checks and stores the installer; returns its path. A release without a digest is
// refused before anything is sent.
std::filesystem::path download_release(
    const Release& release, const std::filesystem::path& directory, const StopFlag& cancelled,
    const DownloadProgress& progress,
    std::string_view suffix = core::wendral_edition::UPDATE_SUFFIX);

struct CleanupResult {
  std::uint64_t removed = 0;
  std::uint64_t freed = 0;
  bool operator==(const CleanupResult&) const = default;
};
CleanupResult cleanup_update_cache(const std::filesystem::path& directory,
                                   std::string_view installed_version,
                                   const std::optional<std::filesystem::path>& keep = std::nullopt,
                                   std::optional<double> now = std::nullopt,
                                   std::optional<std::string_view> channel = std::nullopt);

// What the updater needs from outside, replaceable in tests.
struct UpdaterServices {
  std::function<Release()> fetch_release = [] { return support::fetch_release(); };
  std::function<std::string(const License&)> fetch_license = support::fetch_license;
  std::function<std::filesystem::path()> cache_directory = update_cache_directory;
  std::function<std::filesystem::path(const Release&, const std::filesystem::path&, const StopFlag&,
                                      const DownloadProgress&)>
      download = [](const Release& r, const std::filesystem::path& d, const StopFlag& c,
                    const DownloadProgress& p) { return download_release(r, d, c, p); };
  platform::DetachedStarter start_installer = platform::start_detached;
  platform::UserRegistry registry = platform::UserRegistry();
  // The periodic cache cleanup: the waits before its passes, and one pass (the update cache and
  // the earlier cache, then the data folder's recovery). Tests shorten or replace them.
  std::vector<double> cleanup_waits = {0.0, 30.0, 90.0};
  std::function<void(const std::filesystem::path& folder)> cleanup_pass = [](const auto& folder) {
    cleanup_update_cache(folder, core::app_info::APP_VERSION);
    cleanup_update_cache(core::wendral_storage::legacy_update_directory(),
                         core::app_info::APP_VERSION);
    update_cache_directory();
  };
};

// The updater: one per host. Tk thread only; its workers post to `events`.
class AppUpdater final : public settings::UpdaterView {
 public:
  struct Event {
    std::uint64_t generation = 0;
    std::string kind;  // "release", "progress", "license", "downloaded", "error"
    std::optional<Release> release;
    bool manual = false;
    std::uint64_t count = 0;
    std::uint64_t total = 0;
    std::string text;  // agreement text, error message or installer path
  };

  AppUpdater(host::Host& app, settings::SettingsSurface* settings, UpdaterServices services = {});
  ~AppUpdater() override;
  AppUpdater(const AppUpdater&) = delete;
  AppUpdater& operator=(const AppUpdater&) = delete;

  bool check(bool manual = false) override;
  void poll();
  bool install();
  void dismiss();
  void close();
  // Tells the cleanup and a running download to end, touching no window: the part of close the
  // end after the display's loss runs. Any thread.
  void stop_workers();
  void prompt() override;
  bool accept_license();

  // settings::UpdaterView
  std::string state() const override { return state_; }
  std::string message() const override { return message_; }
  bool release_offered() const override { return release_.has_value(); }

  const std::optional<Release>& release() const { return release_; }
  bool terms_only() const { return terms_only_; }
  bool closed() const { return closed_; }
  std::uint64_t generation() const { return generation_; }
  // The popup while it is shown (tests and screens).
  const std::optional<tk::Toplevel>& popup() const { return popup_; }
  const std::optional<tk::Widget>& install_button() const { return install_button_; }
  const std::optional<tk::Widget>& later_button() const { return later_button_; }
  const std::optional<tk::Widget>& terms_holder() const { return terms_holder_; }
  // Workers post here; tests post their own events.
  void post(Event event) { events_->push(std::move(event)); }
  void set_settings(settings::SettingsSurface* settings) { settings_ = settings; }

 private:
  void set_state(std::string state, std::string message);
  bool start_download();
  void start_cleanup();
  void show_license(const std::string& text);
  bool finish_agreement();
  bool popup_exists() const;
  void apply(const Event& event);
  std::string offer_text() const;

  host::Host& app_;
  settings::SettingsSurface* settings_;
  UpdaterServices services_;
  std::shared_ptr<core::UnboundedQueue<Event>> events_ =
      std::make_shared<core::UnboundedQueue<Event>>();
  std::shared_ptr<StopFlag> cancelled_ = std::make_shared<StopFlag>();
  std::uint64_t generation_ = 0;
  bool closed_ = false;
  std::optional<Release> release_;
  std::string state_ = "idle";
  std::string message_;
  std::set<std::string> announced_;
  std::optional<Release> agreement_release_;
  bool terms_only_ = false;
  bool cleanup_started_ = false;
  std::shared_ptr<StopFlag> cleanup_stop_ = std::make_shared<StopFlag>();
  std::optional<tk::Toplevel> popup_;
  std::optional<tk::Widget> popup_status_;
  std::optional<tk::Widget> controls_;
  std::optional<tk::Widget> install_button_;
  std::optional<tk::Widget> later_button_;
  std::optional<tk::Widget> terms_holder_;
};

}  // namespace wendral::support
