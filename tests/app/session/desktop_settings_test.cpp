/*
 * Tests how the desktop settings file is found, saved, read back and set aside. Saving is checked
 * by loading the same file again. Reading is checked through load_desktop_settings, which yields
 * just the settings, and through read_desktop_settings, which also lists the problems met and
 * flags a file that was not read whole. keep_unread_settings moves a file to a free name beside
 * it, which leaves the usual name open for a new one. The files, FIFOs and links are real ones in
 * a temporary folder.
 */
#include "app/session/desktop_settings.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "base/error.hpp"
#include "base/file_io.hpp"
#include "tests/temp_dir.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;

// Turns a thrown Error into its code for comparing; an empty code means nothing was thrown.
std::error_code keep_unread_settings_failure(const fs::path& file) {
  try {
    keep_unread_settings(file);
  } catch (const Error& e) {
    return e.code();
  }
  return {};
}

TEST(DesktopSettings, LiveInTheUsersConfigurationFolder) {
  // Builds a lookup that takes the place of the real environment, so the result does not depend on
  // who runs the test. The inner lambda captures by copy because it outlives the call that made
  // it.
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
  // All are saved to the same file, so a value left from the round before would show: the third
  // has no window place, while the second just wrote one. The folders are missing at first, so the
  // first save has to create them.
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
  // A look or window is dropped whole when a part it needs is missing or out of range, so width =
  // 0 loses the good height too. Other parts fall back: an unknown language becomes empty and a
  // missing maximized state becomes false.
  const Case cases[] = {
      {"not TOML at all", "start_watching = = true\n\x01", {}},
      {"not UTF-8 in a comment",
       "start_watching = true\n# \xff\n",
       {true, std::nullopt, std::nullopt}},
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

// GCC 12 at -O3 takes the std::optional<PageLook> inside this table's entries for uninitialised
// where they are destroyed (GCC bug 80635, std::optional's known false positive).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
// One typo or one stray byte costs that line, never the rest, and says which line it was.
TEST(DesktopSettings, ALineThatDoesNotReadIsLeftOutAndNamed) {
  TempDir dir;
  const fs::path file = dir.path() / "desktop.toml";
  const std::string look = "[page]\ntheme = \"dark\"\ndark = true\nlanguage = \"de\"\n";
  struct Case {
    const char* what;
    std::string text;
    DesktopSettings expected;
    std::vector<std::string> lines;  // the lines named, in order
  };
  const Case cases[] = {
      {"a whole file",
       "start_watching = true\n" + look,
       {true, PageLook{"dark", true, "de"}, std::nullopt},
       {}},
      {"a typo",
       "start_watching = true\n" + look + "[main_window]\nwidht = = 3\n",
       {true, PageLook{"dark", true, "de"}, std::nullopt},
       {"line 7"}},
      {"a byte that is not UTF-8 in a value",
       "start_watching = true\n" + look +
           "[main_window]\nwidth = 900\nheight = \"\xff\"\nheight = 700\n",
       {true, PageLook{"dark", true, "de"}, WindowPlace{900, 700, false}},
       {"line 8"}},
      {"two bad lines",
       "start_watching = \n" + look + "=\n",
       {false, PageLook{"dark", true, "de"}, std::nullopt},
       {"line 1", "line 6"}},
      {"a key given twice keeps the first",
       "start_watching = true\nstart_watching = false\n",
       {true, std::nullopt, std::nullopt},
       {"line 2"}},
      {"a string left open to the end", "start_watching = true\nx = \"\"\"\nopen\n", {}, {"line"}},
  };
  for (const auto& c : cases) {
    write_file(file, c.text);
    const auto loaded = read_desktop_settings(file);
    EXPECT_EQ(loaded.settings, c.expected) << c.what;
    EXPECT_EQ(loaded.unread, !c.lines.empty()) << c.what;
    // Asserted, not just expected, because the loop below indexes problems by this count. Further
    // problems after the named ones are allowed.
    ASSERT_GE(loaded.problems.size(), c.lines.size()) << c.what;
    for (std::size_t i = 0; i < c.lines.size(); ++i)
      EXPECT_EQ(loaded.problems[i].rfind(c.lines[i], 0), 0u)
          << c.what << ": " << loaded.problems[i];
  }
  // The line is shown as it reads, so the user can find it.
  write_file(file, "start_watching = yes\n");
  const auto loaded = read_desktop_settings(file);
  ASSERT_EQ(loaded.problems.size(), 1u);
  EXPECT_NE(loaded.problems[0].find("`start_watching = yes`"), std::string::npos)
      << loaded.problems[0];
}

#pragma GCC diagnostic pop

// Whatever is at the path, the start reads it at once or not at all: it never waits on a FIFO,
// never takes a sparse file's claimed gigabytes, and never believes a file larger than any of
// ours.
TEST(DesktopSettings, AFileOfAnyKindIsReadAtOnceOrNotAtAll) {
  TempDir dir;
  const fs::path file = dir.path() / "desktop.toml";
  const fs::path elsewhere = dir.path() / "elsewhere.toml";
  write_file(elsewhere, "start_watching = true\n");
  struct Case {
    const char* what;
    std::function<void()> make;
    std::string problem;  // empty: read whole
    DesktopSettings expected;
  };
  const Case cases[] = {
      {"a FIFO",
       [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); },
       "Invalid argument (os error 22)",
       {}},
      {"a folder", [&] { fs::create_directory(file); }, "Is a directory (os error 21)", {}},
      {"a sparse file of 64 GiB",
       [&] {
         // This text would read well by itself, so getting only defaults shows that the size
         // turned the file away.
         write_file(file, "start_watching = true\n");
         ASSERT_EQ(::truncate(file.c_str(), 64ll << 30), 0);
       },
       "File too large (os error 27)",
       {}},
      {"a file one byte larger than any of ours",
       [&] { write_file(file, std::string(kMaxDesktopSettingsBytes + 1, '#')); },
       "File too large (os error 27)",
       {}},
      {"a link to a FIFO",
       [&] {
         ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
         fs::create_symlink(dir.path() / "fifo", file);
       },
       "Invalid argument (os error 22)",
       {}},
      {"a link to a file kept elsewhere",
       [&] { fs::create_symlink(elsewhere, file); },
       "",
       {true, std::nullopt, std::nullopt}},
      {"a link to nothing", [&] { fs::create_symlink(dir.path() / "nothing", file); }, "", {}},
  };
  for (const auto& c : cases) {
    // Clears the last round's file, since mkfifo and create_symlink fail on a name in use. A link
    // is removed without following it, so elsewhere.toml stays for its case.
    fs::remove_all(file);
    fs::remove_all(dir.path() / "fifo");
    c.make();
    const auto loaded = read_desktop_settings(file);
    EXPECT_EQ(loaded.settings, c.expected) << c.what;
    // A link to nothing counts as no file at all: no problem, not unread, just the defaults.
    EXPECT_EQ(loaded.unread, !c.problem.empty()) << c.what;
    EXPECT_EQ(loaded.problems,
              c.problem.empty() ? std::vector<std::string>{} : std::vector{c.problem})
        << c.what;
  }
}

TEST(DesktopSettings, AFileNotReadWholeIsKeptBesideUnderAFreeName) {
  TempDir dir;
  const fs::path file = dir.path() / "desktop.toml";
  // The first copy takes .unread and later ones count from 2, so round three finds two names taken
  // and gets .unread-3. Each round writes the file again because keeping it moves it away.
  for (int n = 1; n <= 3; ++n) {
    write_file(file, "copy " + std::to_string(n));
    const auto kept = keep_unread_settings(file);
    EXPECT_EQ(kept.filename(),
              n == 1 ? "desktop.toml.unread" : "desktop.toml.unread-" + std::to_string(n));
    EXPECT_EQ(read_file(kept), "copy " + std::to_string(n));
    EXPECT_FALSE(fs::exists(file));
  }
  // The last round moved the file away, so there is nothing left to keep, and the call must fail
  // instead of returning a name.
  EXPECT_EQ(keep_unread_settings_failure(file), std::errc::no_such_file_or_directory);
}

TEST(DesktopSettings, ASaveThatCannotWriteSaysWhere) {
  TempDir dir;
  // A file where the folder should be.
  write_file(dir.path() / "tidewell", "");
  try {
    save_desktop_settings(dir.path() / "tidewell" / "desktop.toml", {});
    FAIL() << "no error";
  } catch (const Error& e) {
    // The closing colon shows that a reason follows; its wording is the system's and is not
    // compared.
    EXPECT_EQ(e.full().rfind("Failed to create " + (dir.path() / "tidewell").string() + ": ", 0),
              0u)
        << e.full();
  }
}

}  // namespace
}  // namespace tw
