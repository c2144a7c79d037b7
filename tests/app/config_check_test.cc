/*
 * Tests that ConfigCheck reports each problem a run would meet, along with where it sits: process,
 * step and terminal. Check writes the text to a file, loads it as parameters, runs the check with
 * the given options, unloads the parameters, and returns each finding as one '|'-joined line.
 * Folder creates a real directory so that a terminal's folder can exist.
 */
#include "app/config_check.h"

#include <sys/stat.h>

#include <string>
#include <vector>

#include "runtime/native_path.h"
#include "runtime/params.h"
#include "runtime/scratch.h"
#include "tests/support/runtime_fixture.h"

namespace velora {
namespace {

using testing::RuntimeTest;
using testing::TempFolder;

class ConfigCheckTest : public RuntimeTest {
 protected:
  // The findings of the check of `text` as "process|step|terminal|code|what".
  std::vector<std::string> Check(const std::string& text, const ConfigCheckOptions& options = {}) {
    // Frees the scratch space that S and InternalPath take during the load.
    ScratchScope scope;
    work_.Write("t.cfg", text);
    std::vector<std::string> lines;
    // LoadParameters takes the internal path form, not the native one.
    if (LoadParameters(S(InternalPath(work_.path() + "/t.cfg")), 0, 0) != 0) {
      ADD_FAILURE() << "the configuration does not load";
      return lines;
    }
    ConfigCheckResult result;
    EXPECT_EQ(ConfigCheck(options, &result), 0);
    // Unloading before returning lets a second Check in the same test load its own text from
    // scratch.
    UnloadParameters();
    for (const ConfigFinding& f : result.findings) {
      lines.push_back(f.process + "|" + f.step + "|" + f.terminal + "|" + std::to_string(f.code) + "|" + f.what);
    }
    // Default options ask for no probes, so any probe recorded here would be unexpected.
    EXPECT_TRUE(result.probes.empty()) << "no probe unless asked";
    return lines;
  }
  std::string Folder(const char* name) {
    const std::string path = work_.path() + "/" + name;
    ::mkdir(path.c_str(), 0700);
    return InternalPath(path);
  }
  TempFolder work_;
};

// T1 has a server and an existing folder, so it produces no finding. T2's empty server flags both
// the CONNECT and DOWNLOAD(NET) steps, and its folder "gone" is missing. T3 has no folder and an
// FTP mode of "TLS=maybe". COM steps that delete or move files give 148 with no terminal. The
// expected vector puts step findings before terminal findings.
TEST_F(ConfigCheckTest, ReportsWhatARunWouldStumbleOverWithWhereItIs) {
  const std::string config =
      "PROCESS_TEXT$='Recibir,Enviar,Malo'\r\n"
      "PROCESS_VALUE$=\"'CONNECT,DOWNLOAD(NET) VENTAS.TXT;21,NETCLOSE','UPLOAD(FTP) PEDIDOS.TXT;20,DELETE(COM) x,"
      "FOLDERSYNC out;\\in','BORRAR x,NOFILE.TXT;21,DELETE x;y,SKIP.TXT;0,,DOWNLOAD(COM) v;21'\"\r\n"
      "TERMINAL_TEXT$='T1,T2,T3'\r\n"
      "TERMINAL_VALUE$='" + Folder("t1") + "," + InternalPath(work_.path() + "/gone") + ",'\r\n"
      "TERMINAL_SERVER$='127.0.0.1:2121,,127.0.0.1'\r\n"
      "TERMINAL_OPTIONS$=',1,2'\r\n"
      "TERMINAL_FTPMODE$=',PASV,TLS=maybe'\r\n"
      "VENTAS.TXT.FILE=1\r\n"
      "PEDIDOS.TXT.FILE=CLIENTES\r\n";
  const std::vector<std::string> expected = {
      "Recibir|CONNECT|T2|163|the terminal has no server in TERMINAL_SERVER$",
      "Recibir|DOWNLOAD(NET) VENTAS.TXT;21|T2|163|the terminal has no server in TERMINAL_SERVER$",
      "Enviar|DELETE(COM) x||148|files cannot be moved or deleted over COM",
      "Malo|BORRAR x||163|the step does not classify: neither a record transfer nor a step keyword",
      "Malo|NOFILE.TXT;21||163|the definition of NOFILE.TXT has no FILE (NOFILE.TXT.FILE)",
      "Malo|DOWNLOAD(COM) v;21||148|files cannot be moved or deleted over COM",
      "||T2|163|the terminal's folder " + InternalPath(work_.path() + "/gone") + " does not exist",
      "||T3|163|the terminal has no folder in TERMINAL_VALUE$",
      "||T3|163|TERMINAL_FTPMODE$: TLS=maybe",
  };
  EXPECT_EQ(Check(config), expected);
}

TEST_F(ConfigCheckTest, AConfigurationARunTakesHasNoFinding) {
  const std::string config =
      "PROCESS_TEXT$='Recibir'\r\n"
      "PROCESS_VALUE$=\"'CONNECT,DOWNLOAD(NET) VENTAS.TXT;21,NETCLOSE,DELETE x;y,SIN.TXT;0'\"\r\n"
      "TERMINAL_TEXT$='T1'\r\n"
      "TERMINAL_VALUE$='" + Folder("t1") + "'\r\n"
      "TERMINAL_SERVER$='127.0.0.1'\r\n"
      "FILE=3\r\n";  // the bare option holds for every transfer
  EXPECT_EQ(Check(config), std::vector<std::string>{});
  // Empty text loads with no processes or terminals and yields no finding.
  EXPECT_EQ(Check(""), std::vector<std::string>{}) << "nothing configured, nothing wrong";
}

}  // namespace
}  // namespace velora
