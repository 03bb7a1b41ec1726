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

ScaledSize turned(ScaledSize size, std::uint16_t orientation) {
  if (swaps_dimensions(orientation)) std::swap(size.width, size.height);
  return size;
}

// Resizes a picture as stored to `target` (its stored orientation), then turns the small result
// upright: turning the full picture first would hold it twice.
DecodedImage resize_upright(const DecodedImage& stored, ScaledSize target,
                            std::uint16_t orientation, unsigned threads) {
  return apply_orientation(resize_lanczos3(stored, target.width, target.height, threads),
                           orientation);
}

std::optional<DecodedImage> scale_decoded(const DecodedImage& stored, std::uint16_t orientation,
                                          const ScaleLimits& limits, unsigned threads) {
  const ScaledSize upright = turned({stored.width, stored.height}, orientation);
  const std::optional<ScaledSize> target = scale_size(upright.width, upright.height, limits);
  if (!target) return std::nullopt;
  return resize_upright(stored, turned(*target, orientation), orientation, threads);
}

}  // namespace

std::optional<DecodedImage> scale_picture(const DecodedImage& upright, const ScaleLimits& limits,
                                          unsigned threads) {
  return scale_decoded(upright, 1, limits, threads);
}

std::optional<DecodedImage> load_scaled_image(const std::filesystem::path& path,
                                              std::uint16_t orientation, Dimensions stored,
                                              const ScaleLimits& limits, unsigned threads) {
  const ScaledSize upright = turned({stored.width, stored.height}, orientation);
  const std::optional<ScaledSize> planned = scale_size(upright.width, upright.height, limits);
  if (planned) {
    const ScaledSize target = turned(*planned, orientation);
    ReducedImage decoded = load_reduced_image(path, 1, target);
    const DecodedImage& image = decoded.image;
    if (image.width == divided_up(stored.width, decoded.reduction) &&
        image.height == divided_up(stored.height, decoded.reduction)) {
      if (image.width == target.width && image.height == target.height)
        return apply_orientation(std::move(decoded.image), orientation);
      return resize_upright(image, target, orientation, threads);
    }
    // The header and the pixels disagree, and the pixels decide: those of the whole picture,
    // since a reduced decode of a picture of unknown size gives no exact size to scale from.
    if (decoded.reduction == 1) return scale_decoded(decoded.image, orientation, limits, threads);
  }
  return scale_decoded(load_oriented_image(path, 1), orientation, limits, threads);
}

}  // namespace tw
