// The data-access functions of expressions, open lists, the sort lists behind SORT$,
// SQLCHILD on the result-slot entry, and a returning procedure taking back what it
// opened and defined. Called through the evaluator, as scripts call them.
//
// Three files: CLIENTES (CODE 4, NAME 6; key 1 CODE, key 2 NAME, key 3 NAME then
// CODE), PEDIDOS (NUM 3, CLI 4) and LINEAS (X 2). The tests marked "records" need the
// operations of local indexed files and are skipped, saying so, while opening one
// gives 148.
#include "data/data_functions.h"

#include <string>
#include <vector>

#include "data/data_file.h"
#include "data/field_hooks.h"
#include "data/open_list.h"
#include "data/sort_list.h"
#include "data/sql_session.h"
#include "data/structure.h"
#include "lang/script.h"
#include "runtime/error_codes.h"
#include "runtime/hooks.h"
#include "runtime/native_path.h"
#include "runtime/paths.h"
#include "runtime/registers.h"
#include "runtime/scratch.h"
#include "runtime/session.h"
#include "runtime/window.h"
#include "runtime/variables.h"
#include "tests/lang/builtin_fixture.h"

namespace velora {
namespace {

using testing::BuiltinTest;
using testing::TempFolder;

constexpr uint8_t kClientes = 1;

class DataFunctionsTest : public BuiltinTest {
 protected:
  void SetUp() override {
    BuiltinTest::SetUp();
    FieldHooksInstall();
    SqlHooksInstall();
    ASSERT_EQ(DataFunctionsInstall(), 0);
  }
  void TearDown() override {
    DataFileCloseAll();
    BuiltinTest::TearDown();
  }

  // The three files, their records in `folder` (the test's own when empty).
  void Define(const std::string& folder = "") {
    const std::string where = InternalPath(folder.empty() ? dir_.path() : folder);
    ASSERT_EQ(FileDefine(1, S("CLIENTES"), StrLit(where)), 0);
    ASSERT_EQ(FieldDefine(S("CODE"), 4, 'A'), 0);
    ASSERT_EQ(FieldDefine(S("NAME"), 6, 'A'), 0);
    ASSERT_EQ(FileDefine(2, S("PEDIDOS"), StrLit(where)), 0);
    ASSERT_EQ(FieldDefine(S("NUM"), 3, 'A'), 0);
    ASSERT_EQ(FieldDefine(S("CLI"), 4, 'A'), 0);
    ASSERT_EQ(FileDefine(3, S("LINEAS"), StrLit(where)), 0);
    ASSERT_EQ(FieldDefine(S("X"), 2, 'A'), 0);
    const KeySegment code{0, 4};
    const KeySegment name{4, 6};
    const KeySegment name_code[] = {{4, 6}, {0, 4}};
    ASSERT_EQ(KeyDefine(1, 1, &code), 0);
    ASSERT_EQ(KeyDefine(1, 1, &name), 0);
    ASSERT_EQ(KeyDefine(1, 2, name_code), 0);
    ASSERT_EQ(DefaultKeys(3), 0);
    for (uint8_t f = 1; f <= 3; ++f) ASSERT_EQ(RecordAreaCreate(f), 0);
  }

  // Sets both halves of file f's record area (blank-padded to the record length).
  static void SetRecord(uint8_t f, const std::string& current, const std::string& saved) {
    FileEntry e;
    ASSERT_TRUE(FileEntryOf(f, &e));
    std::string a = current;
    std::string b = saved;
    a.resize(e.record_length, ' ');
    b.resize(e.record_length, ' ');
    ASSERT_EQ(RegWrite(kRegRecordAreas, f - 1, StrLit(a + b)), 0);
  }

  // The newest open-list level as byte values.
  static std::vector<int> TopLevel() {
    std::vector<int> out;
    if (RegCount(kRegOpenLists) == 0) return out;
    const StrDesc top = RegPeek(kRegOpenLists);
    for (uint16_t i = 0; i < top.len; ++i) out.push_back(static_cast<unsigned char>(top.ptr[i]));
    return out;
  }

  // True when local indexed files can be opened on this build; otherwise the test is
  // skipped with the reason.
  bool LocalFilesWork() {
    const RuntimeError rc = DataFileOpen(kClientes, kOpenWrite);
    (void)DataFileClose(kClientes);
    return rc != kErrRemoved;
  }

