// Scripts that try to escape the instruction, time and memory limits.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "core/log/panic_guard.hpp"
#include "core/script/bounded_library.hpp"
#include "core/script/host_table.hpp"
#include "core/script/run_on_file.hpp"
#include "core/script/script_vm.hpp"
#include "tests/core/script/run_clocks.hpp"
#include "tests/core/script/script_cases.hpp"
#include "tests/error_text.hpp"

namespace tw {
namespace {

using test::kTimeTimeout;

const std::string kInstructionTimeout =
    "runtime error: Script execution timed out (instruction limit exceeded)";
const std::string kMemoryError = "memory error: not enough memory";
const std::string kOnFile = "\nfunction on_file(f) end";

using test::kJpegFile;

std::string failure_of(const std::string& source, HostServices services) {
  return error_text([&] { run_on_file(source, kJpegFile, std::move(services)); });
}

struct LimitCase {
  const char* name;
  std::string source;
  std::string expected;
};

// Lua calls a message handler and __close handlers while it handles an error, and an error the
// hook raises is handled with hooks switched off.
TEST(ScriptLimits, NoScriptCodeEscapesTheInstructionLimitWhileAnErrorIsHandled) {
  const std::string spin = "function() while true do end end";
  const LimitCase cases[] = {
      {"looping handler of a timeout", "xpcall(" + spin + ", " + spin + ")", kInstructionTimeout},
      {"looping handler of an ordinary error", "xpcall(error, " + spin + ")", kInstructionTimeout},
      {"handler that catches in a loop",
       "xpcall(" + spin + ", function(e) while true do pcall(" + spin + ") end end)",
       kInstructionTimeout},
      {"xpcall as its own handler, in a loop",
       "while true do xpcall(" + spin + ", xpcall, " + spin + ", " + spin + ") end",
       kInstructionTimeout},
      {"handler calls the handler",
       "local h\nh = function(e) return select(2, xpcall(" + spin + ", h)) end\nxpcall(" + spin +
           ", h)",
       kInstructionTimeout},
      {"looping __close on the way out of a timeout",
       "pcall(function()\n"
       "  local x <close> = setmetatable({}, {__close = " +
           spin +
           "})\n"
           "  while true do end\n"
           "end)",
       kInstructionTimeout},
      {"__close that catches in a loop",
       "do\n  local x <close> = setmetatable({}, {__close = function() while true do pcall(" +
           spin + ") end end})\n  error('out')\nend",
       kInstructionTimeout},
      {"error object whose __tostring loops",
       "error(setmetatable({}, {__tostring = " + spin + "}))", kInstructionTimeout},
  };
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(failure_of(c.source + kOnFile, still_clock()), c.expected);
  }
}

TEST(ScriptLimits, AHandlerStillRunsBeforeAnyLimitFires) {
  const auto plan = run_on_file(
      "function on_file(f)\n"
      "  local ok, e = xpcall(error, function(e) return 'handled ' .. e end, 'x', 0)\n"
      "  return {{op = 'save', name = tostring(ok) .. ' ' .. e}}\n"
      "end",
      kJpegFile);
  ASSERT_TRUE(plan && plan->size() == 1u);
  EXPECT_EQ(std::get<SaveAction>(plan->front()).name, "false handled x");
  const std::string text = error_text([] { compile_script("xpcall(print)"); });
  EXPECT_EQ(text.substr(0, text.find('\n')),
            "runtime error: [string \"script.lua\"]:1: bad argument #2 to 'xpcall' (function "
            "expected, got no value)");
}

// A counted loop runs one instruction per turn, so the chunk's whole count is known to the
// instruction. The limit fires before the 50,000,000th instruction runs.
TEST(ScriptLimits, TheInstructionLimitFiresAtItsExactCount) {
  const auto chunk = [](long turns) {
    return "for i = 1, " + std::to_string(turns) + " do end\nfunction on_file(f) end";
  };
  const auto run = [&](long turns) {
    return error_text([&] { create_script_vm(chunk(turns), still_clock()); });
  };
  // With the chunk's other instructions, 49,999,999 in all.
  constexpr long kLastTurns = 49'999'992;
  EXPECT_EQ(run(kLastTurns), "(no error)");
  EXPECT_EQ(run(kLastTurns + 1), kInstructionTimeout);
}

// Each case runs for minutes or hours without a wall-clock limit; the clock here runs fast.
TEST(ScriptLimits, WorkOutsideTheInstructionCountEndsAtTheTimeLimit) {
  const LimitCase cases[] = {
      {"errors thrown and caught", "for i = 1, 1e9 do pcall(error) end", kTimeTimeout},
      {"probes", "for i = 1, 1e9 do kestrane.probe('/nonexistent') end", kTimeTimeout},
      {"log lines", "for i = 1, 1e9 do kestrane.log('x') end", kTimeTimeout},
      {"library calls", "local s = ('x'):rep(1000) for i = 1, 1e9 do s:upper() end", kTimeTimeout},
      {"caught and tried again",
       "for i = 1, 1e9 do pcall(kestrane.log, 'x') end\nfunction on_file(f) end", kTimeTimeout},
  };
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(c.name);
    // One second per reading: a reading every 1,000 instructions or host call.
    EXPECT_EQ(failure_of(c.source + kOnFile, fast_clock(std::chrono::seconds(1))), c.expected);
  }
  // With a clock of one millisecond per reading, 10 s are 10,000 readings: the instruction
  // limit (50,000 readings) is not reached first.
  EXPECT_EQ(failure_of("while true do end" + kOnFile, fast_clock(std::chrono::milliseconds(1))),
            kTimeTimeout);
}

