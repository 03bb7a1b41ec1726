#pragma once

#include <cstdint>
#include <optional>

namespace tw {

// The limits of a scale operation; at least one is normally present.
struct ScaleLimits {
  std::optional<std::uint32_t> max_edge;
  std::optional<std::uint32_t> max_width;
  std::optional<std::uint32_t> max_height;
};

struct ScaledSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const ScaledSize&) const = default;
};

// The size a `width` x `height` picture (already upright) is resized to under `limits`, or
// nothing when it stays as it is: scaling never enlarges. The factor is computed in single
// precision and both sides rounded from it; the aspect ratio is then restored from the
// smaller of the two rounded ratios, in double precision, and rounded again. Every rounding is
// half away from zero and no side drops below 1.
std::optional<ScaledSize> scale_size(std::uint32_t width, std::uint32_t height,
                                     const ScaleLimits& limits);

}  // namespace tw
