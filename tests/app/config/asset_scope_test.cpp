/*
 * Checks which files the asset scope lets through, from finding the app data folder to matching a
 * real path. The first two tests work on text alone, with a map standing in for the environment.
 * The fixture then builds a small tree under the temporary folder, resolves the scope against it
 * and asks about paths that look as if they were inside but lead elsewhere.
 */
#include "app/config/asset_scope.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <utility>

#include "app/config/app_context.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;

// The lambda holds its own copy of the map, so the lookup may outlive the argument.
EnvLookup env_of(std::map<std::string, std::string> vars) {
  return [vars](const char* name) -> std::optional<std::string> {
    const auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(AssetScope, AppDataFollowsXdgDataHomeElseHome) {
  EXPECT_EQ(
      app_data_folder(kAppIdentifier, env_of({{"XDG_DATA_HOME", "/x/data"}, {"HOME", "/home/u"}})),
      fs::path("/x/data") / kAppIdentifier);
  // A relative XDG_DATA_HOME is passed over as if it were unset, and HOME decides.
  EXPECT_EQ(
      app_data_folder(kAppIdentifier, env_of({{"XDG_DATA_HOME", "relative"}, {"HOME", "/home/u"}})),
      fs::path("/home/u/.local/share") / kAppIdentifier);
  EXPECT_EQ(app_data_folder(kAppIdentifier, env_of({{"HOME", "/home/u"}})),
            fs::path("/home/u/.local/share") / kAppIdentifier);
  EXPECT_EQ(app_data_folder(kAppIdentifier, env_of({})), std::nullopt);
  // The program's data directory is another folder.
  const auto env = env_of({{"XDG_DATA_HOME", "/x/data"}});
  EXPECT_NE(data_dir(env), *app_data_folder(kAppIdentifier, env));
}

TEST(AssetScope, ResolvesTheAppDataVariable) {
  const std::vector<std::string> patterns{"$APPDATA/**", "/srv/out/**", "$APPDATAX/**"};
  EXPECT_EQ(resolve_asset_scope(patterns, fs::path("/d/app")),
            (std::vector<std::string>{"/d/app/**", "/srv/out/**", "$APPDATAX/**"}));
  // Without an app data folder the pattern that needs it is dropped, not left unexpanded.
  // $APPDATAX merely begins like the variable and stays literal in both cases.
  EXPECT_EQ(resolve_asset_scope(patterns, std::nullopt),
            (std::vector<std::string>{"/srv/out/**", "$APPDATAX/**"}));
}

class AssetScopeFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("tw-scope-" + std::to_string(::getpid()));
    // Process ids are reused, so a folder of this name may remain from an earlier run.
    fs::remove_all(root_);
    const auto env = env_of({{"XDG_DATA_HOME", root_.string()}});
    app_data_ = *app_data_folder(kAppIdentifier, env);
    data_dir_ = data_dir(env);
    fs::create_directories(app_data_ / "img");
    fs::create_directories(data_dir_);
    std::ofstream(app_data_ / "img" / "a.png") << "png";
    std::ofstream(data_dir_ / "history.db") << "db";
    scope_ = resolve_asset_scope({"$APPDATA/**"}, app_data_);
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path root_, app_data_, data_dir_;
  std::vector<std::string> scope_;
};

TEST_F(AssetScopeFiles, ServesTheAppFolderButNotTheDataDirectory) {
  EXPECT_TRUE(asset_path_in_scope(scope_, app_data_ / "img" / "a.png"));
  EXPECT_FALSE(asset_path_in_scope(scope_, data_dir_ / "history.db"));
  // As text this path starts with the app folder, yet its ".." steps out again.
  EXPECT_FALSE(asset_path_in_scope(scope_, app_data_ / ".." / "kestrane" / "history.db"));
  EXPECT_FALSE(asset_path_in_scope(scope_, fs::path("img") / "a.png")) << "relative";
  EXPECT_FALSE(asset_path_in_scope(scope_, app_data_)) << "the folder itself";
  fs::create_directories(app_data_.string() + "2");
  std::ofstream(app_data_.string() + "2/b.png") << "png";
  EXPECT_FALSE(asset_path_in_scope(scope_, app_data_.string() + "2/b.png"))
      << "a sibling sharing the prefix";
  // The link's own name is within the scope, so the refusal depends on where it points.
  fs::create_symlink(data_dir_ / "history.db", app_data_ / "img" / "link.png");
  EXPECT_FALSE(asset_path_in_scope(scope_, app_data_ / "img" / "link.png"));
  // A task's output folder joins the scope at run time.
  auto widened = scope_;
  // Widening a copy leaves scope_ as it was; the file refused above is now allowed by the added
  // pattern.
  widened.push_back((data_dir_ / "**").string());
  EXPECT_TRUE(asset_path_in_scope(widened, data_dir_ / "history.db"));
}

}  // namespace
}  // namespace tw
