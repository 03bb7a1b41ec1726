// Single instructions that run for long in C, the CPU-time alarm that stops them, and the
// locale scripts run in.
#include <gtest/gtest.h>
#include <locale.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/types.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "core/script/action_plan.hpp"
#include "core/script/cpu_time_alarm.hpp"
#include "core/script/file_info.hpp"
#include "core/script/host_table.hpp"
#include "core/script/run_on_file.hpp"
#include "core/script/script_vm.hpp"
#include "tests/core/script/run_clocks.hpp"
#include "tests/core/script/script_cases.hpp"
#include "tests/error_text.hpp"
#include "tests/scoped_env.hpp"
#include "tests/temp_dir.hpp"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace tw {
namespace {

using test::kTimeTimeout;

using namespace std::chrono_literals;

const std::string kSavingOnFile = "\nfunction on_file(f) return {{op = 'save'}} end";
const FileInfo kTimedFile{"/in/a.jpg", "a.jpg", "a", "jpg", 2};

// Short, so that a run that reaches its limit costs a fraction of a second.
constexpr std::chrono::nanoseconds kShortLimit = 300ms;
// What a run may use past its limit: its last instruction (a tenth of a second at most for the
// forms below) and the unwinding and closing of the state. Between two runs of the count hook,
// ~330 such instructions would run: 20 s and more.
constexpr std::chrono::nanoseconds kOverrun = 500ms;

// Each comparison calls the C library once per NUL-separated piece: 8 million calls.
const std::string kNulComparisons =
    "local z = ('\\0'):rep(2^23)\nwhile true do local _ = z < z end";

std::chrono::nanoseconds thread_cpu_now() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

HostServices with_limit(std::chrono::nanoseconds limit) {
  HostServices services;
  services.time_limit = limit;
  services.log = [](std::string_view, std::string_view) {};
  return services;
}

struct TimedOutcome {
  std::string error;
  std::chrono::nanoseconds cpu;  // of the calling thread
};

template <class F>
TimedOutcome measured(F&& run) {
  const auto start = thread_cpu_now();
  std::string error = error_text(std::forward<F>(run));
  return {std::move(error), thread_cpu_now() - start};
}

// de_DE.UTF-8, compiled from the system's locale sources into a folder of the test's own. It
// collates by language ("a" before "B") and writes a decimal comma, as a German desktop session
// does once the program has taken its locale from the environment. None when it cannot be made.
locale_t german_locale() {
  static const TempDir dir;
  static const locale_t german = [] {
    const std::string command = "localedef -i de_DE -f UTF-8 '" +
                                (dir.path() / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return locale_t{};
    const ScopedEnv locpath("LOCPATH", dir.path().string());
#if defined(__SANITIZE_ADDRESS__)
    // glibc keeps the copy it makes of LOCPATH for good.
    const __lsan::ScopedDisabler kept_by_glibc;
#endif
    return ::newlocale(LC_ALL_MASK, "de_DE.UTF-8", locale_t{});
  }();
  return german;
}

// Runs this thread in `locale` for the life of the guard.
class ThreadLocale {
 public:
  explicit ThreadLocale(locale_t locale) : previous_(::uselocale(locale)) {}
  ThreadLocale(const ThreadLocale&) = delete;
  ThreadLocale& operator=(const ThreadLocale&) = delete;
  ~ThreadLocale() { ::uselocale(previous_); }

 private:
  locale_t previous_;
};

// The POSIX timers the process holds now; -1 when the kernel does not list them.
int live_timers() {
  std::ifstream listing("/proc/self/timers");
  if (!listing) return -1;
  int timers = 0;
  for (std::string line; std::getline(listing, line);) {
    if (line.rfind("ID:", 0) == 0) ++timers;
  }
  return timers;
}

struct LongInstruction {
  const char* name;
  std::string source;
  bool per_file = false;   // the loop is in on_file, run for a file; otherwise in the chunk
  bool collating = false;  // run with this thread in the German locale
};

TEST(ScriptTimeLimit, ARunEndsSoonAfterItsLimitWhateverItsLastInstruction) {
  const LongInstruction cases[] = {
      {"NUL-separated strings compared with <", kNulComparisons},
      {"compared with <=", "local z = ('\\0'):rep(2^23)\nwhile true do local _ = z <= z end"},
      {"each comparison in a pcall that catches the timeout",
       "local z = ('\\0'):rep(2^23)\nwhile true do pcall(function() return z < z end) end"},
      {"in on_file",
       "local z = ('\\0'):rep(2^23)\n"
       "function on_file(f) while true do local _ = z < z end end",
       true},
      {"long strings concatenated",
       "local z = ('x'):rep(2^22)\nwhile true do local _ = z .. z .. z end"},
      {"a long library call",
       "local z = ('\\0'):rep(2^21)\nwhile true do local _ = string.format('%q', z) end"},
      {"at the bottom of a recursion as deep as calls may nest, where setting the hook takes "
       "longest",
       "local z = ('\\0'):rep(2^22)\n"
       "local function f(n)\n"
       "  if n < 9900 then return 1 + f(n + 1) end\n"
       "  while true do local _ = z < z end\n"
       "end\n"
       "f(1)"},
      {"long strings compared while the thread collates",
       "local z = ('x'):rep(2^23)\nwhile true do local _ = z < z end", false, true},
  };
  for (const LongInstruction& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<ThreadLocale> locale;
    if (c.collating) {
      ASSERT_NE(german_locale(), locale_t{});
      locale.emplace(german_locale());
    }
    const TimedOutcome outcome = measured([&] {
      if (c.per_file) {
        run_on_file(c.source, kTimedFile, with_limit(kShortLimit));
      } else {
        create_script_vm(c.source + kSavingOnFile, with_limit(kShortLimit));
      }
    });
    EXPECT_EQ(outcome.error, kTimeTimeout);
    EXPECT_GE(outcome.cpu, kShortLimit);
    EXPECT_LE(outcome.cpu, kShortLimit + kOverrun);
  }
}

// With the run clock standing still, only the alarm can tell the hook that the time is up.
TEST(ScriptTimeLimit, TheAlarmAloneEndsALoopWhenTheRunClockStandsStill) {
  HostServices services = still_clock();
  services.time_limit = 50ms;
  const TimedOutcome outcome =
      measured([&] { create_script_vm("while true do end" + kSavingOnFile, services); });
  EXPECT_EQ(outcome.error, kTimeTimeout);
  EXPECT_LE(outcome.cpu, services.time_limit + kOverrun);
}

// A library function can be a __close metamethod, which Lua calls in C while an error unwinds,
// where no instruction runs for the hook: each pending one would do its work after the limit.
TEST(ScriptTimeLimit, NoLibraryCallDoesItsWorkOnceTheRunHasTimedOut) {
  // The loop at the bottom of a deep recursion meets the limit; every level has one to close.
  const auto recursion = [](int levels, const std::string& closed) {
    return "local function f(n)\n"
           "  local x <close> = " +
           closed + "\n  if n < " + std::to_string(levels) +
           " then f(n + 1) else while true do local _ = ('x'):rep(8) end end\n"
           "end\n"
           "f(1)\n";
  };
  const struct {
    const char* name;
    std::string source;
  } cases[] = {
      {"copies of a long string",
       "getmetatable('').__close = string.upper\n"
       "local s = ('x'):rep(2^21)\n" +
           recursion(2000, "s")},
      {"steps of a pattern iterator, each matching until its first check",
       "local it = ('a'):rep(2^16):gmatch('.-b')\n"
       "local t = setmetatable({}, {__close = it})\n" +
           recursion(9000, "t")},
      {"full collections of a large heap",
       "getmetatable('').__close = collectgarbage\n"
       "local heap = {}\n"
       "for i = 1, 200000 do heap[i] = {} end\n" +
           recursion(800, "'collect'")},
  };
  // Room for making the heap before the limit, in a sanitized build too.
  constexpr std::chrono::nanoseconds kLimit = 1s;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TimedOutcome outcome =
        measured([&] { create_script_vm(c.source + kSavingOnFile, with_limit(kLimit)); });
    EXPECT_EQ(outcome.error, kTimeTimeout);
    EXPECT_GE(outcome.cpu, kLimit);
    EXPECT_LE(outcome.cpu, kLimit + kOverrun);
  }
}

// Lua closes every pending to-be-closed variable while an error unwinds, each by a call made in C
// that fails at once, but a failure costs microseconds: with one at every level of a recursion
// as deep as the memory limit allows, more than a second in all.
TEST(ScriptTimeLimit, ARecursionCannotPileUpClosesThatOutlastTheLimit) {
  const std::string recursion =
      "local function f() local x <close> = 'x'; f() end\n"
      "f()\n";
  for (const char* closer : {"error", "function() end", "true"}) {
    SCOPED_TRACE(closer);
    const TimedOutcome outcome = measured([&] {
      create_script_vm(
          std::string("getmetatable('').__close = ") + closer + "\n" + recursion + kSavingOnFile,
          with_limit(kShortLimit));
    });
    EXPECT_TRUE(outcome.error.starts_with("runtime error: ")) << outcome.error;
    EXPECT_LE(outcome.cpu, kShortLimit + kOverrun);
  }
}

// A ring sets the hook, which marks every call level of the state: in a deep recursion over a
// scattered heap a good part of the 10 ms between two signals, or all of it, which left the
// thread next to nothing for its own work. After the first, rings come at doubling spans.
TEST(ScriptTimeLimit, TheAlarmRingsAgainAtEverLongerSpans) {
  std::atomic<int> rings{0};
  {
    const auto start = thread_cpu_now();
    const CpuTimeAlarm alarm(
        1ms, [](void* count) noexcept { ++*static_cast<std::atomic<int>*>(count); }, &rings);
    // The timer goes off at most 64 times in this span: it rings at the 1st, 2nd, 4th, ..., 64th.
    while (thread_cpu_now() - start < 640ms) {
    }
  }
  EXPECT_GE(rings.load(), 5);
  EXPECT_LE(rings.load(), 7);
}

// Engine workers run scripts side by side; each run's alarm must reach its own thread.
TEST(ScriptTimeLimit, RunsOnSeveralThreadsEachEndAtTheirOwnLimit) {
  const std::chrono::nanoseconds limits[] = {kShortLimit, 2 * kShortLimit, 3 * kShortLimit};
  TimedOutcome outcomes[std::size(limits)];
  {
    std::vector<std::jthread> workers;
    for (std::size_t i = 0; i < std::size(limits); ++i) {
      workers.emplace_back([&outcome = outcomes[i], limit = limits[i]] {
        outcome =
            measured([&] { create_script_vm(kNulComparisons + kSavingOnFile, with_limit(limit)); });
      });
    }
  }
  for (std::size_t i = 0; i < std::size(limits); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(outcomes[i].error, kTimeTimeout);
    EXPECT_GE(outcomes[i].cpu, limits[i]);
    EXPECT_LE(outcomes[i].cpu, limits[i] + kOverrun);
  }
}

// Some libraries start their threads with every signal blocked.
TEST(ScriptTimeLimit, TheLimitHoldsOnAThreadThatBlocksEverySignal) {
  TimedOutcome outcome;
  std::thread blocking([&outcome] {
    sigset_t all;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, nullptr);
    outcome = measured(
        [] { create_script_vm(kNulComparisons + kSavingOnFile, with_limit(kShortLimit)); });
  });
  blocking.join();
  EXPECT_EQ(outcome.error, kTimeTimeout);
  EXPECT_LE(outcome.cpu, kShortLimit + kOverrun);
}

