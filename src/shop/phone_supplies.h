// Restricted shop access for replacing a missing phone or unusable battery.
//
// While the player's in-game phone is missing or its battery is missing or dead, the gate offers
// the one shop pack that fixes it; this flow finds that pack in the catalog, lets the player buy
// it through the purchase journal and keeps the receipt, with retry and notice clearing for an
// unresolved order. Its page replaces the gate while `active`; the host's gate drawing drives it
// (`sync`, `show`, `required`), and `deactivate` brings the gate back.
//
// Tk thread only; catalog loads and orders run on "phone-supply-<kind>" threads whose results
// come back through `poll`, tagged with the generation they were started under.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/account_identity.h"
#include "host/app_activity.h"
#include "host/host.h"
#include "host/phone_app.h"
#include "shop/purchase_history.h"
#include "shop/shop_client.h"
#include "shop/purchase_flow.h"
#include "tk/widgets.h"

namespace wendral::shop {

namespace supplies {
inline constexpr std::string_view BG = "#0c1420";
inline constexpr std::string_view INK = "#edf2f7";
inline constexpr std::string_view ACCENT = "#5eead4";
inline constexpr std::string_view SECONDARY = "#263547";
inline constexpr std::string_view ERROR_TEXT = "#ffb1a4";
}  // namespace supplies

// The pack key a phone state needs ("wendralphone", "smartphonebatt"); none for the others.
std::optional<std::string> supply_for(std::string_view phone_state);
// The page title of a pack key; "Phone supplies" for any other.
std::string supply_label(const std::optional<std::string>& key);

class PhoneSupplies : public host::PhoneApp {
 public:
  explicit PhoneSupplies(host::Host& host, bool enabled = true);
  ~PhoneSupplies() override;

  // The pack key the gate may offer now, or none.
  std::optional<std::string> required() const;
  void set_identity(const std::optional<api::PlayerIdentity>& identity) override;
  // Closes the page when the requirement no longer matches the one it opened for.
  void sync();
  void deactivate();
  // The gate's offer and "Try again": loads the catalog for the required pack.
  bool open();
  // The buy button, or "Retry original request" (the saved key and pack) with `retry`.
  bool buy(bool retry = false);
  // The open journal row of the receipt on show; may throw PurchaseError.
  std::optional<PurchaseRow> pending() const;
  bool clear_notice(bool confirmed = false);
  bool back() override;
  bool poll() override;
  // The page, built only when what it shows changed.
  bool show(const tk::Canvas& canvas, int width, int height) override;
  // The gate drawing owns the page: the table's hide leaves it to `deactivate`.
  void hide() override {}
  void close() override;

  // ---- State, read by the host, the busy cover and tests ----
  bool active() const { return active_; }
  bool busy() const { return flow_.busy().has_value(); }
  const std::string& page() const { return page_; }
  const std::optional<std::string>& name() const { return name_; }
  const std::optional<Pack>& pack() const { return pack_; }
  const std::optional<OrderReceipt>& receipt() const { return receipt_; }
  const std::string& error() const { return error_; }
  long long generation() const { return flow_.generation(); }
  int builds() const { return builds_; }
  host::AppActivity activity() const;
  std::optional<tk::Widget> frame() const { return frame_; }

 private:
  using Flow = PurchaseFlow<Pack, OrderReceipt, ShopError, PurchaseError>;
  using Event = Flow::Event;
  // What the page shows; a new one rebuilds it.
  struct PageKey {
    int width = 0;
    int height = 0;
    std::string page;
    bool busy = false;
    std::optional<Pack> pack;
    std::optional<OrderReceipt> receipt;
    std::string error;
    bool operator==(const PageKey&) const = default;
  };

  bool start(const std::string& kind, std::function<Event()> work);
  bool start_order(const std::optional<std::string>& retry_key);
  void hide_page();
  core::Json settings() const;

  host::Host& host_;
  bool enabled_;
  std::optional<api::PlayerIdentity> identity_;
  bool active_ = false;
  bool closed_ = false;
  std::string page_ = "loading";
  std::optional<std::string> name_;
  std::optional<Pack> pack_;
  std::optional<OrderReceipt> receipt_;
  std::string error_;
  Flow flow_;

  // The page, while built.
  std::optional<tk::Widget> frame_;
  std::optional<tk::Canvas> canvas_;
  std::optional<PageKey> key_;
  int builds_ = 0;
};

}  // namespace wendral::shop
