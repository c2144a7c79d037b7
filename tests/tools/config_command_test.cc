// velora config: runs the built program on a small configuration and checks what it
// prints and writes; the edits and the reset are answered on a pseudo-terminal, as an
// administrator at a terminal answers them.

#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <system_error>
#include <vector>

#include "data/sql_dialogue.h"
#include "runtime/scratch.h"
#include "tests/support/pty_run.h"
#include "tests/support/runtime_fixture.h"
#include "tests/support/scoped_env.h"
#include "tests/support/tool_run.h"

namespace velora {
namespace {

using testing::BuiltProgram;
using testing::PtyRun;
using testing::RunVelora;
using testing::ScopedEnv;
using testing::TempFolder;
using testing::ToolRun;

// What the terminal window runtime asks (UTF-8).
constexpr char kNumberPrompt[] = "N\xC3\xBAmero (vac\xC3\xADo: ninguno): ";
// Every Type below is preceded by a WaitFor on the prompt it answers, so if a prompt's text
// changes, the test stops at that step instead of answering out of turn.
constexpr char kYesNoPrompt[] = "[s] S\xC3\xAD / [n] No: ";
constexpr char kAcceptPrompt[] = "[a] Aceptar / [c] Cancelar: ";

// Every file of a folder with its contents, to see what a command wrote.
std::map<std::string, std::string> Files(const TempFolder& dir) {
  // The map is keyed by file name, so two snapshots are equal only when the same names hold the
  // same bytes. A folder that cannot be listed sets ec and yields an empty map instead of
  // throwing.
  std::map<std::string, std::string> files;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path(), ec)) {
    const std::string name = entry.path().filename().string();
    files[name] = dir.Read(name);
  }
  return files;
}

// The line of `file` that sets `name` ("" when none does).
std::string LineOf(const std::string& file, const std::string& name) {
  // The match must start the file or follow a newline, so "X=" inside another line's value is not
  // taken. Only the first occurrence is tried: if it falls mid-line, the result is "".
  const size_t at = file.find(name + "=");
  if (at == std::string::npos || (at > 0 && file[at - 1] != '\n')) return "";
  // The search stops at the next '\r' because lines end in CRLF. In "A=1\r\nB=2\r\n", name B is
  // found at 5 and the result is "B=2". With no '\r', npos makes substr take the rest of the file.
  return file.substr(at, file.find('\r', at) - at);
}

class ConfigCommandTest : public testing::RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    // The level-1 user variable file the console requires before its configuration.
    folder_.Write("KZCLCFIX.DAT", "");
    // TERMINAL_TEXT$ is single-quoted so the first name can hold double quotes. Source 2's value
    // is empty, and terminal 2's data path and options are empty. The second login is already
    // sealed ($vsb1$), while the first is in clear. The source name's byte \xE9 is printed by show
    // as \xC3\xA9.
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
    // With from_folder, the program runs in the configuration's folder with no --folder, so it
    // must find the configuration there. Otherwise --folder follows the action's own arguments.
    if (from_folder) return RunVelora(args, io_, nullptr, folder_.path());
    args.push_back("--folder");
    args.push_back(folder_.path());
    return RunVelora(args, io_);
  }

  // The command line of `config args` on the configuration's folder, for a run on a
  // pseudo-terminal.
  std::vector<std::string> OnTerminal(std::vector<std::string> args) {
    // This only builds the argument list. PtyRun starts the program itself, with the
    // configuration's folder as its working folder.
    args.insert(args.begin(), "config");
    args.push_back("--folder");
    args.push_back(folder_.path());
    return args;
  }

  // t1_ and t2_ are the terminals' folders, named in TERMINAL_VALUE$, and the counters command
  // reads and writes LASTNUMS.DAT inside them.
  TempFolder io_, folder_, t1_, t2_;
  // The key that seals terminal passwords is the test's own, never the user's.
  TempFolder home_;
  // This points XDG_CONFIG_HOME at home_ for the fixture's lifetime. It is declared after home_
  // because members are built in declaration order, so home_.path() already exists here.
  ScopedEnv xdg_{"XDG_CONFIG_HOME", home_.path().c_str()};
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
  // Names are padded to a fixed column before the value, and an empty value leaves no trailing
  // spaces, as source 2 and terminal 2's data path show. Options "1;3" give processes 1, 3, and an
  // empty options entry lists every process.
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
    // Neither the clear password nor any sealed one, recognised by its $vsb1$ prefix, may appear
    // in either format.
    EXPECT_EQ(run.out.find("clave"), std::string::npos) << "no password is shown";
    EXPECT_EQ(run.out.find("$vsb1$"), std::string::npos) << "no password is shown";
  }
}

