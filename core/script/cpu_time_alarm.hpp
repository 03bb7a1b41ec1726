#pragma once

#include <signal.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdint>

namespace tw {

// How soon an alarm rings again once it has rung, in CPU time of its thread.
inline constexpr std::chrono::milliseconds kCpuAlarmRepeat{10};

// An alarm on the CPU clock of the thread that sets it: a POSIX timer whose real-time signal of
// our own goes to that thread alone. Once the thread has used `after` more CPU time, the alarm
// rings, and again kCpuAlarmRepeat later, then after spans that double each time (20 ms, 40 ms,
// ...) until it is dropped: whatever a ring costs, the thread keeps nearly all of its time for
// its own work. Ringing marks the alarm and calls `ring(context)` inside the signal handler,
// whatever the thread is doing at that moment, even a single call that runs for seconds: `ring`
// may do async-signal-safe work only.
//
// The handler finds the alarm through a list of the thread's live alarms, never through a
// pointer carried by the signal: the timer is deleted, and the alarm leaves the list, before the
// destructor returns, so no signal reaches what `context` points to afterwards. An alarm is set
// and dropped on one thread; other threads never see its signal.
class CpuTimeAlarm {
 public:
  using Ring = void (*)(void* context) noexcept;

  // Throws Error when no timer can be made.
  CpuTimeAlarm(std::chrono::nanoseconds after, Ring ring, void* context);
  ~CpuTimeAlarm();
  CpuTimeAlarm(const CpuTimeAlarm&) = delete;
  CpuTimeAlarm& operator=(const CpuTimeAlarm&) = delete;

  // Whether the alarm has rung.
  bool rang() const noexcept { return rang_.load(std::memory_order_relaxed); }

  // Makes an alarm that has not rung yet ring once its thread's CPU clock reads `thread_time`
  // (at once when it already does), and repeat as before. May be called from any thread while
  // the alarm lives.
  void ring_at(std::chrono::nanoseconds thread_time) noexcept;

 private:
  // An owned POSIX timer, deleted with its owner.
  class Timer {
   public:
    Timer(int signal, std::uint64_t token);
    ~Timer();
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;
    timer_t get() const noexcept { return id_; }

   private:
    timer_t id_{};
  };

  // Keeps the alarm in its thread's list of live alarms for the life of the listing.
  class Listing {
   public:
    explicit Listing(CpuTimeAlarm* alarm);
    ~Listing();
    Listing(const Listing&) = delete;
    Listing& operator=(const Listing&) = delete;

   private:
    CpuTimeAlarm* alarm_;
  };

  static void on_signal(int signal, siginfo_t* info, void* context) noexcept;
  static int alarm_signal();

  const Ring ring_;
  void* const context_;
  // Tells this alarm's signals from a deleted timer's that were still on their way.
  const std::uint64_t token_;
  std::atomic<bool> rang_{false};
  // The timer's signals so far: it goes off every kCpuAlarmRepeat, and rings at the 1st, 2nd,
  // 4th, 8th, ... of them.
  std::atomic<std::uint32_t> signals_{0};
  std::atomic<CpuTimeAlarm*> next_{nullptr};  // the thread's next live alarm
  // Listed before the timer exists and until it is gone.
  Listing listing_;
  Timer timer_;
};

}  // namespace tw
