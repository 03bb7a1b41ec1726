/*
 * Runs at most one engine thread for an EngineState and answers the pages' commands about it.
 * Starting puts an EngineRun into the state, then polls what it shares with the thread until the
 * engine is ready, has failed or the deadline passes; stopping moves the run out and joins it. The
 * state's mutex guards `run`, and changes are told after it is released, so a receiver may call
 * back in. A failure travels as shared text, which a start takes away and a status query only
 * looks for before it drops the run.
 */
#include "app/commands/engine_commands.hpp"

#include <cstdio>
#include <system_error>

#include "app/commands/migration_commands.hpp"
#include "app/notify/libnotify_sink.hpp"
#include "base/error.hpp"
#include "base/file_io.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"
#include "core/log/panic_guard.hpp"
#include "core/store/engine_lock.hpp"
#include "core/store/task_store.hpp"

namespace tw {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

// Whether no other process holds the engine lock; the lock is let go again at once.
bool engine_lock_free(const fs::path& data_dir) {
  try {
    acquire_engine_lock(data_dir);
    return true;
  } catch (const Error&) {
    // Every Error counts as held, whatever its cause. Callers ask only while the state has no run,
    // so this process's own engine is not mistaken for another's.
    return false;
  }
}

void write_warning(const EngineLaunch& launch, const std::string& message) {
  const std::string line = "[tidewell] WARN: " + message + "\n";
  if (launch.warn) {
    launch.warn(line);
    return;
  }
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

// The engine thread: runs the engine, keeps its failure for the shell, then says it has ended.
void engine_thread_main(EngineRunner run, fs::path config_path, std::shared_ptr<NotifySink> sink,
                        std::shared_ptr<EngineControl> control, EngineOptions options,
                        std::shared_ptr<std::atomic<bool>> ready,
                        std::shared_ptr<EngineError> last_error,
                        std::shared_ptr<std::atomic<bool>> ended) {
  run_guarded([&] {
    // Replaces whatever `on_ready` the options brought. The flag is captured by value, so it stays
    // alive even after the shell has dropped its EngineRun.
    options.on_ready = [ready] { ready->store(true); };
    try {
      run(config_path, std::move(sink), std::move(control), std::move(options));
    } catch (const Error& e) {
      const std::lock_guard lock(last_error->mutex);
      last_error->text = e.full();
    }
  });
  // Raised after the error text is stored, and also when the engine returned normally or failed
  // with something other than an Error, which leaves no text.
  ended->store(true);
}

std::optional<std::string> take_error(EngineRun& run) {
  const std::lock_guard lock(run.last_error->mutex);
  // exchange empties the slot; merely moving from the optional would leave it engaged with a
  // moved-from string.
  return std::exchange(run.last_error->text, std::nullopt);
}

bool has_error(EngineRun& run) {
  const std::lock_guard lock(run.last_error->mutex);
  return run.last_error->text.has_value();
}

void tell(EngineState& state, EngineChange change) {
  if (state.on_change) state.on_change(change);
}

}  // namespace

EngineState::~EngineState() {
  // Cleared first because stop_engine ends by telling the change.
  on_change = nullptr;
  stop_engine(*this);
}

namespace {

// start_engine's body; true when it started a run, which is then told once the state's lock is
// let go.
bool start_run(EngineState& state, const fs::path& config_path, const EnvLookup& env) {
  std::unique_lock lock(state.mutex);
  if (state.run) return false;
  // The engine takes the lock itself; this only tells a watcher of another process apart.
  if (!engine_lock_free(data_dir(env))) throw Error("引擎已由 kestrane watch 运行");

  const EngineLaunch& launch = state.launch;
  EngineRun run;
  // These pieces are shared rather than owned by the run, since a dropped run detaches its thread,
  // which goes on using them.
  run.control = std::make_shared<EngineControl>();
  run.ready = std::make_shared<std::atomic<bool>>(false);
  run.last_error = std::make_shared<EngineError>();
  run.ended = std::make_shared<std::atomic<bool>>(false);
  EngineRunner runner = launch.run ? launch.run : EngineRunner(run_engine);
  EngineOptions options = launch.options;
  options.env = env;
  if (state.activity) options.report = TaskActivity::engine_report(state.activity);
  std::shared_ptr<NotifySink> sink =
      launch.make_sink ? launch.make_sink() : make_desktop_notify_sink();
  try {
    run.thread = std::thread(engine_thread_main, std::move(runner), config_path, std::move(sink),
                             run.control, std::move(options), run.ready, run.last_error, run.ended);
  } catch (const std::system_error& e) {
    throw Error("引擎启动失败: failed to spawn thread: " + std::string(e.what()));
  }
  // Kept as the run's identity: the lock is let go between polls, so another caller may stop this
  // run or put a new one in its place, and a new run has a different flag. Either ends the wait.
  const auto ready = run.ready;
  state.run.emplace(std::move(run));

  const auto deadline = std::chrono::steady_clock::now() + launch.start_deadline;
  for (;;) {
    if (!state.run || state.run->ready != ready) return true;
    // Tested before the error, so an engine that got ready and then failed counts as started;
    // engine_status finds that failure later.
    if (ready->load()) return true;
    if (std::optional<std::string> failure = take_error(*state.run)) {
      // Destroying the run detaches the thread, which has stored its error and has only its last
      // steps left. The throw also skips start_engine's `running` message.
      state.run.reset();
      throw Error("引擎启动失败: " + *failure);
    }
    // A slow start is no failure: the run stays in the state and is reported as running. With the
    // defaults, 2000 ms at 25 ms a poll, this comes after at most about 80 sleeps.
    if (std::chrono::steady_clock::now() >= deadline) {
      write_warning(launch, "engine start handshake timeout (2s)");
      return true;
    }
    // Let go for the sleep so that stop, pause and status calls can get in; the checks above need
    // it held again.
    lock.unlock();
    std::this_thread::sleep_for(launch.poll_interval);
    lock.lock();
  }
}

}  // namespace

std::string start_engine(EngineState& state, const fs::path& config_path, const EnvLookup& env) {
  if (start_run(state, config_path, env)) tell(state, {.running = true, .paused = false});
  return "running";
}

void stop_engine(EngineState& state) {
  std::optional<EngineRun> run;
  {
    const std::lock_guard lock(state.mutex);
    // Moving out of the optional leaves it engaged, hence the reset below. The join happens
    // outside the lock, so other calls are not held up by it, and a second stop finds no run and
    // returns at once.
    if (state.run) run.emplace(std::move(*state.run));
    state.run.reset();
  }
  if (!run) return;
  // Must come before the join, which would otherwise wait on an engine nobody told to stop.
  run->control->request_stop();
  // The thread catches everything itself, so its outcome needs no look here.
  if (run->thread.joinable()) run->thread.join();
  tell(state, {.running = false, .paused = false});
}

void set_engine_paused(EngineState& state, bool paused) {
  {
    const std::lock_guard lock(state.mutex);
    if (!state.run) return;
    state.run->control->paused.store(paused);
  }
  tell(state, {.running = true, .paused = paused});
}

void toggle_engine_paused(EngineState& state) {
  bool paused = false;
  {
    const std::lock_guard lock(state.mutex);
    if (!state.run) return;
    // Read and written under one lock, so two toggles at once undo each other instead of both
    // storing the same value.
    paused = !state.run->control->paused.load();
    state.run->control->paused.store(paused);
  }
  tell(state, {.running = true, .paused = paused});
}

bool is_engine_paused(EngineState& state) {
  const std::lock_guard lock(state.mutex);
  return state.run && state.run->control->paused.load();
}

std::uint32_t count_legacy_tables(std::string_view text) {
  std::uint32_t count = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // The last line needs its own case: npos + 1 wraps to 0, which would hand back the same text
    // forever.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    std::size_t pos = 0;
    // `pos` moves only past white space. "  [[tasks]]" ends with `pos` at 2 and counts; "#
    // [[tasks]]" stops at 0 and does not. Bytes that fail to decode end the scan too.
    for (std::size_t at = 0; at < line.size();) {
      const std::optional<char32_t> cp = next_code_point(line, at);
      if (!cp || !is_white_space(*cp)) break;
      pos = at;
    }
    if (line.substr(pos).starts_with("[[tasks]]")) ++count;
  }
  return count;
}

