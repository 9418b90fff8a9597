/*
 * Gives a folder one random identifier, kept in a small file. Each call makes a fresh candidate,
 * offers it for exclusive creation, then reads the file back and checks it. The result is
 * therefore what the file holds, not the candidate, and callers racing on first use agree on the
 * one that was stored.
 */
#include "core/installation_identity.h"

#include <fstream>
#include <sstream>
#include <system_error>

#include "core/atomic_file.h"
#include "core/errors.h"
#include "core/unicode_text.h"
#include "core/uuid.h"
#include "core/wendral_storage.h"

namespace fs = std::filesystem;

namespace wendral::core::installation_identity {
namespace {

constexpr const char* UNREADABLE = "Wendral installation ID could not be read. Contact support.";

bool is_identifier(const std::string& text) {
  if (text.size() != 32) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

std::string installation_id(const std::optional<fs::path>& root) {
  fs::path folder = root ? *root : wendral_storage::profile_directory();
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) throw OsError(error.message() + ": " + folder.string());
  fs::path file = folder / "installation-id";

  // Written whole to a temporary file and linked into place, so a crash never leaves an empty ID
  // file behind; when the file already exists this does nothing.
  std::string fresh = uuid4();
  // is_identifier wants exactly 32 digits, so the four dashes of the 36-character UUID text must
  // go before it is stored.
  std::erase(fresh, '-');
  create_file_exclusively(file, fresh);

  std::ifstream in(file, std::ios::binary);
  if (!in) throw OsError("The installation ID file could not be opened: " + file.string());
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) throw OsError("The installation ID file could not be read: " + file.string());
  std::string text = content.str();
  for (char c : text) {
    if (static_cast<unsigned char>(c) > 0x7F) throw ValueError(UNREADABLE);
  }
  text = strip(text);
  // Upper-case digits and dashes fail here too; a damaged file is reported and left as it is, not
  // replaced.
  if (!is_identifier(text)) throw ValueError(UNREADABLE);
  return text;
}

}  // namespace wendral::core::installation_identity
