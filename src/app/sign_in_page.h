// The sign-in inside the phone (class TokenLogin): while the user is not signed in it covers the
// phone canvas, first with a card that says the saved token is being checked, then, if that
// fails, with a form in which the user pastes a personal token. Checks run on a worker thread
// ("wendral-sign-in") that never touches Tk; poll applies their results on the Tk thread.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <tuple>

#include "api/token_login.h"
#include "core/mailbox.h"
#include "host/host.h"
#include "platform/credential_store.h"
#include "platform/shell.h"
#include "tk/widgets.h"

namespace wendral::app {

// What a check needs besides the page: the credential store and the account lookup (shared with
// the worker, so that a worker outliving the page still holds what it uses); and the shell that
// opens the help link's address in the default web browser (null: the system's).
struct SignInServices {
  std::shared_ptr<platform::CredentialStore> store;
  api::IdentityResolver resolve;
  std::shared_ptr<platform::Shell> shell;
};

enum class SignInView { checking, form };

class TokenLogin {
 public:
  enum class Availability { enabled, disabled };

  TokenLogin(host::Host& app, SignInServices services,
             Availability availability = Availability::enabled);
  ~TokenLogin();
  TokenLogin(const TokenLogin&) = delete;
  TokenLogin& operator=(const TokenLogin&) = delete;

  // Builds or refreshes the page over (0, 0)-(width, height) of `canvas` and raises it above
  // every other item. Widgets are made only when the view changes.
  void show(const tk::Canvas& canvas, int width, int height);
  // Removes the page from its canvas and destroys its widgets.
  void hide();
  // Shows or masks the characters of the token entry.
  void toggle_token();
  // Checks the saved token (Retry saved token; the host's first connection).
  bool start_saved();
  // Checks the text of the token entry (Sign in; Return in the entry).
  bool submit();
  // Opens the token help page in the default web browser (the help link); where it cannot, the
  // status line says where to go instead, also when the opener tells so later (poll).
  void open_help();
  // Starts one check: none checks the saved token. False while a check runs or after close.
  bool start(std::optional<std::string> token = std::nullopt);
  // Applies at most one result of the worker; called on every host tick.
  void poll();
  // Ends the page for good: a running check is cancelled or its result dropped.
  void close();
  // A line under the page's own text in either view, kept across rebuilds; empty removes it. The
  // page covers the phone's notices: the host shows here how to quit while no tray holds the icon.
  void set_tray_notice(std::string text);

  bool enabled() const { return enabled_; }
  bool active() const { return active_; }
  bool authorized() const { return authorized_; }
  bool busy() const { return busy_; }
  bool closed() const { return closed_; }
  std::uint64_t generation() const { return generation_; }
  std::optional<SignInView> view() const { return view_; }
  bool checking_saved() const { return checking_saved_; }
  // Results of the worker not yet taken by poll.
  std::size_t pending_results() const { return events_->size(); }
  std::string token() const;
  std::string status() const;
  // Set and cleared by the host only.
  bool startup_guide_pending = false;

  // The widgets of the built view, for the host's gate and for tests: null paths when not built.
  struct Widgets {
    std::string frame;
    std::optional<tk::ItemId> window;
    std::string brand, check_status;  // "checking" view
    std::string help, entry, reveal, status_label, submit_button, retry_button,
        quit_button;  // form
    std::string tray_notice;  // either view, while there is a text
  };
  const Widgets& widgets() const { return widgets_; }

 private:
  void build_checking(const tk::Canvas& canvas, int width, int height);
  void build_form(const tk::Canvas& canvas, int width, int height);
  // The page's frame in a canvas window item covering the screen; both views start from it.
  tk::Widget create_page_frame(const tk::Canvas& canvas, int width, int height);
  tk::Widget frame_widget() const;
  tk::Widget widget(const std::string& path) const;
  void set_token(const std::string& text);
  void set_status(const std::string& text);
  // Makes or removes the tray notice's label in the built view.
  void place_tray_notice();
  void help_not_opened(const std::exception& error);

  host::Host& app_;
  SignInServices services_;
  bool enabled_;
  bool active_ = false;
  bool authorized_ = false;
  bool busy_ = false;
  bool closed_ = false;
  std::shared_ptr<api::SignInEvents> events_;
  // Why the opener could not open the help page, told from its own thread.
  std::shared_ptr<core::LatestSlot<std::string>> help_failures_ =
      std::make_shared<core::LatestSlot<std::string>>();
  std::stop_source cancelled_;
  std::uint64_t generation_ = 0;
  std::optional<tk::Canvas> canvas_;
  std::optional<std::tuple<int, int, bool>> key_;
  int width_ = 0;  // of the built view
  std::string tray_notice_;
  std::optional<SignInView> view_;
  bool checking_saved_ = false;
  std::string token_var_;
  std::string status_var_;
  Widgets widgets_;
};

}  // namespace wendral::app
