// Brumzo: searchable, categorized bot-shop orders on the phone ("brumzo").
//
// The browse page (header, status line, search, category strip, paged product grid with
// pictures), the order review, the receipt and the clear-notice confirmation. Every order goes
// through the purchase journal; an unresolved one comes back at sign-in and on selection, can be
// sent again only with its saved pack and key, and its notice can be cleared in two steps.
//
// Tk thread only; catalog loads and orders run on "brumzo-<kind>" threads whose results come back
// through `poll`, tagged with the generation they were started under. Product pictures come from
// the app's own ProductImages loader.
#pragma once

#include <memory>
#include <opencv2/core.hpp>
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
#include "shop/shop_images.h"
#include "shop/shop_page.h"
#include "tk/interp.h"
#include "tk/photo.h"
#include "tk/string_var.h"
#include "tk/widgets.h"

namespace wendral::shop {

namespace brumzo {
inline constexpr std::string_view BG = "#edf0f3";
inline constexpr std::string_view CARD = "#ffffff";
inline constexpr std::string_view NAVY = "#152335";
inline constexpr std::string_view INK = "#182435";
inline constexpr std::string_view MUTED = "#667385";
inline constexpr std::string_view ORANGE = "#ffad38";
inline constexpr std::string_view ERROR_TEXT = "#a94b1e";
inline constexpr std::string_view PICTURE_BG = "#f4f5f7";
}  // namespace brumzo

// The drawn parcel that stands in for a missing picture: an RGBA image of `size`.
cv::Mat parcel_image(cv::Size size);
// A picture fitted into a slot of `size` (enlarged or reduced, centred, blended by its alpha over
// the picture background).
cv::Mat compose_slot(const cv::Mat& source, cv::Size size);

struct BrumzoOptions {
  bool enabled = true;
  ImageFetcher fetch_image = {};  // replaces the picture download (tests)
};

class BrumzoApp : public ShopPage<Pack, OrderReceipt, ShopError> {
 public:
  explicit BrumzoApp(host::Host& host, BrumzoOptions options = {});
  ~BrumzoApp() override;

  bool show(const tk::Canvas& canvas, int width, int height) override;
  void hide() override;
  bool poll() override;
  bool back() override;
  void close() override;

  // ---- Actions (the page's buttons call these; reload_catalog and retry_purchase too) ----
  bool refresh() override;
  bool select(const Pack& pack);
  bool purchase();
  bool clear_notice(bool confirmed = false);
  bool cancel_clear_notice();
  void choose_category(const std::optional<std::string>& category);
  void more();
  void set_search(const std::string& text);

  // ---- State, read by the host, the busy cover and tests (the rest is ShopPage's) ----
  const std::optional<std::string>& category() const { return category_; }
  const std::vector<Pack>& filtered() const { return filtered_; }
  std::vector<std::string> category_labels() const;
  std::string status_text() const;
  std::string search_text() const;
  int limit() const { return limit_; }
  int columns() const { return columns_; }
  int pad() const { return pad_; }
  double scale() const { return scale_; }
  int content_width() const { return content_width_; }
  int builds() const { return builds_; }
  long long generation() const { return flow_.generation(); }
  ProductImages& images() { return images_; }
  // The picture slots on show: address, size and whether each shows the parcel.
  struct SlotView {
    std::string url;
    cv::Size size;
    bool placeholder = true;
    int draws = 0;
  };
  std::vector<SlotView> slots() const;
  std::optional<tk::Widget> button_named(std::string_view text) const;
  std::optional<tk::Canvas> scroller() const { return scroller_; }

 private:
  struct PageKey {
    int width = 0;
    int height = 0;
    std::string page;
    std::optional<Pack> selected;
    std::optional<OrderReceipt> receipt;
    bool operator==(const PageKey&) const = default;
  };
  struct ImageView {
    tk::Widget label;
    std::string url;
    cv::Size size;
    bool drawn = false;
    const cv::Mat* token = nullptr;  // null: the parcel
    std::shared_ptr<tk::Photo> photo;
    int draws = 0;
  };

  bool available() const override;
  void start_over() override;
  void forget_layout() override { key_.reset(); }
  void catalog_answered() override;
  std::optional<PurchaseRow> pending_notice() const;
  void refresh_status() override;
  bool in_catalog(const Pack& pack) const;

  tk::Widget label(const tk::Widget& parent, const std::string& text, double size,
                   std::string_view colour = brumzo::INK, bool bold = false, int wrap = 0);
  tk::Widget button(const tk::Widget& parent, const std::string& text,
                    std::function<void()> command, bool primary = false, bool small = false);
  std::string child(const tk::Widget& parent, std::string_view stem);
  void categories();
  void products();
  void search_changed();
  void order_details();
  void product_image(const tk::Widget& parent, const std::string& url, cv::Size size);
  void update_images();

  BrumzoOptions options_;
  ProductImages images_;
  std::optional<std::string> category_;

  // The page, while mounted.
  std::optional<tk::Widget> frame_;
  std::optional<PageKey> key_;
  int limit_ = 12;
  std::vector<ImageView> image_views_;
  double scale_ = 1;
  int pad_ = 12;
  int columns_ = 1;
  int content_width_ = 0;
  std::optional<tk::Widget> status_label_;
  std::optional<tk::Widget> refresh_button_;
  std::optional<tk::Canvas> category_canvas_;
  std::optional<tk::Widget> category_frame_;
  std::vector<std::pair<std::optional<std::string>, tk::Widget>> category_buttons_;
  std::optional<tk::Widget> body_;
  std::vector<Pack> filtered_;
  std::vector<tk::Widget> product_buttons_;
  std::optional<tk::Widget> order_button_;
  std::optional<tk::Widget> retry_button_;
  std::vector<tk::Widget> buttons_;  // every button of the mounted page, for tests
  int builds_ = 0;
  tk::StringVar search_;
  std::optional<tk::VarTrace> search_trace_;
  int next_child_ = 0;
};

}  // namespace wendral::shop