TEST(ScriptLimits, TheTimeLimitCountsFromTheStateAndCoversOnFile) {
  auto readings = std::make_shared<int>(0);
  HostServices services;
  services.run_clock = [readings]() -> std::chrono::nanoseconds {
    return ++*readings > 1 ? kScriptTimeLimit : std::chrono::seconds(0);
  };
  const auto plan =
      run_on_file("function on_file(f) return {{op = 'save'}} end", kJpegFile, services);
  EXPECT_TRUE(plan.has_value());
  EXPECT_EQ(*readings, 1);  // the deadline; nothing ran long enough to read it again
  *readings = 0;
  EXPECT_EQ(failure_of("function on_file(f) kestrane.log('late') end", services), kTimeTimeout);
}

// Host services whose clock stands still until the script logs "go" and from then on moves a
// second per reading. The calls after "go" run far fewer instructions than the hook counts, so
// only their own time checks can end the run.
HostServices clock_started_by_log() {
  auto started = std::make_shared<bool>(false);
  auto now = std::make_shared<std::chrono::nanoseconds>();
  HostServices services;
  services.log = [started](std::string_view, std::string_view message) {
    if (message == "script: go") *started = true;
  };
  services.run_clock = [started, now] {
    if (*started) *now += std::chrono::seconds(1);
    return *now;
  };
  return services;
}

// Without a check inside, each call runs to its end: the sorts for up to hours (100,000
// references to one 8 MiB string), the collections for seconds on a large heap.
TEST(ScriptLimits, LongLibraryCallsAreStoppedInsideAtTheTimeLimit) {
  // Fewer comparisons than the sort makes between two checks when the strings are short.
  const std::string long_strings =
      "local s = ('x'):rep(2^20)\nlocal t = {}\nfor i = 1, 600 do t[i] = s end\n";
  const LimitCase cases[] = {
      {"sort of long strings", long_strings + "kestrane.log('go')\ntable.sort(t)", kTimeTimeout},
      {"sort of long strings with an order function",
       long_strings + "kestrane.log('go')\ntable.sort(t, function(a, b) return a > b end)",
       kTimeTimeout},
      {"sort of many short strings",
       "local t = {}\nfor i = 1, 100000 do t[i] = tostring(i) end\n"
       "kestrane.log('go')\ntable.sort(t)",
       kTimeTimeout},
      {"full collections", "kestrane.log('go')\nfor i = 1, 20 do collectgarbage() end",
       kTimeTimeout},
  };
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_text([&] { create_script_vm(c.source + kOnFile, clock_started_by_log()); }),
              c.expected);
  }
}

TEST(ScriptLimits, AHostCallThatOutlastsTheLimitEndsTheRunAsItReturns) {
  for (const char* call : {"kestrane.log('slow')", "pcall(kestrane.log, 'slow')"}) {
    SCOPED_TRACE(call);
    auto now = std::make_shared<std::chrono::nanoseconds>();
    HostServices services;
    services.run_clock = [now] { return *now; };
    // Stands for any host call that takes longer than the whole limit.
    services.log = [now](std::string_view, std::string_view) {
      *now += kScriptTimeLimit + std::chrono::seconds(1);
    };
    EXPECT_EQ(failure_of(
                  "function on_file(f)\n  " + std::string(call) + "\n  return {{op = 'save'}}\nend",
                  services),
              kTimeTimeout);
  }
}

