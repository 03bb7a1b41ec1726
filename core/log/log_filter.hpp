#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/log/log_format.hpp"

namespace tw {

// Which events reach the daily file, from a text such as "kestrane_core=info,warn": a
// comma-separated list of directives, each either a bare level for every target or
// "prefix=level" for targets that begin with the prefix. The directive with the longest
// matching prefix decides; with none, nothing passes.
class LogFilter {
 public:
  explicit LogFilter(std::string_view text);

  bool allows(std::string_view target, LogLevel level) const;

 private:
  struct Directive {
    std::string target;               // empty for a bare level
    std::optional<LogLevel> maximum;  // nothing for "off"
  };
  std::vector<Directive> directives_;
};

}  // namespace tw
