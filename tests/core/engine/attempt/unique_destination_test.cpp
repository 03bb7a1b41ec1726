#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/file_io.hpp"
#include "core/engine/attempt/placement.hpp"
#include "tests/temp_dir.hpp"

namespace fs = std::filesystem;

namespace tw {
namespace {

TEST(UniqueDestination, Table) {
  struct Case {
    std::vector<std::string> taken;
    std::string name;
    std::string expected;
    std::uint32_t last_number = kLastNameNumber;
  };
  const Case cases[] = {
      {{}, "photo.jpg", "photo.jpg"},
      {{"photo.jpg", "photo-1.jpg"}, "photo.jpg", "photo-2.jpg"},
      {{"photo.jpg", "photo-2.jpg"}, "photo.jpg", "photo-1.jpg"},
      {{"README"}, "README", "README-1"},
      {{".hidden"}, ".hidden", ".hidden-1"},
      {{"archive.tar.gz"}, "archive.tar.gz", "archive.tar-1.gz"},
      {{"photo.JPG"}, "photo.JPG", "photo-1.JPG"},
      {{"name."}, "name.", "name-1."},
      {{".."}, "..", "..-1"},
      // The last number is still tried before the numbers run out.
      {{"a.jpg", "a-1.jpg"}, "a.jpg", "a-2.jpg", 2},
      // The numbers run out: the fallback comes back untested, taken or not.
      {{"a.jpg", "a-1.jpg", "a-2.jpg"}, "a.jpg", "a-overflow.jpg", 2},
      {{"a.jpg", "a-1.jpg", "a-overflow.jpg"}, "a.jpg", "a-overflow.jpg", 1},
  };
  for (const Case& c : cases) {
    TempDir dir;
    for (const std::string& name : c.taken) {
      if (name == "..") continue;  // always there
      write_file(dir.path() / name, "x");
    }
    EXPECT_EQ(unique_destination(dir.path(), c.name, c.last_number), dir.path() / c.expected)
        << c.name;
  }
}

TEST(UniqueDestination, FolderAndLinkToAFolderAreTaken) {
  TempDir dir;
  fs::create_directory(dir.path() / "photo.jpg");
  fs::create_directory_symlink(dir.path() / "photo.jpg", dir.path() / "photo-1.jpg");
  // A link that leads nowhere has no metadata to read, so the search calls it free; placing a
  // file there is refused by the claim itself (see the placement tests).
  fs::create_symlink(dir.path() / "nowhere", dir.path() / "photo-2.jpg");
  EXPECT_EQ(unique_destination(dir.path(), "photo.jpg"), dir.path() / "photo-2.jpg");
}

}  // namespace
}  // namespace tw
