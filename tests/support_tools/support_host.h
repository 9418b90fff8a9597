// A host and a settings surface for the support tools' screen tests: the fake host with the
// operations the support repairs reach recorded, and buttons in the settings style.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "settings/settings_seams.h"
#include "support/fake_host.h"
#include "tk/widgets.h"

namespace wendral::support::testing {

// The overrides do no real work: they write their calls to the public fields, and
// messaging_accepts and has_client decide the answers. A test sets those before it acts and reads
// the records afterwards.
class SupportHost : public wendral::testing::FakeHostBase {
 public:
  using FakeHostBase::FakeHostBase;
  std::optional<api::PlayerIdentity> messaging_identity() const override { return account; }
  bool messaging_command(std::string_view name) override {
    // Recorded before the answer is given, so a refused command is listed too.
    commands.emplace_back(name);
    return messaging_accepts;
  }
  bool restart_snapshot_client() override {
    ++client_restarts;
    return has_client;
  }
  void restart_vehicle_tracking(const std::optional<api::PlayerIdentity>& identity) override {
    // An absent identity is stored as an empty element, so the number of restarts stays right.
    vehicle_restarts.push_back(identity);
  }
  void reset_catalog(std::string_view page) override { catalogs.emplace_back(page); }
  void refresh_zones() override { ++zone_refreshes; }

  std::optional<api::PlayerIdentity> account;
  bool messaging_accepts = true;
  bool has_client = true;
  std::vector<std::string> commands;
  int client_restarts = 0;
  std::vector<std::optional<api::PlayerIdentity>> vehicle_restarts;
  std::vector<std::string> catalogs;
  int zone_refreshes = 0;
};

// Keeps a reference to the host, which must therefore outlive the surface.
class Surface final : public settings::SettingsSurface {
 public:
  explicit Surface(SupportHost& host) : host_(host) {}
  host::Host& app() override { return host_; }
  tk::Widget button(const tk::Widget& parent, std::string_view text, std::function<void()> command,
                    bool primary) override {
    // The counter is raised before use and is not reset, so names run .b1, .b2 and so on, and a
    // page that is built again under the same parent does not reuse a path.
    const tk::Widget widget = tk::create_widget(
        host_.interp(), tk::WidgetKind::button, parent.path() + ".b" + std::to_string(++count_),
        {"-text", text, "-bg", primary ? settings::COLORS.accent : settings::COLORS.panel, "-fg",
         settings::COLORS.text, "-relief", "flat", "-padx", 12, "-pady", 7});
    widget.set_callback("-command", std::move(command));
    return widget;
  }
  std::optional<tk::Widget> inline_body() const override { return body; }
  void open_report_page(const tk::Widget& frame, bool repairs) override {
    // The flag is kept for each call, so a test can tell both how often a page was opened and
    // whether it was the repairs page.
    report_pages.push_back(repairs);
    opened_with = frame;
  }
  void refresh_updates() override { ++refreshes; }

  std::optional<tk::Widget> body;
  std::vector<bool> report_pages;
  std::optional<tk::Widget> opened_with;
  int refreshes = 0;

 private:
  SupportHost& host_;
  int count_ = 0;
};

}  // namespace wendral::support::testing
