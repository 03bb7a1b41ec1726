#include "core/log_prune.hpp"

#include <unistd.h>

#include <string>

#include "base/utf8.hpp"

namespace tw {

namespace {

// A decimal number with an optional leading "+" (and "-" when `signed_number`). Values too
// large for any date give nothing, like any other malformed field.
std::optional<std::int64_t> parse_decimal(std::string_view text, bool signed_number) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || (signed_number && text[0] == '-'))) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    if (value > 1'000'000) return std::nullopt;
  }
  return negative ? -value : value;
}

// Days since 1970-01-01 of a proleptic Gregorian date, linear in the day of the month.
std::int64_t days_from_civil(std::int64_t y, std::int64_t m, std::int64_t d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

}  // namespace

std::optional<std::int64_t> log_file_day(std::string_view name) {
  const auto dot = name.rfind('.');
  const std::string_view date = dot == std::string_view::npos ? name : name.substr(dot + 1);

  const auto first = date.find('-');
  if (first == std::string_view::npos) return std::nullopt;
  const auto second = date.find('-', first + 1);
  if (second == std::string_view::npos || date.find('-', second + 1) != std::string_view::npos) {
    return std::nullopt;
  }
  const auto year = parse_decimal(date.substr(0, first), true);
  const auto month = parse_decimal(date.substr(first + 1, second - first - 1), false);
  const auto day = parse_decimal(date.substr(second + 1), false);
  if (!year || !month || !day) return std::nullopt;
  if (*year < 1 || *year > 9999 || *month < 1 || *month > 12 || *day < 1 || *day > 31) {
    return std::nullopt;
  }
  return days_from_civil(*year, *month, *day);
}

void prune_log_files(const std::filesystem::path& folder, std::int64_t today) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!is_valid_utf8(name)) continue;
    const auto day = log_file_day(name);
    if (!day || today - *day <= kLogKeepDays) continue;
    // unlink, not remove: a folder with a dated name must survive.
    ::unlink(it->path().c_str());
  }
}

}  // namespace tw
