// The Linux page engine: one wendral-web helper process per page (web_helper/README.md). The Tk
// thread only queues commands and applies what the helper reported; two threads per page move
// the bytes, and a page ends with both joined.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "platform/web_view.h"

namespace wendral::platform {

// Starts the helper for `options`, whose site must be set. Throws PlatformUnavailable when the
// helper cannot be started.
std::unique_ptr<WebPage> start_helper_web_page(WebPageOptions options);

// "wendral-web" beside the running program.
std::filesystem::path default_web_helper();

// Starts the helper without a display: gives the name and version of the engine it carries
// ("WebKitGTK 2.50.6"), or throws PlatformUnavailable with the reason (the helper missing or
// unable to start).
std::string helper_engine_version(const std::filesystem::path& helper);

// Has the helper open a small document on this display: gives the engine's name and version
// ("WebKitGTK 2.50.6"), or throws PlatformUnavailable with the reason (no display, the helper
// missing, the engine failed).
std::string check_helper_engine(const std::filesystem::path& helper);

}  // namespace wendral::platform
