#pragma once

#include <string>
#include <utility>

#include "base/error.hpp"

namespace tw {

// The whole chain of the Error that `run` throws, or "(no error)" when it throws none, so a
// table can hold expected messages as plain text.
template <class F>
std::string error_text(F&& run) {
  try {
    std::forward<F>(run)();
  } catch (const Error& e) {
    return e.full();
  }
  return "(no error)";
}

}  // namespace tw
