#include "tree/handle_budget.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace strings {
namespace {

// Workers fit exactly up to the handles left, in every shape of run: the
// most whose needs are met, never one more, and none below one worker's.
TEST(HandleBudgetTest, WorkersFitExactlyTheHandlesLeft) {
  for (const RunShape shape : {RunShape{false, false}, RunShape{true, false}, RunShape{false, true},
                               RunShape{true, true}}) {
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
  // Reading ahead and cutting a tree cost handles of their own.
  EXPECT_GT(HandlesNeeded(1, {false, true}), HandlesNeeded(1, {false, false}));
  EXPECT_GT(HandlesNeeded(2, {true, false}), HandlesNeeded(2, {false, false}));
}

}  // namespace
}  // namespace strings
