#include "core/script/host_table.hpp"

#include <fmt/format.h>
#include <lauxlib.h>
#include <limits.h>
#include <lua.h>
#include <sys/stat.h>

#include <cstddef>
#include <exception>
#include <optional>
#include <string>

#include "base/utf8.hpp"
#include "core/log/log.hpp"
#include "core/script/script_errors.hpp"
#include "core/script/script_output.hpp"
#include "core/script/script_vm.hpp"
#include "core/script/utc_time.hpp"
#include "imaging/image_meta.hpp"
#include "imaging/probe.hpp"

namespace tw {
namespace {

const HostServices& services_of(lua_State* L) {
  return *static_cast<const HostServices*>(lua_touserdata(L, lua_upvalueindex(1)));
}

OutputBudget& budget_of(lua_State* L) {
  return *static_cast<OutputBudget*>(lua_touserdata(L, lua_upvalueindex(2)));
}

// Where the first ill-formed sequence of `text` starts, if it has one.
std::optional<std::size_t> invalid_utf8_offset(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    if (!next_code_point(text, pos)) return start;
  }
  return std::nullopt;
}

// The first argument as text: a string that is valid UTF-8, or a number spelled the way Lua
// spells it. Anything else raises a host error naming the function.
std::string text_argument(lua_State* L, const char* function) {
  const int type = lua_type(L, 1);
  if (type == LUA_TNUMBER) {
    std::size_t size = 0;
    const char* text = luaL_tolstring(L, 1, &size);
    std::string result(text, size);
    lua_pop(L, 1);
    return result;
  }
  if (type != LUA_TSTRING) {
    raise_host_error(L, fmt::format("bad argument #1 to '{}' (expected string or number, got {})",
                                    function, luaL_typename(L, 1)));
  }
  std::size_t size = 0;
  const char* data = lua_tolstring(L, 1, &size);
  const std::string_view text(data, size);
  // The fast check first: texts can be megabytes long, and nearly all are valid.
  if (is_valid_utf8(text)) return std::string(text);
  if (const auto offset = invalid_utf8_offset(text)) {
    raise_host_error(L, fmt::format("bad argument #1 to '{}' (invalid UTF-8 sequence at byte {})",
                                    function, *offset));
  }
  return std::string(text);
}

}  // namespace

std::string cut_log_text(std::string text) {
  if (text.size() <= kScriptLogTextLimit) return text;
  std::size_t cut = kScriptLogTextLimit;
  // Back to the start of the code point the limit falls in.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
    --cut;
  const std::size_t size = text.size();
  text.resize(cut);
  text += fmt::format("…[cut, {} bytes in all]", size);
  return text;
}

namespace {

void set_integer(lua_State* L, const char* key, lua_Integer value) {
  lua_pushinteger(L, value);
  lua_setfield(L, -2, key);
}

// Runs a host function's body. Lua errors pass through; C++ failures become host errors.
template <class Body>
int host_call(lua_State* L, Body&& body) {
  // Host functions do real work per call: neither a loop of them nor one long call may
  // outlast the time limit.
  enforce_time_limit(L);
  std::string failure;
  try {
    const int results = body();
    enforce_time_limit(L);
    return results;
  } catch (const std::exception& e) {
    failure = e.what();
  }
  raise_host_error(L, failure);
}

int host_log(lua_State* L) {
  return host_call(L, [L] {
    const std::string message = "script: " + cut_log_text(text_argument(L, "log"));
    const auto write = [&services = services_of(L)](std::string_view level, std::string_view text) {
      if (services.log) {
        services.log(level, text);
      } else {
        log_line(level, text);
      }
    };
    switch (budget_of(L).take_log(message.size() + 1)) {
      case OutputBudget::LogAnswer::Write:
        write("INFO", message);
        break;
      case OutputBudget::LogAnswer::DropAndNotify:
        write("WARN", kLogBudgetSpentText);
        break;
      case OutputBudget::LogAnswer::Drop:
        break;
    }
    return 0;
  });
}

// The file's last modification; the epoch when its metadata cannot be read.
timespec modification_time(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return timespec{0, 0};
  return info.st_mtim;
}

int host_probe(lua_State* L) {
  return host_call(L, [L] {
    // The system refuses such a path anyway; refusing it here spares the path handling before
    // that, which takes up to seconds over a name of megabytes.
    if (lua_type(L, 1) == LUA_TSTRING && lua_rawlen(L, 1) >= PATH_MAX) {
      raise_host_error(L, fmt::format("bad argument #1 to 'probe' (path too long: {} bytes, the "
                                      "limit is {})",
                                      lua_rawlen(L, 1), PATH_MAX - 1));
    }
    const std::string path = text_argument(L, "probe");
    std::optional<ImageMeta> meta;
    // No file name holds a NUL; the system would read the name only up to it.
    if (path.find('\0') == std::string::npos) {
      try {
        meta = probe_image(path);
      } catch (const std::exception&) {
        // A file that is no readable image is an answer for the script, not a failure.
      }
    }
    if (!meta) {
      lua_pushnil(L);
      return 1;
    }
    // A date from the image itself is passed on as it is, even one no calendar has.
    lua_Integer year, month, day;
    if (meta->date) {
      year = meta->date->year;
      month = meta->date->month;
      day = meta->date->day;
    } else {
      const CivilDate fallback = utc_from_clock(modification_time(path)).date;
      year = fallback.year;
      month = fallback.month;
      day = fallback.day;
    }
    lua_createtable(L, 0, 3);
    set_integer(L, "y", year);
    set_integer(L, "m", month);
    set_integer(L, "d", day);
    lua_createtable(L, 0, 6);
    set_integer(L, "width", meta->width);
    set_integer(L, "height", meta->height);
    set_integer(L, "orientation", meta->orientation);
    lua_pushboolean(L, meta->has_exif);
    lua_setfield(L, -2, "has_exif");
    lua_rotate(L, -2, 1);
    lua_setfield(L, -2, "date");
    if (meta->camera) {
      lua_pushlstring(L, meta->camera->data(), meta->camera->size());
      lua_setfield(L, -2, "camera");
    }
    return 1;
  });
}

int host_now(lua_State* L) {
  return host_call(L, [L] {
    const UtcTime now = utc_from_clock(services_of(L).clock());
    lua_createtable(L, 0, 6);
    set_integer(L, "y", now.date.year);
    set_integer(L, "m", now.date.month);
    set_integer(L, "d", now.date.day);
    set_integer(L, "h", now.hour);
    set_integer(L, "mi", now.minute);
    set_integer(L, "s", now.second);
    return 1;
  });
}

void set_host_function(lua_State* L, const HostServices* services, OutputBudget* budget,
                       const char* name, lua_CFunction function) {
  lua_pushlightuserdata(L, const_cast<HostServices*>(services));
  lua_pushlightuserdata(L, budget);
  lua_pushcclosure(L, function, 2);
  lua_setfield(L, -2, name);
}

}  // namespace

timespec read_wall_clock() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return now;
}

void install_host_table(lua_State* L, const HostServices* services, OutputBudget* budget) {
  lua_createtable(L, 0, 3);
  set_host_function(L, services, budget, "probe", host_probe);
  set_host_function(L, services, budget, "log", host_log);
  set_host_function(L, services, budget, "now", host_now);
  lua_setglobal(L, "kestrane");
}

}  // namespace tw
