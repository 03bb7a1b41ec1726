/*
 * Checks how the end of a log file's name is read as a day number counted from 1970-01-01, and
 * which names are refused with nullopt.
 */
#include "core/log/log_prune.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace tw {
namespace {

TEST(LogPrune, FileDay) {
  struct Case {
    std::string_view name;
    std::optional<std::int64_t> day;
  };
  // The date is the text after the last dot, or the whole name if it has none. Numbers may carry a
  // plus sign or extra zeros, but the year must be 1 to 9999, the month 1 to 12 and the day 1 to
  // 31.
  const Case cases[] = {
      {"app.log.1970-01-01", 0},
      {"app.log.2025-06-20", 20259},
      {"2025-06-20", 20259},
      {"x.+2025-+06-+20", 20259},
      {"x.02025-006-020", 20259},
      // Not checked against the month's length: the 31st of February is the 3rd of March.
      {"app.log.2025-02-31", 20150},
      {"app.log.2025-03-03", 20150},
      {"app.log.0001-01-01", -719162},
      {"app.log.9999-12-31", 2932896},
      {"app.log.0000-01-01", std::nullopt},
      {"app.log.10000-01-01", std::nullopt},
      {"app.log.2025-13-01", std::nullopt},
      {"app.log.2025-00-01", std::nullopt},
      {"app.log.2025-06-32", std::nullopt},
      {"app.log.2025-06-00", std::nullopt},
      {"app.log.2025-06", std::nullopt},
      {"app.log.2025-06-01-01", std::nullopt},
      {"app.log.-2025-06-01", std::nullopt},
      {"app.log.2025--06-01", std::nullopt},
      {"app.log.2025-06- 1", std::nullopt},
      {"app.log.2025-06-01.txt", std::nullopt},
      {"app.log.99999999999999999999-01-01", std::nullopt},
      {"app.log", std::nullopt},
      {"notes.txt", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(log_file_day(c.name), c.day) << c.name;
}

}  // namespace
}  // namespace tw
