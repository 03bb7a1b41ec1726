#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/commands/command_table.hpp"
#include "app/commands/task_activity.hpp"
#include "core/engine/history/history.hpp"

namespace tw {

// The tasks that a run-now pass is working on at this moment, process-wide. A second run of the
// same task is refused while the first goes on: it would find nothing the first has not taken.
class RunningTasks {
 public:
  class Claim {
   public:
    Claim(Claim&& other) noexcept;
    Claim& operator=(Claim&&) = delete;
    ~Claim();

   private:
    friend class RunningTasks;
    Claim(RunningTasks* owner, std::string name);
    RunningTasks* owner_;
    std::string name_;
  };

  // Nothing when the task is already being run.
  std::optional<Claim> try_claim(const std::string& name);

  // The one set every run-now pass shares.
  static RunningTasks& instance();

 private:
  std::mutex mutex_;
  std::set<std::string> names_;
};

// The failed files a pass names in its answer, first ones first; the count says how many more.
inline constexpr std::size_t kFailuresNamed = 20;

// What one pass did: the files that went through a plan, how many of them failed both attempts
// and were quarantined, and the history rows of the first of those.
struct RunOutcome {
  std::uint64_t processed = 0, failed = 0;
  std::vector<HistoryRow> failures = {};

  friend bool operator==(const RunOutcome&, const RunOutcome&) = default;
};

// Processes, once, every file already in the watch folder of the task `name`, each on the
// engine's own road. Throws Error when the run cannot start. Files the engine (or another pass)
// is processing at the same moment are left to it. `activity`, when given, hears of the files
// waiting and in work and of each row.
RunOutcome run_task_now_blocking(const std::filesystem::path& data_dir, const std::string& name,
                                 const std::shared_ptr<TaskActivity>& activity = nullptr);

// run_task_now.
void register_run_commands(CommandTable& table);

}  // namespace tw
