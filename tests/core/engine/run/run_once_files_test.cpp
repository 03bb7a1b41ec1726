/*
 * Runs collect_task_files over real folders and checks the wording of two script errors. The main
 * test builds a tree of files, links and pipes, scans it into a list that already holds an entry,
 * and checks what was added, that nothing came twice and that a sub-folder's files stay together.
 * The rest covers a missing folder, a link in the folder's place and errors that fit in one
 * message.
 */
#include "core/engine/run/run_once_files.hpp"

#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <string>

#include "base/error.hpp"
#include "base/file_io.hpp"
#include "core/engine/run/run_once_errors.hpp"
#include "core/script/script_vm.hpp"
#include "core/store/task.hpp"
#include "tests/temp_dir.hpp"

namespace fs = std::filesystem;

namespace tw {
namespace {

TEST(CollectTaskFiles, Fixture) {
  TempDir root, elsewhere;
  const fs::path w = root.path();
  const auto file = [](const fs::path& path) {
    fs::create_directories(path.parent_path());
    write_file(path, "x");
  };
  file(w / "a.jpg");
  file(w / "sub" / "deep" / "b.png");
  file(w / "sub" / "c.jpg");
  file(w / "_originals" / "kept.jpg");
  file(w / "sub" / "_kestrane_failed" / "failed.jpg");
  // The folder name is matched by exact letter case: _originals above is skipped, while this file
  // must be collected.
  file(w / "_Originals" / "other-case.jpg");
  file(w / "d.jpg.kestrane-tmp");
  // Only a name that ends in .kestrane-tmp is left out, so this one, with the marker in the
  // middle, is collected.
  file(w / "e.kestrane-tmp.jpg");
  // A file name that is not valid UTF-8 is left out, but a folder with such a name is still
  // entered, so inner.jpg below is expected.
  file(w / "bad\xff.jpg");
  file(w / "folder\xff" / "inner.jpg");
  file(elsewhere.path() / "outside.jpg");
  fs::create_directory_symlink(elsewhere.path(), w / "linked");
  fs::create_symlink(w / "a.jpg", w / "file-link.jpg");
  fs::create_symlink(w / "nowhere", w / "dangling.jpg");
  // Links that would lead back up: to the watch folder itself and to a parent. No link is
  // followed or collected.
  fs::create_directory_symlink(w, w / "sub" / "deep" / "to-root");
  fs::create_directory_symlink(w / "sub", w / "sub" / "deep" / "to-parent");
  // No picture is a FIFO: opened, it would wait for a writer.
  ASSERT_EQ(::mkfifo((w / "pipe.jpg").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((w / "sub" / "pipe.jpg").c_str(), 0600), 0);

  std::vector<fs::path> files{"/already/there.jpg"};
  collect_task_files(w, files);

  ASSERT_FALSE(files.empty());
  EXPECT_EQ(files.front(), "/already/there.jpg");
  const std::set<fs::path> found(files.begin() + 1, files.end());
  const std::set<fs::path> expected = {
      w / "a.jpg",
      w / "sub" / "deep" / "b.png",
      w / "sub" / "c.jpg",
      w / "_Originals" / "other-case.jpg",
      w / "e.kestrane-tmp.jpg",
      w / "folder\xff" / "inner.jpg",
  };
  EXPECT_EQ(found, expected);
  // The set hides duplicates, so the length is compared too: six expected files plus the entry
  // already there make seven.
  EXPECT_EQ(files.size(), expected.size() + 1) << "a file was collected twice";

  // Depth first: the files of a sub-folder are appended together, before what follows it.
  const auto in_sub = [&](const fs::path& p) {
    return p.native().starts_with((w / "sub").native() + "/");
  };
  const auto first = std::find_if(files.begin(), files.end(), in_sub);
  // base() turns the last match, found from the back, into the position just after it, so the
  // range spans both files of sub and whatever was listed between them.
  const auto last = std::find_if(files.rbegin(), files.rend(), in_sub).base();
  EXPECT_EQ(std::count_if(first, last, in_sub), 2);
  EXPECT_TRUE(std::all_of(first, last, in_sub));
}

TEST(CollectTaskFiles, MissingFolderAddsNothing) {
  TempDir root;
  std::vector<fs::path> files;
  collect_task_files(root.path() / "missing", files);
  EXPECT_TRUE(files.empty());
}

// A link in the watch folder's place leads somewhere the task was not set up for.
TEST(CollectTaskFiles, AWatchFolderThatIsALinkGivesNothing) {
  TempDir root;
  fs::create_directories(root.path() / "real");
  write_file(root.path() / "real" / "a.jpg", "x");
  fs::create_directory_symlink(root.path() / "real", root.path() / "link");
  std::vector<fs::path> files;
  collect_task_files(root.path() / "link", files);
  EXPECT_TRUE(files.empty());
  EXPECT_TRUE(list_direct_entries(root.path() / "link").empty());
  EXPECT_EQ(list_direct_entries(root.path() / "real"),
            std::vector<fs::path>{root.path() / "real" / "a.jpg"});
}

TEST(RunOnceErrors, ArePlainMessages) {
  Task task;
  task.name = "照片";
  const Error read = task_script_read_error(task, Error::from_errno(ENOENT));
  EXPECT_EQ(read.full(),
            "Task [照片] failed to read script.lua: No such file or directory (os error 2)");
  // The system error text is folded into the message itself, so the chain has one link and no
  // separate cause.
  EXPECT_EQ(read.chain().size(), 1u);

  try {
    compile_script("function on_file(");
    FAIL();
  } catch (const Error& e) {
    const Error compile = task_script_compile_error("照片", e);
    EXPECT_EQ(compile.full(), "Task [照片] script compilation failed, disabled: " + e.full());
    EXPECT_EQ(compile.chain().size(), 1u);
  }
}

}  // namespace
}  // namespace tw
