/*
 * Exercises the staging object that writes an update into a file beside the program and then
 * renames it over the program, together with the check that says whether a program may be replaced
 * at all. Each test builds a small installation in a temporary folder, drives a staging object
 * inside an inner scope or try block, and looks at the folder once that object is gone, so
 * whatever its destructor does is part of the result. The helpers share one convention: the
 * program is called tidewell, and anything else in its folder counts as a leftover. CallTrace
 * stands between install and the system to record the order of calls and to make a chosen one
 * fail.
 */
#include "app/update/program_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "base/error.hpp"
#include "base/file_io.hpp"
#include "tests/core/engine/scoped_mount.hpp"
#include "tests/temp_dir.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;

// Truncates an existing file instead of making a new one. The temporary stream closes at the end
// of its statement, so the content is on file before the mode is set.
void write(const fs::path& p, const std::string& content) {
  std::ofstream(p, std::ios::binary) << content;
  fs::permissions(p, fs::perms(0755));
}

// Whatever the folder holds besides the program.
std::vector<std::string> leftovers(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.path().filename() != "tidewell") names.push_back(e.path().filename().string());
  return names;
}

TEST(ProgramStaging, InstallReplacesTheProgramInOneRename) {
  TempDir dir;
  const auto program = dir.path() / "tidewell";
  write(program, "old program");
  // A mode unlike 0755, so that the 0755 found after the install can't have been copied from the
  // old file.
  fs::permissions(program, fs::perms(0700));
  struct stat before {};
  ASSERT_EQ(::stat(program.c_str(), &before), 0);
  {
    ProgramStaging staging(program, 1024);
    // A rename can't cross file systems, so the staged file has to lie in the program's own
    // folder.
    EXPECT_EQ(staging.path().parent_path(), dir.path());
    staging.write("new ");
    staging.write("program");
    // Until the rename, the old program is untouched.
    EXPECT_EQ(read_file(program), "old program");
    staging.install();
  }
  EXPECT_EQ(read_file(program), "new program");
  struct stat after {};
  ASSERT_EQ(::stat(program.c_str(), &after), 0);
  EXPECT_EQ(after.st_mode & 07777, 0755u);
  EXPECT_NE(after.st_ino, before.st_ino);  // a new file took the name, none was rewritten
  EXPECT_TRUE(leftovers(dir.path()).empty());
}

// What a descriptor names now, as the kernel sees it.
std::string fd_path(int fd) {
  // With an error code the call doesn't throw; a descriptor that can't be resolved gives an empty
  // string.
  std::error_code ec;
  return fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec).string();
}

// Notes each call of an install (what it touched, and a file's mode at its fsync), then makes
// the system's own; `fail_at` makes that call fail instead, as a disk that reports an error.
struct CallTrace {
  std::vector<std::string> calls;
  // The default is an index no call reaches, so nothing fails unless a test sets it.
  std::size_t fail_at = SIZE_MAX;

  // Both functions hold a pointer to this object, so it must outlive the install that uses them.
  InstallCalls calls_of() {
    return {[this](int fd) {
              struct stat st {};
              ::fstat(fd, &st);
              char mode[8] = "";
              // Only a regular file gets its mode noted. The staged file gives "fsync <path> 755",
              // the folder just "fsync <path>".
              if (S_ISREG(st.st_mode)) std::snprintf(mode, sizeof(mode), " %o", st.st_mode & 07777);
              calls.push_back("fsync " + fd_path(fd) + mode);
              // The call was noted just above, so size minus one is its own index: the first call
              // has index 0.
              if (calls.size() - 1 == fail_at) {
                errno = EIO;
                return -1;
              }
              return ::fsync(fd);
            },
            [this](const char* from, const char* to) {
              calls.push_back(std::string("rename ") + from + " " + to);
              if (calls.size() - 1 == fail_at) {
                errno = EIO;
                return -1;
              }
              return ::rename(from, to);
            }};
  }
};

TEST(ProgramStaging, InstallFlushesTheFileThenRenamesThenFlushesTheFolder) {
  TempDir dir;
  const auto program = dir.path() / "tidewell";
  write(program, "old program");
  std::string staged;
  CallTrace trace;
  {
    ProgramStaging staging(program, 1024);
    staged = staging.path().string();
    staging.write("new program");
    staging.install(trace.calls_of());
  }
  // The order is what makes the install durable: content and mode reach the disk before the name
  // points at them, and the folder's flush then makes the new name last.
  const std::vector<std::string> expected = {
      "fsync " + staged + " 755",
      "rename " + staged + " " + program.string(),
      "fsync " + dir.path().string(),
  };
  EXPECT_EQ(trace.calls, expected);
  EXPECT_EQ(read_file(program), "new program");

  // A flush or a rename that fails leaves the old program in place and nothing beside it.
  for (const std::size_t failing : {0, 1}) {
    SCOPED_TRACE(failing);
    // The install above left the new program here, so the old content has to be put back.
    write(program, "old program");
    CallTrace failing_trace{{}, failing};
    {
      ProgramStaging staging(program, 1024);
      staging.write("new program");
      EXPECT_THROW(staging.install(failing_trace.calls_of()), Error);
    }
    // No call follows the failing one: failing at 0 leaves one noted call, failing at 1 leaves
    // two.
    EXPECT_EQ(failing_trace.calls.size(), failing + 1);
    EXPECT_EQ(read_file(program), "old program");
    EXPECT_TRUE(leftovers(dir.path()).empty());
  }
}

