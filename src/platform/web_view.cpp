#include "platform/web_view.h"

namespace wendral::platform {

std::string InertWebView::status_text() const { return std::string(WEB_VIEW_UNAVAILABLE); }

std::unique_ptr<WebView> make_web_view() { return std::make_unique<InertWebView>(); }

std::string web_view_core_version() { return "inert stand-in"; }

std::unique_ptr<WebPage> create_web_page(WebPageOptions /*options*/) {
  throw PlatformUnavailable(std::string(WEB_VIEW_UNAVAILABLE));
}

}  // namespace wendral::platform
