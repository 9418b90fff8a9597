// The taxis phone app ("taxis"): the destination catalog, a search that also unlocks hidden
// destinations, the confirm page and the booking receipt, with unresolved purchases brought back
// from the purchase journal. The premium taxi app derives from it.
//
// Tk thread only; catalog loads and bookings run on "phone-taxis-<kind>" threads whose results
// come back through a queue the poll step drains, tagged with the generation they were started
// under so that results of a closed app or a previous account are dropped.
#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "api/account_identity.h"
#include "host/app_activity.h"
#include "host/host.h"
#include "host/phone_app.h"
#include "shop/shop_page.h"
#include "shop/taxi_client.h"
#include "shop/taxi_discoveries.h"
#include "tk/fonts.h"
#include "tk/interp.h"
#include "tk/string_var.h"
#include "tk/widgets.h"

namespace wendral::shop {

inline constexpr std::string_view DISCOVERIES_UNREADABLE =
    "Could not read saved taxi discoveries. Hidden destinations remain locked.";

// The colours of one taxi app's pages.
// A disabled button's label has no colour of its own: core::disabled_label of its fill and ink.
struct TaxiPalette {
  std::string bg, card, accent, white, muted;
  std::string secondary, pressed_primary, pressed_secondary, card_border;
};

inline const TaxiPalette TAXI_PALETTE{"#101010", "#1c1c1c", "#ffd329", "#fff9e4", "#b6b3a5",
                                      "#303030", "#edbd0c", "#404040", "#39351d"};

// Seams for the parts of the host the app needs beyond host::Host, and for tests.
struct TaxisAppOptions {
  bool enabled = true;
  std::optional<std::filesystem::path> discoveries_path;  // a fixed file (tests)
};

class TaxisApp : public ShopPage<Taxi, TaxiReceipt, TaxiError> {
 public:
  explicit TaxisApp(host::Host& host, TaxisAppOptions options = {});

  bool show(const tk::Canvas& canvas, int width, int height) override;
  void hide() override;
  bool poll() override;
  bool back() override;

  // ---- Actions (the screen's buttons call these; reload_catalog and retry_purchase too) ----
  bool refresh() override;
  virtual bool select(const Taxi& taxi);
  bool book();
  bool dismiss_purchase();
  void set_search(const std::string& text);

  // The catalog the user may see; with `discover`, a typed key unlocks its hidden destination.
  virtual std::vector<Taxi> visible_catalog(bool discover = false);

  // ---- State, read by the host and tests (the page's own; the rest is ShopPage's) ----
  const std::optional<api::PlayerIdentity>& identity() const { return identity_; }
  std::string search_text() const;
  virtual std::string status_text() const;

 protected:
  bool available() const override;
  void start_over() override;
  void forget_layout() override { key_.reset(); }
  void catalog_answered() override;
  virtual std::string app_id() const { return "taxis"; }
  virtual bool fetch_premium() const { return false; }
  virtual const TaxiPalette& palette() const { return TAXI_PALETTE; }
  // The page's header and the browse page's search row; the premium app draws its own.
  virtual void build_header();
  virtual void build_browse_controls();
  virtual void list_cards();
  virtual void booking_card();
  virtual void filter_changed();
  // What else decides the page's layout (the premium atlas adds the fold state and imagery).
  virtual std::string screen_key_extra() const { return {}; }
  // The page below the status line (list or booking card; the premium atlas on "map").
  virtual void build_page_body();
  void refresh_status() override;
  // Sets the status line's text and colour; false while the page shows none.
  bool refresh_status_line();
  // "normal" while the app may start a request, else "disabled".
  std::string control_state() const;
  // Sets only the options whose value differs: the status refresh runs on every tick, and an
  // unchanged page must not be laid out and drawn again.
  static void configure_changed(const tk::Widget& widget,
                                const std::vector<std::pair<std::string, std::string>>& options);
  // Starts the catalog request whatever the page; true when it started.
  bool load_catalog();
  // The page's first catalog load, once per account.
  virtual void start_first_load();
  // Moves a new list to the saved fraction.
  void restore_list_position();

  // Geometry of a page `width` x `height`: scale, pad, columns and content width.
  virtual void layout(int width, int height);
  // The wrap of a label given none (0: no wrap).
  virtual int default_wrap() const { return 0; }
  // Space left and right of the list area.
  virtual int list_inset() const { return std::max(0, pad_ - 4); }
  virtual void build_status_line();

  // How one button looks; each app has its own style.
  struct ButtonStyle {
    std::string bg, fg, active_bg, active_fg, disabled_fg;
    int padx = 0;
    int pady = 0;
    int font_px = 0;
    double wrap = 0;
  };
  tk::Widget make_button(const tk::Widget& parent, const std::string& text,
                         std::function<void()> command, const ButtonStyle& style);

  // A size at 100 % text size, scaled by the page.
  int scaled(double size) const;
  tk::Widget label(const tk::Widget& parent, const std::string& text, double size,
                   const std::string& colour, bool bold = false, double wrap = 0,
                   bool serif = false) const;
  tk::Widget button(const tk::Widget& parent, const std::string& text,
                    std::function<void()> command, bool primary = false);
  void build_scroller();
  void bind_scroll(const tk::Widget& widget);
  std::string child_path(const std::string& name);

  TaxisAppOptions options_;
  TaxiDiscoveries discoveries_;
  std::set<std::string> discovered_;

  // The screen, while visible.
  std::optional<tk::Widget> frame_;
  std::optional<tk::Widget> status_label_;
  std::optional<tk::Widget> refresh_button_;
  std::optional<tk::Widget> book_button_;
  std::optional<tk::Widget> retry_button_;
  std::optional<tk::Widget> body_;
  std::vector<tk::Widget> card_buttons_;
  std::optional<std::string> key_;
  double scale_ = 1;
  int pad_ = 12;
  int width_ = 0;
  int height_ = 0;
  int columns_ = 1;
  int content_width_ = 0;
  tk::StringVar search_;
  // In an optional: a default-constructed VarTrace needs the binding's private slot type.
  std::optional<tk::VarTrace> search_trace_;
  mutable int next_child_ = 0;
};

}  // namespace wendral::shop
