#pragma once

#include <string>

namespace tw::test {

// The committed fixtures folder, tests/fixtures of this source tree.
const std::string& fixtures_dir();

}  // namespace tw::test

// Only the one file that defines fixtures_dir() is compiled with the folder's absolute path, so
// every test source compiles to the same object in any clone and a compiler cache shares them.
#define TIDEWELL_FIXTURES (::tw::test::fixtures_dir().c_str())
