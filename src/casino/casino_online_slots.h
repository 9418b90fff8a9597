// The online casino app as the owner of its slot machine view: what the view reads and calls of
// the app. Tk thread only.
#pragma once

#include "casino/casino_online.h"

namespace wendral::casino {

// Forwards the slot view's reads and calls to the one app it was built with. Page, bets, error
// text and account stay in the app, so a value the view sets here is at once the value the app's
// own code reads. The two bets live in Tk variables, which the view can get by name for its
// widgets or read and write as text.
class OnlineCasinoApp::SlotsBridge final : public SlotsOwner {
 public:
  // Holds a plain pointer and owns nothing, so the app has to outlive the bridge.
  explicit SlotsBridge(OnlineCasinoApp& app) : app_(&app) {}

  int width() const override { return app_->width_; }
  int height() const override { return app_->height_; }
  bool visible() const override { return app_->visible_; }
  const std::string& page() const override { return app_->page_; }
  const std::string& slot_machine() const override { return app_->slot_machine_; }
  bool available() override { return app_->available(); }
  bool busy() const override { return app_->busy_; }
  bool reading() const override { return app_->reading_; }
  const core::Json& saved() const override;
  host::Host& app() override { return *app_->host_; }
  core::Json& account() override { return app_->account_; }
  std::string slot_bet_variable() const override { return app_->slot_bet_.name(); }
  std::string bet_variable() const override { return app_->bet_.name(); }
  std::string slot_bet() const override { return app_->slot_bet_.get(); }
  void set_slot_bet(std::string_view text) override { app_->slot_bet_.set(text); }
  int slot_lines() const override;
  void set_slot_lines(int lines) override { app_->slot_lines_.set(std::to_string(lines)); }
  std::string bet() const override { return app_->bet_.get(); }
  std::int64_t whole(std::string_view text) const override { return parse_whole(text); }
  // Only stores the message; nothing is repainted until redraw() is called.
  void set_error(std::string_view message) override { app_->error_ = std::string(message); }
  void redraw() override { app_->redraw(); }
  bool spin_slots() override { return app_->spin_slots(); }
  bool open_page(std::string_view page) override { return app_->open_page(page); }

 private:
  OnlineCasinoApp* app_;
  // Mutable because saved() is const but returns a reference, which needs storage that outlives
  // the call.
  mutable core::Json saved_;  // the pending rows as the view reads them
};

}  // namespace wendral::casino
