// Feature switches of this build, derived from the edition. Compile-time constants only.
#pragma once

#include "core/wendral_edition.h"

namespace wendral::core::release_features {

inline constexpr bool STAFF_ENABLED = wendral_edition::STAFF_ENABLED;
inline constexpr bool RACING_ENABLED = false;
inline constexpr bool STEERING_ASSIST_ENABLED = STAFF_ENABLED;
inline constexpr bool CASINO_ENABLED = true;

}  // namespace wendral::core::release_features
