// What one listing of a watch folder costs: a folder on a network file system is listed every
// few seconds besides being watched, so its cost bounds what watching a share takes. The
// listing runs on the watcher's thread; the process's CPU time is what counts.
//
//   build/release/bench/watch_bench
//
// The FUSE cases mount the folder again with bindfs (root, /dev/fuse) and are skipped without.
// Listings one right after another find every file's attributes still in FUSE's cache (one
// second), which a share listed every 3 s never does: BM_ShareAtRest watches a share of
// unchanged files for a minute at the real pace and counts the CPU time this process and the
// bindfs process spent, per minute, with and without trusting a folder's own times between the
// looks at all its entries (third argument).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "core/engine/watch/watch_event.hpp"
#include "core/engine/watch/watch_folder.hpp"
#include "core/engine/watch/watcher.hpp"
#include "tests/core/engine/bindfs_mount.hpp"
#include "tests/temp_dir.hpp"

namespace fs = std::filesystem;

namespace {

void fill(const fs::path& folder, int files) {
  fs::create_directories(folder);
  for (int i = 0; i < files; ++i)
    std::ofstream(folder / ("IMG_" + std::to_string(10000 + i) + ".jpg")) << "picture " << i;
}

// Lists `folder` as a periodic listing does, once per iteration, and waits for it to end.
void list_folder(benchmark::State& state, const fs::path& folder) {
  std::size_t reported = 0;
  tw::Watcher watcher([&](const tw::WatchNotice&) { ++reported; },
                      tw::WatcherOptions{.list_every = std::chrono::hours(1)});
  watcher.watch_task_folder(tw::find_watch_folder(folder), false);
  // Files written in the same tick of the clock as the watch was set up count as unseen, and
  // the first listing takes them; from then on they are remembered.
  watcher.list_changes();
  watcher.drain();
  reported = 0;
  for (auto _ : state) {
    watcher.list_changes();
    watcher.drain();
  }
  // Nothing changed: a listing reports nothing.
  if (reported != 0) state.SkipWithError("a listing of an unchanged folder reported something");
  state.counters["files"] = static_cast<double>(state.range(0));
}

void BM_ListLocalFolder(benchmark::State& state) {
  tw::TempDir dir;
  fill(dir.path() / "in", static_cast<int>(state.range(0)));
  list_folder(state, dir.path() / "in");
}
BENCHMARK(BM_ListLocalFolder)
    ->Arg(10'000)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// `files` files in `dir`/src, shown again at `dir`/mnt through bindfs; nothing, with the
// benchmark skipped and told why, where bindfs cannot mount.
std::optional<tw::BindfsMount> share_of(benchmark::State& state, const tw::TempDir& dir,
                                        int files) {
  fill(dir.path() / "src", files);
  fs::create_directories(dir.path() / "mnt");
  std::string why;
  auto mounted = tw::BindfsMount::mount(dir.path() / "src", dir.path() / "mnt", why);
  if (!mounted) state.SkipWithError(why.c_str());
  return mounted;
}

void BM_ListFolderThroughFuse(benchmark::State& state) {
  tw::TempDir dir;
  const auto mounted = share_of(state, dir, static_cast<int>(state.range(0)));
  if (!mounted) return;
  list_folder(state, dir.path() / "mnt");
}
BENCHMARK(BM_ListFolderThroughFuse)
    ->Arg(10'000)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

double cpu_seconds_of_self() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The CPU time of process `pid`, or a negative number when it is gone.
double cpu_seconds_of(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return -1;
  // utime and stime are the 14th and 15th fields, counted after the command's closing ")".
  std::istringstream fields(line.substr(line.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i)
    if (i >= 14) ticks += std::stod(field);
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

void BM_ShareAtRest(benchmark::State& state) {
  tw::TempDir dir;
  const auto mounted = share_of(state, dir, static_cast<int>(state.range(0)));
  if (!mounted) return;
  const fs::path mnt = dir.path() / "mnt";
  std::size_t reported = 0;
  // Third argument 0: every entry looked at by every listing, as before folders' own times
  // were trusted between the full looks.
  tw::WatcherOptions options;
  if (state.range(2) == 0) options.look_at_entries_every = std::chrono::milliseconds(0);
  tw::Watcher watcher([&](const tw::WatchNotice&) { ++reported; }, options);
  watcher.watch_task_folder(tw::find_watch_folder(mnt), false);
  // The first listing takes what was written in the clock tick of the watch's set-up.
  watcher.list_changes();
  watcher.drain();
  reported = 0;
  const auto seconds = std::chrono::seconds(state.range(1));
  for (auto _ : state) {
    const double self_before = cpu_seconds_of_self();
    const double bindfs_before = cpu_seconds_of(mounted->pid());
    std::this_thread::sleep_for(seconds);
    const double per_minute = 60.0 / static_cast<double>(seconds.count());
    state.counters["cpu_s_per_min"] = (cpu_seconds_of_self() - self_before) * per_minute;
    state.counters["bindfs_cpu_s_per_min"] =
        (cpu_seconds_of(mounted->pid()) - bindfs_before) * per_minute;
  }
  if (reported != 0) state.SkipWithError("a share at rest reported something");
  state.counters["files"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_ShareAtRest)
    ->Args({10'000, 60, 0})
    ->Args({10'000, 60, 1})
    ->Args({50'000, 60, 0})
    ->Args({50'000, 60, 1})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
