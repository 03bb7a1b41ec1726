/*
 * Covers reading the [general] settings from TOML text and writing them back to disk. The reading
 * tests run tables of texts against expected values or exact error messages, while the saving
 * tests compare the bytes of the file and feed them to the parser again. Two failing saves show
 * the difference in error context between save_general_config and rewrite_general_config.
 */
#include "core/store/general_config.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "base/error.hpp"
#include "base/file_io.hpp"
#include "tests/error_text.hpp"
#include "tests/temp_dir.hpp"

namespace tw {
namespace {

std::string general_error(std::string_view text) {
  return error_text([&] { parse_general_config(text); });
}

TEST(GeneralConfig, Reads) {
  struct Case {
    const char* text;
    General expected;
  };
  // Absent keys fall back to 2 workers and notifications on, as the empty text shows. An array is
  // read by position, workers first and then notify_default, so [5] keeps the default for the
  // second and a third item is ignored. 4294967295 is the largest value a u32 can hold.
  const Case cases[] = {
      {"", {2, true}},
      {"[other]\nworkers = 9\n", {2, true}},
      {"[general]\nnotify_default = false\n", {2, false}},
      {"[general]\nworkers = 0\n", {0, true}},
      {"[general]\nworkers = 4294967295\nnotify_default = true\n", {4294967295u, true}},
      {"[general]\nworkers = 20\nextra = 'x'\n", {20, true}},
      {"general = [3, false]\n", {3, false}},
      {"general = [5]\n", {5, true}},
      {"general = []\n", {2, true}},
      {"general = [3, false, 'ignored']\n", {3, false}},
      {"general = { workers = 1 }\n", {1, true}},
      // A date-time counts as a table without keys.
      {"general = 1979-05-27\n", {2, true}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parse_general_config(c.text), c.expected) << c.text;
}

TEST(GeneralConfig, Faults) {
  struct Case {
    const char* text;
    const char* message;
  };
  // The position is where the offending value starts, counted from 1: in "workers = 4.0" the key
  // takes seven columns and " = " three, so the value is at column 11. A value of the wrong kind
  // is an invalid type, while an integer outside the u32 range is an invalid value.
  const Case cases[] = {
      {"[general]\nworkers = 4.0\n",
       "invalid type: floating point `4.0`, expected u32 for key `general.workers` at line 2, "
       "column 11"},
      {"[general]\nworkers = -1\n",
       "invalid value: integer `-1`, expected u32 for key `general.workers` at line 2, column 11"},
      {"[general]\nworkers = 4294967296\n",
       "invalid value: integer `4294967296`, expected u32 for key `general.workers` at line 2, "
       "column 11"},
      {"[general]\nnotify_default = 'no'\n",
       "invalid type: string \"no\", expected a boolean for key `general.notify_default` at line "
       "2, column 18"},
      // Byte order: notify_default is read before workers.
      {"[general]\nworkers = -1\nnotify_default = 0\n",
       "invalid type: integer `0`, expected a boolean for key `general.notify_default` at line 3, "
       "column 18"},
      {"general = 'x'\n",
       "invalid type: string \"x\", expected struct General for key `general` at line 1, column "
       "11"},
      {"general = 3\n",
       "invalid type: integer `3`, expected struct General for key `general` at line 1, column 11"},
      {"general = [true]\n",
       "invalid type: boolean `true`, expected u32 for key `general[0]` at line 1, column 12"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(general_error(c.text), c.message) << c.text;
}

TEST(GeneralConfig, SaveReplacesALegacyFile) {
  TempDir dir;
  const auto path = dir.path() / "kestrane.toml";
  // Saving replaces the whole file instead of editing it, so the comment and the [[tasks]] entries
  // are gone afterwards and the two general keys remain.
  write_file(path,
             "# old layout\n[general]\nworkers = 3\n\n"
             "[[tasks]]\nname = 'a'\nwatch = '/a'\n"
             "[[tasks]]\nname = 'b'\nwatch = '/b'\n[[tasks.rules]]\n"
             "[[tasks]]\nname = 'c'\nwatch = '/c'\n");
  save_general_config(path, 5, false);
  EXPECT_EQ(read_file(path), "[general]\nworkers = 5\nnotify_default = false\n");
  EXPECT_EQ(parse_general_config(read_file(path)), (General{5, false}));

  // The upper limit of u32 must come out as a positive number, which a detour through a signed
  // 32-bit integer would break.
  save_general_config(path, 4294967295u, true);
  EXPECT_EQ(read_file(path), "[general]\nworkers = 4294967295\nnotify_default = true\n");
}

TEST(GeneralConfig, SaveFailures) {
  TempDir dir;
  const auto missing = dir.path() / "no-such-folder" / "kestrane.toml";
  try {
    save_general_config(missing, 2, true);
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.full(), "Failed to write config: " + missing.string() +
                            ": No such file or directory (os error 2)");
  }
  // A failed save must not create the missing parent folder as a side effect.
  EXPECT_FALSE(std::filesystem::exists(missing.parent_path()));
  try {
    rewrite_general_config(missing, General{});
    FAIL() << "no error";
  } catch (const Error& e) {
    // The chain runs from the outermost context to the cause, so the message added by
    // rewrite_general_config comes first and that of the inner save second.
    EXPECT_EQ(e.chain().front(), "重写配置失败: " + missing.string());
    EXPECT_EQ(e.chain().at(1), "Failed to write config: " + missing.string());
  }
}

}  // namespace
}  // namespace tw
