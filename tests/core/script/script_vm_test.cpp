/*
 * Runs small Lua scripts through compile_script, create_script_vm and run_on_file, and checks the
 * error text or the plan that comes out. The first two run the chunk and require an on_file
 * without calling it; run_on_file goes on to call it for a file. Failing scripts sit in one table
 * that a single loop works through. The other tests cover the instruction budget, the sandbox,
 * usable memory and the isolation of states, partly by assertions inside the scripts themselves.
 */
#include "core/script/script_vm.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "core/script/action_plan.hpp"
#include "core/script/file_info.hpp"
#include "core/script/run_on_file.hpp"
#include "tests/core/script/run_clocks.hpp"
#include "tests/error_text.hpp"

namespace tw {
namespace {

const std::string kTimeout =
    "runtime error: Script execution timed out (instruction limit exceeded)";
const std::string kMissingOnFile = "脚本缺少全局函数 on_file";

// A run that throws nothing yields "(no error)", so a script that wrongly succeeds fails the
// comparison instead of passing unnoticed.
std::string failure_of(const std::function<void()>& run) {
  return error_text(run);
}

FileInfo sample_file() {
  return {"/in/photo.JPG", "photo.JPG", "photo", "jpg", 1234};
}

struct ErrorCase {
  const char* name;
  std::string source;
  bool per_file;  // run on_file for a file; otherwise only compile
  std::string expected;
  // When set, `expected` is the text before the traceback, and the traceback must show this.
  const char* traceback_shows = nullptr;
};

TEST(ScriptErrors, EachFailureHasItsText) {
  const std::string on_file = "\nfunction on_file(f) end";
  // Cases that catch the timeout with pcall or xpcall still expect it: a script cannot go on by
  // swallowing it. In "timeout caught, then work goes on" the remaining work is tiny and on_file
  // exists, so a timeout that could be caught would end in success. on_file has to be a function
  // held directly in the globals, so one supplied through __index and a table with __call both
  // count as missing. `type` returns a string, not an array, and the error about that proves the C
  // function was called.
  const ErrorCase cases[] = {
      {"syntax", "x = = 1", false,
       "syntax error: [string \"script.lua\"]:1: unexpected symbol near '='"},
      {"syntax on a later line", "local a = 1\nlocal b = 2\nif a then", false,
       "syntax error: [string \"script.lua\"]:3: 'end' expected near <eof>"},
      {"binary chunk", "\x1bLua\x54", false,
       "syntax error: attempt to load a binary chunk (mode is 't')"},
      {"error at top level", "error('boom')" + on_file, false,
       "runtime error: [string \"script.lua\"]:1: boom",
       "[string \"script.lua\"]:1: in main chunk"},
      {"error in on_file", "function on_file(f)\n  error('bad ' .. f.name)\nend", true,
       "runtime error: [string \"script.lua\"]:2: bad photo.JPG",
       "[string \"script.lua\"]:2: in function 'on_file'"},
      {"calling nil", "local missing\nmissing()", false,
       "runtime error: [string \"script.lua\"]:2: attempt to call a nil value (local 'missing')",
       "in main chunk"},
      {"error with a table", "error(setmetatable({}, {__tostring = function() return 'mine' end}))",
       false, "runtime error: mine", "[C]: in function 'error'"},
      {"memory at top level", "local s = string.rep('x', 40 * 1024 * 1024)" + on_file, false,
       "memory error: not enough memory"},
      {"memory in on_file",
       "function on_file(f)\n  local t = {}\n  for i = 1, 1e8 do t[i] = i end\nend", true,
       "memory error: not enough memory"},
      {"timeout at top level", "while true do end", false, kTimeout},
      {"timeout in on_file", "function on_file(f) while true do end end", true, kTimeout},
      {"timeout caught by a pcall loop",
       "while true do pcall(function() while true do end end) end" + on_file, false, kTimeout},
      {"timeout caught at every level",
       "local function spin() while true do end end\n"
       "function on_file(f)\n"
       "  while true do\n"
       "    pcall(function() while true do pcall(spin); pcall(error, 'again') end end)\n"
       "    xpcall(spin, function(e) while true do end end)\n"
       "  end\n"
       "end",
       true, kTimeout},
      {"timeout caught, then work goes on",
       "pcall(function() while true do end end)\nlocal x = 0\nfor i = 1, 10 do x = x + i end" +
           on_file,
       false, kTimeout},
      {"finalizer, which Lua would run without the hook",
       "setmetatable({}, {__gc = function() while true do end end})" + on_file, false,
       "runtime error: [string \"script.lua\"]:1: bad argument #2 to 'setmetatable' (__gc "
       "metamethods are not available to scripts)",
       "in main chunk"},
      {"no on_file", "x = 1", false, kMissingOnFile},
      {"no on_file, for a file", "x = 1", true, kMissingOnFile},
      {"local on_file", "local function on_file(f) end", false, kMissingOnFile},
      {"on_file behind __index",
       "setmetatable(_G, {__index = function() return function() end end})", false, kMissingOnFile},
      {"callable table", "on_file = setmetatable({}, {__call = function() end})", false,
       kMissingOnFile},
      {"C function is accepted and called", "on_file = type", true,
       "on_file 返回值非法：应为操作表数组或 nil"},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The still clock keeps the run clock from reporting the time limit first, so the endless
    // loops end by the instruction count and give the text in kTimeout.
    const std::string text = failure_of([&] {
      if (c.per_file) {
        run_on_file(c.source, sample_file(), still_clock());
      } else {
        create_script_vm(c.source, still_clock());
      }
    });
    // Comparing the whole text also proves that no traceback follows the message, as for a memory
    // error or a timeout.
    if (c.traceback_shows == nullptr) {
      EXPECT_EQ(text, c.expected);
      continue;
    }
    const std::string head = c.expected + "\nstack traceback:\n";
    ASSERT_EQ(text.substr(0, head.size()), head) << text;
    // Searching from the end of the head keeps a match within the message itself from counting.
    EXPECT_NE(text.find(c.traceback_shows, head.size()), std::string::npos) << text;
  }
}

TEST(ScriptErrors, TheChunkAndOnFileShareOneInstructionBudget) {
  // About 30 million instructions each: either half alone stays below the limit.
  const std::string source =
      "local function burn() local x = 0 for i = 1, 15e6 do x = x + i end end\n"
      "burn()\n"
      "function on_file(f) burn() end";
  EXPECT_NO_THROW(create_script_vm(source, still_clock()));
  // Each turn of the loop takes two instructions, an addition and the loop step: 2 x 15 million =
  // 30 million per burn(). Only this call burns twice in one state, and the 60 million must exceed
  // the limit.
  EXPECT_EQ(failure_of([&] { run_on_file(source, sample_file(), still_clock()); }), kTimeout);
}

TEST(ScriptVm, CompileReturnsTheSourceUnchanged) {
  const std::string source = "-- 注释\nfunction on_file(f)\n  return nil\nend\n";
  EXPECT_EQ(compile_script(source), source);
}

TEST(ScriptVm, SandboxOffersOnlyTheReducedLibraries) {
  // A check that fails raises a Lua error, which makes compile_script throw. rawget keeps a
  // metatable on _G from affecting the lookup. The last line defines on_file because compiling
  // fails without one.
  const std::string source = R"(
    for _, name in ipairs({'load', 'loadstring', 'dofile', 'loadfile', 'require', 'os', 'io',
                           'package', 'coroutine', 'debug', 'gc'}) do
      if rawget(_G, name) ~= nil then error('still there: ' .. name) end
    end
    for _, name in ipairs({'atan2', 'cosh', 'sinh', 'tanh', 'pow', 'frexp', 'ldexp', 'log10'}) do
      if type(math[name]) ~= 'function' then error('missing math.' .. name) end
    end
    for _, name in ipairs({'print', 'pcall', 'xpcall', 'collectgarbage', 'setmetatable',
                           'rawlen', 'tostring', 'tonumber', 'select', 'next'}) do
      if type(_G[name]) ~= 'function' then error('missing ' .. name) end
    end
    assert(type(table.concat) == 'function' and type(utf8.char) == 'function')
    assert(_G._G == _G and _VERSION == 'Lua 5.4')
    assert(('ab'):rep(2) == 'abab')
    assert(math.pow(2, 10) == 1024)
    assert(type(kestrane) == 'table')
    on_file = function() end
  )";
  EXPECT_NO_THROW(compile_script(source));
}

// Counterpart of "memory at top level" above, where a string of 40 MiB is refused: this one fails
// if the limit is set too low, that one if it is set too high.
TEST(ScriptVm, MemoryBelowTheLimitIsUsable) {
  // string.rep holds its buffer and the result at once: 2 x 15 MiB plus the libraries.
  EXPECT_NO_THROW(create_script_vm(
      "local s = string.rep('x', 15 * 1024 * 1024)\nfunction on_file(f) end", still_clock()));
}

TEST(ScriptVm, EveryStateStartsAfresh) {
  EXPECT_NO_THROW(compile_script("shared = 1\nfunction on_file(f) end"));
  EXPECT_NO_THROW(compile_script("assert(shared == nil)\nfunction on_file(f) end"));

  // In a fresh state the chunk sets count to 0 + 1 = 1 and on_file raises it to 2. If the second
  // run saw the first one's globals, the chunk would make it 3 and on_file would return "4".
  const std::string counting = R"(
    count = (count or 0) + 1
    function on_file(f)
      count = count + 1
      return {{op = 'save', name = tostring(count)}}
    end
  )";
  for (int i = 0; i < 2; ++i) {
    const auto plan = run_on_file(counting, sample_file());
    // The assertions guard the accesses below: an empty optional must not be dereferenced, nor
    // front() called on an empty plan.
    ASSERT_TRUE(plan.has_value());
    ASSERT_EQ(plan->size(), 1u);
    EXPECT_EQ(std::get<SaveAction>(plan->front()).name, "2");
  }
}

}  // namespace
}  // namespace tw
