#include "app/session_start.h"

#include <cstdio>
#include <random>
#include <string>

#include "app/about.h"
#include "app/command_line.h"
#include "app/session_wiring.h"
#include "data/dictionary.h"
#include "data/sql_dialogue.h"
#include "data/sql_session.h"
#include "lang/format_params.h"
#include "runtime/catalog.h"
#include "runtime/error_codes.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/fonts.h"
#include "runtime/item_list.h"
#include "runtime/log.h"
#include "runtime/native_path.h"
#include "runtime/paths.h"
#include "runtime/registers.h"
#include "runtime/scratch.h"
#include "runtime/session.h"
#include "runtime/str_format.h"
#include "runtime/strings.h"
#include "runtime/variables.h"

namespace velora {
namespace {

void* g_instance = nullptr;
uint8_t g_flags = 0;  // of the running session, for the closing event

uint16_t EventWord(uint8_t flags, uint16_t phase) { return static_cast<uint16_t>(flags * 16 + phase); }

RuntimeError WriteSessionNumber() {
  std::random_device source;
  const std::string number = std::to_string(source() % 1000000000u);
  return RegWrite(kRegSession, kSlotSessionNumber, StrLit(number));
}

// Slot 2 holds the application code, or the APNAME option joined with the
// application's name (item 2 of the identity held, else of the code given).
RuntimeError WriteIdentity(StrDesc app_code) {
  ScratchScope scope;
  const StrDesc apname = OptionValue(kOptApName);
  if (!apname.ok()) return StrErrorOf(apname);
  if (apname.len == 0) return RegWrite(kRegSession, kSlotAppCode, app_code);
  StrDesc held = StrCopy(RegRead(kRegSession, kSlotAppCode));
  if (held.ok() && held.len == 0) held = app_code;
  const StrDesc identity = StrConcatList({apname, StrLit(":"), ItemGet(held, ':', 2)});
  if (RuntimeError e = StrErrorOf(identity)) return e;
  return RegWrite(kRegSession, kSlotAppCode, identity);
}

// The language, trace level, identity, description and folders; then what depends
// on them: the number and date formats (from the language's messages) and the
// session's hooks and handlers.
RuntimeError SetupSessionValues(const StartRequest& request) {
  ScratchScope scope;
  RuntimeError rc = 0;
  if (RegRead(kRegSession, kSlotLanguage).len == 0) {
    rc = RegWrite(kRegSession, kSlotLanguage, ItemGet(StrLit(kLanguageCodes), ',', 2));
  }
  if (rc == 0) {
    const StrDesc trace = OptionValue(kOptTrace);
    if (!trace.ok()) return StrErrorOf(trace);
    TraceLevelSet(static_cast<uint16_t>(StrToInt(trace)));
  }
  if (rc == 0) rc = WriteIdentity(request.app_code);
  if (rc == 0) rc = RegWrite(kRegSession, kSlotAppDescription, request.description);
  if (rc == 0) rc = SetupFolders(1);
  if (rc == 0) rc = FormatParamsInit();
  if (rc == 0) rc = SessionWire(request.wiring);
  return rc;
}

RuntimeError LoadFromDefaultFolder(StrDesc prefix) {
  ScratchScope scope;
  const StrDesc folder = StrCopy(RegRead(kRegSession, kSlotDefaultFolder));
  if (!folder.ok()) return StrErrorOf(folder);
  return StructLoad(folder, prefix, folder);
}

// The dictionary of the application prefix from the default folder; when that fails,
// once more after the default folder was chosen again (DPATH, else "..\APPS").
RuntimeError LoadDictionary(const StartRequest& request) {
  ScratchScope scope;
  RuntimeError rc = 0;
  const StrDesc identity = StrCopy(RegRead(kRegSession, kSlotAppCode));
  if ((request.flags & kStartOwnDictionaryOnly) != 0 && !StrEqual(request.app_code, identity)) return 0;
  const StrDesc prefix = StrSub(ItemGet(identity, ':', 1), 0, 2);
  if (prefix.len < 2) {
    rc = kErrLoadString;
  } else {
    rc = LoadFromDefaultFolder(prefix);
    if (rc != 0) {
      const RuntimeError moved = SetupFolders(2);
      rc = moved != 0 ? moved : LoadFromDefaultFolder(prefix);
    }
  }
  if ((request.flags & kStartDictionaryOptional) != 0 && (rc == kErrLoadString || rc == kErrFileNotFound)) rc = 0;
  return rc;
}

// The font of "QVFONT.PPN"; an installation without one keeps the fonts it has.
RuntimeError LoadFontFile() {
  const RuntimeError rc = FontLoadFile(StrLit(kFontFile));
  if (rc != kErrFileNotFound) return rc;
  // Handled here: the next error of the session is recorded as its own.
  ErrorClear();
  return kOk;
}

// 0x100 with 0x10: the start line goes to "log.txt" and the start ends (true). 0x100
// alone: the about box, with the precision as its extra text.
bool TraceStart() {
  ScratchScope scope;
  const uint16_t level = TraceLevel();
  if ((level & kTraceStartLog) == kTraceStartLog) {
    LogSetFile(StrFormat(64, StrLit("%slog.txt"), {StrLit("")}));
    LogStartup(StrFormat(64, StrLit("%s,%s"), {StrLit("0"), StrCopy(RegRead(kRegSession, kSlotLanguage))}));
    return true;
  }
  if ((level & kTraceStartup) != 0) {
    const std::string precision = std::to_string(VarIntRead(kSysPrecis));
    ShowAbout(StrLit(precision));
  }
  return false;
}

// The whole text of a script (scratch copy); 164 when it cannot be opened, 131 when
// it cannot be read, 146 when it is over 65,535 bytes; the path as detail.
StrDesc ReadScript(StrDesc path) {
  std::FILE* in = std::fopen(NativePathExisting(path).c_str(), "rb");
  if (in == nullptr) return StrError(ErrorDetail(kErrFileNotFound, path));
  const ScratchMark mark = ScratchGetMark();
  RuntimeError rc = 0;
  char* text = ScratchReserve(kMaxStrLen, &rc);
  size_t n = 0;
  if (text != nullptr) {
    n = std::fread(text, 1, kMaxStrLen, in);
    if (std::ferror(in) != 0) {
      rc = ErrorDetail(kErrFileIo, path);
    } else if (n == kMaxStrLen && std::fgetc(in) != EOF) {
      rc = ErrorDetail(kErrTooLong, path);
    }
  }
  std::fclose(in);
  if (rc != 0) {
    ScratchRestore(mark);
    return StrError(rc);
  }
  // Only the bytes read stay on the stack.
  return ScratchReturn(mark, StrMake(text, n));
}

RuntimeError RunScript(StrDesc path) {
  ScratchScope scope;
  const StrDesc text = ReadScript(path);
  if (!text.ok()) return StrErrorOf(text);
  const RuntimeError rc = SqlExec(text, -1, nullptr);
  // A script whose last statement is a query that finds nothing has run all the same.
  return rc == kNoticeEndOfFile ? 0 : rc;
}

bool WriteMarker(StrDesc marker, StrDesc line) {
  std::FILE* out = std::fopen(NativePathExisting(marker).c_str(), "wb");
  if (out == nullptr) return false;
  const bool ok = std::fwrite(line.ptr, 1, line.len, out) == line.len;
  return std::fclose(out) == 0 && ok;
}

RuntimeError CloseDatabase() {
  RuntimeError rc = 0;
  for (int slot = kSqlSlots - 1; slot >= 0; --slot) {
    if (!SlotConnected(slot)) continue;
    (void)VarIntWrite(kSysSqlStk, static_cast<int16_t>(slot));  // a system integer always takes a value
    const RuntimeError closed = SqlClose();
    if (rc == 0) rc = closed;
  }
  return rc;
}

}  // namespace

void* SessionInstance() { return g_instance; }

RuntimeError SessionStart(const StartRequest& request) {
  g_instance = request.instance;
  g_flags = request.flags;
  RuntimeError rc = RuntimeOpen();
  if (rc != 0) return rc;
  rc = CommandLineStore(request.command_line);
  if (rc == 0) rc = WriteSessionNumber();
  if (rc == 0 && request.callback != nullptr) rc = request.callback(EventWord(request.flags, kEventBeforeSetup));
  if (rc == 0) rc = SetupSessionValues(request);
  if (rc != 0) return rc;

  if ((request.flags & kStartLoadDictionary) != 0) rc = LoadDictionary(request);
  if (rc == 0) rc = LoadFontFile();
  // The start log ends the start; a code the steps before found is still the result.
  if (TraceStart()) return rc != 0 ? rc : kNoticeUndefined;
  if ((rc == 0 || rc == kErrLoadString) && request.callback != nullptr) {
    rc = request.callback(EventWord(request.flags, kEventAfterSetup));
  }
  // The start message would come here; the catalog has none to show.
  return rc;
}

RuntimeError SessionClose(AppEventCallback callback, RuntimeError forced) {
  const RuntimeError event = callback != nullptr ? callback(EventWord(g_flags, kEventClosing)) : 0;
  const RuntimeError closed = RuntimeClose();
  RuntimeError rc = forced != 0 ? forced : event != 0 ? event : closed;
  // Only errors leave the application as its result.
  if (rc < kErrTypes) rc = 0;
  return rc;
}

RuntimeError SqlUpdateScripts() {
  ScratchScope scope;
  const StrDesc database = StrCopy(RegRead(kRegSession, kSlotDatabaseValues));
  // A server given as a socket folder ("/run/postgresql") or an IPv6 address would
  // turn the marker's name into a path: its separators become '_'.
  const StrDesc separators = StrLit("\\/:");
  const StrDesc plain = StrLit("___");
  const StrDesc host = StrTranslate(StrUnquote(ItemGet(database, ',', 1)), separators, plain);
  const StrDesc name = StrTranslate(StrUnquote(ItemGet(database, ',', 2)), separators, plain);
  const StrDesc folder = FolderOf(kFolderDefault);
  const StrDesc data = FolderOf(kFolderData);
  const FileListing scripts = FileList(PathJoin(folder, StrLit("*.sql")), kAttrFile);
  if (scripts.error == kErrFileNotFound) return 0;  // nothing to run
  if (scripts.error != 0) return scripts.error;
  RuntimeError rc = 0;
  for (uint16_t i = 1; i <= scripts.count && rc == 0; ++i) {
    ScratchScope each;
    const StrDesc script = ItemGet(scripts.names, '\0', i);
    const StrDesc marker =
        PathJoin(data, StrConcatList({host, StrLit("."), name, StrLit("."), script}));
    if (!marker.ok()) return StrErrorOf(marker);
    if (FileExists(marker) != kErrFileNotFound) continue;  // ran before
    const RuntimeError ran = RunScript(PathJoin(folder, script));
    const StrDesc line = StrFormat(0xFFFF, StrLit("/sqlupdate: %s error: %s"), {marker, ErrorText(ran)});
    if (!line.ok()) return StrErrorOf(line);
    const bool written = WriteMarker(marker, line);
    LogEvent(line);
    if (!written && ran == 0) {
      ErrorDetail(kErrFileIo, marker);
      rc = ErrorRaise(kErrFileIo, kSubSqlExec);
    } else {
      rc = ran;
    }
  }
  return rc;
}

RuntimeError VeloraTransEvent(uint16_t event) {
  const uint16_t phase = event & 0xF;
  const uint16_t flags = event >> 4;
  if (phase == kEventAfterSetup) {
    ScratchScope scope;
    const StrDesc title = StrCopy(MessageText(StrLit("0090")));
    RuntimeError rc = SqlDialogue(StrLit(""), flags, title);
    if (rc == 0) rc = SqlUpdateScripts();
    return rc;
  }
  if (phase == kEventClosing) return CloseDatabase();
  return 0;
}

}  // namespace velora
