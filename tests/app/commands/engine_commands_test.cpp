/*
 * Drives the engine commands against a real engine thread in the test process and checks both
 * their answers and the EngineState behind them. A test sends commands through the fixture's
 * helpers, then looks at `run`, which is set while a run is kept and cleared by a stop or by a
 * status that finds the run ended. The fields of `launch` are where tests swap the engine
 * function, shorten its waits and catch its warnings. A lock file in the data directory lets the
 * status tell this process's engine from another's. The later tests follow image files through a
 * watched folder into the history database.
 */
#include "app/commands/engine_commands.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/file_io.hpp"
#include "core/engine/history/history.hpp"
#include "core/engine/history/notify_sink.hpp"
#include "core/engine/run/engine_control.hpp"
#include "core/engine/run/engine_timings.hpp"
#include "core/engine/run/run_engine.hpp"
#include "core/store/task_store.hpp"
#include "tests/app/commands/command_fixture.hpp"
#include "tests/fixtures_dir.hpp"

namespace fs = std::filesystem;

namespace tw {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Waits up to a minute for `done`, which another thread makes true.
template <class F>
bool eventually(F done) {
  // The steady clock does not jump when the system time is set, so the minute is a real one.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!done()) {
    // `done` is asked before the deadline is looked at, so a condition that comes true during the
    // last sleep still counts as success.
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Another process holding the engine lock of a data directory, as a command-line watcher does.
class LockHolder {
 public:
  // Forks a child that takes the lock, and returns only once the child has reported, so held() is
  // final from then on. If a pipe can't be made, no child exists, held() stays false and end()
  // does nothing.
  explicit LockHolder(const fs::path& data_dir) {
    fs::create_directories(data_dir);
    // One pipe for each direction: the child reports on `locked`, and the parent lets it go by
    // closing its end of `release`.
    int locked[2], release[2];
    if (::pipe(locked) != 0 || ::pipe(release) != 0) return;
    // Built before the fork so that the child allocates nothing: in a copy of a process with
    // threads, the allocator's lock may have been held by a thread that the child does not have.
    const std::string lock_file = (data_dir / "engine.lock").string();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(release[1]);
      ::close(locked[0]);
      // LOCK_NB makes a lock that is already taken show up as '0' at once; a waiting flock would
      // leave the parent stuck in its read.
      const int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
      const char ok = (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) ? '1' : '0';
      (void)!::write(locked[1], &ok, 1);
      // The child has closed its own copy of the write end above; with that copy open, this read
      // would never see the end of the pipe.
      char byte;
      (void)!::read(release[0], &byte, 1);  // until the parent closes its end
      ::_exit(0);
    }
    ::close(locked[1]);
    ::close(release[0]);
    release_ = release[1];
    char ok = '0';
    // A child that dies before it reports gives a read of 0 bytes, which counts as not held. That
    // works because the parent has closed its own write end first.
    held_ = ::read(locked[0], &ok, 1) == 1 && ok == '1';
    ::close(locked[0]);
  }
  ~LockHolder() { end(); }
  // Closing the pipe ends the child's read, and waiting for its exit means the lock is free when
  // this returns. Setting pid_ to 0 lets the destructor follow an explicit call; a failed fork
  // (-1) is passed over too.
  void end() {
    if (pid_ <= 0) return;
    ::close(release_);
    ::waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }
  bool held() const { return held_; }

 private:
  pid_t pid_ = 0;
  int release_ = -1;
  bool held_ = false;
};

class EngineCommands : public CommandTest {
 protected:
  // Runs before any command of the test, so each start sees these settings. The three short
  // timings keep the waits for a real engine down to milliseconds.
  EngineCommands() {
    EngineLaunch& launch = host().engine.launch;
    launch.make_sink = [] { return make_notify_sink(nullptr); };
    // The mutex lets a warning arrive from another thread while the test reads the list.
    launch.warn = [this](const std::string& line) {
      const std::lock_guard lock(mutex_);
      warnings_.push_back(line);
    };
    launch.options.timings = EngineTimings{20ms, 100ms, 50ms};
  }

  std::vector<std::string> warnings() {
    const std::lock_guard lock(mutex_);
    return warnings_;
  }
  // Not a pure query: get_status also reaps a run whose thread has ended, so a test that wants to
  // see the unreaped run must look at state().run first.
  std::string engine() { return ok("get_status")["engine"].get<std::string>(); }
  EngineState& state() { return host().engine; }

