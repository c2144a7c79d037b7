// The application's functions in expressions: VAT tables, automatic numbering in the
// counters file (its layout, the full directory, a reader in another process while
// counters are set) and document series.
#include "app/app_functions.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "app/session_wiring.h"
#include "lang/expr.h"
#include "lang/functions.h"
#include "lang/numbers.h"
#include "runtime/error_codes.h"
#include "runtime/fixed_number.h"
#include "runtime/scratch.h"
#include "tests/support/runtime_fixture.h"

namespace velora {
namespace {

using testing::TempFolder;

class AppFunctionsTest : public testing::RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    saved_cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(folder_.path());
    ASSERT_EQ(AppFunctionsRegister(), kOk);
    // Amounts with cents, as VAT totals have them.
    ASSERT_EQ(Eval("_PRECIS=2"), "2");
  }
  void TearDown() override {
    std::filesystem::current_path(saved_cwd_);
    RuntimeTest::TearDown();
  }
  // A value as the evaluator leaves it; "error N" for a failure.
  static std::string Eval(const std::string& text) {
    ScratchScope scope;
    const RuntimeError kind = ExprEval(StrLit(text));
    if (kind == kExprString) return std::string(ScratchTop().view());
    if (kind == kExprNumber) {
      return std::string(NumberToText(FixedRead(ScratchTop()), static_cast<uint16_t>(FixedPrecision())).view());
    }
    return "error " + std::to_string(kind);
  }
  std::string CounterFile() const { return folder_.path() + "/COUNT.DAT"; }
  std::string FileBytes() const {
    std::ifstream in(CounterFile(), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

  TempFolder folder_;
  std::filesystem::path saved_cwd_;
};

// The four names follow the built-in ones, in their order, as one session start
// registers them.
class AppFunctionsWiring : public testing::RuntimeTest {};

TEST_F(AppFunctionsWiring, SessionWiringRegistersTheFourInOrder) {
  ASSERT_EQ(SessionWire(SessionWiring{}), kOk);
  const uint16_t first = FnLookup(StrLit("VATv"));
  ASSERT_NE(first, 0);
  EXPECT_EQ(FnLookup(StrLit("VAT$")), first + 1);
  EXPECT_EQ(FnLookup(StrLit("AUTONUM")), first + 2);
  EXPECT_EQ(FnLookup(StrLit("DocSer$")), first + 3);
  EXPECT_EQ(FnCount(), first + 3);
}

TEST_F(AppFunctionsTest, VatTables) {
  struct Row {
    const char* expr;
    const char* want;
  } rows[] = {
      // a list of three rates on an empty table: 48 bytes, every total 0
      {"T$=VAT$('';'21,10,4');FN#SLEN(T$)", "48"},
      {"VATv(T$;0)", "3"},
      {"VATv(T$)", "3"},
      {"VATv(T$;1;0)", "21"},
      {"VATv(T$;3)", "4"},
      {"VATv(T$;2;1)", "0"},
      {"VATv(T$;4)", "0"},
      {"VATv(T$;1;2)", "error 147"},
      // amounts add up on their rate; a new rate is appended
      {"T$=VAT$(T$;10;100.5);VATv(T$;2;1)", "100.5"},
      {"T$=VAT$(T$;10;-0.5);VATv(T$;2;1)", "100"},
      {"T$=VAT$(T$;7;5);VATv(T$;0)", "4"},
      {"VATv(T$;4;0)*100+VATv(T$;4;1)", "705"},
      // an amount of 0 leaves the table as it is, also for a rate not in it
      {"U$=VAT$(T$;99;0);(U$==T$)+FN#SLEN(U$)", "65"},
      {"VAT$(T$;99)==T$", "1"},
      // a list of rates on a table that is not empty is no number
      {"VAT$(T$;'1,2';3)", "error 128"},
      {"VATv()", "error 147"},
      {"VATv(T$;1;0;0)", "error 147"},
      {"VAT$(T$;1;2;3)", "error 147"},
      {"VATv(5)", "error 128"},
  };
  for (const Row& r : rows) EXPECT_EQ(Eval(r.expr), r.want) << r.expr;
}

TEST_F(AppFunctionsTest, DocumentSeries) {
  char today[16];
  const std::time_t now = std::time(nullptr);
  std::strftime(today, sizeof today, "%Y%m%d", std::localtime(&now));
  struct Row {
    const char* expr;
    std::string want;
  } rows[] = {
      {"DocSer$('A';'20261214')", "A26"},
      {"DocSer$('Serie';'19991231')", "S99"},
      {"DocSer$('A';'')", std::string("A") + today[2] + today[3]},
      {"DocSer$('A';'   ')", std::string("A") + today[2] + today[3]},
      // bit 0x800 of _COMPAT: a decade digit below 2 becomes a letter
      {"_COMPAT=2048;DocSer$('A';'20151214')", "AB5"},
      {"DocSer$('A';'20051214')", "AA5"},
      {"DocSer$('A';'20261214')", "A26"},
      {"_COMPAT=0;DocSer$('A';'20151214')", "A15"},
      {"DocSer$('A')", "error 147"},
      {"DocSer$('A';'20261214';1)", "error 147"},
      {"DocSer$(1;'20261214')", "error 128"},
  };
  for (const Row& r : rows) EXPECT_EQ(Eval(r.expr), r.want) << r.expr;
}

TEST_F(AppFunctionsTest, CountersFileLayout) {
  // Never set: 1, and no file is made.
  EXPECT_EQ(Eval("AUTONUM('FAC')"), "1");
  EXPECT_FALSE(std::filesystem::exists(CounterFile()));
  // Set, then read: the stored value plus 1.
  ASSERT_EQ(Eval("AUTONUM(' FAC ';41)"), "41");
  EXPECT_EQ(Eval("AUTONUM('FAC')"), "42");
  std::string bytes = FileBytes();
  std::string dir = ",_FAC";
  dir.resize(4094, ' ');
  ASSERT_EQ(bytes.size(), 4096u + 4094u);
  EXPECT_EQ(bytes.substr(0, 4096), dir + "\r\n");
  EXPECT_EQ(bytes.substr(4104, 8), "      41");
  // A second key takes the next field; the first one keeps its value.
  ASSERT_EQ(Eval("AUTONUM('ALB';7)"), "7");
  bytes = FileBytes();
  EXPECT_EQ(bytes.substr(0, 10), ",_FAC,_ALB");
  EXPECT_EQ(bytes.substr(4112, 8), "       7");
  EXPECT_EQ(Eval("AUTONUM('FAC')"), "42");
  EXPECT_EQ(Eval("AUTONUM('ALB')"), "8");
  // A counter read that was never set leaves the file as it is.
  EXPECT_EQ(Eval("AUTONUM('NEVER')"), "1");
  EXPECT_EQ(FileBytes(), bytes);
  EXPECT_EQ(Eval("AUTONUM('FAC';123456789)"), "error 146");
  EXPECT_EQ(FileBytes(), bytes);
  EXPECT_EQ(Eval("AUTONUM()"), "error 147");
  EXPECT_EQ(Eval("AUTONUM('A';1;2)"), "error 147");
}

// The directory and CR LF fill at most 4,096 bytes: a key that would pass it is
// refused with 168 and nothing is written; one that ends exactly there is taken.
TEST_F(AppFunctionsTest, FullDirectory) {
  for (char c : {'a', 'b', 'c', 'd'}) ASSERT_EQ(CounterSet(CounterFile(), std::string(1000, c), 1), kOk);
  const std::string before = FileBytes();
  // ",xxxx" four times is 4,004 bytes: 90 more need 4,095.
  EXPECT_EQ(CounterSet(CounterFile(), std::string(90, 'e'), 5), kErrDataBounds);
  EXPECT_EQ(FileBytes(), before);
  ASSERT_EQ(Eval("AUTONUM('" + std::string(89, 'e') + "';3)"), "error 168");
  EXPECT_EQ(FileBytes(), before);
  ASSERT_EQ(CounterSet(CounterFile(), std::string(89, 'e'), 5), kOk);
  const std::string after = FileBytes();
  EXPECT_EQ(after.substr(4004, 92), "," + std::string(89, 'e') + "\r\n");
  bool found = false;
  std::string field;
  ASSERT_EQ(CounterRead(CounterFile(), std::string(89, 'e'), &found, &field), kOk);
  EXPECT_TRUE(found);
  EXPECT_EQ(field, "       5");
  EXPECT_EQ(CounterSet(CounterFile(), "f", 5), kErrDataBounds);
}

TEST_F(AppFunctionsTest, UnwritableCountersFile) {
  std::filesystem::create_directory(CounterFile());
  EXPECT_EQ(Eval("AUTONUM('X';2)"), "error 131");
  EXPECT_EQ(Eval("AUTONUM('X')"), "error 131");
}

// Another process reads counters while this one sets them: every read sees a value
// as it was or as it became, never half a field, and a key in the directory always
// has its field.
TEST_F(AppFunctionsTest, AReaderInAnotherProcessNeverSeesATornField) {
  const std::string path = CounterFile();
  ASSERT_EQ(CounterSet(path, "_A", 11111111), kOk);
  int done[2];
  ASSERT_EQ(::pipe(done), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(done[1]);
    int bad = 0;
    long reads = 0;
    for (long i = 0; i < 2000000 && bad == 0; ++i) {
      bool found = false;
      std::string field;
      if (CounterRead(path, "_A", &found, &field) != 0 || !found ||
          (field != "11111111" && field != "22222222")) {
        bad = 1;
      }
      const std::string key = "_N" + std::to_string(i % 300);
      if (CounterRead(path, key, &found, &field) != 0 || (found && field != "       9")) bad = 2;
      ++reads;
      if (i % 64 == 0) {
        struct timeval tv {};
        fd_set set;
        FD_ZERO(&set);
        FD_SET(done[0], &set);
        if (::select(done[0] + 1, &set, nullptr, nullptr, &tv) > 0) break;
      }
    }
    ::_exit(bad != 0 ? 10 + bad : (reads > 0 ? 0 : 9));
  }
  ::close(done[0]);
  for (int i = 0; i < 300; ++i) {
    ASSERT_EQ(CounterSet(path, "_A", i % 2 == 0 ? 22222222 : 11111111), kOk);
    ASSERT_EQ(CounterSet(path, "_N" + std::to_string(i), 9), kOk);
  }
  ::close(done[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "11: a torn field of _A, 12: a key without its field";
}

}  // namespace
}  // namespace velora
