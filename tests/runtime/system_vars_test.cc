// The system variables as thread start creates them.
#include <string>

#include "runtime/fixed_number.h"
#include "runtime/hooks.h"
#include "runtime/log.h"
#include "runtime/registers.h"
#include "runtime/scratch.h"
#include "runtime/variables.h"
#include "tests/support/runtime_fixture.h"

namespace velora {
namespace {

using testing::RuntimeTest;

class SystemVarsTest : public RuntimeTest {
 protected:
  // The value VarRead gives for `name`, as a number.
  static int64_t ReadNumber(const char* name) {
    // VarRead pushes the value onto the scratch as a fixed-point number, and FixedRead reads it
    // before the scope releases it. With _PRECIS at 2, an integer of 24 reads as 2400.
    ScratchScope scope;
    EXPECT_EQ(VarRead(S(name)), 0) << name;
    return FixedRead(ScratchTop());
  }
};

// One expected system integer: its name, its number for VarIntRead, and its value after
// RuntimeOpen.
struct IntDefault {
  const char* name;
  uint16_t number;
  int16_t value;
};

// Every system integer with its number and its value after RuntimeOpen. _TRACE is 0
// there because the session's start stores the (absent) TRACE option in it.
constexpr IntDefault kIntDefaults[] = {
    {"_AUXSTAT", 0, 0},   {"_RELRES", 1, 0},   {"_CURFIL", 2, 0},    {"_CUREDFLD", 3, 0},
    {"_DEVHIG", 4, 24},   {"_DEVWID", 5, 80},  {"_DEVLIN", 6, 0},    {"_DEVPOS", 7, 0},
    {"_DEVPAG", 8, 0},    {"_CURROW", 9, 0},   {"_STAT", 10, 0},     {"_LASTKEY", 11, 4},
    {"_SGN", 12, 0},      {"_UPSTAT", 13, 1},  {"_IER", 14, 0},      {"_SYSCOMPAT", 15, 0},
    {"_SQLSTK", 16, 0},   {"_COUNT", 17, 0},   {"_HCOUNT", 18, 0},   {"_ADMSTAT", 19, 0},
    {"_COMPAT", 20, 0},   {"_SCRSTAT", 21, 0}, {"_LMAX", 22, 0},     {"_LNUM", 23, 0},
    {"_LLST", 24, 0},     {"_HNUM", 25, 0},    {"_SAFE", 26, 0},     {"_LB", 27, 128},
    {"_AUX", 28, 0},      {"_KEYMAP", 29, 0},  {"_SERIAL", 30, 0},   {"_TRACE", 31, 0},
    {"_PRECIS", 32, 2},   {"_BYEAR", 33, 2000}, {"_BKYEAR", 34, 80}, {"_DX", 35, 0},
    {"_INHND", 36, 0},    {"_OUTHND", 37, 0},  {"_FLDS", 38, 0},     {"_DOCST", 39, 0},
    {"_WMAXROW", 40, 0},  {"_USER01", 41, 0},  {"_USER02", 42, 0},   {"_USER03", 43, 0},
};

TEST_F(SystemVarsTest, IntegersHaveTheirNumbersAndDefaults) {
  // The table must hold exactly kSystemInts entries, so adding or dropping a system integer stops
  // the build until the table matches.
  static_assert(sizeof kIntDefaults / sizeof kIntDefaults[0] == kSystemInts);
  for (const IntDefault& v : kIntDefaults) {
    const VarRef ref = VarLookup(S(v.name));
    EXPECT_EQ(ref.type, kVarInteger) << v.name;
    EXPECT_EQ(ref.number, v.number) << v.name;
    EXPECT_EQ(VarIntRead(v.number), v.value) << v.name;
    // The default precision of 2 scales each read by 100.
    EXPECT_EQ(ReadNumber(v.name), int64_t{v.value} * 100) << v.name << " read as a number";
  }
  // _USER04 lies past the numbered integers and has no entry.
  EXPECT_EQ(VarLookup(S("_USER04")).number, kNotFound);
}

TEST_F(SystemVarsTest, StringsAreNumberedAndEmpty) {
  const char* names[] = {"_ACUM$", "_ACUMX$", "_LTEXT$"};
  // names must hold at least kSystemStrings entries for this loop to stay in bounds.
  for (uint16_t n = 0; n < kSystemStrings; ++n) {
    EXPECT_EQ(VarLookup(S(names[n])).type, kVarString);
    EXPECT_EQ(VarLookup(S(names[n])).number, n) << names[n];
    ScratchScope scope;
    ASSERT_EQ(VarRead(S(names[n])), 0);
    EXPECT_EQ(ScratchTop().len, 0) << names[n];
  }
  EXPECT_EQ(RegRead(kRegVarNames, kListNumbers).len, 0) << "no system numbers";
  EXPECT_EQ(RegRead(kRegVarNames, kListArrays).len, 0) << "no system arrays";
}

// VarRelease empties the name lists. A fresh VarInit then sets _TRACE to 1 instead of the 0 left
// by RuntimeOpen, and TraceLevel reads the same value. A second VarInit on the same thread is
// refused with 124.
TEST_F(SystemVarsTest, ThreadStartGivesTraceItsDefaultOfOne) {
  VarRelease();
  EXPECT_EQ(RegRead(kRegVarNames, kListIntegers).len, 0) << "release empties the lists";
  ASSERT_EQ(VarInit(), 0);
  EXPECT_EQ(VarIntRead(kSysTrace), 1);
  EXPECT_EQ(TraceLevel(), 1);
  EXPECT_EQ(VarIntRead(kSysDevHig), 24);
  EXPECT_EQ(VarInit(), 124) << "once per thread";
}

// A hook that answers 9 for any system variable name and number.
StrDesc TakeEverything(StrDesc, uint16_t) { return StrLit("9"); }

// The hook is active only during VarInit and is removed before the checks. _PRECIS staying 2 shows
// that VarInit's numbering and defaults are not taken from it.
TEST_F(SystemVarsTest, ThreadStartKeepsTheNumbersEvenWithAHookInstalled) {
  HookInstall(kHookSystemVariable, &TakeEverything);
  VarRelease();
  ASSERT_EQ(VarInit(), 0);
  HookInstall(kHookSystemVariable, nullptr);
  EXPECT_EQ(VarLookup(S("_PRECIS")).number, kSysPrecis);
  EXPECT_EQ(VarIntRead(kSysPrecis), 2);
  EXPECT_EQ(VarLookup(S("_LTEXT$")).number, kSysLText);
}

// TraceLevelSet and _TRACE share one store, so a change through either shows in the other, and
// LogEnabled checks its categories against it. 0x0110 read as a number gives 0x0110 × 100 = 27200.
TEST_F(SystemVarsTest, TraceLevelIsTheTraceVariable) {
  TraceLevelSet(0x0110);
  EXPECT_EQ(VarIntRead(kSysTrace), 0x0110);
  EXPECT_EQ(ReadNumber("_TRACE"), 0x0110 * 100);
  EXPECT_TRUE(LogEnabled(false, kTraceTransfer));

  ASSERT_EQ(VarAssignInt(S("_TRACE"), 4), 0);
  EXPECT_EQ(TraceLevel(), 4);
  EXPECT_TRUE(LogEnabled(false, kTraceSql));
  EXPECT_FALSE(LogEnabled(false, kTraceTransfer));

  TraceLevelSet(0xFFFF);
  EXPECT_EQ(TraceLevel(), 0xFFFF) << "all 16 bits survive the signed store";
}

// An integer reads as value × 10^_PRECIS. With 4, 24 gives 240000 and _PRECIS itself gives 40000;
// with 0, 80 stays 80.
TEST_F(SystemVarsTest, PrecisionScalesEveryIntegerRead) {
  ASSERT_EQ(VarIntWrite(kSysPrecis, 4), 0);
  EXPECT_EQ(ReadNumber("_DEVHIG"), 240000);
  EXPECT_EQ(ReadNumber("_PRECIS"), 40000);
  ASSERT_EQ(VarIntWrite(kSysPrecis, 0), 0);
  EXPECT_EQ(ReadNumber("_DEVWID"), 80);
}

}  // namespace
}  // namespace velora
