// Runs the built velora program and checks what it prints and how it exits.

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/runtime_fixture.h"
#include "tests/support/tool_run.h"
#include "tests/support/scoped_env.h"

namespace velora {
namespace {

using testing::TempFolder;
using testing::ToolRun;
using testing::RunVelora;

class VeloraTest : public testing::RuntimeTest {
 protected:
  // Runs velora with `args`, no input, and collects both output streams.
  ToolRun Velora(const std::vector<std::string>& args) { return RunVelora(args, io_); }

  TempFolder io_;
};

TEST_F(VeloraTest, MessageText) {
  const ToolRun run = Velora({"msg", "0033"});
  EXPECT_EQ(run.out, "Recuerde sus Copias de Seguridad\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exit_code, 0);
}

TEST_F(VeloraTest, ErrorTextWithDetailAndSubsystem) {
  const ToolRun run = Velora({"err", "163", "--detail", "x.dat", "--subsystem", "2"});
  EXPECT_EQ(run.out, "Error de Datos(STRINGASSIGN): x.dat\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exit_code, 0);
}

TEST_F(VeloraTest, TextsAreConvertedToUtf8) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {"several codes", {"msg", "0008", "0500", "0500 Texto propio", "1008"},
       "Precauci\xC3\xB3n \n\nTexto propio\nLa conexi\xC3\xB3n ha fallado. Reintentar?\n"},
      {"notice", {"err", "2"}, "Precauci\xC3\xB3n :Fin de fichero\n"},
      {"detail given in UTF-8", {"err", "164", "--detail=a\xC3\xB1o.txt"},
       "Error Fichero no encontrado: a\xC3\xB1o.txt\n"},
      {"hexadecimal code", {"err", "0xFFFF"}, "Error Indefinido\n"},
  };
  for (const auto& c : cases) {
    const ToolRun run = Velora(c.args);
    EXPECT_EQ(run.out, c.out) << c.name;
    EXPECT_EQ(run.exit_code, 0) << c.name << ": " << run.err;
  }
}

TEST_F(VeloraTest, RawPrintsTheBytes) {
  EXPECT_EQ(Velora({"--raw", "msg", "0008"}).out, "Precauci\xF3n \n");
  EXPECT_EQ(Velora({"msg", "0025", "--raw"}).out, "\xBF" "Anular Registro(s)?\n");
  EXPECT_EQ(Velora({"--raw", "err", "132"}).out, "Error Ejecuci\xF3n de Procedimiento\n");
}

TEST_F(VeloraTest, LanguageFileFromTheFolder) {
  TempFolder dir;
  // A folder whose name needs converting on its way into the runtime and back.
  const std::string folder = dir.path() + "/a\xC3\xB1o";
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  {
    std::FILE* f = std::fopen((folder + "/QV_LANG_EN.MSJ").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("0005 Process completed\r\n0008 Caution \xE9\\nsecond line\r\n", f);
    std::fclose(f);
  }
  ToolRun run = Velora({"--folder", folder, "--lang", "EN", "msg", "0005", "0008", "0009"});
  EXPECT_EQ(run.out, "Process completed\nCaution \xC3\xA9\r\nsecond line\n\n");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  run = Velora({"msg", "0005", "--folder", folder, "--lang", "ES"});
  EXPECT_EQ(run.out, "Proceso Completado Satisfactoriamente\n");
}

TEST_F(VeloraTest, UsageErrors) {
  const struct {
    const char* name;
    std::vector<std::string> args;
  } cases[] = {
      {"no command", {}},
      {"unknown command", {"frobnicate"}},
      {"msg without codes", {"msg"}},
      {"err without code", {"err"}},
      {"err with two codes", {"err", "163", "164"}},
      {"code not a number", {"err", "abc"}},
      {"code too large", {"err", "65536"}},
      {"bad subsystem", {"err", "163", "--subsystem", "x"}},
      {"option of another command", {"msg", "0001", "--detail", "x"}},
      {"unknown option", {"--bogus", "msg", "0001"}},
      {"missing value", {"msg", "0001", "--lang"}},
      {"value for a flag", {"--raw=1", "msg", "0001"}},
  };
  for (const auto& c : cases) {
    const ToolRun run = Velora(c.args);
    EXPECT_EQ(run.exit_code, 158) << c.name;
    EXPECT_EQ(run.out, "") << c.name;
    EXPECT_EQ(run.err.rfind("error 158: Error BADCOMMANDLINE: ", 0), 0u) << c.name << ": " << run.err;
  }
  EXPECT_EQ(Velora({"frobnicate"}).err,
            "error 158: Error BADCOMMANDLINE: unknown command frobnicate\nTry 'velora --help'.\n");
}

TEST_F(VeloraTest, Help) {
  for (const char* flag : {"--help", "-h", "help"}) {
    const ToolRun run = Velora({flag});
    EXPECT_EQ(run.exit_code, 0) << flag;
    EXPECT_NE(run.out.find("msg CODE..."), std::string::npos) << flag;
    EXPECT_NE(run.out.find("err CODE [--detail TEXT] [--subsystem N]"), std::string::npos) << flag;
    EXPECT_NE(run.out.find("--folder DIR"), std::string::npos) << flag;
  }
}

TEST_F(VeloraTest, PathExpandsAndNamesTheNativePath) {
  TempFolder dir;
  ASSERT_EQ(mkdir((dir.path() + "/Data").c_str(), 0700), 0);
  {
    std::FILE* f = std::fopen((dir.path() + "/Data/A\xC3\xB1o.txt").c_str(), "wb");  // "Año.txt"
    ASSERT_NE(f, nullptr);
    std::fclose(f);
  }
  testing::ScopedEnv drive("VELORA_DRIVE_Q", dir.path().c_str());
  testing::ScopedEnv temp("TEMP", "/var/tmp");
  std::string internal = dir.path();
  for (char& c : internal) c = c == '/' ? '\\' : c;
  const std::string binary_folder = testing::BuiltProgram("tools/velora");
  std::string run_folder = binary_folder;
  for (char& c : run_folder) c = c == '/' ? '\\' : c;

  ToolRun run = Velora({"path", "%TEMP%\\x.txt", "q:\\DATA\\a\xC3\xB1o.TXT", "--folder", dir.path(),
                        "%APPPATH_DEFAULT%\\new.cfg", "%APPPATH_RUNPATH%"});
  EXPECT_EQ(run.out, "\\var\\tmp\\x.txt\t/var/tmp/x.txt\n"
                     "q:\\DATA\\a\xC3\xB1o.TXT\t" + dir.path() + "/Data/A\xC3\xB1o.txt\n" +
                     internal + "\\new.cfg\t" + dir.path() + "/new.cfg\n" +
                     run_folder + "\t" + binary_folder + "\n");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // Raw: the expanded text as cp1252 bytes; the native path stays as the system spells it.
  run = Velora({"--raw", "path", "q:\\a\xC3\xB1o"});
  EXPECT_EQ(run.out, "q:\\a\xF1o\t" + dir.path() + "/a\xC3\xB1o\n");
  run = Velora({"path"});
  EXPECT_EQ(run.exit_code, 158);
}

TEST_F(VeloraTest, PathExpandsTheUsersFoldersAndOnlyTheListedVariables) {
  TempFolder home;
  testing::ScopedEnv env_home("HOME", home.path().c_str());
  testing::ScopedEnv config("XDG_CONFIG_HOME", nullptr);
  testing::ScopedEnv profile("USERPROFILE", "/u/ana");
  testing::ScopedEnv other("VELORA_NOT_LISTED", "/x");
  std::string internal = home.path();
  for (char& c : internal) c = c == '/' ? '\\' : c;
  const ToolRun run = Velora({"path", "%WIN_APPDATA%", "%USERPROFILE%\\a", "%VELORA_NOT_LISTED%\\b"});
  EXPECT_EQ(run.out, internal + "\\.config\t" + home.path() + "/.config\n" + "\\u\\ana\\a\t/u/ana/a\n" +
                         "\\b\t/b\n");
  EXPECT_EQ(run.exit_code, 0) << run.err;
}

}  // namespace
}  // namespace velora
