/*
 * Exercises the scratch stack: at most 127 entries over a 131072-byte data area, where each push
 * copies text in at the free pointer with its length rounded up to 4. A mark is the entry count.
 * Restoring a mark releases every entry above it and lets its bytes be reused, while Return and
 * ReturnMany first copy results down to the mark. Running out of entries or bytes gives 145 and
 * leaves the stack unchanged, and error descriptors pass through without pushing.
 */
#include "runtime/scratch.h"

#include <cstring>
#include <string>

#include "runtime/memory.h"
#include "tests/support/runtime_fixture.h"

namespace velora {
namespace {

using testing::RuntimeTest;

class ScratchTest : public RuntimeTest {};

TEST_F(ScratchTest, PushRestoreAndReuse) {
  const ScratchMark m = ScratchGetMark();
  EXPECT_EQ(m, 0);
  ASSERT_EQ(ScratchPush(S("abc")), 0);
  const StrDesc first = ScratchTop();
  EXPECT_EQ(Str(first), "abc");
  // The concatenation makes one entry holding both operands.
  ASSERT_EQ(ScratchPushConcat(S("de"), S("fg")), 0);
  EXPECT_EQ(Str(ScratchTop()), "defg");
  EXPECT_EQ(ScratchBytesInUse(), 4u + 4u) << "lengths round up to 4";
  // Restore answers 0 on success, which here equals the mark 0.
  EXPECT_EQ(ScratchRestore(m), m);
  EXPECT_EQ(ScratchBytesInUse(), 0u);
  ASSERT_EQ(ScratchPush(S("x")), 0);
  // After the restore, the free pointer is back at the first entry's bytes.
  EXPECT_EQ(ScratchTop().ptr, first.ptr) << "freed bytes are reused";
  ScratchRestore(m);
}

TEST_F(ScratchTest, ZeroLengthPushTakesAnEntryButNoBytes) {
  ASSERT_EQ(ScratchPush(S("")), 0);
  EXPECT_EQ(ScratchGetMark(), 1);
  EXPECT_EQ(ScratchBytesInUse(), 0u);
  EXPECT_TRUE(ScratchTop().ok());
  ScratchRestore(0);
}

TEST_F(ScratchTest, ErrorsPassThroughAndPushNothing) {
  // An error descriptor's code is returned as it is, except that code 0 maps to kErrAnonymous
  // rather than 0.
  EXPECT_EQ(ScratchPush(StrError(163)), 163);
  EXPECT_EQ(ScratchPush(StrError(0)), kErrAnonymous);
  EXPECT_EQ(ScratchPushConcat(StrError(150), StrError(151)), 150) << "first operand first";
  EXPECT_EQ(ScratchPushConcat(S("a"), StrError(151)), 151);
  EXPECT_EQ(ScratchGetMark(), 0);
}

TEST_F(ScratchTest, The128thEntryFailsWith145) {
  for (int i = 0; i < 127; ++i) ASSERT_EQ(ScratchPush(S("ab")), 0) << i;
  // Only 127 entries fit: the 128th push and an alloc both fail with 145, and the high-water mark
  // stays at 127.
  EXPECT_EQ(ScratchPush(S("ab")), 145);
  EXPECT_EQ(ScratchAlloc(1, 0), 145);
  EXPECT_EQ(ScratchGetMark(), 127);
  EXPECT_EQ(ScratchHighTop(), 127);
  ScratchRestore(0);
  EXPECT_EQ(ScratchPush(S("ab")), 0) << "usable again after the restore";
  ScratchRestore(0);
}

TEST_F(ScratchTest, DataAreaLimit) {
  // 131,072 bytes: the free pointer may not reach the end of the area.
  ASSERT_EQ(ScratchAlloc(65535, 0xFF), 0);  // 65,536 reserved
  EXPECT_EQ(ScratchAlloc(65535, 0xFF), 145) << "would end exactly at the area's end";
  // 65536 + 65532 = 131068 bytes, 4 short of the end, so pushing "abcd" would reach 131072 exactly
  // and fails.
  EXPECT_EQ(ScratchAlloc(65532, 0xFF), 0);
  EXPECT_EQ(ScratchPush(S("abcd")), 145);
  ScratchRestore(0);
  // The high-water byte figure survives the restore.
  EXPECT_EQ(ScratchHighBytes(), 65536u + 65532u);
}

TEST_F(ScratchTest, RestoreWithOutOfRangeMarkChangesNothing) {
  ASSERT_EQ(ScratchPush(S("a")), 0);
  // A mark above the current count, whether 128 or 0xFFFF, answers 1 and keeps the entry; only 0
  // then releases it.
  EXPECT_EQ(ScratchRestore(0xFFFF), 1);
  EXPECT_EQ(ScratchRestore(128), 1);
  EXPECT_EQ(ScratchRestore(0), 0);
}

TEST_F(ScratchTest, AllocFills) {
  ASSERT_EQ(ScratchAlloc(5, '-'), 0);
  EXPECT_EQ(Str(ScratchTop()), "-----");
  ScratchRestore(0);
}

TEST_F(ScratchTest, ReturnCopiesResultDownToTheMark) {
  ASSERT_EQ(ScratchPush(S("keep")), 0);
  const ScratchMark m = ScratchGetMark();
  ASSERT_EQ(ScratchPush(S("temporary one")), 0);
  ASSERT_EQ(ScratchPush(S("temporary two")), 0);
  ASSERT_EQ(ScratchPush(S("result")), 0);
  // The result is copied down to just above m: "keep" plus "result" rounded up to 8 gives 4 + 8
  // bytes in use.
  const StrDesc r = ScratchReturn(m, ScratchTop());
  EXPECT_EQ(Str(r), "result");
  EXPECT_EQ(ScratchGetMark(), m + 1);
  EXPECT_EQ(ScratchBytesInUse(), 4u + 8u);
  // An error result pushes nothing, but the entries above the mark are still released.
  EXPECT_EQ(Str(ScratchReturn(m, StrError(146))), "<error 146>");
  EXPECT_EQ(ScratchGetMark(), m) << "an error result still restores the mark";
  ScratchRestore(0);
}

TEST_F(ScratchTest, ReturnManyKeepsEveryResult) {
  const ScratchMark m = ScratchGetMark();
  ASSERT_EQ(ScratchPush(S("junk")), 0);
  ASSERT_EQ(ScratchPush(S("first result")), 0);
  StrDesc a = ScratchTop();
  ASSERT_EQ(ScratchPush(S("more junk")), 0);
  ASSERT_EQ(ScratchPush(S("second")), 0);
  StrDesc b = ScratchTop();
  StrDesc c = S("a literal");
  StrDesc e = StrError(163);
  // Each non-error result, including the literal, is copied above m, which gives three entries.
  // The error's code, 163, is returned, and e is left as an error.
  EXPECT_EQ(ScratchReturnMany(m, {&a, &b, &c, &e}), 163);
  EXPECT_EQ(Str(a), "first result");
  EXPECT_EQ(Str(b), "second");
  EXPECT_EQ(Str(c), "a literal");
  EXPECT_EQ(StrErrorOf(e), 163);
  EXPECT_EQ(ScratchGetMark(), m + 3);
  ScratchRestore(0);
}

TEST_F(ScratchTest, ScopeRestoresItsMark) {
  ASSERT_EQ(ScratchPush(S("outer")), 0);
  StrDesc kept;
  {
    ScratchScope scope;
    ASSERT_EQ(ScratchPush(S("inner temporary")), 0);
    ASSERT_EQ(ScratchPush(S("value")), 0);
    // Return keeps one copy, and leaving the scope leaves only that entry above the scope's mark.
    kept = scope.Return(ScratchTop());
  }
  EXPECT_EQ(Str(kept), "value");
  EXPECT_EQ(ScratchGetMark(), 2);
  {
    ScratchScope scope;
    // Without Return, leaving the scope drops everything pushed in it.
    ASSERT_EQ(ScratchPush(S("dropped")), 0);
  }
  EXPECT_EQ(ScratchGetMark(), 2);
  ScratchRestore(0);
}

TEST_F(ScratchTest, FreeSpaceCanBeBuiltInThenPushed) {
  ScratchSpace room = ScratchFree();
  // The free space stops 4 bytes short of the area's end, the same rule as in DataAreaLimit.
  EXPECT_EQ(room.len, 131072u - 4u);
  std::memcpy(room.ptr, "built", 5);
  // Text built directly in the free space can be pushed; its 5 bytes round up to 8.
  ASSERT_EQ(ScratchPush(StrMake(room.ptr, 5)), 0);
  EXPECT_EQ(Str(ScratchTop()), "built");
  EXPECT_EQ(ScratchFree().len, 131072u - 8u - 4u);
  ScratchRestore(0);
}

}  // namespace
}  // namespace velora
