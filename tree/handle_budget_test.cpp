#include "tree/handle_budget.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace strings {
namespace {

// Workers fit exactly up to the handles left, in every shape of run: the
// most whose needs are met, never one more, and none below one worker's.
TEST(HandleBudgetTest, WorkersFitExactlyTheHandlesLeft) {
  for (const RunShape shape : {RunShape{false}, RunShape{true}}) {
    for (size_t workers = 1; workers <= 64; ++workers) {
      const size_t needed = HandlesNeeded(workers, shape);
      if (workers > 1) {
        ASSERT_GT(needed, HandlesNeeded(workers - 1, shape));
      }
      EXPECT_EQ(WorkersThatFit(256, needed, shape), workers);
      EXPECT_EQ(WorkersThatFit(256, needed - 1, shape), workers - 1);
      EXPECT_EQ(WorkersThatFit(workers, SIZE_MAX, shape), workers);
    }
  }
  EXPECT_EQ(WorkersThatFit(1, 0, {}), 0u);
  // Cutting a tree costs handles of its own.
  EXPECT_GT(HandlesNeeded(2, {true}), HandlesNeeded(2, {false}));
}

}  // namespace
}  // namespace strings
