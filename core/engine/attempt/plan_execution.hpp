#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/engine/attempt/processing_guard.hpp"
#include "core/engine/engine_log.hpp"
#include "core/script/file_info.hpp"
#include "core/script/host_table.hpp"
#include "core/store/task.hpp"

namespace tw {

// One successful attempt at a file.
struct PlanOutcome {
  std::filesystem::path src;
  // The last file a Save placed, or the final current file when something came after it.
  std::filesystem::path result;
  // Set by the last Convert that had to lower its quality to approach its size target.
  std::optional<std::string> note;
  std::uint64_t result_bytes = 0;
  // Where the original went in "_originals"; nothing when it stayed where it was.
  std::optional<std::filesystem::path> archived;
};

// An attempt's answer: nothing when the script leaves the file alone. Failures are thrown.
using PlanResult = std::optional<PlanOutcome>;

// What an attempt takes from its surroundings.
struct PlanEnvironment {
  EngineLog log;                          // empty: the application log
  std::shared_ptr<OwnWrites> own_writes;  // every file written is recorded here when set
  HostServices script_services;           // the script's clock and log
  unsigned resize_threads = 1;
};

// One attempt at `original`: runs the task's script for `file` and carries out its plan on a
// current file that starts as the original. Convert and Scale write a new picture beside the
// current file, Save places it in the task's output folder (a Save with neither `dir` nor
// `name` is added when the plan has none), and intermediates are deleted as the plan moves on.
// Only a file this attempt wrote is ever written over; every other name is new. When the final
// file is not the original, the original moves into "_originals" of the watch folder. Throws
// Error at the first failing step, after deleting every file the attempt wrote; the original
// stays where it was.
PlanResult execute_plan(const Task& task, std::string_view script, const FileInfo& file,
                        const std::filesystem::path& original, std::uint64_t original_size,
                        const PlanEnvironment& environment = {});

}  // namespace tw
