// What the taxis and brumzo pages share around their purchases: the account, the catalog, the
// pages "browse", "confirm" and "receipt", the one request in flight, and the steps from a chosen
// item to its receipt (review, order, an unresolved purchase brought back first, retry of the
// one on show). Each page keeps its own texts, layout, checks of availability and the rest of its
// steps.
//
// Tk thread only.
#pragma once

#include <algorithm>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/account_identity.h"
#include "core/json_values.h"
#include "host/app_activity.h"
#include "host/host.h"
#include "host/phone_app.h"
#include "shop/purchase_flow.h"
#include "tk/widgets.h"

namespace wendral::shop {

// The status lines every shop page shows alike, in the page's own words.
struct PageStatusTexts {
  const char* ordering;
  const char* loading;
  const char* confirm;
  const char* receipt;
};

template <typename Item, typename Receipt, typename... Shown>
class ShopPage : public host::PhoneApp {
 public:
  using Flow = PurchaseFlow<Item, Receipt, Shown...>;

  ~ShopPage() override {
    closed_ = true;
    flow_.drop_answers();
  }

  void close() override {
    closed_ = true;
    flow_.drop_answers();
    hide();
  }
  void set_identity(const std::optional<api::PlayerIdentity>& identity) override {
    if (identity == identity_) return;
    hide();
    identity_ = identity;
    flow_.forget();
    catalog_.clear();
    loaded_ = attempted_ = false;
    selected_.reset();
    receipt_.reset();
    page_ = "browse";
    error_.clear();
    start_over();
    recover_purchase();
  }

  virtual bool refresh() = 0;
  // Loads the catalog again: at once on the catalog page, else the next time the app shows.
  void reload_catalog() {
    attempted_ = false;
    if (page_ == "browse") refresh();
  }
  bool retry_purchase() {
    if (page_ != "receipt" || !receipt_ || !receipt_->pending || busy() || !identity_) {
      return false;
    }
    // Only the purchase this receipt shows is sent again: its saved target under its saved key,
    // never the screen's.
    const std::optional<PurchaseRow> row = flow_.retryable(identity_, receipt_, error_);
    if (!row || !start_order(row->target, row->key)) return false;
    refresh_status();
    return true;
  }

  const std::string& page() const { return page_; }
  const std::string& error() const { return error_; }
  const std::optional<std::string>& busy() const { return flow_.busy(); }
  const std::optional<Item>& selected() const { return selected_; }
  const std::optional<Receipt>& receipt() const { return receipt_; }
  const std::vector<Item>& catalog() const { return catalog_; }
  bool visible() const { return visible_; }
  // What the busy cover reads: the request in flight and its generation.
  host::AppActivity activity() const { return flow_.activity(this, error_, page_); }

 protected:
  using Event = typename Flow::Event;

  // `order_kind` names the order request ("book", "order").
  ShopPage(host::Host& host, Flow flow, std::string order_kind)
      : host_(host),
        config_(core::json_object_member(host.config(), "live_feed")),
        flow_(std::move(flow)),
        order_kind_(std::move(order_kind)) {}

  virtual bool available() const = 0;
  virtual void refresh_status() = 0;
  // The page's own state of a new account (search, filters, list position).
  virtual void start_over() = 0;
  // Builds the page again on the next show.
  virtual void forget_layout() = 0;
  // A catalog request answered: `catalog_` holds the new catalog unless it failed.
  virtual void catalog_answered() = 0;

  // Starts `kind` on a worker thread; false while busy or unavailable.
  bool start(const std::string& kind, std::function<Event()> work) {
    if (busy() || !available()) return false;
    error_.clear();
    flow_.start(kind, std::move(work));
    return true;
  }
  bool start_order(const std::string& target, const std::optional<std::string>& retry_key) {
    std::optional<std::function<Event()>> work =
        flow_.order_work(identity_, target, config_, retry_key);
    return work && start(order_kind_, std::move(*work));
  }
  // True when the account's unresolved purchase was found and its receipt page set up.
  bool recover_purchase() {
    std::optional<Receipt> found = flow_.recovered(identity_);
    if (!found) return false;
    receipt_ = std::move(found);
    selected_.reset();
    page_ = "receipt";
    forget_layout();
    return true;
  }
  // The review of `item`; an unresolved purchase of the account comes first: its receipt, not a
  // new review.
  bool review(const Item& item) {
    if (recover_purchase()) {
      redraw();
      return false;
    }
    selected_ = item;
    receipt_.reset();
    error_.clear();
    page_ = "confirm";
    redraw();
    return true;
  }
  // Takes the answers in: a catalog's, or an order's as its receipt page. True when one came.
  bool take_answers() {
    bool changed = false;
    while (std::optional<Event> next = flow_.next()) {
      Event& event = *next;
      if (event.kind == order_kind_) {
        receipt_ = flow_.receipt_of(event);
        page_ = "receipt";
        forget_layout();
      } else {
        error_ = event.error;
        if (event.error.empty() && event.catalog) {
          catalog_ = std::move(*event.catalog);
          loaded_ = true;
        }
        catalog_answered();
      }
      changed = true;
    }
    return changed;
  }
  // Back to the catalog page.
  void browse() {
    page_ = "browse";
    selected_.reset();
    receipt_.reset();
    error_.clear();
    redraw();
  }
  // The status line every page shows alike; none on the catalog page.
  std::optional<std::string> page_status(const PageStatusTexts& texts, bool enabled) const {
    if (busy() == order_kind_) return texts.ordering;
    if (busy()) return texts.loading;
    if (!error_.empty()) return error_;
    if (!enabled) return "Offline preview";
    if (!identity_) return "Waiting for your linked account";
    if (page_ == "confirm") return texts.confirm;
    if (page_ == "receipt") return texts.receipt;
    return std::nullopt;
  }
  // A new search or filter: `list` builds the list again, which starts at its top.
  void list_from_top(const std::function<void()>& list) {
    scroll_ = 0;
    if (!visible_ || page_ != "browse") return;
    list();
    if (scroller_ && scroller_->exists()) scroller_->call({"yview", "moveto", 0});
  }
  // Keeps the list's top fraction while the catalog page shows.
  void save_list_position() {
    // The page on screen counts: `back` names the list before the card it leaves is taken down.
    if (!visible_ || mounted_page_ != "browse" || !scroller_ || !scroller_->exists()) return;
    try {
      const std::vector<double> view = scroller_->call({"yview"}).to_double_list();
      if (!view.empty()) scroll_ = view.front();
    } catch (const std::exception&) {
      // A list already gone keeps the saved position.
    }
  }
  void redraw() {
    if (!visible_ || !canvas_) return;
    forget_layout();
    const int width = tk::winfo(host_.interp(), "width", canvas_->path()).to_int();
    const int height = tk::winfo(host_.interp(), "height", canvas_->path()).to_int();
    show(*canvas_, std::max(width, 1), std::max(height, 1));
  }

  host::Host& host_;
  core::Json config_;
  std::optional<api::PlayerIdentity> identity_;
  std::vector<Item> catalog_;
  bool loaded_ = false;
  bool attempted_ = false;
  std::optional<Item> selected_;
  std::optional<Receipt> receipt_;
  std::string page_ = "browse";
  std::string error_;
  Flow flow_;
  bool closed_ = false;
  // The canvas the page is on, while visible, the page its widgets show and the list's canvas.
  std::optional<tk::Canvas> canvas_;
  bool visible_ = false;
  std::string mounted_page_;
  std::optional<tk::Canvas> scroller_;
  double scroll_ = 0;  // the list's top fraction

 private:
  std::string order_kind_;
};

}  // namespace wendral::shop
