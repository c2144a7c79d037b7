/*
 * Runs one program to completion: posix_spawn gives it stdin from a file written into `io` (or
 * /dev/null) and stdout and stderr in the files "out" and "err" of that folder, then waitpid
 * blocks until it ends and both files are read back into the ToolRun.
 */
#include "tests/support/tool_run.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace velora::testing {

ToolRun RunTool(const std::string& program, const std::vector<std::string>& args, const TempFolder& io,
                const std::string* input, const std::string& cwd) {
  ToolRun run;
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const std::string in = input != nullptr ? io.Write("in", *input) : "/dev/null";
  const std::string out = io.path() + "/out", err = io.path() + "/err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
  // O_TRUNC empties what an earlier run through the same folder left, so `out` holds this run's
  // output alone.
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  EXPECT_EQ(spawned, 0) << "cannot run " << program;
  if (spawned != 0) return run;
  int status = 0;
  waitpid(pid, &status, 0);
  // A program ended by a signal gives -1, the same value as one never started.
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = io.Read("out");
  run.err = io.Read("err");
  return run;
}

}  // namespace velora::testing