  // The real engine, with its ready signal replaced by `on_ready`.
  void run_engine_with(std::function<void(EngineControl&, std::function<void()>)> on_ready) {
    // Call this before start_engine, since it replaces the function that the next run executes.
    state().launch.run = [on_ready](const fs::path& config, std::shared_ptr<NotifySink> sink,
                                    std::shared_ptr<EngineControl> control, EngineOptions options) {
      // The captures are evaluated before the assignment, so `ready` holds the original callback
      // and not this lambda. The control is captured as a bare pointer because the shared one is
      // moved into run_engine below.
      options.on_ready = [on_ready, control = control.get(), ready = options.on_ready] {
        on_ready(*control, ready);
      };
      run_engine(config, std::move(sink), std::move(control), std::move(options));
    };
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> warnings_;
};

TEST_F(EngineCommands, StartTwiceThenStop) {
  // Comparing the dumped text pins the order of the keys as well as their values.
  EXPECT_EQ(ok("get_status").dump(),
            R"({"engine":"stopped","data_dir":")" + data().string() + R"(","config_path":")" +
                (data() / "kestrane.toml").string() +
                R"(","tasks_total":0,"tasks_enabled":0,"legacy_pending":false,"legacy_count":0})");
  EXPECT_EQ(ok("start_engine"), "running");
  // Answered on the engine's own signal, long before the deadline.
  EXPECT_TRUE(warnings().empty());
  ASSERT_TRUE(state().run);
  // Kept to show that the second start answers "running" for the same run: a replaced run would
  // have another thread.
  const auto first_thread = state().run->thread.get_id();
  EXPECT_EQ(ok("start_engine"), "running");
  EXPECT_EQ(state().run->thread.get_id(), first_thread);
  EXPECT_EQ(engine(), "running");

  EXPECT_TRUE(ok("stop_engine").is_null());
  EXPECT_FALSE(state().run);
  // The engine let go of its lock before its thread ended.
  EXPECT_EQ(engine(), "stopped");
  // Stopping with no run is no error and answers null as well.
  EXPECT_TRUE(ok("stop_engine").is_null());
  EXPECT_TRUE(warnings().empty());
}

TEST_F(EngineCommands, ANewRunStartsUnpaused) {
  EXPECT_TRUE(ok("set_paused", {{"paused", true}}).is_null());  // no run: dropped
  EXPECT_EQ(ok("start_engine"), "running");
  EXPECT_FALSE(is_engine_paused(state()));
  ok("set_paused", {{"paused", true}});
  EXPECT_TRUE(is_engine_paused(state()));
  // Checks the flag in the run's control as well as the state's answer, since the two could drift
  // apart.
  EXPECT_TRUE(state().run->control->paused.load());
  toggle_engine_paused(state());
  EXPECT_FALSE(is_engine_paused(state()));
  toggle_engine_paused(state());
  EXPECT_TRUE(is_engine_paused(state()));
  ok("stop_engine");
  // The pause belongs to the run, so with the run gone the answer is false, although the last
  // thing set was true.
  EXPECT_FALSE(is_engine_paused(state()));
  EXPECT_EQ(ok("start_engine"), "running");
  EXPECT_FALSE(is_engine_paused(state()));
  EXPECT_FALSE(state().run->control->paused.load());
  // The text "true" is not converted to a boolean, so a page must send a real one.
  EXPECT_EQ(failure("set_paused", {{"paused", "true"}}),
            "invalid argument `paused` of command `set_paused`: found a string, expected a "
            "boolean");
}

TEST_F(EngineCommands, AnotherProcessHoldsTheLock) {
  LockHolder other(data());
  ASSERT_TRUE(other.held());
  EXPECT_EQ(failure("start_engine"), "引擎已由 kestrane watch 运行");
  EXPECT_FALSE(state().run);
  // No run is kept here but the lock is taken, which the status reports as "external" and not as
  // "stopped".
  EXPECT_EQ(engine(), "external");
  // Returns after the child has exited, so the next status can expect a free lock without polling.
  other.end();
  EXPECT_EQ(engine(), "stopped");
  EXPECT_EQ(ok("start_engine"), "running");
}

TEST_F(EngineCommands, AnEngineThatFailsAtStartIsReportedAndNotKept) {
  fs::create_directories(data());
  // The table header is never closed, so the parser must fail.
  write_file(data() / "kestrane.toml", "[general\n");
  const std::string text = failure("start_engine");
  // Only the beginning is compared, because the rest is the parser's own description of the error.
  EXPECT_TRUE(text.starts_with(
      "引擎启动失败: Failed to parse config: " + (data() / "kestrane.toml").string() + ": "))
      << text;
  EXPECT_FALSE(state().run);
  // The failure reaches the caller as the command's answer; a start that ran into its deadline
  // would have left a warning here.
  EXPECT_TRUE(warnings().empty());
  EXPECT_EQ(engine(), "stopped");
  // A missing configuration is no obstacle to a start, so removing the broken one is enough to
  // recover.
  fs::remove(data() / "kestrane.toml");
  EXPECT_EQ(ok("start_engine"), "running");
}

