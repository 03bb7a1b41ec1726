#pragma once

#include <lua.h>

#include <string_view>

#include "base/error.hpp"

namespace tw {

inline constexpr std::string_view kTimeoutText =
    "Script execution timed out (instruction limit exceeded)";
inline constexpr std::string_view kTimeLimitText =
    "Script execution timed out (time limit exceeded)";
inline constexpr std::string_view kMemoryErrorText = "memory error: not enough memory";

// Which limit ended a run.
enum class Timeout { Instructions, Time };

// Creates the error objects of a state: the metatables of timeout and host errors, and one
// timeout object per limit. Raises Lua errors.
void install_error_objects(lua_State* L);

// Pushes the state's timeout object for `kind`.
void push_timeout(lua_State* L, Timeout kind);

// Raises the state's timeout object for `kind`.
[[noreturn]] void raise_timeout(lua_State* L, Timeout kind);

// Raises a host-function failure: `text`, a line feed and the traceback at the call. It passes
// the message handler untouched and reaches the caller without any prefix.
[[noreturn]] void raise_host_error(lua_State* L, std::string_view text);

// The message handler of every protected run of script code: the error value as text with the
// traceback appended; timeout and host errors are passed on as they are.
int script_message_handler(lua_State* L);

// The error that a failed protected run (status, error object on top of the stack) stands for.
Error script_error(lua_State* L, int status);

}  // namespace tw
