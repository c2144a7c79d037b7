/*
 * Tests the numbered string registers, whose slots are written, read, deleted, pushed and popped
 * while all registers share one growing byte store and one slot table. A read beyond a register's
 * count gives an empty text, and a write past the end fills the gap with empty slots. A write can
 * shift the bytes of slots stored after it. Errors come back as codes: 159 for a bad register or
 * an empty pop, 163 for a refused resize. Popped texts are copies left on the scratch stack.
 */
#include "runtime/registers.h"

#include <string>

#include "runtime/errors.h"
#include "runtime/scratch.h"
#include "tests/support/runtime_fixture.h"

namespace velora {
namespace {

using testing::RuntimeTest;

class RegistersTest : public RuntimeTest {};

TEST_F(RegistersTest, WritingPastTheEndCreatesEmptySlots) {
  // Writing slot 5 of an empty register creates slots 0 to 4 as empty texts, so the count becomes
  // 6.
  ASSERT_EQ(RegWrite(20, 5, S("five")), 0);
  EXPECT_EQ(RegCount(20), 6);
  for (uint16_t s = 0; s < 5; ++s) EXPECT_EQ(Str(RegRead(20, s)), "") << s;
  EXPECT_EQ(Str(RegRead(20, 5)), "five");
  EXPECT_EQ(Str(RegRead(20, 6)), "") << "beyond the count reads empty";
}

TEST_F(RegistersTest, SlotsOfNeighbouringRegistersStayApart) {
  ASSERT_EQ(RegWrite(3, 0, S("three-0")), 0);
  ASSERT_EQ(RegWrite(5, 0, S("five-0")), 0);
  ASSERT_EQ(RegWrite(4, 1, S("four-1")), 0);
  ASSERT_EQ(RegWrite(3, 1, S("three-1")), 0);
  ASSERT_EQ(RegWrite(3, 0, S("3")), 0);  // shorter rewrite moves everything after it
  EXPECT_EQ(Str(RegRead(3, 0)), "3");
  EXPECT_EQ(Str(RegRead(3, 1)), "three-1");
  EXPECT_EQ(Str(RegRead(4, 0)), "");
  EXPECT_EQ(Str(RegRead(4, 1)), "four-1");
  EXPECT_EQ(Str(RegRead(5, 0)), "five-0");
  // Deleting slot 0 shifts slot 1 down into its place and leaves register 4 untouched.
  EXPECT_EQ(RegDelete(3, 0), 0);
  EXPECT_EQ(Str(RegRead(3, 0)), "three-1");
  EXPECT_EQ(RegCount(3), 1);
  EXPECT_EQ(Str(RegRead(4, 1)), "four-1");
}

TEST_F(RegistersTest, StacksAndQueues) {
  // Register 10 behaves as a stack, where peek and pop take the newest, and register 37 as a
  // queue, where they take the oldest.
  for (const char* t : {"a", "b", "c"}) {
    ASSERT_EQ(RegPush(10, S(t)), 0);
    ASSERT_EQ(RegPush(37, S(t)), 0);
  }
  EXPECT_EQ(Str(RegPeek(10)), "c");
  EXPECT_EQ(Str(RegPeek(37)), "a");
  EXPECT_EQ(Str(RegPop(10)), "c");
  EXPECT_EQ(Str(RegPop(37)), "a");
  EXPECT_EQ(RegCount(10), 2);
  // After popping "a", queue 37 holds b and c; truncating to 1 drops b from the head and keeps c.
  EXPECT_EQ(RegTruncate(37, 1), 0);
  EXPECT_EQ(Str(RegPeek(37)), "c") << "a queue drops from its head";
  RegTruncate(10, 0);
  EXPECT_EQ(StrErrorOf(RegPop(10)), 159) << "popping an empty register";
  EXPECT_EQ(ScratchGetMark(), 2) << "two popped copies stay on the scratch stack";
  ScratchRestore(0);
}

TEST_F(RegistersTest, CountOf39TotalsRegisters30To38) {
  // Register 39 counts the slots of registers 30 to 38: one in register 30 plus three in register
  // 38 (slots 0 and 1 are created empty) gives 4, and register 29 is left out.
  ASSERT_EQ(RegPush(29, S("not counted")), 0);
  ASSERT_EQ(RegPush(30, S("x")), 0);
  ASSERT_EQ(RegWrite(38, 2, S("y")), 0);
  EXPECT_EQ(RegCount(39), 4);
}

TEST_F(RegistersTest, OutOfRangeRegisterIs159RecordedWithDynStrings) {
  // Register 39 can be counted but not written; the write gives 159 and leaves it pending under
  // the dynamic strings subsystem.
  EXPECT_EQ(RegWrite(39, 0, S("x")), 159);
  EXPECT_EQ(ErrorPending().code, 159);
  EXPECT_EQ(ErrorPending().subsystem, kSubDynStrings);
}

TEST_F(RegistersTest, TextMayBeAViewOfARegister) {
  ASSERT_EQ(RegWrite(1, 0, S("abcdef")), 0);
  ASSERT_EQ(RegWrite(0, 0, S("zz")), 0);
  // The source is a view into the store that this same write may move, so the write copies the
  // text to scratch first and releases that copy afterwards.
  ASSERT_EQ(RegWrite(1, 1, RegRead(1, 0)), 0);
  ASSERT_EQ(RegWrite(0, 0, RegRead(1, 0)), 0);  // the source moves during the write
  EXPECT_EQ(Str(RegRead(0, 0)), "abcdef");
  EXPECT_EQ(Str(RegRead(1, 1)), "abcdef");
  EXPECT_EQ(ScratchGetMark(), 0) << "the write's scratch copy is released";
}

TEST_F(RegistersTest, ByteCapacityGrowsOnceAndTheWriteSucceeds) {
  const std::string big(40000, 'x');
  ASSERT_EQ(RegWrite(2, 0, S(big)), 0);
  EXPECT_EQ(RegByteCapacity(), 65535u);
  const std::string more(40000, 'y');
  // The second 40000 bytes do not fit in 65535, so the capacity grows once: 65535 / 2048 = 31 in
  // integer division, times 4096 gives 126976.
  ASSERT_EQ(RegWrite(2, 1, S(more)), 0);
  EXPECT_EQ(RegByteCapacity(), 126976u) << "capacity / 2048 * 4096";
  EXPECT_EQ(Str(RegRead(2, 0)), big);
  EXPECT_EQ(Str(RegRead(2, 1)), more);
  EXPECT_EQ(ErrorPending().code, 0) << "a growth that succeeds records no error";
}

TEST_F(RegistersTest, LongestStringFitsEvenWhenOneStepIsNotEnough) {
  const std::string big(65535, 'a');
  const uint32_t before = RegBytesInUse();  // the system variables' names
  ASSERT_EQ(RegWrite(2, 0, S(big)), 0);
  // A single growth to 126976 bytes would still fall short of the 131070 bytes these two writes
  // need on top of the names, so the store must grow further.
  ASSERT_EQ(RegWrite(2, 1, S(big)), 0);
  EXPECT_EQ(RegRead(2, 1).len, 65535);
  EXPECT_EQ(RegBytesInUse(), before + 131070u);
}

TEST_F(RegistersTest, SlotCapacityDoubles) {
  // The slot table grows to 4096 to hold 2100 slots, and the write to register 8 afterwards checks
  // that the grown table still works.
  for (uint16_t s = 0; s < 2100; ++s) ASSERT_EQ(RegPush(7, S("s")), 0) << s;
  EXPECT_EQ(RegSlotCapacity(), 4096u);
  EXPECT_EQ(Str(RegRead(7, 2099)), "s");
  ASSERT_EQ(RegWrite(8, 0, S("after")), 0);
  EXPECT_EQ(Str(RegRead(8, 0)), "after");
}

TEST_F(RegistersTest, ResizeRefusesToShrink) {
  // A resize to 1024 slots or to 1000 bytes falls below what is already held and gives 163;
  // growing both succeeds and keeps existing texts.
  EXPECT_EQ(RegResize(39, 1024, 65535), 163);
  EXPECT_EQ(RegResize(39, 2048, 1000), 163);
  ASSERT_EQ(RegWrite(6, 1, S("kept")), 0);
  EXPECT_EQ(RegResize(39, 4096, 200000), 0);
  EXPECT_EQ(Str(RegRead(6, 1)), "kept");
}

TEST_F(RegistersTest, SessionNames) {
  ASSERT_EQ(RegWrite(kRegSession, kSlotCommandLine, S("prog -x")), 0);
  ASSERT_EQ(RegWrite(kRegSession, kSlotAppCode, S("KZPLMN58E:DedezOrovIvuv")), 0);
  ASSERT_EQ(RegWrite(kRegSession, kSlotAppDescription, S("desc")), 0);
  ASSERT_EQ(RegWrite(kRegSession, kSlotLanguage, S("ES")), 0);
  ASSERT_EQ(RegWrite(kRegSession, 5, S("C:\\apps")), 0);
  ASSERT_EQ(RegWrite(kRegSession, 6, S("C:\\data")), 0);
  ASSERT_EQ(RegWrite(kRegSession, 7, S("C:\\help")), 0);
  // The database value is a comma list whose parts are trimmed of spaces. The database name loses
  // its quotes and keeps its case, while host, user and password come back upper-cased.
  ASSERT_EQ(RegWrite(kRegSession, kSlotDatabaseValues, S("localhost, 'ventas' ,admin,secret")), 0);
  struct Case {
    const char* name;
    const char* value;
  } cases[] = {
      {"COMMANDLINE", "prog -x"}, {"APNAME", "KZ"},          {"APDESCRIP", "desc"},
      {"LANGMODULE", "ES"},       {"DOCPATH", "C:\\apps"},   {"DATAPATH", "C:\\data"},
      {"HELPPATH", "C:\\help"},   {"DATABASE_HOST", "LOCALHOST"},
      {"DATABASE_DBNAME", "ventas"}, {"DATABASE_USER", "ADMIN"}, {"DATABASE_PASSW", "SECRET"},
      {"apname", ""},             {"OTHER", ""},
  };
  // Lookup needs the exact upper-case name, so "apname" and an unknown name both give an empty
  // text, and APNAME gives only a prefix of the stored code. The results are copies on the scratch
  // stack, released by the restore after the loop.
  for (const Case& c : cases) EXPECT_EQ(Str(SessionName(S(c.name))), c.value) << c.name;
  ScratchRestore(0);
}

}  // namespace
}  // namespace velora
