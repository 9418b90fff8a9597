// Text as users type it into a field of the program's, and what the field holds then: plain
// letters, a dead key (the US international layout: ´ then e gives é), the compose key (Right Alt
// made Compose, as a layout option does: o, c gives ©) and a second layout (the German one, chosen
// by setxkbmap as a user's layout switch does: its ä and ß keys). Header only.
#pragma once

#include <string>
#include <vector>

namespace wendral::testing {

struct TypedText {
  const char* name;
  // setxkbmap's layout, variant and options while the keys are pressed.
  const char* layout;
  const char* variant;
  const char* options;
  // The keys pressed one after the other, by keysym name.
  std::vector<std::string> keys;
  // What the field holds then, UTF-8.
  std::string text;
};

inline const std::vector<TypedText>& typed_texts() {
  static const std::vector<TypedText> texts{
      {"plain letters", "us", "", "", {"a", "b", "c"}, "abc"},
      {"a dead key", "us", "intl", "", {"dead_acute", "e"}, "\xc3\xa9"},
      {"the compose key", "us", "", "compose:ralt", {"Multi_key", "o", "c"}, "\xc2\xa9"},
      {"a second layout", "de", "", "", {"adiaeresis", "ssharp"}, "\xc3\xa4\xc3\x9f"},
  };
  return texts;
}

}  // namespace wendral::testing
