#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

// A release version in the semantic-versioning form "MAJOR.MINOR.PATCH", optionally followed
// by "-" and dot-separated pre-release identifiers and by "+" and build metadata. Numbers
// carry no leading zeros, so no two spellings name the same release.
struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre_release;  // empty for a release
  std::string build;                     // ignored in comparisons

  // Precedence order: numbers first, then a pre-release sorts below its release, and
  // pre-release identifiers compare numerically when both are numbers, else by their bytes.
  std::strong_ordering operator<=>(const Version& other) const;
  bool operator==(const Version& other) const { return (*this <=> other) == 0; }
};

// Nothing for text that is not a version in that form.
std::optional<Version> parse_version(std::string_view text);

}  // namespace tw
