// Our string.find, match, gmatch and gsub against Lua's own, side by side in two states, on
// random subjects, patterns, start positions and replacements: every result and every error
// text must be the same. Ours runs first under a work budget; a call that uses it up is not
// compared (Lua's would run as long), so Lua's own run always ends. A call that fails, in
// either way, is caught and made again: nothing of the failure may reach the next call.
#include <fuzzer/FuzzedDataProvider.h>
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/script/pattern_functions.hpp"

namespace {

// Checks of the limits a call of ours may pass: each comes after 65,536 units of work (a gmatch
// step also checks as it starts).
constexpr int kBudgetChecks = 1;
int checks_left = kBudgetChecks;
const char kBudgetError = 0;

int spend_budget(lua_State* L) {
  if (--checks_left < 0) {
    lua_pushlightuserdata(L, const_cast<char*>(&kBudgetError));
    lua_error(L);
  }
  return 0;
}

// Replacement functions, the same in both states, and a Lua function to call through, so that
// errors carry the position of a Lua caller as they do in scripts.
const char* const kSharedChunk = R"(
function call(f, ...)
  local results = table.pack(f(...))
  return table.unpack(results, 1, results.n)
end
replacers = {
  function(...) return ... end,
  function() return nil end,
  function() return false end,
  function() return {} end,
  function(...) return select('#', ...) end,
  function(a, b) return b end,
  function(a) return a .. '!' end,
  function() return 1.5 end,
  function() return true end,
  function(a, ...) return select('#', ...) > 0 and a or nil end,
}
)";
constexpr int kReplacerCount = 10;

lua_State* new_state(bool ours) {
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  if (ours) tw::install_pattern_functions(L, spend_budget);
  if (luaL_dostring(L, kSharedChunk) != LUA_OK) std::abort();
  return L;
}

// One argument, built the same way in either state.
struct Argument {
  enum Kind { String, Integer, Float, Boolean, Nil, Table, Replacer } kind = Nil;
  std::string text;
  lua_Integer integer = 0;
  double number = 0;
  // A replacement table: a key, its value, the next key, ...
  std::vector<Argument> entries;
};

void push(lua_State* L, const Argument& a) {
  switch (a.kind) {
    case Argument::String:
      lua_pushlstring(L, a.text.data(), a.text.size());
      break;
    case Argument::Integer:
      lua_pushinteger(L, a.integer);
      break;
    case Argument::Float:
      lua_pushnumber(L, a.number);
      break;
    case Argument::Boolean:
      lua_pushboolean(L, a.integer != 0);
      break;
    case Argument::Nil:
      lua_pushnil(L);
      break;
    case Argument::Table:
      lua_createtable(L, 0, 0);
      for (std::size_t i = 0; i + 1 < a.entries.size(); i += 2) {
        push(L, a.entries[i]);
        push(L, a.entries[i + 1]);
        if (lua_isnil(L, -2)) {
          lua_pop(L, 2);
        } else {
          lua_rawset(L, -3);
        }
      }
      break;
    case Argument::Replacer:
      lua_getglobal(L, "replacers");
      lua_rawgeti(L, -1, a.integer);
      lua_remove(L, -2);
      break;
  }
}

Argument string_argument(std::string text) {
  Argument a;
  a.kind = Argument::String;
  a.text = std::move(text);
  return a;
}

Argument integer_argument(lua_Integer value) {
  Argument a;
  a.kind = Argument::Integer;
  a.integer = value;
  return a;
}

// Start positions and counts: near the subject's ends, far out, and the wrong types.
Argument position(FuzzedDataProvider& in, std::size_t size) {
  const auto length = static_cast<lua_Integer>(size);
  switch (in.ConsumeIntegralInRange(0, 7)) {
    case 0:
      return integer_argument(in.ConsumeIntegralInRange<lua_Integer>(-length - 3, length + 3));
    case 1:
      return integer_argument(in.ConsumeIntegral<lua_Integer>());
    case 2:
      return integer_argument(INT64_MIN);
    case 3:
      return integer_argument(INT64_MAX);
    case 4: {
      Argument a;
      a.kind = Argument::Float;
      a.number = in.ConsumeBool() ? 1.5 : 2.0;
      return a;
    }
    case 5:
      return string_argument(in.ConsumeBool() ? "2" : "x");
    default:
      return {};
  }
}

