/*
 * Drives one AppUpdater through checking, offering, agreement, download, installer start and
 * quitting, with a Tk interpreter for its popup. Lambdas over the fixture's fields stand in for
 * its services, so a test sets a field, calls the updater and reads state(), message() and what
 * the fake installer start recorded. Results arrive as events that take effect in poll(), which is
 * why the tests loop over sleeping and polling. An event carries a generation, and one from an
 * older generation is dropped. One test swaps the fake download for the built-in one, served by a
 * loopback HTTPS server.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>

#include "api/http_test_route.h"
#include "core/app_info.h"
#include "core/build_hosts.h"
#include "core/errors.h"
#include "core/sha256.h"
#include "core/worker.h"
#include "support/app_updates.h"
#include "support/eventually.h"
#include "support/https_server.h"
#include "support/temp_dir.h"
#include "support/tk_environment.h"
#include "support/workers_end.h"
#include "support_tools/support_host.h"

namespace wendral::support {
namespace {

using core::Json;
using testing::SupportHost;
using testing::Surface;

const std::string INSTALLED(core::app_info::APP_VERSION);
// The .invalid top-level domain is reserved and never resolves, so a fetch that slipped past the
// fakes could not reach a host.
const std::string PHONE = "https://download.invalid/static/downloads/phone/";

// Builds an event as a worker would post it. The fields not set here keep their defaults; a test
// fills in count, total or text itself.
AppUpdater::Event event(std::uint64_t generation, std::string kind) {
  AppUpdater::Event e;
  e.generation = generation;
  e.kind = std::move(kind);
  return e;
}

class Updater : public wendral::testing::TkTest {
 protected:
  // Members are initialised in the order of their declaration, not of this list: folder must stay
  // declared before registry, and host before surface.
  Updater() : host(interp), surface(host), registry(folder / "registry.json") {}
  ~Updater() override { api::test_route::clear_loopback_routes(); }
  // A download or a check may still run: its services are this fixture's.
  void TearDown() override {
    wendral::testing::expect_workers_ended();
    wendral::testing::TkTest::TearDown();
  }

  // Builds an updater over the fixture's fields. The lambdas read manifest, terms and the failure
  // flags when they are called, so a test may change those between two steps of the same updater.
  // real_download is read right here, and cleanup_waits is handed over here, so both must be set
  // before this call.
  std::unique_ptr<AppUpdater> updater() {
    UpdaterServices services;
    services.fetch_release = [this] {
      // An empty manifest plays the failed check: the updater has to turn the exception into its
      // "Could not check" message.
      if (!manifest) throw core::ValueError("no manifest");
      return *manifest;
    };
    services.fetch_license = [this](const License&) {
      if (!terms) throw core::ValueError("Update terms checksum did not match");
      return *terms;
    };
    services.cache_directory = [this] { return folder / "updates"; };
    // With real_download set, the download service that UpdaterServices comes with stays in place.
    if (!real_download) {
      services.download = [this](const Release&, const std::filesystem::path& dir, const StopFlag&,
                                 const DownloadProgress& progress) {
        // Reports progress once and returns a path without writing a file. The fixed name fits
        // release 9.0, the default of release().
        progress(4'404'019, 10'485'760);
        if (download_fails) throw core::ValueError("Installer checksum did not match");
        return dir / "Garnavel-Wendral-App-v9.0.exe";
      };
    }
    services.start_installer = [this](const std::vector<std::string>& argv,
                                      const std::filesystem::path& folder_path) {
      // Throws before anything is recorded, so started stays empty after a refused start.
      if (refuse_start) throw core::OsError("refused");
      started.push_back(argv);
      start_folder = folder_path;
    };
    services.registry = registry;
    services.cleanup_waits = cleanup_waits;
    services.cleanup_pass = [this](const std::filesystem::path&) { ++cleanup_passes; };
    return std::make_unique<AppUpdater>(host, &surface, std::move(services));
  }

  // Polls until the updater leaves `state`.
  void settle(AppUpdater& u, std::string_view state) {
    // Gives up after 400 rounds, about 2 s, without failing by itself; the expectation after the
    // call then sees the old state. The polling is needed because a worker's result changes the
    // state only there.
    for (int i = 0; i < 400 && u.state() == state; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      u.poll();
    }
    // Lets Tk work off its pending events, so widgets are up to date before a test reads or saves
    // them.
    interp.update();
  }

  // The digests are 64 hex digits, the form of a SHA-256, but belong to no file: the fakes never
  // compare them. With a license, the revision 3.0 agrees with the default terms.
  Release release(std::string version = "9.0", bool with_license = false) {
    Release r{version, PHONE + "setup.exe", std::string(64, 'a'), std::nullopt};
    if (with_license) r.license = License{"3.0", PHONE + "EULA-3.0.txt", std::string(64, 'b')};
    return r;
  }

  test_support::TempDir folder;
  SupportHost host;
  Surface surface;
  platform::UserRegistry registry;
  std::optional<Release> manifest;
  std::optional<std::string> terms =
      "END USER LICENSE AGREEMENT\nAgreement version: 3.0\n\nThe terms.";
  bool download_fails = false;
  bool real_download = false;  // the download of the support tools, from the loopback server
  bool refuse_start = false;
  std::vector<double> cleanup_waits;  // no cleanup passes unless a test asks
  // Atomic because the passes run outside the test's thread: the cleanup test sees the count rise
  // without polling.
  std::atomic<int> cleanup_passes = 0;
  std::vector<std::vector<std::string>> started;
  std::filesystem::path start_folder;
};

TEST_F(Updater, NewUpdaterAndCurrentReleases) {
  auto u = updater();
  EXPECT_EQ(u->state(), "idle");
  EXPECT_EQ(u->message(), "Installed: v" + INSTALLED);
  EXPECT_FALSE(u->install());
  // Neither an equal nor an older version is an offer. Missing parts count as zero, so an
  // installed 1.5 equals 1.5.0; the text differs but the version does not.
  for (const std::string& version : {INSTALLED + ".0", std::string("1.0")}) {
    manifest = release(version);
    ASSERT_TRUE(u->check());
    EXPECT_FALSE(u->check());  // refused while checking
    settle(*u, "checking");
    EXPECT_EQ(u->state(), "current");
    EXPECT_EQ(u->message(), "You're up to date · v" + INSTALLED);
    EXPECT_FALSE(u->release());
    EXPECT_FALSE(u->popup());
  }
  // The same updater now meets a failing fetch, which shows that an earlier good check leaves no
  // stale result behind.
  manifest.reset();
  u->check();
  settle(*u, "checking");
  EXPECT_EQ(u->message(), "Could not check for updates. Try again later.");
  EXPECT_GT(surface.refreshes, 5);
  u->close();
  EXPECT_FALSE(u->check());
}

TEST_F(Updater, AnnouncesOnceDownloadsAndStartsTheInstaller) {
  manifest = release();
  auto u = updater();
  u->check();
  settle(*u, "checking");
  EXPECT_EQ(u->state(), "available");
  EXPECT_EQ(u->message(), "v9.0 is available");
  ASSERT_TRUE(u->popup());
  save_screen("offer");
  u->dismiss();
  u->check();
  settle(*u, "checking");
  EXPECT_FALSE(u->popup());  // the same release is not announced twice automatically
  // The argument marks a check the user asked for.
  u->check(true);
  settle(*u, "checking");
  ASSERT_TRUE(u->popup());  // a manual check always shows it

  // The release has no license, so install() goes straight to the download.
  ASSERT_TRUE(u->install());
  EXPECT_EQ(u->state(), "downloading");
  // Gives the fake download, which returns at once, time to post its result. The progress event
  // below then most likely comes after it, and must not pull the updater back out of the launch.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Progress, then the download: the installer starts with its switches and the host closes.
  AppUpdater::Event progress = event(u->generation(), "progress");
  progress.count = 12'897'484;
  u->post(progress);
  for (int i = 0; i < 200 && started.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    u->poll();
  }
  ASSERT_EQ(started.size(), 1u);
  const std::string path = (folder / "updates" / "Garnavel-Wendral-App-v9.0.exe").string();
  EXPECT_EQ(started[0], (std::vector<std::string>{path, "/NORESTART", "/WENDRALUPDATE=1"}));
  EXPECT_EQ(start_folder, folder / "updates");
  EXPECT_EQ(u->state(), "launching");
  EXPECT_TRUE(host.closed_flag);
}

TEST_F(Updater, ProgressTextsAndGenerations) {
  manifest = release();
  download_fails = true;
  auto u = updater();
  u->check();
  settle(*u, "checking");
  u->install();
  settle(*u, "downloading");
  EXPECT_EQ(u->message(), "Update download failed. Please try again.");
  // Events of an older generation change nothing.
  AppUpdater::Event stale = event(u->generation() - 1, "error");
  stale.text = "late";
  u->post(stale);
  // A progress event of the current generation is shown even after the failed download, so the
  // texts can be walked through without a transfer running.
  AppUpdater::Event p = event(u->generation(), "progress");
  // 4'404'019 of 10'485'760 is 41.999998 percent: the text says 42%, so the share is rounded, not
  // cut off.
  p.count = 4'404'019;
  p.total = 10'485'760;
  u->post(p);
  u->poll();
  EXPECT_EQ(u->message(), "Downloading update… 42%");
  p.count = 12'897'484;
  // A total of 0 means the size is unknown, and the text shows the amount instead. 12'897'484 /
  // 1'048'576 is 12.29999, shown as 12.3; with a million bytes to the MB it would read 12.9.
  p.total = 0;
  u->post(p);
  u->poll();
  EXPECT_EQ(u->message(), "Downloading update… 12.3 MB");
  // Nothing received yet but a known total: the total decides between percent and MB, not the
  // count.
  p.count = 0;
  p.total = 10;
  u->post(p);
  u->poll();
  EXPECT_EQ(u->message(), "Downloading update… 0%");
  // Cancel download: back to the offer, and the late result is dropped.
  ASSERT_TRUE(u->popup());
  EXPECT_EQ(u->later_button()->cget("-text").to_string(), "Cancel download");
  // Taken before dismiss(), so the late event carries the generation of the cancelled download.
  const auto before = u->generation();
  u->dismiss();
  EXPECT_EQ(u->state(), "available");
  AppUpdater::Event late = event(before, "downloaded");
  late.text = "x.exe";
  u->post(late);
  u->poll();
  EXPECT_TRUE(started.empty());
  // A "downloaded" event outside the download state starts nothing; refused starts stay open.
  refuse_start = true;
  download_fails = false;
  u->install();
  for (int i = 0; i < 200 && u->state() == "downloading"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    u->poll();
  }
  EXPECT_EQ(u->state(), "error");
  EXPECT_EQ(u->message(), "Could not start the installer. Please try again.");
  EXPECT_FALSE(host.closed_flag);
  u->close();
  u->post(event(u->generation(), "error"));
  u->poll();
  EXPECT_EQ(u->state(), "error");
}

// Quitting mid-download, with the real download from the download host on a loopback server.
// While the server holds the rest of the installer, the cache holds only the partial file, under
// a name no start takes for an installer. The updater closes and goes: the download ends at once
// and removes its file. The next start downloads the whole installer afresh and starts it; the
// rest of the first reply, sent late, changes nothing.
TEST_F(Updater, QuittingMidDownloadLeavesNoInstallerBehind) {
  test_support::HttpsServer server;
  // Maps the download host's name to the loopback port and gives the certificate to accept, so the
  // download code uses its usual address, checks included.
  const auto route = server.route(core::build_hosts::DOWNLOAD_HOST);
  api::test_route::route_to_loopback(route.host, route.port, route.ca_file);
  std::string bytes(300'000, '\0');
  // The least that passes for a Windows program: "MZ" at the start, the offset of the PE header at
  // byte 60 (low byte first, here 128), and "PE" with two zero bytes at that offset.
  bytes.replace(0, 2, "MZ");
  bytes[60] = static_cast<char>(128);
  // The length 4 is needed: without it the string would end at the first zero byte, and replace()
  // would shorten the file by two bytes.
  bytes.replace(128, 4, std::string("PE\0\0", 4));
  const std::string path = "/static/downloads/phone/setup.exe";
  manifest = Release{"9.0", "https://" + std::string(core::build_hosts::DOWNLOAD_HOST) + path,
                     core::sha256_hex(bytes), std::nullopt};
  const std::shared_ptr<test_support::HttpStream> held = server.stream("GET", path);
  // The rest of the reply stays back until the end of the test, which keeps the first download in
  // the middle of its transfer.
  held->push(bytes.substr(0, 1000));
  real_download = true;
  const std::filesystem::path cache = folder / "updates";
  const std::filesystem::path installer = cache / installer_name(*manifest);
  // directory_iterator throws for a missing folder, so this may be called only once a download has
  // created the cache.
  const auto files = [&] {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(cache))
      names.push_back(entry.path().filename().string());
    return names;
  };
  const auto contents = [](const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };

  auto first = updater();
  first->check();
  settle(*first, "checking");
  ASSERT_TRUE(first->install());
  // The text without an amount stands until the first progress report is polled. The 1000 bytes
  // then read as 0.0 MB, the form for an unknown total.
  for (int i = 0; i < 400 && first->message() == "Downloading update…"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    first->poll();
  }
  ASSERT_EQ(first->message(), "Downloading update… 0.0 MB");  // the first piece came
  const std::vector<std::string> during = files();
  ASSERT_EQ(during.size(), 1U);
  const std::string stem = installer.filename().string() + ".";
  EXPECT_TRUE(during[0].starts_with(stem) && during[0].ends_with(".part")) << during[0];
  // The installer's name and a dot, 32 more characters, then the five of ".part".
  EXPECT_EQ(during[0].size(), stem.size() + 32 + 5);
  first->close();
  // Nothing polls from here on, so the download has to end and delete its file without the
  // updater's help.
  first.reset();
  ASSERT_TRUE(core::wait_for_workers(std::chrono::seconds(10))) << "the download ended at once";
  EXPECT_TRUE(files().empty());

  // Answers the next request for this path in full, while the held stream of the first request
  // stays open.
  server.reply("GET", path, test_support::HttpReply::text(bytes));
  auto next = updater();
  next->check();
  settle(*next, "checking");
  EXPECT_EQ(next->message(), "v9.0 is available");
  ASSERT_TRUE(next->install());
  for (int i = 0; i < 1000 && started.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    next->poll();
  }
  ASSERT_EQ(started.size(), 1U);
  EXPECT_EQ(started[0].at(0), installer.string());
  // Compared inside EXPECT_TRUE, so a mismatch does not print 300'000 bytes twice.
  EXPECT_TRUE(contents(installer) == bytes);

  // The late rest must neither bring back a partial file nor alter the finished installer.
  held->push(bytes.substr(1000));
  held->finish();
  ASSERT_TRUE(core::wait_for_workers(std::chrono::seconds(10)));
  EXPECT_EQ(files(), std::vector<std::string>{installer.filename().string()});
  EXPECT_TRUE(contents(installer) == bytes);
  EXPECT_EQ(started.size(), 1U);
}

TEST_F(Updater, AgreementIsReviewedAcceptedAndRequiredBeforeInstalling) {
  manifest = release("9.0", true);
  auto u = updater();
  u->check();
  settle(*u, "checking");
  ASSERT_TRUE(u->install());
  EXPECT_EQ(u->state(), "license_loading");
  EXPECT_EQ(u->message(), "Loading the update agreement...");
  settle(*u, "license_loading");
  EXPECT_EQ(u->state(), "agreement");
  EXPECT_EQ(u->message(), "Agreement revision 3.0. Agree to continue, or choose Not now.");
  ASSERT_TRUE(u->terms_holder());
  EXPECT_EQ(u->install_button()->cget("-text").to_string(), "Agree and update");
  save_screen("agreement");

  // A "downloaded" event for a release whose agreement was not accepted starts nothing.
  AppUpdater::Event sneaky = event(u->generation(), "downloaded");
  sneaky.text = "x.exe";
  // An older accepted revision is on record, so accept_license() has to replace it and not merely
  // find some acceptance.
  registry.write(REGISTRY_KEY, {{"AcceptedEULAVersion", "2.0"}});
  ASSERT_TRUE(u->accept_license());
  EXPECT_EQ(u->state(), "downloading");
  EXPECT_TRUE(accepted(*u->release()->license, registry));
  save_screen("download");
  registry.write(REGISTRY_KEY, {{"AcceptedEULAVersion", "2.0"}});  // withdrawn meanwhile
  // Stamped with the current generation, so the event is not dropped as stale and the refusal
  // below comes from the agreement check.
  sneaky.generation = u->generation();
  // The fake download's own result may be handled first; it meets the same check, since the
  // registry is read again when a download is done.
  u->post(sneaky);
  u->poll();
  EXPECT_EQ(u->state(), "error");
  EXPECT_EQ(u->message(), "Accept the update agreement before installation.");
  EXPECT_TRUE(started.empty());
}

TEST_F(Updater, TermsOnlyReleaseAndAFailedAgreementFetch) {
  // The version is the installed one and only the agreement is new: there is nothing to download,
  // but still something to accept.
  manifest = release(INSTALLED, true);
  auto u = updater();
  u->check();
  settle(*u, "checking");
  EXPECT_TRUE(u->terms_only());
  EXPECT_EQ(u->message(), "Updated agreement available");
  terms.reset();
  u->install();
  settle(*u, "license_loading");
  EXPECT_EQ(u->message(), "Could not load the update agreement. Please try again.");
  // install() works again from the error state and fetches the terms anew.
  terms = "END USER LICENSE AGREEMENT\nAgreement version: 3.0\n";
  u->install();
  settle(*u, "license_loading");
  EXPECT_EQ(u->install_button()->cget("-text").to_string(), "I agree");
  u->dismiss();
  EXPECT_EQ(u->state(), "available");
  EXPECT_FALSE(accepted(*u->release()->license, registry));  // Escape records nothing
  u->install();
  settle(*u, "license_loading");
  ASSERT_TRUE(u->accept_license());
  EXPECT_EQ(u->state(), "current");
  EXPECT_EQ(u->message(), "Agreement accepted. Installed: v" + INSTALLED);
  EXPECT_FALSE(u->popup());
  // With the acceptance on record, the same manifest no longer counts as an offer.
  u->check();
  settle(*u, "checking");
  EXPECT_EQ(u->state(), "current");
}

TEST_F(Updater, CleanupRunsOnceAtTheFirstCheckAndCloseEndsItsWait) {
  manifest = release("1.0");
  // Seconds before each pass: two come almost at once, and the third is far beyond the test's
  // length.
  cleanup_waits = {0.0, 0.05, 30.0};
  auto u = updater();
  u->check();
  settle(*u, "checking");
  // A second check must not start a second series, whose two quick passes would raise the count to
  // 4.
  u->check(true);
  settle(*u, "checking");
  for (int i = 0; i < 200 && cleanup_passes < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(cleanup_passes, 2);  // the first two passes; the third waits 30 s
  u->close();
  // Time for a third pass to show up, should close() cut the wait short but still run the pass.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(cleanup_passes, 2);  // close ended the wait: no third pass
}

}  // namespace
}  // namespace wendral::support
