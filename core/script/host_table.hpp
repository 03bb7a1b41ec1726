#pragma once

#include <ctime>
#include <functional>
#include <string_view>

struct lua_State;

namespace tw {

using WallClock = std::function<timespec()>;
using LogSink = std::function<void(std::string_view level, std::string_view message)>;

// clock_gettime(CLOCK_REALTIME).
timespec read_wall_clock();

// What the host functions reach outside the state; tests replace the clock and the log.
struct HostServices {
  WallClock clock = read_wall_clock;
  LogSink log;  // empty: the application log
};

// Sets the global table `kestrane` with `probe`, `log` and `now`. `services` must outlive the
// state. Raises Lua errors.
void install_host_table(lua_State* L, const HostServices* services);

}  // namespace tw
