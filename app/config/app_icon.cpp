#include "app/config/app_icon.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace tw {

WindowIcon default_window_icon() {
  constexpr std::uint32_t kSize = 32;
  WindowIcon icon{kSize, kSize, std::vector<std::uint8_t>(kSize * kSize * 4, 0)};
  constexpr double kCentre = kSize / 2.0, kRadius = 15.0;
  constexpr double kPi = 3.14159265358979323846;
  for (std::uint32_t y = 0; y < kSize; ++y) {
    for (std::uint32_t x = 0; x < kSize; ++x) {
      const double px = x + 0.5, py = y + 0.5;
      const double distance = std::hypot(px - kCentre, py - kCentre);
      // One pixel of soft edge keeps the disc round at this size.
      const double coverage = std::clamp(kRadius - distance + 0.5, 0.0, 1.0);
      if (coverage <= 0) continue;
      // The lower part of the disc below a sine wave is the water.
      const double wave = kCentre + 2.5 * std::sin((px / kSize) * 2 * kPi);
      const bool water = py > wave;
      std::uint8_t* p = &icon.rgba[(y * kSize + x) * 4];
      p[0] = water ? 0x1f : 0xd8;
      p[1] = water ? 0x7a : 0xee;
      p[2] = water ? 0x8c : 0xf2;
      p[3] = static_cast<std::uint8_t>(std::lround(coverage * 255));
    }
  }
  return icon;
}

}  // namespace tw
