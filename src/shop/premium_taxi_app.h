// Premium Taxi: gold destination cards and a private in-app atlas.
//
// The taxis app in gold on charcoal for accounts with a Premier role: the whole premium catalog
// (no hidden destinations, no discoveries), category tabs, pages of twelve cards with map
// thumbnails, and the booking card. Tk thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "map/map_camera.h"
#include "map/premium_taxi_maps.h"
#include "shop/atlas_picture.h"
#include "shop/taxis_app.h"
#include "tk/photo.h"

namespace wendral::shop {

inline const TaxiPalette PREMIER_PALETTE{"#101317", "#1b2025", "#d9bf81", "#f4eee2", "#9ca6aa",
                                         "#252c32", "#ecd9a8", "#ecd9a8", "#38382f"};

inline constexpr std::size_t PREMIER_PAGE_SIZE = 12;
inline constexpr const char* PREMIER_RULE = "#504831";  // the line under the header

class PremiumTaxiApp final : public TaxisApp {
 public:
  explicit PremiumTaxiApp(host::Host& host, TaxisAppOptions options = {});

  bool show(const tk::Canvas& canvas, int width, int height) override;
  void hide() override;
  void close() override;
  bool back() override;
  bool poll() override;
  void set_identity(const std::optional<api::PlayerIdentity>& identity) override;
  bool select(const Taxi& taxi) override;
  std::vector<Taxi> visible_catalog(bool discover = false) override;

  bool authorized() const;
  void set_category(const std::string& category);
  void more();
  const std::string& category() const { return category_; }
  std::size_t limit() const { return limit_; }
  std::string status_text() const override;

  // ---- The atlas ("map", on the unfolded phone) ----
  struct MapPoint {
    double x = 0;
    double y = 0;
    Taxi taxi;
  };
  bool open_map();
  void fit_map();
  void map_zoom(double x, double y, double wheel_delta);
  void map_press(double x, double y);
  void map_motion(double x, double y);
  void map_release(double x, double y);
  void next_nearby();
  bool select_map();
  const std::vector<MapPoint>& map_points() const { return map_points_; }
  const std::optional<Taxi>& map_selected() const { return map_selected_; }
  const std::vector<Taxi>& nearby() const { return nearby_; }
  const map::MapCamera& camera() const { return camera_; }
  const std::optional<tk::Canvas>& map_canvas() const { return map_canvas_; }

 protected:
  bool available() const override;
  std::string app_id() const override { return "premium_taxi"; }
  bool fetch_premium() const override { return true; }
  const TaxiPalette& palette() const override { return PREMIER_PALETTE; }
  void layout(int width, int height) override;
  int default_wrap() const override { return std::max(100, content_width_ - 24); }
  int list_inset() const override { return pad_; }
  void build_header() override;
  void build_status_line() override;
  void build_browse_controls() override;
  void start_first_load() override;
  void list_cards() override;
  void booking_card() override;
  void filter_changed() override;
  std::string screen_key_extra() const override;
  void build_page_body() override;
  void refresh_status() override;

 private:
  // The premium button style. Restricted buttons start or lead to a paid request or a load:
  // the status refresh enables them only while the app is available and idle.
  tk::Widget button(const tk::Widget& parent, const std::string& text,
                    std::function<void()> command, bool primary = false, bool restricted = false);
  struct Control {
    tk::Widget widget;
    bool restricted = false;
  };
  // Every button of the page shown, for the status refresh.
  std::vector<Control> controls_;

  // A map preview of the destination, or the placeholder; packed into `parent`.
  void photo(const tk::Widget& parent, const Taxi& taxi, int width, int height);

  std::unique_ptr<map::TaxiMapImages> images_;
  std::vector<tk::Photo> photos_;
  std::string category_ = "all";
  std::size_t limit_ = PREMIER_PAGE_SIZE;
  std::string return_page_ = "browse";

  void build_map();
  void draw_map();
  void update_map_detail();
  bool unfolded() const;

  // What one drawing of the atlas showed; an equal view draws nothing.
  struct MapView {
    map::SharedImage source;
    int width = 0;
    int height = 0;
    double scale = 0;
    map::Point2 offset;
    std::vector<Taxi> catalog;
    std::optional<Taxi> selected;
  };
  const std::vector<Taxi>& shown_catalog() const;
  // Pins for every positioned destination of `catalog`, near enough to the canvas drawn.
  void draw_pins(const std::vector<Taxi>& catalog, const cv::Mat& source, int width, int height);
  // Moves the pins with a pan; pins that come near the canvas are drawn, far ones deleted.
  void pan_pins(double dx, double dy, int width, int height);
  void draw_pin(std::size_t point);

  map::MapCamera camera_;
  std::optional<tk::Canvas> map_canvas_;
  std::optional<AtlasPicture> map_picture_;
  std::optional<MapView> map_view_;
  std::vector<MapPoint> map_points_;
  // Per entry of map_points_: its index in the visible catalog and whether its pin is drawn.
  struct PinState {
    std::size_t index = 0;
    bool drawn = false;
  };
  std::vector<PinState> map_pins_;
  std::optional<Taxi> map_selected_;
  std::vector<Taxi> nearby_;
  std::optional<map::Point2> map_drag_;
  bool map_moved_ = false;
  std::optional<tk::Widget> map_title_;
  std::optional<tk::Widget> map_subtitle_;
  std::optional<tk::Widget> map_choose_;
  std::optional<tk::Widget> map_next_;
  std::optional<tk::Widget> map_actions_;
};

}  // namespace wendral::shop
