/*
 * Tests the runtime log. It checks whether tracing is enabled for a level and category mask, and
 * that each write appends one CRLF-ended line to a log file. An unwritable or linked log is
 * reported through the error detail instead of failing the call. A forked child and the parent
 * write one file at once to show that lines never interleave. Other cases cover LogSetFile
 * emptying the file, event stamps built from session registers, the default log name taken from
 * the application code, and a failed RuntimeAssert writing assertions.log and exiting with
 * kAssertExitCode.
 */
#include "runtime/log.h"

#include <sys/wait.h>
#include <unistd.h>

#include <deque>
#include <regex>
#include <string>

#include "runtime/errors.h"
#include "runtime/native_path.h"
#include "runtime/registers.h"
#include "runtime/scratch.h"
#include "runtime/session.h"
#include "tests/support/runtime_fixture.h"

namespace velora {
namespace {

using testing::RuntimeTest;
using testing::TempFolder;

class LogTest : public RuntimeTest {
 protected:
  // The internal path of `name` inside the temporary folder, kept alive by the test.
  StrDesc In(const std::string& name) {
    // A deque never moves existing elements on push_back, so the StrDesc views returned by earlier
    // calls stay valid.
    paths_.push_back(InternalPath(dir_.path() + "/" + name));
    return S(paths_.back());
  }
  TempFolder dir_;
  std::deque<std::string> paths_;  // stable addresses for the views
};

TEST_F(LogTest, EnabledByLevelAndCategory) {
  struct Case {
    uint16_t level;
    bool any;
    uint16_t bits;
    bool on;
  } cases[] = {
      {0x0000, true, 0xFFFF, false}, {0x0001, false, 0x0010, false}, {0x0001, true, 0x0010, true},
      {0x0010, false, 0x0010, true}, {0x0010, false, 0x0004, false}, {0x0011, false, 0x0001, false},
      {0x0110, false, 0x0100, true}, {0x0004, true, 0x0004, true},
  };
  // Level 0 is off even with every category bit. With `any` set, each nonzero level in the table
  // is on whatever the bits. Without it, a shared bit is not enough on its own: 0x0011 with 0x0001
  // is off, while 0x0110 with 0x0100 is on.
  for (const Case& c : cases) {
    TraceLevelSet(c.level);
    EXPECT_EQ(LogEnabled(c.any, c.bits), c.on) << std::hex << c.level << " " << c.any << " " << c.bits;
  }
}

TEST_F(LogTest, WriteAppendsOneLinePerCall) {
  const StrDesc file = In("a.log");
  // Trailing line ends are trimmed and one CRLF is added, so "first\r\n\r\n" is stored as
  // "first\r\n".
  EXPECT_EQ(LogWrite(file, S("first\r\n\r\n")), 1);
  EXPECT_EQ(LogWrite(file, S("second")), 1);
  // An error descriptor is written as its text, "Error #164".
  EXPECT_EQ(LogWrite(file, StrError(164)), 1);
  // An empty file name writes nothing and returns 0, unlike a failed write, which still returns 1.
  EXPECT_EQ(LogWrite(S(""), S("nowhere")), 0);
  EXPECT_EQ(dir_.Read("a.log"), "first\r\nsecond\r\nError #164\r\n");
}

TEST_F(LogTest, UnwritableLogIsDroppedAndNamedInTheDetail) {
  const StrDesc file = In("missing-folder/x.log");
  // The missing folder does not change the return value; the failure shows only in the error
  // detail, which names the file.
  EXPECT_EQ(LogWrite(file, S("line")), 1);
  EXPECT_EQ(Str(ErrorDetailText()), Str(file));
}

// Two processes logging to one file at once: every line of both arrives whole (each
// line is one appending write; a seek to the end and then a write would lose some).
// A link planted under the log's name is never written through.
TEST_F(LogTest, LinesOfTwoWritersArriveWholeAndLinksAreRefused) {
  const StrDesc file = In("shared.log");
  constexpr int kLines = 300;
  const pid_t child = ::fork();
  if (child == 0) {
    // The child uses _exit so it skips the exit handlers and test teardown it inherited from the
    // parent.
    for (int i = 0; i < kLines; ++i) LogWrite(file, S("child line with some text to make it longer"));
    ::_exit(0);
  }
  ASSERT_GT(child, 0);
  for (int i = 0; i < kLines; ++i) LogWrite(file, S("parent line"));
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  const std::string text = dir_.Read("shared.log");
  int parent = 0;
  int from_child = 0;
  size_t at = 0;
  while (at < text.size()) {
    const size_t eol = text.find("\r\n", at);
    // Every line must end in CRLF, so a torn final line fails here instead of being counted.
    ASSERT_NE(eol, std::string::npos);
    const std::string line = text.substr(at, eol - at);
    if (line == "parent line") {
      ++parent;
    } else {
      // Anything that is not a whole parent line must equal the whole child line, so a spliced
      // line fails.
      EXPECT_EQ(line, "child line with some text to make it longer");
      ++from_child;
    }
    at = eol + 2;
  }
  EXPECT_EQ(parent, kLines);
  EXPECT_EQ(from_child, kLines);

  dir_.Write("victim", "precious");
  ASSERT_EQ(::symlink((dir_.path() + "/victim").c_str(), (dir_.path() + "/planted.log").c_str()), 0);
  const StrDesc planted = In("planted.log");
  // The write through the planted link is refused but still returns 1; only the detail shows it.
  EXPECT_EQ(LogWrite(planted, S("line")), 1);
  EXPECT_EQ(Str(ErrorDetailText()), Str(planted));
  ErrorDetailClear();
  EXPECT_EQ(dir_.Read("victim"), "precious");
}

TEST_F(LogTest, SetFileStartsAnEmptyLog) {
  dir_.Write("s.log", "old contents\r\n");
  // Naming the file truncates it at once, before anything is logged.
  LogSetFile(In("s.log"));
  EXPECT_EQ(dir_.Read("s.log"), "");
  LogStartup(S("start-up record"));
  EXPECT_EQ(dir_.Read("s.log"), "start-up record\r\n");
}

TEST_F(LogTest, EventStampWithEmptyUserAndStation) {
  ASSERT_EQ(RegWrite(kRegSession, kSlotAppCode, S("KZPLMN58E:DedezOrovIvuv")), 0);
  LogSetFile(In("e.log"));
  LogEvent(S("hello"));
  const std::string line = dir_.Read("e.log");
  // "%b %d %H:%M:%S " + empty user, then " app", " none", " text".
  const std::regex shape(R"([A-Z][a-z]{2} \d{2} \d{2}:\d{2}:\d{2}  DedezOrovIvuv none hello\r\n)");
  EXPECT_TRUE(std::regex_match(line, shape)) << line;
  // The event leaves no scratch allocation behind.
  EXPECT_EQ(ScratchGetMark(), 0);
}

TEST_F(LogTest, EventWithUserStationAndNoApplication) {
  ASSERT_EQ(RegWrite(kRegSession, kSlotLogUser, S("ana")), 0);
  ASSERT_EQ(RegWrite(kRegSession, kSlotLogStation, S("T01")), 0);
  LogSetFile(In("u.log"));
  LogEvent(S("x"));
  // With no application code the application field is "?".
  const std::regex shape(R"([A-Z][a-z]{2} \d{2} \d{2}:\d{2}:\d{2} ana \? T01 x\r\n)");
  const std::string line = dir_.Read("u.log");
  EXPECT_TRUE(std::regex_match(line, shape)) << line;
}

TEST_F(LogTest, DefaultLogNameComesFromTheApplicationCode) {
  ASSERT_EQ(RegWrite(kRegSession, kSlotAppCode, S("KZPLMN58E:DedezOrovIvuv")), 0);
  EXPECT_EQ(Str(LogFileName()), "KZlog.txt");
  // The name comes back in scratch, so scratch is rewound to mark 0.
  ScratchRestore(0);
}

// A failed assertion logs, shows a stop box and ends the process with a failing code.
TEST(RuntimeAssertDeath, EndsTheProcessWithAFailingCode) {
  TempFolder dir;
  // The block runs in a child. A failed open or chdir exits with 1, which does not match, so the
  // test cannot pass for the wrong reason.
  EXPECT_EXIT(
      {
        if (chdir(dir.path().c_str()) != 0 || RuntimeOpen() != 0) _exit(1);
        RuntimeAssert(true, "fine");
        RuntimeAssert(false, "sqlControlFailure");
      },
      ::testing::ExitedWithCode(kAssertExitCode), "");
  // Only the failed assertion is logged, in the folder the child changed into.
  EXPECT_EQ(dir.Read("assertions.log"), "sqlControlFailure\r\n");
  // An exit status keeps only its low 8 bits, so a code that is a multiple of 256 would look like
  // success.
  EXPECT_NE(kAssertExitCode % 256, 0);
}

}  // namespace
}  // namespace velora
