// What one listing of a watch folder costs: a folder on a network file system is listed every
// few seconds besides being watched, so its cost bounds what watching a share takes. The
// listing runs on the watcher's thread; the process's CPU time is what counts.
//
//   build/relwithdebinfo/bench/watch_bench
//
// The FUSE case mounts the folder again with bindfs (root, /dev/fuse) and is skipped without.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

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

void BM_ListFolderThroughFuse(benchmark::State& state) {
  tw::TempDir dir;
  fill(dir.path() / "src", static_cast<int>(state.range(0)));
  fs::create_directories(dir.path() / "mnt");
  std::string why;
  const auto mounted = tw::BindfsMount::mount(dir.path() / "src", dir.path() / "mnt", why);
  if (!mounted) {
    state.SkipWithError(why.c_str());
    return;
  }
  list_folder(state, dir.path() / "mnt");
}
BENCHMARK(BM_ListFolderThroughFuse)
    ->Arg(10'000)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
