// Receipt check of the special machines ("scrapyard", "deadmans" and their high-roller twins).
// Pure: never throws, keeps no state.
#pragma once

#include <string_view>

#include "core/json_text.h"

namespace wendral::casino::special_slot_receipts {

bool valid(const core::Json& data, const core::Json& body, std::string_view machine);

}  // namespace wendral::casino::special_slot_receipts
