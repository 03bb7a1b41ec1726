#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "tests/temp_dir.hpp"

namespace tw {

// Leaves the process with no session bus to find, so no Secret Service can answer: the
// keyring's master key falls back to the file. Tests that need a real keyring run under
// with_keyring.sh instead.
class NoKeyring {
 public:
  void enter() {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir_.path() / "no-bus").string()).c_str(),
             1);
    ::unsetenv("DISPLAY");
    ::setenv("XDG_RUNTIME_DIR", dir_.path().c_str(), 1);
  }

 private:
  TempDir dir_;
};

}  // namespace tw