TEST(ScriptLimits, TheCheckedSortKeepsLuasOrderAndErrors) {
  EXPECT_NO_THROW(create_script_vm(R"(
    local t = {5, 3, 9, 1, 7}
    table.sort(t)
    assert(table.concat(t, ',') == '1,3,5,7,9')
    table.sort(t, function(a, b) return a > b end)
    assert(table.concat(t, ',') == '9,7,5,3,1')
    local words = {'pear', 'fig', 'apple', ('z'):rep(100000), ('z'):rep(99999)}
    table.sort(words, nil)
    assert(table.concat(words, ',', 1, 3) == 'apple,fig,pear' and #words[4] == 99999)
    local byLength = {'ccc', 'a', 'bb'}
    table.sort(byLength, function(a, b) return #a < #b end)
    assert(table.concat(byLength, ',') == 'a,bb,ccc')
    table.sort({1}, 5)  -- with nothing to sort, Lua does not look at the order
    function on_file(f) end
  )",
                                   still_clock()));
  const std::string shuffled = "local t = {}\nfor i = 1, 100 do t[i] = (i * 37) % 101 end\n";
  const LimitCase cases[] = {
      {"order function that always answers true",
       shuffled + "table.sort(t, function() return true end)",
       "invalid order function for sorting"},
      {"__lt that always answers true",
       "local t = {}\nfor i = 1, 100 do\n"
       "  t[i] = setmetatable({}, {__lt = function() return true end})\nend\ntable.sort(t)",
       "invalid order function for sorting"},
      {"values Lua cannot order", "table.sort({1, 'x', 3})",
       "attempt to compare string with number"},
      {"an order that is no function", "table.sort({1, 2}, 5)",
       "bad argument #2 to 'sort' (function expected, got number)"},
      {"no table", "table.sort(5)", "bad argument #1 to 'sort' (table expected, got number)"},
      {"the order function's own error", "table.sort({1, 2}, function() error('mine', 0) end)",
       "runtime error: mine"},
  };
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = failure_of(c.source + kOnFile, still_clock());
    EXPECT_NE(text.find(c.expected), std::string::npos) << text;
  }
}

// Calls nest at most 10,000 levels deep, a limit the count hook checks: it meets a recursion at
// most a few hundred levels past it.
TEST(ScriptLimits, CallsNestAtMostTenThousandLevelsDeep) {
  const auto recursion = [](int levels) {
    return "local function depth(n) if n == 0 then return 0 end return 1 + depth(n - 1) end\n"
           "assert(depth(" +
           std::to_string(levels) + ") == " + std::to_string(levels) + ")\n";
  };
  const std::string too_deep = "stack overflow (calls nested more than 10000 levels deep)";
  EXPECT_EQ(error_text([&] { create_script_vm(recursion(9900) + kOnFile, still_clock()); }),
            "(no error)");
  EXPECT_EQ(error_text([&] {
              run_on_file("function on_file(f)\n" + recursion(9900) + "end", kJpegFile,
                          still_clock());
            }),
            "(no error)");
  std::string text =
      error_text([&] { create_script_vm(recursion(11000) + kOnFile, still_clock()); });
  EXPECT_TRUE(text.starts_with("runtime error: [string \"script.lua\"]:1: " + too_deep + "\n"))
      << text;
  text = error_text([&] {
    run_on_file("function on_file(f)\n" + recursion(11000) + "end", kJpegFile, still_clock());
  });
  EXPECT_TRUE(text.starts_with("runtime error: [string \"script.lua\"]:2: " + too_deep + "\n"))
      << text;
}

// The time limit is the script's own processor time: waiting for a processor, or for another
// thread, does not count.
TEST(ScriptLimits, TheRunClockCountsOnlyTheCallingThreadsCpuTime) {
  const RunClock clock = HostServices{}.run_clock;
  const std::chrono::nanoseconds before = clock();
  // Another thread works until its own clock has moved by 200 ms, while this one waits.
  std::thread worker([&clock] {
    const std::chrono::nanoseconds start = clock();
    while (clock() - start < std::chrono::milliseconds(200)) {
    }
  });
  worker.join();
  EXPECT_LT(clock() - before, std::chrono::milliseconds(100));
}

TEST(ScriptLimits, AStateRunsOnlyOnTheThreadThatMadeIt) {
  const ScriptVm vm = create_script_vm("function on_file(f) end", still_clock());
  auto elsewhere = std::async(std::launch::async, [&vm] { return vm.state(); });
  EXPECT_THROW(elsewhere.get(), Panic);
  EXPECT_NE(vm.state(), nullptr);
}

