#include "runtime/hooks.h"

#include "runtime/session.h"
#include "tests/support/runtime_fixture.h"

namespace velora {
namespace {

using testing::RuntimeTest;

int Twice(int v) { return v * 2; }
const char* Name() { return "hook"; }

class HooksTest : public RuntimeTest {};

TEST_F(HooksTest, SlotsKeepTheirTypedFunction) {
  EXPECT_EQ(HookGet(kHookScriptRun), nullptr);
  HookInstall(kHookScriptRun, &Twice);
  HookInstall(kHookSlots - 1, &Name);
  ASSERT_NE(HookAs<int(int)>(kHookScriptRun), nullptr);
  EXPECT_EQ(HookAs<int(int)>(kHookScriptRun)(21), 42);
  EXPECT_STREQ(HookAs<const char*()>(kHookSlots - 1)(), "hook");
  HookSet(kHookSlots, reinterpret_cast<HookFn>(&Name));  // out of range: ignored
  EXPECT_EQ(HookGet(kHookSlots), nullptr);
  EXPECT_EQ(HookGet(-1), nullptr);
  HookSet(kHookScriptRun, nullptr);
  EXPECT_EQ(HookGet(kHookScriptRun), nullptr);
}

TEST(HooksSession, SessionCloseEmptiesTheTable) {
  ASSERT_EQ(RuntimeOpen(), 0);
  HookInstall(kHookProcess, &Twice);
  EXPECT_EQ(RuntimeClose(), 0);
  EXPECT_EQ(HookGet(kHookProcess), nullptr);
}

}  // namespace
}  // namespace velora
