// The engine over watch folders that are not plain local folders: shares that another machine
// writes, folders made after the engine started, and links.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/file_io.hpp"
#include "core/engine/history/history.hpp"
#include "core/engine/run/engine_control.hpp"
#include "core/engine/run/run_engine.hpp"
#include "tests/core/engine/bindfs_mount.hpp"
#include "tests/core/engine/engine_harness.hpp"
#include "tests/core/engine/engine_test_support.hpp"
#include "tests/fixtures_dir.hpp"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace tw {
namespace {

// A share at `mnt` whose other machine writes into `src`.
struct Share {
  fs::path src, mnt;
  std::string why;
  std::optional<BindfsMount> mount;

  explicit Share(const fs::path& under)
      : src(made(under / "share-src")),
        mnt(made(under / "share")),
        mount(BindfsMount::mount(src, mnt, why)) {}

  static fs::path made(const fs::path& folder) {
    fs::create_directories(folder);
    return folder;
  }
};

// A picture written on another machine into a share, which no event here tells of, is processed
// through the mount: its row names the file where the share shows it, the result is in the output
// folder, and the original is kept in the share.
TEST(EngineWatchFolders, APictureWrittenIntoAShareIsProcessedThroughTheMount) {
  EngineHarness engine;
  Share share(engine.data());
  if (!share.mount) GTEST_SKIP() << share.why;
  engine.add_task("nas", share.mnt, engine.data() / "out", kToWebp);
  EngineOptions options = engine.options();
  options.timings.network_listing = kNetworkListPeriod;
  options.process_job = nullptr;
  engine.start(std::move(options));
  EXPECT_EQ(engine.log_count("INFO Watch folder " + share.mnt.string() +
                             " is on a network file system; it is listed every 3000 ms as well"),
            1);

  write_file(share.src / "photo.png", fixture_bytes("grey8.png"));
  ASSERT_TRUE(eventually([&] { return !history_rows(engine.data()).empty(); }));
  engine.stop();
  ASSERT_TRUE(engine.control().wait_workers_done(60s));
  const auto rows = history_rows(engine.data());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].src, (share.mnt / "photo.png").string());
  EXPECT_EQ(rows[0].status, "ok") << rows[0].error;
  EXPECT_TRUE(fs::exists(engine.data() / "out" / "photo.webp"));
  EXPECT_EQ(read_file(share.src / "_originals" / "photo.png"), fixture_bytes("grey8.png"));
}

// Two thousand files written straight into a share, in its folder and in sub-folders made as they
// go, while the engine lists it many times over: each becomes exactly one job, whole, and none
// comes again while it stays as it was.
TEST(EngineWatchFolders, AStormWrittenIntoAShareGivesOneWholeJobPerFile) {
  EngineHarness engine;
  Share share(engine.data());
  if (!share.mount) GTEST_SKIP() << share.why;
  engine.add_task("nas", share.mnt, engine.data() / "out", "function on_file(f) end\n",
                  /*recursive=*/true);
  EngineOptions options = engine.options();
  options.timings.network_listing = 50ms;
  engine.start(std::move(options));

  constexpr int kFiles = 2000;
  const std::string content(3000, 'x');
  std::vector<fs::path> seen_as;
  for (int i = 0; i < kFiles; ++i) {
    const fs::path folder = i % 4 == 0 ? fs::path() : fs::path("sub" + std::to_string(i % 4));
    fs::create_directories(share.src / folder);
    const std::string name = "f" + std::to_string(i) + ".jpg";
    write_text(share.src / folder / name, content);
    seen_as.push_back(share.mnt / folder / name);
  }
  ASSERT_TRUE(eventually([&] { return engine.jobs.total() >= kFiles; }));
  // Listed again and again after the last of them.
  write_text(share.src / "last.jpg", content);
  ASSERT_TRUE(eventually([&] { return engine.jobs.count(share.mnt / "last.jpg") == 1; }));
  const auto since = engine.control().ticks.load();
  ASSERT_TRUE(eventually([&] { return engine.control().ticks.load() > since + 20; }));
  engine.stop();

  EXPECT_EQ(engine.jobs.total(), kFiles + 1);
  int wrong = 0;
  for (const fs::path& path : seen_as) {
    if (engine.jobs.count(path) != 1 || engine.jobs.size_seen(path) != 3000)
      ADD_FAILURE() << path << " taken " << engine.jobs.count(path) << " times" << (++wrong, "");
    if (wrong > 5) break;
  }
}

