#include "core/engine/history/notifier.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace tw {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kDone = "Tidewell processing done";
const std::string kFailed = "Tidewell processing failed";

// A clock moved by hand and a sink that records what it is shown, as "title|body".
struct Fixture {
  Clock::time_point now{1000h};
  std::vector<std::string> shown;
  std::mutex mutex;
  // How far the clock moves while the sink shows something: a slow desktop.
  Clock::duration show_takes{0};
  Notifier notifier{make_notify_sink([this](const std::string& title, const std::string& body) {
                      const std::lock_guard lock(mutex);
                      shown.push_back(title + "|" + body);
                      now += show_takes;
                    }),
                    [this] { return now; }};

  void result(const std::string& title, const std::string& body = "f") {
    notifier.notify_result(title, body);
  }
};

std::string summary(int total, int ok, int failed) {
  return "Tidewell|另有 " + std::to_string(total) + " 个文件已处理（成功 " + std::to_string(ok) +
         " / 失败 " + std::to_string(failed) + "）";
}

TEST(Notifier, FirstResultOfAWindowIsShownTheRestCounted) {
  Fixture f;
  f.result(kDone, "a.png");
  for (int i = 0; i < 9; ++i) {
    f.now += 3s;
    f.result(kDone, "more");
  }
  EXPECT_EQ(f.shown, std::vector<std::string>{kDone + "|a.png"});
}

TEST(Notifier, NextWindowOpensWithTheSummaryOfTheLast) {
  Fixture f;
  // Ten results in the first window: eight done, two failed.
  for (int i = 0; i < 10; ++i)
    f.result(i == 3 || i == 7 ? kFailed : kDone, std::to_string(i));
  f.now += 45s;
  f.result(kFailed, "late");
  EXPECT_EQ(f.shown,
            (std::vector<std::string>{kDone + "|0", summary(10, 8, 2), kFailed + "|late"}));
  // The late result opened a window of its own and counts in its summary.
  f.now += 30s;
  f.result(kDone, "next");
  EXPECT_EQ(f.shown.at(3), summary(1, 0, 1));
  EXPECT_EQ(f.shown.at(4), kDone + "|next");
}

TEST(Notifier, WindowEdges) {
  struct Case {
    const char* name;
    std::chrono::seconds gap;  // between two results
    std::vector<std::string> shown;
  };
  const Case cases[] = {
      {"lone result still summarised", 40s, {kDone + "|1", summary(1, 1, 0), kDone + "|2"}},
      {"exactly thirty seconds", 30s, {kDone + "|1", summary(1, 1, 0), kDone + "|2"}},
      {"just under thirty seconds", 29s, {kDone + "|1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.result(kDone, "1");
    f.now += c.gap;
    f.result(kDone, "2");
    EXPECT_EQ(f.shown, c.shown);
  }
}

TEST(Notifier, WindowIsMeasuredFromTheCreationNotTheFirstResult) {
  Fixture f;
  f.now += 60s;
  // Nothing counted yet, so no summary: only the result.
  f.result(kDone, "1");
  // The window opened at the creation, long ago, so the next result closes it.
  f.now += 1s;
  f.result(kDone, "2");
  f.now += 1s;
  f.result(kDone, "3");
  EXPECT_EQ(f.shown, (std::vector<std::string>{kDone + "|1", summary(1, 1, 0), kDone + "|2"}));
}

TEST(Notifier, NewWindowStartsAfterTheSummaryWasShown) {
  Fixture f;
  f.show_takes = 10s;    // every call of the sink moves the clock
  f.result(kDone, "1");  // shown at 0 s; the clock reads 10 s
  f.now += 25s;
  f.result(kDone, "2");  // summary from 35 s to 45 s, then shown until 55 s
  ASSERT_EQ(f.shown, (std::vector<std::string>{kDone + "|1", summary(1, 1, 0), kDone + "|2"}));
  // 29 s after the summary ended, though 39 s after it began: still the same window.
  f.now += 19s;
  f.result(kDone, "3");
  EXPECT_EQ(f.shown.size(), 3u);
  f.now += 1s;
  f.result(kDone, "4");
  EXPECT_EQ(f.shown, (std::vector<std::string>{kDone + "|1", summary(1, 1, 0), kDone + "|2",
                                               summary(2, 2, 0), kDone + "|4"}));
}

TEST(Notifier, FailedAnywhereInTheTitleCountsAsFailure) {
  const std::string titles[] = {kFailed,  "failed", "xfailedx", "Failed",
                                "FAILED", "fail",   "",         kDone};
  Fixture f;
  for (const auto& title : titles)
    f.result(title);
  f.now += 30s;
  f.result(kDone);
  EXPECT_EQ(f.shown.at(1), summary(8, 5, 3));
}

TEST(Notifier, EachWorkerCountsForItself) {
  std::mutex mutex;
  std::vector<std::string> shown;
  const auto sink = make_notify_sink([&](const std::string& title, const std::string& body) {
    const std::lock_guard lock(mutex);
    shown.push_back(body);
  });
  Notifier first(sink, [] { return Clock::time_point{}; });
  Notifier second(sink, [] { return Clock::time_point{}; });
  std::thread a([&] {
    for (int i = 0; i < 100; ++i)
      first.notify_result(kDone, "a");
  });
  std::thread b([&] {
    for (int i = 0; i < 100; ++i)
      second.notify_result(kDone, "b");
  });
  a.join();
  b.join();
  std::sort(shown.begin(), shown.end());
  EXPECT_EQ(shown, (std::vector<std::string>{"a", "b"}));
}

TEST(Notifier, SharedNotifierShowsOneResultPerWindowAcrossThreads) {
  std::atomic<int> shown{0};
  Notifier notifier(make_notify_sink([&](const std::string&, const std::string&) { ++shown; }),
                    [] { return Clock::time_point{}; });
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i)
        notifier.notify_result(kDone, "x");
    });
  }
  for (auto& thread : threads)
    thread.join();
  EXPECT_EQ(shown.load(), 1);
}

}  // namespace
}  // namespace tw
