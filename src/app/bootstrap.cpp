#include "app/bootstrap.h"

#if !defined(_WIN32)
#include <MQTTAsync.h>
#endif
#include <curl/curl.h>
#include <mosquitto.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <memory>
#include <nanoflann.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string_view>
#include <utility>

#include "map/raster_ops.h"
#include "map/road_router.h"
#include "platform/credential_store.h"
#include "platform/system_facts.h"
#include "platform/tray_icon.h"
#include "platform/web_view.h"
#include "store/connection.h"
#include "tk/interp.h"

namespace wendral::app {
namespace {

// Runs `body`, turning any failure of the library into ComponentUnavailable.
template <class Body>
void loading(Body&& body) {
  try {
    body();
  } catch (const ComponentUnavailable&) {
    throw;
  } catch (const std::exception& error) {
    throw ComponentUnavailable(error.what());
  }
}

void load_tk() {
  loading([] { tk::Interp interp; });
}

// Encodes and decodes a small picture in every format the program reads.
void load_image_codecs() {
  loading([] {
    const cv::Mat pixel(2, 2, CV_8UC3, cv::Scalar(20, 40, 60));
    for (const char* extension : {".png", ".jpg", ".bmp", ".webp"}) {
      std::vector<unsigned char> bytes;
      if (!cv::imencode(extension, pixel, bytes) || cv::imdecode(bytes, cv::IMREAD_COLOR).empty()) {
        throw ComponentUnavailable(std::string("no codec for ") + extension);
      }
    }
  });
}

void load_http_client() {
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    throw ComponentUnavailable("curl_global_init failed");
  }
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), curl_easy_cleanup);
  if (handle == nullptr) throw ComponentUnavailable("curl_easy_init failed");
  if (info == nullptr || (info->features & CURL_VERSION_SSL) == 0) {
    throw ComponentUnavailable("libcurl was built without TLS");
  }
}

void load_credential_store() {
  loading([] {
    platform::NativeCredentialStore store;
    if (store.backend_name().empty()) throw ComponentUnavailable("no credential back end");
  });
}

// Creates a client of libmosquitto and lets it go; gives why it could not, or nothing.
std::string mosquitto_refusal() {
  if (const int rc = mosquitto_lib_init(); rc != MOSQ_ERR_SUCCESS) {
    return std::string("mosquitto_lib_init failed: ") + mosquitto_strerror(rc);
  }
  errno = 0;
  mosquitto* client = mosquitto_new("wendral-runtime-check", true, nullptr);
  const int failure = errno;
  std::string why;
  if (client == nullptr) {
    why = "mosquitto_new failed";
    if (failure != 0) why += std::string(": ") + std::strerror(failure);
  } else {
    mosquitto_destroy(client);
  }
  mosquitto_lib_cleanup();
  return why;
}

#if defined(_WIN32)
// Messaging and the ride transport both run on libmosquitto here.
void load_mqtt_client() {
  if (const std::string why = mosquitto_refusal(); !why.empty()) throw ComponentUnavailable(why);
}
#else
// Creates a client of Paho and lets it go; gives why it could not, or nothing.
std::string paho_refusal() {
  MQTTAsync client = nullptr;
  const int rc = MQTTAsync_create(&client, "ssl://127.0.0.1:8885", "wendral-runtime-check",
                                  MQTTCLIENT_PERSISTENCE_NONE, nullptr);
  if (rc != MQTTASYNC_SUCCESS) return "MQTTAsync_create failed with " + std::to_string(rc);
  MQTTAsync_destroy(&client);
  return {};
}

// Messaging runs on Paho, the ride transport on libmosquitto: the line needs both, and says
// which one refused.
void load_mqtt_client() {
  std::string why;
  for (const auto& [library, refusal] : {std::pair{"Eclipse Paho", paho_refusal()},
                                         std::pair{"libmosquitto", mosquitto_refusal()}}) {
    if (refusal.empty()) continue;
    if (!why.empty()) why += "; ";
    why += std::string(library) + ": " + refusal;
  }
  if (!why.empty()) throw ComponentUnavailable(why);
}
#endif

void load_sqlite() {
  loading([] {
    store::Connection db(":memory:");
    if (!db.query_row("SELECT 1")) throw ComponentUnavailable("SELECT failed");
  });
}

void load_numeric_arrays() {
  loading([] {
    cv::Mat values = (cv::Mat_<float>(2, 2) << 1, 2, 3, 4);
    cv::Mat sums;
    cv::reduce(values, sums, 0, cv::REDUCE_SUM, CV_32F);
    if (sums.at<float>(0, 1) != 6.0F) throw ComponentUnavailable("array arithmetic is wrong");
  });
}

// A k-d tree over a handful of points, as nanoflann's adaptor expects.
struct PointCloud {
  std::vector<std::array<double, 2>> points;
  std::size_t kdtree_get_point_count() const { return points.size(); }
  double kdtree_get_pt(std::size_t index, std::size_t dim) const { return points[index][dim]; }
  template <class Box>
  bool kdtree_get_bbox(Box&) const {
    return false;
  }
};

