#pragma once

#include <cstdint>

namespace tw {

// One colour of a palette or a compressed block, 8 bits a channel; opaque unless said otherwise.
struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
};

// 5- and 6-bit channels widened to 8 bits by repeating their top bits, so that all ones gives
// 255 and zero stays 0.
inline std::uint8_t widen5(unsigned v) {
  return static_cast<std::uint8_t>(v << 3 | v >> 2);
}
inline std::uint8_t widen6(unsigned v) {
  return static_cast<std::uint8_t>(v << 2 | v >> 4);
}

}  // namespace tw