TEST(ProgramStaging, AnAbandonedOrOversizeUpdateLeavesTheProgramAlone) {
  TempDir dir;
  const auto program = dir.path() / "tidewell";
  write(program, "old program");
  {
    // The cap is inclusive: eight bytes in one piece are accepted, and the ninth, in a later
    // write, throws. The cap thus counts the total over all writes.
    ProgramStaging staging(program, 8);
    staging.write("12345678");
    try {
      staging.write("9");
      ADD_FAILURE() << "no cap";
    } catch (const Error& e) {
      EXPECT_EQ(e.full(), "The update is larger than 8 bytes");
    }
  }
  EXPECT_EQ(read_file(program), "old program");
  EXPECT_TRUE(leftovers(dir.path()).empty());
}

TEST(ProgramStaging, FullDiskLeavesTheOldProgramWhole) {
  TempDir dir;
  const auto folder = dir.path() / "bin";
  fs::create_directories(folder);
  std::string why;
  auto mount = ScopedMount::tmpfs(folder, "64k", why);
  if (!mount) GTEST_SKIP() << "cannot mount a tmpfs: " << why;
  const auto program = folder / "tidewell";
  // These 20000 bytes leave at most 45536 of the 65536 in the tmpfs. Six blocks of 8192 are 49152,
  // so the staged file can't reach its full 163840.
  write(program, std::string(20000, 'o'));
  try {
    // The cap of 1 MiB is far above the update, so the disk is what stops it and not the size
    // limit.
    ProgramStaging staging(program, 1 << 20);
    for (int i = 0; i < 20; ++i)
      staging.write(std::string(8192, 'n'));
    staging.install();
    ADD_FAILURE() << "a 160 KiB update fitted into 64 KiB";
  } catch (const Error& e) {
    // The system's error code has to survive in the Error, whichever step reports it.
    EXPECT_EQ(e.code(), std::errc::no_space_on_device) << e.full();
  }
  EXPECT_EQ(read_file(program), std::string(20000, 'o'));
  EXPECT_TRUE(leftovers(folder).empty());
}

TEST(ProgramFile, ReplaceableOnlyWhereThisUserMayWrite) {
  TempDir dir;
  const auto folder = dir.path() / "bin";
  const auto seen = dir.path() / "ro";
  fs::create_directories(folder);
  fs::create_directories(seen);
  write(folder / "tidewell", "program");
  EXPECT_TRUE(can_replace_program(folder / "tidewell"));
  std::string why;
  // The same folder is now visible at two paths, writable at one and read-only at the other. The
  // mount object has to live until the last check.
  auto mount = ScopedMount::read_only_bind(folder, seen, why);
  if (!mount) GTEST_SKIP() << "cannot bind-mount read-only: " << why;
  EXPECT_FALSE(can_replace_program(seen / "tidewell"));
  EXPECT_THROW(ProgramStaging(seen / "tidewell", 10), Error);
}

// Root may write anywhere, so only the installation's mark keeps an installed program, the
// package manager's, from being replaced under it.
TEST(ProgramFile, AnInstalledProgramIsNeverReplaceable) {
  struct Case {
    const char* what;
    const char* mark;  // where the mark lies, from the prefix; none when empty
    bool replaceable;
  };
  const Case cases[] = {
      {"installed into the prefix", "share/tidewell/installed", false},
      {"a build folder without a mark", "", true},
      {"a mark of another program", "share/other/installed", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A prefix of its own for each case, so no mark carries over to the next.
    TempDir prefix;
    fs::create_directories(prefix.path() / "bin");
    write(prefix.path() / "bin" / "tidewell", "program");
    // Looks at the first character, so the empty string means that no mark is written.
    if (*c.mark) {
      fs::create_directories((prefix.path() / c.mark).parent_path());
      write(prefix.path() / c.mark, "installed");
    }
    EXPECT_EQ(can_replace_program(prefix.path() / "bin" / "tidewell"), c.replaceable);
  }
}

}  // namespace
}  // namespace tw
