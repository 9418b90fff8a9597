#include "casino/special_slot_receipts.h"

namespace wendral::casino::special_slot_receipts {

// Until the special machines' rules are recomputed here, no special receipt is accepted: a saved
// spin stays pending and is replayed, never marked resolved on an unchecked reply.
bool valid(const core::Json& /*data*/, const core::Json& /*body*/, std::string_view /*machine*/) {
  return false;
}

}  // namespace wendral::casino::special_slot_receipts
