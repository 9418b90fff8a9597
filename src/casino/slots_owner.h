// What a slot machine view reads and calls of the casino app that owns it. The online casino app
// implements it; the tests use a fake. Tk thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/json_text.h"
#include "host/host.h"
#include "tk/widgets.h"

namespace wendral::casino {

class SlotsOwner {
 public:
  virtual ~SlotsOwner() = default;

  // The casino page's size given to the owner's last show, and what it shows.
  virtual int width() const = 0;
  virtual int height() const = 0;
  virtual bool visible() const = 0;
  virtual const std::string& page() const = 0;
  // The selected machine id ("loot", "bunker_high", "scrapyard", ...).
  virtual const std::string& slot_machine() const = 0;
  // The casino can act now (not closed, signed in, the map available, no boot screen).
  virtual bool available() = 0;
  virtual bool busy() const = 0;     // a foreground request (a spin) runs
  virtual bool reading() const = 0;  // a background read runs
  // The account's casino actions still pending in the journal, each with at least "route".
  virtual const core::Json& saved() const = 0;
  // The host: its settings decide whether cues sound, its casino_sound() plays them.
  virtual host::Host& app() = 0;
  // The casino account last read; the view replaces "balance" after a spin.
  virtual core::Json& account() = 0;

  // Tk variable names for the bet entry, and their values. Writing slot_bet or slot_lines makes
  // the owner call the mounted view's update_controls.
  virtual std::string slot_bet_variable() const = 0;
  virtual std::string bet_variable() const = 0;
  virtual std::string slot_bet() const = 0;
  virtual void set_slot_bet(std::string_view text) = 0;
  virtual int slot_lines() const = 0;
  virtual void set_slot_lines(int lines) = 0;
  virtual std::string bet() const = 0;
  // The whole coin amount of a bet text; throws CasinoError "Enter a positive whole coin amount."
  virtual std::int64_t whole(std::string_view text) const = 0;

  virtual void set_error(std::string_view message) = 0;
  virtual void redraw() = 0;
  // Starts a spin request; true only when one was started.
  virtual bool spin_slots() = 0;
  virtual bool open_page(std::string_view page) = 0;
};

}  // namespace wendral::casino
