/*
 * Tests the runtime's scalar variables. A name's type follows its marks, and each type numbers
 * names in its own comma-separated list in kRegVarNames. VarRead and VarAssign pass values through
 * the scratch stack: integers are 16-bit values in the kTableIntegers store, numbers 8-byte fixed
 * values in kTableNumbers, and strings slots of kRegVarStrings indexed by the variable's number. A
 * system-variable hook from HookInstall is offered names starting with '_' and may serve or
 * decline them. VarScopeSave and VarScopeRestore forget names and stored values created after a
 * save.
 */
#include "runtime/variables.h"

#include <string>
#include <vector>

#include "runtime/errors.h"
#include "runtime/fixed_number.h"
#include "runtime/hooks.h"
#include "runtime/registers.h"
#include "runtime/scratch.h"
#include "runtime/value_table.h"
#include "runtime/var_arrays.h"
#include "tests/support/runtime_fixture.h"

namespace velora {
namespace {

using testing::RuntimeTest;

// The 8-byte string of a number, kept alive by the caller.
std::string Fixed(int64_t v) {
  std::string s(8, '\0');
  FixedStore(v, s.data());
  return s;
}

class VariablesTest : public RuntimeTest {
 protected:
  // VarRead of `name`: its bytes, or "<error N>".
  static std::string Read(const std::string& name) {
    ScratchScope scope;
    const RuntimeError e = VarRead(S(name));
    if (e != 0) return "<error " + std::to_string(e) + ">";
    return Str(ScratchTop());
  }
  // The read must succeed. At the default of two decimals an integer 5 comes back as the raw value
  // 500.
  static int64_t ReadNumber(const std::string& name) {
    ScratchScope scope;
    EXPECT_EQ(VarRead(S(name)), 0) << name;
    return FixedRead(ScratchTop());
  }
  static RuntimeError Assign(const std::string& name, const std::string& value) {
    ScratchScope scope;
    return VarAssign(S(name), S(value));
  }
  // `raw` is the fixed value's raw form; at two decimals 500 means 5.
  static RuntimeError AssignNumber(const std::string& name, int64_t raw) {
    const std::string bytes = Fixed(raw);
    return Assign(name, bytes);
  }
};

// Marks are checked in the order '@', '(', '$', '#', not by position. "(@" is invalid because '@'
// wins, "A#$" is a string because '$' is checked before '#', and a name with no mark, even an
// empty one, is an integer.
TEST_F(VariablesTest, TypeFollowsTheFirstMarkInTheOrderAtParenDollarHash) {
  struct Case {
    const char* name;
    uint16_t type;
  } cases[] = {
      {"A$(1)", kVarArray},  {"A$(", kVarArray},     {"_#(", kVarArray},   {"TOTAL#", kVarNumber},
      {"NAME$", kVarString}, {"_DEVHIG", kVarInteger}, {"A#$", kVarString}, {"$#", kVarString},
      {"B#(", kVarArray},    {"X@Y$", kVarInvalid},  {"@", kVarInvalid},   {"(@", kVarInvalid},
      {"RELOPT%", kVarInteger}, {"", kVarInteger},   {"a", kVarInteger},
  };
  for (const Case& c : cases) EXPECT_EQ(VarType(S(c.name)), c.type) << "«" << c.name << "»";
}

// User integers are numbered from 44 and user strings from 3, after the system ones; numbers and
// arrays start at 0. Each VarCreate returns the number that a later VarLookup gives.
TEST_F(VariablesTest, EachTypeNumbersItsOwnList) {
  struct Case {
    const char* name;
    uint16_t list;
    uint16_t number;  // after the 44 system integers and 3 system strings
  } cases[] = {
      {"COUNT", kListIntegers, 44}, {"TOTAL#", kListNumbers, 0}, {"NAME$", kListStrings, 3},
      {"T(", kListArrays, 0},       {"X@", kListIntegers, 45},   {"SUM#", kListNumbers, 1},
      {"count", kListIntegers, 46},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VarLookup(S(c.name)).number, kNotFound) << c.name;
    EXPECT_EQ(VarCreate(S(c.name)), c.number) << c.name;
    const VarRef ref = VarLookup(S(c.name));
    EXPECT_EQ(ref.type, VarType(S(c.name))) << c.name;
    EXPECT_EQ(ref.number, c.number) << c.name;
  }
  // Each list holds its names in creation order, comma-separated, so a number is the name's place
  // in its list.
  EXPECT_EQ(Str(RegRead(kRegVarNames, kListNumbers)), "TOTAL#,SUM#");
  EXPECT_EQ(Str(RegRead(kRegVarNames, kListArrays)), "T(");
  EXPECT_EQ(VarLookup(S("COUNT")).number, 44) << "names compare exactly: 'count' is another";
  EXPECT_EQ(VarLookup(S("Count")).number, kNotFound);
}

// A ',' would split a name in two in the list, and quotes or an empty name are refused as well.
// VarCreate gives kNotFound, VarAssign gives 157, and the list stays as it was.
TEST_F(VariablesTest, NamesThatWouldBreakTheListAreNotCreated) {
  const StrDesc before = RegRead(kRegVarNames, kListIntegers);
  const std::string kept = Str(before);
  for (const char* name : {"", "A,B", "A'B", "A\"B"}) {
    EXPECT_EQ(VarCreate(S(name)), kNotFound) << "«" << name << "»";
    EXPECT_EQ(Assign(name, Fixed(100)), 157) << "«" << name << "»";
  }
  EXPECT_EQ(Str(RegRead(kRegVarNames, kListIntegers)), kept);
}

// A never-assigned scalar reads as its type's empty value, fixed 0 or the empty string, without
// being listed. Invalid and array names give 147.
TEST_F(VariablesTest, NeverAssignedVariablesReadEmptyWithoutBeingCreated) {
  struct Case {
    const char* name;
    std::string value;
  } cases[] = {
      {"NEVER", Fixed(0)},           {"NEVER#", Fixed(0)},          {"NEVER$", ""},
      {"BAD@", "<error 147>"},       {"ARR(", "<error 147>"},       {"ARR$(", "<error 147>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Read(c.name), c.value) << c.name;
    EXPECT_EQ(VarLookup(S(c.name)).number, kNotFound) << c.name << " stays unknown";
  }
}

// Every read pushes exactly one entry above the mark, whether of an assigned name, an unknown one
// or a constant, and leaves the entry below alone.
TEST_F(VariablesTest, ReadLeavesOneEntryAboveTheMark) {
  ASSERT_EQ(AssignNumber("N", 500), 0);
  ASSERT_EQ(AssignNumber("N#", 12345), 0);
  ASSERT_EQ(Assign("N$", "text"), 0);
  for (const char* name : {"N", "N#", "N$", "UNKNOWN", ".tab$"}) {
    ScratchScope scope;
    ASSERT_EQ(ScratchPush(S("below")), 0);
    const ScratchMark mark = ScratchGetMark();
    ASSERT_EQ(VarRead(S(name)), 0) << name;
    EXPECT_EQ(ScratchGetMark(), mark + 1) << name;
  }
}

// The fixed value is scaled down by the precision, rounded half away from zero and kept in 16
// bits. At two decimals 3276800 is 32768, which wraps to -32768, and 6553700 is 65537, which wraps
// to 1. At four decimals 25000 is 2.5 and becomes 3.
TEST_F(VariablesTest, IntegerAssignmentRoundsHalvesAwayAndKeeps16Bits) {
  struct Case {
    const char* name;
    int16_t precis;
    int64_t raw;
    int16_t stored;
  } cases[] = {
      {"2.5", 2, 250, 3},         {"-2.5", 2, -250, -3},         {"0.6", 2, 60, 1},
      {"0.49", 2, 49, 0},         {"-0.5", 2, -50, -1},          {"1.5", 2, 150, 2},
      {"32767", 2, 3276700, 32767}, {"32768", 2, 3276800, -32768}, {"65537", 2, 6553700, 1},
      {"2.5 at p=4", 4, 25000, 3}, {"7 at p=0", 0, 7, 7},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(VarIntWrite(kSysPrecis, c.precis), 0);
    ASSERT_EQ(AssignNumber("I", c.raw), 0) << c.name;
    const uint16_t n = VarLookup(S("I")).number;
    EXPECT_EQ(VarIntRead(n), c.stored) << c.name;
    // The read gives the stored integer, not the assigned value, as a fixed value at the current
    // precision.
    EXPECT_EQ(ReadNumber("I"), FixedFromInt(c.stored)) << c.name;
  }
}

TEST_F(VariablesTest, AssignLeavesTheValueGivenAboveTheMark) {
  ScratchScope scope;
  ASSERT_EQ(ScratchPush(S("below")), 0);
  const ScratchMark mark = ScratchGetMark();
  const std::string value = Fixed(250);
  ASSERT_EQ(VarAssign(S("I"), S(value)), 0);
  EXPECT_EQ(ScratchGetMark(), mark + 1);
  // 2.50 stays on the stack even though 3 is stored.
  EXPECT_EQ(FixedRead(ScratchTop()), 250) << "the value as given, not as stored";

  // Dropping the first result lets the second call's single entry be counted from the same mark.
  ScratchRestore(mark);
  ASSERT_EQ(VarAssignInt(S("J"), -7), 0);
  EXPECT_EQ(ScratchGetMark(), mark + 1) << "VarAssignInt leaves one entry too";
  // -7 is pushed as the fixed value -700 at two decimals.
  EXPECT_EQ(FixedRead(ScratchTop()), -700);
  EXPECT_EQ(VarIntRead(VarLookup(S("J")).number), -7);
}

// Invalid names, arrays and constant names are refused with 147. Nothing is left on the stack, and
// the error is left pending under kSubVarNameAssign.
TEST_F(VariablesTest, AssignRefusals) {
  struct Case {
    const char* name;
    RuntimeError code;
  } cases[] = {
      {"X@", 147}, {"A(", 147}, {"A$(", 147}, {".qtd$", 147}, {".lf$", 147},
  };
  for (const Case& c : cases) {
    const ScratchMark mark = ScratchGetMark();
    EXPECT_EQ(Assign(c.name, Fixed(100)), c.code) << c.name;
    EXPECT_EQ(ScratchGetMark(), mark) << c.name << ": nothing left on the stack";
    EXPECT_EQ(VarLookup(S(c.name)).number, kNotFound) << c.name << " is not listed";
  }
  EXPECT_EQ(ErrorPending().code, 147);
  EXPECT_EQ(ErrorPending().subsystem, kSubVarNameAssign);
  // An error descriptor given as the value returns its code and creates no variable.
  EXPECT_EQ(VarAssign(S("OK"), StrError(146)), 146) << "an error value is passed on";
  EXPECT_EQ(VarLookup(S("OK")).number, kNotFound);
}

TEST_F(VariablesTest, NumbersAndStringsKeepTheirBytes) {
  ASSERT_EQ(AssignNumber("BIG#", 123456789012345), 0);
  EXPECT_EQ(ReadNumber("BIG#"), 123456789012345);
  ASSERT_EQ(AssignNumber("BIG#", -1), 0);
  EXPECT_EQ(ReadNumber("BIG#"), -1) << "reassigned in place";
  // A number value must be 8 bytes: an empty one reads back as 0, any other length as -1.
  ASSERT_EQ(Assign("EMPTY#", ""), 0);
  EXPECT_EQ(ReadNumber("EMPTY#"), 0) << "an empty value is 0";
  ASSERT_EQ(Assign("SHORT#", "abc"), 0);
  EXPECT_EQ(ReadNumber("SHORT#"), -1) << "a value of another length is -1";

  // String values keep embedded NUL bytes, and shrinking S$ to empty leaves T$, created later,
  // intact.
  const std::string with_nul("a\0b", 3);
  ASSERT_EQ(Assign("S$", with_nul), 0);
  EXPECT_EQ(Read("S$"), with_nul);
  ASSERT_EQ(Assign("S$", "longer text"), 0);
  ASSERT_EQ(Assign("T$", "t"), 0);
  ASSERT_EQ(Assign("S$", ""), 0);
  EXPECT_EQ(Read("S$"), "");
  EXPECT_EQ(Read("T$"), "t");
  EXPECT_EQ(Str(RegRead(kRegVarStrings, VarLookup(S("T$")).number)), "t") << "slot = number";
}

// The descriptor passed points into kRegVarStrings, the register being written, and both variables
// must end as "wxyz".
TEST_F(VariablesTest, AssignFromAViewOfAnotherStringVariable) {
  ASSERT_EQ(Assign("A$", "a"), 0);
  ASSERT_EQ(Assign("B$", "wxyz"), 0);
  ScratchScope scope;
  // Lengthening A$ moves B$'s text inside the register that the value views.
  ASSERT_EQ(VarAssign(S("A$"), RegRead(kRegVarStrings, VarLookup(S("B$")).number)), 0);
  EXPECT_EQ(Str(ScratchTop()), "wxyz");
  EXPECT_EQ(Read("A$"), "wxyz");
  EXPECT_EQ(Read("B$"), "wxyz");
}

// Only these exact lower-case dot names are constants: they read without creating a variable.
// Other spellings such as ".LF$" are ordinary string variables that can be assigned.
TEST_F(VariablesTest, ConstantNames) {
  struct Case {
    const char* name;
    std::string value;
  } cases[] = {
      {".lf$", "\r\n"}, {".tab$", "\t"}, {".pchr$", "\\"}, {".qtd$", "\""},
      {".qts$", "'"},   {".null$", ""},  {".mo$", "["},    {".mc$", "]"},
  };
  for (const Case& c : cases) {
    StrDesc v;
    EXPECT_TRUE(VarConstant(S(c.name), &v)) << c.name;
    EXPECT_EQ(Str(v), c.value) << c.name;
    EXPECT_EQ(Read(c.name), c.value) << c.name;
  }
  // Not constants: ordinary string variables.
  for (const char* name : {".LF$", ".x$", "lf$", ".", "..lf$", ".lf"}) {
    EXPECT_FALSE(VarConstant(S(name), nullptr)) << name;
  }
  ASSERT_EQ(Assign(".LF$", "mine"), 0);
  EXPECT_EQ(Read(".LF$"), "mine");
}

// A system-variable hook that serves names beginning with "_MY" and records its calls.
struct HookLog {
  // Every name offered to the hook, in call order.
  std::vector<std::string> names;
  // The mode of each call; the reads here come as 1, assignments as kVarHookAssign.
  std::vector<uint16_t> modes;
  std::string assigned;  // the top of the scratch stack at mode 5
  // When nonzero, every call answers with this error before looking at the name.
  RuntimeError fail = 0;
} g_hook;

// Logs the call, then fails if asked, and declines names not starting with "_MY" with
// kVarHookDeclined. For an assignment it records the scratch top and answers empty. Otherwise it
// answers with text that the caller converts to the name's type.
StrDesc ServeMine(StrDesc name, uint16_t mode) {
  g_hook.names.emplace_back(name.ptr, name.len);
  g_hook.modes.push_back(mode);
  if (g_hook.fail != 0) return StrError(g_hook.fail);
  const std::string n(name.ptr, name.len);
  if (n.rfind("_MY", 0) != 0) return StrError(kVarHookDeclined);
  if (mode == kVarHookAssign) {
    const StrDesc top = ScratchTop();
    g_hook.assigned.assign(top.ptr, top.len);
    return StrLit("");
  }
  if (n == "_MYNUM#") return StrLit("1.235");
  if (n == "_MYSTR$") return StrLit("served");
  return StrLit("42");
}

class VariablesHookTest : public VariablesTest {
 protected:
  void SetUp() override {
    VariablesTest::SetUp();
    // Resetting the global log, fail code included, keeps one test's calls out of another's.
    g_hook = HookLog{};
    HookInstall(kHookSystemVariable, &ServeMine);
  }
};

// "42" for an integer name reads as 4200 at two decimals. "1.235" for a number name is rounded to
// 1.24, raw 124.
TEST_F(VariablesHookTest, HookAnswersAreConvertedToTheNamesType) {
  EXPECT_EQ(ReadNumber("_MYINT"), 4200);
  EXPECT_EQ(ReadNumber("_MYNUM#"), 124) << "1.235 at 2 decimals";
  EXPECT_EQ(Read("_MYSTR$"), "served");
  EXPECT_EQ(g_hook.modes, (std::vector<uint16_t>{1, 1, 1}));
  EXPECT_EQ(VarLookup(S("_MYINT")).number, kNotFound) << "served names are not created";
}

// _DEVHIG is a system integer holding 24. After the hook declines, both the read and the
// assignment go to the store, and 3000 (30.00) is stored as 30.
TEST_F(VariablesHookTest, DeclinedNamesFallThroughToTheStores) {
  EXPECT_EQ(ReadNumber("_DEVHIG"), 2400);
  EXPECT_EQ(Read("_ACUM$"), "");
  ASSERT_EQ(AssignNumber("_DEVHIG", 3000), 0);
  EXPECT_EQ(VarIntRead(kSysDevHig), 30);
  EXPECT_EQ(g_hook.names, (std::vector<std::string>{"_DEVHIG", "_ACUM$", "_DEVHIG"}));

  // Only names beginning with '_' are offered.
  ASSERT_EQ(AssignNumber("MYX", 100), 0);
  EXPECT_EQ(ReadNumber("MYX"), 100);
  // MYX never reaches the hook, so the log still has three names.
  EXPECT_EQ(g_hook.names.size(), 3u);
}

// A handled assignment stores and lists nothing, yet leaves the value pushed just as a stored one
// would.
TEST_F(VariablesHookTest, HandledAssignmentStoresNothingAndLeavesTheValue) {
  ScratchScope scope;
  const ScratchMark mark = ScratchGetMark();
  const std::string value = Fixed(700);
  ASSERT_EQ(VarAssign(S("_MYINT"), S(value)), 0);
  EXPECT_EQ(g_hook.assigned, value) << "the hook finds the value on top of the stack";
  EXPECT_EQ(g_hook.modes.back(), kVarHookAssign);
  EXPECT_EQ(ScratchGetMark(), mark + 1);
  EXPECT_EQ(FixedRead(ScratchTop()), 700);
  EXPECT_EQ(VarLookup(S("_MYINT")).number, kNotFound);
}

// A hook error is the result of both read and assignment: nothing is pushed or stored, and the
// error stays pending.
TEST_F(VariablesHookTest, HookErrorsAreTheResult) {
  g_hook.fail = 175;
  const ScratchMark mark = ScratchGetMark();
  EXPECT_EQ(Read("_DEVHIG"), "<error 175>");
  EXPECT_EQ(AssignNumber("_DEVHIG", 100), 175);
  EXPECT_EQ(ScratchGetMark(), mark);
  EXPECT_EQ(VarIntRead(kSysDevHig), 24) << "nothing stored";
  EXPECT_EQ(ErrorPending().code, 175);
  EXPECT_EQ(ErrorPending().subsystem, kSubVarNameAssign);
}

// Reading an integer past the store's end gives 0 without growth. Writing number 500 grows the
// store to 501 with zeros in between.
TEST_F(VariablesTest, IntegerStoreByNumber) {
  const uint16_t count = ValueCount(kTableIntegers);
  EXPECT_EQ(VarIntRead(500), 0) << "never written";
  EXPECT_EQ(ValueCount(kTableIntegers), count) << "reading does not grow the store";
  ASSERT_EQ(VarIntWrite(500, -12), 0);
  EXPECT_EQ(ValueCount(kTableIntegers), 501);
  EXPECT_EQ(VarIntRead(500), -12);
  EXPECT_EQ(VarIntRead(499), 0) << "elements in between are zero";
  EXPECT_EQ(VarIntRead(kSysDevHig), 24) << "earlier elements kept";

  EXPECT_EQ(VarNumRead(3), 0);
  ASSERT_EQ(VarNumWrite(3, 987654321012), 0);
  EXPECT_EQ(VarNumRead(3), 987654321012);
  // Writing number 3 grows the number store to 4 elements.
  EXPECT_EQ(ValueCount(kTableNumbers), 4);
}

// VarIntTest is true when any bit of the mask is set. VarIntFlag sets or clears all the mask's
// bits and returns whether any bit of the variable is still set; for example 0x0801 cleared by
// 0x0800 leaves 0x0001 and true.
TEST_F(VariablesTest, BitTestAndSetClear) {
  struct Case {
    const char* name;
    int16_t before;
    uint16_t mask;
    bool on;
    bool test_before;  // VarIntTest(mask) before the change
    int16_t after;
    bool remain;
  } cases[] = {
      {"set one", 0, 0x0800, true, false, 0x0800, true},
      {"set into others", 0x0001, 0x0800, true, false, 0x0801, true},
      {"clear the last", 0x0800, 0x0800, false, true, 0, false},
      {"clear one of two", 0x0801, 0x0800, false, true, 0x0001, true},
      {"any bit of the mask", 0x0001, 0x0801, false, true, 0, false},
      {"top bit", 0, static_cast<uint16_t>(0x8000), true, false, static_cast<int16_t>(0x8000), true},
      {"clear absent", 0x0004, 0x0100, false, false, 0x0004, true},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(VarIntWrite(kSysAuxStat, c.before), 0);
    EXPECT_EQ(VarIntTest(kSysAuxStat, c.mask), c.test_before) << c.name;
    EXPECT_EQ(VarIntFlag(kSysAuxStat, c.mask, c.on), c.remain) << c.name;
    EXPECT_EQ(VarIntRead(kSysAuxStat), c.after) << c.name;
  }
}

// The 32-bit record count keeps its low 16 bits in kSysCount and its high 16 bits in kSysHCount,
// both read as signed. 70000 = 1*65536 + 4464 gives low 4464 and high 1.
TEST_F(VariablesTest, RecordCountSpansCountAndHCount) {
  struct Case {
    uint32_t count;
    int16_t low, high;
  } cases[] = {
      {0, 0, 0},           {1, 1, 0},          {32768, -32768, 0}, {65535, -1, 0},
      {65536, 0, 1},       {70000, 4464, 1},   {0x7FFFFFFF, -1, 32767},
      {0xFFFFFFFF, -1, -1},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(VarCountWrite(c.count), 0);
    EXPECT_EQ(VarIntRead(kSysCount), c.low) << c.count;
    EXPECT_EQ(VarIntRead(kSysHCount), c.high) << c.count;
    EXPECT_EQ(VarCountRead(), c.count) << c.count;
  }
  // The halves join as unsigned values: a carry written by a script reads back whole.
  ASSERT_EQ(VarIntWrite(kSysCount, -1), 0);
  ASSERT_EQ(VarIntWrite(kSysHCount, 1), 0);
  // Low half -1 is taken as 0xFFFF and high half 1 as 0x10000, so together they give 0x1FFFF.
  EXPECT_EQ(VarCountRead(), 0x1FFFFu);
}

// VarScreenField splits _V<n>$ into a letter and a number: "N8" gives 'N' and 8, and the empty
// value gives '\0' and 0. A field whose variable was never assigned gives 181 and leaves both
// outputs as they were.
TEST_F(VariablesTest, ScreenFieldVariables) {
  ASSERT_EQ(Assign("_V12$", "N8"), 0);
  ASSERT_EQ(Assign("_V3$", "A30"), 0);
  ASSERT_EQ(Assign("_V0$", ""), 0);
  struct Case {
    uint16_t field;
    RuntimeError code;
    char letter;
    int16_t number;
  } cases[] = {{12, 0, 'N', 8}, {3, 0, 'A', 30}, {0, 0, '\0', 0}, {7, 181, '?', -1}, {1, 181, '?', -1}};
  for (const Case& c : cases) {
    char letter = '?';
    int16_t number = -1;
    EXPECT_EQ(VarScreenField(c.field, &letter, &number), c.code) << c.field;
    EXPECT_EQ(letter, c.letter) << c.field;
    EXPECT_EQ(number, c.number) << c.field;
  }
}

// The save records the store counts and string slots. The restore forgets names and arrays created
// after it and cuts the stores back, while an earlier name changed after the save keeps its new
// value.
TEST_F(VariablesTest, ScopeRestoreForgetsWhatWasCreatedAfterTheSave) {
  ASSERT_EQ(AssignNumber("KEPT", 500), 0);
  ASSERT_EQ(Assign("KEPT$", "kept"), 0);
  const VarScope saved = VarScopeSave();

  ASSERT_EQ(AssignNumber("LOCAL", 900), 0);
  ASSERT_EQ(AssignNumber("LOCAL#", 900), 0);
  ASSERT_EQ(Assign("LOCAL$", "local"), 0);
  ASSERT_EQ(RegPush(kRegArgStack, S("ab")), 0);
  {
    ScratchScope scope;
    const int32_t index[] = {4};
    ASSERT_EQ(VarArrayAssign(S("LOCAL$("), index, 1, S("xy")), 0);
    ASSERT_EQ(VarArrayAssign(S("LOCAL#("), index, 1, S(Fixed(5))), 0);
  }
  ASSERT_EQ(AssignNumber("KEPT", 700), 0);

  ASSERT_EQ(VarScopeRestore(saved), 0);
  for (const char* name : {"LOCAL", "LOCAL#", "LOCAL$", "LOCAL$(", "LOCAL#("}) {
    EXPECT_EQ(VarLookup(S(name)).number, kNotFound) << name;
  }
  EXPECT_EQ(VarArrayFind(S("LOCAL$(")), nullptr);
  EXPECT_EQ(ReadNumber("KEPT"), 700) << "a name created before the save keeps its value";
  EXPECT_EQ(Read("KEPT$"), "kept");
  EXPECT_EQ(ValueCount(kTableIntegers), saved.integers);
  EXPECT_EQ(ValueCount(kTableNumbers), saved.numbers);
  EXPECT_EQ(ValueCount(kTableArrays), saved.arrays);
  EXPECT_EQ(RegCount(kRegVarStrings), saved.string_slots);

  // The numbers come free again, and their new owners start empty.
  ASSERT_EQ(VarCreate(S("OTHER")), VarLookup(S("KEPT")).number + 1);
  EXPECT_EQ(ReadNumber("OTHER"), 0);
  ASSERT_EQ(VarCreate(S("OTHER$")), 4);
  EXPECT_EQ(Read("OTHER$"), "");
}

// The look-up goes through an index beside the name lists; it must give what a search
// of the list gives after every change of the lists.
TEST_F(VariablesTest, LookupFollowsEveryChangeOfTheLists) {
  // Enough names to make the index grow several times, in two lists; every one keeps
  // the number its creation gave.
  std::vector<std::string> names;
  std::vector<uint16_t> numbers;
  // Of V0 to V699, every third name has '#', so 234 go to the numbers list and 466 to the integers
  // list.
  for (int i = 0; i < 700; ++i) {
    names.push_back("V" + std::to_string(i) + (i % 3 == 0 ? "#" : ""));
    numbers.push_back(VarCreate(S(names.back())));
    ASSERT_NE(numbers.back(), kNotFound) << names.back();
  }
  // V0# and V3# are consecutive in the numbers list.
  EXPECT_EQ(numbers[3], numbers[0] + 1) << "numbers count within their own list";
  for (size_t i = 0; i < names.size(); ++i) ASSERT_EQ(VarLookup(S(names[i])).number, numbers[i]) << names[i];
  EXPECT_EQ(VarLookup(S("V7000")).number, kNotFound) << "a name that only shares a prefix";
  EXPECT_EQ(VarLookup(S("V0")).number, kNotFound) << "the same name in another list";

  // A name listed twice keeps the number of its first entry, as a search finds it.
  const uint16_t twice = VarCreate(S("V5"));
  EXPECT_NE(twice, kNotFound);
  EXPECT_EQ(VarLookup(S("V5")).number, numbers[5]);

  // A scope restore drops the later names only.
  const VarScope saved = VarScopeSave();
  ASSERT_EQ(AssignNumber("LATE", 100), 0);
  ASSERT_EQ(AssignNumber("LATE#", 100), 0);
  ASSERT_EQ(VarScopeRestore(saved), 0);
  EXPECT_EQ(VarLookup(S("LATE")).number, kNotFound);
  EXPECT_EQ(VarLookup(S("LATE#")).number, kNotFound);
  EXPECT_EQ(VarLookup(S(names[699])).number, numbers[699]);
  EXPECT_EQ(VarLookup(S(names[698])).number, numbers[698]);
  ASSERT_EQ(AssignNumber("AFTER", 100), 0);
  // LATE, created after the second V5, was dropped, so AFTER receives its number twice + 1.
  EXPECT_EQ(VarLookup(S("AFTER")).number, twice + 1) << "the dropped number is given again";

  // A list written by other code is followed as written.
  ASSERT_EQ(RegWrite(kRegVarNames, kListNumbers, S("B#,A#")), 0);
  EXPECT_EQ(VarLookup(S("A#")).number, 1);
  EXPECT_EQ(VarLookup(S("V0#")).number, kNotFound);
  ASSERT_EQ(RegWrite(kRegVarNames, kListNumbers, S("A#,B#")), 0);
  // The list's length stays 5, yet the lookup must notice that the order changed.
  EXPECT_EQ(VarLookup(S("A#")).number, 0) << "a rewrite of the same length";
}

// Restoring outer after inner drops A too. Restoring outer a second time changes nothing, and
// system variables such as _DEVHIG keep their values.
TEST_F(VariablesTest, ScopesNest) {
  const VarScope outer = VarScopeSave();
  ASSERT_EQ(AssignNumber("A", 100), 0);
  const VarScope inner = VarScopeSave();
  ASSERT_EQ(AssignNumber("B", 200), 0);
  ASSERT_EQ(VarScopeRestore(inner), 0);
  EXPECT_EQ(VarLookup(S("B")).number, kNotFound);
  EXPECT_EQ(ReadNumber("A"), 100);
  ASSERT_EQ(VarScopeRestore(outer), 0);
  EXPECT_EQ(VarLookup(S("A")).number, kNotFound);
  EXPECT_EQ(VarScopeRestore(outer), 0) << "restoring the same state twice changes nothing";
  EXPECT_EQ(ReadNumber("_DEVHIG"), 2400);
}

// Emptying the numbers list after the save makes it shorter than saved. The restore refuses with
// 141, changes nothing and leaves the error pending.
TEST_F(VariablesTest, ScopeRestoreRefusesAListShorterThanSaved) {
  ASSERT_EQ(AssignNumber("SAVED#", 100), 0);
  ASSERT_EQ(AssignNumber("SAVED", 100), 0);
  const VarScope saved = VarScopeSave();
  ASSERT_EQ(AssignNumber("LATER", 100), 0);
  ASSERT_EQ(RegWrite(kRegVarNames, kListNumbers, S("")), 0);

  EXPECT_EQ(VarScopeRestore(saved), 141);
  EXPECT_EQ(VarLookup(S("LATER")).number, VarLookup(S("SAVED")).number + 1) << "nothing changed";
  EXPECT_EQ(ErrorPending().code, 141);
}

// A number store shrunk below its saved count likewise makes the restore fail with 176 and change
// nothing.
TEST_F(VariablesTest, ScopeRestoreRefusesAStoreSmallerThanSaved) {
  ASSERT_EQ(AssignNumber("N#", 100), 0);
  const VarScope saved = VarScopeSave();
  ASSERT_EQ(AssignNumber("LATER", 100), 0);
  ASSERT_EQ(ValueShrink(kTableNumbers, 0), 0);
  EXPECT_EQ(VarScopeRestore(saved), 176);
  EXPECT_NE(VarLookup(S("LATER")).number, kNotFound) << "nothing changed";
}

}  // namespace
}  // namespace velora
