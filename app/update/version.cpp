/*
 * Parses version text and orders the results. parse_version cuts from the right, first the build
 * metadata, then the pre-release, then the three core numbers, and one malformed part makes the
 * whole text no version. The comparison relies on what parsing has ensured, above all that numeric
 * identifiers carry no leading zeros.
 */
#include "app/update/version.hpp"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <system_error>
#include <tuple>

namespace tw {

namespace {

bool is_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "0" passes and "01" does not. from_chars reports overflow, so 18446744073709551616, one past the
// largest 64-bit value, gives nothing.
std::optional<std::uint64_t> number(std::string_view s) {
  if (!is_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// Empty parts are kept: "1..2" gives "1", "" and "2", and an empty text gives one empty part,
// which lets the callers reject them. The views point into the caller's text.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto at = s.find(sep);
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + 1);
  }
}

bool identifier_chars(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
  Version v;
  // The plus is looked for first because build metadata may contain dashes: "1.0.0+a-b" has no
  // pre-release. A second plus stays in the build part and fails the character check.
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    const auto build = text.substr(plus + 1);
    for (const auto part : split(build, '.'))
      if (!identifier_chars(part)) return std::nullopt;
    v.build = build;
    text = text.substr(0, plus);
  }
  // Only the first dash separates; "1.0.0-rc-1" has the single identifier "rc-1".
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    for (const auto part : split(text.substr(dash + 1), '.')) {
      if (!identifier_chars(part)) return std::nullopt;
      // Pre-release numbers stay text and so have no upper limit. "0" and "0a" are accepted, "01"
      // is not.
      if (is_digits(part) && part.size() > 1 && part[0] == '0') return std::nullopt;
      v.pre_release.emplace_back(part);
    }
    text = text.substr(0, dash);
  }
  const auto core = split(text, '.');
  if (core.size() != 3) return std::nullopt;
  const auto major = number(core[0]), minor = number(core[1]), patch = number(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

std::strong_ordering Version::operator<=>(const Version& other) const {
  if (const auto c =
          std::tie(major, minor, patch) <=> std::tie(other.major, other.minor, other.patch);
      c != 0)
    return c;
  // With equal core numbers, a missing pre-release decides at once: 1.0.0 is above 1.0.0-rc.
  if (pre_release.empty() || other.pre_release.empty())
    return other.pre_release.size() == 0 && pre_release.size() == 0 ? std::strong_ordering::equal
           : pre_release.empty()                                    ? std::strong_ordering::greater
                                                                    : std::strong_ordering::less;
  const auto n = std::min(pre_release.size(), other.pre_release.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto& a = pre_release[i];
    const auto& b = other.pre_release[i];
    const bool a_num = is_digits(a), b_num = is_digits(b);
    // Length goes first, so "9" sorts below "10", which a comparison by bytes would reverse.
    if (a_num && b_num) {
      // Equal-length digit strings without leading zeros compare as their numbers.
      if (const auto c = a.size() <=> b.size(); c != 0) return c;
      if (const auto c = a.compare(b) <=> 0; c != 0) return c;
    } else if (a_num != b_num) {
      // A number sorts below an identifier with letters or dashes: 1.0.0-1 comes before 1.0.0-a.
      return a_num ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (const auto c = a.compare(b) <=> 0; c != 0) {
      return c;
    }
  }
  // All shared identifiers are equal here, so the longer list is greater: alpha comes before
  // alpha.1.
  return pre_release.size() <=> other.pre_release.size();
}

}  // namespace tw
