/*
 * Checks the text that describe_panic builds from an exception and an optional fallback location,
 * and the location that panic() stores. A Panic brings its own location, other exceptions take the
 * fallback, and without either a placeholder stands in.
 */
#include "core/log/panic_guard.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/error.hpp"

namespace tw {
namespace {

std::string place(const std::source_location& where) {
  return fmt::format("{}:{}:{}", where.file_name(), where.line(), where.column());
}

TEST(PanicGuard, Description) {
  // The two locations come from different lines, so a description that used the wrong one would
  // not match.
  const auto raised = std::source_location::current();
  const auto entry = std::source_location::current();
  const auto as_ptr = [](auto e) { return std::make_exception_ptr(e); };

  EXPECT_EQ(describe_panic(as_ptr(Panic("boom", raised)), &entry),
            "panicked at " + place(raised) + ":\nboom");
  EXPECT_EQ(describe_panic(as_ptr(Panic("boom", raised)), nullptr),
            "panicked at " + place(raised) + ":\nboom");
  EXPECT_EQ(describe_panic(as_ptr(Error("inner").context("outer")), &entry),
            "panicked at " + place(entry) + ":\nouter: inner");
  // Nothing readable: the place alone.
  EXPECT_EQ(describe_panic(as_ptr(42), &entry), "panicked at " + place(entry));
  EXPECT_EQ(describe_panic(as_ptr(42), nullptr), "panicked at <unknown location>");
  EXPECT_EQ(describe_panic(nullptr, nullptr),
            "panicked at <unknown location>:\nterminate called without an active exception");
}

TEST(PanicGuard, PanicCarriesTheCallersPlace) {
  const auto before = std::source_location::current();
  try {
    panic("boom");
  } catch (const Panic& p) {
    EXPECT_STREQ(p.what(), "boom");
    EXPECT_STREQ(p.where().file_name(), before.file_name());
    // panic() stands two lines below `before`; a line added or removed between them breaks this
    // sum.
    EXPECT_EQ(p.where().line(), before.line() + 2);
  }
}

}  // namespace
}  // namespace tw
