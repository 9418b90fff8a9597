// The longest lines a friend may paste: 2,000 characters, the most a message may have.
#pragma once

#include <string>

#include "messaging/phone_messages.h"

namespace wendral::messaging {

// A line of MAX_TEXT characters in `kb` KB (2, 4 or 8): ASCII, two-byte and four-byte characters.
inline std::string long_line(int kb) {
  const std::string character = kb == 8 ? "\U0001F600" : kb == 4 ? "\u00e9" : "x";
  std::string line;
  for (std::size_t i = 0; i < MAX_TEXT; ++i) line += character;
  return line;
}

}  // namespace wendral::messaging
