// The process hook and the record events that call it, on local indexed files: the
// form structure a transfer loads, every case of the hook's table, and a SAVE event
// that posts a registry record. The same chain on tables of the PostgreSQL server
// closes the file.
//
// Files: 1 DOC (NUM 4, AMOUNT 8; key 1 NUM), 6 REG (NUM 4, SEQ 3, AMOUNT 8; key 1
// NUM+SEQ, key 2 NUM), 14 LIN (NUM 4, LINE 3, ACT 1, AMT 8; key 1 NUM+LINE, key 2 NUM),
// the numbers between them one-field files nobody uses. DOC reaches REG and LIN by
// its number (relation 1, key 2); a line reaches its registry record by number and
// line (relation 1) or by number and "999" (relation 3).
#include "app/process_hook.h"

#include <string>
#include <utility>
#include <vector>

#include "app/session_wiring.h"
#include "data/data_file.h"
#include "data/data_functions.h"
#include "data/field_hooks.h"
#include "data/relations.h"
#include "data/structure.h"
#include "lang/expr.h"
#include "lang/numbers.h"
#include "runtime/error_codes.h"
#include "runtime/fixed_number.h"
#include "runtime/hooks.h"
#include "runtime/native_path.h"
#include "runtime/params.h"
#include "runtime/registers.h"
#include "runtime/scratch.h"
#include "runtime/strings.h"
#include "runtime/variables.h"
#include "tests/support/runtime_fixture.h"

namespace velora {
namespace {

using testing::TempFolder;

constexpr uint8_t kDoc = 1;
constexpr uint8_t kReg = kRegistryFile;
constexpr uint8_t kLin = kDocLinesFile;

struct Field {
  const char* name;
  uint16_t length;
  char type;
};

class ProcessHookTest : public testing::RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    ASSERT_EQ(RegWrite(kRegSession, kSlotAppCode, StrLit("RT:Hooks")), kOk);
    ASSERT_EQ(RegWrite(kRegSession, kSlotDefaultFolder, StrLit(InternalPath(folder_.path()))), kOk);
    ASSERT_EQ(SessionWire(SessionWiring{}), kOk);
    VarIntFlag(kSysUpStat, kUpActions, true);
    for (uint8_t f = 1; f <= kLin; ++f) {
      if (f == kDoc) {
        Define("DOC", {{"NUM", 4, 'A'}, {"AMOUNT", 8, 'N'}}, {{{0, 4}}});
      } else if (f == kReg) {
        Define("REG", {{"NUM", 4, 'A'}, {"SEQ", 3, 'A'}, {"AMOUNT", 8, 'N'}}, {{{0, 4}, {4, 3}}, {{0, 4}}});
      } else if (f == kLin) {
        Define("LIN", {{"NUM", 4, 'A'}, {"LINE", 3, 'A'}, {"ACT", 1, 'N'}, {"AMT", 8, 'N'}},
               {{{0, 4}, {4, 3}}, {{0, 4}}});
      } else {
        Define(("F" + std::to_string(f)).c_str(), {{"X", 1, 'A'}}, {{{0, 1}}});
      }
    }
    ASSERT_EQ(RelationAppend(kDoc, StrLit("6R1K2=NUM{}:14R1K2=NUM{}")), kOk);
    ASSERT_EQ(RelationAppend(kLin, StrLit("6R1K1=NUM{}+LINE{}:6R3K1=NUM{}+'999'")), kOk);
    for (uint8_t f : {kDoc, kReg, kLin}) ASSERT_EQ(DataFileOpen(f, kOpenWrite), kOk);
    CurrentFile(kDoc, true);
  }
  void TearDown() override {
    FormStructureRelease();
    DataFileCloseAll();
    RuntimeTest::TearDown();
  }
  void Define(const char* name, const std::vector<Field>& fields, const std::vector<std::vector<KeySegment>>& keys) {
    ASSERT_EQ(FileDefine(0, StrLit(name), StrLit(InternalPath(folder_.path()))), kOk);
    for (const Field& f : fields) ASSERT_EQ(FieldDefine(StrLit(f.name), f.length, f.type), kOk);
    const uint8_t f = FileCount();
    for (const auto& key : keys) ASSERT_EQ(KeyDefine(f, static_cast<uint16_t>(key.size()), key.data()), kOk);
  }
  // Runs statements; "" or "error N".
  static std::string Run(const std::string& text) {
    const RuntimeError rc = ExprRun(StrLit(text));
    return rc == 0 ? "" : "error " + std::to_string(rc);
  }
  static std::string Eval(const std::string& text) {
    ScratchScope scope;
    const RuntimeError kind = ExprEval(StrLit(text));
    if (kind == kExprString) return std::string(ScratchTop().view());
    if (kind == kExprNumber) {
      return std::string(NumberToText(FixedRead(ScratchTop()), static_cast<uint16_t>(FixedPrecision())).view());
    }
    return "error " + std::to_string(kind);
  }
  // Inserts a record of f from its fields' statements ("NUM{6}='0001';...").
  void Insert(uint8_t f, const std::string& statements) {
    ASSERT_EQ(RecordClear(f), kOk);
    ASSERT_EQ(Run(statements), "") << statements;
    ASSERT_EQ(DataFileInsert(f), kOk) << statements;
  }
  // Every record of f in key 1 order: trimmed fields joined with '|', records with ';'.
  static std::string All(uint8_t f) {
    std::string out;
    FileEntry e;
    FileEntryOf(f, &e);
    CurrentKey(f, 1);
    for (RuntimeError rc = DataFileRead(f, kCmdTop); rc == kOk; rc = DataFileRead(f, kCmdNxt)) {
      if (!out.empty()) out += ';';
      for (uint16_t j = 1; j <= e.field_count; ++j) {
        ScratchScope scope;
        out += (j > 1 ? "|" : "") + std::string(StrTrim(FieldGet(f, j, 1), 3).view());
      }
    }
    return out;
  }
  // Writes the form structure and loads it.
  void Form(const std::string& lines) {
    folder_.Write("FORM.DAT", lines);
    ASSERT_EQ(FormStructureLoad(StrLit(InternalPath(folder_.path() + "/FORM.DAT"))), kOk);
  }
  // Reads the document `num` as a form would before its event.
  void Document(const char* num) {
    ASSERT_EQ(DataFileFind(kDoc, 1, StrLit(num), 0), kOk);
    CurrentFile(kDoc, true);
  }
  RuntimeError Hook(uint16_t event, const std::string& commands) {
    EXPECT_EQ(VarIntWrite(kSysAux, static_cast<int16_t>(event)), kOk);
    return HookGet(kHookProcess)(StrLit(commands));
  }
  // The texts of the message boxes shown since box number `from`.
  std::vector<std::string> Boxes(size_t from = 0) const {
    std::vector<std::string> out;
    for (size_t i = from; i < window_.boxes().size(); ++i) out.push_back(window_.boxes()[i].text);
    return out;
  }

