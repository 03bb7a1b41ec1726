#pragma once

#include <chrono>
#include <cstddef>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>

#include "core/script/script_output.hpp"
#include "core/script/thread_cpu_clock.hpp"

struct lua_State;

namespace tw {

class OutputBudget;

using WallClock = std::function<timespec()>;
using LogSink = std::function<void(std::string_view level, std::string_view message)>;
// The CPU time the calling thread has used so far.
using RunClock = std::function<std::chrono::nanoseconds()>;

// CPU time of its thread that a state may use, from its creation. Host functions and library
// calls do real work per instruction, so the instruction limit alone does not bound the time.
// Time the thread waits for a processor is not the script's and does not count.
inline constexpr std::chrono::seconds kScriptTimeLimit{10};

// The longest text of one `kestrane.log` call that reaches the log; a longer text is cut at a
// UTF-8 boundary at or before this size, and a marker with its full size is appended.
inline constexpr std::size_t kScriptLogTextLimit = 64 * 1024;

// `text` (valid UTF-8) as `kestrane.log` writes it: whole, or cut with the marker.
std::string cut_log_text(std::string text);

// clock_gettime(CLOCK_REALTIME).
timespec read_wall_clock();

// What a state reaches outside itself; tests replace the clocks, the log and the time limit.
struct HostServices {
  WallClock clock = read_wall_clock;
  LogSink log;  // empty: the application log
  // Times a script's run against its time limit. Read only on the thread that runs the state.
  RunClock run_clock = thread_cpu_time;
  // The run's time limit, on `run_clock` and on the thread's own CPU clock alike: the run ends
  // at whichever reaches it first. Tests shorten it to watch a runaway script stopped.
  std::chrono::nanoseconds time_limit = kScriptTimeLimit;
};

// Sets the global table `kestrane` with `probe`, `log` and `now`. `services` and `budget` (the
// run's, for its log messages) must outlive the state. Raises Lua errors.
void install_host_table(lua_State* L, const HostServices* services, OutputBudget* budget);

}  // namespace tw