void load_raster_routines() {
  loading([] {
    cv::Mat raster = cv::Mat::zeros(8, 8, CV_8U);
    raster(cv::Rect(1, 1, 3, 3)).setTo(255);
    cv::Mat labels;
    cv::connectedComponents(raster, labels, 8);
    cv::Mat closed;
    cv::morphologyEx(raster, closed, cv::MORPH_CLOSE,
                     cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 1)), cv::Point(-1, -1),
                     1, cv::BORDER_CONSTANT, cv::Scalar(0));
    cv::Mat distances;
    cv::distanceTransform(raster, distances, cv::DIST_L2, cv::DIST_MASK_PRECISE);

    PointCloud cloud{{{0.0, 0.0}, {3.0, 4.0}}};
    using Tree =
        nanoflann::KDTreeSingleIndexAdaptor<nanoflann::L2_Simple_Adaptor<double, PointCloud>,
                                            PointCloud, 2>;
    Tree tree(2, cloud, nanoflann::KDTreeSingleIndexAdaptorParams(10));
    tree.buildIndex();
    unsigned nearest = 0;
    double distance = 0;
    const double query[2] = {2.9, 4.1};
    tree.knnSearch(query, 1, &nearest, &distance);
    if (nearest != 1) throw ComponentUnavailable("nearest-neighbour search is wrong");
  });
}

void load_thinning() {
  loading([] {
    cv::Mat1b raster = cv::Mat1b::zeros(9, 9);
    raster(cv::Rect(1, 3, 7, 3)).setTo(1);
    const cv::Mat1b skeleton = map::zhang_suen_thinning(raster);
    if (cv::countNonZero(skeleton) == 0) throw ComponentUnavailable("thinning left nothing");
  });
}

// Builds the road router's network over a small road raster: its thinning, labelling and
// nearest-node index all run once.
void load_road_router() {
  loading([] {
    cv::Mat1b mask = cv::Mat1b::zeros(16, 16);
    mask(cv::Rect(2, 7, 12, 2)).setTo(1);
    map::MapCalibration calibration;
    calibration.left = 0;
    calibration.right = 1600;
    calibration.top = 1600;
    calibration.bottom = 0;
    [[maybe_unused]] const map::RoadNetwork network(mask, calibration);
  });
}

// The widget: the engine's helper program beside this one starts, its libraries loaded, and
// names its engine; no display needed.
std::string load_web_view() {
  std::string version;
  loading([&version] { version = platform::web_helper_version(); });
  return version;
}

// Its native core: the engine itself runs, opening a small document on the display.
std::string load_web_view_core() {
  std::string version;
  loading([&version] { version = platform::check_web_engine(); });
  return version;
}

void load_tray() {
  loading([] { platform::load_tray_facility(); });
}

// An icon can be made (it is not run, which would show it in the desktop's tray).
void load_tray_backend() {
  loading([] { platform::load_tray_facility()->create_icon("gvl-wendral", {}, "check", {}, {}); });
}

// A component whose check reports nothing beside "OK".
std::function<std::string()> silent(void (*load)()) {
  return [load] {
    load();
    return std::string();
  };
}

}  // namespace

std::vector<RuntimeComponent> runtime_components() {
  return {
      {"Tcl/Tk", silent(load_tk)},
      {"OpenCV image codecs", silent(load_image_codecs)},
      {"libcurl", silent(load_http_client)},
      {"credential store", silent(load_credential_store)},
#if defined(_WIN32)
      {"libmosquitto MQTT", silent(load_mqtt_client)},
#else
      {"Eclipse Paho MQTT and libmosquitto", silent(load_mqtt_client)},
#endif
      {"SQLite", silent(load_sqlite)},
      {"OpenCV core arrays", silent(load_numeric_arrays)},
      {"raster routines", silent(load_raster_routines)},
      {"thinning", silent(load_thinning)},
      {"road_router", silent(load_road_router)},
      {"web view", load_web_view},
      {"web view core", load_web_view_core},
      {"tray icon", silent(load_tray)},
      {"tray back end", silent(load_tray_backend)},
  };
}

int check_runtime(std::ostream& out, const std::filesystem::path& executable,
                  const std::vector<RuntimeComponent>& components) {
  out << "Executable: " << executable.string() << std::endl;
  bool failed = false;
  for (const RuntimeComponent& component : components) {
    try {
      const std::string detail = component.load();
      out << "OK " << component.name << (detail.empty() ? "" : ": " + detail) << std::endl;
    } catch (const ComponentUnavailable& error) {
      failed = true;
      out << "FAIL " << component.name << ": " << error.what() << std::endl;
    }
  }
  return failed ? 1 : 0;
}

int check_runtime() { return check_runtime(std::cout, executable_path(), runtime_components()); }

std::filesystem::path executable_path() { return platform::NativeSystemFacts().executable_path(); }

bool wants_runtime_check(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--check-runtime") return true;
  }
  return false;
}

}  // namespace wendral::app
