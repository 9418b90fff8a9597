// What the bank page tests share: a host with a banking store and the phone's canvas, the
// loopback bank, the app itself, and reading back the texts the page shows.
#pragma once

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bank/bank_app.h"
#include "bank/bank_test_support.h"
#include "support/damaged_file.h"
#include "support/fake_host.h"
#include "support/page_probe.h"
#include "support/temp_dir.h"
#include "support/tk_environment.h"
#include "support/workers_end.h"

namespace wendral::bank::testing {

// A host with a banking store at `store`, showing the bank on a `width` x `height` canvas.
class BankPhoneHost : public wendral::testing::FakeHostBase {
 public:
  BankPhoneHost(tk::Interp& interp, const std::filesystem::path& store, const core::Clock& clock,
                int width, int height)
      : FakeHostBase(interp) {
    ledger = std::make_shared<BankLedger>(store, LedgerOptions{&clock, [] { return 0.0; }});
    screen = tk::Canvas::create(interp, ".phone",
                                {"-width", width, "-height", height, "-highlightthickness", 0});
    tk::pack(screen);
    page = "bank";
  }
};

using wendral::testing::texts_under;

// What every bank page says of a banking store in `folder` that is no database.
inline std::string damaged_store_text(const std::filesystem::path& folder) {
  return "Could not read the bank history file banking.sqlite3 in " + folder.string() +
         ". No transfer or payment can be made while it cannot be read. Report this through "
         "Settings \u2192 Report a problem.";
}

inline bool contains(const std::vector<std::string>& texts, std::string_view text) {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// How a test sets up its bank page.
struct BankPage {
  std::string folder;  // starts the temporary folder's name
  int width = 300;
  int height = 600;
  // Texts measured as font size times length, so that layouts do not depend on installed fonts.
  bool fixed_measure = true;
  // The app reads the test's fake clock (else the real one).
  bool fake_clock = false;
};

class BankPageTest : public wendral::testing::TkTest {
 protected:
  // The app's workers use the loopback server's credential store and this fixture's clock.
  void TearDown() override {
    wendral::testing::expect_workers_ended();
    wendral::testing::TkTest::TearDown();
  }
  explicit BankPageTest(const BankPage& page)
      : dir(page.folder),
        account(test_support::account_folder(dir.path())),
        host(interp, store_file(), clock, page.width, page.height),
        app(host, options(page, clock)) {
    host.credentials = api::credential_store_reader(bank.store);
  }

  // Polls until the worker's result was applied (or 10 s passed).
  bool settle() {
    return wendral::testing::settle_app(app, interp, [this] { return app.busy(); });
  }
  std::vector<std::string> buttons() { return texts_under(interp, ".phone", "Button"); }
  std::vector<std::string> labels() { return texts_under(interp, ".phone", "Label"); }
  // The host quits while a worker may still run: the page closes and the host lets go of its
  // ledger. The answer watches that ledger, which the closed page (a member of the fixture) still
  // holds.
  std::weak_ptr<BankLedger> quit_host() {
    app.close();
    std::weak_ptr<BankLedger> gone = host.ledger;
    host.ledger.reset();
    return gone;
  }
  // The next start, `later` seconds on, with a ledger of its own over the same store.
  void restart_host(double later) {
    clock.advance(later);
    host.ledger =
        std::make_shared<BankLedger>(store_file(), LedgerOptions{&clock, [] { return 0.0; }});
  }
  std::filesystem::path store_file() const { return account / "banking.sqlite3"; }

  BankServer bank;
  test_support::TempDir dir;
  // The banking store's folder, named and nested as a user's account folder is, so that a text
  // naming it is as long as the one a user reads.
  std::filesystem::path account;
  core::FakeClock clock;
  BankPhoneHost host;
  BankApp app;

 private:
  static BankAppOptions options(const BankPage& page, core::FakeClock& clock) {
    BankAppOptions made;
    if (page.fixed_measure) {
      made.measure = [](int size, std::string_view text) {
        return size * static_cast<int>(text.size());
      };
    }
    if (page.fake_clock) made.clock = &clock;
    return made;
  }
};

}  // namespace wendral::bank::testing
