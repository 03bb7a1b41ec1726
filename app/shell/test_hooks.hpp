#pragma once

// Built only with TIDEWELL_TEST_HOOKS, never in a release: a control socket through which the
// end-to-end tests drive the real program.

#include <filesystem>

#include "app/shell/shell.hpp"
#include "base/unique_fd.hpp"

namespace tw {

// Listens on `socket_path` (mode 0600) for one JSON request per connection and answers one
// JSON line:
//   {"op":"eval","window":L,"js":BODY}  runs BODY as an async function in window L's page
//                                       -> {"ok":true,"value":V} or {"ok":false,"error":T}
//   {"op":"windows"}                    -> every window: label, x, y, width, height (inner,
//                                          logical), visible, maximized, focused
//   {"op":"answer_dialog","value":V}    the next file dialog answers V without showing
//   {"op":"close","window":L}           a close request, as the window manager sends it
//   {"op":"release_pages"}              serves the pages held since the start
//                                       (TIDEWELL_TEST_HOLD_PAGES) -> how many were held
class TestHooks {
 public:
  TestHooks(Shell& shell, std::filesystem::path socket_path);
  ~TestHooks();
  TestHooks(const TestHooks&) = delete;
  TestHooks& operator=(const TestHooks&) = delete;

 private:
  Shell& shell_;
  std::filesystem::path path_;
  UniqueFd listener_;
  unsigned source_ = 0;
};

}  // namespace tw
