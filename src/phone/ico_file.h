// Icon files (.ico): the program icon for the windows and the tray. Only the PNG images an icon
// file holds are used; its older bitmap images are skipped.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

namespace wendral::phone {

// The bytes of the widest PNG image in an icon file's directory (a stored width of 0 means 256);
// none when the bytes are no icon file or hold no PNG image. Entries that point outside the file
// are skipped.
std::optional<std::vector<std::uint8_t>> largest_png_entry(std::span<const std::uint8_t> ico);

// The same for a file; none when it cannot be read.
std::optional<std::vector<std::uint8_t>> read_largest_png_entry(const std::filesystem::path& path);

}  // namespace wendral::phone
