#include "imaging/load_scaled.hpp"

#include <utility>

#include "imaging/decode.hpp"
#include "imaging/orientation.hpp"
#include "imaging/resize.hpp"

namespace tw {

namespace {

std::uint32_t divided_up(std::uint32_t side, std::uint32_t by) {
  return static_cast<std::uint32_t>((std::uint64_t{side} + by - 1) / by);
}

std::optional<DecodedImage> scale_decoded(const DecodedImage& image, const ScaleLimits& limits,
                                          unsigned threads) {
  const std::optional<ScaledSize> target = scale_size(image.width, image.height, limits);
  if (!target) return std::nullopt;
  return resize_lanczos3(image, target->width, target->height, threads);
}

}  // namespace

std::optional<DecodedImage> load_scaled_image(const std::filesystem::path& path,
                                              std::uint16_t orientation, Dimensions stored,
                                              const ScaleLimits& limits, unsigned threads) {
  if (swaps_dimensions(orientation)) std::swap(stored.width, stored.height);
  const std::optional<ScaledSize> planned = scale_size(stored.width, stored.height, limits);
  if (planned) {
    ReducedImage decoded = load_reduced_image(path, orientation, *planned);
    const DecodedImage& image = decoded.image;
    if (image.width == divided_up(stored.width, decoded.reduction) &&
        image.height == divided_up(stored.height, decoded.reduction)) {
      if (image.width == planned->width && image.height == planned->height) return decoded.image;
      return resize_lanczos3(image, planned->width, planned->height, threads);
    }
    // The header and the pixels disagree, and the pixels decide: those of the whole picture,
    // since a reduced decode of a picture of unknown size gives no exact size to scale from.
    if (decoded.reduction == 1) return scale_decoded(decoded.image, limits, threads);
  }
  return scale_decoded(load_oriented_image(path, orientation), limits, threads);
}

}  // namespace tw
