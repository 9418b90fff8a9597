#include "platform/dpi_awareness.h"

namespace wendral::platform {

#if !defined(_WIN32)
bool enable_dpi_awareness() { return false; }
#endif

}  // namespace wendral::platform
