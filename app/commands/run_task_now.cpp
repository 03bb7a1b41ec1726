#include "app/commands/run_task_now.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <future>
#include <memory>
#include <utility>
#include <vector>

#include "app/commands/history_commands.hpp"
#include "base/error.hpp"
#include "base/file_io.hpp"
#include "core/engine/attempt/process_file.hpp"
#include "core/engine/history/history.hpp"
#include "core/engine/history/notifier.hpp"
#include "core/engine/run/run_once_errors.hpp"
#include "core/engine/run/run_once_files.hpp"
#include "core/engine/watch/watch_folder.hpp"
#include "core/log/log.hpp"
#include "core/log/panic_guard.hpp"
#include "core/script/script_vm.hpp"
#include "core/store/task_store.hpp"

namespace tw {

namespace fs = std::filesystem;

RunningTasks::Claim::Claim(RunningTasks* owner, std::string name)
    : owner_(owner), name_(std::move(name)) {}

RunningTasks::Claim::Claim(Claim&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), name_(std::move(other.name_)) {}

RunningTasks::Claim::~Claim() {
  if (owner_ == nullptr) return;
  const std::lock_guard lock(owner_->mutex_);
  owner_->names_.erase(name_);
}

std::optional<RunningTasks::Claim> RunningTasks::try_claim(const std::string& name) {
  const std::lock_guard lock(mutex_);
  if (!names_.insert(name).second) return std::nullopt;
  return Claim(this, name);
}

RunningTasks& RunningTasks::instance() {
  static RunningTasks tasks;
  return tasks;
}

namespace {

std::vector<fs::path> files_to_process(const Task& task) {
  if (!task.recursive) return list_direct_entries(task.watch);
  std::vector<fs::path> files;
  collect_task_files(task.watch, files);
  // Component by component, each by its bytes taken as unsigned.
  std::sort(files.begin(), files.end());
  return files;
}

// A regular file that is no temporary file of ours: what process_file may take.
bool may_be_input(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         !path.filename().native().ends_with(kTempSuffix);
}

// A sink that shows nothing: a run is started from the page, which reports the count itself.
std::shared_ptr<NotifySink> silent_sink() {
  return make_notify_sink(nullptr);
}

}  // namespace

RunOutcome run_task_now_blocking(const fs::path& data_dir, const std::string& name,
                                 const std::shared_ptr<TaskActivity>& activity) {
  Notifier notifier(silent_sink());
  init_logging(data_dir);

  const TaskScan scan = scan_tasks(data_dir);
  const auto found = std::find_if(scan.tasks.begin(), scan.tasks.end(),
                                  [&](const Task& task) { return task.name == name; });
  if (found == scan.tasks.end()) throw Error("Task not found: " + name);
  if (!found->enabled) throw Error("Task is disabled: " + name);
  const auto claim = RunningTasks::instance().try_claim(name);
  if (!claim) throw Error("Task is already running: " + name);

  std::string source;
  try {
    source = read_text_file(found->dir / kScriptName);
  } catch (const Error& e) {
    throw task_script_read_error(*found, e);
  }
  try {
    compile_script(source);
  } catch (const Error& e) {
    throw task_script_compile_error(found->name, e);
  }
  RunOutcome outcome;
  HistoryOptions history_options;
  // Only this pass writes through this connection, on this thread.
  history_options.on_insert = [&](const HistoryRow& row) {
    if (row.status == "fail" && ++outcome.failed <= kFailuresNamed) outcome.failures.push_back(row);
    if (activity) activity->row_written(row);
  };
  const std::shared_ptr<HistoryDb> history =
      open_history(data_dir / kHistoryFileName, std::move(history_options));

  // Where the watch folder leads, as the engine would watch it: never through another user's
  // link, and from there on through no link at all.
  const WatchFolder folder = find_watch_folder(found->watch);
  if (folder.state == WatchFolder::State::refused) throw watch_folder_refusal(folder);
  Task reached = *found;
  reached.watch = folder.path;
  const SharedTask task = std::make_shared<const Task>(std::move(reached));
  const SharedScript script = std::make_shared<const std::string>(std::move(source));
  ProcessEnvironment environment;
  if (activity)
    environment.working = [&activity](const std::string& task_name, bool in_work) {
      activity->working(task_name, in_work);
    };
  const std::vector<fs::path> files = files_to_process(*task);
  // However the pass ends, it leaves nothing waiting behind.
  struct Waiting {
    const std::shared_ptr<TaskActivity>& activity;
    const std::string& task;
    void left(std::size_t n) const {
      if (activity) activity->run_waiting(task, static_cast<std::uint32_t>(n));
    }
    ~Waiting() { left(0); }
  } waiting{activity, task->name};
  // What is waiting are the files among the entries; folders and the like are passed over.
  std::vector<std::size_t> files_after(files.size() + 1, 0);
  for (std::size_t i = files.size(); i > 0; --i)
    files_after[i - 1] = files_after[i] + (may_be_input(files[i - 1]) ? 1 : 0);
  for (std::size_t i = 0; i < files.size(); ++i) {
    waiting.left(files_after[i + 1]);
    if (process_file(task, script, files[i], *history, notifier, true, environment))
      ++outcome.processed;
  }
  return outcome;
}

namespace {

nlohmann::ordered_json run_task_now(const CommandContext& context, const CallArgs& args) {
  const std::string& name = args.text("name");
  // The file work goes to the blocking pool, so this worker waits without starving the others.
  auto outcome = std::make_shared<std::promise<RunOutcome>>();
  std::future<RunOutcome> result = outcome->get_future();
  context.pools.blocking.post(
      [outcome, data_dir = context.data_dir(), name, activity = context.host.activity()] {
        try {
          outcome->set_value(run_task_now_blocking(data_dir, name, activity));
        } catch (...) {
          outcome->set_exception(std::current_exception());
        }
      });
  try {
    const RunOutcome done = result.get();
    nlohmann::ordered_json failures = nlohmann::ordered_json::array();
    for (const HistoryRow& row : done.failures)
      failures.push_back(history_row_json(row));
    return nlohmann::ordered_json{
        {"processed", done.processed}, {"failed", done.failed}, {"failures", std::move(failures)}};
  } catch (const Error&) {
    throw;
  } catch (...) {
    // A fault of the program inside the run: logged as a panic, answered as a failed join.
    const std::exception_ptr error = std::current_exception();
    log_panic(error, std::source_location::current());
    throw Error("Join error: " + describe_panic(error, nullptr));
  }
}

}  // namespace

void register_run_commands(CommandTable& table) {
  table.bind("run_task_now", run_task_now);
}

}  // namespace tw
