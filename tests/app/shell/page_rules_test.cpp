/*
 * Checks the rules that decide what the web view may load and where its surroundings come from:
 * page addresses, asset paths, the data folder, the starting folder of file dialogs and the page
 * languages. Rules that depend on the environment receive a lookup function, which env_of builds
 * from a map, so no test changes the variables of the process. Most tests walk a table of inputs
 * and expected results; the dialog test also needs real folders on disk.
 */
#include "app/shell/page_rules.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <type_traits>
#include <utility>

#include "tests/temp_dir.hpp"

namespace tw {
namespace {

EnvLookup env_of(std::map<std::string, std::string> vars) {
  // The map is captured by copy because the lookup outlives the parameter. A missing name gives
  // nullopt, while a variable set to "" gives an empty string.
  return [vars](const char* name) -> std::optional<std::string> {
    const auto found = vars.find(name);
    if (found == vars.end()) return std::nullopt;
    return found->second;
  };
}

TEST(PageRules, OnlyTheProgramsOwnOriginIsAPage) {
  // The host must end right after "localhost": a plain prefix match would also take
  // "localhost.evil" and "localhostx".
  const std::pair<const char*, bool> cases[] = {
      {"app://localhost", true},
      {"app://localhost/", true},
      {"app://localhost/index.html", true},
      {"app://localhost/tray_menu.html?v=2", true},
      {"app://localhost.evil/index.html", false},
      {"app://localhostx/", false},
      {"app://other/index.html", false},
      {"file:///tmp/dropped.png", false},
      {"https://example.com/", false},
      {"about:blank", false},
      {"asset://localhost/%2Ftmp%2Fa.png", false},
      {"", false},
  };
  for (const auto& [uri, page] : cases)
    EXPECT_EQ(is_app_page(uri), page) << uri;
  EXPECT_EQ(app_page_uri("index.html"), "app://localhost/index.html");
}

TEST(PageRules, AssetPathsAreDecodedToAbsolutePaths) {
  // One leading slash is dropped and the rest is decoded, which must give an absolute path:
  // "/%2Ftmp%2Fin.png" becomes "/tmp/in.png", but "/tmp%2Fx.png" becomes "tmp/x.png" and is
  // refused.
  const std::pair<const char*, const char*> cases[] = {
      {"/%2Ftmp%2Fin.png", "/tmp/in.png"},
      {"/%2Fhome%2Fa%20b%2F%E5%9B%BE.webp", "/home/a b/\xE5\x9B\xBE.webp"},
      {"//tmp/x.png", "/tmp/x.png"},
      {"/%2f%2e%2e%2fetc", "/../etc"},  // judged later by its real location
      {"/tmp%2Fx.png", nullptr},        // relative
      {"/%2Ftmp%2", nullptr},           // truncated escape
      {"/%2Ftmp%zz", nullptr},          // malformed escape
      {"/%2Ftmp%00.png", nullptr},      // NUL
      {"/", nullptr},
      {"", nullptr},
  };
  for (const auto& [request, expected] : cases) {
    const auto file = asset_request_file(request);
    // A null expectation means refusal; it is handled first because a string cannot be compared
    // with a null pointer.
    if (expected == nullptr) {
      EXPECT_FALSE(file) << request;
    } else {
      ASSERT_TRUE(file) << request;
      EXPECT_EQ(file->string(), expected) << request;
    }
  }
}

TEST(PageRules, WebViewDataLivesInTheStateFolder) {
  EXPECT_EQ(webview_data_folder("org.x", env_of({{"XDG_STATE_HOME", "/s"}, {"HOME", "/h"}})),
            std::filesystem::path("/s/org.x/webview"));
  // A relative XDG_STATE_HOME is passed over in favour of HOME; with neither variable there is no
  // folder at all.
  EXPECT_EQ(webview_data_folder("org.x", env_of({{"XDG_STATE_HOME", "rel"}, {"HOME", "/h"}})),
            std::filesystem::path("/h/.local/state/org.x/webview"));
  EXPECT_FALSE(webview_data_folder("org.x", env_of({})));
}

TEST(PageRules, FileDialogsOpenAtTheFieldsFolderElseAtHome) {
  const TempDir dir;
  const auto folder = dir.path() / "in";
  const auto home = dir.path() / "home";
  std::filesystem::create_directories(folder);
  std::filesystem::create_directories(home);
  std::ofstream(dir.path() / "file.png") << "x";
  std::filesystem::create_symlink(folder, dir.path() / "link");
  const auto with_home = env_of({{"HOME", home.string()}});
  // The link case expects the link's own path back, not the folder it points to.
  const std::pair<std::optional<std::string>, std::filesystem::path> cases[] = {
      {folder.string(), folder},
      {(dir.path() / "link").string(), dir.path() / "link"},  // a link to a folder is one
      {(dir.path() / "file.png").string(), home},             // a file is no folder
      {(dir.path() / "gone").string(), home},
      {".", home},  // relative: depends on where the program was started
      {"~/Pictures", home},
      {"", home},
      {std::nullopt, home},
  };
  for (const auto& [given, expected] : cases) {
    std::optional<std::string_view> view;
    // The view borrows the table's string, which outlives the call. An absent value stays nullopt
    // and so remains distinct from "".
    if (given) view = *given;
    EXPECT_EQ(dialog_start_folder(view, with_home), expected) << given.value_or("(none)");
  }
  EXPECT_FALSE(dialog_start_folder(std::nullopt, env_of({})));
  // A relative HOME is no fallback either, while a usable folder, as in the next check, needs no
  // HOME.
  EXPECT_FALSE(dialog_start_folder("gone", env_of({{"HOME", "relative"}})));
  EXPECT_EQ(dialog_start_folder(folder.string(), env_of({})), folder);
}

TEST(PageRules, PreferredLanguagesFollowTheLocaleChain) {
  using Env = std::map<std::string, std::string>;
  // LC_ALL and LC_MESSAGES each win over LANG, and the suffix after '.' or '@' is dropped.
  // LANGUAGE adds its entries ahead of the locale: "zh_TW:de" with en_US gives zh-TW, de, en-US.
  const std::pair<Env, std::vector<std::string>> cases[] = {
      {{}, {"en-US"}},
      {{{"LANG", "C.UTF-8"}}, {"en-US"}},
      {{{"LANG", "zh_CN.UTF-8"}}, {"zh-CN"}},
      {{{"LANG", "de_DE.UTF-8"}, {"LC_MESSAGES", "ja_JP.UTF-8"}}, {"ja-JP"}},
      {{{"LANG", "de_DE.UTF-8"}, {"LC_ALL", "es_ES@euro"}}, {"es-ES"}},
      {{{"LANG", "en_US.UTF-8"}, {"LANGUAGE", "zh_TW:de"}}, {"zh-TW", "de", "en-US"}},
      // In the C locale gettext ignores LANGUAGE, and so does the page language.
      {{{"LANG", "C"}, {"LANGUAGE", "zh_TW"}}, {"en-US"}},
      {{{"LANG", ""}, {"LC_ALL", ""}}, {"en-US"}},
  };
  for (const auto& [env, expected] : cases)
    EXPECT_EQ(preferred_languages(env_of(env)), expected);
}

}  // namespace
}  // namespace tw
