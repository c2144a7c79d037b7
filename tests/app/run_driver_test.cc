#include "app/run_driver.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "lang/expr.h"
#include "runtime/catalog.h"
#include "runtime/errors.h"
#include "runtime/scratch.h"
#include "tests/app/config_test_support.h"
#include "tests/support/termd_process.h"

namespace velora {
namespace {

class RunDriverTest : public testing::ConfigTest {
 protected:
  void SetUp() override {
    ConfigTest::SetUp();
    ASSERT_EQ(mkdir((dir_.path() + "/t1").c_str(), 0700), 0);
  }
  // One data source (the test folder), the processes' step lists, one terminal whose
  // folder is "t1" of the test folder and whose server is `server`.
  void Configure(const std::string& steps, const std::string& server = "127.0.0.1:1") {
    WriteConfig("TARGETPATH_TEXT$=Central\r\nTARGETPATH_VALUE$='" + folder_ + "'\r\n" +
                "PROCESS_TEXT$='P1,P2'\r\nPROCESS_VALUE$=\"" + steps + "\"\r\n" +
                "TERMINAL_TEXT$='Tienda 1'\r\nTERMINAL_VALUE$='" + folder_ + "\\t1'\r\n" +
                "TERMINAL_SERVER$='" + server + "'\r\n");
    ASSERT_EQ(LoadConfiguration(), 0);
  }
  bool Exists(const std::string& name) const { return ConfigTest::Exists("t1/" + name); }
  static std::string Run(StrDesc (*f)(StrDesc), const char* text) {
    ScratchScope scope;
    return Str(f(StrLit(text)));
  }
  int Boxes(const char* code) const {
    int n = 0;
    for (const auto& box : window_.boxes()) n += box.text == Message(code);
    return n;
  }
};

TEST_F(RunDriverTest, FileListArguments) {
  ASSERT_EQ(ExprRun(StrLit("L$=\"1,2\";E$=\"\"")), 0);
  struct Case {
    const char* argument;
    const char* expanded;
  } cases[] = {
      {"VENTAS.TXT", "VENTAS.TXT"},
      {"V[L$].TXT", "V1.TXT,V2.TXT"},
      {"V[L$].TXT;21", "V1.TXT;21,V2.TXT;21"},
      {"[E$]", ""},          // an empty result
      {"A[1+].TXT", ""},     // a failing expression
      {"A[L$.TXT", "A[L$.TXT"},  // no complete part in brackets
  };
  for (const Case& c : cases) EXPECT_EQ(Run(RunExpandList, c.argument), c.expanded) << c.argument;
  ErrorClear();

  // What a file channel gets from DOWNLOAD and UPLOAD: never the mode flags.
  struct Mend {
    const char* argument;
    const char* list;
  } mends[] = {
      {"VENTAS.TXT;21", "VENTAS.TXT"}, {"A.TXT,B.TXT;21", "A.TXT,B.TXT"}, {"A;B", "A;B"},
      {"A;B;5", "A;B"},                {"A;2x", "A;2x"},                  {"VENTAS.TXT", "VENTAS.TXT"},
  };
  for (const Mend& m : mends) EXPECT_EQ(Run(RunChannelList, m.argument), m.list) << m.argument;

  ScratchScope scope;
  EXPECT_EQ(Str(RunSnapshotName(StrLit("127.0.0.1:21"), StrLit("C:\\srv\\t1\\sync"))),
            "folderSync\\127.0.0.121.C_srv_t1_sync");
}

TEST_F(RunDriverTest, LimitsForm) {
  Configure("'DELETE x','DELETE x'");
  dir_.Write("KZTransAccepts.PPN",
             "01 ACBOUND$=\"'Desde:':'A6'\"\r\n"
             "02 ACBOUND$=\"'Desde:':'A6'\"\r\n"
             "02 ON_CONFIRM$=\"(1\"\r\n");
  dir_.Write("t1/x", "x");
  // Cancelled: no step runs, and the run is a success.
  window_.QueueFormExit(kErrCancelled, kFormExitCancel);
  EXPECT_EQ(RunProcess(1, 1, 1), 0);
  ASSERT_EQ(window_.forms().size(), 1u);
  EXPECT_EQ(window_.forms()[0].title, Message("0057"));
  EXPECT_TRUE(Exists("x"));
  // ON_CONFIRM$ that fails ends the run with its error, before any step.
  window_.QueueFormValues({"A"});
  EXPECT_GE(RunProcess(1, 2, 1), kFirstError);
  EXPECT_TRUE(Exists("x"));
  ErrorClear();
  // Confirmed: the steps run.
  window_.QueueFormValues({"A"});
  EXPECT_EQ(RunProcess(1, 1, 1), 0);
  EXPECT_FALSE(Exists("x"));
}

TEST_F(RunDriverTest, AFailedConnectionIsAskedAboutAndNoCancels) {
  // A port nobody listens on any more.
  testing::TempFolder served;
  std::string server;
  {
    testing::TermdProcess termd(served.path(), served.path() + "/log");
    ASSERT_NE(termd.port(), 0);
    server = "127.0.0.1:" + std::to_string(termd.port());
  }
  Configure("'CONNECT,DELETE x'", server);
  dir_.Write("t1/x", "x");
  window_.QueueAnswer(MessageAnswer::kYes);
  window_.QueueAnswer(MessageAnswer::kNo);
  EXPECT_EQ(RunProcess(1, 1, 1), kErrCancelled);
  EXPECT_EQ(Boxes("1008"), 2);
  EXPECT_TRUE(Exists("x"));
}

TEST_F(RunDriverTest, AnExpandedTransferNameIsRenamedBackWhateverTheTransferDoes) {
  // No FILE for the transfer: the first file's transfer ends the run with a notice
  // naming the name without the brackets, the file it ran under.
  Configure("'V[L$].TXT;21'");
  ASSERT_EQ(ExprRun(StrLit("L$=\"1,2\"")), 0);
  dir_.Write("t1/V1.TXT", "one");
  dir_.Write("t1/V2.TXT", "two");
  EXPECT_EQ(RunProcess(1, 1, 1), kNoticeUndefined);
  {
    ScratchScope scope;
    EXPECT_NE(Str(ErrorDetailText()).find("V.TXT.FILE"), std::string::npos) << Str(ErrorDetailText());
  }
  ErrorClear();
  EXPECT_EQ(dir_.Read("t1/V1.TXT"), "one");
  EXPECT_EQ(dir_.Read("t1/V2.TXT"), "two");
  EXPECT_FALSE(Exists("V.TXT"));
  // A file of the base name in the way: the rename fails and nothing is touched.
  dir_.Write("t1/V.TXT", "base");
  EXPECT_EQ(RunProcess(1, 1, 1), kErrFileExists);
  ErrorClear();
  EXPECT_EQ(dir_.Read("t1/V.TXT"), "base");
  EXPECT_EQ(dir_.Read("t1/V1.TXT"), "one");
}

TEST_F(RunDriverTest, ChecksBeforeTheFirstStep) {
  Configure("'DELETE x'");
  dir_.Write("t1/x", "x");
  EXPECT_EQ(RunProcess(1, 0, 1), kNoticeUndefined);  // no process
  {
    ScratchScope scope;
    EXPECT_EQ(Str(ErrorDetailText()), Message("1003"));
  }
  EXPECT_EQ(RunProcess(1, 1, 0), kNoticeUndefined);  // no terminal
  {
    ScratchScope scope;
    EXPECT_EQ(Str(ErrorDetailText()), Message("1004"));
  }
  EXPECT_EQ(RunProcess(0, 1, 1), kErrData);  // no data source and no database
  ErrorClear();
  EXPECT_TRUE(Exists("x"));
  EXPECT_EQ(RunProcess(1, 1, 1), 0);
  EXPECT_FALSE(Exists("x"));
}

}  // namespace
}  // namespace velora
