// Running the built programs from a test: one process, its output streams captured.
#ifndef VELORA_TESTS_SUPPORT_TOOL_RUN_H_
#define VELORA_TESTS_SUPPORT_TOOL_RUN_H_

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/runtime_fixture.h"

namespace velora::testing {

struct ToolRun {
  int exit_code = -1;  // -1 when it did not exit normally or could not be started
  std::string out;
  std::string err;
};

// A program of the build tree ("tools/velora/velora"); CTest names the tree in
// VELORA_BINARY_DIR, and the test's own build folder stands in when run by hand.
inline std::string BuiltProgram(const std::string& relative) {
  const char* dir = std::getenv("VELORA_BINARY_DIR");
  return std::string(dir != nullptr && *dir != '\0' ? dir : VELORA_BINARY_DIR) + "/" + relative;
}

// Runs `program` with `args` and waits for it. Standard input is `input` (nothing when
// null), standard output and error go through files in `io`; `cwd` (when not empty) is
// the folder it runs in. A program that cannot be started fails the test.
ToolRun RunTool(const std::string& program, const std::vector<std::string>& args, const TempFolder& io,
                const std::string* input = nullptr, const std::string& cwd = "");

// The velora command line of this build tree.
inline ToolRun RunVelora(const std::vector<std::string>& args, const TempFolder& io,
                         const std::string* input = nullptr, const std::string& cwd = "") {
  return RunTool(BuiltProgram("tools/velora/velora"), args, io, input, cwd);
}

}  // namespace velora::testing

#endif  // VELORA_TESTS_SUPPORT_TOOL_RUN_H_
