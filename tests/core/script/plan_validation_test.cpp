/*
 * Feeds small Lua scripts to run_on_file and checks how whatever on_file returns is turned into a
 * plan, a skip or an error message. The table-driven test wraps each script body in an on_file
 * function, folds the three possible results into one comparable value and compares it with the
 * expected one. Expected plans are built from C++ action values, expected errors are the exact
 * message texts. A second test goes the other way and checks how the file record reaches the
 * script as a table. Each run is independent and no state is shared between cases.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "core/script/action_plan.hpp"
#include "core/script/run_on_file.hpp"
#include "imaging/output_format.hpp"

namespace tw {
namespace {

// Stands for the empty optional that run_on_file returns when there is nothing to do, so that a
// skip differs from a plan with zero actions.
struct Skip {
  // Comparing two Outcome variants requires every alternative to have an equality operator, even
  // one without fields.
  bool operator==(const Skip&) const = default;
};
using Outcome = std::variant<Skip, ActionPlan, std::string>;

// Only Error is turned into text; an exception of another type leaves this function and fails the
// test. The file record is fixed, so a case can vary only by its script.
Outcome outcome_of(const std::string& body) {
  try {
    const std::optional<ActionPlan> plan = run_on_file("function on_file(f)\n" + body + "\nend",
                                                       {"/in/a.png", "a.png", "a", "png", 1});
    // An engaged but empty plan would stay an ActionPlan here and fail the cases that expect a
    // skip, such as "return {}".
    if (!plan) return Skip{};
    return *plan;
  } catch (const Error& e) {
    return e.full();
  }
}

// Gives the text printed when a case fails. A plan is reduced to its size, so two plans of equal
// length that differ in a field read the same.
std::string describe(const Outcome& outcome) {
  if (std::holds_alternative<Skip>(outcome)) return "skip";
  if (const auto* text = std::get_if<std::string>(&outcome)) return "error: " + *text;
  return "plan of " + std::to_string(std::get<ActionPlan>(outcome).size()) + " actions";
}

struct PlanCase {
  std::string body;  // of on_file
  // A bare string literal in the table selects the std::string alternative, that is, an expected
  // error.
  Outcome expected;
};

// The braces fill ConvertAction by position, so the order here must match its fields. Without
// max_kb the action carries no size bound.
ConvertAction convert(OutputFormat format, std::uint8_t quality,
                      std::optional<std::uint64_t> max_kb = std::nullopt) {
  return {format, quality, max_kb};
}

// No argument has a default: passing {} marks a bound as absent, so each case shows which of the
// three are set.
ScaleAction scale(std::optional<std::uint32_t> edge, std::optional<std::uint32_t> width,
                  std::optional<std::uint32_t> height) {
  return {edge, width, height};
}

// A constructor with keys 1, 2, 4, ..., 2^62 keeps them all in the hash part, where Lua's
// border search finds 2^62: 63 entries, and the third element is missing.
std::string sparse_table() {
  std::string entries;
  // The shift is done in 64 bits because an int would overflow long before k = 62. The last key,
  // 2^62 = 4611686018427387904, still fits Lua's signed 64-bit integer.
  for (int k = 0; k <= 62; ++k) {
    entries += "[" + std::to_string(std::uint64_t{1} << k) + "] = {op = 'save'}, ";
  }
  // The assert guards the premise of the case: if the border search found another key, the outcome
  // would be an error naming that border.
  return "local t = {" + entries +
         "}\nassert(rawlen(t) == 1 << 62, 'border ' .. rawlen(t))\nreturn t";
}

// One operation table, referenced `count` times.
std::string plan_of_saves(int count) {
  // Sharing one table keeps even 340,000 entries cheap for the script, while each reference still
  // counts as an operation of its own.
  return "local plan, save = {}, {op = 'save'}\nfor i = 1, " + std::to_string(count) +
         " do plan[i] = save end\nreturn plan";
}

const std::string kNotAList = "on_file 返回值非法：应为操作表数组或 nil";
// A table with only the key op has raw length 0, just like the empty table that means skip, so it
// needs a message of its own.
const std::string kBareOperation =
    "on_file 返回值非法：应为操作表数组（如 { op = 'save' }），或 nil/空表表示跳过";

// Some cases fix the order and rounding of checks. With max_edge = 0 and max_width = 'x' the wrong
// type is reported, not the zero, so types come before ranges. Numbers too large are clamped:
// quality 1e300 becomes 9223372036854775807 and then fails 1..100, while max_edge = 1 << 40
// becomes 4294967295 and is accepted. The invalid byte in 'save\xff' is counted from 0, hence 4.
TEST(PlanValidation, ReturnedValuesBecomePlansSkipsOrMessages) {
  const PlanCase cases[] = {
      // What the script returns as a whole.
      {"", Skip{}},
      {"return nil", Skip{}},
      {"return {}", Skip{}},
      {"return nil, {{op = 'save'}}", Skip{}},
      {"return false", kNotAList},
      {"return 5", kNotAList},
      {"return 'save'", kNotAList},
      {"return {op = 'save'}", kBareOperation},
      {"return {{op = 'save'}}", ActionPlan{SaveAction{}}},
      {"return {{op = 'save'}, extra = {op = 'scale'}}", ActionPlan{SaveAction{}}},
      {"return {{op = 'save'}, 5}", "操作 #2 不是表"},
      {"return {'save'}", "操作 #1 不是表"},
      {"return {{op = 'save'}, {op = 'save'}, nil, {op = 'save'}}", "操作 #3 不是表"},
      // Keys 1, 2, 4, ..., 2^62: the border is 2^62.
      {sparse_table(), "on_file 返回值非法：操作表含 4611686018427387904 个操作，最多 64 个"},
      // Each operation may write a file.
      {plan_of_saves(64), ActionPlan(64, SaveAction{})},
      {plan_of_saves(65), "on_file 返回值非法：操作表含 65 个操作，最多 64 个"},
      {plan_of_saves(340000), "on_file 返回值非法：操作表含 340000 个操作，最多 64 个"},
      {"return {{op = 'save'}, {op = 'scale'}}",
       "操作 #2: scale 至少指定 max_edge/max_width/max_height 之一"},
      // Tables are read raw.
      {"return setmetatable({}, {__len = function() return 2 end,\n"
       "                         __index = function() return {op = 'save'} end})",
       Skip{}},
      {"return setmetatable({{op = 'save'}}, {__len = function() return 3 end})",
       ActionPlan{SaveAction{}}},
      {"return {setmetatable({}, {__index = {op = 'save'}})}", "操作 #1 缺少字段 op"},
      // The op text.
      {"return {{}}", "操作 #1 缺少字段 op"},
      {"return {{op = 1}}", "操作 #1 的字段 op 必须是字符串"},
      {"return {{op = 'Save'}}", "操作 #1 的 op 非法 \"Save\"（仅支持 convert/save/scale）"},
      {"return {{op = 'save\\xff'}}",
       "操作 #1 的字段 op 不是有效的 UTF-8 文本（无效序列始于第 4 字节）"},
      // save.
      {"return {{op = 'save', dir = 'webp/小', name = ''}}", ActionPlan{SaveAction{"webp/小", ""}}},
      {"return {{op = 'save', quality = 'ignored'}}", ActionPlan{SaveAction{}}},
      {"return {{op = 'save', dir = 1}}", "操作 #1 的字段 dir 必须是字符串或空"},
      {"return {{op = 'save', dir = 'x', name = true}}", "操作 #1 的字段 name 必须是字符串或空"},
      // convert.
      {"return {{op = 'convert', format = 'webp', quality = 80.0}}",
       ActionPlan{convert(OutputFormat::WebP, 80)}},
      {"return {{op = 'convert', format = 'avif', quality = 1, max_kb = 300.0}}",
       ActionPlan{convert(OutputFormat::Avif, 1, 300)}},
      {"return {{op = 'convert', format = 'webp', quality = 100, max_kb = 1e300}}",
       ActionPlan{convert(OutputFormat::WebP, 100, 9223372036854775807u)}},
      {"return {{op = 'convert', quality = 80}}", "操作 #1 缺少字段 format"},
      {"return {{op = 'convert', format = 'WEBP', quality = 80}}",
       "操作 #1: convert.format 非法 \"WEBP\"（仅支持 webp/avif）"},
      {"return {{op = 'convert', format = 'webp'}}", "操作 #1 缺少字段 quality"},
      {"return {{op = 'convert', format = 'webp', quality = 80.5}}",
       "操作 #1 的字段 quality 必须是整数"},
      {"return {{op = 'convert', format = 'webp', quality = '80'}}",
       "操作 #1 的字段 quality 必须是整数"},
      {"return {{op = 'convert', format = 'webp', quality = math.huge}}",
       "操作 #1 的字段 quality 必须是整数"},
      {"return {{op = 'convert', format = 'webp', quality = 0/0}}",
       "操作 #1 的字段 quality 必须是整数"},
      {"return {{op = 'convert', format = 'webp', quality = 0}}",
       "操作 #1: convert.quality 须为 1..100 的整数，得到 0"},
      {"return {{op = 'convert', format = 'webp', quality = -0.0}}",
       "操作 #1: convert.quality 须为 1..100 的整数，得到 0"},
      {"return {{op = 'convert', format = 'webp', quality = 101}}",
       "操作 #1: convert.quality 须为 1..100 的整数，得到 101"},
      {"return {{op = 'convert', format = 'webp', quality = 1e300}}",
       "操作 #1: convert.quality 须为 1..100 的整数，得到 9223372036854775807"},
      {"return {{op = 'convert', format = 'webp', quality = -1e300}}",
       "操作 #1: convert.quality 须为 1..100 的整数，得到 -9223372036854775808"},
      {"return {{op = 'convert', format = 'webp', quality = 80, max_kb = 0}}",
       "操作 #1: convert.max_kb 须为正整数，得到 0"},
      {"return {{op = 'convert', format = 'webp', quality = 80, max_kb = 2.5}}",
       "操作 #1 的字段 max_kb 必须是整数或空"},
      {"return {{op = 'convert', format = 'webp', quality = 80, max_kb = '5'}}",
       "操作 #1 的字段 max_kb 必须是整数或空"},
      // scale.
      {"return {{op = 'scale', max_width = 1200}}", ActionPlan{scale({}, 1200, {})}},
      {"return {{op = 'scale', max_edge = 1 << 40, max_height = 4294967295.0}}",
       ActionPlan{scale(4294967295u, {}, 4294967295u)}},
      {"return {{op = 'scale'}}", "操作 #1: scale 至少指定 max_edge/max_width/max_height 之一"},
      {"return {{op = 'scale', max_edge = 0, max_width = 'x'}}",
       "操作 #1 的字段 max_width 必须是整数或空"},
      {"return {{op = 'scale', max_edge = 0, max_width = 10}}",
       "操作 #1: scale.max_edge 须为正整数，得到 0"},
      {"return {{op = 'scale', max_width = 10, max_height = -5}}",
       "操作 #1: scale.max_height 须为正整数，得到 -5"},
      {"return {{op = 'scale', max_height = {}}}", "操作 #1 的字段 max_height 必须是整数或空"},
      // A whole plan, in order.
      {"return {{op = 'scale', max_edge = 2048}, {op = 'convert', format = 'avif', quality = 60},\n"
       "        {op = 'save', dir = 'out'}}",
       ActionPlan{scale(2048, {}, {}), convert(OutputFormat::Avif, 60), SaveAction{"out", {}}}},
  };
  for (const PlanCase& c : cases) {
    SCOPED_TRACE(c.body);
    const Outcome got = outcome_of(c.body);
    // Variants are equal only if they hold the same alternative with equal values, so an error
    // text can't match a plan or a skip.
    EXPECT_TRUE(got == c.expected) << describe(got);
  }
}

// The script's own asserts check the table's shape: no metatable, five keys, an integer size. One
// that fails makes run_on_file throw, which fails the test.
TEST(PlanValidation, TheFileTableHoldsTheFileRecord) {
  const std::string source = R"(
    function on_file(f)
      assert(getmetatable(f) == nil)
      local keys = 0
      for _ in pairs(f) do keys = keys + 1 end
      assert(keys == 5, 'keys ' .. keys)
      assert(math.type(f.size) == 'integer')
      return {{op = 'save', dir = f.path .. '|' .. f.name .. '|' .. f.stem,
               name = '[' .. f.ext .. ']' .. f.size}}
    end
  )";
  // The name has no extension, so stem equals name and ext arrives as an empty string rather than
  // nil, which could not be concatenated. The size needs more than 32 bits and must print without
  // a fraction.
  const auto plan = run_on_file(source, {"/in/Makefile", "Makefile", "Makefile", "", 9000000000});
  ASSERT_TRUE(plan.has_value());
  EXPECT_EQ(plan->front(), Action(SaveAction{"/in/Makefile|Makefile|Makefile", "[]9000000000"}));

  // UINT64_MAX doesn't fit Lua's signed 64-bit integer; the size then arrives as a float instead
  // of wrapping to -1.
  const auto huge =
      run_on_file("function on_file(f) return {{op = 'save', name = math.type(f.size)}} end",
                  {"/in/a", "a", "a", "", UINT64_MAX});
  ASSERT_TRUE(huge.has_value());
  EXPECT_EQ(std::get<SaveAction>(huge->front()).name, "float");
}

}  // namespace
}  // namespace tw
