/*
 * Carries stop and reload requests to the run loop. Senders change the state under the mutex and
 * then notify; wait() looks at everything again after each wake-up and takes nothing itself.
 */
#include "core/engine/run/inbox.hpp"

#include "core/engine/mono_clock.hpp"

namespace tw {

void Inbox::request_stop() {
  {
    std::lock_guard lock(mutex_);
    // Never cleared, so a stop asked before wait() begins still ends it.
    stop_ = true;
  }
  changed_.notify_all();
}

bool Inbox::stop_requested() const {
  std::lock_guard lock(mutex_);
  return stop_;
}

bool Inbox::request_reload() {
  {
    std::lock_guard lock(mutex_);
    if (reloads_ >= kReloadCapacity) return false;
    ++reloads_;
  }
  changed_.notify_all();
  return true;
}

bool Inbox::take_reload() {
  std::lock_guard lock(mutex_);
  if (reloads_ == 0) return false;
  --reloads_;
  return true;
}

int Inbox::reloads_waiting() const {
  std::lock_guard lock(mutex_);
  return reloads_;
}

// The caller holds mutex_.
InboxReady Inbox::ready_now(const Ticker& ticker) const {
  return InboxReady{.stop = stop_, .reload = reloads_ > 0, .tick = ticker.ready()};
}

InboxReady Inbox::wait(const Ticker& ticker) {
  std::unique_lock lock(mutex_);
  for (;;) {
    const InboxReady ready = ready_now(ticker);
    if (ready.stop || ready.reload || ready.tick) return ready;
    // The ticker's clock may be a hand-moved one, so the wait only bounds the sleep; the
    // loop looks again after every wake-up.
    const auto left = ticker.due() - ticker.clock()();
    changed_.wait_for(lock, left);
  }
}

// Taking the lock waits out a waiter that has looked but is not yet asleep, so the notification
// cannot slip in between.
void Inbox::wake() {
  { std::lock_guard lock(mutex_); }
  changed_.notify_all();
}

}  // namespace tw
