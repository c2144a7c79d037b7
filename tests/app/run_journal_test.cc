// The run journal's lines: written and read back, passwords masked, and appends from
// many processes at once that never mix.
#include "app/run_journal.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "app/config_store.h"
#include "app/run_driver.h"
#include "runtime/error_codes.h"
#include "runtime/errors.h"
#include "tests/app/config_test_support.h"
#include "tests/support/runtime_fixture.h"
#include "tests/support/scoped_env.h"

namespace velora {
namespace {

using testing::ScopedEnv;
using testing::TempFolder;

RunRecord Sample() {
  RunRecord r;
  r.start_ms = 1797215400125;  // 2026-12-14T02:30:00.125Z
  r.end_ms = 1797215403000;
  r.origin = "headless";
  r.group = "2026-12-14T02:30:00.000Z/42";
  r.source = 1;
  r.process = 2;
  r.terminal = 40;
  r.source_name = "Central";
  r.process_name = "Recibir \"noche\"";
  r.terminal_name = "Tienda Ñandú\\1";
  r.steps = {{"CONNECT", 0, 12}, {"DOWNLOAD(NET) VENTAS.TXT;21\t\x01", 139, 65535}};
  r.files = {{2, "download", "VENTAS.TXT", 58, std::string(64, 'a')}, {2, "download", "B.TXT", -1, ""}};
  r.transfers = {{2, "VENTAS.TXT", 0, 3, 3, 2, 0, 1, 0}, {2, "B.TXT", 162, 10, 9, 0, 4, 0, 5}};
  r.code = 139;
  r.error = "Error de Red: 127.0.0.1:5039";
  return r;
}

void ExpectSame(const RunRecord& a, const RunRecord& b) {
  EXPECT_EQ(RunRecordJson(a), RunRecordJson(b));
  EXPECT_EQ(a.start_ms, b.start_ms);
  EXPECT_EQ(a.end_ms, b.end_ms);
  ASSERT_EQ(a.steps.size(), b.steps.size());
  for (size_t i = 0; i < a.steps.size(); ++i) {
    EXPECT_EQ(a.steps[i].text, b.steps[i].text) << i;
    EXPECT_EQ(a.steps[i].code, b.steps[i].code) << i;
    EXPECT_EQ(a.steps[i].ms, b.steps[i].ms) << i;
  }
  ASSERT_EQ(a.transfers.size(), b.transfers.size());
  EXPECT_EQ(a.transfers[1].passed_over, b.transfers[1].passed_over);
  EXPECT_EQ(a.transfers[1].rejected, b.transfers[1].rejected);
  EXPECT_EQ(a.files[1].size, b.files[1].size);
  EXPECT_EQ(a.terminal_name, b.terminal_name);
  EXPECT_EQ(a.error, b.error);
}

TEST(RunJournalTest, ALineReadsBackAsItWasWritten) {
  const RunRecord r = Sample();
  const std::string line = RunRecordJson(r);
  EXPECT_EQ(line.find('\n'), std::string::npos);
  EXPECT_EQ(line.find('\t'), std::string::npos);
  EXPECT_NE(line.find("\"start\":\"2026-12-14T02:30:00.125Z\""), std::string::npos) << line;
  RunRecord back;
  ASSERT_TRUE(RunRecordParse(line, &back)) << line;
  ExpectSame(r, back);
  EXPECT_EQ(back.RecordsRead(), 13);
  EXPECT_EQ(back.RecordsApplied(), 6);
  // Members it does not know, written by a later version, are read over.
  const std::string later = "{\"future\":{\"a\":[1,2.5e3,true,null,\"x\"]}," + line.substr(1);
  ASSERT_TRUE(RunRecordParse(later, &back)) << later;
  ExpectSame(r, back);
  // Escapes another writer may use.
  ASSERT_TRUE(RunRecordParse(
      R"({"start":"2026-12-14T02:30:00.125Z","end":"2026-12-14T02:30:00.125Z","code":0,"terminal_name":"\u00d1\ud83d\ude00\/"})",
      &back));
  EXPECT_EQ(back.terminal_name, "\xC3\x91\xF0\x9F\x98\x80/");
}

TEST(RunJournalTest, ALineThatIsNotARunIsRefused) {
  const std::string good = RunRecordJson(Sample());
  const struct {
    const char* name;
    std::string line;
  } cases[] = {
      {"empty", ""},
      {"cut", good.substr(0, good.size() / 2)},
      {"trailing", good + "x"},
      {"two", good + good},
      {"array", "[" + good + "]"},
      {"no code", R"({"start":"2026-12-14T02:30:00.125Z"})"},
      {"no start", R"({"code":0})"},
      {"bad time", R"({"start":"yesterday","code":0})"},
      {"before 1970", R"({"start":"2026-12-14T02:30:00.125Z","end":"1013-12-14T02:30:01.340Z","code":0})"},
      {"code too big", R"({"start":"2026-12-14T02:30:00.125Z","code":70000})"},
      {"code a string", R"({"start":"2026-12-14T02:30:00.125Z","code":"0"})"},
      {"lone surrogate", R"({"start":"2026-12-14T02:30:00.125Z","code":0,"origin":"\udc00"})"},
      {"bad escape", R"({"start":"2026-12-14T02:30:00.125Z","code":0,"origin":"\q"})"},
      {"raw control", std::string(R"({"start":"2026-12-14T02:30:00.125Z","code":0,"origin":")") + "\x01\"}"},
      {"huge number", R"({"start":"2026-12-14T02:30:00.125Z","code":0,"x":1234567890123456789012})"},
      {"deep", R"({"start":"2026-12-14T02:30:00.125Z","code":0,"x":)" + std::string(100000, '[')},
  };
  for (const auto& c : cases) {
    RunRecord r;
    EXPECT_FALSE(RunRecordParse(c.line, &r)) << c.name;
  }
}

TEST(RunJournalTest, PasswordsAreMasked) {
  const std::vector<std::string> secrets = {"s3cret", "pw"};
  const struct {
    const char* text;
    const char* masked;
  } cases[] = {
      {"CONNECT 10.0.0.1:5039;admin;s3cret", "CONNECT 10.0.0.1:5039;***"},
      {"connect tienda;x", "connect tienda;***"},
      {"CONNECT", "CONNECT"},
      {"DOWNLOAD(FTP) ftp://admin:hunter2@host/a.txt", "DOWNLOAD(FTP) ftp://admin:***@host/a.txt"},
      {"DOWNLOAD(FTP) admin:hunter2@host", "DOWNLOAD(FTP) admin:***@host"},
      {"X password=hunter2,y", "X password=***,y"},
      {"X PWD='a b c' y", "X PWD=*** y"},
      {"X passw:hunter2", "X passw:***"},
      {"FETCH s3cret now", "FETCH *** now"},
      {"FETCH is3crets", "FETCH is3crets"},  // inside another word: another text
      {"PW.TXT;21 pw", "PW.TXT;21 ***"},
      {"DOWNLOAD(NET) VENTAS.TXT;21", "DOWNLOAD(NET) VENTAS.TXT;21"},
      {"Error de Red: 127.0.0.1:5039", "Error de Red: 127.0.0.1:5039"},
      {"user@host", "user@host"},
  };
  for (const auto& c : cases) EXPECT_EQ(RunJournalMask(c.text, secrets), c.masked) << c.text;
}

TEST(RunJournalTest, ThePathFollowsTheStateFolder) {
  {
    ScopedEnv state("XDG_STATE_HOME", "/srv/state");
    EXPECT_EQ(RunJournalPath(), "/srv/state/velora/runs.jsonl");
  }
  ScopedEnv relative("XDG_STATE_HOME", "state");  // not absolute: ignored
  ScopedEnv home("HOME", "/home/op");
  EXPECT_EQ(RunJournalPath(), "/home/op/.local/state/velora/runs.jsonl");
}

TEST(RunJournalTest, FileSum) {
  TempFolder dir;
  int64_t size = 0;
  std::string sum;
  ASSERT_TRUE(RunJournalFileSum(dir.Write("abc", "abc"), &size, &sum));
  EXPECT_EQ(size, 3);
  EXPECT_EQ(sum, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_FALSE(RunJournalFileSum(dir.path() + "/missing", &size, &sum));
}

// Processes appending at once, with lines far longer than a pipe's atomic size: every
// line arrives whole.
TEST(RunJournalTest, AppendsFromManyProcessesNeverMix) {
  TempFolder dir;
  const std::string path = dir.path() + "/state/velora/runs.jsonl";
  constexpr int kWriters = 6;
  constexpr int kLines = 40;
  std::vector<pid_t> writers;
  for (int w = 0; w < kWriters; ++w) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      RunRecord r = Sample();
      r.terminal = static_cast<uint16_t>(w + 1);
      r.steps[0].text = std::string(100000 + w, static_cast<char>('a' + w));
      int failed = 0;
      for (int i = 0; i < kLines; ++i) failed += RunJournalAppend(r, path) != 0;
      ::_exit(failed == 0 ? 0 : 1);
    }
    writers.push_back(pid);
  }
  for (const pid_t pid : writers) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::ifstream in(path, std::ios::binary);
  std::string line;
  int per[kWriters] = {};
  int lines = 0;
  while (std::getline(in, line)) {
    ++lines;
    RunRecord r;
    ASSERT_TRUE(RunRecordParse(line, &r)) << "line " << lines << " is not whole";
    ASSERT_GE(r.terminal, 1);
    ASSERT_LE(r.terminal, kWriters);
    EXPECT_EQ(r.steps[0].text, std::string(100000 + r.terminal - 1, static_cast<char>('a' + r.terminal - 1)));
    ++per[r.terminal - 1];
  }
  EXPECT_EQ(lines, kWriters * kLines);
  for (int w = 0; w < kWriters; ++w) EXPECT_EQ(per[w], kLines) << w;
}

// The console's runs (RunProcess without seams) write their lines too, whatever the
// run's end; a front end's seams name the origin and receive the record.
class RunJournalDriverTest : public testing::ConfigTest {
 protected:
  std::vector<RunRecord> Journal() const {
    std::vector<RunRecord> runs;
    std::ifstream in(dir_.path() + "/state/velora/runs.jsonl", std::ios::binary);
    for (std::string line; std::getline(in, line);) {
      RunRecord r;
      EXPECT_TRUE(RunRecordParse(line, &r)) << line;
      runs.push_back(r);
    }
    return runs;
  }
};

RunRecord g_seen;
void Seen(const RunRecord& record) { g_seen = record; }

TEST_F(RunJournalDriverTest, EveryRunWritesItsLine) {
  ScopedEnv state("XDG_STATE_HOME", (dir_.path() + "/state").c_str());
  ASSERT_EQ(::mkdir((dir_.path() + "/t1").c_str(), 0700), 0);
  WriteConfig("TARGETPATH_TEXT$=Central\r\nTARGETPATH_VALUE$='" + folder_ + "'\r\n" +
              "PROCESS_TEXT$='P1'\r\nPROCESS_VALUE$=\"'DELETE x,FETCH y,DELETE z'\"\r\n" +
              "TERMINAL_TEXT$='Tienda 1'\r\nTERMINAL_VALUE$='" + folder_ + "\\t1'\r\n");
  ASSERT_EQ(LoadConfiguration(), 0);
  EXPECT_EQ(RunProcess(1, 1, 1), kErrData);
  ErrorClear();
  EXPECT_EQ(RunProcess(1, 1, 0), kNoticeUndefined);  // no terminal: no step
  ErrorClear();
  RunSeams seams;
  seams.journal_origin = "headless";
  seams.journal_group = "g1";
  seams.run_recorded = &Seen;
  RunSeamsSet(&seams);
  EXPECT_EQ(RunProcess(1, 1, 1), kErrData);
  RunSeamsSet(nullptr);
  ErrorClear();

  const std::vector<RunRecord> runs = Journal();
  ASSERT_EQ(runs.size(), 3u);
  const RunRecord& failed = runs[0];
  EXPECT_EQ(failed.origin, "console");
  EXPECT_TRUE(failed.group.empty());
  EXPECT_EQ(failed.process_name, "P1");
  EXPECT_EQ(failed.terminal_name, "Tienda 1");
  EXPECT_EQ(failed.code, kErrData);
  EXPECT_EQ(failed.error, "Error de Datos: FETCH y");
  ASSERT_EQ(failed.steps.size(), 2u);  // the run ended at the step that failed
  EXPECT_EQ(failed.steps[0].text, "DELETE x");
  EXPECT_EQ(failed.steps[0].code, kOk);
  EXPECT_EQ(failed.steps[1].text, "FETCH y");
  EXPECT_EQ(failed.steps[1].code, kErrData);
  EXPECT_LE(failed.start_ms, failed.end_ms);
  EXPECT_EQ(runs[1].terminal, 0);
  EXPECT_EQ(runs[1].code, kNoticeUndefined);
  EXPECT_TRUE(runs[1].steps.empty());
  EXPECT_EQ(runs[2].origin, "headless");
  EXPECT_EQ(runs[2].group, "g1");
  EXPECT_EQ(RunRecordJson(g_seen), RunRecordJson(runs[2]));
}

}  // namespace
}  // namespace velora
