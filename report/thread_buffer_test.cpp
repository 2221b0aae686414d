#include "report/thread_buffer.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <utility>

#include "report/platform.h"

namespace strings {
namespace {

class ThreadBufferTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!kThreadObjectsEndSafely) GTEST_SKIP() << "threads keep nothing here";
  }
};

TEST_F(ThreadBufferTest, AThreadTakesBackWhatItGaveBackOfTheSameSize) {
  const char* given = nullptr;
  {
    const ThreadBuffer first(4096);
    given = first.get();
  }
  // Freed, it would most likely be the next allocation of its size.
  const auto other = std::make_unique_for_overwrite<char[]>(4096);
  const ThreadBuffer again(4096);
  EXPECT_EQ(again.get(), given);
  EXPECT_NE(other.get(), given);
  EXPECT_EQ(again.size(), 4096u);
  // Held: a second one of that size, and one of another size, are new.
  const ThreadBuffer second(4096);
  const ThreadBuffer larger(8192);
  EXPECT_NE(second.get(), given);
  EXPECT_NE(larger.get(), given);
}

TEST_F(ThreadBufferTest, ThreadsKeepTheirOwn) {
  const char* kept = nullptr;
  {
    const ThreadBuffer mine(2048);
    kept = mine.get();
  }
  const char* theirs = nullptr;
  std::thread([&] { theirs = ThreadBuffer(2048).get(); }).join();
  EXPECT_NE(theirs, kept);  // still kept here
  EXPECT_EQ(ThreadBuffer(2048).get(), kept);
}

TEST_F(ThreadBufferTest, AMovedBufferIsGivenBackOnce) {
  const char* given = nullptr;
  {
    ThreadBuffer first(1024);
    given = first.get();
    const ThreadBuffer moved(std::move(first));
    EXPECT_EQ(moved.get(), given);
  }
  const ThreadBuffer a(1024);
  const ThreadBuffer b(1024);
  EXPECT_EQ(a.get(), given);
  EXPECT_NE(b.get(), given);
}

}  // namespace
}  // namespace strings
