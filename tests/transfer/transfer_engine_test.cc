// The record transfer engine in one session: what the operator is shown (bounds form,
// confirmation, the count question and notice, errors), the apply hook, and what is
// left behind on every path — on a local indexed file of a dictionary.
#include "transfer/transfer_engine.h"

#include <unistd.h>

#include <string>
#include <vector>

#include "data/data_file.h"
#include "data/dictionary.h"
#include "data/field_hooks.h"
#include "runtime/hooks.h"
#include "runtime/log.h"
#include "runtime/native_path.h"
#include "runtime/registers.h"
#include "runtime/scratch.h"
#include "runtime/strings.h"
#include "runtime/variables.h"
#include "tests/support/runtime_fixture.h"
#include "transfer/transfer_def.h"

namespace velora {
namespace {

using testing::TempFolder;

constexpr uint16_t kImportDelimited = kKindImportDelimited;  // 53
constexpr uint16_t kUpStatTriggers = 0x1;
constexpr uint16_t kUpStatLoop = 0x10;

class TransferEngineTest : public testing::RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    LogSetFile(StrLit(Internal("session.log")));
    folder_.Write("LBDICC.DAT",
                  "01*          *01ALMACEN\r\n"
                  "01       004 ACODE\r\n"
                  "01       008 ANAME\r\n"
                  "01       003 NQTY\r\n"
                  "31 <0001004>\r\n");
    const std::string folder = InternalPath(folder_.path());
    ASSERT_EQ(StructLoad(StrLit(folder), S("LB"), StrLit(folder)), 0);
    FieldHooksInstall();  // conditions and expressions read the file's fields
  }
  void TearDown() override {
    DataFileCloseAll();
    TransferRegisterClear();
    HookInstall(kHookApply, nullptr);
    RuntimeTest::TearDown();
  }

  std::string Internal(const std::string& name) const { return InternalPath(folder_.path() + "/" + name); }
  // Runs the transfer of `name` in the folder; register 10's FILE is filled first.
  RuntimeError Run(const std::string& name, uint16_t flags, TransferReport* report = nullptr) {
    const std::string path = Internal(name);
    TransferRunOptions options;
    options.report = report;
    if (TransferSlotSet(kOptFile, S("ALMACEN")) != kOk) return kErrInternal;
    return RunTransfer(StrLit(path), flags, nullptr, &options);
  }
  // The records of ALMACEN in key order, "CODE|NAME|QTY;..." with blanks trimmed.
  std::string Records() {
    std::string out;
    RuntimeError rc = DataFileOpen(1, kOpenRead);
    if (rc == kOk) rc = DataFileRead(1, kCmdTop);
    while (rc == kOk) {
      ScratchScope scope;
      if (!out.empty()) out += ';';
      for (uint16_t j = 1; j <= 3; ++j) {
        if (j > 1) out += '|';
        out += Str(StrTrim(FieldGet(1, j, 1), 3));
      }
      rc = DataFileRead(1, kCmdNxt);
    }
    DataFileClose(1);
    return out;
  }
  std::vector<std::string> BoxTexts() const {
    std::vector<std::string> texts;
    for (const auto& box : window_.boxes()) texts.push_back(box.text);
    return texts;
  }
  bool Shown(const std::string& part) const {
    for (const auto& box : window_.boxes()) {
      if (box.text.find(part) != std::string::npos) return true;
    }
    return false;
  }
  bool TempLeft() const { return ::access((folder_.path() + "/ALMACEN.TMP").c_str(), F_OK) == 0; }

  TempFolder folder_;
};

