/*
 * Exercises the one-holder rule of the engine lock: it is refused while held, in the same process
 * or another, and can be taken again afterwards. The lock lives as long as the returned EngineLock
 * object, so a discarded result frees it at once. The remaining tests pin down the bytes left in
 * the lock file and the exact errors.
 */
#include "core/store/engine_lock.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "base/error.hpp"
#include "base/file_io.hpp"
#include "tests/temp_dir.hpp"

namespace tw {
namespace {

TEST(EngineLock, HeldTwiceInOneProcessFailsUntilReleased) {
  TempDir dir;
  const auto data = dir.path() / "missing" / "data";
  std::optional<EngineLock> first = acquire_engine_lock(data);
  EXPECT_EQ(read_file(data / "engine.lock"), std::to_string(::getpid()) + "\n");
  try {
    acquire_engine_lock(data);
    FAIL() << "second acquisition succeeded";
  } catch (const Error& e) {
    EXPECT_EQ(e.full(),
              "Engine is already running (lock held): " + (data / "engine.lock").string());
  }
  first.reset();
  EXPECT_NO_THROW(acquire_engine_lock(data));
}

TEST(EngineLock, HeldByAnotherProcess) {
  TempDir dir;
  // The child writes to ready once it holds the lock, and waits on done before letting go. Without
  // both signals the parent's attempt could come too early or too late.
  int ready[2], done[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Stays 1 unless the lock was taken and both pipe steps worked. The child leaves through
    // _exit, so it never returns into the test runner.
    int status = 1;
    try {
      EngineLock lock = acquire_engine_lock(dir.path());
      char c = 'r';
      if (::write(ready[1], &c, 1) == 1 && ::read(done[0], &c, 1) == 1) status = 0;
    } catch (...) {
    }
    ::_exit(status);
  }
  char c;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  EXPECT_THROW(acquire_engine_lock(dir.path()), Error);
  ASSERT_EQ(::write(done[1], "x", 1), 1);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_NO_THROW(acquire_engine_lock(dir.path()));  // released when the holder exited
  for (int fd : {ready[0], ready[1], done[0], done[1]})
    ::close(fd);
}

TEST(EngineLock, KeepsTrailingBytesOfALongerOldPid) {
  TempDir dir;
  write_file(dir.path() / "engine.lock", "123456789012\n");
  { EngineLock lock = acquire_engine_lock(dir.path()); }
  const std::string pid = std::to_string(::getpid());
  // The new pid overwrites the start without truncating. With pid 4321, "4321\n" covers five bytes
  // and the file reads "4321\n6789012\n".
  const std::string expected = pid + "\n" + std::string("123456789012\n").substr(pid.size() + 1);
  EXPECT_EQ(read_file(dir.path() / "engine.lock"), expected);
}

TEST(EngineLock, LockFileThatCannotBeOpened) {
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "engine.lock");
  try {
    acquire_engine_lock(dir.path());
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.full(), "Failed to open lock file: " + (dir.path() / "engine.lock").string() +
                            ": Is a directory (os error 21)");
  }
}

TEST(EngineLock, UncreatableDataDirGivesTheBareIoError) {
  TempDir dir;
  write_file(dir.path() / "file", "");
  try {
    acquire_engine_lock(dir.path() / "file" / "sub");
    FAIL();
  } catch (const Error& e) {
    // A chain of one means that no context message was wrapped around the system error.
    EXPECT_EQ(e.chain().size(), 1u);
    EXPECT_EQ(e.code(), std::errc::not_a_directory);
  }
}

}  // namespace
}  // namespace tw
