/*
 * Checks the hook table. Each slot constant holds a function pointer of its own signature, and
 * HookInstall refuses other signatures at compile time. HookGet returns the installed function or
 * nullptr, and closing the session empties the slots installed here.
 */
#include "runtime/hooks.h"

#include "runtime/session.h"
#include "tests/support/runtime_fixture.h"

namespace velora {
namespace {

using testing::RuntimeTest;

// Each function returns a value derived from its argument, so a call through a slot shows which
// function was reached.
RuntimeError RunEntry(StrDesc, StrDesc, uint16_t flags) { return static_cast<RuntimeError>(flags * 2); }
int Twice(int v) { return v * 2; }
uint16_t Classify(StrDesc, uint16_t kind) { return kind; }

// A slot takes only a function of its own signature.
template <class F>
concept RunSlotTakes = requires(F* fn) { HookInstall(kHookScriptRun, fn); };
static_assert(RunSlotTakes<ScriptRunHook>);
static_assert(!RunSlotTakes<int(int)>);
static_assert(!RunSlotTakes<SqlWaitHook>);

class HooksTest : public RuntimeTest {};

TEST_F(HooksTest, SlotsKeepTheirTypedFunction) {
  EXPECT_EQ(HookGet(kHookScriptRun), nullptr);
  HookInstall(kHookScriptRun, &RunEntry);
  // Twice fits both kHookSqlWait and kHookSqlResultSlot, yet installing into one leaves the other
  // empty.
  HookInstall(kHookSqlWait, &Twice);
  ASSERT_NE(HookGet(kHookScriptRun), nullptr);
  EXPECT_EQ(HookGet(kHookScriptRun)(StrLit(""), StrLit(""), 21), 42);
  EXPECT_EQ(HookGet(kHookSqlWait)(4), 8);
  EXPECT_EQ(HookGet(kHookSqlResultSlot), nullptr) << "a slot of the same signature stays empty";
  HookInstall(kHookScriptRun, nullptr);
  EXPECT_EQ(HookGet(kHookScriptRun), nullptr);
}

// The session is opened and closed directly here, and RuntimeClose must clear each of the four
// slots installed.
TEST(HooksSession, SessionCloseEmptiesEverySlot) {
  ASSERT_EQ(RuntimeOpen(), 0);
  HookInstall(kHookScriptRun, &RunEntry);
  HookInstall(kHookSqlWait, &Twice);
  HookInstall(kHookSqlResultSlot, &Twice);
  HookInstall(kHookNameClass, &Classify);
  EXPECT_EQ(RuntimeClose(), 0);
  EXPECT_EQ(HookGet(kHookScriptRun), nullptr);
  EXPECT_EQ(HookGet(kHookSqlWait), nullptr);
  EXPECT_EQ(HookGet(kHookSqlResultSlot), nullptr);
  EXPECT_EQ(HookGet(kHookNameClass), nullptr);
}

}  // namespace
}  // namespace velora
