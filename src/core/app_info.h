// Product identity displayed by the app and its phone boot screen.
#pragma once

#include <string_view>

namespace wendral::core::app_info {

inline constexpr std::string_view APP_NAME = "Vovurede Zaredov Odu";
inline constexpr std::string_view APP_VERSION = "1.5.2";

}  // namespace wendral::core::app_info
