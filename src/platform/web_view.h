// Embedded web pages (the browser, the radio player, the casino's hidden audio page). The program
// talks to one WebView per page through this interface. Linux has no embedded engine in this
// build: the stand-in keeps what it was asked to show and says so in its status text.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/platform_unavailable.h"

namespace wendral::platform {

class WebView {
 public:
  virtual ~WebView() = default;
  virtual void navigate(std::string_view url) = 0;
  // The address last asked for; empty before the first navigation.
  virtual std::string url() const = 0;
  virtual void show() = 0;
  virtual void hide() = 0;
  virtual bool visible() const = 0;
  // True when pages really render; false for the stand-in.
  virtual bool available() const = 0;
  // One sentence for the pages that host a web view.
  virtual std::string status_text() const = 0;
};

// Remembers the address and the visibility, renders nothing.
class InertWebView final : public WebView {
 public:
  void navigate(std::string_view url) override { url_ = std::string(url); }
  std::string url() const override { return url_; }
  void show() override { visible_ = true; }
  void hide() override { visible_ = false; }
  bool visible() const override { return visible_; }
  bool available() const override { return false; }
  std::string status_text() const override;

 private:
  std::string url_;
  bool visible_ = false;
};

inline constexpr std::string_view WEB_VIEW_UNAVAILABLE =
    "Web pages unavailable: no embedded browser engine on Linux in this build.";

// The web-view widget layer: the factory the pages call. Throws PlatformUnavailable when the
// layer cannot be set up.
std::unique_ptr<WebView> make_web_view();

// The engine behind the widget layer. Loading the stand-in's engine only checks that it can
// answer; throws PlatformUnavailable when it cannot.
std::string web_view_core_version();

}  // namespace wendral::platform
