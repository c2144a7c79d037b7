#include "app/config_store.h"

#include <string>

#include "app/config_files.h"
#include "lang/masks.h"
#include "runtime/catalog.h"
#include "runtime/error_codes.h"
#include "runtime/errors.h"
#include "runtime/file_replace.h"
#include "runtime/files.h"
#include "runtime/item_list.h"
#include "runtime/params.h"
#include "runtime/paths.h"
#include "runtime/registers.h"
#include "runtime/scratch.h"
#include "runtime/str_format.h"
#include "runtime/strings.h"

namespace velora {
namespace {

using config_internal::ConfigFileRead;
using config_internal::ConfigFileWriteAt;

constexpr char kCounterMask[] = "#####0";
constexpr uint16_t kCounterWidth = 6;
// Backups of one second: the dated name, then "-1" to "-99" after it.
constexpr uint16_t kMaxBackupCounter = 100;

// The configuration file as it exists: in the current folder, else in the default
// folder; empty when it is in neither.
StrDesc FindConfigFile() {
  ScratchScope scope;
  return scope.Return(FindInFolders(RegRead(kRegSession, kSlotDefaultFolder), ConfigFileName()));
}

// Follows the quotes of `s` from the state `*open` (0 or the quote character that is
// open); true when a quote opens in s, which is then the one still open at its end.
bool FollowQuotes(StrDesc s, char* open) {
  bool opened = false;
  for (uint16_t i = 0; i < s.len; ++i) {
    const char c = s.ptr[i];
    if (*open == 0) {
      if (c == '"' || c == '\'') {
        *open = c;
        opened = true;
      }
    } else if (c == *open) {
      *open = 0;
    }
  }
  return opened && *open != 0;
}

// True when a quote opened in the parameter string is never closed: every entry after
// it would be swallowed into one value.
bool QuotesUnbalanced(StrDesc s) {
  char open = 0;
  FollowQuotes(s, &open);
  return open != 0;
}

// 163 for a configuration file whose quote is never closed, the detail naming the file
// and the line that opens it.
RuntimeError UnclosedQuote(StrDesc file) {
  ErrorRaise(kErrData, kSubNone);
  ErrorDetail(kErrData, file);
  const uint16_t first = RegCount(kRegLineQueue);
  uint16_t count = 0;
  LineOrigins origins;
  if (ReadLinesChecked(file, kLinePlain, 0, &count, &origins) != 0) return kErrData;
  // The entries as they were joined: empty ones were left out, the others follow one
  // another, so a quote open at the end of one entry goes on in the next.
  char open = 0;
  size_t culprit = count;
  for (uint16_t i = 0; i < count; ++i) {
    const StrDesc entry = RegRead(kRegLineQueue, static_cast<uint16_t>(first + i));
    const char before = open;
    if (FollowQuotes(entry, &open)) culprit = i;
    if (before != 0 && open == 0) culprit = count;
  }
  RegTruncate(kRegLineQueue, first);
  const std::string where = origins.Where(culprit);
  if (!where.empty()) ErrorDetail(kErrData, StrMake(where.data(), where.size()));
  return kErrData;
}

// Reads the configuration file onto the parameter stack, above whatever is there.
// `*missing` is set when the file itself does not exist (nothing is pushed then).
RuntimeError ReadConfiguration(bool* missing) {
  ScratchScope scope;
  *missing = false;
  const StrDesc file = FindConfigFile();
  if (!file.ok()) return StrErrorOf(file);
  if (file.len == 0) {
    *missing = true;
    return kErrFileNotFound;
  }
  const RuntimeError rc = LoadParameters(file, kLinePlain, 0);
  if (rc != kOk) return rc;
  if (QuotesUnbalanced(RegPeek(kRegParameters))) {
    UnloadParameters();
    return UnclosedQuote(file);
  }
  return kOk;
}

}  // namespace

StrDesc ConfigFileName() { return PathExpand(StrLit(kConfigFile)); }

bool ConfigLoaded() { return RegCount(kRegParameters) > 0; }

void UnloadConfiguration() {
  if (ConfigLoaded()) UnloadParameters();
}

RuntimeError LoadConfiguration() {
  for (;;) {
    const bool had = ConfigLoaded();
    if (!had) {
      if (const RuntimeError rc = LoadUserVariables()) return rc;
    }
    bool missing = false;
    const RuntimeError rc = ReadConfiguration(&missing);
    if (rc == kOk) {
      // The new configuration replaces the old one only once it has been read whole,
      // so a file spoilt while the console is open leaves the old one in use.
      if (had) RegDelete(kRegParameters, static_cast<uint16_t>(RegCount(kRegParameters) - 2));
      return kOk;
    }
    if (!missing) return rc;
    if (had) UnloadParameters();
    {
      ScratchScope scope;
      if (!AskYesNo(MessageText(StrLit("1005")))) return kErrCancelled;
    }
    const RuntimeError made = ConfigAssistant();
    if (made == kErrCancelled) return kErrCancelled;
    ShowError(made);
  }
}

StrDesc ConfigValue(StrDesc name) {
  if (!ConfigLoaded()) return StrCopy(StrLit(""));
  return ParamValue(name, kParamUnquote);
}

StrDesc ConfigItem(uint16_t var, uint16_t entry) {
  if (var == 0 || var > kCfgVarCount || entry == 0) return StrCopy(StrLit(""));
  ScratchScope scope;
  const StrDesc value = ConfigValue(ItemGet(StrLit(kConfigVarNames), ',', var));
  return scope.Return(StrUnquote(StrTrim(ItemGet(value, ',', entry))));
}

bool TerminalOffered(uint16_t terminal, uint16_t process) {
  ScratchScope scope;
  const StrDesc allowed = ConfigItem(kCfgTerminalOptions, terminal);
  if (!allowed.ok() || StrTrim(allowed).len == 0) return true;  // no options: every process
  const uint16_t items = ItemCount(allowed, ';');
  for (uint16_t k = 1; k <= items; ++k) {
    const StrDesc item = StrTrim(ItemGet(allowed, ';', k));
    if (item.len > 0 && StrToInt(item) == static_cast<int16_t>(process)) return true;
  }
  return false;
}

StrDesc TerminalList(uint16_t process) {
  ScratchScope scope;
  const StrDesc names = ConfigValue(StrLit("TERMINAL_TEXT$"));
  if (!names.ok()) return scope.Return(names);
  const ScratchMark base = ScratchGetMark();
  StrDesc kept = StrLit("");
  const uint16_t count = ItemCount(names, ',');
  for (uint16_t i = 1; i <= count; ++i) {
    if (process != 0 && !TerminalOffered(i, process)) continue;
    // The names as they stand, quotes included, so that the list stays a list.
    const StrDesc joined = StrJoin(kept, StrLit(","), StrTrim(ItemGet(names, ',', i)));
    if (!joined.ok()) return scope.Return(joined);
    kept = ScratchReturn(base, joined);
  }
  return scope.Return(kept);
}

StrDesc TerminalFolder(uint16_t terminal) {
  ScratchScope scope;
  return scope.Return(ShellPathExpand(ConfigItem(kCfgTerminalValue, terminal)));
}

namespace {

// The counters file of the terminal. A terminal without a folder has none: its
// counters would land in whatever the current folder is. 163 then, naming the terminal.
StrDesc CountersPath(uint16_t terminal) {
  ScratchScope scope;
  const StrDesc folder = TerminalFolder(terminal);
  if (folder.ok() && StrTrim(folder).len == 0) {
    ErrorRaise(kErrData, kSubNone);
    StrDesc name = ConfigItem(kCfgTerminalText, terminal);
    if (!name.ok() || name.len == 0) name = StrFormat(16, StrLit("%u"), {unsigned{terminal}});
    ErrorDetail(kErrData, StrConcatList({StrLit("terminal "), name, StrLit(": no folder in TERMINAL_VALUE$")}));
    return StrError(kErrData);
  }
  return scope.Return(PathJoin(folder, StrLit(kCountersFile)));
}

}  // namespace

StrDesc ReadCounters(uint16_t terminal) {
  ScratchScope scope;
  const StrDesc path = CountersPath(terminal);
  if (!path.ok()) return scope.Return(path);
  StrDesc bytes;
  const RuntimeError rc = ConfigFileRead(path, true, &bytes);
  if (rc == kErrFileNotFound) return scope.Return(StrLit(""));
  if (rc != kOk) {
    ErrorRaise(rc, kSubNone);
    ErrorDetail(rc, path);
    return StrError(rc);
  }
  // Fields of six characters from the start; a short last one counts too.
  const ScratchMark base = ScratchGetMark();
  StrDesc list = StrLit("");
  for (uint32_t at = 0; at < bytes.len; at += kCounterWidth) {
    const StrDesc field = StrTrim(StrSub(bytes, static_cast<int32_t>(at), kCounterWidth));
    const StrDesc next = at == 0 ? StrCopy(field) : StrConcatList({list, StrLit(","), field});
    if (!next.ok()) return scope.Return(next);
    list = ScratchReturn(base, next);
  }
  return scope.Return(list);
}

RuntimeError WriteCounters(uint16_t terminal, StrDesc counters) {
  if (!counters.ok()) return StrErrorOf(counters);
  ScratchScope scope;
  const StrDesc path = CountersPath(terminal);
  if (!path.ok()) return StrErrorOf(path);
  const ScratchMark base = ScratchGetMark();
  StrDesc bytes = StrLit("");
  const uint16_t count = ItemCount(counters, ',');
  for (uint16_t i = 1; i <= count; ++i) {
    const StrDesc field =
        NumericMask(StrLit(kCounterMask), StrUnquote(StrTrim(ItemGet(counters, ',', i))), true);
    const StrDesc next = StrConcat(bytes, field);
    if (!next.ok()) return kErrAnonymous;
    bytes = ScratchReturn(base, next);
  }
  // Written over the old fields only: whatever the file holds beyond them stays.
  if (!ConfigFileWriteAt(path, 0, bytes)) return ErrorDetail(kErrAnonymous, path);
  return kOk;
}

RuntimeError ResetConfiguration() {
  {
    ScratchScope scope;
    if (!AskYesNo(MessageText(StrLit("1007")))) return kErrCancelled;
  }
  {
    ScratchScope scope;
    const StrDesc file = FindConfigFile();
    if (!file.ok()) return StrErrorOf(file);
    if (file.len > 0) {
      // A backup never replaces another: a second reset within the same second
      // takes the dated name with a counter.
      RuntimeError rc = kErrFileExists;
      for (uint16_t n = 0; n < kMaxBackupCounter && rc == kErrFileExists; ++n) {
        ScratchScope each;
        const StrDesc backup = ConfigBackupName(file, n);
        if (!backup.ok()) return StrErrorOf(backup);
        rc = FileRenameNoReplace(file, backup);
      }
      if (rc == kErrFileExists) {
        ErrorRaise(rc, kSubNone);
        ErrorDetail(rc, file);
      }
      if (rc != kOk) return rc;
    }
  }
  return LoadConfiguration();
}

}  // namespace velora
