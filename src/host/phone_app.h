// The phone-app contract: what the host calls on every phone app. Each operation has a no-op
// default, so an app overrides only what it does. The host calls them on the Tk thread only,
// through its app table (host/app_table.h).
#pragma once

#include <optional>
#include <string_view>

#include "api/account_identity.h"
#include "tk/widgets.h"

namespace wendral::host {

class PhoneApp {
 public:
  virtual ~PhoneApp() = default;
  PhoneApp(const PhoneApp&) = delete;
  PhoneApp& operator=(const PhoneApp&) = delete;

  // Draws the app's page on the phone canvas, `width` x `height` pixels (each at least 1), on
  // every draw while one of its pages is current: after each opening, on every render, after a
  // resize or fold. The first call builds the widgets; later calls only refresh them, so it may
  // run many times a second. The app's items carry a tag of its own (for example "phone_bank").
  // True when the app took the screen; false when it needs the unfolded phone.
  virtual bool show(const tk::Canvas& /*canvas*/, int /*width*/, int /*height*/) { return true; }
  // Takes the page off the screen and keeps its state; nothing happens when it is not shown.
  // Called on every app each time a page opens, and when the gate takes the screen.
  virtual void hide() {}
  // Applies worker results, on every tick of the host's loop in table order. True when something
  // changed that needs a render.
  virtual bool poll() { return false; }
  // The Back key while one of the app's pages is current. True when the app handled it (a step
  // back inside the app); false lets the host step back itself (to home, or from home to the
  // map).
  virtual bool back() { return false; }
  // Ends the app for the run: stops its timers and workers, drops late results and takes its
  // page off the screen. Called once, at shutdown, in table order.
  virtual void close() {}
  // The account was handed over after a sign-in: `identity` is that account (perhaps the same one
  // again), or none. The app drops what belonged to a previous account.
  virtual void set_identity(const std::optional<api::PlayerIdentity>& /*identity*/) {}
  // One of the app's pages just became current (`page`, the key it was opened with); the app
  // refreshes what it shows on entry. It may open another page from here.
  virtual void on_open(std::string_view /*page*/) {}

 protected:
  PhoneApp() = default;
};

}  // namespace wendral::host
