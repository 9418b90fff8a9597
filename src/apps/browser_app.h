// The phone's web browser: one page engine filling the unfolded phone, a toolbar, an address
// entry, a status line and a "Useful links" page whose cards come from config.json. Only http and
// https addresses with a host and without a user name or password are opened or navigated to.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json_text.h"
#include "host/host.h"
#include "host/phone_app.h"
#include "platform/web_view.h"
#include "tk/widgets.h"

namespace wendral::apps {

// The longest address the browser opens, in characters. Web servers refuse longer request lines,
// and the engine spends most of a minute on an address of a million.
inline constexpr std::size_t BROWSER_ADDRESS_MAX = 8192;
inline constexpr std::string_view BROWSER_ADDRESS_TOO_LONG =
    "Address too long (at most 8,192 characters)";

// The address as typed (trimmed, "https://" in front when it names no scheme), or none when it
// is no acceptable web address or longer than BROWSER_ADDRESS_MAX. Never throws.
std::optional<std::string> browser_url(std::string_view text);
// Whether the address `text` makes is longer than BROWSER_ADDRESS_MAX.
bool browser_url_too_long(std::string_view text);
// The same for a configured value; anything but text counts as empty text.
std::optional<std::string> browser_url_value(const core::Json& value);

struct BrowserLink {
  std::string name;
  std::string url;
  std::string description;
  bool operator==(const BrowserLink&) const = default;
};

// The two built-in links, to the community web site's rules page and home page.
std::vector<BrowserLink> default_links();
// The cards of a configured `links` value: its acceptable entries in order, or the defaults when
// the value is not a list.
std::vector<BrowserLink> configured_links(const core::Json* links);

// The page's engine did not start: what the user can check, in this build's own terms.
std::string browser_failure_text();
// A load that failed: the page's first line (the address and the engine's reason follow) and the
// status line.
inline constexpr std::string_view BROWSER_LOAD_FAILED = "This page could not be loaded.";
inline constexpr std::string_view BROWSER_LOAD_FAILED_STATUS = "Could not load the page";

// The layout numbers for a canvas of width x height.
struct BrowserLayout {
  double scale = 1.0;
  int base_font = 9;
  int button_pady = 5;
  int status_font = 8;
  int title_font = 19;
  int card_font = 11;
  int card_pady = 17;
  int columns = 1;
  double card_wrap = 0;
  int failure_wrap = 0;
  bool operator==(const BrowserLayout&) const = default;
};
BrowserLayout browser_layout(int width, int height);

struct BrowserOptions {
  platform::WebPageFactory create_page;  // none: the platform's engine
  std::filesystem::path profile_directory;  // empty: the data folder's "browser"
};

class BrowserApp final : public host::PhoneApp {
 public:
  explicit BrowserApp(host::Host& app, const core::Json* links = nullptr,
                      BrowserOptions options = {});
  ~BrowserApp() override;

  bool show(const tk::Canvas& canvas, int width, int height) override;
  void hide() override;
  bool back() override;
  void close() override;
  void set_identity(const std::optional<api::PlayerIdentity>& /*identity*/) override { hide(); }

  void home();
  void reload();
  tk::Flow go();
  bool navigate(std::string_view value);

  const std::vector<BrowserLink>& links() const { return links_; }
  bool visible() const { return visible_; }
  bool on_links() const { return on_links_; }
  const std::string& current_url() const { return current_url_; }
  std::string status() const;
  std::string failure_text() const;
  std::string address_text() const;
  int layouts() const { return layouts_; }
  const BrowserLayout& layout() const { return layout_; }
  platform::WebPage* web() const { return web_.get(); }
  // Widget paths for tests: the frame, the address entry, the status line, the "↻" button, the
  // page host, the cards in link order.
  std::optional<std::string> frame_path() const;
  std::optional<std::string> address_path() const;
  std::optional<std::string> status_path() const;
  std::optional<std::string> reload_path() const;
  std::optional<std::string> page_host_path() const;
  const std::vector<std::string>& card_paths() const { return cards_; }

 private:
  struct Widgets;
  void build(const tk::Canvas& canvas);
  void resize(int width, int height);
  void create_web(const std::string& url);
  void loaded(bool started, const std::string& url);
  void load_failed(const std::string& url);
  void title_changed(const std::string& title);
  void page_took_keyboard();
  // Whether the address entry holds the keys: Tk's focus names it and no click into the page
  // took them since.
  bool entry_has_keys() const;
  // A press on the entry or a button: the keys are Tk's again, for `widget`.
  void keys_to(const tk::Widget& widget);
  void set_page_has_keys(bool page_has_keys);
  void failed();
  void set_status(std::string_view text);
  bool phone_ready() const;
  tk::Widget button(const tk::Widget& parent, std::string_view text, std::function<void()> action);
  std::string child(const tk::Widget& parent, std::string_view name);

  host::Host& app_;
  platform::WebPageFactory create_page_;
  std::filesystem::path profile_directory_;
  std::vector<BrowserLink> links_;
  std::unique_ptr<Widgets> widgets_;
  std::optional<tk::Canvas> canvas_;
  std::optional<tk::ItemId> window_;
  std::unique_ptr<platform::WebPage> web_;
  bool visible_ = false;
  bool on_links_ = true;
  bool profile_ready_ = false;
  // A click into the page took the keyboard: Tk's focus still names what held it before.
  bool page_has_keys_ = false;
  std::string current_url_;
  std::optional<std::pair<int, int>> size_;
  BrowserLayout layout_;
  std::vector<std::string> cards_;
  int layouts_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace wendral::apps
