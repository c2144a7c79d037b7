/*
 * Tests a file's record area, which holds two halves: the current record and the record as it was
 * read. FieldPut, FieldGet, RecordView, RecordCopy, RecordClear and the key helpers all work on
 * these halves. RecordAreaCreate must come first, or they return 169.
 */
#include "data/structure.h"

#include "runtime/errors.h"
#include "runtime/strings.h"
#include "tests/data/data_fixture.h"

namespace velora {
namespace {

using testing::DataTest;

class RecordAreaTest : public DataTest {
 protected:
  void SetUp() override {
    DataTest::SetUp();
    ASSERT_EQ(Load("AB"), 0);
  }
};

TEST_F(RecordAreaTest, AnAreaNotSetUpRefusesEveryOperation) {
  EXPECT_EQ(StrErrorOf(RecordView(1, 1)), 169);
  EXPECT_EQ(StrErrorOf(FieldGet(1, 1, 1)), 169);
  EXPECT_EQ(FieldPut(1, 1, S("x")), 169);
  EXPECT_EQ(RecordClear(1), 169);
  // An area of the wrong length counts as not set up.
  ASSERT_EQ(RegWrite(kRegRecordAreas, 0, S("short")), 0);
  EXPECT_EQ(RecordCopy(1, 1), 169);
}

TEST_F(RecordAreaTest, PutGetAndChanges) {
  ASSERT_EQ(RecordAreaCreate(2), 0);
  // File 2's fields take 8 + 8 + 10 = 26 bytes; view 3 shows both halves, 52 blanks.
  EXPECT_EQ(Str(RecordView(2, 3)), std::string(52, ' '));
  ASSERT_EQ(FieldPut(2, 1, S("42")), 0);
  ASSERT_EQ(FieldPut(2, 2, S("20240131")), 0);
  EXPECT_EQ(Str(FieldGet(2, 1, 1)), "      42");
  // View 1 is the current half: NUMBER right-aligned, FECHA as given, TOTAL still blank.
  EXPECT_EQ(Str(RecordView(2, 1)), "      4220240131          ");
  // A field counts as changed when the two halves differ there; TOTAL is blank in both.
  EXPECT_TRUE(FieldChanged(2, 1));
  EXPECT_FALSE(FieldChanged(2, 3));
  EXPECT_TRUE(RecordChanged(2));
  // Copy 1 carries the current half into the read half, so nothing counts as changed; copy 2 goes
  // the other way and undoes the later 7.
  ASSERT_EQ(RecordCopy(2, 1), 0);
  EXPECT_FALSE(RecordChanged(2));
  EXPECT_EQ(Str(FieldGet(2, 2, 2)), "20240131");
  ASSERT_EQ(FieldPut(2, 1, S("7")), 0);
  ASSERT_EQ(RecordCopy(2, 2), 0);
  EXPECT_EQ(Str(FieldGet(2, 1, 1)), "      42");
  ASSERT_EQ(RecordClear(2), 0);
  EXPECT_EQ(Str(RecordView(2, 2)), std::string(26, ' '));
}

TEST_F(RecordAreaTest, FieldOutOfRangeAndValuesThatDoNotFit) {
  ASSERT_EQ(RecordAreaCreate(1), 0);
  EXPECT_EQ(StrErrorOf(FieldGet(1, 4, 1)), 168);
  EXPECT_EQ(Str(ErrorDetailText()), "(File:1, Field:4)");
  // A number whose integer part is wider than the field.
  EXPECT_EQ(FieldPut(1, 3, S("123456")), 168);
  EXPECT_EQ(ErrorPending().subsystem, kSubBufferFld);
}

TEST_F(RecordAreaTest, KeysCutFromAndPutIntoTheRecord) {
  ASSERT_EQ(RecordAreaCreate(1), 0);
  const std::string name = "Some name" + std::string(21, ' ');
  const std::string key = "ABC123" + name + "  17";
  // Key 1 of CLIENTES spans CODE, NAME and N_LINE, 6 + 30 + 4 = 40 bytes, and KeyPut spreads the
  // value over them in that order.
  ASSERT_EQ(KeyPut(1, 1, S(key)), 0);
  EXPECT_EQ(Str(FieldGet(1, 2, 1)), name);
  EXPECT_EQ(Str(FieldGet(1, 3, 1)), "  17");
  EXPECT_EQ(Str(KeyValue(1, 1, RecordView(1, 1))), key);
  // A shorter value fills the fields it reaches.
  ASSERT_EQ(RecordClear(1), 0);
  ASSERT_EQ(KeyPut(1, 1, S("XY")), 0);
  EXPECT_EQ(Str(RecordView(1, 1)), "XY" + std::string(38, ' '));
}

}  // namespace
}  // namespace velora
