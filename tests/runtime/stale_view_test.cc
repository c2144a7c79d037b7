// The sanitizer build reports a view read after it was invalidated: a scratch entry
// after its mark was restored, a register view after any register write or delete.
// Only that build can show it; the others skip these tests.
#include <gtest/gtest.h>

#include "runtime/registers.h"
#include "runtime/sanitizer.h"
#include "runtime/scratch.h"
#include "tests/support/runtime_fixture.h"

namespace velora {
namespace {

using testing::RuntimeTest;

class StaleViewTest : public RuntimeTest {
 protected:
  void SetUp() override {
    if (!kAsanBuild) GTEST_SKIP() << "only the address-sanitizer build reports stale views";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    RuntimeTest::SetUp();
  }
  void TearDown() override {
    if (kAsanBuild) RuntimeTest::TearDown();
  }

  // Reads every byte of `v` the way a caller using it would.
  static int Touch(StrDesc v) {
    int sum = 0;
    for (uint16_t i = 0; i < v.len; ++i) sum += static_cast<volatile const char*>(v.ptr)[i];
    return sum;
  }
};

TEST_F(StaleViewTest, ScratchEntryReadAfterItsMarkWasRestored) {
  const ScratchMark mark = ScratchGetMark();
  ASSERT_EQ(ScratchPush(S("released")), 0);
  const StrDesc live = ScratchTop();
  EXPECT_NE(Touch(live), 0) << "a live entry reads normally";
  ScratchRestore(mark);
  EXPECT_DEATH(Touch(live), "use-after-poison");

  // A result handed back keeps its bytes readable; only the released rest is poisoned.
  ASSERT_EQ(ScratchPush(S("temporary")), 0);
  const StrDesc temp = ScratchTop();
  ASSERT_EQ(ScratchPush(S("result")), 0);
  const StrDesc result = ScratchReturn(mark, ScratchTop());
  EXPECT_EQ(Str(result), "result");
  EXPECT_DEATH(Touch(StrMake(temp.ptr + 8, 1)), "use-after-poison") << "the ninth byte of \"temporary\"";
  ScratchRestore(mark);
}

TEST_F(StaleViewTest, RegisterViewReadAfterAnyRegisterWrite) {
  ASSERT_EQ(RegWrite(20, 0, S("held")), 0);
  const StrDesc held = RegRead(20, 0);
  EXPECT_NE(Touch(held), 0);
  // A write to another register moves the whole store.
  ASSERT_EQ(RegWrite(21, 0, S("other")), 0);
  EXPECT_DEATH(Touch(held), "heap-use-after-free");
  EXPECT_EQ(Str(RegRead(20, 0)), "held") << "a view taken after the write is good";

  const StrDesc before_delete = RegRead(20, 0);
  ASSERT_EQ(RegDelete(21, 0), 0);
  EXPECT_DEATH(Touch(before_delete), "heap-use-after-free");
}

}  // namespace
}  // namespace velora
