/*
 * Pins down how parse_task_toml reads the text of a task.toml: the defaults of optional keys, the
 * order in which faults are found, and the wording and position of the messages. Both tables work
 * on text alone, with no files involved. Valid rows are compared as whole Task values and faulty
 * ones as exact strings.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "core/store/task.hpp"
#include "core/store/task_store.hpp"
#include "tests/error_text.hpp"

namespace tw {
namespace {

std::string task_error(std::string_view text) {
  return error_text([&] { parse_task_toml(text); });
}

TEST(TaskToml, ReadsSettings) {
  struct Case {
    const char* text;
    Task expected;
  };
  // The two folders are the same in the valid rows, so the table varies just the three settings
  // that may be left out.
  const auto task = [](bool enabled, bool recursive, std::optional<bool> notify) {
    Task t;
    t.watch = "/in";
    t.output = "/out";
    t.enabled = enabled;
    t.recursive = recursive;
    t.notify = notify;
    return t;
  };
  // enabled and recursive default to true and false, and notify stays unset. In the row with extra
  // keys, enabled = 7 belongs to [table], so it does not clash with the setting of that name at
  // the top level.
  const Case cases[] = {
      {"watch = '/in'\noutput = '/out'\n", task(true, false, std::nullopt)},
      {"watch = '/in'\noutput = '/out'\nenabled = false\nrecursive = true\nnotify = false\n",
       task(false, true, false)},
      {"output = '/out'\nnotify = true\nwatch = '/in'\n", task(true, false, true)},
      // Keys outside the five are ignored whatever they hold.
      {"watch = '/in'\noutput = '/out'\nextra = [1, 'x']\n[table]\nenabled = 7\n",
       task(true, false, std::nullopt)},
      {"watch = \"/in\"\noutput = \"/out\"\n", task(true, false, std::nullopt)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parse_task_toml(c.text), c.expected) << c.text;
}

TEST(TaskToml, Faults) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"watch = '/in'\n", "missing field `output` at line 1, column 1"},
      {"", "missing field `watch` at line 1, column 1"},
      {"enabled = true\n", "missing field `watch` at line 1, column 1"},
      // Present keys first, in byte order, whatever their order in the file.
      {"watch = 5\nenabled = 'yes'\n",
       "invalid type: string \"yes\", expected a boolean for key `enabled` at line 2, column 11"},
      {"recursive = 1\n",
       "invalid type: integer `1`, expected a boolean for key `recursive` at "
       "line 1, column 13"},
      {"output = '/o'\nnotify = 2.0\nwatch = '/w'\n",
       "invalid type: floating point `2.0`, expected a boolean for key `notify` at line 2, column "
       "10"},
      {"watch = 1.5\noutput = '/o'\n",
       "invalid type: floating point `1.5`, expected path string for key `watch` at line 1, column "
       "9"},
      {"output = '/o'\nwatch = [1]\n",
       "invalid type: sequence, expected path string for key `watch` at line 2, column 9"},
      {"output = '/o'\nwatch = 1979-05-27\n",
       "invalid type: map, expected path string for key `watch` at line 2, column 9"},
      {"output = '/o'\n[watch]\n",
       "invalid type: map, expected path string for key `watch` at line 2, column 1"},
      {"watch = 'a\\b'\n", "missing field `output` at line 1, column 1"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(task_error(c.text), c.message) << c.text;
}

TEST(TaskToml, SyntaxFaultCarriesPosition) {
  const std::string message = task_error("watch = '/in'\noutput = \n");
  // Just the line number is checked here, which leaves the wording of syntax errors free to
  // change.
  EXPECT_NE(message.find("at line 2"), std::string::npos) << message;
}

}  // namespace
}  // namespace tw