// While the script waits in a host call, another thread works for three times its limit.
TEST(ScriptTimeLimit, OnlyTheRunningThreadsCpuTimeCounts) {
  HostServices services = with_limit(100ms);
  services.log = [](std::string_view, std::string_view) {
    std::thread busy([] {
      const auto start = thread_cpu_now();
      while (thread_cpu_now() - start < 300ms) {
      }
    });
    busy.join();
  };
  std::optional<ActionPlan> plan;
  EXPECT_EQ(error_text([&] {
              plan = run_on_file("kestrane.log('wait')" + kSavingOnFile, kTimedFile, services);
            }),
            "(no error)");
  EXPECT_TRUE(plan.has_value());
}

// A host call makes a second state on the same thread, which outlives the first; the first then
// loops. Its alarm must hook it, not the newer state.
TEST(ScriptTimeLimit, TheAlarmHooksItsOwnStateWhenOthersLiveOnTheThread) {
  std::optional<ScriptVm> other;
  HostServices services = with_limit(kShortLimit);
  services.log = [&other](std::string_view, std::string_view) {
    other.emplace(create_script_vm("function on_file(f) end"));
  };
  const TimedOutcome outcome = measured([&] {
    create_script_vm("kestrane.log('another state')\n" + kNulComparisons + kSavingOnFile, services);
  });
  EXPECT_EQ(outcome.error, kTimeTimeout);
  EXPECT_LE(outcome.cpu, kShortLimit + kOverrun);
  EXPECT_TRUE(other.has_value());
}

