/*
 * Tests the per-thread table of value stores: each table entry holds a store of equal-sized
 * elements that ValueElementWrite creates and grows, ValueElement reads and ValueShrink cuts down.
 * The tests check how the table itself grows when an entry past its end is reached and how a store
 * grows to the element written, filling the gap with zeros. They also check which writes are
 * refused with 176 and that shrinking to zero releases the store's memory block.
 */
#include "runtime/value_table.h"

#include <cstring>

#include "runtime/memory.h"
#include "tests/support/runtime_fixture.h"

namespace velora {
namespace {

using testing::RuntimeTest;

class ValueTableTest : public RuntimeTest {
 protected:
  // An entry no subsystem of the runtime core uses.
  static constexpr uint16_t kFree = 15;
};

// The table starts with 24 entries. Reaching entry 24, just past the end, grows it by half, 24 +
// 12 = 36. Entry 25 returns nullptr and leaves the count alone.
TEST_F(ValueTableTest, TableGrowsByHalfOnlyForTheEntryJustPastItsEnd) {
  EXPECT_EQ(ValueTablesCount(), 24);
  EXPECT_EQ(ValueTablesCreate(), 124) << "the thread has its table";
  EXPECT_EQ(ValueTableAt(25), nullptr) << "two past the end";
  EXPECT_EQ(ValueTablesCount(), 24);

  // Existing entries survive the move into the grown table.
  RuntimeError err = 1;
  char* e = ValueElementWrite(kFree, 0, 4, &err);
  ASSERT_NE(e, nullptr);
  std::memcpy(e, "abcd", 4);
  ASSERT_NE(ValueTableAt(24), nullptr);
  EXPECT_EQ(ValueTablesCount(), 36);
  // Entry 36 is again just past the end, so 36 grows by half to 54.
  ASSERT_NE(ValueTableAt(36), nullptr);
  EXPECT_EQ(ValueTablesCount(), 54);
  EXPECT_EQ(std::memcmp(ValueElement(kFree, 0), "abcd", 4), 0);
  EXPECT_EQ(ValueTableAt(30)->count, 0) << "new entries are empty";
}

TEST_F(ValueTableTest, StoreGrowsToTheElementWrittenWithZeros) {
  EXPECT_EQ(ValueCount(kFree), 0);
  EXPECT_EQ(ValueElement(kFree, 0), nullptr) << "no store before the first write";

  RuntimeError err = 1;
  char* first = ValueElementWrite(kFree, 0, 8, &err);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(ValueCount(kFree), 1) << "created with one element";
  std::memcpy(first, "12345678", 8);

  // Writing element 9 of the one-element store grows it to 10 elements, and elements 1 to 9 come
  // zero-filled.
  ASSERT_NE(ValueElementWrite(kFree, 9, 8, &err), nullptr);
  EXPECT_EQ(ValueCount(kFree), 10);
  EXPECT_EQ(std::memcmp(ValueElement(kFree, 0), "12345678", 8), 0) << "kept across the growth";
  for (uint16_t n = 1; n < 10; ++n) {
    const char* at = ValueElement(kFree, n);
    for (int i = 0; i < 8; ++i) ASSERT_EQ(at[i], 0) << n;
  }
  ASSERT_NE(ValueElementWrite(kFree, 3, 8, &err), nullptr);
  EXPECT_EQ(ValueCount(kFree), 10) << "writing inside does not grow";
  EXPECT_EQ(ValueElement(kFree, 10), nullptr);
}

// After the first write, kFree's store has 8-byte elements. Each case must fail with 176 and
// change nothing: a different size, size 0, entry 40 or element 0xFFFF.
TEST_F(ValueTableTest, WriteRefusals) {
  RuntimeError err = 0;
  ASSERT_NE(ValueElementWrite(kFree, 0, 8, &err), nullptr);
  struct Case {
    const char* name;
    uint16_t table, n, size;
  } cases[] = {
      {"another element size", kFree, 1, 4},
      {"size 0", kFree, 1, 0},
      {"entry out of reach", 40, 0, 8},
      {"element 0xFFFF", 16, 0xFFFF, 2},
  };
  for (const Case& c : cases) {
    err = 0;
    EXPECT_EQ(ValueElementWrite(c.table, c.n, c.size, &err), nullptr) << c.name;
    EXPECT_EQ(err, 176) << c.name;
  }
  EXPECT_EQ(ValueCount(kFree), 1) << "nothing changed";
}

TEST_F(ValueTableTest, ShrinkDropsFromTheEndAndReleasesAnEmptiedStore) {
  const uint16_t live = MemLiveBlocks();
  RuntimeError err = 0;
  char* at = ValueElementWrite(kFree, 4, 2, &err);
  ASSERT_NE(at, nullptr);
  std::memcpy(ValueElement(kFree, 1), "xy", 2);
  EXPECT_EQ(MemLiveBlocks(), live + 1);

  // After element 4 was written the store holds 5 elements, so asking for 6 is refused.
  EXPECT_EQ(ValueShrink(kFree, 6), 176) << "cannot shrink to more";
  EXPECT_EQ(ValueCount(kFree), 5);
  EXPECT_EQ(ValueShrink(kFree, 2), 0);
  EXPECT_EQ(ValueCount(kFree), 2);
  EXPECT_EQ(std::memcmp(ValueElement(kFree, 1), "xy", 2), 0);
  EXPECT_EQ(ValueElement(kFree, 2), nullptr);
  // Growing again gives zeros where the dropped elements were.
  ASSERT_NE(ValueElementWrite(kFree, 3, 2, &err), nullptr);
  EXPECT_EQ(std::memcmp(ValueElement(kFree, 2), "\0\0", 2), 0);

  EXPECT_EQ(ValueShrink(kFree, 0), 0);
  EXPECT_EQ(MemLiveBlocks(), live) << "the emptied store's block is released";
  // An emptied store takes any element size again.
  EXPECT_NE(ValueElementWrite(kFree, 0, 16, &err), nullptr);
  // Shrinking an unreachable entry to 0 drops nothing and succeeds, but shrinking it to 1 fails
  // with 176.
  EXPECT_EQ(ValueShrink(40, 0), 0) << "nothing to drop in an entry out of reach";
  EXPECT_EQ(ValueShrink(40, 1), 176);
}

}  // namespace
}  // namespace velora