TEST_F(TransferEngineTest, AnImportAsTheOperatorSeesIt) {
  folder_.Write("in.txt", "B2,Caja,5\r\nA1,\"Bar, Sol\",-3\r\n");
  window_.QueueFormValues({"", ""});               // the bounds form, no bounds
  window_.QueueAnswer(MessageAnswer::kYes);        // "Contados 2 registros en ALMACEN"?
  TransferReport report;
  EXPECT_EQ(Run("in.txt", kImportDelimited | kTransferUsrUpdate, &report), kOk);
  EXPECT_EQ(Records(), "A1|Bar, Sol|-3;B2|Caja|5");
  ASSERT_EQ(window_.forms().size(), 1u);
  EXPECT_EQ(window_.forms()[0].title, "L\xEDmites de Transacci\xF3n");
  // The question before the apply, then the count notice after success.
  const std::vector<std::string> boxes = BoxTexts();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_NE(boxes[0].find("Contados 2 registros en"), std::string::npos) << boxes[0];
  EXPECT_EQ(window_.boxes()[0].buttons, MessageButtons::kYesNo);
  EXPECT_NE(boxes[1].find("Contados 2 registros en"), std::string::npos) << boxes[1];
  EXPECT_EQ(report.read, 2u);
  EXPECT_EQ(report.inserted, 2);
  EXPECT_EQ(VarCountRead(), 2u);
  // Nothing of the transfer is left: register 10, the loop's bit, the temporary file.
  EXPECT_EQ(RegCount(kRegTransfer), 0);
  EXPECT_FALSE(VarIntTest(kSysUpStat, kUpStatLoop));
  EXPECT_TRUE(VarIntTest(kSysUpStat, kUpStatTriggers));
  EXPECT_FALSE(TempLeft());
  EXPECT_TRUE(window_.progress_log().size() > 2 && window_.progress_log().back() == "close");
}

// After a failure the operator sees the error, never the count notice of success.
TEST_F(TransferEngineTest, AFailedImportShowsTheErrorAndNoCount) {
  folder_.Write("in.txt", "C3,Caja,5\r\n" + std::string(1100, 'x') + "\r\n");
  window_.QueueFormValues({"", ""});
  EXPECT_EQ(Run("in.txt", kImportDelimited | kTransferUsrUpdate), kErrTooLong);
  EXPECT_FALSE(Shown("Contados"));
  ASSERT_EQ(window_.boxes().size(), 1u);
  EXPECT_EQ(window_.boxes()[0].icon, MessageIcon::kStop);
  EXPECT_EQ(Records(), "");
  EXPECT_FALSE(TempLeft());
}

// Cancels at each place the operator can cancel: the records wait in the temporary
// file, so the data file is as it was and the temporary file is gone.
TEST_F(TransferEngineTest, EveryCancelLeavesTheDataFileAsItWas) {
  folder_.Write("one.txt", "A1,Uno,1\r\n");
  ASSERT_EQ(Run("one.txt", kImportDelimited | kTransferBatchMode), kOk);
  folder_.Write("in.txt", "B2,Dos,2\r\nC3,Tres,3\r\n");
  const uint16_t replace = kImportDelimited | kTransferDeleting;
  struct Case {
    const char* name;
    void (*queue)(ScriptedWindow& w);
  } cases[] = {
      {"bounds form", [](ScriptedWindow& w) { w.QueueFormExit(kErrCancelled, kFormExitCancel); }},
      {"confirmation form",
       [](ScriptedWindow& w) {
         w.QueueFormValues({"", ""});
         w.QueueFormExit(kErrCancelled, kFormExitCancel);
       }},
      {"count question",
       [](ScriptedWindow& w) {
         w.QueueFormValues({"", ""});
         w.QueueFormValues({});
         w.QueueFormValues({});
         w.QueueAnswer(MessageAnswer::kNo);
       }},
  };
  for (const Case& c : cases) {
    c.queue(window_);
    ASSERT_EQ(TransferSlotSet(kOptAcConfirm, S("'Seguir:':'L1'")), 0);
    EXPECT_EQ(Run("in.txt", replace), kErrCancelled) << c.name;
    EXPECT_EQ(Records(), "A1|Uno|1") << c.name;
    EXPECT_FALSE(TempLeft()) << c.name;
    EXPECT_EQ(RegCount(kRegTransfer), 0) << c.name;
  }
  // Confirmed throughout: only the new records remain.
  window_.QueueFormValues({"", ""});
  window_.QueueFormValues({});
  window_.QueueFormValues({});
  window_.QueueAnswer(MessageAnswer::kYes);
  ASSERT_EQ(TransferSlotSet(kOptAcConfirm, S("'Seguir:':'L1'")), 0);
  EXPECT_EQ(Run("in.txt", replace), kOk);
  EXPECT_EQ(Records(), "B2|Dos|2;C3|Tres|3");
}

