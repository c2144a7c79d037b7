#include <string>
#include <vector>

#include "data/data_file.h"
#include "data/field_hooks.h"
#include "data/local_index.h"
#include "data/structure.h"
#include "runtime/error_codes.h"
#include "runtime/registers.h"
#include "runtime/variables.h"
#include "tests/data/data_fixture.h"

namespace velora {
namespace {

using testing::DataTest;
using testing::TempFolder;

class DataFileSeamTest : public DataTest {};

TEST_F(DataFileSeamTest, WordsAliasesAndOthers) {
  struct Case {
    const char* word;
    uint16_t flags;
  } cases[] = {
      {"NEW", kCmdNew},  {"TOP", kCmdTop},       {"PRV", kCmdPrv},      {"RLD", kCmdRld},    {"NXT", kCmdNxt},
      {"BOT", kCmdBot},  {"FND", kCmdFnd},       {"SVE", kCmdSve},      {"INS", kCmdIns},    {"DEL", kCmdDel},
      {"LST", kCmdLst},  {"BLS", kCmdBls},       {"NLS", kCmdOther},    {"IMP", kCmdOther},  {"TSL", kCmdOther},
      {"nxt", kCmdNxt},  {"tOp", kCmdTop},     {"NEXT", kCmdNxt},     {"previous", kCmdPrv}, {"Bottom", kCmdBot},
      {"NEX", kCmdOther}, {"", kCmdOther},       {"NXTX", kCmdOther},   {"FIRST", kCmdOther},
  };
  for (const Case& c : cases) EXPECT_EQ(NavCommandFlags(StrLit(c.word)), c.flags) << '"' << c.word << '"';
}

// File 1, "CLI", a local indexed file in a fresh folder: CODE (2 bytes) and NAME (3),
// key 1 on CODE and key 2 on NAME. The fixture's records, in writing order, give key 1
// the order 10cat 20bob 20ann 20eve 30dan (three equal codes in writing order).
class DataFileLocalTest : public DataTest {
 protected:
  void SetUp() override {
    DataTest::SetUp();
    ASSERT_EQ(FileDefine(1, S("CLI"), StrLit(InternalPath(dir_.path()))), 0);
    ASSERT_EQ(FieldDefine(S("CODE"), 2, 'A'), 0);
    ASSERT_EQ(FieldDefine(S("NAME"), 3, 'A'), 0);
    const KeySegment code{0, 2};
    const KeySegment name{2, 3};
    ASSERT_EQ(KeyDefine(1, 1, &code), 0);
    ASSERT_EQ(KeyDefine(1, 1, &name), 0);
    ASSERT_EQ(DataFileOpen(1, kOpenWrite), 0);
    EXPECT_STREQ(FileControl(1).ops->name, "local");
    for (const char* rec : {"20bob", "10cat", "20ann", "30dan", "20eve"}) {
      Current(rec);
      ASSERT_LT(DataFileInsert(1), kErrTypes) << rec;
    }
  }
  void TearDown() override {
    DataFileCloseAll();
    DataTest::TearDown();
  }
  // Makes `text` the current half (the saved half as it was).
  void Current(const std::string& text) {
    const std::string saved = Str(RecordView(1, 2));
    ASSERT_EQ(RegWrite(kRegRecordAreas, 0, StrLit(text + saved)), 0);
  }
  // Types a value into the CODE field of the current half.
  void TypeCode(const char* code) { ASSERT_EQ(FieldPut(1, 1, S(code)), 0); }
  std::string Cur() { return Str(RecordView(1, 1)); }
  std::string Saved() { return Str(RecordView(1, 2)); }
  // The read's status and the record it left, "2:     " for a cleared one.
  std::string Read(uint16_t flags) {
    const RuntimeError rc = DataFileRead(1, flags);
    EXPECT_EQ(FileControl(1).status, rc);
    return std::to_string(rc) + ":" + Cur();
  }
  std::string Find(const char* value, uint16_t flags, uint16_t k = 1) {
    const RuntimeError rc = DataFileFind(1, k, StrLit(value), flags);
    return std::to_string(rc) + ":" + Cur();
  }
  // Every record in key k's order, by TOP and NXT.
  std::vector<std::string> All(uint16_t k = 1) {
    CurrentKey(1, k);
    std::vector<std::string> out;
    for (RuntimeError rc = DataFileRead(1, kCmdTop); rc == 0; rc = DataFileRead(1, kCmdNxt)) out.push_back(Cur());
    CurrentKey(1, 1);
    return out;
  }
  std::vector<std::string> Range(const std::string& from, const std::string& to) {
    std::vector<std::string> out;
    for (RuntimeError rc = DataFileRangeFirst(1, 1, StrLit(from), StrLit(to)); rc == 0; rc = DataFileRangeNext(1)) {
      out.push_back(Cur());
    }
    DataFileRangeRelease(1);
    return out;
  }
  int64_t Count(const char* from, const char* to, const char* cond, uint16_t k = 1) {
    int64_t n = -1;
    EXPECT_EQ(DataFileCount(1, k, StrLit(from), StrLit(to), StrLit(cond), &n), 0) << cond;
    return n;
  }

