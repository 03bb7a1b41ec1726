/*
 * Checks how a showing of the tray menu is judged dead: no heartbeat since it began, and no
 * rebuild of the window since then. A clock moved by hand replaces real waiting.
 */
#include "app/tray/tray_watch.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tw {
namespace {

using namespace std::chrono_literals;

class TrayMenuWatchTest : public ::testing::Test {
 protected:
  // Declared before the watch, whose clock reads it, so that it is set by then.
  MonoTime now = MonoTime{} + 1h;
  TrayMenuWatch watch{[this] { return now; }};
};

TEST_F(TrayMenuWatchTest, APageThatAnswersIsNeverStale) {
  const auto showing = watch.begin_showing();
  now += 40ms;
  watch.heartbeat();
  now += 3s;
  EXPECT_FALSE(watch.stale(showing));
}

TEST_F(TrayMenuWatchTest, AHeartbeatInTheSameMillisecondCounts) {
  const auto showing = watch.begin_showing();
  watch.heartbeat();
  EXPECT_FALSE(watch.stale(showing));
}

TEST_F(TrayMenuWatchTest, AHeartbeatFromBeforeTheShowingDoesNot) {
  watch.heartbeat();
  now += 1ms;
  const auto showing = watch.begin_showing();
  now += 3s;
  EXPECT_TRUE(watch.stale(showing));
}

TEST_F(TrayMenuWatchTest, TwoShowingsOnADeadPageGiveOneRebuild) {
  const auto first = watch.begin_showing();
  now += 1s;
  const auto second = watch.begin_showing();
  int rebuilds = 0;
  // Each showing's check runs 3 s after it; a stale one rebuilds the window.
  const std::pair<TrayMenuWatch::Showing, MonoTime> checks[] = {{first, now + 2s},
                                                                {second, now + 3s}};
  for (const auto& [showing, at] : checks) {
    now = at;
    if (watch.stale(showing)) {
      watch.rebuilt();
      ++rebuilds;
    }
  }
  // The first check is stale and rebuilds; that retires the second showing too, since it belongs
  // to the window before the rebuild.
  EXPECT_EQ(rebuilds, 1);
  EXPECT_EQ(watch.generation(), 1u);
  // A later showing of the rebuilt window is watched afresh.
  now += 1s;
  // No time passes between this showing and its check: the delay is the caller's, stale() does not
  // demand one.
  EXPECT_TRUE(watch.stale(watch.begin_showing()));
}

}  // namespace
}  // namespace tw