TEST_F(ConfigCommandTest, CountersReadAndWritten) {
  ToolRun run = Config({"counters", "1"});
  EXPECT_EQ(run.exit_code, 0);
  // Before any write there is no LASTNUMS.DAT, and the listing is a single empty line.
  EXPECT_EQ(run.out, "\n") << "no counters file: an empty list";

  // A terminal can be named by its text as well as its number. Each counter is right-aligned in
  // six characters, so 42,7 is stored as "    42     7".
  run = Config({"counters", "Tienda 2", "42,7"});
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, "42,7\n");
  EXPECT_EQ(t2_.Read("LASTNUMS.DAT"), "    42     7");

  // One counter written over two: the second field stays, and is shown.
  run = Config({"counters", "tienda 2", "5"}, true);
  EXPECT_EQ(run.out, "5,7\n");
  // 5 replaces only the first six-character field; the second, "     7", is kept.
  EXPECT_EQ(t2_.Read("LASTNUMS.DAT"), "     5     7");
  EXPECT_EQ(t1_.Read("LASTNUMS.DAT"), "");

  // Reading splits the file into six-character fields and shows any shorter rest as one more item:
  // "     1" gives 1, "    22" gives 22, and "xy" is shown as it stands.
  t1_.Write("LASTNUMS.DAT", "     1    22xy");
  run = Config({"counters", "1"});
  EXPECT_EQ(run.out, "1,22,xy\n");
}

// Every refusal exits 158 with nothing on stdout. The err text of each case is a substring to
// find, not the whole message.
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
      {"edit without a form", {"edit"}, 158, "config edit general | terminals | structures"},
      {"edit of an unknown form", {"edit", "printers"}, 158, "printers"},
      {"reset with an argument", {"reset", "now"}, 158, "config reset takes no arguments"},
      {"json with edit", {"edit", "general", "--json"}, 158, "--json is for config show"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ToolRun run = Config(c.args);
    EXPECT_EQ(run.exit_code, c.exit_code);
    EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
  }
  // After all cases, terminal 1 has no counters file and the configuration folder still holds only
  // its two files.
  EXPECT_EQ(t1_.Read("LASTNUMS.DAT"), "") << "nothing written by a refused command";
  EXPECT_EQ(Files(folder_).size(), 2u) << "nothing written by a refused command";
}

