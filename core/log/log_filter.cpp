/*
 * Parses the directive text once, in the constructor, into a list that queries only read. Each
 * query scans that list and lets a single directive decide. The two layers of optional from
 * parse_level keep a valid "off" apart from a word to skip.
 */
#include "core/log/log_filter.hpp"

#include "base/text.hpp"

namespace tw {

namespace {

// Nothing inside the optional means "off"; an unknown word gives no value at all.
std::optional<std::optional<LogLevel>> parse_level(std::string_view word) {
  const std::string lower = ascii_lower(word);
  if (lower == "off") return std::optional<LogLevel>();
  if (lower == "error") return LogLevel::Error;
  if (lower == "warn") return LogLevel::Warn;
  if (lower == "info") return LogLevel::Info;
  if (lower == "debug") return LogLevel::Debug;
  if (lower == "trace") return LogLevel::Trace;
  return std::nullopt;
}

}  // namespace

LogFilter::LogFilter(std::string_view text) {
  while (!text.empty()) {
    const auto comma = text.find(',');
    std::string_view item = trim_white_space(text.substr(0, comma));
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);

    std::string_view target;
    // Blanks around the equals sign are kept, so "a = info" yields " info", which is no known
    // level, and is skipped.
    const auto equals = item.find('=');
    if (equals != std::string_view::npos) {
      target = item.substr(0, equals);
      item = item.substr(equals + 1);
    }
    // A malformed directive is skipped rather than failing the whole set-up.
    if (const auto level = parse_level(item)) directives_.push_back({std::string(target), *level});
  }
}

bool LogFilter::allows(std::string_view target, LogLevel level) const {
  const Directive* best = nullptr;
  for (const auto& d : directives_) {
    if (!target.starts_with(d.target)) continue;
    // Among equal prefixes the later one wins: "info,debug" allows debug.
    if (best == nullptr || d.target.size() >= best->target.size()) best = &d;
  }
  // An "off" as best match blocks the target, even when a shorter prefix would allow it.
  return best != nullptr && best->maximum && level <= *best->maximum;
}

}  // namespace tw
