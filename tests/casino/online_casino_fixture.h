// A live casino app on a fake host and a loopback casino, for the slot machine and table page
// tests: helpers to feed it reads and to find its widgets and canvas items.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "casino/casino_online.h"
#include "casino_test_support.h"
#include "core/app_info.h"
#include "store/connection.h"
#include "support/fake_host.h"
#include "support/temp_dir.h"
#include "support/tk_environment.h"
#include "support/workers_end.h"

namespace wendral::casino::testing {

class OnlineCasinoFixture : public wendral::testing::TkTest {
 protected:
  // The app's workers use the loopback server's credential store and this fixture's clock.
  void TearDown() override {
    wendral::testing::expect_workers_ended();
    wendral::testing::TkTest::TearDown();
  }
  OnlineCasinoFixture() {
    interp.call({"wm", "geometry", ".", "1000x700"});
    host.screen = tk::Canvas::create(
        interp, ".phone",
        {"-width", 1000, "-height", 700, "-highlightthickness", 0, "-bg", "black"});
    tk::pack(host.screen);
    host.credentials = api::credential_store_reader(casino.store);
    host.saved_state = {{"casino_ui_beta_ack", std::string(core::app_info::APP_VERSION)}};
    interp.update();
    app = std::make_unique<OnlineCasinoApp>(
        host, OnlineCasinoOptions{.clock = &clock, .journal = journal});
    app->set_identity(identity());
  }
  void show(int width, int height) {
    app->show(host.screen, width, height);
    interp.update();
  }
  // Applies an account read as the poll would, without starting a refresh of its own.
  void read(const core::Json& account, const core::Json& table,
            std::optional<core::Json> machine = std::nullopt) {
    core::Json value = {{"account", account}, {"table", table}, {"saved", core::Json::array()}};
    if (machine) {
      value["machine"] = *machine;
      value["machine_id"] = app->slot_machine();
    }
    const bool was = host.available;
    host.available = false;
    app->events().push({app->generation(), app->serial(), true, value, ""});
    app->poll();
    host.available = was;
    interp.update();
  }
  // Waits for the running requests' results and applies them.
  void settle() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((app->busy() || app->reading()) && std::chrono::steady_clock::now() < until) {
      app->poll();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    interp.update();
  }
  std::size_t rows_in_journal() {
    if (!std::filesystem::exists(journal)) return 0;
    store::Connection db(journal);
    return static_cast<std::size_t>(
        db.query_row("SELECT COUNT(*) AS n FROM actions", {})->get<std::int64_t>("n"));
  }
  // Labels and buttons under the page frame, depth first.
  std::vector<tk::Widget> widgets(const std::string& root = "") {
    std::vector<tk::Widget> out;
    std::vector<std::string> paths{root.empty() ? app->frame()->path() : root};
    while (!paths.empty()) {
      const std::string path = paths.front();
      paths.erase(paths.begin());
      const std::string kind = interp.call({"winfo", "class", path}).to_string();
      if (kind == "Label" || kind == "Button") out.emplace_back(interp, path);
      const auto children = interp.call({"winfo", "children", path}).to_string_list();
      paths.insert(paths.begin(), children.begin(), children.end());
    }
    return out;
  }
  std::vector<std::string> texts() {
    std::vector<std::string> out;
    for (const tk::Widget& widget : widgets()) out.push_back(widget.cget("-text").to_string());
    return out;
  }
  std::optional<tk::Widget> widget_with_text(const std::string& text) {
    for (const tk::Widget& widget : widgets()) {
      if (widget.cget("-text").to_string() == text) return widget;
    }
    return std::nullopt;
  }
  std::string manager(const tk::Widget& widget) {
    return interp.call({"winfo", "manager", widget.path()}).to_string();
  }

  test_support::TempDir dir{"online-casino-pages"};
  std::filesystem::path journal = dir / "casino-actions.sqlite3";
  CasinoServer casino;
  wendral::testing::FakeHostBase host{interp};
  core::FakeClock clock;
  std::unique_ptr<OnlineCasinoApp> app;
};

}  // namespace wendral::casino::testing