// The empty folder serves as both --folder and working folder, so both actions must fail with 164
// and name the configuration file.
TEST_F(ConfigCommandTest, MissingConfiguration) {
  TempFolder empty;
  for (const char* action : {"show", "counters"}) {
    SCOPED_TRACE(action);
    std::vector<std::string> args = {"config", action, "--folder", empty.path()};
    // counters needs a terminal argument, which is inserted right after the action.
    if (std::string(action) == "counters") args.insert(args.begin() + 2, "1");
    const ToolRun run = RunVelora(args, io_, nullptr, empty.path());
    EXPECT_EQ(run.exit_code, 164);
    EXPECT_NE(run.err.find("error 164"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("KZDorazAzev.cfg"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
  }
}

TEST_F(ConfigCommandTest, EditTerminalsAppendsANewTerminalOnATerminal) {
  TempFolder t3;
  {
    PtyRun run(BuiltProgram("tools/velora/velora"), OnTerminal({"edit", "terminals"}), folder_.path());
    // "1) Nuevo" comes first, so the existing terminals move down one (Tienda 2 becomes item 3),
    // and typing 1 starts a new terminal.
    ASSERT_TRUE(run.WaitFor("1) Nuevo"));
    ASSERT_TRUE(run.WaitFor("3) Tienda 2"));
    ASSERT_TRUE(run.WaitFor(kNumberPrompt));
    run.Type("1");
    ASSERT_TRUE(run.WaitFor("[Configuracion de Terminal Trans]"));
    const std::pair<std::string, std::string> fields[] = {
        {"TERMINAL_TEXT$", "Tienda 3"},
        {"TERMINAL_VALUE$", t3.path()},
        {"TERMINAL_DATAPATH$", "D:\\datos"},
        {"TERMINAL_SERVER$", "127.0.0.1:5040"},
        {"TERMINAL_USRPSW$", "eva;secreto9"},
        {"TERMINAL_OPTIONS$", "2"},
    };
    // Fields are asked in this fixed order. Waiting for echo to go off before typing the password
    // keeps it out of the transcript.
    for (const auto& [label, value] : fields) {
      ASSERT_TRUE(run.WaitFor("  " + label + ": "));
      if (label == "TERMINAL_USRPSW$") {
        ASSERT_TRUE(run.WaitEchoOff());
      }
      run.Type(value);
    }
    ASSERT_TRUE(run.WaitFor(kAcceptPrompt));
    run.Type("a");
    EXPECT_EQ(run.Finish(), 0) << run.transcript();
    EXPECT_EQ(run.transcript().find("secreto9"), std::string::npos) << "the password is not echoed";
    EXPECT_EQ(run.transcript().find("error"), std::string::npos) << run.transcript();
  }

  // The new terminal is item 3 of all six lists, the first two untouched.
  const ToolRun show = Config({"show", "--json"});
  EXPECT_EQ(show.exit_code, 0) << show.err;
  const std::string terminals =
      "\"terminals\":[{\"number\":1,\"text\":\"Tienda \\\"1\\\"\",\"folder\":\"" + t1_.path() +
      "\",\"datapath\":\"C:\\\\datos\",\"server\":\"127.0.0.1:5039\",\"user\":\"ana\",\"processes\":[1,3]},"
      "{\"number\":2,\"text\":\"Tienda 2\",\"folder\":\"" + t2_.path() +
      "\",\"datapath\":\"\",\"server\":\"127.0.0.1\",\"user\":\"luis\",\"processes\":[1,2,3]},"
      "{\"number\":3,\"text\":\"Tienda 3\",\"folder\":\"" + t3.path() +
      "\",\"datapath\":\"D:\\\\datos\",\"server\":\"127.0.0.1:5040\",\"user\":\"eva\",\"processes\":[2]}]}\n";
  EXPECT_TRUE(show.out.ends_with(terminals)) << show.out;

  // The password is stored sealed with this user's key, never in clear.
  const std::string file = folder_.Read("KZDorazAzev.cfg");
  EXPECT_EQ(file.find("secreto9"), std::string::npos) << file;
  const std::string logins = LineOf(file, "TERMINAL_USRPSW$");
  const std::string user = "eva;";
  const size_t at = logins.find(user + "$vsb1$");
  ASSERT_NE(at, std::string::npos) << logins;
  const size_t from = at + user.size();
  // The sealed value runs from just after "user;" to the next comma or quote, whichever ends the
  // item, and keeps its $vsb1$ prefix.
  const std::string sealed = logins.substr(from, logins.find_first_of(",'\"", from) - from);
  ScratchScope scope;
  // Opening the sealed value with the key under home_ must give back exactly the typed password.
  EXPECT_EQ(Str(SqlOpenPassword(S(sealed))), "secreto9");
}

// Typing 2 picks the first existing terminal, because item 1 is Nuevo. Empty answers keep each
// value shown in brackets.
TEST_F(ConfigCommandTest, EditCancelledOnATerminalWritesNothing) {
  const auto before = Files(folder_);
  PtyRun run(BuiltProgram("tools/velora/velora"), OnTerminal({"edit", "terminals"}), folder_.path());
  ASSERT_TRUE(run.WaitFor(kNumberPrompt));
  run.Type("2");
  // Terminal 1's items are offered as they stand; its password only as stars.
  const std::pair<std::string, std::string> shown[] = {
      {"TERMINAL_TEXT$", "Tienda \"1\""},
      {"TERMINAL_VALUE$", t1_.path()},
      {"TERMINAL_DATAPATH$", "C:\\datos"},
      {"TERMINAL_SERVER$", "127.0.0.1:5039"},
      {"TERMINAL_USRPSW$", "****"},
      {"TERMINAL_OPTIONS$", "1;3"},
  };
  for (const auto& [label, value] : shown) {
    // Each prompt shows the current value in brackets. The login appears only as four stars, never
    // as its clear or sealed text.
    ASSERT_TRUE(run.WaitFor("  " + label + ": [" + value + "] "));
    if (label == "TERMINAL_USRPSW$") {
      ASSERT_TRUE(run.WaitEchoOff());
    }
    run.Type("");
  }
  ASSERT_TRUE(run.WaitFor(kAcceptPrompt));
  // Cancelling ends with exit 1 and error 122, and every file must stay byte-for-byte as it was.
  run.Type("c");
  EXPECT_EQ(run.Finish(), 1);
  EXPECT_NE(run.transcript().find("error 122: "), std::string::npos) << run.transcript();
  EXPECT_EQ(run.transcript().find("clave"), std::string::npos) << "no password is shown";
  EXPECT_EQ(Files(folder_), before);
}

TEST_F(ConfigCommandTest, ResetOnATerminalKeepsABackupAndBuildsFromTemplates) {
  const std::string old = folder_.Read("KZDorazAzev.cfg");
  // A first line starting with ';' gives the template the name shown in its list ("1) Origen
  // central"). The terminals template is named by TITLE$ instead ("1) Una tienda").
  const std::string trans =
      ";Origen central\r\n"
      "TARGETPATH_TEXT$=\"Central\"\r\nTARGETPATH_VALUE$=\"\\srv\\central\"\r\n"
      "PROCESS_TEXT$=\"Recibir\"\r\nPROCESS_VALUE$=\"CONNECT\"\r\n";
  const std::string terms =
      "TITLE$=\"Una tienda\"\r\n"
      "TERMINAL_TEXT$=\"Tienda 1\"\r\nTERMINAL_VALUE$=\"" + t1_.path() + "\"\r\n"
      "TERMINAL_DATAPATH$=\"\"\r\nTERMINAL_SERVER$=\"127.0.0.1\"\r\n"
      "TERMINAL_USRPSW$=\"\"\r\nTERMINAL_OPTIONS$=\"\"\r\n";
  // Each kind has one template, so each list offers a single choice.
  folder_.Write("KZCFGTRANS1.DAT", trans);
  folder_.Write("KZCFGTERMS1.DAT", terms);
  {
    PtyRun run(BuiltProgram("tools/velora/velora"), OnTerminal({"reset"}), folder_.path());
    // The first yes confirms that the current configuration goes. The program then finds no
    // configuration file and asks a second question before offering the templates.
    ASSERT_TRUE(run.WaitFor("La configuraci\xC3\xB3n actual va a eliminarse"));
    ASSERT_TRUE(run.WaitFor(kYesNoPrompt));
    run.Type("s");
    ASSERT_TRUE(run.WaitFor("No Se ha encontrado Fichero de configuraci\xC3\xB3n"));
    ASSERT_TRUE(run.WaitFor(kYesNoPrompt));
    run.Type("s");
    // One list per kind that has templates, in the assistant's order.
    ASSERT_TRUE(run.WaitFor("1) Origen central"));
    ASSERT_TRUE(run.WaitFor(kNumberPrompt));
    run.Type("1");
    ASSERT_TRUE(run.WaitFor("1) Una tienda"));
    ASSERT_TRUE(run.WaitFor(kNumberPrompt));
    run.Type("1");
    EXPECT_EQ(run.Finish(), 0) << run.transcript();
    EXPECT_EQ(run.transcript().find("error"), std::string::npos) << run.transcript();
  }

  const auto files = Files(folder_);
  // The five files are KZCLCFIX.DAT, the two templates, the new configuration and one backup.
  EXPECT_EQ(files.size(), 5u) << "the user variables, two templates, the new file and its backup only";
  // The new file is the two chosen templates joined, sources and processes first, including the
  // ';' line and TITLE$.
  EXPECT_EQ(folder_.Read("KZDorazAzev.cfg"), trans + terms);
  // The backup's name holds fourteen digits between the base name and .cfg, and its bytes must
  // equal the old configuration.
  const std::regex dated("KZDorazAzev[0-9]{14}\\.cfg");
  int backups = 0;
  for (const auto& [name, bytes] : files) {
    if (!std::regex_match(name, dated)) continue;
    ++backups;
    EXPECT_EQ(bytes, old) << name;
  }
  EXPECT_EQ(backups, 1);
}

// Without a terminal nobody is asked: the boxes answer No and the lists choose
// nothing, so each command ends cancelled, and the folder stays as it was. A reset
// where the user variable files fail stops before anything is renamed.
TEST_F(ConfigCommandTest, WithoutATerminalEditsAndResetAreCancelled) {
  // bare has user variables but no configuration. no_vars has a configuration but no KZCLCFIX.DAT,
  // so its reset stops with 164 naming that file.
  TempFolder bare, no_vars;
  bare.Write("KZCLCFIX.DAT", "");
  no_vars.Write("KZDorazAzev.cfg", "NAME$=x\r\n");
  struct Case {
    const char* name;
    const TempFolder& folder;
    std::vector<std::string> args;
    int exit_code;
    const char* error;
    const char* shown;  // the default answer taken, or the detail of the error
  } cases[] = {
      {"edit general, no configuration", bare, {"edit", "general"}, 1, "error 122: ", "-> No (respuesta por defecto)"},
      {"edit terminals", folder_, {"edit", "terminals"}, 1, "error 122: ", "-> ninguno (respuesta por defecto)"},
      {"edit structures", folder_, {"edit", "structures"}, 1, "error 122: ", "-> ninguno (respuesta por defecto)"},
      {"reset", folder_, {"reset"}, 1, "error 122: ", "-> No (respuesta por defecto)"},
      {"reset, no user variable file", no_vars, {"reset"}, 164, "error 164: ", "KZCLCFIX.DAT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case snapshots its own folder, so a refused reset in no_vars is checked for renames as
    // well.
    const auto before = Files(c.folder);
    std::vector<std::string> args = {"config"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), {"--folder", c.folder.path()});
    // RunVelora gives no pseudo-terminal, so each question takes its default answer, which is
    // printed on stderr after "->".
    const ToolRun run = RunVelora(args, io_, nullptr, c.folder.path());
    EXPECT_EQ(run.exit_code, c.exit_code);
    EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(c.shown), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(Files(c.folder), before);
  }
}

}  // namespace
}  // namespace velora
