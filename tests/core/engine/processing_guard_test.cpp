#include "core/engine/processing_guard.hpp"

#include <gtest/gtest.h>

#include <fstream>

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
