/*
 * Each sync picks one state for the phone cover, in falling priority: waiting for the servers, a
 * request in progress, the error a finished request left behind, or hidden. The request is worked
 * out afresh from the host's app records; what is remembered between syncs is the last request
 * seen and the error still to be acknowledged. An error can therefore surface only if an earlier
 * sync saw its request running. A separate label over the canvas carries maintenance and casino
 * recovery messages, and is touched as little as possible because syncs repeat.
 */
#include "overlay/phone_activity.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>

#include "tk/fonts.h"

namespace wendral::overlay {

namespace {

// Pages that go through the general busy check at the end of the request lookup. Each needs an
// entry in NAMES, because that check dereferences the looked-up name without testing it.
constexpr std::array<std::string_view, 8> ACTORS = {"bank",  "taxis",    "premium_taxi", "brumzo",
                                                     "tracking", "sos", "races",        "casino"};

struct Name {
  std::string_view page;
  std::string_view name;
};
constexpr std::array<Name, 10> NAMES = {{{"bank", "Coffra"},
                                         {"taxis", "Taxi"},
                                         {"premium_taxi", "Premier"},
                                         {"brumzo", "Brumzo"},
                                         {"tracking", "Vehicle tracking"},
                                         {"sos", "SOS"},
                                         {"races", "Races"},
                                         {"casino", "Casino"},
                                         {"settings", "Settings"},
                                         {"rovik", "Rovik"}}};

struct Wording {
  std::string_view page;
  std::string_view kind;
  std::string_view title;
};
// Cover titles by page and busy kind. A pair not listed here keeps the general "Working on your
// request…" title.
constexpr std::array<Wording, 12> WORDING = {{
    {"bank", "balance", "Loading your account\u2026"},
    {"bank", "squad_read", "Loading squad bank\u2026"},
    {"bank", "transfer", "Sending your transfer\u2026"},
    {"bank", "squad_mutation", "Updating squad funds\u2026"},
    {"bank", "rovik_payment", "Updating ride payment\u2026"},
    {"taxis", "list", "Loading destinations\u2026"},
    {"taxis", "book", "Booking your taxi\u2026"},
    {"premium_taxi", "list", "Loading destinations\u2026"},
    {"premium_taxi", "book", "Booking your taxi\u2026"},
    {"brumzo", "catalog", "Loading the shop\u2026"},
    {"brumzo", "order", "Placing your order\u2026"},
    {"races", "action", "Sending race request\u2026"},
}};

std::optional<std::string_view> name_of(std::string_view page) {
  for (const Name& entry : NAMES) {
    if (entry.page == page) return entry.name;
  }
  return std::nullopt;
}

// The actor's address as text, so that a request key differs when another live object serves the
// same page.
std::string identity(const void* actor) {
  char text[32];
  std::snprintf(text, sizeof text, "%p", actor);
  return text;
}

constexpr std::string_view RECOVERY_DETAIL =
    "Your saved request is being checked with its original request ID. No replacement bet or "
    "payment will be created. Autospin is stopped.";
// Recovery with nothing saved is only a reconnection: no request is being checked.
constexpr std::string_view RECONNECTING_DETAIL =
    "The casino is reconnecting. No saved request is waiting to be checked.";

}  // namespace

namespace {

// `page_activity` keeps the record of the page's app when one was read, so that the caller
// need not build it again.
std::optional<ForegroundRequest> request_of(const host::Host& host,
                                            std::optional<host::AppActivity>& page_activity) {
  if (host.closed()) return std::nullopt;
  // Tested before the boot and map conditions and without looking at the open page, so a shop
  // purchase is reported even where other requests would not be.
  if (const auto supplies =
          host.supplies_purchase_busy() ? host.app_activity("phone_supplies") : std::nullopt) {
    return ForegroundRequest{{"supplies", identity(supplies->actor),
                              std::to_string(supplies->generation)},
                             "Phone shop",
                             supplies->page == "loading" ? "Loading price\u2026"
                                                         : "Placing your order\u2026",
                             supplies->actor};
  }
  if (host.phone_boot_active() || !host.map_available()) return std::nullopt;
  const std::string& page = host.phone_app();
  if (page == "settings") {
    const auto settings = host.app_activity("settings");
    if (settings && settings->log_busy) {
      return ForegroundRequest{
          {page, identity(settings->actor), settings->log_action},
          "Settings",
          settings->log_action == "send" ? "Sending report and logs\u2026"
                                         : "Preparing your log file\u2026",
          settings->actor};
    }
    return std::nullopt;
  }
  if (page == "rovik") {
    const auto rovik = host.app_activity("rovik");
    if (!rovik) return std::nullopt;
    // The first match wins: a pending balance hides a pending quote, and both hide a payment.
    if (rovik->balance_pending) {
      return ForegroundRequest{{page, "balance", *rovik->balance_pending}, "Rovik",
                               "Checking your balance\u2026", rovik->actor};
    }
    if (rovik->pending_quote) {
      return ForegroundRequest{{page, "quote", std::to_string(*rovik->pending_quote)}, "Rovik",
                               "Calculating your route\u2026", rovik->actor};
    }
    if (rovik->payment_busy) {
      return ForegroundRequest{{page, "payment", *rovik->payment_busy}, "Rovik",
                               "Updating ride payment\u2026", rovik->actor};
    }
    return std::nullopt;
  }
  if (std::find(ACTORS.begin(), ACTORS.end(), page) == ACTORS.end()) return std::nullopt;
  // The reference binds to the caller's optional, so this assignment also hands the record back to
  // sync for its casino check.
  const auto& actor = page_activity = host.app_activity(page);
  if (!actor) return std::nullopt;
  // Recovery comes before the busy test, so it is reported whether or not the actor is busy, and
  // ahead of the slots and table exceptions below.
  if (page == "casino" && actor->recovering) {
    std::string title = "Recovering your game\u2026";
    if (actor->reconnecting) {
      title = "Reconnecting to casino\u2026";
    } else if (actor->first_saved_route && actor->first_saved_route->starts_with("account/")) {
      title = "Confirming casino transfer\u2026";
    }
    return ForegroundRequest{
        {page, identity(actor->actor), "recovery"}, "Casino", title, actor->actor,
        std::string(actor->first_saved_route ? RECOVERY_DETAIL : RECONNECTING_DETAIL)};
  }
  if (!actor->busy) {
    // Covers a read only while no account has been loaded yet; later reads that do not set busy
    // leave the page usable.
    if (page == "casino" && actor->reading && !actor->account_loaded) {
      return ForegroundRequest{{page, identity(actor->actor), "initial"}, "Casino",
                               "Loading your casino account\u2026", actor->actor};
    }
    return std::nullopt;
  }
  const std::string& kind = actor->busy_kind;
  // From here on, busy work that should not block the page is let through: background refreshes,
  // and casino play in slots or while seated at a table.
  if (page == "bank" && kind == "squad_background") return std::nullopt;
  if ((page == "tracking" || page == "sos") && actor->request_background) return std::nullopt;
  if (page == "casino" && actor->slots_active) return std::nullopt;
  if (page == "casino" && actor->page == "table" && actor->seated) return std::nullopt;
  std::string title = "Working on your request\u2026";
  for (const Wording& entry : WORDING) {
    if (entry.page == page && entry.kind == kind) title = entry.title;
  }
  // These two pages have no entries in WORDING; their title depends on whether the request reads
  // or sends.
  if (page == "tracking" || page == "sos") {
    title = actor->request_kind == "read" ? "Loading information\u2026" : "Sending your request\u2026";
  }
  // Generation and serial are part of the key, so two requests of the same kind in a row can be
  // told apart.
  return ForegroundRequest{{page, identity(actor->actor), kind.empty() ? "busy" : kind,
                            std::to_string(actor->generation), std::to_string(actor->serial)},
                           std::string(*name_of(page)), title, actor->actor};
}

}  // namespace

std::optional<ForegroundRequest> foreground_request(const host::Host& host) {
  std::optional<host::AppActivity> page_activity;
  return request_of(host, page_activity);
}

// The cover gets the text size through a callback that reads the host's settings when called, not
// a value fixed here. The callback holds the host by reference, so the host must outlive this
// object.
PhoneActivity::PhoneActivity(host::Host& host, const core::Clock& clock)
    : host_(host), clock_(clock), cover_(host.interp(), host.canvas(), clock,
             [&host] { return host.settings().phone_text_size; }) {}

PhoneActivity::~PhoneActivity() = default;

void PhoneActivity::sync() {
  MaintenanceState state;
  // A closed host leaves the state at its defaults and also yields no request below.
  if (!host_.closed()) {
    state = maintenance_.update({host_.tracked_id(), host_.connection_status(),
                                 host_.position_age()},
                                clock_.wall_seconds());
  }
  const std::string& page = host_.phone_app();
  // Settings stays uncovered during the wait because the cover's own button leads there; the
  // message then goes to the banner instead.
  if (state.waiting && page != "settings") {
    if (const auto casino = host_.app_activity("casino"); casino && casino->stop_autospin) {
      casino->stop_autospin();
    }
    // Dropping both records keeps an error from before the outage from popping up once the wait is
    // over.
    previous_.reset();
    attention_.reset();
    cover_.show("Wendral", "Servers restarting\u2026",
                state.message + " You do not need to restart Wendral.",
                {.on_leave = [this] { host_.open_phone_app("settings"); },
                 .leave_text = "Connection settings",
                 .attention = false,
                 .hint = "This screen closes when the live connection returns."});
    // The cover already carries the message, so the banner is taken down.
    maintenance_banner("");
    return;
  }
  std::string message = std::move(state.message);
  std::optional<host::AppActivity> page_activity;
  if (const auto request = request_of(host_, page_activity)) {
    attention_.reset();
    // Remembers where to look for the outcome. A shop purchase has its record under
    // "phone_supplies", whatever page is open, while other requests use the page itself.
    previous_ = Previous{page, request->key,
                         request->key.front() == "supplies" ? "phone_supplies" : page};
    const bool recovery = request->key.back() == "recovery";
    CoverOptions options;
    // A purchase gets no leave action; other requests let the user go back to the phone's home.
    if (request->key.front() != "supplies") options.on_leave = [this] { host_.phone_home(); };
    if (recovery) options.hint = "Returns to your game after recovery.";
    cover_.show(request->app_name, request->title, request->detail, std::move(options));
  } else {
    // First sync after a request ended. The record is moved out and cleared, so its error is
    // looked up once and not again on later syncs.
    if (previous_) {
      const Previous previous = std::move(*previous_);
      previous_.reset();
      const auto actor = host_.app_activity(previous.source);
      std::string error = actor ? actor->error : "";
      // Settings reports through its log status: a text starting with "Report sent." or "Saved "
      // counts as success, and any other text is taken as the error. An empty status raises
      // nothing.
      if (previous.page == "settings" && actor) {
        const std::string& status = actor->log_status;
        if (!status.starts_with("Report sent.") && !status.starts_with("Saved ")) error = status;
      }
      // An error is raised only if the user is still on the page the request was seen on; after a
      // page change it is dropped.
      if (previous.page == page && !error.empty() && host_.map_available() &&
          !host_.phone_boot_active()) {
        attention_ = std::pair{previous.page, error};
      }
    }
    // The error stays up over repeated syncs until it is dismissed, the page changes, a new
    // request starts or the map or boot state rules it out.
    if (attention_ && attention_->first == page && host_.map_available() &&
        !host_.phone_boot_active()) {
      // A purchase can fail on a page that NAMES does not list, hence the fallback title.
      cover_.show(name_of(page).value_or("Wendral"), "Request needs attention", attention_->second,
                  {.on_leave = [this] { dismiss(); },
                   .leave_text = "View details",
                   .attention = true,
                   .hint = ""});
    } else {
      attention_.reset();
      cover_.hide();
    }
  }
  if (page == "casino") {
    // Nothing above changes the casino's record: the one the request check read serves.
    if (!page_activity) page_activity = host_.app_activity("casino");
    // Until the monotonic deadline passes, this notice replaces any maintenance message on the
    // casino page.
    if (const auto& casino = page_activity;
        casino && casino->recovered_until > clock_.monotonic_seconds() && !casino->recovering) {
      message = "Casino back online. Saved requests checked.";
    }
  }
  maintenance_banner(message);
}

// Shows the text in a label across the top of the canvas, or takes the label away when the text is
// empty. The label is created on first use and kept while hidden, so showing it again needs no new
// window.
void PhoneActivity::maintenance_banner(std::string_view text) {
  tk::Interp& interp = host_.interp();
  if (text.empty()) {
    // Forgetting an unplaced window does nothing: once forgotten, a quiet tick makes no call.
    if (banner_placed_ && banner_ && tk::window_exists(interp, *banner_)) {
      interp.call({"place", "forget", *banner_});
    }
    banner_placed_ = false;
    banner_text_.clear();
    return;
  }
  const tk::Canvas canvas = host_.canvas();
  if (!banner_ || !tk::window_exists(interp, *banner_)) {
    // The root's path is "." and would give two leading dots, so it counts as empty: "." gives
    // ".maintenance_banner", ".map" gives ".map.maintenance_banner".
    banner_ = (canvas.path() == "." ? "" : canvas.path()) + ".maintenance_banner";
    tk::create_widget(interp, tk::WidgetKind::label, *banner_,
                      {"-background", "#503b18", "-foreground", "#ffe0a2", "-font",
                       tk::font_value(interp, {.family = "Segoe UI", .size = -11, .bold = true}),
                       "-justify", "center", "-padx", 7, "-pady", 6});
    // A new label has none of the remembered text or style; clearing both makes the comparisons
    // below configure it in full.
    banner_text_.clear();
    banner_style_.reset();
  }
  const tk::Widget banner(interp, *banner_);
  if (text != banner_text_) {
    banner.configure({"-text", text});
    banner_text_ = std::string(text);
  }
  // Configured only when they change: a label sets its window's background on the server and
  // lays its text out again on every configure, and this runs on every poll.
  const int width = static_cast<int>(tk::winfo(interp, "width", canvas.path()).to_int());
  // Leaves 20 pixels of the canvas width free, but never wraps below 120: a width of 400 gives
  // 380, a width of 1 gives 120.
  const int wrap = std::max(120, width - 20);
  // Good news is recognised by how the message begins and gets its own colours, so rewording
  // either message means changing the prefix here too.
  const bool restored =
      text.starts_with("Casino back online") || text.starts_with("Player connection restored");
  const std::pair style{wrap, restored};
  if (banner_style_ != style) {
    banner.configure({"-wraplength", wrap, "-background", restored ? "#164939" : "#503b18",
                      "-foreground", restored ? "#d5ffeb" : "#ffe0a2"});
    banner_style_ = style;
  }
  // Placed and raised on every call, not just on changes, so the banner returns to the top if
  // another window was stacked above it.
  tk::place(banner, {"-x", 0, "-y", 0, "-relwidth", 1});
  banner_placed_ = true;
  interp.call({"raise", *banner_});
}

// The colour is read from the label itself, not from the remembered style. A hidden banner has an
// empty text and so gives none.
std::optional<std::string> PhoneActivity::banner_background() const {
  if (!banner_ || banner_text_.empty()) return std::nullopt;
  return tk::Widget(host_.interp(), *banner_).cget("-background").to_string();
}

// Run by the "View details" button. The request record was already cleared when the error was
// raised, so the next sync does not bring it back.
void PhoneActivity::dismiss() {
  attention_.reset();
  cover_.hide();
}

void PhoneActivity::close() {
  previous_.reset();
  attention_.reset();
  cover_.hide();
  // Tk destroys a window along with its parent, so the label may already be gone by now.
  if (banner_ && tk::window_exists(host_.interp(), *banner_)) {
    tk::destroy(host_.interp(), *banner_);
  }
  // With the path forgotten, a later message would build a new label, which also resets the
  // remembered style.
  banner_.reset();
  banner_placed_ = false;
  banner_text_.clear();
}

}  // namespace wendral::overlay
