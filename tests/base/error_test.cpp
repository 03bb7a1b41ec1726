/*
 * Checks how an Error builds up a chain of messages and how with_context adds to the errors that
 * pass through it. context() returns a wrapped copy, so calls can be strung together, each newer
 * message going in front of the older ones.
 */
#include "base/error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <stdexcept>

namespace tw {
namespace {

TEST(Error, ChainIsPrintedOuterFirstJoinedByColons) {
  const Error inner("disk full");
  const Error outer = inner.context("Failed to write").context("Failed to save task");
  EXPECT_EQ(outer.full(), "Failed to save task: Failed to write: disk full");
  EXPECT_STREQ(outer.what(), "Failed to save task: Failed to write: disk full");
  EXPECT_EQ(outer.message(), "Failed to save task");
  EXPECT_EQ(inner.full(), "disk full");  // wrapping a copy leaves the original alone
}

TEST(Error, OsErrorKeepsItsCodeThroughContext) {
  const Error e = Error::from_errno(ENOENT).context("Failed to open: x");
  // Wrapping changes the text only: callers can still branch on the code however many messages
  // were added.
  EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
  EXPECT_EQ(e.full(), "Failed to open: x: No such file or directory (os error 2)");
}

TEST(Error, WithContextWrapsOnlyOurErrors) {
  EXPECT_THROW(with_context("outer", [] { throw std::runtime_error("x"); }), std::runtime_error);
  try {
    with_context("outer", []() -> int { throw Error("inner"); });
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.full(), "outer: inner");
  }
  // With nothing thrown, the callable's own result comes back.
  EXPECT_EQ(with_context("outer", [] { return 7; }), 7);
}

}  // namespace
}  // namespace tw
