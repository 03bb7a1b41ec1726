#pragma once

#include "app/config/app_context.hpp"

namespace tw {

// The application's mark, a wave in a disc, on a transparent background (32 x 32 RGBA).
WindowIcon default_window_icon();

}  // namespace tw
