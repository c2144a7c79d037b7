// Program launching on POSIX: posix_spawnp with an argument vector; children that
// nobody waits for are reaped by a detached thread so that none is left a zombie.
#include "lang/launch.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "runtime/cp1252.h"
#include "runtime/error_codes.h"
#include "runtime/errors.h"
#include "runtime/paths.h"
#include "runtime/scratch.h"
#include "runtime/strings.h"

// The process environment, handed unchanged to every child by Spawn.
extern char** environ;

namespace velora {
namespace {

// The words of `line` at blanks outside double quotes, quotes removed; at most
// `max_words` (0: no limit), the last one taking the rest of the line as it is.
std::vector<std::string> SplitWords(StrDesc line, size_t max_words) {
  // A '"' toggles quoting and is dropped, and blanks inside quotes stay in the word: «a"b c"d»
  // gives the one word «ab cd». Each word is converted from CP1252 to UTF-8.
  std::vector<std::string> words;
  size_t i = 0;
  const size_t n = line.len;
  while (i < n) {
    while (i < n && line.ptr[i] == ' ') ++i;
    if (i == n) break;
    // At the last allowed word the rest of the line, trailing blanks cut, is taken whole; its
    // quotes are removed only when it both starts and ends with one.
    if (max_words != 0 && words.size() + 1 == max_words) {
      size_t end = n;
      while (end > i && line.ptr[end - 1] == ' ') --end;
      std::string rest(line.ptr + i, end - i);
      if (rest.size() >= 2 && rest.front() == '"' && rest.back() == '"') rest = rest.substr(1, rest.size() - 2);
      words.push_back(Cp1252ToUtf8(rest));
      break;
    }
    std::string word;
    bool quoted = false;
    for (; i < n && (quoted || line.ptr[i] != ' '); ++i) {
      if (line.ptr[i] == '"') {
        quoted = !quoted;
        continue;
      }
      word.push_back(line.ptr[i]);
    }
    words.push_back(Cp1252ToUtf8(word));
  }
  return words;
}

// The line with every run of blanks outside double quotes cut to one.
std::string SingleBlanks(StrDesc line) {
  std::string out;
  bool quoted = false;
  for (uint16_t i = 0; i < line.len; ++i) {
    // The quote toggles before the blank test, so blanks inside quotes are kept; a leading blank
    // survives because out is still empty. Example: «a   b» becomes «a b».
    if (line.ptr[i] == '"') quoted = !quoted;
    if (!quoted && line.ptr[i] == ' ' && !out.empty() && out.back() == ' ') continue;
    out.push_back(line.ptr[i]);
  }
  return out;
}

int Spawn(const std::vector<std::string>& words, pid_t* pid) {
  std::vector<char*> argv;
  // argv points into the strings of `words`, which must outlive the call; posix_spawnp searches
  // PATH for argv[0] and returns 0 or an error number.
  for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
  argv.push_back(nullptr);
  return posix_spawnp(pid, argv[0], nullptr, nullptr, argv.data(), environ);
}

void ReapLater(pid_t pid) {
  // The detached thread waits for the child once, retrying only on EINTR, so its exit is collected
  // and no zombie is left; the status is discarded.
  std::thread([pid]() {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

RuntimeError SpawnFailure(int error_number) {
  // Known error numbers are raised with their system code (ENOENT gives 2102); any other is raised
  // as itself with the detail «SysError #n».
  const uint16_t code = LaunchSystemCode(error_number);
  if (code != 0) {
    ErrorRaise(kErrAnonymous, code);
    return kErrAnonymous;
  }
  ScratchScope scope;
  const std::string detail = "SysError #" + std::to_string(error_number);
  ErrorDetail(kErrAnonymous, StrLit(detail));
  ErrorRaise(kErrAnonymous, static_cast<uint32_t>(error_number));
  return kErrAnonymous;
}

}  // namespace

uint16_t LaunchSystemCode(int error_number) {
  switch (error_number) {
    case ENOENT:
      return 2102;
    case E2BIG:
      return 2100;
    case ENOEXEC:
      return 2103;
    case ENOMEM:
      return 2104;
    case EINVAL:
      return 2101;
    default:
      return 0;
  }
}

StrDesc ViewerProgram(uint16_t n) {
  if (n < kViewerNotepad || n > kViewerOffice) return StrLit("");
  if (n == kViewerNotepad) {
    for (const char* name : {"VISUAL", "EDITOR"}) {
      const StrDesc editor = EnvValue(StrFromC(name));
      // A failed read is returned as it is; an empty variable falls through to the next one, then
      // to "xdg-open".
      if (!editor.ok() || editor.len > 0) return editor;
    }
  }
  return StrCopy(StrLit("xdg-open"));
}

RuntimeError ViewerOpen(uint16_t n, StrDesc document, uint16_t flags) {
  if (!document.ok()) return StrErrorOf(document);
  ScratchScope scope;
  const StrDesc program = ViewerProgram(n);
  if (!program.ok()) return StrErrorOf(program);
  if (program.len == 0) return kErrSyntax;
  // A document holding a blank is quoted so that the split keeps it one word.
  const bool blank = StrFind(document, ' ', 0, true) != kNotFound;
  const StrDesc doc = blank ? StrWrap(document, '"') : document;
  const StrDesc line = StrConcatList({program, StrLit(" "), doc});
  if (!line.ok()) return StrErrorOf(line);
  return ProgramStart(line, flags);
}

RuntimeError ProgramStart(StrDesc command_line, uint16_t flags, int* exit_status) {
  if (exit_status != nullptr) *exit_status = 0;
  if (!command_line.ok()) return StrErrorOf(command_line);
  const bool spawn = (flags & kLaunchSpawn) != 0;
  // Blank runs are collapsed in both modes; only kLaunchSpawn limits the word count.
  const std::string single = SingleBlanks(command_line);
  const std::vector<std::string> words =
      SplitWords(StrMake(single.data(), single.size()), spawn ? kLaunchMaxWords : 0);
  // An empty line fails as a missing program (2102 in spawn mode) or as kErrChildExec.
  if (words.empty() || words[0].empty()) return spawn ? SpawnFailure(ENOENT) : ErrorRaise(kErrChildExec, 0);
  pid_t pid = 0;
  const int failed = Spawn(words, &pid);
  // Without kLaunchSpawn the call never waits: a started child is reaped in the background.
  if (!spawn) {
    if (failed != 0) {
      ErrorDetail(kErrChildExec, command_line);
      return ErrorRaise(kErrChildExec, 0);
    }
    ReapLater(pid);
    return 0;
  }
  if (failed != 0) return SpawnFailure(failed);
  if ((flags & kLaunchNoWait) != 0) {
    ReapLater(pid);
    return 0;
  }
  int status = 0;
  // waitpid is retried on EINTR; any other failure goes through SpawnFailure with its errno.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return SpawnFailure(errno);
  }
  // A child killed by a signal reports 128 plus the signal number, e.g. 137 for SIGKILL (9).
  if (exit_status != nullptr) *exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return 0;
}

}  // namespace velora
