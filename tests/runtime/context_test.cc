/*
 * Checks how ContextCurrent picks the calling thread's ThreadContext. In single-thread mode every
 * thread gets slot 0; in multi-thread mode a thread first claims a slot with
 * ContextRegisterThread, and a thread without one ends the process with exit code 168. TearDown
 * turns multi-thread mode off before the base teardown, so the next test starts in single-thread
 * mode.
 */
#include "runtime/context.h"

#include <thread>

#include "tests/support/runtime_fixture.h"

namespace velora {
namespace {

using testing::RuntimeTest;

class ContextTest : public RuntimeTest {
 protected:
  void TearDown() override {
    ContextSetMultiThread(false);
    RuntimeTest::TearDown();
  }
};

TEST_F(ContextTest, SingleThreadAlwaysResolvesToSlotZero) {
  EXPECT_EQ(ContextCurrent(), ContextSlot(0));
  ThreadContext* seen = nullptr;
  std::thread other([&] { seen = ContextCurrent(); });
  other.join();
  EXPECT_EQ(seen, ContextSlot(0));
  EXPECT_EQ(ContextSlot(16), nullptr);
}

TEST_F(ContextTest, MultiThreadLooksTheThreadUp) {
  ASSERT_TRUE(ContextRegisterThread(0));
  ContextSetMultiThread(true);
  EXPECT_EQ(ContextCurrent(), ContextSlot(0));
  ThreadContext* seen = nullptr;
  std::thread other([&] {
    ContextRegisterThread(3);
    seen = ContextCurrent();
  });
  other.join();
  EXPECT_EQ(seen, ContextSlot(3));
  // Index 16 is refused here, just as ContextSlot(16) gives null in the single-thread test.
  EXPECT_FALSE(ContextRegisterThread(16));
}

TEST(ContextDeath, UnregisteredThreadEndsTheProcessWith168) {
  EXPECT_EXIT(
      {
        ContextReset();
        ContextSetMultiThread(true);
        ContextCurrent();
      },
      ::testing::ExitedWithCode(168), "");
}

}  // namespace
}  // namespace velora
