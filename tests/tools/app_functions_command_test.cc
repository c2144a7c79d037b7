// The application's functions from the command line: velora starts its session the
// way the console does, so VAT tables, counters and document series work in eval.
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/runtime_fixture.h"
#include "tests/support/tool_run.h"

namespace velora {
namespace {

using testing::RunVelora;
using testing::TempFolder;
using testing::ToolRun;

TEST(AppFunctionsCommand, EvalReachesTheFourFunctions) {
  TempFolder io;
  TempFolder work;
  const std::string input;
  const ToolRun run = RunVelora({"eval", "AUTONUM('X';5)", "AUTONUM('X')", "FN#SLEN(VAT$('';'21,10,4'))",
                                 "VATv(VAT$('';'21,10,4'))", "DocSer$('A';'20151201')"},
                                io, &input, work.path());
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, "5\n6\n48\n3\nA15\n");
  EXPECT_EQ(run.exit_code, 0);
  // With CCO 0 the counters file is taken from the current folder.
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(work.path())) names.push_back(e.path().filename());
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(names[0].ends_with("COUNT.DAT")) << names[0];
  EXPECT_EQ(std::filesystem::file_size(work.path() + "/" + names[0]), 4096u + 4094u);
}

}  // namespace
}  // namespace velora
