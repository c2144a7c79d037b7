/*
 * Checks how a textual field reference becomes a file and field number, and how file references,
 * the current file and file names are resolved. The fixture loads the two files of "AB" and
 * appends a third file, NUMS, whose second field is named "3", so a name that looks like a number
 * can be told apart from a field number. Each table row gives a reference, the expected status and
 * the file and field it should reach.
 */
#include "data/structure.h"

#include "runtime/errors.h"
#include "runtime/strings.h"
#include "tests/data/data_fixture.h"

namespace velora {
namespace {

using testing::DataTest;

class FieldRefTest : public DataTest {
 protected:
  void SetUp() override {
    DataTest::SetUp();
    ASSERT_EQ(Load("AB"), 0);  // CLIENTES: CODE NAME N_LINE; FACTURAS: NUMBER FECHA TOTAL
    // File number 0 appends NUMS after the loaded files, making it file 3.
    ASSERT_EQ(FileDefine(0, S("NUMS"), S("")), 0);
    ASSERT_EQ(FieldDefine(S("X"), 2, 'A'), 0);
    ASSERT_EQ(FieldDefine(S("3"), 2, 'A'), 0);  // a field named like a number
    ASSERT_EQ(FieldDefine(S("Y"), 2, 'A'), 0);
    ASSERT_EQ(VarIntWrite(kSysCurFil, 1), 0);
  }
};

struct RefCase {
  const char* name;
  const char* ref;
  RuntimeError code;
  uint8_t file;
  uint16_t field;
};

class FieldRefTableTest : public FieldRefTest, public ::testing::WithParamInterface<RefCase> {};

TEST_P(FieldRefTableTest, Resolves) {
  const RefCase& c = GetParam();
  FieldEntry field;
  ASSERT_EQ(FieldByRef(S(c.ref), &field), c.code);
  // Only a successful lookup fills the entry; on 147 the error detail repeats the reference after
  // "Field:".
  if (c.code == 0) {
    EXPECT_EQ(field.file, c.file);
    EXPECT_EQ(field.number, c.field);
  } else if (c.code == 147) {
    EXPECT_EQ(Str(ErrorDetailText()), std::string("Field:") + c.ref);
  }
}

// Names are tried before numbers: "3{NUMS}" finds the field named "3", the second of NUMS, while
// FACTURAS has no such name, so "3{2}" takes field 3, TOTAL. Failures in the field part give 147
// and failures in the file part 161; with three files both 0 and 4 are out of range.
INSTANTIATE_TEST_SUITE_P(
    Rows, FieldRefTableTest,
    ::testing::Values(RefCase{"CurrentFile", "CODE{}", 0, 1, 1},
                      RefCase{"FileNumber", "NUMBER{2}", 0, 2, 1},
                      RefCase{"FileName", "FECHA{FACTURAS}", 0, 2, 2},
                      RefCase{"FileNameLowerCase", "FECHA{facturas}", 0, 2, 2},
                      RefCase{"DotFileNumber", "TOTAL.2", 0, 2, 3},
                      RefCase{"DotFileName", "NAME.CLIENTES", 0, 1, 2},
                      RefCase{"FieldNumber", "2{1}", 0, 1, 2},
                      RefCase{"NameBeforeNumber", "3{NUMS}", 0, 3, 2},
                      RefCase{"NumberWhenNoSuchName", "3{2}", 0, 2, 3},
                      RefCase{"UnclosedBrace", "CODE{2", 147, 0, 0},
                      RefCase{"NoFilePart", "CODE", 147, 0, 0},
                      RefCase{"TextAfterBrace", "CODE{1}X", 147, 0, 0},
                      RefCase{"FieldZero", "0{1}", 147, 0, 0},
                      RefCase{"UnknownField", "NOPE{1}", 147, 0, 0},
                      RefCase{"FieldPastTheFile", "4{1}", 147, 0, 0},
                      RefCase{"FileZero", "CODE{0}", 161, 0, 0},
                      RefCase{"FilePastTheCount", "CODE{4}", 161, 0, 0},
                      RefCase{"UnknownFile", "CODE{NOFILE}", 161, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FieldRefTest, FileReferences) {
  // An empty reference means the current file, set to 1 in SetUp.
  EXPECT_EQ(FileByRef(S("")), 1);
  EXPECT_EQ(FileByRef(S("clientes")), 1);
  EXPECT_EQ(FileByRef(S("2")), 2);
  EXPECT_EQ(FileByRef(S("OTHER")), 0);
  // With kAuxKeepCase set, file names compare by case, so the lowercase name no longer matches.
  ASSERT_EQ(VarIntWrite(kSysAuxStat, kAuxKeepCase), 0);
  EXPECT_EQ(FileByRef(S("clientes")), 0);
  // A number outside 1 to 3 falls back to the current file; passing true also stores the new
  // number in kSysCurFil.
  EXPECT_EQ(CurrentFile(3), 3);
  EXPECT_EQ(CurrentFile(9), 1);
  EXPECT_EQ(CurrentFile(2, true), 2);
  EXPECT_EQ(VarIntRead(kSysCurFil), 2);
  // With the flag still set, "total" does not match TOTAL and gives -1.
  EXPECT_EQ(FieldByName(2, S("TOTAL")), 3);
  EXPECT_EQ(FieldByName(2, S("total")), -1);
}

TEST_F(FieldRefTest, FileNamesWithKindExtensions) {
  // The second argument picks the form: 1 the bare name, 2 the data path with .FD, 3 the index
  // path with .DIR, which compat bit 0x2 turns into .NDX.
  EXPECT_EQ(Str(FileName(1, 1)), "CLIENTES");
  EXPECT_EQ(Str(FileName(2, 2)), "DATA\\FACTURAS.FD");
  EXPECT_EQ(Str(FileName(2, 3)), "DATA\\FACTURAS.DIR");
  ASSERT_EQ(VarIntWrite(kSysCompat, 0x2), 0);
  EXPECT_EQ(Str(FileName(2, 3)), "DATA\\FACTURAS.NDX");
  EXPECT_EQ(Str(FileNames(1)), "CLIENTES,FACTURAS,NUMS");
  // Only three files are defined, so file 4 gives 168.
  EXPECT_EQ(StrErrorOf(FileName(4, 1)), 168);
}

}  // namespace
}  // namespace velora
