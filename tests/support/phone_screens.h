// The two screens a look at a page is taken on: the default folded phone's and an unfolded one's.
#pragma once

#include <array>

namespace wendral::test_support {

struct PhoneScreen {
  int width;
  int height;
  const char* look;  // names the saved screen
};

inline constexpr std::array<PhoneScreen, 2> FOLDED_AND_UNFOLDED = {{
    {218, 420, "folded"},
    {700, 720, "unfolded"},
}};

}  // namespace wendral::test_support