// A task whose watch folder does not exist when the engine starts: the log says so, and once the
// folder is made the engine watches it by itself, with a picture that landed in it meanwhile.
TEST(EngineWatchFolders, AWatchFolderMadeAfterTheStartIsWatchedWithoutARestart) {
  EngineHarness engine;
  const fs::path watch = engine.data() / "later" / "in";
  engine.add_task("later", watch, engine.data() / "out");
  fs::remove_all(engine.data() / "later");
  std::atomic<int> changes{0};
  EngineOptions options = engine.options();
  options.report.watches = [&] { ++changes; };
  engine.start(std::move(options));
  EXPECT_EQ(engine.log_count("WARN Failed to watch (directory missing?): " + watch.string()), 1);
  const int at_start = changes.load();
  EXPECT_GE(at_start, 1);

  fs::create_directories(watch);
  write_text(watch / "early.jpg", "picture");
  ASSERT_TRUE(eventually([&] { return changes.load() > at_start; }));
  write_text(watch / "late.jpg", "picture");
  ASSERT_TRUE(eventually([&] { return engine.jobs.total() == 2; }));
  EXPECT_EQ(engine.jobs.count(watch / "early.jpg"), 1);
  EXPECT_EQ(engine.jobs.count(watch / "late.jpg"), 1);
  EXPECT_EQ(engine.log_count("INFO Watch folder " + watch.string() + " is there now and watched"),
            1);
  engine.stop();
}

// Watch folders given as links: the user's own is followed and its pictures processed where the
// link leads, another user's is neither watched nor written into. When the user's link is
// pointed elsewhere, the engine watches where it leads now.
TEST(EngineWatchFolders, ALinkIsFollowedOnlyWhenItIsTheUsersOwn) {
  EngineHarness engine;
  const fs::path d = engine.data();
  for (const char* name : {"mine", "theirs", "moved"})
    fs::create_directories(d / name);
  engine.add_task("own", d / "own-link", d / "own-out", kToWebp);
  engine.add_task("foreign", d / "foreign-link", d / "foreign-out", kToWebp);
  fs::remove(d / "own-link");
  fs::remove(d / "foreign-link");
  fs::create_directory_symlink(d / "mine", d / "own-link");
  fs::create_directory_symlink(d / "theirs", d / "foreign-link");
  ASSERT_EQ(::lchown((d / "foreign-link").c_str(), kOtherUser, kOtherUser), 0);
  EngineOptions options = engine.options();
  options.process_job = nullptr;
  engine.start(std::move(options));
  EXPECT_EQ(engine.log_count("WARN Watch folder " + (d / "foreign-link").string() +
                             " is a symbolic link of another user's (uid 4242), so it is not "
                             "followed"),
            1);

  write_file(d / "theirs" / "bait.png", fixture_bytes("grey8.png"));
  write_file(d / "mine" / "photo.png", fixture_bytes("grey8.png"));
  ASSERT_TRUE(eventually([&] { return history_rows(d).size() == 1; }));
  EXPECT_EQ(history_rows(d)[0].src, (d / "mine" / "photo.png").string());
  EXPECT_TRUE(fs::exists(d / "mine" / "_originals" / "photo.png"));

  fs::create_directory_symlink(d / "moved", d / "next-link");
  fs::rename(d / "next-link", d / "own-link");
  ASSERT_TRUE(eventually([&] {
    return engine.log_count("INFO Task table hot-reloaded") >= 1 &&
           engine.log_count("WARN Watch folder " + (d / "own-link").string() +
                            " leads elsewhere now; its watch has ended") == 1;
  }));
  const auto ticks = engine.control().ticks.load();
  ASSERT_TRUE(eventually([&] { return engine.control().ticks.load() > ticks; }));
  write_file(d / "mine" / "stale.png", fixture_bytes("grey8.png"));
  write_file(d / "moved" / "next.png", fixture_bytes("rgb8.png"));
  ASSERT_TRUE(eventually([&] { return history_rows(d).size() == 2; }));
  engine.stop();
  ASSERT_TRUE(engine.control().wait_workers_done(60s));

  const auto rows = history_rows(d);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].src, (d / "moved" / "next.png").string());
  EXPECT_TRUE(fs::exists(d / "theirs" / "bait.png"));
  EXPECT_FALSE(fs::exists(d / "theirs" / "_originals"));
  EXPECT_TRUE(fs::exists(d / "mine" / "stale.png"));
}

}  // namespace
}  // namespace tw