TEST(ScriptLimits, EmptyRepetitionsAndHugeMovesEndAtOnce) {
  EXPECT_NO_THROW(create_script_vm(R"(
    assert(string.rep('', math.maxinteger) == '')
    assert(string.rep('', 2^40, '') == '')
    assert(('x'):rep(3, '-') == 'x-x-x' and ('x'):rep(0) == '' and ('x'):rep(-1) == '')
    assert(string.rep('', 3, '-') == '--')
    local moved = table.move({1, 2, 3}, 1, 3, 2)
    assert(moved[1] == 1 and moved[2] == 1 and moved[4] == 3)
    function on_file(f) end
  )",
                                   still_clock()));
  const LimitCase cases[] = {
      {"move of 10^12 elements", "table.move({}, 1, 1e12, 2)",
       "bad argument #3 to 'move' (too many elements to move: more than 2097152)"},
      {"move just past the bound", "table.move({}, 0, 2097152, 1)",
       "bad argument #3 to 'move' (too many elements to move: more than 2097152)"},
      {"remove from a table whose __len lies",
       "table.remove(setmetatable({}, {__len = function() return 1e12 end}), 1)",
       "bad argument #1 to 'remove' (too many elements to shift: more than 2097152)"},
      {"insert into a table whose __len lies",
       "table.insert(setmetatable({}, {__len = function() return 1e12 end}), 1, 'x')",
       "bad argument #1 to 'insert' (too many elements to shift: more than 2097152)"},
      {"rep of a huge result", "string.rep('x', 2^40, '')", "resulting string too large"},
      {"rep of a huge separator", "string.rep('', 2^40, 'x')", "resulting string too large"},
      {"argument errors still name the function", "string.rep()",
       "bad argument #1 to 'rep' (string expected, got no value)"},
      {"also as a method", "('x'):rep()",
       "bad argument #1 to 'rep' (number expected, got no value)"},
      {"and for the other functions", "table.concat({{}})",
       "invalid value (table) at index 1 in table for 'concat'"},
  };
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = failure_of(c.source + kOnFile, still_clock());
    EXPECT_NE(text.find(c.expected), std::string::npos) << text;
  }
  EXPECT_NO_THROW(create_script_vm("table.move({}, 1, 2097152, 2)" + kOnFile, still_clock()));
  EXPECT_NO_THROW(create_script_vm(R"(
    local t = setmetatable({1, 2, 3}, {__len = function(t) return rawlen(t) end})
    table.insert(t, 1, 0)
    assert(table.remove(t, 1) == 0 and table.remove(t) == 3 and rawlen(t) == 2)
  )" + kOnFile,
                                   still_clock()));
}

// One string referenced by many operations costs little inside the state and a copy per
// operation outside it.
TEST(ScriptLimits, ThePlansCopiesCountAgainstTheMemoryLimit) {
  const auto plan_of = [](int operations) {
    return "local s = ('x'):rep(8 * 1024 * 1024)\n"
           "function on_file(f)\n"
           "  local plan = {}\n"
           "  for i = 1, " +
           std::to_string(operations) +
           " do plan[i] = {op = 'save', dir = s, name = s} end\n"
           "  return plan\n"
           "end";
  };
  const auto plan = run_on_file(plan_of(1), kJpegFile, still_clock());
  ASSERT_TRUE(plan && plan->size() == 1u);
  EXPECT_EQ(std::get<SaveAction>(plan->front()).dir->size(), 8u * 1024 * 1024);
  EXPECT_EQ(failure_of(plan_of(2), still_clock()), kMemoryError);
  EXPECT_EQ(failure_of(plan_of(64), still_clock()), kMemoryError);
}

// Just under and just over the limit, measured from what the state holds already: string.rep
// holds its buffer and the result at once.
TEST(ScriptLimits, TheMemoryLimitIsExactly32MiB) {
  const auto allocate = [](long margin) {
    return "collectgarbage()\n"
           "local held = math.floor(collectgarbage('count') * 1024)\n"
           "local room = 33554432 - held - 4096\n"
           "local s = ('x'):rep(room // 2 + " +
           std::to_string(margin) + ")\nfunction on_file(f) end";
  };
  EXPECT_NO_THROW(create_script_vm(allocate(-64 * 1024), still_clock()));
  EXPECT_EQ(error_text([&] { create_script_vm(allocate(64 * 1024), still_clock()); }),
            kMemoryError);
}

}  // namespace
}  // namespace tw
