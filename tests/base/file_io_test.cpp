#include "base/file_io.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <system_error>

#include "base/error.hpp"
#include "tests/temp_dir.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;

std::error_code failure_of(const fs::path& file, std::uint64_t limit,
                           FinalLink link = FinalLink::follow) {
  try {
    read_file(file, link, limit);
  } catch (const Error& e) {
    return e.code();
  }
  return {};
}

// A file's size is what it says, not what it holds: a sparse file says terabytes and a reader
// that believes it runs out of memory before the first byte.
TEST(ReadFile, TakesNoMoreThanItsLimitWhateverTheFileSays) {
  TempDir dir;
  const fs::path sparse = dir.path() / "sparse";
  write_file(sparse, "");
  ASSERT_EQ(::truncate(sparse.c_str(), 64ll << 30), 0);
  EXPECT_EQ(failure_of(sparse, 1 << 20), std::errc::file_too_large);
  EXPECT_THROW(read_text_file(sparse), Error) << "a text file has a limit of its own";

  const fs::path file = dir.path() / "file";
  write_file(file, std::string(1000, 'a'));
  EXPECT_EQ(read_file(file, FinalLink::follow, 1000).size(), 1000u) << "exactly the limit";
  EXPECT_EQ(failure_of(file, 999), std::errc::file_too_large);
  EXPECT_EQ(failure_of(file, 0), std::errc::file_too_large);
  EXPECT_EQ(read_file(dir.path() / "file"), std::string(1000, 'a')) << "no limit";
}

// What is not a regular file fails at once: the open does not wait for a FIFO's writer.
TEST(ReadFile, RefusesWhatIsNoRegularFileWithoutWaiting) {
  TempDir dir;
  const fs::path fifo = dir.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(failure_of(fifo, kAnyFileSize), std::errc::invalid_argument);
  EXPECT_EQ(failure_of(dir.path(), kAnyFileSize), std::errc::is_a_directory);
  const fs::path link = dir.path() / "link";
  fs::create_symlink(fifo, link);
  EXPECT_EQ(failure_of(link, kAnyFileSize), std::errc::invalid_argument);
  write_file(dir.path() / "plain", "x");
  fs::remove(link);
  fs::create_symlink(dir.path() / "plain", link);
  EXPECT_EQ(read_file(link), "x");
  EXPECT_EQ(failure_of(link, kAnyFileSize, FinalLink::refuse),
            std::errc::too_many_symbolic_link_levels);
}

}  // namespace
}  // namespace tw