TEST(ScriptTimeLimit, HonestRunsAreNeverInterrupted) {
  // A tenth of a second or so of real work, under the real limit.
  const std::string sorting = R"(
    local words = {}
    for i = 1, 50000 do words[i] = tostring((i * 7919) % 50000) end
    table.sort(words)
    function on_file(f) return {{op = 'save', name = words[1] .. words[50000]}} end
  )";
  std::optional<ActionPlan> plan;
  EXPECT_EQ(error_text([&] { plan = run_on_file(sorting, kTimedFile); }), "(no error)");
  ASSERT_TRUE(plan && plan->size() == 1u);
  EXPECT_EQ(std::get<SaveAction>(plan->front()).name, "09999");

  // Many runs back to back on one thread, each with a short limit of its own, honest ones and
  // runaway ones whose alarm rings (and rings again) until their state is dropped; together
  // they use the limit many times over. No run's alarm may reach another run, and none may
  // stay behind.
  constexpr std::chrono::nanoseconds kLimit = 50ms;
  // Honest runs have ten times the runaways' limit: making a state can cost a sanitized build
  // milliseconds of CPU, more when the kernel reclaims memory on the thread's behalf on a loaded
  // machine, and what is checked here is that no runaway's alarm reaches them.
  constexpr std::chrono::nanoseconds kHonestLimit = 10 * kLimit;
  const std::string honest =
      "function on_file(f)\n"
      "  local n = 0\n"
      "  for i = 1, 1000 do n = n + i end\n"
      "  return {{op = 'save', name = tostring(n)}}\n"
      "end";
  const std::string runaway = "local z = ('\\0'):rep(2^20)\nwhile true do local _ = z < z end";
  const int timers_before = live_timers();
  ASSERT_GE(timers_before, 0);
  const auto start = thread_cpu_now();
  int honest_runs = 0;
  while (thread_cpu_now() - start < 40 * kLimit) {
    for (int i = 0; i < 20; ++i, ++honest_runs) {
      std::optional<ActionPlan> sum;
      ASSERT_EQ(
          error_text([&] { sum = run_on_file(honest, kTimedFile, with_limit(kHonestLimit)); }),
          "(no error)")
          << "run " << honest_runs;
      ASSERT_TRUE(sum && sum->size() == 1u);
      EXPECT_EQ(std::get<SaveAction>(sum->front()).name, "500500");
    }
    ASSERT_EQ(error_text([&] { create_script_vm(runaway + kSavingOnFile, with_limit(kLimit)); }),
              kTimeTimeout);
  }
  EXPECT_EQ(live_timers(), timers_before);
}

