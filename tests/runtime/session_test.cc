#include "runtime/session.h"

#include <utility>
#include <vector>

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
  RuntimeOnClose(&ReleaseTable);
  RuntimeOnClose(&ReleaseTable);  // registering twice is harmless
  g_table = MemAlloc(14, 32);
  ASSERT_NE(g_table, nullptr);
  EXPECT_EQ(RuntimeClose(), 0) << "the table's block was released in time";
  EXPECT_EQ(g_closes, 1) << "called once although registered twice";

  ASSERT_EQ(RuntimeOpen(), 0);
  EXPECT_EQ(RuntimeClose(), 0);
  EXPECT_EQ(g_closes, 2) << "the registration stays for later sessions";
}

// Each layer adds its own release; however many there are, every one runs, newest first.
std::vector<int> g_order;
template <int N>
void Release() {
  g_order.push_back(N);
}
template <int... N>
void RegisterReleases(std::integer_sequence<int, N...>) {
  (RuntimeOnClose(&Release<N>), ...);
}

TEST(SessionClose, NoReleaseIsDropped) {
  ASSERT_EQ(RuntimeOpen(), 0);
  constexpr int kCount = 40;
  RegisterReleases(std::make_integer_sequence<int, kCount>{});
  g_order.clear();
  EXPECT_EQ(RuntimeClose(), 0);
  std::vector<int> expected;
  for (int i = kCount - 1; i >= 0; --i) expected.push_back(i);
  EXPECT_EQ(g_order, expected);
}

}  // namespace
}  // namespace velora