  // Writes records "CODE NAME" into CLIENTES through the data-file operations.
  void Insert(const std::vector<std::string>& records) {
    for (const std::string& r : records) {
      SetRecord(kClientes, r, r);
      ASSERT_EQ(DataFileInsert(kClientes), 0) << r;
    }
  }

  TempFolder dir_;
};

#define SKIP_WITHOUT_LOCAL_FILES()                                                 \
  if (!LocalFilesWork()) GTEST_SKIP() << "records: needs the operations of local " \
                                         "indexed files, which give 148 on this build"

TEST_F(DataFunctionsTest, RegisteredOnceInTheirOrder) {
  const char* names[] = {"IER", "FILEFIND", "FILELOCATE", "FILEREL", "FILESEL", "KEY$"};
  for (uint16_t i = 0; i < 6; ++i) EXPECT_EQ(FnLookup(StrLit(names[i])), 31 + i) << names[i];
  EXPECT_EQ(FnArgRule(34), 4);
  EXPECT_EQ(FnArgRule(33), kArgRuleAll);
  ASSERT_EQ(DataFunctionsInstall(), 0);
  EXPECT_EQ(FnCount(), 36);
  EXPECT_NE(HookGet(kHookSortList), nullptr);
}

TEST_F(DataFunctionsTest, OpenListModeStrings) {
  Define("/nonexistent/velora-data");  // the walk fails; the level is pushed all the same
  struct Row {
    const char* list;
    std::vector<int> modes;
  };
  const Row rows[] = {
      {"CLIENTES;2,3", {2, 0, 8}},         // the last item without a mode: 0 | 8
      {"1,2", {1, 8, 0}},                  // an item without a mode before the last: 1
      {"2;1,1;2", {10, 1, 0}},             // the last item, whatever its place, reads first
      {"clientes", {8, 0, 0}},             // names upper-cased
      {"3;0", {0, 0, 8}},                  // the read-first bit opens even a mode 0
      {"LINEAS ; 4 , 1", {8, 0, 4}},       // blanks around parts
      {"1;1,1;2", {10, 0, 0}},             // a file named twice: the later item
  };
  for (const Row& row : rows) {
    ASSERT_EQ(RegTruncate(kRegOpenLists, 0), 0);
    const RuntimeError rc = OpenList(StrLit(row.list));
    EXPECT_GE(rc, kFirstError) << row.list;
    EXPECT_EQ(RegCount(kRegOpenLists), 1) << row.list;
    EXPECT_EQ(TopLevel(), row.modes) << row.list;
  }
  ASSERT_EQ(RegTruncate(kRegOpenLists, 0), 0);
}

TEST_F(DataFunctionsTest, OpenListRefusesUnknownFilesAndAnEmptyRestore) {
  Define();
  for (const char* list : {"1,NOPE;2", "4", "0", "1,,2", "1;256", "1;-1", "1;x", "2,1;2x", "1;65537"}) {
    ErrorDetailClear();
    EXPECT_EQ(OpenList(StrLit(list)), kErrFilesOpen) << list;
    EXPECT_EQ(RegCount(kRegOpenLists), 0) << list;  // nothing opened, nothing pushed
  }
  EXPECT_EQ(Eval("FILESEL('1,NOPE;2')"), "error 166: NOPE;2\r\nFILESEL('1,NOPE;2')");
  EXPECT_EQ(Eval("FILESEL('RESTORE')"), "error 141: RESTORE\r\nFILESEL('RESTORE')");
  EXPECT_EQ(Eval("FILESEL(' restore ')").substr(0, 18), "error 141: RESTORE");
}

TEST_F(DataFunctionsTest, AFailedOpeningEndsTheWalkAndNamesTheFile) {
  Define("/nonexistent/velora-data");
  ErrorDetailClear();
  const RuntimeError rc = OpenList(S("1;1,3;1"));
  EXPECT_GE(rc, kFirstError);
  // The highest file is opened first, and its failure ends the walk.
  std::string joined;
  {
    ScratchScope scope;
    joined = Str(PathJoin(CurrentFolder(), S("LINEAS")));
  }
  const std::string detail = Str(ErrorDetailText());
  ASSERT_GE(detail.size(), joined.size());
  EXPECT_EQ(detail.substr(detail.size() - joined.size()), joined);
  EXPECT_EQ(detail.find("CLIENTES"), std::string::npos);
  EXPECT_FALSE(DataFileIsOpen(1));
  // RESTORE takes the level back and, with none left, closes every file.
  EXPECT_EQ(OpenList(S("RESTORE")), 0);
  EXPECT_EQ(RegCount(kRegOpenLists), 0);
  EXPECT_EQ(OpenList(S("RESTORE")), kErrInternal);
}

TEST_F(DataFunctionsTest, ArgumentsOfTheFileFunctions) {
  Define();
  ASSERT_EQ(VarIntWrite(kSysCurFil, 2), 0);
  FileControl(1).status = 1;
  FileControl(2).status = 3;
  struct Row {
    const char* expr;
    const char* want;
  };
  const Row rows[] = {
      {"IER(1)", "1"},
      {"IER('CLIENTES')", "1"},
      {"IER()", "3"},  // the current file
      {"IER(4)", "error 151"},
      {"IER('NOPE')", "error 151: NOPE"},
      {"IER(1;2)", "error 147"},
      {"FILEREL(1;1;1)", "error 163: relation 1R1K"},  // file 2 has no relations
      {"FILEREL(9;1;1;2)", "error 151"},
      {"FILEREL(1;-1;1)", "error 168"},
      {"FILEREL(1;1)", "error 147"},
      {"FILEREL(1;1;1;2;3)", "error 147"},
      {"FILELOCATE()", "error 147"},
      {"FILELOCATE(1)", "error 128"},
      {"FILELOCATE('NXT';7)", "error 151"},
      {"FILELOCATE('NXT';1;2)", "error 147"},
      {"FILEFIND()", "error 147"},
      {"FILEFIND('A';9)", "error 151"},
      {"FILEFIND('A';1;1;0;0)", "error 147"},
      {"FILEFIND('A';1;'K')", "error 128"},
      {"FILESEL()", "error 147"},
      {"FILESEL('A';1;2)", "error 147"},
      {"FILESEL(1;2)", "error 128"},
      {"KEY$(1;1;3)", "error 147"},
      {"KEY$(1;4)", "error 168"},
      {"KEY$(0)", "\"\""},
      {"KEY$(1;1;1;1;1)", "error 147"},
  };
  for (const Row& row : rows) {
    const std::string got = Eval(row.expr);
    EXPECT_EQ(got.substr(0, std::string(row.want).size()), row.want) << row.expr << " gave " << got;
  }
}

TEST_F(DataFunctionsTest, KeyOfARecordHalf) {
  Define();
  SetRecord(kClientes, "0007SMITH ", "0003JONES ");
  ASSERT_EQ(VarIntWrite(kSysCurFil, 1), 0);
  struct Row {
    const char* expr;
    const char* want;
  };
  const Row rows[] = {
      {"KEY$()", "\"0007\""},
      {"KEY$(1)", "\"0007\""},
      {"KEY$('CLIENTES';2)", "\"SMITH \""},
      {"KEY$(1;3)", "\"SMITH 0007\""},
      {"KEY$(1;3;1;1)", "\"SMITH \""},   // cut to the first field
      {"KEY$(1;3;2)", "\"JONES 0003\""},  // the saved half
      {"KEY$(1;3;2;2)", "\"JONES 0003\""},
      {"KEY$(1;0;2)", "\"0003\""},      // key 0: the current key
  };
  for (const Row& row : rows) EXPECT_EQ(Eval(row.expr), row.want) << row.expr;
  ASSERT_EQ(CurrentKey(kClientes, 2), 2);
  EXPECT_EQ(Eval("KEY$(1)"), "\"SMITH \"");
}

TEST_F(DataFunctionsTest, FileSelOpensAndClosesExpressionFileHandles) {
  Define();
  const std::string path = InternalPath(dir_.path() + "/out.txt");
  EXPECT_EQ(Eval("H=FILESEL('" + path + "';2);H"), "3");
  EXPECT_NE(FileHandleStream(3), nullptr);
  EXPECT_EQ(Eval("WRITE(H;-1;'abc')"), "0");
  EXPECT_EQ(Eval("FILESEL(H)"), "0");
  EXPECT_EQ(FileHandleStream(3), nullptr);
  EXPECT_EQ(dir_.Read("out.txt"), "abc");
  // Closing the standard streams does nothing.
  EXPECT_EQ(Eval("FILESEL(1)"), "0");
  // A file that cannot be opened is the open's error, with its name.
  const std::string missing = InternalPath(dir_.path() + "/none/x.txt");
  const std::string got = Eval("FILESEL('" + missing + "';8)");
  EXPECT_EQ(got.substr(0, 11), "error 65535") << got;
  EXPECT_NE(got.find("x.txt"), std::string::npos) << got;
  EXPECT_EQ(Eval("FILESEL('" + missing + "';8+128)").substr(0, 9), "error 164");
}

TEST_F(DataFunctionsTest, SortListsOrderByKeyAndKeepDuplicatesInOrder) {
  Define();
  // By key 1 (CODE): equal codes stay in the order they were added.
  ASSERT_EQ(Eval("H$=SORT$('NEW';1);FN#SLEN(H$)"), "24");
  for (const char* r : {"0002bob", "0001ann", "0002abe", "0003cat"}) {
    EXPECT_EQ(Eval(std::string("SORT$('ADD';H$;'") + r + "')"), "\"\"") << r;
  }
  struct Step {
    const char* word;
    int status;
    const char* record;
  };
  const Step steps[] = {
      {"TOP", 0, "0001ann"},  {"NXT", 0, "0002bob"},      {"next", 0, "0002abe"},
      {"NXT", 0, "0003cat"},  {"NXT", 2, ""},             {"PRV", 0, "0003cat"},  // back from past the end
      {"PRV", 0, "0002abe"},  {"FND", 0, "0002bob"},      // the first of its key
      {"BLS", 0, "0002abe"},  {"RLD", 0, "0002bob"},      {"BOTTOM", 0, "0003cat"},
      {"TOP", 0, "0001ann"},  {"PREVIOUS", 1, ""},        {"NXT", 0, "0001ann"},
      {"NEW", 3, ""},         {"NXT", 0, "0001ann"},      {"XYZ", 3, ""},          // any other word: NEW
      {"LST", 0, "0001ann"},  // without a current record: the first
  };
  for (const Step& s : steps) {
    EXPECT_EQ(Eval(std::string("SORT$('MOVE';H$;'") + s.word + "')"), "\"\"") << s.word;
    EXPECT_EQ(VarIntRead(kSysIer), s.status) << s.word;
    EXPECT_EQ(Eval("SORT$('GET';H$)"), std::string("\"") + s.record + "\"") << s.word;
  }
  // DEL removes the current record; the next step goes on from where it was.
  EXPECT_EQ(Eval("SORT$('MOVE';H$;'NXT');SORT$('MOVE';H$;'DEL');_IER"), "0");
  EXPECT_EQ(Eval("SORT$('GET';H$)"), "\"\"");
  EXPECT_EQ(Eval("SORT$('MOVE';H$;'NXT');SORT$('GET';H$)"), "\"0002abe\"");
  EXPECT_EQ(Eval("SORT$('MOVE';H$;'PRV');SORT$('GET';H$)"), "\"0001ann\"");
  // A record added before the current one leaves the current record where it is.
  EXPECT_EQ(Eval("SORT$('ADD';H$;'0000zed');SORT$('GET';H$)"), "\"0001ann\"");
  EXPECT_EQ(Eval("SORT$('MOVE';H$;'PRV');SORT$('GET';H$)"), "\"0000zed\"");
  EXPECT_EQ(Eval("SORT$('KILL';H$)"), "\"\"");
  EXPECT_EQ(Eval("SORT$('GET';H$)").substr(0, 9), "error 135");
  EXPECT_EQ(Eval("SORT$('KILL';H$)").substr(0, 9), "error 135");
  EXPECT_EQ(Eval("SORT$('GET';'SORTLIST00000000000000ZZ')").substr(0, 9), "error 135");
  EXPECT_EQ(SortListCount(), 0);
}

TEST_F(DataFunctionsTest, SortListKeysWholeRecordsAndLimits) {
  Define();
  struct Row {
    const char* make;  // the arguments of NEW
    std::vector<std::string> order;
  };
  const std::vector<std::string> records = {"0002bob", "0001cat", "0003ann", "0004bob"};
  const Row rows[] = {
      {"0", {"0001cat", "0002bob", "0003ann", "0004bob"}},           // the whole record
      {"1;2", {"0003ann", "0002bob", "0004bob", "0001cat"}},         // NAME
      {"'CLIENTES';3", {"0003ann", "0002bob", "0004bob", "0001cat"}},  // NAME, CODE
      {"1;3;1", {"0003ann", "0002bob", "0004bob", "0001cat"}},       // NAME only
  };
  for (const Row& row : rows) {
    ASSERT_EQ(Eval(std::string("H$=SORT$('NEW';") + row.make + ");1"), "1") << row.make;
    for (const std::string& r : records) ASSERT_EQ(Eval("SORT$('ADD';H$;'" + r + "')"), "\"\"");
    std::vector<std::string> got;
    for (const char* w = "TOP"; Eval(std::string("SORT$('MOVE';H$;'") + w + "');_IER") == "0"; w = "NXT") {
      const std::string r = Eval("SORT$('GET';H$)");
      got.push_back(r.substr(1, r.size() - 2));
    }
    EXPECT_EQ(got, row.order) << row.make;
    ASSERT_EQ(Eval("SORT$('KILL';H$)"), "\"\"");
  }
  // Equal NAME with the cut key keeps insertion order; NAME then CODE sorts by CODE.
  ASSERT_EQ(Eval("H$=SORT$('NEW';1;3;1);SORT$('ADD';H$;'0009bob');SORT$('ADD';H$;'0001bob');1"), "1");
  EXPECT_EQ(Eval("SORT$('MOVE';H$;'TOP');SORT$('GET';H$)"), "\"0009bob\"");
  ASSERT_EQ(Eval("H$=SORT$('NEW';1;3);SORT$('ADD';H$;'0009bob');SORT$('ADD';H$;'0001bob');1"), "1");
  EXPECT_EQ(Eval("SORT$('MOVE';H$;'TOP');SORT$('GET';H$)"), "\"0001bob\"");
  // An empty list has no first record; a short record counts blanks for what it lacks.
  ASSERT_EQ(Eval("E$=SORT$('NEW';1;2);SORT$('MOVE';E$;'TOP');_IER"), "2");
  EXPECT_EQ(Eval("SORT$('MOVE';E$;'PRV');_IER"), "1");
  EXPECT_EQ(Eval("SORT$('ADD';E$;'00');SORT$('ADD';E$;'0001a');SORT$('MOVE';E$;'TOP');SORT$('GET';E$)"), "\"00\"");
  // Bad files and keys, and the limit of lists alive at once.
  EXPECT_EQ(Eval("SORT$('NEW';4)").substr(0, 9), "error 151");
  EXPECT_EQ(Eval("SORT$('NEW';'NOPE')").substr(0, 9), "error 151");
  EXPECT_EQ(Eval("SORT$('NEW';1;5)").substr(0, 9), "error 168");
  while (SortListCount() < kSortListsMax) ASSERT_EQ(Eval("FN#SLEN(SORT$('NEW';0))"), "24");
  EXPECT_EQ(Eval("SORT$('NEW';0)").substr(0, 9), "error 168");
  // The session's end releases the lists it left.
  WindowInstall(nullptr);
  ASSERT_EQ(RuntimeClose(), 0);
  EXPECT_EQ(SortListCount(), 0);
  ASSERT_EQ(RuntimeOpen(), 0);
  WindowInstall(&window_);
}

TEST_F(DataFunctionsTest, SqlChildTakesAResultSlotOfTheSession) {
  ASSERT_EQ(VarIntWrite(kSysSqlStk, 0), 0);
  // Slot 1 is the first without a result; releasing it answers 0.
  EXPECT_EQ(Eval("SQLCHILD(S=_SQLSTK)"), "0");
  EXPECT_EQ(Eval("S"), "1");
  EXPECT_EQ(VarIntRead(kSysSqlStk), 0);
}

TEST_F(DataFunctionsTest, AReturningProcedureTakesBackItsFilesAndLevels) {
  Define("/nonexistent/velora-data");
  // The procedure opens a list (its failure caught) and defines a file of its own.
  static RuntimeError (*const define)(uint16_t, const CommandArgs&) = [](uint16_t code, const CommandArgs&) {
    if (code != ScriptKeywordCode(StrLit("LOADSTRUCT"))) return kOk;
    if (RuntimeError rc = StructSave()) return rc;
    if (RuntimeError rc = FileDefine(0, StrLit("EXTRA"), StrLit(""))) return rc;
    return FieldDefine(StrLit("E"), 1, 'A');
  };
  ScriptInstall();
  ScriptSetCommandHandler(0, define);
  const std::string script = dir_.Write("proc.prx", "ERR(FILESEL('1;1'))\r\nLOADSTRUCT 1\r\nN=FN#SLEN('x')\r\nEND\r\n");
  ASSERT_EQ(ScriptRun(S(""), StrLit(InternalPath(script)), 0), 0);
  EXPECT_EQ(RegCount(kRegOpenLists), 0);
  EXPECT_EQ(FileCount(), 3);
  // A run entered at a named entry point keeps what it did.
  const std::string named =
      dir_.Write("named.prx", "DEF_FN MAIN\r\nERR(FILESEL('1;1'))\r\nLOADSTRUCT 1\r\nEND\r\n");
  ASSERT_EQ(ScriptRun(S("MAIN"), StrLit(InternalPath(named)), 0), 0);
  EXPECT_EQ(RegCount(kRegOpenLists), 1);
  EXPECT_EQ(FileCount(), 4);
  ASSERT_EQ(StructRestore(), 0);
  ASSERT_EQ(OpenList(S("RESTORE")), 0);
}

// --- records ------------------------------------------------------------------------

TEST_F(DataFunctionsTest, RecordsLocateAndFindThroughTheFunctions) {
  Define();
  SKIP_WITHOUT_LOCAL_FILES();
  // Opening reads the first record: an empty file may report that it found none.
  ASSERT_LT(OpenList(S("CLIENTES;2")), kFirstError);
  Insert({"0002bob", "0001ann", "0003cat"});
  ASSERT_EQ(VarIntWrite(kSysCurFil, 1), 0);
  struct Row {
    const char* expr;
    const char* want;
  };
  const Row rows[] = {
      {"FILELOCATE('TOP';1)", "0"},      {"CODE{1}", "\"0001\""},   {"IER(1)", "0"},
      {"FILELOCATE('NEXT')", "0"},       {"CODE{1}", "\"0002\""},   {"FILELOCATE('BOT')", "0"},
      {"CODE{1}", "\"0003\""},           {"FILELOCATE('NXT')", "2"}, {"IER()", "2"},
      {"FILEFIND('0002';1)", "0"},       {"NAME{1}", "\"bob   \""}, {"FILEFIND('0009';1)", "2"},
      {"FILEFIND('0009';1;1;4)", "0"},   {"FILEFIND('0009';1)", "0"},
      {"FILEFIND('cat   ';1;2)", "0"},      {"CODE{1}", "\"0003\""},
      // A condition: the steps after the first record, until it holds.
      {"FILEFIND(\"NAME{1}=='cat*'\";1;0;8)", "0"}, {"CODE{1}", "\"0003\""},
      {"FILEFIND(\"NAME{1}=='ann*'\";1;1;8)", "2"},  // the first record is not tested
      {"FILEFIND('0003';1;1)", "0"},     {"FILELOCATE('DEL';1)", "0"},
      {"FILEFIND('0003';1;1)", "2"},
  };
  for (const Row& row : rows) EXPECT_EQ(Eval(row.expr), row.want) << row.expr;
  EXPECT_EQ(Eval("FILESEL('RESTORE')"), "0");
  EXPECT_FALSE(DataFileIsOpen(kClientes));
}

TEST_F(DataFunctionsTest, RecordsRestoreAppliesTheLevelBelow) {
  Define();
  SKIP_WITHOUT_LOCAL_FILES();
  ASSERT_LT(OpenList(S("CLIENTES;2")), kFirstError);
  ASSERT_LT(OpenList(S("PEDIDOS;2")), kFirstError);
  EXPECT_FALSE(DataFileIsOpen(1));
  EXPECT_TRUE(DataFileIsOpen(2));
  ASSERT_LT(OpenList(S("RESTORE")), kFirstError);
  EXPECT_TRUE(DataFileIsOpen(1));
  EXPECT_FALSE(DataFileIsOpen(2));
  EXPECT_EQ(FileControl(1).open_mode & 0x7, kOpenWrite);
  ASSERT_EQ(OpenList(S("RESTORE")), 0);
  EXPECT_FALSE(DataFileIsOpen(1));
  EXPECT_EQ(RegCount(kRegOpenLists), 0);
}

}  // namespace
}  // namespace velora
