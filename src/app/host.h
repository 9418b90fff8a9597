// The host as the phone's parts see it: the few attributes and operations of the host object that
// they read, set or call. Every part depends on this interface, never on the host object, so each
// is testable with a fake host. Everything here is used on the Tk thread only.
//
// Later parts extend this interface with what they need.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "api/account_identity.h"
#include "api/player_records.h"
#include "core/json_text.h"
#include "tk/interp.h"
#include "tk/widgets.h"

namespace wendral::app {

// One item of the host's identity queue: the generation it belongs to and either an identity or
// an error text.
struct IdentityEvent {
  std::uint64_t generation = 0;
  std::optional<api::PlayerIdentity> identity;
  std::optional<std::string> error;
};

class Host {
 public:
  virtual ~Host() = default;

  // The application's Tk interpreter and its root window, for the run.
  virtual tk::Interp& interp() = 0;
  virtual tk::Toplevel root() = 0;
  // config.json as parsed once at start.
  virtual const core::Json& config() const = 0;
  // The edition switch, constant for the run.
  virtual bool staff_enabled() const = 0;

  // True from the moment close begins.
  virtual bool closed() const = 0;
  // The orderly shutdown of the whole application; runs once.
  virtual void close() = 0;
  // Redraws the window at once (the phone gate, and the sign-in page while it is active).
  virtual void render() = 0;

  // Account resolution state. The host ignores identity events of another generation.
  virtual std::uint64_t identity_generation() const = 0;
  // Raises identity_generation by one; results of resolutions started before are then ignored.
  virtual void raise_identity_generation() = 0;
  virtual void set_identity_resolving(bool resolving) = 0;
  virtual void set_identity_error(std::optional<std::string> error) = 0;
  virtual void set_tracked_id(std::optional<std::string> steam_id) = 0;
  virtual void set_players(api::PlayerMap players) = 0;
  // The live-feed status line.
  virtual void set_connection_status(const std::string& text) = 0;
  // Appends to the host's identity queue, which its tick reads after the sign-in page's poll.
  virtual void put_identity_event(IdentityEvent event) = 0;
};

}  // namespace wendral::app
