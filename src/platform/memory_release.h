// How the process hands freed memory back to the system.
#pragma once

#include <cstddef>

namespace wendral::platform {

// Blocks of at least this many bytes come straight from the system and go back to it when freed.
inline constexpr std::size_t LARGE_BLOCK_BYTES = 4 * 1024 * 1024;

// Makes every freed block of LARGE_BLOCK_BYTES or more go back to the system at once. The large
// working buffers of route searches and map loads otherwise stay with the process after their
// worker ends: the C library raises its threshold after the first such block is freed, and the
// later ones land in per-thread heaps that keep their pages. Call once, first thing in main;
// returns false where the C library offers no such setting (nothing changes then).
bool release_large_blocks_to_system();

}  // namespace wendral::platform
