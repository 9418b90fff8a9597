// The phone's Waypoints screen, the phone page "navigation": the saved waypoints and the GPS pin
// with a search, navigation to one, sharing it, and the editor that saves the current position,
// the pin or pasted coordinates as a waypoint with a name and an icon, edits and deletes them.
//
// A tree of Tk widgets placed as one window item on the phone canvas. It is rebuilt only when its
// layout key (size, page, edited waypoint, point) changes; otherwise show() only refreshes the
// list, and refresh() writes only widget options whose value changed. Tk thread only.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "gps/gps_controller.h"
#include "host/host.h"
#include "host/phone_app.h"
#include "tk/photo.h"
#include "tk/string_var.h"
#include "tk/widgets.h"

namespace wendral::gps {

inline constexpr const char* SCREEN_BG = "#101923";
inline constexpr const char* SCREEN_PANEL = "#172330";
inline constexpr const char* SCREEN_TEXT = "#edf4fa";
inline constexpr const char* SCREEN_MUTED = "#91a4b7";
inline constexpr const char* SCREEN_ACCENT = "#46c8f3";

using Catalogue = std::vector<std::pair<std::string, DestinationPtr>>;

struct WorldPosition {
  double x = 0;
  double y = 0;
  bool operator==(const WorldPosition&) const = default;
};

class NavigationScreen final : public host::PhoneApp {
 public:
  // Pages: "browse", "edit", "coordinates", "delete".
  explicit NavigationScreen(host::Host& app);
  ~NavigationScreen() override;

  // ---- Phone-page operations (the page "navigation" of the host's app table) ----
  // Builds the screen, or only refreshes the list while the layout key is unchanged.
  bool show(const tk::Canvas& canvas, int width, int height) override;
  void hide() override;
  // Leaves an editor page for the list, or the list for the map; always handled here.
  bool back() override;
  void close() override { hide(); }
  void reset();
  void redraw();

  // ---- The list ----
  // The GPS's saved waypoints, then its pin under a label no saved waypoint uses.
  Catalogue destinations() const;
  DestinationPtr selected() const;
  void refresh();
  void choose();
  bool navigate();
  bool share();

  // ---- The editor ----
  bool begin_save(double x, double y, std::string_view name = "", std::string_view icon = "dot");
  bool paste_coordinates();
  bool save_here();
  bool save_pin();
  bool edit();
  bool save();
  bool ask_delete();
  bool delete_waypoint();
  void pick_icon(std::string_view value);

  // ---- State, for the host and tests ----
  const std::string& page() const { return page_; }
  const std::optional<WorldPosition>& point() const { return point_; }
  const std::optional<std::string>& editing_id() const { return editing_id_; }
  const std::optional<std::string>& selection() const { return selection_; }
  bool visible() const { return visible_; }
  double ui_scale() const { return ui_scale_; }
  const std::vector<std::string>& labels() const { return labels_; }
  const tk::StringVar& query() const { return query_; }
  const tk::StringVar& coordinates() const { return coordinates_; }
  const tk::StringVar& name() const { return name_; }
  const tk::StringVar& icon() const { return icon_; }
  const tk::StringVar& icon_caption() const { return icon_caption_; }
  const tk::StringVar& error() const { return error_; }
  // The widget of a build by role ("go", "share", "edit", "delete", "here", "pin",
  // "coordinates", "search", "list", "detail", "error", "coordinate_entry", "name_entry");
  // none while hidden or on another page.
  std::optional<tk::Widget> widget(std::string_view role) const;
  const std::map<std::string, tk::Widget>& icon_buttons() const { return icon_buttons_; }
  std::optional<tk::Canvas> editor_canvas() const { return scroll_; }

  // Applies only the options whose text differs from the widget's current value.
  static void configure(const tk::Widget& widget, const tk::Args& options);

 private:
  using LayoutKey =
      std::tuple<int, int, std::string, std::optional<std::string>, std::optional<WorldPosition>>;
  using ListKey = std::vector<std::tuple<std::string, std::string, double, double, std::string>>;

  GPSController& gps() const;
  tk::Obj font(int base, bool bold = false) const;
  tk::Widget button(const std::string& path, std::string_view text, std::function<void()> command,
                    bool primary = false);
  tk::Widget label(const std::string& path, std::string_view text, int size = 12,
                   const char* color = SCREEN_MUTED);
  tk::Widget entry(const std::string& path, const tk::StringVar& variable, int size);
  std::string child(std::string_view name) const;
  void build_list(const std::string& frame);
  void build_editor_body(const std::string& frame);
  void editor();
  const tk::Photo& icon_image(const std::string& key, int size);

  host::Host& app_;
  std::optional<tk::Widget> frame_;
  std::optional<tk::ItemId> window_;
  std::optional<tk::Canvas> canvas_;
  std::optional<LayoutKey> key_;
  bool visible_ = false;
  double ui_scale_ = 1.0;
  tk::StringVar query_;
  tk::StringVar coordinates_;
  tk::StringVar name_;
  tk::StringVar icon_;
  tk::StringVar icon_caption_;
  tk::StringVar error_;
  std::optional<tk::VarTrace> query_trace_;
  // The error line of the page shown, which reads error_.
  std::optional<tk::VarTrace> error_trace_;
  std::map<std::pair<std::string, int>, tk::Photo> icon_images_;
  std::map<std::string, tk::Widget> icon_buttons_;
  std::map<std::string, tk::Widget, std::less<>> widgets_;
  std::optional<tk::Canvas> scroll_;
  std::vector<std::string> labels_;
  std::optional<ListKey> catalog_key_;
  std::optional<std::string> selection_;
  std::string page_ = "browse";
  std::optional<WorldPosition> point_;
  std::optional<std::string> editing_id_;
};

}  // namespace wendral::gps