// A state's alarm and locale belong to the thread that made it.
TEST(ScriptTimeLimitDeathTest, AStateIsDroppedOnlyByTheThreadThatMadeIt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        std::optional<ScriptVm> vm(create_script_vm("function on_file(f) end"));
        std::thread([&vm] { vm.reset(); }).join();
      },
      "dropped by a thread other than the one that made it");
}

// With the thread in a locale that collates by language and writes a decimal comma, a script
// still computes what it computes in "C", which is what a plain Lua interpreter runs in.
TEST(ScriptLocale, ScriptsComputeTheSameWhateverTheThreadsLocale) {
  const locale_t german = german_locale();
  ASSERT_NE(german, locale_t{});
  ThreadLocale in_german(german);
  // The fixture is what it claims to be.
  ASSERT_GT(::strcoll("B", "a"), 0);
  char comma[8];
  ::snprintf(comma, sizeof comma, "%.1f", 0.5);
  ASSERT_STREQ(comma, "0,5");

  const std::string checks = R"(
    assert('B' < 'a' and 'Z' <= 'a' and not ('a' < 'B'), 'byte order')
    local letters = {'b', 'B', 'a', 'A'}
    table.sort(letters)
    assert(table.concat(letters) == 'ABab', table.concat(letters))
    assert(tostring(0.5) == '0.5' and 1.5 .. '' == '1.5', tostring(0.5))
    assert(string.format('%.2f', 1.25) == '1.25', string.format('%.2f', 1.25))
    assert(tonumber('0.5') == 0.5 and tonumber('0,5') == nil, 'numerals')
    function on_file(f) return {{op = 'save', name = tostring(f.size / 4)}} end
  )";
  std::optional<ActionPlan> plan;
  EXPECT_EQ(error_text([&] { plan = run_on_file(checks, kTimedFile); }), "(no error)");
  ASSERT_TRUE(plan && plan->size() == 1u);
  EXPECT_EQ(std::get<SaveAction>(plan->front()).name, "0.5");
  EXPECT_EQ(::uselocale(locale_t{}), german);

  // States dropped in the order they were made: the thread runs in "C" until the last is gone.
  std::optional<ScriptVm> first(create_script_vm("function on_file(f) end"));
  std::optional<ScriptVm> second(create_script_vm("function on_file(f) end"));
  first.reset();
  EXPECT_NE(::uselocale(locale_t{}), german);
  second.reset();
  EXPECT_EQ(::uselocale(locale_t{}), german);
}

}  // namespace
}  // namespace tw
