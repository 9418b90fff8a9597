// The program icon: assets/icon.ico in the program folder, shown by every window.
#pragma once

#include <filesystem>

#include "tk/widgets.h"

namespace wendral::app {

// assets/icon.ico in `program_dir`.
std::filesystem::path icon_path(const std::filesystem::path& program_dir);

// Makes the icon the default of every toplevel window (also those created later) and the icon of
// `window`. False when the file is missing or the toolkit refuses it; nothing is reported.
// X11 takes no .ico bitmaps, so there the PNG image inside the icon file is used as a photo.
bool set_app_icon(const tk::Toplevel& window, const std::filesystem::path& path);

}  // namespace wendral::app
