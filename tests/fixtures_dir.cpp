/*
 * Keeps the compiled-in folder path as one string.
 */
#include "tests/fixtures_dir.hpp"

namespace tw::test {

// Static, so TIDEWELL_FIXTURES' pointer outlives the call.
const std::string& fixtures_dir() {
  static const std::string dir = TIDEWELL_FIXTURES_DIR;
  return dir;
}

}  // namespace tw::test
