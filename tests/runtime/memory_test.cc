/*
 * Tests the tagged block allocator behind a runtime session. Every release must repeat the block's
 * tag, and it checks a guard placed just after the data. Each live block holds an entry in a table
 * that starts at 64 slots and doubles. Blocks come zero-filled or filled with a byte, as raw
 * pointers, descriptors or table entries. Bounded writes, aligned appends with a sticky error, and
 * reallocation are checked against block sizes. RuntimeClose reports blocks still live as leaks
 * and frees them anyway.
 */
#include "runtime/memory.h"

#include <cstring>
#include <vector>

#include "runtime/context.h"
#include "runtime/session.h"
#include "tests/support/runtime_fixture.h"

namespace velora {
namespace {

using testing::RuntimeTest;

class MemoryTest : public RuntimeTest {};

TEST_F(MemoryTest, SessionStartsWithScratchAndRegisterBlocks) {
  // The work block, the string area and the entry table (tag 11), the registers (tag 1),
  // the value tables, the integer store of the system variables and the index of the
  // variable names (tag 17).
  EXPECT_EQ(MemLiveBlocks(), 7);
  EXPECT_EQ(MemTableCapacity(), 64);
  // The fixture's session has already called MemInit, so calling it again returns 124.
  EXPECT_EQ(MemInit(), 124) << "a second MemInit on the same thread";
}

TEST_F(MemoryTest, AllocFormsAndZeroFill) {
  auto* p = static_cast<unsigned char*>(MemAlloc(8, 100));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(p[i], 0) << i;

  const StrDesc d = MemAllocDesc(9, 16);
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d.len, 16);

  // A size above 65535 with a fill byte returns a table entry, not a pointer; both ends are
  // checked.
  const uint16_t filled = MemAllocEntry(12, 70000, 'x');
  ASSERT_NE(filled, kNoEntry);
  char* big = MemEntryData(filled);
  EXPECT_EQ(big[0], 'x');
  EXPECT_EQ(big[69999], 'x');

  EXPECT_EQ(MemFree(8, p), 0);
  EXPECT_EQ(MemFree(9, d.ptr), 0);
  EXPECT_EQ(MemFree(12, big), 0);
}

TEST_F(MemoryTest, ZeroSizedBlockHasGuardAndReleases) {
  // Even a zero-sized block gets its own pointer and a guard.
  auto* p = static_cast<unsigned char*>(MemAlloc(0, 0));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::memcmp(p, "\0!!\0", 4), 0) << "the guard starts right at the data";
  // The release checks the guard of an empty block too.
  p[0] = 'X';
  // A broken guard refuses the release with 180 and keeps the block live; once the guard is
  // restored, the release succeeds.
  EXPECT_EQ(MemFree(0, p), 180);
  EXPECT_NE(MemFind(p), kNoEntry);
  p[0] = 0;
  EXPECT_EQ(MemFree(0, p), 0);
  EXPECT_EQ(MemFind(p), kNoEntry);
}

TEST_F(MemoryTest, ReleaseChecks) {
  void* p = MemAlloc(14, 10);
  int local = 0;
  // A pointer the allocator never returned gives 154; a block released under tag 17 instead of 14
  // gives 141.
  EXPECT_EQ(MemFree(14, &local), 154) << "not a block";
  EXPECT_EQ(MemFree(17, p), 141) << "wrong tag";
  EXPECT_NE(MemFind(p), kNoEntry) << "a refused release keeps the block";

  // Overwrite the first guard byte behind the data.
  static_cast<char*>(p)[10] = 'X';
  EXPECT_EQ(MemFree(14, p), 180);
  EXPECT_NE(MemFind(p), kNoEntry);
  static_cast<char*>(p)[10] = 0;  // mend it so the session can close cleanly
  EXPECT_EQ(MemFree(14, p), 0);
  EXPECT_EQ(MemFind(p), kNoEntry);
}

TEST_F(MemoryTest, WriteIsBoundedByTheBlock) {
  char* p = static_cast<char*>(MemAlloc(0, 8));
  // Offset 4 plus 4 bytes ends exactly at the size of 8, so the write fits; offset 5 would end at
  // 9.
  EXPECT_EQ(MemWrite(p, 4, StrLit("abcd")), 0) << "exactly up to the end";
  EXPECT_EQ(std::memcmp(p + 4, "abcd", 4), 0);
  EXPECT_EQ(MemWrite(p, 5, StrLit("abcd")), 168) << "one byte more";
  EXPECT_EQ(std::memcmp(p, "\0\0\0\0abcd", 8), 0) << "a refused write copies nothing";
  // Writing an error descriptor returns that error's code.
  EXPECT_EQ(MemWrite(p, 0, StrError(163)), 163);
  int local;
  EXPECT_EQ(MemWrite(&local, 0, StrLit("a")), 168) << "not a block";

  RuntimeError err = 1;
  // Returns the position just past the copy: offset 1 plus 2 bytes gives p + 3. It clears err on
  // success and sets 168 on overflow (7 + 2 > 8).
  EXPECT_EQ(MemWriteEnd(p, 1, StrLit("xy"), &err), p + 3);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(MemWriteEnd(p, 7, StrLit("xy"), &err), nullptr);
  EXPECT_EQ(err, 168);
  EXPECT_EQ(MemFree(0, p), 0);
}

