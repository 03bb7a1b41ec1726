/*
 * Calls script_alloc by hand, without a Lua state, and follows one ScriptMemory through a chain of
 * allocations, resizes and frees. Each step relies on the bytes left in `used` by the step before.
 */
#include "core/script/script_memory.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace tw {
namespace {

TEST(ScriptMemory, RefusesGrowthPastTheLimitOnly) {
  ScriptMemory memory;
  memory.limit = 100;
  // Had 5 been taken for an old size, `used` would be 55.
  void* a = script_alloc(&memory, nullptr, 5 /* a kind, not a size */, 60);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(memory.used, 60);
  void* b = script_alloc(&memory, nullptr, 0, 40);  // exactly at the limit
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(memory.used, 100);
  EXPECT_EQ(script_alloc(&memory, nullptr, 0, 1), nullptr);
  // Would make 100 - 60 + 61 = 101. The refusal must leave `a` valid, since it is shrunk next.
  EXPECT_EQ(script_alloc(&memory, a, 60, 61), nullptr);  // growth of a block
  EXPECT_EQ(memory.used, 100);

  a = script_alloc(&memory, a, 60, 10);  // shrinking always succeeds
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(memory.used, 50);
  b = script_alloc(&memory, b, 40, 90);  // and makes room
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(memory.used, 100);

  EXPECT_EQ(script_alloc(&memory, a, 10, 0), nullptr);
  EXPECT_EQ(script_alloc(&memory, b, 90, 0), nullptr);
  EXPECT_EQ(memory.used, 0);
}

TEST(ScriptMemory, FreesPastALoweredLimit) {
  ScriptMemory memory;
  void* block = script_alloc(&memory, nullptr, 0, 200);  // no limit yet
  ASSERT_NE(block, nullptr);
  memory.limit = 100;
  EXPECT_EQ(script_alloc(&memory, nullptr, 0, 1), nullptr);
  // Still above the limit of 100, but smaller than before, so it must succeed.
  block = script_alloc(&memory, block, 200, 150);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(memory.used, 150);
  script_alloc(&memory, block, 150, 0);
  EXPECT_EQ(memory.used, 0);
}

}  // namespace
}  // namespace tw
