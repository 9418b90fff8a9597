// What the feature app tests share: a fake host with a real phone canvas and a ledger on a
// temporary banking store, waiting for a panel's worker, and the screenshot of a screen.
#pragma once

#include <chrono>
#include <filesystem>
#include <thread>

#include "bank/bank_history.h"
#include "features/feature_panels.h"
#include "support/fake_host.h"
#include "support/page_probe.h"
#include "support/screen_files.h"
#include "support/temp_dir.h"
#include "support/tk_environment.h"

namespace wendral::features::testing {

class PhoneHost : public wendral::testing::FakeHostBase {
 public:
  PhoneHost(tk::Interp& interp, const std::filesystem::path& store, const core::Clock& clock)
      : FakeHostBase(interp) {
    ledger =
        std::make_shared<bank::BankLedger>(store, bank::LedgerOptions{&clock, [] { return 0.0; }});
    screen = tk::Canvas::create(interp, ".phone",
                                {"-width", 300, "-height", 560, "-highlightthickness", 0});
    tk::pack(screen);
  }
  // Reads the token the bank fixture stored.
  void use_credentials(api::CredentialReader reader) { credentials = std::move(reader); }
};

// Polls until the panel's request was applied (or 10 s passed); returns what the last poll said.
inline bool settle(host::PhoneApp& app, const FeaturePanel& panel, tk::Interp& interp) {
  return wendral::testing::settle_app(app, interp, [&panel] { return panel.busy(); });
}

// Saves the root window as build/<edition>/screens/<name>.png, for a person to look at.
inline void save_screen(tk::Interp& interp, const std::string& name) {
  interp.update();
  const auto number = [&](const char* what) {
    return static_cast<int>(interp.call({"winfo", what, "."}).to_int());
  };
  test_support::save_screen_area(
      {number("rootx"), number("rooty"), number("width"), number("height")},
      test_support::screens_dir() / (name + ".png"));
}

}  // namespace wendral::features::testing
