// The image header probe that screens every downloaded or listed picture before a decoder sees
// it. The first byte picks the caller's limits; the rest is the file.
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/image_probe.h"
#include "fuzz/fuzz_input.h"

namespace {

using namespace wendral;
using fuzz::require;

constexpr core::ImageLimits LIMITS[] = {
    {4096, 4096, 89'478'485},
    {64, 64, 4096},
    {0xFFFFFFFFu, 0xFFFFFFFFu, ~std::uint64_t{0}},
    {1, 1, 1},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const core::ImageLimits& limits = LIMITS[data[0] & 3];
  const core::ImageProbe probe = core::probe_image(std::span(data + 1, size - 1), limits);
  require(probe.orientation >= 1 && probe.orientation <= 8, "orientation 1 to 8");
  if (probe) {
    const core::ImageHeader& header = probe.header;
    require(header.width > 0 && header.height > 0, "accepted size is not empty");
    require(header.width <= limits.max_width && header.height <= limits.max_height &&
                std::uint64_t{header.width} * header.height <= limits.max_pixels,
            "accepted size within the limits");
  }
  return 0;
}
