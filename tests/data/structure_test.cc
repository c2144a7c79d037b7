/*
 * Tests for the structure store: defining files and their fields, keys, relation texts, save and
 * restore levels, and the per-file control block. Each test builds its files through the store's
 * define calls, then reads the results back through the entry, count and key queries. Later steps
 * lean on earlier ones: a key for a later file settles default keys for the files before it, and a
 * restore discards whatever was defined after the matching save.
 */
#include "data/structure.h"

#include "runtime/errors.h"
#include "runtime/strings.h"
#include "runtime/value_table.h"
#include "tests/data/data_fixture.h"

namespace velora {
namespace {

using testing::DataTest;

// Adds a helper that defines a file together with all of its fields in one call.
class StructureTest : public DataTest {
 protected:
  // File f with fields of the given lengths, named F1, F2, ... (type A).
  static void DefineFile(const char* name, std::initializer_list<uint16_t> lengths) {
    // A failing ASSERT here returns only from this helper, not from the calling test.
    ASSERT_EQ(FileDefine(1, StrLit(name), StrLit("")), 0);
    int i = 0;
    for (uint16_t len : lengths) {
      // The pre-increment makes the first field F1.
      const std::string field = "F" + std::to_string(++i);
      ASSERT_EQ(FieldDefine(StrLit(field), len, 'A'), 0);
    }
  }
};

TEST_F(StructureTest, FieldsLieBackToBackAndFilesAreUpperCased) {
  DefineFile("clientes", {6, 30});
  DefineFile("facturas", {8});
  FieldEntry field;
  ASSERT_TRUE(FieldEntryOf(1, 2, &field));
  // Field 2 starts right after field 1, which is 6 long.
  EXPECT_EQ(field.offset, 6);
  EXPECT_EQ(field.length, 30);
  ASSERT_TRUE(FieldEntryOf(2, 1, &field));
  EXPECT_EQ(field.file, 2);
  EXPECT_EQ(field.number, 1);
  EXPECT_EQ(field.offset, 0);
  EXPECT_FALSE(FieldEntryOf(1, 3, &field));
  FileEntry file;
  ASSERT_TRUE(FileEntryOf(1, &file));
  // The record length is 6 + 30 = 36.
  EXPECT_EQ(file.record_length, 36);
  // The total counts the fields of every file: 2 + 1 = 3.
  EXPECT_EQ(FieldTotal(), 3);
  EXPECT_EQ(FileNameOf(1), "CLIENTES");
  // With names kept as given.
  ASSERT_EQ(VarIntWrite(kSysAuxStat, kAuxKeepCase), 0);
  DefineFile("Mixed", {1});
  EXPECT_EQ(FileNameOf(3), "Mixed");
}

TEST_F(StructureTest, ThirtyFilesAtMostAndNoFieldWithoutAFile) {
  // No file exists yet, so the field is refused.
  EXPECT_EQ(FieldDefine(S("A"), 1, 'A'), 161);
  for (int i = 0; i < kMaxFiles; ++i) ASSERT_EQ(FileDefine(0, S("F"), S("")), 0) << i;
  EXPECT_EQ(FileDefine(0, S("EXTRA"), S("")), 161);
  EXPECT_EQ(FileCount(), 30);
  // The thirtieth file exists but takes no fields.
  EXPECT_EQ(FieldDefine(S("A"), 1, 'A'), 161);
  EXPECT_EQ(FieldTotal(), 0);
}

TEST_F(StructureTest, KeyOfALaterFileSettlesTheFilesBefore) {
  DefineFile("ONE", {4, 2});
  DefineFile("TWO", {3});
  DefineFile("THREE", {5, 3});
  const KeySegment seg[] = {{0, 5}, {5, 3}};
  // The second argument is the segment count: file 3 gets one key of two segments.
  ASSERT_EQ(KeyDefine(3, 2, seg), 0);
  DefineFile("FOUR", {2});
  // Files 1 and 2 were given their default key, which covers their first field.
  EXPECT_EQ(Segments(1, 1), "0+4");
  EXPECT_EQ(Segments(2, 1), "0+3");
  EXPECT_EQ(Segments(3, 1), "0+5 5+3");
  // File 4 came after the key line and has no keys until its defaults are set.
  EXPECT_EQ(Keys(4), 0);
  EXPECT_EQ(KeysSettled(), 3);
  // A key line for a file already left behind, and one for a file not defined.
  EXPECT_EQ(KeyDefine(2, 1, seg), 163);
  EXPECT_EQ(KeyDefine(5, 1, seg), 163);
  EXPECT_EQ(KeyTotal(), 3);
  EXPECT_EQ(DefaultKeys(4), 0);
  EXPECT_EQ(Segments(4, 1), "0+2");
}

TEST_F(StructureTest, DefaultKeyEndsWithTheNLineField) {
  ASSERT_EQ(FileDefine(1, S("A"), S("")), 0);
  ASSERT_EQ(FieldDefine(S("CODE"), 6, 'A'), 0);
  ASSERT_EQ(FieldDefine(S("N_LINE"), 4, 'N'), 0);
  ASSERT_EQ(FieldDefine(S("REST"), 9, 'A'), 0);
  ASSERT_EQ(DefaultKeys(1), 0);
  // The key runs from CODE through N_LINE: 6 + 4 = 10.
  EXPECT_EQ(Segments(1, 1), "0+10");
}

TEST_F(StructureTest, KeyFieldsLengthsAndValues) {
  ASSERT_EQ(FileDefine(1, S("A"), S("")), 0);
  ASSERT_EQ(FieldDefine(S("CODE"), 4, 'A'), 0);
  ASSERT_EQ(FieldDefine(S("DAY"), 8, 'D'), 0);
  ASSERT_EQ(FieldDefine(S("NAME"), 5, 'A'), 0);
  const KeySegment by_code[] = {{0, 4}};
  const KeySegment by_day[] = {{4, 8}, {13, 2}};
  ASSERT_EQ(KeyDefine(1, 1, by_code), 0);
  ASSERT_EQ(KeyDefine(1, 2, by_day), 0);
  uint16_t count = 0;
  uint16_t fields[kMaxKeySegments];
  ASSERT_EQ(KeyFields(1, 2, &count, fields), 0);
  ASSERT_EQ(count, 2);
  EXPECT_EQ(fields[0], 2);
  // Offset 13 lies inside NAME, which spans offsets 12 to 16.
  EXPECT_EQ(fields[1], 3);
  // Key 2 is the key whose first field is the D-typed DAY.
  EXPECT_EQ(DateKey(1), 2);
  // Part 0 gives the whole key, 8 + 2 = 10. Part 1 gives the first segment alone.
  EXPECT_EQ(KeyLength(1, 2, 0), 10);
  EXPECT_EQ(KeyLength(1, 2, 1), 8);
  // Offsets 4 to 11 give "20240131", and offsets 13 and 14 give "NA".
  EXPECT_EQ(Str(KeyValue(1, 2, S("C001202401312NAMES"))), "20240131NA");
  EXPECT_EQ(KeyFields(1, 3, &count, fields), 168);
  // A segment past every field.
  const KeySegment beyond[] = {{40, 2}};
  // This becomes key 3. Offset 40 is past the 17-byte record.
  ASSERT_EQ(KeyDefine(1, 1, beyond), 0);
  EXPECT_EQ(KeyFields(1, 3, &count, fields), 141);
}

TEST_F(StructureTest, RelationTextsJoinWithColons) {
  DefineFile("A", {1});
  ASSERT_EQ(RelationAppend(1, S("2R1K1=X{1}")), 0);
  ASSERT_EQ(RelationAppend(1, S("5R1K2=CODE{1}")), 0);
  EXPECT_EQ(Reg(kRegRelations, 0), "2R1K1=X{1}:5R1K2=CODE{1}");
  // The text after the matching prefix and its equals sign is returned.
  EXPECT_EQ(Str(StrParam(RegRead(kRegRelations, 0), S("5R1K2"))), "CODE{1}");
  // File 2 is not defined.
  EXPECT_EQ(RelationAppend(2, S("x")), 151);
}

TEST_F(StructureTest, RestoreUnwindsToTheSavedLevel) {
  DefineFile("KEEP", {2, 3});
  ASSERT_EQ(DefaultKeys(1), 0);
  ASSERT_EQ(VarIntWrite(kSysCurFil, 1), 0);
  ASSERT_EQ(StructSave(), 0);
  DefineFile("GONE", {4});
  ASSERT_EQ(DefaultKeys(2), 0);
  ASSERT_EQ(VarIntWrite(kSysCurFil, 2), 0);
  // Removes GONE, its field and key, and the current-file value written after the save.
  ASSERT_EQ(StructRestore(), 0);
  EXPECT_EQ(FileCount(), 1);
  EXPECT_EQ(FieldTotal(), 2);
  EXPECT_EQ(KeyTotal(), 1);
  EXPECT_EQ(VarIntRead(kSysCurFil), 1);
  EXPECT_EQ(RegCount(kRegFileNames), 1);
  EXPECT_EQ(RegCount(kRegFieldNames), 2);
  // The next file takes the freed number and starts with no fields.
  DefineFile("NEW", {7});
  FieldEntry field;
  ASSERT_TRUE(FieldEntryOf(2, 1, &field));
  EXPECT_EQ(field.length, 7);
  EXPECT_EQ(FileNameOf(2), "NEW");
  // Nothing saved: everything goes.
  ASSERT_EQ(StructRestore(), 0);
  EXPECT_EQ(FileCount(), 0);
  EXPECT_EQ(FieldTotal(), 0);
  EXPECT_EQ(ValueCount(kTableFields), 0);
}

TEST_F(StructureTest, AnEighthSaveFails) {
  for (int i = 0; i < kStructSaveLevels; ++i) ASSERT_EQ(StructSave(), 0) << i;
  EXPECT_EQ(StructSave(), 168);
}

TEST_F(StructureTest, ControlBlockIsResetWhenTheFileIsDefined) {
  DefineFile("A", {1});
  FileControl(1).status = 0;
  FileControl(1).open_mode = 3;
  // A non-negative argument sets the current key. Passing -1 only reads it.
  EXPECT_EQ(CurrentKey(1, 2), 2);
  EXPECT_EQ(CurrentKey(1, -1), 2);
  ASSERT_EQ(StructRestore(), 0);
  // The freed number 1 is reused, and its control block starts again from its initial values.
  DefineFile("B", {1});
  EXPECT_EQ(FileControl(1).status, 2);
  EXPECT_EQ(FileControl(1).open_mode, 0);
  EXPECT_EQ(FileControl(1).handle, -1);
  EXPECT_EQ(CurrentKey(1, -1), 1);
}

}  // namespace
}  // namespace velora