TEST_F(EngineCommands, AnEngineThatEndsByItselfIsReapedByTheStatus) {
  // Up, then stopped from inside, as if its stop channel had closed.
  run_engine_with([](EngineControl& control, std::function<void()> ready) {
    // The order matters: signalling first makes the start succeed, and only then does the engine
    // end without a stop command.
    ready();
    control.request_stop();
  });
  std::vector<bool> told;  // running, for each change the pages hear of
  state().on_change = [&](EngineChange change) { told.push_back(change.running); };
  EXPECT_EQ(ok("start_engine"), "running");
  ASSERT_TRUE(state().run);
  // Copied out of the run so that the polling below does not go through state().run, which a
  // reaping clears.
  const auto ended = state().run->ended;
  ASSERT_TRUE(eventually([&] { return ended->load(); }));
  // Still a run until the status looks at it.
  EXPECT_TRUE(state().run);
  EXPECT_EQ(told, std::vector<bool>{true});
  EXPECT_EQ(engine(), "stopped");
  EXPECT_FALSE(state().run);
  // The reaping is a change the pages hear of too; the next status is none.
  EXPECT_EQ(told, (std::vector<bool>{true, false}));
  EXPECT_EQ(engine(), "stopped");
  EXPECT_EQ(told, (std::vector<bool>{true, false}));

  // One that fails after it was up: the text is dropped by the reaping.
  state().launch.run = [](const fs::path&, std::shared_ptr<NotifySink>,
                          std::shared_ptr<EngineControl>, EngineOptions options) {
    // Signals before it throws, so the start has its "running" answer and the error comes too late
    // to be part of it.
    options.on_ready();
    throw Error("watch folder gone");
  };
  EXPECT_EQ(ok("start_engine"), "running");
  ASSERT_TRUE(state().run);
  // The flag must be set when the run function throws as well, or the status would go on reporting
  // a dead run as running.
  const auto failed = state().run->ended;
  ASSERT_TRUE(eventually([&] { return failed->load(); }));
  EXPECT_EQ(engine(), "stopped");
  EXPECT_FALSE(state().run);
}

TEST_F(EngineCommands, WithoutASignalTheStartWaitsOutItsDeadline) {
  // Swallows the signal: the engine itself comes up, but the start never hears of it.
  run_engine_with([](EngineControl&, std::function<void()>) {});
  state().launch.start_deadline = 200ms;
  // A missed deadline is not a failure: the start leaves a warning, keeps the run and answers
  // "running", and a later stop works as usual.
  EXPECT_EQ(ok("start_engine"), "running");
  EXPECT_EQ(warnings(),
            std::vector<std::string>{"[tidewell] WARN: engine start handshake timeout (2s)\n"});
  ASSERT_TRUE(state().run);
  EXPECT_EQ(engine(), "running");
  ok("stop_engine");
  EXPECT_EQ(engine(), "stopped");
}

// Whoever starts the engine (a page, the tray, the start with the program, which calls no
// command), the state's activity hears of its work.
TEST_F(EngineCommands, AStartWithoutAPageReportsItsWorkToo) {
  const fs::path in = root() / "in", out = root() / "out";
  fs::create_directories(in);
  fs::create_directories(out);
  ok("create_task", {{"name", "t"}, {"watch", in.string()}, {"output", out.string()}});
  auto activity = std::make_shared<TaskActivity>();
  // Set before the start, so the run reports to this activity from its beginning.
  state().activity = activity;
  const EnvLookup env = [this](const char* name) { return this->env(name); };
  EXPECT_EQ(start_engine(state(), host().config_file, env), "running");
  // Waits until the engine's loop has gone round at least once, so that the image copied next
  // arrives while it is watching.
  ASSERT_TRUE(eventually([&] { return state().run->control->ticks.load() > 0; }));
  fs::copy_file(fs::path(TIDEWELL_FIXTURES) / "probe" / "plain.png", in / "a.png");
  EXPECT_TRUE(eventually([&] { return activity->counts(data() / "history.db")["t"].done == 1; }));
  const auto rows = activity->take_rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].src, (in / "a.png").string());
  stop_engine(state());
}

