// What the user reads about a file of the program's own that is there but cannot be read (damaged,
// or no database at all). A restart does not mend such a file, so the text names the file and its
// folder, says what stays refused meanwhile and sends the user to the problem report.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace wendral::core {

// "Could not read the <what> file <name> in <folder>. <refused> Report this through Settings →
// Report a problem." `refused` is one sentence, with its full stop.
std::string unreadable_file_text(std::string_view what, const std::filesystem::path& file,
                                 std::string_view refused);

}  // namespace wendral::core
