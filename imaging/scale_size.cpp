/*
 * Reduces the optional limits to one shrink factor, the smallest that an exceeded limit asks for,
 * then turns it into whole sides in two rounding passes. An empty picture, or one already within
 * its limits, yields nothing.
 */
#include "imaging/scale_size.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tw {

namespace {

// Rounds half away from zero, saturating to the unsigned 32-bit range, never below 1.
template <typename Real>
std::uint32_t to_side(Real value) {
  const Real rounded = std::round(value);
  if (!(rounded >= Real{1})) return 1;  // also catches NaN
  // As a float this maximum becomes 2^32, so equality must saturate too: converting 2^32 to 32
  // bits would be undefined.
  if (rounded >= static_cast<Real>(std::numeric_limits<std::uint32_t>::max()))
    return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(rounded);
}

}  // namespace

std::optional<ScaledSize> scale_size(std::uint32_t width, std::uint32_t height,
                                     const ScaleLimits& limits) {
  if (width == 0 || height == 0) return std::nullopt;
  const auto w = static_cast<float>(width);
  const auto h = static_cast<float>(height);

  float factor = 1.0f;
  if (limits.max_edge) {
    const std::uint32_t longer = std::max(width, height);
    if (longer > *limits.max_edge)
      factor = static_cast<float>(*limits.max_edge) / static_cast<float>(longer);
  }
  if (limits.max_width && width > *limits.max_width)
    factor = std::min(factor, static_cast<float>(*limits.max_width) / w);
  if (limits.max_height && height > *limits.max_height)
    factor = std::min(factor, static_cast<float>(*limits.max_height) / h);
  if (factor >= 1.0f) return std::nullopt;

  const std::uint32_t wanted_width = to_side(w * factor);
  const std::uint32_t wanted_height = to_side(h * factor);
  // A 1x1 picture with a limit of 0 ends here: the factor is 0, but both sides are raised back to
  // 1.
  if (wanted_width == width && wanted_height == height) return std::nullopt;

  // For 1000x14 with max_edge 100, factor 0.1 gives 100x1 (1.4 rounds down); the ratios are 0.1
  // and 1/14, and the smaller makes the result 71x1.
  const double ratio = std::min(static_cast<double>(wanted_width) / static_cast<double>(width),
                                static_cast<double>(wanted_height) / static_cast<double>(height));
  return ScaledSize{to_side(static_cast<double>(width) * ratio),
                    to_side(static_cast<double>(height) * ratio)};
}

}  // namespace tw
