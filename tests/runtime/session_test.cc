#include "runtime/session.h"

#include "runtime/memory.h"
#include "tests/support/runtime_fixture.h"

namespace velora {
namespace {

void* g_table = nullptr;
int g_closes = 0;

// A higher layer's table: one block, released when the session closes.
void ReleaseTable() {
  ++g_closes;
  if (g_table != nullptr) MemFree(14, g_table);
  g_table = nullptr;
}

TEST(SessionClose, RegisteredReleasesRunBeforeTheLeakCheck) {
  ASSERT_EQ(RuntimeOpen(), 0);
  EXPECT_EQ(RuntimeOpen(), 124) << "a session is already open";
  EXPECT_TRUE(RuntimeOnClose(&ReleaseTable));
  EXPECT_TRUE(RuntimeOnClose(&ReleaseTable)) << "registering twice is harmless";
  g_table = MemAlloc(14, 32);
  ASSERT_NE(g_table, nullptr);
  EXPECT_EQ(RuntimeClose(), 0) << "the table's block was released in time";
  EXPECT_EQ(g_closes, 1) << "called once although registered twice";

  ASSERT_EQ(RuntimeOpen(), 0);
  EXPECT_EQ(RuntimeClose(), 0);
  EXPECT_EQ(g_closes, 2) << "the registration stays for later sessions";
}

}  // namespace
}  // namespace velora
