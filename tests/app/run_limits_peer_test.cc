// A process whose limits form the operator cancels, against a real terminal server:
// no step runs (not even the connection), and the run ends as a success shown to the
// operator. Confirmed, the same process reaches the server.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "app/run_driver.h"
#include "runtime/error_codes.h"
#include "runtime/errors.h"
#include "runtime/forms.h"
#include "runtime/scratch.h"
#include "tests/app/config_test_support.h"
#include "tests/support/scoped_env.h"
#include "tests/support/termd_process.h"

namespace velora {
namespace {

class RunLimitsPeerTest : public testing::ConfigTest {};

TEST_F(RunLimitsPeerTest, CancelledLimitsRunNoStepAndShowSuccess) {
  testing::TempFolder served;
  testing::TempFolder logs;
  // The session log goes to the current folder.
  testing::ScopedCurrentFolder here;
  ASSERT_EQ(::chdir(logs.path().c_str()), 0);
  served.Write("VENTAS.TXT", "ventas");
  testing::TermdProcess termd(served.path(), logs.path() + "/termd.log");
  ASSERT_NE(termd.port(), 0);
  ASSERT_EQ(mkdir((dir_.path() + "/t1").c_str(), 0700), 0);
  WriteConfig("TARGETPATH_TEXT$=Central\r\nTARGETPATH_VALUE$='" + folder_ + "'\r\n" +
              "PROCESS_TEXT$='P1'\r\nPROCESS_VALUE$=\"'CONNECT,DOWNLOAD(NET) VENTAS.TXT,DELETE x,NETCLOSE'\"\r\n" +
              "TERMINAL_TEXT$='Tienda 1'\r\nTERMINAL_VALUE$='" + folder_ + "\\t1'\r\n" +
              "TERMINAL_SERVER$='127.0.0.1:" + std::to_string(termd.port()) + "'\r\n");
  ASSERT_EQ(LoadConfiguration(), 0);
  dir_.Write("KZTransAccepts.PPN", "01 ACBOUND$=\"'Desde:':'A6'\"\r\n");
  dir_.Write("t1/x", "x");
  std::string success;
  {
    ScratchScope scope;
    success = Str(ErrorText(kOk));
  }

  window_.QueueFormExit(kErrCancelled, kFormExitCancel);
  EXPECT_EQ(RunProcess(1, 1, 1), kOk);
  ASSERT_EQ(window_.forms().size(), 1u);
  EXPECT_EQ(window_.forms()[0].title, Message("0057"));
  ASSERT_FALSE(window_.boxes().empty());
  EXPECT_EQ(window_.boxes().back().text, success);
  EXPECT_EQ(window_.boxes().back().caption, Message("0012"));
  EXPECT_TRUE(Exists("t1/x"));
  EXPECT_FALSE(Exists("t1/VENTAS.TXT"));
  EXPECT_EQ(termd.Log().find("connected"), std::string::npos) << termd.Log();

  // Confirmed: every step runs, the connection first.
  const size_t boxes = window_.boxes().size();
  window_.QueueFormValues({"A"});
  EXPECT_EQ(RunProcess(1, 1, 1), kOk);
  EXPECT_TRUE(termd.AwaitLog("connected")) << termd.Log();
  EXPECT_EQ(dir_.Read("t1/VENTAS.TXT"), "ventas");
  EXPECT_FALSE(Exists("t1/x"));
  ASSERT_GT(window_.boxes().size(), boxes);
  EXPECT_EQ(window_.boxes().back().text, success);
}

}  // namespace
}  // namespace velora
