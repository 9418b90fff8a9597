// Offer-only, asynchronous road estimates and one local pickup/drop-off map.
//
// The driver's offer card shows where the pickup and the drop-off lie, where the driver is and how
// far the pickup is. The straight-line distance is known at once; the road legs (driver to pickup,
// pickup to drop-off) come from one "rovik-offer-roads" worker per offer that searches the GPS
// controller's shared road network. The worker gets its inputs by value and posts exactly one
// answer, tagged with the generation it was started under; only poll() takes it, on the Tk thread,
// and an answer for an offer that is no longer shown is dropped. Nothing ever waits for a search.
//
// The owner (the ride app) calls, on the Tk thread:
//   select(ride, position)   when the offer card is built and on every refresh;
//   mount(parent, height)    to put the map canvas into the card;
//   draw()                   after each card update (cheap while nothing changed);
//   poll(ride)               on every frame with the engine's current ride;
//   detach()                 when its screen is hidden; close() when it closes.
#pragma once

#include <cstdint>
#include <memory>
#include <opencv2/core.hpp>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/json_text.h"
#include "core/mailbox.h"
#include "map/premium_taxi_maps.h"
#include "map/road_router.h"
#include "map/route_point.h"
#include "tk/photo.h"
#include "tk/widgets.h"

namespace wendral::host {
class Host;
}  // namespace wendral::host

namespace wendral::rides {

// Road legs are simplified to keep the drawing light: 10 m at the default scale.
inline constexpr double OFFER_LEG_TOLERANCE_WORLD = 1000;

// The offer shown: ride ID, offer ID (new for every offer), pickup and drop-off.
struct OfferKey {
  std::string ride_id;
  std::string offer_id;
  map::RoutePoint pickup{};
  map::RoutePoint target{};
  bool operator==(const OfferKey&) const = default;
};

// The road worker's answer for one offer.
struct OfferRoads {
  std::optional<double> approach_m;       // driver to pickup along the roads, gaps included
  std::vector<map::RoutePoint> approach;  // simplified; empty without a driver position
  std::vector<map::RoutePoint> trip;      // simplified pickup to drop-off
};

// What the worker posts: its generation and the roads, or none when the search failed.
struct OfferRoadsEvent {
  std::uint64_t generation = 0;
  std::optional<OfferRoads> roads;
};
using OfferRoadsQueue = core::UnboundedQueue<OfferRoadsEvent>;

// The worker's search: the trip first (its failure skips the approach), then the approach when
// a driver position is known. Throws what the network's route throws.
OfferRoads search_offer_roads(const map::RoadNetwork& network,
                              const std::optional<map::RoutePoint>& driver,
                              const map::RoutePoint& pickup, const map::RoutePoint& target);

// How the points of an offer (in map pixels) sit on a width x height canvas: canvas = map pixel
// * scale + offset. The points' box is centred and fitted inside the canvas less 19 pixels left
// and right and 14 pixels top and bottom; an extent under 12 map pixels counts as 12.
struct OfferView {
  double scale = 1;
  double offset_x = 0;
  double offset_y = 0;
  bool operator==(const OfferView&) const = default;
};
OfferView fit_offer_view(std::span<const map::RoutePoint> map_points, int width, int height);

class OfferPreview {
 public:
  explicit OfferPreview(host::Host& app);
  OfferPreview(const OfferPreview&) = delete;
  OfferPreview& operator=(const OfferPreview&) = delete;

  // Takes the offered ride (its "id", "offer", "pickup" and "target") and the driver's own
  // position. A new offer resets the estimates to the straight-line distance and asks the GPS for
  // its road network; the same offer again changes nothing (the first position stays). Either
  // way the road worker starts if it can.
  void select(const core::Json& ride, const std::optional<std::pair<double, double>>& driver);

  // Per frame, with the engine's current ride (null for none): forgets an offer that is no longer
  // "offered" or was replaced, applies the worker's answers and starts a worker when it can.
  // True when an answer for the shown offer was applied in this call.
  bool poll(const core::Json& ride);

  // Creates the map canvas in `parent` (its full width, `height` pixels high) and redraws it on
  // every size change.
  tk::Canvas mount(const tk::Widget& parent, int height);
  // Forgets the canvas; the widget goes with the screen that holds it.
  void detach();
  // Ends the preview for good: running answers are dropped and nothing starts again.
  void close();
  // Paints the map canvas; returns at once without a canvas or offer, or when nothing it shows
  // changed since the last drawing.
  void draw();

  const std::optional<OfferKey>& key() const { return key_; }
  std::uint64_t generation() const { return generation_; }
  std::uint64_t revision() const { return revision_; }
  bool running() const { return running_; }
  bool requested() const { return requested_; }
  bool closed() const { return closed_; }
  const std::optional<map::RoutePoint>& driver() const { return driver_; }
  const std::optional<map::RoutePoint>& pickup() const { return pickup_; }
  const std::optional<map::RoutePoint>& target() const { return target_; }
  // Metres to the pickup: straight line until the road answer arrives; none without a driver.
  const std::optional<double>& approach_m() const { return approach_m_; }
  const std::vector<map::RoutePoint>& approach() const { return approach_; }
  const std::vector<map::RoutePoint>& trip() const { return trip_; }
  const std::optional<tk::Canvas>& canvas() const { return canvas_; }
  // The worker's answers not yet taken (tests post into it as a worker would).
  const std::shared_ptr<OfferRoadsQueue>& events() const { return events_; }

 private:
  // What a drawing depends on. The composed map is held by identity: a new composition is a new
  // image, and holding it keeps its address from being reused while it is remembered here.
  struct DrawKey {
    int width = 0;
    int height = 0;
    map::SharedImage map;
    std::uint64_t revision = 0;
    std::optional<OfferKey> offer;
    bool operator==(const DrawKey&) const = default;
  };

  void start_roads();
  double world_units_per_meter() const;
  void paint(const tk::Canvas& canvas, const map::SharedImage& source, int width, int height);

  host::Host& app_;
  std::unique_ptr<map::TaxiMapImages> images_;
  std::optional<OfferKey> key_;
  std::uint64_t generation_ = 0;
  std::uint64_t revision_ = 0;
  std::shared_ptr<OfferRoadsQueue> events_ = std::make_shared<OfferRoadsQueue>();
  bool running_ = false;
  bool requested_ = false;
  bool closed_ = false;
  std::optional<map::RoutePoint> driver_;
  std::optional<map::RoutePoint> pickup_;
  std::optional<map::RoutePoint> target_;
  std::optional<double> approach_m_;
  std::vector<map::RoutePoint> approach_;
  std::vector<map::RoutePoint> trip_;
  std::optional<tk::Canvas> canvas_;
  std::optional<tk::Photo> photo_;
  std::optional<DrawKey> draw_key_;
  cv::Mat pixels_;  // the last map cut, reused while its size stays
  // The canvas binding outlives nothing: it checks this token before it reaches the preview.
  std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);
};

}  // namespace wendral::rides
