// The part of a shop page's purchases that every page runs the same way (and the frame it is
// built in): the one request in
// flight (its kind, the generation it was started under, the queue its answer comes back
// through), the catalog load and the order through the purchase journal, the unresolved
// purchase brought back or sent again under its saved key, and the "not confirmed" receipt of a
// failed request. What a page shows and when it may start stays the page's own.
//
// Tk thread only; the work runs on threads named "<stem><kind>".
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "api/account_identity.h"
#include "api/zone_client.h"
#include "core/json_text.h"
#include "host/app_activity.h"
#include "host/host.h"
#include "shop/purchase_history.h"
#include "shop/purchase_ui.h"
#include "shop/shop_requests.h"
#include "tk/interp.h"
#include "tk/widgets.h"

namespace wendral::shop {

// The frame a shop page is built in: "<canvas>.<tag>", filling the canvas's `width` x `height`
// as a window item tagged `tag`, which hiding the page deletes.
inline tk::Widget page_frame(tk::Interp& interp, const tk::Canvas& canvas, const std::string& tag,
                             const std::string& background, int width, int height) {
  tk::Widget frame = tk::create_widget(interp, tk::WidgetKind::frame, canvas.path() + "." + tag,
                                       {"-bg", background});
  canvas.create_item(tk::ItemKind::window, {0, 0},
                     {"-window", frame.path(), "-anchor", "nw", "-width", width, "-height",
                      height, "-tags", std::vector<std::string>{tag}});
  return frame;
}

// `Shown`: the errors whose message a failed request shows (see shown_error).
template <typename Item, typename Receipt, typename... Shown>
class PurchaseFlow {
 public:
  using Event = ShopEvent<Item, Receipt>;
  // One purchase request with the journal's key (buy_taxi, buy_pack).
  using Buy = Receipt (*)(const core::Json& config, const api::CredentialReader& credentials,
                          const std::variant<Item, std::string>& target,
                          const std::string& idempotency_key);

  PurchaseFlow(host::Host& host, std::string_view operation, std::string thread_stem,
               std::string contact_failed, Buy buy)
      : host_(host),
        operation_(operation),
        thread_stem_(std::move(thread_stem)),
        contact_failed_(std::move(contact_failed)),
        buy_(buy) {}

  // The kind of the request in flight.
  const std::optional<std::string>& busy() const { return busy_; }
  long long generation() const { return generation_; }

  // Runs `work` as the request of `kind`; the page has checked that it may start one.
  void start(const std::string& kind, std::function<Event()> work) {
    const long long generation = ++generation_;
    busy_ = kind;
    start_shop_request<Shown...>(thread_stem_ + kind, kind, generation, std::move(work),
                                 contact_failed_, events_);
  }
  // The answers of every request started so far are dropped from now on.
  void drop_answers() { ++generation_; }
  // Also forgets the request in flight (a new account, a closed page).
  void forget() {
    ++generation_;
    busy_.reset();
  }
  // The next answer of the request in flight, which is then over; answers of earlier requests
  // are dropped.
  std::optional<Event> next() {
    while (std::optional<Event> event = events_->try_pop()) {
      if (event->generation != generation_) continue;  // stale
      busy_.reset();
      return event;
    }
    return std::nullopt;
  }

  // The work of a catalog load: `fetch(config, credentials)`.
  template <typename Fetch>
  std::function<Event()> catalog_work(core::Json config, Fetch fetch) const {
    return [config = std::move(config), credentials = host_.credential_reader(), fetch] {
      Event event;
      event.catalog = fetch(config, credentials);
      return event;
    };
  }
  // The work of an order of `target` through the journal (with `retry_key`, the saved one sent
  // again); none without a journal or an account.
  std::optional<std::function<Event()>> order_work(
      const std::optional<api::PlayerIdentity>& identity, const std::string& target,
      const core::Json& config, const std::optional<std::string>& retry_key) const {
    const PurchaseCoordinator* journal = host_.purchases();
    if (journal == nullptr || !identity) return std::nullopt;
    return [work = purchase_work<Receipt>(*journal, *identity, operation_, target, config,
                                          host_.credential_reader(), buy_, retry_key)] {
      Event event;
      event.receipt = work();
      return event;
    };
  }

  // The receipt an order's answer shows: the server's, or "not confirmed" with the error.
  Receipt receipt_of(const Event& event) const {
    return event.receipt ? *event.receipt : unconfirmed_receipt<Receipt>(operation_, event.error);
  }
  // The account's unresolved purchase of this flow as a receipt; none without one, without a
  // journal or for an account without a valid Steam ID (it has no journal).
  std::optional<Receipt> recovered(const std::optional<api::PlayerIdentity>& identity) const {
    const PurchaseCoordinator* journal = host_.purchases();
    if (journal == nullptr) return std::nullopt;
    try {
      return recovered_receipt<Receipt>(*journal, identity, operation_);
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  // The unresolved purchase `receipt` shows; PurchaseError passes through.
  std::optional<PurchaseRow> shown(const std::optional<api::PlayerIdentity>& identity,
                                   const std::optional<Receipt>& receipt) const {
    return shown_pending(host_.purchases(), identity, receipt);
  }
  // The purchase a retry sends again: the unresolved one `receipt` shows, when it is of this
  // flow. A journal failure leaves its message in `error`.
  std::optional<PurchaseRow> retryable(const std::optional<api::PlayerIdentity>& identity,
                                       const std::optional<Receipt>& receipt,
                                       std::string& error) const {
    try {
      std::optional<PurchaseRow> row = shown(identity, receipt);
      if (row && row->operation == operation_) return row;
    } catch (const PurchaseError& failure) {
      error = failure.what();
    }
    return std::nullopt;
  }

  // What the busy cover reads.
  host::AppActivity activity(const void* actor, const std::string& error,
                             const std::string& page) const {
    host::AppActivity record;
    record.actor = actor;
    record.busy = busy_.has_value();
    record.busy_kind = busy_.value_or("");
    record.error = error;
    record.generation = generation_;
    record.page = page;
    return record;
  }

 private:
  host::Host& host_;
  std::string_view operation_;
  std::string thread_stem_;
  std::string contact_failed_;
  Buy buy_;
  std::optional<std::string> busy_;
  long long generation_ = 0;
  std::shared_ptr<ShopEvents<Event>> events_ = std::make_shared<ShopEvents<Event>>();
};

}  // namespace wendral::shop