  TempFolder dir_;
};

using Records = std::vector<std::string>;
const std::string kBlank = "     ";

TEST_F(DataFileLocalTest, StepsGoThroughEqualKeysInWritingOrder) {
  EXPECT_EQ(Read(kCmdTop), "0:10cat");
  EXPECT_EQ(Saved(), "10cat") << "a record is read into both halves";
  EXPECT_EQ(Read(kCmdNxt), "0:20bob");
  EXPECT_EQ(Read(kCmdNxt), "0:20ann");
  EXPECT_EQ(Read(kCmdNxt), "0:20eve");
  EXPECT_EQ(Read(kCmdPrv), "0:20ann");
  EXPECT_EQ(Read(kCmdRld), "0:20ann") << "a re-read stays on the record of the group";
  EXPECT_EQ(Read(kCmdNxt), "0:20eve");
  EXPECT_EQ(Read(kCmdNxt), "0:30dan");
  EXPECT_EQ(Read(kCmdNxt), "2:" + kBlank);
  EXPECT_EQ(Saved(), kBlank);
  EXPECT_EQ(Read(kCmdPrv), "0:30dan") << "past the end, a previous step reads the last";
  EXPECT_EQ(Read(kCmdTop), "0:10cat");
  EXPECT_EQ(Read(kCmdPrv), "1:" + kBlank) << "before the first";
  EXPECT_EQ(Read(kCmdBot), "0:30dan");
  EXPECT_EQ(Read(kCmdNew), "3:" + kBlank);
  EXPECT_EQ(All(2), (Records{"20ann", "20bob", "10cat", "30dan", "20eve"}));

  // A typed key value is stepped from by its value, over the whole group.
  EXPECT_EQ(Read(kCmdTop), "0:10cat");
  TypeCode("20");
  EXPECT_EQ(Read(kCmdNxt), "0:30dan");
  TypeCode("20");
  EXPECT_EQ(Read(kCmdPrv), "0:10cat");
  TypeCode("15");
  EXPECT_EQ(Read(kCmdNxt), "0:20bob");
  // A limit bounds the forward step by its prefix.
  EXPECT_EQ(Str(RecordView(1, 1)), "20bob");
  ASSERT_EQ(DataFileRead(1, kCmdNxt, {}, S("2")), 0);
  EXPECT_EQ(Cur(), "20ann");
  TypeCode("25");
  EXPECT_EQ(DataFileRead(1, kCmdNxt, {}, S("2")), kNoticeEndOfFile);
  EXPECT_EQ(Cur(), kBlank);
  EXPECT_EQ(Read(kCmdBot), "0:30dan");
  EXPECT_EQ(DataFileRead(1, kCmdPrv, {}, S("20")), 0) << "backward, the limit is a lowest value";
  EXPECT_EQ(Cur(), "20eve");
  ASSERT_EQ(DataFileRead(1, kCmdPrv, {}, S("3")), kNoticeKeyNotFound);
  // The records of a local file meet no SQL condition.
  EXPECT_EQ(DataFileRead(1, kCmdNxt, S("\"CODE\" > '1'")), kErrRemoved);
}

TEST_F(DataFileLocalTest, ReadsByKeyValueGiveTheirStatuses) {
  struct Case {
    const char* code;
    uint16_t flags;
    std::string expect;
  } cases[] = {
      {"20", kCmdFnd, "0:20bob"},  // the first of its group
      {"15", kCmdFnd, "2:" + kBlank},
      {"15", kCmdRld, "2:" + kBlank},
      {"20", kCmdLst, "0:20bob"},
      {"15", kCmdLst, "0:20bob"},  // a greater key: found, as for tables
      {"40", kCmdLst, "2:" + kBlank},
      {"20", kCmdBls, "0:20eve"},  // the last of its group
      {"25", kCmdBls, "1:20eve"},
      {"15", kCmdBls, "1:10cat"},
      {"05", kCmdBls, "2:" + kBlank},
      // A blank key value selects no key: the first record, or the last for BLS.
      {"  ", kCmdFnd, "0:10cat"},
      {"  ", kCmdLst, "0:10cat"},
      {"  ", kCmdBls, "1:30dan"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.code) + " " + std::to_string(c.flags));
    ASSERT_EQ(DataFileRead(1, kCmdNew), kNoticeCleared);
    TypeCode(c.code);
    EXPECT_EQ(Read(c.flags), c.expect);
  }

