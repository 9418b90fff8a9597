/*
 * Picks at compile time what answers the page calls: on Windows each one throws, elsewhere each
 * passes straight to the helper process's functions.
 */
#include "platform/web_view.h"

#include "platform/web_helper_page.h"

namespace wendral::platform {

#if defined(_WIN32)

std::string web_helper_version() {
  throw PlatformUnavailable(std::string(WEB_VIEW_UNAVAILABLE));
}

std::string check_web_engine() { throw PlatformUnavailable(std::string(WEB_VIEW_UNAVAILABLE)); }

// The caller must catch this: no page exists yet, so `creation_failed` in the options' events
// never runs.
std::unique_ptr<WebPage> create_web_page(WebPageOptions /*options*/) {
  throw PlatformUnavailable(std::string(WEB_VIEW_UNAVAILABLE));
}

#else

// Asks the default helper even where a page's `engine.helper` names another.
std::string web_helper_version() { return helper_engine_version(default_web_helper()); }

std::string check_web_engine() { return check_helper_engine(default_web_helper()); }

std::unique_ptr<WebPage> create_web_page(WebPageOptions options) {
  return start_helper_web_page(std::move(options));
}

#endif

}  // namespace wendral::platform
