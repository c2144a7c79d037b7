// Program launching: viewers, argument vectors without a shell, and start failures.
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "lang/launch.h"
#include "runtime/errors.h"
#include "runtime/scratch.h"
#include "tests/support/runtime_fixture.h"

namespace velora {
namespace {

using testing::TempFolder;

// Each test gets its own TempFolder, where the script and its "args" output live.
class LaunchTest : public testing::RuntimeTest {
 protected:
  // An executable shell script in the folder that writes its argument count and
  // arguments, one a line, to "args" beside it.
  std::string ArgsProgram() {
    // The brackets around each argument make leading and trailing blanks visible in the output.
    const std::string path = dir_.Write("show", "#!/bin/sh\n{ echo $#; for a in \"$@\"; do echo \"[$a]\"; done; } > \"" +
                                                    dir_.path() + "/args\"\n");
    // Mode 0700 makes the script executable by its owner, so it can be started directly.
    chmod(path.c_str(), 0700);
    return path;
  }
  TempFolder dir_;
};

TEST_F(LaunchTest, ViewerPrograms) {
  // VISUAL and EDITOR are saved and restored only if they were set. The notepad viewer prefers
  // VISUAL, then EDITOR, then xdg-open; the other viewers always use xdg-open. Viewer 6 gives an
  // empty name, and opening viewer 0 gives 147.
  const char* visual = std::getenv("VISUAL");
  const char* editor = std::getenv("EDITOR");
  const std::string saved_visual = visual != nullptr ? visual : "";
  const std::string saved_editor = editor != nullptr ? editor : "";
  setenv("VISUAL", "myvisual", 1);
  setenv("EDITOR", "myeditor", 1);
  EXPECT_EQ(Str(ViewerProgram(kViewerNotepad)), "myvisual");
  unsetenv("VISUAL");
  EXPECT_EQ(Str(ViewerProgram(kViewerNotepad)), "myeditor");
  unsetenv("EDITOR");
  EXPECT_EQ(Str(ViewerProgram(kViewerNotepad)), "xdg-open");
  for (uint16_t n : {kViewerBrowser, kViewerPdf, kViewerWordPad, kViewerOffice}) {
    EXPECT_EQ(Str(ViewerProgram(n)), "xdg-open") << n;
  }
  EXPECT_EQ(Str(ViewerProgram(6)), "");
  EXPECT_EQ(ViewerOpen(0, S("x"), 0), 147);
  if (visual != nullptr) setenv("VISUAL", saved_visual.c_str(), 1);
  if (editor != nullptr) setenv("EDITOR", saved_editor.c_str(), 1);
}

TEST_F(LaunchTest, SpawnBuildsAtMostEightWordsWithoutAShell) {
  const std::string program = ArgsProgram();
  int status = -1;
  // The line is split into at most eight words with no shell, so "a;b" and "$HOME" reach the
  // program literally, and double quotes keep "two  words" as one word with its inner blanks. The
  // eighth word takes the rest of the line with its runs of blanks reduced to one, giving "7 8 9".
  const std::string line = program + "  a;b   $HOME \"two  words\" 4 5 6 7 8  9";
  ASSERT_EQ(ProgramStart(S(line), kLaunchSpawn, &status), 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(dir_.Read("args"), "7\n[a;b]\n[$HOME]\n[two  words]\n[4]\n[5]\n[6]\n[7 8 9]\n");
}

TEST_F(LaunchTest, ExitStatusAfterTheWait) {
  int status = -1;
  // With kLaunchSpawn the call waits, and the program's exit status 1 comes back through status.
  EXPECT_EQ(ProgramStart(S("false"), kLaunchSpawn, &status), 0);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(ProgramStart(S("true"), kLaunchSpawn | kLaunchNoWait, &status), 0);
  EXPECT_EQ(status, 0);
}

TEST_F(LaunchTest, ViewerOpenPassesTheDocumentAsOneWord) {
  const std::string program = ArgsProgram();
  setenv("VISUAL", program.c_str(), 1);
  // A document name containing a blank reaches the viewer as a single argument.
  EXPECT_EQ(ViewerOpen(kViewerNotepad, S("my file.txt"), kLaunchSpawn), 0);
  unsetenv("VISUAL");
  EXPECT_EQ(dir_.Read("args"), "1\n[my file.txt]\n");
}

TEST_F(LaunchTest, StartFailures) {
  // A missing program gives kErrAnonymous, with pending subsystem code 2102, the code the table
  // below maps ENOENT to. Without kLaunchSpawn, the same start gives 167.
  EXPECT_EQ(ProgramStart(S("/nonexistent/program arg"), kLaunchSpawn), kErrAnonymous);
  EXPECT_EQ(ErrorPending().code, kErrAnonymous);
  EXPECT_EQ(ErrorPending().subsystem, 2102u);
  EXPECT_EQ(ProgramStart(S("/nonexistent/program"), 0), 167) << "a process started without waiting";
  struct Case {
    int number;
    uint16_t code;
  };
  // EACCES maps to 0, which the next test shows being reported instead as "SysError #" followed by
  // the error number.
  for (const Case& c : {Case{ENOENT, 2102}, Case{E2BIG, 2100}, Case{ENOEXEC, 2103}, Case{ENOMEM, 2104},
                        Case{EINVAL, 2101}, Case{EACCES, 0}}) {
    EXPECT_EQ(LaunchSystemCode(c.number), c.code) << c.number;
  }
}

TEST_F(LaunchTest, OtherErrorNumbersGiveTheirNumberAsDetail) {
  // The file is written without execute permission, so starting it fails with EACCES.
  const std::string path = dir_.Write("noexec", "data");  // not executable: EACCES
  EXPECT_EQ(ProgramStart(S(path), kLaunchSpawn), kErrAnonymous);
  EXPECT_EQ(std::string(ErrorDetailText().view()), "SysError #" + std::to_string(EACCES));
}

}  // namespace
}  // namespace velora
