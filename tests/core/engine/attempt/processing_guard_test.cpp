#include "core/engine/attempt/processing_guard.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

#include "base/file_io.hpp"
#include "tests/temp_dir.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;

TEST(OwnWrites, RecognisesAFileOnlyWhileNobodyChangedIt) {
  TempDir dir;
  OwnWrites own;
  const fs::path file = dir.path() / "out.webp";
  write_file(file, "written by the engine");
  EXPECT_FALSE(own.is_own_write(file));
  own.record(file);
  EXPECT_TRUE(own.is_own_write(file));
  EXPECT_TRUE(own.is_own_write(dir.path() / "." / "out.webp"));

  // A user appends to it: from now on it is a new file, even once it looks the same again.
  { std::ofstream(file, std::ios::app) << "!"; }
  EXPECT_FALSE(own.is_own_write(file));
  EXPECT_EQ(own.size(), 0u);
}

TEST(OwnWrites, AnotherFileUnderTheSameNameIsNotOwn) {
  TempDir dir;
  OwnWrites own;
  const fs::path file = dir.path() / "out.webp";
  write_file(file, "engine");
  own.record(file);
  // Replaced by a file of the same size and time under the same name.
  const fs::path other = dir.path() / "other";
  write_file(other, "user!!");
  fs::last_write_time(other, fs::last_write_time(file));
  fs::rename(other, file);
  EXPECT_FALSE(own.is_own_write(file));
  fs::remove(file);
  EXPECT_FALSE(own.is_own_write(file));
}

// The same file at another place is not where the engine wrote it: moved or linked into another
// folder or under another name. The place is the folder itself, however its path is spelt.
TEST(OwnWrites, AFileIsOwnOnlyWhereItWasWritten) {
  TempDir dir;
  fs::create_directories(dir.path() / "out");
  fs::create_directories(dir.path() / "in");
  fs::create_directory_symlink(dir.path() / "out", dir.path() / "out-link");
  const fs::path file = dir.path() / "out" / "x.webp";
  struct Case {
    const char* what;
    fs::path (*place)(const fs::path& dir, const fs::path& file);  // where the file is looked at
    bool own;
  };
  const Case cases[] = {
      {"where it was written", [](const fs::path&, const fs::path& f) { return f; }, true},
      {"through another spelling of its folder",
       [](const fs::path& d, const fs::path&) { return d / "out-link" / "x.webp"; }, true},
      {"moved into another folder",
       [](const fs::path& d, const fs::path& f) {
         fs::rename(f, d / "in" / "x.webp");
         return d / "in" / "x.webp";
       },
       false},
      {"renamed in its folder",
       [](const fs::path& d, const fs::path& f) {
         fs::rename(f, d / "out" / "y.webp");
         return d / "out" / "y.webp";
       },
       false},
      {"hard-linked into another folder",
       [](const fs::path& d, const fs::path& f) {
         fs::create_hard_link(f, d / "in" / "x.webp");
         return d / "in" / "x.webp";
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OwnWrites own;
    write_file(file, "written by the engine");
    own.record(file);
    EXPECT_EQ(own.is_own_write(c.place(dir.path(), file)), c.own);
    for (const auto& entry : fs::recursive_directory_iterator(dir.path()))
      if (entry.is_regular_file()) fs::remove(entry.path());
  }
}

// Another name of the same inode that looks different judges only its own entry.
TEST(OwnWrites, ACheckOfOneNameNeverRemovesTheEntryOfAnother) {
  TempDir dir;
  OwnWrites own;
  const fs::path file = dir.path() / "out.webp";
  write_file(file, "engine");
  own.record(file);
  const fs::path other = dir.path() / "other.webp";
  fs::create_hard_link(file, other);
  { std::ofstream(other, std::ios::app) << "!"; }
  EXPECT_FALSE(own.is_own_write(other));
  EXPECT_EQ(own.size(), 1u);
  EXPECT_FALSE(own.is_own_write(file));
  EXPECT_EQ(own.size(), 0u);
}

TEST(OwnWrites, ForgetsFilesThatAreGoneAsItGrows) {
  TempDir dir;
  OwnWrites own;
  const fs::path kept = dir.path() / "kept";
  write_file(kept, "k");
  own.record(kept);
  // Moved away rather than deleted, so no inode comes back under a new name.
  for (int i = 0; i < 3000; ++i) {
    const fs::path file = dir.path() / ("f" + std::to_string(i));
    write_file(file, "x");
    own.record(file);
    fs::rename(file, dir.path() / ("g" + std::to_string(i)));
  }
  EXPECT_LT(own.size(), 1100u);
  EXPECT_TRUE(own.is_own_write(kept));
  EXPECT_FALSE(own.is_own_write(dir.path() / "g5"));
}

// Creates `path` holding `bytes` with plain system calls: the cycle below is meant to spend its
// time where the record is used, not in stream buffers.
void put(const fs::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

// A worker writes an intermediate, records it, deletes it and writes the next file, which the
// file system gives the freed inode: under another name, or under the same name (a second
// attempt writing what the failed first one deleted). A watcher's late check of the deleted
// file, holding the metadata of the old one, must not cost the new file its entry. The verdict
// does not depend on the interleaving: every cycle asks about a file the same thread recorded
// just before.
TEST(OwnWrites, ALateCheckOfADeletedFileNeverForgetsTheFileThatReusedItsInode) {
  struct Case {
    const char* next_name;
    int cycles;
  };
  // The same name needs no other path to go wrong, so fewer cycles show it as surely.
  const Case cases[] = {{"p.webp", 100'000}, {"q.webp", 25'000}};
  for (const auto& [next_name, cycles] : cases) {
    SCOPED_TRACE(next_name);
    TempDir dir;
    OwnWrites own;
    const fs::path q = dir.path() / "q.webp";
    const fs::path p = dir.path() / next_name;
    std::atomic<bool> done{false};
    std::thread watcher([&] {
      while (!done.load(std::memory_order_relaxed))
        own.is_own_write(q);
    });

    int lost = 0;
    int reused = 0;
    for (int i = 0; i < cycles; ++i) {
      put(q, "intermediate");
      own.record(q);
      struct stat before {};
      ASSERT_EQ(::lstat(q.c_str(), &before), 0);
      ::unlink(q.c_str());
      put(p, "output");
      own.record(p);
      struct stat after {};
      ASSERT_EQ(::lstat(p.c_str(), &after), 0);
      if (after.st_ino == before.st_ino) ++reused;
      if (!own.is_own_write(p)) ++lost;
      ::unlink(p.c_str());
    }
    done = true;
    watcher.join();
    EXPECT_EQ(lost, 0) << "of " << cycles << " cycles";
    // The cycle only shows something where freed inodes come back.
    EXPECT_GT(reused, cycles / 2);
  }
}

TEST(InFlightPaths, OnePathOneClaimAtATime) {
  InFlightPaths in_flight;
  {
    auto claim = in_flight.try_claim("/w/a.jpg");
    ASSERT_TRUE(claim.has_value());
    EXPECT_FALSE(in_flight.try_claim("/w/./a.jpg").has_value());
    EXPECT_FALSE(in_flight.try_claim("/w//a.jpg").has_value());
    EXPECT_TRUE(in_flight.try_claim("/w/b.jpg").has_value());
    auto moved = std::move(claim);
    EXPECT_TRUE(in_flight.contains("/w/a.jpg"));
  }
  EXPECT_FALSE(in_flight.contains("/w/a.jpg"));
  EXPECT_TRUE(in_flight.try_claim("/w/a.jpg").has_value());
}

}  // namespace
}  // namespace tw
