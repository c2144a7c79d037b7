#include "data/dictionary.h"

#include "data/structure.h"
#include "runtime/errors.h"
#include "runtime/strings.h"
#include "tests/data/data_fixture.h"

namespace velora {
namespace {

using testing::DataTest;
using testing::TempFolder;

class DictionaryTest : public DataTest {};

TEST_F(DictionaryTest, LoadsFilesFieldsDefaultKeysAndRelations) {
  ASSERT_EQ(Load("AB"), 0);
  ASSERT_EQ(FileCount(), 2);
  EXPECT_EQ(FileNameOf(1), "CLIENTES");
  EXPECT_EQ(Reg(kRegFileFolders, 0), "DEF");  // no folder of its own
  EXPECT_EQ(Reg(kRegFileFolders, 1), "DATA");
  FileEntry file;
  ASSERT_TRUE(FileEntryOf(2, &file));
  EXPECT_EQ(file.dictionary_number, 2);
  EXPECT_EQ(file.field_count, 3);
  EXPECT_EQ(file.record_length, 26);
  FieldEntry field;
  ASSERT_TRUE(FieldEntryOf(2, 3, &field));
  EXPECT_EQ(field.offset, 16);
  EXPECT_EQ(field.type, '2');
  EXPECT_EQ(Reg(kRegFieldNames, 5), "TOTAL");
  // No key lines: the key reaches the end of N_LINE, or covers field 1.
  EXPECT_EQ(Segments(1, 1), "0+40");
  EXPECT_EQ(Segments(2, 1), "0+8");
  EXPECT_EQ(Str(StrParam(RegRead(kRegRelations, 0), S("5R1K2"))), "CODE{1}");
  EXPECT_EQ(Reg(kRegRelations, 1), "1R1K1=NUMBER{2}");
}

TEST_F(DictionaryTest, KeyLinesForALaterFile) {
  ASSERT_EQ(Load("KE"), 0);
  EXPECT_EQ(Segments(1, 1), "0+4");
  EXPECT_EQ(Segments(2, 1), "0+8");
  EXPECT_EQ(Keys(3), 2);
  // The last character closes the list and is not read.
  EXPECT_EQ(Segments(3, 1), "0+5 5+3");
  EXPECT_EQ(Segments(3, 2), "0+5");
}

TEST_F(DictionaryTest, IncludeLoadsAnotherPrefixInPlace) {
  ASSERT_EQ(Load("IN"), 0);
  ASSERT_EQ(FileCount(), 3);
  EXPECT_EQ(FileNameOf(1), "CLIENTES");
  EXPECT_EQ(FileNameOf(3), "EXTRA");
  // Line 32 of the including dictionary belongs to its second file line, file 3.
  EXPECT_EQ(Keys(3), 1);
  EXPECT_EQ(Segments(3, 1), "0+4");
  EXPECT_EQ(Segments(1, 1), "0+40");
  EXPECT_EQ(Reg(kRegRelations, 1), "1R1K1=NUMBER{2}");
}

TEST_F(DictionaryTest, MissingDictionaryNamesItAndItsFolder) {
  ASSERT_EQ(Load("ZZ"), 164);
  EXPECT_EQ(ErrorPending().subsystem, kSubDataFile);
  EXPECT_EQ(Str(ErrorDetailText()), "ZZDICC.DAT [" + DictFolder() + "]");
}

struct BadCase {
  const char* name;
  const char* prefix;
  RuntimeError code;
  uint8_t files_left;
  uint16_t fields_left;
  const char* detail;  // after "<folder>/<PREFIX>DICC.DAT:"
};

class BadDictionaryTest : public DictionaryTest, public ::testing::WithParamInterface<BadCase> {};

TEST_P(BadDictionaryTest, GivesItsErrorAndKeepsWhatWasLoaded) {
  const BadCase& c = GetParam();
  // Something loaded before stays whatever the second load does.
  ASSERT_EQ(Load("AB"), 0);
  const uint8_t files = FileCount();
  const uint16_t fields = FieldTotal();
  EXPECT_EQ(Load(c.prefix), c.code);
  EXPECT_EQ(FileCount(), files + c.files_left);
  EXPECT_EQ(FieldTotal(), fields + c.fields_left);
  EXPECT_EQ(FileNameOf(1), "CLIENTES");
  EXPECT_EQ(Segments(1, 1), "0+40");
  EXPECT_EQ(Segments(2, 1), "0+8");
  EXPECT_EQ(Str(StrParam(RegRead(kRegRelations, 0), S("5R1K2"))), "CODE{1}");
  // The detail names the dictionary file, the line and its text, whatever was pending.
  EXPECT_EQ(Str(ErrorDetailText()),
            std::string(VELORA_FIXTURES) + "/dict/" + c.prefix + "DICC.DAT:" + c.detail);
}

TEST_F(DictionaryTest, ErrorsInAnIncludedDictionaryNameItsLine) {
  TempFolder dir;
  dir.Write("XXDICC.DAT", "01*          *01ONE\r\n01       004 AA1\r\n02*$         *00YY\r\n");
  dir.Write("YYDICC.DAT", "01*          *01TWO\r\n31 <0001x04>\r\n");
  dir.Write("WWDICC.DAT", "01*          *01ONE\r\n01*$         *00VV\r\n");
  const std::string folder = InternalPath(dir.path());
  EXPECT_EQ(StructLoad(StrLit(folder), S("XX"), S("DEF")), 163);
  EXPECT_EQ(Str(ErrorDetailText()), dir.path() + "/YYDICC.DAT:2: 31 <0001x04>");
  // A missing included dictionary keeps its name; the include line follows.
  EXPECT_EQ(StructLoad(StrLit(folder), S("WW"), S("DEF")), 164);
  EXPECT_EQ(Str(ErrorDetailText()), "VVDICC.DAT [" + folder + "]\r\n" + dir.path() + "/WWDICC.DAT:2");
}

// Loaded after AB's two files: BG's 29th file line is the 31st file; KO's line 31
// points back at file 1.
INSTANTIATE_TEST_SUITE_P(Rows, BadDictionaryTest,
                         ::testing::Values(BadCase{"ThirtyFirstFile", "BG", 161, 28, 0, "29: 29*          *28F29"},
                                           BadCase{"KeyLineAfterAFileLeftBehind", "KO", 163, 2, 2,
                                                   "6: 31 <0001004>"},
                                           BadCase{"CutInsideAKeyGroup", "TR", 163, 1, 2, "7: 31 <00010"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DictionaryTest, ShortLinesAreSkippedAndLogged) {
  EXPECT_EQ(Load("TR"), 163);
  ASSERT_EQ(FileCount(), 1);
  EXPECT_EQ(FieldTotal(), 2);  // "A1" and "A2"; the short lines between add nothing
  EXPECT_NE(LogText().find("line skipped"), std::string::npos);
  EXPECT_EQ(Str(ErrorDetailText()), std::string(VELORA_FIXTURES) + "/dict/TRDICC.DAT:7: 31 <00010");
}

TEST_F(DictionaryTest, ThirtyOneFileLines) {
  EXPECT_EQ(Load("BG"), 161);
  EXPECT_EQ(FileCount(), 30);
  EXPECT_EQ(FileNameOf(30), "F30");
}

TEST_F(DictionaryTest, FieldLineBeforeAnyFileIsRefused) {
  EXPECT_EQ(Load("MF"), 161);
  EXPECT_EQ(FileCount(), 0);
}

TEST_F(DictionaryTest, KeyLinesOutOfFileOrder) {
  EXPECT_EQ(Load("KO"), 163);
  EXPECT_EQ(FileCount(), 2);
  EXPECT_EQ(Segments(1, 1), "0+4");
  EXPECT_EQ(Segments(2, 1), "0+5");
  EXPECT_EQ(KeyTotal(), 2);
}

}  // namespace
}  // namespace velora
