#include "app/session/desktop_settings.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "base/error.hpp"
#include "base/file_io.hpp"
#include "tests/temp_dir.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;

TEST(DesktopSettings, LiveInTheUsersConfigurationFolder) {
  const auto env_of = [](std::optional<std::string> config, std::optional<std::string> home) {
    return [=](const char* name) -> std::optional<std::string> {
      if (std::string_view(name) == "XDG_CONFIG_HOME") return config;
      if (std::string_view(name) == "HOME") return home;
      return std::nullopt;
    };
  };
  EXPECT_EQ(desktop_settings_path(env_of("/c", "/h")), fs::path("/c/tidewell/desktop.toml"));
  // A relative XDG_CONFIG_HOME is to be ignored, as the base-directory rules say.
  EXPECT_EQ(desktop_settings_path(env_of("rel", "/h")),
            fs::path("/h/.config/tidewell/desktop.toml"));
  EXPECT_EQ(desktop_settings_path(env_of(std::nullopt, "/h")),
            fs::path("/h/.config/tidewell/desktop.toml"));
  EXPECT_EQ(desktop_settings_path(env_of(std::nullopt, std::nullopt)), std::nullopt);
}

TEST(DesktopSettings, SurviveASaveAndALoad) {
  TempDir dir;
  const fs::path file = dir.path() / "deep" / "tidewell" / "desktop.toml";
  const DesktopSettings cases[] = {
      {},
      {true, PageLook{"dark", true, "de"}, WindowPlace{1234, 777, true}},
      {false, PageLook{"system", false, ""}, std::nullopt},
      {true, std::nullopt, WindowPlace{860, 600, false}},
  };
  for (const auto& settings : cases) {
    save_desktop_settings(file, settings);
    EXPECT_EQ(load_desktop_settings(file), settings) << desktop_settings_toml(settings);
    EXPECT_FALSE(fs::exists(atomic_temp_path(file)));
  }
}

TEST(DesktopSettings, KeepWhatIsSoundInAFileThatIsNot) {
  TempDir dir;
  const fs::path file = dir.path() / "desktop.toml";
  struct Case {
    const char* what;
    std::string text;
    DesktopSettings expected;
  };
  const Case cases[] = {
      {"not TOML at all", "start_watching = = true\n\x01", {}},
      {"not UTF-8", "start_watching = true\n# \xff\n", {}},
      {"a switch of the wrong kind", "start_watching = \"yes\"\n", {}},
      {"an unknown theme drops the look",
       "start_watching = true\n[page]\ntheme = \"sepia\"\ndark = true\n",
       {true, std::nullopt, std::nullopt}},
      {"a look without its darkness", "[page]\ntheme = \"dark\"\n", {}},
      {"an unknown language keeps the look without it",
       "[page]\ntheme = \"light\"\ndark = false\nlanguage = \"fr\"\n",
       {false, PageLook{"light", false, ""}, std::nullopt}},
      {"a window of no size", "[main_window]\nwidth = 0\nheight = 600\n", {}},
      {"a window larger than any screen", "[main_window]\nwidth = 40000\nheight = 600\n", {}},
      {"a window side that is no number", "[main_window]\nwidth = 900.5\nheight = 600\n", {}},
      {"a window without its maximized state",
       "[main_window]\nwidth = 900\nheight = 650\n",
       {false, std::nullopt, WindowPlace{900, 650, false}}},
      {"tables where values belong", "[start_watching]\n[page]\n[main_window]\n", {}},
  };
  for (const auto& c : cases) {
    write_file(file, c.text);
    EXPECT_EQ(load_desktop_settings(file), c.expected) << c.what;
  }
  EXPECT_EQ(load_desktop_settings(dir.path() / "missing.toml"), DesktopSettings{});
  EXPECT_EQ(load_desktop_settings(dir.path()), DesktopSettings{}) << "a folder";
}

TEST(DesktopSettings, ASaveThatCannotWriteSaysWhere) {
  TempDir dir;
  // A file where the folder should be.
  write_file(dir.path() / "tidewell", "");
  try {
    save_desktop_settings(dir.path() / "tidewell" / "desktop.toml", {});
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.full().rfind("Failed to create " + (dir.path() / "tidewell").string() + ": ", 0),
              0u)
        << e.full();
  }
}

}  // namespace
}  // namespace tw
