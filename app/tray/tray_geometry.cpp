/*
 * Works out where the tray menu opens and how its size and top edge change, as arithmetic on its
 * arguments alone. Logical sizes are multiplied by the scale before they meet physical
 * coordinates.
 */
#include "app/tray/tray_geometry.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "base/error.hpp"

namespace tw {

namespace {

constexpr double kMinMenuSide = 1;
constexpr double kMaxMenuSide = 4096;

double whole_unsigned(double value) {
  if (std::isnan(value)) return 0;
  return std::trunc(std::clamp(value, 0.0, 4294967295.0));
}

}  // namespace

std::int32_t to_pixel(double value) {
  // Tested first because clamp lets a NaN through, and converting one to an integer is undefined.
  if (std::isnan(value)) return 0;
  constexpr double low = std::numeric_limits<std::int32_t>::min();
  constexpr double high = std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(std::trunc(std::clamp(value, low, high)));
}

PixelPoint place_tray_menu(double x, double y, const std::optional<MonitorArea>& monitor,
                           const std::optional<PixelSize>& outer, PixelSize logical) {
  if (!monitor) return {to_pixel(x), to_pixel(y)};
  const double s = monitor->scale;
  const PixelSize size =
      outer ? *outer
            : PixelSize{whole_unsigned(logical.width * s), whole_unsigned(logical.height * s)};
  const double right = monitor->left + monitor->width;
  const double bottom = monitor->top + monitor->height;
  double target_x = x, target_y = y;
  // On a monitor 1920 wide from 0, a 210 wide menu at x = 1900 would end at 2110, so it moves to
  // 1706.
  if (x + size.width > right) target_x = right - size.width - 4;
  if (y + size.height > bottom - 48 * s) target_y = y - size.height - 8;
  return {to_pixel(target_x), to_pixel(target_y)};
}

PixelSize checked_menu_size(double width, double height) {
  if (!std::isfinite(width) || !std::isfinite(height))
    throw Error("the tray menu size must be finite");
  return {std::clamp(width, kMinMenuSide, kMaxMenuSide),
          std::clamp(height, kMinMenuSide, kMaxMenuSide)};
}

std::optional<std::int32_t> keep_bottom_edge(double old_outer_height, double new_logical_height,
                                             double scale, double top) {
  const double d = old_outer_height - new_logical_height * scale;
  // Written as a negation so that a NaN difference also gives nothing. Growing from 140 to 180 at
  // scale 1 gives d = -40, and a top of 900 becomes 860.
  if (!(std::abs(d) > 0.5)) return std::nullopt;
  return to_pixel(top + d);
}

}  // namespace tw
