/*
 * Hands paths to C interfaces in the encoding each expects: UTF-8 text, or the system's native
 * form for opening a file.
 */
#include "core/path_text.h"

namespace wendral::core {

std::string path_utf8(const std::filesystem::path& path) {
  // u8string holds char8_t units, which do not convert to std::string, so the bytes are copied
  // over one by one.
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::FILE* open_file(const std::filesystem::path& path, const char* mode) {
#if defined(_WIN32)
  const std::wstring wide_mode(mode, mode + std::char_traits<char>::length(mode));
  return ::_wfopen(path.c_str(), wide_mode.c_str());
#else
  return std::fopen(path.c_str(), mode);
#endif
}

}  // namespace wendral::core
