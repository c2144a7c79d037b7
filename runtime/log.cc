#include "runtime/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "runtime/errors.h"
#include "runtime/item_list.h"
#include "runtime/native_path.h"
#include "runtime/registers.h"
#include "runtime/scratch.h"
#include "runtime/str_format.h"
#include "runtime/strings.h"
#include "runtime/variables.h"
#include "runtime/window.h"

namespace velora {
namespace {

// Appends `line` and CR LF to the file; false when it cannot be written. The file is
// opened for appending, so lines of several processes never overwrite each other,
// and never through a symbolic link (the log's default place is the current folder,
// where anyone who can write might plant one).
bool AppendLine(StrDesc file, StrDesc line) {
  const int fd = ::open(NativePath(file).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  std::string text(line.view());
  text.append("\r\n");
  // One write per line: an appended line is not split by another writer's.
  const ssize_t written = ::write(fd, text.data(), text.size());
  const bool ok = ::close(fd) == 0 && written == static_cast<ssize_t>(text.size());
  return ok;
}

}  // namespace

// The level is the system integer _TRACE, so scripts and the runtime see one value.
uint16_t TraceLevel() { return static_cast<uint16_t>(VarIntRead(kSysTrace)); }
// The store of _TRACE exists from thread start, so the write cannot fail.
void TraceLevelSet(uint16_t level) { (void)VarIntWrite(kSysTrace, static_cast<int16_t>(level)); }

bool LogEnabled(bool any, uint16_t bits) {
  const uint16_t level = TraceLevel();
  if (level == 0) return false;
  if (any && (level & kTraceAll) != 0) return true;
  return ((level & ~kTraceAll) & bits) != 0;
}

void LogSetFile(StrDesc path) {
  // A failed write is recorded by RegWrite; the log then keeps its old file.
  (void)RegWrite(kRegMessages, kSlotLogFile, path);
  std::remove(NativePath(path).c_str());
}

StrDesc LogFileName() {
  const StrDesc named = RegRead(kRegMessages, kSlotLogFile);
  if (named.len > 0) return named;
  const StrDesc code = ItemGet(RegRead(kRegSession, kSlotAppCode), ':', 1);
  return StrFormat(64, StrLit("%slog.txt"), {StrSub(code, 0, 2)});
}

uint8_t LogWrite(StrDesc file, StrDesc text) {
  if (!file.ok() || file.len == 0) return 0;
  ScratchScope scope;
  StrDesc line;
  if (RuntimeError e = StrErrorOf(text)) {
    line = StrFormat(32, StrLit("Error #%u"), {unsigned{e}});
  } else {
    line = StrTrimEol(text);
  }
  if (!line.ok() || !AppendLine(file, line)) {
    // A lost log line must not fail the caller; leave the file name for whoever
    // reports next.
    ErrorDetail(0, file);
  }
  return 1;
}

void LogEvent(StrDesc text) {
  ScratchScope scope;
  char stamp[32];
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  const size_t n = std::strftime(stamp, sizeof stamp, "%b %d %H:%M:%S ", &local);
  StrDesc line = StrConcat(StrMake(stamp, n), RegRead(kRegSession, kSlotLogUser));

  const StrDesc app = RegRead(kRegSession, kSlotAppCode);
  StrDesc app_item = ItemGet(app, ':', ItemCount(app, ':'));
  if (app_item.len == 0) app_item = StrLit("?");
  StrDesc station = RegRead(kRegSession, kSlotLogStation);
  if (station.len == 0) station = StrLit("none");

  const StrDesc blank = StrLit(" ");
  line = StrJoin(line, blank, app_item);
  line = StrJoin(line, blank, station);
  line = text.ok() ? StrJoin(line, blank, text) : text;
  LogWrite(LogFileName(), line);
}

void LogStartup(StrDesc text) {
  ScratchScope scope;
  LogWrite(LogFileName(), text);
}

void RuntimeAssert(bool cond, const char* name) {
  if (cond) return;
  const StrDesc text = StrFromC(name);
  LogWrite(StrLit("assertions.log"), text);
  MessageBoxRequest box;
  box.kind = kBoxError;
  box.icon = MessageIcon::kStop;
  box.buttons = MessageButtons::kOk;
  box.caption = StrLit("Assertion Fail:");
  box.text = text;
  Window().ShowMessage(box);
  std::exit(kAssertExitCode);
}

}  // namespace velora
