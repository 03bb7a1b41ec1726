#pragma once

#include <cstdint>
#include <optional>

namespace tw {

// A whole monitor (not its work area) in physical pixels of the virtual screen, with the
// factor between its logical and physical pixels.
struct MonitorArea {
  double left = 0, top = 0, width = 0, height = 0;
  double scale = 1;
};

struct PixelPoint {
  std::int32_t x = 0, y = 0;
  bool operator==(const PixelPoint&) const = default;
};

struct PixelSize {
  double width = 0, height = 0;
};

// Fractions cut, clamped to the 32-bit range; not a number gives 0.
std::int32_t to_pixel(double value);

// Where the tray menu opens for a cursor at (x, y), all in physical pixels. Without a monitor
// it opens at the cursor. `outer` is the window's current outer size; without it the menu
// counts as the logical size times the monitor's scale. Near the right edge the menu keeps
// 4 pixels inside the monitor; where it would come closer than 48 logical pixels to the bottom
// edge it opens above the cursor, 8 pixels clear of it.
PixelPoint place_tray_menu(double x, double y, const std::optional<MonitorArea>& monitor,
                           const std::optional<PixelSize>& outer, PixelSize logical);

// The size the page asks its window to take, in logical pixels: refused (tw::Error) unless
// both values are finite, then held to 1..4096.
PixelSize checked_menu_size(double width, double height);

// Where the window's top edge goes after a resize so that its bottom edge stays put: nothing
// when the height changed by at most half a physical pixel.
std::optional<std::int32_t> keep_bottom_edge(double old_outer_height, double new_logical_height,
                                             double scale, double top);

}  // namespace tw
