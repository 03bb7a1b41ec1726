/*
 * Checks how TOML text becomes a LegacyConfig and which error text comes out when it can't. Whole
 * documents are compared with expected values built by task() and config(), so a wrong default
 * shows up as well as a wrong value. The fault tables pin the complete message, with key path,
 * line and column, and thereby also the order in which faults are found. Actions are tested apart:
 * action_doc wraps one action in a minimal document, read_action takes it back out, and
 * action_error trims the location from its message.
 */
#include "core/legacy/legacy_config.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <utility>

#include "base/error.hpp"
#include "tests/error_text.hpp"

namespace tw {
namespace {

// The loaded config is dropped; only the text of the raised error matters here.
std::string load_error(std::string_view text) {
  return error_text([&] { load_legacy_config(text); });
}

// `enabled` and `notify` keep the defaults of LegacyTask, so a document that omits those keys must
// read equal to a task built here.
LegacyTask task(std::string name, std::string watch, std::vector<LegacyRule> rules = {}) {
  LegacyTask t;
  t.name = std::move(name);
  t.watch = std::move(watch);
  t.rules = std::move(rules);
  return t;
}

// Leaving out `general` expects the defaults of General, which is what an empty document must
// give.
LegacyConfig config(std::vector<LegacyTask> tasks, General general = {}) {
  return LegacyConfig{general, std::move(tasks)};
}

TEST(LegacyConfig, Reads) {
  LegacyTask quiet = task("q", "/q");
  quiet.notify = false;
  quiet.enabled = false;

  // Sets every field a match has, to compare with the positional form [['jpg'], 10, 20, 1.5,
  // true]. That array fixes the field order: ext, min_width, min_height, min_megapixels, has_exif.
  LegacyMatch all_five;
  all_five.ext = std::vector<std::string>{"jpg"};
  all_five.min_width = 10;
  all_five.min_height = 20;
  all_five.min_megapixels = 1.5f;
  all_five.has_exif = true;

  LegacyMatch ext_only;
  ext_only.ext = std::vector<std::string>{"jpg", "png"};
  // An empty list is a value of its own: `ext = []` must not read the same as a match without
  // `ext`.
  LegacyMatch ext_empty;
  ext_empty.ext = std::vector<std::string>{};
  // The two ends of the u32 range. A width of 0 is kept as a set value and not taken for an absent
  // one.
  LegacyMatch widths;
  widths.min_width = 0;
  widths.min_height = 4294967295u;
  // The document writes the integer 2 here; this field takes integers as well as floats, unlike
  // the u32 fields, which refuse 1200.0.
  LegacyMatch megapixels_int;
  megapixels_int.min_megapixels = 2.0f;

  // Expected from ['a', 'b', false, true, [[]], 'extra']: the elements are name, watch, enabled,
  // notify and rules in that order. The inner empty array is one rule with nothing set, and
  // 'extra' lies beyond the last field.
  LegacyTask positional_full = task("a", "b", {LegacyRule{}});
  positional_full.enabled = false;
  positional_full.notify = true;

  struct Case {
    const char* text;
    LegacyConfig expected;
  };
  // A date where a record belongs reads as a record without any known key. For a rule or a match
  // that gives the defaults, as nothing in them is required; for a task it fails on the missing
  // name, as the Faults table shows. Key names are case-sensitive, so `Name` is skipped as
  // unknown. A positional task may stop after name and watch, and `general = [7]` sets workers
  // alone.
  const Case cases[] = {
      {"", config({})},
      {"[general]\nworkers = 6\nnotify_default = false\n", config({}, {6, false})},
      {"tasks = []\n[general]\nworkers = 1\n", config({}, {1, true})},
      {"[[tasks]]\nname = 'n'\nwatch = '/w'\n", config({task("n", "/w")})},
      {"[[tasks]]\nname = ''\nwatch = ''\n", config({task("", "")})},
      {"[[tasks]]\nname = 'q'\nwatch = '/q'\nenabled = false\nnotify = false\n", config({quiet})},
      // Keys a record does not name are skipped, whatever they hold.
      {"[[tasks]]\nname = 'n'\nwatch = '/w'\noutput = 5\nrecursive = [1]\nName = {}\n",
       config({task("n", "/w")})},
      {"[[tasks]]\nname = 'n'\nwatch = '/w'\n[[tasks.rules]]\n",
       config({task("n", "/w", {LegacyRule{}})})},
      {"[[tasks]]\nname = 'n'\nwatch = '/w'\nrules = [1979-05-27T07:32:00Z]\n",
       config({task("n", "/w", {LegacyRule{}})})},
      {"[[tasks]]\nname = 'n'\nwatch = '/w'\n[[tasks.rules]]\nmatch = { ext = ['jpg', 'png'] }\n",
       config({task("n", "/w", {LegacyRule{ext_only, {}}})})},
      {"[[tasks]]\nname = 'n'\nwatch = '/w'\n[[tasks.rules]]\nmatch = { ext = [] }\n",
       config({task("n", "/w", {LegacyRule{ext_empty, {}}})})},
      {"[[tasks]]\nname = 'n'\nwatch = '/w'\n[[tasks.rules]]\n[tasks.rules.match]\n"
       "min_width = 0\nmin_height = 4294967295\n",
       config({task("n", "/w", {LegacyRule{widths, {}}})})},
      {"[[tasks]]\nname = 'n'\nwatch = '/w'\n[[tasks.rules]]\nmatch.min_megapixels = 2\n",
       config({task("n", "/w", {LegacyRule{megapixels_int, {}}})})},
      {"[[tasks]]\nname = 'n'\nwatch = '/w'\n[[tasks.rules]]\n"
       "match = [['jpg'], 10, 20, 1.5, true]\n",
       config({task("n", "/w", {LegacyRule{all_five, {}}})})},
      {"[[tasks]]\nname = 'n'\nwatch = '/w'\n[[tasks.rules]]\nmatch = 1979-05-27\n",
       config({task("n", "/w", {LegacyRule{}})})},
      // Positional records; elements beyond the fields are ignored.
      {"tasks = [['a', 'b']]\n", config({task("a", "b")})},
      {"tasks = [['a', 'b', false, true, [[]], 'extra']]\n", config({positional_full})},
      {"tasks = [['a', 'b', true, true, [[{}, []]]]]\n",
       [] {
         // The innermost [{}, []] is one positional rule with an empty match and no actions, which
         // must equal a default rule. `enabled` isn't set here, so the `true` in the document has
         // to equal the default.
         LegacyTask t = task("a", "b", {LegacyRule{}});
         t.notify = true;
         return config({t});
       }()},
      {"general = [7]\n", config({}, {7, true})},
  };
  for (const auto& c : cases)
    EXPECT_EQ(load_legacy_config(c.text), c.expected) << c.text;
}

// Values are narrowed to float when read, so the expected numbers are float literals: 0.1 must
// come back as 0.1f, not as the double 0.1.
TEST(LegacyConfig, MegapixelsAreSinglePrecision) {
  struct Case {
    const char* value;
    float expected;
  };
  // 16777217 is 2^24 + 1, halfway between two floats, and the tie goes to the even one, 16777216.
  // 1e39 is beyond the float range and becomes infinity without an error, while 3.4028235e38 lies
  // slightly above the largest float but still rounds down to it.
  const Case cases[] = {
      {"1.5", 1.5f},
      {"0.1", 0.1f},
      {"-2.5", -2.5f},
      {"16777217", 16777216.0f},  // the nearest float to an integer
      {"1e39", std::numeric_limits<float>::infinity()},
      {"-1e39", -std::numeric_limits<float>::infinity()},
      {"3.4028235e38", std::numeric_limits<float>::max()},
      {"inf", std::numeric_limits<float>::infinity()},
  };
  for (const auto& c : cases) {
    const std::string text =
        std::string(
            "[[tasks]]\nname = 'n'\nwatch = '/w'\n[[tasks.rules]]\nmatch.min_megapixels = ") +
        c.value + "\n";
    // `auto` copies the optional out before the temporary config is destroyed at the end of the
    // statement; a reference here would dangle.
    const auto value = load_legacy_config(text).tasks.at(0).rules.at(0).match.min_megapixels;
    ASSERT_TRUE(value.has_value()) << c.value;
    EXPECT_EQ(*value, c.expected) << c.value;
  }
  // NaN has its own check because it compares unequal even to itself, so a table row with
  // EXPECT_EQ could not pass.
  const auto nan =
      load_legacy_config(
          "[[tasks]]\nname = 'n'\nwatch = '/w'\n[[tasks.rules]]\nmatch.min_megapixels = nan\n")
          .tasks.at(0)
          .rules.at(0)
          .match.min_megapixels;
  ASSERT_TRUE(nan.has_value());
  EXPECT_TRUE(std::isnan(*nan));
}

TEST(LegacyConfig, Faults) {
  struct Case {
    const char* text;
    // Null marks text that isn't valid TOML; for that, only the line number is checked and not the
    // wording.
    const char* message;
  };
  const Case cases[] = {
      {"[tasks]\nname = 'n'\n",
       "invalid type: map, expected a sequence for key `tasks` at line 1, column 1"},
      {"tasks = 'x'\n",
       "invalid type: string \"x\", expected a sequence for key `tasks` at line 1, column 9"},
      {"[[tasks]]\nenabled = true\n",
       "missing field `name` for key `tasks[0]` at line 1, column 1"},
      {"[[tasks]]\nname = 'n'\n", "missing field `watch` for key `tasks[0]` at line 1, column 1"},
      // A present key's fault comes before a missing key.
      {"[[tasks]]\nenabled = 'yes'\n",
       "invalid type: string \"yes\", expected a boolean for key `tasks[0].enabled` at line 2, "
       "column 11"},
      {"[[tasks]]\nName = 'n'\nwatch = '/w'\n",
       "missing field `name` for key `tasks[0]` at line 1, column 1"},
      {"[[tasks]]\nname = 5\nwatch = '/w'\n",
       "invalid type: integer `5`, expected a string for key `tasks[0].name` at line 2, column 8"},
      {"[[tasks]]\nname = 'n'\nwatch = true\n",
       "invalid type: boolean `true`, expected path string for key `tasks[0].watch` at line 3, "
       "column 9"},
      // Control characters are escaped, the C1 ones (U+0080 to U+009F) too.
      {"[[tasks]]\nname = 'n'\nwatch = '/w'\nnotify = \"x\\ty\\\"\\u001b\\u0085\"\n",
       "invalid type: string \"x\\ty\\\"\\u{1b}\\u{85}\", expected a boolean for key "
       "`tasks[0].notify` at line 4, column 10"},
      // The edges of both ranges: U+001F, DEL, U+0080 and U+009F escaped; U+00A0 as it is.
      {"[[tasks]]\nname = 'n'\nwatch = '/w'\nnotify = \"\\u001f\\u007f\\u0080\\u009f\\u00a0~\"\n",
       "invalid type: string \"\\u{1f}\\u{7f}\\u{80}\\u{9f}\u00a0~\", expected a boolean for key "
       "`tasks[0].notify` at line 4, column 10"},
      {"tasks = [5]\n",
       "invalid type: integer `5`, expected struct LegacyTask for key `tasks[0]` at line 1, column "
       "10"},
      {"tasks = [1979-05-27]\n", "missing field `name` for key `tasks[0]` at line 1, column 10"},
      {"tasks = [[]]\n",
       "invalid length 0, expected struct LegacyTask with 5 elements for key `tasks[0]` at line 1, "
       "column 10"},
      {"tasks = [['a']]\n",
       "invalid length 1, expected struct LegacyTask with 5 elements for key `tasks[0]` at line 1, "
       "column 10"},
      {"tasks = [['a', 'b', 'yes']]\n",
       "invalid type: string \"yes\", expected a boolean for key `tasks[0][2]` at line 1, column "
       "21"},
      {"[[tasks]]\nname = 'n'\nwatch = '/w'\nrules = 'r'\n",
       "invalid type: string \"r\", expected a sequence for key `tasks[0].rules` at line 4, column "
       "9"},
      {"[[tasks]]\nname = 'n'\nwatch = '/w'\nrules = [true]\n",
       "invalid type: boolean `true`, expected struct LegacyRule for key `tasks[0].rules[0]` at "
       "line 4, column 10"},
      {"[[tasks]]\nname = 'n'\nwatch = '/w'\n[[tasks.rules]]\nmatch = 1.5\n",
       "invalid type: floating point `1.5`, expected struct LegacyMatch for key "
       "`tasks[0].rules[0].match` at line 5, column 9"},
      {"[[tasks]]\nname = 'n'\nwatch = '/w'\n[[tasks.rules]]\nmatch = { ext = 'jpg' }\n",
       "invalid type: string \"jpg\", expected a sequence for key `tasks[0].rules[0].match.ext` at "
       "line 5, column 17"},
      {"[[tasks]]\nname = 'n'\nwatch = '/w'\n[[tasks.rules]]\nmatch = { ext = ['jpg', 5] }\n",
       "invalid type: integer `5`, expected a string for key `tasks[0].rules[0].match.ext[1]` at "
       "line 5, column 25"},
      {"[[tasks]]\nname = 'n'\nwatch = '/w'\n[[tasks.rules]]\nmatch.min_width = -1\n",
       "invalid value: integer `-1`, expected u32 for key `tasks[0].rules[0].match.min_width` at "
       "line 5, column 19"},
      {"[[tasks]]\nname = 'n'\nwatch = '/w'\n[[tasks.rules]]\nmatch.min_height = 4294967296\n",
       "invalid value: integer `4294967296`, expected u32 for key "
       "`tasks[0].rules[0].match.min_height` at line 5, column 20"},
      {"[[tasks]]\nname = 'n'\nwatch = '/w'\n[[tasks.rules]]\nmatch.min_width = 1200.0\n",
       "invalid type: floating point `1200.0`, expected u32 for key "
       "`tasks[0].rules[0].match.min_width` at line 5, column 19"},
      {"[[tasks]]\nname = 'n'\nwatch = '/w'\n[[tasks.rules]]\nmatch.min_megapixels = '2'\n",
       "invalid type: string \"2\", expected f32 for key `tasks[0].rules[0].match.min_megapixels` "
       "at line 5, column 24"},
      {"[[tasks]]\nname = 'n'\nwatch = '/w'\n[[tasks.rules]]\nmatch.has_exif = 1\n",
       "invalid type: integer `1`, expected a boolean for key `tasks[0].rules[0].match.has_exif` "
       "at line 5, column 18"},
      {"[[tasks]]\nname = 'n'\nwatch = '/w'\n[[tasks.rules]]\nmatch = [['jpg']]\n",
       "invalid length 1, expected struct LegacyMatch with 5 elements for key "
       "`tasks[0].rules[0].match` at line 5, column 9"},
      {"[[tasks]]\nname = 'n'\nwatch = '/w'\n[[tasks.rules]]\nmatch = [['jpg'], 1, 2, 3.5]\n",
       "invalid length 4, expected struct LegacyMatch with 5 elements for key "
       "`tasks[0].rules[0].match` at line 5, column 9"},
      {"[[tasks]]\nname = 'n'\nwatch = '/w'\n[[tasks.rules]]\nmatch = []\n",
       "invalid length 0, expected struct LegacyMatch with 5 elements for key "
       "`tasks[0].rules[0].match` at line 5, column 9"},
      // `general` is read before `tasks`, whatever the tasks hold.
      {"tasks = 5\n[general]\nworkers = -2\n",
       "invalid value: integer `-2`, expected u32 for key `general.workers` at line 3, column 11"},
      // The first faulty task decides; later tasks are not read.
      {"[[tasks]]\nname = 'a'\n[[tasks]]\nname = 5\n",
       "missing field `watch` for key `tasks[0]` at line 1, column 1"},
      // A faulty action of the last rule of the last task fails the whole file.
      {"[[tasks]]\nname = 'a'\nwatch = '/a'\n[[tasks]]\nname = 'b'\nwatch = '/b'\n"
       "[[tasks.rules]]\n[[tasks.rules]]\nactions = [{ type = 'resize' }]\n",
       "unknown variant `resize`, expected `convert` or `organize` for key "
       "`tasks[1].rules[1].actions[0].type` at line 9, column 21"},
      {"name = \n", nullptr},
  };
  for (const auto& c : cases) {
    // This must come before the comparison below, because a std::string can't be compared with a
    // null pointer.
    if (c.message == nullptr) {
      EXPECT_NE(load_error(c.text).find("at line 1"), std::string::npos);
      continue;
    }
    EXPECT_EQ(load_error(c.text), c.message) << c.text;
  }
}

// One action, as the only element of a rule's `actions`.
std::string action_doc(std::string_view action) {
  // The action becomes tasks[0].rules[0].actions[0], the path that read_action follows and
  // action_error cuts at. It may be any TOML value, so tables, arrays, dates and bare scalars all
  // go through the same document.
  return "[[tasks]]\nname = 'n'\nwatch = '/w'\n[[tasks.rules]]\nactions = [" + std::string(action) +
         "]\n";
}

// Returns a copy, since the config it comes from lives only until the end of the statement. at()
// throws if the document gave fewer elements than expected.
LegacyAction read_action(std::string_view action) {
  return load_legacy_config(action_doc(action)).tasks.at(0).rules.at(0).actions.at(0);
}

// The fault's message without the key path and position the reader adds.
std::string action_error(std::string_view action) {
  try {
    read_action(action);
  } catch (const Error& e) {
    const std::string full = e.full();
    // The search text stops before the closing backtick, so longer paths such as
    // `tasks[0].rules[0].actions[0].type` are cut at the same place. If it isn't found, find gives
    // npos and the whole message is kept, which then shows in the failed comparison.
    return full.substr(0, full.find(" for key `tasks[0].rules[0].actions[0]"));
  }
  // No expected message has this text, so a faulty action that loads after all fails its row.
  return "no error";
}

TEST(LegacyAction, Reads) {
  // Arguments follow the positional order of a convert action: format, quality, max_kb. Without a
  // value, `kb` stands for an action that sets no max_kb, which differs from max_kb = 0.
  const auto convert = [](OutputFormat f, std::uint8_t q, std::optional<std::uint64_t> kb) {
    return LegacyAction(LegacyConvert{f, q, kb});
  };
  // No value means the `into` key is absent; an empty string means it is present but empty, and
  // the two must stay distinct.
  const auto organize = [](std::optional<std::string> into) {
    return LegacyAction(LegacyOrganize{std::move(into)});
  };
  struct Case {
    const char* action;
    LegacyAction expected;
  };
  // A format may be a string or a table with that one name as its key, so { avif = {} } equals
  // 'avif'. The reader takes the full u8 range for quality, 0 and 255 included. Keys that don't
  // belong to the chosen type are skipped without looking at their values, so an organize action
  // may carry quality = 'bad'. In the array form the type comes first and its fields follow.
  const Case cases[] = {
      {"{ type = 'convert', format = 'webp', quality = 80 }",
       convert(OutputFormat::WebP, 80, std::nullopt)},
      {"{ type = 'convert', format = 'webp', quality = 80, max_kb = 300 }",
       convert(OutputFormat::WebP, 80, 300)},
      {"{ type = 'convert', format = { avif = {} }, quality = 50, max_kb = 0 }",
       convert(OutputFormat::Avif, 50, 0)},
      {"{ type = 'convert', format = 'avif', quality = 0 }",
       convert(OutputFormat::Avif, 0, std::nullopt)},
      {"{ type = 'convert', format = 'avif', quality = 255 }",
       convert(OutputFormat::Avif, 255, std::nullopt)},
      {"{ type = 'convert', format = 'webp', quality = 80, into = 'x', max_KB = 'no' }",
       convert(OutputFormat::WebP, 80, std::nullopt)},
      {"{ type = 'organize' }", organize(std::nullopt)},
      {"{ type = 'organize', into = '' }", organize("")},
      {"{ type = 'organize', into = 'x', format = 'webp', quality = 'bad' }", organize("x")},
      {"['convert', 'webp', 80, 300]", convert(OutputFormat::WebP, 80, 300)},
      {"['organize', 'x']", organize("x")},
  };
  for (const auto& c : cases)
    EXPECT_EQ(read_action(c.action), c.expected) << c.action;

  // The array-of-tables form of the actions array.
  const LegacyConfig tables = load_legacy_config(
      "[[tasks]]\nname = 'n'\nwatch = '/w'\n[[tasks.rules]]\n"
      "[[tasks.rules.actions]]\ntype = 'convert'\nformat = 'avif'\nquality = 60\n"
      "[[tasks.rules.actions]]\ntype = 'organize'\ninto = '{yyyy}'\n");
  // Actions keep their order in the file, which the vector comparison checks. The braces in `into`
  // are plain text at this stage and are stored as written.
  const std::vector<LegacyAction> expected = {convert(OutputFormat::Avif, 60, std::nullopt),
                                              organize("{yyyy}")};
  EXPECT_EQ(tables.tasks.at(0).rules.at(0).actions, expected);
}

// The rows also fix which fault wins. An unknown type is reported before any field is looked at;
// then the fields are read in the order they are written, so max_kb = -1 is reported ahead of a
// later quality = 500. Missing fields come last, format before quality.
TEST(LegacyAction, Faults) {
  struct Case {
    const char* action;
    const char* message;
  };
  // Lengths in the array form leave out the type: ['convert', 'webp', 80] has length 2 and fails,
  // because max_kb can't be omitted there as it can in a table. Elements past the last field are
  // an error, whereas a positional task ignores them. A bad element is reported before a short
  // length, so ['convert', 'png'] complains about png.
  const Case cases[] = {
      {"{ format = 'webp', quality = 80 }", "missing field `type`"},
      {"[]", "missing field `type`"},
      {"1979-05-27", "missing field `type`"},
      {"'convert'",
       "invalid type: string \"convert\", expected internally tagged enum LegacyAction"},
      {"7", "invalid type: integer `7`, expected internally tagged enum LegacyAction"},
      {"{ type = 'Convert' }", "unknown variant `Convert`, expected `convert` or `organize`"},
      {"{ type = 1 }", "invalid type: integer `1`, expected variant identifier"},
      {"{ type = 'convert' }", "missing field `format`"},
      {"{ type = 'convert', format = 'webp' }", "missing field `quality`"},
      {"{ type = 'convert', quality = 80 }", "missing field `format`"},
      {"{ type = 'bogus', format = 5 }",
       "unknown variant `bogus`, expected `convert` or `organize`"},
      {"{ type = 'convert', format = 'png', quality = 500 }",
       "unknown variant `png`, expected `webp` or `avif`"},
      {"{ type = 'convert', format = 'webp', max_kb = -1, quality = 500 }",
       "invalid value: integer `-1`, expected u64"},
      {"{ type = 'convert', format = 'WEBP', quality = 80 }",
       "unknown variant `WEBP`, expected `webp` or `avif`"},
      {"{ type = 'convert', format = 1, quality = 80 }",
       "invalid type: integer `1`, expected string or map"},
      {"{ type = 'convert', format = ['webp'], quality = 80 }",
       "invalid type: sequence, expected string or map"},
      {"{ type = 'convert', format = { webp = {}, avif = {} }, quality = 80 }",
       "invalid value: map, expected map with a single key"},
      {"{ type = 'convert', format = {}, quality = 80 }",
       "invalid value: map, expected map with a single key"},
      {"{ type = 'convert', format = { webp = 1 }, quality = 80 }",
       "invalid type: integer `1`, expected unit"},
      {"{ type = 'convert', format = { webp = { a = 1 } }, quality = 80 }",
       "invalid type: map, expected unit"},
      {"{ type = 'convert', format = { png = {} }, quality = 80 }",
       "unknown variant `png`, expected `webp` or `avif`"},
      {"{ type = 'convert', format = 'webp', quality = 256 }",
       "invalid value: integer `256`, expected u8"},
      {"{ type = 'convert', format = 'webp', quality = -1 }",
       "invalid value: integer `-1`, expected u8"},
      {"{ type = 'convert', format = 'webp', quality = 80.5 }",
       "invalid type: floating point `80.5`, expected u8"},
      {"{ type = 'convert', format = 'webp', quality = '80' }",
       "invalid type: string \"80\", expected u8"},
      {"{ type = 'convert', format = 'webp', quality = 80, max_kb = 1.0 }",
       "invalid type: floating point `1.0`, expected u64"},
      {"{ type = 'organize', into = 5 }", "invalid type: integer `5`, expected a string"},
      {"{ type = 'organize', into = [] }", "invalid type: sequence, expected a string"},
      {"['convert', 'webp', 80]",
       "invalid length 2, expected struct variant LegacyAction::Convert with 3 elements"},
      {"['convert']",
       "invalid length 0, expected struct variant LegacyAction::Convert with 3 elements"},
      {"['convert', 'webp', 80, 300, 1]", "invalid length 4, expected 3 elements in sequence"},
      {"['convert', 'png']", "unknown variant `png`, expected `webp` or `avif`"},
      {"['organize']",
       "invalid length 0, expected struct variant LegacyAction::Organize with 1 element"},
      {"['organize', 'a', 'b']", "invalid length 2, expected 1 element in sequence"},
      {"['move', 'a']", "unknown variant `move`, expected `convert` or `organize`"},
      {"[5]", "invalid type: integer `5`, expected variant identifier"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(action_error(c.action), c.message) << c.action;
}

}  // namespace
}  // namespace tw
