// Pattern matching in the sandbox: single library calls that would run for minutes or hours
// end at the script's limits.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "core/script/action_plan.hpp"
#include "core/script/file_info.hpp"
#include "core/script/host_table.hpp"
#include "core/script/run_on_file.hpp"
#include "core/script/script_vm.hpp"
#include "tests/core/script/run_clocks.hpp"
#include "tests/core/script/script_cases.hpp"
#include "tests/error_text.hpp"

namespace tw {
namespace {

using test::kTimeTimeout;

using test::kJpegFile;

struct HostileCase {
  const char* name;
  std::string code;
};

// Each runs for minutes or hours in Lua's own library, inside one call where neither the
// instruction count nor (before) the time limit reached it. The clock here gains a second at
// every reading, so the ten seconds pass after ten checks.
TEST(PatternLimits, CallsThatWouldRunForHoursEndAtTheTimeLimit) {
  const HostileCase cases[] = {
      {"lazy repetitions", "('a'):rep(1024):find('.-.-.-.-b')"},
      {"ninety-nine of them", "('a'):rep(1024):find(('.-'):rep(99) .. 'b')"},
      {"one over a long subject", "('a'):rep(2^20):find('.-b')"},
      {"greedy repetitions", "string.find(('a'):rep(300), ('a*'):rep(6) .. 'b')"},
      {"match", "('a'):rep(1024):match('.-.-.-.-b')"},
      {"gmatch", "for m in ('a'):rep(1024):gmatch('.-.-.-.-b') do end"},
      {"gsub", "('a'):rep(1024):gsub('.-.-.-.-b', '')"},
      {"balance from every position", "('('):rep(2^20):gsub('%b()', '')"},
      {"back reference at every position", "('a'):rep(2^16):find('(a*)%1b')"},
      {"a long set", "('a'):rep(2^16):find('[' .. ('b'):rep(2^16) .. ']')"},
      {"a long replacement text", "('a'):rep(2^20):gsub('(b?)', ('%1'):rep(2^19))"},
      {"caught and tried again",
       "for i = 1, 1e9 do pcall(string.find, ('a'):rep(1024), '.-.-.-.-b') end"},
      // Linear now, but each call of the old search took minutes: repeated, they still end at
      // the limit, checked after each call.
      {"plain search",
       "local s, p = ('a'):rep(4 * 2^20), ('a'):rep(2 * 2^20) .. 'b'\n"
       "for i = 1, 1e9 do s:find(p, 1, true) end"},
      {"a pattern without special characters",
       "local s, p = ('a'):rep(4 * 2^20), ('a'):rep(2 * 2^20) .. 'b'\n"
       "for i = 1, 1e9 do s:find(p) end"},
  };
  for (const HostileCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_text([&] {
                create_script_vm(c.code + "\nfunction on_file(f) end",
                                 fast_clock(std::chrono::seconds(1)));
              }),
              kTimeTimeout);
    EXPECT_EQ(error_text([&] {
                run_on_file("function on_file(f)\n" + c.code + "\nend", kJpegFile,
                            fast_clock(std::chrono::seconds(1)));
              }),
              kTimeTimeout);
  }
}

// A gmatch iterator whose call failed at the nesting limit, called again: in Lua's library it
// recurses once per pattern item, and two million items overflow any thread's stack.
TEST(PatternLimits, AnIteratorCalledAgainAfterPatternTooComplexFailsAgain) {
  const std::string body =
      "local n = 2000000\n"
      "local it = ('x'):rep(n):gmatch(('.?'):rep(n))\n"
      "pcall(it)\n"
      "return it()\n";
  const std::string in_on_file = "function on_file(file)\n" + body + "end\n";
  const std::string expected = "runtime error: [string \"script.lua\"]:5: pattern too complex";
  std::string text = error_text([&] { run_on_file(in_on_file, kJpegFile); });
  EXPECT_EQ(text.substr(0, text.find('\n')), expected);
  // At the top level, through the check that task loading, saving and dry runs make.
  text = error_text([&] { compile_script("function on_file(file) end\n" + body); });
  EXPECT_EQ(text.substr(0, text.find('\n')), expected);
}

TEST(PatternLimits, ScriptsStillGetLuasAnswers) {
  const auto plan = run_on_file(R"(
    function on_file(f)
      local y, m = ('2024-05-17 photo'):match('^(%d+)-(%d+)')
      local words = {}
      for w in ('a bb  ccc'):gmatch('%a+') do words[#words + 1] = w end
      local name = f.stem:gsub('%W', '_') .. '-' .. table.concat(words, '.')
      return {{op = 'save', dir = y .. '/' .. m, name = name}}
    end
  )",
                                kJpegFile);
  ASSERT_TRUE(plan && plan->size() == 1u);
  EXPECT_EQ(std::get<SaveAction>(plan->front()).dir, std::optional<std::string>("2024/05"));
  EXPECT_EQ(std::get<SaveAction>(plan->front()).name, std::optional<std::string>("a-a.bb.ccc"));
  // A malformed pattern fails with Lua's text at the script's line.
  const std::string text = error_text([] { compile_script("local x = 1\n('x'):find('(')"); });
  EXPECT_EQ(text.substr(0, text.find('\n')),
            "runtime error: [string \"script.lua\"]:2: unfinished capture");
}

}  // namespace
}  // namespace tw
