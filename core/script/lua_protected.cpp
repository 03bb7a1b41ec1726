/*
 * Runs a C++ callable under lua_pcall and carries its exception past Lua: run_body stores it in a
 * ProtectedBody on the caller's stack, and call_protected rethrows it after lua_pcall returns.
 */
#include "core/script/lua_protected.hpp"

#include <exception>

namespace tw {
namespace {

struct ProtectedBody {
  const std::function<int(lua_State*)>* body;
  std::exception_ptr failure;
};

int run_body(lua_State* L) {
  auto* call = static_cast<ProtectedBody*>(lua_touserdata(L, 1));
  lua_remove(L, 1);
  // Lua's own errors are not std::exceptions and must pass on to lua_pcall untouched.
  try {
    return (*call->body)(L);
  } catch (const std::exception&) {
    call->failure = std::current_exception();
    return 0;
  }
}

}  // namespace

int call_protected(lua_State* L, int nargs, int nresults,
                   const std::function<int(lua_State*)>& body) {
  ProtectedBody call{&body, nullptr};
  lua_pushcfunction(L, run_body);
  lua_pushlightuserdata(L, &call);
  // With two arguments the stack a b f p becomes f p a b, which puts the function below everything
  // it is called with.
  lua_rotate(L, -(nargs + 2), 2);
  const int status = lua_pcall(L, nargs + 1, nresults, 0);
  if (call.failure) std::rethrow_exception(call.failure);
  return status;
}

}  // namespace tw
