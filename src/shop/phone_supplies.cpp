/*
 * Takes a player without a usable phone through buying one replacement pack. `open` loads the
 * catalog, `poll` picks the matching pack and moves to the review page, `buy` starts the order,
 * and `poll` brings back its receipt. `page_` holds the current step and `show` draws it. Buying,
 * clearing and starting requests compare `required()` with the name `open` stored, so a page
 * opened for one need can't act on another. Requests go through `flow_`, whose busy state blocks a
 * second one and disables the buttons.
 */
#include "shop/phone_supplies.h"

#include <cmath>

#include "core/colour_contrast.h"
#include "core/json_values.h"
#include "core/unicode_text.h"
#include "phone/dark_scrollbar.h"
#include "shop/purchase_ui.h"
#include "tk/fonts.h"

namespace wendral::shop {
namespace {

// `show` gives this tag to the page's canvas item and `hide_page` deletes by it, so both must use
// the same one.
constexpr const char* PAGE_TAG = "phone_supply";
constexpr const char* CONTACT_FAILED = "Could not contact the shop. Try again shortly.";
constexpr const char* NOT_AVAILABLE =
    "This supply is not currently available in the shop. Try again shortly.";

}  // namespace

// The keys are lower case because `poll` and `buy` compare them with the case-folded pack name: a
// pack called "SmartPhoneBatt" folds to "smartphonebatt" and matches.
std::optional<std::string> supply_for(std::string_view phone_state) {
  if (phone_state == "no_phone") return "wendralphone";
  if (phone_state == "no_battery" || phone_state == "dead_battery") return "smartphonebatt";
  return std::nullopt;
}

std::string supply_label(const std::optional<std::string>& key) {
  if (key == "wendralphone") return "Wendral phone";
  if (key == "smartphonebatt") return "Phone battery";
  return "Phone supplies";
}

PhoneSupplies::PhoneSupplies(host::Host& host, bool enabled)
    : host_(host),
      enabled_(enabled),
      flow_(host, BUY_PACK, "phone-supply-", CONTACT_FAILED, buy_pack) {}

PhoneSupplies::~PhoneSupplies() {
  closed_ = true;
  flow_.drop_answers();
}

core::Json PhoneSupplies::settings() const {
  return core::json_object_member(host_.config(), "live_feed");
}

// Worked out afresh on each call, so callers see a changed sign-in, map or phone state at once. A
// player without a record gets no offer, because the phone state is unknown.
std::optional<std::string> PhoneSupplies::required() const {
  if (!enabled_ || closed_ || host_.closed()) return std::nullopt;
  if (!identity_ || host_.tracked_id() != identity_->steam_id) return std::nullopt;
  if (host_.map_available()) return std::nullopt;
  if (host_.identity_resolving() || host_.identity_error()) return std::nullopt;
  if (host_.sign_in_pending()) return std::nullopt;
  const api::PlayerRecord* record = host_.players().find(*host_.tracked_id());
  if (record == nullptr) return std::nullopt;
  return supply_for(api::phone_state_text(record->phone_state));
}

// The page comes down before the new identity is stored, so a request begun for the old player
// can't answer onto the new player's page. Setting the same identity again leaves a running order
// alone.
void PhoneSupplies::set_identity(const std::optional<api::PlayerIdentity>& identity) {
  if (identity == identity_) return;
  deactivate();
  identity_ = identity;
}

// `name_` keeps its value after the page closes, so the comparison only means something while
// `active_` is set.
void PhoneSupplies::sync() {
  if (active_ && required() != name_) deactivate();
}

// Pack, receipt and page name stay as they were; `open` resets them.
void PhoneSupplies::deactivate() {
  if (active_ || busy()) {
    flow_.forget();
    active_ = false;
  }
  hide_page();
}

// The state is set before `start`, which refuses unless the page is active and `name_` equals the
// current need.
bool PhoneSupplies::open() {
  const std::optional<std::string> key = required();
  if (!key || busy()) return false;
  active_ = true;
  name_ = key;
  pack_.reset();
  receipt_.reset();
  page_ = "loading";
  error_.clear();
  return start("catalog", flow_.catalog_work(settings(), fetch_packs));
}

bool PhoneSupplies::start(const std::string& kind, std::function<Event()> work) {
  if (!active_ || required() != name_ || busy()) return false;
  error_.clear();
  flow_.start(kind, std::move(work));
  host_.render();
  return true;
}

// Without a key this is a new order; with one it repeats the saved order. `order_work` may return
// no work, and then nothing starts.
bool PhoneSupplies::start_order(const std::optional<std::string>& retry_key) {
  if (!pack_) return false;
  std::optional<std::function<Event()>> work =
      flow_.order_work(identity_, pack_->id, settings(), retry_key);
  return work && start("order", std::move(*work));
}

// A first purchase is accepted only from the review page and a retry only from a receipt, so a
// call from another step does nothing.
bool PhoneSupplies::buy(bool retry) {
  if (!active_ || required() != name_ || busy() || !pack_) return false;
  if (!name_ || core::case_fold(pack_->name) != *name_) return false;
  if (!retry) {
    if (page_ != "review") return false;
    return start_order(std::nullopt);
  }
  if (page_ != "receipt" || !receipt_) return false;
  // A refusal with a text is shown on the page; a missing row without one ends quietly below.
  std::string failure;
  const std::optional<PurchaseRow> row = flow_.retryable(identity_, receipt_, failure);
  if (!failure.empty()) {
    error_ = failure;
    host_.render();
    return false;
  }
  // Only the saved order of this very pack is sent again, with its saved key.
  if (!row || row->target != pack_->id) return false;
  return start_order(row->key);
}

std::optional<PurchaseRow> PhoneSupplies::pending() const {
  return flow_.shown(identity_, receipt_);
}

// Takes two calls: the first opens the "clear" page, and the confirmed one works only from there.
// The row is looked up again each time, so nothing is dismissed if it has gone meanwhile.
bool PhoneSupplies::clear_notice(bool confirmed) {
  if (!active_ || required() != name_ || busy()) return false;
  try {
    const std::optional<PurchaseRow> row = pending();
    if (!row) return false;
    if (!confirmed) {
      page_ = "clear";
      host_.render();
      return true;
    }
    if (page_ != "clear") return false;
    // `identity_` is set here, because an active page whose need still matches requires one.
    host_.purchases()->dismiss(*identity_, row->key);
  } catch (const PurchaseError& failure) {
    error_ = failure.what();
    host_.render();
    return false;
  }
  // Reached only after the dismissal succeeded. The loaded pack is kept, so the review page can
  // offer it again without a new catalog load.
  receipt_.reset();
  page_ = "review";
  error_.clear();
  host_.render();
  return true;
}

// Refused while busy, so Back can't discard the answer of a running order.
bool PhoneSupplies::back() {
  if (busy()) return false;
  if (page_ == "clear") {
    page_ = "receipt";
  } else {
    deactivate();
  }
  host_.render();
  return true;
}

bool PhoneSupplies::poll() {
  bool changed = false;
  while (std::optional<Event> next = flow_.next()) {
    Event& event = *next;
    error_ = event.error;
    if (event.kind == "catalog") {
      // These point into the event's catalog and last only as long as `event`, so the chosen pack
      // is copied into `pack_`.
      std::vector<const Pack*> matches;
      if (event.catalog) {
        for (const Pack& candidate : *event.catalog) {
          if (name_ && core::case_fold(candidate.name) == *name_) matches.push_back(&candidate);
        }
      }
      // Two packs of that name leave the choice open: none is offered.
      pack_ = matches.size() == 1 ? std::optional<Pack>(*matches.front()) : std::nullopt;
      page_ = pack_ ? "review" : "error";
      // An error from the load itself takes precedence. This text covers a load without error that
      // gave zero or several matches.
      if (event.error.empty() && !pack_) error_ = NOT_AVAILABLE;
    } else {
      receipt_ = flow_.receipt_of(event);
      page_ = "receipt";
    }
    changed = true;
  }
  // Runs after the answers are stored, so a page whose need has ended closes even if its answer
  // has just arrived.
  sync();
  return changed;
}

// The widgets may already be gone, since Tk destroys children with their parent. Clearing `key_`
// forces the next `show` to build.
void PhoneSupplies::hide_page() {
  if (frame_ && frame_->exists()) frame_->destroy();
  if (canvas_ && canvas_->exists()) canvas_->delete_items(PAGE_TAG);
  frame_.reset();
  key_.reset();
}

// `closed_` is never reset, so `required` stays empty and `open` can't start again.
void PhoneSupplies::close() {
  closed_ = true;
  deactivate();
}

host::AppActivity PhoneSupplies::activity() const {
  host::AppActivity record = flow_.activity(this, error_, page_);
  record.active = active_;
  return record;
}

// Button states and texts are fixed at build time, so busy state and error belong to the key: a
// change in either rebuilds the page.
bool PhoneSupplies::show(const tk::Canvas& canvas, int width, int height) {
  PageKey key{width, height, page_, busy(), pack_, receipt_, error_};
  if (frame_ && frame_->exists() && key_ == key) return true;
  hide_page();
  key_ = std::move(key);
  canvas_ = canvas;
  ++builds_;
  tk::Interp& interp = host_.interp();
  const std::string bg(supplies::BG);
  const std::string ink(supplies::INK);
  frame_ = page_frame(interp, canvas, PAGE_TAG, bg, width, height);
  const bool compact = width < 320;
  // A width of 300 wraps at 254 with font size 10; a width of 100 would give 54, so the floor of
  // 80 applies.
  const int wrap = std::max(80, width - 46);
  const int size = compact ? 10 : 12;
  // Tk widget paths must be unique, so labels and buttons share this counter. It can restart at
  // zero because the old frame was destroyed above.
  int serial = 0;
  const auto label = [&](const tk::Widget& parent, const std::string& text, bool bold = false,
                         std::string_view colour = supplies::INK) {
    tk::Widget made = tk::create_widget(
        interp, tk::WidgetKind::label, parent.path() + ".l" + std::to_string(serial++),
        {"-text", text, "-bg", bg, "-fg", std::string(colour), "-anchor", "w", "-justify", "left",
         "-wraplength", wrap, "-font", tk::font_value(interp, {"Segoe UI", size, bold})});
    tk::pack(made, {"-fill", "x", "-pady", 5});
    return made;
  };
  const auto button = [&](const tk::Widget& parent, const std::string& text,
                          std::function<void()> command, bool primary = false) {
    tk::Widget made = tk::create_widget(
        interp, tk::WidgetKind::button, parent.path() + ".b" + std::to_string(serial++),
        {"-text", text, "-bg", std::string(primary ? supplies::ACCENT : supplies::SECONDARY),
         "-fg", primary ? bg : ink, "-activebackground",
         std::string(primary ? supplies::ACCENT : supplies::SECONDARY), "-activeforeground",
         primary ? bg : ink, "-bd", 0, "-relief", "flat", "-highlightthickness", 0, "-padx", 5,
         "-pady", 8, "-wraplength", wrap, "-cursor", "hand2", "-state",
         busy() ? "disabled" : "normal", "-font",
         tk::font_value(interp, {"Segoe UI", size, true})});
    made.configure({"-disabledforeground", primary
                                               ? core::disabled_label(supplies::ACCENT, bg)
                                               : core::disabled_label(supplies::SECONDARY, ink)});
    made.set_callback("-command", [command = std::move(command)] { command(); });
    tk::pack(made, {"-fill", "x", "-pady", 5});
    return made;
  };

  tk::Widget header = tk::create_widget(interp, tk::WidgetKind::frame, frame_->path() + ".header",
                                        {"-bg", bg, "-padx", 10, "-pady", 4});
  tk::pack(header, {"-fill", "x"});
  button(header, "Back", [this] { back(); });
  tk::Widget holder = tk::create_widget(interp, tk::WidgetKind::frame, frame_->path() + ".holder",
                                        {"-bg", bg});
  tk::pack(holder, {"-fill", "both", "-expand", 1});
  const auto [scroller, body] =
      phone::scrolled_body(holder, holder.path() + ".scroller", holder.path() + ".scroller.body",
                           bg, {"-padx", 10, "-pady", 5});

  label(body, supply_label(name_), true);
  if (!error_.empty()) label(body, error_, false, supplies::ERROR_TEXT);
  // Only `open` sets "loading", so a busy page with another name is waiting for an order.
  if (busy()) label(body, page_ == "loading" ? "Loading current shop price..." : "Placing order...");
  if (page_ == "review" && pack_) {
    label(body, pack_->cost() + " coins", true);
    if (!pack_->description.empty()) label(body, pack_->description);
    label(body, "Buy this pack for your linked player?");
    button(body, "Buy for " + pack_->cost() + " coins", [this] { buy(); }, true);
  } else if (page_ == "receipt" && receipt_) {
    label(body, receipt_->title, true);
    label(body, receipt_->message);
    label(body,
          "After delivery, install the battery and turn your phone on. The app unlocks when game "
          "data confirms it.");
    std::optional<PurchaseRow> row;
    // A journal failure is shown as text and leaves `row` empty, so neither the retry nor the
    // clear button appears.
    try {
      row = pending();
    } catch (const PurchaseError& failure) {
      label(body, failure.what());
    }
    // A row for another pack or operation can't be retried here, but its notice can still be
    // cleared.
    if (row && pack_ && row->operation == BUY_PACK && row->target == pack_->id) {
      button(body, "Retry original request", [this] { buy(true); });
    }
    if (row) button(body, "Clear saved notice", [this] { clear_notice(); });
  } else if (page_ == "clear") {
    label(body, "Clear saved notice?", true);
    label(body,
          "This removes only the local block. It does not cancel or refund the original "
          "purchase. Check your inventory and balance before buying again.");
    button(body, "Clear notice", [this] { clear_notice(true); }, true);
    button(body, "Keep notice", [this] { back(); });
  } else if (page_ == "error") {
    // `open` reads the need again, so the new load follows the current phone state rather than the
    // one that failed.
    button(body, "Try again", [this] { open(); });
  }

  // The wheel scrolls the body from anywhere on the page, three units a notch.
  tk::scroll_on_wheel(*frame_, scroller, 3);
  return true;
}

}  // namespace wendral::shop
