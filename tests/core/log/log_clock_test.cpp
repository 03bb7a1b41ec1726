#include "core/log/log_clock.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <type_traits>

namespace tw {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

// Sets TZ for the test's duration and puts the old value back.
class ZoneOverride {
 public:
  ZoneOverride() {
    if (const char* old = std::getenv("TZ")) old_ = old;
  }
  ~ZoneOverride() {
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  void set(const char* zone) {
    ::setenv("TZ", zone, 1);
    ::tzset();
  }

 private:
  std::optional<std::string> old_;
};

// POSIX zone strings need no time-zone database; their sign is the opposite of the offset's.
TEST(LogClock, SystemOffsetHasTheZonesSignOnBothSidesOfUtc) {
  const struct {
    const char* zone;
    seconds offset;
  } cases[] = {
      {"UTC0", seconds(0)},
      {"CST-8", hours(8)},
      {"EST5", hours(-5)},
      {"NPT-5:45", hours(5) + minutes(45)},
      {"NST3:30", -(hours(3) + minutes(30))},
  };
  ZoneOverride zone;
  const LogClock clock = LogClock::system();
  const LogTime june_2025{seconds(1'748'736'000)};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.zone);
    zone.set(c.zone);
    EXPECT_EQ(clock.utc_offset(june_2025), c.offset);
  }
}

}  // namespace
}  // namespace tw
