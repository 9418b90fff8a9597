// The marker cache of one window: finished markers as Tk photo images owned by the cache, so an
// image lives exactly as long as its entry.
#pragma once

#include <opencv2/core.hpp>

#include "map/map_markers.h"
#include "tk/interp.h"
#include "tk/photo.h"

namespace wendral::map {

using MarkerCache = BasicMarkerCache<tk::Photo>;

// An 8-bit RGBA image as a photo image of the interpreter's root window.
tk::Photo rgba_photo(tk::Interp& root, const cv::Mat& rgba);

// An empty cache whose photos belong to `root`; Tk thread only.
MarkerCache make_marker_cache(tk::Interp& root);

}  // namespace wendral::map