  EXPECT_EQ(Find("2", kNavGreaterEqual), "0:20bob") << "a shorter value finds by prefix";
  EXPECT_EQ(CurrentKey(1, -1), 1);
  EXPECT_EQ(Find("25", 0), "2:" + kBlank);
  EXPECT_EQ(Find("25", kNavGreaterEqual), "1:30dan");
  EXPECT_EQ(Find("20x", 0), "1:20bob") << "a value longer than the key";
  EXPECT_EQ(Find("", 0), "2:" + kBlank);
  EXPECT_EQ(Find("  ", 0), "2:" + kBlank);
  EXPECT_EQ(Find("", kNavGreaterEqual), "0:10cat");
  EXPECT_EQ(Find("  ", kCmdFnd), "1:10cat");
  EXPECT_EQ(Find("99", kNavNew), "2:99   ") << "a new record with the key written in";
  EXPECT_EQ(Find("dan", 0, 2), "0:30dan");
  EXPECT_EQ(CurrentKey(1, -1), 2) << "a find makes its key current";
  EXPECT_EQ(Read(kCmdNxt), "0:20eve");
}

TEST_F(DataFileLocalTest, RangesWithAndWithoutAnUpperLimit) {
  EXPECT_EQ(Range("20", "20"), (Records{"20bob", "20ann", "20eve"}));
  EXPECT_EQ(Range("15", "2"), (Records{"20bob", "20ann", "20eve"}));
  EXPECT_EQ(Range("15", "\xFF"), (Records{"20bob", "20ann", "20eve", "30dan"}));
  EXPECT_EQ(Range("", ""), (Records{"10cat", "20bob", "20ann", "20eve", "30dan"}));
  EXPECT_EQ(Range("40", ""), Records{});
  EXPECT_EQ(Range("11", "19"), Records{});
  EXPECT_EQ(DataFileRangeNext(1), kNoticeEndOfFile) << "a released range has no next record";
}

TEST_F(DataFileLocalTest, RewriteRemoveAndReuseKeepTheIndexInStep) {
  // A rewrite that changes the key value moves the record in that key's list only,
  // behind the records that already have its new value.
  ASSERT_EQ(Find("10", 0), "0:10cat");
  TypeCode("20");
  ASSERT_EQ(DataFileRewrite(1), 0);
  EXPECT_EQ(Saved(), "20cat");
  EXPECT_EQ(Read(kCmdNxt), "0:30dan") << "the rewritten record is now the last of its group";
  EXPECT_EQ(All(), (Records{"20bob", "20ann", "20eve", "20cat", "30dan"}));
  EXPECT_EQ(All(2), (Records{"20ann", "20bob", "20cat", "30dan", "20eve"}));
  ASSERT_EQ(Find("eve", 0, 2), "0:20eve");
  ASSERT_EQ(FieldPut(1, 2, S("abe")), 0);
  ASSERT_EQ(DataFileRewrite(1), 0);
  EXPECT_EQ(All(2), (Records{"20abe", "20ann", "20bob", "20cat", "30dan"}));
  EXPECT_EQ(dir_.Read("CLI.FD"), "20bob20cat20ann30dan20abe");

  // A removal takes the record out of every list; the next step goes on from its place.
  ASSERT_EQ(Find("20", 0), "0:20bob");
  ASSERT_EQ(Read(kCmdNxt), "0:20ann");
  ASSERT_EQ(DataFileDelete(1), 0);
  EXPECT_EQ(Read(kCmdNxt), "0:20abe");
  EXPECT_EQ(Read(kCmdPrv), "0:20bob");
  EXPECT_EQ(All(), (Records{"20bob", "20abe", "20cat", "30dan"}));
  EXPECT_EQ(All(2), (Records{"20abe", "20bob", "20cat", "30dan"}));
  EXPECT_EQ(LocalCount(1), 4u);
  EXPECT_EQ(LocalFreeCount(1), 1u);

  // The free place is written by the next insert.
  Current("05fox");
  EXPECT_EQ(DataFileInsert(1), 0);
  EXPECT_EQ(LocalFreeCount(1), 0u);
  EXPECT_EQ(dir_.Read("CLI.FD"), "20bob20cat05fox30dan20abe");
  EXPECT_EQ(Read(kCmdNxt), "0:20bob") << "an inserted record is the one read last";
  Current("30zed");
  EXPECT_EQ(DataFileInsert(1), kNoticeDuplicateKey);

  // Everything survives closing and opening again.
  const Records by_code = All();
  const Records by_name = All(2);
  ASSERT_EQ(DataFileClose(1), 0);
  EXPECT_FALSE(DataFileIsOpen(1));
  EXPECT_EQ(dir_.Read("CLI.DIR").size(), 8u + 4 * 6 * 2);
  ASSERT_EQ(DataFileOpen(1, kOpenRead | kOpenReadFirst), 0);
  EXPECT_EQ(Cur(), "05fox") << "opened with its first record read";
  EXPECT_EQ(All(), by_code);
  EXPECT_EQ(All(2), by_name);
  EXPECT_EQ(by_code, (Records{"05fox", "20bob", "20abe", "20cat", "30dan", "30zed"}));

  // Removing every record leaves a free list longer than its first block, which
  // survives a save and is used up again from its end.
  for (int i = 0; i < 64; ++i) {
    Current(std::to_string(10 + i) + "new");
    ASSERT_LT(DataFileInsert(1), kErrTypes) << i;
  }
  EXPECT_EQ(LocalCount(1), 70u);
  ASSERT_EQ(DataFileRead(1, kCmdTop), 0);
  int removed = 0;
  while (DataFileDelete(1) == 0) {
    ++removed;
    if (DataFileRead(1, kCmdNxt) != 0) break;
  }
  EXPECT_EQ(removed, 70);
  EXPECT_EQ(LocalCount(1), 0u);
  EXPECT_EQ(LocalFreeCount(1), 70u);
  EXPECT_EQ(DataFileDelete(1), kNoticeEndOfFile) << "nothing read, nothing removed";
  ASSERT_EQ(DataFileClose(1), 0);
  EXPECT_EQ(dir_.Read("CLI.DIR").size(), 8u + 4 * 70);
  ASSERT_EQ(DataFileOpen(1, kOpenWrite), 0);
  Current("99end");
  ASSERT_EQ(DataFileInsert(1), 0);
  EXPECT_EQ(LocalFreeCount(1), 69u);
  EXPECT_EQ(dir_.Read("CLI.FD").size(), 70u * 5) << "no record place added";
  EXPECT_EQ(All(), Records{"99end"});
}

TEST_F(DataFileLocalTest, EmptyLeavesNoRecordsAndTakesNewOnes) {
  ASSERT_EQ(Read(kCmdTop), "0:10cat");
  ASSERT_EQ(DataFileEmpty(1), 0);
  EXPECT_EQ(Cur(), kBlank);
  EXPECT_EQ(dir_.Read("CLI.FD"), "");
  EXPECT_EQ(dir_.Read("CLI.DIR").size(), 8u) << "saved empty at once";
  EXPECT_EQ(Read(kCmdTop), "2:" + kBlank);
  EXPECT_EQ(Read(kCmdBot), "2:" + kBlank);
  Current("40gus");
  ASSERT_EQ(DataFileInsert(1), 0);
  EXPECT_EQ(All(), Records{"40gus"});
  ASSERT_EQ(DataFileClose(1), 0);
  ASSERT_EQ(DataFileOpen(1, kOpenRead), 0);
  EXPECT_EQ(All(), Records{"40gus"});
}

TEST_F(DataFileLocalTest, CountAndUpdateEvaluateTheConditionOnEachRecord) {
  FieldHooksInstall();
  ASSERT_EQ(VarIntWrite(kSysCurFil, 0), 0);
  ASSERT_EQ(Read(kCmdTop), "0:10cat");
  TypeCode("77");
  EXPECT_EQ(Count("", "", ""), 5);
  EXPECT_EQ(Count("20", "20", ""), 3);
  EXPECT_EQ(Count("20", "20", "NAME{CLI}>'b'"), 2);
  EXPECT_EQ(Count("15", "\xFF", "NAME>'c'"), 2) << "a bare name is a field of the file counted";
  EXPECT_EQ(Count("b", "c", "", 2), 2);
  EXPECT_EQ(Cur(), "77cat") << "the record area is left as it was";
  EXPECT_EQ(Saved(), "10cat");
  EXPECT_EQ(VarIntRead(kSysCurFil), 0);
  int64_t n = -1;
  EXPECT_EQ(DataFileCount(1, 1, S(""), S(""), S("NAME{9}"), &n), kErrFileBounds);

  // Updates write the records that meet the condition, moving those whose key changes.
  ASSERT_EQ(DataFileUpdateWhere(1, S("CODE=='20'"), S("NAME{CLI}='zz'"), &n), 0);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(dir_.Read("CLI.FD"), "20zz 10cat20zz 30dan20zz ");
  ASSERT_EQ(DataFileUpdateWhere(1, S("NAME{CLI}<'d'"), S("CODE{CLI}='40'"), &n), 0);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(All(), (Records{"20zz ", "20zz ", "20zz ", "30dan", "40cat"}));
  EXPECT_EQ(All(2), (Records{"40cat", "30dan", "20zz ", "20zz ", "20zz "}));
  ASSERT_EQ(DataFileUpdateWhere(1, S(""), S("CODE{CLI}='50'"), &n), 0);
  EXPECT_EQ(n, 5) << "every record once, though each moves";
  EXPECT_EQ(Count("50", "50", ""), 5);
}

// A file without keys is kept in writing order; every operation works on it all the same.
TEST_F(DataFileSeamTest, FileWithoutKeysIsReadInWritingOrder) {
  TempFolder dir;
  ASSERT_EQ(FileDefine(1, S("LOG"), StrLit(InternalPath(dir.path()))), 0);
  ASSERT_EQ(FieldDefine(S("LINE"), 3, 'A'), 0);
  ASSERT_EQ(DataFileOpen(1, kOpenWrite), 0);
  for (const char* rec : {"ccc", "aaa", "bbb"}) {
    ASSERT_EQ(FieldPut(1, 1, StrLit(rec)), 0);
    ASSERT_EQ(DataFileInsert(1), 0) << rec;
  }
  auto all = [] {
    std::vector<std::string> out;
    for (RuntimeError rc = DataFileRead(1, kCmdTop); rc == 0; rc = DataFileRead(1, kCmdNxt)) {
      out.push_back(Str(RecordView(1, 1)));
    }
    return out;
  };
  EXPECT_EQ(all(), (std::vector<std::string>{"ccc", "aaa", "bbb"}));
  ASSERT_EQ(DataFileRead(1, kCmdBot), 0);
  ASSERT_EQ(DataFileRead(1, kCmdPrv), 0);
  ASSERT_EQ(FieldPut(1, 1, S("zzz")), 0);
  ASSERT_EQ(DataFileRewrite(1), 0);
  ASSERT_EQ(DataFileDelete(1), 0);
  ASSERT_EQ(DataFileRead(1, kCmdNxt), 0);
  EXPECT_EQ(Str(RecordView(1, 1)), "bbb");
  EXPECT_EQ(all(), (std::vector<std::string>{"ccc", "bbb"}));
  int64_t n = -1;
  ASSERT_EQ(DataFileCount(1, 1, S(""), S(""), S(""), &n), 0);
  EXPECT_EQ(n, 2);
  ASSERT_EQ(DataFileClose(1), 0);
  EXPECT_EQ(dir.Read("LOG.FD"), "ccczzzbbb");
}

}  // namespace
}  // namespace velora