  TempFolder folder_;
};

TEST_F(ProcessHookTest, FormStructureIsAParameterFile) {
  EXPECT_FALSE(FormStructureLoaded());
  EXPECT_EQ(FormStructureLoad(StrLit(InternalPath(folder_.path() + "/NONE.DAT"))), kErrFileNotFound);
  EXPECT_FALSE(FormStructureLoaded());
  Form("SET$=\"NUM{}<>'' & 1\"\r\nINDEX%=2\r\nPRCNAME$=\"10:Registry\"\r\nSET$=\"later\"\r\n");
  EXPECT_TRUE(FormStructureLoaded());
  ScratchScope scope;
  EXPECT_EQ(Str(FormParam(StrLit("SET$"))), "NUM{}<>'' & 1");
  EXPECT_EQ(Str(FormParam(StrLit("INDEX%"))), "2");
  EXPECT_EQ(Str(FormParam(StrLit("PRCNAME$"))), "10:Registry");
  EXPECT_EQ(Str(FormParam(StrLit("SAVED$"))), "");
  // Parameter files loaded meanwhile do not hide it; the stack is left as it was.
  EXPECT_EQ(RegCount(kRegParameters), 0);
  // A name without folder is found in the default folder.
  ASSERT_EQ(FormStructureLoad(StrLit("FORM.DAT")), kOk);
  EXPECT_EQ(Str(FormParam(StrLit("INDEX%"))), "2");
  FormStructureRelease();
  EXPECT_FALSE(FormStructureLoaded());
  EXPECT_EQ(Str(FormParam(StrLit("SET$"))), "");
}