ordered_json engine_status(EngineState& state, const EnvLookup& env) {
  const fs::path data = data_dir(env);
  bool reaped = false;
  {
    const std::lock_guard lock(state.mutex);
    if (state.run && (has_error(*state.run) || state.run->ended->load())) {
      // Reaped without waiting: the thread has ended or is about to.
      state.run->control->request_stop();
      state.run.reset();
      reaped = true;
    }
  }
  if (reaped) tell(state, {.running = false, .paused = false});
  std::string engine;
  {
    // Looked at afresh, as the receiver told above ran without the lock and may have started
    // another run.
    const std::lock_guard lock(state.mutex);
    engine = state.run ? "running" : engine_lock_free(data) ? "stopped" : "external";
  }
  const fs::path config = command_config_path(env);
  const TaskScan scan = scan_tasks(data);
  std::uint32_t enabled = 0;
  for (const Task& task : scan.tasks)
    if (task.enabled) ++enabled;
  std::uint32_t legacy = 0;
  // A configuration that cannot be read counts as holding no legacy tables, so the status is still
  // answered.
  try {
    legacy = count_legacy_tables(read_text_file(config));
  } catch (const Error&) {
  }
  return ordered_json{
      {"engine", engine},
      {"data_dir", path_to_text(data)},
      {"config_path", path_to_text(config)},
      {"tasks_total", static_cast<std::uint32_t>(scan.tasks.size())},
      {"tasks_enabled", enabled},
      {"legacy_pending", legacy > 0},
      {"legacy_count", legacy},
  };
}

void register_engine_commands(CommandTable& table) {
  table.bind("get_status", [](const CommandContext& context, const CallArgs&) {
    return engine_status(context.host.engine_state(), context.env);
  });
  table.bind("start_engine", [](const CommandContext& context, const CallArgs&) {
    return ordered_json(start_engine(context.host.engine_state(),
                                     context.host.registered_config_path(), context.env));
  });
  table.bind("stop_engine", [](const CommandContext& context, const CallArgs&) {
    stop_engine(context.host.engine_state());
    return ordered_json(nullptr);
  });
  table.bind("set_paused", [](const CommandContext& context, const CallArgs& args) {
    set_engine_paused(context.host.engine_state(), args.flag("paused"));
    return ordered_json(nullptr);
  });
}

}  // namespace tw
