#include "app/update/program_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/error.hpp"
#include "tests/core/engine/scoped_mount.hpp"
#include "tests/temp_dir.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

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
  fs::permissions(program, fs::perms(0700));
  struct stat before {};
  ASSERT_EQ(::stat(program.c_str(), &before), 0);
  {
    ProgramStaging staging(program, 1024);
    EXPECT_EQ(staging.path().parent_path(), dir.path());
    staging.write("new ");
    staging.write("program");
    // Until the rename, the old program is untouched.
    EXPECT_EQ(read(program), "old program");
    staging.install();
  }
  EXPECT_EQ(read(program), "new program");
  struct stat after {};
  ASSERT_EQ(::stat(program.c_str(), &after), 0);
  EXPECT_EQ(after.st_mode & 07777, 0755u);
  EXPECT_NE(after.st_ino, before.st_ino);  // a new file took the name, none was rewritten
  EXPECT_TRUE(leftovers(dir.path()).empty());
}

TEST(ProgramStaging, AnAbandonedOrOversizeUpdateLeavesTheProgramAlone) {
  TempDir dir;
  const auto program = dir.path() / "tidewell";
  write(program, "old program");
  {
    ProgramStaging staging(program, 8);
    staging.write("12345678");
    try {
      staging.write("9");
      ADD_FAILURE() << "no cap";
    } catch (const Error& e) {
      EXPECT_EQ(e.full(), "The update is larger than 8 bytes");
    }
  }
  EXPECT_EQ(read(program), "old program");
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
  write(program, std::string(20000, 'o'));
  try {
    ProgramStaging staging(program, 1 << 20);
    for (int i = 0; i < 20; ++i)
      staging.write(std::string(8192, 'n'));
    staging.install();
    ADD_FAILURE() << "a 160 KiB update fitted into 64 KiB";
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), std::errc::no_space_on_device) << e.full();
  }
  EXPECT_EQ(read(program), std::string(20000, 'o'));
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
  auto mount = ScopedMount::read_only_bind(folder, seen, why);
  if (!mount) GTEST_SKIP() << "cannot bind-mount read-only: " << why;
  EXPECT_FALSE(can_replace_program(seen / "tidewell"));
  EXPECT_THROW(ProgramStaging(seen / "tidewell", 10), Error);
}

}  // namespace
}  // namespace tw
