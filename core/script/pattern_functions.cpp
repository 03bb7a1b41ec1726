#include "core/script/pattern_functions.hpp"

#include <lauxlib.h>
#include <lualib.h>

#include <cctype>
#include <cstring>
#include <exception>
#include <string_view>

#include "core/script/lua_pattern.hpp"

namespace tw {
namespace {

constexpr std::size_t kNone = LuaPattern::kNoMatch;

const char kCheckKey = 0;

// Raises `text` the way luaL_error does, after the position of the script's call.
[[noreturn]] void raise_text(lua_State* L, const char* text) {
  luaL_where(L, 1);
  lua_pushstring(L, text);
  lua_concat(L, 2);
  lua_error(L);
  __builtin_unreachable();
}

// What a PatternMeter calls: the installed check, with the state whose call is matching.
struct LimitCheck {
  lua_State* state;
  lua_CFunction check;

  explicit LimitCheck(lua_State* L) : state(L) {
    lua_rawgetp(L, LUA_REGISTRYINDEX, &kCheckKey);
    check = lua_tocfunction(L, -1);
    lua_pop(L, 1);
  }

  static void run(void* context) {
    auto* self = static_cast<LimitCheck*>(context);
    self->check(self->state);
  }
};

// One matching attempt; a malformed pattern becomes the Lua error of its text.
std::size_t attempt(lua_State* L, LuaPattern& matcher, std::size_t start) {
  try {
    return matcher.match(start);
  } catch (const std::exception& e) {
    raise_text(L, e.what());
  }
}

std::string_view string_at(lua_State* L, int index) {
  std::size_t size = 0;
  const char* data = lua_tolstring(L, index, &size);
  return {data, size};
}

// A string argument; a number is turned into a string in its place.
std::string_view check_string(lua_State* L, int arg) {
  std::size_t size = 0;
  const char* data = luaL_checklstring(L, arg, &size);
  return {data, size};
}

// A start position from the script: counted from 1, negative from the end, clipped below at
// the first character; one past the end or further finds nothing.
std::size_t start_offset(lua_Integer position, std::size_t size) {
  if (position > 0) return static_cast<std::size_t>(position) - 1;
  if (position == 0 || position < -static_cast<lua_Integer>(size)) return 0;
  return size + static_cast<std::size_t>(position);
}

// Capture `index` as a text, or (its `text` empty, `position` set) pushed as a position. A
// pattern without captures has the whole match `start`..`end` as its first.
struct CaptureValue {
  std::string_view text;
  bool position = false;
};

CaptureValue capture_value(lua_State* L, const LuaPattern& matcher, std::string_view subject,
                           int index, std::size_t start, std::size_t end) {
  if (index >= matcher.capture_count()) {
    if (index != 0) luaL_error(L, "invalid capture index %%%d", index + 1);
    return {subject.substr(start, end - start)};
  }
  const LuaPattern::Capture& capture = matcher.capture(index);
  if (capture.length == LuaPattern::kUnfinished) luaL_error(L, "unfinished capture");
  if (capture.length == LuaPattern::kPosition) {
    lua_pushinteger(L, static_cast<lua_Integer>(capture.start) + 1);
    return {{}, true};
  }
  return {subject.substr(capture.start, static_cast<std::size_t>(capture.length))};
}

void push_capture(lua_State* L, const LuaPattern& matcher, std::string_view subject, int index,
                  std::size_t start, std::size_t end) {
  const CaptureValue value = capture_value(L, matcher, subject, index, start, end);
  if (!value.position) lua_pushlstring(L, value.text.data(), value.text.size());
}

// Pushes every capture, or the whole match when there are none and `start` is not kNone.
int push_captures(lua_State* L, const LuaPattern& matcher, std::string_view subject,
                  std::size_t start, std::size_t end) {
  const int count = matcher.capture_count() == 0 && start != kNone ? 1 : matcher.capture_count();
  luaL_checkstack(L, count, "too many captures");
  for (int i = 0; i < count; ++i)
    push_capture(L, matcher, subject, i, start, end);
  return count;
}

int find_or_match(lua_State* L, bool find) {
  const std::string_view subject = check_string(L, 1);
  std::string_view pattern = check_string(L, 2);
  const std::size_t init = start_offset(luaL_optinteger(L, 3, 1), subject.size());
  if (init > subject.size()) {
    luaL_pushfail(L);
    return 1;
  }
  if (find && (lua_toboolean(L, 4) || is_plain_pattern(pattern))) {
    const std::size_t at = find_plain(subject, pattern, init);
    if (at != std::string_view::npos) {
      lua_pushinteger(L, static_cast<lua_Integer>(at) + 1);
      lua_pushinteger(L, static_cast<lua_Integer>(at + pattern.size()));
      return 2;
    }
    luaL_pushfail(L);
    return 1;
  }
  const bool anchor = !pattern.empty() && pattern.front() == '^';
  if (anchor) pattern.remove_prefix(1);
  LimitCheck check(L);
  PatternMeter meter(LimitCheck::run, &check);
  LuaPattern matcher(subject, pattern, meter);
  std::size_t start = init;
  do {
    const std::size_t end = attempt(L, matcher, start);
    if (end != kNone) {
      if (!find) return push_captures(L, matcher, subject, start, end);
      lua_pushinteger(L, static_cast<lua_Integer>(start) + 1);
      lua_pushinteger(L, static_cast<lua_Integer>(end));
      return push_captures(L, matcher, subject, kNone, kNone) + 2;
    }
  } while (start++ < subject.size() && !anchor);
  luaL_pushfail(L);
  return 1;
}

int find(lua_State* L) {
  return find_or_match(L, true);
}

int match(lua_State* L) {
  return find_or_match(L, false);
}

// The iterator's own state, between its calls; the subject and the pattern are upvalues. A
// call that fails leaves it as it was, so the next call tries the same place again.
struct GmatchState {
  std::size_t next = 0;
  std::size_t last_end = kNone;  // an empty match right where the last one ended is skipped
};

int gmatch_step(lua_State* L) {
  const std::string_view subject = string_at(L, lua_upvalueindex(1));
  const std::string_view pattern = string_at(L, lua_upvalueindex(2));
  auto* state = static_cast<GmatchState*>(lua_touserdata(L, lua_upvalueindex(3)));
  LimitCheck check(L);
  // Before any work too: Lua can call an iterator in C, as a __close metamethod, once the run
  // has timed out, and each such call would match until its first check.
  LimitCheck::run(&check);
  PatternMeter meter(LimitCheck::run, &check);
  LuaPattern matcher(subject, pattern, meter);
  for (std::size_t start = state->next; start <= subject.size(); ++start) {
    const std::size_t end = attempt(L, matcher, start);
    if (end != kNone && end != state->last_end) {
      state->next = state->last_end = end;
      return push_captures(L, matcher, subject, start, end);
    }
  }
  return 0;
}

int gmatch(lua_State* L) {
  const std::size_t size = check_string(L, 1).size();
  check_string(L, 2);
  std::size_t init = start_offset(luaL_optinteger(L, 3, 1), size);
  lua_settop(L, 2);  // the strings stay alive as the iterator's upvalues
  auto* state = static_cast<GmatchState*>(lua_newuserdatauv(L, sizeof(GmatchState), 0));
  if (init > size) init = size + 1;
  *state = GmatchState{init, kNone};
  lua_pushcclosure(L, gmatch_step, 3);
  return 1;
}

// A replacement string: `%0`..`%9` stand for captures, `%%` for itself.
void add_replacement_text(lua_State* L, luaL_Buffer* buffer, const LuaPattern& matcher,
                          PatternMeter& meter, std::string_view subject, std::size_t start,
                          std::size_t end) {
  std::size_t left = 0;
  // Lua's strings end in a zero byte, so the byte after a final '%' can be read.
  const char* text = lua_tolstring(L, 3, &left);
  meter.add(left);
  const char* escape = nullptr;
  while ((escape = static_cast<const char*>(std::memchr(text, '%', left))) != nullptr) {
    luaL_addlstring(buffer, text, static_cast<std::size_t>(escape - text));
    const char code = escape[1];
    if (code == '%') {
      luaL_addchar(buffer, code);
    } else if (code == '0') {
      luaL_addlstring(buffer, subject.data() + start, end - start);
    } else if (std::isdigit(static_cast<unsigned char>(code))) {
      const CaptureValue value = capture_value(L, matcher, subject, code - '1', start, end);
      if (value.position) {
        luaL_addvalue(buffer);
      } else {
        luaL_addlstring(buffer, value.text.data(), value.text.size());
      }
    } else {
      luaL_error(L, "invalid use of '%%' in replacement string");
    }
    left -= static_cast<std::size_t>(escape + 2 - text);
    text = escape + 2;
  }
  luaL_addlstring(buffer, text, left);
}

// Adds the replacement of one match; false when it kept the matched text (a function or table
// that answered nil or false).
bool add_replacement(lua_State* L, luaL_Buffer* buffer, const LuaPattern& matcher,
                     PatternMeter& meter, std::string_view subject, std::size_t start,
                     std::size_t end, int kind) {
  if (kind == LUA_TFUNCTION) {
    lua_pushvalue(L, 3);
    const int count = push_captures(L, matcher, subject, start, end);
    lua_call(L, count, 1);
  } else if (kind == LUA_TTABLE) {
    push_capture(L, matcher, subject, 0, start, end);
    lua_gettable(L, 3);
  } else {
    add_replacement_text(L, buffer, matcher, meter, subject, start, end);
    return true;
  }
  if (!lua_toboolean(L, -1)) {
    lua_pop(L, 1);
    luaL_addlstring(buffer, subject.data() + start, end - start);
    return false;
  }
  if (!lua_isstring(L, -1)) {
    return luaL_error(L, "invalid replacement value (a %s)", luaL_typename(L, -1));
  }
  luaL_addvalue(buffer);
  return true;
}

int gsub(lua_State* L) {
  const std::string_view subject = check_string(L, 1);
  std::string_view pattern = check_string(L, 2);
  const int kind = lua_type(L, 3);
  const lua_Integer most = luaL_optinteger(L, 4, static_cast<lua_Integer>(subject.size()) + 1);
  luaL_argexpected(
      L, kind == LUA_TNUMBER || kind == LUA_TSTRING || kind == LUA_TFUNCTION || kind == LUA_TTABLE,
      3, "string/function/table");
  luaL_Buffer buffer;
  luaL_buffinit(L, &buffer);
  const bool anchor = !pattern.empty() && pattern.front() == '^';
  if (anchor) pattern.remove_prefix(1);
  LimitCheck check(L);
  PatternMeter meter(LimitCheck::run, &check);
  LuaPattern matcher(subject, pattern, meter);
  std::size_t position = 0;
  std::size_t last_end = kNone;
  lua_Integer count = 0;
  bool changed = false;
  while (count < most) {
    const std::size_t end = attempt(L, matcher, position);
    if (end != kNone && end != last_end) {
      ++count;
      changed =
          add_replacement(L, &buffer, matcher, meter, subject, position, end, kind) || changed;
      position = last_end = end;
    } else if (position < subject.size()) {
      luaL_addchar(&buffer, subject[position++]);
    } else {
      break;
    }
    if (anchor) break;
  }
  if (changed) {
    luaL_addlstring(&buffer, subject.data() + position, subject.size() - position);
    luaL_pushresult(&buffer);
  } else {
    lua_pushvalue(L, 1);
  }
  lua_pushinteger(L, count);
  return 2;
}

}  // namespace

void install_pattern_functions(lua_State* L, lua_CFunction check_limits) {
  lua_pushcfunction(L, check_limits);
  lua_rawsetp(L, LUA_REGISTRYINDEX, &kCheckKey);
  const luaL_Reg functions[] = {
      {"find", find}, {"match", match}, {"gmatch", gmatch}, {"gsub", gsub}, {nullptr, nullptr}};
  lua_getglobal(L, LUA_STRLIBNAME);
  luaL_setfuncs(L, functions, 0);
  lua_pop(L, 1);
}

}  // namespace tw
