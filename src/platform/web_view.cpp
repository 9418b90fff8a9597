#include "platform/web_view.h"

#include "platform/web_helper_page.h"

namespace wendral::platform {

std::string InertWebView::status_text() const { return std::string(WEB_VIEW_UNAVAILABLE); }

std::unique_ptr<WebView> make_web_view() { return std::make_unique<InertWebView>(); }

#if defined(_WIN32)

std::string web_view_core_version() { return "inert stand-in"; }

std::unique_ptr<WebPage> create_web_page(WebPageOptions /*options*/) {
  throw PlatformUnavailable(std::string(WEB_VIEW_UNAVAILABLE));
}

#else

std::string web_view_core_version() { return helper_engine_version(default_web_helper()); }

std::unique_ptr<WebPage> create_web_page(WebPageOptions options) {
  return start_helper_web_page(std::move(options));
}

#endif

}  // namespace wendral::platform
