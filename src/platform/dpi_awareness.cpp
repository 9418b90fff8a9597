#include "platform/dpi_awareness.h"

namespace wendral::platform {

bool enable_dpi_awareness() { return false; }

}  // namespace wendral::platform
