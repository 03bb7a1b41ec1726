#pragma once

namespace tw {

// While at least one lives on a thread, that thread runs in the "C" locale; the last one to go
// puts back the locale the thread had. Scripts cannot choose a locale, and the one the program
// takes from the environment would change what they compute: `<` and sorting collate by the
// user's language (and slowly: a collated comparison of two long strings takes a good part of
// a second, all of it inside one instruction), floats print with a decimal comma. In "C"
// strings compare by their bytes and numbers print the way a plain Lua interpreter prints them,
// on every machine. Made and dropped on one thread.
class ScriptLocale {
 public:
  // Throws Error when the "C" locale cannot be had.
  ScriptLocale();
  ~ScriptLocale();
  ScriptLocale(const ScriptLocale&) = delete;
  ScriptLocale& operator=(const ScriptLocale&) = delete;
};

}  // namespace tw
