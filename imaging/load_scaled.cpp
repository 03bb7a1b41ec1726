#include "imaging/load_scaled.hpp"

#include <algorithm>
#include <utility>

#include "imaging/decode.hpp"
#include "imaging/orientation.hpp"
#include "imaging/resize.hpp"

namespace tw {

std::optional<DecodedImage> load_scaled_image(const std::filesystem::path& path,
                                              std::uint16_t orientation, Dimensions stored,
                                              const ScaleLimits& limits, unsigned threads) {
  if (swaps_dimensions(orientation)) std::swap(stored.width, stored.height);
  const std::optional<ScaledSize> planned = scale_size(stored.width, stored.height, limits);
  DecodedImage image = planned ? load_oriented_image(path, orientation, *planned)
                               : load_oriented_image(path, orientation);
  // A reduced decode is never larger than the header's picture nor smaller than twice the
  // target. Anything else means the header and the pixels disagree; the pixels decide.
  std::optional<ScaledSize> target = planned;
  const bool as_planned =
      planned && image.width <= stored.width && image.height <= stored.height &&
      image.width >= std::min<std::uint64_t>(stored.width, 2 * std::uint64_t{planned->width}) &&
      image.height >= std::min<std::uint64_t>(stored.height, 2 * std::uint64_t{planned->height});
  if (!as_planned) target = scale_size(image.width, image.height, limits);
  if (!target) return std::nullopt;
  if (image.width == target->width && image.height == target->height) return image;
  return resize_lanczos3(image, target->width, target->height, threads);
}

}  // namespace tw
