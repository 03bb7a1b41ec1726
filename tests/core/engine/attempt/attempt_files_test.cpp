/*
 * Checks the record of files written by an attempt, from which they are deleted if it fails. Each
 * file is added after it is written, and delete_all later removes it only if the path still holds
 * that same file as it was written. A deletion that fails goes to the log sink, not to the caller.
 */
#include "core/engine/attempt/attempt_files.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/file_io.hpp"
#include "tests/core/engine/engine_test_support.hpp"
#include "tests/core/engine/scoped_mount.hpp"
#include "tests/temp_dir.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;

TEST(AttemptFiles, DeletesOnlyWhatIsStillTheFileWritten) {
  TempDir dir;
  const fs::path& d = dir.path();
  AttemptFiles files;
  // Each name stands for one thing that can happen to a file between its writing and the deletion.
  for (const char* name : {"kept-as-written.webp", "replaced.webp", "gone.webp",
                           "written-over-in-place.webp", "rewritten-by-the-attempt.webp"}) {
    write_file(d / name, "written");
    // The extra "." spells the path differently from the lookup below, which must find it all the
    // same.
    files.add(d / "." / name);
  }
  write_file(d / "users.webp", "a file of someone else's");
  // The rename puts another file under a recorded name, so the path alone cannot tell whose it is.
  fs::rename(d / "users.webp", d / "replaced.webp");
  fs::remove(d / "gone.webp");
  write_file(d / "never-added.webp", "x");
  // A user's edit of the same file (cp over it), while a slow step of the attempt runs.
  write_file(d / "written-over-in-place.webp", "the user's own edit");
  // The attempt writes the file again (a second conversion in place): its last write counts.
  write_file(d / "next.webp", "written again");
  fs::rename(d / "next.webp", d / "rewritten-by-the-attempt.webp");
  // Without this second add the record would still describe the file that the rename replaced, and
  // the new one would be kept like replaced.webp.
  files.add(d / "rewritten-by-the-attempt.webp");

  EXPECT_TRUE(files.contains(d / "kept-as-written.webp"));
  EXPECT_FALSE(files.contains(d / "never-added.webp"));
  LogRecorder log;
  files.delete_all(log.sink());
  EXPECT_FALSE(fs::exists(d / "kept-as-written.webp"));
  EXPECT_FALSE(fs::exists(d / "rewritten-by-the-attempt.webp"));
  EXPECT_EQ(read_file(d / "replaced.webp"), "a file of someone else's");
  EXPECT_EQ(read_file(d / "written-over-in-place.webp"), "the user's own edit");
  EXPECT_TRUE(fs::exists(d / "never-added.webp"));
  // A file already gone and files left to their new owners are no failures, so nothing is logged.
  EXPECT_TRUE(log.lines().empty());
}

TEST(AttemptFiles, AFileThatCannotBeDeletedIsLoggedNotThrown) {
  TempDir dir;
  const fs::path folder = dir.path() / "w";
  fs::create_directory(folder);
  AttemptFiles files;
  for (const char* name : {"a.webp", "a-1.webp"}) {
    write_file(folder / name, "written");
    files.add(folder / name);
  }
  std::string why;
  // On a read-only mount a deletion fails even for root, whom permission bits would not stop. The
  // files have to be written before it.
  const auto mounted = ScopedMount::read_only_bind(folder, folder, why);
  if (!mounted) GTEST_SKIP() << "cannot mount read-only: " << why;

  LogRecorder log;
  files.delete_all(log.sink());
  EXPECT_TRUE(fs::exists(folder / "a.webp"));
  // Both files get a line, so the first failure does not end the pass. a-1.webp comes first
  // although it was added second.
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{
                "WARN Failed to delete " + (folder / "a-1.webp").string() +
                    ", written by a failed attempt: Read-only file system (os error 30)",
                "WARN Failed to delete " + (folder / "a.webp").string() +
                    ", written by a failed attempt: Read-only file system (os error 30)"}));
}

}  // namespace
}  // namespace tw
