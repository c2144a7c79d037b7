// velora config: runs the built program on a small configuration and checks what it
// prints and writes.

#include <string>
#include <vector>

#include "tests/support/runtime_fixture.h"
#include "tests/support/tool_run.h"

namespace velora {
namespace {

using testing::RunVelora;
using testing::TempFolder;
using testing::ToolRun;

class ConfigCommandTest : public testing::RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    // The level-1 user variable file the console requires before its configuration.
    folder_.Write("KZCLCFIX.DAT", "");
    folder_.Write("KZDorazAzev.cfg",
                  "TARGETPATH_TEXT$=\"Central,Almac\xE9n\"\r\n"
                  "TARGETPATH_VALUE$=\"\\srv\\central,\"\r\n"
                  "PROCESS_TEXT$=\"Recibir,Enviar,Todo\"\r\n"
                  "PROCESS_VALUE$=\"'CONNECT,DOWNLOAD(NET) x;21,NETCLOSE','UPLOAD y',CONNECT\"\r\n"
                  "TERMINAL_TEXT$='Tienda \"1\",Tienda 2'\r\n"
                  "TERMINAL_VALUE$=\"" + t1_.path() + "," + t2_.path() + "\"\r\n"
                  "TERMINAL_DATAPATH$=\"C:\\datos,\"\r\n"
                  "TERMINAL_SERVER$=\"127.0.0.1:5039,127.0.0.1\"\r\n"
                  "TERMINAL_USRPSW$=\"ana;clave,luis;$vsb1$c2VsbGFkbw==\"\r\n"
                  "TERMINAL_OPTIONS$=\"1;3,\"\r\n");
  }

  // velora with `args` on the configuration, run from its folder or with --folder.
  ToolRun Config(std::vector<std::string> args, bool from_folder = false) {
    args.insert(args.begin(), "config");
    if (from_folder) return RunVelora(args, io_, nullptr, folder_.path());
    args.push_back("--folder");
    args.push_back(folder_.path());
    return RunVelora(args, io_);
  }

  TempFolder io_, folder_, t1_, t2_;
};

TEST_F(ConfigCommandTest, ShowsSourcesProcessesAndTerminals) {
  const std::string kJson =
      "{\"sources\":[{\"number\":1,\"text\":\"Central\",\"value\":\"\\\\srv\\\\central\"},"
      "{\"number\":2,\"text\":\"Almac\xC3\xA9n\",\"value\":\"\"}],"
      "\"processes\":[{\"number\":1,\"text\":\"Recibir\","
      "\"steps\":[\"CONNECT\",\"DOWNLOAD(NET) x;21\",\"NETCLOSE\"]},"
      "{\"number\":2,\"text\":\"Enviar\",\"steps\":[\"UPLOAD y\"]},"
      "{\"number\":3,\"text\":\"Todo\",\"steps\":[\"CONNECT\"]}],"
      "\"terminals\":[{\"number\":1,\"text\":\"Tienda \\\"1\\\"\",\"folder\":\"" + t1_.path() +
      "\",\"datapath\":\"C:\\\\datos\",\"server\":\"127.0.0.1:5039\",\"user\":\"ana\",\"processes\":[1,3]},"
      "{\"number\":2,\"text\":\"Tienda 2\",\"folder\":\"" + t2_.path() +
      "\",\"datapath\":\"\",\"server\":\"127.0.0.1\",\"user\":\"luis\",\"processes\":[1,2,3]}]}\n";
  const std::string kText =
      "Data sources (2)\n"
      "  1  Central     \\srv\\central\n"
      "  2  Almac\xC3\xA9n\n"
      "\n"
      "Processes (3)\n"
      "  1  Recibir     CONNECT, DOWNLOAD(NET) x;21, NETCLOSE\n"
      "  2  Enviar      UPLOAD y\n"
      "  3  Todo        CONNECT\n"
      "\n"
      "Terminals (2)\n"
      "  1  Tienda \"1\"\n"
      "     folder     " + t1_.path() + "\n"
      "     data path  C:\\datos\n"
      "     server     127.0.0.1:5039\n"
      "     user       ana\n"
      "     processes  1, 3\n"
      "  2  Tienda 2\n"
      "     folder     " + t2_.path() + "\n"
      "     data path\n"
      "     server     127.0.0.1\n"
      "     user       luis\n"
      "     processes  1, 2, 3\n";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool from_folder;
    const std::string& expected;
  } cases[] = {
      {"json, --folder", {"show", "--json"}, false, kJson},
      {"json, current folder", {"show", "--json"}, true, kJson},
      {"text", {"show"}, false, kText},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ToolRun run = Config(c.args, c.from_folder);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, c.expected);
    EXPECT_EQ(run.out.find("clave"), std::string::npos) << "no password is shown";
    EXPECT_EQ(run.out.find("$vsb1$"), std::string::npos) << "no password is shown";
  }
}

TEST_F(ConfigCommandTest, CountersReadAndWritten) {
  ToolRun run = Config({"counters", "1"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, "\n") << "no counters file: an empty list";

  run = Config({"counters", "Tienda 2", "42,7"});
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, "42,7\n");
  EXPECT_EQ(t2_.Read("LASTNUMS.DAT"), "    42     7");

  // One counter written over two: the second field stays, and is shown.
  run = Config({"counters", "tienda 2", "5"}, true);
  EXPECT_EQ(run.out, "5,7\n");
  EXPECT_EQ(t2_.Read("LASTNUMS.DAT"), "     5     7");
  EXPECT_EQ(t1_.Read("LASTNUMS.DAT"), "");

  t1_.Write("LASTNUMS.DAT", "     1    22xy");
  run = Config({"counters", "1"});
  EXPECT_EQ(run.out, "1,22,xy\n");
}

TEST_F(ConfigCommandTest, Failures) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int exit_code;
    std::string err;  // part of stderr
  } cases[] = {
      {"unknown terminal", {"counters", "3"}, 158, "no terminal 3"},
      {"unknown terminal name", {"counters", "Tienda 9"}, 158, "no terminal Tienda 9"},
      {"counter too wide", {"counters", "1", "1234567"}, 158, "1234567"},
      {"counter not a number", {"counters", "1", "4,x"}, 158, "4,x"},
      {"unknown action", {"list"}, 158, "error 158"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ToolRun run = Config(c.args);
    EXPECT_EQ(run.exit_code, c.exit_code);
    EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
  }
  EXPECT_EQ(t1_.Read("LASTNUMS.DAT"), "") << "nothing written by a refused command";
}

TEST_F(ConfigCommandTest, MissingConfiguration) {
  TempFolder empty;
  for (const char* action : {"show", "counters"}) {
    SCOPED_TRACE(action);
    std::vector<std::string> args = {"config", action, "--folder", empty.path()};
    if (std::string(action) == "counters") args.insert(args.begin() + 2, "1");
    const ToolRun run = RunVelora(args, io_, nullptr, empty.path());
    EXPECT_EQ(run.exit_code, 164);
    EXPECT_NE(run.err.find("error 164"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("KZDorazAzev.cfg"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
  }
}

}  // namespace
}  // namespace velora
