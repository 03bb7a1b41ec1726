/*
 * Returns the version text fixed at build time through TIDEWELL_VERSION.
 */
#include "core/log/version.hpp"

namespace tw {

std::string_view app_version() noexcept {
  return TIDEWELL_VERSION;
}

}  // namespace tw
