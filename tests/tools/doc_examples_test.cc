// The examples of the user documentation, run: every "$ velora ..." line in a code
// block of docs/*.md is run with the built program and its output compared with the
// lines that follow it, so the documentation cannot drift from the programs. The
// format is described in docs/development.md ("Examples in the documentation").
#include <dirent.h>

#include <cctype>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/cp1252.h"
#include "tests/support/runtime_fixture.h"
#include "tests/support/scoped_env.h"
#include "tests/support/tool_run.h"

namespace velora {
namespace {

using testing::RunVelora;
using testing::TempFolder;
using testing::ToolRun;

// The folder the examples name; each document's examples run in a fresh folder that
// stands in for it.
constexpr char kExampleFolder[] = "/srv/velora";
constexpr char kExampleFolderInternal[] = "\\srv\\velora";
constexpr char kNotRun[] = "<!-- not run:";

struct Step {
  int line = 0;                 // where the "$ " line is in the document
  std::string command;          // the text after "$ "
  std::vector<std::string> body;  // the lines after it, up to the next "$ " or the fence
};

struct Document {
  std::vector<Step> steps;      // in order, from blocks that run
  int skipped = 0;              // "$ velora" lines in blocks marked not run
  std::vector<std::string> faults;  // what the document does wrong in form
};

bool StartsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

std::string Replace(std::string s, const std::string& from, const std::string& to) {
  if (from.empty()) return s;
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
  return s;
}

Document Parse(const std::string& path) {
  Document doc;
  std::ifstream in(path);
  std::string line;
  std::string previous;
  bool in_block = false;
  bool run = true;
  int number = 0;
  Step* open = nullptr;
  while (std::getline(in, line)) {
    ++number;
    if (StartsWith(line, "```")) {
      in_block = !in_block;
      run = in_block && !StartsWith(previous, kNotRun);
      open = nullptr;
    } else if (!in_block) {
      if (StartsWith(line, "$ velora")) {
        doc.faults.push_back("line " + std::to_string(number) + ": an example outside a code block");
      }
    } else if (StartsWith(line, "$ ")) {
      if (!run) {
        if (StartsWith(line, "$ velora ")) ++doc.skipped;
        open = nullptr;
      } else {
        doc.steps.push_back(Step{number, line.substr(2), {}});
        open = &doc.steps.back();
      }
    } else if (open != nullptr) {
      open->body.push_back(line);
    }
    previous = line;
  }
  return doc;
}

// The words of a command line as a POSIX shell splits them: single quotes take
// everything literally, double quotes all but \" and \\, a backslash outside quotes
// the next character.
std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  bool any = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ' ' || c == '\t') {
      if (any) words.push_back(word);
      word.clear();
      any = false;
    } else if (c == '\'') {
      const size_t close = text.find('\'', i + 1);
      word += text.substr(i + 1, close - i - 1);
      i = close == std::string::npos ? text.size() : close;
      any = true;
    } else if (c == '"') {
      for (++i; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == '"' || text[i + 1] == '\\')) ++i;
        word += text[i];
      }
      any = true;
    } else if (c == '\\' && i + 1 < text.size()) {
      word += text[++i];
      any = true;
    } else {
      word += c;
      any = true;
    }
  }
  if (any) words.push_back(word);
  return words;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\n";
  return s;
}

std::vector<std::string> Documents() {
  std::vector<std::string> names;
  const std::string docs = std::string(VELORA_SOURCE_DIR) + "/docs";
  if (DIR* d = ::opendir(docs.c_str())) {
    while (const dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name.size() > 3 && name.compare(name.size() - 3, 3, ".md") == 0) names.push_back(name);
    }
    ::closedir(d);
  }
  return names;
}

class DocExamplesTest : public ::testing::TestWithParam<std::string> {};

TEST_P(DocExamplesTest, OutputAsShown) {
  const std::string name = "docs/" + GetParam();
  const Document doc = Parse(std::string(VELORA_SOURCE_DIR) + "/" + name);
  for (const std::string& fault : doc.faults) ADD_FAILURE() << name << ": " << fault;

  // Output that does not depend on the machine: the temporary folder, the time zone
  // and the user's configuration folder are fixed.
  TempFolder folder;
  TempFolder io;
  const std::string config = folder.path() + "/.config";
  testing::ScopedEnv tmp("TMPDIR", "/tmp");
  testing::ScopedEnv tz("TZ", "UTC");
  testing::ScopedEnv xdg("XDG_CONFIG_HOME", config.c_str());
  const std::string internal = Replace(folder.path(), "/", "\\");

  for (const Step& step : doc.steps) {
    const std::string where = name + ":" + std::to_string(step.line) + ": $ " + step.command;
    std::vector<std::string> words = Words(Replace(step.command, kExampleFolder, folder.path()));
    if (words.size() == 2 && words[0] == "cat") {
      // The lines shown are the file's contents, in the system's code page; its folder
      // is made when missing.
      const std::string name = Replace(words[1], folder.path() + "/", "");
      std::error_code ec;
      std::filesystem::create_directories(std::filesystem::path(folder.path() + "/" + name).parent_path(), ec);
      folder.Write(name, Utf8ToCp1252(Joined(step.body)));
      continue;
    }
    if (words.empty() || words[0] != "velora") {
      ADD_FAILURE() << where << "\nonly \"velora ...\" and \"cat FILE\" run; mark the block \"" << kNotRun
                    << " REASON -->\"";
      continue;
    }
    words.erase(words.begin());
    const ToolRun run = RunVelora(words, io, nullptr, folder.path());
    // Texts of the runtime end their lines with CR LF; the documents show them as lines.
    std::string actual = Replace(run.out + run.err, "\r\n", "\n");
    actual = Replace(Replace(actual, folder.path(), kExampleFolder), internal, kExampleFolderInternal);
    const std::string expected = Joined(step.body);
    EXPECT_EQ(actual, expected) << where << " (exit code " << run.exit_code << ")\n--- expected\n"
                                << expected << "--- actual\n" << actual << "---";
  }
}

INSTANTIATE_TEST_SUITE_P(Docs, DocExamplesTest, ::testing::ValuesIn(Documents()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           std::string n = info.param.substr(0, info.param.size() - 3);
                           for (char& c : n) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return n;
                         });

// The runner itself: a document whose examples hold must pass, and one whose output
// differs must fail, or a runner that compares nothing would pass every document.
TEST(DocExamplesRunnerTest, WordsAsTheShellSplitsThem) {
  EXPECT_EQ(Words("velora eval \"1+2\" '\\a b' x\\ y \"q\\\"\""),
            (std::vector<std::string>{"velora", "eval", "1+2", "\\a b", "x y", "q\""}));
}

TEST(DocExamplesRunnerTest, BlocksMarkedNotRunAreCountedApart) {
  TempFolder dir;
  const std::string path = dir.Write("x.md",
                                     "$ velora outside\n"
                                     "```\n$ velora msg 0005\nText\n$ cat a.txt\nA\n```\n"
                                     "<!-- not run: needs a server -->\n```\n$ velora rpc h ls x\n```\n");
  const Document doc = Parse(path);
  ASSERT_EQ(doc.steps.size(), 2u);
  EXPECT_EQ(doc.steps[0].command, "velora msg 0005");
  EXPECT_EQ(doc.steps[0].body, std::vector<std::string>{"Text"});
  EXPECT_EQ(doc.steps[1].line, 5);
  EXPECT_EQ(doc.skipped, 1);
  EXPECT_EQ(doc.faults.size(), 1u);
}

}  // namespace
}  // namespace velora
