/*
 * Checks which files an AssetScope lets a page read, on a real directory tree with real links. A
 * test adds folders with allow_directory() and then asks allows() or open() about single files.
 * Both judge a path by where it really leads, not by its spelling, and the data directory given at
 * construction stays closed whatever is added later.
 */
#include "app/commands/asset_scope.hpp"

#include <gtest/gtest.h>

#include <string>

#include "base/file_io.hpp"
#include "tests/temp_dir.hpp"

namespace fs = std::filesystem;

namespace tw {
namespace {

class AssetScopeTest : public ::testing::Test {
 protected:
  // The scope is built before the body creates any folder, so the data directory it is told to
  // deny does not exist at that moment.
  AssetScopeTest() : scope({root() / "data"}) {
    for (const char* dir : {"photos/sub", "outside", "data/logs", "photosx"})
      fs::create_directories(root() / dir);
    for (const char* file : {"photos/a.png", "photos/sub/b.png", "outside/secret.png",
                             "data/history.db", "data/ai_settings.toml", "photosx/c.png"})
      write_file(root() / file, "x");
  }
  const fs::path& root() const { return temp.path(); }

  // Declared before scope, whose initializer already needs root().
  TempDir temp;
  AssetScope scope;
};

TEST_F(AssetScopeTest, ServesFilesBelowAllowedFoldersOnly) {
  EXPECT_TRUE(scope.allow_directory(root() / "photos"));
  EXPECT_TRUE(scope.allows(root() / "photos/a.png"));
  EXPECT_TRUE(scope.allows(root() / "photos/sub/b.png"));
  EXPECT_FALSE(scope.allows(root() / "photosx/c.png"));  // a sibling with a longer name
  EXPECT_FALSE(scope.allows(root() / "outside/secret.png"));
  // Begins with the allowed folder as text but leads out of it once the ".." is resolved.
  EXPECT_FALSE(scope.allows(root() / "photos/../outside/secret.png"));
  EXPECT_FALSE(scope.allows(root() / "photos/missing.png"));
  EXPECT_FALSE(scope.allows(root() / "photos/sub"));  // a folder is not a file
  EXPECT_FALSE(scope.allows("photos/a.png"));         // relative
}

TEST_F(AssetScopeTest, RefusesLinksThatLeaveTheScope) {
  ASSERT_TRUE(scope.allow_directory(root() / "photos"));
  fs::create_symlink(root() / "outside/secret.png", root() / "photos/link.png");
  fs::create_directory_symlink(root() / "outside", root() / "photos/outlink");
  EXPECT_FALSE(scope.allows(root() / "photos/link.png"));
  EXPECT_FALSE(scope.allows(root() / "photos/outlink/secret.png"));
  // open() must refuse the same links as allows(), since it is the call that gives access to the
  // content.
  EXPECT_FALSE(scope.open(root() / "photos/link.png").has_value());
  EXPECT_FALSE(scope.open(root() / "photos/outlink/secret.png").has_value());
  EXPECT_TRUE(scope.open(root() / "photos/a.png").has_value());

  // A link that stays inside is fine.
  fs::create_symlink(root() / "photos/a.png", root() / "photos/sub/inner.png");
  EXPECT_TRUE(scope.allows(root() / "photos/sub/inner.png"));
}

TEST_F(AssetScopeTest, AddsCanonicalExistingFoldersOnly) {
  EXPECT_FALSE(scope.allow_directory("/"));
  // Appends one ".." for each part of root. With /tmp/t as root, /tmp/t/photos/../.. is /tmp, and
  // the additional ".." below reaches "/".
  fs::path up = root() / "photos";
  for (const auto& part : root().relative_path())
    up /= "..", (void)part;
  EXPECT_FALSE(scope.allow_directory(up / ".."));  // the root folder, reached by ".."
  EXPECT_FALSE(scope.allow_directory(root() / "missing"));
  EXPECT_FALSE(scope.allow_directory(root() / "photos/a.png"));
  EXPECT_FALSE(scope.allow_directory("relative/folder"));
  EXPECT_FALSE(scope.allow_directory(""));
  // A folder inside the denied data directory cannot be added either.
  EXPECT_FALSE(scope.allow_directory(root() / "data/logs"));

  fs::create_directory_symlink(root() / "photos", root() / "alias");
  EXPECT_TRUE(scope.allow_directory(root() / "alias"));
  EXPECT_TRUE(scope.allow_directory(root() / "photos/sub/.."));
  // The link and the ".." path both resolve to photos. The second call still succeeds, but the
  // folder is listed once, under its canonical path.
  EXPECT_EQ(scope.folders(), std::vector<fs::path>{fs::canonical(root() / "photos")});
}

TEST_F(AssetScopeTest, NeverServesTheDataDirectory) {
  // A scoped folder that holds the data directory still does not reach into it.
  ASSERT_TRUE(scope.allow_directory(root()));
  // Shows that the whole root is in scope, so the refusals below come from the data directory
  // alone.
  EXPECT_TRUE(scope.allows(root() / "outside/secret.png"));
  EXPECT_FALSE(scope.allows(root() / "data/history.db"));
  EXPECT_FALSE(scope.allows(root() / "data/ai_settings.toml"));
  EXPECT_FALSE(scope.open(root() / "data/history.db").has_value());
  // Nor through a link that points into it.
  fs::create_symlink(root() / "data/history.db", root() / "photos/h.png");
  // The link itself lies in an allowed folder; its target decides.
  EXPECT_FALSE(scope.allows(root() / "photos/h.png"));
  EXPECT_FALSE(scope.open(root() / "photos/h.png").has_value());
}

}  // namespace
}  // namespace tw
