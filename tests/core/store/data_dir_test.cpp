/*
 * Checks how the data folder and the config path inside it follow from a handful of environment
 * variables. Each table row pairs a small set of variables with the expected folder, and both
 * functions get a fake lookup in place of the process environment, so a row depends on its own
 * variables.
 */
#include "core/store/data_dir.hpp"

#include <gtest/gtest.h>

#include <map>
#include <type_traits>
#include <utility>

namespace tw {
namespace {

// The map is moved into the closure, so the returned lookup owns its data. An absent name gives
// nullopt, which keeps an unset variable apart from one set to an empty string.
EnvLookup fake_env(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(DataDir, Resolution) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string expected;
  };
  const Case cases[] = {
      {{{"KESTRANE_DATA_DIR", "/srv/data"}, {"HOME", "/home/u"}}, "/srv/data"},
      {{{"KESTRANE_DATA_DIR", "rel/dir "}}, "rel/dir "},  // unchanged, untrimmed
      {{{"KESTRANE_DATA_DIR", ""}, {"HOME", "/home/u"}}, "/home/u/.local/share/kestrane"},
      {{{"KESTRANE_DATA_DIR", "/bad\xFF"}, {"HOME", "/home/u"}}, "/home/u/.local/share/kestrane"},
      {{{"HOME", "/home/u"}}, "/home/u/.local/share/kestrane"},
      {{{"XDG_DATA_HOME", "/xdg"}, {"HOME", "/home/u"}}, "/xdg/kestrane"},
      {{{"XDG_DATA_HOME", "relative"}, {"HOME", "/home/u"}}, "/home/u/.local/share/kestrane"},
      {{{"XDG_DATA_HOME", ""}, {"HOME", "/home/u"}}, "/home/u/.local/share/kestrane"},
      {{}, "./kestrane"},  // no home at all
  };
  for (const auto& c : cases) {
    EXPECT_EQ(data_dir(fake_env(c.env)).string(), c.expected);
    EXPECT_EQ(config_path(fake_env(c.env)).string(), c.expected + "/kestrane.toml");
  }
}

}  // namespace
}  // namespace tw
