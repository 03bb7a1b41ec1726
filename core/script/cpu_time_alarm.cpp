#include "core/script/cpu_time_alarm.hpp"

#include <errno.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "base/error.hpp"

namespace tw {
namespace {

static_assert(std::atomic<std::uint32_t>::is_always_lock_free, "used in a signal handler");

// The live alarms of this thread, newest first. The signal handler walks the list while the
// thread itself may be changing it, so every link is an atomic that is changed by one store
// and the list is whole at every instant. Initial-exec TLS needs no allocation on first use,
// which a signal handler could not afford.
[[gnu::tls_model("initial-exec")]] constinit thread_local std::atomic<CpuTimeAlarm*> t_alarms{
    nullptr};

std::atomic<std::uint64_t> g_next_token{1};

timespec to_timespec(std::chrono::nanoseconds span) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(span);
  return timespec{static_cast<time_t>(seconds.count()),
                  static_cast<long>((span - seconds).count())};
}

}  // namespace

// Takes the highest real-time signal that nothing in the process handles yet, once.
int CpuTimeAlarm::alarm_signal() {
  static const int chosen = [] {
    for (int signal = SIGRTMAX; signal >= SIGRTMIN; --signal) {
      struct sigaction current {};
      if (::sigaction(signal, nullptr, &current) != 0) continue;
      if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) continue;
      struct sigaction action {};
      action.sa_sigaction = on_signal;
      action.sa_flags = SA_SIGINFO | SA_RESTART;
      ::sigemptyset(&action.sa_mask);
      if (::sigaction(signal, &action, nullptr) == 0) return signal;
    }
    throw Error("no real-time signal is free");
  }();
  return chosen;
}

void CpuTimeAlarm::on_signal(int, siginfo_t* info, void*) noexcept {
  const int saved_errno = errno;
  if (info->si_code == SI_TIMER) {
    const auto token = reinterpret_cast<std::uintptr_t>(info->si_value.sival_ptr);
    for (CpuTimeAlarm* alarm = t_alarms.load(); alarm != nullptr; alarm = alarm->next_.load()) {
      if (alarm->token_ == token) {
        alarm->rang_.store(true);
        const std::uint32_t count = alarm->signals_.fetch_add(1) + 1;
        if ((count & (count - 1)) == 0) alarm->ring_(alarm->context_);
        break;
      }
    }
  }
  errno = saved_errno;
}

CpuTimeAlarm::Listing::Listing(CpuTimeAlarm* alarm) : alarm_(alarm) {
  alarm_->next_.store(t_alarms.load());
  t_alarms.store(alarm_);
}

CpuTimeAlarm::Listing::~Listing() {
  std::atomic<CpuTimeAlarm*>* link = &t_alarms;
  while (link->load() != alarm_)
    link = &link->load()->next_;
  link->store(alarm_->next_.load());
}

CpuTimeAlarm::Timer::Timer(int signal, std::uint64_t token) {
  sigevent event{};
  event.sigev_notify = SIGEV_THREAD_ID;
  event.sigev_signo = signal;
  event.sigev_value.sival_ptr = reinterpret_cast<void*>(static_cast<std::uintptr_t>(token));
  event._sigev_un._tid = ::gettid();
  if (::timer_create(CLOCK_THREAD_CPUTIME_ID, &event, &id_) != 0) {
    throw Error::from_errno(errno).context("Failed to create a CPU-time timer");
  }
}

CpuTimeAlarm::Timer::~Timer() {
  ::timer_delete(id_);
}

CpuTimeAlarm::CpuTimeAlarm(std::chrono::nanoseconds after, Ring ring, void* context)
    : ring_(ring),
      context_(context),
      token_(g_next_token.fetch_add(1)),
      listing_(this),
      timer_(alarm_signal(), token_) {
  // A thread that blocks every signal (as some libraries' threads do) would hold the alarm's
  // signal back for ever. Nothing but these timers sends it, so it stays unblocked.
  sigset_t own;
  ::sigemptyset(&own);
  ::sigaddset(&own, alarm_signal());
  ::pthread_sigmask(SIG_UNBLOCK, &own, nullptr);

  itimerspec times{};
  // A zero time would disarm the timer instead.
  times.it_value = to_timespec(std::max(after, std::chrono::nanoseconds(1)));
  times.it_interval = to_timespec(kCpuAlarmRepeat);
  if (::timer_settime(timer_.get(), 0, &times, nullptr) != 0) {
    throw Error::from_errno(errno).context("Failed to set a CPU-time timer");
  }
}

void CpuTimeAlarm::ring_at(std::chrono::nanoseconds thread_time) noexcept {
  if (rang()) return;
  itimerspec times{};
  // The timer runs on its thread's CPU clock, so an absolute time is a reading of that clock.
  times.it_value = to_timespec(std::max(thread_time, std::chrono::nanoseconds(1)));
  times.it_interval = to_timespec(kCpuAlarmRepeat);
  ::timer_settime(timer_.get(), TIMER_ABSTIME, &times, nullptr);
}

CpuTimeAlarm::~CpuTimeAlarm() = default;

}  // namespace tw
