// Physical-pixel geometry for the whole process.
#pragma once

namespace wendral::platform {

// True when this call switched the process to per-monitor DPI awareness. X11 already reports
// every geometry in physical pixels, so there is nothing to switch and the answer is false.
bool enable_dpi_awareness();

}  // namespace wendral::platform
