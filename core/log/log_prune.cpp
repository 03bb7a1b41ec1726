#include "core/log/log_prune.hpp"

#include <unistd.h>

#include <chrono>
#include <string>
#include <system_error>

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
  const auto y = parse_decimal(date.substr(0, first), true);
  const auto m = parse_decimal(date.substr(first + 1, second - first - 1), false);
  const auto d = parse_decimal(date.substr(second + 1), false);
  if (!y || !m || !d) return std::nullopt;
  if (*y < 1 || *y > 9999 || *m < 1 || *m > 12 || *d < 1 || *d > 31) {
    return std::nullopt;
  }
  // With a valid year and month, chrono counts a day past the month's end arithmetically.
  using namespace std::chrono;
  const year_month_day ymd{year{static_cast<int>(*y)}, month{static_cast<unsigned>(*m)},
                           day{static_cast<unsigned>(*d)}};
  return sys_days(ymd).time_since_epoch().count();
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
