// The casino's one effects player as the host offers it: views hand it a provider of a WAV clip
// and get an answer at once; the clip is made and played on the player's own worker thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/json_text.h"
#include "tk/widgets.h"

namespace wendral::host {

// One complete WAV file in memory, never changed once made.
using CasinoClip = std::shared_ptr<const std::vector<std::uint8_t>>;
// Called on the player's worker thread, never on the Tk thread.
using ClipProvider = std::function<CasinoClip()>;

class CasinoSound {
 public:
  virtual ~CasinoSound() = default;
  // True when the effect was accepted; false while silent or when 8 effects already wait.
  virtual bool play(ClipProvider provider) = 0;
  // The casino volume (any value; normalized to 0..100) and mute flag.
  virtual void configure(const core::Json& volume, bool muted) = 0;
  // 0 when muted, else volume / 100.
  virtual double gain() const = 0;
  // Binds the player's page to the Tk root (the online casino does this when it is built).
  virtual void bind(const tk::Toplevel& root) = 0;
};

}  // namespace wendral::host
