/*
 * Turns typed or configured text into checked http and https addresses and runs the phone's
 * browser page on them. Addresses from the entry, the link cards and the page's own navigation all
 * pass browser_url(). show() builds the Tk widgets on first use, and navigate() starts the engine
 * only when the first address is opened, then reuses it. Engine events come back through loaded(),
 * load_failed(), title_changed(), failed() and page_took_keyboard(), which update the entry, the
 * status line and the record of who holds the keyboard. close() takes widgets and engine down so
 * that a later show() can build them again.
 */
#include "apps/browser_app.h"

#if defined(_WIN32)
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <system_error>

#include "core/ascii_case.h"
#include "core/build_hosts.h"
#include "core/errors.h"
#include "core/numbers.h"
#include "core/unicode_text.h"
#include "core/wendral_storage.h"
#include "platform/platform_unavailable.h"
#include "tk/fonts.h"

namespace wendral::apps {
namespace {

constexpr const char* BG = "#0b1420";
constexpr const char* PANEL = "#172638";
constexpr const char* TEXT = "#edf4fa";
constexpr const char* MUTED = "#91a4b7";
constexpr const char* ACTIVE = "#254663";
constexpr const char* BROWSER_TAG = "phone_browser";

// ASCII only and independent of the C locale, so a byte of a longer UTF-8 character cannot count
// as part of a scheme or a port.
bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Decodes to code points first: a space outside ASCII takes several bytes and would be missed in a
// search byte by byte. The callers' text must already be valid UTF-8.
bool has_unicode_space(std::string_view text) {
  for (const char32_t c : core::to_u32string(text)) {
    if (core::is_unicode_space(c)) return true;
  }
  return false;
}

// A bracketed host: an IPv6 literal or an IPvFuture one ("v" hex digits "." more).
bool bracketed_host_ok(const std::string& host) {
  // The dot must leave at least one hex digit after the "v" and one character behind it: "v1.a"
  // passes, "v.a" has its dot at 1 and fails, and "v1." ends at its dot and fails.
  if (!host.empty() && (host[0] == 'v' || host[0] == 'V')) {
    const std::size_t dot = host.find('.');
    if (dot == std::string::npos || dot < 2 || dot + 1 >= host.size()) return false;
    return std::all_of(host.begin() + 1, host.begin() + static_cast<long>(dot),
                       [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
  }
  // A zone after "%" is allowed as the standard library allows it.
  const std::string address = host.substr(0, host.find('%'));
  // inet_pton gives 1 only for a well-formed address, so the empty host of "[]" is refused too.
  // For "fe80::1%eth0" only "fe80::1" is checked.
  in6_addr parsed{};
  return inet_pton(AF_INET6, address.c_str(), &parsed) == 1;
}

// An authority whose compatibility form brings in a delimiter could name another host than the
// one the user reads.
bool compatibility_form_adds_delimiter(const std::string& authority) {
  // Pure ASCII is unchanged by NFKC, so ordinary addresses skip the normalizer.
  if (std::all_of(authority.begin(), authority.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return false;
  }
  // Delimiters that are already there are left out, since browser_url() splits at them itself;
  // only ones that normalizing creates should count. U+2100 turns into "a/c" and is caught by its
  // slash, while a fullwidth "A" turns into a plain "A" and passes.
  std::string plain;
  for (const char c : authority) {
    if (c != '@' && c != ':' && c != '#' && c != '?') plain += c;
  }
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
  // Without the normalizer the form cannot be checked, so the address is refused rather than let
  // through.
  if (U_FAILURE(status)) return true;
  const icu::UnicodeString normal =
      nfkc->normalize(icu::UnicodeString::fromUTF8(plain), status);
  if (U_FAILURE(status)) return true;
  std::string normalized;
  normal.toUTF8String(normalized);
  if (normalized == plain) return false;
  return normalized.find_first_of("/?#@:") != std::string::npos;
}

// The address the text makes: trimmed, with "https://" in front when it names no scheme.
std::string typed_address(std::string_view input) {
  std::string text = core::strip(input);
  if (!text.empty() && text.find("://") == std::string::npos) text = "https://" + text;
  return text;
}

}  // namespace

bool browser_url_too_long(std::string_view text) {
  // No character is shorter than a byte: only a long text needs counting.
  if (text.size() <= BROWSER_ADDRESS_MAX - std::string_view("https://").size()) return false;
  // The shortcut above holds up to 8184 bytes: trimming only shortens the text and the added
  // scheme is 8 characters, so the result stays within 8192. Beyond that, characters are counted,
  // because a long text of multi-byte characters can still fit.
  return core::code_point_length(typed_address(text)) > BROWSER_ADDRESS_MAX;
}

// Checks run from the whole text inwards: encoding and length, spaces, scheme, authority, user
// info, host and port. The first failure gives none. The result is the typed address itself, not
// one put together again from its parts.
std::optional<std::string> browser_url(std::string_view input) {
  // UTF-8 is checked first because the later steps decode the text into code points.
  if (!core::is_valid_utf8(input) || browser_url_too_long(input)) return std::nullopt;
  const std::string text = typed_address(input);
  if (text.empty() || has_unicode_space(text)) return std::nullopt;

  // The generic split of RFC 3986.
  std::string scheme;
  // A view into `text`, which therefore has to stay alive and unchanged until the parsing ends.
  std::string_view rest = text;
  // A colon at position 0, or one behind characters a scheme cannot have, leaves `scheme` empty,
  // and the test for http and https then refuses the address.
  const std::size_t colon = text.find(':');
  if (colon != std::string::npos && colon > 0 && ascii_letter(text[0]) &&
      std::all_of(text.begin(), text.begin() + static_cast<long>(colon), [](char c) {
        return ascii_letter(c) || ascii_digit(c) || c == '+' || c == '-' || c == '.';
      })) {
    scheme = core::ascii_lower(text.substr(0, colon));
    rest = std::string_view(text).substr(colon + 1);
  }
  if (scheme != "http" && scheme != "https") return std::nullopt;
  if (!rest.starts_with("//")) return std::nullopt;  // no authority, so no host
  rest.remove_prefix(2);
  // The authority ends at the first slash, question mark or hash, so an "@" or ":" in the path or
  // query is not taken for user info or a port. Without any of them it is the whole rest.
  const std::string authority(rest.substr(0, rest.find_first_of("/?#")));
  // One kind of bracket without the other is refused here, before the host is cut out between
  // them.
  if ((authority.find('[') == std::string::npos) != (authority.find(']') == std::string::npos)) {
    return std::nullopt;
  }
  if (compatibility_form_adds_delimiter(authority)) return std::nullopt;

  // The last "@" separates user info from host, so in "a@b@host" the host is "host" and "a@b"
  // counts as user info.
  const std::size_t at = authority.rfind('@');
  if (at != std::string::npos) {
    const std::string user_info = authority.substr(0, at);
    const std::size_t user_end = user_info.find(':');
    const std::string user = user_info.substr(0, user_end);
    const std::string password =
        user_end == std::string::npos ? std::string() : user_info.substr(user_end + 1);
    if (!user.empty() || !password.empty()) return std::nullopt;
  }
  const std::string host_port = at == std::string::npos ? authority : authority.substr(at + 1);
  std::string host;
  std::string port;
  // Brackets are looked for before the port, because an IPv6 address has colons of its own. For
  // "[::1]:8080" the search for the port's colon starts at the closing bracket and gives "8080".
  if (const std::size_t open = host_port.find('['); open != std::string::npos) {
    const std::size_t close = host_port.find(']', open);
    if (close == std::string::npos) return std::nullopt;
    host = host_port.substr(open + 1, close - open - 1);
    if (!bracketed_host_ok(host)) return std::nullopt;
    const std::size_t port_colon = host_port.find(':', close);
    if (port_colon != std::string::npos) port = host_port.substr(port_colon + 1);
  } else {
    const std::size_t port_colon = host_port.find(':');
    host = host_port.substr(0, port_colon);
    if (port_colon != std::string::npos) port = host_port.substr(port_colon + 1);
  }
  if (!port.empty()) {
    if (!std::all_of(port.begin(), port.end(), ascii_digit)) return std::nullopt;
    // Leading zeros do not count: "000443" is tested as 443, and a port of zeros alone leaves no
    // digits and passes. The limit of five digits comes before std::stol, which would throw on a
    // number too large for it; 65535 passes and 65536 does not.
    const std::string digits = port.substr(std::min(port.find_first_not_of('0'), port.size()));
    if (digits.size() > 5 || (!digits.empty() && std::stol(digits) > 65535)) return std::nullopt;
  }
  if (host.empty()) return std::nullopt;
  return text;
}

std::optional<std::string> browser_url_value(const core::Json& value) {
  if (!value.is_string()) return std::nullopt;
  return browser_url(std::string_view(value.get_ref<const std::string&>()));
}

std::string browser_failure_text() {
  return "Browser could not start.\n" + std::string(platform::WEB_ENGINE_NEEDED);
}

std::vector<BrowserLink> default_links() {
  const std::string site = "https://" + std::string(core::build_hosts::SITE_HOST);
  return {{"SCUM Rules", site + "/scum/rules", "The Garnavel player handbook"},
          {"Garnavel", site, "Community website"}};
}

// A list that is empty, or whose entries are all refused, gives no cards; the defaults stand in
// only when there is no list at all.
std::vector<BrowserLink> configured_links(const core::Json* links) {
  if (links == nullptr || !links->is_array()) return default_links();
  // A name or description that is not text is shown as its JSON text, so a number 5 becomes "5"
  // and does not cost the user the card. A missing one takes the fallback.
  const auto text = [](const core::Json& entry, const char* key, std::string fallback) {
    if (!entry.contains(key)) return fallback;
    const core::Json& value = entry[key];
    return value.is_string() ? value.get<std::string>() : core::to_json_text(value);
  };
  std::vector<BrowserLink> result;
  for (const core::Json& entry : *links) {
    // One bad entry is skipped by itself and the others keep their order.
    if (!entry.is_object() || !entry.contains("url")) continue;
    const std::optional<std::string> url = browser_url_value(entry["url"]);
    if (!url) continue;
    // Cut by code points and not bytes, so that a multi-byte character is not split at the limit.
    result.push_back({core::cut_code_points(text(entry, "name", "Website"), 80), *url,
                      core::cut_code_points(text(entry, "description", ""), 160)});
  }
  return result;
}

BrowserLayout browser_layout(int width, int height) {
  BrowserLayout layout;
  // The smaller side decides, within 1.0 and 1.8. For 700 x 900 the ratios are 1.4 and 1.8, so the
  // scale is 1.4 and the base font 12.6, rounded to 13.
  layout.scale = std::max(1.0, std::min({1.8, width / 500.0, height / 500.0}));
  const auto nearest = [&](double base) {
    // Halves go to the even number: at scale 1.5 the title's 28.5 becomes 28 and the base font's
    // 13.5 becomes 14.
    return static_cast<int>(core::round_half_even(base * layout.scale));
  };
  layout.base_font = nearest(9);
  layout.button_pady = nearest(5);
  layout.status_font = nearest(8);
  layout.title_font = nearest(19);
  layout.card_font = nearest(11);
  layout.card_pady = nearest(17);
  layout.columns = width >= 600 ? 2 : 1;
  // The wrap width follows the column: 700 wide gives two columns and 660 / 2 - 25 = 305, while
  // 500 wide gives one column and 435. The floor of 70 keeps a very narrow canvas from giving a
  // zero or negative width.
  layout.card_wrap = std::max(70.0, (width - 40.0) / layout.columns - 25);
  layout.failure_wrap = std::max(80, width - 32);
  return layout;
}

// ---- The app ----

struct BrowserApp::Widgets {
  // Handles of one build. The app holds them all or none, so a set `widgets_` is the test for
  // "built" throughout the class.
  tk::Widget frame;
  tk::Widget back_button;
  tk::Widget links_button;
  tk::Widget reload_button;
  tk::Widget go_button;
  tk::Widget address;
  tk::Widget status;
  tk::Widget body;
  tk::Widget link_page;
  tk::Widget link_title;
  tk::Widget link_cards;
  tk::Widget host;
  tk::Widget failure;
};

BrowserApp::BrowserApp(host::Host& app, const core::Json* links, BrowserOptions options)
    : app_(app),
      create_page_(options.create_page ? std::move(options.create_page)
                                       : platform::WebPageFactory(platform::create_web_page)),
      profile_directory_(std::move(options.profile_directory)),
      links_(configured_links(links)) {}

BrowserApp::~BrowserApp() {
  *alive_ = false;
  // The engine is ended here while the members its events use still exist.
  if (web_) web_->destroy();
}

// The root's path is "." itself, so its children are ".name"; joining without this case would give
// "..name".
std::string BrowserApp::child(const tk::Widget& parent, std::string_view name) {
  return app_.interp().unique_name((parent.path() == "." ? "" : parent.path()) + "." +
                                   std::string(name));
}

tk::Widget BrowserApp::button(const tk::Widget& parent, std::string_view text,
                              std::function<void()> action) {
  const tk::Widget made = tk::create_widget(
      app_.interp(), tk::WidgetKind::button, child(parent, "button"),
      {"-text", text, "-bg", PANEL, "-fg", TEXT, "-activebackground", ACTIVE,
       "-activeforeground", TEXT, "-relief", "flat", "-bd", 0, "-highlightthickness", 0, "-padx",
       9, "-pady", 6, "-cursor", "hand2"});
  made.set_callback("-command", std::move(action));
  // A click also takes the keyboard focus, from the entry or the page, so typing ends where the
  // user clicked.
  app_.interp().bind_add(made.path(), "<Button-1>", [this, made] { keys_to(made); });
  return made;
}

// navigate() needs the unfolded phone at rest; while the map opens or animates, a press on a card
// or on "Go" does nothing.
bool BrowserApp::phone_ready() const {
  return app_.map_available() && app_.full_mode() && !app_.map_animating() && !app_.map_opening();
}

void BrowserApp::set_status(std::string_view text) {
  if (widgets_) widgets_->status.configure({"-text", text});
}

std::string BrowserApp::status() const {
  return widgets_ ? widgets_->status.cget("-text").to_string() : std::string();
}

// Tk names no geometry manager for a label that is not packed. The text counts only while failed()
// has it on show, not after reload() has taken it away.
std::string BrowserApp::failure_text() const {
  if (!widgets_ ||
      tk::winfo(app_.interp(), "manager", widgets_->failure.path()).to_string().empty()) {
    return "";
  }
  return widgets_->failure.cget("-text").to_string();
}

std::string BrowserApp::address_text() const {
  return widgets_ ? widgets_->address.call({"get"}).to_string() : std::string();
}

// None before the first show() and after close(), when there are no widgets; the other path
// getters follow the same rule.
std::optional<std::string> BrowserApp::frame_path() const {
  if (!widgets_) return std::nullopt;
  return widgets_->frame.path();
}

std::optional<std::string> BrowserApp::address_path() const {
  if (!widgets_) return std::nullopt;
  return widgets_->address.path();
}

std::optional<std::string> BrowserApp::status_path() const {
  if (!widgets_) return std::nullopt;
  return widgets_->status.path();
}

std::optional<std::string> BrowserApp::reload_path() const {
  if (!widgets_) return std::nullopt;
  return widgets_->reload_button.path();
}

std::optional<std::string> BrowserApp::page_host_path() const {
  if (!widgets_) return std::nullopt;
  return widgets_->host.path();
}

// Runs only while there are no widgets. The link page is packed and the page host is not, since
// navigate() and home() swap the two. Fonts and the cards' places are left to resize(), which has
// to follow.
void BrowserApp::build(const tk::Canvas& canvas) {
  tk::Interp& interp = app_.interp();
  canvas_ = canvas;
  const auto frame_of = [&](const tk::Widget& parent, std::string_view name) {
    return tk::create_widget(interp, tk::WidgetKind::frame, child(parent, name), {"-bg", BG});
  };
  const tk::Widget frame = frame_of(canvas, "browser");
  window_ = canvas.create_item(tk::ItemKind::window, {0, 0},
                               {"-window", frame.path(), "-anchor", "nw", "-tags", BROWSER_TAG});
  const tk::Widget toolbar = frame_of(frame, "toolbar");
  tk::pack(toolbar, {"-fill", "x", "-padx", 8, "-pady", tk::make_list({7, 4})});
  const tk::Widget back_button = button(toolbar, "\u2039", [this] { back(); });
  tk::pack(back_button, {"-side", "left"});
  const tk::Widget links_button = button(toolbar, "Links", [this] { home(); });
  tk::pack(links_button, {"-side", "left", "-padx", 5});
  const tk::Widget reload_button = button(toolbar, "\u21bb", [this] { reload(); });
  tk::pack(reload_button, {"-side", "right"});

  const tk::Widget row = frame_of(frame, "address_row");
  tk::pack(row, {"-fill", "x", "-padx", 8, "-pady", 3});
  const tk::Widget go_button = button(row, "Go", [this] { go(); });
  tk::pack(go_button, {"-side", "right", "-padx", tk::make_list({5, 0})});
  // A requested width of one character lets the entry shrink with the phone; packing with expand
  // gives it what the "Go" button, packed before it, leaves over.
  const tk::Widget address = tk::create_widget(
      interp, tk::WidgetKind::entry, child(row, "address"),
      {"-width", 1, "-bg", PANEL, "-fg", TEXT, "-insertbackground", TEXT, "-relief", "flat",
       "-highlightthickness", 0});
  tk::pack(address, {"-side", "left", "-fill", "both", "-expand", 1, "-ipady", 6});
  address.bind("<Return>", [this] { return go(); });
  interp.bind_add(address.path(), "<Button-1>", [this, address] { keys_to(address); });

  const tk::Widget status = tk::create_widget(
      interp, tk::WidgetKind::label, child(frame, "status"),
      {"-text", "Browser", "-bg", BG, "-fg", MUTED, "-anchor", "w"});
  tk::pack(status, {"-fill", "x", "-padx", 9, "-pady", tk::make_list({0, 4})});
  const tk::Widget body = frame_of(frame, "body");
  tk::pack(body, {"-fill", "both", "-expand", 1});
  const tk::Widget link_page = frame_of(body, "links");
  tk::pack(link_page, {"-fill", "both", "-expand", 1, "-padx", 12, "-pady", 8});
  const tk::Widget link_title = tk::create_widget(
      interp, tk::WidgetKind::label, child(link_page, "title"),
      {"-text", "Useful links", "-bg", BG, "-fg", TEXT, "-anchor", "w"});
  tk::pack(link_title, {"-fill", "x", "-pady", tk::make_list({7, 12})});
  const tk::Widget link_cards = frame_of(link_page, "cards");
  tk::pack(link_cards, {"-fill", "x"});
  cards_.clear();
  for (const BrowserLink& link : links_) {
    // The address is copied into the callback, so a card does not depend on its position in the
    // list. The card is not placed yet and stays unseen until resize() puts it into the grid.
    const tk::Widget card = button(link_cards, link.name + "\n" + link.description,
                                   [this, url = link.url] { navigate(url); });
    card.configure({"-anchor", "w", "-justify", "left"});
    cards_.push_back(card.path());
  }
  const tk::Widget page_host = tk::create_widget(interp, tk::WidgetKind::frame,
                                                 child(body, "page"), {"-bg", PANEL});
  const tk::Widget failure = tk::create_widget(
      interp, tk::WidgetKind::label, child(page_host, "failure"),
      {"-text", "", "-bg", PANEL, "-fg", TEXT, "-justify", "center"});
  widgets_ = std::make_unique<Widgets>(Widgets{frame, back_button, links_button, reload_button,
                                               go_button, address, status, body, link_page,
                                               link_title, link_cards, page_host, failure});
}

// Needs built widgets, which it uses without a test; show() makes sure of them.
void BrowserApp::resize(int width, int height) {
  tk::Interp& interp = app_.interp();
  layout_ = browser_layout(width, height);
  ++layouts_;
  const auto font = [&](int size, bool bold = false) {
    return tk::font_value(interp, {.family = "Segoe UI", .size = size, .bold = bold});
  };
  const Widgets& w = *widgets_;
  for (const tk::Widget& each : {w.back_button, w.links_button, w.reload_button, w.go_button}) {
    each.configure({"-font", font(layout_.base_font), "-pady", layout_.button_pady});
  }
  w.address.configure({"-font", font(layout_.base_font)});
  w.status.configure({"-font", font(layout_.status_font)});
  w.failure.configure({"-font", font(layout_.base_font), "-wraplength", layout_.failure_wrap});
  w.link_title.configure({"-font", font(layout_.title_font, true)});
  // Both columns are set each time, because an earlier, wider layout may have left the second one
  // in use.
  for (int column = 0; column < 2; ++column) {
    // An unused column stays out of the uniform group, or it would keep half of the width.
    const bool used = column < layout_.columns;
    interp.call({"grid", "columnconfigure", w.link_cards.path(), column, "-uniform",
                 used ? "links" : "", "-weight", used ? 1 : 0});
  }
  for (std::size_t i = 0; i < cards_.size(); ++i) {
    const tk::Widget card(interp, cards_[i]);
    card.configure({"-font", font(layout_.card_font), "-pady", layout_.card_pady,
                    "-wraplength", layout_.card_wrap});
    const int index = static_cast<int>(i);
    // Cards fill the rows from the left: with two columns, index 3 lands in row 1, column 1; with
    // one column it is row 3.
    tk::grid(card, {"-row", index / layout_.columns, "-column", index % layout_.columns,
                    "-sticky", "nsew", "-padx", 3, "-pady", 5});
  }
  if (web_ && !web_->creation_failed()) web_->follow_frame();
}

// Gives false and hides the browser while the phone is folded or the map is moving. `canvas` is
// read only when widgets have to be built.
bool BrowserApp::show(const tk::Canvas& canvas, int width, int height) {
  if (!app_.full_mode() || app_.map_opening() || app_.map_animating()) {
    hide();
    return false;
  }
  if (!widgets_) build(canvas);
  visible_ = true;
  canvas_->itemconfigure(*window_, {"-width", width, "-height", height, "-state", "normal"});
  // Fonts and grid are set only for a new size, so repeated calls with the same one cost a single
  // item update.
  if (size_ != std::pair{width, height}) {
    size_ = std::pair{width, height};
    resize(width, height);
  }
  return true;
}

void BrowserApp::hide() {
  visible_ = false;
  // The page's window goes off the screen and the keyboard with it, back to Tk's focus.
  set_page_has_keys(false);
  if (window_ && canvas_) canvas_->itemconfigure(*window_, {"-state", "hidden"});
}

// False means nothing was opened and the page on show is untouched. True means that loading was
// asked for; a failure to start or load shows up later in the status line.
bool BrowserApp::navigate(std::string_view value) {
  if (!phone_ready() || !widgets_) return false;
  const std::optional<std::string> url = browser_url(value);
  if (!url) {
    set_status(browser_url_too_long(value) ? BROWSER_ADDRESS_TOO_LONG
                                           : "Enter a website address (https://\u2026)");
    return false;
  }
  // Stored before the engine is touched, because reload() starts a new engine with this address.
  current_url_ = *url;
  widgets_->address.call({"delete", 0, "end"});
  widgets_->address.call({"insert", 0, *url});
  // Link page and page host both expand in the same body, so one must be taken out before the
  // other goes in, or they would share the space.
  app_.interp().call({"pack", "forget", widgets_->link_page.path()});
  tk::pack(widgets_->host, {"-fill", "both", "-expand", 1});
  // Must be false before the reload() below, which does nothing on the link page. The status is
  // also set first, because create_web() can fail at once and its "Browser unavailable" has to be
  // the text that stays.
  on_links_ = false;
  set_status("Loading\u2026");
  if (!web_) {
    create_web(*url);
  } else if (web_->creation_failed()) {
    reload();
  } else {
    web_->load(*url);
  }
  return true;
}

// The event stops here for the Return key, whatever navigate() answers; the status line tells the
// user about a refused address.
tk::Flow BrowserApp::go() {
  if (widgets_) navigate(address_text());
  return tk::Flow::stop;
}

// Expects no engine in `web_`. When an exception ends it, `web_` stays empty and the failure text
// is shown, so the next navigate() or reload() tries again from the start.
void BrowserApp::create_web(const std::string& url) {
  try {
    // The folder is made once and remembered; if making it throws, the flag stays false and the
    // next try repeats it.
    if (!profile_ready_) {
      const std::filesystem::path folder = profile_directory_.empty()
                                               ? core::wendral_storage::browser_profile_directory()
                                               : profile_directory_;
      std::filesystem::create_directories(folder);
      profile_directory_ = folder;
      profile_ready_ = true;
    }
    platform::WebPageOptions options;
    options.frame = widgets_->host.path();
    options.start_url = url;
    options.profile_directory = profile_directory_;
    // Targets the page itself wants to go to meet the same rule as typed ones, so a link to
    // another scheme or with a password in it is not followed.
    options.allow_navigation = [](std::string_view target) {
      return browser_url(std::string_view(target)).has_value();
    };
    options.focus_on_create = false;
    options.zoom_controls = true;
    options.autoplay_without_gesture = false;
    // The failure text's colours and font: 9 pt growing with the width as the phone's texts do
    // (scale 1 at 500 px, at most 1.8; 2.4vw is 9 pt at 1 % of the width).
    options.failure_page = platform::WebFailurePage{
        std::string(BROWSER_LOAD_FAILED), TEXT, PANEL,
        "clamp(9pt, 2.4vw, 16.2pt) '" + tk::resolve_font_family(app_.interp(), "Segoe UI") +
            "', sans-serif"};
    // The events hold the app by a bare pointer. `alive_` is the last member and so the first
    // destroyed, before `web_`; an event that arrives from then on finds it expired and is
    // dropped.
    const std::weak_ptr<bool> alive = alive_;
    options.events.loaded = [this, alive](bool started, const std::string& address) {
      if (!alive.expired()) loaded(started, address);
    };
    options.events.load_failed = [this, alive](const std::string& address, const std::string&) {
      if (!alive.expired()) load_failed(address);
    };
    options.events.title_changed = [this, alive](const std::string& title) {
      if (!alive.expired()) title_changed(title);
    };
    options.events.creation_failed = [this, alive](const std::string&) {
      if (!alive.expired()) failed();
    };
    options.events.took_keyboard = [this, alive] {
      if (!alive.expired()) page_took_keyboard();
    };
    web_ = create_page_(std::move(options));
  } catch (const platform::PlatformUnavailable&) {
    failed();
  } catch (const std::filesystem::filesystem_error&) {
    failed();
  } catch (const core::OsError&) {
    failed();
  } catch (const std::runtime_error&) {
    failed();
  }
}

// Also follows redirects and links clicked in the page, so a later reload() after a failed start
// uses the address last reported.
void BrowserApp::loaded(bool started, const std::string& url) {
  if (!widgets_) return;
  current_url_ = url;
  // While the user is typing in the entry, the page's address must not replace the half-typed
  // text.
  if (!entry_has_keys()) {
    widgets_->address.call({"delete", 0, "end"});
    widgets_->address.call({"insert", 0, url});
  }
  set_status(started ? "Loading\u2026" : "Browser");
}

// The page shows the failure with its address and reason; the status line says it failed.
void BrowserApp::load_failed(const std::string& url) {
  if (!widgets_) return;
  // loaded() sets the status to "Browser", so the failure's own status has to come after it.
  loaded(false, url);
  set_status(BROWSER_LOAD_FAILED_STATUS);
}

// The page's engine took the keyboard from Tk (a click in the page), though Tk still names the
// entry. Tk's focus is left alone: moving it would take the keyboard back for Tk's own window.
void BrowserApp::page_took_keyboard() {
  if (widgets_) set_page_has_keys(true);
}

// The entry's insertion cursor goes while the page has the keys: Tk would still draw it. When
// they come back, the page gives up the X focus and its focused field.
void BrowserApp::set_page_has_keys(bool page_has_keys) {
  if (page_has_keys_ == page_has_keys) return;
  page_has_keys_ = page_has_keys;
  // Runs only when the keys come back from the page; the early return above keeps a repeated call
  // from releasing twice.
  if (!page_has_keys && web_ && !web_->creation_failed()) web_->release_keyboard();
  if (widgets_ && widgets_->address.exists()) {
    // PANEL is the entry's background, so a cursor drawn in it cannot be seen.
    widgets_->address.configure({"-insertbackground", page_has_keys ? PANEL : TEXT});
  }
}

bool BrowserApp::entry_has_keys() const {
  return widgets_ && !page_has_keys_ && tk::focus_get(app_.interp()) == widgets_->address.path();
}

// Also when no click into the page was heard of yet: its report may still be on the way.
void BrowserApp::keys_to(const tk::Widget& widget) {
  // set_page_has_keys() returns at once when the flag is already false, so the release is asked
  // for here. With the flag set it does so itself, and either way it happens once, before Tk takes
  // the focus.
  if (!page_has_keys_ && web_ && !web_->creation_failed()) web_->release_keyboard();
  set_page_has_keys(false);
  tk::focus_force(widget);
}

void BrowserApp::title_changed(const std::string& title) {
  if (!widgets_) return;
  set_status(title.empty() ? "Browser" : title);
}

// The label lies inside the page host, so it is seen only where the page would be, and home()
// hides it together with the host.
void BrowserApp::failed() {
  if (!widgets_) return;
  widgets_->failure.configure({"-text", browser_failure_text()});
  tk::pack(widgets_->failure, {"-fill", "both", "-expand", 1, "-padx", 10});
  set_status("Browser unavailable");
  set_page_has_keys(false);
}

// The engine and its page are kept, only out of sight, so the next address loads without a new
// start.
void BrowserApp::home() {
  if (!widgets_) return;
  app_.interp().call({"pack", "forget", widgets_->host.path()});
  tk::pack(widgets_->link_page, {"-fill", "both", "-expand", 1, "-padx", 12, "-pady", 8});
  on_links_ = true;
  set_page_has_keys(false);
  set_status("Browser");
}

// One step at a time: after a link is opened and another followed from it, the first press returns
// to the first page, the next to the link page and the last to the phone's home screen.
bool BrowserApp::back() {
  if (on_links_) {
    app_.phone_home();
  } else if (web_ && !web_->creation_failed() && web_->ready() && web_->can_go_back()) {
    web_->go_back();
  } else {
    home();
  }
  return true;
}

void BrowserApp::reload() {
  if (on_links_ || !widgets_) return;
  if (web_ && !web_->creation_failed()) {
    // A healthy engine that is not ready yet is left to finish its start; making another one here
    // would give two for the same frame.
    if (web_->ready()) web_->reload();
    return;
  }
  // Only a missing or failed engine gets here. The old one goes and its failure text is unpacked
  // before a new start, which packs the text again if it fails too.
  if (web_) web_->destroy();
  web_.reset();
  app_.interp().call({"pack", "forget", widgets_->failure.path()});
  create_web(current_url_);
}

// Can be repeated, as each part is tested before it is taken down. The engine goes before the
// frame it was given to fill.
void BrowserApp::close() {
  if (web_) web_->destroy();
  web_.reset();
  profile_ready_ = false;
  // Canvas and frame may already be gone from Tk when the whole window is being destroyed, so both
  // are asked first.
  if (window_ && canvas_ && canvas_->exists()) canvas_->delete_items(*window_);
  window_.reset();
  if (widgets_ && widgets_->frame.exists()) widgets_->frame.destroy();
  widgets_.reset();
  cards_.clear();
  // Without this, a show() at the same size would skip resize() and leave the new widgets without
  // fonts and the cards out of the grid.
  size_.reset();
  visible_ = false;
  // Comes after the engine and widgets are gone, so it only clears the flag for the next build.
  set_page_has_keys(false);
}

}  // namespace wendral::apps
