// Our string.find, match, gmatch and gsub against Lua's own library, in two plain states.
#include "core/script/pattern_functions.hpp"

#include <gtest/gtest.h>
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>

#include <cstdio>
#include <memory>
#include <string>

#include "core/script/lua_pattern.hpp"

namespace tw {
namespace {

struct StateCloser {
  void operator()(lua_State* L) const noexcept { lua_close(L); }
};
using State = std::unique_ptr<lua_State, StateCloser>;

// Both counters are globals because a lua_CFunction has no place for data of the caller. Tests set
// them before the run that depends on them.
int checks = 0;      // calls of the limit check, in the state that counts them
int checks_allowed;  // in the state that stops: calls before the check raises

// Never raises, so the work goes on to its end and the results stay those of a run without a
// limit.
int count_check(lua_State*) {
  ++checks;
  return 0;
}

// The count is compared before it is lowered: with 0 the first call raises, with 1 the first
// passes and the second raises. Afterwards the counter is negative and further calls pass until it
// is set again. The message is pushed without a position, so tests can compare it as it stands.
// lua_error does not return.
int stop_check(lua_State* L) {
  if (checks_allowed-- == 0) {
    lua_pushliteral(L, "limit reached");
    return lua_error(L);
  }
  return 0;
}

State lua_state() {
  State state(luaL_newstate());
  luaL_openlibs(state.get());
  return state;
}

// The libraries are opened first, so that a string table with Lua's own functions is there when
// ours are installed. The chunks also use table, math and pcall.
State our_state(lua_CFunction check) {
  State state = lua_state();
  install_pattern_functions(state.get(), check);
  return state;
}

// What a chunk returns, each value with its type, or the error it raises.
std::string outcome(lua_State* L, const std::string& chunk) {
  // Clears what an earlier chunk left, as a state can serve many chunks. After the call, the stack
  // then holds this chunk's results and nothing else, starting at index 1.
  lua_settop(L, 0);
  // A chunk that does not compile and one that fails while running both leave their message on top
  // of the stack, so one branch serves both.
  if (luaL_loadstring(L, chunk.c_str()) != LUA_OK || lua_pcall(L, 0, LUA_MULTRET, 0) != LUA_OK) {
    return std::string("error: ") + lua_tostring(L, -1);
  }
  std::string out;
  for (int i = 1; i <= lua_gettop(L); ++i) {
    if (i > 1) out += ", ";
    switch (lua_type(L, i)) {
      case LUA_TSTRING: {
        std::size_t size = 0;
        // The size is taken along because a result may contain zero bytes, at which a plain C
        // string would end.
        const char* text = lua_tolstring(L, i, &size);
        out += '"' + std::string(text, size) + '"';
        break;
      }
      case LUA_TNUMBER:
        // An integer and a float of the same value are written differently, so returning 3.0 in
        // place of 3 counts as a difference.
        if (lua_isinteger(L, i)) {
          out += std::to_string(lua_tointeger(L, i));
        } else {
          char number[64];
          // Hexadecimal notation shows a double exactly, with no rounding that could make two
          // different values look equal.
          std::snprintf(number, sizeof number, "%a", lua_tonumber(L, i));
          out += number;
        }
        break;
      case LUA_TBOOLEAN:
        out += lua_toboolean(L, i) ? "true" : "false";
        break;
      default:
        // Other values appear by type name alone, so two tables always compare equal. A chunk that
        // wants their contents checked must turn them into text, as collect does.
        out += luaL_typename(L, i);
    }
  }
  return out;
}

struct Case {
  const char* name;
  std::string chunk;
};

// Collects what an iterator gives, each call's values joined by ',' and calls by ';'.
const std::string kCollect = R"(
  local function collect(f, s, ...)
    local out = {}
    local it = f(s, ...)
    while true do
      local values = table.pack(it())
      if values.n == 0 or values[1] == nil then break end
      for i = 1, values.n do values[i] = tostring(values[i]) end
      out[#out + 1] = table.concat(values, ',')
    end
    return table.concat(out, ';')
  end
)";

// Calls `f` from a Lua function, as scripts do, so that errors carry the caller's position;
// the error's text, or "no error".
const std::string kTry = R"(
  local function try(f, ...)
    local ok, e = pcall(function(...)
      local results = table.pack(f(...))
      return table.unpack(results, 1, results.n)
    end, ...)
    return ok and 'no error' or e
  end
)";

// No expected values are written down: each chunk runs in both states and the two outcomes must be
// the same text. That covers values, types, error messages and the position in front of them,
// which can agree because both states load the same chunk.
TEST(PatternFunctions, GiveLuasOwnResultsAndErrors) {
  // When a chunk returns several calls, Lua keeps just the first value of each but the last, so an
  // end position or a replacement count is compared only for the last call. For the nesting limit,
  // 199 optional items take 200 nested match calls, the first included, which is as deep as Lua's
  // matcher goes; with 200 items it fails with "pattern too complex".
  const Case cases[] = {
      // Captures and results.
      {"find with captures", "return ('hello world'):find('(o)(r?)')"},
      {"find from a later start", "return ('hello world'):find('o', 6)"},
      {"find without captures", "return ('abc'):find('b.')"},
      {"match gives the whole match", "return ('key = value'):match('%w+%s*=%s*%w+')"},
      {"position captures", "return ('hello'):match('()ll()')"},
      {"find with position captures", "return ('hello'):find('()(l+)()')"},
      {"no match", "return ('hello'):find('xyz'), ('hello'):match('h(x)')"},
      // The pattern language.
      {"balanced", "return ('f(a(b)c) g(d) (e'):gsub('%b()', '[]')"},
      {"balanced of equal delimiters", "return ('|a|b|c'):match('%b||')"},
      {"frontier", "return ('THE (quick) fox'):gsub('%f[%a]%a+', '<%0>')"},
      {"frontier at both ends", "return ('hello'):find('%f[%z]'), ('x'):find('%f[%a]')"},
      {"frontier at a zero byte", "return ('a\\0b'):find('%f[%Z]', 2)"},
      {"every class against every byte", R"(
        local all = {}
        for b = 0, 255 do all[#all + 1] = string.char(b) end
        all = table.concat(all)
        local counts = {}
        for c in ('acdglpsuwxzACDGLPSUWXZ'):gmatch('.') do
          counts[#counts + 1] = select(2, all:gsub('%' .. c, ''))
          counts[#counts + 1] = select(2, all:gsub('[%' .. c .. ']', ''))
        end
        return table.concat(counts, ' ')
      )"},
      {"a letter that is no class stands for itself",
       "return ('a%qb'):find('%q'), ('a.b'):find('%.')"},
      {"sets and ranges", "return ('a-z]^x'):gsub('[^a-c%]]', '.')"},
      {"a range holds both its ends",
       "return ('z'):find('[a-z]'), ('a'):find('[a-z]'), ('abcz'):gsub('[a-c]', '.'), "
       "('abcz'):gsub('[^a-c]', '.')"},
      {"set edge cases",
       "return ('[]'):find('[]]'), ('^'):find('[%^]'), ('-'):find('[a-]'), ('-'):find('[-a]'), "
       "('b'):find('[%a-z]'), ('-'):find('[%a-z]'), ('^'):find('[^^]')"},
      {"anchors", "return ('aaa'):gsub('^a', 'b'), ('aaa'):find('^a', 2), ('ab'):find('b$')"},
      {"a dollar sign inside a pattern is itself", "return ('a$b'):find('a$b'), ('a$'):find('$$')"},
      {"back references", "return ('say \"hi\" and \\'bye\\''):gsub('([\"\\'])(.-)%1', '%2')"},
      {"back reference to a position capture", "return ('aa'):find('()a%1')"},
      {"repetitions",
       "return ('aaab'):match('a-b'), ('aaab'):match('a*'), ('aaab'):match('a+b?'), "
       "('b'):match('a?b'), ('<a><b>'):match('<(.-)>')"},
      {"longest and shortest around a capture",
       "return ('x = 1, y = 2'):match('^(.-)%s*=%s*(.*)$')"},
      // gsub's replacements.
      {"replacement text", "return ('hello world'):gsub('(o)', '[%1%0%%]')"},
      {"replacement table", "return ('hello world'):gsub('%w+', {hello = 'HI', world = false})"},
      {"replacement table indexed by position",
       "return ('abc'):gsub('()', {[1] = '<', [4] = '>'})"},
      {"replacement function",
       "return ('k=v, a=b'):gsub('(%w)=(%w)', function(a, b) return b .. a end)"},
      {"replacement function given the whole match",
       "return ('abc'):gsub('%w', function(c) return c:upper() end)"},
      {"replacement function answering nil, false, a number",
       "local n = 0\n"
       "return ('abc'):gsub('%w', function(c) n = n + 1 if n == 1 then return nil elseif n == 2 "
       "then return false else return 7 end end)"},
      {"replacement number", "return ('abc'):gsub('b', 42)"},
      {"position in replacement text", "return ('hello'):gsub('()l', '%1')"},
      {"replacement count",
       "return ('aaa'):gsub('a', 'b', 2), ('aaa'):gsub('a', 'b', 0), "
       "('aaa'):gsub('a', 'b', -1)"},
      {"empty matches", "return ('abc'):gsub('', '-'), ('abc'):gsub('b*', '-')"},
      {"numbers as subject and pattern",
       "return string.gsub(12345, 3, 'x'), string.find(12345, 34)"},
      // gmatch.
      {"gmatch with captures",
       kCollect + "return collect(string.gmatch, 'a=1, b=2', '(%w+)=(%w+)')"},
      {"gmatch skips an empty match where the last ended",
       kCollect + "return collect(string.gmatch, 'baaac', 'a*')"},
      {"gmatch with a start", kCollect + "return collect(string.gmatch, 'abc', '.', 2), "
                                         "collect(string.gmatch, 'abc', '.', -1), "
                                         "collect(string.gmatch, 'abc', '()', 10), "
                                         "collect(string.gmatch, 'abc', '()', 4)"},
      {"gmatch takes a caret as itself", kCollect + "return collect(string.gmatch, '^a^a', '^a')"},
      // Start positions.
      {"start positions",
       "local s = 'abc'\n"
       "return s:find('b', -1), s:find('b', -2), s:find('b', -10), s:find('b', 0), s:find('', 4), "
       "s:find('', 5), s:match('()', 4), s:find('.', math.mininteger), s:find('', "
       "math.maxinteger)"},
      {"plain search",
       "return ('a.b'):find('.', 1, true), ('abc'):find('', 10, true), "
       "('aXbXc'):find('X', 3, true), ('abc'):find('c', -1, 1)"},
      // Zero bytes.
      {"zero bytes",
       "return ('a\\0b\\0'):find('\\0', 1, true), ('a\\0b'):find('%z'), "
       "('a\\0b'):gsub('[\\0]', '0'), ('a\\0b.'):find('\\0b%.')"},
      {"a special character after a zero byte",
       "return ('a\\0.'):find('\\0.'), ('xa\\0y'):find('a\\0.')"},
      // Errors, raised with the position of the script's call.
      {"errors from a call of C",
       "return select(2, pcall(string.gsub, 'abc', '(b)', '%2')), "
       "select(2, pcall(string.find, 'abc', '%'))"},
      {"capture index in replacement", kTry + "return try(string.gsub, 'abc', '(b)', '%2')"},
      {"capture index zero in a pattern", kTry + "return try(string.find, 'abc', '%0')"},
      {"capture index in a pattern", kTry + "return try(string.find, 'abc', '(a)%2')"},
      {"capture index of an open capture", kTry + "return try(string.find, 'abc', '(a%1)')"},
      {"percent at the end of a replacement", kTry + "return try(string.gsub, 'abc', 'b', 'x%')"},
      {"percent before a letter in a replacement",
       kTry + "return try(string.gsub, 'abc', 'b', '%x')"},
      {"replacement table value", kTry + "return try(string.gsub, 'abc', '(b)', {b = true})"},
      {"replacement function value",
       kTry + "return try(string.gsub, 'abc', 'b', function() return {} end)"},
      {"replacement of a wrong type", kTry + "return try(string.gsub, 'abc', 'b', true)"},
      {"replacement count of a wrong type",
       kTry + "return try(string.gsub, 'abc', 'b', true, 'n')"},
      {"start that is no integer", kTry + "return try(string.find, 'abc', 'b', 1.5)"},
      {"subject of a wrong type", kTry + "return try(string.match, {}, 'b')"},
      {"pattern ends with percent", kTry + "return try(string.find, 'abc', 'a%')"},
      {"set without its end",
       kTry + "return try(string.find, 'abc', 'a[b'), try(string.find, 'abc', 'a[%')"},
      {"frontier without a set",
       kTry + "return try(string.find, 'abc', '%f'), try(string.find, 'abc', '%fa')"},
      {"balance without arguments",
       kTry + "return try(string.find, 'abc', '%b'), try(string.find, 'abc', '%ba')"},
      {"too many captures", kTry + "return try(string.find, 'abc', ('()'):rep(33))"},
      {"closing a capture never opened", kTry + "return try(string.find, 'abc', 'a)')"},
      {"unfinished capture",
       kTry + "return try(string.find, 'abc', '(a'), try(string.match, 'abc', '(a'), "
              "try(string.gsub, 'abc', '(a', '%1'), try(string.gsub, 'abc', '(a', {})"},
      {"pattern too complex", kTry + "return try(string.find, ('a'):rep(300), ('a?'):rep(250))"},
      {"nesting at its limit", kTry + "return try(string.find, ('a'):rep(300), ('a?'):rep(199)), "
                                      "try(string.find, ('a'):rep(300), ('a?'):rep(200)), "
                                      "('a'):rep(300):find(('a?'):rep(199))"},
      {"a call after a failed one",
       kTry + "return try(string.find, ('a'):rep(300), ('a?'):rep(250)), "
              "('a'):rep(300):find(('a?'):rep(199)), try(string.gsub, 'abc', '(a', '%1'), "
              "('abc'):gsub('(a)', '%1')"},
      {"gmatch goes on after a failure that came once a match was found",
       "local it = string.gmatch('aa', '(a')\n"
       "return select(2, pcall(it)), select(2, pcall(it)), select('#', it())"},
      {"an error is met only where matching reaches it",
       kTry + "return ('abc'):find('x['), try(string.find, 'xabc', 'x[')"},
  };
  // One pair of states serves the whole list, so anything a failed call left behind in ours could
  // show up in the cases after it.
  const State ours = our_state(count_check);
  const State lua = lua_state();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome(ours.get(), c.chunk), outcome(lua.get(), c.chunk));
  }
}

// Lua's gmatch iterator keeps the nesting depth an error left it at: lowered, its next step
// fails where it should not, and once past zero the depth is never checked again, so a long
// pattern recurses until the stack overflows. Ours starts each call afresh, so a call that
// failed fails the same way when tried again.
TEST(PatternFunctions, AnIteratorCallAfterAFailedOneStartsAfresh) {
  // In the second case each call goes about 150 levels deep before it meets the '%'. If the depth
  // carried over, a second call would pass 200 and report "pattern too complex" instead. In the
  // third, '.-' has to walk over 2^17 = 131,072 bytes, so a second check comes and raises; once
  // more checks are allowed, the same iterator finds the whole text, 150 + 131,072 + 1 = 131,223
  // bytes. The messages have no position because pcall, a C function, calls the iterator directly.
  const struct {
    const char* name;
    int checks_allowed;  // before the check stops a call
    std::string chunk;
    std::string expected;
  } cases[] = {
      {"pattern too complex", 1000,
       "local it = string.gmatch(('x'):rep(250), ('.?'):rep(250))\n"
       "return select(2, pcall(it)), select(2, pcall(it))",
       "\"pattern too complex\", \"pattern too complex\""},
      {"malformed deep inside", 1000,
       "local it = string.gmatch(('a'):rep(160), ('a?'):rep(150) .. '%')\n"
       "return select(2, pcall(it)), select(2, pcall(it)), select(2, pcall(it))",
       "\"malformed pattern (ends with '%')\", \"malformed pattern (ends with '%')\", "
       "\"malformed pattern (ends with '%')\""},
      // The step checks once as it starts, then after each 65,536 units of work.
      {"a limit check that stopped a call deep inside", 1,
       "local it = string.gmatch(('a'):rep(150) .. ('x'):rep(2^17) .. ')', "
       "('a?'):rep(150) .. '.-%)')\n"
       "local stopped = select(2, pcall(it))\n"
       "allow_checks()\n"
       "return stopped, #it()",
       "\"limit reached\", 131223"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const State ours = our_state(stop_check);
    // Lets a chunk lift the limit halfway, between the call that was stopped and the one that must
    // succeed. The lambda captures nothing, as it has to convert to a plain lua_CFunction.
    lua_register(ours.get(), "allow_checks", [](lua_State*) {
      checks_allowed = 1000;
      return 0;
    });
    // Set anew for each case, since the one before leaves the shared counter at whatever it had
    // reached.
    checks_allowed = c.checks_allowed;
    EXPECT_EQ(outcome(ours.get(), c.chunk), c.expected);
  }
}

// Each call runs for minutes or hours in Lua's own library. With a check that stops at its
// first call, ours ends as soon as the work reaches the first check.
TEST(PatternFunctions, ALimitCheckEndsEachCallThatWouldRunForHours) {
  // None of these can be cut short by an early match. In the first, four lazy items over 1,024
  // bytes can be given lengths in about 46 billion ways from the first start position alone. '.-b'
  // over 2^20 bytes walks to the end from each start, some 2^39 steps. In the last case the
  // capture is empty, so the result never grows; the work lies in reading a replacement text of
  // 2^20 bytes at each position.
  const Case cases[] = {
      {"lazy repetitions", "return ('a'):rep(1024):find('.-.-.-.-b')"},
      {"ninety-nine of them", "return ('a'):rep(1024):find(('.-'):rep(99) .. 'b')"},
      {"one over a long subject", "return ('a'):rep(2^20):find('.-b')"},
      {"greedy repetitions", "return ('a'):rep(300):find(('a*'):rep(6) .. 'b')"},
      {"match", "return ('a'):rep(1024):match('.-.-.-.-b')"},
      {"gmatch", "for m in ('a'):rep(1024):gmatch('.-.-.-.-b') do end"},
      {"gsub", "return ('a'):rep(1024):gsub('.-.-.-.-b', '')"},
      {"balance from every position", "return ('('):rep(2^20):gsub('%b()', '')"},
      {"back reference at every position", "return ('a'):rep(2^16):find('(a*)%1b')"},
      {"a long set", "return ('a'):rep(2^16):find('[' .. ('b'):rep(2^16) .. ']')"},
      {"a long replacement text", "return ('a'):rep(2^20):gsub('(b?)', ('%1'):rep(2^19))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const State ours = our_state(stop_check);
    // With nothing allowed, the first check raises. A function that never called its check would
    // run on here instead of failing quickly.
    checks_allowed = 0;
    // The prefix comes from outcome(), because no pcall in the chunk catches the error; in the
    // iterator test above one does, and the bare message is returned as a value.
    EXPECT_EQ(outcome(ours.get(), c.chunk), "error: limit reached");
  }
  // An honest call stays well below one check's worth of work.
  checks = 0;
  // One state and one counter serve both calls below. The first must leave the count at zero, so
  // that the second alone can raise it.
  const State ours = our_state(count_check);
  EXPECT_EQ(outcome(ours.get(), "return ('x = 1, y = 2'):gsub('(%w+)%s*=%s*(%w+)', '%2=%1')"),
            "\"1=x, 2=y\", 2");
  // A gmatch step makes a check as it starts; gsub makes none for so little work.
  EXPECT_EQ(checks, 0);
  // Work is counted across the attempts at every start position of one call.
  EXPECT_EQ(outcome(ours.get(), "return ('a'):rep(2^10):find('a-b')"), "nil");
  // One attempt looks at no more than 1,024 bytes, far below the 65,536 units between checks.
  // Together the attempts from all start positions come to about 1,024 * 1,025 / 2 = 524,800
  // steps. A count that began again at each position would therefore never reach a check, and this
  // would stay zero.
  EXPECT_GT(checks, 0);
}

}  // namespace
}  // namespace tw
