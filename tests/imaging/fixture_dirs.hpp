#pragma once

#include <string>

#include "tests/fixtures_dir.hpp"

namespace tw::test {

// The decoder and resize tests' fixture folders, each with its trailing slash.
inline const std::string kDecodeDir = std::string(TIDEWELL_FIXTURES) + "/decode/";
inline const std::string kResizeDir = std::string(TIDEWELL_FIXTURES) + "/resize/";

}  // namespace tw::test
