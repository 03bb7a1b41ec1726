#include "imaging/thread_cpu.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace tw {

namespace {

// CPU time of helper threads that have ended.
std::atomic<std::int64_t> g_ended_helpers{0};

// Up to `size` bytes of `path` under `folder`, or an empty text.
std::string read_small(int folder, const char* path, std::size_t size) {
  const int fd = ::openat(folder, path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text(size, '\0');
  const ssize_t n = ::read(fd, text.data(), size);
  ::close(fd);
  text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return text;
}

}  // namespace

std::chrono::nanoseconds this_thread_cpu_time() noexcept {
  timespec now{};
  if (::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) != 0) return {};
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

std::optional<std::chrono::nanoseconds> ended_threads_cpu_time() noexcept {
  struct CloseDir {
    void operator()(DIR* dir) const { ::closedir(dir); }
  };
  try {
    const std::unique_ptr<DIR, CloseDir> tasks(::opendir("/proc/self/task"));
    if (!tasks) return std::nullopt;
    const int folder = ::dirfd(tasks.get());
    std::chrono::nanoseconds live{0};
    while (const dirent* entry = ::readdir(tasks.get())) {
      if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
      // The first field: nanoseconds on a CPU, from the same count as the process's clock.
      const std::string schedstat =
          read_small(folder, (std::string(entry->d_name) + "/schedstat").c_str(), 128);
      live += std::chrono::nanoseconds(std::strtoll(schedstat.c_str(), nullptr, 10));
    }
    timespec all{};
    if (::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &all) != 0) return std::nullopt;
    return std::chrono::seconds(all.tv_sec) + std::chrono::nanoseconds(all.tv_nsec) - live;
  } catch (...) {  // an allocation that failed: nothing is known
    return std::nullopt;
  }
}

std::chrono::nanoseconds ended_helpers_cpu_time() noexcept {
  return std::chrono::nanoseconds(g_ended_helpers.load(std::memory_order_relaxed));
}

HelperCpuCharge::HelperCpuCharge(const WorkStop* stop) noexcept
    : stop_(stop),
      charged_until_(stop != nullptr ? this_thread_cpu_time() : std::chrono::nanoseconds{}) {}

HelperCpuCharge::~HelperCpuCharge() {
  charge();
  // Whether or not it had work to charge, so that an encode spread over libaom's threads
  // meanwhile takes none of its time for theirs.
  g_ended_helpers.fetch_add(this_thread_cpu_time().count(), std::memory_order_relaxed);
}

void HelperCpuCharge::charge() noexcept {
  if (stop_ == nullptr) return;
  const std::chrono::nanoseconds now = this_thread_cpu_time();
  stop_->charge(now - charged_until_);
  charged_until_ = now;
}

}  // namespace tw