// Each case of the table, by event and command, with what it leaves in the files, the
// variables and the message boxes.
TEST_F(ProcessHookTest, EveryCaseOfTheTable) {
  struct Row {
    const char* name;
    const char* form;        // the form structure's lines
    std::vector<std::pair<uint8_t, std::string>> before;  // records inserted first
    uint16_t event;
    const char* commands;
    RuntimeError result;
    const char* reg;         // REG afterwards
    const char* lin;         // LIN afterwards
    const char* check;       // an expression and its value "expr=>value", or ""
    std::vector<std::string> boxes;
  } rows[] = {
      {"LOAD Invoice, SET$ holds: 1001 and 163", "SET$=\"1\"", {}, kEventLoad, "Invoice", kErrData, "", "", "",
       {"Tipos de IVA no definidos. Facturas no generadas"}},
      {"LOAD Invoice, SET$ false: nothing", "SET$=\"0\"", {}, kEventLoad, "Invoice", 0, "", "", "", {}},
      {"SAVE Registry, SET$ 1 inserts", "SET$=\"1\"\nWR_EXP$=\"NUM{6}=NUM{1};SEQ{6}='001';AMOUNT{6}=AMOUNT{1}\"", {},
       kEventSave, "Registry", 0, "0001|001|250", "", "", {}},
      {"SAVE Registry, SET$ 0 updates", "SET$=\"0\"\nWR_EXP$=\"AMOUNT{6}=AMOUNT{1}+1\"",
       {{kReg, "NUM{6}='0001';SEQ{6}='001';AMOUNT{6}=5"}}, kEventSave,
       "Registry", 0, "0001|001|251", "", "", {}},
      {"SAVE Registry, WR_EXP$ fails: nothing written", "SET$=\"1\"\nWR_EXP$=\"FN#SLEN()\"", {}, kEventSave,
       "Registry", kErrSyntax, "", "", "", {}},
      {"SAVE Registry, SET$ empty: only WR_EXP$", "WR_EXP$=\"W#=7\"", {}, kEventSave, "Registry", 0, "", "",
       "W#=>7", {}},
      {"SAVE Invoice, SET$ false: 1001, 0", "SET$=\"0\"\nWRITECAB0$=\"H#=1\"", {}, kEventSave, "Invoice", 0, "", "",
       "H#=>0", {"Tipos de IVA no definidos. Facturas no generadas"}},
      {"SAVE Invoice, header then lines", "SET$=\"1\"\nWRITECAB0$=\"H#=H#+1\"\nWRITELINS$=\"L#=H#*10\"", {},
       kEventSave, "Invoice", 0, "", "", "L#=>10", {}},
      {"SAVE Invoice, a failing header ends it", "SET$=\"1\"\nWRITECAB0$=\"FN#SLEN()\"\nWRITELINS$=\"L#=3\"", {},
       kEventSave, "Invoice", kErrSyntax, "", "", "L#=>0", {}},
      {"SAVE Cash: _AUX and _AUXSTAT restored", "", {}, kEventSave, "Cash /TITLE$='Caja'", 0, "", "",
       "_AUX*100000+_AUXSTAT=>400000", {}},
      {"DELETE Registry: the document's registry records", "",
       {{kReg, "NUM{6}='0001';SEQ{6}='001'"}, {kReg, "NUM{6}='0001';SEQ{6}='002'"},
        {kReg, "NUM{6}='0002';SEQ{6}='002'"}},
       kEventDelete, "Registry", 0, "0002|002|", "", "", {}},
      {"DELETE Invoice: lines, then registry", "",
       {{kReg, "NUM{6}='0001';SEQ{6}='001'"}, {kLin, "NUM{14}='0001';LINE{14}='001'"},
        {kLin, "NUM{14}='0001';LINE{14}='002'"}, {kLin, "NUM{14}='0003';LINE{14}='002'"}},
       kEventDelete, "Invoice", 0, "", "0003|002||", "", {}},
      {"DELETE Payments: the file the argument names", "",
       {{kLin, "NUM{14}='0001';LINE{14}='001'"}, {kReg, "NUM{6}='0001';SEQ{6}='001'"}}, kEventDelete,
       "Payments LIN", 0, "0001|001|", "", "", {}},
      {"DELETE Payments: a file without relation gives 144", "", {}, kEventDelete, "Payments F2",
       kErrIndexCommand, "", "", "", {}},
      {"INIT has no case", "", {}, kEventInit, "Registry", kErrData, "", "", "", {}},
      {"an unknown command gives 163 and ends the list", "WR_EXP$=\"W#=1\"", {}, kEventSave, "Nope,Registry",
       kErrData, "", "", "W#=>0", {}},
      {"a list runs in order while 0", "SET$=\"1\"\nWRITECAB0$=\"H#=5\"\nWR_EXP$=\"W#=H#;NUM{6}='0009'\"", {}, kEventSave,
       "Invoice, Registry", 0, "0009||", "", "W#=>5", {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    for (uint8_t f : {kReg, kLin}) ASSERT_EQ(DataFileEmpty(f), kOk);
    ASSERT_EQ(DataFileEmpty(kDoc), kOk);
    Insert(kDoc, "NUM{1}='0001';AMOUNT{1}=250");
    ASSERT_EQ(Run("W#=0;H#=0;L#=0"), "");
    const size_t boxes = window_.boxes().size();
    Form(r.form);
    for (const auto& [f, statements] : r.before) Insert(f, statements);
    // The registry record as read, for an update.
    if (!r.before.empty() && r.before[0].first == kReg) {
      ASSERT_EQ(DataFileFind(kReg, 1, StrLit("0001001"), 0), kOk);
    }
    Document("0001");
    EXPECT_EQ(Hook(r.event, r.commands), r.result);
    EXPECT_EQ(All(kReg), r.reg);
    EXPECT_EQ(All(kLin), r.lin);
    if (*r.check) {
      const std::string check(r.check);
      const size_t arrow = check.find("=>");
      EXPECT_EQ(Eval(check.substr(0, arrow)), check.substr(arrow + 2));
    }
    EXPECT_EQ(Boxes(boxes), r.boxes);
  }
}

// DELETE Registry for a file without a relation to the registry: message 1002 as a
// notice, and the delete goes on.
TEST_F(ProcessHookTest, DeleteRegistryWithoutRelationIsANotice) {
  CurrentFile(kLin, true);
  ASSERT_EQ(RegWrite(kRegRelations, kLin - 1, StrLit("")), kOk);
  Form("");
  EXPECT_EQ(Hook(kEventDelete, "Registry"), 0);
  EXPECT_EQ(Boxes(), std::vector<std::string>{"Configuracion de Terminal Trans"});
}

// CHECK, Payments: the lines of document 0001 (LIN by key 2) each do what ACT says to
// their registry record; SAVED$ closes the check with 1.
TEST_F(ProcessHookTest, PaymentCheck) {
  Insert(kReg, "NUM{6}='0001';SEQ{6}='002';AMOUNT{6}=9");
  Insert(kReg, "NUM{6}='0001';SEQ{6}='999';AMOUNT{6}=1");
  Insert(kReg, "NUM{6}='0001';SEQ{6}='003';AMOUNT{6}=2");
  Insert(kReg, "NUM{6}='0001';SEQ{6}='006';AMOUNT{6}=6");
  const char* lines[][3] = {{"001", "4", "40"}, {"002", "2", "20"}, {"003", "3", "30"}, {"004", "5", "50"},
                            {"005", "0", "1"}, {"006", "1", "6"}};
  for (auto& l : lines) {
    Insert(kLin, std::string("NUM{14}='0001';LINE{14}='") + l[0] + "';ACT{14}=" + l[1] + ";AMT{14}=" + l[2]);
  }
  Insert(kLin, "NUM{14}='0002';LINE{14}='001';ACT{14}=2;AMT{14}=7");
  Form("SET$=\"'0001'\"\nINDEX%=2\nRD_COND$=\"ACT{}\"\n"
       "WR_EXP$=\"AMOUNT{6}=AMOUNT{6}+AMT{14},AMOUNT{6}=AMT{14}\"\nSAVED$=\"S#=_COUNT\"");
  ASSERT_EQ(VarCountWrite(0), kOk);
  CurrentFile(kLin, true);
  EXPECT_EQ(Hook(kEventCheck, "Payments"), 1);
  // 001 (4): created with item 2; 002 (2): deleted; 003 (3): item 1 added to it;
  // 004 (5): item 1 into the record of relation 3 (999); 005 (0): nothing; 006 (1):
  // its registry records withdrawn.
  EXPECT_EQ(All(kReg), "0001|001|40;0001|003|32;0001|999|51");
  EXPECT_EQ(Eval("S#"), "4");
}

// A record event runs the actions of PRCNAME$ whose conditions hold, _AUX holding its
// number: the SAVE of a document posts its registry record through hook 10.
TEST_F(ProcessHookTest, SaveEventPostsTheRegistry) {
  Form("SET$=\"1\"\nWR_EXP$=\"NUM{6}=NUM{1};SEQ{6}='001';AMOUNT{6}=AMOUNT{1}\"\n"
       "PRCNAME$=\"10:Registry;10:Registry\"\nUSR_COND$=\"_AUX==4;_AUX==5\"");
  Insert(kDoc, "NUM{1}='0007';AMOUNT{1}=12");
  ASSERT_EQ(VarIntWrite(kSysAux, 9), kOk);
  EXPECT_EQ(RecordEvent(kDoc, kEventInit), 0);
  EXPECT_EQ(All(kReg), "");
  EXPECT_EQ(RecordEvent(kDoc, kEventSave), 0);
  EXPECT_EQ(All(kReg), "0007|001|12");
  EXPECT_EQ(VarIntRead(kSysAux), 9);
  Document("0007");
  EXPECT_EQ(RecordEvent(kDoc, kEventDelete), 0);
  EXPECT_EQ(All(kReg), "");
  // An action for another hook than 10 is none of ours.
  Form("PRCNAME$=\"11:Registry\"");
  EXPECT_EQ(RecordEvent(kDoc, kEventSave), kErrData);
}

}  // namespace
}  // namespace velora
