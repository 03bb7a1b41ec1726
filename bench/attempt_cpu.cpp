// attempt_cpu [--workers N] BUDGET_S CONVERTS INPUT avif|webp QUALITY MAX_KB
//   Runs CONVERTS conversions of INPUT as one attempt does under a budget of BUDGET_S seconds of
//   CPU time (each a search for MAX_KB, as a plan's Convert with max_kb), and prints how the
//   attempt ended, the CPU time of its own thread and that of the whole process: whatever
//   threads the work spreads over, the process should stop within the budget and a little.
//   --workers tells the engine's imaging how many workers share the machine (1: every CPU).
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string_view>

#include "base/error.hpp"
#include "core/engine/attempt/attempt_budget.hpp"
#include "core/engine/attempt/imaging_threads.hpp"
#include "imaging/decode.hpp"
#include "imaging/encode.hpp"
#include "imaging/probe.hpp"

namespace {

double seconds(clockid_t clock) {
  timespec now{};
  ::clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 && std::string_view(argv[1]) == "--workers") {
    tw::set_engine_worker_count(static_cast<unsigned>(std::atoi(argv[2])));
    argv += 2;
    argc -= 2;
  }
  if (argc != 7) {
    std::fprintf(stderr,
                 "usage: attempt_cpu [--workers N] BUDGET_S CONVERTS INPUT avif|webp QUALITY "
                 "MAX_KB\n");
    return 2;
  }
  try {
    const auto format = tw::output_format_from_name(argv[4]);
    if (!format) throw std::runtime_error("unknown format");
    const tw::ImageMeta meta = tw::probe_image(argv[3]);
    const tw::DecodedImage image = tw::load_oriented_image(argv[3], meta.orientation);
    const double process_before = seconds(CLOCK_PROCESS_CPUTIME_ID);
    const double thread_before = seconds(CLOCK_THREAD_CPUTIME_ID);
    const char* outcome = "done";
    try {
      const tw::AttemptBudget budget(std::chrono::seconds(std::atoi(argv[1])));
      for (int i = 0; i < std::atoi(argv[2]); ++i)
        tw::encode_image(image, *format, static_cast<std::uint8_t>(std::atoi(argv[5])),
                         std::strtoull(argv[6], nullptr, 10));
    } catch (const tw::Error& e) {
      outcome = "stopped";
      std::printf("%s\n", e.full().c_str());
    }
    std::printf("%s: attempt thread %.1f s, process %.1f s\n", outcome,
                seconds(CLOCK_THREAD_CPUTIME_ID) - thread_before,
                seconds(CLOCK_PROCESS_CPUTIME_ID) - process_before);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
