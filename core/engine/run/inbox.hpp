#pragma once

#include <condition_variable>
#include <mutex>

#include "core/engine/run/ticker.hpp"

namespace tw {

// What woke the run loop; several may be ready at once.
struct InboxReady {
  bool stop = false;
  bool reload = false;
  bool tick = false;
};

// The run loop's one place to wait: a stop request, reload requests and the ticker. Senders
// never wait: a stop sets a flag, a reload request is counted, and counting stops at four
// because one waiting request is already enough to cause a reload.
class Inbox {
 public:
  static constexpr int kReloadCapacity = 4;

  Inbox() = default;
  Inbox(const Inbox&) = delete;
  Inbox& operator=(const Inbox&) = delete;

  void request_stop();
  bool stop_requested() const;

  // False when the request was dropped because four are already waiting.
  bool request_reload();
  // Takes one waiting request; false when there is none.
  bool take_reload();
  int reloads_waiting() const;

  // Blocks until a stop or a reload request is waiting or `ticker` has a tick due, and says
  // which. It does not take anything.
  InboxReady wait(const Ticker& ticker);

  // Makes a waiter look again; for a clock that is moved by hand.
  void wake();

 private:
  InboxReady ready_now(const Ticker& ticker) const;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool stop_ = false;
  int reloads_ = 0;
};

}  // namespace tw
