// Each attempt at a file is held to a budget of CPU time: over it, the attempt fails with a
// message naming the budget, and the file takes the road of any failure (retried once, then
// quarantined with its original bytes, nothing the attempts wrote left behind).
#include "core/engine/attempt/attempt_budget.hpp"

#include <gtest/gtest.h>
#include <time.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/file_io.hpp"
#include "core/engine/attempt/imaging_threads.hpp"
#include "core/engine/attempt/process_file.hpp"
#include "core/engine/history/history.hpp"
#include "core/engine/history/notifier.hpp"
#include "imaging/decoded_image.hpp"
#include "imaging/encode.hpp"
#include "imaging/encode_avif.hpp"
#include "imaging/resize.hpp"
#include "tests/core/engine/plan_test_support.hpp"
#include "tests/core/log/captured_log.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;
using namespace plan_test;
using namespace std::chrono_literals;

// One file processed with a small budget, a real history database and a captured log.
class BudgetedProcessing {
 public:
  explicit BudgetedProcessing(std::chrono::nanoseconds budget) {
    HistoryOptions options;
    options.log = log.sink();
    history = open_history(space.root.path() / "db" / "history.db", options);
    environment.log = log.sink();
    environment.guards = make_processing_guards();
    environment.script_services = counting_clock();
    environment.attempt_cpu_budget = budget;
  }

  bool run(const fs::path& path, const std::string& script) {
    Notifier notifier(make_notify_sink([](const std::string&, const std::string&) {}));
    return process_file(std::make_shared<const Task>(space.task()),
                        std::make_shared<const std::string>(script), path, *history, notifier, true,
                        environment);
  }

  std::vector<HistoryRow> rows() { return query_history(*history, std::nullopt, 100); }

  Workspace space;
  CapturedLog log;
  std::shared_ptr<HistoryDb> history;
  ProcessEnvironment environment;
};

// A script that spends its CPU time in Lua on the attempts whose clock second is below
// `burn_below`, then returns `plan`. Forty million loop steps take far more than 20 ms.
std::string script_burning(int burn_below, const std::string& plan) {
  return "function on_file(f)\n  if kestrane.now().s < " + std::to_string(burn_below) +
         " then for i = 1, 40000000 do end end\n  return " + plan + "\nend\n";
}

TEST(AttemptBudget, MessageNamesTheBudget) {
  EXPECT_EQ(attempt_budget_message(600s),
            "processing stopped: an attempt at a file may use 600 s of CPU time");
  EXPECT_EQ(attempt_budget_message(20ms),
            "processing stopped: an attempt at a file may use 20 ms of CPU time");
}

// Sixty-three conversions and a Save (the most a plan holds), each conversion a search down to the
// floor for a 1 KB file of noise: far past 20 ms. Both attempts stop inside the encodes and the
// file is quarantined as it came.
TEST(AttemptBudget, AFileOverItsBudgetFailsTwiceAndIsQuarantinedWhole) {
  BudgetedProcessing p(20ms);
  const std::string noise = noise_webp(384);
  const fs::path file = p.space.put("in/noise.webp", noise);
  std::string plan = "{";
  for (int i = 0; i < 63; ++i)
    plan += " { op = 'convert', format = 'webp', quality = 100, max_kb = 1 },";
  plan += " { op = 'save' } }";

  EXPECT_TRUE(p.run(file, script_returning(plan)));
  const std::string message = attempt_budget_message(20ms);
  ASSERT_EQ(p.rows().size(), 1u);
  EXPECT_EQ(p.rows()[0].status, "fail");
  // Both attempts ran out of the same budget: the reason is said once.
  EXPECT_EQ(p.rows()[0].error, message);
  const auto warnings = p.log.messages("WARN");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find(message), std::string::npos) << warnings[0];
  EXPECT_EQ(p.space.tree(), std::vector<std::string>{"in/_kestrane_failed/noise.webp"});
  EXPECT_EQ(read_file(p.space.watch / "_kestrane_failed" / "noise.webp"), noise);
}

// The script's own CPU time counts; the attempt then stops before its first operation: the
// plan's Save does not even make the output folder.
TEST(AttemptBudget, AnAttemptStopsBetweenOperations) {
  BudgetedProcessing p(20ms);
  const fs::path file = p.space.put("in/photo.jpg", read_file(fixture("rgb.jpg")));
  EXPECT_TRUE(p.run(file, script_burning(2, "{ { op = 'save' }, { op = 'save' } }")));
  ASSERT_EQ(p.rows().size(), 1u);
  EXPECT_EQ(p.rows()[0].status, "fail");
  EXPECT_EQ(p.space.tree(), std::vector<std::string>{"in/_kestrane_failed/photo.jpg"});
  EXPECT_FALSE(fs::exists(p.space.output));
}