Argument plain_value(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange(0, 4)) {
    case 0:
      return string_argument(in.ConsumeRandomLengthString(8));
    case 1:
      return integer_argument(in.ConsumeIntegralInRange<lua_Integer>(-2, 40));
    case 2: {
      Argument a;
      a.kind = Argument::Boolean;
      a.integer = in.ConsumeBool();
      return a;
    }
    case 3: {
      Argument a;
      a.kind = Argument::Float;
      a.number = 0.5;
      return a;
    }
    default: {
      Argument a;
      a.kind = Argument::Table;
      return a;
    }
  }
}

Argument replacement(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange(0, 5)) {
    case 0:
    case 1:
      return string_argument(in.ConsumeRandomLengthString(16));
    case 2:
      return in.ConsumeBool() ? integer_argument(in.ConsumeIntegral<int8_t>()) : Argument{};
    case 3: {
      Argument a;
      a.kind = Argument::Table;
      const int count = in.ConsumeIntegralInRange(0, 4);
      for (int i = 0; i < count; ++i) {
        Argument key = in.ConsumeBool() ? string_argument(in.ConsumeRandomLengthString(4))
                                        : integer_argument(in.ConsumeIntegralInRange(1, 8));
        a.entries.push_back(std::move(key));
        a.entries.push_back(plain_value(in));
      }
      return a;
    }
    case 4: {
      Argument a;
      a.kind = Argument::Replacer;
      a.integer = in.ConsumeIntegralInRange(1, kReplacerCount);
      return a;
    }
    default: {
      Argument a;
      a.kind = Argument::Boolean;
      a.integer = 1;
      return a;
    }
  }
}

// A call's outcome as text: each result with its type, or the error's text.
std::string describe_results(lua_State* L, int status, int base) {
  std::string out = status == LUA_OK ? "ok" : "error";
  for (int i = base + 1; i <= lua_gettop(L); ++i) {
    out += " | ";
    switch (lua_type(L, i)) {
      case LUA_TSTRING: {
        std::size_t size = 0;
        const char* text = lua_tolstring(L, i, &size);
        out += "string:" + std::string(text, size);
        break;
      }
      case LUA_TNUMBER:
        if (lua_isinteger(L, i)) {
          out += "integer:" + std::to_string(lua_tointeger(L, i));
        } else {
          char buffer[64];
          std::snprintf(buffer, sizeof buffer, "float:%a", lua_tonumber(L, i));
          out += buffer;
        }
        break;
      default:
        out += luaL_typename(L, i);
    }
  }
  return out;
}

bool out_of_budget(lua_State* L, int status) {
  return status != LUA_OK && lua_touserdata(L, -1) == &kBudgetError;
}

struct Call {
  std::string function;
  std::vector<Argument> arguments;
};

// `expected` is Lua's outcome, or with `again` set, ours the first time.
void report(const Call& call, const std::string& ours, const std::string& expected,
            bool again = false) {
  std::fprintf(stderr, "string.%s differs%s\n", call.function.c_str(),
               again ? " when called again after a failure" : "");
  for (const Argument& a : call.arguments) {
    std::fprintf(stderr, "  argument kind %d: [%s] %lld %g\n", static_cast<int>(a.kind),
                 a.text.c_str(), static_cast<long long>(a.integer), a.number);
  }
  std::fprintf(stderr, "  ours: %s\n  %s: %s\n", ours.c_str(),
               again ? "ours the first time" : "Lua's", expected.c_str());
  std::abort();
}

// Runs the function at `function` (a stack index, or 0 for the call's own string function)
// with the call's arguments; the outcome, or nothing when ours ran out of budget.
bool run(lua_State* L, const Call& call, int function, std::string& outcome) {
  const int base = lua_gettop(L);
  lua_getglobal(L, "call");
  if (function == 0) {
    lua_getglobal(L, "string");
    lua_getfield(L, -1, call.function.c_str());
    lua_remove(L, -2);
  } else {
    lua_pushvalue(L, function);
  }
  for (const Argument& a : call.arguments)
    push(L, a);
  checks_left = kBudgetChecks;
  const int status = lua_pcall(L, static_cast<int>(call.arguments.size()) + 1, LUA_MULTRET, 0);
  if (out_of_budget(L, status)) {
    lua_settop(L, base);
    return false;
  }
  outcome = describe_results(L, status, base);
  // A gmatch iterator stays at base + 1 for the caller.
  if (status != LUA_OK || call.function != "gmatch") lua_settop(L, base);
  return true;
}

