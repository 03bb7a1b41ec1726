#pragma once

#include <chrono>
#include <memory>
#include <string_view>

#include "core/script/host_table.hpp"

namespace tw {

// Host services whose run clock advances by `step` at every reading, and whose log goes
// nowhere.
inline HostServices fast_clock(std::chrono::nanoseconds step) {
  HostServices services;
  auto now = std::make_shared<std::chrono::nanoseconds>();
  services.run_clock = [now, step] { return *now += step; };
  services.log = [](std::string_view, std::string_view) {};
  return services;
}

// A clock that stands still: only the instruction and memory limits can end a run, whatever
// the pace of the machine.
inline HostServices still_clock() {
  return fast_clock(std::chrono::nanoseconds(0));
}

}  // namespace tw
