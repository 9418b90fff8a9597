// The race run's cues: a tick per countdown step, a start tone, a checkpoint tone and a finish
// tone, each a soft-edged sine synthesized once into a WAV image and handed to the platform sound
// output from a short-lived thread of its own, so the Tk thread never waits for a sound.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/sound_output.h"

namespace wendral::races {

// The WAV image of "countdown", "GO", "checkpoint" or "finish"; core::LookupError for any other
// cue. Built on first use and kept (a cache of four, one per cue); safe from any thread.
std::vector<std::uint8_t> event_wav(std::string_view cue);
std::vector<std::uint8_t> countdown_wav(bool go = false);

// Plays the start tone for GO and the tick for 3, 2 and 1 on thread "race-countdown-chime", which
// shares `output`.
void play_countdown(std::shared_ptr<platform::SoundOutput> output, int value);
// Plays "checkpoint" or "finish" on thread "race-progress-chime"; other cues do nothing.
void play_race_event(std::shared_ptr<platform::SoundOutput> output, std::string_view cue);
// Plays one cue from the calling thread; a sound still playing is cut off. Never fails.
void play_cue(platform::SoundOutput& output, std::string_view cue);

}  // namespace wendral::races
