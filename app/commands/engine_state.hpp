#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "app/commands/task_activity.hpp"
#include "core/engine/history/notify_sink.hpp"
#include "core/engine/run/engine_control.hpp"
#include "core/engine/run/run_engine.hpp"

namespace tw {

// Runs an engine on the calling thread until it is told to stop; throws Error when it fails.
using EngineRunner =
    std::function<void(const std::filesystem::path& config_path, std::shared_ptr<NotifySink> sink,
                       std::shared_ptr<EngineControl> control, EngineOptions options)>;

// How the shell starts its engine. The application takes the defaults; tests swap pieces.
struct EngineLaunch {
  std::function<std::shared_ptr<NotifySink>()> make_sink;  // empty: the desktop sink
  EngineRunner run;                                        // empty: run_engine
  EngineOptions options;                                   // on_ready is the shell's own
  std::chrono::milliseconds start_deadline{2000};
  std::chrono::milliseconds poll_interval{25};
  // Receives the start-up timeout warning, line break included; empty: standard error.
  std::function<void(const std::string& line)> warn;
};

// The engine's failure, written once by its thread and read by the shell.
struct EngineError {
  std::mutex mutex;
  std::optional<std::string> text;
};

// One engine thread of this process and what the shell shares with it.
struct EngineRun {
  EngineRun() = default;
  EngineRun(EngineRun&&) = default;
  EngineRun& operator=(EngineRun&&) = delete;
  // Releases the thread without waiting for it: it holds its own references and ends by itself.
  ~EngineRun() {
    if (thread.joinable()) thread.detach();
  }

  std::shared_ptr<EngineControl> control;
  std::shared_ptr<std::atomic<bool>> ready;
  std::shared_ptr<EngineError> last_error;
  std::shared_ptr<std::atomic<bool>> ended;  // raised as the thread's last step
  std::thread thread;
};

// The engine as the pages show it: whether this process runs one, and whether it is paused.
struct EngineChange {
  bool running = false;
  bool paused = false;

  friend bool operator==(const EngineChange&, const EngineChange&) = default;
};

// The shell's engine state: at most one run per process.
class EngineState {
 public:
  explicit EngineState(EngineLaunch launch = {}) : launch(std::move(launch)) {}
  EngineState(const EngineState&) = delete;
  EngineState& operator=(const EngineState&) = delete;
  // An engine still running when the application ends is stopped and waited for, without a
  // word to `on_change`, whose receiver may already be going.
  ~EngineState();

  EngineLaunch launch;
  std::mutex mutex;
  std::optional<EngineRun> run;
  // Told of every start, stop, pause and resume, whoever made it (a page, the tray), after the
  // state's lock is let go; set once by the shell before the first command.
  std::function<void(EngineChange)> on_change;
  // Hears the work of every engine started here, whatever started it (a page, the tray, the
  // start with the program); set once by the shell before the first start. None: nobody follows.
  std::shared_ptr<TaskActivity> activity;
};

}  // namespace tw
