/*
 * Tests how a watch folder's path is resolved through symbolic links, how a refusal is worded and
 * how a network mount is told from a local folder. The link tests build a small tree in a fresh
 * temporary folder, pass a path in it to find_watch_folder and check the result, or the message
 * watch_folder_refusal makes from it. Links owned by a second uid are set up with lchown, so the
 * process needs the right to give files away, as root has.
 */
#include "core/engine/watch/watch_folder.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "tests/core/engine/bindfs_mount.hpp"
#include "tests/core/engine/engine_test_support.hpp"
#include "tests/temp_dir.hpp"

namespace fs = std::filesystem;

namespace tw {
namespace {

// The target is stored as written, so a relative one is resolved from the folder that holds the
// link.
void own_link(const fs::path& target, const fs::path& link) {
  fs::create_directory_symlink(target, link);
}

void foreign_link(const fs::path& target, const fs::path& link) {
  fs::create_directory_symlink(target, link);
  // lchown changes the link itself; chown would follow it and change the folder it leads to.
  ASSERT_EQ(::lchown(link.c_str(), kOtherUser, kOtherUser), 0);
}

// Where a task's folder leads, for each way it can be set up under a folder `d`: the folder
// given, the state, the path to watch, whether a link was followed, and what is refused.
TEST(WatchFolder, FollowsOnlyTheUsersOwnLinks) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& d)> setup;
    const char* entered;
    WatchFolder::State state;
    const char* path;  // relative to d
    bool through_link;
    const char* refused;  // relative to d; empty when nothing is
    // Set only where a link is refused: a plain file gives nullopt, while the loop expects a
    // present value of 0.
    std::optional<uid_t> owner;
  };
  using S = WatchFolder::State;
  const Case cases[] = {
      {"folder", [](const fs::path& d) { fs::create_directory(d / "pics"); }, "pics", S::folder,
       "pics", false, "", std::nullopt},
      {"missing", [](const fs::path&) {}, "pics", S::missing, "pics", false, "", std::nullopt},
      {"file", [](const fs::path& d) { write_text(d / "pics", "x"); }, "pics", S::refused, "pics",
       false, "pics", std::nullopt},
      {"own link",
       [](const fs::path& d) {
         fs::create_directory(d / "real");
         own_link(d / "real", d / "pics");
       },
       "pics", S::folder, "real", true, "", std::nullopt},
      {"own relative links below a linked parent",
       [](const fs::path& d) {
         fs::create_directories(d / "a" / "x");
         fs::create_directories(d / "real");
         // b/pics is a/pics, which leads through x/../c to a/c, and from there ../real leads to
         // d/real. The folder a/x exists because the path passes through it.
         own_link(d / "a", d / "b");
         own_link("../real", d / "a" / "c");
         own_link("x/../c", d / "a" / "pics");
       },
       "b/pics", S::folder, "real", true, "", std::nullopt},
      {"own link given with a trailing separator",
       [](const fs::path& d) {
         fs::create_directory(d / "real");
         own_link(d / "real", d / "pics");
       },
       "pics/", S::folder, "real", true, "", std::nullopt},
      {"own link to nothing yet", [](const fs::path& d) { own_link(d / "later", d / "pics"); },
       "pics", S::missing, "later", true, "", std::nullopt},
      {"another user's link",
       [](const fs::path& d) {
         fs::create_directory(d / "real");
         foreign_link(d / "real", d / "pics");
       },
       "pics", S::refused, "pics", false, "pics", kOtherUser},
      {"another user's link given with a trailing separator",
       [](const fs::path& d) {
         // With a trailing separator, even lstat looks through the link to the folder, so the
         // link's owner would go unnoticed unless the separator is dealt with first.
         fs::create_directory(d / "real");
         foreign_link(d / "real", d / "pics");
       },
       "pics/", S::refused, "pics", false, "pics", kOtherUser},
      {"own link to another user's link",
       [](const fs::path& d) {
         fs::create_directory(d / "real");
         foreign_link(d / "real", d / "middle");
         // The first link is followed and the second is not, so the path stops at middle while
         // link still holds the folder as given.
         own_link(d / "middle", d / "pics");
       },
       "pics", S::refused, "middle", true, "middle", kOtherUser},
      {"links in a loop",
       [](const fs::path& d) {
         own_link(d / "b", d / "pics");
         own_link(d / "pics", d / "b");
       },
       "pics", S::refused, "", true, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // Links in the temporary path itself would otherwise be resolved too, and the expected paths
    // would not match.
    const fs::path d = fs::canonical(dir.path());
    c.setup(d);
    const WatchFolder found = find_watch_folder(d / c.entered);
    EXPECT_EQ(found.state, c.state);
    if (*c.path) {
      EXPECT_EQ(found.path, d / c.path);
    }
    EXPECT_EQ(found.link.has_value(), c.through_link);
    if (c.through_link) {
      // Paths compare by element, so "pics/" differs from "pics": the link must keep the spelling
      // it was given. value_or covers an empty link, as the failed check above does not stop the
      // test.
      EXPECT_EQ(found.link.value_or(fs::path()), d / c.entered);
    }
    // An empty string skips the comparison and does not claim that refused_path is empty.
    if (*c.refused) {
      EXPECT_EQ(found.refused_path, d / c.refused);
    }
    EXPECT_EQ(found.owner, c.owner);
  }
}

TEST(WatchFolder, RefusalNamesWhatIsRefused) {
  TempDir dir;
  const fs::path d = dir.path();
  fs::create_directory(d / "real");
  foreign_link(d / "real", d / "shared");
  write_text(d / "file", "x");
  own_link(d / "loop", d / "loop");
  EXPECT_EQ(watch_folder_refusal(find_watch_folder(d / "shared")).full(),
            "Watch folder " + (d / "shared").string() +
                " is a symbolic link of another user's (uid 4242), so it is not followed");
  EXPECT_EQ(watch_folder_refusal(find_watch_folder(d / "file")).full(),
            "Watch folder " + (d / "file").string() + " is not a folder");
  EXPECT_EQ(watch_folder_refusal(find_watch_folder(d / "loop")).full(),
            "Watch folder " + (d / "loop").string() + " leads through too many symbolic links");
}

TEST(WatchFolder, NetworkFileSystemsAreToldByTheirType) {
  TempDir dir;
  const fs::path src = dir.path() / "src";
  const fs::path mnt = dir.path() / "mnt";
  fs::create_directories(src);
  fs::create_directories(mnt);
  EXPECT_FALSE(on_network_file_system(src));
  EXPECT_FALSE(on_network_file_system(dir.path() / "missing"));
  std::string why;
  const auto mounted = BindfsMount::mount(src, mnt, why);
  if (!mounted) GTEST_SKIP() << why;
  EXPECT_TRUE(on_network_file_system(mnt));
  // The source stays local although the mount shows the same files: the answer depends on the path
  // asked about.
  EXPECT_FALSE(on_network_file_system(src));
}

}  // namespace
}  // namespace tw
