/*
 * Repacks straight RGBA rows into contiguous ARGB bytes, stepping over whatever padding `stride`
 * leaves at a row's end; an empty size gives an empty pixmap.
 */
#include "app/tray/icon_pixmap.hpp"

#include <cstddef>

namespace tw {

ArgbPixmap argb_pixmap(const std::uint8_t* rgba, int width, int height, int stride) {
  ArgbPixmap out{width, height, {}};
  if (width <= 0 || height <= 0) return {};
  out.argb.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
  std::uint8_t* to = out.argb.data();
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* from = rgba + static_cast<std::ptrdiff_t>(y) * stride;
    for (int x = 0; x < width; ++x, from += 4, to += 4) {
      // Bytes 10 20 30 FF become FF 10 20 30.
      to[0] = from[3];
      to[1] = from[0];
      to[2] = from[1];
      to[3] = from[2];
    }
  }
  return out;
}

}  // namespace tw
