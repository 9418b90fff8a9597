/*
 * Builds the sentence from its parts, passing the file name and its folder separately through
 * path_utf8 so both join the message as UTF-8.
 */
#include "core/unreadable_file.h"

#include "core/path_text.h"

namespace wendral::core {

std::string unreadable_file_text(std::string_view what, const std::filesystem::path& file,
                                 std::string_view refused) {
  return "Could not read the " + std::string(what) + " file " + path_utf8(file.filename()) +
         " in " + path_utf8(file.parent_path()) + ". " + std::string(refused) +
         " Report this through Settings \u2192 Report a problem.";
}

}  // namespace wendral::core