TEST_F(EngineCommands, StatusCountsTasksAndLegacyTables) {
  fs::create_directories(root() / "in");
  for (const char* name : {"a", "b", "c"})
    ok("create_task", {{"name", name},
                       {"watch", (root() / "in").string()},
                       {"output", (root() / "out").string()}});
  ok("set_task_enabled", {{"name", "b"}, {"enabled", false}});
  // A folder without a task file is not counted: the total below stays 3.
  fs::create_directories(data() / "tasks" / "broken");
  const fs::path config = root() / "elsewhere.toml";
  env_vars["KESTRANE_CONFIG"] = config.string();
  // Three of the six lines count: the first, the indented one with text after the header, and the
  // last, which has no line end. The comment, the header with inner spaces and the single-bracket
  // table do not.
  write_file(config,
             "[[tasks]]\n \t[[tasks]] name = 1\r\n# [[tasks]]\n[[ tasks ]]\n[tasks]\n[[tasks]]");
  const auto status = ok("get_status");
  EXPECT_EQ(status["config_path"], config.string());
  EXPECT_EQ(status["tasks_total"], 3);
  EXPECT_EQ(status["tasks_enabled"], 2);
  EXPECT_EQ(status["legacy_pending"], true);
  EXPECT_EQ(status["legacy_count"], 3);
  write_file(config, "\xff[[tasks]]\n");  // not UTF-8: unreadable
  // A configuration that can't be read gives a count of 0; the status itself still answers.
  EXPECT_EQ(ok("get_status")["legacy_count"], 0);
}

TEST(LegacyTables, CountsLinesThatBeginWithTheHeader) {
  struct Case {
    const char* text;
    std::uint32_t count;
  };
  // The count goes by the text of each line and is no TOML parse. Leading white space is skipped,
  // the wide space U+3000 included, and whatever follows the header is ignored, so "[[tasks]]x"
  // counts while "[[ tasks]]" and "x [[tasks]]" do not.
  const Case cases[] = {
      {"", 0},
      {"[[tasks]]", 1},
      {"[[tasks]]x\n[[tasks]]\r\n", 2},
      {"  [[tasks]]\n\t[[tasks]]\n\u3000[[tasks]]\n", 3},
      {"#[[tasks]]\nx [[tasks]]\n[[ tasks]]\n[tasks]\n[[task]]\n", 0},
      {"[general]\nworkers = 2\n\n[[tasks]]\nname = \"a\"\n[[tasks]]\n", 2},
  };
  for (const Case& c : cases)
    EXPECT_EQ(count_legacy_tables(c.text), c.count) << c.text;
}

// A run of a task while the engine watches the same folder and files keep arriving: every file
// is processed by exactly one of them, exactly once.
TEST_F(EngineCommands, RunNowBesideARunningEngineProcessesEveryFileOnce) {
  const fs::path in = root() / "in", out = root() / "out";
  fs::create_directories(in);
  fs::create_directories(out);
  ok("create_task", {{"name", "t"}, {"watch", in.string()}, {"output", out.string()}});
  write_file(data() / "tasks" / "t" / "script.lua",
             "function on_file(f) return { { op = 'convert', format = 'webp', quality = 80 } } "
             "end\n");
  constexpr int kBefore = 12, kDuring = 12;
  const fs::path sample = fs::path(TIDEWELL_FIXTURES) / "probe" / "plain.png";
  for (int i = 0; i < kBefore; ++i)
    fs::copy_file(sample, in / ("before" + std::to_string(i) + ".png"));
  EXPECT_EQ(ok("start_engine"), "running");

  std::thread arrivals([&] {
    for (int i = 0; i < kDuring; ++i) {
      const fs::path temp = root() / ("during" + std::to_string(i) + ".png");
      fs::copy_file(sample, temp);
      // The copy is made outside the watched folder and renamed into it, so neither the engine nor
      // the run can meet a half-written image.
      fs::rename(temp, in / temp.filename());
      std::this_thread::sleep_for(5ms);
    }
  });
  const auto ran = ok("run_task_now", {{"name", "t"}});
  arrivals.join();
  // The run itself must account for the 12 files that were there before the engine started. Of the
  // 12 later ones it may take any number, hence "at least".
  EXPECT_GE(ran["processed"].get<std::uint64_t>(), static_cast<std::uint64_t>(kBefore));

  const auto rows = [&] {
    return query_history(*open_history(data() / "history.db"), std::nullopt, 1000);
  };
  // Waits with >= so that surplus rows end the wait too; the exact comparison after the stop then
  // reports them.
  ASSERT_TRUE(eventually([&] { return rows().size() >= kBefore + kDuring; }));
  ok("stop_engine");
  std::this_thread::sleep_for(200ms);  // nothing more may arrive
  const auto all = rows();
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kBefore + kDuring));
  // The set drops repeats, so 24 rows with 24 different sources mean that no file was processed
  // twice and none was missed.
  std::set<std::string> sources;
  for (const HistoryRow& row : all) {
    EXPECT_EQ(row.status, "ok") << row.src << ": " << row.error;
    sources.insert(row.src);
  }
  EXPECT_EQ(sources.size(), static_cast<std::size_t>(kBefore + kDuring));
  // One output for each source also shows that no result was written over another.
  std::size_t outputs = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(out))
    ++outputs;
  EXPECT_EQ(outputs, static_cast<std::size_t>(kBefore + kDuring));
}

}  // namespace
}  // namespace tw