// In batch mode a session log that grew during the transfer (here by the transfer
// trace) turns success into 121: there is something to read there. Nothing is asked.
TEST_F(TransferEngineTest, BatchModeReportsALogThatGrew) {
  folder_.Write("in.txt", "A1,Uno,1\r\nB2,Dos,2\r\n");
  TraceLevelSet(kTraceTransfer);
  TransferReport report;
  EXPECT_EQ(Run("in.txt", kImportDelimited | kTransferBatchMode, &report), kNoticeUndefined);
  EXPECT_EQ(Records(), "A1|Uno|1;B2|Dos|2");
  EXPECT_EQ(report.inserted, 2);
  EXPECT_TRUE(window_.boxes().empty()) << "batch mode asks nothing";
  EXPECT_TRUE(window_.forms().empty());
  TraceLevelSet(0);
  folder_.Write("more.txt", "C3,Tres,3\r\n");
  EXPECT_EQ(Run("more.txt", kImportDelimited | kTransferBatchMode), kOk);
}

RuntimeError g_hook_result = kOk;
std::vector<std::string> g_hook_calls;

RuntimeError RecordingApply(TransferState& state) {
  g_hook_calls.push_back(std::to_string(state.file) + " " + std::to_string(state.flags) + " " +
                         std::to_string(state.temp.count()));
  return g_hook_result;
}

// Hook slot 21 replaces the engine's own apply: it gets the collected records and the
// data file is left to it.
TEST_F(TransferEngineTest, TheApplyHookReplacesTheOwnApply) {
  folder_.Write("in.txt", "A1,Uno,1\r\nB2,Dos,2\r\n");
  g_hook_calls.clear();
  HookInstall(kHookApply, &RecordingApply);
  const uint16_t flags = kImportDelimited | kTransferBatchMode;
  g_hook_result = kOk;
  EXPECT_EQ(Run("in.txt", flags), kOk);
  g_hook_result = kErrSql;
  EXPECT_EQ(Run("in.txt", flags), kErrSql);
  EXPECT_EQ(g_hook_calls, (std::vector<std::string>{"1 " + std::to_string(flags) + " 2", "1 " + std::to_string(flags) + " 2"}));
  EXPECT_EQ(Records(), "");
  EXPECT_FALSE(TempLeft());
}

TEST_F(TransferEngineTest, AnExportWithinLimitsAndACondition) {
  folder_.Write("in.txt", "A1,Uno,1\r\nB2,Dos,0\r\nB3,Tres,3\r\nC4,Cuatro,4\r\n");
  ASSERT_EQ(Run("in.txt", kImportDelimited | kTransferBatchMode), kOk);
  ASSERT_EQ(TransferSlotSet(kOptLimits, S("\"B\",\"B\"")), 0);
  ASSERT_EQ(TransferSlotSet(kOptCond, S("QTY{}<4")), 0);
  TransferReport report;
  EXPECT_EQ(Run("out.txt", kKindExportDelimited | kTransferBatchMode, &report), kOk);
  EXPECT_EQ(folder_.Read("out.txt"), "\"B2\",\"Dos\",\r\n\"B3\",\"Tres\",3\r\n");
  EXPECT_EQ(VarCountRead(), 2u);
  // Nothing within the limits: 127, and the file is made empty.
  ASSERT_EQ(TransferSlotSet(kOptLimits, S("\"X\",\"Y\"")), 0);
  EXPECT_EQ(Run("out.txt", kKindExportDelimited | kTransferBatchMode), kNoticeNoData);
  EXPECT_EQ(folder_.Read("out.txt"), "");
}

// The bounds form: its first two values bound the key, its bound fields give a
// condition joined to COND$, numbers compared as numbers.
TEST_F(TransferEngineTest, TheBoundsFormsConditionJoinsCond) {
  folder_.Write("in.txt", "A1,Uno,1\r\nB2,Dos,0\r\nB3,Tres,3\r\nC4,Cuatro,4\r\nC5,Cinco,5\r\nD6,Seis,5\r\n");
  ASSERT_EQ(Run("in.txt", kImportDelimited | kTransferBatchMode), kOk);
  ASSERT_EQ(TransferSlotSet(kOptAcBound, S("1{},1{},3{},3{}")), 0);
  ASSERT_EQ(TransferSlotSet(kOptCond, S("QTY{}==0||QTY{}==5")), 0);
  window_.QueueFormValues({"B", "C", " 1", "5"});
  EXPECT_EQ(Run("out.txt", kKindExportDelimited), kOk);
  EXPECT_EQ(folder_.Read("out.txt"), "\"C5\",\"Cinco\",5\r\n");
  ASSERT_EQ(window_.forms().size(), 1u);
  EXPECT_EQ(window_.forms()[0].title, "L\xEDmites de Transacci\xF3n");
}

}  // namespace
}  // namespace velora
