// The engine where a watch folder's path can change under it: shares listed across reloads,
// file systems unmounted and mounted again, folders deleted and made again, links along the
// path pointed elsewhere, folders renamed on a share.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/file_io.hpp"
#include "core/engine/run/engine_control.hpp"
#include "core/engine/run/run_engine.hpp"
#include "core/engine/run/work_report.hpp"
#include "tests/core/engine/bindfs_mount.hpp"
#include "tests/core/engine/engine_harness.hpp"
#include "tests/core/engine/engine_test_support.hpp"
#include "tests/core/engine/scoped_mount.hpp"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace tw {
namespace {

// Looks and listings a few times a second, so a test waits little for either.
EngineOptions quick(EngineHarness& engine, std::chrono::milliseconds listing = 200ms) {
  EngineOptions options = engine.options();
  options.timings.network_listing = listing;
  options.timings.folder_look = 50ms;
  return options;
}

// A file lands on a share while another task's settings change: the reload that follows keeps
// what the share's listings remember, so the file is found by the next listing, not taken as
// having lain there before the watch. The listing period is long beside the reload's delay, so
// a watch built anew would nearly always begin after the file landed and before any listing.
TEST(EngineShares, AFileLandingOnAShareAcrossAReloadIsTaken) {
  EngineHarness engine;
  const fs::path src = engine.data() / "share-src";
  const fs::path mnt = engine.data() / "share";
  fs::create_directories(src);
  engine.add_task("nas", mnt, engine.data() / "out");
  const fs::path other = engine.add_task("local", engine.data() / "local", engine.data() / "o2");
  std::string why;
  const auto mounted = BindfsMount::mount(src, mnt, why);
  if (!mounted) GTEST_SKIP() << why;
  engine.start(quick(engine, 2s));

  constexpr int kRounds = 6;
  for (int k = 0; k < kRounds; ++k) {
    write_text(src / ("r" + std::to_string(k) + ".jpg"), "picture");
    write_text(other / "script.lua", "function on_file(f) end -- " + std::to_string(k) + "\n");
    ASSERT_TRUE(reloaded(engine, k + 1));
  }
  ASSERT_TRUE(eventually([&] { return engine.jobs.total() >= kRounds; })) << engine.jobs.total();
  for (int k = 0; k < kRounds; ++k)
    EXPECT_EQ(engine.jobs.count(mnt / ("r" + std::to_string(k) + ".jpg")), 1) << k;
  engine.stop();
}

// A watch folder that is itself a mount point: unmounted, its watch ends and the bare folder is
// watched; mounted again, the folder at the path is another one, and the engine watches that
// and takes what landed on it since the first watch ended. A memory card mounted at a fixed
// place (a tmpfs here, empty when mounted, written at once) and a share another machine went on
// writing while it was away.
TEST(EngineShares, AWatchFolderThatIsAMountPointIsWatchedAgainWhenMountedAgain) {
  struct Case {
    const char* what;
    bool share;
  };
  for (const Case c : {Case{"a local file system", false}, Case{"a share", true}}) {
    SCOPED_TRACE(c.what);
    EngineHarness engine;
    const fs::path src = engine.data() / "share-src";
    const fs::path at = engine.data() / "card";
    fs::create_directories(src);
    engine.add_task("card", at, engine.data() / "out");
    std::string why;
    std::optional<BindfsMount> share;
    std::optional<ScopedMount> card;
    const auto mount = [&] {
      if (c.share) {
        if (auto mounted = BindfsMount::mount(src, at, why)) share.emplace(std::move(*mounted));
        return share.has_value();
      }
      if (auto mounted = ScopedMount::tmpfs(at, "1m", why)) card.emplace(std::move(*mounted));
      return card.has_value();
    };
    if (!mount()) GTEST_SKIP() << why;
    engine.start(quick(engine));
    const fs::path first = c.share ? src / "first.jpg" : at / "first.jpg";
    write_text(first, "picture");
    ASSERT_TRUE(eventually([&] { return engine.jobs.count(at / "first.jpg") == 1; }));

    ASSERT_EQ(::umount2(at.c_str(), MNT_DETACH), 0);
    share.reset();
    card.reset();
    ASSERT_TRUE(reloaded(engine, 1));
    // Written while the share was away; nothing can land on the card then.
    if (c.share) write_text(src / "away.jpg", "picture");
    ASSERT_TRUE(mount());
    const fs::path back = c.share ? src / "back.jpg" : at / "back.jpg";
    write_text(back, "picture");
    ASSERT_TRUE(eventually([&] { return engine.jobs.count(at / "back.jpg") == 1; }));
    if (c.share) {
      EXPECT_TRUE(eventually([&] { return engine.jobs.count(at / "away.jpg") == 1; }));
    }
    EXPECT_EQ(engine.jobs.count(at / "first.jpg"), 1);
    engine.stop();
  }
}

// A file on a share is reported and waits to settle when the share goes away: forgotten with
// the watch, it is reported again when the share is back, and taken.
TEST(EngineShares, AFileWaitingToSettleWhenAShareGoesIsTakenWhenItComesBack) {
  EngineHarness engine;
  const fs::path src = engine.data() / "share-src";
  const fs::path mnt = engine.data() / "share";
  fs::create_directories(src);
  engine.add_task("nas", mnt, engine.data() / "out");
  std::optional<BindfsMount> share;
  std::string why;
  if (auto mounted = BindfsMount::mount(src, mnt, why)) share.emplace(std::move(*mounted));
  if (!share) GTEST_SKIP() << why;
  std::atomic<std::uint32_t> waiting{0};
  EngineOptions options = quick(engine);
  options.timings.settle = 3s;
  options.report.waiting = [&](const TaskFileCounts& counts) {
    const auto it = counts.find("nas");
    waiting = it == counts.end() ? 0 : it->second;
  };
  engine.start(std::move(options));

  write_text(src / "waiting.jpg", "picture");
  ASSERT_TRUE(eventually([&] { return waiting.load() == 1; }));
  ASSERT_EQ(::umount2(mnt.c_str(), MNT_DETACH), 0);
  share.reset();
  ASSERT_TRUE(reloaded(engine, 1));
  if (auto mounted = BindfsMount::mount(src, mnt, why)) share.emplace(std::move(*mounted));
  ASSERT_TRUE(share) << why;
  EXPECT_TRUE(eventually([&] { return engine.jobs.count(mnt / "waiting.jpg") == 1; }));
  engine.stop();
}

// The watch folder is deleted and made again, and a picture is copied into it before the
// engine has reloaded: the watch of the folder made again takes it.
TEST(EngineShares, AFileLandingInAWatchFolderMadeAgainIsTaken) {
  EngineHarness engine;
  const fs::path watch = engine.data() / "in";
  engine.add_task("photos", watch, engine.data() / "out");
  engine.start(quick(engine));
  write_text(watch / "before.jpg", "picture");
  ASSERT_TRUE(eventually([&] { return engine.jobs.count(watch / "before.jpg") == 1; }));

  fs::remove_all(watch);
  fs::create_directory(watch);
  write_text(watch / "gap.jpg", "picture");
  ASSERT_TRUE(reloaded(engine, 1));
  write_text(watch / "after.jpg", "picture");
  ASSERT_TRUE(eventually([&] { return engine.jobs.count(watch / "after.jpg") == 1; }));
  EXPECT_TRUE(eventually([&] { return engine.jobs.count(watch / "gap.jpg") == 1; }));
  engine.stop();
  EXPECT_EQ(engine.jobs.total(), 3);
}

// The task watches P/photos, where P is the user's link to A. P is pointed at B while the
// engine runs, and a picture is written in A: the engine never takes B's untouched picture of
// the same name for it, watches B/photos from then on, and whatever it took from A it took as
// A's, where it lies.
TEST(EngineShares, ALinkAboveTheWatchFolderPointedElsewhereTakesNothingThatDidNotArrive) {
  EngineHarness engine;
  const fs::path d = engine.data();
  fs::create_directories(d / "A" / "photos");
  fs::create_directories(d / "B" / "photos");
  write_text(d / "B" / "photos" / "same.jpg", "B's picture");
  fs::create_directory_symlink(d / "A", d / "P");
  engine.add_task("photos", d / "P" / "photos", d / "out");
  ASSERT_TRUE(clock_passes_ctimes({d / "B" / "photos" / "same.jpg"}));
  engine.start(quick(engine));

  fs::create_directory_symlink(d / "B", d / "P.next");
  fs::rename(d / "P.next", d / "P");
  write_text(d / "A" / "photos" / "same.jpg", "A's picture");
  ASSERT_TRUE(reloaded(engine, 1));
  write_text(d / "B" / "photos" / "new.jpg", "B's new picture");
  ASSERT_TRUE(eventually([&] { return engine.jobs.count(d / "B" / "photos" / "new.jpg") == 1; }));
  engine.stop();

  EXPECT_EQ(engine.jobs.count(d / "B" / "photos" / "same.jpg"), 0);
  EXPECT_EQ(engine.jobs.count(d / "P" / "photos" / "same.jpg"), 0);
  for (const auto& [path, count] : engine.jobs.counts()) {
    EXPECT_TRUE(path == d / "B" / "photos" / "new.jpg" || path == d / "A" / "photos" / "same.jpg")
        << path;
  }
}

// On a share a recursive task's sub-folder is renamed: what it held is not new for that, and
// only what arrives is taken.
TEST(EngineShares, ASubFolderRenamedOnAShareBringsNothingNew) {
  EngineHarness engine;
  const fs::path src = engine.data() / "share-src";
  const fs::path mnt = engine.data() / "share";
  fs::create_directories(src / "sub" / "deeper");
  write_text(src / "sub" / "old.jpg", "picture");
  write_text(src / "sub" / "deeper" / "older.jpg", "picture");
  ASSERT_TRUE(clock_passes_ctimes({src / "sub" / "old.jpg", src / "sub" / "deeper" / "older.jpg"}));
  engine.add_task("nas", mnt, engine.data() / "out", "function on_file(f) end\n",
                  /*recursive=*/true);
  std::string why;
  const auto mounted = BindfsMount::mount(src, mnt, why);
  if (!mounted) GTEST_SKIP() << why;
  engine.start(quick(engine, 100ms));

  fs::rename(src / "sub", src / "sub2");
  write_text(src / "sub2" / "new.jpg", "picture");
  ASSERT_TRUE(eventually([&] { return engine.jobs.count(mnt / "sub2" / "new.jpg") == 1; }));
  // Reported by a later listing than any that met the renamed folder first.
  write_text(src / "marker.jpg", "picture");
  ASSERT_TRUE(eventually([&] { return engine.jobs.count(mnt / "marker.jpg") == 1; }));
  engine.stop();
  EXPECT_EQ(engine.jobs.total(), 2);
  EXPECT_EQ(engine.jobs.count(mnt / "sub2" / "old.jpg"), 0);
  EXPECT_EQ(engine.jobs.count(mnt / "sub2" / "deeper" / "older.jpg"), 0);
}

}  // namespace
}  // namespace tw