// Most random bytes mean nothing to a pattern; an input may ask for its pattern and subject
// to be read through these alphabets, where nearly every byte does.
constexpr std::string_view kPatternAlphabet = "%%%%..()()[]^$*+-?-ab bfgz0129adglpsuwxcAGS";
constexpr char kSubjectChars[] = "aaab  AB19_.,;()[]{}%-\0\n\t\xff";
constexpr std::string_view kSubjectAlphabet(kSubjectChars, sizeof kSubjectChars - 1);

std::string through(std::string text, std::string_view alphabet) {
  for (char& c : text)
    c = alphabet[static_cast<unsigned char>(c) % alphabet.size()];
  return text;
}

struct StateCloser {
  void operator()(lua_State* L) const noexcept { lua_close(L); }
};
using State = std::unique_ptr<lua_State, StateCloser>;

bool failed(const std::string& outcome) {
  return outcome.rfind("error", 0) == 0;
}

constexpr std::string_view kOutOfBudget = "out of budget";

// A failed call of ours (`made`, shown as `shown`) made again must fail again: a call that used
// up the budget did work that does not change, and an error, the same error.
void expect_the_same_again(lua_State* ours, const Call& made, int function,
                           const std::string& first, const Call& shown) {
  std::string again;
  if (!run(ours, made, function, again)) again = kOutOfBudget;
  if (again != first) report(shown, again, first, true);
}

// Calls the iterator at index 1 of each state a few times, after errors too. A failure met once
// a match was found ("unfinished capture", as the captures are pushed) has moved both iterators
// on alike. Any other comes from the matching itself: Lua's iterator then keeps the nesting
// depth the error left it at, while ours starts its next call afresh from where it stood, so
// ours alone is called again, and must fail the same way. False when ours ran out of budget.
bool compare_iterations(lua_State* ours, lua_State* lua, const Call& call) {
  const Call step{"gmatch iterator", {}};
  for (int i = 0; i < 6; ++i) {
    std::string mine;
    std::string theirs;
    if (!run(ours, step, 1, mine)) {
      expect_the_same_again(ours, step, 1, std::string(kOutOfBudget), call);
      return false;
    }
    run(lua, step, 1, theirs);
    if (mine != theirs) report(call, mine, theirs);
    if (failed(mine) && mine.find("unfinished capture") == std::string::npos) {
      expect_the_same_again(ours, step, 1, mine, call);
      return true;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  // Fresh states for each input, so that every finding replays alone.
  const State ours_state(new_state(true));
  const State lua_state(new_state(false));
  lua_State* const ours = ours_state.get();
  lua_State* const lua = lua_state.get();
  const int mapping = in.ConsumeIntegralInRange(0, 3);
  std::string pattern_text = in.ConsumeRandomLengthString(512);
  if (mapping & 1) pattern_text = through(std::move(pattern_text), kPatternAlphabet);
  const Argument pattern = string_argument(std::move(pattern_text));
  std::string text = in.ConsumeRandomLengthString(512);
  if (mapping & 2) text = through(std::move(text), kSubjectAlphabet);
  const Argument subject = in.ConsumeIntegralInRange(0, 15) == 0
                               ? integer_argument(in.ConsumeIntegral<int16_t>())
                               : string_argument(text);
  // Each function on the same subject and pattern, with arguments of its own.
  for (const char* function : {"find", "match", "gmatch", "gsub"}) {
    Call call{function, {subject, pattern}};
    const int trailing = in.ConsumeIntegralInRange(0, 2);
    if (call.function == "gsub") {
      call.arguments.push_back(replacement(in));
      if (trailing > 0) call.arguments.push_back(position(in, text.size()));
    } else if (trailing > 0) {
      call.arguments.push_back(position(in, text.size()));
      if (call.function == "find" && trailing > 1) call.arguments.push_back(plain_value(in));
    }
    // The other calls on a subject and pattern that used up the budget would mostly do the
    // same: the input ends there.
    std::string mine;
    std::string theirs;
    if (!run(ours, call, 0, mine)) {
      expect_the_same_again(ours, call, 0, std::string(kOutOfBudget), call);
      break;
    }
    run(lua, call, 0, theirs);
    if (mine != theirs) report(call, mine, theirs);
    if (failed(mine)) {
      // Lua's find, match and gsub start each call afresh.
      if (!run(ours, call, 0, mine)) report(call, std::string(kOutOfBudget), theirs);
      run(lua, call, 0, theirs);
      if (mine != theirs) report(call, mine, theirs);
    }
    if (lua_gettop(ours) == 1 && !compare_iterations(ours, lua, call)) break;
    lua_settop(ours, 0);
    lua_settop(lua, 0);
  }
  return 0;
}
