/*
 * Checks the parts a run loop sleeps on: a ticker that falls due by the clock, an inbox that
 * gathers stop and reload requests and blocks until something is ready, and a debounce that delays
 * a reload. Most tests move a fake clock by hand, so the edges of a period are hit to the
 * millisecond. Looking at what is ready and taking it are separate steps throughout: a request or
 * tick stays until it is taken.
 */
#include "core/engine/run/inbox.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <string>
#include <system_error>

#include "core/engine/mono_clock.hpp"
#include "core/engine/run/reload_debounce.hpp"
#include "core/engine/run/ticker.hpp"
#include "tests/core/engine/engine_test_support.hpp"

using namespace std::chrono_literals;

namespace tw {
namespace {

TEST(Ticker, DueOnePeriodAfterMadeThenAfterEachTake) {
  FakeMonoClock clock;
  Ticker ticker(clock.clock(), 300ms);
  clock.advance(299ms);
  EXPECT_FALSE(ticker.ready());
  EXPECT_FALSE(ticker.take());
  // 299 ms + 1 ms is exactly the period, so the edge itself already counts as due.
  clock.advance(1ms);
  EXPECT_TRUE(ticker.ready());

  // Taken late: the next tick counts from the take, and the missed ones do not pile up.
  clock.advance(1000ms);
  EXPECT_TRUE(ticker.take());
  EXPECT_FALSE(ticker.ready());
  EXPECT_FALSE(ticker.take());
  clock.advance(299ms);
  EXPECT_FALSE(ticker.ready());
  clock.advance(1ms);
  EXPECT_TRUE(ticker.take());
  EXPECT_EQ(ticker.due(), clock.now() + 300ms);
}

TEST(Inbox, CountsAtMostFourReloadRequests) {
  Inbox inbox;
  for (int i = 0; i < 4; ++i)
    EXPECT_TRUE(inbox.request_reload());
  // The fifth request is refused while four wait; once they are taken, a new one is accepted
  // again.
  EXPECT_FALSE(inbox.request_reload());
  EXPECT_EQ(inbox.reloads_waiting(), 4);
  for (int i = 0; i < 4; ++i)
    EXPECT_TRUE(inbox.take_reload());
  EXPECT_FALSE(inbox.take_reload());
  EXPECT_TRUE(inbox.request_reload());
}

TEST(Inbox, WaitSaysWhatIsReady) {
  FakeMonoClock clock;
  Ticker ticker(clock.clock(), 300ms);
  Inbox inbox;

  inbox.request_reload();
  // Returns at once because a reload already waits; the clock has not moved, so no tick is
  // reported with it.
  InboxReady ready = inbox.wait(ticker);
  EXPECT_TRUE(ready.reload);
  EXPECT_FALSE(ready.tick);
  EXPECT_FALSE(ready.stop);
  EXPECT_EQ(inbox.reloads_waiting(), 1);  // waiting takes nothing
  inbox.take_reload();

  // With the reload taken, two sources are ready together and one wait must report both.
  clock.advance(300ms);
  inbox.request_stop();
  ready = inbox.wait(ticker);
  EXPECT_TRUE(ready.tick);
  EXPECT_TRUE(ready.stop);
  EXPECT_FALSE(ready.reload);
}

TEST(Inbox, WaiterWakesForEachSource) {
  struct Case {
    const char* label;
    std::function<void(Inbox&, FakeMonoClock&)> send;
    bool stop, reload, tick;
  };
  const Case cases[] = {
      {"stop", [](Inbox& in, FakeMonoClock&) { in.request_stop(); }, true, false, false},
      {"reload", [](Inbox& in, FakeMonoClock&) { in.request_reload(); }, false, true, false},
      {"tick",
       [](Inbox& in, FakeMonoClock& c) {
         // Moving the fake clock notifies nobody, so the waiter needs the wake to look at the
         // ticker again. The clock moves first, or the woken waiter could find no tick due and
         // sleep on.
         c.advance(300ms);
         in.wake();
       },
       false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FakeMonoClock clock;
    // The hand-moved clock never reaches the tick by itself, so only the sender can end the
    // wait.
    Ticker ticker(clock.clock(), 300ms);
    Inbox inbox;
    auto waiting = std::async(std::launch::async, [&] { return inbox.wait(ticker); });
    EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout);
    c.send(inbox, clock);
    const InboxReady ready = waiting.get();
    EXPECT_EQ(ready.stop, c.stop);
    EXPECT_EQ(ready.reload, c.reload);
    EXPECT_EQ(ready.tick, c.tick);
  }
}

TEST(Inbox, RealClockTickEndsTheWait) {
  Ticker ticker(steady_now, 20ms);
  Inbox inbox;
  // Nobody sends anything here, so the wait has to end by itself when the 20 ms are over.
  const InboxReady ready = inbox.wait(ticker);
  EXPECT_TRUE(ready.tick);
  EXPECT_TRUE(ticker.take());
}

TEST(ReloadDebounce, DueAfterTheDelayFromTheFirstRequest) {
  FakeMonoClock clock;
  ReloadDebounce debounce(600ms);
  EXPECT_FALSE(debounce.pending());
  EXPECT_FALSE(debounce.due(clock.now()));

  const MonoTime first = clock.now();
  debounce.requested(first);
  clock.advance(500ms);
  debounce.requested(clock.now());  // later requests do not move it
  EXPECT_FALSE(debounce.due(clock.now()));
  EXPECT_FALSE(debounce.due(first - 1s));  // a clock reading earlier counts as not yet
  // Counted from the first request; had the one at 500 ms moved it, it would be due only at 1100
  // ms.
  EXPECT_TRUE(debounce.due(first + 600ms));

  debounce.clear();
  EXPECT_FALSE(debounce.pending());
  EXPECT_FALSE(debounce.due(first + 10s));
}

}  // namespace
}  // namespace tw