TEST_F(MemoryTest, TableGrowsAtThe65thLiveBlockKeepingIndexes) {
  std::vector<void*> blocks;
  while (MemLiveBlocks() < 64) blocks.push_back(MemAlloc(22, 4));
  EXPECT_EQ(MemTableCapacity(), 64);
  const uint16_t first_index = MemFind(blocks.front());
  blocks.push_back(MemAlloc(22, 4));
  ASSERT_NE(blocks.back(), nullptr);
  EXPECT_EQ(MemTableCapacity(), 128);
  EXPECT_EQ(MemFind(blocks.front()), first_index);
  EXPECT_EQ(MemFind(blocks.back()), 64);
  for (void* b : blocks) EXPECT_EQ(MemFree(22, b), 0);
}

TEST_F(MemoryTest, AppendAlignsAndKeepsItsFirstError) {
  struct Case {
    uint16_t used;
    bool align;
    uint16_t lands_at;
  } cases[] = {{5, true, 8}, {8, true, 8}, {0, true, 0}, {1, true, 4}, {5, false, 5}};
  for (const Case& c : cases) {
    MemBuffer buf{static_cast<char*>(MemAlloc(0, 32)), c.used, 0};
    char* at = MemAppend(0, &buf, "ab", 2, c.align);
    EXPECT_EQ(at, buf.data + c.lands_at) << "used " << c.used;
    EXPECT_EQ(buf.used, c.lands_at + 2);
    EXPECT_EQ(MemFree(0, buf.data), 0);
  }

  MemBuffer buf{static_cast<char*>(MemAlloc(0, 4)), 0, 0};
  EXPECT_NE(MemAppend(0, &buf, "abc", 3, false), nullptr);
  // 3 + 2 > 4, so this fails with 168. The next append fails too, although 3 + 1 would fit,
  // because the first error stays.
  EXPECT_EQ(MemAppend(0, &buf, "de", 2, false), nullptr) << "past the block";
  EXPECT_EQ(buf.error, 168);
  EXPECT_EQ(MemAppend(0, &buf, "d", 1, false), nullptr) << "the error is sticky";
  char* room = nullptr;
  MemBuffer reserve{static_cast<char*>(MemAlloc(0, 8)), 0, 0};
  // Null data reserves room without copying and returns its start.
  room = MemAppend(0, &reserve, nullptr, 6, false);
  EXPECT_EQ(room, reserve.data);
  EXPECT_EQ(reserve.used, 6);
  EXPECT_EQ(MemFree(0, buf.data), 0);
  EXPECT_EQ(MemFree(0, reserve.data), 0);
}

TEST_F(MemoryTest, ReallocCopiesOrKeepsTheOldBlock) {
  char* p = static_cast<char*>(MemAlloc(8, 4));
  std::memcpy(p, "wxyz", 4);
  // Growing copies the old 4 bytes into a new block and releases the old one.
  char* q = static_cast<char*>(MemRealloc(8, p, 4, 10));
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(std::memcmp(q, "wxyz", 4), 0);
  EXPECT_EQ(MemFind(p), kNoEntry) << "the old block is released";
  // Shrinking below the content size fails and leaves the old block live.
  EXPECT_EQ(MemRealloc(8, q, 10, 3), nullptr) << "old content does not fit";
  EXPECT_NE(MemFind(q), kNoEntry) << "the old block stays";
  EXPECT_EQ(MemFree(8, q), 0);
}

// Session close outside the fixture: leaks are found, reported and still freed.
TEST(MemoryClose, LiveBlockAtCloseIsReportedAsLeak) {
  ASSERT_EQ(RuntimeOpen(), 0);
  ASSERT_NE(MemAlloc(8, 10), nullptr);
  // A leak makes close return 178, yet the session still closes.
  EXPECT_EQ(RuntimeClose(), 178);
  EXPECT_FALSE(RuntimeIsOpen());

  ASSERT_EQ(RuntimeOpen(), 0);
  // A clean reopen and close shows that nothing leaked was left behind.
  EXPECT_EQ(RuntimeClose(), 0) << "a clean session closes with 0";
}

TEST(MemoryClose, StrayScratchTaggedBlockIsALeakToo) {
  ASSERT_EQ(RuntimeOpen(), 0);
  // Scratch-tagged blocks get no exemption at close.
  ASSERT_NE(MemAlloc(kTagScratch, 10), nullptr);
  EXPECT_EQ(RuntimeClose(), 178);
}

}  // namespace
}  // namespace velora
