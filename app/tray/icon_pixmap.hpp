#pragma once

#include <cstdint>
#include <vector>

namespace tw {

// An icon as a StatusNotifierItem carries it: ARGB32, each pixel four bytes in network byte
// order (alpha, red, green, blue), rows top to bottom.
struct ArgbPixmap {
  std::int32_t width = 0, height = 0;
  std::vector<std::uint8_t> argb;
};

// From straight (not premultiplied) RGBA bytes of width x height pixels; `stride` bytes a row.
ArgbPixmap argb_pixmap(const std::uint8_t* rgba, int width, int height, int stride);

}  // namespace tw