// The retry starts with a budget of its own: a first attempt that spent all of its budget does
// not hold the second one back.
TEST(AttemptBudget, EachAttemptHasABudgetOfItsOwn) {
  BudgetedProcessing p(20ms);
  const fs::path file = p.space.put("in/photo.jpg", read_file(fixture("rgb.jpg")));
  EXPECT_TRUE(p.run(file, script_burning(1, "{ { op = 'save' } }")));
  ASSERT_EQ(p.rows().size(), 1u);
  EXPECT_EQ(p.rows()[0].status, "ok");
  const auto warnings = p.log.messages("WARN");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find(attempt_budget_message(20ms)), std::string::npos) << warnings[0];
  EXPECT_EQ(p.space.tree(), (std::vector<std::string>{"in/_originals/photo.jpg", "out/photo.jpg"}));
}

std::chrono::nanoseconds process_cpu_time() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

std::chrono::nanoseconds attempt_thread_cpu_time() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

DecodedImage picture_of_noise(std::uint32_t side) {
  DecodedImage image = allocate_image(side, side, PixelLayout::Rgb8);
  std::uint32_t state = 12345;
  for (auto& byte : image.pixels) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<std::uint8_t>(state >> 16);
  }
  return image;
}

// The budget covers the threads working for the attempt: resizes spread over eight threads,
// which leave the attempt's own thread a small share of the work (and, on a machine of few
// CPUs, of the time), stop within the budget and a fraction of a second of the whole process's
// CPU time.
TEST(AttemptBudget, ResizeBandsOnOtherThreadsCount) {
  const DecodedImage picture = picture_of_noise(1024);
  const std::chrono::nanoseconds before = process_cpu_time();
  try {
    const AttemptBudget budget(300ms);
    for (int i = 0; i < 100000; ++i)
      resize_lanczos3(picture, 1000, 1000, 8);
    FAIL() << "the resizes never stopped";
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), attempt_budget_message(300ms));
  }
  const std::chrono::nanoseconds used = process_cpu_time() - before;
  EXPECT_LT(used, 300ms + 1s) << used.count() / 1000000 << " ms";
}

// What is left of an attempt's budget, which work that cannot be stopped asks before it starts:
// the budget less the attempt thread's time and what other threads charged.
TEST(AttemptBudget, SaysWhatIsLeftOfIt) {
  const AttemptBudget budget(10s);
  const WorkStop* stop = current_work_stop();
  ASSERT_NE(stop, nullptr);
  const std::optional<std::chrono::nanoseconds> first = stop->time_left();
  ASSERT_TRUE(first);
  EXPECT_LE(*first, 10s);
  EXPECT_GT(*first, 9s);
  const std::chrono::nanoseconds began = attempt_thread_cpu_time();
  while (attempt_thread_cpu_time() - began < 50ms) {
  }
  stop->charge(2s);
  const std::optional<std::chrono::nanoseconds> second = stop->time_left();
  ASSERT_TRUE(second);
  EXPECT_LE(*second, *first - 2s - 50ms);
  EXPECT_GT(*second, 7s);
  EXPECT_FALSE(stop->requested());
}

// libaom's threads count too: the attempt stops before its own thread alone has used the
// budget, once what they used with it makes the budget.
TEST(AttemptBudget, TheAvifEncodersThreadsCount) {
  if (usable_cpu_count() < 2) GTEST_SKIP() << "one CPU: libaom gets no threads";
  const DecodedImage picture = picture_of_noise(384);
  set_engine_worker_count(1);
  const std::chrono::nanoseconds process_before = process_cpu_time();
  const std::chrono::nanoseconds thread_before = attempt_thread_cpu_time();
  try {
    const AttemptBudget budget(1s);
    for (int i = 0; i < 1000; ++i)
      encode_image(picture, OutputFormat::Avif, 100, 1);
    ADD_FAILURE() << "the encodes never stopped";
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), attempt_budget_message(1s));
  }
  const std::chrono::nanoseconds own = attempt_thread_cpu_time() - thread_before;
  const std::chrono::nanoseconds used = process_cpu_time() - process_before;
  set_engine_worker_count(2);
  EXPECT_LT(own, 900ms) << own.count() / 1000000 << " ms on the attempt's thread";
  EXPECT_LT(used, 1s + 2s) << used.count() / 1000000 << " ms in all";
}

}  // namespace
}  // namespace tw
