#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "core/engine/history/history.hpp"

namespace tw {

// Files per task name.
using TaskFileCounts = std::map<std::string, std::uint32_t>;

// What the engine tells an onlooker of the files it holds, as they change. Every member may be
// empty.
struct WorkReport {
  // The files of each task that were reported and not yet taken by a worker (settling or
  // queued). On the engine's thread, after a tick that found them changed, and with none when
  // the run stops.
  std::function<void(const TaskFileCounts& waiting)> waiting;
  // A file of the task goes into work (true) and comes out of it (false), on the thread that
  // processes it.
  std::function<void(const std::string& task, bool in_work)> working;
  // Each history row once written, on the writing thread.
  std::function<void(const HistoryRow& row)> row;
  // What the task watchers watch may have changed: they were built, a watch folder that was not
  // there appeared and is watched, or a watch ended. On any thread.
  std::function<void()> watches = {};
};

}  // namespace tw
