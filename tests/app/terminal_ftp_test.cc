/*
 * Checks that TerminalFtpOptions picks the TERMINAL_FTPMODE$ item at a terminal's position in
 * TERMINAL_TEXT$ and parses it into FtpOptions. Each test writes a configuration file, loads it
 * onto the parameter stack inside a scratch scope, runs its checks and then unloads it, so the
 * parameters are loaded only while the check runs.
 */
#include "app/terminal_ftp.h"

#include <string>

#include "runtime/errors.h"
#include "runtime/native_path.h"
#include "runtime/params.h"
#include "runtime/scratch.h"
#include "tests/support/runtime_fixture.h"

namespace velora {
namespace {

using testing::RuntimeTest;
using testing::TempFolder;

class TerminalFtpTest : public RuntimeTest {
 protected:
  // Runs `check` with `text` as the configuration on the parameter stack.
  template <typename Check>
  void WithConfiguration(const std::string& text, Check check) {
    ScratchScope scope;
    work_.Write("t.cfg", text);
    // If the load fails, this ASSERT returns from WithConfiguration at once, so neither the check
    // nor UnloadParameters runs.
    ASSERT_EQ(LoadParameters(S(InternalPath(work_.path() + "/t.cfg")), 0, 0), 0);
    check();
    UnloadParameters();
  }
  TempFolder work_;
};

TEST_F(TerminalFtpTest, EachTerminalReadsItsOwnItem) {
  // Items go by terminal: A gets the empty first item, B gets PASV;TLS=require, C gets a
  // double-quoted item whose CA path uses backslashes, and D gets a TLS value that does not read.
  WithConfiguration(
      "TERMINAL_TEXT$='A,B,C,D'\r\nTERMINAL_FTPMODE$=',PASV;TLS=require,\"TLS=try;TLSCA=\\etc\\ca.pem\",TLS=maybe'\r\n",
      [&] {
        FtpOptions a, b, c, d;
        EXPECT_EQ(TerminalFtpOptions(1, &a), 0);
        EXPECT_FALSE(a.passive) << "an empty item keeps active data connections";
        EXPECT_EQ(a.tls, FtpTls::kOff);
        EXPECT_EQ(TerminalFtpOptions(2, &b), 0);
        EXPECT_TRUE(b.passive);
        EXPECT_EQ(b.tls, FtpTls::kRequire);
        EXPECT_EQ(TerminalFtpOptions(3, &c), 0);
        EXPECT_EQ(c.tls, FtpTls::kTry);
        // The backslash path in the configuration comes back with slashes.
        EXPECT_EQ(c.ca_file, "/etc/ca.pem");
        d.passive = true;
        ErrorDetailClear();
        // A bad item fails with 163. The error detail names the terminal and the variable before
        // the item's text, and the options stay as they were; passive was set beforehand to show
        // that.
        EXPECT_EQ(TerminalFtpOptions(4, &d), 163);
        EXPECT_EQ(Str(ErrorDetailText()), "terminal D: TERMINAL_FTPMODE$: TLS=maybe");
        EXPECT_TRUE(d.passive) << "left as it was";
        FtpOptions past;
        // Terminal 5 has no name and no mode item, yet it succeeds with the default options.
        EXPECT_EQ(TerminalFtpOptions(5, &past), 0) << "a terminal past the list's end has the defaults";
        EXPECT_FALSE(past.passive);
      });
}

TEST_F(TerminalFtpTest, AConfigurationWithoutTheVariableKeepsThePlainBehaviour) {
  WithConfiguration("TERMINAL_TEXT$='A'\r\nTERMINAL_SERVER$='127.0.0.1'\r\n", [&] {
    FtpOptions options;
    EXPECT_EQ(TerminalFtpOptions(1, &options), 0);
    EXPECT_FALSE(options.passive);
    EXPECT_EQ(options.tls, FtpTls::kOff);
    EXPECT_EQ(options.ca_file, "");
    EXPECT_EQ(options.pinned_key, "");
  });
}

}  // namespace
}  // namespace velora
