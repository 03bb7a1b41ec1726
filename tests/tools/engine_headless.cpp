// Runs the engine without the desktop shell on the data directory of KESTRANE_DATA_DIR (or
// the user's), until SIGINT or SIGTERM. For tests and benchmarks; not a product command.
//
//   engine_headless [config-file]
//
// Notifications are printed to standard error. After the stop the queued jobs are finished
// before the program exits.
#include <fmt/format.h>
#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "base/error.hpp"
#include "core/engine/history/notify_sink.hpp"
#include "core/engine/run/engine_control.hpp"
#include "core/engine/run/run_engine.hpp"
#include "core/store/data_dir.hpp"

int main(int argc, char** argv) {
  if (argc > 2) {
    std::fprintf(stderr, "usage: %s [config-file]\n", argv[0]);
    return 2;
  }
  const std::filesystem::path config =
      argc == 2 ? std::filesystem::path(argv[1]) : tw::config_path();

  // Every thread started from here on inherits the blocked signals, so only the waiter
  // below ever takes them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  auto control = std::make_shared<tw::EngineControl>();
  std::thread waiter([control, stop_signals] {
    int signal = 0;
    sigwait(&stop_signals, &signal);
    control->request_stop();
  });
  waiter.detach();

  auto print_mutex = std::make_shared<std::mutex>();
  auto sink =
      tw::make_notify_sink([print_mutex](const std::string& title, const std::string& body) {
        std::lock_guard lock(*print_mutex);
        std::fprintf(stderr, "notification: %s: %s\n", title.c_str(), body.c_str());
      });

  tw::EngineOptions options;
  options.on_ready = [] { std::fprintf(stderr, "engine ready\n"); };
  try {
    tw::run_engine(config, sink, control, std::move(options));
  } catch (const tw::Error& e) {
    std::fprintf(stderr, "engine failed: %s\n", e.full().c_str());
    return 1;
  }
  control->wait_workers_done(std::chrono::hours(1));
  std::fprintf(stderr, "engine stopped\n");
  return 0;
}
