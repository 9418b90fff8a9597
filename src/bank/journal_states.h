// The unresolved states shared by every money journal of the banking store: a request in one of
// them may still move coins, so it blocks every new money request of its account.
#pragma once

#include <array>
#include <string_view>

namespace wendral::bank {

inline constexpr std::array<std::string_view, 5> ACTIVE = {"prepared", "submitting", "unknown",
                                                           "pending", "review_required"};

}  // namespace wendral::bank
