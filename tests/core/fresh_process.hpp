#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace tw {

// Runs `body` in a newly started copy of this test program (a death test in the
// "threadsafe" style executes the program again), so process-wide state such as the
// application log starts untouched whatever ran earlier in this process. A failed
// expectation inside fails the test through the child's exit code and shows in the child's
// standard error, which the death test prints.
inline void report_failures_to_stderr() {
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  if (test == nullptr) return;
  const auto& result = *test->result();
  for (int i = 0; i < result.total_part_count(); ++i) {
    const auto& part = result.GetTestPartResult(i);
    if (part.failed()) {
      std::fprintf(stderr, "%s:%d: %s\n", part.file_name() ? part.file_name() : "?",
                   part.line_number(), part.message());
    }
  }
}

template <class F>
void run_in_fresh_process(F&& body) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        body();
        report_failures_to_stderr();
        std::fflush(nullptr);
        std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace tw
